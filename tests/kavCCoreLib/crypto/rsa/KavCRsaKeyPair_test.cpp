/*
 * Checks RSA key pairs end to end: generation, import with and without primes, export, and the raw
 * private and public operations on byte strings. The tests take a shared generated key, split it
 * into numbers with partsOf, and feed those numbers, intact or altered, back through importKey to
 * see which combinations are accepted. Keys that come back then run through privateOp and
 * publicOp, whose results are compared between the form with primes and the form without. Further
 * tests cover the OpenSSL backend, which here reports itself as unsupported, and the primality
 * test that key generation depends on.
 */
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"

#include "../KavCCryptoTestUtil.h"
#include "KavCRsaTestKeys.h"
#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using kavrsa::big;
using kavrsa::BigPtr;
using kavrsa::bigHex;
using kavrsa::Bytes;
using kavrsa::bytesOf;
using kavrsa::generatedKey;
using kavrsa::KeyPtr;
using kavtest::tohex;

namespace {

// Owning handles for the numbers of one key, so a test can alter a clone and import it again while
// the originals stay as they were.
struct Parts {
    BigPtr n, e, d, p, q;
};

// Works only for a key that holds its primes: exportPrimes answers KAV_UNSUPPORTED for a public
// key or one imported without p and q, and the expectation here would fail.
Parts partsOf(const KavCRsaKeyPair_t *kp) {
    Parts s;
    KavCMath_BigUnsigned_t *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr, *dp = nullptr,
                           *dq = nullptr, *qi = nullptr;
    EXPECT_EQ(KavCRsaKeyPair_exportComponents(kp, &n, &e, &d), KAV_OK);
    EXPECT_EQ(KavCRsaKeyPair_exportPrimes(kp, &p, &q, &dp, &dq, &qi), KAV_OK);
    // The exports hand out objects the caller must destroy. Five of them move into the handles of
    // s.
    s.n.reset(n);
    s.e.reset(e);
    s.d.reset(d);
    s.p.reset(p);
    s.q.reset(q);
    // The three CRT values have no handle in Parts, so they are destroyed here or they would leak.
    // They derive from the private key, hence the secure variant.
    KavCMath_BigUnsigned_destroySecure(dp);
    KavCMath_BigUnsigned_destroySecure(dq);
    KavCMath_BigUnsigned_destroySecure(qi);
    return s;
}

// Both raw operations share this signature. It has no output length, so the caller must supply a
// buffer as wide as the modulus.
typedef kav_c_status_t (*RawOp)(const KavCRsaKeyPair_t *, const uint8_t *, size_t, uint8_t *);

// k bytes out of one raw operation, expecting the given status.
Bytes runRawOp(RawOp op, const KavCRsaKeyPair_t *kp, const Bytes &in, kav_c_status_t expect) {
    // The output width k is the modulus size rounded up to whole bytes: 2048 bits give (2048 + 7)
    // / 8 = 256. The 0xEE fill makes bytes that the operation did not write stand out, and shows
    // whether a failing call really cleared them.
    size_t bits = 0;
    KavCRsaKeyPair_getModulusBits(kp, &bits);
    Bytes out((bits + 7) / 8, 0xEE);
    EXPECT_EQ(op(kp, in.data(), in.size(), out.data()), expect);
    return out;
}

// The buffer is returned for a failing status too, which lets a test look at what a refused
// operation left behind.
Bytes privateOp(const KavCRsaKeyPair_t *kp, const Bytes &in, kav_c_status_t expect = KAV_OK) {
    return runRawOp(KavCRsaKeyPair_rawPrivateOp, kp, in, expect);
}

Bytes publicOp(const KavCRsaKeyPair_t *kp, const Bytes &in, kav_c_status_t expect = KAV_OK) {
    return runRawOp(KavCRsaKeyPair_rawPublicOp, kp, in, expect);
}

// Chooses the import by p alone: with p null, q is ignored and the import without primes runs. A
// null d asks for a public key. The status is checked here, so a caller that expects a refusal can
// drop the returned handle.
KeyPtr importKey(const KavCMath_BigUnsigned_t *n, const KavCMath_BigUnsigned_t *e, const KavCMath_BigUnsigned_t *d,
                 const KavCMath_BigUnsigned_t *p = nullptr, const KavCMath_BigUnsigned_t *q = nullptr,
                 kav_c_status_t expect = KAV_OK) {
    KavCRsaKeyPair_t *kp = nullptr;
    const kav_c_status_t st =
        p == nullptr ? KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, n, e, d, &kp)
                     : KavCRsaKeyPair_importComponentsWithPrimes(KAV_RSA_BACKEND_INHOUSE, n, e, d, p, q, &kp);
    EXPECT_EQ(st, expect);
    // Takes ownership of the new key. kp started as null, so a refused import that leaves it
    // untouched yields an empty handle.
    return KeyPtr(kp);
}

}  // namespace

