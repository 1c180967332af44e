// tools/h264dec/kav_h264_first.cpp
// The time of a new decoder's first decode calls: the file's access units
// are read and split first, then a decoder is made and fed them one call
// at a time, and the time of each of the first calls (creation apart) is
// printed in milliseconds. A fresh process per run is what the viewer sees
// at a stream's start (no pages or threads left from an earlier decoder).
// For measuring by hand; not part of the viewer.
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr, "usage: kav_h264_first [--threads N] [--frame-threads] [--calls K] FILE.264\n"
                         "  prints the creation time and the time of each of the first K (default 5) decode\n"
                         "  calls of a new decoder, one access unit a call, in milliseconds, each with the\n"
                         "  page faults the process took meanwhile in brackets\n");
    return 64;
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Page faults of the process so far (every thread's).
long faults() {
    rusage u{};
    return getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_minflt + u.ru_majflt : 0;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t threads = 0;
    bool frameThreading = false;
    unsigned long calls = 5;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        char *end = nullptr;
        if (a == "--threads" && i + 1 < argc) {
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0 || n > 64) return usage();
            threads = static_cast<uint32_t>(n);
        } else if (a == "--calls" && i + 1 < argc) {
            calls = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0 || calls == 0 || calls > 100000) return usage();
        } else if (a == "--frame-threads") {
            frameThreading = true;
        } else if (!a.empty() && a[0] != '-' && file == nullptr) {
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (file == nullptr) return usage();
    // The heap must be as a new process's: no large block may be freed
    // before the decoder starts (glibc would then serve the decoder's blocks
    // from memory already touched), so the file is read into one buffer of
    // its size and fed in small pieces only until the calls have their units.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "kav_h264_first: %s cannot be read\n", file);
        return 66;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0) return 66;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), size)) return 66;
    std::vector<KavCMedia_Packet_t *> units;
    units.reserve(calls + 64);
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&asmb) != KAV_OK) return 70;
    auto take = [&](KavCMedia_Packet_t **packets, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (units.size() < calls) {
                units.push_back(packets[i]);
                packets[i] = nullptr;
            }
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    };
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < bytes.size() && units.size() < calls; at += kPiece) {
        const size_t len = std::min(kPiece, bytes.size() - at);
        if (KavCMedia_H264StreamAssembler_feed(asmb, bytes.data() + at, len, &packets, &n) != KAV_OK) break;
        take(packets, n);
    }
    if (units.size() < calls && KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n) == KAV_OK) take(packets, n);

    const Clock::time_point t0 = Clock::now();
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return 70;
    if (threads > 0) KavCMedia_H264Decoder_setThreadCount(dec, threads);
    KavCMedia_H264Decoder_setFrameThreading(dec, frameThreading);
    std::printf("create %.2f", msSince(t0));
    uint32_t frames = 0;
    for (KavCMedia_Packet_t *p : units) {
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t count = 0;
        const long f0 = faults();
        const Clock::time_point t = Clock::now();
        (void)KavCMedia_H264Decoder_decodePacket(dec, p, &out, &count);
        const double ms = msSince(t);
        std::printf(" %.2f%s[%ld]", ms, count == 0 ? "(-)" : "", faults() - f0);
        frames += count;
        KavCMedia_H264Decoder_freeFrames(&out, count);
    }
    std::printf("\n");
    KavCMedia_H264Decoder_destroy(&dec);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    for (KavCMedia_Packet_t *&p : units) KavCMedia_Packet_release(&p);
    return frames > 0 ? 0 : 1;
}
