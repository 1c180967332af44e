/*
 * Checks how an object's style values are found, changed and blended over time. Lookups are
 * compared with fixed expectations and with a slow, simple resolver that walks the same entries
 * and parents. Further tests cover the work a state change calls for, the limit on entries, the
 * local setters, failing allocations, and transitions driven by the fixture's fake tick. Shared
 * styles belong to a Styles holder, and a test deletes its object or strips the styles from it
 * before that holder goes.
 */
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

KavCGuiStyleValue_t num(int32_t v) {
    KavCGuiStyleValue_t r{};
    r.num = v;
    return r;
}

// Gives the resolved value, so while a transition runs this is the blended opacity of that moment
// and not the target.
int32_t bgOpa(const KavCGuiObject_t *o, KavCGuiPart_t part = KAV_GUI_PART_MAIN) {
    return kav_obj_get_style_prop(o, part, KAV_STYLE_BG_OPA).num;
}

// Owns shared styles for a test.
struct Styles {
    std::vector<std::unique_ptr<KavCGuiStyle_t>> all;
    // The struct lives on the heap behind a unique_ptr, so the returned pointer stays valid when
    // the vector grows.
    KavCGuiStyle_t *make() {
        all.push_back(std::make_unique<KavCGuiStyle_t>());
        kav_style_init(all.back().get());
        return all.back().get();
    }
    // Objects refer to these styles through their entries, so the entries must be gone by now.
    // Each style is reset before its unique_ptr frees the struct.
    ~Styles() {
        for (auto &s : all) kav_style_reset(s.get());
    }
};

TEST_F(GuiTest, MostSpecificStateWinsAndLaterSharedStylesWinTies) {
    Styles st;
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    KavCGuiStyle_t *def = st.make();
    KavCGuiStyle_t *pressed = st.make();
    KavCGuiStyle_t *def2 = st.make();
    kav_style_set_bg_opa(def, 10);
    kav_style_set_bg_opa(pressed, 20);
    kavCGuiObject_addStyle(o, def, KAV_STATE_DEFAULT);
    kavCGuiObject_addStyle(o, pressed, KAV_STATE_PRESSED);
    EXPECT_EQ(bgOpa(o), 10);
    // Both entries match now, as a default-state entry applies in any state. The one that asks for
    // more state wins, although neither is local.
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
    EXPECT_EQ(bgOpa(o), 20);
    kav_gui_obj_clear_state(o, KAV_STATE_PRESSED);
    EXPECT_EQ(bgOpa(o), 10);
    kav_style_set_bg_opa(def2, 30);
    kavCGuiObject_addStyle(o, def2, KAV_STATE_DEFAULT);  // added last: wins the tie
    EXPECT_EQ(bgOpa(o), 30);
    // A local default-state value beats shared default styles, not a more specific shared one.
    kav_obj_set_style_bg_opa(o, 40, 0);
    EXPECT_EQ(bgOpa(o), 40);
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
    EXPECT_EQ(bgOpa(o), 20);
    kav_gui_obj_del(o);
}

TEST_F(GuiTest, InheritanceAndDefaults) {
    Styles st;
    // The child sets nothing at first, so what it reports must come from the parent, its class or
    // the property's default. Text colour is inherited and width is not, which is why the parent's
    // 77 must not show up in it.
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    KavCGuiColor_t red;
    red.full = 0xFFFF0000u;
    kav_obj_set_style_text_color(p, red, 0);
    kav_obj_set_style_width(p, 77, 0);
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_COLOR).color.full, red.full);
    EXPECT_EQ(kav_obj_get_style_coord(c, KAV_GUI_PART_MAIN, KAV_STYLE_WIDTH), 130);  // not inherited: class default
    EXPECT_EQ(kav_obj_get_style_coord(c, KAV_GUI_PART_KNOB, KAV_STYLE_WIDTH), 0);  // class defaults are for the main part
    // A non-main part with nothing set takes the object's main part first.
    KavCGuiColor_t blue;
    blue.full = 0xFF0000FFu;
    kav_obj_set_style_text_color(c, blue, 0);
    // The child's own main part is asked before the parent, so the result is blue and not the
    // parent's red.
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_INDICATOR, KAV_STYLE_TEXT_COLOR).color.full, blue.full);
    // Past the root: the default.
    EXPECT_EQ(kav_obj_get_style_prop(screen(), KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_OPA).num, 255);
}

