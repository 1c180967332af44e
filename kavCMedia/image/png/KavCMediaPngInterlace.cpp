// kavCMedia/image/png/KavCMediaPngInterlace.cpp
#include "kavCMedia/image/png/KavCMediaPngInterlace.h"

namespace {

// Counts the columns or rows of an image that fall in an Adam7 pass, as (size - start) / stride
// rounded up: start 4 and stride 8 give 1 for size 5 and 0 for size 4.
uint32_t passExtent(uint32_t start, uint32_t stride, uint32_t size) {
    if (start >= size) return 0;
    return static_cast<uint32_t>((uint64_t{size} + stride - start - 1) / stride);
}

}  // namespace

uint32_t KavCMedia_PngInterlace_passWidth(uint8_t pass, uint32_t width) {
    if (pass > 6) return 0;
    return passExtent(KAV_MEDIA_PNG_ADAM7_PASSES[pass].startX, KAV_MEDIA_PNG_ADAM7_PASSES[pass].strideX, width);
}

uint32_t KavCMedia_PngInterlace_passHeight(uint8_t pass, uint32_t height) {
    if (pass > 6) return 0;
    return passExtent(KAV_MEDIA_PNG_ADAM7_PASSES[pass].startY, KAV_MEDIA_PNG_ADAM7_PASSES[pass].strideY, height);
}
