// kavCMedia/h264/KavCMediaH264Engine.h
#pragma once
#include "kavCMedia/frame/KavCMediaFramePool.h"
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Records_internal.h"
#include "kavCMedia/h264/KavCMediaH264Status.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

// The decoder proper: dispatches the NAL units of one packet, keeps the
// parameter sets, finds where pictures begin and end (data partitions
// included) and drives the decoded picture buffer. One thread at a time.
// The engine's record (KavCMedia_H264Engine_t) is in
// KavCMediaH264Records_internal.h, which the picture buffer and the threads
// include too.

struct KavCMedia_H264NalUnit;

kav_c_status_t KavCMedia_H264Engine_create(KavCMedia_H264Engine_t **out_engine);
void KavCMedia_H264Engine_destroy(KavCMedia_H264Engine_t **engine);
void KavCMedia_H264Engine_setThreadCount(KavCMedia_H264Engine_t *engine, uint32_t threads);
void KavCMedia_H264Engine_setFrameThreading(KavCMedia_H264Engine_t *engine, bool enable);
void KavCMedia_H264Engine_setPacketStamp(KavCMedia_H264Engine_t *engine, const KavCMedia_SmpteTimeCode_t *tc,
                                         uint64_t sequenceNumber);
kav_c_status_t KavCMedia_H264Engine_decode(KavCMedia_H264Engine_t *engine, const uint8_t *data, size_t size);
kav_c_status_t KavCMedia_H264Engine_flush(KavCMedia_H264Engine_t *engine);
void KavCMedia_H264Engine_takeOutput(KavCMedia_H264Engine_t *engine, KavCMedia_ImageFrame_t ***out_frames,
                                     uint32_t *out_count);

// Worker threads. Called at every picture start: makes, remakes or drops the
// deblocking workers and the slice threads for the thread count.
void KavCMedia_H264Engine_chooseThreads(KavCMedia_H264Engine_t *engine);
// Hands the engine's prepared slice to the slice threads.
kav_c_status_t KavCMedia_H264Engine_dispatchSlice(KavCMedia_H264Engine_t *engine);
// Frame workers for the thread count, made or remade at a picture start;
// false when the engine is not in frame-parallel mode.
bool KavCMedia_H264Engine_chooseFrameThreads(KavCMedia_H264Engine_t *engine);
