// fuzz/kavCGui/widget/fuzz_textview_input.cpp
// Arbitrary key codes, pasted bytes (any bytes: broken UTF-8, CR, NUL cut),
// find and replace needles into a text view, wrapping or not, with line
// numbers or not. After every step the cursor and anchor lie in the text
// and the rows are ordered inside it; at the end the rows kept up edit by edit equal those of a
// fresh view laid out from the same text, and the view draws.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/textview/KavCGuiTextView.h"
#include "kavCGui/window/KavCClipboard.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_paste;

char *pasteGet() {
    auto *p = static_cast<char *>(kav_mem_alloc(g_paste.size() + 1));
    if (p != nullptr) std::memcpy(p, g_paste.c_str(), g_paste.size() + 1);
    return p;
}
bool copySet(const char *) { return true; }

KavCGuiDisp_t *display() {
    static KavCGuiDisp_t *disp = nullptr;
    static KavCGuiColor_t px[160 * 80];
    static KavCGuiDispDrawBuf_t buf;
    static KavCGuiDispDrv_t drv;
    if (disp != nullptr) return disp;
    kav_gui_init();
    kav_disp_draw_buf_init(&buf, px, nullptr, 160 * 80);
    kav_disp_drv_init(&drv);
    drv.hor_res = 160;
    drv.ver_res = 80;
    drv.draw_buf = &buf;
    disp = kav_disp_drv_register(&drv);
    kav_clipboard_set_backend(pasteGet, copySet);
    return disp;
}

KavCGuiObject_t *makeView(KavCGuiDisp_t *d, uint8_t mode) {
    KavCGuiObject_t *v = kav_textview_create(kav_disp_get_scr_act(d));
    if (v == nullptr) return nullptr;
    kav_obj_set_style_text_font(v, &kav_font_brae_sans_14, 0);
    kav_gui_obj_set_size(v, 150, 70);
    kav_gui_obj_update_layout(kav_disp_get_scr_act(d));
    kav_textview_set_wrap(v, (mode & 1u) != 0);
    kav_textview_set_line_numbers(v, (mode & 2u) != 0);
    kav_textview_set_insert_spaces(v, (mode & 4u) != 0);
    kav_textview_set_highlight_line(v, (mode & 8u) != 0);
    kav_textview_set_tab_width(v, static_cast<uint8_t>(mode >> 4));
    return v;
}

void check(KavCGuiObject_t *v) {
    const auto *tv = reinterpret_cast<const KavCGuiTextView_t *>(v);
    const uint32_t len = kav_textbuffer_get_length(tv->buffer);
    if (tv->cursor > len || tv->anchor > len) abort();
    if (tv->row_count == 0 || tv->rows[0].start != 0) abort();
    for (uint32_t i = 1; i < tv->row_count; ++i)
        if (tv->rows[i].start <= tv->rows[i - 1].start || tv->rows[i].start > len) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 256) return 0;
    KavCGuiDisp_t *d = display();
    if (d == nullptr) return 0;
    KavCGuiObject_t *v = makeView(d, data[0]);
    if (v == nullptr) return 0;
    size_t i = 1;
    while (i < size) {
        const uint8_t op = data[i++];
        if (op < 0xE0) {
            // A key code of one to four bytes; the small command codes
            // (word moves, undo, page keys...) by their high byte.
            const size_t len = 1 + (op & 3u);
            uint32_t k = 0;
            for (size_t j = 0; j < len && i < size; ++j, ++i) k |= static_cast<uint32_t>(data[i]) << (8 * j);
            if ((op & 4u) != 0) k = (op & 0x08u) != 0 ? static_cast<uint32_t>(op >> 4) << 8 : op >> 3;
            kav_gui_event_send(v, KAV_EVENT_KEY, &k);
        } else if (op < 0xF0) {
            const size_t len = i < size ? data[i++] % 40u : 0;
            const size_t take = len < size - i ? len : size - i;
            g_paste.assign(reinterpret_cast<const char *>(data + i), take);
            i += take;
            if ((op & 1u) != 0) {
                kav_textview_set_text(v, g_paste.data(), static_cast<uint32_t>(g_paste.size()));
            } else {
                uint32_t five = 5;
                kav_gui_event_send(v, KAV_EVENT_KEY, &five);
            }
        } else {
            const std::string needle(reinterpret_cast<const char *>(data + i), i + 2 <= size ? 2 : size - i);
            i += needle.size();
            const std::string n = needle.c_str();
            switch (op & 3u) {
            case 0: kav_textview_find(v, n.c_str(), op >> 2); break;
            case 1: kav_textview_replace(v, n.c_str(), "ab", op >> 2); break;
            case 2: kav_textview_replace_all(v, n.c_str(), n.c_str(), op >> 2); break;
            default: kav_textview_set_cursor(v, static_cast<uint32_t>(op) * 3u, (op & 4u) != 0); break;
            }
        }
        check(v);
    }
    kav_gui_obj_invalidate(v);
    kav_refr_now(d);
    KavCGuiObject_t *fresh = makeView(d, data[0]);
    if (fresh != nullptr) {
        kav_textview_set_buffer(fresh, kav_textview_get_buffer(v));
        const auto *a = reinterpret_cast<const KavCGuiTextView_t *>(v);
        const auto *b = reinterpret_cast<const KavCGuiTextView_t *>(fresh);
        if (a->row_count != b->row_count ||
            std::memcmp(a->rows, b->rows, a->row_count * sizeof(KavCGuiTextRow_t)) != 0)
            abort();
        kav_gui_obj_del(fresh);
    }
    kav_gui_obj_del(v);
    return 0;
}
