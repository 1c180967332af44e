// kavCCoreLib/thread/KavCThreadWin.cpp
#include "kavCCoreLib/thread/KavCThread_internal.h"

#include <windows.h>

using kav::thread_internal::allocRecord;
using kav::thread_internal::freeRecord;
using kav::thread_internal::freeRecords;
using kav::thread_internal::StartContext;

namespace {

// ---- mutex: a kernel mutex, recursive by nature ----

void mutexLock(KavCMutex_t *self) { WaitForSingleObject(static_cast<HANDLE>(self->priv), INFINITE); }
// A kernel mutex belongs to the thread that locked it, so the release must come from that same
// thread, once for each lock.
void mutexUnlock(KavCMutex_t *self) { ReleaseMutex(static_cast<HANDLE>(self->priv)); }
void mutexDestroy(KavCMutex_t *self) {
    if (self == nullptr) return;
    CloseHandle(static_cast<HANDLE>(self->priv));
    kav_mem_free(self);
}

// ---- condition variable over a recursive critical section ----

struct CondPriv {
    CRITICAL_SECTION cs;
    CONDITION_VARIABLE cv;
    // Updated only while cs is held, so the depth inside needs no lock of its own.
    kav::thread_internal::CondOwnership ownership;
};

CondPriv *cp(KavCCondVar_t *self) { return static_cast<CondPriv *>(self->priv); }

void condLock(KavCCondVar_t *self) {
    CondPriv *p = cp(self);
    EnterCriticalSection(&p->cs);
    // Recorded after entering, because until then another thread may still hold the section and be
    // counting its own depth.
    p->ownership.locked();
}

void condUnlock(KavCCondVar_t *self) {
    CondPriv *p = cp(self);
    // Must come before LeaveCriticalSection: once the section is free another thread may have
    // entered and recorded itself, and this update would overwrite its ownership.
    p->ownership.unlocking();
    LeaveCriticalSection(&p->cs);
}

// Common path of both waits. False means the time ran out, but also that the sleep failed or that
// enterWait refused because the caller did not hold the lock exactly once.
bool condWaitFor(KavCCondVar_t *self, DWORD ms) {
    CondPriv *p = cp(self);
    if (!p->ownership.enterWait(__FILE__, __LINE__, __func__)) return false;
    // Leaves cs by one level while asleep and takes it again before returning, on a time-out too.
    // That is why leaveWait can record this thread as owner at depth 1 whatever the result.
    const BOOL woken = SleepConditionVariableCS(&p->cv, &p->cs, ms);
    p->ownership.leaveWait();
    return woken != 0;
}

void condWait(KavCCondVar_t *self) { (void)condWaitFor(self, INFINITE); }
// KAV_WAIT_INFINITE has the same value as the Windows INFINITE, so the time-out passes through
// without translation.
bool condWaitTimeout(KavCCondVar_t *self, uint32_t ms) { return condWaitFor(self, ms); }
void condSignalOne(KavCCondVar_t *self) { WakeConditionVariable(&cp(self)->cv); }
void condBroadcast(KavCCondVar_t *self) { WakeAllConditionVariable(&cp(self)->cv); }
void condDestroy(KavCCondVar_t *self) {
    if (self == nullptr) return;
    CondPriv *p = cp(self);
    DeleteCriticalSection(&p->cs);
    // Goes through freeRecord so that the destructor of the ownership member runs before the
    // memory is returned. The condition variable itself has no delete call on Windows.
    freeRecord(p);
    kav_mem_free(self);
}

// ---- event: an auto-reset kernel event ----

void eventSignal(KavCEvent_t *self) { SetEvent(static_cast<HANDLE>(self->priv)); }
bool eventWaitTimeout(KavCEvent_t *self, uint32_t ms) {
    // The kernel resets an auto-reset event as part of a successful wait, so two waiters cannot
    // both consume one signal.
    return WaitForSingleObject(static_cast<HANDLE>(self->priv), ms) == WAIT_OBJECT_0;
}
void eventDestroy(KavCEvent_t *self) {
    if (self == nullptr) return;
    CloseHandle(static_cast<HANDLE>(self->priv));
    kav_mem_free(self);
}

// ---- once ----

BOOL CALLBACK onceTrampoline(PINIT_ONCE, PVOID param, PVOID *) {
    // InitOnceExecuteOnce hands over a single pointer-sized parameter, so the function pointer
    // travels as PVOID and is cast back here. Returning TRUE marks the block as done; FALSE would
    // let a later call run the function again.
    reinterpret_cast<void (*)(void)>(param)();
    return TRUE;
}

// ---- threads ----

struct ThreadPriv {
    HANDLE handle;
    // Kept on the 0..4 scale of the interface, not as the relative Windows value.
    int priority;
    size_t stackSize;
};

DWORD WINAPI threadStart(LPVOID param) {
    StartContext *ctx = static_cast<StartContext *>(param);
    KavCThreadFunc_t func = ctx->func;
    void *arg = ctx->arg;
    // func and arg were copied out first, so the context is released before the body runs, however
    // long that takes.
    kav_mem_free(ctx);
    func(arg);
    return 0;
}

// THREAD_PRIORITY_LOWEST..HIGHEST are -2..+2 relative to normal.
int platformPriority(int priority) { return kav::thread_internal::relativePriority(priority); }

ThreadPriv *tp(KavCThread_t *self) { return static_cast<ThreadPriv *>(self->priv); }

void threadJoin(KavCThread_t *self) {
    if (self == nullptr) return;
    ThreadPriv *p = tp(self);
    // The wait must come first: the caller may free what the thread uses once join returns, and
    // the handle is needed for waiting.
    WaitForSingleObject(p->handle, INFINITE);
    CloseHandle(p->handle);
    kav_mem_free(p);
    kav_mem_free(self);
}

int threadGetPriority(KavCThread_t *self) { return tp(self)->priority; }

int threadSetPriority(KavCThread_t *self, int priority) {
    // The stored value changes only when Windows accepts the new one, so getPriority keeps
    // reporting the last accepted priority. KAV_THREAD_PRIORITY_LOW (1), for example, is applied
    // as 1 - 2 = -1.
    if (!SetThreadPriority(tp(self)->handle, platformPriority(priority))) return -1;
    tp(self)->priority = priority;
    return 0;
}

size_t threadGetStackSize(KavCThread_t *self) { return tp(self)->stackSize; }

// ---- thread storage ----

void WINAPI tlsEntryCleanup(PVOID data) {
    // Windows calls this with the slot's value when a thread ends, and from FlsFree for entries
    // that are still set.
    kav::thread_internal::runEntryCleanup(static_cast<kav_tls_entry_t *>(data));
}

}  // namespace

