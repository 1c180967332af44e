// kavCCoreLib/compression/KavCInflate.cpp
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/compression/KavCInflate_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

// The code here turns deflate data into bytes, starting from Huffman code lengths that this
// function checks and converts into the first canonical code of each length. Two decoders build on
// it: a plain one that walks a code bit by bit, and a table-driven one used for whole streams. In
// the latter, the decompress entry point picks an input source, reads each block header and lets
// an Inflater copy stored bytes or build tables and run the symbol loop. That loop switches
// between a fast path with bytes loaded ahead and a careful path near the edges of input or
// output. Both share the window pointers, bit buffer and output buffer, which must agree whenever
// control passes between them.
kav_c_status_t KavCCompression_HuffmanCanonical_computeNextCodePerLength(const uint8_t *code_lengths,
                                                                         uint32_t num_symbols,
                                                                         uint32_t *bl_count,
                                                                         uint32_t *next_code,
                                                                         uint32_t *out_max_length) {
    KAV_CHECK_PARAM(code_lengths != nullptr && bl_count != nullptr && next_code != nullptr);
    uint32_t longest = 0;
    for (int i = 0; i < 16; ++i) bl_count[i] = 0;
    for (uint32_t s = 0; s < num_symbols; ++s) {
        const uint32_t len = code_lengths[s];
        if (len == 0) continue;
        if (len > 15) return KAV_FORMAT_ERR;
        ++bl_count[len];
        if (len > longest) longest = len;
    }
    // Counts the codes still free at each length; a negative value means more codes than fit.
    // Counts of 1, 1 and 2 for lengths 1 to 3 give 1, 1 and 0, a complete set. A positive
    // remainder is accepted, so callers must cope with bit patterns that have no symbol.
    int64_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = 2 * left - bl_count[len];
        if (left < 0) return KAV_FORMAT_ERR;
    }
    next_code[0] = 0;
    // Each length continues after the last code of the one before, with a zero bit appended. Code
    // lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1, 2 and 3.
    for (int len = 1; len <= 15; ++len) next_code[len] = (next_code[len - 1] + bl_count[len - 1]) * 2;
    if (out_max_length != nullptr) *out_max_length = longest;
    return KAV_OK;
}

// Lists the symbols sorted by code length and, within a length, by number. For lengths {2, 1, 3,
// 3} the list is 1, 0, 2, 3, and the groups for lengths 1, 2 and 3 start at 0, 1 and 2. If the
// lengths are refused, max_length remains 0 and decoding with the table finds no symbol.
kav_c_status_t KavCDecoder_Huffman_buildDecodeTable(const uint8_t *code_lengths, uint32_t num_symbols,
                                                    KavCDecoder_HuffmanTable_t *out_table) {
    KAV_CHECK_PARAM(code_lengths != nullptr && out_table != nullptr);
    KAV_CHECK_PARAM(num_symbols <= KAV_HUFFMAN_MAX_SYMBOLS);
    uint32_t next_code[16];
    uint32_t max_length = 0;
    std::memset(out_table, 0, sizeof *out_table);
    const kav_c_status_t st = KavCCompression_HuffmanCanonical_computeNextCodePerLength(
        code_lengths, num_symbols, out_table->count_at_length, next_code, &max_length);
    if (st != KAV_OK) return st;
    out_table->count_at_length[0] = 0;
    uint32_t index = 0;
    for (int len = 0; len < 16; ++len) {
        out_table->first_code[len] = next_code[len];
        out_table->first_symbol_index[len] = index;
        index += out_table->count_at_length[len];
    }
    uint32_t fill[16];
    // The start indexes are copied because filling advances them, while the decoder needs the
    // originals.
    std::memcpy(fill, out_table->first_symbol_index, sizeof fill);
    for (uint32_t s = 0; s < num_symbols; ++s) {
        const uint32_t len = code_lengths[s];
        if (len != 0) out_table->symbols[fill[len]++] = static_cast<uint16_t>(s);
    }
    out_table->max_length = max_length;
    return KAV_OK;
}

