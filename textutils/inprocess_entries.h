// Entries the shell runs in its own process as builtins. They never exit the process,
// write through buffered standard output and report problems with warn_msg.
#pragma once

int test_main(int argc, char **argv);    // also "[" and "[["; 0 true, 1 false, 2 error
int echo_main(int argc, char **argv);
int printf_main(int argc, char **argv);  // no applet name: reached only as a builtin
