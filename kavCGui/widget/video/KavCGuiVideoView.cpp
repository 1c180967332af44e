// kavCGui/widget/video/KavCGuiVideoView.cpp
#include "kavCGui/widget/video/KavCGuiVideoView.h"

#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/queue/KavCSyncBufferQueue.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/notification/KavCGuiNotification.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/video/KavCGui3DCanvas.h"
#include "kavCGui/widget/video/KavCGuiVideoSource_internal.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/image/KavCMediaImageScale.h"

#include <atomic>
#include <cstring>
#include <new>

// Plays H.264 from a file, an RTSP session or pushed bytes inside a widget. Opening builds a
// worker record and starts a thread that decodes and leaves its newest picture in a slot guarded
// by the record's lock. A posted ring makes the show timer due, and its tick takes the picture on
// the GUI thread and gives it to the video canvas or, without a video layer, to an image child.
// Stop, pause, end and failure travel as atomics. Closing stops and joins the thread before it
// frees the record.
enum : int32_t { kKindFile = 0, kKindRtsp = 1, kKindPushed = 2 };

// The one record the worker thread and the GUI thread share.
struct KavCGuiVideoWorker_t {
    // The fields from here to accelerated are set before the thread starts and stay unchanged
    // while it runs, so the worker reads them without the lock. A new frame rate or loop setting
    // on the view thus takes effect at the next open.
    int32_t kind;
    char *source;  // file path or URL (owned); null for a pushed stream
    uint32_t frame_rate;
    uint8_t loop;
    uint8_t accelerated;
    KavCThread_t *thread;
    KavCSyncBufferQueue_t *queue;  // pushed items; also what every wait of the worker sleeps on
    KavCMutex_t *lock;
    // Guarded by `lock`.
    KavCMedia_ImageFrame_t *pending_frame;  // one reference held
    // At most one of pending_frame and pending_pixels is set: a frame for the video layer, or
    // converted pixels.
    uint8_t *pending_pixels;                // BGRA (owned)
    int32_t pending_w, pending_h;
    // The size of the decoded picture. The pending size describes the pixels, which may have been
    // scaled down, and is 0 x 0 for a frame.
    int32_t source_w, source_h;
    uint64_t sequence;  // of the pushed item that brought the picture
    uint8_t new_picture;
    int32_t view_w, view_h;
    // Payload bytes of the pushed items not yet finished, without their headers. The item being
    // decoded still counts.
    uint32_t queued_bytes;
    // Read without the lock on both sides.
    std::atomic<bool> stop;
    std::atomic<bool> paused;
    std::atomic<bool> ended;
    std::atomic<bool> failed;
};

namespace {

constexpr uint32_t kShowPeriodMs = 10;
// Bounds a single wait, so a worker looks at its flags again after at most this long.
constexpr uint32_t kPopWaitMs = 100;
constexpr uint32_t kPauseStepMs = 20;
constexpr int32_t kMaxPictureSide = 8192;
constexpr int32_t kMaxImageSide = 2047;  // what the image child's descriptor holds
// Pictures with at least this many rows are taken as BT.709, lower ones as BT.601.
constexpr int32_t kBt709Rows = 720;
constexpr size_t kItemHeader = 5;  // uint32 length, uint8 flag (1 access unit, 0 raw bytes)
constexpr int32_t kFileBlock = 65536;
constexpr uint32_t kRtspQueue = 4;

#if defined(KAV_TEST_HOOKS)
std::atomic<bool> hold_workers{false};
std::atomic<KavCGuiVideoViewStageCb_t> stage_cb{nullptr};
std::atomic<void *> stage_user{nullptr};

// Times one stage of the worker for the test hook; free when nobody listens.
class StageTimer {
public:
    // The callback is read once, so start and end of a measurement agree even if the hook changes
    // in between.
    explicit StageTimer(int32_t stage) : stage_(stage), cb_(stage_cb.load()) {
        if (cb_ != nullptr) start_ = KavCMonotonicClock_now();
    }
    // Reports at most once. A timer whose stage is left early is never told it is done and reports
    // nothing.
    void done() {
        if (cb_ != nullptr) cb_(stage_user.load(), stage_, KavCMonotonicClock_elapsedUs(start_));
        cb_ = nullptr;
    }

private:
    int32_t stage_;
    KavCGuiVideoViewStageCb_t cb_;
    KavCMonotonicTick_t start_ = 0;
};
#else
struct StageTimer {
    explicit StageTimer(int32_t) {}
    void done() {}
};
#endif

// The views alive, for the ring below (GUI thread only).
KavCGuiVideoView_t *views_alive = nullptr;
// A ring is posted and has not run yet: one at a time is enough, as it
// serves every view.
std::atomic<bool> ring_posted{false};

void viewConstructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void viewDestructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);

KavCGuiVideoView_t *viewOf(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiVideoView_t *>(obj); }
const KavCGuiVideoView_t *viewOf(const KavCGuiObject_t *obj) {
    return reinterpret_cast<const KavCGuiVideoView_t *>(obj);
}
bool viewIs(const KavCGuiObject_t *obj) {
    return obj != nullptr && kav_gui_obj_check_type(obj, &KavCGuiVideoView_class);
}

// ---- the worker's side ----------------------------------------------------

// Waits up to `ms` on the worker's queue (which only a pushed stream fills
// and closing wakes); false when the worker must stop.
bool workerWait(KavCGuiVideoWorker_t *w, uint32_t ms) {
    if (w->stop.load()) return false;
    void *item = nullptr;
    // Pushes are refused unless the view is open on a pushed stream, so nothing arrives here.
    if (KavCSyncBufferQueue_popTimeout(w->queue, ms, &item) == KAV_OK) kav_mem_free(item);
    // Read again, because closing ends the wait early.
    return !w->stop.load();
}

