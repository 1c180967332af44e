// kavCCoreLib/events/KavCObjEvent.cpp
#include "kavCCoreLib/events/KavCObjEvent.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/events/KavCObjEvent_internal.h"

#include <atomic>

namespace {

// Sends events to core objects synchronously and keeps, for each thread, a linked chain of the
// records now in dispatch. A send puts its stack record on the chain, runs the nearest class
// handler, then walks the object's descriptors in the order they were added, and takes the record
// off again. Destroying an object flags the chained records that name it, and that flag tells a
// send to stop before it reads the object again. Pushes and pops must therefore pair up on one
// thread, last in, first out.
KavCThreadStorage_t *event_head_storage = nullptr;
KavCOnce_t event_head_storage_once = {nullptr};

void createHeadStorage(void) { event_head_storage = KavCThreadStorage_create(nullptr); }

KavCThreadStorage_t *headStorage() {
    KavCOnce_call(&event_head_storage_once, createHeadStorage);
    return event_head_storage;
}

kav_event_t *chainHead() { return static_cast<kav_event_t *>(KavCThreadStorage_get(headStorage())); }

std::atomic<kav_event_code_t> g_lastEventId{_KAV_BASE_EVENT_LAST};

void logNullObject() { KavCLog(0, "The object is null"); }

// The index must be below the count. Later entries move down one place, so the order is kept:
// removing index 1 of a, b, c leaves a, c.
void removeDscAt(_kav_obj_spec_attr_t *attr, uint32_t index) {
    kav_mem_free(attr->event_dsc[index]);
    for (uint32_t i = index + 1; i < attr->event_dsc_cnt; ++i) attr->event_dsc[i - 1] = attr->event_dsc[i];
    attr->event_dsc_cnt = static_cast<uint8_t>(attr->event_dsc_cnt - 1);
    // The pointer is cleared along with the last descriptor, so the next add reallocates from null
    // and not from freed memory.
    if (attr->event_dsc_cnt == 0) {
        kav_mem_free(attr->event_dsc);
        attr->event_dsc = nullptr;
        return;
    }
    // A shrink that fails keeps the longer array, which still holds everything.
    void *p = kav_mem_realloc(attr->event_dsc, attr->event_dsc_cnt * sizeof(kav_event_dsc_t *));
    if (p != nullptr) attr->event_dsc = static_cast<kav_event_dsc_t **>(p);
}

}  // namespace

void _kav_event_chain_push(kav_event_t *e) {
    e->prev = chainHead();
    KavCThreadStorage_set(headStorage(), e);
}

// Restores the head that e saw when it was pushed, so e must be the newest record; popping an
// older one would also drop those above it.
void _kav_event_chain_pop(kav_event_t *e) { KavCThreadStorage_set(headStorage(), e->prev); }

void _kav_event_mark_deleted(KavCObject_t *obj) {
    for (kav_event_t *e = chainHead(); e != nullptr; e = e->prev) {
        if (e->target == obj || e->current_target == obj) e->deleted = 1;
    }
}

kav_res_t kav_event_send(KavCObject_t *obj, kav_event_code_t code, void *param) {
    if (obj == nullptr) return KAV_RES_OK;
    kav_event_t e{};
    e.target = obj;
    e.current_target = obj;
    e.code = code;
    e.param = param;
    _kav_event_chain_push(&e);

    kav_res_t res = kav_obj_event_base(nullptr, &e);
    // The array is read afresh after every call: callbacks may add and
    // remove descriptors, and one added now runs in this dispatch too.
    for (uint32_t i = 0; res == KAV_RES_OK; ++i) {
        const _kav_obj_spec_attr_t *attr = obj->base_spec_attr;
        if (attr == nullptr || i >= attr->event_dsc_cnt) break;
        const kav_event_dsc_t *dsc = attr->event_dsc[i];
        if (dsc->cb == nullptr || (dsc->filter != 0 && dsc->filter != code)) continue;
        // dsc is not read after the call, because the callback may remove its own descriptor and
        // so free it.
        e.user_data = dsc->user_data;
        dsc->cb(&e);
        if (e.deleted) res = KAV_RES_INV;
    }

    // The record lives in this frame, so it must leave the chain before the return, even when the
    // object is gone.
    _kav_event_chain_pop(&e);
    return res;
}

