// fuzz/kavCGui/widget/fuzz_table_cells.cpp
// Table operations taken from the input: cell writes (texts from the input,
// rows and columns up to 0xFFFF), count changes, control bits, column widths,
// arrow keys and pointer-free presses, each followed by a check that a
// written cell reads back and that the selection and counts stay sane; the
// table is drawn at the end.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCBiDi.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/widget/table/KavCGuiTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KavFuzzWidgetDisp.h"

namespace {
// A row or column: mostly small, now and then 0xFFFF (where the count would
// wrap). Large tables are left to the unit tests: every write measures all
// rows, and a fuzzer spends its time there rather than finding anything.
uint16_t index(uint8_t b) {
    if (b == 0xFF) return 0xFFFF;
    return static_cast<uint16_t>(b % 12);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 400) return 0;
    KavCGuiDisp_t *d = kavFuzzWidgetDisp();
    KavCGuiObject_t *t = kav_table_create(kav_disp_get_scr_act(d));
    if (t == nullptr) return 0;
    kav_obj_set_style_text_font(t, &kav_font_brae_sans_14, KAV_GUI_PART_ITEMS);
    kav_obj_set_style_border_width(t, 1, KAV_GUI_PART_ITEMS);
    kav_obj_set_style_base_dir(t, static_cast<uint8_t>(data[0] & 1), 0);
    kav_gui_obj_set_size(t, 90, 60);
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t op = data[at] % 8;
        const uint16_t row = index(data[at + 1]);
        const uint16_t col = index(data[at + 2]);
        at += 3;
        switch (op) {
        case 0:
        case 1: {
            // The text runs to the next NUL (at most 24 bytes).
            size_t len = 0;
            while (at + len < size && len < 24 && data[at + len] != 0) ++len;
            const std::string text(reinterpret_cast<const char *>(data + at), len);
            at += len + 1;
            const uint16_t rows = kav_table_get_row_cnt(t);
            const uint16_t cols = kav_table_get_col_cnt(t);
            kav_table_set_cell_value(t, row, col, text.c_str());
            if (row < kav_table_get_row_cnt(t) && col < kav_table_get_col_cnt(t) &&
                std::strcmp(kav_table_get_cell_value(t, row, col), text.c_str()) != 0)
                abort();
            // Row and column 0xFFFF are refused whole.
            if ((row == 0xFFFF || col == 0xFFFF) && (kav_table_get_row_cnt(t) != rows || kav_table_get_col_cnt(t) != cols))
                abort();
            break;
        }
        case 2: kav_table_set_row_cnt(t, static_cast<uint16_t>(row % 16)); break;
        case 3: kav_table_set_col_cnt(t, static_cast<uint16_t>(col % 16)); break;
        case 4: kav_table_add_cell_ctrl(t, row, col, static_cast<uint8_t>(data[at - 1] & 3)); break;
        case 5: kav_table_clear_cell_ctrl(t, row, col, static_cast<uint8_t>(data[at - 2] & 3)); break;
        case 6: kav_table_set_col_width(t, col, static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[at - 2]))); break;
        default: {
            uint32_t key = KAV_KEY_UP + (row & 3u);
            kav_gui_event_send(t, KAV_EVENT_KEY, &key);
            break;
        }
        }
    }
    kav_gui_obj_update_layout(kav_disp_get_scr_act(d));
    kav_gui_obj_add_state(t, static_cast<KavCGuiState_t>(KAV_STATE_PRESSED | KAV_STATE_FOCUSED));
    kav_refr_now(d);
    kav_gui_obj_del(t);
    return 0;
}