// On the GUI thread, the loop step after a picture was handed over: its show
// timer is made due, so the timer handler of this same step shows it rather
// than the timer's next period (half a period of delay on average).
void viewRung(void *) {
    // Cleared before the walk, so a picture handed over from here on posts a ring of its own
    // instead of relying on this one.
    ring_posted.store(false);
    for (KavCGuiVideoView_t *v = views_alive; v != nullptr; v = v->next_alive) {
        if (v->show_timer != nullptr && v->worker != nullptr) kav_timer_ready(v->show_timer);
    }
}

// A loop that does not run posted callbacks still shows the picture at the
// show timer's next period.
void workerRing() {
    // The exchange tests and claims in one step, so of several workers arriving together only one
    // posts.
    if (ring_posted.exchange(true)) return;
    // If the post fails the claim is given back; otherwise no later picture could ring.
    if (!KavCGuiApplication_post(viewRung, nullptr)) ring_posted.store(false);
}

// Replaces the waiting picture; what it replaces is freed outside the lock.
void workerHandOff(KavCGuiVideoWorker_t *w, KavCMedia_ImageFrame_t *frame, uint8_t *pixels, int32_t pw, int32_t ph,
                   int32_t sw, int32_t sh, uint64_t sequence) {
    KavCMedia_ImageFrame_t *oldFrame;
    uint8_t *oldPixels;
    {
        // The slot is one picture deep: when the GUI thread is slower than the decoder, the older
        // picture is dropped and the newest is shown. The slot takes over the caller's frame
        // reference or pixel buffer.
        kav::MutexGuard g(w->lock);
        oldFrame = w->pending_frame;
        oldPixels = w->pending_pixels;
        w->pending_frame = frame;
        w->pending_pixels = pixels;
        w->pending_w = pw;
        w->pending_h = ph;
        w->source_w = sw;
        w->source_h = sh;
        w->sequence = sequence;
        w->new_picture = 1;
    }
    KavCMedia_ImageFrame_release(&oldFrame);
    kav_mem_free(oldPixels);
    // Comes after the slot is filled, so that the tick it causes finds the picture.
    workerRing();
}

// Swaps red and blue and forces the alpha, for a pixel loaded on a little-endian machine. The
// bytes 11 22 33 44 (hex) load as 0x44332211, become 0xFF112233 and are stored as 33 22 11 FF.
inline uint32_t opaqueBgraOf(uint32_t rgba) {
    return 0xFF000000u | ((rgba & 0xFFu) << 16) | (rgba & 0xFF00u) | ((rgba >> 16) & 0xFFu);
}

// RGBA to BGRA with opaque alpha, in place. Eight pixels a step: a block of
// fixed size is one the compiler turns into vector operations.
void workerToBgra(uint8_t *px, size_t count) {
    size_t i = 0;
    // i never passes count, so the subtraction cannot wrap. 19 pixels take two steps of eight and
    // leave three for the second loop.
    for (; count - i >= 8; i += 8) {
        uint32_t v[8];
        // Copying in and out avoids any demand on the alignment of px.
        std::memcpy(v, px + i * 4, sizeof v);
        for (uint32_t &p : v) p = opaqueBgraOf(p);
        std::memcpy(px + i * 4, v, sizeof v);
    }
    for (; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, px + i * 4, 4);
        v = opaqueBgraOf(v);
        std::memcpy(px + i * 4, &v, 4);
    }
}

// Makes a decoded picture the one waiting for the show timer. Pictures of
// an unexpected shape, and any that cannot be converted, are dropped.
void workerPublish(KavCGuiVideoWorker_t *w, const KavCMedia_ImageFrame_t *frame) {
    const uint32_t fw = KavCMedia_ImageFrame_getWidth(frame), fh = KavCMedia_ImageFrame_getHeight(frame);
    const uint32_t planes = KavCMedia_ImageFrame_getPlaneCount(frame);
    // These limits come before the casts and the size calculation: at most 8192 x 8192 x 4 =
    // 268435456 bytes are asked for below.
    if (fw < 1 || fw > kMaxPictureSide || fh < 1 || fh > kMaxPictureSide || planes < 1 || planes > 3) return;
    const int32_t width = static_cast<int32_t>(fw), height = static_cast<int32_t>(fh);
    const uint64_t sequence = KavCMedia_ImageFrame_getSequenceNumber(frame);
    if (w->accelerated && KavCMedia_ImageFrame_getPixelFormat(frame) == KAV_MEDIA_PIXEL_FORMAT_YUV420P) {
        // The layer can take these planes as they are, so the frame is shared by reference instead
        // of copied. The caller still releases its own reference.
        KavCMedia_ImageFrame_t *ref = KavCMedia_ImageFrame_retain(const_cast<KavCMedia_ImageFrame_t *>(frame));
        if (ref != nullptr) workerHandOff(w, ref, nullptr, 0, 0, width, height, sequence);
        return;
    }
    StageTimer converting(KAV_VIDEO_VIEW_STAGE_CONVERT);
    // Deeper samples are reduced to 8 bits first: the converter takes 8-bit formats only.
    KavCMedia_FramePlanes8 p8;
    if (KavCMedia_PixelConvert_framePlanes8(frame, &p8) != KAV_OK) return;
    const size_t bytes = static_cast<size_t>(fw) * fh * 4u;
    uint8_t *rgba = static_cast<uint8_t *>(kav_mem_alloc(bytes));
    if (rgba == nullptr) return;
    const KavCMedia_YuvColorSpace_t space =
        height >= kBt709Rows ? KAV_MEDIA_YUV_COLOR_SPACE_BT709 : KAV_MEDIA_YUV_COLOR_SPACE_BT601;
    if (KavCMedia_PixelConvert_toRgbaWithColorSpace(p8.format, fw, fh, p8.planes, p8.strides, space,
                                                    KAV_MEDIA_YUV_RANGE_LIMITED, rgba, fw * 4u) != KAV_OK) {
        kav_mem_free(rgba);
        return;
    }
    int32_t ow = width, oh = height;
    if (!w->accelerated) {
        // Without a video layer the picture is scaled down here, on the worker, to spare the GUI
        // thread. The view's size is the one the last show tick left, so a resize counts from a
        // later picture on.
        int32_t bw, bh;
        {
            kav::MutexGuard g(w->lock);
            bw = w->view_w;
            bh = w->view_h;
        }
        // A size that is empty or too large falls back to 2047, so the result always fits the
        // image descriptor.
        if (bw < 1 || bw > kMaxImageSide) bw = kMaxImageSide;
        if (bh < 1 || bh > kMaxImageSide) bh = kMaxImageSide;
        _KavCGuiVideoView_fitSize(width, height, bw, bh, &ow, &oh);
        if (ow != width || oh != height) {
            uint8_t *scaled = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(ow) * static_cast<size_t>(oh) * 4u));
            const bool ok = scaled != nullptr &&
                            KavCMedia_ImageScale_rgba(rgba, fw, fh, scaled, static_cast<uint32_t>(ow),
                                                      static_cast<uint32_t>(oh)) == KAV_OK;
            // The unscaled pixels are finished with in either case; if scaling failed, the picture
            // is dropped.
            kav_mem_free(rgba);
            if (!ok) {
                kav_mem_free(scaled);
                return;
            }
            rgba = scaled;
        }
    }
    // Done after the scaling, so that only the pixels that are kept get converted.
    workerToBgra(rgba, static_cast<size_t>(ow) * static_cast<size_t>(oh));
    converting.done();
    // Passes both sizes: the buffer's own, and the decoded one that the view reports to its users.
    workerHandOff(w, nullptr, rgba, ow, oh, width, height, sequence);
}

