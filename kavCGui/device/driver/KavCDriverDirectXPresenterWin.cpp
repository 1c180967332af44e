// kavCGui/device/driver/KavCDriverDirectXPresenterWin.cpp
// The presenter half of the Direct3D 11 driver: device and swap chain, the
// GUI texture the flushes fill, the video layers and the present.
#include "kavCGui/device/driver/KavCDriverDirectX_internal.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/core/KavCGuiRefr.h"

#include <d3dcompiler.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavdx {
Presenter dx;
}  // namespace kavdx

using kavdx::dx;
using kavdx::kLayerCount;
using kavdx::kLitTile;
using kavdx::kLayerBandBytes;
using kavdx::kMaxLayerSide;
using kavdx::kQuadFloats;
using kavdx::kQuadSlots;
using kavdx::Layer;
using kavdx::win;
#if defined(KAV_TEST_HOOKS)
using kavdx::hooks;
#endif

namespace {

// Kept within what both Windows and wine's run-time compiler take: no user
// functions, no ?:, no static arrays indexed by the vertex id.
const char kShaderSource[] = R"(
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
Texture2D t2 : register(t2);
SamplerState s0 : register(s0);
SamplerState s1 : register(s1);
cbuffer Yuv : register(b0) { float4 toR; float4 toG; float4 toB; };
struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VSOut VSMain(uint id : SV_VertexID) {
    VSOut o;
    float2 uv = float2((id << 1) & 2, id & 2);
    o.uv = uv;
    o.pos = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    return o;
}
VSOut VSQuad(float2 pos : POSITION, float2 uv : TEXCOORD0) {
    VSOut o;
    o.uv = uv;
    o.pos = float4(pos, 0.0, 1.0);
    return o;
}
float4 PSMain(VSOut i) : SV_Target { return t0.Sample(s0, i.uv); }
float4 PSLayer(VSOut i) : SV_Target { return float4(t0.Sample(s1, i.uv).rgb, 1.0); }
float4 PSYuv(VSOut i) : SV_Target {
    float4 yuv = float4(t0.Sample(s1, i.uv).r, t1.Sample(s1, i.uv).r, t2.Sample(s1, i.uv).r, 1.0);
    return float4(saturate(dot(yuv, toR)), saturate(dot(yuv, toG)), saturate(dot(yuv, toB)), 1.0);
}
)";

// Limited-range coefficients; the fourth column multiplies the constant 1.
const float kBt601[12] = {1.164f, 0.0f, 1.596f, -0.871f, 1.164f, -0.392f, -0.813f, 0.5295f,
                          1.164f, 2.017f, 0.0f, -1.0815f};
const float kBt709[12] = {1.164f, 0.0f, 1.793f, -0.9695f, 1.164f, -0.213f, -0.533f, 0.3f,
                          1.164f, 2.112f, 0.0f, -1.129f};

// How long a present is put off at most while the device has not signalled
// the previous one; after that it waits in Present as it always could. The
// first present that builds the layers' programs under wine on llvmpipe takes
// up to half a second on a loaded machine.
constexpr uint64_t kMaxDeferUs = 1500000;

// Viewport changes made once after device creation, each of the pipeline's
// full set of viewports; see dxTouchCommandQueue.
constexpr int kQueueTouches = 12000;

// Set after a device recreation: the next pump invalidates the whole
// default display (the present that noticed the loss runs inside a refresh,
// which ignores invalidation).
bool redraw_after_loss = false;


unsigned long hx(HRESULT hr) { return static_cast<unsigned long>(static_cast<uint32_t>(hr)); }

template <class T>
void dxRelease(T *&p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

void dxReleaseLayerTextures(Layer &l) {
    for (int i = 0; i < 3; ++i) {
        dxRelease(l.srv[i]);
        dxRelease(l.tex[i]);
    }
    l.tex_w = 0;
    l.tex_h = 0;
}

bool dxMakeTexture(int32_t w, int32_t h, DXGI_FORMAT format, ID3D11Texture2D **tex, ID3D11ShaderResourceView **srv) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = static_cast<UINT>(w);
    d.Height = static_cast<UINT>(h);
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    HRESULT hr = dx.device->CreateTexture2D(&d, nullptr, tex);
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: CreateTexture2D %ux%u failed (0x%08lx)\n", static_cast<unsigned>(w),
                static_cast<unsigned>(h), hx(hr));
        *tex = nullptr;
        return false;
    }
    hr = dx.device->CreateShaderResourceView(*tex, nullptr, srv);
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: CreateShaderResourceView failed (0x%08lx)\n", hx(hr));
        dxRelease(*tex);
        *srv = nullptr;
        return false;
    }
    return true;
}

// Compiles one entry point; null with the compiler's message in `error`.
ID3DBlob *dxCompile(const char *entry, const char *target, std::vector<char> *error) {
    ID3DBlob *code = nullptr;
    ID3DBlob *err = nullptr;
    const HRESULT hr = D3DCompile(kShaderSource, sizeof kShaderSource - 1, "KavCDriverDirectXShader", nullptr, nullptr,
                                  entry, target, D3DCOMPILE_ENABLE_STRICTNESS, 0, &code, &err);
    error->clear();
    if (err != nullptr) {
        const char *text = static_cast<const char *>(err->GetBufferPointer());
        error->assign(text, text + err->GetBufferSize());
        err->Release();
    }
    error->push_back('\0');
    if (FAILED(hr)) {
        dxRelease(code);
        if ((*error)[0] == '\0') {
            static const char kNone[] = "(no error text)";
            error->assign(kNone, kNone + sizeof kNone);
        }
        return nullptr;
    }
    return code;
}

ID3D11PixelShader *dxPixelShader(const char *entry, std::vector<char> *error, HRESULT *created) {
    ID3DBlob *code = dxCompile(entry, "ps_4_0", error);
    *created = E_FAIL;
    if (code == nullptr) return nullptr;
    ID3D11PixelShader *ps = nullptr;
    *created = dx.device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &ps);
    code->Release();
    return SUCCEEDED(*created) ? ps : nullptr;
}

