// kavCCoreLib/crypto/rsa/KavCRsaKeyPairInhouse.cpp
// In-house RSA key generation and public exponentiation. The arithmetic is
// variable time: generation happens where its timing is not exposed.
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"

#include <array>

namespace {

// Turns a key size into n, e, d, p and q by rejection sampling: random candidates pass a cheap
// sieve, then a probabilistic primality test, and two accepted primes are combined into a modulus
// and a private exponent. Whenever a pair turns out unusable, both primes are drawn again instead
// of being adjusted. The prime table is built by the compiler and is read-only afterwards, so
// calls share no mutable state. Exponentiation is a plain forward to the big-number code.
constexpr size_t kSmallPrimeCount = 302;
constexpr int kPrimeRounds = 40;
constexpr uint64_t kPublicExponent = 65537;

// The 302 odd primes from 3 to 1999, sifted at compile time.
constexpr std::array<uint32_t, kSmallPrimeCount> makeSmallPrimes() {
    // The array size must match the number of primes found. One prime too many would index past
    // the end, which a constant expression rejects at compile time; one too few would leave a zero
    // at the end, which the assertion below the table catches.
    std::array<uint32_t, kSmallPrimeCount> primes{};
    size_t count = 0;
    for (uint32_t v = 3; v < 2000; v += 2) {
        bool prime = true;
        // Trial division by odd numbers up to the square root. For v = 9, f = 3 still satisfies 9
        // <= 9 and clears the flag; for v = 3 the loop does not run and 3 stays prime.
        for (uint32_t f = 3; f * f <= v && prime; f += 2) prime = v % f != 0;
        if (prime) primes[count++] = v;
    }
    return primes;
}

constexpr std::array<uint32_t, kSmallPrimeCount> SMALL_PRIMES = makeSmallPrimes();
static_assert(SMALL_PRIMES[kSmallPrimeCount - 1] == 1999, "the sieve ends at 1999");

typedef kav::SecureBigUnsigned Owned;

// True when one of the small primes divides the candidate (which is far
// larger than any of them): a running remainder over the 32-bit blocks, no
// allocation, since most candidates end here.
bool divisibleBySmallPrime(const KavCMath_BigUnsigned_t *candidate) {
    for (size_t i = 0; i < kSmallPrimeCount; ++i) {
        const uint64_t prime = SMALL_PRIMES[i];
        uint64_t rem = 0;
        // Runs from the most significant block down. The remainder stays below 2000, so shifting
        // it by 32 bits fits easily in 64. With blocks {5, 1} and prime 3, the remainder goes 1,
        // then (2^32 + 5) % 3 = 0, so the value is divisible.
        for (size_t b = candidate->len; b-- > 0;) rem = ((rem << 32) | candidate->blk[b]) % prime;
        if (rem == 0) return true;
    }
    return false;
}

// A random prime of exactly `bits` bits (top and bottom bits set).
kav_c_status_t generatePrime(size_t bits, KavCMath_BigUnsigned_t *out) {
    // Ends only with a prime or with an error status; there is no limit on attempts. Each failed
    // candidate is replaced by fresh random bits, not stepped to the next odd number.
    for (;;) {
        kav_c_status_t st = KavCMath_BigUnsigned_randomBits(out, bits);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_setBit(out, bits - 1, true);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_setBit(out, 0, true);
        if (st != KAV_OK) return st;
        if (!divisibleBySmallPrime(out) && KavCMath_BigUnsigned_isProbablePrime(out, kPrimeRounds)) return KAV_OK;
    }
}

}  // namespace

