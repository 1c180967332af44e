// Rewrites the screen goldens of the GUI tests, the only thing that may.
//
//   kav_gui_goldens [--accept] [directory]
//
// For each scene it draws the picture afresh and writes, beside the golden
// in `directory` (default: tests/data/gui of the source tree), the new
// picture as <name>.new.png and a difference image <name>.diff.png (grey
// where a pixel changed, brighter the larger the change), and reports the
// largest channel difference and how many pixels changed. Review those, then
// run it again with --accept to write the new pictures over the goldens.
#include "KavGuiConnectScene.h"
#include "KavGuiWidgetScenes.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    bool accept = false;
    std::string dir = std::string(KAV_TEST_SOURCE_DIR) + "/tests/data/gui";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--accept") == 0) {
            accept = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--accept] [directory]\n", argv[0]);
            return 64;
        } else {
            dir = argv[i];
        }
    }
    int status = 0;
    const auto review = [&](const std::string &file, const kavtest::ScreenShot &shot) {
        const std::string golden = dir + "/" + file;
        const std::string stem = golden.substr(0, golden.size() - 4);
        if (shot.width == 0) {
            std::fprintf(stderr, "%s: the scene could not be drawn\n", file.c_str());
            status = 70;
            return;
        }
        const kavtest::ScreenShot old = kavtest::readShotPng(golden);
        if (old.width == 0) {
            std::printf("%s: no golden yet\n", file.c_str());
        } else {
            const kavtest::PictureDiff d = kavtest::comparePictures(shot, old, 0);
            std::printf("%s: largest channel difference %d, %llu pixels changed\n", file.c_str(), d.largest,
                        static_cast<unsigned long long>(d.over));
            const kavtest::ScreenShot diff = kavtest::differencePicture(shot, old);
            if (diff.width != 0 && !kavtest::writeShotPng(diff, stem + ".diff.png")) status = 73;
        }
        if (!kavtest::writeShotPng(shot, accept ? golden : stem + ".new.png")) {
            std::fprintf(stderr, "%s: could not be written\n", accept ? golden.c_str() : (stem + ".new.png").c_str());
            status = 73;
        }
    };
    for (const kavtest::ConnectSceneCase &c : kavtest::kConnectSceneCases)
        review(c.file, kavtest::renderConnectScene(800, 600, c.dpi, c.dark));
    for (size_t i = 0; i < kavtest::kWidgetSceneCount; ++i)
        for (const uint32_t dpi : kavtest::kWidgetSceneDpis)
            review(kavtest::widgetSceneFile(kavtest::kWidgetScenes[i], dpi),
                   kavtest::renderWidgetScene(kavtest::kWidgetScenes[i], dpi));
    return status;
}
