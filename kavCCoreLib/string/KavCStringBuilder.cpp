// kavCCoreLib/string/KavCStringBuilder.cpp
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kDefaultCapacity = 16;
const char kEmpty[1] = "";

// The builder's growth in the bytes of its block, whose last byte is the
// terminator's: the text capacity at least doubles, so appends stay amortised
// constant time, or grows to just what is needed when that is more.
size_t textGrowth(size_t capacity, size_t need, size_t limit) {
    if (need > limit) return 0;
    const size_t text = capacity - 1;
    const size_t doubled = text <= (SIZE_MAX - 1) / 2 ? 2 * text : SIZE_MAX - 1;
    return (doubled > need - 1 ? doubled : need - 1) + 1;
}

// The text and its terminator as a byte buffer for one growth.
KavCByteBuffer_t lend(const KavCStringBuilder_t *sb) {
    return kav_bytebuf_borrow(sb->buf, sb->length + 1, sb->capacity + 1, SIZE_MAX, textGrowth);
}

void takeBack(KavCStringBuilder_t *sb, const KavCByteBuffer_t &b) {
    sb->buf = reinterpret_cast<char *>(b.data);
    sb->capacity = b.capacity - 1;
}

bool reserveFor(KavCStringBuilder_t *sb, size_t add) {
    KavCByteBuffer_t b = lend(sb);
    const bool ok = kav_bytebuf_reserve(&b, add);
    takeBack(sb, b);
    return ok;
}

}  // namespace

KavCStringBuilder_t *KavCStringBuilder_create(void) { return KavCStringBuilder_createWithCapacity(0); }

KavCStringBuilder_t *KavCStringBuilder_createWithCapacity(size_t initialCapacity) {
    const size_t cap = initialCapacity == 0 ? kDefaultCapacity : initialCapacity;
    if (cap == SIZE_MAX) return nullptr;
    auto *sb = static_cast<KavCStringBuilder_t *>(kav_mem_alloc(sizeof(KavCStringBuilder_t)));
    if (sb == nullptr) return nullptr;
    sb->buf = static_cast<char *>(kav_mem_alloc(cap + 1));
    if (sb->buf == nullptr) {
        kav_mem_free(sb);
        return nullptr;
    }
    sb->buf[0] = '\0';
    sb->length = 0;
    sb->capacity = cap;
    return sb;
}

void KavCStringBuilder_destroy(KavCStringBuilder_t **sb) {
    if (sb == nullptr || *sb == nullptr) return;
    kav_mem_free((*sb)->buf);
    kav_mem_free(*sb);
    *sb = nullptr;
}

bool KavCStringBuilder_appendBuf(KavCStringBuilder_t *sb, const char *data, size_t len) {
    if (sb == nullptr) return false;
    if (len == 0) return true;
    if (data == nullptr) return false;
    // Appending a piece of the builder's own text: growing moves it.
    const uintptr_t at = reinterpret_cast<uintptr_t>(data), base = reinterpret_cast<uintptr_t>(sb->buf);
    const bool inside = at >= base && at - base <= sb->length;
    const size_t offset = inside ? static_cast<size_t>(at - base) : 0;
    if (!reserveFor(sb, len)) return false;
    if (inside) data = sb->buf + offset;
    std::memmove(sb->buf + sb->length, data, len);
    sb->length += len;
    sb->buf[sb->length] = '\0';
    return true;
}

bool KavCStringBuilder_appendCStr(KavCStringBuilder_t *sb, const char *s) {
    if (s == nullptr) return true;
    return KavCStringBuilder_appendBuf(sb, s, std::strlen(s));
}

bool KavCStringBuilder_appendView(KavCStringBuilder_t *sb, KavCStringView_t v) {
    return KavCStringBuilder_appendBuf(sb, v.data, v.len);
}

bool KavCStringBuilder_appendChar(KavCStringBuilder_t *sb, char c) { return KavCStringBuilder_appendBuf(sb, &c, 1); }

bool KavCStringBuilder_appendFormat(KavCStringBuilder_t *sb, const char *fmt, ...) {
    if (sb == nullptr || fmt == nullptr) return false;
    va_list measure, write;
    va_start(measure, fmt);
    va_copy(write, measure);  // the list is walked twice
    const int n = kav_vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    bool ok = n == 0;
    if (n > 0) {
        const size_t add = static_cast<size_t>(n);
        // When it must grow, a fresh block, and the old one kept until the
        // text is made: an argument may point into it.
        uint8_t *oldBlock = nullptr;
        KavCByteBuffer_t b = lend(sb);
        kav_bytebuf_reserve_moving(&b, add, &oldBlock);
        takeBack(sb, b);
        if (add <= sb->capacity - sb->length) {
            const int m = kav_vsnprintf(sb->buf + sb->length, add + 1, fmt, write);
            // The second pass cannot be longer (the room is bounded) and is
            // shorter only if an argument changed under it.
            if (m >= 0) sb->length += static_cast<size_t>(m) < add ? static_cast<size_t>(m) : add;
            sb->buf[sb->length] = '\0';
            ok = m >= 0;
        }
        kav_mem_free(oldBlock);
    }
    va_end(write);
    return ok;
}

size_t KavCStringBuilder_length(const KavCStringBuilder_t *sb) { return sb == nullptr ? 0 : sb->length; }

const char *KavCStringBuilder_cStr(const KavCStringBuilder_t *sb) { return sb == nullptr ? kEmpty : sb->buf; }

KavCStringView_t KavCStringBuilder_view(const KavCStringBuilder_t *sb) {
    if (sb == nullptr) return {kEmpty, 0};
    return {sb->buf, sb->length};
}

void KavCStringBuilder_clear(KavCStringBuilder_t *sb) {
    if (sb == nullptr) return;
    sb->length = 0;
    sb->buf[0] = '\0';
}

char *KavCStringBuilder_detach(KavCStringBuilder_t **sb) {
    if (sb == nullptr || *sb == nullptr) return nullptr;
    char *buf = (*sb)->buf;
    kav_mem_free(*sb);
    *sb = nullptr;
    return buf;
}