// Decodes one access unit; the last picture it finishes is published unless
// paused. A decoding error counts as no pictures.
void workerDecode(KavCGuiVideoWorker_t *w, KavCMedia_H264Decoder_t *decoder, const KavCMedia_Packet_t *packet) {
    KavCMedia_ImageFrame_t **frames = nullptr;
    uint32_t count = 0;
    StageTimer decoding(KAV_VIDEO_VIEW_STAGE_DECODE);
    const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(decoder, packet, &frames, &count);
    if (st == KAV_OK && count > 0) decoding.done();
    // Decoding goes on during a pause, because later H.264 pictures are predicted from earlier
    // ones; only the publishing is skipped. If one packet finishes three pictures, the third is
    // shown and the first two are passed over.
    if (st == KAV_OK && count > 0 && !w->paused.load()) workerPublish(w, frames[count - 1]);
    // A published frame survives this through the reference that workerPublish retained.
    KavCMedia_H264Decoder_freeFrames(&frames, count);
}

void workerDecodeBytes(KavCGuiVideoWorker_t *w, KavCMedia_H264Decoder_t *decoder, uint8_t *data, uint32_t len,
                       uint64_t sequence) {
    KavCMedia_Packet_t *packet = nullptr;
    // The packet refers to bytes inside the queue item, so it is released here, before the caller
    // frees that item.
    if (KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, data, len, nullptr, nullptr,
                              &packet) != KAV_OK) {
        return;
    }
    // The picture's frame carries it back, so a shown picture names its item.
    KavCMedia_Packet_setSequenceNumber(packet, sequence);
    workerDecode(w, decoder, packet);
    KavCMedia_Packet_release(&packet);
}

// Runs until it is stopped. Data that cannot be decoded does not end it; only a decoder or
// assembler that cannot be created does.
void workerRunPushed(KavCGuiVideoWorker_t *w) {
    KavCMedia_H264Decoder_t *decoder = nullptr;
    KavCMedia_H264StreamAssembler_t *assembler = nullptr;
    if (KavCMedia_H264Decoder_create(&decoder) != KAV_OK ||
        KavCMedia_H264StreamAssembler_create(&assembler) != KAV_OK) {
        // The loop is then skipped, and the cleanup after it disposes of whichever of the two was
        // made.
        w->failed.store(true);
    }
    uint64_t sequence = 0;
    while (!w->stop.load() && !w->failed.load()) {
#if defined(KAV_TEST_HOOKS)
        if (hold_workers.load()) {
            kav_sleepms(1);
            continue;
        }
#endif
        void *item = nullptr;
        if (KavCSyncBufferQueue_popTimeout(w->queue, kPopWaitMs, &item) != KAV_OK) continue;
#if defined(KAV_TEST_HOOKS)
        // The hold may have been set while the pop was waiting. The item goes back to the front,
        // which keeps the order, and it has not been numbered yet.
        if (hold_workers.load()) {
            while (KavCSyncBufferQueue_pushFront(w->queue, item) != KAV_OK) kav_sleepms(1);
            continue;
        }
#endif
        // Numbers the items from 1 in the order they were pushed, which leaves 0 to mean that no
        // picture was shown.
        ++sequence;
        uint8_t *bytes = static_cast<uint8_t *>(item);
        uint32_t len;
        // The length is in the machine's own byte order, just as viewPush copied it in.
        std::memcpy(&len, bytes, 4);
        uint8_t *data = bytes + kItemHeader;
        // A complete access unit goes straight to the decoder. Raw bytes may start and end
        // anywhere, so they pass through the assembler, which can return no packet or several for
        // one item.
        if (bytes[4] == 1) {
            workerDecodeBytes(w, decoder, data, len, sequence);
        } else {
            KavCMedia_Packet_t **packets = nullptr;
            uint32_t count = 0;
            if (KavCMedia_H264StreamAssembler_feed(assembler, data, len, &packets, &count) != KAV_OK) {
                // Whatever it held is lost; a new assembler starts at the next start code.
                KavCMedia_H264StreamAssembler_destroy(&assembler);
                if (KavCMedia_H264StreamAssembler_create(&assembler) != KAV_OK) w->failed.store(true);
            }
            for (uint32_t i = 0; i < count && !w->stop.load(); ++i) {
                // A packet gets the number of the item that completed it, even if its first bytes
                // came with an earlier one.
                KavCMedia_Packet_setSequenceNumber(packets[i], sequence);
                workerDecode(w, decoder, packets[i]);
            }
            KavCMedia_H264Depacketizer_freePackets(&packets, count);
        }
        {
            kav::MutexGuard g(w->lock);
            // Given back only after the decoding, so the limit on queued bytes also covers the
            // item in work.
            w->queued_bytes -= len;
        }
        kav_mem_free(item);
    }
    KavCMedia_H264StreamAssembler_destroy(&assembler);
    KavCMedia_H264Decoder_destroy(&decoder);
}

