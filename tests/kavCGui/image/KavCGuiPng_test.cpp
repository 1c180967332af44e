// tests/kavCGui/image/KavCGuiPng_test.cpp
// The GUI's PNG decoder against python3's reading of the PNG suite (PIL, red
// and blue swapped), as descriptors and as files; its size rules and refusals.
#include "kavCGui/image/KavCGuiPng.h"

#include "kavCGui/image/KavCImageDecoder.h"
#include "kavCGui/image/KavCImage_Cache.h"
#include "kavCGui/util/KavCFile.h"

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Sets all four channels at once through the 32-bit full word, so tests can write a colour as one
// number.
KavCGuiColor_t col(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

// Reads four bytes with the most significant first, as PNG stores its numbers. Each char goes
// through uint8_t first, because a signed char of 0x80 or more would spread its sign over the
// higher bytes. The caller must ensure that at + 3 lies inside s.
uint32_t be32(const std::string &s, size_t at) {
    return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Exchanges bytes 0 and 2 of each 4-byte pixel and leaves green and alpha in place. The i + 3
// bound leaves a trailing partial pixel alone and makes an empty string come back empty.
std::string swapRedBlue(std::string px) {
    for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
    return px;
}

// A descriptor over PNG bytes, its header from the file's IHDR.
KavCGuiImgDsc_t pngDsc(const std::string &file) {
    KavCGuiImgDsc_t d{};
    // Not a format the built-in decoder takes, so only the PNG decoders may.
    d.header.cf = KAV_IMG_CF_RAW_ALPHA;
    // IHDR's width starts at byte 16, after the 8-byte signature, the 4-byte length and the 4-byte
    // type; the height follows at 20. The mask keeps 11 bits, so 2047 stays as it is and 2048
    // would become 0. The file needs at least 24 bytes.
    d.header.w = be32(file, 16) & 0x7FFu;
    d.header.h = be32(file, 20) & 0x7FFu;
    // Points into the caller's string without a copy, so the string must outlive the descriptor
    // and stay unmodified.
    d.data = reinterpret_cast<const uint8_t *>(file.data());
    d.data_size = static_cast<uint32_t>(file.size());
    return d;
}

// The GUI path of a file of the runtime's file system, for the '/' driver.
std::string guiPath(const std::string &native) {
    // The generic form has forward slashes. A path that starts with a drive, such as C:/t/a.png,
    // gets a slash in front and becomes /C:/t/a.png, while one that starts with a slash is passed
    // on as it is.
    const std::string p = std::filesystem::path(native).generic_string();
    return p[0] == '/' ? p : "/" + p;
}

struct SuiteCase {
    std::string name, file, bgra;  // bgra: "" when python3 refuses the file
};

// Joins the oracle's rows with the PNG files they name: c[1] is the file name without extension
// and c[3] either the pixels or the word "refused". Rows of other kinds are dropped.
std::vector<SuiteCase> suite() {
    std::vector<SuiteCase> v;
    for (const auto &c : kavtest::oracleCases("png_decode", 5, 100)) {
        if (c[0] != "suite") continue;
        SuiteCase s{c[1], "", ""};
        // A file that can't be read is left out without a failure, which is why the test checks
        // the number of cases itself.
        if (!kavtest::readFile(kavtest::sharedDataPath("png/png/" + c[1] + ".png"), &s.file)) continue;
        if (c[3] != "refused") s.bgra = swapRedBlue(kavtest::oracleBytes(c[3]));
        v.push_back(std::move(s));
    }
    return v;
}

class KavCGuiPngTest : public kavtest::GuiTest {};

TEST_F(KavCGuiPngTest, SuiteDecodesAsPythonReadsIt) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    const std::vector<SuiteCase> cases = suite();
    // Without this bound, a missing oracle or folder would leave few or no cases and the loop
    // below would pass without testing anything.
    ASSERT_GT(cases.size(), 100u);
    kavtest::TempDir tmp;
    int decoded = 0, refused = 0;
    for (const SuiteCase &c : cases) {
        SCOPED_TRACE(c.name);
        const KavCGuiImgDsc_t src = pngDsc(c.file);
        KavCGuiImgDecoderDsc_t dsc;
        const kav_res_t r = kav_img_decoder_open(&dsc, &src, col(0), 0);
        // Refused files stop here: they are neither closed nor tried by path.
        if (c.bgra.empty()) {
            EXPECT_EQ(r, 0);
            refused++;
            continue;
        }
        ASSERT_EQ(r, KAV_RES_OK);
        ASSERT_NE(dsc.img_data, nullptr);
        // The length comes from python3's pixels, so the decoder's buffer must hold at least that
        // many bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(dsc.img_data), c.bgra.size()), c.bgra);
        kav_img_decoder_close(&dsc);
        // Closing has to clear the pointer; the same dsc is opened again below for the path.
        EXPECT_EQ(dsc.img_data, nullptr);
        decoded++;
        // The same file by its path, through the stdio driver.
        const std::string native = tmp.file(c.name + ".png");
        ASSERT_TRUE(kavtest::writeFile(native, c.file.data(), c.file.size()));
        const std::string path = guiPath(native);
        ASSERT_EQ(kav_img_decoder_open(&dsc, path.c_str(), col(0), 0), KAV_RES_OK);
        EXPECT_EQ(dsc.src_type, KAV_IMG_SRC_PATH);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(dsc.img_data), c.bgra.size()), c.bgra);
        kav_img_decoder_close(&dsc);
    }
    // Both outcomes need a minimum, or a decoder or oracle that put nearly every file on one side
    // could go unnoticed.
    EXPECT_GT(decoded, 140);
    EXPECT_GT(refused, 10);
}

