// kavCGui/window/KavCWin32Input.h
#pragma once
#include "kavCGui/indev/KavCGuiIndev.h"

#include <cstdint>

// The Win32 input driver: the window's mouse, wheel and keyboard messages,
// queued in two rings that the toolkit's pointer and keypad devices drain.
// The window procedure is Windows-only; the translation of keys, the rings
// and the reads are portable, so that they run (and are tested) everywhere.
// GUI thread only.

// Virtual-key numbers the translation takes (the winuser.h values).
enum : uint32_t {
    KAV_VK_BACK = 0x08,
    KAV_VK_TAB = 0x09,
    KAV_VK_RETURN = 0x0D,
    KAV_VK_ESCAPE = 0x1B,
    KAV_VK_PRIOR = 0x21,
    KAV_VK_NEXT = 0x22,
    KAV_VK_END = 0x23,
    KAV_VK_HOME = 0x24,
    KAV_VK_LEFT = 0x25,
    KAV_VK_UP = 0x26,
    KAV_VK_RIGHT = 0x27,
    KAV_VK_DOWN = 0x28,
    KAV_VK_INSERT = 0x2D,
    KAV_VK_DELETE = 0x2E,
    KAV_VK_ADD = 0x6B,
    KAV_VK_SUBTRACT = 0x6D,
    KAV_VK_F1 = 0x70,
    KAV_VK_F12 = 0x7B,
    KAV_VK_OEM_PLUS = 0xBB,
    KAV_VK_OEM_MINUS = 0xBD,
};

// Modifier state of a key message.
enum : uint32_t {
    KAV_WIN32_MOD_SHIFT = 1,
    KAV_WIN32_MOD_CTRL = 2,
    KAV_WIN32_MOD_ALT = 4,    // either Alt
    KAV_WIN32_MOD_ALTGR = 8,  // the right Alt (AltGr; Windows adds a left Ctrl)
};

// The toolkit key code of a virtual key under the modifiers, 0 when the key
// queues nothing (its letter then comes as a typed character).
uint32_t win32input_translate_key(uint32_t vk, uint32_t mods);

void win32input_init(void);
// Windows: subclasses the window (null undoes it); false only when
// installing fails. Elsewhere there is no window: true for null, else false.
bool win32input_set_window(void *hwnd);
void win32input_mouse_read(KavCGuiIndevDrv_t *drv, KavCGuiIndevData_t *data);
void win32input_keypad_read(KavCGuiIndevDrv_t *drv, KavCGuiIndevData_t *data);
KavCGuiObject_t *win32input_hit_test(KavCGuiIndev_t *indev, KavCGuiCoord_t x, KavCGuiCoord_t y);

// What the window procedure hands over, one call per message (portable, so
// the rings are tested without a window). Each wakes the event-driven
// devices first. Points are client coordinates, already clamped.
void _win32input_on_mouse_move(KavCGuiCoord_t x, KavCGuiCoord_t y);
void _win32input_on_left_button(KavCGuiCoord_t x, KavCGuiCoord_t y, bool down);
void _win32input_on_capture_lost(void);
void _win32input_on_right_up(KavCGuiCoord_t x, KavCGuiCoord_t y);
void _win32input_on_wheel(KavCGuiCoord_t x, KavCGuiCoord_t y, int32_t delta, bool horizontal);
void _win32input_on_key(uint32_t vk, uint32_t mods, bool down);
void _win32input_on_char(uint32_t utf16_unit);
// Forgets everything queued and every driver seen (a new window, tests).
void _win32input_reset(void);

#if defined(KAV_TEST_HOOKS)
uint32_t _win32input_keys_waiting(void);
uint32_t _win32input_mouse_waiting(void);
#endif
