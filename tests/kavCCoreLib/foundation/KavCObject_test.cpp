/*
 * Checks the object tree, class chain, lite values, reference counts and deferred calls of the
 * library through its public functions. Most tests build a small tree, act on it, and compare what
 * was recorded: two test classes write their constructor and destructor runs to a global trace,
 * and an event callback writes target and code to a log passed as user data. The fixture clears
 * the trace and the destruction counts before each test and afterwards requires every destroyed
 * address to have a count of one. The deferred call tests share one queue that outlives a single
 * test, so a call left in it would reach later ones.
 */
#include "kavCCoreLib/events/KavCObjEvent.h"
#include "kavCCoreLib/foundation/KavCAsyncCall.h"
#include "kavCCoreLib/foundation/KavCAtomicObject.h"
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCCoreLib/io/KavCFileSystem.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KavTestSupport.h"
#include "kavCCoreLib/foundation/KavCAsyncCall_internal.h"

namespace {

// A class that records its constructor and destructor calls by name and
// counts how often each object is destroyed.
struct Tagged {
    // Must stay the first member: the object pointer and the Tagged pointer are cast into each
    // other, which only works while both name the same address.
    KavCObject_t head;
    int tag;
};

// Filled by the callbacks below in the order they run. Tests that care only about destruction
// clear it after building their tree.
std::vector<std::string> g_trace;
// Keyed by address, and an allocator may hand a freed address out again. The counts therefore mean
// something only over a stretch in which no new object can take the place of a destroyed one.
std::map<const void *, int> g_destroyed;

void baseCtor(const KavCObject_class_t *c, KavCObject_t *) { g_trace.push_back(std::string("ctor ") + c->class_name); }
// Reads the tag, so the memory must still be allocated when a destructor runs. Leaf objects come
// through here too, after leafDtor, because their class has Mid as its base.
void baseDtor(const KavCObject_class_t *c, KavCObject_t *obj) {
    g_trace.push_back(std::string("dtor ") + c->class_name + " " + std::to_string(reinterpret_cast<Tagged *>(obj)->tag));
    ++g_destroyed[obj];
}
void leafCtor(const KavCObject_class_t *c, KavCObject_t *obj) {
    // During construction the header names the class being constructed.
    EXPECT_EQ(obj->class_p, c);
    g_trace.push_back(std::string("ctor ") + c->class_name);
}
void leafDtor(const KavCObject_class_t *c, KavCObject_t *) { g_trace.push_back(std::string("dtor ") + c->class_name); }

// Derives from the core class and asks for room for a whole Tagged, so the tag behind the header
// belongs to the object's own memory.
const KavCObject_class_t kMidClass = {&kavCObject_class, "Mid", baseCtor, baseDtor, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0, 0, sizeof(Tagged)};
// An instance size of 0 leaves the size to the base chain, so a Leaf gets the size Mid declares.
// makeTagged relies on that when it writes the tag into a Leaf.
const KavCObject_class_t kLeafClass = {&kMidClass, "Leaf", leafCtor, leafDtor, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

// Creation and initialization are two steps: the first yields the memory, the second runs the
// constructors. The tag is written in between and has to survive initialization, since baseDtor
// prints it much later. The result is null when creation fails.
Tagged *makeTagged(KavCObject_t *parent, int tag, const KavCObject_class_t *c = &kMidClass) {
    KavCObject_t *obj = kav_obj_class_create_obj(c, parent);
    if (obj == nullptr) return nullptr;
    reinterpret_cast<Tagged *>(obj)->tag = tag;
    kav_obj_class_init_obj(obj);
    return reinterpret_cast<Tagged *>(obj);
}
KavCObject_t *obj(Tagged *t) { return &t->head; }

class KavCObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_trace.clear();
        g_destroyed.clear();
    }
    void TearDown() override {
        // Catches double destruction only. An object that was never destroyed has no entry here,
        // so tests that need a full cleanup compare the size of the map as well.
        for (const auto &entry : g_destroyed) EXPECT_EQ(entry.second, 1) << "an object was destroyed twice";
    }
};

// The extra attributes are allocated on demand, so an object that never had a child has no block
// to read and counts as capacity 0.
uint32_t capacityOf(const KavCObject_t *o) { return o->base_spec_attr ? o->base_spec_attr->child_capacity : 0; }

// The order is fixed by the whole trace: Mid then Leaf for the parent, Mid for the child, then the
// child's destructor before the parent's, and for the parent Leaf before Mid.
TEST_F(KavCObjectTest, ConstructorsRunFromTheRootAndDestructorsBack) {
    Tagged *t = makeTagged(nullptr, 7, &kLeafClass);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(obj(t)->class_p, &kLeafClass);
    EXPECT_TRUE(kav_obj_is_valid(obj(t)));
    EXPECT_EQ(obj(t)->flags, 0x1876u);  // the core constructor's defaults without a parent
    Tagged *child = makeTagged(obj(t), 8);
    // With a parent the defaults differ: 0xBB76 is the parentless 0x1876 with the bits 0xA300
    // added.
    EXPECT_EQ(obj(child)->flags, 0xBB76u);
    kav_obj_del(obj(t));
    const std::vector<std::string> want = {"ctor Mid", "ctor Leaf", "ctor Mid", "dtor Mid 8", "dtor Leaf", "dtor Mid 7"};
    EXPECT_EQ(g_trace, want);
}

