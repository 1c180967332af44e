// kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.cpp
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <algorithm>
#include <cstring>

// Shows a grid of buttons as a single object and turns pointer and key input into one selected
// button index. layout() walks the text map, sizes the two per-button arrays and stores each
// button's area; drawing, hit testing and up/down key moves then read those stored areas. A change
// of map, size, style or button width therefore has to pass through layout() again.
// kav_btnmatrix_event runs the base class first and then dispatches to the handlers here, which
// share btn_id_sel as the selected button. An event handler may delete the object, so code that
// goes on after a send checks its result first.
const char *const kav_btnmatrix_def_map[] = {"Btn1", "Btn2", "Btn3", "\n", "Btn4", "Btn5", ""};

namespace {

constexpr uint32_t kMaxButtons = 0xFFFE;  // 0xFFFF means none
// Row and button counts are stored in 16-bit fields, so these two limits keep the casts in
// layout() from losing bits.
constexpr uint32_t kMaxRows = 0xFFFF;
constexpr uint8_t kBorderInternal = 0x10;
// Either bit alone makes a button unusable, so tests against this mask ask whether the result is
// zero.
constexpr KavCGuiBtnmatrixCtrl_t kUnusable = KAV_BTNMATRIX_CTRL_HIDDEN | KAV_BTNMATRIX_CTRL_DISABLED;

// The cast holds because obj is the first member of KavCGuiBtnmatrix_t; it must stay first.
KavCGuiBtnmatrix_t *asBm(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiBtnmatrix_t *>(obj); }
const KavCGuiBtnmatrix_t *asBm(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiBtnmatrix_t *>(obj); }

// Test this before isBreak, which reads the text without a null check.
bool isEnd(const char *t) { return t == nullptr || t[0] == '\0'; }
// Only a text that is exactly one newline breaks a row; a longer text that starts with a newline
// is an ordinary button.
bool isBreak(const char *t) { return t[0] == '\n' && t[1] == '\0'; }

// Layout works in 64 bits and saturates here instead of wrapping: 40000 becomes 32767, not a
// negative position.
KavCGuiCoord_t clampCoord(int64_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<KavCGuiCoord_t>(v);
}

int32_t mainCoord(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, p);
}

// Walks a map the way the layout counted it: texts up to the end, at most
// kMaxButtons buttons and kMaxRows rows. `fn(text, isBreak)` returns false to stop.
template <class Fn>
void walkMap(const char *const *map, Fn fn) {
    if (map == nullptr) return;
    uint32_t buttons = 0;
    uint32_t rows = 1;
    for (size_t i = 0; !isEnd(map[i]); ++i) {
        const bool brk = isBreak(map[i]);
        // The limit is tested before counting, so a map with too many entries stops at the last
        // one that fits. Since every walk stops at the same place, button indexes agree between
        // callers.
        if (brk ? rows >= kMaxRows : buttons >= kMaxButtons) return;
        if (brk) ++rows;
        else ++buttons;
        if (!fn(map[i], brk)) return;
    }
}

// Width bits of 0 count as one unit, which also keeps the sum of a non-empty row above zero where
// layout() divides by it.
uint32_t unitsOf(KavCGuiBtnmatrixCtrl_t c) {
    const uint32_t u = c & KAV_BTNMATRIX_CTRL_WIDTH_MASK;
    return u == 0 ? 1 : u;
}

bool usable(const KavCGuiBtnmatrix_t *bm, uint32_t i) { return (bm->ctrl_bits[i] & kUnusable) == 0; }

// PRESSED is a state of the whole object, so the index comparison is what limits the popover to
// the one button being pressed.
bool pressedPopover(const KavCGuiBtnmatrix_t *bm, uint32_t i) {
    return i == bm->btn_id_sel && (bm->ctrl_bits[i] & KAV_BTNMATRIX_CTRL_POPOVER) != 0 &&
           (bm->obj.state & KAV_STATE_PRESSED) != 0;
}

// Areas are stored relative to the object, so moving the object needs no new layout; the object's
// corner is added only when screen coordinates are needed.
void absArea(const KavCGuiBtnmatrix_t *bm, uint32_t i, KavCGuiArea_t *a) {
    *a = bm->button_areas[i];
    kav_area_move(a, bm->obj.coords.x1, bm->obj.coords.y1);
}

// Marks a button's place on screen for redrawing, with a margin around it for what is painted
// outside its area.
void invalidateButton(KavCGuiBtnmatrix_t *bm, uint32_t i) {
    // Also catches KAV_BTNMATRIX_BTN_NONE, since the count never exceeds 0xFFFE. Callers can pass
    // the old selection without checking it.
    if (i >= bm->btn_cnt) return;
    KavCGuiObject_t *obj = &bm->obj;
    KavCGuiArea_t a;
    absArea(bm, i, &a);
    // The margin is never smaller than a tenth of the display's DPI, for example 13 at 130 DPI,
    // even when the paddings are zero.
    const auto tenth = static_cast<int32_t>(kav_disp_get_dpi(kav_gui_obj_get_disp(obj)) / 10);
    const int32_t dx = std::max(mainCoord(obj, KAV_STYLE_PAD_ROW), tenth);
    const int32_t dy = std::max(mainCoord(obj, KAV_STYLE_PAD_COLUMN), tenth);
    // A popover button is drawn at twice its height, growing upwards. The test ignores the pressed
    // state so that the raised part is also repainted after the press has ended.
    if (i == bm->btn_id_sel && (bm->ctrl_bits[i] & KAV_BTNMATRIX_CTRL_POPOVER) != 0)
        a.y1 = kav_coord_add(a.y1, -kav_area_get_height(&a));
    a.x1 = kav_coord_add(a.x1, -dx);
    a.x2 = kav_coord_add(a.x2, dx);
    a.y1 = kav_coord_add(a.y1, -dy);
    a.y2 = kav_coord_add(a.y2, dy);
    kav_gui_obj_invalidate_area(obj, &a);
}

