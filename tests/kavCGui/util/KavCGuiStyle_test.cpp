/*
 * Tests the style properties and the storage behind a style. A table typed by hand is compared row
 * by row with one expanded from the property include list, and the same list is expanded again
 * into one setter check per shared property. The storage tests take a style through its empty,
 * single inline and allocated forms, with a std::map as the reference, then through the constant
 * form and failing allocations. Custom properties live in a global table, so the test that
 * registers them resets it before and after; another test expects identifiers from 112 up to be
 * unassigned.
 */
#include "kavCGui/util/KavCGuiStyle.h"
#include "kavCGui/font/KavCFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "KavTestSupport.h"

namespace {

// The built-in properties as the toolkit's design lists them, typed in here
// independently of the list the code is generated from: id, name, kind (C
// coordinate or 16-bit number, O opacity, B 8-bit, W layout id, K colour, P
// pointer, U unsigned 32-bit), flags (I inherit, E ext draw, L layout) and
// the default kav_style_prop_get_default gives (pointers: null; the font
// default is checked on its own).
struct Transcribed {
    uint16_t id;
    const char *name;
    char kind;
    // One letter per flag, in any order; flagsOf turns them into bits. An empty string means no
    // flags.
    const char *flags;
    // Wider than 32 bits so that a colour such as 0xFFFFFFFF stays positive and can be compared
    // with the generated value.
    long long def;
};
// The rows are matched with the generated list by position, so a new property must go in at the
// same place in both. Gaps in the numbering are identifiers without a built-in property.
const Transcribed kTranscribed[] = {
    {1, "width", 'C', "L", 0ll},
    {2, "min_width", 'C', "L", 0ll},
    {3, "max_width", 'C', "L", 8191ll},
    {4, "height", 'C', "L", 0ll},
    {5, "min_height", 'C', "L", 0ll},
    {6, "max_height", 'C', "L", 8191ll},
    {7, "x", 'C', "L", 0ll},
    {8, "y", 'C', "L", 0ll},
    {9, "align", 'B', "L", 0ll},
    {10, "layout", 'W', "L", 0ll},
    {11, "radius", 'C', "", 0ll},
    {16, "pad_top", 'C', "EL", 0ll},
    {17, "pad_bottom", 'C', "EL", 0ll},
    {18, "pad_left", 'C', "EL", 0ll},
    {19, "pad_right", 'C', "EL", 0ll},
    {20, "pad_row", 'C', "EL", 0ll},
    {21, "pad_column", 'C', "EL", 0ll},
    {22, "base_dir", 'B', "IL", 0ll},
    {23, "clip_corner", 'B', "", 0ll},
    {32, "bg_color", 'K', "", 0xFFFFFFFFll},
    {33, "bg_opa", 'O', "", 0ll},
    {34, "bg_grad_color", 'K', "", 0xFF000000ll},
    {35, "bg_grad_dir", 'B', "", 0ll},
    {36, "bg_main_stop", 'C', "", 0ll},
    {37, "bg_grad_stop", 'C', "", 255ll},
    {38, "bg_grad", 'P', "", 0ll},
    {39, "bg_dither_mode", 'B', "", 0ll},
    {40, "bg_img_src", 'P', "E", 0ll},
    {41, "bg_img_opa", 'O', "", 255ll},
    {42, "bg_img_recolor", 'K', "", 0ll},
    {43, "bg_img_recolor_opa", 'O', "", 0ll},
    {44, "bg_img_tiled", 'B', "", 0ll},
    {48, "border_color", 'K', "", 0xFF000000ll},
    {49, "border_opa", 'O', "", 255ll},
    {50, "border_width", 'C', "L", 0ll},
    {51, "border_side", 'B', "", 15ll},
    {52, "border_post", 'B', "", 0ll},
    {53, "outline_width", 'C', "E", 0ll},
    {54, "outline_color", 'K', "", 0xFF000000ll},
    {55, "outline_opa", 'O', "E", 255ll},
    {56, "outline_pad", 'C', "E", 0ll},
    {64, "shadow_width", 'C', "E", 0ll},
    {65, "shadow_ofs_x", 'C', "E", 0ll},
    {66, "shadow_ofs_y", 'C', "E", 0ll},
    {67, "shadow_spread", 'C', "E", 0ll},
    {68, "shadow_color", 'K', "", 0xFF000000ll},
    {69, "shadow_opa", 'O', "E", 255ll},
    {70, "img_opa", 'O', "", 255ll},
    {71, "img_recolor", 'K', "", 0xFF000000ll},
    {72, "img_recolor_opa", 'O', "", 0ll},
    {73, "line_width", 'C', "E", 0ll},
    {74, "line_dash_width", 'C', "", 0ll},
    {75, "line_dash_gap", 'C', "", 0ll},
    {76, "line_rounded", 'B', "", 0ll},
    {77, "line_color", 'K', "", 0xFF000000ll},
    {78, "line_opa", 'O', "", 255ll},
    {80, "arc_width", 'C', "E", 0ll},
    {81, "arc_rounded", 'B', "", 0ll},
    {82, "arc_color", 'K', "", 0xFF000000ll},
    {83, "arc_opa", 'O', "", 255ll},
    {84, "arc_img_src", 'P', "", 0ll},
    {85, "text_color", 'K', "I", 0xFF000000ll},
    {86, "text_opa", 'O', "I", 255ll},
    {87, "text_font", 'P', "IL", 0ll},
    {88, "text_letter_space", 'C', "IL", 0ll},
    {89, "text_line_space", 'C', "IL", 0ll},
    {90, "text_decor", 'B', "I", 0ll},
    {91, "text_align", 'B', "IL", 0ll},
    {96, "opa", 'O', "I", 255ll},
    {97, "color_filter_dsc", 'P', "", 0ll},
    {98, "color_filter_opa", 'O', "", 0ll},
    {99, "anim", 'P', "", 0ll},
    {100, "anim_time", 'U', "", 0ll},
    {101, "anim_speed", 'U', "", 0ll},
    {102, "transition", 'P', "", 0ll},
    {103, "blend_mode", 'B', "", 0ll},
    {104, "transform_width", 'C', "E", 0ll},
    {105, "transform_height", 'C', "E", 0ll},
    {106, "translate_x", 'C', "L", 0ll},
    {107, "translate_y", 'C', "L", 0ll},
    {108, "transform_zoom", 'C', "EL", 256ll},
    {109, "transform_angle", 'C', "EL", 0ll},
    {110, "transform_pivot_x", 'C', "", 0ll},
    {111, "transform_pivot_y", 'C', "", 0ll},

};

// The same facts as the generated list has them.
struct Generated {
    uint16_t id;
    const char *name;
    char kind;
    uint8_t flags;
    long long def;
    // True for rows that came through KAV_STYLE_PROP_SHARED, the entries for which the setter test
    // below expects a shared-style setter.
    bool shared;
};
// Maps the stringised kind from the list to the letter used in the transcribed table. COORD and
// COLOR agree in their first two characters, so the third decides; U8, U16 and U32 differ in the
// second. Whatever matches nothing becomes P, so a new kind needs its own branch or it passes for
// a pointer. The && chains stop at the first mismatch and so never read past the end of a short
// name.
constexpr char kindLetter(const char *k) {
    return k[0] == 'C' && k[1] == 'O' && k[2] == 'O' ? 'C'
         : k[0] == 'O' ? 'O'
         : k[0] == 'U' && k[1] == '8' ? 'B'
         : k[0] == 'U' && k[1] == '1' ? 'W'
         : k[0] == 'U' && k[1] == '3' ? 'U'
         : k[0] == 'C' ? 'K'
         : 'P';
}
// A def that names this macro has to survive the cast to long long in the rows below, which a
// pointer would not. The font row in the transcribed table holds 0 to match.
#define KAV_STYLE_DEFAULT_FONT 0
// The include list is expanded in place, one initialiser per entry, so the array keeps the order
// of the list.
const Generated kGenerated[] = {
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) {id, #name, kindLetter(#kind), flags, static_cast<long long>(def), false},
#define KAV_STYLE_PROP_SHARED(id, NAME, name, kind, flags, def) {id, #name, kindLetter(#kind), flags, static_cast<long long>(def), true},
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
};

uint8_t flagsOf(const char *s) {
    uint8_t f = 0;
    for (; *s; ++s) f = static_cast<uint8_t>(f | (*s == 'I' ? 1 : *s == 'E' ? 2 : 4));
    return f;
}

TEST(KavCGuiStyleProps, GeneratedListMatchesTheTranscribedTable) {
    // Must be an ASSERT: the loop indexes both arrays with one i and would run past the shorter
    // one.
    ASSERT_EQ(sizeof kGenerated / sizeof kGenerated[0], sizeof kTranscribed / sizeof kTranscribed[0]);
    size_t shared = 0;
    for (size_t i = 0; i < sizeof kTranscribed / sizeof kTranscribed[0]; ++i) {
        const Transcribed &t = kTranscribed[i];
        const Generated &g = kGenerated[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(g.id, t.id);
        EXPECT_STREQ(g.name, t.name);
        EXPECT_EQ(g.kind, t.kind);
        EXPECT_EQ(g.flags, flagsOf(t.flags));
        EXPECT_EQ(g.def, t.def);
        // The flags are checked by both routes, the lookup function and the raw table, so the two
        // cannot drift apart.
        EXPECT_EQ(_kav_style_prop_lookup_flags(t.id), flagsOf(t.flags));
        EXPECT_EQ(_kav_style_builtin_prop_flag_lookup_table[t.id], flagsOf(t.flags));
        const KavCGuiStyleValue_t d = kav_style_prop_get_default(t.id);
        // The kind tells which member of the value holds the default: the packed colour, the
        // pointer or the number.
        if (t.kind == 'K') {
            EXPECT_EQ(d.color.full, static_cast<uint32_t>(t.def));
        } else if (t.kind == 'P') {
            // The font is the one pointer whose default is not null; it is compared after the
            // loop.
            if (t.id != KAV_STYLE_TEXT_FONT) {
                EXPECT_EQ(d.ptr, nullptr);
            }
        } else {
            EXPECT_EQ(d.num, t.def);
        }
        shared += g.shared;
    }
    // Of the 84 rows, 82 are shared. The setter test expects the same number, so adding a shared
    // property means changing both.
    EXPECT_EQ(shared, 82u);
    EXPECT_EQ(kav_style_prop_get_default(KAV_STYLE_TEXT_FONT).ptr, &kav_font_brae_sans_14);
    // Unassigned and custom identifiers: no flags, default 0.
    for (int idInt : {0, 12, 15, 24, 31, 45, 47, 57, 63, 79, 92, 95, 112, 200, 0xFFFF}) {
        // The list mixes gaps between the built-in blocks with custom identifiers, and 0xFFFF is
        // the largest a uint16_t can hold.
        const uint16_t id = static_cast<uint16_t>(idInt);
        EXPECT_EQ(_kav_style_prop_lookup_flags(id), 0u) << id;
        EXPECT_EQ(kav_style_prop_get_default(id).num, 0) << id;
    }
}

// The expected groups are the identifier divided by 16: 44 / 16 = 2 and 111 / 16 = 6. From 112 on
// everything falls into group 7, so 128 gives 7 and not 8, and each group has a bit in an
// eight-bit mask.
TEST(KavCGuiStyleProps, Groups) {
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_WIDTH), 0);
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_PAD_TOP), 1);
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_BG_IMG_TILED), 2);
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_OUTLINE_PAD), 3);
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_LINE_OPA), 4);
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_TEXT_ALIGN), 5);
    EXPECT_EQ(_kav_style_get_prop_group(KAV_STYLE_TRANSFORM_PIVOT_Y), 6);
    EXPECT_EQ(_kav_style_get_prop_group(112), 7);
    EXPECT_EQ(_kav_style_get_prop_group(127), 7);
    EXPECT_EQ(_kav_style_get_prop_group(128), 7);
    EXPECT_EQ(_kav_style_get_prop_group(511), 7);
}

