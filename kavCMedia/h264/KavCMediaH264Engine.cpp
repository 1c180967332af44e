// kavCMedia/h264/KavCMediaH264Engine.cpp
#include "kavCMedia/h264/KavCMediaH264Engine.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCMedia/h264/KavCMediaH264AnnexB.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264Dpb.h"
#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"
#include "kavCMedia/h264/KavCMediaH264SliceThreads.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <algorithm>
#include <cstring>

namespace {

using Engine = KavCMedia_H264Engine_t;

// Used by destroy alone. A PPS owns further buffers, such as its RBSP, so it goes through its own
// free function, while an SPS is one plain block.
void freeParamSets(Engine *e) {
    for (auto &s : e->spsTable) {
        kav_mem_free(s);
        s = nullptr;
    }
    for (auto &p : e->ppsTable) KavCMedia_H264Syntax_freePps(&p);
}

// Stores a parsed SPS under its id; an identical re-sent set changes nothing,
// a different one gets a new serial so that slices see the change.
void storeSps(Engine *e, KavCMedia_H264Sps_t *sps) {
    // Takes a reference to the table entry, so that the assignment at the end replaces the entry
    // itself.
    KavCMedia_H264Sps_t *&slot = e->spsTable[sps->spsId];
    if (slot != nullptr) {
        // The serial lies inside the compared bytes. Without taking over the old one first, a
        // re-sent identical set would compare as different.
        sps->serial = slot->serial;
        if (std::memcmp(sps, slot, sizeof(*sps)) == 0) {
            kav_mem_free(sps);
            return;
        }
    }
    // The engine is zeroed at creation, so the first stored set gets serial 1. decodeSlice
    // compares id and serial together to see that a set changed under the same id.
    sps->serial = ++e->spsSerial;
    kav_mem_free(slot);
    slot = sps;
}

// Parses an SPS whose payload starts after the NAL header byte. The new set is allocated here and
// handed to storeSps, which stores or frees it. A malformed set is freed here, leaving the stored
// one under that id in place.
kav_c_status_t handleSps(Engine *e, const uint8_t *payload, size_t size) {
    size_t n = 0;
    // e->rbsp is one growing scratch buffer shared by SPS, PPS and slice units, so its content
    // lasts only until the next of these units is unescaped.
    if (KavCMedia_H264Bits_unescape(payload, size, &e->rbsp, &e->rbspCap, &n) != KAV_OK) return KAV_MEM_ERR;
    auto *sps = static_cast<KavCMedia_H264Sps_t *>(kav_mem_alloc(sizeof(KavCMedia_H264Sps_t)));
    if (sps == nullptr) return KAV_MEM_ERR;
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, e->rbsp, n);
    if (KavCMedia_H264Syntax_parseSps(&b, sps) != KAV_OK) {
        kav_mem_free(sps);
        KavCLogErr(1, "KavCMedia_H264: malformed sequence parameter set ignored\n");
        return KAV_ERR;
    }
    storeSps(e, sps);
    return KAV_OK;
}

// Parses a PPS against the SPS table as it stands now and puts it into its slot. If its SPS
// arrives or changes later, ppsForSps repairs the set when a slice uses it.
kav_c_status_t handlePps(Engine *e, const uint8_t *payload, size_t size) {
    size_t n = 0;
    if (KavCMedia_H264Bits_unescape(payload, size, &e->rbsp, &e->rbspCap, &n) != KAV_OK) return KAV_MEM_ERR;
    auto *pps = static_cast<KavCMedia_H264Pps_t *>(kav_mem_alloc(sizeof(KavCMedia_H264Pps_t)));
    if (pps == nullptr) return KAV_MEM_ERR;
    // Zeroed before parsing, so that freeing a half-parsed set after an error finds null pointers
    // where nothing was allocated.
    std::memset(static_cast<void *>(pps), 0, sizeof(*pps));
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, e->rbsp, n);
    const kav_c_status_t st = KavCMedia_H264Syntax_parsePps(&b, e->spsTable, pps);
    if (st != KAV_OK) {
        KavCMedia_H264Syntax_freePps(&pps);
        // Running out of memory says nothing about the stream, so it is passed on without the
        // malformed message.
        if (st == KAV_MEM_ERR) return st;
        KavCLogErr(1, "KavCMedia_H264: malformed picture parameter set ignored\n");
        return KAV_ERR;
    }
    // The old set is released only after the new one has parsed, so a malformed update leaves the
    // previous set usable.
    KavCMedia_H264Syntax_freePps(&e->ppsTable[pps->ppsId]);
    e->ppsTable[pps->ppsId] = pps;
    return KAV_OK;
}

// The PPS as the SPS in use reads it: a set read for another chroma format
// (its SPS came later or changed) is read again from its RBSP.
kav_c_status_t ppsForSps(const KavCMedia_H264Sps_t *sps, KavCMedia_H264Pps_t **ppsp) {
    KavCMedia_H264Pps_t *pps = *ppsp;
    const bool want444 = sps->chromaFormatIdc == 3;
    // Only the number of 8x8 scaling lists depends on the chroma format: with the 8x8 transform
    // on, a PPS carries up to 8 lists in all, but up to 12 for 4:4:4. Without a matrix or without
    // that transform, both readings give the same result and the set is kept.
    if (pps->parsedFor444 == want444 || !pps->picScalingMatrixPresent || !pps->transform8x8Mode) return KAV_OK;
    auto *again = static_cast<KavCMedia_H264Pps_t *>(kav_mem_alloc(sizeof(KavCMedia_H264Pps_t)));
    if (again == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(again), 0, sizeof(*again));
    // The RBSP moves to the new set, and the old pointer is cleared, so that freeing the old set
    // does not take away the bytes about to be parsed.
    again->rbsp = pps->rbsp;
    again->rbspSize = pps->rbspSize;
    pps->rbsp = nullptr;
    const kav_c_status_t st = KavCMedia_H264Syntax_parsePpsFor(again->rbsp, again->rbspSize, want444, again);
    // Frees through the caller's table slot, not through the local pointer, so the slot does not
    // go on naming the freed set if the second parse fails.
    KavCMedia_H264Syntax_freePps(ppsp);
    if (st != KAV_OK) {
        // Unreadable with this SPS: the set is gone, as a malformed one would be.
        KavCMedia_H264Syntax_freePps(&again);
        if (st == KAV_MEM_ERR) return st;
        KavCLogErr(1, "KavCMedia_H264: malformed picture parameter set ignored\n");
        return KAV_ERR;
    }
    *ppsp = again;
    return KAV_OK;
}

// Tells whether two slice headers can belong to the same picture, using the header fields that
// H.264 names for detecting a new one. Agreement is not proof: two successive pictures may carry
// identical fields, which is why decodeSlice also looks at the first macroblocks already seen.
bool fieldsAgree(const KavCMedia_H264SliceHeader_t &a, const KavCMedia_H264SliceHeader_t &b,
                 const KavCMedia_H264Sps_t &sps) {
    if (a.frameNum != b.frameNum || a.ppsId != b.ppsId || a.fieldPic != b.fieldPic || a.bottomField != b.bottomField)
        return false;
    // Different non-zero values may occur within one picture: 1 and 2 agree, while 0 and 2 do not,
    // because one slice is for reference and the other is not.
    if (a.nalRefIdc != b.nalRefIdc && (a.nalRefIdc == 0 || b.nalRefIdc == 0)) return false;
    // Each order count type sends its own fields. Type 2 sends none, so there is nothing to
    // compare for it.
    if (sps.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom)) return false;
    if (sps.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1])) return false;
    if (a.idr != b.idr) return false;
    if (a.idr && b.idr && a.idrPicId != b.idrPicId) return false;
    return true;
}

