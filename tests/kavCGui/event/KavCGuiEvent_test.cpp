/*
 * Checks event dispatch by sending codes to real objects and comparing what was heard, in order,
 * with an expected list. Objects come from mk under the fixture's screen, and tagCb, classHandler
 * and the test hooks append text to the shared g_log. That log carries over between sends, so a
 * test clears it after its set-up and before the send it measures. Removal, the getters and the
 * descriptor limit are checked through return values and the object's own counters instead.
 */
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/core/KavCGuiObjTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

std::vector<std::string> g_log;

// A null object and an object without a name both give "?". The fixture's screen has no name here,
// so it shows up as "?" in expected entries.
std::string nameOf(const KavCGuiObject_t *obj) {
    const char *n = obj != nullptr ? static_cast<const char *>(obj->core.user_data) : nullptr;
    return n != nullptr ? n : "?";
}

// user data: the tag to log
void tagCb(KavCGuiEvent_t *e) {
    // An entry reads tag@current/target:code, so a callback tagged "cb" on p that hears a click
    // sent to c logs "cb@p/c:7". The user data must be a C string, since std::string cannot be
    // built from null; the tests that register this callback with other data never send it a
    // matching code.
    g_log.push_back(std::string(static_cast<const char *>(kav_gui_event_get_user_data(e))) + "@" +
                    nameOf(kav_gui_event_get_current_target(e)) + "/" + nameOf(kav_gui_event_get_target(e)) + ":" +
                    std::to_string(kav_gui_event_get_code(e)));
}

// A class whose handler logs.
void classHandler(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // A class handler has no registration of its own and so no user data. Its entry leaves out the
    // target, which tells it apart from a callback's entry.
    EXPECT_EQ(kav_gui_event_get_user_data(e), nullptr);
    g_log.push_back("class@" + nameOf(kav_gui_event_get_current_target(e)) + ":" +
                    std::to_string(kav_gui_event_get_code(e)));
}
const KavCGuiObjClass_t loggingClass = {&kav_gui_obj_class, nullptr, nullptr, nullptr, classHandler, 0, 0, 0, 0, 0};

// Creating an object takes two calls, and the name is attached only after the second, so anything
// logged during initialisation shows "?". Only the pointer is kept: the name must outlive the
// object, which the string literals passed here do.
KavCGuiObject_t *mk(KavCGuiObject_t *parent, const char *name, const KavCGuiObjClass_t *c = &kav_gui_obj_class) {
    KavCGuiObject_t *o = kav_gui_obj_class_create_obj(c, parent);
    kav_gui_obj_class_init_obj(o);
    o->core.user_data = const_cast<char *>(name);
    return o;
}

// Defined first, so that it runs before anything else in the program
// registers a code.
TEST(KavCGuiEventIds, FirstRegisteredIdIs46) {
    const KavCGuiEventCode_t a = kav_gui_event_register_id();
    const KavCGuiEventCode_t b = kav_gui_event_register_id();
    EXPECT_EQ(a, 46u);
    EXPECT_EQ(b, 47u);
}

