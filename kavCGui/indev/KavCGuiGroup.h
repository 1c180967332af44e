// kavCGui/indev/KavCGuiGroup.h
#pragma once
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// Focus groups: ordered sets of objects among which a keypad or encoder
// moves the focus; the focused member takes the device's keys. An object is
// in at most one group (adding it to another takes it out of the first).
// GUI thread only.

typedef void (*KavCGuiGroupFocusCb_t)(KavCGuiGroup_t *group);

typedef uint8_t KavCGuiGroupRefocusPolicy_t;
enum : uint8_t { KAV_GROUP_REFOCUS_POLICY_NEXT = 0, KAV_GROUP_REFOCUS_POLICY_PREV = 1 };

struct _KavCGuiGroup_t {
    KavCLinkList_t obj_ll;  // nodes hold one object pointer each
    KavCGuiObject_t **obj_focus;
    KavCGuiGroupFocusCb_t focus_cb;
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    uint8_t wrap : 1;
};

// What a group needs of the input devices, which sit above the groups and
// install it at start-up: the device a group's focus events name (null when
// none), and letting go of a group being deleted. Null callbacks give no
// device and let go of nothing.
typedef struct _KavCGuiIndev_t KavCGuiIndev_t;
typedef struct KavCGuiGroupIndevHooks_t {
    KavCGuiIndev_t *(*indev_of)(const KavCGuiGroup_t *group);
    void (*deleted)(const KavCGuiGroup_t *group);
} KavCGuiGroupIndevHooks_t;
// Copies the callbacks; null clears them.
void _kav_gui_group_set_indev_hooks(const KavCGuiGroupIndevHooks_t *hooks);

void _kav_gui_group_init(void);
void _kav_gui_group_deinit(void);  // deletes every group (GUI shut-down)
KavCGuiGroup_t *kav_gui_group_create(void);
void kav_gui_group_del(KavCGuiGroup_t *group);
void kav_gui_group_set_default(KavCGuiGroup_t *group);
KavCGuiGroup_t *kav_gui_group_get_default(void);
void kav_gui_group_add_obj(KavCGuiGroup_t *group, KavCGuiObject_t *obj);
void kav_gui_group_remove_obj(KavCGuiObject_t *obj);
void kav_gui_group_remove_all_objs(KavCGuiGroup_t *group);
void kav_gui_group_focus_obj(KavCGuiObject_t *obj);
void kav_gui_group_focus_next(KavCGuiGroup_t *group);
void kav_gui_group_focus_prev(KavCGuiGroup_t *group);
void kav_gui_group_focus_freeze(KavCGuiGroup_t *group, bool en);
void kav_gui_group_refocus(KavCGuiGroup_t *group);
kav_res_t kav_gui_group_send_data(KavCGuiGroup_t *group, uint32_t c);
void kav_gui_group_set_focus_cb(KavCGuiGroup_t *group, KavCGuiGroupFocusCb_t focus_cb);
KavCGuiGroupFocusCb_t kav_gui_group_get_focus_cb(const KavCGuiGroup_t *group);
void kav_gui_group_set_editing(KavCGuiGroup_t *group, bool edit);
bool kav_gui_group_get_editing(const KavCGuiGroup_t *group);
void kav_gui_group_swap_obj(KavCGuiObject_t *obj1, KavCGuiObject_t *obj2);
void kav_gui_group_set_refocus_policy(KavCGuiGroup_t *group, KavCGuiGroupRefocusPolicy_t policy);
void kav_gui_group_set_wrap(KavCGuiGroup_t *group, bool en);
bool kav_gui_group_get_wrap(const KavCGuiGroup_t *group);
KavCGuiObject_t *kav_gui_group_get_focused(const KavCGuiGroup_t *group);
uint32_t kav_gui_group_get_obj_count(const KavCGuiGroup_t *group);
