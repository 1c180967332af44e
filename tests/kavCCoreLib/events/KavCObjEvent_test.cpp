/*
 * Checks how an event reaches an object's class handlers and descriptors, and what a sender learns
 * when a callback deletes the target. Most callbacks append to one shared log, which the fixture
 * clears before each test; comparing the whole log checks the order and also that nothing else
 * ran. A send returns KAV_RES_INV when its target was deleted on the way, and the object must not
 * be used after that. The last tests run the id counter and the dispatch chains on several
 * threads.
 */
#include "kavCCoreLib/events/KavCObjEvent.h"
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Has no lock, so only callbacks on the test's own thread may write it; the threaded tests count
// with atomics instead.
std::vector<std::string> g_log;

// Logs tag and code, such as "all:3" for a REFRESH. The user data must be a string: where a test
// passes null with this callback, the registration is expected to be refused.
void note(kav_event_t *e) {
    const char *tag = static_cast<const char *>(kav_event_get_user_data(e));
    g_log.push_back(std::string(tag) + ":" + std::to_string(kav_event_get_code(e)));
}

class KavCObjEventTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
};

TEST_F(KavCObjEventTest, SendingToNullRunsNothing) {
    EXPECT_EQ(kav_event_send(nullptr, KAV_BASE_EVENT_REFRESH, nullptr), KAV_RES_OK);
}

TEST_F(KavCObjEventTest, FiltersSelectCodesAndParamsAndTargetsArrive) {
    KavCObject_t *o = kav_obj_create(nullptr);
    kav_obj_add_event_cb(o, note, KAV_BASE_EVENT_DELETE, const_cast<char *>("del"));
    kav_obj_add_event_cb(o, note, KAV_BASE_EVENT_ALL, const_cast<char *>("all"));
    // Only the catch-all entry is logged, since the other one listens for DELETE.
    EXPECT_EQ(kav_event_send(o, KAV_BASE_EVENT_REFRESH, nullptr), KAV_RES_OK);
    EXPECT_EQ(g_log, (std::vector<std::string>{"all:3"}));

    int payload = 0;
    // The descriptor is kept so that it can be removed by pointer; the callback reaches the
    // payload through the event's parameter.
    kav_event_dsc_t *d = kav_obj_add_event_cb(
        o,
        [](kav_event_t *e) {
            EXPECT_EQ(kav_event_get_target(e), kav_event_get_current_target(e));
            ++*static_cast<int *>(kav_event_get_param(e));
        },
        KAV_BASE_EVENT_VALUE_CHANGED, nullptr);
    kav_event_send(o, KAV_BASE_EVENT_VALUE_CHANGED, &payload);
    EXPECT_EQ(payload, 1);
    EXPECT_TRUE(kav_obj_remove_event_dsc(o, d));
    // Once removed, the descriptor is no longer found in the list, so a second removal reports
    // false.
    EXPECT_FALSE(kav_obj_remove_event_dsc(o, d));
    EXPECT_FALSE(kav_obj_remove_event_dsc(o, nullptr));

    // A code above 255 reaches only the catch-all descriptors.
    g_log.clear();
    // The code is 262, whose low eight bits are 6, the DELETE code. Cut to a byte it would wrongly
    // reach the "del" descriptor.
    kav_event_send(o, 256 + KAV_BASE_EVENT_DELETE, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"all:262"}));

    g_log.clear();
    // Deleting the object sends it a DELETE, and the descriptors run in the order they were added.
    kav_obj_del(o);
    EXPECT_EQ(g_log, (std::vector<std::string>{"del:6", "all:6"}));
}

TEST_F(KavCObjEventTest, WideFiltersAndA256thDescriptorAreRefused) {
    KavCObject_t *o = kav_obj_create(nullptr);
    // Cut to eight bits, 256, 262 and -1 would turn into the filters 0, 6 and 255, which are all
    // usable, so they have to be refused rather than shortened.
    EXPECT_EQ(kav_obj_add_event_cb(o, note, 256, nullptr), nullptr);
    EXPECT_EQ(kav_obj_add_event_cb(o, note, 262, nullptr), nullptr);
    EXPECT_EQ(kav_obj_add_event_cb(o, note, -1, nullptr), nullptr);
    EXPECT_EQ(kav_obj_add_event_cb(o, nullptr, 0, nullptr), nullptr);
    EXPECT_NE(kav_obj_add_event_cb(o, note, 255, const_cast<char *>("x")), nullptr);
    // Adds 254 more to the one above, which makes 255.
    for (int i = 1; i < 255; ++i) ASSERT_NE(kav_obj_add_event_cb(o, note, 255, const_cast<char *>("x")), nullptr);
    EXPECT_EQ(o->base_spec_attr->event_dsc_cnt, 255);
    EXPECT_EQ(kav_obj_add_event_cb(o, note, 0, const_cast<char *>("x")), nullptr);
    EXPECT_EQ(o->base_spec_attr->event_dsc_cnt, 255);
    // Each of the 255 descriptors has this filter, so each one logs once.
    kav_event_send(o, 255, nullptr);
    EXPECT_EQ(g_log.size(), 255u);
    kav_obj_del(o);
}

