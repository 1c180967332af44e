// kavCGui/image/KavCImageDecoder.cpp
#include "kavCGui/image/KavCImageDecoder.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCGui/image/KavCDrawImage.h"
#include "kavCGui/image/KavCImageDecoder_internal.h"
#include "kavCGui/util/KavCFile.h"

#include <cstring>

// Keeps the list of image decoders, finds one that can open a given source, and implements the
// built-in decoder. Opening runs a decoder's info step and then its open step, moving on to the
// next decoder if either declines; line reads and the close then go through the decoder stored in
// the descriptor. The built-in decoder keeps its file and palette in `user_data` between these
// calls. It exposes a true-colour descriptor's pixels directly and serves everything else line by
// line. The list and its ready flag are shared state without a lock.
KavCLinkList_t _kav_img_decoder_ll;

namespace {

// True while the list is initialised. Lookups, removal and clearing are skipped while it is false;
// creating a decoder sets it.
bool gListReady = false;

// These range tests depend on the numbering of the formats: true colour is 4 to 6, indexed 7 to
// 10, alpha-only 11 to 14. Renumbering the enum would break them.
bool isTrueColor(uint32_t cf) { return cf >= KAV_IMG_CF_COLOR && cf <= KAV_IMG_CF_COLOR_KEYED; }
bool isIndexed(uint32_t cf) { return cf >= KAV_IMG_CF_INDEX_1 && cf <= KAV_IMG_CF_INDEX_8; }
bool isAlphaOnly(uint32_t cf) { return cf >= KAV_IMG_CF_ALPHA_1 && cf <= KAV_IMG_CF_ALPHA_8; }
bool isBuiltInFormat(uint32_t cf) { return cf >= KAV_IMG_CF_COLOR && cf <= KAV_IMG_CF_ALPHA_8; }

uint32_t bitsOf(uint32_t cf) { return kav_img_cf_get_px_size(static_cast<KavCGuiImgCf_t>(cf)); }
// Bytes of palette at the start of an indexed image's data: 4 per colour.
uint32_t paletteBytes(uint32_t cf) { return isIndexed(cf) ? 4u << bitsOf(cf) : 0u; }
// Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
uint32_t rowBytes(uint32_t cf, uint32_t w) { return (w * bitsOf(cf) + 7u) / 8u; }

// Bytes the data of an image with this header holds: the palette and every
// row (a descriptor holding fewer would be read past its end).
uint64_t dataBytes(const KavCGuiImgHeader_t &h) {
    if (isTrueColor(h.cf)) return uint64_t{h.w} * h.h * 4u;
    // A 10 x 3 image with 4-bit indices needs 4 << 4 = 64 palette bytes and 3 rows of 5 bytes, 79
    // in all.
    return paletteBytes(h.cf) + uint64_t{h.h} * rowBytes(h.cf, h.w);
}

// The built-in decoder's state for one open source.
struct BuiltInData {
    // Holds an open file only while `fileOpen` is set. The record starts zeroed, so close can tell
    // how far an interrupted open got.
    KavCGuiFsFile_t file;
    bool fileOpen;
    KavCGuiColor_t *palette;  // colours with alpha 255
    KavCGuiOpa_t *opa;        // the palette's alpha bytes
};

// Sets format, width and height, keeping bits 5..9 of `out`.
void copyHeaderKeepingBits(KavCGuiImgHeader_t *out, uint32_t cf, uint32_t w, uint32_t h) {
    out->cf = cf & 0x1Fu;
    out->w = w & 0x7FFu;
    out->h = h & 0x7FFu;
}

KavCGuiImgHeader_t headerFromLe(const uint8_t b[4]) {
    // The bytes are assembled as a little-endian number first and then copied over the bit-fields,
    // which together fill exactly one u32.
    const uint32_t v = kav_load_le32(b);
    KavCGuiImgHeader_t h;
    std::memcpy(&h, &v, 4);
    return h;
}

// Clears only what a declined open may have written. Source, type, colour and frame id stay, since
// the next decoder in the list needs them. Nothing is freed here, so an open step must release its
// own memory before it fails.
void resetOpenResult(KavCGuiImgDecoderDsc_t *dsc) {
    std::memset(&dsc->header, 0, sizeof dsc->header);
    dsc->img_data = nullptr;
    dsc->time_to_open = 0;
    dsc->error_msg = nullptr;
    dsc->user_data = nullptr;
}

// Only a path was copied by open; descriptors and symbols still belong to the caller. Clearing
// `src` prevents a second free.
void freePathCopy(KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc->src_type == KAV_IMG_SRC_PATH && dsc->src != nullptr) {
        kav_mem_free(const_cast<void *>(dsc->src));
        dsc->src = nullptr;
    }
}

