// kavCMedia/image/jpeg/KavCMediaJpegBlocks.cpp
// Entropy decoding of single blocks: sequential (T.81 F.2.2) and the four
// progressive decoders of T.81 Annex G. Coefficients are stored in natural
// order; values that leave 16 bits wrap (hostile data only).
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder_internal.h"

#include "kavCMedia/image/jpeg/KavCMediaJpegTables.h"

#include <cstring>

#include <emmintrin.h>

namespace {

inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// The DC predictor keeps 16 bits: a hostile run of differences wraps.
inline int32_t addDc(int32_t pred, int32_t diff) {
    return wrap16(static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(diff)));
}

// One correction bit of AC refinement on coefficient x. Without branches
// on the bit: correction bits are close to random, and a branch on each
// would be mispredicted about every other time.
__attribute__((always_inline)) inline void correct(KavCMedia_JpegHeldBits &hb, int16_t *x, int32_t p1) {
    const int32_t v = *x;
    const int32_t apply = -static_cast<int32_t>(hb.bits(1) & ((v & p1) == 0 ? 1u : 0u));
    const int32_t towards = v >= 0 ? p1 : -p1;
    *x = wrap16(v + (towards & apply));
}

// Eight stores: the compiler makes a memset of a block (or a loop of
// stores) a string instruction, whose start-up costs more than the block.
inline void clearBlock(int16_t *block) {
    auto *b = reinterpret_cast<__m128i *>(block);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(b + 0, zero);
    _mm_storeu_si128(b + 1, zero);
    _mm_storeu_si128(b + 2, zero);
    _mm_storeu_si128(b + 3, zero);
    _mm_storeu_si128(b + 4, zero);
    _mm_storeu_si128(b + 5, zero);
    _mm_storeu_si128(b + 6, zero);
    _mm_storeu_si128(b + 7, zero);
}

// Zigzag indexes first..last as bits (none when last < first).
inline uint64_t fromTo(int first, int last) {
    if (last < first) return 0;
    return (~uint64_t{0} << first) & (~uint64_t{0} >> (63 - last));
}

// By row of the block and the row's non-zero columns: the same
// coefficients as bits by zigzag index.
struct ZigzagBits {
    uint64_t bits[8][256];
};
constexpr ZigzagBits makeZigzagBits() {
    ZigzagBits t{};
    for (int z = 0; z < 64; ++z) {
        const int n = KAV_JPEG_ZIGZAG[z];
        for (int m = 0; m < 256; ++m)
            if ((m >> (n % 8)) & 1) t.bits[n / 8][m] |= uint64_t{1} << z;
    }
    return t;
}
constexpr ZigzagBits kZigzagBits = makeZigzagBits();

// The block's non-zero coefficients as bits by zigzag index.
inline uint64_t nonZeroByZigzag(const int16_t *block) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t bits = 0;
    for (int row = 0; row < 8; row += 2) {
        const auto *pair = reinterpret_cast<const __m128i *>(block + 8 * row);
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(pair), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(pair + 1), zero);
        const unsigned isZero = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        bits |= kZigzagBits.bits[row][~isZero & 0xFF] | kZigzagBits.bits[row + 1][(~isZero >> 8) & 0xFF];
    }
    return bits;
}

// A correction bit for each coefficient in `which` (zigzag bits), in order.
__attribute__((always_inline)) inline void correctAll(KavCMedia_JpegHeldBits &hb, int16_t *block, uint64_t which,
                                                      int32_t p1) {
    for (; which != 0; which &= which - 1) correct(hb, &block[KAV_JPEG_ZIGZAG[__builtin_ctzll(which)]], p1);
}

}  // namespace

