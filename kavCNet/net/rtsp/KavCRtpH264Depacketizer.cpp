// kavCNet/net/rtsp/KavCRtpH264Depacketizer.cpp
#include "kavCNet/net/rtsp/KavCRtpH264Depacketizer.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/io/KavCStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCNet/net/KavCRtpPacket.h"

#include <climits>
#include <cstring>

namespace {

// Rebuilds H.264 units from RTP packets and writes them to the sink stream. A packet is parsed,
// the sequence, timestamp and marker state is updated, and the payload type then picks the path: a
// whole unit goes straight to writeNal, an aggregate is split first, and fragments gather in
// fu_buf until the one with the End bit. The gap check comes before the payload, so a broken run
// is gone before a later fragment could be joined to it.
const uint8_t ANNEXB_START_CODE[4] = {0, 0, 0, 1};
constexpr size_t kFuInitialCap = 4096;

// Start code and unit go out as two writes in this order, which a sink may rely on to pair them. A
// short count on either is an error, and nal_count moves only after both succeed.
kav_c_status_t writeNal(KavCRtpH264Depacketizer_t *dp, const uint8_t *nal, size_t len) {
    // A unit larger than a stream write can carry cannot be whole in the sink.
    const bool fits = len <= static_cast<size_t>(INT32_MAX);
    if (!fits || KavCStream_write(dp->sink_stream, ANNEXB_START_CODE, 4) != 4 ||
        KavCStream_write(dp->sink_stream, nal, static_cast<int32_t>(len)) != static_cast<int32_t>(len)) {
        KavCLog(0, "[KavCRtpH264Depacketizer] sink stream write short/failed for a %zu-byte NAL\n", len);
        return KAV_IO_ERR;
    }
    dp->nal_count++;
    return KAV_OK;
}

// Ends the run but keeps the buffer and its capacity for the next one; only deinit frees it.
void dropFu(KavCRtpH264Depacketizer_t *dp) {
    dp->fu_in_progress = 0;
    dp->fu_buf_len = 0;
}

// Room for `extra` more bytes of the unit being reassembled; the buffer
// doubles from 4096 bytes and never passes the unit limit.
kav_c_status_t reserveFu(KavCRtpH264Depacketizer_t *dp, size_t extra) {
    // fu_buf_len never passes the limit, so the subtraction cannot wrap.
    if (extra > KAV_RTP_H264_MAX_FU_SIZE - dp->fu_buf_len) {
        KavCLog(1, "[KavCRtpH264Depacketizer] FU-A unit exceeds %zu bytes -- dropping the run\n",
                static_cast<size_t>(KAV_RTP_H264_MAX_FU_SIZE));
        return KAV_MEM_ERR;
    }
    const size_t need = dp->fu_buf_len + extra;
    if (need <= dp->fu_buf_cap) return KAV_OK;
    // With 4000 bytes held, a capacity of 4096 and 1400 more to come, need is 5400 and the
    // capacity becomes 8192.
    size_t cap = dp->fu_buf_cap != 0 ? dp->fu_buf_cap : kFuInitialCap;
    while (cap < need) cap *= 2;
    if (cap > KAV_RTP_H264_MAX_FU_SIZE) cap = KAV_RTP_H264_MAX_FU_SIZE;
    // The result is held aside so that a failed call does not overwrite the pointer deinit has to
    // free.
    auto *grown = static_cast<uint8_t *>(kav_mem_realloc(dp->fu_buf, cap));
    if (grown == nullptr) return KAV_MEM_ERR;
    dp->fu_buf = grown;
    dp->fu_buf_cap = cap;
    return KAV_OK;
}

// After the one-byte aggregate header, a 16-bit size precedes each unit: in 24, 0, 2, A, B the
// size is read at 1, the unit at 3, and pos ends at 5. len must be at least 1 or len - pos wraps;
// processPacket returns early on an empty payload. Units written before a truncated one stay
// written, and a single trailing byte is ignored.
kav_c_status_t processStapA(KavCRtpH264Depacketizer_t *dp, const uint8_t *p, size_t len) {
    size_t pos = 1;
    while (len - pos >= 2) {
        const size_t unit = size_t{kav_load_be16(p + pos)};
        pos += 2;
        if (unit > len - pos) {
            KavCLog(1, "[KavCRtpH264Depacketizer] malformed STAP-A packet, truncated aggregated NAL\n");
            return KAV_OK;
        }
        if (unit != 0) {
            const kav_c_status_t st = writeNal(dp, p + pos, unit);
            if (st != KAV_OK) return st;
        }
        pos += unit;
    }
    return KAV_OK;
}

// The first two bytes are the indicator and the fragment header, whose bit 0x80 marks the start
// and 0x40 the end. Only a start opens a run; later fragments are appended without their two
// bytes.
kav_c_status_t processFuA(KavCRtpH264Depacketizer_t *dp, const uint8_t *p, size_t len) {
    if (len < 2) return KAV_PARAM_ERR;
    const uint8_t fu = p[1];
    if (fu & 0x80) {
        if (dp->fu_in_progress) {
            KavCLog(1, "[KavCRtpH264Depacketizer] FU-A start seen mid-run (missed prior End) -- discarding stale "
                       "fragment\n");
        }
        dropFu(dp);
        if (reserveFu(dp, 1) != KAV_OK) return KAV_MEM_ERR;
        // The unit's own header byte is not sent, so it is put together from the top three bits of
        // the indicator and the type in the fragment header: 0x7C and 0x85 give 0x65.
        dp->fu_buf[0] = static_cast<uint8_t>((p[0] & 0xE0) | (fu & 0x1F));
        dp->fu_buf_len = 1;
        dp->fu_in_progress = 1;
    } else if (!dp->fu_in_progress) {
        KavCLog(1, "[KavCRtpH264Depacketizer] FU-A continuation with no active run -- discarding\n");
        return KAV_OK;
    }
    const size_t frag = len - 2;
    if (reserveFu(dp, frag) != KAV_OK) {
        dropFu(dp);
        return KAV_MEM_ERR;
    }
    if (frag != 0) std::memcpy(dp->fu_buf + dp->fu_buf_len, p + 2, frag);
    dp->fu_buf_len += frag;
    // The write's status is kept until the run is reset, so a failed sink does not leave a
    // finished unit open.
    if (fu & 0x40) {
        const kav_c_status_t st = writeNal(dp, dp->fu_buf, dp->fu_buf_len);
        dropFu(dp);
        return st;
    }
    return KAV_OK;
}

}  // namespace

