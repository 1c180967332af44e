/*
 * Checks RSA signatures over message digests in two schemes, PKCS#1 v1.5 and PSS, together with
 * the MGF1 mask function. Both schemes share one signature for signing and one for verifying, so
 * most tests loop over a small table and run the same steps for each. The expected answers come
 * from three sides: Wycheproof vectors, encodings built by hand and signed with the raw private
 * operation, and the openssl command working on the same keys in both directions. Callers hash the
 * message first, since signing and verifying take the digest and not the message.
 */
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"

#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"

#include "../KavCCryptoTestUtil.h"
#include "KavCRsaTestKeys.h"
#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kavrsa::big;
using kavrsa::BigPtr;
using kavrsa::Bytes;
using kavrsa::generatedKey;
using kavrsa::KeyPtr;
using kavtest::tohex;
using kavtest::unhex;

namespace {

// Maps the hash names in the vector files to digest numbers. An unknown name gives 0, which the
// callers assert against, so a vector with an unsupported hash stops the test instead of being
// skipped.
int32_t hashId(const std::string &name) {
    if (name == "SHA-1") return KAV_DIGEST_SHA1;
    if (name == "SHA-224") return KAV_DIGEST_SHA224;
    if (name == "SHA-256") return KAV_DIGEST_SHA256;
    if (name == "SHA-384") return KAV_DIGEST_SHA384;
    if (name == "SHA-512") return KAV_DIGEST_SHA512;
    return 0;
}

Bytes digestOf(int32_t algo, const Bytes &msg) {
    Bytes d(kav_digest_size(algo));
    EXPECT_EQ(kav_digest_hash(algo, msg.data(), msg.size(), d.data()), KAV_OK);
    return d;
}

// The terminating zero is left out, so the bytes match what a tool reads from a file holding the
// same text.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// The last argument works both ways: it holds the buffer size on entry and the signature length on
// return.
typedef kav_c_status_t (*SignFn)(const KavCRsaKeyPair_t *, int32_t, const uint8_t *, size_t, uint8_t *, size_t *);
typedef kav_c_status_t (*VerifyFn)(const KavCRsaKeyPair_t *, int32_t, const uint8_t *, size_t, const uint8_t *,
                                   size_t);

// The 1024-byte buffer has room for a modulus of up to 8192 bits. The result is cut to the length
// reported, so its size is the signature size the tests check.
Bytes sign(SignFn fn, const KavCRsaKeyPair_t *kp, int32_t hash, const Bytes &digest) {
    Bytes sig(1024);
    size_t len = sig.size();
    EXPECT_EQ(fn(kp, hash, digest.data(), digest.size(), sig.data(), &len), KAV_OK);
    sig.resize(len);
    return sig;
}

// Returns null for a key that cannot be imported instead of failing the test. A vector may carry a
// bad key on purpose, and its signature then counts as not verified.
KeyPtr publicKey(const Bytes &n, const Bytes &e) {
    BigPtr bn = big(n), be = big(e);
    KavCRsaKeyPair_t *kp = nullptr;
    if (bn == nullptr || be == nullptr ||
        KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, bn.get(), be.get(), nullptr, &kp) != KAV_OK) {
        return nullptr;
    }
    return KeyPtr(kp);
}

struct Scheme {
    const char *name;
    SignFn sign;
    VerifyFn verify;
};
// The order matters: the openssl test takes index 1 to mean PSS, and the test over the hashes
// compares addresses with the first entry to find the other scheme.
const Scheme kSchemes[] = {{"PKCS#1 v1.5", KavCRsaPkcs1Sign_sign, KavCRsaPkcs1Sign_verify},
                           {"PSS", KavCRsaPss_sign, KavCRsaPss_verify}};

