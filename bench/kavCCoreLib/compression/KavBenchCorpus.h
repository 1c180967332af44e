// Inputs of the compression and checksum benchmarks. compare_zlib.py beside
// this file builds exactly the same bytes for python3's zlib.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kavbench {

class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t s_;
};

inline constexpr size_t kTextSize = 2u << 20;
inline constexpr size_t kImageSize = 2u << 20;
inline constexpr size_t kRandomSize = 1u << 20;

// Words drawn at random: text-like, compresses about 3:1.
inline std::vector<uint8_t> textCorpus() {
    static const char *const words[] = {"the ",   "quick ",   "brown ", "fox ",    "jumps ",  "over ",
                                        "lazy ",  "dog ",     "pixel ", "window ", "frame ",  "remote ",
                                        "desk ",  "viewer ",  "box, ",  "link. ",  "\n",      "deflate ",
                                        "table ", "huffman ", "code ",  "length ", "distance ", "block "};
    SplitMix rng(1);
    std::vector<uint8_t> v;
    while (v.size() < kTextSize) {
        const char *w = words[rng.next() % 24];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(kTextSize);
    return v;
}

// Rows of three-channel gradients with sparse one-bit noise, as picture
// data looks before PNG filtering.
inline std::vector<uint8_t> imageCorpus() {
    SplitMix rng(2);
    std::vector<uint8_t> v(kImageSize);
    const size_t row = 3072;
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < kImageSize; ++i) {
        const size_t x = i % row, y = i / row;
        if (i % 64 == 0) {
            a = rng.next();
            b = rng.next();
        }
        uint8_t value = static_cast<uint8_t>((x / 3 + y + 40 * (x % 3)) & 0xFF);
        if (((a & b) >> (i % 64)) & 1) value ^= 1;
        v[i] = value;
    }
    return v;
}

inline std::vector<uint8_t> randomCorpus() {
    SplitMix rng(3);
    std::vector<uint8_t> v(kRandomSize);
    for (size_t i = 0; i < kRandomSize; i += 8) {
        const uint64_t r = rng.next();
        for (size_t k = 0; k < 8; ++k) v[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    return v;
}

// Raw deflate of the data by python3's zlib at `level`, so both decoders
// read the same stream; empty when python3 cannot run.
inline std::vector<uint8_t> zlibRawDeflate(const std::vector<uint8_t> &data, int level) {
    char path[] = "/tmp/kavbench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    const std::string cmd = std::string("python3 -c \"import sys,zlib; c=zlib.compressobj(") + std::to_string(level) +
                            ", zlib.DEFLATED, -15); d=open(sys.argv[1],'rb').read(); "
                            "sys.stdout.buffer.write(c.compress(d)+c.flush())\" " + path;
    std::vector<uint8_t> out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        if (pclose(p) != 0) out.clear();
    }
    std::remove(path);
    return out;
}

}  // namespace kavbench
