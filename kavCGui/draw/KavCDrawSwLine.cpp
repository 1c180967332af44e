// kavCGui/draw/KavCDrawSwLine.cpp
#include "kavCGui/draw/KavCDrawSwLine.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <initializer_list>

const uint8_t wcorr[33] = {128, 128, 128, 129, 129, 130, 130, 131, 132, 133, 134, 135, 137, 138, 140, 141, 143,
                           145, 147, 149, 151, 153, 155, 158, 160, 162, 165, 167, 170, 173, 175, 178, 181};

namespace {

#if defined(KAV_TEST_HOOKS)
bool gFullRows = false;
bool gBandRows = false;
uint64_t gSteepRuns = 0;
void countSteepRuns() { gSteepRuns++; }
#else
constexpr bool gFullRows = false;
constexpr bool gBandRows = false;
void countSteepRuns() {}
#endif

int32_t areaW(const KavCGuiArea_t &a) { return static_cast<int32_t>(a.x2) - a.x1 + 1; }
int32_t areaH(const KavCGuiArea_t &a) { return static_cast<int32_t>(a.y2) - a.y1 + 1; }

KavCGuiCoord_t c16(int32_t v) { return static_cast<KavCGuiCoord_t>(v); }

KavCGuiArea_t makeArea(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return {c16(x1), c16(y1), c16(x2), c16(y2)}; }

bool intersect(KavCGuiArea_t *res, const KavCGuiArea_t &a, const KavCGuiArea_t &b) {
    return _kav_area_intersect(res, &a, &b);
}

// The line's colour over `area`, through the coverage laid out over
// `maskArea` when one is given.
void blendMasked(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area,
                 const KavCGuiArea_t &maskArea, const KavCGuiOpa_t *mask, kav_draw_mask_res_t res) {
    KavCGuiDrawSwBlendDsc_t b{};
    b.blend_area = &area;
    b.color = dsc.color;
    b.mask_buf = mask;
    b.mask_res = res;
    b.mask_area = &maskArea;
    b.opa = dsc.opa;
    b.blend_mode = KAV_BLEND_MODE_NORMAL;
    kav_draw_sw_blend(ctx, &b);
}

// Colour fill of an area, through a coverage row when one is given.
void blendFill(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area,
               const KavCGuiOpa_t *mask, kav_draw_mask_res_t res) {
    blendMasked(ctx, dsc, area, area, mask, res);
}

// A horizontal (vertical false) or vertical band of the line.
void drawStraight(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiPoint_t &p1,
                  const KavCGuiPoint_t &p2, bool vertical, const KavCGuiArea_t &clip) {
    const int32_t h = (dsc.width - 1) >> 1;
    const int32_t e = ((dsc.width - 1) & 1) + h;
    KavCGuiArea_t band;
    if (!vertical) {
        const int32_t lo = p1.x < p2.x ? p1.x : p2.x, hi = p1.x < p2.x ? p2.x : p1.x;
        band = makeArea(lo, p1.y - e, hi - 1, p1.y + h);
    } else {
        const int32_t lo = p1.y < p2.y ? p1.y : p2.y, hi = p1.y < p2.y ? p2.y : p1.y;
        band = makeArea(p1.x - e, lo, p1.x + h, hi - 1);
    }
    if (!intersect(&band, band, clip)) return;
    const bool dashed = dsc.dash_width != 0 && dsc.dash_gap != 0;
    if (!dashed && !kav_draw_mask_is_any(&band)) {
        blendFill(ctx, dsc, band, nullptr, KAV_DRAW_MASK_RES_FULL_COVER);
        return;
    }
    const int32_t w = areaW(band);
    auto *line = static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(static_cast<uint32_t>(w)));
    if (line == nullptr) return;
    const int32_t period = dsc.dash_width + dsc.dash_gap;
    auto advance = [&](int32_t q) { return q >= period ? 1 : q + 1; };
    const int32_t q0 = dashed ? (vertical ? band.y1 : band.x1) % period : 0;
    int32_t qRow = q0;  // vertical dashes: one position a row
    for (int32_t y = band.y1; y <= band.y2; y++) {
        std::memset(line, 255, static_cast<size_t>(w));
        kav_draw_mask_res_t res = kav_draw_mask_apply(line, band.x1, c16(y), c16(w));
        if (dashed && !vertical && res != KAV_DRAW_MASK_RES_TRANSPARENT) {
            int32_t q = q0;
            for (int32_t i = 0; i < w; i++) {
                if (q > dsc.dash_width) line[i] = 0;
                q = advance(q);
            }
            res = KAV_DRAW_MASK_RES_CHANGED;
        }
        if (dashed && vertical) {
            if (qRow > dsc.dash_width) res = KAV_DRAW_MASK_RES_TRANSPARENT;
            qRow = advance(qRow);
        }
        const KavCGuiArea_t row = makeArea(band.x1, y, band.x2, y);
        blendFill(ctx, dsc, row, line, res);
    }
    kav_mem_buf_release(line);
}

// One blend of coverage rows: rows y1 .. y2 of the draw area stored w bytes
// apart in buf, of which only columns x1 .. x2 are looked at.
void blendRows(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area,
               const KavCGuiOpa_t *buf, int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    const KavCGuiArea_t blk = makeArea(x1, y1, x2, y2);
    const KavCGuiArea_t rows = makeArea(area.x1, y1, area.x2, y2);
    blendMasked(ctx, dsc, blk, rows, buf, KAV_DRAW_MASK_RES_CHANGED);
}

