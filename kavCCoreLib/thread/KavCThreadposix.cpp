// kavCCoreLib/thread/KavCThreadposix.cpp
#include "kavCCoreLib/thread/KavCThread_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

using kav::thread_internal::allocRecord;
using kav::thread_internal::freeRecord;
using kav::thread_internal::freeRecords;
using kav::thread_internal::runEntryCleanup;

namespace {

// Implements the thread records on pthreads, with each create function filling in the record's
// function pointers. Timed waits turn their milliseconds into one absolute deadline on the
// monotonic clock, and the conditions they sleep on are set to that clock. A new thread and its
// creator meet at a gate: the thread publishes its kernel id, the creator applies the priority and
// completes the record, and only then does the body run. Storage entries are also kept in a list
// under a mutex, because deleting a pthread key runs no destructors and destroy must find other
// threads' entries itself.
bool initRecursiveMutex(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}

bool initMonotonicCond(pthread_cond_t *c) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    // Must be the clock that deadlineAfter reads. Against the default realtime clock a monotonic
    // deadline would normally lie far in the past, and timed waits would end at once.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int rc = pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
    return rc == 0;
}

struct timespec deadlineAfter(uint32_t ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both nanosecond parts are below one second, so a single carry is enough. For 1500 ms at 10.7
    // s the sums are 11 s and 1200000000 ns, which become 12 s and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// ---- mutex ----

pthread_mutex_t *mp(KavCMutex_t *self) { return static_cast<pthread_mutex_t *>(self->priv); }
void mutexLock(KavCMutex_t *self) { pthread_mutex_lock(mp(self)); }
void mutexUnlock(KavCMutex_t *self) { pthread_mutex_unlock(mp(self)); }
void mutexDestroy(KavCMutex_t *self) {
    if (self == nullptr) return;
    // The pthread mutex has to be destroyed while its memory still exists, and no thread may hold
    // it at that point.
    pthread_mutex_destroy(mp(self));
    kav_mem_free(self->priv);
    kav_mem_free(self);
}

// ---- condition variable ----

struct CondPriv {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // Mirrors the mutex's recursion count, which pthreads offers no portable way to query.
    kav::thread_internal::CondOwnership ownership;
};

CondPriv *cp(KavCCondVar_t *self) { return static_cast<CondPriv *>(self->priv); }

void condLock(KavCCondVar_t *self) {
    CondPriv *p = cp(self);
    pthread_mutex_lock(&p->mutex);
    // Follows the lock, since the depth may be touched only by the thread that holds the mutex.
    p->ownership.locked();
}

void condUnlock(KavCCondVar_t *self) {
    CondPriv *p = cp(self);
    // Precedes the unlock, so that the last level clears the owner before another thread can get
    // in and record itself.
    p->ownership.unlocking();
    pthread_mutex_unlock(&p->mutex);
}

// Common path of both waits, with the endless case chosen by a flag. False covers a time-out, a
// failed wait and a wait refused by enterWait, so a caller must test its own condition again
// rather than rely on the result alone.
bool condWaitFor(KavCCondVar_t *self, bool infinite, uint32_t ms) {
    CondPriv *p = cp(self);
    if (!p->ownership.enterWait(__FILE__, __LINE__, __func__)) return false;
    int rc;
    if (infinite) {
        rc = pthread_cond_wait(&p->cond, &p->mutex);
    } else {
        const struct timespec ts = deadlineAfter(ms);
        rc = pthread_cond_timedwait(&p->cond, &p->mutex, &ts);
    }
    // Both pthread waits hold the mutex again when they return, also with ETIMEDOUT, so ownership
    // goes back to this thread on either path.
    p->ownership.leaveWait();
    return rc == 0;
}

void condWait(KavCCondVar_t *self) { (void)condWaitFor(self, true, 0); }
bool condWaitTimeout(KavCCondVar_t *self, uint32_t ms) {
    // KAV_WAIT_INFINITE has to be singled out here; taken as a number it would be a deadline about
    // 49.7 days away.
    return condWaitFor(self, ms == KAV_WAIT_INFINITE, ms);
}
void condSignalOne(KavCCondVar_t *self) { pthread_cond_signal(&cp(self)->cond); }
void condBroadcast(KavCCondVar_t *self) { pthread_cond_broadcast(&cp(self)->cond); }
void condDestroy(KavCCondVar_t *self) {
    if (self == nullptr) return;
    CondPriv *p = cp(self);
    // No thread may still be waiting when the condition is destroyed.
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->mutex);
    freeRecord(p);
    kav_mem_free(self);
}

