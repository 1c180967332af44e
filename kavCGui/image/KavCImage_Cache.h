// kavCGui/image/KavCImage_Cache.h
#pragma once
#include "kavCGui/image/KavCImageDecoder.h"

#include <cstdint>

// The one place where the image front-end opens a source. It keeps a single
// decoder descriptor and caches nothing between draws: every draw opens,
// decodes and closes its source again. GUI thread only.

typedef struct _kav_img_cache_entry_t {
    KavCGuiImgDecoderDsc_t dec_dsc;
    int32_t life;  // 0 after a successful open, INT32_MIN after a failed one
} _kav_img_cache_entry_t;

extern _kav_img_cache_entry_t _kav_img_cache_single;

// The cache's descriptor opened with src, or null when no decoder opens it.
// The caller closes it with kav_img_decoder_close when the draw is done.
KavCGuiImgDecoderDsc_t *_kav_img_cache_open(const void *src, KavCGuiColor_t color, int32_t frame_id);
// Nothing to size or drop: there is no cache.
void kav_img_cache_set_size(uint16_t new_entry_cnt);
void kav_img_cache_invalidate_src(const void *src);
