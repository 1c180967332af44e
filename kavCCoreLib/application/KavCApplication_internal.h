// kavCCoreLib/application/KavCApplication_internal.h
#pragma once
#include <cstddef>

// The running program's file, as UTF-8, into buf (NUL-terminated). False
// when the system gives none or one longer than 1023 characters; the caller
// then falls back to argv[0]. One variant per platform.
bool kavAppModulePath(char *buf, size_t cap);
