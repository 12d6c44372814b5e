// The interactive line editor: raw terminal, cursor keys, history of 30 lines and
// Tab completion of commands and file names, with VT100 sequences.
#include <algorithm>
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
#include "shell/shell.h"

// Reads one line from the terminal, doing the echo and the cursor movement itself. edit_line
// switches the terminal to raw mode and loops: editor_read_key turns bytes into a key, the switch
// changes EditState, and the drawing helpers bring the screen into step. When standard input isn't
// a terminal with echo on, plain_read does the job without editing. The settings and key_buffer
// outlive a call, so history and bytes read ahead carry over. The result is a byte count, 0 after
// an interrupt, or -1 at the end of input or on an error.
constexpr unsigned EDIT_HISTORY = 0x1, EDIT_COMPLETION = 0x4, EDIT_OWN_PATH = 0x20;
constexpr int HISTORY_SIZE = 30;

struct EditorSettings {
    unsigned flags;
    const char *search_path;
    int count;
    int position;
    // The extra slot, at index count, holds the unfinished line while older ones are browsed. The
    // strings are owned here and freed when replaced.
    char *history[HISTORY_SIZE + 1];
};
static EditorSettings settings = {EDIT_HISTORY | EDIT_COMPLETION | EDIT_OWN_PATH, nullptr, 0, 0, {}};

// The pointer is kept, not copied, so the string must stay alive until another one is set.
void editor_set_search_path(const char *path) { settings.search_path = path; }

// Key codes of escape sequences.
constexpr int KEY_UP = -2, KEY_DOWN = -3, KEY_RIGHT = -4, KEY_LEFT = -5, KEY_HOME = -6,
              KEY_END = -7, KEY_INSERT = -8, KEY_DELETE = -9, KEY_PAGE_UP = -10,
              KEY_PAGE_DOWN = -11;

struct KeySequence {
    const char *bytes;  // after the ESC
    int code;
};
// Terminals send the O or the [ form depending on their mode, so both are listed. No entry is the
// beginning of another, so their order doesn't change the result.
static constexpr KeySequence key_sequences[] = {
    {"OA", KEY_UP},     {"[A", KEY_UP},      {"OB", KEY_DOWN},   {"[B", KEY_DOWN},
    {"OC", KEY_RIGHT},  {"[C", KEY_RIGHT},   {"OD", KEY_LEFT},   {"[D", KEY_LEFT},
    {"OH", KEY_HOME},   {"[H", KEY_HOME},    {"[1~", KEY_HOME},  {"[7~", KEY_HOME},
    {"OF", KEY_END},    {"[F", KEY_END},     {"[4~", KEY_END},   {"[8~", KEY_END},
    {"[2~", KEY_INSERT}, {"[3~", KEY_DELETE}, {"[5~", KEY_PAGE_UP}, {"[6~", KEY_PAGE_DOWN},
};

// Bytes read but not consumed yet; [0] is the count.
static unsigned char key_buffer[8];

// Returns the byte at this index without consuming it, reading more as needed: -1 is the end of
// input or an error, -2 means nothing is there yet. With wait set, 50 milliseconds of silence
// count as nothing, which tells a lone ESC from a sequence.
static int buffered_byte(int fd, int index, bool wait) {
    while (key_buffer[0] <= index) {
        if (wait) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll_retry(&p, 1, 50) <= 0) return -2;
        }
        unsigned char c;
        ssize_t n = read_retry(fd, &c, 1);
        if (n <= 0) return n < 0 && errno == EAGAIN ? -2 : -1;
        if (key_buffer[0] >= sizeof key_buffer - 1) return -2;
        key_buffer[1 + key_buffer[0]++] = c;
    }
    return key_buffer[1 + index];
}

static void consume_keys(int n) {
    memmove(key_buffer + 1, key_buffer + 1 + n, (size_t)(key_buffer[0] - n));
    key_buffer[0] = (unsigned char)(key_buffer[0] - n);
}