// The file source's clock: pictures leave at the frame rate.
struct Pacer {
    KavCMonotonicTick_t start;
    // When the next picture is due, in microseconds after start.
    int64_t due_us;
};

// Waits for the picture's turn and publishes it; false when the worker must stop.
bool workerPaced(KavCGuiVideoWorker_t *w, Pacer *pacer, const KavCMedia_ImageFrame_t *frame) {
    if (w->paused.load()) {
        while (w->paused.load()) {
            if (!workerWait(w, kPauseStepMs)) return false;
        }
        // The clock restarts after a pause; otherwise the paused time would look like lateness.
        pacer->start = KavCMonotonicClock_now();
        pacer->due_us = 0;
    }
    for (;;) {
        const int64_t ahead = pacer->due_us - KavCMonotonicClock_elapsedUs(pacer->start);
        // Up to 1 ms early counts as on time, which also keeps the wait below at 1 ms or more. A
        // picture 250 ms ahead is awaited in steps of about 100, 100 and 50 ms, with the stop flag
        // checked at each.
        if (ahead <= 1000) break;
        const int64_t ms = ahead / 1000 < int64_t{kPopWaitMs} ? ahead / 1000 : int64_t{kPopWaitMs};
        if (!workerWait(w, static_cast<uint32_t>(ms))) return false;
    }
    const int64_t now = KavCMonotonicClock_elapsedUs(pacer->start);
    // More than half a second late, the schedule moves to the present instead of rushing through
    // the backlog. Smaller delays are made up by publishing the next pictures without a wait.
    if (now - pacer->due_us > 500000) pacer->due_us = now;
    workerPublish(w, frame);
    // Counted from the due time and not from now, so that small delays do not add up. At 30
    // pictures a second the step is 33333 microseconds. The rate is at least 1, as the view's
    // setter clamps it.
    pacer->due_us += 1000000 / static_cast<int64_t>(w->frame_rate);
    return !w->stop.load();
}

bool workerPacedFrames(KavCGuiVideoWorker_t *w, Pacer *pacer, KavCMedia_ImageFrame_t **frames, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (!workerPaced(w, pacer, frames[i])) return false;
    return true;
}

bool workerPacedPackets(KavCGuiVideoWorker_t *w, Pacer *pacer, KavCMedia_H264Decoder_t *decoder,
                        KavCMedia_Packet_t **packets, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        KavCMedia_ImageFrame_t **frames = nullptr;
        uint32_t n = 0;
        // A packet that cannot be decoded counts as no pictures, and playback goes on with the
        // next one.
        const bool ok = KavCMedia_H264Decoder_decodePacket(decoder, packets[i], &frames, &n) == KAV_OK;
        const bool go = workerPacedFrames(w, pacer, frames, ok ? n : 0);
        // Runs before the return, so that a stop in the middle of a packet still frees its frames.
        KavCMedia_H264Decoder_freeFrames(&frames, n);
        if (!go) return false;
    }
    return true;
}

// One pass over the file; true when it read at least one byte.
bool workerFilePass(KavCGuiVideoWorker_t *w, Pacer *pacer, uint8_t *block) {
    void *stream = nullptr;
    KavCFileStream_create(&stream);
    KavCMedia_H264Decoder_t *decoder = nullptr;
    KavCMedia_H264StreamAssembler_t *assembler = nullptr;
    bool readAny = false;
    // The chain ends at the first step that fails. What was created up to there is released at the
    // end of the function.
    if (stream == nullptr || KavCFileStream_open(stream, w->source, KAV_STREAM_MODE_READ) != KAV_OK ||
        KavCMedia_H264Decoder_create(&decoder) != KAV_OK ||
        KavCMedia_H264StreamAssembler_create(&assembler) != KAV_OK) {
        w->failed.store(true);
    }
    bool go = !w->failed.load();
    while (go && !w->stop.load()) {
        const int32_t n = KavCFileStream_read(stream, block, kFileBlock);
        if (n == 0) break;
        if (n < 0) {
            w->failed.store(true);
            go = false;
            break;
        }
        // An empty file leaves this false, which keeps workerRunFile from looping over it without
        // end.
        readAny = true;
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264StreamAssembler_feed(assembler, block, static_cast<size_t>(n), &packets, &count) != KAV_OK) {
            w->failed.store(true);
            go = false;
        } else {
            go = workerPacedPackets(w, pacer, decoder, packets, count);
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, count);
    }
    // At the end of the file the assembler can still hold the last access unit, whose end only a
    // following one would reveal, and the decoder can hold pictures it has not yet output. The
    // assembler is flushed first, because its packets must reach the decoder before that is
    // flushed in turn.
    if (go && !w->stop.load()) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264StreamAssembler_flush(assembler, &packets, &count) == KAV_OK)
            go = workerPacedPackets(w, pacer, decoder, packets, count);
        KavCMedia_H264Depacketizer_freePackets(&packets, count);
        KavCMedia_ImageFrame_t **frames = nullptr;
        uint32_t n = 0;
        if (go && KavCMedia_H264Decoder_flush(decoder, &frames, &n) == KAV_OK) workerPacedFrames(w, pacer, frames, n);
        KavCMedia_H264Decoder_freeFrames(&frames, n);
    }
    KavCMedia_H264StreamAssembler_destroy(&assembler);
    KavCMedia_H264Decoder_destroy(&decoder);
    if (stream != nullptr) {
        if (KavCFileStream_isOpen(stream)) KavCFileStream_close(stream);
        KavCFileStream_delete(&stream);
    }
    return readAny;
}

