// X25519 and Ed25519: RFC 7748 (with the iterated check) and RFC 8032
// vectors, Wycheproof, the scalar arithmetic against python3's integers, and
// the refusals the core promises.
#include <gtest/gtest.h>

#include <initializer_list>

#include <cstring>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/KavCRandom_internal.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519_internal.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Hex in, hex out around the raw scalar multiplication, which reports no status. The vectors made
// by hex() live until the end of the full expression, so the pointers taken from them hold for the
// whole call.
std::string x25519(const std::string &scalar, const std::string &u) {
    uint8_t out[32];
    KavCCurve25519Ct_x25519(out, hex(scalar).data(), hex(u).data());
    return toHex(out, 32);
}

// The first vector goes through the raw function, the Alice and Bob pairs through the calls that
// return a status, so both layers are held to published numbers.
TEST(KavCX25519, Rfc7748Vectors) {
    // This scalar is not clamped beforehand: its first byte a5 has low bits set and its last byte
    // c4 has the top bit set. Clamping turns them into a0 and 44, so a match also shows that the
    // function clamps for itself.
    EXPECT_EQ(x25519("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                     "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    const std::vector<uint8_t> alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                               bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    uint8_t alicePub[32], bobPub[32], s1[32], s2[32];
    ASSERT_EQ(KavCX25519_derivePublicKey(alice.data(), alicePub), KAV_OK);
    ASSERT_EQ(KavCX25519_derivePublicKey(bob.data(), bobPub), KAV_OK);
    EXPECT_EQ(toHex(alicePub, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bobPub, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own private key with the other's public key. s1 is checked against
    // the published secret, and s2 only has to equal s1.
    ASSERT_EQ(KavCX25519_computeSharedSecret(alice.data(), bobPub, s1), KAV_OK);
    ASSERT_EQ(KavCX25519_computeSharedSecret(bob.data(), alicePub, s2), KAV_OK);
    EXPECT_EQ(toHex(s1, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(toHex(s2, 32), toHex(s1, 32));
}

TEST(KavCX25519, IteratedThousandTimes) {
    // k = u = 9; each round k, u = X25519(k, u), k.
    uint8_t k[32] = {9}, u[32] = {9}, next[32];
    // Each round feeds on the last one, so a single wrong result in any of the thousand rounds
    // spoils the final value. That reaches many more inputs than fixed vectors do.
    for (int i = 1; i <= 1000; ++i) {
        // The result goes to a separate buffer because the old k is still needed as the next u.
        KavCCurve25519Ct_x25519(next, k, u);
        // The old k must move to u before k is overwritten. With the two copies swapped, u and k
        // would both hold the new value.
        std::memcpy(u, k, 32);
        std::memcpy(k, next, 32);
        // The value after one round is published too. If it matches and the final one does not,
        // the fault lies in an input that only a later round reaches.
        if (i == 1) {
            EXPECT_EQ(toHex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(toHex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Every vector goes through the call that returns a status. The output bytes are compared in each
// case and the status is then judged by the kind of case.
TEST(KavCX25519, Wycheproof) {
    int valid = 0, acceptable = 0, refused = 0;
    for (const kavcrypto::WycheproofCase &c : kavcrypto::loadWycheproof("x25519_test.json")) {
        SCOPED_TRACE("tcId " + std::to_string(c.tcId) + " " + c.comment);
        const std::vector<uint8_t> priv = c.bytes("private"), pub = c.bytes("public"), shared = c.bytes("shared");
        // The calls take bare pointers and no lengths, so the size has to be settled before
        // pub.data() is handed over.
        ASSERT_EQ(pub.size(), 32u);
        uint8_t out[32];
        const kav_c_status_t st = KavCX25519_computeSharedSecret(priv.data(), pub.data(), out);
        // Compared before the status is looked at, and for refused cases as well: a refusal still
        // has to leave the expected bytes in out.
        EXPECT_EQ(toHex(out, 32), toHex(shared));
        if (c.result == "valid") {
            ++valid;
            EXPECT_EQ(st, KAV_OK);
            continue;
        }
        // Reached by whatever is not marked valid, so a case with any other result string is also
        // judged by the zero-secret rule below.
        ++acceptable;
        // Acceptable cases, decided: public keys on the twist, with bit 255
        // set or not reduced below p are taken as RFC 7748 says (the
        // arithmetic ignores bit 255 and reduces u); a public key of small
        // order gives the all-zero secret, which is refused so that a peer
        // cannot force a known key.
        if (c.hasFlag("ZeroSharedSecret")) {
            ++refused;
            EXPECT_EQ(st, KAV_INTERNAL_ERR);
        } else {
            EXPECT_EQ(st, KAV_OK);
        }
    }
    // Lower bounds on the counts: a vector file that loaded empty or cut short would otherwise
    // pass without testing anything.
    EXPECT_GT(valid, 200);
    EXPECT_GT(acceptable, 200);
    EXPECT_GT(refused, 10);
}

// Peer keys at the edges of the encoding, peers that lead to a zero secret, null pointers, and
// last an agreement between two generated pairs.
TEST(KavCX25519, PeerKeyEdges) {
    uint8_t priv[32], a[32], b[32], peer[32];
    kavtest::Rng(12).fill(priv, 32);
    kavtest::Rng(13).fill(peer, 32);
    // Starts with bit 255 clear, so that setting it below changes that one bit and nothing else.
    // Without this the random byte might have it set already and both runs would use the same
    // input.
    peer[31] &= 0x7f;
    ASSERT_EQ(KavCX25519_computeSharedSecret(priv, peer, a), KAV_OK);
    peer[31] |= 0x80;  // bit 255 is ignored
    ASSERT_EQ(KavCX25519_computeSharedSecret(priv, peer, b), KAV_OK);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
    // u = p + 9 is taken unreduced and acts as 9.
    std::vector<uint8_t> pPlus9 = hex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    uint8_t viaNine[32];
    // p is 2^255 - 19, in little-endian bytes ed ff .. ff 7f, and adding 9 turns ed into f6
    // without a carry. Deriving a public key multiplies the base point u = 9, so viaNine is the
    // result expected for the reduced value.
    ASSERT_EQ(KavCX25519_computeSharedSecret(priv, pPlus9.data(), a), KAV_OK);
    ASSERT_EQ(KavCX25519_derivePublicKey(priv, viaNine), KAV_OK);
    EXPECT_EQ(toHex(a, 32), toHex(viaNine, 32));
    // Small-order peers: refused, the output holds the zeros.
    for (uint8_t u0 : std::initializer_list<uint8_t>{0, 1}) {
        // The remaining bytes are zero-filled, so u is exactly 0 or 1 in little-endian form. Both
        // have small order, and a clamped scalar, being a multiple of 8, takes them to the zero
        // output.
        uint8_t small[32] = {u0};
        // Filled with a non-zero pattern first, so the zeros found afterwards must have been
        // written by this very call.
        std::memset(a, 0xEE, 32);
        EXPECT_EQ(KavCX25519_computeSharedSecret(priv, small, a), KAV_INTERNAL_ERR);
        EXPECT_EQ(toHex(a, 32), std::string(64, '0'));
    }
    EXPECT_EQ(KavCX25519_computeSharedSecret(nullptr, peer, a), KAV_PARAM_ERR);
    EXPECT_EQ(KavCX25519_derivePublicKey(priv, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCX25519_generateKeyPair(priv, nullptr), KAV_PARAM_ERR);

    // Generated pairs agree.
    uint8_t p1[32], q1[32], p2[32], q2[32];
    ASSERT_EQ(KavCX25519_generateKeyPair(p1, q1), KAV_OK);
    ASSERT_EQ(KavCX25519_generateKeyPair(p2, q2), KAV_OK);
    // Private key of one pair with public key of the other, in both directions.
    ASSERT_EQ(KavCX25519_computeSharedSecret(p1, q2, a), KAV_OK);
    ASSERT_EQ(KavCX25519_computeSharedSecret(p2, q1, b), KAV_OK);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
}

// For each vector the public key is derived from the seed, the signature is compared byte for
// byte, which works because Ed25519 signing is deterministic, and a damaged copy is then refused.
TEST(KavCEd25519, Rfc8032Vectors) {
    // All fields are hex text. seed is the 32-byte private seed that key derivation and signing
    // both start from, and sig is R followed by S, 64 bytes.
    struct Vec { const char *seed, *pub, *msg, *sig; };
    const Vec vecs[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
         "28dc027beceea1ec40a"},
    };
    for (const Vec &v : vecs) {
        SCOPED_TRACE(v.pub);
        const std::vector<uint8_t> seed = hex(v.seed), msg = hex(v.msg);
        uint8_t pub[32], sig[64];
        ASSERT_EQ(KavCEddsa25519_derivePublicKey(seed.data(), pub), KAV_OK);
        EXPECT_EQ(toHex(pub, 32), v.pub);
        // The first vector has an empty message. It is passed as an explicit null with length 0,
        // since data() of an empty vector may or may not be null.
        ASSERT_EQ(KavCEddsa25519_sign(seed.data(), msg.empty() ? nullptr : msg.data(), msg.size(), sig), KAV_OK);
        EXPECT_EQ(toHex(sig, 64), v.sig);
        EXPECT_TRUE(KavCEddsa25519_verify(pub, msg.empty() ? nullptr : msg.data(), msg.size(), sig));
        // Byte 10 lies in the first half of the signature, so this changes R and leaves S a
        // canonical scalar. The refusal therefore comes from the equation or the decoding of R and
        // not from the range check on S.
        sig[10] ^= 1;
        EXPECT_FALSE(KavCEddsa25519_verify(pub, msg.data(), msg.size(), sig));
    }
}

// Signature checking has a plain yes or no answer here: whatever is not marked valid must be
// refused, with no middle group as for X25519.
TEST(KavCEd25519, Wycheproof) {
    int valid = 0, invalid = 0;
    for (const kavcrypto::WycheproofCase &c : kavcrypto::loadWycheproof("ed25519_test.json")) {
        SCOPED_TRACE("tcId " + std::to_string(c.tcId) + " " + c.comment);
        const std::vector<uint8_t> pk = c.bytes("publicKey.pk"), msg = c.bytes("msg"), sig = c.bytes("sig");
        // Verification takes the key as a bare pointer, so its 32 bytes are made sure of first.
        ASSERT_EQ(pk.size(), 32u);
        // Signatures that are not 64 bytes cannot even be passed.
        const bool ok = sig.size() == 64 && KavCEddsa25519_verify(pk.data(), msg.data(), msg.size(), sig.data());
        if (c.result == "valid") {
            ++valid;
            EXPECT_TRUE(ok);
        } else {
            ++invalid;
            EXPECT_FALSE(ok);
        }
    }
    // Guards against a vector file that yields few cases or none, which would let the loop pass
    // unnoticed.
    EXPECT_GT(valid, 50);
    EXPECT_GT(invalid, 50);
}

// Starts from a generated key and a good signature, then alters one thing at a time: the message,
// the scalar S, point encodings, the public key and finally the arguments.
TEST(KavCEd25519, RefusalsAndRoundTrips) {
    uint8_t seed[32], pub[32], sig[64];
    ASSERT_EQ(KavCEddsa25519_generateKeyPair(seed, pub), KAV_OK);
    ASSERT_EQ(KavCEddsa25519_sign(seed, nullptr, 0, sig), KAV_OK);
    EXPECT_TRUE(KavCEddsa25519_verify(pub, nullptr, 0, sig));
    const std::string msg = "attack at dawn";
    const uint8_t *m = reinterpret_cast<const uint8_t *>(msg.data());
    ASSERT_EQ(KavCEddsa25519_sign(seed, m, msg.size(), sig), KAV_OK);
    EXPECT_TRUE(KavCEddsa25519_verify(pub, m, msg.size(), sig));
    // Same buffer and signature with the last byte of the message left out, so the length has to
    // count in the hash.
    EXPECT_FALSE(KavCEddsa25519_verify(pub, m, msg.size() - 1, sig));

    // S + L satisfies the equation but is not canonical: refused.
    uint8_t big[64];
    std::memcpy(big, sig, 64);
    // The group order L in little-endian bytes, the same order in which the signature stores S.
    const std::vector<uint8_t> l = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // Adds L to S byte by byte from the low end. For example ff + ed gives 1ec: ec is stored and 1
    // carried. A sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. None is left at the
    // end, as S is below L and 2L fits well within 32 bytes.
    for (size_t i = 0; i < 32; ++i) {
        const unsigned s = unsigned{big[32 + i]} + l[i] + carry;
        big[32 + i] = static_cast<uint8_t>(s);
        carry = s >> 8;
    }
    EXPECT_FALSE(KavCEddsa25519_verify(pub, m, msg.size(), big));
    // L itself is the smallest value that must be refused, which pins the boundary of the range. S
    // from the genuine signature lies below it.
    EXPECT_FALSE(KavCCurve25519Ct_ed25519IsCanonicalScalar(l.data()));
    EXPECT_TRUE(KavCCurve25519Ct_ed25519IsCanonicalScalar(sig + 32));

    // Non-canonical y (p itself), and x = 0 with the sign bit set.
    const std::vector<uint8_t> yIsP = hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // y = 1 makes x zero, and the top bit of the last byte asks for the odd x. Zero has no odd
    // counterpart, so no point has this encoding.
    const std::vector<uint8_t> negZero = hex("0100000000000000000000000000000000000000000000000000000000000080");
    // The same y with the sign bit clear is the proper encoding of the identity (0, 1): a valid
    // encoding, yet of small order, which is why the two properties are asked about separately.
    const std::vector<uint8_t> identity = hex("0100000000000000000000000000000000000000000000000000000000000000");
    EXPECT_FALSE(KavCCurve25519Ct_ed25519IsValidEncoding(yIsP.data()));
    EXPECT_FALSE(KavCCurve25519Ct_ed25519IsValidEncoding(negZero.data()));
    EXPECT_TRUE(KavCCurve25519Ct_ed25519IsValidEncoding(identity.data()));
    EXPECT_TRUE(KavCCurve25519Ct_ed25519HasSmallOrder(identity.data()));
    EXPECT_FALSE(KavCCurve25519Ct_ed25519HasSmallOrder(pub));
    EXPECT_FALSE(KavCCurve25519Ct_ed25519IsValidEncoding(nullptr));
    // The identity as a public key verifies nothing (its signature would be
    // any R with S = r).
    EXPECT_FALSE(KavCEddsa25519_verify(identity.data(), m, msg.size(), sig));

    EXPECT_EQ(KavCEddsa25519_sign(nullptr, m, 1, sig), KAV_PARAM_ERR);
    // A null message is refused when its length is not zero. With length 0 it was accepted above,
    // so the two arguments have to be judged together.
    EXPECT_EQ(KavCEddsa25519_sign(seed, nullptr, 1, sig), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEddsa25519_sign(seed, m, 1, nullptr), KAV_PARAM_ERR);
    // The message has 14 bytes, so this length must be refused before anything is read. Ed25519
    // hashes a 32-byte prefix in front of the message, and adding 32 to SIZE_MAX - 10 would wrap
    // round to 21.
    EXPECT_EQ(KavCEddsa25519_sign(seed, m, SIZE_MAX - 10, sig), KAV_MEM_OVERRUN_ERR);
    EXPECT_FALSE(KavCEddsa25519_verify(nullptr, m, 1, sig));
    EXPECT_FALSE(KavCEddsa25519_verify(pub, nullptr, 1, sig));
    EXPECT_EQ(KavCEddsa25519_derivePublicKey(nullptr, pub), KAV_PARAM_ERR);
}

// The set-up's constants: 1 * B is the published base point, 0 * B and L * B
// the identity (0, 1), and each small multiple decodes and is not of small order.
TEST(KavCEd25519, BasePointMultiplesAfterSetUp) {
    uint8_t one[32] = {1}, zero[32] = {}, order[32], enc[32];
    const std::vector<uint8_t> l = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // L goes in as a scalar without being reduced, so the multiplication itself has to arrive at
    // the identity.
    std::memcpy(order, l.data(), 32);
    // The base point has y = 4/5, encoded as 58 followed by thirty-one bytes of 66. The identity
    // has y = 1, encoded as 01 followed by zeros.
    std::vector<uint8_t> base(32, 0x66), identity(32, 0);
    base[0] = 0x58;
    identity[0] = 1;
    ASSERT_EQ(KavCCurve25519Ct_ed25519MulBase(enc, one), KAV_OK);
    EXPECT_EQ(std::vector<uint8_t>(enc, enc + 32), base);
    ASSERT_EQ(KavCCurve25519Ct_ed25519MulBase(enc, zero), KAV_OK);
    EXPECT_EQ(std::vector<uint8_t>(enc, enc + 32), identity);
    ASSERT_EQ(KavCCurve25519Ct_ed25519MulBase(enc, order), KAV_OK);
    EXPECT_EQ(std::vector<uint8_t>(enc, enc + 32), identity);
    // The factors 2 to 9 are not multiples of the prime L, so each result has order L and must not
    // be reported as small. The factor is printed through int because a uint8_t would be streamed
    // as a character.
    for (uint8_t k = 2; k < 10; ++k) {
        uint8_t scalar[32] = {k};
        ASSERT_EQ(KavCCurve25519Ct_ed25519MulBase(enc, scalar), KAV_OK);
        EXPECT_TRUE(KavCCurve25519Ct_ed25519IsValidEncoding(enc)) << int{k};
        EXPECT_FALSE(KavCCurve25519Ct_ed25519HasSmallOrder(enc)) << int{k};
    }
}

// Each case holds one input blob and the two expected results as hex, so reduction and
// multiply-add are checked together from the same bytes.
TEST(KavCEd25519, ScalarArithmeticMatchesPython) {
    const auto cases = kavtest::oracleCases("ed25519_scalars", 3, 40);
    for (const auto &c : cases) {
        const std::string v = kavtest::oracleBytes(c[0]);
        // 64 bytes for the reduction plus three operands of 32 bytes each: 64 + 96 = 160. The
        // offsets 64, 96 and 128 below depend on this layout.
        ASSERT_EQ(v.size(), 160u);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(v.data());
        uint8_t red[32], muladd[32];
        KavCCurve25519Ct_ed25519ReduceModL(red, p);
        KavCCurve25519Ct_ed25519MulAddModL(muladd, p + 64, p + 96, p + 128);
        // Both results are joined into one string, so a failure shows the pair side by side, with
        // the input c[0] as the message.
        EXPECT_EQ(toHex(red, 32) + " " + toHex(muladd, 32), c[1] + " " + c[2]) << c[0];
    }
}

// Covers three things in turn: bad selectors and null arguments, the openssl stubs, and the
// in-house choice compared with the plain call.
TEST(KavCCurve25519, Backends) {
    uint8_t a[32] = {1}, b[32], sig[64] = {};
    kavcrypto::LogCapture log;
    // 2 lies outside the two backends used here. It must be refused as a parameter error and not
    // fall through to one of them.
    EXPECT_EQ(KavCX25519_derivePublicKeyWithBackend(KavCX25519Backend_t(2), a, b), KAV_PARAM_ERR);
    EXPECT_EQ(KavCX25519_computeSharedSecretWithBackend(KAV_X25519_BACKEND_OPENSSL, a, nullptr, b), KAV_PARAM_ERR);
    EXPECT_FALSE(KavCEddsa25519_verifyWithBackend(KavCEddsa25519Backend_t(2), a, nullptr, 0, sig));
    EXPECT_FALSE(KavCEddsa25519_verifyWithBackend(KAV_EDDSA25519_BACKEND_OPENSSL, nullptr, nullptr, 0, sig));
    // Still empty after the bad calls, which shows that arguments are checked before a stub is
    // entered, since a stub would have logged its message.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCX25519_generateKeyPairWithBackend(KAV_X25519_BACKEND_OPENSSL, a, b), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCX25519_derivePublicKeyWithBackend(KAV_X25519_BACKEND_OPENSSL, a, b), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCX25519_computeSharedSecretWithBackend(KAV_X25519_BACKEND_OPENSSL, a, a, b), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCEddsa25519_generateKeyPairWithBackend(KAV_EDDSA25519_BACKEND_OPENSSL, a, b), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCEddsa25519_derivePublicKeyWithBackend(KAV_EDDSA25519_BACKEND_OPENSSL, a, b), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCEddsa25519_signWithBackend(KAV_EDDSA25519_BACKEND_OPENSSL, a, nullptr, 0, sig), KAV_UNSUPPORTED);
    // Verification returns a bool and cannot say that it is unsupported, so false looks like a bad
    // signature. Only the log tells that the stub was reached.
    EXPECT_FALSE(KavCEddsa25519_verifyWithBackend(KAV_EDDSA25519_BACKEND_OPENSSL, a, nullptr, 0, sig));
    // The whole log is compared, so the order of these terms has to follow the order of the calls
    // above, with one message from each.
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCX25519Openssl_generateKeyPair") +
                              kavcrypto::stubMessage("KavCX25519Openssl_derivePublicKey") +
                              kavcrypto::stubMessage("KavCX25519Openssl_computeSharedSecret") +
                              kavcrypto::stubMessage("KavCEddsa25519Openssl_generateKeyPair") +
                              kavcrypto::stubMessage("KavCEddsa25519Openssl_derivePublicKey") +
                              kavcrypto::stubMessage("KavCEddsa25519Openssl_sign") +
                              kavcrypto::stubMessage("KavCEddsa25519Openssl_verify"));
    uint8_t viaFront[32], plain[32];
    ASSERT_EQ(KavCEddsa25519_derivePublicKeyWithBackend(KAV_EDDSA25519_BACKEND_INHOUSE, a, viaFront), KAV_OK);
    ASSERT_EQ(KavCEddsa25519_derivePublicKey(a, plain), KAV_OK);
    EXPECT_EQ(toHex(viaFront, 32), toHex(plain, 32));
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// Stands in for the system's entropy and fails at once without touching the buffer.
kav_c_status_t failingSource(uint8_t *, size_t) { return KAV_INTERNAL_ERR; }

// Key generation when the random generator cannot start: the process-wide
// generator's first use decides, so it runs in a child.
TEST(KavCCurve25519DeathTest, GenerationReportsAFailedGenerator) {
    // A freshly started child: a forked one would inherit a generator that
    // earlier tests in this process may already have started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs wholly inside the child process. Its findings can come back only through the exit code,
    // so they are folded into a single bool.
    auto child = [] {
            // Must come before the first key generation, because that is when the generator starts
            // and draws on its source.
            _kav_random_set_entropy_source(failingSource);
            uint8_t priv[32], pub[32];
            // A non-zero pattern, so that finding zeros later proves that key generation cleared
            // the buffer.
            std::memset(priv, 0xEE, 32);
            std::string text;
            kav_c_status_t x, e;
            {
                // The capture lives in its own block, and its text is copied out before the block
                // ends so it can still be compared afterwards.
                kavcrypto::LogCapture log;
                x = KavCX25519_generateKeyPair(priv, pub);
                // Uses the same buffer as the X25519 call, so the check below sees priv as it
                // stands after both failures.
                e = KavCEddsa25519_generateKeyPair(priv, pub);
                text = log.text();
            }
            const bool wiped = toHex(priv, 32) == std::string(64, '0');
            const bool ok = x == KAV_INTERNAL_ERR && e == KAV_INTERNAL_ERR && wiped &&
                            text == "X25519: the CSPRNG failed (status 11) while generating a private key\n"
                                    "Ed25519: the CSPRNG failed (status 11) while generating a seed\n";
            // Ends the child here. Returning from the lambda instead would not count as an exit
            // for EXPECT_EXIT.
            std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
