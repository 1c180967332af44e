// The Annex B stream assembler from hostile chunks: the first byte sets the
// chunk size; every packet must hold whole units behind start codes, and the
// packets must be those of the depacketizer over the whole: an access unit
// never depends on the chunking.
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void take(KavCMedia_Packet_t **packets, uint32_t n, std::vector<Bytes> *out) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *d = KavCMedia_Packet_getDataConst(packets[i]);
        const size_t s = KavCMedia_Packet_getSize(packets[i]);
        if (s < 4 || d[0] != 0 || d[1] != 0 || d[2] != 1 || s > KAV_MEDIA_MAX_PACKET_SIZE) abort();
        out->emplace_back(d, d + s);
    }
    KavCMedia_H264Depacketizer_freePackets(&packets, n);
}

// Feeds data in chunks of `chunk` bytes and flushes; false when a call
// failed (only memory can make it fail here).
bool assemble(const uint8_t *data, size_t size, size_t chunk, std::vector<Bytes> *out) {
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&a) != KAV_OK) return false;
    bool ok = true;
    for (size_t pos = 0; pos < size && ok; pos += chunk) {
        const size_t n = size - pos < chunk ? size - pos : chunk;
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264StreamAssembler_feed(a, data + pos, n, &packets, &count) == KAV_OK) {
            take(packets, count, out);
        } else {
            if (packets != nullptr || count != 0) abort();
            ok = false;
        }
    }
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t count = 0;
    if (ok && KavCMedia_H264StreamAssembler_flush(a, &packets, &count) == KAV_OK) take(packets, count, out);
    else ok = false;
    if (ok && a->size != 0) abort();
    KavCMedia_H264StreamAssembler_destroy(&a);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const size_t chunk = 1 + data[0];
    std::vector<Bytes> chunked, depacketized;
    if (!assemble(data + 1, size - 1, chunk, &chunked)) return 0;
    if (size > 1) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264Depacketizer_depacketize(data + 1, size - 1, &packets, &count) != KAV_OK) return 0;
        take(packets, count, &depacketized);
    }
    if (depacketized != chunked) abort();
    return 0;
}
