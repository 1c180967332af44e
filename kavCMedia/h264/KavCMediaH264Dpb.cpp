// kavCMedia/h264/KavCMediaH264Dpb.cpp
#include "kavCMedia/h264/KavCMediaH264Dpb.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCBitUtils.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"
#include "kavCMedia/h264/KavCMediaH264SliceThreads.h"
#include "kavCMedia/h264/KavCMediaH264Status.h"
#include "kavCMedia/h264/KavCMediaH264SlotBlocks.h"
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using Engine = KavCMedia_H264Engine_t;
using Picture = KavCMedia_H264Picture_t;

// Whether slots made for one SPS can serve the other. Cropping is not compared: startPicture sets
// it anew for each frame it allocates, so a change of cropping alone does not throw the buffer
// away.
bool sameGeometry(const KavCMedia_H264Sps_t &a, const KavCMedia_H264Sps_t &b, uint32_t dpbA, uint32_t dpbB) {
    return a.widthMbs == b.widthMbs && a.frameHeightMbs == b.frameHeightMbs && dpbA == dpbB &&
           a.chromaFormatIdc == b.chromaFormatIdc && a.separateColourPlane == b.separateColourPlane &&
           a.bitDepthLuma == b.bitDepthLuma && a.bitDepthChroma == b.bitDepthChroma;
}

}  // namespace

// Sample bytes of one slot, without row padding or macroblock records. For 120 x 68 macroblocks in
// 4:2:0, luma is 2088960 and each chroma plane 522240, 3133440 bytes together, and twice that once
// either depth passes 8 bits. The 64-bit factor 256ull comes first so that the products are not
// cut to 32 bits.
uint64_t KavCMedia_H264Dpb_slotBytes(const KavCMedia_H264Sps_t *sps) {
    const uint64_t luma = 256ull * sps->widthMbs * sps->frameHeightMbs;
    uint64_t chroma = 0;
    if (sps->chromaFormatIdc == 1) chroma = luma / 4;
    else if (sps->chromaFormatIdc == 2) chroma = luma / 2;
    else if (sps->chromaFormatIdc == 3) chroma = luma;
    const bool high = sps->bitDepthLuma > 8 || (sps->chromaFormatIdc != 0 && sps->bitDepthChroma > 8);
    return (high ? 2u : 1u) * (luma + 2 * chroma);
}

