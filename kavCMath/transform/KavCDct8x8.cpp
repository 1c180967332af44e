// kavCMath/transform/KavCDct8x8.cpp
#include "kavCMath/transform/KavCDct8x8.h"

#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <atomic>
#include <cstring>

namespace {

// Hostile coefficients must not make signed overflow: every product and sum
// is taken modulo 2^32 (unsigned), and only the descaling shift reads the
// value as signed (an arithmetic shift).
typedef uint32_t w32;

// Negative constants become their residue modulo 2^32, so C(-7373) is 4294959923 and a product
// still has the right low 32 bits.
constexpr w32 C(int32_t v) { return static_cast<w32>(v); }

// Divides by 2^n, rounding to nearest with ties going up: descale(48, 5) is 64 >> 5 = 2, and
// descale(-48, 5) is -32 >> 5 = -1. The rounding term needs n to be at least 1.
inline int32_t descale(w32 x, int n) { return static_cast<int32_t>(x + (1u << (n - 1))) >> n; }

// The clamp has to come before the narrowing, since the cast alone would turn 256 into 0.
inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The one-dimensional inverse step (both passes of the 8x8 inverse).
inline void idct1d(const w32 x[8], w32 y[8]) {
    // Even half. The shared product z1 lets the rotation of x[2] and x[6] take three
    // multiplications instead of four.
    w32 z1 = (x[2] + x[6]) * C(4433);
    const w32 t2 = z1 - x[6] * C(15137);
    const w32 t3 = z1 + x[2] * C(6270);
    // The constants are fractions scaled by 2^13, so the unmultiplied terms are shifted by 13 to
    // match. All eight outputs therefore carry 13 extra bits, which the caller's descale removes.
    const w32 t0 = (x[0] + x[4]) << 13;
    const w32 t1 = (x[0] - x[4]) << 13;
    const w32 e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    w32 a0 = x[7], a1 = x[5], a2 = x[3], a3 = x[1];
    // Odd half. The pair sums must be taken from the raw inputs, before a0 to a3 are overwritten
    // by their own products below.
    z1 = a0 + a3;
    w32 z2 = a1 + a2, z3 = a0 + a2, z4 = a1 + a3;
    const w32 z5 = (z3 + z4) * C(9633);
    a0 *= C(2446);
    a1 *= C(16819);
    a2 *= C(25172);
    a3 *= C(12299);
    z1 *= C(-7373);
    z2 *= C(-20995);
    z3 = z3 * C(-16069) + z5;
    z4 = z4 * C(-3196) + z5;
    const w32 o0 = a0 + z1 + z3, o1 = a1 + z2 + z4, o2 = a2 + z2 + z3, o3 = a3 + z1 + z4;
    // Mirrored outputs share an even term and differ only in the sign of the odd one, so y[k] and
    // y[7 - k] come from one addition and one subtraction.
    y[0] = e10 + o3;
    y[7] = e10 - o3;
    y[1] = e11 + o2;
    y[6] = e11 - o2;
    y[2] = e12 + o1;
    y[5] = e12 - o1;
    y[3] = e13 + o0;
    y[4] = e13 - o0;
}

// The one-dimensional forward step: outputs before their pass's scaling.
inline void fdct1d(const w32 d[8], w32 o[8]) {
    // Sums of mirrored samples feed the even outputs, and their differences feed the odd ones.
    const w32 s07 = d[0] + d[7], s16 = d[1] + d[6], s25 = d[2] + d[5], s34 = d[3] + d[4];
    w32 a7 = d[0] - d[7], a6 = d[1] - d[6], a5 = d[2] - d[5], a4 = d[3] - d[4];
    const w32 e10 = s07 + s34, e13 = s07 - s34, e11 = s16 + s25, e12 = s16 - s25;
    // Outputs 0 and 4 involve no constant, so they lack the 13 extra bits that the other six
    // carry. Callers must scale these two differently.
    o[0] = e10 + e11;
    o[4] = e10 - e11;
    w32 z1 = (e12 + e13) * C(4433);
    o[2] = z1 + e13 * C(6270);
    o[6] = z1 - e12 * C(15137);
    // The same odd network as in idct1d, with a4 to a7 in the places of a0 to a3. Here too the
    // sums must precede the in-place products.
    z1 = a4 + a7;
    w32 z2 = a5 + a6, z3 = a4 + a6, z4 = a5 + a7;
    const w32 z5 = (z3 + z4) * C(9633);
    a4 *= C(2446);
    a5 *= C(16819);
    a6 *= C(25172);
    a7 *= C(12299);
    z1 *= C(-7373);
    z2 *= C(-20995);
    z3 = z3 * C(-16069) + z5;
    z4 = z4 * C(-3196) + z5;
    o[7] = a4 + z1 + z3;
    o[5] = a5 + z2 + z4;
    o[3] = a6 + z2 + z3;
    o[1] = a7 + z1 + z4;
}

// All three pointers stay null until a first selection calls pickBackend.
std::atomic<KavCDct8x8_inverseFn> g_inverse{nullptr};
std::atomic<KavCDct8x8_forwardFn> g_forward{nullptr};
std::atomic<KavCDct8x8_inversePairFn> g_inversePair{nullptr};

// Without a pair kernel, the one-block kernel twice.
void inverseTwice(const int16_t *const coef[2], const uint16_t *const quant[2], uint8_t *const out[2],
                  const ptrdiff_t stride[2]) {
    // No null check is needed: this function is reached through g_inversePair, whose acquire load
    // makes the earlier g_inverse store visible.
    const KavCDct8x8_inverseFn one = g_inverse.load(std::memory_order_relaxed);
    one(coef[0], quant[0], out[0], stride[0]);
    one(coef[1], quant[1], out[1], stride[1]);
}

// Racing first calls all store the same pair, so no lock is needed.
void pickBackend() {
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2)) {
        // AVX2 changes only the inverse kernels; the forward transform uses the SSE2 kernel on
        // those machines too.
        const bool avx2 = KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2);
        g_inverse.store(avx2 ? KavCDct8x8_inverse_avx2 : KavCDct8x8_inverse_sse2, std::memory_order_relaxed);
        g_forward.store(KavCDct8x8_forward_sse2, std::memory_order_relaxed);
    } else {
        g_inverse.store(KavCDct8x8_inverse_scalar, std::memory_order_relaxed);
        g_forward.store(KavCDct8x8_forward_scalar, std::memory_order_relaxed);
    }
    // Stored last: a pair kernel seen set finds the one-block kernel set too.
    g_inversePair.store(KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? KavCDct8x8_inversePair_avx2 : inverseTwice,
                        std::memory_order_release);
}

