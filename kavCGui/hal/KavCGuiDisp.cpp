// kavCGui/hal/KavCGuiDisp.cpp
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Period given to kav_timer_create for the refresh timer that every registered display gets.
constexpr uint32_t kRefrPeriod = 30;

// Each node of this list is itself a KavCGuiDisp_t, so display memory comes from the list insert
// and is released in dispFree after the unlink.
KavCLinkList_t disp_ll{};
// True between core init and core deinit; while it is false, registering and kav_disp_get_next
// return null instead of touching the list.
bool disp_ll_ready = false;
// Stands in wherever a caller passes a null display. It stays null until a display is registered
// or set, and the getters then answer with fixed fallbacks.
KavCGuiDisp_t *disp_def = nullptr;

const KavCGuiDisp_t *dispOrDefault(const KavCGuiDisp_t *disp) { return disp != nullptr ? disp : disp_def; }

// Rotation counts quarter turns, so the odd values 1 and 3 exchange width and height.
bool dispSwapped(const KavCGuiDisp_t *d) { return d->driver->rotated == 1 || d->driver->rotated == 3; }

// Callbacks through which the screen code takes part in a display's life. They are held by value,
// so the struct passed to the setter need not stay alive.
KavCGuiDispScreenHooks_t screen_hooks{};

void dispDeleteScreens(KavCGuiDisp_t *d) {
    if (screen_hooks.delete_screens != nullptr) screen_hooks.delete_screens(d);
}

// Takes a display out of the list and frees what it holds (the screens are gone).
void dispFree(KavCGuiDisp_t *d) {
    if (screen_hooks.forget != nullptr) screen_hooks.forget(d);
    // The timer carries the display as its user data, so it has to go before the display is freed.
    if (d->refr_timer != nullptr) kav_timer_del(d->refr_timer);
    // Only a context allocated during registration is freed here; one supplied by the driver stays
    // with the driver. The pointer is cleared because the driver struct outlives the display, and
    // a later registration allocates anew only when it finds null.
    if (d->owns_draw_ctx && d->driver != nullptr) {
        kav_mem_free(d->driver->draw_ctx);
        d->driver->draw_ctx = nullptr;
    }
    kav_mem_free(d->screens);
    _KavCLinkList_remove(&disp_ll, d);
    // Runs after the unlink, so the new default can never be the display being freed; it becomes
    // null when the list is empty.
    if (disp_def == d) disp_def = static_cast<KavCGuiDisp_t *>(_KavCLinkList_get_head(&disp_ll));
    kav_mem_free(d);
}

// One row of the screen as it is turned now.
int32_t dispRowPx(const KavCGuiDispDrv_t *drv) {
    return (drv->rotated == 1 || drv->rotated == 3) ? drv->ver_res : drv->hor_res;
}

// Refresh modes the buffers or the rotation cannot serve are switched off:
// a full refresh needs a buffer as large as the screen, and a rotated full
// refresh would flush nothing at all.
void dispCheckRefreshModes(KavCGuiDispDrv_t *drv) {
    // The flag is only ever cleared here, so turning a display back to rotation 0 does not bring
    // full refresh back; the driver's owner has to set it again.
    if (!drv->full_refresh) return;
    // Negative sizes count as 0 and the product is taken in 64 bits, so neither can wrap. A 320 x
    // 240 screen needs a buffer of 76800 pixels.
    const uint64_t screenPx = static_cast<uint64_t>(std::max<int32_t>(drv->hor_res, 0)) *
                              static_cast<uint64_t>(std::max<int32_t>(drv->ver_res, 0));
    if (drv->draw_buf == nullptr || drv->draw_buf->size < screenPx) {
        drv->full_refresh = 0;
        KavCLog(1, "full_refresh requires at least screen sized draw buffer(s)\n");
    } else if (drv->sw_rotate && drv->rotated != 0) {
        drv->full_refresh = 0;
        KavCLog(1, "full_refresh is not available with software rotation: areas are refreshed instead\n");
    }
}