// Bubbling needs both the flag on the object that got the event and a code that is allowed to
// bubble; each half is tested with the other one held fixed.
TEST_F(GuiTest, BubblingFollowsTheFlagAndTheCode) {
    KavCGuiObject_t *p = mk(screen(), "p");
    KavCGuiObject_t *c = mk(p, "c");
    kav_gui_obj_add_event_cb(p, tagCb, KAV_EVENT_ALL, const_cast<char *>("cb"));
    g_log.clear();
    kav_gui_event_send(c, KAV_EVENT_CLICKED, nullptr);
    EXPECT_TRUE(g_log.empty());  // no flag: the parent never sees it
    kav_gui_obj_add_flag(c, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    kav_gui_event_send(c, KAV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"cb@p/c:7"}));
    // Codes that never bubble, even with the flag.
    g_log.clear();
    // These are plain sends: even the DELETE code only runs handlers, and c is still alive for the
    // send that follows the loop.
    for (KavCGuiEventCode_t code : {KAV_EVENT_HIT_TEST, KAV_EVENT_COVER_CHECK, KAV_EVENT_DRAW_MAIN,
                                    KAV_EVENT_DRAW_PART_END, KAV_EVENT_REFRESH, KAV_EVENT_DELETE,
                                    KAV_EVENT_CHILD_CHANGED, KAV_EVENT_SIZE_CHANGED, KAV_EVENT_STYLE_CHANGED,
                                    KAV_EVENT_GET_SELF_SIZE})
        kav_gui_event_send(c, code, nullptr);
    EXPECT_TRUE(g_log.empty());
    // Registered codes bubble with the flag.
    const KavCGuiEventCode_t mine = kav_gui_event_register_id();
    // The id counter is shared by the whole program and has moved on by now, so only the lower
    // bound is certain. For the same reason the bubbled entry is counted below rather than
    // compared as text.
    EXPECT_GE(mine, 46u);
    kav_gui_event_send(c, mine, nullptr);
    EXPECT_EQ(g_log.size(), 1u);
}

// No object here gets the bubbling flag, so whatever climbs does so because of its code alone.
TEST_F(GuiTest, ChildCreatedReachesEveryAncestorUnlessStopped) {
    KavCGuiObject_t *a = mk(screen(), "a");
    KavCGuiObject_t *b = mk(a, "b");
    KavCGuiObject_t *c = mk(b, "c");
    kav_gui_obj_add_event_cb(screen(), tagCb, KAV_EVENT_CHILD_CREATED, const_cast<char *>("s"));
    kav_gui_obj_add_event_cb(a, tagCb, KAV_EVENT_CHILD_CREATED, const_cast<char *>("a"));
    g_log.clear();
    kav_gui_event_send(c, KAV_EVENT_CHILD_CREATED, nullptr);
    // The nearest ancestor comes first. The current target moves up from a to the screen while the
    // target stays c; b is passed silently because it has no callback.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a@a/c:35", "s@?/c:35"}));
    // b sits between the sender and both listeners, so stopping here must silence a and the screen
    // alike.
    kav_gui_obj_add_event_cb(b, [](KavCGuiEvent_t *e) { kav_gui_event_stop_bubbling(e); }, KAV_EVENT_ALL, nullptr);
    // The ancestors listen for the very code that is stopped: a listener for
    // another code would stay quiet whether or not the stop is kept.
    kav_gui_obj_add_event_cb(a, tagCb, KAV_EVENT_CHILD_DELETED, const_cast<char *>("a"));
    for (KavCGuiEventCode_t code : {KAV_EVENT_CHILD_CREATED, KAV_EVENT_CHILD_DELETED}) {
        SCOPED_TRACE(code);
        g_log.clear();
        kav_gui_event_send(c, code, nullptr);
        EXPECT_TRUE(g_log.empty());
    }
    // The screen belongs to the fixture and not to this test, so its callback is taken off again.
    kav_gui_obj_remove_event_cb(screen(), tagCb);
}

// The expected order has three groups: preprocess callbacks, the class handler, then normal
// callbacks. Registration order counts only inside a group, which is why "normal7" is added first
// and heard fourth.
TEST_F(GuiTest, PreprocessClassAndNormalOrder) {
    KavCGuiObject_t *o = mk(screen(), "o", &loggingClass);
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_CLICKED, const_cast<char *>("normal7"));
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_CLICKED | KAV_EVENT_PREPROCESS, const_cast<char *>("pre7"));
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_ALL, const_cast<char *>("all"));
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_PREPROCESS, const_cast<char *>("preall"));
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_PRESSED, const_cast<char *>("normal1"));
    g_log.clear();
    kav_gui_event_send(o, KAV_EVENT_CLICKED, nullptr);
    // "preall" shows that the preprocess bit with no code matches every code. "normal1" is absent
    // because its filter is PRESSED, code 1, and the send was code 7.
    EXPECT_EQ(g_log, (std::vector<std::string>{"pre7@o/o:7", "preall@o/o:7", "class@o:7", "normal7@o/o:7",
                                              "all@o/o:7"}));
}

