// The H.264 RTP depacketizer on the 1080p conformance streams packetized as
// a camera would send them (FU-A at 1400 bytes, small units single), into a
// sink that copies like the RTSP source's byte queue. Bytes/s counts RTP
// payload.
#include "kavCCoreLib/io/KavCStream.h"
#include "kavCNet/net/KavCRtpPacket.h"
#include "kavCNet/net/rtsp/KavCRtpH264Depacketizer.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readShared(const std::string &name) {
    return kavbench::readAll(std::string(KAV_BENCH_SOURCE_DIR) + "/../shared/testdata/h264/" + name);
}

// Splits an Annex B byte stream at its 00 00 01 start codes and returns the units without them. 00
// 00 00 01 67 42 00 00 01 68 gives {67 42} and {68}. Bytes before the first start code are
// dropped.
std::vector<Bytes> nalUnits(const Bytes &s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Zeros at the end are cut off: a NAL unit never ends in a zero byte, so they are padding
        // or the first byte of a four-byte start code.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        // Empty units are left out, which lets packetize read u[0] without a check.
        if (end > starts[k]) units.emplace_back(s.begin() + static_cast<ptrdiff_t>(starts[k]),
                                                s.begin() + static_cast<ptrdiff_t>(end));
    }
    return units;
}

// The limit mtu applies to the payload, without the RTP header. With 1400, a unit of 3000 bytes
// loses its first byte and is cut into 1398, 1398 and 203 bytes, sent as payloads of 1400, 1400
// and 205.
std::vector<Bytes> packetize(const std::vector<Bytes> &units, size_t mtu, size_t *payloadBytes) {
    std::vector<Bytes> packets;
    uint16_t seq = 0;
    *payloadBytes = 0;
    const auto emit = [&](const Bytes &payload, bool marker) {
        // 12 bytes is the fixed RTP header, without contributing sources or an extension.
        Bytes p(12 + payload.size());
        KavCRtpPacket_t h{};
        h.version = 2;
        h.marker = marker;
        h.payload_type = 96;
        h.sequence_number = seq++;
        h.payload = payload.data();
        h.payload_len = payload.size();
        size_t len = 0;
        KavCRtpPacket_serialize(&h, p.data(), p.size(), &len);
        *payloadBytes += payload.size();
        packets.push_back(std::move(p));
    };
    for (const Bytes &u : units) {
        // Types 1 and 5 are coded slices. The marker is set only on the last packet of such a
        // unit.
        const bool vcl = (u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5;
        if (u.size() <= mtu) {
            emit(u, vcl);
            continue;
        }
        // Starts at 1 because the unit's header byte is not sent as data; the two FU-A bytes carry
        // its bits.
        for (size_t off = 1; off < u.size(); off += mtu - 2) {
            const size_t n = std::min(mtu - 2, u.size() - off);
            // For a unit starting with 0x65, the first byte is 0x7C in each fragment and the
            // second is 0x85 at the start, 0x05 in the middle and 0x45 at the end.
            Bytes f{static_cast<uint8_t>((u[0] & 0xE0) | 28),
                    static_cast<uint8_t>((u[0] & 0x1F) | (off == 1 ? 0x80 : 0) | (off + n == u.size() ? 0x40 : 0))};
            f.insert(f.end(), u.begin() + static_cast<ptrdiff_t>(off), u.begin() + static_cast<ptrdiff_t>(off + n));
            emit(f, vcl && off + n == u.size());
        }
    }
    return packets;
}

// The stream must stay the first member: the depacketizer is given the sink's address as its
// stream, and sinkWrite casts that pointer back.
struct CopySink {
    kav_c_stream stream;
    Bytes buf;
    size_t used;
};
int32_t sinkIsOpen(void *) { return 0; }
int32_t sinkWrite(void *s, const void *b, int32_t n) {
    auto *k = static_cast<CopySink *>(s);
    if (k->used + static_cast<size_t>(n) > k->buf.size()) k->used = 0;  // a consumer keeping up
    std::memcpy(k->buf.data() + k->used, b, static_cast<size_t>(n));
    k->used += static_cast<size_t>(n);
    return n;
}
// The entries go by position, so the two functions must stay in their slots.
kav_c_stream_vtbl g_vtbl = {nullptr, sinkIsOpen, nullptr, sinkWrite, nullptr, nullptr,
                            nullptr, nullptr,    nullptr, nullptr,   nullptr, nullptr};

void BM_Depacketize1080p(benchmark::State &state, const char *file) {
    size_t payload = 0;
    const std::vector<Bytes> packets = packetize(nalUnits(readShared(file)), 1400, &payload);
    if (packets.empty()) {
        state.SkipWithError("no test data");
        return;
    }
    CopySink sink{{&g_vtbl, nullptr}, Bytes(4u << 20), 0};
    for (auto _ : state) {
        // Set up anew in each pass, because the sequence numbers start at 0 again and would not
        // follow on from the last packet of the pass before.
        KavCRtpH264Depacketizer_t dp;
        KavCRtpH264Depacketizer_init(&dp, &sink);
        for (const Bytes &p : packets) KavCRtpH264Depacketizer_processPacket(&dp, p.data(), p.size());
        benchmark::DoNotOptimize(dp.nal_count);
        KavCRtpH264Depacketizer_deinit(&dp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload));
    state.counters["packets"] = static_cast<double>(packets.size());
}
BENCHMARK_CAPTURE(BM_Depacketize1080p, cavlc, "VID_1920x1080_cavlc_temporal_direct.264")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Depacketize1080p, cabac, "VID_1920x1080_cabac_temporal_direct.264")->Unit(benchmark::kMillisecond);

}  // namespace
