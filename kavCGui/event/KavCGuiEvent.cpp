// kavCGui/event/KavCGuiEvent.cpp
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <atomic>
#include <cstring>

namespace {

// Sends events to GUI objects and keeps each object's list of callbacks. A send puts a record on
// the stack, links it into the chain at event_head and visits the target: preprocessing callbacks
// first, then the class handler, then the ordinary callbacks, and after that the parent if the
// event bubbles. The chain lets a deletion mark the records of sends still in progress, which then
// stop. Callbacks removed during a dispatch are only flagged, and leave the array when the
// object's sending count is back at zero. The chain, the hooks and the callback lists have no
// locking, so callers must keep to one thread or serialise their calls.
KavCGuiEvent_t *event_head = nullptr;
// step runs before each object on an event's path, sent after the whole dispatch, and ignores
// tells which codes the hooks do not care about. Any of them may be null.
KavCGuiEventHooks_t event_hooks{};
std::atomic<uint32_t> last_registered_code{_KAV_EVENT_LAST};

// The order of the tests matters: child creation and deletion climb even from an object without
// the bubble flag, while the codes from hit test to draw part end, and those listed in the switch,
// stay put even with it.
bool eventBubbles(KavCGuiEventCode_t code, const KavCGuiObject_t *obj) {
    if (code == KAV_EVENT_CHILD_CREATED || code == KAV_EVENT_CHILD_DELETED) return true;
    if ((obj->flags & KAV_GUI_OBJ_FLAG_EVENT_BUBBLE) == 0) return false;
    if (code >= KAV_EVENT_HIT_TEST && code <= KAV_EVENT_DRAW_PART_END) return false;
    switch (code) {
        case KAV_EVENT_REFRESH:
        case KAV_EVENT_DELETE:
        case KAV_EVENT_CHILD_CHANGED:
        case KAV_EVENT_SIZE_CHANGED:
        case KAV_EVENT_STYLE_CHANGED:
        case KAV_EVENT_GET_SELF_SIZE: return false;
        default: return true;
    }
}

// One pass over the descriptors that existed when the object's dispatch
// began. Returns 0 when the object was deleted, 1 to go on, 2 when a callback
// stopped processing.
int eventRunCallbacks(KavCGuiObject_t *obj, KavCGuiEvent_t *e, uint32_t n, bool preprocess) {
    for (uint32_t i = 0; i < n; ++i) {
        // Read again on every turn, because a callback may add or remove callbacks and so move the
        // array or change its count.
        _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
        if (attr == nullptr || i >= attr->event_dsc_cnt) break;
        // This reference holds only up to the call below: a callback that adds another one can
        // reallocate the array.
        const _KavCGuiEventDsc_t &d = attr->event_dsc[i];
        if (d.deleted || d.cb == nullptr) continue;
        const bool isPre = (d.filter & KAV_EVENT_PREPROCESS) != 0;
        if (isPre != preprocess) continue;
        // A filter holds seven bits of code: codes from 128 up match only
        // the filters that take every code.
        const uint32_t f = d.filter & 0x7Fu;
        if (preprocess) {
            // A filter of exactly KAV_EVENT_PREPROCESS, with no code bits, takes every event;
            // otherwise the code bits must match.
            if (d.filter != KAV_EVENT_PREPROCESS && f != e->code) continue;
        } else if (d.filter != 0 && d.filter != e->code) {
            continue;
        }
        e->user_data = d.user_data;
        d.cb(e);
        // Tested before anything else is read, since the object and its descriptors may be gone
        // once the callback returns.
        if (e->deleted) return 0;
        if (e->stop_processing) return 2;
    }
    return 1;
}

void eventFinishObject(KavCGuiObject_t *obj) {
    _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
    if (attr == nullptr) return;
    if (attr->event_sending_cnt > 0) --attr->event_sending_cnt;
    // Compaction shifts later descriptors down. Done while an outer dispatch is walking the same
    // array by index, it would make that walk skip a callback.
    if (attr->event_sending_cnt == 0) kav_gui_obj_compact_deleted_event_dsc(obj);
}

kav_res_t eventDispatch(KavCGuiEvent_t *e) {
    for (;;) {
        if (event_hooks.step != nullptr) event_hooks.step(e->code);
        if (e->stop_processing) return KAV_RES_OK;
        if (e->deleted) return KAV_RES_INV;
        KavCGuiObject_t *obj = e->current_target;
        uint32_t n = 0;
        if (obj->spec_attr != nullptr) {
            // Saturates rather than wraps: 255 nested dispatches on one object
            // only delay compaction.
            if (obj->spec_attr->event_sending_cnt < 0xFF) ++obj->spec_attr->event_sending_cnt;
            // Taken once for both passes, so a callback added while this object handles the event
            // is not called for it: with three descriptors at the start, a fourth waits for the
            // next event.
            n = obj->spec_attr->event_dsc_cnt;
        }
        int r = eventRunCallbacks(obj, e, n, true);
        if (r == 0) return KAV_RES_INV;
        if (r == 1) {
            // A null class starts the search at the current target's own class.
            if (kav_gui_obj_event_base(nullptr, e) == KAV_RES_INV) return KAV_RES_INV;
            r = eventRunCallbacks(obj, e, n, false);
            if (r == 0) return KAV_RES_INV;
        }
        eventFinishObject(obj);
        // A stop in a callback also ends the climb to the parents, and still counts as a
        // successful send.
        if (r == 2) return KAV_RES_OK;
        KavCGuiObject_t *parent = kav_gui_obj_from_core(obj->core.parent);
        // The flag is read from the object being left, so every ancestor decides for itself
        // whether the event goes further up.
        if (parent == nullptr || e->stop_bubbling || !eventBubbles(e->code, obj)) return KAV_RES_OK;
        // Only the current target moves; e->target remains the object the event was sent to.
        e->current_target = parent;
    }
}

}  // namespace

