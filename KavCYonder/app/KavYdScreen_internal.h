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
// What the connect screen makes of a typed address ("host" or "host:port")
// and pin, with the remembered boxes: null when a connection may start (host,
// port and a pin of 64 hexadecimal digits filled in), else the message to
// show (a fixed text or `why`).
const char *ydTypedTarget(const KavYdBoxes *boxes, const char *typed, const char *typedPin, char host[64],
                          uint16_t *port, char pin[65], char *why, size_t whyCap);
// Hands the remembered boxes to the saver (written at once here when there
// is none); nothing without a path.
void ydSaveBoxes(YdApp *app);
// Logs the saver's writes that failed since the last call.
void ydReportSaves(YdApp *app);
// The link's wake-up (any thread; `user` is the YdApp): has the loop take the
// link's events at its next step.
void ydLinkWoke(void *user);
// Takes up to KAV_YD_EVENTS_PER_TICK events from the link, then shows the
// connect screen when the link ended. False when there is no link (any
// more). `full`, when given, tells whether the whole budget was taken: the
// link may hold more.
bool ydTakeEvents(YdApp *app, bool *full = nullptr);
