// kavCMedia/frame/KavCMediaFrameQueue.cpp
#include "kavCMedia/frame/KavCMediaFrameQueue.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <new>

// Both queues are one template over the element type and its release; the
// C records below only give each instantiation its public name.
namespace {

// Implements the bounded queues that pass frames and packets between threads. Stored elements sit
// in a linked list of nodes, while blocked threads sit in two further lists, one of takers and one
// of givers, all guarded by one mutex. A push first looks for a waiting taker, then for free
// capacity, and otherwise waits; a pop takes the oldest node and refills the slot from the oldest
// giver, or waits. Whoever serves a waiter writes the result into that waiter's record and signals
// its event, so a woken thread need not compete for the element again.
template <class T>
struct QueueNode {
    T *item;
    QueueNode *next;
};

// A taker's record lives in the taker's own stack frame and is touched by
// others only while it is linked into the queue's list, under the mutex.
template <class T>
struct PopWait {
    T *item;  // null until an element is handed over
    KavCEvent_t *available;
    PopWait *next;
};

// The giver's counterpart, under the same lifetime rule. The item still belongs to the giver until
// a pop sets `accepted`; a record unlinked with the flag still false means the reference was not
// moved.
template <class T>
struct PushWait {
    T *item;
    bool accepted;
    KavCEvent_t *slotAvailable;
    PushWait *next;
};

// Adding at the tail keeps the list ordered by the start of the wait, which takeOldest relies on.
// The caller holds the mutex.
template <class W>
void appendWaiter(W **head, W **tail, W *w) {
    w->next = nullptr;
    if (*tail != nullptr) {
        (*tail)->next = w;
    } else {
        *head = w;
    }
    *tail = w;
}

// True when `w` was still linked (a time-out or wakeAll), false when a peer
// had already served and unlinked it.
template <class W>
bool unlinkWaiter(W **head, W **tail, W *w) {
    // A waiter can time out at any position, so the singly linked list is walked with the previous
    // record at hand to close the gap.
    W *prev = nullptr;
    for (W *cur = *head; cur != nullptr; prev = cur, cur = cur->next) {
        if (cur != w) continue;
        if (prev != nullptr) {
            prev->next = cur->next;
        } else {
            *head = cur->next;
        }
        // Removing the last record moves the tail back, to null if it was also the first.
        // Otherwise the next appendWaiter would write into a stack frame that may be gone.
        if (*tail == cur) *tail = prev;
        return true;
    }
    return false;
}

// The list must not be empty, since the head is dereferenced untested; both callers check it first
// under the mutex.
template <class W>
W *takeOldest(W **head, W **tail) {
    W *w = *head;
    *head = w->next;
    if (*head == nullptr) *tail = nullptr;
    w->next = nullptr;
    return w;
}

template <class T, void (*Release)(T **)>
struct Queue {
    QueueNode<T> *head;
    QueueNode<T> *tail;
    // Counts stored nodes. An element handed straight to a waiting taker is not included.
    uint32_t count;
    // Set once in create, which is why the isFull front may read it without the mutex.
    uint32_t capacity;
    PopWait<T> *popWaitHead;
    PopWait<T> *popWaitTail;
    PushWait<T> *pushWaitHead;
    PushWait<T> *pushWaitTail;
    KavCMutex_t *mutex;

    // Takes the derived public record as a parameter so that the allocation has its size and the
    // result its type.
    template <class Record>
    static Record *create(uint32_t cap) {
        if (cap == 0) return nullptr;
        void *mem = kav_mem_alloc(sizeof(Record));
        if (mem == nullptr) return nullptr;
        // The allocator returns raw memory; the empty braces set every pointer and the count to
        // zero, which is the state of an empty queue without waiters.
        Record *q = new (mem) Record{};
        q->capacity = cap;
        q->mutex = KavCMutex_create();
        if (q->mutex == nullptr) {
            kav_mem_free(q);
            return nullptr;
        }
        return q;
    }

    // Takes no lock and does not look at the waiter lists, so a thread still blocked here would
    // wake to a freed mutex.
    static void destroy(Queue **pq) {
        if (pq == nullptr || *pq == nullptr) return;
        Queue *q = *pq;
        *pq = nullptr;
        while (q->head != nullptr) {
            QueueNode<T> *n = q->head;
            q->head = n->next;
            // Release is given the address inside the node, so the node can be freed only
            // afterwards.
            Release(&n->item);
            kav_mem_free(n);
        }
        q->mutex->destroy(q->mutex);
        kav_mem_free(q);
    }

