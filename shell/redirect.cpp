// Redirections: applied to the shell's own descriptors with saved copies at 10 or
// above so builtins and functions can be undone, here-documents through pipes.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/convert.h"
#include "shell/shell.h"

// Turns a command's parsed redirection list into changes of the process's own descriptors and
// later reverses them. Words are expanded first and the results stored in the nodes; the nodes are
// then installed in list order, so a later one sees the effect of an earlier one. With REDIR_SAVE
// the replaced descriptors are recorded in a level pushed on vars->redir_saves, which undoing
// pops. An apply with an empty list is only counted in vars->no_redir_count, so applies and undos
// must stay paired.
constexpr int SAVED_EMPTY = -2, SAVED_CLOSE = -3;

struct RedirEntry {
    int fd;
    // Either the number of the copy, SAVED_CLOSE when fd was not open before, so undoing closes
    // it, or SAVED_EMPTY while no copy exists, which undoing skips.
    int saved;
    bool restore_when_dropping;  // the shell itself was using the descriptor
};

struct RedirSave {
    RedirSave *next;
    // The value no_redir_count had before this level was pushed; popping the level puts it back.
    int saved_counter;
    int count;
    RedirEntry *entries;
};

// Descriptors the shell reads scripts from, and the saved copies of outer levels.
static bool is_private_fd(int fd) {
    if (input_uses_fd(fd)) return true;
    for (RedirSave *r = vars->redir_saves; r; r = r->next)
        for (int i = 0; i < r->count; i++)
            if (r->entries[i].saved == fd) return true;
    return false;
}

// With exact the copy lands on `to` itself, replacing what was open there; otherwise it takes the
// lowest free number from `to` upwards. Running out of descriptors returns -2 for the caller to
// handle, while other errors unwind through fail_with_message.
int duplicate_descriptor(int from, int to, bool exact) {
    int fd = exact ? dup2(from, to) : fcntl(from, F_DUPFD, to);
    if (fd < 0) {
        if (errno == EMFILE) return -2;
        fail_with_message("%d: %s", from, strerror(errno));
    }
    return fd;
}

static bool decimal_descriptor(const char *text, int *fd) {
    size_t n = strlen(text);
    // Nine digits at most keep atoi within int: 999999999 fits, while ten digits might not.
    if (n == 0 || n > 9) return false;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return false;
    *fd = atoi(text);
    return true;
}

void expand_redirection_words(Node *list) {
    for (Node *n = list; n; n = n->file.next) {
        switch (n->kind) {
        case N_DUP_OUT:
        case N_DUP_IN: {
            // Without a word the node keeps the source it already has.
            if (!n->dup.word) break;
            StringList fields;
            string_list_init(&fields);
            expand_word_to_fields(n->dup.word, &fields, EXP_FULL | EXP_TILDE);
            // A word that names no descriptor fails when the node's turn comes, as a
            // failed redirection of that command, not as an error of the whole shell.
            if (!fields.head) {
                n->dup.source = DUP_BAD_WORD;
                break;
            }
            // Only the first field counts. It is kept in expanded because it may turn out to be a
            // file name.
            char *text = fields.head->text;
            n->dup.expanded = text;
            int fd;
            if (decimal_descriptor(text, &fd)) {
                n->dup.source = fd;
            } else if (strcmp(text, "-") == 0) {
                n->dup.source = -1;
            } else if (n->dup.fd == 1 && n->kind == N_DUP_OUT) {
                // Only output on descriptor 1 may name a file: `>&log` opens log, while `2>&log`
                // becomes a bad word.
                n->dup.source = DUP_TO_FILE;
            } else {
                n->dup.source = DUP_BAD_WORD;
            }
            break;
        }
        case N_HEREDOC:
        case N_HEREDOC_LITERAL:
            // Here-document bodies are expanded in open_heredoc, when the node is installed.
            break;
        default:
            n->file.expanded = expand_word_text(n->file.target, EXP_TILDE | EXP_REDIR);
        }
    }
}

static const char *open_error_text(int error, bool creating) {
    // When the open would have created the file, a missing path component must be a directory,
    // hence the different wording.
    if (error == ENOENT || error == ENOTDIR) return creating ? "nonexistent directory" : "no such file";
    return strerror(error);
}

