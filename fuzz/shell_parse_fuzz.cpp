// The shell's lexer and parser on arbitrary script text: each command must be a tree of
// known nodes with well-formed words, and must render as text and as a tree dump. A
// script must leave nothing behind for the next one (the shell parses eval texts, sourced
// files and its own input one after another): a fixed probe text then parses as itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/shell_tree.h"

static JumpTarget handler;
static ArenaMark start;

static bool is_simple_word(const Node *n, const char *word) {
    return n && n->kind == N_SIMPLE && n->simple.args && !n->simple.args->word.next &&
           strcmp(n->simple.args->word.text, word) == 0 && !n->simple.redirs;
}

static void parse_probe() {
    input_from_text("a\nb\n");
    Node *first = parse_next_command(0);
    if (!is_simple_word(first, "a")) __builtin_trap();
    Node *second = parse_next_command(0);
    if (!is_simple_word(second, "b")) __builtin_trap();
    if (parse_next_command(0) != &parse_eof_marker) __builtin_trap();
    input_pop_source();
}

static void recover() {
    input_pop_to_top();
    parser_reset();
    reset_interrupt_hold();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready;
    static FILE *sink;
    if (!ready) {
        shell_init_state();
        sink = fopen("/dev/null", "w");
        arena_remember(&start);
        ready = true;
    }
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    if (sigsetjmp(handler.buf, 0) == 0) {
        shell->handler = &handler;
        input_from_text(text);
        for (;;) {
            Node *n = parse_next_command(0);
            if (n == &parse_eof_marker) break;
            walk_tree(n, nullptr);
            if (n) {
                fputs(render_command_text(n), sink);
                dump_tree(sink, n);
            }
            // The shell frees each command once it has run.
            arena_rewind(&start);
        }
        input_pop_source();
        if (sigsetjmp(handler.buf, 0) == 0) parse_probe();
        else __builtin_trap();
    } else {
        recover();
    }
    arena_rewind(&start);
    free(text);
    return 0;
}
