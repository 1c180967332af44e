// tests/kavCGui/widget/video/KavCGuiVideoView_test.cpp
// The video view against the headless back end, with fake video layers that
// record every layer call (and a hash of each picture) and without layers.
// Pictures are compared with an independent decode of the same access units
// converted on the CPU.
#include "kavCGui/widget/video/KavCGuiVideoView.h"

#include "KavGuiTestFixture.h"
#include "KavH264TestSupport.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/notification/KavCGuiNotification.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/video/KavCGui3DCanvas.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/image/KavCMediaImageScale.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> accessUnits(const std::string &file) { return kavtest::h264AccessUnits(file); }

// Takes a running hash, so that several planes fold into one value: expected passes the result for
// one plane in as the start for the next. A single picture starts from
// KAV_VIDEO_HEADLESS_HASH_START.
uint64_t hashRows(uint64_t h, const uint8_t *p, int32_t stride, int32_t rowBytes, int32_t rows) {
    return kav_video_headless_hash(h, p, stride, rowBytes, rows);
}

// A BGRA picture as the CPU makes it of a decoded frame: 8-bit planes,
// BT.709 from 720 rows, limited range, scaled to (w, h) when that differs.
Bytes cpuBgra(const KavCMedia_ImageFrame_t *f, int32_t w, int32_t h) {
    const uint32_t fw = KavCMedia_ImageFrame_getWidth(f), fh = KavCMedia_ImageFrame_getHeight(f);
    KavCMedia_FramePlanes8 p8;
    // Gives 8-bit planes whatever the depth of the frame, so the 10-bit stream takes the same path
    // below as the others.
    EXPECT_EQ(KavCMedia_PixelConvert_framePlanes8(f, &p8), KAV_OK);
    Bytes rgba(static_cast<size_t>(fw) * fh * 4);
    // The row count alone picks the colour space: 720 rows give BT.709, 719 give BT.601. The width
    // plays no part.
    EXPECT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(
                  p8.format, fw, fh, p8.planes, p8.strides,
                  fh >= 720 ? KAV_MEDIA_YUV_COLOR_SPACE_BT709 : KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                  KAV_MEDIA_YUV_RANGE_LIMITED, rgba.data(), fw * 4),
              KAV_OK);
    // Scaling comes after the conversion and works on RGBA pixels. Scaling the planes first would
    // give other bytes, and the comparisons are exact.
    if (static_cast<uint32_t>(w) != fw || static_cast<uint32_t>(h) != fh) {
        Bytes scaled(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        EXPECT_EQ(KavCMedia_ImageScale_rgba(rgba.data(), fw, fh, scaled.data(), static_cast<uint32_t>(w),
                                            static_cast<uint32_t>(h)),
                  KAV_OK);
        rgba.swap(scaled);
    }
    // Turns RGBA into BGRA and makes each pixel opaque: (10, 20, 30, a) becomes (30, 20, 10, 255).
    for (size_t i = 0; i < rgba.size(); i += 4) {
        std::swap(rgba[i], rgba[i + 2]);
        rgba[i + 3] = 255;
    }
    return rgba;
}

const char *const kStreams[] = {
    "x264_cavlc_baseline.264",         // 4:2:0: the layer takes the planes
    "x264_cabac_main_bpyramid.264",    // pictures leave in another order than they arrive
    "x264_422_8bit.264",               // 4:2:2: BGRA made on the worker
    "x264_high10_420.264",             // 10 bits: reduced to 8 before conversion
};

struct Expected {
    // Stays the size of the decoded frame even where hash is taken of a picture scaled to the
    // view.
    int32_t w, h;  // source size
    uint64_t hash;
    uint64_t sequence;  // the access unit (from 1) that brought the picture
};

