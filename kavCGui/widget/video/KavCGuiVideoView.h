// kavCGui/widget/video/KavCGuiVideoView.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <cstddef>
#include <cstdint>

// A widget that shows an H.264 video. A worker thread decodes the stream
// (access units or raw Annex B bytes pushed by the application, a file, or
// an "rtsp://" URL) and prepares the newest picture; a 10 ms show timer on
// the GUI thread puts it on screen (at once in a loop that runs the
// application's posted callbacks: the worker rings it): YUV 4:2:0 pictures unchanged through a
// 3D canvas child into a video layer under the GUI, other pictures as BGRA
// converted on the worker, or, when the display has no video layers, scaled
// to fit and shown by an image child. Only the newest picture waits: a slow
// GUI drops pictures, it never queues them. The view reports the first
// picture and size changes (KAV_GUI_NOTE_VIDEO_FRAME), the end
// (KAV_GUI_NOTE_VIDEO_ENDED) and a failure (KAV_GUI_NOTE_VIDEO_FAILED, once;
// a failed stream does not also report its end).
//
// Everything runs on the GUI thread except the two pushes, which any thread
// may call while the GUI thread keeps the view open.

struct KavCGuiVideoWorker_t;  // shared by the worker and the GUI thread

typedef struct KavCGuiVideoView_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *canvas;  // the 3D canvas child, or null
    KavCGuiObject_t *image;   // the image child used without canvas, or null
    KavCGuiImgDsc_t image_dsc;
    uint8_t *shown;  // BGRA pixels the image child shows now (owned)
    KavCGuiTimer_t *show_timer;
    struct KavCGuiVideoWorker_t *worker;  // while open
    int32_t shown_w, shown_h;             // source size of the last picture shown
    uint32_t shown_count;
    uint64_t shown_sequence;  // the pushed item (1, 2, ...) that brought the last picture shown
    uint32_t frame_rate;  // 1..120, for the next open
    uint8_t loop;         // replay a file at its end (next open)
    uint8_t paused;
    uint8_t ended_told;
    uint8_t failed_told;
    struct KavCGuiVideoView_t *next_alive;  // the views alive, for the worker's ring (GUI thread)
} KavCGuiVideoView_t;

extern const KavCGuiObjClass_t KavCGuiVideoView_class;

// Pushed items are at most 16 MiB, and so is everything queued at once.
enum : uint32_t { KAV_VIDEO_VIEW_MAX_QUEUED = 16777216u };

KavCGuiObject_t *KavCGuiVideoView_create(KavCGuiObject_t *parent);  // null without memory
bool KavCGuiVideoView_openStream(KavCGuiObject_t *view);
// "rtsp://..." opens an RTSP source, any other non-empty text a file.
bool KavCGuiVideoView_open(KavCGuiObject_t *view, const char *path_or_url);
// False (nothing queued) unless open on a pushed stream with 1..16 MiB of
// data that fits beside what is already queued.
bool KavCGuiVideoView_pushAccessUnit(KavCGuiObject_t *view, const uint8_t *data, size_t length);
bool KavCGuiVideoView_pushData(KavCGuiObject_t *view, const uint8_t *data, size_t length);
void KavCGuiVideoView_close(KavCGuiObject_t *view);
void KavCGuiVideoView_setPaused(KavCGuiObject_t *view, bool paused);
void KavCGuiVideoView_setLoop(KavCGuiObject_t *view, bool loop);
uint32_t KavCGuiVideoView_setFrameRate(KavCGuiObject_t *view, uint32_t fps);  // the value stored (1..120)
bool KavCGuiVideoView_isOpen(const KavCGuiObject_t *view);
bool KavCGuiVideoView_isEnded(const KavCGuiObject_t *view);
bool KavCGuiVideoView_hasFailed(const KavCGuiObject_t *view);
bool KavCGuiVideoView_isAccelerated(const KavCGuiObject_t *view);
void KavCGuiVideoView_getVideoSize(const KavCGuiObject_t *view, int32_t *width, int32_t *height);
uint32_t KavCGuiVideoView_getShownCount(const KavCGuiObject_t *view);

// Which pushed item (counted from 1 since opening) brought the picture shown
// last; 0 before the first (pushed streams only).
uint64_t _KavCGuiVideoView_shownSequence(const KavCGuiObject_t *view);
// Bytes pushed and not yet decoded (0 when not open on a pushed stream).
uint32_t _KavCGuiVideoView_queuedBytes(const KavCGuiObject_t *view);
// Hands a decoded picture to the open view as its worker does with each
// picture it decodes (any thread); false when the view is not open.
bool _KavCGuiVideoView_publish(KavCGuiObject_t *view, const KavCMedia_ImageFrame_t *frame);
// The size a picture of w x h takes in a box of box_w x box_h when it is
// shrunk to fit with its aspect kept (each side at least 1); a picture that
// fits keeps its size.
void _KavCGuiVideoView_fitSize(int32_t w, int32_t h, int32_t box_w, int32_t box_h, int32_t *out_w, int32_t *out_h);

// The stages a worker times (test builds report them; others only name them).
enum : int32_t { KAV_VIDEO_VIEW_STAGE_DECODE = 0, KAV_VIDEO_VIEW_STAGE_CONVERT = 1 };
#if defined(KAV_TEST_HOOKS)
// Test builds only: while held, pushed-stream workers take nothing from
// their queues (so a test sees what is queued).
void _KavCGuiVideoView_testHoldWorkers(bool hold);
// Test builds only: each worker tells `cb` how long every decoding call that
// gave a picture, and every conversion of a picture to BGRA, took on its
// thread (microseconds). Set before opening; null stops.
typedef void (*KavCGuiVideoViewStageCb_t)(void *user, int32_t stage, int64_t us);
void _KavCGuiVideoView_testStageTimes(KavCGuiVideoViewStageCb_t cb, void *user);
#endif