// Returns KAV_RES_INV when the dispatch found its record marked deleted; the caller must then not
// assume the object still exists. A null object counts as success and reaches no hook.
kav_res_t kav_gui_event_send(KavCGuiObject_t *obj, KavCGuiEventCode_t code, void *param) {
    if (obj == nullptr) return KAV_RES_OK;
    KavCGuiEvent_t e;
    e.target = obj;
    e.current_target = obj;
    e.code = code;
    e.user_data = nullptr;
    e.param = param;
    e.prev = event_head;
    e.deleted = 0;
    e.stop_processing = 0;
    e.stop_bubbling = 0;
    // Linked before the dispatch, so that _kav_gui_event_mark_deleted finds this record when a
    // handler deletes the object.
    event_head = &e;
    const kav_res_t res = eventDispatch(&e);
    event_head = e.prev;
    // A deletion is always bridged: it drops the object's delegates and
    // queued notifications even when a handler freed the object already.
    if ((res == KAV_RES_OK || code == KAV_EVENT_DELETE) && event_hooks.sent != nullptr) event_hooks.sent(obj, code, param);
    return res;
}

// Tells whether sending any code from low to high would run nothing but the object's class
// handler. It answers false whenever a callback, a parent or a hook might take part.
bool kav_gui_event_reaches_only_class(const KavCGuiObject_t *obj, KavCGuiEventCode_t low, KavCGuiEventCode_t high) {
    if (obj == nullptr || kav_gui_obj_has_event_cb_for(obj, low, high)) return false;
    const bool hooked = event_hooks.step != nullptr || event_hooks.sent != nullptr;
    // Hooks that cannot say what they ignore must be assumed to want every code.
    if (hooked && event_hooks.ignores == nullptr) return false;
    const bool hasParent = kav_gui_obj_from_core(obj->core.parent) != nullptr;
    for (KavCGuiEventCode_t code = low; code <= high; ++code) {
        if (hasParent && eventBubbles(code, obj)) return false;
        if (hooked && !event_hooks.ignores(code)) return false;
        if (code == high) break;  // high may be the last code there is
    }
    return true;
}

