// kavCGui/widget/video/KavCGui3DCanvas.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// A widget that owns one video layer and keeps it in step with itself: the
// picture (BGRA or YUV 4:2:0) shows inside the content area, letterboxed
// unless stretched, clipped to what of the widget is on screen, and stacked
// among the other canvases as the widgets are stacked in the tree. The layer
// lies under the GUI, which the canvas punches open where its picture is;
// a compositor surface mirrors the picture's rectangle. Without video layers
// the canvas is a plain black rectangle. GUI thread only.

typedef struct KavCGui3DCanvas_t {
    KavCGuiObject_t obj;
    int32_t layer;    // video layer index, -1 when none
    int32_t surface;  // compositor surface id, -1 when none
    int32_t pic_w, pic_h;
    uint8_t stretch;
    uint8_t punched;
    uint8_t shown;
    KavCGuiArea_t last_area;
} KavCGui3DCanvas_t;

extern const KavCGuiObjClass_t KavCGui3DCanvas_class;

KavCGuiObject_t *KavCGui3DCanvas_create(KavCGuiObject_t *parent);
bool KavCGui3DCanvas_isAccelerated(const KavCGuiObject_t *canvas);
bool KavCGui3DCanvas_setYuv420(KavCGuiObject_t *canvas, const uint8_t *y, int32_t y_stride, const uint8_t *u,
                               int32_t u_stride, const uint8_t *v, int32_t v_stride, int32_t width, int32_t height,
                               bool bt709);
bool KavCGui3DCanvas_setBgra(KavCGuiObject_t *canvas, const void *pixels, int32_t width, int32_t height,
                             int32_t stride);
void KavCGui3DCanvas_clear(KavCGuiObject_t *canvas);
void KavCGui3DCanvas_refresh(KavCGuiObject_t *canvas);
void KavCGui3DCanvas_setFit(KavCGuiObject_t *canvas, bool stretch);

// The look of a surface for pictures, shared with the video view: black,
// opaque, no border, padding or rounding, and no scrolling (local styles).
void _KavCGui3DCanvas_styleAsScreen(KavCGuiObject_t *obj);
// The picture area and whether the picture is visible, as placing computes
// them (for the refresh's punch and for tests).
bool _KavCGui3DCanvas_pictureArea(const KavCGuiObject_t *canvas, KavCGuiArea_t *area);