bool dxMakeTargetView() {
    ID3D11Texture2D *back = nullptr;
    HRESULT hr = dx.swapchain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back));
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: GetBuffer failed (0x%08lx)\n", hx(hr));
        return false;
    }
    hr = dx.device->CreateRenderTargetView(back, nullptr, &dx.rtv);
    D3D11_TEXTURE2D_DESC d{};
    back->GetDesc(&d);
    back->Release();
    if (FAILED(hr)) {
        dx.rtv = nullptr;
        KavCLog(0, "KavCDriverDirectXWin: CreateRenderTargetView failed (0x%08lx)\n", hx(hr));
        return false;
    }
    dx.back_buf_w = static_cast<int32_t>(d.Width);
    dx.back_buf_h = static_cast<int32_t>(d.Height);
    return true;
}

bool dxCreateCore() {
#if defined(KAV_TEST_HOOKS)
    if (hooks.fail_creation) {
        KavCLog(0, "KavCDriverDirectXWin: D3D11CreateDeviceAndSwapChain failed (0x%08lx)\n", hx(E_FAIL));
        return false;
    }
#endif
    int32_t w = win.win_w, h = win.win_h;
    RECT rc{};
    if (win.hwnd != nullptr && GetClientRect(win.hwnd, &rc) && rc.right - rc.left > 0 && rc.bottom - rc.top > 0) {
        w = rc.right - rc.left;
        h = rc.bottom - rc.top;
    }
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferDesc.Width = static_cast<UINT>(w);
    sd.BufferDesc.Height = static_cast<UINT>(h);
    sd.BufferDesc.RefreshRate.Numerator = 60;
    sd.BufferDesc.RefreshRate.Denominator = 1;
    sd.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    sd.SampleDesc.Count = 1;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 2;
    sd.OutputWindow = win.hwnd;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                               D3D11_CREATE_DEVICE_SINGLETHREADED, levels, 3, D3D11_SDK_VERSION, &sd,
                                               &dx.swapchain, &dx.device, nullptr, &dx.context);
    if (FAILED(hr)) {
        KavCLog(0,
                "KavCDriverDirectXWin: hardware device creation failed (0x%08lx) -- retrying with the WARP software "
                "rasterizer\n",
                hx(hr));
        hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                                           levels, 3, D3D11_SDK_VERSION, &sd, &dx.swapchain, &dx.device, nullptr,
                                           &dx.context);
        if (FAILED(hr)) {
            KavCLog(0, "KavCDriverDirectXWin: D3D11CreateDeviceAndSwapChain failed (0x%08lx)\n", hx(hr));
            return false;
        }
    }
    // DXGI must never switch modes by itself; failures here are harmless.
    IDXGIDevice1 *dxgiDevice = nullptr;
    if (SUCCEEDED(dx.device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void **>(&dxgiDevice)))) {
        dxgiDevice->SetMaximumFrameLatency(1);
        IDXGIAdapter *adapter = nullptr;
        if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter))) {
            IDXGIFactory *factory = nullptr;
            if (SUCCEEDED(adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void **>(&factory)))) {
                factory->MakeWindowAssociation(win.hwnd, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
                factory->Release();
            }
            adapter->Release();
        }
        dxgiDevice->Release();
    }
    if (!dxMakeTargetView()) return false;
    if (dx.back_buf_w != win.win_w || dx.back_buf_h != win.win_h) {
        win.pending_w = dx.back_buf_w;
        win.pending_h = dx.back_buf_h;
        win.resize_pending = true;
    }
    if (!kavdx::makeGuiTexture(win.win_w, win.win_h)) return false;

    D3D11_SAMPLER_DESC s{};
    s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.ComparisonFunc = D3D11_COMPARISON_NEVER;
    s.MinLOD = 0;
    s.MaxLOD = 0;
    hr = dx.device->CreateSamplerState(&s, &dx.sampler);
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: CreateSamplerState failed (0x%08lx)\n", hx(hr));
        return false;
    }

    std::vector<char> error;
    ID3DBlob *vs = dxCompile("VSMain", "vs_4_0", &error);
    if (vs == nullptr) {
        KavCLog(0, "KavCDriverDirectXWin: vertex shader compile failed: %s\n", error.data());
        return false;
    }
    hr = dx.device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &dx.vshader);
    vs->Release();
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: CreateVertexShader failed (0x%08lx)\n", hx(hr));
        return false;
    }
    ID3DBlob *ps = dxCompile("PSMain", "ps_4_0", &error);
    if (ps == nullptr) {
        KavCLog(0, "KavCDriverDirectXWin: pixel shader compile failed: %s\n", error.data());
        return false;
    }
    hr = dx.device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &dx.pshader);
    ps->Release();
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: CreatePixelShader failed (0x%08lx)\n", hx(hr));
        return false;
    }
    return true;
}

void dxReleaseQuads() {
    dxRelease(dx.quad_buf);
    dxRelease(dx.quad_layout);
    dxRelease(dx.vshader_quad);
    dx.quad_held = false;
}

bool dxCreateQuads() {
    std::vector<char> error;
    ID3DBlob *code = dxCompile("VSQuad", "vs_4_0", &error);
    if (code == nullptr) {
        KavCLog(0, "KavCDriverDirectXWin: vertex shader VSQuad: %s\n", error.data());
        return false;
    }
    const D3D11_INPUT_ELEMENT_DESC elems[2] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    const bool ok =
        SUCCEEDED(dx.device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                                &dx.vshader_quad)) &&
        SUCCEEDED(dx.device->CreateInputLayout(elems, 2, code->GetBufferPointer(), code->GetBufferSize(),
                                               &dx.quad_layout));
    code->Release();
    if (!ok) return false;
    D3D11_BUFFER_DESC b{};
    b.ByteWidth = sizeof dx.quad_verts;
    b.Usage = D3D11_USAGE_DEFAULT;
    b.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    return SUCCEEDED(dx.device->CreateBuffer(&b, nullptr, &dx.quad_buf));
}

