// kavCGui/image/KavCDrawImage.h
#pragma once
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <cstdint>

// Properties of the image colour formats (0 / false for unknown values).
uint8_t kav_img_cf_get_px_size(KavCGuiImgCf_t cf);  // bits per pixel
bool kav_img_cf_has_alpha(KavCGuiImgCf_t cf);
bool kav_img_cf_is_chroma_keyed(KavCGuiImgCf_t cf);
