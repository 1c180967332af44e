// KavCYonder/app/KavYdScreen.cpp
// The connect screen, the start of a connection, the window title, the
// layout and the widgets they are made of.
#include "KavCYonder/app/KavYdScreen.h"

#include "KavCYonder/app/KavYdInputWin.h"
#include "KavCYonder/app/KavYdScreen_internal.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

namespace {

// The example address of the typed-address messages: a private network's.
#define YD_EXAMPLE_HOST "192.168.1.20"
// This and the pin message are returned by ydTypedTarget as they are, so they need storage that
// outlives the call.
constexpr const char *kAddressMessage =
    "The box's address: e.g. " YD_EXAMPLE_HOST ", or " YD_EXAMPLE_HOST ":4791 for another port.";
constexpr const char *kPinMessage = "The pin is 64 hex digits: what `mwremoted --pin` prints on the box.";
constexpr const char *kNotStarted = "The link could not be started.";
// Kept by pointer by the pin field.
constexpr const char kHexDigits[] = "0123456789abcdefABCDEF";

// ydConnect starts links through this pointer so that a test build can put its own function in
// place.
KavYdLink *(*g_linkStart)(const KavYdLinkOptions *options) = KavYdLink_start;

// Set while a call that takes the link's events is posted to the loop: the
// link thread posts one per batch, not one per event.
std::atomic<bool> g_eventsPosted{false};

void ydEventsNow(void *user) {
    // Cleared before the events are taken, not after. An event that arrives during the taking then
    // posts a new call; cleared afterwards, it would find the flag set, post nothing and sit until
    // the tick.
    g_eventsPosted.store(false);
    // The link may have been stopped between the post and this call. ydShowConnect sets app->link
    // to null, and the call then does nothing.
    auto *app = static_cast<YdApp *>(user);
    bool full = false;
    // Events queued while this call was waiting posted nothing: when the
    // budget ran out before they did, the rest would wait for the tick.
    if (app->link != nullptr && ydTakeEvents(app, &full) && full) ydLinkWoke(app);
}

YdApp *ydAppOf(KavCGuiEvent_t *e) { return static_cast<YdApp *>(kav_gui_event_get_user_data(e)); }

KavCGuiCoord_t ydCoord(int32_t v) { return static_cast<KavCGuiCoord_t>(v); }
// Scales a design size for the display. The width and pad parameters of the helpers below expect
// sizes already scaled this way; only their inner constants go through here.
KavCGuiCoord_t dpx(int32_t n) { return ydCoord(ydDpx(n)); }

// `pad` is in scaled pixels and applies to all four sides.
void ydSetPadding(KavCGuiObject_t *obj, int32_t pad) {
    const KavCGuiCoord_t p = ydCoord(pad);
    kav_obj_set_style_pad_top(obj, p, 0);
    kav_obj_set_style_pad_bottom(obj, p, 0);
    kav_obj_set_style_pad_left(obj, p, 0);
    kav_obj_set_style_pad_right(obj, p, 0);
}

// The fixed width is what makes the text wrap; the height follows from the number of lines.
KavCGuiObject_t *ydWrapLabel(KavCGuiObject_t *parent, int32_t width, const char *text) {
    KavCGuiObject_t *l = kav_label_create(parent);
    if (l == nullptr) return nullptr;
    kav_label_set_long_mode(l, KAV_LABEL_LONG_WRAP);
    kav_gui_obj_set_width(l, ydCoord(width));
    kav_label_set_text(l, text);
    return l;
}

// A plain object without background, border or padding, as wide as given and
// as high as its content, in the given flow.
KavCGuiObject_t *ydBareBox(KavCGuiObject_t *parent, int32_t width, KavCGuiFlexFlow_t flow) {
    KavCGuiObject_t *b = kav_gui_obj_create(parent);
    if (b == nullptr) return nullptr;
    kav_obj_set_style_bg_opa(b, 0, 0);
    kav_obj_set_style_border_width(b, 0, 0);
    ydSetPadding(b, 0);
    kav_gui_obj_set_size(b, ydCoord(width), KAV_SIZE_CONTENT);
    kav_obj_set_flex_flow(b, flow);
    kav_obj_set_style_pad_row(b, dpx(6), 0);
    kav_obj_set_style_pad_column(b, dpx(8), 0);
    kav_gui_obj_clear_flag(b, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    return b;
}

// A button of the given width holding its text, cut with dots when too long.
KavCGuiObject_t *ydButton(KavCGuiObject_t *parent, const char *text, int32_t width, KavCGuiEventCb_t callback,
                          YdApp *app) {
    KavCGuiObject_t *b = kav_btn_create(parent);
    if (b == nullptr) return nullptr;
    kav_gui_obj_set_size(b, ydCoord(width), dpx(40));
    KavCGuiObject_t *l = kav_label_create(b);
    // A button without a label or a click handler would be dead on the screen, so it is deleted
    // and the caller gets null.
    if (l == nullptr || kav_gui_obj_add_event_cb(b, callback, KAV_EVENT_CLICKED, app) == nullptr) {
        kav_gui_obj_del(b);
        return nullptr;
    }
    kav_label_set_long_mode(l, KAV_LABEL_LONG_DOT);
    // Leaves a scaled 10 free on each side of the centred text; a longer text is cut with dots
    // inside this width.
    kav_gui_obj_set_width(l, ydCoord(width - ydDpx(20)));
    kav_label_set_text(l, text);
    kav_gui_obj_align(l, KAV_ALIGN_CENTER, 0, 0);
    return b;
}

// A caption and a one-line text box on the pane; Enter in it connects.
KavCGuiObject_t *ydField(YdApp *app, const char *caption, const char *placeholder) {
    KavCGuiObject_t *captionLabel = kav_label_create(app->pane);
    if (captionLabel == nullptr) return nullptr;
    kav_label_set_text(captionLabel, caption);
    KavCGuiObject_t *box = kav_textbox_create(app->pane);
    // The caption made above stays on the pane when the box fails; ydBuildPane then gives up as a
    // whole.
    if (box == nullptr) return nullptr;
    if (kav_gui_obj_add_event_cb(box, onConnectTyped, KAV_EVENT_READY, app) == nullptr) {
        kav_gui_obj_del(box);
        return nullptr;
    }
    kav_gui_obj_set_width(box, dpx(520));
    kav_textbox_set_one_line(box, true);
    kav_textbox_set_text_selection(box, true);
    kav_textbox_set_placeholder_text(box, placeholder);
    // The order of the calls is the order in the focus group: address, pin, password, and last the
    // Connect button that ydBuildPane adds.
    kav_gui_group_add_obj(app->group, box);
    return box;
}

void ydSetText(KavCGuiObject_t *label, const char *text) {
    if (label != nullptr) kav_label_set_text(label, text);
}

void ydFieldText(KavCGuiObject_t *field, const char *text) {
    if (field != nullptr) kav_textbox_set_text(field, text);
}

// "host" or "host:port" as typed: a host of 1..63 bytes, a port of digits
// whose value stays within 1..65535 while it is read. False for anything
// else. `port` is 0 when none was typed.
bool ydParseTarget(const char *text, char host[64], uint16_t *port) {
    *port = 0;
    // Both outputs are reset before the first check, so a refused text leaves an empty host and
    // port 0.
    host[0] = '\0';
    if (text == nullptr) return false;
    // The split is at the first colon. In "fe80::1" the host would be "fe80" and the port ":1",
    // whose first character is no digit, so such an address is refused.
    const char *colon = std::strchr(text, ':');
    const size_t hostLen = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    // 63 bytes and the terminating zero fill the 64 of `host`.
    if (hostLen < 1 || hostLen > 63) return false;
    if (colon != nullptr) {
        const char *p = colon + 1;
        // A colon with nothing after it is refused rather than read as the default port.
        if (*p == '\0') return false;
        uint32_t value = 0;
        for (; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + static_cast<uint32_t>(*p - '0');
            // Tested after each digit, so the value before the next one is at most 65535 and the
            // multiplication cannot overflow however many digits follow. "65536" fails at its last
            // digit: 6553 * 10 + 6.
            if (value > 65535) return false;
        }
        // Port 0 must not get through, as the caller reads 0 as "no port typed".
        if (value == 0) return false;
        *port = static_cast<uint16_t>(value);
    }
    std::memcpy(host, text, hostLen);
    host[hostLen] = '\0';
    return true;
}

// The remembered box `e`'s button stands for: its index in the list, or -1.
int ydBoxIndex(const YdApp *app, KavCGuiEvent_t *e) {
    KavCGuiObject_t *button = kav_gui_event_get_current_target(e);
    KavCGuiObject_t *row = button != nullptr ? kav_gui_obj_get_parent(button) : nullptr;
    // After a rebuild the old list waits for its deletion while app->boxList is already the new
    // one. A late click in the old list fails this test instead of hitting whichever box now has
    // that index.
    if (row == nullptr || app->boxList == nullptr || kav_gui_obj_get_parent(row) != app->boxList) return -1;
    // Works because ydFillBoxList adds one row per box in list order and puts nothing else beside
    // them: row 2 is box[2].
    const uint32_t index = kav_gui_obj_get_index(row);
    if (index >= static_cast<uint32_t>(app->boxes.count) || index >= KAV_YD_BOXES_MAX) return -1;
    return static_cast<int>(index);
}

void ydFillBoxList(YdApp *app) {
    if (app->boxes.count <= 0) {
        ydWrapLabel(app->boxList, ydDpx(520), "None yet: each box reached is remembered here.");
        return;
    }
    for (int i = 0; i < app->boxes.count && i < KAV_YD_BOXES_MAX; ++i) {
        const KavYdBox &b = app->boxes.box[i];
        KavCGuiObject_t *row = ydBareBox(app->boxList, ydDpx(520), KAV_FLEX_FLOW_ROW);
        // Stopping keeps row and box numbers equal. Skipping one row would shift those after it,
        // and their buttons would connect to or forget the wrong box.
        if (row == nullptr) return;
        char text[256];
        const char *name = b.name[0] != '\0' ? b.name : "(box)";
        // The port is shown only when it differs from the default.
        if (b.port == KAV_YD_DEFAULT_PORT) {
            kav_snprintf(text, sizeof text, "%s    %s", name, b.host);
        } else {
            kav_snprintf(text, sizeof text, "%s    %s:%u", name, b.host, static_cast<unsigned>(b.port));
        }
        // The two buttons fill the row: 520 - 108 = 412 for this one, the row's gap of 8, and 100
        // for Forget. A change to one of the numbers needs the others.
        ydButton(row, text, ydDpx(520) - ydDpx(108), onBoxClicked, app);
        ydButton(row, "Forget", ydDpx(100), onBoxForget, app);
    }
}

}  // namespace

// Call it after each change to the list. With no path the list lives in memory only and nothing is
// written.
void ydSaveBoxes(YdApp *app) {
    if (app == nullptr || app->boxesPath[0] == '\0') return;
    // True means only that the saver took the job. A write that fails later is reported through
    // ydReportSaves.
    if (KavYdBoxesSaver_save(app->boxesSaver, &app->boxes, app->boxesPath)) return;
    // Without the saver the list is written here: late is better than lost.
    if (!KavYdBoxes_save(&app->boxes, app->boxesPath)) ydLog(app, 4, "%s could not be written", app->boxesPath);
}

void ydReportSaves(YdApp *app) {
    if (app == nullptr || app->boxesSaver == nullptr) return;
    char path[1024];
    // However many writes failed since the last call, one line is logged, with the path the saver
    // hands back.
    if (KavYdBoxesSaver_takeFailures(app->boxesSaver, path, sizeof path) != 0) {
        ydLog(app, 4, "%s could not be written", path);
    }
}

void ydLog(const YdApp *app, int level, const char *format, ...) {
    if (app == nullptr || app->logger == nullptr) return;
    char text[1024];
    va_list va;
    va_start(va, format);
    // A message longer than the buffer is cut at 1023 bytes.
    kav_vsnprintf(text, sizeof text, format, va);
    va_end(va);
    // The finished text goes in as an argument, so a percent sign in a box's name is not taken for
    // a format.
    KavCLogger_log(app->logger, level, "dizureruz: %s", text);
}

// Copies at most capacity - 1 bytes and always terminates, unless the capacity is 0. A null source
// gives an empty text.
void ydCopyText(char *dst, size_t capacity, const char *src) {
    if (capacity == 0) return;
    size_t n = src != nullptr ? std::strlen(src) : 0;
    // Example: "aé" is the bytes 61 C3 A9. With a capacity of 3, n becomes 2, src[2] is the
    // continuation byte A9, n moves back to 1 and the result is "a", not half a character.
    if (n > capacity - 1) {
        n = capacity - 1;
        // A cut inside a character moves back to that character's start.
        while (n > 0 && (static_cast<uint8_t>(src[n]) & 0xC0) == 0x80) --n;
    }
    // A move rather than a copy, so the source may lie in the destination buffer.
    if (n != 0) std::memmove(dst, src, n);
    dst[n] = '\0';
}

// Null is accepted, so callers need not know which widgets could be made.
void ydShowObj(KavCGuiObject_t *obj, bool shown) {
    if (obj == nullptr) return;
    if (shown) {
        kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN);
    } else {
        kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN);
    }
}

