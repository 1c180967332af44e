// kavCCoreLib/foundation/KavCObject.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>
#include <cstdio>

// The core object model: a constant class record per type, a common header at
// the start of every object, and a tree of objects in which deleting an object
// deletes its subtree. Trees belong to one thread (the GUI loop's, or the one
// that owns a socket) and are not locked.
//
// Deletion is safe against handlers that delete again: a DELETE handler that
// deletes its own object (or an object whose deletion is already running)
// does nothing more, a handler that deletes an ancestor finishes the pending
// deletions itself, and every dispatch involving a freed object reports
// KAV_RES_INV (events/KavCObjEvent.h).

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

extern const KavCObject_class_t kavCObject_class;

// Creation and deletion. "The object is null" is logged (level 0) for a
// null object where one is required.
KavCObject_t *kav_obj_class_create_obj(const KavCObject_class_t *class_p, KavCObject_t *parent);
void kav_obj_class_init_obj(KavCObject_t *obj);
KavCObject_t *kav_obj_create(KavCObject_t *parent);
void kav_obj_del(KavCObject_t *obj);
void kav_obj_clean(KavCObject_t *obj);
kav_c_status_t kav_obj_del_async(KavCObject_t *obj);
kav_c_status_t kav_obj_del_delayed(KavCObject_t *obj, uint32_t delay_ms);

// Tree.
typedef enum kav_obj_tree_walk_res {
    KAV_OBJ_TREE_WALK_NEXT = 0,
    KAV_OBJ_TREE_WALK_SKIP_CHILDREN = 1,
    KAV_OBJ_TREE_WALK_END = 2,
} kav_obj_tree_walk_res_t;
typedef kav_obj_tree_walk_res_t (*kav_obj_tree_walk_cb_t)(KavCObject_t *obj, void *user_data);

KavCObject_t *kav_obj_get_parent(const KavCObject_t *obj);
KavCObject_t *kav_obj_get_child(const KavCObject_t *obj, int32_t id);  // -1 is the last
uint32_t kav_obj_get_child_cnt(const KavCObject_t *obj);
uint32_t kav_obj_get_index(const KavCObject_t *obj);  // 0xFFFFFFFF when the parent does not list it
KavCObject_t *kav_obj_get_screen(const KavCObject_t *obj);
void kav_obj_set_parent(KavCObject_t *obj, KavCObject_t *parent);
void kav_obj_swap(KavCObject_t *obj1, KavCObject_t *obj2);
void kav_obj_move_to_index(KavCObject_t *obj, int32_t index);
void kav_obj_tree_walk(KavCObject_t *start, kav_obj_tree_walk_cb_t cb, void *user_data);
// Internal append and removal; the append returns false (the child left
// unlinked, its parent cleared) when the children array cannot grow.
bool _kav_obj_tree_link_child(KavCObject_t *child, KavCObject_t *parent);
void _kav_obj_tree_unlink_child(KavCObject_t *child);

// Queries.
const KavCObject_class_t *kav_obj_get_class(const KavCObject_t *obj);
bool kav_obj_is_valid(const KavCObject_t *obj);
bool kav_base_obj_has_flag(const KavCObject_t *obj, kav_base_flag_t f);
bool kav_obj_has_class(const KavCObject_t *obj, const KavCObject_class_t *class_p);
const char *KavCObject_className(const KavCObject_t *obj);
bool KavCObject_isClass(const KavCObject_t *obj, const char *name);
bool KavCObject_isDescendantOfClassName(const KavCObject_t *obj, const char *name);
void kav_base_obj_allocate_spec_attr(KavCObject_t *obj);
void kav_base_obj_invalidate(KavCObject_t *obj);

// Value operations: the first argument's class callback, else the memory of
// the two records.
KavCObjectComparison_t KavCObject_compare(const KavCObject_t *self, const KavCObject_t *other);
bool KavCObject_equals(const KavCObject_t *self, const KavCObject_t *other);
bool KavCObject_notEquals(const KavCObject_t *self, const KavCObject_t *other);
bool KavCObject_lessThan(const KavCObject_t *self, const KavCObject_t *other);
bool KavCObject_greaterThan(const KavCObject_t *self, const KavCObject_t *other);
bool KavCObject_lessOrEqual(const KavCObject_t *self, const KavCObject_t *other);
bool KavCObject_greaterOrEqual(const KavCObject_t *self, const KavCObject_t *other);
void *KavCObject_clone(const KavCObject_t *obj);
uint32_t KavCObject_hash(const KavCObject_t *obj);
void KavCObject_printOn(const KavCObject_t *obj, FILE *stream);
KavCObjectComparison_t KavCObject_compareMemoryDirect(const KavCObject_t *self, const KavCObject_t *other);

// Lite objects: a class pointer and the class's own fields, no tree.
KavCObjectLite_t *KavCObjectLite_create(const KavCObject_class_t *class_p);
void KavCObjectLite_destroy(KavCObjectLite_t *obj);
bool KavCObjectLite_hasClass(const KavCObjectLite_t *obj, const KavCObject_class_t *class_p);
const char *KavCObjectLite_className(const KavCObjectLite_t *obj);
bool KavCObjectLite_isClass(const KavCObjectLite_t *obj, const char *name);
bool KavCObjectLite_isDescendantOfClassName(const KavCObjectLite_t *obj, const char *name);
KavCObjectComparison_t KavCObjectLite_compare(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
bool KavCObjectLite_equals(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
bool KavCObjectLite_notEquals(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
bool KavCObjectLite_lessThan(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
bool KavCObjectLite_greaterThan(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
bool KavCObjectLite_lessOrEqual(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
bool KavCObjectLite_greaterOrEqual(const KavCObjectLite_t *self, const KavCObjectLite_t *other);
void *KavCObjectLite_clone(const KavCObjectLite_t *obj);
uint32_t KavCObjectLite_hash(const KavCObjectLite_t *obj);
void KavCObjectLite_printOn(const KavCObjectLite_t *obj, FILE *stream);
KavCObjectComparison_t KavCObjectLite_compareMemoryDirect(const KavCObjectLite_t *self,
                                                          const KavCObjectLite_t *other);

// Library state: a flag nothing in this program reads.
void kav_c_init(void);
bool kav_is_initialized(void);
