// kavCCoreLib/foundation/KavCObject.cpp
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/events/KavCObjEvent.h"
#include "kavCCoreLib/foundation/KavCAsyncCall.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/events/KavCObjEvent_internal.h"
#include "kavCCoreLib/foundation/KavCObject_internal.h"
#include "kavCCoreLib/foundation/KavCAsyncCall_internal.h"

#include <atomic>
#include <cstring>

namespace {

// Builds, links and destroys a tree of class-described objects, and gives tree and lite records
// one set of value operations. Creation zeroes a record, links it to its parent, then runs
// constructors from the base class outwards; deletion sends DELETE on the way down, frees children
// before their parents and runs destructors from the derived class inwards. Handlers may delete
// objects while this code is working on them, so steps that go on after a callback put a watch
// record in the thread's event chain and test its flag, which the core destructor sets. Each
// parent holds its children in an ordered array that is resized here.
void coreConstructor(const KavCObject_class_t *class_p, KavCObject_t *obj);
void coreDestructor(const KavCObject_class_t *class_p, KavCObject_t *obj);
void coreEventHandler(const KavCObject_class_t *, kav_event_t *) {}

void logNullObject() { KavCLog(0, "The object is null"); }

// The walk starts at the parent, so an object does not count as its own ancestor.
bool isAncestorOf(const KavCObject_t *maybeAncestor, const KavCObject_t *obj) {
    for (const KavCObject_t *p = obj->parent; p != nullptr; p = p->parent) {
        if (p == maybeAncestor) return true;
    }
    return false;
}

// Sends `code` to a and then to b, unless a's handlers freed b meanwhile.
void sendToBoth(KavCObject_t *a, KavCObject_t *b, kav_event_code_t code) {
    // The watch is never dispatched: it sits in the chain only so that the core destructor of b
    // can flag it.
    kav_event_t watch{};
    watch.target = watch.current_target = b;
    _kav_event_chain_push(&watch);
    kav_event_send(a, code, nullptr);
    _kav_event_chain_pop(&watch);
    if (!watch.deleted) kav_event_send(b, code, nullptr);
}

// Base constructors run first, and class_p names the class whose constructor is running. For C
// over B over the core class, the core constructor runs, then B's, then C's, and class_p ends at
// C.
void constructChain(const KavCObject_class_t *c, KavCObject_t *obj) {
    if (c->base_class != nullptr) constructChain(c->base_class, obj);
    obj->class_p = c;
    if (c->constructor_cb != nullptr) c->constructor_cb(c, obj);
}

// Runs in the opposite order to construction. class_p steps down with it, so an event sent from a
// destructor starts at that level's handler and does not reach a derived class already torn down.
void destructChain(KavCObject_t *obj) {
    const KavCObject_class_t *c = obj->class_p;
    while (c != nullptr) {
        obj->class_p = c;
        if (c->destructor_cb != nullptr) c->destructor_cb(c, obj);
        c = c->base_class;
    }
    // A chain that does not reach the core class still must not leave
    // descriptors, children arrays or dispatches behind.
    if (obj->state & KAV_BASE_STATE_VALID) coreDestructor(&kavCObject_class, obj);
}

// The last step of deleting one object that has no children left. The object
// leaves its parent's array before its destructors run, so a destructor that
// deletes an ancestor cannot reach the half-destroyed object again.
void finishObject(KavCObject_t *obj) {
    // Only the parent's array is changed; obj->parent keeps its value, so destructors can still
    // read it.
    _kav_obj_tree_unlink_child(obj);
    destructChain(obj);
    // Comes after the destructors, so a call that one of them queued for this object is dropped
    // too, and before the free, while the address still belongs to this object.
    _kav_async_call_cancel_all(obj);
    kav_mem_free(obj);
}

// Deletes the subtree of `top`, whose deletion has begun (DELETE sent, the
// deleting bit set), and, unless keepTop, `top` itself. Iterative, with the
// tree as its stack: it always works on the first child of `cur` and climbs
// back through the parents, so tree depth costs no C stack.
//
// A handler that deletes an ancestor takes over: that deletion descends into
// children that are already being deleted instead of sending DELETE again,
// and frees them; the marker record of every deletion under it is then
// flagged, and the interrupted loop leaves without touching anything.
//
// Returns the parent `top` had when it was freed, or null when `top` had none,
// was kept, or was freed by another deletion.
KavCObject_t *deleteTree(KavCObject_t *top, bool keepTop) {
    kav_event_t marker{};
    marker.target = marker.current_target = top;
    _kav_event_chain_push(&marker);
    KavCObject_t *cur = top;
    KavCObject_t *topParent = nullptr;
    uint32_t skip = 0;  // children of a kept top whose own deletion is running
    for (;;) {
        // Must stay the first test of each pass: once top has been freed by another deletion, cur
        // may point at freed memory as well.
        if (marker.deleted) break;
        // Read again on each pass, because handlers can add, remove or reorder children and so
        // move the array.
        const _kav_obj_spec_attr_t *attr = cur->base_spec_attr;
        // With three children of a kept top, the first of them already being deleted, skip becomes
        // 1 and the work goes on at index 1 until only that first child is left.
        const uint32_t first = (cur == top) ? skip : 0;
        if (attr != nullptr && attr->child_cnt > first) {
            KavCObject_t *child = attr->children[first];
            if (child->deleting) {
                // Another deletion of this child is running further up the
                // stack. Cleaning leaves it to that deletion; deleting an
                // ancestor takes it over.
                if (keepTop && cur == top) {
                    ++skip;
                } else {
                    // Goes down without sending DELETE again, since the deletion that set the bit
                    // also sends the event.
                    cur = child;
                }
                continue;
            }
            // Set before the event, so a handler that deletes this child again returns at once,
            // and the child can neither take new children nor change parent.
            child->deleting = 1;
            // INV: a deletion that took over freed it, and `top` with it.
            if (kav_event_send(child, KAV_BASE_EVENT_DELETE, nullptr) == KAV_RES_INV) continue;
            if (marker.deleted) break;
            // For a top with children A and B, where A holds A1, DELETE goes to A, A1, then B,
            // while the records are freed in the order A1, A, B, top.
            cur = child;
            continue;
        }
        // Reaching this point means that cur has no children left to work on.
        if (cur == top) {
            if (keepTop) break;
            // Read now, because top is gone after finishObject.
            topParent = top->parent;
            // The marker has done its work: top's own destructor would flag it now. Popping it
            // before the watch is pushed keeps the chain in strict nesting order.
            _kav_event_chain_pop(&marker);
            // The parent is watched while the destructors run: one of them
            // may delete it.
            kav_event_t watch{};
            // A null parent matches no destroyed object, so the watch stays clear and the function
            // returns null for a root.
            watch.target = watch.current_target = topParent;
            _kav_event_chain_push(&watch);
            finishObject(top);
            _kav_event_chain_pop(&watch);
            return watch.deleted ? nullptr : topParent;
        }
        // Saved before cur is freed. Since finishObject also unlinks cur, the next pass finds the
        // following sibling at the front of the parent's array.
        KavCObject_t *parent = cur->parent;
        finishObject(cur);
        cur = parent;
    }
    _kav_event_chain_pop(&marker);
    return nullptr;
}

// Makes sure the parent's children array can take one more entry.
bool reserveChildSlot(KavCObject_t *parent) {
    kav_base_obj_allocate_spec_attr(parent);
    _kav_obj_spec_attr_t *attr = parent->base_spec_attr;
    if (attr == nullptr) return false;
    if (attr->child_cnt < attr->child_capacity) return true;
    // Doubles a full array: 0 becomes 4, then 8, then 16. The 64-bit arithmetic lets the next test
    // catch a capacity that would not fit its 32-bit field.
    const uint64_t grown = attr->child_cnt == 0 ? 4u : 2u * static_cast<uint64_t>(attr->child_cnt);
    if (grown > 0xFFFFFFFFu) return false;
    void *p = kav_mem_realloc(attr->children, grown * sizeof(KavCObject_t *));
    // A failed realloc leaves the old block valid, and neither the pointer nor the capacity has
    // been touched yet.
    if (p == nullptr) return false;
    attr->children = static_cast<KavCObject_t **>(p);
    attr->child_capacity = static_cast<uint32_t>(grown);
    return true;
}

// Adapts kav_obj_del to the void pointer signature of deferred calls.
void asyncDelete(void *obj) { kav_obj_del(static_cast<KavCObject_t *>(obj)); }

// The flags depend on whether the object has a parent, so it must be linked before construction. A
// child also gets scroll chaining, press lock and gesture bubbling; a root does not. Changing the
// parent later does not recompute them.
void coreConstructor(const KavCObject_class_t *, KavCObject_t *obj) {
    if (obj->parent != nullptr) {
        obj->flags = KAV_BASE_OBJ_FLAG_CLICKABLE | KAV_BASE_OBJ_FLAG_CLICK_FOCUSABLE | KAV_BASE_OBJ_FLAG_SCROLLABLE |
                     KAV_BASE_OBJ_FLAG_SCROLL_ELASTIC | KAV_BASE_OBJ_FLAG_SCROLL_MOMENTUM |
                     KAV_BASE_OBJ_FLAG_SCROLL_CHAIN_HOR | KAV_BASE_OBJ_FLAG_SCROLL_CHAIN_VER |
                     KAV_BASE_OBJ_FLAG_SCROLL_WITH_ARROW | KAV_BASE_OBJ_FLAG_SNAPPABLE | KAV_BASE_OBJ_FLAG_PRESS_LOCK |
                     KAV_BASE_OBJ_FLAG_GESTURE_BUBBLE;
    } else {
        obj->flags = KAV_BASE_OBJ_FLAG_CLICKABLE | KAV_BASE_OBJ_FLAG_CLICK_FOCUSABLE | KAV_BASE_OBJ_FLAG_SCROLLABLE |
                     KAV_BASE_OBJ_FLAG_SCROLL_ELASTIC | KAV_BASE_OBJ_FLAG_SCROLL_MOMENTUM |
                     KAV_BASE_OBJ_FLAG_SCROLL_WITH_ARROW | KAV_BASE_OBJ_FLAG_SNAPPABLE;
    }
}

// Frees the children array but not the children, which must be gone by now. Clearing the valid bit
// is also what stops destructChain from running this a second time.
void coreDestructor(const KavCObject_class_t *, KavCObject_t *obj) {
    obj->state = static_cast<kav_base_state_t>(obj->state & ~KAV_BASE_STATE_VALID);
    // Tells the running sends, deletions and walks that watch this object that it is going. Only
    // the calling thread's chain is reached, so a dispatch on another thread would not notice.
    _kav_event_mark_deleted(obj);
    _kav_obj_spec_attr_t *attr = obj->base_spec_attr;
    if (attr == nullptr) return;
    kav_mem_free(attr->children);
    for (uint32_t i = 0; i < attr->event_dsc_cnt; ++i) kav_mem_free(attr->event_dsc[i]);
    kav_mem_free(attr->event_dsc);
    kav_mem_free(attr);
    // Cleared because code that still runs before the record is freed takes null to mean no
    // children and no descriptors.
    obj->base_spec_attr = nullptr;
}

// Only records that kav_c_init has run; no function here refuses to work before that.
std::atomic<bool> kav_initialized{false};

// Shared by the tree-object and lite-object value operations.
const char *classNameOf(const KavCObject_class_t *c) {
    // Never returns null, so callers can hand the result straight to strcmp or printf.
    return (c != nullptr && c->class_name != nullptr) ? c->class_name : "";
}

// Compares class addresses and counts the starting class itself as a match.
bool chainHasClass(const KavCObject_class_t *c, const KavCObject_class_t *wanted) {
    for (; c != nullptr; c = c->base_class) {
        if (c == wanted) return true;
    }
    return false;
}

// Matches by text, so two distinct classes with the same name are alike here. Classes without a
// name are passed over, and the walk goes on to their base.
bool chainHasName(const KavCObject_class_t *c, const char *name) {
    for (; c != nullptr; c = c->base_class) {
        if (c->class_name != nullptr && std::strcmp(c->class_name, name) == 0) return true;
    }
    return false;
}

// `headerSize` stands in for a missing class: the record's own header.
KavCObjectComparison_t compareMemory(const void *self, const KavCObject_class_t *selfClass, const void *other,
                                     const KavCObject_class_t *otherClass, uint32_t headerSize) {
    // Sorts null before any record and treats two nulls as equal, so nothing below reads through a
    // null pointer.
    if (self == other) return KAV_OBJECT_EQUAL_TO;
    if (self == nullptr) return KAV_OBJECT_LESS_THAN;
    if (other == nullptr) return KAV_OBJECT_GREATER_THAN;
    const uint32_t a = selfClass != nullptr ? _kav_obj_class_instance_size(selfClass) : headerSize;
    const uint32_t b = otherClass != nullptr ? _kav_obj_class_instance_size(otherClass) : headerSize;
    // Only the size both records share is compared: for 64 and 80 bytes, the first 64. A longer
    // record with the same leading bytes therefore counts as equal. The order is that of raw
    // bytes, headers and pointers included, not that of numeric fields.
    const int r = std::memcmp(self, other, a < b ? a : b);
    return r < 0 ? KAV_OBJECT_LESS_THAN : (r > 0 ? KAV_OBJECT_GREATER_THAN : KAV_OBJECT_EQUAL_TO);
}

KavCObjectComparison_t compareWith(const void *self, const KavCObject_class_t *selfClass, const void *other,
                                   const KavCObject_class_t *otherClass, uint32_t headerSize) {
    // The class of self alone decides, and only its own callback is looked up, not one of a base
    // class. The callback can receive a null other, since only self is checked.
    if (self != nullptr && selfClass != nullptr && selfClass->compare_cb != nullptr) {
        return selfClass->compare_cb(self, other);
    }
    return compareMemory(self, selfClass, other, otherClass, headerSize);
}

// There is no default copy: null can mean no object, no class, no callback, or a callback that
// returned null.
void *cloneWith(const void *obj, const KavCObject_class_t *c) {
    if (obj == nullptr || c == nullptr || c->clone_cb == nullptr) return nullptr;
    return c->clone_cb(obj);
}

uint32_t hashWith(const void *obj, const KavCObject_class_t *c) {
    if (obj == nullptr) return 0;
    if (c != nullptr && c->hash_cb != nullptr) return c->hash_cb(obj);
    // Without a callback the hash follows identity, not content: two records with equal bytes at
    // different addresses can differ. Both halves of the address count, so 0x0000000100000002
    // gives 1 xor 2, which is 3.
    const uint64_t addr = reinterpret_cast<uintptr_t>(obj);
    return static_cast<uint32_t>(addr) ^ static_cast<uint32_t>(addr >> 32);
}

void printWith(const void *obj, const KavCObject_class_t *c, FILE *stream) {
    if (obj == nullptr || stream == nullptr) return;
    if (c != nullptr && c->print_on_cb != nullptr) {
        c->print_on_cb(obj, stream);
        return;
    }
    std::fprintf(stream, "<%s @ %p>", classNameOf(c), obj);
}

const KavCObject_class_t *classOf(const KavCObject_t *obj) { return obj != nullptr ? obj->class_p : nullptr; }
const KavCObject_class_t *classOf(const KavCObjectLite_t *obj) { return obj != nullptr ? obj->class_p : nullptr; }

}  // namespace

