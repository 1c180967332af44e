// kavCMedia/h264/KavCMediaH264MbResidual.cpp
// The residual of a macroblock: coded_block_pattern, mb_qp_delta and the
// coefficient levels (CAVLC here, CABAC through its residual reader), and
// their scaling, inverse transform and addition to the prediction, the
// lossless bypass and the transform-domain decoding of SP and SI macroblocks.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

#include "kavCMedia/h264/KavCMediaH264Cavlc.h"

#include <atomic>


const uint8_t kav_h264_cbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                       16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                       8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kav_h264_cbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                       14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                       17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};
const uint8_t kav_h264_cbpIntraNoChroma[16] = {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9};
const uint8_t kav_h264_cbpInterNoChroma[16] = {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9};

namespace kav::h264mb {

kav_c_status_t readCbp(Walk &w, bool intra) {
    if (w.cabac != nullptr && w.mbaff) {
        const MbInfo *left[2];
        uint8_t leftB8[2];
        for (int r = 0; r < 2; ++r) {
            int yW;
            left[r] = neighbourMbaff(w, -1, 8 * r, 16, 16, &yW);
            leftB8[r] = static_cast<uint8_t>(2 * (yW >> 3) + 1);
        }
        w.mb->cbp = KavCMedia_H264MbCabac_cbpPairs(w.cabac, left, leftB8, w.nA, w.nB,
                                                   w.chromaArrayType == 1 || w.chromaArrayType == 2);
        return KAV_OK;
    }
    if (w.cabac != nullptr) {
        w.mb->cbp = KavCMedia_H264MbCabac_cbp(w.cabac, w.nA, w.nB, w.chromaArrayType == 1 || w.chromaArrayType == 2);
        return KAV_OK;
    }
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t code = KavCMedia_H264Bits_readUe(w.b);
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        if (code > 47) return KAV_FORMAT_ERR;
        w.mb->cbp = intra ? kav_h264_cbpIntra[code] : kav_h264_cbpInter[code];
    } else {
        if (code > 15) return KAV_FORMAT_ERR;
        w.mb->cbp = intra ? kav_h264_cbpIntraNoChroma[code] : kav_h264_cbpInterNoChroma[code];
    }
    return KavCMedia_H264Bits_overrun(w.b) ? KAV_FORMAT_ERR : KAV_OK;
}

