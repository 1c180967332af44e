// kavCCoreLib/queue/KavCSyncBufferQueue.h
#pragma once
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>
#include <cstdint>

// A blocking queue of opaque, non-null item pointers between any number of
// producer and consumer threads. Storage is an unbounded list (growable) or
// a fixed ring whose overflow blocks the producer (guarantee) or evicts the
// oldest item (drop oldest, through releaseFunc).
//
// Every blocked thread waits on an event of its own, and work goes straight
// to whoever has waited longest: a push hands its item to the oldest waiting
// popper (it never enters the storage), a pop from a full guarantee ring
// pulls the oldest waiting pusher's item into the freed slot. Time-outs are
// milliseconds (0xFFFFFFFF is about 49.7 days, not forever), measured on
// the monotonic clock in slices of at most a second.
//
// shutdown() is final: blocked and later calls return KAV_SHUTDOWN (a pusher
// whose item was not taken keeps it). destroy() shuts down, waits until no
// call is inside, releases what a ring still holds and frees everything;
// it must not run on a thread that is inside a call on the queue.

typedef enum KavCSyncBufferQueueStorage {
    KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE = 0,
    KAV_SYNC_BUFFER_QUEUE_STORAGE_FIXED_CIRCULAR = 1,
} KavCSyncBufferQueueStorage_t;

typedef enum KavCSyncBufferQueueOverflowPolicy {
    KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE = 0,
    KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST = 1,
} KavCSyncBufferQueueOverflowPolicy_t;

// Disposes of an item the queue drops or still holds at destruction. Runs
// with the queue's lock held: it must not call back into the same queue.
typedef void (*KavCSyncBufferQueue_releaseFunc_t)(void *item, void *userdata);

// A waiting popper, on its own stack. The flags are set under the queue's
// lock by other threads and read by the waiter without it.
typedef struct PopWaitInfo {
    std::atomic<void *> item;  // handed over by a pusher
    std::atomic<bool> wasShutdown;
    std::atomic<bool> wasWoken;
    KavCEvent_t *itemAvailable;
    struct PopWaitInfo *next;
} PopWaitInfo_t;

// A waiting pusher, on its own stack.
typedef struct PushWaitInfo {
    void *item;  // to deliver
    std::atomic<bool> accepted;
    std::atomic<bool> wasShutdown;
    KavCEvent_t *slotAvailable;
    struct PushWaitInfo *next;
} PushWaitInfo_t;

typedef struct KavCSyncBufferQueue {
    KavCSyncBufferQueueStorage_t storage;
    KavCSyncBufferQueueOverflowPolicy_t policy;
    KavCLinkList_t linkList;  // growable: nodes carry one item pointer
    void **items;             // ring of `capacity` slots
    uint32_t capacity;
    uint32_t head;  // oldest item
    uint32_t tail;  // next free slot
    uint32_t count;
    KavCSyncBufferQueue_releaseFunc_t releaseFunc;
    void *releaseUserdata;
    PopWaitInfo_t *popWaitHead, *popWaitTail;
    PushWaitInfo_t *pushWaitHead, *pushWaitTail;
    KavCMutex_t *mutex;  // guards everything above
    bool shuttingDown;
    std::atomic<uint32_t> activeCalls;  // calls now inside the queue's functions
} KavCSyncBufferQueue_t;

KavCSyncBufferQueue_t *KavCSyncBufferQueue_createGrowable(void);
// Null for capacity 0, drop oldest without releaseFunc, or no memory.
KavCSyncBufferQueue_t *KavCSyncBufferQueue_createFixedCircular(uint32_t capacity,
                                                               KavCSyncBufferQueueOverflowPolicy_t policy,
                                                               KavCSyncBufferQueue_releaseFunc_t releaseFunc,
                                                               void *releaseUserdata);
void KavCSyncBufferQueue_destroy(KavCSyncBufferQueue_t **queue);  // accepts null, clears *queue
void KavCSyncBufferQueue_shutdown(KavCSyncBufferQueue_t *queue);
// Every blocked pop returns KAV_ERR without an item; the queue stays usable.
void KavCSyncBufferQueue_wakeUpAllPoppers(KavCSyncBufferQueue_t *queue);

// KAV_OK stored or handed over; KAV_ERR full guarantee ring and the time ran
// out (or was 0); KAV_MEM_ERR no node or event; KAV_PARAM_ERR null queue or
// item; KAV_SHUTDOWN.
kav_c_status_t KavCSyncBufferQueue_pushTimeout(KavCSyncBufferQueue_t *queue, void *item, uint32_t timeoutMs);
kav_c_status_t KavCSyncBufferQueue_push(KavCSyncBufferQueue_t *queue, void *item);
kav_c_status_t KavCSyncBufferQueue_tryPush(KavCSyncBufferQueue_t *queue, void *item);
// At the front; growable queues only (KAV_UNSUPPORTED on a ring); never blocks.
kav_c_status_t KavCSyncBufferQueue_pushFrontTimeout(KavCSyncBufferQueue_t *queue, void *item, uint32_t timeoutMs);
kav_c_status_t KavCSyncBufferQueue_pushFront(KavCSyncBufferQueue_t *queue, void *item);
kav_c_status_t KavCSyncBufferQueue_tryPushFront(KavCSyncBufferQueue_t *queue, void *item);
// KAV_OK with the oldest item (also when it arrived as the time ran out);
// KAV_ERR empty and the time ran out (or was 0), or woken; KAV_SHUTDOWN.
kav_c_status_t KavCSyncBufferQueue_popTimeout(KavCSyncBufferQueue_t *queue, uint32_t timeoutMs, void **out_item);
kav_c_status_t KavCSyncBufferQueue_pop(KavCSyncBufferQueue_t *queue, void **out_item);
kav_c_status_t KavCSyncBufferQueue_tryPop(KavCSyncBufferQueue_t *queue, void **out_item);

uint32_t KavCSyncBufferQueue_size(KavCSyncBufferQueue_t *queue);  // 0 for null
bool KavCSyncBufferQueue_isEmpty(KavCSyncBufferQueue_t *queue);   // true for null
bool KavCSyncBufferQueue_isFull(KavCSyncBufferQueue_t *queue);    // never for a growable queue
bool KavCSyncBufferQueue_hasWaitingPoppers(KavCSyncBufferQueue_t *queue);
