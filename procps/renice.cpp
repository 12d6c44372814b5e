// renice: set the scheduling priority of processes, process groups or users, absolute
// or by an increment; -p, -g and -u switch the kind for the ids that follow.
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/resource.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"

constexpr int32_t NICE_LOWEST = -1073741824;
constexpr int32_t NICE_HIGHEST = 1073741823;

struct TargetKind {
    char letter;
    int which;
};

constexpr TargetKind target_kinds[] = {
    {'p', PRIO_PROCESS}, {'g', PRIO_PGRP}, {'u', PRIO_USER},
};

// The kind an argument "-p", "-g" or "-u" (perhaps with the id attached) selects, or null.
static const TargetKind *kind_switch(const char *arg) {
    if (arg[0] != '-') return nullptr;
    for (const TargetKind &kind : target_kinds)
        if (arg[1] == kind.letter) return &kind;
    return nullptr;
}

// The numeric id of `text` for this kind; false after a warning.
static bool target_id(const TargetKind &kind, const char *text, id_t *id) {
    if (kind.which == PRIO_USER) {
        struct passwd *pw = getpwnam(text);
        if (!pw) {
            warn_msg("unknown user %s", text);
            return false;
        }
        *id = pw->pw_uid;
        return true;
    }
    errno = 0;
    *id = text_to_ulong(text, nullptr, 10);
    if (errno) {
        warn_msg("bad value: %s", text);
        return false;
    }
    return true;
}

// Both failures name the call: "getpriority" or "setpriority".
static bool renice_one(int which, id_t id, int priority, bool relative) {
    if (relative) {
        errno = 0;
        int old = getpriority(which, id);
        if (old == -1 && errno) {
            warn_errno("%cetpriority", 'g');
            return false;
        }
        priority += old;
    }
    if (setpriority(which, id, priority) == 0) return true;
    warn_errno("%cetpriority", 's');
    return false;
}

int renice_main(int argc, char **argv) {
    (void)argc;
    char **arg = argv + 1;
    if (!*arg) print_usage_and_exit();
    bool relative = strncmp(*arg, "-n", 2) == 0;
    const char *number = relative ? *arg + 2 : *arg;
    if (relative && !*number) {
        number = *++arg;
        if (!number) print_usage_and_exit();
    }
    int priority = parse_int_range(number, NICE_LOWEST, NICE_HIGHEST);

    int status = 0;
    const TargetKind *kind = &target_kinds[0];
    while (*++arg) {
        const char *text = *arg;
        if (const TargetKind *chosen = kind_switch(text)) {
            kind = chosen;
            text += 2;
            if (!*text) continue;
        }
        id_t id;
        if (!target_id(*kind, text, &id) || !renice_one(kind->which, id, priority, relative))
            status = 1;
    }
    return status;
}
