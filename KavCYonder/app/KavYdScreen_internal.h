// KavCYonder/app/KavYdScreen_internal.h
#pragma once
// What the connect screen and the tick share, and the video view's
// functions that the viewer calls.
#include "KavCYonder/app/KavYdApp.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstddef>
#include <cstdint>

// The video view (the widget that decodes and shows the box's stream).
KavCGuiObject_t *KavCGuiVideoView_create(KavCGuiObject_t *parent);
bool KavCGuiVideoView_openStream(KavCGuiObject_t *view);
bool KavCGuiVideoView_pushAccessUnit(KavCGuiObject_t *view, const uint8_t *data, size_t size);
void KavCGuiVideoView_close(KavCGuiObject_t *view);
void KavCGuiVideoView_getVideoSize(KavCGuiObject_t *view, int32_t *width, int32_t *height);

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
