// Helpers of the compression tests: bit-exact stream building, decoding
// through several kinds of input stream, sample inputs and python3's zlib
// as the oracle.
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kavcomp {

using Bytes = std::vector<uint8_t>;

// Packs values least significant bit first and Huffman codes most
// significant bit first, as deflate does.
class BitBuilder {
public:
    void bits(uint32_t value, uint32_t count);
    void code(uint32_t code, uint32_t length);
    Bytes take();  // pads the last byte with zeros

private:
    Bytes out_;
    uint32_t acc_ = 0;
    uint32_t count_ = 0;
};

// How the inflater is fed: a memory reader (read in place), a raw stream
// over one (cannot seek: read a byte at a time), and seekable streams that
// answer with at most a few kilobytes or three bytes per read.
enum class StreamKind { kMemory, kUnseekable, kSeekable, kSeekableTiny };
inline constexpr StreamKind kAllStreamKinds[] = {StreamKind::kMemory, StreamKind::kUnseekable,
                                                 StreamKind::kSeekable, StreamKind::kSeekableTiny};
const char *kindName(StreamKind kind);

struct Decoded {
    kav_c_status_t status = KAV_ERR;
    Bytes output;
    uint32_t consumed = 0;
    uint64_t positionAfter = 0;  // bytes of the input taken from the stream
};
Decoded inflateVia(StreamKind kind, const Bytes &input, uint32_t limit);

// Text, runs, random and image-like data of several sizes; the oracle
// maker (tools/oracles) makes the same ones for its zlib samples, so the two
// change together.
std::vector<Bytes> sampleInputs();

struct PyCompressed {
    size_t input;
    int wbits;  // negative: raw deflate; positive: zlib frame
    std::string label;
    Bytes data;
};
// Every sample through python3's zlib at levels 0-9 and the strategies
// filtered, huffman-only, rle and fixed, raw and framed (an oracle file made
// at build time), read once per test program.
bool pythonSamples(std::vector<PyCompressed> *out);

struct PyDecoded {
    bool ok = false;
    Bytes output;
    uint32_t consumed = 0;
};
// zlib.decompress of each input with the given wbits; false output entries
// where zlib refused the data.
bool pythonDecompressAll(const std::vector<Bytes> &inputs, int wbits, std::vector<PyDecoded> *out);

}  // namespace kavcomp
