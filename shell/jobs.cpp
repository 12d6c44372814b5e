// The job table: every child belongs to a job; forking and preparing children,
// waiting, reaping and the exit status of a job.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "shell/shell.h"

// Zero is the running state, so a freshly cleared Job starts as running.
constexpr unsigned char JOB_RUNNING = 0, JOB_STOPPED = 1, JOB_DONE = 2;
// Separate bits beside the state. JOB_CHANGED is set by reaping and cleared by printing;
// JOB_WAITED tells job_create that a finished job's slot may be reused.
constexpr unsigned char JOB_CHANGED = 0x08, JOB_IN_USE = 0x10, JOB_WAITED = 0x20,
                        JOB_UNDER_CONTROL = 0x40, JOB_DIED_OF_SIGINT = 0x80;

struct ProcessEntry {
    int pid;
    int status;  // -1 while running
    // Either a heap string owned by the entry or shell->empty, which job_free must not free.
    char *text;
};

// Jobs are referred to by index: the table moves when it grows.
struct Job {
    ProcessEntry first;
    ProcessEntry *procs;  // null: just `first`
    // Wait status of a stopped process, kept for the listing, because the last process of the job
    // need not be the one that stopped.
    int stop_status;
    // Processes recorded so far, and so the index of the next entry. It must not pass the number
    // given to job_create, which sized the array.
    uint16_t count;
    unsigned char state;
    unsigned char flags;
    int prev_current;  // next older job in the current-job list, -1 at the end
};

int job_control_on;
static Job *jobs;
static int job_slots;
// Head of the current-job list, linked by index through prev_current. The head is "%+" and the one
// after it "%-".
static int current_job = -1;
// Children forked with a job index below 0. They are only counted, so that reaping knows there is
// something to wait for.
static int jobless_children;
// Private close-on-exec descriptor for the terminal, 10 or higher; -1 while job control is off.
static int tty_fd = -1;
// Process group that held the terminal when job control was turned on; it gets the terminal back
// at the end.
static int initial_pgrp;

// For a one-process job the result points into the table itself, so it goes stale when job_create
// moves the table.
static ProcessEntry *job_processes(Job *j) { return j->procs ? j->procs : &j->first; }

// Walks the links rather than the jobs, so removing the head needs no special case. An index that
// is not in the list changes nothing.
static void current_list_remove(int index) {
    for (int *link = &current_job; *link >= 0; link = &jobs[*link].prev_current) {
        if (*link == index) {
            *link = jobs[index].prev_current;
            return;
        }
    }
}

// The index must not be in the list already, or the list would turn into a loop.
static void current_list_push(int index) {
    jobs[index].prev_current = current_job;
    current_job = index;
}

// Background jobs go behind the stopped ones, which stay current.
static void current_list_behind_stopped(int index) {
    // Taken out first, so the job cannot be linked twice. With job 2 stopped and job 0 running, a
    // new job 1 turns 1, 2, 0 into 2, 1, 0.
    current_list_remove(index);
    int *link = &current_job;
    while (*link >= 0 && jobs[*link].state == JOB_STOPPED) link = &jobs[*link].prev_current;
    jobs[index].prev_current = *link;
    *link = index;
}

// Empties the slot without moving other jobs, so their indexes and printed numbers stay valid.
static void job_free(int index) {
    Job *j = &jobs[index];
    hold_interrupts();
    ProcessEntry *p = job_processes(j);
    for (int i = 0; i < j->count; i++)
        if (p[i].text && p[i].text != shell->empty) free(p[i].text);
    if (j->procs) free(j->procs);
    // Has to come before the slot is cleared, because it reads this job's prev_current.
    current_list_remove(index);
    *j = Job{};
    // A cleared Job has 0 here, which would name the first job as its neighbour.
    j->prev_current = -1;
    release_interrupts();
}

