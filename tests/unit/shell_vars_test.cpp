// The shell's variable table: hashing, assignment rules, read-only and invalid
// names, removal, locals, the environment for programs and the listing quotes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/shell.h"

namespace {

// Runs f under a handler; true when it raised a shell error.
template <typename F>
bool raises(F f) {
    JumpTarget jt;
    // This local and depth are set before sigsetjmp and not changed later, so they still hold
    // their values after a jump back. A local changed in between would be indeterminate unless
    // volatile.
    JumpTarget *saved = shell->handler;
    int depth = shell->deferral_depth;
    // Gives 0 on the direct call and nonzero when an error raised inside f jumps back here. The
    // argument 0 leaves the signal mask out of what is saved.
    if (sigsetjmp(jt.buf, 0)) {
        shell->handler = saved;
        // The jump can skip code in f that would have lowered the depth again, so the old value is
        // put back here.
        shell->deferral_depth = depth;
        return true;
    }
    shell->handler = &jt;
    f();
    shell->handler = saved;
    return false;
}

class ShellVars : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The shell state is global and is made once, so the tests share one variable table and
        // have to undo what they change in it.
        if (!shell) shell_init_state();
        memset(shell->options, 0, sizeof shell->options);
        shell->arg0 = const_cast<char *>("sh");
    }
};

TEST_F(ShellVars, hash_uses_the_name_only) {
    // ('P' << 4) + P + A + T + H = 1581, and 1581 mod 39 = 21.
    EXPECT_EQ(var_hash("PATH"), 21u);
    // Hashing stops at '=', so a whole NAME=value string finds the same bucket as the bare name.
    EXPECT_EQ(var_hash("PATH=/bin"), 21u);
    EXPECT_TRUE(names_equal("PATH=/x", "PATH"));
    EXPECT_FALSE(names_equal("PATHS=/x", "PATH"));
}

TEST_F(ShellVars, builtin_variables_have_their_values) {
    EXPECT_STREQ(var_value("IFS"), " \t\n");
    EXPECT_STREQ(var_value("PS2"), "> ");
    EXPECT_STREQ(var_value("PS4"), "+ ");
    EXPECT_STREQ(var_value("OPTIND"), "1");
    EXPECT_TRUE(var_find("PATH")->flags & VAR_FIXED);
}

TEST_F(ShellVars, assigns_replaces_and_unsets) {
    var_assign("v1", "a", 0);
    EXPECT_STREQ(var_value("v1"), "a");
    var_assign("v1", "b", VAR_EXPORTED);
    // Flags of 0 replace the value but do not clear the exported bit set by the call before.
    var_assign("v1", "c", 0);
    EXPECT_STREQ(var_value("v1"), "c");
    EXPECT_TRUE(var_find("v1")->flags & VAR_EXPORTED);  // stored bits are kept
    // A null value keeps the entry and marks it VAR_UNSET: var_find still succeeds while var_value
    // gives null. It takes var_remove to drop the entry.
    var_assign("v1", nullptr, 0);
    EXPECT_EQ(var_value("v1"), nullptr);
    EXPECT_TRUE(var_find("v1")->flags & VAR_UNSET);
    EXPECT_EQ(var_remove("v1"), 0);
    EXPECT_EQ(var_find("v1"), nullptr);
    // The name is gone by now, and 2 reports that; 0 meant removed, and 1 is the answer for a
    // read-only variable.
    EXPECT_EQ(var_remove("v1"), 2);
}

TEST_F(ShellVars, rejects_bad_names_and_read_only_assignments) {
    EXPECT_TRUE(raises([] { var_assign("1x", "a", 0); }));
    EXPECT_TRUE(raises([] { var_assign("a-b", "a", 0); }));
    EXPECT_TRUE(raises([] { var_assign("", "a", 0); }));
    // The guarded form reports an error by a nonzero result instead of a jump, so it needs no
    // raises() around it.
    EXPECT_EQ(var_assign_guarded("ok_name", "1", VAR_READONLY), 0);
    EXPECT_NE(var_assign_guarded("ok_name", "2", 0), 0);
    EXPECT_STREQ(var_value("ok_name"), "1");
    // Being read-only, ok_name cannot be removed and stays in the shared table after this test, so
    // other tests should not reuse the name.
    EXPECT_EQ(var_remove("ok_name"), 1);
    // The test-only form checks without creating anything.
    EXPECT_TRUE(raises([] { var_assign("ok_name", "3", VAR_TEST_ONLY); }));
    var_assign("never_made", "1", VAR_TEST_ONLY);
    EXPECT_EQ(var_find("never_made"), nullptr);
}

TEST_F(ShellVars, fixed_variables_survive_unset) {
    var_assign("PS4", "> ", VAR_EXPORTED);
    // For a fixed variable, removal succeeds but keeps the table entry; it loses its value and its
    // exported bit.
    EXPECT_EQ(var_remove("PS4"), 0);
    Variable *v = var_find("PS4");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(var_value("PS4"), nullptr);
    EXPECT_FALSE(v->flags & VAR_EXPORTED);
    // Restores the value that builtin_variables_have_their_values expects, in case that test runs
    // later in the same process.
    var_assign("PS4", "+ ", 0);
}

