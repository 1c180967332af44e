// kavCGui/util/KavCFileStd_internal.h
#pragma once
#include <cstddef>

// The stdio driver's platform parts (KavCFileStdWin.cpp, KavCFileStdposix.cpp).
// The runtime path of what follows the driver's letter: "/rest", except on
// Windows for a rest that starts with a drive ("D:/img.bin"), which is
// already whole. False when it does not fit `cap` bytes (a cut path names
// another file).
bool kav_fs_std_full_path(const char *rest, char *out, size_t cap);
// The separator between a directory's path and an entry's name.
char kav_fs_std_separator(void);
