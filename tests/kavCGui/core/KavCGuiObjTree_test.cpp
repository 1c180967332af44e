/*
 * Exercises the GUI object tree through its public calls: deleting, moving, reparenting, swapping,
 * walking and cleaning objects, and putting a deletion off until later. Tests that check events
 * build a small tree with mk, which names each object and hooks logCb to it, then open a LogScope
 * and make the calls under test. The callbacks append to the vector behind g_log, so both the
 * final shape and the order of events can be compared. Trees are built before the scope opens,
 * because creating objects sends events too.
 */
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCCoreLib/foundation/KavCAsyncCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

std::vector<std::string> *g_log = nullptr;

// Expects user_data to hold a C string, as mk puts there. A null object and an unnamed one both
// give "?", which is how a null event parameter appears in the expected logs.
std::string nameOf(const KavCGuiObject_t *obj) {
    const char *n = obj != nullptr ? static_cast<const char *>(obj->core.user_data) : nullptr;
    return n != nullptr ? n : "?";
}

// Writes "target:CODE(param)", for example "p:CHANGED(a)". The parameter is cast to an object
// unchecked, so a code whose parameter is of another type has to be filtered out first.
void logCb(KavCGuiEvent_t *e) {
    if (g_log == nullptr) return;
    const KavCGuiEventCode_t c = kav_gui_event_get_code(e);
    // Measuring content (scrollbars are invalidated around a deletion) asks
    // for sizes; its parameter is a point, not an object, and nothing changes.
    if (c == KAV_EVENT_GET_SELF_SIZE) return;
    std::string s = nameOf(kav_gui_event_get_current_target(e)) + ":";
    s += c == KAV_EVENT_DELETE ? "DELETE" : c == KAV_EVENT_CHILD_CHANGED ? "CHANGED"
       : c == KAV_EVENT_CHILD_CREATED ? "CREATED" : c == KAV_EVENT_CHILD_DELETED ? "DELETED" : std::to_string(c);
    if (c != KAV_EVENT_DELETE) s += "(" + nameOf(static_cast<KavCGuiObject_t *>(kav_gui_event_get_param(e))) + ")";
    g_log->push_back(s);
}

// Name and logger are attached after creation, so the parent's events about a new child come
// before the child has its name. Only the pointer is stored: name must outlive the object, as the
// literals used here do.
KavCGuiObject_t *mk(KavCGuiObject_t *parent, const char *name) {
    KavCGuiObject_t *o = kav_gui_obj_create(parent);
    o->core.user_data = const_cast<char *>(name);
    kav_gui_obj_add_event_cb(o, logCb, KAV_EVENT_ALL, nullptr);
    return o;
}

std::vector<std::string> childNames(const KavCGuiObject_t *o) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(o); ++i)
        out.push_back(nameOf(kav_gui_obj_get_child(o, static_cast<int32_t>(i))));
    return out;
}

// Logs events for the rest of a block. The destructor clears g_log before the vector dies, so
// later events are dropped by logCb. Scopes must not nest, since the inner one's end would switch
// logging off for the outer.
struct LogScope {
    std::vector<std::string> log;
    LogScope() { g_log = &log; }
    ~LogScope() { g_log = nullptr; }
};

// An object hears DELETE before its children, and a child's subtree is finished before the next
// sibling, so g0 comes between c0 and c1. Only p's own parent, root, hears of a lost child, once
// and at the end.
TEST_F(GuiTest, DeletingAParentDeletesChildrenDepthFirstAfterEachDeleteEvent) {
    KavCGuiObject_t *root = mk(screen(), "root");
    KavCGuiObject_t *p = mk(root, "p");
    KavCGuiObject_t *c0 = mk(p, "c0");
    mk(c0, "g0");
    mk(p, "c1");
    mk(p, "c2");
    LogScope s;
    kav_gui_obj_del(p);
    EXPECT_EQ(s.log, (std::vector<std::string>{"p:DELETE", "c0:DELETE", "g0:DELETE", "c1:DELETE", "c2:DELETE",
                                              "root:CHANGED(?)", "root:DELETED(?)"}));
    EXPECT_EQ(kav_gui_obj_get_child_cnt(root), 0u);
}