// Allocates the state on first use and returns the same record afterwards. Opening an indexed file
// calls this twice, once for the file and once for the palette.
BuiltInData *builtInData(KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc->user_data == nullptr) {
        auto *d = static_cast<BuiltInData *>(kav_mem_alloc(sizeof(BuiltInData)));
        if (d == nullptr) return nullptr;
        std::memset(d, 0, sizeof *d);
        dsc->user_data = d;
    }
    return static_cast<BuiltInData *>(dsc->user_data);
}

// Stretches a narrow alpha value so that its maximum becomes 255: with 2 bits 3 * 0x55 = 255, with
// 4 bits 8 * 17 = 136. An 8-bit value passes unchanged.
uint8_t expandAlpha(uint32_t v, uint32_t bpp) {
    switch (bpp) {
    case 1: return v != 0 ? 255 : 0;
    case 2: return static_cast<uint8_t>(v * 0x55u);
    case 4: return static_cast<uint8_t>(v * 17u);
    default: return static_cast<uint8_t>(v);
    }
}

}  // namespace

// Seeks from the start of the file each time, so reads do not depend on the order of earlier ones.
// Fewer than n bytes counts as failure.
bool _kav_img_fs_read_at(KavCGuiFsFile_t *file, uint32_t pos, void *buf, uint32_t n) {
    if (kav_fs_seek(file, pos, KAV_FS_SEEK_SET) != KAV_FS_RES_OK) return false;
    uint32_t br = 0;
    return kav_fs_read(file, buf, n, &br) == KAV_FS_RES_OK && br == n;
}

// The comparison is exact and case-sensitive: "PNG" does not match "png".
bool _kav_img_path_has_ext(const void *path, const char *ext) {
    return std::strcmp(kav_fs_get_ext(static_cast<const char *>(path)), ext) == 0;
}

void _kav_img_decoder_init(void) {
    // A repeated init first drops the decoders of the previous one. This also drops decoders
    // registered before this call, so further decoders have to be added after it.
    _kav_img_decoder_deinit();
    _kavCLinkList_init(&_kav_img_decoder_ll, sizeof(KavCGuiImgDecoder_t));
    gListReady = true;
    // New decoders go to the head, so the built-in one, created first, ends up behind those added
    // later and is asked after them.
    KavCGuiImgDecoder_t *d = kav_img_decoder_create();
    if (d == nullptr) return;  // without memory only the decoders added later exist
    d->info_cb = kav_img_decoder_built_in_info;
    d->open_cb = kav_img_decoder_built_in_open;
    d->read_line_cb = kav_img_decoder_built_in_read_line;
    d->close_cb = kav_img_decoder_built_in_close;
}

void _kav_img_decoder_deinit(void) {
    if (gListReady) _KavCLinkList_clear(&_kav_img_decoder_ll);
    gListReady = false;
}

KavCGuiImgDecoder_t *kav_img_decoder_create(void) {
    // A decoder may be created before the start-up call; the list then begins without the built-in
    // decoder.
    if (!gListReady) {
        _kavCLinkList_init(&_kav_img_decoder_ll, sizeof(KavCGuiImgDecoder_t));
        gListReady = true;
    }
    auto *d = static_cast<KavCGuiImgDecoder_t *>(_KavCLinkList_ins_head(&_kav_img_decoder_ll));
    // A zeroed callback counts as not provided, and open skips a decoder that lacks an info or
    // open step.
    if (d != nullptr) std::memset(d, 0, sizeof *d);
    return d;
}

