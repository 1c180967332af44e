// kavCGui/core/KavCGuiObjTree.cpp
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCCoreLib/foundation/KavCAsyncCall.h"
#include "kavCCoreLib/foundation/KavCAsyncCall_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <cstring>

namespace {

// Bit of the core header's state (which GUI objects do not otherwise use):
// an asynchronous deletion is queued.
constexpr kav_base_state_t kDelAsyncPending = 0x8000;

// Reads the child array directly, so a null attribute block or a count of zero must be ruled out
// before children[0] is touched. An object without children may have either.
KavCGuiObject_t *treeFirstChild(const KavCGuiObject_t *obj) {
    const _kav_obj_spec_attr_t *attr = obj->core.base_spec_attr;
    if (attr == nullptr || attr->child_cnt == 0) return nullptr;
    return kav_gui_obj_from_core(attr->children[0]);
}

// Climbs from obj through its parents until it meets ancestor or runs out of parents. An object
// counts as below itself, so callers that use this to prevent cycles also reject the case where
// both are the same.
bool treeIsBelowOrSame(const KavCGuiObject_t *obj, const KavCGuiObject_t *ancestor) {
    for (const KavCGuiObject_t *o = obj; o != nullptr; o = kav_gui_obj_get_parent(o))
        if (o == ancestor) return true;
    return false;
}

// Takes scr out of the screen list of its display. The display is found by searching those lists,
// so this must run while scr is still listed and before its memory is freed.
void treeRemoveScreen(KavCGuiObject_t *scr) {
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(scr);
    if (d == nullptr) return;
    uint32_t i = 0;
    while (i < d->screen_cnt && d->screens[i] != scr) ++i;
    if (i == d->screen_cnt) return;
    // Closes the gap and keeps the order of the rest. With 4 screens and i = 1, 4 - 1 - 1 = 2
    // pointers move down one slot; for the last screen the size is 0 and nothing moves.
    std::memmove(&d->screens[i], &d->screens[i + 1], (d->screen_cnt - i - 1) * sizeof(KavCGuiObject_t *));
    --d->screen_cnt;
    // The last screen is handled apart from the shrinking below, so realloc is not asked for a
    // size of zero and screens is null whenever the count reaches 0.
    if (d->screen_cnt == 0) {
        kav_mem_free(d->screens);
        d->screens = nullptr;
    } else {
        void *p = kav_mem_realloc(d->screens, d->screen_cnt * sizeof(KavCGuiObject_t *));
        if (p != nullptr) d->screens = static_cast<KavCGuiObject_t **>(p);  // else the larger array stays
    }
    // No display field may keep pointing at a freed screen.
    if (d->act_scr == scr) d->act_scr = nullptr;
    if (d->prev_scr == scr) d->prev_scr = nullptr;
    if (d->scr_to_load == scr) d->scr_to_load = nullptr;
    if (d->top_layer == scr) d->top_layer = nullptr;
    if (d->sys_layer == scr) d->sys_layer = nullptr;
}

void treeDeleteCore(KavCGuiObject_t *obj);

// Deletes every child of obj, first child first, each after its DELETE event.
// False when obj itself was freed meanwhile (a handler deleted an ancestor).
bool treeDeleteChildren(KavCGuiObject_t *obj) {
    // The marker carries no event of its own. It sits on the event stack so that its deleted flag
    // reports the loss of obj, and it must be popped on the way out because it lives in this stack
    // frame.
    KavCGuiEvent_t marker{};
    marker.target = marker.current_target = obj;
    _kav_gui_event_push(&marker);
    for (;;) {
        // Must be tested before obj is read again: any DELETE handler run in the previous round
        // may have led to obj being freed.
        if (marker.deleted) break;
        // The first child is fetched anew in each round instead of stepping an index, because
        // handlers may add, remove or reorder children. The loop advances because treeDeleteCore
        // unlinks the child it frees.
        KavCGuiObject_t *child = treeFirstChild(obj);
        if (child == nullptr) break;
        if (child->core.deleting) {
            // Its deletion was interrupted further up the stack by a handler
            // that deleted one of its ancestors: finish it here.
            treeDeleteCore(child);
            continue;
        }
        // Set before the event goes out, so a handler that calls kav_gui_obj_del on this same
        // child returns at once instead of deleting it twice.
        child->core.deleting = 1;
        // KAV_RES_INV means the child must not be touched any more, so the loop goes back to the
        // marker test first.
        if (kav_gui_event_send(child, KAV_EVENT_DELETE, nullptr) == KAV_RES_INV) continue;
        treeDeleteCore(child);
    }
    _kav_gui_event_pop(&marker);
    return !marker.deleted;
}

// The delete core, for an object whose DELETE event has run.
void treeDeleteCore(KavCGuiObject_t *obj) {
    // Children go first, so the teardown below runs on an object without any. When false comes
    // back, obj is already freed and nothing here may read it.
    if (!treeDeleteChildren(obj)) return;
    if (_kav_gui_obj_hooks()->indev_obj_deleted != nullptr) _kav_gui_obj_hooks()->indev_obj_deleted(obj);
    _kav_gui_damage_forget(obj);
    _kav_gui_obj_destruct(obj);
    // The object leaves its parent's child array or the display's screen list while its parent
    // pointer and memory are still valid. Otherwise that list would hold a dangling pointer.
    if (obj->core.parent != nullptr)
        _kav_obj_tree_unlink_child(&obj->core);
    else
        treeRemoveScreen(obj);
    _kav_obj_spec_attr_t *attr = obj->core.base_spec_attr;
    if (attr != nullptr) {
        kav_mem_free(attr->children);
        kav_mem_free(attr->event_dsc);
        kav_mem_free(attr);
        obj->core.base_spec_attr = nullptr;
    }
    // No deferred call may run on freed memory (a pending asynchronous
    // deletion included).
    _kav_async_call_cancel_all(obj);
    kav_mem_free(obj);
}

void treeAsyncDelete(void *obj) {
    KavCGuiObject_t *o = static_cast<KavCGuiObject_t *>(obj);
    // The bit is cleared before the deletion because kav_gui_obj_del can return without freeing
    // the object. Left set, it would make later asynchronous requests report KAV_OK without
    // queuing anything.
    o->core.state = static_cast<kav_base_state_t>(o->core.state & ~kDelAsyncPending);
    kav_gui_obj_del(o);
}

void treeDelayedDeleteReady(KavCGuiAnim_t *a) { kav_gui_obj_del(static_cast<KavCGuiObject_t *>(a->var)); }

// Visits obj before its children, depth first. Skipping the children is reported upwards as NEXT,
// so the siblings of obj are still visited, while END passes through every level and stops the
// recursion. The child count is read again on each step, so children appended by the callback are
// visited too.
uint8_t treeWalkFrom(KavCGuiObject_t *obj, kav_gui_obj_tree_walk_cb_t cb, void *user_data) {
    const uint8_t r = cb(obj, user_data);
    if (r == KAV_OBJ_TREE_WALK_END) return KAV_OBJ_TREE_WALK_END;
    if (r == KAV_OBJ_TREE_WALK_SKIP_CHILDREN) return KAV_OBJ_TREE_WALK_NEXT;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        if (treeWalkFrom(kav_gui_obj_get_child(obj, static_cast<int32_t>(i)), cb, user_data) ==
            KAV_OBJ_TREE_WALK_END)
            return KAV_OBJ_TREE_WALK_END;
    }
    return KAV_OBJ_TREE_WALK_NEXT;
}

}  // namespace