namespace {

// A neighbour for the coefficient-count prediction: under data partitioning
// with constrained intra prediction an intra macroblock does not count the
// inter ones, whose residual may be lost with their partition.
const MbInfo *ncNeighbour(const Walk &w, const MbInfo *n) {
    if (n != nullptr && w.s->partitioned && w.s->pps->constrainedIntraPred && w.mb->isIntra && !n->isIntra)
        return nullptr;
    return n;
}

// The coefficient counts around and inside the macroblock's 4x4 blocks of
// one component, for nC: row 0 the blocks above, column 0 those to the left,
// then the macroblock's own, each count with kNcAvailable added when its
// block is available. The sum of two entries gives both the counts' sum and
// how many are available, so a block's nC takes no test of the neighbours.
constexpr uint16_t kNcAvailable = 0x100;
// Every block available and empty: a grid's start, its edges filled after.
constexpr struct CleanNcGrid {
    uint16_t v[5 * 5];
    constexpr CleanNcGrid() : v() {
        for (uint16_t &e : v) e = kNcAvailable;
    }
} kCleanNcGrid;
struct NcGrid {
    uint16_t v[5 * 5];
    static constexpr uint32_t at(uint32_t bx, uint32_t by) { return 5 * (by + 1) + bx + 1; }
    int nc(uint32_t bx, uint32_t by) const {
        const uint32_t sum = static_cast<uint32_t>(v[at(bx, by) - 1]) + v[at(bx, by) - 5];
        const uint32_t both = sum >> 9;  // two available: their rounded mean
        return static_cast<int>(((sum & 0xFFu) + both) >> both);
    }
};

// Fills the edges from the neighbours and the inside as available and
// empty, for a component of cols x rows blocks (luma 4 x 4, chroma 2 x 2 or
// 2 x 4; chroma blocks are kept at index 4 * row + column as luma's). In
// MBAFF frames the left pair may change macroblock from row to row; else
// every row's left neighbour is nA, at the same row. Inline, for the loops
// over constant sizes to unroll.
__attribute__((always_inline)) inline void ncGrid(const Walk &w, uint32_t comp, uint32_t cols, uint32_t rows, NcGrid *g) {
    std::memcpy(g->v, kCleanNcGrid.v, sizeof(g->v));
    const int maxW = 4 * static_cast<int>(cols), maxH = 4 * static_cast<int>(rows);
    int yW;
    const MbInfo *b = ncNeighbour(w, neighbourAt(w, 0, -1, maxW, maxH, &yW));
#pragma GCC unroll 4
    for (uint32_t bx = 0; bx < cols; ++bx)
        g->v[NcGrid::at(bx, 0) - 5] =
            b != nullptr ? static_cast<uint16_t>(kNcAvailable | b->totalCoeff[comp][4 * (rows - 1) + bx]) : 0;
    if (!w.mbaff) {
        const MbInfo *a = ncNeighbour(w, w.nA);
#pragma GCC unroll 4
        for (uint32_t by = 0; by < rows; ++by)
            g->v[NcGrid::at(0, by) - 1] =
                a != nullptr ? static_cast<uint16_t>(kNcAvailable | a->totalCoeff[comp][4 * by + cols - 1]) : 0;
        return;
    }
    for (uint32_t by = 0; by < rows; ++by) {
        const MbInfo *a = ncNeighbour(w, neighbourAt(w, -1, 4 * static_cast<int>(by), maxW, maxH, &yW));
        g->v[NcGrid::at(0, by) - 1] =
            a != nullptr ? static_cast<uint16_t>(kNcAvailable | a->totalCoeff[comp][static_cast<uint32_t>(yW >> 2) * 4 + cols - 1]) : 0;
    }
}

// Levels go straight to their raster places in the macroblock's buffers,
// which are clean when a macroblock is parsed.
__attribute__((always_inline)) inline bool readBlock(Walk &w, int nC, int32_t *dst, const uint8_t *scan, int step, int maxNum, int *total) {
    *total = KavCMedia_H264Cavlc_readResidualBlockTo(w.s->cavlc, w.b, nC, dst, scan, step, maxNum);
    return *total >= 0;
}

// The 4x4 blocks of each 8x8 quadrant, raster bits.
constexpr uint16_t kQuadrantBlocks[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};

// The four flags of each nibble of block bits, as bools in block order.
constexpr struct NibbleFlags {
    bool v[16][4];
    constexpr NibbleFlags() : v() {
        for (int n = 0; n < 16; ++n)
            for (int b = 0; b < 4; ++b) v[n][b] = ((n >> b) & 1) != 0;
    }
    constexpr const bool *operator[](uint32_t n) const { return v[n]; }
} kNibbleFlags;

// The coeff_token table of a block straight from the sum of its two grid
// neighbours, as NcGrid::nc and the table of nC would give it: entries are
// at most kNcAvailable | 255, so every sum has its place.
constexpr struct NcTableOfSum {
    uint8_t v[4 * kNcAvailable];
    constexpr NcTableOfSum() : v() {
        for (uint32_t sum = 0; sum < 4 * kNcAvailable; ++sum) {
            const uint32_t both = sum >> 9;
            const uint32_t nC = ((sum & 0xFFu) + both) >> both;
            v[sum] = static_cast<uint8_t>(nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3);
        }
    }
} kNcTableOfSum;
static_assert(2 * (kNcAvailable | 0xFFu) < 4 * kNcAvailable, "the sum of two grid entries indexes the table");

// The grid place of each raster 4x4 block.
constexpr struct GridOfBlock {
    uint8_t v[16];
    constexpr GridOfBlock() : v() {
        for (uint32_t r = 0; r < 16; ++r) v[r] = static_cast<uint8_t>(NcGrid::at(r & 3, r >> 2));
    }
} kGridOfBlock;

// Parsing order of a macroblock's 4x4 blocks (8x8 by 8x8, raster inside
// each): each one's raster and grid places, and the bits of the blocks of
// each pattern of coded 8x8 blocks.
constexpr struct ParsingOrder {
    uint8_t raster[16], grid[16];
    uint16_t blocksOf[16];
    constexpr ParsingOrder() : raster(), grid(), blocksOf() {
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t b8 = k >> 2, sub = k & 3;
            raster[k] = static_cast<uint8_t>(8 * (b8 >> 1) + 2 * (b8 & 1) + (sub & 1) + 4 * (sub >> 1));
            grid[k] = kGridOfBlock.v[raster[k]];
        }
        for (uint32_t p = 0; p < 16; ++p)
            for (uint32_t b8 = 0; b8 < 4; ++b8)
                if ((p >> b8) & 1) blocksOf[p] = static_cast<uint16_t>(blocksOf[p] | 0xFu << (4 * b8));
    }
} kParsingOrder;