int editor_read_key(int fd) {
    int c = buffered_byte(fd, 0, false);
    if (c < 0) return -1;
    if (c != 27) {
        consume_keys(1);
        return c;
    }
    // Bytes stay buffered while the entries are tried, so a mismatch loses none. For ESC [ A the
    // entry OA fails at its first byte, then [A matches from the buffer and consumes three.
    for (const KeySequence &k : key_sequences) {
        int i = 0;
        for (; k.bytes[i]; i++) {
            int b = buffered_byte(fd, i + 1, true);
            if (b == -1) return -1;
            if (b == -2) {  // nothing more came: a lone ESC
                consume_keys(1);
                return 27;
            }
            if (b != (unsigned char)k.bytes[i]) break;
        }
        if (!k.bytes[i]) {
            consume_keys(i + 1);
            return k.code;
        }
    }
    // An unlisted sequence gives up only its ESC; the bytes after it come back as ordinary keys.
    consume_keys(1);
    return 27;
}

// ---------------------------------------------------------------------------
// The line on the screen. Offsets count from the start of the prompt.

struct EditState {
    int width;
    int prompt_length;
    int cursor;  // terminal cursor offset
    // pos is the cursor's index in buf. Between operations the terminal offset equals
    // prompt_length + pos, which the movement helpers rely on.
    int pos, len, max;
    // The caller's buffer. The text has no terminator while it is edited, so len alone tells where
    // it ends.
    char *buf;
    const char *prompt;
    char **matches;
    int match_count;
    bool last_was_tab;
};

// The handler only sets this flag; the redraw happens in the main loop, outside signal context.
static volatile sig_atomic_t window_changed;
static void note_window_change(int) { window_changed = 1; }

static void emit(EditState *e, const char *s, int n) {
    for (int i = 0; i < n; i++) {
        putchar(s[i]);
        // A VT100 holds the cursor in the last column after a full row. The explicit return and
        // newline put it where the offset says: at width 80, offset 80 is row 1, column 0.
        if (++e->cursor % e->width == 0) puts("\r");
    }
}

// Moves backward only, by division into rows. At width 80, going from offset 165 to 70 climbs two
// rows and then steps right 70 columns.
static void move_back_to(EditState *e, int target) {
    if (target >= e->cursor) return;
    int row = e->cursor / e->width, target_row = target / e->width;
    int n = e->cursor - target;
    if (row == target_row) {
        if (n < 5)
            while (n--) putchar('\b');
        else
            printf("\x1b[%uD", (unsigned)n);
    } else {
        printf("\r\x1b[%dA", row - target_row);
        // The terminal would take a count of 0 as 1, so column 0 sends nothing.
        if (target % e->width) printf("\x1b[%dC", target % e->width);
    }
    e->cursor = target;
}

static void cursor_to(EditState *e, int pos) {
    int target = e->prompt_length + pos;
    if (target < e->cursor) {
        move_back_to(e, target);
    } else {
        // Moving forward prints the text again, so the buffer must match the screen between the
        // old and new positions.
        emit(e, e->buf + e->pos, pos - e->pos);
    }
    e->pos = pos;
}

// Callers may change buf, len and pos first, but the cursor offset must still tell where the
// terminal is, since it gives the number of rows to climb to the prompt.
static void redraw(EditState *e) {
    int rows = e->cursor / e->width;
    if (rows > 0) printf("\x1b[%uA", (unsigned)rows);
    putchar('\r');
    e->cursor = 0;
    emit(e, e->prompt, e->prompt_length);
    int pos = e->pos;
    e->pos = 0;
    emit(e, e->buf, e->len);
    fputs("\x1b[J", stdout);
    e->pos = e->len;
    move_back_to(e, e->prompt_length + pos);
    e->pos = pos;
}

