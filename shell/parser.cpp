// The lexer and recursive-descent parser: command lines become trees whose words
// carry quoting, parameter references and substitutions as marker bytes.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "shell/shell.h"

#include "core/escape.h"

// ---------------------------------------------------------------------------
// Tokens.

enum Token : int {
    // The order carries meaning: token_names is indexed by these values, everything from T_SEMI up
    // is shown in quotes in messages, and T_BANG onwards runs parallel to keywords. There are 29
    // values, so a set of tokens fits in a 32-bit mask.
    T_EOF, T_NL, T_REDIR, T_WORD, T_SEMI, T_BG, T_AND, T_OR, T_PIPE, T_LP, T_RP, T_DSEMI,
    T_BQUOTE, T_BANG, T_CASE, T_DO, T_DONE, T_ELIF, T_ELSE, T_ESAC, T_FI, T_FOR, T_IF, T_IN,
    T_THEN, T_UNTIL, T_WHILE, T_LBRACE, T_RBRACE
};

static constexpr const char *token_names[] = {
    "end of file", "newline", "redirection", "word", ";", "&", "&&", "||", "|", "(", ")",
    ";;", "`", "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in",
    "then", "until", "while", "{", "}"};

// A set of tokens, one bit per value, that may stand where another command could have begun.
// grammar_list stops in front of them and leaves them for its caller to check.
static constexpr uint32_t list_end_tokens =
    1u << T_EOF | 1u << T_RP | 1u << T_DSEMI | 1u << T_BQUOTE | 1u << T_DO | 1u << T_DONE |
    1u << T_ELIF | 1u << T_ELSE | 1u << T_ESAC | 1u << T_FI | 1u << T_THEN | 1u << T_RBRACE;

// Sorted in strcmp order; keyword i is token T_BANG + i.
static constexpr const char *keywords[] = {"!",  "case", "do",   "done", "elif",  "else",
                                           "esac", "fi",  "for",  "if",   "in",    "then",
                                           "until", "while", "{", "}"};

// One-shot requests to lex_token, set by the grammar just before it asks for a token. KW_RECOGNISE
// turns a matching unquoted word into its keyword token, and KW_SKIP_NEWLINES passes over
// newlines; lex_token clears both before it returns.
constexpr int KW_RECOGNISE = 2, KW_SKIP_NEWLINES = 4, KW_ALL = 7;

// ---------------------------------------------------------------------------
// Character classes by syntax.

enum Syntax : int { SYN_PLAIN, SYN_DQ, SYN_SQ };
// What a character means depends on the quoting around it, so lex_word looks up the class by
// syntax and byte. C_ORD must stay zero, because the tables start zeroed and just the exceptions
// are filled in.
enum CharClass : unsigned char {
    C_ORD, C_NL, C_DELIM, C_DQUOTE, C_SQUOTE, C_DOLLAR, C_BQUOTE, C_BACKSLASH, C_RBRACE,
    C_NEEDESC
};

struct ClassTables {
    unsigned char t[3][256];
};

static constexpr ClassTables make_class_tables() {
    ClassTables c{};
    for (int s = 0; s < 3; s++) {
        c.t[s]['\n'] = C_NL;
        // These bytes get a CTL_ESC in front in all three syntaxes, so even unquoted input bytes
        // of this range are stored escaped; a literal here-document body is the exception.
        for (int b = 0x81; b <= 0x88; b++) c.t[s][b] = C_NEEDESC;
    }
    // Blanks and operators end a word just in plain syntax. Inside either kind of quotes they keep
    // class C_ORD, which is why "a b" stays one word.
    for (unsigned char d : {'\t', ' ', '&', '(', ')', ';', '<', '>', '|'}) c.t[SYN_PLAIN][d] = C_DELIM;
    c.t[SYN_PLAIN]['"'] = c.t[SYN_DQ]['"'] = C_DQUOTE;
    c.t[SYN_PLAIN]['\''] = c.t[SYN_SQ]['\''] = C_SQUOTE;
    c.t[SYN_PLAIN]['$'] = c.t[SYN_DQ]['$'] = C_DOLLAR;
    c.t[SYN_PLAIN]['`'] = c.t[SYN_DQ]['`'] = C_BQUOTE;
    c.t[SYN_PLAIN]['\\'] = c.t[SYN_DQ]['\\'] = C_BACKSLASH;
    c.t[SYN_SQ]['\\'] = C_NEEDESC;
    c.t[SYN_PLAIN]['}'] = c.t[SYN_DQ]['}'] = C_RBRACE;
    // Quoting must survive into the stored word: '*' in quotes becomes CTL_ESC followed by the
    // star, while an unquoted star is stored bare, so the two can be told apart later.
    for (unsigned char e : {'!', '*', '-', '/', ':', '=', '?', '[', ']', '~'})
        c.t[SYN_DQ][e] = c.t[SYN_SQ][e] = C_NEEDESC;
    return c;
}
static constexpr ClassTables char_classes = make_class_tables();

// The mask keeps the index inside the table but also folds negative codes onto real characters:
// HEREDOC_DELIMITER_SEEN, -200, would become 56, the digit 8. lex_word therefore tests for the
// special codes before it asks for a class.
static inline int char_class(int syntax, int c) { return char_classes.t[syntax][c & 0xff]; }

// ---------------------------------------------------------------------------
// Parser state.

struct PendingHeredoc {
    // The queue keeps the order in which the << operators were read, since the bodies follow in
    // that same order after the newline.
    PendingHeredoc *next;
    Node *node;
    char *delimiter;
    int strip_tabs;
};

// Just its address matters: parse_next_command returns it for end of input, so that a null result
// can mean an empty line.
Node parse_eof_marker;
int parser_start_line;

// Kept so that a pushed-back token can be delivered again. The word and redirection variables
// below still belong to it until something new is lexed.
static int last_token;
// There is room for a single token of lookahead; setting this makes lex_operator return last_token
// again without reading input.
static int pushed_back;
static int kw_flags;
// Results of the latest lex_word call, here-document bodies included. The next word overwrites
// them, so the grammar moves them into a node before it asks for another token.
static char *word_text;
static int word_quoted;
static NodeCell *word_substitutions;
// The node of the operator just read, still without its target. complete_redirection must be
// called on it before the next redirection replaces it.
static Node *last_redir;
static int last_redir_strip;
static PendingHeredoc *pending_heredocs;
static int prompting;

// Drops what an abandoned parse left behind. The pending list matters most: its entries and nodes
// are arena memory, and a later newline would otherwise write bodies into them.
void parser_reset() {
    pushed_back = 0;
    kw_flags = 0;
    pending_heredocs = nullptr;
}

void syntax_fail(const char *message) { fail_with_message("syntax error: %s", message); }

// Operators and keywords come back quoted, so T_FI gives "fi" in quotes while T_NL gives the bare
// word newline. The caller supplies the buffer, which lets one message show two tokens.
static const char *token_display(int t, char *buffer, size_t size) {
    if (t >= T_SEMI) {
        snprintf(buffer, size, "\"%s\"", token_names[t]);
        return buffer;
    }
    return token_names[t];
}