// Growth goes 1, 2, 4, 8, so five children need a capacity of 8. Shrinking waits until only a
// quarter is used: with 4 or 3 children left it stays 8, with 2 it drops to 4, with 1 to 2, and
// with none to 0. That gap keeps alternating adds and deletes from reallocating each time.
TEST_F(KavCObjectTest, ChildrenArrayGrowsByDoublingAndShrinksByHalving) {
    KavCObject_t *parent = kav_obj_create(nullptr);
    EXPECT_EQ(parent->base_spec_attr, nullptr);  // nothing extra until needed
    KavCObject_t *kids[5];
    for (KavCObject_t *&k : kids) k = kav_obj_create(parent);
    EXPECT_EQ(kav_obj_get_child_cnt(parent), 5u);
    EXPECT_EQ(capacityOf(parent), 8u);
    kav_obj_del(kids[0]);
    kav_obj_del(kids[1]);
    EXPECT_EQ(capacityOf(parent), 8u);
    kav_obj_del(kids[2]);
    EXPECT_EQ(capacityOf(parent), 4u);
    kav_obj_del(kids[3]);
    EXPECT_EQ(capacityOf(parent), 2u);
    kav_obj_del(kids[4]);
    EXPECT_EQ(capacityOf(parent), 0u);
    // Only the array goes away with the last child. The attribute block itself stays, which is why
    // it can be read here without a null check.
    EXPECT_EQ(parent->base_spec_attr->children, nullptr);
    kav_obj_del(parent);
}

// Negative indices count back from the end: with three children -1 becomes 3 - 1 = 2 and -3
// becomes 0, while -4 falls before the first and gives null, just as 3 falls behind the last.
TEST_F(KavCObjectTest, ChildLookupAndIndices) {
    KavCObject_t *parent = kav_obj_create(nullptr);
    KavCObject_t *a = kav_obj_create(parent);
    KavCObject_t *b = kav_obj_create(parent);
    KavCObject_t *c = kav_obj_create(parent);
    KavCObject_t *grand = kav_obj_create(c);
    EXPECT_EQ(kav_obj_get_child(parent, 0), a);
    EXPECT_EQ(kav_obj_get_child(parent, -1), c);
    EXPECT_EQ(kav_obj_get_child(parent, -3), a);
    EXPECT_EQ(kav_obj_get_child(parent, -4), nullptr);
    EXPECT_EQ(kav_obj_get_child(parent, 3), nullptr);
    EXPECT_EQ(kav_obj_get_child(a, 0), nullptr);
    EXPECT_EQ(kav_obj_get_index(b), 1u);
    // An object without a parent also reports 0, so an index of 0 alone does not tell a first
    // child from a root.
    EXPECT_EQ(kav_obj_get_index(parent), 0u);
    EXPECT_EQ(kav_obj_get_screen(grand), parent);
    EXPECT_EQ(kav_obj_get_screen(parent), parent);
    EXPECT_EQ(kav_obj_get_parent(grand), c);
    EXPECT_EQ(kav_obj_get_parent(nullptr), nullptr);
    kav_obj_del(parent);
}

// Handed to the callbacks by address, so it must outlive the objects it is registered on: deleting
// them still sends events that land here.
struct EventLog {
    std::vector<std::pair<KavCObject_t *, kav_event_code_t>> seen;
};
void logEvent(kav_event_t *e) {
    static_cast<EventLog *>(kav_event_get_user_data(e))->seen.emplace_back(kav_event_get_target(e), kav_event_get_code(e));
}

// A move below the object itself or one of its descendants would close a cycle and cut the tree
// off from its root. Such moves, and a move to the current parent, must change nothing and send
// nothing, so the log stays empty across all four calls.
TEST_F(KavCObjectTest, SetParentRefusesDescendantsAndMovesOtherwise) {
    KavCObject_t *a = kav_obj_create(nullptr);
    KavCObject_t *b = kav_obj_create(a);
    KavCObject_t *c = kav_obj_create(b);
    KavCObject_t *other = kav_obj_create(nullptr);
    EventLog log;
    for (KavCObject_t *o : {a, b, c, other}) kav_obj_add_event_cb(o, logEvent, KAV_BASE_EVENT_CHILD_CHANGED, &log);

    kav_obj_set_parent(a, b);  // b is a's child
    kav_obj_set_parent(a, c);  // c is a's grandchild
    kav_obj_set_parent(a, a);
    kav_obj_set_parent(b, a);  // already there
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(kav_obj_get_parent(a), nullptr);

    kav_obj_set_parent(c, other);
    EXPECT_EQ(kav_obj_get_parent(c), other);
    EXPECT_EQ(kav_obj_get_child_cnt(b), 0u);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0].first, b);  // the old parent first
    EXPECT_EQ(log.seen[1].first, other);

    log.seen.clear();
    // A null parent turns the object into a root of its own. With no new parent to tell, only the
    // old one hears of it, and c must then be deleted separately because no other tree owns it.
    kav_obj_set_parent(c, nullptr);
    EXPECT_EQ(kav_obj_get_parent(c), nullptr);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].first, other);
    kav_obj_del(c);
    kav_obj_del(a);
    kav_obj_del(other);
}

