// A bare Direct3D 11 program beside the presenter: one window of the
// viewer's size, a 1920 x 1080 YUV 4:2:0 picture drawn by a pixel shader
// into it and presented at a fixed rate, with none of the toolkit around it.
// It tells what the platform (wine, its rasterizer, the X server, the host)
// costs by itself, and lets the ways of uploading and presenting be tried
// one against another without the viewer.
//   KAV_WINE_DISPLAY=1 tools/wine-run kav_present_control.exe [options]
//   --frames N     pictures to present (default 300)
//   --fps N        presents a second (default 30)
//   --upload M     none (one picture, never changed), update (UpdateSubresource
//                  into one set of textures), ring (UpdateSubresource into the
//                  oldest of three sets), dynamic (Map with WRITE_DISCARD),
//                  dynamic-ring (the same into the oldest of three sets),
//                  staging (Map a staging set, the oldest of three, write it
//                  and copy it into the one set the shader reads),
//                  deferred (UpdateSubresource on a deferred context, whose
//                  command list the presenting context then carries out),
//                  packed (the three planes copied into one buffer and sent
//                  with one UpdateSubresource into one texture; the picture
//                  drawn is wrong, the cost of one call against three is
//                  what it shows), worker (a thread of its own makes each
//                  picture's three textures with their pixels as initial
//                  data on a multithreaded device; the presenting thread
//                  only takes the newest set and drops the one it showed)
//                  bands (UpdateSubresource of --band-rows rows at a time)
//   --immutable N  1: the worker's textures are immutable (default: default usage)
//   --band-rows N  rows of a plane each band of --upload bands sends (default 256)
//   --sync N       Present's sync interval (default 1)
//   --latency N    the DXGI device's maximum frame latency (default 1; 0 leaves it)
//   --first-draw K frames before K only clear the target (default 0): the
//                  swap chain's own first-present cost apart from the YUV draw's
//   --first-upload K  no upload before frame K either (default 0)
//   --warm M       none, or device: a thread started before the window makes a
//                  device of its own and draws the YUV quad once off screen,
//                  to tell whether the first present's program build can be
//                  paid off the presenting thread (shared by wine and Mesa)
//   --warm-side N  the warm-up's textures and target are N x N (default 3)
//   --warm-wait N  1: the first present waits for the warm-up to end (what
//                  sharing alone gives, without running side by side)
//   --consts M     where the shader's coefficients come from: code (in the
//                  shader, the default), once (a constant buffer written
//                  once), each (the constant buffer written before every
//                  draw, with the same 48 bytes)
//   --pad N        the source rows are N bytes longer than the plane's width
//                  (a decoder's frames have such rows)
//   --repeat N     each frame uploads its picture N times (default 1): a
//                  cost or a growth that follows the uploads shows N-fold
//   --draws N      the picture is drawn as N horizontal strips, each a draw
//                  with a viewport of its own (default 1: one draw)
//   --scissor N    1: the strips are cut by a scissor rectangle each (a
//                  rasterizer state with the scissor test), not by viewports
//   --cut M        how the strips are cut: viewport (the default), scissor
//                  (as --scissor 1), none (each strip draws the whole picture
//                  with the one viewport: draws without state changes) or
//                  quads (one draw of the strips as quads of a vertex buffer
//                  written once, with the one viewport: --blend is ignored)
//   --blend N      1: every other strip is drawn with blending on
//   --prime KB     before the first frame, KB kilobytes of small buffer
//                  updates (4 KB each, into one constant buffer)
//   --prime-states N  before the first frame, N viewport changes (two
//                  viewports in turn) without a draw: either touches at the
//                  start what the device's command queue holds once it has
//                  wrapped, if that is where they go, not bit by bit as the
//                  presents go
//   --prime-per-call K  viewports in each of those changes (1..16, default 1):
//                  more bytes a call, so fewer calls for the same bytes
//   --memory N     every N frames, the process's working set, private bytes
//                  and handles (a growth that follows the presents is the
//                  platform's, there being nothing else here)
// Prints the median, 99th percentile and maximum of the upload, the draw
// calls, the Present call and the whole frame.
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
#include <windows.h>
// After windows.h, which they need.
#include <mmsystem.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kShader[] = R"(
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
Texture2D t2 : register(t2);
SamplerState s1 : register(s1);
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
float4 PSYuv(VSOut i) : SV_Target {
    float4 yuv = float4(t0.Sample(s1, i.uv).r, t1.Sample(s1, i.uv).r, t2.Sample(s1, i.uv).r, 1.0);
    float4 toR = float4(1.164, 0.0, 1.793, -0.9695);
    float4 toG = float4(1.164, -0.213, -0.533, 0.3);
    float4 toB = float4(1.164, 2.112, 0.0, -1.129);
    return float4(saturate(dot(yuv, toR)), saturate(dot(yuv, toG)), saturate(dot(yuv, toB)), 1.0);
}
cbuffer Yuv : register(b0) { float4 cR; float4 cG; float4 cB; };
float4 PSYuvConsts(VSOut i) : SV_Target {
    float4 yuv = float4(t0.Sample(s1, i.uv).r, t1.Sample(s1, i.uv).r, t2.Sample(s1, i.uv).r, 1.0);
    return float4(saturate(dot(yuv, cR)), saturate(dot(yuv, cG)), saturate(dot(yuv, cB)), 1.0);
}
)";