// A class handler passes its own class to hand the event on to the nearest ancestor class with a
// handler; classes without one are skipped.
kav_res_t kav_gui_obj_event_base(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e) {
    const KavCGuiObjClass_t *base = class_p != nullptr ? class_p->base_class : e->current_target->class_p;
    while (base != nullptr && base->gui_event_cb == nullptr) base = base->base_class;
    if (base == nullptr) return KAV_RES_OK;
    // Class handlers have no user data; without this they would see the pointer left by the last
    // callback.
    e->user_data = nullptr;
    // The handler receives the class it was found on, not the object's own, so its next call to
    // this function continues upwards from there.
    base->gui_event_cb(base, e);
    return e->deleted ? KAV_RES_INV : KAV_RES_OK;
}

KavCGuiObject_t *kav_gui_event_get_target(const KavCGuiEvent_t *e) { return e->target; }
KavCGuiObject_t *kav_gui_event_get_current_target(const KavCGuiEvent_t *e) { return e->current_target; }
KavCGuiEventCode_t kav_gui_event_get_code(const KavCGuiEvent_t *e) { return e->code & ~static_cast<uint32_t>(KAV_EVENT_PREPROCESS); }
void *kav_gui_event_get_param(const KavCGuiEvent_t *e) { return e->param; }
void *kav_gui_event_get_user_data(const KavCGuiEvent_t *e) { return e->user_data; }
void kav_gui_event_stop_bubbling(KavCGuiEvent_t *e) { e->stop_bubbling = 1; }
void kav_gui_event_stop_processing(KavCGuiEvent_t *e) { e->stop_processing = 1; }

// The same pointer carries a different type for each code, so this getter and those below check
// the code before handing it out and return null for the wrong event.
void *kav_gui_event_get_indev(const KavCGuiEvent_t *e) {
    return (e->code >= KAV_EVENT_PRESSED && e->code <= KAV_EVENT_LEAVE) ? e->param : nullptr;
}
void *kav_gui_event_get_draw_part_dsc(const KavCGuiEvent_t *e) {
    return (e->code == KAV_EVENT_DRAW_PART_BEGIN || e->code == KAV_EVENT_DRAW_PART_END) ? e->param : nullptr;
}
void *kav_gui_event_get_draw_ctx(const KavCGuiEvent_t *e) {
    return (e->code >= KAV_EVENT_DRAW_MAIN_BEGIN && e->code <= KAV_EVENT_DRAW_POST_END) ? e->param : nullptr;
}
const KavCGuiArea_t *kav_gui_event_get_old_size(const KavCGuiEvent_t *e) {
    return e->code == KAV_EVENT_SIZE_CHANGED ? static_cast<const KavCGuiArea_t *>(e->param) : nullptr;
}
// The result 0 stands for a wrong event or a missing parameter as well as for a key whose value is
// 0.
uint32_t kav_gui_event_get_key(const KavCGuiEvent_t *e) {
    if (e->code != KAV_EVENT_KEY || e->param == nullptr) return 0;
    return *static_cast<const uint32_t *>(e->param);
}
void *kav_gui_event_get_scroll_anim(const KavCGuiEvent_t *e) {
    return e->code == KAV_EVENT_SCROLL_BEGIN ? e->param : nullptr;
}
KavCGuiPoint_t *kav_gui_event_get_self_size_info(const KavCGuiEvent_t *e) {
    return e->code == KAV_EVENT_GET_SELF_SIZE ? static_cast<KavCGuiPoint_t *>(e->param) : nullptr;
}
KavCGuiHitTestInfo_t *kav_gui_event_get_hit_test_info(const KavCGuiEvent_t *e) {
    return e->code == KAV_EVENT_HIT_TEST ? static_cast<KavCGuiHitTestInfo_t *>(e->param) : nullptr;
}
const KavCGuiArea_t *kav_gui_event_get_cover_area(const KavCGuiEvent_t *e) {
    if (e->code != KAV_EVENT_COVER_CHECK || e->param == nullptr) return nullptr;
    return static_cast<const KavCGuiCoverCheckInfo_t *>(e->param)->area;
}
void kav_gui_event_set_ext_draw_size(KavCGuiEvent_t *e, KavCGuiCoord_t size) {
    if (e->code != KAV_EVENT_REFR_EXT_DRAW_SIZE || e->param == nullptr) return;
    KavCGuiCoord_t *cur = static_cast<KavCGuiCoord_t *>(e->param);
    // Only ever grows: from 5, requests for 3 and then 8 leave 8, so the order of the handlers
    // does not matter.
    if (size > *cur) *cur = size;
}
void kav_gui_event_set_cover_res(KavCGuiEvent_t *e, KavCGuiCoverRes_t res) {
    if (e->code != KAV_EVENT_COVER_CHECK || e->param == nullptr) return;
    KavCGuiCoverCheckInfo_t *info = static_cast<KavCGuiCoverCheckInfo_t *>(e->param);
    // The greatest result wins, so a later handler cannot lower what an earlier one reported.
    if (res > info->res) info->res = res;
}