// Adds one bit at a time, first bit highest, until the code falls in the range used at its length.
// With lengths {2, 1, 3, 3}, the bits 1, 1, 0 give 1, 3 and then 6; only 6 is in range, at offset
// 0 of the length 3 group, so the symbol is 2. False means either that the input ended or that no
// code matched.
bool KavCDecoder_Huffman_decodeSymbol(const KavCDecoder_HuffmanTable_t *table,
                                      KavCIoStream_Bit_Reader_t *reader, uint16_t *out_symbol) {
    KAV_CHECK_FALSE(table != nullptr && reader != nullptr && out_symbol != nullptr);
    uint32_t code = 0;
    for (uint32_t len = 1; len <= table->max_length && len < 16; ++len) {
        uint32_t bit = 0;
        if (!KavCIoStream_Bit_Reader_readBits(reader, 1, &bit)) return false;
        code = 2 * code + bit;
        const uint32_t count = table->count_at_length[len];
        if (count != 0 && code >= table->first_code[len] && code - table->first_code[len] < count) {
            *out_symbol = table->symbols[table->first_symbol_index[len] + code - table->first_code[len]];
            return true;
        }
    }
    return false;
}

// ---- the table-driven decoder ----
//
// Codes are decoded with look-up tables indexed by the next input bits (a
// root table plus second-level tables for long codes) from a 64-bit bit
// buffer, and matches are copied a word at a time. What the caller sees is
// exactly what a bit-at-a-time decoder gives: the same output, the same
// errors in the same order, and the same count of input bytes, because a
// byte is only pulled from the input when the current code needs it; in
// the fast loop bytes are loaded ahead and the unused whole ones are given
// back when the stream ends.

