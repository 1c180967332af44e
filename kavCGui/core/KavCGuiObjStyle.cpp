// kavCGui/core/KavCGuiObjStyle.cpp
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Keeps a GUI object's styles as one ordered array of entries, answers property reads from it, and
// animates properties between states. The array holds transition entries first, then local ones,
// then added styles, and lookup, insertion and removal depend on that order. A read takes a
// transition value first, then the best match for the object's state, then for inherited
// properties the ancestors, and at last a default. Changes end in a refresh that invalidates the
// object and marks layouts, unless refreshing is switched off. Running transitions share one
// global list whose animations write into the transition entries, so cancelling must clear
// property, animation and record together.
KavCLinkList_t trans_ll{};
// True between init and deinit. The functions that walk or extend the list outside an animation
// callback test it first, so before init or after deinit they do nothing or report zero.
bool trans_ll_ready = false;
// Global switch for kav_obj_refresh_style and kav_obj_report_style_change. Changes made while it
// is false are still stored, but nothing is remembered for a later refresh.
bool style_refr = true;

static_assert(sizeof(_kav_obj_style_trans_t) == 32, "a running transition is one 32-byte node");

// ---------------------------------------------------------------------------
// The entry array

KavCGuiStyle_t *styleNewRecord() {
    KavCGuiStyle_t *s = static_cast<KavCGuiStyle_t *>(kav_mem_alloc(sizeof(KavCGuiStyle_t)));
    if (s != nullptr) kav_style_init(s);
    return s;
}

// Opens a slot at `at` (later entries move up); null when the object holds
// the most entries it can, or memory runs out.
_kav_obj_style_t *styleInsertEntry(KavCGuiObject_t *obj, uint32_t at) {
    // Only entry positions shift here. The array itself may move, so an entry pointer or reference
    // taken before the call must not be used after it.
    const uint32_t cnt = obj->style_cnt;
    if (cnt >= KAV_OBJ_STYLE_MAX_ENTRIES) return nullptr;  // the count has six bits
    void *p = kav_mem_realloc(obj->styles, (cnt + 1) * sizeof(_kav_obj_style_t));
    if (p == nullptr) return nullptr;
    obj->styles = static_cast<_kav_obj_style_t *>(p);
    // The tail is moved before the slot is cleared. With 3 entries and at = 1, entries 1 and 2 go
    // to 2 and 3. With at equal to the count, zero bytes move.
    std::memmove(&obj->styles[at + 1], &obj->styles[at], (cnt - at) * sizeof(_kav_obj_style_t));
    // The zeroed slot has a null style and no local or transition bit. The caller must fill in the
    // style before any lookup runs on this object.
    std::memset(&obj->styles[at], 0, sizeof(_kav_obj_style_t));
    obj->style_cnt = static_cast<uint16_t>(cnt + 1) & 0x3F;
    return &obj->styles[at];
}

// Takes out one entry and closes the gap. `at` must be below the count, or the length of the move
// wraps around. The style record is not freed here, so whoever owns it does that before calling.
void styleRemoveEntry(KavCGuiObject_t *obj, uint32_t at) {
    const uint32_t cnt = obj->style_cnt;
    std::memmove(&obj->styles[at], &obj->styles[at + 1], (cnt - at - 1) * sizeof(_kav_obj_style_t));
    obj->style_cnt = static_cast<uint16_t>(cnt - 1) & 0x3F;
    // The last entry frees the array and nulls the pointer, which lets the next insertion start
    // again from a null array instead of reallocating to size zero.
    if (obj->style_cnt == 0) {
        kav_mem_free(obj->styles);
        obj->styles = nullptr;
        return;
    }
    void *p = kav_mem_realloc(obj->styles, obj->style_cnt * sizeof(_kav_obj_style_t));
    if (p != nullptr) obj->styles = static_cast<_kav_obj_style_t *>(p);  // else the larger array stays
}

// Compares the whole selector with the part. Transition entries are stored with no state bits, so
// a plain part value finds them, while a selector carrying a state does not.
_kav_obj_style_t *styleFindTrans(const KavCGuiObject_t *obj, KavCGuiStyleSelector_t part) {
    for (uint32_t i = 0; i < obj->style_cnt; ++i)
        if (obj->styles[i].is_trans && obj->styles[i].selector == part) return &obj->styles[i];
    return nullptr;
}

// The transition style of a part, made at the front when missing.
KavCGuiStyle_t *styleGetOrMakeTrans(KavCGuiObject_t *obj, KavCGuiStyleSelector_t part) {
    _kav_obj_style_t *e = styleFindTrans(obj, part);
    if (e != nullptr) return e->style;
    // The record is allocated before the slot is opened, so either failure leaves the object's
    // array as it was. Slot 0 keeps transition entries ahead of the rest, where styleGetCore stops
    // looking at the first entry that is no transition.
    KavCGuiStyle_t *s = styleNewRecord();
    if (s == nullptr) return nullptr;
    e = styleInsertEntry(obj, 0);
    if (e == nullptr) {
        kav_mem_free(s);
        return nullptr;
    }
    e->style = s;
    e->selector = part & 0xFFFFFF;
    e->is_trans = 1;
    return s;
}

// ---------------------------------------------------------------------------
// Lookup

// The 32-bit word that holds an entry's selector (bits 0..23) and its local
// and transition bits (24, 25), read at once; _kav_obj_style_init checks the
// compiler laid the bits out so.
constexpr uint32_t kEntryTransBit = 1u << 25;
inline uint32_t styleEntryWord(const _kav_obj_style_t &e) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const uint8_t *>(&e) + offsetof(_kav_obj_style_t, style) + sizeof(e.style), sizeof w);
    return w;
}

