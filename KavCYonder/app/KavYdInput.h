// KavCYonder/app/KavYdInput.h
#pragma once
#include "KavCYonder/app/KavYdInputSink.h"

#include <cstdint>

// The window's keys and mouse buttons, taken before the GUI toolkit sees
// them while capture is on, as evdev codes for the box. Three Ctrl+Alt
// chords are the viewer's own (Enter or keypad Enter: full screen, Home:
// leave, End: the box's secure key); a low-level keyboard hook takes the keys
// Windows would act on (the Windows keys, Alt+Tab, Alt+Esc, Ctrl+Esc) while
// the window is in front. One window per process; main thread only.

// Installs the capture outermost on the window (an HWND) and the hook;
// capture is on. The sink is kept by pointer and must outlive the capture.
// False for null arguments, when already attached, when subclassing fails,
// and where there are no windows.
bool KavYdInputWin_attach(void *hwnd, const KavYdInputSink *sink);
// Turning capture off first reports every key and button held as released.
// Either way the claimed chord keys are forgotten and the hook follows the
// state. Nothing when detached or unchanged.
void KavYdInputWin_setActive(bool active);
// Removes the hook and restores the window's previous procedure.
void KavYdInputWin_detach(void);