// A brute-force resolver: every entry, no group bits, ties to the earlier entry.
bool bruteCore(const KavCGuiObject_t *o, KavCGuiPart_t part, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t *out) {
    // Starts below zero so that a default-state entry, whose state bits are 0, can still win over
    // having found nothing.
    int best = -1;
    for (uint32_t i = 0; i < o->style_cnt; ++i) {
        const _kav_obj_style_t &e = o->styles[i];
        if (e.is_trans) continue;
        // A selector keeps the part in bits 16 to 23 and the required states in the low 16 bits.
        if ((e.selector & 0xFF0000u) != part) continue;
        const uint32_t s = e.selector & 0xFFFFu;
        // Drops the entry if it asks for a state bit the object lacks. Bits the object has beyond
        // those asked for do no harm.
        if (s & ~static_cast<uint32_t>(o->state)) continue;
        KavCGuiStyleValue_t v;
        if (!kav_style_get_prop(e.style, prop, &v)) continue;
        // The strict comparison keeps the first of several equal entries. This relies on the entry
        // list holding the winner of a tie first: local before shared, and later shared styles
        // before earlier ones.
        if (static_cast<int>(s) > best) {
            best = static_cast<int>(s);
            *out = v;
        }
    }
    return best >= 0;
}

KavCGuiStyleValue_t brute(const KavCGuiObject_t *o, KavCGuiPart_t part, KavCGuiStyleProp_t prop) {
    const bool inherit = _kav_style_prop_lookup_flags(prop) & KAV_STYLE_PROP_FLAG_INHERIT;
    KavCGuiStyleValue_t v{};
    // The requested part counts for the object itself alone; ancestors are asked for their main
    // part. A property that is not inherited leaves the loop after the first object, without
    // trying that object's main part.
    for (const KavCGuiObject_t *cur = o; cur != nullptr; cur = kav_gui_obj_get_parent(cur)) {
        if (bruteCore(cur, cur == o ? part : KAV_GUI_PART_MAIN, prop, &v)) return v;
        if (!inherit) break;
        if (cur == o && part != KAV_GUI_PART_MAIN && bruteCore(cur, KAV_GUI_PART_MAIN, prop, &v)) return v;
    }
    // Stands for the class default: 130 for the width and height of the main part. It ranks below
    // the object's own entries and above the property's general default.
    if (!inherit && (prop == KAV_STYLE_WIDTH || prop == KAV_STYLE_HEIGHT) && part == KAV_GUI_PART_MAIN) return num(130);
    return kav_style_prop_get_default(prop);
}

TEST_F(GuiTest, ResolverAgreesWithABruteForceSearch) {
    // The fixed seed makes each run build the same trees, so the round number in a failure message
    // is enough to find the case again.
    kavtest::Rng rng(7113);
    const KavCGuiStyleProp_t props[] = {KAV_STYLE_WIDTH, KAV_STYLE_BG_OPA, KAV_STYLE_TEXT_OPA, KAV_STYLE_PAD_TOP,
                                        KAV_STYLE_OPA, KAV_STYLE_RADIUS, KAV_STYLE_TEXT_LETTER_SPACE};
    const KavCGuiState_t states[] = {0, KAV_STATE_PRESSED, KAV_STATE_CHECKED, KAV_STATE_FOCUSED,
                                     KAV_STATE_PRESSED | KAV_STATE_CHECKED, KAV_STATE_DISABLED};
    for (int round = 0; round < 30; ++round) {
        Styles st;
        KavCGuiObject_t *chain[4];
        chain[0] = kav_gui_obj_create(screen());
        // Each object is the child of the one before it, so an inherited property may have to
        // climb through several levels before an entry is found.
        for (int i = 1; i < 4; ++i) chain[i] = kav_gui_obj_create(chain[i - 1]);
        for (KavCGuiObject_t *o : chain) {
            const int n = static_cast<int>(rng.below(8));
            for (int k = 0; k < n; ++k) {
                const KavCGuiStyleSelector_t sel =
                    states[rng.below(6)] | (rng.below(3) == 0 ? KAV_GUI_PART_KNOB : KAV_GUI_PART_MAIN);
                const KavCGuiStyleProp_t p = props[rng.below(7)];
                if (rng.below(2)) {
                    kav_obj_set_local_style_prop(o, p, num(static_cast<int32_t>(rng.below(1000))), sel);
                } else {
                    KavCGuiStyle_t *s = st.make();
                    kav_style_set_prop(s, p, num(static_cast<int32_t>(rng.below(1000))));
                    // Half of the shared styles get a second property. It may be the same as the
                    // first, in which case the later value replaces it.
                    if (rng.below(2)) kav_style_set_prop(s, props[rng.below(7)], num(static_cast<int32_t>(rng.below(1000))));
                    kavCGuiObject_addStyle(o, s, sel);
                }
            }
            // Writing the field directly skips the work kav_gui_obj_add_state does on a state
            // change, so the lookups below see just the entries and this state.
            o->state = states[rng.below(6)];
        }
        // The comparison waits until the whole chain is built, because a lookup on a child also
        // depends on its ancestors' entries and states. All seven properties are plain numbers,
        // which makes comparing `num` enough.
        for (KavCGuiObject_t *o : chain)
            for (KavCGuiStyleProp_t p : props)
                for (KavCGuiPart_t part : {KAV_GUI_PART_MAIN, KAV_GUI_PART_KNOB}) {
                    const KavCGuiStyleValue_t a = kav_obj_get_style_prop(o, part, p);
                    const KavCGuiStyleValue_t b = brute(o, part, p);
                    ASSERT_EQ(a.num, b.num) << "round " << round << " prop " << p << " part " << part;
                }
        kav_gui_obj_del(chain[0]);
    }
}

