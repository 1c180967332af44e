// kavCColorManagement/transform/KavCIccTransform.cpp
#include "kavCColorManagement/transform/KavCIccTransform.h"

#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/precise/KavCPrecise.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// These are the two LUT tags looked up, whatever rendering intent the profile header names.
constexpr uint32_t kSigA2B0 = 0x41324230;
constexpr uint32_t kSigB2A0 = 0x42324130;
constexpr uint32_t kSigRXYZ = 0x7258595A, kSigGXYZ = 0x6758595A, kSigBXYZ = 0x6258595A;
constexpr uint32_t kSigRTRC = 0x72545243, kSigGTRC = 0x67545243, kSigBTRC = 0x62545243;

// lut16Type PCS encodings: XYZ as u1Fixed15 (0x8000 = 1.0); legacy Lab with
// L* 100 at 0xFF00 and a*, b* 0 at 0x8000. The LUT hands out raw / 65535.
constexpr double kXyz16 = 65535.0 / 32768.0;
constexpr double kL16 = 65535.0 / 65280.0;
// Scales back to the raw number over 256, from which 128 is then taken: raw 0x8100 gives 129 - 128
// = 1.
constexpr double kAb16 = 65535.0 / 256.0;

double pos(double v) { return v < 0.0 ? 0.0 : v; }
// A negative base with a fractional exponent would give NaN, so it counts as zero.
double pw(double base, double e) { return KavCPrecise_powF64(pos(base), e); }
// Written with a negated test so that NaN gives 0; evalCurve turns the result into an array index.
double clamp01(double v) { return !(v > 0.0) ? 0.0 : (v < 1.0 ? v : 1.0); }

bool finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

kav_c_status_t buildFromLut(const KavCIccProfile_t *profile, uint32_t tag, bool deviceToPcs, KavCIccTransform_t *t) {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    if (!KavCIccProfile_getTag(profile, tag, nullptr, &data, &size)) return KAV_FORMAT_ERR;
    KavCIccLut_t lut;
    const kav_c_status_t st = KavCIccLut_parse(data, size, &lut);
    if (st != KAV_OK) return st;
    // The PCS side always has three values: a LUT of another shape would
    // read or write past them.
    if ((deviceToPcs ? lut.outputChannels : lut.inputChannels) != 3) {
        // The transform has not taken the LUT over yet, so it has to be released here.
        KavCIccLut_destroy(&lut);
        return KAV_FORMAT_ERR;
    }
    // The flag is set just after everything has succeeded. It tells destroy that the LUT owns
    // memory, and the struct copy below hands that ownership over, so the local `lut` must not be
    // destroyed.
    t->isLutBased = true;
    t->deviceChannels = deviceToPcs ? lut.inputChannels : lut.outputChannels;
    // A connection space other than Lab is treated as XYZ.
    t->pcsIsLab = profile->header.pcs == KAV_ICC_SIG_LAB;
    t->lut = lut;
    return KAV_OK;
}

kav_c_status_t buildMatrixTrc(const KavCIccProfile_t *profile, KavCIccTransform_t *t) {
    const uint32_t xyzTags[3] = {kSigRXYZ, kSigGXYZ, kSigBXYZ};
    const uint32_t trcTags[3] = {kSigRTRC, kSigGTRC, kSigBTRC};
    const uint8_t *xyzData[3], *trcData[3];
    uint32_t xyzSize[3], trcSize[3];
    // The six tags are located before anything is decoded, so a missing one can return without
    // cleaning up.
    for (int i = 0; i < 3; ++i) {
        if (!KavCIccProfile_getTag(profile, xyzTags[i], nullptr, &xyzData[i], &xyzSize[i])) return KAV_FORMAT_ERR;
        if (!KavCIccProfile_getTag(profile, trcTags[i], nullptr, &trcData[i], &trcSize[i])) return KAV_FORMAT_ERR;
    }
    KavCIccCurve_t curves[3];
    // Zeroed so that `fail` may free all three curves, including those not decoded yet.
    std::memset(curves, 0, sizeof curves);
    const auto fail = [&] {
        for (KavCIccCurve_t &c : curves) KavCIccProfile_freeCurve(&c);
        return KAV_FORMAT_ERR;
    };
    KavCIccXyz_t col[3];
    for (int i = 0; i < 3; ++i) {
        if (KavCIccProfile_decodeXyz(xyzData[i], xyzSize[i], &col[i]) != KAV_OK) return fail();
        if (KavCIccProfile_decodeCurve(trcData[i], trcSize[i], &curves[i]) != KAV_OK) return fail();
    }
    KavCIccMatrix3_t m;
    // The colorants become the columns, so linear RGB (1, 0, 0) maps to the red colorant and (1,
    // 1, 1) to the sum of the three.
    for (int i = 0; i < 3; ++i) {
        m.m[0][i] = col[i].x;
        m.m[1][i] = col[i].y;
        m.m[2][i] = col[i].z;
    }
    KavCIccMatrix3_t inv;
    // The inverse is made for both directions, so a profile with linearly dependent colorants is
    // refused even if just device to PCS is wanted.
    if (KavCIccPcs_matrix3Invert(&m, &inv) != KAV_OK) return fail();
    t->rgbToXyzD50 = m;
    t->xyzD50ToRgb = inv;
    t->deviceChannels = 3;
    // The bytes are copied and the sample pointers with them: from here on the transform owns the
    // samples and `curves` must not be freed.
    std::memcpy(t->trc, curves, sizeof curves);
    return KAV_OK;
}

