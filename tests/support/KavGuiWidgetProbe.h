#pragma once
// What widget tests read back: the default theme's styles an object got, in
// the order they were added, and the pixels the headless display shows.
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace kavtest {

// (slot of the theme's style block, selector) of each shared theme style.
using ThemeStyleList = std::vector<std::pair<uint32_t, KavCGuiStyleSelector_t>>;
inline ThemeStyleList themeStyles(const KavCGuiObject_t *obj) {
    ThemeStyleList got;
    for (uint32_t i = 0; i < obj->style_cnt; ++i) {
        const auto &e = obj->styles[i];
        if (e.is_local || e.is_trans) continue;
        got.emplace_back(static_cast<uint32_t>(e.style - _kav_theme_default_styles), e.selector);
    }
    std::reverse(got.begin(), got.end());
    return got;
}

// The RGB of a pixel of the last flushed picture.
inline uint32_t shownRgb(int x, int y) {
    int32_t w = 0, h = 0;
    const KavCGuiColor_t *px = kav_video_headless_pixels(&w, &h);
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)].full & 0xFFFFFFu;
}

}  // namespace kavtest