// The old button is invalidated while it is still selected, because invalidateButton adds the
// popover part only for the selected one. Swapping the steps would leave that part on screen.
void setSelected(KavCGuiBtnmatrix_t *bm, uint32_t i) {
    invalidateButton(bm, bm->btn_id_sel);
    bm->btn_id_sel = static_cast<uint16_t>(i);
    invalidateButton(bm, i);
}

// Sends the value-changed event for a button; false when the object is gone.
bool sendValue(KavCGuiBtnmatrix_t *bm, uint32_t i) {
    // The event carries a pointer to this local, so a receiver must copy the index if it needs it
    // after the call.
    uint32_t id = i;
    return kav_gui_event_send(&bm->obj, KAV_EVENT_VALUE_CHANGED, &id) == KAV_RES_OK;
}

void makeOneButtonChecked(KavCGuiBtnmatrix_t *bm, uint32_t keep) {
    // Read before the clear below, which wipes the checked bit of the kept button too. A button
    // that was not checked does not become checked here.
    const bool was = keep < bm->btn_cnt && (bm->ctrl_bits[keep] & KAV_BTNMATRIX_CTRL_CHECKED) != 0;
    kav_btnmatrix_clear_btn_ctrl_all(&bm->obj, KAV_BTNMATRIX_CTRL_CHECKED);
    if (was) kav_btnmatrix_set_btn_ctrl(&bm->obj, static_cast<uint16_t>(keep), KAV_BTNMATRIX_CTRL_CHECKED);
}

// The first usable button from `from` (stepping by +1 or -1, wrapping),
// visiting each button at most once; KAV_BTNMATRIX_BTN_NONE when none is.
uint32_t findUsable(const KavCGuiBtnmatrix_t *bm, uint32_t from, int32_t step, bool checkedOnly) {
    const uint32_t n = bm->btn_cnt;
    if (n == 0) return KAV_BTNMATRIX_BTN_NONE;
    // The modulo lets callers pass an index one past either end: with 5 buttons, a start of 5
    // becomes 0.
    uint32_t i = from % n;
    for (uint32_t visited = 0; visited < n; ++visited) {
        if (usable(bm, i) && (!checkedOnly || (bm->ctrl_bits[i] & KAV_BTNMATRIX_CTRL_CHECKED) != 0)) return i;
        // Adding n before subtracting keeps the unsigned value from going below zero: with 5
        // buttons, stepping back from 0 gives (0 + 4) % 5 = 4.
        i = step > 0 ? (i + 1) % n : (i + n - 1) % n;
    }
    return KAV_BTNMATRIX_BTN_NONE;
}

uint32_t buttonFromPoint(const KavCGuiBtnmatrix_t *bm, const KavCGuiPoint_t *p) {
    const KavCGuiObject_t *obj = &bm->obj;
    const int32_t L = mainCoord(obj, KAV_STYLE_PAD_LEFT);
    const int32_t R = mainCoord(obj, KAV_STYLE_PAD_RIGHT);
    const int32_t T = mainCoord(obj, KAV_STYLE_PAD_TOP);
    const int32_t B = mainCoord(obj, KAV_STYLE_PAD_BOTTOM);
    const int32_t pcol = mainCoord(obj, KAV_STYLE_PAD_COLUMN);
    const int32_t prow = mainCoord(obj, KAV_STYLE_PAD_ROW);
    // Inner sides reach a little over half the gap so that neighbours meet. A gap of 10 gives 6 on
    // each side, and where two buttons overlap the lower index wins. The cap of 13 leaves a dead
    // strip in wide gaps: at 30, the 4 middle positions hit nothing.
    const int32_t hc = std::min(13, (pcol + 1) / 2 + 1);
    const int32_t hr = std::min(13, (prow + 1) / 2 + 1);
    const int32_t w = kav_gui_obj_get_width(obj);
    const int32_t h = kav_gui_obj_get_height(obj);
    const int32_t ox = obj->coords.x1;
    const int32_t oy = obj->coords.y1;
    for (uint32_t i = 0; i < bm->btn_cnt; ++i) {
        const KavCGuiArea_t &a = bm->button_areas[i];
        // In a left-to-right layout the first column starts exactly at the left padding, so it
        // takes the other branch and reaches into that padding, by at most 13.
        const int32_t x1 = ox + a.x1 - (a.x1 > L ? hc : std::min(L, 13));
        const int32_t y1 = oy + a.y1 - (a.y1 > std::min(T, 13) ? hr : std::min(T, 13));
        const int32_t x2 = ox + a.x2 + (a.x2 < w - std::min(R, 13) - 2 ? hc : std::min(R, 13));
        const int32_t y2 = oy + a.y2 + (a.y2 < h - std::min(B, 13) - 2 ? hr : std::min(B, 13));
        if (p->x >= x1 && p->x <= x2 && p->y >= y1 && p->y <= y2) return i;
    }
    return KAV_BTNMATRIX_BTN_NONE;
}

