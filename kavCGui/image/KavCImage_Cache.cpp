// kavCGui/image/KavCImage_Cache.cpp
#include "kavCGui/image/KavCImage_Cache.h"

#include "kavCGui/hal/KavCGuiTick.h"

#include <climits>
#include <cstring>

// Opens each draw's image source in one shared descriptor, so the next open closes what the
// previous call returned and that pointer must not be kept.
_kav_img_cache_entry_t _kav_img_cache_single;

KavCGuiImgDecoderDsc_t *_kav_img_cache_open(const void *src, KavCGuiColor_t color, int32_t frame_id) {
    // A draw that returned without closing leaves its source open: close it
    // here rather than lose what it holds.
    kav_img_decoder_close(&_kav_img_cache_single.dec_dsc);
    const uint32_t start = kav_tick_get();
    if (kav_img_decoder_open(&_kav_img_cache_single.dec_dsc, src, color, frame_id) != KAV_RES_OK) {
        // Leaves the same all-zero descriptor as before the first open for the next call's close.
        std::memset(&_kav_img_cache_single.dec_dsc, 0, sizeof _kav_img_cache_single.dec_dsc);
        _kav_img_cache_single.life = INT32_MIN;
        return nullptr;
    }
    _kav_img_cache_single.life = 0;
    KavCGuiImgDecoderDsc_t *dsc = &_kav_img_cache_single.dec_dsc;
    // Zero means nobody timed the open; under one tick counts as 1.
    if (dsc->time_to_open == 0) {
        const uint32_t t = kav_tick_elaps(start);
        dsc->time_to_open = t == 0 ? 1 : t;
    }
    return dsc;
}

void kav_img_cache_set_size(uint16_t) {}

void kav_img_cache_invalidate_src(const void *) {}