// ---- event: auto-reset, a signal given before anyone waits is kept ----

struct EventPriv {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // A flag and not a counter: two signals before a wait leave it true once and release one wait.
    bool signalled;
};

EventPriv *ep(KavCEvent_t *self) { return static_cast<EventPriv *>(self->priv); }

void eventSignal(KavCEvent_t *self) {
    EventPriv *p = ep(self);
    pthread_mutex_lock(&p->mutex);
    // The flag is set under the mutex, so a waiter cannot test it, miss the change and then go to
    // sleep after the wake-up.
    p->signalled = true;
    pthread_cond_signal(&p->cond);
    pthread_mutex_unlock(&p->mutex);
}

// Waits until the flag is set or the time is up, then takes the flag's value and clears it in one
// locked step. Of several waiters that wake, the first to get the mutex consumes the signal and
// the others see false.
bool eventWaitTimeout(KavCEvent_t *self, uint32_t ms) {
    EventPriv *p = ep(self);
    pthread_mutex_lock(&p->mutex);
    // A time-out of 0 only polls: it takes a pending signal and otherwise returns false without
    // sleeping.
    if (!p->signalled && ms != 0) {
        const bool infinite = ms == KAV_WAIT_INFINITE;
        // Computed once, before the loop, so spurious wake-ups do not lengthen the total wait. An
        // endless wait passes 0 because it never uses the deadline.
        const struct timespec ts = deadlineAfter(infinite ? 0 : ms);
        while (!p->signalled) {
            const int rc = infinite ? pthread_cond_wait(&p->cond, &p->mutex)
                                    : pthread_cond_timedwait(&p->cond, &p->mutex, &ts);
            if (rc == ETIMEDOUT || (rc != 0 && rc != EINTR)) break;
        }
    }
    // Read after the loop whatever ended it, so a signal that arrives together with the time-out
    // is still consumed and reported.
    const bool got = p->signalled;
    p->signalled = false;
    pthread_mutex_unlock(&p->mutex);
    return got;
}

void eventDestroy(KavCEvent_t *self) {
    if (self == nullptr) return;
    EventPriv *p = ep(self);
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->mutex);
    kav_mem_free(p);
    kav_mem_free(self);
}

// ---- once: a state word in the zero-initialised block ----
// 0 not run, 1 running, 2 done. Waiters park on one process-wide condition.

pthread_mutex_t g_onceMutex = PTHREAD_MUTEX_INITIALIZER;
// Shared by all once blocks, so a broadcast may also wake waiters of another block; each of them
// tests its own state word again.
pthread_cond_t g_onceCond = PTHREAD_COND_INITIALIZER;

// ---- threads ----
// The thread is created "suspended": it waits at a gate until its creator has
// set its priority, as the Windows variant resumes a suspended thread.

struct ThreadPriv {
    pthread_t thread;
    int priority;
    size_t stackSize;
    // The kernel's id for the thread, which setpriority needs; a pthread_t does not serve there.
    pid_t tid;
    // Nice value read at creation. Each change is computed from this base, so repeated changes do
    // not add up.
    int baseNice;
    // The kernel may hand a finished thread's id to another thread, which a
    // later setpriority would then renice: the body's end is recorded under
    // this lock, and a priority change holds it so the id stays ours.
    pthread_mutex_t lifeMutex;
    // Guarded by lifeMutex. Once true, tid must no longer be passed to the kernel.
    bool finished;
};