static void delete_at_cursor(EditState *e) {
    if (e->pos >= e->len) return;
    memmove(e->buf + e->pos, e->buf + e->pos + 1, (size_t)(e->len - e->pos - 1));
    e->len--;
    int start = e->cursor;
    emit(e, e->buf + e->pos, e->len - e->pos);
    // The tail moved left by one, so a space covers its old last character. Removing b from abcd
    // prints "cd " and moves back three.
    emit(e, " ", 1);
    move_back_to(e, start);
}

static void insert_char(EditState *e, char c) {
    // Typing stops two short of max, at 1022 characters of 1024, so the newline added on Enter has
    // room.
    if (e->len >= e->max - 2) return;
    memmove(e->buf + e->pos + 1, e->buf + e->pos, (size_t)(e->len - e->pos));
    e->buf[e->pos] = c;
    e->len++;
    emit(e, e->buf + e->pos, e->len - e->pos);
    e->pos++;
    move_back_to(e, e->prompt_length + e->pos);
}

static void set_line(EditState *e, const char *text) {
    size_t n = strlen(text);
    if ((int)n > e->max - 1) n = (size_t)(e->max - 1);
    memcpy(e->buf, text, n);
    e->len = e->pos = (int)n;
    redraw(e);
}

static bool recall_history(EditState *e, int step) {
    int to = settings.position + step;
    if (!(settings.flags & EDIT_HISTORY) || to < 0 || to > settings.count) return false;
    char **slot = &settings.history[settings.position];
    // An edited line goes back into its slot, be it the unfinished one or an old entry. An empty
    // line leaves the slot as it was.
    if (e->len) {
        free(*slot);
        *slot = checked_strndup(e->buf, (size_t)e->len);
    }
    settings.position = to;
    set_line(e, settings.history[to] ? settings.history[to] : "");
    return true;
}

static void remember_line(EditState *e) {
    if (!(settings.flags & EDIT_HISTORY)) return;
    free(settings.history[settings.count]);
    settings.history[settings.count] = nullptr;
    if (!e->len) return;
    char *line = checked_strndup(e->buf, (size_t)e->len);
    if (settings.count && strcmp(settings.history[settings.count - 1], line) == 0) {
        free(line);
        return;
    }
    // With 30 lines the oldest is freed, 29 pointers move down and count drops to 29; the new line
    // then overwrites the duplicate pointer left at index 29.
    if (settings.count == HISTORY_SIZE) {
        free(settings.history[0]);
        memmove(settings.history, settings.history + 1, sizeof(char *) * (HISTORY_SIZE - 1));
        settings.count--;
    }
    settings.history[settings.count++] = line;
    settings.history[settings.count] = nullptr;
}

// ---------------------------------------------------------------------------
// Completion.

enum CompletionKind { COMPLETE_COMMAND, COMPLETE_FILE, COMPLETE_DIRECTORY };

static void free_matches(EditState *e) {
    for (int i = 0; i < e->match_count; i++) free(e->matches[i]);
    free(e->matches);
    e->matches = nullptr;
    e->match_count = 0;
}

static void add_match(EditState *e, char *text) {
    e->matches = static_cast<char **>(grow_array(e->matches, grow_spec(4, sizeof(char *)),
                                                 (unsigned)e->match_count));
    e->matches[e->match_count++] = text;
}

