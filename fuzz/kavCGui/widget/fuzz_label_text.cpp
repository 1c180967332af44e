// fuzz/kavCGui/widget/fuzz_label_text.cpp
// Text from anywhere in a label: set, edited, shown in every long mode at a
// size picked by the input (dots included), refreshed and drawn, and asked
// for letter positions and the letters under points. Dots must always put
// back the text they replaced.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Long texts add nothing the short ones miss but time: every query walks
    // the whole text.
    if (size < 6 || size > 262) return 0;
    // One display for the whole run: registering it (and its theme) per input
    // cost more than the label's own work.
    static KavCGuiDisp_t *d = [] {
        kav_gui_init();
        static KavCGuiColor_t px[64 * 32];
        static KavCGuiDispDrawBuf_t buf;
        kav_disp_draw_buf_init(&buf, px, nullptr, 64 * 32);
        static KavCGuiDispDrv_t drv;
        kav_disp_drv_init(&drv);
        drv.hor_res = 64;
        drv.ver_res = 32;
        drv.draw_buf = &buf;
        KavCGuiDisp_t *disp = kav_disp_drv_register(&drv);
        // A label larger than the screen would make every refresh draw the
        // screen's scroll bars, which the label does not reach.
        if (disp != nullptr) kav_gui_obj_clear_flag(kav_disp_get_scr_act(disp), KAV_GUI_OBJ_FLAG_SCROLLABLE);
        return disp;
    }();
    if (d == nullptr) abort();
    std::string text(reinterpret_cast<const char *>(data + 6), size - 6);
    text.resize(std::strlen(text.c_str()));
    KavCGuiObject_t *l = kav_label_create(kav_disp_get_scr_act(d));
    if (l != nullptr) {
        kav_label_set_text(l, text.c_str());
        kav_label_set_recolor(l, (data[0] & 1) != 0);
        kav_obj_set_style_text_align(l, static_cast<uint8_t>((data[0] >> 1) & 3), 0);
        kav_obj_set_style_base_dir(l, static_cast<uint8_t>(((data[0] >> 3) & 3) % 3), 0);
        kav_obj_set_style_text_letter_space(l, static_cast<KavCGuiCoord_t>(data[0] >> 6), 0);
        kav_gui_obj_set_size(l, static_cast<KavCGuiCoord_t>(1 + data[1] % 80), static_cast<KavCGuiCoord_t>(1 + data[2] % 60));
        for (uint8_t mode = 0; mode <= KAV_LABEL_LONG_CLIP; ++mode) {
            kav_label_set_long_mode(l, mode);
            kav_gui_obj_update_layout(kav_disp_get_scr_act(d));
            // Clipping draws as wrapping does; both scrolling modes break
            // lines as clipping does, so their letter queries add nothing.
            if (mode != KAV_LABEL_LONG_CLIP) kav_refr_now(d);
            if (mode == KAV_LABEL_LONG_SCROLL || mode == KAV_LABEL_LONG_SCROLL_CIRCULAR) continue;
            const uint32_t n = kav_txt_utf8_get_length(kav_label_get_text(l));
            // The first, a middle and the last letter and the end.
            for (uint32_t k = 0; k <= 3; ++k) {
                const uint32_t i = k == 1 ? n / 2 : k == 2 && n > 0 ? n - 1 : k == 3 ? n : 0;
                KavCGuiPoint_t p;
                kav_label_get_letter_pos(l, i, &p);
                if (kav_label_get_letter_on(l, &p) > n) abort();
                kav_label_is_char_under_pos(l, &p);
            }
            KavCGuiPoint_t q = {static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[3])),
                                static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[4]))};
            kav_label_get_letter_on(l, &q);
        }
        kav_label_set_long_mode(l, KAV_LABEL_LONG_WRAP);
        if (std::strcmp(kav_label_get_text(l), text.c_str()) != 0) abort();  // dots put everything back
        kav_label_ins_text(l, data[5] % 8, kav_label_get_text(l));
        kav_label_cut_text(l, data[5] / 8, data[3] % 16);
        kav_label_set_long_mode(l, KAV_LABEL_LONG_DOT);
        kav_refr_now(d);
        kav_gui_obj_del(l);
    }
    return 0;
}
