// kavCNet/net/rtsp/KavCRtspAsyncSource.cpp
#include "kavCNet/net/rtsp/KavCRtspAsyncSource.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Runs an RTSP session on its own thread and hands the H.264 bytes to a consumer through a bounded
// byte queue. The session thread goes through connect, OPTIONS, DESCRIBE, SETUP and PLAY, then
// feeds received packets to the depacketizer, whose sink appends to the queue that drain empties.
// The queue fields are shared under queue_mutex, while the flags and counters read from other
// threads are atomics. The order of calls is init, start, stop, deinit: stop joins the thread, and
// deinit frees what that thread uses.
constexpr int32_t kReceiveSliceMs = 1000;
const uint8_t kStartCode[4] = {0, 0, 0, 1};

int32_t sinkIsOpen(void *) { return KAV_OK; }

// Appends under the queue mutex; the caller has checked the limit.
bool appendLocked(KavCRtspAsyncSource_t *src, const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
    // The live bytes are the queue_size bytes from queue_head on. With a capacity of 65536, head
    // 60000, 5000 live and 2000 new, need is 7000: it runs past the end at 67000 but fits the
    // buffer, so the live bytes move to the front.
    const size_t need = src->queue_size + an + bn;
    if (src->queue_head + need > src->queue_cap) {
        if (need <= src->queue_cap) {
            // Room enough once the drained bytes at the front are reused.
            std::memmove(src->queue_buf, src->queue_buf + src->queue_head, src->queue_size);
            src->queue_head = 0;
        } else {
            size_t cap = src->queue_cap == 0 ? 65536 : src->queue_cap * 2;
            while (cap < need) cap *= 2;
            // Doubling may overshoot the limit. The clamped size still covers need, because the
            // caller has checked that need is within the limit.
            if (cap > KAV_RTSP_BYTE_QUEUE_LIMIT) cap = KAV_RTSP_BYTE_QUEUE_LIMIT;
            // A fresh block takes just the live bytes, placed at its front. The old one is freed
            // after the copy, so a failed allocation leaves the queue as it was.
            auto *grown = static_cast<uint8_t *>(kav_mem_alloc(cap));
            if (grown == nullptr) return false;
            if (src->queue_size != 0) std::memcpy(grown, src->queue_buf + src->queue_head, src->queue_size);
            kav_mem_free(src->queue_buf);
            src->queue_buf = grown;
            src->queue_cap = cap;
            src->queue_head = 0;
        }
    }
    uint8_t *end = src->queue_buf + src->queue_head + src->queue_size;
    if (an != 0) std::memcpy(end, a, an);
    if (bn != 0) std::memcpy(end + an, b, bn);
    src->queue_size += an + bn;
    return true;
}

// The depacketizer writes a start code, then its unit. The start code is
// held back until the unit comes, so the pair is queued or dropped whole.
int32_t queueStreamWrite(void *stream, const void *buf, int32_t size) {
    auto *sink = static_cast<KavCRtspQueueSink_t *>(stream);
    KavCRtspAsyncSource_t *src = sink->owner;
    if (size <= 0) return 0;
    if (src == nullptr || src->queue_mutex == nullptr || buf == nullptr) return -1;
    const auto *bytes = static_cast<const uint8_t *>(buf);
    // A start code is known by its size and bytes alone. While one is pending, the same four bytes
    // are taken as a unit.
    if (!sink->pendingStart && size == 4 && std::memcmp(bytes, kStartCode, 4) == 0) {
        sink->pendingStart = true;
        return size;
    }
    const size_t prefix = sink->pendingStart ? 4 : 0;
    // Cleared before the unit can be dropped or fail, so its start code is never left over for the
    // next one.
    sink->pendingStart = false;
    const size_t total = prefix + static_cast<size_t>(size);
    kav::MutexGuard g(src->queue_mutex);
    // queue_size stays within the limit, so the subtraction cannot wrap. A dropped 1000-byte unit
    // adds 1004 with its start code.
    if (total > KAV_RTSP_BYTE_QUEUE_LIMIT - src->queue_size) {
        src->dropped_bytes.fetch_add(total, std::memory_order_relaxed);
        KavCLog(1, "[KavCRtspAsyncSource] queue backpressure -- dropping %d bytes (consumer not keeping up)\n",
                static_cast<int>(total));
        // Reports the full size although nothing was queued, so the depacketizer carries on; the
        // loss shows in dropped_bytes and the log. Running out of memory below returns -1 instead,
        // which writeNal turns into KAV_IO_ERR.
        return size;
    }
    if (!appendLocked(src, kStartCode, prefix, bytes, static_cast<size_t>(size))) return -1;
    return size;
}

