/*
 * Builds small JPEG files in memory and checks what the marker reader makes of them on the way to
 * each scan. A test writes segments with the builder, hands the bytes to a reader and calls for
 * the next scan; that call parses all segments before the scan, so tables, frame, colour space and
 * ICC profile are looked at only after it. The restart checks also start there, with the source
 * standing at the entropy data. Malformed input has to come back as a status, while an unusable
 * ICC profile is merely dropped.
 */
#include "kavCMedia/image/jpeg/KavCMediaJpegMarkers.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavJpegTestBuilder.h"
#include "KavTestSupport.h"

namespace {

using kavjpegtest::JpegBuilder;

struct Reader {
    KavCMedia_JpegSource_t src;
    KavCMedia_JpegMarkerReader_t r;
    std::vector<uint8_t> data;
    // The parameter is d so that data in the body names the member, which is already filled and
    // lives as long as the source set up on it. The check is an EXPECT because gtest's ASSERT
    // macros return and cannot be used in a constructor.
    explicit Reader(std::vector<uint8_t> d) : data(std::move(d)) {
        KavCMedia_JpegSource_initMemory(&src, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(KavCMedia_JpegMarkerReader_init(&r, &src), KAV_OK);
    }
    ~Reader() { KavCMedia_JpegMarkerReader_destroy(&r); }
    kav_c_status_t next(KavCMedia_JpegScan_t *scan, bool *atEnd) {
        return KavCMedia_JpegMarkerReader_nextScan(&r, scan, atEnd);
    }
};

// Component id 1, sampling 1x1 (a nibble each way), quantisation table 0: the three bytes a frame
// header holds per component.
const std::vector<uint8_t> kGrey = {1, 0x11, 0};

// Sequence number and count are written as given, with no check between them, so a test can make
// sets that contradict each other.
std::vector<uint8_t> iccChunk(uint8_t seq, uint8_t count, const std::string &data) {
    std::vector<uint8_t> body(std::begin("ICC_PROFILE"), std::end("ICC_PROFILE"));  // with its NUL
    body.push_back(seq);
    body.push_back(count);
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

TEST(KavCMediaJpegMarkers, SegmentTable) {
    struct Case {
        const char *name;
        void (*build)(JpegBuilder &);
        kav_c_status_t status;
    };
    const Case cases[] = {
        {"16-bit DQT above 255", [](JpegBuilder &j) {
             // High nibble 1 means 16-bit entries, low nibble 1 is the table number. Each entry is
             // 0x012C, which is 300 and would not fit an 8-bit table.
             std::vector<uint8_t> body{0x11};
             for (int i = 0; i < 64; ++i) {
                 body.push_back(0x01);
                 body.push_back(0x2C);
             }
             j.segment(0xDB, body);
         }, KAV_OK},
        {"DQT zero entry", [](JpegBuilder &j) { j.dqt(0); }, KAV_FORMAT_ERR},
        {"DQT short", [](JpegBuilder &j) { j.segment(0xDB, {0, 1, 2}); }, KAV_FORMAT_ERR},
        {"DQT empty", [](JpegBuilder &j) { j.segment(0xDB, {}); }, KAV_OK},
        {"DHT empty", [](JpegBuilder &j) { j.segment(0xC4, {}); }, KAV_OK},
        {"DHT with 5 spare bytes", [](JpegBuilder &j) {
             // A complete table first: class and number, sixteen counts with one code of length 1,
             // and its symbol 7. The five bytes added after it are fewer than the 17 that another
             // table's header and counts need.
             std::vector<uint8_t> body{0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
             body.insert(body.end(), 5, 0);
             j.segment(0xC4, body);
         }, KAV_FORMAT_ERR},
        {"DHT class 2", [](JpegBuilder &j) {
             // Only the class nibble is wrong here; counts and symbol agree.
             std::vector<uint8_t> body{0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
             j.segment(0xC4, body);
         }, KAV_FORMAT_ERR},
        {"DHT over-subscribed", [](JpegBuilder &j) {
             // Three codes of length 1, where one bit allows two. All three symbols are present,
             // so the length of the segment is not what fails.
             std::vector<uint8_t> body{0x10, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
             j.segment(0xC4, body);
         }, KAV_FORMAT_ERR},
        {"DRI short", [](JpegBuilder &j) { j.segment(0xDD, {0}); }, KAV_FORMAT_ERR},
        {"segment length 1", [](JpegBuilder &j) { j.raw({0xFF, 0xFE, 0x00, 0x01}); }, KAV_FORMAT_ERR},
        {"segment cut short", [](JpegBuilder &j) { j.raw({0xFF, 0xFE, 0x00, 0x10, 1, 2}); }, KAV_FORMAT_ERR},
        {"scan before frame", [](JpegBuilder &j) { j.sos({1}, 0, 63, 0); }, KAV_FORMAT_ERR},
        {"comments and APP1 skipped", [](JpegBuilder &j) {
             j.segment(0xFE, {'h', 'i'});
             // The body looks like an EOI marker. The reader must step over it by length;
             // searching for the next 0xFF would end the file here.
             j.segment(0xE1, {0xFF, 0xD9});
         }, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JpegBuilder j;
        c.build(j);
        // The good cases need a frame and a scan for the reader to arrive at. The bad ones end
        // with their own bytes.
        if (c.status == KAV_OK) {
            j.sof(0xC0, 8, 8, {kGrey});
            j.sos({1}, 0, 63, 0);
        }
        Reader rd(j.b);
        KavCMedia_JpegScan_t scan;
        // Starts as true so that the false expected below proves the call wrote it.
        bool atEnd = true;
        EXPECT_EQ(rd.next(&scan, &atEnd), c.status);
        if (c.status == KAV_OK) {
            EXPECT_FALSE(atEnd);
            EXPECT_EQ(scan.componentCount, 1);
        }
    }
}

TEST(KavCMediaJpegMarkers, QuantisationTablesAreStoredInNaturalOrder) {
    JpegBuilder j;
    std::vector<uint8_t> body{0x12};  // 16-bit, table 2
    for (int k = 0; k < 64; ++k) {
        // High byte first: 300 is stored as 0x01 0x2C and the last value, 363, as 0x01 0x6B. All
        // 64 values differ, so a misplaced entry shows.
        body.push_back(static_cast<uint8_t>((300 + k) >> 8));
        body.push_back(static_cast<uint8_t>(300 + k));
    }
    j.segment(0xDB, body);
    j.sof(0xC1, 8, 8, {{1, 0x11, 2}});
    j.sos({1}, 0, 63, 0);
    Reader rd(j.b);
    KavCMedia_JpegScan_t scan;
    bool atEnd = false;
    ASSERT_EQ(rd.next(&scan, &atEnd), KAV_OK);
    EXPECT_TRUE(rd.r.quantDefined[2]);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(rd.r.quant[2][KAV_JPEG_ZIGZAG[k]], 300 + k);
    EXPECT_EQ(rd.r.frame.sofMarker, 0xC1);
}

TEST(KavCMediaJpegMarkers, ColourSpaceFromMarkersAndIds) {
    struct Case {
        const char *name;
        bool jfif, adobe;
        uint8_t transform;
        std::vector<uint8_t> ids;
        KavCMedia_JpegColorSpace_t cs;
    };
    // The rows fix which hint wins: JFIF overrides Adobe's transform 0, Adobe's transform decides
    // when there is no JFIF, then the letters R, G, B as ids, and last the number of components.
    const Case cases[] = {
        {"Adobe transform 0", false, true, 0, {1, 2, 3}, KAV_JPEG_COLOR_RGB},
        {"Adobe transform 0 with JFIF", true, true, 0, {1, 2, 3}, KAV_JPEG_COLOR_YCBCR},
        {"Adobe transform 1", false, true, 1, {1, 2, 3}, KAV_JPEG_COLOR_YCBCR},
        {"ids R G B", false, false, 0, {'R', 'G', 'B'}, KAV_JPEG_COLOR_RGB},
        {"plain three", false, false, 0, {1, 2, 3}, KAV_JPEG_COLOR_YCBCR},
        {"four plain", false, false, 0, {1, 2, 3, 4}, KAV_JPEG_COLOR_CMYK},
        {"four Adobe transform 2", false, true, 2, {1, 2, 3, 4}, KAV_JPEG_COLOR_YCCK},
        {"one", false, false, 0, {1}, KAV_JPEG_COLOR_GRAY},
        {"two", false, false, 0, {1, 2}, KAV_JPEG_COLOR_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JpegBuilder j;
        if (c.jfif) j.segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        if (c.adobe) j.segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, c.transform});
        std::vector<std::vector<uint8_t>> comps;
        for (uint8_t id : c.ids) comps.push_back({id, 0x11, 0});
        j.sof(0xC0, 8, 8, comps);
        // Naming the first component alone is enough, since the colour space belongs to the frame
        // and not to the scan.
        j.sos({c.ids[0]}, 0, 63, 0);
        Reader rd(j.b);
        KavCMedia_JpegScan_t scan;
        bool atEnd = false;
        ASSERT_EQ(rd.next(&scan, &atEnd), KAV_OK);
        EXPECT_EQ(rd.r.frame.colorSpace, c.cs);
    }
}

TEST(KavCMediaJpegMarkers, IccChunks) {
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> chunks;
        std::string profile;  // "" for none
    };
    const Case cases[] = {
        {"in order", {iccChunk(1, 2, "abc"), iccChunk(2, 2, "de")}, "abcde"},
        {"out of order", {iccChunk(2, 2, "de"), iccChunk(1, 2, "abc")}, "abcde"},
        {"repeated number", {iccChunk(1, 2, "abc"), iccChunk(1, 2, "de")}, ""},
        {"counts differ", {iccChunk(1, 2, "abc"), iccChunk(2, 3, "de")}, ""},
        {"missing chunk", {iccChunk(1, 2, "abc")}, ""},
        {"sequence 0", {iccChunk(0, 1, "abc")}, ""},
        {"all empty", {iccChunk(1, 1, "")}, ""},
        {"empty chunk among others", {iccChunk(1, 2, ""), iccChunk(2, 2, "x")}, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JpegBuilder j;
        for (const auto &chunk : c.chunks) j.segment(0xE2, chunk);
        j.sof(0xC0, 8, 8, {kGrey});
        j.sos({1}, 0, 63, 0);
        Reader rd(j.b);
        KavCMedia_JpegScan_t scan;
        bool atEnd = false;
        ASSERT_EQ(rd.next(&scan, &atEnd), KAV_OK);
        // A value no case yields, so size must be set to 0 when there is no profile. The string
        // below is built from p and size before p is compared with null.
        uint32_t size = 77;
        uint8_t *p = KavCMedia_JpegMarkerReader_takeIccProfile(&rd.r, &size);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), size), c.profile);
        EXPECT_EQ(p == nullptr, c.profile.empty());
        // The profile taken belongs to the caller. In the cases without one this passes null.
        kav_mem_free(p);
    }
}

TEST(KavCMediaJpegMarkers, EndsAndRestarts) {
    // No EOI after the scan: the end is reported as for EOI, and again after.
    JpegBuilder j;
    j.sof(0xC0, 8, 8, {kGrey});
    j.sos({1}, 0, 63, 0);
    j.raw({0x12, 0x34});
    Reader rd(j.b);
    KavCMedia_JpegScan_t scan;
    bool atEnd = false;
    ASSERT_EQ(rd.next(&scan, &atEnd), KAV_OK);
    EXPECT_FALSE(atEnd);
    ASSERT_EQ(rd.next(&scan, &atEnd), KAV_OK);
    EXPECT_TRUE(atEnd);
    ASSERT_EQ(rd.next(&scan, &atEnd), KAV_OK);
    EXPECT_TRUE(atEnd);

    // A restart point on EOI: 0xD9 is returned and stays pending.
    JpegBuilder k;
    k.sof(0xC0, 8, 8, {kGrey});
    k.sos({1}, 0, 63, 0);
    k.raw({0xFF, 0xD3, 0xFF, 0xD9});
    Reader rk(k.b);
    ASSERT_EQ(rk.next(&scan, &atEnd), KAV_OK);
    // The marker is returned as found: 0xD3 comes back although it is the first restart of the
    // scan, so comparing it with the expected number is up to the caller.
    EXPECT_EQ(KavCMedia_JpegMarkerReader_readRestart(&rk.r), 0xD3);
    EXPECT_EQ(KavCMedia_JpegMarkerReader_readRestart(&rk.r), 0xD9);
    EXPECT_EQ(rk.r.pendingMarker, 0xD9);
    ASSERT_EQ(rk.next(&scan, &atEnd), KAV_OK);
    EXPECT_TRUE(atEnd);

    // Not on a 0xFF: no marker.
    JpegBuilder m;
    m.sof(0xC0, 8, 8, {kGrey});
    m.sos({1}, 0, 63, 0);
    m.raw({0x00, 0xFF, 0xD0});
    Reader rm(m.b);
    ASSERT_EQ(rm.next(&scan, &atEnd), KAV_OK);
    // A restart marker does follow one byte later, but the reader looks only at the current
    // position and does not search ahead.
    EXPECT_EQ(KavCMedia_JpegMarkerReader_readRestart(&rm.r), -1);

    // Left uninitialised on purpose of the next call only: the null reader has to be refused
    // before the source is read.
    KavCMedia_JpegSource_t src;
    EXPECT_EQ(KavCMedia_JpegMarkerReader_init(nullptr, &src), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_JpegMarkerReader_init(&rm.r, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_JpegMarkerReader_nextScan(&rm.r, nullptr, &atEnd), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_JpegMarkerReader_nextScan(&rm.r, &scan, nullptr), KAV_PARAM_ERR);
}

}  // namespace
