// kavCGui/widget/textview/KavCGuiTextViewPointer.cpp
#include "kavCGui/widget/textview/KavCGuiTextView_internal.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <algorithm>

namespace kav::textview {

namespace {

constexpr uint32_t kDoubleClickMs = 449;

}  // namespace

// Bit 1 of drag_flags marks a press in progress, and bit 2 that the view was scrollable before it.
// kRowsPartial shares the field and has to survive every write here.
void onPointer(KavCGuiTextView_t *tv, KavCGuiEventCode_t code) {
    KavCGuiIndev_t *indev = kav_indev_get_act();
    if (indev == nullptr) return;
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    if (type == KAV_INDEV_TYPE_KEYPAD || type == KAV_INDEV_TYPE_ENCODER) return;
    KavCGuiObject_t *obj = &tv->obj;
    KavCGuiPoint_t p;
    kav_indev_get_point(indev, &p);
    if (code == KAV_EVENT_RELEASED || code == KAV_EVENT_PRESS_LOST) {
        if (tv->drag_flags & 1u) {
            // Scrolling comes back only if the press had taken it away.
            if (tv->drag_flags & 2u) kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
            tv->drag_flags = static_cast<uint8_t>(tv->drag_flags & kRowsPartial);
        }
        return;
    }
    if (p.x < 0 || p.y < 0) return;
    const uint32_t at = kav_textview_pos_at_point(obj, &p);
    if (code == KAV_EVENT_PRESSED) {
        const uint32_t now = kav_tick_get();
        const KavCGuiTextBuffer_t *b = tv->buffer;
        // Counts 1, 2, 3 and then starts over. Each press must hit the same text position within
        // the time limit, measured from the press before it.
        if ((tv->click_count == 1 || tv->click_count == 2) && kav_tick_elaps(tv->last_click_time) <= kDoubleClickMs &&
            at == tv->last_click_pos) {
            ++tv->click_count;
            tv->last_click_time = now;
            uint32_t s, e;
            if (tv->click_count == 2) {
                // A letter outside any word (a space, say) is selected alone.
                s = at;
                e = kav_textbuffer_next_char(b, at);
                if (kav_textbuffer_is_word_char(kav_textbuffer_get_char(b, at))) {
                    s = kav_textbuffer_word_start(b, at);
                    e = kav_textbuffer_word_end(b, at);
                }
            } else {
                const uint32_t line = kav_textbuffer_get_line_of(b, at);
                s = kav_textbuffer_get_line_start(b, line);
                // The third click takes in the line break too, so the selection ends at the start
                // of the next line.
                e = line + 1 < kav_textbuffer_get_line_count(b) ? kav_textbuffer_get_line_start(b, line + 1)
                                                                : kav_textbuffer_get_length(b);
            }
            kav_textview_set_selection(obj, s, e);
        } else {
            tv->click_count = 1;
            tv->last_click_time = now;
            tv->last_click_pos = at;
            moveCursor(tv, at, false, false);
        }
        // The selection and cursor events have run by now, and a handler may have deleted the
        // view.
        if (!kav_gui_obj_is_valid(obj)) return;
        const bool scrollable = kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
        tv->drag_flags = static_cast<uint8_t>((tv->drag_flags & kRowsPartial) | 1u | (scrollable ? 2u : 0u));
        // While pressed, a drag is meant to select text, so it must not scroll the view as well.
        kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
        return;
    }
    // Only a single click starts a drag selection; otherwise a slight movement would spoil a
    // selected word or line.
    if (code != KAV_EVENT_PRESSING || !(tv->drag_flags & 1u) || tv->click_count != 1) return;
    const KavCGuiArea_t ca = contentArea(tv);
    const int32_t rh = metricsGet(tv).row_height;
    // Holding the pointer above or below the content scrolls one row per event, and the position
    // is then looked up again in the moved text.
    if (p.y < ca.y1 && kav_obj_get_scroll_y(obj) > 0)
        kav_obj_scroll_to_y(obj, clampCoord(std::max(0, kav_obj_get_scroll_y(obj) - rh)), false);
    else if (p.y > ca.y2 && kav_obj_get_scroll_bottom(obj) > 0)
        kav_obj_scroll_to_y(obj, clampCoord(static_cast<int64_t>(kav_obj_get_scroll_y(obj)) + rh), false);
    const uint32_t now = kav_textview_pos_at_point(obj, &p);
    if (now != tv->cursor) moveCursor(tv, now, true, false);
}

}  // namespace kav::textview