// Deletes obj with everything below it, then tells the parent. If a DELETE handler deletes an
// ancestor instead, the ancestor's treeDeleteChildren finds obj already marked as deleting and
// finishes it; the send here then returns KAV_RES_INV and treeDeleteCore is not run a second time.
void kav_gui_obj_del(KavCGuiObject_t *obj) {
    if (obj == nullptr || obj->core.deleting) return;  // a deletion of it is already under way
    kav_gui_obj_invalidate(obj);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent == nullptr) {
        // A parentless object that no display lists is not treated as a screen, and is left alone.
        if (kav_gui_obj_get_disp(obj) == nullptr) return;
        obj->core.deleting = 1;
        if (kav_gui_event_send(obj, KAV_EVENT_DELETE, nullptr) == KAV_RES_OK) treeDeleteCore(obj);
        return;
    }
    kav_obj_scrollbar_invalidate(parent);
    // The parent is watched: a handler below may delete it.
    KavCGuiEvent_t watch{};
    watch.target = watch.current_target = parent;
    _kav_gui_event_push(&watch);
    obj->core.deleting = 1;
    if (kav_gui_event_send(obj, KAV_EVENT_DELETE, nullptr) == KAV_RES_OK) treeDeleteCore(obj);
    _kav_gui_event_pop(&watch);
    // From here on the parent is used again, which is allowed only if it outlived the handlers.
    if (watch.deleted) return;
    // Less content may leave the parent scrolled past its end.
    kav_obj_readjust_scroll(parent, false);
    kav_obj_scrollbar_invalidate(parent);
    if (kav_gui_event_send(parent, KAV_EVENT_CHILD_CHANGED, nullptr) == KAV_RES_INV) return;
    kav_gui_event_send(parent, KAV_EVENT_CHILD_DELETED, nullptr);
}

