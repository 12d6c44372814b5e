// The interactive line editor: raw terminal, cursor and control keys, history recall and
// Tab completion of commands and file names, drawn with VT100 sequences on stdout.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "shell/editor.h"
#include "shell/shell.h"

struct KeySequence {
    char bytes[4];  // after the ESC
    signed char code;
};

static constexpr KeySequence key_sequences[] = {
    {"OA", KEY_UP},      {"[A", KEY_UP},       {"OB", KEY_DOWN},     {"[B", KEY_DOWN},
    {"OC", KEY_RIGHT},   {"[C", KEY_RIGHT},    {"OD", KEY_LEFT},     {"[D", KEY_LEFT},
    {"OH", KEY_HOME},    {"[H", KEY_HOME},     {"[1~", KEY_HOME},    {"[7~", KEY_HOME},
    {"OF", KEY_END},     {"[F", KEY_END},      {"[4~", KEY_END},     {"[8~", KEY_END},
    {"[2~", KEY_INSERT}, {"[3~", KEY_DELETE},  {"[5~", KEY_PAGE_UP}, {"[6~", KEY_PAGE_DOWN},
};

// Typed text that must not act as shell syntax when a completed name is inserted.
static constexpr char quoted_in_names[] = " `\"#$%^&*()=+{}[]:;'|\\<>";

constexpr int HISTORY_SIZE = 30;
constexpr int MAX_LINE = 1024;
constexpr int control_key(char c) { return c & 0x1f; }

// Lives for the whole shell: history (the slot after the newest entry holds the line
// being edited while older ones are shown) and key bytes not yet consumed.
struct EditorSettings {
    int history_count;
    int history_position;
    char *history[HISTORY_SIZE + 1];
    EditorKeyBuffer keys;
};
static EditorSettings settings;

enum CompletionKind { COMPLETE_COMMAND, COMPLETE_FILE, COMPLETE_DIRECTORY };

// One call's editing state. The screen position is where the terminal's cursor is,
// counted in characters from the start of the prompt's last line.
struct EditState {
    unsigned width;
    int screen_pos;
    int prompt_length;
    const char *prompt_line;  // the prompt's last line, what a redraw prints
    int cursor;
    int length;
    int max_size;
    char *line;
    char **matches;
    unsigned match_count;
    bool after_tab;
};
static EditState ed;
static volatile sig_atomic_t window_changed;
static struct sigaction saved_winch;

int editor_read_key(int fd, EditorKeyBuffer *keys) {
    if (keys->count == 0) {
        if (read_retry(fd, keys->bytes, 1) != 1) return -1;
        keys->count = 1;
    }
    int c = keys->bytes[0];
    size_t consumed = 1;
    if (c == 27) {
        for (const KeySequence &s : key_sequences) {
            size_t i = 0;
            for (; s.bytes[i]; i++) {
                if (keys->count < i + 2) {
                    // The rest of a sequence arrives at once; a lone ESC waits no longer.
                    struct pollfd p = {fd, POLLIN, 0};
                    if (poll_retry(&p, 1, 50) <= 0) goto plain;
                    ssize_t n = read_retry(fd, keys->bytes + keys->count, 1);
                    if (n < 0 && errno == EAGAIN) goto plain;
                    if (n != 1) return -1;
                    keys->count++;
                }
                if (keys->bytes[i + 1] != (unsigned char)s.bytes[i]) break;
            }
            if (!s.bytes[i]) {
                c = s.code;
                consumed = i + 1;
                break;
            }
        }
    }
plain:
    keys->count = (unsigned char)(keys->count - consumed);
    memmove(keys->bytes, keys->bytes + consumed, keys->count);
    return c;
}

// ---------------------------------------------------------------------------
// Drawing. Every character goes through put_char so the position stays known; at the
// right margin "\r\n" moves on explicitly instead of relying on the terminal's wrap.

static void bell() { putchar(7); }

static void put_char(int c) {
    putchar(c);
    if (++ed.screen_pos % (int)ed.width == 0) fputs("\r\n", stdout);
}

