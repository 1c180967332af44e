// kavCCoreLib/platform/KavCEnvironment_internal.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <cstddef>

// Copies a text with its NUL into the caller's buffer: KAV_OK, or
// KAV_MEM_BUFFER_ERR when it does not fit. Arguments are checked by callers.
kav_c_status_t kavEnvCopyText(const char *text, char *outBuf, size_t outBufCap);

// The platform halves, called with the environment lock held where they read
// or write the environment, and with arguments already checked.
kav_c_status_t kavEnvPlatformGet(const char *name, char *outBuf, size_t outBufCap);
bool kavEnvPlatformHas(const char *name);
// False on failure, with the platform's error code.
bool kavEnvPlatformSet(const char *name, const char *value, unsigned long *error);

// The processors this process may run on (its affinity: taskset, a container's
// CPU set), at least 1 and never more than KavCEnvironment_processorCount.
// Work the library shares out among its own threads is sized by this, so
// that a process held to two processors does not start eight workers.
unsigned kavEnvUsableProcessorCount(void);