// Falls back to the address while the box's name is empty, as ydConnect leaves it at each start.
const char *ydBoxName(const YdApp *app) { return app->box[0] != '\0' ? app->box : app->host; }

// Under the link's event lock: the loop would otherwise take the event only
// at the tick's next period.
void ydLinkWoke(void *user) {
    // The exchange sets the flag and tells whether it was set: of several events in a row only the
    // first posts, the others rely on the call already waiting.
    if (g_eventsPosted.exchange(true)) return;
    // When the post is refused no call will come to clear the flag. Left set, it would silence
    // each later wake-up.
    if (!KavCGuiApplication_post(ydEventsNow, user)) g_eventsPosted.store(false);
}

// The order in which the children are made is their order on the pane. ydShowConnect counts on it:
// title 0, list caption 1, box list 2.
bool ydBuildPane(YdApp *app) {
    if (app == nullptr) return false;
    app->group = kav_gui_group_create();
    if (app->group == nullptr) return false;
    app->pane = kav_gui_obj_create(kav_disp_get_scr_act(nullptr));
    if (app->pane == nullptr) return false;
    KavCGuiObject_t *pane = app->pane;
    // Hidden until ydShowConnect has filled it; the list made here is still empty and is replaced
    // at that point.
    kav_gui_obj_add_flag(pane, KAV_GUI_OBJ_FLAG_HIDDEN);
    // The 48 are the padding of 24 on both sides, which leaves the 520 that the fields, the list
    // and the button are wide.
    kav_gui_obj_set_size(pane, ydCoord(ydDpx(520) + ydDpx(48)), KAV_SIZE_CONTENT);
    ydSetPadding(pane, ydDpx(24));
    kav_obj_set_flex_flow(pane, KAV_FLEX_FLOW_COLUMN);
    kav_obj_set_style_pad_row(pane, dpx(8), 0);
    kav_gui_obj_clear_flag(pane, KAV_GUI_OBJ_FLAG_SCROLLABLE);

    KavCGuiObject_t *title = kav_label_create(pane);
    KavCGuiObject_t *listCaption = kav_label_create(pane);
    if (title == nullptr || listCaption == nullptr) return false;
    kav_obj_set_style_text_font(title, &kav_font_brae_sans_22, 0);
    kav_label_set_text(title, "Connect to a box");
    kav_label_set_text(listCaption, "Boxes reached before");
    app->boxList = ydBareBox(pane, ydDpx(520), KAV_FLEX_FLOW_COLUMN);
    if (app->boxList == nullptr) return false;
    app->hostField = ydField(app, "Another box: its address",
                             "e.g. " YD_EXAMPLE_HOST " (" YD_EXAMPLE_HOST ":4791 for another port)");
    if (app->hostField == nullptr) return false;
    // An address is at most 63 characters and a port; a cap keeps a pasted
    // book out of the one line every draw reorders.
    kav_textbox_set_max_length(app->hostField, KAV_YD_ADDRESS_FIELD_MAX);
    app->pinField = ydField(app, "Its pin (empty for a box reached before)",
                            "64 hex digits: what `mwremoted --pin` prints on the box");
    if (app->pinField == nullptr) return false;
    // This limits the characters but not the least length, so a short pin is still refused by
    // ydTypedTarget.
    kav_textbox_set_accepted_chars(app->pinField, kHexDigits);
    kav_textbox_set_max_length(app->pinField, 64);
    app->passwordField = ydField(app, "The box's remote password (for a box above too)",
                                 "what its user set with mwremoted --set-password");
    if (app->passwordField == nullptr) return false;
    kav_textbox_set_password_mode(app->passwordField, true);
    kav_textbox_set_max_length(app->passwordField, 255);
    KavCGuiObject_t *connect = ydButton(pane, "Connect", ydDpx(520), onConnectTyped, app);
    if (connect == nullptr) return false;
    kav_gui_group_add_obj(app->group, connect);
    app->paneStatus = ydWrapLabel(pane, ydDpx(520), "");
    return app->paneStatus != nullptr;
}