// The buffer as an image of the format, wide enough to hold (x, y). Image
// headers hold 11-bit sides: a buffer wider or taller than 2047 pixels
// cannot be described and takes no pixel.
bool dispPxImage(KavCGuiImgDsc_t *img, KavCGuiImgCf_t cf, uint8_t *buf, KavCGuiCoord_t buf_w, KavCGuiCoord_t x,
                 KavCGuiCoord_t y) {
    if (buf == nullptr || x < 0 || y < 0 || x >= buf_w || buf_w > 2047 || y >= 2047) return false;
    std::memset(img, 0, sizeof *img);
    img->header.cf = cf & 0x1Fu;
    img->header.w = static_cast<uint32_t>(buf_w) & 0x7FFu;
    // The caller gives no buffer height, so the smallest one containing row y is used. That is why
    // y stops at 2046, which gives the largest height the header holds, 2047.
    img->header.h = static_cast<uint32_t>(y + 1) & 0x7FFu;
    img->data_size = kav_img_buf_get_img_size(buf_w, static_cast<KavCGuiCoord_t>(y + 1), cf);
    img->data = buf;
    return true;
}

// Pixel writer for alpha-only formats: the colour is reduced to a brightness, and that brightness
// is stored as the pixel's alpha, blended with the old alpha when the opacity is partial.
template <KavCGuiImgCf_t Cf>
void dispSetPxAlpha(KavCGuiDispDrv_t *, uint8_t *buf, KavCGuiCoord_t buf_w, KavCGuiCoord_t x, KavCGuiCoord_t y,
                    KavCGuiColor_t color, KavCGuiOpa_t opa) {
    if (opa <= KAV_OPA_MIN) return;
    KavCGuiImgDsc_t img;
    if (!dispPxImage(&img, Cf, buf, buf_w, x, y)) return;
    // Weights 3, 4 and 1 add up to 8, so white at 255 stays 255, while red at 255 alone gives 765
    // / 8 = 95.
    uint32_t v = (3u * color.ch.red + 4u * color.ch.green + color.ch.blue) / 8u;
    if (opa < KAV_OPA_MAX) {
        const uint32_t old = kav_img_buf_get_px_alpha(&img, x, y);
        // Brightness 255 at opacity 128 over an old alpha of 0 gives 32640 / 256 = 127.
        v = (old * (255u - opa) + opa * v) / 256u;
    }
    kav_img_buf_set_px_alpha(&img, x, y, static_cast<KavCGuiOpa_t>(v));
}

// The last mix of the true-colour writer: a run of equal pixels mixes once.
struct DispMixCache {
    uint32_t fg = 0, bg = 0;
    uint8_t opa = 0, bgAlpha = 0;
    uint32_t res = 0;
    uint8_t resAlpha = 0;
    // Keeps the default-filled entry from being taken as a hit before a first mix has been stored.
    bool valid = false;
};
// One entry serves all displays. Its key holds every input of the mix, so switching between
// displays costs a new mix but cannot return a wrong colour.
DispMixCache disp_mix_cache;

// Writes a pixel that has both colour and alpha. An opaque source or an almost clear background is
// simply replaced, an opaque background needs a plain mix, and only two partly transparent layers
// take the costlier path through the cache.
void dispSetPxTrueColorAlpha(KavCGuiDispDrv_t *, uint8_t *buf, KavCGuiCoord_t buf_w, KavCGuiCoord_t x,
                             KavCGuiCoord_t y, KavCGuiColor_t color, KavCGuiOpa_t opa) {
    if (opa <= KAV_OPA_MIN) return;
    KavCGuiImgDsc_t img;
    if (!dispPxImage(&img, KAV_IMG_CF_COLOR_ALPHA, buf, buf_w, x, y)) return;
    const uint8_t alpha = kav_img_buf_get_px_alpha(&img, x, y);
    if (opa >= KAV_OPA_MAX || alpha <= KAV_OPA_MIN) {
        kav_img_buf_set_px_color(&img, x, y, color);
        kav_img_buf_set_px_alpha(&img, x, y, opa);
        return;
    }
    const KavCGuiColor_t old = kav_img_buf_get_px_color(&img, x, y, color);
    // Anything drawn over an opaque pixel leaves it opaque, so the alpha is forced to 255 and the
    // opacity serves directly as the mix ratio.
    if (alpha >= KAV_OPA_MAX) {
        KavCGuiColor_t mixed = kav_color_mix(color, old, opa);
        mixed.ch.alpha = 255;
        kav_img_buf_set_px_color(&img, x, y, mixed);
        kav_img_buf_set_px_alpha(&img, x, y, 255);
        return;
    }
    DispMixCache &c = disp_mix_cache;
    if (!c.valid || c.fg != color.full || c.bg != old.full || c.opa != opa || c.bgAlpha != alpha) {
        // Combined coverage of both layers, then the share of it that belongs to the new colour.
        // With opa and alpha both 128, 127 * 127 / 256 = 63, so resAlpha is 192 and the ratio is
        // 128 * 255 / 192 = 170, about two thirds for the new colour. resAlpha is never below opa,
        // which keeps the divisor above zero and the ratio within 255.
        const uint32_t resAlpha = 255u - ((255u - opa) * (255u - alpha) / 256u);
        const uint32_t ratio = static_cast<uint32_t>(opa) * 255u / resAlpha;
        KavCGuiColor_t mixed = kav_color_mix(color, old, static_cast<uint8_t>(ratio > 255u ? 255u : ratio));
        c = DispMixCache{color.full, old.full, opa, alpha, mixed.full, static_cast<uint8_t>(resAlpha), true};
    }
    KavCGuiColor_t out;
    out.full = c.res;
    kav_img_buf_set_px_color(&img, x, y, out);
    kav_img_buf_set_px_alpha(&img, x, y, c.resAlpha);
}

}  // namespace

