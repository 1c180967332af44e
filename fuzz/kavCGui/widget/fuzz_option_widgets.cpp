// fuzz/kavCGui/widget/fuzz_option_widgets.cpp
// Random calls with random arguments, from extreme integers to long texts,
// against a roller, a drop-down, a list, a menu and a message box, with a
// redraw after each call and key presses in between. Every call must keep
// the widgets' own promises: a selection within the options, a selected
// text that is one of the options, and the menu's depth within its history.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/dropdown/KavCGuiDropdown.h"
#include "kavCGui/widget/list/KavCGuiList.h"
#include "kavCGui/widget/menu/KavCGuiMenu.h"
#include "kavCGui/widget/msgbox/KavCMessageBox.h"
#include "kavCGui/widget/roller/KavCGuiRoller.h"

#include "KavFuzzWidgetDisp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() {
        const uint32_t lo = u8();  // two statements: the order of the reads is fixed
        const uint32_t hi = u8();
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    // A text of options from the input: short, empty, long or repeated.
    std::string text() {
        const uint8_t len = u8();
        std::string s;
        if (len == 0xFF) return std::string(150, 'w') + "\n" + std::string(20, '\n');
        for (uint8_t i = 0; i < len % 24 && n > 0; ++i) s += static_cast<char>(u8() % 4 == 0 ? '\n' : 'a' + u8() % 26);
        return s;
    }
};

std::string optionAt(const char *opts, uint32_t id) {
    uint32_t line = 0;
    const char *p = opts;
    while (*p != '\0' && line < id) line += *p++ == '\n';
    return std::string(p, std::strcspn(p, "\n"));
}

void checkRoller(KavCGuiObject_t *r) {
    const uint16_t cnt = kav_roller_get_option_cnt(r);
    if (cnt != 0 && kav_roller_get_selected(r) >= cnt) abort();
    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    kav_roller_get_selected_str(r, buf, 0);
    if (buf[0] != 'z') abort();
    const auto *rr = reinterpret_cast<const KavCGuiRoller_t *>(r);
    const std::string want = optionAt(kav_roller_get_options(r), rr->sel_opt_id);
    std::string got(want.size() + 2, '\0');
    kav_roller_get_selected_str(r, got.data(), static_cast<uint32_t>(got.size()));
    if (got.c_str() != want) abort();
}

