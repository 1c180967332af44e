// KavCYonder/link/KavYdKeys.h
#pragma once
#include <cstddef>
#include <cstdint>

// Windows scan codes, key names and button names to Linux evdev codes, the
// numbering the box protocol carries. Constant tables; any thread.

// Set-1 scan code (the E0 prefix as `extended`) to an evdev code, or 0.
int32_t KavYdKeys_fromScanCode(uint32_t scanCode, bool extended);
// A key name ("ESC", "F11", "pagedown", any case), one letter or digit, or a
// decimal code below 768, to an evdev code; 0 when it is none of these.
int32_t KavYdKeys_fromName(const char *text, size_t length);
// "LEFT", "RIGHT" or "MIDDLE" in any case to 272, 273 or 274; else 0.
int32_t KavYdKeys_buttonFromName(const char *text);
