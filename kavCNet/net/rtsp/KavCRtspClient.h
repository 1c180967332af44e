// kavCNet/net/rtsp/KavCRtspClient.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/net/KavCHttpHeader.h"
#include "kavCCoreLib/net/KavCSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A minimal RTSP 1.0 client (RFC 2326) for one H.264 video stream with RTP
// interleaved on the RTSP connection, and the SDP parser (RFC 4566, RFC 6184
// sprop-parameter-sets) for its DESCRIBE answer. IPv4 and TCP only; no TLS,
// authentication or keep-alive. One thread uses a client; every request
// waits for its answer.
//
// Everything the server sends is hostile: URLs with user information or
// control characters are refused, a response is parsed only once its headers
// and body are both held, the receive buffer stops at 2 MiB, and every wait
// is bounded and checks the owner's stop flag every 100 ms: an answer must be
// whole within the idle limit (10 s) of its request, however the server
// spaces its bytes; the receive loop fails after the idle limit without data;
// TEARDOWN waits at most 300 ms in all; name resolution runs on a helper
// thread that a stop leaves behind.
//
// PLAY and TEARDOWN go to the session's aggregate control URL (RFC 2326
// C.1.1): the SDP's session-level control resolved against the Content-Base,
// else the Content-Base, else the request URL.
//
// Statuses: 0; 8 a null argument, an unusable URL or a client that is not
// connected; 12 network, time-out and protocol failures; 2 memory and the
// receive-buffer ceiling; 19 the peer closed while an answer was awaited;
// 23 the owner's stop flag was seen while waiting; 10 from the SDP parser.

enum : size_t {
    KAV_RTSP_RX_CEILING = 2097152u,
    KAV_RTSP_REQUEST_MAX = 2048u,
    KAV_RTSP_URL_MAX = 2048u,
};

typedef struct KavCRtspClient {
    KavCSocket_t *socket;
    char *host;
    uint16_t port;
    char *request_uri;
    char *content_base;
    char *session_id;
    uint32_t cseq;
    uint8_t rtp_channel;
    uint8_t rtcp_channel;
    int have_channels;
    uint8_t *rx_buf;
    size_t rx_size;
    size_t rx_cap;
    size_t rx_pos;
    int is_connected;
    int last_status_code;
    // Set by the owner; read during every wait. Null: never stopped.
    const std::atomic<int> *stop_flag;
    // Milliseconds without data after which a wait fails (10000).
    uint32_t idle_limit_ms;
    // A read seam for the reader's tests and fuzzing: when set, bytes come
    // from it instead of the socket (the bytes read, 0 at the end, -1).
    int64_t (*read_seam)(void *ctx, uint8_t *buf, size_t cap);
    void *read_seam_ctx;
    // Where PLAY and TEARDOWN go, set by DESCRIBE; null: the request URL.
    char *aggregate_uri;
} KavCRtspClient_t;

typedef struct KavCRtspResponse {
    int status_code;
    KavCHttpHeader_t *headers;  // keys and values point into the receive buffer
    const uint8_t *body;        // into the receive buffer
    size_t body_len;
} KavCRtspResponse_t;

typedef struct KavCSdpSession {
    int video_found;
    int payload_type;
    uint32_t clock_rate;
    char *control_url;
    uint8_t *sps;
    size_t sps_len;
    uint8_t *pps;
    size_t pps_len;
    char *session_control;  // the session-level a=control (owned), or null
} KavCSdpSession_t;

// The payload of one interleaved frame on the RTP channel, valid during the call.
typedef int (*KavCRtspClient_rtp_cb)(const uint8_t *data, size_t len, void *userdata);

void KavCRtspClient_init(KavCRtspClient_t *rc);
#if defined(KAV_TEST_HOOKS)
// Test builds: the idle limit of clients initialised from now on (0: the
// default), so that a stalled server's failure shows within a test's time.
void KavCRtspClient_testSetIdleLimitMs(uint32_t ms);
// Test builds: a stand-in for the system's name resolution (null: the
// system's), so that a resolution that never ends can be staged. It writes
// dotted IPv4 text and returns 0, or returns the resolver's error code.
typedef int (*KavCRtspClient_nameResolver)(const char *host, char *out, size_t cap);
void KavCRtspClient_testSetNameResolver(KavCRtspClient_nameResolver resolver);
// Test builds: waits for the resolution helpers that stops left behind to
// end, and frees them (a later resolution does so for those that ended).
void KavCRtspClient_testJoinLeftBehind(void);
#endif
void KavCRtspClient_deinit(KavCRtspClient_t *rc);  // does not close the socket
kav_c_status_t KavCRtspClient_connect(KavCRtspClient_t *rc, const char *rtsp_url);
kav_c_status_t KavCRtspClient_options(KavCRtspClient_t *rc);
kav_c_status_t KavCRtspClient_describe(KavCRtspClient_t *rc, KavCSdpSession_t *out_sdp);
kav_c_status_t KavCRtspClient_setup(KavCRtspClient_t *rc, const char *control_url);
kav_c_status_t KavCRtspClient_play(KavCRtspClient_t *rc);
kav_c_status_t KavCRtspClient_teardown(KavCRtspClient_t *rc);
void KavCRtspClient_close(KavCRtspClient_t *rc);
// RTP payloads delivered, or -1 (framing desync, a failed read, a client
// without channels or callback). Limits of 0 or less mean none. Returns the
// count early when the stop flag is seen.
int32_t KavCRtspClient_receiveLoop(KavCRtspClient_t *rc, KavCRtspClient_rtp_cb on_rtp, void *userdata,
                                   int32_t max_duration_ms, int32_t max_rtp_packets);

// The parts of an "rtsp://" URL: 8 unless it has the scheme (any case), a
// host of 1..254 characters, no user information, no control characters and
// a port (when written) of 1..65535; 554 when none is written.
kav_c_status_t KavCRtspClient_parseUrl(const char *url, char *out_host, size_t host_cap, uint16_t *out_port);
// True when the text holds a byte below 0x20 or 0x7F.
bool KavCRtspClient_hasControlChars(const char *text);
// The URL a control attribute names: an "rtsp://" URL (any case) as it is,
// anything else appended to the base, after a '/' unless the base ends in
// one. False when the result does not fit `cap` bytes with its NUL.
bool KavCRtspClient_controlUrl(const char *base, const char *control, char *out, size_t cap);
// Reads one response (exposed for the tests and fuzzing of the reader).
kav_c_status_t KavCRtspClient_readResponse(KavCRtspClient_t *rc, KavCRtspResponse_t *out);
void KavCRtspResponse_free(KavCRtspResponse_t *resp);
const char *KavCRtspResponse_header(const KavCRtspResponse_t *resp, const char *key);

void KavCSdpSession_init(KavCSdpSession_t *sdp);
void KavCSdpSession_deinit(KavCSdpSession_t *sdp);
kav_c_status_t KavCSdpParser_parse(const char *sdp_text, size_t sdp_len, KavCSdpSession_t *out);
