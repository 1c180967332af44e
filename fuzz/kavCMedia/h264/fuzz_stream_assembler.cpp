// The Annex B stream assembler from hostile chunks: the first byte sets the
// chunk size; every packet must hold whole units behind start codes.
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <cstdlib>

namespace {

void check(KavCMedia_Packet_t **packets, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *d = KavCMedia_Packet_getDataConst(packets[i]);
        const size_t s = KavCMedia_Packet_getSize(packets[i]);
        if (s < 4 || d[0] != 0 || d[1] != 0 || d[2] != 1 || s > KAV_MEDIA_MAX_PACKET_SIZE) abort();
    }
    KavCMedia_H264Depacketizer_freePackets(&packets, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const size_t chunk = 1 + data[0];
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&a) != KAV_OK) return 0;
    for (size_t pos = 1; pos < size; pos += chunk) {
        const size_t n = size - pos < chunk ? size - pos : chunk;
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t count = 0;
        if (KavCMedia_H264StreamAssembler_feed(a, data + pos, n, &packets, &count) == KAV_OK) check(packets, count);
        else if (packets != nullptr) abort();
    }
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t count = 0;
    if (KavCMedia_H264StreamAssembler_flush(a, &packets, &count) == KAV_OK) check(packets, count);
    KavCMedia_H264StreamAssembler_destroy(&a);
    return 0;
}
