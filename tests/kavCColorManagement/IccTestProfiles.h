// tests/kavCColorManagement/IccTestProfiles.h
#pragma once
// Small ICC profiles and tags built by the tests, big-endian as in the files.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace icctest {

using Bytes = std::vector<uint8_t>;

// High byte first; bits above the low 16 are dropped.
inline void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Signed fixed point with 16 fraction bits: 1.0 becomes 00 01 00 00 and -0.5 becomes FF FF 80 00.
// The step through int32_t keeps the two's complement bits of negative values.
inline void putS15(Bytes &b, double v) { put32(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); }
// Copies exactly four characters, so short signatures need their padding space, as in "XYZ ".
inline void putSig(Bytes &b, const char *t) { b.insert(b.end(), t, t + 4); }

// Type signature and the reserved word.
inline Bytes tagHead(const char *type) {
    Bytes b;
    putSig(b, type);
    put32(b, 0);
    return b;
}

inline Bytes xyzTag(double x, double y, double z) {
    Bytes b = tagHead("XYZ ");
    putS15(b, x);
    putS15(b, y);
    putS15(b, z);
    return b;
}

// The number of parameters is not stored, so params must fit the function type fn.
inline Bytes paraTag(uint16_t fn, const std::vector<double> &params) {
    Bytes b = tagHead("para");
    put16(b, fn);
    put16(b, 0);
    for (double p : params) putS15(b, p);
    return b;
}

// The count may be 0, which ICC reads as the identity; a single entry is a gamma with 8 fraction
// bits, so 0x0200 means 2.0.
inline Bytes curvTag(const std::vector<uint16_t> &entries) {
    Bytes b = tagHead("curv");
    put32(b, static_cast<uint32_t>(entries.size()));
    for (uint16_t e : entries) put16(b, e);
    return b;
}

// A LUT tag: `samples(kind, index)` gives each sample in file order as a raw
// value (0..255 or 0..65535); kind 0 input tables, 1 CLUT, 2 output tables.
template <class Samples>
Bytes lutTag(bool wide, uint8_t in, uint8_t out, uint8_t grid, uint32_t inEntries, uint32_t outEntries,
             Samples samples, const double *matrix = nullptr) {
    Bytes b = tagHead(wide ? "mft2" : "mft1");
    b.push_back(in);
    b.push_back(out);
    b.push_back(grid);
    b.push_back(0);
    // Without a matrix the identity is written: indexes 0, 4 and 8 are the diagonal.
    for (int i = 0; i < 9; ++i) putS15(b, matrix != nullptr ? matrix[i] : (i % 4 == 0 ? 1.0 : 0.0));
    if (wide) {
        put16(b, inEntries);
        put16(b, outEntries);
    } else {
        // mft1 has no length fields and its tables are fixed at 256 entries, so the arguments are
        // overridden.
        inEntries = outEntries = 256;
    }
    const auto put = [&](uint32_t v) {
        if (wide)
            put16(b, v);
        else
            b.push_back(static_cast<uint8_t>(v));
    };
    for (uint32_t i = 0; i < uint32_t{in} * inEntries; ++i) put(samples(0, i));
    uint64_t nodes = 1;
    // One node for each combination of grid positions: 3 inputs on a grid of 2 give 8 nodes, and 3
    // outputs make 24 samples.
    for (int i = 0; i < in; ++i) nodes *= grid;
    for (uint64_t i = 0; i < nodes * out; ++i) put(samples(1, static_cast<uint32_t>(i)));
    for (uint32_t i = 0; i < uint32_t{out} * outEntries; ++i) put(samples(2, i));
    return b;
}

// Linear tables and a CLUT whose nodes hold the given values per output.
inline Bytes linearLut(bool wide, uint8_t in, uint8_t out, uint8_t grid, const std::vector<uint32_t> &clut) {
    const uint32_t top = wide ? 65535 : 255;
    // Two entries, 0 and 65535, already describe a straight line in the wide form.
    const uint32_t entries = wide ? 2 : 256;
    return lutTag(wide, in, out, grid, entries, entries, [&](int kind, uint32_t i) -> uint32_t {
        // A list shorter than the CLUT is repeated, so one value per output fills every node
        // alike. It must not be empty, because of the modulo.
        if (kind == 1) return clut[i % clut.size()];
        return wide ? (i % entries == 0 ? 0 : top) : i % entries;
    });
}

// Three inputs and outputs, 2 grid points: the identity.
inline Bytes identityLut(bool wide) {
    std::vector<uint32_t> clut;
    const uint32_t top = wide ? 65535 : 255;
    // The first input varies slowest, so it is the top bit of the node number: node 5, binary 101,
    // holds top, 0, top.
    for (uint32_t node = 0; node < 8; ++node) {
        clut.push_back((node >> 2) * top);
        clut.push_back(((node >> 1) & 1) * top);
        clut.push_back((node & 1) * top);
    }
    return linearLut(wide, 3, 3, 2, clut);
}

inline Bytes profileOf(const std::vector<std::pair<std::string, Bytes>> &tags, const char *space = "RGB ",
                       const char *pcs = "XYZ ", const char *cls = "mntr") {
    Bytes body, table;
    // Offsets count from the start of the profile: 128 bytes of header, 4 of tag count and 12 for
    // each table entry, so six tags start at 204.
    const uint32_t start = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
    // Each tag begins on a multiple of 4, with zeros filling the gap, while the table keeps the
    // unpadded size: a 14-byte tag is listed as 14 and the next starts 16 further on.
    for (const auto &[sig, data] : tags) {
        while (body.size() % 4) body.push_back(0);
        putSig(table, sig.c_str());
        put32(table, start + static_cast<uint32_t>(body.size()));
        put32(table, static_cast<uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes p;
    // The total size comes first in the file but is known only once the body is complete.
    put32(p, start + static_cast<uint32_t>(body.size()));
    putSig(p, "none");
    p.push_back(2);
    p.push_back(0x10);
    p.push_back(0);
    p.push_back(0);
    putSig(p, cls);
    putSig(p, space);
    putSig(p, pcs);
    // Zeros fill bytes 24 to 35 so that the "acsp" mark lands at its fixed offset, 36.
    p.resize(36, 0);
    putSig(p, "acsp");
    p.resize(128, 0);
    put32(p, static_cast<uint32_t>(tags.size()));
    p.insert(p.end(), table.begin(), table.end());
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The sRGB colourants adapted to D50 and the given tone curves.
inline Bytes matrixTrcProfile(const Bytes &r, const Bytes &g, const Bytes &b) {
    // The three colourants add up to 0.9643, 1.0, 0.8251, the D50 white, so full red, green and
    // blue give white.
    return profileOf({{"rXYZ", xyzTag(0.4361, 0.2225, 0.0139)},
                      {"gXYZ", xyzTag(0.3851, 0.7169, 0.0971)},
                      {"bXYZ", xyzTag(0.1431, 0.0606, 0.7141)},
                      {"rTRC", r},
                      {"gTRC", g},
                      {"bTRC", b}});
}

}  // namespace icctest
