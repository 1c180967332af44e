// kavCCoreLib/memory/KavCByteBuffer_internal.h
#pragma once
// The growable byte buffer of the builders (JSON text, DER, inflate's output,
// the string builder and the memory stream writer). Growth at least doubles
// the capacity, so n appends cost O(n) copies; every size is checked before it
// is added; a buffer never grows past its limit. A failure (memory, overflow,
// the limit) is sticky: later appends do nothing and return false, so a builder
// may append a whole structure and check once at the end.
//
// A module whose contract spells out its own capacity steps gives the buffer
// its rule; one whose record is public (the string builder, the memory stream)
// keeps its fields and lends them to a buffer for each growth
// (kav_bytebuf_borrow), so its records and steps stay what callers see.
//
//   KavCByteBuffer_t b;
//   kav_bytebuf_init(&b, 64 * 1024 * 1024);
//   kav_bytebuf_append(&b, "{", 1);
//   ...
//   if (b.failed) { kav_bytebuf_free(&b); return KAV_MEM_ERR; }
//   size_t len;
//   uint8_t *text = kav_bytebuf_take(&b, &len);   // the caller owns it now
#include <cstddef>
#include <cstdint>
#include <cstring>

// A growth rule: the capacity that holds `need` bytes (need > capacity),
// at most `limit`; 0 when need is above the limit.
typedef size_t (*KavCByteBufferRule_t)(size_t capacity, size_t need, size_t limit);

typedef struct KavCByteBuffer {
    uint8_t *data;              // null until the first growth
    size_t len;                 // bytes in use
    size_t capacity;            // bytes allocated
    size_t limit;               // the largest capacity allowed
    KavCByteBufferRule_t rule;  // null: kav_bytebuf_grown_capacity
    bool failed;                // sticky: a request could not be met
} KavCByteBuffer_t;

// limit 0 means no limit but the address space.
void kav_bytebuf_init(KavCByteBuffer_t *b, size_t limit);
// As init, growing by the caller's rule, and with `limit` taken as it is
// (0 allows nothing).
void kav_bytebuf_init_rule(KavCByteBuffer_t *b, size_t limit, KavCByteBufferRule_t rule);
// A buffer over a block kept in another record (data may be null with
// capacity 0), for one growth: the record takes back data and capacity
// afterwards. A failed growth leaves the block as it was; a record whose len
// is above its capacity gets a failed buffer.
KavCByteBuffer_t kav_bytebuf_borrow(void *data, size_t len, size_t capacity, size_t limit,
                                    KavCByteBufferRule_t rule);
// The default rule: max(need, 2 x capacity, 64), cut to the limit; 0 when
// need is above the limit.
size_t kav_bytebuf_grown_capacity(size_t capacity, size_t need, size_t limit);
// The rule of stream-like outputs: 1024 when there is no capacity yet, else
// twice the capacity, doubled until need fits, cut to the limit; 0 when need
// is above the limit.
size_t kav_bytebuf_doubled_capacity(size_t capacity, size_t need, size_t limit);
// Room for `extra` more bytes; false (and failed set) when it cannot be had.
// A failed growth keeps the bytes already in the buffer.
bool kav_bytebuf_reserve_slow(KavCByteBuffer_t *b, size_t extra);
// Hands the bytes over (null when the buffer failed or never grew; *out_len
// gets len) and leaves the buffer empty. The caller frees with kav_mem_free.
uint8_t *kav_bytebuf_take(KavCByteBuffer_t *b, size_t *out_len);
void kav_bytebuf_free(KavCByteBuffer_t *b);         // frees and empties; keeps the limit and rule
void kav_bytebuf_free_secure(KavCByteBuffer_t *b);  // the same, wiping the bytes first
// Room as kav_bytebuf_reserve, but when the buffer must grow its bytes move
// to a fresh block and the old one is handed out through *old_block (null
// when there was no growth) instead of being freed: to be wiped, or kept
// alive while something still points into it. The caller frees it with
// kav_mem_free. A failed growth leaves everything as it was.
bool kav_bytebuf_reserve_moving(KavCByteBuffer_t *b, size_t extra, uint8_t **old_block);

inline bool kav_bytebuf_reserve(KavCByteBuffer_t *b, size_t extra) {
    if (b->failed) return false;
    if (extra <= b->capacity - b->len) return true;
    return kav_bytebuf_reserve_slow(b, extra);
}

inline bool kav_bytebuf_append(KavCByteBuffer_t *b, const void *p, size_t n) {
    if (n == 0) return !b->failed;
    if (!kav_bytebuf_reserve(b, n)) return false;
    std::memcpy(b->data + b->len, p, n);
    b->len += n;
    return true;
}

inline bool kav_bytebuf_push(KavCByteBuffer_t *b, uint8_t c) {
    if (!kav_bytebuf_reserve(b, 1)) return false;
    b->data[b->len++] = c;
    return true;
}
