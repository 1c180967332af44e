// kavCGui/core/KavCGuiObject.cpp
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjEvent.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDraw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstring>

// Creates GUI objects, runs their class chains and keeps their flags, states and type queries.
// Creation takes two calls: kav_gui_obj_class_create_obj allocates a zeroed record and links it
// under a parent or into the default display's screens, then kav_gui_obj_class_init_obj applies
// the theme, runs the constructors, refreshes the styles once and tells the parent. Destruction
// runs the class chain the other way. Flag and state setters also mark what must be redrawn or
// laid out again. Groups and the theme are reached through one shared hook record, where a null
// hook skips its step.
const KavCGuiObjClass_t kav_gui_obj_class = {
    nullptr,                     // base_class
    nullptr,                     // core_class_p
    kav_gui_obj_constructor,     // gui_constructor_cb
    kav_gui_obj_destructor,      // gui_destructor_cb
    kav_gui_obj_event,           // gui_event_cb
    130,                         // width_def
    130,                         // height_def
    KAV_GUI_OBJ_CLASS_FALSE,     // editable
    KAV_GUI_OBJ_CLASS_FALSE,     // group_def
    sizeof(KavCGuiObject_t),     // instance_size
};

namespace {

KavCGuiObjHooks_t obj_hooks{};

}  // namespace

void _kav_gui_obj_set_hooks(const KavCGuiObjHooks_t *hooks) {
    obj_hooks = hooks != nullptr ? *hooks : KavCGuiObjHooks_t{};
}

const KavCGuiObjHooks_t *_kav_gui_obj_hooks(void) { return &obj_hooks; }

namespace {

// Sizes the scratch buffer in kav_gui_obj_set_state and bounds the collector that fills it, so
// both must go on using this one constant.
constexpr uint32_t kMaxTransCandidates = 32;

// A class that leaves its size at 0 gets the nearest base's size, so a class adding fields must
// state its own. With no size in the chain the result is 0, which kav_gui_obj_class_create_obj
// refuses.
uint32_t objClassInstanceSize(const KavCGuiObjClass_t *c) {
    for (; c != nullptr; c = c->base_class)
        if (c->instance_size != 0) return c->instance_size;
    return 0;
}

const KavCObject_class_t *objCoreClass(const KavCGuiObjClass_t *c) {
    for (; c != nullptr; c = c->base_class)
        if (c->core_class_p != nullptr) return c->core_class_p;
    return &kavCObject_class;
}

// The recursion reaches the root class first, and class_p is set only after the bases return, so
// each constructor sees the object as being of its own class.
void objConstructChain(const KavCGuiObjClass_t *c, KavCGuiObject_t *obj) {
    if (c == nullptr) return;
    objConstructChain(c->base_class, obj);  // base class first
    obj->class_p = c;
    if (c->gui_constructor_cb != nullptr) c->gui_constructor_cb(c, obj);
}

// Appends a screen to the display's screen array.
bool objAddScreen(KavCGuiDisp_t *d, KavCGuiObject_t *scr) {
    void *p = kav_mem_realloc(d->screens, (static_cast<size_t>(d->screen_cnt) + 1) * sizeof(KavCGuiObject_t *));
    if (p == nullptr) return false;
    d->screens = static_cast<KavCGuiObject_t **>(p);
    d->screens[d->screen_cnt++] = scr;
    return true;
}

// Collects the transition candidates of a state change: at most 32, from the
// KAV_STYLE_TRANSITION values of the non-transition entries active in the new
// state, the most specific style's entry for a part and property winning.
uint32_t objCollectTransitions(const KavCGuiObject_t *obj, KavCGuiState_t new_state,
                               _kav_obj_style_trans_dsc_t *ts) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < obj->style_cnt && n < kMaxTransCandidates; ++i) {
        const _kav_obj_style_t &e = obj->styles[i];
        if (e.is_trans) continue;
        const KavCGuiState_t st = kav_obj_style_get_selector_state(e.selector);
        // Skips an entry that needs a state bit the new state lacks: selector state 0x21 against
        // new state 0x20 leaves 0x1, while selector state 0 fits every new state.
        if (st & ~new_state) continue;
        KavCGuiStyleValue_t v;
        if (!kav_style_get_prop(e.style, KAV_STYLE_TRANSITION, &v) || v.ptr == nullptr) continue;
        const KavCGuiStyleTransitionDsc_t *tr = static_cast<const KavCGuiStyleTransitionDsc_t *>(v.ptr);
        const KavCGuiPart_t part = kav_obj_style_get_selector_part(e.selector);
        for (const uint32_t *p = tr->props; p != nullptr && *p != 0 && n < kMaxTransCandidates; ++p) {
            bool covered = false;
            // A candidate already taken shuts this one out only with the same property and part
            // and a state value at least as high: one taken at 0x20 blocks a later 0, and of two
            // equal states the first stays.
            for (uint32_t k = 0; k < n; ++k) {
                if (ts[k].prop == *p && kav_obj_style_get_selector_part(ts[k].selector) == part &&
                    kav_obj_style_get_selector_state(ts[k].selector) >= st) {
                    covered = true;
                    break;
                }
            }
            if (covered) continue;
            ts[n].time = tr->time;
            ts[n].delay = tr->delay;
            ts[n].path_cb = tr->path_cb;
            ts[n].prop = *p;
            ts[n].selector = e.selector;
            ++n;
        }
    }
    return n;
}

}  // namespace