// Reports last_token as the culprit. A negative expected leaves out the "expecting" part, for
// places where several tokens would have been acceptable.
[[noreturn]] static void syntax_fail_unexpected(int expected) {
    char got[24], want[24], message[80];
    int n = snprintf(message, sizeof message, "unexpected %s",
                     token_display(last_token, got, sizeof got));
    if (expected >= 0)
        snprintf(message + n, sizeof message - (size_t)n, " (expecting %s)",
                 token_display(expected, want, sizeof want));
    syntax_fail(message);
}

// Nodes are zeroed, so links and optional parts that the grammar does not fill in are null, and
// lists built through tail pointers end by themselves. Just sizeof(T) bytes are allocated: after
// as_node, code may touch only the Node view that matches the kind.
template <typename T>
static T *new_node(int kind) {
    T *n = static_cast<T *>(arena_take(sizeof(T)));
    memset(static_cast<void *>(n), 0, sizeof(T));
    n->kind = kind;
    return n;
}

static Node *as_node(void *p) { return static_cast<Node *>(p); }

// Stores the pointer without copying the text, so the text has to live as long as the tree.
// Callers pass arena strings or literals.
static Node *make_word_node(const char *text, NodeCell *subs) {
    NodeWord *w = new_node<NodeWord>(N_WORD);
    w->text = const_cast<char *>(text);
    w->substitutions = subs;
    return as_node(w);
}

static Node *make_binary(int kind, Node *left, Node *right) {
    NodeBinary *b = new_node<NodeBinary>(kind);
    b->left = left;
    b->right = right;
    return as_node(b);
}

// Whoever finally consumes a newline calls this once. A newline that is given back must not be
// counted yet, or it would count twice when it is read again.
static void count_line() { current_input->line++; }

static int lex_token();
static Node *grammar_list(int mode);
static Node *grammar_command();

// ---------------------------------------------------------------------------
// Here-documents.

constexpr int HEREDOC_DELIMITER_SEEN = -200;

// At the start of a body line: drop tabs for <<-, and recognise the delimiter line.
static int heredoc_line_start(int c, const char *delimiter, int strip) {
    if (strip)
        while (c == '\t') c = input_next_char();
    if (c == INPUT_END) return c;
    // A delimiter written as a pair of empty quotes is empty once unquoted; the body then ends at
    // the first empty line.
    if (!delimiter[0]) {
        if (c != '\n') return c;
        count_line();
        return HEREDOC_DELIMITER_SEEN;
    }
    if (c != (unsigned char)delimiter[0]) return c;
    // complete_redirection limits the delimiter to 79 bytes, so what follows its first character,
    // plus the newline, is at most 79 bytes and fits here.
    char line[80];
    int n = 0, next = 0;
    while (n < 79) {
        next = input_next_char();
        if (next == INPUT_END) break;
        line[n++] = (char)next;
        if (next == '\n') break;
    }
    size_t rest = strlen(delimiter + 1);
    // n includes the newline if one was read. For EOF, rest is 2: the line gives "OF" and a
    // newline, so n is 3; as the last line of input without a newline, n is 2.
    bool ends = next == '\n' ? (size_t)n == rest + 1 : (next == INPUT_END && (size_t)n == rest);
    if (ends && memcmp(line, delimiter + 1, rest) == 0) {
        if (next == '\n') count_line();
        return HEREDOC_DELIMITER_SEEN;
    }
    // The line only began like the delimiter, so what was read ahead goes back to the input. Its
    // newline is left uncounted, because lex_word will meet it again.
    if (n > 0) {
        char *copy = static_cast<char *>(shell_malloc((size_t)n));
        memcpy(copy, line, (size_t)n);
        input_push_text(copy, n, copy);
    }
    return c;
}

static int lex_word(int c, int syntax, const char *delimiter, int strip);

static void lex_pending_heredocs() {
    PendingHeredoc *h = pending_heredocs;
    // Detached before any body is read: a substitution inside a body can queue here-documents of
    // its own, and those must not join the list being walked.
    pending_heredocs = nullptr;
    for (; h; h = h->next) {
        if (prompt_needed) choose_prompt(2);
        // A quoted delimiter has already turned the node into N_HEREDOC_LITERAL. Single-quote
        // syntax then leaves dollars, backquotes and backslashes in the body as plain text.
        int literal = h->node->kind == N_HEREDOC_LITERAL;
        lex_word(input_next_char(), literal ? SYN_SQ : SYN_DQ, h->delimiter, h->strip_tabs);
        h->node->heredoc.body = make_word_node(word_text, word_substitutions);
    }
    // One opened by a substitution inside a body has no lines of its own: its body ends
    // with the substitution. Left pending, it would take later lines into a freed node.
    for (h = pending_heredocs; h; h = h->next) {
        char *empty = static_cast<char *>(arena_take(1));
        *empty = '\0';
        h->node->heredoc.body = make_word_node(empty, nullptr);
    }
    pending_heredocs = nullptr;
}

// ---------------------------------------------------------------------------
// Redirections.

static int lex_redirection(int c, int fd) {
    // Reads just the operator, whose first character is c, with '&' standing for &>. The target
    // word is left to complete_redirection, and one character of lookahead is given back when it
    // was not part of the operator.
    int kind;
    if (c == '>') {
        int c2 = input_next_char();
        kind = c2 == '>' ? N_APPEND : c2 == '|' ? N_CLOBBER : c2 == '&' ? N_DUP_OUT : N_TO_FILE;
        if (kind == N_TO_FILE) input_back_char();
    } else if (c == '<') {
        int c2 = input_next_char();
        last_redir_strip = 0;
        if (c2 == '<') {
            kind = N_HEREDOC;
            if (input_next_char() == '-')
                last_redir_strip = 1;
            else
                input_back_char();
        } else {
            kind = c2 == '&' ? N_DUP_IN : c2 == '>' ? N_READ_WRITE : N_FROM_FILE;
            if (kind == N_FROM_FILE) input_back_char();
        }
    } else {
        kind = N_BOTH_TO_FILE;
    }
    // A negative fd means that no number stood before the operator: the input kinds,
    // here-documents included, then use 0 and the others 1.
    if (fd < 0)
        fd = (kind == N_FROM_FILE || kind == N_READ_WRITE || kind == N_DUP_IN || kind == N_HEREDOC)
                 ? 0
                 : 1;
    Node *n;
    if (kind == N_DUP_OUT || kind == N_DUP_IN) {
        NodeDup *d = new_node<NodeDup>(kind);
        d->fd = fd;
        n = as_node(d);
    } else if (kind == N_HEREDOC) {
        NodeHeredoc *h = new_node<NodeHeredoc>(kind);
        h->fd = fd;
        n = as_node(h);
    } else {
        NodeFile *f = new_node<NodeFile>(kind);
        f->fd = fd;
        n = as_node(f);
    }
    last_redir = n;
    return T_REDIR;
}