// Gives each test a view on the headless back end and gathers its video notes. layers_ decides
// both what the back end offers and how shownHash and expected make their hashes, so the two sides
// of a comparison stay alike.
class VideoView : public kavtest::GuiTest {
protected:
    void SetUp() override {
        KavCGuiCompositor_reset();
        // The back end must know whether it has layers before a view is made, since the view then
        // chooses between a canvas and an image child.
        kav_video_headless_fake_layers(layers_);
        GuiTest::SetUp();
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may have left the workers held. They are let
        // go first, before anything they work for is torn down.
        _KavCGuiVideoView_testHoldWorkers(false);
        GuiTest::TearDown();
        kav_video_headless_fake_layers(false);
        KavCGuiCompositor_reset();
    }
    KavCGuiObject_t *makeView(int32_t w, int32_t h) {
        KavCGuiObject_t *v = KavCGuiVideoView_create(screen());
        EXPECT_NE(v, nullptr);
        if (v == nullptr) return nullptr;
        kav_gui_obj_set_pos(v, 10, 20);
        kav_gui_obj_set_size(v, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        // Applies position and size at once, so that the tests can read the geometry and push
        // pictures without a loop step in between.
        kav_gui_obj_update_layout(v);
        notes_.clear();
        // The delegate writes straight into notes_, which makeView has just emptied; a second view
        // in the same test would share the list.
        KavCGuiObject_addDelegate(v, KAV_GUI_NOTE_ANY, recordNote, &notes_);
        return v;
    }
    static void recordNote(KavCGuiNotification_t *n, void *user) {
        // A range check: it relies on the video kinds lying next to each other, from FRAME to
        // FAILED. Other notes of the view are dropped.
        if (n->kind >= KAV_GUI_NOTE_VIDEO_FRAME && n->kind <= KAV_GUI_NOTE_VIDEO_FAILED)
            static_cast<std::vector<uint32_t> *>(user)->push_back(n->kind);
    }
    // Waits (bounded) until the worker decoded everything pushed.
    static bool drained(KavCGuiObject_t *v) {
        // Up to 20000 sleeps of 1 ms, so at least 20 s before it gives up. Callers run a single
        // tick right after it and expect the picture, so an empty queue has to mean decoded and
        // handed over, not merely taken from the queue.
        for (int i = 0; i < 20000; ++i) {
            if (_KavCGuiVideoView_queuedBytes(v) == 0) return true;
            kav_sleepms(1);
        }
        return false;
    }
    // Runs show-timer ticks (on the real clock too) until `done` or about 10 s.
    template <class Done>
    static bool tickUntil(Done done) {
        // Each round moves the GUI clock by 10 ms and sleeps 2 ms of real time, which the worker
        // threads need to get on. 5000 rounds make about 10 s of real time but 50 s on the GUI
        // clock.
        for (int i = 0; i < 5000; ++i) {
            if (done()) return true;
            runMs(10);
            kav_sleepms(2);
        }
        // Asks once more, because the last round ran a tick after its own check.
        return done();
    }
    static const KavCGuiHeadlessLayer_t &layerOf(KavCGuiObject_t *v) {
        const auto *vv = reinterpret_cast<const KavCGuiVideoView_t *>(v);
        // Goes from the view to its canvas and from there to the number of the layer. It needs a
        // view with a canvas, so it is for tests with layers.
        return *kav_video_headless_layer(reinterpret_cast<const KavCGui3DCanvas_t *>(vv->canvas)->layer);
    }
    static const KavCGuiVideoView_t *viewRec(KavCGuiObject_t *v) {
        return reinterpret_cast<const KavCGuiVideoView_t *>(v);
    }
    // The hash of what the view shows now: the layer's picture, or the
    // image child's pixels.
    uint64_t shownHash(KavCGuiObject_t *v) const {
        if (layers_) return layerOf(v).hash;
        const KavCGuiVideoView_t *r = viewRec(v);
        const int32_t w = static_cast<int32_t>(r->image_dsc.header.w), h = static_cast<int32_t>(r->image_dsc.header.h);
        // The pixels of the image child are packed, so the stride equals the row's w * 4 bytes.
        return hashRows(KAV_VIDEO_HEADLESS_HASH_START, r->shown, w * 4, w * 4, h);
    }
    // What the view must show for each access unit that gives pictures: the
    // last picture of each decoding call, from a decoder of the test's own.
    std::vector<Expected> expected(const std::vector<Bytes> &aus, int32_t viewW, int32_t viewH) const {
        // Has one entry for each decoding call that gave pictures, so it can be shorter than aus:
        // a unit whose picture is held back for reordering adds none.
        std::vector<Expected> out;
        KavCMedia_H264Decoder_t *dec = nullptr;
        EXPECT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
        for (size_t k = 0; k < aus.size(); ++k) {
            // The packet wraps these bytes, and the copy lives until the packet is released at the
            // end of the same round.
            Bytes copy = aus[k];
            KavCMedia_Packet_t *pkt = nullptr;
            EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, copy.data(),
                                            copy.size(), nullptr, nullptr, &pkt),
                      KAV_OK);
            // Counts from 1, as the view numbers its units. The frame carries the number out,
            // which tells the unit it came from even when pictures leave in another order.
            KavCMedia_Packet_setSequenceNumber(pkt, k + 1);
            KavCMedia_ImageFrame_t **frames = nullptr;
            uint32_t n = 0;
            const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(dec, pkt, &frames, &n);
            if (st == KAV_OK && n > 0) {
                // A call may give several pictures at once. The view shows the newest at its next
                // tick, so the others are left out.
                const KavCMedia_ImageFrame_t *f = frames[n - 1];
                const int32_t w = static_cast<int32_t>(KavCMedia_ImageFrame_getWidth(f));
                const int32_t h = static_cast<int32_t>(KavCMedia_ImageFrame_getHeight(f));
                uint64_t hash;
                // Repeats the view's own choice: with layers, 4:2:0 planes go to the layer as they
                // are and are hashed as three planes; anything else is hashed as BGRA.
                if (layers_ && KavCMedia_ImageFrame_getPixelFormat(f) == KAV_MEDIA_PIXEL_FORMAT_YUV420P) {
                    // Half the size rounded up, since an odd edge still has a chroma sample: 5
                    // columns give 3.
                    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
                    auto plane = [&](uint32_t i) { return KavCMedia_ImageFrame_getPlaneDataConst(f, i); };
                    auto stride = [&](uint32_t i) { return static_cast<int32_t>(KavCMedia_ImageFrame_getPlaneStride(f, i)); };
                    hash = hashRows(KAV_VIDEO_HEADLESS_HASH_START, plane(0), stride(0), w, h);
                    hash = hashRows(hash, plane(1), stride(1), cw, ch);
                    hash = hashRows(hash, plane(2), stride(2), cw, ch);
                } else {
                    int32_t ow = w, oh = h;
                    // Without layers the view shrinks the picture itself. With layers the BGRA
                    // picture keeps its source size, and viewW and viewH have no effect.
                    if (!layers_) _KavCGuiVideoView_fitSize(w, h, viewW, viewH, &ow, &oh);
                    const Bytes bgra = cpuBgra(f, ow, oh);
                    hash = hashRows(KAV_VIDEO_HEADLESS_HASH_START, bgra.data(), ow * 4, ow * 4, oh);
                }
                out.push_back({w, h, hash, KavCMedia_ImageFrame_getSequenceNumber(f)});
            }
            KavCMedia_H264Decoder_freeFrames(&frames, n);
            KavCMedia_Packet_release(&pkt);
        }
        KavCMedia_H264Decoder_destroy(&dec);
        return out;
    }

    // Each stream is pushed one access unit at a time, each decoded and
    // shown before the next: every picture shown equals the CPU's.
    void pushAndCompare(KavCGuiObject_t *v, int32_t vw, int32_t vh) {
        for (const char *s : kStreams) {
            SCOPED_TRACE(s);
            std::vector<Bytes> aus = accessUnits(s);
            ASSERT_GT(aus.size(), 12u);
            aus.resize(12);  // enough for reordered pictures to come out, and quick
            const std::vector<Expected> want = expected(aus, vw, vh);
            ASSERT_FALSE(want.empty());
            // Opened anew for each stream, so that the shown count starts at 0 again and the
            // sequence at 1, as count and expected assume.
            ASSERT_TRUE(KavCGuiVideoView_openStream(v));
            std::vector<uint64_t> got, seqs;
            uint32_t count = 0;
            for (size_t i = 0; i < aus.size(); ++i) {
                ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, aus[i].data(), aus[i].size()));
                ASSERT_TRUE(drained(v));
                runMs(10);
                // One tick shows one picture at most, so a changed count means exactly one new
                // picture to hash. A unit that brought none leaves the count alone and adds
                // nothing to got.
                if (KavCGuiVideoView_getShownCount(v) != count) {
                    count = KavCGuiVideoView_getShownCount(v);
                    got.push_back(shownHash(v));
                    seqs.push_back(_KavCGuiVideoView_shownSequence(v));
                }
            }
            // Fatal, because the loop below indexes want by the positions in got.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i], want[i].hash) << "picture " << i;
                EXPECT_EQ(seqs[i], want[i].sequence) << "picture " << i;
            }
            int32_t w = 0, h = 0;
            // The source size even where the view shows a scaled picture, hence compared with the
            // decoder's own size.
            KavCGuiVideoView_getVideoSize(v, &w, &h);
            EXPECT_EQ(w, want.back().w);
            EXPECT_EQ(h, want.back().h);
            KavCGuiVideoView_close(v);
        }
    }

    bool layers_ = true;
    std::vector<uint32_t> notes_;
};