TEST(KavCRsaKeyPair, GeneratesA2048BitKey) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    size_t bits = 0;
    ASSERT_EQ(KavCRsaKeyPair_getModulusBits(kp, &bits), KAV_OK);
    EXPECT_EQ(bits, 2048u);
    EXPECT_TRUE(KavCRsaKeyPair_hasPrivateKey(kp));
    Parts s = partsOf(kp);
    uint64_t e = 0;
    ASSERT_EQ(KavCMath_BigUnsigned_toU64(s.e.get(), &e), KAV_OK);
    EXPECT_EQ(e, 65537u);
    // The generator keeps the larger prime in p, the same order that an import establishes.
    EXPECT_GT(KavCMath_BigUnsigned_compare(s.p.get(), s.q.get()), 0);
    // Two 1024-bit primes can have a product of 2047 or 2048 bits, so these widths do not by
    // themselves imply the modulus size checked above.
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(s.p.get()), 1024u);
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(s.q.get()), 1024u);
    BigPtr pq(KavCMath_BigUnsigned_create());
    ASSERT_EQ(KavCMath_BigUnsigned_multiply(pq.get(), s.p.get(), s.q.get()), KAV_OK);
    EXPECT_EQ(KavCMath_BigUnsigned_compare(pq.get(), s.n.get()), 0);
    EXPECT_TRUE(KavCMath_BigUnsigned_isProbablePrime(s.p.get(), 8));
    EXPECT_TRUE(KavCMath_BigUnsigned_isProbablePrime(s.q.get(), 8));

    // One size too small, one just under the accepted 2048, one too large, and zero. Each must be
    // refused as a bad argument.
    for (int badBits : {1024, 2047, 8192, 0}) {
        KavCRsaKeyPair_t *k = nullptr;
        EXPECT_EQ(KavCRsaKeyPair_generate(badBits, &k), KAV_PARAM_ERR) << badBits;
    }
    EXPECT_EQ(KavCRsaKeyPair_generate(2048, nullptr), KAV_PARAM_ERR);
}

TEST(KavCRsaKeyPair, RawOperationsInvertEachOther) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    Parts s = partsOf(kp);
    // The same key without p and q, so that its private operation cannot use the CRT form and
    // serves as the reference for the one that can.
    KeyPtr noPrimes = importKey(s.n.get(), s.e.get(), s.d.get());
    ASSERT_NE(noPrimes, nullptr);
    kavtest::Rng rng(2048);
    const Bytes nb = bytesOf(s.n.get());
    for (int i = 0; i < 6; ++i) {
        // Lengths are 1 byte, then 17, then 256 for the remaining four rounds, so short inputs and
        // inputs of full width are both covered.
        Bytes x(i == 0 ? 1 : i == 1 ? 17 : 256);
        rng.fill(x.data(), x.size());
        // A 2048-bit n is at least 2^2047, and clearing the top bit keeps x under that. Without it
        // a random x could exceed n and be refused.
        if (x.size() == 256) x[0] &= 0x7F;  // below n
        SCOPED_TRACE(tohex(x).substr(0, 16));
        const Bytes sig = privateOp(kp, x);
        EXPECT_EQ(sig, privateOp(noPrimes.get(), x)) << "the CRT form and the plain form agree";
        const Bytes back = publicOp(kp, sig);
        // The result has the full 256 bytes whatever the input length, so x is widened with
        // leading zeros before the comparison.
        EXPECT_EQ(back, kavtest::fixedWidth(x, 256));
    }
    // Input not below n, too long, or n itself.
    privateOp(kp, nb, KAV_PARAM_ERR);
    publicOp(kp, nb, KAV_PARAM_ERR);
    // The value is zero and thus below n, so the length alone causes the refusal, and with a
    // different status than a value that is too large.
    Bytes longIn(2049, 0);
    privateOp(kp, longIn, KAV_MEM_OVERRUN_ERR);
    publicOp(kp, longIn, KAV_MEM_OVERRUN_ERR);
    // Leading zero bytes beyond k are fine as long as the value is below n.
    Bytes padded(300, 0);
    // 300 bytes holding the value 5, which is 44 bytes more than k. The result must match that of
    // a plain 5.
    padded[299] = 5;
    EXPECT_EQ(publicOp(kp, privateOp(kp, padded)), kavtest::fixedWidth({5}, 256));
}

