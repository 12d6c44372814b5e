# The target: 32-bit big-endian MIPS, fully static, run under qemu-user for tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-mips-static)
set(OMNIBIN_STATIC ON CACHE BOOL "" FORCE)
# The target is an image: static on musl (tools/image-libs.sh mips builds it);
# -DOMNIBIN_IMAGE=OFF makes a static glibc build of it, for the unit tests.
set(OMNIBIN_IMAGE ON CACHE BOOL "")
set(OMNIBIN_MUSL_PREFIX /var/cache/omnibin/musl-mips-1.2.3 CACHE PATH "")