// Start data plus the gate between creator and new thread. The creator owns it until
// pthread_create succeeds; after that the thread destroys and frees it. The stage and tid fields
// are guarded by gateMutex.
struct StartContext {
    KavCThreadFunc_t func;
    void *arg;
    ThreadPriv *priv;
    pthread_mutex_t gateMutex;
    pthread_cond_t gateCond;
    int stage;  // 0 starting, 1 tid published, 2 released
    pid_t tid;
};

void *threadStart(void *param) {
    StartContext *ctx = static_cast<StartContext *>(param);
    pthread_mutex_lock(&ctx->gateMutex);
    // Only the thread itself can ask for its kernel id this way, so the creator has to wait for it
    // before it can set a priority.
    ctx->tid = static_cast<pid_t>(syscall(SYS_gettid));
    ctx->stage = 1;
    pthread_cond_broadcast(&ctx->gateCond);
    while (ctx->stage != 2) pthread_cond_wait(&ctx->gateCond, &ctx->gateMutex);
    pthread_mutex_unlock(&ctx->gateMutex);
    KavCThreadFunc_t func = ctx->func;
    void *arg = ctx->arg;
    ThreadPriv *priv = ctx->priv;
    // The creator's last use of the context is unlocking the gate, and this thread gets past its
    // wait only after that, so nobody else uses the gate any more.
    pthread_cond_destroy(&ctx->gateCond);
    pthread_mutex_destroy(&ctx->gateMutex);
    kav_mem_free(ctx);
    func(arg);
    // priv is still valid here because threadJoin frees it only after pthread_join has seen this
    // function return.
    pthread_mutex_lock(&priv->lifeMutex);
    priv->finished = true;
    pthread_mutex_unlock(&priv->lifeMutex);
    return nullptr;
}

// Relative priorities -2..+2 become nice offsets +2..-2 from the process's own.
bool applyPriority(ThreadPriv *p, int priority) {
    const int offset = kav::thread_internal::relativePriority(priority);
    // A lower nice value means a higher priority, hence the subtraction: with base 0,
    // KAV_THREAD_PRIORITY_HIGHEST (4) gives offset 2 and nice -2. The system may refuse to lower a
    // nice value without the needed privilege, and the result is then false.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(p->tid), p->baseNice - offset) == 0;
}

ThreadPriv *tp(KavCThread_t *self) { return static_cast<ThreadPriv *>(self->priv); }

void threadJoin(KavCThread_t *self) {
    if (self == nullptr) return;
    ThreadPriv *p = tp(self);
    // The thread still locks lifeMutex and writes to this block after its body has returned, so
    // both must outlive the join.
    pthread_join(p->thread, nullptr);
    pthread_mutex_destroy(&p->lifeMutex);
    kav_mem_free(p);
    kav_mem_free(self);
}

int threadGetPriority(KavCThread_t *self) { return tp(self)->priority; }

int threadSetPriority(KavCThread_t *self, int priority) {
    ThreadPriv *p = tp(self);
    // Held across the test and the setpriority call, so the thread cannot end in between and give
    // up its id.
    pthread_mutex_lock(&p->lifeMutex);
    // A thread whose body has ended keeps the priority it is given until it
    // is joined, as a Windows thread handle does.
    const bool ok = p->finished || applyPriority(p, priority);
    if (ok) p->priority = priority;
    pthread_mutex_unlock(&p->lifeMutex);
    return ok ? 0 : -1;
}

// Reports the size the creator asked for, where 0 stands for the default, and not the raised or
// rounded size handed to pthreads.
size_t threadGetStackSize(KavCThread_t *self) { return tp(self)->stackSize; }

// ---- thread storage ----

struct StoragePriv {
    pthread_key_t key;
    pthread_mutex_t mutex;
    // Head of a doubly linked list of entries, guarded by mutex.
    kav_tls_entry_t *entries;
};

StoragePriv *sp(KavCThreadStorage_t *s) { return static_cast<StoragePriv *>(s->priv); }

// The caller must hold the storage's mutex. An entry without a predecessor is the head, so the
// list head moves on instead.
void unlinkEntry(StoragePriv *p, kav_tls_entry_t *e) {
    if (e->prev) e->prev->next = e->next;
    else p->entries = e->next;
    if (e->next) e->next->prev = e->prev;
}

