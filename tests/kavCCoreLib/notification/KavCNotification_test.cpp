/*
 * Checks how notifications are counted, matched to observers and delivered, including changes to
 * the observer list during a delivery and from other threads. Posting uses up one reference, so
 * tests create a notification, post it and do not release it themselves. Handlers get their state
 * through the userdata pointer, mostly a Seen that collects class names in order of arrival. Two
 * small subclasses of the base notification class show how class matching and instance size follow
 * the parent.
 */
#include "kavCCoreLib/notification/KavCNotification.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// The base has to stay the first member, since the tests cast between KavCNotification_t and
// Resized pointers.
struct Resized {
    KavCNotification_t base;
    int width;
};
// The first entry is the parent class and the last the instance size, which gives
// KavCNotification_create room for width as well.
const KavCObject_class_t kResizedClass = {&kavCNotification_class, "Resized", nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, 0, 0, sizeof(Resized)};
// An instance size of 0 means that the size comes from the parent class.
const KavCObject_class_t kOtherClass = {&kavCNotification_class, "Other", nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, 0, 0, 0};

struct Seen {
    std::vector<std::string> names;
};
// Stores a copy of the name as a std::string, so the list stays valid after the post has given up
// the notification.
void record(KavCNotification_t *n, void *ud) { static_cast<Seen *>(ud)->names.push_back(KavCNotification_name(n)); }

TEST(KavCNotification, CreationAndReferences) {
    KavCNotification_t *n = KavCNotification_create(&kResizedClass);
    ASSERT_NE(n, nullptr);
    // Nothing here has set width, so creation must clear the whole instance and not just the base
    // part.
    EXPECT_EQ(reinterpret_cast<Resized *>(n)->width, 0);
    EXPECT_EQ(KavCNotification_referenceCount(n), 1);
    // Duplicating returns the same pointer with a higher count, not a second object. Each
    // duplicate needs its own release.
    EXPECT_EQ(KavCNotification_duplicate(n), n);
    EXPECT_EQ(KavCNotification_referenceCount(n), 2);
    KavCNotification_release(n);
    EXPECT_STREQ(KavCNotification_name(n), "Resized");
    KavCNotification_release(n);  // the last one frees it (ASan watches)

    KavCNotification_t *plain = KavCNotification_create(&kOtherClass);  // size inherited
    ASSERT_NE(plain, nullptr);
    KavCNotification_release(plain);

    EXPECT_EQ(KavCNotification_create(nullptr), nullptr);
    // A missing notification has an empty name rather than a null one, so the result can be used
    // as a string without a check.
    EXPECT_STREQ(KavCNotification_name(nullptr), "");
    EXPECT_EQ(KavCNotification_referenceCount(nullptr), 0);
    EXPECT_EQ(KavCNotification_duplicate(nullptr), nullptr);
    KavCNotification_release(nullptr);
}

TEST(KavCNotification, ObserversSelectByClassAndFilter) {
    KavCNotificationManager_t *m = KavCNotificationManager_create();
    ASSERT_NE(m, nullptr);
    Seen resizedOnly, everything, baseOnly, filtered;
    KavCNotificationManager_addObserver(m, &kResizedClass, record, &resizedOnly);
    // A null class selects every notification.
    KavCNotificationManager_addObserver(m, nullptr, record, &everything);
    KavCNotificationManager_addObserver(m, &kavCNotification_class, record, &baseOnly);
    KavCNotificationManager_addObserverFiltered(
        m, nullptr,
        [](KavCNotification_t *n, void *) {
            // The class test has to come first. This observer is offered every notification, and a
            // plain one, such as the third post below, has no width to read.
            return KavCObjectLite_hasClass(&n->obj, &kResizedClass) && reinterpret_cast<Resized *>(n)->width > 10;
        },
        record, &filtered);
    EXPECT_EQ(KavCNotificationManager_countObservers(m), 4u);

    KavCNotification_t *small = KavCNotification_create(&kResizedClass);
    reinterpret_cast<Resized *>(small)->width = 5;
    // The post takes over the only reference, so small must not be used after this line.
    KavCNotificationManager_postNotification(m, small);
    KavCNotification_t *big = KavCNotification_create(&kResizedClass);
    reinterpret_cast<Resized *>(big)->width = 50;
    KavCNotificationManager_postNotification(m, big);
    KavCNotificationManager_postNotification(m, KavCNotification_create(&kavCNotification_class));
    KavCNotificationManager_postNotification(m, nullptr);

    EXPECT_EQ(resizedOnly.names, (std::vector<std::string>{"Resized", "Resized"}));
    EXPECT_EQ(everything.names, (std::vector<std::string>{"Resized", "Resized", "KavCNotification"}));
    // Observing a base class includes its subclasses; not the other way.
    EXPECT_EQ(baseOnly.names, (std::vector<std::string>{"Resized", "Resized", "KavCNotification"}));
    // Width 5 fails the test for more than 10, width 50 passes, and the plain notification is
    // stopped by its class: one name remains.
    EXPECT_EQ(filtered.names, (std::vector<std::string>{"Resized"}));
    KavCNotificationManager_destroy(m);
}

