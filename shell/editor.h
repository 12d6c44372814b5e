// The line editor's key reader: bytes as themselves, the escape sequences of common
// terminals as negative codes.
#pragma once

constexpr int KEY_UP = -2, KEY_DOWN = -3, KEY_RIGHT = -4, KEY_LEFT = -5, KEY_HOME = -6,
              KEY_END = -7, KEY_INSERT = -8, KEY_DELETE = -9, KEY_PAGE_UP = -10,
              KEY_PAGE_DOWN = -11;

// Bytes read but not yet consumed (the rest of an escape sequence that did not match).
struct EditorKeyBuffer {
    unsigned char count;
    unsigned char bytes[7];
};

// The next key, or -1 at end of input or on a read error (errno tells).
int editor_read_key(int fd, EditorKeyBuffer *keys);
