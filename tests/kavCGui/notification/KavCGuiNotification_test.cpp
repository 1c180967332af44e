/*
 * Exercises the delivery of GUI notifications to registered delegates. Events sent with
 * kav_gui_event_send and calls to KavCGuiObject_notify reach the delegates before the call
 * returns, while KavCGuiObject_postNotification queues an entry that comes out during a later
 * runMs. Most tests register Recorder::cb with a Recorder on the stack as user data, then compare
 * what it copied with the expected sequence. Because of that, a handle registered for no
 * particular object has to be removed before its test returns. The later tests cover deletion of
 * the target, removal during delivery, failing allocations and posts from several threads.
 */
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/notification/KavCGuiNotification.h"
#include "kavCGui/window/KavCGuiApplication.h"

#include <atomic>
#include <vector>

namespace {

// Holds copies of the notification's fields, so a test can examine them after delivery without
// relying on the notification still existing. The object and extra members are bare addresses,
// meant for comparison.
struct Seen {
    uint32_t kind;
    KavCGuiObject_t *object;
    int32_t value;
    int16_t x, y;
    void *extra;
};

// The static callback finds its instance through user_data, so a delegate using it must be
// registered with a pointer to a Recorder that outlives the registration.
struct Recorder {
    std::vector<Seen> seen;
    static void cb(KavCGuiNotification_t *n, void *user_data) {
        static_cast<Recorder *>(user_data)->seen.push_back({n->kind, n->object, n->value, n->x, n->y, n->extra});
    }
    // Reduces the log to kinds in order of arrival, so a single vector comparison checks number,
    // order and kind together.
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> k;
        for (const Seen &s : seen) k.push_back(s.kind);
        return k;
    }
};

class KavCGuiNotificationTest : public kavtest::GuiTest {};

TEST_F(KavCGuiNotificationTest, NothingIsAllocatedWithoutListeners) {
    KavCGuiObject_t *obj = kav_gui_obj_create(screen());
    ASSERT_NE(obj, nullptr);
    // Armed after the object exists, so that its creation is not affected. If fired() is still
    // false at the end, none of the two events and the direct notify attempted an allocation.
    kavtest::FailNthAllocation fail(0);
    kav_gui_event_send(obj, KAV_EVENT_CLICKED, nullptr);
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
    KavCGuiObject_notify(obj, KAV_GUI_NOTE_VIDEO_FRAME, 1, nullptr);
    EXPECT_FALSE(fail.fired());
}

