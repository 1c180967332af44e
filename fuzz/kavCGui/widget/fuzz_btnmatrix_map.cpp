// fuzz/kavCGui/widget/fuzz_btnmatrix_map.cpp
// A button map taken from the input (texts split at NUL bytes, "\n" rows,
// an empty text or the end closing it), with control bits, gaps, a size and
// a direction from the input, then laid out, walked with the arrow keys,
// pressed, drawn and replaced by a map of another count. Every selection
// must name a button or none, and every button must have its text.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KavFuzzWidgetDisp.h"

namespace {
void checkSelection(const KavCGuiObject_t *bm) {
    const uint16_t sel = kav_btnmatrix_get_selected_btn(bm);
    if (sel != KAV_BTNMATRIX_BTN_NONE && sel >= kav_btnmatrix_get_btn_count(bm)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > 600) return 0;
    KavCGuiDisp_t *d = kavFuzzWidgetDisp();
    std::vector<std::string> texts;
    std::string cur;
    for (size_t i = 8; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    texts.push_back(cur);
    std::vector<const char *> map;
    for (const std::string &t : texts) map.push_back(t.c_str());
    map.push_back(nullptr);

    KavCGuiObject_t *bm = kav_btnmatrix_create(kav_disp_get_scr_act(d));
    if (bm == nullptr) return 0;
    kav_obj_set_style_text_font(bm, &kav_font_brae_sans_14, KAV_GUI_PART_ITEMS);
    kav_obj_set_style_pad_column(bm, static_cast<KavCGuiCoord_t>(data[0] % 40), 0);
    kav_obj_set_style_pad_row(bm, static_cast<KavCGuiCoord_t>(data[1] % 40), 0);
    kav_obj_set_style_pad_left(bm, static_cast<KavCGuiCoord_t>(data[2] % 16), 0);
    kav_obj_set_style_base_dir(bm, static_cast<uint8_t>(data[3] & 1), 0);
    kav_obj_set_style_border_side(bm, static_cast<KavCGuiBorderSide_t>(0x10 | (data[3] >> 4)), KAV_GUI_PART_ITEMS);
    kav_obj_set_style_border_width(bm, 1, KAV_GUI_PART_ITEMS);
    kav_gui_obj_set_size(bm, static_cast<KavCGuiCoord_t>(1 + data[4] % 120), static_cast<KavCGuiCoord_t>(1 + data[5] % 80));
    kav_btnmatrix_set_map(bm, map.data());
    const uint16_t n = kav_btnmatrix_get_btn_count(bm);
    std::vector<KavCGuiBtnmatrixCtrl_t> ctrl(n);
    for (uint16_t i = 0; i < n; ++i)
        ctrl[i] = static_cast<KavCGuiBtnmatrixCtrl_t>((data[6] * (i + 1u) + data[7] * i) & 0x13FF);
    if (n > 0) kav_btnmatrix_set_ctrl_map(bm, ctrl.data());
    kav_btnmatrix_set_one_checked(bm, (data[3] & 2) != 0);
    kav_gui_obj_update_layout(kav_disp_get_scr_act(d));
    for (uint16_t i = 0; i < n; ++i)
        if (kav_btnmatrix_get_btn_text(bm, i) == nullptr) abort();
    const uint32_t keys[] = {KAV_KEY_RIGHT, KAV_KEY_DOWN, KAV_KEY_LEFT, KAV_KEY_UP};
    for (uint32_t k = 0; k < 8; ++k) {
        uint32_t key = keys[(data[k] >> 2) & 3];
        kav_gui_event_send(bm, KAV_EVENT_KEY, &key);
        checkSelection(bm);
    }
    kav_gui_event_send(bm, KAV_EVENT_RELEASED, nullptr);
    kav_gui_event_send(bm, KAV_EVENT_LONG_PRESSED_REPEAT, nullptr);
    kav_gui_obj_add_state(bm, KAV_STATE_PRESSED);
    kav_refr_now(d);
    // Fewer buttons than the selection: it goes.
    static const char *const small[] = {"a", "\n", "b", ""};
    kav_btnmatrix_set_map(bm, small);
    checkSelection(bm);
    kav_refr_now(d);
    kav_gui_obj_del(bm);
    return 0;
}