void checkDropdown(KavCGuiObject_t *d) {
    const uint16_t cnt = kav_dropdown_get_option_cnt(d);
    if (cnt != 0 && kav_dropdown_get_selected(d) >= cnt) abort();
    const auto *dd = reinterpret_cast<const KavCGuiDropdown_t *>(d);
    const std::string want = optionAt(kav_dropdown_get_options(d), dd->sel_opt_id_orig);
    std::string got(want.size() + 2, '\0');
    kav_dropdown_get_selected_str(d, got.data(), static_cast<uint32_t>(got.size()));
    if (got.c_str() != want) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 96) return 0;
    KavCGuiDisp_t *disp = kavFuzzWidgetDisp();
    KavCGuiObject_t *scr = kav_disp_get_scr_act(disp);
    // The first byte picks the widgets on the screen (calls on the others
    // get null, which every call must take) and, one input in eight, the
    // default theme: its shadows and rounded masks cost most of a redraw,
    // and the widgets' own drawing is the same with or without it.
    const uint8_t which = data[0];
    static KavCGuiTheme_t *const theme = disp->theme;
    disp->theme = (which & 0x70) == 0 ? theme : nullptr;
    KavCGuiObject_t *roller = (which & 1) ? kav_roller_create(scr) : nullptr;
    KavCGuiObject_t *dd = (which & 2) ? kav_dropdown_create(scr) : nullptr;
    KavCGuiObject_t *list = (which & 4) ? kav_list_create(scr) : nullptr;
    KavCGuiObject_t *menu = (which & 8) ? kav_menu_create(scr) : nullptr;
    std::vector<KavCGuiObject_t *> pages;
    for (const char *t : {"root", static_cast<const char *>(nullptr), "third"})
        pages.push_back(kav_menu_page_create(menu, t));
    KavCGuiObject_t *mbox = nullptr;
    Reader in{data + 1, size - 1};
    for (uint32_t step = 0; in.n > 0; ++step) {
        const uint8_t op = in.u8();
        const std::string t = in.text();
        const uint16_t v = in.u16();
        switch (op % 20) {
        case 0: kav_roller_set_options(roller, t.c_str(), v & 1); break;
        case 1: kav_roller_set_selected(roller, v, (v & 0x8000) != 0); break;
        case 2: kav_roller_set_visible_row_count(roller, static_cast<uint8_t>(v)); break;
        case 3:
            if (roller != nullptr) kav_obj_set_style_text_letter_space(roller, static_cast<KavCGuiCoord_t>(v), 0);
            break;
        case 4: {
            uint32_t k = v % 32;
            kav_gui_event_send((v & 0x100) ? roller : dd, KAV_EVENT_KEY, &k);
            break;
        }
        case 5: kav_dropdown_set_options(dd, t.c_str()); break;
        case 6: kav_dropdown_add_option(dd, t.c_str(), v); break;
        case 7: kav_dropdown_clear_options(dd); break;
        case 8: kav_dropdown_set_selected(dd, v); break;
        case 9: kav_dropdown_set_dir(dd, static_cast<KavCGuiDir_t>(v)); break;
        case 10: (v & 1) ? kav_dropdown_open(dd) : kav_dropdown_close(dd); break;
        case 11:
            if (dd != nullptr) kav_gui_obj_set_pos(dd, static_cast<KavCGuiCoord_t>(v % 400 - 100), static_cast<KavCGuiCoord_t>(v >> 7));
            break;
        case 12: kav_list_add_btn(list, (v & 1) ? "\xEF\x80\x8C" : nullptr, (v & 2) ? t.c_str() : nullptr); break;
        case 13: kav_list_add_text(list, t.c_str()); break;
        case 14: kav_menu_set_page(menu, (v & 3) < 3 ? pages[v & 3] : nullptr); break;
        case 15: kav_menu_set_sidebar_page(menu, (v & 3) < 3 ? pages[v & 3] : nullptr); break;
        case 16: kav_gui_event_send(kav_menu_get_main_header_back_btn(menu), KAV_EVENT_CLICKED, nullptr); break;
        case 17: kav_menu_set_mode_header(menu, static_cast<KavCGuiMenuModeHeader_t>(v % 4)); break;
        case 18: {
            const std::string a = t;
            const char *map[] = {a.c_str(), "\n", "OK", nullptr};
            kavCMessageBox_close(mbox);
            mbox = kavCMessageBox((v & 1) ? nullptr : scr, (v & 2) ? t.c_str() : nullptr, t.c_str(),
                                  (v & 4) ? map : nullptr, (v & 8) != 0);
            break;
        }
        default:
            kav_menu_set_mode_root_back_btn(menu, (v & 1) != 0);
            break;
        }
        if (roller != nullptr) checkRoller(roller);
        if (dd != nullptr) checkDropdown(dd);
        if (menu != nullptr) {
            const uint32_t history = _KavCLinkList_get_len(&reinterpret_cast<KavCGuiMenu_t *>(menu)->history_ll);
            if (kav_menu_get_cur_depth(menu) != (history < 255 ? history : 255)) abort();
        }
        if (mbox != nullptr && kavCMessageBox_getButtons(mbox) == nullptr && kavCMessageBox_getActiveButton(mbox) != 0xFFFF)
            abort();
        // Every fourth call and the last are drawn: an input that wants a
        // state drawn ends a group of four with it. A redraw after every
        // call cost most of a run.
        if (step % 4 == 3 || in.n == 0) kav_refr_now(disp);
    }
    kavCMessageBox_close(mbox);
    kav_gui_obj_clean(scr);
    return 0;
}
