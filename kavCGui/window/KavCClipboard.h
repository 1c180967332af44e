// kavCGui/window/KavCClipboard.h
#pragma once

// Copy and paste of UTF-8 text for the text widgets. A facade forwards to a
// replaceable back end; without one it uses the system's: the Windows
// clipboard (UTF-16 text, shared with other programs), or an in-memory
// store where there is no Windows. GUI thread only.

typedef char *(*KavCClipboardGet_t)(void);           // new UTF-8 text (kav_mem_free) or null
typedef bool (*KavCClipboardSet_t)(const char *text);  // true when stored

// Null restores the system back end for that direction.
void kav_clipboard_set_backend(KavCClipboardGet_t get, KavCClipboardSet_t set);
char *kav_clipboard_get_text(void);  // caller frees with kav_mem_free; null when there is no text
void kav_clipboard_set_text(const char *text);

// The system back end.
char *win32clipboard_get_text(void);
bool win32clipboard_set_text(const char *text);
