// The H.264 decoder from hostile packets: the input is cut into packets at
// each 0xFF 0xFF 0xFF 0xFF marker (so that state carries across calls), then
// the decoder is flushed.
//
// Pictures are kept small and decoding runs on the caller's thread, so that
// each run spends its time in the syntax rather than in clearing, concealing,
// filtering and copying out large pictures, and no worker threads start per
// picture. (The threads have their own tests and run under ThreadSanitizer.)
// A sequence parameter set that describes a picture wider than kMaxWidthMbs
// or of more than kMaxPictureMbs macroblocks is written again, here, with a
// picture at most that wide and as many macroblock rows as fit (at least one
// row of map units), and with cropping that no longer fits dropped; every
// other field and the rest of the set (VUI) stay as they were. The
// conformance seeds (CIF and larger) then decode the start of each picture,
// and a mutation that makes a picture large still reaches the decoder. An
// input whose set cannot be written again so that the decoder reads it the
// same but small is not run.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMaxWidthMbs = 8;
constexpr uint32_t kMaxPictureMbs = 16;

bool isSmall(const KavCMedia_H264Sps_t &sps) {
    return sps.widthMbs <= kMaxWidthMbs && sps.widthMbs * sps.frameHeightMbs <= kMaxPictureMbs;
}

// The decoder's own reading of one SPS payload (after the header byte).
bool parseSps(const uint8_t *payload, size_t size, std::vector<uint8_t> &rbsp, KavCMedia_H264Sps_t *sps) {
    uint8_t *buf = nullptr;
    size_t cap = 0, got = 0;
    if (KavCMedia_H264Bits_unescape(payload, size, &buf, &cap, &got) != KAV_OK) return false;
    rbsp.assign(buf, buf + got + 8);  // with the reader's zero padding
    kav_mem_free(buf);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, rbsp.data(), got);
    const bool ok = KavCMedia_H264Syntax_parseSps(&b, sps) == KAV_OK;
    rbsp.resize(got);
    return ok;
}

struct BitWriter {
    std::vector<uint8_t> bytes;
    unsigned used = 8;  // bits used in the last byte
    void bit(uint32_t v) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() = static_cast<uint8_t>(bytes.back() | ((v & 1u) << (7 - used)));
        ++used;
    }
    void ue(uint32_t v) {
        const uint64_t code = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while ((code >> len) > 1) ++len;
        for (int i = 0; i < len; ++i) bit(0);
        for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>(code >> i));
    }
};

uint32_t bitAt(const KavCMedia_H264Bits_t &b, size_t p) {
    return static_cast<uint32_t>(b.data[p >> 3] >> (7 - (p & 7))) & 1u;
}

// Copies the reader's bits [from, to) to the writer.
void copyBits(const KavCMedia_H264Bits_t &b, size_t from, size_t to, BitWriter &w) {
    for (size_t p = from; p < to; ++p) w.bit(bitAt(b, p));
}

