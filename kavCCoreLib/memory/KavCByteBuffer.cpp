// kavCCoreLib/memory/KavCByteBuffer.cpp
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"

#include <cstdint>

#include "kavCCoreLib/memory/KavCMemory.h"

namespace {
constexpr size_t kMinCapacity = 64;
}  // namespace

void kav_bytebuf_init(KavCByteBuffer_t *b, size_t limit) {
    *b = KavCByteBuffer_t{};
    b->limit = limit == 0 ? SIZE_MAX : limit;
}

size_t kav_bytebuf_grown_capacity(size_t capacity, size_t need, size_t limit) {
    if (need > limit) return 0;
    size_t cap = capacity <= limit / 2 ? 2 * capacity : limit;
    if (cap < kMinCapacity) cap = kMinCapacity < limit ? kMinCapacity : limit;
    return cap < need ? need : cap;
}

bool kav_bytebuf_reserve_slow(KavCByteBuffer_t *b, size_t extra) {
    if (b->failed) return false;
    if (extra <= b->capacity - b->len) return true;
    if (extra > SIZE_MAX - b->len) {
        b->failed = true;
        return false;
    }
    const size_t cap = kav_bytebuf_grown_capacity(b->capacity, b->len + extra, b->limit);
    void *grown = cap == 0 ? nullptr : kav_mem_realloc(b->data, cap);
    if (grown == nullptr) {
        b->failed = true;
        return false;
    }
    b->data = static_cast<uint8_t *>(grown);
    b->capacity = cap;
    return true;
}

uint8_t *kav_bytebuf_take(KavCByteBuffer_t *b, size_t *out_len) {
    uint8_t *data = b->failed ? nullptr : b->data;
    if (out_len != nullptr) *out_len = b->failed ? 0 : b->len;
    if (b->failed) kav_mem_free(b->data);
    const size_t limit = b->limit;
    *b = KavCByteBuffer_t{};
    b->limit = limit;
    return data;
}

void kav_bytebuf_free(KavCByteBuffer_t *b) {
    kav_mem_free(b->data);
    const size_t limit = b->limit;
    *b = KavCByteBuffer_t{};
    b->limit = limit;
}

void kav_bytebuf_free_secure(KavCByteBuffer_t *b) {
    kav_mem_secure_zero(b->data, b->capacity);
    kav_bytebuf_free(b);
}