class VideoViewWithoutLayers : public VideoView {
protected:
    // Set in the constructor, because SetUp already reads it.
    VideoViewWithoutLayers() { layers_ = false; }
};


TEST_F(VideoView, StreamsShowWhatTheCpuMakesOfTheDecodersPictures) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    // The box does not enter the expected hashes here: with layers the picture is handed over at
    // its source size.
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_isAccelerated(v));
    pushAndCompare(v, 640, 480);
    EXPECT_FALSE(layerOf(v).visible);  // closing cleared the canvas
}

TEST_F(VideoViewWithoutLayers, StreamsShowWhatTheCpuMakesOfTheDecodersPicturesScaledToFit) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    // Smaller than the 320 x 240 of the baseline stream, so that pictures really are scaled and
    // the comparison covers fitSize as well.
    KavCGuiObject_t *v = makeView(200, 150);
    ASSERT_FALSE(KavCGuiVideoView_isAccelerated(v));
    pushAndCompare(v, 200, 150);
}

// The image child draws the picture, centred, into the display's picture.
TEST_F(VideoViewWithoutLayers, TheImageChildDrawsThePictureCentred) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    KavCGuiObject_t *v = makeView(400, 300);
    const std::vector<Bytes> aus = accessUnits("x264_cavlc_baseline.264");
    ASSERT_FALSE(aus.empty());
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, aus[0].data(), aus[0].size()));
    ASSERT_TRUE(drained(v));
    runMs(10);
    ASSERT_EQ(KavCGuiVideoView_getShownCount(v), 1u);
    // The tick has given the image child its picture; this draws the child into the display's
    // pixels, which are read next.
    kav_refr_now(disp_);
    int32_t pw = 0, ph = 0;
    const KavCGuiColor_t *pic = kav_video_headless_pixels(&pw, &ph);
    ASSERT_NE(pic, nullptr);
    const KavCGuiVideoView_t *r = viewRec(v);
    ASSERT_EQ(r->image_dsc.header.w, 320u);
    ASSERT_EQ(r->image_dsc.header.h, 240u);
    // 320 x 240 centred in 400 x 300 at (10, 20): from (50, 50).
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            uint32_t want;
            // Copies four bytes into one value because shown is a byte buffer, while the display's
            // pixels are compared as whole 32-bit colours.
            std::memcpy(&want, r->shown + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4, 4);
            ASSERT_EQ(pic[static_cast<size_t>(50 + y) * static_cast<size_t>(pw) + static_cast<size_t>(50 + x)].full, want)
                << x << "," << y;
        }
    // (30, 30) lies inside the view, which starts at (10, 20), but outside the picture, which
    // starts at (50, 50).
    EXPECT_EQ(pic[static_cast<size_t>(30) * static_cast<size_t>(pw) + 30].full, 0xFF000000u);  // the view's black
}

TEST_F(VideoView, RawBytesInAnyChunksShowTheSamePictures) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    Bytes all;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &all));
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    for (size_t pos = 0; pos < all.size();) {
        // Chunk sizes vary so that the cuts fall at changing places in the stream: 777 bytes
        // first, then 777 + 777 = 1554, then at 2331 777 + 331 = 1108. The last chunk is whatever
        // remains.
        const size_t n = std::min<size_t>(all.size() - pos, 777 + pos % 1000);
        ASSERT_TRUE(KavCGuiVideoView_pushData(v, all.data() + pos, n));
        pos += n;
    }
    // Units are not counted here, since the view has to find their borders itself; the test waits
    // for an empty queue and at least one picture.
    ASSERT_TRUE(tickUntil([&] { return drained(v) && KavCGuiVideoView_getShownCount(v) > 0; }));
    int32_t w = 0, h = 0;
    KavCGuiVideoView_getVideoSize(v, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // One note however many pictures were shown, because the size never changed after the first.
    EXPECT_EQ(notes_, std::vector<uint32_t>{KAV_GUI_NOTE_VIDEO_FRAME});
}