// Every shared-style setter stores its property, converted by its kind.
TEST(KavCGuiStyleProps, SharedSettersStoreTheirPropertyConverted) {
    static int anchor;
    size_t n = 0;
// The kind column of the list picks both a VALUE and an EXPECT macro by token pasting, so a new
// kind needs one of each. The values are chosen to show a wrong conversion: -1234 must keep its
// sign, while 0xAB, 0xCD and 0xBEEF have their top bit set and must not turn negative.
#define KAV_STYLE_TEST_VALUE_COORD static_cast<KavCGuiCoord_t>(-1234)
#define KAV_STYLE_TEST_VALUE_OPA static_cast<KavCGuiOpa_t>(0xAB)
#define KAV_STYLE_TEST_VALUE_U8 static_cast<uint8_t>(0xCD)
#define KAV_STYLE_TEST_VALUE_U16 static_cast<uint16_t>(0xBEEF)
#define KAV_STYLE_TEST_VALUE_U32 0xDEADBEEFu
// The bytes 12 34 56 78 read as a little-endian word give 0x78563412, the value expected below.
#define KAV_STYLE_TEST_VALUE_COLOR KavCGuiColor_t{{0x12, 0x34, 0x56, 0x78}}
#define KAV_STYLE_TEST_VALUE_PTR static_cast<const void *>(&anchor)
#define KAV_STYLE_TEST_EXPECT_COORD(v) EXPECT_EQ(v.num, -1234)
#define KAV_STYLE_TEST_EXPECT_OPA(v) EXPECT_EQ(v.num, 0xAB)
#define KAV_STYLE_TEST_EXPECT_U8(v) EXPECT_EQ(v.num, 0xCD)
#define KAV_STYLE_TEST_EXPECT_U16(v) EXPECT_EQ(v.num, 0xBEEF)
// num is signed, so the stored bits are cast back before the comparison.
#define KAV_STYLE_TEST_EXPECT_U32(v) EXPECT_EQ(static_cast<uint32_t>(v.num), 0xDEADBEEFu)
#define KAV_STYLE_TEST_EXPECT_COLOR(v) EXPECT_EQ(v.color.full, 0x78563412u)
#define KAV_STYLE_TEST_EXPECT_PTR(v) EXPECT_EQ(v.ptr, &anchor)
// Entries that are not shared expand to nothing and are not counted in n.
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def)
// Each entry gets a fresh style, so a count of 1 shows that the setter added its own property and
// no other. The value is read back by the numeric id, which ties the setter's name to the list.
#define KAV_STYLE_PROP_SHARED(id, NAME, name, kind, flags, def)       \
    {                                                                 \
        SCOPED_TRACE(#name);                                          \
        KavCGuiStyle_t s;                                             \
        kav_style_init(&s);                                           \
        kav_style_set_##name(&s, KAV_STYLE_TEST_VALUE_##kind);        \
        KavCGuiStyleValue_t v{};                                      \
        ASSERT_TRUE(kav_style_get_prop(&s, id, &v));                  \
        KAV_STYLE_TEST_EXPECT_##kind(v);                              \
        EXPECT_EQ(s.prop_cnt, 1u);                                    \
        kav_style_reset(&s);                                          \
        ++n;                                                          \
    }
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
    EXPECT_EQ(n, 82u);
}

