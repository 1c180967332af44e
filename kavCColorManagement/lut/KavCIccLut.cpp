// kavCColorManagement/lut/KavCIccLut.cpp
#include "kavCColorManagement/lut/KavCIccLut.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// Turns an ICC lut8 or lut16 tag into tables of doubles and evaluates colours through them.
// Parsing checks the counts and the total size before it allocates, then fills a local record that
// reaches the caller only when complete. Applying runs the matrix, the input tables, the grid and
// the output tables in that order, changing nothing in the record. The grid step has two forms,
// one for three inputs and one for any other count, and both take their cell from the same helper.
constexpr uint32_t kSigMft1 = 0x6D667431;  // 'mft1'
constexpr uint32_t kSigMft2 = 0x6D667432;  // 'mft2'

// 0..1; NaN reads as 0 so that no index is ever made from it.
double clamp01(double v) { return !(v > 0.0) ? 0.0 : (v < 1.0 ? v : 1.0); }

// Linear interpolation between the two entries around v. With size 5 and v = 0.3, t is 1.2, so the
// result is 0.8 * table[1] + 0.2 * table[2].
double interpolate1D(const double *table, uint32_t size, double v) {
    if (size == 1) return table[0];
    const double t = (size - 1) * clamp01(v);
    const uint32_t i = static_cast<uint32_t>(t);  // t >= 0: truncation is floor
    // At v = 1 the index is the last entry, and table[i + 1] would lie past the end.
    if (i >= size - 1) return table[size - 1];
    const double f = t - i;
    return (1.0 - f) * table[i] + f * table[i + 1];
}

// Reads `count` samples of `bytes` bytes each from *pos into dst, normalised.
void readSamples(const uint8_t **pos, uint32_t bytes, size_t count, double *dst) {
    const uint8_t *p = *pos;
    // Either width maps its largest code to exactly 1.0. Nothing is bounds-checked here: the
    // caller must have proved that count * bytes bytes remain.
    if (bytes == 1) {
        for (size_t i = 0; i < count; ++i) dst[i] = p[i] / 255.0;
    } else {
        for (size_t i = 0; i < count; ++i) dst[i] = kav_load_be16(p + 2 * i) / 65535.0;
    }
    *pos = p + count * bytes;
}

double **allocTables(uint32_t count, uint32_t entries) {
    double **tables = static_cast<double **>(kav_mem_alloc(sizeof(double *) * count));
    if (tables == nullptr) return nullptr;
    // All entries are nulled before the first allocation, so a set that fails halfway can still be
    // walked and freed.
    for (uint32_t i = 0; i < count; ++i) tables[i] = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        tables[i] = static_cast<double *>(kav_mem_alloc(sizeof(double) * entries));
        if (tables[i] == nullptr) return tables;  // the caller sees the null and frees the rest
    }
    return tables;
}

void freeTables(double **tables, uint32_t count) {
    if (tables == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) kav_mem_free(tables[i]);
    kav_mem_free(tables);
}