// Returns the index of an empty job already marked in use; record_child adds the processes
// afterwards. process_count is the upper limit for them.
int job_create(int process_count) {
    hold_interrupts();
    int index = -1;
    for (int i = 0; i < job_slots; i++) {
        Job *j = &jobs[i];
        if (!(j->flags & JOB_IN_USE)) {
            index = i;
            break;
        }
        // Without job control a finished job is recycled only once wait has asked for it, so its
        // status stays available until then. With job control on, it keeps its slot until it is
        // printed or waited for in the foreground.
        if (!job_control_on && j->state == JOB_DONE && (j->flags & JOB_WAITED)) {
            job_free(i);
            index = i;
            break;
        }
    }
    if (index < 0) {
        // The table grows by four slots and may move: a Job pointer held across this call is no
        // longer valid.
        jobs = static_cast<Job *>(shell_realloc(jobs, sizeof(Job) * (size_t)(job_slots + 4)));
        for (int i = job_slots; i < job_slots + 4; i++) {
            jobs[i] = Job{};
            jobs[i].prev_current = -1;
        }
        index = job_slots;
        job_slots += 4;
    }
    Job *j = &jobs[index];
    *j = Job{};
    j->flags = JOB_IN_USE | (job_control_on ? JOB_UNDER_CONTROL : 0);
    j->prev_current = -1;
    current_list_push(index);
    if (process_count > 1)
        j->procs = static_cast<ProcessEntry *>(shell_zalloc(sizeof(ProcessEntry) * (size_t)process_count));
    release_interrupts();
    return index;
}

// A substitution that runs just `trap` lists the parent's traps.
static bool is_lone_trap_command(Node *node) {
    // Exactly one word, with no assignment and no redirection; "trap -p" or "x=1 trap" does not
    // match.
    return node && node->kind == N_SIMPLE && !node->simple.assigns && !node->simple.redirs &&
           node->simple.args && !node->simple.args->word.next &&
           strcmp(node->simple.args->word.text, "trap") == 0;
}

// Runs in the new child while job_fork still holds signals blocked. It drops what belongs to the
// parent: script input, traps, job control, the job table and the terminal descriptor.
static void prepare_child(int job, Node *node, int mode) {
    shell->subshell_level++;
    input_close_script();
    if (mode == FORK_NO_JOB_CONTROL && is_lone_trap_command(node)) {
        // Only the pointers are copied and the texts stay shared, which is why the loop below does
        // not free them in this case.
        char **copy = static_cast<char **>(shell_malloc(sizeof(char *) * SIGNAL_SLOTS));
        memcpy(copy, shell->trap_texts, sizeof(char *) * SIGNAL_SLOTS);
        shell->traps_in_use = copy;
    }
    // Traps do not survive into a child; ignored signals stay ignored.
    for (int sig = 0; sig < SIGNAL_SLOTS; sig++) {
        char *trap = shell->trap_texts[sig];
        // An empty text stands for an ignored signal and is left in place. Slot 0 is not a signal,
        // so no signal mode is applied for it.
        if (trap && *trap) {
            if (shell->traps_in_use == shell->trap_texts) free(trap);
            shell->trap_texts[sig] = nullptr;
            if (sig > 0) apply_signal_mode(sig);
        }
    }
    job_control_on = 0;
    bool nested = shell->subshell_level > 1;
    // A substitution inside a subshell stops here and keeps the signal modes and job table it
    // inherited.
    if (mode == FORK_NO_JOB_CONTROL && nested) return;
    if (mode != FORK_NO_JOB_CONTROL && job >= 0 && (jobs[job].flags & JOB_UNDER_CONTROL) &&
        !nested) {
        // The first process leads the group with its own pid and later ones join it. In a pipeline
        // whose first child is 500, the count is 0 there and the group becomes 500; the next child
        // finds 500 in the first entry.
        int pgrp = jobs[job].count ? job_processes(&jobs[job])[0].pid : getpid();
        setpgid(0, pgrp);
        // The child takes the terminal itself, so it need not wait for the parent to do so before
        // it goes on.
        if (mode == FORK_FOREGROUND && tty_fd >= 0 && tcsetpgrp(tty_fd, pgrp) < 0)
            fail_with_message("can't set tty process group (%s)", strerror(errno));
        apply_signal_mode(SIGTSTP);
        apply_signal_mode(SIGTTOU);
    } else if (mode == FORK_BACKGROUND) {
        // This child stays in the shell's process group, so keys that interrupt the foreground
        // would reach it as well.
        ignore_signal_forever(SIGINT);
        ignore_signal_forever(SIGQUIT);
        // Only the first process of the job gets an empty input, so it does not compete with the
        // shell for what is typed.
        if (job >= 0 && jobs[job].count == 0) {
            // open returns the lowest free descriptor, so closing 0 first makes /dev/null the
            // standard input.
            close(0);
            int fd = open("/dev/null", O_RDONLY);
            if (fd != 0) fail_with_message("can't open '%s'", "/dev/null");
        }
        if (nested) goto free_jobs;
    }
    if (option_on(OPT_INTERACTIVE)) {
        apply_signal_mode(SIGINT);
        apply_signal_mode(SIGTERM);
    }
    apply_signal_mode(SIGQUIT);
free_jobs:
    // `jobs` in a child still shows the parent's jobs.
    bool keep = node && node->kind == N_SIMPLE && node->simple.args &&
                strcmp(node->simple.args->word.text, "jobs") == 0;
    // The child's own job is dropped even when the others are kept for listing.
    for (int i = 0; i < job_slots; i++)
        if ((jobs[i].flags & JOB_IN_USE) && (!keep || i == job)) job_free(i);
    // These are children of the parent; this process cannot wait for them.
    jobless_children = 0;
    if (tty_fd >= 0) {
        close(tty_fd);
        tty_fd = -1;
    }
}

