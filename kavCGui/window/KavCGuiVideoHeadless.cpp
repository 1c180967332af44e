// kavCGui/window/KavCGuiVideoHeadless.cpp
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kDefaultW = 800;
constexpr int32_t kDefaultH = 480;
// Applies to each side on its own; kMaxPixels then bounds the product, so 65535 x 65535 is refused
// although both sides pass.
constexpr int32_t kMaxSide = 65535;
constexpr uint64_t kMaxPixels = 100000000u;

// Owned here: kav_video_init replaces it and kav_video_exit frees it. Rows are packed, so pixel
// (x, y) sits at y * pic_w + x.
KavCGuiColor_t *picture = nullptr;
int32_t pic_w = 0;
int32_t pic_h = 0;
// Zero or less means the default side. kav_video_exit clears both, so a size set earlier does not
// carry over to a later init.
int32_t open_w = 0;
int32_t open_h = 0;
char title[256] = "kavCGui (headless)";
std::atomic<bool> should_close{false};
// Made once by whoever needs it first, kept for the process: other threads
// may wake the loop at any time.
std::atomic<KavCEvent_t *> wake_event{nullptr};

constexpr int32_t kLayers = 8;
bool fake_layers = false;
KavCGuiHeadlessLayer_t layers[kLayers];
// Goes up before the index is looked at, so calls refused for a bad or unused index count too.
uint32_t layer_calls = 0;
int32_t layers_at_exit = -1;

// A fake layer in use, counting the call; null when fake layers are off.
KavCGuiHeadlessLayer_t *videoLayer(int32_t index) {
    if (!fake_layers) return nullptr;
    ++layer_calls;
    if (index < 0 || index >= kLayers || !layers[index].in_use) return nullptr;
    return &layers[index];
}

// The upper limit also keeps width * 4 in the callers far from overflowing int32_t.
bool videoSides(int32_t width, int32_t height) { return width >= 1 && width <= 16384 && height >= 1 && height <= 16384; }

// Two threads may both find no event and each create one. The exchange lets a single one in, and
// the loser destroys its own and uses the winner's, so a waiter and a waker end up on the same
// event.
KavCEvent_t *videoWakeEvent() {
    KavCEvent_t *ev = wake_event.load(std::memory_order_acquire);
    if (ev != nullptr) return ev;
    KavCEvent_t *made = KavCEvent_create();
    if (made == nullptr) return nullptr;
    KavCEvent_t *expected = nullptr;
    // On failure the exchange writes the stored pointer into `expected`, which is what the last
    // line returns.
    if (wake_event.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    made->destroy(made);  // another thread was first
    return expected;
}

}  // namespace

bool kav_video_init(void) {
    const int32_t w = open_w > 0 ? open_w : kDefaultW;
    const int32_t h = open_h > 0 ? open_h : kDefaultH;
    // The product is taken in 64 bits, since 65535 x 65535 does not fit int32_t.
    if (w > kMaxSide || h > kMaxSide || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels) return false;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(KavCGuiColor_t);
    KavCGuiColor_t *p = static_cast<KavCGuiColor_t *>(kav_mem_alloc(bytes));
    // The old picture and its sizes are still in place here, so a failed allocation leaves them
    // usable. Freeing the old one only afterwards also lets init run twice without an exit
    // between.
    if (p == nullptr) return false;
    std::memset(p, 0, bytes);
    kav_mem_free(picture);
    picture = p;
    pic_w = w;
    pic_h = h;
    // Drops a close request left from an earlier run, which would otherwise end the new loop at
    // once.
    should_close.store(false);
    if (videoWakeEvent() == nullptr) return false;
    KavCGuiCompositor_setMover(kav_video_headless_move);
    return true;
}

