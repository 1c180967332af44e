#include "kavCMedia/h264/KavCMediaH264Dpb.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include "KavH264TestBits.h"
#include "KavH264TestDecode.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using kavh264test::append;
using kavh264test::nal;

// Decodes packets and records the sequence numbers of the frames each call
// hands out: frames carry the number of the packet that started their
// picture, so the record is the output order.
struct Decoder {
    KavCMedia_H264Decoder_t *d = nullptr;
    std::vector<std::vector<uint64_t>> calls;
    Decoder() { EXPECT_EQ(KavCMedia_H264Decoder_create(&d), KAV_OK); }
    ~Decoder() { KavCMedia_H264Decoder_destroy(&d); }
    KavCMedia_H264Engine_t *engine() const { return d->engine; }
    kav_c_status_t decode(const Bytes &bytes, uint64_t seq = 0) {
        KavCMedia_Packet_t *p = nullptr;
        EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                                        const_cast<uint8_t *>(bytes.data()), bytes.size(), nullptr, nullptr, &p),
                  KAV_OK);
        KavCMedia_Packet_setSequenceNumber(p, seq);
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t n = 0;
        const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(d, p, &out, &n);
        record(out, n);
        KavCMedia_Packet_release(&p);
        return st;
    }
    void flush() {
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(KavCMedia_H264Decoder_flush(d, &out, &n), KAV_OK);
        record(out, n);
    }
    void record(KavCMedia_ImageFrame_t **out, uint32_t n) {
        std::vector<uint64_t> seqs;
        for (uint32_t i = 0; i < n; ++i) seqs.push_back(KavCMedia_ImageFrame_getSequenceNumber(out[i]));
        calls.push_back(seqs);
        KavCMedia_H264Decoder_freeFrames(&out, n);
    }
    std::vector<uint64_t> all() const {
        std::vector<uint64_t> v;
        for (const auto &c : calls) v.insert(v.end(), c.begin(), c.end());
        return v;
    }
};

Bytes sets(const kavh264test::Sps &sps = {}, const kavh264test::Pps &pps = {}) {
    Bytes b = nal(3, 7, sps.rbsp());
    append(b, nal(3, 8, pps.rbsp()));
    return b;
}

kavh264test::Slice pSlice(uint32_t frameNum, uint32_t pocLsb, uint32_t refIdc = 2) {
    kavh264test::Slice s;
    s.type = 1;
    s.refIdc = refIdc;
    s.sliceType = 5;
    s.frameNum = frameNum;
    s.pocLsb = pocLsb;
    return s;
}