TEST_F(GuiTest, StateComparisonLevels) {
    // One property for each kind of work: a colour needs a redraw (1), a shadow a new extended
    // draw size (2), and padding or width a new layout (3). Level 0 means nothing to do.
    enum Holds { BG_COLOR, SHADOW_WIDTH, PAD_TOP, WIDTH };
    struct Entry { Holds holds; KavCGuiState_t state; };
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        KavCGuiState_t from, to;
        int level;
    };
    const KavCGuiState_t CP = KAV_STATE_CHECKED | KAV_STATE_PRESSED;
    // The result is the highest level among entries that become active or inactive between the two
    // states. Going from 0 to CP switches on both the colour and the shadow, and 2 outranks 1.
    // Leaving the focused state switches off the padding alone, which gives 3. The width entry
    // asks for both bits, so swapping pressed for checked leaves it inactive on both sides and
    // gives 0.
    const Case kCases[] = {
        {"a colour: a redraw", {{BG_COLOR, KAV_STATE_PRESSED}}, 0, KAV_STATE_PRESSED, 1},
        {"no entry changes", {{BG_COLOR, KAV_STATE_PRESSED}}, 0, KAV_STATE_CHECKED, 0},
        {"a shadow: the extended draw size",
         {{BG_COLOR, KAV_STATE_PRESSED}, {SHADOW_WIDTH, KAV_STATE_CHECKED}}, 0, CP, 2},
        {"padding, left behind: a relayout",
         {{BG_COLOR, KAV_STATE_PRESSED}, {SHADOW_WIDTH, KAV_STATE_CHECKED}, {PAD_TOP, KAV_STATE_FOCUSED}},
         KAV_STATE_FOCUSED, 0, 3},
        // An entry is active only with all of its state bits set.
        {"the second bit of a two-bit entry", {{WIDTH, CP}}, KAV_STATE_PRESSED, CP, 3},
        {"one bit of a two-bit entry", {{WIDTH, CP}}, 0, KAV_STATE_PRESSED, 0},
        {"the other bit of a two-bit entry", {{WIDTH, CP}}, KAV_STATE_PRESSED, KAV_STATE_CHECKED, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Styles st;
        KavCGuiObject_t *o = kav_gui_obj_create(screen());
        for (const Entry &e : c.entries) {
            KavCGuiStyle_t *s = st.make();
            switch (e.holds) {
            case BG_COLOR: {
                KavCGuiColor_t col;
                col.full = 0xFF112233u;
                kav_style_set_bg_color(s, col);
                break;
            }
            case SHADOW_WIDTH: kav_style_set_shadow_width(s, 4); break;
            case PAD_TOP: kav_style_set_pad_top(s, 4); break;
            case WIDTH: kav_style_set_width(s, 40); break;
            }
            kavCGuiObject_addStyle(o, s, e.state);
        }
        // Both states are passed in, so the object itself never has to enter them.
        EXPECT_EQ(_kav_obj_style_state_compare(o, c.from, c.to), c.level);
        EXPECT_EQ(_kav_obj_style_state_compare(o, c.to, c.from), c.level);  // leaving or entering alike
        kav_gui_obj_del(o);
    }
}

TEST_F(GuiTest, StyleChangeOfPaddingThroughStateRedoesTheObjectsLayout) {
    Styles st;
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(p, KAV_SIZE_CONTENT, 50);
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    kav_gui_obj_set_size(c, 10, 10);
    KavCGuiStyle_t *pad = st.make();
    kav_style_set_pad_left(pad, 25);
    kavCGuiObject_addStyle(p, pad, KAV_STATE_CHECKED);
    // The padding style is attached but not active yet, so the content width is just the child's
    // 10. This is the base for the second layout.
    kav_gui_obj_update_layout(p);
    EXPECT_EQ(kav_gui_obj_get_width(p), 10);
    // Every property may have changed: the object's own size is redone, not
    // only its parent's layout, and the style change moves the child to the
    // new content origin: 25 of padding and the child's 10.
    kav_gui_obj_add_state(p, KAV_STATE_CHECKED);
    kav_gui_obj_update_layout(p);
    EXPECT_EQ(kav_gui_obj_get_width(p), 35);
    kav_gui_obj_del(p);
}

