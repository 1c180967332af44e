// kavCMedia/h264/KavCMediaH264MbIntra.cpp
// Intra macroblocks: the prediction modes, intra_chroma_pred_mode, I_PCM
// samples, the SI macroblock, and their reconstruction (prediction and
// residual block by block).
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

#include "kavCMedia/h264/KavCMediaH264Intra.h"

namespace kav::h264mb {

namespace {

// Copies planes and the stored availability flags into the context the predictors take. The flags
// are read from w, not worked out here, so setIntraAvail must have run for this macroblock first.
void fillIntraCtx(const Walk &w, KavCMedia_H264IntraCtx_t *ic) {
    const Picture *p = w.pic;
    for (uint32_t c = 0; c < 3; ++c) {
        // Component 0 follows w.colourPlane, so code that predicts component 0 lands on whichever
        // plane is being decoded; components 1 and 2 keep their own index.
        const uint32_t plane = c == 0 ? w.colourPlane : c;
        ic->planes[c] = p->planes[plane];
        ic->strides[c] = p->strides[plane];
        ic->bitDepth[c] = p->bitDepth[plane];
        ic->maxSample[c] = p->maxSample[plane];
    }
    ic->highBitDepth = p->highBitDepth;
    ic->chromaShiftY = p->chromaShiftY;
    ic->mbX = w.mbX;
    ic->mbY = w.mbY;
    ic->intraAvailA = w.intraAvail[0];
    ic->intraAvailB = w.intraAvail[1];
    ic->intraAvailC = w.intraAvail[2];
    ic->intraAvailD = w.intraAvail[3];
    ic->intraAvailLeft[0] = w.intraAvailLeft[0];
    ic->intraAvailLeft[1] = w.intraAvailLeft[1];
}

// Which neighbours intra prediction may read, worked out while they are
// placed: reconstruction may run after later macroblocks were parsed.
void setIntraAvail(Walk &w) {
    // With constrained intra prediction a neighbour counts only when it is intra and hiddenSi does
    // not exclude it; otherwise being present is enough.
    const bool constrained = w.s->pps->constrainedIntraPred;
    auto usable = [&](const MbInfo *n) { return n != nullptr && (!constrained || (n->isIntra && !hiddenSi(w, n))); };
    w.intraAvail[0] = usable(w.nA);
    w.intraAvail[1] = usable(w.nB);
    w.intraAvail[2] = usable(w.nC);
    w.intraAvail[3] = usable(w.nD);
    // Outside MBAFF one macroblock supplies the whole left column, so both halves share its flag.
    // Index 0 is the upper half, index 1 the lower.
    w.intraAvailLeft[0] = w.intraAvailLeft[1] = w.intraAvail[0];
    if (w.mbaff) {
        // A frame macroblock beside a field pair takes its left column from
        // both macroblocks of that pair, alternately.
        int yW;
        // Two adjacent rows are tested per half because beside a field pair even and odd rows
        // belong to different macroblocks. If row 0 is usable and row 1 is not, the upper half is
        // unusable.
        const auto row = [&](int y) { return usable(neighbourMbaff(w, -1, y, 16, 16, &yW)); };
        w.intraAvailLeft[0] = row(0) && row(1);
        w.intraAvailLeft[1] = row(8) && row(9);
        w.intraAvail[0] = w.intraAvailLeft[0] && w.intraAvailLeft[1];
    }
}

// Lossless Intra 16x16 of one component: each DC level becomes coefficient
// 0 of its block unscaled and the sixteen blocks form one residual.
void addIntra16x16Bypass(Walk &w, uint32_t comp) {
    int32_t r[16 * 16];
    const uint8_t *sc = scan4(w);
    for (uint32_t b = 0; b < 16; ++b) {
        // Blocks and coefficients are both in raster order. Coefficient 7 of block 6 has bx 8 and
        // by 4, so it goes to row 5, column 11, which is r[91].
        const uint32_t bx = 4 * (b & 3), by = 4 * (b >> 2);
        for (uint32_t k = 0; k < 16; ++k) r[(by + (k >> 2)) * 16 + bx + (k & 3)] = w.co->coeff4x4[comp][b][k];
    }
    // Must follow the loop above, which also writes coefficient 0 of each block and would
    // overwrite the DC levels. A scan entry of 6 means block row 1, column 2, so that level goes
    // to r[4 * 16 + 8], or r[72].
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t b = sc[k] & 15;
        r[4 * (b >> 2) * 16 + 4 * (b & 3)] = w.co->dc[comp][k];
    }
    addBypass(w, comp, 16 * w.mbX, 16 * w.mbY, r, 16, 16, 16, dpcmOfMode(w.intra16Mode, false));
}

// Prediction and residual of one component coded like luma.
void reconstructIntraPlane(Walk &w, const KavCMedia_H264IntraCtx_t &ic, uint32_t comp) {
    MbInfo *m = w.mb;
    const int plane = static_cast<int>(comp);
    if (m->type == KAV_H264_MB_I4X4) {
        // Each block is completed, residual included, before the next is predicted, because later
        // blocks predict from its finished samples. The walk is therefore in coding order, with r
        // as the raster cell.
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t r = kRasterOfBlk[i];
            KavCMedia_H264Intra_pred4x4(&ic, plane, r & 3, r >> 2, m->intraModes[r]);
            if (w.blockCoded[comp][r]) addLumaBlock(w, comp, true, false, r, dpcmOfMode(m->intraModes[r], false));
        }
        return;
    }
    if (m->type == KAV_H264_MB_I8X8) {
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            const uint32_t x8 = b8 & 1, y8 = b8 >> 1;
            // The mode is taken from the top-left cell of the 8x8 block, as decodeIntra stores it
            // in all four. Block 3 reads cell 10.
            const int mode = m->intraModes[4 * (2 * y8) + 2 * x8];
            KavCMedia_H264Intra_pred8x8(&ic, plane, x8, y8, mode);
            if (any8x8Coded(w, comp, b8)) addLumaBlock(w, comp, true, true, b8, dpcmOfMode(mode, false));
        }
        return;
    }
    KavCMedia_H264Intra_pred16x16(&ic, plane, w.intra16Mode);
    if (w.bypass) {
        addIntra16x16Bypass(w, comp);
        return;
    }
    const int qP = planeQp(w, comp);
    const int depth = w.pic->bitDepth[comp + w.colourPlane];
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    const int32_t *ls = w.s->levelScale4x4[comp + w.colourPlane][qP % 6];
    // Stays zero when no DC levels were coded for this component, so the loop below can test dc[r]
    // in either case.
    int32_t dc[16];
    std::memset(dc, 0, sizeof(dc));
    if ((m->cbfDc >> comp) & 1) KavCMedia_H264Transform_lumaDc(w.co->dc[comp], scan4(w), ls[0], qP, depth, dc);
    // Raster order is fine here: the whole macroblock is already predicted, so no block depends on
    // another's residual.
    for (uint32_t r = 0; r < 16; ++r) {
        // A block without coded coefficients of its own may still have received a DC value, so it
        // is skipped only when both are absent.
        if (!w.blockCoded[comp][r] && dc[r] == 0) continue;
        int32_t *blk = w.co->coeff4x4[comp][r];
        w.s->dsp->dequant4x4(blk, ls, qP, true, depth);
        // Inserted after dequantisation because lumaDc has already applied the scale; the other
        // way round it could be scaled twice.
        blk[0] = dc[r];
        idctAdd(w, comp, px + 4 * (r & 3), py + 4 * (r >> 2), blk, false);
    }
}

}  // namespace