// Refuses an SPS before anything is allocated for it; workerSlots is the number of extra slots
// frame threading may add. Both the cropped sides and the coded area are tested, since memory is
// taken for the coded size.
kav_c_status_t KavCMedia_H264Dpb_checkLimits(const KavCMedia_H264Sps_t *sps, uint32_t workerSlots) {
    const uint64_t cux = (sps->chromaFormatIdc == 1 || sps->chromaFormatIdc == 2) ? 2 : 1;
    const uint64_t cuy = (sps->frameMbsOnly ? 1u : 2u) * (sps->chromaFormatIdc == 1 ? 2u : 1u);
    const uint64_t codedW = 16ull * sps->widthMbs, codedH = 16ull * sps->frameHeightMbs;
    // Cropping larger than the picture wraps these unsigned values round to huge numbers, which
    // the side limit below then refuses.
    const uint64_t w = codedW - cux * (static_cast<uint64_t>(sps->cropLeft) + sps->cropRight);
    const uint64_t h = codedH - cuy * (static_cast<uint64_t>(sps->cropTop) + sps->cropBottom);
    if (w > KAV_MEDIA_MAX_SIDE || h > KAV_MEDIA_MAX_SIDE || codedW * codedH > KAV_MEDIA_MAX_PIXELS) {
        KavCLogErr(1, "KavCMedia_H264: pictures of %llux%llu are larger than the decoder allows\n",
                static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
        return KAV_MEM_ERR;
    }
    // Every slot the buffer may hold at once: the DPB, the current picture,
    // a held field, and one per frame worker.
    const uint64_t slots =
        std::min<uint64_t>(static_cast<uint64_t>(KavCMedia_H264Syntax_dpbFrames(sps)) + 2 + workerSlots, KAV_H264_MAX_SLOTS);
    const uint64_t bytes = slots * KavCMedia_H264Dpb_slotBytes(sps);
    if (bytes > KAV_H264_MAX_DPB_BYTES) {
        KavCLogErr(1, "KavCMedia_H264: the picture buffer of %llux%llu pictures needs %llu MiB, more than the decoder allows\n",
                static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(bytes >> 20));
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}


namespace {

// Output frames held by the engine between calls: a packet that completes
// more pictures than this drops its oldest outputs.
constexpr uint32_t kMaxOutputs = 64;

uint32_t maxFrameNum(const Engine *e) { return 1u << e->activeSps.log2MaxFrameNum; }

Picture *curFrame(const Engine *e) { return e->cur != nullptr ? e->cur->frame : nullptr; }

// Marks live in the two field views; the flags on the frame are a summary that
// KavCMedia_H264Dpb_setFieldMark keeps up to date.
uint8_t fieldMark(const Picture *frame, uint32_t parity) {
    const Picture *v = frame->fields[parity];
    if (!v->isRef) return KAV_H264_MARK_NONE;
    return v->isLongTerm ? KAV_H264_MARK_LONG : KAV_H264_MARK_SHORT;
}

// Frame pictures refer to a frame only when both fields carry the mark; field pictures can use a
// frame of which one field does.
bool bothFields(const Picture *f, uint8_t mark) { return fieldMark(f, 0) == mark && fieldMark(f, 1) == mark; }
bool eitherField(const Picture *f, uint8_t mark) { return fieldMark(f, 0) == mark || fieldMark(f, 1) == mark; }

void unmarkFrame(Picture *f) {
    KavCMedia_H264Dpb_setFieldMark(f, 0, KAV_H264_MARK_NONE);
    KavCMedia_H264Dpb_setFieldMark(f, 1, KAV_H264_MARK_NONE);
}

// The frame's order count follows the fields it holds.
void derivePoc(Picture *f) {
    // Both views get both counts, so either can be asked for its frame's. fieldsDecoded is a bit
    // set, 1 for top and 2 for bottom; with a single field the frame takes that field's count,
    // because the other is still 0 from resetSlot and could win the minimum.
    for (uint32_t p = 0; p < 2; ++p) {
        f->fields[p]->topPoc = f->topPoc;
        f->fields[p]->bottomPoc = f->bottomPoc;
    }
    f->fields[0]->poc = f->topPoc;
    f->fields[1]->poc = f->bottomPoc;
    if (f->fieldsDecoded == 1) f->poc = f->topPoc;
    else if (f->fieldsDecoded == 2) f->poc = f->bottomPoc;
    else f->poc = std::min(f->topPoc, f->bottomPoc);
}

constexpr size_t kLine = 64;
constexpr size_t kPage = 4096;

// Rows a multiple of 1 KiB long put the same column of every fourth row into
// one cache set and 4 KiB apart: such rows get a cache line more.
uint32_t paddedStride(uint32_t width, size_t bps) {
    // A width of 2048 8-bit samples becomes 2112 and one of 1024 16-bit samples 1056; 1920 16-bit
    // samples take 3840 bytes, no multiple of 1024, and stay. The result is in samples.
    return (bps * width) % 1024 == 0 ? width + static_cast<uint32_t>(kLine / bps) : width;
}

// The planes and macroblock records lie inside block, and the field views share block and progress
// with the frame, so each is freed once through the frame. makeSlot calls this for slots built in
// part, whose remaining pointers are null.
void freeFrame(Picture *f) {
    if (f == nullptr) return;
    KavCMedia_ImageFrame_release(&f->early);
    kav_mem_free(f->block);
    kav_mem_free(f->progress);
    kav_mem_free(f->fields[0]);
    kav_mem_free(f->fields[1]);
    kav_mem_free(f);
}

// The bytes of the block of the slot made as number `index`, and where its
// planes and macroblock records start (the geometry of `f` set). One block
// per slot: the sample planes, then the macroblock records. Each plane
// starts at its own 512-byte step past a 4 KiB boundary, stepping on with
// every slot, so that co-located rows of the planes and of the reference
// pictures are not 4 KiB apart (a load then waits on an unrelated store to
// the picture being written).
size_t slotLayout(const Picture *f, uint32_t index, size_t offsets[4]) {
    const size_t bps = f->highBitDepth ? 2 : 1;
    size_t at = 0;
    const uint32_t planes = f->chromaFormatIdc == 0 ? 1 : 3;
    for (uint32_t c = 0; c < planes; ++c) {
        const size_t rows = (16ull * f->heightMbs) >> (c == 0 ? 0 : f->chromaShiftY);
        // Slot 0 puts its planes at steps 0, 1 and 2 of 512 bytes, slot 1 at 3, 4 and 5, slot 2 at
        // 6, 7 and 0: the step wraps after eight, so it stays below a page.
        at = bitutils_align_up(at, kPage) + ((3 * index + c) % 8) * 512;
        offsets[c] = at;
        at += bps * f->strides[c] * rows;
    }
    at = bitutils_align_up(at, kLine);
    offsets[3] = at;
    return at + sizeof(KavCMedia_H264MbInfo_t) * f->numMbPlanes * f->mbPlaneStride;
}

// A block the start-up helper wrote or writes, when one is laid out for
// the slot about to be made and large enough; null when there is none (the
// caller then allocates one). *lent: the helper may still write its planes
// (await the touch before they are written or the block is freed).
uint8_t *takeWarmBlock(Engine *e, size_t bytes, uint8_t **base, bool *lent) {
    *lent = false;
    KavCMedia_H264SlotWarmer_t *w = e->warmer;
    if (w == nullptr) return nullptr;
    // The first slot's block may be handed over while the helper is still writing it, which *lent
    // reports. Clearing the warmer's pointers makes the caller the owner.
    if (w->firstRaw != nullptr && w->firstSlot == e->numFrames && w->firstBytes >= bytes) {
        uint8_t *raw = w->firstRaw;
        *base = w->firstBase;
        w->firstRaw = w->firstBase = nullptr;
        *lent = true;
        return raw;
    }
    // The other block was laid out for one particular slot number, and the plane offsets depend on
    // that number, so it is not given to another slot. The join comes before raw and bytes are
    // read, so *lent stays false for this block.
    if (w->slot != e->numFrames) return nullptr;
    KavCMedia_H264SlotWarmer_join(w);
    if (w->raw == nullptr || w->bytes < bytes) return nullptr;
    uint8_t *raw = w->raw;
    *base = w->base;
    w->raw = w->base = nullptr;
    return raw;
}

// The sample geometry of a frame slot for the SPS: sizes, chroma format,
// bit depths and row pitches.
void setGeometry(const KavCMedia_H264Sps_t &sps, Picture *f) {
    // Separately coded planes are stored like 4:4:4: three planes of full size, all with the luma
    // depth, but with macroblock records for each plane.
    const uint32_t cfi = sps.separateColourPlane ? 3u : sps.chromaFormatIdc;
    f->widthMbs = sps.widthMbs;
    f->heightMbs = sps.frameHeightMbs;
    f->chromaFormatIdc = static_cast<uint8_t>(cfi);
    f->chromaShiftX = static_cast<uint8_t>(cfi == 1 || cfi == 2 ? 1 : 0);
    f->chromaShiftY = static_cast<uint8_t>(cfi == 1 ? 1 : 0);
    f->numMbPlanes = static_cast<uint8_t>(sps.separateColourPlane ? 3 : 1);
    f->mbPlaneStride = sps.widthMbs * sps.frameHeightMbs;
    f->structure = KAV_H264_PICT_FRAME;
    const uint32_t chromaDepth = sps.separateColourPlane ? sps.bitDepthLuma : sps.bitDepthChroma;
    f->bitDepth[0] = static_cast<uint8_t>(sps.bitDepthLuma);
    f->bitDepth[1] = f->bitDepth[2] = static_cast<uint8_t>(chromaDepth);
    for (uint32_t p = 0; p < 3; ++p) f->maxSample[p] = (1 << f->bitDepth[p]) - 1;
    f->highBitDepth = sps.bitDepthLuma > 8 || (cfi != 0 && chromaDepth > 8);
    const size_t bps = f->highBitDepth ? 2 : 1;
    f->strides[0] = paddedStride(16 * sps.widthMbs, bps);
    if (cfi != 0) f->strides[1] = f->strides[2] = paddedStride((16 * sps.widthMbs) >> f->chromaShiftX, bps);
}

// The cropping window of the SPS, in samples of the frame.
void setCrop(const KavCMedia_H264Sps_t &sps, Picture *f) {
    // Crop offsets are coded in units of chroma samples, and count double vertically unless the
    // stream has frame macroblocks only. 68 macroblock rows are 1088 lines; in 4:2:0 with frame
    // macroblocks only cuy is 2, and cropBottom 4 leaves 1080.
    const bool unitChroma = sps.separateColourPlane || sps.chromaFormatIdc == 0 || sps.chromaFormatIdc == 3;
    const uint32_t cux = unitChroma ? 1 : 2;
    const uint32_t cuy = (unitChroma ? 1u : (sps.chromaFormatIdc == 1 ? 2u : 1u)) * (sps.frameMbsOnly ? 1u : 2u);
    f->cropX = cux * sps.cropLeft;
    f->cropY = cuy * sps.cropTop;
    f->cropWidth = 16 * sps.widthMbs - cux * (sps.cropLeft + sps.cropRight);
    f->cropHeight = 16 * sps.frameHeightMbs - cuy * (sps.cropTop + sps.cropBottom);
}

kav_c_status_t makeSlot(Engine *e, Picture **out) {
    const KavCMedia_H264Sps_t &sps = e->activeSps;
    auto *f = static_cast<Picture *>(kav_mem_alloc(sizeof(Picture)));
    if (f == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(f), 0, sizeof(*f));
    // The error returns below free what has been built so far; the release near the end calls that
    // off.
    auto guard = kav::scope_exit([&] { freeFrame(f); });
    setGeometry(sps, f);
    const uint32_t cfi = f->chromaFormatIdc;
    const size_t bps = f->highBitDepth ? 2 : 1;
    const size_t mbBytes = sizeof(KavCMedia_H264MbInfo_t) * f->numMbPlanes * f->mbPlaneStride;
    size_t offsets[4] = {0, 0, 0, 0};
    const size_t at = slotLayout(f, e->numFrames, offsets);
    uint8_t *base = nullptr;
    bool lent = false;
    f->block = takeWarmBlock(e, at, &base, &lent);
    if (f->block == nullptr) f->block = KavCMedia_H264SlotBlocks_alloc(at, &base);
    if (f->block == nullptr) return KAV_MEM_ERR;
    const uint32_t planes = cfi == 0 ? 1 : 3;
    for (uint32_t c = 0; c < planes; ++c) f->planes[c] = base + offsets[c];
    f->mbs = reinterpret_cast<KavCMedia_H264MbInfo_t *>(base + offsets[3]);
    // The records first: the helper writes the planes of a lent block meanwhile.
    std::memset(static_cast<void *>(f->mbs), 0, mbBytes);
    // Has to come before the first return that follows, because the guard would free a block the
    // helper is still writing; the planes are free for decoding after it.
    if (lent) KavCMedia_H264SlotWarmer_awaitTouch(e->warmer);
    f->progress = static_cast<KavCMedia_H264Progress_t *>(kav_mem_alloc(sizeof(KavCMedia_H264Progress_t)));
    if (f->progress == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(f->progress), 0, sizeof(KavCMedia_H264Progress_t));
    f->frame = f;
    for (uint32_t p = 0; p < 2; ++p) {
        auto *v = static_cast<Picture *>(kav_mem_alloc(sizeof(Picture)));
        if (v == nullptr) return KAV_MEM_ERR;
        // A field view is a copy of the frame with twice the pitch and half the height, the bottom
        // one starting one row down. planes are byte pointers and strides are in samples, hence
        // the factor bps.
        std::memcpy(static_cast<void *>(v), static_cast<const void *>(f), sizeof(*f));
        v->fields[0] = v->fields[1] = nullptr;
        v->frame = f;
        v->structure = p == 0 ? KAV_H264_PICT_TOP : KAV_H264_PICT_BOTTOM;
        v->heightMbs = f->heightMbs / 2;
        for (uint32_t c = 0; c < 3; ++c) {
            if (f->planes[c] != nullptr && p == 1) v->planes[c] = f->planes[c] + bps * f->strides[c];
            v->strides[c] = 2 * f->strides[c];
        }
        // A field's records fill one half of each plane's: with 8160 per frame the bottom field
        // starts at 4080. mbPlaneStride stays that of the frame in both views.
        v->mbs = f->mbs + (p == 0 ? 0 : f->mbPlaneStride / 2);
        f->fields[p] = v;
    }
    guard.release();
    e->frames[e->numFrames++] = f;
    *out = f;
    return KAV_OK;
}

void resetSlot(Engine *e, Picture *f) {
    // The slots are kept in the order their pictures started, so that every
    // walk over them (equal keys in the reference lists, the first of equal
    // order counts to output, the first picture a number names) sees the
    // pictures in decoding order, whichever slot each one happened to get:
    // frame workers holding slots must not change which picture wins a tie.
    uint32_t at = 0;
    while (at < e->numFrames && e->frames[at] != f) ++at;
    // Moves f to the end of the list: A B C D with B reset becomes A C D B.
    for (; at + 1 < e->numFrames; ++at) e->frames[at] = e->frames[at + 1];
    if (at < e->numFrames) e->frames[at] = f;
    // Each picture takes three ids, so number 10 gives 30 for the frame, 31 for the top and 32 for
    // the bottom field. Larger means started later, which newestRealRef and allocSlot rely on; the
    // counter goes back to 0 before 3 * nextPicId could overflow.
    f->id = 3 * e->nextPicId;
    f->fields[0]->id = f->id + 1;
    f->fields[1]->id = f->id + 2;
    e->nextPicId = e->nextPicId >= INT32_MAX / 3 - 1 ? 0 : e->nextPicId + 1;
    unmarkFrame(f);
    KavCMedia_ImageFrame_release(&f->early);
    f->earlyLines = 0;
    Picture *all[3] = {f, f->fields[0], f->fields[1]};
    for (Picture *p : all) {
        p->mbsDecoded = 0;
        p->neededForOutput = false;
        p->nonExisting = false;
        p->coding = KAV_H264_CODED_FRAME;
        p->fieldsDecoded = 0;
        p->longTermFrameIdx = 0;
        p->topPoc = p->bottomPoc = p->poc = 0;
        p->frameNumWrap = 0;
    }
    f->progress->lines[0].store(0, std::memory_order_relaxed);
    f->progress->lines[1].store(0, std::memory_order_relaxed);
    KavCMedia_H264Dpb_resetMbRecords(f);
}

// Slots the decoding process still needs. A slot that is not counted can nevertheless have holds,
// for instance from a queued output or a gap being filled, and allocSlot must not reuse it before
// they are gone.
bool counted(const Engine *e, const Picture *f) {
    return f == curFrame(e) || f == e->pairFrame || f->isRef || f->neededForOutput;
}

// The waiting frame with the smallest order count (earliest slot on ties).
Picture *nextToBump(const Engine *e, const Picture *except) {
    Picture *best = nullptr;
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        Picture *f = e->frames[i];
        if (f == except || !f->neededForOutput) continue;
        if (best == nullptr || f->poc < best->poc) best = f;
    }
    return best;
}

// The flag is cleared before the frame is queued, so a frame whose output fails is not picked
// again and loops over nextToBump come to an end.
kav_c_status_t bump(Engine *e, Picture *f) {
    f->neededForOutput = false;
    return KavCMedia_H264Dpb_queueOutput(e, f);
}

// `spare`: slots beyond the usual count that may be made, for slots held
// by the caller itself.
kav_c_status_t allocSlot(Engine *e, Picture **out, uint32_t spare = 0) {
    *out = nullptr;
    kav_c_status_t st = KAV_OK;
    // Each round either returns or frees something and tries again. The usual count is the DPB
    // plus the current picture and a held first field; below it a free slot is reused or a new one
    // made, otherwise frames are output, and when none waits the oldest reference is dropped.
    for (;;) {
        uint32_t used = 0;
        for (uint32_t i = 0; i < e->numFrames; ++i) used += counted(e, e->frames[i]) ? 1u : 0u;
        if (used < e->dpbSize + 2) {
            for (uint32_t i = 0; i < e->numFrames; ++i) {
                Picture *f = e->frames[i];
                if (!counted(e, f) && f->holds == 0) {
                    *out = f;
                    return st;
                }
            }
            const uint32_t jobs = e->ft != nullptr ? KavCMedia_H264FrameThreads_jobLimit(e->ft) : 0;
            // Frame workers keep slots busy beyond the usual count, so one more per job is
            // allowed; the hard limit stays KAV_H264_MAX_SLOTS.
            if (e->numFrames < KAV_H264_MAX_SLOTS && e->numFrames < e->dpbSize + 2 + jobs + spare) {
                const kav_c_status_t mst = makeSlot(e, out);
                return mst != KAV_OK ? mst : st;
            }
            // Slots held by frame workers or by outputs waiting for them
            // come free as the jobs end.
            if (e->ft != nullptr && (KavCMedia_H264FrameThreads_inFlight(e->ft) > 0 || e->numPendingOut > 0)) {
                // Errors of worker jobs are collected in ftStatus and not returned here, as they
                // belong to other pictures. Polling lets go of slots whose output was waiting for
                // a job.
                e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reap(e->ft, true));
                e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264Dpb_pollOutput(e, false));
                continue;
            }
            return KAV_ERR;
        }
        Picture *b = nextToBump(e, curFrame(e));
        if (b != nullptr) {
            const kav_c_status_t bst = bump(e, b);
            if (bst == KAV_MEM_ERR) return bst;
            continue;
        }
        // Nothing waits for output, so references alone fill the buffer. The one with the smallest
        // id was started first and goes; the current frame and a held first field are spared.
        Picture *oldest = nullptr;
        for (uint32_t i = 0; i < e->numFrames; ++i) {
            Picture *f = e->frames[i];
            if (f == curFrame(e) || f == e->pairFrame || !f->isRef) continue;
            if (oldest == nullptr || f->id < oldest->id) oldest = f;
        }
        if (oldest == nullptr) return KAV_ERR;
        unmarkFrame(oldest);
        KavCLogErr(1, "KavCMedia_H264: more reference frames than the DPB holds -- dropping the oldest\n");
    }
}