// The coded 8x8 blocks of a component coded like luma, of one kind (4x4,
// 8x8 by four interleaved 4x4 blocks, or Intra 16x16 AC), from the window;
// the raster bits of the blocks with levels are or-ed into *nz.
template <int kMaxNum, int kStep>
__attribute__((always_inline)) inline bool lumaBlocks(Walk &w, uint32_t comp, NcGrid &g, const uint8_t *scan,
                                                      KavCMedia_H264CavlcWindow_t &win, uint32_t *nz) {
    const KavCMedia_H264CavlcTables_t *const tables = w.s->cavlc;
    const KavCMedia_H264Bits_t *const b = w.b;
    uint8_t *const counts = w.mb->totalCoeff[comp];
    KavCMedia_H264Coeffs_t *const co = w.co;
    uint32_t had = 0;
    for (uint32_t left = kParsingOrder.blocksOf[w.mb->cbp & 15u]; left != 0; left &= left - 1) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(left));
        const uint32_t r = kParsingOrder.raster[k], at = kParsingOrder.grid[k];
        const uint32_t table = kNcTableOfSum.v[static_cast<uint32_t>(g.v[at - 1]) + g.v[at - 5]];
        int32_t *const dst = kStep == 4 ? co->coeff8x8[comp][k >> 2] : co->coeff4x4[comp][r];
        const int total =
            KavCMedia_H264Cavlc_readBlock<kMaxNum, kStep>(tables, b, win, table, dst, kStep == 4 ? scan + (k & 3) : scan);
        if (total < 0) return false;
        had |= static_cast<uint32_t>(total != 0) << r;
        counts[r] = static_cast<uint8_t>(total);
        g.v[at] = static_cast<uint16_t>(kNcAvailable | static_cast<uint32_t>(total));
    }
    *nz = had;
    return true;
}

// The residual of one component coded like luma: luma itself, or Cb and Cr
// of 4:4:4 pictures with their own coefficient counts. The blocks are read
// from a window in registers, one kind of block per loop; which blocks had
// levels is gathered in a mask and stored once.
bool parseLuma(Walk &w, uint32_t comp, bool i16) {
    MbInfo *m = w.mb;
    if (!i16 && (m->cbp & 15u) == 0) return true;
    const uint8_t *sc = scan4(w);
    NcGrid g;
    ncGrid(w, comp, 4, 4, &g);
    if (i16) {
        int total;
        if (!readBlock(w, g.nc(0, 0), w.co->dc[comp], kav_h264_identityScan, 1, 16, &total)) return false;
        if (total > 0) m->cbfDc = static_cast<uint8_t>(m->cbfDc | (1u << comp));
    }
    KavCMedia_H264Bits_t *const b = w.b;
    KavCMedia_H264CavlcWindow_t win;
    win.load(b, b->pos);
    uint32_t nz = 0;
    const bool ok = i16                ? lumaBlocks<15, 1>(w, comp, g, sc + 1, win, &nz)
                    : m->transform8x8 ? lumaBlocks<16, 4>(w, comp, g, scan8(w), win, &nz)
                                      : lumaBlocks<16, 1>(w, comp, g, sc, win, &nz);
    b->pos = win.pos();
    if (!ok) return false;
    if (nz == 0) return true;
    // The flags were cleared when the macroblock began: all are stored,
    // without a branch per nibble or quadrant.
#pragma GCC unroll 4
    for (uint32_t q = 0; q < 4; ++q) std::memcpy(&w.blockCoded[comp][4 * q], kNibbleFlags[(nz >> (4 * q)) & 15u], 4);
    if (comp != 0) return true;
    uint32_t quadrants = 0;
#pragma GCC unroll 4
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        const bool any = (nz & kQuadrantBlocks[b8]) != 0;
        w.block8Coded[b8] = any;
        quadrants |= any ? kQuadrantBlocks[b8] : 0u;
    }
    m->nzMask = static_cast<uint16_t>(m->nzMask | nz | (m->transform8x8 ? quadrants : 0u));
    return true;
}