TEST_F(KavCGuiNotificationTest, EveryBridgedEventReachesTheCatchAllDelegate) {
    struct Case { KavCGuiEventCode_t code; uint32_t kind; };
    // Pairs each event code with the notification it must produce; kind 0 marks a code that must
    // produce none. The last row passes the bare number 77 to check that it is not bridged either.
    const Case kCases[] = {
        {KAV_EVENT_PRESSED, KAV_GUI_NOTE_PRESSED},         {KAV_EVENT_PRESSING, 0},
        {KAV_EVENT_PRESS_LOST, KAV_GUI_NOTE_PRESS_LOST},   {KAV_EVENT_SHORT_CLICKED, KAV_GUI_NOTE_SHORT_CLICKED},
        {KAV_EVENT_LONG_PRESSED, KAV_GUI_NOTE_LONG_PRESSED},
        {KAV_EVENT_LONG_PRESSED_REPEAT, KAV_GUI_NOTE_LONG_PRESSED_REPEAT},
        {KAV_EVENT_CLICKED, KAV_GUI_NOTE_CLICKED},         {KAV_EVENT_RELEASED, KAV_GUI_NOTE_RELEASED},
        {KAV_EVENT_SCROLL_BEGIN, KAV_GUI_NOTE_SCROLL_BEGIN}, {KAV_EVENT_SCROLL_END, KAV_GUI_NOTE_SCROLL_END},
        {KAV_EVENT_SCROLL, KAV_GUI_NOTE_SCROLL},           {KAV_EVENT_GESTURE, KAV_GUI_NOTE_GESTURE},
        {KAV_EVENT_KEY, KAV_GUI_NOTE_KEY},                 {KAV_EVENT_FOCUSED, KAV_GUI_NOTE_FOCUSED},
        {KAV_EVENT_DEFOCUSED, KAV_GUI_NOTE_DEFOCUSED},     {KAV_EVENT_LEAVE, KAV_GUI_NOTE_LEAVE},
        {KAV_EVENT_HIT_TEST, 0},                           {KAV_EVENT_DRAW_MAIN, 0},
        {KAV_EVENT_DRAW_PART_BEGIN, 0},                    {KAV_EVENT_DRAW_PART_END, 0},
        {KAV_EVENT_VALUE_CHANGED, KAV_GUI_NOTE_VALUE_CHANGED}, {KAV_EVENT_INSERT, KAV_GUI_NOTE_INSERT},
        {KAV_EVENT_REFRESH, 0},                            {KAV_EVENT_READY, KAV_GUI_NOTE_READY},
        {KAV_EVENT_CANCEL, KAV_GUI_NOTE_CANCEL},           {KAV_EVENT_CHILD_CHANGED, 0},
        {KAV_EVENT_SCREEN_LOADED, KAV_GUI_NOTE_SCREEN_LOADED},
        {KAV_EVENT_SCREEN_UNLOADED, KAV_GUI_NOTE_SCREEN_UNLOADED},
        {KAV_EVENT_SIZE_CHANGED, KAV_GUI_NOTE_SIZE_CHANGED}, {KAV_EVENT_STYLE_CHANGED, 0},
        {KAV_EVENT_GET_SELF_SIZE, 0},                      {77, 0},
    };
    KavCGuiObject_t *obj = kav_gui_obj_create(screen());
    Recorder all;
    // A null object combined with KAV_GUI_NOTE_ANY matches notifications of every object and kind,
    // so one handle serves the whole table.
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(nullptr, KAV_GUI_NOTE_ANY, Recorder::cb, &all);
    ASSERT_NE(h, nullptr);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.code);
        all.seen.clear();
        uint32_t key = 0;
        KavCGuiPoint_t size{};
        KavCGuiArea_t area{};
        // These three codes get a param pointing to a real variable of a fitting type, so a
        // handler that reads or writes through it touches valid memory. The remaining codes pass
        // null.
        void *param = c.code == KAV_EVENT_KEY ? static_cast<void *>(&key)
                      : c.code == KAV_EVENT_GET_SELF_SIZE ? static_cast<void *>(&size)
                      : c.code == KAV_EVENT_SIZE_CHANGED ? static_cast<void *>(&area)
                                                          : nullptr;
        kav_gui_event_send(obj, c.code, param);
        EXPECT_EQ(KavCGuiNotification_bridgesEvent(c.code), c.kind != 0);  // what a sender may rely on
        if (c.kind == 0) {
            EXPECT_TRUE(all.seen.empty());
        } else {
            // Asserted rather than expected, because the next lines index the first element, which
            // would be invalid on an empty vector.
            ASSERT_EQ(all.seen.size(), 1u);
            EXPECT_EQ(all.seen[0].kind, c.kind);
            EXPECT_EQ(all.seen[0].object, obj);
        }
    }
    KavCGuiObject_removeDelegate(h);
}

TEST_F(KavCGuiNotificationTest, DelegatesFilterByKindAndObjectAndCarryTheEventData) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    KavCGuiObject_t *b = kav_gui_obj_create(screen());
    Recorder clicksOfA, all;
    KavCGuiDelegate_t *h1 = KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_CLICKED, Recorder::cb, &clicksOfA);
    KavCGuiDelegate_t *h2 = KavCGuiObject_addDelegate(nullptr, KAV_GUI_NOTE_ANY, Recorder::cb, &all);
    // The count covers delegates tied to the given object. The catch-all h2 shows up neither under
    // b nor under nullptr.
    EXPECT_EQ(KavCGuiObject_countDelegates(a), 1u);
    EXPECT_EQ(KavCGuiObject_countDelegates(b), 0u);
    EXPECT_EQ(KavCGuiObject_countDelegates(nullptr), 0u);

    uint32_t key = 'q';
    int marker = 0;
    // Of these six sends clicksOfA may keep just the third: the first comes from a but has another
    // kind, and the second is a click but comes from b. The catch-all sees all six in sending
    // order.
    kav_gui_event_send(a, KAV_EVENT_PRESSED, nullptr);
    kav_gui_event_send(b, KAV_EVENT_CLICKED, nullptr);
    kav_gui_event_send(a, KAV_EVENT_CLICKED, nullptr);
    kav_gui_event_send(a, KAV_EVENT_KEY, &key);
    kav_gui_event_send(b, KAV_EVENT_VALUE_CHANGED, &marker);
    KavCGuiObject_notify(b, KAV_GUI_NOTE_VIDEO_FAILED, -5, &marker);

    ASSERT_EQ(clicksOfA.seen.size(), 1u);
    EXPECT_EQ(clicksOfA.seen[0].object, a);
    EXPECT_EQ(all.kinds(), (std::vector<uint32_t>{KAV_GUI_NOTE_PRESSED, KAV_GUI_NOTE_CLICKED, KAV_GUI_NOTE_CLICKED,
                                                  KAV_GUI_NOTE_KEY, KAV_GUI_NOTE_VALUE_CHANGED,
                                                  KAV_GUI_NOTE_VIDEO_FAILED}));
    // A key event has its pointed-to number copied into value, so 'q' arrives there. VALUE_CHANGED
    // instead hands its param on as extra, and a direct notify carries both its value, -5, and its
    // extra pointer.
    EXPECT_EQ(all.seen[3].value, 'q');
    EXPECT_EQ(all.seen[4].extra, &marker);
    EXPECT_EQ(all.seen[5].value, -5);
    EXPECT_EQ(all.seen[5].extra, &marker);
    KavCGuiObject_removeDelegate(h1);
    KavCGuiObject_removeDelegate(h2);
    KavCGuiObject_removeDelegate(h2);  // a second removal is ignored
}