// One object's entries for a part. Inline with its caller: it runs for every
// property read of every draw and layout step.
inline bool styleGetCore(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiStyleProp_t prop, uint32_t groupBit,
                         KavCGuiStyleValue_t *out) {
    const uint32_t cnt = obj->style_cnt;
    const _kav_obj_style_t *styles = obj->styles;
    uint32_t i = 0;
    // Transition values win over every other entry whatever the object's state. With skip_trans
    // set they are stepped over, which lets _kav_obj_style_create_transition read the values the
    // states themselves give.
    if (!obj->skip_trans) {
        for (; i < cnt && styles[i].is_trans; ++i) {
            const _kav_obj_style_t &e = styles[i];
            // The group bit is a cheap test: when the style holds nothing from the property's
            // group, the search through its properties is spared.
            if ((e.selector & 0xFF0000u) != part || !(e.style->has_group & groupBit)) continue;
            if (_kav_style_get_prop_inline(e.style, prop, out)) return true;
        }
    } else {
        while (i < cnt && styles[i].is_trans) ++i;
    }
    // -1 lies below every state number, so an entry for state 0 can still become the first match.
    int32_t best = -1;
    KavCGuiStyleValue_t bestValue{};
    const uint32_t objState = obj->state;
    // One mask tells whether an entry's part is the one asked for, all its
    // state bits are set and it is no transition: only such an entry's word,
    // masked, equals the part.
    const uint32_t mask = 0xFF0000u | (~objState & 0xFFFFu) | kEntryTransBit;
    // For state 0x0003, entries for 0x0000, 0x0001 and 0x0002 pass the mask while 0x0004 fails on
    // its unset bit. Of those that pass and hold the property, 0x0002 wins as the largest number.
    // The local bit is not in the mask, so local entries compete here too and win ties through
    // their earlier place.
    for (; i < cnt; ++i) {
        const _kav_obj_style_t &e = styles[i];
        if ((styleEntryWord(e) & mask) != part) continue;
        const uint32_t st = e.selector & 0xFFFFu;
        // `<=` and not `<`: among entries of equal state the first one in the array keeps the win.
        // That is what makes array order a priority.
        if (static_cast<int32_t>(st) <= best || !(e.style->has_group & groupBit)) continue;
        KavCGuiStyleValue_t v;
        if (!_kav_style_get_prop_inline(e.style, prop, &v)) continue;
        // No larger state can pass the mask than the object's own, so an exact match ends the
        // search at once.
        if (st == objState) {
            *out = v;
            return true;
        }
        best = static_cast<int32_t>(st);
        bestValue = v;
    }
    if (best < 0) return false;
    *out = bestValue;
    return true;
}

// Used for width and height alone; any property other than width would read the height default.
// The nearest class with a nonzero size decides, so zero means "ask the base class", and the
// result is zero when no class gives one.
KavCGuiStyleValue_t styleClassDefault(const KavCGuiObject_t *obj, KavCGuiStyleProp_t prop) {
    KavCGuiStyleValue_t v{};
    for (const KavCGuiObjClass_t *c = obj->class_p; c != nullptr; c = c->base_class) {
        const KavCGuiCoord_t d = prop == KAV_STYLE_WIDTH ? c->width_def : c->height_def;
        if (d != 0) {
            v.num = d;
            return v;
        }
    }
    return v;
}

// ---------------------------------------------------------------------------
// Transitions

_kav_obj_style_trans_t *transPrev(_kav_obj_style_trans_t *t) {
    return static_cast<_kav_obj_style_trans_t *>(_KavCLinkList_get_prev(&trans_ll, t));
}

void transAnimCb(void *var, int32_t v);
void transAnimStartCb(KavCGuiAnim_t *a);
void transAnimReadyCb(KavCGuiAnim_t *a);

// Cancels the running transitions of an object for a part (or any) and a
// property (or any), from the oldest up to (not including) `stop`.
void transDel(KavCGuiObject_t *obj, KavCGuiPart_t part, uint32_t prop, _kav_obj_style_trans_t *stop) {
    // New records are put at the head, so the tail is the oldest. Walking from the tail with
    // `stop` set to a record reaches just the ones made before it.
    if (!trans_ll_ready) return;
    _kav_obj_style_trans_t *t = static_cast<_kav_obj_style_trans_t *>(_KavCLinkList_get_tail(&trans_ll));
    while (t != nullptr && t != stop) {
        // Fetched now because the record may be unlinked and freed below.
        _kav_obj_style_trans_t *prev = transPrev(t);
        if (t->obj == obj && (part == KAV_GUI_PART_ANY || t->selector == part) &&
            (prop == KAV_STYLE_PROP_ANY || t->prop == prop)) {
            // The property leaves the transition style as well, otherwise the last animated value
            // would go on hiding the normal styles. The entry itself stays, even if its style is
            // now empty, so the array does not shift under callers that are looping over it.
            for (uint32_t i = 0; i < obj->style_cnt; ++i) {
                _kav_obj_style_t &e = obj->styles[i];
                if (e.is_trans && (part == KAV_GUI_PART_ANY || e.selector == part))
                    kav_style_remove_prop(e.style, static_cast<KavCGuiStyleProp_t>(t->prop));
            }
            // The animation has the record as its variable and its callbacks read through it, so
            // it is deleted before the record is freed.
            kav_anim_del(t, nullptr);
            _KavCLinkList_remove(&trans_ll, t);
            kav_mem_free(t);
        }
        t = prev;
    }
}