// The parent's half of starting a child. With a job index below 0 the child is only counted.
static void record_child(int job, Node *node, int mode, int pid) {
    if (job < 0) {
        // Collects children that have already ended before counting another, so they do not pile
        // up as zombies.
        while (jobless_children > 0 && job_reap_one(1, -1) > 0) {
        }
        jobless_children++;
        return;
    }
    Job *j = &jobs[job];
    if (mode != FORK_NO_JOB_CONTROL && (j->flags & JOB_UNDER_CONTROL))
        setpgid(pid, j->count ? job_processes(j)[0].pid : pid);
    if (mode == FORK_BACKGROUND) {
        // Set again for every process of a background pipeline, so it ends as the pid of the last
        // one.
        shell->last_background_pid = pid;
        current_list_behind_stopped(job);
    }
    char *text = shell->empty;
    // A substitution's job is never listed, and its caller is still building a word on
    // the arena's growing string, which rendering would overwrite.
    if (job_control_on && node && mode != FORK_NO_JOB_CONTROL) {
        ArenaMark mark;
        arena_remember(&mark);
        // A background job is listed by what runs in it, without the "&".
        const Node *shown = node->kind == N_BACKGROUND ? node->redir.body : node;
        // The text is copied to the heap before the arena is rewound, because rendering leaves its
        // result in the arena.
        text = shell_strdup(render_command_text(shown));
        arena_rewind(&mark);
    }
    ProcessEntry *p = &job_processes(j)[j->count++];
    p->pid = pid;
    p->status = -1;
    p->text = text;
}

// Returns 0 in the child and the pid in the parent. A job below 0 means the child belongs to no
// job.
int job_fork(int job, Node *node, int mode) {
    flush_out_and_err();  // a child must not write the parent's buffered output again
    // Until the child has reset the shell's own dispositions, a signal sent to it (kill %1
    // right after "&") would meet the shell's ignore and be lost: hold signals until then.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    int pid = fork();
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        // Gives the slot back before the error leaves this function.
        if (job >= 0) job_free(job);
        fail_with_message("can't fork");
    }
    if (pid == 0) {
        prepare_child(job, node, mode);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return 0;
    }
    // The child may end before it is recorded. Its status waits in the kernel until job_reap_one
    // asks for it, so nothing is lost.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    record_child(job, node, mode, pid);
    return pid;
}

// A foreground program started without copying the shell (see can_spawn_program).
int job_spawn(int job, Node *node, char **argv, const char *path, int start_index, char **env) {
    // Here job must be a valid index, since the failure path frees it without a test.
    flush_out_and_err();
    int pid = spawn_program(argv, path, start_index, env);
    if (pid < 0) {
        job_free(job);
        fail_with_message("can't fork");
    }
    record_child(job, node, FORK_FOREGROUND, pid);
    return pid;
}