// Test builds' reference: every row of the draw area, whole, through the
// mask table.
void skewedWholeRows(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area,
                     KavCGuiOpa_t *buf, int64_t size) {
    const int32_t w = areaW(area);
    int64_t off = 0;
    int32_t blockY1 = area.y1;
    bool any = false;
    for (int32_t y = area.y1; y <= area.y2; y++) {
        KavCGuiOpa_t *row = buf + off;
        std::memset(row, 255, static_cast<size_t>(w));
        if (kav_draw_mask_apply(row, area.x1, c16(y), c16(w)) == KAV_DRAW_MASK_RES_TRANSPARENT)
            std::memset(row, 0, static_cast<size_t>(w));
        else
            any = true;
        if (y == area.y2 || off + 2 * int64_t{w} >= size) {
            if (any) blendRows(ctx, dsc, area, buf, area.x1, area.x2, blockY1, y);
            off = 0;
            blockY1 = y + 1;
            any = false;
        } else {
            off += w;
        }
    }
}

// The band row by row: the line's own masks are stepped down the rows and
// narrow each row to the columns they leave non-zero before anything is
// filled; only those columns go through the masks (the line's own cut only
// their crossed pixels), and the rest of the row is never looked at. Rows
// gather into one blend while their spans overlap enough that the block's
// cleared columns stay few.
class BandRows {
public:
    BandRows(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area, KavCGuiOpa_t *buf,
             int64_t size)
        : ctx_(ctx), dsc_(dsc), area_(area), buf_(buf), w_(areaW(area)),
          capacity_(static_cast<int32_t>(std::min<int64_t>(size / areaW(area), kMaxRows))) {}

    void draw(KavCGuiDrawMaskLineParam_t *const *own, int ownCount) {
        // The masks in the order the table applies them: from slot 0 up to
        // the first free slot.
        struct Step {
            void *foreign;
            KavCGuiDrawMaskLineRows_t *own;
        } steps[KAV_MASK_MAX_NUM];
        KavCGuiDrawMaskLineRows_t ownRows[4];
        int ns = 0;
        for (const KavCGuiDrawMaskSaved_t &slot : _kav_draw_mask_list) {
            if (slot.param == nullptr) break;
            Step st{slot.param, nullptr};
            for (int k = 0; k < ownCount; k++)
                if (slot.param == own[k]) st = {nullptr, &ownRows[k]};
            steps[ns++] = st;
        }
        for (int k = 0; k < ownCount; k++) _kav_draw_mask_line_rows_init(&ownRows[k], own[k], area_.y1);

        for (int32_t y = area_.y1; y <= area_.y2; y++) {
            int32_t s1 = area_.x1, s2 = area_.x2;
            _kav_draw_mask_line_rows_next(ownRows, ownCount, y, &s1, &s2);
            if (s1 > s2) {
                flush();
                continue;
            }
            if (rows_ > 0 && (rows_ == capacity_ || wasteful(s1, s2))) flush();
            if (rows_ == 0) blockY1_ = y;
            KavCGuiOpa_t *span = buf_ + int64_t{rows_} * w_ + (s1 - area_.x1);
            const int32_t len = s2 - s1 + 1;
            std::memset(span, 255, static_cast<size_t>(len));
            bool transparent = false;
            for (int k = 0; k < ns && !transparent; k++) {
                if (steps[k].own != nullptr) {
                    if (_kav_draw_mask_line_rows_crosses(steps[k].own, s1, len))
                        _kav_draw_mask_line_rows_cut(steps[k].own, span, s1, len);
                } else {
                    auto *common = static_cast<KavCGuiDrawMaskCommonDsc_t *>(steps[k].foreign);
                    transparent = common->cb != nullptr && common->cb(span, c16(s1), c16(y), c16(len), steps[k].foreign) ==
                                                               KAV_DRAW_MASK_RES_TRANSPARENT;
                }
            }
            if (transparent) {
                flush();
                continue;
            }
            spanX1_[rows_] = s1;
            spanX2_[rows_] = s2;
            blockX1_ = rows_ == 0 ? s1 : std::min(blockX1_, s1);
            blockX2_ = rows_ == 0 ? s2 : std::max(blockX2_, s2);
            used_ += len;
            rows_++;
        }
        flush();
    }

private:
    static constexpr int32_t kMaxRows = 256;

    // A row that would leave the block mostly cleared columns starts a new one.
    bool wasteful(int32_t s1, int32_t s2) const {
        const int64_t width = int64_t{std::max(blockX2_, s2)} - std::min(blockX1_, s1) + 1;
        return width * (rows_ + 1) > 2 * (used_ + (s2 - s1 + 1)) + 64;
    }

    void flush() {
        if (rows_ == 0) return;
        for (int32_t k = 0; k < rows_; k++) {
            KavCGuiOpa_t *row = buf_ + int64_t{k} * w_ - area_.x1;
            std::memset(row + blockX1_, 0, static_cast<size_t>(spanX1_[k] - blockX1_));
            std::memset(row + spanX2_[k] + 1, 0, static_cast<size_t>(blockX2_ - spanX2_[k]));
        }
        blendRows(ctx_, dsc_, area_, buf_, blockX1_, blockX2_, blockY1_, blockY1_ + rows_ - 1);
        rows_ = 0;
        used_ = 0;
    }

    KavCGuiDrawCtx_t *ctx_;
    const KavCGuiDrawLineDsc_t &dsc_;
    const KavCGuiArea_t &area_;
    KavCGuiOpa_t *buf_;
    const int32_t w_;
    const int32_t capacity_;  // rows the buffer holds, at least one
    int32_t rows_ = 0, blockY1_ = 0, blockX1_ = 0, blockX2_ = 0;
    int64_t used_ = 0;
    int32_t spanX1_[kMaxRows], spanX2_[kMaxRows];
};