// Counts the map, makes room for its buttons and places them.
void layout(KavCGuiBtnmatrix_t *bm) {
    KavCGuiObject_t *obj = &bm->obj;
    uint32_t btns = 0;
    uint32_t rows = 1;
    walkMap(bm->map, [&](const char *, bool brk) {
        if (brk) ++rows;
        else ++btns;
        return true;
    });
    // rows starts at 1 because a map without breaks still has one row; no map at all means none.
    if (bm->map == nullptr) rows = 0;
    // With an unchanged count the arrays stay, and so do the control bits. With another count both
    // are replaced together, because they are indexed by the same button number.
    if (btns != bm->btn_cnt || bm->button_areas == nullptr) {
        kav_mem_free(bm->button_areas);
        kav_mem_free(bm->ctrl_bits);
        bm->button_areas = nullptr;
        bm->ctrl_bits = nullptr;
        bm->btn_cnt = 0;
        if (btns > 0) {
            bm->button_areas = static_cast<KavCGuiArea_t *>(kav_mem_alloc(sizeof(KavCGuiArea_t) * btns));
            bm->ctrl_bits = static_cast<KavCGuiBtnmatrixCtrl_t *>(kav_mem_alloc(sizeof(KavCGuiBtnmatrixCtrl_t) * btns));
            // If either allocation fails, both are given up and the count becomes 0, so code
            // guarded by btn_cnt never reaches a null array.
            if (bm->button_areas == nullptr || bm->ctrl_bits == nullptr) {
                kav_mem_free(bm->button_areas);
                kav_mem_free(bm->ctrl_bits);
                bm->button_areas = nullptr;
                bm->ctrl_bits = nullptr;
                btns = 0;
            } else {
                // New buttons start with no flags and a width of one unit. The areas need no
                // clearing, as the placement below fills them.
                std::memset(bm->ctrl_bits, 0, sizeof(KavCGuiBtnmatrixCtrl_t) * btns);
            }
        }
        bm->btn_cnt = static_cast<uint16_t>(btns);
    }
    bm->row_cnt = static_cast<uint16_t>(rows);
    // The selection would index areas past their end.
    if (bm->btn_id_sel != KAV_BTNMATRIX_BTN_NONE && bm->btn_id_sel >= bm->btn_cnt) bm->btn_id_sel = KAV_BTNMATRIX_BTN_NONE;

    if (bm->btn_cnt > 0) {
        const bool rtl = kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR).num == 1;
        const int64_t pl = mainCoord(obj, KAV_STYLE_PAD_LEFT);
        const int64_t pt = mainCoord(obj, KAV_STYLE_PAD_TOP);
        const int64_t prow = mainCoord(obj, KAV_STYLE_PAD_ROW);
        const int64_t pcol = mainCoord(obj, KAV_STYLE_PAD_COLUMN);
        const int64_t W = kav_gui_obj_get_content_width(obj);
        const int64_t H = kav_gui_obj_get_content_height(obj);
        const int64_t R = rows;
        // Height left for the buttons once the gaps between rows are taken out.
        const int64_t A = H - prow * (R - 1);
        // Every button of a row in turn: first its units, then its place.
        const char *const *map = bm->map;
        size_t i = 0;
        uint32_t btn = 0;
        for (int64_t row = 0; row < R && btn < bm->btn_cnt; ++row) {
            // Both edges come from the same running fraction, so rounding never opens a gap or
            // loses a pixel. With a height of 100, a gap of 10 and 2 rows, 90 is shared: row 0
            // spans 0..44 and row 1 spans 55..99, before the top padding.
            const int64_t y1 = pt + row * prow + A * row / R;
            const int64_t y2 = pt + row * prow + A * (row + 1) / R - 1;
            uint32_t k = 0;
            int64_t S = 0;
            // Counts the row's buttons and adds up their units first, because each button's share
            // depends on the total. An empty row leaves both at zero and the placing loop below
            // does not run, so nothing is divided by zero.
            for (size_t j = i; !isEnd(map[j]) && !isBreak(map[j]) && btn + k < bm->btn_cnt; ++j) {
                S += unitsOf(bm->ctrl_bits[btn + k]);
                ++k;
            }
            // If the gaps alone are wider than the content, the shared width is 0 rather than
            // negative.
            const int64_t M = std::max<int64_t>(0, W - pcol * (static_cast<int64_t>(k) - 1));
            int64_t U = 0;
            // U and V are the units before and after this button. With a width of 100, a gap of 5
            // and units 1, 2, 1, the shared width is 90 and the buttons span 0..21, 27..71 and
            // 77..99.
            for (uint32_t p = 0; p < k; ++p) {
                const int64_t V = U + unitsOf(bm->ctrl_bits[btn + p]);
                int64_t x1 = pcol * p + M * U / S;
                int64_t x2 = pcol * p + M * V / S - 1;
                if (rtl) {
                    // Mirrored inside the content: column 0 .. W-1 maps to W-1 .. 0.
                    const int64_t m1 = W - 1 - x2;
                    x2 = W - 1 - x1;
                    x1 = m1;
                }
                kav_area_set(&bm->button_areas[btn + p], clampCoord(x1 + pl), clampCoord(y1), clampCoord(x2 + pl),
                             clampCoord(y2));
                U = V;
            }
            btn += k;
            // Lands on the text that ended the row. Only a break is stepped over, since going past
            // the end marker would read beyond the map.
            i += k;
            if (!isEnd(map[i])) ++i;  // the row break
        }
    }
    // The popover overhang depends on the row count and the content height, both of which may just
    // have changed.
    kav_gui_obj_refresh_ext_draw_size(obj);
    kav_gui_obj_invalidate(obj);
}

// Prefers the input device named by the event and falls back to the active one.
KavCGuiIndev_t *eventIndev(KavCGuiEvent_t *e) {
    auto *indev = static_cast<KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    return indev != nullptr ? indev : kav_indev_get_act();
}

bool isKeyDevice(KavCGuiIndevType_t t) { return t == KAV_INDEV_TYPE_KEYPAD || t == KAV_INDEV_TYPE_ENCODER; }