// Removes its own descriptor while the dispatch is still walking the object's list, which is the
// case where shifting the array at once would disturb the walk.
void removeSelf(KavCGuiEvent_t *e) {
    g_log.push_back("self");
    kav_gui_obj_remove_event_cb(kav_gui_event_get_current_target(e), removeSelf);
}

TEST_F(GuiTest, CallbackRemovingItselfIsNotCalledAgainAndIsCompactedAfter) {
    KavCGuiObject_t *o = mk(screen(), "o");
    kav_gui_obj_add_event_cb(o, removeSelf, KAV_EVENT_ALL, nullptr);
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_ALL, const_cast<char *>("later"));
    // A nested event from a callback must not call the removed descriptor either.
    kav_gui_obj_add_event_cb(o, [](KavCGuiEvent_t *e) {
        // This callback also hears the event it sends. Acting only on CLICKED ends the recursion
        // after one nested level.
        if (kav_gui_event_get_code(e) == KAV_EVENT_CLICKED)
            kav_gui_event_send(kav_gui_event_get_current_target(e), KAV_EVENT_PRESSED, nullptr);
    }, KAV_EVENT_ALL, nullptr);
    g_log.clear();
    kav_gui_event_send(o, KAV_EVENT_CLICKED, nullptr);
    // Click 7 logs "self", then "later"; the third callback then sends code 1, which skips the
    // removed descriptor and logs "later" again. A second "self" would mean the nested pass had
    // called it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"self", "later@o/o:7", "later@o/o:1"}));
    EXPECT_EQ(o->spec_attr->event_dsc_cnt, 2u);  // compacted when the outer dispatch ended
    EXPECT_EQ(o->spec_attr->event_sending_cnt, 0u);
}

TEST_F(GuiTest, RemoversAndQueries) {
    KavCGuiObject_t *o = mk(screen(), "o");
    int u1 = 0, u2 = 0;
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_CLICKED, &u1);
    _KavCGuiEventDsc_t *d2 = kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_KEY, &u2);
    ASSERT_NE(d2, nullptr);
    // The same callback is registered twice, and the query answers with the data of the first
    // registration.
    EXPECT_EQ(kav_gui_obj_get_event_user_data(o, tagCb), &u1);
    EXPECT_TRUE(kav_gui_obj_has_event_cb_for(o, KAV_EVENT_KEY, KAV_EVENT_KEY));
    // The range includes both ends. The CLICKED callback is still registered at this point, so the
    // answer also shows that CLICKED lies outside this range.
    EXPECT_FALSE(kav_gui_obj_has_event_cb_for(o, KAV_EVENT_PRESSED, KAV_EVENT_SHORT_CLICKED));
    EXPECT_FALSE(kav_gui_obj_has_event_cb_for(nullptr, 0, 100));
    // A null callback matches any callback, leaving the user data to pick the descriptor: the KEY
    // one goes and the CLICKED one stays.
    EXPECT_TRUE(kav_gui_obj_remove_event_cb_with_user_data(o, nullptr, &u2));
    EXPECT_FALSE(kav_gui_obj_has_event_cb_for(o, KAV_EVENT_KEY, KAV_EVENT_KEY));
    // Both parts must match: tagCb is still registered, but with u1.
    EXPECT_FALSE(kav_gui_obj_remove_event_cb_with_user_data(o, tagCb, &u2));
    EXPECT_TRUE(kav_gui_obj_remove_event_cb(o, nullptr));  // null: the first live one
    EXPECT_EQ(o->spec_attr->event_dsc, nullptr);  // none left: the array is freed
    EXPECT_FALSE(kav_gui_obj_remove_event_cb(o, tagCb));
    _KavCGuiEventDsc_t *d = kav_gui_obj_add_event_cb(o, tagCb, 0, nullptr);
    EXPECT_TRUE(kav_gui_obj_remove_event_dsc(o, d));
    EXPECT_FALSE(kav_gui_obj_remove_event_dsc(o, d));
    EXPECT_EQ(kav_gui_obj_get_event_user_data(o, tagCb), nullptr);
}