// The entries are matched by position, so their order must follow the declaration of
// kav_c_stream_vtbl.
kav_c_stream_vtbl queue_sink_vtbl = {nullptr, sinkIsOpen, nullptr, queueStreamWrite, nullptr, nullptr,
                                     nullptr, nullptr,    nullptr, nullptr,          nullptr, nullptr};

// Runs on the session thread, inside the receive loop, with the source as userdata.
int asyncSourceOnRtp(const uint8_t *data, size_t len, void *userdata) {
    auto *src = static_cast<KavCRtspAsyncSource_t *>(userdata);
    const kav_c_status_t st = KavCRtpH264Depacketizer_processPacket(&src->depacketizer, data, len);
    // The depacketizer's counter is a plain integer of the session thread; this atomic copy is
    // what other threads may read.
    src->seq_gaps.store(src->depacketizer.seq_gap_count, std::memory_order_relaxed);
    // The marker ends an access unit. An access unit delimiter behind it
    // tells the assembler so at once; otherwise each picture would wait in
    // the assembler for the first bytes of the next one, a frame interval.
    if (st != KAV_PARAM_ERR && len >= 12 && (data[1] & 0x80) != 0 && src->queue_sink != nullptr) {
        // 0x09 is unit type 9, the access unit delimiter. In 0xF0 the top three bits allow any
        // slice type and the next is the stop bit. It bypasses writeNal, so nal_count does not
        // include it.
        static const uint8_t kAud[2] = {0x09, 0xF0};
        if (KavCStream_write(src->queue_sink, kStartCode, 4) == 4) KavCStream_write(src->queue_sink, kAud, 2);
    }
    return st;
}

// The URL SETUP goes to: the SDP's control URL (none: the empty text)
// resolved against the Content-Base or the request URL. False when it does
// not fit.
bool controlUrl(const KavCRtspAsyncSource_t *src, char *out, size_t cap) {
    const char *control = src->sdp.control_url != nullptr ? src->sdp.control_url : "";
    const char *base = src->rtsp.content_base != nullptr ? src->rtsp.content_base : src->rtsp_url;
    return KavCRtspClient_controlUrl(base, control, out, cap);
}

// The acquire load pairs with the release store in KavCRtspAsyncSource_stop.
bool stopping(const KavCRtspAsyncSource_t *src) { return src->stop_requested.load(std::memory_order_acquire) != 0; }

// The flag goes up before the close, so a consumer need not wait for the connection to be closed
// to see the failure.
void failAndClose(KavCRtspAsyncSource_t *src) {
    src->session_failed.store(1, std::memory_order_release);
    KavCRtspClient_close(&src->rtsp);
}