// Output order follows the order counts, held back by the reorder depth the
// stream declares; without a declaration and with order counts of type 2,
// every picture leaves as soon as it is stored.
TEST(KavCMediaH264Dpb, OutputOrderTable) {
    struct Case {
        const char *name;
        uint32_t pocType;
        bool restriction;
        uint32_t reorder;
        std::vector<uint32_t> pocLsbs;  // of the pictures after the IDR picture (lsb 0)
        std::vector<uint64_t> order;    // packet numbers in output order
    };
    const Case cases[] = {
        {"reorder 2: 0 8 4 2 6", 0, true, 2, {8, 4, 2, 6}, {0, 3, 2, 4, 1}},
        {"reorder 0 outputs in decoding order", 0, true, 0, {8, 4, 2, 6}, {0, 1, 2, 3, 4}},
        {"type 2 without restriction", 2, false, 0, {0, 0, 0, 0}, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        kavh264test::Sps sps;
        sps.pocType = c.pocType;
        sps.maxRefFrames = 4;
        sps.vui = c.restriction;
        sps.restriction = c.restriction;
        sps.reorder = c.reorder;
        sps.decBuffering = 4;
        kavtest::CaptureFd cap(2);
        Bytes first = sets(sps);
        kavh264test::Slice idr;
        if (c.pocType != 0) idr.pocLsbBits = 0;
        append(first, idr.unit());
        EXPECT_EQ(dec.decode(first, 0), KAV_OK);
        for (size_t i = 0; i < c.pocLsbs.size(); ++i) {
            kavh264test::Slice s = pSlice(static_cast<uint32_t>(i + 1), c.pocLsbs[i]);
            if (c.pocType != 0) s.pocLsbBits = 0;
            EXPECT_EQ(dec.decode(s.unit(), i + 1), KAV_OK);
        }
        dec.flush();
        EXPECT_EQ(dec.all(), c.order);
    }
}

// A damaged frame_num fills its gap with at most max(num_ref_frames, 1)
// inferred frames, all short-term references that are never output.
TEST(KavCMediaH264Dpb, FrameNumGapTable) {
    struct Case {
        const char *name;
        uint32_t maxRefFrames, log2MaxFrameNumMinus4, jumpTo;
        uint32_t inferred;
    };
    const Case cases[] = {
        {"3 to 7 infers 4, 5 and 6", 4, 0, 7, 3},
        {"a jump over 4000 numbers infers one frame", 1, 8, 4000, 1},
        {"no reference frames still infers one", 0, 8, 4000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        kavh264test::Sps sps;
        sps.maxRefFrames = c.maxRefFrames;
        sps.log2MaxFrameNumMinus4 = c.log2MaxFrameNumMinus4;
        std::vector<kav_c_status_t> st;
        std::string log;
        {
            kavtest::CaptureFd cap(2);
            Bytes first = sets(sps);
            kavh264test::Slice idr;
            idr.frameNumBits = 4 + c.log2MaxFrameNumMinus4;
            append(first, idr.unit());
            st.push_back(dec.decode(first, 0));
            for (uint32_t fn : {1u, 2u, 3u, c.jumpTo}) {
                kavh264test::Slice s = pSlice(fn, 2 * std::min(fn, 4u));
                s.frameNumBits = idr.frameNumBits;
                st.push_back(dec.decode(s.unit(), fn));
            }
            log = cap.text();
        }
        EXPECT_EQ(st, std::vector<kav_c_status_t>(5, KAV_OK));
        EXPECT_NE(log.find("KavCMedia_H264: frame_num jumped from 3 to " + std::to_string(c.jumpTo) +
                           " -- pictures were lost\n"),
                  std::string::npos);
        const KavCMedia_H264Engine_t *e = dec.engine();
        // Pictures started, inferred frames included: the gap cost a few.
        EXPECT_LT(e->nextPicId, 12);
        uint32_t inferred = 0;
        for (uint32_t i = 0; i < e->numFrames; ++i) {
            const KavCMedia_H264Picture_t *f = e->frames[i];
            if (!f->nonExisting || !f->isRef) continue;
            ++inferred;
            EXPECT_FALSE(f->neededForOutput);
            EXPECT_LT(f->frameNum, c.jumpTo);
            EXPECT_GE(f->frameNum, c.jumpTo - c.inferred);
        }
        if (c.maxRefFrames >= c.inferred + 1) {
            EXPECT_EQ(inferred, c.inferred);
        } else {
            EXPECT_LE(inferred, std::max(c.maxRefFrames, 1u));
        }
        dec.flush();
        EXPECT_EQ(dec.all(), (std::vector<uint64_t>{0, 1, 2, 3, c.jumpTo}));
    }
}

// Reference lists: a P slice asking for three entries in a stream with one
// reference frame gets that frame three times; an I slice gets no list.
TEST(KavCMediaH264Dpb, ShortListsRepeatTheirFirstEntry) {
    Decoder dec;
    kavh264test::Pps pps;
    pps.refIdxMinus1[0] = 2;
    kavtest::CaptureFd cap(2);
    Bytes first = sets({}, pps);
    append(first, kavh264test::Slice().unit());
    EXPECT_EQ(dec.decode(first, 0), KAV_OK);
    EXPECT_EQ(dec.decode(pSlice(1, 2).unit(), 1), KAV_OK);
    KavCMedia_H264Engine_t *e = dec.engine();
    ASSERT_NE(e->cur, nullptr);
    KavCMedia_H264SliceCtx_t slice{};
    slice.sh = &e->sh;
    ASSERT_EQ(KavCMedia_H264Dpb_buildRefLists(e, &slice), KAV_OK);
    ASSERT_NE(slice.refList[0][0], nullptr);
    EXPECT_EQ(slice.refList[0][0]->frameNum, 0u);
    EXPECT_EQ(slice.refList[0][1], slice.refList[0][0]);
    EXPECT_EQ(slice.refList[0][2], slice.refList[0][0]);
    EXPECT_EQ(slice.refList[0][3], nullptr);
    KavCMedia_H264SliceHeader_t intra = e->sh;
    intra.sliceType = KAV_H264_SLICE_I;
    slice.sh = &intra;
    ASSERT_EQ(KavCMedia_H264Dpb_buildRefLists(e, &slice), KAV_OK);
    EXPECT_EQ(slice.refList[0][0], nullptr);
}

// Where the slots' samples and records lie. Rows a multiple of 1 KiB long
// and planes starting at equal offsets from a 4 KiB boundary make the
// reference reads of motion compensation collide in the caches with the
// writes to the picture being decoded; every plane and record array starts
// on a cache line, and the slots' planes are not 4 KiB apart.
TEST(KavCMediaH264Dpb, SlotLayoutAvoidsAliasing) {
    struct Case {
        const char *name;
        uint32_t profile, chromaFormat, bitDepthMinus8, widthMbs;
    };
    const Case cases[] = {
        {"176 wide 4:2:0", 66, 1, 0, 11},
        {"1024 wide 4:2:0: luma rows of 1 KiB, chroma of 512 bytes", 66, 1, 0, 64},
        {"1280 wide 4:2:0", 66, 1, 0, 80},
        {"512 wide 4:4:4 at 10 bits: rows of 1 KiB in every plane", 244, 3, 2, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        kavh264test::Sps sps;
        sps.profile = c.profile;
        sps.chromaFormat = c.chromaFormat;
        sps.bitDepthLumaMinus8 = sps.bitDepthChromaMinus8 = c.bitDepthMinus8;
        sps.widthMbsMinus1 = c.widthMbs - 1;
        sps.heightMapUnitsMinus1 = 1;
        sps.maxRefFrames = 4;
        {
            kavtest::CaptureFd cap(2);
            Bytes first = sets(sps);
            append(first, kavh264test::Slice().unit());
            EXPECT_EQ(dec.decode(first, 0), KAV_OK);
            for (uint32_t fn = 1; fn < 5; ++fn) EXPECT_EQ(dec.decode(pSlice(fn, 2 * fn).unit(), fn), KAV_OK);
        }
        const KavCMedia_H264Engine_t *e = dec.engine();
        ASSERT_GE(e->numFrames, 5u);
        std::vector<uintptr_t> lumaPages;
        for (uint32_t i = 0; i < e->numFrames; ++i) {
            const KavCMedia_H264Picture_t *f = e->frames[i];
            const size_t bps = f->highBitDepth ? 2 : 1;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f->mbs) % 64, 0u);
            std::vector<uintptr_t> pages;
            for (uint32_t p = 0; p < 3; ++p) {
                ASSERT_NE(f->planes[p], nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(f->planes[p]) % 64, 0u) << "plane " << p;
                EXPECT_NE(bps * f->strides[p] % 1024, 0u) << "plane " << p;
                EXPECT_GE(f->strides[p], (16u * c.widthMbs) >> (p != 0 && c.chromaFormat != 3 ? 1 : 0));
                pages.push_back(reinterpret_cast<uintptr_t>(f->planes[p]) % 4096);
            }
            for (size_t a = 0; a < pages.size(); ++a)
                for (size_t b = a + 1; b < pages.size(); ++b) EXPECT_NE(pages[a], pages[b]) << "planes " << a << b;
            lumaPages.push_back(pages[0]);
        }
        for (size_t a = 0; a < lumaPages.size(); ++a)
            for (size_t b = a + 1; b < lumaPages.size(); ++b) EXPECT_NE(lumaPages[a], lumaPages[b]) << "slots " << a << b;
    }
}

// Memory-management operation 5 resets order counts and frame numbers: a
// frame with counts 40 and 41 ends with 0 and 1, frame_num 0, and is
// output before the pictures that follow it although their lsb is smaller.
TEST(KavCMediaH264Dpb, OperationFiveResetsTheOrderCount) {
    Decoder dec;
    kavh264test::Sps sps;
    sps.maxRefFrames = 2;
    kavtest::CaptureFd cap(2);
    Bytes first = sets(sps);
    append(first, kavh264test::Slice().unit());
    EXPECT_EQ(dec.decode(first, 0), KAV_OK);
    kavh264test::Slice s = pSlice(1, 40);
    s.adaptive = true;
    s.mmco = {5};
    EXPECT_EQ(dec.decode(s.unit(), 1), KAV_OK);
    EXPECT_EQ(dec.decode(pSlice(1, 2).unit(), 2), KAV_OK);
    const KavCMedia_H264Engine_t *e = dec.engine();
    bool found = false;
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        const KavCMedia_H264Picture_t *f = e->frames[i];
        if (f->sequenceNumber != 1) continue;
        found = true;
        EXPECT_EQ(f->topPoc, 0);
        EXPECT_EQ(f->frameNum, 0u);
    }
    EXPECT_TRUE(found);
    dec.flush();
    EXPECT_EQ(dec.all(), (std::vector<uint64_t>{0, 1, 2}));
}

