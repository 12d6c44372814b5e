// init: process 1. Runs the start-up entries of its table, keeps the respawn entries
// running, reaps orphans, and carries out the shutdown requests that arrive as signals.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <alloca.h>
#include <fcntl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/registry.h"
#include "init/init.h"
#include "init/kernel.h"

// Characters that make a command need the shell rather than a direct exec.
constexpr char shell_metacharacters[] = "~`!$^&*()=|\\{}[];\"'<>?";

// Thirty days: 30 * 86400 seconds.
constexpr unsigned FATAL_SLEEP_SECONDS = 2592000;

// These are writable static arrays because putenv puts the string itself, not a copy, into the
// environment; they must live as long as init does.
static char env_home[] = "HOME=/";
static char env_path[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin:/gw/bin";
static char env_library[] = "LD_LIBRARY_PATH=/lib:/gw/lib";
static char env_shell[] = "SHELL=/bin/sh";
static char env_user[] = "USER=root";
static char *const exported_environment[] = {env_home, env_path, env_library, env_shell, env_user};

struct HaltAction {
    int signal;
    const char *name;
    unsigned command;
};

// The order matters: halt_reboot_handler takes index 2, the reboot entry, as its default.
constexpr HaltAction halt_actions[] = {
    {SIGUSR1, "halt", REBOOT_CMD_HALT},
    {SIGUSR2, "poweroff", REBOOT_CMD_POWER_OFF},
    {SIGTERM, "reboot", REBOOT_CMD_RESTART},
};

static const char *log_target = "/dev/vc/5";
static int log_fd = -1;
// Holds the number of a signal waiting for the main loop, or 0 for none.
static volatile sig_atomic_t pending_signal;

// Opens without blocking, so a line with no carrier cannot hold init up, and tries at most five
// times. Blocking mode is then restored unless the caller's flags asked for O_NONBLOCK.
static int open_dev_retrying(const char *path, int flags) {
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; attempt++)
        fd = open(path, flags | O_NONBLOCK, 0600);
    if (fd >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Builds the line as "\r", the text and "\n", with an explicit length and no reliance on a
// terminating zero. The log is opened by the first message and its descriptor kept for later ones;
// while opening fails, log_fd stays negative and the next message tries again.
void init_message(unsigned targets, const char *format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + 1, 126, format, args);
    va_end(args);
    if (n < 0) n = 0;
    // vsnprintf returns the untruncated length. A text of 300 characters is stored as 125, so the
    // newline lands at index 126 and the length is 127, within the 128 bytes.
    if (n > 125) n = 125;
    line[0] = '\r';
    line[n + 1] = '\n';
    size_t length = n + 2;
    if (log_fd < 0) {
        if (!*log_target) {
            log_fd = 2;
        } else {
            log_fd = open_dev_retrying(log_target, O_WRONLY | O_NOCTTY | O_NONBLOCK);
            if (log_fd < 0) {
                warn_msg("can't log to %s", log_target);
                // The line goes to the console instead, even if the caller asked only for the log.
                targets = MSG_CONSOLE;
            } else {
                set_close_on_exec(log_fd);
            }
        }
    }
    if ((targets & MSG_LOG) && log_fd >= 0) {
        write_all(log_fd, line, length);
        // The log is already descriptor 2 here, so the console copy would print the line twice.
        if (log_fd == 2) targets &= ~MSG_CONSOLE;
    }
    if (targets & MSG_CONSOLE) write_all(2, line, length);
}

static void reset_console_modes() {
    struct termios t;
    // Nothing is changed when descriptor 0 is not a terminal.
    if (tcgetattr(0, &t) != 0) return;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = 127;
    t.c_cc[VKILL] = 21;
    t.c_cc[VEOF] = 4;
    t.c_cc[VSTART] = 17;
    t.c_cc[VSTOP] = 19;
    t.c_cc[VSUSP] = 26;
    t.c_line = 0;
    // Keeps only the speed, character size, stop bits and parity, so a serial line stays readable
    // at its present settings.
    t.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD;
    t.c_cflag |= CREAD | HUPCL | CLOCAL;
    t.c_iflag = ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tcsetattr(0, TCSANOW, &t);
}

// An empty terminal name keeps the descriptors init already has. Otherwise descriptors 0 to 2 are
// all moved to the named terminal, and false means that it could not be opened.
static bool open_action_tty(const char *terminal) {
    if (*terminal) {
        close(0);
        int fd = open_dev_retrying(terminal, O_RDWR);
        // open returns the lowest free descriptor, which is 0 after the close above, so another
        // number counts as failure.
        if (fd != 0) {
            init_message(MSG_BOTH, "can't open %s: %s", terminal, strerror(errno));
            if (fd > 0) close(fd);
            return false;
        }
        dup2(0, 1);
        dup2(0, 2);
    }
    reset_console_modes();
    return true;
}

// Works on the stack only: it runs in a vfork child, which shares init's memory (and
// its allocator). The buffers are sized by the command, which is never cut.
static void exec_command(const char *command) {
    bool login = *command == '-';
    const char *text = login ? command + 1 : command;
    size_t length = strlen(command);
    if (strpbrk(text, shell_metacharacters)) {
        // Five bytes for "exec ", the command, and the final zero. For "-a;b" that is 5 + 4 + 1 =
        // 10, one more than "exec a;b" needs, as the dash is dropped.
        size_t script_size = 5 + length + 1;
        char *script = static_cast<char *>(alloca(script_size));
        snprintf(script, script_size, "exec %s", text);
        const char *shell_argv[] = {login ? "-/bin/sh" : "/bin/sh", "-c", script, nullptr};
        execv("/bin/sh", const_cast<char **>(shell_argv));
        init_message(MSG_BOTH, "cannot run '%s': %s", shell_argv[0], strerror(errno));
        return;
    }
    char *words_text = static_cast<char *>(alloca(length + 1));
    memcpy(words_text, command, length + 1);
    // Words are at least one character with a separator between them, so this many slots hold them
    // and the final null. "a b c" has length 5 and gets 4 slots for 3 words and the null.
    char **words = static_cast<char **>(alloca((length / 2 + 2) * sizeof(char *)));
    size_t count = 0;
    char *state = nullptr;
    for (char *word = strtok_r(words_text, " \t", &state); word;
         word = strtok_r(nullptr, " \t", &state))
        words[count++] = word;
    words[count] = nullptr;
    // Used as an index, login is 1 after a leading dash, so a lone "-" is seen as an empty program
    // name.
    if (count == 0 || !words[0][login]) {
        init_message(MSG_BOTH, "cannot run '%s': %s", command, strerror(ENOENT));
        return;
    }
    // A leading "-" stays in argv[0], telling a shell it is a login shell.
    execvp(words[0] + login, words);
    init_message(MSG_BOTH, "cannot run '%s': %s", words[0], strerror(errno));
}

static constexpr int child_default_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
                                                SIGUSR2, SIGTERM, SIGTSTP};

