# An image build: fully static on musl, with nothing of the C++ runtime but its headers.
# The compilers are the ordinary g++ of the architecture; musl replaces glibc's headers
# and libraries (OMNIBIN_MUSL_PREFIX, made by tools/image-libs.sh), and libgcc supplies
# the arithmetic helpers. No exceptions, no RTTI: the code uses neither.
if(NOT EXISTS ${OMNIBIN_MUSL_PREFIX}/lib/libc.a OR NOT EXISTS ${OMNIBIN_MUSL_PREFIX}/lib/libbz2.a)
  message(FATAL_ERROR "no musl and libbz2 under '${OMNIBIN_MUSL_PREFIX}': run tools/image-libs.sh")
endif()
set(musl ${OMNIBIN_MUSL_PREFIX})

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE search_text)
string(REGEX MATCH "search starts here:\n(.*)End of search list" search_text "${search_text}")
string(REGEX MATCHALL "[^ \n]+" search_dirs "${CMAKE_MATCH_1}")
set(cxx_dirs)
foreach(dir ${search_dirs})
  if(dir MATCHES "/c\\+\\+/")
    list(APPEND cxx_dirs "$<$<COMPILE_LANGUAGE:CXX>:-isystem${dir}>")
  endif()
endforeach()

add_compile_options(-nostdinc ${cxx_dirs} -isystem${musl}/include -isystem${gcc_include}
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/image_prelude.h>"
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pie -fno-ident)
# Neither the build directory nor the source path may change a byte of the image.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
set(CMAKE_CXX_FLAGS_RELEASE "-Os")
set(CMAKE_C_FLAGS_RELEASE "-Os")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
add_compile_options(-flto-partition=one)
add_link_options(-flto-partition=one)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginT.o
  OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtend.o
  OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
# musl's start files around ours, then musl and libgcc (each needs the other on 32 bits).
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS>\
 -static -no-pie -nostdlib ${musl}/lib/crt1.o ${musl}/lib/crti.o ${crtbegin} <OBJECTS>\
 -o <TARGET> <LINK_LIBRARIES> -Wl,--start-group ${musl}/lib/libc.a ${libgcc} -Wl,--end-group\
 ${crtend} ${musl}/lib/crtn.o")
add_link_options(-Wl,-z,noseparate-code -Wl,--build-id=none)

set(BZIP2_INCLUDE_DIRS ${musl}/include)
set(BZIP2_LIBRARIES ${musl}/lib/libbz2.a)