TEST_F(VideoView, PushesAreRefusedWholeAndARefusalChangesNothing) {
    KavCGuiObject_t *v = makeView(320, 240);
    const Bytes one(1, 0);
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(v, one.data(), 1));  // not open
    // Opening succeeds although the file does not exist: the failure is told later by a note. A
    // view opened on a file takes no pushes either way.
    ASSERT_TRUE(KavCGuiVideoView_open(v, "no-such-file.264"));
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(v, one.data(), 1));  // a file
    EXPECT_FALSE(KavCGuiVideoView_pushData(v, one.data(), 1));
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(v, nullptr, 1));
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(v, one.data(), 0));
    // One byte over the budget, refused although the queue is empty.
    const Bytes big(KAV_VIDEO_VIEW_MAX_QUEUED + 1, 0);
    EXPECT_FALSE(KavCGuiVideoView_pushData(v, big.data(), big.size()));
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(nullptr, one.data(), 1));
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(screen(), one.data(), 1));  // not a view

    // With the workers held nothing leaves the queue, so the byte counts below are exact and do
    // not depend on timing.
    _KavCGuiVideoView_testHoldWorkers(true);
    // The limit is inclusive: exactly KAV_VIDEO_VIEW_MAX_QUEUED bytes are still taken.
    EXPECT_TRUE(KavCGuiVideoView_pushData(v, big.data(), KAV_VIDEO_VIEW_MAX_QUEUED));
    EXPECT_EQ(_KavCGuiVideoView_queuedBytes(v), KAV_VIDEO_VIEW_MAX_QUEUED);
    EXPECT_FALSE(KavCGuiVideoView_pushAccessUnit(v, one.data(), 1));
    // Refused as a whole: the count checked next has not moved, so no part of the data was queued.
    EXPECT_FALSE(KavCGuiVideoView_pushData(v, big.data(), KAV_VIDEO_VIEW_MAX_QUEUED));
    EXPECT_EQ(_KavCGuiVideoView_queuedBytes(v), KAV_VIDEO_VIEW_MAX_QUEUED);
    _KavCGuiVideoView_testHoldWorkers(false);
    ASSERT_TRUE(drained(v));
    // Refusals left nothing behind: the whole budget is there again.
    _KavCGuiVideoView_testHoldWorkers(true);
    // Units and raw data draw on one budget: 1 + (KAV_VIDEO_VIEW_MAX_QUEUED - 1) fills it exactly.
    EXPECT_TRUE(KavCGuiVideoView_pushAccessUnit(v, one.data(), 1));
    EXPECT_TRUE(KavCGuiVideoView_pushData(v, big.data(), KAV_VIDEO_VIEW_MAX_QUEUED - 1));
    EXPECT_EQ(_KavCGuiVideoView_queuedBytes(v), KAV_VIDEO_VIEW_MAX_QUEUED);
    // Closing frees what waits in the queue.
    KavCGuiVideoView_close(v);
    EXPECT_FALSE(KavCGuiVideoView_isOpen(v));
    // The workers are still held, so it was the closing that emptied the queue and not decoding.
    EXPECT_EQ(_KavCGuiVideoView_queuedBytes(v), 0u);
}

// Frames made here, handed over as the worker hands each decoded picture.
struct MadeFrame {
    KavCMedia_ImageFrame_t *f = nullptr;
    MadeFrame(uint32_t w, uint32_t h, KavCMedia_PixelFormat_t fmt, uint8_t seed) {
        EXPECT_EQ(KavCMedia_ImageFrame_createVideo(w, h, fmt, &f), KAV_OK);
        // A constructor cannot make the test stop, so a failed creation leaves f null and skips
        // the filling.
        if (f == nullptr) return;
        for (uint32_t p = 0; p < KavCMedia_ImageFrame_getPlaneCount(f); ++p) {
            uint8_t *d = KavCMedia_ImageFrame_getPlaneData(f, p);
            const size_t n = static_cast<size_t>(KavCMedia_ImageFrame_getPlaneStride(f, p)) *
                             KavCMedia_ImageFrame_getPlaneHeight(f, p);
            // Values run from 16 to 215, and the seed shifts the pattern: with seed 1 the first
            // bytes are 17, 24, 31. Frames of one shape with different seeds thus get different
            // hashes. The padding at the end of each row is filled too.
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(16 + (i * 7 + seed) % 200);
        }
    }
    // Drops the test's own reference. Publishing does not use it up: a frame may be published
    // again, as a later test does.
    ~MadeFrame() { KavCMedia_ImageFrame_release(&f); }
};

TEST_F(VideoView, SevenHundredTwentyRowsChooseBt709AndOneLessBt601) {
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    struct Case {
        uint32_t w, h;
        KavCMedia_PixelFormat_t fmt;
        bool yuv, bt709;
    };
    // 4:2:0 reaches the layer as planes, while 4:4:4 is converted to BGRA on the CPU; each is
    // tried on both sides of the 720-row limit.
    const Case cases[] = {{1280, 720, KAV_MEDIA_PIXEL_FORMAT_YUV420P, true, true},
                          {1280, 719, KAV_MEDIA_PIXEL_FORMAT_YUV420P, true, false},
                          {64, 720, KAV_MEDIA_PIXEL_FORMAT_YUV444P, false, true},
                          {64, 719, KAV_MEDIA_PIXEL_FORMAT_YUV444P, false, false}};
    uint8_t seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        MadeFrame m(c.w, c.h, c.fmt, ++seed);
        // Skips the decoder and hands the frame over directly, so its shape and format can be
        // chosen freely.
        ASSERT_TRUE(_KavCGuiVideoView_publish(v, m.f));
        runMs(10);
        const KavCGuiHeadlessLayer_t &l = layerOf(v);
        EXPECT_EQ(l.yuv, c.yuv);
        if (c.yuv) {
            // With planes the layer does the conversion, so the choice shows in its flag. For a
            // BGRA picture it can be seen in the pixels alone, which the other branch compares.
            EXPECT_EQ(l.bt709, c.bt709);
        } else {
            // The BGRA picture is the conversion with that colour space.
            const Bytes bgra = cpuBgra(m.f, static_cast<int32_t>(c.w), static_cast<int32_t>(c.h));
            Bytes other(bgra.size());
            KavCMedia_FramePlanes8 p8;
            ASSERT_EQ(KavCMedia_PixelConvert_framePlanes8(m.f, &p8), KAV_OK);
            // Converted with the opposite colour space on purpose. If both spaces gave the same
            // bytes, the hash check would pass with the wrong one too.
            ASSERT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(
                          p8.format, c.w, c.h, p8.planes, p8.strides,
                          c.bt709 ? KAV_MEDIA_YUV_COLOR_SPACE_BT601 : KAV_MEDIA_YUV_COLOR_SPACE_BT709,
                          KAV_MEDIA_YUV_RANGE_LIMITED, other.data(), c.w * 4),
                      KAV_OK);
            EXPECT_EQ(l.hash, hashRows(KAV_VIDEO_HEADLESS_HASH_START, bgra.data(), static_cast<int32_t>(c.w * 4),
                                       static_cast<int32_t>(c.w * 4), static_cast<int32_t>(c.h)));
            // Brought into BGRA order first, so that the comparison below is not decided by the
            // order of the channels.
            for (size_t i = 0; i < other.size(); i += 4) std::swap(other[i], other[i + 2]);
            EXPECT_NE(other, bgra);  // the two spaces do give different pictures here
        }
    }
}

