// tests/kavCCoreLib/sec/certificate/KavCKeyPair_test.cpp
#include "KavCCertTestUtil.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstring>

using namespace certtest;

namespace {

// Tests key pairs: importing, exporting, generating, signing and verifying with RSA, P-256, P-384
// and Ed25519 keys. Small helpers turn the C calls into owned keys and byte vectors, so a test can
// import a key, export it again and compare the encodings byte for byte. Reference results come
// from stored openssl fixtures, from the openssl tool at run time where it can be run, and from
// Wycheproof vectors. Hand-built DER covers malformed keys and the status each one must produce.
// Hash functions are passed as numbers, with 23, 24 and 25 used for SHA-256, SHA-384 and SHA-512.
bool haveOpenssl() {
    std::string out;
    return kavtest::canRunTools() && kavtest::runCommand("openssl version", "", &out);
}

// Reports nothing itself on failure, so callers have to check the returned handle before using it.
Key importPrivate(const std::string &pem, kav_c_status_t *st = nullptr) {
    KavCKeyPair_t *k = nullptr;
    const kav_c_status_t s =
        KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), nullptr, &k);
    if (st != nullptr) *st = s;
    return Key(k);
}

// With out set the imported key moves to it; otherwise the key is destroyed here and only the
// status is of interest, as in the tables of malformed keys.
kav_c_status_t importSpki(const Bytes &der, Key *out = nullptr) {
    KavCKeyPair_t *k = nullptr;
    const kav_c_status_t st = _kav_keypair_import_spki_der(der.data(), der.size(), &k);
    if (out != nullptr) {
        out->reset(k);
    } else {
        KavCKeyPair_destroy(k);
    }
    return st;
}

kav_c_status_t importPkcs8(const Bytes &der) {
    KavCKeyPair_t *k = nullptr;
    const kav_c_status_t st = _kav_keypair_import_pkcs8_der(der.data(), der.size(), &k);
    KavCKeyPair_destroy(k);
    return st;
}

// The null check keeps a failed export from being read as a buffer: the failure is reported above
// and the caller compares against an empty vector.
Bytes spkiOf(const KavCKeyPair_t *k) {
    uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(kav_keypair_get_spki_der(k, &der, &len), KAV_OK);
    return der == nullptr ? Bytes() : take(der, len);
}

Bytes pkcs8Of(const KavCKeyPair_t *k) {
    uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(_kav_keypair_get_pkcs8_der(k, &der, &len), KAV_OK);
    return der == nullptr ? Bytes() : take(der, len);
}

// Base names under keys/. Each one needs the full set of fixtures read below, so a new name only
// works once all of them exist.
const char *const kKeyNames[] = {"rsa2048", "rsa3072", "p256", "p384", "ed25519"};

}  // namespace

