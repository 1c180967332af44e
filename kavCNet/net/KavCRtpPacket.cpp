// kavCNet/net/KavCRtpPacket.cpp
#include "kavCNet/net/KavCRtpPacket.h"

#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

// Converts between the wire bytes of an RTP packet and a record. Parsing walks the bytes with one
// cursor through fixed header, CSRC list, extension and payload, then cuts padding off the end; a
// length read from the packet is checked against the bytes left before the cursor passes it. The
// record borrows its extension and payload pointers from the input, which must outlive it.
kav_c_status_t KavCRtpPacket_parse(const uint8_t *data, size_t data_len, KavCRtpPacket_t *out) {
    if (data == nullptr || out == nullptr || data_len < KAV_RTP_HEADER_SIZE) return KAV_PARAM_ERR;
    if ((data[0] >> 6) != 2) return KAV_PARAM_ERR;
    // Built aside so that a refused packet leaves the caller's record alone.
    KavCRtpPacket_t p{};
    p.version = 2;
    p.padding = (data[0] >> 5) & 1;
    p.has_extension = (data[0] >> 4) & 1;
    p.csrc_count = data[0] & 0x0F;
    p.marker = data[1] >> 7;
    p.payload_type = data[1] & 0x7F;
    p.sequence_number = kav_load_be16(data + 2);
    p.timestamp = kav_load_be32(data + 4);
    p.ssrc = kav_load_be32(data + 8);
    size_t pos = KAV_RTP_HEADER_SIZE;
    const size_t csrcBytes = static_cast<size_t>(p.csrc_count) * 4;
    // Subtracting keeps the test free of overflow, since pos never passes data_len. The count
    // comes from four bits, so at most 15 entries reach the csrc array.
    if (csrcBytes > data_len - pos) return KAV_PARAM_ERR;
    for (uint8_t i = 0; i < p.csrc_count; ++i) p.csrc[i] = kav_load_be32(data + pos + 4u * i);
    pos += csrcBytes;
    if (p.has_extension) {
        if (data_len - pos < 4) return KAV_PARAM_ERR;
        p.extension_profile = kav_load_be16(data + pos);
        // The length counts 32-bit words and leaves out the 4-byte extension header: 3 means 12
        // bytes, and 0 is valid.
        const size_t extBytes = static_cast<size_t>(kav_load_be16(data + pos + 2)) * 4;
        pos += 4;
        if (extBytes > data_len - pos) return KAV_PARAM_ERR;
        p.extension_data = data + pos;
        p.extension_len = extBytes;
        pos += extBytes;
    }
    size_t payloadLen = data_len - pos;
    if (p.padding) {
        if (payloadLen == 0) return KAV_PARAM_ERR;
        // The last byte counts the padding including itself, so 0 is impossible. With 20 bytes
        // left and a last byte of 4, the payload is 16.
        const uint8_t pad = data[data_len - 1];
        if (pad == 0 || pad > payloadLen) return KAV_PARAM_ERR;
        payloadLen -= pad;
    }
    p.payload = data + pos;
    p.payload_len = payloadLen;
    *out = p;
    return KAV_OK;
}

kav_c_status_t KavCRtpPacket_serialize(const KavCRtpPacket_t *pkt, uint8_t *out_buf, size_t out_buf_cap,
                                       size_t *out_len) {
    if (pkt == nullptr || out_buf == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    if (pkt->version != 2 || pkt->csrc_count > KAV_RTP_MAX_CSRC) return KAV_PARAM_ERR;
    const size_t header = KAV_RTP_HEADER_SIZE + 4u * pkt->csrc_count;
    // Split in two so that no sum can overflow: with room for 100 and a payload of 90, the 10 left
    // cannot hold the 12-byte header.
    if (pkt->payload_len > out_buf_cap || header > out_buf_cap - pkt->payload_len) return KAV_MEM_ERR;
    // 0x80 is version 2 in the top two bits. The padding and extension bits stay 0 whatever the
    // record says, because neither part is written.
    out_buf[0] = static_cast<uint8_t>(0x80 | pkt->csrc_count);
    out_buf[1] = static_cast<uint8_t>((pkt->marker ? 0x80 : 0) | (pkt->payload_type & 0x7F));
    kav_store_be16(out_buf + 2, pkt->sequence_number);
    kav_store_be32(out_buf + 4, pkt->timestamp);
    kav_store_be32(out_buf + 8, pkt->ssrc);
    for (uint8_t i = 0; i < pkt->csrc_count; ++i) kav_store_be32(out_buf + KAV_RTP_HEADER_SIZE + 4u * i, pkt->csrc[i]);
    if (pkt->payload_len != 0) {
        if (pkt->payload == nullptr) return KAV_PARAM_ERR;
        std::memcpy(out_buf + header, pkt->payload, pkt->payload_len);
    }
    *out_len = header + pkt->payload_len;
    return KAV_OK;
}
