// kavCMedia/image/jpeg/KavCMediaJpegHuffman.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegHuffman.h"

#include "kavCCoreLib/asserts/KavCCheck.h"

#include <cstring>

namespace {

// Turns a JPEG table's count-per-length list and symbol list into decoding tables, decodes the
// codes too long for the lookahead, and hands out the four standard tables. The build walks the
// canonical codes in increasing order and fills two views of them: limits by code length, which
// the slow decoder searches, and arrays indexed by the next kLook bits, which answer short codes
// in one step. A table has to be built before it is decoded with; the standard lists go through
// the same build as lists read from a picture.
constexpr int kLook = KAV_JPEG_LOOK_BITS;
// A code and its extra bits within the lookahead are fewer than 256 bits,
// and the value's sixteen bits sit above the symbol's eight.
static_assert(kLook >= 9 && kLook <= 15, "lookahead of 9..15 bits");

// T.81 Annex K.3: Tables K.3 to K.6, BITS then HUFFVAL.
const uint8_t K3_DC_LUM_BITS[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t K3_DC_LUM_VAL[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t K3_DC_CHR_BITS[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t K3_DC_CHR_VAL[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The sixteen counts add up to 162, the number of symbols in the list below and the count given
// out with them. The build refuses a list whose sum and count differ, so the three have to change
// together.
const uint8_t K3_AC_LUM_BITS[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t K3_AC_LUM_VAL[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t K3_AC_CHR_BITS[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t K3_AC_CHR_VAL[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

}  // namespace

// Assigns codes the canonical way: consecutive within a length, and doubled when moving to the
// next length. defined is set only at the very end, after the last code has been placed.
kav_c_status_t KavCMedia_JpegHuffman_build(KavCMedia_JpegHuffmanTable_t *table, const uint8_t *bits,
                                           const uint8_t *huffval, uint32_t count) {
    KAV_CHECK_RETURN(table != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(bits != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(huffval != NULL, KAV_PARAM_ERR);
    uint32_t total = 0;
    for (int l = 0; l < 16; ++l) total += bits[l];
    // This bound also keeps the copy into the 256-entry huffval within its array, so it has to
    // come before the copy.
    if (total == 0 || total > 256 || total != count) return KAV_FORMAT_ERR;

    std::memset(table, 0, sizeof *table);
    // Shifted by one so that the index is the code length; the cleared entry 0 stays 0.
    std::memcpy(table->bits + 1, bits, 16);
    std::memcpy(table->huffval, huffval, total);
    int32_t code = 0;
    int32_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = table->bits[l];
        if (n > 0) {
            // For the DC luminance counts 0, 1, 5, 1, length 2 has the single code 0, so length 3
            // starts at code 2 with symbol index 1 and offset -1; its codes 2 to 6 give indexes 1
            // to 5.
            table->valoffset[l] = k - code;
            for (int i = 0; i < n; ++i) {
                // A code of l bits has to be below 2^l; reaching that means the shorter codes have
                // used up the code space. The half-filled table is wiped before returning.
                if (code >= (1 << l)) {
                    std::memset(table, 0, sizeof *table);
                    return KAV_FORMAT_ERR;
                }
                if (l <= kLook) {
                    // All lookahead values that begin with this code form one contiguous run. With
                    // ten bits, code 2 of length 3 covers entries 256 to 383.
                    const int first = code << (kLook - l);
                    const int span = 1 << (kLook - l);
                    const int sym = table->huffval[k], s = sym & 15;
                    std::memset(table->lookLength + first, l, static_cast<size_t>(span));
                    std::memset(table->lookSymbol + first, sym, static_cast<size_t>(span));
                    for (int j = 0; l + s <= kLook && j < span; ++j) {
                        // The extra bits are those right after the code. For that length-3 code
                        // with symbol 1, s is 1 and v is bit 6 of j: entries 256 to 319 give -1,
                        // entries 320 to 383 give 1.
                        const int v = s == 0 ? 0 : (j >> (kLook - l - s)) & ((1 << s) - 1);
                        const int value = s == 0 || v >= (1 << (s - 1)) ? v : v - (1 << s) + 1;
                        // Multiplied rather than shifted because value may be negative. Value 1,
                        // symbol 1 and 4 bits in all pack to 65796. The length is at least 1, so a
                        // filled entry is not 0, which marks an entry without a value.
                        table->lookValue[first + j] = value * 65536 + sym * 256 + l + s;
                    }
                }
                ++code;
                ++k;
            }
            table->maxcode[l] = code - 1;
        } else {
            table->maxcode[l] = -1;
        }
        code <<= 1;
    }
    table->maxcode[17] = 0x7FFFFFFF;
    table->defined = true;
    return KAV_OK;
}

// Expects that the lookahead found no code, so the search starts one bit beyond it and tries each
// length up to 16.
int KavCMedia_JpegHuffman_decodeSlow(const KavCMedia_JpegHuffmanTable_t *table, KavCMedia_JpegBitReader_t *br) {
    KavCMedia_JpegBitReader_fill(br, 16);
    for (int l = kLook + 1; l <= 16; ++l) {
        const int32_t c = static_cast<int32_t>(KavCMedia_JpegBitReader_peekRaw(br, l));
        // No lower limit is needed: a value below the first code of this length would begin with a
        // shorter code, which would have matched already. A length without codes has -1 here and
        // cannot match.
        if (c <= table->maxcode[l]) {
            KavCMedia_JpegBitReader_skip(br, l);
            return table->huffval[(c + table->valoffset[l]) & 0xFF];
        }
    }
    return -1;
}

// The pointers lead to constant arrays that live as long as the program, so the caller has nothing
// to free.
void KavCMedia_JpegHuffman_standard(bool isAc, bool chrominance, const uint8_t **outBits, const uint8_t **outValues,
                                    uint32_t *outCount) {
    if (outBits == nullptr || outValues == nullptr || outCount == nullptr) return;
    if (isAc) {
        *outBits = chrominance ? K3_AC_CHR_BITS : K3_AC_LUM_BITS;
        *outValues = chrominance ? K3_AC_CHR_VAL : K3_AC_LUM_VAL;
        *outCount = 162;
    } else {
        *outBits = chrominance ? K3_DC_CHR_BITS : K3_DC_LUM_BITS;
        *outValues = chrominance ? K3_DC_CHR_VAL : K3_DC_LUM_VAL;
        *outCount = 12;
    }
}

// A null table is caught by the build, whose status is passed on unchanged.
kav_c_status_t KavCMedia_JpegHuffman_buildStandard(KavCMedia_JpegHuffmanTable_t *table, bool isAc, bool chrominance) {
    const uint8_t *bits = nullptr, *values = nullptr;
    uint32_t count = 0;
    KavCMedia_JpegHuffman_standard(isAc, chrominance, &bits, &values, &count);
    return KavCMedia_JpegHuffman_build(table, bits, values, count);
}
