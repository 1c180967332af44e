// kavCGui/widget/msgbox/KavCMessageBox.cpp
#include "kavCGui/widget/msgbox/KavCMessageBox.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds a message box as a small tree of widgets and tears it down again. kavCMessageBox makes
// the box, on a backdrop of its own when no parent is given, and build fills it; if a part fails,
// the root of what was made is deleted. The box struct keeps a pointer to each part, null for one
// not made, and the getters check the class before reading it. The close button and both close
// functions end in closeBox, which picks the backdrop or the box to delete. The copied button
// texts belong to the box, and its destructor frees them.
constexpr KavCGuiCoord_t kPct100 = 0x2000 | 100;
// Width reckoned for one map entry: three entries ask for 3 * 86 = 258.
constexpr int32_t kButtonWidth = 86;
// What a button matrix reads of a map; the texts are bounded like any blob.
constexpr size_t kMaxButtons = 65534;
// Bounds the whole block that copyMap allocates, the pointer array included.
constexpr uint64_t kMaxTextBytes = 64ull * 1024 * 1024;
// The symbol font's close mark, U+F00D.
const char kCloseMark[] = "\xEF\x80\x8D";

// The cast holds because obj is the struct's first member. It checks nothing, so public functions
// go through isBox first.
KavCMessageBox_t *asBox(KavCGuiObject_t *obj) { return reinterpret_cast<KavCMessageBox_t *>(obj); }
const KavCMessageBox_t *asBox(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCMessageBox_t *>(obj); }
bool isBox(const KavCGuiObject_t *obj) { return obj != nullptr && kav_gui_obj_check_type(obj, &kavCMessageBox_class); }

