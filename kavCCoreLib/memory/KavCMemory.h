// kavCCoreLib/memory/KavCMemory.h
#pragma once
#include <cstddef>
#include <cstdint>

// One allocator for the whole program. A request for 0 bytes returns one
// shared non-null sentinel, which kav_mem_free ignores and nobody may write
// through. Allocation failure is a null result; callers turn it into
// KAV_MEM_ERR.
void  kav_mem_init(void);
void *kav_mem_alloc(size_t size);
void  kav_mem_free(void *p);
void *kav_mem_realloc(void *p, size_t new_size);  // null on failure, old block still valid

// Scratch buffers for the GUI thread's drawing: up to 16 reusable buffers lent
// without a heap round trip. Not thread-safe: the GUI thread only.
typedef struct kav_mem_buf_t {
    void    *p;
    uint32_t size;
    uint32_t used : 1;
    // Set by kav_mem_buf_free_all on a buffer that is lent out: the buffer is
    // freed when it comes back instead of being pulled from under its user.
    uint32_t orphaned : 1;
} kav_mem_buf_t;

enum { KAV_MEM_BUF_COUNT = 16 };

void *kav_mem_buf_get(uint32_t size);    // null for 0 or on failure
void  kav_mem_buf_release(void *p);      // null ignored
void  kav_mem_buf_free_all(void);

// Wipes that the optimiser cannot remove, and a comparison whose time depends
// only on len. Use them for every password, key, tag, pin and shared secret.
extern void *(*volatile kav_mem_secure_zero_memset)(void *, int, size_t);
void kav_mem_secure_zero(void *dst, size_t len);
bool kav_mem_secure_compare(const void *a, const void *b, size_t len);
