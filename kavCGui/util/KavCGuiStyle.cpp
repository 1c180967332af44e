// kavCGui/util/KavCGuiStyle.cpp
#include "kavCGui/util/KavCGuiStyle.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/font/KavCFont.h"

#include <cstring>

namespace {

constexpr size_t kValueBytes = sizeof(KavCGuiStyleValue_t);
// A block holds all values first and then all identifiers, so an entry's two parts are not
// adjacent.
constexpr size_t kEntryBytes = kValueBytes + sizeof(uint16_t);
static_assert(kEntryBytes == 10, "a stored property takes 8 value bytes and a 16-bit identifier");

// Flags of registered properties, indexed by identifier minus _KAV_STYLE_NUM_BUILT_IN_PROPS.
uint8_t *custom_flags = nullptr;
uint8_t custom_flags_size = 0;  // entries; grows in steps of 32, so at most 224
// Starting at the last built-in identifier makes the count of custom properties 0.
uint16_t last_custom_prop_id = _KAV_STYLE_LAST_BUILT_IN_PROP;

// Value i and identifier i of a style with two or more properties.
KavCGuiStyleValue_t styleValueAt(const uint8_t *block, uint32_t i) {
    KavCGuiStyleValue_t v;
    // Copied as bytes, so the block needs no particular alignment or type.
    std::memcpy(&v, block + i * kValueBytes, kValueBytes);
    return v;
}
void styleSetValueAt(uint8_t *block, uint32_t i, KavCGuiStyleValue_t v) {
    std::memcpy(block + i * kValueBytes, &v, kValueBytes);
}
// `cnt` must be the count the block is laid out for, because the identifiers start right after the
// last value: with 3 properties, identifier 1 lies at 3 * 8 + 2 = 26.
uint16_t stylePropAt(const uint8_t *block, uint32_t cnt, uint32_t i) {
    uint16_t p;
    std::memcpy(&p, block + cnt * kValueBytes + i * sizeof(uint16_t), sizeof p);
    return p;
}
void styleSetPropAt(uint8_t *block, uint32_t cnt, uint32_t i, uint16_t p) {
    std::memcpy(block + cnt * kValueBytes + i * sizeof(uint16_t), &p, sizeof p);
}

// Bits are only added here, and kav_style_remove_prop leaves them set. A clear bit proves that the
// style has no property of that group; a set bit only says that it may have one.
void styleMarkGroup(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop) {
    style->has_group = static_cast<uint8_t>(style->has_group | (1u << _kav_style_get_prop_group(prop)));
}

}  // namespace

// Frees nothing, so a style that already owns a block needs kav_style_reset instead.
void kav_style_init(KavCGuiStyle_t *style) { std::memset(style, 0, sizeof *style); }

void kav_style_reset(KavCGuiStyle_t *style) {
    if (style->is_const) return;
    // Only a style with two or more properties owns a block; a single value lies in the style
    // itself.
    if (style->prop_cnt > 1) kav_mem_free(style->v_p.values_and_props);
    std::memset(style, 0, sizeof *style);
}

// Storage depends on the count: one property is kept inside the style, the second moves both into
// a block, and later ones grow it. When memory runs out the call returns with the style's fields
// unchanged.
void kav_style_set_prop(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t value) {
    if (style->is_const || prop == KAV_STYLE_PROP_INV || prop == KAV_STYLE_PROP_ANY) return;
    const uint32_t cnt = style->prop_cnt;
    if (cnt > 1) {
        uint8_t *block = style->v_p.values_and_props;
        // Replacing a value in place keeps each identifier unique in the block, which lookup and
        // removal rely on.
        for (uint32_t i = cnt; i-- > 0;) {
            if (stylePropAt(block, cnt, i) == prop) {
                styleSetValueAt(block, i, value);
                return;
            }
        }
        if (cnt == 0xFF) return;  // the count has eight bits
        void *p = kav_mem_realloc(block, (cnt + 1) * kEntryBytes);
        if (p == nullptr) return;
        block = static_cast<uint8_t *>(p);
        // The identifiers move up 8 bytes before the new value is written, as it lands where they
        // began. The ranges can overlap, hence memmove: with 5 properties, 10 bytes move by 8.
        std::memmove(block + (cnt + 1) * kValueBytes, block + cnt * kValueBytes, cnt * sizeof(uint16_t));
        styleSetValueAt(block, cnt, value);
        styleSetPropAt(block, cnt + 1, cnt, prop);
        style->v_p.values_and_props = block;
        style->prop_cnt = static_cast<uint8_t>(cnt + 1);
    } else if (cnt == 1) {
        if (style->prop1 == prop) {
            style->v_p.value1 = value;
            return;
        }
        uint8_t *block = static_cast<uint8_t *>(kav_mem_alloc(2 * kEntryBytes));
        if (block == nullptr) return;
        // The inline value is read before v_p is reused for the block pointer.
        styleSetValueAt(block, 0, style->v_p.value1);
        styleSetValueAt(block, 1, value);
        styleSetPropAt(block, 2, 0, static_cast<uint16_t>(style->prop1));
        styleSetPropAt(block, 2, 1, prop);
        style->v_p.values_and_props = block;
        style->prop_cnt = 2;
    } else {
        style->prop1 = static_cast<uint16_t>(prop & 0x7FFF);
        style->v_p.value1 = value;
        style->prop_cnt = 1;
    }
    styleMarkGroup(style, prop);
}