void kav_disp_drv_use_generic_set_px_cb(KavCGuiDispDrv_t *disp_drv, KavCGuiImgCf_t cf) {
    if (disp_drv == nullptr) return;
    switch (cf) {
        case KAV_IMG_CF_COLOR_ALPHA: disp_drv->set_px_cb = dispSetPxTrueColorAlpha; break;
        case KAV_IMG_CF_ALPHA_1: disp_drv->set_px_cb = dispSetPxAlpha<KAV_IMG_CF_ALPHA_1>; break;
        case KAV_IMG_CF_ALPHA_2: disp_drv->set_px_cb = dispSetPxAlpha<KAV_IMG_CF_ALPHA_2>; break;
        case KAV_IMG_CF_ALPHA_4: disp_drv->set_px_cb = dispSetPxAlpha<KAV_IMG_CF_ALPHA_4>; break;
        case KAV_IMG_CF_ALPHA_8: disp_drv->set_px_cb = dispSetPxAlpha<KAV_IMG_CF_ALPHA_8>; break;
        // Any other format clears the callback, including one that was set earlier.
        default: disp_drv->set_px_cb = nullptr; break;
    }
}

// Set the hooks before registering displays: the refresh callback is handed to the timer and
// attach is called during registration, so a later change does not reach displays that already
// exist. Null resets every hook.
void _kav_disp_set_screen_hooks(const KavCGuiDispScreenHooks_t *hooks) {
    screen_hooks = hooks != nullptr ? *hooks : KavCGuiDispScreenHooks_t{};
}

// A repeated call keeps the existing list, so displays already registered are not lost.
void _kav_disp_core_init(void) {
    if (!disp_ll_ready) {
        _kavCLinkList_init(&disp_ll, sizeof(KavCGuiDisp_t));
        disp_ll_ready = true;
    }
}

// Each removal unlinks the current head, which is what ends the loop. Clearing the ready flag then
// blocks registration until the next init.
void _kav_disp_core_deinit(void) {
    if (!disp_ll_ready) return;
    while (KavCGuiDisp_t *d = static_cast<KavCGuiDisp_t *>(_KavCLinkList_get_head(&disp_ll))) kav_disp_remove(d);
    disp_def = nullptr;
    disp_ll_ready = false;
}

// Wipes the whole struct first, callbacks and buffers included, so it must be called before the
// caller fills in its own fields.
void kav_disp_drv_init(KavCGuiDispDrv_t *driver) {
    std::memset(static_cast<void *>(driver), 0, sizeof *driver);
    driver->hor_res = 320;
    driver->ver_res = 240;
    // Zero or less means no separate physical size; the physical getters then use hor_res and
    // ver_res.
    driver->physical_hor_res = -1;
    driver->physical_ver_res = -1;
    driver->antialiasing = 1;
    driver->dpi = 130;
    driver->color_chroma_key.full = 0xFF00FF00u;
    // The init function and the size belong together: registration allocates draw_ctx_size bytes
    // and passes them to draw_ctx_init, so a driver that replaces one must replace the other.
    driver->draw_ctx_init = kav_draw_sw_init_ctx;
    driver->draw_ctx_size = sizeof(KavCGuiDrawSwCtx_t);
}