TEST_F(GuiTest, ParameterGettersCheckTheCode) {
    KavCGuiObject_t *o = mk(screen(), "o");
    // Static so that the lambda can reach it without a capture, as a callback must be a plain
    // function pointer. The getters then work on this copy after the send has returned.
    static KavCGuiEvent_t seen;
    kav_gui_obj_add_event_cb(o, [](KavCGuiEvent_t *e) { seen = *e; }, KAV_EVENT_ALL, nullptr);
    int token = 0;
    kav_gui_event_send(o, KAV_EVENT_DRAW_MAIN, &token);
    EXPECT_EQ(kav_gui_event_get_indev(&seen), nullptr);
    EXPECT_EQ(kav_gui_event_get_draw_ctx(&seen), &token);
    kav_gui_event_send(o, KAV_EVENT_KEY, nullptr);
    // The code is right but the parameter is null, so the key reads as 0 instead of being fetched
    // through the pointer.
    EXPECT_EQ(kav_gui_event_get_key(&seen), 0u);
    uint32_t key = 27;
    kav_gui_event_send(o, KAV_EVENT_KEY, &key);
    EXPECT_EQ(kav_gui_event_get_key(&seen), 27u);
    EXPECT_EQ(kav_gui_event_get_draw_ctx(&seen), nullptr);
    kav_gui_event_send(o, KAV_EVENT_PRESSED, &token);
    EXPECT_EQ(kav_gui_event_get_indev(&seen), &token);
    EXPECT_EQ(kav_gui_event_get_old_size(&seen), nullptr);

    // From here the event is built by hand, because the setters write through its parameter and
    // the result can be read directly.
    KavCGuiCoord_t ext = 3;
    KavCGuiEvent_t e{};
    e.code = KAV_EVENT_REFR_EXT_DRAW_SIZE;
    e.param = &ext;
    kav_gui_event_set_ext_draw_size(&e, 2);
    // The setter only ever raises the size: 2 leaves the 3 alone, and 9 replaces it.
    EXPECT_EQ(ext, 3);
    kav_gui_event_set_ext_draw_size(&e, 9);
    EXPECT_EQ(ext, 9);
    KavCGuiArea_t area{1, 2, 3, 4};
    KavCGuiCoverCheckInfo_t info{KAV_COVER_RES_NOT_COVER, &area};
    e.code = KAV_EVENT_COVER_CHECK;
    e.param = &info;
    kav_gui_event_set_cover_res(&e, KAV_COVER_RES_COVER);
    // Results have a precedence: COVER cannot undo an earlier NOT_COVER, while MASKED overrides
    // it.
    EXPECT_EQ(info.res, KAV_COVER_RES_NOT_COVER);
    kav_gui_event_set_cover_res(&e, KAV_COVER_RES_MASKED);
    EXPECT_EQ(info.res, KAV_COVER_RES_MASKED);
    EXPECT_EQ(kav_gui_event_get_cover_area(&e), &area);
    kav_gui_event_set_ext_draw_size(&e, 50);  // wrong code: untouched
    EXPECT_EQ(ext, 9);
    // Codes from 128 up lose bit 0x80 in the getter.
    e.code = 0x80 | 5;
    EXPECT_EQ(kav_gui_event_get_code(&e), 5u);
}

