// kavCCoreLib/string/KavCString.cpp
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/asserts/KavCRequire.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/string/KavCString_internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(_WIN32)
// Picked at compile time and used only as the argument of safer_name_suffix; kavSaferNameSuffix
// takes the rule set as a parameter, so both sets run on either platform.
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

// The cast matters: passing a negative char to the ctype functions is undefined, and bytes above
// 127 are negative where char is signed.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// Returns unsigned char so that the result can also index the 256-entry skip table in
// KavCString_caseFindFast.
unsigned char lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }
// Accepts both separators on every platform, unlike PathRules::isSep, which takes the backslash
// only under Windows rules.
bool isPathSep(char c) { return c == '/' || c == '\\'; }

// The copy comes from kav_mem_alloc, whereas strdup_to_full and long2string return malloc memory,
// so the two kinds must not be mixed up when released. s need not be NUL-terminated.
char *dupBytes(const char *s, size_t n) {
    // n + 1 would wrap to 0 here and the copy would overrun a zero-byte block.
    if (n == SIZE_MAX) return nullptr;
    char *p = static_cast<char *>(kav_mem_alloc(n + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// Bytewise case-folded comparison of n bytes.
bool caseEqualBytes(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The next non-overlapping occurrence of needle (m > 0 bytes) in
// [from, end), or null.
const char *nextMatch(const char *from, const char *end, const char *needle, size_t m) {
    while (static_cast<size_t>(end - from) >= m) {
        // Only the first (end - from) - m + 1 bytes can start a full match, so the memcmp below
        // never reads past end. With 10 bytes left and m = 3, that is 8 starting positions.
        const void *hit = std::memchr(from, needle[0], static_cast<size_t>(end - from) - m + 1);
        if (hit == nullptr) return nullptr;
        const char *p = static_cast<const char *>(hit);
        if (std::memcmp(p, needle, m) == 0) return p;
        // Resumes one byte after the failed start, not after the compared bytes, so overlapping
        // candidates are not lost.
        from = p + 1;
    }
    return nullptr;
}

// Magnitude of a run of decimal digits against `limit`, checked before every
// step so that it never wraps.
bool accumulate(const char *d, size_t n, uint64_t limit, uint64_t *out) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t digit = static_cast<uint64_t>(d[i] - '0');
        // Equivalent to v * 10 + digit > limit, without computing it. With limit 255 and v = 25,
        // digit 5 passes since (255 - 5) / 10 = 25, but digit 6 fails since (255 - 6) / 10 = 24.
        // Testing digit > limit first keeps the subtraction from wrapping.
        if (digit > limit || v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

// True for n = 0, so callers must reject an empty run of digits themselves.
bool allDigits(const char *d, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (d[i] < '0' || d[i] > '9') return false;
    return true;
}

// ---- safer names ----

struct PathRules {
    bool windows;
    bool isSep(char c) const { return c == '/' || (windows && c == '\\'); }
    // Steps over one component and a single separator behind it; at the end of the string it stays
    // on the NUL, so calls can be nested without running off the end.
    const char *skipComponent(const char *p) const {
        while (*p && !isSep(*p)) ++p;
        return *p ? p + 1 : p;
    }
    // A component that resolves to the parent folder. Windows drops trailing
    // dots and spaces from components, so "..." and ".. " climb there too.
    bool isDotDot(const char *c, size_t n) const {
        if (!windows) return n == 2 && c[0] == '.' && c[1] == '.';
        size_t dots = 0;
        for (size_t i = 0; i < n; ++i) {
            if (c[i] == '.') ++dots;
            else if (c[i] != ' ') return false;
        }
        // Counts dots and ignores spaces, so ". ." also counts as a climb, while "." alone does
        // not.
        return dots >= 2;
    }
    // Everything that would anchor the name outside the folder: separators,
    // and on Windows "\\?\" and "\\.\" device prefixes, UNC server and share,
    // and drive letters, as often as they repeat.
    const char *stripAnchors(const char *p) const {
        // Repeats until a pass removes nothing, because removing one anchor can uncover another.
        // Under Windows rules "\\?\C:\a" becomes "C:\a", then "a", and the third pass returns it.
        for (;;) {
            const char *q = p;
            if (windows) {
                // The tests run left to right and stop at the first mismatch, so q[n + 1] is read
                // only once q[n] is known not to be the NUL.
                if (isSep(q[0]) && isSep(q[1]) && (q[2] == '?' || q[2] == '.') && isSep(q[3])) {
                    q += 4;
                    // The device form of a share, such as "\\?\UNC\srv\share\x", loses server and
                    // share as well and leaves "x".
                    if (std::tolower(static_cast<unsigned char>(q[0])) == 'u' &&
                        std::tolower(static_cast<unsigned char>(q[1])) == 'n' &&
                        std::tolower(static_cast<unsigned char>(q[2])) == 'c' && isSep(q[3]))
                        q = skipComponent(skipComponent(q + 4));
                } else if (isSep(q[0]) && isSep(q[1]) && q[2] != '\0' && !isSep(q[2])) {
                    // Drops server and share: "\\srv\share\x" leaves "x". Three or more leading
                    // separators do not match here and are removed as plain separators below.
                    q = skipComponent(skipComponent(q + 2));
                } else if (std::isalpha(static_cast<unsigned char>(q[0])) && q[1] == ':') {
                    // The colon is enough; no separator has to follow, so the drive-relative "C:a"
                    // is reduced to "a" too.
                    q += 2;
                }
            }
            while (isSep(*q)) ++q;
            if (q == p) return p;
            p = q;
        }
    }
};

}  // namespace

// ---- copies, trimming, quoting ----

char *KavCString_dup(const char *s) { return s == nullptr ? nullptr : dupBytes(s, std::strlen(s)); }

// Returns 1 when src is non-null, even if ret is null and nothing is copied, and 0 when src is
// null. A negative result means the allocation failed, and *ret is then left as it was. The copy
// is released with free.
int strdup_to_full(char **ret, const char *src) {
    if (src == nullptr) {
        if (ret != nullptr) *ret = nullptr;
        return 0;
    }
    if (ret == nullptr) return 1;
    const size_t n = std::strlen(src) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p == nullptr) return -12;
    std::memcpy(p, src, n);
    *ret = p;
    return 1;
}

// Returns true only if all of src was stored. A null src counts as an empty string. When the text
// is too long, dst still receives a terminated prefix: "abcd" into 4 bytes stores "abc" and
// returns false.
bool KavCString_copyBounded(char *dst, size_t dst_size, const char *src) {
    if (dst == nullptr || dst_size == 0) return false;
    if (src == nullptr) {
        dst[0] = '\0';
        return true;
    }
    // strnlen stops after dst_size bytes, so a src without a NUL within that range is not read
    // further.
    const size_t n = strnlen(src, dst_size);
    if (n < dst_size) {
        std::memcpy(dst, src, n + 1);
        return true;
    }
    std::memcpy(dst, src, dst_size - 1);
    dst[dst_size - 1] = '\0';
    return false;
}

bool KavCString_trimBounded(const char *s, size_t len, const char **out_start, size_t *out_len) {
    if (s == nullptr) return false;
    size_t b = 0, e = len;
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    // Text that is entirely blank yields an empty slice at the end of the input, not at its start.
    if (b == e) b = e = len;
    if (out_start) *out_start = s + b;
    if (out_len) *out_len = e - b;
    return true;
}

// Blank input gives an allocated empty string; null is returned only for a null s or a failed
// allocation.
char *KavCString_trim(const char *s) {
    const char *start;
    size_t n;
    if (!KavCString_trimBounded(s, s ? std::strlen(s) : 0, &start, &n)) return nullptr;
    return dupBytes(start, n);
}

bool KavCString_dequoteBounded(const char *s, size_t len, char quote_char, const char **out_start, size_t *out_len) {
    if (s == nullptr) return false;
    // The length test keeps a lone quote character from serving as both opening and closing quote,
    // which would make len - 2 wrap. Only one pair is removed.
    const bool quoted = len > 1 && s[0] == quote_char && s[len - 1] == quote_char;
    if (out_start) *out_start = quoted ? s + 1 : s;
    if (out_len) *out_len = quoted ? len - 2 : len;
    return true;
}

char *KavCString_dequote(const char *s, char quote_char) {
    const char *start;
    size_t n;
    if (!KavCString_dequoteBounded(s, s ? std::strlen(s) : 0, quote_char, &start, &n)) return nullptr;
    return dupBytes(start, n);
}

// ---- splitting and lines ----

bool KavCString_splitOnFirst(const char *s, size_t len, char separator, const char **out_key, size_t *out_key_len,
                             const char **out_value, size_t *out_value_len) {
    // On a false return none of the outputs is written. Otherwise key and value are slices of s,
    // not NUL-terminated, and later separators stay in the value: "a=b=c" splits into "a" and
    // "b=c".
    if (s == nullptr || len == 0) return false;
    const char *sep = static_cast<const char *>(std::memchr(s, separator, len));
    if (sep == nullptr) return false;
    const size_t k = static_cast<size_t>(sep - s);
    if (out_key) *out_key = s;
    if (out_key_len) *out_key_len = k;
    if (out_value) *out_value = sep + 1;
    if (out_value_len) *out_value_len = len - k - 1;
    return true;
}

bool KavCString_nextLine(const char *buf, size_t buf_len, size_t *inout_offset, const char **out_line,
                         size_t *out_line_len) {
    // An offset at the end stops the iteration, so a buffer that ends in a line feed yields no
    // extra empty line. Start with an offset of 0 and pass the same variable to each call.
    if (buf == nullptr || inout_offset == nullptr || *inout_offset >= buf_len) return false;
    const size_t a = *inout_offset;
    const char *lf = static_cast<const char *>(std::memchr(buf + a, '\n', buf_len - a));
    size_t n;
    if (lf != nullptr) {
        n = static_cast<size_t>(lf - (buf + a));
        *inout_offset = a + n + 1;
    } else {
        n = buf_len - a;
        *inout_offset = buf_len;
    }
    // The offset has already moved past the line feed, so shortening the line here does not affect
    // it. For "a\r\nb" the first call returns "a" and leaves the offset at 3.
    if (n > 0 && buf[a + n - 1] == '\r') --n;
    if (out_line) *out_line = buf + a;
    if (out_line_len) *out_line_len = n;
    return true;
}

bool KavCString_isBlank(const char *s, size_t len) {
    if (s == nullptr) return true;
    for (size_t i = 0; i < len; ++i)
        if (!isSpace(s[i])) return false;
    return true;
}

// Removes the whole run of trailing CR and LF bytes, not just one line ending, and returns the new
// length.
size_t KavCString_stripLineEndingInPlace(char *s) {
    if (s == nullptr) return 0;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
    return n;
}

// ---- comparison and search ----

bool KavCString_equals(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

bool KavCString_equalsBounded(const char *a, size_t aLen, const char *b, size_t bLen) {
    // Null equals only null, whatever the lengths say. This also keeps null away from memcmp.
    if (a == nullptr || b == nullptr) return a == b;
    return aLen == bLen && std::memcmp(a, b, aLen) == 0;
}

bool KavCString_caseEquals(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (;; ++a, ++b) {
        // If one string is shorter, its NUL differs from the other's byte and ends the loop here,
        // so neither is read past its end.
        if (lower(*a) != lower(*b)) return false;
        if (*a == '\0') return true;
    }
}

void KavCString_toLowerInPlace(char *s) {
    for (; s != nullptr && *s; ++s) *s = static_cast<char>(lower(*s));
}

void KavCString_toUpperInPlace(char *s) {
    for (; s != nullptr && *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

const char *KavCString_find(const char *haystack, const char *needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    return std::strstr(haystack, needle);
}

// The haystack needs no terminator and may contain NUL bytes; only the needle is measured with
// strlen. An empty needle matches at the start.
const char *KavCString_findBounded(const char *haystack, size_t haystack_len, const char *needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    const size_t m = std::strlen(needle);
    if (m == 0) return haystack;
    return nextMatch(haystack, haystack + haystack_len, needle, m);
}

const char *KavCString_caseFind(const char *haystack, const char *needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    const size_t m = std::strlen(needle);
    for (const char *p = haystack;; ++p) {
        size_t i = 0;
        while (i < m && p[i] != '\0' && lower(p[i]) == lower(needle[i])) ++i;
        // Tested before the end-of-text check so that an empty needle matches even an empty
        // haystack.
        if (i == m) return p;
        if (*p == '\0') return nullptr;
    }
}

const char *KavCString_caseFindBounded(const char *haystack, size_t haystack_len, const char *needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    const size_t m = std::strlen(needle);
    if (m > haystack_len) return nullptr;
    for (size_t pos = 0; pos + m <= haystack_len; ++pos)
        if (caseEqualBytes(haystack + pos, needle, m)) return haystack + pos;
    return nullptr;
}

// Same results as KavCString_caseFind, but it compares each window from its last byte backwards
// and uses a table to jump ahead (the Boyer-Moore-Horspool search).
const char *KavCString_caseFindFast(const char *haystack, const char *needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    const size_t n = std::strlen(haystack), m = std::strlen(needle);
    if (m == 0) return haystack;
    if (n < m) return nullptr;
    size_t skip[256];
    for (size_t &s : skip) s = m;
    // Distance from the last occurrence of a byte to the needle's end. The final needle byte is
    // left out, as its distance of 0 would stall the search. For "abcab" the table holds a = 1, b
    // = 3, c = 2 and 5 for other bytes.
    for (size_t i = 0; i + 1 < m; ++i) skip[lower(needle[i])] = m - 1 - i;
    for (size_t pos = 0; pos + m <= n;) {
        size_t i = m;
        while (i > 0 && lower(haystack[pos + i - 1]) == lower(needle[i - 1])) --i;
        if (i == 0) return haystack + pos;
        // The jump depends on the byte under the window's last position, wherever the mismatch
        // was. Entries are at least 1, so the loop advances.
        pos += skip[lower(haystack[pos + m - 1])];
    }
    return nullptr;
}

// Returns the position just behind the prefix, so callers can go on parsing from there; an empty
// prefix returns s itself.
const char *startswith(const char *s, const char *prefix) {
    KAV_REQUIRE(s != nullptr && prefix != nullptr);
    const size_t n = std::strlen(prefix);
    return std::strncmp(s, prefix, n) == 0 ? s + n : nullptr;
}

const char *endswith(const char *s, const char *suffix) {
    KAV_REQUIRE(s != nullptr && suffix != nullptr);
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    // The length test must come first, or s + n - m would point before the string.
    if (m > n || std::memcmp(s + n - m, suffix, m) != 0) return nullptr;
    return s + n - m;
}

// Replaces in place and returns haystack, also when nothing matched. Null means a null argument or
// a result that does not fit, and the text is then unchanged. haystacksize is consulted only when
// the text grows. newneedle must not lie inside the buffer, since it is read while the buffer is
// rewritten.
char *str_replace(char *haystack, size_t haystacksize, const char *oldneedle, const char *newneedle) {
    if (haystack == nullptr || oldneedle == nullptr || newneedle == nullptr) return nullptr;
    const size_t oldLen = std::strlen(oldneedle), newLen = std::strlen(newneedle);
    if (oldLen == 0) return haystack;
    const size_t len = std::strlen(haystack);

    // Occurrences are found by a real search, so a partial match that fails
    // ("ab" against the first two bytes of "aab") is looked at again from its
    // next byte. Both passes below use the same search and see the same
    // occurrences.
    size_t src = 0;  // where the unread text begins in the buffer
    if (newLen > oldLen) {
        size_t count = 0;
        for (const char *p = haystack; (p = nextMatch(p, haystack + len, oldneedle, oldLen)) != nullptr; p += oldLen)
            ++count;
        if (count == 0) return haystack;
        const size_t per = newLen - oldLen;
        // Checks by division that len + count * per + 1 cannot wrap before the sizes are computed.
        if (count > (SIZE_MAX - len - 1) / per) return nullptr;
        const size_t grown = count * per;
        if (len + grown + 1 > haystacksize) return nullptr;
        // Park the text at the far end; the writer, which starts at 0, then
        // never passes the reader, as it is ahead by at most the growth.
        std::memmove(haystack + grown, haystack, len + 1);
        src = grown;
    }
    const char *const end = haystack + src + len;
    const char *r = haystack + src;
    char *w = haystack;
    // Replacing "ab" by "xyz" in "aab" grows the text by 1, so it is parked at offset 1. The first
    // "a" moves to 0, "xyz" fills 1 to 3, and the NUL lands at 4, giving "axyz". The gap between w
    // and r shrinks by the growth of each replacement and reaches 0 after the last.
    for (const char *hit; (hit = nextMatch(r, end, oldneedle, oldLen)) != nullptr; r = hit + oldLen) {
        const size_t keep = static_cast<size_t>(hit - r);
        // Source and destination can overlap, which memcpy does not allow.
        std::memmove(w, r, keep);
        w += keep;
        std::memcpy(w, newneedle, newLen);
        w += newLen;
    }
    std::memmove(w, r, static_cast<size_t>(end - r));
    w += end - r;
    *w = '\0';
    return haystack;
}

// ---- numbers ----

kav_c_status_t string2int(int *out, const char *s, int base) {
    if (out == nullptr || s == nullptr) return KAV_PARAM_ERR;
    // strtoll would skip leading blanks by itself; they are refused here so that the number must
    // fill the whole string.
    if (*s == '\0' || isSpace(*s)) return KAV_MEM_UNCONVERTIBLE_ERR;
    // strtoll leaves the end pointer unset for a base it does not know.
    if (base != 0 && (base < 2 || base > 36)) return KAV_MEM_UNCONVERTIBLE_ERR;
    char *end = nullptr;
    // strtoll sets errno on a range error but does not clear it on success, so an old ERANGE would
    // be mistaken for a new one.
    errno = 0;
    const long long v = std::strtoll(s, &end, base);  // `long` is 32 bits on Windows only
    const bool rangeError = errno == ERANGE;
    if (end == nullptr || end == s || *end != '\0') return KAV_MEM_UNCONVERTIBLE_ERR;
    // On a range error strtoll returns the nearest limit, so the sign of v tells overflow from
    // underflow. *out is written only on success.
    if ((rangeError && v > 0) || v > INT_MAX) return KAV_MEM_OVERRUN_ERR;
    if ((rangeError && v < 0) || v < INT_MIN) return KAV_MEM_UNDERUN_ERR;
    *out = static_cast<int>(v);
    return KAV_OK;
}

kav_c_status_t KavCString_parseUInt64(const char *s, size_t len, uint64_t max_value, uint64_t *out) {
    if (s == nullptr || out == nullptr) return KAV_PARAM_ERR;
    const size_t skip = (len > 0 && s[0] == '+') ? 1 : 0;
    // A string that is empty or just "+" has no digits and is refused. A minus sign fails the
    // digit test.
    if (len == skip || !allDigits(s + skip, len - skip)) return KAV_MEM_UNCONVERTIBLE_ERR;
    uint64_t v;
    if (!accumulate(s + skip, len - skip, max_value, &v)) return KAV_MEM_OVERRUN_ERR;
    *out = v;
    return KAV_OK;
}

kav_c_status_t KavCString_parseInt64(const char *s, size_t len, int64_t min_value, int64_t max_value, int64_t *out) {
    if (s == nullptr || out == nullptr || max_value < min_value) return KAV_PARAM_ERR;
    const bool negative = len > 0 && s[0] == '-';
    const size_t skip = (len > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (len == skip || !allDigits(s + skip, len - skip)) return KAV_MEM_UNCONVERTIBLE_ERR;
    uint64_t mag;
    int64_t v;
    if (negative) {
        // The magnitude of min_value as unsigned, so INT64_MIN is reachable.
        const uint64_t limit = min_value < 0 ? static_cast<uint64_t>(-(min_value + 1)) + 1 : UINT64_MAX;
        // Digits beyond the limit are below min_value, hence the underrun code. For min_value =
        // -128 the limit is 127 + 1 = 128.
        if (!accumulate(s + 1, len - 1, limit, &mag)) return KAV_MEM_UNDERUN_ERR;
        if (mag != 0 && min_value >= 0) return KAV_MEM_UNDERUN_ERR;
        // Negates in two steps because a magnitude of 2^63 does not fit in int64_t: it becomes
        // -(2^63 - 1) - 1, which is INT64_MIN. "-0" takes the first branch, as mag - 1 would wrap.
        v = mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
        // Still needed for "-0" when min_value is positive.
        if (v < min_value) return KAV_MEM_UNDERUN_ERR;
        if (v > max_value) return KAV_MEM_OVERRUN_ERR;
    } else {
        const uint64_t limit = max_value >= 0 ? static_cast<uint64_t>(max_value) : UINT64_MAX;
        if (!accumulate(s + skip, len - skip, limit, &mag)) return KAV_MEM_OVERRUN_ERR;
        // With a negative max_value even "0" is too large. The wide limit above only lets the
        // digits be read.
        if (max_value < 0) return KAV_MEM_OVERRUN_ERR;
        v = static_cast<int64_t>(mag);
        if (v < min_value) return KAV_MEM_UNDERUN_ERR;
        if (v > max_value) return KAV_MEM_OVERRUN_ERR;
    }
    *out = v;
    return KAV_OK;
}

char *long2string(int32_t value, int base) {
    // The longest result is 32 binary digits plus a sign, 33 characters; the NUL is added only in
    // the allocated copy.
    char digits[34];
    size_t n = 0;
    // A base outside 2 to 16 gives "0", the same text as the value zero. Zero needs this branch
    // anyway, as the loop below would produce no digits.
    if (base < 2 || base > 16 || value == 0) {
        digits[n++] = '0';
    } else {
        // Negating in unsigned arithmetic is defined for INT32_MIN too and gives 2147483648.
        uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        while (mag != 0) {
            digits[n++] = "0123456789ABCDEF"[mag % static_cast<uint32_t>(base)];
            mag /= static_cast<uint32_t>(base);
        }
        if (value < 0) digits[n++] = '-';
    }
    char *out = static_cast<char *>(std::malloc(n + 1));
    if (out == nullptr) return nullptr;
    // Digits were collected from the lowest up, with the sign last, so they are copied backwards:
    // -255 in base 16 is stored as "FF-" and returned as "-FF".
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return out;
}

void hexDump(const char *desc, const void *addr, int len, int perLine) {
    // The upper bound of 64 is what the sizes of line and text rely on; raise them together.
    if (perLine < 4 || perLine > 64) perLine = 16;
    if (desc != nullptr) KavCLogColor(KAV_CONSOLE_COLOR_DEFAULT, KAV_CONSOLE_STYLE_NONE, "%s:\n", desc);
    if (len == 0) {
        KavCLogColor(KAV_CONSOLE_COLOR_DEFAULT, KAV_CONSOLE_STYLE_NONE, "  ZERO LENGTH\n");
        return;
    }
    if (len < 0) {
        KavCLogColor(KAV_CONSOLE_COLOR_DEFAULT, KAV_CONSOLE_STYLE_NONE, "  NEGATIVE LENGTH: %d\n", len);
        return;
    }
    if (addr == nullptr) return;
    const unsigned char *pc = static_cast<const unsigned char *>(addr);
    // One console write per line: offset, bytes, then the text column.
    char line[16 + 3 * 64 + 2 + 64 + 2];
    char text[65];
    for (int start = 0; start < len; start += perLine) {
        const int count = len - start < perLine ? len - start : perLine;
        // kav_snprintf returns the full length even when it cuts, so adding it to at is valid only
        // because line has room for the widest row: up to 11 bytes of offset, 192 of hex, then the
        // text, two blanks, newline and NUL.
        size_t at = static_cast<size_t>(kav_snprintf(line, sizeof line, "  %04x ", static_cast<unsigned>(start)));
        for (int i = 0; i < perLine; ++i) {
            if (i < count) {
                const unsigned char b = pc[start + i];
                at += static_cast<size_t>(kav_snprintf(line + at, sizeof line - at, " %02x", b));
                text[i] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
            } else {
                // Pads a short last row by the width of one hex byte, so its text column lines up
                // with the rows above.
                at += static_cast<size_t>(kav_snprintf(line + at, sizeof line - at, "   "));
            }
        }
        text[count] = '\0';
        kav_snprintf(line + at, sizeof line - at, "  %s\n", text);
        // The row goes through "%s" because the dumped bytes may include percent signs.
        KavCLogColor(KAV_CONSOLE_COLOR_DEFAULT, KAV_CONSOLE_STYLE_NONE, "%s", line);
    }
}

// ---- path text ----

kav_c_status_t string_combinePath(char *path, const char *join, int32_t max_path) {
    if (path == nullptr || join == nullptr || max_path <= 0) return KAV_PARAM_ERR;
    const size_t max = static_cast<size_t>(max_path);
    // An empty path takes join as it is, with no separator put in front.
    if (path[0] == '\0') return KavCString_copyBounded(path, max, join) ? KAV_OK : KAV_MEM_BUFFER_ERR;
    size_t n = std::strlen(path);
    // Requires room for a separator, at least one byte of join and the NUL. When join turns out
    // longer than the space left, the copy below is cut and the error is returned with path
    // already changed.
    if (n + 2 >= max) return KAV_MEM_BUFFER_ERR;
    if (!isPathSep(path[n - 1])) {
        path[n++] = '\\';
        path[n] = '\0';
    }
    return KavCString_copyBounded(path + n, max - n, join) ? KAV_OK : KAV_MEM_BUFFER_ERR;
}

kav_c_status_t string_appendSlash(char *path, int32_t max_path, char slash) {
    if (path == nullptr || max_path <= 0) return KAV_PARAM_ERR;
    const size_t n = std::strlen(path);
    // The room is required even if path already ends in a separator and nothing would be added.
    if (n + 2 >= static_cast<size_t>(max_path)) return KAV_MEM_BUFFER_ERR;
    if (n == 0 || !isPathSep(path[n - 1])) {
        path[n] = slash;
        path[n + 1] = '\0';
    }
    return KAV_OK;
}

// Removes all trailing separators, so a path made only of separators becomes empty.
kav_c_status_t string_remove_slash(char *path) {
    if (path == nullptr) return KAV_PARAM_ERR;
    size_t n = std::strlen(path);
    while (n > 0 && isPathSep(path[n - 1])) path[--n] = '\0';
    return KAV_OK;
}

// The result points into path. A path ending in a separator gives an empty name with KAV_OK; one
// without a separator gives null and KAV_ERR.
kav_c_status_t string_getFilename(const char *path, const char **filename) {
    if (path == nullptr || filename == nullptr) return KAV_PARAM_ERR;
    const char *last = nullptr;
    for (const char *p = path; *p; ++p)
        if (isPathSep(*p)) last = p;
    *filename = last ? last + 1 : nullptr;
    return last ? KAV_OK : KAV_ERR;
}

kav_c_status_t string_removeFilename(char *path) {
    if (path == nullptr) return KAV_PARAM_ERR;
    const size_t n = std::strlen(path);
    size_t cut = 0;  // 0: no separator behind the first byte
    // Starts at 1, so a separator in first position is not kept as a root: "/a" becomes empty, as
    // does a bare "a", while "/a/b" becomes "/a".
    for (size_t i = 1; i < n; ++i)
        if (isPathSep(path[i])) cut = i;
    path[cut] = '\0';
    return KAV_OK;
}

kav_c_status_t string_removeExtension(char *path) {
    if (path == nullptr) return KAV_PARAM_ERR;
    const size_t n = std::strlen(path);
    // Visits indexes n - 1 down to 1, and none at all for an empty string; index 0 is handled
    // after the loop.
    for (size_t i = n; i-- > 1;) {
        if (path[i] == '.') {
            path[i] = '\0';
            return KAV_OK;
        }
        // A dot before the last separator belongs to a folder, so "d.x/file" stays as it is.
        if (isPathSep(path[i])) return KAV_OK;
    }
    if (n > 0 && path[0] == '.') path[0] = '\0';
    return KAV_OK;
}

// Returns a pointer into file_name, or the static "." when nothing is left, so the result is never
// null and must not be freed. Parent components are not resolved: everything up to the last one is
// dropped, so "a/b/../c" gives "c".
const char *kavSaferNameSuffix(const char *file_name, bool windowsRules) {
    static const char kDot[] = ".";
    if (file_name == nullptr) return kDot;
    const PathRules rules{windowsRules};
    const char *start = rules.stripAnchors(file_name);
    for (const char *c = start; *c;) {
        const char *e = c;
        while (*e && !rules.isSep(*e)) ++e;
        const char *next = *e ? e + 1 : e;
        if (rules.isDotDot(c, static_cast<size_t>(e - c))) {
            // Drop all up to here; what follows must not be anchored either.
            start = rules.stripAnchors(next);
            // The scan goes on from the stripped position, so a further climb is found too:
            // "a/../../b" moves start to "../b" and then to "b".
            next = start;
        }
        c = next;
    }
    return *start ? start : kDot;
}

const char *safer_name_suffix(const char *file_name) { return kavSaferNameSuffix(file_name, kWindowsPaths); }