TEST_F(VideoView, PicturesOfAnUnexpectedShapeAreSkipped) {
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // One column and one row over the largest accepted edge of 8192, so that width and height are
    // each tested alone.
    MadeFrame wide(8193, 2, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 1), tall(2, 8193, KAV_MEDIA_PIXEL_FORMAT_GRAY8, 1);
    // Publishing reports success even for these frames; that they were skipped shows in the count,
    // which stays 0 after the tick.
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, wide.f));
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, tall.f));
    runMs(10);
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 0u);
    // Exactly 8192 is still shown, so the limit is inclusive. It also proves that the skipped
    // frames did not block the view.
    MadeFrame edge(8192, 2, KAV_MEDIA_PIXEL_FORMAT_GRAY8, 1);
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, edge.f));
    runMs(10);
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 1u);
}

TEST(VideoViewFit, ShrinksToTheBoxKeepingTheAspect) {
    struct Case {
        int32_t w, h, bw, bh, ow, oh;
    };
    // The tighter side is filled and the other rounded down: 3840 x 2160 in 1000 x 600 gives 2160
    // * 1000 / 3840 = 562.5, so 562; 352 x 288 in 200 x 150 gives 352 * 150 / 288 = 183.3, so 183.
    // A picture that fits is not enlarged, and no side falls below 1: 8192 x 2 in 100 x 100 would
    // give 0.02 rows and keeps 1.
    const Case cases[] = {
        {3840, 2160, 1000, 600, 1000, 562}, {320, 240, 400, 300, 320, 240}, {320, 240, 200, 150, 200, 150},
        {352, 288, 200, 150, 183, 150},     {8192, 1, 2047, 2047, 2047, 1}, {1, 8192, 2047, 2047, 1, 2047},
        {8192, 2, 100, 100, 100, 1},        {400, 300, 400, 300, 400, 300},
    };
    for (const Case &c : cases) {
        int32_t ow = 0, oh = 0;
        _KavCGuiVideoView_fitSize(c.w, c.h, c.bw, c.bh, &ow, &oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    }
}

TEST_F(VideoViewWithoutLayers, A4kPictureIn1000x600IsScaledTo1000x562) {
    KavCGuiObject_t *v = makeView(1000, 600);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    MadeFrame big(3840, 2160, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 3);
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, big.f));
    runMs(10);
    const KavCGuiVideoView_t *r = viewRec(v);
    EXPECT_EQ(r->image_dsc.header.w, 1000u);
    EXPECT_EQ(r->image_dsc.header.h, 562u);
    EXPECT_EQ(r->image_dsc.header.cf, KAV_IMG_CF_COLOR_ALPHA);
    const Bytes want = cpuBgra(big.f, 1000, 562);
    // Compares all 1000 * 562 * 4 bytes, so shown must be packed without any padding between the
    // rows.
    EXPECT_EQ(std::memcmp(r->shown, want.data(), want.size()), 0);
    int32_t w = 0, h = 0;
    KavCGuiVideoView_getVideoSize(v, &w, &h);
    EXPECT_EQ(w, 3840);  // the source size
    EXPECT_EQ(h, 2160);
    // A picture that fits is shown as it is.
    MadeFrame small(640, 360, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 4);
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, small.f));
    runMs(10);
    EXPECT_EQ(r->image_dsc.header.w, 640u);
    EXPECT_EQ(r->image_dsc.header.h, 360u);
    // The second note comes from the change of the source size, 3840 x 2160 to 640 x 360.
    EXPECT_EQ(notes_, (std::vector<uint32_t>{KAV_GUI_NOTE_VIDEO_FRAME, KAV_GUI_NOTE_VIDEO_FRAME}));
}

TEST_F(VideoView, NotifiesTheFirstPictureSizeChangesOnlyAndShowsTheNewestOfTwo) {
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // a and b share one size and c is narrower, so just a step to or from c may send a size note.
    MadeFrame a(64, 48, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 1), b(64, 48, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 2),
        c(32, 48, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 3);
    // A tick on an open view that has no picture yet must stay silent.
    runMs(10);
    EXPECT_TRUE(notes_.empty());
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, a.f));
    runMs(10);
    // The same size again: the picture is counted as shown but sends no second note.
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, a.f));
    runMs(10);
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 2u);
    EXPECT_EQ(notes_, std::vector<uint32_t>{KAV_GUI_NOTE_VIDEO_FRAME});
    // Two pictures between two ticks: only the newer is shown and counted.
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, c.f));
    // b replaces c before the tick. The count rises by one, the layer is 64 wide again, and the
    // passing change to c's 32 columns is never told.
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, b.f));
    runMs(10);
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 3u);
    EXPECT_EQ(layerOf(v).pic_w, 64);
    EXPECT_EQ(notes_, std::vector<uint32_t>{KAV_GUI_NOTE_VIDEO_FRAME});
    // Now c alone is waiting, so its size reaches the view and the second note is due.
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, c.f));
    runMs(10);
    EXPECT_EQ(notes_, (std::vector<uint32_t>{KAV_GUI_NOTE_VIDEO_FRAME, KAV_GUI_NOTE_VIDEO_FRAME}));
    int32_t w = 0, h = 0;
    KavCGuiVideoView_getVideoSize(v, &w, &h);
    EXPECT_EQ(w, 32);
    // Closing resets the count: the next picture is a first one again.
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 0u);
    ASSERT_TRUE(_KavCGuiVideoView_publish(v, c.f));
    runMs(10);
    EXPECT_EQ(notes_.size(), 3u);
}

