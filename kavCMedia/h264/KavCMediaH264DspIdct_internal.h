// kavCMedia/h264/KavCMediaH264DspIdct_internal.h
// The eight-point inverse transform that the SSE4.1 and AVX2 kernel files
// share, templated on the 32-bit lane arithmetic of their vector width. Each
// file compiles it for its own instruction set, so it has internal linkage.
#pragma once

namespace {

// O: a type with the vector type V and add, sub and sar (arithmetic shift
// right) on 32-bit lanes. d[k] holds input k of as many lines as V has lanes;
// the outputs replace them, line by line as the portable transform computes
// them (before its final rounding).
template <class O>
inline void idct8Across(typename O::V d[8]) {
    using V = typename O::V;
    const V a0 = O::add(d[0], d[4]), a4 = O::sub(d[0], d[4]);
    const V a2 = O::sub(O::sar(d[2], 1), d[6]), a6 = O::add(d[2], O::sar(d[6], 1));
    const V b0 = O::add(a0, a6), b2 = O::add(a4, a2);
    const V b4 = O::sub(a4, a2), b6 = O::sub(a0, a6);
    const V a1 = O::sub(O::sub(O::sub(d[5], d[3]), d[7]), O::sar(d[7], 1));
    const V a3 = O::sub(O::sub(O::add(d[1], d[7]), d[3]), O::sar(d[3], 1));
    const V a5 = O::add(O::add(O::sub(d[7], d[1]), d[5]), O::sar(d[5], 1));
    const V a7 = O::add(O::add(O::add(d[3], d[5]), d[1]), O::sar(d[1], 1));
    const V b1 = O::add(a1, O::sar(a7, 2)), b7 = O::sub(a7, O::sar(a1, 2));
    const V b3 = O::add(a3, O::sar(a5, 2)), b5 = O::sub(O::sar(a3, 2), a5);
    d[0] = O::add(b0, b7);
    d[1] = O::add(b2, b5);
    d[2] = O::add(b4, b3);
    d[3] = O::add(b6, b1);
    d[4] = O::sub(b6, b1);
    d[5] = O::sub(b4, b3);
    d[6] = O::sub(b2, b5);
    d[7] = O::sub(b0, b7);
}

}  // namespace