// The usual end of a class chain: its null base stops the walks, and its nonzero size serves
// derived classes that give none. The null callbacks select the default value operations. The
// entries are positional and must follow the field order of the class struct.
const KavCObject_class_t kavCObject_class = {
    nullptr,           // base_class
    "KavCObject",      // class_name
    coreConstructor,   // constructor_cb
    coreDestructor,    // destructor_cb
    nullptr,           // user_data
    nullptr,           // mylogger
    coreEventHandler,  // event_cb
    nullptr,           // compare_cb
    nullptr,           // clone_cb
    nullptr,           // hash_cb
    nullptr,           // print_on_cb
    0,                 // width_def
    0,                 // height_def
    sizeof(KavCObject_t),
};

// ---------------------------------------------------------------------------
// Creation and deletion

KavCObject_t *kav_obj_class_create_obj(const KavCObject_class_t *class_p, KavCObject_t *parent) {
    if (class_p == nullptr) return nullptr;
    const uint32_t size = _kav_obj_class_instance_size(class_p);
    // Also refuses a class chain that gives no size, for which the lookup returns 0.
    if (size < sizeof(KavCObject_t)) return nullptr;
    // A parent whose deletion has begun takes no new children: they would
    // outlive it.
    if (parent != nullptr && parent->deleting) return nullptr;
    KavCObject_t *obj = static_cast<KavCObject_t *>(kav_mem_alloc(size));
    if (obj == nullptr) return nullptr;
    // Later code relies on the zeros: no parent, no attributes, and the deleting bit clear.
    std::memset(static_cast<void *>(obj), 0, size);
    obj->class_p = class_p;
    obj->state = KAV_BASE_STATE_VALID;
    // Linked before any constructor runs, so constructors can see the parent. That is also why a
    // failure here needs only a free and no destructors.
    if (parent != nullptr && !_kav_obj_tree_link_child(obj, parent)) {
        kav_mem_free(obj);
        return nullptr;
    }
    return obj;
}

