// Read before everything in an image build. libstdc++'s headers were configured for
// glibc and ask its version; on musl the answer is "none", which picks the plain paths.
#pragma once
#define __GLIBC_PREREQ(major, minor) 0