bool ydBuildBar(YdApp *app) {
    if (app == nullptr) return false;
    app->bar = kav_gui_obj_create(kav_disp_get_scr_act(nullptr));
    if (app->bar == nullptr) return false;
    KavCGuiObject_t *bar = app->bar;
    kav_gui_obj_add_flag(bar, KAV_GUI_OBJ_FLAG_HIDDEN);
    kav_gui_obj_set_size(bar, dpx(760), KAV_SIZE_CONTENT);
    ydSetPadding(bar, ydDpx(8));
    kav_obj_set_style_pad_column(bar, dpx(8), 0);
    kav_obj_set_flex_flow(bar, KAV_FLEX_FLOW_ROW);
    kav_obj_set_flex_align(bar, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_START);
    kav_gui_obj_clear_flag(bar, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    // The 410 are what the rest of the bar takes: buttons of 140, 130 and 100, three gaps of 8
    // between the four children, and the padding of 8 on both sides. That leaves 350 for the
    // label. A new or wider button has to be added to this sum.
    app->barLabel = ydWrapLabel(bar, ydDpx(760) - ydDpx(410), "");
    app->barSecure = ydButton(bar, "Ctrl+Alt+Del", ydDpx(140), onBarSecure, app);
    // Evaluated from left to right: the first widget that could not be made ends the building and
    // the bar counts as failed.
    return app->barLabel != nullptr && app->barSecure != nullptr &&
           ydButton(bar, "Full screen", ydDpx(130), onBarFullScreen, app) != nullptr &&
           ydButton(bar, "Leave", ydDpx(100), onBarLeave, app) != nullptr;
}

// There must be no link yet, since app->link is overwritten without stopping the old one; the
// click handlers return early for that reason. False leaves the connect screen up for another try.
bool ydConnect(YdApp *app, const char *host, uint16_t port, const char *pinText) {
    if (app == nullptr) return false;
    ydCopyText(app->host, sizeof app->host, host);
    ydCopyText(app->pinHex, sizeof app->pinHex, pinText);
    // The options point at the application's own copy, which stays valid when the caller's buffers
    // on the stack are gone.
    app->opt.host = app->host;
    app->opt.port = port;
    // A typed password goes before the one from the file. The pointer leads into the text box
    // itself, so the box may only be emptied once the link has started.
    const char *typed = app->passwordField != nullptr ? kav_textbox_get_text(app->passwordField) : nullptr;
    if (typed != nullptr && typed[0] != '\0') {
        app->opt.password = typed;
    } else {
        // The file's password was given for the box the command line named:
        // any other box (another address, port or key) is told nothing.
        const bool named = app->passwordHost[0] != '\0' && std::strcmp(app->host, app->passwordHost) == 0 &&
                           port == app->passwordPort && std::memcmp(app->opt.pin, app->passwordPin, 32) == 0;
        // All of address, port and pin must match. The same address on port 4791 instead of the
        // 4790 named at the start gets no password.
        app->opt.password = named ? app->password : nullptr;
    }

    // Nothing of the previous connection may show through. The box scale of 0 is also what makes
    // ydTitleText say "connecting to".
    app->box[0] = '\0';
    app->boxW = app->boxH = app->boxScale = 0;
    app->pictureW = app->pictureH = 0;
    app->showing = app->closed = app->endedLink = app->locked = false;
    app->lastX = app->lastY = -1;
    app->welcomedAt = 0;
    // Input needs both the permission from the settings and a source: the window's capture or the
    // steps of a scripted run.
    app->input = app->opt.input && (app->inputAttached || app->steps != nullptr);

    // A flag left over from the previous link would keep the new link's first events from being
    // posted.
    g_eventsPosted.store(false);
    app->link = g_linkStart(&app->opt);
    // The link keeps its own copy; none stays behind here.
    app->opt.password = nullptr;
    // Emptied when the start failed as well, so the password has to be typed again for the next
    // try.
    ydFieldText(app->passwordField, "");
    if (app->link == nullptr) {
        ydLog(app, 3, "the link could not be started");
        return false;
    }
    KavYdLink_setWake(app->link, ydLinkWoke, app);

    ydShowObj(app->pane, false);
    ydShowObj(app->view, true);
    ydShowObj(app->status, true);
    ydSetText(app->status, "Connecting...");
    // The new text has another width. ydLayout would not centre it again, as it acts only when the
    // display's size changes.
    if (app->status != nullptr) kav_gui_obj_align(app->status, KAV_ALIGN_CENTER, 0, 0);
    ydTitle(app);
    app->boxButtons = 0;
    app->barShown = app->overBar = false;
    app->atTop = false;
    ydShowObj(app->bar, false);
    // Also in view-only connections: their keys and buttons are then taken
    // from the window and dropped rather than acted on by the toolkit.
    if (app->inputAttached) KavYdInputWin_setActive(true);
    ydLog(app, 5, "%s:%u, %s, the picture at 1/%d, %d a second", app->host, static_cast<unsigned>(port),
          app->input ? "with input" : "view only", app->opt.shrink, app->opt.fps);
    return true;
}

// Serves both Enter in a field and the Connect button, so the two go through the same checks.
void onConnectTyped(KavCGuiEvent_t *e) {
    YdApp *app = ydAppOf(e);
    // A second Enter or click after the link has started is ignored rather than starting another
    // one.
    if (app == nullptr || app->link != nullptr) return;
    char host[64];
    char pin[65];
    // The refusal returned below may point into this buffer, so it must be shown before the
    // function returns.
    char why[320];
    uint16_t port = 0;
    const char *typed = app->hostField != nullptr ? kav_textbox_get_text(app->hostField) : nullptr;
    const char *typedPin = app->pinField != nullptr ? kav_textbox_get_text(app->pinField) : nullptr;
    const char *refused = ydTypedTarget(&app->boxes, typed, typedPin, host, &port, pin, why, sizeof why);
    if (refused != nullptr) {
        ydSetText(app->paneStatus, refused);
        return;
    }
    // The order matters: the pin is decoded into the options first, because ydConnect compares it
    // with the file password's pin and starts the link with it.
    if (!KavYdLink_parsePin(pin, app->opt.pin) || !ydConnect(app, host, port, pin)) {
        ydSetText(app->paneStatus, kNotStarted);
    }
}

// Turns what was typed into host, port and pin: null when all three are usable, else the message
// to show. It changes nothing but its output buffers, and after a refusal those may be partly
// filled.
const char *ydTypedTarget(const KavYdBoxes *boxes, const char *typed, const char *typedPin, char host[64],
                          uint16_t *port, char pin[65], char *why, size_t whyCap) {
    pin[0] = '\0';
    if (why != nullptr && whyCap != 0) why[0] = '\0';
    if (!ydParseTarget(typed, host, port)) return kAddressMessage;
    // Remembered before the default goes in, since afterwards a typed 4790 and an untyped port
    // look the same.
    const bool portTyped = *port != 0;
    if (!portTyped) *port = KAV_YD_DEFAULT_PORT;
    // Checked before the copy, which would cut 65 digits down to 64 and make a wrong pin look
    // complete.
    if (typedPin != nullptr && std::strlen(typedPin) > 64) return kPinMessage;
    ydCopyText(pin, 65, typedPin);
    if (pin[0] == '\0') {
        // Only an empty pin leads to the remembered boxes; a typed one is used as it stands, with
        // the host as typed.
        const KavYdBox *b = KavYdBoxes_lookup(boxes, host, why, whyCap);
        if (b != nullptr) {
            ydCopyText(pin, 65, b->pin);
            ydCopyText(host, 64, b->host);
            // For a box remembered at port 4791, its name alone gives 4791, while the name with
            // ":4792" keeps 4792.
            if (!portTyped) *port = b->port;
        } else if (why != nullptr && why[0] != '\0') {
            return why;  // a name that several remembered boxes share: say which
        }
    }
    uint8_t decoded[32];
    // Decoded only as a check. The caller decodes again into the options, so a refusal here leaves
    // them untouched.
    if (!KavYdLink_parsePin(pin, decoded)) return kPinMessage;
    return nullptr;
}

void onBoxClicked(KavCGuiEvent_t *e) {
    YdApp *app = ydAppOf(e);
    if (app == nullptr || app->link != nullptr) return;
    const int index = ydBoxIndex(app, e);
    if (index < 0) return;
    // A copy, so the strings given to ydConnect do not depend on the list staying as it is.
    const KavYdBox b = app->boxes.box[index];
    // The list is read from a file, so an entry with no host, no port or an undecodable pin ends
    // in the message instead of a connection. ydConnect comes last, once the pin is in the
    // options.
    if (b.host[0] == '\0' || b.port == 0 || !KavYdLink_parsePin(b.pin, app->opt.pin) ||
        !ydConnect(app, b.host, b.port, b.pin)) {
        ydSetText(app->paneStatus, kNotStarted);
    }
}

void onBoxForget(KavCGuiEvent_t *e) {
    YdApp *app = ydAppOf(e);
    if (app == nullptr || app->link != nullptr) return;
    const int index = ydBoxIndex(app, e);
    if (index < 0) return;
    const KavYdBox &b = app->boxes.box[index];
    char message[256];
    // Written before the box is forgotten, as `b` refers to the very slot that the next call
    // removes.
    kav_snprintf(message, sizeof message, "Forgot %s (%s).", b.name[0] != '\0' ? b.name : "the box", b.host);
    KavYdBoxes_forget(&app->boxes, index);
    ydSaveBoxes(app);
    // Rebuilds the rows, whose indexes no longer match once a box is gone.
    ydShowConnect(app, message);
}

// The way back from any state, with or without a link. The order is input, link, picture, then the
// pane, so that nothing still feeds a part already taken down.
void ydShowConnect(YdApp *app, const char *message) {
    if (app == nullptr) return;
    // Capture ends before the link does: no key or pointer move arrives for a link that is being
    // stopped, and the fields get the keyboard back.
    if (app->inputAttached) KavYdInputWin_setActive(false);
    if (app->link != nullptr) {
        KavYdLink_stop(app->link);
        app->link = nullptr;
    }
    app->barShown = app->overBar = false;
    ydShowObj(app->bar, false);
    app->showing = false;

    if (app->view != nullptr) {
        // Closing drops the last picture, so the next connection does not begin with the old
        // desktop. The stream is opened again at once, because ydConnect only makes the view
        // visible.
        KavCGuiVideoView_close(app->view);
        if (!KavCGuiVideoView_openStream(app->view)) ydLog(app, 4, "the video view could not be opened again");
    }
    ydShowObj(app->view, false);
    ydShowObj(app->status, false);

    if (app->pane != nullptr) {
        if (app->boxList != nullptr) {
            // Hidden at once, since the deletion comes later and the old list would otherwise keep
            // its place in the column until then.
            ydShowObj(app->boxList, false);
            // Not deleted directly: onBoxForget comes here from a button inside this list, and its
            // event is still being handled.
            kav_gui_obj_del_async(app->boxList);
        }
        app->boxList = ydBareBox(app->pane, ydDpx(520), KAV_FLEX_FLOW_COLUMN);
        if (app->boxList != nullptr) {
            // A new child goes to the end of the pane, below the Connect button. Index 2 puts it
            // back under its caption.
            kav_gui_obj_move_to_index(app->boxList, 2);
            ydFillBoxList(app);
        }
    }
    // The pin is emptied so that it is not applied to the next box. The address stays, so a
    // mistyped one can be corrected.
    ydFieldText(app->pinField, "");
    ydFieldText(app->passwordField, "");
    ydSetText(app->paneStatus, message != nullptr ? message : "");
    ydShowObj(app->pane, true);
    // The pane is as high as its content, which changes with the number of boxes and the message.
    if (app->pane != nullptr) kav_gui_obj_align(app->pane, KAV_ALIGN_CENTER, 0, 0);
    kav_gui_group_focus_obj(app->hostField);
    ydTitle(app);
}

void ydTitleText(const YdApp *app, char *out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    // Larger than the title needs, so that the cut to `capacity` is made by ydCopyText at a
    // character's start.
    char text[512];
    if (app == nullptr || app->link == nullptr) {
        kav_snprintf(text, sizeof text, "KavCYonder -- connect to a box");
    } else if (app->closed) {
        kav_snprintf(text, sizeof text, "KavCYonder -- %s (disconnected)", ydBoxName(app));
    } else if (app->boxScale > 0) {
        kav_snprintf(text, sizeof text, "KavCYonder -- %s (%dx%d)%s%s", ydBoxName(app), app->boxW, app->boxH,
                     app->locked ? " -- locked" : "", app->input ? "" : " -- view only");
    } else {
        kav_snprintf(text, sizeof text, "KavCYonder -- connecting to %s", app->host);
    }
    ydCopyText(out, capacity, text);
}

// To be called after a change of the link, the box's name or size, or the closed, locked and input
// states; nothing else here refreshes the title.
void ydTitle(YdApp *app) {
    char title[256];
    ydTitleText(app, title, sizeof title);
    kav_video_set_title(title);
}

void ydLayout(YdApp *app) {
    if (app == nullptr || kav_disp_get_default() == nullptr) return;
    const int32_t w = kav_disp_get_hor_res(nullptr);
    const int32_t h = kav_disp_get_ver_res(nullptr);
    // Makes repeated calls cheap. It also means that a widget whose own size changed has to be
    // aligned by whoever changed it.
    if (w == app->screenW && h == app->screenH) return;
    app->screenW = w;
    app->screenH = h;
    if (app->view != nullptr) {
        kav_gui_obj_set_pos(app->view, 0, 0);
        // The view covers the whole display; the other three widgets keep their size and are only
        // placed again.
        kav_gui_obj_set_size(app->view, ydCoord(w), ydCoord(h));
    }
    if (app->status != nullptr) kav_gui_obj_align(app->status, KAV_ALIGN_CENTER, 0, 0);
    if (app->pane != nullptr) kav_gui_obj_align(app->pane, KAV_ALIGN_CENTER, 0, 0);
    if (app->bar != nullptr) kav_gui_obj_align(app->bar, KAV_ALIGN_TOP_MID, 0, 0);
}

#if defined(KAV_TEST_HOOKS)
// Affects connections started after the call; a link already running keeps going.
void _kav_yd_screen_setLinkStart(KavYdLink *(*start)(const KavYdLinkOptions *options)) {
    g_linkStart = start != nullptr ? start : KavYdLink_start;
}
#endif