// Creation and init in one go, for classes without fields to prepare in between; the box itself
// needs the two steps apart.
KavCGuiObject_t *createOf(const KavCGuiObjClass_t *cls, KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(cls, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// Scales n by dpi / 160, where the 80 rounds to the nearest whole, and never gives less than 1. At
// 130 dpi, n = 10 gives (1300 + 80) / 160 = 8.
KavCGuiCoord_t dpx(const KavCGuiObject_t *obj, int32_t n) {
    const auto dpi = static_cast<int32_t>(kav_disp_get_dpi(kav_gui_obj_get_disp(obj)));
    return static_cast<KavCGuiCoord_t>(std::max(1, (dpi * n + 80) / 160));
}

// A "\n" entry counts like a button text, so {"A", "\n", "B", ""} gives 3. The cap also ends the
// walk through an array that has no end mark within kMaxButtons entries.
size_t mapCount(const char *const map[]) {
    size_t n = 0;
    while (n < kMaxButtons && map[n] != nullptr && map[n][0] != '\0') ++n;
    return n;
}

// The button texts and their array in one block: n pointers, the "" end,
// then the texts.
char **copyMap(const char *const map[], size_t n) {
    // Room for n + 1 pointers and the one byte of the closing "". With 8-byte pointers, {"Yes",
    // "No"} takes 3 * 8 + 1 = 25, then 4 + 3 for the texts: 32 bytes.
    uint64_t bytes = (n + 1) * sizeof(char *) + 1;
    for (size_t i = 0; i < n; ++i) {
        bytes += std::strlen(map[i]) + 1;
        if (bytes > kMaxTextBytes) return nullptr;
    }
    auto *block = static_cast<char **>(kav_mem_alloc(static_cast<size_t>(bytes)));
    if (block == nullptr) return nullptr;
    // The texts follow the pointer array directly; chars need no alignment, so there is no padding
    // to count.
    char *text = reinterpret_cast<char *>(block + n + 1);
    for (size_t i = 0; i < n; ++i) {
        const size_t len = std::strlen(map[i]) + 1;
        std::memcpy(text, map[i], len);
        block[i] = text;
        text += len;
    }
    *text = '\0';
    // The end entry points at the extra byte counted above. With n = 0 the block is just this one
    // pointer and its empty string.
    block[n] = text;
    return block;
}

// Deletes the box together with its backdrop if it has one. After the direct delete neither
// pointer may be used again.
void closeBox(KavCGuiObject_t *mbox, bool async) {
    KavCGuiObject_t *target = mbox;
    // kavCMessageBox sets this flag on a box it gave a backdrop. Without the flag the parent
    // belongs to the caller and must stay.
    if (kav_gui_obj_has_flag(mbox, KAV_GUI_OBJ_FLAG_WIDGET_1)) {
        KavCGuiObject_t *backdrop = kav_gui_obj_get_parent(mbox);
        if (backdrop != nullptr) target = backdrop;
    }
    if (async)
        kav_gui_obj_del_async(target);
    else
        kav_gui_obj_del(target);
}

// The callback is registered on the close button, so the current target's parent is the box. The
// button is deleted along with it during its own click event, so nothing may follow closeBox here.
void kavCMessageBox_closeClickEvent_cb(KavCGuiEvent_t *e) {
    KavCGuiObject_t *btn = kav_gui_event_get_current_target(e);
    KavCGuiObject_t *mbox = kav_gui_obj_get_parent(btn);
    if (isBox(mbox)) closeBox(mbox, false);
}

// Builds everything inside the box; false when a part cannot be made.
bool build(KavCGuiObject_t *mbox, const char *title, const char *text, const char *const buttons[], bool closeBtn) {
    // Each part is stored in the box as soon as it exists. On false the parts made so far stay
    // attached, and the caller deletes the whole tree.
    KavCMessageBox_t *b = asBox(mbox);
    kav_obj_set_flex_flow(mbox, KAV_FLEX_FLOW_ROW_WRAP);

    const bool hasTitle = title != nullptr && title[0] != '\0';
    // A close button brings a title label even when there is no title text; the label then fills
    // the row in front of the button, and getTitle returns it with empty text.
    if (hasTitle || closeBtn) {
        b->title = kav_label_create(mbox);
        if (b->title == nullptr) return false;
        kav_label_set_text(b->title, hasTitle ? title : "");
        // A null text after setting one means the label has no copy of it, which counts as a
        // failed part.
        if (kav_label_get_text(b->title) == nullptr) return false;
        kav_label_set_long_mode(b->title, KAV_LABEL_LONG_SCROLL_CIRCULAR);
        // Beside a close button the title grows into the room left in the row; alone it takes the
        // full width, so the content starts on the next row.
        if (closeBtn)
            kav_obj_set_flex_grow(b->title, 1);
        else
            kav_gui_obj_set_width(b->title, kPct100);
    }

    if (closeBtn) {
        b->close_btn = kav_btn_create(mbox);
        if (b->close_btn == nullptr) return false;
        kav_gui_obj_set_ext_click_area(b->close_btn, dpx(mbox, 10));
        // Without its handler the button would do nothing when clicked, so a failed registration
        // fails the build.
        if (kav_gui_obj_add_event_cb(b->close_btn, kavCMessageBox_closeClickEvent_cb, KAV_EVENT_CLICKED, nullptr) ==
            nullptr)
            return false;
        KavCGuiObject_t *mark = kav_label_create(b->close_btn);
        if (mark == nullptr) return false;
        kav_label_set_text(mark, kCloseMark);
        kav_gui_obj_align(mark, KAV_ALIGN_CENTER, 0, 0);
        const auto *font = static_cast<const KavCGuiFont_t *>(
            kav_obj_get_style_prop(b->close_btn, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
        // A square side of one text line plus a scaled margin: a line height of 16 at 160 dpi
        // gives 16 + 10 = 26.
        const int32_t side = (font != nullptr ? kav_font_get_line_height(font) : 0) + dpx(mbox, 10);
        kav_gui_obj_set_size(b->close_btn, static_cast<KavCGuiCoord_t>(side), static_cast<KavCGuiCoord_t>(side));
    }

    // Made even without a text, so every finished box has a content area to which callers can add
    // their own widgets.
    b->content = createOf(&kavCMessageBox_content_class, mbox);
    if (b->content == nullptr) return false;
    // A null or empty text makes no label, and getText then returns null.
    if (text != nullptr && text[0] != '\0') {
        b->text = kav_label_create(b->content);
        if (b->text == nullptr) return false;
        kav_label_set_text(b->text, text);
        if (kav_label_get_text(b->text) == nullptr) return false;
        kav_label_set_long_mode(b->text, KAV_LABEL_LONG_WRAP);
        kav_gui_obj_set_width(b->text, kPct100);
    }

    // Null means no matrix at all. An array that is empty from the start still makes one, with a
    // map of just the end mark and a width of 0.
    if (buttons != nullptr) {
        const size_t n = mapCount(buttons);
        // Stored in the box before the matrix is made, so that a failure further down still frees
        // the block through the destructor.
        b->btn_map = copyMap(buttons, n);
        if (b->btn_map == nullptr) return false;
        b->btns = kav_btnmatrix_create(mbox);
        if (b->btns == nullptr) return false;
        kav_btnmatrix_set_map(b->btns, b->btn_map);
        // Row breaks are no buttons, so a map of nothing but breaks rightly has a count of 0. In
        // {"A", "\n", "B"} there is 1 break among 3 entries, so a count of 0 there means failure.
        const auto breaks = std::count_if(b->btn_map, b->btn_map + n, [](const char *t) { return std::strcmp(t, "\n") == 0; });
        // The matrix is left without buttons when it has no memory for them.
        if (static_cast<size_t>(breaks) < n && kav_btnmatrix_get_btn_count(b->btns) == 0) return false;
        kav_btnmatrix_set_btn_ctrl_all(b->btns, KAV_BTNMATRIX_CTRL_CLICK_TRIG | KAV_BTNMATRIX_CTRL_NO_REPEAT);
        const auto *font = static_cast<const KavCGuiFont_t *>(
            kav_obj_get_style_prop(b->btns, KAV_GUI_PART_ITEMS, KAV_STYLE_TEXT_FONT).ptr);
        // Every entry counts, breaks too. The cap of 8191 stays just below the 0x2000 bit that
        // kPct100 carries: 96 entries would give 8256, which has that bit set.
        const int64_t w = static_cast<int64_t>(n) * kButtonWidth;
        kav_gui_obj_set_size(b->btns, static_cast<KavCGuiCoord_t>(std::min<int64_t>(w, 8191)),
                             static_cast<KavCGuiCoord_t>((font != nullptr ? kav_font_get_line_height(font) : 0) + 13));
        // Keeps a wide row inside the box: four entries ask for 344, more than the default box
        // width of 260.
        kav_obj_set_style_max_width(b->btns, kPct100, 0);
        // Lets the matrix's events travel up to the box, so that a handler added to the box hears
        // of button presses and can read the active button.
        kav_gui_obj_add_flag(b->btns, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    }
    return true;
}

}  // namespace

// There is no constructor, so kavCMessageBox itself must set the fields between creation and init.
// The destructor hangs on the class, which frees the texts however the box comes to be deleted.
const KavCGuiObjClass_t kavCMessageBox_class = {
    &kav_gui_obj_class,           // base_class
    nullptr,                      // core_class_p
    nullptr,                      // gui_constructor_cb
    kavCMessageBox_destructor,    // gui_destructor_cb: frees the copied button texts
    nullptr,                      // gui_event_cb
    260,                          // width_def
    KAV_SIZE_CONTENT,             // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,    // editable
    KAV_GUI_OBJ_CLASS_INHERIT,    // group_def
    sizeof(KavCMessageBox_t),     // instance_size
};

// Has no state or behaviour of its own. That a box sits on one is recorded by the flag on the box,
// not by this class.
const KavCGuiObjClass_t kavCMessageBox_backdrop_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    kPct100,                    // width_def
    kPct100,                    // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: a plain object
};

// Full width puts the content on a row of its own in the wrapping flow, and its height follows
// what is placed in it.
const KavCGuiObjClass_t kavCMessageBox_content_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    kPct100,                    // width_def
    KAV_SIZE_CONTENT,           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: a plain object
};

// Returns the box, not the backdrop, also for a modal one. Callers close it through the close
// functions, since deleting just the box would leave the backdrop on the top layer.
KavCGuiObject_t *kavCMessageBox(KavCGuiObject_t *parent, const char *title, const char *text,
                                const char *const buttons[], bool add_close_btn) {
    KavCGuiObject_t *backdrop = nullptr;
    if (parent == nullptr) {
        KavCGuiObject_t *top = kav_disp_get_layer_top(kav_disp_get_default());
        if (top == nullptr) return nullptr;
        backdrop = createOf(&kavCMessageBox_backdrop_class, top);
        if (backdrop == nullptr) return nullptr;
        kav_gui_obj_clear_flag(backdrop, KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT);
        kav_gui_obj_set_size(backdrop, kPct100, kPct100);
        parent = backdrop;
    }
    // Not done by createOf, because the fields must be set before init.
    KavCGuiObject_t *mbox = kav_gui_obj_class_create_obj(&kavCMessageBox_class, parent);
    if (mbox == nullptr) {
        kav_gui_obj_del(backdrop);
        return nullptr;
    }
    KavCMessageBox_t *b = asBox(mbox);
    b->title = b->close_btn = b->content = b->text = b->btns = nullptr;
    // The destructor frees whatever is here, so it has to be null until build stores a block.
    b->btn_map = nullptr;
    kav_gui_obj_class_init_obj(mbox);
    if (backdrop != nullptr) kav_gui_obj_add_flag(mbox, KAV_GUI_OBJ_FLAG_WIDGET_1);
    if (!build(mbox, title, text, buttons, add_close_btn)) {
        // Deleting the root takes every part made so far with it, and the box's destructor frees
        // the copied texts.
        kav_gui_obj_del(backdrop != nullptr ? backdrop : mbox);
        return nullptr;
    }
    return mbox;
}

// btn_map is still null here if the box has no buttons or build failed before copying them.
void kavCMessageBox_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCMessageBox_t *b = asBox(obj);
    kav_mem_free(b->btn_map);  // the matrix, a child, is gone already
    b->btn_map = nullptr;
}

// Null and objects of another class are ignored. On return the box and its backdrop are gone.
void kavCMessageBox_close(KavCGuiObject_t *mbox) {
    if (isBox(mbox)) closeBox(mbox, false);
}

// Picks the same target as kavCMessageBox_close but defers the delete, so an event handler working
// on the box can finish first.
void kavCMessageBox_closeAsync(KavCGuiObject_t *mbox) {
    if (isBox(mbox)) closeBox(mbox, true);
}

// Like the getters below, gives null both for an object that is no message box and for a part that
// was not made.
KavCGuiObject_t *kavCMessageBox_getTitle(const KavCGuiObject_t *mbox) { return isBox(mbox) ? asBox(mbox)->title : nullptr; }
KavCGuiObject_t *kavCMessageBox_getCloseButton(const KavCGuiObject_t *mbox) {
    return isBox(mbox) ? asBox(mbox)->close_btn : nullptr;
}
KavCGuiObject_t *kavCMessageBox_getText(const KavCGuiObject_t *mbox) { return isBox(mbox) ? asBox(mbox)->text : nullptr; }
KavCGuiObject_t *kavCMessageBox_getContent(const KavCGuiObject_t *mbox) {
    return isBox(mbox) ? asBox(mbox)->content : nullptr;
}
KavCGuiObject_t *kavCMessageBox_getButtons(const KavCGuiObject_t *mbox) { return isBox(mbox) ? asBox(mbox)->btns : nullptr; }

// The none value also comes back when there is a matrix but no button in it is selected.
uint16_t kavCMessageBox_getActiveButton(const KavCGuiObject_t *mbox) {
    const KavCGuiObject_t *btns = kavCMessageBox_getButtons(mbox);
    return btns != nullptr ? kav_btnmatrix_get_selected_btn(btns) : KAV_BTNMATRIX_BTN_NONE;
}

const char *kavCMessageBox_getActiveButtonText(const KavCGuiObject_t *mbox) {
    const KavCGuiObject_t *btns = kavCMessageBox_getButtons(mbox);
    if (btns == nullptr) return nullptr;
    const uint16_t id = kav_btnmatrix_get_selected_btn(btns);
    // Id 0 is a real button, so the test is against the none value and not against zero.
    return id != KAV_BTNMATRIX_BTN_NONE ? kav_btnmatrix_get_btn_text(btns, id) : nullptr;
}
