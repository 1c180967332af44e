// The mwdp reader over a stream like a busy client's: pointer and key
// records between frames of JSON messages, some with a descriptor.
#include "MorrowLinux/KavCMwWayland/dp/KavMwDp.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Times a reader of framed messages on a stream held in memory. makeStream builds the bytes once
// with appendFrame, outside the timed loop, and reports how many frames announce a descriptor.
// Each iteration then sets up a fresh reader, hands it that many descriptor numbers, and
// alternates between copying a chunk into the reader's own space and draining the finished items.
// The descriptor numbers are made up, so the callback given to the reader does nothing with them.
void noClose(int) {}

// The 12-byte header holds the payload length in four bytes, low byte first, so 300 becomes 2C 01
// 00 00. Kind, opcode and fds keep only their low byte and must stay below 256.
void appendFrame(std::vector<uint8_t> *out, uint32_t kind, uint32_t opcode, uint32_t fds, const void *p, size_t n) {
    const uint8_t h[12] = {static_cast<uint8_t>(n),      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(kind),  0,
                           static_cast<uint8_t>(opcode),  0,
                           static_cast<uint8_t>(fds),     0,
                           0,                             0};
    out->insert(out->end(), h, h + 12);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    out->insert(out->end(), b, b + n);
}

std::vector<uint8_t> makeStream(int *fdFrames) {
    std::vector<uint8_t> s;
    *fdFrames = 0;
    const std::string commit = R"({"type":"surface.commit","window":3})";
    const std::string damage = R"({"type":"surface.damage","window":3,"x":10,"y":20,"width":300,"height":200})";
    const std::string buffer =
        R"({"type":"buffer.create","buffer":9,"width":1920,"height":1080,"stride":7680,"format":"xrgb8888"})";
    // The 200 rounds give ten frames each, and every tenth round adds a buffer frame: 2020 frames,
    // with fdFrames ending at 20.
    for (int i = 0; i < 200; ++i) {
        MwdpPointerMotion m{3, static_cast<uint32_t>(i), i, -i};
        uint8_t w[16];
        mwdp_packPointerMotion(w, &m);
        for (int k = 0; k < 8; ++k) appendFrame(&s, 2, 4, 0, w, 16);
        appendFrame(&s, 1, 0, 0, damage.data(), damage.size());
        appendFrame(&s, 1, 0, 0, commit.data(), commit.size());
        if (i % 10 == 0) {
            appendFrame(&s, 1, 0, 1, buffer.data(), buffer.size());
            ++*fdFrames;
        }
    }
    return s;
}

void BM_DpReader(benchmark::State &state) {
    int fdFrames = 0;
    const std::vector<uint8_t> stream = makeStream(&fdFrames);
    // Records are the server's and buffers the client's: a reader of both.
    for (auto _ : state) {
        KavMwDpReader r;
        if (KavMwDpReader_init(&r, KAV_MW_DP_SIDE_BOTH, noClose) != 0) state.SkipWithError("no memory");
        // Queued before any bytes are written, so the descriptors 100 to 119 are there when the
        // frames announcing them are read.
        for (int i = 0; i < fdFrames; ++i) KavMwDpReader_addFd(&r, 100 + i);
        size_t at = 0;
        int items = 0;
        while (at < stream.size()) {
            size_t room = 0;
            uint8_t *dst = KavMwDpReader_space(&r, &room);
            const size_t n = std::min(room, stream.size() - at);
            std::memcpy(dst, stream.data() + at, n);
            KavMwDpReader_wrote(&r, n);
            at += n;
            KavMwDpIn item;
            // Drains whatever the last chunk completed before more space is requested; a frame cut
            // off by the chunk's end is finished by a later one.
            while (KavMwDpReader_next(&r, &item) == 1) {
                ++items;
                KavMwDpIn_done(&item);
            }
        }
        benchmark::DoNotOptimize(items);
        KavMwDpReader_deinit(&r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DpReader);

}  // namespace