// Chroma of 4:2:0 and 4:2:2: the DC blocks of both components, then the AC
// blocks of each. 4:2:0 DC and every AC block are read from a window in
// registers; 4:2:2 DC (8 levels, a rare format here) by the general reader.
bool parseChroma(Walk &w) {
    MbInfo *m = w.mb;
    const uint32_t chromaPattern = m->cbp >> 4;
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return true;
    if (chromaPattern == 0) return true;
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    if (w.chromaArrayType == 2) {
        for (uint32_t c = 1; c <= 2; ++c) {
            int total;
            if (!readBlock(w, -2, w.co->dc[c], kav_h264_identityScan, 1, 8, &total)) return false;
            if (total > 0) m->cbfDc = static_cast<uint8_t>(m->cbfDc | (1u << c));
        }
    }
    const KavCMedia_H264CavlcTables_t *const tables = w.s->cavlc;
    KavCMedia_H264Bits_t *const b = w.b;
    KavCMedia_H264CavlcWindow_t win;
    win.load(b, b->pos);
    const auto read = [&]() __attribute__((always_inline)) {
        if (w.chromaArrayType == 1) {
            for (uint32_t c = 1; c <= 2; ++c) {
                const int total = KavCMedia_H264Cavlc_readBlock<4, 1>(tables, b, win, KAV_H264_CAVLC_CHROMA_DC,
                                                                      w.co->dc[c], kav_h264_identityScan);
                if (total < 0) return false;
                if (total > 0) m->cbfDc = static_cast<uint8_t>(m->cbfDc | (1u << c));
            }
        }
        if (chromaPattern != 2) return true;
        const uint8_t *sc = scan4(w);
        for (uint32_t c = 1; c <= 2; ++c) {
            NcGrid g;
            ncGrid(w, c, 2, rows, &g);
            for (uint32_t i = 0; i < 2 * rows; ++i) {
                // 4:2:2 blocks are parsed 8x8 by 8x8, raster inside each.
                const uint32_t bx = i & 1, by = i >> 1, at = NcGrid::at(bx, by);
                const uint32_t table = kNcTableOfSum.v[static_cast<uint32_t>(g.v[at - 1]) + g.v[at - 5]];
                const int total = KavCMedia_H264Cavlc_readBlock<15, 1>(tables, b, win, table,
                                                                       w.co->coeff4x4[c][by * 2 + bx], sc + 1);
                if (total < 0) return false;
                m->totalCoeff[c][by * 4 + bx] = static_cast<uint8_t>(total);
                g.v[at] = static_cast<uint16_t>(kNcAvailable | static_cast<uint32_t>(total));
                if (total > 0) w.blockCoded[c][by * 2 + bx] = true;
            }
        }
        return true;
    };
    const bool ok = read();
    b->pos = win.pos();
    return ok;
}

kav_c_status_t readCabacResidual(Walk &w) {
    MbInfo *m = w.mb;
    kav_c_status_t st;
    if (w.mbaff) {
        const MbInfo *left[4], *leftC[4];
        uint8_t leftRow[4], leftRowC[4];
        const int chromaH = w.chromaArrayType == 2 ? 16 : 8;
        for (int r = 0; r < 4; ++r) {
            int yW;
            left[r] = neighbourMbaff(w, -1, 4 * r, 16, 16, &yW);
            leftRow[r] = static_cast<uint8_t>(yW >> 2);
            leftC[r] = 4 * r < chromaH ? neighbourMbaff(w, -1, 4 * r, 8, chromaH, &yW) : nullptr;
            leftRowC[r] = static_cast<uint8_t>(yW >> 2);
        }
        st = KavCMedia_H264MbCabac_residualPairs(w.cabac, m, w.nA, w.nB, left, leftRow, leftC, leftRowC,
                                                 static_cast<int>(w.chromaArrayType), w.fieldScan, w.co);
    } else {
        st = KavCMedia_H264MbCabac_residual(w.cabac, m, w.nA, w.nB, static_cast<int>(w.chromaArrayType), w.fieldScan,
                                            w.co);
    }
    if (st != KAV_OK) return st;
    // A nibble of flags at a time: a bit loop here cost more than parsing
    // the macroblock's skip, type and pattern together.
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t q = 0; q < 4; ++q)
            std::memcpy(&w.blockCoded[p][4 * q], kNibbleFlags[(m->cbf[p] >> (4 * q)) & 15], 4);
    static constexpr uint16_t kQuadrant[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
    for (uint32_t b8 = 0; b8 < 4; ++b8)
        if ((m->cbf[0] & kQuadrant[b8]) != 0) w.block8Coded[b8] = true;
    return KAV_OK;
}

}  // namespace

kav_c_status_t readQpDeltaAndResidual(Walk &w, bool i16) {
    const int32_t delta =
        w.cabac != nullptr ? KavCMedia_H264MbCabac_qpDelta(w.cabac, w.prevQpDeltaNz) : KavCMedia_H264Bits_readSe(w.b);
    w.curQpDeltaNz = delta != 0;
    const int32_t lim = 26 + w.qpBdY / 2;
    if (delta < -lim || delta > lim - 1) return KAV_FORMAT_ERR;
    w.qp = ((w.qp + delta + 52 + 2 * w.qpBdY) % (52 + w.qpBdY)) - w.qpBdY;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    w.bypass = w.s->sps->transformBypass && w.qp + w.qpBdY == 0;
    if (w.cabac != nullptr) return readCabacResidual(w);
    // The residual comes from the slice data, or from partition B or C.
    KavCMedia_H264Bits_t *const main = w.b;
    KavCMedia_H264Bits_t *res = w.mb->isIntra ? w.s->resIntra : w.s->resInter;
    if (!w.s->partitioned) res = main;
    if (res == nullptr) return KAV_OK;  // its partition is lost: no residual
    w.b = res;
    const bool ok = parseLuma(w, 0, i16) &&
                    (w.chromaArrayType != 3 || (parseLuma(w, 1, i16) && parseLuma(w, 2, i16))) &&
                    parseChroma(w) && !KavCMedia_H264Bits_overrun(res);
    w.b = main;
    return ok ? KAV_OK : KAV_FORMAT_ERR;
}

