// KavCYonder/app/KavYdInputposix.cpp
// Without Windows there is no window to take: attach fails and the viewer
// runs view-only; the logic still runs, fed by tests.
#include "KavCYonder/app/KavYdInput_internal.h"

void ydPlatformMouseCapture(bool) {}
void ydPlatformHook(bool) {}
void ydPlatformKeysWake(void) {}
void ydPlatformKeysTimer(bool) {}

bool KavYdInputWin_attach(void *, const KavYdInputSink *) { return false; }
void KavYdInputWin_setActive(bool active) { ydSetActive(active); }
void KavYdInputWin_detach(void) {}