void workerRunFile(KavCGuiVideoWorker_t *w) {
    uint8_t *block = static_cast<uint8_t *>(kav_mem_alloc(kFileBlock));
    if (block == nullptr) {
        w->failed.store(true);
        return;
    }
    // One pacer serves all passes, so the pace carries on across the point where the file starts
    // over.
    Pacer pacer{KavCMonotonicClock_now(), 0};
    // Each pass opens the file anew with a fresh decoder and assembler, so nothing of the end of
    // the file leaks into its beginning.
    while (workerFilePass(w, &pacer, block) && w->loop && !w->stop.load() && !w->failed.load()) {
    }
    kav_mem_free(block);
}

void workerRunRtsp(KavCGuiVideoWorker_t *w) {
    KavCGuiVideoFrameSource_t *source = nullptr;
    // Opened on this thread, so that setting up the session does not hold up the GUI. A failure
    // reaches the view through the flag.
    if (_KavCGuiVideoFrameSource_open(w->source, kRtspQueue, &source) != KAV_OK) {
        w->failed.store(true);
        return;
    }
    while (!w->stop.load()) {
        KavCMedia_ImageFrame_t *frame = nullptr;
        if (_KavCGuiVideoFrameSource_pop(source, kPopWaitMs, &frame) == KAV_OK) {
            // Frames are taken during a pause as well, so the queue does not fill with old
            // pictures and playback resumes with current ones.
            if (!w->paused.load()) workerPublish(w, frame);
            KavCMedia_ImageFrame_release(&frame);
        } else if (_KavCGuiVideoFrameSource_failed(source)) {
            // Asked only after a pop brought nothing, so frames already in the queue are shown
            // before the failure ends the loop.
            w->failed.store(true);
            break;
        }
    }
    _KavCGuiVideoFrameSource_close(&source);
}

void *workerMain(void *arg) {
    KavCGuiVideoWorker_t *w = static_cast<KavCGuiVideoWorker_t *>(arg);
    switch (w->kind) {
        case kKindPushed: workerRunPushed(w); break;
        case kKindRtsp: workerRunRtsp(w); break;
        default: workerRunFile(w); break;
    }
    // The thread's last store: whoever sees it knows that no more items will be taken and no more
    // pictures made by this thread.
    w->ended.store(true);
    return nullptr;
}

// ---- the GUI thread's side ------------------------------------------------

// Frees a worker whose thread has ended (or never started).
void workerFree(KavCGuiVideoWorker_t *w) {
    // viewOpen also passes a record it could build only in part, so the members are checked one by
    // one.
    if (w == nullptr) return;
    if (w->queue != nullptr) {
        void *item = nullptr;
        while (KavCSyncBufferQueue_tryPop(w->queue, &item) == KAV_OK) kav_mem_free(item);
        KavCSyncBufferQueue_destroy(&w->queue);
    }
    KavCMedia_ImageFrame_release(&w->pending_frame);
    kav_mem_free(w->pending_pixels);
    if (w->lock != nullptr) w->lock->destroy(w->lock);
    kav_mem_free(w->source);
    // The record was built by placement new in raw memory, so its destructor has to be called by
    // hand before that memory is freed.
    w->~KavCGuiVideoWorker_t();
    kav_mem_free(w);
}

bool viewOpen(KavCGuiObject_t *obj, int32_t kind, const char *text) {
    KavCGuiVideoView_t *v = viewOf(obj);
    // Whatever was open is gone even if this open then fails. The close also clears the pause, so
    // a new stream starts running.
    KavCGuiVideoView_close(obj);
    void *mem = kav_mem_alloc(sizeof(KavCGuiVideoWorker_t));
    if (mem == nullptr) return false;
    KavCGuiVideoWorker_t *w = new (mem) KavCGuiVideoWorker_t{};
    w->kind = kind;
    w->frame_rate = v->frame_rate;
    w->loop = v->loop;
    // Tells workerPublish whether YUV frames may pass unconverted and whether pixels need scaling
    // to the view.
    w->accelerated = v->canvas != nullptr ? 1 : 0;
    w->paused.store(v->paused != 0);
    w->queue = KavCSyncBufferQueue_createGrowable();
    w->lock = KavCMutex_create();
    bool ok = w->queue != nullptr && w->lock != nullptr;
    if (ok && text != nullptr) {
        const size_t n = std::strlen(text);
        w->source = static_cast<char *>(kav_mem_alloc(n + 1));
        ok = w->source != nullptr;
        if (ok) std::memcpy(w->source, text, n + 1);
    }
    if (ok) {
        // The content size is only right after a layout, and the worker scales its first pictures
        // to it.
        kav_gui_obj_update_layout(obj);
        w->view_w = kav_gui_obj_get_content_width(obj);
        w->view_h = kav_gui_obj_get_content_height(obj);
        // Starting the thread is the last step, because it may read the record at once; the fields
        // above are therefore written without the lock.
        w->thread = KavCThread_create(workerMain, w);
        ok = w->thread != nullptr;
    }
    if (!ok) {
        workerFree(w);
        return false;
    }
    v->worker = w;
    // A ring that a reset of the loop's queue dropped would keep this
    // stream's pictures waiting for the timer.
    ring_posted.store(false);
    return true;
}