// Adds a lossless residual of bw x bh samples (raster, row pitch `pitch`) at
// (x, y) of a plane. Levels are any 32-bit values, so the running sums are
// 64-bit and every sample is clipped to the plane's range.
void addBypass(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, const int32_t *r, uint32_t pitch, uint32_t bw,
               uint32_t bh, Dpcm dpcm) {
    const int64_t maxV = w.pic->maxSample[plane + w.colourPlane];
    int64_t colSum[16] = {};
    for (uint32_t j = 0; j < bh; ++j) {
        int64_t rowSum = 0;
        for (uint32_t i = 0; i < bw; ++i) {
            int64_t v = r[j * pitch + i];
            if (dpcm == kDpcmVertical) v = colSum[i] += v;
            else if (dpcm == kDpcmHorizontal) v = rowSum += v;
            const int64_t s = std::clamp<int64_t>(getSample(w, plane, x + i, y + j) + v, 0, maxV);
            putSample(w, plane, x + i, y + j, static_cast<uint32_t>(s));
        }
    }
}

// The residual of one 4x4 (b8 < 0: block r) or 8x8 (block b8) transform
// block of a component coded like luma, added to the prediction in place.
void addLumaBlock(Walk &w, uint32_t comp, bool intra, bool eight, uint32_t blk, Dpcm dpcm) {
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    const uint32_t x = eight ? px + 8 * (blk & 1) : px + 4 * (blk & 3);
    const uint32_t y = eight ? py + 8 * (blk >> 1) : py + 4 * (blk >> 2);
    int32_t *coeff = eight ? w.co->coeff8x8[comp][blk] : w.co->coeff4x4[comp][blk];
    if (w.bypass) {
        addBypass(w, comp, x, y, coeff, eight ? 8 : 4, eight ? 8 : 4, eight ? 8 : 4, dpcm);
        return;
    }
    const int qP = planeQp(w, comp);
    // Separate colour planes scale with the lists of their colour component.
    const uint32_t plane = comp + w.colourPlane;
    const int depth = w.pic->bitDepth[plane];
    if (eight) {
        w.s->dsp->dequant8x8(coeff, w.s->levelScale8x8[2 * plane + (intra ? 0 : 1)][qP % 6], qP, depth);
    } else {
        w.s->dsp->dequant4x4(coeff, w.s->levelScale4x4[(intra ? 0 : 3) + plane][qP % 6], qP, false, depth);
    }
    idctAdd(w, comp, x, y, coeff, eight);
}

namespace {

// A component of an 8-bit picture outside the lossless bypass (the viewer's
// streams): its scales, its place in the plane and the kernels are worked
// out once for the macroblock; set up block by block they cost more than
// the scaling itself.
void addLumaPlane8(Walk &w, uint32_t comp, bool intra) {
    const uint32_t plane = comp + w.colourPlane;
    const Picture *p = w.pic;
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const int qP = planeQp(w, comp);
    const int depth = p->bitDepth[plane];
    const ptrdiff_t stride = static_cast<ptrdiff_t>(p->strides[plane]);
    uint8_t *const base = p->planes[plane] + static_cast<ptrdiff_t>(16 * w.mbY) * stride + 16 * w.mbX;
    KavCMedia_H264Coeffs_t *co = w.co;
    const uint32_t coded = codedMask(w.blockCoded[comp]);
    if (w.mb->transform8x8) {
        const int32_t *ls = w.s->levelScale8x8[2 * plane + (intra ? 0 : 1)][qP % 6];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if ((coded & kQuadrantBlocks[b8]) == 0) continue;
            int32_t *c = co->coeff8x8[comp][b8];
            dsp->dequant8x8(c, ls, qP, depth);
            dsp->idctAdd8(base + 8 * static_cast<ptrdiff_t>(b8 >> 1) * stride + 8 * (b8 & 1), stride, c);
        }
        return;
    }
    const int32_t *ls = w.s->levelScale4x4[(intra ? 0 : 3) + plane][qP % 6];
    for (uint32_t m = coded; m != 0; m &= m - 1) {
        const uint32_t r = static_cast<uint32_t>(__builtin_ctz(m));
        int32_t *c = co->coeff4x4[comp][r];
        dsp->dequant4x4(c, ls, qP, false, depth);
        dsp->idctAdd4(base + 4 * static_cast<ptrdiff_t>(r >> 2) * stride + 4 * (r & 3), stride, c);
    }
}