struct StreamRow {
    std::string file, profile, size, format, frames, md5;
};

// Rows of a table of the shared H.264 data (file, profile, size, format,
// frames, MD5), through the shared table reader.
std::vector<StreamRow> readTable(const std::string &name) {
    std::vector<std::vector<std::string>> table;
    std::vector<StreamRow> rows;
    if (!kavtest::readTable(kavtest::sharedDataPath("h264/" + name), &table)) return rows;
    for (std::vector<std::string> &f : table) {
        f.resize(6);
        if (!f[0].empty()) rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
}

class SizeSink : public kavtool::FrameSink {
public:
    bool write(const uint8_t *, size_t size) override {
        bytes += size;
        return true;
    }
    uint64_t bytes = 0;
};

// Damaged streams decode to the end without a crash or a hang and keep
// producing pictures.
// One call that completes more pictures than the output list holds hands
// out a bounded list (the newest pictures) and says so.
TEST(KavCMediaH264Dpb, OutputListOfOneCallIsBounded) {
    Decoder dec;
    kavh264test::Sps sps;
    sps.widthMbsMinus1 = 0;
    sps.heightMapUnitsMinus1 = 0;
    Bytes b = nal(3, 7, sps.rbsp());
    append(b, nal(3, 8, kavh264test::Pps{}.rbsp()));
    const uint32_t pictures = 100;
    for (uint32_t i = 0; i < pictures; ++i) {
        kavh264test::Slice idr;
        idr.idrPicId = i % 2;  // each IDR picture differs from the one before
        append(b, idr.unit());
    }
    std::string log;
    {
        kavtest::CaptureFd cap(2);
        EXPECT_EQ(dec.decode(b, 1), KAV_OK);
        log = cap.text();
    }
    ASSERT_EQ(dec.calls.size(), 1u);
    EXPECT_EQ(dec.calls[0].size(), 64u);
    EXPECT_NE(log.find("KavCMedia_H264: more than 64 pictures in one call -- dropping the oldest\n"), std::string::npos)
        << log;
    // Nothing is left behind for the next call.
    dec.flush();
    EXPECT_LE(dec.calls[1].size(), 1u);
}

TEST(KavCMediaH264Dpb, DamagedStreamsKeepProducingPictures) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    const std::vector<StreamRow> rows = readTable("damaged.tsv");
    ASSERT_FALSE(rows.empty());
    for (const StreamRow &r : rows) {
        SCOPED_TRACE(r.file);
        SizeSink sink;
        const kavtool::DecodeResult res =
            kavh264test::decodeQuietly(kavtest::sharedDataPath("h264/" + r.file), {}, &sink);
        EXPECT_GT(res.frames, 1u);
        // At least the pictures a stock decoder makes of them (ffmpeg: 70,
        // 99 and 6), and the same count when the bytes come in small pieces.
        const uint32_t stock = r.file == "BA_MW_D_IDR_LOST.264" ? 70 : r.file == "BA_MW_D_P_LOST.264" ? 99 : 6;
        EXPECT_GE(res.frames, stock);
        SizeSink pieces;
        kavtool::DecodeOptions small;
        small.chunk = 997;
        const kavtool::DecodeResult inPieces =
            kavh264test::decodeQuietly(kavtest::sharedDataPath("h264/" + r.file), small, &pieces);
        EXPECT_EQ(inPieces.frames, res.frames);
    }
}

