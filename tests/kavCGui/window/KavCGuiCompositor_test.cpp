// tests/kavCGui/window/KavCGuiCompositor_test.cpp
#include "kavCGui/window/KavCGuiCompositor.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The compositor is shared state behind free functions, so each test starts from a reset and
// leaves one behind. The mover is taken out as well, so that a test's own callback is not called
// after that test.
class Compositor : public ::testing::Test {
protected:
    void SetUp() override { KavCGuiCompositor_reset(); }
    void TearDown() override {
        KavCGuiCompositor_setMover(nullptr);
        KavCGuiCompositor_reset();
    }
};

// Steps without arguments pass an empty string: getline finds nothing and the vector stays empty.
// Text that is no number makes stoll throw.
std::vector<int64_t> numbers(const std::string &text) {
    std::vector<int64_t> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) v.push_back(std::stoll(item));
    return v;
}

// An empty text gives no items rather than one empty item, so a case that expects no reports
// compares equal to an empty list.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep)) v.push_back(item);
    return v;
}

// The order is serial, width, height, everything flag, damage count with four numbers per
// rectangle, then move count with six per move. So "2,800,600,0,1,0,0,99,99,0" is the second
// report of an 800 by 600 screen with one damaged rectangle and no moves. The case data uses the
// same order, so a change here breaks every expected text.
std::string reportText(const KavCGuiCompositorReport_t &r) {
    std::ostringstream o;
    o << r.serial << ',' << r.screen_w << ',' << r.screen_h << ',' << (r.everything ? 1 : 0) << ',' << r.damage_count;
    for (uint32_t i = 0; i < r.damage_count; ++i)
        o << ',' << r.damage[i].x1 << ',' << r.damage[i].y1 << ',' << r.damage[i].x2 << ',' << r.damage[i].y2;
    o << ',' << r.move_count;
    for (uint32_t i = 0; i < r.move_count; ++i) {
        const KavCGuiCompositorMove_t &m = r.moves[i];
        o << ',' << m.x1 << ',' << m.y1 << ',' << m.x2 << ',' << m.y2 << ',' << m.dx << ',' << m.dy;
    }
    return o.str();
}

// Both corners belong to the area: 10,20,109,69 is 100 pixels wide and 50 high.
KavCGuiArea_t area(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return KavCGuiArea_t{static_cast<KavCGuiCoord_t>(x1), static_cast<KavCGuiCoord_t>(y1),
                         static_cast<KavCGuiCoord_t>(x2), static_cast<KavCGuiCoord_t>(y2)};
}

// Runs one step of the model's language; a report step appends its text.
void runStep(const std::string &step, std::vector<std::string> *reports, KavCGuiCompositorReport_t *last) {
    // A step is one letter followed by its numbers, as in "D0,0,9,9". Each letter needs as many
    // numbers as its case reads, because a[n] is not bounds-checked.
    const char k = step[0];
    const std::vector<int64_t> a = numbers(step.substr(1));
    auto i32 = [&](size_t n) { return static_cast<int32_t>(a[n]); };
    switch (k) {
        case 'S': KavCGuiCompositor_setScreenSize(i32(0), i32(1)); break;
        case 'D': {
            const KavCGuiArea_t r = area(a[0], a[1], a[2], a[3]);
            KavCGuiCompositor_damageSurface(0, &r);
            break;
        }
        case 'W': KavCGuiCompositor_damageSurface(0, nullptr); break;
        case 'M': {
            const KavCGuiArea_t r = area(a[0], a[1], a[2], a[3]);
            KavCGuiCompositor_hintMove(&r, i32(4), i32(5));
            break;
        }
        case 'A': KavCGuiCompositor_addSurface(); break;
        case 'X': KavCGuiCompositor_removeSurface(i32(0)); break;
        case 'P': KavCGuiCompositor_placeSurface(i32(0), i32(1), i32(2), i32(3), i32(4), a[5] != 0); break;
        case 'O': KavCGuiCompositor_setSurfaceOpacity(i32(0), static_cast<uint8_t>(a[1])); break;
        case 'Q': KavCGuiCompositor_damageSurface(i32(0), nullptr); break;
        case 'T':
            // Overwrites the previous report, so after the last step the caller holds the newest
            // one and builds the tile map from it.
            KavCGuiCompositor_takeReport(last);
            reports->push_back(reportText(*last));
            break;
        case 'Z': KavCGuiCompositor_reset(); break;
        // FAIL returns from this function only; the caller's loop goes on to the next step with
        // the test already marked as failed.
        default: FAIL() << "unknown step " << step;
    }
}