TEST_F(GuiTest, SixtyFourthEntryIsRefused) {
    Styles st;
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    // All 63 styles set the same property for the same state, so the lookup shows which of them
    // was added last: number 62.
    for (int i = 0; i < 63; ++i) {
        KavCGuiStyle_t *s = st.make();
        kav_style_set_bg_opa(s, static_cast<KavCGuiOpa_t>(i));
        kavCGuiObject_addStyle(o, s, 0);
    }
    EXPECT_EQ(o->style_cnt, 63u);
    KavCGuiStyle_t *extra = st.make();
    kav_style_set_bg_opa(extra, 200);
    kavCGuiObject_addStyle(o, extra, 0);
    EXPECT_EQ(o->style_cnt, 63u);
    EXPECT_EQ(bgOpa(o), 62);  // the newest one that fitted
    kav_obj_set_style_width(o, 5, 0);  // a local style needs an entry too
    EXPECT_EQ(o->style_cnt, 63u);
    // The refused setter leaves no trace, and the width is still the class default.
    EXPECT_EQ(kav_obj_get_style_coord(o, KAV_GUI_PART_MAIN, KAV_STYLE_WIDTH), 130);
    // A null style with the any-selector matches all entries, local ones included. The entry array
    // is given up as well, so `styles` is null again.
    kav_obj_remove_style(o, nullptr, KAV_GUI_SELECTOR_ANY);
    EXPECT_EQ(o->style_cnt, 0u);
    EXPECT_EQ(o->styles, nullptr);
    kav_gui_obj_del(o);
}

TEST_F(GuiTest, EveryLocalSetterWritesItsPropertyForTheSelector) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    // Pointer properties need an address to store, and this variable lends its own; its value is
    // not used.
    static int anchor;
    size_t n = 0;
    const KavCGuiStyleSelector_t sel = static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_KNOB) | KAV_STATE_PRESSED;
// A value and a check for each kind, picked by pasting the table's `kind` onto the name. The
// values would expose a wrong conversion: -77 needs its sign, 0x9A and 0x9B would turn negative in
// a signed byte, 0xFEDC in a signed 16-bit number, and 0x80000001 uses the top bit of 32, so its
// check casts back to unsigned.
#define KAV_STYLE_TEST_VALUE_COORD static_cast<KavCGuiCoord_t>(-77)
#define KAV_STYLE_TEST_VALUE_OPA static_cast<KavCGuiOpa_t>(0x9A)
#define KAV_STYLE_TEST_VALUE_U8 static_cast<uint8_t>(0x9B)
#define KAV_STYLE_TEST_VALUE_U16 static_cast<uint16_t>(0xFEDC)
#define KAV_STYLE_TEST_VALUE_U32 0x80000001u
#define KAV_STYLE_TEST_VALUE_COLOR KavCGuiColor_t{{1, 2, 3, 4}}
#define KAV_STYLE_TEST_VALUE_PTR static_cast<const void *>(&anchor)
#define KAV_STYLE_TEST_EXPECT_COORD(v) EXPECT_EQ(v.num, -77)
#define KAV_STYLE_TEST_EXPECT_OPA(v) EXPECT_EQ(v.num, 0x9A)
#define KAV_STYLE_TEST_EXPECT_U8(v) EXPECT_EQ(v.num, 0x9B)
#define KAV_STYLE_TEST_EXPECT_U16(v) EXPECT_EQ(v.num, 0xFEDC)
#define KAV_STYLE_TEST_EXPECT_U32(v) EXPECT_EQ(static_cast<uint32_t>(v.num), 0x80000001u)
#define KAV_STYLE_TEST_EXPECT_COLOR(v) EXPECT_EQ(v.color.full, 0x04030201u)
#define KAV_STYLE_TEST_EXPECT_PTR(v) EXPECT_EQ(v.ptr, &anchor)
#define KAV_STYLE_DEFAULT_FONT 0
// Expanded once for each row of the table. It calls the setter built from the row's name, then
// reads the property back by the row's id, so a setter wired to the wrong property fails. The last
// lookup leaves out the pressed state and must find nothing, because a local property belongs to
// its exact selector.
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def)                      \
    {                                                                         \
        SCOPED_TRACE(#name);                                                  \
        kav_obj_set_style_##name(o, KAV_STYLE_TEST_VALUE_##kind, sel);        \
        KavCGuiStyleValue_t v{};                                              \
        ASSERT_TRUE(kav_obj_get_local_style_prop(o, id, &v, sel));            \
        KAV_STYLE_TEST_EXPECT_##kind(v);                                      \
        EXPECT_FALSE(kav_obj_get_local_style_prop(o, id, &v, KAV_GUI_PART_KNOB)); \
        ++n;                                                                  \
    }
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_PROP
#undef KAV_STYLE_DEFAULT_FONT
    // Proves that the table was really expanded: with no rows, the checks above would pass without
    // running.
    EXPECT_EQ(n, 84u);
    EXPECT_EQ(o->style_cnt, 1u);  // one local style for that selector holds them all
    kav_gui_obj_del(o);
}

