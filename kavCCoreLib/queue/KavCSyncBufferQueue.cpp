// kavCCoreLib/queue/KavCSyncBufferQueue.cpp
#include "kavCCoreLib/queue/KavCSyncBufferQueue.h"
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <new>

namespace {

// The longest single wait, in microseconds here and in milliseconds below. Both must stand for the
// same time, as waitFor compares with the first and sleeps for the second.
constexpr int64_t kMaxSliceUs = 1000000;
constexpr uint32_t kMaxSliceMs = 1000;

// Counts a call as inside the queue for as long as it runs, so that destroy
// can wait for the last one to leave. Leaving is the very last touch of the
// record.
class CallGuard {
public:
    explicit CallGuard(KavCSyncBufferQueue_t *q) : q_(q) { q_->activeCalls.fetch_add(1, std::memory_order_acq_rel); }
    ~CallGuard() { q_->activeCalls.fetch_sub(1, std::memory_order_acq_rel); }
    // A copy would lower activeCalls a second time, and destroy could then free the queue under a
    // running call.
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

private:
    KavCSyncBufferQueue_t *q_;
};

// The FIFO waiter lists.
template <class Info>
void appendWaiter(Info *&head, Info *&tail, Info *w) {
    // Caller holds the queue's lock. The record lives on the waiting thread's stack, so it must be
    // unlinked before that call returns.
    w->next = nullptr;
    if (tail != nullptr) tail->next = w;
    else head = w;
    tail = w;
}

// Takes the longest-waiting record off the list, or returns null when nobody waits. Emptying the
// list clears tail too, otherwise the next appendWaiter would link onto a record whose stack frame
// may be gone.
template <class Info>
Info *takeFirstWaiter(Info *&head, Info *&tail) {
    Info *w = head;
    if (w == nullptr) return nullptr;
    head = w->next;
    if (head == nullptr) tail = nullptr;
    w->next = nullptr;
    return w;
}

// Removes w wherever it stands, since waiters time out in any order. If a handover already took it
// off, the walk finds nothing and changes nothing, so each waiter can call this without knowing
// how it was woken.
template <class Info>
void unlinkWaiter(Info *&head, Info *&tail, Info *w) {
    Info *prev = nullptr;
    for (Info *it = head; it != nullptr; prev = it, it = it->next) {
        if (it != w) continue;
        if (prev != nullptr) prev->next = it->next;
        else head = it->next;
        if (tail == it) tail = prev;
        it->next = nullptr;
        return;
    }
}

// Waits on the waiter's own event until `done` or the time-out, in slices
// of at most a second so that a lost signal or a clock step costs at most
// one slice.
template <class Done>
void waitFor(KavCEvent_t *ev, uint32_t timeoutMs, Done done) {
    // Widened first: 0xFFFFFFFF milliseconds are 4,294,967,295,000 microseconds, far past 32 bits.
    const int64_t total = static_cast<int64_t>(timeoutMs) * 1000;
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    int64_t remaining = total;
    while (!done()) {
        // Rounded up, so 1500 microseconds left become a 2 ms wait and a rest below one
        // millisecond does not become a wait of 0. With 2,500,000 left the slice is 1000 ms.
        const uint32_t slice =
            remaining <= kMaxSliceUs ? static_cast<uint32_t>((remaining + 999) / 1000) : kMaxSliceMs;
        ev->waitTimeout(ev, slice);
        // The condition is tested before the clock, and the time left is worked out from the
        // start, so early wake-ups do not shorten or stretch the total.
        if (done()) break;
        remaining = total - KavCMonotonicClock_elapsedUs(start);
        if (remaining <= 0) break;
    }
}

bool isRing(const KavCSyncBufferQueue_t *q) { return q->storage == KAV_SYNC_BUFFER_QUEUE_STORAGE_FIXED_CIRCULAR; }

// Caller holds the lock and has made sure that count is below capacity, or the oldest item would
// be overwritten. With capacity 3, a store at slot 2 moves tail back to 0.
void ringStore(KavCSyncBufferQueue_t *q, void *item) {
    q->items[q->tail] = item;
    q->tail = (q->tail + 1) % q->capacity;
    ++q->count;
}

// Caller holds the lock and has made sure that count is above 0. The slot is cleared so that the
// ring keeps no pointer to an item it has given away.
void *ringTake(KavCSyncBufferQueue_t *q) {
    void *item = q->items[q->head];
    q->items[q->head] = nullptr;
    q->head = (q->head + 1) % q->capacity;
    --q->count;
    return item;
}

KavCSyncBufferQueue_t *newQueue(KavCSyncBufferQueueStorage_t storage, KavCSyncBufferQueueOverflowPolicy_t policy,
                                uint32_t capacity, KavCSyncBufferQueue_releaseFunc_t releaseFunc,
                                void *releaseUserdata) {
    void *mem = kav_mem_alloc(sizeof(KavCSyncBufferQueue_t));
    if (mem == nullptr) return nullptr;
    // The record holds atomics, so it is constructed in the raw block. The empty braces start
    // counts, indexes, list heads and flags at zero, and each path that frees the block runs the
    // destructor by hand first.
    auto *q = new (mem) KavCSyncBufferQueue_t{};
    q->storage = storage;
    q->policy = policy;
    _kavCLinkList_init(&q->linkList, sizeof(void *));
    q->capacity = capacity;
    q->releaseFunc = releaseFunc;
    q->releaseUserdata = releaseUserdata;
    q->mutex = KavCMutex_create();
    // A growable queue passes capacity 0 and keeps items null.
    if (capacity > 0) q->items = static_cast<void **>(kav_mem_alloc(size_t{capacity} * sizeof(void *)));
    if (q->mutex == nullptr || (capacity > 0 && q->items == nullptr)) {
        if (q->mutex != nullptr) q->mutex->destroy(q->mutex);
        kav_mem_free(q->items);
        q->~KavCSyncBufferQueue_t();
        kav_mem_free(mem);
        return nullptr;
    }
    for (uint32_t i = 0; i < capacity; ++i) q->items[i] = nullptr;
    return q;
}

kav_c_status_t pushImpl(KavCSyncBufferQueue_t *queue, void *item, uint32_t timeoutMs, bool front) {
    KAV_CHECK_PARAM(queue != NULL);
    KAV_CHECK_PARAM(item != NULL);
    // With rings turned away here, a front push always ends in the growable branch below, which
    // returns without using the time-out.
    if (front && isRing(queue)) return KAV_UNSUPPORTED;
    // Declared before any lock, so it is let go after the mutex is unlocked. The other way round,
    // destroy could free the mutex while this call is still unlocking it.
    CallGuard inside(queue);
    KavCSyncBufferQueue_t *q = queue;
    PushWaitInfo_t w{};
    {
        kav::MutexGuard lock(q->mutex);
        // Tested under the same lock that shutdown holds while it flags the waiters, so no thread
        // can join a list after that pass and miss it.
        if (q->shuttingDown) return KAV_SHUTDOWN;
        // Poppers wait only while the storage is empty, and each push serves them first, so
        // handing the item over does not let it overtake a stored one.
        if (PopWaitInfo_t *p = takeFirstWaiter(q->popWaitHead, q->popWaitTail)) {
            // Straight to the longest-waiting popper; the storage never sees it.
            p->item.store(item, std::memory_order_release);
            // Signalled with the lock held: the popper has to take the lock to unlink itself
            // before it destroys the event, so the event outlives this call.
            p->itemAvailable->signal(p->itemAvailable);
            return KAV_OK;
        }
        if (!isRing(q)) {
            void *node = front ? _KavCLinkList_ins_head(&q->linkList) : _KavCLinkList_ins_tail(&q->linkList);
            if (node == nullptr) return KAV_MEM_ERR;
            *static_cast<void **>(node) = item;
            ++q->count;
            return KAV_OK;
        }
        if (q->count < q->capacity) {
            ringStore(q, item);
            return KAV_OK;
        }
        if (q->policy == KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST) {
            void *oldest = ringTake(q);
            // No null test is needed, as createFixedCircular refuses this policy without a
            // releaseFunc. The oldest item leaves first to free the slot that ringStore then
            // fills.
            q->releaseFunc(oldest, q->releaseUserdata);
            ringStore(q, item);
            return KAV_OK;
        }
        // Only a full guarantee ring gets this far. A time-out of 0 leaves before an event is
        // created.
        if (timeoutMs == 0) return KAV_ERR;
        w.item = item;
        // Created before the record joins the list, so a failure here has nothing to undo.
        w.slotAvailable = KavCEvent_create();
        if (w.slotAvailable == nullptr) return KAV_MEM_ERR;
        appendWaiter(q->pushWaitHead, q->pushWaitTail, &w);
    }
    // Waits without the lock, so that poppers can get in and free a slot.
    waitFor(w.slotAvailable, timeoutMs, [&w] {
        return w.accepted.load(std::memory_order_acquire) || w.wasShutdown.load(std::memory_order_acquire);
    });
    {
        // A pop may accept the item between the time-out and this lock. Once the record is off the
        // list, accepted can no longer change, so the answer below is final.
        kav::MutexGuard lock(q->mutex);
        unlinkWaiter(q->pushWaitHead, q->pushWaitTail, &w);
    }
    w.slotAvailable->destroy(w.slotAvailable);
    // Tested first, whatever ended the wait: an accepted item already belongs to the queue, and
    // reporting a time-out would lead the caller to push it twice.
    if (w.accepted.load(std::memory_order_acquire)) return KAV_OK;
    return w.wasShutdown.load(std::memory_order_acquire) ? KAV_SHUTDOWN : KAV_ERR;
}

}  // namespace