// Walks the handshake in order and then receives until stopped. After a failed step the stop flag
// decides the outcome: if set, the connection is closed quietly, otherwise session_failed is
// raised too. A failed OPTIONS alone does not end the session.
void runSession(KavCRtspAsyncSource_t *src) {
    KavCRtspClient_t *rc = &src->rtsp;
    const kav_c_status_t connected = KavCRtspClient_connect(rc, src->rtsp_url);
    if (connected == KAV_SHUTDOWN) return;  // the owner stopped it: nothing failed
    if (connected != KAV_OK) {
        // A URL with user information is refused before anything is sent,
        // and is not written to the log either.
        char host[256];
        uint16_t port = 0;
        const bool safe = KavCRtspClient_parseUrl(src->rtsp_url, host, sizeof host, &port) == KAV_OK;
        KavCLog(0, "[KavCRtspAsyncSource] connect failed for '%s'\n", safe ? src->rtsp_url : "(refused URL)");
        src->session_failed.store(1, std::memory_order_release);
        return;
    }
    // A step cut short by the stop flag ends the session quietly: the owner
    // stopped it, nothing failed.
    if (KavCRtspClient_options(rc) != KAV_OK && !stopping(src)) {
        KavCLog(1, "[KavCRtspAsyncSource] OPTIONS failed -- continuing anyway\n");
    }
    if (KavCRtspClient_describe(rc, &src->sdp) != KAV_OK) {
        if (stopping(src)) {
            KavCRtspClient_close(rc);
            return;
        }
        KavCLog(0, "[KavCRtspAsyncSource] DESCRIBE failed, or no usable H264 video section\n");
        failAndClose(src);
        return;
    }
    char url[KAV_RTSP_URL_MAX];
    if (!controlUrl(src, url, sizeof url)) {
        KavCLog(0, "[KavCRtspAsyncSource] control URL does not fit %d bytes\n", static_cast<int>(sizeof url));
        failAndClose(src);
        return;
    }
    if (KavCRtspClient_setup(rc, url) != KAV_OK) {
        if (stopping(src)) {
            KavCRtspClient_close(rc);
            return;
        }
        // The URL can come from the server's SDP, so one with control characters is kept out of
        // the log.
        KavCLog(0, "[KavCRtspAsyncSource] SETUP failed for '%s'\n",
                KavCRtspClient_hasControlChars(url) ? "(control characters)" : url);
        failAndClose(src);
        return;
    }
    // Done before PLAY so that SPS and PPS stand in the queue ahead of units from packets. The
    // status does not end the session: with a null set nothing is written and the session goes on.
    KavCRtpH264Depacketizer_writeParameterSets(&src->depacketizer, src->sdp.sps, src->sdp.sps_len, src->sdp.pps,
                                               src->sdp.pps_len);
    if (KavCRtspClient_play(rc) != KAV_OK) {
        if (stopping(src)) {
            // SETUP has succeeded by now, so the server holds a session to tear down; the earlier
            // exits only close the connection.
            KavCRtspClient_teardown(rc);
            KavCRtspClient_close(rc);
            return;
        }
        KavCLog(0, "[KavCRtspAsyncSource] PLAY failed\n");
        failAndClose(src);
        return;
    }
    while (!stopping(src)) {
        // A result of zero or more leads back to the stop test. A negative one marks the session
        // failed and leaves the loop, and the teardown below still runs.
        if (KavCRtspClient_receiveLoop(rc, asyncSourceOnRtp, src, kReceiveSliceMs, 0) < 0) {
            KavCLog(1, "[KavCRtspAsyncSource] receive loop reported an error -- stopping\n");
            src->session_failed.store(1, std::memory_order_release);
            break;
        }
    }
    KavCRtspClient_teardown(rc);
    KavCRtspClient_close(rc);
}

void *asyncSourceThreadFunc(void *arg) {
    auto *src = static_cast<KavCRtspAsyncSource_t *>(arg);
    runSession(src);
    // Cleared last, so a 0 means the session is over. The thread handle stays until stop joins it.
    src->thread_running.store(0, std::memory_order_release);
    return nullptr;
}

}  // namespace

// Zeroes raw memory, then constructs the atomics in place, so a source in use must not be passed:
// its buffers would be lost. Afterwards the record must stay at its address, because
// rtsp.stop_flag and the sink's owner point into it.
void KavCRtspAsyncSource_init(KavCRtspAsyncSource_t *src) {
    if (src == nullptr) return;
    std::memset(static_cast<void *>(src), 0, sizeof *src);
    new (&src->stop_requested) std::atomic<int>(0);
    new (&src->thread_running) std::atomic<int>(0);
    new (&src->session_failed) std::atomic<int>(0);
    new (&src->dropped_bytes) std::atomic<uint64_t>(0);
    new (&src->seq_gaps) std::atomic<uint32_t>(0);
    KavCRtspClient_init(&src->rtsp);
    src->rtsp.stop_flag = &src->stop_requested;
    KavCSdpSession_init(&src->sdp);
    src->queue_sink = static_cast<KavCRtspQueueSink_t *>(kav_mem_alloc(sizeof(KavCRtspQueueSink_t)));
    if (src->queue_sink != nullptr) {
        src->queue_sink->stream.vtbl = &queue_sink_vtbl;
        src->queue_sink->stream.base = nullptr;
        src->queue_sink->owner = src;
        src->queue_sink->pendingStart = false;
    }
    KavCRtpH264Depacketizer_init(&src->depacketizer, src->queue_sink);
    src->queue_mutex = KavCMutex_create();
    // Init returns no status, so a missing mutex shows only later: sink writes return -1 and drain
    // returns 0.
    if (src->queue_sink != nullptr && src->queue_mutex == nullptr) src->queue_sink->owner = nullptr;
}