const float kBt709[12] = {1.164f, 0.0f, 1.793f, -0.9695f, 1.164f, -0.213f, -0.533f, 0.3f,
                          1.164f, 2.112f, 0.0f, -1.129f};

constexpr int kPicW = 1920, kPicH = 1080, kWinW = 1600, kWinH = 900, kSets = 3;

struct Plane {
    ID3D11Texture2D *tex = nullptr;
    ID3D11ShaderResourceView *srv = nullptr;
    int w = 0, h = 0;
};

LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void report(const char *what, std::vector<int64_t> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    std::printf("%-24s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what,
                static_cast<double>(us[us.size() / 2]) / 1000.0,
                static_cast<double>(us[std::min(us.size() - 1, us.size() * 99 / 100)]) / 1000.0,
                static_cast<double>(us.back()) / 1000.0);
}

ID3DBlob *compile(const char *entry, const char *target) {
    ID3DBlob *code = nullptr, *err = nullptr;
    D3DCompile(kShader, sizeof kShader - 1, "control", nullptr, nullptr, entry, target, 0, 0, &code, &err);
    if (err != nullptr) {
        std::printf("%s: %s\n", entry, static_cast<const char *>(err->GetBufferPointer()));
        err->Release();
    }
    return code;
}

bool makePlane(ID3D11Device *dev, int w, int h, bool dynamic, Plane *p, bool staging = false) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = static_cast<UINT>(w);
    d.Height = static_cast<UINT>(h);
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_R8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = staging ? D3D11_USAGE_STAGING : dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
    d.BindFlags = staging ? 0 : D3D11_BIND_SHADER_RESOURCE;
    d.CPUAccessFlags = staging || dynamic ? D3D11_CPU_ACCESS_WRITE : 0;
    if (FAILED(dev->CreateTexture2D(&d, nullptr, &p->tex))) return false;
    p->w = w;
    p->h = h;
    return staging || SUCCEEDED(dev->CreateShaderResourceView(p->tex, nullptr, &p->srv));
}

void printMemory(int frame) {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc), sizeof pmc);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    std::printf("memory at frame %d: working set %llu KB, private %llu KB, handles %lu\n", frame,
                static_cast<unsigned long long>(pmc.WorkingSetSize / 1024),
                static_cast<unsigned long long>(pmc.PrivateUsage / 1024), static_cast<unsigned long>(handles));
    std::fflush(stdout);
}

struct Warm {
    KavCMonotonicTick_t start;
    int side = 3;
    std::atomic<int64_t> done_us{-1};  // from the program's start, when its draw has been carried out
    std::atomic<bool> ok{false};
};

