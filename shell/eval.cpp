// The evaluator: walks command trees and runs them, with the exit-status rules,
// errexit, traps between nodes, prefix assignments and the builtin frame.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "shell/shell.h"

// Runs a command tree by recursion: run_node dispatches on the node kind, the compound runners
// call back into it, and run_simple_command expands words, applies redirections and starts a
// function, a builtin or a program. Results travel in last_exit_status, not in return values. Two
// ways lead out early: pending_jump, which sequences and loops test between children, and
// unwind_to_handler, which jumps to the handler that run_node or call_builtin installed. EV_TESTED
// exempts a command from errexit; EV_EXIT says nothing follows it, so the process may be given up
// instead of forking.
int loop_nesting;
int jump_levels;
int call_nesting;

void loop_state_reset() {
    pending_jump = 0;
    loop_nesting = 0;
    jump_levels = 0;
}

// Serves as the command when a line has only assignments or redirections: after x=$(false) the
// result is 1, and without a substitution it is the 0 set at the start of run_simple_command.
static int run_null_builtin(int, char **) { return last_substitution_status; }
static const BuiltinCommand null_builtin = {"0", run_null_builtin};

void reset_builtin_options();

// Returns 0 when the handler came back and 1 when it was left by a jump; then last_exit_status is
// not set from the handler and the caller decides by shell->exception_kind. Name, argument cursor
// and outer handler are put back on both paths, so a caller can unwind further at once.
int call_builtin(const BuiltinCommand *b, int argc, char **argv) {
    JumpTarget jt;
    JumpTarget *saved = shell->handler;
    const char *saved_diag = diag_source_name;
    char **saved_cursor = builtin_arg_cursor;
    InputSource *saved_input = current_input;
    volatile int passed = 0;
    if (sigsetjmp(jt.buf, 0)) {
        passed = 1;
        // A builtin that failed while reading a file must not leave it as the input.
        while (current_input != saved_input && !input_at_top()) input_pop_source();
    } else {
        install_handler(&jt);
        diag_source_name = argv[0];
        builtin_arg_cursor = argv + 1;
        reset_builtin_options();
        last_exit_status = (unsigned char)b->handler(argc, argv);
        flush_out_and_err();
    }
    // A failed write turns status 0 into 1; clearing the error flag keeps it from being charged to
    // the next builtin.
    if (ferror(stdout)) {
        last_exit_status |= 1;
        clearerr(stdout);
    }
    diag_source_name = saved_diag;
    builtin_arg_cursor = saved_cursor;
    shell->handler = saved;
    return passed;
}

static void run_traps() {
    // Cleared before the scan, so a signal that arrives while a trap runs can set it again and is
    // not lost.
    shell->pending_signal = 0;
    for (int sig = 1; sig < SIGNAL_SLOTS; sig++) {
        if (!shell->caught[sig] || (sig == SIGINT && !shell->trap_texts[SIGINT])) continue;
        shell->caught[sig] = 0;
        char *trap = shell->trap_texts[sig];
        if (!trap || !*trap) continue;
        unsigned char status = last_exit_status;
        int skip = run_text_commands(trap, SKIP_EVAL);
        last_exit_status = status;
        if (skip) unwind_to_handler(UNWIND_EXIT);
    }
}

// Builds the line in the arena and hands it over in one write_all call. Each text is counted with
// one byte for its separator: PS4 "+ " with a=1 and ls takes 2+2+4+3 = 11 bytes for the 9 of "+
// a=1 ls" and its newline.
static void write_trace(StringList *assigns, char **argv) {
    const char *ps4 = var_value("PS4");
    size_t n = strlen(ps4 ? ps4 : "") + 2;
    for (StringCell *c = assigns->head; c; c = c->next) n += strlen(c->text) + 1;
    for (char **a = argv; *a; a++) n += strlen(*a) + 1;
    char *line = static_cast<char *>(arena_take(n)), *p = line;
    p = stpcpy(p, ps4 ? ps4 : "");
    bool first = true;
    for (StringCell *c = assigns->head; c; c = c->next, first = false) {
        if (!first) *p++ = ' ';
        p = stpcpy(p, c->text);
    }
    for (char **a = argv; *a; a++, first = false) {
        if (!first) *p++ = ' ';
        p = stpcpy(p, *a);
    }
    *p++ = '\n';
    write_all(vars->trace_fd, line, (size_t)(p - line));
}

static bool is_assignment_builtin_name(const char *text) {
    const BuiltinCommand *b = find_builtin(text);
    return b && (builtin_flags(b) & BUILTIN_ASSIGN);
}