    // Expects the mutex to be held and room to have been checked, as it does not compare with the
    // capacity itself. On failure the queue is unchanged.
    bool appendNode(T *item) {
        auto *n = static_cast<QueueNode<T> *>(kav_mem_alloc(sizeof(QueueNode<T>)));
        if (n == nullptr) return false;
        n->item = item;
        n->next = nullptr;
        if (tail != nullptr) {
            tail->next = n;
        } else {
            head = n;
        }
        tail = n;
        count++;
        return true;
    }

    kav_c_status_t push(T *item, uint32_t timeoutMs) {
        mutex->lock(mutex);
        // A direct hand-over needs no node, so it cannot fail for lack of memory, and the count
        // stays as it is.
        if (popWaitHead != nullptr) {
            PopWait<T> *taker = takeOldest(&popWaitHead, &popWaitTail);
            taker->item = item;
            // Signalled while the mutex is held: the taker must lock it again before it destroys
            // the event, so the event outlives this call.
            taker->available->signal(taker->available);
            mutex->unlock(mutex);
            return KAV_OK;
        }
        if (count < capacity) {
            const bool ok = appendNode(item);
            mutex->unlock(mutex);
            return ok ? KAV_OK : KAV_MEM_ERR;
        }
        if (timeoutMs == 0) {
            mutex->unlock(mutex);
            return KAV_ERR;
        }
        // The event is made and the record linked without letting go of the mutex, so no pop can
        // slip in between the test for room and the start of the wait.
        KavCEvent_t *ev = KavCEvent_create();
        if (ev == nullptr) {
            mutex->unlock(mutex);
            return KAV_MEM_ERR;
        }
        PushWait<T> me{item, false, ev, nullptr};
        appendWaiter(&pushWaitHead, &pushWaitTail, &me);
        mutex->unlock(mutex);
        // The result is ignored on purpose. A pop may accept the item just as the time-out ends,
        // so the flag read under the mutex decides, not the reason for waking.
        ev->waitTimeout(ev, timeoutMs);
        mutex->lock(mutex);
        // Must come before the return, because `me` lives in this stack frame. If a pop has
        // already unlinked it, the call changes nothing.
        unlinkWaiter(&pushWaitHead, &pushWaitTail, &me);
        const bool accepted = me.accepted;
        mutex->unlock(mutex);
        ev->destroy(ev);
        return accepted ? KAV_OK : KAV_ERR;
    }

    kav_c_status_t pop(uint32_t timeoutMs, T **out) {
        *out = nullptr;
        mutex->lock(mutex);
        if (head != nullptr) {
            QueueNode<T> *n = head;
            head = n->next;
            if (head == nullptr) tail = nullptr;
            // With capacity 2, A and B stored and C waiting to be pushed, this pop returns A, the
            // count drops to 1, and appending C below brings it back to 2.
            count--;
            *out = n->item;
            kav_mem_free(n);
            // A giver whose node cannot be made keeps waiting for a later pop.
            if (pushWaitHead != nullptr && appendNode(pushWaitHead->item)) {
                PushWait<T> *giver = takeOldest(&pushWaitHead, &pushWaitTail);
                giver->accepted = true;
                giver->slotAvailable->signal(giver->slotAvailable);
            }
            mutex->unlock(mutex);
            return KAV_OK;
        }
        if (timeoutMs == 0) {
            mutex->unlock(mutex);
            return KAV_ERR;
        }
        KavCEvent_t *ev = KavCEvent_create();
        if (ev == nullptr) {
            mutex->unlock(mutex);
            return KAV_MEM_ERR;
        }
        PopWait<T> me{nullptr, ev, nullptr};
        appendWaiter(&popWaitHead, &popWaitTail, &me);
        mutex->unlock(mutex);
        ev->waitTimeout(ev, timeoutMs);
        mutex->lock(mutex);
        unlinkWaiter(&popWaitHead, &popWaitTail, &me);
        // An item handed over just as the time-out ended is still returned as a success; dropping
        // it would lose the reference the giver has already given up.
        T *got = me.item;
        mutex->unlock(mutex);
        ev->destroy(ev);
        *out = got;
        return got != nullptr ? KAV_OK : KAV_ERR;
    }

    uint32_t size() {
        kav::MutexGuard g(mutex);
        return count;
    }

    uint32_t waiting() {
        kav::MutexGuard g(mutex);
        uint32_t n = 0;
        for (PopWait<T> *w = popWaitHead; w != nullptr; w = w->next) ++n;
        for (PushWait<T> *w = pushWaitHead; w != nullptr; w = w->next) ++n;
        return n;
    }