// The property list is expanded into case labels: entries of kind COLOR become `case id:` and the
// other kinds expand to nothing. A new kind in the list needs a line here and in
// transIsPointerProp, or neither will compile.
bool transIsColorProp(uint32_t prop) {
    switch (prop) {
#define KAV_STYLE_PROP_IS_COLOR_COLOR(id) case id:
#define KAV_STYLE_PROP_IS_COLOR_COORD(id)
#define KAV_STYLE_PROP_IS_COLOR_OPA(id)
#define KAV_STYLE_PROP_IS_COLOR_U8(id)
#define KAV_STYLE_PROP_IS_COLOR_U16(id)
#define KAV_STYLE_PROP_IS_COLOR_U32(id)
#define KAV_STYLE_PROP_IS_COLOR_PTR(id)
#define KAV_STYLE_DEFAULT_FONT 0
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) KAV_STYLE_PROP_IS_COLOR_##kind(id)
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
        return true;
        default: return false;
    }
}

bool transIsPointerProp(uint32_t prop) {
    switch (prop) {
#define KAV_STYLE_PROP_IS_PTR_PTR(id) case id:
#define KAV_STYLE_PROP_IS_PTR_COORD(id)
#define KAV_STYLE_PROP_IS_PTR_OPA(id)
#define KAV_STYLE_PROP_IS_PTR_U8(id)
#define KAV_STYLE_PROP_IS_PTR_U16(id)
#define KAV_STYLE_PROP_IS_PTR_U32(id)
#define KAV_STYLE_PROP_IS_PTR_COLOR(id)
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) KAV_STYLE_PROP_IS_PTR_##kind(id)
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
#undef KAV_STYLE_DEFAULT_FONT
        return true;
        default: return false;
    }
}

// Weights add up to 255, so the result stays between start and end. From 0 to 200 at step 128 the
// sum is 25600, which divided by 255 gives about 100. The step must be within 0..255, which
// transValueAt makes sure of before calling.
uint8_t transMixChannel(uint8_t start, uint8_t end, int32_t step) {
    return static_cast<uint8_t>(kav_color_div255(static_cast<uint32_t>(end) * static_cast<uint32_t>(step) +
                                                 static_cast<uint32_t>(start) * static_cast<uint32_t>(255 - step)));
}

// The value of a running transition at a step of 0..255 (the path may go
// beyond either end).
KavCGuiStyleValue_t transValueAt(const _kav_obj_style_trans_t *tr, int32_t step) {
    const uint32_t prop = tr->prop;
    // A filter descriptor cannot be blended, so it switches halfway: the start up to step 127, the
    // end from 128. When one side is null the other is used for the whole run, so a filter fading
    // to or from none stays in place until the transition is over.
    if (prop == KAV_STYLE_COLOR_FILTER_DSC) {
        if (tr->start_value.ptr != nullptr && (tr->end_value.ptr == nullptr || step <= 127)) return tr->start_value;
        return tr->end_value;
    }
    if (transIsColorProp(prop)) {
        // Channel by channel: mixing the 32-bit word as one number would
        // carry between channels.
        if (step <= 0) return tr->start_value;
        if (step >= 255) return tr->end_value;
        const KavCGuiColor_t s = tr->start_value.color;
        const KavCGuiColor_t e = tr->end_value.color;
        KavCGuiStyleValue_t v{};
        v.color.ch.blue = transMixChannel(s.ch.blue, e.ch.blue, step);
        v.color.ch.green = transMixChannel(s.ch.green, e.ch.green, step);
        v.color.ch.red = transMixChannel(s.ch.red, e.ch.red, step);
        v.color.ch.alpha = transMixChannel(s.ch.alpha, 255, step);
        return v;
    }
    if (transIsPointerProp(prop) || prop == KAV_STYLE_BORDER_SIDE || prop == KAV_STYLE_BORDER_POST ||
        prop == KAV_STYLE_BLEND_MODE) {
        // An address or an enumeration has no values between its ends.
        return step < 255 ? tr->start_value : tr->end_value;
    }
    // The ends are returned exactly, because the shift below divides by 256 and not 255. From 10
    // to 110, step 64 gives 10 + (6400 >> 8) = 35, and step 254 gives 109; step 255 must not go
    // through the formula.
    if (step <= 0) return tr->start_value;
    if (step >= 255) return tr->end_value;
    // 64 bits, since the difference of two 32-bit numbers, and its product with the step, may not
    // fit in 32.
    const int64_t diff = static_cast<int64_t>(tr->end_value.num) - tr->start_value.num;
    KavCGuiStyleValue_t v{};
    v.num = static_cast<int32_t>(tr->start_value.num + ((diff * step) >> 8));
    return v;
}

// Half the shorter side plus one, so a 100 by 40 object gives min(50, 20) + 1 = 21. It stands in
// for KAV_RADIUS_CIRCLE wherever a transition needs a real number.
int32_t transCircleRadius(const KavCGuiObject_t *obj) {
    return std::min(kav_area_get_width(&obj->coords) / 2, kav_area_get_height(&obj->coords) / 2) + 1;
}

