// Process entry: the applet is chosen by the name the executable was started under.
#include "core/registry.h"

int main(int argc, char **argv) { omnibin_entry(argc, argv); }
