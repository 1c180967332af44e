/*
 * Exercises the kav_snprintf family from three sides: against the C library where both should
 * agree, against literal strings where they differ, and against exact counts and buffer bytes when
 * output is cut. fmt drives the va_list entry point and expectSameAsC the variadic one. The
 * returned number is the length of the whole result even if the buffer held less or was null;
 * oversized zero-filled fields are the exception, as they are capped before counting.
 */
#include "kavCCoreLib/string/KavCFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Also checks the returned count against the text, which works only for results shorter than 512
// characters that hold no zero byte; a cut result would return more than strlen finds.
std::string fmt(const char *format, ...) {
    char buf[512];
    va_list va;
    va_start(va, format);
    const int n = kav_vsnprintf(buf, sizeof buf, format, va);
    va_end(va);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf)) << format;
    return buf;
}

// The C library is the oracle for the conversions both formatters share.
template <class... A>
void expectSameAsC(const char *format, A... args) {
    // Both sides get equal room, so count and text can be compared directly. The format reaches
    // snprintf as a variable, hence the warnings silenced around that one call.
    char ours[512], theirs[512];
    const int n1 = kav_snprintf(ours, sizeof ours, format, args...);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int n2 = std::snprintf(theirs, sizeof theirs, format, args...);
#pragma GCC diagnostic pop
    EXPECT_EQ(n1, n2) << format;
    EXPECT_STREQ(ours, theirs) << format;
}

