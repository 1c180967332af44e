// kavCCoreLib/crypto/KavCRandom_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// Where the CTR_DRBG functions take their entropy from: the operating
// system's generator unless a test build puts another source in.
typedef kav_c_status_t (*KavCRandomEntropySource_t)(uint8_t *out, size_t len);
#if defined(KAV_TEST_HOOKS)
// Replaces the entropy source (null restores the operating system's);
// returns the previous one.
KavCRandomEntropySource_t _kav_random_set_entropy_source(KavCRandomEntropySource_t source);
#endif

// The current process's id: the process-wide generator compares it before
// each output, so that a child made by fork() reseeds instead of repeating
// its parent's bytes. Constant on systems without fork().
uint64_t kav_random_process_id(void);
