// kavCMedia/h264/KavCMediaH264CabacResidual.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Cabac.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// The residual of a CABAC macroblock: coded_block_flag, significance map and
// levels of every transform block (luma, the Cb and Cr planes of 4:4:4
// pictures coded like luma, 4:2:0 / 4:2:2 chroma DC and AC), written into the
// macroblock's coefficient arrays in raster order, with per-block records of
// what was coded for the contexts of later blocks and for the deblocking.

// Block categories (ctxBlockCat).
enum {
    KAV_H264_CAT_LUMA_DC = 0,
    KAV_H264_CAT_LUMA_AC = 1,
    KAV_H264_CAT_LUMA_4X4 = 2,
    KAV_H264_CAT_CHROMA_DC = 3,
    KAV_H264_CAT_CHROMA_AC = 4,
    KAV_H264_CAT_LUMA_8X8 = 5,
    KAV_H264_CAT_CB_DC = 6,
    KAV_H264_CAT_CB_AC = 7,
    KAV_H264_CAT_CB_4X4 = 8,
    KAV_H264_CAT_CB_8X8 = 9,
    KAV_H264_CAT_CR_DC = 10,
    KAV_H264_CAT_CR_AC = 11,
    KAV_H264_CAT_CR_4X4 = 12,
    KAV_H264_CAT_CR_8X8 = 13,
};

// Context bases by category (ctxIdxOffset plus the category's offset).
extern const uint16_t kav_h264_cabacCbfBase[14];
extern const uint16_t kav_h264_cabacSigBase[14];
extern const uint16_t kav_h264_cabacSigBaseField[14];
extern const uint16_t kav_h264_cabacLastBase[14];
extern const uint16_t kav_h264_cabacLastBaseField[14];
extern const uint16_t kav_h264_cabacAbsBase[14];
// Significance and last contexts of 8x8 blocks by scanning position (63 is
// never read).
extern const uint8_t kav_h264_cabacSigCtx8x8[64];
extern const uint8_t kav_h264_cabacSigCtx8x8Field[64];
extern const uint8_t kav_h264_cabacLastCtx8x8[64];

// What the residual reads from a macroblock and records in it. The fields
// mirror the macroblock record of the macroblock layer, which fills one per
// macroblock (or embeds this record); every "written" field is cleared by the
// caller when the macroblock is reset. A skipped macroblock has cbp 0.
typedef struct KavCMedia_H264CabacMb {
    // read
    bool isIntra;
    bool iPcm;
    bool transform8x8;
    uint8_t cbp;  // luma pattern in bits 0..3, chroma pattern (0..2) in bits 4..5
    // written
    uint8_t cbfDc;     // bit p: Intra16x16 DC of plane p coded; bits 1, 2: chroma DC of Cb, Cr (4:2:0, 4:2:2)
    uint16_t nzMask;   // bit r: luma 4x4 block r (raster) has coefficients
    uint16_t cbf[3];   // by plane: coded_block_flag of 4x4 block r (raster; chroma AC: chroma block index)
    uint8_t totalCoeff[3][16];
} KavCMedia_H264CabacMb_t;

struct KavCMedia_H264MbInfo;

// The slice-context part the residual needs, over a macroblock record type:
// the residual's own record above, or the macroblock layer's record, read
// and written in place (its fields of the same names) rather than through a
// copy per macroblock. Neighbour pointers are null when the neighbour is not
// available. In frames without MBAFF all left entries point to mbA with
// row = the 4x4 row itself; in MBAFF frames the macroblock layer resolves
// the neighbour pair per row.
template <typename M>
struct KavCMedia_H264CabacResidualCtxOf {
    KavCMedia_H264Cabac_t *cabac;
    int chromaArrayType;   // 0..3
    int numComponents;     // 1, or 3 for 4:4:4 coded jointly
    bool mbField;          // field picture or field macroblock of an MBAFF frame: field contexts
    const uint8_t *scan4x4;  // scanning position -> raster position (zig-zag or field scan)
    const uint8_t *scan8x8;
    KavCMedia_H264Coeffs_t *coeffs;
    M *mb;          // the current macroblock
    const M *mbA;   // left (DC conditions)
    const M *mbB;   // above (DC conditions and the top row of blocks)
    const M *left[4];   // by luma 4x4 row of the current macroblock
    uint8_t leftRow[4];   // 4x4 row (0..3) in that neighbour
    const M *leftC[4];  // by chroma 4x4 row (2 rows for 4:2:0, 4 for 4:2:2)
    uint8_t leftRowC[4];
};
typedef KavCMedia_H264CabacResidualCtxOf<KavCMedia_H264CabacMb_t> KavCMedia_H264CabacResidualCtx_t;
typedef KavCMedia_H264CabacResidualCtxOf<KavCMedia_H264MbInfo> KavCMedia_H264CabacResidualMbCtx_t;

// Fills the neighbour fields for a frame without MBAFF: every left row from
// mbA. Inline: once a coded macroblock, a few stores (written out: GCC
// kept the loop over the rows as a loop).
template <typename M>
inline void KavCMedia_H264CabacResidual_setNeighbours(KavCMedia_H264CabacResidualCtxOf<M> *s,
                                                      const std::type_identity_t<M> *mbA,
                                                      const std::type_identity_t<M> *mbB) {
    s->mbA = mbA;
    s->mbB = mbB;
    s->left[0] = s->left[1] = s->left[2] = s->left[3] = mbA;
    s->leftC[0] = s->leftC[1] = s->leftC[2] = s->leftC[3] = mbA;
    static constexpr uint8_t kRows[4] = {0, 1, 2, 3};
    std::memcpy(s->leftRow, kRows, 4);
    std::memcpy(s->leftRowC, kRows, 4);
}

// One block: the number of significant coefficients (0 when coded_block_flag
// is 0), or -1 when a level's escape is too long. Levels go to `coeff` by
// scanning position (maxNumCoeff entries, cleared first).
int KavCMedia_H264CabacResidual_block(const KavCMedia_H264CabacResidualCtx_t *s, int cat, int cbfInc, int32_t *coeff,
                                      int maxNumCoeff);

// The whole residual of the current macroblock (after mb_qp_delta): luma of
// every coded colour component, then 4:2:0 / 4:2:2 chroma. The coefficient
// arrays must be zero when it is called (the macroblock layer keeps them
// so between macroblocks): only the levels of coded blocks are written,
// at their raster places. KAV_OK, or
// KAV_FORMAT_ERR for a too-long escape or when the engine has run past the
// end of the slice data (the caller abandons the macroblock and conceals).
kav_c_status_t KavCMedia_H264CabacResidual_parse(const KavCMedia_H264CabacResidualCtx_t *s, bool intra16x16);
kav_c_status_t KavCMedia_H264CabacResidual_parse(const KavCMedia_H264CabacResidualMbCtx_t *s, bool intra16x16);
