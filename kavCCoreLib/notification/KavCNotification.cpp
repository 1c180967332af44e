// kavCCoreLib/notification/KavCNotification.cpp
#include "kavCCoreLib/notification/KavCNotification.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/foundation/KavCObject_internal.h"

#include <cstring>
#include <new>

namespace {

// Delivers notifications to the observers registered with a manager. Posting consumes the caller's
// reference to the notification, copies the observer list under the manager's mutex, then runs
// filters and handlers with the mutex released, so a handler may itself add or remove observers or
// post. Two kinds of count keep records alive: a notification's is atomic, while an observer's is
// a plain number changed only under the mutex once the observer is listed. An observer removed
// during a post therefore stays allocated until the last delivery holding it is done.
KavCNotificationManager_t *g_defaultCenter = nullptr;
KavCOnce_t g_defaultCenterOnce = {nullptr};

// The result is stored as it comes, so a failed creation leaves null for defaultCenter to hand
// out.
void createDefaultCenter(void) { g_defaultCenter = KavCNotificationManager_create(); }

// Called through the atomic member when the last reference goes. The cast holds only while that
// member is the first in KavCNotification_t. The member was built by placement new in raw memory,
// so its destructor is run by hand before the memory is freed.
void freeNotification(KavCAtomicObject_t *self) {
    KavCNotification_t *n = reinterpret_cast<KavCNotification_t *>(self);
    n->atomic.~KavCAtomicObject_t();
    kav_mem_free(n);
}

// Drops one reference under the lock; true when the caller must free it.
bool dropObserverRef(KavCNotificationObserver_t *o) { return --o->refCount == 0; }

// A null class or a null filter accepts everything. The class is tested first, so a filter sees
// only notifications of the class it was registered for. Runs without the manager's mutex.
bool observerWants(const KavCNotificationObserver_t *o, KavCNotification_t *n) {
    if (o->filterClass != nullptr && !KavCObjectLite_hasClass(&n->obj, o->filterClass)) return false;
    return o->filter == nullptr || o->filter(n, o->userdata);
}

}  // namespace

const KavCObject_class_t kavCNotification_class = {
    nullptr, "KavCNotification", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, 0, 0, sizeof(KavCNotification_t),
};

KavCNotification_t *KavCNotification_create(const KavCObject_class_t *class_p) {
    if (class_p == nullptr) return nullptr;
    const uint32_t size = _kav_obj_class_instance_size(class_p);
    // A derived class may ask for more room, but a smaller size would let the set-up below write
    // past the block.
    if (size < sizeof(KavCNotification_t)) return nullptr;
    void *mem = kav_mem_alloc(size);
    if (mem == nullptr) return nullptr;
    // Zeroing has to come before the placement new, or it would wipe the constructed atomic
    // member. It also gives a derived class's extra fields a zero start.
    std::memset(mem, 0, size);
    KavCNotification_t *n = static_cast<KavCNotification_t *>(mem);
    new (&n->atomic) KavCAtomicObject_t;
    KavCAtomicObject_init(&n->atomic, freeNotification);
    n->obj.class_p = class_p;
    return n;
}

KavCNotification_t *KavCNotification_duplicate(KavCNotification_t *n) {
    if (n != nullptr) KavCAtomicObject_duplicate(&n->atomic);
    return n;
}

void KavCNotification_release(KavCNotification_t *n) {
    if (n != nullptr) KavCAtomicObject_release(&n->atomic);
}

int32_t KavCNotification_referenceCount(const KavCNotification_t *n) {
    return n != nullptr ? KavCAtomicObject_referenceCount(&n->atomic) : 0;
}

const char *KavCNotification_name(const KavCNotification_t *n) {
    return n != nullptr ? KavCObjectLite_className(&n->obj) : "";
}

KavCNotificationManager_t *KavCNotificationManager_create(void) {
    KavCNotificationManager_t *m =
        static_cast<KavCNotificationManager_t *>(kav_mem_alloc(sizeof(KavCNotificationManager_t)));
    if (m == nullptr) return nullptr;
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    // The zeroed list, a null array with count and capacity 0, is a valid empty one; the first
    // registration allocates it.
    m->mutex = KavCMutex_create();
    if (m->mutex == nullptr) {
        kav_mem_free(m);
        return nullptr;
    }
    return m;
}

KavCNotificationManager_t *KavCNotificationManager_defaultCenter(void) {
    KavCOnce_call(&g_defaultCenterOnce, createDefaultCenter);
    return g_defaultCenter;
}

// Takes no lock and frees listed observers whatever their count, so no post, registration or
// removal may be running or follow.
void KavCNotificationManager_destroy(KavCNotificationManager_t *manager) {
    if (manager == nullptr) return;
    for (size_t i = 0; i < manager->observerCount; ++i) kav_mem_free(manager->observers[i]);
    kav_mem_free(manager->observers);
    manager->mutex->destroy(manager->mutex);
    kav_mem_free(manager);
}