// Called by pthreads at the end of a thread whose slot is not null, with the slot already cleared.
void tlsEntryCleanup(void *data) {
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(data);
    if (entry == nullptr) return;
    StoragePriv *p = sp(entry->storage);
    pthread_mutex_lock(&p->mutex);
    unlinkEntry(p, entry);
    pthread_mutex_unlock(&p->mutex);
    // Runs after the mutex is released: the destructor is the caller's code and may set a value in
    // this same storage, which would lock the non-recursive mutex again.
    runEntryCleanup(entry);
}

}  // namespace

KavCMutex_t *KavCMutex_create(void) {
    KavCMutex_t *m = allocRecord<KavCMutex_t>();
    pthread_mutex_t *pm = allocRecord<pthread_mutex_t>();
    // The order of the tests matters: the mutex is initialised only when both allocations worked.
    // freeRecords then copes with whichever pointer is null.
    if (m == nullptr || pm == nullptr || !initRecursiveMutex(pm)) {
        freeRecords(m, pm);
        return nullptr;
    }
    m->lock = mutexLock;
    m->unlock = mutexUnlock;
    m->destroy = mutexDestroy;
    m->priv = pm;
    return m;
}

KavCCondVar_t *KavCCondVar_create(void) {
    KavCCondVar_t *c = allocRecord<KavCCondVar_t>();
    CondPriv *p = allocRecord<CondPriv>();
    if (c == nullptr || p == nullptr) {
        freeRecords(c, p);
        return nullptr;
    }
    if (!initRecursiveMutex(&p->mutex)) {
        freeRecords(c, p);
        return nullptr;
    }
    if (!initMonotonicCond(&p->cond)) {
        // From this step on a failure has to destroy the finished mutex before its memory is
        // freed.
        pthread_mutex_destroy(&p->mutex);
        freeRecords(c, p);
        return nullptr;
    }
    c->lock = condLock;
    c->unlock = condUnlock;
    c->wait = condWait;
    c->waitTimeout = condWaitTimeout;
    c->signalOne = condSignalOne;
    c->broadcast = condBroadcast;
    c->destroy = condDestroy;
    c->priv = p;
    return c;
}

KavCEvent_t *KavCEvent_create(void) {
    KavCEvent_t *e = allocRecord<KavCEvent_t>();
    EventPriv *p = allocRecord<EventPriv>();
    if (e == nullptr || p == nullptr) {
        freeRecords(e, p);
        return nullptr;
    }
    // A plain mutex is enough, as the event functions lock it once and never call each other while
    // holding it.
    if (pthread_mutex_init(&p->mutex, nullptr) != 0) {
        freeRecords(e, p);
        return nullptr;
    }
    if (!initMonotonicCond(&p->cond)) {
        pthread_mutex_destroy(&p->mutex);
        freeRecords(e, p);
        return nullptr;
    }
    e->signal = eventSignal;
    e->waitTimeout = eventWaitTimeout;
    e->destroy = eventDestroy;
    e->priv = p;
    return e;
}

// The caller that moves the state from not run to running executes initFunc; others sleep until
// the state is done. initFunc must not call this for the same block, because it would wait for
// itself.
void KavCOnce_call(KavCOnce_t *once, void (*initFunc)(void)) {
    std::atomic_ref<void *> state(once->handle);
    // Null is the not-run state, so a zero-initialised block is ready for use. The other two are
    // marker values and are never dereferenced.
    void *const kNotRun = nullptr;
    void *const kRunning = reinterpret_cast<void *>(1);
    void *const kDone = reinterpret_cast<void *>(2);
    // Fast path without a lock. The acquire load pairs with the release store of kDone, so
    // whatever initFunc wrote is visible to a caller that returns here.
    if (state.load(std::memory_order_acquire) == kDone) return;
    void *expected = kNotRun;
    if (state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
        // Runs without the mutex, so a slow function does not hold up other blocks, and it may
        // itself use a different block.
        initFunc();
        pthread_mutex_lock(&g_onceMutex);
        // Stored while the mutex is held: a waiter that has just seen another state is then
        // already asleep when the broadcast comes and does not miss it.
        state.store(kDone, std::memory_order_release);
        pthread_cond_broadcast(&g_onceCond);
        pthread_mutex_unlock(&g_onceMutex);
        return;
    }
    pthread_mutex_lock(&g_onceMutex);
    while (state.load(std::memory_order_acquire) != kDone) pthread_cond_wait(&g_onceCond, &g_onceMutex);
    pthread_mutex_unlock(&g_onceMutex);
}

