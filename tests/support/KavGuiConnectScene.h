#pragma once
// A connect-screen-like scene drawn whole in the default theme, for the
// screen goldens and the tool that rewrites them: a panel with a title, three
// captioned field-like panels (one showing dots), a button and a wrapping
// status label, on a screen of its own display with a memory picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kavCGui/core/KavCGuiObject.h"

namespace kavtest {

struct ScreenShot {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> bgra;  // rows of `width` pixels, 0xAARRGGBB
};

// The scenes the goldens hold, with their file names (without directory).
struct ConnectSceneCase {
    const char *file;
    uint32_t dpi;
    bool dark;
};
extern const ConnectSceneCase kConnectSceneCases[4];

// Initialises the toolkit, draws the scene once on a display of `width` x
// `height` at `dpi` in the light or dark set, and shuts the toolkit down.
// The toolkit must not be running.
ScreenShot renderConnectScene(int32_t width, int32_t height, uint32_t dpi, bool dark);

// The same for any scene: `build` fills the active screen, sized in the
// display's pixels at `dpi`.
using SceneBuilder = void (*)(KavCGuiObject_t *scr, uint32_t dpi);
ScreenShot renderScene(int32_t width, int32_t height, uint32_t dpi, bool dark, SceneBuilder build);

// `n` pixels of a 160-dpi design at `dpi`, at least 1.
KavCGuiCoord_t scenePx(uint32_t dpi, int32_t n);

// The comparator of whole pictures: the largest difference of any channel
// and how many pixels differ by more than `tolerance` in some channel.
struct PictureDiff {
    int32_t largest = 0;
    uint64_t over = 0;
};
PictureDiff comparePictures(const ScreenShot &a, const ScreenShot &b, int32_t tolerance);

// PNG files of a shot (RGBA, colour type 6). Reading gives an empty shot
// (width 0) when the file is missing or does not decode.
bool writeShotPng(const ScreenShot &shot, const std::string &path);
ScreenShot readShotPng(const std::string &path);
// A grey picture of the per-pixel largest channel difference, scaled so
// that any difference shows (1 becomes 64), black where the two agree.
ScreenShot differencePicture(const ScreenShot &a, const ScreenShot &b);

}  // namespace kavtest