KavCSyncBufferQueue_t *KavCSyncBufferQueue_createGrowable(void) {
    // The policy is only a filler here, since it is looked at for rings alone.
    return newQueue(KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, 0, nullptr,
                    nullptr);
}

KavCSyncBufferQueue_t *KavCSyncBufferQueue_createFixedCircular(uint32_t capacity,
                                                               KavCSyncBufferQueueOverflowPolicy_t policy,
                                                               KavCSyncBufferQueue_releaseFunc_t releaseFunc,
                                                               void *releaseUserdata) {
    // ringStore and ringTake divide by capacity, so 0 cannot be let through.
    if (capacity == 0) return nullptr;
    if (policy != KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE && policy != KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST)
        return nullptr;
    if (policy == KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST && releaseFunc == nullptr) return nullptr;
    return newQueue(KAV_SYNC_BUFFER_QUEUE_STORAGE_FIXED_CIRCULAR, policy, capacity, releaseFunc, releaseUserdata);
}

void KavCSyncBufferQueue_destroy(KavCSyncBufferQueue_t **queue) {
    if (queue == nullptr || *queue == nullptr) return;
    KavCSyncBufferQueue_t *q = *queue;
    // Comes before the wait on activeCalls: callers blocked with a long time-out would otherwise
    // keep the count up until their time ran out.
    KavCSyncBufferQueue_shutdown(q);
    while (q->activeCalls.load(std::memory_order_acquire) != 0) kav_sleepms(1);
    if (isRing(q)) {
        while (q->count > 0) {
            void *item = ringTake(q);
            // A guarantee ring may have no releaseFunc. Its items are then taken out without a
            // call.
            if (q->releaseFunc != nullptr) q->releaseFunc(item, q->releaseUserdata);
        }
    } else {
        // A growable queue's items belong to whoever drains it; only the
        // nodes go.
        _KavCLinkList_clear(&q->linkList);
    }
    kav_mem_free(q->items);
    q->mutex->destroy(q->mutex);
    q->~KavCSyncBufferQueue_t();
    kav_mem_free(q);
    *queue = nullptr;
}

