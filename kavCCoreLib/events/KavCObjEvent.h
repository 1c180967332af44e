// kavCCoreLib/events/KavCObjEvent.h
#pragma once
#include "kavCCoreLib/foundation/KavCObjectRecord.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// Events on core objects: synchronous, re-entrant, and safe against handlers
// that delete the object. Every event in dispatch on a thread is chained;
// destroying an object marks the chained events that involve it, and the
// dispatcher then returns KAV_RES_INV without touching the object again.
// Events are not passed to the parent (no bubbling here).

typedef int32_t kav_event_code_t;
enum {
    KAV_BASE_EVENT_ALL = 0,  // as a filter: every code
    KAV_BASE_EVENT_VALUE_CHANGED = 1,
    KAV_BASE_EVENT_INSERT = 2,
    KAV_BASE_EVENT_REFRESH = 3,
    KAV_BASE_EVENT_READY = 4,
    KAV_BASE_EVENT_CANCEL = 5,
    KAV_BASE_EVENT_DELETE = 6,
    KAV_BASE_EVENT_CHILD_CHANGED = 7,
    KAV_BASE_EVENT_CHILD_CREATED = 8,
    KAV_BASE_EVENT_CHILD_DELETED = 9,
    KAV_BASE_EVENT_SIZE_CHANGED = 10,
    _KAV_BASE_EVENT_LAST = 11,
};

// Lives on the sender's stack.
struct _kav_event_t {
    KavCObject_t *target;
    KavCObject_t *current_target;
    kav_event_code_t code;
    void *user_data;
    void *param;
    struct _kav_event_t *prev;
    uint8_t deleted : 1;
};

typedef void (*kav_event_cb_t)(kav_event_t *e);

struct _kav_event_dsc_t {
    kav_event_cb_t cb;
    void *user_data;
    uint8_t filter;  // 0: every code, else the one code
};

kav_res_t kav_event_send(KavCObject_t *obj, kav_event_code_t code, void *param);
kav_res_t kav_obj_event_base(const KavCObject_class_t *class_p, kav_event_t *e);

// Descriptors. Filters are 8 bits: a filter above 255, or a 256th
// descriptor, is refused with null.
kav_event_dsc_t *kav_obj_add_event_cb(KavCObject_t *obj, kav_event_cb_t cb, kav_event_code_t filter,
                                      void *user_data);
bool kav_obj_remove_event_cb(KavCObject_t *obj, kav_event_cb_t cb);
bool kav_obj_remove_event_dsc(KavCObject_t *obj, kav_event_dsc_t *dsc);

KavCObject_t *kav_event_get_target(const kav_event_t *e);
KavCObject_t *kav_event_get_current_target(const kav_event_t *e);
kav_event_code_t kav_event_get_code(const kav_event_t *e);
void *kav_event_get_param(const kav_event_t *e);
void *kav_event_get_user_data(const kav_event_t *e);

kav_event_code_t kav_event_register_id(void);  // 12, 13, ...; any thread

// Marks every event in the calling thread's chain that involves obj.
void _kav_event_mark_deleted(KavCObject_t *obj);