void kav_video_exit(void) {
    if (fake_layers) {
        // Starts from 0 because the stored value may be -1 or an earlier exit's count. The layers
        // are only counted, not released, so their records can still be read after the exit.
        layers_at_exit = 0;
        for (const KavCGuiHeadlessLayer_t &l : layers) layers_at_exit += l.in_use ? 1 : 0;
    }
    // Taken out before the picture goes, so the compositor no longer holds a mover that has
    // nothing to work on.
    KavCGuiCompositor_setMover(nullptr);
    kav_mem_free(picture);
    picture = nullptr;
    pic_w = 0;
    pic_h = 0;
    open_w = 0;
    open_h = 0;
}

void kav_video_exit_keep_window(void) { kav_video_exit(); }

void kav_video_flush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p) {
    if (picture != nullptr && area != nullptr && color_p != nullptr) {
        const int32_t srcW = kav_area_get_width(area);
        // Areas include their last pixel, so a picture 800 wide spans x 0 to 799.
        const KavCGuiArea_t whole{0, 0, static_cast<KavCGuiCoord_t>(pic_w - 1), static_cast<KavCGuiCoord_t>(pic_h - 1)};
        KavCGuiArea_t clip;
        if (srcW > 0 && _kav_area_intersect(&clip, area, &whole)) {
            const int32_t w = kav_area_get_width(&clip);
            for (int32_t y = clip.y1; y <= clip.y2; ++y) {
                // The source rows are as wide as the unclipped area, so they are stepped by srcW
                // and not by the clipped width. With area x1 = -10 the clip starts at 0, and the
                // first 10 pixels of each source row are skipped.
                const KavCGuiColor_t *src = color_p + static_cast<size_t>(y - area->y1) * static_cast<size_t>(srcW) +
                                            (clip.x1 - area->x1);
                std::memcpy(picture + static_cast<size_t>(y) * static_cast<size_t>(pic_w) + clip.x1, src,
                            static_cast<size_t>(w) * sizeof(KavCGuiColor_t));
            }
        }
    }
    // Reached on every path, even when nothing was copied, so that the display driver is not left
    // waiting for this flush to end.
    kav_disp_flush_ready(drv);
}

void kav_video_get_sizes(int32_t *width, int32_t *height) {
    if (width != nullptr) *width = pic_w;
    if (height != nullptr) *height = pic_h;
}

uint32_t kav_video_get_dpi(void) { return 0; }
void kav_video_set_input_source(void *) {}
void kav_video_pump_events(void) {}

bool kav_video_wait_events(uint32_t ms) {
    KavCEvent_t *ev = videoWakeEvent();
    if (ev == nullptr) {
        // An infinite wait is cut to 1 ms here: with no event nothing could end it, and the
        // caller's loop gets its turn again.
        kav_sleepms(ms == KAV_WAIT_INFINITE ? 1 : ms);  // cannot wait on anything: at least do not spin
        return false;
    }
    return ev->waitTimeout(ev, ms);
}

void kav_video_wake(void) {
    KavCEvent_t *ev = videoWakeEvent();
    if (ev != nullptr) ev->signal(ev);
}

bool kav_video_should_close(void) { return should_close.load(); }

bool kav_video_layers_available(void) { return fake_layers; }

int32_t kav_video_layer_create(void) {
    if (!fake_layers) return -1;
    ++layer_calls;
    for (int32_t i = 0; i < kLayers; ++i) {
        if (layers[i].in_use) continue;
        // Takes the lowest free slot and resets it, so order, clip, hash and picture count start
        // from zero for the new owner.
        layers[i] = KavCGuiHeadlessLayer_t{};
        layers[i].in_use = true;
        return i;
    }
    return -1;
}

void kav_video_layer_destroy(int32_t index) {
    // The reset clears in_use as well, so later calls with this index are refused until a create
    // hands the slot out again.
    if (KavCGuiHeadlessLayer_t *l = videoLayer(index)) *l = KavCGuiHeadlessLayer_t{};
}