void KavCSyncBufferQueue_shutdown(KavCSyncBufferQueue_t *queue) {
    KAV_CHECK_VOID(queue != NULL);
    CallGuard inside(queue);
    kav::MutexGuard lock(queue->mutex);
    // Set before the waiters are flagged, all under one lock. Calling shutdown again changes
    // nothing for later calls, which is why destroy can call it on a queue already shut down.
    queue->shuttingDown = true;
    // Records are flagged but stay on the list, and each waiter unlinks its own. Their stack
    // frames stay valid during the walk because unlinking needs this lock.
    for (PopWaitInfo_t *p = queue->popWaitHead; p != nullptr; p = p->next) {
        p->wasShutdown.store(true, std::memory_order_release);
        p->itemAvailable->signal(p->itemAvailable);
    }
    for (PushWaitInfo_t *p = queue->pushWaitHead; p != nullptr; p = p->next) {
        p->wasShutdown.store(true, std::memory_order_release);
        p->slotAvailable->signal(p->slotAvailable);
    }
}

// Reaches only the poppers waiting at this moment. One that starts to wait afterwards blocks as
// usual.
void KavCSyncBufferQueue_wakeUpAllPoppers(KavCSyncBufferQueue_t *queue) {
    KAV_CHECK_VOID(queue != NULL);
    CallGuard inside(queue);
    kav::MutexGuard lock(queue->mutex);
    // Off the list at once, so that no push hands an item to a popper that
    // is about to return without one.
    while (PopWaitInfo_t *p = takeFirstWaiter(queue->popWaitHead, queue->popWaitTail)) {
        p->wasWoken.store(true, std::memory_order_release);
        p->itemAvailable->signal(p->itemAvailable);
    }
}