void addLumaPlane(Walk &w, uint32_t comp, bool intra) {
    if (!w.bypass && !w.pic->highBitDepth) {
        addLumaPlane8(w, comp, intra);
        return;
    }
    if (w.mb->transform8x8) {
        for (uint32_t b8 = 0; b8 < 4; ++b8)
            if (any8x8Coded(w, comp, b8)) addLumaBlock(w, comp, intra, true, b8, kDpcmNone);
        return;
    }
    for (uint32_t r = 0; r < 16; ++r)
        if (w.blockCoded[comp][r]) addLumaBlock(w, comp, intra, false, r, kDpcmNone);
}

}  // namespace

void addLuma(Walk &w, bool intra) {
    // No 8x8 block has levels (in any plane coded like luma): the buffers
    // are clean and nothing is added.
    if ((w.mb->cbp & 15u) == 0) return;
    const uint32_t planes = w.chromaArrayType == 3 ? 3 : 1;
    for (uint32_t c = 0; c < planes; ++c) addLumaPlane(w, c, intra);
}

namespace {

// Lossless 4:2:0 / 4:2:2 chroma: the DC levels become coefficient 0 of their
// blocks unscaled, and the blocks form one residual 8 wide.
void addChromaBypass(Walk &w, bool intra) {
    static constexpr uint8_t kOrder422[8] = {0, 2, 1, 5, 3, 6, 4, 7};
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    const Dpcm dpcm = intra ? dpcmOfMode(w.mb->chromaPredMode, true) : kDpcmNone;
    for (uint32_t c = 1; c <= 2; ++c) {
        int32_t r[16 * 8];
        for (uint32_t i = 0; i < 2 * rows; ++i) {
            const int32_t *blk = w.co->coeff4x4[c][i];
            const uint32_t bx = 4 * (i & 1), by = 4 * (i >> 1);
            for (uint32_t k = 0; k < 16; ++k) r[(by + (k >> 2)) * 8 + bx + (k & 3)] = blk[k];
            r[by * 8 + bx] = w.co->dc[c][rows == 2 ? i : kOrder422[i]];
        }
        addBypass(w, c, 8 * w.mbX, 4 * rows * w.mbY, r, 8, 8, 4 * rows, dpcm);
    }
}

#if defined(KAV_TEST_HOOKS)
std::atomic<bool> g_chromaGeneralForTest{false};
#endif

#if !defined(__SSE2__)
// A residual of one value v over the 4x4 block at dst, clipped to 8 bits:
// what the inverse transform gives a block whose only level is its DC.
inline void addFlat4x4(uint8_t *dst, ptrdiff_t stride, int32_t v) {
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t &d = dst[y * stride + x];
            d = static_cast<uint8_t>(std::clamp<int32_t>(d + v, 0, 255));
        }
}
#endif

// One chroma plane of an 8-bit 4:2:0 macroblock outside the bypass (the
// viewer's streams). The DC levels are turned and scaled here in one step.
// A block without AC levels (most of them) has a residual of one value,
// (dc + 32) >> 6 (the transform of a lone DC), added to its samples with no
// transform and its levels, clean, left untouched: storing the DC into them
// for the transform to load back made the load wait on the narrow store.
void addChroma420Plane(Walk &w, uint32_t c, bool intra) {
    const int32_t *lv = w.co->dc[c];
    const uint32_t coded = codedMask(w.blockCoded[c]) & 0xFu;
    if ((lv[0] | lv[1] | lv[2] | lv[3]) == 0 && coded == 0) return;
    const int qP = chromaQp(w, c);
    const int32_t *ls = w.s->levelScale4x4[(intra ? 0 : 3) + c][qP % 6];
    const int depth = w.pic->bitDepth[1];
    // As KavCMedia_H264Transform_chromaDc: 64-bit, levels are any 32-bit value.
    const int64_t c0 = lv[0], c1 = lv[1], c2 = lv[2], c3 = lv[3];
    const int64_t scale = int64_t{ls[0]} * (int64_t{1} << (qP / 6));
    const int64_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    int32_t dc[4];
    for (int i = 0; i < 4; ++i) dc[i] = kav_h264::clampCoeff((f[i] * scale) >> 5, depth);
    const uint32_t plane = c + w.colourPlane;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(w.pic->strides[plane]);
    uint8_t *const base = w.pic->planes[plane] + static_cast<ptrdiff_t>(8 * w.mbY) * stride + 8 * w.mbX;
    // Blocks with AC levels add nothing here: their DC goes through the
    // transform below.
    int16_t flat[4];
    uint32_t flatBlocks = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const bool dcOnly = ((coded >> i) & 1u) == 0 && dc[i] != 0;
        flat[i] = static_cast<int16_t>(dcOnly ? (dc[i] + 32) >> 6 : 0);
        flatBlocks |= static_cast<uint32_t>(dcOnly) << i;
    }
    for (uint32_t half = 0; half < 2; ++half) {
        if (((flatBlocks >> (2 * half)) & 3u) == 0) continue;
        uint8_t *const d = base + 4 * static_cast<ptrdiff_t>(half) * stride;
#if defined(__SSE2__)
        // Both blocks of the half, a row of eight samples at a time (the
        // residual of a clipped DC fits 16 bits, so the saturating add
        // clips as the scalar add does).
        const __m128i add = _mm_unpacklo_epi64(_mm_set1_epi16(flat[2 * half]), _mm_set1_epi16(flat[2 * half + 1]));
        const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y) {
            __m128i *row = reinterpret_cast<__m128i *>(d + y * stride);
            const __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(row), zero), add);
            _mm_storel_epi64(row, _mm_packus_epi16(v, v));
        }