TEST(KavCNotification, PostingConsumesTheReference) {
    KavCNotificationManager_t *m = KavCNotificationManager_create();
    KavCNotification_t *n = KavCNotification_create(&kResizedClass);
    // The count goes from 1 to 2 here and back to 1 with the first post. The second post takes the
    // last reference although it has no manager to deliver through.
    KavCNotification_duplicate(n);
    KavCNotificationManager_postNotification(m, n);  // no observers
    EXPECT_EQ(KavCNotification_referenceCount(n), 1);
    KavCNotificationManager_postNotification(nullptr, n);  // freed here
    EXPECT_FALSE(KavCNotificationManager_hasObservers(m));
    EXPECT_FALSE(KavCNotificationManager_hasObservers(nullptr));
    // Without a manager or without a handler there is nothing to register, and the result is null.
    EXPECT_EQ(KavCNotificationManager_addObserver(nullptr, nullptr, record, nullptr), nullptr);
    EXPECT_EQ(KavCNotificationManager_addObserver(m, nullptr, nullptr, nullptr), nullptr);
    KavCNotificationManager_destroy(m);
    KavCNotificationManager_destroy(nullptr);
}

TEST(KavCNotification, RemovalMovesTheLastIntoThePlaceAndTwiceIsHarmless) {
    KavCNotificationManager_t *m = KavCNotificationManager_create();
    Seen a, b, c;
    KavCNotificationObserver_t *oa = KavCNotificationManager_addObserver(m, nullptr, record, &a);
    KavCNotificationManager_addObserver(m, nullptr, record, &b);
    KavCNotificationObserver_t *oc = KavCNotificationManager_addObserver(m, nullptr, record, &c);
    KavCNotificationManager_removeObserver(m, oa);
    // The list a, b, c becomes c, b: the last entry fills the gap, so observers do not keep the
    // order in which they were added.
    EXPECT_EQ(m->observers[0], oc);
    EXPECT_EQ(KavCNotificationManager_countObservers(m), 2u);
    KavCNotificationManager_removeObserver(m, oa);  // already gone: nothing happens
    KavCNotificationManager_removeObserver(m, nullptr);
    KavCNotificationManager_removeObserver(nullptr, oc);
    EXPECT_EQ(KavCNotificationManager_countObservers(m), 2u);
    KavCNotificationManager_postNotification(m, KavCNotification_create(&kOtherClass));
    EXPECT_TRUE(a.names.empty());
    EXPECT_EQ(b.names.size(), 1u);
    EXPECT_EQ(c.names.size(), 1u);
    KavCNotificationManager_destroy(m);
}

// The handler needs the pointer to its own observer, which exists only after registration, so me
// is filled in before the first post.
struct SelfRemover {
    KavCNotificationManager_t *m;
    KavCNotificationObserver_t *me = nullptr;
    int calls = 0;
};
void removeMe(KavCNotification_t *, void *ud) {
    SelfRemover *s = static_cast<SelfRemover *>(ud);
    ++s->calls;
    KavCNotificationManager_removeObserver(s->m, s->me);
    KavCNotificationManager_removeObserver(s->m, s->me);  // twice, mid-delivery
    // The record is still held by the delivery until this handler returns.
    EXPECT_EQ(s->me->userdata, ud);
}