bool kav_style_get_prop(const KavCGuiStyle_t *style, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t *value) {
    return _kav_style_get_prop_inline(style, prop, value);
}

// False means nothing was removed: the style is const, the property is not there, or no memory was
// available for the smaller block.
bool kav_style_remove_prop(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop) {
    if (style->is_const) return false;
    const uint32_t cnt = style->prop_cnt;
    if (cnt == 0) return false;
    if (cnt == 1) {
        if (style->prop1 != prop) return false;
        style->prop_cnt = 0;
        style->prop1 = 0;
        return true;
    }
    uint8_t *block = style->v_p.values_and_props;
    uint32_t at = cnt;
    for (uint32_t i = 0; i < cnt; ++i) {
        if (stylePropAt(block, cnt, i) == prop) {
            at = i;
            break;
        }
    }
    if (at == cnt) return false;
    // Going from two to one returns to the inline form. The survivor is copied out before the
    // block is freed.
    if (cnt == 2) {
        const uint32_t other = 1 - at;
        const KavCGuiStyleValue_t v = styleValueAt(block, other);
        const uint16_t p = stylePropAt(block, cnt, other);
        kav_mem_free(block);
        style->v_p.value1 = v;
        style->prop1 = static_cast<uint16_t>(p & 0x7FFF);
        style->prop_cnt = 1;
        return true;
    }
    // The remaining entries go to a new block, and the old one is freed only after the copy. A
    // failed allocation therefore leaves the style as it was.
    uint8_t *smaller = static_cast<uint8_t *>(kav_mem_alloc((cnt - 1) * kEntryBytes));
    if (smaller == nullptr) return false;
    uint32_t j = 0;
    for (uint32_t i = 0; i < cnt; ++i) {
        // `j` trails `i` by one after the removed entry, so the others keep their order.
        if (i == at) continue;
        styleSetValueAt(smaller, j, styleValueAt(block, i));
        styleSetPropAt(smaller, cnt - 1, j, stylePropAt(block, cnt, i));
        ++j;
    }
    kav_mem_free(block);
    style->v_p.values_and_props = smaller;
    style->prop_cnt = static_cast<uint8_t>(cnt - 1);
    return true;
}

bool kav_style_is_empty(const KavCGuiStyle_t *style) { return style->prop_cnt == 0; }

const KavCGuiFont_t *_kav_style_default_font(void) { return &kav_font_brae_sans_14; }

KavCGuiStyleValue_t kav_style_prop_get_default(KavCGuiStyleProp_t prop) {
    KavCGuiStyleValue_t v{};
    switch (prop) {
#define KAV_STYLE_DEFAULT_FONT 0
#define KAV_STYLE_PROP_DEF_COORD(def) v.num = (def)
#define KAV_STYLE_PROP_DEF_OPA(def) v.num = (def)
#define KAV_STYLE_PROP_DEF_U8(def) v.num = (def)
#define KAV_STYLE_PROP_DEF_U16(def) v.num = (def)
#define KAV_STYLE_PROP_DEF_U32(def) v.num = (def)
#define KAV_STYLE_PROP_DEF_COLOR(def) v.color.full = static_cast<uint32_t>(def)
#define KAV_STYLE_PROP_DEF_PTR(def) v.ptr = nullptr
// The property list expands to one case per entry, and `kind` selects which member of the value
// receives the default.
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) \
    case id: KAV_STYLE_PROP_DEF_##kind(def); break;
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
        // Identifiers outside the list, custom ones included, keep the zeroed value.
        default: break;
    }
    // Pointer defaults always expand to null, so the font is filled in afterwards.
    if (prop == KAV_STYLE_TEXT_FONT) v.ptr = _kav_style_default_font();
    return v;
}