// Further damage on top: bytes overwritten at spread positions and the tail
// cut off. Decoding ends, and pictures keep coming.
TEST(KavCMediaH264Dpb, DamagedStreamsSurviveMoreDamage) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    const std::vector<StreamRow> rows = readTable("damaged.tsv");
    ASSERT_FALSE(rows.empty());
    const kavtest::TempDir dir;
    const std::string tmp = dir.file("damaged.264");
    for (const StreamRow &r : rows) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/" + r.file), &bytes));
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(r.file + " seed " + std::to_string(seed));
            std::vector<uint8_t> hurt = bytes;
            uint32_t x = seed * 2654435761u;
            for (size_t i = 0; i < 40; ++i) {
                x = x * 1103515245u + 12345u;
                hurt[(x >> 4) % hurt.size()] = static_cast<uint8_t>(x >> 24);
            }
            // The tail cut off (erase: a shrinking resize trips a bogus
            // object-size warning of one compiler).
            hurt.erase(hurt.end() - static_cast<std::ptrdiff_t>(hurt.size() / (4 * seed)), hurt.end());
            ASSERT_TRUE(kavtest::writeFile(tmp, hurt.data(), hurt.size()));
            SizeSink sink;
            const kavtool::DecodeResult res = kavh264test::decodeQuietly(tmp, {}, &sink);
            EXPECT_GT(res.frames, 1u);
        }
    }
}

