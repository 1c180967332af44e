// kavCCoreLib/thread/KavCThread_internal.h
#pragma once
// What the Windows and posix variants of the thread module share.
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>
#include <new>

// One per thread that set a value in a storage. The list links are used by
// the posix variant only, which must find other threads' entries itself.
struct kav_tls_entry_t {
    void *value;
    KavCThreadStorageDestructor_t destructor;
    KavCThreadStorage_t *storage;
    kav_tls_entry_t *prev;
    kav_tls_entry_t *next;
};

namespace kav::thread_internal {

template <class T>
T *allocRecord() {
    void *p = kav_mem_alloc(sizeof(T));
    return p ? new (p) T{} : nullptr;
}

template <class T>
void freeRecord(T *p) {
    if (p == nullptr) return;
    p->~T();
    kav_mem_free(p);
}

// Frees the records of a creation that failed half-way (null entries skipped).
template <class... T>
void freeRecords(T *...p) {
    (freeRecord(p), ...);
}

// Runs the destructor for a non-null value and frees the entry: what a thread's
// end, or the release of its storage slot, does with each entry.
inline void runEntryCleanup(kav_tls_entry_t *entry) {
    if (entry == nullptr) return;
    if (entry->destructor != nullptr && entry->value != nullptr) entry->destructor(entry->value);
    kav_mem_free(entry);
}

// Identifies the calling thread without a platform call: every thread has its
// own copy of this byte.
inline const void *selfTag() {
    static thread_local char tag;
    return &tag;
}

// Who holds a condition variable's recursive lock, and how often. A wait
// releases one level only, so it is allowed only when the caller holds the
// lock exactly once; anything else would keep every signaller out forever.
class CondOwnership {
public:
    void locked() {
        if (depth_++ == 0) owner_.store(selfTag(), std::memory_order_relaxed);
    }
    void unlocking() {
        if (--depth_ == 0) owner_.store(nullptr, std::memory_order_relaxed);
    }
    // False (after the failed assertion) when the wait must not happen.
    bool enterWait(const char *file, int line, const char *func) {
        if (owner_.load(std::memory_order_relaxed) != selfTag() || depth_ != 1) {
            KavCAssert_fail("condition lock held exactly once", file, line, func,
                            "a wait needs its lock held exactly once; refusing to deadlock");
            return false;
        }
        depth_ = 0;
        owner_.store(nullptr, std::memory_order_relaxed);
        return true;
    }
    void leaveWait() {
        owner_.store(selfTag(), std::memory_order_relaxed);
        depth_ = 1;
    }

private:
    std::atomic<const void *> owner_{nullptr};
    int depth_ = 0;  // touched only by the owner
};

struct StartContext {
    KavCThreadFunc_t func;
    void *arg;
};

// Relative platform priority -2..+2 for a priority; anything above the highest
// runs at normal priority.
inline int relativePriority(int priority) {
    if (priority < KAV_THREAD_PRIORITY_LOWEST || priority > KAV_THREAD_PRIORITY_HIGHEST) return 0;
    return priority - KAV_THREAD_PRIORITY_NORMAL;
}

}  // namespace kav::thread_internal
