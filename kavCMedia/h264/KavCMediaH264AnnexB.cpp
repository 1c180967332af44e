// kavCMedia/h264/KavCMediaH264AnnexB.cpp
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264AnnexB.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <cstring>

namespace {

bool isStartCode(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The header fields by which two slices tell whether they belong to one
// primary coded picture (ITU-T H.264 7.4.1.2.4).
struct PictureId {
    uint32_t ppsId, frameNum, idrPicId, pocLsb, nalRefIdc, redundantPicCnt, pocType;
    int32_t deltaPocBottom, deltaPoc[2];
    bool fieldPic, bottomField, idr;
};

bool samePicture(const PictureId &a, const PictureId &b) {
    if (a.ppsId != b.ppsId || a.frameNum != b.frameNum || a.fieldPic != b.fieldPic || a.bottomField != b.bottomField)
        return false;
    if (a.nalRefIdc != b.nalRefIdc && (a.nalRefIdc == 0 || b.nalRefIdc == 0)) return false;
    if (a.pocType != b.pocType) return false;
    if (a.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom)) return false;
    if (a.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1])) return false;
    if (a.idr != b.idr) return false;
    return !(a.idr && a.idrPicId != b.idrPicId);
}

// Slice header fields up to redundant_pic_cnt need at most about 60 bytes;
// a unit is never read further than this for its picture's identity.
constexpr size_t kHeaderView = 96;
// Parameter sets larger than this are not real ones; they are not read.
constexpr size_t kMaxParamSetSize = 1u << 20;

enum class Verdict { Known, Unknown, NeedMore };

}  // namespace

// The parameter-set fields a slice header needs before redundant_pic_cnt,
// by id, and the state of the access unit being grouped.
struct KavCMedia_H264AuSplitter {
    struct Sps {
        bool present, chroma444, separateColourPlane, frameMbsOnly, deltaPicOrderAlwaysZero;
        uint32_t log2MaxFrameNum, pocType, log2MaxPocLsb;
    } sps[KAV_H264_MAX_SPS];
    struct Pps {
        bool present, bottomFieldPicOrderInFramePresent, redundantPicCntPresent;
        uint32_t spsId;
    } pps[KAV_H264_MAX_PPS];
    bool groupHasVcl;  // the access unit so far holds a slice
    bool havePrev;     // prev is the identity of its last primary slice
    PictureId prev;
    uint8_t *rbsp;
    size_t rbspCap;
};

