// kavCMedia/h264/KavCMediaH264AnnexB.cpp
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <cstring>

namespace {

bool isStartCode(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// first_mb_in_slice is 0 exactly when its Exp-Golomb code starts with a 1
// bit. The header byte of a slice is never zero, so the first payload byte
// cannot be an emulation-prevention byte: it alone decides.
bool firstMbIsZero(const uint8_t *unit, size_t size) { return size >= 2 && (unit[1] & 0x80) != 0; }

bool opensGroup(const KavCMedia_H264NalUnit_t &u) {
    const uint32_t t = u.type;
    if ((t >= 6 && t <= 9) || (t >= 14 && t <= 18)) return true;
    if (t == 1 || t == 2 || t == 5) {
        return firstMbIsZero(u.data, u.size);
    }
    return false;
}

void releasePackets(KavCMedia_Packet_t **packets, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) KavCMedia_Packet_release(&packets[i]);
    kav_mem_free(packets);
}

kav_c_status_t makePacket(const KavCMedia_H264NalUnit_t *units, uint32_t first, uint32_t end,
                          KavCMedia_Packet_t **out) {
    uint64_t bytes = 0;
    bool key = false;
    for (uint32_t i = first; i < end; ++i) {
        bytes += 3 + static_cast<uint64_t>(units[i].size);
        key = key || units[i].type == KAV_MEDIA_H264_NAL_SLICE_IDR;
    }
    if (bytes > KAV_MEDIA_MAX_PACKET_SIZE) return KAV_MEM_ERR;
    KavCMedia_Packet_t *p = nullptr;
    const kav_c_status_t st = KavCMedia_Packet_create(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                                                      static_cast<size_t>(bytes), &p);
    if (st != KAV_OK) return st;
    uint8_t *w = KavCMedia_Packet_getData(p);
    for (uint32_t i = first; i < end; ++i) {
        w[0] = 0;
        w[1] = 0;
        w[2] = 1;
        std::memcpy(w + 3, units[i].data, units[i].size);
        w += 3 + units[i].size;
    }
    KavCMedia_Packet_setKeyframe(p, key);
    *out = p;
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
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t count = 0, cap = 0;
    uint32_t groupStart = 0;
    bool groupHasVcl = false;
    for (uint32_t k = 0; k <= n && st == KAV_OK; ++k) {
        const bool close = k == n || (groupHasVcl && opensGroup(units[k]));
        if (close) {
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
            st = makePacket(units, groupStart, k, &packets[count]);
            if (st != KAV_OK) break;
            ++count;
            groupStart = k;
            groupHasVcl = false;
        }
        if (k < n && KavCMedia_H264_isVclNalType(units[k].type)) groupHasVcl = true;
    }
    KavCMedia_H264_freeNalUnits(&units);
    if (st != KAV_OK) {
        releasePackets(packets, count);
        return st;
    }
    *out_packets = packets;
    *out_packetCount = count;
    return KAV_OK;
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
    std::memset(a, 0, sizeof(*a));
    *out_assembler = a;
    return KAV_OK;
}

void KavCMedia_H264StreamAssembler_destroy(KavCMedia_H264StreamAssembler_t **assembler) {
    if (assembler == nullptr || *assembler == nullptr) return;
    kav_mem_free((*assembler)->buffer);
    kav_mem_free((*assembler)->starts);
    kav_mem_free(*assembler);
    *assembler = nullptr;
}

namespace {

// Finds the start codes in the bytes not searched yet. A start code may
// straddle the old end, so the search resumes 2 bytes before it.
bool scanNewBytes(KavCMedia_H264StreamAssembler_t *a) {
    if (a->size < 3) return true;
    size_t i = a->scanned;
    // Resume after the last start code found, which may overlap the window.
    if (a->startCount > 0 && i < a->starts[a->startCount - 1] + 3) i = a->starts[a->startCount - 1] + 3;
    for (; i + 3 <= a->size; ++i) {
        if (a->buffer[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (!isStartCode(a->buffer + i)) continue;
        if (a->startCount == a->startCap) {
            const uint32_t ncap = a->startCap == 0 ? 64 : a->startCap * 2;
            auto *grown = static_cast<size_t *>(kav_mem_realloc(a->starts, sizeof(size_t) * static_cast<size_t>(ncap)));
            if (grown == nullptr) return false;
            a->starts = grown;
            a->startCap = ncap;
        }
        a->starts[a->startCount++] = i;
        i += 2;
    }
    a->scanned = a->size - 2;
    return true;
}

// The cut point: the start code in front of the unit that follows the last
// VCL unit among all units but the last one; 0 when there is none.
size_t findCut(const KavCMedia_H264StreamAssembler_t *a) {
    // Walk the non-empty units from the end.
    bool seenLaterUnit = false;
    size_t laterStart = 0;
    for (uint32_t j = a->startCount; j-- > 0;) {
        const size_t payload = a->starts[j] + 3;
        const size_t end = j + 1 < a->startCount ? a->starts[j + 1] : a->size;
        if (end <= payload) continue;  // empty unit
        if (seenLaterUnit && KavCMedia_H264_isVclNalType(a->buffer[payload] & 0x1Fu)) return laterStart;
        seenLaterUnit = true;
        laterStart = a->starts[j];
    }
    return 0;
}

void dropFront(KavCMedia_H264StreamAssembler_t *a, size_t cut) {
    std::memmove(a->buffer, a->buffer + cut, a->size - cut);
    a->size -= cut;
    uint32_t keep = 0;
    for (uint32_t j = 0; j < a->startCount; ++j) {
        if (a->starts[j] >= cut) a->starts[keep++] = a->starts[j] - cut;
    }
    a->startCount = keep;
    a->scanned = a->scanned >= cut ? a->scanned - cut : 0;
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
    KavCMedia_H264StreamAssembler_t *a = assembler;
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
    if (a->size > KAV_MEDIA_MAX_PACKET_SIZE) return KAV_MEM_ERR;
    if (!scanNewBytes(a)) return KAV_MEM_ERR;
    const size_t cut = findCut(a);
    if (cut == 0) return KAV_OK;
    const kav_c_status_t st = KavCMedia_H264Depacketizer_depacketize(a->buffer, cut, out_packets, out_packetCount);
    if (st != KAV_OK) return st;
    dropFront(a, cut);
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264StreamAssembler_flush(KavCMedia_H264StreamAssembler_t *assembler,
                                                   KavCMedia_Packet_t ***out_packets, uint32_t *out_packetCount) {
    KAV_CHECK_PARAM(assembler != NULL);
    KAV_CHECK_PARAM(out_packets != NULL);
    KAV_CHECK_PARAM(out_packetCount != NULL);
    *out_packets = nullptr;
    *out_packetCount = 0;
    if (assembler->size == 0) return KAV_OK;
    const kav_c_status_t st =
        KavCMedia_H264Depacketizer_depacketize(assembler->buffer, assembler->size, out_packets, out_packetCount);
    if (st != KAV_OK) return st;
    assembler->size = 0;
    assembler->startCount = 0;
    assembler->scanned = 0;
    return KAV_OK;
}