// Tells a full set from the partial one that allocTables returns when memory runs out.
bool tablesComplete(double **tables, uint32_t count) {
    if (tables == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (tables[i] == nullptr) return false;
    return true;
}

// The cell of a coordinate on a grid of g points: its lower index and the
// fraction towards the next (0 on a grid of one point).
void cellOf(uint32_t g, double value, uint32_t *idx, double *r) {
    if (g == 1) {
        *idx = 0;
        *r = 0.0;
        return;
    }
    const double u = (g - 1) * clamp01(value);
    uint32_t i = static_cast<uint32_t>(u);
    // At value 1 the lower index steps back one cell, so that index + 1 stays on the grid: with g
    // = 17, u is 16, the index becomes 15 and the fraction 1.
    if (i > g - 2) i = g - 2;
    *idx = i;
    *r = clamp01(u - i);
}

// Walks from corner C000 to C111 along three cell edges, taking the axis with the largest fraction
// first, so four nodes are read instead of eight. For fractions 0.6, 0.3, 0.1 the path is C000,
// C100, C110, C111 with weights 0.4, 0.3, 0.2, 0.1. It needs exactly three inputs.
void tetrahedral(const KavCIccLut_t *lut, const double *in, double *out) {
    const uint32_t g = lut->gridPoints;
    const uint32_t oc = lut->outputChannels;
    uint32_t idx[3], step[3];
    double r[3];
    for (int d = 0; d < 3; ++d) {
        cellOf(g, in[d], &idx[d], &r[d]);
        // A grid of one point has no neighbour; a zero step keeps every corner on that node.
        step[d] = g == 1 ? 0 : 1;
    }
    // Strides in doubles: the first input varies slowest, and the oc values of a node lie side by
    // side.
    const size_t sx = size_t{g} * g * oc, sy = size_t{g} * oc, sz = oc;
    const double *c000 = lut->clut + idx[0] * sx + idx[1] * sy + idx[2] * sz;
    const size_t dx = step[0] * sx, dy = step[1] * sy, dz = step[2] * sz;
    const double rx = r[0], ry = r[1], rz = r[2];
    for (uint32_t k = 0; k < oc; ++k) {
        const double C000 = c000[k], C111 = c000[dx + dy + dz + k];
        double v;
        // The branches order the three fractions. On a tie the neighbouring orders give the same
        // value, since the corner they differ in gets weight zero.
        if (ry <= rx) {
            if (rz <= ry) {
                const double C100 = c000[dx + k], C110 = c000[dx + dy + k];
                v = rx * (C100 - C000) + ry * (C110 - C100) + rz * (C111 - C110);
            } else if (rz <= rx) {
                const double C100 = c000[dx + k], C101 = c000[dx + dz + k];
                v = rx * (C100 - C000) + rz * (C101 - C100) + ry * (C111 - C101);
            } else {
                const double C001 = c000[dz + k], C101 = c000[dx + dz + k];
                v = rz * (C001 - C000) + rx * (C101 - C001) + ry * (C111 - C101);
            }
        } else {
            if (rz <= rx) {
                const double C010 = c000[dy + k], C110 = c000[dx + dy + k];
                v = ry * (C010 - C000) + rx * (C110 - C010) + rz * (C111 - C110);
            } else if (rz <= ry) {
                const double C010 = c000[dy + k], C011 = c000[dy + dz + k];
                v = ry * (C010 - C000) + rz * (C011 - C010) + rx * (C111 - C011);
            } else {
                const double C001 = c000[dz + k], C011 = c000[dy + dz + k];
                v = rz * (C001 - C000) + ry * (C011 - C001) + rx * (C111 - C011);
            }
        }
        out[k] = C000 + v;
    }
}

// Sums all 2^n corners of the cell, at most 256 for eight inputs, each weighted by the product of
// its per-axis fractions. With two inputs and fractions 0.25 and 0.5, corner 2 is up on the first
// axis and down on the second, so it weighs 0.25 * 0.5 = 0.125.
void multilinear(const KavCIccLut_t *lut, const double *in, double *out) {
    const uint32_t g = lut->gridPoints;
    const uint32_t n = lut->inputChannels;
    const uint32_t oc = lut->outputChannels;
    uint32_t idx[KAV_ICC_LUT_MAX_CHANNELS];
    double r[KAV_ICC_LUT_MAX_CHANNELS];
    for (uint32_t d = 0; d < n; ++d) cellOf(g, in[d], &idx[d], &r[d]);
    for (uint32_t k = 0; k < oc; ++k) out[k] = 0.0;
    for (uint32_t corner = 0; corner < (1u << n); ++corner) {
        double w = 1.0;
        size_t node = 0;
        for (uint32_t d = 0; d < n; ++d) {
            const bool up = ((corner >> (n - 1 - d)) & 1) != 0;
            uint32_t i = idx[d] + (up ? 1 : 0);
            // Only a grid of one point gets here with i too large, as cellOf otherwise leaves room
            // for the step up.
            if (i > g - 1) i = g - 1;
            // Builds the node number digit by digit in base g, first input most significant:
            // indices 1 and 2 on a grid of 3 give node 5.
            node = node * g + i;
            w *= up ? r[d] : 1.0 - r[d];
        }
        if (w == 0.0) continue;
        const double *c = lut->clut + node * oc;
        for (uint32_t k = 0; k < oc; ++k) out[k] += w * c[k];
    }
}

}  // namespace