// Objects whose absence only reduces what can be shown.
void dxCreateOptional() {
    std::vector<char> error;
    HRESULT created = S_OK;
    const char *const entries[2] = {"PSLayer", "PSYuv"};
    ID3D11PixelShader **slots[2] = {&dx.pshader_layer, &dx.pshader_yuv};
    for (int i = 0; i < 2; ++i) {
        *slots[i] = dxPixelShader(entries[i], &error, &created);
        if (*slots[i] == nullptr && error[0] != '\0')
            KavCLog(0, "KavCDriverDirectXWin: pixel shader %s: %s\n", entries[i], error.data());
    }
    D3D11_SAMPLER_DESC s{};
    s.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.ComparisonFunc = D3D11_COMPARISON_NEVER;
    s.MaxLOD = D3D11_FLOAT32_MAX;
    if (FAILED(dx.device->CreateSamplerState(&s, &dx.sampler_linear))) dx.sampler_linear = nullptr;

    D3D11_BUFFER_DESC b{};
    b.ByteWidth = 48;
    b.Usage = D3D11_USAGE_DEFAULT;
    b.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(dx.device->CreateBuffer(&b, nullptr, &dx.yuv_consts))) {
        dx.yuv_consts = nullptr;
        dxRelease(dx.pshader_yuv);
    }
    D3D11_BLEND_DESC bd{};
    bd.RenderTarget[0].BlendEnable = TRUE;
    bd.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
    bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
    bd.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
    bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    if (FAILED(dx.device->CreateBlendState(&bd, &dx.blend_over))) dx.blend_over = nullptr;
    D3D11_RASTERIZER_DESC rd{};
    rd.FillMode = D3D11_FILL_SOLID;
    rd.CullMode = D3D11_CULL_BACK;
    rd.DepthClipEnable = TRUE;
    rd.ScissorEnable = TRUE;
    if (FAILED(dx.device->CreateRasterizerState(&rd, &dx.raster_cut))) {
        dx.raster_cut = nullptr;
        dxRelease(dx.blend_over);
    }
    // Without the quads the GUI cannot be drawn around or blended over a
    // layer: layers are then drawn over the GUI, as without blending.
    if (!dxCreateQuads()) {
        dxReleaseQuads();
        dxRelease(dx.blend_over);
    }
    if (dx.pshader_layer == nullptr || dx.sampler_linear == nullptr)
        KavCLog(0, "KavCDriverDirectXWin: no layers (their shaders or sampler could not be made)\n");
    const D3D11_QUERY_DESC q{D3D11_QUERY_EVENT, 0};
    if (FAILED(dx.device->CreateQuery(&q, &dx.frame_done))) dx.frame_done = nullptr;
}

void dxViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
#if defined(KAV_TEST_HOOKS)
    ++hooks.cuts;
#endif
    D3D11_VIEWPORT vp{};
    vp.TopLeftX = static_cast<float>(x);
    vp.TopLeftY = static_cast<float>(y);
    vp.Width = static_cast<float>(w);
    vp.Height = static_cast<float>(h);
    vp.MinDepth = 0.0f;
    vp.MaxDepth = 1.0f;
    dx.context->RSSetViewports(1, &vp);
}

// ---- where the GUI texture is lit (not fully transparent) ------------------

void dxLitFree() {
    kav_mem_free(dx.lit);
    kav_mem_free(dx.lit_tiles);
    dx.lit = nullptr;
    dx.lit_tiles = nullptr;
    dx.lit_cols = dx.lit_rows = 0;
}

// For a new GUI texture of w x h: everything counts as lit (its content is
// the device's) until flushes say otherwise. Without the memory, nothing is
// tracked and the GUI is always blended.
void dxLitMake(int32_t w, int32_t h) {
    dxLitFree();
    const int32_t cols = (w + kLitTile - 1) / kLitTile, rows = (h + kLitTile - 1) / kLitTile;
    dx.lit = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(w) * static_cast<size_t>(h)));
    dx.lit_tiles = static_cast<uint16_t *>(kav_mem_alloc(static_cast<size_t>(cols) * static_cast<size_t>(rows) * 2u));
    if (dx.lit == nullptr || dx.lit_tiles == nullptr) {
        dxLitFree();
        return;
    }
    std::memset(dx.lit, 1, static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t tw = std::min(kLitTile, w - c * kLitTile), th = std::min(kLitTile, h - r * kLitTile);
            dx.lit_tiles[r * cols + c] = static_cast<uint16_t>(tw * th);
        }
    }
    dx.lit_cols = cols;
    dx.lit_rows = rows;
}

void dxLitSet(int32_t x, int32_t y, uint8_t on) {
    uint8_t &p = dx.lit[static_cast<size_t>(y) * static_cast<size_t>(dx.tex_w) + static_cast<size_t>(x)];
    if (p == on) return;
    p = on;
    uint16_t &t = dx.lit_tiles[(y / kLitTile) * dx.lit_cols + x / kLitTile];
    t = static_cast<uint16_t>(on ? t + 1 : t - 1);
}

// The flushed box [left, right] x [top, bottom] now holds `src` (rows
// `row_px` pixels apart).
void dxLitFlushed(int32_t left, int32_t top, int32_t right, int32_t bottom, const KavCGuiColor_t *src, size_t row_px) {
    if (dx.lit == nullptr) return;
    for (int32_t y = top; y <= bottom; ++y) {
        const KavCGuiColor_t *row = src + static_cast<size_t>(y - top) * row_px;
        for (int32_t x = left; x <= right; ++x) dxLitSet(x, y, row[x - left].full != 0 ? 1 : 0);
    }
}

// Pixels of the GUI texture moved from (x - ddx, y - ddy) to the w x h box at
// (x, y); in an order that reads each source before it is overwritten.
void dxLitMoved(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ddx, int32_t ddy) {
    if (dx.lit == nullptr) return;
    const bool up = ddy > 0 || (ddy == 0 && ddx > 0);
    for (int32_t i = 0; i < h; ++i) {
        const int32_t r = up ? h - 1 - i : i;
        for (int32_t j = 0; j < w; ++j) {
            const int32_t c = up ? w - 1 - j : j;
            const uint8_t on =
                dx.lit[static_cast<size_t>(y + r - ddy) * static_cast<size_t>(dx.tex_w) + static_cast<size_t>(x + c - ddx)];
            dxLitSet(x + c, y + r, on);
        }
    }
}