// Order matters: arguments, redirections, assignments, trace, then lookup, since a PATH prefix
// changes the lookup and the trace shows expanded text. Paths that finish here meet at done, which
// undoes the redirections and gives back the arena.
static void run_simple_command(Node *n, int flags) {
    ArenaMark mark;
    arena_remember(&mark);
    int depth = shell->deferral_depth;
    last_substitution_status = 0;
    Node *first = n->simple.args;
    // Looks at the word as written, before expansion, so a name that comes out of a variable does
    // not count.
    bool assignment_builtin = first && is_assignment_builtin_name(first->word.text);

    StringList args;
    string_list_init(&args);
    for (Node *w = first; w; w = w->word.next) {
        int f = EXP_FULL | EXP_TILDE;
        // After such a builtin, a name=value word is expanded like an assignment: one field,
        // neither split nor globbed, with tildes after = and : replaced.
        if (assignment_builtin && w != first && is_assignment_word(w->word.text)) f = EXP_ASSIGN;
        expand_word_to_fields(w, &args, f);
    }
    int argc = 0;
    for (StringCell *c = args.head; c; c = c->next) argc++;
    char **argv = static_cast<char **>(arena_take(sizeof(char *) * (size_t)(argc + 1)));
    {
        int i = 0;
        for (StringCell *c = args.head; c; c = c->next) argv[i++] = c->text;
        argv[i] = nullptr;
    }
    const char *last_word = nullptr;
    if (option_on(OPT_INTERACTIVE) && call_nesting == 0 && argc) last_word = argv[argc - 1];

    vars->trace_fd = 2;
    expand_redirection_words(n->simple.redirs);
    int redir_failed = apply_redirections_guarded(n->simple.redirs, REDIR_SAVE | REDIR_TRACE);

    StringList assigns;
    string_list_init(&assigns);
    const char *path = path_value();
    for (Node *w = n->simple.assigns; w; w = w->word.next) {
        // Lets a later assignment see an earlier one before any is made: in a=1 b=$a,
        // parameter_value finds a=1 in this list.
        expanding_assignments = assigns.head;
        char *text = expand_word_text(w, EXP_ASSIGN);
        string_list_append(&assigns, text);
        if (names_equal(text, "PATH")) path = strchr(text, '=') + 1;
    }
    // The cells lie in the arena, so the list must not stay visible to later expansions.
    expanding_assignments = nullptr;

    if (option_on(OPT_XTRACE)) write_trace(&assigns, argv);

    CommandResult cmd;
    bool special = false, is_exec = false;
    if (argc == 0) {
        cmd = CommandResult{CMD_BUILTIN, -1, &null_builtin, nullptr};
    } else {
        locate_command(argv[0], &cmd, LOCATE_REPORT, path);
        if (cmd.kind == CMD_UNKNOWN) {
            fflush(stderr);
            last_exit_status = 127;
            goto done;
        }
        bool default_path, by_command = false;
        int operand;
        // `command name args`: the name is a builtin or a program, never a function,
        // and a special builtin found this way loses its special rules.
        while (cmd.kind == CMD_BUILTIN && cmd.builtin->handler == builtin_command &&
               (operand = command_operand_index(argv, &default_path)) > 0) {
            // For "command exec >log", argv moves on to exec; special stays false, while is_exec
            // is set so that the bare form is still recognised at done.
            argv += operand;
            argc -= operand;
            if (default_path) path = DEFAULT_COMMAND_PATH;
            locate_command(argv[0], &cmd, LOCATE_REPORT | LOCATE_NO_FUNCTIONS, path);
            if (cmd.kind == CMD_UNKNOWN) {
                fflush(stderr);
                last_exit_status = 127;
                goto done;
            }
            if (cmd.kind == CMD_BUILTIN)
                is_exec = strcmp(builtin_name(cmd.builtin), "exec") == 0;
            by_command = true;
        }
        if (cmd.kind == CMD_BUILTIN && !by_command) {
            special = builtin_flags(cmd.builtin) & BUILTIN_SPECIAL;
            is_exec = strcmp(builtin_name(cmd.builtin), "exec") == 0;
        }
    }
    if (redir_failed) {
        if (special) unwind_to_handler(UNWIND_ERROR);
        last_exit_status = (unsigned char)redir_failed;
        goto done;
    }
    if (cmd.kind == CMD_FUNCTION) {
        var_assign_list(assigns.head, 0);
        reap_finished_children();
        if (call_function(cmd.function, argc, argv, flags)) unwind_to_handler(shell->exception_kind);
    } else if (cmd.kind == CMD_PROGRAM) {
        // With EV_EXIT this process can become the program, which saves a fork. An exit trap in
        // slot 0 forbids that, because the shell has to live on to run it.
        if (!(flags & EV_EXIT) || shell->trap_texts[0]) {
            int job = job_create(1);
            // Prefix assignments go straight into the program's environment.
            char **env = !can_spawn_program() ? nullptr
                         : assigns.head       ? var_environment_with(assigns.head)
                                              : var_export_environment();
            if (env) {
                job_spawn(job, n, argv, path, cmd.index < 0 ? 0 : cmd.index, env);
                last_exit_status = (unsigned char)job_wait(job);
                goto done;
            }
            if (job_fork(job, n, FORK_FOREGROUND) != 0) {
                last_exit_status = (unsigned char)job_wait(job);
                goto done;
            }
            JumpTarget jt;
            ENTER_CHILD(jt);
            reset_interrupt_hold();
        }
        // The variables are exported in this process, which is about to be replaced, so the
        // program finds them in its environment.
        for (StringCell *c = assigns.head; c; c = c->next)
            var_assign_text(c->text, VAR_EXPORTED | VAR_STACK);
        exec_by_search(argv, path, cmd.index < 0 ? 0 : cmd.index);
    } else {
        // Special builtins and empty commands assign as usual; exec with a program exports, so the
        // program receives them; other builtins use VAR_TEST_ONLY and have the list in
        // builtin_prefix_assignments while they run.
        int assign_flags = 0;
        if (argc == 0) assign_flags = 0;
        else if (!special) assign_flags = VAR_TEST_ONLY;
        else if (is_exec && argc > 1) assign_flags = VAR_EXPORTED;
        builtin_prefix_assignments = assigns.head;
        var_assign_list(assigns.head, assign_flags);
        reap_finished_children();
        if (call_builtin(cmd.builtin, argc, argv)) {
            // Statuses after a jump: 130 is 128 + 2 for SIGINT, a SIGTERM (15) gives 143, other
            // errors give 2. An exit goes on unwinding before any of this.
            int kind = shell->exception_kind;
            builtin_prefix_assignments = nullptr;
            if (kind == UNWIND_EXIT) unwind_to_handler(kind);
            // A failed exec has set 127 or 126 itself.
            if (kind != UNWIND_EXEC_FAILED)
                last_exit_status = kind == UNWIND_INTERRUPT ? 130
                                   : kind == UNWIND_SIGNAL  ? (unsigned char)(128 + shell->pending_signal)
                                                            : 2;
            // A failed exec ends a script even when `command` took its special rules away.
            if (kind == UNWIND_INTERRUPT || kind == UNWIND_EXEC_FAILED || special)
                unwind_to_handler(kind);
            // Staying here means the jump may have skipped code that would have lowered the depth,
            // so it is set back by hand.
            shell->deferral_depth = depth;
        }
        builtin_prefix_assignments = nullptr;
    }
done:
    // A bare "exec >log" is the case where redirections outlive the command, so it differs from
    // exec with a program.
    if (is_exec && argc == 1)
        undo_redirection_level(1, 1);
    else
        undo_redirection_level(0, 0);
    if (last_word) var_assign("_", last_word, 0);
    arena_rewind(&mark);
}

