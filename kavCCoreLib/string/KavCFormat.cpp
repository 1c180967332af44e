// kavCCoreLib/string/KavCFormat.cpp
#include "kavCCoreLib/string/KavCFormat.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace {

// Digits, padding, prefix and sign of one conversion are built here, least
// significant first; every step stops when it is full.
constexpr size_t kScratch = 128;

enum : unsigned {
    FLAGS_ZEROPAD = 1u << 0,
    FLAGS_LEFT = 1u << 1,
    FLAGS_PLUS = 1u << 2,
    FLAGS_SPACE = 1u << 3,
    FLAGS_HASH = 1u << 4,
    FLAGS_UPPERCASE = 1u << 5,
    FLAGS_CHAR = 1u << 6,
    FLAGS_SHORT = 1u << 7,
    FLAGS_LONG = 1u << 8,
    FLAGS_LONG_LONG = 1u << 9,
    FLAGS_PRECISION = 1u << 10,
    FLAGS_ADAPT_EXP = 1u << 11,
};

typedef void (*out_fct_type)(char character, char *buffer, size_t idx, size_t maxlen);

void _out_buffer(char character, char *buffer, size_t idx, size_t maxlen) {
    if (idx < maxlen) buffer[idx] = character;
}

void _out_null(char, char *, size_t, size_t) {}

struct Sink {
    out_fct_type out;
    char *buffer;
    size_t maxlen;
    size_t idx;

