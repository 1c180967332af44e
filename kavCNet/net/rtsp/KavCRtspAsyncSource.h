// kavCNet/net/rtsp/KavCRtspAsyncSource.h
#pragma once
#include "kavCCoreLib/io/KavCStream.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCNet/net/rtsp/KavCRtpH264Depacketizer.h"
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// An RTSP session on a thread of its own: OPTIONS, DESCRIBE, SETUP, PLAY,
// then every interleaved RTP packet through the H.264 depacketizer into a
// bounded byte queue of Annex B bytes that a consumer drains; TEARDOWN when
// stopped. Failures show only through the session-failed flag and the log.
//
// The byte queue holds at most 4 MiB and keeps NAL units whole: a start code
// and its unit are queued or dropped together, and dropped bytes are
// counted. Stopping returns within about half a second whatever the server
// or the name service does: every wait checks the stop flag every 100 ms
// (name resolution runs on a helper that a stop leaves behind), and TEARDOWN
// waits at most 300 ms in all.

enum : size_t { KAV_RTSP_BYTE_QUEUE_LIMIT = 4194304u };

struct KavCRtspAsyncSource;

// The depacketizer's sink: a stream record followed by its owner.
typedef struct KavCRtspQueueSink {
    kav_c_stream stream;
    struct KavCRtspAsyncSource *owner;
    bool pendingStart;  // a start code written, its unit not yet
} KavCRtspQueueSink_t;

typedef struct KavCRtspAsyncSource {
    KavCRtspClient_t rtsp;
    KavCRtpH264Depacketizer_t depacketizer;
    KavCSdpSession_t sdp;
    char *rtsp_url;
    KavCRtspQueueSink_t *queue_sink;
    KavCThread_t *thread;
    KavCMutex_t *queue_mutex;
    uint8_t *queue_buf;
    size_t queue_head;  // first held byte: a drain never moves the backlog
    size_t queue_size;  // bytes held from queue_head
    size_t queue_cap;
    std::atomic<int> stop_requested;
    std::atomic<int> thread_running;
    std::atomic<int> session_failed;
    std::atomic<uint64_t> dropped_bytes;
    std::atomic<uint32_t> seq_gaps;  // the depacketizer's gap count, readable from any thread
} KavCRtspAsyncSource_t;

void KavCRtspAsyncSource_init(KavCRtspAsyncSource_t *src);
// 8 for null arguments or a running thread; 2 without memory; 1 when the
// thread cannot be started.
kav_c_status_t KavCRtspAsyncSource_start(KavCRtspAsyncSource_t *src, const char *rtsp_url);
void KavCRtspAsyncSource_stop(KavCRtspAsyncSource_t *src);
// Copies up to out_buf_cap bytes from the head of the byte queue: the count.
size_t KavCRtspAsyncSource_drain(KavCRtspAsyncSource_t *src, uint8_t *out_buf, size_t out_buf_cap);
void KavCRtspAsyncSource_deinit(KavCRtspAsyncSource_t *src);  // the thread must be stopped
bool KavCRtspAsyncSource_isSessionFailed(const KavCRtspAsyncSource_t *src);
void KavCRtspAsyncSource_markFailed(KavCRtspAsyncSource_t *src);
uint64_t KavCRtspAsyncSource_getDroppedBytes(const KavCRtspAsyncSource_t *src);
uint32_t KavCRtspAsyncSource_getSequenceGaps(const KavCRtspAsyncSource_t *src);