// The second half of creation, which the caller must run after kav_obj_class_create_obj. Null is
// accepted, so kav_obj_create can pass a failed allocation straight through.
void kav_obj_class_init_obj(KavCObject_t *obj) {
    if (obj == nullptr || obj->class_p == nullptr) return;
    constructChain(obj->class_p, obj);
}

KavCObject_t *kav_obj_create(KavCObject_t *parent) {
    KavCObject_t *obj = kav_obj_class_create_obj(&kavCObject_class, parent);
    kav_obj_class_init_obj(obj);
    return obj;
}

void kav_obj_del(KavCObject_t *obj) {
    if (obj == nullptr) {
        logNullObject();
        return;
    }
    // Already being deleted (a DELETE handler deleting its own object, or a
    // child's handler deleting its parent): that deletion finishes the job.
    if (obj->deleting) return;
    kav_base_obj_invalidate(obj);
    // Set before the event, so that a DELETE handler calling kav_obj_del on the same object
    // returns at once instead of recursing.
    obj->deleting = 1;
    // INV means that a handler deleted an ancestor and obj was freed with it, so nothing here may
    // touch obj again.
    if (kav_event_send(obj, KAV_BASE_EVENT_DELETE, nullptr) == KAV_RES_INV) return;
    KavCObject_t *parent = deleteTree(obj, false);
    // The second event is sent only if the parent survived the handlers of the first.
    if (parent != nullptr && kav_event_send(parent, KAV_BASE_EVENT_CHILD_CHANGED, nullptr) == KAV_RES_OK) {
        kav_event_send(parent, KAV_BASE_EVENT_CHILD_DELETED, nullptr);
    }
}

