/*
 * Exercises the threading layer with real threads: recursive mutex, condition variable, auto-reset
 * event, once, threads, thread storage and the monotonic clock. Most tests put shared state in a
 * small struct, hand its address to thread bodies as the void argument, join, and then check
 * totals. The join comes before the checks and before the primitive is destroyed, since the bodies
 * still use both. Timing checks use wide margins so that a loaded machine does not fail them.
 */
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Joins its threads when it goes out of scope. Declare it after the objects the threads use, so
// that it is destroyed first and they are still alive during the join.
struct Threads {
    std::vector<KavCThread_t *> all;
    ~Threads() { joinAll(); }
    void start(KavCThreadFunc_t f, void *arg) {
        KavCThread_t *t = KavCThread_create(f, arg);
        // A failed ASSERT returns from start only, not from the calling test, which then goes on
        // with fewer threads.
        ASSERT_NE(t, nullptr);
        all.push_back(t);
    }
    void joinAll() {
        for (KavCThread_t *t : all) t->join(t);
        // Makes a second call harmless: a test may join explicitly and the destructor then finds
        // nothing left to join.
        all.clear();
    }
};

// ---- mutex ----

struct Counter {
    KavCMutex_t *m;
    long value = 0;  // guarded by m; TSan checks that it really is
    int rounds = 0;
};

// The second increment comes after the inner unlock, while one level is still held. If the inner
// unlock released the mutex entirely, that increment would race and updates could be lost.
void *bumpNested(void *arg) {
    Counter *c = static_cast<Counter *>(arg);
    for (int i = 0; i < c->rounds; ++i) {
        c->m->lock(c->m);
        c->m->lock(c->m);  // recursive
        ++c->value;
        c->m->unlock(c->m);
        ++c->value;
        c->m->unlock(c->m);
    }
    return nullptr;
}

TEST(KavCMutex, RecursiveAndExclusiveUnderContention) {
    Counter c;
    c.m = KavCMutex_create();
    ASSERT_NE(c.m, nullptr);
    c.rounds = 2000;
    {
        // The inner scope ends with the join, so value is final and can be read without the lock.
        Threads ts;
        for (int i = 0; i < 8; ++i) ts.start(bumpNested, &c);
    }
    // 8 threads, 2000 rounds, 2 increments each: 32000.
    EXPECT_EQ(c.value, 8L * 2000 * 2);
    c.m->destroy(c.m);
}

// ---- condition variable ----

struct Channel {
    // Carries its own lock; CondVarGuard holds it for a scope.
    KavCCondVar_t *cv;
    std::vector<int> items;  // guarded by cv's lock
    bool done = false;
    long sum = 0;
};

// Takes one item per pass under the lock and sums privately, adding to the shared total once at
// the end. The guard belongs to a single pass, so the lock is free between items and after the
// break.
void *consume(void *arg) {
    Channel *ch = static_cast<Channel *>(arg);
    long local = 0;
    for (;;) {
        kav::CondVarGuard g(ch->cv);
        while (ch->items.empty() && !ch->done) ch->cv->wait(ch->cv);
        // The wait loop ends when there is an item or done is set, so empty here means finished.
        // Items left when done is set are still drained.
        if (ch->items.empty()) break;
        local += ch->items.back();
        ch->items.pop_back();
    }
    kav::CondVarGuard g(ch->cv);
    ch->sum += local;
    return nullptr;
}

TEST(KavCCondVar, ProducerWithManyConsumersLosesNothing) {
    Channel ch;
    ch.cv = KavCCondVar_create();
    ASSERT_NE(ch.cv, nullptr);
    // Declared after ch, so that even an early return joins the consumers before ch goes away.
    Threads ts;
    for (int i = 0; i < 6; ++i) ts.start(consume, &ch);
    long expected = 0;
    for (int i = 1; i <= 5000; ++i) {
        kav::CondVarGuard g(ch.cv);
        ch.items.push_back(i);
        expected += i;
        // One new item can feed one consumer, so waking one is enough.
        ch.cv->signalOne(ch.cv);
    }
    {
        kav::CondVarGuard g(ch.cv);
        ch.done = true;
        // Every sleeping consumer has to see done; waking just one would leave others blocked and
        // joinAll would hang.
        ch.cv->broadcast(ch.cv);
    }
    // Needed before sum is read and the condition variable is destroyed.
    ts.joinAll();
    EXPECT_EQ(ch.sum, expected);
    ch.cv->destroy(ch.cv);
}

