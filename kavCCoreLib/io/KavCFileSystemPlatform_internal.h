// kavCCoreLib/io/KavCFileSystemPlatform_internal.h
#pragma once
// Pieces shared by the file-system calls and their platform files.
#include <cstddef>
#include <cstdint>

namespace kav::fs {

bool isSeparator(char c);
// Empty, ".", "..", "/", a drive ("C:", "C:\") and the like: never removed.
bool isRootOrRelativeSelf(const char *path);
bool makeLink(const char *target, const char *linkpath);
// Bytes of the link's target copied (no terminator), or -1.
int64_t readLink(const char *path, char *buf, size_t bufsize);

// The walk's type of the entry at `path`, links not followed; -1 when its
// status cannot be read.
int entryType(const char *path);

// Joins "<dir>/<name>" into out[capacity]; false when it does not fit.
template <class Char>
bool joinPath(const Char *dir, const Char *name, Char *out, size_t capacity) {
    size_t n = 0;
    for (const Char *p = dir; *p != 0; ++p) {
        if (n + 1 >= capacity) return false;
        out[n++] = *p;
    }
    if (n + 1 >= capacity) return false;
    out[n++] = '/';
    for (const Char *p = name; *p != 0; ++p) {
        if (n + 1 >= capacity) return false;
        out[n++] = *p;
    }
    out[n] = 0;
    return true;
}

}  // namespace kav::fs