TEST(KavCRsaKeyPair, ImportChecks) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    Parts s = partsOf(kp);
    // Primes in either order make the same key.
    KeyPtr pq = importKey(s.n.get(), s.e.get(), s.d.get(), s.p.get(), s.q.get());
    // Same numbers with p and q swapped. The import has to put them in order, since the CRT values
    // depend on which prime is which.
    KeyPtr qp = importKey(s.n.get(), s.e.get(), s.d.get(), s.q.get(), s.p.get());
    ASSERT_NE(pq, nullptr);
    ASSERT_NE(qp, nullptr);
    const Bytes x = {1, 2, 3, 4, 5};
    EXPECT_EQ(privateOp(pq.get(), x), privateOp(qp.get(), x));
    Parts back = partsOf(qp.get());
    EXPECT_EQ(KavCMath_BigUnsigned_compare(back.p.get(), s.p.get()), 0) << "the larger prime is p";

    // A wrong prime is refused with a warning.
    BigPtr wrong(KavCMath_BigUnsigned_clone(s.p.get()));
    BigPtr two(KavCMath_BigUnsigned_createFromU64(2));
    // p + 2 is still odd, so parity does not give it away. The product does: (p + 2) * q is n +
    // 2q.
    ASSERT_EQ(KavCMath_BigUnsigned_add(wrong.get(), wrong.get(), two.get()), KAV_OK);
    {
        kavcrypto::LogCapture log;
        importKey(s.n.get(), s.e.get(), s.d.get(), wrong.get(), s.q.get(), KAV_PARAM_ERR);
        EXPECT_EQ(log.text(), "RSA: refusing a private key whose prime factors do not multiply to its modulus\n");
    }
    // An even or zero modulus, and public exponents that are even or below 3.
    BigPtr even(KavCMath_BigUnsigned_clone(s.n.get()));
    // n is odd as a product of two odd primes, so clearing bit 0 gives n - 1: the same width, but
    // even.
    ASSERT_EQ(KavCMath_BigUnsigned_setBit(even.get(), 0, false), KAV_OK);
    importKey(even.get(), s.e.get(), nullptr, nullptr, nullptr, KAV_PARAM_ERR);
    BigPtr zero(KavCMath_BigUnsigned_create());
    importKey(zero.get(), s.e.get(), nullptr, nullptr, nullptr, KAV_PARAM_ERR);
    // 0, 1 and 2 are below 3, while 65536 is large enough and fails only for being even. Both
    // import functions must refuse each of them.
    for (uint64_t e : {0ull, 1ull, 2ull, 65536ull}) {
        BigPtr be(KavCMath_BigUnsigned_createFromU64(e));
        SCOPED_TRACE(e);
        importKey(s.n.get(), be.get(), nullptr, nullptr, nullptr, KAV_PARAM_ERR);
        importKey(s.n.get(), be.get(), s.d.get(), s.p.get(), s.q.get(), KAV_PARAM_ERR);
    }
    // Odd exponents of n and above: no RSA key has them, and a huge one
    // would make every public operation as slow as its sender wants.
    BigPtr nPlus2(KavCMath_BigUnsigned_clone(s.n.get()));
    // n is odd, so n + 2 is odd as well and cannot be refused for parity. Only the upper bound on
    // e applies.
    ASSERT_EQ(KavCMath_BigUnsigned_add(nPlus2.get(), nPlus2.get(), two.get()), KAV_OK);
    for (const KavCMath_BigUnsigned_t *e : {s.n.get(), nPlus2.get()}) {
        importKey(s.n.get(), e, nullptr, nullptr, nullptr, KAV_PARAM_ERR);
        importKey(s.n.get(), e, s.d.get(), s.p.get(), s.q.get(), KAV_PARAM_ERR);
    }
    BigPtr nMinus2(KavCMath_BigUnsigned_create());
    // n - 1 is even, which makes n - 2 the largest odd exponent below n and so the exact upper
    // edge of the accepted range.
    ASSERT_EQ(KavCMath_BigUnsigned_subtract(nMinus2.get(), s.n.get(), two.get()), KAV_OK);
    EXPECT_NE(importKey(s.n.get(), nMinus2.get(), nullptr), nullptr) << "n - 2 is still below n";
    BigPtr three(KavCMath_BigUnsigned_createFromU64(3));
    EXPECT_NE(importKey(s.n.get(), three.get(), nullptr), nullptr) << "e = 3 is a public exponent";
    KavCRsaKeyPair_t *out = nullptr;
    // The backend number 2 is not a known one, and a null modulus and primes without a private
    // exponent are refused the same way.
    EXPECT_EQ(KavCRsaKeyPair_importComponents(static_cast<KavCRsaBackend_t>(2), s.n.get(), s.e.get(), nullptr, &out),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, nullptr, s.e.get(), nullptr, &out),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCRsaKeyPair_importComponentsWithPrimes(KAV_RSA_BACKEND_INHOUSE, s.n.get(), s.e.get(), nullptr,
                                                        s.p.get(), s.q.get(), &out),
              KAV_PARAM_ERR);
}