// The keep text is put before each name, so that a match can replace the typed word whole: for
// src/ma it is src/, giving src/main.c. The prefix, here ma, is what names must begin with.
static void search_directory(EditState *e, const char *dir, const char *keep, const char *prefix,
                             CompletionKind kind) {
    DIR *d = opendir(*dir ? dir : ".");
    if (!d) return;
    size_t plen = strlen(prefix);
    while (struct dirent *entry = readdir(d)) {
        const char *name = entry->d_name;
        // Hidden names are offered only once the dot has been typed.
        if (name[0] == '.' && !plen) continue;
        if (strncmp(name, prefix, plen) != 0) continue;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        // A name with a newline or another control byte would change the line it lands in.
        if (std::any_of(name, name + strlen(name), [](char c) { return (unsigned char)c < 32 || c == 127; }))
            continue;
        char *path = checked_asprintf("%s%s%s", *dir ? dir : "", *dir && dir[strlen(dir) - 1] != '/' ? "/" : "", name);
        struct stat st;
        // lstat catches a symbolic link whose target is gone, which is then offered as a plain
        // name.
        bool exists = stat(path, &st) == 0 || lstat(path, &st) == 0;
        free(path);
        if (!exists) continue;
        bool directory = S_ISDIR(st.st_mode);
        if (kind == COMPLETE_DIRECTORY && !directory) continue;
        add_match(e, checked_asprintf("%s%s%s", keep, name, directory ? "/" : ""));
    }
    closedir(d);
}

static bool needs_quoting(int c) { return c && strchr(" `\"#$%^&*()=+{}[]:;'|\\<>", c); }

static char *quote_for_line(const char *text, size_t n) {
    char *q = static_cast<char *>(checked_malloc(n * 2 + 1)), *p = q;
    for (size_t i = 0; i < n; i++) {
        if (needs_quoting((unsigned char)text[i])) *p++ = '\\';
        *p++ = text[i];
    }
    *p = '\0';
    return q;
}

// Finds where the word before the cursor starts and what it names.
static int analyse_line(EditState *e, CompletionKind *kind, char *word, size_t room) {
    // The first pass finds where the current command starts, after the last separator outside
    // quotes. In "ls; cd sr" that is index 4 once blanks are skipped; the word then starts at 7,
    // and the "cd " between them selects directories.
    int command_start = 0;
    bool quoted_s = false, quoted_d = false;
    for (int i = 0; i < e->pos; i++) {
        char c = e->buf[i];
        if (c == '\\' && !quoted_s) {
            i++;
            continue;
        }
        if (quoted_s) {
            if (c == '\'') quoted_s = false;
            continue;
        }
        if (quoted_d) {
            if (c == '"') quoted_d = false;
            continue;
        }
        // An & after < or >, or a | after >, belongs to a redirection and doesn't start a new
        // command.
        if (c == '\'') quoted_s = true;
        else if (c == '"') quoted_d = true;
        else if (c == ';' || c == '(' || c == '{' || c == '`' ||
                 (c == '&' && !(i && (e->buf[i - 1] == '<' || e->buf[i - 1] == '>'))) ||
                 (c == '|' && !(i && e->buf[i - 1] == '>')))
            command_start = i + 1;
    }
    while (command_start < e->pos && e->buf[command_start] == ' ') command_start++;
    int word_start = command_start;
    for (int i = command_start; i < e->pos; i++) {
        char c = e->buf[i];
        if (c == '\\') {
            i++;
            continue;
        }
        if (c == ' ' || c == '<' || c == '>' || c == '|' || c == '&') word_start = i + 1;
    }
    *kind = COMPLETE_COMMAND;
    for (int i = command_start; i < word_start; i++)
        if (e->buf[i] == ' ' || e->buf[i] == '<' || e->buf[i] == '>') *kind = COMPLETE_FILE;
    if (word_start - command_start >= 3 && !strncmp(e->buf + command_start, "cd ", 3))
        *kind = COMPLETE_DIRECTORY;
    int skip = word_start;
    while (skip < e->pos && (e->buf[skip] == '\'' || e->buf[skip] == '"')) skip++;
    size_t n = 0;
    // Quotes are dropped and escapes undone, so the word compares with real file names. The
    // returned start still covers an opening quote, which replace_word then overwrites.
    for (int i = skip; i < e->pos && n + 1 < room; i++) {
        char c = e->buf[i];
        if (c == '\'' || c == '"') continue;
        if (c == '\\' && i + 1 < e->pos) c = e->buf[++i];
        word[n++] = c;
    }
    word[n] = '\0';
    return word_start;
}

