// KavCYonder/app/KavYdInputWin.h
#pragma once
#include "KavCYonder/app/KavYdInputSink.h"

// The window's input capture: while on, keys and mouse buttons are taken from
// the window ahead of the toolkit and handed to the sink in the box's
// numbering; the viewer's Ctrl+Alt chords become commands. One window, main
// thread only.

// Subclasses the window (an HWND) and installs the keyboard hook; capture is
// then on. False for a null argument, when already attached, or when the
// window cannot be subclassed. The sink is kept by pointer.
bool KavYdInputWin_attach(void *window, const KavYdInputSink *sink);
// Nothing when not attached or unchanged; turning it off first reports
// everything held as released.
void KavYdInputWin_setActive(bool active);
void KavYdInputWin_detach(void);