// The size is a count of pixels, not bytes; registration compares it with the row length and the
// full refresh check with the screen area. Drawing starts in buf1, which registration requires to
// be non-null.
void kav_disp_draw_buf_init(KavCGuiDispDrawBuf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt) {
    draw_buf->buf1 = buf1;
    draw_buf->buf2 = buf2;
    draw_buf->buf_act = buf1;
    draw_buf->size = size_in_px_cnt;
    draw_buf->flushing.store(0);
    draw_buf->flushing_last.store(0);
    draw_buf->last_area.store(0);
    draw_buf->last_part.store(0);
}

// Links a zeroed display, gives it a draw context and a timer, checks the buffer, and finally lets
// the screen hooks attach. The driver is kept by pointer, so it must outlive the display. Null is
// returned on failure, with everything built so far taken down again.
KavCGuiDisp_t *kav_disp_drv_register(KavCGuiDispDrv_t *driver) {
    if (driver == nullptr || !disp_ll_ready) return nullptr;
    KavCGuiDisp_t *d = static_cast<KavCGuiDisp_t *>(_KavCLinkList_ins_head(&disp_ll));
    if (d == nullptr) return nullptr;
    // Clearing matters for the failure path too: dispFree relies on members not yet set up being
    // null or zero.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->driver = driver;
    if (driver->draw_ctx == nullptr) {
        // The lower bound of one pointer keeps a driver that left the size at 0 from asking for an
        // empty block.
        const size_t size = std::max(driver->draw_ctx_size, sizeof(void *));
        void *ctx = kav_mem_alloc(size);
        if (ctx == nullptr) {
            // No hook or timer knows the display yet, so unlinking and freeing it is enough here;
            // later failures go through unwind.
            _KavCLinkList_remove(&disp_ll, d);
            kav_mem_free(d);
            return nullptr;
        }
        std::memset(ctx, 0, size);
        driver->draw_ctx = static_cast<KavCGuiDrawCtx_t *>(ctx);
        if (driver->draw_ctx_init != nullptr) driver->draw_ctx_init(driver, driver->draw_ctx);
        d->owns_draw_ctx = 1;
    }
    KavCGuiDisp_t *const prevDefault = disp_def;
    // The new display is the default while it is being set up, so hook code that works on the
    // default display reaches this one. An earlier default is put back at the end; the first
    // display simply stays.
    disp_def = d;
    _kav_disp_sync_draw_ctx(d);
    // Screens are deleted while the display is still whole and linked. The default is restored
    // last because dispFree may have moved it to the list head.
    auto unwind = [&]() {
        dispDeleteScreens(d);
        dispFree(d);
        disp_def = prevDefault;
        return static_cast<KavCGuiDisp_t *>(nullptr);
    };

    d->refr_timer = kav_timer_create(screen_hooks.refresh, kRefrPeriod, d);
    if (d->refr_timer == nullptr) return unwind();

    KavCLog(3, "kav_disp_drv_register -> full_refresh: %d and buffer size %d and w = %d and h %d\n",
            static_cast<int>(driver->full_refresh),
            driver->draw_buf != nullptr ? static_cast<int>(driver->draw_buf->size) : 0,
            static_cast<int>(driver->hor_res), static_cast<int>(driver->ver_res));
    // A buffer that cannot hold one row of the screen would leave every
    // refresh without a band to draw.
    if (driver->draw_buf == nullptr || driver->draw_buf->buf1 == nullptr ||
        driver->draw_buf->size < static_cast<uint32_t>(std::max<int32_t>(dispRowPx(driver), 1))) {
        KavCLog(1, "kav_disp_drv_register: the draw buffer must hold at least one row of the screen\n");
        return unwind();
    }
    // Settled before attach, because areas invalidated by the hook are recorded according to
    // full_refresh.
    dispCheckRefreshModes(driver);
    d->bg_color.full = 0xFFFFFFFFu;
    d->bg_opa = 255;
    if (screen_hooks.attach != nullptr && !screen_hooks.attach(d)) return unwind();

    if (prevDefault != nullptr) disp_def = prevDefault;
    kav_timer_ready(d->refr_timer);
    return d;
}