// The MD5 of every frame of a stream decoded by `threads` threads, fed in
// pieces of `chunk` bytes, the frames all kept by the caller until the
// stream ends and hashed only then.
std::string keptFramesMd5(const std::vector<uint8_t> &bytes, uint32_t threads, size_t chunk) {
    KavCMedia_H264Decoder_t *dec = nullptr;
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    EXPECT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
    EXPECT_EQ(KavCMedia_H264StreamAssembler_create(&asmb), KAV_OK);
    if (dec == nullptr || asmb == nullptr) return "";
    EXPECT_EQ(KavCMedia_H264Decoder_setThreadCount(dec, threads), KAV_OK);
    kavtest::CaptureFd quiet(2);  // concealment reports
    std::vector<KavCMedia_ImageFrame_t *> kept;
    auto keep = [&](KavCMedia_ImageFrame_t **out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            kept.push_back(out[i]);
            out[i] = nullptr;
        }
        KavCMedia_H264Decoder_freeFrames(&out, n);
    };
    auto decodeAll = [&](KavCMedia_Packet_t **packets, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            KavCMedia_ImageFrame_t **out = nullptr;
            uint32_t count = 0;
            (void)KavCMedia_H264Decoder_decodePacket(dec, packets[i], &out, &count);
            keep(out, count);
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    };
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(asmb, bytes.data() + at, std::min(chunk, bytes.size() - at),
                                                     &packets, &n),
                  KAV_OK);
        decodeAll(packets, n);
    }
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n), KAV_OK);
    decodeAll(packets, n);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(dec, &out, &count), KAV_OK);
    keep(out, count);
    kavtool::Md5Sink sink;
    for (const KavCMedia_ImageFrame_t *f : kept) EXPECT_TRUE(kavtool::writeFrame(f, &sink));
    for (KavCMedia_ImageFrame_t *&f : kept) KavCMedia_ImageFrame_release(&f);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    KavCMedia_H264Decoder_destroy(&dec);
    return sink.hex();
}