namespace {

using Splitter = KavCMedia_H264AuSplitter;
using Bits = KavCMedia_H264Bits_t;

Splitter *createSplitter() {
    auto *sp = static_cast<Splitter *>(kav_mem_alloc(sizeof(Splitter)));
    if (sp == nullptr) return nullptr;
    std::memset(static_cast<void *>(sp), 0, sizeof(*sp));
    // Room for a header view, so that reading slices never allocates.
    sp->rbsp = static_cast<uint8_t *>(kav_mem_alloc(kHeaderView + 8));
    if (sp->rbsp == nullptr) {
        kav_mem_free(sp);
        return nullptr;
    }
    sp->rbspCap = kHeaderView + 8;
    return sp;
}

void destroySplitter(Splitter **sp) {
    if (*sp == nullptr) return;
    kav_mem_free((*sp)->rbsp);
    kav_mem_free(*sp);
    *sp = nullptr;
}

// Reads the identity of the slice in `unit` (header byte included). A unit
// whose end has not arrived (`complete` false) is read only up to where no
// later byte can change it: trailing zero bytes may still become part of
// the next start code. Known: id is filled; Unknown: its parameter sets are
// missing or the header is malformed; NeedMore: the header has not arrived.
Verdict readPictureId(Splitter *sp, const uint8_t *unit, size_t size, bool complete, PictureId *id) {
    const bool final = complete || size >= kHeaderView + 3;
    if (size < 2) return final ? Verdict::Unknown : Verdict::NeedMore;
    size_t n = size - 1 < kHeaderView ? size - 1 : kHeaderView;
    if (!final) {
        while (n > 0 && unit[n] == 0) --n;
        if (n == 0) return Verdict::NeedMore;
    }
    size_t rbspSize = 0;
    if (KavCMedia_H264Bits_unescape(unit + 1, n, &sp->rbsp, &sp->rbspCap, &rbspSize) != KAV_OK)
        return Verdict::Unknown;  // cannot happen: the buffer holds a whole view
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, sp->rbsp, rbspSize);
    const Verdict shortHeader = final ? Verdict::Unknown : Verdict::NeedMore;
    KavCMedia_H264Bits_readUe(&b);  // first_mb_in_slice
    const uint32_t sliceType = KavCMedia_H264Bits_readUe(&b);
    id->ppsId = KavCMedia_H264Bits_readUe(&b);
    if (KavCMedia_H264Bits_overrun(&b)) return shortHeader;
    if (sliceType > 9 || id->ppsId >= KAV_H264_MAX_PPS || !sp->pps[id->ppsId].present) return Verdict::Unknown;
    const Splitter::Pps &pps = sp->pps[id->ppsId];
    const Splitter::Sps &sps = sp->sps[pps.spsId];
    if (!sps.present) return Verdict::Unknown;
    id->nalRefIdc = (unit[0] >> 5) & 3u;
    id->idr = (unit[0] & 0x1Fu) == KAV_MEDIA_H264_NAL_SLICE_IDR;
    id->pocType = sps.pocType;
    id->idrPicId = id->pocLsb = id->redundantPicCnt = 0;
    id->deltaPocBottom = id->deltaPoc[0] = id->deltaPoc[1] = 0;
    id->fieldPic = id->bottomField = false;
    if (sps.separateColourPlane) KavCMedia_H264Bits_skip(&b, 2);  // colour_plane_id: the planes share a picture
    id->frameNum = KavCMedia_H264Bits_read(&b, sps.log2MaxFrameNum);
    if (!sps.frameMbsOnly) {
        id->fieldPic = KavCMedia_H264Bits_readBit(&b) != 0;
        if (id->fieldPic) id->bottomField = KavCMedia_H264Bits_readBit(&b) != 0;
    }
    if (id->idr) id->idrPicId = KavCMedia_H264Bits_readUe(&b);
    const bool bottomDelta = pps.bottomFieldPicOrderInFramePresent && !id->fieldPic;
    if (sps.pocType == 0) {
        id->pocLsb = KavCMedia_H264Bits_read(&b, sps.log2MaxPocLsb);
        if (bottomDelta) id->deltaPocBottom = KavCMedia_H264Bits_readSe(&b);
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        id->deltaPoc[0] = KavCMedia_H264Bits_readSe(&b);
        if (bottomDelta) id->deltaPoc[1] = KavCMedia_H264Bits_readSe(&b);
    }
    if (pps.redundantPicCntPresent) id->redundantPicCnt = KavCMedia_H264Bits_readUe(&b);
    if (KavCMedia_H264Bits_overrun(&b)) return shortHeader;
    return Verdict::Known;
}

// Decides whether `unit` (header byte included, `size` of at least 1) begins
// a new access unit and moves the grouping state past it. Parameter sets
// are only classified here; absorbParamSet reads them once they are whole.
Verdict classifyUnit(Splitter *sp, const uint8_t *unit, size_t size, bool complete, bool *opens) {
    const uint32_t t = unit[0] & 0x1Fu;
    const bool vcl = t >= 1 && t <= 5;
    bool begins = false;
    if ((t >= 6 && t <= 9) || (t >= 14 && t <= 18)) {
        begins = sp->groupHasVcl;
    } else if (t == 1 || t == 2 || t == 5) {
        PictureId id;
        const Verdict v = readPictureId(sp, unit, size, complete, &id);
        if (v == Verdict::NeedMore) return v;
        if (v == Verdict::Known && id.redundantPicCnt > 0) {
            begins = false;  // a redundant picture travels with its primary one
        } else if (v == Verdict::Known && sp->havePrev) {
            begins = sp->groupHasVcl && !samePicture(sp->prev, id);
            sp->prev = id;
        } else {
            // Without the parameter sets, only first_mb_in_slice 0 (its
            // Exp-Golomb code is the single bit 1) tells that a picture begins.
            begins = sp->groupHasVcl && size >= 2 && (unit[1] & 0x80) != 0;
            sp->havePrev = v == Verdict::Known;
            if (sp->havePrev) sp->prev = id;
        }
    }
    sp->groupHasVcl = begins ? vcl : (sp->groupHasVcl || vcl);
    *opens = begins;
    return Verdict::Known;
}

