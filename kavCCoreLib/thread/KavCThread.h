// kavCCoreLib/thread/KavCThread.h
#pragma once
#include <cstddef>
#include <cstdint>

// Threads and synchronisation as small heap records that carry their
// operations beside a private platform part, so callers use one interface on
// every platform. Time-outs are milliseconds; KAV_WAIT_INFINITE waits forever.
// Records may be used from any thread once made; making and destroying them
// is the owner's business (never destroy one that another thread holds or
// waits on).

enum : uint32_t { KAV_WAIT_INFINITE = 0xFFFFFFFFu };

// Recursive: the owner may lock again and must unlock as often.
typedef struct KavCMutex {
    void (*lock)(struct KavCMutex *self);
    void (*unlock)(struct KavCMutex *self);
    void (*destroy)(struct KavCMutex *self);
    void *priv;
} KavCMutex_t;

// A condition variable with its own recursive lock. Hold the lock exactly
// once around wait/waitTimeout: a wait releases one level only, so waiting
// with the lock held twice would keep every signaller out. Such a wait is a
// failed assertion and does not wait. Wake-ups may be spurious.
typedef struct KavCCondVar {
    void (*lock)(struct KavCCondVar *self);
    void (*unlock)(struct KavCCondVar *self);
    void (*wait)(struct KavCCondVar *self);
    bool (*waitTimeout)(struct KavCCondVar *self, uint32_t timeout_ms);  // false: time ran out
    void (*signalOne)(struct KavCCondVar *self);
    void (*broadcast)(struct KavCCondVar *self);
    void (*destroy)(struct KavCCondVar *self);
    void *priv;
} KavCCondVar_t;

// Auto-reset, starts unsignalled: one signal releases exactly one wait, or
// the next wait when nobody is waiting; signals do not accumulate.
typedef struct KavCEvent {
    void (*signal)(struct KavCEvent *self);
    bool (*waitTimeout)(struct KavCEvent *self, uint32_t timeout_ms);  // true: consumed a signal
    void (*destroy)(struct KavCEvent *self);
    void *priv;
} KavCEvent_t;

// A one-time-initialisation block; define it static and zero-initialised.
typedef struct KavCOnce {
    void *handle;
} KavCOnce_t;

typedef enum KavCThreadPriority {
    KAV_THREAD_PRIORITY_LOWEST = 0,
    KAV_THREAD_PRIORITY_LOW = 1,
    KAV_THREAD_PRIORITY_NORMAL = 2,
    KAV_THREAD_PRIORITY_HIGH = 3,
    KAV_THREAD_PRIORITY_HIGHEST = 4,
} KavCThreadPriority_t;

typedef void *(*KavCThreadFunc_t)(void *arg);

// join() waits for the thread without limit and frees the record: it is the
// destructor and is called exactly once.
typedef struct KavCThread {
    void (*join)(struct KavCThread *self);
    int (*getPriority)(struct KavCThread *self);
    int (*setPriority)(struct KavCThread *self, int priority);  // 0, or -1 when refused
    size_t (*getStackSize)(struct KavCThread *self);
    void *priv;
} KavCThread_t;

typedef void (*KavCThreadStorageDestructor_t)(void *value);

typedef struct KavCThreadStorage {
    uint32_t flsIndex;
    KavCThreadStorageDestructor_t destructor;
    void *priv;  // platform bookkeeping (the posix variant tracks every thread's entry)
} KavCThreadStorage_t;

typedef struct kav_tls_entry_t kav_tls_entry_t;

KavCMutex_t   *KavCMutex_create(void);
KavCCondVar_t *KavCCondVar_create(void);
KavCEvent_t   *KavCEvent_create(void);

void KavCOnce_call(KavCOnce_t *once, void (*initFunc)(void));

KavCThread_t *KavCThread_createFull(KavCThreadFunc_t func, void *arg, int priority, size_t stackSize);
KavCThread_t *KavCThread_createWithPriority(KavCThreadFunc_t func, void *arg, int priority);
KavCThread_t *KavCThread_create(KavCThreadFunc_t func, void *arg);

void kav_sleepms(uint32_t ms);

// Per-thread values. When a thread ends, the destructor runs once with its
// non-null value. destroy() drops the caller's entry without the destructor
// and releases the others as if their threads had ended.
KavCThreadStorage_t *KavCThreadStorage_create(KavCThreadStorageDestructor_t destructor);
void  KavCThreadStorage_set(KavCThreadStorage_t *storage, void *value);
void *KavCThreadStorage_get(KavCThreadStorage_t *storage);
void  KavCThreadStorage_destroy(KavCThreadStorage_t *storage);

// Scoped locking for C++ callers.
namespace kav {
class MutexGuard {
public:
    explicit MutexGuard(KavCMutex_t *m) : m_(m) { m_->lock(m_); }
    ~MutexGuard() { m_->unlock(m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    KavCMutex_t *m_;
};

class CondVarGuard {
public:
    explicit CondVarGuard(KavCCondVar_t *c) : c_(c) { c_->lock(c_); }
    ~CondVarGuard() { c_->unlock(c_); }
    CondVarGuard(const CondVarGuard &) = delete;
    CondVarGuard &operator=(const CondVarGuard &) = delete;

private:
    KavCCondVar_t *c_;
};
}  // namespace kav
