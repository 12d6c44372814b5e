// Shell functions: a body is copied off the arena into one heap block with a use
// count, so a function redefined while it runs finishes its old body.
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

// Copies in two passes over the same code: first counting (base null), then filling.
struct TreeCopy {
    // Null during the counting pass: slots then come back null and nothing is written, only the
    // offset moves on.
    char *base;
    // Offset of the next free byte. It starts at sizeof(FunctionRecord) in both passes, because
    // the record sits at the head of the same block.
    size_t used;
};

// Rounds the offset up to a multiple of 8 before taking the slot, since a string may have left it
// anywhere: at 29 the slot starts at (29 + 7) & ~7 = 32. Memory comes back uninitialised.
template <typename T>
static T *copy_slot(TreeCopy *c) {
    size_t at = (c->used + 7) & ~size_t(7);
    c->used = at + sizeof(T);
    return c->base ? reinterpret_cast<T *>(c->base + at) : nullptr;
}

// Strings are packed without alignment; the next copy_slot rounds up again. "abc" at offset 40
// takes 4 bytes and leaves 44, so a node after it starts at 48.
static char *copy_text(const char *s, TreeCopy *c) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1, at = c->used;
    c->used += n;
    if (!c->base) return nullptr;
    return static_cast<char *>(memcpy(c->base + at, s, n));
}

static Node *copy_node(const Node *n, TreeCopy *c);

// The slot is taken before the recursion, so a cell lies ahead of its node and of the rest of the
// list. Recursion goes as deep as the list is long.
static NodeCell *copy_cells(const NodeCell *cell, TreeCopy *c) {
    if (!cell) return nullptr;
    NodeCell *copy = copy_slot<NodeCell>(c);
    Node *node = copy_node(cell->node, c);
    NodeCell *next = copy_cells(cell->next, c);
    if (copy) *copy = NodeCell{next, node};
    return copy;
}

// T must be the struct that belongs to n->kind, as sizeof(T) bytes are read from n. The raw copy
// brings over plain fields, but also pointers into the old tree; the caller has to replace each of
// those with SET, or the copy would refer to arena memory.
template <typename T>
static T *copy_as(const Node *n, TreeCopy *c) {
    T *copy = copy_slot<T>(c);
    if (copy) memcpy(static_cast<void *>(copy), n, sizeof(T));
    return copy;
}

// The value is evaluated before the null test on purpose: in the counting pass copy is null, yet
// the nested copy call must still run to add its size.
#define SET(copy, field, value) \
    do {                        \
        auto v_ = (value);      \
        if (copy) copy->field = v_; \
    } while (0)

// Both passes must visit the same children in the same order, or the fill would not match the size
// that was counted. A pointer field added to a node type needs a SET here too.
static Node *copy_node(const Node *n, TreeCopy *c) {
    if (!n) return nullptr;
    switch (n->kind) {
    case N_SIMPLE: {
        NodeSimple *s = copy_as<NodeSimple>(n, c);
        SET(s, assigns, copy_node(n->simple.assigns, c));
        SET(s, args, copy_node(n->simple.args, c));
        SET(s, redirs, copy_node(n->simple.redirs, c));
        return reinterpret_cast<Node *>(s);
    }
    case N_PIPELINE: {
        NodePipeline *p = copy_as<NodePipeline>(n, c);
        SET(p, commands, copy_cells(n->pipeline.commands, c));
        return reinterpret_cast<Node *>(p);
    }
    case N_REDIRECTED:
    case N_BACKGROUND:
    case N_SUBSHELL: {
        NodeRedir *r = copy_as<NodeRedir>(n, c);
        SET(r, body, copy_node(n->redir.body, c));
        SET(r, redirs, copy_node(n->redir.redirs, c));
        return reinterpret_cast<Node *>(r);
    }
    case N_AND:
    case N_OR:
    case N_SEQUENCE:
    case N_WHILE:
    case N_UNTIL: {
        NodeBinary *b = copy_as<NodeBinary>(n, c);
        SET(b, left, copy_node(n->binary.left, c));
        SET(b, right, copy_node(n->binary.right, c));
        return reinterpret_cast<Node *>(b);
    }
    case N_IF: {
        NodeIf *i = copy_as<NodeIf>(n, c);
        SET(i, condition, copy_node(n->if_.condition, c));
        SET(i, then_part, copy_node(n->if_.then_part, c));
        SET(i, else_part, copy_node(n->if_.else_part, c));
        return reinterpret_cast<Node *>(i);
    }
    case N_FOR: {
        NodeFor *f = copy_as<NodeFor>(n, c);
        SET(f, words, copy_node(n->for_.words, c));
        SET(f, body, copy_node(n->for_.body, c));
        SET(f, var, copy_text(n->for_.var, c));
        return reinterpret_cast<Node *>(f);
    }
    case N_CASE: {
        NodeCase *k = copy_as<NodeCase>(n, c);
        SET(k, subject, copy_node(n->case_.subject, c));
        SET(k, items, copy_node(n->case_.items, c));
        return reinterpret_cast<Node *>(k);
    }
    case N_CASE_ITEM: {
        NodeCaseItem *i = copy_as<NodeCaseItem>(n, c);
        SET(i, next, copy_node(n->item.next, c));
        SET(i, patterns, copy_node(n->item.patterns, c));
        SET(i, body, copy_node(n->item.body, c));
        return reinterpret_cast<Node *>(i);
    }
    case N_FUNCTION: {
        NodeFunction *f = copy_as<NodeFunction>(n, c);
        SET(f, body, copy_node(n->function.body, c));
        SET(f, name, copy_text(n->function.name, c));
        return reinterpret_cast<Node *>(f);
    }
    case N_WORD: {
        NodeWord *w = copy_as<NodeWord>(n, c);
        SET(w, next, copy_node(n->word.next, c));
        SET(w, text, copy_text(n->word.text, c));
        SET(w, substitutions, copy_cells(n->word.substitutions, c));
        return reinterpret_cast<Node *>(w);
    }
    case N_DUP_OUT:
    case N_DUP_IN: {
        NodeDup *d = copy_as<NodeDup>(n, c);
        SET(d, next, copy_node(n->dup.next, c));
        SET(d, word, copy_node(n->dup.word, c));
        // The raw copy carried over the old pointer, whose text is not part of this block.
        SET(d, expanded, static_cast<char *>(nullptr));
        return reinterpret_cast<Node *>(d);
    }
    case N_HEREDOC:
    case N_HEREDOC_LITERAL: {
        NodeHeredoc *h = copy_as<NodeHeredoc>(n, c);
        SET(h, next, copy_node(n->heredoc.next, c));
        SET(h, body, copy_node(n->heredoc.body, c));
        return reinterpret_cast<Node *>(h);
    }
    case N_NOT: {
        NodeNot *x = copy_as<NodeNot>(n, c);
        SET(x, body, copy_node(n->not_.body, c));
        return reinterpret_cast<Node *>(x);
    }
    // Every kind without a case above lands here and is copied with the size of NodeFile, so a
    // kind with another layout needs its own case.
    default: {  // file redirections
        NodeFile *f = copy_as<NodeFile>(n, c);
        SET(f, next, copy_node(n->file.next, c));
        SET(f, target, copy_node(n->file.target, c));
        SET(f, expanded, static_cast<char *>(nullptr));
        return reinterpret_cast<Node *>(f);
    }
    }
}

