// kavCGui/device/driver/KavCDriverDirectX_internal.h
// State shared by the window half (KavCDriverDirectXWin.cpp) and the
// presenter half (KavCDriverDirectXPresenterWin.cpp) of the driver.
#pragma once
#include "kavCGui/device/driver/KavCDriverDirectX.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

#include <atomic>
#include <cstdint>
#if defined(KAV_TEST_HOOKS)
#include <vector>
#endif

namespace kavdx {

constexpr int32_t kLayerCount = 8;
constexpr int32_t kMaxLayerSide = 16384;
constexpr int32_t kLitTile = 32;
// The most bytes one copy into a layer texture carries (dxCopyToLayer).
constexpr int64_t kLayerBandBytes = 480 * 1024;
// Quads a present may draw from its vertex buffer: the four bands of the GUI
// around an under layer and one blend over each layer; six vertices of
// position and texture coordinates each.
constexpr int32_t kQuadSlots = 4 + kLayerCount;
constexpr int32_t kQuadFloats = 6 * 4;

struct Layer {
    uint8_t in_use;
    uint8_t visible;
    uint8_t yuv;
    uint8_t bt709;
    uint8_t under;
    int32_t order;
    int32_t clip[4];  // x, y, width, height; width or height 0: no clip
    int32_t tex_w, tex_h;
    ID3D11Texture2D *tex[3];
    ID3D11ShaderResourceView *srv[3];
    int32_t rect[4];  // x, y, width, height
};

struct Window {
    HWND hwnd = nullptr;
    int32_t win_w = 800;
    int32_t win_h = 480;
    char win_title[256] = "kavCGui (Direct3D 11)";
    int32_t open_w = 0, open_h = 0;
    int32_t open_x = 0, open_y = 0;
    bool open_pos_set = false;
    int32_t min_w = 0, min_h = 0;
    bool dpi_aware = false;
    uint32_t window_dpi = 0;
    bool fullscreen = false;
    WINDOWPLACEMENT framed_placement{};
    std::atomic<bool> should_close{false};
    bool resize_pending = false;
    int32_t pending_w = 0, pending_h = 0;
    bool fine_timer = false;
    bool class_registered = false;
};

struct Presenter {
    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    IDXGISwapChain *swapchain = nullptr;
    ID3D11RenderTargetView *rtv = nullptr;
    int32_t back_buf_w = 0, back_buf_h = 0;
    ID3D11Texture2D *src_tex = nullptr;
    ID3D11ShaderResourceView *src_srv = nullptr;
    int32_t tex_w = 0, tex_h = 0;
    // Where the GUI texture holds pixels that are not fully transparent, so
    // that a present blends the GUI over an under layer only there: per pixel
    // whether it is (1) or is not (0), and per tile of kLitTile x kLitTile
    // pixels how many are; made with the texture, all lit until flushed.
    uint8_t *lit = nullptr;
    uint16_t *lit_tiles = nullptr;
    int32_t lit_cols = 0, lit_rows = 0;
    ID3D11VertexShader *vshader = nullptr;
    ID3D11PixelShader *pshader = nullptr;
    ID3D11PixelShader *pshader_layer = nullptr;
    ID3D11PixelShader *pshader_yuv = nullptr;
    ID3D11SamplerState *sampler = nullptr;
    ID3D11SamplerState *sampler_linear = nullptr;
    ID3D11Buffer *yuv_consts = nullptr;
    // Which coefficients the buffer holds: -1 none yet, 0 BT.601, 1 BT.709.
    // Written only when they change: under wine every write, like every
    // draw, leaves memory behind for good.
    int32_t yuv_consts_set = -1;
    ID3D11BlendState *blend_over = nullptr;
    ID3D11RasterizerState *raster_cut = nullptr;
    // The GUI's parts around and over under layers are quads of one vertex
    // buffer drawn in the GUI's viewport, without a viewport or scissor of
    // their own: under wine each draw with its own grows the process. What
    // the buffer holds, once written (quad_held).
    ID3D11VertexShader *vshader_quad = nullptr;
    ID3D11InputLayout *quad_layout = nullptr;
    ID3D11Buffer *quad_buf = nullptr;
    float quad_verts[kQuadSlots * kQuadFloats] = {};
    bool quad_held = false;
    ID3D11Texture2D *move_tex = nullptr;
    int32_t move_tex_w = 0, move_tex_h = 0;
    bool layers_dirty = false;
    // Ended after each present; until it signals, the device is still
    // carrying that present out (null: presents wait in Present as they would).
    ID3D11Query *frame_done = nullptr;
    bool frame_in_flight = false;
    bool frame_drew_layers = false;  // that present drew a layer
    // A present that drew a layer has been carried out: the programs are
    // built, and presents wait in Present again, where the device keeps one
    // frame queued while it draws the last (until the device is made again).
    bool warmed_up = false;
    uint64_t frame_ended_us = 0;  // KavCMonotonicClock time of that present
    // A present was put off because the device was still busy with the
    // previous one: the pump makes it once the device is done.
    bool present_deferred = false;
    Layer layers[kLayerCount]{};
};

extern Window win;
extern Presenter dx;

#if defined(KAV_TEST_HOOKS)
// What the tests make the presenter do and what it tells them
// (KavCDriverDirectXPresenterHooksWin.cpp).
struct PresenterHooks {
    uint32_t present_hr = 0;
    uint32_t removed_reason = 0;
    uint32_t fail_count = 0;
    bool fail_creation = false;
    bool capture = false;
    bool hold_frames = false;
    std::vector<uint8_t> pixels;
    int32_t pixels_w = 0, pixels_h = 0;
    uint32_t presents = 0;
    uint32_t recreations = 0;
    int32_t order[kLayerCount] = {};
    uint32_t order_count = 0;
    uint32_t gui_blends = 0;  // in the last present
    uint32_t const_writes = 0;
    uint64_t layer_copy_largest = 0;  // bytes of the largest single copy into a layer texture
    uint32_t quad_writes = 0;
    uint32_t draws = 0;  // in the last present
    uint32_t cuts = 0;   // viewports and scissors set in the last present
};
extern PresenterHooks hooks;
// Copies the back buffer into hooks.pixels (with capture on, before each present).
void captureBackBuffer(void);
#endif

// The presenter's parts the window half calls.
bool createDevice(void);
void releaseAll(void);
bool makeGuiTexture(int32_t width, int32_t height);
void present(void);
// A present is waiting for the device to finish the previous one.
bool presentDeferred(void);
// Follows a new client size with the swap chain's buffers (inside WM_SIZE).
void resizeSwapChain(int32_t width, int32_t height);
// After a device recreation: invalidates the whole default display once, so
// the next refresh redraws what the lost texture held (run by the pump,
// outside any refresh).
void redrawAfterLoss(void);

}  // namespace kavdx