// Reads past the syntax elements in front of pic_width_in_mbs_minus1 of an
// SPS the decoder accepted (so every field there is in range).
void skipToPictureSize(KavCMedia_H264Bits_t *b, const KavCMedia_H264Sps_t &sps) {
    KavCMedia_H264Bits_read(b, 24);
    KavCMedia_H264Bits_readUe(b);  // seq_parameter_set_id
    switch (sps.profileIdc) {
        case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 134: case 135: case 138:
        case 139: case 244: {
            if (KavCMedia_H264Bits_readUe(b) == 3) KavCMedia_H264Bits_readBit(b);
            KavCMedia_H264Bits_readUe(b);
            KavCMedia_H264Bits_readUe(b);
            KavCMedia_H264Bits_readBit(b);
            if (KavCMedia_H264Bits_readBit(b)) {
                const int lists = sps.chromaFormatIdc == 3 ? 12 : 8;
                for (int i = 0; i < lists; ++i) {
                    if (!KavCMedia_H264Bits_readBit(b)) continue;
                    int last = 8, next = 8;
                    for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
                        if (next != 0) next = (last + KavCMedia_H264Bits_readSe(b) + 256) % 256;
                        if (next != 0) last = next;
                    }
                }
            }
            break;
        }
        default: break;
    }
    KavCMedia_H264Bits_readUe(b);  // log2_max_frame_num_minus4
    const uint32_t pocType = KavCMedia_H264Bits_readUe(b);
    if (pocType == 0) {
        KavCMedia_H264Bits_readUe(b);
    } else if (pocType == 1) {
        KavCMedia_H264Bits_readBit(b);
        KavCMedia_H264Bits_readSe(b);
        KavCMedia_H264Bits_readSe(b);
        const uint32_t n = KavCMedia_H264Bits_readUe(b);
        for (uint32_t i = 0; i < n; ++i) KavCMedia_H264Bits_readSe(b);
    }
    KavCMedia_H264Bits_readUe(b);   // max_num_ref_frames
    KavCMedia_H264Bits_readBit(b);  // gaps_in_frame_num_value_allowed_flag
}

