// kavCCoreLib/memory/KavCMemory.cpp
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"

#include <cstdlib>
#include <cstring>

#if defined(KAV_TEST_HOOKS)
#include <atomic>
#endif

namespace {

// The address of this word is the answer to every 0-byte request.
uint32_t zero_mem = 0x5a45524fu;  // "ZERO"

// Starts zeroed: no block, size 0, not lent. The first requests therefore fall through to the
// growing loop in kav_mem_buf_get, which fills the entries.
kav_mem_buf_t kav_mem_buf[KAV_MEM_BUF_COUNT];

bool isSentinel(const void *p) { return p == &zero_mem; }

#if defined(KAV_TEST_HOOKS)
// -1: disarmed; otherwise the number of requests still to pass.
std::atomic<int64_t> fail_countdown{-1};
std::atomic<bool> fail_fired{false};

// True when this request is the one to fail.
bool failThisOne() {
    int64_t left = fail_countdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
            if (left != 0) return false;
            fail_fired.store(true, std::memory_order_release);
            return true;
        }
    }
    return false;
}

std::atomic<const kav_mem_test_watch_t *> watcher{nullptr};

void watchAllocated(void *p, size_t size) {
    const kav_mem_test_watch_t *w = watcher.load(std::memory_order_acquire);
    if (w != nullptr && p != nullptr && w->allocated != nullptr) w->allocated(p, size, w->userdata);
}

void watchReleasing(void *p) {
    const kav_mem_test_watch_t *w = watcher.load(std::memory_order_acquire);
    if (w != nullptr && w->releasing != nullptr) w->releasing(p, w->userdata);
}
#else
constexpr bool failThisOne() { return false; }
void watchAllocated(void *, size_t) {}
void watchReleasing(void *) {}
#endif

}  // namespace

#if defined(KAV_TEST_HOOKS)
void kav_mem_test_fail_nth(int64_t n) {
    // Cleared before the countdown is armed; the other way round, a failure that fires at once
    // could be erased.
    fail_fired.store(false, std::memory_order_relaxed);
    fail_countdown.store(n < 0 ? -1 : n, std::memory_order_release);
}

bool kav_mem_test_fail_fired(void) { return fail_fired.load(std::memory_order_acquire); }

// Keeps the pointer and makes no copy, so the watch structure must stay alive until another one,
// or null, is set.
void kav_mem_test_watch(const kav_mem_test_watch_t *watch) { watcher.store(watch, std::memory_order_release); }
#endif

// Since the pointer is volatile, the compiler has to load it at each call and cannot assume it
// leads to memset, so it cannot drop the call as a dead store.
void *(*volatile kav_mem_secure_zero_memset)(void *, int, size_t) = std::memset;

void kav_mem_init(void) {}

void *kav_mem_alloc(size_t size) {
    if (size == 0) return &zero_mem;
    if (failThisOne()) return nullptr;
    void *p = std::malloc(size);
    watchAllocated(p, size);
    return p;
}

void kav_mem_free(void *p) {
    if (p == nullptr || isSentinel(p)) return;
    watchReleasing(p);
    std::free(p);
}

// Shrinking to 0 frees the block and gives the sentinel. The sentinel itself is a static variable
// and must never reach std::realloc, so it is treated like null and gets a new block.
void *kav_mem_realloc(void *p, size_t new_size) {
    if (new_size == 0) {
        kav_mem_free(p);
        return &zero_mem;
    }
    // Comes before the block is touched, so that a forced failure leaves it valid, just as a real
    // one does.
    if (failThisOne()) return nullptr;
    void *q = nullptr;
    if (isSentinel(p) || p == nullptr) {
        q = std::malloc(new_size);
    } else {
        watchReleasing(p);
        q = std::realloc(p, new_size);
    }
    watchAllocated(q, new_size);
    return q;
}