TEST(KavCCondVar, WaitTimeoutRunsOut) {
    KavCCondVar_t *cv = KavCCondVar_create();
    ASSERT_NE(cv, nullptr);
    cv->lock(cv);
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    EXPECT_FALSE(cv->waitTimeout(cv, 30));
    // Asks for 25 ms of the 30 ms wait, leaving room for timer granularity.
    EXPECT_GE(KavCMonotonicClock_elapsedUs(t0), 25000);
    cv->unlock(cv);
    cv->destroy(cv);
}

struct HookLog {
    std::atomic<int> count{0};
};

// Returning CONTINUE lets execution go on after the failed assertion, so the test can see the
// refused call return. The user pointer is the one given to KavCAssert_setHook.
KavCAssertAction_t continueHook(const char *, const char *, int, const char *, const char *, void *user) {
    static_cast<HookLog *>(user)->count++;
    return KAV_ASSERT_ACTION_CONTINUE;
}

// Each refused wait reports through the assert hook, so the log counts refusals: 2 after the two
// waits at depth two, still 2 after a proper wait at depth one, and 3 after a wait without the
// lock.
TEST(KavCCondVar, WaitWithLockHeldTwiceIsRefusedNotADeadlock) {
    HookLog log;
    KavCAssert_setHook(continueHook, &log);
    KavCCondVar_t *cv = KavCCondVar_create();
    ASSERT_NE(cv, nullptr);
    cv->lock(cv);
    cv->lock(cv);
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    EXPECT_FALSE(cv->waitTimeout(cv, 5000));
    cv->wait(cv);  // would block forever otherwise
    // Under one second, so the 5000 ms time-out was not waited out: the refusal came at once.
    EXPECT_LT(KavCMonotonicClock_elapsedUs(t0), 1000000);
    EXPECT_EQ(log.count.load(), 2);
    cv->unlock(cv);
    // Held once again: waiting works (and times out).
    EXPECT_FALSE(cv->waitTimeout(cv, 1));
    EXPECT_EQ(log.count.load(), 2);
    cv->unlock(cv);
    // Not held at all: also refused.
    EXPECT_FALSE(cv->waitTimeout(cv, 1));
    EXPECT_EQ(log.count.load(), 3);
    // The hook holds a pointer to log, a local, so it must be removed before the test returns.
    KavCAssert_setHook(nullptr, nullptr);
    cv->destroy(cv);
}

TEST(KavCCondVarDeathTest, WaitWithLockHeldTwiceHaltsWithoutHook) {
    // The threadsafe style runs the death test in a freshly started copy of the test program,
    // which avoids forking a process that may already have threads. The empty pattern below
    // accepts any message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KavCCondVar_t *cv = KavCCondVar_create();
            cv->lock(cv);
            cv->lock(cv);
            cv->wait(cv);
        },
        "");
}

// ---- events ----

TEST(KavCEvent, AutoResetAndSignalsDoNotAccumulate) {
    // Two signals before any wait leave one set state, not a count of two, and the first
    // successful wait clears it.
    KavCEvent_t *e = KavCEvent_create();
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->waitTimeout(e, 0));  // unsignalled: returns at once
    e->signal(e);
    e->signal(e);
    EXPECT_TRUE(e->waitTimeout(e, 0));   // kept from before the wait
    EXPECT_FALSE(e->waitTimeout(e, 10)); // the second signal did not count
    e->destroy(e);
}

struct EventWaiters {
    KavCEvent_t *e;
    std::atomic<int> started{0};
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
};

void *waitOnce(void *arg) {
    EventWaiters *w = static_cast<EventWaiters *>(arg);
    w->started++;
    // The 2000 ms limit gives the waiters that never get a signal a way to finish, so the join
    // cannot hang on them.
    if (w->e->waitTimeout(w->e, 2000)) w->woken++;
    else w->timedOut++;
    return nullptr;
}

TEST(KavCEvent, EachSignalReleasesExactlyOneOfManyWaiters) {
    EventWaiters w;
    w.e = KavCEvent_create();
    ASSERT_NE(w.e, nullptr);
    Threads ts;
    for (int i = 0; i < 8; ++i) ts.start(waitOnce, &w);
    // Every time-out starts about now, however long the threads took to start.
    while (w.started.load() < 8) kav_sleepms(1);
    for (int released = 0; released < 5; ++released) {
        // Signals do not add up, so two sent back to back could wake a single waiter. Waiting for
        // woken to move past released keeps one signal to one wake.
        w.e->signal(w.e);
        // A signal stays set until one waiter takes it: give the next only
        // once this one has woken someone (or every waiter has given up).
        while (w.woken.load() == released && w.woken.load() + w.timedOut.load() < 8) kav_sleepms(1);
    }
    ts.joinAll();
    EXPECT_EQ(w.woken.load(), 5);
    // 8 waiters less 5 signals leaves 3 that run into their time-out.
    EXPECT_EQ(w.timedOut.load(), 3);
    w.e->destroy(w.e);
}

