// The job table: every child belongs to a job; forking and preparing children,
// waiting, reaping and the exit status of a job.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/shell.h"

constexpr unsigned char JOB_RUNNING = 0, JOB_STOPPED = 1, JOB_DONE = 2;
constexpr unsigned char JOB_CHANGED = 0x08, JOB_IN_USE = 0x10, JOB_WAITED = 0x20,
                        JOB_UNDER_CONTROL = 0x40, JOB_DIED_OF_SIGINT = 0x80;

struct ProcessEntry {
    int pid;
    int status;  // -1 while running
    char *text;
};

// Jobs are referred to by index: the table moves when it grows.
struct Job {
    ProcessEntry first;
    ProcessEntry *procs;  // null: just `first`
    int stop_status;
    uint16_t count;
    unsigned char state;
    unsigned char flags;
    int prev_current;  // next older job in the current-job list, -1 at the end
};

int job_control_on;
static Job *jobs;
static int job_slots;
static int current_job = -1;
static int jobless_children;

static ProcessEntry *job_processes(Job *j) { return j->procs ? j->procs : &j->first; }

static void current_list_remove(int index) {
    for (int *link = &current_job; *link >= 0; link = &jobs[*link].prev_current) {
        if (*link == index) {
            *link = jobs[index].prev_current;
            return;
        }
    }
}

static void current_list_push(int index) {
    jobs[index].prev_current = current_job;
    current_job = index;
}

// Background jobs go behind the stopped ones, which stay current.
static void current_list_behind_stopped(int index) {
    current_list_remove(index);
    int *link = &current_job;
    while (*link >= 0 && jobs[*link].state == JOB_STOPPED) link = &jobs[*link].prev_current;
    jobs[index].prev_current = *link;
    *link = index;
}

static void job_free(int index) {
    Job *j = &jobs[index];
    hold_interrupts();
    ProcessEntry *p = job_processes(j);
    for (int i = 0; i < j->count; i++)
        if (p[i].text && p[i].text != shell->empty) free(p[i].text);
    if (j->procs) free(j->procs);
    current_list_remove(index);
    *j = Job{};
    j->prev_current = -1;
    release_interrupts();
}