void onPressed(KavCGuiBtnmatrix_t *bm, KavCGuiEvent_t *e) {
    // Repaints the button selected so far, before a pointer press can replace or clear it.
    invalidateButton(bm, bm->btn_id_sel);
    KavCGuiIndev_t *indev = eventIndev(e);
    const KavCGuiIndevType_t t = kav_indev_get_type(indev);
    if (t == KAV_INDEV_TYPE_POINTER || t == KAV_INDEV_TYPE_BUTTON) {
        KavCGuiPoint_t p;
        kav_indev_get_point(indev, &p);
        const uint32_t hit = buttonFromPoint(bm, &p);
        // A press on no usable button presses nothing: the button selected
        // before is not under the pointer, and its press or release event
        // would come from a button the user did not touch.
        if (hit == KAV_BTNMATRIX_BTN_NONE || !usable(bm, hit)) {
            bm->btn_id_sel = KAV_BTNMATRIX_BTN_NONE;
            return;
        }
        bm->btn_id_sel = static_cast<uint16_t>(hit);
        invalidateButton(bm, hit);
    }
    // Keypads and encoders have no position, so they skip the hit test and press the button that
    // is already selected.
    const uint32_t sel = bm->btn_id_sel;
    if (sel == KAV_BTNMATRIX_BTN_NONE || sel >= bm->btn_cnt) return;
    // Click-trigger and popover buttons report on release instead, in onReleased; hidden and
    // disabled ones do not report at all.
    constexpr KavCGuiBtnmatrixCtrl_t later =
        KAV_BTNMATRIX_CTRL_CLICK_TRIG | KAV_BTNMATRIX_CTRL_POPOVER | kUnusable;
    if ((bm->ctrl_bits[sel] & later) == 0) sendValue(bm, sel);
}

void onPressing(KavCGuiBtnmatrix_t *bm, KavCGuiEvent_t *e) {
    KavCGuiIndev_t *indev = eventIndev(e);
    // Key devices have no point to follow while held, so their selection stays where it is.
    if (isKeyDevice(kav_indev_get_type(indev))) return;
    KavCGuiPoint_t p;
    kav_indev_get_point(indev, &p);
    const uint32_t hit = buttonFromPoint(bm, &p);
    // Also covers a pointer that stays outside all buttons, where both values are
    // KAV_BTNMATRIX_BTN_NONE. This keeps a resting finger from sending the value again on each
    // call.
    if (hit == bm->btn_id_sel) return;
    invalidateButton(bm, bm->btn_id_sel);
    bm->btn_id_sel = static_cast<uint16_t>(hit);
    // The hold time gathered on the previous button must not count towards repeats on the new one.
    kav_indev_reset_long_press(indev);
    if (hit == KAV_BTNMATRIX_BTN_NONE || !usable(bm, hit)) return;
    invalidateButton(bm, hit);
    // Sliding onto a button presses it.
    if ((bm->ctrl_bits[hit] & (KAV_BTNMATRIX_CTRL_CLICK_TRIG | KAV_BTNMATRIX_CTRL_POPOVER)) == 0) sendValue(bm, hit);
}

void onReleased(KavCGuiBtnmatrix_t *bm) {
    const uint32_t sel = bm->btn_id_sel;
    if (sel == KAV_BTNMATRIX_BTN_NONE || sel >= bm->btn_cnt) return;
    KavCGuiBtnmatrixCtrl_t &c = bm->ctrl_bits[sel];
    if ((c & KAV_BTNMATRIX_CTRL_CHECKABLE) != 0 && (c & KAV_BTNMATRIX_CTRL_DISABLED) == 0) {
        // In one-check mode a button that is already checked stays checked when clicked; otherwise
        // each click flips the bit.
        if ((c & KAV_BTNMATRIX_CTRL_CHECKED) == 0 || !bm->one_check) c ^= KAV_BTNMATRIX_CTRL_CHECKED;
        // Runs after the flip, so the new checked bit is the one kept while the others are
        // cleared.
        if (bm->one_check) makeOneButtonChecked(bm, sel);
    }
    if ((c & (KAV_BTNMATRIX_CTRL_CLICK_TRIG | KAV_BTNMATRIX_CTRL_POPOVER)) != 0 && (c & kUnusable) == 0) {
        // When the send reports the object gone, bm must not be touched any more. The reference c
        // is not used past this point either, because a handler may set another map and free the
        // array.
        if (!sendValue(bm, sel)) return;
    }
    // Reads the selection again, since the value-changed handler may have moved it.
    invalidateButton(bm, bm->btn_id_sel);
}