// Returns the child's id to init, negative if none could be made; the child never returns from
// here. It leaves with _exit, since exit would run init's own exit handlers and flush its stdio
// buffers.
static pid_t spawn_action(InitEntry *entry) {
    // Signals stay blocked until the child has dropped init's handlers, which in a vfork child
    // would act on init's own memory.
    block_all_signals(SIG_BLOCK);
    int parent_log_fd = log_fd;
    // A console waiting for Enter needs a real copy of init; the rest exec at once.
    pid_t pid = (entry->action & ACT_ASKFIRST) ? fork() : vfork();
    if (pid != 0) {
        // A vfork child that opened the log wrote its descriptor into our memory.
        log_fd = parent_log_fd;
        if (pid < 0) init_message(MSG_BOTH, "can't fork");
        block_all_signals(SIG_UNBLOCK);
        return pid;
    }
    for (int sig : child_default_signals) signal(sig, SIG_DFL);
    block_all_signals(SIG_UNBLOCK);
    // Comes before the terminal is opened: on Linux a session leader without a controlling
    // terminal can acquire one by opening it.
    setsid();
    if (!open_action_tty(entry->terminal)) _exit(1);
    if (entry->action & ACT_ASKFIRST) {
        static const char prompt[] = "\nPlease press Enter to activate this console. ";
        write_all(1, prompt, sizeof prompt - 1);
        char c = 0;
        // End of input or a read error also ends the wait, and the command is then started as if
        // Enter had been pressed.
        while (read_retry(0, &c, 1) == 1 && c != '\n') {
        }
    }
    init_message(MSG_LOG, "starting pid %d, tty '%s': '%s'", (int)getpid(), entry->terminal,
                 entry->command);
    exec_command(entry->command);
    _exit(255);
}