TEST_F(KavCGuiNotificationTest, KindsOutsideTheTableAreRefused) {
    Recorder r;
    // 29 is the highest kind accepted and 30 the first refused. A null callback is refused even
    // with a valid kind.
    EXPECT_EQ(KavCGuiObject_addDelegate(nullptr, 30, Recorder::cb, &r), nullptr);
    EXPECT_EQ(KavCGuiObject_addDelegate(nullptr, 1, nullptr, &r), nullptr);
    // Kind 0 is valid for registering and acts as a wildcard, since this delegate receives kind 29
    // below. As the kind of a notification it is refused, by notify as well as by post.
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(nullptr, 0, Recorder::cb, &r);
    KavCGuiObject_notify(nullptr, 0, 1, nullptr);
    KavCGuiObject_notify(nullptr, 30, 1, nullptr);
    EXPECT_FALSE(KavCGuiObject_postNotification(nullptr, 0, 1));
    EXPECT_FALSE(KavCGuiObject_postNotification(nullptr, 30, 1));
    KavCGuiObject_notify(nullptr, 29, 1, nullptr);
    EXPECT_EQ(r.kinds(), (std::vector<uint32_t>{29}));
    KavCGuiObject_removeDelegate(h);
}

TEST_F(KavCGuiNotificationTest, DeletingAnObjectDropsItsDelegatesAndQueuedNotifications) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    KavCGuiObject_t *b = kav_gui_obj_create(screen());
    Recorder ofA, all;
    // These two handles are not kept, because deleting a takes its delegates with it. Both write
    // to ofA, but the second filters on VIDEO_ENDED, so the deletion leaves one record there and
    // not two.
    KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_ANY, Recorder::cb, &ofA);
    KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_VIDEO_ENDED, Recorder::cb, &ofA);
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(nullptr, KAV_GUI_NOTE_ANY, Recorder::cb, &all);
    // The values 1 to 4 label the queue entries. Deleting a must cut out 1 and 3, from the head
    // and the middle, and leave 2 for b and 4 for no object, still in that order.
    ASSERT_TRUE(KavCGuiObject_postNotification(a, KAV_GUI_NOTE_VIDEO_ENDED, 1));
    ASSERT_TRUE(KavCGuiObject_postNotification(b, KAV_GUI_NOTE_VIDEO_ENDED, 2));
    ASSERT_TRUE(KavCGuiObject_postNotification(a, KAV_GUI_NOTE_VIDEO_ENDED, 3));
    ASSERT_TRUE(KavCGuiObject_postNotification(nullptr, KAV_GUI_NOTE_VIDEO_ENDED, 4));
    kav_gui_obj_del(a);
    EXPECT_EQ(KavCGuiObject_countDelegates(a), 0u);
    // The object's own delegate saw its deletion; the catch-all one too.
    EXPECT_EQ(ofA.kinds(), (std::vector<uint32_t>{KAV_GUI_NOTE_DELETE}));
    EXPECT_EQ(all.kinds(), (std::vector<uint32_t>{KAV_GUI_NOTE_DELETE}));
    // Drops the DELETE record, so the indexes below count just the entries that survived in the
    // queue.
    all.seen.clear();
    runMs(1);
    ASSERT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(all.seen[0].object, b);
    EXPECT_EQ(all.seen[0].value, 2);
    EXPECT_EQ(all.seen[1].object, nullptr);
    EXPECT_EQ(all.seen[1].value, 4);
    // Queued after the purge, the queue still works (its tail was fixed).
    ASSERT_TRUE(KavCGuiObject_postNotification(b, KAV_GUI_NOTE_VIDEO_FRAME, 5));
    runMs(1);
    EXPECT_EQ(all.seen.size(), 3u);
    KavCGuiObject_removeDelegate(h);
}