kav_c_status_t build(const KavCIccProfile_t *profile, KavCIccTransform_t *out, bool deviceToPcs) {
    if (out == nullptr) return KAV_PARAM_ERR;
    // Zeroing comes before the remaining checks, so after a failure the caller holds an empty
    // transform. An old transform must be destroyed before its record is built again.
    std::memset(out, 0, sizeof *out);
    if (profile == nullptr) return KAV_PARAM_ERR;
    const uint32_t tag = deviceToPcs ? kSigA2B0 : kSigB2A0;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    // The presence of the LUT tag decides the kind. If the tag is there but malformed, the build
    // fails; it does not fall back to matrix and curves.
    if (KavCIccProfile_getTag(profile, tag, nullptr, &data, &size)) return buildFromLut(profile, tag, deviceToPcs, out);
    return buildMatrixTrc(profile, out);
}

// Rounds to the nearest code and limits it to 0..255: 0.5 gives 127.5 + 0.5 = 128. The limits come
// before the cast because converting a double outside the target's range is undefined.
uint8_t toCode(double v) {
    const double t = 255.0 * v + 0.5;
    if (t < 0.0) return 0;
    return static_cast<uint8_t>(t < 255.0 ? t : 255.0);
}

// Doubles in their numeric order as unsigned integers.
uint64_t orderKey(double d) {
    // Positive doubles already sort by their bits, so they just move above the negative ones;
    // negative doubles sort backwards, so their bits are flipped. -0.0 and +0.0 get neighbouring
    // keys.
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}
double fromOrderKey(uint64_t k) { return std::bit_cast<double>((k >> 63) != 0 ? k & ~(uint64_t{1} << 63) : ~k); }

// Linear values beyond this go through the exact path: within it the step
// tables' curves give finite results.
constexpr double kStepRange = 1e6;

// A parametric type 3 curve whose inverse rises on both pieces and whose
// results stay finite within the step range.
bool stepFriendly(const KavCIccCurve_t &c) {
    if (!c.isParametric || c.parametricFunctionType != 3) return false;
    const double *p = c.parametricParams;
    const double g = p[0], a = p[1], b = p[2], cc = p[3], d = p[4];
    if (!finite3(g, a, b) || !std::isfinite(cc) || !std::isfinite(d)) return false;
    // The lower bounds keep the slopes positive, so both pieces rise, and keep the divisions by
    // `a` and `cc` small: with g >= 1 a value up to 1e6 yields at most about (1e6 + 1000) * 65536,
    // far from overflow.
    return g >= 1.0 && g <= 1000.0 && a >= 1.0 / 65536 && cc >= 1.0 / 65536 && std::fabs(b) <= 1000.0 &&
           std::fabs(d) <= 1000.0;
}

// This is the same calculation as the exact path for one channel. The step tables are searched
// against it, so that a table lookup gives the code that path would give.
uint8_t quantised(const KavCIccCurve_t &c, double y) { return toCode(KavCIccTransform_evalInverseCurve(&c, y)); }