// Reads a whole SPS or PPS unit and keeps what slice headers need; a
// malformed set is ignored (the earlier one of its id stays), as the
// decoder does. KAV_MEM_ERR when memory ran out, else KAV_OK.
kav_c_status_t absorbParamSet(Splitter *sp, const uint8_t *unit, size_t size) {
    const uint32_t t = unit[0] & 0x1Fu;
    if ((t != KAV_MEDIA_H264_NAL_SPS && t != KAV_MEDIA_H264_NAL_PPS) || size < 2 || size > kMaxParamSetSize)
        return KAV_OK;
    size_t n = 0;
    if (KavCMedia_H264Bits_unescape(unit + 1, size - 1, &sp->rbsp, &sp->rbspCap, &n) != KAV_OK) return KAV_MEM_ERR;
    Bits b;
    KavCMedia_H264Bits_init(&b, sp->rbsp, n);
    if (t == KAV_MEDIA_H264_NAL_SPS) {
        KavCMedia_H264Sps_t sps;
        if (KavCMedia_H264Syntax_parseSps(&b, &sps) != KAV_OK) return KAV_OK;
        Splitter::Sps &k = sp->sps[sps.spsId];
        k.present = true;
        k.chroma444 = sps.chromaFormatIdc == 3;
        k.separateColourPlane = sps.separateColourPlane;
        k.frameMbsOnly = sps.frameMbsOnly;
        k.deltaPicOrderAlwaysZero = sps.deltaPicOrderAlwaysZero;
        k.log2MaxFrameNum = sps.log2MaxFrameNum;
        k.pocType = sps.pocType;
        k.log2MaxPocLsb = sps.log2MaxPocLsb;
        return KAV_OK;
    }
    // Read as the decoder first reads it: for the chroma format of the SPS
    // stored under its id (4:2:0 when there is none), then the other way
    // when only that reads.
    KavCMedia_H264Pps_t pps;
    std::memset(static_cast<void *>(&pps), 0, sizeof(pps));
    Bits peek = b;
    KavCMedia_H264Bits_readUe(&peek);
    const uint32_t spsId = KavCMedia_H264Bits_readUe(&peek);
    const bool first444 = spsId < KAV_H264_MAX_SPS && sp->sps[spsId].present && sp->sps[spsId].chroma444;
    kav_c_status_t st = KavCMedia_H264Syntax_parsePpsFor(sp->rbsp, n, first444, &pps);
    if (st == KAV_FORMAT_ERR && pps.picScalingMatrixPresent && pps.transform8x8Mode) {
        kav_mem_free(pps.sliceGroupId);
        std::memset(static_cast<void *>(&pps), 0, sizeof(pps));
        st = KavCMedia_H264Syntax_parsePpsFor(sp->rbsp, n, !first444, &pps);
    }
    kav_mem_free(pps.sliceGroupId);
    if (st == KAV_OK) {
        Splitter::Pps &k = sp->pps[pps.ppsId];
        k.present = true;
        k.spsId = pps.spsId;
        k.bottomFieldPicOrderInFramePresent = pps.bottomFieldPicOrderInFramePresent;
        k.redundantPicCntPresent = pps.redundantPicCntPresent;
    }
    return st == KAV_MEM_ERR ? KAV_MEM_ERR : KAV_OK;
}

void releasePackets(KavCMedia_Packet_t **packets, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) KavCMedia_Packet_release(&packets[i]);
    kav_mem_free(packets);
}

// One unit as the packer sees it: empty units are skipped.
struct UnitSpan {
    const uint8_t *data;
    size_t size;
    bool opens;
};