// Appends v with its most significant byte first, the reverse of be32: 0x01020304 becomes 01 02 03
// 04.
void put32(std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; i--) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Appends one PNG chunk: length, type, body, CRC. The length counts the body alone, while the CRC
// covers the type and the body, hence the joined string tb.
void chunk(std::string &out, const char *type, const std::string &body) {
    put32(out, static_cast<uint32_t>(body.size()));
    const std::string tb = std::string(type) + body;
    out += tb;
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : tb) {
        const auto b = static_cast<uint8_t>(ch);
        c ^= b;
        // One step of the reflected CRC-32. 0 - (c & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    put32(out, ~c);
}

// The signature and an IHDR of an 8-bit RGBA picture of w x h.
std::string pngHead(uint32_t w, uint32_t h) {
    std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Bit depth 8 and colour type 6 (RGBA), then zero for compression, filter and interlace. The
    // explicit length is needed because a zero byte would otherwise end the string.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    return png;
}

// A small valid PNG of w x h (at most 64 KiB of pixels), its image data in
// one stored deflate block.
std::string tinyPng(uint32_t w, uint32_t h) {
    std::string raw;
    for (uint32_t y = 0; y < h; y++) {
        raw.push_back(0);  // filter none
        for (uint32_t x = 0; x < w; x++) {
            // Casts to char keep the low 8 bits, so red wraps from x = 7 on: 280 becomes 24.
            raw.push_back(static_cast<char>(x * 40));
            raw.push_back(static_cast<char>(y * 60));
            raw.push_back(static_cast<char>(200));
            raw.push_back(static_cast<char>(128 + x));
        }
    }
    // The zlib header; its two bytes read as 0x7801, a multiple of 31 as zlib demands.
    std::string z("\x78\x01", 2);
    z.push_back(1);  // one final stored block
    // A stored block gives its length in 16 bits, low byte first, followed by the complement. For
    // 3 x 2, raw is 2 * (1 + 12) = 26 bytes, giving 1A 00 E5 FF. Filter bytes count too, so raw
    // must not exceed 65535 bytes.
    const uint16_t n = static_cast<uint16_t>(raw.size());
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z += raw;
    // Adler-32 over the uncompressed bytes, filter bytes included. It ends the zlib stream with
    // the most significant byte first, unlike the block length above.
    uint32_t a = 1, b = 0;
    for (const char r : raw) {
        const auto ch = static_cast<uint8_t>(r);
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);
    std::string png = pngHead(w, h);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

TEST_F(KavCGuiPngTest, PixelsAreBgraOfTheRgbaFile) {
    const std::string png = tinyPng(3, 2);
    const KavCGuiImgDsc_t src = pngDsc(png);
    KavCGuiImgDecoderDsc_t dsc;
    ASSERT_EQ(kav_img_decoder_open(&dsc, &src, col(0), 0), KAV_RES_OK);
    uint32_t px[6];
    std::memcpy(px, dsc.img_data, sizeof px);
    // (x * 40, y * 60, 200, 128 + x) as red, green, blue, alpha.
    EXPECT_EQ(px[0], 0x8000'00C8u);
    // Pixel 2 is x = 2, y = 0: red 80 = 0x50, green 0, blue 200 = 0xC8, alpha 130 = 0x82. Blue
    // sits in the lowest byte of the word.
    EXPECT_EQ(px[2], 0x8250'00C8u);
    EXPECT_EQ(px[5], 0x8250'3CC8u);
    kav_img_decoder_close(&dsc);
}

TEST_F(KavCGuiPngTest, InfoRules) {
    KavCGuiImgHeader_t h;
    kavtest::TempDir tmp;
    struct Case { const char *name; std::string bytes; kav_res_t res; uint32_t w, h; };
    // The files made by pngHead alone have no image data, so edge.png passes only if the info step
    // is content with the header. short.png ends after 23 bytes, one short of the full height
    // field at 20..23.
    const Case kCases[] = {
        {"ok.png", tinyPng(3, 2), KAV_RES_OK, 3, 2},
        {"wide.png", pngHead(3000, 100), 0, 0, 0},  // 3000 x 100: the info step refuses it
        {"edge.png", pngHead(2047, 1), KAV_RES_OK, 2047, 1},
        {"wider.png", pngHead(2048, 1), 0, 0, 0},
        {"nosig.png", "\x88" + tinyPng(3, 2).substr(1), 0, 0, 0},
        {"short.png", tinyPng(3, 2).substr(0, 23), 0, 0, 0},
        {"upper.PNG", tinyPng(3, 2), 0, 0, 0},  // extensions compare exactly
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string native = tmp.file(c.name);
        ASSERT_TRUE(kavtest::writeFile(native, c.bytes.data(), c.bytes.size()));
        std::memset(&h, 0, sizeof h);
        // Set before the call so that the check below shows the info step leaves these bits as it
        // found them.
        h.reserved = 2;
        const std::string path = guiPath(native);
        EXPECT_EQ(kav_gui_png_decoder_info(nullptr, path.c_str(), &h), c.res);
        if (c.res == KAV_RES_OK) {
            EXPECT_EQ(h.cf, KAV_IMG_CF_COLOR_ALPHA);
            EXPECT_EQ(h.w, c.w);
            EXPECT_EQ(h.h, c.h);
            EXPECT_EQ(h.reserved, 2u);
        }
    }
    // A descriptor: at least the signature; its own header is taken.
    const std::string png = tinyPng(3, 2);
    KavCGuiImgDsc_t d = pngDsc(png);
    d.header.cf = KAV_IMG_CF_RAW_ALPHA;
    d.header.reserved = 1;
    std::memset(&h, 0, sizeof h);
    // A nonzero value in the output shows that this field is overwritten from the source's header,
    // where it is 0.
    h.always_zero = 5;
    EXPECT_EQ(kav_gui_png_decoder_info(nullptr, &d, &h), KAV_RES_OK);
    EXPECT_EQ(h.cf, KAV_IMG_CF_RAW_ALPHA);
    EXPECT_EQ(h.w, 3u);
    EXPECT_EQ(h.always_zero, 0u);
    EXPECT_EQ(h.reserved, 0u);  // the output's bits 8..9 are kept, not the source's
    // One byte less than the 8-byte PNG signature.
    d.data_size = 7;
    EXPECT_EQ(kav_gui_png_decoder_info(nullptr, &d, &h), 0);
    EXPECT_EQ(kav_gui_png_decoder_info(nullptr, "\xEF\x80\x8C", &h), 0);
}

TEST_F(KavCGuiPngTest, OpensOnlyWhenTheDecodedSizeEqualsTheHeader) {
    const std::string png = tinyPng(4, 3);
    KavCGuiImgDsc_t d = pngDsc(png);
    KavCGuiImgDecoderDsc_t dsc;
    // The picture is 4 x 3: one pair differs in width alone, one in height alone, and one in both.
    for (const auto &wh : {std::pair<uint32_t, uint32_t>{5, 3}, {4, 2}, {40, 30}}) {
        d.header.w = wh.first & 0x7FFu;
        d.header.h = wh.second & 0x7FFu;
        EXPECT_EQ(kav_img_decoder_open(&dsc, &d, col(0), 0), 0) << wh.first << "x" << wh.second;
        EXPECT_EQ(dsc.img_data, nullptr);
    }
    d.header.w = 4;
    d.header.h = 3;
    ASSERT_EQ(kav_img_decoder_open(&dsc, &d, col(0), 0), KAV_RES_OK);
    kav_img_decoder_close(&dsc);
}

TEST_F(KavCGuiPngTest, AFileThatFailsIsTriedByBothPngDecodersThenRefused) {
    kavtest::TempDir tmp;
    std::string bad = tinyPng(3, 2);
    // The signature and the IHDR chunk take 8 + 25 bytes, so IDAT begins at 33 and byte 40 is the
    // last letter of its type, which the CRC covers.
    bad[40] ^= 0x55;  // a byte of the IDAT chunk: its CRC fails
    const std::string native = tmp.file("bad.png");
    ASSERT_TRUE(kavtest::writeFile(native, bad.data(), bad.size()));
    const std::string path = guiPath(native);
    kavtest::CaptureFd out(1);
    KavCGuiImgDecoderDsc_t dsc;
    EXPECT_EQ(kav_img_decoder_open(&dsc, path.c_str(), col(0), 0), 0);
    EXPECT_EQ(dsc.src, nullptr);
    const std::string line = "can't decode the PNG file " + path + "\n";
    // The message appears twice because each of the two PNG decoders tries the file and reports
    // it.
    EXPECT_EQ(out.text(), line + line);
}

TEST_F(KavCGuiPngTest, TheCacheOpensAndDecodesOnEveryDraw) {
    const std::string png = tinyPng(3, 2);
    const KavCGuiImgDsc_t src = pngDsc(png);
    for (int draw = 0; draw < 2; draw++) {
        KavCGuiImgDecoderDsc_t *dsc = _kav_img_cache_open(&src, col(0), 0);
        ASSERT_NE(dsc, nullptr);
        EXPECT_EQ(dsc, &_kav_img_cache_single.dec_dsc);
        EXPECT_EQ(_kav_img_cache_single.life, 0);
        EXPECT_GE(dsc->time_to_open, 1u);
        ASSERT_NE(dsc->img_data, nullptr);
        kav_img_decoder_close(dsc);
        EXPECT_EQ(dsc->img_data, nullptr);  // nothing kept between draws
    }
    // A draw that never closed is closed by the next open (LeakSanitizer
    // would report the first picture otherwise).
    ASSERT_NE(_kav_img_cache_open(&src, col(0), 0), nullptr);
    ASSERT_NE(_kav_img_cache_open(&src, col(0), 0), nullptr);
    // Opening null yields no descriptor and leaves the shared entry empty, with life at INT32_MIN
    // and no decoder set.
    EXPECT_EQ(_kav_img_cache_open(nullptr, col(0), 0), nullptr);
    EXPECT_EQ(_kav_img_cache_single.life, INT32_MIN);
    EXPECT_EQ(_kav_img_cache_single.dec_dsc.decoder, nullptr);
    kav_img_cache_set_size(10);
    kav_img_cache_invalidate_src(&src);
}

TEST_F(KavCGuiPngTest, AllocationFailuresLeaveNothingBehind) {
    const std::string png = tinyPng(5, 4);
    const KavCGuiImgDsc_t src = pngDsc(png);
    kavtest::TempDir tmp;
    const std::string native = tmp.file("a.png");
    ASSERT_TRUE(kavtest::writeFile(native, png.data(), png.size()));
    const std::string path = guiPath(native);
    for (const void *s : {static_cast<const void *>(&src), static_cast<const void *>(path.c_str())}) {
        // Failed decodes of the file print a message to standard output; it is captured to keep
        // the test's output short.
        kavtest::CaptureFd quiet(1);
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCGuiImgDecoderDsc_t dsc;
            const kav_res_t r = kav_img_decoder_open(&dsc, s, col(0), 0);
            // A false result means no allocation was made to fail, so the open has to succeed.
            // Disarming comes first, so that the expectations and the close don't run into the
            // failure.
            if (!fail.disarm()) {
                ASSERT_EQ(r, KAV_RES_OK);
                EXPECT_NE(dsc.img_data, nullptr);
            } else if (r == KAV_RES_OK) {
                // Only the second PNG decoder may have opened it.
                EXPECT_NE(dsc.img_data, nullptr);
            }
            // Runs after failed opens too, so a failed open must leave dsc in a state that can be
            // closed.
            kav_img_decoder_close(&dsc);
        }), 2);
    }
}

}  // namespace
