// The applet table invariants, lookup and the privilege modes with real ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/registry.h"

// The strict comparison rules out duplicates as well as disorder.
TEST(Registry, pool_is_sorted_and_flags_point_at_names) {
    for (int i = 1; i < APPLET_COUNT; i++)
        EXPECT_LT(strcmp(applet_name(i - 1), applet_name(i)), 0) << applet_name(i);
    for (int i = 0; i < APPLET_COUNT; i++) {
        // An entry packs the name's offset in the pool into its low 12 bits and the privilege mode
        // into the bits from 14 up; bits 12 and 13 must stay zero. The offset mask limits name
        // starts to 4095.
        EXPECT_EQ(applet_flags[i] & 0x3000, 0);
        // This compares addresses, not text: the offset has to lead to the very name that
        // applet_name returns.
        EXPECT_EQ(applet_name_pool + (applet_flags[i] & 0xFFF), applet_name(i));
    }
    // The pool ends with one more NUL after the last name.
    const char *last = applet_name(APPLET_COUNT - 1);
    EXPECT_EQ(last[strlen(last) + 1], '\0');
}

TEST(Registry, finds_every_name_and_only_exact_names) {
    for (int i = 0; i < APPLET_COUNT; i++) EXPECT_EQ(find_applet(applet_name(i)), i);
    // A prefix, a longer word, another letter case and a leading dash must all miss, so a caller
    // has to strip a login shell's dash before the lookup.
    for (const char *name : {"", "c", "cats", "Cat", "[[[", "omnibin", "-sh", "zz"})
        EXPECT_EQ(find_applet(name), -1) << name;
}

TEST(Registry, only_ping_and_ping6_keep_privileges) {
    for (int i = 0; i < APPLET_COUNT; i++) {
        bool keep = !strcmp(applet_name(i), "ping") || !strcmp(applet_name(i), "ping6");
        EXPECT_EQ(applet_flags[i] >> 14, keep ? PRIV_KEEP : PRIV_DROP) << applet_name(i);
    }
}

TEST(Registry, names_sharing_an_entry) {
    // The lookup result is used directly as an index, so every name passed here must exist in the
    // table; an unknown one would give -1.
    auto entry = [](const char *n) { return applet_entries[find_applet(n)]; };
    EXPECT_EQ(entry("["), entry("test"));
    EXPECT_EQ(entry("[["), entry("test"));
    EXPECT_EQ(entry("sh"), entry("ash"));
    EXPECT_EQ(entry("dnsdomainname"), entry("hostname"));
    EXPECT_EQ(entry("poweroff"), entry("halt"));
    EXPECT_EQ(entry("reboot"), entry("halt"));
    EXPECT_EQ(entry("killall"), entry("kill"));
    EXPECT_NE(entry("ping"), entry("ping6"));
}

// Runs `body` in a child whose real ids are nobody's and effective ids root's,
// as in a set-user-id installation; returns the child's wait status.
template <typename F>
static int as_setuid_child(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        // The saved ids are root's too, so a drop that changed only the effective ids could be
        // undone. Status 99 marks a failed setup, apart from the 0 and 1 that the bodies return.
        if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) _exit(99);
        // The global has to be refreshed because the real id has just changed in this child.
        real_uid = getuid();
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(Registry, privilege_modes_with_real_ids) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make set-user-id ids";
    int drop = as_setuid_child([] {
        apply_privilege_mode(PRIV_DROP);
        // The final setuid(0) must fail. It would succeed if the saved id were still root's, so
        // this shows that the privileges are gone for good.
        return geteuid() == 65534 && getegid() == 65534 && setuid(0) != 0 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(drop) && WEXITSTATUS(drop) == 0);
    int keep = as_setuid_child([] {
        apply_privilege_mode(PRIV_KEEP);
        return geteuid() == 0 && getuid() == 65534 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(keep) && WEXITSTATUS(keep) == 0);
    int mode3 = as_setuid_child([] {
        apply_privilege_mode(3);
        return geteuid() == 0 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(mode3) && WEXITSTATUS(mode3) == 0);
}

// The child gives up all three user ids, so the check must print its message and exit with 1. The
// _exit(0) after it is reached only if the mode returned, and that fails the test.
TEST(Registry, require_root_refuses_without_effective_root) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make set-user-id ids";
    EXPECT_EXIT(
        {
            if (setresuid(65534, 65534, 65534) != 0) _exit(99);
            real_uid = getuid();
            invoked_name = "x";
            apply_privilege_mode(PRIV_REQUIRE_ROOT);
            _exit(0);
        },
        testing::ExitedWithCode(1), "^x: must be suid to work properly\n$");
}

TEST(Registry, usage_text_is_expanded_for_the_invoked_name) {
    EXPECT_EXIT(
        {
            invoked_name = "cat";
            print_usage_and_exit();
        },
        testing::ExitedWithCode(1), " multi-call binary\n\nUsage: cat \\[-u\\] \\[FILE\\]...\n\n$");
    // A name outside the table still exits with 1 but prints nothing at all, not even the banner.
    EXPECT_EXIT(
        {
            invoked_name = "nosuch";
            print_usage_and_exit();
        },
        testing::ExitedWithCode(1), "^$");
}
