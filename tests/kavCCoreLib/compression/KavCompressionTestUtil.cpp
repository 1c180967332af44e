/*
 * Feeds compressed bytes to the inflater through different input streams and reports its status,
 * output and how far it read, so that tests can compare these with python3's zlib. Compressed
 * input comes either from a bit packer or from prepared zlib samples. The exchange with python is
 * binary: blocks travel over standard input behind little-endian 32-bit lengths, and the answers
 * come back as records that are parsed here. The prepared samples are kept in a function-level
 * static, so later calls copy them instead of reading them again.
 */
#include "KavCompressionTestUtil.h"

#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestSupport.h"

#include <cstring>

namespace kavcomp {

// Bits enter the accumulator from its low end: bits(5, 3) then bits(3, 2) leaves 5 | 3 << 3 = 29
// with five bits pending. A byte moves to the output only when its eighth bit arrives, so pending
// bits carry over between calls.
void BitBuilder::bits(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        acc_ |= ((value >> i) & 1u) << count_;
        if (++count_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ = 0;
            count_ = 0;
        }
    }
}

// Sends the top bit of the code first, one bit per call: code(6, 3) emits 1, 1, 0, which bits()
// stores as the value 3.
void BitBuilder::code(uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) bits((code >> i) & 1u, 1);
}

// Flushes a partial byte, if there is one, and resets all state, so the builder can start a new
// stream afterwards.
Bytes BitBuilder::take() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    count_ = 0;
    Bytes b;
    b.swap(out_);
    return b;
}

const char *kindName(StreamKind kind) {
    switch (kind) {
    case StreamKind::kMemory: return "memory reader";
    case StreamKind::kUnseekable: return "unseekable stream";
    case StreamKind::kSeekable: return "seekable stream";
    case StreamKind::kSeekableTiny: return "seekable stream of 3-byte reads";
    }
    return "?";
}

namespace {

// A seekable stream over bytes that answers every read with at most
// `chunk` bytes.
struct SeekStream {
    // Must stay the first member: the callbacks get a pointer to the stream and cast it back to
    // SeekStream.
    kav_c_stream stream;
    const uint8_t *data;
    int64_t size;
    int64_t pos;
    int32_t chunk;
};

int32_t ssIsOpen(void *) { return KAV_OK; }
// The request is cut to the bytes left and then to the chunk: with 2 bytes left, a chunk of 3 and
// a request for 100, it returns 2. At the end it returns 0, which is not an error.
int32_t ssRead(void *s, void *buf, int32_t size) {
    SeekStream *m = static_cast<SeekStream *>(s);
    int64_t n = m->size - m->pos;
    if (n > size) n = size;
    if (n > m->chunk) n = m->chunk;
    if (n <= 0) return 0;
    std::memcpy(buf, m->data + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<int32_t>(n);
}
int64_t ssTell(void *s) { return static_cast<SeekStream *>(s)->pos; }
int32_t ssSeek(void *s, int64_t offset, int32_t origin) {
    SeekStream *m = static_cast<SeekStream *>(s);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m->pos : m->size;
    // Seeking exactly to the end is allowed. A refused seek leaves the position alone, for example
    // offset -5 from position 4.
    if (base + offset < 0 || base + offset > m->size) return KAV_IO_SEEK_ERR;
    m->pos = base + offset;
    return KAV_OK;
}
int32_t ssError(void *) { return 0; }

kav_c_stream_vtbl kSeekVtbl = {nullptr, ssIsOpen, ssRead, nullptr, ssTell, ssSeek,
                               nullptr, ssError,  nullptr, nullptr, nullptr, nullptr};

}  // namespace

Decoded inflateVia(StreamKind kind, const Bytes &input, uint32_t limit) {
    Decoded d;
    uint8_t *out = nullptr;
    uint32_t outLen = 0;
    const uint8_t *data = input.empty() ? nullptr : input.data();
    const uint32_t size = static_cast<uint32_t>(input.size());
    // Created for every kind, since the unseekable stream wraps it; the seekable kinds read the
    // same bytes through their own struct instead.
    void *mem = KavCMemStream_createReader(data, size);
    void *raw = nullptr;
    SeekStream seek{{&kSeekVtbl, nullptr}, data, size, 0, kind == StreamKind::kSeekableTiny ? 3 : 5000};
    void *stream = mem;
    if (kind == StreamKind::kUnseekable) {
        KavCStream_raw_create(&raw);
        KavCStream_set_base(raw, mem);
        stream = raw;
    } else if (kind == StreamKind::kSeekable || kind == StreamKind::kSeekableTiny) {
        stream = &seek;
    }
    d.status = KavCDecompress_Deflater_decompress(stream, limit, &out, &outLen, &d.consumed);
    // The output buffer belongs to the caller only after success, so it is copied and freed in
    // this branch alone.
    if (d.status == KAV_OK) {
        d.output.assign(out, out + outLen);
        kav_mem_free(out);
    }
    if (kind == StreamKind::kSeekable || kind == StreamKind::kSeekableTiny)
        d.positionAfter = static_cast<uint64_t>(seek.pos);
    else
        d.positionAfter = static_cast<KavCMemStream_t *>(mem)->pos;
    // The raw stream goes first because it reads through the memory reader.
    KavCStream_raw_delete(&raw);
    KavCMemStream_delete(&mem);
    return d;
}

std::vector<Bytes> sampleInputs() {
    std::vector<Bytes> v;
    kavtest::Rng rng(2024);
    v.push_back({});
    v.push_back({'x'});
    const std::string hello = "hello, hello, hello world";
    v.push_back(Bytes(hello.begin(), hello.end()));
    {
        static const char *const words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                            "dog ", "deflate ", "window ", "\n", "inflate, ", "table "};
        Bytes t;
        // Stops at the first word that reaches 120000 bytes, so the text may run a few bytes over.
        while (t.size() < 120000) {
            const char *w = words[rng.below(13)];
            t.insert(t.end(), w, w + std::strlen(w));
        }
        v.push_back(std::move(t));
    }
    {
        Bytes r(70000);
        rng.fill(r.data(), r.size());
        v.push_back(std::move(r));
    }
    v.push_back(Bytes(300000, 0));
    {
        Bytes img;  // rows of a smooth gradient with noise, as filtered image data looks
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 800; ++x) img.push_back(static_cast<uint8_t>((x / 3 + y) ^ (rng.below(4) == 0)));
        v.push_back(std::move(img));
    }
    {
        Bytes small(50000);
        for (auto &b : small) b = static_cast<uint8_t>('a' + rng.below(3));
        v.push_back(std::move(small));
    }
    {
        Bytes far;  // a block repeated just inside and just outside the window
        Bytes block(300);
        rng.fill(block.data(), block.size());
        far.insert(far.end(), block.begin(), block.end());
        // Padding to 32768 puts the second copy exactly 32768 bytes after the first, the longest
        // distance deflate can express.
        far.resize(32768, 7);
        far.insert(far.end(), block.begin(), block.end());
        // The third copy starts 300 + 32769 = 33069 bytes after the second, too far for a match to
        // reach back.
        far.resize(far.size() + 32769, 9);
        far.insert(far.end(), block.begin(), block.end());
        v.push_back(std::move(far));
    }
    return v;
}