void kav_img_decoder_delete(KavCGuiImgDecoder_t *decoder) {
    if (decoder == nullptr || !gListReady) return;
    // Unlinked before it is freed, or the list would still lead to it. Descriptors opened by this
    // decoder must be closed first, because their line reads and close call through it.
    _KavCLinkList_remove(&_kav_img_decoder_ll, decoder);
    kav_mem_free(decoder);
}

void kav_img_decoder_set_info_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_info_f_t info_cb) {
    if (decoder != nullptr) decoder->info_cb = info_cb;
}
void kav_img_decoder_set_open_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_open_f_t open_cb) {
    if (decoder != nullptr) decoder->open_cb = open_cb;
}
void kav_img_decoder_set_read_line_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_read_line_f_t read_line_cb) {
    if (decoder != nullptr) decoder->read_line_cb = read_line_cb;
}
void kav_img_decoder_set_close_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_close_f_t close_cb) {
    if (decoder != nullptr) decoder->close_cb = close_cb;
}

kav_img_src_t kav_img_src_get_type(const void *src) {
    if (src == nullptr) return KAV_IMG_SRC_NONE;
    // The header's cf and its three zero bits share the first byte on a little-endian machine,
    // which keeps a descriptor below 0x20. A path starting with '/' gives 0x2F, and a multi-byte
    // UTF-8 character starts at 0x80 or above.
    const uint8_t b = *static_cast<const uint8_t *>(src);
    if (b >= 0x20 && b <= 0x7F) return KAV_IMG_SRC_PATH;
    if (b >= 0x80) return KAV_IMG_SRC_SYMBOL;
    return KAV_IMG_SRC_DSC;
}

kav_res_t kav_img_decoder_get_info(const void *src, KavCGuiImgHeader_t *header) {
    if (header == nullptr) return 0;
    std::memset(header, 0, sizeof *header);
    if (src == nullptr) return 0;
    // A descriptor without data is turned away here, before any decoder sees it. The cast is valid
    // only once the type is known.
    if (kav_img_src_get_type(src) == KAV_IMG_SRC_DSC && static_cast<const KavCGuiImgDsc_t *>(src)->data == nullptr)
        return 0;
    if (!gListReady) return 0;
    for (auto *d = static_cast<KavCGuiImgDecoder_t *>(_KavCLinkList_get_head(&_kav_img_decoder_ll)); d != nullptr;
         d = static_cast<KavCGuiImgDecoder_t *>(_KavCLinkList_get_next(&_kav_img_decoder_ll, d))) {
        // Only info steps are asked, so success does not promise that the source will open.
        if (d->info_cb != nullptr && d->info_cb(d, src, header) == KAV_RES_OK) return KAV_RES_OK;
    }
    return 0;
}

kav_res_t kav_img_decoder_open(KavCGuiImgDecoderDsc_t *dsc, const void *src, KavCGuiColor_t color, int32_t frame_id) {
    if (dsc == nullptr) return 0;
    // Clearing first leaves `decoder` null on each early return, which makes a later close
    // harmless. A descriptor that is still open must be closed before reuse, since its pointers
    // are wiped here without being freed.
    std::memset(dsc, 0, sizeof *dsc);
    if (src == nullptr) return 0;
    const kav_img_src_t type = kav_img_src_get_type(src);
    if (type == KAV_IMG_SRC_DSC && static_cast<const KavCGuiImgDsc_t *>(src)->data == nullptr) return 0;
    if (type == KAV_IMG_SRC_PATH) {
        // The copy, with its terminating NUL, lets the caller's string go away while the image
        // stays open.
        const size_t n = std::strlen(static_cast<const char *>(src)) + 1;
        void *copy = kav_mem_alloc(n);
        if (copy == nullptr) return 0;
        std::memcpy(copy, src, n);
        dsc->src = copy;
    } else {
        // Descriptors and symbols are borrowed: they have to stay valid until the close.
        dsc->src = src;
    }
    dsc->src_type = type;
    dsc->color = color;
    dsc->frame_id = frame_id;

    if (gListReady) {
        for (auto *d = static_cast<KavCGuiImgDecoder_t *>(_KavCLinkList_get_head(&_kav_img_decoder_ll));
             d != nullptr; d = static_cast<KavCGuiImgDecoder_t *>(_KavCLinkList_get_next(&_kav_img_decoder_ll, d))) {
            if (d->info_cb == nullptr || d->open_cb == nullptr) continue;
            if (d->info_cb(d, dsc->src, &dsc->header) != KAV_RES_OK) continue;
            // Set before the open step so that the callback sees a complete descriptor, and taken
            // back on failure so that a close has nothing to call.
            dsc->decoder = d;
            if (d->open_cb(d, dsc) == KAV_RES_OK) return KAV_RES_OK;
            dsc->decoder = nullptr;
            resetOpenResult(dsc);
        }
    }
    freePathCopy(dsc);
    return 0;
}