// For each code k + 1, the smallest linear value in range that reaches it
// (+inf when none does); false when the quantised curve is not monotone.
bool makeSteps(const KavCIccCurve_t &c, double *steps) {
    const double *p = c.parametricParams;
    // The same expression as in evalInverseCurve for type 3, so both switch pieces at the same
    // value. If one changes, the other must follow.
    const double joint = pw(p[1] * p[4] + p[2], p[0]);
    // The two pieces need not meet: the lower one must not end above the
    // upper one's start.
    if (std::isfinite(joint) && std::fabs(joint) < kStepRange &&
        quantised(c, std::nextafter(joint, -kStepRange)) > quantised(c, joint))
        return false;
    const uint64_t bottom = orderKey(-kStepRange), top = orderKey(kStepRange);
    // The highest code the curve reaches in range; codes above it have no step.
    const uint8_t atTop = quantised(c, kStepRange);
    for (uint32_t k = 1; k <= 255; ++k) {
        if (atTop < k) {
            // No finite value is at or above infinity, so the lookup stops before this code.
            steps[k - 1] = HUGE_VAL;
            continue;
        }
        // The search keeps the code at `lo` below k and the code at `hi` at or above k. The tests
        // of atTop and of the lower end establish that before the loop starts.
        uint64_t lo = bottom, hi = top;
        if (quantised(c, -kStepRange) >= k) return false;
        // Halving the integer keys instead of the values ends at two neighbouring doubles after at
        // most 64 rounds, so `hi` is the exact threshold and not an approximation.
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (quantised(c, fromOrderKey(mid)) >= k)
                hi = mid;
            else
                lo = mid;
        }
        steps[k - 1] = fromOrderKey(hi);
        // stepCode and fillBins depend on thresholds that do not fall.
        if (k > 1 && steps[k - 1] < steps[k - 2]) return false;
    }
    return true;
}

bool sameCurve(const KavCIccCurve_t &a, const KavCIccCurve_t &b) {
    // The parameters are compared as bytes, unused ones included, which works because the curve
    // records are zeroed before they are filled. A difference without effect, such as 0.0 against
    // -0.0, just costs another search.
    return a.isParametric && b.isParametric && a.parametricFunctionType == b.parametricFunctionType &&
           std::memcmp(a.parametricParams, b.parametricParams, sizeof a.parametricParams) == 0;
}

KavCIccCurve_t builtInSrgbCurve() {
    KavCIccCurve_t c;
    std::memset(&c, 0, sizeof c);
    c.isParametric = true;
    c.parametricFunctionType = 3;
    c.parametricParams[0] = SRGB_TRC_G;
    c.parametricParams[1] = SRGB_TRC_A;
    c.parametricParams[2] = SRGB_TRC_B;
    c.parametricParams[3] = SRGB_TRC_C;
    c.parametricParams[4] = SRGB_TRC_D;
    return c;
}

// The built-in sRGB curve is every colour-managed decoder's destination:
// its steps are found once per process (a thread-safe static) instead of
// once per picture.
struct SrgbSteps {
    // The result of makeSteps; when it is false, `steps` may be partly unfilled and must not be
    // used.
    bool ok;
    double steps[255];
};
const SrgbSteps &srgbSteps() {
    static const SrgbSteps s = [] {
        SrgbSteps r;
        r.ok = makeSteps(builtInSrgbCurve(), r.steps);
        return r;
    }();
    return s;
}

// A power of two, so scaling by it is exact: the largest double below 1 still falls into bin 4095
// and does not round up to 4096.
constexpr uint32_t kBins = 4096;

// The code of a linear value: the number of steps at or below it. Inside
// 0..1 the bin gives a lower bound a step or two short at most; elsewhere
// a binary search over the steps.
uint8_t stepCode(const double *steps, const uint8_t *bins, double y) {
    uint32_t code;
    if (y >= 0.0 && y < 1.0) {
        // The bin holds the code at its lower edge. The loop below then passes the steps that lie
        // between that edge and y.
        code = bins[static_cast<uint32_t>(y * kBins)];
    } else {
        code = 0;
        // The strides 128, 64, ... 1 add up to 255, so the highest index read is 254, the last
        // step.
        for (uint32_t s = 128; s > 0; s >>= 1)
            if (steps[code + s - 1] <= y) code += s;
        return static_cast<uint8_t>(code);
    }
    while (code < 255 && steps[code] <= y) ++code;
    return static_cast<uint8_t>(code);
}