// Also used with the display's current driver after its fields change. The modes and the draw
// context are brought up to date before the resized hook runs, and the driver's own callback comes
// last, once the screens have been told.
void kav_disp_drv_update(KavCGuiDisp_t *disp, KavCGuiDispDrv_t *new_drv) {
    if (disp == nullptr || new_drv == nullptr) return;
    disp->driver = new_drv;
    dispCheckRefreshModes(new_drv);
    _kav_disp_sync_draw_ctx(disp);
    if (screen_hooks.resized != nullptr) screen_hooks.resized(disp);
    if (new_drv->drv_update_cb != nullptr) new_drv->drv_update_cb(new_drv);
}

// Screens go first, since their deletion needs a display that still has its driver, its list node
// and its screens array.
void kav_disp_remove(KavCGuiDisp_t *disp) {
    if (disp == nullptr) return;
    // Input devices come with their own module; none can be attached yet.
    dispDeleteScreens(disp);
    dispFree(disp);
}

void kav_disp_set_default(KavCGuiDisp_t *disp) { disp_def = disp; }
KavCGuiDisp_t *kav_disp_get_default(void) { return disp_def; }

// Null starts the walk at the head and null ends it. Registration inserts at the head, so the
// newest display comes first.
KavCGuiDisp_t *kav_disp_get_next(const KavCGuiDisp_t *disp) {
    if (!disp_ll_ready) return nullptr;
    if (disp == nullptr) return static_cast<KavCGuiDisp_t *>(_KavCLinkList_get_head(&disp_ll));
    return static_cast<KavCGuiDisp_t *>(_KavCLinkList_get_next(&disp_ll, disp));
}

KavCGuiDispDrawBuf_t *kav_disp_get_draw_buf(KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    return d != nullptr ? d->driver->draw_buf : nullptr;
}

// Width as seen after the turn: a 320 x 240 driver at rotation 1 reports 240 here and 320 as its
// height.
KavCGuiCoord_t kav_disp_get_hor_res(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr) return 0;
    return dispSwapped(d) ? d->driver->ver_res : d->driver->hor_res;
}

KavCGuiCoord_t kav_disp_get_ver_res(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr) return 0;
    return dispSwapped(d) ? d->driver->hor_res : d->driver->ver_res;
}

KavCGuiCoord_t kav_disp_get_physical_hor_res(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr) return 0;
    const KavCGuiDispDrv_t *drv = d->driver;
    // The fallback is decided for each side on its own, before the turn picks one of them.
    const KavCGuiCoord_t ph = drv->physical_hor_res > 0 ? drv->physical_hor_res : drv->hor_res;
    const KavCGuiCoord_t pv = drv->physical_ver_res > 0 ? drv->physical_ver_res : drv->ver_res;
    return dispSwapped(d) ? pv : ph;
}

KavCGuiCoord_t kav_disp_get_physical_ver_res(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr) return 0;
    const KavCGuiDispDrv_t *drv = d->driver;
    const KavCGuiCoord_t ph = drv->physical_hor_res > 0 ? drv->physical_hor_res : drv->hor_res;
    const KavCGuiCoord_t pv = drv->physical_ver_res > 0 ? drv->physical_ver_res : drv->ver_res;
    return dispSwapped(d) ? ph : pv;
}

KavCGuiCoord_t kav_disp_get_offset_x(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr) return 0;
    const KavCGuiDispDrv_t *drv = d->driver;
    // A quarter turn makes the other axis' offset apply. Turns 2 and 3 subtract it from the
    // physical width, which already accounts for the turn: width 320 with offset_x 20 at rotation
    // 2 gives 300.
    switch (drv->rotated) {
        case 1: return drv->offset_y;
        case 2: return static_cast<KavCGuiCoord_t>(kav_disp_get_physical_hor_res(d) - drv->offset_x);
        case 3: return static_cast<KavCGuiCoord_t>(kav_disp_get_physical_hor_res(d) - drv->offset_y);
        default: return drv->offset_x;
    }
}

KavCGuiCoord_t kav_disp_get_offset_y(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr) return 0;
    const KavCGuiDispDrv_t *drv = d->driver;
    switch (drv->rotated) {
        case 1: return drv->offset_x;
        case 2: return static_cast<KavCGuiCoord_t>(kav_disp_get_physical_ver_res(d) - drv->offset_y);
        case 3: return static_cast<KavCGuiCoord_t>(kav_disp_get_physical_ver_res(d) - drv->offset_x);
        default: return drv->offset_y;
    }
}

bool kav_disp_get_antialiasing(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    return d != nullptr && d->driver->antialiasing;
}

uint32_t kav_disp_get_dpi(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    return d != nullptr ? d->driver->dpi : 130;
}