// Runs one vector file through a verify function. Each vector brings its own public key, and the
// message is hashed here. For PSS the vector's parameters are first compared with those the scheme
// fixes, because a mismatch would make the expected result meaningless.
void runWycheproofVerify(const char *file, VerifyFn verify, bool pss) {
    const auto cases = kavcrypto::loadWycheproof(file);
    ASSERT_FALSE(cases.empty());
    int valid = 0, invalid = 0;
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::Message() << file << " tcId " << t.tcId << " " << t.comment);
        const int32_t hash = hashId(t.field("sha"));
        ASSERT_NE(hash, 0);
        if (pss) {
            // The scheme's parameters are fixed: MGF1 over the same hash, salt of hLen.
            ASSERT_EQ(t.field("mgfSha"), t.field("sha"));
            // For SHA-256 this means a salt of 32 bytes, for SHA-512 one of 64.
            ASSERT_EQ(static_cast<size_t>(t.number("sLen")), kav_digest_size(hash));
        }
        KeyPtr kp = publicKey(t.bytes("publicKey.modulus"), t.bytes("publicKey.publicExponent"));
        const Bytes digest = digestOf(hash, t.bytes("msg"));
        const Bytes sig = t.bytes("sig");
        // data() of an empty vector may be null, and a null signature is refused as a bad
        // argument. Lending the digest pointer with length 0 makes the call fail for its length
        // instead.
        const bool ok = kp != nullptr && verify(kp.get(), hash, digest.data(), digest.size(),
                                                sig.empty() ? digest.data() : sig.data(), sig.size()) == KAV_OK;
        // Other result markings are left unjudged, and they do not add to the two counts.
        if (t.result == "valid") {
            EXPECT_TRUE(ok);
            ++valid;
        } else if (t.result == "invalid") {
            EXPECT_FALSE(ok);
            ++invalid;
        }
    }
    // Both counts must be reached, so a file with only one kind of vector, or a short one, does
    // not pass unnoticed.
    EXPECT_GT(valid, 5);
    EXPECT_GT(invalid, 30);
}

}  // namespace

TEST(KavCRsaSignature, WycheproofPkcs1Verify2048Sha256) {
    runWycheproofVerify("rsa_signature_2048_sha256_test.json", KavCRsaPkcs1Sign_verify, false);
}
TEST(KavCRsaSignature, WycheproofPkcs1Verify3072Sha384) {
    runWycheproofVerify("rsa_signature_3072_sha384_test.json", KavCRsaPkcs1Sign_verify, false);
}
TEST(KavCRsaSignature, WycheproofPss2048Sha256) {
    runWycheproofVerify("rsa_pss_2048_sha256_mgf1_32_test.json", KavCRsaPss_verify, true);
}
TEST(KavCRsaSignature, WycheproofPss3072Sha256) {
    runWycheproofVerify("rsa_pss_3072_sha256_mgf1_32_test.json", KavCRsaPss_verify, true);
}
TEST(KavCRsaSignature, WycheproofPss4096Sha512) {
    runWycheproofVerify("rsa_pss_4096_sha512_mgf1_64_test.json", KavCRsaPss_verify, true);
}

// PKCS#1 v1.5 signing is deterministic: the Wycheproof generation vectors
// give the exact bytes (keys with n, e and d only, so without the CRT form).
TEST(KavCRsaSignature, WycheproofPkcs1SignExactBytes) {
    const auto cases = kavcrypto::loadWycheproof("rsa_pkcs1_2048_sig_gen_test.json");
    ASSERT_FALSE(cases.empty());
    int signed_ = 0;
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::Message() << "tcId " << t.tcId << " " << t.comment);
        const int32_t hash = hashId(t.field("sha"));
        ASSERT_NE(hash, 0);
        BigPtr n = big(t.bytes("privateKey.modulus")), e = big(t.bytes("privateKey.publicExponent")),
               d = big(t.bytes("privateKey.privateExponent"));
        KavCRsaKeyPair_t *raw = nullptr;
        ASSERT_EQ(KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, n.get(), e.get(), d.get(), &raw), KAV_OK);
        KeyPtr kp(raw);
        const Bytes digest = digestOf(hash, t.bytes("msg"));
        const Bytes sig = sign(KavCRsaPkcs1Sign_sign, kp.get(), hash, digest);
        // Compared as hex so that a failure prints readable strings.
        EXPECT_EQ(tohex(sig), tohex(t.bytes("sig")));
        // The private key also holds n and e, so it can check its own signature.
        EXPECT_EQ(KavCRsaPkcs1Sign_verify(kp.get(), hash, digest.data(), digest.size(), sig.data(), sig.size()),
                  KAV_OK);
        ++signed_;
    }
    EXPECT_GT(signed_, 40);
}