void reconstructIntra(Walk &w) {
    MbInfo *m = w.mb;
    KavCMedia_H264IntraCtx_t ic;
    fillIntraCtx(w, &ic);
    // In 4:4:4 all three components are coded like luma. In 4:2:0 and 4:2:2 chroma is predicted
    // below with its own mode, and with type 0 only one plane is rebuilt.
    const uint32_t planes = w.chromaArrayType == 3 ? 3 : 1;
    for (uint32_t c = 0; c < planes; ++c) reconstructIntraPlane(w, ic, c);
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        KavCMedia_H264Intra_predChroma(&ic, m->chromaPredMode);
        addChroma(w, true);
    }
}

namespace {

// Returns the mode of one 4x4 raster cell, or -1 when the neighbour is absent or barred by
// constrained intra prediction. Intra 16x16, I_PCM and permitted inter neighbours give 2, the DC
// mode. With inside set, the cell must already have been decoded.
int predIntraMode(const Walk &w, const MbInfo *n, bool inside, uint32_t cell) {
    if (inside) return w.mb->intraModes[cell];
    if (n == nullptr) return -1;
    if ((!n->isIntra || hiddenSi(w, n)) && w.s->pps->constrainedIntraPred) return -1;
    if (n->type != KAV_H264_MB_I4X4 && n->type != KAV_H264_MB_I8X8) return 2;
    return n->intraModes[cell];
}

// A missing neighbour forces DC whatever the other one holds: (0, -1) gives 2, while (0, 2) gives
// 0. That is why -1 and 2 are kept apart.
int predictedMode(int a, int b) { return (a < 0 || b < 0) ? 2 : std::min(a, b); }

int readMode(Walk &w, int pred) {
    if (w.cabac != nullptr) return KavCMedia_H264MbCabac_intraMode(w.cabac, pred);
    if (KavCMedia_H264Bits_readBit(w.b)) return pred;
    const int rem = static_cast<int>(KavCMedia_H264Bits_read(w.b, 3));
    // The three-bit remainder skips the predicted mode, which has its own one-bit code, so eight
    // values cover the other eight modes. With pred 4, rem 3 stays 3, rem 4 becomes 5 and rem 7
    // becomes 8.
    return rem < pred ? rem : rem + 1;
}

kav_c_status_t readChromaPredMode(Walk &w) {
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return KAV_OK;
    if (w.cabac != nullptr) {
        w.mb->chromaPredMode = static_cast<uint8_t>(KavCMedia_H264MbCabac_chromaPredMode(w.cabac, w.nA, w.nB));
        return KAV_OK;
    }
    // Checked before reading: a valid mode is at most 3 and has a short code, so a long one is
    // damage.
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t mode = KavCMedia_H264Bits_readUe(w.b);
    if (mode > 3) return KAV_FORMAT_ERR;
    w.mb->chromaPredMode = static_cast<uint8_t>(mode);
    return KAV_OK;
}

// Declared ahead because readPcm and readPartitionedPcm call each other.
kav_c_status_t readPcm(Walk &w);

// I_PCM samples of a partitioned slice travel in partition B; without it
// the macroblock is mid-grey.
kav_c_status_t readPartitionedPcm(Walk &w) {
    KavCMedia_H264Bits_t *const main = w.b;
    KavCMedia_H264Bits_t *res = w.s->resIntra;
    if (res != nullptr) {
        // Cleared so that the nested readPcm reads samples instead of returning here. The flag and
        // the main reader are both restored before the status is returned, on failure too.
        w.s->partitioned = false;
        w.b = res;
        const kav_c_status_t st = readPcm(w);
        w.b = main;
        w.s->partitioned = true;
        return st;
    }
    // Mid-grey is half the sample range, 128 at 8 bits.
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) putSample(w, 0, px + x, py + y, 1u << (w.pic->bitDepth[0] - 1));
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        const uint32_t ch = w.chromaArrayType == 1 ? 8 : 16;
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    putSample(w, c, 8 * w.mbX + x, ch * w.mbY + y, 1u << (w.pic->bitDepth[1] - 1));
    }
    return KAV_OK;
}