static void collect_matches(EditState *e, CompletionKind kind, const char *word) {
    const char *slash = strrchr(word, '/');
    if (slash) {
        size_t dn = (size_t)(slash - word) + 1;
        char *dir = checked_strndup(word, dn);
        search_directory(e, dir, dir, slash + 1, kind);
        free(dir);
    } else if (kind == COMPLETE_COMMAND) {
        const char *path = (settings.flags & EDIT_OWN_PATH) ? settings.search_path : getenv("PATH");
        if (!path || !*path || !strcmp(path, ":")) path = ".";
        const char *p = path;
        while (*p) {
            const char *end = strchr(p, ':');
            size_t n = end ? (size_t)(end - p) : strlen(p);
            if (!n && !end) break;
            // An empty entry inside the path stands for the current directory.
            char *dir = n ? checked_strndup(p, n) : checked_strdup(".");
            search_directory(e, dir, "", word, kind);
            free(dir);
            if (!end) break;
            p = end + 1;
            if (!*p) break;  // a trailing empty entry is ignored
        }
    } else {
        search_directory(e, "", "", word, kind);
    }
    if (!e->match_count) return;
    sort_texts(e->matches, (unsigned)e->match_count);
    // The same program may lie in several directories. Sorting puts equal names side by side, and
    // the return above ensures there is a first one to keep.
    int kept = 1;
    for (int i = 1; i < e->match_count; i++) {
        if (strcmp(e->matches[i], e->matches[kept - 1]) == 0)
            free(e->matches[i]);
        else
            e->matches[kept++] = e->matches[i];
    }
    e->match_count = kept;
}

static void list_matches(EditState *e) {
    int longest = 0;
    for (int i = 0; i < e->match_count; i++) {
        int n = (int)strlen(e->matches[i]);
        if (n > longest) longest = n;
    }
    int column = longest + 2;
    int columns = e->width / column;
    if (columns < 2) columns = 1;
    // Rows are rounded up and filled down the columns: 7 matches in 3 columns give 3 rows, the
    // first showing matches 0, 3 and 6, the second 1 and 4.
    int rows = (e->match_count + columns - 1) / columns;
    int pos = e->pos;
    cursor_to(e, e->len);
    puts("");
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            int i = c * rows + r;
            if (i >= e->match_count) break;
            bool last = c == columns - 1 || i + rows >= e->match_count;
            if (last)
                puts(e->matches[i]);
            else
                printf("%s%-*s", e->matches[i], column - (int)strlen(e->matches[i]), "");
        }
    }
    // The list ended on a fresh line, so redraw has no rows to climb and prints the prompt below
    // it.
    e->cursor = 0;
    e->pos = pos;
    redraw(e);
}

static void replace_word(EditState *e, int start, const char *text, size_t n, bool finish) {
    char *quoted = quote_for_line(text, n);
    size_t qn = strlen(quoted) + (finish ? 1 : 0);
    int rest = e->len - e->pos;
    // A result that wouldn't fit leaves the line as it is. The tail moves before the word is
    // written, as the two may overlap. Completing "cat fo" to foo.c gives length 10 with the
    // closing space.
    if (start + (int)qn + rest < e->max - 1) {
        memmove(e->buf + start + qn, e->buf + e->pos, (size_t)rest);
        memcpy(e->buf + start, quoted, strlen(quoted));
        if (finish) e->buf[start + qn - 1] = ' ';
        e->len = start + (int)qn + rest;
        e->pos = start + (int)qn;
        redraw(e);
    }
    free(quoted);
}

