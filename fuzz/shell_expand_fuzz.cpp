// The shell's word expansion on the words of arbitrary commands (parameters, arithmetic,
// tilde, field splitting, globbing, quote removal); command substitutions are left out,
// as they would run commands. The fields of a word without parameters must be free of
// the encoding's marker bytes when the script had none (quote removal is complete), and
// a word of plain characters must stay that one word.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/shell_tree.h"

static JumpTarget handler;
static ArenaMark start;
static bool script_has_marker_bytes;

static bool is_plain_word(const char *text) {
    if (text[0] == '~') return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (is_ctl_byte(*p) || strchr("*?[\\", *p)) return false;
    return true;
}

static void expand_and_check(Node *word) {
    if (word->word.substitutions) return;
    StringList fields;
    string_list_init(&fields);
    expand_word_to_fields(word, &fields, EXP_FULL | EXP_TILDE);
    // Values of parameters (and so of ~) may hold any bytes an earlier script gave them.
    bool from_text_alone = word->word.text[0] != '~' && !strchr(word->word.text, CTL_VAR);
    unsigned count = 0;
    for (StringCell *c = fields.head; c; c = c->next, count++)
        if (!script_has_marker_bytes && from_text_alone)
            for (const unsigned char *p = reinterpret_cast<const unsigned char *>(c->text); *p; p++)
                if (is_ctl_byte(*p)) __builtin_trap();
    if (is_plain_word(word->word.text) &&
        (count != 1 || strcmp(fields.head->text, word->word.text) != 0))
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs;
    // Assignments in expansions (${v=x}) pile up variables: start afresh now and then.
    if (runs++ % 50000 == 0) {
        shell_init_state();
        arena_remember(&start);
    }
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    // $'\x88' asks for any byte in plain text.
    script_has_marker_bytes = memmem(data, size, "$'", 2) != nullptr;
    for (size_t i = 0; i < size; i++)
        if (is_ctl_byte(data[i])) script_has_marker_bytes = true;
    // Patterns with a '/' walk whole trees ("/*/*/*"): slow, not wrong. Only literal
    // patterns of this directory are globbed; a parameter may hold any text.
    shell->options[OPT_NOGLOB] = memchr(data, '/', size) || memchr(data, '$', size) ||
                                 memchr(data, '~', size) || memchr(data, '`', size);
    if (sigsetjmp(handler.buf, 0) == 0) {
        shell->handler = &handler;
        input_from_text(text);
        for (;;) {
            Node *n = parse_next_command(0);
            if (n == &parse_eof_marker) break;
            walk_tree(n, expand_and_check);
            arena_rewind(&start);
        }
        input_pop_source();
    } else {
        input_pop_to_top();
        parser_reset();
        reset_interrupt_hold();
    }
    arena_rewind(&start);
    free(text);
    return 0;
}
