/*
 * Feeds small hand-built H.264 byte streams to the decoder and checks what its engine keeps
 * between calls: stored parameter sets, the open picture, the counts of pictures started and
 * finished, data partitions and the log text. Bit builders turn header fields into units, units
 * are joined into packets, and a wrapper sends them and frees what comes back. State carries over
 * from call to call within a test, so the order of packets is part of what is expected. The last
 * test runs real streams from shared data and is skipped without it.
 */
#include "kavCMedia/h264/KavCMediaH264Engine.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Dpb.h"

#include "KavH264TestBits.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using kavh264test::append;
using kavh264test::nal;

// Owns a decoder for one test or table row. Frames are freed inside decode, so a test judges by
// status, frame count, log and engine state; one that must look at a frame calls
// KavCMedia_H264Decoder_decodePacket itself.
struct Decoder {
    KavCMedia_H264Decoder_t *d = nullptr;
    Decoder() { EXPECT_EQ(KavCMedia_H264Decoder_create(&d), KAV_OK); }
    ~Decoder() { KavCMedia_H264Decoder_destroy(&d); }
    KavCMedia_H264Engine_t *engine() const { return d->engine; }
    // Sends the bytes as one packet. A temporary such as sets() lives until the call ends, which
    // is long enough, as the packet built on its buffer is released before returning.
    kav_c_status_t decode(const Bytes &bytes, uint32_t *frames = nullptr, uint64_t seq = 0) {
        KavCMedia_Packet_t *p = nullptr;
        EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                                        const_cast<uint8_t *>(bytes.data()), bytes.size(), nullptr, nullptr, &p),
                  KAV_OK);
        KavCMedia_Packet_setSequenceNumber(p, seq);
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t n = 0;
        const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(d, p, &out, &n);
        if (frames != nullptr) *frames = n;
        KavCMedia_H264Decoder_freeFrames(&out, n);
        KavCMedia_Packet_release(&p);
        return st;
    }
    // Decodes and returns the console log of the call.
    kav_c_status_t decodeLogged(const Bytes &bytes, std::string *log) {
        // Descriptor 2 is standard error. The capture has to start before decode and be read while
        // still in scope. The text replaces the content of *log, so a reused string holds just the
        // last call's messages.
        kavtest::CaptureFd cap(2);
        const kav_c_status_t st = decode(bytes);
        *log = cap.text();
        return st;
    }
};

Bytes sets(const kavh264test::Sps &sps = {}, const kavh264test::Pps &pps = {}) {
    // Unit type 7 is the SPS and 8 the PPS. The SPS goes first because the PPS names it and is
    // read according to its chroma format.
    Bytes b = nal(3, 7, sps.rbsp());
    append(b, nal(3, 8, pps.rbsp()));
    return b;
}

