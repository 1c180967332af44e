// kavCCoreLib/application/KavCApplication_internal.h
#pragma once
#include <cstddef>

#include "kavCCoreLib/memory/KavCStatus.h"

// The parts of a program path: the directory before the last slash or
// backslash (empty without one), the name after it, and the name without the
// text from its last dot (a leading dot does not count). New texts.
kav_c_status_t _kav_app_split_path(const char *path, char **dir, char **name, char **baseName);

// The running program's file, as UTF-8, into buf (NUL-terminated). False
// when the system gives none or one longer than 1023 characters; the caller
// then falls back to argv[0]. One variant per platform.
bool kavAppModulePath(char *buf, size_t cap);