// Once the tag is long enough the output record is zeroed, and it stays zeroed on any later
// failure. The zeroing frees nothing, so a record that still owns tables must be destroyed before
// it is passed in again.
kav_c_status_t KavCIccLut_parse(const uint8_t *tagData, uint32_t tagSize, KavCIccLut_t *out_lut) {
    if (tagData == nullptr || out_lut == nullptr) return KAV_PARAM_ERR;
    if (tagSize < 48) return KAV_FORMAT_ERR;
    std::memset(out_lut, 0, sizeof *out_lut);
    const uint32_t type = kav_load_be32(tagData);
    if (type != kSigMft1 && type != kSigMft2) return KAV_FORMAT_ERR;
    const uint32_t in = tagData[8], outc = tagData[9], grid = tagData[10];
    if (outc < 1 || outc > KAV_ICC_LUT_MAX_CHANNELS) return KAV_FORMAT_ERR;
    if (in < 1 || in > KAV_ICC_LUT_MAX_CHANNELS) return KAV_FORMAT_ERR;
    if (grid < 1) return KAV_FORMAT_ERR;

    KavCIccLut_t lut;
    std::memset(&lut, 0, sizeof lut);
    for (int i = 0; i < 9; ++i)
        lut.matrix.m[i / 3][i % 3] =
            KavCIcc_s15Fixed16ToDouble(static_cast<int32_t>(kav_load_be32(tagData + 12 + 4 * i)));
    // The defaults are those of 'mft1': 256 one-byte entries per table. 'mft2' stores its own
    // table sizes in four more header bytes.
    uint32_t inEntries = 256, outEntries = 256, sample = 1, header = 48;
    if (type == kSigMft2) {
        if (tagSize < 52) return KAV_FORMAT_ERR;
        inEntries = kav_load_be16(tagData + 48);
        outEntries = kav_load_be16(tagData + 50);
        if (inEntries == 0 || outEntries == 0) return KAV_FORMAT_ERR;
        sample = 2;
        header = 52;
        lut.isLut16 = true;
    }
    uint64_t nodes = 1;
    for (uint32_t d = 0; d < in; ++d) {
        // Dividing the limit tests the product before it is formed. With 33 grid points five
        // inputs pass (39,135,393 nodes), and a sixth is refused.
        if (nodes > KAV_ICC_LUT_MAX_NODES / grid) return KAV_FORMAT_ERR;
        nodes *= grid;
    }
    const uint64_t clutValues = nodes * outc;
    // Summed in 64 bits so that it cannot wrap. An 'mft1' tag with 3 inputs, 3 outputs and 17 grid
    // points needs 48 + 768 + 14739 + 768 = 16323 bytes. This one check covers all the reads
    // below.
    const uint64_t need = header + uint64_t{sample} * (uint64_t{in} * inEntries + clutValues + uint64_t{outc} * outEntries);
    if (need > tagSize) return KAV_FORMAT_ERR;

    lut.inputChannels = static_cast<uint8_t>(in);
    lut.outputChannels = static_cast<uint8_t>(outc);
    lut.gridPoints = static_cast<uint8_t>(grid);
    lut.inputTableSize = inEntries;
    lut.outputTableSize = outEntries;
    // The channel counts must be set before this guard can run, because destroy uses them to walk
    // the table arrays.
    auto undo = kav::scope_exit([&] { KavCIccLut_destroy(&lut); });
    lut.inputTables = allocTables(in, inEntries);
    if (!tablesComplete(lut.inputTables, in)) return KAV_MEM_ERR;
    lut.outputTables = allocTables(outc, outEntries);
    if (!tablesComplete(lut.outputTables, outc)) return KAV_MEM_ERR;
    lut.clut = static_cast<double *>(kav_mem_alloc(sizeof(double) * static_cast<size_t>(clutValues)));
    if (lut.clut == nullptr) return KAV_MEM_ERR;

    const uint8_t *pos = tagData + header;
    // The order of the reads is the layout of the tag: input tables, grid, output tables, with pos
    // carried from one to the next.
    for (uint32_t i = 0; i < in; ++i) readSamples(&pos, sample, inEntries, lut.inputTables[i]);
    readSamples(&pos, sample, static_cast<size_t>(clutValues), lut.clut);
    for (uint32_t i = 0; i < outc; ++i) readSamples(&pos, sample, outEntries, lut.outputTables[i]);
    // From here the tables belong to the caller's record; the guard would otherwise free them on
    // return.
    undo.release();
    *out_lut = lut;
    return KAV_OK;
}

void KavCIccLut_destroy(KavCIccLut_t *lut) {
    if (lut == nullptr) return;
    freeTables(lut->inputTables, lut->inputChannels);
    freeTables(lut->outputTables, lut->outputChannels);
    kav_mem_free(lut->clut);
    // Clearing the pointers and counts lets a second call find nothing to free.
    std::memset(lut, 0, sizeof *lut);
}

// The input is copied to a local array before anything is written, and output is filled last, so
// both may point to the same array.
kav_c_status_t KavCIccLut_apply(const KavCIccLut_t *lut, const double *input, double *output) {
    if (lut == nullptr || input == nullptr || output == nullptr) return KAV_PARAM_ERR;
    const uint32_t in = lut->inputChannels, oc = lut->outputChannels;
    // A record that no parse filled has no tables to index.
    if (in < 1 || in > KAV_ICC_LUT_MAX_CHANNELS || oc < 1 || oc > KAV_ICC_LUT_MAX_CHANNELS || lut->gridPoints < 1 ||
        lut->inputTableSize == 0 || lut->outputTableSize == 0 || lut->clut == nullptr ||
        lut->inputTables == nullptr || lut->outputTables == nullptr)
        return KAV_PARAM_ERR;
    double v[KAV_ICC_LUT_MAX_CHANNELS];
    if (in == 3) {
        KavCIccXyz_t x = {input[0], input[1], input[2]}, y;
        // The matrix can push values outside 0..1; the table lookup that follows clamps them.
        KavCIccPcs_matrix3ApplyXyz(&lut->matrix, &x, &y);
        v[0] = y.x;
        v[1] = y.y;
        v[2] = y.z;
    } else {
        for (uint32_t i = 0; i < in; ++i) v[i] = input[i];
    }
    for (uint32_t i = 0; i < in; ++i) v[i] = interpolate1D(lut->inputTables[i], lut->inputTableSize, v[i]);
    double c[KAV_ICC_LUT_MAX_CHANNELS];
    if (in == 3)
        tetrahedral(lut, v, c);
    else
        multilinear(lut, v, c);
    for (uint32_t k = 0; k < oc; ++k) output[k] = interpolate1D(lut->outputTables[k], lut->outputTableSize, c[k]);
    return KAV_OK;
}