void kav_obj_clean(KavCObject_t *obj) {
    if (obj == nullptr) {
        logNullObject();
        return;
    }
    kav_base_obj_invalidate(obj);
    // Each descendant gets DELETE, but obj itself receives no child event. Children whose own
    // deletion is already running are left to that deletion.
    deleteTree(obj, true);
}

kav_c_status_t kav_obj_del_async(KavCObject_t *obj) {
    if (obj == nullptr) logNullObject();
    // Runs at a later pump, so a handler can return before its object goes. If the object is freed
    // earlier, finishObject drops the queued call; the same holds for a second request for one
    // object.
    return kav_async_call(asyncDelete, obj, 0);
}

kav_c_status_t kav_obj_del_delayed(KavCObject_t *obj, uint32_t delay_ms) {
    if (obj == nullptr) logNullObject();
    return kav_async_call(asyncDelete, obj, delay_ms);
}

// ---------------------------------------------------------------------------
// Tree

KavCObject_t *kav_obj_get_parent(const KavCObject_t *obj) { return obj != nullptr ? obj->parent : nullptr; }

KavCObject_t *kav_obj_get_child(const KavCObject_t *obj, int32_t id) {
    if (obj == nullptr || obj->base_spec_attr == nullptr) return nullptr;
    const int64_t cnt = obj->base_spec_attr->child_cnt;
    // Negative ids count from the end: with 3 children, -1 gives index 2, -3 gives 0, and -4 gives
    // -1, which is refused. The 64-bit type keeps the sum from overflowing.
    const int64_t idx = id < 0 ? cnt + id : id;
    if (idx < 0 || idx >= cnt) return nullptr;
    return obj->base_spec_attr->children[idx];
}