kav_c_status_t KavCMedia_JpegDecoder_validateScan(const KavCMedia_JpegDecoder_t *dec) {
    const KavCMedia_JpegScan_t &s = dec->scan;
    for (int i = 0; i < s.componentCount; ++i)
        for (int j = i + 1; j < s.componentCount; ++j)
            if (s.components[i].componentIndex == s.components[j].componentIndex) return KAV_FORMAT_ERR;
    if (!dec->info.progressive) {
        return s.ss == 0 && s.se == 63 && s.ah == 0 && s.al == 0 ? KAV_OK : KAV_FORMAT_ERR;
    }
    if (s.ss == 0) {
        if (s.se != 0) return KAV_FORMAT_ERR;
    } else if (s.componentCount != 1 || s.se < s.ss || s.se > 63) {
        return KAV_FORMAT_ERR;
    }
    if (s.ah > 13 || s.al > 13) return KAV_FORMAT_ERR;
    if (s.ah != 0 && s.ah != s.al + 1) return KAV_FORMAT_ERR;
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_decodeBlockSequential(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                           int16_t *block) {
    KavCMedia_JpegHeldBits hb(&dec->bits);
    clearBlock(block);
    int t = 0;
    int32_t diff = 0;
    hb.decode(c->dcTable, &t, &diff);
    if (t < 0 || t > 16) return KAV_FORMAT_ERR;
    // Category 16 announces 16 extra bits, which its low four bits do not say.
    if (t == 16) diff = hb.extend(16);
    c->dcPred = addDc(c->dcPred, diff);
    block[0] = static_cast<int16_t>(c->dcPred);
    const KavCMedia_JpegHuffmanTable_t *ac = c->acTable;
    int k = 1;
    for (; k <= 63; ++k) {
        int rs = 0;
        int32_t value = 0;
        hb.decode(ac, &rs, &value);
        if (rs < 0) return KAV_FORMAT_ERR;
        k += rs >> 4;
        if (value != 0) {
            if (k > 63) return KAV_FORMAT_ERR;
            block[KAV_JPEG_ZIGZAG[k]] = static_cast<int16_t>(value);
        } else if (rs != 0xF0) {
            break;
        }
    }
    hb.done();
    // Only a block whose first AC symbol ends it has none; a few others
    // (zero runs and then the end) count as having some, which costs them
    // a transform that gives the same samples.
    dec->blockHasAc = k > 1;
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_decodeBlockDcFirst(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                        int16_t *block) {
    KavCMedia_JpegHeldBits hb(&dec->bits);
    int t = 0;
    int32_t diff = 0;
    hb.decode(c->dcTable, &t, &diff);
    if (t < 0 || t > 16) return KAV_FORMAT_ERR;
    if (t == 16) diff = hb.extend(16);
    hb.done();
    c->dcPred = addDc(c->dcPred, diff);
    block[0] = wrap16(c->dcPred * (1 << dec->scan.al));
    return KAV_OK;
}

void KavCMedia_JpegDecoder_decodeBlockDcRefine(KavCMedia_JpegDecoder_t *dec, int16_t *block) {
    if (KavCMedia_JpegBitReader_getBit(&dec->bits) != 0) block[0] = static_cast<int16_t>(block[0] | (1 << dec->scan.al));
}

kav_c_status_t KavCMedia_JpegDecoder_decodeBlockAcFirst(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                        int16_t *block) {
    if (dec->eobrun > 0) {
        dec->eobrun--;
        return KAV_OK;
    }
    KavCMedia_JpegHeldBits hb(&dec->bits);
    const int al = dec->scan.al;
    const KavCMedia_JpegHuffmanTable_t *ac = c->acTable;
    for (int k = dec->scan.ss; k <= dec->scan.se; ++k) {
        int rs = 0;
        int32_t value = 0;
        hb.decode(ac, &rs, &value);
        if (rs < 0) return KAV_FORMAT_ERR;
        const int r = rs >> 4;
        k += r;
        if (value != 0) {
            if (k > 63) return KAV_FORMAT_ERR;
            block[KAV_JPEG_ZIGZAG[k]] = wrap16(value * (1 << al));
        } else if (rs != 0xF0) {
            dec->eobrun = (1u << r) + hb.bits(r) - 1;
            break;
        }
    }
    hb.done();
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_decodeBlockAcRefine(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                         int16_t *block) {
    KavCMedia_JpegHeldBits hb(&dec->bits);
    const KavCMedia_JpegHuffmanTable_t *ac = c->acTable;
    const int se = dec->scan.se;
    const int32_t p1 = 1 << dec->scan.al;
    // The coefficients that are non-zero now stay so through corrections
    // and lie before any this scan adds, so one mask serves the block.
    const uint64_t nonZero = nonZeroByZigzag(block);
    int k = dec->scan.ss;
    if (dec->eobrun == 0) {
        while (k <= se) {
            int rs = 0;
            int32_t sign = 0;
            hb.decode(ac, &rs, &sign);
            if (rs < 0) return KAV_FORMAT_ERR;
            const int r = rs >> 4, s = rs & 15;
            if (s != 0) {
                if (s != 1) return KAV_FORMAT_ERR;
            } else if (r != 15) {
                dec->eobrun = (1u << r) + hb.bits(r);
                break;
            }
            // The run ends on its (r + 1)th zero coefficient (past the band
            // when there are fewer); the non-zero ones before it are corrected.
            uint64_t zeros = ~nonZero & fromTo(k, se);
            for (int i = 0; i < r && zeros != 0; ++i) zeros &= zeros - 1;
            const int at = zeros != 0 ? __builtin_ctzll(zeros) : se + 1;
            correctAll(hb, block, nonZero & fromTo(k, at - 1), p1);
            if (sign != 0 && at <= 63) block[KAV_JPEG_ZIGZAG[at]] = static_cast<int16_t>(sign * p1);
            k = at + 1;
        }
    }
    if (dec->eobrun > 0) {
        if (k <= se) correctAll(hb, block, nonZero & fromTo(k, se), p1);
        dec->eobrun--;
    }
    hb.done();
    return KAV_OK;
}