// In each case c[0] holds the steps parted by ';', c[1] the expected reports parted by '/', c[2]
// the tile side in pixels and c[3] the expected tiles as state.dx.dy.
TEST_F(Compositor, ReportsAndTilesFollowThePythonModel) {
    const auto cases = kavtest::oracleCases("gui_compositor", 4, 300);
    size_t line = 0;
    for (const auto &c : cases) {
        ++line;
        SCOPED_TRACE("case " + std::to_string(line));
        KavCGuiCompositor_reset();
        std::vector<std::string> reports;
        KavCGuiCompositorReport_t last{};
        for (const std::string &step : split(c[0], ';')) runStep(step, &reports, &last);
        ASSERT_EQ(reports, split(c[1], '/'));

        const uint32_t side = static_cast<uint32_t>(std::stoul(c[2]));
        // With no buffer and no room the call only counts; the second call fills a vector of just
        // that size and must return the same count.
        const uint32_t n = KavCGuiCompositor_blocks(&last, side, nullptr, 0);
        std::vector<KavCGuiCompositorTile_t> tiles(n);
        ASSERT_EQ(KavCGuiCompositor_blocks(&last, side, tiles.data(), n), n);
        std::string got;
        for (const KavCGuiCompositorTile_t &t : tiles)
            got += (got.empty() ? "" : ",") + std::to_string(t.state) + "." + std::to_string(t.dx) + "." +
                   std::to_string(t.dy);
        // The case data writes an empty tile map as "-".
        ASSERT_EQ(got.empty() ? "-" : got, c[3]);
    }
}

// The Part's own examples, each on a fresh screen whose first report (which
// says everything) has been taken.
TEST_F(Compositor, EdgeCases) {
    KavCGuiCompositorReport_t r{};
    // The report taken here has serial 1, which is why the texts expected after one more take
    // begin with 2.
    auto fresh = [&] {
        KavCGuiCompositor_reset();
        KavCGuiCompositor_setScreenSize(800, 600);
        KavCGuiCompositor_takeReport(&r);
    };
    auto damage = [](int x1, int y1, int x2, int y2) {
        const KavCGuiArea_t a = area(x1, y1, x2, y2);
        KavCGuiCompositor_damageSurface(0, &a);
    };

    fresh();
    damage(0, 0, 99, 99);
    damage(10, 10, 20, 20);  // inside the first: nothing
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(reportText(r), "2,800,600,0,1,0,0,99,99,0");

    fresh();
    damage(0, 0, 9, 9);
    damage(20, 0, 29, 9);
    damage(40, 0, 49, 9);
    damage(300, 300, 310, 310);
    damage(0, 0, 60, 20);  // covers the first three, keeps the fourth first
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(reportText(r), "2,800,600,0,2,300,300,310,310,0,0,60,20,0");

    fresh();
    // Forty-nine small squares that do not touch are too many to list one by one, so their
    // bounding box is reported instead. The last square starts at 48 * 10 = 480 and ends at 481,
    // which gives 0,5,481,6.
    for (int i = 0; i < 49; ++i) damage(i * 10, 5, i * 10 + 1, 6);
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(reportText(r), "2,800,600,0,1,0,5,481,6,0");

    fresh();
    const KavCGuiArea_t a = area(0, 0, 10, 10);
    // A move by nothing is not recorded, so moves[0] is the hint with dx 1. Of the 17 real hints
    // the first 16 are kept and the last is dropped.
    KavCGuiCompositor_hintMove(&a, 0, 0);
    for (int i = 1; i <= 17; ++i) KavCGuiCompositor_hintMove(&a, i, 0);
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(r.move_count, 16u);
    EXPECT_EQ(r.moves[0].dx, 1);
    EXPECT_EQ(r.moves[15].dx, 16);

    fresh();
    const int32_t id = KavCGuiCompositor_addSurface();
    ASSERT_EQ(id, 1);
    KavCGuiCompositor_placeSurface(id, 100, 100, 100, 50, true);
    // Takes the surface's first appearance out of the way, so that the next report shows the shift
    // alone: the old place 100..199 and the new place 110..209 as damage, and a move that names
    // the new place with dx 10.
    KavCGuiCompositor_takeReport(&r);
    KavCGuiCompositor_placeSurface(id, 110, 100, 100, 50, true);
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(reportText(r), "3,800,600,0,2,100,100,199,149,110,100,209,149,1,110,100,209,149,10,0");
    // The new right edge is 110 + 120 - 1 = 229. The old place lies inside the new one, so a
    // single rectangle remains.
    KavCGuiCompositor_placeSurface(id, 110, 100, 120, 50, true);  // resized: damage only
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(reportText(r), "4,800,600,0,1,110,100,229,149,0");

    // The first report after a reset says everything, and so does the one after a change of screen
    // size. The third, taken with no change in between, is empty.
    KavCGuiCompositor_reset();
    KavCGuiCompositor_takeReport(&r);
    EXPECT_TRUE(r.everything);
    KavCGuiCompositor_setScreenSize(800, 600);
    KavCGuiCompositor_takeReport(&r);
    EXPECT_TRUE(r.everything);
    KavCGuiCompositor_takeReport(&r);
    EXPECT_FALSE(r.everything);
    EXPECT_EQ(r.damage_count, 0u);
}