KavCNotificationObserver_t *KavCNotificationManager_addObserverFiltered(KavCNotificationManager_t *manager,
                                                                        const KavCObject_class_t *notificationClass,
                                                                        KavCNotificationFilter_t filter,
                                                                        KavCNotificationHandler_t handler,
                                                                        void *userdata) {
    if (manager == nullptr || handler == nullptr) return nullptr;
    KavCNotificationObserver_t *o =
        static_cast<KavCNotificationObserver_t *>(kav_mem_alloc(sizeof(KavCNotificationObserver_t)));
    if (o == nullptr) return nullptr;
    o->filterClass = notificationClass;
    o->filter = filter;
    o->handler = handler;
    o->userdata = userdata;
    // This one reference belongs to the list, and removeObserver gives it back. The record is
    // complete before the mutex is taken, so a post cannot see it half filled.
    o->refCount = 1;
    kav::MutexGuard guard(manager->mutex);
    if (manager->observerCount == manager->observerCapacity) {
        // Capacity goes 4, 8, 16 and so on, so most registrations need no reallocation.
        const size_t grown = manager->observerCapacity == 0 ? 4 : manager->observerCapacity * 2;
        // Checks that the byte count does not wrap around, which would yield an array far too
        // small for its capacity.
        void *p = grown > SIZE_MAX / sizeof(KavCNotificationObserver_t *)
                      ? nullptr
                      : kav_mem_realloc(manager->observers, grown * sizeof(KavCNotificationObserver_t *));
        // The manager's array and capacity have not been touched yet, so only the new record is
        // given up and the registered observers stay as they were.
        if (p == nullptr) {
            kav_mem_free(o);
            return nullptr;
        }
        manager->observers = static_cast<KavCNotificationObserver_t **>(p);
        manager->observerCapacity = grown;
    }
    manager->observers[manager->observerCount++] = o;
    return o;
}

KavCNotificationObserver_t *KavCNotificationManager_addObserver(KavCNotificationManager_t *manager,
                                                                const KavCObject_class_t *notificationClass,
                                                                KavCNotificationHandler_t handler, void *userdata) {
    return KavCNotificationManager_addObserverFiltered(manager, notificationClass, nullptr, handler, userdata);
}

// Stops later posts from reaching the observer, but does not wait for one already running: such a
// post may still call the handler after this returns. The userdata has to stay valid until then.
void KavCNotificationManager_removeObserver(KavCNotificationManager_t *manager,
                                            KavCNotificationObserver_t *observer) {
    if (manager == nullptr || observer == nullptr) return;
    bool freeIt = false;
    {
        kav::MutexGuard guard(manager->mutex);
        // Only an observer still in the list holds the list's reference; a
        // second removal must not drop a reference it does not own (the
        // record may belong to a running delivery, or be gone).
        for (size_t i = 0; i < manager->observerCount; ++i) {
            if (manager->observers[i] != observer) continue;
            // The last entry fills the gap, so order is not kept: removing B from A, B, C, D
            // leaves A, D, C, and later posts deliver in that order.
            manager->observers[i] = manager->observers[--manager->observerCount];
            freeIt = dropObserverRef(observer);
            break;
        }
    }
    if (freeIt) kav_mem_free(observer);
}

// Takes over the caller's reference on each path, also when the manager is null. A caller that
// still needs the notification afterwards has to duplicate it first.
void KavCNotificationManager_postNotification(KavCNotificationManager_t *manager, KavCNotification_t *notification) {
    if (notification == nullptr) return;
    if (manager == nullptr) {
        KavCNotification_release(notification);
        return;
    }
    KavCNotificationObserver_t **snapshot = nullptr;
    size_t count = 0;
    {
        kav::MutexGuard guard(manager->mutex);
        if (manager->observerCount > 0) {
            snapshot = static_cast<KavCNotificationObserver_t **>(
                kav_mem_alloc(manager->observerCount * sizeof(KavCNotificationObserver_t *)));
            // When the copy cannot be allocated, count stays 0: no handler runs, and the
            // notification is still released at the end.
            if (snapshot != nullptr) {
                count = manager->observerCount;
                for (size_t i = 0; i < count; ++i) {
                    snapshot[i] = manager->observers[i];
                    // Keeps the observer alive without the mutex. A listed one goes from 1 to 2;
                    // if its handler removes it, the list's drop gives 1, and the drop after the
                    // handler gives 0 and frees it.
                    ++snapshot[i]->refCount;
                }
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        KavCNotificationObserver_t *o = snapshot[i];
        if (observerWants(o, notification)) {
            // This reference covers the handler call only. A handler that keeps the notification
            // for later has to take its own.
            KavCNotification_duplicate(notification);
            o->handler(notification, o->userdata);
            KavCNotification_release(notification);
        }
        bool freeIt;
        {
            // The count is a plain integer shared with other posts and with removal, so the mutex
            // is taken again for the decrement alone. Whoever brings it to 0 frees the record,
            // outside the mutex.
            kav::MutexGuard guard(manager->mutex);
            freeIt = dropObserverRef(o);
        }
        if (freeIt) kav_mem_free(o);
    }
    kav_mem_free(snapshot);
    KavCNotification_release(notification);
}

// The answer can be out of date on return, as another thread may register or remove an observer
// once the mutex is released.
bool KavCNotificationManager_hasObservers(KavCNotificationManager_t *manager) {
    return KavCNotificationManager_countObservers(manager) > 0;
}

size_t KavCNotificationManager_countObservers(KavCNotificationManager_t *manager) {
    if (manager == nullptr) return 0;
    kav::MutexGuard guard(manager->mutex);
    return manager->observerCount;
}
