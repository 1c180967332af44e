// kavCCoreLib/notification/KavCNotification.h
#pragma once
#include "kavCCoreLib/foundation/KavCAtomicObject.h"
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <cstddef>

// Reference-counted messages identified by their class record, delivered
// synchronously on the posting thread to the observers of a manager. Observers
// may be added and removed from any thread, also while a delivery runs; no
// lock is held while filters and handlers run.

typedef struct KavCNotification {
    KavCAtomicObject_t atomic;
    KavCObjectLite_t obj;  // the class; subclasses append their fields
} KavCNotification_t;

extern const KavCObject_class_t kavCNotification_class;

KavCNotification_t *KavCNotification_create(const KavCObject_class_t *class_p);  // count 1, zero-filled
KavCNotification_t *KavCNotification_duplicate(KavCNotification_t *n);
void KavCNotification_release(KavCNotification_t *n);
int32_t KavCNotification_referenceCount(const KavCNotification_t *n);
const char *KavCNotification_name(const KavCNotification_t *n);  // "" when unknown

typedef bool (*KavCNotificationFilter_t)(KavCNotification_t *n, void *userdata);
typedef void (*KavCNotificationHandler_t)(KavCNotification_t *n, void *userdata);

typedef struct KavCNotificationObserver {
    const KavCObject_class_t *filterClass;  // null: every notification
    KavCNotificationFilter_t filter;        // may be null
    KavCNotificationHandler_t handler;
    void *userdata;
    int refCount;  // under the manager's mutex: the list's reference plus one per delivery
} KavCNotificationObserver_t;

typedef struct KavCNotificationManager {
    KavCNotificationObserver_t **observers;
    size_t observerCount;
    size_t observerCapacity;
    KavCMutex_t *mutex;
} KavCNotificationManager_t;

KavCNotificationManager_t *KavCNotificationManager_create(void);
KavCNotificationManager_t *KavCNotificationManager_defaultCenter(void);
void KavCNotificationManager_destroy(KavCNotificationManager_t *manager);  // no delivery may be running

// The observer returned is the handle for removal.
KavCNotificationObserver_t *KavCNotificationManager_addObserverFiltered(KavCNotificationManager_t *manager,
                                                                        const KavCObject_class_t *notificationClass,
                                                                        KavCNotificationFilter_t filter,
                                                                        KavCNotificationHandler_t handler,
                                                                        void *userdata);
KavCNotificationObserver_t *KavCNotificationManager_addObserver(KavCNotificationManager_t *manager,
                                                                const KavCObject_class_t *notificationClass,
                                                                KavCNotificationHandler_t handler, void *userdata);
// Removing an observer that is no longer in the list does nothing.
void KavCNotificationManager_removeObserver(KavCNotificationManager_t *manager,
                                            KavCNotificationObserver_t *observer);
// Consumes the caller's reference, also when the manager is null.
void KavCNotificationManager_postNotification(KavCNotificationManager_t *manager, KavCNotification_t *notification);
bool KavCNotificationManager_hasObservers(KavCNotificationManager_t *manager);
size_t KavCNotificationManager_countObservers(KavCNotificationManager_t *manager);