// Source for concealment and for inferred frames. Inferred frames are passed over, since they are
// themselves copies.
Picture *newestRealRef(const Engine *e) {
    Picture *best = nullptr;
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        Picture *f = e->frames[i];
        if (f == curFrame(e) || !f->isRef || f->nonExisting) continue;
        if (best == nullptr || f->id > best->id) best = f;
    }
    return best;
}

// A frame number above the current one was given before the counter wrapped. With 16 frame numbers
// and a current one of 2, a frame numbered 14 gets -2 and one numbered 1 keeps 1, so a larger
// value means more recent. findPicture and the P list order need this done first.
void updateFrameNumWrap(Engine *e, uint32_t frameNum) {
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        Picture *f = e->frames[i];
        if (!eitherField(f, KAV_H264_MARK_SHORT)) continue;
        int32_t w = static_cast<int32_t>(f->frameNum);
        if (f->frameNum > frameNum) w -= static_cast<int32_t>(maxFrameNum(e));
        f->frameNumWrap = w;
        f->fields[0]->frameNumWrap = f->fields[1]->frameNumWrap = w;
    }
}

// Makes room for one more reference. At a limit of 4 with 4 references the short-term one with the
// smallest frameNumWrap goes, leaving 3. Long-term frames count towards the limit but are not
// chosen, so the loop also ends when no short-term frame is left.
void slidingWindow(Engine *e, uint32_t frameNum) {
    updateFrameNumWrap(e, frameNum);
    const uint32_t limit = std::max<uint32_t>(e->activeSps.maxNumRefFrames, 1);
    for (;;) {
        uint32_t refs = 0;
        Picture *victim = nullptr;
        for (uint32_t i = 0; i < e->numFrames; ++i) {
            Picture *f = e->frames[i];
            if (!f->isRef) continue;
            ++refs;
            if (eitherField(f, KAV_H264_MARK_SHORT) && f != curFrame(e) &&
                (victim == nullptr || f->frameNumWrap < victim->frameNumWrap))
                victim = f;
        }
        if (refs < limit || victim == nullptr) return;
        for (uint32_t p = 0; p < 2; ++p)
            if (fieldMark(victim, p) == KAV_H264_MARK_SHORT) KavCMedia_H264Dpb_setFieldMark(victim, p, KAV_H264_MARK_NONE);
    }
}

kav_c_status_t copyOutput(Engine *e, Picture *pic);
void ensureOutPool(Engine *e, const Picture *pic);
kav_c_status_t outputFrame(Engine *e, const Picture *pic, bool poolOnly, KavCMedia_ImageFrame_t **out);

// A new decoder's (or a new geometry's) first picture starts: with threads
// to spare, a helper writes the output frame it will be copied to and the
// block of the slot after its own while the decoding thread makes its slot
// and decodes it, so that their first-touch page faults are not taken on the
// decoding thread. Without a thread or memory the pictures take them as
// before.
void warmUp(Engine *e) {
    // Set first, so that the attempt is made once and not repeated when it fails;
    // KavCMedia_H264Dpb_release allows another.
    e->warmed = true;
    if (e->threadCount < 2 || e->warmer != nullptr) return;
    // A scratch picture holding only the geometry, enough for slotLayout and the output pool
    // before a slot exists.
    Picture g;
    std::memset(static_cast<void *>(&g), 0, sizeof(g));
    setGeometry(e->activeSps, &g);
    setCrop(e->activeSps, &g);
    ensureOutPool(e, &g);
    if (e->numFrames + 1 >= KAV_H264_MAX_SLOTS) return;
    // The first slot's block is made here; the helper writes its planes
    // while makeSlot writes its records.
    size_t offsets[4];
    const size_t first = slotLayout(&g, e->numFrames, offsets);
    uint8_t *firstBase = nullptr;
    uint8_t *firstRaw = KavCMedia_H264SlotBlocks_alloc(first, &firstBase);
    // Taken now because the next slotLayout call overwrites offsets; the records after the planes
    // are left to makeSlot.
    const size_t planeBytes = offsets[3];
    const size_t next = slotLayout(&g, e->numFrames + 1, offsets);
    if (KavCMedia_H264SlotWarmer_start(firstBase, firstRaw != nullptr ? planeBytes : 0, e->outPool, next,
                                       e->numFrames + 1, &e->warmer) != KAV_OK) {
        kav_mem_free(firstRaw);
        return;
    }
    e->warmer->firstRaw = firstRaw;
    e->warmer->firstBase = firstBase;
    e->warmer->firstBytes = first;
    e->warmer->firstSlot = e->numFrames;
}

// Stores a finished frame for output, bumping as the buffer needs.
kav_c_status_t storeFrame(Engine *e, Picture *f) {
    kav_c_status_t st = KAV_OK;
    auto merge = [&](kav_c_status_t s) {
        if (st == KAV_OK) st = s;
    };
    auto full = [&] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < e->numFrames; ++i) {
            const Picture *o = e->frames[i];
            if (o != f && (o->isRef || o->neededForOutput)) ++n;
        }
        return n >= e->dpbSize;
    };
    bool stored = true;
    // A picture no other refers to needs no place in a full buffer if it would be next out anyway.
    // With 8 and 12 waiting, one with order count 6 is output at once, while one with 10 is stored
    // and 8 is bumped to make room.
    if (!f->isRef && full()) {
        bool smaller = false;
        for (uint32_t i = 0; i < e->numFrames; ++i) {
            const Picture *o = e->frames[i];
            if (o != f && o->neededForOutput && o->poc < f->poc) smaller = true;
        }
        if (!smaller) {
            stored = false;
            merge(KavCMedia_H264Dpb_queueOutput(e, f));
        }
    }
    if (stored) {
        // A bumped frame that is still a reference keeps its place, so several may have to go;
        // when none waits any more f is stored over the limit.
        while (full()) {
            Picture *b = nextToBump(e, f);
            if (b == nullptr) break;
            merge(bump(e, b));
        }
        f->neededForOutput = !f->nonExisting;
    }
    for (;;) {
        uint32_t waiting = 0;
        for (uint32_t i = 0; i < e->numFrames; ++i) waiting += e->frames[i]->neededForOutput ? 1u : 0u;
        // More waiting frames than the reorder depth means the smallest can be shown. At depth 2,
        // with 4, 8 and 6 waiting, 4 goes out; at depth 0 each frame leaves as it is stored.
        if (waiting <= e->maxReorder) break;
        Picture *b = nextToBump(e, nullptr);
        if (b == nullptr) break;
        merge(bump(e, b));
    }
    return st;
}

size_t sampleBytes(const Picture *p) { return p->highBitDepth ? 2 : 1; }

// A frame stored with one field: the other field's rows were never written,
// yet concealment and inferred frames copy whole frames from it. They get
// the decoded field's rows, as its output shows them (line-doubled).
kav_c_status_t storeLoneField(Engine *e, Picture *f) {
    if (f->fieldsDecoded == 1 || f->fieldsDecoded == 2) {
        if (e->ft != nullptr) KavCMedia_H264FrameThreads_awaitIdle(e->ft, f);
        // With only the top field decoded, row 0 goes to row 1 and row 2 to row 3; with only the
        // bottom field, row 1 goes to row 0.
        const uint32_t from = f->fieldsDecoded == 1 ? 0u : 1u;
        const size_t bps = sampleBytes(f);
        for (uint32_t c = 0; c < 3 && f->planes[c] != nullptr; ++c) {
            const uint32_t rows = (16u * f->heightMbs) >> (c == 0 ? 0 : f->chromaShiftY);
            const size_t rowBytes = bps * f->strides[c];
            for (uint32_t y = 0; y + 1 < rows; y += 2)
                std::memcpy(f->planes[c] + (y + (from ^ 1u)) * rowBytes, f->planes[c] + (y + from) * rowBytes, rowBytes);
        }
    }
    return storeFrame(e, f);
}

}  // namespace

