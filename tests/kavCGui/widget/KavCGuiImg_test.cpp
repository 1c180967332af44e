/*
 * Pins the image widget: its source, offset, zoom, angle and pivot, its size and hit area when
 * transformed, its drawing, and when it is kept or covers an area. Most tests set a source first
 * and then the transform, because size, pivot and offset range come from the source, and update
 * the layout before reading coordinates. The widget borrows image descriptors but copies path
 * text, so descriptors are freed only after the widget is gone or has been given another. For
 * drawing, the fixture replaces the display's flush callback with one that assembles the flushed
 * areas into a global picture.
 */
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

// The flushed picture of the whole screen, as the user would see it.
std::vector<KavCGuiColor_t> g_picture;
// The row length of g_picture. Both are globals because the flush callback is a plain function and
// gets no fixture pointer; SetUp renews them for each test.
int32_t g_pictureW = 0;

// Copies one flushed area to its place in the picture. The pixels come packed for the area alone,
// so their rows are as long as the area is wide: with x1 = 10 and x2 = 19 a row has 10 pixels, and
// x = 12 in the second row is px[1 * 10 + 2]. The ends of the area are inclusive.
void recordingFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *px) {
    const int32_t aw = kav_area_get_width(area);
    for (int32_t y = area->y1; y <= area->y2; ++y)
        for (int32_t x = area->x1; x <= area->x2; ++x)
            g_picture[static_cast<size_t>(y * g_pictureW + x)] =
                px[static_cast<size_t>((y - area->y1) * aw + (x - area->x1))];
    // Tells the toolkit that the buffer is free again; without it the refresh would go on
    // regarding this flush as pending.
    kav_disp_flush_ready(drv);
}

// Records the screen for the drawing test and owns the image buffers handed to the widgets.
class ImgTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_pictureW = width_;
        g_picture.assign(static_cast<size_t>(width_ * height_), KavCGuiColor_t{});
        // Set last, as recordingFlush writes into the picture without checking its size.
        drv_.flush_cb = recordingFlush;
    }
    void TearDown() override {
        GuiTest::TearDown();  // the widgets go first: they borrow the descriptors
        for (KavCGuiImgDsc_t *d : bufs_) kav_img_buf_free(d);
    }
    // Allocates a descriptor that the fixture keeps and frees after the widgets. The pixels are
    // left for the caller to fill, which only the drawing test needs. A failed allocation is
    // reported, not recorded, and returned as null.
    KavCGuiImgDsc_t *buf(int w, int h, KavCGuiImgCf_t cf = KAV_IMG_CF_COLOR) {
        KavCGuiImgDsc_t *d = kav_img_buf_alloc(static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h), cf);
        EXPECT_NE(d, nullptr);
        if (d != nullptr) bufs_.push_back(d);
        return d;
    }
    // Masks off the top byte, so that the result compares directly with plain RGB constants.
    uint32_t at(int x, int y) const { return g_picture[static_cast<size_t>(y * width_ + x)].full & 0xFFFFFFu; }
    std::vector<KavCGuiImgDsc_t *> bufs_;
};

// Valid only for objects made by kav_img_create, as the cast itself checks nothing.
KavCGuiImg_t *fields(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiImg_t *>(o); }

TEST_F(ImgTest, SizesToItsDescriptorWithThePivotInTheMiddle) {
    KavCGuiObject_t *o = kav_img_create(screen());
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_TRUE(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_ADV_HITTEST));
    EXPECT_EQ(kav_img_get_src(o), nullptr);
    // 256 stands for the natural size, so 512 doubles it.
    EXPECT_EQ(kav_img_get_zoom(o), 256);
    EXPECT_TRUE(kav_img_get_antialias(o));
    KavCGuiImgDsc_t *d = buf(320, 200);
    kav_img_set_src(o, d);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_img_get_src(o), d);
    EXPECT_EQ(kav_gui_obj_get_width(o), 320);
    EXPECT_EQ(kav_gui_obj_get_height(o), 200);
    KavCGuiPoint_t p{};
    kav_img_get_pivot(o, &p);
    // The middle of 320 x 200, set by the source without a call to the pivot setter.
    EXPECT_EQ(p.x, 160);
    EXPECT_EQ(p.y, 100);
    // Taking the source away keeps the size and pivot.
    kav_img_set_src(o, nullptr);
    EXPECT_EQ(kav_img_get_src(o), nullptr);
    EXPECT_EQ(fields(o)->w, 320);
    EXPECT_EQ(fields(o)->src_type, KAV_IMG_SRC_NONE);
}

