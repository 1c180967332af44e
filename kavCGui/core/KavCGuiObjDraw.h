// kavCGui/core/KavCGuiObjDraw.h
#pragma once
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/draw/KavCDraw.h"

#include <cstdint>

// Draw descriptors filled from an object's resolved styles for one part,
// with the object's opacities and colour filter applied; how far an object
// draws outside its area; the record of the draw-part events.
//
// Opacities of 2 or less count as transparent and 253 or more as opaque;
// scaling x by o is x * o >> 8. The caller initialises a descriptor with its
// _dsc_init first; a rectangle descriptor whose bg_opa, border_opa,
// outline_opa, shadow_opa or bg_img_opa the caller set to 0 keeps that
// feature off.

// Sent with KAV_EVENT_DRAW_PART_BEGIN and _END; owned by the drawing function.
typedef struct KavCGuiObjDrawPartDsc_t {
    KavCGuiDrawCtx_t *draw_ctx;
    const KavCGuiObjClass_t *class_p;  // the class that draws
    uint32_t type;                     // numbered by that class
    KavCGuiArea_t *draw_area;
    KavCGuiDrawRectDsc_t *rect_dsc;
    KavCGuiDrawLineDsc_t *line_dsc;
    KavCGuiDrawArcDsc_t *arc_dsc;
    const KavCGuiPoint_t *p1;
    const KavCGuiPoint_t *p2;
    uint32_t part;
    uint32_t id;  // index of the item, for widgets drawing many
    KavCGuiCoord_t radius;
    KavCGuiDrawLabelDsc_t *label_dsc;  // the text's, for widgets drawing texts in items
} KavCGuiObjDrawPartDsc_t;

void kav_gui_obj_init_draw_rect_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawRectDsc_t *draw_dsc);
void kav_gui_obj_init_draw_label_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawLabelDsc_t *draw_dsc);
void kav_gui_obj_init_draw_img_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawImgDsc_t *draw_dsc);
void kav_gui_obj_init_draw_line_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawLineDsc_t *draw_dsc);
void kav_gui_obj_init_draw_arc_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawArcDsc_t *draw_dsc);
// What a part's shadow, outline and transform need beyond the object's area.
KavCGuiCoord_t kav_gui_obj_calculate_ext_draw_size(KavCGuiObject_t *obj, uint32_t part);
void kav_gui_obj_draw_dsc_init(KavCGuiObjDrawPartDsc_t *dsc, KavCGuiDrawCtx_t *draw_ctx);
// True when both the class and the type are the descriptor's.
bool kav_gui_obj_draw_part_check_type(const KavCGuiObjDrawPartDsc_t *dsc, const KavCGuiObjClass_t *class_p,
                                      uint32_t type);