KavCGuiObject_t *kav_gui_obj_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_gui_obj_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

KavCGuiObject_t *kav_gui_obj_class_create_obj(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *parent) {
    if (class_p == nullptr) return nullptr;
    const uint32_t size = objClassInstanceSize(class_p);
    if (size < sizeof(KavCGuiObject_t)) return nullptr;
    KavCGuiObject_t *obj = static_cast<KavCGuiObject_t *>(kav_mem_alloc(size));
    if (obj == nullptr) return nullptr;
    // Clears the whole instance, including what a derived class adds after the base record. A null
    // spec_attr and a zero style count are what the other methods take as having none.
    std::memset(obj, 0, size);
    obj->class_p = class_p;
    obj->core.class_p = objCoreClass(class_p);
    if (parent != nullptr) {
        if (!_kav_obj_tree_link_child(&obj->core, &parent->core)) {
            kav_mem_free(obj);
            return nullptr;
        }
        return obj;
    }
    KavCGuiDisp_t *d = kav_disp_get_default();
    // Adding the screen is the last step that can fail, so an error needs only the record freed
    // and no screen entry taken back.
    if (d == nullptr || !objAddScreen(d, obj)) {
        kav_mem_free(obj);
        return nullptr;
    }
    // Coordinates are inclusive, hence the minus one: 320 pixels across give x2 = 319.
    kav_area_set(&obj->coords, 0, 0, static_cast<KavCGuiCoord_t>(kav_disp_get_hor_res(d) - 1),
                 static_cast<KavCGuiCoord_t>(kav_disp_get_ver_res(d) - 1));
    return obj;
}

void kav_gui_obj_class_init_obj(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    kav_gui_obj_mark_layout_as_dirty(obj);
    // The theme and the constructors may add several styles; refreshing is held off so that the
    // single refresh below covers them all.
    kav_obj_enable_style_refresh(false);
    if (obj_hooks.apply_theme != nullptr) obj_hooks.apply_theme(obj);
    kav_gui_obj_construct(obj);
    kav_obj_enable_style_refresh(true);
    kav_obj_refresh_style(obj, KAV_GUI_PART_ANY, KAV_STYLE_PROP_ANY);
    kav_gui_obj_refresh_self_size(obj);
    KavCGuiGroup_t *const group = obj_hooks.group_default != nullptr ? obj_hooks.group_default() : nullptr;
    if (group != nullptr && kav_gui_obj_is_group_def(obj) && obj_hooks.group_add != nullptr)
        obj_hooks.group_add(group, obj);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent != nullptr) {
        kav_gui_event_send(parent, KAV_EVENT_CHILD_CHANGED, obj);
        kav_gui_event_send(parent, KAV_EVENT_CHILD_CREATED, obj);
        kav_gui_obj_invalidate(obj);
    }
}