// The part of `r` (clipped to the GUI texture) that may hold lit GUI pixels,
// to whole tiles; false when none does. Untracked: all of it.
bool dxLitWithin(const D3D11_RECT &r, D3D11_RECT *out) {
    const LONG left = std::max<LONG>(r.left, 0), top = std::max<LONG>(r.top, 0);
    const LONG right = std::min<LONG>(r.right, dx.tex_w), bottom = std::min<LONG>(r.bottom, dx.tex_h);
    if (right <= left || bottom <= top) return false;
    if (dx.lit == nullptr) {
        *out = D3D11_RECT{left, top, right, bottom};
        return true;
    }
    LONG x1 = right, y1 = bottom, x2 = left, y2 = top;
    for (LONG ty = top / kLitTile; ty <= (bottom - 1) / kLitTile; ++ty) {
        for (LONG tx = left / kLitTile; tx <= (right - 1) / kLitTile; ++tx) {
            if (dx.lit_tiles[ty * dx.lit_cols + tx] == 0) continue;
            x1 = std::min(x1, std::max(left, tx * kLitTile));
            y1 = std::min(y1, std::max(top, ty * kLitTile));
            x2 = std::max(x2, std::min(right, (tx + 1) * kLitTile));
            y2 = std::max(y2, std::min(bottom, (ty + 1) * kLitTile));
        }
    }
    if (x2 <= x1 || y2 <= y1) return false;
    *out = D3D11_RECT{x1, y1, x2, y2};
    return true;
}

void dxScissor(const D3D11_RECT &r) {
#if defined(KAV_TEST_HOOKS)
    ++hooks.cuts;
#endif
    dx.context->RSSetScissorRects(1, &r);
}

void dxDraw(UINT vertices, UINT first) {
#if defined(KAV_TEST_HOOKS)
    ++hooks.draws;
#endif
    dx.context->Draw(vertices, first);
}

void dxGuiSource() {
    dx.context->PSSetShader(dx.pshader, nullptr, 0);
    dx.context->PSSetShaderResources(0, 1, &dx.src_srv);
    dx.context->PSSetSamplers(0, 1, &dx.sampler);
}

void dxDrawGui() {
    dxGuiSource();
    dxDraw(3, 0);
}

// The parts of the GUI picture a present draws as quads, in the GUI's
// viewport: the bands around an under layer, then the blends over under
// layers. Each rectangle is two triangles turning the way the full-window
// triangle does, with the GUI texture's own coordinates at its corners.
struct Quads {
    float verts[kQuadSlots * kQuadFloats];
    int32_t count;
};

int32_t dxQuadAdd(Quads *q, const D3D11_RECT &r) {
    const float l = static_cast<float>(static_cast<double>(r.left) / dx.tex_w);
    const float t = static_cast<float>(static_cast<double>(r.top) / dx.tex_h);
    const float rt = static_cast<float>(static_cast<double>(r.right) / dx.tex_w);
    const float b = static_cast<float>(static_cast<double>(r.bottom) / dx.tex_h);
    const float corners[6][2] = {{l, t}, {rt, t}, {l, b}, {l, b}, {rt, t}, {rt, b}};
    float *out = q->verts + static_cast<size_t>(q->count) * kQuadFloats;
    for (const auto &c : corners) {
        *out++ = c[0] * 2.0f - 1.0f;
        *out++ = 1.0f - c[1] * 2.0f;
        *out++ = c[0];
        *out++ = c[1];
    }
    return q->count++;
}

// Under wine every write of the buffer, like every draw, leaves memory
// behind: it is written only when its quads change.
void dxQuadsWrite(const Quads &q) {
    if (q.count == 0) return;
    if (dx.quad_held && std::memcmp(dx.quad_verts, q.verts, sizeof q.verts) == 0) return;
    std::memcpy(dx.quad_verts, q.verts, sizeof q.verts);
    dx.quad_held = true;
    dx.context->UpdateSubresource(dx.quad_buf, 0, nullptr, dx.quad_verts, 0, 0);
#if defined(KAV_TEST_HOOKS)
    ++hooks.quad_writes;
#endif
}

void dxDrawQuads(int32_t first, int32_t count) {
    const UINT stride = kQuadFloats / 6 * sizeof(float), offset = 0;
    dx.context->IASetInputLayout(dx.quad_layout);
    dx.context->IASetVertexBuffers(0, 1, &dx.quad_buf, &stride, &offset);
    dx.context->VSSetShader(dx.vshader_quad, nullptr, 0);
    dxGuiSource();
    dxDraw(static_cast<UINT>(count) * 6u, static_cast<UINT>(first) * 6u);
    dx.context->IASetInputLayout(nullptr);
    dx.context->VSSetShader(dx.vshader, nullptr, 0);
}

bool dxLayerDrawable(const Layer &l) {
    if (!l.in_use || !l.visible || l.tex[0] == nullptr || l.rect[2] <= 0 || l.rect[3] <= 0) return false;
    if (dx.pshader_layer == nullptr) return false;
    return !l.yuv || (dx.pshader_yuv != nullptr && dx.yuv_consts != nullptr);
}

// The largest part of the GUI viewport that one under layer paints whole:
// its picture is opaque and is drawn without blending, so whatever the first
// GUI draw left there is overwritten (the GUI comes back over it blended).
// False when no under layer covers anything.
bool dxUnderLayerCover(D3D11_RECT *cover) {
    if (dx.quad_buf == nullptr || dx.blend_over == nullptr) return false;
    int64_t best = 0;
    for (const Layer &l : dx.layers) {
        if (!l.under || !dxLayerDrawable(l)) continue;
        const bool clipped = l.clip[2] > 0 && l.clip[3] > 0;
        const int32_t *c = clipped ? l.clip : l.rect;
        const int64_t left = std::max<int64_t>({l.rect[0], c[0], 0});
        const int64_t top = std::max<int64_t>({l.rect[1], c[1], 0});
        const int64_t right = std::min<int64_t>({int64_t{l.rect[0]} + l.rect[2], int64_t{c[0]} + c[2], dx.tex_w});
        const int64_t bottom = std::min<int64_t>({int64_t{l.rect[1]} + l.rect[3], int64_t{c[1]} + c[3], dx.tex_h});
        if (right <= left || bottom <= top || (right - left) * (bottom - top) <= best) continue;
        best = (right - left) * (bottom - top);
        *cover = D3D11_RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                            static_cast<LONG>(bottom)};
    }
    return best > 0;
}