void onKey(KavCGuiBtnmatrix_t *bm, uint32_t key) {
    invalidateButton(bm, bm->btn_id_sel);
    const uint32_t n = bm->btn_cnt;
    // From here on, sel is either a valid index or KAV_BTNMATRIX_BTN_NONE.
    const uint32_t sel = bm->btn_id_sel < n ? bm->btn_id_sel : KAV_BTNMATRIX_BTN_NONE;
    const bool arrow = key == KAV_KEY_RIGHT || key == KAV_KEY_LEFT || key == KAV_KEY_UP || key == KAV_KEY_DOWN;
    if (!arrow) return;
    if (findUsable(bm, 0, 1, false) == KAV_BTNMATRIX_BTN_NONE) {
        // Nothing can be selected: the searches have nowhere to go.
        bm->btn_id_sel = KAV_BTNMATRIX_BTN_NONE;
        return;
    }
    uint32_t next = sel;
    if (key == KAV_KEY_RIGHT) {
        // The search starts one past the selection and wraps, so the selected button is tried last
        // and is kept when it is the only usable one.
        next = findUsable(bm, sel == KAV_BTNMATRIX_BTN_NONE ? 0 : sel + 1, 1, false);
    } else if (key == KAV_KEY_LEFT) {
        // sel + n - 1 is the previous index once findUsable applies its modulo, and it does not go
        // below zero for button 0.
        next = findUsable(bm, sel == KAV_BTNMATRIX_BTN_NONE ? n - 1 : sel + n - 1, -1, false);
    } else if (sel == KAV_BTNMATRIX_BTN_NONE) {
        next = findUsable(bm, 0, 1, false);
    } else {
        const KavCGuiArea_t &s = bm->button_areas[sel];
        // Up and down look for a button whose horizontal range holds this centre, since rows may
        // have different numbers of buttons.
        const int32_t cx = s.x1 + (s.x2 - s.x1 + 1) / 2;
        const int32_t pcol = mainCoord(&bm->obj, KAV_STYLE_PAD_COLUMN);
        if (key == KAV_KEY_DOWN) {
            // The right side is widened by the gap so that a centre above a gap still finds a
            // button. With a width of 100 and a gap of 5, the middle of three equal buttons has
            // its centre at 50, while the two below span 0..46 and 52..99; 46 + 5 reaches 50, so
            // the left one is taken.
            for (uint32_t i = sel + 1; i < n; ++i) {
                const KavCGuiArea_t &a = bm->button_areas[i];
                if (a.y1 > s.y1 && usable(bm, i) && cx >= a.x1 && cx <= a.x2 + pcol) {
                    next = i;
                    break;
                }
            }
        } else {
            // Mirrors the downward search: it scans backwards and widens the left side, so the
            // nearest row above is tried first. When nothing fits, next still holds the current
            // selection.
            for (uint32_t i = sel; i-- > 0;) {
                const KavCGuiArea_t &a = bm->button_areas[i];
                if (a.y1 < s.y1 && usable(bm, i) && cx >= a.x1 - pcol && cx <= a.x2) {
                    next = i;
                    break;
                }
            }
        }
    }
    bm->btn_id_sel = static_cast<uint16_t>(next);
    invalidateButton(bm, next);
}

// Gives key users a starting button when focus arrives and nothing is selected yet; an existing
// selection is kept.
void onFocused(KavCGuiBtnmatrix_t *bm, KavCGuiEvent_t *e) {
    if (bm->btn_id_sel != KAV_BTNMATRIX_BTN_NONE) return;
    KavCGuiIndev_t *indev = static_cast<KavCGuiIndev_t *>(kav_gui_event_get_param(e));
    if (indev == nullptr) indev = kav_indev_get_next(nullptr);
    const KavCGuiIndevType_t t = kav_indev_get_type(indev);
    const bool editing = kav_gui_group_get_editing(kav_gui_obj_get_group(&bm->obj));
    // An encoder selects a button only while its group is in editing mode, and pointer devices
    // choose theirs by pressing.
    if (!(t == KAV_INDEV_TYPE_KEYPAD || (t == KAV_INDEV_TYPE_ENCODER && editing))) return;
    // In one-check mode the checked button is the preferred start; without a usable one the first
    // usable button is taken.
    uint32_t i = bm->one_check ? findUsable(bm, 0, 1, true) : KAV_BTNMATRIX_BTN_NONE;
    if (i == KAV_BTNMATRIX_BTN_NONE) i = findUsable(bm, 0, 1, false);
    bm->btn_id_sel = static_cast<uint16_t>(i);
    invalidateButton(bm, i);
}

void extDrawSize(KavCGuiBtnmatrix_t *bm, KavCGuiEvent_t *e) {
    KavCGuiCoord_t s = 0;
    const char *const *map = bm->map;
    // Looks at the first row only, because a popover in a lower row grows over the row above and
    // stays inside the object. With no break passed yet, the map index and the button index are
    // the same.
    for (uint32_t i = 0; map != nullptr && i < bm->btn_cnt && !isEnd(map[i]) && !isBreak(map[i]); ++i) {
        if ((bm->ctrl_bits[i] & KAV_BTNMATRIX_CTRL_POPOVER) != 0) {
            const int32_t rows = std::max<int32_t>(1, bm->row_cnt);
            // One row's share of the content height, gaps included, so it covers the overhang: a
            // height of 100 in 2 rows asks for 50.
            s = clampCoord(kav_gui_obj_get_content_height(&bm->obj) / rows);
            break;
        }
    }
    // Set as the whole value: the base handler's own size is not added to.
    auto *cur = static_cast<KavCGuiCoord_t *>(kav_gui_event_get_param(e));
    if (cur != nullptr) *cur = std::max(*cur, s);
}

// Item descriptors as the object would have them in `state`.
void itemDscs(KavCGuiObject_t *obj, KavCGuiState_t state, KavCGuiDrawRectDsc_t *rect, KavCGuiDrawLabelDsc_t *label) {
    // The style calls read the state from the object, so it is swapped for the duration of both
    // and put back afterwards. skip_trans is raised only while the borrowed state is in place.
    const KavCGuiState_t saved = obj->state;
    obj->state = state;
    obj->skip_trans = 1;
    kav_draw_rect_dsc_init(rect);
    kav_draw_label_dsc_init(label);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_ITEMS, rect);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_ITEMS, label);
    obj->skip_trans = 0;
    obj->state = saved;
}

