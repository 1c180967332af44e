/*
 * Renders GUI scenes into memory instead of a window, and compares, saves and reloads the
 * pictures. renderScene starts the toolkit, lets a builder fill the screen and refreshes once; the
 * flush callback copies the drawn pixels into the shot that g_shot points at. That pointer is
 * shared, so two renders must not overlap. Pixels are handled as 0xAARRGGBB words throughout, and
 * only the PNG functions reorder them into bytes.
 */
#include "KavGuiConnectScene.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include <algorithm>
#include <cstdlib>

namespace kavtest {

// Both densities lie below the 160 dpi of the design, so the scene shrinks: the 440 wide panel
// becomes 264 pixels at 96 dpi and 358 at 130.
const ConnectSceneCase kConnectSceneCases[4] = {
    {"connect_screen_dpi96_light.png", 96, false},
    {"connect_screen_dpi96_dark.png", 96, true},
    {"connect_screen_dpi130_light.png", 130, false},
    {"connect_screen_dpi130_dark.png", 130, true},
};

namespace {

// The shot being drawn, a local of renderScene; set only while that function runs, and read by
// memoryFlush.
ScreenShot *g_shot = nullptr;

void memoryFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *px) {
    // Area corners are inclusive, hence the + 1. px holds only the area, in rows of w: for the
    // area (10,5) to (19,6), pixel (12,6) is read from px[1 * 10 + 2] and written to row 6, column
    // 12 of the shot.
    const int32_t w = area->x2 - area->x1 + 1;
    for (int32_t y = area->y1; y <= area->y2; ++y)
        for (int32_t x = area->x1; x <= area->x2; ++x)
            g_shot->bgra[static_cast<size_t>(y) * static_cast<size_t>(g_shot->width) + static_cast<size_t>(x)] =
                px[static_cast<size_t>(y - area->y1) * static_cast<size_t>(w) + static_cast<size_t>(x - area->x1)].full;
    kav_disp_flush_ready(drv);
}

KavCGuiCoord_t dpx(uint32_t dpi, int32_t n) { return scenePx(dpi, n); }

KavCGuiObject_t *textLabel(KavCGuiObject_t *parent, const char *text) {
    KavCGuiObject_t *l = kav_label_create(parent);
    kav_label_set_text(l, text);
    return l;
}

// A caption and a field-like panel holding one line of text below it.
KavCGuiObject_t *field(KavCGuiObject_t *parent, uint32_t dpi, const char *captionText, const char *text) {
    textLabel(parent, captionText);
    KavCGuiObject_t *f = kav_gui_obj_create(parent);
    // The height follows the text plus the padding, which at 96 dpi comes to 5 pixels above and
    // below and 7 at the sides.
    kav_gui_obj_set_size(f, kav_pct(100), KAV_SIZE_CONTENT);
    kav_obj_set_style_pad_top(f, dpx(dpi, 8), 0);
    kav_obj_set_style_pad_bottom(f, dpx(dpi, 8), 0);
    kav_obj_set_style_pad_left(f, dpx(dpi, 12), 0);
    kav_obj_set_style_pad_right(f, dpx(dpi, 12), 0);
    // Returns the inner label rather than the panel, so that buildScene can restyle the pin's
    // text.
    return textLabel(f, text);
}

void buildScene(KavCGuiObject_t *scr, uint32_t dpi) {
    kav_obj_set_flex_flow(scr, KAV_FLEX_FLOW_COLUMN);
    kav_obj_set_flex_align(scr, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_CENTER);
    KavCGuiObject_t *panel = kav_gui_obj_create(scr);
    kav_gui_obj_set_size(panel, dpx(dpi, 440), KAV_SIZE_CONTENT);
    kav_obj_set_flex_flow(panel, KAV_FLEX_FLOW_COLUMN);

    KavCGuiObject_t *title = textLabel(panel, "Connect to a box");
    kav_obj_set_style_text_font(title, &kav_font_brae_sans_22, 0);
    field(panel, dpi, "Address", "192.168.40.17:4790");
    // The pin is wider than its field: one line of it, ending in dots.
    KavCGuiObject_t *pin = field(panel, dpi, "Pin", "3f2a9c4e1b7d08f6a5c3e2d1b0a9f8e7d6c5b4a39281706f5e4d3c2b1a0f9e8d");
    // One line high in the font that renderScene gives the theme; if that font changes, this one
    // must change with it.
    kav_gui_obj_set_size(pin, kav_pct(100), static_cast<KavCGuiCoord_t>(kav_font_brae_sans_14.line_height));
    kav_label_set_long_mode(pin, KAV_LABEL_LONG_DOT);
    field(panel, dpi, "Password", "************");

    KavCGuiObject_t *btn = kav_btn_create(panel);
    textLabel(btn, "Connect");
    KavCGuiObject_t *status = textLabel(
        panel, "Not connected: give the box's address, the pin that mwremoted --pin prints on it and the "
               "remote password, then press Connect.");
    kav_gui_obj_set_width(status, kav_pct(100));
}

}  // namespace

