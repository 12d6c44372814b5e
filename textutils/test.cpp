// test, [ and [[: evaluate a condition over files, strings and integers; status 0 when
// true, 1 when false, 2 on a syntax error. The shell also runs this in its own process.
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctype.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "textutils/inprocess_entries.h"

// Words are classified by a fixed table and judged in one of two ways: up to four words are first
// tried by their count alone, and whatever that leaves open goes to a recursive descent grammar in
// which "!" binds tighter than -a, and -a tighter than -o. Both ways end in the same unary and
// binary tests. The grammar shares one TestState, whose position rests on the last word of a term
// when that term returns; callers step forward to look for an operator and step back if there is
// none. Syntax errors jump straight back to test_main, which frees the state and returns 2.
enum class TokenClass : uint8_t { OPERAND, UNARY, BINARY, NEGATION, BOOLEAN, PAREN, END };

// NONE belongs to plain operands and to the end of the words, so comparing a token's op with AND,
// OR or CLOSE_PAREN simply fails there and needs no separate check for the end.
enum class TestOp : uint8_t {
    NONE,
    READABLE, WRITABLE, EXECUTABLE, EXISTS, REGULAR, DIRECTORY, CHAR_DEVICE, BLOCK_DEVICE,
    FIFO, SETUID, SETGID, STICKY, NOT_EMPTY_FILE, TERMINAL, EMPTY_TEXT, NONEMPTY_TEXT,
    SYMLINK, OWNED_BY_EUID, OWNED_BY_EGID, SYMLINK_L, SOCKET,
    TEXT_EQUAL, TEXT_EQUAL2, TEXT_DIFFERENT, TEXT_BEFORE, TEXT_AFTER,
    INT_EQ, INT_NE, INT_GE, INT_GT, INT_LE, INT_LT,
    NEWER, OLDER, SAME_FILE,
    NOT, AND, OR, OPEN_PAREN, CLOSE_PAREN,
};

// The kind steers the parser, while op picks the test to run once the operands are known.
struct TestOperator {
    const char *word;
    TestOp op;
    TokenClass kind;
};

// Searched from the top by exact comparison; no word occurs twice, so the order of the entries
// does not affect the result. -a and -o appear only as connectives, never as unary tests.
constexpr TestOperator test_operators[] = {
    {"-r", TestOp::READABLE, TokenClass::UNARY},
    {"-w", TestOp::WRITABLE, TokenClass::UNARY},
    {"-x", TestOp::EXECUTABLE, TokenClass::UNARY},
    {"-e", TestOp::EXISTS, TokenClass::UNARY},
    {"-f", TestOp::REGULAR, TokenClass::UNARY},
    {"-d", TestOp::DIRECTORY, TokenClass::UNARY},
    {"-c", TestOp::CHAR_DEVICE, TokenClass::UNARY},
    {"-b", TestOp::BLOCK_DEVICE, TokenClass::UNARY},
    {"-p", TestOp::FIFO, TokenClass::UNARY},
    {"-u", TestOp::SETUID, TokenClass::UNARY},
    {"-g", TestOp::SETGID, TokenClass::UNARY},
    {"-k", TestOp::STICKY, TokenClass::UNARY},
    {"-s", TestOp::NOT_EMPTY_FILE, TokenClass::UNARY},
    {"-t", TestOp::TERMINAL, TokenClass::UNARY},
    {"-z", TestOp::EMPTY_TEXT, TokenClass::UNARY},
    {"-n", TestOp::NONEMPTY_TEXT, TokenClass::UNARY},
    {"-h", TestOp::SYMLINK, TokenClass::UNARY},
    {"-O", TestOp::OWNED_BY_EUID, TokenClass::UNARY},
    {"-G", TestOp::OWNED_BY_EGID, TokenClass::UNARY},
    {"-L", TestOp::SYMLINK_L, TokenClass::UNARY},
    {"-S", TestOp::SOCKET, TokenClass::UNARY},
    {"=", TestOp::TEXT_EQUAL, TokenClass::BINARY},
    {"==", TestOp::TEXT_EQUAL2, TokenClass::BINARY},
    {"!=", TestOp::TEXT_DIFFERENT, TokenClass::BINARY},
    {"<", TestOp::TEXT_BEFORE, TokenClass::BINARY},
    {">", TestOp::TEXT_AFTER, TokenClass::BINARY},
    {"-eq", TestOp::INT_EQ, TokenClass::BINARY},
    {"-ne", TestOp::INT_NE, TokenClass::BINARY},
    {"-ge", TestOp::INT_GE, TokenClass::BINARY},
    {"-gt", TestOp::INT_GT, TokenClass::BINARY},
    {"-le", TestOp::INT_LE, TokenClass::BINARY},
    {"-lt", TestOp::INT_LT, TokenClass::BINARY},
    {"-nt", TestOp::NEWER, TokenClass::BINARY},
    {"-ot", TestOp::OLDER, TokenClass::BINARY},
    {"-ef", TestOp::SAME_FILE, TokenClass::BINARY},
    {"!", TestOp::NOT, TokenClass::NEGATION},
    {"-a", TestOp::AND, TokenClass::BOOLEAN},
    {"-o", TestOp::OR, TokenClass::BOOLEAN},
    {"(", TestOp::OPEN_PAREN, TokenClass::PAREN},
    {")", TestOp::CLOSE_PAREN, TokenClass::PAREN},
};
// Adding or removing an operator means changing this number as well.
static_assert(sizeof test_operators / sizeof test_operators[0] == 40);

