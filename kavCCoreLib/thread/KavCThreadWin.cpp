// kavCCoreLib/thread/KavCThreadWin.cpp
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <windows.h>

#include <atomic>
#include <new>

struct kav_tls_entry_t {
    void *value;
    KavCThreadStorageDestructor_t destructor;
};

namespace {

template <class T>
T *allocRecord() {
    void *p = kav_mem_alloc(sizeof(T));
    return p ? new (p) T{} : nullptr;
}

// ---- mutex: a kernel mutex, recursive by nature ----

void mutexLock(KavCMutex_t *self) { WaitForSingleObject(static_cast<HANDLE>(self->priv), INFINITE); }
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
    std::atomic<DWORD> owner{0};
    int depth = 0;  // touched only by the owner
};

CondPriv *cp(KavCCondVar_t *self) { return static_cast<CondPriv *>(self->priv); }

void condLock(KavCCondVar_t *self) {
    CondPriv *p = cp(self);
    EnterCriticalSection(&p->cs);
    if (p->depth++ == 0) p->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void condUnlock(KavCCondVar_t *self) {
    CondPriv *p = cp(self);
    if (--p->depth == 0) p->owner.store(0, std::memory_order_relaxed);
    LeaveCriticalSection(&p->cs);
}

// A wait releases one level of the critical section only.
bool condHeldOnce(CondPriv *p) {
    return p->owner.load(std::memory_order_relaxed) == GetCurrentThreadId() && p->depth == 1;
}

bool condWaitFor(KavCCondVar_t *self, DWORD ms) {
    CondPriv *p = cp(self);
    if (!condHeldOnce(p)) {
        KavCAssert_fail("condition lock held exactly once", __FILE__, __LINE__, __func__,
                        "a wait needs its lock held exactly once; refusing to deadlock");
        return false;
    }
    p->depth = 0;
    p->owner.store(0, std::memory_order_relaxed);
    const BOOL woken = SleepConditionVariableCS(&p->cv, &p->cs, ms);
    p->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    p->depth = 1;
    return woken != 0;
}

void condWait(KavCCondVar_t *self) { (void)condWaitFor(self, INFINITE); }
bool condWaitTimeout(KavCCondVar_t *self, uint32_t ms) { return condWaitFor(self, ms); }
void condSignalOne(KavCCondVar_t *self) { WakeConditionVariable(&cp(self)->cv); }
void condBroadcast(KavCCondVar_t *self) { WakeAllConditionVariable(&cp(self)->cv); }
void condDestroy(KavCCondVar_t *self) {
    if (self == nullptr) return;
    CondPriv *p = cp(self);
    DeleteCriticalSection(&p->cs);
    p->~CondPriv();
    kav_mem_free(p);
    kav_mem_free(self);
}

// ---- event: an auto-reset kernel event ----

void eventSignal(KavCEvent_t *self) { SetEvent(static_cast<HANDLE>(self->priv)); }
bool eventWaitTimeout(KavCEvent_t *self, uint32_t ms) {
    return WaitForSingleObject(static_cast<HANDLE>(self->priv), ms) == WAIT_OBJECT_0;
}
void eventDestroy(KavCEvent_t *self) {
    if (self == nullptr) return;
    CloseHandle(static_cast<HANDLE>(self->priv));
    kav_mem_free(self);
}

// ---- once ----

BOOL CALLBACK onceTrampoline(PINIT_ONCE, PVOID param, PVOID *) {
    reinterpret_cast<void (*)(void)>(param)();
    return TRUE;
}

// ---- threads ----

struct ThreadPriv {
    HANDLE handle;
    int priority;
    size_t stackSize;
};

struct StartContext {
    KavCThreadFunc_t func;
    void *arg;
};

DWORD WINAPI threadStart(LPVOID param) {
    StartContext *ctx = static_cast<StartContext *>(param);
    KavCThreadFunc_t func = ctx->func;
    void *arg = ctx->arg;
    kav_mem_free(ctx);
    func(arg);
    return 0;
}

int platformPriority(int priority) {
    if (priority < KAV_THREAD_PRIORITY_LOWEST || priority > KAV_THREAD_PRIORITY_HIGHEST) return THREAD_PRIORITY_NORMAL;
    return priority - 2;
}

ThreadPriv *tp(KavCThread_t *self) { return static_cast<ThreadPriv *>(self->priv); }

void threadJoin(KavCThread_t *self) {
    if (self == nullptr) return;
    ThreadPriv *p = tp(self);
    WaitForSingleObject(p->handle, INFINITE);
    CloseHandle(p->handle);
    kav_mem_free(p);
    kav_mem_free(self);
}

int threadGetPriority(KavCThread_t *self) { return tp(self)->priority; }

int threadSetPriority(KavCThread_t *self, int priority) {
    if (!SetThreadPriority(tp(self)->handle, platformPriority(priority))) return -1;
    tp(self)->priority = priority;
    return 0;
}

size_t threadGetStackSize(KavCThread_t *self) { return tp(self)->stackSize; }

// ---- thread storage ----

void WINAPI tlsEntryCleanup(PVOID data) {
    kav_tls_entry_t *entry = static_cast<kav_tls_entry_t *>(data);
    if (entry == nullptr) return;
    if (entry->destructor != nullptr && entry->value != nullptr) entry->destructor(entry->value);
    kav_mem_free(entry);
}

}  // namespace