KavCMutex_t *KavCMutex_create(void) {
    KavCMutex_t *m = allocRecord<KavCMutex_t>();
    if (m == nullptr) return nullptr;
    // FALSE creates the mutex unowned, so the creating thread has to lock it like any other.
    HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
    if (h == nullptr) {
        kav_mem_free(m);
        return nullptr;
    }
    m->lock = mutexLock;
    m->unlock = mutexUnlock;
    m->destroy = mutexDestroy;
    m->priv = h;
    return m;
}

KavCCondVar_t *KavCCondVar_create(void) {
    KavCCondVar_t *c = allocRecord<KavCCondVar_t>();
    if (c == nullptr) return nullptr;
    CondPriv *p = allocRecord<CondPriv>();
    if (p == nullptr) {
        freeRecord(c);
        return nullptr;
    }
    InitializeCriticalSection(&p->cs);
    InitializeConditionVariable(&p->cv);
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
    if (e == nullptr) return nullptr;
    // The two FALSE arguments select auto-reset and an unsignalled start, which the interface
    // promises.
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (h == nullptr) {
        kav_mem_free(e);
        return nullptr;
    }
    e->signal = eventSignal;
    e->waitTimeout = eventWaitTimeout;
    e->destroy = eventDestroy;
    e->priv = h;
    return e;
}