bool viewPush(KavCGuiObject_t *obj, const uint8_t *data, size_t length, uint8_t flag) {
    // The length is checked before it is narrowed to 32 bits. One item may use the whole limit,
    // but not exceed it.
    if (!viewIs(obj) || data == nullptr || length < 1 || length > KAV_VIDEO_VIEW_MAX_QUEUED) return false;
    KavCGuiVideoWorker_t *w = viewOf(obj)->worker;
    // A worker that has finished would never take the bytes.
    if (w == nullptr || w->kind != kKindPushed || w->ended.load()) return false;
    const uint32_t len = static_cast<uint32_t>(length);
    {
        // Checked before it is counted: a refused push must leave the count
        // as it was, or every later push would be refused too.
        kav::MutexGuard g(w->lock);
        // The free room is compared instead of a sum. The count never passes the limit, so the
        // subtraction cannot wrap.
        if (len > KAV_VIDEO_VIEW_MAX_QUEUED - w->queued_bytes) return false;
        // Counted before the push, as the worker may finish the item and subtract its length as
        // soon as it is queued.
        w->queued_bytes += len;
    }
    // The data is copied, so the caller may reuse its buffer on return.
    uint8_t *item = static_cast<uint8_t *>(kav_mem_alloc(kItemHeader + length));
    if (item != nullptr) {
        std::memcpy(item, &len, 4);
        item[4] = flag;
        std::memcpy(item + kItemHeader, data, length);
        if (KavCSyncBufferQueue_push(w->queue, item) == KAV_OK) return true;
        kav_mem_free(item);
    }
    // The item was not queued, so the bytes reserved above are given back.
    kav::MutexGuard g(w->lock);
    w->queued_bytes -= len;
    return false;
}

// What an open, a close and a new view start from; frame rate and loop stay.
void viewForgetShown(KavCGuiVideoView_t *v) {
    v->image_dsc = KavCGuiImgDsc_t{};
    v->shown_w = v->shown_h = 0;
    v->shown_count = 0;
    v->shown_sequence = 0;
    v->paused = 0;
    v->ended_told = 0;
    v->failed_told = 0;
}

// Returns after a notification: a listener may have closed or deleted the view.
void viewShowTick(KavCGuiTimer_t *timer) {
    KavCGuiObject_t *obj = static_cast<KavCGuiObject_t *>(timer->user_data);
    KavCGuiVideoView_t *v = viewOf(obj);
    // Runs whether or not a stream is open, so the layer follows the widget when it moves without
    // an event.
    if (v->canvas != nullptr) KavCGui3DCanvas_refresh(v->canvas);
    KavCGuiVideoWorker_t *w = v->worker;
    if (w == nullptr) return;
    // Read before the slot is emptied. A worker sets ended after its last picture, so if the flag
    // is seen here and the slot then proves empty, no picture is still to come when the end is
    // told.
    const bool failed = w->failed.load(), ended = w->ended.load();
    const int32_t cw = kav_gui_obj_get_content_width(obj), ch = kav_gui_obj_get_content_height(obj);
    KavCMedia_ImageFrame_t *frame = nullptr;
    uint8_t *pixels = nullptr;
    int32_t pw = 0, ph = 0, sw = 0, sh = 0;
    uint64_t sequence = 0;
    bool fresh = false;
    {
        kav::MutexGuard g(w->lock);
        // Keeps the worker's scaling target in step with the view.
        w->view_w = cw;
        w->view_h = ch;
        if (w->new_picture) {
            fresh = true;
            // Whether or not a ring brought this tick: a ring a reset of
            // the loop's queue dropped must not keep later ones from posting.
            ring_posted.store(false);
            frame = w->pending_frame;
            pixels = w->pending_pixels;
            pw = w->pending_w;
            ph = w->pending_h;
            sw = w->source_w;
            sh = w->source_h;
            sequence = w->sequence;
            // The picture now belongs to this function. It is shown outside the lock, so the
            // worker is not held up meanwhile.
            w->pending_frame = nullptr;
            w->pending_pixels = nullptr;
            w->new_picture = 0;
        }
    }
    bool shown = false;
    if (frame != nullptr) {
        shown = v->canvas != nullptr &&
                KavCGui3DCanvas_setYuv420(
                    v->canvas, KavCMedia_ImageFrame_getPlaneDataConst(frame, 0),
                    static_cast<int32_t>(KavCMedia_ImageFrame_getPlaneStride(frame, 0)),
                    KavCMedia_ImageFrame_getPlaneDataConst(frame, 1),
                    static_cast<int32_t>(KavCMedia_ImageFrame_getPlaneStride(frame, 1)),
                    KavCMedia_ImageFrame_getPlaneDataConst(frame, 2),
                    static_cast<int32_t>(KavCMedia_ImageFrame_getPlaneStride(frame, 2)), sw, sh, sh >= kBt709Rows);
        // Released whether or not the layer took the picture.
        KavCMedia_ImageFrame_release(&frame);
    } else if (pixels != nullptr && v->canvas != nullptr) {
        shown = KavCGui3DCanvas_setBgra(v->canvas, pixels, pw, ph, pw * 4);
        kav_mem_free(pixels);
    } else if (pixels != nullptr && v->image != nullptr) {
        v->image_dsc.header = KavCGuiImgHeader_t{};
        v->image_dsc.header.cf = KAV_IMG_CF_COLOR_ALPHA;
        // The mask 0x7FF equals 2047, the limit workerPublish scales to on this path, so it cuts
        // nothing off.
        v->image_dsc.header.w = static_cast<uint32_t>(pw) & 0x7FFu;
        v->image_dsc.header.h = static_cast<uint32_t>(ph) & 0x7FFu;
        v->image_dsc.data_size = static_cast<uint32_t>(pw) * static_cast<uint32_t>(ph) * 4u;
        v->image_dsc.data = pixels;
        kav_img_set_src(v->image, &v->image_dsc);
        kav_gui_obj_align(v->image, KAV_ALIGN_CENTER, 0, 0);
        kav_gui_obj_invalidate(v->image);
        // The image points at the pixels instead of holding a copy, so the previous buffer is
        // freed only after the image has been switched to the new one. The view keeps the new
        // buffer until the next switch or a close.
        kav_mem_free(v->shown);
        v->shown = pixels;
        shown = true;
    } else {
        kav_mem_free(pixels);
    }
    if (shown) {
        // The layer is presented by the next loop step's pump: that step
        // must not first sleep until the next timer.
        if (v->canvas != nullptr) kav_video_wake();
        v->shown_sequence = sequence;
        // Listeners are told of the first picture and of each change of size, not of every
        // picture. The sizes compared are the decoded ones, so a resized view causes no
        // notification.
        const bool sameSize = v->shown_count > 0 && sw == v->shown_w && sh == v->shown_h;
        ++v->shown_count;
        if (sameSize) return;
        v->shown_w = sw;
        v->shown_h = sh;
        KavCGuiObject_notify(obj, KAV_GUI_NOTE_VIDEO_FRAME, 0, nullptr);
        return;
    }
    // A picture came but could not be shown. An end or a failure waits for a tick that finds the
    // slot empty.
    if (fresh) return;
    if (failed) {
        // Told once for each open. A failed worker also ends, but the failure takes precedence and
        // no end is told for it.
        if (!v->failed_told) {
            v->failed_told = 1;
            KavCGuiObject_notify(obj, KAV_GUI_NOTE_VIDEO_FAILED, 0, nullptr);
        }
    } else if (ended && !v->ended_told) {
        v->ended_told = 1;
        KavCGuiObject_notify(obj, KAV_GUI_NOTE_VIDEO_ENDED, 0, nullptr);
    }
}

void viewConstructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiVideoView_t *v = viewOf(obj);
    v->canvas = nullptr;
    v->image = nullptr;
    v->shown = nullptr;
    v->show_timer = nullptr;
    v->worker = nullptr;
    v->frame_rate = 30;
    v->loop = 0;
    // Joins the list that viewRung walks; the destructor takes the view out again.
    v->next_alive = views_alive;
    views_alive = v;
    viewForgetShown(v);
    _KavCGui3DCanvas_styleAsScreen(obj);
    v->canvas = KavCGui3DCanvas_create(obj);
    // An accelerated canvas fills the view and letterboxes by itself. Without a layer the canvas
    // is removed again, and an image child shows the pixels the worker has already fitted to the
    // view.
    if (v->canvas != nullptr && KavCGui3DCanvas_isAccelerated(v->canvas)) {
        kav_gui_obj_set_size(v->canvas, kav_pct(100), kav_pct(100));
        kav_gui_obj_clear_flag(v->canvas, KAV_GUI_OBJ_FLAG_CLICKABLE);
    } else {
        if (v->canvas != nullptr) kav_gui_obj_del(v->canvas);
        v->canvas = nullptr;
        v->image = kav_img_create(obj);
        if (v->image != nullptr) {
            kav_gui_obj_clear_flag(v->image, KAV_GUI_OBJ_FLAG_CLICKABLE);
            kav_gui_obj_align(v->image, KAV_ALIGN_CENTER, 0, 0);
        }
    }
    // A timer that could not be created is noticed by KavCGuiVideoView_create, which then deletes
    // the view.
    v->show_timer = kav_timer_create(viewShowTick, kShowPeriodMs, obj);
}

void viewDestructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiVideoView_t *v = viewOf(obj);
    // p points at the link leading to the current view, so removing the first one needs no special
    // case.
    for (KavCGuiVideoView_t **p = &views_alive; *p != nullptr; p = &(*p)->next_alive) {
        if (*p == v) {
            *p = v->next_alive;
            break;
        }
    }
    // The timer goes first, so that no tick meets a view that is half taken down.
    if (v->show_timer != nullptr) kav_timer_del(v->show_timer);
    v->show_timer = nullptr;
    // The tree deletes the children.
    v->canvas = nullptr;
    v->image = nullptr;
    // With the child pointers cleared, this touches neither child and only ends the worker and
    // frees the pixels.
    KavCGuiVideoView_close(obj);
}

}  // namespace

const KavCGuiObjClass_t KavCGuiVideoView_class = {
    &kav_gui_obj_class,          // base_class
    nullptr,                     // core_class_p: inherited
    viewConstructor,             // gui_constructor_cb
    viewDestructor,              // gui_destructor_cb
    nullptr,                     // gui_event_cb: the base class's
    0,                           // width_def
    0,                           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,   // editable
    KAV_GUI_OBJ_CLASS_INHERIT,   // group_def
    sizeof(KavCGuiVideoView_t),  // instance_size
};

KavCGuiObject_t *KavCGuiVideoView_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&KavCGuiVideoView_class, parent);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(obj);
    const KavCGuiVideoView_t *v = viewOf(obj);
    // Without its timer or a child to show pictures in, the view could never show anything.
    if (v->show_timer == nullptr || (v->canvas == nullptr && v->image == nullptr)) {
        kav_gui_obj_del(obj);
        return nullptr;
    }
    return obj;
}

bool KavCGuiVideoView_openStream(KavCGuiObject_t *view) {
    return viewIs(view) && viewOpen(view, kKindPushed, nullptr);
}

bool KavCGuiVideoView_open(KavCGuiObject_t *view, const char *path_or_url) {
    if (!viewIs(view) || path_or_url == nullptr || path_or_url[0] == '\0') return false;
    // The comparison is case-sensitive, and whatever does not begin with this prefix is taken as a
    // file path.
    const int32_t kind = std::strncmp(path_or_url, "rtsp://", 7) == 0 ? kKindRtsp : kKindFile;
    // True only says that the worker has started. A file that cannot be opened or a session that
    // cannot be set up shows later as a failure.
    return viewOpen(view, kind, path_or_url);
}

bool KavCGuiVideoView_pushAccessUnit(KavCGuiObject_t *view, const uint8_t *data, size_t length) {
    return viewPush(view, data, length, 1);
}

bool KavCGuiVideoView_pushData(KavCGuiObject_t *view, const uint8_t *data, size_t length) {
    return viewPush(view, data, length, 0);
}