// The pin is the SHA-256 of the re-encoded SubjectPublicKeyInfo; for every
// key type it must equal what openssl's DER of the public key hashes to, and
// both exports must be openssl's bytes exactly.
TEST(KavCKeyPair, PinsAndExportsMatchOpensslFixtures) {
    for (const char *name : kKeyNames) {
        SCOPED_TRACE(name);
        const std::string base = std::string("keys/") + name;
        Key priv = importPrivate(fixtureText(base + ".key.pem"));
        ASSERT_NE(priv, nullptr);
        EXPECT_TRUE(KavCKeyPair_hasPrivateKey(priv.get()));
        const Bytes spki = spkiOf(priv.get());
        EXPECT_EQ(spki, fixture(base + ".pub.der"));
        std::string pin = fixtureText(base + ".pin");
        // A SHA-256 digest is 64 hex digits, so this drops whatever follows them in the file, such
        // as a line break.
        pin.resize(64);
        EXPECT_EQ(sha256Hex(spki), pin);
        EXPECT_EQ(pkcs8Of(priv.get()), fixture(base + ".pkcs8.der"));

        // The public key alone, from its PEM, encodes to the same bytes.
        const std::string pubPem = fixtureText(base + ".pub.pem");
        KavCKeyPair_t *pub = nullptr;
        ASSERT_EQ(KavCKeyPair_importPublicKeyPem(reinterpret_cast<const uint8_t *>(pubPem.data()), pubPem.size(),
                                                 &pub),
                  KAV_OK);
        // From here pubKey owns the key and pub is only a shorter way to reach it.
        Key pubKey(pub);
        EXPECT_FALSE(KavCKeyPair_hasPrivateKey(pub));
        EXPECT_EQ(spkiOf(pub), spki);
        uint8_t *pem = nullptr;
        size_t pemLen = 0;
        ASSERT_EQ(KavCKeyPair_exportPublicKeyPem(pub, &pem, &pemLen), KAV_OK);
        // The whole text is compared, so the label, the line length and the final line break have
        // to match openssl's too.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(pem), pemLen), pubPem);
        kav_mem_free(pem);
        ASSERT_EQ(KavCKeyPair_exportPrivateKeyPem(priv.get(), nullptr, &pem, &pemLen), KAV_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(pem), pemLen), fixtureText(base + ".key.pem"));
        kav_mem_free(pem);

        // openssl's signature over the message verifies; ours verifies with openssl's key.
        const Bytes msg = fixture("keys/message.txt");
        const Bytes sig = fixture(base + ".sig");
        // 23 is passed for every key type, Ed25519 included. Ed25519 has its hash built in, and
        // DigestLengthsAndFamilies shows that the number makes no difference to it.
        EXPECT_TRUE(KavCKeyPair_verifyMessage(pub, 23, msg.data(), msg.size(), sig.data(), sig.size()));
        Bytes bad = msg;
        // A single flipped bit in the message has to be enough to make the signature fail.
        bad[0] ^= 1;
        EXPECT_FALSE(KavCKeyPair_verifyMessage(pub, 23, bad.data(), bad.size(), sig.data(), sig.size()));
        uint8_t *mine = nullptr;
        size_t mineLen = 0;
        ASSERT_EQ(KavCKeyPair_signMessage(priv.get(), 23, msg.data(), msg.size(), &mine, &mineLen), KAV_OK);
        // Our signature is verified and not compared with the fixture, because ECDSA has many
        // valid signatures for one message.
        EXPECT_TRUE(KavCKeyPair_verifyMessage(pub, 23, msg.data(), msg.size(), mine, mineLen));
        kav_mem_free(mine);
    }
}

