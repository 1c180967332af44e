// KavCYonder/app/KavYdWindowHandleposix.cpp
#include "KavCYonder/app/KavYdMain_internal.h"

// Gives null: this variant has no native window to name.
void *ydWindowHandle(void) { return nullptr; }
