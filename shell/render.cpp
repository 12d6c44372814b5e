// Printing command trees: the command text shown in job listings, and a structural
// dump that shows node kinds and the word encoding byte by byte.
#include <cstring>

#include "shell/shell.h"

// ---------------------------------------------------------------------------
// Command text, built on the growing string.

static char *put_text(char *p, const char *text) { return gs_put_text(p, text, strlen(text)); }
// The renderers pass p, the end of the text so far, through each call. Each put returns the new
// end, which must replace the old one.
static char *render_node(char *p, const Node *n);

// Indexed by the masked kind of a variable reference, so the order must follow the VAR_ kinds. The
// optional colon of forms like `:-` is written separately.
static const char *const var_operators[16] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##",
                                              "", "", ":", "/", "//", ""};

// Renders an encoded word up to its end or the 0x83 ending an operand.
static const char *render_encoded(char **pp, const char *s, const NodeCell **subs) {
    // Works on a local copy of the end pointer, which must be stored back through pp before a
    // recursive call and on return.
    char *p = *pp;
    bool in_quotes = false;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        // Returns with s on the marker, so the caller can tell a finished operand from the end of
        // the string.
        if (c == CTL_ENDVAR) break;
        switch (c) {
        case CTL_ESC:
            if (!s[1]) break;
            c = (unsigned char)*++s;
            // Outside quotes every escaped character keeps a backslash. Inside, only the four that
            // are special there do: an escaped $ prints as \$, an escaped a as plain a.
            if (!in_quotes || strchr("\"\\$`", c)) p = gs_put(p, '\\');
            p = gs_put(p, c);
            break;
        case CTL_QUOTEMARK:
            in_quotes = !in_quotes;
            p = gs_put(p, '"');
            break;
        case CTL_BACKQ:
        case CTL_BACKQ_QUOTED:
            p = put_text(p, "$(");
            // Substituted commands are not in the text but in a list, in order of their markers.
            // The cursor is shared with nested operands, so each marker takes the next tree.
            if (*subs) {
                p = render_node(p, (*subs)->node);
                *subs = (*subs)->next;
            }
            p = gs_put(p, ')');
            break;
        // The marker is followed by a subtype byte, the name, `=`, and for kinds other than plain
        // an operand closed by CTL_ENDVAR. With the colon flag, name x and operand a, the `-` kind
        // prints as ${x:-a}.
        case CTL_VAR: {
            int subtype = (unsigned char)*++s;
            int kind = subtype & VAR_KIND_MASK;
            p = put_text(p, kind == VAR_LENGTH ? "${#" : "${");
            s++;
            while (*s && *s != '=') p = gs_put(p, *s++);
            if (kind != VAR_PLAIN) {
                if (subtype & VAR_COLON) p = gs_put(p, ':');
                p = put_text(p, var_operators[kind]);
                *pp = p;
                s = render_encoded(pp, s + 1, subs);
                p = *pp;
                // The operand ended with the string, not a marker. Stepping back lets the loop's
                // increment land on the terminator instead of passing it.
                if (!*s) s--;
            }
            p = gs_put(p, '}');
            break;
        }
        default:
            p = gs_put(p, c);
        }
    }
    *pp = p;
    return s;
}

static char *render_word(char *p, const Node *w) {
    const NodeCell *subs = w->word.substitutions;
    render_encoded(&p, w->word.text, &subs);
    return p;
}

// With leading set, the separator also precedes the first word. `for` needs this after " in", and
// a simple command needs it for arguments that follow assignments.
static char *render_words(char *p, const Node *w, const char *separator, bool leading) {
    for (; w; w = w->word.next) {
        if (leading) p = put_text(p, separator);
        leading = true;
        p = render_word(p, w);
    }
    return p;
}

static char *render_redirections(char *p, const Node *r) {
    // Indexed by distance from N_TO_FILE, so the ten redirection kinds must stay consecutive and
    // in this order; the names table in dump_redirections relies on the same order.
    static const char *const operators[] = {">", ">", ">|", "<", "<>", ">>", ">&", "<&", "<<", "<<"};
    for (; r; r = r->file.next) {
        char number[16];
        // The descriptor is printed even when it is the default, so `>f` appears as ` 1>f`.
        snprintf(number, sizeof number, " %d", r->file.fd);
        p = put_text(p, number);
        if (r->kind == N_BOTH_TO_FILE) p = gs_put(p, '&');
        p = put_text(p, operators[r->kind - N_TO_FILE]);
        if (r->kind == N_DUP_OUT || r->kind == N_DUP_IN) {
            // The word as written is preferred to the expanded source, so the listing shows
            // `>&$fd` rather than a number. A negative source without a word means close.
            if (r->dup.word) {
                p = render_word(p, r->dup.word);
            } else if (r->dup.source < 0) {
                p = gs_put(p, '-');
            } else {
                snprintf(number, sizeof number, "%d", r->dup.source);
                p = put_text(p, number);
            }
        } else if (r->kind == N_HEREDOC || r->kind == N_HEREDOC_LITERAL) {
            // The body is left out to keep the command on one line.
            p = put_text(p, "...");
        } else {
            p = render_word(p, r->file.target);
        }
    }
    return p;
}