// Each object takes over the other's parent and also its slot: y was second under p2, so x ends up
// there with index 1, and y becomes the only child of p1.
TEST_F(KavCObjectTest, SwapExchangesPlacesButNeverMakesACycle) {
    KavCObject_t *root = kav_obj_create(nullptr);
    KavCObject_t *p1 = kav_obj_create(root);
    KavCObject_t *p2 = kav_obj_create(root);
    KavCObject_t *x = kav_obj_create(p1);
    KavCObject_t *y0 = kav_obj_create(p2);
    KavCObject_t *y = kav_obj_create(p2);
    kav_obj_swap(x, y);
    EXPECT_EQ(kav_obj_get_parent(x), p2);
    EXPECT_EQ(kav_obj_get_parent(y), p1);
    EXPECT_EQ(kav_obj_get_index(x), 1u);
    EXPECT_EQ(kav_obj_get_child(p1, 0), y);

    // p2 holds x; swapping p2 with its own descendant would hang the tree
    // onto itself.
    EventLog log;
    // Listening for every event on both possible parents makes the refusals below strict: one that
    // changed the tree and then changed it back would still leave a trace in the log.
    kav_obj_add_event_cb(root, logEvent, KAV_BASE_EVENT_ALL, &log);
    kav_obj_add_event_cb(p2, logEvent, KAV_BASE_EVENT_ALL, &log);
    kav_obj_swap(p2, x);
    kav_obj_swap(x, p2);
    kav_obj_swap(x, x);
    // A root has no slot to give away, so there is nothing to exchange and the call is refused
    // like the cyclic ones.
    kav_obj_swap(root, y0);  // root has no parent
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(kav_obj_get_parent(p2), root);
    EXPECT_EQ(kav_obj_get_parent(x), p2);

    kav_obj_swap(p1, p2);  // same parent: only the order changes
    EXPECT_EQ(kav_obj_get_child(root, 0), p2);
    // Both slots belong to root, so it is told once, not once for each object that moved.
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].second, KAV_BASE_EVENT_CHILD_CHANGED);
    kav_obj_del(root);
}