void fillBins(const double *steps, uint8_t *bins) {
    // `code` carries over from bin to bin: the steps do not fall, so one pass through them serves
    // the whole table.
    uint32_t code = 0;
    for (uint32_t b = 0; b < kBins; ++b) {
        const double start = static_cast<double>(b) / kBins;
        while (code < 255 && steps[code] <= start) ++code;
        bins[b] = static_cast<uint8_t>(code);
    }
}

}  // namespace

kav_c_status_t KavCIccTransform_buildDeviceToPcs(const KavCIccProfile_t *profile, KavCIccTransform_t *out_transform) {
    return build(profile, out_transform, true);
}

kav_c_status_t KavCIccTransform_buildPcsToDevice(const KavCIccProfile_t *profile, KavCIccTransform_t *out_transform) {
    return build(profile, out_transform, false);
}

kav_c_status_t KavCIccTransform_buildSrgbDeviceToPcs(KavCIccTransform_t *out_transform) {
    if (out_transform == nullptr) return KAV_PARAM_ERR;
    std::memset(out_transform, 0, sizeof *out_transform);
    KavCIccMatrix3_t inv;
    if (KavCIccPcs_matrix3Invert(&SRGB_D50_RGB_TO_XYZ, &inv) != KAV_OK) return KAV_FORMAT_ERR;
    out_transform->rgbToXyzD50 = SRGB_D50_RGB_TO_XYZ;
    out_transform->xyzD50ToRgb = inv;
    out_transform->deviceChannels = 3;
    for (KavCIccCurve_t &c : out_transform->trc) c = builtInSrgbCurve();
    return KAV_OK;
}

// A matrix transform holds the matrix, its inverse and the curves, so the same record works in
// both directions.
kav_c_status_t KavCIccTransform_buildSrgbPcsToDevice(KavCIccTransform_t *out_transform) {
    return KavCIccTransform_buildSrgbDeviceToPcs(out_transform);
}

void KavCIccTransform_destroy(KavCIccTransform_t *transform) {
    if (transform == nullptr) return;
    // The flag tells which part owns memory. The zeroing at the end turns the record into an empty
    // matrix transform, so a second call finds no old pointers.
    if (transform->isLutBased) {
        KavCIccLut_destroy(&transform->lut);
    } else {
        for (KavCIccCurve_t &c : transform->trc) KavCIccProfile_freeCurve(&c);
    }
    std::memset(transform, 0, sizeof *transform);
}

kav_c_status_t KavCIccTransform_applyDeviceToPcs(const KavCIccTransform_t *transform, const double *deviceValues,
                                                 KavCIccXyz_t *out_xyz) {
    if (transform == nullptr || deviceValues == nullptr || out_xyz == nullptr) return KAV_PARAM_ERR;
    // Results gather here first; out_xyz is written after the last check and stays unchanged on
    // failure.
    KavCIccXyz_t xyz;
    if (transform->isLutBased) {
        double o[KAV_ICC_LUT_MAX_CHANNELS];
        const kav_c_status_t st = KavCIccLut_apply(&transform->lut, deviceValues, o);
        if (st != KAV_OK) return st;
        const bool wide = transform->lut.isLut16;
        if (transform->pcsIsLab) {
            // The 16-bit form puts L* 100 at 0xFF00, so its scale differs from the 8-bit one,
            // where 255 is L* 100 and 128 is the zero of a* and b*.
            const KavCIccLab_t lab = wide ? KavCIccLab_t{100.0 * (o[0] * kL16), o[1] * kAb16 - 128.0, o[2] * kAb16 - 128.0}
                                          : KavCIccLab_t{100.0 * o[0], 255.0 * o[1] - 128.0, 255.0 * o[2] - 128.0};
            const kav_c_status_t lst = KavCIccPcs_labToXyz(&lab, &KAV_ICC_WHITE_D50, &xyz);
            if (lst != KAV_OK) return lst;
        } else if (wide) {
            xyz = {o[0] * kXyz16, o[1] * kXyz16, o[2] * kXyz16};
        } else {
            xyz = {o[0], o[1], o[2]};
        }
    } else {
        // Device values go through the curves to linear light before the matrix, since the matrix
        // is linear; applyPcsToDevice runs the two in the opposite order.
        const KavCIccXyz_t lin = {KavCIccTransform_evalCurve(&transform->trc[0], deviceValues[0]),
                                  KavCIccTransform_evalCurve(&transform->trc[1], deviceValues[1]),
                                  KavCIccTransform_evalCurve(&transform->trc[2], deviceValues[2])};
        KavCIccPcs_matrix3ApplyXyz(&transform->rgbToXyzD50, &lin, &xyz);
    }
    if (!finite3(xyz.x, xyz.y, xyz.z)) return KAV_FORMAT_ERR;
    *out_xyz = xyz;
    return KAV_OK;
}

