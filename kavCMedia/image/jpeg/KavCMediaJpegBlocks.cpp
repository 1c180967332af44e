// kavCMedia/image/jpeg/KavCMediaJpegBlocks.cpp
// Entropy decoding of single blocks: sequential (T.81 F.2.2) and the four
// progressive decoders of T.81 Annex G. Coefficients are stored in natural
// order; values that leave 16 bits wrap (hostile data only).
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder_internal.h"

#include "kavCMedia/image/jpeg/KavCMediaJpegTables.h"

#include <cstring>

namespace {

inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// The DC predictor keeps 16 bits: a hostile run of differences wraps.
inline int32_t addDc(int32_t pred, int32_t diff) {
    return wrap16(static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(diff)));
}

// One correction bit of AC refinement on coefficient x.
inline void correct(KavCMedia_JpegBitReader_t *br, int16_t *x, int32_t p1) {
    if (KavCMedia_JpegBitReader_getBit(br) != 0 && (*x & p1) == 0) *x = wrap16(*x >= 0 ? *x + p1 : *x - p1);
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
    KavCMedia_JpegBitReader_t *br = &dec->bits;
    std::memset(block, 0, 64 * sizeof(int16_t));
    int32_t diff = 0;
    const int t = KavCMedia_JpegHuffman_decodeValue(c->dcTable, br, &diff);
    if (t < 0 || t > 16) return KAV_FORMAT_ERR;
    // Category 16 announces 16 extra bits, which its low four bits do not say.
    if (t == 16) diff = KavCMedia_JpegBitReader_receiveExtend(br, 16);
    c->dcPred = addDc(c->dcPred, diff);
    block[0] = static_cast<int16_t>(c->dcPred);
    const KavCMedia_JpegHuffmanTable_t *ac = c->acTable;
    bool acSeen = false;
    for (int k = 1; k <= 63; ++k) {
        int32_t value = 0;
        const int rs = KavCMedia_JpegHuffman_decodeValue(ac, br, &value);
        if (rs < 0) return KAV_FORMAT_ERR;
        const int r = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += r;
            if (k > 63) return KAV_FORMAT_ERR;
            block[KAV_JPEG_ZIGZAG[k]] = static_cast<int16_t>(value);
            acSeen = true;
        } else if (r == 15) {
            k += 15;
        } else {
            break;
        }
    }
    dec->blockHasAc = acSeen;
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_decodeBlockDcFirst(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                        int16_t *block) {
    KavCMedia_JpegBitReader_t *br = &dec->bits;
    int32_t diff = 0;
    const int t = KavCMedia_JpegHuffman_decodeValue(c->dcTable, br, &diff);
    if (t < 0 || t > 16) return KAV_FORMAT_ERR;
    if (t == 16) diff = KavCMedia_JpegBitReader_receiveExtend(br, 16);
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
    KavCMedia_JpegBitReader_t *br = &dec->bits;
    const int al = dec->scan.al;
    for (int k = dec->scan.ss; k <= dec->scan.se; ++k) {
        int32_t value = 0;
        const int rs = KavCMedia_JpegHuffman_decodeValue(c->acTable, br, &value);
        if (rs < 0) return KAV_FORMAT_ERR;
        const int r = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += r;
            if (k > 63) return KAV_FORMAT_ERR;
            block[KAV_JPEG_ZIGZAG[k]] = wrap16(value * (1 << al));
        } else if (r == 15) {
            k += 15;
        } else {
            uint32_t run = 1u << r;
            if (r != 0) run += KavCMedia_JpegBitReader_getBits(br, r);
            dec->eobrun = run - 1;
            break;
        }
    }
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_decodeBlockAcRefine(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                         int16_t *block) {
    KavCMedia_JpegBitReader_t *br = &dec->bits;
    const int se = dec->scan.se;
    const int32_t p1 = 1 << dec->scan.al, m1 = -p1;
    int k = dec->scan.ss;
    if (dec->eobrun == 0) {
        for (; k <= se; ++k) {
            const int rs = KavCMedia_JpegHuffman_decode(c->acTable, br);
            if (rs < 0) return KAV_FORMAT_ERR;
            int r = rs >> 4;
            const int s = rs & 15;
            int32_t value = 0;
            if (s != 0) {
                if (s != 1) return KAV_FORMAT_ERR;
                value = KavCMedia_JpegBitReader_getBit(br) ? p1 : m1;
            } else if (r != 15) {
                dec->eobrun = 1u << r;
                if (r != 0) dec->eobrun += KavCMedia_JpegBitReader_getBits(br, r);
                break;
            }
            for (; k <= se; ++k) {
                int16_t *x = &block[KAV_JPEG_ZIGZAG[k]];
                if (*x != 0) {
                    correct(br, x, p1);
                } else {
                    if (r == 0) break;
                    --r;
                }
            }
            if (value != 0 && k <= 63) block[KAV_JPEG_ZIGZAG[k]] = static_cast<int16_t>(value);
        }
    }
    if (dec->eobrun > 0) {
        for (; k <= se; ++k) {
            int16_t *x = &block[KAV_JPEG_ZIGZAG[k]];
            if (*x != 0) correct(br, x, p1);
        }
        dec->eobrun--;
    }
    return KAV_OK;
}
