// kavCCoreLib/io/KavCFilePlatform.h
#pragma once
// The system calls under the file stream and the durable write, one
// implementation per platform (KavCFilePlatformWin.cpp, ...posix.cpp).
#include <cstdint>
#include <cstdio>

namespace kav::file {

FILE *open(const char *utf8Path, const char *mode);  // null with errno set
int seek64(FILE *f, int64_t offset, int origin);     // 0 or -1
int64_t tell64(FILE *f);                             // -1 on failure
// The system's buffers of an already flushed file to the disk.
bool syncToDisk(FILE *f);
// Moves `from` over `to` in one call, replacing it, and makes the change
// durable where the system allows.
bool replaceFile(const char *from, const char *to);
bool removeFile(const char *utf8Path);
int processId();

}  // namespace kav::file
