// Big numbers from outside text under failing allocations: every call gives
// KAV_MEM_ERR (or null) and leaves its output as it was, and nothing leaks.
#include <gtest/gtest.h>

#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/math/KavCMathBigInteger.h"

namespace {
// Each text is 80 hex digits, so 320 bits. kM ends in 3 and is therefore odd, and the product of
// kA and kB has 640 bits, so modExp gets a base wider than its modulus.
const char kA[] = "c90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd";
const char kB[] = "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b";
const char kM[] = "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b23";


// (a * b) ^ b mod m, from the texts and back to text; then a division of
// operands of thousands of bits (a scratch block too large for the stack).
kav_c_status_t compute(std::string *out) {
    KavCMath_BigUnsigned_t *a = nullptr, *b = nullptr, *m = nullptr;
    KavCMath_BigUnsigned_t *p = nullptr, *r = nullptr, *big = nullptr, *div = nullptr, *q = nullptr;
    kav_c_status_t st = KavCMath_BigUnsigned_createFromHex(kA, &a);
    if (st != KAV_OK) {
        // A failed create must leave the pointer null, since the clean-up below destroys it
        // whatever happened.
        EXPECT_EQ(a, nullptr);
    }
    // From here st gates each step: the first error skips the remaining work but still reaches the
    // destroy calls.
    if (st == KAV_OK) st = KavCMath_BigUnsigned_createFromHex(kB, &b);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_createFromHex(kM, &m);
    if (st == KAV_OK) {
        p = KavCMath_BigUnsigned_create();
        r = KavCMath_BigUnsigned_create();
        big = KavCMath_BigUnsigned_create();
        div = KavCMath_BigUnsigned_create();
        q = KavCMath_BigUnsigned_create();
        // create() has no status to return, so a null is turned into the code the test expects.
        if (p == nullptr || r == nullptr || big == nullptr || div == nullptr || q == nullptr) st = KAV_MEM_ERR;
    }
    if (st == KAV_OK) st = KavCMath_BigUnsigned_multiply(p, a, b);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_modExp(r, p, b, m);
    char buf[512] = {};
    if (st == KAV_OK) st = KavCMath_BigUnsigned_toHex(r, buf, sizeof buf);
    // The 640-bit p becomes 9640 bits and the divisor 5320, so the quotient has about 4320 bits,
    // or 1080 hex digits, and fits the buffer of 2048.
    if (st == KAV_OK) st = KavCMath_BigUnsigned_shiftLeft(big, p, 9000);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_shiftLeft(div, m, 5000);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_add(div, div, a);
    // r may be overwritten here because its first value is already text in buf.
    if (st == KAV_OK) st = KavCMath_BigUnsigned_divideWithRemainder(q, r, big, div);
    char quotient[2048] = {};
    if (st == KAV_OK) st = KavCMath_BigUnsigned_toHex(q, quotient, sizeof quotient);
    // The only write to out, reached when every step succeeded; that is why a failed run leaves
    // the caller's string empty.
    if (st == KAV_OK) *out = std::string(buf) + " " + quotient;
    KavCMath_BigUnsigned_destroy(a);
    KavCMath_BigUnsigned_destroy(b);
    KavCMath_BigUnsigned_destroy(m);
    KavCMath_BigUnsigned_destroy(p);
    KavCMath_BigUnsigned_destroy(r);
    KavCMath_BigUnsigned_destroy(big);
    KavCMath_BigUnsigned_destroy(div);
    KavCMath_BigUnsigned_destroy(q);
    return st;
}
}  // namespace

TEST(KavCMathBigIntegerAllocationFailure, ArithmeticOnParsedNumbersGivesAllOrNothing) {
    std::string expected;
    // A run without injected failures supplies the reference text.
    ASSERT_EQ(compute(&expected), KAV_OK);
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        std::string got;
        const kav_c_status_t st = compute(&got);
        // disarm() comes before the checks, and its answer picks the branch: false demands a
        // complete, correct result, true demands the memory error and an untouched string.
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(got, "");
        }
    }), 3);
}
