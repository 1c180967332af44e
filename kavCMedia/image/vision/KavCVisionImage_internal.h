// kavCMedia/image/vision/KavCVisionImage_internal.h
#pragma once
// Picture slots, shared by the record and its JPEG half.
#include "kavCMedia/image/vision/KavCVisionImage.h"

// A new slot holding a copy of width x height x channels bytes (checked by
// the caller), or null when memory runs out.
KavVisionImageBuf_t *kav_vision_new_slot(int width, int height, int channels, const uint8_t *data);
// Checks the geometry (sides 1..65535, at most 100,000,000 pixels, 1 or 3
// channels, data present: else 8) and replaces *slot with a copy (2 on
// allocation failure, the old slot kept); `name` is the operation in the log
// line.
kav_c_status_t kav_vision_replace_slot(KavVisionImageBuf_t **slot, const char *name, int width, int height,
                                       int channels, const uint8_t *data);