KavCThread_t *KavCThread_createFull(KavCThreadFunc_t func, void *arg, int priority, size_t stackSize) {
    if (func == nullptr) return nullptr;
    KavCThread_t *t = allocRecord<KavCThread_t>();
    ThreadPriv *p = allocRecord<ThreadPriv>();
    StartContext *ctx = allocRecord<StartContext>();
    if (t == nullptr || p == nullptr || ctx == nullptr) {
        freeRecords(t, p, ctx);
        return nullptr;
    }
    ctx->func = func;
    ctx->arg = arg;
    ctx->priv = p;
    // Everything made so far is undone on any failure below, in reverse.
    bool lifeMade = false, gateMutexMade = false, gateCondMade = false;
    // Runs on each early return until it is released. The flags tell which primitives exist, since
    // destroying one that was never initialised is undefined.
    auto undo = kav::scope_exit([&] {
        if (gateCondMade) pthread_cond_destroy(&ctx->gateCond);
        if (gateMutexMade) pthread_mutex_destroy(&ctx->gateMutex);
        if (lifeMade) pthread_mutex_destroy(&p->lifeMutex);
        freeRecords(t, p, ctx);
    });
    lifeMade = pthread_mutex_init(&p->lifeMutex, nullptr) == 0;
    if (!lifeMade) return nullptr;
    gateMutexMade = pthread_mutex_init(&ctx->gateMutex, nullptr) == 0;
    if (!gateMutexMade) return nullptr;
    gateCondMade = pthread_cond_init(&ctx->gateCond, nullptr) == 0;
    if (!gateCondMade) return nullptr;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    if (stackSize != 0) {
        const long page = sysconf(_SC_PAGESIZE);
        const size_t minStack = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackSize < minStack ? minStack : stackSize;
        // Rounds up to a whole number of pages, because some systems refuse other sizes. The mask
        // relies on the page size being a power of two: with 4096-byte pages, 20000 becomes 20480.
        if (page > 0) size = (size + static_cast<size_t>(page) - 1) & ~(static_cast<size_t>(page) - 1);
        if (pthread_attr_setstacksize(&attr, size) != 0) {
            pthread_attr_destroy(&attr);
            return nullptr;
        }
    }
    const int rc = pthread_create(&p->thread, &attr, threadStart, ctx);
    // The attributes are only read during pthread_create, so they are released before the result
    // is tested.
    pthread_attr_destroy(&attr);
    if (rc != 0) return nullptr;
    undo.release();  // the thread owns ctx and p now

    // The steps after this have no failure exit: the thread exists and waits at the gate, and it
    // has to be let through.
    pthread_mutex_lock(&ctx->gateMutex);
    while (ctx->stage != 1) pthread_cond_wait(&ctx->gateCond, &ctx->gateMutex);
    p->tid = ctx->tid;
    // -1 is also a legal nice value, so errno is the only sign of failure and must be cleared
    // before the call. On a real error the base becomes 0.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    p->baseNice = (nice == -1 && errno != 0) ? 0 : nice;
    // A refused priority does not fail the creation; normal is recorded instead. No lifeMutex is
    // needed, as the thread is still at the gate and cannot end.
    p->priority = applyPriority(p, priority) ? priority : KAV_THREAD_PRIORITY_NORMAL;
    p->stackSize = stackSize;
    t->join = threadJoin;
    t->getPriority = threadGetPriority;
    t->setPriority = threadSetPriority;
    t->getStackSize = threadGetStackSize;
    t->priv = p;
    // Set last, when both records are complete, because the body may run as soon as the gate is
    // unlocked.
    ctx->stage = 2;
    pthread_cond_broadcast(&ctx->gateCond);
    // The context must not be touched after this, since the thread may free it at once.
    pthread_mutex_unlock(&ctx->gateMutex);
    return t;
}

