// kavCGui/widget/textview/KavCGuiTextView_internal.h
#pragma once
// What the text view's files share: row layout and the geometry read from it
// (KavCGuiTextViewRows.cpp), the cursor and editing (KavCGuiTextViewEdit.cpp),
// the pointer (KavCGuiTextViewPointer.cpp) and drawing
// (KavCGuiTextViewDraw.cpp); the class, its event handler and its settings
// are in KavCGuiTextView.cpp.
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/util/KavCGuiStyle.h"
#include "kavCGui/widget/textview/KavCGuiTextView.h"

#include <algorithm>
#include <cstdint>

namespace kav::textview {

// Drag-flags bit: the last full layout ran out of memory part way.
constexpr uint8_t kRowsPartial = 0x04;

inline KavCGuiTextView_t *asTv(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiTextView_t *>(obj); }
inline const KavCGuiTextView_t *asTv(const KavCGuiObject_t *obj) {
    return reinterpret_cast<const KavCGuiTextView_t *>(obj);
}
inline KavCGuiTextView_t *view(KavCGuiObject_t *obj) {
    return obj != nullptr && obj->class_p == &kav_textview_class ? asTv(obj) : nullptr;
}
inline const KavCGuiTextView_t *view(const KavCGuiObject_t *obj) {
    return obj != nullptr && obj->class_p == &kav_textview_class ? asTv(obj) : nullptr;
}

inline KavCGuiCoord_t clampCoord(int64_t v) {
    return static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

inline uint32_t selMin(const KavCGuiTextView_t *tv) { return std::min(tv->cursor, tv->anchor); }
inline uint32_t selMax(const KavCGuiTextView_t *tv) { return std::max(tv->cursor, tv->anchor); }
inline bool readOnly(const KavCGuiTextView_t *tv) { return (tv->flags & KAV_TEXTVIEW_F_READ_ONLY) != 0; }

struct Metrics {
    const KavCGuiFont_t *font;
    int32_t letter_space;
    int32_t line_height;
    int32_t row_height;
    int32_t space_adv;
    int32_t tab_adv;
};

// --- Row layout (KavCGuiTextViewRows.cpp) ----------------------------------

Metrics metricsGet(const KavCGuiTextView_t *tv);
// Advance of the letter at pos whose left edge lies x pixels from its row's
// start; *next receives the offset after it.
int32_t advance(const KavCGuiTextBuffer_t *b, const Metrics &m, uint32_t pos, int32_t x, uint32_t *next);
uint32_t rowEnd(const KavCGuiTextView_t *tv, uint32_t r);
// Whether row r continues in the next row without a line break.
bool rowWraps(const KavCGuiTextView_t *tv, uint32_t r);
uint32_t rowOf(const KavCGuiTextView_t *tv, uint32_t pos);
int32_t xInRow(const KavCGuiTextView_t *tv, const Metrics &m, uint32_t r, uint32_t pos);
// The offset at pixel column x of row r (the hit rule).
uint32_t posInRow(const KavCGuiTextView_t *tv, const Metrics &m, uint32_t r, int32_t x);
int32_t digitAdvance(const Metrics &m);
int32_t gutterPad(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, const Metrics &m);
void layoutAll(KavCGuiTextView_t *tv);
// The buffer's listener: only the rows of the lines the edit touched are
// laid out again; the others move.
void rowsChanged(void *user, KavCGuiTextBuffer_t *b, const KavCGuiTextChange_t *c);
// Lays everything out again when the wrap width, font, letter space or tab
// advance changed since the last layout.
void maybeRelayout(KavCGuiTextView_t *tv);
KavCGuiArea_t contentArea(const KavCGuiTextView_t *tv);
KavCGuiArea_t cursorArea(KavCGuiTextView_t *tv, const Metrics &m);

// --- The cursor and editing (KavCGuiTextViewEdit.cpp) ----------------------

void blinkCb(void *var, int32_t v);
void blinkStart(KavCGuiTextView_t *tv);
// Sends the cursor event; false when the view did not survive it.
bool sendCursor(KavCGuiTextView_t *tv);
void scrollToCursorImpl(KavCGuiTextView_t *tv);
void moveCursor(KavCGuiTextView_t *tv, uint32_t pos, bool extend, bool keepX);
void onKey(KavCGuiTextView_t *tv, uint32_t k);

// --- The pointer (KavCGuiTextViewPointer.cpp) ------------------------------

void onPointer(KavCGuiTextView_t *tv, KavCGuiEventCode_t code);

// --- Drawing (KavCGuiTextViewDraw.cpp) -------------------------------------

void drawMain(KavCGuiTextView_t *tv, KavCGuiEvent_t *e);
void drawCursor(KavCGuiTextView_t *tv, KavCGuiEvent_t *e);

}  // namespace kav::textview
