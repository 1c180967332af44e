// kavCMedia/image/vision/KavCVisionImage.cpp
#include "kavCMedia/image/vision/KavCVisionImage.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/vision/KavCVisionImage_internal.h"
#include "kavCMedia/image/vision/font/KavCVisionImageFont.h"

#include <cstring>

namespace {

// Keeps a reference-counted image object with a primary and a foreground pixel buffer, a growing
// list of rectangles, a JPEG buffer and some plain fields, and draws text and an icon onto the
// primary buffer. Pixels enter by copy through kav_vision_replace_slot, which checks sizes first;
// the data getters lend pointers into the object's own memory. create gives one reference, use
// adds one, and dispose frees the object with the last. The mutex guards only the count here, so
// callers sharing an image must order their other calls themselves.
constexpr uint64_t kMaxSide = 65535;
// The side limit alone would still let through over four thousand million pixels. With this one,
// three channels take at most 300000000 bytes.
constexpr uint64_t kMaxPixels = 100000000;

void freeSlot(KavVisionImageBuf_t **slot) {
    // Takes the address of the field so it can be cleared; a second call on the same slot then
    // does nothing.
    if (*slot == nullptr) return;
    kav_mem_free((*slot)->data);
    kav_mem_free(*slot);
    *slot = nullptr;
}

size_t slotBytes(const KavVisionImageBuf_t *s) {
    // Rows are packed without padding. dimRows steps through the pixels on the same assumption.
    return static_cast<size_t>(s->width) * static_cast<size_t>(s->height) * static_cast<size_t>(s->channels);
}

KavVisionImageBuf_t *copySlot(const KavVisionImageBuf_t *src) {
    // Null means either an empty source or a failed allocation; clone tells the two apart by
    // looking at the source slot.
    if (src == nullptr) return nullptr;
    return kav_vision_new_slot(src->width, src->height, src->channels, src->data);
}

kav_c_status_t setSlot(KavCVisionImage_t *image, KavVisionImageBuf_t **slot, const char *name, int width, int height,
                       int channels, const uint8_t *data) {
    // Must be tested before slot is used: the callers pass a null slot exactly when the image is
    // null.
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_%s: image must be non-NULL\n", name);
        return KAV_PARAM_ERR;
    }
    return kav_vision_replace_slot(slot, name, width, height, channels, data);
}

kav_c_status_t slotInfo(const KavCVisionImage_t *image, const KavVisionImageBuf_t *slot, const char *name, int *outWidth,
                        int *outHeight, int *outChannels) {
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_%s: image must be non-NULL\n", name);
        return KAV_PARAM_ERR;
    }
    // An empty slot is reported as KAV_INTERNAL_ERR, apart from the KAV_PARAM_ERR of a null image.
    // The outputs are left untouched in both cases.
    if (slot == nullptr) {
        KavCLog(0, "KavCVisionImage_%s: no image set\n", name);
        return KAV_INTERNAL_ERR;
    }
    // Each output is optional, so a caller can ask for the width alone.
    if (outWidth != nullptr) *outWidth = slot->width;
    if (outHeight != nullptr) *outHeight = slot->height;
    if (outChannels != nullptr) *outChannels = slot->channels;
    return KAV_OK;
}

void freeContents(KavCVisionImage_t *image) {
    freeSlot(&image->img);
    freeSlot(&image->fgImg);
    kav_mem_free(image->fgRects);
    // Pointers and counts are reset together because clear keeps the object in use: a stale
    // capacity would make addForegroundRect write through a null list.
    image->fgRects = nullptr;
    image->fgRectCount = 0;
    image->fgRectCapacity = 0;
    kav_mem_free(image->jpegBuf);
    image->jpegBuf = nullptr;
    image->jpegLen = 0;
}

const KavCVisionImageFont_t *fontOf(KavCVisionImageFontSize_t size, int *pixels) {
    // The pixel height goes out with the font because textOutSized sizes its band by it. Values
    // other than the two named sizes get the 14-pixel font.
    switch (size) {
    case KAV_VISION_IMAGE_FONT_SIZE_HIGH: *pixels = 22; return &g_kavVisionImageFont22;
    case KAV_VISION_IMAGE_FONT_SIZE_EXTREME: *pixels = 28; return &g_kavVisionImageFont28;
    default: *pixels = 14; return &g_kavVisionImageFont14;
    }
}