kav_c_status_t readPcm(Walk &w) {
    MbInfo *m = w.mb;
    m->type = KAV_H264_MB_IPCM;
    m->isIntra = 1;
    // 47 is 15 + 2 * 16: all four luma blocks and full chroma marked as coded, for whatever
    // consults this record later.
    m->cbp = 47;
    m->qpY = 0;
    // Each block counts as holding 16 coefficients, which is what neighbouring CAVLC blocks must
    // see when they choose their coefficient tables.
    std::memset(m->totalCoeff, 16, sizeof(m->totalCoeff));
    if (w.s->partitioned && w.cabac == nullptr) return readPartitionedPcm(w);
    // After a terminating bin the arithmetic decoder has read exactly up to
    // the encoder's final flush bit, so the samples start at the next byte.
    if (w.cabac != nullptr) KavCMedia_H264Cabac_syncBits(w.cabac);
    KavCMedia_H264Bits_alignByte(w.b);
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            putSample(w, 0, px + x, py + y, KavCMedia_H264Bits_read(w.b, w.pic->bitDepth[w.colourPlane]));
    // Chroma is 8x8 in 4:2:0, 8x16 in 4:2:2 and 16x16 in 4:4:4. An 8-bit 4:2:0 macroblock thus
    // takes 256 + 2 * 64 = 384 bytes.
    if (w.chromaArrayType != 0) {
        const uint32_t ch = w.chromaArrayType == 1 ? 8 : 16, cw = w.chromaArrayType == 3 ? 16 : 8;
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < cw; ++x)
                    putSample(w, c, cw * w.mbX + x, ch * w.mbY + y, KavCMedia_H264Bits_read(w.b, w.pic->bitDepth[1]));
    }
    if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
    // The arithmetic decoder restarts right after the last sample, so this waits until the reader
    // is known not to have run past its end.
    if (w.cabac != nullptr) KavCMedia_H264Cabac_initEngine(w.cabac, w.b);
    return KAV_OK;
}

}  // namespace

