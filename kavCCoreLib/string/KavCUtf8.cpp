// kavCCoreLib/string/KavCUtf8.cpp
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/string/KavCUtf8_internal.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <cstring>

namespace {

// Length and smallest allowed value of a sequence by its lead byte; 0 marks
// a byte that cannot lead (a continuation, C0/C1, F5..FF).
constexpr uint8_t leadLength(uint8_t b) {
    if (b < 0x80) return 1;
    // C0 and C1 could only encode values below 0x80, which one byte already holds; F5 and above
    // would start values beyond 0x10FFFF.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Filled at compile time from leadLength, so decodeAt classifies a lead byte with a single lookup.
struct LeadTable {
    uint8_t len[256];
    constexpr LeadTable() : len() {
        for (int i = 0; i < 256; ++i) len[i] = leadLength(static_cast<uint8_t>(i));
    }
};
constexpr LeadTable kLead;
// Indexed by sequence length; a smaller value is an overlong form. E0 80 80 decodes to 0, below
// 0x800, and is refused.
constexpr uint32_t kMinValue[5] = {0, 0, 0x80, 0x800, 0x10000};

// The sequence at p with `avail` bytes left; 0 when it is not valid.
inline size_t decodeAt(const uint8_t *p, size_t avail, uint32_t *cp) {
    const uint8_t b0 = p[0];
    const size_t n = kLead.len[b0];
    if (n == 1) {
        *cp = b0;
        return 1;
    }
    // Checked before the loop, which would otherwise read past the available bytes of a cut-off
    // sequence.
    if (n == 0 || n > avail) return 0;
    // The shift leaves just the payload bits of the lead: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
    uint32_t v = b0 & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        const uint8_t c = p[i];
        if ((c & 0xC0) != 0x80) return 0;
        v = (v << 6) | (c & 0x3Fu);
    }
    if (v < kMinValue[n] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
    *cp = v;
    return n;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Called through KernelFamily under its once-flag, so the processor is asked on the first use and
// not on each validation.
const KavCUtf8Kernels_t *chooseUtf8() {
    return KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? &kav_utf8_kernels_avx2 : &kav_utf8_kernels_scalar;
}
using Utf8Family = kav::KernelFamily<KavCUtf8Kernels_t, chooseUtf8>;

}  // namespace

const KavCUtf8Kernels_t kav_utf8_kernels_scalar = {kavUtf8ValidateScalar};

const KavCUtf8Kernels_t *kav_utf8_kernels(void) { return Utf8Family::active(); }

#if defined(KAV_TEST_HOOKS)
void _kav_utf8_kernels_force(const KavCUtf8Kernels_t *t) { Utf8Family::force(t); }
#endif

size_t kav_utf8_decode(const char *data, size_t len, size_t offset, uint32_t *out_codepoint) {
    // decodeAt reads its first byte unconditionally, so an offset at or past the end has to stop
    // here; it also keeps len - offset from wrapping.
    if (data == nullptr || out_codepoint == nullptr || offset >= len) return 0;
    return decodeAt(reinterpret_cast<const uint8_t *>(data) + offset, len - offset, out_codepoint);
}

bool kav_utf8_validate(const char *data, size_t len) {
    if (data == nullptr) return len == 0;
    // Below one vector the set-up costs more than the scalar walk.
    if (len < 32) return kavUtf8ValidateScalar(data, len);
    return kav_utf8_kernels()->validate(data, len);
}

size_t kav_utf8_encode(uint32_t cp, char *out) {
    if (out == nullptr || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        // U+20AC is written as E2 (0xE0 | 2), 82 (0x80 | 2) and AC (0x80 | 0x2C), the reverse of
        // decodeAt.
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

size_t kav_utf8_codepointCount(const char *data, size_t len) {
    if (data == nullptr) return len == 0 ? 0 : SIZE_MAX;
    // The count below looks at continuation bytes only, so it is right only for text that has
    // passed validation.
    if (!kav_utf8_validate(data, len)) return SIZE_MAX;
    // In valid text every byte that is not a continuation (10xxxxxx) starts
    // a code point; continuations are counted eight bytes at a time.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    size_t conts = 0, i = 0;
    while (len - i >= 8) {
        // Per-byte counters, emptied before any of them can pass 255.
        uint64_t acc = 0;
        // Each round adds at most 1 to a byte of acc, so 255 rounds fill it without a carry into
        // its neighbour.
        for (int k = 0; k < 255 && len - i >= 8; ++k, i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            // The shift brings bit 6 of each byte under its bit 7, leaving a mark where bit 7 is
            // set and bit 6 clear: 0x82 counts, 0xC3 does not. Bits that cross into the next byte
            // land in bit 0 and are masked off.
            acc += (w & ~(w << 1) & kHighBits) >> 7;
        }
        // Neighbouring byte counters are added into four 16-bit lanes of at most 510. The
        // multiplication then sums the lanes into the top 16 bits, at most 2040, so nothing
        // overflows.
        const uint64_t pairs = (acc & 0x00FF00FF00FF00FFull) + ((acc >> 8) & 0x00FF00FF00FF00FFull);
        conts += static_cast<size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; i < len; ++i) conts += (p[i] & 0xC0) == 0x80;
    return len - conts;
}

size_t kav_utf8_next(const char *data, size_t len, size_t offset) {
    if (data == nullptr || offset >= len) return len;
    uint32_t cp;
    const size_t n = decodeAt(reinterpret_cast<const uint8_t *>(data) + offset, len - offset, &cp);
    // Stepping one byte over an invalid start means a caller's loop always advances: in 80 41,
    // offset 0 leads to 1, where decoding works again.
    return offset + (n == 0 ? 1 : n);
}

bool kavUtf8ValidateScalar(const char *data, size_t len) {
    if (data == nullptr) return len == 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    size_t i = 0;
    while (i < len) {
        // Runs of ASCII, eight bytes at a time.
        while (len - i >= 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            // Some byte of the eight is not ASCII. The decoder then takes one sequence, possibly
            // an ASCII byte in front of it, and the outer loop tries eight bytes again from there.
            if (w & kHighBits) break;
            i += 8;
        }
        // The eight-byte steps may have used up the text exactly, and decodeAt must not be called
        // with no bytes left.
        if (i == len) break;
        uint32_t cp;
        const size_t n = decodeAt(p + i, len - i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}
