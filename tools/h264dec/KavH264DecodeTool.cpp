// tools/h264dec/KavH264DecodeTool.cpp
#include "tools/h264dec/KavH264DecodeTool.h"

#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"

#include <fstream>

namespace kavtool {

// Decodes an H.264 file chunk by chunk and passes the picture samples to a sink, here one that
// digests them with MD5. decodeFile feeds each chunk to the stream assembler, the packets that
// come out go through decodePackets to the decoder, and takeFrames hands the resulting frames to
// writeFrame. Packets and frames are freed by the helper that receives them, even after a sink has
// failed. One DecodeResult runs through all of it, with decoder trouble gathered in `worst` and
// output trouble in `ok`.
Md5Sink::Md5Sink() { kav_digest_run_init(&run_, &kav_digest_engine_md5); }

bool Md5Sink::write(const uint8_t *data, size_t size) { return kav_digest_run_update(&run_, data, size) == KAV_OK; }

// Call it once, after the last write, since it finalises the running digest. Each byte gives two
// lowercase digits, high half first, so 0x3F becomes "3f".
std::string Md5Sink::hex() {
    uint8_t d[16];
    kav_digest_run_final(&run_, d);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A false return can leave part of the frame in the sink, because rows go out as they are read.
bool writeFrame(const KavCMedia_ImageFrame_t *frame, FrameSink *sink) {
    const KavCMedia_PixelFormat_t fmt = KavCMedia_ImageFrame_getPixelFormat(frame);
    const uint32_t w = KavCMedia_ImageFrame_getWidth(frame), h = KavCMedia_ImageFrame_getHeight(frame);
    uint32_t planes = 0, pw[3] = {0, 0, 0}, ph[3] = {0, 0, 0};
    if (KavCMedia_PixelFormat_computeLayout(fmt, w, h, &planes, pw, ph, nullptr, nullptr) != KAV_OK) return false;
    const bool grey = fmt == KAV_MEDIA_PIXEL_FORMAT_GRAY8 || fmt == KAV_MEDIA_PIXEL_FORMAT_GRAY16;
    const bool planar = grey || fmt == KAV_MEDIA_PIXEL_FORMAT_YUV420P || fmt == KAV_MEDIA_PIXEL_FORMAT_YUV422P ||
                        fmt == KAV_MEDIA_PIXEL_FORMAT_YUV444P || fmt == KAV_MEDIA_PIXEL_FORMAT_YUV420P16 ||
                        fmt == KAV_MEDIA_PIXEL_FORMAT_YUV422P16 || fmt == KAV_MEDIA_PIXEL_FORMAT_YUV444P16;
    // Other layouts are refused before the first byte is written.
    if (!planar) return false;
    const uint32_t bps = KavCMedia_PixelFormat_getBytesPerSample(fmt);
    // The frames hold samples as little-endian words already (the media
    // frame layout), so rows are copied as they are.
    for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t *row = KavCMedia_ImageFrame_getPlaneDataConst(frame, p);
        const uint32_t stride = KavCMedia_ImageFrame_getPlaneStride(frame, p);
        for (uint32_t y = 0; y < ph[p]; ++y, row += stride) {
            // The row length comes from the plane's width and the step from its stride, so padding
            // is skipped.
            if (!sink->write(row, static_cast<size_t>(pw[p]) * bps)) return false;
        }
    }
    if (grey) {
        // Halves round up: a 5x3 picture gets chroma planes of 3x2.
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        const uint32_t depth = KavCMedia_ImageFrame_getBitDepth(frame);
        // Half the sample range: 128 at depth 8, 512 at depth 10, which is stored below as the
        // bytes 00 02.
        const uint32_t mid = 1u << (depth - 1);
        std::vector<uint8_t> line(static_cast<size_t>(cw) * bps);
        for (uint32_t x = 0; x < cw; ++x) {
            if (bps == 1) {
                line[x] = static_cast<uint8_t>(mid);
            } else {
                line[2 * x] = static_cast<uint8_t>(mid & 0xFF);
                line[2 * x + 1] = static_cast<uint8_t>(mid >> 8);
            }
        }
        // Both planes hold the same value, so one line written 2 * ch times makes Cb and then Cr.
        for (uint32_t i = 0; i < 2 * ch; ++i)
            if (!sink->write(line.data(), line.size())) return false;
    }
    return true;
}

namespace {

// Takes over the frames and their array; the caller's pointer is stale afterwards. After the first
// failed write the rest are still counted and freed, but not written.
bool takeFrames(KavCMedia_ImageFrame_t **frames, uint32_t n, FrameSink *sink, DecodeResult *r) {
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
        ok = ok && writeFrame(frames[i], sink);
        ++r->frames;
    }
    KavCMedia_H264Decoder_freeFrames(&frames, n);
    return ok;
}

bool decodePackets(KavCMedia_H264Decoder_t *dec, KavCMedia_Packet_t **packets, uint32_t n, FrameSink *sink,
                   DecodeResult *r) {
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
        KavCMedia_ImageFrame_t **frames = nullptr;
        uint32_t count = 0;
        const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(dec, packets[i], &frames, &count);
        r->worst = KavCMedia_H264_worseStatus(r->worst, st);
        ++r->packets;
        // takeFrames stands first so that it runs, and frees the frames, even when `ok` is already
        // false.
        ok = takeFrames(frames, count, sink, r) && ok;
    }
    KavCMedia_H264Depacketizer_freePackets(&packets, n);
    return ok;
}

}  // namespace

DecodeResult decodeFile(const std::string &path, const DecodeOptions &options, FrameSink *sink) {
    DecodeResult r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.ok = false;
        return r;
    }
    KavCMedia_H264Decoder_t *dec = nullptr;
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK || KavCMedia_H264StreamAssembler_create(&asmb) != KAV_OK) {
        KavCMedia_H264Decoder_destroy(&dec);
        r.ok = false;
        return r;
    }
    if (options.threads > 0) KavCMedia_H264Decoder_setThreadCount(dec, options.threads);
    KavCMedia_H264Decoder_setFrameThreading(dec, options.frameThreading);
    // A chunk of 0 would make an empty buffer and end the loop before anything was decoded.
    std::vector<uint8_t> chunk(options.chunk == 0 ? 65536 : options.chunk);
    while (in) {
        in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and fails the stream, yet its bytes count: 150000
        // bytes in chunks of 65536 end with 18928.
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t n = 0;
        const kav_c_status_t st = KavCMedia_H264StreamAssembler_feed(asmb, chunk.data(), got, &packets, &n);
        if (st != KAV_OK) {
            // As the video view does: start a new assembler after a failure.
            r.worst = KavCMedia_H264_worseStatus(r.worst, st);
            KavCMedia_H264StreamAssembler_destroy(&asmb);
            if (KavCMedia_H264StreamAssembler_create(&asmb) != KAV_OK) break;
            continue;
        }
        r.ok = decodePackets(dec, packets, n, sink, &r) && r.ok;
    }
    // Must precede the decoder's flush, so that the final packets are decoded before the decoder
    // is drained.
    if (asmb != nullptr) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t n = 0;
        if (KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n) == KAV_OK)
            r.ok = decodePackets(dec, packets, n, sink, &r) && r.ok;
    }
    KavCMedia_ImageFrame_t **frames = nullptr;
    uint32_t count = 0;
    r.worst = KavCMedia_H264_worseStatus(r.worst, KavCMedia_H264Decoder_flush(dec, &frames, &count));
    r.ok = takeFrames(frames, count, sink, &r) && r.ok;
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    KavCMedia_H264Decoder_destroy(&dec);
    return r;
}

}  // namespace kavtool
