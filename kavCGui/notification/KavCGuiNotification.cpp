// kavCGui/notification/KavCGuiNotification.cpp
#include "kavCGui/notification/KavCGuiNotification.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <atomic>

// Turns GUI events, widget notices and posts from other threads into notification objects and
// hands them to delegates, which are observers of one notification centre made on first use. A
// delegate sits in the handles list and raises a count for its kind, which senders on the GUI
// thread check before they build anything. Direct and bridged notices go straight to deliver;
// posted ones wait in a locked queue until the loop runs deliverPending. Removal may come from
// inside a callback, so a removed delegate stays allocated until no delivery is running.
const KavCObject_class_t KavCGuiNotification_class = {
    &kavCNotification_class, "KavCGuiNotification", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, 0, 0, sizeof(KavCGuiNotification_t),
};

namespace {

std::atomic<KavCGuiNotificationPostCb_t> poster{nullptr};

// 30 slots, for kinds 0 to 29; slot 0 counts the delegates that take every kind.
constexpr uint32_t kKinds = KAV_GUI_NOTE_LAST + 1;

// Event code -> notification kind (0: not bridged).
constexpr uint8_t event_note[_KAV_EVENT_LAST] = {
    0,  1,  0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  16, 17, 0,  18, 19, 23, 0,  0,  0,  0,  0,  21, 22, 20, 0,  0,  0,
};
// The array takes its length from the enum and missing initialisers become 0, so a newly added
// event code would silently go unbridged; this stops the build instead.
static_assert(sizeof event_note == 45, "one entry per built-in event code");

KavCNotificationManager_t *center = nullptr;
KavCOnce_t once = {nullptr};
KavCMutex_t *pending_lock = nullptr;
KavCGuiNotification_t *pending_head = nullptr;  // under pending_lock
KavCGuiNotification_t *pending_tail = nullptr;  // under pending_lock

// GUI thread only.
KavCGuiDelegate_t *handles = nullptr;
uint32_t wanted[kKinds] = {};
// A nesting depth, not a flag: a callback may send another notification, and the end of that inner
// delivery must not free delegates the outer one may still reach.
uint32_t delivering = 0;
KavCGuiDelegate_t *garbage = nullptr;

// Runs once, so a failure is not retried and center stays null. The lock is published last: a
// non-null pending_lock means that the centre exists too.
void makeCenter() {
    KavCMutex_t *m = KavCMutex_create();
    if (m == nullptr) return;
    center = KavCNotificationManager_create();
    if (center == nullptr) {
        m->destroy(m);
        return;
    }
    pending_lock = m;
}

KavCNotificationManager_t *ensureCenter() {
    KavCOnce_call(&once, makeCenter);
    return center;
}

bool listens(uint32_t kind) { return wanted[0] != 0 || (kind < kKinds && wanted[kind] != 0); }

KavCGuiNotification_t *makeNote(uint32_t kind, KavCGuiObject_t *object, int32_t value, void *extra) {
    KavCGuiNotification_t *n =
        reinterpret_cast<KavCGuiNotification_t *>(KavCNotification_create(&KavCGuiNotification_class));
    if (n == nullptr) return nullptr;
    n->kind = kind;
    n->object = object;
    n->value = value;
    n->extra = extra;
    return n;
}

// A removed delegate can still be asked while a delivery is running, so the flag is tested first.
// A null object or kind 0 in the delegate matches anything: null with kind 12 takes key notices
// from every object.
bool delegateFilter(KavCNotification_t *note, void *user_data) {
    const KavCGuiDelegate_t *h = static_cast<const KavCGuiDelegate_t *>(user_data);
    const KavCGuiNotification_t *n = reinterpret_cast<const KavCGuiNotification_t *>(note);
    if (h->removed) return false;
    if (h->object != nullptr && h->object != n->object) return false;
    return h->kind == 0 || h->kind == n->kind;
}

void delegateCall(KavCNotification_t *note, void *user_data) {
    KavCGuiDelegate_t *h = static_cast<KavCGuiDelegate_t *>(user_data);
    // A handler earlier in this delivery may have removed it.
    if (!h->removed) h->cb(reinterpret_cast<KavCGuiNotification_t *>(note), h->user_data);
}

void freeGarbage() {
    while (garbage != nullptr) {
        KavCGuiDelegate_t *h = garbage;
        garbage = h->next;
        kav_mem_free(h);
    }
}

// Gives up the caller's reference: n is not released here and must not be used afterwards. If a
// callback notifies again, the depth goes 1, 2, 1, 0, and retired delegates are freed only at the
// last step.
void deliver(KavCGuiNotification_t *n) {
    ++delivering;
    KavCNotificationManager_postNotification(center, &n->header);
    --delivering;
    if (delivering == 0) freeGarbage();
}

// Unlinks h from `handles` and retires it; false when it is not there.
bool unlinkDelegate(KavCGuiDelegate_t *h) {
    // pp addresses the link that leads to h, so the head and a middle entry are unlinked in the
    // same way.
    KavCGuiDelegate_t **pp = &handles;
    while (*pp != nullptr && *pp != h) pp = &(*pp)->next;
    if (*pp == nullptr) return false;
    *pp = h->next;
    h->removed = 1;
    --wanted[h->kind];
    KavCNotificationManager_removeObserver(center, h->observer);
    if (delivering == 0) {
        kav_mem_free(h);
    } else {
        // next can be reused for this chain because h has already left handles.
        h->next = garbage;
        garbage = h;
    }
    return true;
}

// Takes every queued notification for `object` (all of them for
// `everything`) out of the queue; the caller releases them after unlocking.
KavCGuiNotification_t *takePending(const KavCGuiObject_t *object, bool everything) {
    KavCGuiNotification_t *taken = nullptr;
    KavCGuiNotification_t **takenTail = &taken;
    KavCGuiNotification_t **pp = &pending_head;
    // The tail is rebuilt during the walk as the last entry kept. Taking C out of A, B, C leaves
    // it at B; taking everything leaves it null, in step with an empty pending_head. The caller
    // must hold pending_lock.
    pending_tail = nullptr;
    while (*pp != nullptr) {
        KavCGuiNotification_t *n = *pp;
        if (everything || n->object == object) {
            *pp = n->next;
            n->next = nullptr;
            *takenTail = n;
            takenTail = &n->next;
        } else {
            pending_tail = n;
            pp = &n->next;
        }
    }
    return taken;
}

void releaseChain(KavCGuiNotification_t *n) {
    while (n != nullptr) {
        KavCGuiNotification_t *next = n->next;
        KavCNotification_release(&n->header);
        n = next;
    }
}

// One run drains the whole queue, so the runs requested by later posts may find it empty and just
// return. The lock covers the unlinking alone: a callback reached through deliver may itself post,
// which takes the same lock.
void deliverPending(void *) {
    for (;;) {
        KavCGuiNotification_t *n;
        {
            kav::MutexGuard guard(pending_lock);
            n = pending_head;
            if (n == nullptr) return;
            pending_head = n->next;
            if (pending_head == nullptr) pending_tail = nullptr;
            n->next = nullptr;
        }
        // Tested now and not at posting time, since the object may have been deleted and the
        // delegates changed in between.
        if ((n->object == nullptr || kav_gui_obj_is_valid(n->object)) && listens(n->kind))
            deliver(n);
        else
            KavCNotification_release(&n->header);
    }
}

}  // namespace

