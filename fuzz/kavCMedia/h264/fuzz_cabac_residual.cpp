// CABAC macroblock residuals from hostile bits: the first bytes set the
// slice and macroblock (init type, QP, chroma format, field, cbp, kinds), the
// rest is slice data decoded macroblock after macroblock.
#include "kavCMedia/h264/KavCMediaH264CabacResidual.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Sets up a CABAC engine and made-up neighbours from four header bytes, then parses up to 256
// macroblocks from the remaining bytes. Each parsed macroblock becomes the left neighbour data of
// the next, while the top one stays as the header made it. The run ends at a format error or the
// terminate bin; any other error, an unreported overrun or too large a coefficient count aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1u << 16)) return 0;
    auto cabac = std::make_unique<KavCMedia_H264Cabac_t>();
    auto coeffs = std::make_unique<KavCMedia_H264Coeffs_t>();
    // The upper six bits give -12 to 51.
    KavCMedia_H264Cabac_initContexts(cabac.get(), data[0] & 3, (data[0] >> 2) - 12);
    const int chromaArrayType = data[1] & 3;
    KavCMedia_H264CabacMb_t left{}, top{}, mb{};
    left.cbp = static_cast<uint8_t>(data[2] & 0x2F);
    // Repeats the byte in both halves: 0x5A becomes 0x5A5A.
    left.cbf[0] = left.cbf[1] = left.cbf[2] = static_cast<uint16_t>(data[2] * 0x0101u);
    left.iPcm = (data[2] & 0x10) != 0;
    top = left;
    top.transform8x8 = (data[2] & 0x40) != 0;
    KavCMedia_H264CabacResidualCtx_t s{};
    s.cabac = cabac.get();
    s.chromaArrayType = chromaArrayType;
    s.numComponents = chromaArrayType == 3 ? 3 : 1;
    s.mbField = (data[1] & 4) != 0;
    s.scan4x4 = kav_h264_zigzag4x4;
    s.scan8x8 = kav_h264_zigzag8x8;
    s.coeffs = coeffs.get();
    s.mb = &mb;
    KavCMedia_H264CabacResidual_setNeighbours(&s, (data[1] & 8) ? &left : nullptr, (data[1] & 16) ? &top : nullptr);
    const bool intra16x16 = (data[3] & 1) != 0;
    std::vector<uint8_t> buf(data + 4, data + size);
    const size_t n = buf.size();
    // The reader is told n, so the eight zero bytes are padding, not data.
    buf.resize(n + 8, 0);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, buf.data(), n);
    KavCMedia_H264Cabac_initEngine(cabac.get(), &b);
    for (int mbs = 0; mbs < 256; ++mbs) {
        // Wraps around the whole input: with 10 bytes, macroblock 7 uses data[0].
        const uint8_t cbpBits = static_cast<uint8_t>(data[static_cast<size_t>(3 + mbs) % size]);
        mb = KavCMedia_H264CabacMb_t{};
        std::memset(coeffs.get(), 0, sizeof(*coeffs));  // the parse writes levels into clean arrays
        mb.isIntra = (data[3] & 2) != 0 || intra16x16;
        mb.transform8x8 = !intra16x16 && (data[3] & 4) != 0;
        // The modulo keeps the chroma part at 0 to 2: 0x2F gives 15 for luma and 2 for chroma.
        mb.cbp = static_cast<uint8_t>((cbpBits & 0x0F) | ((cbpBits % 3) << 4));
        // Intra 16x16 codes luma for all four 8x8 blocks or none, so 0x04 becomes 0x0F.
        if (intra16x16 && (mb.cbp & 0x0F)) mb.cbp |= 0x0F;
        const kav_c_status_t st = KavCMedia_H264CabacResidual_parse(&s, intra16x16);
        if (st != KAV_OK) {
            if (st != KAV_FORMAT_ERR) abort();
            break;
        }
        if (KavCMedia_H264Bits_overrun(&b)) abort();  // parse must have said so
        for (int pl = 0; pl < 3; ++pl)
            for (int r = 0; r < 16; ++r)
                if (mb.totalCoeff[pl][r] > 64) abort();
        left = mb;
        if (KavCMedia_H264Cabac_terminate(cabac.get())) break;
    }
    return 0;
}