#else
        addFlat4x4(d, stride, flat[2 * half]);
        addFlat4x4(d + 4, stride, flat[2 * half + 1]);
#endif
    }
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    for (uint32_t m = coded; m != 0; m &= m - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(m));
        int32_t *blk = w.co->coeff4x4[c][i];
        dsp->dequant4x4(blk, ls, qP, true, depth);
        blk[0] = dc[i];
        dsp->idctAdd4(base + 4 * static_cast<ptrdiff_t>(i >> 1) * stride + 4 * (i & 1), stride, blk);
    }
}

}  // namespace

void addChroma(Walk &w, bool intra) {
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return;
    // Neither DC nor AC levels coded (most inter macroblocks): nothing to add.
    if ((w.mb->cbp >> 4) == 0) return;
    if (w.bypass) {
        addChromaBypass(w, intra);
        return;
    }
    bool plain = w.chromaArrayType == 1 && !w.pic->highBitDepth;
#if defined(KAV_TEST_HOOKS)
    plain = plain && !g_chromaGeneralForTest.load(std::memory_order_relaxed);
#endif
    if (plain) {
        addChroma420Plane(w, 1, intra);
        addChroma420Plane(w, 2, intra);
        return;
    }
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    const int depth = w.pic->bitDepth[1];
    for (uint32_t c = 1; c <= 2; ++c) {
        const int qP = chromaQp(w, c);
        const int32_t *ls = w.s->levelScale4x4[(intra ? 0 : 3) + c][qP % 6];
        int32_t dc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool anyDc = false;
        for (uint32_t i = 0; i < 2 * rows; ++i) anyDc = anyDc || w.co->dc[c][i] != 0;
        if (anyDc) {
            if (rows == 2) {
                for (uint32_t i = 0; i < 4; ++i) dc[i] = w.co->dc[c][i];
                KavCMedia_H264Transform_chromaDc(dc, ls[0], qP, depth);
            } else {
                const int qPDc = qP + 3;
                const int32_t *lsDc = w.s->levelScale4x4[(intra ? 0 : 3) + c][qPDc % 6];
                KavCMedia_H264Transform_chromaDc422(w.co->dc[c], lsDc[0], qPDc, depth, dc);
            }
        }
        const uint32_t cx = 8 * w.mbX, cy = 4 * rows * w.mbY;
        if (w.pic->highBitDepth) {
            for (uint32_t i = 0; i < 2 * rows; ++i) {
                int32_t *blk = w.co->coeff4x4[c][i];
                if (!w.blockCoded[c][i] && dc[i] == 0) continue;
                w.s->dsp->dequant4x4(blk, ls, qP, true, depth);
                blk[0] = dc[i];
                idctAdd(w, c, cx + 4 * (i & 1), cy + 4 * (i >> 1), blk, false);
                // A block without levels is left clean (see below).
                if (!w.blockCoded[c][i]) blk[0] = 0;
            }
            continue;
        }
        // 8-bit: the place in the plane worked out once, and a block without
        // AC levels (most of them) is clean but for its DC, so it is not
        // scaled; its DC is taken out again, so that the walk need not clear
        // the blocks that had no levels.
        const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
        const uint32_t plane = c + w.colourPlane;
        const ptrdiff_t stride = static_cast<ptrdiff_t>(w.pic->strides[plane]);
        uint8_t *const base = w.pic->planes[plane] + static_cast<ptrdiff_t>(cy) * stride + cx;
        for (uint32_t i = 0; i < 2 * rows; ++i) {
            int32_t *blk = w.co->coeff4x4[c][i];
            uint8_t *const dst = base + 4 * static_cast<ptrdiff_t>(i >> 1) * stride + 4 * (i & 1);
            if (w.blockCoded[c][i]) {
                dsp->dequant4x4(blk, ls, qP, true, depth);
                blk[0] = dc[i];
                dsp->idctAdd4(dst, stride, blk);
            } else if (dc[i] != 0) {
                blk[0] = dc[i];
                dsp->idctAdd4(dst, stride, blk);
                blk[0] = 0;
            }
        }
    }
}

