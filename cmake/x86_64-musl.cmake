# The x86-64 image: the host's compilers, static on musl (tools/image-libs.sh x86_64).
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(OMNIBIN_IMAGE ON CACHE BOOL "" FORCE)
set(OMNIBIN_MUSL_PREFIX /var/cache/omnibin/musl-x86_64-1.2.3 CACHE PATH "")