void KavCOnce_call(KavCOnce_t *once, void (*initFunc)(void)) {
    static_assert(sizeof(INIT_ONCE) == sizeof(once->handle), "INIT_ONCE is one pointer");
    // A zeroed INIT_ONCE is a valid fresh block, so a static KavCOnce_t needs no set-up call.
    // Callers that arrive while initFunc runs are held until it has finished.
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(&once->handle), onceTrampoline,
                        reinterpret_cast<PVOID>(initFunc), nullptr);
}

KavCThread_t *KavCThread_createFull(KavCThreadFunc_t func, void *arg, int priority, size_t stackSize) {
    if (func == nullptr) return nullptr;
    KavCThread_t *t = allocRecord<KavCThread_t>();
    ThreadPriv *p = allocRecord<ThreadPriv>();
    StartContext *ctx = allocRecord<StartContext>();
    // The three results are tested together because freeRecords skips the null ones, which spares
    // a clean-up branch for each allocation.
    if (t == nullptr || p == nullptr || ctx == nullptr) {
        freeRecords(t, p, ctx);
        return nullptr;
    }
    ctx->func = func;
    ctx->arg = arg;
    // Starting suspended keeps the body from running before its priority is set and the record is
    // filled in. With a size given, the reservation flag makes it the reserved stack size; without
    // the flag it would be the amount committed at the start.
    const DWORD flags = CREATE_SUSPENDED | (stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0);
    HANDLE h = CreateThread(nullptr, stackSize, threadStart, ctx, flags, nullptr);
    if (h == nullptr) {
        // No thread was started, so the context still belongs to this function and is freed with
        // the records.
        freeRecords(t, p, ctx);
        return nullptr;
    }
    p->handle = h;
    // A refused priority does not fail the creation: the thread keeps the normal priority, and
    // that is what is recorded.
    p->priority = SetThreadPriority(h, platformPriority(priority)) ? priority : KAV_THREAD_PRIORITY_NORMAL;
    p->stackSize = stackSize;
    t->join = threadJoin;
    t->getPriority = threadGetPriority;
    t->setPriority = threadSetPriority;
    t->getStackSize = threadGetStackSize;
    t->priv = p;
    // From here the context belongs to the new thread, which frees it.
    ResumeThread(h);
    return t;
}

void kav_sleepms(uint32_t ms) { Sleep(ms); }

KavCThreadStorage_t *KavCThreadStorage_create(KavCThreadStorageDestructor_t destructor) {
    KavCThreadStorage_t *s = allocRecord<KavCThreadStorage_t>();
    if (s == nullptr) return nullptr;
    const DWORD index = FlsAlloc(tlsEntryCleanup);
    if (index == FLS_OUT_OF_INDEXES) {
        kav_mem_free(s);
        return nullptr;
    }
    s->flsIndex = index;
    s->destructor = destructor;
    return s;
}

void KavCThreadStorage_set(KavCThreadStorage_t *storage, void *value) {
    if (storage == nullptr) return;
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(FlsGetValue(storage->flsIndex));
    if (entry == nullptr) {
        entry = allocRecord<kav_tls_entry_t>();
        if (entry == nullptr) return;
        // The entry carries its own copy of the destructor, so the clean-up callback needs nothing
        // but the entry.
        entry->destructor = storage->destructor;
        if (!FlsSetValue(storage->flsIndex, entry)) {
            kav_mem_free(entry);
            return;
        }
    }
    // A later set on the same thread reuses the entry and overwrites the value; the destructor is
    // not run on the old one.
    entry->value = value;
}

void *KavCThreadStorage_get(KavCThreadStorage_t *storage) {
    if (storage == nullptr) return nullptr;
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(FlsGetValue(storage->flsIndex));
    return entry ? entry->value : nullptr;
}

void KavCThreadStorage_destroy(KavCThreadStorage_t *storage) {
    if (storage == nullptr) return;
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(FlsGetValue(storage->flsIndex));
    if (entry != nullptr) {
        // The caller's slot is emptied before FlsFree; otherwise the callback would run the
        // destructor on the caller's value and free the entry a second time.
        FlsSetValue(storage->flsIndex, nullptr);
        kav_mem_free(entry);
    }
    // Runs tlsEntryCleanup for the entries of other threads, so their values reach the destructor
    // here.
    FlsFree(storage->flsIndex);
    kav_mem_free(storage);
}
