// kavCCoreLib/hash/KavCChecksum.cpp
#include "kavCCoreLib/hash/KavCChecksum.h"

#include "kavCCoreLib/hash/KavCChecksum_internal.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <cstring>

namespace {

// Computes CRC-32 and Adler-32 over byte buffers, either in one call or continued piece by piece.
// The public functions deal with null data and, for CRC, with the inversion before and after, then
// pass the bytes to a kernel table picked by CPU features. The scalar kernels here are the
// fallback. The CRC tables are built at compile time from this reflected polynomial, and the
// public byte table is copied from the first slice.
constexpr uint32_t kCrcPoly = 0xEDB88320u;

// Slice k holds the CRC of byte n followed by k zero bytes, so eight table
// look-ups advance the CRC by eight bytes at once; the result is the same as
// the byte-at-a-time loop.
struct CrcSlices {
    uint32_t t[8][256];
};

// Slice 0 shifts each byte value through the polynomial eight times. For n = 128 seven shifts
// leave 1 and the eighth gives 0xEDB88320, which becomes t[0][128].
constexpr CrcSlices makeSlices() {
    CrcSlices s{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPoly : c >> 1;
        s.t[0][n] = c;
    }
    // Slice k pushes one more zero byte through slice k - 1, so k must rise and slice 0 must be
    // complete first.
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) s.t[k][n] = (s.t[k - 1][n] >> 8) ^ s.t[0][s.t[k - 1][n] & 0xFF];
    return s;
}

constexpr CrcSlices kSlices = makeSlices();

}  // namespace

// Works on the raw register: the caller inverts before and after.
uint32_t kavCrc32RunScalar(uint32_t c, const uint8_t *p, uint32_t n) {
    const auto &t = kSlices.t;
    while (n >= 8) {
        // The little-endian load lines p[0] up with the low byte of the register. Seven bytes
        // still follow p[0], so it is looked up in t[7], while p[7] uses t[0]. The 32-bit register
        // reaches only the first four bytes, so hi is not mixed with it.
        const uint32_t lo = kav_load_le32(p) ^ c;
        const uint32_t hi = kav_load_le32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c;
}

namespace {

const KavCChecksumKernels_t *chooseChecksum() {
    // The more demanding set is tested first, since a CPU that has it would also pass the SSSE3
    // test below.
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_PCLMUL | KAV_CPU_FEATURE_SSE4_1 | KAV_CPU_FEATURE_SSSE3))
        return &kav_checksum_kernels_pclmul;
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3)) return &kav_checksum_kernels_ssse3;
    return &kav_checksum_kernels_scalar;
}
using ChecksumFamily = kav::KernelFamily<KavCChecksumKernels_t, chooseChecksum>;

}  // namespace

const KavCChecksumKernels_t kav_checksum_kernels_scalar = {kavCrc32RunScalar, kavAdler32UpdateScalar};

const KavCChecksumKernels_t *kav_checksum_kernels(void) { return ChecksumFamily::active(); }

#if defined(KAV_TEST_HOOKS)
void _kav_checksum_kernels_force(const KavCChecksumKernels_t *t) { ChecksumFamily::force(t); }
#endif

uint32_t kavCrc32Run(uint32_t reg, const uint8_t *data, uint32_t size) {
    return kav_checksum_kernels()->crc32Run(reg, data, size);
}

namespace {

constexpr uint32_t kAdlerMod = 65521;
// The largest n for which 255 n (n + 1) / 2 + (n + 1) (65521 - 1) fits 32
// bits: the sums can run that many bytes before they must be reduced.
constexpr uint32_t kAdlerBlock = 5552;

}  // namespace