KavCNotificationManager_t *KavCGuiNotification_center(void) { return ensureCenter(); }

KavCGuiDelegate_t *KavCGuiObject_addDelegate(KavCGuiObject_t *object, uint32_t kind, KavCGuiDelegateCb_t cb,
                                             void *user_data) {
    if (cb == nullptr || kind > KAV_GUI_NOTE_LAST) return nullptr;
    if (ensureCenter() == nullptr) return nullptr;
    KavCGuiDelegate_t *h = static_cast<KavCGuiDelegate_t *>(kav_mem_alloc(sizeof(KavCGuiDelegate_t)));
    if (h == nullptr) return nullptr;
    *h = KavCGuiDelegate_t{nullptr, object, kind, cb, user_data, 0, nullptr};
    // Registered before it is linked and counted, so a failure has only the allocation to undo.
    h->observer = KavCNotificationManager_addObserverFiltered(center, &KavCGuiNotification_class, delegateFilter,
                                                              delegateCall, h);
    if (h->observer == nullptr) {
        kav_mem_free(h);
        return nullptr;
    }
    h->next = handles;
    handles = h;
    ++wanted[kind];
    return h;
}

void KavCGuiObject_removeDelegate(KavCGuiDelegate_t *handle) {
    // The list is searched before the handle is read: a stale handle may
    // point at freed memory.
    if (handle == nullptr) return;
    unlinkDelegate(handle);
}

// Delegates for every object are left out, even though they also hear about this one.
uint32_t KavCGuiObject_countDelegates(const KavCGuiObject_t *object) {
    if (object == nullptr) return 0;
    uint32_t n = 0;
    for (const KavCGuiDelegate_t *h = handles; h != nullptr; h = h->next)
        if (h->object == object) ++n;
    return n;
}