void kav_sleepms(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the remaining time back into ts when a signal interrupts it, so the loop
    // sleeps only what is left and not the full time again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

KavCThreadStorage_t *KavCThreadStorage_create(KavCThreadStorageDestructor_t destructor) {
    KavCThreadStorage_t *s = allocRecord<KavCThreadStorage_t>();
    StoragePriv *p = allocRecord<StoragePriv>();
    if (s == nullptr || p == nullptr) {
        freeRecords(s, p);
        return nullptr;
    }
    if (pthread_mutex_init(&p->mutex, nullptr) != 0) {
        freeRecords(s, p);
        return nullptr;
    }
    // Created last, so no later step can fail and leave a key to delete.
    if (pthread_key_create(&p->key, tlsEntryCleanup) != 0) {
        pthread_mutex_destroy(&p->mutex);
        freeRecords(s, p);
        return nullptr;
    }
    // A copy for the public record; the functions here use the key in the private part.
    s->flsIndex = static_cast<uint32_t>(p->key);
    s->destructor = destructor;
    s->priv = p;
    return s;
}

void KavCThreadStorage_set(KavCThreadStorage_t *storage, void *value) {
    if (storage == nullptr) return;
    StoragePriv *p = sp(storage);
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(pthread_getspecific(p->key));
    if (entry == nullptr) {
        entry = allocRecord<kav_tls_entry_t>();
        if (entry == nullptr) return;
        entry->destructor = storage->destructor;
        entry->storage = storage;
        // The slot is filled before the entry joins the list, so on failure the entry can simply
        // be freed without unlinking it.
        if (pthread_setspecific(p->key, entry) != 0) {
            kav_mem_free(entry);
            return;
        }
        // Other threads add and remove their own entries in the same list. The new entry's prev
        // stays null from its zero initialisation, which marks it as the head.
        pthread_mutex_lock(&p->mutex);
        entry->next = p->entries;
        if (p->entries) p->entries->prev = entry;
        p->entries = entry;
        pthread_mutex_unlock(&p->mutex);
    }
    // Written without the lock, since a thread sets only its own entry. An earlier value is
    // replaced without running the destructor.
    entry->value = value;
}

void *KavCThreadStorage_get(KavCThreadStorage_t *storage) {
    if (storage == nullptr) return nullptr;
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(pthread_getspecific(sp(storage)->key));
    // Null means either that this thread has set nothing or that it set null; the caller cannot
    // tell which.
    return entry ? entry->value : nullptr;
}

void KavCThreadStorage_destroy(KavCThreadStorage_t *storage) {
    if (storage == nullptr) return;
    StoragePriv *p = sp(storage);
    kav_tls_entry_t *mine = static_cast<kav_tls_entry_t *>(pthread_getspecific(p->key));
    pthread_setspecific(p->key, nullptr);
    // After this, threads that end no longer call tlsEntryCleanup for this key. The deletion
    // itself runs no destructors, so the list below takes over that work.
    pthread_key_delete(p->key);
    pthread_mutex_lock(&p->mutex);
    if (mine != nullptr) {
        // Taken out first, so the loop below does not run the destructor on the caller's own
        // value.
        unlinkEntry(p, mine);
        kav_mem_free(mine);
    }
    kav_tls_entry_t *rest = p->entries;
    // The list is detached under the lock and walked after it is released, so no destructor runs
    // with the mutex held. The other threads' values are therefore destroyed on the calling
    // thread.
    p->entries = nullptr;
    pthread_mutex_unlock(&p->mutex);
    while (rest != nullptr) {
        // Read before the clean-up, which frees the entry together with its links.
        kav_tls_entry_t *next = rest->next;
        runEntryCleanup(rest);
        rest = next;
    }
    pthread_mutex_destroy(&p->mutex);
    kav_mem_free(p);
    kav_mem_free(storage);
}