static bool all_digits(const char *text) {
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Removes quote marks and escape bytes from a here-document delimiter.
static char *unquote_delimiter(const char *text) {
    // Unquoting only removes bytes, so the length of the source is enough room.
    char *out = static_cast<char *>(arena_take(strlen(text) + 1));
    char *p = out;
    for (; *text; text++) {
        unsigned char c = (unsigned char)*text;
        if (c == CTL_QUOTEMARK) continue;
        // The escaped character is kept and its escape dropped, so a delimiter written E\*F is
        // compared with the body lines as E*F.
        if (c == CTL_ESC && text[1]) c = (unsigned char)*++text;
        *p++ = (char)c;
    }
    *p = '\0';
    return out;
}

// Reads the word after a redirection operator into its node.
static void complete_redirection(Node *n) {
    // The keyword flags are already clear here, so a reserved word works as a target, as in ">
    // if".
    if (lex_token() != T_WORD) syntax_fail_unexpected(-1);
    Node *w = make_word_node(word_text, word_substitutions);
    switch (n->kind) {
    case N_DUP_OUT:
    case N_DUP_IN:
        if (strcmp(word_text, "-") == 0) {
            // A source of -1 records the "-" form, which names no descriptor. The test needs an
            // unquoted "-", since quotes would leave marks in the text.
            n->dup.source = -1;
        } else if (all_digits(word_text) && strlen(word_text) <= 9) {
            // Nine digits at most keep atoi within int: 999999999 fits. Longer numbers, like words
            // such as $fd, are stored as a word instead.
            n->dup.source = atoi(word_text);
        } else {
            n->dup.word = w;
        }
        break;
    case N_HEREDOC: {
        size_t length = strlen(word_text);
        if (length < 1 || length > 79 || strpbrk(word_text, "\x82\x84\x85"))
            syntax_fail("illegal eof marker for << redirection");
        // Quoting any part of the delimiter makes the whole body literal. The kind can change in
        // place because both kinds use the same node layout.
        if (word_quoted) n->kind = N_HEREDOC_LITERAL;
        PendingHeredoc *h = static_cast<PendingHeredoc *>(arena_take(sizeof(PendingHeredoc)));
        h->next = nullptr;
        h->node = n;
        h->delimiter = unquote_delimiter(word_text);
        h->strip_tabs = last_redir_strip;
        PendingHeredoc **tail = &pending_heredocs;
        while (*tail) tail = &(*tail)->next;
        *tail = h;
        break;
    }
    default:
        n->file.target = w;
        break;
    }
}

// ---------------------------------------------------------------------------
// Command substitutions inside words.

static NodeCell **substitution_tail;

// Parses $(...) or `...` in the middle of a word; returns the new write position.
static char *lex_substitution(char *out, bool old_style, bool in_dq) {
    // The unfinished outer word sits in the growing string, which the nested parse needs for its
    // own words. It is copied to the heap here and put back once the substitution has been parsed.
    size_t length = gs_offset(out);
    char *saved = static_cast<char *>(shell_malloc(length + 1));
    memcpy(saved, gs_start(), length);
    NodeCell **volatile tail_saved = substitution_tail;
    PendingHeredoc *volatile outer_heredocs = pending_heredocs;
    volatile int saved_prompting = prompting;
    JumpTarget jt;
    JumpTarget *outer = shell->handler;
    // A syntax error in the nested parse lands here. The heap copy is not arena memory, so it has
    // to be freed before the error is passed on to the outer handler; saved and outer are still
    // valid because nothing assigns them after sigsetjmp.
    if (sigsetjmp(jt.buf, 0)) {
        free(saved);
        shell->handler = outer;
        shell->deferral_depth = shell->deferral_depth - 1;
        unwind_to_handler(shell->exception_kind);
    }
    install_handler(&jt);
    pending_heredocs = nullptr;
    // The backquoted form is read twice: first its text is collected up to the closing backquote
    // with one level of backslashes removed, then that text is parsed as an input of its own. The
    // $( ) form is parsed straight from the current input.
    if (old_style) {
        char *p = gs_start();
        for (;;) {
            int c = input_next_char();
            if (c == '`') break;
            if (c == INPUT_END) syntax_fail("EOF in backquote substitution");
            if (c == '\\') {
                c = input_next_char();
                if (c == '\n') {
                    count_line();
                    continue;
                }
                if (c == INPUT_END) syntax_fail("EOF in backquote substitution");
                // The backslash vanishes before a backslash, backquote or dollar, and before a
                // double quote when the substitution is itself in double quotes. Elsewhere it
                // stays, so \n remains two characters for the second reading.
                if (!(c == '\\' || c == '`' || c == '$' || (c == '"' && in_dq))) p = gs_put(p, '\\');
            } else if (c == '\n') {
                count_line();
                if (prompting) choose_prompt(2);
            }
            p = gs_put(p, c);
        }
        char *text = gs_claim(p);
        input_from_text(text);
        // The nested text is already complete, so reading it must not ask the user for more lines.
        prompting = 0;
    }
    // Mode 2 accepts an empty substitution, whose tree is then null.
    Node *tree = grammar_list(2);
    if (old_style) {
        input_pop_source();
        // The token left over is the end of the collected text. Delivered to the outer parse, it
        // would look like the end of the real input.
        pushed_back = 0;
        prompting = saved_prompting;
    } else if (lex_token() != T_RP) {
        syntax_fail_unexpected(T_RP);
    }
    // Here-documents opened inside still wait for the newline of the outer line.
    PendingHeredoc *inner = pending_heredocs;
    pending_heredocs = outer_heredocs;
    if (inner) {
        PendingHeredoc **tail = &pending_heredocs;
        while (*tail) tail = &(*tail)->next;
        *tail = inner;
    }
    shell->handler = outer;
    substitution_tail = tail_saved;
    // Each substitution adds one cell to the list and one marker byte to the word, in the same
    // order, so the first marker belongs to the first cell.
    NodeCell *cell = static_cast<NodeCell *>(arena_take(sizeof(NodeCell)));
    cell->next = nullptr;
    cell->node = tree;
    *substitution_tail = cell;
    substitution_tail = &cell->next;
    out = gs_put_text(gs_start(), saved, length);
    free(saved);
    return gs_put(out, in_dq ? CTL_BACKQ_QUOTED : CTL_BACKQ);
}

// ---------------------------------------------------------------------------
// Words.

static bool is_name_start(int c) { return c == '_' || (c >= 0 && c < 256 && isalpha(c)); }
// The range test comes first because isalnum is undefined for negative values other than EOF, and
// c may be a special input code.
static bool is_name_char(int c) { return c == '_' || (c >= 0 && c < 256 && isalnum(c)); }
static bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Zero has to be excluded by hand: strchr would find the terminating NUL of the string and report
// a match.
static bool is_special_param(int c) { return c > 0 && c < 128 && strchr("!#$*-?@", c); }

static char *put_escaped_if(char *out, int syntax, int c) {
    if (char_class(syntax, c) == C_NEEDESC) out = gs_put(out, CTL_ESC);
    return gs_put(out, c);
}

// Decodes one backslash escape of a $'...' text; c is the character after it.
static char *lex_c_escape(char *out, int c) {
    if (c == '\'' || c == '"') return gs_put(out, c);
    // An unknown escape keeps its backslash as quoted text. The character after it is given back,
    // so lex_word still handles it in the normal way, the end of input included.
    if (c == INPUT_END || !(strchr("nrbtfav\\x", c) || (c >= '0' && c <= '7'))) {
        out = gs_put(out, CTL_ESC);
        out = gs_put(out, '\\');
        input_back_char();
        return out;
    }
    char digits[5];
    int n = 0;
    digits[n++] = (char)c;
    if (c == 'x' || (c >= '0' && c <= '7')) {
        bool hex = c == 'x';
        // The letter x may be followed by up to three hex digits, and an octal escape has at most
        // three digits in all. The longest case is four characters, which with the NUL fills
        // digits.
        while (n < 4 - !hex) {
            int d = input_next_char();
            if (!(hex ? (d >= 0 && d < 256 && isxdigit(d)) : (d >= '0' && d <= '7'))) {
                input_back_char();
                break;
            }
            digits[n++] = (char)d;
        }
    }
    digits[n] = '\0';
    const char *cursor = digits;
    int byte = (unsigned char)decode_escape(&cursor);
    // An unmoved cursor together with a backslash means that nothing was decoded: the backslash
    // stays as text, and the loop below adds the characters after it.
    if (byte == '\\' && cursor == digits) {
        out = gs_put(out, CTL_ESC);
        out = gs_put(out, '\\');
    } else if (byte != 0) {
        // A NUL would end the encoded word early; it is dropped like input NULs.
        out = put_escaped_if(out, SYN_SQ, byte);
    }
    for (; *cursor; cursor++) out = put_escaped_if(out, SYN_SQ, (unsigned char)*cursor);
    return out;
}

// A backslash-newline may split a parameter name or a ${ } operator: it is skipped.
// Looking past a backslash steps back over one character already; giving the
// backslash back then goes through a pushed text, never a second step back.
static bool backslash_looked_past;

// Reads one character after dropping any joined line ends, so $HO, backslash, newline, ME names
// HOME. The flag describes the latest call alone, so a character must go back through
// unread_joined before the next one is read.
static int next_char_joined() {
    backslash_looked_past = false;
    for (;;) {
        int c = input_next_char();
        if (c != '\\') return c;
        int after = input_next_char();
        if (after != '\n') {
            input_back_char();
            backslash_looked_past = true;
            return c;
        }
        count_line();
        if (prompting) choose_prompt(2);
    }
}

static void unread_joined(int c) {
    if (c == '\\' && backslash_looked_past) input_push_text("\\", 1, nullptr);
    else input_back_char();
    backslash_looked_past = false;
}

constexpr int MAX_BRACE_NESTING = 256;
// State of an open ${...}: it began inside double quotes; a double-quoted part of its
// operand is open (a "}" there is text); its operand is a pattern, in which single
// quotes quote even inside double quotes ("${v#'*'}" strips a literal star).
constexpr unsigned char NEST_IN_DQ = 1, NEST_INNER_DQ = 2, NEST_PATTERN = 4;

// Encodes one word, or one here-document body when delimiter is set, starting with the character c
// that was already read. The result goes into word_text, word_quoted and word_substitutions.
// Digits directly before < or > are not a word: they become the descriptor, and T_REDIR is
// returned instead of T_WORD.
static int lex_word(int c, int syntax, const char *delimiter, int strip) {
    char *out = gs_start();
    const bool heredoc = delimiter != nullptr;
    const bool literal_heredoc = heredoc && syntax == SYN_SQ;
    int quoted = 0;
    bool c_escapes = false;
    bool sq_in_dq = false;  // the open single quotes return to double quotes
    int nest = 0;
    unsigned char nest_dq[MAX_BRACE_NESTING];
    NodeCell *subs = nullptr;
    // A word inside a substitution is lexed while the outer word is still open. Each collects its
    // own list, so the outer tail is set aside here and restored at the end.
    NodeCell **volatile saved_tail = substitution_tail;
    substitution_tail = &subs;

    if (heredoc) c = heredoc_line_start(c, delimiter, strip);
    bool reuse = true;  // c is still to be looked at
    for (;;) {
        if (!reuse) c = input_next_char();
        reuse = false;
        if (c == INPUT_END || c == HEREDOC_DELIMITER_SEEN) break;
        if (c_escapes && c == '\\') {
            out = lex_c_escape(out, input_next_char());
            continue;
        }
        if (c == '\'' && syntax == SYN_DQ && nest > 0 &&
            (nest_dq[nest - 1] & (NEST_PATTERN | NEST_INNER_DQ)) == NEST_PATTERN) {
            syntax = SYN_SQ;
            sq_in_dq = true;
            out = gs_put(out, CTL_QUOTEMARK);
            continue;
        }
        switch (char_class(syntax, c)) {
        case C_ORD:
            out = gs_put(out, c);
            continue;
        case C_NL:
            // An unquoted newline ends the word even inside an open ${, which then fails as a
            // missing brace. Blanks and operators there are kept as text, so ${v:-a b} is a single
            // word.
            if (syntax == SYN_PLAIN) goto word_end;
            out = gs_put(out, c);
            count_line();
            if (prompting) choose_prompt(2);
            if (heredoc) {
                c = heredoc_line_start(input_next_char(), delimiter, strip);
                if (c == INPUT_END || c == HEREDOC_DELIMITER_SEEN) goto body_end;
                reuse = true;
            }
            continue;
        case C_DELIM:
            if (nest == 0) goto word_end;
            out = gs_put(out, c);
            continue;
        case C_NEEDESC:
            // A literal here-document body is stored byte for byte, without the escapes that mark
            // quoted characters in words.
            if (!literal_heredoc) out = gs_put(out, CTL_ESC);
            out = gs_put(out, c);
            continue;
        case C_BACKSLASH: {
            int c2 = input_next_char();
            if (c2 == INPUT_END) {
                out = gs_put(out, CTL_ESC);
                out = gs_put(out, '\\');
                input_back_char();
            } else if (c2 == '\n') {
                count_line();
                if (prompting) choose_prompt(2);
                // Joined onto a line that had nothing yet: the line may still be the end.
                if (heredoc && (out == gs_start() || out[-1] == '\n')) {
                    c = heredoc_line_start(input_next_char(), delimiter, strip);
                    if (c == INPUT_END || c == HEREDOC_DELIMITER_SEEN) goto body_end;
                    reuse = true;
                }
            } else {
                // In double quotes a backslash quotes just a backslash, backquote, dollar or
                // double quote; before anything else it remains as text, so "\n" keeps both
                // characters. In a here-document the double quote is ordinary, and its backslash
                // stays too.
                if (syntax == SYN_DQ && c2 != '\\' && c2 != '`' && c2 != '$' &&
                    (c2 != '"' || heredoc)) {
                    out = gs_put(out, CTL_ESC);
                    out = gs_put(out, '\\');
                }
                // In a pattern inside double quotes "\\" is a quoted backslash, while the
                // backslash kept from "\*" still quotes the star: quote marks tell them apart.
                bool marked = c2 == '\\' && syntax == SYN_DQ && !heredoc && nest > 0 &&
                              (nest_dq[nest - 1] & NEST_IN_DQ);
                if (marked) out = gs_put(out, CTL_QUOTEMARK);
                out = put_escaped_if(out, SYN_SQ, c2);
                if (marked) out = gs_put(out, CTL_QUOTEMARK);
                quoted = 1;
            }
            continue;
        }
        case C_DQUOTE:
            if (syntax == SYN_PLAIN) {
                syntax = SYN_DQ;
                if (!heredoc) out = gs_put(out, CTL_QUOTEMARK);
                continue;
            }
            // Quotes in a here-document body are plain text, except inside the operand of a ${ }.
            if (heredoc && nest == 0) {
                out = gs_put(out, c);
                continue;
            }
            quoted = 1;
            // Within a ${ that began in double quotes, a further double quote opens or closes an
            // inner part without leaving double-quote syntax. In "${v:-"a}b"}" the first brace
            // therefore lies in the inner part and is text, and the second one closes.
            if (nest > 0 && (nest_dq[nest - 1] & NEST_IN_DQ)) nest_dq[nest - 1] ^= NEST_INNER_DQ;
            else syntax = SYN_PLAIN;
            out = gs_put(out, CTL_QUOTEMARK);
            continue;
        case C_SQUOTE:
            if (syntax == SYN_PLAIN) {
                syntax = SYN_SQ;
                if (!heredoc) out = gs_put(out, CTL_QUOTEMARK);
                continue;
            }
            if (heredoc && nest == 0) {
                out = gs_put(out, c);
                continue;
            }
            quoted = 1;
            syntax = sq_in_dq ? SYN_DQ : SYN_PLAIN;
            sq_in_dq = false;
            c_escapes = false;
            out = gs_put(out, CTL_QUOTEMARK);
            continue;
        case C_RBRACE:
            // Only the quoting level that opened the ${ can close it.
            if (nest > 0 && (syntax == SYN_DQ) == ((nest_dq[nest - 1] & NEST_IN_DQ) != 0) &&
                !(nest_dq[nest - 1] & NEST_INNER_DQ)) {
                nest--;
                out = gs_put(out, CTL_ENDVAR);
            } else {
                // In ${v:-"}"} the quoted brace arrives in double-quote syntax while the ${ began
                // outside it, so it is stored as text and the next brace closes.
                out = gs_put(out, c);
            }
            continue;
        case C_BQUOTE:
            out = lex_substitution(out, true, syntax == SYN_DQ);
            continue;
        case C_DOLLAR:
            break;
        }
        // A dollar sign.
        int c2 = next_char_joined();
        if (c2 == '(') {
            // The two parentheses must be adjacent for this refusal; with a blank between them the
            // second one starts a subshell inside the substitution.
            if (input_next_char() == '(') syntax_fail("you disabled math support for $((arith)) syntax");
            input_back_char();
            out = lex_substitution(out, false, syntax == SYN_DQ);
            continue;
        }
        if (c2 == '\'' && syntax == SYN_PLAIN && !heredoc) {
            syntax = SYN_SQ;
            c_escapes = true;
            out = gs_put(out, CTL_QUOTEMARK);
            continue;
        }
        // A dollar followed by none of these is an ordinary character, as in "$%", and what
        // followed it is read again.
        if (!(c2 == '{' || is_name_start(c2) || is_digit(c2) || is_special_param(c2))) {
            out = gs_put(out, '$');
            unread_joined(c2);
            continue;
        }
        out = gs_put(out, CTL_VAR);
        // A parameter is stored as CTL_VAR, a subtype byte, the name and '='. The subtype is known
        // only after the operator has been read, so a zero holds its place; an offset is kept
        // instead of a pointer because the string may move as it grows.
        size_t subtype_at = gs_offset(out);
        out = gs_put(out, 0);
        int kind = VAR_PLAIN;
        bool braces = c2 == '{';
        int n = braces ? next_char_joined() : c2;
        bool named = false;
        // In ${#} the hash is itself the parameter, while in ${#v} it asks for the length of v.
        // The character after it decides.
        if (braces && n == '#') {
            int after = next_char_joined();
            if (after == '}') {
                out = gs_put(out, '#');
                n = after;
                named = true;
            } else {
                kind = VAR_LENGTH;
                n = after;
            }
        }
        if (!named) {
            if (is_name_start(n)) {
                do {
                    out = gs_put(out, n);
                    n = next_char_joined();
                } while (is_name_char(n));
            } else if (is_digit(n)) {
                // All digits in a row belong to the number, with or without braces, so $10 is
                // parameter 10 and not $1 followed by a zero.
                do {
                    out = gs_put(out, n);
                    n = next_char_joined();
                } while (is_digit(n));
            } else if (is_special_param(n)) {
                out = gs_put(out, n);
                n = next_char_joined();
            } else {
                syntax_fail("bad substitution");
            }
        }
        out = gs_put(out, '=');
        if (!braces) {
            // The character after an unbraced name was read just to find its end; in $HOME/x the
            // slash goes back and continues the word.
            unread_joined(n);
        } else if (kind == VAR_LENGTH) {
            // No operator may follow a length. The end mark is written at once, since there is no
            // operand to wait for.
            if (n != '}') syntax_fail("bad substitution");
            out = gs_put(out, CTL_ENDVAR);
        } else {
            int op = n;
            if (op == INPUT_END) syntax_fail("missing '}'");
            switch (op) {
            case '}': break;
            case '-': kind = VAR_MINUS; break;
            case '+': kind = VAR_PLUS; break;
            case '?': kind = VAR_QUESTION; break;
            case '=': kind = VAR_ASSIGN; break;
            case ':': {
                int next = next_char_joined();
                const char *p = next > 0 ? strchr("-+?=", next) : nullptr;
                if (p && *p) {
                    // The position in the string is added to VAR_MINUS, so those four constants
                    // must follow each other in the order "-+?=". For ${v:?text} the offset is 2,
                    // which has to give VAR_QUESTION.
                    kind = (VAR_MINUS + (int)(p - "-+?=")) | VAR_COLON;
                } else if (next == ':' || next == '$' || is_digit(next)) {
                    // The character after the colon already belongs to the operand, so it goes
                    // back: ${v:1:2} continues with "1:2" as text. ${v:-1} does not come here, as
                    // the case above takes it.
                    kind = VAR_SUBSTRING;
                    unread_joined(next);
                } else {
                    syntax_fail("bad substitution");
                }
                break;
            }
            case '%':
            case '#':
            case '/': {
                int next = next_char_joined();
                bool doubled = next == op;
                // A single operator has read the first character of its pattern: in ${v%x} the x
                // goes back, while in ${v%%x} the second % belongs to the operator.
                if (!doubled) unread_joined(next);
                kind = op == '%' ? (doubled ? VAR_TRIM_RIGHT_MAX : VAR_TRIM_RIGHT)
                       : op == '#' ? (doubled ? VAR_TRIM_LEFT_MAX : VAR_TRIM_LEFT)
                                   : (doubled ? VAR_REPLACE_ALL : VAR_REPLACE);
                break;
            }
            default:
                syntax_fail("bad substitution");
            }
            // A plain ${v} is complete here and is stored like $v, without an end mark. The other
            // kinds have an operand, so a level is pushed that C_RBRACE will pop.
            if (kind != VAR_PLAIN) {
                if (nest >= MAX_BRACE_NESTING) syntax_fail("bad substitution");
                bool pattern = (kind >= VAR_TRIM_RIGHT && kind <= VAR_TRIM_LEFT_MAX) ||
                               kind == VAR_REPLACE || kind == VAR_REPLACE_ALL;
                nest_dq[nest++] = (unsigned char)((syntax == SYN_DQ ? NEST_IN_DQ : 0) |
                                                  (pattern ? NEST_PATTERN : 0));
            }
        }
        *gs_at(subtype_at) = (char)(kind | (syntax == SYN_DQ ? VAR_QUOTED : 0));
    }
word_end:
    if (c == INPUT_END && syntax != SYN_PLAIN && !heredoc)
        syntax_fail("unterminated quoted string");
body_end:
    if (nest > 0) syntax_fail("missing '}'");
    substitution_tail = saved_tail;
    // Tells 2>file from x2>file: just unquoted digits, or nothing at all, may stand before the
    // operator. An empty word means that the operator stood alone, and fd remains -1 for the
    // default. The limit of nine digits keeps atoi in range.
    if (!heredoc && (c == '<' || c == '>') && !quoted) {
        size_t length = gs_offset(out);
        bool digits = length <= 9;
        for (const char *p = gs_start(); digits && p < out; p++) digits = is_digit(*p);
        if (digits) {
            int fd = -1;
            if (length) {
                // The digits may fill the string's room to its last byte.
                out = gs_put(out, '\0');
                fd = atoi(gs_start());
            }
            return lex_redirection(c, fd);
        }
    }
    // The character that ended the word is the start of the next token and goes back. A
    // here-document has nothing to return, as its delimiter line is used up.
    if (!heredoc && c != HEREDOC_DELIMITER_SEEN) input_back_char();
    word_text = gs_claim(out);
    word_quoted = quoted;
    word_substitutions = subs;
    return T_WORD;
}

// ---------------------------------------------------------------------------
// Operators and tokens.

static int lex_operator() {
    // The token comes back unchanged and word_text is still its text, so lex_token can apply new
    // keyword flags to it on this second delivery.
    if (pushed_back) {
        pushed_back = 0;
        return last_token;
    }
    if (prompt_needed) choose_prompt(2);
    for (;;) {
        parser_start_line = current_input->line;
        int c = input_next_char();
        switch (c) {
        case ' ':
        case '\t':
            continue;
        case '#':
            while ((c = input_next_char()) != '\n' && c != INPUT_END) {
            }
            // The newline is left in the input, so a comment ends its line just as an empty rest
            // of the line would.
            input_back_char();
            continue;
        case '\\':
            if (input_next_char() == '\n') {
                count_line();
                if (prompting) choose_prompt(2);
                continue;
            }
            input_back_char();
            return last_token = lex_word(c, SYN_PLAIN, nullptr, 0);
        case INPUT_END:
            return last_token = T_EOF;
        case '\n':
            count_line();
            // The prompt is postponed until another token is wanted. A command that is complete at
            // this newline therefore ends without a continuation prompt.
            prompt_needed = prompting;
            return last_token = T_NL;
        case '(':
            return last_token = T_LP;
        case ')':
            return last_token = T_RP;
        case '&': {
            int c2 = input_next_char();
            if (c2 == '&') return last_token = T_AND;
            if (c2 == '>') return last_token = lex_redirection('&', -1);
            input_back_char();
            return last_token = T_BG;
        }
        case '|':
            if (input_next_char() == '|') return last_token = T_OR;
            input_back_char();
            return last_token = T_PIPE;
        case ';':
            if (input_next_char() == ';') return last_token = T_DSEMI;
            input_back_char();
            return last_token = T_SEMI;
        // Words start here, and so do < and >: lex_word ends at once with empty text and hands
        // over to lex_redirection.
        default:
            return last_token = lex_word(c, SYN_PLAIN, nullptr, 0);
        }
    }
}

static int compare_keyword(const void *key, const void *entry) {
    return strcmp(static_cast<const char *>(key), *static_cast<const char *const *>(entry));
}

static int lex_token() {
    // Copied before lexing, because a word may contain a substitution whose own parse sets and
    // clears kw_flags.
    int flags = kw_flags;
    int t;
    for (;;) {
        t = lex_operator();
        if (t == T_NL && (flags & KW_SKIP_NEWLINES)) {
            // Skipping the newline must not skip the bodies that begin right after it, so they are
            // read here before the next token.
            lex_pending_heredocs();
            continue;
        }
        break;
    }
    // Quoting any part of a word stops it from being a keyword, so 'if' in quotes can be run as a
    // command name.
    if (t == T_WORD && !word_quoted && (flags & KW_RECOGNISE)) {
        const void *k = bsearch(word_text, keywords, sizeof keywords / sizeof *keywords,
                                sizeof *keywords, compare_keyword);
        // The index carries over directly: "do" is entry 2, and T_BANG + 2 is T_DO. Storing it in
        // last_token makes the keyword survive a push-back, and word_text still holds its spelling
        // for case patterns.
        if (k) last_token = t = T_BANG + (int)(static_cast<const char *const *>(k) - keywords);
    }
    kw_flags = 0;
    return t;
}

// Uses up the keyword flags but leaves the token pushed back, with any keyword already recognised
// for whoever reads it next.
static bool lex_peek_list_end() {
    int t = lex_token();
    pushed_back = 1;
    return (list_end_tokens >> t) & 1;
}

static void expect(int token) {
    if (lex_token() != token) syntax_fail_unexpected(token);
}

// ---------------------------------------------------------------------------
// Grammar.

static Node *grammar_simple_command() {
    Node *args = nullptr, **args_tail = &args;
    Node *assigns = nullptr, **assigns_tail = &assigns;
    Node *redirs = nullptr, **redirs_tail = &redirs;
    int argument_count = 0;
    bool double_bracket = false;
    for (;;) {
        int t = lex_token();
        if (t == T_WORD) {
            Node *w = make_word_node(word_text, word_substitutions);
            // Assignments count just before the first argument: in "A=1 cmd B=2" the first is an
            // assignment and B=2 is an ordinary argument.
            if (argument_count == 0 && is_assignment_word(word_text)) {
                *assigns_tail = w;
                assigns_tail = &w->word.next;
                continue;
            }
            if (!double_bracket && strcmp(word_text, "[[") == 0) double_bracket = true;
            else if (double_bracket && strcmp(word_text, "]]") == 0) double_bracket = false;
            *args_tail = w;
            args_tail = &w->word.next;
            argument_count++;
        } else if (t == T_REDIR) {
            Node *r = last_redir;
            complete_redirection(r);
            *redirs_tail = r;
            // The redirection may be a file, a duplication or a here-document, so this relies on
            // next having the same place in all three node types.
            redirs_tail = &r->file.next;
        } else if (double_bracket && (t == T_AND || t == T_OR)) {
            // Between [[ and ]] these operators become the arguments -a and -o. Otherwise "[[ a &&
            // b ]]" would be split into two commands at the &&.
            Node *w = make_word_node(t == T_AND ? "-a" : "-o", nullptr);
            *args_tail = w;
            args_tail = &w->word.next;
            argument_count++;
        } else if (t == T_LP && argument_count == 1 && !assigns && !redirs) {
            expect(T_RP);
            const char *name = args->word.text;
            const BuiltinCommand *b = find_builtin(name);
            if (!is_valid_name(name) || (b && (builtin_flags(b) & BUILTIN_SPECIAL)))
                syntax_fail("bad function name");
            // Lets the body start on a later line and be a compound command such as { }; with no
            // flags set, the brace would be read as a plain word.
            kw_flags = KW_ALL;
            NodeFunction *f = new_node<NodeFunction>(N_FUNCTION);
            f->name = args->word.text;
            f->body = grammar_command();
            return as_node(f);
        } else {
            pushed_back = 1;
            break;
        }
    }
    NodeSimple *n = new_node<NodeSimple>(N_SIMPLE);
    n->assigns = assigns;
    n->args = args;
    n->redirs = redirs;
    return as_node(n);
}

// An elif becomes an N_IF in the else part of the one before it, and last follows the innermost. A
// final else hangs there, and a single fi closes the whole chain.
static Node *grammar_if() {
    NodeIf *n = new_node<NodeIf>(N_IF);
    n->condition = grammar_list(0);
    expect(T_THEN);
    n->then_part = grammar_list(0);
    NodeIf *last = n;
    int t = lex_token();
    while (t == T_ELIF) {
        NodeIf *e = new_node<NodeIf>(N_IF);
        last->else_part = as_node(e);
        e->condition = grammar_list(0);
        expect(T_THEN);
        e->then_part = grammar_list(0);
        last = e;
        t = lex_token();
    }
    if (t == T_ELSE) {
        last->else_part = grammar_list(0);
        t = lex_token();
    }
    if (t != T_FI) syntax_fail_unexpected(T_FI);
    return as_node(n);
}

static Node *grammar_for() {
    if (lex_token() != T_WORD || word_quoted || !is_valid_name(word_text))
        syntax_fail("bad for loop variable");
    NodeFor *n = new_node<NodeFor>(N_FOR);
    n->var = word_text;
    kw_flags = KW_RECOGNISE | KW_SKIP_NEWLINES;
    int t = lex_token();
    if (t == T_IN) {
        Node **tail = &n->words;
        while ((t = lex_token()) == T_WORD) {
            Node *w = make_word_node(word_text, word_substitutions);
            *tail = w;
            tail = &w->word.next;
        }
        if (t != T_NL && t != T_SEMI) syntax_fail_unexpected(-1);
        // lex_token reads bodies by itself just while skipping newlines. This newline was returned
        // as a token, so here-documents opened in the word list have to be read here.
        if (t == T_NL) lex_pending_heredocs();
    } else {
        // Without "in" the loop runs over "$@". These are the bytes that lex_word would produce
        // for it, quote marks included.
        static const char all_params[] = {(char)CTL_QUOTEMARK, (char)CTL_VAR,
                                          (char)(VAR_PLAIN | VAR_QUOTED), '@', '=',
                                          (char)CTL_QUOTEMARK, 0};
        n->words = make_word_node(arena_strdup(all_params), nullptr);
        // In "for x do" the token just read is the do itself, which goes back for the expect
        // below; a semicolon is simply used up.
        if (t != T_NL && t != T_SEMI) pushed_back = 1;
    }
    kw_flags = KW_ALL;
    expect(T_DO);
    n->body = grammar_list(0);
    expect(T_DONE);
    return as_node(n);
}

static Node *grammar_case() {
    if (lex_token() != T_WORD) syntax_fail_unexpected(T_WORD);
    NodeCase *n = new_node<NodeCase>(N_CASE);
    n->subject = make_word_node(word_text, word_substitutions);
    kw_flags = KW_RECOGNISE | KW_SKIP_NEWLINES;
    expect(T_IN);
    Node **items_tail = &n->items;
    kw_flags = KW_RECOGNISE | KW_SKIP_NEWLINES;
    int t = lex_token();
    while (t != T_ESAC) {
        // The opening parenthesis is optional. After it no keywords are recognised, so "(esac)" is
        // a pattern, while a bare esac ends the command.
        if (t == T_LP) t = lex_token();
        NodeCaseItem *item = new_node<NodeCaseItem>(N_CASE_ITEM);
        Node **patterns_tail = &item->patterns;
        for (;;) {
            // A keyword in a pattern position is just the word it was read from.
            if (t != T_WORD && !(t >= T_BANG && t != T_ESAC)) syntax_fail_unexpected(T_WORD);
            Node *w = make_word_node(word_text, word_substitutions);
            *patterns_tail = w;
            patterns_tail = &w->word.next;
            t = lex_token();
            if (t != T_PIPE) break;
            t = lex_token();
        }
        if (t != T_RP) syntax_fail_unexpected(T_RP);
        item->body = grammar_list(2);
        *items_tail = as_node(item);
        items_tail = &item->next;
        t = lex_token();
        // The last item may leave out its ;; and go straight to esac.
        if (t == T_ESAC) break;
        if (t != T_DSEMI) syntax_fail_unexpected(T_DSEMI);
        kw_flags = KW_RECOGNISE | KW_SKIP_NEWLINES;
        t = lex_token();
    }
    return as_node(n);
}

static Node *grammar_command() {
    Node *n;
    switch (lex_token()) {
    case T_WORD:
    case T_REDIR:
        // The parser of simple commands wants to see this first token itself, as it may already be
        // an argument, an assignment or a redirection.
        pushed_back = 1;
        return grammar_simple_command();
    case T_LP: {
        NodeRedir *s = new_node<NodeRedir>(N_SUBSHELL);
        s->body = grammar_list(0);
        expect(T_RP);
        n = as_node(s);
        break;
    }
    case T_LBRACE:
        // Braces leave no node of their own: the list inside stands for the group, and is wrapped
        // further down if redirections follow.
        n = grammar_list(0);
        expect(T_RBRACE);
        break;
    case T_IF:
        n = grammar_if();
        break;
    case T_WHILE:
    case T_UNTIL: {
        NodeBinary *w = new_node<NodeBinary>(last_token == T_WHILE ? N_WHILE : N_UNTIL);
        w->left = grammar_list(0);
        expect(T_DO);
        w->right = grammar_list(0);
        expect(T_DONE);
        n = as_node(w);
        break;
    }
    case T_FOR:
        n = grammar_for();
        break;
    case T_CASE:
        n = grammar_case();
        break;
    default:
        syntax_fail_unexpected(-1);
    }
    Node *redirs = nullptr, **tail = &redirs;
    for (;;) {
        // What follows may be a keyword closing an outer command, as in "{ { a; } }". Without this
        // flag the second brace would be lexed as a word and the outer group would not find its
        // end.
        kw_flags = KW_RECOGNISE;
        if (lex_token() != T_REDIR) {
            pushed_back = 1;
            break;
        }
        Node *r = last_redir;
        complete_redirection(r);
        *tail = r;
        tail = &r->file.next;
    }
    if (redirs) {
        // A subshell node has its own place for redirections; other compound commands are wrapped
        // in an N_REDIRECTED node that carries them.
        if (n->kind == N_SUBSHELL) {
            n->redir.redirs = redirs;
        } else {
            NodeRedir *b = new_node<NodeRedir>(N_REDIRECTED);
            b->body = n;
            b->redirs = redirs;
            n = as_node(b);
        }
    }
    return n;
}

static Node *grammar_pipeline() {
    bool negate = false;
    if (lex_token() == T_BANG) {
        negate = true;
        // Reading the ! used up the flags, and the command after it may be a compound one, as in
        // "! if".
        kw_flags = KW_RECOGNISE;
    } else {
        pushed_back = 1;
    }
    Node *n = grammar_command();
    if (lex_token() == T_PIPE) {
        NodePipeline *p = new_node<NodePipeline>(N_PIPELINE);
        NodeCell *cell = static_cast<NodeCell *>(arena_take(sizeof(NodeCell)));
        cell->node = n;
        cell->next = nullptr;
        p->commands = cell;
        do {
            kw_flags = KW_ALL;
            NodeCell *c = static_cast<NodeCell *>(arena_take(sizeof(NodeCell)));
            c->node = grammar_command();
            c->next = nullptr;
            cell->next = c;
            cell = c;
        } while (lex_token() == T_PIPE);
        n = as_node(p);
    }
    pushed_back = 1;
    // The negation goes around the finished pipeline, so "! a | b" negates the pipeline as a whole
    // and not just a.
    if (negate) {
        NodeNot *x = new_node<NodeNot>(N_NOT);
        x->body = n;
        n = as_node(x);
    }
    return n;
}

// && and || have equal rank and group to the left: "a && b || c" becomes an N_OR of (a && b) and
// c. Newlines are allowed after either operator.
static Node *grammar_and_or() {
    Node *n = grammar_pipeline();
    for (;;) {
        int t = lex_token();
        if (t != T_AND && t != T_OR) {
            pushed_back = 1;
            return n;
        }
        kw_flags = KW_ALL;
        Node *right = grammar_pipeline();
        n = make_binary(t == T_AND ? N_AND : N_OR, n, right);
    }
}

// mode 0: ordinary, 1: one command line, 2: the list may be empty.
static Node *grammar_list(int mode) {
    Node *list = nullptr;
    kw_flags = KW_RECOGNISE | KW_SKIP_NEWLINES;
    if (mode == 2 && lex_peek_list_end()) return nullptr;
    for (;;) {
        Node *n = grammar_and_or();
        int t = lex_token();
        if (t == T_BG) {
            // A pipeline has a background flag of its own. An N_REDIRECTED node just changes its
            // kind, which keeps its redirections without another layer, and other commands get a
            // wrapper.
            if (n->kind == N_PIPELINE) {
                n->pipeline.background = 1;
            } else if (n->kind == N_REDIRECTED) {
                n->kind = N_BACKGROUND;
            } else {
                NodeRedir *b = new_node<NodeRedir>(N_BACKGROUND);
                b->body = n;
                n = as_node(b);
            }
        }
        // The sequence grows to the left: "a; b; c" becomes ((a, b), c).
        list = list ? make_binary(N_SEQUENCE, list, n) : n;
        switch (t) {
        case T_EOF:
            if (pending_heredocs)
                lex_pending_heredocs();
            else
                pushed_back = 1;
            return list;
        case T_NL:
            lex_pending_heredocs();
            if (mode == 1) return list;
            break;
        case T_SEMI:
        case T_BG:
            // This token is read without keyword flags and, unless it is a newline, pushed back.
            // The peek below delivers it again with KW_ALL, so a keyword such as done is still
            // recognised.
            if (lex_token() == T_NL) {
                lex_pending_heredocs();
                // A command line ends at its newline, also after ; or &.
                if (mode == 1) return list;
            } else {
                pushed_back = 1;
            }
            break;
        default:
            // On a command line nothing else may follow a command, so a stray ")" fails here.
            // Nested lists hand the token back to the construct that opened them.
            if (mode == 1) syntax_fail_unexpected(-1);
            pushed_back = 1;
            return list;
        }
        kw_flags = KW_ALL;
        if (lex_peek_list_end()) {
            // At the top level only the end of input may follow a separator.
            if (mode == 1 && last_token != T_EOF) syntax_fail_unexpected(-1);
            // The end of input ends their bodies too: a here-document left pending
            // would take lines of the next input into a command already freed.
            if (last_token == T_EOF && pending_heredocs) lex_pending_heredocs();
            return list;
        }
    }
}

// Parses one complete command, over as many lines as it needs. The result is the address of
// parse_eof_marker at end of input, null for an empty line, or else the tree; callers have to test
// for the marker before using it as one.
Node *parse_next_command(int prompt) {
    pushed_back = 0;
    kw_flags = 0;
    prompting = prompt;
    if (prompt) choose_prompt(1);
    int t = lex_token();
    if (t == T_EOF) return &parse_eof_marker;
    if (t == T_NL) return nullptr;
    // The first token was read without keyword flags, so even "if" is a plain word here;
    // grammar_list reads it again with recognition switched on.
    pushed_back = 1;
    return grammar_list(1);
}

// Also true for "!", "{" and "}", as they stand in the same table. The binary search depends on
// that table staying sorted.
bool is_shell_keyword(const char *name) {
    return bsearch(name, keywords, sizeof keywords / sizeof *keywords, sizeof *keywords,
                   compare_keyword) != nullptr;
}