// Gives the position of a slice's first macroblock as an index into firstMbSeen. Two slices of one
// picture that start at the same place get the same key, which decodeSlice takes as the sign of a
// repeated picture.
uint32_t firstMbKey(const KavCMedia_H264SliceHeader_t &sh, const KavCMedia_H264Sps_t &sps) {
    const bool mbaff = sps.mbAdaptiveFrameField && !sh.fieldPic;
    uint32_t mb = sh.firstMbInSlice;
    // With MBAFF the header counts macroblock pairs, each two rows high. At 10 macroblocks per
    // row, pair 23 is in pair row 2, column 3, giving 2 * 10 * 2 + 3 = 43, the upper macroblock of
    // that pair in raster order.
    if (mbaff) mb = 2 * sps.widthMbs * (sh.firstMbInSlice / sps.widthMbs) + sh.firstMbInSlice % sps.widthMbs;
    const uint32_t planeSize = sps.widthMbs * sps.frameHeightMbs;
    // Separately coded colour planes each have their own slices starting at macroblock 0, so each
    // plane gets its own range of keys.
    return (sps.separateColourPlane ? sh.colourPlaneId * planeSize : 0) + mb;
}

// Provides one cleared byte per macroblock, tripled for separate colour planes: 120 x 68
// macroblocks need 8160 bytes, or 24480 with three planes. Runs once for each new picture, before
// any of its slices is marked.
kav_c_status_t ensureFirstMbSeen(Engine *e, const KavCMedia_H264Sps_t &sps) {
    const uint32_t need = sps.widthMbs * sps.frameHeightMbs * (sps.separateColourPlane ? 3u : 1u);
    if (e->firstMbSeenCap < need) {
        auto *grown = static_cast<uint8_t *>(kav_mem_realloc(e->firstMbSeen, need));
        if (grown == nullptr) return KAV_MEM_ERR;
        // The pointer and capacity change only after the reallocation succeeds, so a failure
        // leaves the old buffer and its size matching.
        e->firstMbSeen = grown;
        e->firstMbSeenCap = need;
    }
    std::memset(e->firstMbSeen, 0, need);
    return KAV_OK;
}

// Adds the deblocking parameters of the slice in e->sh to the picture's array. They are copied
// because deblocking may run after e->sh holds another slice or the PPS has been replaced. The
// entry's index becomes the slice number in decodeSliceData.
kav_c_status_t appendSliceParams(Engine *e, const KavCMedia_H264Pps_t &pps) {
    if (e->numSlices == e->sliceParamsCap) {
        // Capacity goes 16, 32, 64 and so on. The array is kept from picture to picture, since
        // only numSlices is reset.
        const uint32_t ncap = e->sliceParamsCap == 0 ? 16 : e->sliceParamsCap * 2;
        // Deblocking workers read the array: none may hold the old one.
        KavCMedia_H264DeblockThread_pauseForParams(e->deblock);
        auto *grown = static_cast<KavCMedia_H264SliceParams_t *>(
            kav_mem_realloc(e->sliceParams, sizeof(KavCMedia_H264SliceParams_t) * static_cast<size_t>(ncap)));
        if (grown != nullptr) {
            e->sliceParams = grown;
            e->sliceParamsCap = ncap;
        }
        // Runs on failure too: the workers are paused and must go on, and after a failed
        // reallocation e->sliceParams is still the old valid array.
        KavCMedia_H264DeblockThread_resumeWithParams(e->deblock, e->sliceParams);
        if (grown == nullptr) return KAV_MEM_ERR;
    }
    KavCMedia_H264SliceParams_t &p = e->sliceParams[e->numSlices++];
    p.disableDeblockingFilterIdc = static_cast<uint8_t>(e->sh.disableDeblockingFilterIdc);
    p.alphaOffset = static_cast<int8_t>(e->sh.sliceAlphaC0Offset);
    p.betaOffset = static_cast<int8_t>(e->sh.sliceBetaOffset);
    p.chromaQpIndexOffset[0] = static_cast<int8_t>(pps.chromaQpIndexOffset[0]);
    p.chromaQpIndexOffset[1] = static_cast<int8_t>(pps.chromaQpIndexOffset[1]);
    return KAV_OK;
}

// Works out the slice group of each macroblock in two steps: first per map unit, as the PPS
// describes it, then per macroblock of this picture. With a single group the maps stay untouched,
// and decodeSliceData passes a null map instead.
kav_c_status_t buildSliceGroups(Engine *e, const KavCMedia_H264Sps_t &sps, const KavCMedia_H264Pps_t &pps) {
    if (pps.numSliceGroups <= 1) return KAV_OK;
    const uint32_t units = sps.widthMbs * sps.heightMapUnits;
    const uint32_t mbs = sps.widthMbs * sps.frameHeightMbs;
    // Both buffers share one capacity, so each gets the larger of the two sizes.
    const uint32_t need = std::max(units, mbs);
    if (e->sliceGroupCap < need) {
        auto *a = static_cast<uint8_t *>(kav_mem_realloc(e->mapUnitGroups, need));
        if (a == nullptr) return KAV_MEM_ERR;
        e->mapUnitGroups = a;
        auto *b = static_cast<uint8_t *>(kav_mem_realloc(e->mbSliceGroups, need));
        if (b == nullptr) return KAV_MEM_ERR;
        e->mbSliceGroups = b;
        // Set only after both buffers have grown. If the second allocation fails, the old capacity
        // stays and the next call tries both again.
        e->sliceGroupCap = need;
    }
    KavCMedia_H264Syntax_mapUnitSliceGroups(&sps, &pps, e->sh.sliceGroupChangeCycle, e->mapUnitGroups);
    const bool mbaff = sps.mbAdaptiveFrameField && !e->sh.fieldPic;
    const uint32_t W = sps.widthMbs;
    // A field has half the macroblock rows of the frame.
    const uint32_t count = e->sh.fieldPic ? W * (sps.frameHeightMbs / 2) : mbs;
    // A map unit is one macroblock for frame-only streams and for fields, and a vertical pair with
    // MBAFF, where addresses 6 and 7 both give unit 3. In other frames of an interlaced stream a
    // unit covers two rows: at width 10, macroblock 37 (row 3, column 7) gives 10 * (37 / 20) + 7
    // = 17, which is unit row 1, column 7.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t u;
        if (sps.frameMbsOnly || e->sh.fieldPic) u = i;
        else if (mbaff) u = i / 2;
        else u = W * (i / (2 * W)) + i % W;
        e->mbSliceGroups[i] = u < units ? e->mapUnitGroups[u] : 0;
    }
    return KAV_OK;
}

