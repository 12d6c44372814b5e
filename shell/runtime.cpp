// The shell's frame: start-up, the read-parse-evaluate loop, unwinding to handlers,
// deferred interrupts, the shell's own diagnostic line and its output helpers.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/registry.h"
#include "shell/shell.h"

// Takes the shell from process start to exit. ash_main sets up state and options, then works
// through the start-up files, the -c text and the script or standard input, where each command is
// parsed and evaluated before the next one is read. Errors and interrupts leave nested calls by
// siglongjmp to the target in shell->handler, with the reason in shell->exception_kind, while a
// command that just has to stop the current source sets pending_jump. The signal handler merely
// sets flags in shell, which are acted on later. The loops rewind the arena after each command.
ShellState *shell;
unsigned char last_exit_status;
unsigned char last_substitution_status;
// While this is null, messages carry neither a source name nor a line number.
const char *diag_source_name;
char **builtin_arg_cursor;
// 1 dumps the parsed tree, 2 prints it back as command text, and other values run it; see
// evaluate_tree.
int tree_print_mode;
int pending_jump;
int minus_c_given;

// Must run first, because the other functions here dereference shell and arena without a check.
// The arena starts with the block embedded in ScratchArena, and it is set up before vars_init and
// input_init_top are called.
void shell_init_state() {
    shell = new (checked_zalloc(sizeof(ShellState))) ShellState;
    shell->traps_in_use = shell->trap_texts;
    arena = static_cast<ScratchArena *>(checked_zalloc(sizeof(ScratchArena)));
    arena->current = &arena->first;
    arena->next_free = arena->first.space;
    arena->left = ARENA_MIN_SPACE;
    arena->heredoc_fd = -1;
    vars = static_cast<ShellVars *>(checked_zalloc(sizeof(ShellVars)));
    vars_init();
    input_init_top();
}

// ---------------------------------------------------------------------------
// Unwinding and interrupts.

void unwind_to_handler(int kind) {
    // Held so that no interrupt starts a second jump while the handler is still cleaning up. The
    // handler has to lift the hold itself, as ash_main does with reset_interrupt_hold.
    hold_interrupts();
    shell->exception_kind = kind;
    arena->marks = shell->handler->marks;
    siglongjmp(shell->handler->buf, 1);
}