KavCGuiCoord_t scenePx(uint32_t dpi, int32_t n) {
    // Adding 80, half of 160, rounds to the nearest pixel: 440 at 130 dpi is 357.5 and gives 358.
    // The lower bound keeps thin lines visible, and also turns n = 0 into 1.
    return static_cast<KavCGuiCoord_t>(std::max<int32_t>(1, (static_cast<int32_t>(dpi) * n + 80) / 160));
}

ScreenShot renderConnectScene(int32_t width, int32_t height, uint32_t dpi, bool dark) {
    return renderScene(width, height, dpi, dark, buildScene);
}

ScreenShot renderScene(int32_t width, int32_t height, uint32_t dpi, bool dark, SceneBuilder build) {
    ScreenShot shot;
    shot.width = width;
    shot.height = height;
    shot.bgra.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    // Must be set before the refresh, since memoryFlush writes through it.
    g_shot = &shot;
    kav_gui_init();
    // The driver points at drawBuf, which is set up on this memory, so all three locals have to
    // outlive the display; it is removed before they go.
    std::vector<KavCGuiColor_t> buf(static_cast<size_t>(width) * static_cast<size_t>(height));
    KavCGuiDispDrawBuf_t drawBuf{};
    kav_disp_draw_buf_init(&drawBuf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
    KavCGuiDispDrv_t drv{};
    kav_disp_drv_init(&drv);
    drv.hor_res = static_cast<KavCGuiCoord_t>(width);
    drv.ver_res = static_cast<KavCGuiCoord_t>(height);
    // Only the low ten bits reach the driver, while build receives dpi whole, so the two agree
    // only up to 1023.
    drv.dpi = dpi & 0x3FFu;
    drv.draw_buf = &drawBuf;
    drv.flush_cb = memoryFlush;
    KavCGuiDisp_t *disp = kav_disp_drv_register(&drv);
    if (disp != nullptr) {
        kav_theme_default_init(disp, kav_palette_main(KAV_PALETTE_BLUE), kav_palette_main(KAV_PALETTE_RED), dark,
                               &kav_font_brae_sans_14);
        build(kav_disp_get_scr_act(disp), dpi);
        kav_gui_obj_update_layout(kav_disp_get_scr_act(disp));
        kav_refr_now(disp);
        kav_disp_remove(disp);
    } else {
        // A width of 0 marks the failure; height and bgra keep their values, so callers must test
        // the width.
        shot.width = 0;
    }
    kav_deinit();
    g_shot = nullptr;
    return shot;
}

PictureDiff comparePictures(const ScreenShot &a, const ScreenShot &b, int32_t tolerance) {
    PictureDiff d;
    // Pictures of different shape are never compared pixel by pixel: they report the largest
    // difference possible and every pixel of the bigger one as over.
    if (a.width != b.width || a.height != b.height || a.bgra.size() != b.bgra.size()) {
        d.largest = 255;
        d.over = std::max(a.bgra.size(), b.bgra.size());
        return d;
    }
    for (size_t i = 0; i < a.bgra.size(); ++i) {
        int32_t px = 0;
        for (int ch = 0; ch < 4; ++ch) {
            const int32_t x = static_cast<int32_t>((a.bgra[i] >> (8 * ch)) & 0xFFu);
            const int32_t y = static_cast<int32_t>((b.bgra[i] >> (8 * ch)) & 0xFFu);
            px = std::max(px, std::abs(x - y));
        }
        d.largest = std::max(d.largest, px);
        // A pixel counts once however many channels differ, and only above the tolerance:
        // 0xFF102030 against 0xFF132030 differs by 3, which counts at tolerance 2 but not at 3.
        if (px > tolerance) ++d.over;
    }
    return d;
}

ScreenShot differencePicture(const ScreenShot &a, const ScreenShot &b) {
    ScreenShot d;
    // Shapes that do not match give an empty shot of width 0.
    if (a.width != b.width || a.height != b.height) return d;
    d.width = a.width;
    d.height = a.height;
    d.bgra.resize(a.bgra.size());
    for (size_t i = 0; i < a.bgra.size(); ++i) {
        int32_t px = 0;
        for (int ch = 0; ch < 4; ++ch)
            px = std::max(px, std::abs(static_cast<int32_t>((a.bgra[i] >> (8 * ch)) & 0xFFu) -
                                       static_cast<int32_t>((b.bgra[i] >> (8 * ch)) & 0xFFu)));
        // Differences from 192 up all end at 255. Alpha takes part in the difference, but the
        // result itself is always opaque.
        const uint32_t v = px == 0 ? 0u : static_cast<uint32_t>(std::min(255, 63 + px));
        d.bgra[i] = 0xFF000000u | v << 16 | v << 8 | v;
    }
    return d;
}

bool writeShotPng(const ScreenShot &shot, const std::string &path) {
    KavCMedia_ImageBuffer_t *img =
        KavCMedia_ImageBuffer_create(static_cast<uint32_t>(shot.width), static_cast<uint32_t>(shot.height));
    if (img == nullptr) return false;
    for (size_t i = 0; i < shot.bgra.size(); ++i) {
        const uint32_t p = shot.bgra[i];
        // The image buffer holds red, green, blue, alpha in that byte order: 0x80112233 is stored
        // as 11 22 33 80.
        img->data[4 * i + 0] = static_cast<uint8_t>(p >> 16);
        img->data[4 * i + 1] = static_cast<uint8_t>(p >> 8);
        img->data[4 * i + 2] = static_cast<uint8_t>(p);
        img->data[4 * i + 3] = static_cast<uint8_t>(p >> 24);
    }
    // The result is kept until the image is freed, so a failed encode releases it too.
    const bool ok = KavCMedia_ImagePng_encodeFile(img, path.c_str()) == KAV_OK;
    KavCMedia_ImageBuffer_destroy(&img);
    return ok;
}

ScreenShot readShotPng(const std::string &path) {
    ScreenShot shot;
    KavCMedia_ImageBuffer_t *img = nullptr;
    if (KavCMedia_ImagePng_decodeFile(path.c_str(), &img) != KAV_OK) return shot;
    shot.width = static_cast<int32_t>(img->width);
    shot.height = static_cast<int32_t>(img->height);
    shot.bgra.resize(static_cast<size_t>(img->width) * img->height);
    for (size_t i = 0; i < shot.bgra.size(); ++i) {
        const uint8_t *q = img->data + 4 * i;
        // The exact reverse of the byte order in writeShotPng, so a written shot reads back with
        // the same words.
        shot.bgra[i] = static_cast<uint32_t>(q[3]) << 24 | static_cast<uint32_t>(q[0]) << 16 |
                       static_cast<uint32_t>(q[1]) << 8 | q[2];
    }
    KavCMedia_ImageBuffer_destroy(&img);
    return shot;
}

}  // namespace kavtest