// The display starts with three screens: the active one and two layers. Creating other makes four,
// and deleting other and act leaves 2.
TEST_F(GuiTest, DeletingScreensClearsTheDisplaysPointers) {
    KavCGuiObject_t *other = kav_gui_obj_create(nullptr);
    KavCGuiObject_t *act = screen();
    kav_gui_obj_del(other);
    EXPECT_EQ(disp_->act_scr, act);  // another screen: the active one stays
    kav_gui_obj_del(act);
    EXPECT_EQ(disp_->act_scr, nullptr);
    EXPECT_EQ(disp_->screen_cnt, 2u);
    // A layer deleted leaves no dangling layer pointer behind.
    kav_gui_obj_del(disp_->top_layer);
    EXPECT_EQ(disp_->top_layer, nullptr);
    EXPECT_EQ(kav_disp_get_layer_top(disp_), nullptr);
}

// Each case moves a, which starts at index 0 of four. Negative indexes count from the end: -1
// gives 4 - 1 = 3, -4 gives 0, and -5 falls below zero and is ignored. For index 2, taking a out
// leaves b, c, d, and putting it back at 2 gives b, c, a, d.
TEST_F(GuiTest, MoveToIndexTable) {
    struct Case {
        const char *name;
        int32_t index;
        std::vector<std::string> order;
        bool changed;
    };
    const Case cases[] = {
        {"-1 is the last place", -1, {"b", "c", "d", "a"}, true},
        {"to the third place", 2, {"b", "c", "a", "d"}, true},
        {"index equal to the count does nothing", 4, {"a", "b", "c", "d"}, false},
        {"-(count + 1) does nothing", -5, {"a", "b", "c", "d"}, false},
        {"-count is the first place, already there", -4, {"a", "b", "c", "d"}, false},
        {"the same index", 0, {"a", "b", "c", "d"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCGuiObject_t *p = mk(screen(), "p");
        KavCGuiObject_t *a = mk(p, "a");
        mk(p, "b");
        mk(p, "c");
        mk(p, "d");
        LogScope s;
        kav_gui_obj_move_to_index(a, c.index);
        EXPECT_EQ(childNames(p), c.order);
        EXPECT_EQ(!s.log.empty(), c.changed);
        if (c.changed) {
            EXPECT_EQ(s.log, (std::vector<std::string>{"p:CHANGED(?)"}));
        }
        kav_gui_obj_del(p);
    }
    // Moving the last one to the front.
    KavCGuiObject_t *p = mk(screen(), "p");
    mk(p, "a");
    mk(p, "b");
    KavCGuiObject_t *c = mk(p, "c");
    kav_gui_obj_move_to_index(c, 0);
    EXPECT_EQ(childNames(p), (std::vector<std::string>{"c", "a", "b"}));
}

// Even with an unchanged parent the object leaves and joins again, so p gets the pair of events
// for the loss and then the pair for the arrival.
TEST_F(GuiTest, SetParentToTheSameParentMovesToTheEndWithBothEventPairs) {
    KavCGuiObject_t *p = mk(screen(), "p");
    KavCGuiObject_t *a = mk(p, "a");
    mk(p, "b");
    LogScope s;
    kav_gui_obj_set_parent(a, p);
    EXPECT_EQ(childNames(p), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(s.log, (std::vector<std::string>{"p:CHANGED(a)", "p:DELETED(?)", "p:CHANGED(a)", "p:CREATED(?)"}));
}

// Putting a below c would make a its own ancestor and cut the chain off from the screen. The empty
// log shows that the calls are refused before any event goes out.
TEST_F(GuiTest, SetParentAndSwapRefuseCycles) {
    KavCGuiObject_t *a = mk(screen(), "a");
    KavCGuiObject_t *b = mk(a, "b");
    KavCGuiObject_t *c = mk(b, "c");
    LogScope s;
    kav_gui_obj_set_parent(a, c);  // below itself
    kav_gui_obj_set_parent(a, a);  // itself
    kav_gui_obj_swap(a, c);        // an ancestor with its descendant
    kav_gui_obj_swap(c, b);
    kav_gui_obj_swap(a, a);
    kav_gui_obj_set_parent(screen(), a);  // a screen has no parent to leave
    EXPECT_TRUE(s.log.empty());
    EXPECT_EQ(kav_gui_obj_get_parent(a), screen());
    EXPECT_EQ(kav_gui_obj_get_parent(b), a);
    EXPECT_EQ(kav_gui_obj_get_parent(c), b);
    EXPECT_EQ(kav_gui_obj_get_parent(screen()), nullptr);
}

// a starts at index 1 under p1 and b at index 0 under p2. Afterwards a is at 0, ahead of y, so it
// took b's place and was not appended. Both parents hear of the loss before either hears of the
// arrival.
TEST_F(GuiTest, SwapUnderDifferentParentsTradesParentsAndIndexes) {
    KavCGuiObject_t *p1 = mk(screen(), "p1");
    KavCGuiObject_t *p2 = mk(screen(), "p2");
    mk(p1, "x");
    KavCGuiObject_t *a = mk(p1, "a");
    KavCGuiObject_t *b = mk(p2, "b");
    mk(p2, "y");
    LogScope s;
    kav_gui_obj_swap(a, b);
    EXPECT_EQ(kav_gui_obj_get_parent(a), p2);
    EXPECT_EQ(kav_gui_obj_get_index(a), 0u);
    EXPECT_EQ(kav_gui_obj_get_parent(b), p1);
    EXPECT_EQ(kav_gui_obj_get_index(b), 1u);
    EXPECT_EQ(s.log, (std::vector<std::string>{"p2:DELETED(b)", "p1:DELETED(a)", "p1:CHANGED(b)", "p1:CREATED(b)",
                                              "p2:CHANGED(a)", "p2:CREATED(a)"}));
}

TEST_F(GuiTest, IndexScreenDisplayAndGetters) {
    KavCGuiObject_t *a = mk(screen(), "a");
    KavCGuiObject_t *b = mk(a, "b");
    EXPECT_EQ(kav_gui_obj_get_index(screen()), 0u);
    EXPECT_EQ(kav_gui_obj_get_index(nullptr), 0u);
    EXPECT_EQ(kav_gui_obj_get_screen(b), screen());
    EXPECT_EQ(kav_gui_obj_get_disp(b), disp_);
    EXPECT_EQ(kav_gui_obj_get_parent(nullptr), nullptr);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(nullptr), 0u);
    EXPECT_EQ(kav_gui_obj_get_child(a, 0), b);
    // With one child, -1 resolves to 1 - 1 = 0. The valid indexes are -1 and 0, and the next one
    // on either side gives null.
    EXPECT_EQ(kav_gui_obj_get_child(a, -1), b);
    EXPECT_EQ(kav_gui_obj_get_child(a, 1), nullptr);
    EXPECT_EQ(kav_gui_obj_get_child(a, -2), nullptr);
}

struct WalkCtx {
    std::vector<std::string> seen;
    std::string skip, end;
};
// Records the object before deciding, so the one that ends or prunes the walk is in seen as well.
// The end name is tested first and wins if both match.
kav_gui_obj_tree_walk_res_t walkCb(KavCGuiObject_t *o, void *ud) {
    WalkCtx *w = static_cast<WalkCtx *>(ud);
    w->seen.push_back(nameOf(o));
    if (nameOf(o) == w->end) return KAV_OBJ_TREE_WALK_END;
    if (nameOf(o) == w->skip) return KAV_OBJ_TREE_WALK_SKIP_CHILDREN;
    return KAV_OBJ_TREE_WALK_NEXT;
}

// Parents are visited before their children. Skipping is no early stop, so a walk pruned at its
// root still returns NEXT, while END stops the outer levels too: after a1, neither a2 nor b is
// seen.
TEST_F(GuiTest, TreeWalkSkipsAndEnds) {
    KavCGuiObject_t *r = mk(screen(), "r");
    KavCGuiObject_t *a = mk(r, "a");
    mk(a, "a0");
    mk(a, "a1");
    mk(a, "a2");
    KavCGuiObject_t *b = mk(r, "b");
    mk(b, "b0");
    WalkCtx all;
    EXPECT_EQ(kav_gui_obj_tree_walk(r, walkCb, &all), KAV_OBJ_TREE_WALK_NEXT);
    EXPECT_EQ(all.seen, (std::vector<std::string>{"r", "a", "a0", "a1", "a2", "b", "b0"}));
    WalkCtx skipRoot;
    skipRoot.skip = "r";
    EXPECT_EQ(kav_gui_obj_tree_walk(r, walkCb, &skipRoot), KAV_OBJ_TREE_WALK_NEXT);
    EXPECT_EQ(skipRoot.seen, (std::vector<std::string>{"r"}));
    WalkCtx endAtGrandchild;
    endAtGrandchild.end = "a1";
    EXPECT_EQ(kav_gui_obj_tree_walk(r, walkCb, &endAtGrandchild), KAV_OBJ_TREE_WALK_END);
    EXPECT_EQ(endAtGrandchild.seen, (std::vector<std::string>{"r", "a", "a0", "a1"}));
    // From null: every screen of every display; END ends one screen only.
    WalkCtx screens;
    // The screens are unnamed, so "?" matches each of them and its walk ends at the root, before r
    // is reached.
    screens.end = "?";
    EXPECT_EQ(kav_gui_obj_tree_walk(nullptr, walkCb, &screens), KAV_OBJ_TREE_WALK_END);
    EXPECT_EQ(screens.seen.size(), 3u);  // the active screen, the top layer, the system layer
}

// p has a logger as well, so its absence from the log shows that cleaning, unlike kav_gui_obj_del,
// does not tell the parent.
TEST_F(GuiTest, CleanDeletesChildrenWithoutChildEventsToTheObject) {
    KavCGuiObject_t *p = mk(screen(), "p");
    mk(p, "a");
    mk(p, "b");
    LogScope s;
    kav_gui_obj_clean(p);
    EXPECT_EQ(s.log, (std::vector<std::string>{"a:DELETE", "b:DELETE"}));
    EXPECT_EQ(kav_gui_obj_get_child_cnt(p), 0u);
}

// Handlers that delete during a deletion.
KavCGuiObject_t *g_victim = nullptr;
// Clears g_victim before deleting, because that deletion may send DELETE to an object with this
// same handler, which would then start it again.
void deleteVictimOnDelete(KavCGuiEvent_t *e) {
    if (kav_gui_event_get_code(e) == KAV_EVENT_DELETE && g_victim != nullptr) {
        KavCGuiObject_t *v = g_victim;
        g_victim = nullptr;
        kav_gui_obj_del(v);
    }
}

TEST_F(GuiTest, DeleteHandlerDeletingItsOwnObjectOrAnAncestor) {
    // Its own object: the deletion already under way ignores the second request.
    KavCGuiObject_t *a = mk(screen(), "a");
    mk(a, "a0");
    g_victim = a;
    kav_gui_obj_add_event_cb(a, deleteVictimOnDelete, KAV_EVENT_DELETE, nullptr);
    kav_gui_obj_del(a);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);

    // An ancestor, from a grandchild's DELETE: the ancestor's deletion takes
    // the pending ones over and nothing is freed twice.
    KavCGuiObject_t *top = mk(screen(), "top");
    KavCGuiObject_t *mid = mk(top, "mid");
    KavCGuiObject_t *leaf = mk(mid, "leaf");
    mk(mid, "leaf2");
    g_victim = top;
    kav_gui_obj_add_event_cb(leaf, deleteVictimOnDelete, KAV_EVENT_DELETE, nullptr);
    LogScope s;
    kav_gui_obj_del(mid);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
    // Every object got exactly one DELETE.
    std::map<std::string, int> deletes;
    // Counts lines without regard to order. The search text also matches "DELETED(", so a
    // child-deleted event at a logged object would add a key and fail the comparison.
    for (const std::string &l : s.log)
        if (l.find(":DELETE") != std::string::npos) ++deletes[l];
    EXPECT_EQ(deletes, (std::map<std::string, int>{{"leaf2:DELETE", 1}, {"leaf:DELETE", 1}, {"mid:DELETE", 1},
                                                   {"top:DELETE", 1}}));
}

void deleteSelfOnClick(KavCGuiEvent_t *e) { kav_gui_obj_del(kav_gui_event_get_current_target(e)); }
int g_laterCalls = 0;
void laterCb(KavCGuiEvent_t *) { ++g_laterCalls; }

// The deleting handler is added first, so laterCb would run next if the dispatch went on.
// KAV_RES_INV tells the sender that the object is gone and its pointer must not be used.
TEST_F(GuiTest, ClickHandlerDeletingItsObjectEndsTheDispatch) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_add_event_cb(o, deleteSelfOnClick, KAV_EVENT_CLICKED, nullptr);
    kav_gui_obj_add_event_cb(o, laterCb, KAV_EVENT_CLICKED, nullptr);
    g_laterCalls = 0;
    EXPECT_EQ(kav_gui_event_send(o, KAV_EVENT_CLICKED, nullptr), KAV_RES_INV);
    EXPECT_EQ(g_laterCalls, 0);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
}