// Logs a reason once while it repeats, so that a whole unsupported stream does not fill the log.
// The pointer is kept without copying the text, so the reason must stay valid as long as the
// engine uses it.
void logUnsupported(Engine *e, const char *reason) {
    if (e->lastUnsupported != nullptr && std::strcmp(e->lastUnsupported, reason) == 0) return;
    KavCLogErr(0, "KavCMedia_H264: the stream uses %s, which this decoder does not support\n", reason);
    e->lastUnsupported = reason;
}

// Whether the picture just started is worth spreading over the slice
// threads: the primary slices of it that follow among the units of this call
// (before any access-unit end) are counted, and the threads pay only when
// there is more than one slice and the slices are large enough for their
// copies and hand-offs to cost little beside decoding them (a picture of
// thousands of one-macroblock slices decodes far faster on one thread).
bool slicesWorthThreads(Engine *e, const KavCMedia_H264SliceHeader_t &first, uint32_t picMbs) {
    constexpr size_t kPeekBytes = 1024;
    constexpr uint32_t kMinMbsPerSlice = 64;
    // The limit is one slice per 64 macroblocks. A 1280x720 picture has 3600, so 56 slices are
    // accepted and the 57th ends the count with false. A picture under 128 macroblocks gets a
    // limit of 1, so its second slice already rules threads out.
    const uint32_t most = std::max(picMbs / kMinMbsPerSlice, 1u);
    const uint32_t firstKey = firstMbKey(first, e->activeSps);
    uint32_t slices = 1;
    for (uint32_t i = e->callNext; i < e->callCount; ++i) {
        const KavCMedia_H264NalUnit_t &u = e->callUnits[i];
        // Skips the same units that handleUnit does not decode as slices.
        if (u.size < 2 || (u.data[0] & 0x80) != 0) continue;
        if (u.type == KAV_MEDIA_H264_NAL_AUD || u.type == KAV_MEDIA_H264_NAL_END_OF_SEQUENCE ||
            u.type == KAV_MEDIA_H264_NAL_END_OF_STREAM)
            break;
        if (u.type != KAV_MEDIA_H264_NAL_SLICE_NON_IDR && u.type != KAV_MEDIA_H264_NAL_SLICE_IDR) continue;
        size_t n = 0;
        // Only the header is wanted, so at most 1024 bytes are unescaped. They go into a buffer of
        // their own because e->rbsp still holds the slice now being decoded, and its reader points
        // there.
        if (KavCMedia_H264Bits_unescape(u.data + 1, std::min(u.size - 1, kPeekBytes), &e->peekRbsp, &e->peekCap, &n) !=
            KAV_OK)
            break;
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, e->peekRbsp, n);
        // Works on a copy, so e->sh keeps the header of the slice in progress.
        KavCMedia_H264SliceHeader_t sh = first;
        sh.nalUnitType = u.type;
        sh.nalRefIdc = u.nalRefIdc;
        sh.idr = u.type == KAV_MEDIA_H264_NAL_SLICE_IDR;
        if (KavCMedia_H264Syntax_parseSliceHeaderStart(&b, &sh) != KAV_OK) break;
        // The tables hold only what has been handled so far. If a later slice needs a parameter
        // set that itself comes later in this call, counting stops there with the slices found up
        // to that point.
        const KavCMedia_H264Pps_t *pps = e->ppsTable[sh.ppsId];
        const KavCMedia_H264Sps_t *sps = pps != nullptr ? e->spsTable[pps->spsId] : nullptr;
        if (sps == nullptr || KavCMedia_H264Syntax_parseSliceHeaderRest(&b, sps, pps, &sh) != KAV_OK) break;
        if (sh.redundantPicCnt > 0) continue;
        // The count ends at the next picture, recognised by another SPS, by differing header
        // fields, or by a slice starting at the same macroblock as the first one.
        if (sps->spsId != e->activeSps.spsId || sps->serial != e->activeSps.serial || !fieldsAgree(sh, first, *sps) ||
            firstMbKey(sh, *sps) == firstKey)
            break;
        if (++slices > most) return false;
    }
    return slices >= 2;
}

// Separate colour planes count as full sets of macroblocks, so such a picture is complete only
// when all its planes are decoded.
uint32_t pictureMbs(const KavCMedia_H264Picture_t *p) { return p->widthMbs * p->heightMbs * p->numMbPlanes; }

bool pictureWhole(const KavCMedia_H264Picture_t *p) { return p != nullptr && p->mbsDecoded >= pictureMbs(p); }

// Finishes a picture whose every macroblock is decoded, at once, so that a
// stream without reordering hands it out in the call that completed it.
kav_c_status_t finishWhole(Engine *e) {
    // Read first, while e->cur still names the picture.
    const uint32_t mbs = pictureMbs(e->cur);
    const kav_c_status_t st = KavCMedia_H264Dpb_finishPicture(e);
    // These two values outlive the picture. They let decodeSlice tell a slice that comes too late
    // for the finished picture from the start of a new one with identical header fields.
    e->wholeFinished = true;
    e->wholeMbs = mbs;
    return st;
}

// Whether the macroblock layer decodes this slice; the rest is concealed.
bool sliceDataDecodable(const Engine *e, const KavCMedia_H264Sps_t &sps, const KavCMedia_H264Pps_t &pps) {
    const uint32_t t = e->sh.sliceType % 5;
    // Switching slices are decoded in the form they can take: CAVLC, 8-bit
    // 4:2:0 pictures.
    const bool switching = t == KAV_H264_SLICE_SP || t == KAV_H264_SLICE_SI;
    if (switching) return !pps.entropyCodingMode && !e->cur->highBitDepth && sps.chromaFormatIdc == 1;
    return t == KAV_H264_SLICE_I || t == KAV_H264_SLICE_P || t == KAV_H264_SLICE_B;
}