template <class T>
void release(T *&p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// A device of its own, the same programs, states and formats as the
// presenting device, one draw into an off-screen target, then waits until
// the device has carried it out.
void *warmMain(void *arg) {
    Warm *w = static_cast<Warm *>(arg);
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    ID3D11Device *dev = nullptr;
    ID3D11DeviceContext *ctx = nullptr;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &dev,
                                 nullptr, &ctx))) {
        w->done_us.store(KavCMonotonicClock_elapsedUs(w->start));
        return nullptr;
    }
    ID3DBlob *vsCode = compile("VSMain", "vs_4_0"), *psCode = compile("PSYuv", "ps_4_0");
    ID3D11VertexShader *vs = nullptr;
    ID3D11PixelShader *ps = nullptr;
    ID3D11SamplerState *sampler = nullptr;
    ID3D11Texture2D *target = nullptr;
    ID3D11RenderTargetView *rtv = nullptr;
    ID3D11Query *query = nullptr;
    Plane planes[3];
    bool ok = vsCode != nullptr && psCode != nullptr &&
              SUCCEEDED(dev->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs)) &&
              SUCCEEDED(dev->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &ps));
    D3D11_SAMPLER_DESC s{};
    s.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.ComparisonFunc = D3D11_COMPARISON_NEVER;
    s.MaxLOD = D3D11_FLOAT32_MAX;
    ok = ok && SUCCEEDED(dev->CreateSamplerState(&s, &sampler));
    const int side = w->side, half = (w->side + 1) / 2;
    ok = ok && makePlane(dev, side, side, false, &planes[0]) && makePlane(dev, half, half, false, &planes[1]) &&
         makePlane(dev, half, half, false, &planes[2]);
    D3D11_TEXTURE2D_DESC td{};
    td.Width = td.Height = static_cast<UINT>(side);
    td.MipLevels = td.ArraySize = 1;
    td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_RENDER_TARGET;
    ok = ok && SUCCEEDED(dev->CreateTexture2D(&td, nullptr, &target)) &&
         SUCCEEDED(dev->CreateRenderTargetView(target, nullptr, &rtv));
    D3D11_QUERY_DESC qd{D3D11_QUERY_EVENT, 0};
    ok = ok && SUCCEEDED(dev->CreateQuery(&qd, &query));
    if (ok) {
        std::vector<uint8_t> fill(static_cast<size_t>(side) * static_cast<size_t>(side), 128);
        for (Plane &p : planes) ctx->UpdateSubresource(p.tex, 0, nullptr, fill.data(), static_cast<UINT>(p.w), 0);
        D3D11_VIEWPORT vp{0.0f, 0.0f, static_cast<float>(side), static_cast<float>(side), 0.0f, 1.0f};
        ctx->RSSetViewports(1, &vp);
        ctx->OMSetRenderTargets(1, &rtv, nullptr);
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->VSSetShader(vs, nullptr, 0);
        ctx->PSSetShader(ps, nullptr, 0);
        ID3D11ShaderResourceView *views[3] = {planes[0].srv, planes[1].srv, planes[2].srv};
        ctx->PSSetShaderResources(0, 3, views);
        ctx->PSSetSamplers(1, 1, &sampler);
        ctx->Draw(3, 0);
        ctx->End(query);
        ctx->Flush();
        BOOL done = FALSE;
        while (ctx->GetData(query, &done, sizeof done, 0) == S_FALSE) Sleep(1);
    }
    w->ok.store(ok);
    w->done_us.store(KavCMonotonicClock_elapsedUs(w->start));
    if (ctx != nullptr) ctx->ClearState();
    for (Plane &p : planes) {
        release(p.srv);
        release(p.tex);
    }
    release(query);
    release(rtv);
    release(target);
    release(sampler);
    release(ps);
    release(vs);
    release(vsCode);
    release(psCode);
    release(ctx);
    release(dev);
    return nullptr;
}

// The worker's side of --upload worker: one set of textures made ahead,
// taken by the presenting thread, which then asks for the next.
struct Maker {
    ID3D11Device *dev = nullptr;
    uint8_t *src[3] = {};
    size_t pitch[3] = {};
    int w[3] = {}, h[3] = {};
    bool immutable = false;
    CRITICAL_SECTION lock;
    HANDLE want = nullptr;  // auto-reset: the last set was taken
    Plane ready[3];
    bool has = false;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<int64_t> makeUs;
};