// A zero pid is what lets run_entries_of_type start the entry again. An id that matches no entry,
// such as an adopted orphan's, is ignored.
static void clear_entry_pid(pid_t pid, bool report) {
    for (InitEntry *e = init_entries; e; e = e->next) {
        if (e->pid != pid) continue;
        e->pid = 0;
        if (report)
            init_message(MSG_LOG, "process '%s' (pid %d) exited. Scheduling for restart.",
                         e->command, (int)pid);
        return;
    }
}

static void wait_for_process(pid_t pid) {
    // An ended child still answers kill with signal 0 until it is reaped, so wait has to collect
    // it. Other children reaped on the way have their entries cleared, or they would never be
    // restarted.
    while (kill(pid, 0) == 0) {
        pid_t reaped = wait(nullptr);
        if (reaped == pid || (reaped < 0 && errno == ECHILD)) break;
        if (reaped > 0) clear_entry_pid(reaped, false);
    }
}

// Walks the table in order. One-time entries are waited for before the next starts, except
// ACT_ONCE, and their ids are not stored. Respawn and ask-first entries start only when their pid
// is 0, so repeated calls leave running ones alone.
static void run_entries_of_type(unsigned types) {
    constexpr unsigned run_once = ACT_SYSINIT | ACT_WAIT | ACT_ONCE | ACT_CTRLALTDEL | ACT_SHUTDOWN;
    for (InitEntry *e = init_entries; e; e = e->next) {
        if (!(e->action & types)) continue;
        if (e->action & run_once) {
            pid_t pid = spawn_action(e);
            if (pid > 0 && !(e->action & ACT_ONCE)) wait_for_process(pid);
        } else if ((e->action & (ACT_RESPAWN | ACT_ASKFIRST)) && e->pid == 0) {
            e->pid = spawn_action(e);
        }
    }
}

static void reload_inittab() {
    init_message(MSG_LOG, "reloading /etc/inittab");
    // Marks the old entries, so that those the fresh table does not claim can be told apart after
    // loading.
    for (InitEntry *e = init_entries; e; e = e->next) e->action = ACT_ONCE;
    load_inittab();
    // Still "once": gone from the file. A failed start left a negative id, never a target.
    for (InitEntry *e = init_entries; e; e = e->next)
        if (e->action == ACT_ONCE && e->pid > 0) kill(e->pid, SIGTERM);
    // Walking by the address of the link lets the first entry be removed like any other. Start-up
    // entries are dropped without being run again.
    for (InitEntry **link = &init_entries; *link;) {
        InitEntry *e = *link;
        if (e->action & (ACT_SYSINIT | ACT_WAIT | ACT_ONCE)) {
            *link = e->next;
            free(e->command);
            free(e);
        } else {
            link = &e->next;
        }
    }
}

static bool handle_pending_signals() {
    bool handled = false;
    for (;;) {
        // Reads and clears in one step, so a signal arriving between the two cannot be wiped out
        // unseen. The loop then looks again for one that came during the handling.
        int sig = __atomic_exchange_n(&pending_signal, 0, __ATOMIC_SEQ_CST);
        if (!sig) return handled;
        handled = true;
        if (sig == SIGHUP) reload_inittab();
        else if (sig == SIGINT) run_entries_of_type(ACT_CTRLALTDEL);
    }
}