// Scale is in 256ths, so 256 is 1:1. A display starts zeroed, and 0 is read as 1:1.
uint32_t kav_disp_get_scale(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    if (d == nullptr || d->scale == 0) return 256;
    return d->scale;
}

void kav_disp_set_scale(KavCGuiDisp_t *disp, uint32_t scale) {
    KavCGuiDisp_t *d = const_cast<KavCGuiDisp_t *>(dispOrDefault(disp));
    if (d == nullptr) return;
    // The range runs from 0.5 to 7.5 times. Its upper end also keeps the density inside the 10-bit
    // mask: 1920 * 130 / 256 = 975, while scale 512 gives 260.
    d->scale = std::clamp<uint32_t>(scale, 128, 1920);
    d->driver->dpi = (d->scale * 130u / 256u) & 0x3FFu;
}

// Rounds on the magnitude, so halves move away from zero and negative values mirror positive ones:
// at scale 384, 3 becomes 5 and -3 becomes -5. The 64-bit step lets even the lowest int32_t be
// negated.
int32_t kav_disp_px(const KavCGuiDisp_t *disp, int32_t v) {
    const int64_t scale = kav_disp_get_scale(disp);
    const int64_t mag = (v < 0 ? -static_cast<int64_t>(v) : v) * scale;
    const int64_t r = (mag + 128) / 256;
    return static_cast<int32_t>(v < 0 ? -r : r);
}

void kav_disp_set_rotation(KavCGuiDisp_t *disp, uint32_t rotation) {
    KavCGuiDisp_t *d = const_cast<KavCGuiDisp_t *>(dispOrDefault(disp));
    if (d == nullptr) return;
    d->driver->rotated = rotation & 3u;
    // Passing the same driver back reruns the refresh mode check, the draw context update and the
    // resized hook, all of which depend on the rotation.
    kav_disp_drv_update(d, d->driver);
}

uint32_t kav_disp_get_rotation(const KavCGuiDisp_t *disp) {
    const KavCGuiDisp_t *d = dispOrDefault(disp);
    return d != nullptr ? d->driver->rotated : 0;
}

void kav_disp_flush_ready(KavCGuiDispDrv_t *disp_drv) {
    if (disp_drv == nullptr || disp_drv->draw_buf == nullptr) return;
    // Release ordering makes what was written before this call visible to a thread that reads the
    // cleared flag with acquire, as kav_disp_flush_is_last does.
    disp_drv->draw_buf->flushing.store(0, std::memory_order_release);
    disp_drv->draw_buf->flushing_last.store(0, std::memory_order_release);
}

bool kav_disp_flush_is_last(KavCGuiDispDrv_t *disp_drv) {
    if (disp_drv == nullptr || disp_drv->draw_buf == nullptr) return false;
    return disp_drv->draw_buf->flushing_last.load(std::memory_order_acquire) != 0;
}

// Finds the largest zoom, in 256ths, at which the scaled content fits both sides, rounded down to
// a step. Content 400 x 300 at scale 256 in 1000 x 700 gives 640 and 597; the smaller, with a step
// of 128, becomes 512, or twice the size.
uint32_t kav_disp_fit_zoom(const KavCGuiFitZoomDsc_t *dsc, uint32_t scale, uint32_t avail_w, uint32_t avail_h) {
    if (dsc == nullptr || dsc->content_w == 0 || dsc->content_h == 0 || scale == 0) return 256;
    // The factor 65536 is 256 * 256: one 256 cancels the fixed-point scale and the other puts the
    // result in 256ths.
    const uint64_t zw = static_cast<uint64_t>(avail_w) * 65536u / (static_cast<uint64_t>(scale) * dsc->content_w);
    const uint64_t zh = static_cast<uint64_t>(avail_h) * 65536u / (static_cast<uint64_t>(scale) * dsc->content_h);
    uint64_t z = std::min(zw, zh);
    const uint64_t step = dsc->zoom_step == 0 ? 1 : dsc->zoom_step;
    z -= z % step;
    // Limits come after the stepping, so a limit that is no multiple of the step is returned as it
    // is. The minimum is tested last and wins over both the maximum and the available space; left
    // at 0 it means 1:1.
    if (dsc->zoom_max != 0 && z > dsc->zoom_max) z = dsc->zoom_max;
    const uint32_t lo = dsc->zoom_min == 0 ? 256 : dsc->zoom_min;
    if (z < lo) return lo;
    return static_cast<uint32_t>(std::min<uint64_t>(z, 0xFFFFFFFFu));
}

