// kavCCoreLib/util/KavCDoubleText_internal.cpp
#include "kavCCoreLib/util/KavCDoubleText_internal.h"

#include <charconv>
#include <system_error>

namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool parseWith(const char *first, const char *last, std::chars_format fmt, double *out) {
    if (first == last) return false;
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, v, fmt);
    // Bytes left over after the number fail just like a range error, and *out keeps its old value
    // in both cases.
    if (r.ec != std::errc() || r.ptr != last) return false;
    *out = v;
    return true;
}

// The callers pass a range one byte shorter than the buffer, which leaves room for the NUL written
// here.
size_t finish(std::to_chars_result r, char *buf) {
    if (r.ec != std::errc()) return 0;
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

}  // namespace

bool kav_double_parse(const char *text, size_t len, double *out) {
    if (text == nullptr || out == nullptr) return false;
    const char *p = text;
    const char *end = text + len;
    const char *digits = (p != end && *p == '-') ? p + 1 : p;
    // from_chars would also take "inf", "nan" and friends; this syntax has
    // digits only.
    for (const char *q = digits; q != end; ++q) {
        const char c = *q;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
    }
    // The byte filter above accepts signs and dots anywhere. This test refuses ".5", "+1" and
    // "--1"; something like "1-2" is caught in parseWith, because from_chars stops before the end.
    if (digits == end || *digits < '0' || *digits > '9') return false;
    return parseWith(p, end, std::chars_format::general, out);
}

bool kav_double_parse_c(const char *text, size_t len, double *out) {
    if (text == nullptr || out == nullptr) return false;
    const char *p = text;
    const char *end = text + len;
    while (p != end && isCSpace(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes its own minus sign only; the sign is applied here.
    if (p == end || *p == '+' || *p == '-') return false;
    double v = 0.0;
    // from_chars takes hexadecimal digits without the prefix, so it is skipped here. A bare "0x"
    // goes to the decimal branch, which reads the 0 and fails on the x.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // The sign belongs before the prefix; from_chars would otherwise accept the minus in
        // "0x-1".
        if (p[2] == '+' || p[2] == '-') return false;
        if (!parseWith(p + 2, end, std::chars_format::hex, &v)) return false;
    } else if (!parseWith(p, end, std::chars_format::general, &v)) {
        return false;
    }
    *out = negative ? -v : v;
    return true;
}

size_t kav_double_format_g(double value, int precision, char *buf, size_t cap) {
    if (buf == nullptr || cap == 0) return 0;
    return finish(std::to_chars(buf, buf + cap - 1, value, std::chars_format::general, precision), buf);
}

size_t kav_double_format_exact(double value, char *buf, size_t cap) {
    size_t n = kav_double_format_g(value, 15, buf, cap);
    double back = 0.0;
    // 0.1 reads back from its 15-digit text "0.1", but 0.1 + 0.2 needs 17 digits,
    // "0.30000000000000004". A NaN never equals itself, so it takes the second pass too.
    if (n == 0 || !kav_double_parse_c(buf, n, &back) || back != value) n = kav_double_format_g(value, 17, buf, cap);
    // A failed conversion may leave partial output without a NUL, so the buffer is made an empty
    // string.
    if (n == 0 && buf != nullptr && cap != 0) buf[0] = '\0';
    return n;
}

size_t kav_double_format_shortest(double value, char *buf, size_t cap) {
    if (buf == nullptr || cap == 0) return 0;
    return finish(std::to_chars(buf, buf + cap - 1, value), buf);
}