void kav_gui_obj_construct(KavCGuiObject_t *obj) {
    const KavCGuiObjClass_t *own = obj->class_p;
    objConstructChain(own, obj);
    obj->class_p = own;
}

// Runs from the object's class to the root, so a derived destructor runs before its base's data is
// released. class_p is not restored: it ends at the root class.
void _kav_gui_obj_destruct(KavCGuiObject_t *obj) {
    const KavCGuiObjClass_t *c = obj->class_p;
    while (c != nullptr) {
        obj->class_p = c;
        if (c->gui_destructor_cb != nullptr) c->gui_destructor_cb(c, obj);
        if (c->base_class == nullptr) break;
        c = c->base_class;
    }
}

void kav_gui_obj_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent != nullptr) {
        const KavCGuiCoord_t padTop = kav_obj_get_style_coord(parent, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP);
        const KavCGuiCoord_t padLeft = kav_obj_get_style_coord(parent, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT);
        // Places the object at the parent's padded corner, moved by the scroll: parent y1 100,
        // padding 10 and scroll 30 give y1 = 80. y2 = 79 then makes the height 0, since both ends
        // are inclusive.
        obj->coords.y1 = kav_coord_add(kav_coord_add(parent->coords.y1, padTop), -kav_obj_get_scroll_top(parent));
        obj->coords.y2 = kav_coord_add(obj->coords.y1, -1);
        obj->coords.x1 = kav_coord_add(kav_coord_add(parent->coords.x1, padLeft), -kav_obj_get_scroll_left(parent));
        obj->coords.x2 = kav_coord_add(obj->coords.x1, -1);
        // Assigned, not merged, so this replaces flags set before the constructor ran; derived
        // constructors run later and can adjust them. The value is the screen's 0x1876 plus
        // gesture bubbling, press lock and both scroll chain bits (0x8000 + 0x2000 + 0x300).
        obj->flags = 0xBB76;
    } else {
        obj->flags = 0x1876;
    }
}

void kav_gui_obj_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    _kav_gui_event_mark_deleted(obj);
    kav_obj_enable_style_refresh(false);
    kav_obj_remove_style(obj, nullptr, KAV_GUI_SELECTOR_ANY);
    kav_obj_enable_style_refresh(true);
    kav_anim_del(obj, nullptr);
    if (obj->spec_attr != nullptr) {
        // The group link lives in spec_attr, so the object must leave its group before that block
        // is freed. The object record itself is not freed here.
        if (obj_hooks.group_remove != nullptr) obj_hooks.group_remove(obj);
        kav_mem_free(obj->spec_attr->event_dsc);
        kav_mem_free(obj->spec_attr);
        obj->spec_attr = nullptr;
    }
}

void kav_gui_obj_add_flag(KavCGuiObject_t *obj, KavCGuiObjFlag_t f) {
    // Read before the flags change, so that the later comparison shows whether the layout gains or
    // loses this object.
    const bool wasPositioned = kav_gui_obj_is_layout_positioned(obj);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (f & KAV_GUI_OBJ_FLAG_HIDDEN) {
        // Marks the area while the object is still shown. The parent's scrollbars are marked both
        // before and after the change, because their old and new places may differ.
        kav_gui_obj_invalidate(obj);
        if (parent != nullptr) kav_obj_scrollbar_invalidate(parent);
    }
    obj->flags |= f;
    if (f & KAV_GUI_OBJ_FLAG_HIDDEN) kav_gui_obj_invalidate(obj);
    if (wasPositioned != kav_gui_obj_is_layout_positioned(obj) ||
        (f & (KAV_GUI_OBJ_FLAG_LAYOUT_1 | KAV_GUI_OBJ_FLAG_LAYOUT_2))) {
        if (parent != nullptr) kav_gui_obj_mark_layout_as_dirty(parent);
        kav_gui_obj_mark_layout_as_dirty(obj);
    }
    if (f & KAV_GUI_OBJ_FLAG_SCROLLABLE) kav_obj_scrollbar_invalidate(obj);
    // A hidden child no longer extends its parent's content: the parent's
    // scrollbars change with it.
    if ((f & KAV_GUI_OBJ_FLAG_HIDDEN) && parent != nullptr) kav_obj_scrollbar_invalidate(parent);
}