TEST_F(VideoView, APictureHandedOverIsShownInTheLoopStepItWakesAndPresentedInTheNext) {
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    MadeFrame a(64, 48, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 1), b(64, 48, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 2);
    runMs(10);
    // Two rounds, so that the wake is proven for a later picture of the same size as well as for
    // the first.
    for (const MadeFrame *f : {&a, &b}) {
        const uint32_t before = KavCGuiVideoView_getShownCount(v);
        // The clock stands still from here: the show timer's period never
        // passes, so only the worker's ring can show the picture.
        ASSERT_TRUE(_KavCGuiVideoView_publish(v, f->f));
        // A wait of 0 ms returns at once and tells whether something is pending, so it tests the
        // wake without giving time to a timer.
        EXPECT_TRUE(kav_video_wait_events(0)) << "the hand-over wakes the loop";
        KavCGuiApplication_step(0);
        EXPECT_EQ(KavCGuiVideoView_getShownCount(v), before + 1);
        // The loop is woken again so that its next step presents the layer
        // instead of sleeping until the next timer first.
        EXPECT_TRUE(kav_video_wait_events(0));
        KavCGuiApplication_step(0);
        // Nothing may be left pending once the layer is presented; otherwise the loop would keep
        // waking without work.
        EXPECT_FALSE(kav_video_wait_events(0));
    }
    EXPECT_EQ(layerOf(v).pic_w, 64);
}

TEST_F(VideoView, AFileThatEndsIsToldOnceAndAFailureOnceWithoutAnEnd) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    KavCGuiObject_t *v = makeView(640, 480);
    // The highest rate the view accepts, so that the file is played through quickly.
    KavCGuiVideoView_setFrameRate(v, 120);
    ASSERT_TRUE(KavCGuiVideoView_open(v, kavtest::sharedDataPath("h264/x264_cavlc_baseline.264").c_str()));
    ASSERT_TRUE(tickUntil([&] { return !notes_.empty() && notes_.back() == KAV_GUI_NOTE_VIDEO_ENDED; }));
    // More ticks after the end, so that a note sent twice would be caught by the counts below.
    for (int i = 0; i < 5; ++i) runMs(10);
    EXPECT_TRUE(KavCGuiVideoView_isEnded(v));
    EXPECT_FALSE(KavCGuiVideoView_hasFailed(v));
    ASSERT_GE(notes_.size(), 2u);
    EXPECT_EQ(notes_.front(), KAV_GUI_NOTE_VIDEO_FRAME);
    EXPECT_EQ(std::count(notes_.begin(), notes_.end(), KAV_GUI_NOTE_VIDEO_ENDED), 1);
    EXPECT_EQ(std::count(notes_.begin(), notes_.end(), KAV_GUI_NOTE_VIDEO_FRAME), 1);
    EXPECT_GE(KavCGuiVideoView_getShownCount(v), 2u);

    // One source fails when the file is opened, the other when the connection is made; both must
    // look the same to the listener.
    const char *failing[] = {"no-such-file.264", "rtsp://127.0.0.1:1/none"};
    for (const char *src : failing) {
        SCOPED_TRACE(src);
        notes_.clear();
        // Open accepts both names, because the failure is found later, off this call, and arrives
        // as a note.
        ASSERT_TRUE(KavCGuiVideoView_open(v, src));
        ASSERT_TRUE(tickUntil([&] { return !notes_.empty(); }));
        // An RTSP source that failed still stops its threads before the view ends.
        EXPECT_TRUE(tickUntil([&] { return KavCGuiVideoView_isEnded(v); }));
        for (int i = 0; i < 5; ++i) runMs(10);
        // The list holds the failure and nothing else: isEnded turns true as well, but no ENDED
        // note is sent after a failure.
        EXPECT_EQ(notes_, std::vector<uint32_t>{KAV_GUI_NOTE_VIDEO_FAILED});
        EXPECT_TRUE(KavCGuiVideoView_hasFailed(v));
        EXPECT_TRUE(KavCGuiVideoView_isEnded(v));
    }
    KavCGuiVideoView_close(v);
    EXPECT_FALSE(KavCGuiVideoView_hasFailed(v));
    // An empty or null source is refused by open itself, unlike a name that turns out not to work.
    EXPECT_FALSE(KavCGuiVideoView_open(v, ""));
    EXPECT_FALSE(KavCGuiVideoView_open(v, nullptr));
}

