// kavCGui/draw/KavCDrawSwGradient.cpp
#include "kavCGui/draw/KavCDrawSwGradient.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <algorithm>
#include <cstring>

namespace {

// Entries lie back to back from here up to grad_cache_end, each a header followed by its colours,
// and grad_cache_size is the length of the whole block in bytes. Without a cache both pointers are
// null and the size is 0.
uint8_t *_kav_grad_cache_mem = nullptr;
uint8_t *grad_cache_end = nullptr;
uint32_t grad_cache_size = 0;
bool gradInited = false;

// Only one or two stops are held; a count outside that reads as the nearest.
uint32_t lastStop(const KavCGuiGradDsc_t *g) {
    return g->stops_count >= KAV_GRADIENT_MAX_STOPS ? KAV_GRADIENT_MAX_STOPS - 1 : 0;
}

// Rounded up so that the entry behind it stays aligned.
size_t entryBytes(int32_t size) {
    // The size passed in is the larger side, not the number of colours, so a vertical map for 100
    // x 20 reserves 100 colours and fills 20. The rounding takes 41 bytes to 48 and leaves 48 as
    // it is.
    return (sizeof(KavCGuiGradCache_t) + static_cast<size_t>(size) * sizeof(KavCGuiColor_t) + 7u) & ~static_cast<size_t>(7);
}

KavCGuiGradCache_t *entryAt(uint8_t *p) { return reinterpret_cast<KavCGuiGradCache_t *>(p); }

uint32_t keyOf(const KavCGuiGradDsc_t *g, int32_t w, int32_t h) {
    // The key only speeds up the search: different gradients may share one, so sameSource has the
    // last word.
    uint32_t k = 2166136261u;
    auto mixIn = [&](uint32_t v) { k = (k ^ v) * 16777619u; };
    for (uint32_t i = 0; i <= lastStop(g); i++) {
        mixIn(g->stops[i].color.full);
        mixIn(g->stops[i].frac);
    }
    mixIn(g->stops_count);
    mixIn(g->dir);
    mixIn(static_cast<uint32_t>(w) << 16 | static_cast<uint16_t>(h));
    return k;
}

bool sameSource(const KavCGuiGradCache_t *e, const KavCGuiGradDsc_t *g, int32_t w, int32_t h) {
    if (e->stops_count != g->stops_count || e->dir != g->dir || e->width != w || e->height != h) return false;
    // The counts are equal by now, so one lastStop serves both sides. With a single stop the
    // second one is ignored, whatever it holds.
    for (uint32_t i = 0; i <= lastStop(g); i++)
        if (e->stops[i].color.full != g->stops[i].color.full || e->stops[i].frac != g->stops[i].frac) return false;
    return true;
}

size_t entrySizeOf(const KavCGuiGradCache_t *e) { return entryBytes(e->size); }

}  // namespace

KavCGuiColor_t kav_gradient_calculate(const KavCGuiGradDsc_t *dsc, KavCGuiCoord_t range, KavCGuiCoord_t frac) {
    const uint32_t last = lastStop(dsc);
    const int32_t n = range, i = frac;
    // Stop positions are 256ths of the range. With stops at 0 and 255 and a range of 100, s0 is 0
    // and sl is 99; pixel 50 then gets t = 50 * 255 / 99 = 128 and u = 127.
    const int32_t s0 = (dsc->stops[0].frac * n) >> 8;
    if (i <= s0) return dsc->stops[0].color;
    const int32_t sl = (dsc->stops[last].frac * n) >> 8;
    // A single stop makes sl equal to s0, so one of the two tests returns. Past this point sl is
    // greater than s0, which keeps the divisor below above zero.
    if (i >= sl) return dsc->stops[last].color;
    // Two stops with s0 < i < s1.
    const uint32_t t = static_cast<uint32_t>((i - s0) * 255 / (sl - s0)), u = 255u - t;
    const KavCGuiColor_t c0 = dsc->stops[0].color, c1 = dsc->stops[1].color;
    KavCGuiColor_t r;
    r.ch.blue = static_cast<uint8_t>(kav_color_div255(c1.ch.blue * t + c0.ch.blue * u));
    r.ch.green = static_cast<uint8_t>(kav_color_div255(c1.ch.green * t + c0.ch.green * u));
    r.ch.red = static_cast<uint8_t>(kav_color_div255(c1.ch.red * t + c0.ch.red * u));
    r.ch.alpha = 255;
    return r;
}