TEST_F(GuiTest, RemovingALocalPropertyDoesNotRefresh) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_obj_set_style_bg_opa(o, 100, 0);
    runMs(30);  // the refresh runs and pauses until something changes
    EXPECT_TRUE(disp_->refr_timer->paused);
    // The result tells whether the property was there, so the second removal below returns false.
    // The timer staying paused shows that no refresh was asked for.
    EXPECT_TRUE(kav_obj_remove_local_style_prop(o, KAV_STYLE_BG_OPA, 0));
    EXPECT_TRUE(disp_->refr_timer->paused);
    EXPECT_EQ(o->style_cnt, 1u);  // the empty local entry stays
    EXPECT_FALSE(kav_obj_remove_local_style_prop(o, KAV_STYLE_BG_OPA, 0));
    kav_gui_obj_del(o);
}

TEST_F(GuiTest, StyleOperationsFailCleanly) {
    Styles st;
    KavCGuiStyle_t *shared = st.make();
    kav_style_set_bg_opa(shared, 50);
    // Setting a local property: either it is set or nothing is there.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // The outer injection is switched off at once, as the loop below arms its own for each
        // round and the object has to be created without failures.
        fail.disarm();
        KavCGuiObject_t *o = kav_gui_obj_create(screen());
        int64_t fired = 0;
        // Round n makes allocation n fail somewhere in the three style calls. The loop ends with
        // the first round in which none failed, so the calls have then been tried with a failure
        // at each of their allocations.
        for (int64_t n = 0;; ++n) {
            kavtest::FailNthAllocation f(n);
            kav_obj_set_style_bg_opa(o, 77, 0);
            kav_obj_set_style_width(o, 33, 0);
            kavCGuiObject_addStyle(o, shared, KAV_STATE_PRESSED);
            // Disarmed before the checks, so that reading and cleaning up run with normal
            // allocation.
            const bool didFail = f.disarm();
            KavCGuiStyleValue_t v{};
            const bool hasOpa = kav_obj_get_local_style_prop(o, KAV_STYLE_BG_OPA, &v, 0);
            if (hasOpa) {
                EXPECT_EQ(v.num, 77);
            }
            // A failure may leave an entry out, but must not leave one without a style behind it.
            for (uint32_t i = 0; i < o->style_cnt; ++i) ASSERT_NE(o->styles[i].style, nullptr);
            // Takes the object back to no entries, so that the next round makes the same
            // allocations from the start.
            kav_obj_remove_style(o, nullptr, KAV_GUI_SELECTOR_ANY);
            if (!didFail) break;
            ++fired;
        }
        // Guards against a loop that ends early without having made anything fail.
        EXPECT_GE(fired, 3);
        kav_gui_obj_del(o);
    }, 1);
}

// Transitions on the fake tick.
const uint32_t kBgProps[] = {KAV_STYLE_BG_COLOR, KAV_STYLE_BG_OPA, 0};