void KavCGuiVideoView_close(KavCGuiObject_t *view) {
    if (!viewIs(view)) return;
    KavCGuiVideoView_t *v = viewOf(view);
    KavCGuiVideoWorker_t *w = v->worker;
    v->worker = nullptr;
    if (w != nullptr) {
        // The flag is set before the wake-up, so the woken worker finds it. The join must precede
        // the freeing, as the worker uses the record up to its last store. The GUI thread waits
        // here for whatever step the worker is in.
        w->stop.store(true);
        KavCSyncBufferQueue_wakeUpAllPoppers(w->queue);
        w->thread->join(w->thread);  // frees the thread record
        w->thread = nullptr;
        workerFree(w);
    }
    // The child lets go of the picture before the pixels are freed.
    if (v->canvas != nullptr) KavCGui3DCanvas_clear(v->canvas);
    else if (v->image != nullptr) kav_img_set_src(v->image, nullptr);
    kav_mem_free(v->shown);
    v->shown = nullptr;
    viewForgetShown(v);
}

void KavCGuiVideoView_setPaused(KavCGuiObject_t *view, bool paused) {
    if (!viewIs(view)) return;
    KavCGuiVideoView_t *v = viewOf(view);
    v->paused = paused ? 1 : 0;
    // A running worker has its own copy of the pause, unlike loop and frame rate, which it takes
    // only at the open.
    if (v->worker != nullptr) v->worker->paused.store(paused);
}

void KavCGuiVideoView_setLoop(KavCGuiObject_t *view, bool loop) {
    if (viewIs(view)) viewOf(view)->loop = loop ? 1 : 0;
}

uint32_t KavCGuiVideoView_setFrameRate(KavCGuiObject_t *view, uint32_t fps) {
    // 0 becomes 1 and 500 becomes 120. The worker divides by this value, so it must never be zero.
    // The clamped value is returned even if the object is not a view.
    const uint32_t value = fps < 1 ? 1 : (fps > 120 ? 120 : fps);
    if (viewIs(view)) viewOf(view)->frame_rate = value;
    return value;
}

bool KavCGuiVideoView_isOpen(const KavCGuiObject_t *view) { return viewIs(view) && viewOf(view)->worker != nullptr; }

bool KavCGuiVideoView_isEnded(const KavCGuiObject_t *view) {
    // A view that was closed reports false. A worker that failed counts as ended too once its
    // thread is through.
    return KavCGuiVideoView_isOpen(view) && viewOf(view)->worker->ended.load();
}

bool KavCGuiVideoView_hasFailed(const KavCGuiObject_t *view) {
    return KavCGuiVideoView_isOpen(view) && viewOf(view)->worker->failed.load();
}

bool KavCGuiVideoView_isAccelerated(const KavCGuiObject_t *view) {
    return viewIs(view) && viewOf(view)->canvas != nullptr;
}

void KavCGuiVideoView_getVideoSize(const KavCGuiObject_t *view, int32_t *width, int32_t *height) {
    const bool is = viewIs(view);
    // The decoded size, not that of a scaled copy; 0 x 0 before the first picture and after a
    // close.
    if (width != nullptr) *width = is ? viewOf(view)->shown_w : 0;
    if (height != nullptr) *height = is ? viewOf(view)->shown_h : 0;
}

uint32_t KavCGuiVideoView_getShownCount(const KavCGuiObject_t *view) {
    return viewIs(view) ? viewOf(view)->shown_count : 0;
}

uint64_t _KavCGuiVideoView_shownSequence(const KavCGuiObject_t *view) {
    return viewIs(view) ? viewOf(view)->shown_sequence : 0;
}

uint32_t _KavCGuiVideoView_queuedBytes(const KavCGuiObject_t *view) {
    if (!KavCGuiVideoView_isOpen(view)) return 0;
    KavCGuiVideoWorker_t *w = viewOf(view)->worker;
    kav::MutexGuard g(w->lock);
    return w->queued_bytes;
}

bool _KavCGuiVideoView_publish(KavCGuiObject_t *view, const KavCMedia_ImageFrame_t *frame) {
    if (!KavCGuiVideoView_isOpen(view) || frame == nullptr) return false;
    // Runs the worker's publishing on the caller's thread. The slot is filled under the lock, so
    // this may overlap with the worker itself. The frame stays the caller's.
    workerPublish(viewOf(view)->worker, frame);
    return true;
}

// Shrinks w x h to fit the box in proportion and never enlarges it. The caller must pass sides of
// at least 1, since they are divided by.
void _KavCGuiVideoView_fitSize(int32_t w, int32_t h, int32_t box_w, int32_t box_h, int32_t *out_w, int32_t *out_h) {
    int64_t nw = w, nh = h;
    if (w > box_w || h > box_h) {
        // Decides which side limits the size. For 1920x1080 in 800x600, 1080 x 800 = 864000 is
        // below 600 x 1920 = 1152000, so the width becomes 800 and the height 1080 x 800 / 1920 =
        // 450. A side that rounds down to 0, as for 8000x2 in 100x100, is raised to 1 below.
        if (static_cast<int64_t>(h) * box_w < static_cast<int64_t>(box_h) * w) {
            nh = static_cast<int64_t>(h) * box_w / w;
            nw = box_w;
        } else {
            nw = static_cast<int64_t>(box_h) * w / h;
            nh = box_h;
        }
    }
    *out_w = static_cast<int32_t>(nw < 1 ? 1 : nw);
    *out_h = static_cast<int32_t>(nh < 1 ? 1 : nh);
}

#if defined(KAV_TEST_HOOKS)
void _KavCGuiVideoView_testHoldWorkers(bool hold) { hold_workers.store(hold); }
void _KavCGuiVideoView_testStageTimes(KavCGuiVideoViewStageCb_t cb, void *user) {
    // The argument is stored first, so that a worker which sees the new callback also finds the
    // argument that belongs to it.
    stage_user.store(user);
    stage_cb.store(cb);
}
#endif
