// KavCYonder/link/KavYdFit.h
#pragma once
#include <cstdint>

// Places the box's picture letterboxed in the view and maps window points
// into the box's coordinates. Pure functions; all products in 64 bits.

typedef struct KavYdRect {
    int32_t x, y, w, h;  // window pixels
} KavYdRect;

// The largest rectangle with the picture's aspect inside the area, centred;
// the area itself when any of the four sizes is not positive.
void KavYdFit_contain(KavYdRect *result, const KavYdRect *area, int32_t pictureW, int32_t pictureH);

// Maps a window point into box coordinates, a point outside the picture to
// its nearest edge. Returns whether the point lies inside the picture. Both
// outputs are 0 (and the result false) when a size is not positive.
bool KavYdFit_toBox(const KavYdRect *picture, int32_t logicalW, int32_t logicalH, int32_t px, int32_t py, int32_t *x,
                    int32_t *y);