// The GUI picture everywhere but inside `cover`: the bands above, below and
// beside it. Under the software rasterizer a window-sized pass that the video
// then hides costs as much as the video's.
void dxQuadBands(const D3D11_RECT &cover, Quads *q) {
    const D3D11_RECT bands[4] = {{0, 0, dx.tex_w, cover.top},
                                 {0, cover.bottom, dx.tex_w, dx.tex_h},
                                 {0, cover.top, cover.left, cover.bottom},
                                 {cover.right, cover.top, dx.tex_w, cover.bottom}};
    for (const D3D11_RECT &b : bands)
        if (b.right > b.left && b.bottom > b.top) dxQuadAdd(q, b);
}

// The drawable layers of one kind in their stacking order (lower first;
// equal orders by index); how many.
int32_t dxLayerOrder(bool under, int32_t *out) {
    bool taken[kLayerCount] = {};
    int32_t n = 0;
    for (;;) {
        int best = -1;
        for (int i = 0; i < kLayerCount; ++i) {
            const Layer &l = dx.layers[i];
            const bool isUnder = l.under && dx.blend_over != nullptr;
            if (taken[i] || isUnder != under || !dxLayerDrawable(l)) continue;
            if (best < 0 || static_cast<uint32_t>(l.order) < static_cast<uint32_t>(dx.layers[best].order)) best = i;
        }
        if (best < 0) return n;
        taken[best] = true;
        out[n++] = best;
    }
}

// Where a layer may show: its clip, or its picture when it has none.
D3D11_RECT dxLayerScissor(const Layer &l) {
    const bool clipped = l.clip[2] > 0 && l.clip[3] > 0;
    const int32_t *c = clipped ? l.clip : l.rect;
    return D3D11_RECT{c[0], c[1], c[0] + c[2], c[1] + c[3]};
}

// Draws one layer; an under layer then gets the GUI blended over it from
// quad `blend` (-1: nothing of the GUI is lit over it), so it shows only
// where the GUI is fully transparent. Blending a fully transparent GUI pixel
// leaves the layer's as it is, and each draw costs the software rasterizer a
// pass over the layer, and wine memory it keeps.
void dxDrawLayer(int32_t index, bool under, int32_t blend) {
    const Layer &l = dx.layers[index];
#if defined(KAV_TEST_HOOKS)
    hooks.order[hooks.order_count++] = index;
#endif
    const bool clipped = l.clip[2] > 0 && l.clip[3] > 0;
    if (dx.raster_cut != nullptr && (clipped || under)) {
        dx.context->RSSetState(dx.raster_cut);
        dxScissor(dxLayerScissor(l));
    } else {
        dx.context->RSSetState(nullptr);
    }
    dxViewport(l.rect[0], l.rect[1], l.rect[2], l.rect[3]);
    dx.context->PSSetSamplers(1, 1, &dx.sampler_linear);
    if (l.yuv) {
        if (dx.yuv_consts_set != l.bt709) {
            dx.context->UpdateSubresource(dx.yuv_consts, 0, nullptr, l.bt709 ? kBt709 : kBt601, 0, 0);
            dx.yuv_consts_set = l.bt709;
#if defined(KAV_TEST_HOOKS)
            ++hooks.const_writes;
#endif
        }
        dx.context->PSSetConstantBuffers(0, 1, &dx.yuv_consts);
        dx.context->PSSetShader(dx.pshader_yuv, nullptr, 0);
        dx.context->PSSetShaderResources(0, 3, l.srv);
    } else {
        dx.context->PSSetShader(dx.pshader_layer, nullptr, 0);
        dx.context->PSSetShaderResources(0, 1, l.srv);
    }
    dxDraw(3, 0);
    if (blend < 0) return;
#if defined(KAV_TEST_HOOKS)
    ++hooks.gui_blends;
#endif
    // The quad lies inside the layer's scissor, which may stay.
    const float factor[4] = {0, 0, 0, 0};
    dx.context->OMSetBlendState(dx.blend_over, factor, 0xFFFFFFFFu);
    dxViewport(0, 0, dx.tex_w, dx.tex_h);
    dxDrawQuads(blend, 1);
    dx.context->OMSetBlendState(nullptr, factor, 0xFFFFFFFFu);
}

// Copies a picture into a layer texture in bands of rows of at most
// kLayerBandBytes each. Under wine a copy that small is queued with the
// device's commands and returns at once; a larger one waits until the
// device has carried out everything queued before it (the previous present's
// drawing), which held the video view's show tick for most of its time
// (tools/d3d/kav_present_control.cpp --upload bands).
void dxCopyToLayer(ID3D11Texture2D *tex, const void *pixels, int32_t stride, int32_t width, int32_t height,
                   int32_t texelBytes) {
    const int64_t rowBytes = static_cast<int64_t>(width) * texelBytes;
    const int32_t bandRows = static_cast<int32_t>(std::max<int64_t>(1, kLayerBandBytes / rowBytes));
    const uint8_t *src = static_cast<const uint8_t *>(pixels);
    for (int32_t top = 0; top < height; top += bandRows) {
        const int32_t rows = std::min(bandRows, height - top);
        const D3D11_BOX box{0, static_cast<UINT>(top), 0, static_cast<UINT>(width), static_cast<UINT>(top + rows), 1};
        dx.context->UpdateSubresource(tex, 0, &box, src + static_cast<size_t>(top) * static_cast<size_t>(stride),
                                      static_cast<UINT>(stride), 0);
#if defined(KAV_TEST_HOOKS)
        hooks.layer_copy_largest = std::max<uint64_t>(hooks.layer_copy_largest, static_cast<uint64_t>(rows * rowBytes));
#endif
    }
}

Layer *dxLayer(int32_t index) {
    if (index < 0 || index >= kLayerCount || !dx.layers[index].in_use) return nullptr;
    return &dx.layers[index];
}