void drawMain(KavCGuiBtnmatrix_t *bm, KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = &bm->obj;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr || bm->btn_cnt == 0 || bm->map == nullptr) return;
    KavCGuiDrawRectDsc_t rectDef;
    KavCGuiDrawLabelDsc_t labelDef;
    // Buttons in the default state copy these descriptors, so styles are resolved again only for
    // buttons in another state.
    itemDscs(obj, KAV_STATE_DEFAULT, &rectDef, &labelDef);
    const int32_t pl = mainCoord(obj, KAV_STYLE_PAD_LEFT);
    const int32_t pr = mainCoord(obj, KAV_STYLE_PAD_RIGHT);
    const int32_t pt = mainCoord(obj, KAV_STYLE_PAD_TOP);
    const int32_t pb = mainCoord(obj, KAV_STYLE_PAD_BOTTOM);
    constexpr KavCGuiState_t kSelStates = KAV_STATE_PRESSED | KAV_STATE_FOCUSED | KAV_STATE_FOCUS_KEY | KAV_STATE_EDITED;
    const int32_t objW = kav_gui_obj_get_width(obj);

    uint32_t btn = 0;
    for (size_t t = 0; btn < bm->btn_cnt && !isEnd(bm->map[t]); ++t) {
        const char *txt = bm->map[t];
        if (isBreak(txt)) continue;
        // The index is taken before the hidden test, so hidden buttons still use up a number and
        // later ones keep matching ctrl_bits and button_areas.
        const uint32_t i = btn++;
        const KavCGuiBtnmatrixCtrl_t c = bm->ctrl_bits[i];
        if ((c & KAV_BTNMATRIX_CTRL_HIDDEN) != 0) continue;
        KavCGuiState_t st = 0;
        if ((c & KAV_BTNMATRIX_CTRL_DISABLED) != 0) {
            // A disabled button can look checked but never pressed or focused, even when it is the
            // selected one.
            st = KAV_STATE_DISABLED;
            if ((c & KAV_BTNMATRIX_CTRL_CHECKED) != 0) st |= KAV_STATE_CHECKED;
        } else {
            if ((c & KAV_BTNMATRIX_CTRL_CHECKED) != 0) st |= KAV_STATE_CHECKED;
            // Press, focus and edit states belong to the whole object and are shown on the
            // selected button alone.
            if (i == bm->btn_id_sel) st |= static_cast<KavCGuiState_t>(obj->state & kSelStates);
        }
        KavCGuiDrawRectDsc_t rect = rectDef;
        KavCGuiDrawLabelDsc_t label = labelDef;
        if (st != 0) itemDscs(obj, st, &rect, &label);
        if ((c & KAV_BTNMATRIX_CTRL_RECOLOR) != 0) label.flag |= KAV_TEXT_FLAG_RECOLOR;
        else label.flag &= static_cast<KavCGuiTextFlag_t>(~KAV_TEXT_FLAG_RECOLOR);

        KavCGuiArea_t area;
        absArea(bm, i, &area);
        KavCGuiObjDrawPartDsc_t pd;
        kav_gui_obj_draw_dsc_init(&pd, ctx);
        pd.class_p = &kav_btnmatrix_class;
        pd.type = 0;
        pd.part = KAV_GUI_PART_ITEMS;
        pd.id = i;
        pd.draw_area = &area;
        pd.rect_dsc = &rect;
        pd.label_dsc = &label;
        // The descriptor points at the local area, rect and label, so changes a handler makes to
        // them here are what gets drawn below.
        if (kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_BEGIN, &pd) != KAV_RES_OK) return;

        // With the internal flag set, a side that lies on the edge of the content loses its
        // border, leaving lines between buttons only. The final mask drops the flag itself from
        // the value.
        if ((rect.border_side & kBorderInternal) != 0) {
            uint8_t sides = KAV_BORDER_SIDE_FULL;
            if (area.x1 == obj->coords.x1 + pl) sides &= static_cast<uint8_t>(~KAV_BORDER_SIDE_LEFT);
            if (area.x2 == obj->coords.x2 - pr) sides &= static_cast<uint8_t>(~KAV_BORDER_SIDE_RIGHT);
            if (area.y1 == obj->coords.y1 + pt) sides &= static_cast<uint8_t>(~KAV_BORDER_SIDE_TOP);
            if (area.y2 == obj->coords.y2 - pb) sides &= static_cast<uint8_t>(~KAV_BORDER_SIDE_BOTTOM);
            rect.border_side = static_cast<KavCGuiBorderSide_t>(sides & 15);
        }
        // Taken before the area grows, because both the rise and the label shift are measured in
        // the button's normal height.
        const int32_t unpressedH = kav_area_get_height(&area);
        // The second test keeps a disabled popover button flat, since its drawing state never
        // includes PRESSED.
        const bool popped = pressedPopover(bm, i) && (st & KAV_STATE_PRESSED) != 0;
        if (popped) area.y1 = kav_coord_add(area.y1, -unpressedH);
        kav_draw_rect(ctx, &rect, &area);

        if (label.font != nullptr) {
            KavCGuiPoint_t size = {0, 0};
            // The text may be as wide as the whole object rather than the button, so a long text
            // can extend past its button.
            kav_txt_get_size(&size, txt, label.font, label.letter_space, label.line_space, clampCoord(objW), label.flag);
            KavCGuiArea_t ta;
            ta.x1 = kav_coord_add(area.x1, (kav_area_get_width(&area) - size.x) / 2);
            ta.y1 = kav_coord_add(area.y1, (kav_area_get_height(&area) - size.y) / 2);
            // Moves the label from the centre of the doubled area to the centre of its upper half.
            // A button at 0..39 grows to -40..39; a text 20 high is first placed at -10 and then
            // moved to -30, leaving 10 free on either side of it.
            if (popped) ta.y1 = kav_coord_add(ta.y1, -unpressedH / 2);
            ta.x2 = kav_coord_add(ta.x1, size.x - 1);
            ta.y2 = kav_coord_add(ta.y1, size.y - 1);
            kav_draw_label(ctx, &label, &ta, txt, nullptr);
        }
        if (kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_END, &pd) != KAV_RES_OK) return;
    }
}

}  // namespace

