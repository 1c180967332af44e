// fuzz/kavCGui/image/fuzz_img_bin.cpp
// A ".bin" image file from anywhere: the built-in decoder's info and open
// steps, then every line read in two pieces. The header may claim any size;
// short palettes and rows must fail, never be read past.
#include "KavFuzzMemFs.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/image/KavCImageDecoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        kav_mem_init();
        _kav_fs_init();
        kavfuzz::registerMemFs();
        _kav_img_decoder_init();
        return true;
    }();
    (void)ready;
    if (size > 1 << 20) return 0;
    kavfuzz::gMemFile.data = data;
    kavfuzz::gMemFile.size = static_cast<uint32_t>(size);

    KavCGuiImgHeader_t h;
    kav_img_decoder_get_info("M:f.bin", &h);
    KavCGuiImgDecoderDsc_t dsc;
    if (kav_img_decoder_open(&dsc, "M:f.bin", KavCGuiColor_t{}, 0) != KAV_RES_OK) return 0;
    const auto w = static_cast<KavCGuiCoord_t>(dsc.header.w);
    const auto rows = static_cast<KavCGuiCoord_t>(dsc.header.h);
    std::vector<uint8_t> line(static_cast<size_t>(w) * 4 + 4);
    const auto half = static_cast<KavCGuiCoord_t>(w / 2);
    // Large claims are read only in part: a fuzz run stays fast.
    for (KavCGuiCoord_t y = 0; y < rows && y < 64; y++) {
        if (half > 0) kav_img_decoder_read_line(&dsc, 0, y, half, line.data());
        kav_img_decoder_read_line(&dsc, half, y, static_cast<KavCGuiCoord_t>(w - half), line.data());
        kav_img_decoder_read_line(&dsc, 0, y, static_cast<KavCGuiCoord_t>(w + 1), line.data());  // refused
    }
    kav_img_decoder_close(&dsc);
    return 0;
}