// Fills the shared slice context and sends the slice one of three ways: to the picture's frame
// job, to the slice threads, or through the macroblock decoder at once. It relies on
// appendSliceParams and buildSliceGroups having run for this slice. A slice that cannot be decoded
// here returns KAV_OK and leaves its macroblocks to concealment.
kav_c_status_t decodeSliceData(Engine *e, const KavCMedia_H264Sps_t &sps, const KavCMedia_H264Pps_t &pps,
                               KavCMedia_H264Bits_t *b) {
    if (e->cur == nullptr || !sliceDataDecodable(e, sps, pps)) return KAV_OK;
    // The CAVLC tables are built for the first slice that reads them: a
    // CABAC stream never does, and a decoder that sees no slice costs little.
    if (!pps.entropyCodingMode && !e->cavlcBuilt) {
        const kav_c_status_t st = KavCMedia_H264Cavlc_createTables(&e->cavlc);
        if (st != KAV_OK) return st == KAV_MEM_ERR ? st : static_cast<kav_c_status_t>(KAV_INTERNAL_ERR);
        e->cavlcBuilt = true;
    }
    // The context is reused for each slice of the engine, so every per-slice field has to be set
    // again here. It must not be cleared as a whole, because the level scale tables in it are kept
    // between slices.
    KavCMedia_H264SliceCtx_t &s = e->slice;
    s.sh = &e->sh;
    s.sps = &e->activeSps;
    s.pps = &e->slicePps;
    s.pic = e->cur;
    s.bits = b;
    s.cavlc = &e->cavlc;
    s.dsp = &e->dsp;
    // A null map stands for a single slice group. mbSliceGroups may then still hold the map of an
    // earlier slice.
    s.mbSliceGroups = pps.numSliceGroups > 1 ? e->mbSliceGroups : nullptr;
    // appendSliceParams has already counted this slice, so its index is one less.
    s.sliceNum = static_cast<int16_t>(e->numSlices - 1);
    // The pipeline is used only if it was started for this very picture. It is not when starting
    // it failed or when a frame worker has the picture.
    s.deblock = e->deblock != nullptr && e->deblock->pic == e->cur ? e->deblock : nullptr;
    // A partitioned slice reads its residual from the partitions B and C
    // that arrived, each after its own header.
    KavCMedia_H264Bits_t partBits[2];
    // Without partitioning, intra and inter residual come from the same reader as the rest of the
    // slice.
    s.partitioned = e->sh.nalUnitType == KAV_MEDIA_H264_NAL_SLICE_PARTITION_A;
    s.resIntra = s.resInter = s.partitioned ? nullptr : b;
    for (uint32_t i = 0; i < 2 && s.partitioned; ++i) {
        const KavCMedia_H264Partition_t &p = e->parts[1 + i];
        // A partition that did not arrive leaves its reader null, which tells the macroblock
        // decoder that this residual is absent.
        if (!p.present) continue;
        KavCMedia_H264Bits_init(&partBits[i], p.rbsp, p.size);
        // Continues right after the partition's own header, at the position handlePartitionBC
        // stored.
        partBits[i].pos = p.dataBit;
        (i == 0 ? s.resIntra : s.resInter) = &partBits[i];
    }
    if (KavCMedia_H264Dpb_buildRefLists(e, &s) != KAV_OK) {
        KavCLogErr(1, "KavCMedia_H264: slice without usable reference pictures -- concealed\n");
        return KAV_OK;
    }
    // The level scale tables are rebuilt only when the scaling lists differ from those they were
    // made from. The flag is needed because zeroed lists in a new engine say nothing about whether
    // the tables exist.
    if (!e->levelScaleBuilt || std::memcmp(e->levelScaleFrom4x4, e->scaling4x4, sizeof(e->scaling4x4)) != 0 ||
        std::memcmp(e->levelScaleFrom8x8, e->scaling8x8, sizeof(e->scaling8x8)) != 0) {
        KavCMedia_H264Transform_initLevelScale(s.levelScale4x4, s.levelScale8x8, e->scaling4x4, e->scaling8x8);
        std::memcpy(e->levelScaleFrom4x4, e->scaling4x4, sizeof(e->scaling4x4));
        std::memcpy(e->levelScaleFrom8x8, e->scaling8x8, sizeof(e->scaling8x8));
        e->levelScaleBuilt = true;
    }
    s.deblockLock = nullptr;
    s.recon = e->recon;
    s.claimMbs = false;
    s.conflict = false;
    s.ft = nullptr;
    // A frame worker's picture is counted and finished by its worker.
    if (e->curJob != nullptr)
        return KavCMedia_H264FrameThreads_addSlice(e->ft, e->curJob, &s,
                                                   &e->sliceParams[static_cast<uint16_t>(s.sliceNum)]);
    // A parallel picture is counted and finished when its slices are joined.
    if (e->curParallel) return KavCMedia_H264Engine_dispatchSlice(e);
    // From here the slice is decoded on the calling thread, and its macroblocks are counted by the
    // time the call returns.
    const kav_c_status_t st = KavCMedia_H264Mb_decodeSlice(&s);
    s.resIntra = s.resInter = nullptr;  // the readers live in this call only
    kav_c_status_t res = st;
    // Memory and unsupported results keep their meaning for the caller. Any other failure is
    // reported as a plain KAV_ERR.
    if (st != KAV_OK && st != KAV_MEM_ERR && st != KAV_UNSUPPORTED) {
        KavCLogErr(1, "KavCMedia_H264: slice %u of picture %u could not be fully decoded\n",
                static_cast<uint32_t>(s.sliceNum), e->sh.frameNum);
        res = KAV_ERR;
    }
    // Checked after a failed slice too, since earlier slices may have covered the macroblocks it
    // lacks.
    if (pictureWhole(e->cur)) return KavCMedia_H264_worseStatus(res, finishWhole(e));
    return res;
}

// Hands the picture just started to the frame workers; when its job cannot
// be made the decoding thread decodes it alone, once every job before it is
// done, so that it never reads rows a worker still writes.
void startFrameJob(Engine *e) {
    const kav_c_status_t jst =
        KavCMedia_H264FrameThreads_startPicture(e->ft, e->cur, &e->activeSps, &e->dsp, e->sh.frameNum, &e->curJob);
    // Trouble with the workers is gathered in e->ftStatus and reported at the end of the decode or
    // flush call, so it does not stop the slice that starts the picture.
    e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, jst);
    if (e->curJob != nullptr) return;
    e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reapAll(e->ft));
    e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264Dpb_pollOutput(e, true));
}