TEST_F(ImgTest, SettersKeepTheirValuesInRange) {
    KavCGuiObject_t *o = kav_img_create(screen());
    struct Case {
        const char *name;
        int w, h;  // of the source; 0 x 0 is a zero-sized descriptor
        int16_t in;
        int16_t offX, offY;
    };
    // Offsets are stored as the remainder by the source's width or height, with the sign of the
    // input: 350 % 320 = 30 and 350 % 200 = 150, while -350 gives -30 and -150. A size of 0 has no
    // remainder, so 0 is stored instead of dividing by it.
    const Case cases[] = {
        {"past one width", 320, 200, 350, 30, 150},
        {"negative keeps its sign", 320, 200, -350, -30, -150},
        {"exact width", 320, 200, 320, 0, 120},
        {"inside", 320, 200, 7, 7, 7},
        {"zero-sized source stores 0", 0, 0, 350, 0, 0},
    };
    KavCGuiImgDsc_t zero{};
    // With a colour format in its header, the descriptor lacks nothing but a size.
    zero.header.cf = KAV_IMG_CF_COLOR;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The source goes first, because the offsets are reduced by the size it brings.
        kav_img_set_src(o, c.w == 0 ? &zero : static_cast<const void *>(buf(c.w, c.h)));
        kav_img_set_offset_x(o, c.in);
        kav_img_set_offset_y(o, c.in);
        EXPECT_EQ(kav_img_get_offset_x(o), c.offX);
        EXPECT_EQ(kav_img_get_offset_y(o), c.offY);
    }
    // A fresh widget without a source takes the object's size at creation.
    KavCGuiObject_t *none = kav_img_create(screen());
    const KavCGuiCoord_t nw = fields(none)->w, nh = fields(none)->h;
    kav_img_set_offset_x(none, 99);
    kav_img_set_offset_y(none, -99);
    // The expectation has the same guard, as a remainder by zero is undefined in C++.
    EXPECT_EQ(kav_img_get_offset_x(none), nw == 0 ? 0 : 99 % nw);
    EXPECT_EQ(kav_img_get_offset_y(none), nh == 0 ? 0 : -99 % nh);

    kav_img_set_zoom(o, 0);
    // Zoom 0 would leave no picture at all, so the smallest stored value is 1.
    EXPECT_EQ(kav_img_get_zoom(o), 1);
    struct Angle {
        int16_t in;
        uint16_t stored;
    };
    // Angles are in tenths of a degree and reduced by a whole turn of 3600: 3650 becomes 50. The
    // remainder keeps its sign and is then held unsigned, so -3700 becomes -100 and reads back as
    // 65436.
    for (const Angle a : {Angle{3650, 50}, Angle{3599, 3599}, Angle{3600, 0}, Angle{-100, static_cast<uint16_t>(-100)},
                          Angle{-3700, static_cast<uint16_t>(-100)}}) {
        kav_img_set_angle(o, a.in);
        EXPECT_EQ(kav_img_get_angle(o), a.stored) << a.in;
    }
}

TEST_F(ImgTest, PathTextIsCopiedOnlyForANewPointer) {
    KavCGuiObject_t *o = kav_img_create(screen());
    char path[] = "missing/picture.png";
    kav_img_set_src(o, path);
    const void *first = kav_img_get_src(o);
    ASSERT_NE(first, nullptr);
    // The widget holds its own copy, so the caller's array may change or vanish afterwards.
    EXPECT_NE(first, static_cast<const void *>(path));
    EXPECT_STREQ(static_cast<const char *>(first), path);
    EXPECT_EQ(fields(o)->src_type, KAV_IMG_SRC_PATH);
    kav_img_set_src(o, first);  // the shown pointer again: nothing copied
    EXPECT_EQ(kav_img_get_src(o), first);
    const std::string same(path);
    kav_img_set_src(o, same.c_str());  // equal text, other pointer: a new copy
    // Only the address is compared; the text behind first may already have been freed.
    EXPECT_NE(kav_img_get_src(o), first);
    EXPECT_STREQ(static_cast<const char *>(kav_img_get_src(o)), path);

    // Whichever allocation fails, the widget shows the old text or the new
    // one, whole.
    for (int n = 0;; ++n) {
        // Round n makes the allocation numbered n fail. The new object in each round starts its
        // own count, and the loop ends when the call needs fewer allocations than that.
        kavtest::FailNthAllocation fail(n);
        // Alternates between two texts, so that each round asks for a text other than the one the
        // round before asked for.
        kav_img_set_src(o, n % 2 == 0 ? "another/picture.png" : path);
        if (!fail.fired()) break;
        const std::string now = static_cast<const char *>(kav_img_get_src(o));
        EXPECT_TRUE(now == path || now == "another/picture.png") << now;
    }
    kav_img_set_src(o, "another/picture.png");
    EXPECT_STREQ(static_cast<const char *>(kav_img_get_src(o)), "another/picture.png");
}

