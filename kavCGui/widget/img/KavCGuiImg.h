// kavCGui/widget/img/KavCGuiImg.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/image/KavCImageDecoder.h"

#include <cstdint>

// The image widget: shows an image descriptor (borrowed), a file path or a
// symbol text (both copied), sized to the image, optionally zoomed and
// rotated about a pivot, and shifted by an offset that makes the image repeat
// over the content area. Its hit test, cover check and extra draw size follow
// the transformed image. GUI thread only.

typedef uint8_t KavCGuiImgSizeMode_t;
enum : uint8_t {
    KAV_IMG_SIZE_MODE_VIRTUAL = 0,  // self size is the image; a transformed image may draw outside it
    KAV_IMG_SIZE_MODE_REAL = 1,     // self size is the transformed image
};

typedef struct KavCGuiImg_t {
    KavCGuiObject_t obj;
    const void *src;        // a descriptor is the caller's; a path or symbol text is owned
    KavCGuiPoint_t offset;  // within one image width and height
    KavCGuiCoord_t w;
    KavCGuiCoord_t h;
    uint16_t angle;         // tenths of a degree
    KavCGuiPoint_t pivot;   // relative to the image's top-left corner
    uint16_t zoom;          // 256 = 1x
    uint8_t src_type : 2;
    uint8_t cf : 5;
    uint8_t antialias : 1;
    uint8_t size_mode : 2;
    uint8_t kept : 1;
} KavCGuiImg_t;

extern const KavCGuiObjClass_t kav_img_class;

KavCGuiObject_t *kav_img_create(KavCGuiObject_t *parent);  // null without memory
void kav_img_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_img_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_img_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// A path or symbol text is copied unless it is the pointer already shown;
// without memory for the copy nothing changes.
void kav_img_set_src(KavCGuiObject_t *obj, const void *src);
const void *kav_img_get_src(const KavCGuiObject_t *obj);
// Kept within one image width (height), keeping the value's sign; an image
// of width (height) 0 stores 0.
void kav_img_set_offset_x(KavCGuiObject_t *obj, KavCGuiCoord_t x);
void kav_img_set_offset_y(KavCGuiObject_t *obj, KavCGuiCoord_t y);
KavCGuiCoord_t kav_img_get_offset_x(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_img_get_offset_y(const KavCGuiObject_t *obj);
void kav_img_set_angle(KavCGuiObject_t *obj, int16_t angle);  // tenths of a degree, kept below 3600
uint16_t kav_img_get_angle(const KavCGuiObject_t *obj);
void kav_img_set_pivot(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y);
void kav_img_get_pivot(const KavCGuiObject_t *obj, KavCGuiPoint_t *pivot);
void kav_img_set_zoom(KavCGuiObject_t *obj, uint16_t zoom);  // 0 is stored as 1
uint16_t kav_img_get_zoom(const KavCGuiObject_t *obj);
void kav_img_set_antialias(KavCGuiObject_t *obj, bool antialias);
bool kav_img_get_antialias(const KavCGuiObject_t *obj);
void kav_img_set_size_mode(KavCGuiObject_t *obj, KavCGuiImgSizeMode_t mode);
KavCGuiImgSizeMode_t kav_img_get_size_mode(const KavCGuiObject_t *obj);
// Width and height of the transformed image (w x h with the style's and the
// widget's zoom and angle about the pivot).
KavCGuiPoint_t kav_img_get_transformed_size(const KavCGuiObject_t *obj);
