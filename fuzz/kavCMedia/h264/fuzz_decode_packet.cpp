// The H.264 decoder from hostile packets: the input is cut into packets at
// each 0xFF 0xFF 0xFF 0xFF marker (so that state carries across calls), then
// the decoder is flushed.
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <cstdlib>
#include <cstring>

namespace {

void decodeOne(KavCMedia_H264Decoder_t *dec, const uint8_t *data, size_t size) {
    if (size == 0) return;
    KavCMedia_Packet_t *p = nullptr;
    if (KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, const_cast<uint8_t *>(data),
                              size, nullptr, nullptr, &p) != KAV_OK)
        return;
    KavCMedia_ImageFrame_t **frames = nullptr;
    uint32_t n = 0;
    const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(dec, p, &frames, &n);
    // Frames finished before a failure in the same call are still handed out;
    // a count comes with its list.
    (void)st;
    if (n != 0 && frames == nullptr) abort();
    KavCMedia_H264Decoder_freeFrames(&frames, n);
    KavCMedia_Packet_release(&p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return 0;
    KavCMedia_H264Decoder_setThreadCount(dec, 1 + (size & 3));
    static const uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t start = 0;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (std::memcmp(data + i, marker, 4) == 0) {
            decodeOne(dec, data + start, i - start);
            start = i + 4;
            i += 3;
        }
    }
    decodeOne(dec, data + start, size - start);
    KavCMedia_ImageFrame_t **frames = nullptr;
    uint32_t n = 0;
    KavCMedia_H264Decoder_flush(dec, &frames, &n);
    KavCMedia_H264Decoder_freeFrames(&frames, n);
    KavCMedia_H264Decoder_destroy(&dec);
    return 0;
}