TEST_F(Compositor, TileMapCountsBeforeFilling) {
    KavCGuiCompositor_setScreenSize(1920, 1080);
    KavCGuiCompositorReport_t r{};
    KavCGuiCompositor_takeReport(&r);
    std::vector<KavCGuiCompositorTile_t> tiles(510);
    tiles[0].state = 7;
    // 1920 / 64 is 30 columns and 1080 / 64 rounds up to 17 rows, so 510 tiles. Room for 500 is
    // too little: the call returns the count it needs, and the 7 set above shows that it wrote
    // nothing.
    EXPECT_EQ(KavCGuiCompositor_blocks(&r, 64, tiles.data(), 500), 510u);
    EXPECT_EQ(tiles[0].state, 7);  // nothing filled
    EXPECT_EQ(KavCGuiCompositor_blocks(&r, 64, tiles.data(), 510), 510u);
    // The last tile lies in the bottom row, which the screen fills only in part; it counts as
    // damaged because the first report says everything.
    EXPECT_EQ(tiles[509].state, KAV_COMPOSITOR_TILE_DAMAGED);
    EXPECT_EQ(KavCGuiCompositor_blocks(&r, 0, tiles.data(), 510), 0u);
    EXPECT_EQ(KavCGuiCompositor_blocks(nullptr, 64, tiles.data(), 510), 0u);
    KavCGuiCompositorReport_t huge = r;
    huge.screen_w = INT32_MAX;
    huge.screen_h = INT32_MAX;
    EXPECT_EQ(KavCGuiCompositor_blocks(&huge, 1, nullptr, 0), 0u);  // more tiles than 32 bits count
}

TEST_F(Compositor, SurfaceSlotsRunOutAtThirtyTwo) {
    // Ids start at 1, as 0 stands for the screen itself in damageSurface.
    for (int32_t i = 1; i <= 32; ++i) ASSERT_EQ(KavCGuiCompositor_addSurface(), i);
    EXPECT_EQ(KavCGuiCompositor_addSurface(), -1);
    EXPECT_EQ(KavCGuiCompositor_countSurfaces(), 32u);
    KavCGuiCompositor_removeSurface(7);
    // Removing a free slot, the screen's id 0 or an id past the last slot changes nothing, so the
    // count drops by one only. The next surface then gets the one free id, 7.
    KavCGuiCompositor_removeSurface(7);
    KavCGuiCompositor_removeSurface(0);
    KavCGuiCompositor_removeSurface(33);
    EXPECT_EQ(KavCGuiCompositor_countSurfaces(), 31u);
    EXPECT_EQ(KavCGuiCompositor_addSurface(), 7);
}

std::vector<std::pair<int32_t, int32_t>> g_moved;
bool g_accept = true;
// Packs each call into two numbers: a corner at 10,20 becomes 100020 and a move by 0,10 becomes
// 10. The return value is the mover's answer to moveRoot, so g_accept lets a test play a refusal.
bool recordingMover(const KavCGuiArea_t *a, int32_t dx, int32_t dy) {
    g_moved.push_back({a->x1 * 10000 + a->y1, dx * 1000 + dy});
    return g_accept;
}