// A lone mask value as coverage: the table's mix of 255 with it.
constexpr uint32_t loneCover(int64_t v) {
    return v >= KAV_OPA_MAX ? 255u : (v <= KAV_OPA_MIN ? 0u : static_cast<uint32_t>(v));
}

// The coverages of a steep run's first and last pixels (the first in the low
// byte) when side 0 lies at offset 0 .. 256 in its column: the part left of
// it when it is the left bound, else the part right of it first.
struct EdgePairs {
    uint16_t v[KAV_DRAW_MASK_EDGE_ONE + 1];
    constexpr explicit EdgePairs(bool leftOf0First) : v{} {
        for (int64_t i = 0; i <= KAV_DRAW_MASK_EDGE_ONE; i++) {
            const uint32_t left = loneCover(i), right = loneCover(KAV_DRAW_MASK_EDGE_ONE - i);
            v[i] = static_cast<uint16_t>(leftOf0First ? left | right << 8 : right | left << 8);
        }
    }
};
constexpr EdgePairs kEdgesLeftOf0{true}, kEdgesRightOf0{false};
constexpr KavCGuiEdgeCovers_t kCoversLeftOf0 = kav_edge_covers_of(kEdgesLeftOf0.v),
                              kCoversRightOf0 = kav_edge_covers_of(kEdgesRightOf0.v);

// Steep lines (at least as tall as wide) as one run a row. A side of such a
// band moves at most one column a row, so it crosses one or two columns of
// each row: a row's coverage is a run of full pixels between the few its
// sides cross. The line's own masks are followed down the rows here, their
// cut pixels worked out with the mask table's arithmetic in the table's
// order, and each row is blended in place, as the software blender blends a
// masked colour, without a coverage block or a pass through the blender.
// The square ends take part only near the end points: the top one until the
// first row below it that it leaves whole, the bottom one from the last row
// above it that it leaves whole (both bounds hold because an end line's
// crossing and the band move apart row after row, which is checked on the
// steps themselves). The masks are never set up: their edges are followed
// as the mask table would cut by them, in the order the line would add them
// (sides, top end, bottom end), so the table must hold nothing that the line's
// masks would come before or after. False, with nothing drawn, when the
// sides slant opposite ways or the context does not blend straight into its
// buffer with the software blender; the band rows then draw the line, with
// the same pixels (tested).
class SteepRuns {
public:
    SteepRuns(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area,
              const KavCGuiDrawMaskLineEdge_t *edges, int edgeCount, int32_t bottomY, KavCGuiOpa_t *cov)
        : ctx_(ctx), dsc_(dsc), area_(area), edges_(edges), n_(edgeCount), bottomY_(bottomY), cov_(cov) {}

    bool draw() {
        if (!kav_draw_sw_blends_in_place(ctx_)) return false;
        const KavCGuiDrawMaskLineEdge_t &e0 = edges_[0], &e1 = edges_[1];
        if ((e0.dx < 0) != (e1.dx < 0)) return false;
        KavCGuiArea_t wr;  // the rows and columns that reach the buffer
        if (!intersect(&wr, area_, *ctx_->buf_area)) return true;
        x1_ = wr.x1;
        x2_ = wr.x2;
        sideDown_ = e0.dx >= 0;
        // The two sides are normally one edge a whole number of columns
        // apart: the second then follows the first without a step of its own.
        parallel_ = e0.oy == e1.oy && e0.dx == e1.dx && e0.dy == e1.dy && e0.keep_left != e1.keep_left;
        shiftCols_ = e1.ox - e0.ox;
        shift_ = shiftCols_ * KAV_DRAW_MASK_EDGE_ONE;
        startSides(wr.y1);
        topOn_ = n_ == 4;
        if (topOn_) _kav_draw_mask_line_rows_init_edge(&rows_[2], &edges_[2], wr.y1);
        const int32_t bottomFrom = n_ == 4 ? bottomStart(wr.y1) : wr.y2 + 1;
        color_ = dsc_.color;
        color_.ch.alpha = 255;
        opa_ = dsc_.opa;
        runs_ = kav_pixel_run_ops();
        const KavCGuiArea_t *ba = ctx_->buf_area;
        rowStride_ = areaW(*ba);
        buf_ = static_cast<KavCGuiColor_t *>(ctx_->buf);
        bufX1_ = ba->x1;
        bufY1_ = ba->y1;
        int32_t y = wr.y1;
        // Near the top end, then the rows no end touches, then near the
        // bottom end. The row in which the top end is found to leave the
        // sides whole is already one of the middle's, its side stepped.
        bool held = false;
        for (; y <= wr.y2 && y < bottomFrom && (topOn_ || !parallel_); y++)
            if ((held = !anyRow(y))) break;
        if (y < bottomFrom && y <= wr.y2) y = middleRows(y, std::min(bottomFrom, wr.y2 + 1), held);
        for (; y <= wr.y2; y++) {
            if (y == bottomFrom) {
                rows_[3] = bottom_;
                bottomOn_ = true;
            }
            anyRow(y);
        }
        return true;
    }

private:
    // A row with whatever the masks do in it: the sides stepped (the second
    // one derived when parallel), the ends while they are followed. False,
    // with the row left undrawn and side 0 at it, when the top end leaves
    // the row to the parallel sides alone (before the bottom end is
    // followed): the middle rows draw it.
    bool anyRow(int32_t y) {
        int32_t s1 = x1_, s2 = x2_;
        stepNarrow(&rows_[0], &s1, &s2);
        if (parallel_) {
            derive();
            narrow(rows_[1], &s1, &s2);
        } else {
            stepNarrow(&rows_[1], &s1, &s2);
        }
        if (topOn_) {
            _kav_draw_mask_line_rows_step(&rows_[2]);
            if (leftWhole(rows_[2], rows_[2].lo, rows_[2].hi, s1, s2, true)) {
                topOn_ = false;
                if (parallel_ && !bottomOn_) return false;
            } else {
                narrow(rows_[2], &s1, &s2);
            }
        }
        if (bottomOn_) stepNarrow(&rows_[3], &s1, &s2);
        if (s1 <= s2) coverAndBlend(y, s1, s2);
        return true;
    }

