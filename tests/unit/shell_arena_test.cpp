// The shell's scratch arena: marks, rewinding, and the growing string moving with
// the marks that point into its block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "shell/shell.h"

namespace {

class ShellArena : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!shell) shell_init_state();
    }
};

TEST_F(ShellArena, takes_aligned_pieces_and_rewinds_to_a_mark) {
    ArenaMark mark;
    arena_remember(&mark);
    char *a = static_cast<char *>(arena_take(3));
    char *b = static_cast<char *>(arena_take(5));
    EXPECT_EQ(b - a, 8);
    for (int i = 0; i < 50; i++) arena_take(400);  // many fresh blocks
    EXPECT_NE(arena->current, mark.block);
    arena_rewind(&mark);
    EXPECT_EQ(arena->current, mark.block);
    EXPECT_EQ(arena->next_free, mark.next_free);
    EXPECT_EQ(arena->left, mark.left);
    EXPECT_EQ(arena->marks, mark.prev);
}

TEST_F(ShellArena, gives_back_the_last_piece) {
    ArenaMark mark;
    arena_remember(&mark);
    arena_take(16);
    size_t left = arena->left;
    char *p = static_cast<char *>(arena_take(24));
    arena_give_back(p);
    EXPECT_EQ(arena->left, left);
    EXPECT_EQ(arena->next_free, p);
    arena_rewind(&mark);
}

TEST_F(ShellArena, growing_string_keeps_its_text_through_many_moves) {
    ArenaMark mark;
    arena_remember(&mark);
    std::string expected;
    char *p = gs_start();
    for (int i = 0; i < 20000; i++) {
        char c = (char)('a' + i % 26);
        p = gs_put(p, c);
        expected += c;
        if (i == 777) {
            // An offset taken early still finds its byte after the string moved.
            size_t at = gs_offset(p) - 1;
            for (int j = 0; j < 5000; j++) p = gs_put(p, 'x');
            expected.append(5000, 'x');
            EXPECT_EQ(*gs_at(at), 'a' + 777 % 26);
        }
    }
    char *text = gs_claim(p);
    EXPECT_EQ(std::string(text), expected);
    // The claimed text is no longer the growing string.
    EXPECT_GE(arena->next_free, text + expected.size() + 1);
    arena_rewind(&mark);
}

TEST_F(ShellArena, marks_into_a_moved_block_follow_it) {
    ArenaMark outer;
    arena_remember(&outer);
    // Fill a heap block exactly, so the string starts in a block of its own.
    arena_take(arena->left);
    arena_take(1000);
    arena_take(arena->left);
    char *p = gs_start();
    p = gs_put(p, 'q');  // copied into a fresh block, where it is alone
    ArenaMark inner;
    arena_remember(&inner);
    ASSERT_EQ(inner.next_free, gs_start());
    size_t used = gs_offset(p);
    int moves = 0;
    // Some allocators grow a block in place for a long time: go on until it moves.
    int added = 0;
    for (; added < 100000 || (moves == 0 && added < 16000000); added++) {
        ArenaBlock *b = arena->current;
        p = gs_put(p, 'r');
        moves += b != arena->current;
    }
    used += added;
    EXPECT_GT(moves, 0);  // otherwise this test shows nothing
    // The block was grown in place or moved: the mark must point into it either way.
    EXPECT_EQ(inner.block, arena->current);
    EXPECT_EQ(inner.next_free, gs_start());
    EXPECT_EQ(gs_offset(p), used);
    EXPECT_EQ(*gs_start(), 'q');
    arena_rewind(&inner);
    EXPECT_EQ(arena->next_free, inner.next_free);
    arena_rewind(&outer);
    EXPECT_EQ(arena->current, outer.block);
}

TEST_F(ShellArena, string_in_a_shared_block_is_copied_out) {
    ArenaMark mark;
    arena_remember(&mark);
    char *piece = static_cast<char *>(arena_take(8));
    strcpy(piece, "keep");
    ArenaBlock *shared = arena->current;
    char *p = gs_start();
    for (int i = 0; i < 3000; i++) p = gs_put(p, 'z');
    EXPECT_NE(arena->current, shared);
    EXPECT_STREQ(piece, "keep");
    EXPECT_EQ(gs_offset(p), 3000u);
    arena_rewind(&mark);
    EXPECT_EQ(arena->current, mark.block);
}

TEST_F(ShellArena, reserve_makes_room_after_the_write_position) {
    ArenaMark mark;
    arena_remember(&mark);
    char *p = gs_put_text(gs_start(), "abc", 3);
    p = arena_reserve_after(10000, p);
    EXPECT_GE((size_t)(gs_end() - p), 10000u);
    EXPECT_EQ(memcmp(gs_start(), "abc", 3), 0);
    arena_rewind(&mark);
}

TEST_F(ShellArena, here_document_text_spills_into_its_descriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ArenaMark mark;
    arena_remember(&mark);
    arena_take(arena->left);
    char *p = gs_start();
    for (int i = 0; i < 2048; i++) p = gs_put(p, 'A');  // room grows past 1024 first
    arena->heredoc_fd = fds[1];
    std::string expected(2048, 'A');
    for (int i = 0; i < 30000; i++) {
        p = gs_put(p, (char)('0' + i % 10));
        expected += (char)('0' + i % 10);
    }
    arena->heredoc_fd = -1;
    write_all(fds[1], gs_start(), gs_offset(p));
    close(fds[1]);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, (size_t)n);
    close(fds[0]);
    EXPECT_EQ(got, expected);
    EXPECT_LT(arena->left, 8192u);  // it streamed instead of holding everything
    arena_rewind(&mark);
}

}  // namespace