TEST_F(ImgTest, SymbolIsMeasuredAgainWhenTheFontChanges) {
    KavCGuiObject_t *o = kav_img_create(screen());
    // The font comes before the source, because a symbol takes its size from the object's font.
    kav_obj_set_style_text_font(o, &kav_font_symbols_14, 0);
    const char *symbol = "\xEF\x80\x8C";  // a check mark of the symbol font
    kav_img_set_src(o, symbol);
    EXPECT_EQ(fields(o)->src_type, KAV_IMG_SRC_SYMBOL);
    const KavCGuiCoord_t small = fields(o)->h;
    EXPECT_GT(small, 0);
    kav_obj_set_style_text_font(o, &kav_font_symbols_22, 0);
    // The source was not set again: the style change alone must make the widget measure the symbol
    // anew.
    EXPECT_GT(fields(o)->h, small);
    EXPECT_FALSE(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_KEPT));  // a symbol is never kept
}

TEST_F(ImgTest, TransformedGeometryMatchesTheModel) {
    // A row has nine fixed columns, namely width, height, angle, zoom, pivot x and y, the
    // transformed width and height and the extra draw size, followed by eight points of x, y and
    // whether they hit.
    const auto cases = kavtest::oracleCases("gui_img_widget", 9 + 8 * 3, 300);
    KavCGuiObject_t *o = kav_img_create(screen());
    kav_gui_obj_set_pos(o, 100, 50);
    KavCGuiImgDsc_t *shown = nullptr;  // the descriptor is borrowed: freed once replaced
    for (const auto &c : cases) {
        const int w = std::atoi(c[0].c_str()), h = std::atoi(c[1].c_str());
        const auto angle = static_cast<int16_t>(std::atoi(c[2].c_str()));
        const auto zoom = static_cast<uint16_t>(std::atoi(c[3].c_str()));
        const auto px = static_cast<KavCGuiCoord_t>(std::atoi(c[4].c_str()));
        const auto py = static_cast<KavCGuiCoord_t>(std::atoi(c[5].c_str()));
        SCOPED_TRACE(testing::Message() << w << "x" << h << " angle " << angle << " zoom " << zoom << " pivot " << px
                                        << "," << py);
        // Undoes the last case's transform first, so that the new source is never combined with an
        // old angle or zoom.
        kav_img_set_angle(o, 0);
        kav_img_set_zoom(o, 256);
        KavCGuiImgDsc_t *d = kav_img_buf_alloc(static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h),
                                               KAV_IMG_CF_COLOR);
        ASSERT_NE(d, nullptr);
        kav_img_set_src(o, d);
        // Freed only now that the widget shows the new descriptor. Freeing it before
        // kav_img_set_src would leave the widget with a dangling source.
        kav_img_buf_free(shown);
        shown = d;
        kav_img_set_angle(o, angle);
        kav_img_set_zoom(o, zoom);
        // Comes after the source, which moves the pivot to its own middle.
        kav_img_set_pivot(o, px, py);
        kav_gui_obj_update_layout(screen());
        // In the default size mode the transform leaves the laid-out size alone; it grows only the
        // drawn and the hit area.
        ASSERT_EQ(kav_gui_obj_get_width(o), w);
        const KavCGuiPoint_t ts = kav_img_get_transformed_size(o);
        EXPECT_EQ(ts.x, std::atoi(c[6].c_str()));
        EXPECT_EQ(ts.y, std::atoi(c[7].c_str()));
        EXPECT_EQ(_kav_gui_obj_get_ext_draw_size(o), std::atoi(c[8].c_str()));
        for (size_t i = 9; i + 2 < c.size(); i += 3) {
            const KavCGuiPoint_t p{static_cast<KavCGuiCoord_t>(std::atoi(c[i].c_str())),
                                   static_cast<KavCGuiCoord_t>(std::atoi(c[i + 1].c_str()))};
            // Starts as a hit, so the handler has to clear it for a point outside the turned
            // image.
            KavCGuiHitTestInfo_t info{&p, true};
            kav_gui_event_send(o, KAV_EVENT_HIT_TEST, &info);
            EXPECT_EQ(info.res, c[i + 2] == "1") << "at " << p.x << "," << p.y;
        }
    }
    // The widget goes before the descriptor it still borrows.
    kav_gui_obj_del(o);
    kav_img_buf_free(shown);
}