// The target is gone when this returns, so whatever runs next in the dispatch must not touch it.
void deleteTarget(kav_event_t *e) {
    g_log.push_back("killer");
    kav_obj_del(kav_event_get_target(e));
}

TEST_F(KavCObjEventTest, CallbackDeletingTheObjectStopsTheDispatch) {
    KavCObject_t *o = kav_obj_create(nullptr);
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("before"));
    // The filter matters: with 0 this callback would also run for the DELETE that its own deletion
    // sends.
    kav_obj_add_event_cb(o, deleteTarget, KAV_BASE_EVENT_REFRESH, nullptr);
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("after"));
    // "after" never sees code 3, because the outer dispatch ends as soon as the callback returns.
    EXPECT_EQ(kav_event_send(o, KAV_BASE_EVENT_REFRESH, nullptr), KAV_RES_INV);
    // The deletion's own DELETE runs the descriptors again, inside.
    EXPECT_EQ(g_log, (std::vector<std::string>{"before:3", "killer", "before:6", "after:6"}));
}

// Lives on the test's stack and so outlives the object, which lets the callback store the inner
// result after the deletion.
struct Nested {
    KavCObject_t *obj;
    kav_res_t inner = KAV_RES_OK;
};
void sendInnerThatDeletes(kav_event_t *e) {
    // Registered with filter 0, this callback also receives the CANCEL it sends and the DELETE
    // that follows. Without this return it would send again from inside them.
    if (kav_event_get_code(e) != KAV_BASE_EVENT_READY) return;
    Nested *n = static_cast<Nested *>(kav_event_get_user_data(e));
    // Added in the middle of the READY dispatch, but listening for CANCEL, so it runs only in the
    // inner send.
    kav_obj_add_event_cb(n->obj, deleteTarget, KAV_BASE_EVENT_CANCEL, nullptr);
    n->inner = kav_event_send(n->obj, KAV_BASE_EVENT_CANCEL, nullptr);
}

TEST_F(KavCObjEventTest, OuterDispatchOnTheSameObjectAlsoReportsDeletion) {
    KavCObject_t *o = kav_obj_create(nullptr);
    Nested n{o};
    kav_obj_add_event_cb(o, sendInnerThatDeletes, 0, &n);
    kav_obj_add_event_cb(o, note, KAV_BASE_EVENT_READY, const_cast<char *>("late"));
    // Both sends are on the stack when the object goes, and both must report it. "late" waits for
    // READY behind the deleting callback and never runs.
    EXPECT_EQ(kav_event_send(o, KAV_BASE_EVENT_READY, nullptr), KAV_RES_INV);
    EXPECT_EQ(n.inner, KAV_RES_INV);
    EXPECT_EQ(g_log, (std::vector<std::string>{"killer"}));
}

