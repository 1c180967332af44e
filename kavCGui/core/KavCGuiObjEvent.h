// kavCGui/core/KavCGuiObjEvent.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

// The base class's reaction to events, which every widget passes its events
// to first: states that follow the input devices, arrow keys on checkable
// and scrollable objects, layouts marked dirty by size and child changes,
// and the object drawn as a styled rectangle with scrollbars (answering the
// refresh's cover checks). GUI thread only.

void kav_gui_obj_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
// The drawing part: KAV_EVENT_COVER_CHECK, KAV_EVENT_DRAW_MAIN and KAV_EVENT_DRAW_POST.
void kav_gui_obj_draw(KavCGuiEvent_t *e);