// instance_size must cover the whole KavCGuiBtnmatrix_t, as the constructor writes the fields that
// follow the base object.
const KavCGuiObjClass_t kav_btnmatrix_class = {
    &kav_gui_obj_class,          // base_class
    nullptr,                     // core_class_p
    kav_btnmatrix_constructor,   // gui_constructor_cb
    kav_btnmatrix_destructor,    // gui_destructor_cb
    kav_btnmatrix_event,         // gui_event_cb
    260,                         // width_def
    130,                         // height_def
    KAV_GUI_OBJ_CLASS_TRUE,      // editable
    KAV_GUI_OBJ_CLASS_TRUE,      // group_def
    sizeof(KavCGuiBtnmatrix_t),  // instance_size
};

KavCGuiObject_t *kav_btnmatrix_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_btnmatrix_class, parent);
    // Initialisation needs a real object, so a failed creation goes straight back to the caller as
    // null.
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_btnmatrix_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    bm->one_check = 0;
    bm->btn_cnt = 0;
    bm->row_cnt = 0;
    bm->btn_id_sel = KAV_BTNMATRIX_BTN_NONE;
    bm->map = nullptr;
    bm->button_areas = nullptr;
    bm->ctrl_bits = nullptr;
    // Must come last: layout() compares and frees the arrays and checks the selection, so those
    // fields need their starting values first.
    kav_btnmatrix_set_map(obj, kav_btnmatrix_def_map);
}

void kav_btnmatrix_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    // Only the two arrays are owned here; the map belongs to the caller and is left alone.
    kav_mem_free(bm->button_areas);
    kav_mem_free(bm->ctrl_bits);
    bm->button_areas = nullptr;
    bm->ctrl_bits = nullptr;
    bm->btn_cnt = 0;
}

