// kavCCoreLib/foundation/KavCObjectRecord.h
#pragma once
#include <cstdint>
#include <cstdio>

// The records of the core object model: the class record, the header every
// object begins with and the extra attributes that hold its children and
// event descriptors. The object tree (KavCObject.h) and the events on objects
// (events/KavCObjEvent.h) both work on them; the tree sends events, so the
// events see the records here rather than the tree's header.

typedef struct _KavCObject_t KavCObject_t;
typedef struct _KavCObject_class_t KavCObject_class_t;
typedef struct _kav_event_t kav_event_t;
typedef struct _kav_event_dsc_t kav_event_dsc_t;
typedef struct KavCLogger KavCLogger_t;

typedef enum KavCObjectComparison {
    KAV_OBJECT_LESS_THAN = -1,
    KAV_OBJECT_EQUAL_TO = 0,
    KAV_OBJECT_GREATER_THAN = 1,
} KavCObjectComparison_t;

// Value operations take the object as an untyped pointer so that tree objects
// and lite objects share one class record type.
typedef void (*kav_obj_class_ctor_cb_t)(const KavCObject_class_t *class_p, KavCObject_t *obj);
typedef void (*kav_obj_class_event_cb_t)(const KavCObject_class_t *class_p, kav_event_t *e);
typedef KavCObjectComparison_t (*kav_obj_compare_cb_t)(const void *a, const void *b);
typedef void *(*kav_obj_clone_cb_t)(const void *obj);
typedef uint32_t (*kav_obj_hash_cb_t)(const void *obj);
typedef void (*kav_obj_print_on_cb_t)(const void *obj, FILE *stream);

struct _KavCObject_class_t {
    const KavCObject_class_t *base_class;  // null for a root class
    const char *class_name;                // may be null
    kav_obj_class_ctor_cb_t constructor_cb;
    kav_obj_class_ctor_cb_t destructor_cb;
    void *user_data;
    KavCLogger_t *mylogger;  // null in every class of this system
    kav_obj_class_event_cb_t event_cb;
    kav_obj_compare_cb_t compare_cb;
    kav_obj_clone_cb_t clone_cb;
    kav_obj_hash_cb_t hash_cb;
    kav_obj_print_on_cb_t print_on_cb;
    int32_t width_def;
    int32_t height_def;
    // Bytes of an instance, every base header included; 0 takes the first
    // non-zero size up the chain.
    uint32_t instance_size;
};

typedef uint32_t kav_base_flag_t;
enum {
    KAV_BASE_OBJ_FLAG_HIDDEN = 0x1,
    KAV_BASE_OBJ_FLAG_CLICKABLE = 0x2,
    KAV_BASE_OBJ_FLAG_CLICK_FOCUSABLE = 0x4,
    KAV_BASE_OBJ_FLAG_CHECKABLE = 0x8,
    KAV_BASE_OBJ_FLAG_SCROLLABLE = 0x10,
    KAV_BASE_OBJ_FLAG_SCROLL_ELASTIC = 0x20,
    KAV_BASE_OBJ_FLAG_SCROLL_MOMENTUM = 0x40,
    KAV_BASE_OBJ_FLAG_SCROLL_ONE = 0x80,
    KAV_BASE_OBJ_FLAG_SCROLL_CHAIN_HOR = 0x100,
    KAV_BASE_OBJ_FLAG_SCROLL_CHAIN_VER = 0x200,
    KAV_BASE_OBJ_FLAG_SCROLL_CHAIN = 0x300,
    KAV_BASE_OBJ_FLAG_SCROLL_ON_FOCUS = 0x400,
    KAV_BASE_OBJ_FLAG_SCROLL_WITH_ARROW = 0x800,
    KAV_BASE_OBJ_FLAG_SNAPPABLE = 0x1000,
    KAV_BASE_OBJ_FLAG_PRESS_LOCK = 0x2000,
    KAV_BASE_OBJ_FLAG_EVENT_BUBBLE = 0x4000,
    KAV_BASE_OBJ_FLAG_GESTURE_BUBBLE = 0x8000,
    KAV_BASE_OBJ_FLAG_ADV_HITTEST = 0x10000,
    KAV_BASE_OBJ_FLAG_IGNORE_LAYOUT = 0x20000,
    KAV_BASE_OBJ_FLAG_FLOATING = 0x40000,
    KAV_BASE_OBJ_FLAG_OVERFLOW_VISIBLE = 0x80000,
    KAV_BASE_OBJ_FLAG_LAYOUT_1 = 0x800000,
    KAV_BASE_OBJ_FLAG_LAYOUT_2 = 0x1000000,
    KAV_BASE_OBJ_FLAG_WIDGET_1 = 0x2000000,
    KAV_BASE_OBJ_FLAG_WIDGET_2 = 0x4000000,
    KAV_BASE_OBJ_FLAG_USER_1 = 0x8000000,
    KAV_BASE_OBJ_FLAG_USER_2 = 0x10000000,
    KAV_BASE_OBJ_FLAG_USER_3 = 0x20000000,
    KAV_BASE_OBJ_FLAG_USER_4 = 0x40000000,
};

typedef uint16_t kav_base_state_t;
enum { KAV_BASE_STATE_VALID = 0x1 };

// Children and event descriptors, allocated zero-filled on first need.
typedef struct _kav_obj_spec_attr_t {
    KavCObject_t **children;
    uint32_t child_cnt;
    uint32_t child_capacity;
    kav_event_dsc_t **event_dsc;  // exactly event_dsc_cnt entries
    uint8_t event_dsc_cnt;        // so at most 255 descriptors
} _kav_obj_spec_attr_t;

struct _KavCObject_t {
    const KavCObject_class_t *class_p;
    KavCObject_t *parent;
    _kav_obj_spec_attr_t *base_spec_attr;
    void *user_data;
    kav_base_flag_t flags;
    kav_base_state_t state;
    uint16_t layout_inv : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    // Set from the DELETE event until the object is freed: a second deletion
    // is refused, and the object can no longer be moved out of its tree.
    uint16_t deleting : 1;
};

typedef struct KavCObjectLite {
    const KavCObject_class_t *class_p;
} KavCObjectLite_t;

// Allocates the extra attributes, zero-filled, when the object has none yet.
// Running out of memory is reported through the assertion handler and leaves
// base_spec_attr null.
void kav_base_obj_allocate_spec_attr(KavCObject_t *obj);