TEST(KavCGuiStyle, SetGetRemoveAgainstAMap) {
    kavtest::Rng rng(7112);
    for (int round = 0; round < 40; ++round) {
        KavCGuiStyle_t s;
        kav_style_init(&s);
        std::map<uint16_t, int32_t> ref;
        // Collects the group bits of every property set so far. It is never cleared on removal,
        // because the style is expected to keep such bits until a reset.
        uint8_t groups = 0;
        for (int step = 0; step < 200; ++step) {
            // The 1 + keeps the identifier off 0, which marks the end of a constant list. The
            // range also covers gaps and custom identifiers, since storing needs no registration.
            const uint16_t prop = static_cast<uint16_t>(1 + rng.below(140));
            // One operation in three changes nothing, so the checks below also follow a plain
            // read.
            const int op = static_cast<int>(rng.below(3));
            if (op == 0) {
                KavCGuiStyleValue_t v{};
                v.num = static_cast<int32_t>(rng.next());
                kav_style_set_prop(&s, prop, v);
                ref[prop] = v.num;
                groups = static_cast<uint8_t>(groups | (1u << _kav_style_get_prop_group(prop)));
            } else if (op == 1) {
                // erase returns how many keys it dropped, so both sides say whether the property
                // was there.
                ASSERT_EQ(kav_style_remove_prop(&s, prop), ref.erase(prop) == 1);
            }
            KavCGuiStyleValue_t got{};
            const bool found = kav_style_get_prop(&s, prop, &got);
            ASSERT_EQ(found, ref.count(prop) == 1);
            if (found) {
                ASSERT_EQ(got.num, ref[prop]);
            }
            ASSERT_EQ(s.prop_cnt, ref.size());
            ASSERT_EQ(kav_style_is_empty(&s), ref.empty());
            ASSERT_EQ(s.has_group & groups, groups);  // never reduced by removals
        }
        kav_style_reset(&s);
        EXPECT_EQ(s.prop_cnt, 0u);
        EXPECT_EQ(s.has_group, 0u);
    }
}