    // Rows from y up to `end` that neither end touches, with parallel sides:
    // side 0 is followed in registers here and handed back at the end.
    int32_t middleRows(int32_t y, int32_t end, bool held) {
        KavCGuiDrawMaskLineRows_t e = rows_[0];
        const int64_t cols = shiftCols_;
        const bool zeroRight = e.keep_left;  // side 0 bounds the rows on the right
        const bool direct = opa_ >= KAV_OPA_MAX;
        bool stepped = held;  // e already holds row y
        for (; y < end; y++) {
            if (!stepped) _kav_draw_mask_line_rows_step(&e);
            stepped = false;
            const int64_t col = e.lo;
            const int64_t l = zeroRight ? col + cols : col, r = zeroRight ? col : col + cols;
            if (e.lo != e.hi || l >= r || l < x1_ || r > x2_) {
                sidesOnly(y, e);
                continue;
            }
            // The usual row: each side crosses one column, wholly inside
            // it, where the part left of the edge is its mean offset; the
            // sides lie at the same offset in their columns, and the
            // columns between them are whole. Side 0 keeping its left is
            // the right bound: its column keeps the part left of it, the
            // other side's the part right of it.
            const int64_t c0 = col * KAV_DRAW_MASK_EDGE_ONE;
            if (!direct) {
                const int64_t in = ((e.a - c0) + (e.b - c0)) >> 1;  // both offsets are 0 .. 256
                const uint32_t mLeftOf0 = coverOf(in), mRightOf0 = coverOf(KAV_DRAW_MASK_EDGE_ONE - in);
                run(y, static_cast<int32_t>(l), static_cast<int32_t>(r), zeroRight ? mRightOf0 : mLeftOf0,
                    zeroRight ? mLeftOf0 : mRightOf0);
                continue;
            }
            // Opaque: the rows that stay in this column are walked and
            // tinted in one call. The row's bottom edge is the next row's
            // top, and b is base + q throughout (as the mask record keeps
            // it): the walk steps b alone and q follows it.
            const uint32_t *const coverOf = zeroRight ? kCoversRightOf0.v : kCoversLeftOf0.v;
            const uint32_t most = static_cast<uint32_t>(int64_t{end} - y);
            const uint32_t spare = static_cast<uint32_t>(int64_t{bufX1_} + rowStride_ - 1 - r);
            KavCGuiEdgeWalk_t walk{e.step_q, e.step_r, e.dy, e.r, e.a - c0, e.b - c0};
            const int64_t b0 = walk.b;
            const uint32_t n = runs_->tintEdgeWalk(at(y, static_cast<int32_t>(l)), rowStride_, color_, coverOf, &walk,
                                                   static_cast<uint32_t>(r - l + 1), spare, most, &stepped);
            y += static_cast<int32_t>(n) - 1;
            e.q += walk.b - b0;
            e.r = walk.rem;
            e.a = walk.a + c0;
            e.b = walk.b + c0;
            if (stepped) {
                const int64_t lo = e.a < e.b ? e.a : e.b, hi = e.a < e.b ? e.b : e.a;
                e.lo = lo >> 8;
                e.hi = ((hi + KAV_DRAW_MASK_EDGE_ONE - 1) >> 8) - 1;
            }
        }
        rows_[0] = e;
        return y;
    }

    // A row of the middle that is not a usual one (a side crossing two
    // columns, or the writable columns cutting the run): the sides' masks
    // over it, side 0 at `e`'s row.
    [[gnu::noinline]] void sidesOnly(int32_t y, const KavCGuiDrawMaskLineRows_t &e) {
        rows_[0].a = e.a;
        rows_[0].b = e.b;
        rows_[0].lo = e.lo;
        rows_[0].hi = e.hi;
        derive();
        int32_t s1 = x1_, s2 = x2_;
        narrow(rows_[0], &s1, &s2);
        narrow(rows_[1], &s1, &s2);
        if (s1 <= s2) coverAndBlend(y, s1, s2);
    }

    // Side 1 from side 0's current row.
    void derive() {
        const int64_t cols = shiftCols_;
        rows_[1].a = rows_[0].a + shift_;
        rows_[1].b = rows_[0].b + shift_;
        rows_[1].lo = rows_[0].lo + cols;
        rows_[1].hi = rows_[0].hi + cols;
    }

    // The coverage of columns s1 .. s2 of row y through the masks in the
    // table's order, blended.
    // The coverage of columns s1 .. s2 of row y through the masks in the
    // table's order, blended. The runs are a few pixels: each mask is
    // tried on its own, and a run of up to 8 starts whole in one store (the
    // coverage buffer holds at least 8).
    void coverAndBlend(int32_t y, int32_t s1, int32_t s2) {
        const int32_t len = s2 - s1 + 1;
        if (len <= 8) std::memcpy(cov_, &kWhole8, sizeof kWhole8);
        else std::memset(cov_, KAV_OPA_COVER, static_cast<size_t>(len));
        cutBy(rows_[0], s1, s2);
        cutBy(rows_[1], s1, s2);
        if (topOn_) cutBy(rows_[2], s1, s2);
        if (bottomOn_) cutBy(rows_[3], s1, s2);
        blend(at(y, s1), cov_, len);
    }

