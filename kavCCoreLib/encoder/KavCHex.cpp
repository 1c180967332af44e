// kavCCoreLib/encoder/KavCHex.cpp
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {

// Converts between bytes and hexadecimal text, sending blocks of 16 bytes through a kernel and the
// remainder through scalar byte routines. The first call of an encode or decode entry point
// selects the AVX2 or scalar table under a once guard, and later calls reuse it. Decoding
// recognises digits by table lookup, where anything that is not a digit has high bits set. The
// scalar block kernels are loops over the same byte routines, so blocks and remainders agree.
constexpr uint8_t kBad = 0xFF;

struct DigitTable {
    uint8_t value[256];
    constexpr DigitTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kBad;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<uint8_t>(10 + i);
            value['A' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};
constexpr DigitTable kDigits;

KavCOnce_t g_kavHexVtblOnce = {};

// The active pointer is null until the selection has run, so the entry points fetch it here
// instead of reading the global directly.
const kav_c_hex_vtbl *activeVtbl() {
    KavCOnce_call(&g_kavHexVtblOnce, kavHexSelectVtblOnce);
    return g_kavHexActiveVtbl;
}

}  // namespace

const char kavHexScalarDigitsLower[17] = "0123456789abcdef";
// The AVX2 kernels may run only on processors that have the feature; the selection below checks
// this before handing out the table.
const kav_c_hex_vtbl g_kavHexAvx2Vtbl = {kavHexAvx2DecodeBlock, kavHexAvx2EncodeBlock};
const kav_c_hex_vtbl g_kavHexScalarVtbl = {kavHexScalarDecodeBlock, kavHexScalarEncodeBlock};
const kav_c_hex_vtbl *g_kavHexActiveVtbl = nullptr;
void kavHexSelectVtblOnce(void) {
    g_kavHexActiveVtbl = KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? &g_kavHexAvx2Vtbl : &g_kavHexScalarVtbl;
}

kav_c_status_t KavCHex_hexEncode(const uint8_t *bytes, size_t bytes_len, char *out_hex) {
    KAV_CHECK_PARAM(out_hex != nullptr);
    KAV_CHECK_PARAM(bytes != nullptr || bytes_len == 0);
    const kav_c_hex_vtbl *vt = activeVtbl();
    size_t i = 0;
    // Subtracting keeps the test free of overflow, as i never passes bytes_len. For 40 bytes the
    // kernel runs twice and the last 8 bytes go one by one.
    for (; bytes_len - i >= 16; i += 16) vt->encode_block(bytes + i, out_hex + 2 * i);
    for (; i < bytes_len; ++i) kavHexScalarEncodeByte(bytes[i], out_hex + 2 * i);
    return KAV_OK;
}

kav_c_status_t KavCHex_hexDecode(const char *hex, size_t hex_len, uint8_t *out) {
    KAV_CHECK_PARAM(out != nullptr);
    KAV_CHECK_PARAM(hex != nullptr || hex_len == 0);
    KAV_CHECK_PARAM(hex_len % 2 == 0);
    const kav_c_hex_vtbl *vt = activeVtbl();
    size_t i = 0;
    // 32 characters make one 16-byte block, so the output offset is half the input offset: 70
    // characters take two blocks, then three single pairs from offset 64.
    for (; hex_len - i >= 32; i += 32) {
        if (vt->decode_block(hex + i, out + i / 2) != KAV_OK) return KAV_FORMAT_ERR;
    }
    for (; i < hex_len; i += 2) {
        if (kavHexScalarDecodeByte(hex + i, out + i / 2) != KAV_OK) return KAV_FORMAT_ERR;
    }
    return KAV_OK;
}

// Takes no length, so the caller must guarantee 32 readable characters and 16 writable bytes.
kav_c_status_t KavCHex_fromHex(const char *hex, uint8_t *out) {
    KAV_CHECK_PARAM(hex != nullptr);
    KAV_CHECK_PARAM(out != nullptr);
    return activeVtbl()->decode_block(hex, out);
}

kav_c_status_t kavHexScalarDecodeByte(const char *in, uint8_t *out) {
    const uint8_t hi = kDigits.value[static_cast<uint8_t>(in[0])];
    const uint8_t lo = kDigits.value[static_cast<uint8_t>(in[1])];
    // One test covers both digits: "4f" gives 4 and 15, whose OR is 0x0F, and the byte becomes
    // 0x4F. On failure the output byte stays untouched.
    if ((hi | lo) & 0xF0) return KAV_FORMAT_ERR;  // a digit is below 16, kBad is not
    *out = static_cast<uint8_t>(hi << 4 | lo);
    return KAV_OK;
}

void kavHexScalarEncodeByte(uint8_t byte, char *out) {
    out[0] = kavHexScalarDigitsLower[byte >> 4];
    out[1] = kavHexScalarDigitsLower[byte & 0x0F];
}

// Stops at the first bad pair, with the bytes before it already written, so the output counts only
// on KAV_OK.
kav_c_status_t kavHexScalarDecodeBlock(const char *hex, uint8_t *out) {
    for (int i = 0; i < 16; ++i) {
        if (kavHexScalarDecodeByte(hex + 2 * i, out + i) != KAV_OK) return KAV_FORMAT_ERR;
    }
    return KAV_OK;
}

void kavHexScalarEncodeBlock(const uint8_t *bytes, char *out_hex) {
    for (int i = 0; i < 16; ++i) kavHexScalarEncodeByte(bytes[i], out_hex + 2 * i);
}