TEST_F(GuiTest, StopProcessingEndsAfterBookkeeping) {
    KavCGuiObject_t *p = mk(screen(), "p");
    KavCGuiObject_t *o = mk(p, "o");
    kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    kav_gui_obj_add_event_cb(o, [](KavCGuiEvent_t *e) { kav_gui_event_stop_processing(e); }, KAV_EVENT_ALL, nullptr);
    kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_ALL, const_cast<char *>("after"));
    kav_gui_obj_add_event_cb(p, tagCb, KAV_EVENT_ALL, const_cast<char *>("parent"));
    g_log.clear();
    // Stopping silences both the later callback on o and the flagged bubble to p, yet the send
    // still reports OK and the sending count returns to zero.
    EXPECT_EQ(kav_gui_event_send(o, KAV_EVENT_CLICKED, nullptr), KAV_RES_OK);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(o->spec_attr->event_sending_cnt, 0u);
    EXPECT_EQ(kav_gui_event_send(nullptr, KAV_EVENT_CLICKED, nullptr), KAV_RES_OK);
}

// Codes the test hooks act on (every code when `ignores` is left out).
std::vector<KavCGuiEventCode_t> g_hooked;
// When false, the hooks log every code and no ignore query is installed, so the dispatcher cannot
// learn which codes they skip.
bool g_hooksAnswer = true;
bool hooked(KavCGuiEventCode_t code) {
    return !g_hooksAnswer || std::find(g_hooked.begin(), g_hooked.end(), code) != g_hooked.end();
}
void stepHook(KavCGuiEventCode_t code) {
    if (hooked(code)) g_log.push_back("step:" + std::to_string(code));
}
void sentHook(KavCGuiObject_t *, KavCGuiEventCode_t code, void *) {
    if (hooked(code)) g_log.push_back("sent:" + std::to_string(code));
}
// The exact opposite of the test the two logging hooks use, so what is promised to be ignored and
// what is logged cannot drift apart.
bool ignoresHook(KavCGuiEventCode_t code) { return !hooked(code); }

