// kavCGui/indev/KavCGuiGroup.cpp
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"

namespace {

// Keeps focus groups in one list and moves the focus among the members of a group. obj_focus
// points at a member's list node, not at the object, so it must be cleared or moved before that
// node is freed. A member points back at its group through spec_attr->group_p, and the two sides
// have to change together. Focus changes send DEFOCUSED and FOCUSED events whose handlers may
// remove or delete objects, so nodes and focus are looked up again after sending where they are
// still needed.
KavCLinkList_t group_ll{};
KavCGuiGroup_t *default_group = nullptr;

typedef KavCGuiObject_t *Node;  // a member node's payload

KavCGuiGroupIndevHooks_t indev_hooks{};

// The device a group's focus events name.
KavCGuiIndev_t *groupIndev(const KavCGuiGroup_t *g) {
    return indev_hooks.indev_of != nullptr ? indev_hooks.indev_of(g) : nullptr;
}

// FOCUSED or DEFOCUSED; false when the object was deleted by a handler.
bool sendFocus(const KavCGuiGroup_t *g, KavCGuiObject_t *obj, KavCGuiEventCode_t code) {
    // KAV_RES_INV means the object no longer exists, so it must not be touched to redraw it.
    if (kav_gui_event_send(obj, code, groupIndev(g)) == KAV_RES_INV) return false;
    kav_gui_obj_invalidate(obj);
    return true;
}

// Compares addresses without reading obj, so it can also tell whether an object that a handler may
// have deleted is still a member.
Node *nodeOf(const KavCGuiGroup_t *g, const KavCGuiObject_t *obj) {
    for (Node *n = static_cast<Node *>(_KavCLinkList_get_head(&g->obj_ll)); n != nullptr;
         n = static_cast<Node *>(_KavCLinkList_get_next(&g->obj_ll, n)))
        if (*n == obj) return n;
    return nullptr;
}

// An object whose ancestor is hidden counts as hidden too, though its own flag is clear.
bool hiddenUp(const KavCGuiObject_t *obj) {
    for (; obj != nullptr; obj = kav_gui_obj_get_parent(obj))
        if (kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN)) return true;
    return false;
}

// Walks from the focused node, or from the starting end of the list when there is none, to the
// first member neither disabled nor hidden. With members A, B (disabled), C, wrap on and focus on
// A, going forward skips B and takes C; the next call runs off the end, wraps to A and takes it.
void focusCore(KavCGuiGroup_t *g, bool forward) {
    if (g->frozen) return;
    auto first = [&] {
        return static_cast<Node *>(forward ? _KavCLinkList_get_head(&g->obj_ll) : _KavCLinkList_get_tail(&g->obj_ll));
    };
    auto step = [&](Node *n) {
        return static_cast<Node *>(forward ? _KavCLinkList_get_next(&g->obj_ll, n)
                                           : _KavCLinkList_get_prev(&g->obj_ll, n));
    };
    Node *m = g->obj_focus;
    Node *cand;
    // Allows one jump back to the start; a walk that began there for lack of a focus has nothing
    // left to revisit, so it gets none.
    bool canWrap;
    if (m != nullptr) {
        if (!sendFocus(g, *m, KAV_EVENT_DEFOCUSED)) return;
        // The handler may have changed the group; start again from what is there.
        m = g->obj_focus;
        if (m == nullptr) return;
        cand = step(m);
        canWrap = true;
    } else {
        cand = first();
        canWrap = false;
    }
    for (;;) {
        if (cand == nullptr) {
            if (!canWrap || !g->wrap) return;
            canWrap = false;
            cand = first();
            if (cand == nullptr) return;
        }
        // Back at the member it started from: no other one can take the focus.
        if (cand == m) return;
        if (!kav_gui_obj_has_state(*cand, KAV_STATE_DISABLED) && !hiddenUp(*cand)) break;
        cand = step(cand);
    }
    // Set before the event so that a handler asking for the focused object gets the new one.
    g->obj_focus = cand;
    if (!sendFocus(g, *cand, KAV_EVENT_FOCUSED)) return;
    if (g->focus_cb != nullptr) g->focus_cb(g);
}

}  // namespace

void _kav_gui_group_init(void) { _kavCLinkList_init(&group_ll, sizeof(KavCGuiGroup_t)); }

void _kav_gui_group_deinit(void) {
    while (KavCGuiGroup_t *g = static_cast<KavCGuiGroup_t *>(_KavCLinkList_get_head(&group_ll)))
        kav_gui_group_del(g);
    default_group = nullptr;
}

KavCGuiGroup_t *kav_gui_group_create(void) {
    // A node size of zero marks a list not set up yet, so groups can be created without an earlier
    // init.
    if (group_ll.n_size == 0) _kav_gui_group_init();
    KavCGuiGroup_t *g = static_cast<KavCGuiGroup_t *>(_KavCLinkList_ins_head(&group_ll));
    if (g == nullptr) return nullptr;
    _kavCLinkList_init(&g->obj_ll, sizeof(Node));
    g->obj_focus = nullptr;
    g->focus_cb = nullptr;
    g->frozen = 0;
    g->editing = 0;
    g->refocus_policy = KAV_GROUP_REFOCUS_POLICY_PREV;
    g->wrap = 1;
    return g;
}

