// CAVLC residual blocks from hostile bits: the first byte picks the block
// kind and nC, the rest is slice data read block after block.
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"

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
    return 0;
}