// Running wins over stopped, and stopped over done: one process exited and one stopped gives a
// stopped job, but a third still running makes it running. A job without processes counts as done.
static void recompute_state(Job *j) {
    ProcessEntry *p = job_processes(j);
    bool running = false, stopped = false;
    for (int i = 0; i < j->count; i++) {
        // The -1 marker is tested first, because it is not a wait status that the W macros could
        // take apart.
        if (p[i].status == -1) running = true;
        else if (WIFSTOPPED(p[i].status)) {
            stopped = true;
            j->stop_status = p[i].status;
        }
    }
    j->state = running ? JOB_RUNNING : stopped ? JOB_STOPPED : JOB_DONE;
}

// Returns the pid of the child whose state changed, 0 if nonblocking finds nothing, or -1 with
// errno set. Any child may turn up, so waiting for one job also records the others. waited_job
// only selects whose death by a signal is reported on stderr; -1 selects none.
int job_reap_one(int nonblocking, int waited_job) {
    int status;
    // Without job control stops are not asked for, so a stopped child still counts as running.
    int options = (nonblocking ? WNOHANG : 0) | (job_control_on ? WUNTRACED : 0);
    int pid = waitpid(-1, &status, options);
    if (pid <= 0) return pid;
    hold_interrupts();
    bool found = false;
    for (int i = 0; i < job_slots && !found; i++) {
        Job *j = &jobs[i];
        // Finished jobs are skipped, because the system may have given one of their pids to a new
        // process.
        if (!(j->flags & JOB_IN_USE) || j->state == JOB_DONE) continue;
        ProcessEntry *p = job_processes(j);
        for (int k = 0; k < j->count; k++) {
            if (p[k].pid != pid) continue;
            found = true;
            p[k].status = status;
            unsigned char before = j->state;
            recompute_state(j);
            if (j->state != JOB_RUNNING) j->flags |= JOB_CHANGED;
            // A job that has just stopped becomes the current one; a further stop report for it
            // does not reorder the list.
            if (j->state == JOB_STOPPED && before != JOB_STOPPED) {
                current_list_remove(i);
                current_list_push(i);
            }
            if (i == waited_job) {
                char text[64];
                if (describe_wait_status(text, status, 1) > 0) {
                    fputs(text, stderr);
                    put_char_and_flush('\n', stderr);
                }
            }
            break;
        }
    }
    // A pid that no job claims is taken for a jobless child. One that merely stopped still exists
    // and stays counted.
    if (!found && !WIFSTOPPED(status) && jobless_children > 0) jobless_children--;
    release_interrupts();
    return pid;
}

// Only when a child can be waiting: a system call per builtin is not free.
void reap_finished_children() {
    // Stopped jobs count too, as they can be continued or killed from outside.
    bool any = jobless_children > 0;
    for (int i = 0; i < job_slots && !any; i++)
        any = (jobs[i].flags & JOB_IN_USE) && jobs[i].state != JOB_DONE;
    if (!any) return;
    while (job_reap_one(1, -1) > 0) {
    }
}

// buffer must hold 64 bytes. Returns the length of the text, 0 for none. With signals_only, exits,
// stops, SIGINT and SIGPIPE give no text.
int describe_wait_status(char *buffer, int status, int signals_only) {
    buffer[0] = '\0';
    if (WIFEXITED(status)) {
        if (signals_only) return 0;
        if (WEXITSTATUS(status) == 0) return snprintf(buffer, 64, "Done");
        return snprintf(buffer, 64, "Done(%d)", WEXITSTATUS(status));
    }
    int sig = WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status);
    if (signals_only && (WIFSTOPPED(status) || sig == SIGINT || sig == SIGPIPE)) return 0;
    // At most 31 characters of the name are used, so the 14 of the suffix still fit: 31 + 14 = 45,
    // below 64.
    int n = snprintf(buffer, 64, "%.31s", strsignal(sig));
    if (!WIFSTOPPED(status) && WCOREDUMP(status))
        n += snprintf(buffer + n, (size_t)(64 - n), " (core dumped)");
    return n;
}