inline w32 dequant(const int16_t *coef, const uint16_t *quant, int i) {
    // The product cannot overflow int32_t: its extremes are 32767 * 65535 = 2147385345 and -32768
    // * 65535 = -2147450880.
    return static_cast<w32>(static_cast<int32_t>(coef[i]) * static_cast<int32_t>(quant[i]));
}

}  // namespace

KavCDct8x8_inverseFn KavCDct8x8_selectedInverse(void) {
    KavCDct8x8_inverseFn fn = g_inverse.load(std::memory_order_relaxed);
    if (fn == nullptr) {
        pickBackend();
        // Not null here, because both branches of pickBackend store this pointer.
        fn = g_inverse.load(std::memory_order_relaxed);
    }
    return fn;
}

KavCDct8x8_forwardFn KavCDct8x8_selectedForward(void) {
    KavCDct8x8_forwardFn fn = g_forward.load(std::memory_order_relaxed);
    // Each getter tests its own pointer, so a thread that sees another kernel set but not this one
    // merely picks again, with the same result.
    if (fn == nullptr) {
        pickBackend();
        fn = g_forward.load(std::memory_order_relaxed);
    }
    return fn;
}

KavCDct8x8_inversePairFn KavCDct8x8_selectedInversePair(void) {
    // Acquire pairs with the release store in pickBackend; inverseTwice relies on it to find
    // g_inverse set.
    KavCDct8x8_inversePairFn fn = g_inversePair.load(std::memory_order_acquire);
    if (fn == nullptr) {
        pickBackend();
        fn = g_inversePair.load(std::memory_order_acquire);
    }
    return fn;
}

void KavCDct8x8_inversePair(const int16_t *const coef[2], const uint16_t *const quant[2], uint8_t *const out[2],
                            const ptrdiff_t stride[2]) {
    KavCDct8x8_selectedInversePair()(coef, quant, out, stride);
}

void KavCDct8x8_inversePair_scalar(const int16_t *const coef[2], const uint16_t *const quant[2],
                                   uint8_t *const out[2], const ptrdiff_t stride[2]) {
    // Calls the scalar kernel directly, whereas inverseTwice uses whichever one-block kernel was
    // picked.
    KavCDct8x8_inverse_scalar(coef[0], quant[0], out[0], stride[0]);
    KavCDct8x8_inverse_scalar(coef[1], quant[1], out[1], stride[1]);
}

void KavCDct8x8_inverse(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    KavCDct8x8_selectedInverse()(coef, quant, out, stride);
}

void KavCDct8x8_forward(const int16_t *in, int16_t *out) { KavCDct8x8_selectedForward()(in, out); }