    // The crossed columns of a mask's current row within s1 .. s2. A side
    // mostly crosses one column, wholly inside it: the part left of it is
    // then its mean offset there.
    // Inline: each row of the ends takes four of these, most of them for
    // a side's one column or for no column of the run at all.
    [[gnu::always_inline]] void cutBy(const KavCGuiDrawMaskLineRows_t &m, int32_t s1, int32_t s2) {
        if (m.hi < s1 || m.lo > s2) return;
        if (m.lo == m.hi) {
            const int64_t c0 = m.lo * KAV_DRAW_MASK_EDGE_ONE;
            const int64_t in = ((m.a - c0) + (m.b - c0)) >> 1;  // both offsets are 0 .. 256
            KavCGuiOpa_t &c = cov_[m.lo - s1];
            c = kav_draw_mask_mix(c, static_cast<KavCGuiOpa_t>(coverOf(m.keep_left ? in : KAV_DRAW_MASK_EDGE_ONE - in)));
            return;
        }
        cutColumns(m, s1, s2);
    }
    // _kav_draw_mask_line_rows_value over the crossed columns, the offsets
    // sorted once. In a crossed column the edge's smaller offset lies left
    // of the column's right border and its larger one right of its left
    // border (lo and hi are those columns), and with more than one column
    // crossed no column holds both: of _kav_draw_mask_left_cover only its
    // integral of the clamped offset is left, over a span of at least one.
    [[gnu::noinline]] void cutColumns(const KavCGuiDrawMaskLineRows_t &m, int32_t s1, int32_t s2) {
        constexpr int64_t S = KAV_DRAW_MASK_EDGE_ONE;
        const int64_t from = std::max<int64_t>(s1, m.lo), to = std::min<int64_t>(s2, m.hi);
        const int64_t l = std::min(m.a, m.b), h = std::max(m.a, m.b), twice = 2 * (h - l);
        for (int64_t c = from; c <= to; c++) {
            const int64_t a = l - c * S, b = h - c * S;  // a < S, b > 0, a < 0 or b > S
            const int64_t ga = a <= 0 ? 0 : a * a, gb = b <= S ? b * b : S * S + 2 * S * (b - S);
            const int64_t left = (gb - ga) / twice;
            const int64_t v = m.keep_left ? left : S - left;
            cov_[c - s1] = kav_draw_mask_mix(cov_[c - s1], static_cast<KavCGuiOpa_t>(v >= 255 ? 255 : (v <= 0 ? 0 : v)));
        }
    }
    static constexpr uint64_t kWhole8 = ~uint64_t{0};

    // Columns s1 < s2 of row y: coverage mFirst, whole pixels, mLast.
    [[gnu::noinline]] void run(int32_t y, int32_t s1, int32_t s2, uint32_t mFirst, uint32_t mLast) {
        const int32_t len = s2 - s1 + 1;
        std::memset(cov_, 255, static_cast<size_t>(len));
        cov_[0] = static_cast<KavCGuiOpa_t>(mFirst);
        cov_[len - 1] = static_cast<KavCGuiOpa_t>(mLast);
        blend(at(y, s1), cov_, len);
    }

    KavCGuiColor_t *at(int32_t y, int32_t x) const {
        return buf_ + (static_cast<int64_t>(y) - bufY1_) * rowStride_ + (x - bufX1_);
    }

    // Both sides' records started at row y: the second one is the first
    // moved by the shift when they are parallel.
    void startSides(int32_t y) {
        _kav_draw_mask_line_rows_init_edge(&rows_[0], &edges_[0], y);
        if (!parallel_) {
            _kav_draw_mask_line_rows_init_edge(&rows_[1], &edges_[1], y);
            return;
        }
        rows_[1] = rows_[0];
        rows_[1].base += shift_;
        rows_[1].keep_left = edges_[1].keep_left;
    }

    static uint32_t coverOf(int64_t v) { return loneCover(v); }

    // The software blender's masked colour over a run: at high opacity the
    // per-pixel-coverage tint of the pixel runs; below it the opacity
    // scaled by the coverage (whole at 255), pixel by pixel.
    void blend(KavCGuiColor_t *p, const KavCGuiOpa_t *cov, int32_t len) const {
        if (opa_ >= KAV_OPA_MAX) {
            // The rows near the ends are a pixel or a few: the kernel's own
            // per-pixel step costs less than a call.
            if (len <= kShortRun) {
                for (int32_t i = 0; i < len; i++) {
                    const uint32_t m = cov[i];
                    if (m == KAV_OPA_COVER) p[i] = color_;
                    else if (m != 0) p[i] = kav_pixel_tint_one(p[i], color_, m);
                }
                return;
            }
            runs_->tintMasked(p, color_, cov, static_cast<uint32_t>(len));
            return;
        }
        for (int32_t i = 0; i < len; i++) {
            const uint32_t m = cov[i], a = m == 255 ? opa_ : (m * opa_) >> 8;
            if (a != 0) p[i] = kav_color_mix(color_, p[i], static_cast<uint8_t>(a));
        }
    }

    static void narrow(bool keepLeft, int64_t lo, int64_t hi, int32_t *s1, int32_t *s2) {
        if (keepLeft) *s2 = static_cast<int32_t>(std::min<int64_t>(*s2, hi));
        else *s1 = static_cast<int32_t>(std::max<int64_t>(*s1, lo));
    }
    static void narrow(const KavCGuiDrawMaskLineRows_t &r, int32_t *s1, int32_t *s2) {
        narrow(r.keep_left, r.lo, r.hi, s1, s2);
    }