kav_c_status_t KavCIccTransform_applyPcsToDevice(const KavCIccTransform_t *transform, const KavCIccXyz_t *xyz,
                                                 double *out_deviceValues) {
    if (transform == nullptr || xyz == nullptr || out_deviceValues == nullptr) return KAV_PARAM_ERR;
    if (transform->isLutBased) {
        double in[3];
        const bool wide = transform->lut.isLut16;
        if (transform->pcsIsLab) {
            KavCIccLab_t lab;
            const kav_c_status_t lst = KavCIccPcs_xyzToLab(xyz, &KAV_ICC_WHITE_D50, &lab);
            if (lst != KAV_OK) return lst;
            if (wide) {
                // The exact reverse of the decoding in applyDeviceToPcs: L* 100 becomes 65280 /
                // 65535, about 0.9961, which is the raw value 0xFF00. The two places must change
                // together.
                in[0] = lab.l / 100.0 / kL16;
                in[1] = (lab.a + 128.0) / kAb16;
                in[2] = (lab.b + 128.0) / kAb16;
            } else {
                in[0] = lab.l / 100.0;
                in[1] = (lab.a + 128.0) / 255.0;
                in[2] = (lab.b + 128.0) / 255.0;
            }
        } else {
            const double k = wide ? 1.0 / kXyz16 : 1.0;
            in[0] = xyz->x * k;
            in[1] = xyz->y * k;
            in[2] = xyz->z * k;
        }
        double out[KAV_ICC_LUT_MAX_CHANNELS];
        const kav_c_status_t st = KavCIccLut_apply(&transform->lut, in, out);
        if (st != KAV_OK) return st;
        // The outputs are tested in a loop of their own, so a bad value in a later channel does
        // not leave the caller with half a result. The caller's array needs room for each output
        // channel of the LUT, which may be more than three.
        for (uint32_t i = 0; i < transform->lut.outputChannels; ++i)
            if (!std::isfinite(out[i])) return KAV_FORMAT_ERR;
        for (uint32_t i = 0; i < transform->lut.outputChannels; ++i) out_deviceValues[i] = out[i];
        return KAV_OK;
    }
    KavCIccXyz_t lin;
    // Colours outside the device's gamut give linear values below 0 or above 1. They are not
    // limited here; toCode does that when 8-bit codes are wanted.
    KavCIccPcs_matrix3ApplyXyz(&transform->xyzD50ToRgb, xyz, &lin);
    const double r = KavCIccTransform_evalInverseCurve(&transform->trc[0], lin.x);
    const double g = KavCIccTransform_evalInverseCurve(&transform->trc[1], lin.y);
    const double b = KavCIccTransform_evalInverseCurve(&transform->trc[2], lin.z);
    if (!finite3(r, g, b)) return KAV_FORMAT_ERR;
    out_deviceValues[0] = r;
    out_deviceValues[1] = g;
    out_deviceValues[2] = b;
    return KAV_OK;
}

double KavCIccTransform_evalCurve(const KavCIccCurve_t *curve, double x) {
    if (curve->isIdentity) return x;
    if (curve->isGamma) return pw(x, curve->gamma);
    if (curve->isSampled) {
        const double *s = curve->sampledValues;
        const uint32_t n = curve->sampledCount;
        if (n == 0 || s == nullptr) return x;
        if (n == 1) return s[0];
        // The position in units of samples: with n = 3, x = 0.75 gives t = 1.5, so the result lies
        // halfway between s[1] and s[2].
        const double t = (n - 1) * clamp01(x);
        const uint32_t i = static_cast<uint32_t>(t);
        // x = 1 lands exactly on the last sample, which has no right neighbour to blend with.
        if (i >= n - 1) return s[n - 1];
        const double f = t - i;
        return (1.0 - f) * s[i] + f * s[i + 1];
    }
    if (curve->isParametric) {
        const double *p = curve->parametricParams;
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        switch (curve->parametricFunctionType) {
        case 0: return pw(x, g);
        // For positive `a`, -b / a is where a * x + b reaches zero; below it the curve stays flat.
        case 1: return x >= -b / a ? pw(a * x + b, g) : 0.0;
        case 2: return x >= -b / a ? pw(a * x + b, g) + c : c;
        // At x = d itself the power piece applies, and the inverse keeps to that by testing with
        // >=.
        case 3: return x >= d ? pw(a * x + b, g) : c * x;
        case 4: return x >= d ? pw(a * x + b, g) + e : c * x + f;
        default: return x;
        }
    }
    return x;
}