// A request only queues the object, which stays in the tree until tickAndHandle runs. The later
// parts queue a parent and its child in either order, so deleting the parent has to cancel the
// child's request.
TEST_F(GuiTest, AsyncDeletionRunsOnceAndIsCancelledByDeletion) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    EXPECT_EQ(kav_gui_obj_del_async(a), KAV_OK);
    EXPECT_EQ(kav_gui_obj_del_async(a), KAV_OK);  // queues nothing more
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 1u);
    tickAndHandle(1);  // the timer handler pumps the deferred calls
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);

    // Deleted first (with its parent): the pending request goes with it.
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    EXPECT_EQ(kav_gui_obj_del_async(c), KAV_OK);
    EXPECT_EQ(kav_gui_obj_del_async(p), KAV_OK);
    kav_gui_obj_del(p);
    tickAndHandle(1);  // would run on freed memory if anything were left queued
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);

    // Both queued, the parent's first: the child's request dies with it.
    KavCGuiObject_t *p2 = kav_gui_obj_create(screen());
    KavCGuiObject_t *c2 = kav_gui_obj_create(p2);
    EXPECT_EQ(kav_gui_obj_del_async(p2), KAV_OK);
    EXPECT_EQ(kav_gui_obj_del_async(c2), KAV_OK);
    tickAndHandle(1);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
}