TEST(KavCRsaSignature, SignAndVerifyEveryHash) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    for (const Scheme &s : kSchemes) {
        // The digest lengths run from 16 bytes for MD5 to 64 for SHA-512, and with them the length
        // of the PSS salt.
        for (int32_t hash : {KAV_DIGEST_MD5, KAV_DIGEST_SHA1, KAV_DIGEST_SHA224, KAV_DIGEST_SHA256, KAV_DIGEST_SHA384,
                             KAV_DIGEST_SHA512}) {
            SCOPED_TRACE(testing::Message() << s.name << " hash " << hash);
            const Bytes digest = digestOf(hash, text("every hash"));
            // Signing the same digest twice tells the schemes apart: a fresh salt must change the
            // bytes, while a fixed encoding must repeat them.
            const Bytes a = sign(s.sign, kp, hash, digest), b = sign(s.sign, kp, hash, digest);
            ASSERT_EQ(a.size(), 256u);
            if (s.sign == KavCRsaPss_sign) {
                EXPECT_NE(a, b) << "random salt";
            } else {
                EXPECT_EQ(a, b) << "deterministic";
            }
            EXPECT_EQ(s.verify(kp, hash, digest.data(), digest.size(), a.data(), a.size()), KAV_OK);
            EXPECT_EQ(s.verify(kp, hash, digest.data(), digest.size(), b.data(), b.size()), KAV_OK);
            Bytes other = digest;
            // Index 3 exists even in the shortest digest of 16 bytes. The length stays right, so
            // the mismatch counts as a bad signature and not as a bad argument.
            other[3] ^= 0x40;
            EXPECT_EQ(s.verify(kp, hash, other.data(), other.size(), a.data(), a.size()), KAV_RSA_SIGNATURE_ERR);
            Bytes bent = a;
            // The changed value may or may not still be below n. Either way the answer is the same
            // status.
            bent[100] ^= 1;
            EXPECT_EQ(s.verify(kp, hash, digest.data(), digest.size(), bent.data(), bent.size()), KAV_RSA_SIGNATURE_ERR);
            // A signature must be exactly as long as the modulus, here 256 bytes. A wrong length
            // is a bad signature, not a bad argument.
            EXPECT_EQ(s.verify(kp, hash, digest.data(), digest.size(), a.data(), a.size() - 1), KAV_RSA_SIGNATURE_ERR)
                << "one byte short";
        }
        // The other scheme's signature does not verify.
        const Bytes digest = digestOf(KAV_DIGEST_SHA256, text("scheme"));
        const Bytes sig = sign(s.sign, kp, KAV_DIGEST_SHA256, digest);
        // Compares addresses, so the loop must go over kSchemes by reference. With a copy, the
        // first entry would never be recognised.
        const Scheme &other = &s == &kSchemes[0] ? kSchemes[1] : kSchemes[0];
        EXPECT_EQ(other.verify(kp, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), sig.size()), KAV_RSA_SIGNATURE_ERR);
    }
}