TEST_F(KavCGuiNotificationTest, PostedNotificationsWithoutListenersAreDropped) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    ASSERT_TRUE(KavCGuiObject_postNotification(a, KAV_GUI_NOTE_READY, 1));
    runMs(1);  // nobody listens: released (LeakSanitizer checks it)
    Recorder r;
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_READY, Recorder::cb, &r);
    ASSERT_TRUE(KavCGuiObject_postNotification(a, KAV_GUI_NOTE_READY, 7));
    // Posting succeeds although no delegate takes CANCEL: the return value tells that the entry
    // was queued, not that somebody will receive it. Value 8 is dropped at delivery, which leaves
    // 7 alone in the log.
    ASSERT_TRUE(KavCGuiObject_postNotification(a, KAV_GUI_NOTE_CANCEL, 8));
    runMs(1);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].value, 7);
    KavCGuiObject_removeDelegate(h);
}

// Removes itself and its partner from inside the callback, while the delivery that called it is
// still running. The nested notify has the same kind, so if a removed delegate were still called
// there, the callbacks would recurse without end.
struct SelfRemover {
    KavCGuiDelegate_t *self = nullptr;
    KavCGuiDelegate_t *other = nullptr;
    int calls = 0;
    static void cb(KavCGuiNotification_t *n, void *user_data) {
        SelfRemover *s = static_cast<SelfRemover *>(user_data);
        ++s->calls;
        KavCGuiObject_removeDelegate(s->self);
        KavCGuiObject_removeDelegate(s->other);
        // A nested delivery: the removed delegates must not run in it.
        if (n->kind == KAV_GUI_NOTE_CLICKED) KavCGuiObject_notify(n->object, KAV_GUI_NOTE_CLICKED, 0, nullptr);
    }
};

TEST_F(KavCGuiNotificationTest, DelegatesRemovedDuringDeliveryAreNotCalledAgain) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    SelfRemover first, second;
    first.self = KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_CLICKED, SelfRemover::cb, &first);
    second.self = KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_CLICKED, SelfRemover::cb, &second);
    // The partner handles can be filled in only after both registrations, and must be set before
    // the first click because the callback reads them.
    first.other = second.self;
    second.other = first.self;
    kav_gui_event_send(a, KAV_EVENT_CLICKED, nullptr);
    // The sum is checked because the test does not fix which delegate runs first. Whichever does
    // removes the other, so the total is 1 and not 2.
    EXPECT_EQ(first.calls + second.calls, 1);
    EXPECT_EQ(KavCGuiObject_countDelegates(a), 0u);
    kav_gui_event_send(a, KAV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(first.calls + second.calls, 1);
}

TEST_F(KavCGuiNotificationTest, AllocationFailuresBuildAndDeliverNothing) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    Recorder r;
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_ANY, Recorder::cb, &r);
        // disarm() returning false means that no allocation failed in this round, so registration
        // must have worked. The delegate is then removed, so that a is left with none. The return
        // leaves the lambda, not the test.
        if (!fail.disarm()) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(KavCGuiObject_countDelegates(a), 1u);
            KavCGuiObject_removeDelegate(h);
            return;
        }
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(KavCGuiObject_countDelegates(a), 0u);
    });
    // Registered outside the failure loop, so the injected failures below strike the posting and
    // not the registration.
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(a, KAV_GUI_NOTE_ANY, Recorder::cb, &r);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        r.seen.clear();
        const bool posted = KavCGuiObject_postNotification(a, KAV_GUI_NOTE_READY, 1);
        // Disarmed before runMs, so an unused failure cannot hit the delivery. What is tested is
        // the post and whether its result is honest: true must lead to one record, false to none.
        const bool failed = fail.disarm();
        runMs(1);
        EXPECT_EQ(r.seen.size(), posted ? 1u : 0u);
        if (!failed) {
            EXPECT_TRUE(posted);
        }
    });
    KavCGuiObject_removeDelegate(h);
}

