// fuzz/kavCGui/widget/fuzz_textbox_input.cpp
// Arbitrary key codes and pasted bytes into the viewer's kinds of text box:
// one line, hexadecimal digits up to 64, a password up to 255, and a plain
// multi-line box. After every step the box must hold well-formed letters
// only, no control codes but tab and line breaks, no line break in one line,
// only accepted letters within the maximum length, and a password's bullets
// must match its real text letter for letter.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCGui/window/KavCClipboard.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kHex[] = "0123456789abcdefABCDEF";
std::string g_paste;
std::string g_copied;

char *pasteGet() {
    auto *p = static_cast<char *>(kav_mem_alloc(g_paste.size() + 1));
    if (p != nullptr) std::memcpy(p, g_paste.c_str(), g_paste.size() + 1);
    return p;
}
bool copySet(const char *t) {
    g_copied = t;
    return true;
}

bool wellFormed(const std::string &s, uint32_t *letters) {
    *letters = 0;
    for (size_t i = 0; i < s.size(); ++(*letters)) {
        const auto b = static_cast<uint8_t>(s[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

void check(KavCGuiObject_t *tb, int kind) {
    const std::string real = kav_textbox_get_text(tb);
    const std::string shown = kav_label_get_text(kav_textbox_get_label(tb));
    uint32_t n = 0;
    uint32_t shownN = 0;
    if (!wellFormed(real, &n) || !wellFormed(shown, &shownN)) abort();
    for (const char c : real) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') abort();
        if (kav_textbox_get_one_line(tb) && (b == '\n' || b == '\r')) abort();
        if (kind == 1 && std::strchr(kHex, c) == nullptr) abort();
    }
    if (kind == 1 && n > 64) abort();
    if (kind == 2 && n > 255) abort();
    if (kind == 2 && shownN != n) abort();
    if (kind != 2 && shown != real) abort();
    if (kav_textbox_get_cursor_pos(tb) > n) abort();
    if (kind == 2 && !g_copied.empty()) abort();  // a password is never copied
}

// One display for the whole run: the toolkit's start-up costs more than the
// editing an input drives, and every box is deleted again with its timers
// and animations.
KavCGuiDisp_t *display() {
    static KavCGuiDisp_t *disp = nullptr;
    static KavCGuiColor_t px[96 * 48];
    static KavCGuiDispDrawBuf_t buf;
    static KavCGuiDispDrv_t drv;
    if (disp != nullptr) return disp;
    kav_gui_init();
    kav_disp_draw_buf_init(&buf, px, nullptr, 96 * 48);
    kav_disp_drv_init(&drv);
    drv.hor_res = 96;
    drv.ver_res = 48;
    drv.draw_buf = &buf;
    disp = kav_disp_drv_register(&drv);
    kav_clipboard_set_backend(pasteGet, copySet);
    return disp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 128) return 0;
    KavCGuiDisp_t *d = display();
    if (d == nullptr) return 0;
    g_copied.clear();
    const int kind = data[0] % 4;
    KavCGuiObject_t *tb = kav_textbox_create(kav_disp_get_scr_act(d));
    if (tb != nullptr) {
        kav_gui_obj_set_size(tb, 90, 40);
        kav_textbox_set_one_line(tb, kind != 3);
        kav_textbox_set_text_selection(tb, true);
        if (kind == 1) {
            kav_textbox_set_accepted_chars(tb, kHex);
            kav_textbox_set_max_length(tb, 64);
        }
        if (kind == 2) {
            kav_textbox_set_password_mode(tb, true);
            kav_textbox_set_max_length(tb, 255);
        }
        if ((data[1] & 1) != 0) kav_textbox_set_placeholder_text(tb, "Host");
        size_t i = 2;
        while (i < size) {
            const uint8_t op = data[i++];
            if (op < 0xE0) {
                // A key code of one to four bytes: the op's low bits give the length.
                const size_t len = 1 + (op & 3u);
                uint32_t k = 0;
                for (size_t j = 0; j < len && i < size; ++j, ++i) k |= static_cast<uint32_t>(data[i]) << (8 * j);
                if (len == 1 && (op & 4u) != 0) k = op >> 3;  // the small command codes
                kav_gui_event_send(tb, KAV_EVENT_KEY, &k);
            } else if (op < 0xF0) {
                // A paste, or the whole text set, of the next bytes (short:
                // each letter lays the box out again).
                const size_t len = i < size ? data[i++] % 48u : 0;
                const size_t take = len < size - i ? len : size - i;
                g_paste.assign(reinterpret_cast<const char *>(data + i), take);
                i += take;
                const std::string text = g_paste.c_str();  // up to the first NUL, as a C text
                if ((op & 1u) != 0) {
                    kav_textbox_set_text(tb, text.c_str());
                } else {
                    uint32_t five = 5;
                    kav_gui_event_send(tb, KAV_EVENT_KEY, &five);
                }
            } else if (op < 0xF8) {
                kav_textbox_set_cursor_pos(tb, i < size ? static_cast<int8_t>(data[i++]) : 0);
            } else if (op == 0xF8) {
                kav_textbox_set_password_mode(tb, !kav_textbox_get_password_mode(tb));
                kav_textbox_set_password_mode(tb, kind == 2);
            } else if (op == 0xF9) {
                kav_tick_inc(1600);  // the readable letters turn into bullets
                kav_timer_handler();
            } else {
                kav_refr_now(d);
            }
            check(tb, kind);
        }
        kav_gui_obj_update_layout(kav_disp_get_scr_act(d));
        kav_refr_now(d);
        check(tb, kind);
        kav_gui_obj_del(tb);
    }
    return 0;
}