// Refused while a thread handle exists, even if the session has ended by itself; stop has to clear
// the handle first.
kav_c_status_t KavCRtspAsyncSource_start(KavCRtspAsyncSource_t *src, const char *rtsp_url) {
    if (src == nullptr || rtsp_url == nullptr || src->thread != nullptr) return KAV_PARAM_ERR;
    const size_t n = std::strlen(rtsp_url);
    // The thread reads the URL throughout the session, so it gets its own copy and the caller's
    // text may go once this returns.
    auto *copy = static_cast<char *>(kav_mem_alloc(n + 1));
    if (copy == nullptr) return KAV_MEM_ERR;
    std::memcpy(copy, rtsp_url, n + 1);
    kav_mem_free(src->rtsp_url);
    src->rtsp_url = copy;
    src->stop_requested.store(0);
    src->session_failed.store(0);
    // The flags are set before the thread exists. Set afterwards, this 1 could overwrite the 0 of
    // a session that had already ended.
    src->thread_running.store(1);
    src->thread = KavCThread_create(asyncSourceThreadFunc, src);
    if (src->thread == nullptr) {
        src->thread_running.store(0);
        kav_mem_free(src->rtsp_url);
        src->rtsp_url = nullptr;
        return KAV_ERR;
    }
    return KAV_OK;
}

// Blocks until the session thread has returned, so it must not be called from that thread. A
// second call does nothing, and bytes still queued can be drained afterwards.
void KavCRtspAsyncSource_stop(KavCRtspAsyncSource_t *src) {
    if (src == nullptr || src->thread == nullptr) return;
    src->stop_requested.store(1, std::memory_order_release);
    src->thread->join(src->thread);
    src->thread = nullptr;
}

// Takes the oldest bytes without waiting for more: with 5000 queued and room for 4096, two calls
// return 4096 and 904, so a unit may be split between calls. An empty queue and bad arguments both
// give 0; whether the session failed must be asked separately.
size_t KavCRtspAsyncSource_drain(KavCRtspAsyncSource_t *src, uint8_t *out_buf, size_t out_buf_cap) {
    if (src == nullptr || out_buf == nullptr || out_buf_cap == 0 || src->queue_mutex == nullptr) return 0;
    kav::MutexGuard g(src->queue_mutex);
    const size_t n = src->queue_size < out_buf_cap ? src->queue_size : out_buf_cap;
    if (n == 0) return 0;
    std::memcpy(out_buf, src->queue_buf + src->queue_head, n);
    src->queue_head += n;
    src->queue_size -= n;
    // An empty queue starts again at the front, which spares appendLocked a later move.
    if (src->queue_size == 0) src->queue_head = 0;
    return n;
}

// The thread must have been joined by stop, since the queue, mutex and sink it uses are freed
// here. The depacketizer does not own the sink, so the sink is freed separately.
void KavCRtspAsyncSource_deinit(KavCRtspAsyncSource_t *src) {
    if (src == nullptr) return;
    kav_mem_free(src->rtsp_url);
    src->rtsp_url = nullptr;
    kav_mem_free(src->queue_buf);
    src->queue_buf = nullptr;
    src->queue_head = src->queue_size = src->queue_cap = 0;
    if (src->queue_mutex != nullptr) src->queue_mutex->destroy(src->queue_mutex);
    src->queue_mutex = nullptr;
    KavCRtpH264Depacketizer_deinit(&src->depacketizer);
    kav_mem_free(src->queue_sink);
    src->queue_sink = nullptr;
    KavCSdpSession_deinit(&src->sdp);
    KavCRtspClient_close(&src->rtsp);
    KavCRtspClient_deinit(&src->rtsp);
}

bool KavCRtspAsyncSource_isSessionFailed(const KavCRtspAsyncSource_t *src) {
    return src != nullptr && src->session_failed.load(std::memory_order_acquire) != 0;
}

// Raises the flag the session itself uses, without stopping the thread. The next successful launch
// through start begins with it cleared.
void KavCRtspAsyncSource_markFailed(KavCRtspAsyncSource_t *src) {
    if (src != nullptr) src->session_failed.store(1, std::memory_order_release);
}

// Relaxed order is enough because the number guards no other data.
uint64_t KavCRtspAsyncSource_getDroppedBytes(const KavCRtspAsyncSource_t *src) {
    return src != nullptr ? src->dropped_bytes.load(std::memory_order_relaxed) : 0;
}

// Gives the count as of the last packet handled.
uint32_t KavCRtspAsyncSource_getSequenceGaps(const KavCRtspAsyncSource_t *src) {
    return src != nullptr ? src->seq_gaps.load(std::memory_order_relaxed) : 0;
}