uint32_t kav_obj_get_child_cnt(const KavCObject_t *obj) {
    if (obj == nullptr || obj->base_spec_attr == nullptr) return 0;
    return obj->base_spec_attr->child_cnt;
}

// 0 is returned for a null object and for a root as well as for a first child. 0xFFFFFFFF means
// the parent does not list the object, as happens while its destructors run.
uint32_t kav_obj_get_index(const KavCObject_t *obj) {
    if (obj == nullptr) {
        logNullObject();
        return 0;
    }
    const KavCObject_t *parent = obj->parent;
    if (parent == nullptr) return 0;
    const _kav_obj_spec_attr_t *attr = parent->base_spec_attr;
    if (attr == nullptr) return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < attr->child_cnt; ++i) {
        if (attr->children[i] == obj) return i;
    }
    return 0xFFFFFFFFu;
}

KavCObject_t *kav_obj_get_screen(const KavCObject_t *obj) {
    if (obj == nullptr) {
        logNullObject();
        return nullptr;
    }
    // A root is its own screen, so the result is null only for a null object.
    const KavCObject_t *top = obj;
    while (top->parent != nullptr) top = top->parent;
    return const_cast<KavCObject_t *>(top);
}

void kav_obj_set_parent(KavCObject_t *obj, KavCObject_t *parent) {
    if (obj == nullptr) {
        logNullObject();
        return;
    }
    // This also covers a root given a null parent, so oldParent is not null in the detach branch
    // below.
    if (parent == obj || parent == obj->parent) return;
    // Moving an object under its own descendant would cut the branch loose as a cycle, and upward
    // walks would never end.
    if (parent != nullptr && isAncestorOf(obj, parent)) return;
    // An object being deleted stays in its tree; a parent being deleted
    // takes no new children.
    if (obj->deleting || (parent != nullptr && parent->deleting)) return;
    KavCObject_t *oldParent = obj->parent;
    if (parent == nullptr) {
        _kav_obj_tree_unlink_child(obj);
        // Needed because unlinking changes only the old parent's array and leaves this pointer
        // set.
        obj->parent = nullptr;
        kav_event_send(oldParent, KAV_BASE_EVENT_CHILD_CHANGED, nullptr);
        return;
    }
    // Room first, so that a failed allocation leaves the object where it was.
    if (!reserveChildSlot(parent)) return;
    _kav_obj_tree_unlink_child(obj);
    // Cannot fail: the slot was reserved above, and unlinking touched a different parent's array.
    _kav_obj_tree_link_child(obj, parent);
    if (oldParent != nullptr) {
        // The old parent hears first, and its handlers may delete the new one, hence the guarded
        // send.
        sendToBoth(oldParent, parent, KAV_BASE_EVENT_CHILD_CHANGED);
    } else {
        kav_event_send(parent, KAV_BASE_EVENT_CHILD_CHANGED, nullptr);
    }
}

void kav_obj_swap(KavCObject_t *obj1, KavCObject_t *obj2) {
    if (obj1 == nullptr || obj2 == nullptr) {
        if (obj1 == nullptr) logNullObject();
        if (obj2 == nullptr) logNullObject();
        return;
    }
    if (obj1 == obj2 || obj1->parent == nullptr || obj2->parent == nullptr) return;
    // Swapping an object with one of its descendants would make a cycle.
    if (isAncestorOf(obj1, obj2) || isAncestorOf(obj2, obj1)) return;
    if (obj1->deleting || obj2->deleting) return;
    KavCObject_t *p1 = obj1->parent;
    KavCObject_t *p2 = obj2->parent;
    // Both positions are looked up before either array is written; afterwards a search would find
    // the wrong slot.
    const uint32_t i1 = kav_obj_get_index(obj1);
    const uint32_t i2 = kav_obj_get_index(obj2);
    if (i1 == 0xFFFFFFFFu || i2 == 0xFFFFFFFFu) return;
    // This works for one shared parent too: with a at 0 and b at 1, the two writes leave b, a.
    p1->base_spec_attr->children[i1] = obj2;
    p2->base_spec_attr->children[i2] = obj1;
    obj1->parent = p2;
    obj2->parent = p1;
    // A shared parent gets one event for the swap, not two.
    if (p1 != p2) {
        sendToBoth(p1, p2, KAV_BASE_EVENT_CHILD_CHANGED);
    } else {
        kav_event_send(p1, KAV_BASE_EVENT_CHILD_CHANGED, nullptr);
    }
}