// Three steps reach 3 * 30 = 90 ms, short of the 100 ms delay, and three more reach 180 ms. b is
// deleted early, and the count of 0 shows that no animation is left to fire on it.
TEST_F(GuiTest, DelayedDeletionUsesAnAnimationDeletedWithTheObject) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    kav_gui_obj_del_delayed(a, 100);
    EXPECT_EQ(kav_anim_count_running(), 1u);
    for (int i = 0; i < 3; ++i) runMs(30);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 1u);
    for (int i = 0; i < 3; ++i) runMs(30);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
    EXPECT_EQ(kav_anim_count_running(), 0u);

    KavCGuiObject_t *b = kav_gui_obj_create(screen());
    kav_gui_obj_del_delayed(b, 100);
    kav_gui_obj_del(b);
    EXPECT_EQ(kav_anim_count_running(), 0u);
}

TEST_F(GuiTest, DeletionWithFailingAllocationsLeavesNothing) {
    // Deleting needs no memory; shrinking arrays may fail and keep the larger ones.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // The helper's own failure is switched off so that the set-up succeeds; a second one is
        // armed around the deletions alone.
        fail.disarm();
        KavCGuiObject_t *p = kav_gui_obj_create(screen());
        for (int i = 0; i < 9; ++i) kav_gui_obj_create(p);
        kavtest::FailNthAllocation again(0);
        // Takes index 0 each time because the remaining children move down. Nine less five leaves
        // 4.
        for (int i = 0; i < 5; ++i) kav_gui_obj_del(kav_gui_obj_get_child(p, 0));
        again.disarm();
        EXPECT_EQ(kav_gui_obj_get_child_cnt(p), 4u);
        kav_gui_obj_del(p);
    }, 1);
}

}  // namespace