// The result may point into the cache, where a later request can move or overwrite it: finish with
// one map before asking for the next, then pass it to kav_gradient_cleanup.
KavCGuiGradCache_t *kav_gradient_get(const KavCGuiGradDsc_t *g, KavCGuiCoord_t w, KavCGuiCoord_t h) {
    if (g == nullptr || g->dir == KAV_GRAD_DIR_NONE || w <= 0 || h <= 0) return nullptr;
    if (!gradInited) {
        // The first map ever starts from an empty cache of size 0.
        gradInited = true;
        kav_gradient_set_cache_size(0);
    }
    const int16_t count = g->dir == KAV_GRAD_DIR_HOR ? w : h;
    const int16_t size = std::max(w, h);
    const uint32_t key = keyOf(g, w, h);
    if (grad_cache_size > 0) {
        for (uint8_t *p = _kav_grad_cache_mem; p < grad_cache_end;) {
            KavCGuiGradCache_t *e = entryAt(p);
            // Entries are made with a life of 1, so a zero means unused space.
            if (e->life == 0) break;
            if (e->key == key && sameSource(e, g, w, h)) {
                e->life = (e->life + 1u) & 0x3FFFFFFFu;
                return e;
            }
            p += entrySizeOf(e);
        }
    }
    const size_t bytes = entryBytes(size);
    KavCGuiGradCache_t *item = nullptr;
    // A map larger than the whole cache gets a block of its own; with a cache size of 0 that is
    // every map.
    if (bytes > grad_cache_size) {
        item = static_cast<KavCGuiGradCache_t *>(kav_mem_alloc(bytes));
        if (item == nullptr) return nullptr;
        std::memset(item, 0, sizeof *item);
        item->not_cached = 1;
    } else {
        // Make room by dropping the least used entries first.
        while (static_cast<size_t>(grad_cache_end - _kav_grad_cache_mem) + bytes > grad_cache_size) {
            // The cache cannot be empty here, since the new entry would fit an empty one, and a
            // 30-bit life stays below UINT32_MAX, so a victim is found. On a tie the entry nearest
            // the start goes, which is the one made earliest.
            uint8_t *victim = nullptr;
            uint32_t minLife = UINT32_MAX;
            for (uint8_t *p = _kav_grad_cache_mem; p < grad_cache_end; p += entrySizeOf(entryAt(p))) {
                if (entryAt(p)->life < minLife) {
                    minLife = entryAt(p)->life;
                    victim = p;
                }
            }
            // Read the length before the move, which overwrites the victim's header.
            const size_t vBytes = entrySizeOf(entryAt(victim));
            uint8_t *next = victim + vBytes;
            const size_t tail = static_cast<size_t>(grad_cache_end - next);
            std::memmove(victim, next, tail);
            grad_cache_end -= vBytes;
            std::memset(grad_cache_end, 0, vBytes);
            // The maps moved with their entries.
            for (uint8_t *p = victim; p < grad_cache_end; p += entrySizeOf(entryAt(p)))
                entryAt(p)->map = reinterpret_cast<KavCGuiColor_t *>(p + sizeof(KavCGuiGradCache_t));
        }
        item = entryAt(grad_cache_end);
        std::memset(item, 0, sizeof *item);
        grad_cache_end += bytes;
    }
    item->key = key;
    item->size = size;
    item->count = count;
    item->life = 1u;
    item->map = reinterpret_cast<KavCGuiColor_t *>(reinterpret_cast<uint8_t *>(item) + sizeof(KavCGuiGradCache_t));
    std::memcpy(item->stops, g->stops, sizeof item->stops);
    item->stops_count = g->stops_count;
    item->dir = g->dir;
    item->width = w;
    item->height = h;
    for (int16_t i = 0; i < count; i++) item->map[i] = kav_gradient_calculate(g, count, i);
    return item;
}

void kav_gradient_cleanup(KavCGuiGradCache_t *grad) {
    if (grad != nullptr && grad->not_cached) kav_mem_free(grad);
}

// Frees the maps in the cache as well, so none of them may still be in use. The variables are
// reset before the allocation so that a failure leaves a valid state without a cache.
void kav_gradient_set_cache_size(uint32_t max_bytes) {
    kav_mem_free(_kav_grad_cache_mem);
    _kav_grad_cache_mem = nullptr;
    grad_cache_end = nullptr;
    grad_cache_size = 0;
    if (max_bytes == 0) return;
    // Without the block the renderer simply makes every map on its own.
    auto *mem = static_cast<uint8_t *>(kav_mem_alloc(max_bytes));
    if (mem == nullptr) return;
    std::memset(mem, 0, max_bytes);
    _kav_grad_cache_mem = mem;
    grad_cache_end = mem;
    grad_cache_size = max_bytes;
}

void kav_gradient_free_cache(void) { kav_gradient_set_cache_size(0); }