static int position_of(int index) { return ed.prompt_length + index; }

static void move_back_to(int target) {
    int width = (int)ed.width;
    int row = ed.screen_pos / width, col = ed.screen_pos % width;
    int target_row = target / width, target_col = target % width;
    if (target_row == row) {
        int n = col - target_col;
        if (n < 5) {
            while (n-- > 0) putchar('\b');
        } else {
            printf("\x1b[%dD", n);
        }
    } else if (target_row < row) {
        printf("\r\x1b[%dA", row - target_row);
        if (target_col) printf("\x1b[%dC", target_col);  // 0 would still move one column
    }
    ed.screen_pos = target;
}

static void put_rest_of_line(int from) {
    for (int i = from; i < ed.length; i++) put_char((unsigned char)ed.line[i]);
}

// Prompt and line again from the start of the row rows_up above, cursor in place.
static void redraw(int rows_up) {
    if (rows_up > 0) printf("\x1b[%dA", rows_up);
    putchar('\r');
    fputs(ed.prompt_line, stdout);
    ed.screen_pos = ed.prompt_length;
    if (ed.prompt_length && ed.prompt_length % (int)ed.width == 0) fputs("\r\n", stdout);
    put_rest_of_line(0);
    fputs("\x1b[J", stdout);
    move_back_to(position_of(ed.cursor));
}

static int current_row() { return ed.screen_pos / (int)ed.width; }

static void move_to_end() {
    put_rest_of_line(ed.cursor);
    ed.cursor = ed.length;
}

static void delete_at_cursor() {
    if (ed.cursor >= ed.length) return;
    memmove(ed.line + ed.cursor, ed.line + ed.cursor + 1, (size_t)(ed.length - ed.cursor - 1));
    ed.length--;
    put_rest_of_line(ed.cursor);
    put_char(' ');
    move_back_to(position_of(ed.cursor));
}

static void insert_char(int c) {
    if (ed.length >= ed.max_size - 2) return;
    memmove(ed.line + ed.cursor + 1, ed.line + ed.cursor, (size_t)(ed.length - ed.cursor));
    ed.line[ed.cursor] = (char)c;
    ed.length++;
    put_char(c);
    ed.cursor++;
    if (ed.cursor < ed.length) {
        put_rest_of_line(ed.cursor);
        move_back_to(position_of(ed.cursor));
    }
}

// Removes line[from, cursor) and shows the rest shifted left.
static void delete_before_cursor(int from) {
    move_back_to(position_of(from));
    memmove(ed.line + from, ed.line + ed.cursor, (size_t)(ed.length - ed.cursor));
    ed.length -= ed.cursor - from;
    ed.cursor = from;
    put_rest_of_line(from);
    fputs("\x1b[J", stdout);
    move_back_to(position_of(ed.cursor));
}

static void delete_word_before_cursor() {
    int from = ed.cursor;
    while (from > 0 && ed.line[from - 1] == ' ') from--;
    while (from > 0 && ed.line[from - 1] != ' ') from--;
    delete_before_cursor(from);
}

// ---------------------------------------------------------------------------
// History.

static void set_slot(int slot, const char *text, int length) {
    char *copy = strndup(text, (size_t)length);
    if (!copy) return;
    free(settings.history[slot]);
    settings.history[slot] = copy;
}

static void recall_history(int step) {
    int target = settings.history_position + step;
    if (target < 0 || target > settings.history_count) {
        bell();
        return;
    }
    // Edits to a recalled line stay with it; a new line waits in the slot after the last.
    if (ed.length > 0) set_slot(settings.history_position, ed.line, ed.length);
    settings.history_position = target;
    const char *text = settings.history[target] ? settings.history[target] : "";
    int n = (int)strlen(text);
    if (n > ed.max_size - 1) n = ed.max_size - 1;
    memcpy(ed.line, text, (size_t)n);
    ed.length = ed.cursor = n;
    redraw(current_row());
}

