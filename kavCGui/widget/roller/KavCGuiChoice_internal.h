// kavCGui/widget/roller/KavCGuiChoice_internal.h
#pragma once
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/font/KavCBiDi.h"
#include "kavCGui/font/KavCFont.h"

#include <cstdint>

// Small helpers shared by the option widgets (roller, drop-down).

// A part's text alignment with the automatic one settled for `text`.
inline KavCGuiTextAlign_t kavChoiceTextAlign(const KavCGuiObject_t *obj, KavCGuiPart_t part, const char *text) {
    auto align = static_cast<KavCGuiTextAlign_t>(kav_obj_get_style_prop(obj, part, KAV_STYLE_TEXT_ALIGN).num);
    auto dir = static_cast<KavCGuiBaseDir_t>(kav_obj_get_style_prop(obj, part, KAV_STYLE_BASE_DIR).num);
    kav_bidi_calculate_align(&align, &dir, text != nullptr ? text : "");
    return align;
}

inline const KavCGuiFont_t *kavChoiceFont(const KavCGuiObject_t *obj, KavCGuiPart_t part) {
    return static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, part, KAV_STYLE_TEXT_FONT).ptr);
}

inline int32_t kavChoiceFontHeight(const KavCGuiObject_t *obj, KavCGuiPart_t part) {
    const KavCGuiFont_t *f = kavChoiceFont(obj, part);
    return f != nullptr ? kav_font_get_line_height(f) : 0;
}

// Number of options in a "\n"-separated text (an empty text is one option),
// saturating at 0xFFFF.
inline uint16_t kavChoiceCountOptions(const char *text) {
    uint32_t n = 1;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == '\n' && n < 0xFFFFu) ++n;
    return static_cast<uint16_t>(n);
}

// Copies option `id` of a "\n"-separated text into buf: at most size - 1
// bytes, terminated; nothing for size 0.
inline void kavChoiceCopyOption(const char *text, uint32_t id, char *buf, uint32_t size) {
    if (buf == nullptr || size == 0) return;
    uint32_t line = 0;
    const char *p = text != nullptr ? text : "";
    while (*p != '\0' && line < id) {
        if (*p == '\n') ++line;
        ++p;
    }
    uint32_t n = 0;
    if (line == id)
        while (p[n] != '\0' && p[n] != '\n' && n + 1 < size) {
            buf[n] = p[n];
            ++n;
        }
    buf[n] = '\0';
}
