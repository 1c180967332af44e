// tests/kavCColorManagement/profile/KavCIccProfile_test.cpp
// The profile reader: its size and table rules, the tag types it decodes,
// every profile of Debian's icc-profiles-free as LittleCMS reads it (made at
// build time), and allocation failures.
#include "kavCColorManagement/profile/KavCIccProfile.h"

#include "KavTestSupport.h"
#include "kavCColorManagement/lut/KavCIccLut.h"
#include "kavCColorManagement/transform/KavCIccTransform.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "tests/kavCColorManagement/IccTestProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using icctest::Bytes;

namespace {

// Everything but the signature stays zero, the header's own size field included, so the tests that
// use this depend only on the length passed to the parser. Below 40 bytes the signature is left
// out, as it would not fit.
Bytes header(uint32_t size) {
    Bytes p(size, 0);
    if (size >= 40) std::memcpy(&p[36], "acsp", 4);
    return p;
}

kav_c_status_t parse(const Bytes &b, KavCIccProfile_t *p) {
    return KavCIccProfile_parse(b.data(), static_cast<uint32_t>(b.size()), p);
}

// Decodes into a null pointer, so that a failure which hands out a buffer is noticed. The failing
// cases in Texts expect the empty string from here as well as their status.
std::string text(const Bytes &tag, kav_c_status_t *st) {
    char *out = nullptr;
    *st = KavCIccProfile_decodeText(tag.data(), static_cast<uint32_t>(tag.size()), &out);
    if (*st != KAV_OK) {
        EXPECT_EQ(out, nullptr);
    }
    return kavtest::takeText(out);
}

// The count is written as given and not taken from the text, so a case can claim more or fewer
// bytes than follow. An honest count includes the terminator: 4 for "abc" and its NUL.
Bytes descTag(uint32_t count, const std::string &ascii) {
    Bytes b = icctest::tagHead("desc");
    icctest::put32(b, count);
    b.insert(b.end(), ascii.begin(), ascii.end());
    return b;
}

// An mluc tag of one record holding the UTF-16 code units.
Bytes mlucTag(const std::vector<uint16_t> &units, uint32_t recordSize = 12, uint32_t records = 1) {
    // Offsets in the tag: record count at 8, record size at 12, language and country at 16, text
    // length at 20, text offset at 24, text at 28. The parameters change only the two fields; one
    // record of 12 bytes is laid out whatever they say.
    Bytes b = icctest::tagHead("mluc");
    icctest::put32(b, records);
    icctest::put32(b, recordSize);
    b.push_back('e');
    b.push_back('n');
    b.push_back('U');
    b.push_back('S');
    icctest::put32(b, static_cast<uint32_t>(units.size() * 2));
    // The text starts after the 16 fixed bytes and the single 12-byte record: 16 + 12 = 28.
    icctest::put32(b, 28);
    for (uint16_t u : units) icctest::put16(b, u);
    return b;
}

}  // namespace

namespace {

// A profile with a table of `count` tags, each entry (signature, offset,
// size) as given, in `size` bytes.
Bytes tableOf(uint32_t size, uint32_t count, const std::vector<std::array<uint32_t, 3>> &entries) {
    Bytes b = header(size);
    auto put = [&b](size_t at, uint32_t v) {
        // Writes big-endian and drops the bytes that fall past the end, so a profile can be too
        // short for its own table. In 140 bytes, the size field of the first entry, at 140, is
        // lost entirely.
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // The count may differ from the number of entries given. Entry i starts at 132 + 12 * i, so a
    // table of two ends at 156.
    put(128, count);
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t f = 0; f < 3; ++f) put(132 + 12 * i + 4 * f, entries[i][f]);
    return b;
}

}  // namespace

