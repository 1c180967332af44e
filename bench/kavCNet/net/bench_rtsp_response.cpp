// The RTSP response reader on a header block that arrives in small pieces:
// many short header lines handed in through the client's read seam a few
// hundred bytes at a time, against the same bytes in one piece. The search
// for the blank line must not start over after every piece.
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

struct Feed {
    const std::string *data;
    size_t pos;
    size_t piece;
};

int64_t readSeam(void *ctx, uint8_t *buf, size_t cap) {
    auto *f = static_cast<Feed *>(ctx);
    size_t n = f->data->size() - f->pos;
    if (n > f->piece) n = f->piece;
    if (n > cap) n = cap;
    std::memcpy(buf, f->data->data() + f->pos, n);
    f->pos += n;
    return static_cast<int64_t>(n);
}

// `lines` header lines of 5 bytes ("X:1\r\n"), then the blank line.
std::string headerBlock(size_t lines) {
    std::string s = "RTSP/1.0 200 OK\r\n";
    s.reserve(s.size() + lines * 5 + 2);
    for (size_t i = 0; i < lines; ++i) s += "X:1\r\n";
    s += "\r\n";
    return s;
}

// Arguments: the number of header lines, the piece size (0: all at once).
void BM_RtspResponseInPieces(benchmark::State &state) {
    const std::string bytes = headerBlock(static_cast<size_t>(state.range(0)));
    const size_t piece = state.range(1) == 0 ? bytes.size() : static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        Feed feed{&bytes, 0, piece};
        KavCRtspClient_t rc;
        KavCRtspClient_init(&rc);
        rc.read_seam = readSeam;
        rc.read_seam_ctx = &feed;
        rc.is_connected = 1;
        KavCRtspResponse_t r;
        if (KavCRtspClient_readResponse(&rc, &r) != KAV_OK) {
            state.SkipWithError("the response was not read");
            KavCRtspClient_deinit(&rc);
            break;
        }
        benchmark::DoNotOptimize(r.status_code);
        KavCRtspResponse_free(&r);
        KavCRtspClient_deinit(&rc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_RtspResponseInPieces)
    ->Args({20000, 200})
    ->Args({20000, 0})
    ->Args({380000, 200})
    ->Args({380000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