TEST(KavCGuiStyle, OrderAndGroupsAcrossStorageForms) {
    KavCGuiStyle_t s;
    kav_style_init(&s);
    kav_style_set_width(&s, 10);
    kav_style_set_width(&s, 11);  // replaced, count unchanged
    EXPECT_EQ(s.prop_cnt, 1u);
    kav_style_remove_prop(&s, KAV_STYLE_WIDTH);
    EXPECT_TRUE(kav_style_is_empty(&s));
    // A set bit therefore means only that the group may have a property; a clear bit means it has
    // none.
    EXPECT_EQ(s.has_group, 1u);  // the group bit stays after removal
    kav_style_set_width(&s, 1);
    kav_style_set_bg_opa(&s, 2);
    kav_style_set_text_opa(&s, 3);
    EXPECT_EQ(s.prop_cnt, 3u);
    EXPECT_TRUE(kav_style_remove_prop(&s, KAV_STYLE_BG_OPA));  // the middle one
    // The first and third stay, in their order.
    uint16_t ids[2];
    // With more than one property the block holds the values first and the identifiers after them.
    // Two values of 8 bytes remain, so the identifiers start at byte 16. The layout depends on
    // 8-byte values.
    std::memcpy(ids, s.v_p.values_and_props + 2 * 8, sizeof ids);
    EXPECT_EQ(ids[0], KAV_STYLE_WIDTH);
    EXPECT_EQ(ids[1], KAV_STYLE_TEXT_OPA);
    EXPECT_TRUE(kav_style_remove_prop(&s, KAV_STYLE_WIDTH));  // two -> one inline
    KavCGuiStyleValue_t v{};
    // The last value had to be carried from the block into the inline form, so it is read back
    // after the change.
    ASSERT_TRUE(kav_style_get_prop(&s, KAV_STYLE_TEXT_OPA, &v));
    EXPECT_EQ(v.num, 3);
    EXPECT_FALSE(kav_style_remove_prop(&s, KAV_STYLE_WIDTH));
    kav_style_reset(&s);
}