TEST(KavCNotification, HandlerRemovingItsOwnObserver) {
    KavCNotificationManager_t *m = KavCNotificationManager_create();
    SelfRemover s{m};
    s.me = KavCNotificationManager_addObserver(m, nullptr, removeMe, &s);
    Seen late;
    KavCNotificationManager_addObserver(m, nullptr, record, &late);
    KavCNotificationManager_postNotification(m, KavCNotification_create(&kOtherClass));
    KavCNotificationManager_postNotification(m, KavCNotification_create(&kOtherClass));
    EXPECT_EQ(s.calls, 1);
    // Removing the first observer changes the list in the middle of a delivery. The second one
    // must still get that post, so it counts 2 and not 1.
    EXPECT_EQ(late.names.size(), 2u);
    KavCNotificationManager_destroy(m);
}

TEST(KavCNotification, ObserversAddedDuringDeliveryWaitForTheNext) {
    KavCNotificationManager_t *m = KavCNotificationManager_create();
    // Static, so that the handler can reach it without a capture; a lambda with captures does not
    // convert to a function pointer. It is cleared because it outlives a single run of the test.
    static Seen added;
    added.names.clear();
    KavCNotificationManager_addObserver(
        m, nullptr,
        [](KavCNotification_t *, void *ud) {
            auto *mm = static_cast<KavCNotificationManager_t *>(ud);
            // The count is 1 only in the first delivery, so just one observer is added. Both calls
            // go back into the manager from inside a handler and must work there.
            if (KavCNotificationManager_countObservers(mm) == 1) KavCNotificationManager_addObserver(mm, nullptr, record, &added);
        },
        m);
    KavCNotificationManager_postNotification(m, KavCNotification_create(&kOtherClass));
    EXPECT_TRUE(added.names.empty());
    KavCNotificationManager_postNotification(m, KavCNotification_create(&kOtherClass));
    // One name after two posts: the new observer missed the delivery that added it and got the
    // next.
    EXPECT_EQ(added.names.size(), 1u);
    KavCNotificationManager_destroy(m);
}

TEST(KavCNotification, DefaultCenterIsOneManager) {
    KavCNotificationManager_t *d = KavCNotificationManager_defaultCenter();
    ASSERT_NE(d, nullptr);
    // The same pointer each time. It is shared by the whole process, so the test does not destroy
    // it.
    EXPECT_EQ(KavCNotificationManager_defaultCenter(), d);
}

// Posting on several threads while others add and remove observers. The
// churned observers take every notification, so a delivery often holds the
// last reference to a removed observer and must be the one to free it.
TEST(KavCNotification, ConcurrentPostsAndObserverChurn) {
    // Handlers run on whichever thread posts, so the counters are atomic.
    struct Shared {
        KavCNotificationManager_t *m;
        std::atomic<int> delivered{0};
        std::atomic<int> churnDelivered{0};
    } shared;
    shared.m = KavCNotificationManager_create();
    auto count = [](KavCNotification_t *, void *ud) { static_cast<Shared *>(ud)->delivered.fetch_add(1); };
    // Registered before the threads start and kept until they have ended, so this observer must
    // see every post.
    KavCNotificationManager_addObserver(shared.m, nullptr, count, &shared);
    auto poster = [](void *p) -> void * {
        Shared *s = static_cast<Shared *>(p);
        for (int i = 0; i < 2000; ++i) KavCNotificationManager_postNotification(s->m, KavCNotification_create(&kOtherClass));
        return nullptr;
    };
    auto churner = [](void *p) -> void * {
        Shared *s = static_cast<Shared *>(p);
        for (int i = 0; i < 2000; ++i) {
            KavCNotificationObserver_t *o = KavCNotificationManager_addObserver(
                s->m, nullptr, [](KavCNotification_t *, void *ud) { static_cast<Shared *>(ud)->churnDelivered.fetch_add(1); },
                s);
            // Removed straight after being added, while a post on another thread may just be
            // delivering to it.
            KavCNotificationManager_removeObserver(s->m, o);
        }
        return nullptr;
    };
    KavCThread_t *t[4] = {KavCThread_create(poster, &shared), KavCThread_create(poster, &shared),
                          KavCThread_create(churner, &shared), KavCThread_create(churner, &shared)};
    // All threads use shared and its manager, so they must have ended before the counts are read
    // and the manager is destroyed.
    for (KavCThread_t *th : t) th->join(th);
    // Two posters with 2000 posts each. How many posts reach the churned observers depends on
    // timing, so churnDelivered is not checked.
    EXPECT_EQ(shared.delivered.load(), 4000);
    EXPECT_EQ(KavCNotificationManager_countObservers(shared.m), 1u);
    KavCNotificationManager_destroy(shared.m);
}

}  // namespace