// (Re)makes a layer's textures for a picture of the given kind and size;
// false (and no textures) when one cannot be made.
bool dxLayerTextures(Layer &l, bool yuv, int32_t w, int32_t h) {
    if (l.tex[0] != nullptr && l.tex_w == w && l.tex_h == h && (l.yuv != 0) == yuv) return true;
    dxReleaseLayerTextures(l);
    bool ok;
    if (yuv) {
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        ok = dxMakeTexture(w, h, DXGI_FORMAT_R8_UNORM, &l.tex[0], &l.srv[0]) &&
             dxMakeTexture(cw, ch, DXGI_FORMAT_R8_UNORM, &l.tex[1], &l.srv[1]) &&
             dxMakeTexture(cw, ch, DXGI_FORMAT_R8_UNORM, &l.tex[2], &l.srv[2]);
    } else {
        ok = dxMakeTexture(w, h, DXGI_FORMAT_B8G8R8A8_UNORM, &l.tex[0], &l.srv[0]);
    }
    if (!ok) {
        dxReleaseLayerTextures(l);
        return false;
    }
    l.tex_w = w;
    l.tex_h = h;
    l.yuv = yuv ? 1 : 0;
    return true;
}

void dxInvalidateDefaultDisplay() {
    KavCGuiDisp_t *d = kav_disp_get_default();
    if (d == nullptr) return;
    const KavCGuiArea_t all{0, 0, static_cast<KavCGuiCoord_t>(kav_disp_get_hor_res(d) - 1),
                            static_cast<KavCGuiCoord_t>(kav_disp_get_ver_res(d) - 1)};
    _kav_inv_area(d, &all);
}

uint64_t dxNowUs() { return static_cast<uint64_t>(KavCMonotonicClock_diffUs(0, KavCMonotonicClock_now())); }

// True while the device is still carrying out the previous present, until
// one that drew a layer has been carried out. Present itself would block
// the GUI thread until then, and the first presents (the swap chain's first,
// the first that draws a layer, whose programs the driver builds then) take
// under wine on llvmpipe hundreds of milliseconds in which the loop would
// neither take the stream nor run its timers. Afterwards the query is not
// asked: it signals only once the device has drawn the whole frame, later
// than Present stops blocking, and on a loaded machine putting presents off
// by it dropped a third of the pictures.
bool dxPreviousFrameBusy() {
#if defined(KAV_TEST_HOOKS)
    if (hooks.hold_frames) return true;
    // A captured present is read back at once: the tests that capture want
    // each present made when they ask for it.
    if (hooks.capture) return false;
#endif
    if (dx.warmed_up || !dx.frame_in_flight || dx.frame_done == nullptr) return false;
    const HRESULT q = dx.context->GetData(dx.frame_done, nullptr, 0, 0);
    if (q == S_FALSE && dxNowUs() - dx.frame_ended_us < kMaxDeferUs) return true;
    dx.frame_in_flight = false;
    dx.warmed_up = dx.frame_drew_layers;
    return false;
}

// Wine's Direct3D writes every call into a circular command queue of about
// 4 MB that its own thread reads; the queue's pages become resident only as
// the writing position first reaches them. A present costs it a few hundred
// bytes, so the viewer's resident size crept up by 4 MB over the first
// minutes of streaming and then stood still. Changing the viewports back and
// forth (each change is a queued call of about 400 bytes with the full set,
// and the next present sets its own) takes the position round the whole
// queue at once, in a few milliseconds: the size it would end at is reached
// at start and stays flat from there (tools/d3d/kav_present_control.cpp
// --prime-states --prime-per-call). Windows drivers take these calls as
// plain state changes.
void dxTouchCommandQueue() {
    D3D11_VIEWPORT two[2][D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
    for (D3D11_VIEWPORT &vp : two[0]) vp = {0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f};
    for (D3D11_VIEWPORT &vp : two[1]) vp = {0.0f, 0.0f, 32.0f, 32.0f, 0.0f, 1.0f};
    for (int i = 0; i < kQueueTouches; ++i)
        dx.context->RSSetViewports(D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE, two[i & 1]);
    dx.context->Flush();
}

}  // namespace

namespace kavdx {

bool createDevice(void) {
    if (!dxCreateCore()) {
        releaseAll();
        return false;
    }
    dxCreateOptional();
    dxTouchCommandQueue();
    return true;
}

void releaseAll(void) {
    if (dx.context != nullptr) {
        dx.context->ClearState();
        dx.context->Flush();
    }
    for (Layer &l : dx.layers) dxReleaseLayerTextures(l);
    dxRelease(dx.frame_done);
    dx.frame_in_flight = false;
    dx.warmed_up = false;
    dx.present_deferred = false;
    dxRelease(dx.yuv_consts);
    dx.yuv_consts_set = -1;
    dxRelease(dx.blend_over);
    dxRelease(dx.raster_cut);
    dxReleaseQuads();
    dxRelease(dx.move_tex);
    dx.move_tex_w = dx.move_tex_h = 0;
    dxRelease(dx.sampler);
    dxRelease(dx.sampler_linear);
    dxRelease(dx.vshader);
    dxRelease(dx.pshader);
    dxRelease(dx.pshader_layer);
    dxRelease(dx.pshader_yuv);
    dxRelease(dx.src_srv);
    dxRelease(dx.src_tex);
    dx.tex_w = dx.tex_h = 0;
    dxLitFree();
    dxRelease(dx.rtv);
    dxRelease(dx.swapchain);
    dxRelease(dx.context);
    dxRelease(dx.device);
    dx.back_buf_w = dx.back_buf_h = 0;
}

bool makeGuiTexture(int32_t width, int32_t height) {
    dxRelease(dx.src_srv);
    dxRelease(dx.src_tex);
    dx.tex_w = dx.tex_h = 0;
    dxLitFree();
    if (dx.device == nullptr || width <= 0 || height <= 0) return false;
    if (!dxMakeTexture(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, &dx.src_tex, &dx.src_srv)) return false;
    dx.tex_w = width;
    dx.tex_h = height;
    dxLitMake(width, height);
    return true;
}

void resizeSwapChain(int32_t width, int32_t height) {
    dx.context->OMSetRenderTargets(0, nullptr, nullptr);
    dxRelease(dx.rtv);
    HRESULT hr = dx.swapchain->ResizeBuffers(0, static_cast<UINT>(width), static_cast<UINT>(height),
                                             DXGI_FORMAT_B8G8R8A8_UNORM, 0);
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: ResizeBuffers failed (0x%08lx)\n", hx(hr));
        return;
    }
    ID3D11Texture2D *back = nullptr;
    hr = dx.swapchain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back));
    if (FAILED(hr)) {
        KavCLog(0, "KavCDriverDirectXWin: GetBuffer (resize) failed (0x%08lx)\n", hx(hr));
        return;
    }
    hr = dx.device->CreateRenderTargetView(back, nullptr, &dx.rtv);
    back->Release();
    if (FAILED(hr)) {
        dx.rtv = nullptr;
        KavCLog(0, "KavCDriverDirectXWin: CreateRenderTargetView (resize) failed (0x%08lx)\n", hx(hr));
        return;
    }
    dx.back_buf_w = width;
    dx.back_buf_h = height;
    present();
}