namespace {

// Table entry: bits 0-7 bits to consume, 8-11 extra bits (or second-level
// index bits), 12-15 kind, 16-31 value.
enum : uint32_t {
    kLiteral = 0,  // literal byte, or a code-length symbol
    kLength = 1,
    kEndOfBlock = 2,
    kSubTable = 3,
    kBad = 4,
};

// The fields are not masked, so each must fit its place. For example, entry(kLength, 11, 1, 7) is
// 0x000B1107.
constexpr uint32_t entry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t bits) {
    return value << 16 | kind << 12 | extra << 8 | bits;
}
inline uint32_t eBits(uint32_t e) { return e & 0xFF; }
inline uint32_t eExtra(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t eKind(uint32_t e) { return (e >> 12) & 0xF; }
inline uint32_t eValue(uint32_t e) { return e >> 16; }

constexpr uint32_t kLitRootBits = KAV_INFLATE_LIT_ROOT_BITS;
constexpr uint32_t kDistRootBits = KAV_INFLATE_DIST_ROOT_BITS;
constexpr uint32_t kClRootBits = KAV_INFLATE_CL_ROOT_BITS;
// The bounds were counted for these roots, 15-bit codes (7 for the
// code-length code) and as many symbols as a header can declare.
static_assert(kLitRootBits == 11 && kDistRootBits == 8 && kClRootBits == 7,
              "new root sizes: recount the table bounds with tools/inflate_table_bounds.py");
// A header's 5-bit count reaches 31, so at most 288 literal/length code lengths can be declared.
static_assert(31 + 257 == KAV_HUFFMAN_MAX_SYMBOLS,
              "the literal/length bound was counted for every length HLIT can declare");
constexpr uint32_t kLitTableSize = KAV_INFLATE_LIT_TABLE_ENTRIES;
constexpr uint32_t kDistTableSize = KAV_INFLATE_DIST_TABLE_ENTRIES;
constexpr uint32_t kClTableSize = KAV_INFLATE_CL_TABLE_ENTRIES;
// A code-length code is no longer than its root: no second level.
static_assert(kClTableSize == 1u << kClRootBits);

enum class SymbolSet { kLitLen, kDist, kCodeLength };

// Here bits is what remains to be consumed at the table level that holds the entry, so for a
// second-level entry it excludes the root bits. Literal/length symbols 286 and 287 and distance
// symbols 30 and 31 can have codes but no meaning, so they become kBad.
uint32_t symbolEntry(SymbolSet set, uint32_t s, uint32_t bits) {
    switch (set) {
    case SymbolSet::kLitLen:
        if (s < 256) return entry(kLiteral, s, 0, bits);
        if (s == 256) return entry(kEndOfBlock, 0, 0, bits);
        if (s <= 285) return entry(kLength, KAV_DEFLATE_LENGTH_BASE[s - 257], KAV_DEFLATE_LENGTH_EXTRA[s - 257], bits);
        return entry(kBad, 0, 0, bits);
    case SymbolSet::kDist:
        if (s < 30) return entry(kLength, KAV_DEFLATE_DIST_BASE[s], KAV_DEFLATE_DIST_EXTRA[s], bits);
        return entry(kBad, 0, 0, bits);
    case SymbolSet::kCodeLength:
        return entry(kLiteral, s, 0, bits);
    }
    return entry(kBad, 0, 0, bits);
}

// Builds a two-level table; codes that do not exist decode as kBad after
// as many bits as the table level spans.
kav_c_status_t buildFastTable(const uint8_t *lengths, uint32_t n, SymbolSet set, uint32_t rootBits,
                              uint32_t *table, uint32_t *out_used = nullptr) {
    uint32_t bl_count[16];
    uint32_t next_code[16];
    uint32_t longest = 0;
    const kav_c_status_t st =
        KavCCompression_HuffmanCanonical_computeNextCodePerLength(lengths, n, bl_count, next_code, &longest);
    if (st != KAV_OK) return st;
    const uint32_t rootSize = 1u << rootBits;
    const uint32_t rootMask = rootSize - 1;
    const uint32_t bad = entry(kBad, 0, 0, rootBits);
    // An incomplete code leaves some slots unassigned, and these must already decode as an error.
    for (uint32_t i = 0; i < rootSize; ++i) table[i] = bad;
    if (longest <= rootBits) {
        for (uint32_t s = 0; s < n; ++s) {
            const uint32_t len = lengths[s];
            if (len == 0) continue;
            // Codes arrive highest bit first while the bit buffer is indexed from its lowest bit,
            // so the code is reversed to serve as an index.
            const uint32_t rev = KavCDeflate_reverseBits(next_code[len]++, len);
            const uint32_t e = symbolEntry(set, s, len);
            // The index bits above the code belong to whatever follows, so each of their values
            // needs a copy of the entry. A 3-bit code with reversed value 3 fills slots 3, 11, 19
            // and so on.
            for (uint32_t i = rev; i < rootSize; i += 1u << len) table[i] = e;
        }
        if (out_used != nullptr) *out_used = rootSize;
        return KAV_OK;
    }
    // Longest code under each root prefix sizes its second-level table.
    uint8_t subLongest[1u << kLitRootBits] = {};
    // Only symbols with a nonzero length get a value here, and the last loop skips the others in
    // the same way.
    uint32_t codes[KAV_HUFFMAN_MAX_SYMBOLS];
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t len = lengths[s];
        if (len == 0) continue;
        codes[s] = KavCDeflate_reverseBits(next_code[len]++, len);
        if (len > rootBits) {
            // Once reversed, the low root bits are the first bits of the code, so codes sharing
            // them share a second-level table.
            uint8_t &m = subLongest[codes[s] & rootMask];
            if (len > m) m = static_cast<uint8_t>(len);
        }
    }
    uint32_t used = rootSize;
    for (uint32_t p = 0; p < rootSize; ++p) {
        if (subLongest[p] == 0) continue;
        const uint32_t subBits = subLongest[p] - rootBits;
        // The link holds the offset of the second-level table as its value and the width of its
        // index as extra. If the longest code under an 11-bit prefix has 13 bits, the index has 2
        // bits and the table 4 entries.
        table[p] = entry(kSubTable, used, subBits, rootBits);
        const uint32_t subBad = entry(kBad, 0, 0, subBits);
        for (uint32_t i = 0; i < (1u << subBits); ++i) table[used + i] = subBad;
        used += 1u << subBits;
    }
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t len = lengths[s];
        if (len == 0) continue;
        const uint32_t rev = codes[s];
        if (len <= rootBits) {
            const uint32_t e = symbolEntry(set, s, len);
            for (uint32_t i = rev; i < rootSize; i += 1u << len) table[i] = e;
        } else {
            const uint32_t link = table[rev & rootMask];
            const uint32_t base = eValue(link);
            const uint32_t subBits = eExtra(link);
            const uint32_t subLen = len - rootBits;
            const uint32_t e = symbolEntry(set, s, subLen);
            // The same replication as in the root, within the second level. A 12-bit code in a
            // table with a 2-bit index has 1 bit left, so it fills two of the four slots.
            for (uint32_t i = rev >> rootBits; i < (1u << subBits); i += 1u << subLen) table[base + i] = e;
        }
    }
    if (out_used != nullptr) *out_used = used;
    return KAV_OK;
}

constexpr uint32_t kChunk = 65536;

// Holds the complete state of one decompression. It has no destructor: the function that allocates
// it also releases chunk and either frees the output or hands it to the caller.
struct Inflater {
    // Input window and where it comes from.
    enum class Source { kMemory, kBuffered, kExact } source;
    void *stream;
    void *mem;  // the memory reader read in place
    int64_t streamStart;
    const uint8_t *next;
    const uint8_t *end;
    uint64_t taken;  // bytes moved from earlier windows into the bit buffer
    const uint8_t *windowBase;
    uint8_t *chunk;

    uint64_t bitbuf;
    uint32_t bitcnt;

    KavCByteBuffer_t out;  // grows by the doubling steps up to the caller's limit