// Fresh keys from `openssl genpkey` at run time: the pin equals
// `openssl pkey -pubin -outform DER | sha256sum`, and openssl verifies what we sign.
TEST(KavCKeyPair, PinsOfFreshOpensslKeys) {
    if (!haveOpenssl()) GTEST_SKIP() << "needs openssl";
    // These keys differ on every run, so encodings that depend on the key's value, such as an
    // integer with a leading zero, get exercised beyond the fixed fixtures.
    const struct {
        const char *name;
        const char *genpkey;
    } kinds[] = {
        {"RSA-2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"P-256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"P-384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
        {"Ed25519", "-algorithm ED25519"},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        kavtest::TempDir dir;
        const std::string keyPath = dir.file("k.pem");
        std::string pem, pubPem, pin, pkcs8;
        // openssl may print progress while it searches for primes; that goes to the error stream
        // and is dropped so that only the PEM is captured.
        ASSERT_TRUE(kavtest::runCommand(std::string("openssl genpkey ") + kind.genpkey + " 2>/dev/null", "", &pem));
        ASSERT_TRUE(kavtest::runCommand("openssl pkey -pubout", pem, &pubPem));
        ASSERT_TRUE(kavtest::runCommand("openssl pkey -pubin -outform DER | sha256sum", pubPem, &pin));
        ASSERT_TRUE(kavtest::runCommand("openssl pkcs8 -topk8 -nocrypt -outform DER", pem, &pkcs8));
        Key k = importPrivate(pem);
        ASSERT_NE(k, nullptr);
        // sha256sum prints a file name after the digest, so only the first 64 characters are
        // compared.
        EXPECT_EQ(sha256Hex(spkiOf(k.get())), pin.substr(0, 64));
        EXPECT_EQ(pkcs8Of(k.get()), Bytes(pkcs8.begin(), pkcs8.end()));

        const std::string msg = "signed here, checked by openssl";
        uint8_t *sig = nullptr;
        size_t sigLen = 0;
        ASSERT_EQ(KavCKeyPair_signMessage(k.get(), 23, reinterpret_cast<const uint8_t *>(msg.data()), msg.size(),
                                          &sig, &sigLen),
                  KAV_OK);
        ASSERT_TRUE(kavtest::writeFile(dir.file("sig"), sig, sigLen));
        kav_mem_free(sig);
        ASSERT_TRUE(kavtest::writeFile(dir.file("pub.pem"), pubPem.data(), pubPem.size()));
        ASSERT_TRUE(kavtest::writeFile(dir.file("msg"), msg.data(), msg.size()));
        // Ed25519 signs the message itself and not a digest of it, so it needs pkeyutl with
        // -rawin. The other keys go through dgst, whose -sha256 matches the 23 used for signing.
        const std::string check =
            std::string(kind.name) == "Ed25519"
                ? "openssl pkeyutl -verify -rawin -pubin -inkey '" + dir.file("pub.pem") + "' -sigfile '" +
                      dir.file("sig") + "' -in '" + dir.file("msg") + "'"
                : "openssl dgst -sha256 -verify '" + dir.file("pub.pem") + "' -signature '" + dir.file("sig") +
                      "' '" + dir.file("msg") + "'";
        std::string out;
        EXPECT_TRUE(kavtest::runCommand(check, "", &out)) << out;
    }
}

// Generates one key of each kind, checks the size of its encodings and sends both through export,
// import and export again, which must give identical bytes. Refused parameters follow.
TEST(KavCKeyPair, GeneratedKeysRoundTrip) {
    const struct {
        const char *name;
        KavCKeyGenParams_t params;
        size_t spkiLen;  // 0: depends on the modulus
    } cases[] = {
        {"P-256", {KAV_KEY_ALGO_EC, {.ec_curve = KAV_EC_CURVE_P256}}, 91},
        {"P-384", {KAV_KEY_ALGO_EC, {.ec_curve = KAV_EC_CURVE_P384}}, 120},
        {"Ed25519", {KAV_KEY_ALGO_ED25519, {.rsa_key_bits = 0}}, 44},
        {"RSA-2048", {KAV_KEY_ALGO_RSA, {.rsa_key_bits = 2048}}, 294},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KavCKeyPair_t *k = nullptr;
        ASSERT_EQ(KavCKeyPair_generate(&c.params, &k), KAV_OK);
        Key key(k);
        const Bytes spki = spkiOf(k);
        // The sizes follow from the encoding. For P-256 the algorithm takes 21 bytes and the BIT
        // STRING 68 (2 of header, 1 for unused bits, 65 for the point); with 2 bytes of outer
        // header that makes 91.
        EXPECT_EQ(spki.size(), c.spkiLen);
        Key back;
        ASSERT_EQ(importSpki(spki, &back), KAV_OK);
        EXPECT_EQ(spkiOf(back.get()), spki);
        const Bytes p8 = pkcs8Of(k);
        if (c.params.algo == KAV_KEY_ALGO_EC) {
            // These sizes hold only if the private key also carries its public point and does not
            // repeat the curve. For P-256 that is 3 bytes of version, 21 of algorithm and 111 for
            // the wrapped key, 135 in all. Lengths above 127 need a 3-byte header, hence 138.
            EXPECT_EQ(p8.size(), c.spkiLen == 91 ? 138u : 185u);
        }
        if (c.params.algo == KAV_KEY_ALGO_ED25519) {
            // 2 bytes of header, 3 of version, 7 of algorithm, and 36 for the 32-byte seed inside
            // two nested OCTET STRINGs.
            EXPECT_EQ(p8.size(), 48u);
        }
        KavCKeyPair_t *again = nullptr;
        ASSERT_EQ(_kav_keypair_import_pkcs8_der(p8.data(), p8.size(), &again), KAV_OK);
        Key againKey(again);
        EXPECT_EQ(pkcs8Of(again), p8);
    }
    // One bit below the 2048 that is generated above. An RSA size that is too small is
    // KAV_UNSUPPORTED, while a curve number that is not accepted is KAV_PARAM_ERR.
    const KavCKeyGenParams_t weak{KAV_KEY_ALGO_RSA, {.rsa_key_bits = 2047}};
    const KavCKeyGenParams_t badCurve{KAV_KEY_ALGO_EC, {.ec_curve = static_cast<KavCEcCurve_t>(2)}};
    KavCKeyPair_t *k = nullptr;
    EXPECT_EQ(KavCKeyPair_generate(&weak, &k), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCKeyPair_generate(&badCurve, &k), KAV_PARAM_ERR);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(KavCKeyPair_generateWithBackend(KAV_KEYPAIR_BACKEND_OPENSSL, &weak, &k), KAV_UNSUPPORTED);
    // The weak parameters alone would give KAV_UNSUPPORTED, so KAV_PARAM_ERR here shows that the
    // backend number is judged before them.
    EXPECT_EQ(KavCKeyPair_generateWithBackend(static_cast<KavCKeyPairBackend_t>(7), &weak, &k), KAV_PARAM_ERR);
}

// Hostile public keys: each is refused with a clear status, never turned
// into a pin of something else.
TEST(KavCKeyPair, RefusesMalformedPublicKeys) {
    const Bytes ecAlg = seq({oid("1.2.840.10045.2.1"), oid("1.2.840.10045.3.1.7")});
    // An uncompressed point: the byte 04 followed by two coordinates of 32 bytes, 65 bytes in all.
    Bytes point(65, 0x11);
    point[0] = 0x04;
    auto bits = [](const Bytes &b) { return tlv(0x03, cat({Bytes{0}, b})); };
    // Takes the raw content bytes of both integers and adds no sign byte. Callers must put a zero
    // in front themselves when the top bit is set, or the number would read as negative.
    auto rsaSpki = [&](const Bytes &n, const Bytes &e) {
        return seq({seq({oid("1.2.840.113549.1.1.1"), Bytes{0x05, 0x00}}),
                    bits(seq({tlv(0x02, n), tlv(0x02, e)}))});
    };
    // A zero byte and 256 bytes of C5 make 2048 bits: C5 has its top bit set, so no bit is lost,
    // and its lowest bit makes the modulus odd.
    Bytes modulus(257, 0xC5);
    modulus[0] = 0x00;
    // One byte over the limit: after the leading zero come 2049 bytes, or 16392 bits. The array
    // named limit further down has 2048 such bytes, exactly 16384 bits, and is accepted.
    Bytes hugeModulus(16384 / 8 + 2, 0xC5);
    hugeModulus[0] = 0x00;
    const Bytes e65537{0x01, 0x00, 0x01};
    const Bytes bigE{0x01, 0, 0, 0, 0, 0, 0, 0, 0x01};  // 2^64 + 1
    // 2^64-1 with the zero byte that keeps it positive, the largest exponent that fits in 64 bits.
    // Together with bigE it pins the limit from both sides.
    const Bytes maxE{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Two kinds of refusal are kept apart. KAV_UNSUPPORTED stands for algorithms, curves and sizes
    // that are not handled, including an EC key that names no curve. KAV_PARAM_ERR stands for
    // wrong lengths, wrong structure or extra data.
    const struct {
        const char *name;
        Bytes der;
        kav_c_status_t status;
    } cases[] = {
        {"P-256 point", seq({ecAlg, bits(point)}), KAV_OK},
        {"compressed point", seq({ecAlg, bits(Bytes(33, 0x02))}), KAV_PARAM_ERR},
        {"point one byte short", seq({ecAlg, bits(Bytes(point.begin(), point.end() - 1))}), KAV_PARAM_ERR},
        {"P-521 curve", seq({seq({oid("1.2.840.10045.2.1"), oid("1.3.132.0.35")}), bits(Bytes(133, 4))}),
         KAV_UNSUPPORTED},
        {"EC without curve", seq({seq({oid("1.2.840.10045.2.1")}), bits(point)}), KAV_UNSUPPORTED},
        {"unknown algorithm", seq({seq({oid("1.2.3.4")}), bits(point)}), KAV_UNSUPPORTED},
        {"Ed25519 of 31 bytes", seq({seq({oid("1.3.101.112")}), bits(Bytes(31, 1))}), KAV_PARAM_ERR},
        {"bit string with unused bits", seq({ecAlg, tlv(0x03, cat({Bytes{1}, point}))}), KAV_PARAM_ERR},
        {"element after the key", seq({ecAlg, bits(point), Bytes{0x05, 0x00}}), KAV_PARAM_ERR},
        {"bytes after the SEQUENCE", cat({seq({ecAlg, bits(point)}), Bytes{0}}), KAV_PARAM_ERR},
        {"RSA 2048", rsaSpki(modulus, e65537), KAV_OK},
        {"RSA exponent 2^64-1", rsaSpki(modulus, maxE), KAV_OK},
        {"RSA exponent above 2^64-1", rsaSpki(modulus, bigE), KAV_UNSUPPORTED},
        {"RSA modulus above 16384 bits", rsaSpki(hugeModulus, e65537), KAV_UNSUPPORTED},
        {"RSA even modulus", rsaSpki(Bytes{0x00, 0xC4, 0x00}, e65537), KAV_PARAM_ERR},
        {"RSA key with extra integer", seq({seq({oid("1.2.840.113549.1.1.1"), Bytes{0x05, 0x00}}),
                                            bits(seq({tlv(0x02, modulus), tlv(0x02, e65537), tlv(0x02, e65537)}))}),
         KAV_PARAM_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importSpki(c.der), c.status);
    }
    // A 16384-bit modulus is the largest taken.
    Bytes limit(16384 / 8 + 1, 0xC5);
    limit[0] = 0x00;
    EXPECT_EQ(importSpki(rsaSpki(limit, e65537)), KAV_OK);
}

// Builds PKCS#8 keys by hand around a scalar whose public key is published, so that the derived
// point can be compared with an independent value.
TEST(KavCKeyPair, RefusesMalformedPrivateKeys) {
    const Bytes scalar32 = kavtest::unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    // The outer PKCS#8 frame: version 0, the algorithm, and the key wrapped in an OCTET STRING. It
    // is also used for the Ed25519 and unknown algorithm cases, which differ only in what is
    // passed in.
    auto ecP8 = [](const Bytes &alg, const Bytes &inner) {
        return seq({tlv(0x02, {0}), alg, tlv(0x04, inner)});
    };
    const Bytes p256Alg = seq({oid("1.2.840.10045.2.1"), oid("1.2.840.10045.3.1.7")});
    // A public key of the right shape, 04 and 64 bytes of 07, that does not belong to the scalar.
    const Bytes wrongPub = tlv(0xA1, tlv(0x03, cat({Bytes{0, 4}, Bytes(64, 7)})));
    // A scalar of 31 bytes fails on its length with KAV_PARAM_ERR. A zero scalar has the right
    // length but is no valid private key, since that must lie between 1 and the group order minus
    // 1, and it comes back as KAV_INTERNAL_ERR.
    const struct {
        const char *name;
        Bytes der;
        kav_c_status_t status;
    } cases[] = {
        {"EC key", ecP8(p256Alg, seq({tlv(0x02, {1}), tlv(0x04, scalar32)})), KAV_OK},
        {"EC key with a wrong public key", ecP8(p256Alg, seq({tlv(0x02, {1}), tlv(0x04, scalar32), wrongPub})),
         KAV_OK},
        {"EC key without curve", ecP8(seq({oid("1.2.840.10045.2.1")}), seq({tlv(0x02, {1}), tlv(0x04, scalar32)})),
         KAV_UNSUPPORTED},
        {"EC scalar of 31 bytes",
         ecP8(p256Alg, seq({tlv(0x02, {1}), tlv(0x04, Bytes(scalar32.begin() + 1, scalar32.end()))})), KAV_PARAM_ERR},
        {"EC scalar zero", ecP8(p256Alg, seq({tlv(0x02, {1}), tlv(0x04, Bytes(32, 0))})), KAV_INTERNAL_ERR},
        {"Ed25519 seed of 33 bytes", ecP8(seq({oid("1.3.101.112")}), tlv(0x04, Bytes(33, 1))), KAV_PARAM_ERR},
        {"unknown algorithm", ecP8(seq({oid("1.2.3.4")}), tlv(0x04, Bytes(32, 1))), KAV_UNSUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importPkcs8(c.der), c.status);
    }
    // The wrong public key in the file is not taken: the point is derived.
    KavCKeyPair_t *k = nullptr;
    const Bytes withWrong = ecP8(p256Alg, seq({tlv(0x02, {1}), tlv(0x04, scalar32), wrongPub}));
    ASSERT_EQ(_kav_keypair_import_pkcs8_der(withWrong.data(), withWrong.size(), &k), KAV_OK);
    Key key(k);
    uint8_t xy[64];
    size_t len = 0;
    ASSERT_EQ(KavCKeyPair_exportPublicKeyRaw(k, xy, sizeof xy, &len), KAV_OK);
    // RFC 6979 A.2.5 public key of this scalar.
    EXPECT_EQ(kavtest::hexOf(xy, 32), "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");

    // A passphrase is refused, any PEM label is accepted.
    const std::string pem = fixtureText("keys/p256.key.pem");
    KavCKeyPair_t *out = nullptr;
    EXPECT_EQ(KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), "pw", &out),
              KAV_PARAM_ERR);
    std::string relabelled = pem;
    relabelled.replace(relabelled.find("PRIVATE KEY"), 11, "RSA PRIVATE KEY");
    // Searches from the end because the first replacement still contains "PRIVATE KEY"; a second
    // search from the start would hit the BEGIN line again. The content stays a P-256 key in
    // PKCS#8, so its acceptance shows that the label does not decide how the bytes are read.
    relabelled.replace(relabelled.rfind("PRIVATE KEY"), 11, "RSA PRIVATE KEY");
    ASSERT_EQ(KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(relabelled.data()), relabelled.size(),
                                              nullptr, &out),
              KAV_OK);
    KavCKeyPair_destroy(out);
    EXPECT_EQ(KavCKeyPair_importPrivateKeyPemWithBackend(KAV_KEYPAIR_BACKEND_OPENSSL,
                                                         reinterpret_cast<const uint8_t *>(pem.data()), pem.size(),
                                                         nullptr, &out),
              KAV_UNSUPPORTED);
}

