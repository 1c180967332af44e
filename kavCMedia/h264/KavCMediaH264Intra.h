// kavCMedia/h264/KavCMediaH264Intra.h
#pragma once
#include <cstdint>

// Intra sample prediction of H.264 (4x4, 8x8 with reference filtering, 16x16
// and 4:2:0 / 4:2:2 chroma) at 8 to 14 bits. Each call reads the already
// reconstructed neighbours from the picture and writes the prediction into
// the picture at the block's place; the caller adds the residual before the
// next block is predicted. Unavailable neighbours read as mid-grey.

// What prediction needs to know about the picture and the current macroblock:
// the macroblock layer fills it per macroblock (in MBAFF frames and field
// pictures the planes and strides are those of the field view).
typedef struct KavCMedia_H264IntraCtx {
    uint8_t *planes[3];     // first sample of each plane: bytes, or 16-bit words when highBitDepth
    uint32_t strides[3];    // row pitch in samples
    bool highBitDepth;
    uint8_t bitDepth[3];
    int32_t maxSample[3];   // (1 << bitDepth) - 1
    uint8_t chromaShiftY;   // 1 for 4:2:0 (chroma 8 rows a macroblock), 0 for 4:2:2
    uint32_t mbX, mbY;      // macroblock position, in macroblocks
    bool intraAvailA;       // whole left column
    bool intraAvailB;       // row above
    bool intraAvailC;       // above right
    bool intraAvailD;       // above left
    bool intraAvailLeft[2]; // rows 0..7 and 8..15 of the left column
} KavCMedia_H264IntraCtx_t;

// Modes are the standard's numbers. `plane` is 0..2 (4:4:4 chroma and
// separate colour planes use the luma functions).
void KavCMedia_H264Intra_pred4x4(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x4, uint32_t y4, int mode);
void KavCMedia_H264Intra_pred8x8(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x8, uint32_t y8, int mode);
void KavCMedia_H264Intra_pred16x16(const KavCMedia_H264IntraCtx_t *s, int plane, int mode);
// Both chroma planes of a 4:2:0 or 4:2:2 macroblock; modes 0 DC, 1
// horizontal, 2 vertical, 3 plane.
void KavCMedia_H264Intra_predChroma(const KavCMedia_H264IntraCtx_t *s, int mode);
