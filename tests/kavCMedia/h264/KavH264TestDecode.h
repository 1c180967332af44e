// Decoding whole files in tests through the decoding tool.
#pragma once
#include "KavTestSupport.h"
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavh264test {

// The tool's report of every frame goes to standard output; tests keep it off
// their own.
inline kavtool::DecodeResult decodeQuietly(const std::string &path, const kavtool::DecodeOptions &options,
                                           kavtool::FrameSink *sink) {
    kavtest::CaptureFd quiet(2);
    return kavtool::decodeFile(path, options, sink);
}

// A decoder of `threads` threads, frame-parallel or not, that has been fed
// `size` bytes of `data` as one packet (its log kept off the test's output,
// its frames freed; *frames, when given, counts them). Null when it could
// not be made; the caller destroys it.
inline KavCMedia_H264Decoder_t *decoderFedOnePacket(uint8_t *data, size_t size, uint32_t threads,
                                                    bool frameThreads, uint32_t *frames = nullptr) {
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return nullptr;
    KavCMedia_Packet_t *p = nullptr;
    if (KavCMedia_H264Decoder_setThreadCount(dec, threads) != KAV_OK ||
        KavCMedia_H264Decoder_setFrameThreading(dec, frameThreads) != KAV_OK ||
        KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, data, size, nullptr, nullptr,
                              &p) != KAV_OK) {
        KavCMedia_H264Decoder_destroy(&dec);
        return nullptr;
    }
    kavtest::CaptureFd quiet(2);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    (void)KavCMedia_H264Decoder_decodePacket(dec, p, &out, &count);
    KavCMedia_H264Decoder_freeFrames(&out, count);
    KavCMedia_Packet_release(&p);
    if (frames != nullptr) *frames = count;
    return dec;
}

// Every byte of every frame, in output order.
class ByteSink : public kavtool::FrameSink {
public:
    bool write(const uint8_t *data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

}  // namespace kavh264test
