// kavCCoreLib/encoder/KavCBase64.cpp
#include "kavCCoreLib/encoder/KavCBase64.h"
#include "kavCCoreLib/encoder/KavCBase64_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstdint>
#include <cstring>

namespace {

// Converts between bytes and Base64 text through two lookup tables built at compile time. Encoding
// turns each three-byte group into two 12-bit lookups and pads the tail by hand. Decoding settles
// length and padding first, which fixes the output size, then maps characters to six-bit values
// and collects errors in a mask. The public decoder wraps the internal one and reduces its status
// to null or a buffer.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kBad = 0xFF;

// Maps a character code to its six-bit value. All others, "=" included, give kBad, which is how
// padding in the middle of the text gets refused.
struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kBad;
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

// Two output characters for each 12-bit value, so a group of three bytes
// takes two lookups instead of four.
struct PairTable {
    char pair[4096][2];
    constexpr PairTable() : pair() {
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = kAlphabet[i >> 6];
            pair[i][1] = kAlphabet[i & 0x3F];
        }
    }
};
constexpr PairTable kPairs;

// The cast matters where char is signed: bytes above 127 would otherwise index before the table.
inline uint8_t sextet(const char *p, size_t i) { return kDecode.value[static_cast<uint8_t>(p[i])]; }

}  // namespace

char *KavCBase64_encode(const uint8_t *input, size_t input_len, size_t *out_len) {
    if (out_len == nullptr || (input == nullptr && input_len > 0)) return nullptr;
    // Rounds up without adding to input_len first, which could overflow near SIZE_MAX.
    const size_t groups = input_len / 3 + (input_len % 3 != 0);
    // Keeps groups * 4 + 1, the characters and the terminator, within size_t.
    if (groups > (SIZE_MAX - 1) / 4) return nullptr;
    const size_t n = groups * 4;
    char *out = static_cast<char *>(kav_mem_alloc(n + 1));
    if (out == nullptr) return nullptr;
    size_t i = 0, o = 0;
    for (; input_len - i >= 3; i += 3, o += 4) {
        // For "Man" v is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E gives
        // "Fu".
        const uint32_t v = uint32_t{input[i]} << 16 | uint32_t{input[i + 1]} << 8 | input[i + 2];
        std::memcpy(out + o, kPairs.pair[v >> 12], 2);
        std::memcpy(out + o + 2, kPairs.pair[v & 0xFFF], 2);
    }
    // One byte left fills two characters, the second padded with zero bits: "M" (0x4D) gives
    // indices 19 and 16, so "TQ==".
    if (input_len - i == 1) {
        const uint32_t v = uint32_t{input[i]} << 16;
        out[o] = kAlphabet[v >> 18];
        out[o + 1] = kAlphabet[(v >> 12) & 0x3F];
        out[o + 2] = '=';
        out[o + 3] = '=';
    } else if (input_len - i == 2) {
        const uint32_t v = uint32_t{input[i]} << 16 | uint32_t{input[i + 1]} << 8;
        out[o] = kAlphabet[v >> 18];
        out[o + 1] = kAlphabet[(v >> 12) & 0x3F];
        out[o + 2] = kAlphabet[(v >> 6) & 0x3F];
        out[o + 3] = '=';
    }
    out[n] = '\0';
    *out_len = n;
    return out;
}

uint8_t *KavCBase64_decode(const char *input, size_t input_len, size_t *out_len) {
    uint8_t *out = nullptr;
    return kav_base64_decode(input, input_len, &out, out_len) == KAV_OK ? out : nullptr;
}

kav_c_status_t kav_base64_decode(const char *input, size_t input_len, uint8_t **out_bytes, size_t *out_len) {
    if (input == nullptr || out_bytes == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    *out_bytes = nullptr;
    if (input_len == 0 || input_len % 4 != 0) return KAV_FORMAT_ERR;
    const char *last = input + input_len - 4;
    // Padding may only be the last character or the last two; "=" in the first two places of the
    // group, or followed by another character, is refused.
    if (last[0] == '=' || last[1] == '=' || (last[2] == '=' && last[3] != '=')) return KAV_FORMAT_ERR;
    const size_t pad = last[3] != '=' ? 0 : (last[2] == '=' ? 2 : 1);
    // Dividing first avoids overflow. "TQ==" gives 3 - 2 = 1, and since pad is at most 2 the
    // allocation is never empty.
    const size_t n = input_len / 4 * 3 - pad;
    uint8_t *out = static_cast<uint8_t *>(kav_mem_alloc(n));
    if (out == nullptr) return KAV_MEM_ERR;

    // Bad characters are gathered in one mask and judged once at the end;
    // the buffer is ours until then.
    uint8_t bad = 0;
    size_t i = 0, o = 0;
    // The last group stays out of the loop because it alone may hold padding and yield fewer than
    // three bytes.
    const size_t whole = input_len - 4;
    for (; i < whole; i += 4, o += 3) {
        const uint8_t a = sextet(input, i), b = sextet(input, i + 1), c = sextet(input, i + 2),
                      d = sextet(input, i + 3);
        bad |= a | b | c | d;
        const uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
        kav_store_be24(out + o, v);
    }
    const uint8_t a = sextet(last, 0), b = sextet(last, 1);
    // Padding characters count as zero here; looked up in the table they would give kBad and fail
    // the whole text.
    const uint8_t c = pad >= 2 ? 0 : sextet(last, 2);
    const uint8_t d = pad >= 1 ? 0 : sextet(last, 3);
    bad |= a | b | c | d;
    const uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    out[o] = static_cast<uint8_t>(v >> 16);
    // Writes only the bytes that n counted; the buffer has no room for more.
    if (pad < 2) out[o + 1] = static_cast<uint8_t>(v >> 8);
    if (pad < 1) out[o + 2] = static_cast<uint8_t>(v);

    if (bad & 0xC0) {  // kBad has the high bits, a sextet never does
        kav_mem_free(out);
        return KAV_FORMAT_ERR;
    }
    *out_bytes = out;
    *out_len = n;
    return KAV_OK;
}
