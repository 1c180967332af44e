// kavCGui/indev/KavCGuiIndevScroll.h
#pragma once
#include "kavCGui/indev/KavCGuiIndev.h"

#include <cstdint>

// Drag scrolling, throwing and snapping by a pointer (the press and release
// processing call _kav_indev_scroll_handler and
// _kav_indev_scroll_throw_handler, declared with the devices). GUI thread
// only.

// The distance a throw of the device's last speed travels on an axis
// (KAV_DIR_HOR or KAV_DIR_VER); 0 for anything else.
int32_t kav_indev_scroll_throw_predict(KavCGuiIndev_t *indev, KavCGuiDir_t dir);
// The scroll that aligns the nearest snappable child lying within obj.
void kav_indev_scroll_get_snap_dist(KavCGuiObject_t *obj, KavCGuiPoint_t *p);