kav_c_status_t kav_gui_obj_del_async(KavCGuiObject_t *obj) {
    if (obj == nullptr) return KAV_PARAM_ERR;
    if (obj->core.state & kDelAsyncPending) return KAV_OK;  // one request is enough
    const kav_c_status_t st = kav_async_call(treeAsyncDelete, obj, 0);
    // Marked only once the call is queued, so after a failure the caller can simply ask again.
    if (st == KAV_OK) obj->core.state = static_cast<kav_base_state_t>(obj->core.state | kDelAsyncPending);
    return st;
}

void kav_gui_obj_del_delayed(KavCGuiObject_t *obj, uint32_t delay_ms) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = obj;
    a.time = 1;
    // A negative start time acts as the delay: 500 ms gives act_time = -500, and the 1 ms
    // animation ends just after time zero, when the ready callback deletes the object. The clamp
    // to 0x7FFFFFFF keeps the negated value within int32_t.
    a.act_time = -static_cast<int32_t>(delay_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : delay_ms);
    a.ready_cb = treeDelayedDeleteReady;
    kav_anim_start(&a);
}

// Empties obj but keeps it. The scroll offset goes back to zero because the content it referred to
// is gone, and only if obj survived the handlers of its children.
void kav_gui_obj_clean(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    kav_gui_obj_invalidate(obj);
    if (!treeDeleteChildren(obj)) return;
    if (obj->spec_attr != nullptr) {
        obj->spec_attr->scroll.x = 0;
        obj->spec_attr->scroll.y = 0;
    }
}

void kav_gui_obj_set_parent(KavCGuiObject_t *obj, KavCGuiObject_t *parent) {
    if (obj == nullptr || parent == nullptr || obj->core.parent == nullptr || obj->core.deleting) return;
    if (treeIsBelowOrSame(parent, obj)) return;  // the tree would become a cycle
    KavCGuiObject_t *old = kav_gui_obj_get_parent(obj);
    // Marks the area at the old place while the parent chain still leads there; the call at the
    // end marks the new one.
    kav_gui_obj_invalidate(obj);
    // Append first, then leave the old place: a failed append leaves the
    // object where it was. With the same parent the first of the two
    // entries is the old place.
    if (!_kav_obj_tree_link_child(&obj->core, &parent->core)) {
        obj->core.parent = &old->core;
        return;
    }
    // The unlink works on the list of the current parent, so the old one is put back for that
    // step. Within one parent, A in [A, B, C] becomes [A, B, C, A] and then [B, C, A], which moves
    // it to the end.
    obj->core.parent = &old->core;
    _kav_obj_tree_unlink_child(&obj->core);
    obj->core.parent = &parent->core;
    kav_obj_readjust_scroll(old, false);
    kav_obj_scrollbar_invalidate(old);
    kav_gui_event_send(old, KAV_EVENT_CHILD_CHANGED, obj);
    kav_gui_event_send(old, KAV_EVENT_CHILD_DELETED, nullptr);
    kav_gui_event_send(parent, KAV_EVENT_CHILD_CHANGED, obj);
    kav_gui_event_send(parent, KAV_EVENT_CHILD_CREATED, nullptr);
    kav_gui_obj_mark_layout_as_dirty(obj);
    kav_gui_obj_invalidate(obj);
}

void kav_gui_obj_move_to_index(KavCGuiObject_t *obj, int32_t index) {
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent == nullptr) return;
    const int64_t cnt = kav_gui_obj_get_child_cnt(parent);
    int64_t idx = index;
    // Negative positions count from the end: with 4 children, -1 becomes 3. The 64-bit type keeps
    // the signed index and the unsigned count from wrapping when they are added.
    if (idx < 0) idx += cnt;
    const uint32_t cur = kav_gui_obj_get_index(obj);
    if (idx < 0 || idx >= cnt || idx == cur) return;
    KavCObject_t **children = parent->core.base_spec_attr->children;
    const uint32_t to = static_cast<uint32_t>(idx);
    // Shifts the children between the two places by one, starting at the old slot so no pointer is
    // lost. Moving D in [A, B, C, D] to 1 shifts C and B up, then stores D: [A, D, B, C].
    if (to < cur) {
        for (uint32_t i = cur; i > to; --i) children[i] = children[i - 1];
    } else {
        for (uint32_t i = cur; i < to; ++i) children[i] = children[i + 1];
    }
    children[to] = &obj->core;
    kav_gui_event_send(parent, KAV_EVENT_CHILD_CHANGED, nullptr);
    kav_gui_obj_invalidate(parent);
}