static void complete(EditState *e) {
    // A second Tab in a row lists the matches of the first instead of searching again.
    if (e->last_was_tab && e->match_count > 1) {
        list_matches(e);
        return;
    }
    free_matches(e);
    char word[1025];
    CompletionKind kind;
    int start = analyse_line(e, &kind, word, sizeof word);
    collect_matches(e, kind, word);
    if (e->match_count != 1) {
        putchar(7);
        if (e->match_count > 1) {
            // The shared beginning of main.cpp and main.h is "main.", so ma grows to that. Nothing
            // is replaced when the word is already that long.
            size_t common = strlen(e->matches[0]);
            for (int i = 1; i < e->match_count; i++) {
                size_t k = 0;
                while (k < common && e->matches[i][k] == e->matches[0][k]) k++;
                common = k;
            }
            if (common > strlen(word)) replace_word(e, start, e->matches[0], common, false);
        }
        return;
    }
    const char *m = e->matches[0];
    size_t n = strlen(m);
    // A directory gets no closing space, so the next Tab can go on inside it.
    replace_word(e, start, m, n, n && m[n - 1] != '/');
}

// ---------------------------------------------------------------------------
// The entry.

static int plain_read(const char *prompt, char *buffer, int size) {
    fputs(prompt, stdout);
    fflush(stdout);
    for (;;) {
        // The interrupt is consumed here, so that it doesn't also end the next read, and 0 reports
        // it.
        if (!wait_for_input(0) && shell->pending_interrupt) {
            shell->pending_interrupt = 0;
            shell->caught[SIGINT] = 0;
            putchar('\n');
            return 0;
        }
        ssize_t n = read(0, buffer, (size_t)size - 1);
        if (n > 0) return (int)n;
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return -1;
    }
}