TEST_F(GuiTest, TransitionWaitsItsDelayThenBlends) {
    Styles st;
    KavCGuiStyleTransitionDsc_t tr;
    kav_style_transition_dsc_init(&tr, kBgProps, nullptr, 80, 70);
    EXPECT_EQ(tr.path_cb, kav_anim_path_linear);
    KavCGuiStyle_t *def = st.make();
    kav_style_set_bg_opa(def, 0);
    // The default-state style alone names the transition. It also applies while pressed, because
    // the pressed style does not set that property and the lookup falls back to this one.
    kav_style_set_transition(def, &tr);
    KavCGuiStyle_t *pr = st.make();
    kav_style_set_bg_opa(pr, 200);
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kavCGuiObject_addStyle(o, def, 0);
    kavCGuiObject_addStyle(o, pr, KAV_STATE_PRESSED);
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
    EXPECT_EQ(bgOpa(o), 0);  // the old look until the delay has passed
    EXPECT_EQ(_kav_obj_style_trans_count(), 1u);  // only the property that differs
    std::vector<int32_t> seen;
    for (int ms = 10; ms <= 200; ms += 10) {
        tickAndHandle(10);
        seen.push_back(bgOpa(o));
    }
    // Up to 60 ms the animation timer (30 ms) has not passed the 70 ms delay.
    EXPECT_EQ(seen[5], 0);
    EXPECT_EQ(seen.back(), 200);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(_kav_obj_style_trans_count(), 0u);
    EXPECT_EQ(o->style_cnt, 2u);  // the transition style went away
    // Released mid-way through the next blend: it starts from what shows.
    kav_gui_obj_clear_state(o, KAV_STATE_PRESSED);
    // Eleven ticks make 110 ms, which lies between the end of the delay at 70 ms and the end of
    // the blend at 150 ms.
    for (int i = 0; i < 11; ++i) tickAndHandle(10);  // delay over, part of the way
    const int32_t mid = bgOpa(o);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 200);
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
    // The new transition is in its delay and holds the value that was showing, so turning round
    // half way causes no jump.
    EXPECT_EQ(bgOpa(o), mid);
    for (int i = 0; i < 30; ++i) tickAndHandle(10);
    EXPECT_EQ(bgOpa(o), 200);
    kav_gui_obj_del(o);
    EXPECT_EQ(_kav_obj_style_trans_count(), 0u);
}

// Replaces elapsed time as the source of progress: the path callback returns this number, so a
// test can ask for an exact step.
int32_t g_fixedStep = 0;
int32_t fixedStepPath(const KavCGuiAnim_t *) { return g_fixedStep; }

// One transition between two values, driven to one step of 0..255.
KavCGuiStyleValue_t transStep(KavCGuiObject_t *o, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t a,
                              KavCGuiStyleValue_t b, int32_t step) {
    Styles st;
    KavCGuiStyle_t *s0 = st.make();
    kav_style_set_prop(s0, prop, a);
    KavCGuiStyle_t *s1 = st.make();
    kav_style_set_prop(s1, prop, b);
    kavCGuiObject_addStyle(o, s0, 0);
    kavCGuiObject_addStyle(o, s1, KAV_STATE_CHECKED);
    // The transition is requested by hand with the fixed path, and the state field is written
    // directly, so no state-change handling takes part.
    _kav_obj_style_trans_dsc_t cand{1000, 0, 0, prop, fixedStepPath};
    o->state = KAV_STATE_CHECKED;
    _kav_obj_style_create_transition(o, KAV_GUI_PART_MAIN, 0, KAV_STATE_CHECKED, &cand);
    EXPECT_EQ(_kav_obj_style_trans_count(), 1u);
    g_fixedStep = step;
    // Time moves on by one millisecond and the animations are run on the spot, which applies
    // g_fixedStep.
    kav_tick_inc(1);
    kav_anim_refr_now();
    // Read before the styles are removed, because removing them also ends the transition and its
    // blended value.
    const KavCGuiStyleValue_t v = kav_obj_get_style_prop(o, KAV_GUI_PART_MAIN, prop);
    // The styles in `st` die with this call, and the caller uses the same object again, so its
    // entries and state go back to empty.
    kav_obj_remove_style(o, nullptr, KAV_GUI_SELECTOR_ANY);
    EXPECT_EQ(_kav_obj_style_trans_count(), 0u);
    o->state = 0;
    return v;
}

