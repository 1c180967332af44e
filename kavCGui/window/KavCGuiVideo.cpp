// kavCGui/window/KavCGuiVideo.cpp
#include "kavCGui/window/KavCGuiVideo.h"

#include <cstdlib>

// Picks the scale in 1/256 from the text if usable, else from the DPI: "1.5" and 144 both give
// 384.
uint32_t _kav_video_ui_scale(const char *env, uint32_t dpi) {
    if (env != nullptr && env[0] != '\0') {
        const double v = std::atof(env);
        if (v >= 0.5 && v <= 4.0) return static_cast<uint32_t>(v * 256.0 + 0.5);
    }
    return static_cast<uint32_t>((static_cast<uint64_t>(dpi) * 256u + 48u) / 96u);
}
