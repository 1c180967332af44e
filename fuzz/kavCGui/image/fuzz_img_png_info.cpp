// fuzz/kavCGui/image/fuzz_img_png_info.cpp
// PNG bytes from anywhere through the GUI's PNG decoder: the info step of a
// file and of a descriptor whose header the first bytes choose, then the
// open (decode, size check, red/blue swap) of small pictures.
#include "KavFuzzMemFs.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/image/KavCGuiPng.h"
#include "kavCGui/image/KavCImageDecoder.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static KavCGuiImgDecoder_t *png = [] {
        // A file that fails to decode is logged on standard output.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        kav_mem_init();
        _kav_fs_init();
        kavfuzz::registerMemFs();
        _kav_img_decoder_init();
        return kav_gui_png_init();
    }();
    if (size < 3 || size > 1 << 20 || png == nullptr) return 0;
    // The descriptor's claimed size: two bytes each side, 1..64.
    KavCGuiImgDsc_t img{};
    img.header.cf = KAV_IMG_CF_RAW_ALPHA;
    img.header.w = (data[0] & 63u) + 1u;
    img.header.h = (data[1] & 63u) + 1u;
    const bool openFile = (data[2] & 1) != 0;
    img.data = data + 3;
    img.data_size = static_cast<uint32_t>(size - 3);
    kavfuzz::gMemFile.data = data + 3;
    kavfuzz::gMemFile.size = static_cast<uint32_t>(size - 3);

    KavCGuiImgHeader_t h{};
    kav_gui_png_decoder_info(png, "M:f.png", &h);
    const bool fileOk = kav_gui_png_decoder_info(png, "M:f.png", &h) == KAV_RES_OK;
    if (fileOk && (h.w > 2047 || h.h > 2047 || h.w == 0 || h.h == 0)) __builtin_trap();
    kav_gui_png_decoder_info(png, &img, &h);

    KavCGuiImgDecoderDsc_t dsc{};
    dsc.decoder = png;
    if (openFile && fileOk && uint32_t{h.w} * h.h <= 256u * 256u) {
        dsc.src = "M:f.png";
        dsc.src_type = KAV_IMG_SRC_PATH;
        dsc.header = h;
    } else {
        dsc.src = &img;
        dsc.src_type = KAV_IMG_SRC_DSC;
        dsc.header = img.header;
    }
    if (kav_gui_png_decoder_open(png, &dsc) == KAV_RES_OK) {
        // The picture is exactly the header's size: touch its last pixel.
        volatile uint8_t last = dsc.img_data[(size_t{dsc.header.w} * dsc.header.h - 1) * 4 + 3];
        (void)last;
        kav_gui_png_decoder_close(png, &dsc);
    }
    return 0;
}