// Sets one field's mark and refreshes the frame's summary with it: the frame is a reference when
// either field is, but long-term only when both fields are long-term references. Clearing a mark
// clears isLongTerm too.
void KavCMedia_H264Dpb_setFieldMark(Picture *frame, uint32_t parity, uint8_t mark) {
    Picture *v = frame->fields[parity];
    v->isRef = mark != KAV_H264_MARK_NONE;
    v->isLongTerm = mark == KAV_H264_MARK_LONG;
    frame->isRef = frame->fields[0]->isRef || frame->fields[1]->isRef;
    frame->isLongTerm = frame->fields[0]->isRef && frame->fields[0]->isLongTerm && frame->fields[1]->isRef &&
                        frame->fields[1]->isLongTerm;
}

namespace {

// Picture order count of the current picture into its frame.
void derivePictureOrder(Engine *e, Picture *f, uint32_t parity) {
    const KavCMedia_H264Sps_t &sps = e->activeSps;
    const KavCMedia_H264SliceHeader_t &sh = e->sh;
    const int64_t maxFn = maxFrameNum(e);
    int64_t prevMsb = e->prevPocMsb, prevLsb = e->prevPocLsb, offset = 0;
    if (sh.idr) prevMsb = prevLsb = 0;
    else offset = e->prevFrameNumOffset + (static_cast<int64_t>(sh.frameNum) < e->prevFrameNum ? maxFn : 0);
    e->curFrameNumOffset = offset;
    const bool isRef = sh.nalRefIdc != 0;
    int64_t top = 0, bottom = 0;
    if (sps.pocType == 0) {
        const int64_t maxLsb = int64_t{1} << sps.log2MaxPocLsb, lsb = sh.pocLsb;
        int64_t msb = prevMsb;
        // pocLsb has wrapped if it fell by half its range or more. With 16 values, after msb 0 and
        // lsb 14 an lsb of 2 is 12 lower, so msb becomes 16 and top 18; a rise of more than 8
        // takes 16 off instead.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) msb = prevMsb - maxLsb;
        e->curPocMsb = msb;
        top = msb + lsb;
        bottom = sh.fieldPic ? top : top + sh.deltaPocBottom;
    } else if (sps.pocType == 1) {
        // Counts follow a repeating cycle of offsets. With offsets 2 and 4 and abs = 5, two full
        // cycles add 12 and the first offset 2 more, giving 14. A cycle length of 0 leaves abs at
        // 0, which also keeps the divisions below from being reached.
        const int64_t cycle = sps.numRefFramesInPocCycle;
        int64_t abs = cycle != 0 ? offset + sh.frameNum : 0;
        if (!isRef && abs > 0) --abs;
        int64_t expected = 0;
        if (abs > 0) {
            int64_t delta = 0;
            for (int64_t i = 0; i < cycle; ++i) delta += sps.offsetForRefFrame[i];
            const int64_t cnt = (abs - 1) / cycle, inCycle = (abs - 1) % cycle;
            expected = cnt * delta;
            for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
        }
        if (!isRef) expected += sps.offsetForNonRefPic;
        if (!sh.fieldPic) {
            top = expected + sh.deltaPoc[0];
            bottom = top + sps.offsetForTopToBottomField + sh.deltaPoc[1];
        } else {
            top = expected + sh.deltaPoc[0];
            bottom = expected + sps.offsetForTopToBottomField + sh.deltaPoc[0];
        }
    } else {
        // Output order is decoding order: frame number 3 gives 6 as a reference and 5 otherwise,
        // so a non-reference picture falls between the references numbered 2 and 3.
        top = sh.idr ? 0 : 2 * (offset + sh.frameNum) - (isRef ? 0 : 1);
        bottom = top;
    }
    // Order counts are kept in 32 bits; a hostile stream that runs them
    // past that range only scrambles its own output order.
    auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    // A field sets only the count of its own parity, which leaves the first field's count alone
    // when the second one arrives. The clamp to half the 32-bit range also lets two counts be
    // subtracted without overflow.
    if (!sh.fieldPic) {
        f->topPoc = clamp32(top);
        f->bottomPoc = clamp32(bottom);
    } else if (parity == 0) {
        f->topPoc = clamp32(top);
    } else {
        f->bottomPoc = clamp32(sps.pocType == 1 ? bottom : top);
    }
    derivePoc(f);
}

kav_c_status_t fillFrameNumGap(Engine *e) {
    const KavCMedia_H264SliceHeader_t &sh = e->sh;
    const uint32_t maxFn = maxFrameNum(e);
    const uint32_t prevRef = static_cast<uint32_t>(e->prevRefFrameNum) % maxFn;
    if (sh.idr || sh.frameNum == prevRef || sh.frameNum == (prevRef + 1) % maxFn) return KAV_OK;
    if (!e->activeSps.gapsInFrameNumAllowed)
        KavCLogErr(1, "KavCMedia_H264: frame_num jumped from %u to %u -- pictures were lost\n", prevRef, sh.frameNum);
    // Only the last max(num_ref_frames, 1) inferred frames can survive the
    // sliding window, so only they are made: a damaged frame_num must not
    // cost thousands of frame copies.
    const uint32_t missing = (sh.frameNum + maxFn - prevRef - 1) % maxFn;
    const uint32_t keep = std::max<uint32_t>(e->activeSps.maxNumRefFrames, 1);
    // With 16 frame numbers, a previous 14 and a current 3 leave 4 missing: 15, 0, 1 and 2. If 2
    // are kept, num starts at (14 + 1 + 2) % 16 = 1, and frames 1 and 2 are made.
    uint32_t num = (prevRef + 1 + (missing > keep ? missing - keep : 0)) % maxFn;
    // Every inferred frame copies the newest real reference as it was when
    // the gap was found: the sliding window may unmark it meanwhile, and its
    // slot must not be taken for an inferred frame in one mode and spared
    // in another (frame workers keep more slots).
    Picture *src = newestRealRef(e);
    if (src != nullptr) src->holds++;
    auto release = kav::scope_exit([&] {
        if (src != nullptr) src->holds--;
    });
    for (uint32_t n = 0; n < std::min(missing, keep); ++n, num = (num + 1) % maxFn) {
        slidingWindow(e, num);
        for (;;) {
            uint32_t held = 0;
            for (uint32_t i = 0; i < e->numFrames; ++i)
                held += (e->frames[i]->isRef || e->frames[i]->neededForOutput) ? 1u : 0u;
            if (held < e->dpbSize) break;
            Picture *b = nextToBump(e, nullptr);
            if (b == nullptr) break;
            if (bump(e, b) == KAV_MEM_ERR) return KAV_MEM_ERR;
        }
        Picture *f = nullptr;
        // One slot more may be made, because the held source can occupy one that is otherwise
        // free. Failing for a reason other than memory ends the filling, and the picture is
        // decoded without the remaining frames.
        const kav_c_status_t ast = allocSlot(e, &f, src != nullptr ? 1 : 0);
        if (ast == KAV_MEM_ERR) return ast;
        if (f == nullptr) return KAV_OK;
        // The inferred frame copies the source's samples: its worker must be done.
        if (src != nullptr && e->ft != nullptr) KavCMedia_H264FrameThreads_awaitIdle(e->ft, src);
        resetSlot(e, f);
        KavCMedia_H264Dpb_setFieldMark(f, 0, KAV_H264_MARK_SHORT);
        KavCMedia_H264Dpb_setFieldMark(f, 1, KAV_H264_MARK_SHORT);
        f->fieldsDecoded = 3;
        f->frameNum = num;
        f->fields[0]->frameNum = f->fields[1]->frameNum = num;
        // Must follow resetSlot, which clears it. Inferred frames are left out of B lists, out of
        // concealment sources and out of the output.
        f->nonExisting = true;
        derivePoc(f);
        for (uint32_t y = 0; y < f->heightMbs; ++y)
            for (uint32_t x = 0; x < f->widthMbs; ++x) KavCMedia_H264Picture_fillMb(f, src, x, y, 0, 3);
        KavCMedia_H264Dpb_setComplete(f);
        // Each inferred frame counts as the previous picture. When the number falls, as from 15 to
        // 0, the offset grows by maxFn, or order counts of types 1 and 2 would run backwards after
        // the gap.
        if (num < e->prevFrameNum) e->prevFrameNumOffset += maxFn;
        e->prevRefFrameNum = e->prevFrameNum = num;
    }
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCMedia_H264Dpb_startPicture(Engine *engine) {
    Engine *e = engine;
    const KavCMedia_H264Sps_t &sps = e->activeSps;
    const KavCMedia_H264SliceHeader_t &sh = e->sh;
    const uint32_t parity = sh.bottomField ? 1u : 0u;
    kav_c_status_t st = KAV_OK;
    if (e->pairFrame != nullptr) {
        Picture *pf = e->pairFrame;
        // Tests whether this picture completes the held field: same frame number, the other
        // parity, not IDR, and a reference exactly if the first one was. If so it goes into the
        // same slot and needs no allocation, gap filling or reset; if not, the held field is
        // stored alone.
        if (sh.fieldPic && !sh.idr && sh.frameNum == pf->frameNum && (pf->fieldsDecoded & (1u << parity)) == 0 &&
            (sh.nalRefIdc != 0) == e->pairIsRef) {
            // The first field's worker reads the order counts and marks of
            // its frame that the second field now changes.
            if (e->ft != nullptr) KavCMedia_H264FrameThreads_awaitIdle(e->ft, pf);
            e->pairFrame = nullptr;
            pf->fieldsDecoded = static_cast<uint8_t>(pf->fieldsDecoded | (1u << parity));
            pf->fields[parity]->fieldsDecoded = pf->fieldsDecoded;
            pf->fields[parity]->mbsDecoded = 0;
            derivePictureOrder(e, pf, parity);
            e->cur = pf->fields[parity];
            e->cur->timecode = e->packetTimecode;
            e->cur->sequenceNumber = e->packetSequence;
            e->picturesStarted++;
            return KAV_OK;
        }
        e->pairFrame = nullptr;
        st = storeLoneField(e, pf);
    }
    if (!e->warmed) warmUp(e);
    const kav_c_status_t gst = fillFrameNumGap(e);
    if (gst == KAV_MEM_ERR) return gst;
    Picture *f = nullptr;
    const kav_c_status_t ast = allocSlot(e, &f);
    if (f == nullptr) return ast == KAV_OK ? static_cast<kav_c_status_t>(KAV_ERR) : ast;
    resetSlot(e, f);
    f->frameNum = sh.frameNum;
    f->fields[0]->frameNum = f->fields[1]->frameNum = sh.frameNum;
    f->coding = sh.fieldPic ? KAV_H264_CODED_FIELDS : (sps.mbAdaptiveFrameField ? KAV_H264_CODED_MBAFF : KAV_H264_CODED_FRAME);
    f->fields[0]->coding = f->fields[1]->coding = f->coding;
    setCrop(sps, f);
    f->fieldsDecoded = static_cast<uint8_t>(sh.fieldPic ? 1u << parity : 3u);
    derivePictureOrder(e, f, parity);
    e->cur = sh.fieldPic ? f->fields[parity] : f;
    // A frame that leaves the buffer at its end is copied out behind the
    // filter by the thread that filters it row by row: this one, or the frame
    // worker that decodes it (the copy then leaves this thread, which feeds
    // the workers, and is made while the rows are still in that worker's cache).
    const bool rowByRow = e->ft != nullptr ||
                          (e->deblock != nullptr && e->deblock->numThreads == 0 && e->numPendingOut == 0);
    // A reorder depth of 0 means the frame is output as soon as it is stored, so its output frame
    // can be filled while it is filtered. Getting no frame is no error: copyOutput then copies all
    // lines at the end.
    if (!sh.fieldPic && f->coding == KAV_H264_CODED_FRAME && e->maxReorder == 0 && rowByRow)
        (void)outputFrame(e, f, true, &f->early);
    for (Picture *p : {f, f->fields[0], f->fields[1]}) {
        p->timecode = e->packetTimecode;
        p->sequenceNumber = e->packetSequence;
        p->fieldsDecoded = f->fieldsDecoded;
    }
    e->picturesStarted++;
    return st;
}

namespace {

// The short-term (long) picture of a picture number in the current
// picture: a frame for frame pictures, a field view for field pictures.
Picture *findPicture(Engine *e, int64_t num, bool longTerm) {
    // Frame pictures number whole frames and skip their own. Field pictures number single fields:
    // 2 * base + 1 for the parity of the current field and 2 * base for the other, so with a
    // current top field a frame with frameNumWrap 5 has its top field as 11 and its bottom field
    // as 10. The first field of the current frame can be found too.
    const Picture *cur = e->cur;
    const uint8_t mark = longTerm ? KAV_H264_MARK_LONG : KAV_H264_MARK_SHORT;
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        Picture *f = e->frames[i];
        if (cur->structure == KAV_H264_PICT_FRAME) {
            if (f == cur->frame || !bothFields(f, mark)) continue;
            const int64_t v = longTerm ? static_cast<int64_t>(f->longTermFrameIdx) : f->frameNumWrap;
            if (v == num) return f;
        } else {
            const uint32_t curPar = cur->structure == KAV_H264_PICT_TOP ? 0u : 1u;
            for (uint32_t p = 0; p < 2; ++p) {
                if (fieldMark(f, p) != mark) continue;
                const int64_t base = longTerm ? static_cast<int64_t>(f->longTermFrameIdx) : f->frameNumWrap;
                if (2 * base + (p == curPar ? 1 : 0) == num) return f->fields[p];
            }
        }
    }
    return nullptr;
}

void markPictureLong(Picture *pic, uint32_t idx) {
    Picture *f = pic->frame;
    f->longTermFrameIdx = idx;
    f->fields[0]->longTermFrameIdx = f->fields[1]->longTermFrameIdx = idx;
    if (pic->structure == KAV_H264_PICT_FRAME) {
        KavCMedia_H264Dpb_setFieldMark(f, 0, KAV_H264_MARK_LONG);
        KavCMedia_H264Dpb_setFieldMark(f, 1, KAV_H264_MARK_LONG);
    } else {
        KavCMedia_H264Dpb_setFieldMark(f, pic->structure == KAV_H264_PICT_TOP ? 0 : 1, KAV_H264_MARK_LONG);
    }
}

// Takes a long-term frame index away from every frame but `keep`.
void freeLongTermIdx(Engine *e, uint32_t idx, const Picture *keep) {
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        Picture *f = e->frames[i];
        // The exception for `keep` lets the second field of a frame join the index its first field
        // already holds.
        if (f == keep || f->longTermFrameIdx != idx) continue;
        for (uint32_t p = 0; p < 2; ++p)
            if (fieldMark(f, p) == KAV_H264_MARK_LONG) KavCMedia_H264Dpb_setFieldMark(f, p, KAV_H264_MARK_NONE);
    }
}

void markCurrent(Engine *e, uint8_t mark) {
    Picture *cur = e->cur;
    if (cur->structure == KAV_H264_PICT_FRAME) {
        KavCMedia_H264Dpb_setFieldMark(cur, 0, mark);
        KavCMedia_H264Dpb_setFieldMark(cur, 1, mark);
    } else {
        KavCMedia_H264Dpb_setFieldMark(cur->frame, cur->structure == KAV_H264_PICT_TOP ? 0 : 1, mark);
    }
}

void applyMmcos(Engine *e, const KavCMedia_H264SliceHeader_t &sh) {
    Picture *cur = e->cur;
    const bool field = cur->structure != KAV_H264_PICT_FRAME;
    // The current field counts as 2 * frameNum + 1. For frame number 7, diffPicNumsMinus1 = 1
    // gives picture 5 in a frame and 13 in a field, which is the field of equal parity with
    // frameNumWrap 6.
    const int64_t currPicNum = field ? 2 * static_cast<int64_t>(sh.frameNum) + 1 : sh.frameNum;
    updateFrameNumWrap(e, sh.frameNum);
    bool markedLong = false;
    for (uint32_t i = 0; i < sh.numMmco; ++i) {
        const KavCMedia_H264Mmco_t &m = sh.mmco[i];
        const int64_t picNumX = currPicNum - (static_cast<int64_t>(m.diffPicNumsMinus1) + 1);
        switch (m.op) {
            case 1: {
                Picture *p = findPicture(e, picNumX, false);
                // A command that names no marked picture is skipped, and the ones after it still
                // run.
                if (p == nullptr) break;
                if (p->structure == KAV_H264_PICT_FRAME) unmarkFrame(p);
                else KavCMedia_H264Dpb_setFieldMark(p->frame, p->structure == KAV_H264_PICT_TOP ? 0 : 1, KAV_H264_MARK_NONE);
                break;
            }
            case 2: {
                Picture *p = findPicture(e, m.longTermPicNum, true);
                if (p == nullptr) break;
                if (p->structure == KAV_H264_PICT_FRAME) unmarkFrame(p);
                else KavCMedia_H264Dpb_setFieldMark(p->frame, p->structure == KAV_H264_PICT_TOP ? 0 : 1, KAV_H264_MARK_NONE);
                break;
            }
            case 3: {
                Picture *p = findPicture(e, picNumX, false);
                // The index is taken from its holder before it is given again, and also when the
                // named picture is not found.
                freeLongTermIdx(e, m.longTermFrameIdx, p != nullptr ? p->frame : nullptr);
                if (p != nullptr) markPictureLong(p, m.longTermFrameIdx);
                break;
            }
            case 4: {
                // A coded 0 gives -1, below any index, so all long-term marks go; the comparison
                // is in signed 64 bits for that reason.
                e->maxLongTermFrameIdx = static_cast<int32_t>(m.maxLongTermFrameIdxPlus1) - 1;
                for (uint32_t k = 0; k < e->numFrames; ++k) {
                    Picture *f = e->frames[k];
                    if (static_cast<int64_t>(f->longTermFrameIdx) <= e->maxLongTermFrameIdx) continue;
                    for (uint32_t p = 0; p < 2; ++p)
                        if (fieldMark(f, p) == KAV_H264_MARK_LONG)
                            KavCMedia_H264Dpb_setFieldMark(f, p, KAV_H264_MARK_NONE);
                }
                break;
            }
            case 5:
                for (uint32_t k = 0; k < e->numFrames; ++k) {
                    Picture *f = e->frames[k];
                    if (f == cur->frame) {
                        // The current picture itself stays; with a field,
                        // its frame's first field does not.
                        if (field) KavCMedia_H264Dpb_setFieldMark(f, cur->structure == KAV_H264_PICT_TOP ? 1 : 0, KAV_H264_MARK_NONE);
                        continue;
                    }
                    unmarkFrame(f);
                }
                e->maxLongTermFrameIdx = -1;
                break;
            case 6:
                freeLongTermIdx(e, m.longTermFrameIdx, cur->frame);
                markPictureLong(cur, m.longTermFrameIdx);
                markedLong = true;
                break;
            default: break;
        }
    }
    if (!markedLong) markCurrent(e, KAV_H264_MARK_SHORT);
}

}  // namespace

