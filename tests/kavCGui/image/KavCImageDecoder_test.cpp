// tests/kavCGui/image/KavCImageDecoder_test.cpp
// The decoder list and the built-in decoder: descriptors, symbols and ".bin"
// files (through an in-memory file-system driver), every format's pixels
// against the image buffer's own pixel reader.
#include "kavCGui/image/KavCImageDecoder.h"

#include "kavCGui/image/KavCDrawImage.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/util/KavCFile.h"

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Files held in memory under the letter 'M' ("M:name.bin").
struct MemFs {
    // The cursor of one opened file. It borrows the string from the map, so the entry must not be
    // erased while the file is open.
    struct Open {
        const std::string *data;
        uint32_t pos;
    };
    KavCGuiFsDrv_t drv{};
    std::map<std::string, std::string> files;

    MemFs() {
        kav_fs_drv_init(&drv);
        drv.letter = 'M';
        // The callbacks capture nothing and find the files through this pointer, so a MemFs must
        // stay at its address as long as the driver is in use.
        drv.user_data = this;
        // The path arrives without the letter and colon: "M:img.bin" is looked up as "img.bin". A
        // missing name gives null, and the mode is ignored. The Open made here belongs to the
        // driver's user until close_cb deletes it.
        drv.open_cb = [](KavCGuiFsDrv_t *d, const char *path, kav_fs_mode_t) -> void * {
            auto *fs = static_cast<MemFs *>(d->user_data);
            auto it = fs->files.find(path);
            if (it == fs->files.end()) return nullptr;
            return new Open{&it->second, 0};
        };
        drv.close_cb = [](KavCGuiFsDrv_t *, void *f) -> kav_fs_res_t {
            delete static_cast<Open *>(f);
            return KAV_FS_RES_OK;
        };
        drv.read_cb = [](KavCGuiFsDrv_t *, void *f, void *buf, uint32_t btr, uint32_t *br) -> kav_fs_res_t {
            auto *o = static_cast<Open *>(f);
            // Can't underflow, because reading and seeking both keep pos at or below the size. A
            // read past the end is shortened but still succeeds: with 10 bytes, pos 8 and btr 4,
            // *br is 2. Callers have to compare *br with what they asked for.
            const uint32_t left = static_cast<uint32_t>(o->data->size()) - o->pos;
            *br = btr < left ? btr : left;
            std::memcpy(buf, o->data->data() + o->pos, *br);
            o->pos += *br;
            return KAV_FS_RES_OK;
        };
        drv.seek_cb = [](KavCGuiFsDrv_t *, void *f, uint32_t pos, kav_fs_whence_t wh) -> kav_fs_res_t {
            auto *o = static_cast<Open *>(f);
            const uint32_t size = static_cast<uint32_t>(o->data->size());
            // Added in 64 bits, so that a large offset can't wrap round to a valid position. Going
            // exactly to the end is allowed, beyond it fails and leaves pos unchanged. From the
            // end, only offset 0 succeeds, as pos is unsigned.
            const uint64_t at = wh == KAV_FS_SEEK_SET ? pos : wh == KAV_FS_SEEK_CUR ? uint64_t{o->pos} + pos
                                                                                   : uint64_t{size} + pos;
            if (at > size) return KAV_FS_RES_FAILED;
            o->pos = static_cast<uint32_t>(at);
            return KAV_FS_RES_OK;
        };
        drv.tell_cb = [](KavCGuiFsDrv_t *, void *f, uint32_t *pos) -> kav_fs_res_t {
            *pos = static_cast<Open *>(f)->pos;
            return KAV_FS_RES_OK;
        };
        EXPECT_TRUE(kav_fs_drv_register(&drv));
    }
};

