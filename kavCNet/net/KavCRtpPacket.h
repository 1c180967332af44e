// kavCNet/net/KavCRtpPacket.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// The fixed RTP header (RFC 3550 section 5.1) with its CSRC list, header
// extension and padding. A parsed packet points into the caller's bytes.

enum : size_t { KAV_RTP_HEADER_SIZE = 12, KAV_RTP_MAX_CSRC = 15 };

typedef struct KavCRtpPacket {
    uint8_t version;
    int padding;
    int has_extension;
    uint8_t csrc_count;
    uint32_t csrc[KAV_RTP_MAX_CSRC];
    int marker;
    uint8_t payload_type;
    uint16_t sequence_number;
    uint32_t timestamp;
    uint32_t ssrc;
    uint16_t extension_profile;
    const uint8_t *extension_data;  // the words after the 4-byte extension header
    size_t extension_len;           // bytes
    const uint8_t *payload;
    size_t payload_len;             // padding removed
} KavCRtpPacket_t;

// 0, or KAV_PARAM_ERR for null arguments and every malformed packet (short,
// version other than 2, CSRCs or extension past the end, impossible padding).
kav_c_status_t KavCRtpPacket_parse(const uint8_t *data, size_t data_len, KavCRtpPacket_t *out);
// Writes the fixed header, the CSRCs and the payload (never padding or an
// extension): 8 for bad records, KAV_MEM_ERR when the buffer is too small.
kav_c_status_t KavCRtpPacket_serialize(const KavCRtpPacket_t *pkt, uint8_t *out_buf, size_t out_buf_cap,
                                       size_t *out_len);