// An "rtsp://" URL plays through the RTSP source: the test server on
// loopback streams a file, the view shows its pictures and tells the first.
TEST_F(VideoView, AnRtspUrlPlays) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    std::string out;
    // Runs a small script instead of just looking for the program, so a python3 that is present
    // but cannot start also leads to a skip.
    if (!kavtest::canRunTools() || !kavtest::runCommand("python3 -c 'print(1)'", "", &out)) {
        GTEST_SKIP() << "python3 cannot run here";
    }
    kavtest::TempDir dir;
    // The server writes its port into the file named by --port-file, so no fixed port is needed.
    // --idle-exit lets it end by itself if no client stays with it.
    const std::string cmd = "python3 '" + kavtest::sourcePath("tools/rtsp/rtsp_test_server.py") + "' --file '" +
                            kavtest::sharedDataPath("h264/x264_cavlc_baseline.264") + "' --port-file '" +
                            dir.file("port") + "' --idle-exit 30 --fps 60";
    // On a thread of its own, because runCommand returns when the server has exited.
    std::thread server([&] { kavtest::runCommand(cmd, "", nullptr); });
    std::string port;
    // Polls for the port file up to 300 times, 50 ms apart, so about 15 s for the server to start.
    for (int i = 0; i < 300 && port.empty(); ++i) {
        if (!kavtest::readFile(dir.file("port"), &port)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(port.empty());
    KavCGuiObject_t *v = makeView(640, 480);
    // stoi reads the leading digits and stops there, which keeps a line end after the number out
    // of the URL.
    ASSERT_TRUE(KavCGuiVideoView_open(v, ("rtsp://127.0.0.1:" + std::to_string(std::stoi(port)) + "/cam").c_str()));
    EXPECT_TRUE(tickUntil([&] { return KavCGuiVideoView_getShownCount(v) >= 5; }));
    EXPECT_FALSE(KavCGuiVideoView_hasFailed(v));
    ASSERT_FALSE(notes_.empty());
    EXPECT_EQ(notes_.front(), KAV_GUI_NOTE_VIDEO_FRAME);
    KavCGuiVideoView_close(v);  // the session's TEARDOWN ends the server
    // Waits for the server process to exit, so the view has to be closed before it.
    server.join();
}

TEST_F(VideoView, AFileLoopsAtItsEnd) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    KavCGuiObject_t *v = makeView(640, 480);
    // The setter returns the rate it really took: 0 is raised to 1 and 500 lowered to 120, which
    // the playback below then uses.
    EXPECT_EQ(KavCGuiVideoView_setFrameRate(v, 0), 1u);
    EXPECT_EQ(KavCGuiVideoView_setFrameRate(v, 500), 120u);
    KavCGuiVideoView_setLoop(v, true);
    // 24 pictures a pass; well over a pass shown means it started again.
    ASSERT_TRUE(KavCGuiVideoView_open(v, kavtest::sharedDataPath("h264/x264_cavlc_baseline.264").c_str()));
    ASSERT_TRUE(tickUntil([&] { return KavCGuiVideoView_getShownCount(v) > 30; }));
    EXPECT_FALSE(KavCGuiVideoView_isEnded(v));
    // Going back to the start is not an end: no ENDED note was sent although a whole pass is over.
    EXPECT_TRUE(std::find(notes_.begin(), notes_.end(), KAV_GUI_NOTE_VIDEO_ENDED) == notes_.end());
}

TEST_F(VideoView, PausedShowsNothingAndClosingUnpauses) {
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // Paused before the first push, so that no tick can show a picture in between.
    KavCGuiVideoView_setPaused(v, true);
    const std::vector<Bytes> aus = accessUnits("x264_cavlc_baseline.264");
    if (aus.empty()) GTEST_SKIP() << "no shared test data";
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, aus[i].data(), aus[i].size()));
    // The queue empties although the view is paused: the pause holds back showing, not decoding.
    ASSERT_TRUE(drained(v));
    runMs(10);
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 0u);
    KavCGuiVideoView_close(v);
    // close reset the flag, so the stream opened next shows its pictures without a further
    // setPaused.
    EXPECT_EQ(viewRec(v)->paused, 0);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, aus[i].data(), aus[i].size()));
    ASSERT_TRUE(drained(v));
    runMs(10);
    // The same three units now give one shown picture, since a single tick ran and it takes the
    // newest.
    EXPECT_EQ(KavCGuiVideoView_getShownCount(v), 1u);
}

TEST_F(VideoView, TheViewIsStyledAndItsCanvasFillsIt) {
    KavCGuiObject_t *v = makeView(300, 200);
    EXPECT_EQ(kav_obj_get_style_prop(v, KAV_GUI_PART_MAIN, KAV_STYLE_BG_COLOR).color.full, 0xFF000000u);
    EXPECT_FALSE(kav_gui_obj_has_flag(v, KAV_GUI_OBJ_FLAG_SCROLLABLE));
    const KavCGuiVideoView_t *r = viewRec(v);
    ASSERT_NE(r->canvas, nullptr);
    // With layers the view makes just the canvas; the image child belongs to the way without
    // layers.
    EXPECT_EQ(r->image, nullptr);
    EXPECT_EQ(kav_gui_obj_get_width(r->canvas), 300);
    EXPECT_EQ(kav_gui_obj_get_height(r->canvas), 200);
    // Otherwise the canvas, which covers the whole view, would take the clicks meant for the view.
    EXPECT_FALSE(kav_gui_obj_has_flag(r->canvas, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_TRUE(layerOf(v).under);
    kav_gui_obj_del(v);
    // Deleting the view also gives its layer back; slot 0 is the one this single view had taken.
    EXPECT_FALSE(kav_video_headless_layer(0)->in_use);
}

TEST_F(VideoView, AllocationFailuresWhileMakingOpeningAndPushing) {
    // Making: a view comes whole or not at all.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *v = KavCGuiVideoView_create(screen());
        // When disarm returns false the round met no failure, so creating must have worked. In the
        // other rounds null and a whole view are both accepted, and a view that came is deleted.
        if (!fail.disarm()) {
            ASSERT_NE(v, nullptr);
            kav_gui_obj_del(v);
            return;
        }
        if (v != nullptr) kav_gui_obj_del(v);
    });
    KavCGuiObject_t *v = makeView(320, 240);
    // 100 zero bytes hold no picture; what counts here is that they are queued, counted and taken
    // out again.
    const Bytes unit(100, 0);
    // Opening (the worker may take a failure of its own, which it reports).
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        const bool opened = KavCGuiVideoView_openStream(v);
        // Disarmed before the checks, so that an allocation they make themselves cannot be the one
        // that fails.
        fail.disarm();
        EXPECT_EQ(KavCGuiVideoView_isOpen(v), opened);
        if (opened) {
            // The worker runs, or it failed and takes nothing more.
            if (KavCGuiVideoView_pushAccessUnit(v, unit.data(), unit.size())) {
                // The failure may have hit the worker after open returned. So the wait ends in
                // either of two ways, an emptied queue or a reported failure, and gives up after
                // 5000 sleeps.
                for (int i = 0; i < 5000 && _KavCGuiVideoView_queuedBytes(v) != 0 && !KavCGuiVideoView_hasFailed(v); ++i)
                    kav_sleepms(1);
                EXPECT_TRUE(_KavCGuiVideoView_queuedBytes(v) == 0 || KavCGuiVideoView_hasFailed(v));
            } else {
                EXPECT_TRUE(KavCGuiVideoView_hasFailed(v));
            }
        }
        KavCGuiVideoView_close(v);
    });
    // Pushing: a refused push counts nothing.
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // Once a unit went through, the worker has made its decoder: the
    // failures below hit the pushes, not the worker's start.
    ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, unit.data(), unit.size()));
    ASSERT_TRUE(drained(v));
    // Held so that queued bytes can only grow during the rounds and can be compared with an exact
    // sum.
    _KavCGuiVideoView_testHoldWorkers(true);
    uint32_t queued = 0;
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        const bool ok = KavCGuiVideoView_pushAccessUnit(v, unit.data(), unit.size());
        fail.disarm();
        // The size of unit. A push that failed halfway and still counted its bytes would make the
        // next comparison fail.
        if (ok) queued += 100;
        EXPECT_EQ(_KavCGuiVideoView_queuedBytes(v), queued);
    });
    // Without this the test would also pass if each push had been refused.
    EXPECT_GT(queued, 0u);
    _KavCGuiVideoView_testHoldWorkers(false);
    EXPECT_TRUE(drained(v)) << _KavCGuiVideoView_queuedBytes(v) << " failed " << KavCGuiVideoView_hasFailed(v)
                            << " ended " << KavCGuiVideoView_isEnded(v);
}