// The table is copied, so the caller need not keep it; null removes all hooks.
void _kav_gui_event_set_hooks(const KavCGuiEventHooks_t *hooks) {
    event_hooks = hooks != nullptr ? *hooks : KavCGuiEventHooks_t{};
}

// fetch_add returns the value before the addition, so the first code handed out is _KAV_EVENT_LAST
// + 1, and concurrent callers get different codes.
KavCGuiEventCode_t kav_gui_event_register_id(void) { return last_registered_code.fetch_add(1) + 1; }

// Goes through the whole chain because sends nest: an outer send to the same object has to stop
// too once the inner ones return. Only the address is compared; obj itself is not read.
void _kav_gui_event_mark_deleted(KavCGuiObject_t *obj) {
    for (KavCGuiEvent_t *e = event_head; e != nullptr; e = e->prev)
        if (e->target == obj || e->current_target == obj) e->deleted = 1;
}

KavCGuiEvent_t *_kav_gui_event_get_head(void) { return event_head; }

// The chain links the caller's own record, which must stay alive until it is popped.
void _kav_gui_event_push(KavCGuiEvent_t *e) {
    e->prev = event_head;
    event_head = e;
}

void _kav_gui_event_pop(KavCGuiEvent_t *e) {
    // Records leave in the reverse order of their arrival; a record that is
    // not the head is searched so that the chain never loses later records.
    KavCGuiEvent_t **link = &event_head;
    while (*link != nullptr && *link != e) link = &(*link)->prev;
    // A record that was not in the chain leaves it as it is.
    if (*link == e) *link = e->prev;
}

// Appends a callback, so callbacks run in the order they were added within each pass. The returned
// pointer leads into the array and stops being valid when a later add or a compaction moves it.
// The same callback may be added more than once.
_KavCGuiEventDsc_t *kav_gui_obj_add_event_cb(KavCGuiObject_t *obj, KavCGuiEventCb_t cb, KavCGuiEventCode_t filter,
                                             void *user_data) {
    if (obj == nullptr) return nullptr;
    kav_gui_obj_allocate_spec_attr(obj);
    _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
    // The count is kept in eight bits, so 255 descriptors is the limit; flagged ones still count
    // until they are compacted.
    if (attr == nullptr || attr->event_dsc_cnt == 0xFF) return nullptr;
    const size_t n = static_cast<size_t>(attr->event_dsc_cnt) + 1;
    // Kept apart from attr->event_dsc until it is known to be non-null, so a failed allocation
    // leaves the existing callbacks in place.
    void *p = kav_mem_realloc(attr->event_dsc, n * sizeof(_KavCGuiEventDsc_t));
    if (p == nullptr) return nullptr;
    attr->event_dsc = static_cast<_KavCGuiEventDsc_t *>(p);
    _KavCGuiEventDsc_t *d = &attr->event_dsc[n - 1];
    d->cb = cb;
    d->user_data = user_data;
    d->filter = static_cast<uint8_t>(filter);
    d->deleted = 0;
    attr->event_dsc_cnt = static_cast<uint8_t>(n);
    return d;
}

