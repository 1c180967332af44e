// kavCCoreLib/crypto/KavCRandom_internal.h
#pragma once
#include <cstdint>

// The current process's id: the process-wide generator compares it before
// each output, so that a child made by fork() reseeds instead of repeating
// its parent's bytes. Constant on systems without fork().
uint64_t kav_random_process_id(void);