void unwind_for_interrupt() {
    shell->pending_interrupt = 0;
    block_all_signals(SIG_UNBLOCK);
    int kind = UNWIND_SIGNAL;
    // An untrapped SIGINT either ends the process, in a subshell or a non-interactive shell, or
    // becomes UNWIND_INTERRUPT, which brings an interactive shell back to its prompt. In other
    // cases the kind stays UNWIND_SIGNAL.
    if (shell->caught[SIGINT] && !shell->trap_texts[SIGINT]) {
        shell->caught[SIGINT] = 0;
        if (shell->subshell_level != 0 || !option_on(OPT_INTERACTIVE)) {
            // The parent must see death by the signal, not an exit status.
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
        kind = UNWIND_INTERRUPT;
    }
    unwind_to_handler(kind);
}

// Sets the depth straight to zero, because a jump skips the release calls of the frames it
// abandons. An interrupt recorded in the meantime can unwind again from the poll, so a handler
// must be installed before this is called.
void reset_interrupt_hold() {
    shell->deferral_depth = 0;
    poll_interrupts();
}

// The only signal handler: it records and never jumps, so no structure is ever
// seen half-updated; the flow acts at release_interrupts and poll_interrupts.
void note_signal(int sig) {
    if (sig <= 0 || sig >= SIGNAL_SLOTS) return;
    shell->caught[sig] = 1;
    // An untrapped SIGINT asks for an unwind. Other signals, and a SIGINT with a trap, go to
    // pending_signal, which keeps just the latest number; caught[] holds one flag per signal, so
    // two different signals arriving together are both remembered.
    if (sig == SIGINT && !shell->trap_texts[SIGINT]) {
        shell->pending_interrupt = 1;
        return;
    }
    shell->pending_signal = sig;
}

// ---------------------------------------------------------------------------
// Diagnostics and output.

void compose_shell_message(const char *fmt, va_list args) {
    char prefix[256];
    int n = snprintf(prefix, sizeof prefix, "%s: ", shell->arg0 ? shell->arg0 : "sh");
    // snprintf returns the length the text would have had, so n can pass 256 when a name is long.
    // Each further append checks n first, since otherwise the remaining size would wrap around to
    // a huge value. A prefix that is too long is cut and the message still follows it.
    if (diag_source_name && n >= 0 && (size_t)n < sizeof prefix) {
        if (!shell->arg0 || strcmp(diag_source_name, shell->arg0) != 0)
            n += snprintf(prefix + n, sizeof prefix - (size_t)n, "%s: ", diag_source_name);
        if ((size_t)n < sizeof prefix &&
            (!option_on(OPT_INTERACTIVE) || current_input->fd != 0))
            n += snprintf(prefix + n, sizeof prefix - (size_t)n, "line %d: ", parser_start_line);
    }
    char *message = nullptr;
    if (vasprintf(&message, fmt, args) < 0) message = nullptr;
    fflush(stdout);
    // One write, so the line is not torn apart by output of other processes.
    char *line = nullptr;
    if (message && asprintf(&line, "%s%s\n", prefix, message) >= 0) {
        write_all(2, line, strlen(line));
        free(line);
    } else {
        fputs(prefix, stderr);
        if (message) fputs(message, stderr);
        put_char_and_flush('\n', stderr);
    }
    free(message);
}

// Does not return. Heap memory that only the caller's frame knows about is lost by the jump,
// whereas arena memory is reclaimed by a later rewind.
void fail_with_message(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    compose_shell_message(fmt, args);
    va_end(args);
    flush_out_and_err();
    unwind_to_handler(UNWIND_ERROR);
}

void fail_with_reason(int kind, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    compose_shell_message(fmt, args);
    va_end(args);
    flush_out_and_err();
    unwind_to_handler(kind);
}

void shell_warn(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    compose_shell_message(fmt, args);
    va_end(args);
}

int print_out_fmt(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // An unwind out of the middle of vprintf could leave the stream locked or half updated, so
    // interrupts wait until it has returned.
    hold_interrupts();
    int n = vprintf(fmt, args);
    release_interrupts();
    va_end(args);
    return n;
}

void print_out_text(const char *text) { fputs(text, stdout); }

void print_err_text(const char *text) {
    fputs(text, stderr);
    fflush(stderr);
}

void put_char_and_flush(int c, FILE *stream) {
    putc(c, stream);
    fflush(stream);
}

int format_to_buffer(char *buffer, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    hold_interrupts();
    int n = vsnprintf(buffer, size, fmt, args);
    release_interrupts();
    va_end(args);
    return n;
}

void flush_out_and_err() {
    // Most builtins write nothing; a flush of an empty buffer still takes the lock.
    if (!__fpending(stdout) && !__fpending(stderr)) return;
    hold_interrupts();
    fflush(stdout);
    fflush(stderr);
    release_interrupts();
}

// ---------------------------------------------------------------------------
// The loops.

static void evaluate_tree(Node *n) {
    if (tree_print_mode == 1) {
        dump_tree(stdout, n);
        putchar('\n');
    } else if (tree_print_mode == 2) {
        ArenaMark mark;
        arena_remember(&mark);
        printf("%s\n", render_command_text(n));
        arena_rewind(&mark);
    } else {
        run_node(n, 0);
    }
}

// Reads from the current input source until its end or a pending jump. The result is nonzero when
// SKIP_EVAL was among the pending bits, which run_startup_file takes as a request to leave the
// shell.
int read_eval_loop(int top) {
    int answered_eofs = 0;
    ArenaMark mark;
    for (;;) {
        arena_remember(&mark);
        if (job_control_on) job_print_all(stderr, 4);
        Node *n = parse_next_command(option_on(OPT_INTERACTIVE) && top);
        if (n == &parse_eof_marker) {
            // Nested sources end at their first end of input. The top loop may carry on, but after
            // 50 of them without a command run in between it stops too, so a standard input stuck
            // at its end cannot spin for ever.
            if (!top || answered_eofs >= 50) {
                arena_rewind(&mark);
                break;
            }
            if (!check_stopped_jobs()) {
                if (!option_on(OPT_IGNOREEOF)) {
                    arena_rewind(&mark);
                    break;
                }
                print_err_text("\nUse \"exit\" to leave shell.\n");
            }
            answered_eofs++;
            // A terminal gives more input after Ctrl-D; read it again.
            input_discard_line();
        } else if (n && !option_on(OPT_NOEXEC)) {
            answered_eofs = 0;
            // The warning level fades as commands run: a value of 2, for example, becomes 1 and
            // then 0.
            shell->stopped_jobs_warning >>= 1;
            evaluate_tree(n);
        }
        arena_rewind(&mark);
        if (pending_jump) {
            int skip = pending_jump & SKIP_EVAL;
            pending_jump = 0;
            return skip;
        }
    }
    return 0;
}

// Runs commands from a string as a source of its own. Of the pending jump bits, those in mask
// survive for the caller and are also returned; a mask of 0 confines a jump to this text.
int run_text_commands(const char *text, int mask) {
    input_from_text(text);
    ArenaMark mark;
    for (;;) {
        arena_remember(&mark);
        Node *n = parse_next_command(0);
        if (n == &parse_eof_marker) {
            arena_rewind(&mark);
            break;
        }
        if (n && !option_on(OPT_NOEXEC)) evaluate_tree(n);
        arena_rewind(&mark);
        if (pending_jump) break;
    }
    input_pop_source();
    pending_jump &= mask;
    return pending_jump;
}

void run_startup_file(const char *path) {
    if (input_from_file(path, INPUT_PUSH | INPUT_MISSING_OK) < 0) return;
    int skip = read_eval_loop(0);
    input_pop_source();
    if (skip) leave_shell();
}

// The EXIT trap may follow a jump out of any half-done work: a loop, a skip in
// progress, a parse or an expansion. It starts afresh, as a command line does.
static void settle_for_exit_trap() {
    loop_state_reset();
    parser_reset();
    expanding_assignments = nullptr;
    builtin_prefix_assignments = nullptr;
    arena->heredoc_fd = -1;
}

// Ends the process and does not return. It installs its own handler first, so an error or an exit
// inside the EXIT trap lands here and not in an outer handler.
void leave_shell() {
    // Static and volatile, so the value is still defined after siglongjmp has come back to this
    // frame.
    static volatile int status;
    status = last_exit_status;
    JumpTarget jt;
    if (sigsetjmp(jt.buf, 0) == 0) {
        install_handler(&jt);
        char *trap = shell->trap_texts[0];
        if (trap) {
            // The slot is cleared before the trap runs, so leaving the shell from within the trap
            // cannot start it a second time.
            shell->trap_texts[0] = nullptr;
            settle_for_exit_trap();
            run_text_commands(trap, 0);
            free(trap);
        }
    } else if (shell->exception_kind == UNWIND_EXIT) {
        // An exit inside the trap replaces the status; after any other unwind the status from
        // before the trap stands.
        status = last_exit_status;
    }
    // _exit does not flush stdio buffers, so pending output has to be written here.
    flush_out_and_err();
    terminal_control(0);
    _exit(status);
}

// ---------------------------------------------------------------------------
// Start-up.

static void establish_current_dir(const char *pwd) {
    struct stat dot, named;
    // PWD is believed only if it is absolute and names the same device and inode as ".". That
    // keeps a path through symbolic links as the user wrote it, where getcwd would give the
    // resolved one.
    if (pwd && pwd[0] == '/' && stat(".", &dot) == 0 && stat(pwd, &named) == 0 &&
        dot.st_dev == named.st_dev && dot.st_ino == named.st_ino) {
        shell->current_dir = shell_strdup(pwd);
        return;
    }
    char *cwd = getcwd(nullptr, 0);
    if (!cwd) {
        shell->current_dir = shell->empty;
        return;
    }
    shell->current_dir = cwd;
    var_assign("PWD", cwd, 0);
}

static int startup_state;  // 0 arguments, 1 /etc/profile, 2 .profile, 3 ENV, 4 commands

// Cleans up after a jump that reached the outermost handler. It returns only for an interactive
// top-level shell that is past its arguments; otherwise it ends in leave_shell. An error sets
// status 2, while other kinds leave the status alone.
static void recover_in_main_handler() {
    pending_jump = 0;
    loop_state_reset();
    input_discard_line();
    input_pop_to_top();
    parser_reset();
    undo_all_redirections(0);
    int kind = shell->exception_kind;
    if (kind == UNWIND_ERROR) last_exit_status = 2;
    if (kind == UNWIND_EXIT || startup_state == 0 || !option_on(OPT_INTERACTIVE) ||
        shell->subshell_level != 0)
        leave_shell();
    if (kind == UNWIND_INTERRUPT) put_char_and_flush('\n', stderr);
}

int ash_main(int argc, char **argv) {
    // Both are static, so they keep their values when siglongjmp returns into this function.
    static JumpTarget main_handler;
    static ArenaMark start_mark;
    (void)argc;
    shell_init_state();
    if (sigsetjmp(main_handler.buf, 0)) {
        recover_in_main_handler();
        arena_rewind(&start_mark);
        arena_remember(&start_mark);
        install_handler(&main_handler);
        reset_interrupt_hold();
        // Start-up resumes after the stage that failed: an error in /etc/profile, state 1, goes on
        // with .profile. In state 4 the -c text is not taken up again.
        switch (startup_state) {
        case 1: goto after_profile;
        case 2: goto after_dot_profile;
        case 3: goto after_env;
        default: goto command_loop;
        }
    }
    install_handler(&main_handler);
    shell->root_pid = getpid();
    signal(SIGCHLD, SIG_DFL);

    if (geteuid() == 0) var_ps1().text = const_cast<char *>("PS1=# ");
    vars_import_environment(environ);
    {
        char ppid[16];
        snprintf(ppid, sizeof ppid, "%u", (unsigned)getppid());
        var_assign("PPID", ppid, 0);
    }
    establish_current_dir(var_value("PWD"));

    arena_remember(&start_mark);
    install_handler(&main_handler);
    shell->arg0 = argv[0];
    // 2 marks an option that has not been given, so the defaults below can tell it from an
    // explicit 0 or 1. A plain start on a terminal gets OPT_STDIN 1, then OPT_INTERACTIVE 1, which
    // OPT_MONITOR copies; any 2 left over becomes 0.
    memset(shell->options, 2, sizeof shell->options);
    builtin_arg_cursor = argv + 1;
    if (parse_shell_option_words(1)) unwind_to_handler(UNWIND_ERROR);
    if (!*builtin_arg_cursor) {
        if (minus_c_given) fail_with_message("%s requires an argument", "-c");
        shell->options[OPT_STDIN] = 1;
    }
    if (shell->options[OPT_INTERACTIVE] == 2 && shell->options[OPT_STDIN] == 1 && isatty(0) &&
        isatty(1))
        shell->options[OPT_INTERACTIVE] = 1;
    if (shell->options[OPT_MONITOR] == 2) shell->options[OPT_MONITOR] = shell->options[OPT_INTERACTIVE];
    for (unsigned char &o : shell->options)
        if (o == 2) o = 0;
    if (minus_c_given) {
        // The word after the command text becomes arg0 and the rest are positional parameters:
        // with -c 'cmd' name a b, arg0 is name and the parameters are a and b.
        shell->command_text = *builtin_arg_cursor++;
        if (*builtin_arg_cursor) diag_source_name = shell->arg0 = *builtin_arg_cursor++;
    } else if (!option_on(OPT_STDIN)) {
        char *path = *builtin_arg_cursor++;
        input_from_file(path, 0);
        diag_source_name = shell->arg0 = path;
    }
    {
        // The braces end the scope of pp before the labels below; C++ rejects a goto that enters
        // the scope of an initialised variable.
        PositionalParams &pp = vars->positional;
        pp.params = builtin_arg_cursor;
        while (pp.params[pp.count]) pp.count++;
        pp.next_index = 1;
        pp.char_offset = -1;
    }
    apply_shell_options();

    // Tests argv[0] itself, since shell->arg0 may by now be the script's name.
    if (argv[0] && argv[0][0] == '-') shell->login = 1;
    if (shell->login) {
        startup_state = 1;
        run_startup_file("/etc/profile");
    }
after_profile:
    startup_state = 2;
    if (shell->login) run_startup_file(".profile");
after_dot_profile:
    startup_state = 3;
    if (option_on(OPT_INTERACTIVE)) {
        const char *env = var_value("ENV");
        if (env && *env) run_startup_file(env);
    }
after_env:
    startup_state = 4;
    if (shell->command_text) {
        if (!option_on(OPT_STDIN)) input_set_top_fd(-1);
        run_text_commands(shell->command_text, 0);
    }
command_loop:
    // With -c alone nothing more is read; -c together with OPT_STDIN goes on with standard input
    // once the text is done.
    if (option_on(OPT_STDIN) || !shell->command_text) read_eval_loop(1);
    leave_shell();
}