// Refuses to overwrite a regular file but still allows targets such as /dev/null. Both refusals
// set EEXIST so the caller reports them alike.
static int open_noclobber(const char *path) {
    struct stat st;
    // O_EXCL makes the open fail if another process creates the file after the stat.
    if (stat(path, &st) < 0) return open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return -1;
    struct stat now;
    // The path may have been replaced between stat and open, so the descriptor counts only if it
    // is the same non-regular file that was examined.
    if (fstat(fd, &now) == 0 && !S_ISREG(now.st_mode) && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        return fd;
    close(fd);
    errno = EEXIST;
    return -1;
}

static int open_file_target(Node *n, const char *path) {
    int fd;
    bool creating = n->kind != N_FROM_FILE;
    switch (n->kind) {
    case N_FROM_FILE: fd = open(path, O_RDONLY); break;
    case N_TO_FILE:
    case N_BOTH_TO_FILE:
        fd = option_on(OPT_NOCLOBBER) ? open_noclobber(path)
                                      : open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
    case N_CLOBBER: fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666); break;
    case N_READ_WRITE: fd = open(path, O_RDWR | O_CREAT, 0666); break;
    default: fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0666); break;
    }
    if (fd < 0) {
        int e = errno;
        fail_with_message(creating ? "can't create %s: %s" : "can't open %s: %s", path,
                          open_error_text(e, creating));
    }
    return fd;
}

// Returns the read end of a pipe that delivers the body; a missing body gives an immediate end of
// file.
static int open_heredoc(Node *n) {
    int fds[2];
    if (pipe(fds) < 0) fail_with_message("pipe call failed");
    Node *body = n->heredoc.body;
    const char *text = body ? body->word.text : "";
    bool literal = n->kind == N_HEREDOC_LITERAL || !body;
    // A body whose expansion has no side effects is expanded here, as the child would
    // (configure scripts write every test program so): no child when it fits the pipe.
    if (!literal && word_expands_quietly(body)) {
        expand_word_to_fields(body, nullptr, 0);
        text = gs_start();
        literal = true;
    }
    // Nobody reads the pipe yet, so writing more than it can hold would block the shell forever;
    // longer text needs a child as writer.
    if (literal && strlen(text) <= 4096) {
        write_all(fds[1], text, strlen(text));
    } else if (job_fork(-1, nullptr, FORK_NO_JOB_CONTROL) == 0) {
        JumpTarget jt;
        ENTER_CHILD(jt);
        close(fds[0]);
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        // If the command stops reading early, the writer should simply die from SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        if (literal) {
            write_all(fds[1], text, strlen(text));
        } else if (body) {
            arena->heredoc_fd = fds[1];
            expand_word_to_fields(body, nullptr, 0);
            write_all(fds[1], gs_start(), strlen(gs_start()));
        }
        _exit(0);
    }
    // The reader sees end of file only once the shell's own write end is closed too.
    close(fds[1]);
    return fds[0];
}

static RedirEntry *entry_for(RedirSave *r, int fd) {
    for (int i = 0; r && i < r->count; i++)
        if (r->entries[i].fd == fd) return &r->entries[i];
    return nullptr;
}

// Saves fd (once per level) before it is replaced.
static void save_descriptor(RedirSave *r, int fd, int *trace_copy) {
    if (!r || entry_for(r, fd)) return;
    RedirEntry *e = &r->entries[r->count++];
    e->fd = fd;
    // Set before anything can fail, so an undo after an unwind finds an entry it can skip.
    e->saved = SAVED_EMPTY;
    int copy = fcntl(fd, F_DUPFD, 10);
    if (copy < 0) {
        if (errno != EBADF) {
            int err = errno;
            fail_with_message("%d: %s", fd, strerror(err));
        }
        e->saved = SAVED_CLOSE;
        return;
    }
    fcntl(copy, F_SETFD, FD_CLOEXEC);
    e->saved = copy;
    e->restore_when_dropping = is_private_fd(fd);
    // Remembers where the old standard error went, so tracing can continue there.
    if (fd == 2) *trace_copy = copy;
}