static void finish_history(bool accepted) {
    int &count = settings.history_count;
    free(settings.history[count]);
    settings.history[count] = nullptr;
    if (!accepted || ed.length == 0) return;
    const char *newest = count ? settings.history[count - 1] : nullptr;
    if (newest && (int)strlen(newest) == ed.length && memcmp(newest, ed.line, (size_t)ed.length) == 0)
        return;
    char *copy = strndup(ed.line, (size_t)ed.length);
    if (!copy) return;
    if (count == HISTORY_SIZE) {
        free(settings.history[0]);
        memmove(settings.history, settings.history + 1, sizeof(char *) * (HISTORY_SIZE - 1));
        count--;
    }
    settings.history[count++] = copy;
    settings.history[count] = nullptr;
}

// ---------------------------------------------------------------------------
// Completion.

static void free_matches() {
    for (unsigned i = 0; i < ed.match_count; i++) free(ed.matches[i]);
    free(ed.matches);
    ed.matches = nullptr;
    ed.match_count = 0;
}

static bool has_control_chars(const char *name) {
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 32 || *p == 127) return true;
    return false;
}

// Adds the names in dir that begin with prefix; `shown` is what goes in front of each.
static void collect_from_dir(const char *dir, const char *shown, const char *prefix,
                             CompletionKind kind) {
    DIR *d = opendir(*dir ? dir : ".");
    if (!d) return;
    size_t prefix_length = strlen(prefix);
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strncmp(name, prefix, prefix_length) != 0) continue;
        if (name[0] == '.' && prefix_length == 0) continue;
        // A name with a newline or other control byte would change the line it lands in.
        if (has_control_chars(name)) continue;
        char *path = checked_asprintf("%s%s%s", dir, *dir && !ends_with_char(dir, '/') ? "/" : "",
                                      name);
        struct stat st;
        bool exists = stat(path, &st) == 0 || lstat(path, &st) == 0;
        free(path);
        if (!exists) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        if (kind == COMPLETE_DIRECTORY && !is_dir) continue;
        ed.matches = static_cast<char **>(grow_array(ed.matches, grow_spec(4, sizeof(char *)),
                                                     ed.match_count));
        ed.matches[ed.match_count++] = checked_asprintf("%s%s%s", shown, name, is_dir ? "/" : "");
    }
    closedir(d);
}

static void collect_commands(const char *prefix) {
    const char *path = var_value("PATH");
    if (!path || !*path || strcmp(path, ":") == 0) path = ".";
    while (*path) {
        const char *end = strchrnul(path, ':');
        if (!*end && end == path) break;  // a trailing empty entry
        size_t n = (size_t)(end - path);
        const char *percent = static_cast<const char *>(memchr(path, '%', n));
        if (percent) n = (size_t)(percent - path);
        char *dir = n ? strndup(path, n) : strdup(".");
        if (dir) {
            collect_from_dir(dir, "", prefix, COMPLETE_COMMAND);
            free(dir);
        }
        if (!*end) break;
        path = end + 1;
        if (!*path) break;
    }
}

static void sort_matches() {
    if (ed.match_count < 2) return;
    sort_texts(ed.matches, ed.match_count);
    unsigned kept = 1;
    for (unsigned i = 1; i < ed.match_count; i++) {
        if (strcmp(ed.matches[i], ed.matches[kept - 1]) == 0) free(ed.matches[i]);
        else ed.matches[kept++] = ed.matches[i];
    }
    ed.match_count = kept;
}

constexpr uint16_t QUOTED = 0x100;