KavCGuiColor_t col(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

// Bytes per row, with the bits rounded up to a whole byte: 9 pixels of 2 bits are 18 bits, and (18
// + 7) / 8 = 3 bytes.
uint32_t strideOf(KavCGuiImgCf_t cf, uint32_t w) { return (w * kav_img_cf_get_px_size(cf) + 7) / 8; }
// Four bytes for each of the 2^bits colours: 8 bytes at 1 bit per pixel, 1024 at 8 bits. Formats
// outside the indexed range have no palette and give 0.
uint32_t paletteOf(KavCGuiImgCf_t cf) {
    return cf >= KAV_IMG_CF_INDEX_1 && cf <= KAV_IMG_CF_INDEX_8 ? 4u << kav_img_cf_get_px_size(cf) : 0u;
}

// The bytes of a ".bin" file for an image: the little-endian header and
// exactly the palette and rows.
std::string binFile(const KavCGuiImgDsc_t *img) {
    // The header's bits are copied into a word and then written byte by byte, so the file has the
    // low byte first on any host.
    uint32_t word;
    std::memcpy(&word, &img->header, 4);
    std::string s;
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(word >> (8 * i)));
    const uint32_t cf = img->header.cf;
    // Counted from the format and size, not taken from data_size, so that the tests can cut off an
    // exact number of bytes. INDEX_2 at 9 x 4 has 16 bytes of palette and 4 rows of 3, thus 28.
    const uint32_t n = cf <= KAV_IMG_CF_COLOR_KEYED ? img->header.w * img->header.h * 4u
                                                    : paletteOf(static_cast<KavCGuiImgCf_t>(cf)) +
                                                          img->header.h * strideOf(static_cast<KavCGuiImgCf_t>(cf), img->header.w);
    s.append(reinterpret_cast<const char *>(img->data), n);
    return s;
}

// A random image of every pixel value, with palette colours whose alpha
// differs from 255.
KavCGuiImgDsc_t *randomImage(KavCGuiImgCf_t cf, int w, int h, kavtest::Rng &rng) {
    // Null when the allocation fails; otherwise the caller owns the image and releases it with
    // kav_img_buf_free. The random bytes cover the whole data block, palette included.
    KavCGuiImgDsc_t *img = kav_img_buf_alloc(static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h), cf);
    if (img != nullptr) rng.fill(const_cast<uint8_t *>(img->data), img->data_size);
    return img;
}

// What row y from x should read as, by the image buffer's pixel reader.
std::vector<uint32_t> expectedRow(const KavCGuiImgDsc_t *img, int x, int y, int len, KavCGuiColor_t color) {
    // Builds the expected words in one of three ways: colour formats give the stored word, indexed
    // formats the palette entry, and alpha formats the given colour with the pixel's alpha.
    std::vector<uint32_t> out;
    const auto cf = static_cast<KavCGuiImgCf_t>(img->header.cf);
    for (int i = x; i < x + len; i++) {
        const auto px = static_cast<KavCGuiCoord_t>(i), py = static_cast<KavCGuiCoord_t>(y);
        if (cf <= KAV_IMG_CF_COLOR_KEYED) {
            uint32_t v;
            std::memcpy(&v, img->data + (static_cast<size_t>(y) * img->header.w + static_cast<size_t>(i)) * 4, 4);
            out.push_back(v);
        } else if (cf <= KAV_IMG_CF_INDEX_8) {
            // For an indexed image the pixel reader returns the index in full, not a colour. The
            // palette stands at the start of data with 4 bytes per entry, so index 3 is read at
            // byte 12.
            const uint32_t idx = kav_img_buf_get_px_color(img, px, py, color).full;
            uint32_t entry;
            std::memcpy(&entry, img->data + 4 * idx, 4);
            out.push_back(entry);  // the palette colour with the palette's alpha
        } else {
            // Red, green and blue come from the colour given to the open; only the alpha comes
            // from the image.
            KavCGuiColor_t c = color;
            c.ch.alpha = kav_img_buf_get_px_alpha(img, px, py);
            out.push_back(c.full);
        }
    }
    return out;
}

std::vector<uint32_t> readRow(KavCGuiImgDecoderDsc_t *dsc, int x, int y, int len, kav_res_t *res) {
    // Holds one word more than asked for, all with a known pattern. If the last word has changed
    // after the read, the decoder wrote too far. After a failed read, the returned words are no
    // valid pixels.
    std::vector<uint32_t> px(static_cast<size_t>(len) + 1, 0xDEADBEEFu);
    *res = kav_img_decoder_read_line(dsc, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                                     static_cast<KavCGuiCoord_t>(len), reinterpret_cast<uint8_t *>(px.data()));
    EXPECT_EQ(px.back(), 0xDEADBEEFu) << "wrote past the line";
    px.pop_back();
    return px;
}

class KavCImageDecoderTest : public kavtest::GuiTest {};

