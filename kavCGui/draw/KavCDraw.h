// kavCGui/draw/KavCDraw.h
#pragma once
#include "kavCGui/draw/KavCDrawArc.h"
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawLine.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

// The draw layer: descriptors and front-ends. A front-end filters out what
// cannot be seen and hands the rest to the draw context's operation; a
// context without that operation draws nothing.

void kav_draw_init(void);  // nothing to set up
void kav_draw_wait_for_finish(KavCGuiDrawCtx_t *ctx);