void dimRows(KavVisionImageBuf_t *s, int top, int bottom) {
    // Both bounds are inclusive. A band wholly outside the image ends up with bottom below top and
    // is skipped: in 100 rows, 120 to 130 becomes 120 to 99.
    if (bottom > s->height - 1) bottom = s->height - 1;
    if (top < 0) top = 0;
    if (bottom < top) return;
    const size_t rowBytes = static_cast<size_t>(s->width) * static_cast<size_t>(s->channels);
    uint8_t *p = s->data + static_cast<size_t>(top) * rowBytes;
    const size_t n = static_cast<size_t>(bottom - top + 1) * rowBytes;
    // Squeezes each byte into 128 to 191: 0 becomes 128, 200 becomes 50 | 128 = 178, and 255
    // becomes 191. Dimming the same rows again changes them further, as 128 turns into 160.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] >> 2) | 0x80);
}

}  // namespace

KavVisionImageBuf_t *kav_vision_new_slot(int width, int height, int channels, const uint8_t *data) {
    KavVisionImageBuf_t *s = static_cast<KavVisionImageBuf_t *>(kav_mem_alloc(sizeof(KavVisionImageBuf_t)));
    if (s == nullptr) return nullptr;
    s->width = width;
    s->height = height;
    s->channels = channels;
    // The three dimensions must be stored first, since slotBytes reads them from the slot.
    s->data = static_cast<uint8_t *>(kav_mem_alloc(slotBytes(s)));
    if (s->data == nullptr) {
        kav_mem_free(s);
        return nullptr;
    }
    // data must hold the full width * height * channels bytes. Neither pointer nor sizes are
    // checked here; replace_slot has checked them, and copySlot passes an existing slot.
    std::memcpy(s->data, data, slotBytes(s));
    return s;
}

kav_c_status_t kav_vision_replace_slot(KavVisionImageBuf_t **slot, const char *name, int width, int height,
                                       int channels, const uint8_t *data) {
    // Sizes in 64 bits: a product of two large sides must not wrap into a
    // small allocation that the copy then overruns.
    if (data == nullptr || width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
        static_cast<uint64_t>(width) > kMaxSide || static_cast<uint64_t>(height) > kMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
        KavCLog(0, "KavCVisionImage_%s: invalid width/height/channels, or data was NULL\n", name);
        return KAV_PARAM_ERR;
    }
    // The copy is made before the old slot is freed. A failed allocation therefore leaves the old
    // image in place, and data may even point into the pixels being replaced.
    KavVisionImageBuf_t *s = kav_vision_new_slot(width, height, channels, data);
    if (s == nullptr) {
        KavCLog(0, "KavCVisionImage_%s: allocation failed\n", name);
        return KAV_MEM_ERR;
    }
    freeSlot(slot);
    *slot = s;
    return KAV_OK;
}