// The last process decides for the whole job, which must have at least one. Death by signal 15
// gives 15 + 128 = 143. SIGINT also leaves a flag on the job, which job_wait reads.
static int job_exit_status(Job *j) {
    int status = job_processes(j)[j->count - 1].status;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSTOPPED(status)) return WSTOPSIG(status) + 128;
    if (WTERMSIG(status) == SIGINT) j->flags |= JOB_DIED_OF_SIGINT;
    return WTERMSIG(status) + 128;
}

int job_wait(int job) {
    hold_interrupts();
    while (jobs[job].state == JOB_RUNNING) {
        // Other failures, such as an interrupted wait, simply go round the loop again.
        if (job_reap_one(0, job) < 0 && errno == ECHILD) {
            // Nobody left to wait for: what is still marked running has gone.
            ProcessEntry *p = job_processes(&jobs[job]);
            for (int i = 0; i < jobs[job].count; i++)
                if (p[i].status == -1) p[i].status = 0;
            recompute_state(&jobs[job]);
        }
    }
    // Must come before the tests below: it sets JOB_DIED_OF_SIGINT, and job_free would wipe the
    // processes it reads.
    int status = jobs[job].count ? job_exit_status(&jobs[job]) : 0;
    if (jobs[job].flags & JOB_UNDER_CONTROL) {
        // The shell leads a group named after its own pid, set up in terminal_control.
        if (tty_fd >= 0) tcsetpgrp(tty_fd, shell->root_pid);
        // A job in its own group gets the interrupt key alone, so the shell sends itself the
        // signal to react as well.
        if (jobs[job].flags & JOB_DIED_OF_SIGINT) raise(SIGINT);
    }
    // A stopped job keeps its slot, so fg and bg can find it later.
    if (jobs[job].state == JOB_DONE) job_free(job);
    release_interrupts();
    return status;
}

// An error gives the child status 2; for other kinds of unwinding the last status stands.
void leave_child_after_exception() {
    if (shell->exception_kind == UNWIND_ERROR) last_exit_status = 2;
    leave_shell();
}

// ---------------------------------------------------------------------------
// Naming jobs, and the wait and kill builtins.

static bool first_text_matches(Job *j, const char *text, bool anywhere) {
    // Only the first command of a pipeline is compared. The text is empty for a job started
    // without job control.
    const char *t = job_processes(j)[0].text;
    if (!t || !j->count) return false;
    return anywhere ? strstr(t, text) != nullptr : strncmp(t, text, strlen(text)) == 0;
}

// Accepts a null text, "%", "%%" and "%+" for the current job, "%-" for the one before, "%2" by
// number, "%name" by prefix and "%?name" for a match anywhere. Bad input ends in an error, so a
// returned index refers to the table.
int job_find_spec(const char *text, int need_job_control) {
    int found = -1;
    if (!text || !strcmp(text, "%") || !strcmp(text, "%%") || !strcmp(text, "%+")) {
        found = current_job;
        if (found < 0) fail_with_message("No current job");
    } else if (!strcmp(text, "%-")) {
        found = current_job >= 0 ? jobs[current_job].prev_current : -1;
        if (found < 0) fail_with_message("No previous job");
    } else if (text[0] != '%') {
        fail_with_message("%s: no such job", text);
    } else {
        const char *rest = text + 1;
        bool digits = *rest != '\0';
        for (const char *p = rest; *p; p++) digits = digits && *p >= '0' && *p <= '9';
        if (digits) {
            int n = atoi(rest);
            // Printed numbers start at 1 and slots at 0: "%3" is jobs[2].
            if (n < 1 || n > job_slots || !(jobs[n - 1].flags & JOB_IN_USE))
                fail_with_message("%s: no such job", text);
            found = n - 1;
        } else {
            bool anywhere = *rest == '?';
            if (anywhere) rest++;
            for (int i = 0; i < job_slots; i++) {
                if (!(jobs[i].flags & JOB_IN_USE) || !first_text_matches(&jobs[i], rest, anywhere))
                    continue;
                // A second match is an error rather than a silent choice of the first.
                if (found >= 0) fail_with_message("%s: ambiguous", text);
                found = i;
            }
            if (found < 0) fail_with_message("%s: no such job", text);
        }
    }
    if (need_job_control && !(jobs[found].flags & JOB_UNDER_CONTROL))
        fail_with_message("job %s not created under job control", text ? text : "%%");
    return found;
}