// Overwrites the record without freeing fu_buf, so a record already in use needs deinit first.
void KavCRtpH264Depacketizer_init(KavCRtpH264Depacketizer_t *dp, void *sink_stream) {
    if (dp == nullptr) return;
    *dp = KavCRtpH264Depacketizer_t{};
    dp->sink_stream = sink_stream;
}

void KavCRtpH264Depacketizer_deinit(KavCRtpH264Depacketizer_t *dp) {
    if (dp == nullptr) return;
    kav_mem_free(dp->fu_buf);
    dp->fu_buf = nullptr;
    dp->fu_buf_len = 0;
    dp->fu_buf_cap = 0;
    dp->fu_in_progress = 0;
}

// A set of length zero is skipped, but a null pointer is refused even then, before either set is
// written.
kav_c_status_t KavCRtpH264Depacketizer_writeParameterSets(KavCRtpH264Depacketizer_t *dp, const uint8_t *sps,
                                                          size_t sps_len, const uint8_t *pps, size_t pps_len) {
    if (dp == nullptr || sps == nullptr || pps == nullptr) return KAV_PARAM_ERR;
    if (sps_len != 0 && writeNal(dp, sps, sps_len) != KAV_OK) return KAV_IO_ERR;
    if (pps_len != 0 && writeNal(dp, pps, pps_len) != KAV_OK) return KAV_IO_ERR;
    return KAV_OK;
}

kav_c_status_t KavCRtpH264Depacketizer_processPacket(KavCRtpH264Depacketizer_t *dp, const uint8_t *rtp_packet,
                                                     size_t rtp_packet_len) {
    if (dp == nullptr || rtp_packet == nullptr) return KAV_PARAM_ERR;
    KavCRtpPacket_t pkt;
    if (KavCRtpPacket_parse(rtp_packet, rtp_packet_len, &pkt) != KAV_OK) return KAV_PARAM_ERR;

    if (dp->have_last_seq) {
        // The cast wraps the number, so 65535 is followed by 0. The counter counts jumps, not lost
        // packets: 10 followed by 15 adds one.
        const uint16_t expected = static_cast<uint16_t>(dp->last_seq + 1);
        if (pkt.sequence_number != expected) {
            dp->seq_gap_count++;
            KavCLog(1, "[KavCRtpH264Depacketizer] RTP sequence gap: expected %u, got %u\n", expected,
                    pkt.sequence_number);
            if (dp->fu_in_progress) {
                KavCLog(1, "[KavCRtpH264Depacketizer] discarding in-progress FU-A run due to sequence gap\n");
                dropFu(dp);
            }
        }
    }
    // Stored before the payload is looked at, so a packet whose payload is skipped or fails still
    // counts as seen and causes no false gap at the next one.
    dp->have_last_seq = 1;
    dp->last_seq = pkt.sequence_number;

    // This is only logged; no data is dropped for it.
    if (dp->have_last_ts && pkt.timestamp != dp->last_ts && !dp->last_marker) {
        KavCLog(1, "[KavCRtpH264Depacketizer] timestamp changed without a marker bit on the prior packet\n");
    }
    dp->have_last_ts = 1;
    dp->last_ts = pkt.timestamp;
    dp->last_marker = pkt.marker;
    if (pkt.marker) dp->frame_count++;

    if (pkt.payload_len == 0) return KAV_OK;
    // The low five bits of the first payload byte give the type. For 1 to 23 that byte is already
    // the unit's header, so the payload is written unchanged.
    const uint8_t type = pkt.payload[0] & 0x1F;
    if (type >= 1 && type <= 23) return writeNal(dp, pkt.payload, pkt.payload_len);
    if (type == 24) return processStapA(dp, pkt.payload, pkt.payload_len);
    if (type == 28) return processFuA(dp, pkt.payload, pkt.payload_len);
    KavCLog(1, "[KavCRtpH264Depacketizer] unsupported NAL type %u (STAP-B/MTAP16/MTAP24/FU-B) -- skipping\n",
            static_cast<unsigned>(type));
    return KAV_OK;
}
