// Finding a fixed text in a block, with its letters compared exactly or without regard to
// ASCII case: the scan that lets grep pass over every line that cannot match.
#pragma once
#include <cstddef>

// A text prepared for searching. A byte b of the block matches text[k] when
// (b | mask[k]) == text[k]; mask[k] is 0x20 at a letter compared without case, else 0.
struct TextNeedle {
    const unsigned char *text = nullptr;
    const unsigned char *mask = nullptr;
    size_t length = 0;
};

// Prepares `length` bytes of `text` in `store` (2 * length bytes, kept while the needle is
// used). With `fold` the ASCII letters match both cases; no other byte is folded.
TextNeedle make_needle(const char *text, size_t length, bool fold, unsigned char *store);

// The first occurrence of the needle within [from, end), or none. An empty needle is found
// at `from`.
const char *find_needle(const TextNeedle &needle, const char *from, const char *end);

// The last `byte` within [from, end), or none: where the line that holds a found text
// begins, many bytes at a time.
const char *find_last_byte(const char *from, const char *end, unsigned char byte);
