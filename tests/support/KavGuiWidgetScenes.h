#pragma once
// One scene per widget in the default theme, its main states side by side
// in a row of equal cells: plain, focused by keys, pressed, checked,
// disabled and right to left (only those the widget shows). The goldens of
// these guard the composition alone; every primitive has its own oracle.
#include <cstddef>
#include <cstdint>

#include "KavGuiConnectScene.h"

namespace kavtest {

enum WidgetSceneState : uint8_t {
    kScenePlain = 1,
    kSceneFocused = 2,
    kScenePressed = 4,
    kSceneChecked = 8,
    kSceneDisabled = 16,
    kSceneRtl = 32,
};

struct WidgetScene {
    const char *name;  // the golden is <name>_dpi<dpi>.png
    int32_t cellWidth;   // in pixels of a 160-dpi design
    int32_t cellHeight;
    uint8_t states;      // WidgetSceneState bits
    // Makes the widget inside `cell` and gives it back (the state goes on it).
    KavCGuiObject_t *(*make)(KavCGuiObject_t *cell, uint32_t dpi);
};

extern const WidgetScene kWidgetScenes[];
extern const size_t kWidgetSceneCount;
extern const uint32_t kWidgetSceneDpis[2];

// The picture of `scene` at `dpi` (light set), its size following the cells.
ScreenShot renderWidgetScene(const WidgetScene &scene, uint32_t dpi);
std::string widgetSceneFile(const WidgetScene &scene, uint32_t dpi);

}  // namespace kavtest