TEST_F(KavCImageDecoderTest, SourceKinds) {
    // Zeroed first, because the kind is told by the first byte, and that byte holds the format and
    // a few bits after it. The width starts at bit 10 and so stays out of it.
    KavCGuiImgDsc_t dsc{};
    dsc.header.cf = KAV_IMG_CF_COLOR;
    dsc.header.w = 200;  // the first byte stays the header's low bits
    EXPECT_EQ(kav_img_src_get_type(nullptr), KAV_IMG_SRC_NONE);
    EXPECT_EQ(kav_img_src_get_type("S:img.bin"), KAV_IMG_SRC_PATH);
    EXPECT_EQ(kav_img_src_get_type("/img.png"), KAV_IMG_SRC_PATH);
    // A space (0x20) and, below, 0x7F are tested as first bytes that still count as a path; the
    // string that starts with 0xEF counts as a symbol.
    EXPECT_EQ(kav_img_src_get_type(" x"), KAV_IMG_SRC_PATH);
    EXPECT_EQ(kav_img_src_get_type("\x7F"), KAV_IMG_SRC_PATH);
    EXPECT_EQ(kav_img_src_get_type("\xEF\x80\x8C"), KAV_IMG_SRC_SYMBOL);
    EXPECT_EQ(kav_img_src_get_type(&dsc), KAV_IMG_SRC_DSC);
}

// Counts the calls of a decoder that accepts the path "M:counted".
struct Counter {
    // The callbacks are static functions and so count in static members, which outlive a test; a
    // test has to reset them before it counts.
    static int infos, opens, closes;
    static kav_res_t info(KavCGuiImgDecoder_t *, const void *src, KavCGuiImgHeader_t *h) {
        infos++;
        // The kind is checked before strcmp, since a descriptor is not a zero-terminated string.
        if (kav_img_src_get_type(src) != KAV_IMG_SRC_PATH || std::strcmp(static_cast<const char *>(src), "M:counted") != 0)
            return 0;
        h->cf = KAV_IMG_CF_COLOR;
        h->w = 3;
        h->h = 2;
        return KAV_RES_OK;
    }
    static kav_res_t open(KavCGuiImgDecoder_t *, KavCGuiImgDecoderDsc_t *) {
        opens++;
        return KAV_RES_OK;
    }
    static void close(KavCGuiImgDecoder_t *, KavCGuiImgDecoderDsc_t *) { closes++; }
};
int Counter::infos = 0, Counter::opens = 0, Counter::closes = 0;

TEST_F(KavCImageDecoderTest, NewestDecoderIsAskedFirstAndClosingTwiceIsHarmless) {
    // Start-up made the built-in decoder and two PNG decoders.
    EXPECT_EQ(_KavCLinkList_get_len(&_kav_img_decoder_ll), 3u);
    KavCGuiImgDecoder_t *d = kav_img_decoder_create();
    ASSERT_NE(d, nullptr);
    kav_img_decoder_set_info_cb(d, Counter::info);
    kav_img_decoder_set_open_cb(d, Counter::open);
    kav_img_decoder_set_close_cb(d, Counter::close);
    // Reset after the callbacks are set and before the first open, so the counts below belong to
    // this test's calls alone.
    Counter::infos = Counter::opens = Counter::closes = 0;

    KavCGuiImgDecoderDsc_t dsc;
    ASSERT_EQ(kav_img_decoder_open(&dsc, "M:counted", col(0xFF112233u), 7), KAV_RES_OK);
    EXPECT_EQ(dsc.decoder, d);
    EXPECT_EQ(Counter::infos, 1);  // asked first, before the others
    EXPECT_EQ(dsc.src_type, KAV_IMG_SRC_PATH);
    EXPECT_STREQ(static_cast<const char *>(dsc.src), "M:counted");
    EXPECT_EQ(dsc.frame_id, 7);
    EXPECT_EQ(dsc.color.full, 0xFF112233u);
    EXPECT_EQ(dsc.header.w, 3u);
    // No read_line operation: a line read fails.
    uint32_t px[3];
    EXPECT_EQ(kav_img_decoder_read_line(&dsc, 0, 0, 3, reinterpret_cast<uint8_t *>(px)), 0);
    kav_img_decoder_close(&dsc);
    EXPECT_EQ(dsc.src, nullptr);
    kav_img_decoder_close(&dsc);
    // The second close finds nothing open and doesn't reach the callback, so the count stays at 1.
    EXPECT_EQ(Counter::closes, 1);

    // A decoder without an open step is never chosen, but answers info.
    kav_img_decoder_set_open_cb(d, nullptr);
    EXPECT_EQ(kav_img_decoder_open(&dsc, "M:counted", col(0), 0), 0);
    EXPECT_EQ(dsc.src, nullptr);  // the path copy is freed
    KavCGuiImgHeader_t h;
    // Info needs the info callback alone, so the same decoder still answers here although the open
    // above passed it over.
    EXPECT_EQ(kav_img_decoder_get_info("M:counted", &h), KAV_RES_OK);
    EXPECT_EQ(h.w, 3u);
    kav_img_decoder_delete(d);
    // Back to the count from the start, so the added decoder is no longer in the list.
    EXPECT_EQ(_KavCLinkList_get_len(&_kav_img_decoder_ll), 3u);
}

