// Each widget's states side by side against their goldens at dpi 96 and
// 130. Every primitive is pinned by its own oracle, so these guard the
// composition alone (theme rules per state, parts and their order, right to
// left). Only tools/goldens/kav_gui_goldens writes the goldens.
#include <gtest/gtest.h>

#include <string>

#include "KavGuiWidgetScenes.h"

namespace {

TEST(KavCGuiWidgetScenes, EveryWidgetMatchesItsGoldens) {
    for (size_t i = 0; i < kavtest::kWidgetSceneCount; ++i) {
        for (const uint32_t dpi : kavtest::kWidgetSceneDpis) {
            const std::string file = kavtest::widgetSceneFile(kavtest::kWidgetScenes[i], dpi);
            SCOPED_TRACE(file);
            const kavtest::ScreenShot golden =
                kavtest::readShotPng(std::string(KAV_TEST_SOURCE_DIR) + "/tests/data/gui/" + file);
            ASSERT_NE(golden.width, 0) << "golden missing or unreadable: tools/goldens/kav_gui_goldens writes it";
            const kavtest::ScreenShot shot = kavtest::renderWidgetScene(kavtest::kWidgetScenes[i], dpi);
            ASSERT_EQ(shot.width, golden.width);
            ASSERT_EQ(shot.height, golden.height);
            const kavtest::PictureDiff d = kavtest::comparePictures(shot, golden, 0);
            EXPECT_EQ(d.over, 0u) << "largest channel difference " << d.largest << ", " << d.over
                                  << " pixels differ; review with tools/goldens/kav_gui_goldens";
        }
    }
}

}  // namespace