    static void stepNarrow(KavCGuiDrawMaskLineRows_t *r, int32_t *s1, int32_t *s2) {
        _kav_draw_mask_line_rows_step(r);
        narrow(*r, s1, s2);
    }

    // An end mask leaves the run s1 .. s2 of the sides whole: it crosses none
    // of it and keeps its side. Once so, it stays so in every row further
    // from its end point when its crossing moves away from the run there and
    // the run towards the other side or not at all; `down` is the direction
    // in which the rows are taken.
    bool leftWhole(const KavCGuiDrawMaskLineRows_t &e, int64_t lo, int64_t hi, int32_t s1, int32_t s2,
                   bool down) const {
        const bool endDown = e.step_q >= 0;  // the crossing moves right going down
        if (e.keep_left) return lo > s2 && endDown == down && sideDown_ != down;
        return hi < s1 && endDown != down && sideDown_ == down;
    }

    // The first row from which the bottom end mask is followed: the row after
    // the nearest row above the bottom end point that it leaves whole (going
    // up). The masks are started at the row above the end point, each row
    // tried is looked at without stepping them, and they are taken back a
    // row for each row tried (every record here is slanted); the bottom
    // end's record is left in bottom_, started at the row returned (a record
    // stepped once holds the next row's start).
    int32_t bottomStart(int32_t firstRow) {
        const int32_t y0 = bottomY_ - 1;
        if (y0 < firstRow) {
            _kav_draw_mask_line_rows_init_edge(&bottom_, &edges_[3], firstRow);
            return firstRow;
        }
        KavCGuiDrawMaskLineRows_t sides[2];
        KavCGuiDrawMaskLineRows_t *const at[3] = {&sides[0], &sides[1], &bottom_};  // started at row y, not stepped
        _kav_draw_mask_line_rows_init_edge(at[0], &edges_[0], y0);
        if (!parallel_) _kav_draw_mask_line_rows_init_edge(at[1], &edges_[1], y0);
        _kav_draw_mask_line_rows_init_edge(at[2], &edges_[3], y0);
        const int64_t cols = shiftCols_;
        int32_t y = y0;
        for (; y >= firstRow; y--) {
            int64_t lo[3], hi[3];
            for (int k = 0; k < 3; k++)
                if (k != 1 || !parallel_) _kav_draw_mask_line_rows_peek(at[k], &lo[k], &hi[k]);
            if (parallel_) {
                lo[1] = lo[0] + cols;
                hi[1] = hi[0] + cols;
            }
            int32_t s1 = x1_, s2 = x2_;
            for (int k = 0; k < 2; k++) narrow(edges_[k].keep_left, lo[k], hi[k], &s1, &s2);
            if (leftWhole(bottom_, lo[2], hi[2], s1, s2, false)) break;
            for (int k = 0; k < 3; k++)
                if (k != 1 || !parallel_) _kav_draw_mask_line_rows_back(at[k]);
        }
        _kav_draw_mask_line_rows_step(&bottom_);
        return std::max(y + 1, firstRow);
    }

    KavCGuiDrawCtx_t *ctx_;
    const KavCGuiDrawLineDsc_t &dsc_;
    const KavCGuiArea_t &area_;
    const KavCGuiDrawMaskLineEdge_t *edges_;
    const int n_;
    const int32_t bottomY_;
    KavCGuiOpa_t *cov_;
    KavCGuiDrawMaskLineRows_t rows_[4];
    KavCGuiDrawMaskLineRows_t bottom_;  // the bottom end's record, started at the row it is followed from
    int32_t x1_ = 0, x2_ = 0;
    bool sideDown_ = true;  // the sides move right going down
    bool parallel_ = false;
    bool topOn_ = false, bottomOn_ = false;  // the end masks are followed
    int64_t shift_ = 0;                      // side 1 less side 0, in 1/256 pixel
    int64_t shiftCols_ = 0;                  // the same in columns
    KavCGuiColor_t color_{};                 // the line's colour, alpha 255
    uint32_t opa_ = 0;
    const KavCGuiPixelRunOps_t *runs_ = nullptr;
    KavCGuiColor_t *buf_ = nullptr;
    int32_t bufX1_ = 0, bufY1_ = 0, rowStride_ = 0;
    static constexpr int32_t kShortRun = 4;
};

// The points and side of one of a skewed line's masks.
struct MaskLine {
    KavCGuiCoord_t x1, y1, x2, y2;
    kav_draw_mask_line_side_t side;
};

// Steep lines without their masks in the table: only when the table holds
// nothing in the slots the line's masks would take and the one after them
// (the table stops at its first free slot), so that the runs cut exactly as
// the table would; and when every mask would be slanted. False, with nothing
// drawn, otherwise.
bool drawSteep(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiArea_t &area,
               const MaskLine *masks, int n, int32_t bottomY) {
    for (int k = 0; k <= n && k < KAV_MASK_MAX_NUM; k++)
        if (_kav_draw_mask_list[k].param != nullptr) return false;
    KavCGuiDrawMaskLineEdge_t edges[4];
    for (int k = 0; k < n; k++) {
        const MaskLine &m = masks[k];
        if (!_kav_draw_mask_line_points_edge(m.x1, m.y1, m.x2, m.y2, m.side, &edges[k])) return false;
    }
    // A run is at most the area's width; narrow lines' fit on the stack.
    constexpr int32_t kLocalCover = 256;
    KavCGuiOpa_t local[kLocalCover];
    const int32_t w = areaW(area);
    KavCGuiOpa_t *cov = w <= kLocalCover ? local : static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(static_cast<uint32_t>(w)));
    if (cov == nullptr) return false;
    auto release = kav::scope_exit([&] {
        if (cov != local) kav_mem_buf_release(cov);
    });
    return SteepRuns(ctx, dsc, area, edges, n, bottomY, cov).draw();
}