// A class whose handler deletes the object on REFRESH and otherwise passes
// the event to its base class.
int g_baseCalls = 0;
// User data belongs to descriptors, so a class handler sees null. This handler does not pass the
// event on, which ends the walk up the classes here.
void countingBaseHandler(const KavCObject_class_t *, kav_event_t *e) {
    EXPECT_EQ(kav_event_get_user_data(e), nullptr);
    ++g_baseCalls;
}
const KavCObject_class_t kCountingBase = {&kavCObject_class, "CountingBase", nullptr, nullptr, nullptr, nullptr,
                                          countingBaseHandler, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
extern const KavCObject_class_t kSelfDeleting;
// Hands the event to the base class first and stops if the object did not survive that. The DELETE
// sent by its own deletion comes through here too, but it is not REFRESH and so deletes nothing
// again.
void selfDeletingHandler(const KavCObject_class_t *c, kav_event_t *e) {
    if (kav_obj_event_base(c, e) != KAV_RES_OK) return;
    if (kav_event_get_code(e) == KAV_BASE_EVENT_REFRESH) kav_obj_del(kav_event_get_target(e));
}
// An intermediate class without a handler: the walk up skips it.
const KavCObject_class_t kPlain = {&kCountingBase, "Plain", nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
const KavCObject_class_t kSelfDeleting = {&kPlain, "SelfDeleting", nullptr, nullptr, nullptr, nullptr,
                                          selfDeletingHandler, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

TEST_F(KavCObjEventTest, ClassHandlersChainAndMayDeleteTheObject) {
    // The fixture clears only the log, so a repeated run would otherwise start from the old count.
    g_baseCalls = 0;
    KavCObject_t *o = kav_obj_class_create_obj(&kSelfDeleting, nullptr);
    kav_obj_class_init_obj(o);
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("dsc"));
    EXPECT_EQ(kav_event_send(o, KAV_BASE_EVENT_INSERT, nullptr), KAV_RES_OK);
    EXPECT_EQ(g_baseCalls, 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"dsc:2"}));
    g_log.clear();
    // The class handler runs before the descriptors and deletes the object, so "dsc" never sees
    // code 3.
    EXPECT_EQ(kav_event_send(o, KAV_BASE_EVENT_REFRESH, nullptr), KAV_RES_INV);
    // Only the DELETE of the deletion reached the descriptor.
    EXPECT_EQ(g_log, (std::vector<std::string>{"dsc:6"}));
}

void removeSelf(kav_event_t *e) {
    g_log.push_back("self");
    kav_obj_remove_event_cb(kav_event_get_target(e), removeSelf);
}
// Removes itself before adding the new descriptor, so the list shrinks from two to one and grows
// back to two.
void addLate(kav_event_t *e) {
    g_log.push_back("adder");
    kav_obj_remove_event_cb(kav_event_get_target(e), addLate);
    kav_obj_add_event_cb(kav_event_get_target(e), note, 0, const_cast<char *>("added"));
}

TEST_F(KavCObjEventTest, DescriptorChangesDuringDispatch) {
    KavCObject_t *o = kav_obj_create(nullptr);
    kav_obj_add_event_cb(o, removeSelf, 0, nullptr);
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("skipped"));
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("third"));
    // Removing index 0 shifts "skipped" to 0 and "third" to 1. The dispatch goes on with index 1
    // and must then stop, as index 2 no longer exists.
    kav_event_send(o, KAV_BASE_EVENT_READY, nullptr);
    // The one that moved into the removed descriptor's place is skipped.
    EXPECT_EQ(g_log, (std::vector<std::string>{"self", "third:4"}));

    g_log.clear();
    KavCObject_t *p = kav_obj_create(nullptr);
    kav_obj_add_event_cb(p, addLate, 0, nullptr);
    kav_obj_add_event_cb(p, note, 0, const_cast<char *>("b"));
    // After the swap "b" is at index 0 and "added" at index 1, which is the next index the
    // dispatch visits.
    kav_event_send(p, KAV_BASE_EVENT_READY, nullptr);
    // "b" moved to index 0 and is skipped; the added descriptor runs.
    EXPECT_EQ(g_log, (std::vector<std::string>{"adder", "added:4"}));
    kav_obj_del(o);
    kav_obj_del(p);
}

TEST_F(KavCObjEventTest, RemoveByCallbackTakesEveryUserPointer) {
    KavCObject_t *o = kav_obj_create(nullptr);
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("a"));
    kav_obj_add_event_cb(o, removeSelf, 0, nullptr);
    kav_obj_add_event_cb(o, note, 0, const_cast<char *>("b"));
    // Matches on the callback alone, so one call takes both entries despite their different user
    // data and leaves removeSelf.
    EXPECT_TRUE(kav_obj_remove_event_cb(o, note));
    EXPECT_FALSE(kav_obj_remove_event_cb(o, note));
    EXPECT_EQ(o->base_spec_attr->event_dsc_cnt, 1);
    EXPECT_TRUE(kav_obj_remove_event_cb(o, removeSelf));
    // Removing the last descriptor also resets the array pointer to null.
    EXPECT_EQ(o->base_spec_attr->event_dsc, nullptr);
    kav_obj_del(o);

    // Captures standard output: each of the three calls on a null object prints the message once,
    // without a line break.
    kavtest::CaptureFd out(1);
    EXPECT_EQ(kav_obj_add_event_cb(nullptr, note, 0, nullptr), nullptr);
    EXPECT_FALSE(kav_obj_remove_event_cb(nullptr, note));
    EXPECT_FALSE(kav_obj_remove_event_dsc(nullptr, nullptr));
    EXPECT_EQ(out.text(), "The object is nullThe object is nullThe object is null");
}

