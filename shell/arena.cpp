// The shell's scratch arena: bump allocation in blocks, marks to release everything
// of one command at once, and the growing string that words are built on.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "shell/shell.h"

ScratchArena *arena;

void *shell_malloc(size_t size) {
    void *p = malloc(size ? size : 1);
    if (!p) fail_with_message("memory exhausted");
    return p;
}

void *shell_zalloc(size_t size) {
    void *p = calloc(1, size ? size : 1);
    if (!p) fail_with_message("memory exhausted");
    return p;
}

void *shell_realloc(void *p, size_t size) {
    p = realloc(p, size ? size : 1);
    if (!p) fail_with_message("memory exhausted");
    return p;
}

char *shell_strdup(const char *text) {
    size_t n = strlen(text) + 1;
    return static_cast<char *>(memcpy(shell_malloc(n), text, n));
}

static char *block_space(ArenaBlock *b) { return reinterpret_cast<char *>(b) + ARENA_HEADER; }

// Links a fresh block of at least `space` bytes in front and makes it current.
static void arena_new_block(size_t space) {
    // Blocks that pile up (a long list of fields) get ever larger, so what each
    // block costs besides its space stays small; a rewind starts small again.
    size_t run = arena->block_run;
    if (space < run) space = run;
    arena->block_run = run < ARENA_MIN_SPACE ? 2 * ARENA_MIN_SPACE : run < 16384 ? 2 * run : run;
    if (space < ARENA_MIN_SPACE) space = ARENA_MIN_SPACE;
    if (space > SIZE_MAX - ARENA_HEADER) fail_with_message("memory exhausted");
    hold_interrupts();
    ArenaBlock *b = static_cast<ArenaBlock *>(shell_malloc(ARENA_HEADER + space));
    b->prev = arena->current;
    arena->current = b;
    arena->next_free = block_space(b);
    arena->left = space;
    release_interrupts();
}

void *arena_take(size_t n) {
    if (n > SIZE_MAX - 7) fail_with_message("memory exhausted");
    n = (n + 7) & ~size_t(7);
    if (n > arena->left) arena_new_block(n);
    char *p = arena->next_free;
    arena->next_free += n;
    arena->left -= n;
    return p;
}

void arena_give_back(void *p) {
    char *q = static_cast<char *>(p);
    arena->left += (size_t)(arena->next_free - q);
    arena->next_free = q;
}

char *arena_strdup(const char *text) {
    size_t n = strlen(text) + 1;
    return static_cast<char *>(memcpy(arena_take(n), text, n));
}

void arena_remember(ArenaMark *mark) {
    mark->block = arena->current;
    mark->next_free = arena->next_free;
    mark->left = arena->left;
    mark->prev = arena->marks;
    arena->marks = mark;
}

void arena_rewind(ArenaMark *mark) {
    hold_interrupts();
    arena->marks = mark->prev;
    if (arena->current != mark->block) arena->block_run = 0;
    while (arena->current != mark->block) {
        ArenaBlock *b = arena->current;
        arena->current = b->prev;
        free(b);
    }
    arena->next_free = mark->next_free;
    arena->left = mark->left;
    release_interrupts();
}

char *arena_enlarge_string(char *p) {
    size_t used = gs_offset(p);
    size_t room = arena->left;
    // A here-document writer streams its text instead of holding all of it.
    if (arena->heredoc_fd >= 0 && room >= 1024) {
        write_all(arena->heredoc_fd, arena->next_free, used);
        return arena->next_free;
    }
    size_t grown = room * 2;
    if (grown < 128) grown += 128;
    if (grown < room || grown > SIZE_MAX - ARENA_HEADER - 8) fail_with_message("memory exhausted");
    ArenaBlock *old = arena->current;
    hold_interrupts();
    if (arena->next_free == block_space(old) && old != &arena->first) {
        // The string is alone in its block: grow the block itself, then move every
        // mark that pointed into it along with it.
        uintptr_t old_block = reinterpret_cast<uintptr_t>(old);
        uintptr_t old_space = reinterpret_cast<uintptr_t>(block_space(old));
        ArenaBlock *b = static_cast<ArenaBlock *>(shell_realloc(old, ARENA_HEADER + grown));
        for (ArenaMark *m = arena->marks; m; m = m->prev) {
            if (reinterpret_cast<uintptr_t>(m->block) == old_block) {
                m->next_free = block_space(b) + (reinterpret_cast<uintptr_t>(m->next_free) - old_space);
                m->block = b;
            }
        }
        arena->current = b;
        arena->next_free = block_space(b);
    } else {
        ArenaBlock *b = static_cast<ArenaBlock *>(shell_malloc(ARENA_HEADER + grown));
        memcpy(block_space(b), arena->next_free, used);
        b->prev = old;
        arena->current = b;
        arena->next_free = block_space(b);
    }
    arena->left = grown;
    release_interrupts();
    return arena->next_free + used;
}

char *arena_reserve_after(size_t n, char *p) {
    while ((size_t)(gs_end() - p) < n) {
        size_t used = gs_offset(p);
        p = arena_enlarge_string(p);
        // A spilled here-document restarts at the beginning; stop once it fits.
        if (gs_offset(p) < used && (size_t)(gs_end() - p) >= n) break;
    }
    return p;
}

char *gs_put_text(char *p, const char *text, size_t length) {
    while (length) {
        if (p == gs_end()) p = arena_enlarge_string(p);
        size_t chunk = (size_t)(gs_end() - p);
        if (chunk > length) chunk = length;
        memcpy(p, text, chunk);
        p += chunk;
        text += chunk;
        length -= chunk;
    }
    return p;
}

char *gs_claim(char *p) {
    p = gs_put(p, '\0');
    size_t length = gs_offset(p);
    // Rooms are multiples of 8, so the rounded claim always fits; keep it so.
    size_t rounded = (length + 7) & ~size_t(7);
    if (rounded > arena->left) {
        p = arena_reserve_after(rounded - length, p);
        length = gs_offset(p);
    }
    return static_cast<char *>(arena_take(length));
}
