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

// Watches the heap blocks of kav_mem_alloc/kav_mem_realloc/kav_mem_free:
// `allocated` hears each block handed out with its size, `releasing` each
// block about to go back (freed, or given to a realloc, which may move it),
// while its bytes are still as the caller left them. A test that tracks
// the sizes can so check that nothing secret is left in freed memory.
// Callbacks must not call the allocator; null stops watching.
typedef struct kav_mem_test_watcher {
    void (*allocated)(void *block, size_t size, void *userdata);
    void (*releasing)(void *block, void *userdata);
    void *userdata;
} kav_mem_test_watch_t;
void kav_mem_test_watch(const kav_mem_test_watch_t *watch);
#endif