// An event whose target is deleted by an unrelated handler later in the
// chain: the sender's stack record is marked and nothing touches the object.
TEST_F(KavCObjEventTest, EventsSurviveTheDeletionOfTheirTarget) {
    KavCObject_t *root = kav_obj_create(nullptr);
    KavCObject_t *child = kav_obj_create(root);
    struct Ctx {
        KavCObject_t *root;
        kav_res_t inner;
    } ctx{root, KAV_RES_OK};
    kav_obj_add_event_cb(
        child,
        [](kav_event_t *e) {
            Ctx *c = static_cast<Ctx *>(kav_event_get_user_data(e));
            kav_obj_del(c->root);  // frees the target of this very event
        },
        KAV_BASE_EVENT_VALUE_CHANGED, &ctx);
    kav_obj_add_event_cb(child, note, 0, const_cast<char *>("after"));
    // Deleting the root takes the child with it. The child's DELETE still reaches "after", but the
    // interrupted VALUE_CHANGED does not.
    EXPECT_EQ(kav_event_send(child, KAV_BASE_EVENT_VALUE_CHANGED, nullptr), KAV_RES_INV);
    EXPECT_EQ(g_log, (std::vector<std::string>{"after:6"}));
}

TEST_F(KavCObjEventTest, RegisteredIdsStartAfterTheBaseCodes) {
    // The counter is process-wide and nothing else in this program registers
    // ids: the very first call hands out 12; a repeated run continues from
    // where the previous one stopped.
    static bool firstInProcess = true;
    const kav_event_code_t first = kav_event_register_id();
    if (firstInProcess) {
        EXPECT_EQ(first, 12);
    }
    firstInProcess = false;
    EXPECT_GE(first, 12);
    EXPECT_EQ(kav_event_register_id(), first + 1);
    struct Ctx {
        kav_event_code_t floor;
        std::atomic<int> seen{0};
    } ctx{first + 1, {}};
    // Two threads draw 1000 ids each, and all of them must lie above the floor, the last id drawn
    // before they started.
    auto body = [](void *p) -> void * {
        Ctx *c = static_cast<Ctx *>(p);
        for (int i = 0; i < 1000; ++i) {
            if (kav_event_register_id() > c->floor) c->seen.fetch_add(1);
        }
        return nullptr;
    };
    KavCThread_t *a = KavCThread_create(body, &ctx);
    KavCThread_t *b = KavCThread_create(body, &ctx);
    // Both threads use ctx on this stack, so they must end before it is read or goes out of scope.
    a->join(a);
    b->join(b);
    EXPECT_EQ(ctx.seen.load(), 2000);
    // With first = 12, the threads take 14 to 2013 and the next id is 2014. A lost increment would
    // make it smaller.
    EXPECT_EQ(kav_event_register_id(), first + 2002);
}

// Each thread has its own chain: deleting objects inside handlers on several
// threads at once marks only that thread's events.
TEST_F(KavCObjEventTest, DispatchChainsArePerThread) {
    // Static, so that the thread body can use it without a capture and still convert to a plain
    // function pointer.
    static std::atomic<int> failures{0};
    auto body = [](void *) -> void * {
        for (int round = 0; round < 200; ++round) {
            // Each round builds its own pair, so the threads share no object. The callback deletes
            // the parent and with it the child, which leaves nothing to clean up.
            KavCObject_t *root = kav_obj_create(nullptr);
            KavCObject_t *child = kav_obj_create(root);
            kav_obj_add_event_cb(
                child, [](kav_event_t *e) { kav_obj_del(kav_obj_get_parent(kav_event_get_target(e))); },
                KAV_BASE_EVENT_READY, nullptr);
            if (kav_event_send(child, KAV_BASE_EVENT_READY, nullptr) != KAV_RES_INV) failures.fetch_add(1);
        }
        return nullptr;
    };
    KavCThread_t *threads[4];
    for (KavCThread_t *&t : threads) t = KavCThread_create(body, nullptr);
    for (KavCThread_t *t : threads) t->join(t);
    // Four threads with 200 rounds each make 800 sends, and every one must have reported the
    // deletion.
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