void kav_obj_move_to_index(KavCObject_t *obj, int32_t index) {
    if (obj == nullptr) {
        logNullObject();
        return;
    }
    KavCObject_t *parent = obj->parent;
    if (parent == nullptr || parent->base_spec_attr == nullptr) return;
    _kav_obj_spec_attr_t *attr = parent->base_spec_attr;
    const int64_t cnt = attr->child_cnt;
    if (cnt <= 1) return;
    int64_t target = index;
    // Negative targets count from the end, and the rest is clamped: with 4 children, -1 becomes 3,
    // -10 becomes 0 and 9 becomes 3.
    if (target < 0) target += cnt;
    if (target < 0) target = 0;
    if (target > cnt - 1) target = cnt - 1;
    const uint32_t cur = kav_obj_get_index(obj);
    if (cur == 0xFFFFFFFFu || cur == target) return;
    KavCObject_t **c = attr->children;
    // Shifts the entries between the two places by one and leaves the others alone. Moving d to
    // index 1 in a, b, c, d first copies c and b to the right, then stores d, giving a, d, b, c.
    // No allocation is needed, so the move cannot fail halfway.
    if (target < cur) {
        for (int64_t i = cur; i > target; --i) c[i] = c[i - 1];
    } else {
        for (int64_t i = cur; i < target; ++i) c[i] = c[i + 1];
    }
    c[target] = obj;
    kav_event_send(parent, KAV_BASE_EVENT_CHILD_CHANGED, nullptr);
}

namespace {

// Returns false when the walk must end. Each level watches its object, so a
// callback that deletes it (or an ancestor) ends that level's loop.
bool walkFrom(KavCObject_t *obj, kav_obj_tree_walk_cb_t cb, void *user_data) {
    kav_event_t watch{};
    watch.target = watch.current_target = obj;
    _kav_event_chain_push(&watch);
    // The callback runs on an object before its children, and it may free obj; from here on the
    // watch must be tested before obj is read.
    const kav_obj_tree_walk_res_t res = cb(obj, user_data);
    // END stops the whole walk through the return value, while SKIP_CHILDREN only passes over this
    // object's subtree.
    bool go_on = res != KAV_OBJ_TREE_WALK_END;
    if (go_on && res != KAV_OBJ_TREE_WALK_SKIP_CHILDREN && !watch.deleted) {
        // Counted once, after the callback: children it added are visited, but growth during the
        // loop does not extend the walk. If the array shrinks instead, the lookup gives null for
        // the missing places.
        const uint32_t cnt = kav_obj_get_child_cnt(obj);
        for (uint32_t i = 0; i < cnt && go_on && !watch.deleted; ++i) {
            KavCObject_t *child = kav_obj_get_child(obj, static_cast<int32_t>(i));
            // Recursive, so unlike deletion a deep tree costs a stack frame and a watch record per
            // level.
            if (child != nullptr) go_on = walkFrom(child, cb, user_data);
        }
    }
    _kav_event_chain_pop(&watch);
    return go_on;
}

}  // namespace

void kav_obj_tree_walk(KavCObject_t *start, kav_obj_tree_walk_cb_t cb, void *user_data) {
    if (start == nullptr || cb == nullptr) return;
    walkFrom(start, cb, user_data);
}

// Appends the child as the last one. It does not take the child out of a former parent, so callers
// must unlink first. On failure the child is left without a parent.
bool _kav_obj_tree_link_child(KavCObject_t *child, KavCObject_t *parent) {
    if (!reserveChildSlot(parent)) {
        child->parent = nullptr;
        return false;
    }
    child->parent = parent;
    _kav_obj_spec_attr_t *attr = parent->base_spec_attr;
    attr->children[attr->child_cnt++] = child;
    return true;
}

