// kavCGui/image/KavCGuiPng.cpp
#include "kavCGui/image/KavCGuiPng.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCGui/image/KavCImageDecoder_internal.h"
#include "kavCGui/util/KavCFile.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include <cstring>

namespace {

// Adds PNG to the GUI's image decoders through three callbacks: info finds the picture's size
// without decoding it, open decodes the whole picture into memory, and close frees it. A path is
// read into a temporary buffer first, while PNG bytes in a descriptor are decoded where they lie.
// Open compares the decoded size with the header that info filled in, so info has to run before
// open on the same source. The finished pixels belong to the open descriptor's `img_data` until
// close.
bool hasSignature(const uint8_t *p) { return std::memcmp(p, KAV_MEDIA_PNG_SIGNATURE, 8) == 0; }

// The whole file through the file-system layer that its path names (the
// same driver the info step read); false for an empty or oversized file.
bool readWholeFile(const char *path, uint8_t **out, uint32_t *size) {
    KavCGuiFsFile_t f;
    if (kav_fs_open(&f, path, KAV_FS_MODE_RD) != KAV_FS_RES_OK) return false;
    uint32_t n = 0;
    // The size is the position after seeking to the end; n means something only once both calls
    // have succeeded, so the range tests come last in the chain.
    bool ok = kav_fs_seek(&f, 0, KAV_FS_SEEK_END) == KAV_FS_RES_OK && kav_fs_tell(&f, &n) == KAV_FS_RES_OK &&
              n != 0 && n <= KAV_GUI_PNG_MAX_FILE_BYTES;
    uint8_t *data = ok ? static_cast<uint8_t *>(kav_mem_alloc(n)) : nullptr;
    // A short read counts as failure, so a partly filled buffer never reaches the caller. On
    // success the caller owns the buffer and must free it; on failure `out` and `size` stay
    // untouched.
    ok = data != nullptr && _kav_img_fs_read_at(&f, 0, data, n);
    kav_fs_close(&f);
    if (!ok) {
        kav_mem_free(data);
        return false;
    }
    *out = data;
    *size = n;
    return true;
}

// RGBA to BGRA, in place.
void swapRedBlue(uint8_t *px, size_t count) {
    for (size_t i = 0; i < count; i++) {
        uint32_t v;
        std::memcpy(&v, px + 4 * i, 4);
        // Alpha and green stay put while the two outer colour bytes trade places: 0xFF332211
        // becomes 0xFF112233.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(px + 4 * i, &v, 4);
    }
}

}  // namespace

// No line reader is set, because open delivers the whole picture in `img_data`; reading this
// decoder by line returns 0.
KavCGuiImgDecoder_t *kav_gui_png_init(void) {
    KavCGuiImgDecoder_t *d = kav_img_decoder_create();
    if (d == nullptr) return nullptr;
    kav_img_decoder_set_info_cb(d, kav_gui_png_decoder_info);
    kav_img_decoder_set_open_cb(d, kav_gui_png_decoder_open);
    kav_img_decoder_set_close_cb(d, kav_gui_png_decoder_close);
    return d;
}

kav_res_t kav_gui_png_decoder_info(KavCGuiImgDecoder_t *, const void *src, KavCGuiImgHeader_t *header) {
    if (src == nullptr || header == nullptr) return 0;
    switch (kav_img_src_get_type(src)) {
    case KAV_IMG_SRC_PATH: {
        if (!_kav_img_path_has_ext(src, "png")) return 0;
        KavCGuiFsFile_t f;
        if (kav_fs_open(&f, static_cast<const char *>(src), KAV_FS_MODE_RD) != KAV_FS_RES_OK) return 0;
        // The 8-byte signature is followed by the first chunk's length and type, 4 bytes each,
        // then by the big-endian width at byte 16 and height at byte 20. So 24 bytes give the
        // size.
        uint8_t head[24];
        const bool got = _kav_img_fs_read_at(&f, 0, head, sizeof head);
        kav_fs_close(&f);
        if (!got || !hasSignature(head)) return 0;
        const uint32_t w = kav_load_be32(head + 16), h = kav_load_be32(head + 20);
        // The header keeps 11 bits a side; a side of 0 is no picture.
        if (w == 0 || h == 0 || w > KAV_IMG_SIDE_MAX || h > KAV_IMG_SIDE_MAX) return 0;
        header->cf = KAV_IMG_CF_COLOR_ALPHA;
        header->always_zero = 0;
        header->w = w & 0x7FFu;
        header->h = h & 0x7FFu;
        return KAV_RES_OK;
    }
    case KAV_IMG_SRC_DSC: {
        const auto *img = static_cast<const KavCGuiImgDsc_t *>(src);
        // The length test has to precede the signature test, which reads 8 bytes.
        if (img->data == nullptr || img->data_size < 8 || !hasSignature(img->data)) return 0;
        // The size is the one the descriptor claims, not the one in the PNG bytes; open rejects
        // the picture if the two differ.
        header->cf = img->header.cf;
        header->always_zero = 0;
        header->w = img->header.w;
        header->h = img->header.h;
        return KAV_RES_OK;
    }
    default: return 0;
    }
}

kav_res_t kav_gui_png_decoder_open(KavCGuiImgDecoder_t *, KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc == nullptr || dsc->src == nullptr) return 0;
    KavCMedia_ImageBuffer_t *img = nullptr;
    const bool isPath = dsc->src_type == KAV_IMG_SRC_PATH;
    if (isPath) {
        if (!_kav_img_path_has_ext(dsc->src, "png")) return 0;
        uint8_t *file = nullptr;
        uint32_t size = 0;
        if (readWholeFile(static_cast<const char *>(dsc->src), &file, &size)) {
            // A failed decode leaves img null, so both kinds of source share the failure path
            // below. The file's bytes are freed either way, as they are not needed after decoding.
            if (KavCMedia_ImagePng_decodeBuffer(file, size, &img) != KAV_OK) img = nullptr;
            kav_mem_free(file);
        }
    } else if (dsc->src_type == KAV_IMG_SRC_DSC) {
        const auto *src = static_cast<const KavCGuiImgDsc_t *>(dsc->src);
        if (src->data == nullptr || KavCMedia_ImagePng_decodeBuffer(src->data, src->data_size, &img) != KAV_OK)
            img = nullptr;
    } else {
        return 0;
    }
    // Drawing indexes the pixels by the header's size: a picture of another
    // size (a descriptor whose header lies, a file changed since its info
    // was read) would be read past its end.
    if (img != nullptr && (img->width != dsc->header.w || img->height != dsc->header.h))
        KavCMedia_ImageBuffer_destroy(&img);
    if (img == nullptr) {
        if (isPath) KavCLog(0, "can't decode the PNG file %s\n", static_cast<const char *>(dsc->src));
        return 0;
    }
    uint32_t w = 0, h = 0;
    // The pixels are taken out of the image object before it is destroyed, because they have to
    // outlive it as `img_data`.
    uint8_t *px = KavCMedia_ImageBuffer_detachData(img, &w, &h);
    KavCMedia_ImageBuffer_destroy(&img);
    if (px == nullptr) return 0;
    swapRedBlue(px, size_t{w} * h);
    dsc->img_data = px;
    return KAV_RES_OK;
}

// Clearing `img_data` makes a second close do nothing. The cast drops a const that is there for
// the readers of the pixels; the buffer was allocated by open.
void kav_gui_png_decoder_close(KavCGuiImgDecoder_t *, KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc == nullptr || dsc->img_data == nullptr) return;
    kav_mem_free(const_cast<uint8_t *>(dsc->img_data));
    dsc->img_data = nullptr;
}
