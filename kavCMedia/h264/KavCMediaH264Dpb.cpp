// kavCMedia/h264/KavCMediaH264Dpb.cpp
#include "kavCMedia/h264/KavCMediaH264Dpb.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"

#include <algorithm>
#include <cstring>

namespace {

bool sameGeometry(const KavCMedia_H264Sps_t &a, const KavCMedia_H264Sps_t &b, uint32_t dpbA, uint32_t dpbB) {
    return a.widthMbs == b.widthMbs && a.frameHeightMbs == b.frameHeightMbs && dpbA == dpbB &&
           a.chromaFormatIdc == b.chromaFormatIdc && a.separateColourPlane == b.separateColourPlane &&
           a.bitDepthLuma == b.bitDepthLuma && a.bitDepthChroma == b.bitDepthChroma;
}

}  // namespace

uint64_t KavCMedia_H264Dpb_slotBytes(const KavCMedia_H264Sps_t *sps) {
    const uint64_t luma = 256ull * sps->widthMbs * sps->frameHeightMbs;
    uint64_t chroma = 0;
    if (sps->chromaFormatIdc == 1) chroma = luma / 4;
    else if (sps->chromaFormatIdc == 2) chroma = luma / 2;
    else if (sps->chromaFormatIdc == 3) chroma = luma;
    const bool high = sps->bitDepthLuma > 8 || (sps->chromaFormatIdc != 0 && sps->bitDepthChroma > 8);
    return (high ? 2u : 1u) * (luma + 2 * chroma);
}

kav_c_status_t KavCMedia_H264Dpb_checkLimits(const KavCMedia_H264Sps_t *sps, uint32_t workerSlots) {
    const uint64_t cux = (sps->chromaFormatIdc == 1 || sps->chromaFormatIdc == 2) ? 2 : 1;
    const uint64_t cuy = (sps->frameMbsOnly ? 1u : 2u) * (sps->chromaFormatIdc == 1 ? 2u : 1u);
    const uint64_t codedW = 16ull * sps->widthMbs, codedH = 16ull * sps->frameHeightMbs;
    const uint64_t w = codedW - cux * (static_cast<uint64_t>(sps->cropLeft) + sps->cropRight);
    const uint64_t h = codedH - cuy * (static_cast<uint64_t>(sps->cropTop) + sps->cropBottom);
    if (w > KAV_MEDIA_MAX_SIDE || h > KAV_MEDIA_MAX_SIDE || codedW * codedH > KAV_MEDIA_MAX_PIXELS) {
        KavCLog(1, "KavCMedia_H264: pictures of %llux%llu are larger than the decoder allows\n",
                static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
        return KAV_MEM_ERR;
    }
    // Every slot the buffer may hold at once: the DPB, the current picture,
    // a held field, and one per frame worker.
    const uint64_t slots =
        std::min<uint64_t>(static_cast<uint64_t>(KavCMedia_H264Syntax_dpbFrames(sps)) + 2 + workerSlots, KAV_H264_MAX_SLOTS);
    const uint64_t bytes = slots * KavCMedia_H264Dpb_slotBytes(sps);
    if (bytes > KAV_H264_MAX_DPB_BYTES) {
        KavCLog(1, "KavCMedia_H264: the picture buffer of %llux%llu pictures needs %llu MiB, more than the decoder allows\n",
                static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(bytes >> 20));
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Dpb_configure(KavCMedia_H264Engine_t *engine, const KavCMedia_H264Sps_t *sps) {
    // Checked at every picture start: the thread count may have changed.
    const uint32_t workers = engine->frameThreading && engine->threadCount >= 2 ? std::min(engine->threadCount, 16u) : 0;
    kav_c_status_t st = KavCMedia_H264Dpb_checkLimits(sps, workers);
    if (st != KAV_OK) return st;
    const uint32_t dpbSize = KavCMedia_H264Syntax_dpbFrames(sps);
    if (!engine->haveActiveSps || !sameGeometry(engine->activeSps, *sps, engine->dpbSize, dpbSize)) {
        st = KavCMedia_H264Dpb_flushOutput(engine);
        KavCMedia_H264Dpb_release(engine);
    }
    engine->activeSps = *sps;
    engine->haveActiveSps = true;
    engine->dpbSize = dpbSize;
    if (sps->bitstreamRestriction) engine->maxReorder = std::min(sps->maxNumReorderFrames, dpbSize);
    else engine->maxReorder = sps->pocType == 2 ? 0 : dpbSize;
    return st;
}

kav_c_status_t KavCMedia_H264Dpb_startPicture(KavCMedia_H264Engine_t *engine) {
    const KavCMedia_H264Sps_t &sps = engine->activeSps;
    const KavCMedia_H264SliceHeader_t &sh = engine->sh;
    auto *pic = static_cast<KavCMedia_H264Picture_t *>(kav_mem_alloc(sizeof(KavCMedia_H264Picture_t)));
    if (pic == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(pic), 0, sizeof(*pic));
    pic->widthMbs = sps.widthMbs;
    pic->heightMbs = sh.fieldPic ? sps.frameHeightMbs / 2 : sps.frameHeightMbs;
    pic->numMbPlanes = sps.separateColourPlane ? 3 : 1;
    pic->frameNum = sh.frameNum;
    pic->structure = !sh.fieldPic ? KAV_H264_PICT_FRAME : (sh.bottomField ? KAV_H264_PICT_BOTTOM : KAV_H264_PICT_TOP);
    pic->id = 3 * engine->nextPicId++;
    pic->timecode = engine->packetTimecode;
    pic->sequenceNumber = engine->packetSequence;
    engine->cur = pic;
    engine->picturesStarted++;
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Dpb_finishPicture(KavCMedia_H264Engine_t *engine) {
    if (engine->cur == nullptr) return KAV_OK;
    kav_mem_free(engine->cur);
    engine->cur = nullptr;
    engine->picturesFinished++;
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Dpb_flushOutput(KavCMedia_H264Engine_t *) { return KAV_OK; }

void KavCMedia_H264Dpb_release(KavCMedia_H264Engine_t *engine) {
    kav_mem_free(engine->cur);
    engine->cur = nullptr;
}
