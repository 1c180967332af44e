// kavCGui/window/KavCClipboardposix.cpp
// Without Windows the system clipboard is a store in memory: what was set
// is what is got, as a fresh copy each time.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/window/KavCClipboard.h"

#include <cstring>

namespace {
char *stored = nullptr;
size_t stored_len = 0;
}  // namespace

char *win32clipboard_get_text(void) {
    if (stored == nullptr) return nullptr;
    char *copy = static_cast<char *>(kav_mem_alloc(stored_len + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, stored, stored_len + 1);
    return copy;
}

bool win32clipboard_set_text(const char *text) {
    if (text == nullptr) return false;
    const size_t len = std::strlen(text);
    char *copy = static_cast<char *>(kav_mem_alloc(len + 1));
    if (copy == nullptr) return false;  // the old text stays
    std::memcpy(copy, text, len + 1);
    kav_mem_free(stored);
    stored = copy;
    stored_len = len;
    return true;
}