// Finds the word before the cursor: where it starts in the line, its text without
// quoting, and whether it names a command, a file or a directory.
static CompletionKind analyse_line(int *word_start, char *word) {
    static uint16_t text[MAX_LINE + 1], where[MAX_LINE + 1];
    int n = 0;
    char quote = 0;
    for (int i = 0; i < ed.cursor && n < MAX_LINE; i++) {
        unsigned char c = (unsigned char)ed.line[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else text[n] = c | QUOTED, where[n++] = (uint16_t)i;
        } else if (c == '\\' && i + 1 < ed.cursor) {
            text[n] = (unsigned char)ed.line[i + 1] | QUOTED, where[n++] = (uint16_t)i;
            i++;
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else text[n] = c == '$' ? c : (c | QUOTED), where[n++] = (uint16_t)i;
        } else if (c == '\'' || c == '"') {
            quote = (char)c;
        } else {
            text[n] = c, where[n++] = (uint16_t)i;
        }
    }
    // Where the last command starts.
    int command = 0;
    for (int i = 0; i < n; i++) {
        int c = text[i];
        int before = i > 0 ? text[i - 1] : 0;
        switch (c) {
        case ';': case '(': case '{':
            command = i + 1;
            break;
        case '&':
            if (before != '<' && before != '>') command = i + 1;
            break;
        case '|':
            if (before != '>') command = i + 1;
            break;
        case ')': case '}':
            text[i] = ' ';
            break;
        case '`': {
            int j = i + 1;
            while (j < n && text[j] != '`') j++;
            if (j == n) {
                command = i + 1;
            } else {
                for (int k = i; k <= j; k++) text[k] = ' ';  // a finished substitution
                i = j;
            }
            break;
        }
        }
    }
    while (command < n && (text[command] == ' ' || text[command] == '\t')) command++;
    CompletionKind kind = COMPLETE_COMMAND;
    int start = command;
    for (int i = command; i < n; i++) {
        int c = text[i];
        if (c == ' ' || c == '\t' || c == '<' || c == '>') kind = COMPLETE_FILE;
        if (c == ' ' || c == '\t' || c == '<' || c == '>' || c == '|' || c == '&') start = i + 1;
    }
    if (n - command > 2 && text[command] == 'c' && text[command + 1] == 'd' &&
        (text[command + 2] == ' ' || text[command + 2] == '\t'))
        kind = COMPLETE_DIRECTORY;
    *word_start = start > 0 ? where[start - 1] + 1 : 0;
    int w = 0;
    for (int i = start; i < n; i++) word[w++] = (char)(text[i] & 0xff);
    word[w] = '\0';
    // "//x" and "/~x" in front of a word are not the root's own names.
    char *p = word;
    while (p[0] == '/' && (p[1] == '/' || p[1] == '~')) p++;
    memmove(word, p, strlen(p) + 1);
    return kind;
}

static int quote_name(const char *name, size_t length, char *out) {
    int n = 0;
    for (size_t i = 0; i < length; i++) {
        if (strchr(quoted_in_names, name[i])) out[n++] = '\\';
        out[n++] = name[i];
    }
    return n;
}

// Puts the quoted text in place of line[from, cursor), if the line stays short enough.
static void replace_word(int from, const char *text, size_t length, bool blank) {
    static char quoted[2 * MAX_LINE + 2];
    if (length > MAX_LINE) return;
    int n = quote_name(text, length, quoted);
    if (blank) quoted[n++] = ' ';
    int tail = ed.length - ed.cursor;
    int new_length = from + n + tail;
    if (new_length >= ed.max_size - 1) return;
    int rows = current_row();
    memmove(ed.line + from + n, ed.line + ed.cursor, (size_t)tail);
    memcpy(ed.line + from, quoted, (size_t)n);
    ed.length = new_length;
    ed.cursor = from + n;
    redraw(rows);
}

static void list_matches() {
    int cursor = ed.cursor;
    move_to_end();
    if (ed.screen_pos % (int)ed.width) fputs("\r\n", stdout);
    size_t longest = 0;
    for (unsigned i = 0; i < ed.match_count; i++)
        if (strlen(ed.matches[i]) > longest) longest = strlen(ed.matches[i]);
    unsigned column_width = (unsigned)longest + 2;
    unsigned columns = ed.width / column_width;
    if (columns < 2) columns = 1;
    unsigned rows = (ed.match_count + columns - 1) / columns;
    for (unsigned r = 0; r < rows; r++) {
        for (unsigned c = 0; c < columns; c++) {
            unsigned i = c * rows + r;
            if (i >= ed.match_count) break;
            bool last = c + 1 == columns || (c + 1) * rows + r >= ed.match_count;
            if (last) {
                puts(ed.matches[i]);
            } else {
                printf("%s%-*s", ed.matches[i], (int)(column_width - strlen(ed.matches[i])), "");
            }
        }
    }
    ed.cursor = cursor;
    redraw(0);
}