// mbType uses I-slice numbering: 0 is Intra 4x4 or 8x8, 1 to 24 are Intra 16x16, 25 is I_PCM. The
// reads follow bitstream order and cannot be rearranged.
kav_c_status_t decodeIntra(Walk &w, uint32_t mbType) {
    MbInfo *m = w.mb;
    if (mbType > 25) return KAV_FORMAT_ERR;
    if (mbType == 25) return readPcm(w);
    m->isIntra = 1;
    kav_c_status_t st;
    if (mbType == 0) {
        m->type = KAV_H264_MB_I4X4;
        if (w.s->pps->transform8x8Mode && (w.cabac != nullptr ? KavCMedia_H264MbCabac_transform8x8(w.cabac, w.nA, w.nB)
                                                                : static_cast<int>(KavCMedia_H264Bits_readBit(w.b)))) {
            m->type = KAV_H264_MB_I8X8;
            m->transform8x8 = 1;
            for (uint32_t b8 = 0; b8 < 4; ++b8) {
                const uint32_t x8 = b8 & 1, y8 = b8 >> 1;
                int a, yW;
                if (x8 > 0) {
                    a = predIntraMode(w, nullptr, true, 4 * (2 * y8) + 1);
                } else {
                    const MbInfo *na = neighbourAt(w, -1, 8 * static_cast<int>(y8), 16, 16, &yW);
                    // A frame macroblock's lower 8x8 block beside a field pair
                    // takes the lower 4x4 of the left 8x8 block.
                    const uint32_t sub = (w.mbaff && !w.mbField && na != nullptr && na->fieldMb && y8 == 1) ? 1 : 0;
                    // yW is the row inside the left macroblock. Normally row 8 gives cell 11; a
                    // top frame macroblock beside a field pair gets row 4 for its lower block, and
                    // sub moves it from cell 3 to cell 7.
                    a = predIntraMode(w, na, false, 4 * (2 * static_cast<uint32_t>(yW >> 3) + sub) + 3);
                }
                const int bm = y8 > 0 ? predIntraMode(w, nullptr, true, 4 * 1 + 2 * x8)
                                      : predIntraMode(w, neighbourAt(w, 0, -1, 16, 16, &yW), false, 4 * 3 + 2 * x8);
                const int mode = readMode(w, predictedMode(a, bm));
                // Filled into all four cells so that later blocks and macroblocks can look up any
                // 4x4 cell without knowing the transform size.
                for (uint32_t k = 0; k < 4; ++k)
                    m->intraModes[4 * (2 * y8 + (k >> 1)) + 2 * x8 + (k & 1)] = static_cast<int8_t>(mode);
            }
        } else {
            // In coding order the cells to the left (r - 1) and above (r - 4) are already set when
            // asked for. At the top edge r + 12 is the same column in the upper macroblock's last
            // row.
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t r = kRasterOfBlk[i], bx = r & 3, by = r >> 2;
                int yW;
                int a;
                if (bx > 0) {
                    a = predIntraMode(w, nullptr, true, r - 1);
                } else {
                    const MbInfo *na = neighbourAt(w, -1, 4 * static_cast<int>(by), 16, 16, &yW);
                    a = predIntraMode(w, na, false, static_cast<uint32_t>(yW >> 2) * 4 + 3);
                }
                const int bm = by > 0 ? predIntraMode(w, nullptr, true, r - 4)
                                      : predIntraMode(w, neighbourAt(w, 0, -1, 16, 16, &yW), false, r + 12);
                m->intraModes[r] = static_cast<int8_t>(readMode(w, predictedMode(a, bm)));
            }
        }
        if ((st = readChromaPredMode(w)) != KAV_OK) return st;
        if ((st = readCbp(w, true)) != KAV_OK) return st;
        // With no coded blocks neither a QP delta nor a residual is present. Intra 16x16 below
        // reads both regardless, since its DC levels are not covered by cbp.
        if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    } else {
        m->type = KAV_H264_MB_I16X16;
        // The type packs prediction mode, chroma pattern and luma flag. Type 18 gives mode 17 % 4
        // = 1, chroma 17 / 4 % 3 = 1 and luma 15, so cbp is 31.
        w.intra16Mode = static_cast<int>((mbType - 1) % 4);
        m->cbp = static_cast<uint8_t>(((mbType - 1) / 4 % 3) * 16 + (mbType >= 13 ? 15 : 0));
        if ((st = readChromaPredMode(w)) != KAV_OK) return st;
        if ((st = readQpDeltaAndResidual(w, true)) != KAV_OK) return st;
    }
    w.reconKind = m->type == KAV_H264_MB_I16X16 ? KAV_H264_RECON_INTRA16X16 : KAV_H264_RECON_INTRA_NXN;
    // Done now, while w still points at this macroblock's neighbours.
    setIntraAvail(w);
    return KAV_OK;
}

