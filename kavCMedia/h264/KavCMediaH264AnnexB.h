// kavCMedia/h264/KavCMediaH264AnnexB.h
#pragma once
#include "kavCMedia/frame/KavCMediaPacket.h"

#include <cstddef>
#include <cstdint>

// The Annex B tools around the H.264 decoder: NAL-unit search, the cut into
// access units and the stream assembler that turns arbitrary chunks of a byte
// stream into access-unit packets.

typedef enum KavCMedia_H264NalType : uint32_t {
    KAV_MEDIA_H264_NAL_UNSPECIFIED = 0,
    KAV_MEDIA_H264_NAL_SLICE_NON_IDR = 1,
    KAV_MEDIA_H264_NAL_SLICE_PARTITION_A = 2,
    KAV_MEDIA_H264_NAL_SLICE_PARTITION_B = 3,
    KAV_MEDIA_H264_NAL_SLICE_PARTITION_C = 4,
    KAV_MEDIA_H264_NAL_SLICE_IDR = 5,
    KAV_MEDIA_H264_NAL_SEI = 6,
    KAV_MEDIA_H264_NAL_SPS = 7,
    KAV_MEDIA_H264_NAL_PPS = 8,
    KAV_MEDIA_H264_NAL_AUD = 9,
    KAV_MEDIA_H264_NAL_END_OF_SEQUENCE = 10,
    KAV_MEDIA_H264_NAL_END_OF_STREAM = 11,
    KAV_MEDIA_H264_NAL_FILLER = 12,
} KavCMedia_H264NalType_t;

typedef struct KavCMedia_H264NalUnit {
    KavCMedia_H264NalType_t type;
    uint8_t nalRefIdc;
    const uint8_t *data;  // the header byte, inside the caller's buffer
    size_t size;          // header byte included
} KavCMedia_H264NalUnit_t;

// Where each access unit begins is decided from the units' headers, by the
// rules for the first slice of a primary coded picture, with the parameter
// sets seen so far (kept in the splitter): an access unit leaves in one
// packet whatever the sizes of the chunks that brought it.
struct KavCMedia_H264AuSplitter;

typedef struct KavCMedia_H264StartCode {
    size_t offset;  // of the 00 00 01 in the held bytes
    bool opens;     // the unit behind it begins an access unit (once classified)
} KavCMedia_H264StartCode_t;

typedef struct KavCMedia_H264StreamAssembler {
    uint8_t *buffer;
    size_t size;
    size_t capacity;
    // Bytes already searched for start codes: a feed looks only at what is
    // new (plus the 2 bytes a start code may straddle), so a large picture
    // arriving in small chunks costs linear time.
    size_t scanned;
    KavCMedia_H264StartCode_t *starts;  // the start codes found in the held bytes
    uint32_t startCount;
    uint32_t startCap;
    uint32_t classified;    // units whose place in the access units is known
    uint32_t pendingSet;    // 1 + index of a parameter set classified before its end arrived, else 0
    uint32_t lastOpening;   // index of the last unit known to begin an access unit; 0 for none
    bool overLimit;         // the 64 MiB limit was reported: nothing more until a flush
    struct KavCMedia_H264AuSplitter *splitter;
} KavCMedia_H264StreamAssembler_t;

enum : size_t { KAV_MEDIA_H264_MAX_SCAN_SIZE = 268435456u };

bool KavCMedia_H264_isVclNalType(uint32_t type);
kav_c_status_t KavCMedia_H264_findNalUnits(const uint8_t *data, size_t size, KavCMedia_H264NalUnit_t **out_units,
                                           uint32_t *out_unitCount);
void KavCMedia_H264_freeNalUnits(KavCMedia_H264NalUnit_t **units);
kav_c_status_t KavCMedia_H264Depacketizer_depacketize(const uint8_t *data, size_t size, KavCMedia_Packet_t ***out_packets,
                                                      uint32_t *out_packetCount);
void KavCMedia_H264Depacketizer_freePackets(KavCMedia_Packet_t ***packets, uint32_t count);

kav_c_status_t KavCMedia_H264StreamAssembler_create(KavCMedia_H264StreamAssembler_t **out_assembler);
void KavCMedia_H264StreamAssembler_destroy(KavCMedia_H264StreamAssembler_t **assembler);
kav_c_status_t KavCMedia_H264StreamAssembler_feed(KavCMedia_H264StreamAssembler_t *assembler, const uint8_t *data,
                                                  size_t size, KavCMedia_Packet_t ***out_packets,
                                                  uint32_t *out_packetCount);
kav_c_status_t KavCMedia_H264StreamAssembler_flush(KavCMedia_H264StreamAssembler_t *assembler,
                                                   KavCMedia_Packet_t ***out_packets, uint32_t *out_packetCount);