// A blocking wait that a trapped signal interrupts ends the builtin, so the trap runs;
// the interrupt key ends it too (the command line is abandoned).
static void wait_blocking_once() {
    if (job_reap_one(0, -1) < 0 && errno == EINTR) {
        // Leaves by unwinding, so the loops in builtin_wait do not start another wait before the
        // trap has run.
        if (shell->pending_signal) unwind_to_handler(UNWIND_SIGNAL);
        poll_interrupts();
    }
}

// Stopped jobs do not count, so a plain wait does not hang on them.
static bool any_job_running() {
    for (int i = 0; i < job_slots; i++)
        if ((jobs[i].flags & JOB_IN_USE) && jobs[i].state == JOB_RUNNING) return true;
    return false;
}

// Without operands it waits for all running jobs and returns 0; with operands it returns the
// status of the last one that named a job.
int builtin_wait(int, char **) {
    if (shell->pending_signal) unwind_to_handler(UNWIND_SIGNAL);
    if (!*builtin_arg_cursor) {
        while (any_job_running()) {
            // A successful reap does not reset errno, so an old ECHILD would end the loop too
            // early.
            errno = 0;
            wait_blocking_once();
            if (errno == ECHILD) break;
        }
        for (int i = 0; i < job_slots; i++)
            if ((jobs[i].flags & JOB_IN_USE) && jobs[i].state != JOB_RUNNING)
                jobs[i].flags |= JOB_WAITED;
        return 0;
    }
    // Stays 127 if no operand names a known job.
    int status = 127;
    for (char **w = builtin_arg_cursor; *w; w++) {
        int job = -1;
        if (**w == '%') {
            job = job_find_spec(*w, 0);
        } else {
            bool digits = **w != '\0';
            for (const char *p = *w; *p; p++) digits = digits && *p >= '0' && *p <= '9';
            int pid = digits ? atoi(*w) : -1;
            // Compares the pid of each job's last process, the same one record_child leaves in
            // last_background_pid. An operand that is not a number becomes -1 and matches nothing.
            for (int i = 0; i < job_slots && job < 0; i++)
                if ((jobs[i].flags & JOB_IN_USE) && jobs[i].count &&
                    job_processes(&jobs[i])[jobs[i].count - 1].pid == pid)
                    job = i;
        }
        if (job < 0) continue;
        while (jobs[job].state == JOB_RUNNING) {
            errno = 0;
            wait_blocking_once();
            if (errno == ECHILD) break;
        }
        jobs[job].flags |= JOB_WAITED;
        status = jobs[job].count ? job_exit_status(&jobs[job]) : 0;
    }
    return status;
}

int kill_main(int argc, char **argv);

// Turns each %job operand into process or group numbers and leaves the rest to kill_main; "-l"
// goes there unchanged.
int builtin_kill(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "-l") == 0) return kill_main(argc, argv);
    int extra = 0;
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '%') extra += jobs[job_find_spec(argv[i], 0)].count;
    // Upper limit, as a job operand keeps its own place too: two operands naming jobs of 3 and 2
    // processes give 3 + 5 + 1 = 9 slots, of which 7 at most are filled.
    char **args = static_cast<char **>(arena_take(sizeof(char *) * (size_t)(argc + extra + 1)));
    int n = 0;
    for (int i = 0; i < argc; i++) {
        if (i == 0 || argv[i][0] != '%') {
            args[n++] = argv[i];
            continue;
        }
        Job *j = &jobs[job_find_spec(argv[i], 0)];
        ProcessEntry *p = job_processes(j);
        char number[24];
        // Without job control a job has no process group: signal its processes.
        int targets = (j->flags & JOB_UNDER_CONTROL) ? 1 : j->count;
        for (int k = 0; k < targets; k++) {
            // A group is addressed by the negative pid of its first process. The leading space
            // keeps that number from starting with "-" as an option does.
            snprintf(number, sizeof number, (j->flags & JOB_UNDER_CONTROL) ? " -%d" : " %d",
                     p[k].pid);
            // number is overwritten in the next round, so each argument needs its own copy.
            args[n++] = arena_strdup(number);
        }
    }
    args[n] = nullptr;
    return kill_main(n, args);
}