static void complete() {
    if (ed.after_tab && ed.match_count > 0) {
        list_matches();
        return;
    }
    free_matches();
    static char word[MAX_LINE + 1];
    int word_start;
    CompletionKind kind = analyse_line(&word_start, word);
    if (char *slash = strrchr(word, '/')) {
        char saved = slash[1];
        slash[1] = '\0';
        char *dir = strdup(word);
        slash[1] = saved;
        if (dir) {
            collect_from_dir(dir, dir, slash + 1, kind == COMPLETE_DIRECTORY ? kind : COMPLETE_FILE);
            free(dir);
        }
    } else if (kind == COMPLETE_COMMAND) {
        collect_commands(word);
    } else {
        collect_from_dir("", "", word, kind);
    }
    sort_matches();
    if (ed.match_count == 1) {
        const char *m = ed.matches[0];
        size_t n = strlen(m);
        replace_word(word_start, m, n, m[n - 1] != '/');
        ed.after_tab = false;
        return;
    }
    bell();
    ed.after_tab = true;
    if (ed.match_count == 0) return;
    size_t common = strlen(ed.matches[0]);
    for (unsigned i = 1; i < ed.match_count; i++) {
        size_t k = 0;
        while (k < common && ed.matches[i][k] == ed.matches[0][k]) k++;
        common = k;
    }
    if (common) replace_word(word_start, ed.matches[0], common, false);
}

// ---------------------------------------------------------------------------
// The terminal.

static void note_window_change(int sig) {
    window_changed = 1;
    // A trap on WINCH still hears of it.
    if (saved_winch.sa_handler != SIG_DFL && saved_winch.sa_handler != SIG_IGN &&
        !(saved_winch.sa_flags & SA_SIGINFO))
        saved_winch.sa_handler(sig);
}

static void follow_window_size() {
    window_changed = 0;
    int rows = current_row();
    query_terminal_size(0, &ed.width, nullptr);
    redraw(rows);
}

// Waits for a key. SIGINT and SIGWINCH are let through only inside ppoll, so neither
// is lost between the check and the wait.
static bool wait_for_key() {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGWINCH);
    sigprocmask(SIG_BLOCK, &block, &old);
    bool ready = false;
    if (!shell->pending_interrupt && !window_changed) {
        struct pollfd p = {0, POLLIN, 0};
        sigset_t during = old;
        sigdelset(&during, SIGINT);
        sigdelset(&during, SIGWINCH);
        ready = ppoll(&p, 1, nullptr, &during) > 0;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return ready;
}

// Without a terminal to edit on: the prompt, then what the descriptor gives. Read
// directly rather than through stdio, so no input is held back from the commands run.
static int read_plain_line(const char *prompt, char *buffer, int size) {
    fputs(prompt, stdout);
    fflush(stdout);
    for (;;) {
        if (!wait_for_input(0) && shell->pending_interrupt) {
            shell->pending_interrupt = 0;
            shell->caught[SIGINT] = 0;
            fputc('\n', stdout);
            return 0;
        }
        ssize_t n = read(0, buffer, (size_t)size - 1);
        if (n > 0) return (int)n;
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return -1;
    }
}

enum LineEnd { LINE_OPEN, LINE_ACCEPTED, LINE_ABANDONED, LINE_END_OF_INPUT };