void drawSkewed(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiPoint_t &p1,
                const KavCGuiPoint_t &p2, const KavCGuiArea_t &clip) {
    const KavCGuiPoint_t &t = p1.y <= p2.y ? p1 : p2;
    const KavCGuiPoint_t &b = p1.y <= p2.y ? p2 : p1;
    const int32_t dx = b.x - t.x, dy = b.y - t.y;
    const int32_t adx = std::abs(dx), ady = std::abs(dy);
    const bool flat = ady < adx;
    const int32_t i = ((flat ? ady : adx) * 32) / (flat ? adx : ady);
    const int32_t cw = (wcorr[i] * dsc.width + 63) >> 7;
    const int32_t h0 = cw >> 1, h1 = cw - h0;

    KavCGuiArea_t area = makeArea((t.x < b.x ? t.x : b.x) - cw, t.y - cw, (t.x < b.x ? b.x : t.x) + cw, b.y + cw);
    if (!intersect(&area, area, clip)) return;

    // Sides first, then the top and the bottom end: the order they are
    // added to the table in.
    MaskLine masks[4];
    if (flat && dx <= 0) {
        masks[0] = {t.x, c16(t.y + h1), b.x, c16(b.y + h1), KAV_DRAW_MASK_LINE_SIDE_LEFT};
        masks[1] = {t.x, c16(t.y - h0), b.x, c16(b.y - h0), KAV_DRAW_MASK_LINE_SIDE_RIGHT};
    } else if (flat) {
        masks[0] = {t.x, c16(t.y - h0), b.x, c16(b.y - h0), KAV_DRAW_MASK_LINE_SIDE_LEFT};
        masks[1] = {t.x, c16(t.y + h1), b.x, c16(b.y + h1), KAV_DRAW_MASK_LINE_SIDE_RIGHT};
    } else {
        masks[0] = {c16(t.x + h1), t.y, c16(b.x + h1), b.y, KAV_DRAW_MASK_LINE_SIDE_LEFT};
        masks[1] = {c16(t.x - h0), t.y, c16(b.x - h0), b.y, KAV_DRAW_MASK_LINE_SIDE_RIGHT};
    }
    masks[2] = {t.x, t.y, c16(t.x - dy), c16(t.y + dx), KAV_DRAW_MASK_LINE_SIDE_BOTTOM};
    masks[3] = {b.x, b.y, c16(b.x - dy), c16(b.y + dx), KAV_DRAW_MASK_LINE_SIDE_TOP};
    const int n = dsc.raw_end ? 2 : 4;
    if (!flat && !gFullRows && !gBandRows && drawSteep(ctx, dsc, area, masks, n, b.y)) {
        countSteepRuns();
        return;
    }

    KavCGuiDrawMaskLineParam_t params[4];
    int16_t ids[4] = {-1, -1, -1, -1};
    for (int k = 0; k < n; k++) {
        const MaskLine &m = masks[k];
        kav_draw_mask_line_points_init(&params[k], m.x1, m.y1, m.x2, m.y2, m.side);
        ids[k] = kav_draw_mask_add(&params[k], nullptr);
    }
    KavCGuiDrawMaskLineParam_t *const own[4] = {&params[0], &params[1], &params[2], &params[3]};
    // A mask the table had no room for would leave the band uncut: the
    // whole draw area would be filled.
    bool allMasks = true;
    for (int k = 0; k < n; k++) allMasks = allMasks && ids[k] >= 0;

    const int32_t w = areaW(area);
    const int64_t pixels = int64_t{w} * areaH(area);
    const int64_t hr = ctx->disp_hor_res;
    int64_t size = hr < pixels ? hr : pixels;
    if (size < w) size = w;
    auto *buf = allMasks ? static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(static_cast<uint32_t>(size))) : nullptr;
    if (buf != nullptr) {
        if (gFullRows) skewedWholeRows(ctx, dsc, area, buf, size);
        else BandRows(ctx, dsc, area, buf, size).draw(own, n);
        kav_mem_buf_release(buf);
    }
    for (int k = n - 1; k >= 0; k--)
        if (ids[k] >= 0) kav_draw_mask_remove_id(ids[k]);
    for (int k = 0; k < n; k++) kav_draw_mask_free_param(&params[k]);
}

void drawRoundEnd(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &dsc, const KavCGuiPoint_t &p) {
    KavCGuiDrawRectDsc_t rect;
    kav_draw_rect_dsc_init(&rect);
    rect.radius = 0x7FFF;
    rect.bg_color = dsc.color;
    rect.bg_opa = dsc.opa;
    const int32_t r = dsc.width >> 1, a = (dsc.width & 1) == 0 ? 1 : 0;
    const KavCGuiArea_t disc = makeArea(p.x - r, p.y - r, p.x + r - a, p.y + r - a);
    kav_draw_rect(ctx, &rect, &disc);
}

}  // namespace

#if defined(KAV_TEST_HOOKS)
void _kav_draw_sw_line_force_full_rows(bool force) { gFullRows = force; }
void _kav_draw_sw_line_force_band_rows(bool force) { gBandRows = force; }
uint64_t _kav_draw_sw_line_steep_runs(void) { return gSteepRuns; }
#endif