// The SPS (RBSP, without its header byte) with a small picture, escaped as a
// NAL payload; empty when it cannot be written.
std::vector<uint8_t> smallSps(const std::vector<uint8_t> &rbsp, const KavCMedia_H264Sps_t &sps) {
    std::vector<uint8_t> padded(rbsp);
    padded.resize(rbsp.size() + 8);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, padded.data(), rbsp.size());
    BitWriter w;
    skipToPictureSize(&b, sps);
    copyBits(b, 0, b.pos, w);
    KavCMedia_H264Bits_readUe(&b);
    KavCMedia_H264Bits_readUe(&b);
    const uint32_t width = sps.widthMbs < kMaxWidthMbs ? sps.widthMbs : kMaxWidthMbs;
    const uint32_t mbsPerMapRow = width * (sps.frameMbsOnly ? 1u : 2u);
    uint32_t mapRows = kMaxPictureMbs / mbsPerMapRow;
    if (mapRows == 0) mapRows = 1;
    if (mapRows > sps.heightMapUnits) mapRows = sps.heightMapUnits;
    w.ue(width - 1);
    w.ue(mapRows - 1);
    size_t from = b.pos;
    if (!KavCMedia_H264Bits_readBit(&b)) KavCMedia_H264Bits_readBit(&b);  // frame_mbs_only_flag, mb_adaptive_...
    KavCMedia_H264Bits_readBit(&b);                                        // direct_8x8_inference_flag
    copyBits(b, from, b.pos, w);
    if (KavCMedia_H264Bits_readBit(&b)) {
        uint32_t crop[4];
        for (uint32_t &c : crop) c = KavCMedia_H264Bits_readUe(&b);
        const uint64_t cux = (sps.chromaFormatIdc == 1 || sps.chromaFormatIdc == 2) ? 2 : 1;
        const uint64_t cuy = (sps.frameMbsOnly ? 1u : 2u) * (sps.chromaFormatIdc == 1 ? 2u : 1u);
        if (cux * (static_cast<uint64_t>(crop[0]) + crop[1]) >= 16u * width) crop[0] = crop[1] = 0;
        if (cuy * (static_cast<uint64_t>(crop[2]) + crop[3]) >= 16u * mapRows * (sps.frameMbsOnly ? 1u : 2u))
            crop[2] = crop[3] = 0;
        w.bit(1);
        for (uint32_t c : crop) w.ue(c);
    } else {
        w.bit(0);
    }
    // The rest (VUI) up to and with the stop bit, then zeros to the byte.
    if (b.stopBitPos >= b.pos && bitAt(b, b.stopBitPos) != 0)
        copyBits(b, b.pos, b.stopBitPos + 1, w);
    if (KavCMedia_H264Bits_overrun(&b)) return {};
    std::vector<uint8_t> escaped;
    size_t zeros = 0;
    for (uint8_t c : w.bytes) {
        if (zeros >= 2 && c <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

// True when two sets differ in the picture size and cropping alone. (A
// hostile VUI that runs into the end of the set can read differently once
// the bits before it shift; such an input is not run.)
bool sameBesidesPicture(KavCMedia_H264Sps_t a, KavCMedia_H264Sps_t b) {
    for (KavCMedia_H264Sps_t *s : {&a, &b}) {
        s->widthMbs = s->heightMapUnits = s->frameHeightMbs = 0;
        s->cropLeft = s->cropRight = s->cropTop = s->cropBottom = 0;
    }
    // The parser clears each set whole (padding too) before filling it.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The packet with every large SPS written small. False when a set cannot
// be, or when the decoder would not read it as small.
bool shrinkPictures(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    out.clear();
    KavCMedia_H264NalUnit_t *units = nullptr;
    uint32_t n = 0;
    if (size == 0 || KavCMedia_H264_findNalUnits(data, size, &units, &n) != KAV_OK) {
        out.assign(data, data + size);
        return true;
    }
    bool ok = true;
    size_t copied = 0;
    std::vector<uint8_t> rbsp;
    for (uint32_t i = 0; i < n && ok; ++i) {
        const KavCMedia_H264NalUnit_t &u = units[i];
        if (u.type != KAV_MEDIA_H264_NAL_SPS || u.size < 2) continue;
        KavCMedia_H264Sps_t sps;
        if (!parseSps(u.data + 1, u.size - 1, rbsp, &sps) || isSmall(sps)) continue;
        const std::vector<uint8_t> payload = smallSps(rbsp, sps);
        KavCMedia_H264Sps_t again;
        std::vector<uint8_t> check;
        if (payload.empty() || !parseSps(payload.data(), payload.size(), check, &again) || !isSmall(again) ||
            !sameBesidesPicture(sps, again)) {
            ok = false;
            break;
        }
        const size_t at = static_cast<size_t>(u.data - data) + 1;
        out.insert(out.end(), data + copied, data + at);
        out.insert(out.end(), payload.begin(), payload.end());
        copied = at + u.size - 1;
    }
    KavCMedia_H264_freeNalUnits(&units);
    out.insert(out.end(), data + copied, data + size);
    return ok;
}

void decodeOne(KavCMedia_H264Decoder_t *dec, std::vector<uint8_t> &packet) {
    if (packet.empty()) return;
    KavCMedia_Packet_t *p = nullptr;
    if (KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, packet.data(), packet.size(),
                              nullptr, nullptr, &p) != KAV_OK)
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

// The decoder reports every damaged slice on standard output or error;
// during a campaign that writing would cost more than the decoding.
// libFuzzer keeps the standard error it started with (it reports through its
// own copy), and the sanitizers write to descriptor 2 directly, so only the
// library's writes through `stderr` are dropped.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
#if defined(__GLIBC__)
    if (std::FILE *quiet = std::fopen("/dev/null", "w")) stderr = quiet;
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Cut at the markers, then make each packet's pictures small.
    std::vector<std::vector<uint8_t>> packets;
    static const uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t start = 0;
    for (size_t i = 0;; ++i) {
        const bool end = i + 4 > size;
        if (!end && std::memcmp(data + i, marker, 4) != 0) continue;
        const size_t stop = end ? size : i;
        packets.emplace_back();
        if (!shrinkPictures(data + start, stop - start, packets.back())) return 0;
        if (end) break;
        start = i + 4;
        i += 3;
    }
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return 0;
    KavCMedia_H264Decoder_setThreadCount(dec, 1);
    for (std::vector<uint8_t> &p : packets) decodeOne(dec, p);
    KavCMedia_ImageFrame_t **frames = nullptr;
    uint32_t n = 0;
    KavCMedia_H264Decoder_flush(dec, &frames, &n);
    KavCMedia_H264Decoder_freeFrames(&frames, n);
    KavCMedia_H264Decoder_destroy(&dec);
    return 0;
}