TEST(KavCFormat, AgreesWithTheCLibraryOnSharedConversions) {
    expectSameAsC("plain text");
    expectSameAsC("%d|%i|%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d", 42, -7, 42, 42, -42, 5, 5, 7, -7);
    expectSameAsC("%d %d %d", 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    expectSameAsC("%u %u %5u %-5u| %05u", 0u, 4294967295u, 7u, 7u, 7u);
    expectSameAsC("%x %X %#x %#X %#o %o %08x %#08x %#x", 255u, 255u, 255u, 255u, 8u, 8u, 255u, 255u, 0u);
    // Length modifiers narrow the promoted int: 255 prints as -1 through %hhd, and 70000 as 70000
    // - 65536 = 4464 through %hd.
    expectSameAsC("%hhd %hhu %hd %hu", 255, 255, 70000, 70000);
    // The lowest long long is built as -max - 1 because its magnitude does not fit a long long
    // literal.
    expectSameAsC("%lld %llu %llx", -9223372036854775807LL - 1, 18446744073709551615ULL,
                  0x0123456789abcdefULL);
    expectSameAsC("%zu %zd %jd %td", static_cast<size_t>(1) << 40, static_cast<ptrdiff_t>(-5),
                  static_cast<intmax_t>(-9), static_cast<ptrdiff_t>(77));
    expectSameAsC("%ld %lu", 123456L, 4000000000UL);
    expectSameAsC("%c|%3c|%-3c|", 'A', 'B', 'C');
    expectSameAsC("%s|%10s|%-10s|%.2s|%.0s|%5.1s|", "hello", "hi", "hi", "hello", "hello", "xyz");
    // A negative width argument means left alignment in the positive width, so -6 pads behind the
    // 3; a negative precision counts as none given.
    expectSameAsC("%*d|%-*d|%*d|%.*d|%.*d", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6);
    expectSameAsC("%f %f %f %f", 1.5, -2.25, 0.0, 123456.789);
    // 2.5, 3.5, 0.25 and 0.75 are exact in binary and so true ties; rounding to even gives 2, 4,
    // 0.2 and 0.8.
    expectSameAsC("%.0f %.0f %.0f %.0f %.1f %.1f", 2.5, 3.5, 0.4, 1.6, 0.25, 0.75);
    expectSameAsC("%.3f %10.2f %-10.2f| %010.3f %+.2f % .2f", 3.14159, 2.5, 2.5, -1.5, 1.0, 1.0);
    expectSameAsC("%e %E %e %.2e %12.3e %-12.3e|", 12345.678, 0.00012, 1e100, 5.5e-10, 42.0, 42.0);
    expectSameAsC("%%|");
    // Rounding can carry into a new leading digit: 9.9996e10 with three decimals becomes
    // 1.000e+11, so the exponent has to move too.
    expectSameAsC("%e %e %.3e %e", 999999.7, 9.9999999e-5, 9.9996e10, 1.0);
}

TEST(KavCFormat, DeliberateDifferencesFromTheCLibrary) {
    struct Case { const char *name; std::string ours; const char *expected; };
    // The results are computed while the table is built, before SCOPED_TRACE names a case, so a
    // count mismatch inside fmt is recognised by its format string. Two rows worth tracing: %.11f
    // keeps nine fractional digits of 0.1234567891234 and fills the last two places with zeros,
    // and 0.95, stored slightly below its decimal value, gives 1.0 where exact rounding would give
    // 0.9.
    const Case cases[] = {
        {"binary", fmt("%b", 5u), "101"},
        {"binary alternate", fmt("%#b", 5u), "0b101"},
        {"binary padded", fmt("%08b", 5u), "00000101"},
        {"pointer prefix", fmt("%p", reinterpret_cast<void *>(0x1a2b)), "0x1a2b"},
        {"pointer upper", fmt("%P", reinterpret_cast<void *>(0x1a2b)), "0X1A2B"},
        {"null pointer", fmt("%p", static_cast<void *>(nullptr)), "0"},
        {"nine fractional digits at most", fmt("%.12f", 1.5), "1.500000000000"},
        {"tenth digit is zero", fmt("%.11f", 0.1234567891234), "0.12345678900"},
        {"%g keeps trailing zeros", fmt("%g", 0.5), "0.500000"},
        {"%g of 100", fmt("%g", 100.0), "100.000"},
        {"%g switches at 1e6", fmt("%g", 1e6), "1.000000e+06"},
        {"%.3g", fmt("%.3g", 1234567.0), "1.23e+06"},
        {"%f above 1e9 is exponential", fmt("%f", 2e9), "2.000000e+09"},
        {"infinity ignores zero padding", fmt("%08f", INFINITY), "inf"},
        {"infinity padded", fmt("%8f", INFINITY), "     inf"},
        {"negative infinity", fmt("%f", -INFINITY), "-inf"},
        {"plus infinity", fmt("%+f", INFINITY), "+inf"},
        {"nan", fmt("%f", NAN), "nan"},
        {"upper F stays lower", fmt("%F", INFINITY), "inf"},
        {"unknown conversion", fmt("%y"), "y"},
        {"percent ignores width", fmt("%5%"), "%"},
        {"null string", fmt("%s", static_cast<const char *>(nullptr)), "(null)"},
        {"null string width", fmt("%8s|", static_cast<const char *>(nullptr)), "  (null)|"},
        {"left alignment skips precision zeros", fmt("%-5.3d|", 7), "7    |"},
        {"%.0d of 0", fmt("[%.0d]", 0), "[]"},
        {"%#.0x of 0", fmt("[%#.0x]", 0u), "[]"},
        {"%e of 0", fmt("%e", 0.0), "0.000000e+00"},
        {"%g of 0", fmt("%g", 0.0), "0.00000"},
        {"format ends after %", fmt("ab%"), "ab"},
        {"format ends in flags", fmt("ab%-0"), "ab"},
        {"format ends in width", fmt("ab%12"), "ab"},
        {"format ends in length", fmt("ab%ll"), "ab"},
        {"three-digit exponent", fmt("%e", 1e100), "1.000000e+100"},
        {"tenfold tie rounds up", fmt("%.1f", 0.95), "1.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ours, c.expected);
    }
}

TEST(KavCFormat, SubnormalsAndExtremesStayFinite) {
    // The smallest subnormal has a single significant bit, so only its exponent is pinned here,
    // not its digits.
    const std::string tiny = fmt("%e", 4.9406564584124654e-324);
    EXPECT_EQ(tiny.substr(tiny.size() - 5), "e-324") << tiny;
    const std::string small = fmt("%e", 2.2250738585072014e-308);
    EXPECT_EQ(small, "2.225074e-308");
    const std::string big = fmt("%e", 1.7976931348623157e308);
    EXPECT_EQ(big, "1.797693e+308");
    EXPECT_EQ(fmt("%e", -1.5), "-1.500000e+00");
}

TEST(KavCFormat, CutOutputAndCounting) {
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    // Four bytes hold three characters and the terminator, yet the count covers all five
    // characters.
    EXPECT_EQ(kav_snprintf(buf, 4, "%s", "hello"), 5);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(buf[4], 'Z');

    EXPECT_EQ(kav_snprintf(nullptr, 100, "%s", "hello"), 5);

    std::memset(buf, 'Z', sizeof buf);
    // With a size of zero not even a terminator may be written.
    EXPECT_EQ(kav_snprintf(buf, 0, "%d", 12345), 5);
    EXPECT_EQ(buf[0], 'Z');

    EXPECT_EQ(kav_snprintf(buf, 1, "%d", 12345), 5);
    EXPECT_EQ(buf[0], '\0');

    // Exactly fitting and one short.
    EXPECT_EQ(kav_snprintf(buf, 6, "%d", 12345), 5);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(kav_snprintf(buf, 5, "%d", 12345), 5);
    EXPECT_STREQ(buf, "1234");
}

TEST(KavCFormat, ScratchAreaBoundsHugeFields) {
    char buf[512];
    // Zero padding to a width beyond the 128-character scratch area is capped;
    // the field is never written past the buffer.
    const int n = kav_snprintf(buf, sizeof buf, "%0300d", 1);
    EXPECT_EQ(n, 128);
    EXPECT_EQ(std::strlen(buf), 128u);
    // Space padding is not bound by that limit: 299 spaces and the digit.
    const int m = kav_snprintf(buf, sizeof buf, "%300d", 1);
    EXPECT_EQ(m, 300);
    char small[8];
    // Zeros asked for by the precision meet the same cap of 128; the buffer then keeps seven of
    // them and the terminator.
    EXPECT_EQ(kav_snprintf(small, sizeof small, "%.100000d", 1), 128);
    EXPECT_EQ(std::strlen(small), 7u);
}

// Packs the inner format and its arguments into a kav_vaformat_t, which %pV in the outer format
// expands in place. The struct only points at va, so formatting must finish before va_end. Count
// and text come back joined, as in 5:[1-2].
std::string nestedOuter(char *buf, size_t count, const char *outer, const char *inner, ...) {
    va_list va;
    va_start(va, inner);
    kav_vaformat_t vf{inner, &va};
    const int n = kav_snprintf(buf, count, outer, &vf);
    va_end(va);
    return std::to_string(n) + ":" + buf;
}

TEST(KavCFormat, NestedFormats) {
    char buf[64];
    EXPECT_EQ(nestedOuter(buf, sizeof buf, "[%pV]", "%d-%d", 1, 2), "5:[1-2]");
    // Cut inside the nested text: still counted in full.
    EXPECT_EQ(nestedOuter(buf, 4, "[%pV]", "%d-%d", 1, 2), "5:[1-");
    // The buffer is already full when the nested text comes: counted only.
    EXPECT_EQ(nestedOuter(buf, 3, "abcd%pV", "%s", "xyz"), "7:ab");
    EXPECT_EQ(nestedOuter(buf, sizeof buf, "%PV!", "%s", "n"), "2:n!");
}

TEST(KavCFormat, MeasureOnly) {
    // 3 + 1 + 3 + 1 + 8 = 16, since %f turns 1.5 into 1.500000.
    EXPECT_EQ(kav_snprintf(nullptr, 0, "%d %s %f", 123, "abc", 1.5), 16);
}

}  // namespace