// Decodes one slice whose header starts at the reader (normal slices and
// partition A, whose B and C are in e->parts).
kav_c_status_t decodeSlice(Engine *e, KavCMedia_H264Bits_t *bits, bool partitioned) {
    // The parser fills e->sh in place. The caller must have set nalUnitType, nalRefIdc and idr,
    // which come from the NAL header and not from the slice header.
    KavCMedia_H264SliceHeader_t &sh = e->sh;
    // Parsing runs on a copy, and the caller's reader moves on only once the slice is accepted.
    KavCMedia_H264Bits_t b = *bits;
    if (KavCMedia_H264Syntax_parseSliceHeaderStart(&b, &sh) != KAV_OK) {
        KavCLogErr(1, "KavCMedia_H264: malformed slice header\n");
        return KAV_ERR;
    }
    // A reference to the table slot, because ppsForSps may replace or remove the set in it. The
    // plain pointer is therefore taken after that call.
    KavCMedia_H264Pps_t *&ppsSlot = e->ppsTable[sh.ppsId];
    if (ppsSlot == nullptr || e->spsTable[ppsSlot->spsId] == nullptr) {
        KavCLogErr(1, "KavCMedia_H264: slice refers to a parameter set that has not been received\n");
        return KAV_ERR;
    }
    const KavCMedia_H264Sps_t *sps = e->spsTable[ppsSlot->spsId];
    kav_c_status_t st = ppsForSps(sps, &ppsSlot);
    if (st != KAV_OK) return st;
    if (ppsSlot == nullptr) return KAV_ERR;
    const KavCMedia_H264Pps_t *pps = ppsSlot;
    if (KavCMedia_H264Syntax_parseSliceHeaderRest(&b, sps, pps, &sh) != KAV_OK) {
        KavCLogErr(1, "KavCMedia_H264: malformed slice header\n");
        return KAV_ERR;
    }
    if (partitioned) KavCMedia_H264Bits_readUe(&b);  // slice_id, checked when A arrived
    // Redundant slices are dropped before any picture state is touched, so they neither start a
    // picture nor use up a slice number.
    if (sh.redundantPicCnt > 0) return KAV_OK;

    const uint32_t picMbs = sh.fieldPic ? sps->widthMbs * (sps->frameHeightMbs / 2) : sps->widthMbs * sps->frameHeightMbs;
    const bool mbaff = sps->mbAdaptiveFrameField && !sh.fieldPic;
    // With MBAFF the header counts pairs, so the value is doubled, in 64 bits so that a huge one
    // cannot wrap. For 8160 macroblocks, pair 4079 passes and pair 4080 gives 8160 and is refused.
    if ((mbaff ? 2ull * sh.firstMbInSlice : static_cast<uint64_t>(sh.firstMbInSlice)) >= picMbs) {
        KavCLogErr(1, "KavCMedia_H264: first_mb_in_slice %u is outside the picture\n", sh.firstMbInSlice);
        return KAV_ERR;
    }

    // A new picture, or a slice of the open one?
    bool newPicture = !e->haveFirstSh || !fieldsAgree(sh, e->firstSh, *sps);
    if (!newPicture) {
        const uint32_t planes = sps->separateColourPlane ? 3u : 1u;
        const uint32_t key = firstMbKey(sh, *sps);
        // Within one picture no two primary slices start at the same macroblock, so a start
        // already marked means that the picture is being repeated as a new one.
        const bool seen = key < e->firstMbSeenCap && e->firstMbSeen[key];
        if (e->cur != nullptr) {
            // If the shape differs, the SPS has changed, and the check on its id and serial below
            // refuses the slice.
            const bool sameShape = e->cur->widthMbs * e->cur->heightMbs == picMbs && e->cur->numMbPlanes == planes;
            if (sameShape && seen) newPicture = true;
        } else if (e->wholeFinished) {
            // Fields, size and first macroblock all match a finished picture: this is the next
            // picture, not a late slice. A start not seen before can only be a leftover, and is
            // dropped.
            if (e->wholeMbs == picMbs * planes && seen) {
                newPicture = true;
            } else {
                KavCLogErr(1, "KavCMedia_H264: slice of picture %u arrived after the picture was finished -- dropped\n",
                           sh.frameNum);
                return KAV_OK;
            }
        } else if (e->auBoundary) {
            // The picture was finished and an access unit began since: a
            // stream of IDR pictures repeating their idr_pic_id (or of
            // identical non-reference pictures) is a stream of pictures.
            newPicture = true;
        } else {
            KavCLogErr(1, "KavCMedia_H264: slice of picture %u arrived after the picture was finished -- dropped\n",
                    sh.frameNum);
            return KAV_OK;
        }
    }

    if (!newPicture) {
        // The serial catches a different SPS re-sent under the same id, which the id alone would
        // miss.
        if (sps->spsId != e->activeSps.spsId || sps->serial != e->activeSps.serial) {
            KavCLogErr(1, "KavCMedia_H264: the sequence parameter set changed inside a picture -- slice ignored\n");
            return KAV_ERR;
        }
        const char *reason = KavCMedia_H264Syntax_unsupportedReason(sps, pps, &sh);
        if (reason != nullptr) {
            logUnsupported(e, reason);
            return KAV_UNSUPPORTED;
        }
        if (e->numSlices >= KAV_H264_MAX_SLICES) {
            KavCLogErr(1, "KavCMedia_H264: more than %d slices in one picture -- slice ignored\n", KAV_H264_MAX_SLICES);
            return KAV_ERR;
        }
    } else {
        st = KAV_OK;
        // The previous picture is finished even if the new one turns out to be unsupported, so its
        // output is not lost.
        if (e->cur != nullptr) st = KavCMedia_H264Dpb_finishPicture(e);
        const char *reason = KavCMedia_H264Syntax_unsupportedReason(sps, pps, &sh);
        if (reason != nullptr) {
            logUnsupported(e, reason);
            return st == KAV_MEM_ERR ? st : static_cast<kav_c_status_t>(KAV_UNSUPPORTED);
        }
        // The header belongs to the new picture only once it is accepted:
        // a refused picture leaves no half-state behind.
        kav_c_status_t cst = KavCMedia_H264Dpb_configure(e, sps);
        st = KavCMedia_H264_worseStatus(st, cst);
        // Only a lack of memory stops here. Other results are merged into the status and the
        // picture is still tried.
        if (cst == KAV_MEM_ERR) return st;
        // Settled before the picture is opened, since it may wait for jobs in flight and pass on
        // their output. chooseThreads comes after it because it picks its helpers by whether e->ft
        // exists.
        const bool frameMode = KavCMedia_H264Engine_chooseFrameThreads(e);
        cst = KavCMedia_H264Dpb_startPicture(e);
        if (cst != KAV_OK) return KavCMedia_H264_worseStatus(st, cst);
        KavCMedia_H264Engine_chooseThreads(e);
        if (frameMode && e->cur != nullptr) startFrameJob(e);
        if (e->deblock != nullptr && e->cur != nullptr && e->curJob == nullptr) {
            // Out of memory only stops the filtering behind decoding: the picture's end filters it whole.
            (void)KavCMedia_H264DeblockThread_start(e->deblock, e->cur, e->sliceParams);
        }
        // Later slices are compared with this first header, not with the one just before them.
        e->firstSh = sh;
        e->haveFirstSh = true;
        e->numSlices = 0;
        e->wholeFinished = false;
        cst = ensureFirstMbSeen(e, *sps);
        if (cst != KAV_OK) return KavCMedia_H264_worseStatus(st, cst);
        // With frame workers, chooseThreads has removed e->st, so a picture goes either to a frame
        // job or to the slice threads, not to both.
        e->curParallel = e->st != nullptr && e->cur != nullptr && slicesWorthThreads(e, sh, picMbs);
    }
    // Cleared once a slice is accepted, so that a later slice with the same fields needs a new
    // boundary before it can open another picture.
    e->auBoundary = false;

    // Set-up of the slice.
    std::memcpy(static_cast<void *>(&e->slicePps), pps, sizeof(*pps));
    // The copy is shallow, and these buffers belong to the set in the table. Clearing the pointers
    // keeps the copy from reaching memory that a later PPS may free.
    e->slicePps.sliceGroupId = nullptr;
    e->slicePps.rbsp = nullptr;
    kav_c_status_t sst = appendSliceParams(e, *pps);
    // Given the set from the table, not e->slicePps, because the map may need the sliceGroupId
    // that was just cleared in the copy.
    if (sst == KAV_OK) sst = buildSliceGroups(e, *sps, *pps);
    if (sst != KAV_OK) return KavCMedia_H264_worseStatus(st, sst);
    KavCMedia_H264Syntax_resolveScaling(sps, pps, e->scaling4x4, e->scaling8x8);
    const uint32_t key = firstMbKey(sh, *sps);
    // Marked before decoding, so a slice that then fails still counts as seen and its repetition
    // starts a new picture.
    if (key < e->firstMbSeenCap) e->firstMbSeen[key] = 1;
    *bits = b;
    st = KavCMedia_H264_worseStatus(st, decodeSliceData(e, *sps, *pps, &b));
    return st;
}