void KavCGuiObject_notify(KavCGuiObject_t *object, uint32_t kind, int32_t value, void *extra) {
    // Passing listens also means that center exists, since a count rises only after ensureCenter
    // has succeeded.
    if (kind < 1 || kind > KAV_GUI_NOTE_LAST || !listens(kind)) return;
    KavCGuiNotification_t *n = makeNote(kind, object, value, extra);
    if (n != nullptr) deliver(n);
}

// The release store pairs with the acquire load in KavCGuiObject_postNotification, so a thread
// that sees the function also sees what was set up before it was installed.
void _KavCGuiNotification_setPoster(KavCGuiNotificationPostCb_t post) { poster.store(post, std::memory_order_release); }

bool KavCGuiObject_postNotification(KavCGuiObject_t *object, uint32_t kind, int32_t value) {
    if (kind < 1 || kind > KAV_GUI_NOTE_LAST) return false;
    if (ensureCenter() == nullptr || pending_lock == nullptr) return false;
    // listens is not consulted here, because the counts belong to the GUI thread and this may be
    // another one; deliverPending makes that test.
    KavCGuiNotification_t *n = makeNote(kind, object, value, nullptr);
    if (n == nullptr) return false;
    {
        kav::MutexGuard guard(pending_lock);
        if (pending_tail != nullptr)
            pending_tail->next = n;
        else
            pending_head = n;
        pending_tail = n;
    }
    const KavCGuiNotificationPostCb_t post = poster.load(std::memory_order_acquire);
    // Called with the lock free, because deliverPending needs it.
    if (post != nullptr && post(deliverPending, nullptr)) return true;
    // The loop refused: withdraw it unless a delivery that an earlier post
    // started has taken it already.
    bool withdrawn = false;
    {
        kav::MutexGuard guard(pending_lock);
        KavCGuiNotification_t **pp = &pending_head;
        KavCGuiNotification_t *prev = nullptr;
        // n may have been released by now, so it is compared by address and read only once it is
        // found in the queue.
        while (*pp != nullptr && *pp != n) {
            prev = *pp;
            pp = &(*pp)->next;
        }
        if (*pp == n) {
            *pp = n->next;
            // With A and n queued the tail falls back to A; with n alone prev is null and the
            // queue is empty.
            if (pending_tail == n) pending_tail = prev;
            withdrawn = true;
        }
    }
    if (!withdrawn) return true;
    KavCNotification_release(&n->header);
    return false;
}

bool KavCGuiNotification_bridgesEvent(KavCGuiEventCode_t code) {
    return code < _KAV_EVENT_LAST && event_note[code] != 0;
}

void KavCGuiNotification_bridgeEvent(KavCGuiObject_t *object, KavCGuiEventCode_t code, void *param) {
    if (!KavCGuiNotification_bridgesEvent(code)) return;
    const uint32_t k = event_note[code];
    if (listens(k)) {
        KavCGuiNotification_t *n = makeNote(k, object, 0, nullptr);
        if (n != nullptr) {
            if (k == KAV_GUI_NOTE_KEY) {
                if (param != nullptr) n->value = static_cast<int32_t>(*static_cast<const uint32_t *>(param));
            } else if (k >= KAV_GUI_NOTE_PRESSED && k <= KAV_GUI_NOTE_RELEASED) {
                KavCGuiIndev_t *indev = kav_indev_get_act();
                if (indev != nullptr) {
                    KavCGuiPoint_t p{};
                    kav_indev_get_point(indev, &p);
                    n->x = p.x;
                    n->y = p.y;
                }
            } else if (k == KAV_GUI_NOTE_VALUE_CHANGED || k == KAV_GUI_NOTE_INSERT) {
                n->extra = param;
            }
            deliver(n);
        }
    }
    // The cleanup follows the delivery, so the object's own delegates still receive the delete
    // notice, and it runs even when nobody listens.
    if (k != KAV_GUI_NOTE_DELETE) return;
    for (KavCGuiDelegate_t *h = handles; h != nullptr;) {
        // Read first, because unlinkDelegate frees h or relinks it into garbage.
        KavCGuiDelegate_t *next = h->next;
        if (h->object == object) unlinkDelegate(h);
        h = next;
    }
    if (pending_lock == nullptr) return;
    KavCGuiNotification_t *taken;
    {
        kav::MutexGuard guard(pending_lock);
        taken = takePending(object, false);
    }
    releaseChain(taken);
}

// The centre and the lock are kept, so a deliverPending run that the loop still holds finds an
// empty queue and returns.
void _KavCGuiNotification_deinit(void) {
    while (handles != nullptr) unlinkDelegate(handles);
    if (pending_lock == nullptr) return;
    KavCGuiNotification_t *taken;
    {
        kav::MutexGuard guard(pending_lock);
        taken = takePending(nullptr, true);
    }
    releaseChain(taken);
}