// Makes one packet of the units [first, end), each behind 00 00 01.
template <typename UnitAt>
kav_c_status_t makePacket(const UnitAt &unitAt, uint32_t first, uint32_t end, KavCMedia_Packet_t **out) {
    uint64_t bytes = 0;
    bool key = false;
    for (uint32_t i = first; i < end; ++i) {
        const UnitSpan u = unitAt(i);
        if (u.size == 0) continue;
        bytes += 3 + static_cast<uint64_t>(u.size);
        key = key || (u.data[0] & 0x1Fu) == KAV_MEDIA_H264_NAL_SLICE_IDR;
    }
    if (bytes > KAV_MEDIA_MAX_PACKET_SIZE) return KAV_MEM_ERR;
    KavCMedia_Packet_t *p = nullptr;
    const kav_c_status_t st = KavCMedia_Packet_create(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                                                      static_cast<size_t>(bytes), &p);
    if (st != KAV_OK) return st;
    uint8_t *w = KavCMedia_Packet_getData(p);
    for (uint32_t i = first; i < end; ++i) {
        const UnitSpan u = unitAt(i);
        if (u.size == 0) continue;
        w[0] = 0;
        w[1] = 0;
        w[2] = 1;
        std::memcpy(w + 3, u.data, u.size);
        w += 3 + u.size;
    }
    KavCMedia_Packet_setKeyframe(p, key);
    *out = p;
    return KAV_OK;
}

// Packs units 0 .. n - 1 into one packet per access unit: a packet ends
// before each unit that opens one (the first unit always begins a packet).
// On failure nothing is handed out.
template <typename UnitAt>
kav_c_status_t packUnits(const UnitAt &unitAt, uint32_t n, KavCMedia_Packet_t ***out_packets,
                         uint32_t *out_packetCount) {
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t count = 0, cap = 0;
    uint32_t groupStart = 0;
    bool groupHasBytes = false;
    kav_c_status_t st = KAV_OK;
    for (uint32_t k = 0; k <= n; ++k) {
        const bool close = k == n || (unitAt(k).opens && groupHasBytes);
        if (close && groupHasBytes) {
            if (count == cap) {
                const uint32_t ncap = cap == 0 ? 8 : cap * 2;
                auto **grown = static_cast<KavCMedia_Packet_t **>(
                    kav_mem_realloc(packets, sizeof(KavCMedia_Packet_t *) * static_cast<size_t>(ncap)));
                if (grown == nullptr) {
                    st = KAV_MEM_ERR;
                    break;
                }
                packets = grown;
                cap = ncap;
            }
            st = makePacket(unitAt, groupStart, k, &packets[count]);
            if (st != KAV_OK) break;
            ++count;
            groupStart = k;
            groupHasBytes = false;
        }
        if (k < n && unitAt(k).size > 0) groupHasBytes = true;
    }
    if (st != KAV_OK) {
        releasePackets(packets, count);
        return st;
    }
    *out_packets = packets;
    *out_packetCount = count;
    return KAV_OK;
}

}  // namespace

bool KavCMedia_H264_isVclNalType(uint32_t type) { return type >= 1 && type <= 5; }