TEST_F(ShellVars, allexport_exports_plain_assignments) {
    shell->options[OPT_ALLEXPORT] = 1;
    var_assign("exp_a", "1", 0);
    shell->options[OPT_ALLEXPORT] = 0;
    EXPECT_TRUE(var_find("exp_a")->flags & VAR_EXPORTED);
    var_remove("exp_a");
}

TEST_F(ShellVars, optind_hook_resets_getopts_state) {
    var_assign("OPTIND", "3", 0);
    // Assigning OPTIND also updates the getopts position: the next index becomes 3 and the offset
    // within a word goes to -1.
    EXPECT_EQ(vars->positional.next_index, 3);
    EXPECT_EQ(vars->positional.char_offset, -1);
    // The rejected value must leave no trace, so OPTIND still reads "3" afterwards.
    EXPECT_TRUE(raises([] { var_assign("OPTIND", "x", 0); }));
    EXPECT_STREQ(var_value("OPTIND"), "3");
    var_assign("OPTIND", "1", 0);
}

TEST_F(ShellVars, environment_has_exported_variables_with_values) {
    ArenaMark mark;
    arena_remember(&mark);
    var_assign("env_set", "v", VAR_EXPORTED);
    var_assign("env_unset", nullptr, VAR_EXPORTED);
    var_assign("env_local", "w", 0);
    bool set = false, unset = false, local = false;
    for (char **e = var_export_environment(); *e; e++) {
        set |= strcmp(*e, "env_set=v") == 0;
        // Compared by name alone, so an entry with any value at all would be noticed.
        unset |= names_equal(*e, "env_unset");
        local |= names_equal(*e, "env_local");
    }
    EXPECT_TRUE(set);
    EXPECT_FALSE(unset);
    EXPECT_FALSE(local);
    var_remove("env_set");
    var_remove("env_unset");
    var_remove("env_local");
    arena_rewind(&mark);
}

TEST_F(ShellVars, locals_are_restored) {
    var_assign("loc_x", "outer", 0);
    // The list head is set aside so that var_restore_locals undoes only the entries made in this
    // test.
    LocalEntry *saved = local_list;
    local_list = nullptr;
    // Covers the three forms: a name alone, a name with a value, and "-", which saves the shell
    // options. The option set below is therefore cleared again on restore.
    char w1[] = "loc_x", w2[] = "loc_new=1", w3[] = "-";
    char *words[] = {w1, w2, w3, nullptr};
    var_make_local(words);
    var_assign("loc_x", "inner", 0);
    shell->options[OPT_XTRACE] = 1;
    EXPECT_STREQ(var_value("loc_new"), "1");
    var_restore_locals();
    local_list = saved;
    EXPECT_STREQ(var_value("loc_x"), "outer");
    EXPECT_EQ(var_value("loc_new"), nullptr);
    EXPECT_EQ(shell->options[OPT_XTRACE], 0);
    var_remove("loc_x");
}

TEST_F(ShellVars, prefix_assignments_seen_by_builtins) {
    char text[] = "pre_v=inside";
    // A one-element list on the stack; the global pointing to it must be reset before this test
    // returns.
    StringCell cell = {nullptr, text};
    var_assign("pre_v", "outside", 0);
    builtin_prefix_assignments = &cell;
    EXPECT_STREQ(var_value_for_builtin("pre_v"), "inside");
    EXPECT_STREQ(var_value("pre_v"), "outside");
    builtin_prefix_assignments = nullptr;
    EXPECT_STREQ(var_value_for_builtin("pre_v"), "outside");
    var_remove("pre_v");
}

TEST_F(ShellVars, positional_parameters_are_copied) {
    char a[] = "one", b[] = "two";
    char *words[] = {a, b, nullptr};
    positional_replace(words);
    // Had only the caller's pointers been stored, params[0] would now read "Xne".
    a[0] = 'X';
    EXPECT_EQ(vars->positional.count, 2);
    EXPECT_STREQ(vars->positional.params[0], "one");
    EXPECT_STREQ(vars->positional.params[1], "two");
    char *none[] = {nullptr};
    positional_replace(none);
    EXPECT_EQ(vars->positional.count, 0);
}

TEST_F(ShellVars, listing_quotes_apostrophes_apart) {
    ArenaMark mark;
    arena_remember(&mark);
    EXPECT_STREQ(quote_for_listing(""), "''");
    EXPECT_STREQ(quote_for_listing("a b"), "'a b'");
    // Plain runs go in single quotes and apostrophes in double quotes: 'it', then "'", then 's'.
    EXPECT_STREQ(quote_for_listing("it's"), "'it'\"'\"'s'");
    // Leading apostrophes are preceded by an empty pair of single quotes, and neighbouring ones
    // share one pair of double quotes. The next case shows that nothing is added after a trailing
    // one.
    EXPECT_STREQ(quote_for_listing("''x"), "''\"''\"'x'");
    EXPECT_STREQ(quote_for_listing("x'"), "'x'\"'\"");
    arena_rewind(&mark);
}

}  // namespace