TEST(KavCIccProfile, SizeAndTableRules) {
    Bytes badSignature = header(132);
    badSignature[36] = 'x';
    struct Case {
        const char *name;
        Bytes bytes;
        kav_c_status_t status;
        uint32_t tagCount;
    };
    // The sums that would wrap in 32 bits: 0xFFFFFFFF + 2 becomes 1, and 132 + 12 * 0xFFFFFFFF
    // becomes 120, which would seem to fit in a profile of 132 bytes. Both have to be refused, so
    // the size checks can't rely on plain 32-bit addition.
    const Case cases[] = {
        {"127 bytes", header(127), KAV_FORMAT_ERR, 0},
        {"128 bytes: no tag count", header(128), KAV_FORMAT_ERR, 0},
        {"132 bytes, no tags", header(132), KAV_OK, 0},
        {"no acsp", badSignature, KAV_FORMAT_ERR, 0},
        // One tag of 8 bytes at 144: it fits in 152 bytes, not in 151.
        {"a tag ending at the end", tableOf(152, 1, {{0x61626364, 144, 8}}), KAV_OK, 1},
        {"a tag one byte past the end", tableOf(151, 1, {{0x61626364, 144, 8}}), KAV_FORMAT_ERR, 0},
        // Offset + size past 2^32 must not wrap around to a small number.
        {"offset + size wrapping 32 bits", tableOf(152, 1, {{0x61626364, 0xFFFFFFFF, 2}}), KAV_FORMAT_ERR, 0},
        {"a table that would pass 2^32 bytes", tableOf(132, 0xFFFFFFFF, {}), KAV_FORMAT_ERR, 0},
        // The table runs from 132: 4 bytes short of its count is short.
        {"one entry in 140 bytes", tableOf(140, 1, {{0x61626364, 128, 4}}), KAV_FORMAT_ERR, 0},
        {"two entries in 152 bytes", tableOf(152, 2, {{0x61626364, 128, 4}, {0x65666768, 128, 4}}), KAV_FORMAT_ERR,
         0},
        {"two entries in 156 bytes", tableOf(156, 2, {{0x61626364, 128, 4}, {0x65666768, 128, 4}}), KAV_OK, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes in a heap block of exactly their size: AddressSanitizer
        // sees any byte read past them.
        const size_t n = c.bytes.size();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        KavCIccProfile_t p;
        ASSERT_EQ(KavCIccProfile_parse(exact.get(), static_cast<uint32_t>(n), &p), c.status);
        // A refused profile is left without a destroy call; only the successful ones own a tag
        // table to release.
        if (c.status != KAV_OK) continue;
        EXPECT_EQ(p.tagCount, c.tagCount);
        EXPECT_EQ(p.tags == nullptr, c.tagCount == 0);
        // The profile points into the caller's bytes instead of copying them, so the block must
        // outlive it. Destroy only forgets the pointer; the unique_ptr still owns the memory.
        EXPECT_EQ(p.data, exact.get());
        KavCIccProfile_destroy(&p);
        EXPECT_EQ(p.tags, nullptr);
        EXPECT_EQ(p.tagCount, 0u);
        EXPECT_EQ(p.data, nullptr);
    }

    KavCIccProfile_t p;
    const Bytes b = header(132);
    // Null pointers and a size of 0 count as wrong parameters, unlike a profile that is merely too
    // short, which is a format error.
    EXPECT_EQ(KavCIccProfile_parse(nullptr, 200, &p), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccProfile_parse(b.data(), 0, &p), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccProfile_parse(b.data(), 132, nullptr), KAV_PARAM_ERR);
    KavCIccProfile_destroy(nullptr);
}

TEST(KavCIccProfile, HeaderFields) {
    Bytes b = icctest::profileOf({{"wtpt", icctest::xyzTag(0.9642, 1, 0.8249)}}, "RGB ", "Lab ", "spac");
    // The minor version and the bugfix number share this byte, one in each half: 0x43 reads as 4
    // and 3.
    b[9] = 0x43;
    b[67] = 7;  // rendering intent 7 reads as perceptual
    b[24] = 0x07;
    b[25] = 0xE8;  // 2024
    b[35] = 59;
    std::memcpy(&b[40], "MSFT", 4);
    b[68] = 0x00;
    b[69] = 0x00;
    b[70] = 0xF6;
    b[71] = 0xD6;  // 0.9642 in s15Fixed16
    for (int i = 0; i < 16; ++i) b[84 + static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    KavCIccProfile_t p;
    ASSERT_EQ(parse(b, &p), KAV_OK);
    // Room for the four characters and the terminator. Signatures keep their padding, as in "RGB "
    // below.
    char s[5];
    EXPECT_EQ(p.header.profileSize, b.size());
    EXPECT_EQ(p.header.versionMajor, 2);
    EXPECT_EQ(p.header.versionMinor, 4);
    EXPECT_EQ(p.header.versionBugfix, 3);
    KavCIcc_fourCcToString(p.header.deviceClass, s);
    EXPECT_STREQ(s, "spac");
    KavCIcc_fourCcToString(p.header.dataColourSpace, s);
    EXPECT_STREQ(s, "RGB ");
    EXPECT_EQ(p.header.pcs, KAV_ICC_SIG_LAB);
    KavCIcc_fourCcToString(p.header.primaryPlatform, s);
    EXPECT_STREQ(s, "MSFT");
    EXPECT_EQ(p.header.creationYear, 2024);
    EXPECT_EQ(p.header.creationSecond, 59);
    EXPECT_EQ(p.header.renderingIntent, KAV_ICC_INTENT_PERCEPTUAL);
    EXPECT_DOUBLE_EQ(p.header.pcsIlluminantX, 0xF6D6 / 65536.0);
    EXPECT_EQ(p.header.profileId[15], 16);
    // 3 is the highest intent the format defines, so it must come through unchanged where 7 fell
    // back. The field is filled in by parsing, hence the second parse, after a destroy that
    // releases the first tag table.
    b[67] = 3;
    KavCIccProfile_destroy(&p);
    ASSERT_EQ(parse(b, &p), KAV_OK);
    EXPECT_EQ(p.header.renderingIntent, KAV_ICC_INTENT_ICC_ABSOLUTE_COLORIMETRIC);
    KavCIccProfile_destroy(&p);

    // The raw integer is divided by 65536 for the first format and by 256 for the second: 0x8000
    // is 32768 / 65536 = 0.5 and 0x0233 is 563 / 256 = 2.19921875. These quotients are exact in a
    // double, so they are compared with EXPECT_EQ.
    EXPECT_EQ(KavCIcc_s15Fixed16ToDouble(-65536), -1.0);
    EXPECT_EQ(KavCIcc_s15Fixed16ToDouble(0x8000), 0.5);
    EXPECT_EQ(KavCIcc_u8Fixed8ToDouble(0x0233), 2.19921875);
}

TEST(KavCIccProfile, GetTagFindsTheFirst) {
    // The two rXYZ tags differ in value, so the decoded numbers show which one was found. The
    // first tag has only two bytes, too few to hold a type signature.
    const Bytes b = icctest::profileOf({{"abcd", {1, 2}},
                                        {"rXYZ", icctest::xyzTag(0.5, 0.25, 0.125)},
                                        {"rXYZ", icctest::xyzTag(1, 1, 1)}});
    KavCIccProfile_t p;
    ASSERT_EQ(parse(b, &p), KAV_OK);
    const uint8_t *data = nullptr;
    // The type starts at 99 to show that the call really writes 0 for a tag too short to have one.
    uint32_t size = 0, type = 99;
    ASSERT_TRUE(KavCIccProfile_getTag(&p, 0x61626364, &type, &data, &size));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(data[1], 2);
    ASSERT_TRUE(KavCIccProfile_getTag(&p, 0x7258595A, &type, &data, &size));
    EXPECT_EQ(type, KAV_ICC_SIG_XYZ);
    KavCIccXyz_t xyz;
    ASSERT_EQ(KavCIccProfile_decodeXyz(data, size, &xyz), KAV_OK);
    EXPECT_EQ(xyz.x, 0.5);
    EXPECT_EQ(xyz.z, 0.125);
    // An XYZ tag takes 8 bytes of head and three 4-byte numbers, 20 in all, so 19 is one short.
    EXPECT_EQ(KavCIccProfile_decodeXyz(data, 19, &xyz), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCIccProfile_decodeXyz(data, size, nullptr), KAV_PARAM_ERR);
    EXPECT_FALSE(KavCIccProfile_getTag(&p, 0x12345678, nullptr, &data, &size));
    EXPECT_FALSE(KavCIccProfile_getTag(&p, 0x7258595A, nullptr, nullptr, &size));
    EXPECT_FALSE(KavCIccProfile_getTag(nullptr, 0x7258595A, nullptr, &data, &size));
    KavCIccProfile_destroy(&p);
}

TEST(KavCIccProfile, Curves) {
    using icctest::curvTag;
    using icctest::paraTag;
    // Takes the tag by value and returns the changed copy, so one good tag can serve several
    // cases.
    const auto put = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char *name;
        Bytes tag;
        kav_c_status_t status;
        int kind;  // 0 identity, 1 gamma, 2 sampled, 3 parametric
    };
    const Bytes three = curvTag({1, 2, 3});
    // A curv tag needs 12 + 2 * count bytes. With 32-bit sums, 2^31 entries would seem to need 12
    // bytes and 2^32 - 1 entries only 10, both less than the 16 present. A para tag needs 12 bytes
    // plus 4 for each parameter: type 3 has five, so 32 bytes, and four parameters make only 28.
    const Case cases[] = {
        {"curv of no entries", curvTag({}), KAV_OK, 0},
        {"curv of one entry", curvTag({0x0233}), KAV_OK, 1},
        {"curv of three entries", three, KAV_OK, 2},
        {"curv claiming 3 entries in 16 bytes", Bytes(three.begin(), three.begin() + 16), KAV_FORMAT_ERR, -1},
        {"curv claiming 2^32 - 1 entries", put(curvTag({1, 2}), 8, 0xFFFFFFFF), KAV_FORMAT_ERR, -1},
        {"curv claiming 2^31 entries", put(curvTag({1, 2}), 8, 0x80000000), KAV_FORMAT_ERR, -1},
        {"curv of 11 bytes", Bytes(three.begin(), three.begin() + 11), KAV_FORMAT_ERR, -1},
        {"para type 0", paraTag(0, {2.2}), KAV_OK, 3},
        {"para type 4", paraTag(4, {2.4, 1, 0, 0.1, 0.04, 0.01, 0.02}), KAV_OK, 3},
        {"para type 5", paraTag(5, {1, 1, 1, 1, 1, 1, 1}), KAV_FORMAT_ERR, -1},
        {"para type 3 of 28 bytes", paraTag(3, {1, 2, 3, 4}), KAV_FORMAT_ERR, -1},
        {"para of 11 bytes", Bytes(11, 0), KAV_FORMAT_ERR, -1},
        {"three bytes", Bytes(3, 'c'), KAV_FORMAT_ERR, -1},
        {"another type", icctest::xyzTag(1, 1, 1), KAV_FORMAT_ERR, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCIccCurve_t curve;
        // The filler makes any field that the decoder leaves unset visible, in the failing cases
        // too.
        std::memset(&curve, 0x5A, sizeof curve);
        const kav_c_status_t st =
            KavCIccProfile_decodeCurve(c.tag.data(), static_cast<uint32_t>(c.tag.size()), &curve);
        ASSERT_EQ(st, c.status);
        // The flags are added up to count how many are set: exactly one after a success, none
        // after a failure.
        const int kinds = curve.isIdentity + curve.isGamma + curve.isSampled + curve.isParametric;
        EXPECT_EQ(kinds, st == KAV_OK ? 1 : 0);
        if (st != KAV_OK) {
            EXPECT_EQ(curve.sampledValues, nullptr);
        }
        if (c.kind == 0) {
            EXPECT_TRUE(curve.isIdentity);
        }
        if (c.kind == 1) {
            EXPECT_EQ(curve.gamma, 2.19921875);
        }
        if (c.kind == 2) {
            ASSERT_EQ(curve.sampledCount, 3u);
            // Samples are scaled by 65535, so that the largest 16-bit value becomes 1.0.
            EXPECT_EQ(curve.sampledValues[2], 3 / 65535.0);
        }
        if (c.kind == 3) {
            // Byte 9 is the low byte of the function type and tells the two successful para cases
            // apart. 2.2 and 2.4 are not multiples of 1/65536, hence the tolerance.
            EXPECT_NEAR(curve.parametricParams[0], c.tag[9] == 0 ? 2.2 : 2.4, 1e-4);
        }
        // Runs after failures too, which works only if the decoder left the pointer null and not
        // the filler.
        KavCIccProfile_freeCurve(&curve);
        EXPECT_EQ(curve.sampledValues, nullptr);
        EXPECT_FALSE(curve.isSampled);
    }
    KavCIccCurve_t curve;
    EXPECT_EQ(KavCIccProfile_decodeCurve(nullptr, 12, &curve), KAV_PARAM_ERR);
    KavCIccProfile_freeCurve(nullptr);
}

TEST(KavCIccProfile, Texts) {
    const auto put = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
        return b;
    };
    Bytes textTag = icctest::tagHead("text");
    const std::string t = "no copyright";
    textTag.insert(textTag.end(), t.begin(), t.end());
    // The high surrogate is the last unit of the tag, so a decoder that looks for its partner
    // without checking the length would read past the end. Cut to 15 bytes, the same tag lacks
    // part of its fixed fields.
    const Bytes hiEnd = mlucTag({'A', 0xD83D});
    struct Case {
        const char *name;
        Bytes tag;
        kav_c_status_t status;
        std::string text;
    };
    // The last counted byte of a desc is dropped whatever it is, so "xyz" with count 3 gives "xy".
    // Sums that would wrap in 32 bits: 12 + 0xFFFFFFF8 is 4, 16 + 0xFFFFFFF8 is 8, and 0xFFFFFFFF
    // + 2 is 1. The pair D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in
    // UTF-8. A surrogate without its partner becomes U+FFFD, the bytes EF BF BD, and the unit
    // after it is kept.
    const Case cases[] = {
        {"text", textTag, KAV_OK, "no copyright"},
        {"text of 8 bytes", icctest::tagHead("text"), KAV_OK, ""},
        {"desc count 4 and abc", descTag(4, std::string("abc\0", 4)), KAV_OK, "abc"},
        {"desc terminator not NUL", descTag(3, "xyz"), KAV_OK, "xy"},
        {"desc count 0", descTag(0, "abc"), KAV_FORMAT_ERR, ""},
        {"desc past the tag", descTag(5, "abc"), KAV_FORMAT_ERR, ""},
        {"desc count wrapping 32 bits", descTag(0xFFFFFFF8, "abcdefgh"), KAV_FORMAT_ERR, ""},
        {"mluc A then a high surrogate ending the text", hiEnd, KAV_OK, "A\xEF\xBF\xBD"},
        {"mluc surrogate pair", mlucTag({0xD83D, 0xDE00, 'z'}), KAV_OK, "\xF0\x9F\x98\x80z"},
        {"mluc lone low surrogate", mlucTag({0xDC00, 'b'}), KAV_OK, "\xEF\xBF\xBD" "b"},
        {"mluc high then a letter", mlucTag({0xD800, 'c'}), KAV_OK, "\xEF\xBF\xBD" "c"},
        {"mluc two and three bytes", mlucTag({0xE9, 0x4E2D}), KAV_OK, "\xC3\xA9\xE4\xB8\xAD"},
        {"mluc NUL ends the text", mlucTag({'a', 0, 'b'}), KAV_OK, "a"},
        {"mluc no records", mlucTag({'a'}, 12, 0), KAV_FORMAT_ERR, ""},
        {"mluc record size 11", mlucTag({'a'}, 11), KAV_FORMAT_ERR, ""},
        {"mluc record size wrapping 32 bits", mlucTag({'a'}, 0xFFFFFFF8), KAV_FORMAT_ERR, ""},
        {"mluc odd length", put(mlucTag({'a', 'b'}), 20, 3), KAV_FORMAT_ERR, ""},
        {"mluc offset wrapping 32 bits", put(mlucTag({'a'}), 24, 0xFFFFFFFF), KAV_FORMAT_ERR, ""},
        {"mluc text past the tag", put(mlucTag({'a'}), 20, 4), KAV_FORMAT_ERR, ""},
        {"mluc of 15 bytes", Bytes(hiEnd.begin(), hiEnd.begin() + 15), KAV_FORMAT_ERR, ""},
        {"another type", icctest::xyzTag(1, 1, 1), KAV_FORMAT_ERR, ""},
        {"three bytes", Bytes(3, 't'), KAV_FORMAT_ERR, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kav_c_status_t st;
        const std::string got = text(c.tag, &st);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(got, c.text);
    }
    char *out = nullptr;
    EXPECT_EQ(KavCIccProfile_decodeText(nullptr, 10, &out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccProfile_decodeText(textTag.data(), 10, nullptr), KAV_PARAM_ERR);
}

// Every profile of icc-profiles-free: the header and description as
// LittleCMS reads them, every tag inside the profile, every tag of a type
// the library decodes decoded, and transforms built where the profile has
// what they need.
TEST(KavCIccProfile, DebianProfilesParse) {
    size_t seen = 0;
    for (const auto &c : kavtest::oracleCases("icc_cms", 4, 20)) {
        // The same table holds rows of other kinds, which this test skips.
        if (c[0] != "profile") continue;
        SCOPED_TRACE(c[1]);
        ++seen;
        const Bytes b = kavtest::bytesOf(kavtest::oracleBytes(c[2]));
        std::vector<std::string> info;
        std::stringstream ss(c[3]);
        // The five parts are device class, data colour space, PCS, version and description; a
        // description of "-" means there is none to compare.
        for (std::string f; std::getline(ss, f, ',');) info.push_back(f);
        ASSERT_EQ(info.size(), 5u);
        KavCIccProfile_t p;
        ASSERT_EQ(parse(b, &p), KAV_OK);
        char s[5];
        KavCIcc_fourCcToString(p.header.deviceClass, s);
        // Signatures are padded to four characters, so only as many as the expected text has are
        // compared.
        EXPECT_EQ(info[0], std::string(s).substr(0, info[0].size()));
        KavCIcc_fourCcToString(p.header.dataColourSpace, s);
        EXPECT_EQ(info[1], std::string(s).substr(0, info[1].size()));
        KavCIcc_fourCcToString(p.header.pcs, s);
        EXPECT_EQ(info[2], std::string(s).substr(0, info[2].size()));
        EXPECT_EQ(info[3], std::to_string(p.header.versionMajor) + "." + std::to_string(p.header.versionMinor));
        const uint8_t *data = nullptr;
        uint32_t size = 0, type = 0;
        if (info[4] != "-") {
            ASSERT_TRUE(KavCIccProfile_getTag(&p, 0x64657363, &type, &data, &size));
            kav_c_status_t st;
            EXPECT_EQ(text(Bytes(data, data + size), &st), kavtest::oracleBytes(info[4]));
            EXPECT_EQ(st, KAV_OK);
        }
        ASSERT_GT(p.tagCount, 0u);
        for (uint32_t i = 0; i < p.tagCount; ++i) {
            // SCOPED_TRACE keeps its own copy of the text, so s can be reused for the type below.
            KavCIcc_fourCcToString(p.tags[i].signature, s);
            SCOPED_TRACE(s);
            // The lookup goes by signature, so if a profile repeats one, the first tag is examined
            // again and not the later entry.
            ASSERT_TRUE(KavCIccProfile_getTag(&p, p.tags[i].signature, &type, &data, &size));
            KavCIcc_fourCcToString(type, s);
            const std::string t = s;
            if (t == "XYZ ") {
                KavCIccXyz_t xyz;
                EXPECT_EQ(KavCIccProfile_decodeXyz(data, size, &xyz), KAV_OK);
            } else if (t == "curv" || t == "para") {
                KavCIccCurve_t curve;
                EXPECT_EQ(KavCIccProfile_decodeCurve(data, size, &curve), KAV_OK);
                KavCIccProfile_freeCurve(&curve);
            } else if (t == "text" || t == "desc" || t == "mluc") {
                char *out = nullptr;
                EXPECT_EQ(KavCIccProfile_decodeText(data, size, &out), KAV_OK);
                // The caller owns the decoded text and must give it back through the library's own
                // allocator.
                kav_mem_free(out);
            } else if (t == "mft1" || t == "mft2") {
                KavCIccLut_t lut;
                EXPECT_EQ(KavCIccLut_parse(data, size, &lut), KAV_OK);
                KavCIccLut_destroy(&lut);
            }
        }
        // RGB, Lab and XYZ device spaces have what a device-to-PCS
        // transform needs; grey profiles have neither LUT nor colourants.
        KavCIccTransform_t t;
        const bool grey = info[1] == "GRAY";
        EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&p, &t), grey ? KAV_FORMAT_ERR : KAV_OK);
        if (!grey) {
            EXPECT_EQ(t.deviceChannels, 3);
        }
        // Also runs after the refused build of a grey profile, so destroy has to cope with what a
        // failed build leaves in t.
        KavCIccTransform_destroy(&t);
        KavCIccProfile_destroy(&p);
    }
    EXPECT_GE(seen, 14u) << "icc-profiles-free is not installed on the build host";
}

// With any allocation failing, the reader and decoders answer KAV_MEM_ERR
// and hand out nothing.
TEST(KavCIccProfile, AllocationFailures) {
    const Bytes profile = icctest::profileOf({{"rTRC", icctest::curvTag({0, 100, 65535})},
                                              {"desc", descTag(4, std::string("abc\0", 4))}});
    const Bytes curve = icctest::curvTag({0, 100, 65535});
    const Bytes mluc = mlucTag({'h', 'i'});
    // The lambda is run again and again with a different allocation failing. disarm() tells
    // whether one failed in this run; if none did, the parse had all its memory and must succeed.
    // The lower bound of 1 shows that at least one failure was really tried.
    EXPECT_GE(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCIccProfile_t p;
        std::memset(&p, 0, sizeof p);
        const kav_c_status_t st = parse(profile, &p);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(p.tagCount, 2u);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(p.tags, nullptr);
        }
        KavCIccProfile_destroy(&p);
    }), 1);
    EXPECT_GE(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // Left uninitialised on purpose of the check: the decoder itself has to clear the curve
        // before it can fail, or freeCurve below would work on garbage.
        KavCIccCurve_t c;
        const kav_c_status_t st = KavCIccProfile_decodeCurve(curve.data(), static_cast<uint32_t>(curve.size()), &c);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(c.sampledCount, 3u);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(c.sampledValues, nullptr);
            EXPECT_FALSE(c.isSampled);
        }
        KavCIccProfile_freeCurve(&c);
    }), 1);
    // The address of profile only marks the second round, which decodes a desc tag; the profile's
    // bytes are not decoded as text. Both text types allocate their result, so each gets its own
    // run.
    for (const Bytes *tag : {&mluc, &profile}) {
        const Bytes t = tag == &profile ? descTag(4, std::string("abc\0", 4)) : *tag;
        EXPECT_GE(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            char *out = nullptr;
            const kav_c_status_t st = KavCIccProfile_decodeText(t.data(), static_cast<uint32_t>(t.size()), &out);
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_FALSE(kavtest::takeText(out).empty());
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(out, nullptr);
            }
        }), 1);
    }
}