void kav_gui_obj_clear_flag(KavCGuiObject_t *obj, KavCGuiObjFlag_t f) {
    const bool wasPositioned = kav_gui_obj_is_layout_positioned(obj);
    if (f & KAV_GUI_OBJ_FLAG_SCROLLABLE) kav_obj_scrollbar_invalidate(obj);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if ((f & KAV_GUI_OBJ_FLAG_HIDDEN) && parent != nullptr) kav_obj_scrollbar_invalidate(parent);
    obj->flags &= ~f;
    if (f & KAV_GUI_OBJ_FLAG_HIDDEN) {
        kav_gui_obj_invalidate(obj);
        if (parent != nullptr) kav_obj_scrollbar_invalidate(parent);
        if (kav_gui_obj_is_layout_positioned(obj)) {
            if (parent != nullptr) kav_gui_obj_mark_layout_as_dirty(parent);
            kav_gui_obj_mark_layout_as_dirty(obj);
        }
    }
    if (wasPositioned != kav_gui_obj_is_layout_positioned(obj) ||
        (f & (KAV_GUI_OBJ_FLAG_LAYOUT_1 | KAV_GUI_OBJ_FLAG_LAYOUT_2))) {
        if (parent != nullptr) kav_gui_obj_mark_layout_as_dirty(parent);
    }
}

// Several bits at once tell the two tests apart: with only 0x100 set, asking for 0x300 is false
// here and true in kav_gui_obj_has_flag_any. For f = 0 the answers are true and false.
bool kav_gui_obj_has_flag(const KavCGuiObject_t *obj, KavCGuiObjFlag_t f) { return (obj->flags & f) == f; }
bool kav_gui_obj_has_flag_any(const KavCGuiObject_t *obj, KavCGuiObjFlag_t f) { return (obj->flags & f) != 0; }

void kav_gui_obj_add_state(KavCGuiObject_t *obj, KavCGuiState_t state) {
    const KavCGuiState_t s = static_cast<KavCGuiState_t>(obj->state | state);
    if (s != obj->state) kav_gui_obj_set_state(obj, s);
}

void kav_gui_obj_clear_state(KavCGuiObject_t *obj, KavCGuiState_t state) {
    const KavCGuiState_t s = static_cast<KavCGuiState_t>(obj->state & ~state);
    if (s != obj->state) kav_gui_obj_set_state(obj, s);
}

void kav_gui_obj_set_state(KavCGuiObject_t *obj, KavCGuiState_t new_state) {
    if (obj->state == new_state) return;
    const KavCGuiState_t prev = obj->state;
    // Stored before the styles are compared and refreshed, so that lookups made from here on see
    // the new state; prev keeps the old one for the transitions.
    obj->state = new_state;
    // The result picks the update: 0 none, 1 a redraw, 2 a redraw and a new extra draw size,
    // anything else a full style refresh. On 0 no transition is started either.
    const uint8_t cmp = _kav_obj_style_state_compare(obj, prev, new_state);
    if (cmp == 0) return;

    void *buf = kav_mem_buf_get(kMaxTransCandidates * sizeof(_kav_obj_style_trans_dsc_t));
    if (buf != nullptr) {
        _kav_obj_style_trans_dsc_t *ts = static_cast<_kav_obj_style_trans_dsc_t *>(buf);
        const uint32_t n = objCollectTransitions(obj, new_state, ts);
        for (uint32_t i = 0; i < n; ++i)
            _kav_obj_style_create_transition(obj, kav_obj_style_get_selector_part(ts[i].selector), prev, new_state,
                                             &ts[i]);
        kav_mem_buf_release(buf);
    }
    // Without scratch memory the change still happens, only without transitions.

    if (cmp == 1) {
        kav_gui_obj_invalidate(obj);
    } else if (cmp == 2) {
        kav_gui_obj_invalidate(obj);
        kav_gui_obj_refresh_ext_draw_size(obj);
    } else {
        kav_obj_refresh_style(obj, KAV_GUI_PART_ANY, KAV_STYLE_PROP_ANY);
    }
}