KavCMutex_t *KavCMutex_create(void) {
    KavCMutex_t *m = allocRecord<KavCMutex_t>();
    if (m == nullptr) return nullptr;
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
        kav_mem_free(c);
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
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(&once->handle), onceTrampoline,
                        reinterpret_cast<PVOID>(initFunc), nullptr);
}

KavCThread_t *KavCThread_createFull(KavCThreadFunc_t func, void *arg, int priority, size_t stackSize) {
    if (func == nullptr) return nullptr;
    KavCThread_t *t = allocRecord<KavCThread_t>();
    ThreadPriv *p = allocRecord<ThreadPriv>();
    StartContext *ctx = allocRecord<StartContext>();
    if (t == nullptr || p == nullptr || ctx == nullptr) {
        kav_mem_free(t);
        kav_mem_free(p);
        kav_mem_free(ctx);
        return nullptr;
    }
    ctx->func = func;
    ctx->arg = arg;
    const DWORD flags = CREATE_SUSPENDED | (stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0);
    HANDLE h = CreateThread(nullptr, stackSize, threadStart, ctx, flags, nullptr);
    if (h == nullptr) {
        kav_mem_free(t);
        kav_mem_free(p);
        kav_mem_free(ctx);
        return nullptr;
    }
    p->handle = h;
    p->priority = SetThreadPriority(h, platformPriority(priority)) ? priority : KAV_THREAD_PRIORITY_NORMAL;
    p->stackSize = stackSize;
    t->join = threadJoin;
    t->getPriority = threadGetPriority;
    t->setPriority = threadSetPriority;
    t->getStackSize = threadGetStackSize;
    t->priv = p;
    ResumeThread(h);
    return t;
}

KavCThread_t *KavCThread_createWithPriority(KavCThreadFunc_t func, void *arg, int priority) {
    return KavCThread_createFull(func, arg, priority, 0);
}

KavCThread_t *KavCThread_create(KavCThreadFunc_t func, void *arg) {
    return KavCThread_createFull(func, arg, KAV_THREAD_PRIORITY_NORMAL, 0);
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
        entry->destructor = storage->destructor;
        if (!FlsSetValue(storage->flsIndex, entry)) {
            kav_mem_free(entry);
            return;
        }
    }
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
        FlsSetValue(storage->flsIndex, nullptr);
        kav_mem_free(entry);
    }
    FlsFree(storage->flsIndex);
    kav_mem_free(storage);
}