static void record_signal(int sig) { pending_signal = sig; }

// Shutdown entries run first, while the rest of the system is still up. Processes then get one
// second between SIGTERM and SIGKILL to finish, with a sync after each signal. On Linux kill(-1)
// spares both process 1 and the caller.
static void shutdown_sequence() {
    run_entries_of_type(ACT_SHUTDOWN);
    init_message(MSG_BOTH, "The system is going down NOW!");
    kill(-1, SIGTERM);
    init_message(MSG_BOTH, "Sent SIG%s to all processes", "TERM");
    sync();
    sleep(1);
    kill(-1, SIGKILL);
    init_message(MSG_CONSOLE, "Sent SIG%s to all processes", "KILL");
    sync();
}

// init itself must not make the call: the kernel ends the caller, and process 1 must not end.
[[noreturn]] static void request_from_kernel(unsigned command) {
    sleep(1);
    if (vfork() == 0) {
        kernel_ops.reboot(command);
        _exit(0);
    }
    // Process 1 waits here for the kernel to act and never returns to its caller.
    for (;;) sleep(1);
}

static void halt_reboot_handler(int sig) {
    const HaltAction *action = &halt_actions[2];
    for (const HaltAction &a : halt_actions)
        if (a.signal == sig) action = &a;
    shutdown_sequence();
    init_message(MSG_CONSOLE, "Requesting system %s", action->name);
    request_from_kernel(action->command);
}

static void restart_handler(int) {
    InitEntry *entry = init_entries;
    while (entry && !(entry->action & ACT_RESTART)) entry = entry->next;
    // Without a restart entry in the table the signal has no effect.
    if (!entry) return;
    shutdown_sequence();
    // Undoes the CAD_OFF made at start-up before process 1 is handed to another program.
    kernel_ops.reboot(REBOOT_CMD_CAD_ON);
    if (open_action_tty(entry->terminal)) {
        // The program replacing init must not inherit this handler's blocked signals.
        block_all_signals(SIG_UNBLOCK);
        exec_command(entry->command);
    }
    // Reached only when the terminal could not be opened or the exec failed, as a successful exec
    // does not return. By then the other processes are gone, so the system is halted.
    request_from_kernel(REBOOT_CMD_HALT);
}

// Pauses init until SIGCONT, reaping children once a second meanwhile without restarting them.
// pending_signal is borrowed for the wait, so its earlier value is saved first; errno is saved for
// the code that was interrupted.
static void stop_handler(int) {
    int saved_signal = pending_signal, saved_errno = errno;
    pending_signal = 0;
    signal(SIGCONT, record_signal);
    while (pending_signal != SIGCONT) {
        pid_t pid;
        while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) clear_entry_pid(pid, false);
        sleep(1);
    }
    signal(SIGCONT, SIG_DFL);
    // Left pending so the main loop does not block in wait: entries that ended while
    // paused were reaped here, and no later exit would wake it to restart them.
    pending_signal = saved_signal ? saved_signal : SIGCONT;
    errno = saved_errno;
}