TEST_F(Compositor, MoveRootGoesThroughTheMoverAndRecordsTheMove) {
    KavCGuiCompositor_setScreenSize(800, 600);
    KavCGuiCompositorReport_t r{};
    KavCGuiCompositor_takeReport(&r);
    const KavCGuiArea_t a = area(10, 20, 109, 69);
    EXPECT_FALSE(KavCGuiCompositor_canMove());
    EXPECT_FALSE(KavCGuiCompositor_moveRoot(&a, 0, 10));  // no mover: nothing recorded
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(r.damage_count + r.move_count, 0u);

    g_moved.clear();
    g_accept = true;
    KavCGuiCompositor_setMover(recordingMover);
    EXPECT_TRUE(KavCGuiCompositor_canMove());
    // A move by nothing, an area whose right edge lies left of its left edge and a null area are
    // turned down before the mover is called, as the empty g_moved shows.
    EXPECT_FALSE(KavCGuiCompositor_moveRoot(&a, 0, 0));
    const KavCGuiArea_t empty = area(10, 10, 9, 10);
    EXPECT_FALSE(KavCGuiCompositor_moveRoot(&empty, 0, 3));
    EXPECT_FALSE(KavCGuiCompositor_moveRoot(nullptr, 0, 3));
    EXPECT_TRUE(g_moved.empty());
    uint64_t moves0 = 0, px0 = 0;
    // The counters are compared as differences, so the test does not rely on their starting at
    // zero. The moved area counts 100 * 50 = 5000 pixels.
    KavCGuiCompositor_getMoveStats(&moves0, &px0);
    ASSERT_TRUE(KavCGuiCompositor_moveRoot(&a, 0, 10));
    ASSERT_EQ(g_moved.size(), 1u);
    EXPECT_EQ(g_moved[0].first, 10 * 10000 + 20);
    EXPECT_EQ(g_moved[0].second, 10);
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(reportText(r), "3,800,600,0,1,10,20,109,69,1,10,20,109,69,0,10");
    uint64_t moves1 = 0, px1 = 0;
    KavCGuiCompositor_getMoveStats(&moves1, &px1);
    EXPECT_EQ(moves1 - moves0, 1u);
    EXPECT_EQ(px1 - px0, 5000u);

    g_accept = false;  // a refusing mover: nothing recorded
    EXPECT_FALSE(KavCGuiCompositor_moveRoot(&a, 0, 10));
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(r.damage_count + r.move_count, 0u);
}

TEST_F(Compositor, PunchClearsOnlyInsideClipAndBuffer) {
    const int w = 20, h = 10;
    std::vector<KavCGuiColor_t> px(static_cast<size_t>(w * h));
    for (auto &p : px) p.full = 0xFF112233u;
    // The buffer covers 100..119 by 50..59 on the screen, the clip 105..119 by 50..56 and the hole
    // 90..110 by 55..200. What all three share is 105..110 by 55..56, so 12 pixels become zero and
    // the others keep their colour.
    KavCGuiArea_t bufArea = area(100, 50, 100 + w - 1, 50 + h - 1);
    const KavCGuiArea_t clip = area(105, 50, 119, 56);
    KavCGuiDrawCtx_t ctx{};
    ctx.buf = px.data();
    ctx.buf_area = &bufArea;
    ctx.clip_area = &clip;
    const KavCGuiArea_t hole = area(90, 55, 110, 200);
    ASSERT_TRUE(KavCGuiCompositor_punch(&ctx, &hole));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = x + 100 >= 105 && x + 100 <= 110 && y + 50 >= 55 && y + 50 <= 56;
            ASSERT_EQ(px[static_cast<size_t>(y * w + x)].full, in ? 0u : 0xFF112233u) << x << "," << y;
        }
    const KavCGuiArea_t outside = area(0, 0, 5, 5);
    // A hole that misses the clip is a success with nothing to clear; a missing clip or context is
    // a failure.
    EXPECT_TRUE(KavCGuiCompositor_punch(&ctx, &outside));
    ctx.clip_area = nullptr;
    EXPECT_FALSE(KavCGuiCompositor_punch(&ctx, &hole));
    EXPECT_FALSE(KavCGuiCompositor_punch(nullptr, &hole));
    EXPECT_TRUE(KavCGuiCompositor_canPunch());
}

// A consumer thread takes reports while this thread adds damage, moves and
// surfaces: every rectangle it is given lies on the screen, and the serials
// rise by one (run under ThreadSanitizer too).
struct Consumer {
    // The test's thread sets stop while the consumer writes the other two, so all are atomic. ok
    // only ever goes from true to false, which keeps an early failure visible to the end.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> reports{0};
    std::atomic<bool> ok{true};
};