// Decodes the partitioned slice held back since its partition A. It waits until it is clear that
// no B or C can follow: at the next unit of another type, at the end of the decode call, or at a
// flush.
kav_c_status_t decodePendingPartition(Engine *e) {
    if (!e->partPending) return KAV_OK;
    // Cleared first, so a failing slice is not tried again at the next unit.
    e->partPending = false;
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, e->parts[0].rbsp, e->parts[0].size);
    // Units handled since A arrived may have left other values in e->sh, so the NAL fields are set
    // again. Partitioned slices are not IDR slices.
    e->sh.nalUnitType = KAV_MEDIA_H264_NAL_SLICE_PARTITION_A;
    e->sh.nalRefIdc = e->partNalRefIdc;
    e->sh.idr = false;
    return decodeSlice(e, &b, true);
}

// Keeps partition A for later and reads its header only to learn what B and C must match.
// decodePendingPartition must have run before, as handleUnit makes sure, because the buffer of an
// earlier A is overwritten here.
kav_c_status_t handlePartitionA(Engine *e, const KavCMedia_H264NalUnit_t &u) {
    KavCMedia_H264Partition_t &a = e->parts[0];
    if (KavCMedia_H264Bits_unescape(u.data + 1, u.size - 1, &a.rbsp, &a.cap, &a.size) != KAV_OK) return KAV_MEM_ERR;
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, a.rbsp, a.size);
    // A local header, since e->sh is filled when the slice is really decoded.
    KavCMedia_H264SliceHeader_t sh = e->sh;
    sh.nalUnitType = u.type;
    sh.nalRefIdc = u.nalRefIdc;
    sh.idr = false;
    const KavCMedia_H264Pps_t *pps = nullptr;
    const KavCMedia_H264Sps_t *sps = nullptr;
    if (KavCMedia_H264Syntax_parseSliceHeaderStart(&b, &sh) == KAV_OK) {
        pps = e->ppsTable[sh.ppsId];
        sps = pps != nullptr ? e->spsTable[pps->spsId] : nullptr;
    }
    if (sps == nullptr || KavCMedia_H264Syntax_parseSliceHeaderRest(&b, sps, pps, &sh) != KAV_OK) {
        KavCLogErr(1, "KavCMedia_H264: malformed slice header\n");
        // partPending stays false here, so B and C partitions that follow are refused as having no
        // A.
        return KAV_ERR;
    }
    e->partSliceId = KavCMedia_H264Bits_readUe(&b);
    e->partColourPlane = sh.colourPlaneId;
    e->partNalRefIdc = u.nalRefIdc;
    e->partSeparatePlanes = sps->separateColourPlane;
    e->partRedundantCnt = pps->redundantPicCntPresent;
    a.present = true;
    // Forgets the partitions of the slice before. Their buffers stay for reuse.
    e->parts[1].present = e->parts[2].present = false;
    e->partPending = true;
    return KavCMedia_H264Bits_overrun(&b) ? KAV_ERR : KAV_OK;
}

kav_c_status_t handlePartitionBC(Engine *e, const KavCMedia_H264NalUnit_t &u) {
    if (!e->partPending) {
        // Warns once in the life of the engine, while the error is returned each time.
        if (!e->orphanWarned) {
            KavCLogErr(1, "KavCMedia_H264: slice data partition without its partition A ignored\n");
            e->orphanWarned = true;
        }
        return KAV_ERR;
    }
    KavCMedia_H264Partition_t &p = e->parts[u.type == KAV_MEDIA_H264_NAL_SLICE_PARTITION_B ? 1 : 2];
    if (KavCMedia_H264Bits_unescape(u.data + 1, u.size - 1, &p.rbsp, &p.cap, &p.size) != KAV_OK) return KAV_MEM_ERR;
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, p.rbsp, p.size);
    const uint32_t sliceId = KavCMedia_H264Bits_readUe(&b);
    // B and C carry no full header: after slice_id come two bits of colour plane and a redundant
    // count, each present only if the parameter sets used by A say so. Reading them otherwise
    // would put dataBit in the wrong place.
    const uint32_t plane = e->partSeparatePlanes ? KavCMedia_H264Bits_read(&b, 2) : 0;
    if (e->partRedundantCnt) KavCMedia_H264Bits_readUe(&b);
    if (KavCMedia_H264Bits_overrun(&b) || sliceId != e->partSliceId || plane != e->partColourPlane) {
        KavCLogErr(1, "KavCMedia_H264: slice data partition does not belong to the slice before it -- ignored\n");
        return KAV_ERR;
    }
    p.present = true;
    // The first residual bit, where decodeSliceData sets its reader.
    p.dataBit = b.pos;
    return KAV_OK;
}

// Handles one NAL unit, whose first byte is the NAL header. Order matters: B and C must join the
// pending partition A, and any other unit long enough to carry a payload first causes that slice
// to be decoded, before it can change parameter sets or start a picture.
kav_c_status_t handleUnit(Engine *e, const KavCMedia_H264NalUnit_t &u) {
    // The top bit of the NAL header must be zero in H.264, so a unit with it set is treated as
    // damaged and skipped.
    if (u.size < 2 || (u.data[0] & 0x80) != 0) {
        // End of sequence and end of stream are one byte long and still end
        // the access unit; everything else this short carries nothing.
        if (u.size >= 1 && (u.data[0] & 0x80) == 0 &&
            (u.type == KAV_MEDIA_H264_NAL_END_OF_SEQUENCE || u.type == KAV_MEDIA_H264_NAL_END_OF_STREAM)) {
            kav_c_status_t st = decodePendingPartition(e);
            e->auBoundary = true;
            e->wholeFinished = false;
            if (e->cur != nullptr) st = KavCMedia_H264_worseStatus(st, KavCMedia_H264Dpb_finishPicture(e));
            return st;
        }
        return KAV_OK;
    }
    if (u.type == KAV_MEDIA_H264_NAL_SLICE_PARTITION_B || u.type == KAV_MEDIA_H264_NAL_SLICE_PARTITION_C)
        return handlePartitionBC(e, u);
    kav_c_status_t st = decodePendingPartition(e);
    // Other errors concern only the pending slice: the current unit is still handled, and the
    // worse status is returned.
    if (st == KAV_MEM_ERR) return st;
    kav_c_status_t ust = KAV_OK;
    switch (u.type) {
        case KAV_MEDIA_H264_NAL_SLICE_NON_IDR:
        case KAV_MEDIA_H264_NAL_SLICE_IDR: {
            size_t n = 0;
            if (KavCMedia_H264Bits_unescape(u.data + 1, u.size - 1, &e->rbsp, &e->rbspCap, &n) != KAV_OK)
                return KAV_MEM_ERR;
            KavCMedia_H264Bits_t b;
            KavCMedia_H264Bits_init(&b, e->rbsp, n);
            // These fields must be in place before decodeSlice, whose header parsing depends on
            // them.
            e->sh.nalUnitType = u.type;
            e->sh.nalRefIdc = u.nalRefIdc;
            e->sh.idr = u.type == KAV_MEDIA_H264_NAL_SLICE_IDR;
            ust = decodeSlice(e, &b, false);
            break;
        }
        case KAV_MEDIA_H264_NAL_SLICE_PARTITION_A: ust = handlePartitionA(e, u); break;
        case KAV_MEDIA_H264_NAL_SPS: ust = handleSps(e, u.data + 1, u.size - 1); break;
        case KAV_MEDIA_H264_NAL_PPS: ust = handlePps(e, u.data + 1, u.size - 1); break;
        case KAV_MEDIA_H264_NAL_AUD:
        case KAV_MEDIA_H264_NAL_END_OF_SEQUENCE:
        case KAV_MEDIA_H264_NAL_END_OF_STREAM:
            // After such a unit even a slice with the same header fields starts a new picture. If
            // wholeFinished stayed set, that slice could be dropped as a late one.
            e->auBoundary = true;
            e->wholeFinished = false;
            if (e->cur != nullptr) ust = KavCMedia_H264Dpb_finishPicture(e);
            break;
        default: break;
    }
    return KavCMedia_H264_worseStatus(st, ust);
}

}  // namespace