// A digest must be as long as the digest it is labelled with: an RSA
// signature over 48 bytes called SHA-256 is refused, not produced malformed.
TEST(KavCKeyPair, DigestLengthsAndFamilies) {
    Key rsa = importPrivate(fixtureText("keys/rsa2048.key.pem"));
    Key p256 = importPrivate(fixtureText("keys/p256.key.pem"));
    Key ed = importPrivate(fixtureText("keys/ed25519.key.pem"));
    ASSERT_TRUE(rsa && p256 && ed);
    const uint8_t d32[32] = {1}, d48[48] = {2}, d20[20] = {3};
    // Each length is paired with a hash it fits and one it does not. The plain call takes no hash
    // number, and for RSA it accepts 32 bytes but not 48. A PSS request with an EC key is a
    // parameter error, while signing a bare digest with Ed25519 is unsupported.
    const struct {
        const char *name;
        const KavCKeyPair_t *key;
        int32_t hash;  // -1: KavCKeyPair_signDigest; -2: RSASSA-PSS with 23
        const uint8_t *digest;
        size_t len;
        kav_c_status_t status;
    } cases[] = {
        {"RSA SHA-256 digest", rsa.get(), -1, d32, 32, KAV_OK},
        {"RSA 48 bytes called SHA-256", rsa.get(), -1, d48, 48, KAV_PARAM_ERR},
        {"RSA 48 bytes called SHA-384", rsa.get(), 24, d48, 48, KAV_OK},
        {"RSA 32 bytes called SHA-384", rsa.get(), 24, d32, 32, KAV_PARAM_ERR},
        {"RSA unknown digest", rsa.get(), 99, d32, 32, KAV_PARAM_ERR},
        {"RSA-PSS 32 bytes", rsa.get(), -2, d32, 32, KAV_OK},
        {"RSA-PSS 20 bytes called SHA-256", rsa.get(), -2, d20, 20, KAV_PARAM_ERR},
        {"EC plain 32 bytes", p256.get(), -1, d32, 32, KAV_OK},
        {"EC plain 20 bytes", p256.get(), -1, d20, 20, KAV_PARAM_ERR},
        {"EC 48 bytes called SHA-256", p256.get(), 23, d48, 48, KAV_PARAM_ERR},
        {"EC PSS", p256.get(), -2, d32, 32, KAV_PARAM_ERR},
        {"Ed25519 digest", ed.get(), -1, d32, 32, KAV_UNSUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t *sig = nullptr;
        size_t len = 0;
        kav_c_status_t st;
        if (c.hash == -1) {
            st = KavCKeyPair_signDigest(c.key, c.digest, c.len, &sig, &len);
        } else if (c.hash == -2) {
            st = kav_keypair_sign_digest_rsa_pss(c.key, 23, c.digest, c.len, &sig, &len);
        } else {
            st = kav_keypair_sign_digest_with_hash_algo(c.key, c.hash, c.digest, c.len, &sig, &len);
        }
        EXPECT_EQ(st, c.status);
        if (st != KAV_OK) {
            // A refused request must leave the output null, since the loop moves on without
            // freeing anything.
            EXPECT_EQ(sig, nullptr);
            continue;
        }
        // Each signature is checked with the verify call that belongs to the sign call used, so
        // padding and hash are the same on both sides.
        bool ok;
        if (c.hash == -1) {
            ok = KavCKeyPair_verifyDigest(c.key, c.digest, c.len, sig, len);
        } else if (c.hash == -2) {
            ok = kav_keypair_verify_digest_rsa_pss(c.key, 23, c.digest, c.len, sig, len);
        } else {
            ok = kav_keypair_verify_digest_with_hash_algo(c.key, c.hash, c.digest, c.len, sig, len);
        }
        EXPECT_TRUE(ok);
        if (c.key == rsa.get()) {
            // An RSA signature is as long as the modulus: 2048 bits are 256 bytes. ECDSA
            // signatures in DER vary in length, so no size is expected for them.
            EXPECT_EQ(len, 256u);
        }
        kav_mem_free(sig);
    }
    // Signatures of Ed25519 are 64 bytes; other lengths are false without a verification.
    uint8_t *sig = nullptr;
    size_t len = 0;
    // Signed with hash number 22 and verified below with 0: Ed25519 ignores the number. The same
    // 22 is refused for the P-256 key a few lines down.
    ASSERT_EQ(KavCKeyPair_signMessage(ed.get(), 22, d32, 32, &sig, &len), KAV_OK);
    EXPECT_EQ(len, 64u);
    EXPECT_TRUE(KavCKeyPair_verifyMessage(ed.get(), 0, d32, 32, sig, 64));
    EXPECT_FALSE(KavCKeyPair_verifyMessage(ed.get(), 0, d32, 32, sig, 63));
    // The signature is good, but the caller names EC as the expected algorithm. The mismatch with
    // the key's own type has to give false.
    EXPECT_FALSE(kav_keypair_verify_tbs(ed.get(), KAV_KEY_ALGO_EC, 23, d32, 32, sig, 64));
    EXPECT_FALSE(KavCKeyPair_verifyDigest(ed.get(), d32, 32, sig, 64));
    kav_mem_free(sig);
    EXPECT_EQ(KavCKeyPair_signMessage(p256.get(), 22, d32, 32, &sig, &len), KAV_PARAM_ERR);

    uint8_t xy[96];
    // 7 is a marker: a call that fails for lack of space must leave the length untouched, so the
    // value has to be the same afterwards.
    size_t outLen = 7;
    // The two P-256 coordinates need 64 bytes, so 63 is one too few.
    EXPECT_EQ(KavCKeyPair_exportPublicKeyRaw(p256.get(), xy, 63, &outLen), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(outLen, 7u);
    // Fills xy with the raw point that is imported again as a public-only key further down, so
    // this call has to succeed first.
    EXPECT_EQ(KavCKeyPair_exportPublicKeyRaw(p256.get(), xy, 64, &outLen), KAV_OK);
    EXPECT_EQ(outLen, 64u);
    EXPECT_EQ(KavCKeyPair_exportPublicKeyRaw(rsa.get(), xy, sizeof xy, &outLen), KAV_UNSUPPORTED);

    // A public-only key exports no private key and signs nothing.
    KavCKeyPair_t *pub = nullptr;
    ASSERT_EQ(KavCKeyPair_importPublicKeyRawP256(xy, &pub), KAV_OK);
    Key pubKey(pub);
    uint8_t *pem = nullptr;
    size_t pemLen = 0;
    EXPECT_EQ(KavCKeyPair_exportPrivateKeyPem(pub, nullptr, &pem, &pemLen), KAV_PARAM_ERR);
    EXPECT_EQ(KavCKeyPair_signDigest(pub, d32, 32, &sig, &len), KAV_PARAM_ERR);
    // The point went out as raw bytes and came back in, and still encodes to the same
    // SubjectPublicKeyInfo as the original key.
    EXPECT_EQ(spkiOf(pub), spkiOf(p256.get()));
}

namespace {

struct JsonDeleter {
    void operator()(KavCJsonValue_t *v) const { KavCJson_free(v); }
};

// A missing or non-string member gives an empty vector, which then fails the key import or the
// comparison of results and does not crash.
Bytes hexBytes(const KavCJsonValue_t *v) {
    const char *s = KavCJson_getString(v);
    return s == nullptr ? Bytes() : kavtest::unhex(s);
}

}  // namespace

// Wycheproof signature vectors through the key pair layer: every group's
// SubjectPublicKeyInfo imports and re-encodes to the very bytes given, and
// every valid signature verifies while every invalid one does not.
TEST(KavCKeyPair, WycheproofKeysAndSignatures) {
    // The hash and the padding are not read from the vectors but set here for each file, so a new
    // file needs a matching row.
    const struct {
        const char *file;
        int32_t hash;
        bool pss;
    } files[] = {
        {"ecdsa_secp256r1_sha256_test.json", 23, false}, {"ecdsa_secp384r1_sha384_test.json", 24, false},
        {"ed25519_test.json", 0, false},                  {"rsa_signature_2048_sha256_test.json", 23, false},
        {"rsa_signature_3072_sha384_test.json", 24, false}, {"rsa_pss_2048_sha256_mgf1_32_test.json", 23, true},
        {"rsa_pss_4096_sha512_mgf1_64_test.json", 25, true},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        std::string text;
        ASSERT_TRUE(kavtest::readFile(kavtest::sourcePath(std::string("tests/data/wycheproof/") + f.file), &text));
        char err[128];
        // The root owns the parsed tree. The groups and tests taken from it below are plain
        // pointers that are used only while it lives.
        std::unique_ptr<KavCJsonValue_t, JsonDeleter> root(KavCJson_parse(text.data(), text.size(), err, sizeof err));
        ASSERT_TRUE(root) << err;
        const KavCJsonValue_t *groups = KavCJson_getObjectItem(root.get(), "testGroups");
        size_t checked = 0;
        for (size_t g = 0; g < KavCJson_getArraySize(groups); ++g) {
            const KavCJsonValue_t *group = KavCJson_getArrayItem(groups, g);
            const Bytes spki = hexBytes(KavCJson_getObjectItem(group, "publicKeyDer"));
            Key key;
            ASSERT_EQ(importSpki(spki, &key), KAV_OK) << "group " << g;
            EXPECT_EQ(spkiOf(key.get()), spki) << "group " << g;
            const KavCJsonValue_t *tests = KavCJson_getObjectItem(group, "tests");
            for (size_t t = 0; t < KavCJson_getArraySize(tests); ++t) {
                const KavCJsonValue_t *tc = KavCJson_getArrayItem(tests, t);
                const std::string result = KavCJson_getString(KavCJson_getObjectItem(tc, "result"));
                // Wycheproof uses "acceptable" for signatures that a library may take or refuse,
                // so neither answer would be wrong and the vector is left out of the count.
                if (result == "acceptable") continue;
                const Bytes msg = hexBytes(KavCJson_getObjectItem(tc, "msg"));
                const Bytes sig = hexBytes(KavCJson_getObjectItem(tc, "sig"));
                // An empty message is passed as a null pointer with length zero, which has to
                // verify like any other message. An empty signature gets a non-null pointer
                // instead, so that its refusal does not hinge on a null argument.
                const uint8_t *m = msg.empty() ? nullptr : msg.data();
                const uint8_t *s = sig.empty() ? reinterpret_cast<const uint8_t *>("") : sig.data();
                const bool ok = f.pss ? kav_keypair_verify_tbs_rsa_pss(key.get(), f.hash, m, msg.size(), s, sig.size())
                                      : KavCKeyPair_verifyMessage(key.get(), f.hash, m, msg.size(), s, sig.size());
                // Works in both directions: a valid signature that is refused fails the test just
                // as an invalid one that is accepted does. The tcId leads to the vector in the
                // file.
                EXPECT_EQ(ok, result == "valid")
                    << "tcId " << KavCJson_getNumber(KavCJson_getObjectItem(tc, "tcId"));
                ++checked;
            }
        }
        // Without a lower bound, a file whose groups or tests were not found would run no checks
        // at all and still pass.
        EXPECT_GT(checked, 50u);
    }
}
