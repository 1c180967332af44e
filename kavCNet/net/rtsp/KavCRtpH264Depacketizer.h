// kavCNet/net/rtsp/KavCRtpH264Depacketizer.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Turns the RTP payloads of an H.264 stream (RFC 6184, non-interleaved mode:
// single NAL units, STAP-A, FU-A) back into Annex B units written to a sink
// stream, each behind 00 00 00 01. Packets are taken in arrival order: loss
// shows as counted sequence gaps and drops a fragmented unit whole; nothing
// is reordered or concealed. One thread at a time.

// A reassembled FU-A unit never grows beyond this (the most the RTSP
// source's byte queue holds); a longer run is dropped.
enum : size_t { KAV_RTP_H264_MAX_FU_SIZE = 4194304u };

typedef struct KavCRtpH264Depacketizer {
    void *sink_stream;  // a kav_c_stream, not owned
    uint8_t *fu_buf;
    size_t fu_buf_len;
    size_t fu_buf_cap;
    int fu_in_progress;
    int have_last_seq;
    uint16_t last_seq;
    int have_last_ts;
    uint32_t last_ts;
    int last_marker;
    uint32_t nal_count;      // units written
    uint32_t frame_count;    // packets with the marker bit
    uint32_t seq_gap_count;  // sequence gaps seen
} KavCRtpH264Depacketizer_t;

void KavCRtpH264Depacketizer_init(KavCRtpH264Depacketizer_t *dp, void *sink_stream);
void KavCRtpH264Depacketizer_deinit(KavCRtpH264Depacketizer_t *dp);
// 8 for null arguments; 12 when a write fails (no PPS after a failed SPS).
kav_c_status_t KavCRtpH264Depacketizer_writeParameterSets(KavCRtpH264Depacketizer_t *dp, const uint8_t *sps,
                                                          size_t sps_len, const uint8_t *pps, size_t pps_len);
// 0; 8 for null arguments or a packet that does not parse (nothing changes);
// 12 when a write to the sink failed; 2 when a fragmented unit could not
// grow (memory, or the size limit) and was dropped.
kav_c_status_t KavCRtpH264Depacketizer_processPacket(KavCRtpH264Depacketizer_t *dp, const uint8_t *rtp_packet,
                                                     size_t rtp_packet_len);