void _kav_gui_group_set_indev_hooks(const KavCGuiGroupIndevHooks_t *hooks) {
    indev_hooks = hooks != nullptr ? *hooks : KavCGuiGroupIndevHooks_t{};
}

// Clears the back pointers while the nodes still exist, then lets the devices go, and frees the
// group last because the hook and the list still need it.
void kav_gui_group_del(KavCGuiGroup_t *group) {
    if (group == nullptr) return;
    if (group->obj_focus != nullptr) {
        KavCGuiObject_t *f = *group->obj_focus;
        // Cleared first, so the DEFOCUSED handler already finds the group without a focused
        // object.
        group->obj_focus = nullptr;
        // The group goes away whatever the handler did.
        if (kav_gui_event_send(f, KAV_EVENT_DEFOCUSED, groupIndev(group)) != KAV_RES_INV) kav_gui_obj_invalidate(f);
    }
    for (Node *n = static_cast<Node *>(_KavCLinkList_get_head(&group->obj_ll)); n != nullptr;
         n = static_cast<Node *>(_KavCLinkList_get_next(&group->obj_ll, n)))
        if ((*n)->spec_attr != nullptr) (*n)->spec_attr->group_p = nullptr;
    if (indev_hooks.deleted != nullptr) indev_hooks.deleted(group);
    _KavCLinkList_clear(&group->obj_ll);
    if (default_group == group) default_group = nullptr;
    _KavCLinkList_remove(&group_ll, group);
    kav_mem_free(group);
}

void kav_gui_group_set_default(KavCGuiGroup_t *group) { default_group = group; }
KavCGuiGroup_t *kav_gui_group_get_default(void) { return default_group; }

void kav_gui_group_add_obj(KavCGuiGroup_t *group, KavCGuiObject_t *obj) {
    if (group == nullptr || obj == nullptr) return;
    KavCGuiGroup_t *old = kav_gui_obj_get_group(obj);
    if (old == group) return;
    // Membership in two groups would leave a node behind when the object is
    // deleted: it leaves the old group (which refocuses when it was focused).
    if (old != nullptr) kav_gui_group_remove_obj(obj);
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr == nullptr) return;
    Node *n = static_cast<Node *>(_KavCLinkList_ins_tail(&group->obj_ll));
    if (n == nullptr) return;
    *n = obj;
    obj->spec_attr->group_p = group;
    // The first member takes the focus at once, unless it is disabled or hidden or the group is
    // frozen.
    if (_KavCLinkList_get_len(&group->obj_ll) == 1) kav_gui_group_refocus(group);
}

void kav_gui_group_remove_obj(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
    if (g == nullptr) return;
    if (g->obj_focus != nullptr && *g->obj_focus == obj) {
        // A frozen group would refuse the refocus below and keep its focus on the object that is
        // leaving.
        g->frozen = 0;
        if (_KavCLinkList_get_len(&g->obj_ll) == 1)
            kav_gui_event_send(obj, KAV_EVENT_DEFOCUSED, groupIndev(g));
        else
            kav_gui_group_refocus(g);
        // Still true when no other member could take the focus.
        if (g->obj_focus != nullptr && *g->obj_focus == obj) g->obj_focus = nullptr;
    }
    // A handler above may have taken it out already.
    if (kav_gui_obj_get_group(obj) != g) return;
    Node *n = nodeOf(g, obj);
    if (n != nullptr) {
        if (g->obj_focus == n) g->obj_focus = nullptr;
        _KavCLinkList_remove(&g->obj_ll, n);
        kav_mem_free(n);
    }
    obj->spec_attr->group_p = nullptr;
}

void kav_gui_group_remove_all_objs(KavCGuiGroup_t *group) {
    if (group == nullptr) return;
    if (group->obj_focus != nullptr) {
        KavCGuiObject_t *f = *group->obj_focus;
        group->obj_focus = nullptr;
        if (kav_gui_event_send(f, KAV_EVENT_DEFOCUSED, groupIndev(group)) != KAV_RES_INV) kav_gui_obj_invalidate(f);
    }
    for (Node *n = static_cast<Node *>(_KavCLinkList_get_head(&group->obj_ll)); n != nullptr;
         n = static_cast<Node *>(_KavCLinkList_get_next(&group->obj_ll, n)))
        if ((*n)->spec_attr != nullptr) (*n)->spec_attr->group_p = nullptr;
    _KavCLinkList_clear(&group->obj_ll);
}