KavCGuiState_t kav_gui_obj_get_state(const KavCGuiObject_t *obj) { return obj->state; }
// Asking for KAV_STATE_DEFAULT is always false, since its value is 0 and shares no bit.
bool kav_gui_obj_has_state(const KavCGuiObject_t *obj, KavCGuiState_t state) { return (obj->state & state) != 0; }

KavCGuiGroup_t *kav_gui_obj_get_group(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? obj->spec_attr->group_p : nullptr;
}

// Matches the exact class only; kav_gui_obj_has_class also accepts a base. While a base
// constructor runs, class_p names that base, so both answer for it.
bool kav_gui_obj_check_type(const KavCGuiObject_t *obj, const KavCGuiObjClass_t *class_p) {
    return obj != nullptr && obj->class_p == class_p;
}

bool kav_gui_obj_has_class(const KavCGuiObject_t *obj, const KavCGuiObjClass_t *class_p) {
    if (obj == nullptr) return false;
    for (const KavCGuiObjClass_t *c = obj->class_p; c != nullptr; c = c->base_class)
        if (c == class_p) return true;
    return false;
}

const KavCGuiObjClass_t *kav_gui_obj_get_class(const KavCGuiObject_t *obj) { return obj->class_p; }

namespace {
// Compares obj as an address and never reads through it, so kav_gui_obj_is_valid can ask about a
// pointer whose object is already freed. A new object at the same address would also count.
bool objIsBelow(const KavCGuiObject_t *root, const KavCGuiObject_t *obj) {
    if (root == obj) return true;
    const uint32_t n = kav_gui_obj_get_child_cnt(root);
    for (uint32_t i = 0; i < n; ++i)
        if (objIsBelow(kav_gui_obj_get_child(root, static_cast<int32_t>(i)), obj)) return true;
    return false;
}
}  // namespace

bool kav_gui_obj_is_valid(const KavCGuiObject_t *obj) {
    for (KavCGuiDisp_t *d = kav_disp_get_next(nullptr); d != nullptr; d = kav_disp_get_next(d))
        for (uint32_t i = 0; i < d->screen_cnt; ++i)
            if (objIsBelow(d->screens[i], obj)) return true;
    return false;
}

namespace {
// The nearest class that does not inherit decides: a derived class at 0 over kav_gui_obj_class at
// 2 gives 2, so no, while a derived 1 wins over the base's 2.
uint8_t objClassDecides(const KavCGuiObjClass_t *c, bool editable) {
    for (; c != nullptr; c = c->base_class) {
        const uint8_t v = static_cast<uint8_t>(editable ? c->editable : c->group_def);
        if (v != KAV_GUI_OBJ_CLASS_INHERIT) return v;
    }
    return KAV_GUI_OBJ_CLASS_FALSE;
}
}  // namespace

bool kav_gui_obj_is_editable(const KavCGuiObject_t *obj) {
    return objClassDecides(obj->class_p, true) == KAV_GUI_OBJ_CLASS_TRUE;
}

bool kav_gui_obj_is_group_def(const KavCGuiObject_t *obj) {
    return objClassDecides(obj->class_p, false) == KAV_GUI_OBJ_CLASS_TRUE;
}