    uint32_t lit[kLitTableSize];
    uint32_t dist[kDistTableSize];
    uint32_t cl[kClTableSize];

    // Whole bytes still waiting in the bit buffer are included, so they must be subtracted to
    // learn what was really used.
    uint64_t bytesTaken() const { return taken + static_cast<uint64_t>(next - windowBase); }

    bool refillWindow() {
        if (source == Source::kMemory) return false;
        // The old window is added to the count before its pointers are replaced. The pointers are
        // reset even when the read fails, so trying again does not count the same bytes twice.
        taken += static_cast<uint64_t>(next - windowBase);
        const int32_t want = source == Source::kExact ? 1 : static_cast<int32_t>(kChunk);
        const int32_t n = KavCStream_read(stream, chunk, want);
        windowBase = next = chunk;
        // The end of the input and a read error look alike from here on; callers report both as a
        // format error.
        end = chunk + (n > 0 ? n : 0);
        return n > 0;
    }

    // Bits above bitcnt must be zero here.
    bool pullByte() {
        if (next == end && !refillWindow()) return false;
        // The new byte goes above the bits already held, because deflate fills each byte from its
        // lowest bit. Stray bits there would be merged into it.
        bitbuf |= static_cast<uint64_t>(*next++) << bitcnt;
        bitcnt += 8;
        return true;
    }

    bool needBits(uint32_t n) {
        while (bitcnt < n)
            if (!pullByte()) return false;
        return true;
    }

    // The caller must have made sure that n bits are present. Taking 0 bits is allowed and gives
    // 0, which codes without extra bits rely on.
    uint32_t takeBits(uint32_t n) {
        const uint32_t v = static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1));
        bitbuf >>= n;
        bitcnt -= n;
        return v;
    }

    bool getBits(uint32_t n, uint32_t *v) {
        if (!needBits(n)) return false;
        *v = takeBits(n);
        return true;
    }

    // Decodes one code pulling only the bytes it needs.
    bool decodeSlow(const uint32_t *table, uint32_t rootBits, uint32_t *out_entry) {
        const uint64_t rootMask = (uint64_t{1} << rootBits) - 1;
        for (;;) {
            // Bits not yet loaded read as zero, so the entry may belong to another code. It is
            // trusted only if its length is covered by the bits really held, since those alone
            // then determine it; otherwise one more byte is pulled and the lookup repeated.
            const uint32_t e = table[bitbuf & rootMask];
            if (eKind(e) == kSubTable) {
                // With fewer bits than the root needs, the link itself may come from the zero
                // padding, so it is not followed yet.
                if (bitcnt >= rootBits) {
                    const uint32_t sub = table[eValue(e) + ((bitbuf >> rootBits) & ((1u << eExtra(e)) - 1))];
                    if (rootBits + eBits(sub) <= bitcnt) {
                        takeBits(rootBits + eBits(sub));
                        *out_entry = sub;
                        return true;
                    }
                }
            } else if (eBits(e) <= bitcnt) {
                takeBits(eBits(e));
                *out_entry = e;
                return true;
            }
            if (!pullByte()) return false;
        }
    }

    // Bits enter in whole bytes, so the count modulo 8 is what remains of a byte already begun.
    // With 13 bits held, 5 are dropped and 8 stay.
    void alignToByte() { takeBits(bitcnt & 7); }

    // Aligned raw bytes: whole bytes still in the bit buffer first.
    bool readRaw(uint8_t *dst, uint32_t n) {
        // These bytes come before those at next, so they have to be delivered first. The position
        // must be byte-aligned on entry.
        while (n > 0 && bitcnt >= 8) {
            *dst++ = static_cast<uint8_t>(takeBits(8));
            --n;
        }
        if (n == 0) return true;
        while (n > 0) {
            if (next == end && !refillWindow()) return false;
            uint32_t avail = static_cast<uint32_t>(end - next);
            if (avail > n) avail = n;
            std::memcpy(dst, next, avail);
            dst += avail;
            next += avail;
            n -= avail;
        }
        return true;
    }

    // Growing may move the buffer, so pointers into out.data must be taken after this call. A
    // refused reservation is reported as KAV_MEM_ERR.
    kav_c_status_t ensure(uint32_t extra) { return kav_bytebuf_reserve(&out, extra) ? KAV_OK : KAV_MEM_ERR; }

    kav_c_status_t storedBlock();
    kav_c_status_t dynamicTables();
    void fixedTables();
    kav_c_status_t body();
    kav_c_status_t copyMatchSlow(uint32_t length, uint32_t distance);
};
static_assert(sizeof(Inflater::lit) == KAV_INFLATE_LIT_TABLE_ENTRIES * sizeof(uint32_t) &&
              sizeof(Inflater::dist) == KAV_INFLATE_DIST_TABLE_ENTRIES * sizeof(uint32_t) &&
              sizeof(Inflater::cl) == KAV_INFLATE_CL_TABLE_ENTRIES * sizeof(uint32_t),
              "the decoding tables are exactly as large as the largest the builder can make");

