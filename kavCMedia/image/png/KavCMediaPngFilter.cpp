// kavCMedia/image/png/KavCMediaPngFilter.cpp
#include "kavCMedia/image/png/KavCMediaPngFilter.h"

#include "kavCCoreLib/asserts/KavCCheck.h"

namespace {

// Branch-free Paeth on ints: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
inline int paethFast(int a, int b, int c) {
    // The predictor estimates a + b - c and picks the neighbour nearest to it; the estimate minus
    // a is b - c, and so on. For a = 10, b = 20, c = 15 the distances are 5, 5 and 0, so the
    // result is c.
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    const int bc = pb <= pc ? b : c;
    // Ties go to a, then b, then c, the order PNG prescribes. A strict comparison would pick other
    // neighbours and decode wrong bytes.
    return pa <= pb && pa <= pc ? a : bc;
}

// The reconstruction loops, with the distance a compile-time constant for
// the common pixel sizes so that each byte lane runs in registers.
template <uint32_t kBpp>
void unfilterSub(uint8_t *row, uint32_t n, uint32_t bpp) {
    // kBpp 0 stands for a distance known only at run time.
    const uint32_t d = kBpp != 0 ? kBpp : bpp;
    // Must run front to back, as row[i - d] has to be the reconstructed byte. The first d bytes
    // have no left neighbour and stay as they are.
    for (uint32_t i = d; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - d]);
}

template <uint32_t kBpp>
void unfilterAverage(uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp) {
    const uint32_t d = kBpp != 0 ? kBpp : bpp;
    // Capped at n, so that a row shorter than one pixel does not make the leading loop run past
    // its end.
    const uint32_t lead = d < n ? d : n;
    if (prev == nullptr) {
        for (uint32_t i = lead; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - d] >> 1));
        return;
    }
    for (uint32_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    // The sum is formed as int and not cut to a byte before halving: 200 and 100 give 150, where a
    // wrapped sum would give 22.
    for (uint32_t i = lead; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - d] + prev[i]) >> 1));
}

template <uint32_t kBpp>
void unfilterPaeth(uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp) {
    const uint32_t d = kBpp != 0 ? kBpp : bpp;
    const uint32_t lead = d < n ? d : n;
    if (prev == nullptr) {  // b = c = 0: the predictor is a
        for (uint32_t i = lead; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - d]);
        return;
    }
    // With a and c both 0, the predictor comes out as b, so the first pixel needs only the byte
    // above.
    for (uint32_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    for (uint32_t i = lead; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paethFast(row[i - d], prev[i], prev[i - d]));
}

template <uint32_t kBpp>
void unfilterWith(uint8_t type, uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp) {
    // Type 2 does not arrive here; unfilterRow handles it before choosing a distance.
    switch (type) {
    case 1: unfilterSub<kBpp>(row, n, bpp); break;
    case 3: unfilterAverage<kBpp>(row, prev, n, bpp); break;
    case 4: unfilterPaeth<kBpp>(row, prev, n, bpp); break;
    default: break;
    }
}

// The filters out of place, front to back, with the distance a
// compile-time constant for the common pixel sizes: no step waits on the
// one before, so the loops run at the speed of the memory.
template <uint32_t kBpp>
void filterInto(uint8_t type, uint8_t *dst, const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp) {
    const uint32_t d = kBpp != 0 ? kBpp : bpp;
    const uint32_t lead = d < n ? d : n;
    switch (type) {
    case 1:
        for (uint32_t i = 0; i < lead; ++i) dst[i] = row[i];
        for (uint32_t i = lead; i < n; ++i) dst[i] = static_cast<uint8_t>(row[i] - row[i - d]);
        break;
    case 2:
        // prev is read from here on for types 2 to 4, so it must be a real row of n bytes.
        // filterRowInto replaces those types when there is no row above.
        for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(row[i] - prev[i]);
        break;
    case 3:
        for (uint32_t i = 0; i < lead; ++i) dst[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        for (uint32_t i = lead; i < n; ++i) dst[i] = static_cast<uint8_t>(row[i] - ((row[i - d] + prev[i]) >> 1));
        break;
    case 4:
        for (uint32_t i = 0; i < lead; ++i) dst[i] = static_cast<uint8_t>(row[i] - prev[i]);
        for (uint32_t i = lead; i < n; ++i)
            dst[i] = static_cast<uint8_t>(row[i] - paethFast(row[i - d], prev[i], prev[i - d]));
        break;
    default:
        for (uint32_t i = 0; i < n; ++i) dst[i] = row[i];
        break;
    }
}

// Only a non-null placeholder: rows may be longer than these 64 bytes, so no filter that reads the
// row above may be given it.
const uint8_t kZeroRow[64] = {};

}  // namespace