// Looks first for a free entry that is already large enough, then grows a free one, and falls back
// to the heap when all are lent out. The contents of a lent buffer are whatever its last user
// left.
void *kav_mem_buf_get(uint32_t size) {
    if (size == 0) return nullptr;

    int best = -1;
    for (int i = 0; i < KAV_MEM_BUF_COUNT; ++i) {
        kav_mem_buf_t &e = kav_mem_buf[i];
        if (e.used || e.size < size) continue;
        if (e.size == size) {
            e.used = 1;
            return e.p;
        }
        // Remembers the smallest free buffer that fits; an exact match has returned already. With
        // free buffers of 100, 300 and 200 bytes, a request for 150 gets the one of 200.
        if (best < 0 || e.size < kav_mem_buf[best].size) best = i;
    }
    if (best >= 0) {
        kav_mem_buf[best].used = 1;
        return kav_mem_buf[best].p;
    }

    for (int i = 0; i < KAV_MEM_BUF_COUNT; ++i) {
        kav_mem_buf_t &e = kav_mem_buf[i];
        if (e.used) continue;
        // Asked here directly, because the next line calls the C library and does not pass through
        // kav_mem_alloc.
        if (failThisOne()) return nullptr;
        void *grown = (e.p == nullptr || isSentinel(e.p)) ? std::malloc(size) : std::realloc(e.p, size);
        if (grown == nullptr) return nullptr;  // the entry keeps its old buffer
        e.p = grown;
        e.size = size;
        e.used = 1;
        return grown;
    }

    // Every entry is lent out: a plain block, freed again on release.
    return kav_mem_alloc(size);
}

// Finds the entry by its pointer. A block that matches no lent entry came from the heap fallback
// in kav_mem_buf_get and is freed at the end.
void kav_mem_buf_release(void *p) {
    if (p == nullptr) return;
    for (kav_mem_buf_t &e : kav_mem_buf) {
        if (e.p != p || !e.used) continue;
        // The entry was marked by kav_mem_buf_free_all while lent out, so the block is freed now,
        // and zeroing the entry makes it available again.
        if (e.orphaned) {
            kav_mem_free(e.p);
            e = kav_mem_buf_t{};
        } else {
            e.used = 0;
        }
        return;
    }
    kav_mem_free(p);
}

void kav_mem_buf_free_all(void) {
    for (kav_mem_buf_t &e : kav_mem_buf) {
        // The entry keeps its used mark, so kav_mem_buf_get passes over it until its buffer has
        // come back.
        if (e.used) {
            // Still in someone's hands: it goes when it comes back.
            e.orphaned = 1;
            continue;
        }
        kav_mem_free(e.p);
        e = kav_mem_buf_t{};
    }
}

#if defined(KAV_TEST_HOOKS)
const kav_mem_buf_t *_kav_mem_buf_table(void) { return kav_mem_buf; }
#endif

void kav_mem_secure_zero(void *dst, size_t len) {
    if (dst == nullptr || len == 0) return;
    kav_mem_secure_zero_memset(dst, 0, len);
}

// The early returns depend on len and on null pointers, never on the bytes compared.
bool kav_mem_secure_compare(const void *a, const void *b, size_t len) {
    if (len == 0) return true;
    if (a == nullptr || b == nullptr) return false;
    const unsigned char *pa = static_cast<const unsigned char *>(a);
    const unsigned char *pb = static_cast<const unsigned char *>(b);
    // Word-wide XOR accumulation; the loop length depends only on len.
    uint64_t acc = 0;
    size_t i = 0;
    // For len 70 this handles two blocks of 32 bytes and leaves 6 to the byte loop. Differences
    // are ORed into acc and looked at once, after the end, so the position of a mismatch does not
    // affect the running time. The memcpy calls allow inputs that are not aligned for 64-bit
    // access.
    for (; i + 32 <= len; i += 32) {
        uint64_t wa[4], wb[4];
        std::memcpy(wa, pa + i, 32);
        std::memcpy(wb, pb + i, 32);
        acc |= (wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3]);
    }
    for (; i < len; ++i) acc |= static_cast<uint64_t>(pa[i] ^ pb[i]);
    return acc == 0;
}
