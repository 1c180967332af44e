// kavCGui/core/KavCGuiObjTree.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The GUI's operations on the object tree: one tree per screen (the core
// tree below it), each display's screen array above. Child order is drawing
// order. GUI thread only.
//
// Deleting is safe against handlers: a DELETE handler that deletes its own
// object (or one whose deletion is already under way) does nothing more; one
// that deletes an ancestor takes the pending deletions over; and a dispatch
// never touches an object once it is freed.

typedef struct _KavCGuiDisp_t KavCGuiDisp_t;

typedef uint8_t kav_gui_obj_tree_walk_res_t;
typedef kav_gui_obj_tree_walk_res_t (*kav_gui_obj_tree_walk_cb_t)(KavCGuiObject_t *obj, void *user_data);

void kav_gui_obj_del(KavCGuiObject_t *obj);
// Deletes the object when the deferred calls are next pumped. A second
// request while one is pending queues nothing; deleting the object first
// cancels the request.
kav_c_status_t kav_gui_obj_del_async(KavCGuiObject_t *obj);
void kav_gui_obj_del_delayed(KavCGuiObject_t *obj, uint32_t delay_ms);
void kav_gui_obj_clean(KavCGuiObject_t *obj);
// Nothing happens for a screen, a null parent, or a parent that is the object
// itself or lies below it (the tree would become a cycle).
void kav_gui_obj_set_parent(KavCGuiObject_t *obj, KavCGuiObject_t *parent);
void kav_gui_obj_move_to_index(KavCGuiObject_t *obj, int32_t index);
// Nothing happens when either object is a screen, the two are the same, or
// one lies below the other.
void kav_gui_obj_swap(KavCGuiObject_t *obj1, KavCGuiObject_t *obj2);
KavCGuiObject_t *kav_gui_obj_get_parent(const KavCGuiObject_t *obj);
KavCGuiObject_t *kav_gui_obj_get_child(const KavCGuiObject_t *obj, int32_t id);
uint32_t kav_gui_obj_get_child_cnt(const KavCGuiObject_t *obj);
uint32_t kav_gui_obj_get_index(const KavCGuiObject_t *obj);
KavCGuiObject_t *kav_gui_obj_get_screen(const KavCGuiObject_t *obj);
KavCGuiDisp_t *kav_gui_obj_get_disp(const KavCGuiObject_t *obj);
kav_gui_obj_tree_walk_res_t kav_gui_obj_tree_walk(KavCGuiObject_t *start, kav_gui_obj_tree_walk_cb_t cb,
                                                  void *user_data);