const uint32_t KAV_CRC32_TABLE[256] = {
#define KAV_CRC_ROW(i) kSlices.t[0][i], kSlices.t[0][i + 1], kSlices.t[0][i + 2], kSlices.t[0][i + 3]
    KAV_CRC_ROW(0),   KAV_CRC_ROW(4),   KAV_CRC_ROW(8),   KAV_CRC_ROW(12),  KAV_CRC_ROW(16),
    KAV_CRC_ROW(20),  KAV_CRC_ROW(24),  KAV_CRC_ROW(28),  KAV_CRC_ROW(32),  KAV_CRC_ROW(36),
    KAV_CRC_ROW(40),  KAV_CRC_ROW(44),  KAV_CRC_ROW(48),  KAV_CRC_ROW(52),  KAV_CRC_ROW(56),
    KAV_CRC_ROW(60),  KAV_CRC_ROW(64),  KAV_CRC_ROW(68),  KAV_CRC_ROW(72),  KAV_CRC_ROW(76),
    KAV_CRC_ROW(80),  KAV_CRC_ROW(84),  KAV_CRC_ROW(88),  KAV_CRC_ROW(92),  KAV_CRC_ROW(96),
    KAV_CRC_ROW(100), KAV_CRC_ROW(104), KAV_CRC_ROW(108), KAV_CRC_ROW(112), KAV_CRC_ROW(116),
    KAV_CRC_ROW(120), KAV_CRC_ROW(124), KAV_CRC_ROW(128), KAV_CRC_ROW(132), KAV_CRC_ROW(136),
    KAV_CRC_ROW(140), KAV_CRC_ROW(144), KAV_CRC_ROW(148), KAV_CRC_ROW(152), KAV_CRC_ROW(156),
    KAV_CRC_ROW(160), KAV_CRC_ROW(164), KAV_CRC_ROW(168), KAV_CRC_ROW(172), KAV_CRC_ROW(176),
    KAV_CRC_ROW(180), KAV_CRC_ROW(184), KAV_CRC_ROW(188), KAV_CRC_ROW(192), KAV_CRC_ROW(196),
    KAV_CRC_ROW(200), KAV_CRC_ROW(204), KAV_CRC_ROW(208), KAV_CRC_ROW(212), KAV_CRC_ROW(216),
    KAV_CRC_ROW(220), KAV_CRC_ROW(224), KAV_CRC_ROW(228), KAV_CRC_ROW(232), KAV_CRC_ROW(236),
    KAV_CRC_ROW(240), KAV_CRC_ROW(244), KAV_CRC_ROW(248), KAV_CRC_ROW(252),
#undef KAV_CRC_ROW
};

uint32_t KavCHash_Crc32_compute(const uint8_t *data, uint32_t size) {
    if (data == nullptr) return 0;
    // The register starts as all ones and is inverted at the end, so size 0 gives 0.
    return ~kavCrc32Run(0xFFFFFFFFu, data, size);
}

uint32_t KavCHash_Crc32_update(uint32_t crc, const uint8_t *data, uint32_t size) {
    if (data == nullptr) return crc;
    // Inverting crc recovers the raw register. A crc of 0 becomes all ones, so updating from 0
    // equals a fresh compute.
    return ~kavCrc32Run(~crc, data, size);
}

uint32_t KavCHash_Adler32_compute(const uint8_t *data, uint32_t size) {
    if (data == nullptr || size == 0) return 1;
    return KavCHash_Adler32_update(1, data, size);
}

uint32_t KavCHash_Adler32_update(uint32_t adler, const uint8_t *data, uint32_t size) {
    if (data == nullptr || size == 0) return adler;
    return kav_checksum_kernels()->adler32Update(adler, data, size);
}

// From adler 1 (a = 1, b = 0), the single byte 97 makes both sums 98 and returns 0x00620062.
uint32_t kavAdler32UpdateScalar(uint32_t adler, const uint8_t *data, uint32_t size) {
    // Reduced values, exactly as a per-byte reduction would leave them.
    uint32_t a = (adler & 0xFFFF) % kAdlerMod;
    uint32_t b = (adler >> 16) % kAdlerMod;
    while (size > 0) {
        // A full block is 694 groups of eight, so only the last, shorter block can leave bytes for
        // the tail loop.
        uint32_t n = size < kAdlerBlock ? size : kAdlerBlock;
        size -= n;
        while (n >= 8) {
            a += data[0]; b += a;
            a += data[1]; b += a;
            a += data[2]; b += a;
            a += data[3]; b += a;
            a += data[4]; b += a;
            a += data[5]; b += a;
            a += data[6]; b += a;
            a += data[7]; b += a;
            data += 8;
            n -= 8;
        }
        while (n-- > 0) {
            a += *data++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
    // Both sums are below 65521 here, so each fits its 16 bits.
    return (b << 16) | a;
}