TEST(KavCEvent, InfiniteWaitWakesOnSignal) {
    struct Ctx {
        KavCEvent_t *e;
        std::atomic<bool> got{false};
    } ctx;
    ctx.e = KavCEvent_create();
    ASSERT_NE(ctx.e, nullptr);
    // The lambda captures nothing, so that it converts to a plain function pointer; the context
    // travels through the argument.
    KavCThread_t *t = KavCThread_create(
        [](void *a) -> void * {
            Ctx *c = static_cast<Ctx *>(a);
            c->got = c->e->waitTimeout(c->e, KAV_WAIT_INFINITE);
            return nullptr;
        },
        &ctx);
    ASSERT_NE(t, nullptr);
    // Gives the thread time to enter its wait. If it is late the test still passes, because a
    // signal is kept until taken.
    kav_sleepms(20);
    ctx.e->signal(ctx.e);
    t->join(t);
    EXPECT_TRUE(ctx.got.load());
    ctx.e->destroy(ctx.e);
}

// ---- once ----

KavCOnce_t g_once;
std::atomic<int> g_onceRuns{0};
std::atomic<bool> g_onceFinished{false};

// Sets the finished flag last, after a 30 ms sleep, so that a caller let through while the work is
// still running would see it false.
void slowInit() {
    g_onceRuns++;
    kav_sleepms(30);
    g_onceFinished = true;
}

struct OnceResult {
    std::atomic<int> sawFinished{0};
};

void *callOnce(void *arg) {
    KavCOnce_call(&g_once, slowInit);
    // Checked right after the call returns; a count of 8 means no caller got out early.
    if (g_onceFinished.load()) static_cast<OnceResult *>(arg)->sawFinished++;
    return nullptr;
}

TEST(KavCOnce, RunsOnceAndEveryCallerWaitsForIt) {
    OnceResult r;
    {
        Threads ts;
        for (int i = 0; i < 8; ++i) ts.start(callOnce, &r);
    }
    EXPECT_EQ(g_onceRuns.load(), 1);
    EXPECT_EQ(r.sawFinished.load(), 8);
    // A call long after completion must not run the function again.
    KavCOnce_call(&g_once, slowInit);
    EXPECT_EQ(g_onceRuns.load(), 1);
}

// ---- threads ----

TEST(KavCThread, PriorityAndStackSize) {
    // requested is passed at creation, reported is what getPriority must return.
    struct Case { int requested; int reported; };
    // Above 4 runs at normal platform priority but reports what was asked.
    const Case cases[] = {{KAV_THREAD_PRIORITY_NORMAL, 2}, {KAV_THREAD_PRIORITY_LOW, 1},
                          {KAV_THREAD_PRIORITY_LOWEST, 0}, {7, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        KavCThread_t *t = KavCThread_createFull([](void *) -> void * { return nullptr; }, nullptr, c.requested,
                                                256 * 1024);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getPriority(t), c.reported);
        EXPECT_EQ(t->getStackSize(t), 256u * 1024);
        t->join(t);
    }
    KavCThread_t *t = KavCThread_create([](void *) -> void * { return nullptr; }, nullptr);
    ASSERT_NE(t, nullptr);
    // Without a requested stack size the getter reports 0, not the platform's default size.
    EXPECT_EQ(t->getStackSize(t), 0u);
    EXPECT_EQ(t->setPriority(t, KAV_THREAD_PRIORITY_LOWEST), 0);
    EXPECT_EQ(t->getPriority(t), KAV_THREAD_PRIORITY_LOWEST);
    t->join(t);
    // A thread without a body is refused with null.
    EXPECT_EQ(KavCThread_create(nullptr, nullptr), nullptr);
}