TEST(KavCGuiStyle, ConstantStyleReadsItsListAndIgnoresChanges) {
    // Static because the style keeps only the pointer. The entry with identifier 0 ends the list.
    static const KavCGuiStyleConstProp_t props[] = {
        {KAV_STYLE_BG_OPA, {128}}, {KAV_STYLE_WIDTH, {55}}, {0, {0}}};
    KavCGuiStyle_t s;
    kav_style_init(&s);
    s.is_const = 1;
    s.v_p.const_props = props;
    KavCGuiStyleValue_t v{};
    EXPECT_TRUE(kav_style_get_prop(&s, KAV_STYLE_WIDTH, &v));
    EXPECT_EQ(v.num, 55);
    // Looking for a missing property walks the whole list and must stop at the closing entry.
    EXPECT_FALSE(kav_style_get_prop(&s, KAV_STYLE_HEIGHT, &v));
    kav_style_set_height(&s, 3);
    EXPECT_FALSE(kav_style_remove_prop(&s, KAV_STYLE_WIDTH));
    kav_style_reset(&s);
    // Reset leaves a constant style attached to its list, which it does not own.
    EXPECT_EQ(s.v_p.const_props, props);
    EXPECT_TRUE(kav_style_get_prop(&s, KAV_STYLE_BG_OPA, &v));
}