// Transforms columns into ws, keeping two fractional bits, then rows into out. The stride is in
// bytes and is applied per row, so rows need not be contiguous.
void KavCDct8x8_inverse_scalar(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    int32_t ws[64];
    for (int col = 0; col < 8; ++col) {
        // With only the first coefficient set, idct1d would give x[0] << 13 in all outputs, and
        // descaling by 11 leaves x[0] << 2. The shortcut gives the same value as long as x[0] <<
        // 13 fits in 32 bits.
        if ((coef[8 + col] | coef[16 + col] | coef[24 + col] | coef[32 + col] | coef[40 + col] | coef[48 + col] |
             coef[56 + col]) == 0) {
            const int32_t dc = static_cast<int32_t>(dequant(coef, quant, col) << 2);
            for (int k = 0; k < 8; ++k) ws[8 * k + col] = dc;
            continue;
        }
        w32 x[8], y[8];
        for (int k = 0; k < 8; ++k) x[k] = dequant(coef, quant, 8 * k + col);
        idct1d(x, y);
        // Removes 11 of the 13 constant bits; the two kept reduce rounding error in the row pass.
        for (int k = 0; k < 8; ++k) ws[8 * k + col] = descale(y[k], 11);
    }
    for (int row = 0; row < 8; ++row) {
        const int32_t *w = ws + 8 * row;
        uint8_t *o = out + row * stride;
        // The same shortcut for a row. A dequantised DC of 80 arrives as 320, and (320 + 16) >> 5
        // = 10 gives 138.
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            const uint8_t v = clamp255(descale(static_cast<w32>(w[0]), 5) + 128);
            for (int k = 0; k < 8; ++k) o[k] = v;
            continue;
        }
        w32 x[8], y[8];
        for (int k = 0; k < 8; ++k) x[k] = static_cast<w32>(w[k]);
        idct1d(x, y);
        // 18 is the 13 constant bits, the 2 kept by the column pass and 3 for the transform's
        // factor of 8. Adding 128 recentres the samples on the unsigned range.
        for (int k = 0; k < 8; ++k) o[k] = clamp255(descale(y[k], 18) + 128);
    }
}

// Output is 8 times the scale the inverse expects, so quantisation has to absorb that factor. A
// flat block of 10 gives 80 per row, 320 after the shift, 2560 per column and 640 at the end,
// while the inverse needs 80 to return 10. No 128 is subtracted here, so samples must arrive
// already centred.
void KavCDct8x8_forward_scalar(const int16_t *in, int16_t *out) {
    w32 ws[64];
    for (int row = 0; row < 8; ++row) {
        w32 d[8], o[8];
        for (int k = 0; k < 8; ++k) d[k] = static_cast<w32>(static_cast<int32_t>(in[8 * row + k]));
        fdct1d(d, o);
        // Both cases leave two fractional bits: outputs 0 and 4 gain them by shifting up, the
        // others keep them by dropping 11 of 13. The column pass removes them with 2 and 15.
        for (int k = 0; k < 8; ++k)
            ws[8 * row + k] = (k == 0 || k == 4) ? o[k] << 2 : static_cast<w32>(descale(o[k], 11));
    }
    for (int col = 0; col < 8; ++col) {
        w32 d[8], o[8];
        for (int k = 0; k < 8; ++k) d[k] = ws[8 * k + col];
        fdct1d(d, o);
        for (int k = 0; k < 8; ++k)
            out[8 * k + col] = static_cast<int16_t>((k == 0 || k == 4) ? descale(o[k], 2) : descale(o[k], 15));
    }
}

namespace {

// The 4-point output of the reduced transform from one 8-point input
// (x[4] unused): what both passes of the 4x4 inverse compute.
inline void idct4(const w32 x[8], w32 y[4]) {
    // Shifting by 14 rather than 13 puts one more bit in the outputs than idct1d does, hence the
    // descales of 12 and 19 in the caller.
    const w32 t0 = x[0] << 14;
    const w32 t2 = x[2] * C(15137) - x[6] * C(6270);
    const w32 e10 = t0 + t2, e12 = t0 - t2;
    const w32 p = x[7] * C(-1730) + x[5] * C(11893) + x[3] * C(-17799) + x[1] * C(8697);
    const w32 q = x[7] * C(-4176) + x[5] * C(-4926) + x[3] * C(7373) + x[1] * C(20995);
    y[0] = e10 + q;
    y[1] = e12 + p;
    y[2] = e12 - p;
    y[3] = e10 - q;
}

inline void idct2(const w32 x[8], w32 y[2]) {
    // Two bits more than idct1d, matched by descales of 13 and 20. Inputs 2, 4 and 6 are not read.
    const w32 t10 = x[0] << 15;
    const w32 t0 = x[7] * C(-5906) + x[5] * C(6967) + x[3] * C(-10426) + x[1] * C(29692);
    y[0] = t10 + t0;
    y[1] = t10 - t0;
}

}  // namespace

