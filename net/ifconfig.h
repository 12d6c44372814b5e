// ifconfig's two halves: the display and the configuration of one interface.
#pragma once

// Applies the configuration words to interface `name`, left to right; every error is
// fatal, and success ends the process with status 0.
[[noreturn]] void configure_interface(const char *name, char **words);