// These two stand outside the table because their null word must never reach the strcmp in
// classify.
constexpr TestOperator test_operand{nullptr, TestOp::NONE, TokenClass::OPERAND};
constexpr TestOperator test_end{nullptr, TestOp::NONE, TokenClass::END};

// Each "(" costs a few stack frames; far more than any real condition needs, far less
// than the stack of the shell that runs test in its own process.
constexpr int TEST_MAX_NESTING = 1000;

// Permission bits of the access tests, in the "other" position.
constexpr mode_t ACCESS_READ = 4, ACCESS_WRITE = 2, ACCESS_EXEC = 1;

// Lives for one call of test_main. Only `groups` owns memory; `args` points into the caller's
// argument vector.
struct TestState {
    char **args = nullptr;
    int count = 0;
    int pos = 0;  // index of the current token; count and beyond are the end
    // Lowered again only when a group closes properly; after a syntax error the whole state is
    // thrown away.
    int nesting = 0;  // open parentheses around the current token
    // Points to a constant entry, so a pointer saved from here stays valid after the parser moves
    // on. Not set while the words are judged by count alone.
    const TestOperator *token = nullptr;
    gid_t *groups = nullptr;
    int group_count = 0;
    bool groups_fetched = false;
    jmp_buf error_return;
};

// Looks at the spelling only: "=" is an operator even where it serves as a text, and the callers
// settle that from its neighbours.
static const TestOperator *classify(const char *word) {
    for (const TestOperator &entry : test_operators)
        if (strcmp(entry.word, word) == 0) return &entry;
    return &test_operand;
}

static const char *current_word(const TestState *s) {
    return s->pos < s->count ? s->args[s->pos] : nullptr;
}

// Advances to the next token and classifies it.
static const TestOperator *next_token(TestState *s) {
    // The position may run past count and is not clamped, so that one unread_token undoes exactly
    // one next_token even at the end. After a final "!" in three words it is 3, goes to 4 in the
    // search for -a, and returns to 3.
    s->pos++;
    s->token = s->pos < s->count ? classify(s->args[s->pos]) : &test_end;
    return s->token;
}

static void unread_token(TestState *s) {
    s->pos--;
    s->token = s->pos < s->count ? classify(s->args[s->pos]) : &test_end;
}

// The word is left out when it is null or empty, which keeps the message from starting with a bare
// colon.
[[noreturn]] static void syntax_error(TestState *s, const char *word, const char *message) {
    if (word && *word) warn_msg("%s: %s", word, message);
    else warn_msg("%s", message);
    // The jump skips every frame up to test_main, so functions on the way must hold no objects
    // with destructors and no memory that TestState does not own.
    longjmp(s->error_return, 1);
}

// Integer operands are signed 32-bit whatever the width of long.
static int32_t integer_operand(TestState *s, const char *text) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a new one.
    errno = 0;
    char *end;
    long long value = strtoll(text, &end, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        syntax_error(s, text, "out of range");
    while (isspace((unsigned char)*end)) end++;
    // Blanks are accepted on both sides, since strtoll skips the leading ones: " 7 " gives 7, "7x"
    // is an error. An empty text leaves nothing unread and counts as 0.
    if (*end) syntax_error(s, text, "bad number");
    return (int32_t)value;
}