// ---------------------------------------------------------------------------
// Job control: the terminal, listings, fg and bg.

static void job_control_failed(int fd) {
    // Also clears the monitor option, so that it agrees with job control being off.
    shell_warn("can't access tty; job control turned off");
    shell->options[OPT_MONITOR] = 0;
    if (fd >= 0) close(fd);
}

void terminal_control(int on) {
    on = on ? 1 : 0;
    // Does nothing if the state is already right, and a subshell never takes over the terminal.
    if (on == job_control_on || shell->subshell_level != 0) return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR);
        int copy = -1;
        if (fd < 0) {
            // Without /dev/tty, the first standard descriptor that is a terminal serves; it is
            // duplicated and itself left open.
            for (int t : {2, 1, 0})
                if (isatty(t)) {
                    fd = t;
                    break;
                }
            if (fd >= 0) copy = fcntl(fd, F_DUPFD, 10);
        } else {
            copy = fcntl(fd, F_DUPFD, 10);
            close(fd);
        }
        if (copy < 0) return job_control_failed(-1);
        fcntl(copy, F_SETFD, FD_CLOEXEC);
        int pgrp;
        for (;;) {
            pgrp = tcgetpgrp(copy);
            if (pgrp < 0) return job_control_failed(copy);
            if (pgrp == getpgrp()) break;
            // Wait to be put in the foreground. An inherited "ignore" would make
            // this spin for ever, so the default action applies while it is sent.
            struct sigaction dfl = {}, old;
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGTTIN, &dfl, &old);
            // Stops the whole group, as for a background read. Once continued, the loop checks
            // again whether the group is in the foreground.
            killpg(0, SIGTTIN);
            sigaction(SIGTTIN, &old, nullptr);
        }
        initial_pgrp = pgrp;
        tty_fd = copy;
        job_control_on = 1;
        apply_signal_mode(SIGTSTP);
        apply_signal_mode(SIGTTOU);
        apply_signal_mode(SIGTTIN);
        // The shell moves to its own group and then claims the terminal for it. In between it is
        // in the background, where tcsetpgrp raises SIGTTOU, so the signal modes are set first.
        setpgid(0, shell->root_pid);
        tcsetpgrp(tty_fd, shell->root_pid);
        return;
    }
    if (tty_fd >= 0) {
        // The terminal is handed over before the shell changes group; the other way round the call
        // would come from a background group.
        tcsetpgrp(tty_fd, initial_pgrp);
        setpgid(0, initial_pgrp);
    }
    job_control_on = 0;
    apply_signal_mode(SIGTSTP);
    apply_signal_mode(SIGTTOU);
    apply_signal_mode(SIGTTIN);
    if (tty_fd >= 0) close(tty_fd);
    tty_fd = -1;
}

// Mode 1 prints just the first pid, mode 2 adds all pids, and 0 prints neither. Printing a
// finished job frees it, so it is reported once.
static void job_print(FILE *f, int index, int mode) {
    Job *j = &jobs[index];
    ProcessEntry *p = job_processes(j);
    if (mode & 1) {
        fprintf(f, "%d\n", j->count ? p[0].pid : 0);
    } else {
        char mark = index == current_job ? '+'
                    : (current_job >= 0 && index == jobs[current_job].prev_current) ? '-'
                                                                                     : ' ';
        int col = fprintf(f, "[%d]%c  ", index + 1, mark);
        int indent = col;
        if (mode & 2) col += fprintf(f, "%d ", j->count ? p[0].pid : 0);
        char status[64];
        if (j->state == JOB_RUNNING)
            snprintf(status, sizeof status, "Running");
        else
            describe_wait_status(status, j->state == JOB_STOPPED ? j->stop_status
                                                                 : p[j->count - 1].status, 0);
        col += (int)strlen(status);
        // Pads so the command starts at column 33: "[1]+  " is 6 wide and "Running" 7, which
        // leaves 33 - 13 = 20 blanks. With no room left, width 0 still prints one blank.
        fprintf(f, "%s%*c%s", status, 33 - col > 0 ? 33 - col : 0, ' ', j->count ? p[0].text : "");
        for (int k = 1; k < j->count; k++) {
            if (mode & 2) {
                // The newline is part of the printed count but takes no column, hence the - 1.
                col = fprintf(f, "\n%*c%d ", indent, ' ', p[k].pid) - 1;
                fprintf(f, "%*c", 33 - col > 0 ? 33 - col : 0, ' ');
            } else {
                fputc(' ', f);
            }
            fprintf(f, "| %s", p[k].text);
        }
        fputc('\n', f);
    }
    j->flags &= (unsigned char)~JOB_CHANGED;
    if (j->state == JOB_DONE) job_free(index);
}