// Appends the text of one tree and returns the new end. A null tree, such as an empty body, adds
// nothing, and so does a kind without a case here.
static char *render_node(char *p, const Node *n) {
    if (!n) return p;
    switch (n->kind) {
    case N_SIMPLE: {
        p = render_words(p, n->simple.assigns, " ", false);
        p = render_words(p, n->simple.args, " ", n->simple.assigns != nullptr);
        return render_redirections(p, n->simple.redirs);
    }
    case N_PIPELINE:
        for (const NodeCell *c = n->pipeline.commands; c; c = c->next) {
            p = render_node(p, c->node);
            if (c->next) p = put_text(p, " | ");
        }
        return n->pipeline.background ? put_text(p, " &") : p;
    case N_REDIRECTED:
        p = render_node(p, n->redir.body);
        return render_redirections(p, n->redir.redirs);
    case N_BACKGROUND:
        p = render_node(p, n->redir.body);
        p = render_redirections(p, n->redir.redirs);
        return put_text(p, " &");
    case N_SUBSHELL:
        p = gs_put(p, '(');
        p = render_node(p, n->redir.body);
        p = gs_put(p, ')');
        return render_redirections(p, n->redir.redirs);
    case N_AND:
    case N_OR:
    case N_SEQUENCE:
        p = render_node(p, n->binary.left);
        p = put_text(p, n->kind == N_AND ? " && " : n->kind == N_OR ? " || " : "; ");
        return render_node(p, n->binary.right);
    case N_IF:
        p = put_text(p, "if ");
        p = render_node(p, n->if_.condition);
        p = put_text(p, "; then ");
        p = render_node(p, n->if_.then_part);
        // Without an else part the keyword is left out as well.
        if (n->if_.else_part) {
            p = put_text(p, "; else ");
            p = render_node(p, n->if_.else_part);
        }
        return put_text(p, "; fi");
    case N_WHILE:
    case N_UNTIL:
        p = put_text(p, n->kind == N_WHILE ? "while " : "until ");
        p = render_node(p, n->binary.left);
        p = put_text(p, "; do ");
        p = render_node(p, n->binary.right);
        return put_text(p, "; done");
    case N_FOR:
        p = put_text(p, "for ");
        p = put_text(p, n->for_.var);
        p = put_text(p, " in");
        p = render_words(p, n->for_.words, " ", true);
        p = put_text(p, "; do ");
        p = render_node(p, n->for_.body);
        return put_text(p, "; done");
    case N_CASE:
        p = put_text(p, "case ");
        p = render_word(p, n->case_.subject);
        p = put_text(p, " in ");
        for (const Node *item = n->case_.items; item; item = item->item.next) {
            p = render_words(p, item->item.patterns, "|", false);
            p = put_text(p, ") ");
            p = render_node(p, item->item.body);
            // Every item ends in ";; ", the last one too, so esac can follow directly.
            p = put_text(p, ";; ");
        }
        return put_text(p, "esac");
    case N_FUNCTION:
        p = put_text(p, n->function.name);
        p = put_text(p, "() { ");
        p = render_node(p, n->function.body);
        return put_text(p, " }");
    case N_NOT:
        p = put_text(p, "! ");
        return render_node(p, n->not_.body);
    default:
        return p;
    }
}

// Builds the whole text in one pass on the growing string, then claims it as the result.
char *render_command_text(const Node *n) { return gs_claim(render_node(gs_start(), n)); }

// ---------------------------------------------------------------------------
// Structural dump for the tests: one S-expression per tree, words with their
// marker bytes spelled out (\E escape, \Pxx reference with subtype, \Z end of
// operand, \C and \D substitutions, \Q quote mark).

static void dump_word(FILE *f, const Node *w);

// Quotes and backslashes are escaped, so a marker such as \E cannot be confused with a backslash
// and an E from the text, which print as \\E. Other bytes outside printable ASCII appear as two
// hex digits, for example \x7f.
static void dump_byte(FILE *f, unsigned char c) {
    if (c == '"' || c == '\\')
        fprintf(f, "\\%c", c);
    else if (c == '\n')
        fputs("\\n", f);
    else if (c == '\t')
        fputs("\\t", f);
    else if (c < 0x20 || c >= 0x7f)
        fprintf(f, "\\x%02x", c);
    else
        putc(c, f);
}

static void dump_text(FILE *f, const char *s) {
    putc('"', f);
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        switch (c) {
        case CTL_ESC:
            fputs("\\E", f);
            // The escaped byte is consumed here, so one that has a marker's value prints as data:
            // \E\x83, not \E\Z.
            if (s[1]) dump_byte(f, (unsigned char)*++s);
            break;
        case CTL_VAR:
            // The subtype is raw binary and is printed in hex at once; the name, `=` and operand
            // follow as ordinary bytes. Subtype 0x12, name x and operand a give \P12x=a\Z.
            fprintf(f, "\\P%02x", (unsigned char)s[1]);
            // A marker at the very end of the string must not move s past the terminator.
            if (s[1]) s++;
            break;
        case CTL_ENDVAR: fputs("\\Z", f); break;
        case CTL_BACKQ: fputs("\\C", f); break;
        case CTL_BACKQ_QUOTED: fputs("\\D", f); break;
        case CTL_QUOTEMARK: fputs("\\Q", f); break;
        default: dump_byte(f, c);
        }
    }
    putc('"', f);
}

