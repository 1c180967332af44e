// The H.264 decoder from hostile packets: the input is cut into packets at
// each 0xFF 0xFF 0xFF 0xFF marker (so that state carries across calls), then
// the decoder is flushed.
//
// Pictures are kept small and decoding runs on the caller's thread: an input
// with a sequence parameter set of more than 64 macroblocks a side, or more
// than 396 in all (a CIF picture, the size of most conformance seeds), is
// refused here, so that each run spends its time in the syntax rather than
// in clearing, concealing and filtering a large picture, and no worker
// threads start per picture. (The threads have their own tests and run under
// ThreadSanitizer.)
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxSideMbs = 64;
constexpr uint32_t kMaxPictureMbs = 396;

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

// True when some sequence parameter set in the input, read as the decoder
// reads it, describes a picture wider or taller than the harness allows.
// (A marker inside a unit only shortens it here; the decoder sees the same
// shortened unit, since the packets are cut at the markers.)
bool hasLargeSps(const uint8_t *data, size_t size) {
    KavCMedia_H264NalUnit_t *units = nullptr;
    uint32_t n = 0;
    if (size == 0 || KavCMedia_H264_findNalUnits(data, size, &units, &n) != KAV_OK) return false;
    uint8_t *rbsp = nullptr;
    size_t cap = 0;
    bool large = false;
    for (uint32_t i = 0; i < n && !large; ++i) {
        if (units[i].type != KAV_MEDIA_H264_NAL_SPS || units[i].size < 2) continue;
        size_t len = units[i].size - 1;
        // A unit that runs into a marker ends there in its packet.
        static const uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        for (size_t k = 0; k + 4 <= len; ++k) {
            if (std::memcmp(units[i].data + 1 + k, marker, 4) == 0) {
                len = k;
                break;
            }
        }
        size_t got = 0;
        if (KavCMedia_H264Bits_unescape(units[i].data + 1, len, &rbsp, &cap, &got) != KAV_OK) {
            large = true;  // out of memory: do not run this input
            break;
        }
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, rbsp, got);
        KavCMedia_H264Sps_t sps;
        if (KavCMedia_H264Syntax_parseSps(&b, &sps) == KAV_OK)
            large = sps.widthMbs > kMaxSideMbs || sps.frameHeightMbs > kMaxSideMbs ||
                    sps.widthMbs * sps.frameHeightMbs > kMaxPictureMbs;
    }
    kav_mem_free(rbsp);
    KavCMedia_H264_freeNalUnits(&units);
    return large;
}

}  // namespace

// The decoder logs every damaged slice on standard output; during a campaign
// that writing would cost more than the decoding. (libFuzzer reports on
// standard error, the sanitizers too.)
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    if (hasLargeSps(data, size)) return 0;
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return 0;
    KavCMedia_H264Decoder_setThreadCount(dec, 1);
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