namespace {

// --- Switching pictures (SP and SI slices, 8-bit 4:2:0) -------------------

// The predicted 4x4 block at (x, y) of a plane, forward-transformed.
void spPredicted(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, int32_t out[16]) {
    const uint8_t *d = sampleAt(w, plane, x, y);
    const size_t stride = w.pic->strides[plane];
    int32_t p[16];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) p[4 * i + j] = d[i * stride + j];
    KavCMedia_H264Transform_forward4x4(p, out);
}

// Replaces the block at (x, y) by the inverse transform of the scaled
// requantised coefficients: the prediction is already inside them.
void spWrite(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, const int32_t coeff[16]) {
    int32_t r[16];
    KavCMedia_H264Transform_idct4x4(coeff, r);
    uint8_t *d = sampleAt(w, plane, x, y);
    const size_t stride = w.pic->strides[plane];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) d[i * stride + j] = static_cast<uint8_t>(std::clamp(r[4 * i + j], 0, 255));
}

}  // namespace

// One luma block (raster r) of an SP or SI macroblock; matrix 0 intra, 3 inter.
void spLumaBlock(const Walk &w, uint32_t r, bool switching, uint32_t matrix) {
    const uint32_t x = 16 * w.mbX + 4 * (r & 3), y = 16 * w.mbY + 4 * (r >> 2);
    int32_t pred[16], lv[16];
    spPredicted(w, 0, x, y, pred);
    KavCMedia_H264Transform_spRequant4x4(pred, w.co->coeff4x4[0][r], w.s->levelScale4x4[matrix][w.qp % 6], w.qp, w.qs,
                                         switching, false, lv);
    KavCMedia_H264Transform_dequant4x4(lv, w.s->levelScale4x4[matrix][w.qs % 6], w.qs, false, 8);
    spWrite(w, 0, x, y, lv);
}

void spChroma(const Walk &w, bool switching, uint32_t matrix) {
    const uint32_t cx = 8 * w.mbX, cy = 8 * w.mbY;
    for (uint32_t c = 1; c <= 2; ++c) {
        const int qpc = chromaQp(w, c);
        const int qsc = kChromaQp[std::clamp(w.qs + w.s->pps->chromaQpIndexOffset[c - 1], 0, 51)];
        const int32_t(*ls)[16] = w.s->levelScale4x4[matrix + c];
        int32_t pred[4][16], dcPred[4], dc[4];
        for (uint32_t b = 0; b < 4; ++b) {
            spPredicted(w, c, cx + 4 * (b & 1), cy + 4 * (b >> 1), pred[b]);
            dcPred[b] = pred[b][0];
        }
        // Levels not coded are zero: the parser clears them per macroblock.
        KavCMedia_H264Transform_spRequantChromaDc(dcPred, w.co->dc[c], ls[qpc % 6][0], qpc, qsc, switching, dc);
        KavCMedia_H264Transform_chromaDc(dc, ls[qsc % 6][0], qsc, 8);
        for (uint32_t b = 0; b < 4; ++b) {
            int32_t lv[16];
            KavCMedia_H264Transform_spRequant4x4(pred[b], w.co->coeff4x4[c][b], ls[qpc % 6], qpc, qsc, switching, true, lv);
            KavCMedia_H264Transform_dequant4x4(lv, ls[qsc % 6], qsc, true, 8);
            lv[0] = dc[b];
            spWrite(w, c, cx + 4 * (b & 1), cy + 4 * (b >> 1), lv);
        }
    }
}

// A P macroblock of an SP slice, its prediction in place.
void spInter(const Walk &w) {
    const bool switching = w.s->sh->spForSwitch;
    for (uint32_t r = 0; r < 16; ++r) spLumaBlock(w, r, switching, 3);
    spChroma(w, switching, 3);
}

}  // namespace kav::h264mb

#if defined(KAV_TEST_HOOKS)
void _kav_h264_chroma_general_for_test(bool general) { kav::h264mb::g_chromaGeneralForTest.store(general); }
#endif
