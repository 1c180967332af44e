// kavCGui/device/driver/KavCDriverDirectXPresenterHooksWin.cpp
// The presenter's test hooks (test builds only): planted failures, held
// frames, the back buffer's read-back and the counters the tests read.
#include "kavCGui/device/driver/KavCDriverDirectX_internal.h"

#if defined(KAV_TEST_HOOKS)

#include <cstring>

using kavdx::dx;
using kavdx::hooks;
using kavdx::kLayerCount;
using kavdx::Layer;

namespace kavdx {

// State shared with the presenter: the setters below plant requests here, present() acts on them
// and records what it did, and the getters hand the records back.
PresenterHooks hooks;

// present() calls this after the last draw and before Present, since a flip-discard swap chain
// does not keep the back buffer's content afterwards. If a step fails, the pixels of the previous
// capture stay.
void captureBackBuffer(void) {
    ID3D11Texture2D *back = nullptr;
    if (FAILED(dx.swapchain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back)))) return;
    D3D11_TEXTURE2D_DESC d{};
    back->GetDesc(&d);
    // The CPU cannot map the back buffer itself, so it is copied into a staging texture, which
    // Direct3D refuses to create with bind flags.
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d.MiscFlags = 0;
    ID3D11Texture2D *staging = nullptr;
    if (SUCCEEDED(dx.device->CreateTexture2D(&d, nullptr, &staging))) {
        dx.context->CopyResource(staging, back);
        D3D11_MAPPED_SUBRESOURCE m{};
        if (SUCCEEDED(dx.context->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
            hooks.pixels_w = static_cast<int32_t>(d.Width);
            hooks.pixels_h = static_cast<int32_t>(d.Height);
            hooks.pixels.resize(static_cast<size_t>(d.Width) * d.Height * 4);
            // RowPitch may exceed the row's own bytes, so rows are packed one by one: 100 pixels
            // take 400 bytes here even where the pitch is 512.
            for (UINT y = 0; y < d.Height; ++y)
                std::memcpy(hooks.pixels.data() + static_cast<size_t>(y) * d.Width * 4,
                            static_cast<const uint8_t *>(m.pData) + static_cast<size_t>(y) * m.RowPitch,
                            static_cast<size_t>(d.Width) * 4);
            dx.context->Unmap(staging, 0);
        }
        staging->Release();
    }
    back->Release();
}

}  // namespace kavdx

// Each present that is not put off uses up one count. A removed_reason of S_OK makes present()
// just return; any other value makes it recreate the device.
void directx_test_fail_presents(uint32_t present_hr, uint32_t removed_reason, uint32_t count) {
    hooks.present_hr = present_hr;
    hooks.removed_reason = removed_reason;
    hooks.fail_count = count;
}
void directx_test_fail_device_creation(bool fail) { hooks.fail_creation = fail; }
// Tested before the kMaxDeferUs limit, so a hold lasts until it is cleared.
void directx_test_hold_frames(bool hold) { hooks.hold_frames = hold; }
bool directx_test_present_deferred(void) { return dx.present_deferred; }
bool directx_test_warmed_up(void) { return dx.warmed_up; }
void directx_test_capture(bool on) {
    hooks.capture = on;
    if (!on) {
        hooks.pixels.clear();
        hooks.pixels_w = hooks.pixels_h = 0;
    }
}
// The pointer is into the hooks' own buffer: the next capture, or turning capture off, may
// invalidate it.
const uint8_t *directx_test_read_back(int32_t *width, int32_t *height) {
    if (width != nullptr) *width = hooks.pixels_w;
    if (height != nullptr) *height = hooks.pixels_h;
    return hooks.pixels.empty() ? nullptr : hooks.pixels.data();
}
uint32_t directx_test_presents(void) { return hooks.presents; }
uint32_t directx_test_recreations(void) { return hooks.recreations; }
// The sizes are written only on true. A 5x3 YUV layer gives 3x2 for planes 1 and 2; a BGRA layer
// has plane 0 only.
bool directx_test_layer_texture_size(int32_t index, int32_t plane, int32_t *width, int32_t *height) {
    if (index < 0 || index >= kLayerCount || !dx.layers[index].in_use) return false;
    const Layer *l = &dx.layers[index];
    if (plane < 0 || plane > 2 || l->tex[plane] == nullptr) return false;
    D3D11_TEXTURE2D_DESC d{};
    l->tex[plane]->GetDesc(&d);
    *width = static_cast<int32_t>(d.Width);
    *height = static_cast<int32_t>(d.Height);
    return true;
}
uint32_t directx_test_gui_blends(void) { return hooks.gui_blends; }
uint32_t directx_test_constant_writes(void) { return hooks.const_writes; }
uint64_t directx_test_layer_copy_largest(void) {
    const uint64_t largest = hooks.layer_copy_largest;
    hooks.layer_copy_largest = 0;
    return largest;
}
uint32_t directx_test_quad_writes(void) { return hooks.quad_writes; }
void directx_test_last_present_calls(uint32_t *draws, uint32_t *cuts) {
    if (draws != nullptr) *draws = hooks.draws;
    if (cuts != nullptr) *cuts = hooks.cuts;
}
// Returns the full count even when capacity cuts the copy: 3 layers with capacity 2 write two
// indexes and return 3.
uint32_t directx_test_draw_order(int32_t *indexes, uint32_t capacity) {
    for (uint32_t i = 0; i < hooks.order_count && i < capacity; ++i) indexes[i] = hooks.order[i];
    return hooks.order_count;
}

#endif