// The query against what a send really runs: for each set-up, every code of
// the range is sent and anything heard besides the class handlers (a
// callback of the object or of a parent, a hook) must make the answer false,
// and nothing heard must make it true.
TEST_F(GuiTest, OnlyTheClassHearsExactlyWhenNoCallbackParentOrHookWould) {
    const auto cb = [](KavCGuiObject_t *o, KavCGuiEventCode_t filter) {
        kav_gui_obj_add_event_cb(o, tagCb, filter, const_cast<char *>("cb"));
    };
    struct Case {
        const char *name;
        std::function<void(KavCGuiObject_t *p, KavCGuiObject_t *c)> setUp;
        KavCGuiEventCode_t low, high;
        bool quiet;  // what the sends must show
    };
    const KavCGuiEventCode_t B = KAV_EVENT_DRAW_PART_BEGIN, E = KAV_EVENT_DRAW_PART_END;
    const std::vector<Case> cases = {
        {"nothing", [](auto, auto) {}, B, E, true},
        {"callback of another code", [&](auto, auto c) { cb(c, KAV_EVENT_CLICKED); }, B, E, true},
        {"callback of the first code", [&](auto, auto c) { cb(c, B); }, B, E, false},
        {"callback of the last code", [&](auto, auto c) { cb(c, E); }, B, E, false},
        {"callback of every code", [&](auto, auto c) { cb(c, KAV_EVENT_ALL); }, B, E, false},
        {"preprocess of every code", [&](auto, auto c) { cb(c, KAV_EVENT_PREPROCESS); }, B, E, false},
        {"preprocess of the code", [&](auto, auto c) { cb(c, KAV_EVENT_PREPROCESS | E); }, B, E, false},
        {"preprocess of another code", [&](auto, auto c) { cb(c, KAV_EVENT_PREPROCESS | KAV_EVENT_KEY); }, B, E, true},
        {"removed callback",
         [&](auto, auto c) {
             cb(c, KAV_EVENT_ALL);
             kav_gui_obj_remove_event_cb(c, tagCb);
         },
         B, E, true},
        {"parent, codes that never bubble",
         [&](auto p, auto c) {
             // Same set-up as the next case; only the code differs. The draw part codes do not
             // bubble even with the flag, so p stays silent here and hears VALUE_CHANGED there.
             cb(p, KAV_EVENT_ALL);
             kav_gui_obj_add_flag(c, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
         },
         B, E, true},
        {"parent, a bubbling code",
         [&](auto p, auto c) {
             cb(p, KAV_EVENT_ALL);
             kav_gui_obj_add_flag(c, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
         },
         KAV_EVENT_VALUE_CHANGED, KAV_EVENT_VALUE_CHANGED, false},
        {"parent, no bubbling flag", [&](auto p, auto) { cb(p, KAV_EVENT_ALL); }, KAV_EVENT_VALUE_CHANGED,
         KAV_EVENT_VALUE_CHANGED, true},
        {"parent, a code that always bubbles", [&](auto p, auto) { cb(p, KAV_EVENT_ALL); }, KAV_EVENT_CHILD_CREATED,
         KAV_EVENT_CHILD_CREATED, false},
        {"hook on the last code", [](auto, auto) { g_hooked = {E}; }, B, E, false},
        {"hook on another code", [](auto, auto) { g_hooked = {KAV_EVENT_CLICKED}; }, B, E, true},
        {"hooks that cannot tell", [](auto, auto) { g_hooksAnswer = false; }, B, E, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        g_hooked.clear();
        g_hooksAnswer = true;
        KavCGuiObject_t *p = mk(screen(), "p");
        KavCGuiObject_t *c = mk(p, "c");
        k.setUp(p, c);
        // Built after setUp, since that may have changed g_hooksAnswer, and both globals are reset
        // before it so that no case inherits the previous one's hooks.
        const KavCGuiEventHooks_t hooks{stepHook, sentHook, g_hooksAnswer ? ignoresHook : nullptr};
        _kav_gui_event_set_hooks(&hooks);
        const bool answer = kav_gui_event_reaches_only_class(c, k.low, k.high);
        // Drops whatever the set-up logged, so that the emptiness check covers only the sends
        // below.
        g_log.clear();
        for (KavCGuiEventCode_t code = k.low; code <= k.high; ++code) kav_gui_event_send(c, code, nullptr);
        // Checks the table's own expectation against the real sends before the query's answer is
        // held to it. On a mismatch the first entry heard is printed.
        EXPECT_EQ(g_log.empty(), k.quiet) << (g_log.empty() ? "" : g_log.front());
        EXPECT_EQ(answer, k.quiet);
        // The hooks struct is local to this pass, so it is uninstalled before it goes away and
        // before the deletion below can send events.
        _kav_gui_event_set_hooks(nullptr);
        kav_gui_obj_del(p);
    }
    EXPECT_FALSE(kav_gui_event_reaches_only_class(nullptr, B, E));
}

TEST_F(GuiTest, DescriptorLimitAndAllocationFailure) {
    KavCGuiObject_t *o = mk(screen(), "o");
    // Null user data is fine for tagCb here because no KEY event is sent to these objects.
    for (int i = 0; i < 255; ++i) ASSERT_NE(kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_KEY, nullptr), nullptr);
    EXPECT_EQ(kav_gui_obj_add_event_cb(o, tagCb, KAV_EVENT_KEY, nullptr), nullptr);  // the count has eight bits
    EXPECT_EQ(o->spec_attr->event_dsc_cnt, 255u);
    KavCGuiObject_t *q = mk(screen(), "q");
    // The body runs repeatedly on the same q, so each pass must leave it without callbacks. disarm
    // tells whether an allocation really failed; if none did, the registration must have succeeded
    // and is undone.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        _KavCGuiEventDsc_t *d = kav_gui_obj_add_event_cb(q, tagCb, KAV_EVENT_KEY, nullptr);
        if (!fail.disarm()) {
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(kav_gui_obj_remove_event_dsc(q, d));
            return;
        }
        EXPECT_EQ(d, nullptr);
        // A failed registration must leave nothing half-added behind that a later query or
        // dispatch could find.
        EXPECT_FALSE(kav_gui_obj_has_event_cb_for(q, KAV_EVENT_KEY, KAV_EVENT_KEY));
    });
}

}  // namespace