static void install_node(Node *n, RedirSave *r, int *trace_copy) {
    int fd = n->file.fd;
    if (n->kind == N_DUP_OUT || n->kind == N_DUP_IN) {
        int source = n->dup.source;
        if (source == DUP_TO_FILE) {
            // `>&word` on descriptor 1 with a file name acts as `&>`.
            NodeFile as_file = {N_BOTH_TO_FILE, nullptr, 1, nullptr, n->dup.expanded};
            install_node(reinterpret_cast<Node *>(&as_file), r, trace_copy);
            return;
        }
        if (source == DUP_BAD_WORD) fail_with_message("redir error");
        if (source == fd) return;
        // Standard input stays the user's even while commands are read from it.
        if (source > 0 && is_private_fd(source))
            fail_with_message("%d: %s", source, strerror(EBADF));
        save_descriptor(r, fd, trace_copy);
        if (source < 0) {
            close(fd);
        } else if (dup2(source, fd) < 0) {
            int err = errno;
            fail_with_message("%d: %s", source, strerror(err));
        }
        return;
    }
    int opened = (n->kind == N_HEREDOC || n->kind == N_HEREDOC_LITERAL)
                     ? open_heredoc(n)
                     : open_file_target(n, n->file.expanded);
    // The open returned fd itself, so fd was closed beforehand: there is nothing to copy, and
    // undoing only has to close it.
    if (opened == fd) {
        if (r && !entry_for(r, fd)) r->entries[r->count++] = {fd, SAVED_CLOSE, false};
    } else {
        save_descriptor(r, fd, trace_copy);
        dup2(opened, fd);
        close(opened);
    }
    if (n->kind == N_BOTH_TO_FILE && fd == 1) {
        save_descriptor(r, 2, trace_copy);
        dup2(1, 2);
    }
}

void apply_redirections(Node *list, int flags) {
    vars->no_redir_count++;
    if (!list) return;
    hold_interrupts();
    RedirSave *r = nullptr;
    if (flags & REDIR_SAVE) {
        int needed = 0;
        // Two entries for kinds that can replace both 1 and 2; `>&word` may turn into `&>`.
        for (Node *n = list; n; n = n->file.next)
            needed += n->kind == N_BOTH_TO_FILE || n->kind == N_DUP_OUT ? 2 : 1;
        r = static_cast<RedirSave *>(shell_malloc(sizeof(RedirSave) + sizeof(RedirEntry) * (size_t)needed));
        r->entries = reinterpret_cast<RedirEntry *>(r + 1);
        r->count = 0;
        r->next = vars->redir_saves;
        // The level is linked before any node is installed, so a failure halfway can still be
        // undone.
        r->saved_counter = vars->no_redir_count - 1;
        vars->no_redir_count = 0;
        vars->redir_saves = r;
    }
    int trace_copy = -1;
    for (Node *n = list; n; n = n->file.next) install_node(n, r, &trace_copy);
    if ((flags & (REDIR_SAVE | REDIR_TRACE)) && trace_copy >= 0) vars->trace_fd = trace_copy;
    release_interrupts();
}

// Returns 1 when a redirection fails instead of unwinding further. The pushed level stays in place
// then and still has to be undone.
int apply_redirections_guarded(Node *list, int flags) {
    JumpTarget jt;
    JumpTarget *saved = shell->handler;
    int depth = shell->deferral_depth;
    if (sigsetjmp(jt.buf, 0)) {
        shell->handler = saved;
        // The failed call never reached release_interrupts, so the deferral depth is put back by
        // hand.
        shell->deferral_depth = depth;
        if (shell->exception_kind != UNWIND_ERROR) unwind_to_handler(shell->exception_kind);
        return 1;
    }
    install_handler(&jt);
    apply_redirections(list, flags);
    shell->handler = saved;
    return 0;
}

// Ends one apply. With drop the current descriptors stay as they are and only the saved copies are
// closed, except that restore also brings back those the shell itself was using.
void undo_redirection_level(int drop, int restore) {
    // Example: an empty apply makes the count 1; a saving one stores 1 and resets it to 0. The
    // first undo reaches -1, pops the level and puts back 1; the second reaches 0 and returns.
    if (--vars->no_redir_count >= 0) return;
    RedirSave *r = vars->redir_saves;
    if (!r) {
        vars->no_redir_count = 0;
        return;
    }
    hold_interrupts();
    for (int i = 0; i < r->count; i++) {
        RedirEntry *e = &r->entries[i];
        if (e->saved == SAVED_CLOSE) {
            if (!drop) close(e->fd);
        } else if (e->saved >= 0) {
            if (!drop || (e->restore_when_dropping && restore)) dup2(e->saved, e->fd);
            // The copy is about to be closed, so tracing must leave it first.
            if (vars->trace_fd == e->saved) vars->trace_fd = 2;
            close(e->saved);
        }
    }
    vars->redir_saves = r->next;
    vars->no_redir_count = r->saved_counter;
    free(r);
    release_interrupts();
}

void undo_all_redirections(int drop) {
    while (vars->redir_saves) undo_redirection_level(drop, 0);
    vars->no_redir_count = 0;
}