Bytes idr(uint64_t firstMb = 0, uint64_t idrPicId = 0) {
    kavh264test::Slice s;
    s.firstMb = firstMb;
    s.idrPicId = idrPicId;
    return s.unit();
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after a hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(KavCMediaH264Engine, ParameterSetsAndSerials) {
    Decoder dec;
    uint32_t frames = 99;
    EXPECT_EQ(dec.decode(sets(), &frames), KAV_OK);
    EXPECT_EQ(frames, 0u);
    ASSERT_NE(dec.engine()->spsTable[0], nullptr);
    const uint32_t serial = dec.engine()->spsTable[0]->serial;
    EXPECT_EQ(dec.decode(sets()), KAV_OK);  // the same sets again: nothing changes
    EXPECT_EQ(dec.engine()->spsTable[0]->serial, serial);
    // A picture opens; a changed SPS under the same id gets a new serial, and
    // a further slice of the open picture that uses it is ignored.
    EXPECT_EQ(dec.decode(idr(0)), KAV_OK);
    EXPECT_EQ(dec.engine()->picturesStarted, 1u);
    kavh264test::Sps changed;
    changed.maxRefFrames = 2;
    Bytes b = nal(3, 7, changed.rbsp());
    std::string log;
    EXPECT_EQ(dec.decodeLogged(b, &log), KAV_OK);
    EXPECT_NE(dec.engine()->spsTable[0]->serial, serial);
    // Macroblock 10 comes after the first slice, so this slice would continue the open picture. It
    // cannot, since the table no longer holds the SPS that picture was opened with, and it must
    // not open a new one either.
    EXPECT_EQ(dec.decodeLogged(idr(10), &log), KAV_ERR);
    EXPECT_NE(log.find("KavCMedia_H264: the sequence parameter set changed inside a picture -- slice ignored\n"),
              std::string::npos);
    EXPECT_EQ(dec.engine()->picturesStarted, 1u);
}

// Each row gives a stream with the status and log text it must produce. A plain stream follows in
// the same decoder, to show that the refusal left nothing behind that blocks decoding.
TEST(KavCMediaH264Engine, RefusalsTable) {
    struct Case {
        const char *name;
        Bytes (*stream)();
        kav_c_status_t st;
        // Null means that the call must log nothing at all, not that the log is ignored.
        const char *message;
    };
    const Case cases[] = {
        {"slice before any parameter set", [] { return idr(); }, KAV_ERR,
         "KavCMedia_H264: slice refers to a parameter set that has not been received\n"},
        {"slice names a missing PPS", [] {
             Bytes b = sets();
             kavh264test::Slice s;
             s.ppsId = 7;
             append(b, s.unit());
             return b; }, KAV_ERR, "KavCMedia_H264: slice refers to a parameter set that has not been received\n"},
        {"malformed SPS", [] {
             kavh264test::Sps s;
             s.pocType = 3;
             return nal(3, 7, s.rbsp()); }, KAV_ERR, "KavCMedia_H264: malformed sequence parameter set ignored\n"},
        {"malformed PPS", [] {
             kavh264test::Pps p;
             p.bipredIdc = 3;
             Bytes b = nal(3, 7, kavh264test::Sps().rbsp());
             append(b, nal(3, 8, p.rbsp()));
             return b; }, KAV_ERR, "KavCMedia_H264: malformed picture parameter set ignored\n"},
        {"malformed slice header", [] {
             Bytes b = sets();
             kavh264test::Slice s;
             // From a starting QP of 26 a delta of 30 gives 56, above the upper limit of 51.
             s.qpDelta = 30;
             append(b, s.unit());
             return b; }, KAV_ERR, "KavCMedia_H264: malformed slice header\n"},
        {"first macroblock outside", [] {
             Bytes b = sets();
             // The default picture has 99 macroblocks, numbered 0 to 98, so 99 is the first
             // address outside; the next row shows that 98 passes.
             append(b, idr(99));
             return b; }, KAV_ERR, "KavCMedia_H264: first_mb_in_slice 99 is outside the picture\n"},
        {"last macroblock inside", [] {
             Bytes b = sets();
             append(b, idr(98));
             return b; }, KAV_OK, nullptr},
        {"redundant slice dropped quietly", [] {
             kavh264test::Pps p;
             p.redundantCnt = true;
             Bytes b = sets({}, p);
             kavh264test::Slice s;
             // Set in the slice builder as well as in the PPS, so that the header carries the
             // field the PPS announces. A count of 1 marks a redundant copy; dropping it is
             // normal, hence KAV_OK and an empty log.
             s.redundantCnt = true;
             s.redundantPicCnt = 1;
             append(b, s.unit());
             return b; }, KAV_OK, nullptr},
        {"orphan partition B", [] {
             Bytes b = sets();
             append(b, nal(2, 3, {0x80, 0x80}));
             return b; }, KAV_ERR, "KavCMedia_H264: slice data partition without its partition A ignored\n"},
        {"pictures too wide", [] {
             kavh264test::Sps s;
             s.widthMbsMinus1 = 4096;  // 65552 pixels
             // A single row of macroblocks keeps the sample count small, so the width causes the
             // refusal and not the memory needed.
             s.heightMapUnitsMinus1 = 0;
             Bytes b = sets(s);
             append(b, idr());
             return b; }, KAV_MEM_ERR, "KavCMedia_H264: pictures of 65552x16 are larger than the decoder allows\n"},
        {"buffer above the budget", [] {
             kavh264test::Sps s;
             s.profile = 244;
             s.chromaFormat = 3;
             s.bitDepthLumaMinus8 = 6;
             s.widthMbsMinus1 = 511;  // 8192 x 4352, 4:4:4 at 14 bits, 18 slots
             s.heightMapUnitsMinus1 = 271;
             s.level = 62;
             // Three planes of 8192 x 4352 two-byte samples take about 214 MB, and 18 such
             // pictures about 3.85 GB. The expected text is just the end of the message, so the
             // amount it reports goes unchecked.
             s.maxRefFrames = 16;
             Bytes b = sets(s);
             kavh264test::Slice sl;
             append(b, sl.unit());
             return b; }, KAV_MEM_ERR, "more than the decoder allows\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        std::string log;
        EXPECT_EQ(dec.decodeLogged(c.stream(), &log), c.st);
        if (c.message != nullptr) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        if (c.st == KAV_MEM_ERR) {
            EXPECT_EQ(dec.engine()->picturesStarted, 0u);  // refused before any picture memory
            EXPECT_FALSE(dec.engine()->haveActiveSps);
        }
        // The decoder goes on with a good stream afterwards.
        Bytes good = sets();
        // The sets are sent again because the row may have stored none, or sets for huge pictures;
        // the new ones take their place before the slice arrives.
        append(good, idr());
        EXPECT_EQ(dec.decode(good), KAV_OK);
    }
}

TEST(KavCMediaH264Engine, PictureAndBufferLimits) {
    struct Case {
        const char *name;
        uint32_t widthMbs, heightMbs, chroma, depth, cropRight, refs, workers;
        kav_c_status_t st;
    };
    // The size limit applies after cropping. 4096 macroblocks are 65536 samples, one too many; a
    // crop of 1 removes two samples at 4:2:0 and leaves 65534, or one at 4:4:4 and leaves 65535,
    // which still passes. The later rows test the memory budget, which lies between 7 and 18
    // pictures of 214 MB, about 1.5 and 3.85 GB. Sixteen frame workers push the seven-picture case
    // over it, so workers add to the buffer.
    const Case cases[] = {
        {"65536 wide", 4096, 1, 1, 8, 0, 1, 0, KAV_MEM_ERR},
        {"65534 wide after cropping", 4096, 1, 1, 8, 1, 1, 0, KAV_OK},
        {"65535 wide at 4:4:4", 4096, 1, 3, 8, 1, 1, 0, KAV_OK},
        {"65536 tall", 1, 4096, 1, 8, 0, 1, 0, KAV_MEM_ERR},
        {"8K 4:2:2 with 16 references", 512, 272, 2, 8, 0, 16, 0, KAV_OK},         // 18 x 71 MB
        {"8K 4:4:4 14-bit, 16 references", 512, 272, 3, 14, 0, 16, 0, KAV_MEM_ERR}, // 18 x 214 MB
        {"8K 4:4:4 14-bit, 1 reference", 512, 272, 3, 14, 0, 1, 0, KAV_OK},         // 7 x 214 MB
        {"the same with 16 frame workers", 512, 272, 3, 14, 0, 1, 16, KAV_MEM_ERR},
        {"1080p 4:2:0", 120, 68, 1, 8, 0, 4, 16, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCMedia_H264Sps_t sps;
        std::memset(&sps, 0, sizeof sps);
        sps.widthMbs = c.widthMbs;
        // With frame_mbs_only the height in map units equals the frame height in macroblocks, so
        // both fields hold the same value.
        sps.heightMapUnits = sps.frameHeightMbs = c.heightMbs;
        sps.frameMbsOnly = true;
        sps.chromaFormatIdc = c.chroma;
        sps.bitDepthLuma = sps.bitDepthChroma = c.depth;
        sps.cropRight = c.cropRight;
        sps.levelIdc = 62;
        sps.maxNumRefFrames = c.refs;
        kavtest::CaptureFd quiet(2);
        EXPECT_EQ(KavCMedia_H264Dpb_checkLimits(&sps, c.workers), c.st);
    }
}

// SP slices belong to the Extended profile, which has no 4:2:2 chroma. All 101 slices fail for
// this one reason, yet the log must name it once, and the status must be KAV_UNSUPPORTED rather
// than a plain error.
TEST(KavCMediaH264Engine, UnsupportedFeatureLogsOnceAReason) {
    Decoder dec;
    kavh264test::Sps s;
    s.profile = 122;
    s.chromaFormat = 2;
    Bytes b = sets(s);
    for (int i = 0; i < 101; ++i) {
        kavh264test::Slice sl;
        sl.type = 1;
        sl.sliceType = 3;  // SP
        sl.frameNum = static_cast<uint32_t>(i % 16);
        append(b, sl.unit());
    }
    std::string log;
    EXPECT_EQ(dec.decodeLogged(b, &log), KAV_UNSUPPORTED);
    EXPECT_EQ(count(log, "KavCMedia_H264: the stream uses SP/SI slices with coding tools outside the Extended "
                         "profile, which this decoder does not support\n"), 1u);
    EXPECT_EQ(dec.engine()->picturesStarted, 0u);
}

TEST(KavCMediaH264Engine, PictureBoundaries) {
    Decoder dec;
    ASSERT_EQ(dec.decode(sets()), KAV_OK);
    KavCMedia_H264Engine_t *e = dec.engine();
    // Two slices of one picture, the first repeated before the second: the
    // repeat starts a new picture.
    Bytes b = idr(0);
    append(b, idr(0));
    append(b, idr(50));
    EXPECT_EQ(dec.decode(b), KAV_OK);
    // The first slice opens picture 1, its repeat closes that and opens picture 2, and the slice
    // at 50 continues picture 2, which stays open when the packet ends.
    EXPECT_EQ(e->picturesStarted, 2u);
    EXPECT_EQ(e->picturesFinished, 1u);
    // A picture's slices may come in several packets.
    EXPECT_EQ(dec.decode(idr(70)), KAV_OK);
    EXPECT_EQ(e->picturesStarted, 2u);
    // A one-byte end of stream at the very end of a packet still ends it.
    Bytes eos = {0, 0, 1, 0x0B};
    // The low five bits of 0x0B are 11, end of stream. The unit is a header without payload, so a
    // parser that asks for more bytes would miss it.
    EXPECT_EQ(dec.decode(eos), KAV_OK);
    EXPECT_EQ(e->picturesFinished, 2u);
    EXPECT_EQ(e->cur, nullptr);
    // So does a one-byte end of sequence followed by more units.
    Bytes p = idr(0, 1);
    append(p, {0, 0, 1, 0x0A});
    append(p, sets());
    EXPECT_EQ(dec.decode(p), KAV_OK);
    EXPECT_EQ(e->picturesFinished, 3u);
    // A picture of another frame_num starts a new picture at once.
    kavh264test::Slice s;
    // Type 1 with slice type 5 is a non-IDR P slice. Its frame_num 1 differs from the IDR
    // picture's 0, so it closes picture 4 and opens picture 5.
    s.type = 1;
    s.sliceType = 5;
    s.frameNum = 1;
    EXPECT_EQ(dec.decode(idr(0, 2)), KAV_OK);
    EXPECT_EQ(dec.decode(s.unit()), KAV_OK);
    EXPECT_EQ(e->picturesStarted, 5u);
    EXPECT_EQ(e->picturesFinished, 4u);
    uint32_t frames = 0;
    KavCMedia_ImageFrame_t **out = nullptr;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(dec.d, &out, &frames), KAV_OK);
    KavCMedia_H264Decoder_freeFrames(&out, frames);
    EXPECT_EQ(e->picturesFinished, 5u);
}

// An encoder that gives every IDR picture idr_pic_id 0 (or a box that sends
// the same still picture again) must still show each of them.
TEST(KavCMediaH264Engine, RepeatedIdrPicIdStartsPictures) {
    Decoder dec;
    ASSERT_EQ(dec.decode(sets()), KAV_OK);
    KavCMedia_H264Engine_t *e = dec.engine();
    Bytes aud = {0, 0, 1, 0x09, 0xF0};
    for (int i = 0; i < 3; ++i) {
        Bytes au = idr(0, 0);
        append(au, aud);  // finished at the end of its access unit
        EXPECT_EQ(dec.decode(au), KAV_OK);
    }
    EXPECT_EQ(e->picturesStarted, 3u);
    // In one packet, separated by delimiters.
    Bytes many;
    for (int i = 0; i < 3; ++i) {
        // Here the delimiter comes before each picture, so the last one is still open at the end.
        // Started pictures are counted, which gives 3 from before and 3 more.
        append(many, aud);
        append(many, idr(0, 0));
    }
    EXPECT_EQ(dec.decode(many), KAV_OK);
    EXPECT_EQ(e->picturesStarted, 6u);
}

TEST(KavCMediaH264Engine, SliceLimitPerPicture) {
    Decoder dec;
    kavh264test::Sps s;
    s.widthMbsMinus1 = 255;  // 256 x 128 macroblocks: room for 32768 slices
    s.heightMapUnitsMinus1 = 127;
    s.level = 51;
    Bytes b = sets(s);
    // One slice for each macroblock. Slices 0 to 32766 use up the limit of 32767, and the one at
    // address 32767 is turned away although its macroblock exists.
    for (uint64_t i = 0; i < 32768; ++i) append(b, idr(i));
    std::string log;
    EXPECT_EQ(dec.decodeLogged(b, &log), KAV_ERR);
    EXPECT_EQ(count(log, "KavCMedia_H264: more than 32767 slices in one picture -- slice ignored\n"), 1u);
    EXPECT_EQ(dec.engine()->picturesStarted, 1u);
    EXPECT_EQ(dec.engine()->numSlices, 32767u);
}

TEST(KavCMediaH264Engine, DataPartitions) {
    Decoder dec;
    ASSERT_EQ(dec.decode(sets()), KAV_OK);
    // Partition A: a non-IDR P slice header, then slice_id 0.
    kavh264test::BitWriter a;
    // In order: first macroblock 0, slice type 5 (P), PPS 0, frame_num 1 in four bits, picture
    // order count 2 in six bits, clear flags for reference count override, list modification and
    // adaptive marking, QP delta 0, deblocking idc 1. The widths have to agree with the default
    // SPS, and the marking flag is present because nal_ref_idc is 2.
    a.ue(0); a.ue(5); a.ue(0); a.u(4, 1); a.u(6, 2); a.bit(0); a.bit(0); a.bit(0); a.se(0); a.ue(1);
    a.ue(0);  // slice_id
    a.u(8, 0x5A);
    a.trailing();
    kavh264test::BitWriter c;
    c.ue(0);  // slice_id
    c.u(8, 0x33);
    c.trailing();
    kavh264test::BitWriter other;
    other.ue(3);
    other.trailing();
    Bytes b = nal(2, 2, a.bytes());
    append(b, nal(2, 4, c.bytes()));
    std::string log;
    EXPECT_EQ(dec.decodeLogged(b, &log), KAV_OK) << log;
    // parts is indexed 1 for partition B and 2 for C, and just C was sent. Its slice_id 0 takes
    // one bit in Exp-Golomb code, so the slice data start at bit 1.
    EXPECT_TRUE(dec.engine()->parts[2].present);
    EXPECT_FALSE(dec.engine()->parts[1].present);
    EXPECT_EQ(dec.engine()->parts[2].dataBit, 1u);
    EXPECT_FALSE(dec.engine()->partPending);  // decoded at the end of its packet
    EXPECT_EQ(dec.engine()->picturesStarted, 1u);
    // B and C in a later packet than their A are orphans.
    EXPECT_EQ(dec.decodeLogged(nal(2, 4, c.bytes()), &log), KAV_ERR);
    // A partition of another slice is refused.
    b = nal(2, 2, a.bytes());
    append(b, nal(2, 3, other.bytes()));
    EXPECT_EQ(dec.decodeLogged(b, &log), KAV_ERR);
    EXPECT_NE(log.find("KavCMedia_H264: slice data partition does not belong to the slice before it -- ignored\n"),
              std::string::npos);
    // Partition A with CABAC is outside the tool set, even after an IDR slice.
    Decoder cabac;
    kavh264test::Pps p;
    p.cabac = true;
    Bytes withA = sets({}, p);
    append(withA, idr());
    kavh264test::BitWriter ac;
    // The same header as above, except that CABAC adds cabac_init_idc for a P slice between the
    // marking flag and the QP delta.
    ac.ue(0); ac.ue(5); ac.ue(0); ac.u(4, 1); ac.u(6, 2); ac.bit(0); ac.bit(0); ac.bit(0);
    ac.ue(0);  // cabac_init_idc
    ac.se(0); ac.ue(1); ac.ue(0); ac.u(8, 0x5A); ac.trailing();
    append(withA, nal(2, 2, ac.bytes()));
    EXPECT_EQ(cabac.decodeLogged(withA, &log), KAV_UNSUPPORTED);
    EXPECT_NE(log.find("slice data partitioning with CABAC"), std::string::npos) << log;
}

TEST(KavCMediaH264Engine, FramesCarryTheirOwnPacket) {
    Decoder dec;
    KavCMedia_H264Engine_t *e = dec.engine();
    Bytes first = sets();
    append(first, idr(0));
    EXPECT_EQ(dec.decode(first, nullptr, 5), KAV_OK);
    EXPECT_EQ(dec.decode(idr(40), nullptr, 6), KAV_OK);  // the same picture, a later packet
    ASSERT_NE(e->cur, nullptr);
    EXPECT_EQ(e->cur->sequenceNumber, 5u);
    // A frame of that picture leaves in a later call: it keeps the stamp.
    KavCMedia_ImageFrame_t *f = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_createVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_YUV420P, &f), KAV_OK);
    // Queues a frame by hand with the open picture's stamp, 5. The next call carries number 9,
    // which must not end up on it. The test does not release f itself; freeing the returned frames
    // takes care of it.
    ASSERT_EQ(KavCMedia_H264Dpb_pushOutput(e, f, &e->cur->timecode, e->cur->sequenceNumber), KAV_OK);
    KavCMedia_Packet_t *p = nullptr;
    Bytes aud = {0, 0, 1, 0x09, 0xF0};
    ASSERT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, aud.data(), aud.size(),
                                    nullptr, nullptr, &p), KAV_OK);
    KavCMedia_Packet_setSequenceNumber(p, 9);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_H264Decoder_decodePacket(dec.d, p, &out, &n), KAV_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(KavCMedia_ImageFrame_getSequenceNumber(out[0]), 5u);
    KavCMedia_H264Decoder_freeFrames(&out, n);
    // Other codecs and kinds are refused.
    p->codecType = KAV_MEDIA_CODEC_TYPE_H265;
    EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec.d, p, &out, &n), KAV_PARAM_ERR);
    p->codecType = KAV_MEDIA_CODEC_TYPE_H264;
    p->mediaKind = KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO;
    EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec.d, p, &out, &n), KAV_PARAM_ERR);
    KavCMedia_Packet_release(&p);
    EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec.d, nullptr, &out, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_H264Decoder_setThreadCount(dec.d, 0), KAV_OK);
    EXPECT_EQ(e->threadCount, 1u);
    EXPECT_EQ(KavCMedia_H264Decoder_setFrameThreading(nullptr, true), KAV_PARAM_ERR);
    // Together the five checks rank KAV_MEM_ERR and KAV_UNSUPPORTED above KAV_ERR, then
    // KAV_FORMAT_ERR, KAV_PARAM_ERR and KAV_OK. The worse status is sometimes the first argument
    // and sometimes the second, so the order of arguments must not matter.
    EXPECT_EQ(KavCMedia_H264_worseStatus(KAV_ERR, KAV_MEM_ERR), KAV_MEM_ERR);
    EXPECT_EQ(KavCMedia_H264_worseStatus(KAV_UNSUPPORTED, KAV_ERR), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCMedia_H264_worseStatus(KAV_FORMAT_ERR, KAV_ERR), KAV_ERR);
    EXPECT_EQ(KavCMedia_H264_worseStatus(KAV_FORMAT_ERR, KAV_PARAM_ERR), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCMedia_H264_worseStatus(KAV_OK, KAV_PARAM_ERR), KAV_PARAM_ERR);
}