// Picks an opening size from the wanted one, the given percentage of it and the content's shape,
// never below the scaled content. Content 400 x 300 at scale 256, wanted 1000 x 800 at 80 percent:
// the height becomes 640, the width for that shape is 853, and this beats both 800 and 400.
void kav_disp_fit_open_size(const KavCGuiSize_t *content, uint32_t scale, uint32_t want_w, uint32_t want_h,
                            uint32_t percent, uint32_t *out_w, uint32_t *out_h) {
    uint64_t W = want_w;
    uint64_t H = want_h;
    // An empty content size has no shape to fit: the wanted size stands.
    if (content != nullptr && content->width != 0 && content->height != 0) {
        const uint64_t s = scale;
        const uint64_t g = s * content->height / 256u;
        const uint64_t cap = std::max<uint64_t>(H * percent / 100u, g);
        // The wanted height survives only when it holds the content and lies below the cap, which
        // takes a percentage above 100; otherwise the cap replaces it.
        if (!(g <= H && H < cap)) H = cap;
        // Uses the height settled just above, so the height has to be decided before the width.
        const uint64_t w1 = static_cast<uint64_t>(content->width) * H / content->height;
        const uint64_t l = s * content->width / 256u;
        const uint64_t m = std::max({l, W * percent / 100u, w1});
        if (!(l <= W && W < m)) W = m;
    }
    if (out_w != nullptr) *out_w = static_cast<uint32_t>(std::min<uint64_t>(W, 0xFFFFFFFFu));
    if (out_h != nullptr) *out_h = static_cast<uint32_t>(std::min<uint64_t>(H, 0xFFFFFFFFu));
}

void _kav_disp_sync_draw_ctx(KavCGuiDisp_t *disp) {
    KavCGuiDispDrv_t *drv = disp != nullptr ? disp->driver : nullptr;
    // A driver's own context smaller than the common part has no room for them.
    if (drv == nullptr || drv->draw_ctx == nullptr || drv->draw_ctx_size < sizeof(KavCGuiDrawCtx_t)) return;
    // These are copies, so they go stale when the driver or its rotation changes; registration and
    // kav_disp_drv_update refresh them.
    drv->draw_ctx->disp_hor_res = kav_disp_get_hor_res(disp);
    drv->draw_ctx->disp_chroma_key = drv->color_chroma_key.full;
}

// Queues an area for the next refresh, clipped to the screen. Requests made during rendering are
// dropped, and a null area empties the queue instead of adding to it.
void _kav_inv_area(KavCGuiDisp_t *disp, const KavCGuiArea_t *area) {
    if (disp == nullptr) disp = kav_disp_get_default();
    if (disp == nullptr || disp->rendering_in_progress) return;
    if (area == nullptr) {
        disp->inv_p = 0;
        return;
    }
    // Area corners are inclusive, so a width of 320 ends at 319.
    const KavCGuiArea_t screen{0, 0, static_cast<KavCGuiCoord_t>(kav_disp_get_hor_res(disp) - 1),
                               static_cast<KavCGuiCoord_t>(kav_disp_get_ver_res(disp) - 1)};
    KavCGuiArea_t a;
    if (!_kav_area_intersect(&a, area, &screen)) return;
    if (disp->driver->full_refresh) {
        disp->inv_areas[0] = screen;
        disp->inv_p = 1;
    } else {
        // Rounding may change the area, so it comes before the containment test, which compares
        // against areas already rounded.
        if (disp->driver->rounder_cb != nullptr) disp->driver->rounder_cb(disp->driver, &a);
        for (uint32_t i = 0; i < disp->inv_p; ++i)
            if (_kav_area_is_in(&a, &disp->inv_areas[i], 0)) return;
        // With no slot left, the whole screen replaces the list: more is redrawn, but no queued
        // area is lost.
        if (disp->inv_p >= KAV_INV_BUF_SIZE) {
            disp->inv_areas[0] = screen;
            disp->inv_p = 1;
        } else {
            disp->inv_areas[disp->inv_p++] = a;
        }
    }
    // Reached only when the queue has changed; an area off the screen or already covered returns
    // earlier and leaves the timer alone.
    if (disp->refr_timer != nullptr) kav_timer_resume(disp->refr_timer);
}