// Unlike focusCore it accepts disabled and hidden objects, and calls focus_cb before FOCUSED
// rather than after.
void kav_gui_group_focus_obj(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
    if (g == nullptr || g->frozen) return;
    // Sends FOCUSED to the current focus if editing was on, and that handler may change the
    // membership, hence the lookup after it.
    kav_gui_group_set_editing(g, false);
    Node *n = nodeOf(g, obj);
    if (n == nullptr) return;
    if (g->obj_focus != nullptr && g->obj_focus != n) {
        KavCGuiObject_t *old = *g->obj_focus;
        if (!sendFocus(g, old, KAV_EVENT_DEFOCUSED)) return;
        // The handler may have removed the object from the group.
        n = nodeOf(g, obj);
        if (n == nullptr) return;
    }
    g->obj_focus = n;
    if (g->focus_cb != nullptr) g->focus_cb(g);
    if (nodeOf(g, obj) == nullptr) return;
    sendFocus(g, obj, KAV_EVENT_FOCUSED);
}

void kav_gui_group_focus_next(KavCGuiGroup_t *group) {
    if (group != nullptr) focusCore(group, true);
}

void kav_gui_group_focus_prev(KavCGuiGroup_t *group) {
    if (group != nullptr) focusCore(group, false);
}

// Stops focus moves only; keys and editing changes still reach the focused object.
void kav_gui_group_focus_freeze(KavCGuiGroup_t *group, bool en) {
    if (group != nullptr) group->frozen = en ? 1 : 0;
}

void kav_gui_group_refocus(KavCGuiGroup_t *group) {
    if (group == nullptr) return;
    const bool wrap = group->wrap != 0;
    // Wrap is forced on so the whole group is searched: with A focused first of A, B, C and the
    // PREV policy, the walk reaches C instead of stopping.
    group->wrap = 1;
    focusCore(group, group->refocus_policy == KAV_GROUP_REFOCUS_POLICY_NEXT);
    group->wrap = wrap ? 1 : 0;
}

kav_res_t kav_gui_group_send_data(KavCGuiGroup_t *group, uint32_t c) {
    KavCGuiObject_t *f = kav_gui_group_get_focused(group);
    if (f == nullptr) return KAV_RES_OK;
    return kav_gui_event_send(f, KAV_EVENT_KEY, &c);
}

void kav_gui_group_set_focus_cb(KavCGuiGroup_t *group, KavCGuiGroupFocusCb_t focus_cb) {
    if (group != nullptr) group->focus_cb = focus_cb;
}

KavCGuiGroupFocusCb_t kav_gui_group_get_focus_cb(const KavCGuiGroup_t *group) {
    return group != nullptr ? group->focus_cb : nullptr;
}

void kav_gui_group_set_editing(KavCGuiGroup_t *group, bool edit) {
    if (group == nullptr || group->editing == (edit ? 1 : 0)) return;
    group->editing = edit ? 1 : 0;
    // FOCUSED is sent again with the new mode already stored, so the handler can read it.
    KavCGuiObject_t *f = kav_gui_group_get_focused(group);
    if (f != nullptr) sendFocus(group, f, KAV_EVENT_FOCUSED);
}

bool kav_gui_group_get_editing(const KavCGuiGroup_t *group) { return group != nullptr && group->editing; }

void kav_gui_group_swap_obj(KavCGuiObject_t *obj1, KavCGuiObject_t *obj2) {
    if (obj1 == nullptr || obj2 == nullptr || obj1 == obj2) return;
    KavCGuiGroup_t *g = kav_gui_obj_get_group(obj1);
    if (g == nullptr || g != kav_gui_obj_get_group(obj2)) return;
    Node *n1 = nodeOf(g, obj1);
    Node *n2 = nodeOf(g, obj2);
    if (n1 == nullptr || n2 == nullptr) return;
    // A group left without focus (every other member disabled) keeps none.
    KavCGuiObject_t *f = kav_gui_group_get_focused(g);
    *n1 = obj2;
    *n2 = obj1;
    // The focus node now holds the other object: focusing f at its new
    // place defocuses that one on the way.
    if (f == obj1 || f == obj2) kav_gui_group_focus_obj(f);
}

void kav_gui_group_set_refocus_policy(KavCGuiGroup_t *group, KavCGuiGroupRefocusPolicy_t policy) {
    // Only the low bit fits the one-bit field: 2 is stored as 0, NEXT.
    if (group != nullptr) group->refocus_policy = policy & 1;
}

// Matters to focus_next and focus_prev only, as a refocus turns wrap on for itself.
void kav_gui_group_set_wrap(KavCGuiGroup_t *group, bool en) {
    if (group != nullptr) group->wrap = en ? 1 : 0;
}

bool kav_gui_group_get_wrap(const KavCGuiGroup_t *group) { return group != nullptr && group->wrap; }

KavCGuiObject_t *kav_gui_group_get_focused(const KavCGuiGroup_t *group) {
    return group != nullptr && group->obj_focus != nullptr ? *group->obj_focus : nullptr;
}

// Disabled and hidden members count too.
uint32_t kav_gui_group_get_obj_count(const KavCGuiGroup_t *group) {
    return group != nullptr ? _KavCLinkList_get_len(&group->obj_ll) : 0;
}