// The count holds running calls only, not the definition itself. A function redefined during its
// one call goes from 1 to 0 here, and the end of the call takes it to -1, which frees it. Record
// and tree share one block, so one free releases both.
void drop_function_use(FunctionRecord *f) {
    if (--f->use_count < 0) free(f);
}

void install_function(const char *name, Node *body) {
    TreeCopy sizing = {nullptr, sizeof(FunctionRecord)};
    copy_node(body, &sizing);
    hold_interrupts();
    FunctionRecord *f = static_cast<FunctionRecord *>(shell_malloc(sizing.used));
    TreeCopy fill = {reinterpret_cast<char *>(f), sizeof(FunctionRecord)};
    f->use_count = 0;
    f->body = copy_node(body, &fill);
    // The table hands back the record it replaced, whose definition no longer counts as a use.
    FunctionRecord *old = cmdtable_set_function(name, f);
    if (old) drop_function_use(old);
    release_interrupts();
}

extern int call_nesting;
extern int loop_nesting;

// Runaway recursion must end in an error, not in a crash on the stack's end: a level
// costs the evaluator a few kilobytes, the stack of a small board is a few megabytes.
constexpr int MAX_FUNCTION_NESTING = 1000;

// Returns 1 if the body was left by a jump to the handler set here and 0 if it ran to its end. The
// jump is not passed on, so the caller has to look at the result.
int call_function(FunctionRecord *f, int argc, char **argv, int flags) {
    if (call_nesting >= MAX_FUNCTION_NESTING) fail_with_message("functions nested too deeply");
    PositionalParams saved_params = vars->positional;
    LocalEntry *saved_locals = local_list;
    // A function body starts outside any loop: break and continue there do not reach
    // the loops of its caller.
    volatile int saved_loops = loop_nesting;
    JumpTarget jt;
    JumpTarget *saved = shell->handler;
    volatile int passed = 0;
    if (sigsetjmp(jt.buf, 0)) {
        passed = 1;
    } else {
        install_handler(&jt);
        hold_interrupts();
        local_list = nullptr;
        f->use_count++;
        call_nesting++;
        loop_nesting = 0;
        // The arguments start after the name: "f a b" arrives with argc 3 and gives 2 parameters,
        // beginning at argv + 1.
        vars->positional = PositionalParams{argc - 1, 1, -1, 0, argv + 1};
        release_interrupts();
        // Of the caller's flags only EV_TESTED reaches the body.
        run_node(f->body, flags & EV_TESTED);
    }
    // The normal end and the jump meet here, so the caller's state comes back either way.
    hold_interrupts();
    call_nesting--;
    loop_nesting = saved_loops;
    // This may free f, so nothing below may touch it.
    drop_function_use(f);
    // Must run while local_list is still this call's own list; the caller's list is put back after
    // it.
    var_restore_locals();
    local_list = saved_locals;
    positional_release();
    vars->positional = saved_params;
    shell->handler = saved;
    // A return ends at this function: its bit is cleared, while other pending jumps stay set for
    // the caller.
    pending_jump &= ~SKIP_FUNCTION;
    release_interrupts();
    return passed;
}