// Moduli below 512 bits are refused at import; 512 is the floor.
TEST(KavCRsaKeyPair, ImportRefusesTinyModuli) {
    // Builds 2^(bits-1) + 1 as big-endian bytes. For 511 bits that is 64 bytes with 1 << (510 % 8)
    // = 0x40 in front; for 4 bits it is the single byte 0x08, which the OR turns into 9. The OR
    // must follow the assignment, because in the one-byte case both touch the same byte.
    auto oddOfBits = [](size_t bits) {
        Bytes be((bits + 7) / 8, 0);
        be[0] = static_cast<uint8_t>(1u << ((bits - 1) % 8));
        be.back() |= 1;
        KavCMath_BigUnsigned_t *n = nullptr;
        EXPECT_EQ(KavCMath_BigUnsigned_createFromBytes(be.data(), be.size(), &n), KAV_OK);
        return BigPtr(n);
    };
    const struct { size_t bits; kav_c_status_t status; } cases[] = {
        {4, KAV_PARAM_ERR}, {64, KAV_PARAM_ERR}, {511, KAV_PARAM_ERR}, {512, KAV_OK}, {1024, KAV_OK},
    };
    // 3 is below even the smallest modulus used here, 9, so the exponent is acceptable in each
    // case and the width decides alone.
    BigPtr e(KavCMath_BigUnsigned_createFromU64(3));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        BigPtr n = oddOfBits(c.bits);
        ASSERT_EQ(KavCMath_BigUnsigned_bitLength(n.get()), c.bits);
        kavtest::CaptureFd log(1);
        KeyPtr kp = importKey(n.get(), e.get(), nullptr, nullptr, nullptr, c.status);
        EXPECT_EQ(kp != nullptr, c.status == KAV_OK);
    }
}

TEST(KavCRsaKeyPair, PublicKeysAndExports) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    Parts s = partsOf(kp);
    KeyPtr pub = importKey(s.n.get(), s.e.get(), nullptr);
    ASSERT_NE(pub, nullptr);
    EXPECT_FALSE(KavCRsaKeyPair_hasPrivateKey(pub.get()));
    EXPECT_FALSE(KavCRsaKeyPair_hasPrivateKey(nullptr));
    privateOp(pub.get(), {1}, KAV_PARAM_ERR);
    // d starts as a non-null dummy that must never be dereferenced. Finding null afterwards proves
    // that the export wrote it, rather than leaving it alone.
    KavCMath_BigUnsigned_t *n = nullptr, *e = nullptr, *d = reinterpret_cast<KavCMath_BigUnsigned_t *>(1);
    ASSERT_EQ(KavCRsaKeyPair_exportComponents(pub.get(), &n, &e, &d), KAV_OK);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(KavCMath_BigUnsigned_compare(n, s.n.get()), 0);
    KavCMath_BigUnsigned_destroy(n);
    KavCMath_BigUnsigned_destroy(e);
    // Passing null for d is allowed when the caller does not want it. n and e were destroyed just
    // before and are filled with new objects.
    ASSERT_EQ(KavCRsaKeyPair_exportComponents(pub.get(), &n, &e, nullptr), KAV_OK);
    KavCMath_BigUnsigned_destroy(n);
    KavCMath_BigUnsigned_destroy(e);
    KavCMath_BigUnsigned_t *a = nullptr, *b = nullptr, *c = nullptr, *f = nullptr, *g = nullptr;
    EXPECT_EQ(KavCRsaKeyPair_exportPrimes(pub.get(), &a, &b, &c, &f, &g), KAV_UNSUPPORTED);
    // A private exponent without primes is not enough: the primes are not recovered from n, e and
    // d.
    KeyPtr noPrimes = importKey(s.n.get(), s.e.get(), s.d.get());
    EXPECT_EQ(KavCRsaKeyPair_exportPrimes(noPrimes.get(), &a, &b, &c, &f, &g), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCRsaKeyPair_exportComponents(nullptr, &n, &e, nullptr), KAV_PARAM_ERR);
    size_t bits = 0;
    EXPECT_EQ(KavCRsaKeyPair_getModulusBits(nullptr, &bits), KAV_PARAM_ERR);
    KavCRsaKeyPair_destroy(nullptr);
}

