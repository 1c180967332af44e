// kavCMedia/image/KavCMediaImageBuffer.cpp
#include "kavCMedia/image/KavCMediaImageBuffer.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include <cstring>

namespace {

// Creates, reads, blends into and releases RGBA pictures with 8-bit or 16-bit samples. The public
// functions of both kinds are thin fronts for shared templates, which differ only in record and
// sample type. Pixels and record are two separate allocations, so pixels can be detached and
// outlive the record. The size limits here bind the 8-bit kind only.
constexpr uint32_t kMaxSide = 65535;
constexpr uint64_t kMaxPixels = 100000000;

// The pixels and the record, zeroed; nothing stays allocated on failure.
template <typename Buf, typename Sample>
Buf *makeBuffer(uint32_t width, uint32_t height) {
    const uint64_t bytes = uint64_t{width} * height * 4 * sizeof(Sample);
    // Dividing back exposes a product that wrapped in 64 bits: two sides of 2^31 with 16-bit
    // samples need 2^65 bytes, which wraps to 0, and 0 does not divide back to the height. The
    // division needs a width other than 0, which both create functions ensure. The SIZE_MAX test
    // matters where size_t is 32 bits wide.
    if (bytes / (4 * sizeof(Sample)) / width != height || bytes > SIZE_MAX) return nullptr;
    Buf *buf = static_cast<Buf *>(kav_mem_alloc(sizeof(Buf)));
    if (buf == nullptr) return nullptr;
    void *px = kav_mem_alloc(static_cast<size_t>(bytes));
    if (px == nullptr) {
        kav_mem_free(buf);
        return nullptr;
    }
    std::memset(px, 0, static_cast<size_t>(bytes));
    buf->data = static_cast<Sample *>(px);
    buf->width = width;
    buf->height = height;
    return buf;
}

template <typename Buf>
void destroyBuffer(Buf **buf) {
    // The caller's pointer is cleared at the end, so a second call with the same variable returns
    // here.
    if (buf == nullptr || *buf == nullptr) return;
    kav_mem_free((*buf)->data);
    kav_mem_free(*buf);
    *buf = nullptr;
}

template <typename Buf>
auto detach(Buf *buf, uint32_t *out_width, uint32_t *out_height) -> decltype(buf->data) {
    // The sides are reported before they are zeroed below. Detaching again returns null with sides
    // 0.
    if (out_width != nullptr) *out_width = buf->width;
    if (out_height != nullptr) *out_height = buf->height;
    auto *px = buf->data;
    buf->data = nullptr;
    buf->width = 0;
    buf->height = 0;
    return px;
}

}  // namespace

KavCMedia_ImageBuffer_t *KavCMedia_ImageBuffer_create(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    // Both sides may pass the first test and still fail here: 20000 x 20000 is 400,000,000 pixels.
    if (uint64_t{width} * height > kMaxPixels) return nullptr;
    return makeBuffer<KavCMedia_ImageBuffer_t, uint8_t>(width, height);
}

void KavCMedia_ImageBuffer_destroy(KavCMedia_ImageBuffer_t **buf) { destroyBuffer(buf); }

uint32_t KavCMedia_ImageBuffer_getWidth(const KavCMedia_ImageBuffer_t *buf) {
    KAV_CHECK_RETURN(buf != NULL, 0);
    return buf->width;
}

uint32_t KavCMedia_ImageBuffer_getHeight(const KavCMedia_ImageBuffer_t *buf) {
    KAV_CHECK_RETURN(buf != NULL, 0);
    return buf->height;
}

// The pointer is borrowed: the record still owns the pixels, and destroying it ends their life.
// After a detach this gives null.
uint8_t *KavCMedia_ImageBuffer_getData(KavCMedia_ImageBuffer_t *buf) {
    KAV_CHECK_NULL(buf != NULL);
    return buf->data;
}

const uint8_t *KavCMedia_ImageBuffer_getDataConst(const KavCMedia_ImageBuffer_t *buf) {
    KAV_CHECK_NULL(buf != NULL);
    return buf->data;
}

// The pixels are not copied, so pointers taken earlier with getData refer to the block the caller
// now owns.
uint8_t *KavCMedia_ImageBuffer_detachData(KavCMedia_ImageBuffer_t *buf, uint32_t *out_width, uint32_t *out_height) {
    KAV_CHECK_NULL(buf != NULL);
    return detach(buf, out_width, out_height);
}

void KavCMedia_ImageBuffer_blendPixel(KavCMedia_ImageBuffer_t *buf, uint32_t x, uint32_t y, uint8_t r, uint8_t g,
                                      uint8_t b, uint8_t a) {
    // A zero alpha leaves the pixel as it is. Coordinates are unsigned, so a negative value
    // converted by the caller becomes huge and is dropped here.
    if (buf == nullptr || buf->data == nullptr || x >= buf->width || y >= buf->height || a == 0) return;
    const uint8_t src[4] = {r, g, b, a};
    // Rows have no padding: in a picture 100 wide, pixel (3, 2) starts at byte (200 + 3) * 4 =
    // 812.
    uint8_t *dst = buf->data + (static_cast<size_t>(y) * buf->width + x) * 4;
    KavCColorSpaces_blendRgba(src, dst, KAV_COLORSPACES_BLEND_OVER);
}

// Applies neither kMaxSide nor kMaxPixels; beyond the zero test, only the overflow check in
// makeBuffer limits the size.
KavCMedia_ImageBuffer16_t *KavCMedia_ImageBuffer16_create(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return nullptr;
    return makeBuffer<KavCMedia_ImageBuffer16_t, uint16_t>(width, height);
}

void KavCMedia_ImageBuffer16_destroy(KavCMedia_ImageBuffer16_t **buf) { destroyBuffer(buf); }

uint32_t KavCMedia_ImageBuffer16_getWidth(const KavCMedia_ImageBuffer16_t *buf) {
    KAV_CHECK_RETURN(buf != NULL, 0);
    return buf->width;
}

uint32_t KavCMedia_ImageBuffer16_getHeight(const KavCMedia_ImageBuffer16_t *buf) {
    KAV_CHECK_RETURN(buf != NULL, 0);
    return buf->height;
}

uint16_t *KavCMedia_ImageBuffer16_getData(KavCMedia_ImageBuffer16_t *buf) {
    KAV_CHECK_NULL(buf != NULL);
    return buf->data;
}

const uint16_t *KavCMedia_ImageBuffer16_getDataConst(const KavCMedia_ImageBuffer16_t *buf) {
    KAV_CHECK_NULL(buf != NULL);
    return buf->data;
}

uint16_t *KavCMedia_ImageBuffer16_detachData(KavCMedia_ImageBuffer16_t *buf, uint32_t *out_width,
                                             uint32_t *out_height) {
    KAV_CHECK_NULL(buf != NULL);
    return detach(buf, out_width, out_height);
}