void kav_gui_obj_swap(KavCGuiObject_t *obj1, KavCGuiObject_t *obj2) {
    if (obj1 == nullptr || obj2 == nullptr || obj1 == obj2) return;
    KavCGuiObject_t *p1 = kav_gui_obj_get_parent(obj1);
    KavCGuiObject_t *p2 = kav_gui_obj_get_parent(obj2);
    if (p1 == nullptr || p2 == nullptr) return;
    // One inside the other would put an object below itself.
    if (treeIsBelowOrSame(obj1, obj2) || treeIsBelowOrSame(obj2, obj1)) return;
    const uint32_t i1 = kav_gui_obj_get_index(obj1);
    const uint32_t i2 = kav_gui_obj_get_index(obj2);
    if (i1 == 0xFFFFFFFFu || i2 == 0xFFFFFFFFu) return;
    // Sent while both objects are still in their old places, with the leaving object as the
    // parameter.
    kav_gui_event_send(p2, KAV_EVENT_CHILD_DELETED, obj2);
    kav_gui_event_send(p1, KAV_EVENT_CHILD_DELETED, obj1);
    // The handlers may have reshaped the tree: check the places again.
    if (kav_gui_obj_get_parent(obj1) != p1 || kav_gui_obj_get_parent(obj2) != p2 ||
        kav_gui_obj_get_index(obj1) != i1 || kav_gui_obj_get_index(obj2) != i2)
        return;
    // The slots are overwritten in place, so neither array changes size and both objects take over
    // the other's exact position. With a common parent, both writes go to the same array and
    // exchange two entries.
    p1->core.base_spec_attr->children[i1] = &obj2->core;
    p2->core.base_spec_attr->children[i2] = &obj1->core;
    obj1->core.parent = &p2->core;
    obj2->core.parent = &p1->core;
    kav_gui_event_send(p1, KAV_EVENT_CHILD_CHANGED, obj2);
    kav_gui_event_send(p1, KAV_EVENT_CHILD_CREATED, obj2);
    kav_gui_event_send(p2, KAV_EVENT_CHILD_CHANGED, obj1);
    kav_gui_event_send(p2, KAV_EVENT_CHILD_CREATED, obj1);
    kav_gui_obj_invalidate(p1);
    if (p1 != p2) kav_gui_obj_invalidate(p2);
    if (_kav_gui_obj_hooks()->group_swap != nullptr) _kav_gui_obj_hooks()->group_swap(obj1, obj2);
}

KavCGuiObject_t *kav_gui_obj_get_parent(const KavCGuiObject_t *obj) {
    return obj != nullptr ? kav_gui_obj_from_core(obj->core.parent) : nullptr;
}

KavCGuiObject_t *kav_gui_obj_get_child(const KavCGuiObject_t *obj, int32_t id) {
    return obj != nullptr ? kav_gui_obj_from_core(kav_obj_get_child(&obj->core, id)) : nullptr;
}

uint32_t kav_gui_obj_get_child_cnt(const KavCGuiObject_t *obj) {
    return obj != nullptr ? kav_obj_get_child_cnt(&obj->core) : 0;
}

// Returns 0 for an object without a parent, so 0 alone does not prove that it is a first child.
// 0xFFFFFFFF means the parent does not list the object.
uint32_t kav_gui_obj_get_index(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent == nullptr) return 0;
    const _kav_obj_spec_attr_t *attr = parent->core.base_spec_attr;
    if (attr == nullptr) return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < attr->child_cnt; ++i)
        if (attr->children[i] == &obj->core) return i;
    return 0xFFFFFFFFu;
}

KavCGuiObject_t *kav_gui_obj_get_screen(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return nullptr;
    const KavCGuiObject_t *o = obj;
    while (o->core.parent != nullptr) o = kav_gui_obj_from_core(o->core.parent);
    return const_cast<KavCGuiObject_t *>(o);
}

// Objects hold no display pointer here: the topmost ancestor is looked up in the screen lists of
// all displays. Null means that no display lists it, which kav_gui_obj_del relies on.
KavCGuiDisp_t *kav_gui_obj_get_disp(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *scr = kav_gui_obj_get_screen(obj);
    if (scr == nullptr) return nullptr;
    for (KavCGuiDisp_t *d = kav_disp_get_next(nullptr); d != nullptr; d = kav_disp_get_next(d))
        for (uint32_t i = 0; i < d->screen_cnt; ++i)
            if (d->screens[i] == scr) return d;
    return nullptr;
}

kav_gui_obj_tree_walk_res_t kav_gui_obj_tree_walk(KavCGuiObject_t *start, kav_gui_obj_tree_walk_cb_t cb,
                                                  void *user_data) {
    if (cb == nullptr) return KAV_OBJ_TREE_WALK_END;
    // With a start object the result tells whether the callback ended the walk. A null start
    // visits the screens of every display in turn.
    if (start != nullptr) return treeWalkFrom(start, cb, user_data);
    for (KavCGuiDisp_t *d = kav_disp_get_next(nullptr); d != nullptr; d = kav_disp_get_next(d))
        for (uint32_t i = 0; i < d->screen_cnt; ++i) treeWalkFrom(d->screens[i], cb, user_data);
    return KAV_OBJ_TREE_WALK_END;
}