kav_c_status_t KavCSyncBufferQueue_pushTimeout(KavCSyncBufferQueue_t *queue, void *item, uint32_t timeoutMs) {
    return pushImpl(queue, item, timeoutMs, false);
}
kav_c_status_t KavCSyncBufferQueue_push(KavCSyncBufferQueue_t *queue, void *item) {
    return pushImpl(queue, item, KAV_WAIT_INFINITE, false);
}
// With 0 a full guarantee ring gives KAV_ERR at once, though the call may still wait briefly for
// the mutex.
kav_c_status_t KavCSyncBufferQueue_tryPush(KavCSyncBufferQueue_t *queue, void *item) {
    return pushImpl(queue, item, 0, false);
}
kav_c_status_t KavCSyncBufferQueue_pushFrontTimeout(KavCSyncBufferQueue_t *queue, void *item, uint32_t timeoutMs) {
    return pushImpl(queue, item, timeoutMs, true);
}
kav_c_status_t KavCSyncBufferQueue_pushFront(KavCSyncBufferQueue_t *queue, void *item) {
    return pushImpl(queue, item, KAV_WAIT_INFINITE, true);
}
kav_c_status_t KavCSyncBufferQueue_tryPushFront(KavCSyncBufferQueue_t *queue, void *item) {
    return pushImpl(queue, item, 0, true);
}