TEST_F(GuiTest, TransitionValuesPerKind) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    KavCGuiStyleValue_t c0{}, c1{};
    c0.color.full = 0xFF10F000u;  // a channel falling while its neighbour rises would borrow as one integer
    c1.color.full = 0xFF2000F0u;
    for (KavCGuiStyleProp_t p : {KAV_STYLE_BG_COLOR, KAV_STYLE_LINE_COLOR, KAV_STYLE_ARC_COLOR,
                                 KAV_STYLE_BG_GRAD_COLOR, KAV_STYLE_BG_IMG_RECOLOR, KAV_STYLE_TEXT_COLOR}) {
        SCOPED_TRACE(p);
        const KavCGuiStyleValue_t v = transStep(o, p, c0, c1, 128);
        // Channels are mixed one by one with weights 128 and 127, which add up to 255. Blue gives
        // 30720 / 255 = 120, green 30480 / 255 = 119 and red 6128 / 255 = 24, all rounded down.
        EXPECT_EQ(v.color.ch.blue, (0xF0 * 128 + 0x00 * 127) / 255);
        EXPECT_EQ(v.color.ch.green, (0x00 * 128 + 0xF0 * 127) / 255);
        EXPECT_EQ(v.color.ch.red, (0x20 * 128 + 0x10 * 127) / 255);
        EXPECT_EQ(v.color.ch.alpha, 255);
    }
    // Pointers switch at the end instead of walking through addresses.
    static int p1, p2;
    KavCGuiStyleValue_t a{}, b{};
    a.ptr = &p1;
    b.ptr = &p2;
    EXPECT_EQ(transStep(o, KAV_STYLE_BG_IMG_SRC, a, b, 254).ptr, &p1);
    EXPECT_EQ(transStep(o, KAV_STYLE_BG_IMG_SRC, a, b, 255).ptr, &p2);
    EXPECT_EQ(transStep(o, KAV_STYLE_TEXT_FONT, a, b, 200).ptr, &p1);
    // The colour filter descriptor switches half way, between steps 127 and 128, unlike the other
    // pointers, which wait for step 255.
    EXPECT_EQ(transStep(o, KAV_STYLE_COLOR_FILTER_DSC, a, b, 127).ptr, &p1);
    EXPECT_EQ(transStep(o, KAV_STYLE_COLOR_FILTER_DSC, a, b, 128).ptr, &p2);
    // The border side is a number but is treated like a pointer: it keeps the old value until the
    // end, with no values in between.
    EXPECT_EQ(transStep(o, KAV_STYLE_BORDER_SIDE, num(1), num(8), 254).num, 1);
    // Numbers: start + ((end - start) * step >> 8), the product in 64 bits.
    EXPECT_EQ(transStep(o, KAV_STYLE_BG_OPA, num(0), num(200), 128).num, 100);
    // The difference of 4000000000 does not fit in 32 signed bits. Half of it is 2000000000, which
    // added to the start gives 0. In the next line -20 * 64 >> 8 is -5, so 10 becomes 5.
    EXPECT_EQ(transStep(o, KAV_STYLE_ANIM_TIME, num(-2000000000), num(2000000000), 128).num, 0);
    EXPECT_EQ(transStep(o, KAV_STYLE_X, num(10), num(-10), 64).num, 5);
    kav_gui_obj_del(o);
}

TEST_F(GuiTest, RadiusTransitionFromAFullCircle) {
    Styles st;
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(o, 100, 40);
    // The start radius is worked out from the object's real size, so the 100 x 40 has to be laid
    // out before the state changes.
    kav_gui_obj_update_layout(o);
    static const uint32_t props[] = {KAV_STYLE_RADIUS, 0};
    KavCGuiStyleTransitionDsc_t tr;
    kav_style_transition_dsc_init(&tr, props, kav_anim_path_linear, 100, 0);
    KavCGuiStyle_t *def = st.make();
    kav_style_set_radius(def, KAV_RADIUS_CIRCLE);
    kav_style_set_transition(def, &tr);
    KavCGuiStyle_t *pr = st.make();
    kav_style_set_radius(pr, 4);
    kavCGuiObject_addStyle(o, def, 0);
    kavCGuiObject_addStyle(o, pr, KAV_STATE_PRESSED);
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
    tickAndHandle(30);
    const int32_t first = kav_obj_get_style_coord(o, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS);
    EXPECT_LE(first, 21);  // from min(50, 20) + 1 = 21
    EXPECT_GT(first, 4);
    for (int i = 0; i < 10; ++i) tickAndHandle(30);
    EXPECT_EQ(kav_obj_get_style_coord(o, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS), 4);
    kav_gui_obj_del(o);
}

TEST_F(GuiTest, AtMostThirtyTwoTransitionsPerStateChange) {
    Styles st;
    static uint32_t props[41];
    int n = 0;
    for (uint32_t p = 1; p <= 111 && n < 40; ++p) {
        if (p == KAV_STYLE_TRANSITION) continue;
        // A default of 0 makes sure that the 3 set below is a real change, since a property that
        // stays equal starts no transition.
        if (kav_style_prop_get_default(static_cast<KavCGuiStyleProp_t>(p)).num == 0 && p != 12 && p != 13 &&
            p != 14 && p != 15)
            props[n++] = p;
    }
    // Zero ends the property list, which is why the array has 41 places for at most 40 properties.
    props[n] = 0;
    KavCGuiStyleTransitionDsc_t tr;
    kav_style_transition_dsc_init(&tr, props, nullptr, 100, 0);
    KavCGuiStyle_t *def = st.make();
    kav_style_set_transition(def, &tr);
    KavCGuiStyle_t *pr = st.make();
    for (int i = 0; i < n; ++i) kav_style_set_prop(pr, static_cast<KavCGuiStyleProp_t>(props[i]), num(3));
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kavCGuiObject_addStyle(o, def, 0);
    kavCGuiObject_addStyle(o, pr, KAV_STATE_PRESSED);
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
    // More properties change than one state change may animate, so the count stops at 32.
    EXPECT_EQ(_kav_obj_style_trans_count(), 32u);
    kav_gui_obj_del(o);
    EXPECT_EQ(_kav_obj_style_trans_count(), 0u);
    EXPECT_EQ(kav_anim_count_running(), 0u);
}