// Compares all bytes of the value, not just the member in use. Values built for comparison should
// therefore start from `v{}`, as transValueAt does, before one member is set.
bool transValueEqual(const KavCGuiStyleValue_t &a, const KavCGuiStyleValue_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void transAnimCb(void *var, int32_t v) {
    _kav_obj_style_trans_t *tr = static_cast<_kav_obj_style_trans_t *>(var);
    _kav_obj_style_t *e = styleFindTrans(tr->obj, tr->selector);
    // The entry can be gone while the animation still runs; there is then nowhere to put the
    // value.
    if (e == nullptr) return;
    const KavCGuiStyleValue_t value = transValueAt(tr, v);
    KavCGuiStyleValue_t cur;
    // Neighbouring steps often give the same number: from 0 to 10, steps 26 to 51 all give 1.
    // Leaving early spares the refresh, with its invalidation and possible layout work, for such
    // steps.
    if (kav_style_get_prop(e->style, static_cast<KavCGuiStyleProp_t>(tr->prop), &cur) && transValueEqual(cur, value))
        return;
    kav_style_set_prop(e->style, static_cast<KavCGuiStyleProp_t>(tr->prop), value);
    kav_obj_refresh_style(tr->obj, tr->selector, static_cast<KavCGuiStyleProp_t>(tr->prop));
}

void transAnimStartCb(KavCGuiAnim_t *a) {
    _kav_obj_style_trans_t *tr = static_cast<_kav_obj_style_trans_t *>(a->var);
    const KavCGuiStyleProp_t prop = static_cast<KavCGuiStyleProp_t>(tr->prop);
    // The start is read again because an older transition of the same property may have moved the
    // shown value since this one was created. It must be read before transDel, which takes that
    // value out of the transition style.
    tr->start_value = kav_obj_get_style_prop(tr->obj, tr->selector, prop);
    // A full circle has no number to blend from: re-read, it is the radius
    // the circle has, as when the transition was made.
    if (prop == KAV_STYLE_RADIUS && tr->start_value.num == KAV_RADIUS_CIRCLE)
        tr->start_value.num = transCircleRadius(tr->obj);
    transDel(tr->obj, tr->selector, tr->prop, tr);  // older transitions of the same property
    _kav_obj_style_t *e = styleFindTrans(tr->obj, tr->selector);
    // transDel has just removed the property from this part's transition style. Putting the start
    // back keeps the object from showing its final value until the first step.
    if (e != nullptr) kav_style_set_prop(e->style, prop, tr->start_value);
}

void transAnimReadyCb(KavCGuiAnim_t *a) {
    _kav_obj_style_trans_t *tr = static_cast<_kav_obj_style_trans_t *>(a->var);
    // If another transition of the same property is still listed, both value and record stay. The
    // later one's start callback then removes this record through transDel, so the property does
    // not jump to its normal value in between.
    for (void *n = _KavCLinkList_get_head(&trans_ll); n != nullptr; n = _KavCLinkList_get_next(&trans_ll, n)) {
        const _kav_obj_style_trans_t *o = static_cast<const _kav_obj_style_trans_t *>(n);
        if (o != tr && o->obj == tr->obj && o->selector == tr->selector && o->prop == tr->prop) return;
    }
    _kav_obj_style_t *e = styleFindTrans(tr->obj, tr->selector);
    if (e == nullptr) return;
    // Copied out because the record is freed before the last use of these three.
    KavCGuiObject_t *obj = tr->obj;
    KavCGuiStyle_t *style = e->style;
    const KavCGuiStyleSelector_t part = tr->selector;
    kav_style_remove_prop(style, static_cast<KavCGuiStyleProp_t>(tr->prop));
    _KavCLinkList_remove(&trans_ll, tr);
    kav_mem_free(tr);
    // Removing the empty style frees it together with its entry. kav_obj_remove_style sees that it
    // is empty and asks for no refresh.
    if (kav_style_is_empty(style)) kav_obj_remove_style(obj, style, part);
}

void fadeAnimCb(void *obj, int32_t v) {
    kav_obj_set_local_style_prop(static_cast<KavCGuiObject_t *>(obj), KAV_STYLE_OPA,
                                 kav_style_value_OPA(static_cast<uint8_t>(v)), 0);
}

// Drops the local opacity that fadeAnimCb wrote, so the object's other styles decide again. Fading
// out has no such callback, and its last value stays as a local property.
void fadeInAnimReady(KavCGuiAnim_t *a) {
    kav_obj_remove_local_style_prop(static_cast<KavCGuiObject_t *>(a->var), KAV_STYLE_OPA, 0);
}

// ---------------------------------------------------------------------------
// Refresh

void refreshChildren(KavCGuiObject_t *obj) {
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        // Invalidated before and after the event, since the handler may change how far the child
        // draws: first the old area, then the new one. After KAV_RES_INV the child is not touched
        // again, nor are its children.
        kav_gui_obj_invalidate(c);
        if (kav_gui_event_send(c, KAV_EVENT_STYLE_CHANGED, nullptr) == KAV_RES_INV) continue;
        kav_gui_obj_invalidate(c);
        refreshChildren(c);
    }
}

// A null style matches an object that has at least one entry, which turns a report for null into a
// refresh of each styled object.
bool styleUses(const KavCGuiObject_t *obj, const KavCGuiStyle_t *style) {
    for (uint32_t i = 0; i < obj->style_cnt; ++i)
        if (style == nullptr || obj->styles[i].style == style) return true;
    return false;
}

void reportStyleChangeIn(KavCGuiObject_t *obj, const KavCGuiStyle_t *style) {
    if (obj->style_cnt > 0 && styleUses(obj, style)) kav_obj_refresh_style(obj, KAV_GUI_PART_ANY, KAV_STYLE_PROP_ANY);
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i)
        reportStyleChangeIn(kav_gui_obj_get_child(obj, static_cast<int32_t>(i)), style);
}