    void put(char c) {
        out(c, buffer, idx, maxlen);
        ++idx;
    }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

unsigned parseUnsigned(const char **p) {
    unsigned v = 0;
    while (isDigit(**p)) {
        const unsigned d = static_cast<unsigned>(**p - '0');
        // Saturate rather than wrap on absurd widths.
        v = v > (0x7fffffffu - d) / 10 ? 0x7fffffffu : v * 10 + d;
        ++*p;
    }
    return v;
}

// Writes buf[0..len) reversed with the field's space padding.
void _out_rev(Sink &s, const char *buf, size_t len, unsigned width, unsigned flags) {
    const size_t start = s.idx;
    if (!(flags & FLAGS_LEFT) && !(flags & FLAGS_ZEROPAD)) {
        for (size_t i = len; i < width; ++i) s.put(' ');
    }
    while (len) s.put(buf[--len]);
    if (flags & FLAGS_LEFT) {
        while (s.idx - start < width) s.put(' ');
    }
}

void _ntoa_format(Sink &s, char *buf, size_t len, bool negative, unsigned base, unsigned prec, unsigned width,
                  unsigned flags) {
    if (!(flags & FLAGS_LEFT)) {
        if (width && (flags & FLAGS_ZEROPAD) && (negative || (flags & (FLAGS_PLUS | FLAGS_SPACE)))) width--;
        while (len < prec && len < kScratch) buf[len++] = '0';
        while ((flags & FLAGS_ZEROPAD) && len < width && len < kScratch) buf[len++] = '0';
    }
    if (flags & FLAGS_HASH) {
        if (!(flags & FLAGS_PRECISION) && len && (len == prec || len == width)) {
            len--;
            if (len && base == 16) len--;
        }
        if (base == 16 && len < kScratch) buf[len++] = (flags & FLAGS_UPPERCASE) ? 'X' : 'x';
        else if (base == 2 && len < kScratch) buf[len++] = 'b';
        if (len < kScratch) buf[len++] = '0';
    }
    if (len < kScratch) {
        if (negative) buf[len++] = '-';
        else if (flags & FLAGS_PLUS) buf[len++] = '+';
        else if (flags & FLAGS_SPACE) buf[len++] = ' ';
    }
    _out_rev(s, buf, len, width, flags);
}

template <class U>
void ntoa(Sink &s, U value, bool negative, unsigned base, unsigned prec, unsigned width, unsigned flags) {
    char buf[kScratch];
    size_t len = 0;
    if (!value) flags &= ~FLAGS_HASH;
    if (!(flags & FLAGS_PRECISION) || value) {
        do {
            const unsigned digit = static_cast<unsigned>(value % base);
            buf[len++] = static_cast<char>(digit < 10 ? '0' + digit
                                                     : ((flags & FLAGS_UPPERCASE) ? 'A' : 'a') + digit - 10);
            value /= base;
        } while (value && len < kScratch);
    }
    _ntoa_format(s, buf, len, negative, base, prec, width, flags);
}

void _ntoa_long(Sink &s, uint32_t value, bool negative, unsigned base, unsigned prec, unsigned width,
                unsigned flags) {
    ntoa<uint32_t>(s, value, negative, base, prec, width, flags);
}

void _ntoa_long_long(Sink &s, uint64_t value, bool negative, unsigned base, unsigned prec, unsigned width,
                     unsigned flags) {
    ntoa<uint64_t>(s, value, negative, base, prec, width, flags);
}

constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

void _etoa(Sink &s, double value, unsigned prec, unsigned width, unsigned flags);

void _ftoa(Sink &s, double value, unsigned prec, unsigned width, unsigned flags) {
    if (value != value) {
        _out_rev(s, "nan", 3, width, flags);
        return;
    }
    if (value < -DBL_MAX) {
        _out_rev(s, "fni-", 4, width, flags);
        return;
    }
    if (value > DBL_MAX) {
        if (flags & FLAGS_PLUS) _out_rev(s, "fni+", 4, width, flags);
        else _out_rev(s, "fni", 3, width, flags);
        return;
    }
    // The whole part must fit a 32-bit integer.
    if (value > 1e9 || value < -1e9) {
        _etoa(s, value, prec, width, flags);
        return;
    }

    char buf[kScratch];
    size_t len = 0;
    const bool negative = value < 0;
    if (negative) value = 0 - value;
    if (!(flags & FLAGS_PRECISION)) prec = 6;
    while (len < kScratch && prec > 9) {
        buf[len++] = '0';
        prec--;
    }

    int whole = static_cast<int>(value);
    const double tmp = (value - whole) * kPow10[prec];
    unsigned long long frac = static_cast<unsigned long long>(tmp);
    const double diff = tmp - static_cast<double>(frac);
    const unsigned long long limit = static_cast<unsigned long long>(kPow10[prec]);
    if (diff > 0.5) {
        ++frac;
        if (frac >= limit) {
            frac = 0;
            ++whole;
        }
    } else if (diff < 0.5) {
    } else if (prec > 0 && (frac == 0 || (frac & 1))) {
        ++frac;
        if (frac >= limit) {
            frac = 0;
            ++whole;
        }
    }

    if (prec == 0) {
        const double d = value - static_cast<double>(whole);
        if (!(d < 0.5) && (whole & 1)) ++whole;
    } else {
        unsigned count = prec;
        while (len < kScratch) {
            --count;
            buf[len++] = static_cast<char>('0' + frac % 10);
            if (!(frac /= 10)) break;
        }
        while (len < kScratch && count-- > 0) buf[len++] = '0';
        if (len < kScratch) buf[len++] = '.';
    }

    do {
        if (len >= kScratch) break;
        buf[len++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole);

    if (!(flags & FLAGS_LEFT) && (flags & FLAGS_ZEROPAD)) {
        if (width && (negative || (flags & (FLAGS_PLUS | FLAGS_SPACE)))) width--;
        while (len < width && len < kScratch) buf[len++] = '0';
    }
    if (len < kScratch) {
        if (negative) buf[len++] = '-';
        else if (flags & FLAGS_PLUS) buf[len++] = '+';
        else if (flags & FLAGS_SPACE) buf[len++] = ' ';
    }
    _out_rev(s, buf, len, width, flags);
}

// The doubles nearest to 10^-323 .. 10^308, as the compiler rounds the
// literals. Comparing against them, instead of estimating the exponent from
// the binary one, makes exact powers of ten print as 1 and the exponent exact.
constexpr int kMinPow = -323;
constexpr double kPow10Table[] = {
    1e-323, 1e-322, 1e-321, 1e-320, 1e-319, 1e-318, 1e-317, 1e-316, 1e-315, 1e-314,
    1e-313, 1e-312, 1e-311, 1e-310, 1e-309, 1e-308, 1e-307, 1e-306, 1e-305, 1e-304,
    1e-303, 1e-302, 1e-301, 1e-300, 1e-299, 1e-298, 1e-297, 1e-296, 1e-295, 1e-294,
    1e-293, 1e-292, 1e-291, 1e-290, 1e-289, 1e-288, 1e-287, 1e-286, 1e-285, 1e-284,
    1e-283, 1e-282, 1e-281, 1e-280, 1e-279, 1e-278, 1e-277, 1e-276, 1e-275, 1e-274,
    1e-273, 1e-272, 1e-271, 1e-270, 1e-269, 1e-268, 1e-267, 1e-266, 1e-265, 1e-264,
    1e-263, 1e-262, 1e-261, 1e-260, 1e-259, 1e-258, 1e-257, 1e-256, 1e-255, 1e-254,
    1e-253, 1e-252, 1e-251, 1e-250, 1e-249, 1e-248, 1e-247, 1e-246, 1e-245, 1e-244,
    1e-243, 1e-242, 1e-241, 1e-240, 1e-239, 1e-238, 1e-237, 1e-236, 1e-235, 1e-234,
    1e-233, 1e-232, 1e-231, 1e-230, 1e-229, 1e-228, 1e-227, 1e-226, 1e-225, 1e-224,
    1e-223, 1e-222, 1e-221, 1e-220, 1e-219, 1e-218, 1e-217, 1e-216, 1e-215, 1e-214,
    1e-213, 1e-212, 1e-211, 1e-210, 1e-209, 1e-208, 1e-207, 1e-206, 1e-205, 1e-204,
    1e-203, 1e-202, 1e-201, 1e-200, 1e-199, 1e-198, 1e-197, 1e-196, 1e-195, 1e-194,
    1e-193, 1e-192, 1e-191, 1e-190, 1e-189, 1e-188, 1e-187, 1e-186, 1e-185, 1e-184,
    1e-183, 1e-182, 1e-181, 1e-180, 1e-179, 1e-178, 1e-177, 1e-176, 1e-175, 1e-174,
    1e-173, 1e-172, 1e-171, 1e-170, 1e-169, 1e-168, 1e-167, 1e-166, 1e-165, 1e-164,
    1e-163, 1e-162, 1e-161, 1e-160, 1e-159, 1e-158, 1e-157, 1e-156, 1e-155, 1e-154,
    1e-153, 1e-152, 1e-151, 1e-150, 1e-149, 1e-148, 1e-147, 1e-146, 1e-145, 1e-144,
    1e-143, 1e-142, 1e-141, 1e-140, 1e-139, 1e-138, 1e-137, 1e-136, 1e-135, 1e-134,
    1e-133, 1e-132, 1e-131, 1e-130, 1e-129, 1e-128, 1e-127, 1e-126, 1e-125, 1e-124,
    1e-123, 1e-122, 1e-121, 1e-120, 1e-119, 1e-118, 1e-117, 1e-116, 1e-115, 1e-114,
    1e-113, 1e-112, 1e-111, 1e-110, 1e-109, 1e-108, 1e-107, 1e-106, 1e-105, 1e-104,
    1e-103, 1e-102, 1e-101, 1e-100, 1e-99, 1e-98, 1e-97, 1e-96, 1e-95, 1e-94,
    1e-93, 1e-92, 1e-91, 1e-90, 1e-89, 1e-88, 1e-87, 1e-86, 1e-85, 1e-84,
    1e-83, 1e-82, 1e-81, 1e-80, 1e-79, 1e-78, 1e-77, 1e-76, 1e-75, 1e-74,
    1e-73, 1e-72, 1e-71, 1e-70, 1e-69, 1e-68, 1e-67, 1e-66, 1e-65, 1e-64,
    1e-63, 1e-62, 1e-61, 1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54,
    1e-53, 1e-52, 1e-51, 1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44,
    1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34,
    1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24,
    1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14,
    1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4,
    1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6,
    1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16,
    1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26,
    1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36,
    1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46,
    1e47, 1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56,
    1e57, 1e58, 1e59, 1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66,
    1e67, 1e68, 1e69, 1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76,
    1e77, 1e78, 1e79, 1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86,
    1e87, 1e88, 1e89, 1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96,
    1e97, 1e98, 1e99, 1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106,
    1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126,
    1e127, 1e128, 1e129, 1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136,
    1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146,
    1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156,
    1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166,
    1e167, 1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176,
    1e177, 1e178, 1e179, 1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186,
    1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196,
    1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206,
    1e207, 1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216,
    1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226,
    1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236,
    1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256,
    1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266,
    1e267, 1e268, 1e269, 1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276,
    1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286,
    1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296,
    1e297, 1e298, 1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306,
    1e307, 1e308,
};
constexpr int kPowCount = static_cast<int>(sizeof kPow10Table / sizeof kPow10Table[0]);

// Largest k with 10^k <= value, for a positive finite value of at least 1e-290.
int decimalExponent(double value) {
    int lo = 0, hi = kPowCount - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (kPow10Table[mid] <= value) lo = mid;
        else hi = mid - 1;
    }
    return lo + kMinPow;
}

double pow10Of(int k) { return kPow10Table[k - kMinPow]; }

void _etoa(Sink &s, double value, unsigned prec, unsigned width, unsigned flags) {
    if (value != value || value > DBL_MAX || value < -DBL_MAX) {
        _ftoa(s, value, prec, width, flags);
        return;
    }
    const bool negative = value < 0;
    if (negative) value = -value;
    if (!(flags & FLAGS_PRECISION)) prec = 6;

    // %g prints fixed point from 1e-4 up to 1e6, and zero that way too.
    const bool fixedRange = value == 0 || (value >= 1e-4 && value < 1e6);

    // Zero prints with exponent 0; subnormals are scaled into the table's
    // range first.
    int expval = 0;
    if (value != 0) {
        if (value < 1e-290) {
            value *= 1e300;
            expval = decimalExponent(value);
            value /= pow10Of(expval);
            expval -= 300;
        } else {
            expval = decimalExponent(value);
        }
    }

    unsigned minwidth = (expval < 100 && expval > -100) ? 4u : 5u;
    if (flags & FLAGS_ADAPT_EXP) {
        if (fixedRange) {
            if (static_cast<int>(prec) > expval) prec = static_cast<unsigned>(static_cast<int>(prec) - expval - 1);
            else prec = 0;
            flags |= FLAGS_PRECISION;
            minwidth = 0;
        } else if (prec > 0 && (flags & FLAGS_PRECISION)) {
            --prec;
        }
    }
    if (minwidth) {
        if (expval >= -290) value /= pow10Of(expval);
        // A mantissa that rounds up to 10 at this precision moves to the
        // next exponent instead of printing as 10.000000e+05.
        const unsigned p = prec > 9 ? 9 : prec;
        if (value >= 10 - 0.5 / kPow10[p]) {
            value /= 10;
            ++expval;
            minwidth = (expval < 100 && expval > -100) ? 4u : 5u;
        }
    }

    unsigned fwidth = width > minwidth ? width - minwidth : 0;
    if ((flags & FLAGS_LEFT) && minwidth) fwidth = 0;

    const size_t start = s.idx;
    _ftoa(s, negative ? -value : value, prec, fwidth, flags & ~FLAGS_ADAPT_EXP);
    if (minwidth) {
        s.put((flags & FLAGS_UPPERCASE) ? 'E' : 'e');
        _ntoa_long(s, static_cast<uint32_t>(expval < 0 ? -expval : expval), expval < 0, 10, 0, minwidth - 1,
                   FLAGS_ZEROPAD | FLAGS_PLUS);
        if (flags & FLAGS_LEFT) {
            while (s.idx - start < width) s.put(' ');
        }
    }
}

size_t walk(Sink &s, const char *format, va_list va);

void nested(Sink &s, const kav_vaformat_t *vf) {
    va_list copy;
    va_copy(copy, *vf->va);
    // The nested text goes into what is left of the buffer; once the buffer
    // is full it is only counted.
    Sink inner{_out_null, nullptr, 0, 0};
    if (s.out == _out_buffer && s.idx < s.maxlen) inner = Sink{_out_buffer, s.buffer + s.idx, s.maxlen - s.idx, 0};
    const size_t n = walk(inner, vf->fmt, copy);
    va_end(copy);
    s.idx += n;
}

size_t walk(Sink &s, const char *format, va_list va) {
    while (*format) {
        if (*format != '%') {
            s.put(*format++);
            continue;
        }
        ++format;

        unsigned flags = 0;
        for (bool more = true; more;) {
            switch (*format) {
            case '0': flags |= FLAGS_ZEROPAD; ++format; break;
            case '-': flags |= FLAGS_LEFT; ++format; break;
            case '+': flags |= FLAGS_PLUS; ++format; break;
            case ' ': flags |= FLAGS_SPACE; ++format; break;
            case '#': flags |= FLAGS_HASH; ++format; break;
            default: more = false; break;
            }
        }
        if (!*format) break;

        unsigned width = 0;
        if (isDigit(*format)) {
            width = parseUnsigned(&format);
        } else if (*format == '*') {
            const int w = va_arg(va, int);
            if (w < 0) {
                flags |= FLAGS_LEFT;
                width = 0u - static_cast<unsigned>(w);
            } else {
                width = static_cast<unsigned>(w);
            }
            ++format;
        }
        if (!*format) break;

        unsigned precision = 0;
        if (*format == '.') {
            flags |= FLAGS_PRECISION;
            ++format;
            if (isDigit(*format)) {
                precision = parseUnsigned(&format);
            } else if (*format == '*') {
                const int p = va_arg(va, int);
                precision = p > 0 ? static_cast<unsigned>(p) : 0;
                ++format;
            }
        }
        if (!*format) break;

        switch (*format) {
        case 'l':
            flags |= FLAGS_LONG;
            ++format;
            if (*format == 'l') {
                flags |= FLAGS_LONG_LONG;
                ++format;
            }
            break;
        case 'h':
            flags |= FLAGS_SHORT;
            ++format;
            if (*format == 'h') {
                flags |= FLAGS_CHAR;
                ++format;
            }
            break;
        case 'j':
        case 'z':
        case 't':
            flags |= FLAGS_LONG_LONG;
            ++format;
            break;
        default: break;
        }
        if (!*format) break;

        const char conv = *format;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b': {
            unsigned base = 10;
            if (conv == 'x' || conv == 'X') base = 16;
            else if (conv == 'o') base = 8;
            else if (conv == 'b') base = 2;
            if (conv == 'X') flags |= FLAGS_UPPERCASE;
            const bool isSigned = conv == 'd' || conv == 'i';
            if (!isSigned) flags &= ~(FLAGS_PLUS | FLAGS_SPACE);
            if (base == 10) flags &= ~FLAGS_HASH;
            if (flags & FLAGS_PRECISION) flags &= ~FLAGS_ZEROPAD;

            if (isSigned) {
                if (flags & FLAGS_LONG_LONG) {
                    const long long v = va_arg(va, long long);
                    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                    _ntoa_long_long(s, mag, v < 0, base, precision, width, flags);
                } else if ((flags & FLAGS_LONG) && sizeof(long) == 8) {
                    const long v = va_arg(va, long);
                    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                    _ntoa_long_long(s, mag, v < 0, base, precision, width, flags);
                } else {
                    int v;
                    if (flags & FLAGS_LONG) v = static_cast<int>(va_arg(va, long));
                    else if (flags & FLAGS_CHAR) v = static_cast<signed char>(va_arg(va, int));
                    else if (flags & FLAGS_SHORT) v = static_cast<short>(va_arg(va, int));
                    else v = va_arg(va, int);
                    const uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                    _ntoa_long(s, mag, v < 0, base, precision, width, flags);
                }
            } else {
                if (flags & FLAGS_LONG_LONG) {
                    _ntoa_long_long(s, va_arg(va, unsigned long long), false, base, precision, width, flags);
                } else if ((flags & FLAGS_LONG) && sizeof(long) == 8) {
                    _ntoa_long_long(s, va_arg(va, unsigned long), false, base, precision, width, flags);
                } else {
                    uint32_t v;
                    if (flags & FLAGS_LONG) v = static_cast<uint32_t>(va_arg(va, unsigned long));
                    else if (flags & FLAGS_CHAR) v = static_cast<unsigned char>(va_arg(va, unsigned int));
                    else if (flags & FLAGS_SHORT) v = static_cast<unsigned short>(va_arg(va, unsigned int));
                    else v = va_arg(va, unsigned int);
                    _ntoa_long(s, v, false, base, precision, width, flags);
                }
            }
            ++format;
            break;
        }
        case 'f':
        case 'F':
            _ftoa(s, va_arg(va, double), precision, width, flags);
            ++format;
            break;
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (conv == 'g' || conv == 'G') flags |= FLAGS_ADAPT_EXP;
            if (conv == 'E' || conv == 'G') flags |= FLAGS_UPPERCASE;
            _etoa(s, va_arg(va, double), precision, width, flags);
            ++format;
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(va, int));
            const unsigned pad = width > 1 ? width - 1 : 0;
            if (!(flags & FLAGS_LEFT)) {
                for (unsigned i = 0; i < pad; ++i) s.put(' ');
            }
            s.put(c);
            if (flags & FLAGS_LEFT) {
                for (unsigned i = 0; i < pad; ++i) s.put(' ');
            }
            ++format;
            break;
        }
        case 's': {
            const char *p = va_arg(va, const char *);
            if (p == nullptr) p = "(null)";
            size_t l = 0;
            const size_t maxChars = (flags & FLAGS_PRECISION) ? precision : SIZE_MAX;
            while (l < maxChars && p[l]) ++l;
            const size_t pad = width > l ? width - l : 0;
            if (!(flags & FLAGS_LEFT)) {
                for (size_t i = 0; i < pad; ++i) s.put(' ');
            }
            for (size_t i = 0; i < l; ++i) s.put(p[i]);
            if (flags & FLAGS_LEFT) {
                for (size_t i = 0; i < pad; ++i) s.put(' ');
            }
            ++format;
            break;
        }
        case 'p':
        case 'P': {
            ++format;
            if (*format == 'V') {
                ++format;
                const kav_vaformat_t *vf = va_arg(va, const kav_vaformat_t *);
                if (vf != nullptr && vf->fmt != nullptr && vf->va != nullptr) nested(s, vf);
                break;
            }
            flags |= FLAGS_HASH;
            if (conv == 'P') flags |= FLAGS_UPPERCASE;
            flags &= ~(FLAGS_PLUS | FLAGS_SPACE);
            if (flags & FLAGS_PRECISION) flags &= ~FLAGS_ZEROPAD;
            const uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(va, void *));
            _ntoa_long_long(s, static_cast<uint64_t>(v), false, 16, precision, width, flags);
            break;
        }
        case '%':
            s.put('%');
            ++format;
            break;
        default:
            s.put(conv);
            ++format;
            break;
        }
    }
    return s.idx;
}

}  // namespace

int kav_vsnprintf(char *buffer, size_t count, const char *format, va_list va) {
    if (format == nullptr) format = "";
    Sink s = buffer ? Sink{_out_buffer, buffer, count, 0} : Sink{_out_null, nullptr, 0, 0};
    va_list copy;
    va_copy(copy, va);
    const size_t n = walk(s, format, copy);
    va_end(copy);
    if (buffer != nullptr && count > 0) buffer[n < count ? n : count - 1] = '\0';
    return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
}

int kav_snprintf(char *buffer, size_t count, const char *format, ...) {
    va_list va;
    va_start(va, format);
    const int n = kav_vsnprintf(buffer, count, format, va);
    va_end(va);
    return n;
}