int edit_line(const char *prompt, char *buffer, int size) {
    struct termios saved;
    if (tcgetattr(0, &saved) < 0 || !(saved.c_lflag & ECHO)) return plain_read(prompt, buffer, size);
    EditState e = {};
    e.max = size < 1024 ? size : 1024;
    e.buf = buffer;
    e.prompt = prompt;
    e.prompt_length = (int)strlen(prompt);
    if (settings.flags & EDIT_HISTORY) settings.position = settings.count;
    struct termios raw = saved;
    // With ISIG off, Ctrl-C arrives as byte 3 and is handled in the switch.
    raw.c_lflag &= ~(tcflag_t)(ISIG | ICANON | ECHO | ECHONL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    apply_stdin_tty_modes(&raw);
    struct sigaction winch = {}, old_winch;
    winch.sa_handler = note_window_change;
    sigaction(SIGWINCH, &winch, &old_winch);
    unsigned width = 80, height = 24;
    query_terminal_size(1, &width, &height);
    e.width = width > 0 ? (int)width : 80;
    // Editing happens after the prompt's last newline; a redraw prints only that line.
    if (const char *nl = strrchr(prompt, '\n')) {
        fwrite(prompt, 1, (size_t)(nl + 1 - prompt), stdout);
        e.prompt = nl + 1;
        e.prompt_length = (int)strlen(e.prompt);
    }
    emit(&e, e.prompt, e.prompt_length);
    int result = -2;
    while (result == -2) {
        fflush(nullptr);
        // Buffered bytes are used before polling, which would otherwise wait for a new key while
        // old ones lay unread.
        if (!key_buffer[0]) {
            struct pollfd p = {0, POLLIN, 0};
            // A SIGINT sent from elsewhere (or the key pressed just before the prompt,
            // while the terminal still made signals): end the line as Ctrl-C does, or the
            // next command typed would be the one it cuts short.
            bool interrupted = shell->pending_interrupt;
            bool woken = !interrupted && poll(&p, 1, -1) < 0 && errno == EINTR;
            if (woken) interrupted = shell->pending_interrupt;
            if (interrupted) {
                shell->pending_interrupt = 0;
                shell->caught[SIGINT] = 0;
                cursor_to(&e, e.len);
                // emit has already gone to a new row if the last one filled up, so a newline is
                // needed only in mid-row.
                if (e.cursor % e.width) putchar('\n');
                result = 0;
                break;
            }
            if (woken) {
                if (window_changed) {
                    window_changed = 0;
                    query_terminal_size(1, &width, &height);
                    if (width > 0) e.width = (int)width;
                    redraw(&e);
                }
                continue;
            }
        }
        int key = editor_read_key(0);
        bool tab = key == '\t';
        switch (key) {
        case -1:
            result = -1;
            break;
        case '\n':
        case '\r':
            cursor_to(&e, e.len);
            if (e.cursor % e.width) putchar('\n');
            // Stored before the newline is appended, so history entries hold the bare text.
            remember_line(&e);
            buffer[e.len++] = '\n';
            result = e.len;
            break;
        case 1:
        case KEY_HOME:
            cursor_to(&e, 0);
            break;
        case 2:
        case KEY_LEFT:
            if (e.pos > 0) cursor_to(&e, e.pos - 1);
            break;
        case 3:
            cursor_to(&e, e.len);
            if (e.cursor % e.width) putchar('\n');
            result = 0;
            break;
        case 4:
            // Ctrl-D ends the input only on an empty line; elsewhere it deletes the character
            // under the cursor.
            if (e.len == 0) {
                result = -1;
                errno = 0;
            } else {
                delete_at_cursor(&e);
            }
            break;
        case 5:
        case KEY_END:
            cursor_to(&e, e.len);
            break;
        case 6:
        case KEY_RIGHT:
            if (e.pos < e.len) cursor_to(&e, e.pos + 1);
            break;
        case 8:
        case 127:
            if (e.pos > 0) {
                cursor_to(&e, e.pos - 1);
                delete_at_cursor(&e);
            }
            break;
        case '\t':
            if (settings.flags & EDIT_COMPLETION) complete(&e);
            break;
        case 11:
            e.len = e.pos;
            fputs("\x1b[J", stdout);
            break;
        case 12:
            fputs("\x1b[H", stdout);
            // The terminal is now at the top left, so redraw must not climb; its erase then clears
            // the rest of the screen.
            e.cursor = 0;
            redraw(&e);
            break;
        case 14:
        case KEY_DOWN:
            if (!recall_history(&e, 1)) putchar(7);
            break;
        case 16:
        case KEY_UP:
            if (!recall_history(&e, -1)) putchar(7);
            break;
        case 21:
            memmove(e.buf, e.buf + e.pos, (size_t)(e.len - e.pos));
            e.len -= e.pos;
            e.pos = 0;
            redraw(&e);
            break;
        case 23: {
            // Blanks before the cursor go first, then the word: with "ls foo  " and the cursor at
            // 8, start moves to 6 and then to 3, leaving "ls ".
            int start = e.pos;
            while (start > 0 && e.buf[start - 1] == ' ') start--;
            while (start > 0 && e.buf[start - 1] != ' ') start--;
            memmove(e.buf + start, e.buf + e.pos, (size_t)(e.len - e.pos));
            e.len -= e.pos - start;
            e.pos = start;
            redraw(&e);
            break;
        }
        case KEY_DELETE:
            delete_at_cursor(&e);
            break;
        default:
            // Bytes above 127 are accepted too, each counted as one column. Key codes without a
            // case are negative and do nothing.
            if (key >= 32 && key <= 255) insert_char(&e, (char)key);
        }
        e.last_was_tab = tab;
    }
    // No line was entered, so the draft slot is emptied and the next call starts without it.
    if (result <= 0 && (settings.flags & EDIT_HISTORY)) {
        free(settings.history[settings.count]);
        settings.history[settings.count] = nullptr;
    }
    free_matches(&e);
    // The loop is left only through its result, so the terminal modes and the signal handler are
    // put back however editing ends.
    tcsetattr(0, TCSANOW, &saved);
    sigaction(SIGWINCH, &old_winch, nullptr);
    fflush(stdout);
    return result;
}
