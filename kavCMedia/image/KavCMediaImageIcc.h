// kavCMedia/image/KavCMediaImageIcc.h
#pragma once
#include "kavCMedia/image/KavCMediaImageBuffer.h"

#include <cstdint>

// Converts RGBA8 pictures from an embedded profile's device space to sRGB
// (alpha untouched). False, with nothing touched, when the profile gives no
// usable pair of transforms: it does not parse, its device space has other
// than three channels (or, with `rgbOnly`, is not 'RGB '), or memory runs
// out. Colour management never fails a decode: the caller keeps the picture
// as decoded then.
bool KavCMedia_ImageIcc_toSrgb(const uint8_t *profile, uint32_t profileSize, bool rgbOnly,
                               KavCMedia_ImageBuffer_t *const *images, uint32_t count);
