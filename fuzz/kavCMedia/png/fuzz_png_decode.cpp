// The RGBA8 buffer decoder over hostile bytes, with its metadata: a picture
// handed out has the header's size, and nothing leaks.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    KavCMedia_ImageBuffer_t *img = nullptr;
    KavCMedia_PngMetadata_t md;
    const kav_c_status_t st = KavCMedia_ImagePng_decodeBufferExt(data, static_cast<uint32_t>(size), &img, &md);
    if (st == KAV_OK) {
        if (img == nullptr || img->width == 0 || img->height == 0) abort();
        volatile uint8_t sink = img->data[size_t{img->width} * img->height * 4 - 1];
        (void)sink;
    } else if (img != nullptr || md.iccProfile != nullptr) {
        abort();
    }
    if (md.hasIccProfile && md.iccProfile == nullptr) abort();
    KavCMedia_ImageBuffer_destroy(&img);
    KavCMedia_PngMetadata_destroy(&md);
    return 0;
}
