// The RTSP response reader and the interleaved receive loop over hostile
// bytes, handed in through the client's read seam in chunks whose size the
// first byte sets: a response must lie inside the receive buffer, the buffer
// never passes its ceiling, and every delivered payload lies inside it.
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Feed {
    const uint8_t *data;
    size_t size;
    size_t pos;
    size_t chunk;
};

int64_t readSeam(void *ctx, uint8_t *buf, size_t cap) {
    auto *f = static_cast<Feed *>(ctx);
    size_t n = f->size - f->pos;
    if (n > f->chunk) n = f->chunk;
    if (n > cap) n = cap;
    if (n != 0) std::memcpy(buf, f->data + f->pos, n);
    f->pos += n;
    return static_cast<int64_t>(n);
}

KavCRtspClient_t *g_rc;

int onRtp(const uint8_t *d, size_t n, void *) {
    if (n > 65535 || d < g_rc->rx_buf || d + n > g_rc->rx_buf + g_rc->rx_size) abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 262144) return 0;
    Feed feed{data + 2, size - 2, 0, static_cast<size_t>(data[0]) * 64 + 1};
    KavCRtspClient_t rc;
    KavCRtspClient_init(&rc);
    g_rc = &rc;
    rc.read_seam = readSeam;
    rc.read_seam_ctx = &feed;
    rc.is_connected = 1;
    KavCRtspResponse_t r;
    for (int i = 0; i < 4 && KavCRtspClient_readResponse(&rc, &r) == KAV_OK; ++i) {
        if (r.status_code < 100 || r.status_code > 999) abort();
        if (r.body_len != 0 && (r.body < rc.rx_buf || r.body + r.body_len > rc.rx_buf + rc.rx_size)) abort();
        (void)KavCRtspResponse_header(&r, "Content-Base");
        KavCRtspResponse_free(&r);
    }
    if (rc.rx_cap > KAV_RTSP_RX_CEILING) abort();
    rc.rtp_channel = data[1] & 3;
    rc.rtcp_channel = static_cast<uint8_t>(rc.rtp_channel + 1);
    rc.have_channels = 1;
    KavCRtspClient_receiveLoop(&rc, onRtp, nullptr, 0, 0);
    KavCRtspClient_deinit(&rc);
    return 0;
}