static bool in_caller_groups(TestState *s, gid_t gid) {
    if (gid == getgid() || gid == getegid()) return true;
    if (!s->groups_fetched) {
        // Set before the attempt, so a failed fetch is not repeated; group_count then stays 0 and
        // only the real and effective groups count.
        s->groups_fetched = true;
        for (int room = 32;; room *= 2) {
            s->groups = static_cast<gid_t *>(checked_realloc(s->groups, room * sizeof(gid_t)));
            int n = getgroups(room, s->groups);
            if (n >= 0) {
                s->group_count = n;
                break;
            }
            // EINVAL means the list did not fit: the room goes from 32 to 64, 128 and so on until
            // it does. Other errors end the search.
            if (errno != EINVAL) break;
        }
    }
    for (int i = 0; i < s->group_count; i++)
        if (s->groups[i] == gid) return true;
    return false;
}

// Works from the mode bits and the effective user. Exactly one class of bits decides, the first
// that applies: with mode 0040 the owner is refused reading even as a member of the file's group.
static bool has_access(TestState *s, const char *path, mode_t bit) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    uid_t euid = geteuid();
    if (euid == 0) {
        // Root reads and writes regardless of the mode, but needs at least one execute bit, in
        // whichever class, to execute.
        if (bit != ACCESS_EXEC) return true;
        if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    }
    // The shift moves the bit from the "other" position to the owner's: 4 << 6 is 0400. For the
    // group below, 4 << 3 is 0040.
    if (st.st_uid == euid) return st.st_mode & (bit << 6);
    if (in_caller_groups(s, st.st_gid)) return st.st_mode & (bit << 3);
    return st.st_mode & bit;
}

