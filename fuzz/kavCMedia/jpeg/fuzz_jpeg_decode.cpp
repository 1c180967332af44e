// The JPEG decoder over hostile bytes: the first byte picks the scale (and
// whether the rows go through a row function or into a picture), the rest
// is the file. Pictures handed out have the announced output size, rows
// come in order, and nothing leaks on any path.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder.h"

#include <cstdlib>

namespace {

struct RowCheck {
    uint32_t next, width;
};

kav_c_status_t checkRow(void *user, uint32_t y, const uint8_t *rgba, uint32_t width) {
    auto *c = static_cast<RowCheck *>(user);
    if (y != c->next || width != c->width || rgba == nullptr) abort();
    c->next++;
    return KAV_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const uint32_t scale = 1u << (data[0] & 3);
    const bool rows = (data[0] & 4) != 0;
    KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromMemory(data + 1, static_cast<uint32_t>(size - 1));
    if (dec == nullptr) abort();
    if (KavCMedia_JpegDecoder_setScale(dec, scale) != KAV_OK) abort();
    uint32_t w = 0, h = 0;
    // Keep each run small: the decoder itself takes up to 100,000,000 pixels.
    // Scans cost what their data holds, so a small file with many scan
    // headers over a picture this size stays cheap (a run that does not is
    // a finding).
    if (KavCMedia_JpegDecoder_outputSize(dec, &w, &h) == KAV_OK) {
        const KavCMedia_JpegInfo_t *info = KavCMedia_JpegDecoder_info(dec);
        if (info == nullptr) abort();
        const uint64_t pixels = static_cast<uint64_t>(info->width) * info->height;
        if (pixels <= 1000000) {
            if (rows) {
                RowCheck c = {0, w};
                if (KavCMedia_JpegDecoder_decode(dec, checkRow, &c) == KAV_OK && c.next != h) abort();
            } else {
                KavCMedia_ImageBuffer_t *img = nullptr;
                const kav_c_status_t st = KavCMedia_JpegDecoder_decodeToBuffer(dec, &img);
                if ((st == KAV_OK) != (img != nullptr)) abort();
                if (img != nullptr && (img->width != w || img->height != h)) abort();
                KavCMedia_ImageBuffer_destroy(&img);
            }
        }
    }
    uint32_t iccSize = 1;
    uint8_t *icc = KavCMedia_JpegDecoder_takeIccProfile(dec, &iccSize);
    if ((icc == nullptr) != (iccSize == 0)) abort();
    kav_mem_free(icc);
    KavCMedia_JpegDecoder_destroy(&dec);
    return 0;
}