kav_c_status_t KavCMedia_H264Dpb_finishPicture(Engine *engine) {
    Engine *e = engine;
    if (e->cur == nullptr) return KAV_OK;
    Picture *cur = e->cur;
    Picture *f = cur->frame;
    const KavCMedia_H264SliceHeader_t &sh = e->firstSh;
    kav_c_status_t st = KAV_OK;
    auto merge = [&](kav_c_status_t s) {
        if (st == KAV_OK) st = s;
    };
    // Concealment, from the same parity when the picture is a field.
    Picture *src = newestRealRef(e);
    // src was picked before the marking below, while the references this picture was decoded with
    // are still marked.
    if (src != nullptr && cur->structure != KAV_H264_PICT_FRAME)
        src = src->fields[cur->structure == KAV_H264_PICT_TOP ? 0 : 1];
    if (e->curJob != nullptr) {
        // The worker filters, conceals and publishes the picture.
        KavCMedia_H264FrameThreads_closePicture(e->ft, e->curJob, src);
        e->curJob = nullptr;
    } else {
        // Slices are joined and reconstruction drained before the filter runs, since it works on
        // finished macroblocks; setComplete comes last, when the samples no longer change.
        merge(KavCMedia_H264Dpb_joinSlices(e, true));
        KavCMedia_H264ReconThread_drain(e->recon);
        if (e->deblock != nullptr && e->deblock->pic == cur) KavCMedia_H264DeblockThread_finishAll(e->deblock);
        else KavCMedia_H264Deblock_picture(&e->dsp, cur, e->sliceParams);
        // Concealment needs the source only when macroblocks are missing, so a complete picture
        // does not wait for the source's worker.
        if (src != nullptr && e->ft != nullptr && cur->mbsDecoded < cur->widthMbs * cur->heightMbs * cur->numMbPlanes)
            KavCMedia_H264FrameThreads_awaitIdle(e->ft, src);
        KavCMedia_H264Dpb_conceal(cur, src, sh.frameNum);
        KavCMedia_H264Dpb_setComplete(cur);
    }

    const bool isRef = sh.nalRefIdc != 0;
    if (isRef) {
        if (sh.idr) {
            for (uint32_t i = 0; i < e->numFrames; ++i)
                if (e->frames[i] != f) unmarkFrame(e->frames[i]);
            if (sh.longTermReference) {
                markPictureLong(cur, 0);
                e->maxLongTermFrameIdx = 0;
            } else {
                markCurrent(e, KAV_H264_MARK_SHORT);
                e->maxLongTermFrameIdx = -1;
            }
        } else if (sh.adaptiveRefPicMarking) {
            applyMmcos(e, sh);
        } else {
            const uint32_t other = cur->structure == KAV_H264_PICT_TOP ? 1u : 0u;
            // The second field joins a frame that already counts as a reference, so it must not
            // push another frame out.
            const bool secondOfShortPair = cur->structure != KAV_H264_PICT_FRAME && f->fieldsDecoded == 3 &&
                                           fieldMark(f, other) == KAV_H264_MARK_SHORT;
            if (!secondOfShortPair) slidingWindow(e, sh.frameNum);
            markCurrent(e, KAV_H264_MARK_SHORT);
        }
    }
    const bool mmco5 = isRef && !sh.idr && sh.adaptiveRefPicMarking && sh.hasMmco5;
    int32_t adjustedTop = 0;
    if (mmco5) {
        // The picture's own worker reads its order count.
        if (e->ft != nullptr) KavCMedia_H264FrameThreads_awaitIdle(e->ft, f);
        if (cur->structure == KAV_H264_PICT_FRAME) {
            // Counts restart from this picture: 20 and 21 become 0 and 1, and the frame number
            // becomes 0. adjustedTop is what the next picture's order count continues from.
            const int32_t t = std::min(f->topPoc, f->bottomPoc);
            f->topPoc -= t;
            f->bottomPoc -= t;
        } else if (cur->structure == KAV_H264_PICT_BOTTOM) {
            f->bottomPoc = 0;
        } else {
            f->topPoc = 0;
        }
        derivePoc(f);
        adjustedTop = f->topPoc;
        f->frameNum = f->fields[0]->frameNum = f->fields[1]->frameNum = 0;
    }
    // Counts start anew, so earlier frames must leave before this one is stored or they would sort
    // among the new ones. noOutputOfPriorPics on an IDR picture drops them instead; outputs
    // already queued in pendingOut still go out.
    if (sh.idr || mmco5) {
        if (sh.idr && sh.noOutputOfPriorPics) {
            for (uint32_t i = 0; i < e->numFrames; ++i)
                if (e->frames[i] != f) e->frames[i]->neededForOutput = false;
        } else {
            for (Picture *b = nextToBump(e, f); b != nullptr; b = nextToBump(e, f)) merge(bump(e, b));
        }
    }
    e->cur = nullptr;
    if (cur->structure == KAV_H264_PICT_FRAME || f->fieldsDecoded == 3) {
        merge(storeFrame(e, f));
    } else {
        e->pairFrame = f;
        e->pairIsRef = isRef;
    }
    if (isRef && mmco5) {
        e->prevRefFrameNum = 0;
        e->prevPocMsb = 0;
        e->prevPocLsb = cur->structure == KAV_H264_PICT_FRAME ? adjustedTop : 0;
        e->prevFrameNumOffset = 0;
        e->prevFrameNum = 0;
    } else if (isRef) {
        // Only reference pictures become the base for pocLsb and for finding frame number gaps;
        // the previous frame number and its offset also follow non-reference pictures.
        e->prevPocMsb = e->curPocMsb;
        e->prevPocLsb = sh.pocLsb;
        e->prevRefFrameNum = sh.frameNum;
        e->prevFrameNumOffset = e->curFrameNumOffset;
        e->prevFrameNum = sh.frameNum;
    } else {
        e->prevFrameNumOffset = e->curFrameNumOffset;
        e->prevFrameNum = sh.frameNum;
    }
    e->picturesFinished++;
    return st;
}