TEST(KavCRsaSignature, ArgumentAndBufferChecks) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    const Bytes digest = digestOf(KAV_DIGEST_SHA256, text("checks"));
    for (const Scheme &s : kSchemes) {
        SCOPED_TRACE(s.name);
        // One byte less than the 256 this key needs. The fill value shows whether a refused call
        // wrote into the buffer.
        Bytes sig(255, 0xAB);
        size_t len = sig.size();
        EXPECT_EQ(s.sign(kp, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), &len), KAV_PARAM_ERR);
        // The needed size is not reported back: a refused call leaves the length as it was.
        EXPECT_EQ(len, 255u);
        EXPECT_EQ(sig, Bytes(255, 0xAB)) << "a short buffer is left as it was";
        // From here the buffer is large enough, so each following refusal comes from the one
        // argument that is wrong.
        len = 256;
        sig.resize(256);
        EXPECT_EQ(s.sign(kp, 21, digest.data(), 32, sig.data(), &len), KAV_PARAM_ERR) << "unknown hash";
        // The digest must have exactly the length of the named hash, 32 bytes for SHA-256; 31 is
        // refused here, and 20 by verify below.
        EXPECT_EQ(s.sign(kp, KAV_DIGEST_SHA256, digest.data(), 31, sig.data(), &len), KAV_PARAM_ERR);
        EXPECT_EQ(s.sign(kp, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(s.sign(nullptr, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), &len), KAV_PARAM_ERR);
        EXPECT_EQ(s.verify(kp, KAV_DIGEST_SHA256, digest.data(), 20, sig.data(), 256), KAV_PARAM_ERR);
        EXPECT_EQ(s.verify(kp, KAV_DIGEST_SHA256, digest.data(), 32, nullptr, 256), KAV_PARAM_ERR);
        // A signature value not below n is an invalid signature.
        const Bytes ff(256, 0xFF);
        // 256 bytes of 0xFF are 2^2048 - 1, which no 2048-bit n exceeds. The raw public operation
        // calls such an input a bad argument, but a verifier has to report it as a bad signature.
        EXPECT_EQ(s.verify(kp, KAV_DIGEST_SHA256, digest.data(), 32, ff.data(), 256), KAV_RSA_SIGNATURE_ERR);
    }
    // A public key cannot sign.
    KavCMath_BigUnsigned_t *n = nullptr, *e = nullptr;
    ASSERT_EQ(KavCRsaKeyPair_exportComponents(kp, &n, &e, nullptr), KAV_OK);
    KavCRsaKeyPair_t *pub = nullptr;
    ASSERT_EQ(KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, n, e, nullptr, &pub), KAV_OK);
    KeyPtr owned(pub);
    // The key is still used below, so the import must not depend on these two numbers staying
    // alive.
    KavCMath_BigUnsigned_destroy(n);
    KavCMath_BigUnsigned_destroy(e);
    Bytes sig(256);
    size_t len = 256;
    // Without a private exponent both schemes refuse with a bad argument status, even though the
    // buffer and digest are fine.
    EXPECT_EQ(KavCRsaPkcs1Sign_sign(pub, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRsaPss_sign(pub, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), &len), KAV_PARAM_ERR);
}

// Only the DigestInfo with explicit NULL parameters is accepted: the same
// signature over the encoding without them is refused.
TEST(KavCRsaSignature, Pkcs1RefusesDigestInfoWithoutNull) {
    const KavCRsaKeyPair_t *kp = generatedKey();
    ASSERT_NE(kp, nullptr);
    const Bytes digest = digestOf(KAV_DIGEST_SHA256, text("no null"));
    // SEQUENCE { SEQUENCE { OID sha256 }, OCTET STRING digest }
    Bytes t = unhex("302f300b0609608648016503040201" "0420");
    t.insert(t.end(), digest.begin(), digest.end());
    // Filled with 0xFF first, then the fixed parts are written over it. With t at 49 bytes the
    // zero separator lands at 256 - 49 - 1 = 206, which leaves 204 padding bytes from index 2 to
    // 205.
    Bytes em(256, 0xFF);
    em[0] = 0x00;
    em[1] = 0x01;
    em[256 - t.size() - 1] = 0x00;
    std::copy(t.begin(), t.end(), em.end() - static_cast<long>(t.size()));
    Bytes sig(256);
    // The raw operation signs the block as it stands, bypassing the encoder that would have added
    // the NULL. The leading zero byte keeps the value below n.
    ASSERT_EQ(KavCRsaKeyPair_rawPrivateOp(kp, em.data(), em.size(), sig.data()), KAV_OK);
    EXPECT_EQ(KavCRsaPkcs1Sign_verify(kp, KAV_DIGEST_SHA256, digest.data(), 32, sig.data(), 256), KAV_RSA_SIGNATURE_ERR);
    // With the NULL it is the standard encoding, which verifies.
    const Bytes good = sign(KavCRsaPkcs1Sign_sign, kp, KAV_DIGEST_SHA256, digest);
    Bytes opened(256);
    ASSERT_EQ(KavCRsaKeyPair_rawPublicOp(kp, good.data(), 256, opened.data()), KAV_OK);
    // The standard encoding is 51 bytes, 19 of prefix and 32 of digest. In hex the prefix starts
    // at 2 * 205 = 410 and is 38 characters long. The NULL adds two bytes, so both sequence
    // lengths are two higher than in the block above.
    EXPECT_EQ(tohex(opened).substr(2 * (256 - 51), 38), "3031300d060960864801650304020105000420");
}