bool styleHoldsAny(const KavCGuiStyle_t *s, const KavCGuiStyleProp_t *props, size_t n) {
    KavCGuiStyleValue_t v;
    for (size_t i = 0; i < n; ++i)
        if (kav_style_get_prop(s, props[i], &v)) return true;
    return false;
}

}  // namespace

void _kav_obj_style_init(void) {
    _kav_obj_style_t probe{};
    // The digits all differ, so a shifted or reordered field shows up. The expected word is
    // 0x2ABCDEF: the selector in bits 0 to 23 and the transition bit at 25. styleGetCore's mask
    // gives wrong matches if this does not hold.
    probe.selector = 0xABCDEFu;
    probe.is_trans = 1;
    KAV_ASSERT_MSG(styleEntryWord(probe) == (0xABCDEFu | kEntryTransBit), "style entry bit layout");
    // A second init leaves a list already in use as it is, running transitions included.
    if (!trans_ll_ready) {
        _kavCLinkList_init(&trans_ll, sizeof(_kav_obj_style_trans_t));
        trans_ll_ready = true;
    }
    style_refr = true;
}

void _kav_obj_style_deinit(void) {
    if (trans_ll_ready) _KavCLinkList_clear(&trans_ll);
    trans_ll_ready = false;
    style_refr = true;
}

uint32_t _kav_obj_style_trans_count(void) { return trans_ll_ready ? _KavCLinkList_get_len(&trans_ll) : 0; }

void kavCGuiObject_addStyle(KavCGuiObject_t *obj, KavCGuiStyle_t *style, KavCGuiStyleSelector_t selector) {
    // Running transitions for this selector are cancelled first, so their values do not hide what
    // the new style brings.
    transDel(obj, selector, KAV_STYLE_PROP_ANY, nullptr);
    uint32_t at = 0;
    while (at < obj->style_cnt && (obj->styles[at].is_local || obj->styles[at].is_trans)) ++at;
    // Placed after the transition and local entries but before styles added earlier, so among
    // equal states the latest added wins. The pointer is stored and not copied: the style must
    // live until it is removed from the object.
    _kav_obj_style_t *e = styleInsertEntry(obj, at);
    if (e == nullptr) return;  // full or out of memory: the style is not added
    e->style = style;
    e->selector = selector & 0xFFFFFF;
    kav_obj_refresh_style(obj, selector, KAV_STYLE_PROP_ANY);
}

// KAV_STATE_ANY, KAV_GUI_PART_ANY and a null style each act as a wildcard, and an entry goes when
// all three tests agree. Local and transition styles belong to the object and are freed here;
// added styles remain the caller's.
void kav_obj_remove_style(KavCGuiObject_t *obj, KavCGuiStyle_t *style, KavCGuiStyleSelector_t selector) {
    const KavCGuiState_t state = kav_obj_style_get_selector_state(selector);
    const KavCGuiPart_t part = kav_obj_style_get_selector_part(selector);
    // Asked before the loop: a local or transition style is freed in it.
    const bool refresh = style == nullptr || !kav_style_is_empty(style);
    bool removed = false;
    uint32_t i = 0;
    while (i < obj->style_cnt) {
        _kav_obj_style_t &e = obj->styles[i];
        const KavCGuiState_t st = kav_obj_style_get_selector_state(e.selector);
        const KavCGuiPart_t pt = kav_obj_style_get_selector_part(e.selector);
        if ((state != KAV_STATE_ANY && st != state) || (part != KAV_GUI_PART_ANY && pt != part) ||
            (style != nullptr && style != e.style)) {
            ++i;
            continue;
        }
        // Done while the style still exists, because transDel removes properties from it. It also
        // stops the animations that would look for this entry later.
        if (e.is_trans) transDel(obj, part, KAV_STYLE_PROP_ANY, nullptr);
        if (e.is_local || e.is_trans) {
            // Cancelling transitions may not move entries; the reference stays good.
            kav_style_reset(obj->styles[i].style);
            kav_mem_free(obj->styles[i].style);
        }
        // The next entry slides into place i, so i is not advanced; moving on would pass over it.
        styleRemoveEntry(obj, i);
        removed = true;
    }
    if (removed && refresh) kav_obj_refresh_style(obj, part, KAV_STYLE_PROP_ANY);
}

// An inherited property is looked for in the asked part, then in the main part of the same object,
// then in the main part of each ancestor. Each object is matched against its own state. A property
// that is not inherited is read from the asked part alone before the default is taken.
KavCGuiStyleValue_t kav_obj_get_style_prop(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiStyleProp_t prop) {
    const uint32_t groupBit = 1u << _kav_style_get_prop_group_inline(prop);
    const uint8_t flags = prop <= _KAV_STYLE_LAST_BUILT_IN_PROP ? _kav_style_builtin_prop_flag_lookup_table[prop]
                                                                : _kav_style_prop_lookup_flags(prop);
    const bool inherit = (flags & KAV_STYLE_PROP_FLAG_INHERIT) != 0;
    const KavCGuiObject_t *cur = obj;
    KavCGuiPart_t curPart = part;
    KavCGuiStyleValue_t v;
    while (cur != nullptr) {
        if (cur->style_cnt > 0 && styleGetCore(cur, curPart, prop, groupBit, &v)) return v;
        if (!inherit) {
            // Size falls back to the object's class before the general default, but just for the
            // main part.
            if ((prop == KAV_STYLE_WIDTH || prop == KAV_STYLE_HEIGHT) && part == KAV_GUI_PART_MAIN)
                return styleClassDefault(obj, prop);
            return kav_style_prop_get_default(prop);
        }
        if (curPart != KAV_GUI_PART_MAIN) {
            curPart = KAV_GUI_PART_MAIN;
            continue;
        }
        cur = kav_gui_obj_from_core(cur->core.parent);
    }
    return kav_style_prop_get_default(prop);
}

