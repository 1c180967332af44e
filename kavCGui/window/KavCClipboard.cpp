// kavCGui/window/KavCClipboard.cpp
#include "kavCGui/window/KavCClipboard.h"

namespace {
KavCClipboardGet_t backend_get = nullptr;
KavCClipboardSet_t backend_set = nullptr;
}  // namespace

// Each direction falls back to the Win32 clipboard on its own when its callback is null: passing
// only `get` redirects reads while writes still go to Win32.
void kav_clipboard_set_backend(KavCClipboardGet_t get, KavCClipboardSet_t set) {
    backend_get = get;
    backend_set = set;
}

char *kav_clipboard_get_text(void) { return backend_get != nullptr ? backend_get() : win32clipboard_get_text(); }

void kav_clipboard_set_text(const char *text) {
    if (backend_set != nullptr)
        backend_set(text);
    else
        win32clipboard_set_text(text);
}