bool kav_video_layer_set_bgra(int32_t index, const void *pixels, int32_t width, int32_t height, int32_t stride) {
    KavCGuiHeadlessLayer_t *l = videoLayer(index);
    // A refused picture leaves the layer's last one on record. As width is at least 1, the stride
    // test also turns away zero and negative strides.
    if (l == nullptr || pixels == nullptr || !videoSides(width, height) || stride < width * 4) return false;
    l->yuv = false;
    l->hash = kav_video_headless_hash(KAV_VIDEO_HEADLESS_HASH_START, static_cast<const uint8_t *>(pixels), stride,
                                      width * 4, height);
    l->pic_w = width;
    l->pic_h = height;
    ++l->pictures;
    return true;
}

bool kav_video_layer_set_yuv420(int32_t index, const uint8_t *y, int32_t y_stride, const uint8_t *u, int32_t u_stride,
                                const uint8_t *v, int32_t v_stride, int32_t width, int32_t height, bool bt709) {
    KavCGuiHeadlessLayer_t *l = videoLayer(index);
    if (l == nullptr || y == nullptr || u == nullptr || v == nullptr || !videoSides(width, height)) return false;
    // Chroma planes have half the side, rounded up: a width of 5 needs 3 bytes in each U and V
    // row.
    if (y_stride < width || u_stride < (width + 1) / 2 || v_stride < (width + 1) / 2) return false;
    l->yuv = true;
    l->bt709 = bt709;
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    // Each plane carries on from the hash of the one before, so the result depends on all three
    // and on their order.
    uint64_t h = kav_video_headless_hash(KAV_VIDEO_HEADLESS_HASH_START, y, y_stride, width, height);
    h = kav_video_headless_hash(h, u, u_stride, cw, ch);
    l->hash = kav_video_headless_hash(h, v, v_stride, cw, ch);
    l->pic_w = width;
    l->pic_h = height;
    ++l->pictures;
    return true;
}

void kav_video_layer_set_rect(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) {
    if (KavCGuiHeadlessLayer_t *l = videoLayer(index)) {
        l->rect[0] = x;
        l->rect[1] = y;
        l->rect[2] = width;
        l->rect[3] = height;
        l->visible = visible;
    }
}

void kav_video_layer_set_under(int32_t index, bool under) {
    if (KavCGuiHeadlessLayer_t *l = videoLayer(index)) l->under = under;
}

void kav_video_layer_set_clip(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height) {
    KavCGuiHeadlessLayer_t *l = videoLayer(index);
    if (l == nullptr) return;
    // An empty clip is stored as four zeros whatever its corner was, so (5, 5, 0, 20) reads back
    // as no clip.
    if (width <= 0 || height <= 0) x = y = width = height = 0;
    l->clip[0] = x;
    l->clip[1] = y;
    l->clip[2] = width;
    l->clip[3] = height;
}

void kav_video_layer_set_order(int32_t index, int32_t order) {
    if (KavCGuiHeadlessLayer_t *l = videoLayer(index)) l->order = order;
}

void kav_video_headless_fake_layers(bool on) {
    fake_layers = on;
    // Runs for on and off alike, so turning fake layers on again also starts with free slots and
    // fresh counters.
    for (KavCGuiHeadlessLayer_t &l : layers) l = KavCGuiHeadlessLayer_t{};
    layer_calls = 0;
    layers_at_exit = -1;
}

int32_t kav_video_headless_layers_at_exit(void) { return layers_at_exit; }

const KavCGuiHeadlessLayer_t *kav_video_headless_layer(int32_t index) {
    // Gives free slots too, so the reader has to look at in_use. Reading does not add to the call
    // count.
    return index >= 0 && index < kLayers ? &layers[index] : nullptr;
}

uint32_t kav_video_headless_layer_calls(void) { return layer_calls; }