kav_c_status_t Inflater::storedBlock() {
    alignToByte();
    uint8_t hdr[4];
    if (!readRaw(hdr, 4)) return KAV_FORMAT_ERR;
    const uint32_t len = kav_load_le16(hdr);
    const uint32_t nlen = kav_load_le16(hdr + 2);
    // The second field must be the bitwise complement of the first: a length of 0x0005 goes with
    // 0xFFFA.
    if ((len ^ 0xFFFFu) != nlen) return KAV_FORMAT_ERR;
    const kav_c_status_t st = ensure(len);
    if (st != KAV_OK) return st;
    // The bytes land directly in the reserved space, and out.len moves only once all of them have
    // arrived.
    if (!readRaw(out.data + out.len, len)) return KAV_FORMAT_ERR;
    out.len += len;
    return KAV_OK;
}

// The 32 distance lengths follow directly after the 288 literal/length ones.
void Inflater::fixedTables() {
    uint8_t lengths[288 + 32];
    KavCDeflate_fixedCodeLengths(lengths);
    buildFastTable(lengths, 288, SymbolSet::kLitLen, kLitRootBits, lit);
    buildFastTable(lengths + 288, 32, SymbolSet::kDist, kDistRootBits, dist);
}

kav_c_status_t Inflater::dynamicTables() {
    uint32_t hlit, hdist, hclen;
    // The three counts are stored less 257, 1 and 4, and the offsets are added where they are
    // used. Their largest sum is 288 + 32 lengths, exactly the size of the array below.
    if (!getBits(5, &hlit) || !getBits(5, &hdist) || !getBits(4, &hclen)) return KAV_FORMAT_ERR;
    uint8_t clLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v;
        if (!getBits(3, &v)) return KAV_FORMAT_ERR;
        // The lengths come in a fixed permuted order, and those not sent stay 0, meaning the
        // symbol is not used.
        clLengths[KAV_DEFLATE_CL_ORDER[i]] = static_cast<uint8_t>(v);
    }
    kav_c_status_t st = buildFastTable(clLengths, 19, SymbolSet::kCodeLength, kClRootBits, cl);
    if (st != KAV_OK) return st;

    const uint32_t total = hlit + 257 + hdist + 1;
    uint8_t lengths[288 + 32];
    uint32_t have = 0;
    int32_t previous = -1;
    // Both alphabets are read as one sequence, so a repeat may run from the literal/length part
    // into the distance part.
    while (have < total) {
        uint32_t e;
        if (!decodeSlow(cl, kClRootBits, &e) || eKind(e) != kLiteral) return KAV_FORMAT_ERR;
        const uint32_t sym = eValue(e);
        uint32_t repeat, value, extra;
        if (sym < 16) {
            lengths[have++] = static_cast<uint8_t>(sym);
            previous = static_cast<int32_t>(sym);
            continue;
        }
        if (sym == 16) {
            // Symbol 16 repeats the length before it, so it cannot come first.
            if (previous < 0) return KAV_FORMAT_ERR;
            if (!getBits(2, &extra)) return KAV_FORMAT_ERR;
            repeat = 3 + extra;
            value = static_cast<uint32_t>(previous);
        } else if (sym == 17) {
            if (!getBits(3, &extra)) return KAV_FORMAT_ERR;
            repeat = 3 + extra;
            value = 0;
            // A run of zeros also counts as the previous length, so a following symbol 16 repeats
            // 0.
            previous = 0;
        } else {
            if (!getBits(7, &extra)) return KAV_FORMAT_ERR;
            repeat = 11 + extra;
            value = 0;
            previous = 0;
        }
        // Checked before the fill, as a run past the declared total would also overrun the array.
        // With 318 of 320 lengths read, even the shortest run of 3 is refused.
        if (repeat > total - have) return KAV_FORMAT_ERR;
        std::memset(lengths + have, static_cast<int>(value), repeat);
        have += repeat;
    }
    st = buildFastTable(lengths, hlit + 257, SymbolSet::kLitLen, kLitRootBits, lit);
    if (st != KAV_OK) return st;
    return buildFastTable(lengths + hlit + 257, hdist + 1, SymbolSet::kDist, kDistRootBits, dist);
}