kav_c_status_t KavCMedia_H264_findNalUnits(const uint8_t *data, size_t size, KavCMedia_H264NalUnit_t **out_units,
                                           uint32_t *out_unitCount) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_units != NULL);
    KAV_CHECK_PARAM(out_unitCount != NULL);
    KAV_CHECK_PARAM(size > 0);
    if (size > KAV_MEDIA_H264_MAX_SCAN_SIZE) return KAV_MEM_ERR;
    *out_units = nullptr;
    *out_unitCount = 0;
    KavCMedia_H264NalUnit_t *units = nullptr;
    uint32_t count = 0, cap = 0;
    size_t payload = SIZE_MAX;  // start of the unit being measured
    auto emit = [&](size_t end) -> bool {
        if (payload == SIZE_MAX || end <= payload) return true;  // no unit yet, or an empty one
        if (count == cap) {
            const uint32_t ncap = cap == 0 ? 16 : cap * 2;
            auto *grown = static_cast<KavCMedia_H264NalUnit_t *>(
                kav_mem_realloc(units, sizeof(KavCMedia_H264NalUnit_t) * static_cast<size_t>(ncap)));
            if (grown == nullptr) return false;
            units = grown;
            cap = ncap;
        }
        KavCMedia_H264NalUnit_t &u = units[count++];
        u.type = static_cast<KavCMedia_H264NalType_t>(data[payload] & 0x1F);
        u.nalRefIdc = static_cast<uint8_t>((data[payload] >> 5) & 3);
        u.data = data + payload;
        u.size = end - payload;
        return true;
    };
    size_t i = 0;
    while (size >= 3 && i <= size - 3) {
        // Most bytes are not zero: skip two at a time until a zero pair may start.
        if (data[i + 2] > 1) {
            i += 3;
            continue;
        }
        if (isStartCode(data + i)) {
            if (!emit(i)) {
                kav_mem_free(units);
                return KAV_MEM_ERR;
            }
            payload = i + 3;
            i += 3;
            continue;
        }
        ++i;
    }
    if (!emit(size)) {
        kav_mem_free(units);
        return KAV_MEM_ERR;
    }
    *out_units = units;
    *out_unitCount = count;
    return KAV_OK;
}

void KavCMedia_H264_freeNalUnits(KavCMedia_H264NalUnit_t **units) {
    if (units == nullptr || *units == nullptr) return;
    kav_mem_free(*units);
    *units = nullptr;
}

kav_c_status_t KavCMedia_H264Depacketizer_depacketize(const uint8_t *data, size_t size, KavCMedia_Packet_t ***out_packets,
                                                      uint32_t *out_packetCount) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_packets != NULL);
    KAV_CHECK_PARAM(out_packetCount != NULL);
    KAV_CHECK_PARAM(size > 0);
    *out_packets = nullptr;
    *out_packetCount = 0;
    KavCMedia_H264NalUnit_t *units = nullptr;
    uint32_t n = 0;
    kav_c_status_t st = KavCMedia_H264_findNalUnits(data, size, &units, &n);
    if (st != KAV_OK) return st;
    if (n == 0) {
        KavCMedia_H264_freeNalUnits(&units);
        return KAV_OK;
    }
    auto *opens = static_cast<bool *>(kav_mem_alloc(sizeof(bool) * static_cast<size_t>(n)));
    Splitter *sp = createSplitter();
    if (opens == nullptr || sp == nullptr) st = KAV_MEM_ERR;
    for (uint32_t k = 0; k < n && st == KAV_OK; ++k) {
        classifyUnit(sp, units[k].data, units[k].size, true, &opens[k]);
        st = absorbParamSet(sp, units[k].data, units[k].size);
    }
    if (st == KAV_OK) {
        auto unitAt = [&](uint32_t k) { return UnitSpan{units[k].data, units[k].size, opens[k]}; };
        st = packUnits(unitAt, n, out_packets, out_packetCount);
    }
    destroySplitter(&sp);
    kav_mem_free(opens);
    KavCMedia_H264_freeNalUnits(&units);
    return st;
}

void KavCMedia_H264Depacketizer_freePackets(KavCMedia_Packet_t ***packets, uint32_t count) {
    if (packets == nullptr || *packets == nullptr) return;
    releasePackets(*packets, count);
    *packets = nullptr;
}

kav_c_status_t KavCMedia_H264StreamAssembler_create(KavCMedia_H264StreamAssembler_t **out_assembler) {
    KAV_CHECK_PARAM(out_assembler != NULL);
    auto *a = static_cast<KavCMedia_H264StreamAssembler_t *>(kav_mem_alloc(sizeof(KavCMedia_H264StreamAssembler_t)));
    if (a == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(a), 0, sizeof(*a));
    a->splitter = createSplitter();
    if (a->splitter == nullptr) {
        kav_mem_free(a);
        return KAV_MEM_ERR;
    }
    *out_assembler = a;
    return KAV_OK;
}

