// The box protocol's frame reader over a buffer of frames as a box sends
// them while streaming: a "video" announcement then its picture blob, chunks
// taken from the reader's room as a TLS receive would fill it. Bytes per
// second counts every byte of the stream. A second case times messages only
// (pointer-sized JSON), where the JSON parser and the schema check dominate.
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string frame(uint32_t kind, uint32_t opcode, const std::string &payload) {
    std::string h(12, '\0');
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
    h[4] = static_cast<char>(kind);
    h[6] = static_cast<char>(opcode);
    return h + payload;
}

std::string pictureStream(size_t pictureBytes, int pictures) {
    std::string s;
    for (int i = 0; i < pictures; ++i) {
        s += frame(1, 0, "{\"type\":\"video\",\"seq\":" + std::to_string(i) +
                             ",\"key\":false,\"width\":1920,\"height\":1080,\"bytes\":" + std::to_string(pictureBytes) + "}");
        s += frame(3, 1, std::string(pictureBytes, static_cast<char>(i)));
    }
    return s;
}

std::string messageStream(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += frame(1, 0, "{\"type\":\"state\",\"locked\":" + std::string(i % 2 ? "true" : "false") + "}");
    return s;
}

void run(benchmark::State &state, const std::string &stream) {
    KavMwYdReader r;
    KavMwYdReader_init(&r, KAV_MW_DP_SIDE_SERVER);
    uint64_t items = 0;
    for (auto _ : state) {
        size_t off = 0;
        while (off < stream.size()) {
            size_t room = 0;
            uint8_t *dst = KavMwYdReader_space(&r, &room);
            if (dst == nullptr) {
                state.SkipWithError("no room");
                break;
            }
            size_t n = stream.size() - off;
            if (n > room) n = room;
            if (n > 16384) n = 16384;  // one TLS record's worth at a time
            memcpy(dst, stream.data() + off, n);
            KavMwYdReader_wrote(&r, n);
            off += n;
            KavMwYdIn item;
            int res;
            while ((res = KavMwYdReader_next(&r, &item)) == 1) {
                ++items;
                KavMwYdIn_done(&item);
            }
            if (res < 0) {
                state.SkipWithError("broken");
                break;
            }
        }
    }
    benchmark::DoNotOptimize(items);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    KavMwYdReader_deinit(&r);
}

void BM_YdReaderPictures(benchmark::State &state) {
    static const std::string stream = pictureStream(static_cast<size_t>(state.range(0)), 64);
    run(state, stream);
}
BENCHMARK(BM_YdReaderPictures)->Arg(20000);

void BM_YdReaderMessages(benchmark::State &state) {
    static const std::string stream = messageStream(2000);
    run(state, stream);
}
BENCHMARK(BM_YdReaderMessages);

}  // namespace