// The distance is checked against the output so far before any space is reserved, so a match
// reaching in front of the first byte is a format error even when the output is full.
kav_c_status_t Inflater::copyMatchSlow(uint32_t length, uint32_t distance) {
    if (distance > out.len) return KAV_FORMAT_ERR;
    const kav_c_status_t st = ensure(length);
    if (st != KAV_OK) return st;
    uint8_t *dst = out.data + out.len;
    const uint8_t *src = dst - distance;
    // Going forward byte by byte matters when source and target overlap: distance 3 and length 5
    // after "abc" must append "abcab", reading bytes this same loop has written.
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    out.len += length;
    return KAV_OK;
}

kav_c_status_t Inflater::body() {
    constexpr uint64_t litMask = (1u << kLitRootBits) - 1;
    constexpr uint64_t distMask = (1u << kDistRootBits) - 1;
    // Room the fast loop needs: a longest match plus a word of over-copy.
    constexpr uint32_t kOutSlack = 258 + 8;
    constexpr ptrdiff_t kInSlack = 16;
    // Each turn runs the fast loop as far as it can and then decodes one symbol carefully. That
    // careful step is what refills the window or grows the output, after which the fast loop can
    // resume.
    for (;;) {
        if (source != Source::kExact) {
            // The state is kept in locals during the fast loop and written back after it. The
            // output pointer and capacity are read anew each turn because the careful path may
            // have moved or enlarged the buffer.
            uint8_t *const outData = out.data;
            size_t len = out.len;
            const size_t cap = out.capacity;
            const uint8_t *in = next;
            uint64_t bb = bitbuf;
            uint32_t bc = bitcnt;
            kav_c_status_t result = KAV_OK;
            bool finished = false;
            while (end - in >= kInSlack && cap - len >= kOutSlack) {
                // Tops the buffer up to at least 56 bits without a branch. With 5 bits held, 7
                // bytes are added and the count becomes 61; with 10 held, 6 bytes give 58. Bits of
                // a byte that fits only in part are merged again with the same values by the next
                // load, so they do no harm.
                bb |= kav_load_le64(in) << bc;
                in += (63 - bc) >> 3;
                bc |= 56;
                uint32_t e = lit[bb & litMask];
                if (eKind(e) == kSubTable) {
                    // The root bits are dropped first because second-level entries count only the
                    // bits beyond them.
                    bb >>= kLitRootBits;
                    bc -= kLitRootBits;
                    e = lit[eValue(e) + (bb & ((1u << eExtra(e)) - 1))];
                }
                bb >>= eBits(e);
                bc -= eBits(e);
                const uint32_t kind = eKind(e);
                if (kind == kLiteral) {
                    outData[len++] = static_cast<uint8_t>(eValue(e));
                    // A second literal fits in the bits already loaded.
                    uint32_t e2 = lit[bb & litMask];
                    // Anything other than a literal stays in the buffer and is looked up again
                    // after the next refill. Two codes take at most 30 of the 56 bits.
                    if (eKind(e2) == kLiteral) {
                        bb >>= eBits(e2);
                        bc -= eBits(e2);
                        outData[len++] = static_cast<uint8_t>(eValue(e2));
                    }
                    continue;
                }
                if (kind == kEndOfBlock) {
                    finished = true;
                    break;
                }
                if (kind != kLength) {
                    result = KAV_FORMAT_ERR;
                    break;
                }
                const uint32_t lx = eExtra(e);
                // No refill is needed within a match: 15 bits of length code, 5 extra, 15 of
                // distance code and 13 extra make 48, below the 56 guaranteed above.
                const uint32_t length = eValue(e) + static_cast<uint32_t>(bb & ((1u << lx) - 1));
                bb >>= lx;
                bc -= lx;
                uint32_t d = dist[bb & distMask];
                if (eKind(d) == kSubTable) {
                    bb >>= kDistRootBits;
                    bc -= kDistRootBits;
                    d = dist[eValue(d) + (bb & ((1u << eExtra(d)) - 1))];
                }
                bb >>= eBits(d);
                bc -= eBits(d);
                if (eKind(d) != kLength) {
                    result = KAV_FORMAT_ERR;
                    break;
                }
                const uint32_t dx = eExtra(d);
                const uint32_t distance = eValue(d) + static_cast<uint32_t>(bb & ((1u << dx) - 1));
                bb >>= dx;
                bc -= dx;
                // This keeps the source pointer from going in front of the output buffer.
                if (distance > len) {
                    result = KAV_FORMAT_ERR;
                    break;
                }
                uint8_t *dst = outData + len;
                const uint8_t *src = dst - distance;
                uint8_t *const stop = dst + length;
                // At distance 8 or more, each word read was completely written before. The last
                // word may run up to 7 bytes past the match: length 10 writes 16 bytes, but len
                // advances by 10, so later output covers the rest. The slack checked at the loop
                // head leaves room for this.
                if (distance >= 8) {
                    do {
                        std::memcpy(dst, src, 8);
                        dst += 8;
                        src += 8;
                    } while (dst < stop);
                } else if (distance == 1) {
                    // Distance 1 repeats the last byte, so the whole match is a single fill.
                    std::memset(dst, *src, length);
                } else {
                    // Distances 2 to 7 overlap within a word, so copying eight bytes at once would
                    // read bytes not yet written.
                    do {
                        *dst++ = *src++;
                    } while (dst < stop);
                }
                len += length;
            }
            // Give back the whole bytes loaded ahead; keep the bit buffer clean
            // above its count for the byte-wise path.
            in -= bc >> 3;
            bc &= 7;
            bb &= (uint64_t{1} << bc) - 1;
            // The state is stored before a finished block or an error is returned, because the
            // caller goes on to read the next header or the count of bytes taken.
            next = in;
            bitbuf = bb;
            bitcnt = bc;
            out.len = len;
            if (finished) return KAV_OK;
            if (result != KAV_OK) return result;
        }

        // One symbol the careful way: near the end of the input or of the
        // output room, or for a stream that must not be read ahead.
        uint32_t e;
        // Input that ends inside a code is a format error, as is a code with no meaning in the
        // checks below.
        if (!decodeSlow(lit, kLitRootBits, &e)) return KAV_FORMAT_ERR;
        const uint32_t kind = eKind(e);
        if (kind == kLiteral) {
            const kav_c_status_t st = ensure(1);
            if (st != KAV_OK) return st;
            out.data[out.len++] = static_cast<uint8_t>(eValue(e));
            continue;
        }
        if (kind == kEndOfBlock) return KAV_OK;
        if (kind != kLength) return KAV_FORMAT_ERR;
        uint32_t extra;
        if (!getBits(eExtra(e), &extra)) return KAV_FORMAT_ERR;
        const uint32_t length = eValue(e) + extra;
        uint32_t d;
        if (!decodeSlow(dist, kDistRootBits, &d) || eKind(d) != kLength) return KAV_FORMAT_ERR;
        if (!getBits(eExtra(d), &extra)) return KAV_FORMAT_ERR;
        const kav_c_status_t st = copyMatchSlow(length, eValue(d) + extra);
        if (st != KAV_OK) return st;
    }
}

}  // namespace