void kav_btnmatrix_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class handles each event first. Any result other than OK ends the handling here,
    // before the object is touched again.
    if (kav_gui_obj_event_base(&kav_btnmatrix_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    switch (kav_gui_event_get_code(e)) {
    case KAV_EVENT_PRESSED:
        onPressed(bm, e);
        break;
    case KAV_EVENT_PRESSING:
        onPressing(bm, e);
        break;
    case KAV_EVENT_PRESS_LOST:
    case KAV_EVENT_DEFOCUSED:
    case KAV_EVENT_LEAVE:
        // Invalidated before the selection is cleared, so that a raised popover is repainted along
        // with its button.
        invalidateButton(bm, bm->btn_id_sel);
        bm->btn_id_sel = KAV_BTNMATRIX_BTN_NONE;
        break;
    case KAV_EVENT_LONG_PRESSED_REPEAT: {
        const uint32_t sel = bm->btn_id_sel;
        // The unusable bits are tested again because onPressing can leave a hidden or disabled
        // button selected. The comparison with the count also rules out no selection.
        if (sel < bm->btn_cnt && (bm->ctrl_bits[sel] & (KAV_BTNMATRIX_CTRL_NO_REPEAT | kUnusable)) == 0)
            sendValue(bm, sel);
        break;
    }
    case KAV_EVENT_RELEASED:
        onReleased(bm);
        break;
    case KAV_EVENT_KEY:
        onKey(bm, kav_gui_event_get_key(e));
        break;
    case KAV_EVENT_FOCUSED:
        onFocused(bm, e);
        break;
    case KAV_EVENT_REFR_EXT_DRAW_SIZE:
        extDrawSize(bm, e);
        break;
    case KAV_EVENT_DRAW_MAIN:
        drawMain(bm, e);
        break;
    case KAV_EVENT_SIZE_CHANGED:
    case KAV_EVENT_STYLE_CHANGED:
        // Stored areas depend on the object's size and its paddings, so both events place the
        // buttons anew.
        layout(bm);
        break;
    default:
        break;
    }
}

void kav_btnmatrix_set_map(KavCGuiObject_t *obj, const char *const map[]) {
    if (obj == nullptr || map == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    bm->map = map;
    layout(bm);
}

void kav_btnmatrix_set_ctrl_map(KavCGuiObject_t *obj, const KavCGuiBtnmatrixCtrl_t ctrl_map[]) {
    if (obj == nullptr || ctrl_map == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    // Reads btn_cnt values from ctrl_map, so the array must be at least that long. Set the map
    // first, since a map with another count clears these bits.
    if (bm->btn_cnt > 0) std::memcpy(bm->ctrl_bits, ctrl_map, sizeof(KavCGuiBtnmatrixCtrl_t) * bm->btn_cnt);
    // The copied bits include the relative widths, so the buttons have to be placed again.
    if (bm->map != nullptr) layout(bm);
}

void kav_btnmatrix_set_selected_btn(KavCGuiObject_t *obj, uint16_t btn_id) {
    if (obj == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    // KAV_BTNMATRIX_BTN_NONE lies above any count and needs its own exception to get through. The
    // change sends no value-changed event.
    if (btn_id >= bm->btn_cnt && btn_id != KAV_BTNMATRIX_BTN_NONE) return;
    setSelected(bm, btn_id);
}

void kav_btnmatrix_set_btn_ctrl(KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiBtnmatrixCtrl_t ctrl) {
    if (obj == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    if (btn_id >= bm->btn_cnt) return;
    // The other checked bits go before the new one is set, so at most one button is checked after
    // the call.
    if (bm->one_check && (ctrl & KAV_BTNMATRIX_CTRL_CHECKED) != 0)
        kav_btnmatrix_clear_btn_ctrl_all(obj, KAV_BTNMATRIX_CTRL_CHECKED);
    bm->ctrl_bits[btn_id] |= ctrl;
    invalidateButton(bm, btn_id);
    // A popover in the first row needs room above the object, so the extra draw size is worked out
    // again whenever that flag is touched.
    if ((ctrl & KAV_BTNMATRIX_CTRL_POPOVER) != 0) kav_gui_obj_refresh_ext_draw_size(obj);
}

void kav_btnmatrix_clear_btn_ctrl(KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiBtnmatrixCtrl_t ctrl) {
    if (obj == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    if (btn_id >= bm->btn_cnt) return;
    // Clears just the given bits and leaves the other flags and the width as they are.
    bm->ctrl_bits[btn_id] &= static_cast<KavCGuiBtnmatrixCtrl_t>(~ctrl);
    invalidateButton(bm, btn_id);
    if ((ctrl & KAV_BTNMATRIX_CTRL_POPOVER) != 0) kav_gui_obj_refresh_ext_draw_size(obj);
}

void kav_btnmatrix_set_btn_ctrl_all(KavCGuiObject_t *obj, KavCGuiBtnmatrixCtrl_t ctrl) {
    if (obj == nullptr) return;
    // Goes through the single-button call, so one-check mode applies at each step: setting CHECKED
    // for all leaves only the last button checked.
    for (uint32_t i = 0; i < asBm(obj)->btn_cnt; ++i) kav_btnmatrix_set_btn_ctrl(obj, static_cast<uint16_t>(i), ctrl);
}

void kav_btnmatrix_clear_btn_ctrl_all(KavCGuiObject_t *obj, KavCGuiBtnmatrixCtrl_t ctrl) {
    if (obj == nullptr) return;
    for (uint32_t i = 0; i < asBm(obj)->btn_cnt; ++i) kav_btnmatrix_clear_btn_ctrl(obj, static_cast<uint16_t>(i), ctrl);
}

void kav_btnmatrix_set_btn_width(KavCGuiObject_t *obj, uint16_t btn_id, uint8_t width) {
    if (obj == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    if (btn_id >= bm->btn_cnt) return;
    // Replaces the width field and keeps the flags: 0x0042 with a width of 5 becomes 0x0045. Only
    // the low three bits count, so a width of 9 is stored as 1.
    bm->ctrl_bits[btn_id] = static_cast<KavCGuiBtnmatrixCtrl_t>((bm->ctrl_bits[btn_id] & ~KAV_BTNMATRIX_CTRL_WIDTH_MASK) |
                                                                (width & KAV_BTNMATRIX_CTRL_WIDTH_MASK));
    if (bm->map != nullptr) layout(bm);
}

void kav_btnmatrix_set_one_checked(KavCGuiObject_t *obj, bool en) {
    if (obj == nullptr) return;
    KavCGuiBtnmatrix_t *bm = asBm(obj);
    bm->one_check = en ? 1 : 0;
    // The flag is set first and the checked bits are then reduced to button 0's own.
    makeOneButtonChecked(bm, 0);
}

const char *const *kav_btnmatrix_get_map(const KavCGuiObject_t *obj) { return obj != nullptr ? asBm(obj)->map : nullptr; }

uint16_t kav_btnmatrix_get_selected_btn(const KavCGuiObject_t *obj) {
    return obj != nullptr ? asBm(obj)->btn_id_sel : static_cast<uint16_t>(KAV_BTNMATRIX_BTN_NONE);
}

const char *kav_btnmatrix_get_btn_text(const KavCGuiObject_t *obj, uint16_t btn_id) {
    if (obj == nullptr || btn_id >= asBm(obj)->btn_cnt) return nullptr;
    const char *found = nullptr;
    uint32_t n = 0;
    // Row breaks are skipped without counting, so the index matches the one used by layout(). In
    // the default map, index 3 is "Btn4", although it is the fifth entry. The returned pointer is
    // the caller's own text.
    walkMap(asBm(obj)->map, [&](const char *t, bool brk) {
        if (brk) return true;
        if (n++ == btn_id) {
            found = t;
            return false;
        }
        return true;
    });
    return found;
}

bool kav_btnmatrix_has_btn_ctrl(const KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiBtnmatrixCtrl_t ctrl) {
    if (obj == nullptr || btn_id >= asBm(obj)->btn_cnt) return false;
    // True only when every bit asked for is set, so asking for two flags fails if the button has
    // just one; a ctrl of 0 is true for any valid button.
    return (asBm(obj)->ctrl_bits[btn_id] & ctrl) == ctrl;
}

bool kav_btnmatrix_get_one_checked(const KavCGuiObject_t *obj) { return obj != nullptr && asBm(obj)->one_check != 0; }
uint16_t kav_btnmatrix_get_btn_count(const KavCGuiObject_t *obj) { return obj != nullptr ? asBm(obj)->btn_cnt : 0; }
uint16_t kav_btnmatrix_get_row_count(const KavCGuiObject_t *obj) { return obj != nullptr ? asBm(obj)->row_cnt : 0; }

bool kav_btnmatrix_get_btn_area(const KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiArea_t *area) {
    // On failure the caller's area is left unchanged, so the return value has to be checked before
    // using it.
    if (obj == nullptr || area == nullptr || btn_id >= asBm(obj)->btn_cnt) return false;
    *area = asBm(obj)->button_areas[btn_id];
    return true;
}