// A d that does not belong to e must never produce a result: the
// re-encryption check withholds it and zeroes the output.
TEST(KavCRsaKeyPair, WrongPrivateExponentIsCaught) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    Parts s = partsOf(kp);
    BigPtr d2(KavCMath_BigUnsigned_clone(s.d.get()));
    BigPtr two(KavCMath_BigUnsigned_createFromU64(2));
    // d + 2 keeps d odd and about as large. Re-encrypting m^(d+2) gives m * m^(2e) instead of m,
    // which is what the check notices.
    ASSERT_EQ(KavCMath_BigUnsigned_add(d2.get(), d2.get(), two.get()), KAV_OK);
    // Both imports succeed, so a wrong d is not found at import. It only shows when the private
    // operation runs.
    KeyPtr plain = importKey(s.n.get(), s.e.get(), d2.get());
    KeyPtr crt = importKey(s.n.get(), s.e.get(), d2.get(), s.p.get(), s.q.get());
    for (const KavCRsaKeyPair_t *k : {plain.get(), crt.get()}) {
        ASSERT_NE(k, nullptr);
        kavcrypto::LogCapture log;
        const Bytes out = privateOp(k, {7, 7, 7}, KAV_INTERNAL_ERR);
        // The buffer was filled with 0xEE beforehand, so zeros here mean the failing call cleared
        // it.
        EXPECT_EQ(out, Bytes(256, 0));
        EXPECT_EQ(log.text(), "RSA: private-key operation failed its consistency check (m^e != c) -- result "
                              "withheld; a hardware fault or a corrupted private key\n");
    }
}

// Primes of different widths: the key works without the CRT form and gives
// the results of the plain form.
TEST(KavCRsaKeyPair, UnbalancedPrimes) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "needs openssl and python3";
    std::string p, q, out;
    // 1180 and 868 bits add up to 2048, so the modulus has an ordinary size although its primes
    // differ by 312 bits.
    ASSERT_TRUE(kavtest::runCommand("openssl prime -generate -bits 1180 -hex", "", &p));
    ASSERT_TRUE(kavtest::runCommand("openssl prime -generate -bits 868 -hex", "", &q));
    // Prints n and d in hex, with d the inverse of 65537 modulo lcm(p-1, q-1). Should 65537 divide
    // that number, pow raises an error and the run fails here.
    ASSERT_TRUE(kavtest::runPython("import sys,math\np,q=[int(x,16) for x in sys.stdin.read().split()]\n"
                                   "l=(p-1)*(q-1)//math.gcd(p-1,q-1)\nprint(format(p*q,'x'),format(pow(65537,-1,l),'x'))",
                                   p + " " + q, &out));
    // Python split its input on white space, so the line ends in p and q did no harm there. They
    // are stripped below before the strings are parsed as hex.
    std::istringstream in(out);
    std::string nh, dh;
    in >> nh >> dh;
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    while (!q.empty() && (q.back() == '\n' || q.back() == '\r')) q.pop_back();
    BigPtr n = bigHex(nh), d = bigHex(dh), bp = bigHex(p), bq = bigHex(q), e(KavCMath_BigUnsigned_createFromU64(65537));
    ASSERT_NE(n, nullptr);
    KeyPtr withPrimes = importKey(n.get(), e.get(), d.get(), bp.get(), bq.get());
    KeyPtr without = importKey(n.get(), e.get(), d.get());
    ASSERT_NE(withPrimes, nullptr);
    const Bytes x = {0x12, 0x34, 0x56, 0x78};
    const Bytes sig = privateOp(withPrimes.get(), x);
    EXPECT_EQ(sig, privateOp(without.get(), x));
    EXPECT_EQ(publicOp(withPrimes.get(), sig), kavtest::fixedWidth(x, sig.size()));
}