void kav_draw_sw_line(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t *dsc, const KavCGuiPoint_t *point1,
                      const KavCGuiPoint_t *point2) {
    if (ctx == nullptr || dsc == nullptr || point1 == nullptr || point2 == nullptr || ctx->clip_area == nullptr) return;
    if (dsc->width <= 0 || dsc->opa <= KAV_OPA_MIN) return;
    const KavCGuiPoint_t p1 = *point1, p2 = *point2;
    if (p1.x == p2.x && p1.y == p2.y) return;
    const int32_t g = dsc->width / 2;
    KavCGuiArea_t clip = makeArea((p1.x < p2.x ? p1.x : p2.x) - g, (p1.y < p2.y ? p1.y : p2.y) - g,
                                  (p1.x < p2.x ? p2.x : p1.x) + g, (p1.y < p2.y ? p2.y : p1.y) + g);
    if (!intersect(&clip, clip, *ctx->clip_area)) return;
    const KavCGuiArea_t *saved = ctx->clip_area;
    ctx->clip_area = &clip;
    if (p1.y == p2.y) drawStraight(ctx, *dsc, p1, p2, false, clip);
    else if (p1.x == p2.x) drawStraight(ctx, *dsc, p1, p2, true, clip);
    else drawSkewed(ctx, *dsc, p1, p2, clip);
    if (dsc->round_start) drawRoundEnd(ctx, *dsc, p1);
    if (dsc->round_end) drawRoundEnd(ctx, *dsc, p2);
    ctx->clip_area = saved;
}

void kav_draw_sw_polygon(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiPoint_t *points,
                         uint16_t point_cnt) {
    if (ctx == nullptr || dsc == nullptr || points == nullptr || point_cnt < 3 || ctx->clip_area == nullptr) return;
    auto *p = static_cast<KavCGuiPoint_t *>(kav_mem_buf_get(uint32_t{point_cnt} * sizeof(KavCGuiPoint_t)));
    if (p == nullptr) return;
    auto same = [](const KavCGuiPoint_t &a, const KavCGuiPoint_t &b) { return a.x == b.x && a.y == b.y; };
    int32_t n = 0;
    for (int32_t i = 0; i < point_cnt; i++) {
        if (i + 1 < point_cnt && same(points[i], points[i + 1])) continue;
        p[n++] = points[i];
    }
    if (n >= 2 && same(p[n - 1], p[0])) n--;
    auto *params = n >= 3 ? static_cast<KavCGuiDrawMaskLineParam_t *>(
                                kav_mem_buf_get(static_cast<uint32_t>(n) * sizeof(KavCGuiDrawMaskLineParam_t)))
                          : nullptr;
    if (params == nullptr) {
        kav_mem_buf_release(p);
        return;
    }
    int32_t x1 = 8191, y1 = 8191, x2 = -8191, y2 = -8191, top = 0;
    for (int32_t i = 0; i < n; i++) {
        if (p[i].x < x1) x1 = p[i].x;
        if (p[i].x > x2) x2 = p[i].x;
        if (p[i].y > y2) y2 = p[i].y;
        if (p[i].y < y1) {
            y1 = p[i].y;
            top = i;
        }
    }
    const KavCGuiArea_t box = makeArea(x1, y1, x2, y2);
    KavCGuiArea_t clip;
    if (!intersect(&clip, box, *ctx->clip_area)) {
        kav_mem_buf_release(params);
        kav_mem_buf_release(p);
        return;
    }
    const KavCGuiArea_t *saved = ctx->clip_area;
    ctx->clip_area = &clip;

    const KavCGuiPoint_t &t = p[top];
    const KavCGuiPoint_t &nx = p[(top + 1) % n];
    const KavCGuiPoint_t &pv = p[(top + n - 1) % n];
    // The chain on the outline's left keeps what lies right of its edges
    // (side 1), the other chain what lies left of them (side 0).
    const bool nextOnLeft = (pv.y - t.y) * (nx.x - t.x) < (nx.y - t.y) * (pv.x - t.x);
    const int32_t stepKeepRight = nextOnLeft ? 1 : n - 1, stepKeepLeft = nextOnLeft ? n - 1 : 1;
    int32_t atKeepRight = top, atKeepLeft = top, steps = 0, masks = 0;
    bool allAdded = true;
    auto walk = [&](int32_t *at, int32_t step, kav_draw_mask_line_side_t side) {
        const int32_t next = (*at + step) % n;
        if (p[next].y < p[*at].y) return false;
        if (p[next].y != p[*at].y && p[next].x != p[*at].x) {
            KavCGuiDrawMaskLineParam_t *mp = params + masks++;
            kav_draw_mask_line_points_init(mp, p[*at].x, p[*at].y, p[next].x, p[next].y, side);
            if (kav_draw_mask_add(mp, params) < 0) allAdded = false;
        }
        *at = next;
        steps++;
        return true;
    };
    while (steps < n) {
        // A chain that climbs (a concave or crossed outline) would stall both
        // walks: stop rather than loop.
        const bool movedA = walk(&atKeepRight, stepKeepRight, KAV_DRAW_MASK_LINE_SIDE_RIGHT);
        if (steps >= n) break;
        const bool movedB = walk(&atKeepLeft, stepKeepLeft, KAV_DRAW_MASK_LINE_SIDE_LEFT);
        if (!movedA && !movedB) break;
    }
    // Lost masks would leave the bounding box uncut.
    if (allAdded) kav_draw_rect(ctx, dsc, &box);
    kav_draw_mask_remove_custom(params);
    for (int32_t i = 0; i < masks; i++) kav_draw_mask_free_param(params + i);
    kav_mem_buf_release(params);
    kav_mem_buf_release(p);
    ctx->clip_area = saved;
}