int job_create(int process_count) {
    hold_interrupts();
    int index = -1;
    for (int i = 0; i < job_slots; i++) {
        Job *j = &jobs[i];
        if (!(j->flags & JOB_IN_USE)) {
            index = i;
            break;
        }
        if (!job_control_on && j->state == JOB_DONE && (j->flags & JOB_WAITED)) {
            job_free(i);
            index = i;
            break;
        }
    }
    if (index < 0) {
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

static void prepare_child(int job, Node *node, int mode) {
    shell->subshell_level++;
    input_close_script();
    // Traps do not survive into a child; ignored signals stay ignored.
    for (int sig = 0; sig < SIGNAL_SLOTS; sig++) {
        char *trap = shell->trap_texts[sig];
        if (trap && *trap) {
            if (shell->traps_in_use == shell->trap_texts) free(trap);
            shell->trap_texts[sig] = nullptr;
            if (sig > 0) apply_signal_mode(sig);
        }
    }
    job_control_on = 0;
    bool nested = shell->subshell_level > 1;
    if (mode == FORK_NO_JOB_CONTROL && nested) return;
    if (mode == FORK_BACKGROUND) {
        ignore_signal_forever(SIGINT);
        ignore_signal_forever(SIGQUIT);
        if (job >= 0 && jobs[job].count == 0) {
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
    (void)node;
    for (int i = 0; i < job_slots; i++)
        if (jobs[i].flags & JOB_IN_USE) job_free(i);
    jobless_children = 0;
}

int job_fork(int job, Node *node, int mode) {
    flush_out_and_err();  // a child must not write the parent's buffered output again
    int pid = fork();
    if (pid < 0) {
        if (job >= 0) job_free(job);
        fail_with_message("can't fork");
    }
    if (pid == 0) {
        prepare_child(job, node, mode);
        return 0;
    }
    if (job < 0) {
        while (jobless_children > 0 && job_reap_one(1, -1) > 0) {
        }
        jobless_children++;
        return pid;
    }
    Job *j = &jobs[job];
    if (mode == FORK_BACKGROUND) {
        shell->last_background_pid = pid;
        current_list_behind_stopped(job);
    }
    ProcessEntry *p = &job_processes(j)[j->count++];
    p->pid = pid;
    p->status = -1;
    p->text = shell->empty;
    return pid;
}

static void recompute_state(Job *j) {
    ProcessEntry *p = job_processes(j);
    bool running = false, stopped = false;
    for (int i = 0; i < j->count; i++) {
        if (p[i].status == -1) running = true;
        else if (WIFSTOPPED(p[i].status)) {
            stopped = true;
            j->stop_status = p[i].status;
        }
    }
    j->state = running ? JOB_RUNNING : stopped ? JOB_STOPPED : JOB_DONE;
}

int job_reap_one(int nonblocking, int waited_job) {
    int status;
    int options = (nonblocking ? WNOHANG : 0) | (job_control_on ? WUNTRACED : 0);
    int pid = waitpid(-1, &status, options);
    if (pid <= 0) return pid;
    hold_interrupts();
    bool found = false;
    for (int i = 0; i < job_slots && !found; i++) {
        Job *j = &jobs[i];
        if (!(j->flags & JOB_IN_USE) || j->state == JOB_DONE) continue;
        ProcessEntry *p = job_processes(j);
        for (int k = 0; k < j->count; k++) {
            if (p[k].pid != pid) continue;
            found = true;
            p[k].status = status;
            unsigned char before = j->state;
            recompute_state(j);
            if (j->state != JOB_RUNNING) j->flags |= JOB_CHANGED;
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
    if (!found && !WIFSTOPPED(status) && jobless_children > 0) jobless_children--;
    release_interrupts();
    return pid;
}

// Only when a child can be waiting: a system call per builtin is not free.
void reap_finished_children() {
    bool any = jobless_children > 0;
    for (int i = 0; i < job_slots && !any; i++)
        any = (jobs[i].flags & JOB_IN_USE) && jobs[i].state != JOB_DONE;
    if (!any) return;
    while (job_reap_one(1, -1) > 0) {
    }
}

int describe_wait_status(char *buffer, int status, int signals_only) {
    buffer[0] = '\0';
    if (WIFEXITED(status)) {
        if (signals_only) return 0;
        if (WEXITSTATUS(status) == 0) return snprintf(buffer, 64, "Done");
        return snprintf(buffer, 64, "Done(%d)", WEXITSTATUS(status));
    }
    int sig = WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status);
    if (signals_only && (WIFSTOPPED(status) || sig == SIGINT || sig == SIGPIPE)) return 0;
    int n = snprintf(buffer, 64, "%.31s", strsignal(sig));
    if (!WIFSTOPPED(status) && WCOREDUMP(status))
        n += snprintf(buffer + n, (size_t)(64 - n), " (core dumped)");
    return n;
}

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
        if (job_reap_one(0, job) < 0 && errno == ECHILD) {
            // Nobody left to wait for: what is still marked running has gone.
            ProcessEntry *p = job_processes(&jobs[job]);
            for (int i = 0; i < jobs[job].count; i++)
                if (p[i].status == -1) p[i].status = 0;
            recompute_state(&jobs[job]);
        }
    }
    int status = jobs[job].count ? job_exit_status(&jobs[job]) : 0;
    if (jobs[job].state == JOB_DONE) job_free(job);
    release_interrupts();
    return status;
}

void leave_child_after_exception() {
    if (shell->exception_kind == UNWIND_ERROR) last_exit_status = 2;
    leave_shell();
}