void *makerMain(void *arg) {
    Maker *m = static_cast<Maker *>(arg);
    size_t f = 0;
    while (!m->stop.load()) {
        if (WaitForSingleObject(m->want, 100) != WAIT_OBJECT_0) continue;
        if (m->stop.load()) break;
        m->src[0][(f++ * 7) % (m->pitch[0] * static_cast<size_t>(m->h[0]))] ^= 0x20;
        const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
        Plane made[3];
        bool ok = true;
        for (int p = 0; p < 3 && ok; ++p) {
            D3D11_TEXTURE2D_DESC d{};
            d.Width = static_cast<UINT>(m->w[p]);
            d.Height = static_cast<UINT>(m->h[p]);
            d.MipLevels = 1;
            d.ArraySize = 1;
            d.Format = DXGI_FORMAT_R8_UNORM;
            d.SampleDesc.Count = 1;
            d.Usage = m->immutable ? D3D11_USAGE_IMMUTABLE : D3D11_USAGE_DEFAULT;
            d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            const D3D11_SUBRESOURCE_DATA init{m->src[p], static_cast<UINT>(m->pitch[p]), 0};
            ok = SUCCEEDED(m->dev->CreateTexture2D(&d, &init, &made[p].tex)) &&
                 SUCCEEDED(m->dev->CreateShaderResourceView(made[p].tex, nullptr, &made[p].srv));
        }
        m->makeUs.push_back(KavCMonotonicClock_elapsedUs(t0));
        if (!ok) {
            m->failures.fetch_add(1);
            for (Plane &p : made) {
                release(p.srv);
                release(p.tex);
            }
            SetEvent(m->want);
            continue;
        }
        EnterCriticalSection(&m->lock);
        for (int p = 0; p < 3; ++p) m->ready[p] = made[p];
        m->has = true;
        LeaveCriticalSection(&m->lock);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    int frames = 300, fps = 30, sync = 1, latency = 1;
    const char *upload = "update";
    const char *warm = "none";
    const char *consts = "code";
    const char *cutMode = "viewport";
    bool warmWait = false;
    bool immutable = false;
    int bandRows = 256;
    int primeKb = 0, primeStates = 0, primePerCall = 1;
    int firstDraw = 0, firstUpload = 0, memoryEvery = 0, pad = 0, repeat = 1, draws = 1, scissor = 0, blend = 0;
    Warm warmState;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--fps") == 0) fps = std::max(1, std::min(240, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--upload") == 0) upload = argv[i + 1];
        else if (std::strcmp(argv[i], "--sync") == 0) sync = std::max(0, std::min(4, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--latency") == 0) latency = std::max(0, std::min(16, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--warm") == 0) warm = argv[i + 1];
        else if (std::strcmp(argv[i], "--first-draw") == 0) firstDraw = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--first-upload") == 0) firstUpload = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--warm-side") == 0) warmState.side = std::max(1, std::min(4096, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--warm-wait") == 0) warmWait = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--consts") == 0) consts = argv[i + 1];
        else if (std::strcmp(argv[i], "--pad") == 0) pad = std::max(0, std::min(4096, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--draws") == 0) draws = std::max(1, std::min(64, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--scissor") == 0) scissor = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--cut") == 0) cutMode = argv[i + 1];
        else if (std::strcmp(argv[i], "--blend") == 0) blend = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::min(100, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--band-rows") == 0) bandRows = std::max(1, std::min(4096, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--immutable") == 0) immutable = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--memory") == 0) memoryEvery = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--prime-states") == 0) primeStates = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--prime-per-call") == 0)
            primePerCall = std::max(1, std::min(D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--prime") == 0) primeKb = std::max(0, std::min(65536, std::atoi(argv[i + 1])));
    }
    const KavCMonotonicTick_t programStart = KavCMonotonicClock_now();
    warmState.start = programStart;
    KavCThread_t *warmThread = nullptr;
    if (std::strcmp(warm, "device") == 0) warmThread = KavCThread_create(warmMain, &warmState);
    auto since = [&] { return static_cast<double>(KavCMonotonicClock_elapsedUs(programStart)) / 1000.0; };
    const bool dynamic = std::strcmp(upload, "dynamic") == 0 || std::strcmp(upload, "dynamic-ring") == 0;
    const bool ring = std::strcmp(upload, "ring") == 0 || std::strcmp(upload, "dynamic-ring") == 0;
    const bool none = std::strcmp(upload, "none") == 0;
    const bool staging = std::strcmp(upload, "staging") == 0;
    const bool deferred = std::strcmp(upload, "deferred") == 0;
    const bool packed = std::strcmp(upload, "packed") == 0;
    const bool worker = std::strcmp(upload, "worker") == 0;
    const bool bands = std::strcmp(upload, "bands") == 0;
    timeBeginPeriod(1);

    WNDCLASSW wc{};
    wc.lpfnWndProc = controlProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KavPresentControl";
    RegisterClassW(&wc);
    RECT rc{0, 0, kWinW, kWinH};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowW(L"KavPresentControl", L"present control", WS_OVERLAPPEDWINDOW, 0, 0, rc.right - rc.left,
                              rc.bottom - rc.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    const double windowAt = since();

    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferDesc.Width = kWinW;
    sd.BufferDesc.Height = kWinH;
    sd.BufferDesc.RefreshRate.Numerator = 60;
    sd.BufferDesc.RefreshRate.Denominator = 1;
    sd.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    sd.SampleDesc.Count = 1;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 2;
    sd.OutputWindow = hwnd;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    IDXGISwapChain *swap = nullptr;
    ID3D11Device *dev = nullptr;
    ID3D11DeviceContext *ctx = nullptr;
    if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                             deferred || worker ? 0u : static_cast<UINT>(D3D11_CREATE_DEVICE_SINGLETHREADED),
                                             levels, 3, D3D11_SDK_VERSION, &sd,
                                             &swap, &dev, nullptr, &ctx))) {
        std::printf("no device\n");
        return 1;
    }
    if (latency > 0) {
        IDXGIDevice1 *dd = nullptr;
        if (SUCCEEDED(dev->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void **>(&dd)))) {
            dd->SetMaximumFrameLatency(static_cast<UINT>(latency));
            dd->Release();
        }
    }
    const double deviceAt = since();
    ID3D11Texture2D *back = nullptr;
    ID3D11RenderTargetView *rtv = nullptr;
    swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back));
    dev->CreateRenderTargetView(back, nullptr, &rtv);
    back->Release();
    const bool constsOnce = std::strcmp(consts, "once") == 0, constsEach = std::strcmp(consts, "each") == 0;
    ID3DBlob *vsCode = compile("VSMain", "vs_4_0");
    ID3DBlob *psCode = compile(constsOnce || constsEach ? "PSYuvConsts" : "PSYuv", "ps_4_0");
    if (vsCode == nullptr || psCode == nullptr) return 1;
    ID3D11Buffer *cbuf = nullptr;
    if (constsOnce || constsEach) {
        D3D11_BUFFER_DESC b{};
        b.ByteWidth = 48;
        b.Usage = D3D11_USAGE_DEFAULT;
        b.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        if (FAILED(dev->CreateBuffer(&b, nullptr, &cbuf))) return 1;
        ctx->UpdateSubresource(cbuf, 0, nullptr, kBt709, 0, 0);
    }
    ID3D11VertexShader *vs = nullptr;
    ID3D11PixelShader *ps = nullptr;
    dev->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs);
    if (scissor) cutMode = "scissor";
    const bool cutNone = std::strcmp(cutMode, "none") == 0, cutQuads = std::strcmp(cutMode, "quads") == 0;
    ID3D11VertexShader *quadVs = nullptr;
    ID3D11InputLayout *quadLayout = nullptr;
    ID3D11Buffer *quadBuf = nullptr;
    if (cutQuads) {
        ID3DBlob *quadCode = compile("VSQuad", "vs_4_0");
        const D3D11_INPUT_ELEMENT_DESC elems[2] = {
            {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
        std::vector<float> verts;
        for (int d = 0; d < draws; ++d) {
            const float v0 = static_cast<float>(d) / static_cast<float>(draws);
            const float v1 = static_cast<float>(d + 1) / static_cast<float>(draws);
            const float corner[6][2] = {{0, v0}, {1, v0}, {0, v1}, {0, v1}, {1, v0}, {1, v1}};
            for (const auto &c : corner) verts.insert(verts.end(), {c[0] * 2.0f - 1.0f, 1.0f - c[1] * 2.0f, c[0], c[1]});
        }
        D3D11_BUFFER_DESC b{};
        b.ByteWidth = static_cast<UINT>(verts.size() * sizeof(float));
        b.Usage = D3D11_USAGE_DEFAULT;
        b.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        const D3D11_SUBRESOURCE_DATA init{verts.data(), 0, 0};
        if (quadCode == nullptr ||
            FAILED(dev->CreateVertexShader(quadCode->GetBufferPointer(), quadCode->GetBufferSize(), nullptr, &quadVs)) ||
            FAILED(dev->CreateInputLayout(elems, 2, quadCode->GetBufferPointer(), quadCode->GetBufferSize(),
                                          &quadLayout)) ||
            FAILED(dev->CreateBuffer(&b, &init, &quadBuf))) {
            std::printf("no quads\n");
            return 1;
        }
        quadCode->Release();
    }
    dev->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &ps);
    D3D11_SAMPLER_DESC s{};
    s.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.ComparisonFunc = D3D11_COMPARISON_NEVER;
    s.MaxLOD = D3D11_FLOAT32_MAX;
    ID3D11SamplerState *sampler = nullptr;
    dev->CreateSamplerState(&s, &sampler);
    ID3D11RasterizerState *cut = nullptr;
    D3D11_RASTERIZER_DESC rd{};
    rd.FillMode = D3D11_FILL_SOLID;
    rd.CullMode = D3D11_CULL_BACK;
    rd.DepthClipEnable = TRUE;
    rd.ScissorEnable = TRUE;
    dev->CreateRasterizerState(&rd, &cut);
    ID3D11BlendState *over = nullptr;
    D3D11_BLEND_DESC bd{};
    bd.RenderTarget[0].BlendEnable = TRUE;
    bd.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
    bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
    bd.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
    bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    dev->CreateBlendState(&bd, &over);

    Plane planes[kSets][3];
    Plane stage[kSets][3];
    const int sets = ring ? kSets : 1;
    for (int k = 0; k < sets; ++k) {
        if (!makePlane(dev, kPicW, kPicH, dynamic, &planes[k][0]) ||
            !makePlane(dev, kPicW / 2, kPicH / 2, dynamic, &planes[k][1]) ||
            !makePlane(dev, kPicW / 2, kPicH / 2, dynamic, &planes[k][2])) {
            std::printf("no textures\n");
            return 1;
        }
    }
    for (int k = 0; staging && k < kSets; ++k) {
        if (!makePlane(dev, kPicW, kPicH, false, &stage[k][0], true) ||
            !makePlane(dev, kPicW / 2, kPicH / 2, false, &stage[k][1], true) ||
            !makePlane(dev, kPicW / 2, kPicH / 2, false, &stage[k][2], true)) {
            std::printf("no staging textures\n");
            return 1;
        }
    }
    int stageSet = 0;
    ID3D11DeviceContext *later = nullptr;
    if (deferred && FAILED(dev->CreateDeferredContext(0, &later))) {
        std::printf("no deferred context\n");
        return 1;
    }
    const size_t pitch[3] = {static_cast<size_t>(kPicW + pad), static_cast<size_t>(kPicW / 2 + pad),
                             static_cast<size_t>(kPicW / 2 + pad)};
    std::vector<uint8_t> y(pitch[0] * kPicH), u(pitch[1] * (kPicH / 2), 90), v(u.size(), 160);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(16 + (i % pitch[0]) * 219 / pitch[0]);
    const uint8_t *src[3] = {y.data(), u.data(), v.data()};
    // --upload packed: Y rows, then U and V side by side, one texture.
    Plane pack;
    std::vector<uint8_t> packBuf;
    if (packed) {
        if (!makePlane(dev, kPicW, kPicH + kPicH / 2, false, &pack)) {
            std::printf("no packed texture\n");
            return 1;
        }
        packBuf.resize(static_cast<size_t>(kPicW) * static_cast<size_t>(kPicH + kPicH / 2));
    }
    Maker maker;
    Plane shown[3];
    KavCThread_t *makerThread = nullptr;
    if (worker) {
        maker.dev = dev;
        maker.immutable = immutable;
        for (int p = 0; p < 3; ++p) {
            maker.src[p] = p == 0 ? y.data() : p == 1 ? u.data() : v.data();
            maker.pitch[p] = pitch[p];
            maker.w[p] = p == 0 ? kPicW : kPicW / 2;
            maker.h[p] = p == 0 ? kPicH : kPicH / 2;
        }
        InitializeCriticalSection(&maker.lock);
        maker.want = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        makerThread = KavCThread_create(makerMain, &maker);
        if (maker.want == nullptr || makerThread == nullptr) {
            std::printf("no worker\n");
            return 1;
        }
    }

    if (primeKb > 0) {
        D3D11_BUFFER_DESC b{};
        b.ByteWidth = 4096;
        b.Usage = D3D11_USAGE_DEFAULT;
        b.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        ID3D11Buffer *primeBuf = nullptr;
        if (FAILED(dev->CreateBuffer(&b, nullptr, &primeBuf))) {
            std::printf("no prime buffer\n");
            return 1;
        }
        std::vector<uint8_t> junk(4096, 0);
        for (int k = 0; k < primeKb / 4; ++k) ctx->UpdateSubresource(primeBuf, 0, nullptr, junk.data(), 0, 0);
        ctx->Flush();
        primeBuf->Release();
        printMemory(-1);
    }
    if (primeStates > 0) {
        printMemory(-2);
        D3D11_VIEWPORT two[2][D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
        for (auto &vp : two[0]) vp = {0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f};
        for (auto &vp : two[1]) vp = {0.0f, 0.0f, 32.0f, 32.0f, 0.0f, 1.0f};
        const KavCMonotonicTick_t primeStart = KavCMonotonicClock_now();
        for (int k = 0; k < primeStates; ++k) ctx->RSSetViewports(static_cast<UINT>(primePerCall), two[k & 1]);
        ctx->Flush();
        std::printf("%d viewport changes of %d in %.1f ms\n", primeStates, primePerCall,
                    static_cast<double>(KavCMonotonicClock_elapsedUs(primeStart)) / 1000.0);
        printMemory(-1);
    }
    const double readyAt = since();
    if (warmThread != nullptr && warmWait)
        while (warmState.done_us.load() < 0) Sleep(1);
    double firstPresentsMs = 0.0;  // the first two presents' Present calls (the second waits for the first)
    std::vector<int64_t> upUs, drawUs, presentUs, frameUs, lateUs;
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    const int64_t period = 1000000 / fps;
    int set = 0;
    int64_t due = 0;
    for (int f = 0; f < frames; ++f, due += period) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // A late frame moves the schedule on, as a player drops what it
        // could not show: after a stall the presents do not run back to back.
        int64_t now = KavCMonotonicClock_elapsedUs(start);
        if (now - due > period) due = now;
        if (now < due) {
            Sleep(static_cast<DWORD>((due - now) / 1000));
            now = KavCMonotonicClock_elapsedUs(start);
        }
        lateUs.push_back(now > due ? now - due : 0);
        const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
        if (ring) set = (set + 1) % kSets;
        if (staging) stageSet = (stageSet + 1) % kSets;
        if (worker) {
            Plane taken[3];
            bool took = false;
            EnterCriticalSection(&maker.lock);
            if (maker.has) {
                for (int p = 0; p < 3; ++p) taken[p] = maker.ready[p];
                maker.has = false;
                took = true;
            }
            LeaveCriticalSection(&maker.lock);
            if (took) {
                SetEvent(maker.want);
                for (int p = 0; p < 3; ++p) {
                    release(shown[p].srv);
                    release(shown[p].tex);
                    shown[p] = taken[p];
                }
            }
        } else if (packed && f >= firstUpload) {
            y[static_cast<size_t>(f) * 7 % y.size()] ^= 0x20;
            const size_t W = kPicW, H = kPicH;
            for (size_t r = 0; r < H; ++r) std::memcpy(&packBuf[r * W], &y[r * pitch[0]], W);
            for (size_t r = 0; r < H / 2; ++r) {
                std::memcpy(&packBuf[(H + r) * W], &u[r * pitch[1]], W / 2);
                std::memcpy(&packBuf[(H + r) * W + W / 2], &v[r * pitch[2]], W / 2);
            }
            ctx->UpdateSubresource(pack.tex, 0, nullptr, packBuf.data(), static_cast<UINT>(W), 0);
        } else if (f >= firstUpload && (!none || f == firstUpload)) {
            y[static_cast<size_t>(f) * 7 % y.size()] ^= 0x20;  // a changed picture each time
            for (int p = 0; p < 3 * repeat; ++p) {
                Plane &pl = planes[set][p % 3];
                if (staging) {
                    Plane &st = stage[stageSet][p % 3];
                    D3D11_MAPPED_SUBRESOURCE m{};
                    if (FAILED(ctx->Map(st.tex, 0, D3D11_MAP_WRITE, 0, &m))) continue;
                    for (int r = 0; r < st.h; ++r)
                        std::memcpy(static_cast<uint8_t *>(m.pData) + static_cast<size_t>(r) * m.RowPitch,
                                    src[p % 3] + static_cast<size_t>(r) * pitch[p % 3], static_cast<size_t>(st.w));
                    ctx->Unmap(st.tex, 0);
                    ctx->CopyResource(pl.tex, st.tex);
                } else if (dynamic) {
                    D3D11_MAPPED_SUBRESOURCE m{};
                    if (FAILED(ctx->Map(pl.tex, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) continue;
                    for (int r = 0; r < pl.h; ++r)
                        std::memcpy(static_cast<uint8_t *>(m.pData) + static_cast<size_t>(r) * m.RowPitch,
                                    src[p % 3] + static_cast<size_t>(r) * pitch[p % 3], static_cast<size_t>(pl.w));
                    ctx->Unmap(pl.tex, 0);
                } else if (bands) {
                    for (int r = 0; r < pl.h; r += bandRows) {
                        const int rows = std::min(bandRows, pl.h - r);
                        const D3D11_BOX box{0, static_cast<UINT>(r), 0, static_cast<UINT>(pl.w),
                                            static_cast<UINT>(r + rows), 1};
                        ctx->UpdateSubresource(pl.tex, 0, &box, src[p % 3] + static_cast<size_t>(r) * pitch[p % 3],
                                               static_cast<UINT>(pitch[p % 3]), 0);
                    }
                } else {
                    (deferred ? later : ctx)
                        ->UpdateSubresource(pl.tex, 0, nullptr, src[p % 3], static_cast<UINT>(pitch[p % 3]), 0);
                }
            }
            ID3D11CommandList *list = nullptr;
            if (deferred && SUCCEEDED(later->FinishCommandList(FALSE, &list))) {
                ctx->ExecuteCommandList(list, TRUE);
                list->Release();
            }
        }
        const int64_t t1 = KavCMonotonicClock_elapsedUs(t0);
        D3D11_VIEWPORT vp{0.0f, 0.0f, static_cast<float>(kWinW), static_cast<float>(kWinH), 0.0f, 1.0f};
        ctx->RSSetViewports(1, &vp);
        ctx->OMSetRenderTargets(1, &rtv, nullptr);
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->IASetInputLayout(nullptr);
        ctx->VSSetShader(vs, nullptr, 0);
        ctx->PSSetShader(ps, nullptr, 0);
        ID3D11ShaderResourceView *views[3] = {planes[set][0].srv, planes[set][1].srv, planes[set][2].srv};
        if (packed) views[0] = views[1] = views[2] = pack.srv;
        if (worker && shown[0].srv != nullptr)
            for (int p = 0; p < 3; ++p) views[p] = shown[p].srv;
        ctx->PSSetShaderResources(0, 3, views);
        ctx->PSSetSamplers(1, 1, &sampler);
        for (int r = 0; constsEach && r < repeat; ++r) ctx->UpdateSubresource(cbuf, 0, nullptr, kBt709, 0, 0);
        if (cbuf != nullptr) ctx->PSSetConstantBuffers(0, 1, &cbuf);
        if (f >= firstDraw && cutQuads) {
            const UINT stride = 16, offset = 0;
            ctx->IASetInputLayout(quadLayout);
            ctx->IASetVertexBuffers(0, 1, &quadBuf, &stride, &offset);
            ctx->VSSetShader(quadVs, nullptr, 0);
            ctx->Draw(static_cast<UINT>(6 * draws), 0);
        } else if (f >= firstDraw && draws == 1) {
            ctx->Draw(3, 0);
        } else if (f >= firstDraw) {
            const float factor[4] = {0, 0, 0, 0};
            for (int d = 0; d < draws; ++d) {
                const int top = kWinH * d / draws, bottom = kWinH * (d + 1) / draws;
                if (std::strcmp(cutMode, "scissor") == 0) {
                    const D3D11_RECT sc{0, top, kWinW, bottom};
                    ctx->RSSetState(cut);
                    ctx->RSSetScissorRects(1, &sc);
                } else if (!cutNone) {
                    D3D11_VIEWPORT strip{0.0f, static_cast<float>(top), static_cast<float>(kWinW),
                                         static_cast<float>(bottom - top), 0.0f, 1.0f};
                    ctx->RSSetViewports(1, &strip);
                }
                ctx->OMSetBlendState(blend && d % 2 == 1 ? over : nullptr, factor, 0xFFFFFFFFu);
                ctx->Draw(3, 0);
            }
            ctx->RSSetState(nullptr);
            ctx->OMSetBlendState(nullptr, factor, 0xFFFFFFFFu);
        } else {
            const float grey[4] = {0.2f, 0.2f, 0.2f, 1.0f};
            ctx->ClearRenderTargetView(rtv, grey);
        }
        const int64_t t2 = KavCMonotonicClock_elapsedUs(t0);
        swap->Present(static_cast<UINT>(sync), 0);
        const int64_t t3 = KavCMonotonicClock_elapsedUs(t0);
        upUs.push_back(t1);
        drawUs.push_back(t2 - t1);
        presentUs.push_back(t3 - t2);
        frameUs.push_back(t3);
        if (f < 8) std::printf("present %d: %.1f ms%s\n", f, static_cast<double>(t3 - t2) / 1000.0, f == firstDraw ? " (first draw)" : "");
        if (f < 2) firstPresentsMs += static_cast<double>(t3 - t2) / 1000.0;
        if (memoryEvery > 0 && f % memoryEvery == 0) printMemory(f);
        if (t3 - t2 > 30000)
            std::printf("slow present: frame %d at %.3f s, %.1f ms\n", f,
                        static_cast<double>(KavCMonotonicClock_elapsedUs(start)) / 1e6,
                        static_cast<double>(t3 - t2) / 1000.0);
    }
    if (bands) std::printf("bands of %d rows\n", bandRows);
    std::printf("%d frames at %d a second, upload %s, %d draws cut by %s, sync %d, latency %d, %.1f s\n", frames,
                fps, upload, draws, cutMode, sync, latency, static_cast<double>(KavCMonotonicClock_elapsedUs(start)) / 1e6);
    std::printf("window at %.1f ms, device at %.1f ms, textures at %.1f ms; first two Present calls %.1f ms\n",
                windowAt, deviceAt, readyAt, firstPresentsMs);
    if (warmThread != nullptr) {
        warmThread->join(warmThread);
        std::printf("warm-up (%d x %d, %s) %s at %.1f ms\n", warmState.side, warmState.side,
                    warmWait ? "waited for" : "side by side", warmState.ok.load() ? "drawn" : "failed",
                    static_cast<double>(warmState.done_us.load()) / 1000.0);
    }
    if (makerThread != nullptr) {
        maker.stop.store(true);
        SetEvent(maker.want);
        makerThread->join(makerThread);
        std::printf("worker: %d failures\n", maker.failures.load());
        report("worker's texture making", maker.makeUs);
    }
    report("upload", upUs);
    report("draw calls", drawUs);
    report("Present", presentUs);
    report("whole frame", frameUs);
    report("frame start late", lateUs);
    DestroyWindow(hwnd);
    return 0;
}