// A caller that keeps every frame until the stream ends sees the same
// pictures as one that frees each at once: frames that leave the buffer at
// their picture's end are filled behind the deblocking filter, and none is
// written again after it was handed out. Streams whose pictures leave at once
// (no reordering), one thread and four, in one piece and in small ones.
TEST(KavCMediaH264Dpb, FramesKeptByTheCallerHoldTheirPictures) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    struct Case { const char *file; uint32_t threads; size_t chunk; };
    const Case cases[] = {
        {"x264_lowdelay_desktop.264", 1, 65536}, {"x264_lowdelay_desktop.264", 4, 65536},
        {"CI1_FT_B.264", 1, 997},                {"x264_444_lossless.264", 1, 65536},
        {"x264_420_lossless.264", 1, 4096},
    };
    const std::vector<StreamRow> rows = readTable("streams.tsv");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " threads " + std::to_string(c.threads));
        std::string md5;
        for (const StreamRow &r : rows)
            if (r.file == c.file) md5 = r.md5;
        ASSERT_FALSE(md5.empty());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath(std::string("h264/") + c.file), &bytes));
        EXPECT_EQ(keptFramesMd5(bytes, c.threads, c.chunk), md5);
    }
}

// Slices lost from the middle of pictures (the rows above them already
// copied out behind the filter, the rows below concealed): the kept frames
// match the frame-parallel decoder's, which copies whole pictures at output.
TEST(KavCMediaH264Dpb, FramesKeptAcrossConcealmentMatchWholeCopies) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_lowdelay_desktop.264"), &bytes));
    // The stream's units by their start codes; eight slices a picture.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) starts.push_back(i + 3);
    std::vector<uint8_t> hurt;
    uint32_t slice = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes.size();
        while (end > starts[k] && bytes[end - 1] == 0) --end;
        const uint8_t type = bytes[starts[k]] & 31;
        if (type == 1 || type == 5) {
            const uint32_t n = slice++;
            // The third slice of one picture, the last of another, two in a row of a third.
            if (n == 82 || n == 167 || n == 250 || n == 251) continue;
        }
        const uint8_t sc[4] = {0, 0, 0, 1};
        hurt.insert(hurt.end(), sc, sc + 4);
        hurt.insert(hurt.end(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ASSERT_EQ(slice, 480u);
    const kavtest::TempDir dir;
    const std::string path = dir.file("lost.264");
    ASSERT_TRUE(kavtest::writeFile(path, hurt.data(), hurt.size()));
    kavtool::Md5Sink whole;
    kavtool::DecodeOptions frameThreads;
    frameThreads.threads = 4;
    frameThreads.frameThreading = true;
    const kavtool::DecodeResult res = kavh264test::decodeQuietly(path, frameThreads, &whole);
    EXPECT_EQ(res.frames, 60u);
    EXPECT_EQ(keptFramesMd5(hurt, 1, 65536), whole.hex());
}

}  // namespace
