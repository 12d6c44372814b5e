// Standard output for applets that write a lot: a large buffer, and a check of the error
// flag, since stdio drops its buffer after a failed write and a later flush succeeds.
#pragma once
#include <cstddef>

// Gives standard output a fully buffered block of `size` bytes unless it is a terminal.
void enlarge_stdout_buffer(size_t size);
// Ends the process with "standard output" and the error text when a write has failed.
void check_stdout_written();