kav_c_status_t KavCRsaKeyPairInhouse_generate(int key_bits, KavCMath_BigUnsigned_t **out_n,
                                              KavCMath_BigUnsigned_t **out_e, KavCMath_BigUnsigned_t **out_d,
                                              KavCMath_BigUnsigned_t **out_p, KavCMath_BigUnsigned_t **out_q) {
    if (out_n == nullptr || out_e == nullptr || out_d == nullptr || out_p == nullptr || out_q == nullptr) {
        return KAV_PARAM_ERR;
    }
    if (key_bits != 2048 && key_bits != 3072 && key_bits != 4096) return KAV_PARAM_ERR;
    const size_t bits = static_cast<size_t>(key_bits);
    Owned p(KavCMath_BigUnsigned_create()), q(KavCMath_BigUnsigned_create()), n(KavCMath_BigUnsigned_create()),
        e(KavCMath_BigUnsigned_createFromU64(kPublicExponent)), d(KavCMath_BigUnsigned_create()),
        pm1(KavCMath_BigUnsigned_create()), qm1(KavCMath_BigUnsigned_create()), phi(KavCMath_BigUnsigned_create()),
        g(KavCMath_BigUnsigned_create()), lambda(KavCMath_BigUnsigned_create()), rem(KavCMath_BigUnsigned_create()),
        one(KavCMath_BigUnsigned_createFromU64(1));
    // One check covers all the allocations, before any of the numbers is used.
    for (const Owned *o : {&p, &q, &n, &e, &d, &pm1, &qm1, &phi, &g, &lambda, &rem, &one}) {
        if (o->v == nullptr) return KAV_MEM_ERR;
    }
    for (;;) {
        kav_c_status_t st = generatePrime(bits / 2, p.v);
        if (st == KAV_OK) st = generatePrime(bits / 2, q.v);
        if (st != KAV_OK) return st;
        const int c = KavCMath_BigUnsigned_compare(p.v, q.v);
        // Equal primes would make n a perfect square, so the pair is redrawn.
        if (c == 0) continue;
        // Exchanges the pointers, not the digits, so that p is the larger prime from here on and
        // in the values handed out.
        if (c < 0) {
            KavCMath_BigUnsigned_t *t = p.v;
            p.v = q.v;
            q.v = t;
        }
        st = KavCMath_BigUnsigned_multiply(n.v, p.v, q.v);
        if (st != KAV_OK) return st;
        // Two primes with their top bits set can still give a product one bit short: two 1024-bit
        // primes near 1.2 * 2^1023 multiply to about 1.44 * 2^2046, which has 2047 bits.
        if (KavCMath_BigUnsigned_bitLength(n.v) != bits) continue;
        // lambda = (p - 1)(q - 1) / gcd(p - 1, q - 1); d = e^-1 mod lambda.
        st = KavCMath_BigUnsigned_subtract(pm1.v, p.v, one.v);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_subtract(qm1.v, q.v, one.v);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_multiply(phi.v, pm1.v, qm1.v);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_gcd(g.v, pm1.v, qm1.v);
        // The gcd divides the product exactly, so the remainder is not looked at. For p = 11 and q
        // = 7: phi = 60, gcd(10, 6) = 2, lambda = 30.
        if (st == KAV_OK) st = KavCMath_BigUnsigned_divideWithRemainder(lambda.v, rem.v, phi.v, g.v);
        if (st != KAV_OK) return st;
        // The inverse exists only if e shares no factor with lambda. As 65537 is prime, that fails
        // when it divides p - 1 or q - 1, and a new pair is needed.
        if (!KavCMath_BigUnsigned_modInverse(d.v, e.v, lambda.v)) continue;
        *out_n = n.release();
        *out_e = e.release();
        *out_d = d.release();
        *out_p = p.release();
        *out_q = q.release();
        // The outputs are assigned only on this path, so after any error the caller's pointers are
        // unchanged.
        return KAV_OK;
    }
}

// The destination moves from last to first in the forwarded call; keep that in mind when changing
// either argument list.
kav_c_status_t KavCRsaKeyPairInhouse_modExp(const KavCMath_BigUnsigned_t *base, const KavCMath_BigUnsigned_t *exp,
                                            const KavCMath_BigUnsigned_t *n, KavCMath_BigUnsigned_t *out) {
    return KavCMath_BigUnsigned_modExp(out, base, exp, n);
}
