// Walks the command trees the shell's parser builds, for the shell harnesses: every
// word's encoding must be well formed, and each command substitution marker must have
// its parsed command.
#pragma once
#include <cstdio>

#include "shell/shell.h"

using WordVisitor = void (*)(Node *word);

// One pass counts what the word opens, closes and marks, and the totals are compared at the end.
// Two substitution markers with one cell in the list trap, and so does a list longer than its
// markers.
inline void check_word_encoding(const Node *w) {
    unsigned opened = 0, closed = 0, markers = 0, substitutions = 0;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(w->word.text); *s; s++) {
        if (*s == CTL_ESC) {
            if (!s[1]) __builtin_trap();  // an escape always has its byte
            // The byte after CTL_ESC is literal and is skipped, so a marker value standing there
            // is not counted.
            s++;
        } else if (*s == CTL_VAR) {
            if (!s[1]) __builtin_trap();  // and a parameter its subtype
            opened++;
            s++;
        } else if (*s == CTL_ENDVAR) {
            closed++;
        } else if (*s == CTL_BACKQ || *s == CTL_BACKQ_QUOTED) {
            markers++;
        }
    }
    for (const NodeCell *c = w->word.substitutions; c; c = c->next) substitutions++;
    // Only totals are compared: two opened and one closed pass, one opened and two closed trap.
    if (closed > opened || markers != substitutions) __builtin_trap();
}

// Declared ahead because words and commands nest in each other: walk_words enters a substitution's
// command, and walk_tree enters that command's words.
void walk_tree(Node *n, WordVisitor visit);

inline void walk_words(Node *w, WordVisitor visit) {
    for (; w; w = w->word.next) {
        if (w->kind != N_WORD) __builtin_trap();
        // Checked first, so the visitor gets only words whose encoding has passed.
        check_word_encoding(w);
        for (NodeCell *c = w->word.substitutions; c; c = c->next) walk_tree(c->node, visit);
        if (visit) visit(w);
    }
}

inline void walk_redirections(Node *r, WordVisitor visit) {
    // The link is read through the file member whatever the kind, so each redirection struct must
    // keep its next pointer in the same place.
    for (; r; r = r->file.next) {
        if (!is_redirection_kind(r->kind) && r->kind != N_HEREDOC_LITERAL) __builtin_trap();
        if (r->kind == N_DUP_OUT || r->kind == N_DUP_IN) {
            // A duplication may lack its word and a heredoc its body, while a file redirection
            // without a target traps.
            if (r->dup.word) walk_words(r->dup.word, nullptr);
        } else if (r->kind == N_HEREDOC_LITERAL) {
            // A quoted delimiter keeps the body as raw text, not as an encoded word.
        } else if (r->kind == N_HEREDOC) {
            if (r->heredoc.body) walk_words(r->heredoc.body, nullptr);
        } else {
            if (!r->file.target) __builtin_trap();
            walk_words(r->file.target, nullptr);
        }
    }
}

// Null is accepted as an empty command, such as an absent else part. The visitor reaches only the
// arguments of simple commands and the words of for loops; assignments, redirection targets, case
// subjects and patterns are walked with a null visitor, and so are commands substituted inside
// them.
inline void walk_tree(Node *n, WordVisitor visit) {
    if (!n) return;
    switch (n->kind) {
    case N_SIMPLE:
        walk_words(n->simple.assigns, nullptr);
        walk_words(n->simple.args, visit);
        walk_redirections(n->simple.redirs, visit);
        break;
    case N_PIPELINE:
        if (!n->pipeline.commands) __builtin_trap();
        for (NodeCell *c = n->pipeline.commands; c; c = c->next) walk_tree(c->node, visit);
        break;
    case N_REDIRECTED:
    case N_BACKGROUND:
    case N_SUBSHELL:
        walk_tree(n->redir.body, visit);
        walk_redirections(n->redir.redirs, visit);
        break;
    case N_AND:
    case N_OR:
    case N_SEQUENCE:
    case N_WHILE:
    case N_UNTIL:
        walk_tree(n->binary.left, visit);
        walk_tree(n->binary.right, visit);
        break;
    case N_IF:
        walk_tree(n->if_.condition, visit);
        walk_tree(n->if_.then_part, visit);
        walk_tree(n->if_.else_part, visit);
        break;
    case N_FOR:
        if (!n->for_.var) __builtin_trap();
        walk_words(n->for_.words, visit);
        walk_tree(n->for_.body, visit);
        break;
    case N_CASE:
        walk_words(n->case_.subject, nullptr);
        for (Node *item = n->case_.items; item; item = item->item.next) {
            if (item->kind != N_CASE_ITEM) __builtin_trap();
            walk_words(item->item.patterns, nullptr);
            walk_tree(item->item.body, visit);
        }
        break;
    case N_FUNCTION:
        if (!n->function.name) __builtin_trap();
        walk_tree(n->function.body, visit);
        break;
    case N_NOT:
        walk_tree(n->not_.body, visit);
        break;
    default:
        __builtin_trap();  // no other kind stands for a command
    }
}