namespace {

// Turns a list of frames into fields by alternating parities, starting
// with the current field's.
uint32_t alternate(Picture *const *frames, uint32_t n, uint32_t parity, uint8_t mark, Picture **out, uint32_t room) {
    // Each parity has its own index into frames. If F0 has only a top field, F1 both and F2 only a
    // bottom one, starting with top gives F0 top, F1 bottom, F1 top, F2 bottom. Entries beyond
    // room are dropped.
    uint32_t idx[2] = {0, 0}, count = 0, want = parity;
    for (;;) {
        while (idx[want] < n && fieldMark(frames[idx[want]], want) != mark) ++idx[want];
        if (idx[want] >= n) {
            want ^= 1u;
            while (idx[want] < n && fieldMark(frames[idx[want]], want) != mark) ++idx[want];
            if (idx[want] >= n) return count;
            // Only one parity is left: its fields follow in order.
            for (; idx[want] < n; ++idx[want])
                if (fieldMark(frames[idx[want]], want) == mark && count < room) out[count++] = frames[idx[want]]->fields[want];
            return count;
        }
        if (count < room) out[count++] = frames[idx[want]]->fields[want];
        ++idx[want];
        want ^= 1u;
    }
}

// Equal keys keep the order of e->frames, which resetSlot holds in decoding order, so ties come
// out the same whatever the thread count.
template <typename Key>
void stableSort(Picture **a, uint32_t n, Key key) {
    std::stable_sort(a, a + n, [&](const Picture *x, const Picture *y) { return key(x) < key(y); });
}

// Turns an initial list into the final one: applies the slice's modifications, cuts it to n
// entries and fills gaps. updateFrameNumWrap must have run, because findPicture compares with its
// result.
kav_c_status_t finishList(Engine *e, const KavCMedia_H264SliceHeader_t &sh, uint32_t list, Picture **entries,
                          uint32_t initial) {
    const uint32_t n = std::min<uint32_t>(sh.numRefIdxActive[list], 32);
    for (uint32_t i = initial; i < 32; ++i) entries[i] = nullptr;
    const Picture *cur = e->cur;
    const bool field = cur->structure != KAV_H264_PICT_FRAME;
    const int64_t currPicNum = field ? 2 * static_cast<int64_t>(sh.frameNum) + 1 : sh.frameNum;
    const int64_t maxPicNum = field ? 2 * static_cast<int64_t>(maxFrameNum(e)) : maxFrameNum(e);
    int64_t pred = currPicNum;
    uint32_t idx = 0;
    for (uint32_t m = 0; m < sh.numRefListMods[list] && idx < n; ++m) {
        const KavCMedia_H264RefListMod_t &mod = sh.refListMods[list][m];
        Picture *pic = nullptr;
        if (mod.idc == 0 || mod.idc == 1) {
            const int64_t absDiff = static_cast<int64_t>(mod.value) + 1;
            // Within this bound a single addition or subtraction of maxPicNum brings the number
            // back into range.
            if (absDiff > maxPicNum) return KAV_FORMAT_ERR;
            int64_t noWrap;
            if (mod.idc == 0) {
                noWrap = pred - absDiff;
                if (noWrap < 0) noWrap += maxPicNum;
            } else {
                noWrap = pred + absDiff;
                if (noWrap >= maxPicNum) noWrap -= maxPicNum;
            }
            // Differences chain from one modification to the next, also when a picture is not
            // found. With maxPicNum 16 and current 3, a step down of 5 gives -2, wrapped 14; being
            // above 3 it is looked up as 14 - 16 = -2.
            pred = noWrap;
            pic = findPicture(e, noWrap > currPicNum ? noWrap - maxPicNum : noWrap, false);
        } else {
            pic = findPicture(e, mod.value, true);
        }
        if (pic == nullptr) {
            KavCLogErr(1, "KavCMedia_H264: reference list modification names a picture that is not in the DPB\n");
            continue;
        }
        // Inserts pic at idx and closes the gap its old entry leaves: C put in front of A B C D
        // gives C A B C D and then C A B D.
        for (uint32_t k = 31; k > idx; --k) entries[k] = entries[k - 1];
        entries[idx++] = pic;
        uint32_t w = idx;
        for (uint32_t r = idx; r < 32; ++r)
            if (entries[r] != pic) entries[w++] = entries[r];
        while (w < 32) entries[w++] = nullptr;
    }
    for (uint32_t i = n; i < 32; ++i) entries[i] = nullptr;
    // Holes in the active range, from lost pictures or a short initial list, get the first picture
    // present, so a slice may use any active index. A list without a single picture is an error.
    Picture *first = nullptr;
    for (uint32_t i = 0; i < n && first == nullptr; ++i) first = entries[i];
    if (n == 0 || first == nullptr) return KAV_ERR;
    for (uint32_t i = 0; i < n; ++i)
        if (entries[i] == nullptr) entries[i] = first;
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCMedia_H264Dpb_buildRefLists(Engine *engine, KavCMedia_H264SliceCtx_t *slice) {
    Engine *e = engine;
    const KavCMedia_H264SliceHeader_t &sh = *slice->sh;
    std::memset(static_cast<void *>(slice->refLists), 0, sizeof(slice->refLists));
    std::memset(slice->refLongTerm, 0, sizeof(slice->refLongTerm));
    slice->refList = slice->refLists[0];
    const uint32_t type = sh.sliceType % 5;
    if (type == KAV_H264_SLICE_I || type == KAV_H264_SLICE_SI) return KAV_OK;
    updateFrameNumWrap(e, sh.frameNum);
    const Picture *cur = e->cur;
    const bool field = cur->structure != KAV_H264_PICT_FRAME;
    const uint32_t parity = cur->structure == KAV_H264_PICT_BOTTOM ? 1u : 0u;
    const bool isB = type == KAV_H264_SLICE_B;
    Picture *shortF[KAV_H264_MAX_SLOTS], *longF[KAV_H264_MAX_SLOTS];
    uint32_t ns = 0, nl = 0;
    for (uint32_t i = 0; i < e->numFrames; ++i) {
        Picture *f = e->frames[i];
        // Inferred frames have no order count of their own to be sorted by.
        if (isB && f->nonExisting) continue;
        if (!field) {
            if (f == cur->frame) continue;
            if (bothFields(f, KAV_H264_MARK_SHORT)) shortF[ns++] = f;
            else if (bothFields(f, KAV_H264_MARK_LONG)) longF[nl++] = f;
        } else {
            // In a field picture a frame may hold a short-term and a long-term field and then
            // stands in both lists; alternate picks the fields that fit. The current frame takes
            // part for its first field.
            if (eitherField(f, KAV_H264_MARK_SHORT)) shortF[ns++] = f;
            if (eitherField(f, KAV_H264_MARK_LONG)) longF[nl++] = f;
        }
    }
    stableSort(longF, nl, [](const Picture *p) { return static_cast<int64_t>(p->longTermFrameIdx); });
    Picture *lists[2][64];
    uint32_t len[2] = {0, 0};
    if (!isB) {
        stableSort(shortF, ns, [](const Picture *p) { return -static_cast<int64_t>(p->frameNumWrap); });
        if (!field) {
            for (uint32_t i = 0; i < ns; ++i) lists[0][len[0]++] = shortF[i];
            for (uint32_t i = 0; i < nl; ++i) lists[0][len[0]++] = longF[i];
        } else {
            len[0] = alternate(shortF, ns, parity, KAV_H264_MARK_SHORT, lists[0], 64);
            len[0] += alternate(longF, nl, parity, KAV_H264_MARK_LONG, lists[0] + len[0], 64 - len[0]);
        }
    } else {
        // Frames before the current picture (descending order count), then
        // those after it (ascending).
        const int32_t curPoc = cur->poc;
        auto pocOf = [&](const Picture *p) {
            if (!field) return p->poc;
            // A field picture compares with the frame's decoded fields.
            if (p->fieldsDecoded == 1) return p->topPoc;
            if (p->fieldsDecoded == 2) return p->bottomPoc;
            return p->poc;
        };
        Picture *before[KAV_H264_MAX_SLOTS], *after[KAV_H264_MAX_SLOTS];
        uint32_t nb = 0, na = 0;
        for (uint32_t i = 0; i < ns; ++i) {
            const int32_t p = pocOf(shortF[i]);
            // Equal counts go to the earlier group only for fields, where the first field of the
            // same frame may have the current count.
            if (field ? p <= curPoc : p < curPoc) before[nb++] = shortF[i];
            else after[na++] = shortF[i];
        }
        stableSort(before, nb, [&](const Picture *p) { return -static_cast<int64_t>(pocOf(p)); });
        stableSort(after, na, [&](const Picture *p) { return static_cast<int64_t>(pocOf(p)); });
        // For a current count of 8 and references 0, 4, 12 and 16, list 0 is 4, 0, 12, 16 and list
        // 1 is 12, 16, 4, 0; long-term frames end both.
        for (uint32_t l = 0; l < 2; ++l) {
            Picture *const *g0 = l == 0 ? before : after;
            Picture *const *g1 = l == 0 ? after : before;
            const uint32_t n0 = l == 0 ? nb : na, n1 = l == 0 ? na : nb;
            if (!field) {
                for (uint32_t i = 0; i < n0; ++i) lists[l][len[l]++] = g0[i];
                for (uint32_t i = 0; i < n1; ++i) lists[l][len[l]++] = g1[i];
                for (uint32_t i = 0; i < nl; ++i) lists[l][len[l]++] = longF[i];
            } else {
                Picture *both[2 * KAV_H264_MAX_SLOTS];
                uint32_t nboth = 0;
                for (uint32_t i = 0; i < n0; ++i) both[nboth++] = g0[i];
                for (uint32_t i = 0; i < n1; ++i) both[nboth++] = g1[i];
                len[l] = alternate(both, nboth, parity, KAV_H264_MARK_SHORT, lists[l], 64);
                len[l] += alternate(longF, nl, parity, KAV_H264_MARK_LONG, lists[l] + len[l], 64 - len[l]);
            }
        }
        // Two equal lists would give bi-prediction the same first picture twice, so the first two
        // entries of list 1 change places. This is decided on the full initial length, before the
        // cut to the active entries.
        if (len[1] > 1 && len[0] == len[1] && std::equal(lists[0], lists[0] + len[0], lists[1]))
            std::swap(lists[1][0], lists[1][1]);
    }
    const uint32_t numLists = isB ? 2 : 1;
    for (uint32_t l = 0; l < numLists; ++l) {
        Picture *entries[32];
        const uint32_t initial = std::min<uint32_t>(len[l], 32);
        std::copy(lists[l], lists[l] + initial, entries);
        const kav_c_status_t st = finishList(e, sh, l, entries, initial);
        if (st != KAV_OK) return st;
        std::copy(entries, entries + 32, slice->refLists[0][l]);
        for (uint32_t i = 0; i < 32; ++i)
            slice->refLongTerm[0][l][i] = entries[i] != nullptr && entries[i]->isLongTerm ? 1 : 0;
    }
    if (cur->structure == KAV_H264_PICT_FRAME && cur->coding == KAV_H264_CODED_MBAFF) {
        // In an MBAFF frame, field macroblocks index fields: set 1 puts the top field of each
        // frame first, set 2 the bottom field. Frame entry 1 thus becomes entries 2 and 3 of both
        // sets, and 16 frames fill the 32 places. finishList left no null in the active range.
        for (uint32_t l = 0; l < numLists; ++l)
            for (uint32_t i = 0; i < std::min<uint32_t>(sh.numRefIdxActive[l], 16); ++i) {
                Picture *fr = slice->refLists[0][l][i];
                slice->refLists[1][l][2 * i] = fr->fields[0];
                slice->refLists[1][l][2 * i + 1] = fr->fields[1];
                slice->refLists[2][l][2 * i] = fr->fields[1];
                slice->refLists[2][l][2 * i + 1] = fr->fields[0];
                for (uint32_t set = 1; set <= 2; ++set)
                    for (uint32_t k = 2 * i; k <= 2 * i + 1; ++k)
                        slice->refLongTerm[set][l][k] = slice->refLists[set][l][k]->isLongTerm ? 1 : 0;
            }
    }
    return KAV_OK;
}

namespace {

// Indexed by the stored chroma format, where separately coded planes count as 4:4:4; the depth
// only picks between the 8-bit and 16-bit tables.
KavCMedia_PixelFormat_t outputFormat(const Picture *p) {
    static constexpr KavCMedia_PixelFormat_t k8[4] = {KAV_MEDIA_PIXEL_FORMAT_GRAY8, KAV_MEDIA_PIXEL_FORMAT_YUV420P,
                                                      KAV_MEDIA_PIXEL_FORMAT_YUV422P, KAV_MEDIA_PIXEL_FORMAT_YUV444P};
    static constexpr KavCMedia_PixelFormat_t k16[4] = {KAV_MEDIA_PIXEL_FORMAT_GRAY16, KAV_MEDIA_PIXEL_FORMAT_YUV420P16,
                                                       KAV_MEDIA_PIXEL_FORMAT_YUV422P16,
                                                       KAV_MEDIA_PIXEL_FORMAT_YUV444P16};
    return p->highBitDepth ? k16[p->chromaFormatIdc & 3] : k8[p->chromaFormatIdc & 3];
}

// The output frame pool for the picture's cropped size and format, made
// anew when they changed (null without memory).
void ensureOutPool(Engine *e, const Picture *pic) {
    const KavCMedia_PixelFormat_t format = outputFormat(pic);
    const uint32_t w = pic->cropWidth, h = pic->cropHeight;
    if (e->outPool != nullptr && e->outPoolWidth == w && e->outPoolHeight == h && e->outPoolFormat == format) return;
    // The start-up helper may still write a frame of the old pool.
    KavCMedia_H264SlotWarmer_join(e->warmer);
    KavCMedia_FramePool_destroy(&e->outPool);
    if (KavCMedia_FramePool_createVideo(w, h, format, 32, &e->outPool) != KAV_OK) e->outPool = nullptr;
    e->outPoolWidth = w;
    e->outPoolHeight = h;
    e->outPoolFormat = format;
}

// A frame for the picture's output from the output pool (a fresh one when
// the pool has none left), its bit depth set.
kav_c_status_t outputFrame(Engine *e, const Picture *pic, bool poolOnly, KavCMedia_ImageFrame_t **out) {
    *out = nullptr;
    ensureOutPool(e, pic);
    KavCMedia_H264SlotWarmer_awaitFrame(e->warmer);
    KavCMedia_ImageFrame_t *frame = nullptr;
    // With poolOnly an empty pool is reported back, as the caller can do without the frame;
    // otherwise one is created outside the pool.
    if (e->outPool == nullptr || KavCMedia_FramePool_acquire(e->outPool, &frame) != KAV_OK || frame == nullptr) {
        if (poolOnly) return KAV_MEM_ERR;
        const kav_c_status_t st = KavCMedia_ImageFrame_createVideo(pic->cropWidth, pic->cropHeight, outputFormat(pic), &frame);
        if (st != KAV_OK) return st;
    }
    uint32_t depth = pic->bitDepth[0];
    if (pic->chromaFormatIdc != 0) depth = std::max<uint32_t>(depth, pic->bitDepth[1]);
    if (pic->highBitDepth) KavCMedia_ImageFrame_setBitDepth(frame, depth);
    *out = frame;
    return KAV_OK;
}

kav_c_status_t copyOutput(Engine *e, Picture *pic) {
    KavCMedia_ImageFrame_t *frame = pic->early;
    uint32_t from = pic->earlyLines;
    pic->early = nullptr;
    pic->earlyLines = 0;
    if (frame == nullptr) {
        from = 0;
        const kav_c_status_t st = outputFrame(e, pic, false, &frame);
        if (st != KAV_OK) return st;
    }
    KavCMedia_H264Picture_copyLines(pic, frame, from, pic->cropHeight);
    // A call that completes more pictures than the list holds gives up its
    // oldest ones: the caller shows only the newest anyway.
    if (e->outCount >= kMaxOutputs) {
        KavCLogErr(1, "KavCMedia_H264: more than %u pictures in one call -- dropping the oldest\n", kMaxOutputs);
        KavCMedia_ImageFrame_release(&e->out[0]);
        std::memmove(static_cast<void *>(e->out), static_cast<const void *>(e->out + 1),
                     sizeof(e->out[0]) * (e->outCount - 1));
        e->outCount--;
    }
    return KavCMedia_H264Dpb_pushOutput(e, frame, &pic->timecode, pic->sequenceNumber);
}

}  // namespace

// Owns frame from the call on: it goes into the list or is released on failure. Capacity goes 4,
// 8, 16 and so on.
kav_c_status_t KavCMedia_H264Dpb_pushOutput(KavCMedia_H264Engine_t *e, KavCMedia_ImageFrame_t *frame,
                                            const KavCMedia_SmpteTimeCode_t *tc, uint64_t sequenceNumber) {
    if (e->outCount == e->outCap) {
        const uint32_t ncap = e->outCap == 0 ? 4 : e->outCap * 2;
        auto **grown = static_cast<KavCMedia_ImageFrame_t **>(
            kav_mem_realloc(e->out, sizeof(KavCMedia_ImageFrame_t *) * static_cast<size_t>(ncap)));
        if (grown == nullptr) {
            KavCMedia_ImageFrame_release(&frame);
            return KAV_MEM_ERR;
        }
        e->out = grown;
        e->outCap = ncap;
    }
    KavCMedia_ImageFrame_setTimecode(frame, tc);
    KavCMedia_ImageFrame_setSequenceNumber(frame, sequenceNumber);
    e->out[e->outCount++] = frame;
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Dpb_queueOutput(Engine *engine, Picture *pic) {
    Engine *e = engine;
    if (e->ft == nullptr && e->numPendingOut == 0) return copyOutput(e, pic);
    const bool busy = pic->progress->jobs.load(std::memory_order_acquire) != 0;
    // Queues behind earlier outputs even when this picture is finished, so frames leave in the
    // order they were bumped. The hold keeps the slot from being reused until pollOutput has
    // copied it.
    if ((e->numPendingOut > 0 || busy) && e->numPendingOut < KAV_H264_MAX_SLOTS) {
        pic->holds++;
        e->pendingOut[e->numPendingOut++] = pic;
        return KAV_OK;
    }
    // No room to wait: everything before it goes out first, in order.
    kav_c_status_t st = KavCMedia_H264Dpb_pollOutput(e, true);
    // pic itself can still have a worker, which pollOutput did not wait for, as pic is not in the
    // queue.
    if (e->ft != nullptr) KavCMedia_H264FrameThreads_awaitIdle(e->ft, pic);
    return KavCMedia_H264_worseStatus(st, copyOutput(e, pic));
}

// Copies queued pictures from the front and stops at the first one still being worked on, so
// nothing overtakes it; with `all` and frame workers it waits for each instead. A failed copy is
// noted and its picture still leaves the queue.
kav_c_status_t KavCMedia_H264Dpb_pollOutput(Engine *engine, bool all) {
    Engine *e = engine;
    kav_c_status_t st = KAV_OK;
    uint32_t i = 0;
    for (; i < e->numPendingOut; ++i) {
        Picture *pic = e->pendingOut[i];
        if (pic->progress->jobs.load(std::memory_order_acquire) != 0) {
            if (!all || e->ft == nullptr) break;
            KavCMedia_H264FrameThreads_awaitIdle(e->ft, pic);
        }
        st = KavCMedia_H264_worseStatus(st, copyOutput(e, pic));
        pic->holds--;
    }
    if (i > 0) {
        std::memmove(static_cast<void *>(e->pendingOut), static_cast<const void *>(e->pendingOut + i),
                     sizeof(e->pendingOut[0]) * (e->numPendingOut - i));
        e->numPendingOut -= i;
    }
    return st;
}

// Outputs what is still held: a lone first field is stored first so that it takes its turn by
// order count, then waiting frames go out from the smallest count and the queue is emptied.
// Reference marks are left as they are.
kav_c_status_t KavCMedia_H264Dpb_flushOutput(Engine *engine) {
    Engine *e = engine;
    kav_c_status_t st = KAV_OK;
    if (e->pairFrame != nullptr) {
        Picture *pf = e->pairFrame;
        e->pairFrame = nullptr;
        st = KavCMedia_H264_worseStatus(st, storeLoneField(e, pf));
    }
    for (Picture *b = nextToBump(e, nullptr); b != nullptr; b = nextToBump(e, nullptr))
        st = KavCMedia_H264_worseStatus(st, bump(e, b));
    return KavCMedia_H264_worseStatus(st, KavCMedia_H264Dpb_pollOutput(e, true));
}

// Waits for the slices given to slice threads. fresh is added to the picture's decoded count,
// which finishPicture compares with the full count. On a conflict the picture is decoded again
// serially and is no longer parallel, and the status of that run replaces the one of the join.
kav_c_status_t KavCMedia_H264Dpb_joinSlices(KavCMedia_H264Engine_t *e, bool endPicture) {
    if (!e->curParallel || e->st == nullptr) return KAV_OK;
    uint32_t fresh = 0;
    const kav_c_status_t st = KavCMedia_H264SliceThreads_join(e->st, &fresh);
    if (e->cur != nullptr) e->cur->mbsDecoded += fresh;
    if (KavCMedia_H264SliceThreads_conflict(e->st) && e->cur != nullptr) {
        const kav_c_status_t redone = KavCMedia_H264SliceThreads_redoSerially(e->st, e->cur, e->deblock, e->sliceParams);
        e->curParallel = false;
        return redone;
    }
    if (endPicture) {
        KavCMedia_H264SliceThreads_endPicture(e->st);
        e->curParallel = false;
    }
    return st;
}

void KavCMedia_H264Dpb_release(Engine *engine) {
    // Whatever may still touch a slot is ended first: slices, reconstruction, filtering, then
    // frame jobs. Freeing the frames before that would pull memory from under a running thread.
    KavCMedia_H264Dpb_joinSlices(engine, true);
    KavCMedia_H264ReconThread_drain(engine->recon);
    // Deblocking workers may still filter the open picture.
    (void)KavCMedia_H264DeblockThread_finish(engine->deblock);
    if (engine->ft != nullptr) {
        if (engine->curJob != nullptr) KavCMedia_H264FrameThreads_closePicture(engine->ft, engine->curJob, nullptr);
        engine->curJob = nullptr;
        engine->ftStatus = KavCMedia_H264_worseStatus(engine->ftStatus, KavCMedia_H264FrameThreads_reapAll(engine->ft));
    }
    // Queued outputs are dropped here, not copied, so configure flushes beforehand.
    for (uint32_t i = 0; i < engine->numPendingOut; ++i) engine->pendingOut[i]->holds--;
    engine->numPendingOut = 0;
    for (uint32_t i = 0; i < engine->numFrames; ++i) freeFrame(engine->frames[i]);
    engine->numFrames = 0;
    engine->cur = nullptr;
    engine->pairFrame = nullptr;
    // The pictures of a new geometry start from fresh memory again.
    KavCMedia_H264SlotWarmer_destroy(&engine->warmer);
    engine->warmed = false;
}

kav_c_status_t KavCMedia_H264Dpb_configure(Engine *engine, const KavCMedia_H264Sps_t *sps) {
    // Checked at every picture start: the thread count may have changed.
    const uint32_t workers = engine->frameThreading && engine->threadCount >= 2 ? std::min(engine->threadCount, 16u) : 0;
    kav_c_status_t st = KavCMedia_H264Dpb_checkLimits(sps, workers);
    if (st != KAV_OK) return st;
    const uint32_t dpbSize = KavCMedia_H264Syntax_dpbFrames(sps);
    // A change of size, format, depth or DPB length makes the slots useless. Their pictures are
    // output first, because release frees them, and the new dpbSize and maxReorder are set after
    // that, since storing a held field still works by the old ones.
    if (!engine->haveActiveSps || !sameGeometry(engine->activeSps, *sps, engine->dpbSize, dpbSize)) {
        st = KavCMedia_H264Dpb_flushOutput(engine);
        KavCMedia_H264Dpb_release(engine);
    }
    engine->activeSps = *sps;
    engine->haveActiveSps = true;
    engine->dpbSize = dpbSize;
    // Without a stated reorder depth the whole DPB length is assumed, except for order count type
    // 2, where output follows decoding and nothing has to wait.
    if (sps->bitstreamRestriction) engine->maxReorder = std::min(sps->maxNumReorderFrames, dpbSize);
    else engine->maxReorder = sps->pocType == 2 ? 0 : dpbSize;
    return st;
}