void *consume(void *arg) {
    Consumer *c = static_cast<Consumer *>(arg);
    // The fixture's reset makes the first serial 1. Nothing else may take a report while this
    // thread runs, or the serials it sees would have a gap.
    uint32_t last = 0;
    while (!c->stop.load()) {
        KavCGuiCompositorReport_t r{};
        KavCGuiCompositor_takeReport(&r);
        if (r.serial != last + 1) c->ok = false;
        last = r.serial;
        // Compares with the size in the same report, since the screen's width changes during the
        // run: rectangles and size must belong to the same moment.
        for (uint32_t i = 0; i < r.damage_count; ++i)
            if (r.damage[i].x1 < 0 || r.damage[i].x2 >= r.screen_w || r.damage[i].y2 >= r.screen_h) c->ok = false;
        std::vector<KavCGuiCompositorTile_t> tiles(KavCGuiCompositor_blocks(&r, 64, nullptr, 0));
        KavCGuiCompositor_blocks(&r, 64, tiles.data(), static_cast<uint32_t>(tiles.size()));
        c->reports.fetch_add(1);
    }
    return nullptr;
}

TEST_F(Compositor, ConsumerThreadTakesReportsWhileTheGuiThreadAdds) {
    KavCGuiCompositor_setScreenSize(640, 480);
    // Lives on this stack while the other thread uses it, so every way out after the thread has
    // started must pass the join. An ASSERT in between would return too early.
    Consumer c;
    KavCThread_t *t = KavCThread_create(consume, &c);
    ASSERT_NE(t, nullptr);
    const int32_t id = KavCGuiCompositor_addSurface();
    // Busy until the consumer has been at it a while, however the threads are scheduled.
    for (int i = 0; i < 20000 || (c.reports.load() < 50 && i < 50000000); ++i) {
        // The right edge reaches at most 599 + 30 = 629 and the bottom edge 469 + 9 = 478, so the
        // rectangles fit both screen sizes used here.
        const KavCGuiArea_t a = area(i % 600, i % 470, i % 600 + 30, i % 470 + 9);
        KavCGuiCompositor_damageSurface(0, &a);
        KavCGuiCompositor_hintMove(&a, 0, -1);
        // Shifts the surface by one pixel per turn, and from x 49 back to 0, so that placements
        // add damage of their own.
        KavCGuiCompositor_placeSurface(id, i % 50, 10, 100, 50, true);
        // The width alternates between 640 and 641 every 1000 turns, so that size changes fall
        // between the consumer's reports.
        if (i % 1000 == 0) KavCGuiCompositor_setScreenSize(640 + (i / 1000) % 2, 480);
    }
    c.stop.store(true);
    t->join(t);
    EXPECT_TRUE(c.ok);
    // The loop gives up after 50000000 turns, so a stuck consumer fails here instead of keeping
    // the loop running forever.
    EXPECT_GE(c.reports.load(), 50u);
}

}  // namespace

namespace {

// The headless back end installs its picture mover while it is open: a
// moveRoot then scrolls the picture itself.
TEST_F(Compositor, HeadlessVideoInstallsItsMover) {
    // Set before kav_video_init so that the picture is as large as the 64 by 32 buffer flushed
    // below.
    kav_video_set_open_size(64, 32);
    ASSERT_TRUE(kav_video_init());
    EXPECT_TRUE(KavCGuiCompositor_canMove());
    KavCGuiDispDrv_t drv;
    kav_disp_drv_init(&drv);
    std::vector<KavCGuiColor_t> rows(64 * 32);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].full = static_cast<uint32_t>(i / 64);  // the row number
    const KavCGuiArea_t whole = area(0, 0, 63, 31);
    kav_video_flush(&drv, &whole, rows.data());
    // The area is the destination: with dy 10, rows 10..31 receive what rows 0..21 held. So row 10
    // must read 0 and row 31 must read 21.
    const KavCGuiArea_t dst = area(0, 10, 63, 31);
    ASSERT_TRUE(KavCGuiCompositor_moveRoot(&dst, 0, 10));
    int32_t w = 0, h = 0;
    const KavCGuiColor_t *pic = kav_video_headless_pixels(&w, &h);
    EXPECT_EQ(pic[10 * 64].full, 0u);
    EXPECT_EQ(pic[31 * 64 + 5].full, 21u);
    kav_video_exit();
    // Closing the video takes its mover out again, so a later moveRoot cannot reach a closed
    // picture.
    EXPECT_FALSE(KavCGuiCompositor_canMove());
}

}  // namespace