TEST(KavCRsaKeyPair, ExternalBackendIsAStub) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    Parts s = partsOf(kp);
    KavCRsaKeyPair_t *ext = nullptr;
    // Importing only stores the numbers, so it succeeds with this backend. The missing support
    // shows when an exponentiation is asked for.
    ASSERT_EQ(KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_OPENSSL, s.n.get(), s.e.get(), s.d.get(), &ext), KAV_OK);
    // The handle owns the key from here on, because ext is passed again below as the output of a
    // generate call.
    KeyPtr owned(ext);
    Bytes out(256);
    const uint8_t in[1] = {2};
    {
        kavcrypto::LogCapture log;
        EXPECT_EQ(KavCRsaKeyPair_rawPublicOp(ext, in, 1, out.data()), KAV_UNSUPPORTED);
        EXPECT_EQ(KavCRsaKeyPair_rawPrivateOp(ext, in, 1, out.data()), KAV_UNSUPPORTED);
        EXPECT_EQ(KavCRsaKeyPair_generateWithBackend(KAV_RSA_BACKEND_OPENSSL, 2048, &ext), KAV_UNSUPPORTED);
        // The messages must appear in the order of the three calls, once each.
        EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCRsaKeyPairOpenssl_modExp") +
                                  kavcrypto::stubMessage("KavCRsaKeyPairOpenssl_modExpSecret") +
                                  kavcrypto::stubMessage("KavCRsaKeyPairOpenssl_generate"));
    }
    EXPECT_EQ(out, Bytes(256, 0)) << "a failed private operation zeroes its output";
    EXPECT_EQ(KavCRsaKeyPair_generateWithBackend(static_cast<KavCRsaBackend_t>(3), 2048, &ext), KAV_PARAM_ERR);
    // Bad arguments are reported before the lack of support: a zero fourth argument here and 1024
    // bits below.
    EXPECT_EQ(KavCRsaKeyPairOpenssl_modExpSecret(in, in, in, 0, out.data()), KAV_PARAM_ERR);
    KavCMath_BigUnsigned_t *a = nullptr;
    EXPECT_EQ(KavCRsaKeyPairOpenssl_generate(1024, &a, &a, &a), KAV_PARAM_ERR);
}

// Miller-Rabin against the Wycheproof primality vectors: every prime passes,
// every composite (Carmichael numbers and strong pseudoprimes to fixed bases
// included) is found out.
TEST(KavCRsaKeyPair, WycheproofPrimality) {
    const auto cases = kavcrypto::loadWycheproof("primality_test.json");
    ASSERT_FALSE(cases.empty());
    int checked = 0;
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::Message() << "tcId " << t.tcId << " " << t.comment);
        const Bytes v = t.bytes("value");
        // Two's complement: negative values are never prime.
        const bool negative = !v.empty() && (v[0] & 0x80) != 0;
        // Stays false for a negative value. Parsing it as unsigned would test a different number:
        // the single byte 0xFF would become 255 instead of -1.
        bool prime = false;
        if (!negative) {
            BigPtr x = big(v);
            ASSERT_NE(x, nullptr);
            prime = KavCMath_BigUnsigned_isProbablePrime(x.get(), 16);
        }
        // A vector marked neither valid nor invalid is counted but not judged.
        if (t.result == "valid") {
            EXPECT_TRUE(prime);
        } else if (t.result == "invalid") {
            EXPECT_FALSE(prime);
        }
        ++checked;
    }
    // Guards against a vector file that loads with far fewer cases than expected, which would
    // otherwise pass quietly.
    EXPECT_GT(checked, 300);
    // 2 and 3 are edge cases for Miller-Rabin, as neither leaves a base between 2 and n - 2 to
    // draw from.
    BigPtr small[] = {BigPtr(KavCMath_BigUnsigned_createFromU64(2)), BigPtr(KavCMath_BigUnsigned_createFromU64(3))};
    for (const BigPtr &b : small) EXPECT_TRUE(KavCMath_BigUnsigned_isProbablePrime(b.get(), 1));
    // 0 and 1 are not primes by definition, 4 is even, and 9 and 15 are the smallest odd
    // composites.
    for (uint64_t c : {0ull, 1ull, 4ull, 9ull, 15ull}) {
        BigPtr b(KavCMath_BigUnsigned_createFromU64(c));
        EXPECT_FALSE(KavCMath_BigUnsigned_isProbablePrime(b.get(), 5)) << c;
    }
    // With a count of 0 nothing has been tested, so even the prime 3 is not called prime.
    EXPECT_FALSE(KavCMath_BigUnsigned_isProbablePrime(small[1].get(), 0));
}