bool presentDeferred(void) { return dx.present_deferred; }

void present(void) {
    if (dx.rtv == nullptr || win.hwnd == nullptr) return;
    // What is asked for now is drawn when the device is free, from the
    // textures as they are then: nothing newer is lost, nothing is shown twice.
    dx.present_deferred = dxPreviousFrameBusy();
    if (dx.present_deferred) return;
#if defined(KAV_TEST_HOOKS)
    hooks.draws = 0;
    hooks.cuts = 0;
#endif
    dxViewport(0, 0, dx.tex_w, dx.tex_h);
    dx.context->OMSetRenderTargets(1, &dx.rtv, nullptr);
    dx.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    dx.context->IASetInputLayout(nullptr);
    dx.context->VSSetShader(dx.vshader, nullptr, 0);
    dx.layers_dirty = false;
    if (dx.tex_w < dx.back_buf_w || dx.tex_h < dx.back_buf_h) {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        dx.context->ClearRenderTargetView(dx.rtv, black);
    }
    const float factor[4] = {0, 0, 0, 0};
    dx.context->OMSetBlendState(nullptr, factor, 0xFFFFFFFFu);
    dx.context->RSSetState(nullptr);
    // The quads of this present, written before the first draw that reads them.
    Quads quads{};
    D3D11_RECT cover{};
    const bool covered = dxUnderLayerCover(&cover);
    if (covered) dxQuadBands(cover, &quads);
    const int32_t bands = quads.count;
    int32_t unders[kLayerCount], overs[kLayerCount], blends[kLayerCount];
    const int32_t underCount = dxLayerOrder(true, unders), overCount = dxLayerOrder(false, overs);
    for (int32_t i = 0; i < underCount; ++i) {
        D3D11_RECT over{};
        blends[i] = dxLitWithin(dxLayerScissor(dx.layers[unders[i]]), &over) ? dxQuadAdd(&quads, over) : -1;
    }
    dxQuadsWrite(quads);
    if (!covered) dxDrawGui();
    else if (bands > 0) dxDrawQuads(0, bands);
#if defined(KAV_TEST_HOOKS)
    hooks.order_count = 0;
    hooks.gui_blends = 0;
#endif
    for (int32_t i = 0; i < underCount; ++i) dxDrawLayer(unders[i], true, blends[i]);
    for (int32_t i = 0; i < overCount; ++i) dxDrawLayer(overs[i], false, -1);
    if (underCount + overCount > 0) dx.context->RSSetState(nullptr);
    const bool drewLayers = underCount + overCount > 0;
    HRESULT hr;
    HRESULT reason = S_OK;
#if defined(KAV_TEST_HOOKS)
    if (hooks.capture) kavdx::captureBackBuffer();
    ++hooks.presents;
    if (hooks.fail_count > 0) {
        --hooks.fail_count;
        hr = static_cast<HRESULT>(hooks.present_hr);
        reason = static_cast<HRESULT>(hooks.removed_reason);
    } else
#endif
    {
        hr = dx.swapchain->Present(1, 0);
        if (FAILED(hr)) reason = dx.device->GetDeviceRemovedReason();
    }
    if (SUCCEEDED(hr) && dx.frame_done != nullptr && !dx.warmed_up) {
        dx.context->End(dx.frame_done);
        dx.frame_in_flight = true;
        dx.frame_drew_layers = drewLayers;
        dx.frame_ended_us = dxNowUs();
    }
    if (SUCCEEDED(hr) || reason == S_OK) return;
    // Any removal (hung, reset, removed, driver error) leaves a device that
    // draws nothing: make a new one, or the window freezes.
    KavCLog(0, "KavCDriverDirectXWin: D3D11 device lost (Present 0x%08lx, reason 0x%08lx) -- recreating\n", hx(hr),
            hx(reason));
    releaseAll();
#if defined(KAV_TEST_HOOKS)
    ++hooks.recreations;
#endif
    if (!createDevice()) {
        KavCLog(0, "KavCDriverDirectXWin: failed to recreate the D3D11 device after loss -- giving up\n");
        win.should_close.store(true);
        return;
    }
    redraw_after_loss = true;
}

}  // namespace kavdx

namespace kavdx {

void redrawAfterLoss(void) {
    if (!redraw_after_loss) return;
    redraw_after_loss = false;
    dxInvalidateDefaultDisplay();
}

}  // namespace kavdx

void directx_flush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p) {
    if (dx.context != nullptr && dx.src_tex != nullptr && area != nullptr && color_p != nullptr) {
        const int32_t left = area->x1 > 0 ? area->x1 : 0;
        const int32_t top = area->y1 > 0 ? area->y1 : 0;
        const int32_t right = area->x2 < dx.tex_w - 1 ? area->x2 : dx.tex_w - 1;
        const int32_t bottom = area->y2 < dx.tex_h - 1 ? area->y2 : dx.tex_h - 1;
        if (left <= right && top <= bottom) {
            const size_t areaW = static_cast<size_t>(static_cast<int32_t>(area->x2) - area->x1 + 1);
            // The rows keep the whole area's width; the copy starts at the
            // first pixel inside the texture, not at the area's corner.
            const KavCGuiColor_t *src =
                color_p + static_cast<size_t>(top - area->y1) * areaW + static_cast<size_t>(left - area->x1);
            const D3D11_BOX box{static_cast<UINT>(left), static_cast<UINT>(top), 0, static_cast<UINT>(right + 1),
                                static_cast<UINT>(bottom + 1), 1};
            dx.context->UpdateSubresource(dx.src_tex, 0, &box, src, static_cast<UINT>(areaW * 4), 0);
            dxLitFlushed(left, top, right, bottom, src, areaW);
        }
    }
    if (kav_disp_flush_is_last(drv)) kavdx::present();
    kav_disp_flush_ready(drv);
}

