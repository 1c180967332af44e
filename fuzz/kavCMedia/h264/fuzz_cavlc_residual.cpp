// CAVLC residual blocks from hostile bits: the first byte picks the block
// kind and nC, the rest is slice data read block after block, by the general
// reader and, for the kinds the macroblock parsers read from a window, by the
// window form beside it; any difference between the two aborts.
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const KavCMedia_H264CavlcTables_t *tables() {
    static KavCMedia_H264CavlcTables_t t;
    static const bool ok = KavCMedia_H264Cavlc_createTables(&t) == KAV_OK;
    if (!ok) abort();
    return &t;
}

// The general reader and the window form in step over the same bits.
template <int kMaxNum, int kStep>
void windowBesideGeneral(const KavCMedia_H264Bits_t &start, int nC, const uint8_t *scan) {
    KavCMedia_H264Bits_t b = start;
    KavCMedia_H264CavlcWindow_t win;
    win.load(&b, b.pos);
    const uint32_t table = nC < 0 ? KAV_H264_CAVLC_CHROMA_DC : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
    for (int blocks = 0; blocks < 4096 && !KavCMedia_H264Bits_overrun(&b); ++blocks) {
        const uint8_t *sc = kStep == 4 ? scan + blocks % 4 : scan;
        int32_t general[64] = {}, window[64] = {};
        const int total = KavCMedia_H264Cavlc_readResidualBlockTo(tables(), &b, nC, general, sc, kStep, kMaxNum);
        const int got = KavCMedia_H264Cavlc_readBlock<kMaxNum, kStep>(tables(), &b, win, table, window, sc);
        if (got != total || win.pos() != b.pos || std::memcmp(general, window, sizeof(general)) != 0) abort();
        if (total < 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    static const int kMax[4] = {16, 15, 4, 8};
    const int kind = data[0] & 3;
    const int maxNumCoeff = kMax[kind];
    const int nC = kind == 2 ? -1 : kind == 3 ? -2 : (data[0] >> 2) % 17;
    std::vector<uint8_t> buf(data + 1, data + size);
    const size_t n = buf.size();
    buf.resize(n + 8, 0);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, buf.data(), n);
    int32_t level[16];
    for (int blocks = 0; blocks < 4096 && !KavCMedia_H264Bits_overrun(&b); ++blocks) {
        const size_t before = b.pos;
        const int total = KavCMedia_H264Cavlc_readResidualBlock(tables(), &b, nC, level, maxNumCoeff);
        if (total < 0) break;
        if (total > maxNumCoeff || b.pos <= before) abort();
        int nonZero = 0;
        for (int i = 0; i < maxNumCoeff; ++i) nonZero += level[i] != 0;
        if (nonZero != total) abort();
    }
    KavCMedia_H264Bits_init(&b, buf.data(), n);
    if (kind == 0 && (data[0] & 0x80) != 0) windowBesideGeneral<16, 4>(b, nC, kav_h264_zigzag8x8);
    else if (kind == 0) windowBesideGeneral<16, 1>(b, nC, kav_h264_zigzag4x4);
    else if (kind == 1) windowBesideGeneral<15, 1>(b, nC, kav_h264_zigzag4x4 + 1);
    else if (kind == 2) windowBesideGeneral<4, 1>(b, nC, kav_h264_identityScan);
    return 0;
}