#if defined(KAV_TEST_HOOKS)
// Exposes the table builder with the root sizes the decoder uses, and gives back through out_used
// how many entries were filled, second-level tables included. The table must have room for the
// largest result of its kind.
kav_c_status_t _kav_inflate_build_table(const uint8_t *lengths, uint32_t n, KavCInflateTableKind_t kind,
                                        uint32_t *table, uint32_t *out_used) {
    KAV_CHECK_PARAM(lengths != nullptr && table != nullptr && out_used != nullptr);
    switch (kind) {
    case KAV_INFLATE_TABLE_LIT:
        KAV_CHECK_PARAM(n <= KAV_HUFFMAN_MAX_SYMBOLS);
        return buildFastTable(lengths, n, SymbolSet::kLitLen, kLitRootBits, table, out_used);
    case KAV_INFLATE_TABLE_DIST:
        KAV_CHECK_PARAM(n <= 32);
        return buildFastTable(lengths, n, SymbolSet::kDist, kDistRootBits, table, out_used);
    case KAV_INFLATE_TABLE_CL:
        KAV_CHECK_PARAM(n <= 19);
        return buildFastTable(lengths, n, SymbolSet::kCodeLength, kClRootBits, table, out_used);
    }
    return KAV_PARAM_ERR;
}
#endif

