// kavCMedia/frame/KavCMediaFrameQueue.h
#pragma once
#include "kavCMedia/frame/KavCMediaPacket.h"

#include <cstdint>

// Bounded blocking FIFO queues of reference-counted frames and packets, for
// handing media between threads. Waiters are served strictly in the order
// they began to wait: an element goes straight to the oldest waiting taker,
// and taking an element admits the oldest waiting giver.
//
// A successful push moves the caller's reference into the queue; a failed
// push leaves it with the caller. A successful pop hands the queue's
// reference to the caller. Statuses: 0; 1 when the queue stayed full (push)
// or empty (pop) for the time-out, or the waiter was woken by wakeAll; 2 when
// a node or the waiter's event cannot be allocated; 8 for null arguments.
// Time-outs are milliseconds; KAV_WAIT_INFINITE (0xFFFFFFFF) waits without
// limit. There is no closed state: an owner stops a pipeline with its own
// stop flag, wakeAll, joining its threads, then destroy.

typedef struct KavCMedia_FrameQueue KavCMedia_FrameQueue_t;
typedef struct KavCMedia_PacketQueue KavCMedia_PacketQueue_t;

KavCMedia_FrameQueue_t *KavCMedia_FrameQueue_create(uint32_t capacity);  // null for 0 or no memory
// Releases what is still queued. No thread may be inside push or pop.
void KavCMedia_FrameQueue_destroy(KavCMedia_FrameQueue_t **queue);
kav_c_status_t KavCMedia_FrameQueue_pushTimeout(KavCMedia_FrameQueue_t *queue, KavCMedia_ImageFrame_t *frame,
                                                uint32_t timeoutMs);
kav_c_status_t KavCMedia_FrameQueue_push(KavCMedia_FrameQueue_t *queue, KavCMedia_ImageFrame_t *frame);
kav_c_status_t KavCMedia_FrameQueue_tryPush(KavCMedia_FrameQueue_t *queue, KavCMedia_ImageFrame_t *frame);
kav_c_status_t KavCMedia_FrameQueue_popTimeout(KavCMedia_FrameQueue_t *queue, uint32_t timeoutMs,
                                               KavCMedia_ImageFrame_t **out_frame);
kav_c_status_t KavCMedia_FrameQueue_pop(KavCMedia_FrameQueue_t *queue, KavCMedia_ImageFrame_t **out_frame);
kav_c_status_t KavCMedia_FrameQueue_tryPop(KavCMedia_FrameQueue_t *queue, KavCMedia_ImageFrame_t **out_frame);
uint32_t KavCMedia_FrameQueue_size(KavCMedia_FrameQueue_t *queue);    // 0 for null
bool KavCMedia_FrameQueue_isEmpty(KavCMedia_FrameQueue_t *queue);     // true for null
bool KavCMedia_FrameQueue_isFull(KavCMedia_FrameQueue_t *queue);      // false for null
// Every waiting taker and giver returns 1 unless it was served meanwhile.
void KavCMedia_FrameQueue_wakeAll(KavCMedia_FrameQueue_t *queue);

KavCMedia_PacketQueue_t *KavCMedia_PacketQueue_create(uint32_t capacity);
void KavCMedia_PacketQueue_destroy(KavCMedia_PacketQueue_t **queue);
kav_c_status_t KavCMedia_PacketQueue_pushTimeout(KavCMedia_PacketQueue_t *queue, KavCMedia_Packet_t *packet,
                                                 uint32_t timeoutMs);
kav_c_status_t KavCMedia_PacketQueue_push(KavCMedia_PacketQueue_t *queue, KavCMedia_Packet_t *packet);
kav_c_status_t KavCMedia_PacketQueue_tryPush(KavCMedia_PacketQueue_t *queue, KavCMedia_Packet_t *packet);
kav_c_status_t KavCMedia_PacketQueue_popTimeout(KavCMedia_PacketQueue_t *queue, uint32_t timeoutMs,
                                                KavCMedia_Packet_t **out_packet);
kav_c_status_t KavCMedia_PacketQueue_pop(KavCMedia_PacketQueue_t *queue, KavCMedia_Packet_t **out_packet);
kav_c_status_t KavCMedia_PacketQueue_tryPop(KavCMedia_PacketQueue_t *queue, KavCMedia_Packet_t **out_packet);
uint32_t KavCMedia_PacketQueue_size(KavCMedia_PacketQueue_t *queue);
bool KavCMedia_PacketQueue_isEmpty(KavCMedia_PacketQueue_t *queue);
bool KavCMedia_PacketQueue_isFull(KavCMedia_PacketQueue_t *queue);
void KavCMedia_PacketQueue_wakeAll(KavCMedia_PacketQueue_t *queue);

#if defined(KAV_TEST_HOOKS)
// Tests only: the takers and givers waiting in the queue now, so that a test
// knows that a thread it started has begun to wait.
uint32_t _KavCMedia_FrameQueue_waiting(KavCMedia_FrameQueue_t *queue);
uint32_t _KavCMedia_PacketQueue_waiting(KavCMedia_PacketQueue_t *queue);
#endif