TEST_F(KavCImageDecoderTest, InfoRefusals) {
    KavCGuiImgHeader_t h;
    // Filled with ones, so that the zero word below can only come from the call.
    std::memset(&h, 0xFF, sizeof h);
    EXPECT_EQ(kav_img_decoder_get_info(nullptr, &h), 0);
    uint32_t word;
    std::memcpy(&word, &h, 4);
    EXPECT_EQ(word, 0u);  // zeroed even on failure
    KavCGuiImgDsc_t dsc{};
    dsc.header.cf = KAV_IMG_CF_COLOR;
    dsc.header.w = dsc.header.h = 1;
    EXPECT_EQ(kav_img_decoder_get_info(&dsc, &h), 0);  // no data
    const uint8_t px[4] = {1, 2, 3, 4};
    dsc.data = px;
    dsc.data_size = 4;
    EXPECT_EQ(kav_img_decoder_get_info(&dsc, &h), KAV_RES_OK);
    // Format numbers below and above those the built-in decoder reads. The pixel data stays valid,
    // so the format alone causes the refusal.
    for (uint32_t cf : {0u, 1u, 2u, 3u, 15u, 31u}) {
        dsc.header.cf = cf & 0x1Fu;
        EXPECT_EQ(kav_img_decoder_get_info(&dsc, &h), 0) << cf;
    }
    // A symbol is a 1 x 1 one-bit alpha image.
    EXPECT_EQ(kav_img_decoder_get_info("\xEF\x80\x8C", &h), KAV_RES_OK);
    EXPECT_EQ(h.cf, KAV_IMG_CF_ALPHA_1);
    EXPECT_EQ(h.w, 1u);
    EXPECT_EQ(h.h, 1u);
    // The built-in info keeps bits 5..9 of what it writes.
    std::memset(&h, 0, sizeof h);
    // Called directly, the built-in step leaves this field as it was, unlike
    // kav_img_decoder_get_info, which clears the header first.
    h.reserved = 3;
    dsc.header.cf = KAV_IMG_CF_COLOR;
    EXPECT_EQ(kav_img_decoder_built_in_info(nullptr, &dsc, &h), KAV_RES_OK);
    EXPECT_EQ(h.reserved, 3u);
}

TEST_F(KavCImageDecoderTest, EveryFormatReadsBackFromDescriptorsAndBinFiles) {
    MemFs fs;
    kavtest::Rng rng(127);
    const KavCGuiColor_t color = col(0xFF405060u);
    for (uint32_t cf = KAV_IMG_CF_COLOR; cf <= KAV_IMG_CF_ALPHA_8; cf++) {
        // Widths below, at and above 8 pixels: at 1 bit per pixel, rows of part of a byte, one
        // full byte, and one byte plus 5 bits.
        for (const int w : {1, 5, 8, 13}) {
            SCOPED_TRACE("cf " + std::to_string(cf) + " w " + std::to_string(w));
            const int h = 3;
            KavCGuiImgDsc_t *img = randomImage(static_cast<KavCGuiImgCf_t>(cf), w, h, rng);
            ASSERT_NE(img, nullptr);
            fs.files["img.bin"] = binFile(img);
            for (const bool fromFile : {false, true}) {
                SCOPED_TRACE(fromFile ? "file" : "descriptor");
                KavCGuiImgDecoderDsc_t dsc;
                const void *src = fromFile ? static_cast<const void *>("M:img.bin") : img;
                ASSERT_EQ(kav_img_decoder_open(&dsc, src, color, 0), KAV_RES_OK);
                EXPECT_EQ(dsc.header.cf, cf);
                EXPECT_EQ(dsc.header.w, static_cast<uint32_t>(w));
                EXPECT_EQ(dsc.header.h, static_cast<uint32_t>(h));
                // Only a colour descriptor offers its pixels whole. The same format from a file
                // has no img_data and has to be read line by line, like the indexed and alpha
                // formats.
                if (cf <= KAV_IMG_CF_COLOR_KEYED && !fromFile) {
                    EXPECT_EQ(dsc.img_data, img->data);  // drawn whole, straight from the descriptor
                } else {
                    EXPECT_EQ(dsc.img_data, nullptr);
                }
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        for (int len = 1; x + len <= w; len++) {
                            // The loops visit every start and length within the row, so packed
                            // formats are also read from the middle of a byte. At width 13 that
                            // makes 91 spans per row.
                            kav_res_t res;
                            const auto got = readRow(&dsc, x, y, len, &res);
                            ASSERT_EQ(res, KAV_RES_OK) << x << "," << y << " len " << len;
                            ASSERT_EQ(got, expectedRow(img, x, y, len, color)) << x << "," << y << " len " << len;
                        }
                // Lines outside the image are refused, not read.
                kav_res_t res;
                // Three ways out of the image: the row after the last, a span that ends one pixel
                // beyond the right edge, and a negative start.
                readRow(&dsc, 0, h, 1, &res);
                EXPECT_EQ(res, 0);
                readRow(&dsc, w - 1, 0, 2, &res);
                EXPECT_EQ(res, 0);
                readRow(&dsc, -1, 0, 1, &res);
                EXPECT_EQ(res, 0);
                kav_img_decoder_close(&dsc);
                EXPECT_EQ(dsc.user_data, nullptr);
            }
            // Freed only after both opens are closed, because the open on the descriptor uses the
            // image's own bytes.
            kav_img_buf_free(img);
        }
    }
}

