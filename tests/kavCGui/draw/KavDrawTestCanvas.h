// tests/kavCGui/draw/KavDrawTestCanvas.h
#pragma once
// A software draw context over a buffer of its own, for the renderer tests:
// the buffer covers (x, y) .. (x + w - 1, y + h - 1), the clip is the buffer
// until a test narrows it, and the pixels start as `fill`.
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include "kavCCoreLib/hash/KavCChecksum.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavtest {

struct DrawCanvas {
    KavCGuiDrawSwCtx_t sw{};
    KavCGuiArea_t bufArea;
    KavCGuiArea_t clip;
    std::vector<KavCGuiColor_t> px;
    int w;
    DrawCanvas(int x, int y, int width, int height, uint32_t fill = 0)
        : bufArea{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                  static_cast<KavCGuiCoord_t>(x + width - 1), static_cast<KavCGuiCoord_t>(y + height - 1)},
          clip(bufArea), px(static_cast<size_t>(width) * static_cast<size_t>(height)), w(width) {
        kav_draw_sw_init_ctx(nullptr, ctx());
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &bufArea;
        sw.base_draw.clip_area = &clip;
        for (auto &p : px) p.full = fill;
    }
    KavCGuiDrawCtx_t *ctx() { return &sw.base_draw; }
    KavCGuiColor_t at(int x, int y) const {
        return px[static_cast<size_t>((y - bufArea.y1) * w + (x - bufArea.x1))];
    }
    uint32_t crc() const {
        return KavCHash_Crc32_compute(reinterpret_cast<const uint8_t *>(px.data()), static_cast<uint32_t>(px.size() * 4));
    }
};

}  // namespace kavtest