double KavCIccTransform_evalInverseCurve(const KavCIccCurve_t *curve, double y) {
    if (curve->isIdentity) return y;
    if (curve->isGamma) return curve->gamma == 0.0 ? 0.0 : pw(y, 1.0 / curve->gamma);
    if (curve->isSampled) {
        const double *s = curve->sampledValues;
        const uint32_t n = curve->sampledCount;
        if (n <= 1 || s == nullptr) return 0.0;
        // Values outside the range of the samples go to the nearer end, which also means the
        // search below handles just values strictly between the first and the last sample.
        if (y <= s[0]) return 0.0;
        if (y >= s[n - 1]) return 1.0;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (s[i] <= y && y <= s[i + 1]) {
                const double span = s[i + 1] - s[i];
                // A flat segment has no single inverse; its left end is taken, which also avoids
                // dividing zero by zero.
                const double frac = span == 0.0 ? 0.0 : (y - s[i]) / span;
                // With samples 0, 0.25, 1 and y = 0.625, i is 1 and frac 0.5, giving 1.5 / 2 =
                // 0.75. evalCurve turns 0.75 back into 0.625.
                return (i + frac) / (n - 1);
            }
        }
        return 1.0;  // a curve that is not monotonic
    }
    if (curve->isParametric) {
        const double *p = curve->parametricParams;
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        const double ig = g == 0.0 ? 0.0 : 1.0 / g;
        switch (curve->parametricFunctionType) {
        case 0: return pw(y, ig);
        case 1: return y <= 0.0 ? -b / a : (pw(y, ig) - b) / a;
        // All inputs up to -b / a give `c` in the forward direction, so the end of that flat part
        // stands for them.
        case 2: return y <= c ? -b / a : (pw(y - c, ig) - b) / a;
        case 3:
            // The forward power piece at x = d gives the output value where the pieces change, so
            // the choice is made on y without knowing x.
            if (y >= pw(a * d + b, g)) return (pw(y, ig) - b) / a;
            // With a slope of zero the lower piece cannot be inverted, and 0 is returned in place
            // of a division by zero.
            return c == 0.0 ? 0.0 : y / c;
        case 4:
            if (y >= pw(a * d + b, g) + e) return (pw(y - e, ig) - b) / a;
            return c == 0.0 ? 0.0 : (y - f) / c;
        default: return y;
        }
    }
    return y;
}

kav_c_status_t KavCIccTransform_prepareRgba8(const KavCIccTransform_t *src, const KavCIccTransform_t *dst,
                                             KavCIccRgba8Converter_t *out_converter) {
    if (src == nullptr || dst == nullptr || out_converter == nullptr) return KAV_PARAM_ERR;
    // The pixels have three colour bytes, so a CMYK or grey transform is refused on either side.
    if (src->deviceChannels != 3 || dst->deviceChannels != 3) return KAV_PARAM_ERR;
    KavCIccRgba8Converter_t &cv = *out_converter;
    // The transforms are borrowed: both must stay alive and unchanged as long as the converter is
    // used, because the exact path and the matrices are read through these pointers.
    cv.src = src;
    cv.dst = dst;
    cv.srcTables = !src->isLutBased;
    if (cv.srcTables) {
        // A channel byte has 256 values, so evaluating the curves once here replaces three curve
        // evaluations per pixel.
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) cv.srcLinear[c][v] = KavCIccTransform_evalCurve(&src->trc[c], v / 255.0);
    }
    cv.dstSteps = !dst->isLutBased;
    // The step tables are used for all three channels or for none. Once a channel does not qualify
    // the loop ends, and the tables filled so far are ignored because dstSteps is false.
    for (int c = 0; c < 3 && cv.dstSteps; ++c) {
        if (!stepFriendly(dst->trc[c])) {
            cv.dstSteps = false;
        } else if (c > 0 && sameCurve(dst->trc[c], dst->trc[c - 1])) {
            // Reaching channel c means the previous one succeeded, so its steps are complete and
            // can be copied instead of searched again.
            std::memcpy(cv.dstStep[c], cv.dstStep[c - 1], sizeof cv.dstStep[c]);
        } else if (const KavCIccCurve_t srgb = builtInSrgbCurve(); sameCurve(dst->trc[c], srgb)) {
            cv.dstSteps = srgbSteps().ok;
            std::memcpy(cv.dstStep[c], srgbSteps().steps, sizeof cv.dstStep[c]);
        } else {
            cv.dstSteps = makeSteps(dst->trc[c], cv.dstStep[c]);
        }
        if (cv.dstSteps) fillBins(cv.dstStep[c], cv.dstBin[c]);
    }
    return KAV_OK;
}

