#pragma once
// The clipboard of GUI tests: a string in memory, the same on every
// platform. install() makes it the toolkit's clipboard backend, empty.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/window/KavCClipboard.h"

#include <cstring>
#include <string>

namespace kavtest {

struct TestClipboard {
    static std::string &text() {  // what was put on it last
        static std::string t;
        return t;
    }
    static bool &held() {  // whether anything was
        static bool h = false;
        return h;
    }
    static char *get() {
        if (!held()) return nullptr;
        auto *p = static_cast<char *>(kav_mem_alloc(text().size() + 1));
        if (p != nullptr) std::memcpy(p, text().c_str(), text().size() + 1);
        return p;
    }
    static bool set(const char *t) {
        text() = t;
        held() = true;
        return true;
    }
    static void install() {
        text().clear();
        held() = false;
        kav_clipboard_set_backend(get, set);
    }
    static void uninstall() { kav_clipboard_set_backend(nullptr, nullptr); }
};

}  // namespace kavtest