// ---------------------------------------------------------------------------
// Compound commands.

static bool loop_should_stop() {
    // Says whether the innermost loop ends, and counts one level off. With continue 2 the inner
    // loop takes 2 to 1 and stops; the outer reaches 0, clears the jump and goes on. break 2 is
    // cleared at the outer loop too, but stops it. Other jumps stay pending for an outer level.
    if (pending_jump == SKIP_CONTINUE) {
        if (--jump_levels > 0) return true;
        pending_jump = 0;
        return false;
    }
    if (pending_jump == SKIP_BREAK) {
        if (--jump_levels <= 0) pending_jump = 0;
        return true;
    }
    return pending_jump != 0;
}

// The result is the status of the last body run, or 0 if there was none, so it is kept apart from
// the condition's status, which is nonzero when a while loop ends normally.
static void run_while_until(Node *n, int flags) {
    bool until = n->kind == N_UNTIL;
    int status = 0;
    loop_nesting++;
    for (;;) {
        run_node(n->binary.left, EV_TESTED);
        if (pending_jump) {
            status = last_exit_status;  // "while return 5" returns 5
            if (loop_should_stop()) break;
            continue;
        }
        if ((last_exit_status != 0) != until) break;
        // EV_EXIT is dropped, as another round may follow the body.
        run_node(n->binary.right, flags & EV_TESTED);
        status = last_exit_status;
        if (pending_jump && loop_should_stop()) break;
    }
    loop_nesting--;
    last_exit_status = (unsigned char)status;
}