void kav_obj_set_local_style_prop(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t value,
                                  KavCGuiStyleSelector_t selector) {
    const uint32_t sel = selector & 0xFFFFFF;
    KavCGuiStyle_t *style = nullptr;
    uint32_t lastLocalOrTrans = 0;
    for (uint32_t i = 0; i < obj->style_cnt; ++i) {
        const _kav_obj_style_t &e = obj->styles[i];
        if (e.is_local && e.selector == sel) {
            style = e.style;
            break;
        }
        // Remembers the place after the last local or transition entry, so a new local entry goes
        // behind those and ahead of the added styles, as the array's order requires.
        if (e.is_local || e.is_trans) lastLocalOrTrans = i + 1;
    }
    if (style == nullptr) {
        style = styleNewRecord();
        if (style == nullptr) return;
        // As in styleGetOrMakeTrans, the record comes first and is freed again if no slot can be
        // had, leaving the object unchanged.
        _kav_obj_style_t *e = styleInsertEntry(obj, lastLocalOrTrans);
        if (e == nullptr) {
            kav_mem_free(style);
            return;
        }
        e->style = style;
        e->selector = sel & 0xFFFFFFu;
        e->is_local = 1;
    }
    kav_style_set_prop(style, prop, value);
    kav_obj_refresh_style(obj, selector, prop);
}

// Looks at the local entry with exactly this selector. State matching, inheritance and defaults
// play no part, so false means the property was not set locally for it.
bool kav_obj_get_local_style_prop(const KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t *value,
                                  KavCGuiStyleSelector_t selector) {
    const uint32_t sel = selector & 0xFFFFFF;
    for (uint32_t i = 0; i < obj->style_cnt; ++i)
        if (obj->styles[i].is_local && obj->styles[i].selector == sel)
            return kav_style_get_prop(obj->styles[i].style, prop, value);
    return false;
}

// The entry stays in the array even when its style no longer holds anything, and a later set with
// the same selector uses it again.
bool kav_obj_remove_local_style_prop(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleSelector_t selector) {
    const uint32_t sel = selector & 0xFFFFFF;
    for (uint32_t i = 0; i < obj->style_cnt; ++i)
        if (obj->styles[i].is_local && obj->styles[i].selector == sel)
            return kav_style_remove_prop(obj->styles[i].style, prop);
    return false;
}

void kav_obj_refresh_style(KavCGuiObject_t *obj, KavCGuiStyleSelector_t selector, KavCGuiStyleProp_t prop) {
    if (!style_refr) return;
    const KavCGuiPart_t part = kav_obj_style_get_selector_part(selector);
    const bool isMain = part == KAV_GUI_PART_MAIN || part == KAV_GUI_PART_ANY;
    const bool any = prop == KAV_STYLE_PROP_ANY;
    const uint8_t flags = _kav_style_prop_lookup_flags(prop);
    // Every property may have changed: that includes the layout ones, so the
    // object's own layout is redone too (not only its parent's).
    const bool layout = any || (flags & KAV_STYLE_PROP_FLAG_LAYOUT);
    // A position property moves the object: its kept surface stays as it is.
    const bool movingProp = prop == KAV_STYLE_X || prop == KAV_STYLE_Y || prop == KAV_STYLE_ALIGN ||
                            prop == KAV_STYLE_TRANSLATE_X || prop == KAV_STYLE_TRANSLATE_Y;
    // The previous mark is kept and put back by the scope guard on each way out, including the
    // early return below. Nested refreshes therefore restore the outer object's mark.
    const KavCGuiObject_t *wasMoving = movingProp ? _kav_gui_damage_moving(obj) : nullptr;
    auto endMove = kav::scope_exit([&] {
        if (movingProp) _kav_gui_damage_moving(wasMoving);
    });
    // Covers the area the object takes now. The second invalidation below comes after the event
    // and the new draw size, and covers the area it takes then.
    kav_gui_obj_invalidate(obj);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (layout) {
        // A part other than main can still change the object's size when that size follows its
        // content, so such objects are laid out again as well.
        const bool contentSized = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT ||
                                  kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT;
        if (isMain || contentSized) {
            // After KAV_RES_INV the object may no longer exist, so nothing below may touch it. The
            // scope guard does not use it either.
            if (kav_gui_event_send(obj, KAV_EVENT_STYLE_CHANGED, nullptr) == KAV_RES_INV) return;
            kav_gui_obj_mark_layout_as_dirty(obj);
        }
        if (isMain && parent != nullptr) kav_gui_obj_mark_layout_as_dirty(parent);
    }
    if (any || (flags & KAV_STYLE_PROP_FLAG_EXT_DRAW)) kav_gui_obj_refresh_ext_draw_size(obj);
    kav_gui_obj_invalidate(obj);
    // Children take inherited values from this object, so those that affect their layout or draw
    // size must be passed down. Inherited properties that change neither are left out.
    if (part != KAV_GUI_PART_SCROLLBAR &&
        (any || ((flags & KAV_STYLE_PROP_FLAG_INHERIT) &&
                 (flags & (KAV_STYLE_PROP_FLAG_LAYOUT | KAV_STYLE_PROP_FLAG_EXT_DRAW)))))
        refreshChildren(obj);
}

void kav_obj_enable_style_refresh(bool en) { style_refr = en; }
bool _kav_obj_style_refresh_enabled(void) { return style_refr; }

