// kavCGui/core/KavCGuiRefr.h
#pragma once
#include "kavCGui/util/KavCGuiArea.h"

typedef struct _KavCGuiDisp_t KavCGuiDisp_t;
typedef struct _KavCGuiTimer_t KavCGuiTimer_t;

// Invalidation and refresh. This holds the invalid-area list that layout and
// screens mark, and the displays' refresh timer. Drawing the invalid areas
// and flushing them come with the renderer; until then a refresh lays out
// the screens and keeps the invalid areas for the drawing to come.

// Adds an area (clipped to the screen) to the display's invalid areas (null
// display: the default one; null area: drop them all) and resumes its
// refresh timer.
void _kav_inv_area(KavCGuiDisp_t *disp, const KavCGuiArea_t *area);
// The refresh timer's callback; its user data is the display.
void _kav_disp_refr_timer(KavCGuiTimer_t *timer);
void _kav_refr_init(void);
KavCGuiDisp_t *_kav_refr_get_disp_refreshing(void);
void _kav_refr_set_disp_refreshing(KavCGuiDisp_t *disp);