TEST(KavCRsaSignature, Mgf1) {
    Bytes mask(100, 0xEE);
    // A null seed is accepted here because its length is 0. Further down, a null seed with length
    // 3 is refused.
    EXPECT_EQ(KavCMgf1_generate(KAV_DIGEST_SHA256, nullptr, 0, mask.data(), 0), KAV_OK);
    EXPECT_EQ(mask, Bytes(100, 0xEE)) << "an empty mask writes nothing";
    const Bytes seed = text("mgf1 seed");
    ASSERT_EQ(KavCMgf1_generate(KAV_DIGEST_SHA256, seed.data(), seed.size(), mask.data(), 100), KAV_OK);
    // Hash(seed || counter) for the counters 0 to 3, cut to 100 bytes.
    Bytes expected;
    // Each SHA-256 block gives 32 bytes. Three blocks make 96, so the fourth is needed for the
    // last 4 of the 100, and the rest of it is dropped.
    for (uint8_t c = 0; c < 4; ++c) {
        Bytes in = seed;
        // The counter is four bytes, most significant first, so small values only change the last
        // one.
        in.insert(in.end(), {0, 0, 0, c});
        const Bytes d = digestOf(KAV_DIGEST_SHA256, in);
        expected.insert(expected.end(), d.begin(), d.end());
    }
    expected.resize(100);
    EXPECT_EQ(mask, expected);
    // An unknown hash number, then a null seed with a length, then a null output for a mask that
    // is not empty.
    EXPECT_EQ(KavCMgf1_generate(7, seed.data(), seed.size(), mask.data(), 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMgf1_generate(KAV_DIGEST_SHA1, nullptr, 3, mask.data(), 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMgf1_generate(KAV_DIGEST_SHA1, seed.data(), seed.size(), nullptr, 10), KAV_PARAM_ERR);
}

// Keys made by openssl genpkey: signatures made here verify there and the
// other way round, for both schemes; a 2049-bit modulus exercises the PSS
// encoding one byte shorter than the signature.
TEST(KavCRsaSignature, InteroperatesWithOpenssl) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "needs openssl";
    // For 2049 bits the PSS encoding covers 2048 bits, so it has 256 bytes while the signature has
    // 257. In the other two sizes both have the same length.
    for (int bits : {2048, 2049, 3072}) {
        SCOPED_TRACE(bits);
        std::string keyPem, out;
        kavrsa::RsaComponents parts;
        // openssl makes the 2048- and 3072-bit keys; the 2049-bit one is put
        // together here and handed to openssl as PKCS#8 written by this library.
        KeyPtr kp = bits == 2049 ? kavrsa::assembledKey(2049, &keyPem, &parts) : kavrsa::opensslKey(bits, &keyPem, &parts);
        ASSERT_NE(kp, nullptr);
        kavtest::TempDir dir;
        // openssl gets the public key in a file of its own, built from n and e, so its
        // verification does not rely on the private key file.
        const std::string pubPem = kavec::pem("PUBLIC KEY", kavrsa::rsaSpki(parts.n.get(), parts.e.get()));
        ASSERT_TRUE(kavtest::writeFile(dir.file("key.pem"), keyPem.data(), keyPem.size()));
        ASSERT_TRUE(kavtest::writeFile(dir.file("pub.pem"), pubPem.data(), pubPem.size()));
        const Bytes msg = text("RSA interop message");
        ASSERT_TRUE(kavtest::writeFile(dir.file("msg"), msg.data(), msg.size()));
        const Bytes digest = digestOf(KAV_DIGEST_SHA256, msg);
        // The digest is stored beside the message because pkeyutl signs and verifies a digest,
        // while dgst hashes the message itself.
        ASSERT_TRUE(kavtest::writeFile(dir.file("dgst"), digest.data(), digest.size()));
        const std::string pss = " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest"
                                " -pkeyopt rsa_mgf1_md:sha256";
        // The same PSS settings again, since dgst takes them as -sigopt where pkeyutl takes
        // -pkeyopt. The two strings must stay in step.
        const std::string sigopt = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest"
                                   " -sigopt rsa_mgf1_md:sha256";
        for (int scheme = 0; scheme < 2; ++scheme) {
            const Scheme &s = kSchemes[scheme];
            SCOPED_TRACE(s.name);
            const std::string pkeyopt = scheme == 1 ? pss : "";
            // Signed here, verified by openssl (pkeyutl over the digest, dgst over the message).
            const Bytes mine = sign(s.sign, kp.get(), KAV_DIGEST_SHA256, digest);
            // Rounded up to whole bytes: 256, 257 and 384 for the three sizes.
            ASSERT_EQ(mine.size(), static_cast<size_t>((bits + 7) / 8));
            ASSERT_TRUE(kavtest::writeFile(dir.file("mine.sig"), mine.data(), mine.size()));
            EXPECT_TRUE(kavtest::runCommand("openssl pkeyutl -verify -pubin -inkey '" + dir.file("pub.pem") +
                                                "' -in '" + dir.file("dgst") + "' -sigfile '" + dir.file("mine.sig") +
                                                "' -pkeyopt digest:sha256" + pkeyopt,
                                            "", &out))
                << out;
            // openssl hashes the message on its own here, so this also confirms that the digest
            // made by this library is right.
            EXPECT_TRUE(kavtest::runCommand("openssl dgst -sha256 -verify '" + dir.file("pub.pem") + "' -signature '" +
                                                dir.file("mine.sig") + "'" + (scheme == 1 ? sigopt : "") + " '" +
                                                dir.file("msg") + "'",
                                            "", &out))
                << out;
            // Signed by openssl, verified here.
            std::string theirs;
            // No output file is named, so the signature arrives on standard output. It is binary
            // and may contain zero bytes, so it is passed on with its size and not as a C string.
            ASSERT_TRUE(kavtest::runCommand("openssl pkeyutl -sign -inkey '" + dir.file("key.pem") + "' -in '" +
                                                dir.file("dgst") + "' -pkeyopt digest:sha256" + pkeyopt,
                                            "", &theirs));
            EXPECT_EQ(s.verify(kp.get(), KAV_DIGEST_SHA256, digest.data(), 32,
                               reinterpret_cast<const uint8_t *>(theirs.data()), theirs.size()),
                      KAV_OK);
            // Holds for PKCS#1 v1.5 only, as PSS draws a new salt each time.
            if (scheme == 0) {
                EXPECT_EQ(Bytes(theirs.begin(), theirs.end()), mine) << "the same deterministic bytes";
            }
        }
        // A PSS signature with a salt of 20 bytes instead of 32 is refused.
        std::string salt20;
        // Everything except the salt length matches what the verifier expects, so the refusal
        // shows that the salt length is enforced and not read from the signature.
        ASSERT_TRUE(kavtest::runCommand("openssl pkeyutl -sign -inkey '" + dir.file("key.pem") + "' -in '" +
                                            dir.file("dgst") +
                                            "' -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss"
                                            " -pkeyopt rsa_pss_saltlen:20",
                                        "", &salt20));
        EXPECT_EQ(KavCRsaPss_verify(kp.get(), KAV_DIGEST_SHA256, digest.data(), 32,
                                    reinterpret_cast<const uint8_t *>(salt20.data()), salt20.size()),
                  KAV_RSA_SIGNATURE_ERR);
    }
}
