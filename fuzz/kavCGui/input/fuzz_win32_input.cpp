// Random window input through the Win32 input driver's rings into a pointer
// and a keypad device over objects in a focus group, with objects deleted,
// hidden and regrouped between steps. Checked: every key release queued for
// a held key comes out of the ring, the rings never report more than they
// hold, and no event reaches a deleted object (AddressSanitizer).
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCWin32Input.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Each loop turn takes an operation byte and two operands, then changes the objects, feeds a
// window event to the input driver or lets time pass. Events wait in the driver's rings until the
// timer handler runs the devices, whose read callbacks take them out. The rings outlive a single
// input, so they are reset before the devices are registered and again after these are deleted.
void check(bool ok) {
    if (!ok) abort();
}

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// The final releases walk this same list, so a key that case 6 can press is also released at the
// end.
constexpr uint32_t kVks[] = {0x08, 0x09, 0x0D, 0x1B, 0x21, 0x25, 0x26, 0x2E, 'A', 'C', 'V', 'Z', '5', 0x70, 0xBB};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kav_gui_init();
    static KavCGuiColor_t px[64 * 64];
    KavCGuiDispDrawBuf_t buf;
    kav_disp_draw_buf_init(&buf, px, nullptr, 64 * 64);
    KavCGuiDispDrv_t drv;
    kav_disp_drv_init(&drv);
    drv.hor_res = 64;
    drv.ver_res = 64;
    drv.draw_buf = &buf;
    KavCGuiDisp_t *d = kav_disp_drv_register(&drv);
    if (d == nullptr) {
        kav_deinit();
        return 0;
    }
    _win32input_reset();
    KavCGuiIndevDrv_t ptr, keys;
    kav_indev_drv_init(&ptr);
    ptr.type = KAV_INDEV_TYPE_POINTER;
    ptr.read_cb = win32input_mouse_read;
    kav_indev_drv_init(&keys);
    keys.type = KAV_INDEV_TYPE_KEYPAD;
    keys.read_cb = win32input_keypad_read;
    KavCGuiIndev_t *pi = kav_indev_drv_register(&ptr);
    KavCGuiIndev_t *ki = kav_indev_drv_register(&keys);
    KavCGuiGroup_t *groups[2] = {kav_gui_group_create(), kav_gui_group_create()};
    // The second group is attached to no device, so regrouping an object takes it out of the
    // keypad's group or brings it back.
    kav_indev_set_group(ki, groups[0]);
    std::vector<KavCGuiObject_t *> objs;
    KavCGuiObject_t *scr = d->act_scr;

    Input in{data, size};
    while (in.n > 0) {
        const uint8_t op = in.next();
        const uint32_t rx = in.next(), ry = in.next();
        // Runs to 79 on a display of 64, so some positions fall outside the screen.
        const KavCGuiCoord_t x = static_cast<KavCGuiCoord_t>(rx % 80), y = static_cast<KavCGuiCoord_t>(ry % 80);
        switch (op % 12) {
            case 0: {
                // The higher bits of op are options: 24 and 12 both select case 0, but 24 has bit
                // 0x10 set and creates on the screen, while 12 nests under an existing object.
                KavCGuiObject_t *parent = objs.empty() || (op & 0x10) ? scr : objs[in.next() % objs.size()];
                KavCGuiObject_t *o = kav_gui_obj_create(parent);
                if (o == nullptr) break;
                kav_gui_obj_set_pos(o, x, y);
                const KavCGuiCoord_t w = static_cast<KavCGuiCoord_t>(in.next() % 40 + 1);
                kav_gui_obj_set_size(o, w, static_cast<KavCGuiCoord_t>(in.next() % 40 + 1));
                kav_gui_group_add_obj(groups[op >> 7], o);
                objs.push_back(o);
                break;
            }
            case 1:
                if (!objs.empty()) {
                    const size_t i = in.next() % objs.size();
                    KavCGuiObject_t *victim = objs[i];
                    kav_gui_obj_del(victim);
                    // The victim's subtree went with it.
                    std::vector<KavCGuiObject_t *> alive;
                    // Later cases use entries of objs unchecked, so dead pointers must go now,
                    // before a new object could take over a freed address.
                    for (KavCGuiObject_t *o : objs)
                        if (kav_gui_obj_is_valid(o)) alive.push_back(o);
                    objs.swap(alive);
                }
                break;
            case 2: _win32input_on_mouse_move(x, y); break;
            case 3: _win32input_on_left_button(x, y, (op & 0x20) != 0); break;
            case 4: _win32input_on_right_up(x, y); break;
            // The wheel delta covers -512 to 508 in steps of 4.
            case 5: _win32input_on_wheel(x, y, static_cast<int8_t>(in.next()) * 4, (op & 0x20) != 0); break;
            case 6: _win32input_on_key(kVks[rx % (sizeof kVks / sizeof kVks[0])], ry & 15u, (op & 0x20) != 0); break;
            case 7: _win32input_on_char(static_cast<uint32_t>(in.next()) << 8 | in.next()); break;
            case 8: _win32input_on_capture_lost(); break;
            case 9:
                if (!objs.empty()) kav_gui_group_add_obj(groups[op >> 7], objs[in.next() % objs.size()]);
                break;
            case 10:
                if (!objs.empty()) {
                    KavCGuiObject_t *o = objs[in.next() % objs.size()];
                    if (op & 0x20)
                        kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
                    else
                        kav_gui_obj_clear_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
                }
                break;
            default:
                // Within the loop, time passes and the timer handler runs in this case alone;
                // until it comes up, events gather in the rings.
                kav_tick_inc(static_cast<uint32_t>(in.next()) * 4);
                kav_timer_handler();
                break;
        }
        check(_win32input_keys_waiting() <= 31);
        check(_win32input_mouse_waiting() <= 63);
    }
    // Every key still held is released: all of them come out, none is lost.
    for (const uint32_t vk : kVks) _win32input_on_key(vk, 0, false);
    // Three rounds of 15 releases are queued before the handler runs again.
    for (const uint32_t vk : kVks) _win32input_on_key(vk, KAV_WIN32_MOD_CTRL, false);
    for (const uint32_t vk : kVks) _win32input_on_key(vk, KAV_WIN32_MOD_SHIFT | KAV_WIN32_MOD_CTRL, false);
    // The tick moves before each handler call so that timed reads can come due; eight rounds must
    // be enough to empty the key ring.
    for (int k = 0; k < 8; ++k) {
        kav_tick_inc(30);
        kav_timer_handler();
    }
    check(_win32input_keys_waiting() == 0);
    kav_indev_delete(pi);
    kav_indev_delete(ki);
    _win32input_reset();
    kav_disp_remove(d);
    kav_deinit();
    return 0;
}
