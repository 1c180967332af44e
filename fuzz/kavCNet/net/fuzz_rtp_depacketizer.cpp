// RTP packets and the H.264 depacketizer over packet sequences cut from the
// input (each packet behind a one-byte length): a parsed packet must lie in
// its bytes and serialize back to a packet that parses alike; the sink only
// ever receives whole units, each behind its start code.
#include "kavCCoreLib/io/KavCStream.h"
#include "kavCNet/net/KavCRtpPacket.h"
#include "kavCNet/net/rtsp/KavCRtpH264Depacketizer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Checks the sink's contract: a start code, then one unit, and so on.
struct CheckingSink {
    kav_c_stream stream;
    bool expectStart;
    size_t bytes;
};
int32_t sinkIsOpen(void *) { return 0; }
int32_t sinkWrite(void *s, const void *buf, int32_t size) {
    auto *k = static_cast<CheckingSink *>(s);
    const auto *b = static_cast<const uint8_t *>(buf);
    if (k->expectStart) {
        if (size != 4 || b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 1) abort();
    } else if (size <= 0 || size > 4194304) {
        abort();
    }
    k->expectStart = !k->expectStart;
    k->bytes += static_cast<size_t>(size);
    return size;
}
kav_c_stream_vtbl g_sinkVtbl = {nullptr, sinkIsOpen, nullptr, sinkWrite, nullptr, nullptr,
                                nullptr, nullptr,    nullptr, nullptr,   nullptr, nullptr};

void checkPacket(const uint8_t *p, size_t n) {
    KavCRtpPacket_t pkt;
    if (KavCRtpPacket_parse(p, n, &pkt) != KAV_OK) return;
    if (pkt.payload < p || pkt.payload_len > n || pkt.payload + pkt.payload_len > p + n) abort();
    if (pkt.has_extension && (pkt.extension_data < p || pkt.extension_data + pkt.extension_len > p + n)) abort();
    std::vector<uint8_t> out(12 + 4 * 15 + pkt.payload_len);
    size_t len = 0;
    if (KavCRtpPacket_serialize(&pkt, out.data(), out.size(), &len) != KAV_OK) abort();
    KavCRtpPacket_t back;
    if (KavCRtpPacket_parse(out.data(), len, &back) != KAV_OK) abort();
    if (back.sequence_number != pkt.sequence_number || back.timestamp != pkt.timestamp ||
        back.csrc_count != pkt.csrc_count || back.payload_len != pkt.payload_len ||
        std::memcmp(back.payload, pkt.payload, pkt.payload_len) != 0) {
        abort();
    }
}

}  // namespace

// Gaps and drops are logged on standard output.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    CheckingSink sink{{&g_sinkVtbl, nullptr}, true, 0};
    KavCRtpH264Depacketizer_t dp;
    KavCRtpH264Depacketizer_init(&dp, &sink);
    size_t pos = 0;
    while (pos < size) {
        size_t n = data[pos++];
        if (n > size - pos) n = size - pos;
        checkPacket(data + pos, n);
        KavCRtpH264Depacketizer_processPacket(&dp, data + pos, n);
        if (dp.fu_buf_len > KAV_RTP_H264_MAX_FU_SIZE) abort();
        pos += n;
    }
    if (!sink.expectStart) abort();
    KavCRtpH264Depacketizer_deinit(&dp);
    return 0;
}