// A PPS whose 8x8 picture matrix is read for the chroma format of its SPS:
// sent while a 4:2:0 SPS is stored under its id, then used with a 4:4:4 SPS
// that replaced it, it must be read with six 8x8 lists.
TEST(KavCMediaH264Engine, PictureSetReadWithTheSpsInUse) {
    kavh264test::BitWriter w;
    w.ue(0); w.ue(0); w.bit(0); w.bit(0); w.ue(0); w.ue(0); w.ue(0); w.bit(0); w.u(2, 0);
    w.se(0); w.se(0); w.se(0); w.bit(1); w.bit(0); w.bit(0);
    w.bit(1);  // transform_8x8_mode_flag
    w.bit(1);  // pic_scaling_matrix_present_flag
    // A reader set for 4:2:0 would take eight flags, six for 4x4 and two for 8x8 lists. The four
    // left over would run into the next field, and the offset would not come out as 5.
    for (int i = 0; i < 12; ++i) w.bit(0);  // six 4x4 and six 8x8 lists, all absent
    w.se(5);   // second_chroma_qp_index_offset
    w.trailing();
    kavh264test::Sps yuv420;
    yuv420.profile = 100;
    kavh264test::Sps yuv444 = yuv420;
    yuv444.profile = 244;
    yuv444.chromaFormat = 3;
    Decoder dec;
    Bytes b = nal(3, 7, yuv420.rbsp());
    append(b, nal(3, 8, w.bytes()));
    std::string log;
    dec.decodeLogged(b, &log);
    b = nal(3, 7, yuv444.rbsp());
    // The PPS is not sent again, so the slice depends on the earlier one being read anew for
    // 4:4:4.
    append(b, idr());
    EXPECT_EQ(dec.decodeLogged(b, &log), KAV_OK) << log;
    EXPECT_EQ(dec.engine()->picturesStarted, 1u);
    EXPECT_TRUE(dec.engine()->slicePps.transform8x8Mode);
    EXPECT_EQ(dec.engine()->slicePps.chromaQpIndexOffset[1], 5);
    ASSERT_NE(dec.engine()->ppsTable[0], nullptr);
    EXPECT_TRUE(dec.engine()->ppsTable[0]->parsedFor444);
}

