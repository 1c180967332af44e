/*
 * Checks P-256 key agreement against itself, against Wycheproof vectors and against the openssl
 * tool, and P-384 through the bare point multiplication. Private keys are raw scalars and public
 * keys are x followed by y, without the 04 prefix. The DER and PEM forms appear only at the edges,
 * where the kavec helpers convert them to and from these raw halves. The tests share no state, and
 * the openssl one is skipped where tools cannot be run.
 */
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"

#include "kavCCoreLib/crypto/ec/KavCWeierstrassCt.h"

#include "../KavCCryptoTestUtil.h"
#include "KavCEcTestKeys.h"
#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavec::Bytes;
using kavtest::fixedWidth;
using kavtest::tohex;
using kavtest::unhex;

TEST(KavCEcdh, AgreesBothWaysAndIgnoresTheOwnPublicKey) {
    Bytes a(32), apub(64), b(32), bpub(64), s1(32), s2(32), s3(32);
    ASSERT_EQ(KavCEcdhP256_generateKeyPair(a.data(), apub.data()), KAV_OK);
    ASSERT_EQ(KavCEcdhP256_generateKeyPair(b.data(), bpub.data()), KAV_OK);
    EXPECT_NE(a, b);
    ASSERT_EQ(KavCEcdhP256_computeSharedSecret(a.data(), apub.data(), bpub.data(), s1.data()), KAV_OK);
    ASSERT_EQ(KavCEcdhP256_computeSharedSecret(b.data(), bpub.data(), apub.data(), s2.data()), KAV_OK);
    EXPECT_EQ(s1, s2);
    // These bytes are no real public key, yet the call succeeds with the same secret. The caller's
    // own public key is therefore neither checked nor mixed into the result.
    const Bytes junk(64, 0x33);
    ASSERT_EQ(KavCEcdhP256_computeSharedSecret(a.data(), junk.data(), bpub.data(), s3.data()), KAV_OK);
    EXPECT_EQ(s1, s3);
    Bytes derived(64);
    ASSERT_EQ(KavCEcdhP256_derivePublicKey(a.data(), derived.data()), KAV_OK);
    EXPECT_EQ(derived, apub);
}

// Each bad peer keeps as much of a good key as it can, so that one particular check has to catch
// it.
TEST(KavCEcdh, RefusesBadPointsAndKeys) {
    Bytes a(32), apub(64), out(32, 0xEE);
    ASSERT_EQ(KavCEcdhP256_generateKeyPair(a.data(), apub.data()), KAV_OK);
    const Bytes p = unhex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    struct Case { const char *name; Bytes peer; };
    // x = p would reduce to 0, but a coordinate must be below p. The y half comes from a good key.
    Bytes pEqualX = p;
    pEqualX.insert(pEqualX.end(), apub.begin() + 32, apub.end());
    Bytes offCurve = apub;
    // Byte 63 is the lowest byte of the big-endian y, so y moves by one and no longer fits x.
    offCurve[63] ^= 1;
    const Case cases[] = {{"(0, 0)", Bytes(64, 0)}, {"x equal to p", pEqualX}, {"off the curve", offCurve}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KavCEcdhP256_computeSharedSecret(a.data(), apub.data(), c.peer.data(), out.data()),
                  KAV_INTERNAL_ERR);
        // The 0xEE filling must survive a refusal, so no part of a secret computed from a bad
        // point gets out.
        EXPECT_EQ(out, Bytes(32, 0xEE)) << "nothing written";
    }
    const Bytes zero(32, 0);
    // Zero is not a valid private scalar: it would give the point at infinity, which has no x to
    // share.
    EXPECT_EQ(KavCEcdhP256_computeSharedSecret(zero.data(), apub.data(), apub.data(), out.data()), KAV_INTERNAL_ERR);
    EXPECT_EQ(KavCEcdhP256_derivePublicKey(zero.data(), apub.data()), KAV_INTERNAL_ERR);
    // The own public key has no influence on the secret, but a null pointer for it is still a
    // parameter error.
    EXPECT_EQ(KavCEcdhP256_computeSharedSecret(a.data(), nullptr, apub.data(), out.data()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEcdhP256_generateKeyPair(nullptr, apub.data()), KAV_PARAM_ERR);
}

