// kavCMedia/rtsp/KavCMediaRtspH264Source.h
#pragma once
#include "kavCMedia/frame/KavCMediaFrameQueue.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCNet/net/rtsp/KavCRtspAsyncSource.h"

#include <atomic>
#include <cstdint>

// An "rtsp://" H.264 stream as media records, each layer on its own thread:
// the RTSP session (KavCRtspAsyncSource_t) fills a byte queue; the packet
// source's assembler thread turns it into access-unit packets in a packet
// queue; the decoded source's decoder thread turns those into frames in a
// frame queue. Loss is counted, never reported: what cannot be queued within
// 200 ms is released and counted. A session that failed stays failed; the
// consumer sees it through isSessionFailed. Destroying a source returns
// within about half a second whatever the server does.

typedef struct KavCMedia_VideoFrameSource KavCMedia_VideoFrameSource_t;

typedef struct kav_c_media_video_frame_source_vtbl {
    KavCMedia_FrameQueue_t *(*getFrameQueue)(KavCMedia_VideoFrameSource_t *self);
    bool (*isSessionFailed)(KavCMedia_VideoFrameSource_t *self);
    uint64_t (*getDroppedFrameCount)(KavCMedia_VideoFrameSource_t *self);
    void (*destroy)(KavCMedia_VideoFrameSource_t *self);
} kav_c_media_video_frame_source_vtbl;

struct KavCMedia_VideoFrameSource {
    const kav_c_media_video_frame_source_vtbl *vtbl;
};

typedef struct KavCMedia_RtspH264Source {
    KavCRtspAsyncSource_t asyncSource;  // first: the source can be used as one
    KavCMedia_H264StreamAssembler_t *assembler;
    KavCMedia_PacketQueue_t *packetQueue;
    KavCThread_t *pumpThread;
    std::atomic<int> stopRequested;
    uint64_t nextSequenceNumber;
    std::atomic<uint64_t> droppedPacketCount;
} KavCMedia_RtspH264Source_t;

typedef struct KavCMedia_RtspH264DecodedSource {
    KavCMedia_VideoFrameSource_t base;  // first
    KavCMedia_RtspH264Source_t *packetSource;
    KavCMedia_H264Decoder_t *decoder;
    KavCMedia_FrameQueue_t *frameQueue;
    KavCThread_t *pumpThread;
    std::atomic<int> stopRequested;
    std::atomic<uint64_t> droppedFrameCount;
    std::atomic<uint64_t> decodeErrorCount;
} KavCMedia_RtspH264DecodedSource_t;

// 0 also for an unreachable host (the session-failed flag follows); 8 for
// bad arguments, 1 when the socket layer or a thread cannot start, 2 memory.
kav_c_status_t KavCMedia_RtspH264Source_create(const char *rtspUrl, uint32_t packetQueueCapacity,
                                               KavCMedia_RtspH264Source_t **out_source);
void KavCMedia_RtspH264Source_destroy(KavCMedia_RtspH264Source_t **source);
KavCMedia_PacketQueue_t *KavCMedia_RtspH264Source_getPacketQueue(KavCMedia_RtspH264Source_t *source);
bool KavCMedia_RtspH264Source_isSessionFailed(const KavCMedia_RtspH264Source_t *source);
uint64_t KavCMedia_RtspH264Source_getDroppedPacketCount(const KavCMedia_RtspH264Source_t *source);

kav_c_status_t KavCMedia_RtspH264DecodedSource_create(const char *rtspUrl, uint32_t frameQueueCapacity,
                                                      KavCMedia_RtspH264DecodedSource_t **out_source);
// No other thread may be inside a pop on the frame queue.
void KavCMedia_RtspH264DecodedSource_destroy(KavCMedia_RtspH264DecodedSource_t **source);
KavCMedia_FrameQueue_t *KavCMedia_RtspH264DecodedSource_getFrameQueue(KavCMedia_RtspH264DecodedSource_t *source);
bool KavCMedia_RtspH264DecodedSource_isSessionFailed(const KavCMedia_RtspH264DecodedSource_t *source);
uint64_t KavCMedia_RtspH264DecodedSource_getDroppedFrameCount(const KavCMedia_RtspH264DecodedSource_t *source);
uint64_t KavCMedia_RtspH264DecodedSource_getDecodeErrorCount(const KavCMedia_RtspH264DecodedSource_t *source);
KavCMedia_VideoFrameSource_t *KavCMedia_RtspH264DecodedSource_asVideoFrameSource(
    KavCMedia_RtspH264DecodedSource_t *source);
