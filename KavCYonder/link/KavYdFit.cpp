// KavCYonder/link/KavYdFit.cpp
#include "KavCYonder/link/KavYdFit.h"

namespace {

// Does the letterbox arithmetic in both directions: one function centres a picture inside an area,
// the other takes a window point back through the placed rectangle to box coordinates. Neither
// keeps state. Sizes are widened to 64 bits before they are multiplied and narrowed again once the
// quotient is known to be small.
int64_t ydClamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void KavYdFit_contain(KavYdRect *result, const KavYdRect *area, int32_t pictureW, int32_t pictureH) {
    if (result == nullptr || area == nullptr) return;
    *result = *area;
    if (area->w <= 0 || area->h <= 0 || pictureW <= 0 || pictureH <= 0) return;
    const int64_t aw = area->w, ah = area->h, pw = pictureW, ph = pictureH;  // products need 62 bits
    // Compares the two aspects by cross multiplication, so nothing is rounded. A 1000x1000 picture
    // in a 1920x1080 area gives 1080000 < 1920000, hence w = 1080 and x moves right by 420.
    if (pw * ah < ph * aw) {
        // Narrower than the area: full height, bars left and right.
        const int64_t w = pw * ah / ph;  // < aw, so it fits 32 bits
        result->w = static_cast<int32_t>(w);
        result->x = static_cast<int32_t>(area->x + (aw - w) / 2);
    } else {
        const int64_t h = ph * aw / pw;  // <= ah
        result->h = static_cast<int32_t>(h);
        result->y = static_cast<int32_t>(area->y + (ah - h) / 2);
    }
}

bool KavYdFit_toBox(const KavYdRect *picture, int32_t logicalW, int32_t logicalH, int32_t px, int32_t py, int32_t *x,
                    int32_t *y) {
    int32_t ox = 0, oy = 0;
    bool inside = false;
    if (picture != nullptr && picture->w > 0 && picture->h > 0 && logicalW > 0 && logicalH > 0) {
        const int64_t rx = picture->x, ry = picture->y, rw = picture->w, rh = picture->h;
        // The right and bottom edges are exclusive.
        inside = px >= rx && px < rx + rw && py >= ry && py < ry + rh;
        // logical x (w - 1) / w < logical, so the results fit 32 bits.
        ox = static_cast<int32_t>(static_cast<int64_t>(logicalW) * ydClamp(px - rx, 0, rw - 1) / rw);
        oy = static_cast<int32_t>(static_cast<int64_t>(logicalH) * ydClamp(py - ry, 0, rh - 1) / rh);
    }
    if (x != nullptr) *x = ox;
    if (y != nullptr) *y = oy;
    return inside;
}