// Creates an engine with an inline deblocking pipeline and no worker threads. Those are made when
// a picture starts, from the thread count then set. *out_engine is written only on success.
kav_c_status_t KavCMedia_H264Engine_create(KavCMedia_H264Engine_t **out_engine) {
    auto *e = static_cast<Engine *>(kav_mem_alloc(sizeof(Engine)));
    if (e == nullptr) return KAV_MEM_ERR;
    // Zero is the empty state for the tables, buffers, counters and thread objects, so only the
    // exceptions are set below.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    // Zero would be a valid index, so -1 stands for none.
    e->maxLongTermFrameIdx = -1;
    // Held between 1 and 4: 16 processors give 4, and a reported 0 gives 1. setThreadCount can go
    // above this.
    e->threadCount = std::min(std::max(KavCEnvironment_processorCount(), 1u), 4u);
    e->auBoundary = true;
    KavCMedia_H264Dsp_init(&e->dsp);
    if (KavCMedia_H264DeblockThread_create(&e->dsp, 0, nullptr, nullptr, &e->deblock) != KAV_OK) {
        kav_mem_free(e);
        return KAV_MEM_ERR;
    }
    *out_engine = e;
    return KAV_OK;
}

// Accepts null and an already destroyed engine, since the caller's pointer is cleared at the end.
void KavCMedia_H264Engine_destroy(KavCMedia_H264Engine_t **engine) {
    if (engine == nullptr || *engine == nullptr) return;
    Engine *e = *engine;
    freeParamSets(e);
    kav_mem_free(e->firstMbSeen);
    kav_mem_free(e->mapUnitGroups);
    kav_mem_free(e->mbSliceGroups);
    for (auto &p : e->parts) kav_mem_free(p.rbsp);
    KavCMedia_H264Dpb_release(e);
    KavCMedia_H264FrameThreads_destroy(&e->ft);
    KavCMedia_H264SliceThreads_destroy(&e->st);
    KavCMedia_H264ReconThread_destroy(&e->recon);
    kav_mem_free(e->peekRbsp);
    // Frames that takeOutput has not collected still belong to the engine.
    for (uint32_t i = 0; i < e->outCount; ++i) KavCMedia_ImageFrame_release(&e->out[i]);
    kav_mem_free(e->out);
    KavCMedia_FramePool_destroy(&e->outPool);
    kav_mem_free(e->sliceParams);
    kav_mem_free(e->rbsp);
    KavCMedia_H264Cavlc_destroyTables(&e->cavlc);
    KavCMedia_H264DeblockThread_destroy(&e->deblock);
    kav_mem_free(e);
    *engine = nullptr;
}

// Only stores the number, with 0 taken as 1. The threads themselves change when the next picture
// starts, so a picture under way keeps its set-up.
void KavCMedia_H264Engine_setThreadCount(KavCMedia_H264Engine_t *engine, uint32_t threads) {
    engine->threadCount = threads == 0 ? 1 : threads;
}

// Takes effect at the next picture and needs a thread count of at least 2. chooseFrameThreads
// switches it off again if the workers cannot be created.
void KavCMedia_H264Engine_setFrameThreading(KavCMedia_H264Engine_t *engine, bool enable) {
    engine->frameThreading = enable;
}

void KavCMedia_H264Engine_setPacketStamp(KavCMedia_H264Engine_t *engine, const KavCMedia_SmpteTimeCode_t *tc,
                                         uint64_t sequenceNumber) {
    // Copied, so tc need not outlive the call. It must not be null.
    engine->packetTimecode = *tc;
    engine->packetSequence = sequenceNumber;
}

// Decodes one packet in Annex B form. Errors in single units do not stop the rest, and the worst
// status is returned, whereas a lack of memory ends the loop. Finished frames gather in the engine
// until takeOutput fetches them.
kav_c_status_t KavCMedia_H264Engine_decode(KavCMedia_H264Engine_t *e, const uint8_t *data, size_t size) {
    if (size == 0) return KAV_OK;
    KavCMedia_H264NalUnit_t *units = nullptr;
    uint32_t count = 0;
    kav_c_status_t st = KavCMedia_H264_findNalUnits(data, size, &units, &count);
    if (st != KAV_OK) return st;
    // Lets slicesWorthThreads look ahead from callNext. The units point into this call's data, so
    // the list is withdrawn before returning.
    e->callUnits = units;
    e->callCount = count;
    // A packet is an access unit, or a run of whole NAL units of one.
    e->auBoundary = true;
    for (uint32_t i = 0; i < count && st != KAV_MEM_ERR; ++i) {
        e->callNext = i + 1;
        st = KavCMedia_H264_worseStatus(st, handleUnit(e, units[i]));
    }
    // A pending partition is not carried over to the next call, so B and C have to come in the
    // same packet as their A.
    if (st != KAV_MEM_ERR) st = KavCMedia_H264_worseStatus(st, decodePendingPartition(e));
    if (e->curParallel) {
        // Slices on the slice threads are counted only when joined, so the test for a whole
        // picture has to follow.
        st = KavCMedia_H264_worseStatus(st, KavCMedia_H264Dpb_joinSlices(e, false));
        if (pictureWhole(e->cur)) st = KavCMedia_H264_worseStatus(st, finishWhole(e));
    }
    if (e->ft != nullptr) {
        // Collects jobs that are already done, then passes on the output they made ready. Their
        // errors may thus be reported by a later call than the one that brought the data.
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reap(e->ft, false));
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264Dpb_pollOutput(e, false));
    }
    st = KavCMedia_H264_worseStatus(st, e->ftStatus);
    // Reported once, then reset, so that the next call does not return the same error again.
    e->ftStatus = KAV_OK;
    e->callUnits = nullptr;
    e->callCount = 0;
    KavCMedia_H264_freeNalUnits(&units);
    return st;
}

// Ends the stream or a stretch of it: the held partition and the open picture are completed first,
// then the picture buffer is emptied, and last the frame workers are waited for so that their
// pictures can be output too.
kav_c_status_t KavCMedia_H264Engine_flush(KavCMedia_H264Engine_t *e) {
    kav_c_status_t st = decodePendingPartition(e);
    if (e->cur != nullptr) st = KavCMedia_H264_worseStatus(st, KavCMedia_H264Dpb_finishPicture(e));
    st = KavCMedia_H264_worseStatus(st, KavCMedia_H264Dpb_flushOutput(e));
    if (e->ft != nullptr) {
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reapAll(e->ft));
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264Dpb_pollOutput(e, true));
    }
    // Keeps the workers' share of the result apart, as the returned status merges it with the
    // errors of the flush itself.
    e->flushWorkerStatus = e->ftStatus;
    st = KavCMedia_H264_worseStatus(st, e->ftStatus);
    e->ftStatus = KAV_OK;
    // The next slice starts a new picture even if its header matches the last one.
    e->auBoundary = true;
    e->wholeFinished = false;
    return st;
}

