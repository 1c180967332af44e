// kavCCoreLib/io/KavCFilePlatform_internal.h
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
// A new file for writing that did not exist before: never an existing file
// nor the target of a link planted at the name (errno EEXIST then). It gets
// the permission bits of `like` when that file exists, else the default.
FILE *createExclusive(const char *utf8Path, const char *like);
// Moves `from` over `to` in one call, replacing it, and makes the change
// durable where the system allows.
enum class Replaced { kNo, kYes, kNotSynced };  // kNotSynced: moved, but the folder was not flushed
Replaced replaceFile(const char *from, const char *to);
// Tests only: replaces the call that flushes a folder after a rename (null
// restores fsync); returns the previous one.
using SyncFolderFn = int (*)(int fd);
SyncFolderFn setSyncFolderForTest(SyncFolderFn fn);
bool removeFile(const char *utf8Path);
int processId();

}  // namespace kav::file