// The SI macroblock: Intra 4x4 prediction, its residual decoded in the
// transform domain against the quantised prediction.
kav_c_status_t decodeSi(Walk &w) {
    MbInfo *m = w.mb;
    m->isIntra = 1;
    m->type = KAV_H264_MB_I4X4;
    m->spSi = kSiMb;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t r = kRasterOfBlk[i], bx = r & 3, by = r >> 2;
        // The left neighbour is read in the same row, so r = 4 uses its cell 7.
        const int a = bx > 0 ? predIntraMode(w, nullptr, true, r - 1) : predIntraMode(w, w.nA, false, r + 3);
        const int bm = by > 0 ? predIntraMode(w, nullptr, true, r - 4) : predIntraMode(w, w.nB, false, r + 12);
        m->intraModes[r] = static_cast<int8_t>(readMode(w, predictedMode(a, bm)));
    }
    kav_c_status_t st;
    if ((st = readChromaPredMode(w)) != KAV_OK) return st;
    if ((st = readCbp(w, true)) != KAV_OK) return st;
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    // A separate kind keeps this macroblock apart from ordinary Intra 4x4, although its type is
    // the same.
    w.reconKind = KAV_H264_RECON_SI;
    setIntraAvail(w);
    return KAV_OK;
}

void reconstructSi(Walk &w) {
    const MbInfo *m = w.mb;
    KavCMedia_H264IntraCtx_t ic;
    fillIntraCtx(w, &ic);
    // spLumaBlock runs for every block, coded or not, because the prediction itself is quantised
    // again. It must finish before the next block predicts from those samples.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t r = kRasterOfBlk[i];
        KavCMedia_H264Intra_pred4x4(&ic, 0, r & 3, r >> 2, m->intraModes[r]);
        spLumaBlock(w, r, true, 0);
    }
    KavCMedia_H264Intra_predChroma(&ic, m->chromaPredMode);
    spChroma(w, true, 0);
}

}  // namespace kav::h264mb
