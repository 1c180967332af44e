// kavCGui/window/KavCWin32Inputposix.cpp
// Without Windows there is no window to take messages from; the rings and
// reads still work and are fed directly.
#include "kavCGui/window/KavCWin32Input.h"

bool win32input_set_window(void *hwnd) {
    _win32input_on_char(0);  // forgets a half-typed surrogate pair
    return hwnd == nullptr;
}