static bool file_type_is(const char *path, mode_t type) {
    struct stat st;
    // The type field is a code, not a set of flags, so it is compared whole: the code of a block
    // device contains the bit of a directory. stat follows symbolic links, so the type is that of
    // the target.
    return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

static bool file_mode_has(const char *path, mode_t bits) {
    struct stat st;
    return stat(path, &st) == 0 && (st.st_mode & bits);
}

static bool unary_test(TestState *s, TestOp op, const char *operand) {
    struct stat st;
    switch (op) {
    case TestOp::READABLE: return has_access(s, operand, ACCESS_READ);
    case TestOp::WRITABLE: return has_access(s, operand, ACCESS_WRITE);
    case TestOp::EXECUTABLE: return has_access(s, operand, ACCESS_EXEC);
    case TestOp::EXISTS: return stat(operand, &st) == 0;
    case TestOp::REGULAR: return file_type_is(operand, S_IFREG);
    case TestOp::DIRECTORY: return file_type_is(operand, S_IFDIR);
    case TestOp::CHAR_DEVICE: return file_type_is(operand, S_IFCHR);
    case TestOp::BLOCK_DEVICE: return file_type_is(operand, S_IFBLK);
    case TestOp::FIFO: return file_type_is(operand, S_IFIFO);
    case TestOp::SOCKET: return file_type_is(operand, S_IFSOCK);
    case TestOp::SETUID: return file_mode_has(operand, S_ISUID);
    case TestOp::SETGID: return file_mode_has(operand, S_ISGID);
    case TestOp::STICKY: return file_mode_has(operand, S_ISVTX);
    case TestOp::NOT_EMPTY_FILE: return stat(operand, &st) == 0 && st.st_size > 0;
    // An operand that is not a number is a syntax error with status 2, not a false result.
    case TestOp::TERMINAL: return isatty(integer_operand(s, operand));
    case TestOp::EMPTY_TEXT: return *operand == '\0';
    case TestOp::NONEMPTY_TEXT: return *operand != '\0';
    case TestOp::SYMLINK:
    // lstat looks at the link itself; stat would report its target and never a link.
    case TestOp::SYMLINK_L: return lstat(operand, &st) == 0 && S_ISLNK(st.st_mode);
    case TestOp::OWNED_BY_EUID: return stat(operand, &st) == 0 && st.st_uid == geteuid();
    case TestOp::OWNED_BY_EGID: return stat(operand, &st) == 0 && st.st_gid == getegid();
    default: return false;
    }
}

static bool binary_test(TestState *s, TestOp op, const char *left, const char *right) {
    struct stat a, b;
    switch (op) {
    case TestOp::TEXT_EQUAL:
    case TestOp::TEXT_EQUAL2: return strcmp(left, right) == 0;
    case TestOp::TEXT_DIFFERENT: return strcmp(left, right) != 0;
    case TestOp::TEXT_BEFORE: return strcmp(left, right) < 0;
    case TestOp::TEXT_AFTER: return strcmp(left, right) > 0;
    case TestOp::NEWER:
    case TestOp::OLDER:
    case TestOp::SAME_FILE:
        // If either file cannot be examined, all three comparisons are false, so -nt and -ot are
        // not opposites. Equal times, in whole seconds, make both false too.
        if (stat(left, &a) != 0 || stat(right, &b) != 0) return false;
        if (op == TestOp::NEWER) return a.st_mtime > b.st_mtime;
        if (op == TestOp::OLDER) return a.st_mtime < b.st_mtime;
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    default: break;
    }
    // Only the integer operators get this far. The left operand is converted first, so its error
    // is the one reported when both are bad.
    int32_t x = integer_operand(s, left), y = integer_operand(s, right);
    switch (op) {
    case TestOp::INT_EQ: return x == y;
    case TestOp::INT_NE: return x != y;
    case TestOp::INT_GE: return x >= y;
    case TestOp::INT_GT: return x > y;
    case TestOp::INT_LE: return x <= y;
    default: return x < y;
    }
}

// The current token is the left operand and the next one the operator.
static bool binary_form(TestState *s) {
    const char *left = current_word(s);
    const TestOperator *op = next_token(s);
    // Taken before the next step moves on, because the message about a missing right operand
    // quotes the operator.
    const char *op_word = current_word(s);
    if (next_token(s)->kind == TokenClass::END) syntax_error(s, op_word, "argument expected");
    return binary_test(s, op->op, left, current_word(s));
}

static bool or_expression(TestState *s);

static bool primary_term(TestState *s);

// A run of "!" is counted rather than recursed into, so no word list can exhaust the
// stack; a "!" at the end of the words is a true term of its own.
static bool primary(TestState *s) {
    bool negate = false;
    while (s->token->kind == TokenClass::NEGATION) {
        if (next_token(s)->kind == TokenClass::END) return !negate;
        negate = !negate;
    }
    return primary_term(s) != negate;
}

static bool primary_term(TestState *s) {
    const TestOperator *token = s->token;
    if (token->kind == TokenClass::END) syntax_error(s, nullptr, "argument expected");
    if (token->op == TestOp::OPEN_PAREN) {
        if (++s->nesting > TEST_MAX_NESTING)
            syntax_error(s, nullptr, "expression nested too deeply");
        next_token(s);
        bool result = or_expression(s);
        // The inner expression stops on its last word, so the next one must be ")". It stays
        // current as the last word of this term.
        if (next_token(s)->op != TestOp::CLOSE_PAREN)
            syntax_error(s, current_word(s), "closing paren expected");
        s->nesting--;
        return result;
    }
    // With an operator word between two words the binary form wins: "-f = x".
    bool ahead_binary = next_token(s)->kind == TokenClass::BINARY;
    // Must be read before unread_token, while the position is still on the word ahead; it then
    // tells whether a right operand follows.
    bool operand_after = s->pos + 1 < s->count;
    unread_token(s);
    if (ahead_binary && operand_after) return binary_form(s);
    if (token->kind == TokenClass::UNARY) {
        if (s->pos + 1 >= s->count) return true;  // a lone operator word is a non-empty text
        TestOp op = token->op;
        next_token(s);
        // Also reached by "-f =" at the end of the words: nothing follows the "=", so it is taken
        // as the name of the file.
        return unary_test(s, op, current_word(s));
    }
    // A binary operator is the last word here, as in "x =", and binary_form reports the missing
    // operand.
    if (ahead_binary) return binary_form(s);
    return *current_word(s) != '\0';
}

// Chains of -a and -o are loops: the same result as right recursion, since every
// operand is evaluated in order either way, without a stack frame per operand.
static bool and_expression(TestState *s) {
    bool result = primary(s);
    while (next_token(s)->op == TestOp::AND) {
        next_token(s);
        // Evaluated into a variable of its own because evaluating is also parsing: inside `result
        // && primary(s)` a false left side would leave the right operand's words unread.
        bool right = primary(s);
        result = result && right;
    }
    unread_token(s);
    return result;
}

static bool or_expression(TestState *s) {
    bool result = and_expression(s);
    while (next_token(s)->op == TestOp::OR) {
        next_token(s);
        // The operand is a whole chain of -a, which is what makes -a bind tighter: "a -o b -a c"
        // reads as a, or both b and c. It is parsed even when the result is already true.
        bool right = and_expression(s);
        result = result || right;
    }
    unread_token(s);
    return result;
}

// Up to four words the meaning follows from the count alone, before any grammar: one
// word is a text however it reads ("[ ! ]", "[ ( ]"), and with three a binary operator
// in the middle wins over "!" and "(" in front ("[ ! = ! ]", "[ ( = ) ]"). Returns
// -1 when the words need the full grammar.
static int by_word_count(TestState *s, char **w, int n) {
    if (n == 1) return *w[0] != '\0';
    const TestOperator *first = classify(w[0]);
    if (n == 2) {
        if (first->kind == TokenClass::NEGATION) return *w[1] == '\0';
        if (first->kind == TokenClass::UNARY) return unary_test(s, first->op, w[1]);
        return -1;
    }
    if (n == 3) {
        const TestOperator *middle = classify(w[1]);
        if (middle->kind == TokenClass::BINARY) return binary_test(s, middle->op, w[0], w[2]);
        if (middle->op == TestOp::AND) return *w[0] && *w[2];
        if (middle->op == TestOp::OR) return *w[0] || *w[2];
    }
    if (n == 3 || n == 4) {
        if (first->kind == TokenClass::NEGATION) {
            // Shorter word lists are judged by the same rules: "! ( x )" goes to "( x )", then to
            // "x", and the answer is inverted once. An undecided -1 is passed on, not inverted.
            int inner = by_word_count(s, w + 1, n - 1);
            return inner < 0 ? -1 : !inner;
        }
        // At least one word is left between the parentheses, since n is 3 or 4 here.
        if (first->op == TestOp::OPEN_PAREN && strcmp(w[n - 1], ")") == 0)
            return by_word_count(s, w + 1, n - 2);
    }
    return -1;
}

static int evaluate(TestState *s) {
    if (s->count <= 4) {
        // A syntax error inside a test does not come back here as -1; it jumps to test_main.
        int known = by_word_count(s, s->args, s->count);
        if (known >= 0) return known ? 0 : 1;
    }
    s->token = classify(s->args[0]);
    bool result = or_expression(s);
    // The position is on the last word the grammar used, so a further word belongs to nothing: "a
    // b" stops at "a" and reports "b". After a final "!" the position is already at count.
    if (s->pos < s->count && s->pos + 1 < s->count) {
        warn_msg("%s: unknown operand", s->args[s->pos + 1]);
        return 2;
    }
    return result ? 0 : 1;
}

int test_main(int argc, char **argv) {
    const char *name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    argv++, argc--;
    // Under the names "[" and "[[" the last argument must be the matching bracket, which is then
    // dropped and never seen as an operand.
    if (name[0] == '[') {
        const char *closing = name[1] ? "]]" : "]";
        if (argc < 1 || strcmp(argv[argc - 1], closing) != 0) {
            warn_msg("missing %s", closing);
            return 2;
        }
        argc--;
    }
    // No words at all is false, not an error; the code that follows relies on at least one word.
    if (argc < 1) return 1;
    TestState *s = new (checked_zalloc(sizeof(TestState))) TestState;
    s->args = argv;
    s->count = argc;
    int status;
    // `s` is assigned before setjmp and not changed afterwards, so it still holds its value when
    // an error jumps back here.
    if (setjmp(s->error_return)) status = 2;
    else status = evaluate(s);
    // Reached after success and after a syntax error alike. `groups` is null unless a group check
    // needed the list, and free accepts that.
    free(s->groups);
    free(s);
    return status;
}