static void open_console() {
    const char *console = getenv("CONSOLE");
    if (!console) console = getenv("console");
    if (!console) {
        ensure_std_fds();
        return;
    }
    int fd = open(console, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    // Opened without waiting for a carrier; the programs on it expect blocking reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
    // If open returned 0, 1 or 2, that descriptor is now one of the standard ones and must stay
    // open.
    if (fd > 2) close(fd);
}

static void set_terminal_type() {
    int vt;
    const char *term = getenv("TERM");
    // The query serves as a test: it succeeds only on a virtual terminal, and the number it
    // returns is not used.
    if (ioctl(0, VT_OPENQRY, &vt) == 0) {
        if (!term) checked_setenv("TERM", "linux");
        return;
    }
    // A serial console: no virtual terminal to log to, and no "linux" terminal.
    if (!term || strcmp(term, "linux") == 0) checked_setenv("TERM", "vt102");
    log_target = "";
}

// Shows the process as plain "init" in process listings.
static void hide_arguments(char **argv) {
    // Overwrites in place and never past the old length: "/sbin/init" becomes "init" followed by
    // six zero bytes.
    strncpy(argv[0], "init", strlen(argv[0]));
    for (char **arg = argv + 1; *arg; arg++) memset(*arg, 0, strlen(*arg));
}

static void install_signal_handlers() {
    for (const HaltAction &a : halt_actions) signal(a.signal, halt_reboot_handler);
    signal(SIGQUIT, restart_handler);
    struct sigaction stop{};
    stop.sa_handler = stop_handler;
    sigfillset(&stop.sa_mask);
    // SIGCONT stays deliverable during the pause, since it is what ends it; the other signals wait
    // until the handler returns.
    sigdelset(&stop.sa_mask, SIGCONT);
    sigaction(SIGTSTP, &stop, nullptr);
    handle_signal_set_norestart(1u << SIGINT, record_signal);
}

// Each round acts on signals, starts what is not running, then reaps. It blocks in waitpid only
// when the round has seen no event.
[[noreturn]] static void main_loop() {
    for (;;) {
        bool handled = handle_pending_signals();
        run_entries_of_type(ACT_RESPAWN | ACT_ASKFIRST);
        handled |= handle_pending_signals();
        // Bounds a failing respawn entry to one start per second.
        sleep(1);
        handled |= handle_pending_signals();
        for (;;) {
            // The first child reaped sets handled, so later calls only collect what has already
            // ended. They then return 0 or fail, and the loop goes back to restart entries.
            pid_t pid = waitpid(-1, nullptr, handled || pending_signal ? WNOHANG : 0);
            if (pid <= 0) break;
            handled = true;
            clear_entry_pid(pid, true);
        }
    }
}

int init_main(int, char **argv) {
    const char *argument = argv[1];
    // Run by hand with -q, this only asks the running init to reload its table.
    if (argument && strcmp(argument, "-q") == 0) return kill(1, SIGHUP) == 0 ? 0 : 255;
    if (getpid() != 1) print_usage_and_exit();
    // Set only now that this is process 1: elsewhere a usage error must end at once.
    sleep_before_exit = FATAL_SLEEP_SECONDS;
    // From here the kernel sends process 1 SIGINT on Ctrl-Alt-Del instead of restarting at once,
    // which is how the ACT_CTRLALTDEL entries get run.
    kernel_ops.reboot(REBOOT_CMD_CAD_OFF);
    open_console();
    set_terminal_type();
    reset_console_modes();
    checked_chdir("/");
    setsid();
    for (char *setting : exported_environment) putenv(setting);
    if (argument) checked_setenv("RUNLEVEL", argument);
    init_message(MSG_BOTH, "init started: %s", build_banner);
    bool single = argument && (strcmp(argument, "single") == 0 || strcmp(argument, "-s") == 0 ||
                               strcmp(argument, "1") == 0);
    if (single) add_init_entry(ACT_RESPAWN, "-/bin/sh", "");
    else load_inittab();
    // Wipes the text that argument points to, so the tests on it have to come earlier.
    hide_arguments(argv);
    install_signal_handlers();
    // Start-up goes in three stages, each begun only after the previous one: system set-up,
    // entries to wait for, then entries left running. Pending signals are handled between them.
    run_entries_of_type(ACT_SYSINIT);
    handle_pending_signals();
    run_entries_of_type(ACT_WAIT);
    handle_pending_signals();
    run_entries_of_type(ACT_ONCE);
    // Installed only after the start-up stages: a reload removes ACT_WAIT and ACT_ONCE entries,
    // and an earlier one could drop some that had not run yet.
    handle_signal_set_norestart(1u << SIGHUP, record_signal);
    main_loop();
}
