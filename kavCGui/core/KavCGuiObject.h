// kavCGui/core/KavCGuiObject.h
#pragma once
#include "kavCGui/core/KavCGuiObjectRecord.h"

#include <cstdint>

// The GUI object model: a GUI object is a core object (its tree is the core
// tree: parent pointer and children array) extended with a GUI class, special
// attributes, styles, absolute coordinates, flags and state. Every widget's
// class chain ends at kav_gui_obj_class. Everything here runs on the GUI
// thread (the thread of the application loop) and takes no lock.

extern const KavCGuiObjClass_t kav_gui_obj_class;

// Start-up and shut-down. kav_deinit frees everything the toolkit holds
// (displays with their screens, timers, animations, transitions, layouts,
// custom properties, scratch buffers) and resets every module's state, so
// that kav_gui_init can run again.
void kav_gui_init(void);
bool kav_gui_is_initialized(void);
void kav_deinit(void);
void kav_extra_init(void);

// Creation. A null parent makes a screen of the default display (null
// without one). Null when memory runs out.
KavCGuiObject_t *kav_gui_obj_create(KavCGuiObject_t *parent);
KavCGuiObject_t *kav_gui_obj_class_create_obj(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *parent);
void kav_gui_obj_class_init_obj(KavCGuiObject_t *obj);
void kav_gui_obj_construct(KavCGuiObject_t *obj);
void _kav_gui_obj_destruct(KavCGuiObject_t *obj);

void kav_gui_obj_add_flag(KavCGuiObject_t *obj, KavCGuiObjFlag_t f);
void kav_gui_obj_clear_flag(KavCGuiObject_t *obj, KavCGuiObjFlag_t f);
bool kav_gui_obj_has_flag(const KavCGuiObject_t *obj, KavCGuiObjFlag_t f);      // all given bits
bool kav_gui_obj_has_flag_any(const KavCGuiObject_t *obj, KavCGuiObjFlag_t f);  // any given bit

void kav_gui_obj_add_state(KavCGuiObject_t *obj, KavCGuiState_t state);
void kav_gui_obj_clear_state(KavCGuiObject_t *obj, KavCGuiState_t state);
void kav_gui_obj_set_state(KavCGuiObject_t *obj, KavCGuiState_t new_state);
KavCGuiState_t kav_gui_obj_get_state(const KavCGuiObject_t *obj);
bool kav_gui_obj_has_state(const KavCGuiObject_t *obj, KavCGuiState_t state);  // any given bit

KavCGuiGroup_t *kav_gui_obj_get_group(const KavCGuiObject_t *obj);

bool kav_gui_obj_check_type(const KavCGuiObject_t *obj, const KavCGuiObjClass_t *class_p);
bool kav_gui_obj_has_class(const KavCGuiObject_t *obj, const KavCGuiObjClass_t *class_p);
const KavCGuiObjClass_t *kav_gui_obj_get_class(const KavCGuiObject_t *obj);
bool kav_gui_obj_is_valid(const KavCGuiObject_t *obj);
bool kav_gui_obj_is_editable(const KavCGuiObject_t *obj);
bool kav_gui_obj_is_group_def(const KavCGuiObject_t *obj);

// Base class members.
void kav_gui_obj_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_gui_obj_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);

// What the object asks of the layers above the core (the input devices, the
// groups and the theme), installed at start-up so that the object never
// includes them. Every callback may be null: the object then behaves as if
// there were no input device, no group and no theme.
typedef struct _KavCGuiIndev_t KavCGuiIndev_t;
typedef struct KavCGuiObjHooks_t {
    // Styles a new object from its display's theme (before its constructor).
    void (*apply_theme)(KavCGuiObject_t *obj);
    // The input device being read (null when none), the next registered one
    // (null: the first), whether a device is a keypad or an encoder, and the
    // object a device scrolls with its direction.
    KavCGuiIndev_t *(*indev_act)(void);
    KavCGuiIndev_t *(*indev_next)(KavCGuiIndev_t *indev);
    bool (*indev_is_key)(const KavCGuiIndev_t *indev);
    KavCGuiObject_t *(*indev_scroll_obj)(const KavCGuiIndev_t *indev);
    KavCGuiDir_t (*indev_scroll_dir)(const KavCGuiIndev_t *indev);
    // The object is being deleted: no device may keep pointing at it.
    void (*indev_obj_deleted)(KavCGuiObject_t *obj);
    // Groups: the default one, adding and removing an object, two objects
    // swapping places, and whether a group is in edit mode.
    KavCGuiGroup_t *(*group_default)(void);
    void (*group_add)(KavCGuiGroup_t *group, KavCGuiObject_t *obj);
    void (*group_remove)(KavCGuiObject_t *obj);
    void (*group_swap)(KavCGuiObject_t *obj1, KavCGuiObject_t *obj2);
    bool (*group_editing)(const KavCGuiGroup_t *group);
} KavCGuiObjHooks_t;
// Copies the callbacks; null clears them all.
void _kav_gui_obj_set_hooks(const KavCGuiObjHooks_t *hooks);
// The installed callbacks (all null before any are installed).
const KavCGuiObjHooks_t *_kav_gui_obj_hooks(void);
