// tests/kavCMedia/image/png/KavCMediaImagePng_test.cpp
// The still decoder against two independent readers (PIL, and a short
// reader on zlib and struct for 16-bit samples), made at build time: every
// file of the PNG suite, and the edge cases of the decoder's rules as files
// made by python3.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of the oracle. For files of the suite the content is not stored in the row and is read
// from the shared folder instead; edge cases carry their file with them.
struct OracleCase {
    std::string source, name;
    std::vector<uint8_t> file;
    std::string rgba8, rgba16;  // hex, "refused" or "unchecked"
};

// Loaded on the first call and kept for the life of the process, so references into the vector,
// such as those edge() returns, stay valid.
const std::vector<OracleCase> &oracle() {
    static const std::vector<OracleCase> cases = [] {
        std::vector<OracleCase> v;
        for (const auto &c : kavtest::oracleCases("png_decode", 5, 100)) {
            OracleCase o{c[0], c[1], {}, c[3], c[4]};
            // A dash stands for no content, so file stays empty for that row.
            if (c[2] != "-") {
                const std::string b = kavtest::oracleBytes(c[2]);
                o.file.assign(b.begin(), b.end());
            }
            v.push_back(std::move(o));
        }
        return v;
    }();
    return cases;
}

// An unknown name fails the test but still returns a reference to an empty static case, so the
// caller goes on with an empty file instead of a dangling reference.
const OracleCase &edge(const std::string &name) {
    for (const OracleCase &c : oracle())
        if (c.source == "edge" && c.name == name) return c;
    static const OracleCase none;
    ADD_FAILURE() << "no edge case " << name;
    return none;
}

// A file that cannot be read marks the test as failed and is returned as whatever was read; the
// decode that follows then reports its own status.
std::vector<uint8_t> suiteFile(const std::string &name) {
    std::vector<uint8_t> data;
    EXPECT_TRUE(kavtest::readFile(kavtest::sharedDataPath("png/png/" + name + ".png"), &data)) << name;
    return data;
}

struct Decoded {
    kav_c_status_t status = KAV_OK;
    std::string hex;  // the pixels, 16-bit samples big-endian
    uint32_t width = 0, height = 0;
};

// The file in a heap block of exactly its size, so that AddressSanitizer
// sees a decoder reading past its end.
std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t> &file) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[file.size()]);
    std::copy(file.begin(), file.end(), p.get());
    return p;
}

// The caller keeps ownership of md and must destroy it if a profile was found. Only the picture is
// released here, after its pixels have been turned into hex.
Decoded decode8(const std::vector<uint8_t> &file, KavCMedia_PngMetadata_t *md = nullptr) {
    Decoded d;
    KavCMedia_ImageBuffer_t *img = nullptr;
    const std::unique_ptr<uint8_t[]> bytes = exactCopy(file);
    d.status = KavCMedia_ImagePng_decodeBufferExt(bytes.get(), static_cast<uint32_t>(file.size()), &img, md);
    if (d.status == KAV_OK) {
        d.width = img->width;
        d.height = img->height;
        d.hex = kavtest::hexOf(img->data, size_t{img->width} * img->height * 4);
    } else {
        // Part of the decoder's contract that each failing decode in these tests checks: an error
        // never comes with a picture.
        EXPECT_EQ(img, nullptr);
    }
    KavCMedia_ImageBuffer_destroy(&img);
    return d;
}

Decoded decode16(const std::vector<uint8_t> &file) {
    Decoded d;
    KavCMedia_ImageBuffer16_t *img = nullptr;
    const std::unique_ptr<uint8_t[]> bytes = exactCopy(file);
    d.status = KavCMedia_ImagePng_decodeBuffer16(bytes.get(), static_cast<uint32_t>(file.size()), &img);
    if (d.status == KAV_OK) {
        d.width = img->width;
        d.height = img->height;
        const size_t n = size_t{img->width} * img->height * 4;
        std::vector<uint8_t> be(n * 2);
        for (size_t i = 0; i < n; ++i) {
            // The samples are stored high byte first whatever the host's order, so 0x1234 becomes
            // "1234", as in the oracle's hex.
            be[2 * i] = static_cast<uint8_t>(img->data[i] >> 8);
            be[2 * i + 1] = static_cast<uint8_t>(img->data[i]);
        }
        d.hex = kavtest::hexOf(be.data(), be.size());
    } else {
        EXPECT_EQ(img, nullptr);
    }
    KavCMedia_ImageBuffer16_destroy(&img);
    return d;
}

