// kavCCoreLib/memory/KavCMemory_internal.h
#pragma once
// The allocator's test hooks. They exist in test builds only (KAV_TEST_HOOKS
// is defined for configurations that build the test programs or the fuzz
// targets, never for a shipped one).
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>

#if defined(KAV_TEST_HOOKS)
// The allocation that is `n` counted requests from now (0 = the next one)
// returns null, once; n < 0 disarms. Counted are kav_mem_alloc/kav_mem_realloc
// with a non-zero size and the heap requests of kav_mem_buf_get. Tests use
// kavtest::FailNthAllocation.
void kav_mem_test_fail_nth(int64_t n);
bool kav_mem_test_fail_fired(void);  // whether the armed failure happened
const kav_mem_buf_t *_kav_mem_buf_table(void);  // the 16 scratch-buffer entries
#endif
