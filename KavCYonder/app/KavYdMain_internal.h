// KavCYonder/app/KavYdMain_internal.h
#pragma once
#include "KavCYonder/app/KavYdSettings.h"
#include "kavCCoreLib/application/KavCApplication.h"

// yonderMain after the settings: the window and the GUI in their fixed
// order, the connection or the connect screen, the loop and the teardown.
// The settings stay the caller's (it clears them); the exit code.
int ydWindowMain(KavCApplication_t *app, YdSettings *settings);

// The window's handle (an HWND) for the input drivers; null where the
// window is not a Windows one (the headless display of tests).
void *ydWindowHandle(void);