// The first pixel that differs, for the failure message.
std::string firstDifference(const std::string &got, const std::string &want, size_t bytesPerPixel) {
    // The search stops at the shorter string, so a picture that is only cut short is reported by
    // the sizes at the end.
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) {
            // A byte is two hex digits. With 4 bytes a pixel, a difference at digit 17 lies in
            // pixel 17 / 8 = 2, and digits 16 to 23 are printed.
            const size_t px = i / (2 * bytesPerPixel);
            return "pixel " + std::to_string(px) + ": got " + got.substr(px * 2 * bytesPerPixel, 2 * bytesPerPixel) +
                   " want " + want.substr(px * 2 * bytesPerPixel, 2 * bytesPerPixel);
        }
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
}

// The corrupt files of the suite, why each is refused, and the status of
// the 8-bit and the 16-bit decode (a 16-bit decode of a 1-bit picture stops
// at the header, before it reaches the damage).
struct Refusal { kav_c_status_t status8, status16; };
// Keyed by the file name without its extension. The two tests over the suite share the table: one
// expects these refusals, the other leaves the files out.
const std::map<std::string, Refusal> kRefusedSuiteFiles = {
    {"xc1n0g08", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // colour type 1
    {"xc9n2c08", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // colour type 9
    {"xcrn0g04", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // signature with added CR bytes
    {"xcsn0g01", {KAV_FORMAT_ERR, KAV_UNSUPPORTED}},  // IDAT fails its CRC
    {"xd0n2c08", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // bit depth 0
    {"xd3n2c08", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // bit depth 3
    {"xd9n2c08", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // bit depth 99
    {"xdtn0g01", {KAV_FORMAT_ERR, KAV_UNSUPPORTED}},  // no IDAT
    {"xhdn0g08", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // IHDR fails its CRC
    {"xlfn0g04", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // signature with added LF bytes
    {"xs1n0g01", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // signature byte 1 wrong
    {"xs2n0g01", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // signature byte 2 wrong
    {"xs4n0g01", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // signature byte 4 wrong
    {"xs7n0g01", {KAV_FORMAT_ERR, KAV_FORMAT_ERR}},   // signature byte 7 wrong
};

TEST(KavCMediaImagePng, SuiteFilesAsPilAndTheShortReaderSeeThem) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    int decoded = 0, refused = 0;
    for (const OracleCase &c : oracle()) {
        // The edge cases share the oracle but have a test of their own.
        if (c.source != "suite") continue;
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = suiteFile(c.name);
        const Decoded d8 = decode8(file);
        const Decoded d16 = decode16(file);
        const auto refusal = kRefusedSuiteFiles.find(c.name);
        if (refusal != kRefusedSuiteFiles.end()) {
            EXPECT_EQ(d8.status, refusal->second.status8);
            EXPECT_EQ(d16.status, refusal->second.status16);
            EXPECT_EQ(c.rgba8, "refused");  // the independent readers refuse them too
            ++refused;
            continue;
        }
        ASSERT_EQ(d8.status, KAV_OK);
        EXPECT_TRUE(d8.hex == c.rgba8) << firstDifference(d8.hex, c.rgba8, 4);
        // The oracle uses the same word for a picture that has no 16-bit form and for a corrupt
        // one. The corrupt ones have left the loop by now, so here it means an unsupported format
        // and not damage.
        if (c.rgba16 == "refused") {
            // 16-bit output is refused for interlaced pictures and depths below 8.
            EXPECT_EQ(d16.status, KAV_UNSUPPORTED);
        } else {
            ASSERT_EQ(d16.status, KAV_OK);
            // The check is on a bool with a short message, since EXPECT_EQ would print both
            // pictures in full.
            EXPECT_TRUE(d16.hex == c.rgba16) << firstDifference(d16.hex, c.rgba16, 8);
        }
        ++decoded;
    }
    // Equality, not a lower bound: each file in the table must have turned up in the oracle, so an
    // entry that no longer matches a file is noticed.
    EXPECT_EQ(refused, static_cast<int>(kRefusedSuiteFiles.size()));
    EXPECT_GE(decoded, 150);
}

// Another decoder's output, kept beside the suite: its 16-bit files hold
// 16-bit samples, the others 8-bit ones.
TEST(KavCMediaImagePng, SuiteFilesAgreeWithTheKeptJson) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    int compared = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kavtest::sharedDataPath("png/png"))) {
        const std::string name = entry.path().stem().string();
        if (kRefusedSuiteFiles.count(name) != 0) continue;
        std::string json;
        // A picture without a JSON file beside it is passed over; the count at the end keeps this
        // from hiding a missing folder.
        if (!kavtest::readFile(kavtest::sharedDataPath("png/json/" + name + ".json"), &json)) continue;
        SCOPED_TRACE(name);
        // The JSON is not parsed as such: every run of digits becomes a number and any other
        // character ends it, so "12, 255]" gives 12 and 255. This works only for files that hold
        // nothing but whole, non-negative numbers, and the size check below catches a stray one.
        std::vector<uint32_t> values;
        uint32_t v = 0;
        bool in = false;
        for (char ch : json) {
            if (ch >= '0' && ch <= '9') {
                v = v * 10 + static_cast<uint32_t>(ch - '0');
                in = true;
            } else if (in) {
                // A number is stored when the character after it arrives, so one at the very end
                // of the text would be lost; the closing bracket of a JSON array prevents that.
                values.push_back(v);
                v = 0;
                in = false;
            }
        }
        const std::vector<uint8_t> file = suiteFile(name);
        KavCMedia_ImageBuffer_t *img = nullptr;
        ASSERT_EQ(KavCMedia_ImagePng_decodeBuffer(file.data(), static_cast<uint32_t>(file.size()), &img), KAV_OK);
        const size_t n = size_t{img->width} * img->height * 4;
        ASSERT_EQ(values.size(), n);
        // The suite's names end with the bit depth, so the last two characters tell how the values
        // are to be read.
        const bool sixteen = name.size() >= 2 && name.compare(name.size() - 2, 2, "16") == 0;
        size_t differing = 0;
        // The 8-bit picture keeps the high byte of a 16-bit sample: 0x1234 is compared as 0x12,
        // without rounding.
        for (size_t i = 0; i < n; ++i)
            if ((sixteen ? values[i] >> 8 : values[i]) != img->data[i]) ++differing;
        EXPECT_EQ(differing, 0u);
        KavCMedia_ImageBuffer_destroy(&img);
        ++compared;
    }
    EXPECT_GE(compared, 150);
}

// The decoder's own rules, each on a file python3 made for it.
TEST(KavCMediaImagePng, EdgeCasesOfTheRules) {
    // The statuses are given for both depths because some pictures decode to 8 bits but have no
    // 16-bit form, namely the interlaced ones and those with fewer than 8 bits a sample.
    struct Case { const char *name; kav_c_status_t status8, status16; };
    const Case kCases[] = {
        {"grey1x1", KAV_OK, KAV_OK},
        {"split_idat", KAV_OK, KAV_OK},                 // an empty IDAT between two halves
        {"wide65535", KAV_OK, KAV_UNSUPPORTED},         // 1-bit: no 16-bit output
        {"wide65536", KAV_MEM_ERR, KAV_MEM_ERR},
        {"area10001x10000", KAV_MEM_ERR, KAV_MEM_ERR},  // 100,010,000 pixels
        {"ihdr14", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"first_not_ihdr", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"plte_after_idat", KAV_OK, KAV_OK},
        {"no_plte", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"plte771", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"plte_short_trns", KAV_OK, KAV_OK},
        {"index_outside", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"extra_byte", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"chunk_after_iend", KAV_OK, KAV_OK},
        {"inflate_one_more", KAV_MEM_ERR, KAV_MEM_ERR},
        {"inflate_one_fewer", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"interlaced1x1", KAV_OK, KAV_UNSUPPORTED},
        {"interlaced5x5", KAV_OK, KAV_UNSUPPORTED},
        {"grey4", KAV_OK, KAV_UNSUPPORTED},
        {"rgb8", KAV_OK, KAV_OK},
        {"rgb16_trns", KAV_OK, KAV_OK},
        {"grey2_trns3", KAV_OK, KAV_UNSUPPORTED},
        {"grey16_trns", KAV_OK, KAV_OK},
        {"filter5", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"preset_dictionary", KAV_UNSUPPORTED, KAV_UNSUPPORTED},
        {"interlace2", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"compression1", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"filter_method1", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"filter_method255", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"cut_in_idat_crc", KAV_FORMAT_ERR, KAV_FORMAT_ERR},  // nothing read past the file
        {"no_idat", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"rgb_depth4", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"damaged_zlib", KAV_FORMAT_ERR, KAV_FORMAT_ERR},
        {"iccp_bomb", KAV_OK, KAV_OK},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        const OracleCase &c = edge(k.name);
        const Decoded d8 = decode8(c.file);
        const Decoded d16 = decode16(c.file);
        EXPECT_EQ(d8.status, k.status8);
        EXPECT_EQ(d16.status, k.status16);
        // Pixels are compared only where a reader supplied them. A row marked "unchecked" is
        // tested for its status alone, and some of those are looked at by hand below.
        if (d8.status == KAV_OK && c.rgba8 != "unchecked") {
            EXPECT_EQ(d8.hex, c.rgba8);
        }
        if (d16.status == KAV_OK && c.rgba16 != "unchecked") {
            EXPECT_EQ(d16.hex, c.rgba16);
        }
    }
    // Spot checks the oracle leaves out: 1-bit grey 0xA5 repeated.
    const Decoded wide = decode8(edge("wide65535").file);
    ASSERT_EQ(wide.status, KAV_OK);
    EXPECT_EQ(wide.width, 65535u);
    // 0xA5 is 1010 0101 in binary, so the first four pixels are white, black, white and black,
    // each with full alpha. Four pixels take 32 hex digits.
    EXPECT_EQ(wide.hex.substr(0, 32), "ffffffff000000ffffffffff000000ff");
    // The Part's numbers, independent of any reader.
    EXPECT_EQ(decode8(edge("grey1x1").file).hex, "7b7b7bff");
    // Two-bit samples are multiplied by 85: 3, 2, 1 and 0 become ff, aa, 55 and 00. The
    // transparent grey is compared as the raw sample 3, so the first pixel alone has alpha 0.
    EXPECT_EQ(decode8(edge("grey2_trns3").file).hex, "ffffff00aaaaaaff555555ff000000ff");
    // Widening an 8-bit sample repeats its byte, a multiplication by 257: 0x80 becomes 0x8080 and
    // 0xff becomes 0xffff, so both ends of the range are kept.
    EXPECT_EQ(decode16(edge("rgb8").file).hex, "01018080ffffffff000010102020ffff");
}

TEST(KavCMediaImagePng, ReportsTheColourMetadata) {
    KavCMedia_PngMetadata_t md;
    // Filled with a pattern so that a field the decoder does not set would show; the checks for
    // absent values below would otherwise pass by chance.
    std::memset(&md, 0xA5, sizeof md);
    md.iccProfile = nullptr;
    ASSERT_EQ(decode8(edge("gamma_twice").file, &md).status, KAV_OK);
    EXPECT_TRUE(md.hasGamma);
    EXPECT_EQ(md.gamma, 55555u);  // the 5-byte one between is ignored
    EXPECT_TRUE(md.hasChromaticity);
    // White x and blue y are the first and the last of the eight numbers in a cHRM chunk, so
    // together they catch values read from the wrong offset.
    EXPECT_EQ(md.whiteX, 1u);
    EXPECT_EQ(md.blueY, 8u);
    EXPECT_TRUE(md.hasSrgb);
    EXPECT_EQ(md.srgbRenderingIntent, 2);
    EXPECT_TRUE(md.hasCicp);
    EXPECT_EQ(md.cicpTransferCharacteristics, 13);
    EXPECT_EQ(md.cicpVideoFullRangeFlag, 1);
    EXPECT_FALSE(md.hasIccProfile);
    EXPECT_EQ(md.iccProfile, nullptr);

    // The profile expected in the accepted cases: the bytes 0 to 255 three times over. It is
    // compared as raw bytes, since the metadata reader does not have to understand it.
    std::vector<uint8_t> profile(768);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i);
    // The lengths 79 and 80 lie on either side of the limit for a PNG keyword. A profile that is
    // not acceptable is reported as absent and is no reason to refuse the picture.
    struct Case { const char *name; bool has; const char *profileName; };
    const Case kCases[] = {
        {"iccp", true, "Test profile"},  // the first acceptable one counts
        {"iccp_empty_name", true, ""},
        {"iccp_name79", true, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"iccp_name80", false, ""},
        {"iccp_method1", false, ""},
        {"iccp_damaged", false, ""},  // the picture still decodes
        {"iccp_bomb", false, ""},     // past the core's 64 MiB bound
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised on purpose of the checks below: for a file without a usable profile,
        // the null pointer and the zero size can only come from the decoder.
        KavCMedia_PngMetadata_t m;
        const Decoded d = decode8(edge(c.name).file, &m);
        ASSERT_EQ(d.status, KAV_OK);
        // All of these files hold the same single pixel, so this shows that neither a good nor a
        // broken profile changes the decoded colours.
        EXPECT_EQ(d.hex, "424242ff");
        EXPECT_EQ(m.hasIccProfile, c.has);
        if (c.has) {
            EXPECT_STREQ(m.iccProfileName, c.profileName);
            ASSERT_EQ(m.iccProfileSize, profile.size());
            EXPECT_EQ(std::memcmp(m.iccProfile, profile.data(), profile.size()), 0);
        } else {
            EXPECT_EQ(m.iccProfile, nullptr);
            EXPECT_EQ(m.iccProfileSize, 0u);
        }
        EXPECT_FALSE(m.hasGamma);
        // Destroying must also reset the struct, so that it does not keep a pointer to freed
        // memory or claim a profile it no longer has.
        KavCMedia_PngMetadata_destroy(&m);
        EXPECT_EQ(m.iccProfile, nullptr);
        EXPECT_FALSE(m.hasIccProfile);
    }
    // There is no result to check here; the call passes if it returns.
    KavCMedia_PngMetadata_destroy(nullptr);
}

TEST(KavCMediaImagePng, ArgumentsAndSignature) {
    const std::vector<uint8_t> good = edge("grey1x1").file;
    KavCMedia_ImageBuffer_t *img = nullptr;
    KavCMedia_ImageBuffer16_t *img16 = nullptr;
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(nullptr, 10, &img), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(good.data(), 0, &img), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(good.data(), static_cast<uint32_t>(good.size()), nullptr),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer16(nullptr, 10, &img16), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeFile(nullptr, &img), KAV_PARAM_ERR);
    // The file does not have to exist: the missing output pointer is refused before the path is
    // opened, otherwise this would be an open error.
    EXPECT_EQ(KavCMedia_ImagePng_decodeFile16("x.png", nullptr), KAV_PARAM_ERR);
    EXPECT_TRUE(KavCMedia_ImagePng_probe(good.data(), 8));
    // A probe needs all 8 bytes of the signature; a correct beginning is not enough.
    EXPECT_FALSE(KavCMedia_ImagePng_probe(good.data(), 7));
    EXPECT_FALSE(KavCMedia_ImagePng_probe(nullptr, 100));
    KavCMedia_PngMetadata_t md;
    std::memset(&md, 0xA5, sizeof md);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferExt(good.data(), 7, &img, &md), KAV_FORMAT_ERR);
    EXPECT_FALSE(md.hasGamma);  // zeroed before the signature check
    EXPECT_EQ(md.iccProfile, nullptr);
    std::vector<uint8_t> bad = good;
    // The first signature byte is 0x89, so this changes a single bit and leaves the rest of the
    // file valid.
    bad[0] = 0x88;
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(bad.data(), static_cast<uint32_t>(bad.size()), &img), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(good.data(), 8, &img), KAV_FORMAT_ERR);  // the signature alone
    // None of the refused calls above may have written either pointer.
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(img16, nullptr);
}

TEST(KavCMediaImagePng, DecodesFiles) {
    kavtest::TempDir dir;
    const std::vector<uint8_t> rgb = edge("rgb16_trns").file;
    ASSERT_TRUE(kavtest::writeFile(dir.file("a.png"), rgb.data(), rgb.size()));
    KavCMedia_ImageBuffer_t *img = nullptr;
    ASSERT_EQ(KavCMedia_ImagePng_decodeFile(dir.file("a.png").c_str(), &img), KAV_OK);
    // The picture has two pixels, so 8 bytes are all of it, and reading from a file must give the
    // same result as decoding the buffer.
    EXPECT_EQ(kavtest::hexOf(img->data, 8), decode8(rgb).hex);
    KavCMedia_ImageBuffer_destroy(&img);
    KavCMedia_ImageBuffer16_t *img16 = nullptr;
    ASSERT_EQ(KavCMedia_ImagePng_decodeFile16(dir.file("a.png").c_str(), &img16), KAV_OK);
    // Samples are in the host's order here, four a pixel: index 0 is the first pixel's red, index
    // 3 its alpha, which the transparent colour sets to 0, and index 7 the alpha of the second,
    // opaque pixel.
    EXPECT_EQ(img16->data[0], 0x1234);
    EXPECT_EQ(img16->data[3], 0);
    EXPECT_EQ(img16->data[7], 0xFFFF);
    KavCMedia_ImageBuffer16_destroy(&img16);
    KavCMedia_PngMetadata_t md;
    const std::vector<uint8_t> g = edge("gamma_twice").file;
    ASSERT_TRUE(kavtest::writeFile(dir.file("g.png"), g.data(), g.size()));
    ASSERT_EQ(KavCMedia_ImagePng_decodeFileExt(dir.file("g.png").c_str(), &img, &md), KAV_OK);
    EXPECT_EQ(md.gamma, 55555u);
    KavCMedia_ImageBuffer_destroy(&img);

    EXPECT_EQ(KavCMedia_ImagePng_decodeFile(dir.file("missing.png").c_str(), &img), KAV_IO_OPEN_ERR);
    ASSERT_TRUE(kavtest::writeFile(dir.file("empty.png"), "", 0));
    // An empty file is a format error, although the buffer decoder answers a size of 0 with a
    // parameter error: the caller's arguments are in order, only the content is not.
    EXPECT_EQ(KavCMedia_ImagePng_decodeFile(dir.file("empty.png").c_str(), &img), KAV_FORMAT_ERR);
    // A file larger than a buffer decode takes is refused whole, never cut
    // to a size that happens to fit (a sparse file: nothing is written).
    {
        std::error_code ec;
        std::filesystem::copy_file(dir.file("a.png"), dir.file("huge.png"), ec);
        ASSERT_FALSE(ec);
        // The low 32 bits of the new size are exactly the length of the valid picture in front. A
        // decoder that narrowed the size to 32 bits would find a complete file and succeed, which
        // is the mistake this catches.
        std::filesystem::resize_file(dir.file("huge.png"), (uint64_t{1} << 32) + rgb.size(), ec);
        // Some file systems cannot hold a file of more than 4 GiB; the two checks are then left
        // out instead of failing.
        if (!ec) {
            EXPECT_EQ(KavCMedia_ImagePng_decodeFile(dir.file("huge.png").c_str(), &img), KAV_MEM_ERR);
            EXPECT_EQ(KavCMedia_ImagePng_decodeFile16(dir.file("huge.png").c_str(), &img16), KAV_MEM_ERR);
        }
    }
    EXPECT_EQ(img, nullptr);
}

TEST(KavCMediaImagePng, GammaTable) {
    KavCMedia_ImageBuffer_t *img = KavCMedia_ImageBuffer_create(256, 1);
    ASSERT_NE(img, nullptr);
    // A ramp over all 256 values, so the whole table is tested in one call. Alpha runs the other
    // way, which shows at once if it is sent through the table.
    for (uint32_t i = 0; i < 256; ++i) {
        img->data[4 * i] = img->data[4 * i + 1] = img->data[4 * i + 2] = static_cast<uint8_t>(i);
        img->data[4 * i + 3] = static_cast<uint8_t>(255 - i);
    }
    const std::vector<uint8_t> before(img->data, img->data + 1024);
    KavCMedia_ImagePng_applyGamma(img, 45455, 45455);  // pow of 1: unchanged
    EXPECT_EQ(std::vector<uint8_t>(img->data, img->data + 1024), before);
    // A gamma of 0 in either place gives no usable exponent, so both calls must leave the picture
    // alone.
    KavCMedia_ImagePng_applyGamma(img, 0, 45455);
    KavCMedia_ImagePng_applyGamma(img, 45455, 0);
    EXPECT_EQ(std::vector<uint8_t>(img->data, img->data + 1024), before);
    // The exponent is 100000 / 50000 = 2. A value of 128 becomes 255 * (128 / 255) squared, about
    // 64.25, and so 64.
    KavCMedia_ImagePng_applyGamma(img, 100000, 50000);  // squares
    for (uint32_t i = 0; i < 256; ++i) {
        const float v = 255.0f * (static_cast<float>(i) / 255.0f) * (static_cast<float>(i) / 255.0f);
        // One step either way is accepted for rounding in floating point; the two ends, 0 and 255,
        // are checked exactly afterwards.
        EXPECT_NEAR(img->data[4 * i], static_cast<int>(v + 0.5f), 1) << i;
        EXPECT_EQ(img->data[4 * i], img->data[4 * i + 2]);
        EXPECT_EQ(img->data[4 * i + 3], 255 - i);  // alpha untouched
    }
    EXPECT_EQ(img->data[0], 0);
    EXPECT_EQ(img->data[4 * 255], 255);
    KavCMedia_ImageBuffer_destroy(&img);
    KavCMedia_ImagePng_applyGamma(nullptr, 1, 2);
}

// With the nth allocation failing, every decoder path answers a clear
// status and hands out nothing; without a failure it gives the picture.
TEST(KavCMediaImagePng, AllocationFailuresLeaveNothingBehind) {
    // The four files take different routes through the decoder: data in several IDAT chunks,
    // interlacing, an embedded profile and 16-bit samples.
    for (const char *name : {"split_idat", "interlaced5x5", "iccp", "rgb16_trns"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = edge(name).file;
        const std::string want8 = decode8(file).hex;
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCMedia_ImageBuffer_t *img = nullptr;
            KavCMedia_PngMetadata_t md;
            const kav_c_status_t st =
                KavCMedia_ImagePng_decodeBufferExt(file.data(), static_cast<uint32_t>(file.size()), &img, &md);
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_EQ(kavtest::hexOf(img->data, size_t{img->width} * img->height * 4), want8);
            } else {
                // A full IDAT collector reports its failed write (KAV_IO_ERR).
                EXPECT_TRUE(st == KAV_MEM_ERR || st == KAV_IO_ERR || st == KAV_OK) << st;
                if (st != KAV_OK) {
                    EXPECT_EQ(img, nullptr);
                }
            }
            KavCMedia_ImageBuffer_destroy(&img);
            // Runs after failed decodes too, so the decoder must have put the metadata into a
            // state that can be destroyed before it returns an error.
            KavCMedia_PngMetadata_destroy(&md);
        }), 2);
        kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCMedia_ImageBuffer16_t *img = nullptr;
            const kav_c_status_t st =
                KavCMedia_ImagePng_decodeBuffer16(file.data(), static_cast<uint32_t>(file.size()), &img);
            if (!fail.disarm()) {
                // The interlaced file has no 16-bit form, so even the run without a failure ends
                // with KAV_UNSUPPORTED for it.
                EXPECT_TRUE(st == KAV_OK || st == KAV_UNSUPPORTED);
            } else {
                // Stricter than the 8-bit branch: this call hands out no metadata, and a failed
                // allocation may not end in KAV_OK.
                EXPECT_NE(st, KAV_OK);
                EXPECT_EQ(img, nullptr);
            }
            KavCMedia_ImageBuffer16_destroy(&img);
        });
    }
}

}  // namespace