// With a null class the search starts at the object's own class. With a class given it starts at
// that class's base, so a handler can pass its own class on to reach the inherited handler.
// Classes without a handler are skipped.
kav_res_t kav_obj_event_base(const KavCObject_class_t *class_p, kav_event_t *e) {
    if (e == nullptr) return KAV_RES_OK;
    const KavCObject_class_t *base = nullptr;
    if (class_p != nullptr) {
        base = class_p->base_class;
    } else if (e->current_target != nullptr) {
        base = e->current_target->class_p;
    }
    while (base != nullptr && base->event_cb == nullptr) base = base->base_class;
    if (base != nullptr) {
        e->user_data = nullptr;
        base->event_cb(base, e);
    }
    return e->deleted ? KAV_RES_INV : KAV_RES_OK;
}

kav_event_dsc_t *kav_obj_add_event_cb(KavCObject_t *obj, kav_event_cb_t cb, kav_event_code_t filter,
                                      void *user_data) {
    if (obj == nullptr) {
        logNullObject();
        return nullptr;
    }
    // The filter is stored in 8 bits: a wider code would silently filter on
    // another event.
    if (cb == nullptr || filter < 0 || filter > 255) return nullptr;
    kav_base_obj_allocate_spec_attr(obj);
    _kav_obj_spec_attr_t *attr = obj->base_spec_attr;
    // The count has 8 bits: a 256th descriptor would wrap it to 0.
    if (attr == nullptr || attr->event_dsc_cnt == 255) return nullptr;
    kav_event_dsc_t *dsc = static_cast<kav_event_dsc_t *>(kav_mem_alloc(sizeof(kav_event_dsc_t)));
    if (dsc == nullptr) return nullptr;
    // The list gains its entry only once both allocations have succeeded, so a failure of either
    // leaves it as it was.
    void *p = kav_mem_realloc(attr->event_dsc, (attr->event_dsc_cnt + 1u) * sizeof(kav_event_dsc_t *));
    if (p == nullptr) {
        kav_mem_free(dsc);
        return nullptr;
    }
    dsc->cb = cb;
    dsc->user_data = user_data;
    dsc->filter = static_cast<uint8_t>(filter);
    attr->event_dsc = static_cast<kav_event_dsc_t **>(p);
    attr->event_dsc[attr->event_dsc_cnt] = dsc;
    attr->event_dsc_cnt = static_cast<uint8_t>(attr->event_dsc_cnt + 1);
    return dsc;
}

bool kav_obj_remove_event_cb(KavCObject_t *obj, kav_event_cb_t cb) {
    if (obj == nullptr) {
        logNullObject();
        return false;
    }
    _kav_obj_spec_attr_t *attr = obj->base_spec_attr;
    if (attr == nullptr) return false;
    bool removed = false;
    // i stays put after a removal, since the next descriptor has moved into its place.
    for (uint32_t i = 0; i < attr->event_dsc_cnt;) {
        if (attr->event_dsc[i]->cb == cb) {
            removeDscAt(attr, i);
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

bool kav_obj_remove_event_dsc(KavCObject_t *obj, kav_event_dsc_t *dsc) {
    if (obj == nullptr) {
        logNullObject();
        return false;
    }
    _kav_obj_spec_attr_t *attr = obj->base_spec_attr;
    if (dsc == nullptr || attr == nullptr) return false;
    // dsc is only compared, not read, until a match proves that it belongs to this object.
    for (uint32_t i = 0; i < attr->event_dsc_cnt; ++i) {
        if (attr->event_dsc[i] == dsc) {
            removeDscAt(attr, i);
            return true;
        }
    }
    return false;
}

KavCObject_t *kav_event_get_target(const kav_event_t *e) { return e != nullptr ? e->target : nullptr; }
KavCObject_t *kav_event_get_current_target(const kav_event_t *e) { return e != nullptr ? e->current_target : nullptr; }
kav_event_code_t kav_event_get_code(const kav_event_t *e) { return e != nullptr ? e->code : 0; }
void *kav_event_get_param(const kav_event_t *e) { return e != nullptr ? e->param : nullptr; }
void *kav_event_get_user_data(const kav_event_t *e) { return e != nullptr ? e->user_data : nullptr; }

// fetch_add returns the old value: from 11, the first caller gets 12.
kav_event_code_t kav_event_register_id(void) { return g_lastEventId.fetch_add(1) + 1; }