kav_c_status_t KavCVisionImage_create(KavCVisionImage_t **outImage) {
    if (outImage == nullptr) {
        KavCLog(0, "KavCVisionImage_create: outImage must be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    KavCVisionImage_t *image = static_cast<KavCVisionImage_t *>(kav_mem_alloc(sizeof(KavCVisionImage_t)));
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_create: allocation failed\n");
        return KAV_MEM_ERR;
    }
    // Null pointers and zero counts from the start let dispose free an object that clone has only
    // partly filled.
    std::memset(image, 0, sizeof *image);
    image->mutex = KavCMutex_create();
    if (image->mutex == nullptr) {
        kav_mem_free(image);
        KavCLog(0, "KavCVisionImage_create: mutex allocation failed\n");
        return KAV_MEM_ERR;
    }
    image->refCount = 1;
    image->imageType = KAV_VISION_IMAGE_TYPE_RAW;
    *outImage = image;
    return KAV_OK;
}

void KavCVisionImage_use(KavCVisionImage_t *image) {
    if (image == nullptr) return;
    // The caller must already hold a reference; otherwise the image and its mutex could be freed
    // before the lock is taken.
    kav::MutexGuard lock(image->mutex);
    ++image->refCount;
}

void KavCVisionImage_dispose(KavCVisionImage_t **image) {
    if (image == nullptr || *image == nullptr) return;
    // The caller's pointer is cleared even if other references remain, so each holder gives up its
    // own reference just once.
    KavCVisionImage_t *im = *image;
    *image = nullptr;
    bool last;
    {
        // The inner scope releases the lock before the mutex can be destroyed. The result is kept
        // in last because the count must not be read again after unlocking: another thread may
        // have freed the object.
        kav::MutexGuard lock(im->mutex);
        last = --im->refCount <= 0;
    }
    if (!last) return;
    freeContents(im);
    // The mutex pointer lives inside the object, so it has to be destroyed before the object's
    // memory is freed.
    im->mutex->destroy(im->mutex);
    kav_mem_free(im);
}

kav_c_status_t KavCVisionImage_clone(const KavCVisionImage_t *src, KavCVisionImage_t **outImage) {
    if (src == nullptr || outImage == nullptr) {
        KavCLog(0, "KavCVisionImage_clone: src and outImage must both be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    KavCVisionImage_t *c = nullptr;
    // The copy starts with its own mutex and a count of 1, whatever the source's count. The source
    // is read without its lock, so it must not change during the call.
    const kav_c_status_t st = KavCVisionImage_create(&c);
    if (st != KAV_OK) return st;
    c->cameraId = src->cameraId;
    c->frameNumber = src->frameNumber;
    c->timestampUsec = src->timestampUsec;
    c->imageType = src->imageType;
    bool ok = true;
    c->img = copySlot(src->img);
    // A null copy is a failure only if the source had a buffer.
    ok = ok && (src->img == nullptr || c->img != nullptr);
    c->fgImg = copySlot(src->fgImg);
    ok = ok && (src->fgImg == nullptr || c->fgImg != nullptr);
    if (ok && src->fgRectCount > 0) {
        const size_t n = static_cast<size_t>(src->fgRectCount);
        c->fgRects = static_cast<KavCVisionImageRect_t *>(kav_mem_alloc(n * sizeof(KavCVisionImageRect_t)));
        if (c->fgRects == nullptr) {
            ok = false;
        } else {
            std::memcpy(c->fgRects, src->fgRects, n * sizeof(KavCVisionImageRect_t));
            // Capacity is set to the exact count, so the next rectangle added to the clone makes
            // the list grow.
            c->fgRectCount = c->fgRectCapacity = src->fgRectCount;
        }
    }
    if (ok && src->jpegBuf != nullptr) {
        c->jpegBuf = static_cast<uint8_t *>(kav_mem_alloc(src->jpegLen));
        if (c->jpegBuf == nullptr) {
            ok = false;
        } else {
            std::memcpy(c->jpegBuf, src->jpegBuf, src->jpegLen);
            // The length is set only once the buffer exists, so a failed copy does not leave a
            // length without bytes.
            c->jpegLen = src->jpegLen;
        }
    }
    if (!ok) {
        // Frees whatever was copied so far, as the remaining fields are still null. outImage is
        // not written on failure.
        KavCVisionImage_dispose(&c);
        return KAV_MEM_ERR;
    }
    *outImage = c;
    return KAV_OK;
}

kav_c_status_t KavCVisionImage_clear(KavCVisionImage_t *image) {
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_clear: image must be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    // The reference count and mutex stay, so every other holder sees the emptied image too.
    // Pointers obtained earlier from the data getters no longer point to live memory.
    freeContents(image);
    image->cameraId = 0;
    image->frameNumber = 0;
    image->timestampUsec = 0;
    image->imageType = KAV_VISION_IMAGE_TYPE_RAW;
    return KAV_OK;
}

kav_c_status_t KavCVisionImage_setCameraId(KavCVisionImage_t *image, int cameraId) {
    if (image == nullptr) return KAV_PARAM_ERR;
    image->cameraId = cameraId;
    return KAV_OK;
}
// A null image reads as 0, which cannot be told from a stored 0; the frame number and timestamp
// getters do the same.
int KavCVisionImage_getCameraId(const KavCVisionImage_t *image) { return image != nullptr ? image->cameraId : 0; }

kav_c_status_t KavCVisionImage_setFrameNumber(KavCVisionImage_t *image, int frameNumber) {
    if (image == nullptr) return KAV_PARAM_ERR;
    image->frameNumber = frameNumber;
    return KAV_OK;
}
int KavCVisionImage_getFrameNumber(const KavCVisionImage_t *image) { return image != nullptr ? image->frameNumber : 0; }

kav_c_status_t KavCVisionImage_setTimestamp(KavCVisionImage_t *image, int64_t timestampUsec) {
    if (image == nullptr) return KAV_PARAM_ERR;
    image->timestampUsec = timestampUsec;
    return KAV_OK;
}
int64_t KavCVisionImage_getTimestamp(const KavCVisionImage_t *image) {
    return image != nullptr ? image->timestampUsec : 0;
}

kav_c_status_t KavCVisionImage_setImageType(KavCVisionImage_t *image, KavCVisionImageType_t type) {
    if (image == nullptr) return KAV_PARAM_ERR;
    image->imageType = type;
    return KAV_OK;
}
KavCVisionImageType_t KavCVisionImage_getImageType(const KavCVisionImage_t *image) {
    return image != nullptr ? image->imageType : KAV_VISION_IMAGE_TYPE_RAW;
}

kav_c_status_t KavCVisionImage_setImageData(KavCVisionImage_t *image, int width, int height, int channels,
                                           const uint8_t *data) {
    // The field's address is formed only for a non-null image; setSlot then logs and reports the
    // null case.
    return setSlot(image, image != nullptr ? &image->img : nullptr, "setImageData", width, height, channels, data);
}

kav_c_status_t KavCVisionImage_getImageInfo(const KavCVisionImage_t *image, int *outWidth, int *outHeight,
                                           int *outChannels) {
    return slotInfo(image, image != nullptr ? image->img : nullptr, "getImageInfo", outWidth, outHeight, outChannels);
}

uint8_t *KavCVisionImage_getImageData(KavCVisionImage_t *image) {
    // The pointer is borrowed and writable. It holds until the image data is set again, the image
    // is cleared or the last reference goes.
    return image != nullptr && image->img != nullptr ? image->img->data : nullptr;
}

bool KavCVisionImage_hasImage(const KavCVisionImage_t *image) { return image != nullptr && image->img != nullptr; }

kav_c_status_t KavCVisionImage_setForegroundImageData(KavCVisionImage_t *image, int width, int height, int channels,
                                                     const uint8_t *data) {
    return setSlot(image, image != nullptr ? &image->fgImg : nullptr, "setForegroundImageData", width, height,
                   channels, data);
}

kav_c_status_t KavCVisionImage_getForegroundImageInfo(const KavCVisionImage_t *image, int *outWidth, int *outHeight,
                                                     int *outChannels) {
    return slotInfo(image, image != nullptr ? image->fgImg : nullptr, "getForegroundImageInfo", outWidth, outHeight,
                    outChannels);
}

uint8_t *KavCVisionImage_getForegroundImageData(KavCVisionImage_t *image) {
    return image != nullptr && image->fgImg != nullptr ? image->fgImg->data : nullptr;
}

bool KavCVisionImage_hasForegroundImage(const KavCVisionImage_t *image) {
    return image != nullptr && image->fgImg != nullptr;
}

kav_c_status_t KavCVisionImage_addForegroundRect(KavCVisionImage_t *image, const KavCVisionImageRect_t *rect) {
    if (image == nullptr || rect == nullptr) {
        KavCLog(0, "KavCVisionImage_addForegroundRect: image and rect must both be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    if (image->fgRectCount >= image->fgRectCapacity) {
        // Tested before doubling, so that the new capacity cannot overflow an int.
        if (image->fgRectCapacity > INT32_MAX / 2) {
            KavCLog(0, "KavCVisionImage_addForegroundRect: allocation failed\n");
            return KAV_MEM_ERR;
        }
        // Capacities run 8, 16, 32 and so on for a new list. A clone with 3 entries goes to 8, and
        // one with 10 goes to 20.
        const int capacity = image->fgRectCapacity < 8 ? 8 : image->fgRectCapacity * 2;
        KavCVisionImageRect_t *grown = static_cast<KavCVisionImageRect_t *>(
            kav_mem_alloc(static_cast<size_t>(capacity) * sizeof(KavCVisionImageRect_t)));
        if (grown == nullptr) {
            KavCLog(0, "KavCVisionImage_addForegroundRect: allocation failed\n");
            return KAV_MEM_ERR;
        }
        // The first growth has no old list, and memcpy must not be given a null source even for
        // zero bytes.
        if (image->fgRectCount > 0)
            std::memcpy(grown, image->fgRects, static_cast<size_t>(image->fgRectCount) * sizeof(KavCVisionImageRect_t));
        // The old list is freed only after the new one is filled, so a failed allocation above
        // loses no rectangles.
        kav_mem_free(image->fgRects);
        image->fgRects = grown;
        image->fgRectCapacity = capacity;
    }
    image->fgRects[image->fgRectCount++] = *rect;
    return KAV_OK;
}

int KavCVisionImage_getForegroundRectCount(const KavCVisionImage_t *image) {
    return image != nullptr ? image->fgRectCount : 0;
}

kav_c_status_t KavCVisionImage_getForegroundRect(const KavCVisionImage_t *image, int index,
                                                KavCVisionImageRect_t *outRect) {
    // The range check also covers an empty list, whose pointer may be null: with a count of 0 no
    // index passes.
    if (image == nullptr || outRect == nullptr || index < 0 || index >= image->fgRectCount) {
        KavCLog(0, "KavCVisionImage_getForegroundRect: image/outRect must be non-NULL and index must be in range\n");
        return KAV_PARAM_ERR;
    }
    *outRect = image->fgRects[index];
    return KAV_OK;
}

void KavCVisionImage_clearForegroundRects(KavCVisionImage_t *image) {
    // The memory and its capacity are kept, so refilling the list does not allocate until it
    // outgrows them.
    if (image != nullptr) image->fgRectCount = 0;
}

kav_c_status_t KavCVisionImage_bandDim(KavCVisionImage_t *image, int top, int bottom) {
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_bandDim: image must be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    if (image->img == nullptr) {
        KavCLog(0, "KavCVisionImage_bandDim: no primary image set\n");
        return KAV_INTERNAL_ERR;
    }
    dimRows(image->img, top, bottom);
    return KAV_OK;
}

kav_c_status_t KavCVisionImage_textOut(KavCVisionImage_t *image, int x, int y, const char *text) {
    return KavCVisionImage_textOutSized(image, x, y, text, KAV_VISION_IMAGE_FONT_SIZE_NORMAL);
}

kav_c_status_t KavCVisionImage_textOutSized(KavCVisionImage_t *image, int x, int y, const char *text,
                                           KavCVisionImageFontSize_t size) {
    if (image == nullptr || text == nullptr) {
        KavCLog(0, "KavCVisionImage_textOut: image and text must both be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    KavVisionImageBuf_t *s = image->img;
    if (s == nullptr) {
        KavCLog(0, "KavCVisionImage_textOut: no primary image set\n");
        return KAV_INTERNAL_ERR;
    }
    int pixels = 0;
    const KavCVisionImageFont_t *font = fontOf(size, &pixels);
    // y is the lowest row of the band. In a 100-row image, y = 150 is drawn at row 99, and a
    // 14-pixel font then dims rows 85 to 99.
    const int bottom = y < s->height - 1 ? y : s->height - 1;
    // The band is as high as the font: descenders fall below it.
    const int64_t top = int64_t{bottom} - pixels;
    // top is 64-bit because subtracting from a very negative y could leave the int range. For a
    // negative y the band is empty, so no row is dimmed. Dimming has to come before the text, or
    // the glyphs would be dimmed with the background.
    dimRows(s, top > 0 ? static_cast<int>(top) : 0, bottom);
    KavCVisionImageFont_drawText(s->data, s->width, s->height, s->channels, font, x, bottom, text);
    return KAV_OK;
}

kav_c_status_t KavCVisionImage_drawCameraIcon(KavCVisionImage_t *image, int x, int y, KavCVisionImageFontSize_t size) {
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_drawCameraIcon: image must be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    KavVisionImageBuf_t *s = image->img;
    if (s == nullptr) {
        KavCLog(0, "KavCVisionImage_drawCameraIcon: no primary image set\n");
        return KAV_INTERNAL_ERR;
    }
    int pixels = 0;
    const KavCVisionImageFont_t *font = fontOf(size, &pixels);
    // The icon is a glyph of the same fonts, so a font without this code point ends in
    // KAV_INTERNAL_ERR with the image unchanged.
    const KavCVisionImageGlyphDsc_t *g = KavCVisionImageFont_findGlyph(font, 0xF030);
    if (g == nullptr) {
        KavCLog(0, "KavCVisionImage_drawCameraIcon: camera icon glyph not found\n");
        return KAV_INTERNAL_ERR;
    }
    // Unlike text, the icon gets no dimmed band, and y is passed on without being clamped to the
    // last row.
    KavCVisionImageFont_blitGlyph(s->data, s->width, s->height, s->channels, font, x, y, g);
    return KAV_OK;
}

void KavCVisionImage_pixelConvertRgbMax(const uint8_t *srcRgb, uint8_t *destRgb) {
    if (srcRgb == nullptr || destRgb == nullptr) return;
    uint32_t m = srcRgb[0];
    if (srcRgb[1] > m) m = srcRgb[1];
    if (srcRgb[2] > m) m = srcRgb[2];
    // Adding 1 avoids dividing by zero for black and keeps results below 255. The pixel 100, 50, 0
    // is divided by 101 and gives 252, 126, 0; a brightest channel of 1 reaches only 127.
    m += 1;
    // Results are gathered here first, so destRgb may be the same pixel as srcRgb.
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(srcRgb[i] * 255u / m);
    std::memcpy(destRgb, out, 3);
}