TEST(KavCMediaH264Engine, FreshDecoderFlushes) {
    Decoder dec;
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t n = 7;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(dec.d, &out, &n), KAV_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out, nullptr);
}

// Every access unit of the corpus goes through the decoder; the pictures it
// starts match the stream's pictures (one per output frame, two for a
// frame coded as two fields).
TEST(KavCMediaH264Engine, CorpusPictureCount) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(kavtest::readTable(kavtest::sharedDataPath("h264/streams.tsv"), &rows));
    ASSERT_FALSE(rows.empty());
    for (const auto &r : rows) {
        ASSERT_GE(r.size(), 5u);
        const std::string &name = r[0], &framesText = r[4];
        SCOPED_TRACE(name);
        Bytes stream;
        ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/" + name), &stream));
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t np = 0;
        ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(stream.data(), stream.size(), &packets, &np), KAV_OK);
        Decoder dec;
        // Counts the packets after which a field was open or waiting for its partner. Just zero or
        // not zero matters: it selects the exact or the range check below.
        uint32_t fields = 0;
        kav_c_status_t worst = KAV_OK;
        {
            kavtest::CaptureFd quiet(2);
            for (uint32_t i = 0; i < np; ++i) {
                KavCMedia_ImageFrame_t **out = nullptr;
                uint32_t n = 0;
                worst = KavCMedia_H264_worseStatus(worst, KavCMedia_H264Decoder_decodePacket(dec.d, packets[i], &out, &n));
                KavCMedia_H264Decoder_freeFrames(&out, n);
                // A field is either still open or, finished whole, held for
                // its second field.
                if ((dec.engine()->cur != nullptr && dec.engine()->cur->structure != KAV_H264_PICT_FRAME) ||
                    dec.engine()->pairFrame != nullptr)
                    ++fields;
            }
            KavCMedia_ImageFrame_t **out = nullptr;
            uint32_t n = 0;
            // Ends the picture still open after the last packet; without it the finished count
            // would lag behind the started one.
            EXPECT_EQ(KavCMedia_H264Decoder_flush(dec.d, &out, &n), KAV_OK);
            KavCMedia_H264Decoder_freeFrames(&out, n);
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, np);
        EXPECT_EQ(worst, KAV_OK);
        const uint32_t frames = static_cast<uint32_t>(std::stoul(framesText));
        const uint32_t started = dec.engine()->picturesStarted;
        EXPECT_EQ(started, dec.engine()->picturesFinished);
        if (fields == 0) {
            EXPECT_EQ(started, frames);
        } else {
            // Streams may mix both kinds of picture: ten frames of which three are coded as field
            // pairs start 7 + 6 = 13 pictures.
            EXPECT_GE(started, frames);
            EXPECT_LE(started, 2 * frames);
        }
    }
}

}  // namespace
