// The kernel-call table. Builds that must never act on the machine they run on
// (fuzzers, experiments) define OMNIBIN_KERNEL_INERT and get calls that refuse.
#include "init/kernel.h"

#include <cerrno>
#include <sys/klog.h>
#include <sys/reboot.h>

// The C library exports these without declaring them in any header.
extern "C" int init_module(void *image, unsigned long size, const char *parameters);
extern "C" int delete_module(const char *name, unsigned flags);

#ifndef OMNIBIN_KERNEL_INERT

static int call_reboot(unsigned command) { return reboot(static_cast<int>(command)); }
static int call_init_module(void *image, size_t size, const char *parameters) {
    return init_module(image, size, parameters);
}
static int call_klogctl(int action, char *buffer, int size) {
    return klogctl(action, buffer, size);
}

extern const KernelOps kernel_ops = {call_reboot, call_init_module, delete_module, call_klogctl};

#else

static int refuse() {
    errno = ENOSYS;
    return -1;
}
static int refuse_reboot(unsigned) { return refuse(); }
static int refuse_init_module(void *, size_t, const char *) { return refuse(); }
static int refuse_delete_module(const char *, unsigned) { return refuse(); }
static int refuse_klogctl(int, char *, int) { return refuse(); }

extern const KernelOps kernel_ops = {refuse_reboot, refuse_init_module, refuse_delete_module,
                                     refuse_klogctl};

#endif