// Takes the child out of the array and keeps its siblings in order. child->parent is left set on
// purpose for the caller: deletion still lets destructors read it, and reparenting overwrites it.
void _kav_obj_tree_unlink_child(KavCObject_t *child) {
    KavCObject_t *parent = child->parent;
    if (parent == nullptr || parent->base_spec_attr == nullptr) return;
    _kav_obj_spec_attr_t *attr = parent->base_spec_attr;
    uint32_t i = 0;
    while (i < attr->child_cnt && attr->children[i] != child) ++i;
    // The parent does not list this child, so there is nothing to remove.
    if (i == attr->child_cnt) return;
    std::memmove(&attr->children[i], &attr->children[i + 1], (attr->child_cnt - i - 1) * sizeof(KavCObject_t *));
    const uint32_t n = --attr->child_cnt;
    if (n == 0) {
        kav_mem_free(attr->children);
        attr->children = nullptr;
        attr->child_capacity = 0;
        return;
    }
    // Shrinks only when the capacity exceeds three times the count, so half of it still holds
    // everything with room to spare. With 5 children left of a capacity of 16, 15 is below 16 and
    // the array drops to 8; with 6 left, 18 is not, and it stays.
    const uint64_t wanted = 3u * static_cast<uint64_t>(n) > 3u ? 3u * static_cast<uint64_t>(n) : 3u;
    if (wanted < attr->child_capacity) {
        const uint32_t half = attr->child_capacity / 2;
        void *p = kav_mem_realloc(attr->children, half * sizeof(KavCObject_t *));
        // A failed shrink keeps the larger array, which still holds everything.
        if (p != nullptr) {
            attr->children = static_cast<KavCObject_t **>(p);
            attr->child_capacity = half;
        }
    }
}

// ---------------------------------------------------------------------------
// Queries

const KavCObject_class_t *kav_obj_get_class(const KavCObject_t *obj) { return classOf(obj); }

// Reads the record itself, so the pointer must still be live. It turns false once the core
// destructor has run, not when deletion begins.
bool kav_obj_is_valid(const KavCObject_t *obj) {
    return obj != nullptr && (obj->state & KAV_BASE_STATE_VALID) != 0;
}

bool kav_base_obj_has_flag(const KavCObject_t *obj, kav_base_flag_t f) {
    // When f combines several bits, all of them must be set.
    return obj != nullptr && (obj->flags & f) == f;
}

bool kav_obj_has_class(const KavCObject_t *obj, const KavCObject_class_t *class_p) {
    if (obj == nullptr || class_p == nullptr) return false;
    return chainHasClass(obj->class_p, class_p);
}

const char *KavCObject_className(const KavCObject_t *obj) { return classNameOf(classOf(obj)); }

// Tests the object's own class only; kav_obj_has_class and KavCObject_isDescendantOfClassName also
// accept a base class.
bool KavCObject_isClass(const KavCObject_t *obj, const char *name) {
    return name != nullptr && std::strcmp(KavCObject_className(obj), name) == 0;
}

bool KavCObject_isDescendantOfClassName(const KavCObject_t *obj, const char *name) {
    if (obj == nullptr || name == nullptr) return false;
    return chainHasName(obj->class_p, name);
}

void kav_base_obj_invalidate(KavCObject_t *obj) {
    if (obj == nullptr) {
        logNullObject();
        return;
    }
    // The GUI toolkit redraws through its own functions; the core only finds
    // the object whose area would be redrawn.
    const KavCObject_t *o = obj;
    while (kav_base_obj_has_flag(o, KAV_BASE_OBJ_FLAG_OVERFLOW_VISIBLE) && o->parent != nullptr) o = o->parent;
}

// ---------------------------------------------------------------------------
// Value operations

KavCObjectComparison_t KavCObject_compare(const KavCObject_t *self, const KavCObject_t *other) {
    return compareWith(self, classOf(self), other, classOf(other), sizeof(KavCObject_t));
}
bool KavCObject_equals(const KavCObject_t *s, const KavCObject_t *o) { return KavCObject_compare(s, o) == KAV_OBJECT_EQUAL_TO; }
bool KavCObject_notEquals(const KavCObject_t *s, const KavCObject_t *o) { return KavCObject_compare(s, o) != KAV_OBJECT_EQUAL_TO; }
bool KavCObject_lessThan(const KavCObject_t *s, const KavCObject_t *o) { return KavCObject_compare(s, o) == KAV_OBJECT_LESS_THAN; }
bool KavCObject_greaterThan(const KavCObject_t *s, const KavCObject_t *o) { return KavCObject_compare(s, o) == KAV_OBJECT_GREATER_THAN; }
// The inclusive tests negate the opposite result, so they rely on a class's compare callback
// returning one of the three outcomes consistently.
bool KavCObject_lessOrEqual(const KavCObject_t *s, const KavCObject_t *o) { return KavCObject_compare(s, o) != KAV_OBJECT_GREATER_THAN; }
bool KavCObject_greaterOrEqual(const KavCObject_t *s, const KavCObject_t *o) { return KavCObject_compare(s, o) != KAV_OBJECT_LESS_THAN; }
void *KavCObject_clone(const KavCObject_t *obj) { return cloneWith(obj, classOf(obj)); }
uint32_t KavCObject_hash(const KavCObject_t *obj) { return hashWith(obj, classOf(obj)); }
void KavCObject_printOn(const KavCObject_t *obj, FILE *stream) { printWith(obj, classOf(obj), stream); }
// Bypasses compare_cb, so a class's own callback can fall back on it without calling itself.
KavCObjectComparison_t KavCObject_compareMemoryDirect(const KavCObject_t *self, const KavCObject_t *other) {
    return compareMemory(self, classOf(self), other, classOf(other), sizeof(KavCObject_t));
}

