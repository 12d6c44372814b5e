// Tree walker, mkdir with parents, mode parsing and formatting, and path texts.
#include "core/fileutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A fresh directory that is the working directory for the test's lifetime.
class TempDirTest : public testing::Test {
protected:
    // The order matters: root_ is kept as soon as mkdtemp has filled in the pattern, and the old
    // working directory is read before chdir leaves it, so that TearDown can go back and delete
    // the tree.
    void SetUp() override {
        char pattern[] = "/tmp/fileutil_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        // Fixes the mask at 022 whatever the caller's shell uses, because expected modes such as
        // 0755 for a default directory depend on it.
        old_umask_ = umask(022);
    }
    // Leaves the directory before deleting it. The chmod comes first because tests may leave
    // directories with modes such as 0300 or 0, which rm could not list or enter as an ordinary
    // user.
    void TearDown() override {
        umask(old_umask_);
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string command = "chmod -R u+rwx " + root_ + " && rm -rf " + root_;
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // ASSERT_NE returns from this helper only, so after a failed fopen the test is marked as
    // failed but its body keeps running.
    static void make_file(const char *path) {
        FILE *f = fopen(path, "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // Uses lstat, so a symbolic link reports its own mode rather than its target's. The failure
    // value (mode_t)-1 has bits outside 07777 and therefore can't equal a real result.
    static mode_t mode_of(const char *path) {
        struct stat st;
        if (lstat(path, &st) != 0) return (mode_t)-1;
        return st.st_mode & 07777;
    }
    std::string root_;
    char old_cwd_[4096];
    mode_t old_umask_ = 022;
};

// ---------------------------------------------------------------- parse_file_mode

struct ModeCase {
    // Holds the file type bits as well as the permissions, since X acts differently on directories
    // and regular files.
    mode_t incoming;
    const char *text;
    mode_t mask;
    bool valid;
    // In rows with valid false this equals incoming: a rejected text must leave the caller's mode
    // untouched, even when an earlier clause such as the u+x in "u+x,g" was well formed.
    mode_t expected;
};

// Clauses apply left to right: "u+x,go-r" takes 0644 to 0744 and then to 0700. Without a who
// letter the umask limits the change, so "-w" under 022 takes only the owner's bit from 0777,
// giving 0577, while "a+x" ignores a mask of 0111. A copy reads its source after the target is
// cleared, hence "u=u" turns 0750 into 0050. An octal text replaces the whole value, type bits
// included.
TEST(ParseFileMode, applies_octal_and_symbolic_modes) {
    constexpr mode_t DIR = S_IFDIR, REG = S_IFREG;
    const ModeCase cases[] = {
        {REG | 0644, "u+x,go-r", 022, true, REG | 0700},
        {REG | 0644, "=r", 022, true, REG | 0444},
        {REG | 0644, "=rw", 077, true, REG | 0600},
        {REG | 0644, "a+X", 022, true, REG | 0644},
        {DIR | 0644, "a+X", 022, true, DIR | 0755},
        {REG | 0640, "g=u", 022, true, REG | 0660},
        {REG | 0750, "o=g", 022, true, REG | 0755},
        {REG | 0750, "u=u", 022, true, REG | 0050},
        {DIR | 0755, "+t", 022, true, DIR | 01755},
        {DIR | 0755, "o+t", 022, true, DIR | 0755},
        {REG | 0777, "go=", 022, true, REG | 0700},
        {REG | 0711, "u+rw-x", 022, true, REG | 0611},
        {REG | 0644, "+x", 0111, true, REG | 0644},
        {REG | 0777, "-w", 022, true, REG | 0577},
        {S_IFBLK | 0644, "a+X", 022, true, S_IFBLK | 0644},
        {REG | 0700, "go=u-w", 022, true, REG | 0755},
        {REG | 0644, "a+x", 0111, true, REG | 0755},
        {REG | 0644, "u+s,g+s", 022, true, REG | 06644},
        {REG | 0644, ",,u+x,,", 022, true, REG | 0744},
        {REG | 0644, "ug+w,o-r", 022, true, REG | 0660},
        {REG | 0644, "755", 022, true, 0755},
        {REG | 0644, "7777", 022, true, 07777},
        {REG | 0644, "0", 022, true, 0},
        {REG | 0644, "10000", 022, false, REG | 0644},
        {REG | 0644, "8", 022, false, REG | 0644},
        {REG | 0644, "75x", 022, false, REG | 0644},
        {REG | 0644, "u", 022, false, REG | 0644},
        {REG | 0644, "u+rq", 022, false, REG | 0644},
        {REG | 0644, "u*x", 022, false, REG | 0644},
        {REG | 0644, "u+x,g", 022, false, REG | 0644},
    };
    // The mask belongs to the process, so the value found here is put back after the loop for the
    // tests that follow.
    mode_t saved = umask(022);
    for (const ModeCase &c : cases) {
        umask(c.mask);
        mode_t mode = c.incoming;
        EXPECT_EQ(parse_file_mode(c.text, &mode), c.valid) << c.text;
        EXPECT_EQ(mode, c.expected) << c.text << " from 0" << std::oct << c.incoming;
        // umask can only be read by setting it; the value it returns is the one parse_file_mode
        // left behind.
        EXPECT_EQ(umask(c.mask), c.mask) << "umask not restored by " << c.text;
    }
    umask(saved);
}

// ---------------------------------------------------------------- format_perm_string

TEST(FormatPermString, shows_type_permissions_and_special_bits) {
    // A special bit takes the place of the execute letter, lower case when execute is also set and
    // upper case when it is not: 04644 shows "rwS" for the owner, while 03770 shows "rws" for the
    // group and "--T" for others. A mode without type bits starts with '?'.
    const struct {
        mode_t mode;
        const char *text;
    } cases[] = {
        {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFREG | 04644, "-rwSr--r--"},
        {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 06755, "-rwsr-sr-x"},
        {S_IFDIR | 03770, "drwxrws--T"}, {S_IFLNK | 0777, "lrwxrwxrwx"},
        {S_IFCHR | 0620, "crw--w----"},  {S_IFBLK | 0660, "brw-rw----"},
        {S_IFIFO | 0600, "prw-------"},  {0, "?---------"},
        {S_IFREG | 02000, "------S---"},
    };
    for (const auto &c : cases) EXPECT_STREQ(format_perm_string(c.mode), c.text);
}

// ---------------------------------------------------------------- walk_tree

struct WalkLog {
    // Kept in the order the actions were called, which expect_parent_order relies on.
    std::vector<std::string> visits;
    std::string dir_result_path;  // the directory whose action returns dir_result
    int dir_result = WALK_OK;
    std::string file_fail_path;   // the file whose action returns 0
};

// Builds a line such as "F l 1 real/link": the action called, the type letter from the stat data,
// the depth and the path. Action and type are separate so that a row can tell a link handed over
// as itself from one that was followed. The path comes last, and must hold no space, because
// expect_parent_order cuts it off at the last space.
static std::string visit_text(char kind, const char *path, struct stat *st, int depth) {
    return std::string(1, kind) + " " + format_perm_string(st->st_mode)[0] + " " +
           std::to_string(depth) + " " + path;
}

// The visit is logged before the result is chosen, so a file whose action fails still appears in
// the expected visits. An empty file_fail_path matches no entry.
static int log_file(const char *path, struct stat *st, void *data, int depth) {
    auto *log = static_cast<WalkLog *>(data);
    log->visits.push_back(visit_text('F', path, st, depth));
    return log->file_fail_path == path ? WALK_FAIL : WALK_OK;
}

static int log_dir(const char *path, struct stat *st, void *data, int depth) {
    auto *log = static_cast<WalkLog *>(data);
    log->visits.push_back(visit_text('D', path, st, depth));
    if (log->dir_result_path != path) return WALK_OK;
    // Set after visit_text, whose library calls might change errno. The walker's warning prints
    // this error as "Permission denied".
    errno = EACCES;
    return log->dir_result;
}

// One walk and its expected outcome. The last three members have defaults, so rows whose actions
// simply succeed can leave them out.
struct WalkCase {
    const char *name;
    const char *start;
    unsigned flags;
    std::vector<std::string> visits;  // in any order; parent/child order is checked apart
    // The return value of walk_tree: 1 for success and 0 for failure. Without WALK_RECURSE the
    // directory action's own value comes back, so WALK_PRUNE gives 2 there but 1 in a recursive
    // walk.
    int result;
    // The complete stderr text, so an extra or repeated warning fails the row too.
    const char *err;
    const char *dir_result_path = "";
    int dir_result = WALK_OK;
    const char *file_fail_path = "";
};

// Supplies a small tree: real holds f, sub/g and a link to elsewhere, top is a link to real,
// dangling points at nothing, and loop/back leads to loop itself.
class WalkTree : public TempDirTest {
protected:
    void SetUp() override {
        // Must run first, because the relative names below have to land in the fresh directory it
        // enters.
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir("real", 0755), 0);
        make_file("real/f");
        ASSERT_EQ(mkdir("real/sub", 0755), 0);
        make_file("real/sub/g");
        ASSERT_EQ(mkdir("elsewhere", 0755), 0);
        make_file("elsewhere/h");
        // A link target is resolved from the directory holding the link, so "../elsewhere" starts
        // at real and reaches the sibling directory. In the same way "." in loop/back means loop.
        ASSERT_EQ(symlink("../elsewhere", "real/link"), 0);
        ASSERT_EQ(symlink("real", "top"), 0);
        ASSERT_EQ(symlink("nowhere", "dangling"), 0);
        ASSERT_EQ(mkdir("loop", 0755), 0);
        ASSERT_EQ(symlink(".", "loop/back"), 0);
    }
};

// Pre-order puts a directory before everything below it, post-order after.
static void expect_parent_order(const std::vector<std::string> &visits, bool post_order,
                                const char *name) {
    for (size_t i = 0; i < visits.size(); i++) {
        if (visits[i][0] != 'D') continue;
        // The added slash limits the match to entries below the directory. For "D d 1 real/sub"
        // this is "real/sub/", which is found in "F - 2 real/sub/g" but not in the directory's own
        // line.
        std::string below = visits[i].substr(visits[i].rfind(' ') + 1) + "/";
        for (size_t j = 0; j < visits.size(); j++) {
            // The leading space ties the match to the start of the path, so a directory of the
            // same name deeper in another path is not mistaken for this one.
            if (visits[j].find(" " + below) == std::string::npos) continue;
            if (post_order)
                EXPECT_LT(j, i) << name << ": " << visits[j] << " after " << visits[i];
            else
                EXPECT_GT(j, i) << name << ": " << visits[j] << " before " << visits[i];
        }
    }
}

TEST_F(WalkTree, visits_entries_by_flag_combination) {
    // Shared by the rows that walk real in full without following links; real/link therefore goes
    // to the file action with type 'l'.
    const std::vector<std::string> real_tree = {"D d 0 real", "F - 1 real/f", "D d 1 real/sub",
                                                "F - 2 real/sub/g", "F l 1 real/link"};
    // A failing directory action in pre-order skips that directory's contents, so real/sub/g is
    // absent, yet its siblings are visited and the result is 0. In post-order the contents have
    // been visited by then. WALK_QUIET removes the warning but not the failure. WALK_DANGLING_OK
    // covers a link without a target, not a start path that doesn't exist. A link back to an open
    // directory is reported and handed to neither action.
    const WalkCase cases[] = {
        {"link_at_top_not_followed", "top", WALK_RECURSE, {"F l 0 top"}, 1, ""},
        {"follow_top_descends_but_keeps_deeper_links",
         "top",
         WALK_RECURSE | WALK_FOLLOW_TOP,
         {"D d 0 top", "F - 1 top/f", "D d 1 top/sub", "F - 2 top/sub/g", "F l 1 top/link"},
         1,
         ""},
        {"follow_all_descends_deeper_links",
         "top",
         WALK_RECURSE | WALK_FOLLOW_ALL,
         {"D d 0 top", "F - 1 top/f", "D d 1 top/sub", "F - 2 top/sub/g", "D d 1 top/link",
          "F - 2 top/link/h"},
         1,
         ""},
        {"plain_recursion", "real", WALK_RECURSE, real_tree, 1, ""},
        {"post_order", "real", WALK_RECURSE | WALK_DIR_AFTER, real_tree, 1, ""},
        {"no_recursion_hands_directory_to_dir_action", "real", 0, {"D d 0 real"}, 1, ""},
        {"no_recursion_passes_dir_result_through", "real", 0, {"D d 0 real"}, 2, "", "real",
         WALK_PRUNE},
        {"prune_skips_directory_contents",
         "real",
         WALK_RECURSE,
         {"D d 0 real", "F - 1 real/f", "D d 1 real/sub", "F l 1 real/link"},
         1,
         "",
         "real/sub",
         WALK_PRUNE},
        {"prune_at_top", "real", WALK_RECURSE, {"D d 0 real"}, 1, "", "real", WALK_PRUNE},
        {"failing_dir_action_warns_and_siblings_go_on",
         "real",
         WALK_RECURSE,
         {"D d 0 real", "F - 1 real/f", "D d 1 real/sub", "F l 1 real/link"},
         0,
         "omnibin: real/sub: Permission denied\n",
         "real/sub",
         WALK_FAIL},
        {"failing_post_order_dir_action_warns", "real", WALK_RECURSE | WALK_DIR_AFTER, real_tree,
         0, "omnibin: real/sub: Permission denied\n", "real/sub", WALK_FAIL},
        {"failing_dir_action_quiet",
         "real",
         WALK_RECURSE | WALK_QUIET,
         {"D d 0 real", "F - 1 real/f", "D d 1 real/sub", "F l 1 real/link"},
         0,
         "",
         "real/sub",
         WALK_FAIL},
        {"failing_file_action_is_silent", "real", WALK_RECURSE, real_tree, 0, "", "", WALK_OK,
         "real/f"},
        {"dangling_link_is_an_error_when_followed", "dangling", WALK_FOLLOW_TOP, {}, 0,
         "omnibin: dangling: No such file or directory\n"},
        {"dangling_link_quiet", "dangling", WALK_FOLLOW_TOP | WALK_QUIET, {}, 0, ""},
        {"dangling_ok_hands_link_to_file_action", "dangling",
         WALK_FOLLOW_TOP | WALK_DANGLING_OK, {"F l 0 dangling"}, 1, ""},
        {"dangling_link_not_followed", "dangling", 0, {"F l 0 dangling"}, 1, ""},
        {"missing_start", "missing", WALK_RECURSE, {}, 0,
         "omnibin: missing: No such file or directory\n"},
        {"missing_start_dangling_ok", "missing", WALK_DANGLING_OK, {}, 0,
         "omnibin: missing: No such file or directory\n"},
        {"link_loop_is_not_descended",
         "loop",
         WALK_RECURSE | WALK_FOLLOW_ALL,
         {"D d 0 loop"},
         0,
         "omnibin: loop/back: recursive directory loop\n"},
        {"link_loop_quiet", "loop", WALK_RECURSE | WALK_FOLLOW_ALL | WALK_QUIET, {"D d 0 loop"},
         0, ""},
        {"link_loop_harmless_without_following", "loop", WALK_RECURSE,
         {"D d 0 loop", "F l 1 loop/back"}, 1, ""},
    };
    for (const WalkCase &c : cases) {
        WalkLog log;
        log.dir_result_path = c.dir_result_path;
        log.dir_result = c.dir_result;
        log.file_fail_path = c.file_fail_path;
        // Capture surrounds only the walk and ends before the checks, so that failure messages
        // from the test itself can't mix with the expected text.
        CaptureStderr();
        int result = walk_tree(c.start, c.flags, log_file, log_dir, &log, 0);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        // Needs the visits as they happened, so it runs before the sorting below, which works on
        // copies.
        expect_parent_order(log.visits, c.flags & WALK_DIR_AFTER, c.name);
        // Directory entries arrive in an order the file system chooses; sorting both sides makes
        // the comparison independent of it.
        std::vector<std::string> got = log.visits, want = c.visits;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

// With both actions null the recursive walk has nothing to report and must still return 1 without
// calling through a null pointer.
TEST_F(WalkTree, missing_actions_count_as_success) {
    EXPECT_EQ(walk_tree("real", WALK_RECURSE, nullptr, nullptr, nullptr, 0), 1);
}

// The first file met in "box" moves box away and puts a decoy with the same names in its
// place: the walk goes on in the directory it opened, and the place handed to the
// actions reaches the entry examined, not the decoy's namesake.
struct SwapLog {
    // Limits the exchange to the first call; a second one would try to move the decoy, now named
    // box, onto moved.
    bool swapped = false;
    std::vector<std::string> seen;  // path, then whether the place reaches the moved entry
};

// Checks each entry in two ways against st: through the place given by the walker, and through the
// path under moved. Only if both lead to the same inode is the entry logged as "moved".
static int swap_on_first_file(const char *path, struct stat *st, void *data, int) {
    auto *log = static_cast<SwapLog *>(data);
    if (!log->swapped) {
        log->swapped = true;
        // box must be moved away first, since rename can't put a directory over one that still has
        // entries.
        EXPECT_EQ(rename("box", "moved"), 0);
        EXPECT_EQ(rename("decoy", "box"), 0);
    }
    struct stat there;
    const WalkPlace &place = walk_place();
    // Looks the name up relative to the open directory and not through path, which by now leads
    // into the decoy. AT_SYMLINK_NOFOLLOW makes it examine the entry itself.
    bool same = fstatat(place.dir_fd, place.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                there.st_ino == st->st_ino;
    struct stat moved;
    std::string moved_path = std::string("moved/") + last_path_part(path);
    // Both trees lie in one temporary directory, so comparing inode numbers is enough to tell the
    // original file from its namesake.
    bool from_moved = lstat(moved_path.c_str(), &moved) == 0 && moved.st_ino == st->st_ino;
    log->seen.push_back(std::string(path) + (same && from_moved ? " moved" : " elsewhere"));
    return WALK_OK;
}

TEST_F(WalkTree, stays_in_a_directory_renamed_meanwhile) {
    // Both directories get the same three names, so a lookup by path would succeed in either one;
    // only the inode shows which was reached.
    for (const char *dir : {"box", "decoy"}) {
        ASSERT_EQ(mkdir(dir, 0755), 0);
        for (const char *name : {"a", "b", "c"}) make_file((std::string(dir) + "/" + name).c_str());
    }
    SwapLog log;
    EXPECT_EQ(walk_tree("box", WALK_RECURSE, swap_on_first_file, nullptr, &log, 0), 1);
    std::sort(log.seen.begin(), log.seen.end());
    // The logged paths still begin with "box/": the walker's path text is not changed by the
    // rename, although the directory is now called moved.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"box/a moved", "box/b moved", "box/c moved"}));
}

// Builds 24 levels of 200-character names below deep. The directory path is 4 + 24 * 201 = 4828
// characters, beyond the 4096 that Linux accepts in one path argument, so a walker passing full
// paths to the system would fail.
TEST_F(WalkTree, walks_paths_beyond_path_max) {
    std::string name(200, 'n'), path = "deep";
    ASSERT_EQ(mkdir("deep", 0755), 0);
    int fd = open("deep", O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 24; level++) {
        // Each level is created and opened relative to its parent's descriptor, because the full
        // path would soon be too long to use.
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        path += "/" + name;
    }
    close(openat(fd, "leaf", O_WRONLY | O_CREAT, 0644));
    close(fd);
    WalkLog log;
    CaptureStderr();
    EXPECT_EQ(walk_tree("deep", WALK_RECURSE, log_file, nullptr, &log, 0), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The directories leave no lines because their action is null. The leaf has depth 25: deep is
    // 0 and the nested levels are 1 to 24.
    EXPECT_EQ(log.visits, (std::vector<std::string>{"F - 25 " + path + "/leaf"}));
}

// ---------------------------------------------------------------- make_dir_path

class MakeDirPath : public TempDirTest {};

// make_dir_path takes a writable text, so string literals are copied first and the copy lives
// until the call returns.
static int make_dir(const char *path, mode_t mode, unsigned flags) {
    std::string text = path;
    return make_dir_path(text.data(), mode, flags);
}

// A mode of (mode_t)-1 asks for the default, 0777 less the umask, which is 0755 under 022.
// Repeated and trailing slashes count as one separator and create no extra level.
TEST_F(MakeDirPath, creates_missing_parents_and_accepts_existing) {
    ASSERT_EQ(mkdir("a", 0755), 0);
    EXPECT_EQ(make_dir("a/b/c", (mode_t)-1, MKDIR_PARENTS), 0);
    EXPECT_EQ(mode_of("a/b"), 0755u);
    EXPECT_EQ(mode_of("a/b/c"), 0755u);
    CaptureStderr();
    EXPECT_EQ(make_dir("a/b/c", (mode_t)-1, MKDIR_PARENTS), 0);
    EXPECT_EQ(make_dir("a//b///c//", (mode_t)-1, MKDIR_PARENTS), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(make_dir("x//y/", (mode_t)-1, MKDIR_PARENTS), 0);
    EXPECT_EQ(mode_of("x/y"), 0755u);
    // Setting 022 returns the mask in force, which shows that the calls above left it as it was.
    EXPECT_EQ(umask(022), 022u);
}

// Without MKDIR_PARENTS an existing directory is an error. With it an existing directory is
// accepted, but a regular file is not, whether it is the last part or a parent.
TEST_F(MakeDirPath, reports_one_warning_per_failure) {
    ASSERT_EQ(mkdir("a", 0755), 0);
    make_file("f");
    const struct {
        const char *path;
        unsigned flags;
        const char *err;
    } cases[] = {
        {"a", 0, "omnibin: cannot create directory 'a': File exists\n"},
        {"a/", 0, "omnibin: cannot create directory 'a/': File exists\n"},
        {"n/m", 0, "omnibin: cannot create directory 'n/m': No such file or directory\n"},
        {"f", MKDIR_PARENTS, "omnibin: cannot create directory 'f': File exists\n"},
        // The message names the prefix as it was cut, trailing slashes included.
        {"f//z", MKDIR_PARENTS, "omnibin: cannot create directory 'f//': File exists\n"},
    };
    for (const auto &c : cases) {
        CaptureStderr();
        EXPECT_EQ(make_dir(c.path, 0700, c.flags), -1) << c.path;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.path;
        // Checked after each failure, so the error paths must restore the mask as well.
        EXPECT_EQ(umask(022), 022u) << c.path;
    }
}

// An explicit mode is not cut by the umask: under 077 a plain mkdir with 0755 would give 0700, but
// 0755 is expected. The setgid bit in 02750 must arrive too.
TEST_F(MakeDirPath, mode_is_exact_for_new_and_ignored_for_existing) {
    umask(077);
    EXPECT_EQ(make_dir("new", 0755, MKDIR_PARENTS), 0);
    EXPECT_EQ(mode_of("new"), 0755u);
    EXPECT_EQ(make_dir("p/q", 02750, MKDIR_PARENTS), 0);
    EXPECT_EQ(mode_of("p/q"), 02750u);
    EXPECT_EQ(make_dir("plain", 0711, 0), 0);
    EXPECT_EQ(mode_of("plain"), 0711u);
    ASSERT_EQ(mkdir("x", 0751), 0);
    // Under the mask 077 the mkdir above yields only 0700, the very mode requested next. Setting
    // 0751 makes it visible if an existing directory were changed.
    chmod("x", 0751);
    EXPECT_EQ(make_dir("x", 0700, MKDIR_PARENTS), 0);
    EXPECT_EQ(mode_of("x"), 0751u);
    EXPECT_EQ(umask(077), 077u);
}

// A mask of 0777 would leave new parents without rights, and nothing could be created inside them.
// Parents therefore get owner write and search, 0300, on top of the default, while the last
// directory keeps the plain result, 0777 less 0777, which is 0.
TEST_F(MakeDirPath, parents_stay_usable_under_a_strict_umask) {
    umask(0777);
    EXPECT_EQ(make_dir("p/q/r", (mode_t)-1, MKDIR_PARENTS), 0);
    EXPECT_EQ(mode_of("p"), 0300u);
    EXPECT_EQ(mode_of("p/q"), 0300u);
    EXPECT_EQ(mode_of("p/q/r"), 0u);
    EXPECT_EQ(umask(022), 0777u);
}

// ---------------------------------------------------------------- path texts

TEST(PathTexts, join_path_cases) {
    // Leading slashes of the name are dropped, but those of the directory are kept, with one added
    // only if it ends without one: "a//" and "b" give "a//b". A null or empty directory gives a
    // path from the root, and an empty name leaves "a/".
    const struct {
        const char *dir, *name, *joined;
    } cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"},   {"", "x", "/x"},  {nullptr, "x", "/x"},
        {"/", "etc", "/etc"}, {"a", "///b", "a/b"}, {"a//", "b", "a//b"}, {"a", "", "a/"},
    };
    for (const auto &c : cases) {
        char *joined = join_path(c.dir, c.name);
        EXPECT_STREQ(joined, c.joined) << (c.dir ? c.dir : "(null)") << " + " << c.name;
        // The joined path is a heap block that belongs to the caller.
        free(joined);
    }
}

// Only the exact names "." and ".." give null, which keeps a directory loop from entering itself
// or its parent. Longer names that begin with dots are ordinary entries.
TEST(PathTexts, join_child_path_skips_dot_entries) {
    EXPECT_EQ(join_child_path("a", "."), nullptr);
    EXPECT_EQ(join_child_path("a", ".."), nullptr);
    for (const char *name : {"...", ".x", "..x"}) {
        char *joined = join_child_path("a", name);
        EXPECT_EQ(std::string(joined), std::string("a/") + name);
        free(joined);
    }
}

TEST(PathTexts, last_path_part_cases) {
    // The part is what follows the last slash, so "a/b/" gives an empty text. The path "/" is the
    // exception and gives itself.
    const struct {
        const char *path, *part;
    } cases[] = {
        {"a/b/", ""}, {"a/b", "b"}, {"b", "b"}, {"/", "/"}, {"/b", "b"}, {"", ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(last_path_part(c.path), c.part) << c.path;
}

TEST(PathTexts, last_path_part_stripped_cases) {
    // Trailing slashes are cut from the caller's text before the last part is taken, but one slash
    // stays when there is nothing else: "///" becomes "/".
    const struct {
        const char *path, *stripped, *part;
    } cases[] = {
        {"a/b///", "a/b", "b"}, {"///", "/", "/"}, {"/", "/", "/"},
        {"b/", "b", "b"},       {"/a/", "/a", "a"}, {"a", "a", "a"},
    };
    for (const auto &c : cases) {
        // The function shortens its argument in place, so it needs a writable copy; c_str() below
        // then shows the text up to the new end.
        std::string text = c.path;
        EXPECT_STREQ(last_path_part_stripped(text.data()), c.part) << c.path;
        EXPECT_STREQ(text.c_str(), c.stripped) << c.path;
    }
}

TEST(PathTexts, ends_with_char_cases) {
    const char *text = "abc/";
    // A match returns the address of the last character, here index 3, and not just a yes or no.
    // Null and empty texts have no last character and give null.
    EXPECT_EQ(ends_with_char(text, '/'), text + 3);
    EXPECT_EQ(ends_with_char(text, 'c'), nullptr);
    EXPECT_EQ(ends_with_char("", '/'), nullptr);
    EXPECT_EQ(ends_with_char(nullptr, '/'), nullptr);
}

}  // namespace