bool directx_layers_available(void) {
    return dx.device != nullptr && dx.pshader_layer != nullptr && dx.sampler_linear != nullptr;
}

int32_t directx_layer_create(void) {
    if (!directx_layers_available()) return -1;
    for (int32_t i = 0; i < kLayerCount; ++i) {
        Layer &l = dx.layers[i];
        if (l.in_use) continue;
        l = Layer{};
        l.in_use = 1;
        return i;
    }
    return -1;
}

void directx_layer_destroy(int32_t index) {
    Layer *l = dxLayer(index);
    if (l == nullptr) return;
    dxReleaseLayerTextures(*l);
    *l = Layer{};
    dx.layers_dirty = true;
}

bool directx_layer_set_bgra(int32_t index, const void *pixels, int32_t width, int32_t height, int32_t stride) {
    Layer *l = dxLayer(index);
    if (l == nullptr || dx.context == nullptr || pixels == nullptr) return false;
    if (width < 1 || width > kMaxLayerSide || height < 1 || height > kMaxLayerSide) return false;
    if (stride < width * 4) return false;  // rows would overlap and the last would read past the picture
    if (!dxLayerTextures(*l, false, width, height)) return false;
    dxCopyToLayer(l->tex[0], pixels, stride, width, height, 4);
    dx.layers_dirty = true;
    return true;
}

bool directx_layer_set_yuv420(int32_t index, const uint8_t *y, int32_t y_stride, const uint8_t *u, int32_t u_stride,
                              const uint8_t *v, int32_t v_stride, int32_t width, int32_t height, bool bt709) {
    Layer *l = dxLayer(index);
    if (l == nullptr || dx.context == nullptr || dx.pshader_yuv == nullptr) return false;
    if (y == nullptr || u == nullptr || v == nullptr) return false;
    if (width < 1 || width > kMaxLayerSide || height < 1 || height > kMaxLayerSide) return false;
    const int32_t cw = (width + 1) / 2;
    if (y_stride < width || u_stride < cw || v_stride < cw) return false;
    if (!dxLayerTextures(*l, true, width, height)) return false;
    l->bt709 = bt709 ? 1 : 0;
    // Copies into default textures keep nothing once carried out: the
    // discarding maps of dynamic textures cost wine 60 MB more and grow it
    // with every picture (tools/d3d/kav_present_control.cpp, --upload
    // dynamic --memory 300).
    const int32_t ch = (height + 1) / 2;
    dxCopyToLayer(l->tex[0], y, y_stride, width, height, 1);
    dxCopyToLayer(l->tex[1], u, u_stride, cw, ch, 1);
    dxCopyToLayer(l->tex[2], v, v_stride, cw, ch, 1);
    dx.layers_dirty = true;
    return true;
}

void directx_layer_set_rect(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) {
    Layer *l = dxLayer(index);
    if (l == nullptr) return;
    const uint8_t vis = visible ? 1 : 0;
    if (l->rect[0] == x && l->rect[1] == y && l->rect[2] == width && l->rect[3] == height && l->visible == vis) return;
    l->rect[0] = x;
    l->rect[1] = y;
    l->rect[2] = width;
    l->rect[3] = height;
    l->visible = vis;
    dx.layers_dirty = true;
}

void directx_layer_set_under(int32_t index, bool under) {
    Layer *l = dxLayer(index);
    if (l == nullptr || (l->under != 0) == under) return;
    l->under = under ? 1 : 0;
    dx.layers_dirty = true;
}

void directx_layer_set_clip(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height) {
    Layer *l = dxLayer(index);
    if (l == nullptr) return;
    if (width <= 0 || height <= 0) x = y = width = height = 0;
    if (l->clip[0] == x && l->clip[1] == y && l->clip[2] == width && l->clip[3] == height) return;
    l->clip[0] = x;
    l->clip[1] = y;
    l->clip[2] = width;
    l->clip[3] = height;
    dx.layers_dirty = true;
}

void directx_layer_set_order(int32_t index, int32_t order) {
    Layer *l = dxLayer(index);
    if (l == nullptr || l->order == order) return;
    l->order = order;
    dx.layers_dirty = true;
}

bool directx_move(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dx_, int32_t dy_) {
    if (dx.context == nullptr || dx.device == nullptr || dx.src_tex == nullptr) return false;
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return false;
    const int64_t sx = static_cast<int64_t>(x) - dx_, sy = static_cast<int64_t>(y) - dy_;
    if (sx < 0 || sy < 0) return false;
    if (static_cast<int64_t>(x) + width > dx.tex_w || static_cast<int64_t>(y) + height > dx.tex_h) return false;
    if (sx + width > dx.tex_w || sy + height > dx.tex_h) return false;
    if (dx.move_tex == nullptr || dx.move_tex_w != dx.tex_w || dx.move_tex_h != dx.tex_h) {
        dxRelease(dx.move_tex);
        D3D11_TEXTURE2D_DESC d{};
        dx.src_tex->GetDesc(&d);
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        d.CPUAccessFlags = 0;
        d.MiscFlags = 0;
        if (FAILED(dx.device->CreateTexture2D(&d, nullptr, &dx.move_tex))) {
            dx.move_tex = nullptr;
            return false;
        }
        dx.move_tex_w = dx.tex_w;
        dx.move_tex_h = dx.tex_h;
    }
    const D3D11_BOX from{static_cast<UINT>(sx), static_cast<UINT>(sy), 0, static_cast<UINT>(sx + width),
                         static_cast<UINT>(sy + height), 1};
    dx.context->CopySubresourceRegion(dx.move_tex, 0, 0, 0, 0, dx.src_tex, 0, &from);
    const D3D11_BOX scratch{0, 0, 0, static_cast<UINT>(width), static_cast<UINT>(height), 1};
    dx.context->CopySubresourceRegion(dx.src_tex, 0, static_cast<UINT>(x), static_cast<UINT>(y), 0, dx.move_tex, 0,
                                      &scratch);
    dxLitMoved(x, y, width, height, dx_, dy_);
    return true;
}
