// The backslash-escape decoder shared by echo -e, printf and the shell's $'...' quoting.
#pragma once

// *cursor points just after a backslash. Returns the byte the escape stands for and
// moves *cursor past what it used; an unknown escape consumes nothing and yields '\\',
// so the caller writes the backslash and then the character itself.
char decode_escape(const char **cursor);
