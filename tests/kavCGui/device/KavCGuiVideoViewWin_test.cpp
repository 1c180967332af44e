// tests/kavCGui/device/KavCGuiVideoViewWin_test.cpp
// The video view on the Direct3D presenter under wine: a pushed stream's
// pictures are presented through the view's layer under the punched GUI,
// read back from the back buffer and compared with the CPU conversion of an
// independent decode of the same access units.
#include "kavCGui/widget/video/KavCGuiVideoView.h"

#include "KavDxTestWindow.h"
#include "KavH264TestSupport.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kW = 1280;
constexpr int32_t kH = 720;

class VideoViewWindow : public kavtest::DxWindowTest<kW, kH> {
protected:
    void SetUp() override {
        DxWindowTest::SetUp();
        if (HasFatalFailure()) return;
        if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
        KavCGuiColor_t grey;
        grey.full = 0xFF808080u;
        kav_obj_set_style_bg_color(kav_disp_get_scr_act(disp_), grey, KAV_GUI_PART_MAIN);
        kav_obj_set_style_bg_opa(kav_disp_get_scr_act(disp_), 255, KAV_GUI_PART_MAIN);
    }
    void TearDown() override {
        if (disp_ != nullptr) kav_gui_obj_clean(kav_disp_get_scr_act(disp_));
    }
    static KavCGuiObject_t *view(int32_t x, int32_t y, int32_t w, int32_t h) {
        KavCGuiObject_t *v = KavCGuiVideoView_create(kav_disp_get_scr_act(disp_));
        kav_gui_obj_set_pos(v, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
        kav_gui_obj_set_size(v, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        kav_gui_obj_update_layout(v);
        return v;
    }
    // Pushes one unit, lets the worker decode it, runs the show timer and
    // a refresh, and presents what that gives.
    static bool pushAndPresent(KavCGuiObject_t *v, const Bytes &au) {
        if (!KavCGuiVideoView_pushAccessUnit(v, au.data(), au.size())) return false;
        for (int i = 0; i < 20000 && _KavCGuiVideoView_queuedBytes(v) != 0; ++i) kav_sleepms(1);
        kav_tick_inc(10);
        kav_timer_handler();
        kav_refr_now(disp_);
        kav_video_pump_events();
        return true;
    }
};

int channelDiff(uint32_t bgra, const uint8_t *rgba) {
    const int r = static_cast<int>((bgra >> 16) & 0xFF), g = static_cast<int>((bgra >> 8) & 0xFF),
              b = static_cast<int>(bgra & 0xFF);
    return std::max({std::abs(r - rgba[0]), std::abs(g - rgba[1]), std::abs(b - rgba[2])});
}

// Whether the chroma around a pixel is flat (within 1 in its 3 x 3 chroma
// neighbourhood): the GPU interpolates chroma, the CPU takes the co-sited
// sample, and the two agree within the rounding only where it is flat.
bool chromaFlat(const KavCMedia_ImageFrame_t *f, int32_t x, int32_t y, int32_t subX, int32_t subY) {
    const int32_t cw = (static_cast<int32_t>(KavCMedia_ImageFrame_getWidth(f)) + subX - 1) / subX;
    const int32_t ch = (static_cast<int32_t>(KavCMedia_ImageFrame_getHeight(f)) + subY - 1) / subY;
    const int32_t ci = x / subX, cj = y / subY;
    if (ci < 1 || cj < 1 || ci + 1 >= cw || cj + 1 >= ch) return false;
    for (uint32_t p = 1; p <= 2; ++p) {
        const uint8_t *d = KavCMedia_ImageFrame_getPlaneDataConst(f, p);
        const size_t s = KavCMedia_ImageFrame_getPlaneStride(f, p);
        const int c = d[static_cast<size_t>(cj) * s + static_cast<size_t>(ci)];
        for (int32_t dj = -1; dj <= 1; ++dj)
            for (int32_t di = -1; di <= 1; ++di)
                if (std::abs(d[static_cast<size_t>(cj + dj) * s + static_cast<size_t>(ci + di)] - c) > 1) return false;
    }
    return true;
}

// Pictures of a stream shown through the view, one unit at a time: each
// read back equals the CPU conversion of the same decoded picture within 2
// (everywhere for BGRA layers, where the chroma is flat for YUV layers).
TEST_F(VideoViewWindow, PresentedPicturesMatchTheCpuConversion) {
    struct Case {
        const char *file;
        int32_t w, h;
        int32_t subX, subY;  // chroma subsampling
        bool yuvLayer;       // else the worker converts to BGRA
    };
    const Case cases[] = {{"x264_lowdelay_desktop.264", 1280, 720, 2, 2, true},  // 720 rows: BT.709 in the shader
                          {"x264_cavlc_baseline.264", 320, 240, 2, 2, true},     // BT.601
                          {"x264_422_8bit.264", 320, 240, 2, 1, false}};         // BGRA made on the worker
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Bytes> aus = kavtest::h264AccessUnits(c.file, 6);
        ASSERT_EQ(aus.size(), 6u);
        KavCMedia_H264Decoder_t *dec = nullptr;
        ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
        KavCGuiObject_t *v = view(0, 0, c.w, c.h);
        ASSERT_TRUE(KavCGuiVideoView_isAccelerated(v));
        ASSERT_TRUE(KavCGuiVideoView_openStream(v));
        uint32_t shown = 0;
        for (size_t k = 0; k < aus.size(); ++k) {
            Bytes copy = aus[k];
            KavCMedia_Packet_t *pkt = nullptr;
            ASSERT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, copy.data(),
                                            copy.size(), nullptr, nullptr, &pkt),
                      KAV_OK);
            KavCMedia_ImageFrame_t **frames = nullptr;
            uint32_t n = 0;
            ASSERT_EQ(KavCMedia_H264Decoder_decodePacket(dec, pkt, &frames, &n), KAV_OK);
            KavCMedia_Packet_release(&pkt);
            if (n == 0) {  // a picture held back for reordering: the view shows nothing new either
                ASSERT_TRUE(pushAndPresent(v, aus[k]));
                EXPECT_EQ(KavCGuiVideoView_getShownCount(v), shown);
                continue;
            }
            const KavCMedia_ImageFrame_t *f = frames[n - 1];
            const int32_t w = static_cast<int32_t>(KavCMedia_ImageFrame_getWidth(f));
            const int32_t h = static_cast<int32_t>(KavCMedia_ImageFrame_getHeight(f));
            ASSERT_EQ(w, c.w);
            ASSERT_EQ(h, c.h);
            ASSERT_TRUE(pushAndPresent(v, aus[k]));
            ASSERT_EQ(KavCGuiVideoView_getShownCount(v), ++shown);
            KavCMedia_FramePlanes8 p8;
            ASSERT_EQ(KavCMedia_PixelConvert_framePlanes8(f, &p8), KAV_OK);
            Bytes rgba(static_cast<size_t>(w * h * 4));
            ASSERT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(
                          p8.format, static_cast<uint32_t>(w), static_cast<uint32_t>(h), p8.planes, p8.strides,
                          h >= 720 ? KAV_MEDIA_YUV_COLOR_SPACE_BT709 : KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                          KAV_MEDIA_YUV_RANGE_LIMITED, rgba.data(), static_cast<uint32_t>(w * 4)),
                      KAV_OK);
            int worst = 0, wx = 0, wy = 0;
            size_t compared = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    if (c.yuvLayer && !chromaFlat(f, x, y, c.subX, c.subY)) continue;
                    ++compared;
                    const int d = channelDiff(at(x, y), &rgba[static_cast<size_t>((y * w + x) * 4)]);
                    if (d > worst) {
                        worst = d;
                        wx = x;
                        wy = y;
                    }
                }
            EXPECT_GT(compared, static_cast<size_t>(w * h / 4)) << "picture " << k;
            EXPECT_LE(worst, c.yuvLayer ? 2 : 0) << "picture " << k << " at " << wx << "," << wy;
            KavCMedia_H264Decoder_freeFrames(&frames, n);
        }
        KavCMedia_H264Decoder_destroy(&dec);
        kav_gui_obj_del(v);
    }
}

