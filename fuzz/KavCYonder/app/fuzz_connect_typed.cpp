// fuzz/KavCYonder/app/fuzz_connect_typed.cpp
// What a user types or pastes on the connect screen: an address field and a
// pin field (the input split at its first NUL), read as Enter in a field
// does, against a list of remembered boxes. A connection may start only
// with a host of 1..63 bytes, a port and a pin of 64 hexadecimal digits;
// anything refused must say why on the screen.
#include "KavCYonder/app/KavYdScreen.h"
#include "KavCYonder/link/KavYdLink.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

YdApp g_app;
int g_started = 0;

// The start of a connection is where the typed text ends: check what it was
// given and start nothing.
KavYdLink *noLink(const KavYdLinkOptions *o) {
    ++g_started;
    const size_t n = o->host != nullptr ? std::strlen(o->host) : 0;
    if (n < 1 || n > 63 || o->port == 0 || std::strlen(g_app.pinHex) != 64) abort();
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 400) return 0;
    // One display and one connect pane for the whole run.
    static bool ready = [] {
        kav_gui_init();
        static KavCGuiColor_t px[64 * 32];
        static KavCGuiDispDrawBuf_t buf;
        kav_disp_draw_buf_init(&buf, px, nullptr, 64 * 32);
        static KavCGuiDispDrv_t drv;
        kav_disp_drv_init(&drv);
        drv.hor_res = 64;
        drv.ver_res = 32;
        drv.draw_buf = &buf;
        if (kav_disp_drv_register(&drv) == nullptr || !ydBuildPane(&g_app)) return false;
        _kav_yd_screen_setLinkStart(noLink);
        KavYdBoxes_remember(&g_app.boxes, "Den", "192.168.1.20", 4791,
                            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        KavYdBoxes_remember(&g_app.boxes, "", "10.0.0.2", 4790,
                            "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
        return true;
    }();
    if (!ready) abort();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\0');
    const std::string host = input.substr(0, cut);
    const std::string pin = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    kav_textbox_set_text(g_app.hostField, host.c_str());
    kav_textbox_set_text(g_app.pinField, pin.c_str());
    kav_label_set_text(g_app.paneStatus, "");
    const int before = g_started;
    kav_gui_event_send(g_app.hostField, KAV_EVENT_READY, nullptr);
    if (g_app.link != nullptr) abort();
    const char *said = kav_label_get_text(g_app.paneStatus);
    if (said == nullptr || said[0] == '\0') abort();  // refused or not started: the screen says so
    if (g_started != before && std::strcmp(said, "The link could not be started.") != 0) abort();
    return 0;
}