// Each case moves the first of three children. Index 5 is cut to 2, -1 becomes 3 - 1 = 2, and -10
// becomes -7, which is raised to 0. That last one is where the object already stands, so no event
// is sent.
TEST_F(KavCObjectTest, MoveToIndexClampsAndCountsFromTheEnd) {
    struct Case {
        const char *name;
        int32_t index;
        int expectPos;
        bool event;
    };
    const Case cases[] = {
        {"beyond the last", 5, 2, true},
        {"minus one is last", -1, 2, true},
        {"far negative stays first", -10, 0, false},
        {"to the middle", 1, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCObject_t *parent = kav_obj_create(nullptr);
        KavCObject_t *first = kav_obj_create(parent);
        KavCObject_t *second = kav_obj_create(parent);
        kav_obj_create(parent);
        EventLog log;
        kav_obj_add_event_cb(parent, logEvent, KAV_BASE_EVENT_CHILD_CHANGED, &log);
        kav_obj_move_to_index(first, c.index);
        EXPECT_EQ(kav_obj_get_index(first), static_cast<uint32_t>(c.expectPos));
        EXPECT_EQ(log.seen.size(), c.event ? 1u : 0u);
        // Once the first child has moved back, the second slides into slot 0. In the case that
        // stays put, slot 0 still holds the first child, so the check would not hold.
        if (c.expectPos != 0) {
            EXPECT_EQ(kav_obj_get_child(parent, 0), second);
        }
        kav_obj_del(parent);
    }
}

// DELETE reaches parents before children; destructors run on children first;
// the parent of the deleted object hears CHILD_CHANGED then CHILD_DELETED.
TEST_F(KavCObjectTest, DeletionOrderOfEventsAndDestructors) {
    Tagged *root = makeTagged(nullptr, 0);
    Tagged *a = makeTagged(obj(root), 1);
    Tagged *a1 = makeTagged(obj(a), 11);
    Tagged *a2 = makeTagged(obj(a), 12);
    EventLog log;
    for (Tagged *t : {root, a, a1, a2}) kav_obj_add_event_cb(obj(t), logEvent, KAV_BASE_EVENT_ALL, &log);
    // Drops the constructor entries, so the comparison below sees destructors alone.
    g_trace.clear();
    kav_obj_del(obj(a));
    const std::vector<std::pair<KavCObject_t *, kav_event_code_t>> want = {
        {obj(a), KAV_BASE_EVENT_DELETE},
        {obj(a1), KAV_BASE_EVENT_DELETE},
        {obj(a2), KAV_BASE_EVENT_DELETE},
        {obj(root), KAV_BASE_EVENT_CHILD_CHANGED},
        {obj(root), KAV_BASE_EVENT_CHILD_DELETED},
    };
    // The subtree counts as one deletion: a gets no CHILD_CHANGED or CHILD_DELETED for a1 and a2,
    // and only root, which stays, hears that something below it has gone.
    EXPECT_EQ(log.seen, want);
    const std::vector<std::string> dtors = {"dtor Mid 11", "dtor Mid 12", "dtor Mid 1"};
    EXPECT_EQ(g_trace, dtors);
    EXPECT_EQ(kav_obj_get_child_cnt(obj(root)), 0u);
    kav_obj_del(obj(root));
}

// Lives on the test's stack and is passed as user data, so it has to stay in scope until the
// handler can no longer run.
struct DeleteAction {
    KavCObject_t *victim;
    int calls = 0;
};
// Deletes from inside a DELETE event. When the victim is the handler's own object, a second DELETE
// to it would enter here again and never come to an end, so the library must send that event once
// per object.
void deleteVictim(kav_event_t *e) {
    DeleteAction *act = static_cast<DeleteAction *>(kav_event_get_user_data(e));
    ++act->calls;
    kav_obj_del(act->victim);
}

// A DELETE handler on one object of a tree deletes another object while a
// deletion runs. Every object must be freed exactly once (the fixture checks
// that), the handler must run once, and a surviving root hears of one
// deletion only.
struct ReentrantDeleteCase {
    const char *what;
    std::vector<std::pair<int, int>> tree;  // (tag, parent tag); the root is tag 0 and comes first
    // This and the next two fields are tags: the object that carries the handler, the one the
    // handler deletes, and the one the test itself deletes to start things off.
    int handlerOn;
    int victim;
    int deleted;
    // Distinct objects destroyed before the test cleans up after itself. In a case where the root
    // goes as well, this is the size of the whole tree.
    size_t destroyed;
    size_t rootEvents;  // events the root hears when it survives
};

TEST_F(KavCObjectTest, DeleteHandlersThatDeleteAgain) {
    // In the third case the test deletes 1, whose subtree holds 11, 12 and 111. The handler on 11
    // then deletes root 0, which contains everything, so all six objects must be gone when the
    // outer call returns. In the second case only 1 and 11 go and the root survives to hear its
    // two events.
    const ReentrantDeleteCase cases[] = {
        {"a child of the object being deleted", {{0, -1}, {1, 0}, {2, 0}, {21, 2}, {3, 0}}, 0, 2, 0, 5, 0},
        // One deletion, so the parent hears about it once.
        {"its own object again", {{0, -1}, {1, 0}, {11, 1}}, 1, 1, 1, 2, 2},
        // The outer deletion is taken over and must not touch the freed
        // objects afterwards.
        {"the root, from a grandchild of the object being deleted",
         {{0, -1}, {1, 0}, {11, 1}, {111, 11}, {12, 1}, {2, 0}},
         11,
         0,
         1,
         6,
         0},
        {"the parent of its object", {{0, -1}, {1, 0}, {11, 1}}, 1, 0, 1, 3, 0},
    };
    for (const ReentrantDeleteCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Objects of an earlier case are freed by now and their addresses may come back, which
        // would look like a second destruction if the counts were kept.
        g_destroyed.clear();
        std::map<int, Tagged *> byTag;
        for (const auto &[tag, parentTag] : c.tree) {
            // The lookup of the parent throws when its tag has not been built yet, so a tree must
            // list parents before their children.
            byTag[tag] = makeTagged(parentTag < 0 ? nullptr : obj(byTag.at(parentTag)), tag);
        }
        Tagged *root = byTag.at(0);
        DeleteAction act{obj(byTag.at(c.victim))};
        kav_obj_add_event_cb(obj(byTag.at(c.handlerOn)), deleteVictim, KAV_BASE_EVENT_DELETE, &act);
        EventLog log;
        kav_obj_add_event_cb(obj(root), logEvent, KAV_BASE_EVENT_ALL, &log);
        kav_obj_del(obj(byTag.at(c.deleted)));
        EXPECT_EQ(act.calls, 1);
        EXPECT_EQ(g_destroyed.size(), c.destroyed);
        // The root's address is only compared here, never followed, since the object may already
        // be freed. The event count is checked only if the root survived, and before deleting it
        // adds further events.
        if (g_destroyed.count(root) == 0) {
            EXPECT_EQ(log.seen.size(), c.rootEvents);
            kav_obj_del(obj(root));
        }
        // The fixture looks at the counts after the last case only, and each round clears them, so
        // every case has to do its own check.
        for (const auto &entry : g_destroyed) EXPECT_EQ(entry.second, 1) << "an object was destroyed twice";
    }
}

TEST_F(KavCObjectTest, CleanDeletesChildrenOnly) {
    Tagged *root = makeTagged(nullptr, 0);
    // The inner call makes child i of the root and the outer one hangs 10 + i below it, so there
    // are three children and three grandchildren, the six destructions expected further down.
    for (int i = 1; i <= 3; ++i) makeTagged(obj(makeTagged(obj(root), i)), 10 + i);
    EventLog log;
    kav_obj_add_event_cb(obj(root), logEvent, KAV_BASE_EVENT_ALL, &log);
    kav_obj_clean(obj(root));
    EXPECT_EQ(kav_obj_get_child_cnt(obj(root)), 0u);
    // Unlike deleting the children one by one, cleaning does not notify the parent, even though it
    // listens for all events.
    EXPECT_TRUE(log.seen.empty());
    EXPECT_TRUE(kav_obj_is_valid(obj(root)));
    EXPECT_EQ(g_destroyed.size(), 6u);
    kav_obj_del(obj(root));
}

// The chain has 200001 levels, so building it, finding its root and deleting it all have to loop.
// The second tree covers the other shape: 1000 children with 20 each, where moving on to the next
// sibling matters more than depth.
TEST_F(KavCObjectTest, DeepAndWideTreesDeleteWithoutRecursion) {
    // Deep enough that one C stack frame per level would overflow.
    KavCObject_t *root = kav_obj_create(nullptr);
    KavCObject_t *cur = root;
    for (int i = 0; i < 200000; ++i) cur = kav_obj_create(cur);
    EXPECT_EQ(kav_obj_get_screen(cur), root);
    kav_obj_del(root);

    KavCObject_t *wide = kav_obj_create(nullptr);
    for (int i = 0; i < 1000; ++i) {
        KavCObject_t *c = kav_obj_create(wide);
        for (int j = 0; j < 20; ++j) kav_obj_create(c);
    }
    kav_obj_del(wide);
}

// A pointer left null switches its behaviour off, because the walk never passes a null object for
// it to match.
struct WalkState {
    std::vector<KavCObject_t *> visited;
    KavCObject_t *skip = nullptr;
    KavCObject_t *end = nullptr;
    KavCObject_t *deleteOnVisit = nullptr;
};
kav_obj_tree_walk_res_t walkCb(KavCObject_t *o, void *ud) {
    WalkState *s = static_cast<WalkState *>(ud);
    s->visited.push_back(o);
    // After this deletion o is dangling, so the function returns without comparing it again. The
    // walk gets NEXT for an object that no longer exists and must go on without reading it.
    if (o == s->deleteOnVisit) {
        kav_obj_del(o);
        return KAV_OBJ_TREE_WALK_NEXT;
    }
    // Tested before the skip, so an object set as both ends the walk.
    if (o == s->end) return KAV_OBJ_TREE_WALK_END;
    if (o == s->skip) return KAV_OBJ_TREE_WALK_SKIP_CHILDREN;
    return KAV_OBJ_TREE_WALK_NEXT;
}

TEST_F(KavCObjectTest, TreeWalkIsPreOrderWithSkipAndEnd) {
    KavCObject_t *r = kav_obj_create(nullptr);
    KavCObject_t *a = kav_obj_create(r);
    KavCObject_t *a1 = kav_obj_create(a);
    KavCObject_t *b = kav_obj_create(r);
    KavCObject_t *b1 = kav_obj_create(b);
    KavCObject_t *c = kav_obj_create(r);

    WalkState all;
    kav_obj_tree_walk(r, walkCb, &all);
    EXPECT_EQ(all.visited, (std::vector<KavCObject_t *>{r, a, a1, b, b1, c}));

    WalkState skip;
    // Skipping a leaves out only a1, and the walk goes on with its sibling b. Ending at b1 stops
    // everything, so c is not reached although it is still to come at the top level.
    skip.skip = a;
    skip.end = b1;
    kav_obj_tree_walk(r, walkCb, &skip);
    EXPECT_EQ(skip.visited, (std::vector<KavCObject_t *>{r, a, b, b1}));

    // A callback that deletes the object it is given: its children are not
    // walked, and the walk goes on by index, so the sibling that moved into
    // its place is passed over.
    WalkState del;
    // The children of r are a, b, c at 0, 1, 2. Deleting a moves b to 0 while the walk steps to 1,
    // where it now finds c.
    del.deleteOnVisit = a;
    kav_obj_tree_walk(r, walkCb, &del);
    EXPECT_EQ(del.visited, (std::vector<KavCObject_t *>{r, a, c}));

    // A null start or a null callback must simply return. These calls come before the deletion, so
    // r is still valid in the second one.
    kav_obj_tree_walk(nullptr, walkCb, &all);
    kav_obj_tree_walk(r, nullptr, &all);
    kav_obj_del(r);
}

// Captures descriptor 1 and compares the complete text, so any extra message would fail the test
// too. The seven are one each from delete, clean, set parent, index and screen, and two from swap.
TEST_F(KavCObjectTest, NullObjectsAreLoggedAndIgnored) {
    kavtest::CaptureFd out(1);
    kav_obj_del(nullptr);
    kav_obj_clean(nullptr);
    kav_obj_set_parent(nullptr, nullptr);
    kav_obj_swap(nullptr, nullptr);
    EXPECT_EQ(kav_obj_get_index(nullptr), 0u);
    EXPECT_EQ(kav_obj_get_screen(nullptr), nullptr);
    std::string want;
    for (int i = 0; i < 7; ++i) want += "The object is null";  // swap logs each null argument
    EXPECT_EQ(out.text(), want);
}

// An exact class match looks at the object's own class only, so a Leaf is not a Mid there. The
// descendant queries follow the base pointers and accept Leaf, Mid and the core class alike.
TEST_F(KavCObjectTest, ClassQueries) {
    Tagged *t = makeTagged(nullptr, 1, &kLeafClass);
    EXPECT_STREQ(KavCObject_className(obj(t)), "Leaf");
    EXPECT_TRUE(KavCObject_isClass(obj(t), "Leaf"));
    EXPECT_FALSE(KavCObject_isClass(obj(t), "Mid"));
    EXPECT_FALSE(KavCObject_isClass(obj(t), nullptr));
    EXPECT_TRUE(KavCObject_isDescendantOfClassName(obj(t), "Leaf"));
    EXPECT_TRUE(KavCObject_isDescendantOfClassName(obj(t), "Mid"));
    EXPECT_TRUE(KavCObject_isDescendantOfClassName(obj(t), "KavCObject"));
    EXPECT_FALSE(KavCObject_isDescendantOfClassName(obj(t), "Other"));
    EXPECT_TRUE(kav_obj_has_class(obj(t), &kavCObject_class));
    EXPECT_TRUE(kav_obj_has_class(obj(t), &kLeafClass));
    EXPECT_FALSE(kav_obj_has_class(obj(t), nullptr));
    EXPECT_STREQ(KavCObject_className(nullptr), "");
    EXPECT_FALSE(kav_obj_is_valid(nullptr));
    EXPECT_TRUE(kav_base_obj_has_flag(obj(t), KAV_BASE_OBJ_FLAG_CLICKABLE | KAV_BASE_OBJ_FLAG_SNAPPABLE));
    // Every flag in the mask has to be set: CLICKABLE is, as the line before shows, but HIDDEN is
    // not, so the combination fails.
    EXPECT_FALSE(kav_base_obj_has_flag(obj(t), KAV_BASE_OBJ_FLAG_CLICKABLE | KAV_BASE_OBJ_FLAG_HIDDEN));
    kav_obj_del(obj(t));

    // No class in the chain is big enough for the header.
    const KavCObject_class_t tiny = {nullptr, "Tiny", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, 0, 0, 4};
    // An object smaller than its header could not even hold its class pointer, so creation has to
    // give null and not a block of four bytes.
    EXPECT_EQ(kav_obj_class_create_obj(&tiny, nullptr), nullptr);
    EXPECT_EQ(kav_obj_class_create_obj(nullptr, nullptr), nullptr);
}

// The lite header comes first for the same reason as in Tagged. b comes last, so a class whose
// instance size is four bytes shorter ends right before it.
struct Pair {
    KavCObjectLite_t head;
    uint32_t a;
    uint32_t b;
};
const KavCObject_class_t kShortLite = {nullptr, "Short", nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, 0, 0, sizeof(Pair) - sizeof(uint32_t)};
const KavCObject_class_t kLongLite = {nullptr, "Long", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0, 0, sizeof(Pair)};

// Compares instead of subtracting, since a difference of unsigned values wraps: 1 - 2 would come
// out as a huge positive number.
KavCObjectComparison_t byA(const void *x, const void *y) {
    const uint32_t a = static_cast<const Pair *>(x)->a, b = static_cast<const Pair *>(y)->a;
    return a < b ? KAV_OBJECT_LESS_THAN : (a > b ? KAV_OBJECT_GREATER_THAN : KAV_OBJECT_EQUAL_TO);
}
const KavCObject_class_t kComparedLite = {nullptr, "Compared", nullptr, nullptr, nullptr, nullptr, nullptr,
                                          byA, nullptr, nullptr, nullptr, 0, 0, sizeof(Pair)};

TEST_F(KavCObjectTest, LiteValueOperations) {
    // Same class pointer would make the memory differ at once; compare two
    // objects whose headers match by giving both the same class.
    Pair *x = reinterpret_cast<Pair *>(KavCObjectLite_create(&kLongLite));
    Pair *y = reinterpret_cast<Pair *>(KavCObjectLite_create(&kLongLite));
    ASSERT_TRUE(x && y);
    x->a = y->a = 5;
    // The objects now differ in b alone. Values this small order the same way whether they are
    // compared byte by byte or as numbers.
    x->b = 1;
    y->b = 2;
    EXPECT_TRUE(KavCObjectLite_lessThan(&x->head, &y->head));
    EXPECT_TRUE(KavCObjectLite_lessOrEqual(&x->head, &y->head));
    EXPECT_FALSE(KavCObjectLite_greaterOrEqual(&x->head, &y->head));
    // Only the smaller instance size counts: b lies outside the short class.
    y->head.class_p = &kShortLite;
    x->head.class_p = &kShortLite;
    EXPECT_TRUE(KavCObjectLite_equals(&x->head, &y->head));
    x->head.class_p = &kLongLite;
    y->head.class_p = &kLongLite;
    EXPECT_EQ(KavCObjectLite_compare(&x->head, &x->head), KAV_OBJECT_EQUAL_TO);
    // Null sorts before any object and equals only another null, which gives the comparison a
    // defined result for every pair.
    EXPECT_EQ(KavCObjectLite_compare(nullptr, &x->head), KAV_OBJECT_LESS_THAN);
    EXPECT_EQ(KavCObjectLite_compare(&x->head, nullptr), KAV_OBJECT_GREATER_THAN);
    EXPECT_EQ(KavCObjectLite_compare(nullptr, nullptr), KAV_OBJECT_EQUAL_TO);

    // With a compare callback only a counts.
    x->head.class_p = &kComparedLite;
    // The class pointers and b differ here, yet the objects count as equal because a is 5 in both.
    // It is enough that one of the two classes has the callback.
    y->head.class_p = &kLongLite;
    EXPECT_TRUE(KavCObjectLite_equals(&x->head, &y->head));

    EXPECT_EQ(KavCObjectLite_clone(&x->head), nullptr);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(y);
    // The hash folds the address: 0x00007F0012345678 gives 0x12345678 ^ 0x00007F00 = 0x12342978.
    // Widening to 64 bits first keeps the shift by 32 defined where pointers have only 32 bits.
    EXPECT_EQ(KavCObjectLite_hash(&y->head), static_cast<uint32_t>(addr) ^ static_cast<uint32_t>(uint64_t(addr) >> 32));
    EXPECT_EQ(KavCObjectLite_hash(nullptr), 0u);
    EXPECT_STREQ(KavCObjectLite_className(&y->head), "Long");
    EXPECT_TRUE(KavCObjectLite_isDescendantOfClassName(&y->head, "Long"));

    kavtest::TempDir dir;
    const std::string path = dir.file("print.txt");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    KavCObjectLite_printOn(&y->head, f);
    // Writes nothing for null, as the file must afterwards hold the text of y and no more.
    KavCObjectLite_printOn(nullptr, f);
    std::fclose(f);
    std::string printed;
    ASSERT_TRUE(kavtest::readFile(path, &printed));
    char want[64];
    // How %p looks depends on the platform, so the expected text is formatted here and not written
    // out.
    std::snprintf(want, sizeof want, "<Long @ %p>", static_cast<void *>(y));
    EXPECT_EQ(printed, want);

    KavCObjectLite_destroy(&x->head);
    KavCObjectLite_destroy(&y->head);
    KavCObjectLite_destroy(nullptr);
}

int g_atomicDestroyed = 0;
// Only counts and frees nothing: the object lives on the test's stack and is initialized a second
// time after its first destruction.
void countDestroy(KavCAtomicObject_t *) { ++g_atomicDestroyed; }

TEST_F(KavCObjectTest, AtomicObjectsDestroyOnTheLastRelease) {
    g_atomicDestroyed = 0;
    KavCAtomicObject_t a;
    KavCAtomicObject_init(&a, countDestroy);
    EXPECT_EQ(KavCAtomicObject_referenceCount(&a), 1);
    // Duplicating returns the same address with the count raised from 1 to 2, so the first release
    // below leaves 1 and only the second destroys.
    EXPECT_EQ(KavCAtomicObject_duplicate(&a), &a);
    EXPECT_EQ(KavCAtomicObject_duplicate(nullptr), nullptr);
    KavCAtomicObject_release(&a);
    EXPECT_EQ(g_atomicDestroyed, 0);
    KavCAtomicObject_release(&a);
    EXPECT_EQ(g_atomicDestroyed, 1);
    KavCAtomicObject_release(nullptr);
    EXPECT_EQ(KavCAtomicObject_referenceCount(nullptr), 0);

    // Many threads move the count; exactly one release sees zero.
    g_atomicDestroyed = 0;
    KavCAtomicObject_init(&a, countDestroy);
    constexpr int kThreads = 4, kRounds = 10000;
    // Takes 40000 extra references up front. The four threads give back 10000 each, which leaves
    // exactly the initial one, so no release in a thread may reach zero.
    for (int i = 0; i < kThreads * kRounds; ++i) KavCAtomicObject_duplicate(&a);
    auto body = [](void *p) -> void * {
        for (int i = 0; i < kRounds; ++i) KavCAtomicObject_release(static_cast<KavCAtomicObject_t *>(p));
        return nullptr;
    };
    KavCThread_t *threads[kThreads];
    for (KavCThread_t *&t : threads) t = KavCThread_create(body, &a);
    // The count is final only once all threads have been joined, and a must stay in scope until
    // then.
    for (KavCThread_t *t : threads) t->join(t);
    EXPECT_EQ(KavCAtomicObject_referenceCount(&a), 1);
    KavCAtomicObject_release(&a);
    EXPECT_EQ(g_atomicDestroyed, 1);
}

// ---------------------------------------------------------------------------
// Deferred calls

std::vector<int> g_calls;
void recordCall(void *p) { g_calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(p))); }
// Packs a small number into the argument pointer. It is never dereferenced, only turned back by
// recordCall and compared when a call is cancelled.
void *num(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

TEST_F(KavCObjectTest, DeferredCallsRunOldestFirstWhenDue) {
    g_calls.clear();
    EXPECT_EQ(kav_async_call(nullptr, nullptr, 0), KAV_PARAM_ERR);
    ASSERT_EQ(kav_async_call(recordCall, num(1), 0), KAV_OK);
    ASSERT_EQ(kav_async_call(recordCall, num(2), 0), KAV_OK);
    ASSERT_EQ(kav_async_call(recordCall, num(3), 0), KAV_OK);
    // Ten minutes away: not due during this test however slow the machine is.
    ASSERT_EQ(kav_async_call(recordCall, num(600), 600000), KAV_OK);
    kav_async_call_pump();
    EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 3}));
    kav_async_call_pump();
    EXPECT_EQ(g_calls.size(), 3u);  // the delayed one is not due yet

    // A short delay runs on the first pump that finds it due, never earlier.
    const uint64_t queued = KavFileSystem_msTime();
    ASSERT_EQ(kav_async_call(recordCall, num(50), 50), KAV_OK);
    // The 30 second limit turns a call that never runs into a failed check instead of a hang.
    while (g_calls.size() == 3u && KavFileSystem_msTime() - queued < 30000) {
        kav_sleepms(5);
        kav_async_call_pump();
    }
    EXPECT_GE(KavFileSystem_msTime() - queued, 50u);
    EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 3, 50}));
    // Success shows that the long call was still waiting. Removing it also keeps it out of the
    // queue that later tests pump.
    EXPECT_TRUE(kav_async_call_cancel(recordCall, num(600)));

    g_calls.clear();
    ASSERT_EQ(kav_async_call(recordCall, num(9), 50), KAV_OK);
    EXPECT_TRUE(kav_async_call_cancel(recordCall, num(9)));
    // A cancelled call is gone from the queue, so asking again finds no match.
    EXPECT_FALSE(kav_async_call_cancel(recordCall, num(9)));
    kav_sleepms(70);
    kav_async_call_pump();
    EXPECT_TRUE(g_calls.empty());
}

