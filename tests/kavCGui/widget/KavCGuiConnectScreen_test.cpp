// Whole screens against their goldens: a connect-screen-like scene in the
// default theme at dpi 96 and 130, light and dark. Every primitive in it is
// pinned by its own oracle and every refresh by the full redraw, so these
// guard the composition alone (layout, theme rules, widget drawing order).
// Only tools/goldens/kav_gui_goldens writes the goldens.
#include <gtest/gtest.h>

#include <string>

#include "KavGuiConnectScene.h"

namespace {

TEST(KavCGuiConnectScreen, WholeScreensMatchTheirGoldens) {
    for (const kavtest::ConnectSceneCase &c : kavtest::kConnectSceneCases) {
        SCOPED_TRACE(c.file);
        const kavtest::ScreenShot golden =
            kavtest::readShotPng(std::string(KAV_TEST_SOURCE_DIR) + "/tests/data/gui/" + c.file);
        ASSERT_NE(golden.width, 0) << "golden missing or unreadable: tools/goldens/kav_gui_goldens writes it";
        const kavtest::ScreenShot shot = kavtest::renderConnectScene(golden.width, golden.height, c.dpi, c.dark);
        ASSERT_EQ(shot.width, golden.width);
        const kavtest::PictureDiff d = kavtest::comparePictures(shot, golden, 0);
        EXPECT_EQ(d.over, 0u) << "largest channel difference " << d.largest << ", " << d.over
                              << " pixels differ; review with tools/goldens/kav_gui_goldens";
    }
}

}  // namespace