kav_res_t kav_img_decoder_read_line(KavCGuiImgDecoderDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y,
                                    KavCGuiCoord_t len, uint8_t *buf) {
    // A decoder may have no line reader when it delivers the whole picture in `img_data`.
    if (dsc == nullptr || dsc->decoder == nullptr || dsc->decoder->read_line_cb == nullptr) return 0;
    return dsc->decoder->read_line_cb(dsc->decoder, dsc, x, y, len, buf);
}

void kav_img_decoder_close(KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc == nullptr || dsc->decoder == nullptr) return;
    // The decoder closes first, while the path copy in `src` is still valid.
    if (dsc->decoder->close_cb != nullptr) dsc->decoder->close_cb(dsc->decoder, dsc);
    freePathCopy(dsc);
    // A closed descriptor names no decoder, so a second close (or the cache's
    // clean-up of a draw that never closed) does nothing.
    dsc->decoder = nullptr;
}

kav_res_t kav_img_decoder_built_in_info(KavCGuiImgDecoder_t *, const void *src, KavCGuiImgHeader_t *header) {
    if (src == nullptr || header == nullptr) return 0;
    switch (kav_img_src_get_type(src)) {
    case KAV_IMG_SRC_DSC: {
        // Only the format is judged here; whether the data is long enough for the header is
        // checked on open.
        const KavCGuiImgHeader_t &h = static_cast<const KavCGuiImgDsc_t *>(src)->header;
        if (!isBuiltInFormat(h.cf)) return 0;
        copyHeaderKeepingBits(header, h.cf, h.w, h.h);
        return KAV_RES_OK;
    }
    case KAV_IMG_SRC_PATH: {
        if (!_kav_img_path_has_ext(src, "bin")) return 0;
        KavCGuiFsFile_t f;
        if (kav_fs_open(&f, static_cast<const char *>(src), KAV_FS_MODE_RD) != KAV_FS_RES_OK) return 0;
        uint8_t b[4];
        const bool got = _kav_img_fs_read_at(&f, 0, b, 4);
        kav_fs_close(&f);
        if (!got) return 0;
        // The header is the only part of the file that info reads; a file with too few pixels is
        // noticed when its lines are read.
        const KavCGuiImgHeader_t h = headerFromLe(b);
        if (!isBuiltInFormat(h.cf)) return 0;
        copyHeaderKeepingBits(header, h.cf, h.w, h.h);
        return KAV_RES_OK;
    }
    case KAV_IMG_SRC_SYMBOL:
        // Text is not measured: each symbol is reported as a 1 x 1 alpha image, a format that the
        // open step accepts.
        copyHeaderKeepingBits(header, KAV_IMG_CF_ALPHA_1, 1, 1);
        return KAV_RES_OK;
    default: return 0;
    }
}