    // Signals without unlinking: each waiter removes its own record after waking, finds no result
    // in it and returns KAV_ERR. A thread that begins to wait afterwards is not affected.
    void wakeAll() {
        kav::MutexGuard g(mutex);
        for (PopWait<T> *w = popWaitHead; w != nullptr; w = w->next) w->available->signal(w->available);
        for (PushWait<T> *w = pushWaitHead; w != nullptr; w = w->next) w->slotAvailable->signal(w->slotAvailable);
    }
};

using FrameQ = Queue<KavCMedia_ImageFrame_t, KavCMedia_ImageFrame_release>;
using PacketQ = Queue<KavCMedia_Packet_t, KavCMedia_Packet_release>;

}  // namespace

// Completes the types that the header only declares.
struct KavCMedia_FrameQueue : FrameQ {};
struct KavCMedia_PacketQueue : PacketQ {};

// The public fronts of both queues, written once.
#define KAV_MEDIA_QUEUE_FRONTS(Prefix, Record, Base, Item, itemName)                                           \
    Record *Prefix##_create(uint32_t capacity) { return Base::template create<Record>(capacity); }       \
    void Prefix##_destroy(Record **queue) {                                                                    \
        if (queue == nullptr) return;                                                                          \
        Base *q = *queue;                                                                                      \
        *queue = nullptr;                                                                                      \
        Base::destroy(&q);                                                                                     \
    }                                                                                                          \
    kav_c_status_t Prefix##_pushTimeout(Record *queue, Item *itemName, uint32_t timeoutMs) {                   \
        KAV_CHECK_PARAM(queue != NULL);                                                                        \
        KAV_CHECK_PARAM(itemName != NULL);                                                                     \
        return queue->push(itemName, timeoutMs);                                                               \
    }                                                                                                          \
    kav_c_status_t Prefix##_push(Record *queue, Item *itemName) {                                              \
        return Prefix##_pushTimeout(queue, itemName, KAV_WAIT_INFINITE);                                       \
    }                                                                                                          \
    kav_c_status_t Prefix##_tryPush(Record *queue, Item *itemName) {                                           \
        return Prefix##_pushTimeout(queue, itemName, 0);                                                       \
    }                                                                                                          \
    kav_c_status_t Prefix##_popTimeout(Record *queue, uint32_t timeoutMs, Item **out_##itemName) {             \
        KAV_CHECK_PARAM(queue != NULL);                                                                        \
        KAV_CHECK_PARAM(out_##itemName != NULL);                                                               \
        return queue->pop(timeoutMs, out_##itemName);                                                          \
    }                                                                                                          \
    kav_c_status_t Prefix##_pop(Record *queue, Item **out_##itemName) {                                        \
        return Prefix##_popTimeout(queue, KAV_WAIT_INFINITE, out_##itemName);                                  \
    }                                                                                                          \
    kav_c_status_t Prefix##_tryPop(Record *queue, Item **out_##itemName) {                                     \
        return Prefix##_popTimeout(queue, 0, out_##itemName);                                                  \
    }                                                                                                          \
    uint32_t Prefix##_size(Record *queue) { return queue != nullptr ? queue->size() : 0; }                     \
    bool Prefix##_isEmpty(Record *queue) { return queue == nullptr || queue->size() == 0; }                    \
    bool Prefix##_isFull(Record *queue) { return queue != nullptr && queue->size() >= queue->capacity; }       \
    void Prefix##_wakeAll(Record *queue) {                                                                     \
        if (queue != nullptr) queue->wakeAll();                                                                \
    }

// In the expanded destroy, the pointer is copied into a `Base *` first, because the address of a
// derived pointer does not convert to the address of a base pointer.
KAV_MEDIA_QUEUE_FRONTS(KavCMedia_FrameQueue, KavCMedia_FrameQueue_t, FrameQ, KavCMedia_ImageFrame_t, frame)
KAV_MEDIA_QUEUE_FRONTS(KavCMedia_PacketQueue, KavCMedia_PacketQueue_t, PacketQ, KavCMedia_Packet_t, packet)

#if defined(KAV_TEST_HOOKS)
uint32_t _KavCMedia_FrameQueue_waiting(KavCMedia_FrameQueue_t *queue) { return queue->waiting(); }
uint32_t _KavCMedia_PacketQueue_waiting(KavCMedia_PacketQueue_t *queue) { return queue->waiting(); }
#endif