namespace {

// One pixel's R, G and B through the converter; false when the conversion
// fails (the pixel then keeps its values).
bool convertOne(const KavCIccRgba8Converter_t &cv, const uint8_t *in, uint8_t *out) {
    KavCIccXyz_t xyz;
    if (cv.srcTables) {
        const KavCIccXyz_t lin = {cv.srcLinear[0][in[0]], cv.srcLinear[1][in[1]], cv.srcLinear[2][in[2]]};
        KavCIccPcs_matrix3ApplyXyz(&cv.src->rgbToXyzD50, &lin, &xyz);
        // The same test as at the end of applyDeviceToPcs, needed because the tables bypass that
        // function.
        if (!finite3(xyz.x, xyz.y, xyz.z)) return false;
    } else {
        const double dev[3] = {in[0] / 255.0, in[1] / 255.0, in[2] / 255.0};
        if (KavCIccTransform_applyDeviceToPcs(cv.src, dev, &xyz) != KAV_OK) return false;
    }
    if (cv.dstSteps) {
        KavCIccXyz_t lin;
        KavCIccPcs_matrix3ApplyXyz(&cv.dst->xyzD50ToRgb, &xyz, &lin);
        // If one channel is out of range, the whole pixel takes the exact path below. The test is
        // written so that NaN leaves the fast path too.
        if (std::fabs(lin.x) <= kStepRange && std::fabs(lin.y) <= kStepRange && std::fabs(lin.z) <= kStepRange) {
            out[0] = stepCode(cv.dstStep[0], cv.dstBin[0], lin.x);
            out[1] = stepCode(cv.dstStep[1], cv.dstBin[1], lin.y);
            out[2] = stepCode(cv.dstStep[2], cv.dstBin[2], lin.z);
            return true;
        }
    }
    double dev[3];
    if (KavCIccTransform_applyPcsToDevice(cv.dst, &xyz, dev) != KAV_OK) return false;
    out[0] = toCode(dev[0]);
    out[1] = toCode(dev[1]);
    out[2] = toCode(dev[2]);
    return true;
}

}  // namespace

void KavCIccTransform_convertRgba8(const KavCIccRgba8Converter_t *converter, uint8_t *rgba, size_t pixels) {
    if (converter == nullptr || rgba == nullptr) return;
    // Pictures repeat colours (flat areas, gradients with noise): the last
    // colours seen, direct-mapped by a hash of R, G and B, answer repeats.
    constexpr uint32_t kSlots = 2048;
    // The cache lives on the stack, 16 KiB for both arrays, and starts empty with each call, so
    // calls do not share results.
    uint32_t key[kSlots], value[kSlots];
    std::memset(key, 0xFF, sizeof key);  // no colour has the top byte set
    for (size_t i = 0; i < pixels; ++i) {
        // Four bytes per pixel, of which three are loaded and stored: the alpha byte is left as it
        // is.
        uint8_t *px = rgba + 4 * i;
        const uint32_t rgb = kav_load_be24(px);
        // The shift keeps the top 11 bits of the 32-bit product, which gives 0 to 2047. It has to
        // change together with kSlots.
        const uint32_t slot = (rgb * 2654435761u) >> 21;
        // Two colours may share a slot; the whole colour is compared, so the newer one replaces
        // the older and a wrong answer cannot come out.
        if (key[slot] != rgb) {
            uint8_t out[3];
            key[slot] = rgb;
            // A failed conversion is remembered as the colour itself, so repeats of it keep their
            // values without another attempt.
            value[slot] = convertOne(*converter, px, out) ? kav_load_be24(out) : rgb;
        }
        kav_store_be24(px, value[slot]);
    }
}