kav_res_t kav_img_decoder_built_in_open(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc == nullptr) return 0;
    const uint32_t cf = dsc->header.cf;
    // This cast is meaningful only for a descriptor source, so `img` may be used only where
    // `src_type` has been checked.
    const auto *img = static_cast<const KavCGuiImgDsc_t *>(dsc->src);
    if (dsc->src_type == KAV_IMG_SRC_PATH) {
        if (!_kav_img_path_has_ext(dsc->src, "bin")) return 0;
        BuiltInData *d = builtInData(dsc);
        if (d == nullptr) return 0;
        if (kav_fs_open(&d->file, static_cast<const char *>(dsc->src), KAV_FS_MODE_RD) != KAV_FS_RES_OK) {
            // Close frees the state allocated just above; `fileOpen` is still false, so it leaves
            // the file alone.
            kav_img_decoder_built_in_close(decoder, dsc);
            return 0;
        }
        d->fileOpen = true;
    } else if (dsc->src_type == KAV_IMG_SRC_DSC) {
        // Drawing indexes the data by the header: data shorter than the
        // header says would be read past its end.
        if (img->data == nullptr || img->data_size < dataBytes(dsc->header)) return 0;
    } else if (dsc->src_type != KAV_IMG_SRC_SYMBOL) {
        return 0;
    }

    if (isTrueColor(cf)) {
        // The pixels are borrowed from the caller's descriptor, so close does not free them. For a
        // true-colour file `img_data` stays null and the rows are read on demand.
        if (dsc->src_type == KAV_IMG_SRC_DSC) dsc->img_data = img->data;
        return KAV_RES_OK;
    }
    // Alpha-only images have no palette, so nothing more needs loading.
    if (isAlphaOnly(cf)) return KAV_RES_OK;
    if (!isIndexed(cf) || dsc->src_type == KAV_IMG_SRC_SYMBOL) {
        kav_img_decoder_built_in_close(decoder, dsc);
        return 0;
    }

    BuiltInData *d = builtInData(dsc);
    // One entry for each possible index: 2 bits give 4 colours, or 16 bytes of palette.
    const uint32_t n = 1u << bitsOf(cf);
    if (d != nullptr) {
        d->palette = static_cast<KavCGuiColor_t *>(kav_mem_alloc(n * sizeof(KavCGuiColor_t)));
        d->opa = static_cast<KavCGuiOpa_t *>(kav_mem_alloc(n));
    }
    // Either allocation may have failed alone; close frees whatever was obtained and also shuts
    // the file.
    if (d == nullptr || d->palette == nullptr || d->opa == nullptr) {
        kav_img_decoder_built_in_close(decoder, dsc);
        return 0;
    }
    // Entries are 4 bytes, blue, green, red, alpha: the layout of a colour.
    if (dsc->src_type == KAV_IMG_SRC_DSC) {
        // The palette starts a descriptor's data, but in a file it follows the 4-byte header,
        // hence position 4 in the read below.
        std::memcpy(d->palette, img->data, n * 4u);
    } else if (!_kav_img_fs_read_at(&d->file, 4, d->palette, n * 4u)) {
        kav_img_decoder_built_in_close(decoder, dsc);
        return 0;
    }
    // Alpha moves to its own table and the colours become opaque; the line reader puts the two
    // together again.
    for (uint32_t i = 0; i < n; i++) {
        d->opa[i] = d->palette[i].ch.alpha;
        d->palette[i].ch.alpha = 255;
    }
    return KAV_RES_OK;
}