// The words are expanded once, before the first round, so changes made by the body do not alter
// the list.
static void run_for_loop(Node *n, int flags) {
    ArenaMark mark;
    arena_remember(&mark);
    StringList fields;
    string_list_init(&fields);
    for (Node *w = n->for_.words; w; w = w->word.next)
        expand_word_to_fields(w, &fields, EXP_FULL | EXP_TILDE | EXP_RECORD);
    if (!pending_jump) {
        // The body sees the status from before the loop in $?; no iteration gives 0.
        if (!fields.head) last_exit_status = 0;
        loop_nesting++;
        for (StringCell *c = fields.head; c; c = c->next) {
            var_assign(n->for_.var, c->text, 0);
            run_node(n->for_.body, flags & EV_TESTED);
            if (pending_jump && loop_should_stop()) break;
        }
        loop_nesting--;
    }
    arena_rewind(&mark);
}

// Patterns are tried in order and expanded only when reached; the first match ends the search.
// Flags go to the body whole, since no command runs after it.
static void run_case(Node *n, int flags) {
    ArenaMark mark;
    arena_remember(&mark);
    char *subject = expand_word_text(n->case_.subject, EXP_TILDE);
    // The body still sees the status from before the case in $?; no match, or an
    // empty body, ends with 0.
    for (Node *item = n->case_.items; item && !pending_jump; item = item->item.next) {
        for (Node *p = item->item.patterns; p && !pending_jump; p = p->word.next) {
            if (case_pattern_matches(p, subject)) {
                if (item->item.body)
                    run_node(item->item.body, flags);
                else
                    last_exit_status = 0;
                arena_rewind(&mark);
                return;
            }
        }
    }
    last_exit_status = 0;
    arena_rewind(&mark);
}

static void run_subshell_node(Node *n, int flags) {
    bool background = n->kind == N_BACKGROUND;
    expand_redirection_words(n->redir.redirs);
    // Already the last command of a process without an exit trap: it can serve as the subshell
    // itself, and no descriptors need saving.
    if (!background && (flags & EV_EXIT) && !shell->trap_texts[0]) {
        apply_redirections(n->redir.redirs, 0);
        run_node(n->redir.body, flags);
        return;
    }
    int job = job_create(1);
    if (job_fork(job, n, background ? FORK_BACKGROUND : FORK_FOREGROUND) == 0) {
        JumpTarget jt;
        ENTER_CHILD(jt);
        reset_interrupt_hold();
        int child_flags = (flags | EV_EXIT) & (background ? ~EV_TESTED : ~0);
        apply_redirections(n->redir.redirs, 0);
        run_node(n->redir.body, child_flags);
        leave_shell();
    }
    last_exit_status = background ? 0 : (unsigned char)job_wait(job);
}

// Every member, the last one included, runs in a child, so variables set in a pipeline do not
// reach this shell.
static void run_pipeline(Node *n, int flags) {
    int count = 0;
    for (NodeCell *c = n->pipeline.commands; c; c = c->next) count++;
    hold_interrupts();
    int job = job_create(count);
    int previous_read = -1;
    for (NodeCell *c = n->pipeline.commands; c; c = c->next) {
        Node *cmd = c->node;
        if (cmd->kind == N_SIMPLE && cmd->simple.args && is_valid_name(cmd->simple.args->word.text)) {
            CommandResult r;
            locate_command(cmd->simple.args->word.text, &r, 0, path_value());
        }
        int fds[2] = {-1, -1};
        if (c->next && pipe(fds) < 0) {
            if (previous_read >= 0) close(previous_read);
            fail_with_message("pipe call failed");
        }
        if (job_fork(job, cmd, n->pipeline.background ? FORK_BACKGROUND : FORK_FOREGROUND) == 0) {
            JumpTarget jt;
            ENTER_CHILD(jt);
            reset_interrupt_hold();
            if (fds[0] >= 0) close(fds[0]);
            if (previous_read > 0) {
                dup2(previous_read, 0);
                close(previous_read);
            }
            if (fds[1] > 1) {
                dup2(fds[1], 1);
                close(fds[1]);
            }
            run_node(cmd, flags | EV_EXIT);
            leave_shell();
        }
        if (previous_read >= 0) close(previous_read);
        previous_read = fds[0];
        // The parent's copy of the write end must go, or the next member would not see end of
        // input.
        if (fds[1] >= 0) close(fds[1]);
    }
    if (!n->pipeline.background) last_exit_status = (unsigned char)job_wait(job);
    release_interrupts();
}