namespace {

void putU32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t getU32(const std::string &s, size_t &pos) {
    uint32_t v = 0;
    // Going through uint8_t stops a negative char from sign-extending over the higher bytes.
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[pos + i])) << (8 * i);
    pos += 4;
    return v;
}

std::string packInputs(const std::vector<Bytes> &inputs) {
    std::string in;
    for (const Bytes &b : inputs) {
        putU32(in, static_cast<uint32_t>(b.size()));
        in.append(b.begin(), b.end());
    }
    return in;
}

// Reads the records that packInputs writes until standard input is used up; put() answers in the
// same length-then-bytes form.
const char kPyHelpers[] = R"PY(
import sys, struct, zlib
data = sys.stdin.buffer.read()
inputs = []
pos = 0
while pos < len(data):
    (n,) = struct.unpack_from('<I', data, pos)
    pos += 4
    inputs.append(data[pos:pos + n])
    pos += n
out = sys.stdout.buffer
def put(b):
    out.write(struct.pack('<I', len(b)))
    out.write(b)
)PY";

}  // namespace

bool pythonSamples(std::vector<PyCompressed> *out) {
    static std::vector<PyCompressed> cache;
    static bool made = false;
    if (!made) {
        const auto cases = kavtest::oracleCases("zlib_samples", 6, 200);
        for (const auto &c : cases) {
            PyCompressed p;
            p.input = std::stoul(c[0]);
            p.wbits = std::stoi(c[1]);
            p.label = "level " + c[2] + " memory " + c[3] + " strategy " + c[4] + " wbits " + c[1] + " input " + c[0];
            const std::string data = kavtest::oracleBytes(c[5]);
            p.data.assign(data.begin(), data.end());
            cache.push_back(std::move(p));
        }
        // An empty result is not marked as made, so the next call tries again and this one returns
        // false.
        made = !cache.empty();
    }
    *out = cache;
    return made;
}

namespace {

// Each record is a success byte, a 32-bit consumed count, a 32-bit length and that many output
// bytes. Leftover bytes too few for the 9-byte header make the result false.
bool parseDecoded(const std::string &result, std::vector<PyDecoded> *out) {
    size_t pos = 0;
    while (pos + 9 <= result.size()) {
        PyDecoded d;
        d.ok = result[pos++] == 1;
        d.consumed = getU32(result, pos);
        const uint32_t n = getU32(result, pos);
        d.output.assign(result.begin() + static_cast<ptrdiff_t>(pos), result.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
        out->push_back(std::move(d));
    }
    return pos == result.size();
}

}  // namespace

// An input that zlib refuses still yields a record, with zero counts, so results stay in step with
// the inputs. For accepted input the consumed count is simply the whole input length.
bool pythonDecompressAll(const std::vector<Bytes> &inputs, int wbits, std::vector<PyDecoded> *out) {
    const std::string script = std::string(kPyHelpers) + "wbits = " + std::to_string(wbits) + R"PY(
for b in inputs:
    try:
        r, ok = zlib.decompress(b, wbits), True
    except zlib.error:
        r, ok = b'', False
    out.write(bytes([1 if ok else 0]))
    out.write(struct.pack('<I', len(b) if ok else 0))
    put(r)
)PY";
    std::string result;
    if (!kavtest::runPython(script, packInputs(inputs), &result)) return false;
    return parseDecoded(result, out);
}

}  // namespace kavcomp