void KavCMedia_H264Engine_takeOutput(KavCMedia_H264Engine_t *engine, KavCMedia_ImageFrame_t ***out_frames,
                                     uint32_t *out_count) {
    *out_frames = engine->outCount > 0 ? engine->out : nullptr;
    *out_count = engine->outCount;
    // With no frames the caller gets null and has nothing to free, so an array that was allocated
    // but stayed empty is freed here. Otherwise the array and its frames pass to the caller, and
    // the engine begins a new array.
    if (engine->outCount == 0) kav_mem_free(engine->out);
    engine->out = nullptr;
    engine->outCount = engine->outCap = 0;
}

// --- Worker threads -------------------------------------------------------

void KavCMedia_H264Engine_chooseThreads(KavCMedia_H264Engine_t *e) {
    if (e->ft != nullptr) {
        // Each frame worker decodes and filters its own picture; what the
        // decoding thread itself decodes is reconstructed and filtered inline.
        KavCMedia_H264ReconThread_destroy(&e->recon);
        KavCMedia_H264SliceThreads_destroy(&e->st);
        e->stThreads = 0;
        // An inline pipeline already in place is kept. Anything else is replaced by one without
        // helpers.
        if (e->deblock != nullptr && e->deblockHelpers == 0) return;
        KavCMedia_H264DeblockThread_destroy(&e->deblock);
        e->deblockHelpers = 0;
        (void)KavCMedia_H264DeblockThread_create(&e->dsp, 0, nullptr, nullptr, &e->deblock);
        return;
    }
    // A picture is reconstructed where it is parsed: handing every macroblock
    // to a reconstruction thread costs more than it saves (a single-slice
    // 720p or 1080p stream decodes slower with it than on one thread).
    KavCMedia_H264ReconThread_destroy(&e->recon);
    const uint32_t T = e->threadCount;
    // Slice threads start at a count of 4, leaving two of the total aside: 4 gives 2 and 6 gives
    // 4, up to the maximum. Counts 1 to 3 give none.
    const uint32_t stWanted = T >= 4 ? std::min(T - 2, static_cast<uint32_t>(KAV_H264_MAX_SLICE_THREADS)) : 0;
    if (stWanted != e->stThreads) {
        KavCMedia_H264SliceThreads_destroy(&e->st);
        // Stays 0 if creation fails, so the next picture tries again, and decodeSlice finds e->st
        // unset and decodes in turn.
        e->stThreads = 0;
        if (stWanted > 0) {
            if (KavCMedia_H264SliceThreads_create(stWanted, KavCMedia_H264Mb_decodeSlice, &e->st) == KAV_OK) {
                e->stThreads = stWanted;
            } else {
                KavCLogErr(1, "KavCMedia_H264: no slice threads -- decoding slices one after another\n");
            }
        }
    }
    // One thread keeps the inline pipeline, so every thread count filters
    // the same rows at the same points of decoding.
    const uint32_t helpers = T >= 2 ? std::min(T == 2 ? 1u : T - 2, static_cast<uint32_t>(KAV_H264_DEBLOCK_MAX_WORKERS)) : 0;
    if (e->deblock != nullptr && e->deblockHelpers == helpers) return;
    KavCMedia_H264DeblockThread_destroy(&e->deblock);
    e->deblockHelpers = 0;
    if (helpers > 0) {
        if (KavCMedia_H264DeblockThread_create(&e->dsp, helpers, nullptr, nullptr, &e->deblock) == KAV_OK) {
            e->deblockHelpers = helpers;
            return;
        }
        KavCLogErr(1, "KavCMedia_H264: no deblocking thread -- deblocking on the decoding thread\n");
        // Later pictures then ask for neither helpers nor slice threads, instead of failing again
        // at each picture.
        e->threadCount = 1;
        // An inline pipeline filters on the reporting thread, with the slice
        // parameters that the decoding thread may move meanwhile.
        KavCMedia_H264ReconThread_destroy(&e->recon);
    }
    // Without memory for the inline pipeline the picture is filtered whole at its end.
    (void)KavCMedia_H264DeblockThread_create(&e->dsp, 0, nullptr, nullptr, &e->deblock);
}

// Queues the slice in e->slice for the slice threads. It must be copied because the context, the
// header and the RBSP buffer are all reused for the next slice while a thread may still be
// decoding this one.
kav_c_status_t KavCMedia_H264Engine_dispatchSlice(KavCMedia_H264Engine_t *e) {
    const KavCMedia_H264SliceCtx_t &s = e->slice;
    KavCMedia_H264SliceCopy_t *c = KavCMedia_H264SliceCopy_create(&s, &e->sliceParams[static_cast<uint16_t>(s.sliceNum)], &e->activeSps,
                                             e->sh.frameNum);
    if (c == nullptr) return KAV_MEM_ERR;
    KavCMedia_H264SliceThreads_dispatch(e->st, c);
    return KAV_OK;
}

// Readies the frame workers for a new picture and returns whether it should go to them. On return
// there is room for one more job, which startFrameJob relies on.
bool KavCMedia_H264Engine_chooseFrameThreads(KavCMedia_H264Engine_t *e) {
    const bool want = e->frameThreading && e->threadCount >= 2;
    const uint32_t n = want ? std::min(e->threadCount, static_cast<uint32_t>(KAV_H264_MAX_FRAME_THREADS)) : 0;
    // A changed count, including a drop to 0 when frame threading is switched off, first lets all
    // jobs finish and passes on their pictures. Destroying the workers earlier would lose those
    // pictures.
    if (e->ft != nullptr && n != e->ftThreads) {
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reapAll(e->ft));
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264Dpb_pollOutput(e, true));
        KavCMedia_H264FrameThreads_destroy(&e->ft);
        e->ftThreads = 0;
    }
    if (!want) return false;
    if (e->ft == nullptr) {
        if (KavCMedia_H264FrameThreads_create(n, &e->dsp, KavCMedia_H264Mb_decodeSlice, &e->ft) != KAV_OK) {
            KavCLogErr(1, "KavCMedia_H264: no frame threads -- decoding one picture at a time\n");
            // Switched off so that creation is not tried and logged again at every picture.
            e->frameThreading = false;
            return false;
        }
        e->ftThreads = n;
    }
    KavCMedia_H264FrameThreads_t *ft = e->ft;
    // A picture queued ahead keeps the workers fed, but it also waits one
    // picture longer for its output: only streams whose output is reordered,
    // and so held back anyway, get it; low-delay streams keep their latency.
    const uint32_t limit = e->maxReorder > 0 ? KavCMedia_H264FrameThreads_jobLimit(ft) : ft->numThreads;
    // Waits for jobs until the number in flight is below the limit. With 4 workers and no
    // reordering, a fifth picture waits until one of the four is done.
    while (ft->numInFlight >= limit)
        e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reap(ft, true));
    e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264FrameThreads_reap(ft, false));
    e->ftStatus = KavCMedia_H264_worseStatus(e->ftStatus, KavCMedia_H264Dpb_pollOutput(e, false));
    return true;
}
