// kavCMedia/image/png/KavCMediaPngInterlace.h
#pragma once
#include <cstdint>

// The seven passes of Adam7: pixel k of row j of a pass is column
// startX + k * strideX, row startY + j * strideY of the image.
typedef struct KavCMedia_PngAdam7Pass {
    uint32_t startX, startY, strideX, strideY;
} KavCMedia_PngAdam7Pass_t;

inline constexpr KavCMedia_PngAdam7Pass_t KAV_MEDIA_PNG_ADAM7_PASSES[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Columns (rows) of a pass; 0 for an empty pass or a pass number above 6.
uint32_t KavCMedia_PngInterlace_passWidth(uint8_t pass, uint32_t width);
uint32_t KavCMedia_PngInterlace_passHeight(uint8_t pass, uint32_t height);
