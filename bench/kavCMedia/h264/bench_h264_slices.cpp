// The macroblock layer's speed on 1920x1088 CAVLC pictures built here: an
// intra picture of Intra 16x16 macroblocks and P pictures whose every
// macroblock moves by a quarter sample (interpolation in both directions),
// decoded through the decoder's packet interface. Not deblocked yet.
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Collects bits, most significant first, for one NAL unit. Call nal() once, at the end, because it
// appends the trailing bits to the stored payload.
class Bits {
public:
    void bit(uint32_t b) {
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (n_ % 8)));
        ++n_;
    }
    void u(uint32_t len, uint32_t v) {
        for (uint32_t i = len; i-- > 0;) bit((v >> i) & 1u);
    }
    void ue(uint32_t v) {
        // Widened to 64 bits so that adding 1 to the largest uint32_t does not wrap. The code is
        // len zeros followed by the len + 1 bits of v + 1: v = 7 gives x = 8, len = 3 and 000
        // 1000.
        const uint64_t x = static_cast<uint64_t>(v) + 1;
        uint32_t len = 0;
        while ((x >> len) > 1) ++len;
        u(len, 0);
        for (uint32_t i = len + 1; i-- > 0;) bit(static_cast<uint32_t>((x >> i) & 1u));
    }
    // Maps signed values onto ue codes: 0 to 0, 1 to 1, -1 to 2, 2 to 3.
    void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
    // Trailing bits and emulation prevention into a NAL unit with a start code.
    std::vector<uint8_t> nal(uint8_t header) {
        bit(1);
        while (n_ % 8 != 0) bit(0);
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        uint32_t zeros = 0;
        for (uint8_t b : bytes_) {
            // After two zero bytes a value of 0 to 3 could pass for a start code or an escape, so
            // a 3 goes in between: 0 0 1 becomes 0 0 3 1. The zero count then starts afresh.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t n_ = 0;
};

// In macroblocks of 16 samples, 120 by 68 is 1920x1088. The picture number is written in 4 bits,
// so kPictures must not exceed 16.
constexpr uint32_t kWidthMbs = 120, kHeightMbs = 68, kPictures = 10;

std::vector<std::vector<uint8_t>> makeStream() {
    std::vector<std::vector<uint8_t>> packets;
    Bits sps;
    // The fields follow H.264 syntax order, and the slice headers depend on them. The ue(0) after
    // the parameter set id makes frame numbers 4 bits wide, and the ue(2) selects picture order
    // count type 2, which puts no order count in slices and makes output order equal decoding
    // order.
    sps.u(8, 66), sps.u(8, 0), sps.u(8, 40), sps.ue(0), sps.ue(0), sps.ue(2), sps.ue(1), sps.bit(0);
    sps.ue(kWidthMbs - 1), sps.ue(kHeightMbs - 1), sps.bit(1), sps.bit(1), sps.bit(0), sps.bit(0);
    Bits pps;
    pps.ue(0), pps.ue(0), pps.bit(0), pps.bit(0), pps.ue(0), pps.ue(0), pps.ue(0), pps.bit(0), pps.u(2, 0);
    // The first bit(1) announces deblocking control in slice headers, where the closing ue(1)
    // switches the filter off.
    pps.se(0), pps.se(0), pps.se(0), pps.bit(1), pps.bit(0), pps.bit(0);
    std::vector<uint8_t> first = sps.nal(0x67);
    const std::vector<uint8_t> p = pps.nal(0x68);
    first.insert(first.end(), p.begin(), p.end());
    Bits idr;
    idr.ue(0), idr.ue(7), idr.ue(0), idr.u(4, 0), idr.ue(0), idr.bit(0), idr.bit(0), idr.se(0), idr.ue(1);
    for (uint32_t i = 0; i < kWidthMbs * kHeightMbs; ++i) {
        idr.ue(3);  // Intra 16x16 DC, no coded residual
        idr.ue(0);  // chroma DC
        idr.se(0);
        // As no block has coefficients, the neighbour context stays 0 and the empty block is
        // always this single bit.
        idr.bit(1);  // luma DC block without coefficients
    }
    const std::vector<uint8_t> idrNal = idr.nal(0x65);
    first.insert(first.end(), idrNal.begin(), idrNal.end());
    // The parameter sets travel in front of the IDR picture in the same packet, so each packet
    // holds exactly one picture.
    packets.push_back(first);
    for (uint32_t f = 1; f < kPictures; ++f) {
        Bits s;
        s.ue(0), s.ue(5), s.ue(0), s.u(4, f), s.bit(0), s.bit(0), s.bit(0), s.se(0), s.ue(1);
        for (uint32_t i = 0; i < kWidthMbs * kHeightMbs; ++i) {
            s.ue(0);  // no skipped macroblocks
            s.ue(0);  // P 16x16
            // Only the first macroblock codes a vector difference, one quarter sample each way.
            // The others predict that vector from their neighbours and code a zero difference.
            s.se(i == 0 ? 1 : 0);
            s.se(i == 0 ? 1 : 0);
            s.ue(0);  // nothing coded
        }
        packets.push_back(s.nal(0x41));
    }
    return packets;
}

void BM_DecodeCavlcPictures(benchmark::State &state) {
    static const std::vector<std::vector<uint8_t>> stream = makeStream();
    for (auto _ : state) {
        // A fresh decoder per iteration starts without reference pictures; its creation and
        // destruction are part of the measured time.
        KavCMedia_H264Decoder_t *dec = nullptr;
        if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) {
            state.SkipWithError("decoder");
            return;
        }
        KavCMedia_H264Decoder_setThreadCount(dec, 1);
        uint32_t frames = 0;
        for (const auto &bytes : stream) {
            KavCMedia_Packet_t *pkt = nullptr;
            KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                                  const_cast<uint8_t *>(bytes.data()), bytes.size(), nullptr, nullptr, &pkt);
            KavCMedia_ImageFrame_t **out = nullptr;
            uint32_t n = 0;
            KavCMedia_H264Decoder_decodePacket(dec, pkt, &out, &n);
            frames += n;
            KavCMedia_H264Decoder_freeFrames(&out, n);
            KavCMedia_Packet_release(&pkt);
        }
        benchmark::DoNotOptimize(frames);
        // There is no flush, so every picture has to come out of the decodePacket calls for the
        // count to match.
        if (frames != kPictures) state.SkipWithError("pictures lost");
        KavCMedia_H264Decoder_destroy(&dec);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPictures);
}
BENCHMARK(BM_DecodeCavlcPictures)->Unit(benchmark::kMillisecond);

}  // namespace