kav_c_status_t KavCDecompress_Deflater_decompress(void *inStream, uint32_t max_output_size,
                                                  uint8_t **out_data, uint32_t *out_size,
                                                  uint32_t *out_bytes_consumed) {
    KAV_CHECK_PARAM(inStream != nullptr && out_data != nullptr && out_size != nullptr);

    Inflater *z = static_cast<Inflater *>(kav_mem_alloc(sizeof(Inflater)));
    if (z == nullptr) return KAV_MEM_ERR;
    // Only the part in front of the tables is cleared, as each table is built before it is read.
    // It also leaves source as kMemory with mem null, so if the output allocation below fails, the
    // final step leaves the input stream alone.
    std::memset(static_cast<void *>(z), 0, offsetof(Inflater, lit));
    z->stream = inStream;
    kav_bytebuf_init_rule(&z->out, max_output_size, kav_bytebuf_doubled_capacity);
    z->out.capacity = max_output_size < 1024 ? max_output_size : 1024;
    z->out.data = static_cast<uint8_t *>(kav_mem_alloc(z->out.capacity));
    kav_c_status_t st = KAV_OK;
    if (z->out.data == nullptr) st = KAV_MEM_ERR;

    // The input: a memory reader's bytes directly; a stream that can seek
    // back, read in chunks; any other stream, a byte at a time, so that
    // nothing behind the deflate data is taken from it.
    if (st == KAV_OK) {
        const uint8_t *view = nullptr;
        uint32_t viewLen = 0;
        if (KavCMemStream_readerView(inStream, &view, &viewLen)) {
            z->source = Inflater::Source::kMemory;
            z->mem = inStream;
            z->windowBase = z->next = view;
            z->end = view == nullptr ? view : view + viewLen;
        } else {
            z->streamStart = KavCStream_tell(inStream);
            // Seeking to the current position tests whether the stream can go back without moving
            // it. Only then may chunks be read, since the bytes read beyond the deflate data have
            // to be returned at the end.
            const bool seekable = z->streamStart >= 0 && KavCStream_seek(inStream, z->streamStart, 0) == KAV_OK;
            z->source = seekable ? Inflater::Source::kBuffered : Inflater::Source::kExact;
            z->chunk = static_cast<uint8_t *>(kav_mem_alloc(seekable ? kChunk : 1));
            if (z->chunk == nullptr) st = KAV_MEM_ERR;
            z->windowBase = z->next = z->end = z->chunk;
        }
    }

    bool final = false;
    // Blocks share the bit buffer and the output: a block may start in the middle of a byte, and
    // its matches may reach into the output of earlier blocks.
    while (st == KAV_OK && !final) {
        uint32_t header;
        if (!z->getBits(3, &header)) {
            st = KAV_FORMAT_ERR;
            break;
        }
        // The lowest bit marks the last block and the two above it give the type. A header of 5 is
        // a last block of type 2, with its own tables; type 3 is refused.
        final = (header & 1) != 0;
        switch (header >> 1) {
        case 0: st = z->storedBlock(); break;
        case 1:
            z->fixedTables();
            st = z->body();
            break;
        case 2:
            st = z->dynamicTables();
            if (st == KAV_OK) st = z->body();
            break;
        default: st = KAV_FORMAT_ERR; break;
        }
    }

    uint64_t consumed = 0;
    if (st == KAV_OK) {
        // The unused bits of the last byte count as consumed, and whole bytes still in the bit
        // buffer do not. The limit check follows because the count is returned in 32 bits.
        z->alignToByte();
        consumed = z->bytesTaken() - z->bitcnt / 8;
        if (consumed > UINT32_MAX) st = KAV_FORMAT_ERR;
    }
    // Leave the input right behind what was used.
    if (z->source == Inflater::Source::kMemory && z->mem != nullptr) {
        // Never more than the view held: a refusal would be a fault here.
        const uint64_t used = st == KAV_OK ? consumed : z->bytesTaken();
        if (!KavCMemStream_readerAdvance(z->mem, static_cast<uint32_t>(used)) && st == KAV_OK) st = KAV_INTERNAL_ERR;
    } else if (z->source == Inflater::Source::kBuffered && st == KAV_OK) {
        // A chunk may hold data beyond the last block, so the stream is set back to just behind
        // the bytes used. This happens only on success; after an error a buffered stream stays
        // where reading stopped.
        if (KavCStream_seek(inStream, z->streamStart + static_cast<int64_t>(consumed), 0) != KAV_OK)
            st = KAV_IO_ERR;
    }
    kav_mem_free(z->chunk);
    if (st != KAV_OK) {
        // On failure the partial output is discarded and the caller's output variables are left
        // unwritten.
        kav_mem_free(z->out.data);
        kav_mem_free(z);
        return st;
    }
    *out_data = z->out.data;
    *out_size = static_cast<uint32_t>(z->out.len);  // at most the limit
    if (out_bytes_consumed != nullptr) *out_bytes_consumed = static_cast<uint32_t>(consumed);
    // Only the working state is freed here. The output buffer now belongs to the caller, who must
    // release it with kav_mem_free, as the deflate reader does.
    kav_mem_free(z);
    return KAV_OK;
}
