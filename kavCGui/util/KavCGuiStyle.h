// kavCGui/util/KavCGuiStyle.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>
#include <cstring>

// Style records: small sets of property/value pairs, the built-in property
// identifiers with their value kinds, flags and defaults, the registry of
// custom properties, and the generated shared-style setters. GUI thread only.

typedef struct _KavCGuiFont_t KavCGuiFont_t;

typedef uint16_t KavCGuiStyleProp_t;
enum : uint16_t {
    KAV_STYLE_PROP_INV = 0,
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) KAV_STYLE_##NAME = id,
#define KAV_STYLE_DEFAULT_FONT 0
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_DEFAULT_FONT
#undef KAV_STYLE_PROP
    _KAV_STYLE_LAST_BUILT_IN_PROP = 111,
    _KAV_STYLE_NUM_BUILT_IN_PROPS = 112,
    KAV_STYLE_PROP_ANY = 0xFFFF,
};

// Property flags.
enum : uint8_t {
    KAV_STYLE_PROP_FLAG_NONE = 0,
    KAV_STYLE_PROP_FLAG_INHERIT = 1,
    KAV_STYLE_PROP_FLAG_EXT_DRAW = 2,
    KAV_STYLE_PROP_FLAG_LAYOUT = 4,
};

// KAV_STYLE_RADIUS value for a full circle.
enum : int16_t { KAV_RADIUS_CIRCLE = 0x7FFF };

typedef union KavCGuiStyleValue_t {
    int32_t num;
    const void *ptr;
    KavCGuiColor_t color;
} KavCGuiStyleValue_t;
static_assert(sizeof(KavCGuiStyleValue_t) == 8, "style values are 8-byte unions");

typedef struct KavCGuiStyleConstProp_t {
    KavCGuiStyleProp_t prop;  // 0 closes a constant list
    KavCGuiStyleValue_t value;
} KavCGuiStyleConstProp_t;

typedef struct KavCGuiStyle_t {
    union {
        KavCGuiStyleValue_t value1;               // exactly one property
        uint8_t *values_and_props;                // two or more: values, then 16-bit identifiers
        const KavCGuiStyleConstProp_t *const_props;  // is_const
    } v_p;
    uint16_t prop1 : 15;
    uint16_t is_const : 1;
    uint8_t has_group;  // bit g once a property of group g was stored
    uint8_t prop_cnt;
} KavCGuiStyle_t;

void kav_style_init(KavCGuiStyle_t *style);
void kav_style_reset(KavCGuiStyle_t *style);
// Stores or replaces; out of memory leaves the style as it was.
void kav_style_set_prop(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t value);
bool kav_style_get_prop(const KavCGuiStyle_t *style, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t *value);
bool kav_style_remove_prop(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop);
bool kav_style_is_empty(const KavCGuiStyle_t *style);
KavCGuiStyleValue_t kav_style_prop_get_default(KavCGuiStyleProp_t prop);
uint8_t _kav_style_get_prop_group(KavCGuiStyleProp_t prop);
uint8_t _kav_style_prop_lookup_flags(KavCGuiStyleProp_t prop);
// A custom property with these flags: 112, 113, ... or 0 (nothing registered)
// when memory runs out or all 224 custom identifiers are taken.
KavCGuiStyleProp_t kav_style_register_prop(uint8_t flags);
uint32_t kav_style_get_num_custom_props(void);
// Forgets every custom property (GUI shut-down).
void _kav_style_custom_props_reset(void);

extern const uint8_t _kav_style_builtin_prop_flag_lookup_table[_KAV_STYLE_NUM_BUILT_IN_PROPS];

// The font that TEXT_FONT defaults to (and the theme getters without a theme).
const KavCGuiFont_t *_kav_style_default_font(void);

// Shared-style setters: kav_style_set_<name>(style, value) for every built-in
// property but the two pivots.
#define KAV_STYLE_ARG_COORD KavCGuiCoord_t
#define KAV_STYLE_ARG_OPA KavCGuiOpa_t
#define KAV_STYLE_ARG_U8 uint8_t
#define KAV_STYLE_ARG_U16 uint16_t
#define KAV_STYLE_ARG_U32 uint32_t
#define KAV_STYLE_ARG_COLOR KavCGuiColor_t
#define KAV_STYLE_ARG_PTR const void *
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def)
#define KAV_STYLE_PROP_SHARED(id, NAME, name, kind, flags, def) \
    void kav_style_set_##name(KavCGuiStyle_t *style, KAV_STYLE_ARG_##kind value);
#define KAV_STYLE_DEFAULT_FONT 0
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_DEFAULT_FONT
#undef KAV_STYLE_PROP

// The stored form of a value of each kind, as both setter families convert it.
inline KavCGuiStyleValue_t kav_style_value_COORD(KavCGuiCoord_t v) {
    KavCGuiStyleValue_t r{};
    r.num = v;
    return r;
}
inline KavCGuiStyleValue_t kav_style_value_OPA(uint8_t v) {
    KavCGuiStyleValue_t r{};
    r.num = v;
    return r;
}
inline KavCGuiStyleValue_t kav_style_value_U8(uint8_t v) { return kav_style_value_OPA(v); }
inline KavCGuiStyleValue_t kav_style_value_U16(uint16_t v) {
    KavCGuiStyleValue_t r{};
    r.num = v;
    return r;
}
inline KavCGuiStyleValue_t kav_style_value_U32(uint32_t v) {
    KavCGuiStyleValue_t r{};
    r.num = static_cast<int32_t>(v);
    return r;
}
inline KavCGuiStyleValue_t kav_style_value_COLOR(KavCGuiColor_t v) {
    KavCGuiStyleValue_t r{};
    r.color = v;
    return r;
}
inline KavCGuiStyleValue_t kav_style_value_PTR(const void *v) {
    KavCGuiStyleValue_t r{};
    r.ptr = v;
    return r;
}

// The reads every lookup makes, inline: a style is searched many times per
// redraw and layout.
inline bool _kav_style_get_prop_inline(const KavCGuiStyle_t *style, KavCGuiStyleProp_t prop,
                                       KavCGuiStyleValue_t *value) {
    const uint32_t cnt = style->prop_cnt;
    if (style->is_const) {
        for (const KavCGuiStyleConstProp_t *c = style->v_p.const_props; c != nullptr && c->prop != 0; ++c) {
            if (c->prop == prop) {
                *value = c->value;
                return true;
            }
        }
        return false;
    }
    if (cnt == 1) {
        if (style->prop1 != prop) return false;
        *value = style->v_p.value1;
        return true;
    }
    const uint8_t *block = style->v_p.values_and_props;
    const uint8_t *ids = block + cnt * sizeof(KavCGuiStyleValue_t);
    for (uint32_t i = 0; i < cnt; ++i) {
        uint16_t id;
        std::memcpy(&id, ids + i * sizeof(uint16_t), sizeof id);
        if (id == prop) {
            std::memcpy(value, block + i * sizeof(KavCGuiStyleValue_t), sizeof *value);
            return true;
        }
    }
    return false;
}

inline uint8_t _kav_style_get_prop_group_inline(KavCGuiStyleProp_t prop) {
    return static_cast<uint8_t>((prop & 0x180u) ? 7u : (prop >> 4) & 31u);
}
