// kavCMedia/h264/KavCMediaH264ReconThread.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Records_internal.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <cstdint>

// A second stage behind the macroblock loop: the decoding thread parses each
// macroblock into the next record of a ring of 512 and goes on; one thread
// reconstructs the records in order and tells the deblocker. Coefficients are
// parsed straight into the record that carries them. The slice state that
// reconstruction reads is copied once per slice into one of 8 snapshots.
// One producer (the thread that runs the engine's own slice loop) and one
// consumer; every call below is the producer's.

typedef struct KavCMedia_H264ReconThread KavCMedia_H264ReconThread_t;

enum : uint32_t {
    KAV_H264_RECON_RING = 512,
    KAV_H264_RECON_SNAPS = 8,
};

// KAV_MEM_ERR without memory, KAV_ERR when the thread cannot be started;
// *out is null then. The thread reconstructs each record with reconstruct
// (KavCMedia_H264Mb_reconstruct).
kav_c_status_t KavCMedia_H264ReconThread_create(KavCMedia_H264ReconstructFn reconstruct,
                                                KavCMedia_H264ReconThread_t **out);
// Drains, stops and joins the thread and frees it; accepts null.
void KavCMedia_H264ReconThread_destroy(KavCMedia_H264ReconThread_t **t);

// At the start of every slice decoded with the thread: snapshots the slice
// (waiting while the consumer still reads the snapshot it replaces) and
// returns the coefficient buffers of the record that the next push fills.
KavCMedia_H264Coeffs_t *KavCMedia_H264ReconThread_startSlice(KavCMedia_H264ReconThread_t *t,
                                                             const KavCMedia_H264SliceCtx_t *s);
// The header of the record that the next push publishes, for the parser to fill.
KavCMedia_H264MbRecon_t *KavCMedia_H264ReconThread_record(KavCMedia_H264ReconThread_t *t);
// Publishes the record and returns the next one's coefficient buffers (clean),
// waiting while the consumer still holds that slot.
KavCMedia_H264Coeffs_t *KavCMedia_H264ReconThread_push(KavCMedia_H264ReconThread_t *t);
// Returns once every pushed record is reconstructed; accepts null.
void KavCMedia_H264ReconThread_drain(KavCMedia_H264ReconThread_t *t);
