// bench/support/KavBenchSupport.cpp
#include "KavBenchSupport.h"

#include <cstdio>

namespace kavbench {

// Appends blocks of up to 64 KiB until fread returns 0, so an error midway yields the bytes read
// up to there.
std::vector<uint8_t> readAll(const std::string &path) {
    std::vector<uint8_t> v;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

}  // namespace kavbench