// The new call has no delay and is due at once, so only the rule that a pump leaves newly queued
// calls alone can hold it back.
void queueAnother(void *) {
    g_calls.push_back(100);
    kav_async_call(recordCall, num(101), 0);
}

// Without that rule, a callback that queues itself again with no delay would keep a single pump
// running forever.
TEST_F(KavCObjectTest, CallsQueuedByACallbackWaitForTheNextPump) {
    g_calls.clear();
    kav_async_call(queueAnother, nullptr, 0);
    kav_async_call_pump();
    EXPECT_EQ(g_calls, (std::vector<int>{100}));
    kav_async_call_pump();
    EXPECT_EQ(g_calls, (std::vector<int>{100, 101}));
}

TEST_F(KavCObjectTest, DeferredDeletionOfParentAndChildBothDue) {
    Tagged *parent = makeTagged(nullptr, 1);
    Tagged *child = makeTagged(obj(parent), 2);
    // The parent's deletion frees the child while the child's deletion is
    // already taken for running: it must be skipped.
    ASSERT_EQ(kav_obj_del_async(obj(parent)), KAV_OK);
    ASSERT_EQ(kav_obj_del_async(obj(child)), KAV_OK);
    kav_async_call_pump();
    // Both objects are gone after one pump, and the fixture then checks that neither was destroyed
    // twice.
    EXPECT_EQ(g_destroyed.size(), 2u);
}

