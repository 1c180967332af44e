// kavCCoreLib/string/KavCStringView.cpp
#include "kavCCoreLib/string/KavCStringView.h"

#include <cstring>

namespace {

// A fixed byte set instead of isspace: VT and FF are kept, while NUL is trimmed, so this differs
// from KavCString_trimBounded.
bool isTrimByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// memcmp wants valid pointers even for 0 bytes; an empty view may hold null.
int compareBytes(const char *a, const char *b, size_t n) { return n == 0 ? 0 : std::memcmp(a, b, n); }

}  // namespace

KavCStringView_t KavCStringView_fromCStr(const char *s) {
    if (s == nullptr) return {nullptr, 0};
    return {s, std::strlen(s)};
}

KavCStringView_t KavCStringView_fromBuf(const char *data, size_t len) { return {data, len}; }

bool KavCStringView_isEmpty(KavCStringView_t v) { return v.len == 0; }

bool KavCStringView_equal(KavCStringView_t a, KavCStringView_t b) {
    return a.len == b.len && compareBytes(a.data, b.data, a.len) == 0;
}

int KavCStringView_compare(KavCStringView_t a, KavCStringView_t b) {
    // Only the common length is compared, so neither view is read past its end. For "ab" and "abc"
    // the two shared bytes match and the lengths decide: -1.
    const int c = compareBytes(a.data, b.data, a.len < b.len ? a.len : b.len);
    if (c != 0) return c;
    if (a.len < b.len) return -1;
    return a.len > b.len ? 1 : 0;
}

bool KavCStringView_startsWith(KavCStringView_t v, KavCStringView_t prefix) {
    return v.len >= prefix.len && compareBytes(v.data, prefix.data, prefix.len) == 0;
}

bool KavCStringView_endsWith(KavCStringView_t v, KavCStringView_t suffix) {
    // The length test must come first: with a longer suffix, v.len - suffix.len would wrap around.
    return v.len >= suffix.len && compareBytes(v.data + (v.len - suffix.len), suffix.data, suffix.len) == 0;
}

KavCStringView_t KavCStringView_substr(KavCStringView_t v, size_t start, size_t len) {
    // Past this test start is below v.len, so the subtraction that follows cannot wrap.
    if (start >= v.len) return {v.data == nullptr ? nullptr : v.data + v.len, 0};
    const size_t rest = v.len - start;
    // Comparing len with the rest avoids computing start + len, which could overflow: start 7 and
    // len SIZE_MAX on 10 bytes give 3.
    return {v.data + start, len < rest ? len : rest};
}

KavCStringView_t KavCStringView_trim(KavCStringView_t v) {
    size_t b = 0, e = v.len;
    while (b < e && isTrimByte(v.data[b])) ++b;
    // Nothing but trim bytes. Otherwise the byte at b stays, which also stops the backward loop.
    if (b == e) return {v.data == nullptr ? nullptr : v.data + v.len, 0};
    while (e > b && isTrimByte(v.data[e - 1])) --e;
    return {v.data + b, e - b};
}