// Pictures decoded while the GUI thread is held up (a slow present, say) are
// not then shown one after another: the next tick shows the newest, and
// nothing shown is ever older than what was shown before it, also while
// another thread keeps pushing.
TEST_F(VideoView, AfterAHoldUpTheNewestPictureIsShownNextAndNothingOlderAfterIt) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    // A stream without reordering, so unit k brings picture k and sequence numbers can be compared
    // directly with the number of units pushed.
    std::vector<Bytes> aus = accessUnits("x264_lowdelay_desktop.264");
    ASSERT_GE(aus.size(), 40u);
    aus.resize(40);
    KavCGuiObject_t *v = makeView(640, 480);
    const std::vector<Expected> want = expected(aus, 640, 480);
    // Low delay: each unit brings its own picture.
    ASSERT_EQ(want.size(), aus.size());
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // Bursts decoded whole while no tick runs.
    const size_t bursts[] = {1, 7, 2, 12};
    size_t pushed = 0;
    uint32_t count = 0;
    for (size_t n : bursts) {
        SCOPED_TRACE(n);
        for (size_t i = 0; i < n; ++i, ++pushed)
            ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, aus[pushed].data(), aus[pushed].size()));
        ASSERT_TRUE(drained(v));
        runMs(10);
        EXPECT_EQ(KavCGuiVideoView_getShownCount(v), ++count) << "one picture shown for the burst";
        // The last unit of the burst, not its first: the sequence reads 1, 8, 10 and 22 after the
        // four bursts.
        EXPECT_EQ(_KavCGuiVideoView_shownSequence(v), pushed);
        EXPECT_EQ(shownHash(v), want[pushed - 1].hash);
    }
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        for (size_t i = pushed; i < aus.size(); ++i) {
            EXPECT_TRUE(KavCGuiVideoView_pushAccessUnit(v, aus[i].data(), aus[i].size()));
            // Short pauses after every third unit let ticks fall between pushes as well as after
            // several of them.
            if (i % 3 == 0) kav_sleepms(3);
        }
        done.store(true);
    });
    // Read while the pusher already runs. The shown picture changes in a tick on this thread, so
    // both values still describe the same picture.
    uint64_t last = _KavCGuiVideoView_shownSequence(v);
    uint32_t shown = KavCGuiVideoView_getShownCount(v);
    const auto watch = [&] {
        runMs(10);
        const uint64_t seq = _KavCGuiVideoView_shownSequence(v);
        const uint32_t n = KavCGuiVideoView_getShownCount(v);
        // Checked just when a new picture was shown; a tick without one leaves both numbers as
        // they were. Several units may be passed over, but the sequence must grow.
        if (n != shown) {
            EXPECT_GT(seq, last) << "a picture shown after a newer one";
        }
        last = seq;
        shown = n;
    };
    while (!done.load()) watch();
    pusher.join();
    ASSERT_TRUE(tickUntil([&] {
        // Makes a tick of its own, so the order is also checked while the last pictures come in,
        // not only while the pusher is running.
        watch();
        return drained(v) && last == aus.size();
    }));
    EXPECT_EQ(shownHash(v), want.back().hash);
}

// A thread pushes while the GUI thread shows; closing while the worker is
// busy stops it (the ThreadSanitizer build runs this suite).
TEST_F(VideoView, PushesFromAnotherThreadAndCloseDuringDecoding) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    const std::vector<Bytes> aus = accessUnits("x264_cavlc_baseline.264");
    ASSERT_FALSE(aus.empty());
    KavCGuiObject_t *v = makeView(640, 480);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // Both are written by the pusher and read here, hence atomic; done also ends the tick loop
    // below.
    std::atomic<bool> done{false};
    std::atomic<uint32_t> accepted{0};
    std::thread pusher([&] {
        for (const Bytes &au : aus)
            if (KavCGuiVideoView_pushAccessUnit(v, au.data(), au.size())) accepted.fetch_add(1);
        done.store(true);
    });
    while (!done.load()) runMs(10);
    pusher.join();
    // No push was refused, so the budget was enough for the stream at the pace of the worker.
    EXPECT_EQ(accepted.load(), aus.size());
    ASSERT_TRUE(tickUntil([&] { return drained(v) && KavCGuiVideoView_getShownCount(v) > 0; }));
    // Close with much still to decode.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(KavCGuiVideoView_openStream(v));
        for (const Bytes &au : aus) ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, au.data(), au.size()));
        // A single tick after pushing the whole stream, with no wait for the queue, so that close
        // meets a worker that still has units to decode.
        runMs(10);
        KavCGuiVideoView_close(v);
        EXPECT_FALSE(KavCGuiVideoView_isOpen(v));
    }
    // Deleting an open view stops its worker too.
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    // Queued again and not waited for, so the deletion also finds an open view with work pending;
    // close is not called first.
    for (const Bytes &au : aus) ASSERT_TRUE(KavCGuiVideoView_pushAccessUnit(v, au.data(), au.size()));
    kav_gui_obj_del(v);
}

}  // namespace