// Reaps first, so the states shown are up to date. Bit 4 of mode limits the list to changed jobs
// and is not passed on.
void job_print_all(FILE *f, int mode) {
    while (job_reap_one(1, -1) > 0) {
    }
    for (int i = current_job; i >= 0;) {
        // Read before printing, because job_print may free this slot and take it off the list.
        int next = jobs[i].prev_current;
        if (!(mode & 4) || (jobs[i].flags & JOB_CHANGED)) job_print(f, i, mode & 3);
        i = next;
    }
    fflush(f);
}

int check_stopped_jobs() {
    // Looking at the head is enough for a job that has just stopped, since reaping moves it there.
    // The counter set below keeps the warning from repeating until it is back at 0.
    if (shell->stopped_jobs_warning == 0 && current_job >= 0 &&
        jobs[current_job].state == JOB_STOPPED) {
        print_err_text("You have stopped jobs.\n");
        shell->stopped_jobs_warning = 2;
        return 1;
    }
    return 0;
}

int builtin_jobs(int, char **) {
    // The last flag wins: "-lp" gives mode 1.
    int mode = 0;
    while (int c = next_builtin_flag("lp")) mode = c == 'l' ? 2 : 1;
    if (!*builtin_arg_cursor) {
        job_print_all(stdout, mode);
        return 0;
    }
    for (char **w = builtin_arg_cursor; *w; w++) job_print(stdout, job_find_spec(*w, 0), mode);
    return 0;
}

// For fg the result is the job's status, for bg it is 0. A job already finished gets no signal,
// and fg then returns its stored status at once.
static int resume_job(int index, bool foreground) {
    Job *j = &jobs[index];
    ProcessEntry *p = job_processes(j);
    if (!foreground) {
        current_list_behind_stopped(index);
        print_out_fmt("[%d] ", index + 1);
    }
    for (int k = 0; k < j->count; k++) print_out_fmt("%s%s", k ? " | " : "", p[k].text);
    print_out_fmt("\n");
    flush_out_and_err();
    hold_interrupts();
    if (j->state != JOB_DONE) {
        // job_wait loops only while the state is running, so without this it would return the old
        // stop status at once.
        j->state = JOB_RUNNING;
        int pgrp = j->count ? p[0].pid : 0;
        // The terminal changes hands before SIGCONT, or the job could stop again at its first
        // read.
        if (foreground && tty_fd >= 0) tcsetpgrp(tty_fd, pgrp);
        killpg(pgrp, SIGCONT);
        // Stopped processes are marked running again, while those that have exited keep their
        // status.
        for (int k = 0; k < j->count; k++)
            if (p[k].status != -1 && WIFSTOPPED(p[k].status)) p[k].status = -1;
    }
    release_interrupts();
    // job_wait may free the job, so j and p must not be used after it.
    return foreground ? job_wait(index) : 0;
}

static int fg_or_bg(bool foreground) {
    // A null name selects the current job. The 1 demands a job started under job control, since
    // the resuming signal goes to its process group.
    if (!*builtin_arg_cursor) return resume_job(job_find_spec(nullptr, 1), foreground);
    int status = 0;
    for (char **w = builtin_arg_cursor; *w; w++) status = resume_job(job_find_spec(*w, 1), foreground);
    return status;
}

int builtin_fg(int, char **) { return fg_or_bg(true); }
int builtin_bg(int, char **) { return fg_or_bg(false); }