TEST_F(ImgTest, SizeModeChoosesBetweenImageAndTransformedSize) {
    KavCGuiObject_t *o = kav_img_create(screen());
    kav_img_set_src(o, buf(120, 40));
    kav_img_set_angle(o, 900);
    // The default mode reports the image's own size, whatever the angle: 120 x 40 even when turned
    // by 90 degrees.
    EXPECT_EQ(kav_gui_obj_get_self_width(o), 120);
    EXPECT_EQ(kav_gui_obj_get_self_height(o), 40);
    kav_img_set_size_mode(o, KAV_IMG_SIZE_MODE_REAL);
    const KavCGuiPoint_t ts = kav_img_get_transformed_size(o);
    // Turned a quarter: the sides swap (with the sampler's margin).
    EXPECT_GE(ts.x, 40);
    EXPECT_LE(ts.x, 44);
    EXPECT_GE(ts.y, 120);
    EXPECT_LE(ts.y, 124);
    EXPECT_EQ(kav_gui_obj_get_self_width(o), ts.x);
    EXPECT_EQ(kav_gui_obj_get_self_height(o), ts.y);
    // The content-sized widget takes that size, and follows a new angle.
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(o), ts.x);
    EXPECT_EQ(kav_gui_obj_get_height(o), ts.y);
    kav_img_set_angle(o, 0);
    kav_gui_obj_update_layout(screen());
    // Back at angle 0 the size is exactly that of the image, without the margin.
    EXPECT_EQ(kav_gui_obj_get_width(o), 120);
    EXPECT_EQ(kav_gui_obj_get_height(o), 40);
}

TEST_F(ImgTest, KeptUpTo2048By2048Pixels) {
    // With zoom 512 about (512, 512) the extra draw size is 513 on every
    // side: 1022 x 1022 grows to 2048 x 2048, 1023 x 1022 to 2049 x 2048.
    struct Case {
        int w, h;
        bool kept;
    };
    for (const Case c : {Case{1022, 1022, true}, Case{1023, 1022, false}, Case{1022, 1023, false}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        KavCGuiObject_t *o = kav_img_create(screen());
        // A tiny source is enough, since the limit is measured on the object's size, set below,
        // plus the extra draw size.
        kav_img_set_src(o, buf(4, 4));
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(c.w), static_cast<KavCGuiCoord_t>(c.h));
        kav_gui_obj_update_layout(screen());
        kav_img_set_pivot(o, 512, 512);
        // Doubling about 512 moves the point 0 to 512 + (0 - 512) * 2 = -512, which accounts for
        // 512 of the 513 extra pixels.
        kav_img_set_zoom(o, 512);
        EXPECT_EQ(_kav_gui_obj_get_ext_draw_size(o), 513);
        EXPECT_EQ(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_KEPT), c.kept);
        kav_img_set_zoom(o, 256);  // untransformed: never kept
        EXPECT_FALSE(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_KEPT));
        kav_gui_obj_del(o);
    }
}