static void run_redirected_block(Node *n, int flags) {
    expand_redirection_words(n->redir.redirs);
    int failed = apply_redirections_guarded(n->redir.redirs, REDIR_SAVE);
    int status = failed;
    if (!failed) {
        // EV_EXIT is held back because the redirections are undone after the body.
        run_node(n->redir.body, flags & EV_TESTED);
        status = last_exit_status;
    }
    undo_redirection_level(0, 0);
    last_exit_status = (unsigned char)status;
}

// Each node installs its own handler, so a jump stops here first; the outer handler is put back
// before passing it on or running traps, or the next jump would land here again.
void run_node(Node *n, int flags) {
    // With noexec the rest of a line already read is not run either.
    if (!n || option_on(OPT_NOEXEC)) {
        if (flags & EV_EXIT) unwind_to_handler(UNWIND_EXIT);
        return;
    }
    int depth = shell->deferral_depth;
    JumpTarget jt;
    JumpTarget *saved = shell->handler;
    volatile bool errexit_stop = false;
    if (sigsetjmp(jt.buf, 0)) {
        shell->handler = saved;
        // Only UNWIND_SIGNAL ends here: the node is given up and its trap runs below. Other kinds
        // go on outward.
        if (shell->exception_kind != UNWIND_SIGNAL) unwind_to_handler(shell->exception_kind);
        shell->deferral_depth = depth;
        goto after;
    }
    install_handler(&jt);
    switch (n->kind) {
    case N_SIMPLE:
    case N_PIPELINE:
        if (n->kind == N_SIMPLE)
            run_simple_command(n, flags);
        else
            run_pipeline(n, flags);
        // errexit is tested where a command really ran; compound nodes learn of the stop through
        // pending_jump, which makes sequences and loops fall out.
        if (option_on(OPT_ERREXIT) && !(flags & EV_TESTED) && last_exit_status != 0) {
            pending_jump |= SKIP_EVAL;
            errexit_stop = true;
        }
        break;
    case N_REDIRECTED:
        run_redirected_block(n, flags);
        break;
    case N_BACKGROUND:
    case N_SUBSHELL:
        run_subshell_node(n, flags);
        // A failing subshell is a failing command to errexit, like a simple command.
        if (n->kind == N_SUBSHELL && option_on(OPT_ERREXIT) && !(flags & EV_TESTED) &&
            last_exit_status != 0) {
            pending_jump |= SKIP_EVAL;
            errexit_stop = true;
        }
        break;
    case N_AND:
    case N_OR:
        run_node(n->binary.left, EV_TESTED);
        // Runs the right side of && after 0 (true == true) and of || after nonzero (false ==
        // false).
        if (!pending_jump && (last_exit_status == 0) == (n->kind == N_AND))
            run_node(n->binary.right, flags);
        break;
    case N_SEQUENCE:
        run_node(n->binary.left, flags & EV_TESTED);
        if (!pending_jump) run_node(n->binary.right, flags);
        break;
    case N_IF:
        run_node(n->if_.condition, EV_TESTED);
        if (pending_jump) break;
        if (last_exit_status == 0)
            run_node(n->if_.then_part, flags);
        else if (n->if_.else_part)
            run_node(n->if_.else_part, flags);
        else
            last_exit_status = 0;
        break;
    case N_WHILE:
    case N_UNTIL:
        run_while_until(n, flags);
        break;
    case N_FOR:
        run_for_loop(n, flags);
        break;
    case N_CASE:
        run_case(n, flags);
        break;
    case N_FUNCTION:
        install_function(n->function.name, n->function.body);
        last_exit_status = 0;
        break;
    case N_NOT:
        run_node(n->not_.body, EV_TESTED);
        // "! return 5" returns 5: the status a jump leaves is not negated.
        if (!pending_jump)
            last_exit_status = last_exit_status == 0 ? 1 : 0;
        break;
    }
    shell->handler = saved;
after:
    if (!errexit_stop && shell->pending_signal) run_traps();
    if (flags & EV_EXIT) unwind_to_handler(UNWIND_EXIT);
    // The depth is set back before polling, so an interrupt held during the node can be acted on
    // here.
    shell->deferral_depth = depth;
    poll_interrupts();
}