namespace {

// Runs one vector file. The coordinate length selects the route: 32 bytes go through the ECDH
// call, other curves through the point multiplication.
void runWycheproofEcdh(const char *file, const KavCWeierstrassCtCurve_t *c, const char *oid) {
    const auto cases = kavcrypto::loadWycheproof(file);
    ASSERT_FALSE(cases.empty());
    const size_t len = KavCWeierstrassCt_byteLength(c);
    int valid = 0, invalid = 0;
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::Message() << file << " tcId " << t.tcId << " " << t.comment);
        Bytes x, y;
        // Brings the vector's integer to exactly len bytes, because the calls read a fixed width
        // from a bare pointer.
        const Bytes priv = fixedWidth(t.bytes("private"), len);
        Bytes shared(len);
        // A public key that does not parse counts as refused. Many bad vectors are damaged in the
        // DER and would never reach the curve code.
        bool ok = kavec::parseEcSpki(t.bytes("public"), oid, len, &x, &y);
        if (ok && len == 32) {
            const Bytes peer = [&] { Bytes v = x; v.insert(v.end(), y.begin(), y.end()); return v; }();
            const Bytes own(64, 0);
            ok = KavCEcdhP256_computeSharedSecret(priv.data(), own.data(), peer.data(), shared.data()) == KAV_OK;
        } else if (ok) {
            // The secret is the x coordinate alone, so y is not asked for and null is passed in
            // its place.
            ok = KavCWeierstrassCt_mulPoint(c, priv.data(), x.data(), y.data(), shared.data(), nullptr) == KAV_OK;
        }
        // Cases with any other result, such as acceptable, are run but neither judged nor counted.
        if (t.result == "valid") {
            ++valid;
            ASSERT_TRUE(ok);
            EXPECT_EQ(tohex(shared), tohex(t.bytes("shared")));
        } else if (t.result == "invalid") {
            ++invalid;
            EXPECT_FALSE(ok);
        }
    }
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 10);
}

}  // namespace

TEST(KavCEcdh, WycheproofP256) {
    runWycheproofEcdh("ecdh_secp256r1_test.json", KavCWeierstrassCt_p256(), kavec::kP256Oid);
}

// P-384 has no ECDH front; the shared point comes from the curve arithmetic.
TEST(KavCEcdh, WycheproofP384) {
    runWycheproofEcdh("ecdh_secp384r1_test.json", KavCWeierstrassCt_p384(), kavec::kP384Oid);
}

// Both sides compute the secret from the other's public key: openssl from a PEM file written here,
// this code from the point inside openssl's own private key file.
TEST(KavCEcdh, InteroperatesWithOpenssl) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "needs openssl";
    kavtest::TempDir dir;
    std::string keyPem, out;
    ASSERT_TRUE(kavtest::runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null", "",
                                    &keyPem));
    ASSERT_TRUE(kavtest::writeFile(dir.file("theirs.pem"), keyPem.data(), keyPem.size()));
    Bytes theirD, theirPub;
    ASSERT_TRUE(kavec::parseEcPkcs8(kavec::unpem(keyPem), kavec::kP256Oid, 32, &theirD, &theirPub));

    Bytes mine(32), minePub(64), secret(32);
    ASSERT_EQ(KavCEcdhP256_generateKeyPair(mine.data(), minePub.data()), KAV_OK);
    const std::string pubPem =
        kavec::pem("PUBLIC KEY", kavec::ecSpki(kavec::kP256Oid, Bytes(minePub.begin(), minePub.begin() + 32),
                                                Bytes(minePub.begin() + 32, minePub.end())));
    ASSERT_TRUE(kavtest::writeFile(dir.file("mine.pub"), pubPem.data(), pubPem.size()));
    ASSERT_TRUE(kavtest::runCommand("openssl pkeyutl -derive -inkey '" + dir.file("theirs.pem") + "' -peerkey '" +
                                        dir.file("mine.pub") + "'",
                                    "", &out));
    ASSERT_EQ(KavCEcdhP256_computeSharedSecret(mine.data(), minePub.data(), theirPub.data(), secret.data()), KAV_OK);
    // openssl writes the secret as raw bytes, so the output is turned into hex at its real length.
    // A missing or extra byte shows up as well.
    EXPECT_EQ(tohex(secret), tohex(reinterpret_cast<const uint8_t *>(out.data()), out.size()));
}