uint64_t kav_video_headless_hash(uint64_t hash, const uint8_t *rows, int32_t stride, int32_t row_bytes, int32_t count) {
    for (int32_t r = 0; r < count; ++r) {
        // Only row_bytes of each row are hashed, so the same picture hashes alike under different
        // strides. The offset is computed in ptrdiff_t to keep a large row times stride from
        // overflowing int32_t.
        const uint8_t *p = rows + static_cast<ptrdiff_t>(r) * stride;
        for (int32_t i = 0; i < row_bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    }
    return hash;
}

void kav_video_set_fullscreen(bool) {}
bool kav_video_is_fullscreen(void) { return false; }
void kav_video_set_dpi_aware(void) {}
void kav_video_set_dpi_per_monitor(void) {}
void kav_video_set_open_position(int32_t, int32_t) {}
void kav_video_set_min_size(int32_t, int32_t) {}
bool kav_video_get_placement(int32_t *, int32_t *, int32_t *, int32_t *) { return false; }
bool kav_video_get_work_area(int32_t *, int32_t *) { return false; }
// No window, no monitor: the scale of a 96 DPI screen unless KAV_UI_SCALE says otherwise.
uint32_t kav_video_get_ui_scale(void) { return _kav_video_ui_scale(std::getenv("KAV_UI_SCALE"), 96); }

void kav_video_set_title(const char *text) {
    if (text == nullptr) return;
    // Longer titles are cut to 255 bytes, which leaves room for the terminator.
    const size_t n = std::min(std::strlen(text), sizeof title - 1);
    std::memcpy(title, text, n);
    title[n] = '\0';
}

void kav_video_set_open_size(int32_t width, int32_t height) {
    open_w = width;
    open_h = height;
}

const KavCGuiColor_t *kav_video_headless_pixels(int32_t *width, int32_t *height) {
    // The pointer returned below holds only until the next init or exit, both of which free the
    // picture.
    kav_video_get_sizes(width, height);
    return picture;
}

void kav_video_headless_request_close(void) {
    // Set before the wake, so that a loop woken by it already finds the request.
    should_close.store(true);
    kav_video_wake();
}

bool kav_video_headless_move(const KavCGuiArea_t *area, int32_t dx, int32_t dy) {
    if (picture == nullptr || area == nullptr) return false;
    // `area` is where the pixels go; they come from it moved back by (dx, dy).
    // Source and destination are both clipped to the picture.
    int64_t x1 = std::max<int64_t>(static_cast<int64_t>(area->x1) - dx, 0);
    int64_t y1 = std::max<int64_t>(static_cast<int64_t>(area->y1) - dy, 0);
    int64_t x2 = std::min<int64_t>(static_cast<int64_t>(area->x2) - dx, pic_w - 1);
    int64_t y2 = std::min<int64_t>(static_cast<int64_t>(area->y2) - dy, pic_h - 1);
    // The first four limits keep the source inside the picture, these four the destination. For an
    // area of x -20 to 99 and dx = -30 the source is 10 to 129; this raises its start to 30, so
    // the pixels land on 0 to 99.
    x1 = std::max<int64_t>(x1, -static_cast<int64_t>(dx));
    y1 = std::max<int64_t>(y1, -static_cast<int64_t>(dy));
    x2 = std::min<int64_t>(x2, pic_w - 1 - static_cast<int64_t>(dx));
    y2 = std::min<int64_t>(y2, pic_h - 1 - static_cast<int64_t>(dy));
    if (x1 > x2 || y1 > y2) return false;
    const size_t rowBytes = static_cast<size_t>(x2 - x1 + 1) * sizeof(KavCGuiColor_t);
    const size_t stride = static_cast<size_t>(pic_w);
    // Rows in the order that never reads a row already overwritten.
    if (dy > 0) {
        // Moving down by 10 writes row y + 10, which is itself a source row, so the bottom row has
        // to go first.
        for (int64_t y = y2; y >= y1; --y)
            std::memmove(picture + static_cast<size_t>(y + dy) * stride + static_cast<size_t>(x1 + dx),
                         picture + static_cast<size_t>(y) * stride + static_cast<size_t>(x1), rowBytes);
    } else {
        // Moving up needs the top row first. With dy = 0 each row overlaps only itself, which
        // memmove copes with.
        for (int64_t y = y1; y <= y2; ++y)
            std::memmove(picture + static_cast<size_t>(y + dy) * stride + static_cast<size_t>(x1 + dx),
                         picture + static_cast<size_t>(y) * stride + static_cast<size_t>(x1), rowBytes);
    }
    return true;
}