TEST_F(ImgTest, CoverCheckOnlyForOpaqueUnrotatedImages) {
    KavCGuiObject_t *o = kav_img_create(screen());
    kav_gui_obj_set_pos(o, 10, 10);
    // The base object answers first from the background; an opaque one lets
    // the image's own rules decide.
    kav_obj_set_style_bg_opa(o, KAV_OPA_COVER, 0);
    struct Case {
        const char *name;
        KavCGuiImgCf_t cf;
        int16_t angle;
        KavCGuiArea_t area;
        KavCGuiCoverRes_t res;
    };
    // The widget is 30 x 30 at (10, 10), so it covers 10 to 39 in both directions. The area from
    // 12 to 20 lies inside, while one starting at x 5 sticks out on the left. The last two cases
    // use the inside area again and change only the format or the angle.
    const Case cases[] = {
        {"opaque colour inside", KAV_IMG_CF_COLOR, 0, {12, 12, 20, 20}, KAV_COVER_RES_COVER},
        {"reaching outside", KAV_IMG_CF_COLOR, 0, {5, 12, 20, 20}, KAV_COVER_RES_NOT_COVER},
        {"with alpha", KAV_IMG_CF_COLOR_ALPHA, 0, {12, 12, 20, 20}, KAV_COVER_RES_NOT_COVER},
        {"rotated", KAV_IMG_CF_COLOR, 10, {12, 12, 20, 20}, KAV_COVER_RES_NOT_COVER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kav_img_set_angle(o, 0);
        kav_img_set_src(o, buf(30, 30, c.cf));
        kav_img_set_angle(o, c.angle);
        kav_gui_obj_update_layout(screen());
        // Starts as covering, so the three refusals pass only if a handler lowers the answer.
        KavCGuiCoverCheckInfo_t info{KAV_COVER_RES_COVER, &c.area};
        kav_gui_event_send(o, KAV_EVENT_COVER_CHECK, &info);
        EXPECT_EQ(info.res, c.res);
    }
}

TEST_F(ImgTest, OffsetRepeatsTheImageOverTheWidget) {
    KavCGuiImgDsc_t *d = buf(3, 2);
    // Stored row by row: three reds above three greens, all different, so a wrong row or column
    // shows in the colour.
    const uint32_t rgb[6] = {0x110000, 0x220000, 0x330000, 0x001100, 0x002200, 0x003300};
    for (int i = 0; i < 6; i++)
        kav_img_buf_set_px_color(d, static_cast<KavCGuiCoord_t>(i % 3), static_cast<KavCGuiCoord_t>(i / 3),
                                 kav_color_hex(rgb[i]));
    KavCGuiObject_t *o = kav_img_create(screen());
    kav_img_set_src(o, d);
    kav_gui_obj_set_pos(o, 20, 10);
    // Larger than the 3 x 2 image, so it has to repeat in both directions.
    kav_gui_obj_set_size(o, 8, 5);
    struct Case {
        int16_t ox, oy;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{-1, 1}, Case{5, -7}, Case{2, 3}}) {
        kav_img_set_offset_x(o, c.ox);
        kav_img_set_offset_y(o, c.oy);
        // Nothing is invalidated by hand, so the offset setters must do it or the picture would
        // stay as it was.
        kav_refr_now(disp_);
        // Takes the stored offsets, already reduced by the image size: 5 becomes 5 % 3 = 2 and -7
        // becomes -7 % 2 = -1.
        const int ox = kav_img_get_offset_x(o), oy = kav_img_get_offset_y(o);
        for (int y = 10; y < 15; y++) {
            for (int x = 20; x < 28; x++) {
                // Adding the size before the second remainder turns negative ones positive. With
                // offset 1 the leftmost pixel gives (-1 % 3 + 3) % 3 = 2, so the image's last
                // column appears there.
                const int sx = ((x - 20 - ox) % 3 + 3) % 3, sy = ((y - 10 - oy) % 2 + 2) % 2;
                ASSERT_EQ(at(x, y), rgb[sy * 3 + sx]) << "offset " << c.ox << "," << c.oy << " at " << x << "," << y;
            }
        }
    }
}

class ImgThemeTest : public kavtest::GuiTest {
protected:
    // Derived from the plain GUI fixture, as no picture is recorded here. The flag is set before
    // SetUp runs, so the default theme stays on.
    ImgThemeTest() { keepTheme_ = true; }
};

TEST_F(ImgThemeTest, DefaultThemeGivesNoStyle) {
    // The panel is the control: it proves that a theme is at work, without which an image free of
    // styles would mean nothing.
    KavCGuiObject_t *panel = kav_gui_obj_create(screen());
    KavCGuiObject_t *o = kav_img_create(panel);
    ASSERT_NE(o, nullptr);
    EXPECT_GT(panel->style_cnt, 0u);  // the theme is on: a panel gets its look
    EXPECT_EQ(o->style_cnt, 0u);
}

}  // namespace