TEST_F(KavCObjectTest, DeletingAnObjectCancelsItsPendingCalls) {
    g_calls.clear();
    Tagged *t = makeTagged(nullptr, 1);
    ASSERT_EQ(kav_obj_del_delayed(obj(t), 10), KAV_OK);
    ASSERT_EQ(kav_obj_del_async(obj(t)), KAV_OK);
    // An ordinary call that merely has the object as its argument is dropped too, since it would
    // receive a dangling pointer. recordCall never follows it, so a call that slipped through
    // would show up in the list and not crash.
    ASSERT_EQ(kav_async_call(recordCall, obj(t), 0), KAV_OK);
    kav_obj_del(obj(t));
    // Waits past the 10 ms of the delayed deletion, so it would be due if it were still queued.
    kav_sleepms(20);
    kav_async_call_pump();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_destroyed.size(), 1u);
}

// Another thread (a socket's, say) purges the calls of the records it frees
// while the GUI thread queues and pumps: the list lock keeps both sides whole,
// every call that is not purged runs exactly once, and a purged one never.
std::atomic<int> g_runs[64];
// The argument is the index itself. Relaxed order is enough because only the number of increments
// matters, not what happens around them.
void countRun(void *p) { g_runs[reinterpret_cast<intptr_t>(p)].fetch_add(1, std::memory_order_relaxed); }