kav_res_t kav_img_decoder_built_in_read_line(KavCGuiImgDecoder_t *, KavCGuiImgDecoderDsc_t *dsc, KavCGuiCoord_t x,
                                             KavCGuiCoord_t y, KavCGuiCoord_t len, uint8_t *buf) {
    if (dsc == nullptr || buf == nullptr) return 0;
    const KavCGuiImgHeader_t &h = dsc->header;
    const uint32_t cf = h.cf;
    // Negative values are rejected first, so the casts to unsigned cannot turn them into huge
    // coordinates. A span may end exactly at the right edge, but a partly outside one is refused,
    // not clipped.
    if (x < 0 || y < 0 || len <= 0 || static_cast<uint32_t>(y) >= h.h ||
        static_cast<uint32_t>(x) + static_cast<uint32_t>(len) > h.w)
        return 0;
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y), n = static_cast<uint32_t>(len);
    auto *d = static_cast<BuiltInData *>(dsc->user_data);
    const auto *img = dsc->src_type == KAV_IMG_SRC_DSC ? static_cast<const KavCGuiImgDsc_t *>(dsc->src) : nullptr;
    const bool fromFile = dsc->src_type == KAV_IMG_SRC_PATH && d != nullptr && d->fileOpen;

    if (isTrueColor(cf)) {
        // True-colour rows have no padding or palette. In a file, the pixels start 4 bytes later,
        // after the header.
        const uint32_t ofs = (ux + uy * h.w) * 4u;
        if (img != nullptr) {
            std::memcpy(buf, img->data + ofs, n * 4u);
            return KAV_RES_OK;
        }
        return fromFile && _kav_img_fs_read_at(&d->file, 4u + ofs, buf, n * 4u) ? KAV_RES_OK : 0;
    }
    if (!isAlphaOnly(cf) && !isIndexed(cf)) return 0;
    // Indexed pixels cannot be resolved without the palette that open loaded.
    if (isIndexed(cf) && (d == nullptr || d->palette == nullptr)) return 0;

    if (dsc->src_type == KAV_IMG_SRC_SYMBOL) {
        // A symbol has no pixels here: its letter is drawn as text.
        KavCGuiColor_t c = dsc->color;
        c.ch.alpha = 0;
        for (uint32_t i = 0; i < n; i++) std::memcpy(buf + 4u * i, &c, 4);
        return KAV_RES_OK;
    }

    // Only the bytes that hold columns x .. x + len - 1: a whole stride from
    // x would run past the last row's end.
    const uint32_t bpp = bitsOf(cf);
    // With 2 bits a pixel, x = 3 and len = 4, the first bit is 6, so the span runs from byte 0 to
    // byte (14 - 1) / 8 = 1 and two bytes are needed.
    const uint32_t firstBit = ux * bpp;
    const uint32_t first = firstBit / 8u, last = ((ux + n) * bpp - 1u) / 8u;
    const uint32_t count = last - first + 1u;
    // Offset within the image data: past the palette, down uy padded rows, then across to the
    // first byte needed.
    const uint32_t at = paletteBytes(cf) + uy * rowBytes(cf, h.w) + first;
    const uint8_t *bytes = nullptr;
    void *pooled = nullptr;
    if (img != nullptr) {
        bytes = img->data + at;
    } else if (fromFile) {
        // Only a file needs a temporary buffer; a descriptor's bytes are used in place. Each exit
        // from here on has to release it.
        pooled = kav_mem_buf_get(count);
        if (pooled == nullptr || !_kav_img_fs_read_at(&d->file, 4u + at, pooled, count)) {
            kav_mem_buf_release(pooled);
            return 0;
        }
        bytes = static_cast<const uint8_t *>(pooled);
    } else {
        return 0;
    }

    const uint32_t mask = (1u << bpp) - 1u;
    uint32_t bit = firstBit % 8u;
    const KavCGuiColor_t base = dsc->color;
    for (uint32_t i = 0; i < n; i++, bit += bpp) {
        // The leftmost pixel sits in the highest bits of a byte. With 2 bits a pixel, bit 6 gives
        // a shift of 0 and takes the lowest pair; the next pixel, at bit 8, is the top pair of the
        // following byte.
        const uint32_t v = (uint32_t{bytes[bit / 8u]} >> (8u - bpp - bit % 8u)) & mask;
        KavCGuiColor_t c;
        if (isIndexed(cf)) {
            // The mask keeps v below the number of palette entries, so both lookups stay in range.
            c = d->palette[v];
            c.ch.alpha = d->opa[v];
        } else {
            // Alpha-only images store coverage alone; the colour is the one given to open.
            c = base;
            c.ch.alpha = expandAlpha(v, bpp);
        }
        // Copied bytewise because `buf` is a plain byte pointer with no promised alignment.
        std::memcpy(buf + 4u * i, &c, 4);
    }
    kav_mem_buf_release(pooled);
    return KAV_RES_OK;
}

// Serves both the normal close and the failure paths of open, so it must cope with a half-built
// state. `img_data` is left alone because it points into the caller's image. Clearing `user_data`
// makes a repeated call do nothing.
void kav_img_decoder_built_in_close(KavCGuiImgDecoder_t *, KavCGuiImgDecoderDsc_t *dsc) {
    if (dsc == nullptr || dsc->user_data == nullptr) return;
    auto *d = static_cast<BuiltInData *>(dsc->user_data);
    if (d->fileOpen) kav_fs_close(&d->file);
    kav_mem_free(d->palette);
    kav_mem_free(d->opa);
    kav_mem_free(d);
    dsc->user_data = nullptr;
}