static void dump_word(FILE *f, const Node *w) {
    dump_text(f, w->word.text);
    // The trees follow the text in braces, in the order of the \C and \D markers they belong to.
    if (w->word.substitutions) {
        putc('{', f);
        for (const NodeCell *c = w->word.substitutions; c; c = c->next) {
            dump_tree(f, c->node);
            if (c->next) putc(' ', f);
        }
        putc('}', f);
    }
}

static void dump_words(FILE *f, const Node *w, const char *prefix) {
    for (; w; w = w->word.next) {
        fputs(prefix, f);
        dump_word(f, w);
    }
}

static void dump_redirections(FILE *f, const Node *r) {
    // Unlike the listing, this table tells a literal here-document (<<x) from an expanding one.
    static const char *const names[] = {">", "&>", ">|", "<", "<>", ">>", ">&", "<&", "<<", "<<x"};
    for (; r; r = r->file.next) {
        fprintf(f, " (%s %d ", names[r->kind - N_TO_FILE], r->file.fd);
        if (r->kind == N_DUP_OUT || r->kind == N_DUP_IN) {
            if (r->dup.word)
                dump_word(f, r->dup.word);
            else
                fprintf(f, "%d", r->dup.source);
        } else if (r->kind == N_HEREDOC || r->kind == N_HEREDOC_LITERAL) {
            // The body is dumped in full, unlike in the command text.
            if (r->heredoc.body) dump_word(f, r->heredoc.body);
        } else {
            dump_word(f, r->file.target);
        }
        putc(')', f);
    }
}

// Writes one tree as a parenthesised expression starting with its kind. `if a; then b; fi` gives
// (if (simple "a") (simple "b") -).
void dump_tree(FILE *f, const Node *n) {
    if (!n) {
        // A dash holds the place of a missing child, so the positions of the others stay fixed.
        putc('-', f);
        return;
    }
    // Indexed directly by node kind, so it must follow the order of the enumeration. The ten empty
    // names are placeholders that keep "not" at index 26.
    static const char *const names[] = {
        "simple", "pipe", "block", "bg", "subshell", "and", "or", "seq", "if", "while",
        "until", "for", "case", "item", "func", "word", "", "", "", "", "", "", "", "", "",
        "", "not"};
    putc('(', f);
    fputs(names[n->kind], f);
    switch (n->kind) {
    case N_SIMPLE:
        dump_words(f, n->simple.assigns, " =");
        dump_words(f, n->simple.args, " ");
        dump_redirections(f, n->simple.redirs);
        break;
    case N_PIPELINE:
        // Printed right after the kind, giving (pipe& ...) for a background pipeline.
        if (n->pipeline.background) putc('&', f);
        for (const NodeCell *c = n->pipeline.commands; c; c = c->next) {
            putc(' ', f);
            dump_tree(f, c->node);
        }
        break;
    case N_REDIRECTED:
    case N_BACKGROUND:
    case N_SUBSHELL:
        putc(' ', f);
        dump_tree(f, n->redir.body);
        dump_redirections(f, n->redir.redirs);
        break;
    case N_AND:
    case N_OR:
    case N_SEQUENCE:
    case N_WHILE:
    case N_UNTIL:
        putc(' ', f);
        dump_tree(f, n->binary.left);
        putc(' ', f);
        dump_tree(f, n->binary.right);
        break;
    case N_IF:
        putc(' ', f);
        dump_tree(f, n->if_.condition);
        putc(' ', f);
        dump_tree(f, n->if_.then_part);
        putc(' ', f);
        dump_tree(f, n->if_.else_part);
        break;
    case N_FOR:
        fprintf(f, " %s (", n->for_.var);
        // The words get their own parentheses to separate them from the body: (for i ("a" "b")
        // ...). An empty list prints as ().
        for (const Node *w = n->for_.words; w; w = w->word.next) {
            dump_word(f, w);
            if (w->word.next) putc(' ', f);
        }
        fputs(") ", f);
        dump_tree(f, n->for_.body);
        break;
    case N_CASE:
        putc(' ', f);
        dump_word(f, n->case_.subject);
        for (const Node *item = n->case_.items; item; item = item->item.next) {
            fputs(" (", f);
            // Alternatives are joined with a bar, as in ("a"|"b"), and the item's body follows the
            // parenthesis.
            for (const Node *w = item->item.patterns; w; w = w->word.next) {
                dump_word(f, w);
                if (w->word.next) putc('|', f);
            }
            fputs(") ", f);
            dump_tree(f, item->item.body);
        }
        break;
    case N_FUNCTION:
        fprintf(f, " %s ", n->function.name);
        dump_tree(f, n->function.body);
        break;
    case N_NOT:
        putc(' ', f);
        dump_tree(f, n->not_.body);
        break;
    }
    putc(')', f);
}