TEST_F(KavCImageDecoderTest, TwoByTwoIndexedBinReadsPaletteColoursWithPaletteAlpha) {
    MemFs fs;
    // Header: cf 7, w 2, h 2; palette 0 = (b 1, g 2, r 3, a 0x40), 1 = (0x10, 0x20, 0x30, 0xF0);
    // rows 10xxxxxx and 01xxxxxx.
    const uint32_t word = 7u | 2u << 10 | 2u << 21;
    // The word is 0x00400807, so the file starts with 07 08 40 00.
    std::string f;
    for (int i = 0; i < 4; i++) f.push_back(static_cast<char>(word >> (8 * i)));
    f += std::string("\x01\x02\x03\x40\x10\x20\x30\xF0\x80\x40", 10);
    fs.files["i1.bin"] = f;
    KavCGuiImgDecoderDsc_t dsc;
    ASSERT_EQ(kav_img_decoder_open(&dsc, "M:i1.bin", col(0), 0), KAV_RES_OK);
    kav_res_t res;
    // Row byte 0x80 starts with the bits 1 and 0, and the highest bit is the leftmost pixel: entry
    // 1, then entry 0. Entry 1 is 10 20 30 F0 in the file and 0xF0302010 as a word.
    EXPECT_EQ(readRow(&dsc, 0, 0, 2, &res), (std::vector<uint32_t>{0xF0302010u, 0x40030201u}));
    EXPECT_EQ(readRow(&dsc, 0, 1, 2, &res), (std::vector<uint32_t>{0x40030201u, 0xF0302010u}));
    kav_img_decoder_close(&dsc);
}

