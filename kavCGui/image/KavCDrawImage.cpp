// kavCGui/image/KavCDrawImage.cpp
#include "kavCGui/image/KavCDrawImage.h"

namespace {
// Answers questions about an image colour format from one constant table indexed by the format
// number: bits per pixel, presence of alpha and chroma keying. Numbers from 15 up give 0 or false
// without reading the table.
struct CfInfo {
    uint8_t bpp;
    bool alpha;
    bool keyed;
};
constexpr CfInfo kCf[15] = {
    {0, false, false}, {0, false, false}, {0, true, false}, {0, false, true},  {32, false, false},
    {32, true, false}, {32, false, true}, {1, true, false}, {2, true, false},  {4, true, false},
    {8, true, false},  {1, true, false},  {2, true, false}, {4, true, false},  {8, true, false},
};
}  // namespace

uint8_t kav_img_cf_get_px_size(KavCGuiImgCf_t cf) { return cf < 15 ? kCf[cf].bpp : 0; }
bool kav_img_cf_has_alpha(KavCGuiImgCf_t cf) { return cf < 15 && kCf[cf].alpha; }
bool kav_img_cf_is_chroma_keyed(KavCGuiImgCf_t cf) { return cf < 15 && kCf[cf].keyed; }
