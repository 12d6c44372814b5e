// The few pieces of the C++ runtime an image needs, on the checked allocator: the code
// throws nothing, so allocation failure is the usual fatal "memory exhausted".
#include <cstdlib>
#include <new>

#include "core/diag.h"

void *operator new(size_t size) { return checked_malloc(size ? size : 1); }
void *operator new[](size_t size) { return checked_malloc(size ? size : 1); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

extern "C" void __cxa_pure_virtual() { abort(); }