uint8_t _kav_style_get_prop_group(KavCGuiStyleProp_t prop) { return _kav_style_get_prop_group_inline(prop); }

namespace {
// Built at compile time from the property list; identifiers without an entry keep flags 0.
constexpr auto kBuiltinFlags = [] {
    struct Table {
        uint8_t v[_KAV_STYLE_NUM_BUILT_IN_PROPS];
    } t{};
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) t.v[id] = static_cast<uint8_t>(flags);
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
    return t;
}();
}  // namespace

// A C array cannot be initialised from another array, so the elements are spelled out: 14 groups
// of 8 make 112 entries.
const uint8_t _kav_style_builtin_prop_flag_lookup_table[_KAV_STYLE_NUM_BUILT_IN_PROPS] = {
#define KAV_V(i) kBuiltinFlags.v[i]
#define KAV_V8(i) KAV_V(i), KAV_V(i + 1), KAV_V(i + 2), KAV_V(i + 3), KAV_V(i + 4), KAV_V(i + 5), KAV_V(i + 6), KAV_V(i + 7)
    KAV_V8(0),  KAV_V8(8),  KAV_V8(16), KAV_V8(24), KAV_V8(32), KAV_V8(40), KAV_V8(48),
    KAV_V8(56), KAV_V8(64), KAV_V8(72), KAV_V8(80), KAV_V8(88), KAV_V8(96), KAV_V8(104),
#undef KAV_V8
#undef KAV_V
};

// Identifiers that were never registered give 0, whether they lie beyond the table or in its
// zeroed spare part.
uint8_t _kav_style_prop_lookup_flags(KavCGuiStyleProp_t prop) {
    if (prop == KAV_STYLE_PROP_INV || prop == KAV_STYLE_PROP_ANY) return 0;
    if (prop <= _KAV_STYLE_LAST_BUILT_IN_PROP) return _kav_style_builtin_prop_flag_lookup_table[prop];
    const uint32_t idx = static_cast<uint32_t>(prop) - _KAV_STYLE_NUM_BUILT_IN_PROPS;
    if (custom_flags != nullptr && idx < custom_flags_size) return custom_flags[idx];
    return 0;
}

// Returns the new identifier, or 0 when the table is full or memory runs out.
KavCGuiStyleProp_t kav_style_register_prop(uint8_t flags) {
    // Entries needed once the new property is included. The size rounds up to a multiple of 32, so
    // 1 gives 32 and 33 gives 64; a need of 225 would give 256 and is refused.
    const uint32_t needed = static_cast<uint32_t>(last_custom_prop_id) - 110u;
    if (custom_flags_size < needed) {
        const uint32_t grown = (needed + 31u) & ~31u;
        if (grown > 224u) return 0;  // the table's size has eight bits
        void *p = kav_mem_realloc(custom_flags, grown);
        if (p == nullptr) return 0;
        custom_flags = static_cast<uint8_t *>(p);
        std::memset(custom_flags + custom_flags_size, 0, grown - custom_flags_size);
        custom_flags_size = static_cast<uint8_t>(grown);
    }
    // The identifier is taken only once its entry exists, so a failed call uses none up.
    ++last_custom_prop_id;
    custom_flags[last_custom_prop_id - _KAV_STYLE_NUM_BUILT_IN_PROPS] = flags;
    return last_custom_prop_id;
}

uint32_t kav_style_get_num_custom_props(void) {
    return static_cast<uint32_t>(last_custom_prop_id) - _KAV_STYLE_LAST_BUILT_IN_PROP;
}

// Identifiers handed out before lose their flags and will be handed out again, so styles must not
// go on using them.
void _kav_style_custom_props_reset(void) {
    kav_mem_free(custom_flags);
    custom_flags = nullptr;
    custom_flags_size = 0;
    last_custom_prop_id = _KAV_STYLE_LAST_BUILT_IN_PROP;
}

// Entries listed as KAV_STYLE_PROP produce nothing in this pass; each KAV_STYLE_PROP_SHARED entry
// becomes a typed setter that wraps its argument and calls kav_style_set_prop.
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def)
#define KAV_STYLE_PROP_SHARED(id, NAME, name, kind, flags, def)                  \
    void kav_style_set_##name(KavCGuiStyle_t *style, KAV_STYLE_ARG_##kind value) { \
        kav_style_set_prop(style, KAV_STYLE_##NAME, kav_style_value_##kind(value)); \
    }
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