void KavCDct8x8_inverse4x4_scalar(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    w32 ws[8 * 4] = {};  // ws[row * 8 + col]; column 4 is never needed
    for (int col = 0; col < 8; ++col) {
        // The row pass also runs idct4, which ignores its input 4, so this column would be wasted
        // work.
        if (col == 4) continue;
        // Row 4 is left out of the test because idct4 would ignore it; a nonzero value there does
        // not prevent the shortcut.
        if ((coef[8 + col] | coef[16 + col] | coef[24 + col] | coef[40 + col] | coef[48 + col] | coef[56 + col]) ==
            0) {
            const w32 dc = dequant(coef, quant, col) << 2;
            for (int k = 0; k < 4; ++k) ws[8 * k + col] = dc;
            continue;
        }
        w32 x[8], y[4];
        for (int k = 0; k < 8; ++k) x[k] = k == 4 ? 0 : dequant(coef, quant, 8 * k + col);
        idct4(x, y);
        for (int k = 0; k < 4; ++k) ws[8 * k + col] = static_cast<w32>(descale(y[k], 12));
    }
    for (int row = 0; row < 4; ++row) {
        const w32 *w = ws + 8 * row;
        uint8_t *o = out + row * stride;
        if ((w[1] | w[2] | w[3] | w[5] | w[6] | w[7]) == 0) {
            const uint8_t v = clamp255(descale(w[0], 5) + 128);
            for (int k = 0; k < 4; ++k) o[k] = v;
            continue;
        }
        w32 y[4];
        idct4(w, y);
        for (int k = 0; k < 4; ++k) o[k] = clamp255(descale(y[k], 19) + 128);
    }
}

void KavCDct8x8_inverse2x2_scalar(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    w32 ws[8 * 2] = {};
    for (int col = 0; col < 8; ++col) {
        // idct2 reads none of these columns in the row pass, so they stay zero in ws.
        if (col == 2 || col == 4 || col == 6) continue;
        if ((coef[8 + col] | coef[24 + col] | coef[40 + col] | coef[56 + col]) == 0) {
            const w32 dc = dequant(coef, quant, col) << 2;
            ws[col] = ws[8 + col] = dc;
            continue;
        }
        w32 x[8] = {}, y[2];
        // Visits k = 0, 1, 3, 5, 7, exactly the inputs idct2 reads.
        for (int k = 0; k < 8; k += (k == 0 ? 1 : 2)) x[k] = dequant(coef, quant, 8 * k + col);
        idct2(x, y);
        ws[col] = static_cast<w32>(descale(y[0], 13));
        ws[8 + col] = static_cast<w32>(descale(y[1], 13));
    }
    for (int row = 0; row < 2; ++row) {
        const w32 *w = ws + 8 * row;
        uint8_t *o = out + row * stride;
        if ((w[1] | w[3] | w[5] | w[7]) == 0) {
            o[0] = o[1] = clamp255(descale(w[0], 5) + 128);
            continue;
        }
        w32 y[2];
        idct2(w, y);
        o[0] = clamp255(descale(y[0], 20) + 128);
        o[1] = clamp255(descale(y[1], 20) + 128);
    }
}

void KavCDct8x8_inverse4x4(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    // Runs the scalar code directly, without going through pickBackend.
    KavCDct8x8_inverse4x4_scalar(coef, quant, out, stride);
}

void KavCDct8x8_inverse2x2(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    KavCDct8x8_inverse2x2_scalar(coef, quant, out, stride);
}

void KavCDct8x8_inverseDcOnly(int16_t dc, uint16_t quant, uint8_t *out, ptrdiff_t stride) {
    // The column pass leaves dc << 2 in every row's first term, which the
    // row pass descales by 5 bits.
    const w32 first = (static_cast<w32>(static_cast<int32_t>(dc) * static_cast<int32_t>(quant))) << 2;
    // The multiplication copies the byte into all eight positions, so byte order does not matter;
    // the clamp keeps it from carrying into its neighbour. With dc 10 and quant 16, first is 640,
    // descaled to 20, and every sample is 148.
    const uint64_t row = 0x0101010101010101ull * clamp255(descale(first, 5) + 128);
    for (int k = 0; k < 8; ++k) std::memcpy(out + k * stride, &row, 8);
}

// Adding 4 and shifting by 3 is the DC path's shift up by 2 and rounded descale by 5 in one step:
// 160 gives 164 >> 3 = 20, stored as 148. Only one byte is written, so the stride is unused.
void KavCDct8x8_inverse1x1(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t) {
    *out = clamp255(((static_cast<int32_t>(coef[0]) * static_cast<int32_t>(quant[0]) + 4) >> 3) + 128);
}