TEST_F(KavCObjectTest, CallsArePurgedFromAnotherThreadWhilePumping) {
    for (std::atomic<int> &r : g_runs) r.store(0);
    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    auto body = [](void *p) -> void * {
        const std::atomic<bool> *stopFlag = static_cast<const std::atomic<bool> *>(p);
        while (!stopFlag->load(std::memory_order_acquire)) {
            // Purges odd arguments only, so the even ones serve as the control group that must
            // never lose a call.
            for (intptr_t i = 1; i < 64; i += 2) _kav_async_call_cancel_all(reinterpret_cast<void *>(i));
        }
        return nullptr;
    };
    KavCThread_t *thread = KavCThread_create(body, &stop);
    ASSERT_NE(thread, nullptr);
    for (int r = 0; r < kRounds; ++r) {
        // Uses EXPECT because ASSERT would return from the test on failure and leave the thread
        // reading a stop flag that no longer exists.
        for (intptr_t i = 0; i < 64; ++i) EXPECT_EQ(kav_async_call(countRun, reinterpret_cast<void *>(i), 0), KAV_OK);
        kav_async_call_pump();
    }
    stop.store(true, std::memory_order_release);
    // Must come before the counts are read and before the part below, where a thread still purging
    // would blur which side removed a call.
    thread->join(thread);
    // Each of the 300 rounds queues every even argument once and pumps, so the count is exact. An
    // odd call may run or be purged first, so only its upper limit is known.
    for (int i = 0; i < 64; i += 2) EXPECT_EQ(g_runs[i].load(), kRounds) << i;
    for (int i = 1; i < 64; i += 2) EXPECT_LE(g_runs[i].load(), kRounds) << i;

    // Purged before the pump: none of them runs.
    int before[64];
    // The odd counts depend on thread timing, so the last part measures the change from here: one
    // more for even arguments, none for odd ones.
    for (int i = 0; i < 64; ++i) before[i] = g_runs[i].load();
    for (intptr_t i = 0; i < 64; ++i) ASSERT_EQ(kav_async_call(countRun, reinterpret_cast<void *>(i), 0), KAV_OK);
    for (intptr_t i = 1; i < 64; i += 2) _kav_async_call_cancel_all(reinterpret_cast<void *>(i));
    kav_async_call_pump();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(g_runs[i].load(), before[i] + (i % 2 == 0 ? 1 : 0)) << i;
}

TEST_F(KavCObjectTest, DeferredDeletionOfNullLogsTwice) {
    kavtest::CaptureFd out(1);
    EXPECT_EQ(kav_obj_del_async(nullptr), KAV_OK);
    kav_async_call_pump();
    // The text is read after the pump, so the two messages cover queueing and running together.
    // Passing null still returns KAV_OK.
    EXPECT_EQ(out.text(), "The object is nullThe object is null");
}

TEST_F(KavCObjectTest, LibraryFlag) {
    // Initializes here and does not count on an earlier test having done so, which keeps the test
    // valid when run alone.
    kav_c_init();
    EXPECT_TRUE(kav_is_initialized());
}

}  // namespace
