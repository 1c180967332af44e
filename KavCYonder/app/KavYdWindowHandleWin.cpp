// KavCYonder/app/KavYdWindowHandleWin.cpp
#include "KavCYonder/app/KavYdMain_internal.h"

#include "kavCGui/device/driver/KavCDriverDirectX.h"

// Hands out the window handle held by the DirectX driver.
void *ydWindowHandle(void) { return directx_get_hwnd(); }
