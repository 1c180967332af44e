// The RGBA16 buffer decoder over hostile bytes.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include <cstdlib>

// Decodes one input to a 16-bit RGBA picture and aborts unless success comes with a non-empty
// picture and failure with none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    KavCMedia_ImageBuffer16_t *img = nullptr;
    const kav_c_status_t st = KavCMedia_ImagePng_decodeBuffer16(data, static_cast<uint32_t>(size), &img);
    if (st == KAV_OK) {
        if (img == nullptr || img->width == 0 || img->height == 0) abort();
        // Touches the last of width * height * 4 samples; volatile keeps the unused read.
        volatile uint16_t sink = img->data[size_t{img->width} * img->height * 4 - 1];
        (void)sink;
    } else if (img != nullptr) {
        abort();
    }
    KavCMedia_ImageBuffer16_destroy(&img);
    return 0;
}
