// kavCCoreLib/foundation/KavCObject.h
#pragma once
#include "kavCCoreLib/foundation/KavCObjectRecord.h"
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