TEST_F(GuiTest, TransitionCreationFailsWhole) {
    Styles st;
    KavCGuiStyleTransitionDsc_t tr;
    kav_style_transition_dsc_init(&tr, kBgProps, nullptr, 80, 0);
    KavCGuiStyle_t *def = st.make();
    kav_style_set_transition(def, &tr);
    KavCGuiStyle_t *pr = st.make();
    kav_style_set_bg_opa(pr, 200);
    int64_t failures = 0;
    for (int64_t n = 0; n < 40; ++n) {
        KavCGuiObject_t *o = kav_gui_obj_create(screen());
        kavCGuiObject_addStyle(o, def, 0);
        kavCGuiObject_addStyle(o, pr, KAV_STATE_PRESSED);
        bool fired;
        {
            kavtest::FailNthAllocation f(n);
            kav_gui_obj_add_state(o, KAV_STATE_PRESSED);
            fired = f.disarm();
        }
        // Either a whole transition runs, or none: the new look shows at once.
        if (_kav_obj_style_trans_count() == 0) {
            // With no transition the pressed value shows straight away, and an entry count of 2
            // means that no half-made transition style stayed on the object.
            EXPECT_EQ(bgOpa(o), 200);
            EXPECT_EQ(kav_anim_count_running(), 0u);
            EXPECT_EQ(o->style_cnt, 2u);
        } else {
            EXPECT_EQ(_kav_obj_style_trans_count(), 1u);
            EXPECT_EQ(kav_anim_count_running(), 1u);
        }
        // These 300 ms outlast the 80 ms blend, so both outcomes must end at the same value.
        for (int i = 0; i < 10; ++i) tickAndHandle(30);
        EXPECT_EQ(bgOpa(o), 200);
        kav_gui_obj_del(o);
        if (!fired) break;
        ++failures;
    }
    EXPECT_GE(failures, 3);
}

TEST_F(GuiTest, FadeInLeavesNoOpacityFadeOutStaysTransparent) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_obj_fade_in(o, 100, 50);
    // The object turns transparent at once, before the delay has passed, so it does not flash up
    // first.
    EXPECT_EQ(kav_obj_get_style_prop(o, KAV_GUI_PART_MAIN, KAV_STYLE_OPA).num, 0);
    for (int i = 0; i < 10; ++i) tickAndHandle(30);
    KavCGuiStyleValue_t v{};
    // Once the fade is over, the local opacity is removed and not left at full, so opacity set by
    // other styles counts again.
    EXPECT_FALSE(kav_obj_get_local_style_prop(o, KAV_STYLE_OPA, &v, 0));
    // A fade-out has to keep its final 0, or the object would reappear when the animation ends.
    kav_obj_fade_out(o, 100, 0);
    for (int i = 0; i < 10; ++i) tickAndHandle(30);
    EXPECT_EQ(kav_obj_get_style_prop(o, KAV_GUI_PART_MAIN, KAV_STYLE_OPA).num, 0);
    kav_gui_obj_del(o);
}

// Flips the three colour channels and puts the opacity it was given into alpha, so one comparison
// shows both that the filter ran and which opacity reached it.
KavCGuiColor_t invertFilter(const KavCGuiColorFilterDsc_t *, KavCGuiColor_t c, KavCGuiOpa_t opa) {
    KavCGuiColor_t r;
    r.full = c.full ^ 0x00FFFFFFu;
    r.ch.alpha = opa;
    return r;
}

TEST_F(GuiTest, ColorFilter) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    KavCGuiColor_t c;
    c.full = 0xFF102030u;
    // With no object, or with an object that has no filter set, the colour comes back unchanged.
    EXPECT_EQ(_kav_obj_style_apply_color_filter(nullptr, 0, c).full, c.full);
    EXPECT_EQ(_kav_obj_style_apply_color_filter(o, 0, c).full, c.full);
    static KavCGuiColorFilterDsc_t f{invertFilter, nullptr};
    kav_obj_set_style_color_filter_dsc(o, &f, 0);
    EXPECT_EQ(_kav_obj_style_apply_color_filter(o, 0, c).full, c.full);  // opacity 0: no filter
    kav_obj_set_style_color_filter_opa(o, 9, 0);
    // 0x102030 with its bits flipped is 0xEFDFCF, and the opacity 9 becomes the top byte.
    EXPECT_EQ(_kav_obj_style_apply_color_filter(o, 0, c).full, 0x09EFDFCFu);
    kav_gui_obj_del(o);
}

}  // namespace