TEST(KavCGuiStyle, OutOfMemoryLeavesTheStyleAsItWas) {
    // One property is held inline, so adding a second moves to a block; with 2 and 5 a block
    // already exists and must grow. All three additions need an allocation.
    for (int have : {1, 2, 5}) {
        SCOPED_TRACE(have);
        KavCGuiStyle_t s;
        kav_style_init(&s);
        for (int i = 0; i < have; ++i) kav_style_set_prop(&s, static_cast<uint16_t>(16 + i), KavCGuiStyleValue_t{i});
        const uint8_t cnt = s.prop_cnt;
        {
            // The braces limit the failure to the one call, so the checks and the reset after it
            // run with normal allocation.
            kavtest::FailNthAllocation fail(0);
            kav_style_set_bg_opa(&s, 9);
            EXPECT_EQ(fail.fired(), have >= 1);
        }
        EXPECT_EQ(s.prop_cnt, cnt);
        KavCGuiStyleValue_t v{};
        EXPECT_FALSE(kav_style_get_prop(&s, KAV_STYLE_BG_OPA, &v));
        // Removing from more than two properties allocates a new block and can fail as well. It
        // then returns false and all properties stay: with 5 set, the count is still 5.
        if (have > 2) {
            kavtest::FailNthAllocation fail(0);
            EXPECT_FALSE(kav_style_remove_prop(&s, 16));
            EXPECT_TRUE(fail.fired());
            EXPECT_EQ(s.prop_cnt, cnt);
        }
        kav_style_reset(&s);
    }
}

TEST(KavCGuiStyle, CustomPropertiesGrowTheFlagTableBy32) {
    // The table is global, and the exact numbers below hold only when it starts empty.
    _kav_style_custom_props_reset();
    EXPECT_EQ(kav_style_get_num_custom_props(), 0u);
    // The first custom identifier follows the last built-in one, 111.
    EXPECT_EQ(kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT), 112u);
    EXPECT_EQ(_kav_style_prop_lookup_flags(112), KAV_STYLE_PROP_FLAG_LAYOUT);
    EXPECT_EQ(_kav_style_prop_lookup_flags(113), 0u);  // inside the table, not registered
    EXPECT_EQ(_kav_style_prop_lookup_flags(112 + 32), 0u);  // beyond the table
    for (int i = 1; i < 32; ++i) ASSERT_EQ(kav_style_register_prop(0), 112u + static_cast<unsigned>(i));
    {
        // The 33rd needs the table to grow: a failed growth registers nothing.
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(kav_style_register_prop(KAV_STYLE_PROP_FLAG_INHERIT), 0u);
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(kav_style_get_num_custom_props(), 32u);
    // The failed attempt used up no identifier: 112 + 32 = 144 is handed out now.
    EXPECT_EQ(kav_style_register_prop(KAV_STYLE_PROP_FLAG_INHERIT), 144u);
    EXPECT_EQ(_kav_style_prop_lookup_flags(144), KAV_STYLE_PROP_FLAG_INHERIT);
    // 33 are registered by now, so this fills the table up to 224 = 7 * 32. One more step would
    // make 256, which does not fit in eight bits, and the next call returns 0.
    for (int i = 33; i < 224; ++i) ASSERT_NE(kav_style_register_prop(0), 0u);
    EXPECT_EQ(kav_style_get_num_custom_props(), 224u);
    EXPECT_EQ(kav_style_register_prop(0), 0u);  // the table's size has eight bits
    _kav_style_custom_props_reset();
}

}  // namespace
