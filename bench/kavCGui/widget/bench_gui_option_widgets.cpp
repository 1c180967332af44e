// The option widgets in a 1600 x 900 window at dpi 96 in the default theme:
//  - a roller's options set in infinite mode, 200 options of up to 12
//    letters (the repeated text, the label's copy and measure, the place);
//  - a redraw of a screen holding a roller, an open drop-down with its list,
//    a list, a menu and a modal message box, through the whole refresh.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/dropdown/KavCGuiDropdown.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/list/KavCGuiList.h"
#include "kavCGui/widget/menu/KavCGuiMenu.h"
#include "kavCGui/widget/msgbox/KavCMessageBox.h"
#include "kavCGui/widget/roller/KavCGuiRoller.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

// Joins n entries with a newline before each one but the first, so there is no trailing newline
// that could read as an extra empty option: options(3) gives "Option 0\nOption 1\nOption 2", and
// options(0) an empty string.
std::string options(uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += (i ? "\nOption " : "Option ") + std::to_string(i);
    return s;
}

// The driver points at draw_buf, which is set up over buf's storage, so a Scene must stay where it
// was built and buf must not be resized afterwards.
struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiObject_t *roller = nullptr;
    Scene() {
        kav_gui_init();
        // One buffer covers the whole screen, 1600 * 900 = 1,440,000 pixels; no second buffer is
        // given.
        buf.resize(static_cast<size_t>(kW) * kH);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        disp = kav_disp_drv_register(&drv);
        roller = kav_roller_create(disp->act_scr);
    }
    // The body runs before the members are destroyed, so the pixel buffer and the driver still
    // exist while the display is removed and the GUI shuts down.
    ~Scene() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

void BM_RollerInfiniteSetOptions200(benchmark::State &state) {
    Scene s;
    // Built once outside the timed loop, so only the setter and the count are measured. The text
    // is 80 + 810 + 1000 letters plus 199 newlines, 2089 bytes.
    const std::string opts = options(200);
    for (auto _ : state) {
        kav_roller_set_options(s.roller, opts.c_str(), KAV_ROLLER_MODE_INFINITE);
        benchmark::DoNotOptimize(kav_roller_get_option_cnt(s.roller));
    }
    state.counters["pages"] = static_cast<double>(kav_roller_get_page_cnt(s.roller));
}
BENCHMARK(BM_RollerInfiniteSetOptions200)->Unit(benchmark::kMicrosecond);

void BM_OptionWidgetsFullRedraw(benchmark::State &state) {
    Scene s;
    KavCGuiObject_t *scr = s.disp->act_scr;
    kav_roller_set_options(s.roller, options(20).c_str(), KAV_ROLLER_MODE_INFINITE);
    kav_gui_obj_set_pos(s.roller, 20, 20);
    KavCGuiObject_t *dd = kav_dropdown_create(scr);
    kav_gui_obj_set_pos(dd, 300, 20);
    // The temporary string lives only until the end of this statement.
    kav_dropdown_set_options(dd, options(12).c_str());
    KavCGuiObject_t *list = kav_list_create(scr);
    kav_gui_obj_set_pos(list, 600, 20);
    for (int i = 0; i < 8; ++i) kav_list_add_btn(list, "\xEF\x80\x8C", ("Entry " + std::to_string(i)).c_str());
    KavCGuiObject_t *menu = kav_menu_create(scr);
    kav_gui_obj_set_pos(menu, 900, 20);
    kav_gui_obj_set_size(menu, 500, 400);
    KavCGuiObject_t *root = kav_menu_page_create(menu, "Root");
    KavCGuiObject_t *side = kav_menu_page_create(menu, "Side");
    for (int i = 0; i < 6; ++i) {
        KavCGuiObject_t *item = kav_menu_cont_create(root);
        kav_label_set_text(kav_label_create(item), ("Item " + std::to_string(i)).c_str());
        // All six side entries lead to the same root page.
        kav_menu_set_load_page_event(menu, kav_menu_cont_create(side), root);
    }
    kav_menu_set_page(menu, root);
    kav_menu_set_sidebar_page(menu, side);
    static const char *const kButtons[] = {"Apply", "Close", ""};
    kavCMessageBox(nullptr, "Message", "A modal box over the scene.", kButtons, true);
    kav_gui_obj_update_layout(scr);
    kav_dropdown_open(dd);
    // One refresh before the loop keeps the first drawing of the new widgets out of the timing.
    kav_refr_now(s.disp);
    for (auto _ : state) {
        kav_gui_obj_invalidate(scr);
        // The top layer is invalidated separately from the active screen, so that what lies on it
        // is redrawn in each iteration too.
        kav_gui_obj_invalidate(kav_disp_get_layer_top(s.disp));
        kav_refr_now(s.disp);
    }
}
BENCHMARK(BM_OptionWidgetsFullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
