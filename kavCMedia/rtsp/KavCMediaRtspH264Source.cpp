// kavCMedia/rtsp/KavCMediaRtspH264Source.cpp
#include "kavCMedia/rtsp/KavCMediaRtspH264Source.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/net/KavCSocket.h"

#include <new>

namespace {

// Pumps an RTSP H.264 session through one or two threaded stages. The first drains received bytes,
// lets the assembler cut them into packets and queues these; the second owns a first stage, pops
// its packets, decodes them and queues the frames, and can also be used through a generic frame
// source table. When a queue stays full past a bounded wait, the item is dropped and counted, so a
// slow consumer cannot block a pump for good. Teardown sets the stop flag, joins the thread and
// only then frees what the thread uses.
constexpr size_t kDrainBytes = 8192;
constexpr uint32_t kPushWaitMs = 200;
constexpr uint32_t kPopWaitMs = 200;
constexpr uint32_t kIdleSleepMs = 10;

// Waits give way to a stop: once it is requested nothing waits any more.
uint32_t pushWait(const std::atomic<int> &stop) { return stop.load(std::memory_order_acquire) ? 0 : kPushWaitMs; }

// Consumes the packet array. Each packet is numbered before its push, so a drop leaves a gap: if
// the second of 5, 6, 7 is refused, the consumer sees 5 and 7. Only the pump thread calls this, so
// the counter needs no lock.
void pushPackets(KavCMedia_RtspH264Source_t *s, KavCMedia_Packet_t **packets, uint32_t count, bool wait) {
    for (uint32_t i = 0; i < count; ++i) {
        KavCMedia_Packet_setSequenceNumber(packets[i], s->nextSequenceNumber++);
        // The wait is chosen anew for each packet, so after a stop request in mid-batch the
        // remaining pushes no longer wait.
        if (KavCMedia_PacketQueue_pushTimeout(s->packetQueue, packets[i], wait ? pushWait(s->stopRequested) : 0) ==
            KAV_OK) {
            packets[i] = nullptr;  // the queue holds it now
        } else {
            s->droppedPacketCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Slots taken by the queue are null by now, so this frees the refused packets and the array,
    // not packets the queue holds.
    KavCMedia_H264Depacketizer_freePackets(&packets, count);
}

void *packetPumpThreadFunc(void *arg) {
    auto *s = static_cast<KavCMedia_RtspH264Source_t *>(arg);
    uint8_t buf[kDrainBytes];
    while (!s->stopRequested.load(std::memory_order_acquire)) {
        const size_t n = KavCRtspAsyncSource_drain(&s->asyncSource, buf, sizeof buf);
        // An empty drain is not taken as the end of the stream; the loop sleeps and asks again
        // until a stop is requested.
        if (n == 0) {
            kav_sleepms(kIdleSleepMs);
            continue;
        }
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264StreamAssembler_feed(s->assembler, buf, n, &packets, &count) != KAV_OK) {
            // Nothing would ever come out again: the consumer must learn it.
            KavCLog(0, "[KavCRtspAsyncSource] the stream assembler failed -- session failed\n");
            KavCRtspAsyncSource_markFailed(&s->asyncSource);
            // Leaves the loop but not the function: the flush below still runs, and the object
            // stays valid until destroy joins this thread.
            break;
        }
        pushPackets(s, packets, count, true);
    }
    // Collects what the assembler still holds. These pushes do not wait, because destroy may
    // already be blocked in the join; what does not fit is dropped and counted.
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t count = 0;
    if (KavCMedia_H264StreamAssembler_flush(s->assembler, &packets, &count) == KAV_OK) {
        pushPackets(s, packets, count, false);
    }
    return nullptr;
}

// Same handover as for packets: an accepted frame's slot is nulled, and the closing call frees the
// refused frames with the array.
void pushFrames(KavCMedia_RtspH264DecodedSource_t *d, KavCMedia_ImageFrame_t **frames, uint32_t count, bool wait) {
    for (uint32_t i = 0; i < count; ++i) {
        if (KavCMedia_FrameQueue_pushTimeout(d->frameQueue, frames[i], wait ? pushWait(d->stopRequested) : 0) ==
            KAV_OK) {
            frames[i] = nullptr;
        } else {
            d->droppedFrameCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    KavCMedia_H264Decoder_freeFrames(&frames, count);
}

void *decoderPumpThreadFunc(void *arg) {
    auto *d = static_cast<KavCMedia_RtspH264DecodedSource_t *>(arg);
    // The pointer can be kept for the whole run, since destroy joins this thread before it
    // destroys the packet source.
    KavCMedia_PacketQueue_t *pq = d->packetSource->packetQueue;
    while (!d->stopRequested.load(std::memory_order_acquire)) {
        KavCMedia_Packet_t *packet = nullptr;
        // A timeout is no error here; it brings the loop back to the stop flag at least every 200
        // ms while no packets come.
        if (KavCMedia_PacketQueue_popTimeout(pq, kPopWaitMs, &packet) != KAV_OK) continue;
        KavCMedia_ImageFrame_t **frames = nullptr;
        uint32_t count = 0;
        const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(d->decoder, packet, &frames, &count);
        // The packet is released before the status is looked at, so a failed decode does not leak
        // it.
        KavCMedia_Packet_release(&packet);
        if (st != KAV_OK) {
            // A packet that fails to decode is counted and skipped; the session goes on with the
            // next one.
            d->decodeErrorCount.fetch_add(1, std::memory_order_relaxed);
            KavCMedia_H264Decoder_freeFrames(&frames, count);
            continue;
        }
        pushFrames(d, frames, count, true);
    }
    // The decoder may hold finished frames, so it is flushed until it fails or yields none.
    // Packets still queued at the stop are not decoded.
    for (;;) {
        KavCMedia_ImageFrame_t **frames = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264Decoder_flush(d->decoder, &frames, &count) != KAV_OK || count == 0) {
            KavCMedia_H264Decoder_freeFrames(&frames, count);
            break;
        }
        pushFrames(d, frames, count, false);
    }
    return nullptr;
}

// The casts in these four adapters need `base` to lie at the very start of the decoded source;
// moving it within the struct would break them.
KavCMedia_FrameQueue_t *vGetFrameQueue(KavCMedia_VideoFrameSource_t *self) {
    return KavCMedia_RtspH264DecodedSource_getFrameQueue(reinterpret_cast<KavCMedia_RtspH264DecodedSource_t *>(self));
}
bool vIsSessionFailed(KavCMedia_VideoFrameSource_t *self) {
    return KavCMedia_RtspH264DecodedSource_isSessionFailed(
        reinterpret_cast<KavCMedia_RtspH264DecodedSource_t *>(self));
}
uint64_t vGetDroppedFrameCount(KavCMedia_VideoFrameSource_t *self) {
    return KavCMedia_RtspH264DecodedSource_getDroppedFrameCount(
        reinterpret_cast<KavCMedia_RtspH264DecodedSource_t *>(self));
}
// Only the local copy of the pointer is cleared, so the caller's pointer dangles afterwards.
void vDestroy(KavCMedia_VideoFrameSource_t *self) {
    auto *d = reinterpret_cast<KavCMedia_RtspH264DecodedSource_t *>(self);
    KavCMedia_RtspH264DecodedSource_destroy(&d);
}

// Filled by position, so the order must follow the table's member order.
const kav_c_media_video_frame_source_vtbl g_rtspH264DecodedSourceVideoFrameSourceVtbl = {
    vGetFrameQueue, vIsSessionFailed, vGetDroppedFrameCount, vDestroy};

}  // namespace

kav_c_status_t KavCMedia_RtspH264Source_create(const char *rtspUrl, uint32_t packetQueueCapacity,
                                               KavCMedia_RtspH264Source_t **out_source) {
    KAV_CHECK_PARAM(rtspUrl != NULL);
    KAV_CHECK_PARAM(packetQueueCapacity > 0);
    KAV_CHECK_PARAM(out_source != NULL);
    *out_source = nullptr;
    if (netutils_init() != 0) return KAV_ERR;
    void *mem = kav_mem_alloc(sizeof(KavCMedia_RtspH264Source_t));
    if (mem == nullptr) {
        // No object exists yet for destroy to work on, so the network initialisation is undone
        // here; later failures leave that to destroy.
        netutils_cleanup();
        return KAV_MEM_ERR;
    }
    auto *s = new (mem) KavCMedia_RtspH264Source_t{};
    // Comes before any step that can fail, because destroy stops and deinitialises the async
    // source in every case.
    KavCRtspAsyncSource_init(&s->asyncSource);
    kav_c_status_t st = KavCMedia_H264StreamAssembler_create(&s->assembler);
    if (st == KAV_OK) {
        s->packetQueue = KavCMedia_PacketQueue_create(packetQueueCapacity);
        if (s->packetQueue == nullptr) st = KAV_MEM_ERR;
    }
    if (st == KAV_OK) st = KavCRtspAsyncSource_start(&s->asyncSource, rtspUrl);
    if (st == KAV_OK) {
        // Started last: the thread uses the assembler, the queue and the async source at once.
        s->pumpThread = KavCThread_create(packetPumpThreadFunc, s);
        if (s->pumpThread == nullptr) {
            KavCRtspAsyncSource_stop(&s->asyncSource);
            st = KAV_ERR;
        }
    }
    if (st != KAV_OK) {
        // Also takes a half-built object, as the join is skipped when no thread was created.
        // *out_source stays null.
        KavCMedia_RtspH264Source_destroy(&s);
        return st;
    }
    *out_source = s;
    return KAV_OK;
}

void KavCMedia_RtspH264Source_destroy(KavCMedia_RtspH264Source_t **source) {
    if (source == nullptr || *source == nullptr) return;
    KavCMedia_RtspH264Source_t *s = *source;
    *source = nullptr;
    // Set before the join, which would otherwise wait for a loop that has no reason to end. A pump
    // caught in a push first finishes that wait, at most about 200 ms.
    s->stopRequested.store(1, std::memory_order_release);
    KavCRtspAsyncSource_stop(&s->asyncSource);
    if (s->pumpThread != nullptr) s->pumpThread->join(s->pumpThread);
    KavCMedia_PacketQueue_wakeAll(s->packetQueue);
    // The queue and the assembler may go only after the join, since the pump's final flush uses
    // both.
    KavCMedia_PacketQueue_destroy(&s->packetQueue);
    KavCMedia_H264StreamAssembler_destroy(&s->assembler);
    KavCRtspAsyncSource_deinit(&s->asyncSource);
    // The object was built by placement new in kav_mem_alloc memory, so it is destructed by hand
    // and then freed with the matching call.
    s->~KavCMedia_RtspH264Source_t();
    kav_mem_free(s);
    netutils_cleanup();
}

// The queue stays owned by the source and is freed by its destroy, so the pointer must not be used
// after that.
KavCMedia_PacketQueue_t *KavCMedia_RtspH264Source_getPacketQueue(KavCMedia_RtspH264Source_t *source) {
    return source != nullptr ? source->packetQueue : nullptr;
}

bool KavCMedia_RtspH264Source_isSessionFailed(const KavCMedia_RtspH264Source_t *source) {
    return source != nullptr && KavCRtspAsyncSource_isSessionFailed(&source->asyncSource);
}

// A relaxed read is enough for a plain statistic; it may lag behind the pump and orders no other
// data.
uint64_t KavCMedia_RtspH264Source_getDroppedPacketCount(const KavCMedia_RtspH264Source_t *source) {
    return source != nullptr ? source->droppedPacketCount.load(std::memory_order_relaxed) : 0;
}

// The one capacity sizes both queues: 8 allows 8 packets and 8 frames. The packet stage is already
// running while the decoder and the frame queue are built, so early packets collect in its queue.
kav_c_status_t KavCMedia_RtspH264DecodedSource_create(const char *rtspUrl, uint32_t frameQueueCapacity,
                                                      KavCMedia_RtspH264DecodedSource_t **out_source) {
    KAV_CHECK_PARAM(rtspUrl != NULL);
    KAV_CHECK_PARAM(frameQueueCapacity > 0);
    KAV_CHECK_PARAM(out_source != NULL);
    *out_source = nullptr;
    void *mem = kav_mem_alloc(sizeof(KavCMedia_RtspH264DecodedSource_t));
    if (mem == nullptr) return KAV_MEM_ERR;
    auto *d = new (mem) KavCMedia_RtspH264DecodedSource_t{};
    d->base.vtbl = &g_rtspH264DecodedSourceVideoFrameSourceVtbl;
    kav_c_status_t st = KavCMedia_RtspH264Source_create(rtspUrl, frameQueueCapacity, &d->packetSource);
    if (st == KAV_OK) st = KavCMedia_H264Decoder_create(&d->decoder);
    if (st == KAV_OK) {
        d->frameQueue = KavCMedia_FrameQueue_create(frameQueueCapacity);
        if (d->frameQueue == nullptr) st = KAV_MEM_ERR;
    }
    if (st == KAV_OK) {
        // Last step, because the thread uses the packet source, the decoder and the frame queue
        // from its start.
        d->pumpThread = KavCThread_create(decoderPumpThreadFunc, d);
        if (d->pumpThread == nullptr) st = KAV_ERR;
    }
    if (st != KAV_OK) {
        KavCMedia_RtspH264DecodedSource_destroy(&d);
        return st;
    }
    *out_source = d;
    return KAV_OK;
}

void KavCMedia_RtspH264DecodedSource_destroy(KavCMedia_RtspH264DecodedSource_t **source) {
    if (source == nullptr || *source == nullptr) return;
    KavCMedia_RtspH264DecodedSource_t *d = *source;
    *source = nullptr;
    d->stopRequested.store(1, std::memory_order_release);
    // Wakes a decoder thread waiting in its pop, so the join need not sit out the timeout. The
    // packet source is null when its own creation failed.
    if (d->packetSource != nullptr) KavCMedia_PacketQueue_wakeAll(d->packetSource->packetQueue);
    if (d->pumpThread != nullptr) d->pumpThread->join(d->pumpThread);
    // Must follow the join, as the decoder thread pops from this source's queue. This call then
    // stops and joins the packet pump.
    KavCMedia_RtspH264Source_destroy(&d->packetSource);
    KavCMedia_H264Decoder_destroy(&d->decoder);
    KavCMedia_FrameQueue_wakeAll(d->frameQueue);
    KavCMedia_FrameQueue_destroy(&d->frameQueue);
    d->~KavCMedia_RtspH264DecodedSource_t();
    kav_mem_free(d);
}

KavCMedia_FrameQueue_t *KavCMedia_RtspH264DecodedSource_getFrameQueue(KavCMedia_RtspH264DecodedSource_t *source) {
    return source != nullptr ? source->frameQueue : nullptr;
}

// Reports the packet stage's session only; decode errors do not show here but in their own
// counter.
bool KavCMedia_RtspH264DecodedSource_isSessionFailed(const KavCMedia_RtspH264DecodedSource_t *source) {
    return source != nullptr && KavCMedia_RtspH264Source_isSessionFailed(source->packetSource);
}

// Counts decoded frames refused by the frame queue; packets dropped before decoding are not
// included.
uint64_t KavCMedia_RtspH264DecodedSource_getDroppedFrameCount(const KavCMedia_RtspH264DecodedSource_t *source) {
    return source != nullptr ? source->droppedFrameCount.load(std::memory_order_relaxed) : 0;
}

uint64_t KavCMedia_RtspH264DecodedSource_getDecodeErrorCount(const KavCMedia_RtspH264DecodedSource_t *source) {
    return source != nullptr ? source->decodeErrorCount.load(std::memory_order_relaxed) : 0;
}

// Returns a view of the same object, not a second one: destroy it once, through either pointer.
KavCMedia_VideoFrameSource_t *KavCMedia_RtspH264DecodedSource_asVideoFrameSource(
    KavCMedia_RtspH264DecodedSource_t *source) {
    return source != nullptr ? &source->base : nullptr;
}
