/*
 * Reads a whole H.264 stream, runs it through the decoder's stream assembler and returns a copy of
 * each access unit up to the limit.
 */
#include "KavH264TestSupport.h"

#include "KavTestSupport.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

namespace kavtest {

std::vector<std::vector<uint8_t>> h264AccessUnits(const std::string &file, size_t most) {
    std::vector<std::vector<uint8_t>> aus;
    std::vector<uint8_t> all;
    if (!readFile(sharedDataPath("h264/" + file), &all)) return aus;
    KavCMedia_H264StreamAssembler_t *as = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&as) != KAV_OK) return aus;
    // The first pass feeds the whole file, the second flushes what the assembler still holds, such
    // as a last unit with nothing after it to end it. The bytes are copied before the packets are
    // freed; units beyond the limit are freed uncopied.
    for (int pass = 0; pass < 2; ++pass) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t n = 0;
        const kav_c_status_t st = pass == 0 ? KavCMedia_H264StreamAssembler_feed(as, all.data(), all.size(), &packets, &n)
                                            : KavCMedia_H264StreamAssembler_flush(as, &packets, &n);
        for (uint32_t i = 0; st == KAV_OK && i < n && aus.size() < most; ++i) {
            const uint8_t *d = KavCMedia_Packet_getDataConst(packets[i]);
            aus.emplace_back(d, d + KavCMedia_Packet_getSize(packets[i]));
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    }
    KavCMedia_H264StreamAssembler_destroy(&as);
    return aus;
}

}  // namespace kavtest
