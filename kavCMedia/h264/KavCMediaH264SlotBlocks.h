// kavCMedia/h264/KavCMediaH264SlotBlocks.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/frame/KavCMediaFramePool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The memory of picture slots, one block per slot, and the early writing of
// a new decoder's first blocks.
//
// Memory written for the first time costs a page fault a page, and on a
// virtual machine each one costs 10-20 us: a 1080p slot (planes and
// macroblock records) is about 1,400 pages and its output frame 760 more, so
// a new decoder's first picture took 35 ms where later ones take 7, and the
// second 15. A helper thread writes the first slot's planes while the
// decoding thread writes its macroblock records, then the frame the first
// picture is copied out to and the slot the second picture takes while the
// first picture decodes.

struct KavCEvent;
struct KavCThread;

// A block of `bytes` starting on a page (on a huge page when that large and
// the system has them), so that offsets within a page chosen by the caller
// hold whatever the allocator hands out; returns the allocation to free
// (kav_mem_free), null when out of memory.
uint8_t *KavCMedia_H264SlotBlocks_alloc(size_t bytes, uint8_t **base);

typedef struct KavCMedia_H264SlotWarmer {
    struct KavCThread *thread;  // null once joined
    uint8_t *touch;               // written first (null: nothing)
    size_t touchBytes;
    std::atomic<bool> touchDone;  // it is written
    KavCMedia_FramePool_t *pool;  // then one frame of it is written and given back
    std::atomic<bool> frameDone;  // that frame is back in the pool (or there is none)
    struct KavCEvent *progress;   // signalled after each of the two flags is set
    size_t bytes;                 // last the block made and written
    uint32_t slot;                // the owner's tag: the slot the block is laid out for
    uint8_t *raw, *base;          // the block: the helper's until joined, then the owner's (null: none)
    // Kept for the owner: the block `touch` lies in and the slot it is laid
    // out for (null when taken; destroy frees one not taken).
    uint8_t *firstRaw, *firstBase;
    size_t firstBytes;
    uint32_t firstSlot;
} KavCMedia_H264SlotWarmer_t;

// Starts the helper: `touchBytes` at `touch` (a part of a block the caller
// owns and does not write meanwhile; null: none) are written, then a frame
// of `pool` (null: none) is acquired, written whole and released to the
// pool, then a block of `bytes` (0: none) is made and written whole. The
// pool and the touched memory must outlive the helper's use of them (join
// it, or await the touch, before they are freed). KAV_MEM_ERR without
// memory, KAV_ERR when no thread could be started; nothing is then left to
// free and nothing was written.
kav_c_status_t KavCMedia_H264SlotWarmer_start(uint8_t *touch, size_t touchBytes, KavCMedia_FramePool_t *pool,
                                              size_t bytes, uint32_t slot, KavCMedia_H264SlotWarmer_t **out);
// Waits until the touched memory is written (at once when it is, or when
// there is none): then it is the caller's again; accepts null.
void KavCMedia_H264SlotWarmer_awaitTouch(KavCMedia_H264SlotWarmer_t *warmer);
// Waits until the pool's frame is written and back (at once when it is, or
// when there is none); accepts null. Waiting costs less than a fresh frame:
// the helper is part-way through.
void KavCMedia_H264SlotWarmer_awaitFrame(KavCMedia_H264SlotWarmer_t *warmer);
// Waits for the helper to end; accepts null. Afterwards raw/base are the
// caller's to take (clear them when taken).
void KavCMedia_H264SlotWarmer_join(KavCMedia_H264SlotWarmer_t *warmer);
#if defined(KAV_TEST_HOOKS)
// Tests only: the helper holds the frame this long before it writes it, so
// a test sees the decoding thread arrive while the helper has it.
void _kav_h264_slot_warmer_delay_for_test(uint32_t ms);
#endif
// Joins, frees a block not taken and the record; accepts null, clears *warmer.
void KavCMedia_H264SlotWarmer_destroy(KavCMedia_H264SlotWarmer_t **warmer);
