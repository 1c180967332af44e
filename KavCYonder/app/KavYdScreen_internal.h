// KavCYonder/app/KavYdScreen_internal.h
#pragma once
// What the connect screen and the tick share.
#include "KavCYonder/app/KavYdApp.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/widget/video/KavCGuiVideoView.h"

#include <cstddef>
#include <cstdint>

// Logs "dizureruz: " and the formatted text through the application's
// logger (nothing without one).
void ydLog(const YdApp *app, int level, const char *format, ...);
// Copies at most capacity - 1 bytes and ends the copy with a NUL, never
// leaving a character cut in two.
void ydCopyText(char *dst, size_t capacity, const char *src);
void ydShowObj(KavCGuiObject_t *obj, bool shown);  // null ignored
// The name the box gave, else the host of the connection.
const char *ydBoxName(const YdApp *app);
// Takes up to KAV_YD_EVENTS_PER_TICK events from the link, then shows the
// connect screen when the link ended. False when there is no link (any
// more).
bool ydTakeEvents(YdApp *app);
