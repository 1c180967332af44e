// kavCCoreLib/memory/KavCByteBuffer.cpp
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"

#include <cstdint>
#include <cstring>

#include "kavCCoreLib/memory/KavCMemory.h"

namespace {
constexpr size_t kMinCapacity = 64;
constexpr size_t kFirstDoubledCapacity = 1024;

// The capacity that gives room for `extra` more bytes, or 0 (and the buffer
// failed) when it cannot be had.
size_t capacityFor(KavCByteBuffer_t *b, size_t extra) {
    const KavCByteBufferRule_t rule = b->rule != nullptr ? b->rule : kav_bytebuf_grown_capacity;
    const size_t cap = extra > SIZE_MAX - b->len ? 0 : rule(b->capacity, b->len + extra, b->limit);
    if (cap == 0) b->failed = true;
    return cap;
}

// Empties the record, keeping what the owner chose at init.
void reset(KavCByteBuffer_t *b) {
    const size_t limit = b->limit;
    const KavCByteBufferRule_t rule = b->rule;
    *b = KavCByteBuffer_t{};
    b->limit = limit;
    b->rule = rule;
}
}  // namespace

void kav_bytebuf_init(KavCByteBuffer_t *b, size_t limit) {
    kav_bytebuf_init_rule(b, limit == 0 ? SIZE_MAX : limit, nullptr);
}

void kav_bytebuf_init_rule(KavCByteBuffer_t *b, size_t limit, KavCByteBufferRule_t rule) {
    *b = KavCByteBuffer_t{};
    b->limit = limit;
    b->rule = rule;
}

// The len test matters because the reserve functions compute capacity - len unsigned; with len
// above capacity it would wrap to a huge amount of free room.
KavCByteBuffer_t kav_bytebuf_borrow(void *data, size_t len, size_t capacity, size_t limit,
                                    KavCByteBufferRule_t rule) {
    KavCByteBuffer_t b;
    kav_bytebuf_init_rule(&b, limit, rule);
    b.data = static_cast<uint8_t *>(data);
    b.len = len;
    b.capacity = capacity;
    // A record that claims more bytes than its block holds is refused whole.
    b.failed = len > capacity;
    return b;
}

size_t kav_bytebuf_grown_capacity(size_t capacity, size_t need, size_t limit) {
    if (need > limit) return 0;
    // Comparing with limit / 2 avoids an overflow in the doubling. Without a tight limit, capacity
    // 0 and need 10 give 64, capacity 64 and need 65 give 128, and capacity 64 and need 500 give
    // exactly 500.
    size_t cap = capacity <= limit / 2 ? 2 * capacity : limit;
    if (cap < kMinCapacity) cap = kMinCapacity < limit ? kMinCapacity : limit;
    return cap < need ? need : cap;
}

size_t kav_bytebuf_doubled_capacity(size_t capacity, size_t need, size_t limit) {
    if (need > limit) return 0;
    size_t cap = kFirstDoubledCapacity;
    if (capacity != 0) {
        if (capacity > limit / 2) return limit;
        cap = 2 * capacity;
    }
    while (cap < need) {
        // Stopping at the limit is enough, since need is known not to exceed it. From no capacity,
        // need 3000 steps through 1024 and 2048 to 4096; with a limit of 3500 it ends at 3500.
        if (cap > limit / 2) return limit;
        cap *= 2;
    }
    // Matters for a first allocation under a limit below 1024: need 100 with limit 500 gives 500.
    return cap < limit ? cap : limit;
}

bool kav_bytebuf_reserve_slow(KavCByteBuffer_t *b, size_t extra) {
    if (b->failed) return false;
    if (extra <= b->capacity - b->len) return true;
    const size_t cap = capacityFor(b, extra);
    if (cap == 0) return false;
    void *grown = kav_mem_realloc(b->data, cap);
    // The old block is still valid after a failed realloc, so data is left alone and must still be
    // freed through the buffer.
    if (grown == nullptr) {
        b->failed = true;
        return false;
    }
    b->data = static_cast<uint8_t *>(grown);
    b->capacity = cap;
    return true;
}

// Copies to a new block instead of calling realloc, which could free the old one before the caller
// has wiped it. The buffer's capacity is replaced here, so a caller that wants to wipe the old
// block must note its size beforehand.
bool kav_bytebuf_reserve_moving(KavCByteBuffer_t *b, size_t extra, uint8_t **old_block) {
    *old_block = nullptr;
    if (b->failed) return false;
    if (extra <= b->capacity - b->len) return true;
    const size_t cap = capacityFor(b, extra);
    if (cap == 0) return false;
    auto *fresh = static_cast<uint8_t *>(kav_mem_alloc(cap));
    if (fresh == nullptr) {
        b->failed = true;
        return false;
    }
    // data may be null while len is 0, and memcpy must not be given a null pointer.
    if (b->len != 0) std::memcpy(fresh, b->data, b->len);
    *old_block = b->data;
    b->data = fresh;
    b->capacity = cap;
    return true;
}

// Resetting also clears failed, so a caller that must tell a failure from an empty buffer has to
// look at the flag before this call.
uint8_t *kav_bytebuf_take(KavCByteBuffer_t *b, size_t *out_len) {
    uint8_t *data = b->failed ? nullptr : b->data;
    if (out_len != nullptr) *out_len = b->failed ? 0 : b->len;
    if (b->failed) kav_mem_free(b->data);
    reset(b);
    return data;
}

void kav_bytebuf_free(KavCByteBuffer_t *b) {
    kav_mem_free(b->data);
    reset(b);
}

void kav_bytebuf_free_secure(KavCByteBuffer_t *b) {
    // Covers the whole capacity, not just len, as bytes past len may hold leftovers. It must
    // precede the free, which also resets the capacity.
    kav_mem_secure_zero(b->data, b->capacity);
    kav_bytebuf_free(b);
}
