// kavCGui/image/KavCDrawImage.h
#pragma once
#include "kavCGui/image/KavCGuiImage_Buffer.h"

// The colour-format properties (kav_img_cf_get_px_size, _has_alpha,
// _is_chroma_keyed) live with the image buffer, which owns the formats.
