// tests/kavCMath/precise/KavCPrecise_test.cpp
#include "kavCMath/precise/KavCPrecise.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Stands for any NaN in the expected values, since same() does not compare NaN bits.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Copies the bytes, because reading a double through an integer pointer breaks the aliasing rules.
// Working on bits tells -0.0 from 0.0, which == does not.
uint64_t bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    return u;
}
uint32_t bitsF(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}
// The inverse of bits(). It loads the oracle's exact arguments and, with an integer counted up by
// one, walks through neighbouring doubles.
double fromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, 8);
    return x;
}
float fromBitsF(uint32_t u) {
    float x;
    std::memcpy(&x, &u, 4);
    return x;
}

// Distance in units in the last place between two results of the same
// sign (infinity is one step past the largest finite value); signs that
// differ count their steps through zero.
uint64_t ulpDistance(uint64_t a, uint64_t b, int width) {
    const uint64_t signMask = uint64_t{1} << (width - 1);
    // Floating-point bits are sign and magnitude, so negating the magnitude puts all values on one
    // line of integers, in numeric order. Both zeros land on 0 and are no distance apart, while
    // the smallest positive and smallest negative value, at 1 and -1, are 2 apart.
    const auto ordered = [&](uint64_t u) -> int64_t {
        const int64_t mag = static_cast<int64_t>(u & (signMask - 1));
        return (u & signMask) != 0 ? -mag : mag;
    };
    const int64_t d = ordered(a) - ordered(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

using Fn1 = double (*)(double);
using Fn2 = double (*)(double, double);
using FnF1 = float (*)(float);
using FnF2 = float (*)(float, float);

// Maps the names used in the oracle file to the functions of one double argument. pow and atan2
// take two and are called by name in runOracle.
const std::map<std::string, Fn1> &functions1() {
    static const std::map<std::string, Fn1> m = {
        {"exp", KavCPrecise_expF64},     {"exp2", KavCPrecise_exp2F64}, {"log", KavCPrecise_logF64},
        {"log2", KavCPrecise_log2F64},   {"log10", KavCPrecise_log10F64}, {"sin", KavCPrecise_sinF64},
        {"cos", KavCPrecise_cosF64},     {"tan", KavCPrecise_tanF64},   {"atan", KavCPrecise_atanF64},
        {"asin", KavCPrecise_asinF64},   {"acos", KavCPrecise_acosF64}, {"cbrt", KavCPrecise_cbrtF64},
    };
    return m;
}
// Each single-precision name ends in 'f' and no double-precision name does; runOracle picks the
// table by that last letter, so a new entry must keep to it.
const std::map<std::string, FnF1> &functionsF1() {
    static const std::map<std::string, FnF1> m = {
        {"expf", KavCPrecise_expF32},   {"exp2f", KavCPrecise_exp2F32}, {"logf", KavCPrecise_logF32},
        {"log2f", KavCPrecise_log2F32}, {"log10f", KavCPrecise_log10F32}, {"sinf", KavCPrecise_sinF32},
        {"cosf", KavCPrecise_cosF32},   {"tanf", KavCPrecise_tanF32},   {"atanf", KavCPrecise_atanF32},
        {"asinf", KavCPrecise_asinF32}, {"acosf", KavCPrecise_acosF32}, {"cbrtf", KavCPrecise_cbrtF32},
    };
    return m;
}

// Every case of the oracle: mpmath's value at 200 bits rounded once. Each
// result must be that double or a neighbour (within one unit in the last
// place of the exact value). The results of every function are also
// digested: both builds must give the same bits, so both compare with the
// same digests.
struct Tally {
    // The starting digest is part of every stored digest: another seed would change them all.
    uint64_t cases = 0, exact = 0, worst = 0, digest = 1469598103934665603ull;
    void add(uint64_t resultBits, uint64_t distance) {
        ++cases;
        if (distance == 0) ++exact;
        if (distance > worst) worst = distance;
        // Takes the bytes from the lowest up by shifting, so the byte order of the machine plays
        // no part. A float result also feeds eight bytes, the upper four being zero. Since each
        // step multiplies what came before, the digest depends on the order of the cases as well
        // as on their results.
        for (int i = 0; i < 8; ++i) digest = (digest ^ ((resultBits >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
};

std::map<std::string, Tally> runOracle() {
    std::map<std::string, Tally> tally;
    // A case has the function name, the first argument, the second argument and the expected
    // result. The last three are bit patterns in hex, so no decimal conversion can disturb an
    // argument or a result.
    for (const auto &c : kavtest::oracleCases("precise_mpmath", 4, 10000)) {
        const std::string &fn = c[0];
        const bool single = fn.back() == 'f';
        SCOPED_TRACE(fn + " " + c[1] + " " + c[2]);
        uint64_t got = 0, want = std::stoull(c[3], nullptr, 16), distance = 0;
        if (!single) {
            const double x = fromBits(std::stoull(c[1], nullptr, 16));
            double r;
            if (fn == "pow" || fn == "atan2") {
                // The second argument is parsed only for the functions that take one.
                const double y = fromBits(std::stoull(c[2], nullptr, 16));
                r = fn == "pow" ? KavCPrecise_powF64(x, y) : KavCPrecise_atan2F64(x, y);
            } else {
                auto it = functions1().find(fn);
                if (it == functions1().end()) {
                    // An unknown name is reported and passed over before the tally, so it neither
                    // calls through a missing entry nor starts a digest of its own.
                    ADD_FAILURE() << "unknown function " << fn;
                    continue;
                }
                r = it->second(x);
            }
            got = bits(r);
            distance = ulpDistance(got, want, 64);
            // Prints values and bits together, because two neighbouring doubles often look the
            // same in decimal. The stream is set back to decimal at the end.
            EXPECT_LE(distance, 1u) << "got " << r << " (" << std::hex << got << ") want " << fromBits(want) << " ("
                                    << want << ")" << std::dec;
        } else {
            const float x = fromBitsF(static_cast<uint32_t>(std::stoull(c[1], nullptr, 16)));
            float r;
            if (fn == "powf" || fn == "atan2f") {
                const float y = fromBitsF(static_cast<uint32_t>(std::stoull(c[2], nullptr, 16)));
                r = fn == "powf" ? KavCPrecise_powF32(x, y) : KavCPrecise_atan2F32(x, y);
            } else {
                auto it = functionsF1().find(fn);
                if (it == functionsF1().end()) {
                    ADD_FAILURE() << "unknown function " << fn;
                    continue;
                }
                r = it->second(x);
            }
            // Widened to 64 bits with zeros above, so that both precisions share the distance
            // function and the tally.
            got = bitsF(r);
            distance = ulpDistance(got, want, 32);
            EXPECT_LE(distance, 1u) << "got " << r << " want " << fromBitsF(static_cast<uint32_t>(want));
        }
        // Runs even when the distance check failed, so the digest always covers the same set of
        // cases.
        tally[fn].add(got, distance);
    }
    return tally;
}

TEST(KavCPrecise, WithinOneUlpOfMpmathAndTheSameBitsOnEveryBuild) {
    const std::map<std::string, Tally> tally = runOracle();
    // FNV-1a over the result bits of each function's cases in file order.
    // A change of algorithm changes these on purpose: print them with
    // --gtest_also_run_disabled_tests ... or read them from the failure.
    const std::map<std::string, uint64_t> kDigests = {
#include "KavCPrecise_digests.inc"
    };
    for (const auto &[fn, t] : tally) {
        SCOPED_TRACE(fn);
        EXPECT_GT(t.cases, 0u);
        // Most results are the correctly rounded double.
        EXPECT_GE(t.exact * 100, t.cases * 90) << t.exact << " of " << t.cases;
        // A function with no stored digest fails just like one whose digest differs. The message
        // has the form of a table entry, so it can be copied into the digest list after an
        // intended change.
        auto it = kDigests.find(fn);
        EXPECT_TRUE(it != kDigests.end() && it->second == t.digest)
            << "    {\"" << fn << "\", 0x" << std::hex << t.digest << "ull}," << std::dec;
    }
}

// Stricter than == on zeros, where the sign must match, and looser on NaN, where any NaN equals
// any other. Only a NaN differs from itself, which is what a != a tests.
bool same(double a, double b) { return bits(a) == bits(b) || (a != a && b != b); }

// The Part's vectors and the special values of IEEE 754 pow.
TEST(KavCPrecise, SpecialValuesAndExactResults) {
    // The calls are made while the table is being built, so the loop further down only compares.
    struct Case { const char *name; double got, want; };
    // This is the double nearest to pi, not pi itself. Its sine is therefore the small gap between
    // the two, about 1.22e-16, and not zero.
    const double pi = 3.141592653589793;
    // Some rows sit on a boundary. Doubles from 2^53 up are all even integers, so -1 to such a
    // power is 1, while 2^53 - 1 is odd and gives -1. (-0.5)^1075 is half the smallest subnormal
    // and ties to zero, keeping the minus sign. round takes halves away from zero, 2.5 to 3,
    // unlike lrint. For 0.49999999999999994, adding 0.5 and taking the floor would give 1, because
    // the sum itself rounds up to 1.0.
    const Case kCases[] = {
        {"log 1", KavCPrecise_logF64(1.0), 0.0},
        {"log10 1000", KavCPrecise_log10F64(1000.0), 3.0},
        {"log10 1e22", KavCPrecise_log10F64(1e22), 22.0},
        {"log10 1", KavCPrecise_log10F64(1.0), 0.0},
        {"log2 8", KavCPrecise_log2F64(8.0), 3.0},
        {"log2 2^-1074", KavCPrecise_log2F64(5e-324), -1074.0},
        {"log -1", KavCPrecise_logF64(-1.0), kNan},
        {"log -0", KavCPrecise_logF64(-0.0), -kInf},
        {"log +0", KavCPrecise_logF64(0.0), -kInf},
        {"log inf", KavCPrecise_logF64(kInf), kInf},
        {"log nan", KavCPrecise_logF64(kNan), kNan},
        {"log2 -inf", KavCPrecise_log2F64(-kInf), kNan},
        {"exp 0", KavCPrecise_expF64(0.0), 1.0},
        {"exp 710", KavCPrecise_expF64(710.0), kInf},
        {"exp -800", KavCPrecise_expF64(-800.0), 0.0},
        {"exp inf", KavCPrecise_expF64(kInf), kInf},
        {"exp -inf", KavCPrecise_expF64(-kInf), 0.0},
        {"exp nan", KavCPrecise_expF64(kNan), kNan},
        {"exp2 10", KavCPrecise_exp2F64(10.0), 1024.0},
        {"exp2 -1074", KavCPrecise_exp2F64(-1074.0), 5e-324},
        {"exp2 1024", KavCPrecise_exp2F64(1024.0), kInf},
        {"pow -2 3", KavCPrecise_powF64(-2.0, 3.0), -8.0},
        {"pow 2 10", KavCPrecise_powF64(2.0, 10.0), 1024.0},
        {"pow 10 22", KavCPrecise_powF64(10.0, 22.0), 1e22},
        {"pow 3 -2", KavCPrecise_powF64(3.0, -2.0), 1.0 / 9.0},
        {"pow -2 0.5", KavCPrecise_powF64(-2.0, 0.5), kNan},
        {"pow -0 -3", KavCPrecise_powF64(-0.0, -3.0), -kInf},
        {"pow -0 -2", KavCPrecise_powF64(-0.0, -2.0), kInf},
        {"pow -0 3", KavCPrecise_powF64(-0.0, 3.0), -0.0},
        {"pow -0 2", KavCPrecise_powF64(-0.0, 2.0), 0.0},
        {"pow +0 -0.5", KavCPrecise_powF64(0.0, -0.5), kInf},
        {"pow nan 0", KavCPrecise_powF64(kNan, 0.0), 1.0},
        {"pow nan -0", KavCPrecise_powF64(kNan, -0.0), 1.0},
        {"pow 1 nan", KavCPrecise_powF64(1.0, kNan), 1.0},
        {"pow 2 nan", KavCPrecise_powF64(2.0, kNan), kNan},
        {"pow nan 1", KavCPrecise_powF64(kNan, 1.0), kNan},
        {"pow -1 inf", KavCPrecise_powF64(-1.0, kInf), 1.0},
        {"pow -1 -inf", KavCPrecise_powF64(-1.0, -kInf), 1.0},
        {"pow 0.5 inf", KavCPrecise_powF64(0.5, kInf), 0.0},
        {"pow 0.5 -inf", KavCPrecise_powF64(0.5, -kInf), kInf},
        {"pow 2 inf", KavCPrecise_powF64(2.0, kInf), kInf},
        {"pow 2 -inf", KavCPrecise_powF64(2.0, -kInf), 0.0},
        {"pow -inf 3", KavCPrecise_powF64(-kInf, 3.0), -kInf},
        {"pow -inf 2", KavCPrecise_powF64(-kInf, 2.0), kInf},
        {"pow -inf -3", KavCPrecise_powF64(-kInf, -3.0), -0.0},
        {"pow -inf 0.5", KavCPrecise_powF64(-kInf, 0.5), kInf},
        {"pow inf -1", KavCPrecise_powF64(kInf, -1.0), 0.0},
        {"pow -8 2^53 (even)", KavCPrecise_powF64(-1.0, 9007199254740992.0), 1.0},
        {"pow -1 2^53+2 (even)", KavCPrecise_powF64(-1.0, 9007199254740994.0), 1.0},
        {"pow -1 odd", KavCPrecise_powF64(-1.0, 9007199254740991.0), -1.0},
        // Overflow and underflow keep the sign of an odd power.
        {"pow -10 1001", KavCPrecise_powF64(-10.0, 1001.0), -kInf},
        {"pow -10 1000", KavCPrecise_powF64(-10.0, 1000.0), kInf},
        {"pow -10 -1001", KavCPrecise_powF64(-10.0, -1001.0), -0.0},
        {"pow -0.5 1075", KavCPrecise_powF64(-0.5, 1075.0), -0.0},
        {"pow -2 1025", KavCPrecise_powF64(-2.0, 1025.0), -kInf},
        {"pow 2 -1074", KavCPrecise_powF64(2.0, -1074.0), 5e-324},
        {"cbrt 27", KavCPrecise_cbrtF64(27.0), 3.0},
        {"cbrt -8", KavCPrecise_cbrtF64(-8.0), -2.0},
        {"cbrt -0", KavCPrecise_cbrtF64(-0.0), -0.0},
        {"cbrt -inf", KavCPrecise_cbrtF64(-kInf), -kInf},
        {"cbrt 2^-1074", KavCPrecise_cbrtF64(5e-324), std::cbrt(5e-324)},
        {"sin pi", KavCPrecise_sinF64(pi), 1.2246467991473532e-16},
        {"cos 2^-30", KavCPrecise_cosF64(9.313225746154785e-10), 1.0},
        {"sin 2^-30", KavCPrecise_sinF64(9.313225746154785e-10), 9.313225746154785e-10},
        {"sin -0", KavCPrecise_sinF64(-0.0), -0.0},
        {"sin inf", KavCPrecise_sinF64(kInf), kNan},
        {"cos nan", KavCPrecise_cosF64(kNan), kNan},
        {"tan -inf", KavCPrecise_tanF64(-kInf), kNan},
        {"atan2 +0 -0", KavCPrecise_atan2F64(0.0, -0.0), pi},
        {"atan2 -0 +0", KavCPrecise_atan2F64(-0.0, 0.0), -0.0},
        {"atan2 -0 -1", KavCPrecise_atan2F64(-0.0, -1.0), -pi},
        {"atan2 1 -inf", KavCPrecise_atan2F64(1.0, -kInf), pi},
        {"atan2 -1 inf", KavCPrecise_atan2F64(-1.0, kInf), -0.0},
        {"atan2 inf inf", KavCPrecise_atan2F64(kInf, kInf), 0.7853981633974483},
        {"atan2 -inf -inf", KavCPrecise_atan2F64(-kInf, -kInf), -2.356194490192345},
        {"atan2 inf 5", KavCPrecise_atan2F64(kInf, 5.0), 1.5707963267948966},
        {"atan2 3 0", KavCPrecise_atan2F64(3.0, 0.0), 1.5707963267948966},
        {"atan2 nan 1", KavCPrecise_atan2F64(kNan, 1.0), kNan},
        {"atan 1e300", KavCPrecise_atanF64(1e300), 1.5707963267948966},
        {"atan -inf", KavCPrecise_atanF64(-kInf), -1.5707963267948966},
        {"atan 1", KavCPrecise_atanF64(1.0), 0.7853981633974483},
        {"asin 1", KavCPrecise_asinF64(1.0), 1.5707963267948966},
        {"asin -1", KavCPrecise_asinF64(-1.0), -1.5707963267948966},
        {"asin 1.5", KavCPrecise_asinF64(1.5), kNan},
        {"acos 1", KavCPrecise_acosF64(1.0), 0.0},
        {"acos -1", KavCPrecise_acosF64(-1.0), pi},
        {"acos 0", KavCPrecise_acosF64(0.0), 1.5707963267948966},
        {"acos -1.0000000000000002", KavCPrecise_acosF64(-1.0000000000000002), kNan},
        {"round 2.5", KavCPrecise_roundF64(2.5), 3.0},
        {"round -2.5", KavCPrecise_roundF64(-2.5), -3.0},
        {"round -0.5", KavCPrecise_roundF64(-0.5), -1.0},
        {"round 0.4", KavCPrecise_roundF64(0.4), 0.0},
        {"round -0.4", KavCPrecise_roundF64(-0.4), -0.0},
        {"round 2^52+1", KavCPrecise_roundF64(4503599627370497.0), 4503599627370497.0},
        {"round 0.49999999999999994", KavCPrecise_roundF64(0.49999999999999994), 0.0},
        {"trunc -1.7", KavCPrecise_truncF64(-1.7), -1.0},
        {"trunc -0.2", KavCPrecise_truncF64(-0.2), -0.0},
        {"floor -0.2", KavCPrecise_floorF64(-0.2), -1.0},
        {"floor -0", KavCPrecise_floorF64(-0.0), -0.0},
        {"floor 2.9", KavCPrecise_floorF64(2.9), 2.0},
        {"ceil -0.2", KavCPrecise_ceilF64(-0.2), -0.0},
        {"ceil 2.1", KavCPrecise_ceilF64(2.1), 3.0},
        {"ceil 1e300", KavCPrecise_ceilF64(1e300), 1e300},
        {"floor nan", KavCPrecise_floorF64(kNan), kNan},
        {"fabs -0", KavCPrecise_fabsF64(-0.0), 0.0},
        {"sqrt 2", KavCPrecise_sqrtF64(2.0), 1.4142135623730951},
        {"sqrt -1", KavCPrecise_sqrtF64(-1.0), kNan},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(c.got, c.want)) << "got " << c.got << " want " << c.want;
    }
    // 7 is no possible sine or cosine, so an output that was never written would be noticed.
    double s = 7.0, co = 7.0;
    // Either output may be null when only the other is wanted.
    KavCPrecise_sinCosF64(0.0, &s, nullptr);
    EXPECT_EQ(s, 0.0);
    KavCPrecise_sinCosF64(0.0, nullptr, &co);
    EXPECT_EQ(co, 1.0);
    // 1e22 is exactly a double, but it spans so many turns that a reduction with pi held in a
    // single double would leave no correct digits. Both outputs are requested together here.
    KavCPrecise_sinCosF64(1e22, &s, &co);  // the large reduction
    EXPECT_TRUE(same(s, -0.8522008497671888)) << s;
    EXPECT_TRUE(same(co, 0.523214785395139)) << co;
    // A short check of the float entry points: a NaN result, an exact power, and the sign and root
    // functions.
    EXPECT_TRUE(std::isnan(KavCPrecise_powF32(-2.0f, 0.5f)));
    EXPECT_EQ(KavCPrecise_powF32(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(KavCPrecise_fabsF32(-3.5f), 3.5f);
    EXPECT_EQ(KavCPrecise_sqrtF32(9.0f), 3.0f);
}

TEST(KavCPrecise, LrintRoundsHalfToEvenAndRefusesWhatHasNoInteger) {
    struct Case { double x; int64_t want; };
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -0.5 to 0. 1e15 + 0.5 is still an exact
    // double, being below 2^52, and goes down to the even 1e15. INT64_MIN is the answer for NaN,
    // infinities and values out of range, but also the true result for -2^63, so a caller can't
    // tell that one input from a refusal.
    const Case kCases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-0.5, 0},
        {1e15 + 0.5, 1000000000000000},
        {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
        {-9223372036854775808.0, INT64_MIN},             // -2^63 itself is in range
        {9223372036854775808.0, INT64_MIN},              // 2^63 is not
        {1e300, INT64_MIN},
        {-1e300, INT64_MIN},
        {kInf, INT64_MIN},
        {-kInf, INT64_MIN},
        {kNan, INT64_MIN},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(KavCPrecise_lrintF64(c.x), c.want);
    }
    EXPECT_EQ(KavCPrecise_lrintF32(2.5f), 2);
    // -7.5 lies between -7 and -8, and -8 is the even one.
    EXPECT_EQ(KavCPrecise_lrintF32(-7.5f), -8);
    EXPECT_EQ(KavCPrecise_lrintF32(std::numeric_limits<float>::quiet_NaN()), INT64_MIN);
    // 1e19 is above 2^63, about 9.22e18, so it has no 64-bit signed result.
    EXPECT_EQ(KavCPrecise_lrintF32(1e19f), INT64_MIN);
}

// Odd and even functions keep their symmetry exactly, and monotone ones
// never step back over a run of neighbouring arguments.
TEST(KavCPrecise, SymmetryAndMonotonicity) {
    // A fixed seed keeps the arguments the same from run to run, so a failure can be repeated.
    kavtest::Rng rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Patterns below 0x7FF0000000000000 are the finite doubles with a clear sign bit. Drawing
        // the pattern instead of the value spreads the arguments over all exponents, from
        // subnormals to the largest numbers, and keeps infinity and NaN out.
        const double x = fromBits(rng.below(0x7FF0000000000000ull));
        SCOPED_TRACE(x);
        // An odd function must give the negated bits, including the sign of a zero, and an even
        // one the same bits. Being off by one unit on one side only would pass the oracle's limit
        // but fail here.
        EXPECT_TRUE(same(KavCPrecise_sinF64(-x), -KavCPrecise_sinF64(x)));
        EXPECT_TRUE(same(KavCPrecise_cosF64(-x), KavCPrecise_cosF64(x)));
        EXPECT_TRUE(same(KavCPrecise_tanF64(-x), -KavCPrecise_tanF64(x)));
        EXPECT_TRUE(same(KavCPrecise_atanF64(-x), -KavCPrecise_atanF64(x)));
        EXPECT_TRUE(same(KavCPrecise_cbrtF64(-x), -KavCPrecise_cbrtF64(x)));
    }
    struct Mono { const char *name; Fn1 f; double start; };
    // Every function here increases from its starting point on. Two runs cross a notable value:
    // exp passes ln 2 after about 400 steps, and exp2 passes 0.5 after about 1800 of its 3000.
    const Mono kMono[] = {{"exp", KavCPrecise_expF64, 0.6931471805599},   {"log", KavCPrecise_logF64, 1.4142135623},
                          {"log2", KavCPrecise_log2F64, 0.99999999999}, {"exp2", KavCPrecise_exp2F64, 0.4999999999999},
                          {"cbrt", KavCPrecise_cbrtF64, 7.99999999999},   {"atan", KavCPrecise_atanF64, 0.41421356},
                          {"log10", KavCPrecise_log10F64, 99.99999999}};
    for (const Mono &m : kMono) {
        SCOPED_TRACE(m.name);
        double prev = m.f(m.start);
        // For a positive finite double, adding one to its bits gives the next larger double, even
        // across a power of two, so no argument in the run is left out.
        uint64_t u = bits(m.start);
        for (int i = 0; i < 3000; ++i) {
            const double v = m.f(fromBits(++u));
            // Equal results are allowed, since neighbouring arguments often round to the same
            // value; cbrt near 8 climbs much more slowly than its argument. Only a step down is an
            // error.
            EXPECT_GE(v, prev);
            // Compares each result with the one just before it, so even a dip of a single unit
            // between two neighbours is caught.
            prev = v;
        }
    }
}

}  // namespace
