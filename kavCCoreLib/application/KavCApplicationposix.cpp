// kavCCoreLib/application/KavCApplicationposix.cpp
#include "kavCCoreLib/application/KavCApplication_internal.h"

#include <unistd.h>

// Copies the target of /proc/self/exe and terminates it; a result that fills path may have been
// cut, so it counts as failure.
bool kavAppModulePath(char *buf, size_t cap) {
    char path[1024];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path) || static_cast<size_t>(n) >= cap) return false;
    for (ssize_t i = 0; i < n; ++i) buf[i] = path[i];
    buf[n] = '\0';
    return true;
}
