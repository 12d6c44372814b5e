// The shell's stack of input sources: the top-level file or terminal, pushed script
// files and text, and strings pushed back by the lexer; NUL bytes never get through.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "shell/shell.h"

InputSource *current_input;
const char *prompt_text = "";
int prompt_needed;

static InputSource top_source;
static char top_buffer[INPUT_BUFFER_SIZE];

void input_init_top() {
    top_source = InputSource{};
    top_source.line = 1;
    top_source.fd = 0;
    top_source.buffer = top_buffer;
    top_source.next = top_buffer;
    current_input = &top_source;
}

void choose_prompt(int which) {
    const char *p = which == 1 ? var_value("PS1") : which == 2 ? var_value("PS2") : nullptr;
    prompt_text = p ? p : "";
    prompt_needed = 0;
}

// Waits until fd has input or SIGINT has been noted. SIGINT is blocked around the
// check and unblocked only inside ppoll, so one arriving just before the wait still
// ends it: a handler that only records could otherwise leave the shell blocked.
bool wait_for_input(int fd) {
    if (fd < 0) return true;  // the read reports the bad descriptor
    sigset_t sigint, old;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    sigprocmask(SIG_BLOCK, &sigint, &old);
    bool ready = false;
    if (!shell->pending_interrupt) {
        struct pollfd p = {fd, POLLIN, 0};
        sigset_t during = old;
        sigdelset(&during, SIGINT);
        ready = ppoll(&p, 1, nullptr, &during) > 0;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return ready && !shell->pending_interrupt;
}

// Reads without the retry of the core wrappers: an interrupt must reach the flow.
static ssize_t read_polling(int fd, char *buffer, size_t size) {
    for (;;) {
        poll_interrupts();
        if (!wait_for_input(fd)) continue;
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR && errno != EAGAIN) return n;
    }
}

static ssize_t read_more(InputSource *s) {
    for (;;) {
        if (option_on(OPT_INTERACTIVE) && s->fd == 0) {
            editor_set_search_path(path_value());
            int n = edit_line(prompt_text, s->buffer, (int)INPUT_BUFFER_SIZE);
            if (n != 0) return n;
            if (!shell->trap_texts[SIGINT]) continue;  // Ctrl-C: a fresh prompt
            s->buffer[0] = '\n';
            raise(SIGINT);
            return 1;
        }
        return read_polling(s->fd, s->buffer, INPUT_BUFFER_SIZE - 1);
    }
}

static int remove_nul_bytes(char *data, int n) {
    char *nul = static_cast<char *>(memchr(data, '\0', (size_t)n));
    if (!nul) return n;
    char *out = nul;
    for (char *in = nul; in < data + n; in++)
        if (*in) *out++ = *in;
    return (int)(out - data);
}

static void pop_pushed_text(InputSource *s) {
    PushbackText *t = s->pushed;
    s->next = t->saved_next;
    s->left = t->saved_left;
    s->pushed = t->prev;
    free(t->owned);
    if (t != &s->first_push) free(t);
}

int input_refill() {
    InputSource *s = current_input;
    for (;;) {
        if (s->pushed) {
            hold_interrupts();
            pop_pushed_text(s);
            release_interrupts();
            if (--s->left >= 0) return (unsigned char)*s->next++;
            continue;
        }
        if (s->left < -90 || !s->buffer) {
            s->next++;  // in step with the count, so input_back_char still works
            return INPUT_END;
        }
        // Reading from a pipe takes several lines at once; an interactive shell still
        // shows the prompt before each one it goes on to read.
        if (s->buffered > 0 && s->fd == 0 && option_on(OPT_INTERACTIVE)) print_out_text(prompt_text);
        flush_out_and_err();
        if (s->buffered <= 0) {
            ssize_t n = read_more(s);
            if (n < 1) {
                s->left = INPUT_EOF_SEEN;
                s->buffered = 0;
                s->next = s->buffer + 1;
                return INPUT_END;
            }
            int kept = remove_nul_bytes(s->buffer, (int)n);
            s->next = s->buffer;
            s->buffered = kept;
            if (kept == 0) {
                s->left = -1;
                continue;
            }
        }
        const char *nl = static_cast<const char *>(memchr(s->next, '\n', (size_t)s->buffered));
        int length = nl ? (int)(nl - s->next) + 1 : s->buffered;
        s->buffered -= length;
        if (option_on(OPT_VERBOSE)) {
            fwrite(s->next, 1, (size_t)length, stderr);
            fflush(stderr);
        }
        s->left = length - 1;
        return (unsigned char)*s->next++;
    }
}

static void push_source(InputSource *s) {
    s->prev = current_input;
    s->line = 1;
    current_input = s;
}

int input_from_file(const char *path, unsigned flags) {
    hold_interrupts();
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        release_interrupts();
        if (flags & INPUT_MISSING_OK) return -1;
        fail_with_message("can't open '%s'", path);
    }
    if (fd < 10) {
        // Keep the script's descriptor out of the range that redirections use.
        int moved = fcntl(fd, F_DUPFD, 10);
        close(fd);
        if (moved < 0) {
            release_interrupts();
            fail_with_message("out of file descriptors");
        }
        fd = moved;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    InputSource *s = current_input;
    if (flags & INPUT_PUSH) {
        s = static_cast<InputSource *>(shell_zalloc(sizeof(InputSource)));
        s->buffer = static_cast<char *>(shell_malloc(INPUT_BUFFER_SIZE + 1));
        push_source(s);
    } else if (!s->buffer) {
        s->buffer = static_cast<char *>(shell_malloc(INPUT_BUFFER_SIZE + 1));
    }
    s->fd = fd;
    s->left = 0;
    s->buffered = 0;
    s->next = s->buffer;
    s->line = 1;
    release_interrupts();
    return fd;
}

void input_from_text(const char *text) {
    hold_interrupts();
    InputSource *s = static_cast<InputSource *>(shell_zalloc(sizeof(InputSource)));
    s->fd = -1;
    s->next = text;
    s->left = (int)strlen(text);
    push_source(s);
    release_interrupts();
}

void input_pop_source() {
    InputSource *s = current_input;
    if (s == &top_source) return;
    hold_interrupts();
    if (s->fd >= 0) close(s->fd);
    free(s->buffer);
    while (s->pushed) pop_pushed_text(s);
    current_input = s->prev;
    free(s);
    release_interrupts();
}

void input_pop_to_top() {
    while (current_input != &top_source) input_pop_source();
}

void input_close_script() {
    input_pop_to_top();
    if (top_source.fd > 0) {
        close(top_source.fd);
        top_source.fd = 0;
    }
}

void input_push_text(const char *text, int length, char *owned) {
    hold_interrupts();
    InputSource *s = current_input;
    PushbackText *t = s->pushed ? static_cast<PushbackText *>(shell_malloc(sizeof(PushbackText)))
                                : &s->first_push;
    t->prev = s->pushed;
    t->saved_next = s->next;
    t->saved_left = s->left;
    t->owned = owned;
    s->pushed = t;
    s->next = text;
    s->left = length;
    release_interrupts();
}

void input_discard_line() {
    InputSource *s = current_input;
    hold_interrupts();
    while (s->pushed) pop_pushed_text(s);
    s->left = 0;
    s->buffered = 0;
    release_interrupts();
}

void input_set_top_fd(int fd) { top_source.fd = fd; }
bool input_at_top() { return current_input == &top_source; }

bool input_uses_fd(int fd) {
    for (InputSource *s = current_input; s; s = s->prev)
        if (s->fd == fd && fd >= 0) return true;
    return false;
}