// The picture is letterboxed in the view; the GUI around the view stays.
TEST_F(VideoViewWindow, ThePictureIsLetterboxedInsideTheGui) {
    // 320 x 240, shown as BGRA; its B-pictures make the first picture wait for the third unit.
    const std::vector<Bytes> aus = kavtest::h264AccessUnits("x264_422_8bit.264", 3);
    ASSERT_EQ(aus.size(), 3u);
    KavCGuiObject_t *v = view(100, 50, 480, 240);
    ASSERT_TRUE(KavCGuiVideoView_openStream(v));
    for (const Bytes &au : aus) ASSERT_TRUE(pushAndPresent(v, au));
    ASSERT_EQ(KavCGuiVideoView_getShownCount(v), 1u);
    // 320 x 240 in 480 x 240: at (100 + 80, 50), black bars on both sides.
    EXPECT_EQ(at(100, 100) & 0xFFFFFFu, 0u);
    EXPECT_EQ(at(100 + 79, 100) & 0xFFFFFFu, 0u);
    EXPECT_EQ(at(100 + 400, 100) & 0xFFFFFFu, 0u);
    EXPECT_EQ(at(99, 100) & 0xFFFFFFu, 0x808080u);    // the screen left of the view
    EXPECT_EQ(at(300, 49) & 0xFFFFFFu, 0x808080u);    // above it
    EXPECT_EQ(at(300, 290) & 0xFFFFFFu, 0x808080u);   // below it
    // The picture: not the view's black over the whole 320 x 240.
    size_t lit = 0;
    for (int32_t y = 50; y < 290; y += 7)
        for (int32_t x = 180; x < 500; x += 7) lit += (at(x, y) & 0xFFFFFFu) != 0 ? 1u : 0u;
    EXPECT_GT(lit, 500u);
    KavCGuiVideoView_close(v);
    kav_refr_now(disp_);
    kav_video_pump_events();
    EXPECT_EQ(at(300, 100) & 0xFFFFFFu, 0u);  // closed: the view is black again
}

}  // namespace