namespace {

// Removes the first live descriptor that matches, at most one per call; flagged ones are passed
// over, so a second call reaches the next duplicate.
template <class Match>
bool eventRemoveFirst(KavCGuiObject_t *obj, Match match) {
    if (obj == nullptr || obj->spec_attr == nullptr) return false;
    _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
    for (uint32_t i = 0; i < attr->event_dsc_cnt; ++i) {
        _KavCGuiEventDsc_t &d = attr->event_dsc[i];
        if (d.deleted || !match(d)) continue;
        d.deleted = 1;
        // During a dispatch the flag alone keeps the callback from running, and eventFinishObject
        // compacts later.
        if (attr->event_sending_cnt == 0) kav_gui_obj_compact_deleted_event_dsc(obj);
        return true;
    }
    return false;
}

}  // namespace

// A null cb matches any callback, so it removes the first live one.
bool kav_gui_obj_remove_event_cb(KavCGuiObject_t *obj, KavCGuiEventCb_t cb) {
    return eventRemoveFirst(obj, [cb](const _KavCGuiEventDsc_t &d) { return cb == nullptr || d.cb == cb; });
}

bool kav_gui_obj_remove_event_cb_with_user_data(KavCGuiObject_t *obj, KavCGuiEventCb_t cb, void *user_data) {
    return eventRemoveFirst(obj, [cb, user_data](const _KavCGuiEventDsc_t &d) {
        return (cb == nullptr || d.cb == cb) && d.user_data == user_data;
    });
}

// Matches by address, so the pointer must be current: after a compaction the same slot may hold
// another callback.
bool kav_gui_obj_remove_event_dsc(KavCGuiObject_t *obj, _KavCGuiEventDsc_t *dsc) {
    return eventRemoveFirst(obj, [dsc](const _KavCGuiEventDsc_t &d) { return &d == dsc; });
}

// Null can mean that the callback is not there or that it was added with null user data.
void *kav_gui_obj_get_event_user_data(const KavCGuiObject_t *obj, KavCGuiEventCb_t cb) {
    if (obj == nullptr || obj->spec_attr == nullptr) return nullptr;
    const _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
    for (uint32_t i = 0; i < attr->event_dsc_cnt; ++i)
        if (!attr->event_dsc[i].deleted && attr->event_dsc[i].cb == cb) return attr->event_dsc[i].user_data;
    return nullptr;
}

bool kav_gui_obj_has_event_cb_for(const KavCGuiObject_t *obj, KavCGuiEventCode_t low, KavCGuiEventCode_t high) {
    if (obj == nullptr || obj->spec_attr == nullptr) return false;
    const _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
    for (uint32_t i = 0; i < attr->event_dsc_cnt; ++i) {
        const _KavCGuiEventDsc_t &d = attr->event_dsc[i];
        if (d.deleted || d.cb == nullptr) continue;
        // The preprocess bit is dropped because either kind of callback counts; a remaining 0
        // means the filter takes every code.
        const uint32_t f = d.filter & 0x7Fu;
        if (f == 0 || (f >= low && f <= high)) return true;
    }
    return false;
}

void kav_gui_obj_compact_deleted_event_dsc(KavCGuiObject_t *obj) {
    if (obj == nullptr || obj->spec_attr == nullptr) return;
    _kav_gui_obj_spec_attr_t *attr = obj->spec_attr;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < attr->event_dsc_cnt; ++i)
        if (!attr->event_dsc[i].deleted) attr->event_dsc[kept++] = attr->event_dsc[i];
    if (kept == attr->event_dsc_cnt) return;
    attr->event_dsc_cnt = static_cast<uint8_t>(kept);
    // The empty case frees the array and clears the pointer, so a later add starts from null and
    // no resize to zero bytes is asked for.
    if (kept == 0) {
        kav_mem_free(attr->event_dsc);
        attr->event_dsc = nullptr;
        return;
    }
    void *p = kav_mem_realloc(attr->event_dsc, kept * sizeof(_KavCGuiEventDsc_t));
    if (p != nullptr) attr->event_dsc = static_cast<_KavCGuiEventDsc_t *>(p);  // else the larger array stays
}