void KavCMedia_PngFilter_unfilterRow(uint8_t filterType, uint8_t *row, const uint8_t *prevRow, uint32_t rowBytes,
                                     uint32_t bpp) {
    // Returns before the pointer check, so an empty row or filter None accepts a null row.
    if (rowBytes == 0 || filterType == 0 || filterType > 4) return;
    KAV_CHECK_VOID(row != nullptr && bpp > 0);
    // Up does not use the pixel distance. A missing row above counts as zeros, which leaves the
    // row unchanged.
    if (filterType == 2) {
        if (prevRow != nullptr)
            for (uint32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prevRow[i]);
        return;
    }
    // These distances get their own compiled loops; another value falls to the run-time version
    // with the same result.
    switch (bpp) {
    case 1: unfilterWith<1>(filterType, row, prevRow, rowBytes, bpp); break;
    case 2: unfilterWith<2>(filterType, row, prevRow, rowBytes, bpp); break;
    case 3: unfilterWith<3>(filterType, row, prevRow, rowBytes, bpp); break;
    case 4: unfilterWith<4>(filterType, row, prevRow, rowBytes, bpp); break;
    case 6: unfilterWith<6>(filterType, row, prevRow, rowBytes, bpp); break;
    case 8: unfilterWith<8>(filterType, row, prevRow, rowBytes, bpp); break;
    default: unfilterWith<0>(filterType, row, prevRow, rowBytes, bpp); break;
    }
}

void KavCMedia_PngFilter_filterRow(uint8_t filterType, uint8_t *row, const uint8_t *prevRow, uint32_t rowBytes,
                                   uint32_t bpp) {
    if (rowBytes == 0 || filterType == 0 || filterType > 4) return;
    KAV_CHECK_VOID(row != nullptr && bpp > 0);
    // Back to front: a and c are still the unfiltered bytes when used.
    for (uint32_t k = rowBytes; k-- > 0;) {
        // The test on k also keeps the unsigned k - bpp from wrapping at the start of the row.
        const int a = k >= bpp ? row[k - bpp] : 0;
        const int b = prevRow != nullptr ? prevRow[k] : 0;
        const int c = k >= bpp && prevRow != nullptr ? prevRow[k - bpp] : 0;
        int pred = 0;
        switch (filterType) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) >> 1; break;
        default: pred = paethFast(a, b, c); break;
        }
        // Differences are kept modulo 256: 5 minus a prediction of 10 is stored as 251, and
        // unfiltering adds 251 + 10 = 261, which is 5 again.
        row[k] = static_cast<uint8_t>(row[k] - pred);
    }
}

void KavCMedia_PngFilter_filterRowInto(uint8_t filterType, uint8_t *dst, const uint8_t *row, const uint8_t *prevRow,
                                       uint32_t rowBytes, uint32_t bpp) {
    if (rowBytes == 0) return;
    KAV_CHECK_VOID(dst != nullptr && row != nullptr && bpp > 0);
    // An unknown type becomes a plain copy, since dst must be filled even when nothing is
    // filtered.
    if (filterType > 4) filterType = 0;
    if (prevRow == nullptr) {
        // Without a row above, Up is None, Paeth is Sub, and Average halves
        // the left byte alone: the same loops over a row of zeros.
        if (filterType == 2) filterType = 0;
        if (filterType == 4) filterType = 1;
        if (filterType == 3) {
            // Average is finished here because the shared loop would read the row above. The first
            // pixel has no neighbour at all and is copied.
            const uint32_t lead = bpp < rowBytes ? bpp : rowBytes;
            for (uint32_t i = 0; i < lead; ++i) dst[i] = row[i];
            for (uint32_t i = lead; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] >> 1));
            return;
        }
        prevRow = kZeroRow;  // not read by None or Sub
    }
    switch (bpp) {
    case 1: filterInto<1>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    case 2: filterInto<2>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    case 3: filterInto<3>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    case 4: filterInto<4>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    case 6: filterInto<6>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    case 8: filterInto<8>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    default: filterInto<0>(filterType, dst, row, prevRow, rowBytes, bpp); break;
    }
}