// A lite record is only allocated, zeroed and given its class: no parent, no valid bit, and no
// constructor runs, whatever the class defines.
KavCObjectLite_t *KavCObjectLite_create(const KavCObject_class_t *class_p) {
    if (class_p == nullptr) return nullptr;
    const uint32_t size = _kav_obj_class_instance_size(class_p);
    if (size < sizeof(KavCObjectLite_t)) return nullptr;
    KavCObjectLite_t *obj = static_cast<KavCObjectLite_t *>(kav_mem_alloc(size));
    if (obj == nullptr) return nullptr;
    std::memset(static_cast<void *>(obj), 0, size);
    obj->class_p = class_p;
    return obj;
}

// Runs no destructor callback, so whatever the record owns must be released by the caller first.
void KavCObjectLite_destroy(KavCObjectLite_t *obj) { kav_mem_free(obj); }

bool KavCObjectLite_hasClass(const KavCObjectLite_t *obj, const KavCObject_class_t *class_p) {
    if (obj == nullptr || class_p == nullptr) return false;
    return chainHasClass(obj->class_p, class_p);
}
const char *KavCObjectLite_className(const KavCObjectLite_t *obj) { return classNameOf(classOf(obj)); }
bool KavCObjectLite_isClass(const KavCObjectLite_t *obj, const char *name) {
    return name != nullptr && std::strcmp(KavCObjectLite_className(obj), name) == 0;
}
bool KavCObjectLite_isDescendantOfClassName(const KavCObjectLite_t *obj, const char *name) {
    if (obj == nullptr || name == nullptr) return false;
    return chainHasName(obj->class_p, name);
}

KavCObjectComparison_t KavCObjectLite_compare(const KavCObjectLite_t *self, const KavCObjectLite_t *other) {
    // Follows the same rules as tree objects; only the fallback size differs, being the smaller
    // header of a lite record.
    return compareWith(self, classOf(self), other, classOf(other), sizeof(KavCObjectLite_t));
}
bool KavCObjectLite_equals(const KavCObjectLite_t *s, const KavCObjectLite_t *o) { return KavCObjectLite_compare(s, o) == KAV_OBJECT_EQUAL_TO; }
bool KavCObjectLite_notEquals(const KavCObjectLite_t *s, const KavCObjectLite_t *o) { return KavCObjectLite_compare(s, o) != KAV_OBJECT_EQUAL_TO; }
bool KavCObjectLite_lessThan(const KavCObjectLite_t *s, const KavCObjectLite_t *o) { return KavCObjectLite_compare(s, o) == KAV_OBJECT_LESS_THAN; }
bool KavCObjectLite_greaterThan(const KavCObjectLite_t *s, const KavCObjectLite_t *o) { return KavCObjectLite_compare(s, o) == KAV_OBJECT_GREATER_THAN; }
bool KavCObjectLite_lessOrEqual(const KavCObjectLite_t *s, const KavCObjectLite_t *o) { return KavCObjectLite_compare(s, o) != KAV_OBJECT_GREATER_THAN; }
bool KavCObjectLite_greaterOrEqual(const KavCObjectLite_t *s, const KavCObjectLite_t *o) { return KavCObjectLite_compare(s, o) != KAV_OBJECT_LESS_THAN; }
void *KavCObjectLite_clone(const KavCObjectLite_t *obj) { return cloneWith(obj, classOf(obj)); }
uint32_t KavCObjectLite_hash(const KavCObjectLite_t *obj) { return hashWith(obj, classOf(obj)); }
void KavCObjectLite_printOn(const KavCObjectLite_t *obj, FILE *stream) { printWith(obj, classOf(obj), stream); }
KavCObjectComparison_t KavCObjectLite_compareMemoryDirect(const KavCObjectLite_t *self, const KavCObjectLite_t *other) {
    return compareMemory(self, classOf(self), other, classOf(other), sizeof(KavCObjectLite_t));
}

// The nearest nonzero size wins, so a class that adds no fields can leave its size at 0 and
// inherit. Over the core class that gives sizeof(KavCObject_t). A chain with no size yields 0,
// which both create functions refuse.
uint32_t _kav_obj_class_instance_size(const KavCObject_class_t *c) {
    for (; c != nullptr; c = c->base_class) {
        if (c->instance_size != 0) return c->instance_size;
    }
    return 0;
}

// ---------------------------------------------------------------------------

void kav_c_init(void) { kav_initialized.store(true); }
bool kav_is_initialized(void) { return kav_initialized.load(); }
