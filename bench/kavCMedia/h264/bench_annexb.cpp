// The H.264 front end's speed on a synthetic byte stream of 4 MiB: NAL-unit
// search, the stream assembler fed in network-sized chunks, emulation
// prevention removal, and slice-header parsing.
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Slices of 1 to 20 KiB of random payload (zeros made rare, as in coded
// data), each behind a start code, with an access-unit delimiter between.
const std::vector<uint8_t> &stream() {
    // The stream is built on the first call and shared by the benchmarks after that; the fixed
    // seed makes it the same in each run.
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> out;
        std::mt19937 rng(42);
        // The size is checked only between slices, so the stream ends past 4 MiB by less than one
        // delimiter and slice. A payload has 1024 to 21503 bytes.
        while (out.size() < (4u << 20)) {
            const uint8_t aud[] = {0, 0, 0, 1, 0x09, 0xF0};
            out.insert(out.end(), aud, aud + sizeof aud);
            const uint8_t head[] = {0, 0, 1, 0x41, 0x9A};
            out.insert(out.end(), head, head + sizeof head);
            const size_t n = 1024 + rng() % (20 * 1024);
            for (size_t i = 0; i < n; ++i) {
                uint8_t c = static_cast<uint8_t>(rng());
                // A byte of 0, 1 or 2 after a zero becomes 0x80, so two zeros never meet inside a
                // payload and no start code can form there.
                if (c < 3 && out.back() == 0) c = 0x80;  // never a start code inside
                out.push_back(c);
            }
        }
        return out;
    }();
    return s;
}

void BM_FindNalUnits(benchmark::State &state) {
    const auto &s = stream();
    for (auto _ : state) {
        KavCMedia_H264NalUnit_t *units = nullptr;
        uint32_t n = 0;
        KavCMedia_H264_findNalUnits(s.data(), s.size(), &units, &n);
        benchmark::DoNotOptimize(n);
        // The unit list is allocated and released in each pass, so that cost is part of the
        // figure.
        KavCMedia_H264_freeNalUnits(&units);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

void BM_AssemblerFeed1400(benchmark::State &state) {
    const auto &s = stream();
    for (auto _ : state) {
        KavCMedia_H264StreamAssembler_t *a = nullptr;
        // A new assembler per pass keeps bytes left over from the end of the stream from joining
        // the start of the next pass.
        KavCMedia_H264StreamAssembler_create(&a);
        for (size_t pos = 0; pos < s.size(); pos += 1400) {
            KavCMedia_Packet_t **p = nullptr;
            uint32_t n = 0;
            // The last chunk is cut to what remains, so the read does not run past the stream.
            KavCMedia_H264StreamAssembler_feed(a, s.data() + pos, std::min<size_t>(1400, s.size() - pos), &p, &n);
            KavCMedia_H264Depacketizer_freePackets(&p, n);
        }
        KavCMedia_H264StreamAssembler_destroy(&a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

void BM_Unescape(benchmark::State &state) {
    const auto &s = stream();
    // The buffer and its capacity live outside the loop, so later passes can reuse what the first
    // one allocated. It is freed once, after the loop.
    uint8_t *buf = nullptr;
    size_t cap = 0, n = 0;
    for (auto _ : state) {
        KavCMedia_H264Bits_unescape(s.data(), s.size(), &buf, &cap, &n);
        benchmark::DoNotOptimize(n);
    }
    kav_mem_free(buf);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

void BM_SliceHeader(benchmark::State &state) {
    KavCMedia_H264Sps_t sps;
    std::memset(&sps, 0, sizeof sps);
    // These widths must match the sample bytes: frame_num 1 is read from the four bits 0001 and
    // poc 2 from the six bits 000010. Other widths would shift each field after them.
    sps.log2MaxFrameNum = 4;
    sps.log2MaxPocLsb = 6;
    sps.frameMbsOnly = true;
    sps.bitDepthLuma = sps.bitDepthChroma = 8;
    sps.chromaFormatIdc = 1;
    KavCMedia_H264Pps_t pps;
    std::memset(static_cast<void *>(&pps), 0, sizeof pps);
    pps.numRefIdxDefaultActive[0] = pps.numRefIdxDefaultActive[1] = 1;
    pps.picInitQp = 26;
    pps.numSliceGroups = 1;
    pps.deblockingFilterControlPresent = true;
    // A P slice: first_mb 0, type 5, pps 0, frame_num 1, poc 2, no override,
    // no modification, no adaptive marking, qp delta 0, deblocking idc 1.
    const uint8_t rbsp[16] = {0x9A, 0x21, 0x0A, 0x80};
    KavCMedia_H264SliceHeader_t sh;
    std::memset(&sh, 0, sizeof sh);
    // A non-zero reference idc puts the marking flag into the header, and unit type 1 means no IDR
    // picture id is read.
    sh.nalRefIdc = 1;
    sh.nalUnitType = 1;
    {
        // A trial parse comes first because the loop does not check results; a rejected header
        // would otherwise be timed as a quick early exit.
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, rbsp, 4);
        if (KavCMedia_H264Syntax_parseSliceHeaderStart(&b, &sh) != KAV_OK ||
            KavCMedia_H264Syntax_parseSliceHeaderRest(&b, &sps, &pps, &sh) != KAV_OK) {
            state.SkipWithError("the sample header does not parse");
            return;
        }
    }
    for (auto _ : state) {
        // The reader advances as it parses, so each pass starts a new one at bit 0.
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, rbsp, 4);
        KavCMedia_H264Syntax_parseSliceHeaderStart(&b, &sh);
        benchmark::DoNotOptimize(KavCMedia_H264Syntax_parseSliceHeaderRest(&b, &sps, &pps, &sh));
    }
}

}  // namespace

BENCHMARK(BM_FindNalUnits);
BENCHMARK(BM_AssemblerFeed1400);
BENCHMARK(BM_Unescape);
BENCHMARK(BM_SliceHeader);