// Threads post for objects that the GUI thread deletes meanwhile: every
// notification is delivered for a living object or dropped, never for a
// freed one (AddressSanitizer / ThreadSanitizer watch the rest). The GUI
// thread goes on deleting until every worker has posted a good share and
// some notifications were delivered: under wine the workers may not even
// have started when a fixed number of rounds is over.
TEST_F(KavCGuiNotificationTest, ThreadsPostWhileTheGuiThreadDeletesObjects) {
    constexpr int kObjects = 16;
    constexpr int kPosts = 4000;
    // The slots are atomic because the workers load them while the GUI thread swaps in new
    // objects.
    std::atomic<KavCGuiObject_t *> objs[kObjects];
    for (auto &o : objs) o.store(kav_gui_obj_create(screen()));
    // The counters are plain ints, which is enough as long as the callback runs on the GUI thread,
    // inside runMs, where they are also read.
    struct Check {
        std::atomic<KavCGuiObject_t *> *objs;
        int delivered = 0;
        int stale = 0;
        static void cb(KavCGuiNotification_t *n, void *user_data) {
            Check *c = static_cast<Check *>(user_data);
            ++c->delivered;
            if (n->object != nullptr && !kav_gui_obj_is_valid(n->object)) ++c->stale;
        }
    } check{objs};
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(nullptr, KAV_GUI_NOTE_VIDEO_FRAME, Check::cb, &check);
    std::atomic<bool> stop{false};
    struct Arg {
        std::atomic<KavCGuiObject_t *> *objs;
        std::atomic<bool> *stop;
        uint64_t seed;
        std::atomic<int> posted{0};
    };
    // Captures nothing, so it converts to the plain function pointer that the thread takes. All it
    // shares with the test comes through Arg.
    auto worker = [](void *p) -> void * {
        Arg *a = static_cast<Arg *>(p);
        kavtest::Rng rng(a->seed);
        for (int i = 0; i < kPosts && !a->stop->load(); ++i) {
            // The object may be deleted between the load and the post, which is the overlap wanted
            // here. The result is ignored, so posted counts attempts, including any that were
            // refused.
            KavCGuiObject_postNotification(a->objs[rng.below(kObjects)].load(), KAV_GUI_NOTE_VIDEO_FRAME, i);
            a->posted.fetch_add(1);
        }
        return nullptr;
    };
    Arg args[3] = {{objs, &stop, 1}, {objs, &stop, 2}, {objs, &stop, 3}};
    KavCThread_t *threads[3];
    for (int i = 0; i < 3; ++i) threads[i] = KavCThread_create(worker, &args[i]);
    // Asks for 1000 attempts from each worker, a quarter of kPosts, plus at least one delivery. A
    // worker that never started therefore keeps the condition false.
    const auto busyEnough = [&] {
        for (const Arg &a : args)
            if (a.posted.load() < kPosts / 4) return false;
        return check.delivered > 0;
    };
    const auto allPosted = [&] {
        for (const Arg &a : args)
            if (a.posted.load() < kPosts) return false;
        return true;
    };
    kavtest::Rng rng(99);
    int round = 0;
    int roundsWhilePosting = 0;
    // 300 rounds at least, or fewer when the workers have posted all they
    // had (on a loaded machine under wine a round can take seconds): once
    // nobody posts, more deleting overlaps nothing.
    const bool overlapped = kavtest::waitFor(
        [&] { return busyEnough() && (round >= 300 || (allPosted() && roundsWhilePosting > 0)); }, [&] {
            // Sampled before the round and checked again after it. A round counts as overlapping
            // only if the workers still had posts left at both ends.
            const bool posting = !allPosted();
            const uint64_t i = rng.below(kObjects);
            // The replacement goes into the slot before the old object is deleted, so later loads
            // cannot fetch the deleted one. A worker that loaded the old pointer earlier may still
            // post for it.
            KavCGuiObject_t *old = objs[i].exchange(kav_gui_obj_create(screen()));
            kav_gui_obj_del(old);
            runMs(1);
            ++round;
            if (posting && !allPosted()) ++roundsWhilePosting;
        });
    // The wait can end with workers still posting, so they are told to stop. They must be joined
    // before the test returns, as they use objs, stop and args on its stack.
    stop.store(true);
    for (KavCThread_t *t : threads)
        if (t != nullptr) t->join(t);
    // One more turn after the join delivers what was posted since the last round, so these entries
    // are included in the stale check.
    runMs(1);
    EXPECT_GT(check.delivered, 0);
    EXPECT_TRUE(overlapped) << "posted " << args[0].posted.load() << ", " << args[1].posted.load() << ", "
                            << args[2].posted.load() << "; delivered " << check.delivered << " in " << round
                            << " rounds, " << roundsWhilePosting << " of them while the workers posted";
    EXPECT_EQ(check.stale, 0);
    KavCGuiObject_removeDelegate(h);
}

}  // namespace