// For a shared style edited in place: each screen of each display, apart from its top and system
// layers, is searched and the objects holding the style are refreshed in full.
void kav_obj_report_style_change(KavCGuiStyle_t *style) {
    if (!style_refr) return;
    for (KavCGuiDisp_t *d = kav_disp_get_next(nullptr); d != nullptr; d = kav_disp_get_next(d)) {
        for (uint32_t i = 0; i < d->screen_cnt; ++i) {
            KavCGuiObject_t *scr = d->screens[i];
            if (scr == d->top_layer || scr == d->sys_layer) continue;
            reportStyleChangeIn(scr, style);
        }
    }
}

// Tells how much work a state change needs: 0 for none, 1 for a redraw, 2 when the extra draw size
// may change, 3 when the layout may. It goes by which properties the entries hold and does not
// compare values, so equal values still count.
uint8_t _kav_obj_style_state_compare(KavCGuiObject_t *obj, KavCGuiState_t state1, KavCGuiState_t state2) {
    static const KavCGuiStyleProp_t kLayoutProps[] = {
        KAV_STYLE_PAD_TOP,     KAV_STYLE_PAD_BOTTOM,   KAV_STYLE_PAD_LEFT,      KAV_STYLE_PAD_RIGHT,
        KAV_STYLE_PAD_COLUMN,  KAV_STYLE_PAD_ROW,      KAV_STYLE_LAYOUT,        KAV_STYLE_TRANSLATE_X,
        KAV_STYLE_TRANSLATE_Y, KAV_STYLE_WIDTH,        KAV_STYLE_HEIGHT,        KAV_STYLE_MIN_WIDTH,
        KAV_STYLE_MAX_WIDTH,   KAV_STYLE_MIN_HEIGHT,   KAV_STYLE_MAX_HEIGHT,    KAV_STYLE_BORDER_WIDTH,
        KAV_STYLE_TRANSFORM_ANGLE, KAV_STYLE_TRANSFORM_ZOOM};
    static const KavCGuiStyleProp_t kExtDrawProps[] = {
        KAV_STYLE_TRANSFORM_WIDTH, KAV_STYLE_TRANSFORM_HEIGHT, KAV_STYLE_OUTLINE_OPA, KAV_STYLE_OUTLINE_PAD,
        KAV_STYLE_OUTLINE_WIDTH,   KAV_STYLE_SHADOW_WIDTH,     KAV_STYLE_SHADOW_OPA,  KAV_STYLE_SHADOW_OFS_X,
        KAV_STYLE_SHADOW_OFS_Y,    KAV_STYLE_SHADOW_SPREAD,    KAV_STYLE_LINE_WIDTH};
    uint8_t res = 0;
    for (uint32_t i = 0; i < obj->style_cnt; ++i) {
        const _kav_obj_style_t &e = obj->styles[i];
        if (e.is_trans) continue;
        const KavCGuiState_t st = kav_obj_style_get_selector_state(e.selector);
        // An entry applies when all its state bits are set in the object's state. Going from
        // 0x0000 to 0x0020, an entry for 0x0020 applies in the second only and counts, while one
        // for 0x0000 applies in both and is passed over.
        const bool in1 = (st & ~state1) == 0;
        const bool in2 = (st & ~state2) == 0;
        if (in1 == in2) continue;
        if (styleHoldsAny(e.style, kLayoutProps, sizeof kLayoutProps / sizeof kLayoutProps[0])) return 3;
        if (styleHoldsAny(e.style, kExtDrawProps, sizeof kExtDrawProps / sizeof kExtDrawProps[0]))
            res = 2;
        else if (res < 1)
            res = 1;
    }
    return res;
}