static LineEnd act_on_key(int key) {
    switch (key) {
    case '\n': case '\r':
        return LINE_ACCEPTED;
    case control_key('A'): case KEY_HOME:
        move_back_to(position_of(ed.cursor = 0));
        break;
    case control_key('B'): case KEY_LEFT:
        if (ed.cursor > 0) move_back_to(position_of(--ed.cursor));
        break;
    case control_key('C'):
        return LINE_ABANDONED;
    case control_key('D'):
        if (ed.length == 0) return LINE_END_OF_INPUT;
        delete_at_cursor();
        break;
    case control_key('E'): case KEY_END:
        move_to_end();
        break;
    case control_key('F'): case KEY_RIGHT:
        if (ed.cursor < ed.length) put_char((unsigned char)ed.line[ed.cursor++]);
        break;
    case control_key('H'): case 127:
        if (ed.cursor > 0) {
            move_back_to(position_of(--ed.cursor));
            delete_at_cursor();
        }
        break;
    case '\t':
        complete();
        break;
    case control_key('K'):
        ed.length = ed.cursor;
        fputs("\x1b[J", stdout);
        break;
    case control_key('L'):
        fputs("\x1b[H", stdout);
        redraw(0);
        break;
    case control_key('N'): case KEY_DOWN:
        recall_history(1);
        break;
    case control_key('P'): case KEY_UP:
        recall_history(-1);
        break;
    case control_key('U'):
        if (ed.cursor > 0) delete_before_cursor(0);
        break;
    case control_key('W'):
        delete_word_before_cursor();
        break;
    case KEY_DELETE:
        delete_at_cursor();
        break;
    default:
        if (key >= 32 && key <= 255) insert_char(key);
        break;
    }
    return LINE_OPEN;
}

int edit_line(const char *prompt, char *buffer, int size) {
    struct termios saved_modes, raw;
    if (tcgetattr(0, &saved_modes) < 0 || !(saved_modes.c_lflag & ECHO))
        return read_plain_line(prompt, buffer, size);

    ed = EditState{};
    ed.width = 80;
    ed.max_size = size < MAX_LINE ? size : MAX_LINE;
    ed.line = buffer;
    const char *last_newline = strrchr(prompt, '\n');
    ed.prompt_line = last_newline ? last_newline + 1 : prompt;
    ed.prompt_length = (int)strlen(ed.prompt_line);
    settings.history_position = settings.history_count;

    raw = saved_modes;
    raw.c_lflag &= ~(ISIG | ICANON | ECHO | ECHONL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    apply_stdin_tty_modes(&raw);
    struct sigaction winch {};
    winch.sa_handler = note_window_change;
    sigemptyset(&winch.sa_mask);
    window_changed = 0;
    sigaction(SIGWINCH, &winch, &saved_winch);
    query_terminal_size(0, &ed.width, nullptr);
    fputs(prompt, stdout);
    ed.screen_pos = ed.prompt_length;
    if (ed.prompt_length && ed.prompt_length % (int)ed.width == 0) fputs("\r\n", stdout);

    LineEnd end = LINE_OPEN;
    while (end == LINE_OPEN) {
        flush_out_and_err();
        if (settings.keys.count == 0) {
            bool ready = wait_for_key();
            if (shell->pending_interrupt) {
                // SIGINT from elsewhere than the keyboard: as if Ctrl-C was typed.
                shell->pending_interrupt = 0;
                shell->caught[SIGINT] = 0;
                end = LINE_ABANDONED;
                break;
            }
            if (window_changed) follow_window_size();
            if (!ready) continue;
        }
        errno = 0;
        int key = editor_read_key(0, &settings.keys);
        if (key == -1) {
            if (errno == EAGAIN) continue;
            end = LINE_END_OF_INPUT;
            break;
        }
        bool tab = key == '\t';
        end = act_on_key(key);
        if (!tab) ed.after_tab = false;
    }

    // The shell's next output starts on a line of its own.
    move_to_end();
    if (ed.screen_pos % (int)ed.width) fputs("\r\n", stdout);
    finish_history(end == LINE_ACCEPTED);
    int result = 0;
    if (end == LINE_ACCEPTED) {
        buffer[ed.length] = '\n';
        result = ed.length + 1;
    } else if (end == LINE_END_OF_INPUT) {
        result = -1;
        errno = 0;
    }
    free_matches();
    apply_stdin_tty_modes(&saved_modes);
    sigaction(SIGWINCH, &saved_winch, nullptr);
    fflush(stdout);
    ed.line = nullptr;
    return result;
}