kav_c_status_t KavCSyncBufferQueue_popTimeout(KavCSyncBufferQueue_t *queue, uint32_t timeoutMs, void **out_item) {
    KAV_CHECK_PARAM(queue != NULL);
    KAV_CHECK_PARAM(out_item != NULL);
    *out_item = nullptr;
    CallGuard inside(queue);
    KavCSyncBufferQueue_t *q = queue;
    PopWaitInfo_t w{};
    {
        kav::MutexGuard lock(q->mutex);
        // Comes before the look at count, so items still stored at shutdown can no longer be
        // popped.
        if (q->shuttingDown) return KAV_SHUTDOWN;
        if (q->count > 0) {
            if (isRing(q)) {
                *out_item = ringTake(q);
                if (q->policy == KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE) {
                    // The freed slot goes to the longest-waiting pusher.
                    if (PushWaitInfo_t *p = takeFirstWaiter(q->pushWaitHead, q->pushWaitTail)) {
                        // The waiting item is younger than all in the ring, so storing it at the
                        // tail keeps the order. With capacity 2 holding A and B and a pusher
                        // waiting with C, this pop returns A and leaves B and C, full again.
                        ringStore(q, p->item);
                        p->accepted.store(true, std::memory_order_release);
                        p->slotAvailable->signal(p->slotAvailable);
                    }
                }
            } else {
                // New items go in at the tail, so the head is the oldest, or the latest one pushed
                // to the front. The item pointer is read out before the node is freed.
                void *node = _KavCLinkList_get_head(&q->linkList);
                *out_item = *static_cast<void **>(node);
                _KavCLinkList_remove(&q->linkList, node);
                kav_mem_free(node);
                --q->count;
            }
            return KAV_OK;
        }
        if (timeoutMs == 0) return KAV_ERR;
        w.itemAvailable = KavCEvent_create();
        if (w.itemAvailable == nullptr) return KAV_MEM_ERR;
        appendWaiter(q->popWaitHead, q->popWaitTail, &w);
    }
    // Any of three things ends the wait early: an item, a shutdown or wakeUpAllPoppers. The flags
    // are read again below to tell which it was.
    waitFor(w.itemAvailable, timeoutMs, [&w] {
        return w.item.load(std::memory_order_acquire) != nullptr || w.wasShutdown.load(std::memory_order_acquire) ||
               w.wasWoken.load(std::memory_order_acquire);
    });
    {
        // Once off the list under the lock, nothing more can arrive: an item
        // handed over before that is returned even if the time ran out.
        kav::MutexGuard lock(q->mutex);
        unlinkWaiter(q->popWaitHead, q->popWaitTail, &w);
    }
    // Only after unlinking, since a pusher may signal this event for as long as the record is on
    // the list.
    w.itemAvailable->destroy(w.itemAvailable);
    if (void *item = w.item.load(std::memory_order_acquire)) {
        *out_item = item;
        return KAV_OK;
    }
    // A popper that was woken and one whose time ran out both return KAV_ERR, so the caller cannot
    // tell them apart.
    return w.wasShutdown.load(std::memory_order_acquire) ? KAV_SHUTDOWN : KAV_ERR;
}

kav_c_status_t KavCSyncBufferQueue_pop(KavCSyncBufferQueue_t *queue, void **out_item) {
    return KavCSyncBufferQueue_popTimeout(queue, KAV_WAIT_INFINITE, out_item);
}
kav_c_status_t KavCSyncBufferQueue_tryPop(KavCSyncBufferQueue_t *queue, void **out_item) {
    return KavCSyncBufferQueue_popTimeout(queue, 0, out_item);
}

// Counts stored items only, not those held by blocked pushers. Other threads may change the number
// as soon as the lock is released.
uint32_t KavCSyncBufferQueue_size(KavCSyncBufferQueue_t *queue) {
    if (queue == nullptr) return 0;
    CallGuard inside(queue);
    kav::MutexGuard lock(queue->mutex);
    return queue->count;
}

bool KavCSyncBufferQueue_isEmpty(KavCSyncBufferQueue_t *queue) {
    if (queue == nullptr) return true;
    CallGuard inside(queue);
    kav::MutexGuard lock(queue->mutex);
    return queue->count == 0;
}

bool KavCSyncBufferQueue_isFull(KavCSyncBufferQueue_t *queue) {
    // storage is set once in newQueue and not changed afterwards, so it can be read before taking
    // the lock.
    if (queue == nullptr || !isRing(queue)) return false;
    CallGuard inside(queue);
    kav::MutexGuard lock(queue->mutex);
    return queue->count >= queue->capacity;
}

bool KavCSyncBufferQueue_hasWaitingPoppers(KavCSyncBufferQueue_t *queue) {
    if (queue == nullptr) return false;
    CallGuard inside(queue);
    kav::MutexGuard lock(queue->mutex);
    // A popper whose time has run out still counts until it has unlinked itself.
    return queue->popWaitHead != nullptr;
}