void _kav_obj_style_create_transition(KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiState_t prev_state,
                                      KavCGuiState_t new_state, const _kav_obj_style_trans_dsc_t *tr) {
    if (!trans_ll_ready) return;
    const KavCGuiStyleProp_t prop = static_cast<KavCGuiStyleProp_t>(tr->prop);
    // Both ends are read with transitions hidden, since a running one would give the same value
    // for both states and look like no change. On each way out from here on the object is left in
    // new_state.
    obj->skip_trans = 1;
    obj->state = prev_state;
    KavCGuiStyleValue_t v1 = kav_obj_get_style_prop(obj, part, prop);
    obj->state = new_state;
    KavCGuiStyleValue_t v2 = kav_obj_get_style_prop(obj, part, prop);
    obj->skip_trans = 0;
    if (transValueEqual(v1, v2)) return;
    // The start is what shows now, a running transition included.
    obj->state = prev_state;
    v1 = kav_obj_get_style_prop(obj, part, prop);
    obj->state = new_state;

    // Everything that can fail comes before anything is changed, and what
    // was made is taken back when a later step fails.
    _kav_obj_style_trans_t *rec = static_cast<_kav_obj_style_trans_t *>(_KavCLinkList_ins_head(&trans_ll));
    if (rec == nullptr) return;
    // Until its fields are filled in below, a null object keeps the record from matching any
    // search of the list.
    std::memset(rec, 0, sizeof *rec);
    const bool hadTransStyle = styleFindTrans(obj, part) != nullptr;
    KavCGuiStyle_t *ts = styleGetOrMakeTrans(obj, part);
    KavCGuiStyleValue_t heldBefore{};
    const bool held = ts != nullptr && kav_style_get_prop(ts, prop, &heldBefore);
    // The start value is held from this moment, so the object does not jump to the new state's
    // value while a delay runs.
    if (ts != nullptr) kav_style_set_prop(ts, prop, v1);
    KavCGuiStyleValue_t check;
    // Reading the property back shows whether setting it worked. If not, the record goes, and the
    // transition style too, but only when this call made it; an older one may still serve other
    // properties.
    if (ts == nullptr || !kav_style_get_prop(ts, prop, &check)) {
        _KavCLinkList_remove(&trans_ll, rec);
        kav_mem_free(rec);
        if (ts != nullptr && !hadTransStyle) kav_obj_remove_style(obj, ts, part);
        return;
    }
    // KAV_RADIUS_CIRCLE is a marker and not a length, so blending with it would give meaningless
    // radii. Either end is replaced by the radius the circle really has at the object's present
    // size.
    if (prop == KAV_STYLE_RADIUS) {
        const int32_t half = transCircleRadius(obj);
        if (v1.num == KAV_RADIUS_CIRCLE) v1.num = half;
        if (v2.num == KAV_RADIUS_CIRCLE) v2.num = half;
    }
    rec->obj = obj;
    rec->prop = tr->prop;
    rec->selector = part;
    rec->start_value = v1;
    rec->end_value = v2;

    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = rec;
    a.exec_cb = transAnimCb;
    a.start_cb = transAnimStartCb;
    a.ready_cb = transAnimReadyCb;
    a.path_cb = tr->path_cb != nullptr ? tr->path_cb : kav_anim_path_linear;
    a.start_value = 0;
    a.end_value = 255;
    a.time = static_cast<int32_t>(tr->time & 0xFFFFu);
    // A delay is a negative starting time: 200 becomes -200, and the animation counts up to 0
    // before it begins. Time and delay are both cut to their low 16 bits.
    a.act_time = -static_cast<int32_t>(tr->delay & 0xFFFFu);
    a.early_apply = 0;
    if (kav_anim_start(&a) == nullptr) {
        // Without its animation the transition would hold the start value
        // for ever: take it back whole.
        _KavCLinkList_remove(&trans_ll, rec);
        kav_mem_free(rec);
        if (held)
            kav_style_set_prop(ts, prop, heldBefore);
        else
            kav_style_remove_prop(ts, prop);
        // The style is empty here when no other transition of this part uses it. Removing it frees
        // it, so `ts` must not be used afterwards.
        if (kav_style_is_empty(ts)) kav_obj_remove_style(obj, ts, part);
    }
}

// Gives the colour back unchanged without an object, a filter, a callback, or with a filter
// opacity of 0. Otherwise the descriptor itself is handed to its callback, which can read its own
// data from it.
KavCGuiColor_t _kav_obj_style_apply_color_filter(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiColor_t color) {
    if (obj == nullptr) return color;
    const KavCGuiColorFilterDsc_t *f =
        static_cast<const KavCGuiColorFilterDsc_t *>(kav_obj_get_style_prop(obj, part, KAV_STYLE_COLOR_FILTER_DSC).ptr);
    if (f == nullptr || f->filter_cb == nullptr) return color;
    const int32_t opa = kav_obj_get_style_prop(obj, part, KAV_STYLE_COLOR_FILTER_OPA).num;
    if (opa == 0) return color;
    return f->filter_cb(f, color, static_cast<KavCGuiOpa_t>(opa));
}

void kav_obj_fade_in(KavCGuiObject_t *obj, uint32_t time, uint32_t delay) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = obj;
    a.start_value = 0;
    a.end_value = 255;
    a.exec_cb = fadeAnimCb;
    a.ready_cb = fadeInAnimReady;
    // Clamped to the largest signed 32-bit number, so that the conversion cannot turn negative and
    // the negated delay still fits.
    a.time = static_cast<int32_t>(time > 0x7FFFFFFFu ? 0x7FFFFFFFu : time);
    a.act_time = -static_cast<int32_t>(delay > 0x7FFFFFFFu ? 0x7FFFFFFFu : delay);
    kav_anim_start(&a);
}

void kav_obj_fade_out(KavCGuiObject_t *obj, uint32_t time, uint32_t delay) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = obj;
    // Starts from the opacity in effect now, so an object already half transparent does not flash
    // to full before fading.
    a.start_value = kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_OPA).num;
    a.end_value = 0;
    a.exec_cb = fadeAnimCb;
    a.time = static_cast<int32_t>(time > 0x7FFFFFFFu ? 0x7FFFFFFFu : time);
    a.act_time = -static_cast<int32_t>(delay > 0x7FFFFFFFu ? 0x7FFFFFFFu : delay);
    kav_anim_start(&a);
}

void kav_style_transition_dsc_init(KavCGuiStyleTransitionDsc_t *tr, const uint32_t props[],
                                   KavCGuiAnimPathCb_t path_cb, uint32_t time, uint32_t delay) {
    // Only the pointer is kept, so the property array must outlive the descriptor.
    tr->props = props;
    tr->path_cb = path_cb != nullptr ? path_cb : kav_anim_path_linear;
    tr->time = time;
    tr->delay = delay;
}

// Expands the property list once more, this time into one typed setter per property. Each wraps
// its argument in a style value and passes it to kav_obj_set_local_style_prop, so the storing and
// refreshing rules there hold for all of them.
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def)                                                         \
    void kav_obj_set_style_##name(KavCGuiObject_t *obj, KAV_STYLE_ARG_##kind value, KavCGuiStyleSelector_t selector) { \
        kav_obj_set_local_style_prop(obj, KAV_STYLE_##NAME, kav_style_value_##kind(value), selector);           \
    }
#define KAV_STYLE_DEFAULT_FONT 0
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_DEFAULT_FONT
#undef KAV_STYLE_PROP
