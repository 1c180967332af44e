// The animated decoder over hostile bytes: frames handed out are whole
// canvases, and nothing leaks on any path.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include <cstdlib>

// Runs the animated PNG decoder on one input and aborts when its results contradict each other.
// Success must agree with the separate isAnimated probe and yields a frame array and a delay array
// that the caller frees; failure must leave both pointers null. The metadata is destroyed on
// either path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    KavCMedia_ImageBuffer_t **frames = nullptr;
    uint32_t *delays = nullptr;
    uint32_t count = 0, loops = 0;
    KavCMedia_PngMetadata_t md;
    const bool animated = KavCMedia_ImagePng_isAnimated(data, static_cast<uint32_t>(size));
    const kav_c_status_t st = KavCMedia_ImagePng_decodeBufferAnimExt(data, static_cast<uint32_t>(size), &frames,
                                                                     &delays, &count, &loops, &md);
    if (st == KAV_OK) {
        if (!animated || count == 0 || frames == nullptr || delays == nullptr) abort();
        // Copied out first, because the first pass of the loop destroys frame 0.
        const uint32_t w = frames[0]->width, h = frames[0]->height;
        for (uint32_t i = 0; i < count; ++i) {
            if (frames[i]->width != w || frames[i]->height != h) abort();
            KavCMedia_ImageBuffer_destroy(&frames[i]);
        }
        kav_mem_free(frames);
        kav_mem_free(delays);
    } else if (frames != nullptr || delays != nullptr) {
        abort();
    }
    KavCMedia_PngMetadata_destroy(&md);
    return 0;
}