TEST_F(KavCImageDecoderTest, ShortBinFilesAndDescriptorsAreRefusedNotDrawnFromStaleBytes) {
    MemFs fs;
    kavtest::Rng rng(5);
    for (const KavCGuiImgCf_t cf : {KAV_IMG_CF_COLOR_ALPHA, KAV_IMG_CF_INDEX_8, KAV_IMG_CF_INDEX_2,
                                    KAV_IMG_CF_ALPHA_4}) {
        SCOPED_TRACE(int(cf));
        KavCGuiImgDsc_t *img = randomImage(cf, 9, 4, rng);
        ASSERT_NE(img, nullptr);
        const std::string whole = binFile(img);
        // One byte short: the last row's last byte is missing.
        fs.files["short.bin"] = whole.substr(0, whole.size() - 1);
        KavCGuiImgDecoderDsc_t dsc;
        // The open succeeds although a byte is missing, since rows are read from the file only
        // when asked for. The error shows at the read of the last row.
        ASSERT_EQ(kav_img_decoder_open(&dsc, "M:short.bin", col(0), 0), KAV_RES_OK);
        kav_res_t res;
        readRow(&dsc, 0, 2, 9, &res);
        EXPECT_EQ(res, KAV_RES_OK);
        readRow(&dsc, 0, 3, 9, &res);
        EXPECT_EQ(res, 0);
        // Pixel 8 is the last of its row and needs the missing byte in all four formats: with
        // INDEX_2 it starts at bit 16, in the third of 3 bytes.
        readRow(&dsc, 8, 3, 1, &res);
        EXPECT_EQ(res, 0);
        kav_img_decoder_close(&dsc);
        // A palette cut short fails the open.
        if (paletteOf(cf) != 0) {
            // Keeps the 4-byte header and all but the last byte of the palette. Formats without a
            // palette have nothing to cut here.
            fs.files["short.bin"] = whole.substr(0, 4 + paletteOf(cf) - 1);
            EXPECT_EQ(kav_img_decoder_open(&dsc, "M:short.bin", col(0), 0), 0);
        }
        // A descriptor whose data is shorter than its header says is not opened.
        KavCGuiImgDsc_t lying = *img;
        // The file's 4 header bytes are not part of the descriptor's data. COLOR_ALPHA at 9 x 4
        // needs 144 bytes: 143 are refused, and exactly 144 open below.
        lying.data_size = static_cast<uint32_t>(whole.size() - 4 - 1);
        EXPECT_EQ(kav_img_decoder_open(&dsc, &lying, col(0), 0), 0);
        lying.data_size = static_cast<uint32_t>(whole.size() - 4);
        EXPECT_EQ(kav_img_decoder_open(&dsc, &lying, col(0), 0), KAV_RES_OK);
        kav_img_decoder_close(&dsc);
        kav_img_buf_free(img);
    }
    // Headers of unknown formats, missing files and other extensions.
    fs.files["raw.bin"] = std::string("\x01\x04\x20\x00", 4) + std::string(64, '\0');
    KavCGuiImgDsc_t *one = randomImage(KAV_IMG_CF_ALPHA_8, 1, 1, rng);
    fs.files["img.BIN"] = binFile(one);
    kav_img_buf_free(one);
    // Two bytes, half of the 4-byte header.
    fs.files["tiny.bin"] = std::string("\x0E\x04", 2);
    KavCGuiImgDecoderDsc_t dsc;
    for (const char *p : {"M:raw.bin", "M:img.BIN", "M:tiny.bin", "M:none.bin", "Q:img.bin"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(kav_img_decoder_open(&dsc, p, col(0), 0), 0);
        EXPECT_EQ(dsc.src, nullptr);
    }
}

TEST_F(KavCImageDecoderTest, SymbolsOpenWithoutPixels) {
    KavCGuiImgDecoderDsc_t dsc;
    ASSERT_EQ(kav_img_decoder_open(&dsc, "\xEF\x80\x8C", col(0xFF123456u), 0), KAV_RES_OK);
    EXPECT_EQ(dsc.src_type, KAV_IMG_SRC_SYMBOL);
    EXPECT_EQ(dsc.img_data, nullptr);
    kav_res_t res;
    // A symbol opens as a one-bit alpha image whose pixel reads as transparent: the red, green and
    // blue of the given colour with alpha 0.
    EXPECT_EQ(readRow(&dsc, 0, 0, 1, &res), (std::vector<uint32_t>{0x00123456u}));
    EXPECT_EQ(res, KAV_RES_OK);
    kav_img_decoder_close(&dsc);
}

TEST_F(KavCImageDecoderTest, AllocationFailuresLeaveNothingOpen) {
    MemFs fs;
    kavtest::Rng rng(9);
    // An indexed format, so that the open has a palette to deal with besides its own state.
    KavCGuiImgDsc_t *img = randomImage(KAV_IMG_CF_INDEX_4, 7, 3, rng);
    ASSERT_NE(img, nullptr);
    fs.files["pal.bin"] = binFile(img);
    for (const void *src : {static_cast<const void *>("M:pal.bin"), static_cast<const void *>(img)}) {
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCGuiImgDecoderDsc_t dsc;
            const kav_res_t r = kav_img_decoder_open(&dsc, src, col(0), 0);
            // If no failure was hit, the open must succeed and a part of a row must read back
            // correctly. If one was hit, the open must be refused and must leave no user_data.
            if (!fail.disarm()) {
                ASSERT_EQ(r, KAV_RES_OK);
                kav_res_t res;
                EXPECT_EQ(readRow(&dsc, 1, 2, 5, &res), expectedRow(img, 1, 2, 5, col(0)));
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(dsc.user_data, nullptr);
            }
            // Also reached after a refused open, where it has to do nothing harmful.
            kav_img_decoder_close(&dsc);
        }), 1);
    }
    kav_img_buf_free(img);
}

}  // namespace