void KavCMedia_H264StreamAssembler_destroy(KavCMedia_H264StreamAssembler_t **assembler) {
    if (assembler == nullptr || *assembler == nullptr) return;
    kav_mem_free((*assembler)->buffer);
    kav_mem_free((*assembler)->starts);
    destroySplitter(&(*assembler)->splitter);
    kav_mem_free(*assembler);
    *assembler = nullptr;
}

namespace {

using Assembler = KavCMedia_H264StreamAssembler_t;

// Finds the start codes in the bytes not searched yet. A start code may
// straddle the old end, so the search resumes 2 bytes before it.
bool scanNewBytes(Assembler *a) {
    if (a->size < 3) return true;
    size_t i = a->scanned;
    // Resume after the last start code found, which may overlap the window.
    if (a->startCount > 0 && i < a->starts[a->startCount - 1].offset + 3) i = a->starts[a->startCount - 1].offset + 3;
    for (; i + 3 <= a->size; ++i) {
        if (a->buffer[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (!isStartCode(a->buffer + i)) continue;
        if (a->startCount == a->startCap) {
            const uint32_t ncap = a->startCap == 0 ? 64 : a->startCap * 2;
            auto *grown = static_cast<KavCMedia_H264StartCode_t *>(
                kav_mem_realloc(a->starts, sizeof(KavCMedia_H264StartCode_t) * static_cast<size_t>(ncap)));
            if (grown == nullptr) return false;
            a->starts = grown;
            a->startCap = ncap;
        }
        a->starts[a->startCount++] = {i, false};
        i += 2;
    }
    a->scanned = a->size - 2;
    return true;
}

// The bytes of unit j, header byte first; its end is the next start code,
// or the end of the held bytes for the last one.
UnitSpan unitOf(const Assembler *a, uint32_t j) {
    const size_t payload = a->starts[j].offset + 3;
    const size_t end = j + 1 < a->startCount ? a->starts[j + 1].offset : a->size;
    return {a->buffer + payload, end > payload ? end - payload : 0, a->starts[j].opens};
}

// Classifies the units in order as far as their bytes allow. `atEnd`: no
// more bytes will come, so the last unit is whole.
kav_c_status_t classifyHeld(Assembler *a, bool atEnd) {
    Splitter *sp = a->splitter;
    if (a->pendingSet != 0) {
        const uint32_t j = a->pendingSet - 1;
        if (j + 1 == a->startCount && !atEnd) return KAV_OK;  // its end has not arrived
        const UnitSpan u = unitOf(a, j);
        const kav_c_status_t st = absorbParamSet(sp, u.data, u.size);
        if (st != KAV_OK) return st;
        a->pendingSet = 0;
    }
    while (a->classified < a->startCount) {
        const uint32_t j = a->classified;
        const bool complete = j + 1 < a->startCount || atEnd;
        const UnitSpan u = unitOf(a, j);
        if (u.size == 0) {
            if (!complete) return KAV_OK;  // the header byte has not arrived
            ++a->classified;
            continue;
        }
        bool opens = false;
        if (classifyUnit(sp, u.data, u.size, complete, &opens) == Verdict::NeedMore) return KAV_OK;
        a->starts[j].opens = opens;
        if (opens && j > 0) a->lastOpening = j;
        ++a->classified;
        if (!complete) {
            // Only the last unit can be incomplete; a parameter set is read
            // once its end has arrived, before the unit after it is classified.
            const uint32_t t = u.data[0] & 0x1Fu;
            if (t == KAV_MEDIA_H264_NAL_SPS || t == KAV_MEDIA_H264_NAL_PPS) a->pendingSet = j + 1;
            return KAV_OK;
        }
        const kav_c_status_t st = absorbParamSet(sp, u.data, u.size);
        if (st != KAV_OK) {
            a->pendingSet = j + 1;
            return st;
        }
    }
    return KAV_OK;
}

// Packs the units before start code `end` into packets.
kav_c_status_t packHeld(const Assembler *a, uint32_t end, KavCMedia_Packet_t ***out_packets,
                        uint32_t *out_packetCount) {
    auto unitAt = [a](uint32_t k) { return unitOf(a, k); };
    return packUnits(unitAt, end, out_packets, out_packetCount);
}

void dropFront(Assembler *a, uint32_t firstKept) {
    const size_t cut = a->starts[firstKept].offset;
    std::memmove(a->buffer, a->buffer + cut, a->size - cut);
    a->size -= cut;
    for (uint32_t j = firstKept; j < a->startCount; ++j) {
        a->starts[j - firstKept] = {a->starts[j].offset - cut, a->starts[j].opens};
    }
    a->startCount -= firstKept;
    a->classified -= firstKept;
    if (a->pendingSet != 0) a->pendingSet -= firstKept;
    a->lastOpening = 0;
    a->scanned = a->scanned >= cut ? a->scanned - cut : 0;
}

void clearHeld(Assembler *a) {
    a->size = 0;
    a->startCount = 0;
    a->scanned = 0;
    a->classified = 0;
    a->pendingSet = 0;
    a->lastOpening = 0;
    a->overLimit = false;
}

}  // namespace

kav_c_status_t KavCMedia_H264StreamAssembler_feed(KavCMedia_H264StreamAssembler_t *assembler, const uint8_t *data,
                                                  size_t size, KavCMedia_Packet_t ***out_packets,
                                                  uint32_t *out_packetCount) {
    KAV_CHECK_PARAM(assembler != NULL);
    KAV_CHECK_PARAM(out_packets != NULL);
    KAV_CHECK_PARAM(out_packetCount != NULL);
    *out_packets = nullptr;
    *out_packetCount = 0;
    if (size == 0) return KAV_OK;
    KAV_CHECK_PARAM(data != NULL);
    Assembler *a = assembler;
    // Once the limit has been reported nothing more is taken: the held bytes
    // wait for the flush (or the assembler is destroyed).
    if (a->overLimit) return KAV_MEM_ERR;
    if (size > SIZE_MAX / 4 - a->size) return KAV_MEM_ERR;
    const size_t need = a->size + size;
    if (need > a->capacity) {
        size_t ncap = a->capacity;
        if (ncap == 0) {
            ncap = need <= 4096 ? 4096 : 8192;
        }
        while (ncap < need) ncap *= 2;
        auto *grown = static_cast<uint8_t *>(kav_mem_realloc(a->buffer, ncap));
        if (grown == nullptr) return KAV_MEM_ERR;
        a->buffer = grown;
        a->capacity = ncap;
    }
    std::memcpy(a->buffer + a->size, data, size);
    a->size = need;
    if (a->size > KAV_MEDIA_MAX_PACKET_SIZE) {
        a->overLimit = true;
        return KAV_MEM_ERR;
    }
    if (!scanNewBytes(a)) return KAV_MEM_ERR;
    kav_c_status_t st = classifyHeld(a, false);
    if (st != KAV_OK) return st;
    if (a->lastOpening == 0) return KAV_OK;
    st = packHeld(a, a->lastOpening, out_packets, out_packetCount);
    if (st != KAV_OK) return st;
    dropFront(a, a->lastOpening);
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264StreamAssembler_flush(KavCMedia_H264StreamAssembler_t *assembler,
                                                   KavCMedia_Packet_t ***out_packets, uint32_t *out_packetCount) {
    KAV_CHECK_PARAM(assembler != NULL);
    KAV_CHECK_PARAM(out_packets != NULL);
    KAV_CHECK_PARAM(out_packetCount != NULL);
    *out_packets = nullptr;
    *out_packetCount = 0;
    Assembler *a = assembler;
    if (a->size == 0) {
        clearHeld(a);
        return KAV_OK;
    }
    if (!scanNewBytes(a)) return KAV_MEM_ERR;
    kav_c_status_t st = classifyHeld(a, true);
    if (st != KAV_OK) return st;
    st = packHeld(a, a->startCount, out_packets, out_packetCount);
    if (st != KAV_OK) return st;
    clearHeld(a);
    return KAV_OK;
}
