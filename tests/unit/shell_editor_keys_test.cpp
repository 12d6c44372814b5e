// The line editor's key reader: escape sequences of common terminals, a lone ESC, and
// bytes of a sequence that matched nothing staying buffered.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "shell/editor.h"

namespace {

// Sends byte sequences through a pipe into editor_read_key and checks the codes that come back. A
// test passes the same EditorKeyBuffer to successive calls, because bytes read ahead but not yet
// returned are held there and no longer in the pipe. The write end stays open unless end() is
// called, so silence on the pipe is not end of input for the reader.
struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    void send(const char *bytes) { ASSERT_EQ(write(fds[1], bytes, strlen(bytes)), (ssize_t)strlen(bytes)); }
    void end() {
        close(fds[1]);
        // The destructor closes the write end only when it is not negative, so this mark prevents
        // a second close of the same number.
        fds[1] = -1;
    }
};

struct KeyCase {
    const char *bytes;
    int code;
};

TEST(EditorKeys, sequences_give_their_codes) {
    static constexpr KeyCase cases[] = {
        {"\x1b[A", KEY_UP},     {"\x1bOA", KEY_UP},      {"\x1b[B", KEY_DOWN},
        {"\x1b[C", KEY_RIGHT},  {"\x1bOD", KEY_LEFT},    {"\x1b[H", KEY_HOME},
        {"\x1b[1~", KEY_HOME},  {"\x1b[7~", KEY_HOME},   {"\x1bOF", KEY_END},
        {"\x1b[4~", KEY_END},   {"\x1b[8~", KEY_END},    {"\x1b[2~", KEY_INSERT},
        {"\x1b[3~", KEY_DELETE}, {"\x1b[5~", KEY_PAGE_UP}, {"\x1b[6~", KEY_PAGE_DOWN},
        {"a", 'a'},             {"\x7f", 127},           {"\xe9", 0xe9},
    };
    for (const KeyCase &c : cases) {
        Pipe p;
        p.send(c.bytes);
        EditorKeyBuffer keys{};
        // The message skips the first byte, which keeps a raw ESC out of the test output.
        EXPECT_EQ(editor_read_key(p.fds[0], &keys), c.code) << c.bytes + 1;
        EXPECT_EQ(keys.count, 0) << c.bytes + 1;
    }
}

TEST(EditorKeys, unknown_sequence_is_escape_then_its_bytes) {
    Pipe p;
    p.send("\x1b[1;5Cx");
    EditorKeyBuffer keys{};
    EXPECT_EQ(editor_read_key(p.fds[0], &keys), 27);
    const char rest[] = "[1;5Cx";
    for (const char *r = rest; *r; r++) EXPECT_EQ(editor_read_key(p.fds[0], &keys), *r);
}

TEST(EditorKeys, lone_escape_does_not_wait_for_more) {
    Pipe p;
    p.send("\x1b");
    EditorKeyBuffer keys{};
    EXPECT_EQ(editor_read_key(p.fds[0], &keys), 27);
    // ESC has already been returned, so these bytes must read as plain characters and not complete
    // an arrow key.
    p.send("[A");
    EXPECT_EQ(editor_read_key(p.fds[0], &keys), '[');
    EXPECT_EQ(editor_read_key(p.fds[0], &keys), 'A');
}

TEST(EditorKeys, end_of_input) {
    Pipe p;
    p.send("\x1b[");
    p.end();
    EditorKeyBuffer keys{};
    // A sequence cut short by end of input gives -1, not 27 for the ESC already read.
    EXPECT_EQ(editor_read_key(p.fds[0], &keys), -1);
    EditorKeyBuffer empty{};
    EXPECT_EQ(editor_read_key(p.fds[0], &empty), -1);
}

}  // namespace