TEST(KavCThread, PriorityOfAFinishedThreadBeforeJoin) {
    // Static, so the captureless lambda can reach it; the assignment below resets it when the test
    // is repeated in one process.
    static std::atomic<bool> done{false};
    done = false;
    KavCThread_t *t = KavCThread_create(
        [](void *) -> void * {
            done = true;
            return nullptr;
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    while (!done) kav_sleepms(1);
    kav_sleepms(20);  // let the thread leave its body and exit
    // The handle must accept a priority change until join, even though the thread behind it has
    // already ended.
    EXPECT_EQ(t->setPriority(t, KAV_THREAD_PRIORITY_LOW), 0);
    EXPECT_EQ(t->getPriority(t), KAV_THREAD_PRIORITY_LOW);
    t->join(t);
}

TEST(KavCThread, ArgumentReachesTheBody) {
    std::atomic<int> value{0};
    KavCThread_t *t = KavCThread_createWithPriority(
        [](void *a) -> void * {
            static_cast<std::atomic<int> *>(a)->store(42);
            return nullptr;
        },
        &value, KAV_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    t->join(t);
    EXPECT_EQ(value.load(), 42);
}

// ---- thread storage ----

std::atomic<int> g_destroyed{0};
std::atomic<intptr_t> g_destroyedSum{0};

// Adds up the values as well as counting calls, so the test can tell which thread's value was
// destroyed.
void countDestroy(void *v) {
    g_destroyed++;
    g_destroyedSum += reinterpret_cast<intptr_t>(v);
}

struct StorageCtx {
    KavCThreadStorage_t *s;
    intptr_t value;
    std::atomic<bool> sawNullFirst{false};
    std::atomic<bool> readBack{false};
};

// Reads before writing: a new thread must see null, not the 1000 stored by the main thread.
void *setStorage(void *arg) {
    StorageCtx *c = static_cast<StorageCtx *>(arg);
    c->sawNullFirst = KavCThreadStorage_get(c->s) == nullptr;
    KavCThreadStorage_set(c->s, reinterpret_cast<void *>(c->value));
    c->readBack = KavCThreadStorage_get(c->s) == reinterpret_cast<void *>(c->value);
    return nullptr;
}

TEST(KavCThreadStorage, PerThreadValuesAndDestructors) {
    g_destroyed = 0;
    g_destroyedSum = 0;
    KavCThreadStorage_t *s = KavCThreadStorage_create(countDestroy);
    ASSERT_NE(s, nullptr);
    // A large value that would show in the sum: 1005 instead of 5 if it were destroyed too.
    KavCThreadStorage_set(s, reinterpret_cast<void *>(1000));

    StorageCtx a{s, 5, {}, {}};
    StorageCtx b{s, 0, {}, {}};  // sets null: no destructor call
    {
        // Destructors run as the threads exit, so the join at the end of this scope must come
        // before the counts are read.
        Threads ts;
        ts.start(setStorage, &a);
        ts.start(setStorage, &b);
    }
    EXPECT_TRUE(a.sawNullFirst.load());
    EXPECT_TRUE(a.readBack.load());
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(g_destroyedSum.load(), 5);

    // This thread's value is untouched by the others, and destroy does not
    // call the destructor for it.
    EXPECT_EQ(KavCThreadStorage_get(s), reinterpret_cast<void *>(1000));
    KavCThreadStorage_destroy(s);
    EXPECT_EQ(g_destroyed.load(), 1);

    // A null handle is accepted: get returns null and set does nothing that the caller must guard
    // against.
    EXPECT_EQ(KavCThreadStorage_get(nullptr), nullptr);
    KavCThreadStorage_set(nullptr, nullptr);
}

// ---- clock ----

TEST(KavCMonotonicClock, CountConversion) {
    struct Case { int64_t count, perSecond, us; };
    // 3 counts at 2 per second is 1.5 s, or 1500000 us, and a rate of zero or less gives 0. In the
    // last row the exact result ends in .807 and is cut, not rounded up.
    const Case cases[] = {
        {3, 2, 1500000},
        {5, 0, 0},
        {5, -1, 0},
        {10000000, 10000000, 1000000},
        // Large counts must not overflow the intermediate product.
        {INT64_C(9000000000000000000), 10000000, INT64_C(900000000000000000)},
        {INT64_C(9223372036854775807), 1000000000, INT64_C(9223372036854775)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(KavCMonotonicClock_countToUs(c.count, c.perSecond), c.us);
    }
    // The earlier tick comes first: 250 - 100 = 150.
    EXPECT_EQ(KavCMonotonicClock_diffUs(100, 250), 150);
}

TEST(KavCMonotonicClock, AdvancesWithSleep) {
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    kav_sleepms(20);
    const KavCMonotonicTick_t t1 = KavCMonotonicClock_now();
    // Tick differences are compared directly as microseconds: at least 19 ms of the 20 ms slept.
    EXPECT_GE(t1 - t0, 19000);
    EXPECT_LT(t1 - t0, 5000000);
    // Reads the clock again after t1, so the result cannot be smaller on a clock that never goes
    // back.
    EXPECT_GE(KavCMonotonicClock_elapsedUs(t0), t1 - t0);
}

}  // namespace
