// kavCMedia/h264/KavCMediaH264Dpb.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Records_internal.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <atomic>
#include <cstdint>

struct KavCMedia_H264Engine;

enum : uint8_t { KAV_H264_MARK_NONE = 0, KAV_H264_MARK_SHORT = 1, KAV_H264_MARK_LONG = 2 };

// The whole buffer is bounded before anything is allocated: the cropped
// picture by the frame limits, and all slots together by this budget.
enum : uint64_t { KAV_H264_MAX_DPB_BYTES = 2147483648ull };

// Sample bytes of one picture slot for this SPS (all planes, samples of 1 or
// 2 bytes).
uint64_t KavCMedia_H264Dpb_slotBytes(const KavCMedia_H264Sps_t *sps);
// KAV_MEM_ERR (logged) when the set's pictures or buffer would pass the
// limits; then nothing is activated. workerSlots: the slots frame workers
// add beyond the DPB, the current picture and a held field.
kav_c_status_t KavCMedia_H264Dpb_checkLimits(const KavCMedia_H264Sps_t *sps, uint32_t workerSlots);

kav_c_status_t KavCMedia_H264Dpb_configure(struct KavCMedia_H264Engine *engine, const KavCMedia_H264Sps_t *sps);
kav_c_status_t KavCMedia_H264Dpb_startPicture(struct KavCMedia_H264Engine *engine);
kav_c_status_t KavCMedia_H264Dpb_finishPicture(struct KavCMedia_H264Engine *engine);
kav_c_status_t KavCMedia_H264Dpb_buildRefLists(struct KavCMedia_H264Engine *engine, KavCMedia_H264SliceCtx_t *slice);
kav_c_status_t KavCMedia_H264Dpb_queueOutput(struct KavCMedia_H264Engine *engine, KavCMedia_H264Picture_t *pic);
kav_c_status_t KavCMedia_H264Dpb_pollOutput(struct KavCMedia_H264Engine *engine, bool all);
kav_c_status_t KavCMedia_H264Dpb_flushOutput(struct KavCMedia_H264Engine *engine);
void KavCMedia_H264Dpb_release(struct KavCMedia_H264Engine *engine);
// Waits for the slice threads of a parallel picture (decoding it again one
// slice after another when two slices overlapped); endPicture ends their
// part in the picture.
kav_c_status_t KavCMedia_H264Dpb_joinSlices(struct KavCMedia_H264Engine *engine, bool endPicture);
// Appends a finished frame to the output list, stamped with the packet of
// the picture it shows; the list takes the caller's reference.
kav_c_status_t KavCMedia_H264Dpb_pushOutput(struct KavCMedia_H264Engine *engine, KavCMedia_ImageFrame_t *frame,
                                            const KavCMedia_SmpteTimeCode_t *tc, uint64_t sequenceNumber);
// Marks one field (parity 0 top, 1 bottom) of a frame and derives the
// frame's marking from its two fields.
void KavCMedia_H264Dpb_setFieldMark(KavCMedia_H264Picture_t *frame, uint32_t parity, uint8_t mark);
