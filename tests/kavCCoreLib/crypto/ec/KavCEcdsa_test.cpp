/*
 * Checks ECDSA on P-256 and P-384 with fixed RFC 6979 answers, Wycheproof vectors, hand-made DER
 * and the openssl tool. Messages are hashed first by digestOf, and signing and verifying work on
 * the digest. Signatures take two forms: r and s as fixed-width halves for the KavCEcdsaCt calls,
 * and DER for the others, which signDer and verifyDer wrap so that buffers are released in one
 * place. Wycheproof vectors exercise both forms. The openssl backend is expected to answer as a
 * stub, while the interop test runs the command line program and is skipped without it.
 */
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"

#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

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

namespace {

// Sizes the buffer from the algorithm. A hashing failure is recorded by EXPECT, which does not
// stop the caller, so the test goes on with the bytes as they are.
Bytes digestOf(int32_t algo, const Bytes &msg) {
    Bytes d(kav_digest_size(algo));
    EXPECT_EQ(kav_digest_hash(algo, msg.data(), msg.size(), d.data()), KAV_OK);
    return d;
}

// Takes the characters without the terminating zero, which would otherwise be hashed along with
// the message.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// der is filled only when status is KAV_OK. Look at status first, since an empty der alone does
// not tell why signing failed.
struct Sig {
    Bytes der;
    kav_c_status_t status;
};

// The library allocates the DER buffer. It is copied into the result and released here, on success
// and on failure, with der starting as null for a call that allocates nothing.
Sig signDer(const KavCWeierstrassCtCurve_t *c, const Bytes &key, const Bytes &digest) {
    uint8_t *der = nullptr;
    size_t len = 0;
    Sig s;
    s.status = KavCEcdsaDer_sign(c, key.data(), digest.data(), digest.size(), &der, &len);
    if (s.status == KAV_OK) s.der.assign(der, der + len);
    kav_mem_free(der);
    return s;
}

// For an empty signature any valid pointer is passed with length 0, here that of the key. The
// refusal then has to come from the length and not from a null pointer.
bool verifyDer(const KavCWeierstrassCtCurve_t *c, const Bytes &pub, const Bytes &digest, const Bytes &der) {
    return KavCEcdsaDer_verify(c, pub.data(), digest.data(), digest.size(), der.empty() ? pub.data() : der.data(),
                               der.size());
}

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Digests from 20 to 64 bytes, so for each curve some are shorter than the group order and some
// are longer and must be cut.
const int32_t kHashes[] = {KAV_DIGEST_SHA1, KAV_DIGEST_SHA224, KAV_DIGEST_SHA256, KAV_DIGEST_SHA384,
                           KAV_DIGEST_SHA512};

}  // namespace

// RFC 6979 appendix A.2.5 (P-256) and A.2.6 (P-384): the deterministic
// signatures with hedging off, for every hash and both messages.
TEST(KavCEcdsa, Rfc6979KnownAnswers) {
    // bits selects the curve and with it the key pair. r and s are fixed-width hex, 64 digits for
    // P-256 and 96 for P-384.
    struct Case { int bits; const char *msg; int32_t hash; const char *r, *s; };
    const Case cases[] = {
        {256, "sample", KAV_DIGEST_SHA1, "61340C88C3AAEBEB4F6D667F672CA9759A6CCAA9FA8811313039EE4A35471D32",
         "6D7F147DAC089441BB2E2FE8F7A3FA264B9C475098FDCF6E00D7C996E1B8B7EB"},
        {256, "sample", KAV_DIGEST_SHA224, "53B2FFF5D1752B2C689DF257C04C40A587FABABB3F6FC2702F1343AF7CA9AA3F",
         "B9AFB64FDC03DC1A131C7D2386D11E349F070AA432A4ACC918BEA988BF75C74C"},
        {256, "sample", KAV_DIGEST_SHA256, "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {256, "sample", KAV_DIGEST_SHA384, "0EAFEA039B20E9B42309FB1D89E213057CBF973DC0CFC8F129EDDDC800EF7719",
         "4861F0491E6998B9455193E34E7B0D284DDD7149A74B95B9261F13ABDE940954"},
        {256, "sample", KAV_DIGEST_SHA512, "8496A60B5E9B47C825488827E0495B0E3FA109EC4568FD3F8D1097678EB97F00",
         "2362AB1ADBE2B8ADF9CB9EDAB740EA6049C028114F2460F96554F61FAE3302FE"},
        {256, "test", KAV_DIGEST_SHA1, "0CBCC86FD6ABD1D99E703E1EC50069EE5C0B4BA4B9AC60E409E8EC5910D81A89",
         "01B9D7B73DFAA60D5651EC4591A0136F87653E0FD780C3B1BC872FFDEAE479B1"},
        {256, "test", KAV_DIGEST_SHA224, "C37EDB6F0AE79D47C3C27E962FA269BB4F441770357E114EE511F662EC34A692",
         "C820053A05791E521FCAAD6042D40AEA1D6B1A540138558F47D0719800E18F2D"},
        {256, "test", KAV_DIGEST_SHA256, "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
        {256, "test", KAV_DIGEST_SHA384, "83910E8B48BB0C74244EBDF7F07A1C5413D61472BD941EF3920E623FBCCEBEB6",
         "8DDBEC54CF8CD5874883841D712142A56A8D0F218F5003CB0296B6B509619F2C"},
        {256, "test", KAV_DIGEST_SHA512, "461D93F31B6540894788FD206C07CFA0CC35F46FA3C91816FFF1040AD1581A04",
         "39AF9F15DE0DB8D97E72719C74820D304CE5226E32DEDAE67519E840D1194E55"},
        {384, "sample", KAV_DIGEST_SHA1,
         "EC748D839243D6FBEF4FC5C4859A7DFFD7F3ABDDF72014540C16D73309834FA37B9BA002899F6FDA3A4A9386790D4EB2",
         "A3BCFA947BEEF4732BF247AC17F71676CB31A847B9FF0CBC9C9ED4C1A5B3FACF26F49CA031D4857570CCB5CA4424A443"},
        {384, "sample", KAV_DIGEST_SHA224,
         "42356E76B55A6D9B4631C865445DBE54E056D3B3431766D0509244793C3F9366450F76EE3DE43F5A125333A6BE060122",
         "9DA0C81787064021E78DF658F2FBB0B042BF304665DB721F077A4298B095E4834C082C03D83028EFBF93A3C23940CA8D"},
        {384, "sample", KAV_DIGEST_SHA256,
         "21B13D1E013C7FA1392D03C5F99AF8B30C570C6F98D4EA8E354B63A21D3DAA33BDE1E888E63355D92FA2B3C36D8FB2CD",
         "F3AA443FB107745BF4BD77CB3891674632068A10CA67E3D45DB2266FA7D1FEEBEFDC63ECCD1AC42EC0CB8668A4FA0AB0"},
        {384, "sample", KAV_DIGEST_SHA384,
         "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
         "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
        {384, "sample", KAV_DIGEST_SHA512,
         "ED0959D5880AB2D869AE7F6C2915C6D60F96507F9CB3E047C0046861DA4A799CFE30F35CC900056D7C99CD7882433709",
         "512C8CCEEE3890A84058CE1E22DBC2198F42323CE8ACA9135329F03C068E5112DC7CC3EF3446DEFCEB01A45C2667FDD5"},
        {384, "test", KAV_DIGEST_SHA1,
         "4BC35D3A50EF4E30576F58CD96CE6BF638025EE624004A1F7789A8B8E43D0678ACD9D29876DAF46638645F7F404B11C7",
         "D5A6326C494ED3FF614703878961C0FDE7B2C278F9A65FD8C4B7186201A2991695BA1C84541327E966FA7B50F7382282"},
        {384, "test", KAV_DIGEST_SHA224,
         "E8C9D0B6EA72A0E7837FEA1D14A1A9557F29FAA45D3E7EE888FC5BF954B5E62464A9A817C47FF78B8C11066B24080E72",
         "07041D4A7A0379AC7232FF72E6F77B6DDB8F09B16CCE0EC3286B2BD43FA8C6141C53EA5ABEF0D8231077A04540A96B66"},
        {384, "test", KAV_DIGEST_SHA256,
         "6D6DEFAC9AB64DABAFE36C6BF510352A4CC27001263638E5B16D9BB51D451559F918EEDAF2293BE5B475CC8F0188636B",
         "2D46F3BECBCC523D5F1A1256BF0C9B024D879BA9E838144C8BA6BAEB4B53B47D51AB373F9845C0514EEFB14024787265"},
        {384, "test", KAV_DIGEST_SHA384,
         "8203B63D3C853E8D77227FB377BCF7B7B772E97892A80F36AB775D509D7A5FEB0542A7F0812998DA8F1DD3CA3CF023DB",
         "DDD0760448D42D8A43AF45AF836FCE4DE8BE06B485E9B61B827C2F13173923E06A739F040649A667BF3B828246BAA5A5"},
        {384, "test", KAV_DIGEST_SHA512,
         "A0D5D090C9980FAF3C2CE57B7AE951D31977DD11C775D314AF55F76C676447D06FB6495CD21B4B6E340FC236584FB277",
         "976984E59B4C77B0E8E4460DCA3D9F20E07B9BB1F63BEEFAF576F6B2E8B224634A2092CD3792E0159AD9CEE37659C736"},
    };
    // One key pair per curve serves all of its rows, so the rows differ only in message and hash.
    const Bytes key256 = unhex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const Bytes pub256 = unhex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                               "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    const Bytes key384 =
        unhex("6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5");
    const Bytes pub384 =
        unhex("EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13"
              "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.msg << " " << c.hash);
        const KavCWeierstrassCtCurve_t *curve = c.bits == 256 ? KavCWeierstrassCt_p256() : KavCWeierstrassCt_p384();
        const Bytes &key = c.bits == 256 ? key256 : key384;
        const Bytes &pub = c.bits == 256 ? pub256 : pub384;
        const size_t len = key.size();
        // The length passed on is that of the hash and not of the curve, so SHA-1 on P-384 signs
        // 20 bytes and SHA-512 on P-256 signs 64.
        const Bytes digest = digestOf(c.hash, text(c.msg));
        Bytes r(len), s(len);
        // With false the nonce comes from the key and the digest alone, which makes r and s
        // repeatable and comparable with published values. Hedged signing would give new ones each
        // time.
        ASSERT_EQ(KavCEcdsaCt_sign(curve, key.data(), digest.data(), digest.size(), false, r.data(), s.data()), KAV_OK);
        // The table is in upper case. Going through unhex and back brings both sides to the same
        // spelling.
        EXPECT_EQ(tohex(r), tohex(unhex(c.r)));
        EXPECT_EQ(tohex(s), tohex(unhex(c.s)));
        EXPECT_TRUE(KavCEcdsaCt_verify(curve, pub.data(), pub.data() + len, digest.data(), digest.size(), r.data(),
                                       s.data()));
        Bytes pubOut(2 * len);
        // The public key is derived through a different call for each curve: P-256 uses the ECDH
        // one, P-384 the ECDSA one.
        if (c.bits == 256) {
            ASSERT_EQ(KavCEcdhP256_derivePublicKey(key.data(), pubOut.data()), KAV_OK);
        } else {
            ASSERT_EQ(KavCEcdsaP384_derivePublicKey(key.data(), pubOut.data()), KAV_OK);
        }
        EXPECT_EQ(pubOut, pub);
    }
}

// Signs the same digest twice with the same key. The results have to differ, since randomness
// enters the nonce, and still both verify.
TEST(KavCEcdsa, HedgedSignaturesDifferAndVerify) {
    for (const KavCWeierstrassCtCurve_t *c : {KavCWeierstrassCt_p256(), KavCWeierstrassCt_p384()}) {
        const size_t len = KavCWeierstrassCt_byteLength(c);
        Bytes key(len), pub(2 * len);
        if (len == 32) {
            ASSERT_EQ(KavCEcdhP256_generateKeyPair(key.data(), pub.data()), KAV_OK);
        } else {
            ASSERT_EQ(KavCEcdsaP384_generateKeyPair(key.data(), pub.data()), KAV_OK);
        }
        for (int32_t h : kHashes) {
            SCOPED_TRACE(testing::Message() << len << " hash " << h);
            const Bytes digest = digestOf(h, text("hedged"));
            const Sig a = signDer(c, key, digest), b = signDer(c, key, digest);
            ASSERT_EQ(a.status, KAV_OK);
            ASSERT_EQ(b.status, KAV_OK);
            EXPECT_NE(a.der, b.der);
            // The longest DER form: an INTEGER of 32 bytes plus a sign byte takes 2 + 33 = 35
            // bytes, two of them 70, and the SEQUENCE header makes 72. For P-384 it is 2 * (2 +
            // 49) + 2 = 104. Shorter ones occur when r or s has a clear top bit or leading zeros,
            // so this is a bound and not an exact size.
            EXPECT_LE(a.der.size(), len == 32 ? 72u : 104u);
            EXPECT_TRUE(verifyDer(c, pub, digest, a.der));
            EXPECT_TRUE(verifyDer(c, pub, digest, b.der));
            Bytes other = digest;
            // Changes the first byte because the left part of a digest is what counts. A change at
            // the end of a SHA-512 digest would be cut away on either curve and go unnoticed.
            other[0] ^= 1;
            EXPECT_FALSE(verifyDer(c, pub, other, a.der));
        }
        // A 16-byte digest (any length from 1 up is taken).
        const Bytes shortDigest(16, 0x5A);
        const Sig s = signDer(c, key, shortDigest);
        ASSERT_EQ(s.status, KAV_OK);
        EXPECT_TRUE(verifyDer(c, pub, shortDigest, s.der));
    }
}

// The nonce generator's hash follows the digest length: a 16-byte digest
// uses HMAC-SHA-256 and a 64-byte digest on P-256 is cut to its left half.
TEST(KavCEcdsa, DigestLengthsAndTruncation) {
    const KavCWeierstrassCtCurve_t *c = KavCWeierstrassCt_p256();
    const Bytes key = unhex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const Bytes pub = unhex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                            "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    const Bytes d512 = digestOf(KAV_DIGEST_SHA512, text("sample"));
    Bytes r(32), s(32), r2(32), s2(32);
    // Signs the full 64 bytes and then verifies with 32. That can succeed only if both calls
    // arrive at the same number z.
    ASSERT_EQ(KavCEcdsaCt_sign(c, key.data(), d512.data(), 64, false, r.data(), s.data()), KAV_OK);
    // Verification sees only the left 32 bytes of the digest.
    const Bytes left(d512.begin(), d512.begin() + 32);
    EXPECT_TRUE(KavCEcdsaCt_verify(c, pub.data(), pub.data() + 32, left.data(), 32, r.data(), s.data()));
    // A 16-byte digest is z with 16 zero bytes in front and drives HMAC-SHA-256:
    // it signs exactly like the 32-byte digest of that same z.
    const Bytes d16(16, 0x77);
    // Sixteen zero bytes, then sixteen of 0x77: as a big-endian number this equals the 16-byte
    // digest. Zeros at the other end would give a different z.
    Bytes d32(32, 0);
    std::fill(d32.begin() + 16, d32.end(), 0x77);
    ASSERT_EQ(KavCEcdsaCt_sign(c, key.data(), d16.data(), 16, false, r.data(), s.data()), KAV_OK);
    ASSERT_EQ(KavCEcdsaCt_sign(c, key.data(), d32.data(), 32, false, r2.data(), s2.data()), KAV_OK);
    // Equal r means that the same nonce was drawn, and equal s that the same z was signed. Hedging
    // has to be off for this comparison to make sense.
    EXPECT_EQ(r, r2);
    EXPECT_EQ(s, s2);
    Bytes zeros(32, 0);
    // A zero private key is refused as an internal error and an empty digest as a parameter error.
    // Callers that look at the status can tell the two apart.
    EXPECT_EQ(KavCEcdsaCt_sign(c, zeros.data(), d32.data(), 32, false, r.data(), s.data()), KAV_INTERNAL_ERR);
    EXPECT_EQ(KavCEcdsaCt_sign(c, key.data(), d32.data(), 0, false, r.data(), s.data()), KAV_PARAM_ERR);
}

// Only the one DER form of a signature verifies: no BER, no extra elements,
// no trailing bytes, no padded or negative integers, no out-of-range values.
TEST(KavCEcdsa, StrictSignatureEncoding) {
    // Builds signatures as hex text from one good pair, so that each row differs from the accepted
    // form in a single respect.
    const KavCWeierstrassCtCurve_t *c = KavCWeierstrassCt_p256();
    const Bytes key = unhex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const Bytes pub = unhex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                            "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    const Bytes digest = digestOf(KAV_DIGEST_SHA256, text("test"));
    // r = F1AB..., s = 019F... (RFC 6979): r needs a sign byte, s has a
    // leading zero byte in its fixed-width form.
    const std::string r = "00f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367";
    // s starts with 01, so its top bit is clear and it takes no sign byte: 32 bytes of content
    // against 33 for r.
    const std::string s = "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083";
    // The group order with its sign byte. It is the smallest value too large for r or s, both of
    // which must lie between 1 and n - 1.
    const std::string n = "00ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
    // Writes the length as a single byte, which holds for bodies under 128 bytes. The good one has
    // 35 + 34 = 69 bytes, written 45, and the longest row has 71.
    auto seq = [](const std::string &body) {
        const size_t len = body.size() / 2;
        char head[32];
        std::snprintf(head, sizeof head, "30%02zx", len);
        return head + body;
    };
    // Adds tag and length but does not touch the value, so a caller can hand in padded, negative
    // or empty content on purpose. r becomes 0221 followed by its 33 bytes.
    auto integer = [](const std::string &v) {
        char head[32];
        std::snprintf(head, sizeof head, "02%02zx", v.size() / 2);
        return head + v;
    };
    const std::string good = seq(integer(r) + integer(s));
    struct Case { const char *name; std::string hex; bool valid; };
    // Several rows would pass a lenient BER reader. Padding puts a needless 00 in front. Dropping
    // the 00 of r leaves f1 first, whose set top bit makes the number negative. 3081 45 spells the
    // length 69 in the long form, which DER keeps for 128 and more. 2223 wraps the 35 bytes of r's
    // INTEGER in a constructed one. The rows with 0 and n are well-formed DER and fail on the
    // range alone.
    const Case cases[] = {
        {"the DER form", good, true},
        {"extra element after s", seq(integer(r) + integer(s) + "0500"), false},
        {"bytes after the SEQUENCE", good + "00", false},
        {"padded r", seq(integer("00" + r) + integer(s)), false},
        {"padded s", seq(integer(r) + integer("00" + s)), false},
        {"r without its sign byte (negative)", seq(integer(r.substr(2)) + integer(s)), false},
        {"long-form length", "3081" + good.substr(2), false},
        {"r = 0", seq(integer("00") + integer(s)), false},
        {"r = n", seq(integer(n) + integer(s)), false},
        {"s = n", seq(integer(r) + integer(n)), false},
        {"r of 33 significant bytes", seq(integer("01" + r.substr(2)) + integer(s)), false},
        {"empty INTEGER", seq(integer("") + integer(s)), false},
        {"one INTEGER", seq(integer(r)), false},
        {"SET instead of SEQUENCE", "31" + good.substr(2), false},
        {"constructed INTEGER", seq("2223" + integer(r) + integer(s)), false},
        {"empty input", "", false},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // The first row must verify. Without it, a verifier that refused everything would pass all
        // the others.
        EXPECT_EQ(verifyDer(c, pub, digest, unhex(cs.hex)), cs.valid);
    }
    // The public key must be on the curve, whatever the signature.
    Bytes bent = pub;
    // The signature is the good one, so only the check of the public point can lead to this
    // refusal, or the equation after it.
    bent[63] ^= 1;
    EXPECT_FALSE(verifyDer(c, bent, digest, unhex(good)));
    // Null for the key gives false and no crash. The next line repeats the call with the real key
    // and succeeds, so the null pointer alone makes the difference. good is hex text, hence half
    // its size in bytes.
    EXPECT_FALSE(KavCEcdsaP256_verify(nullptr, digest.data(), 32, unhex(good).data(), good.size() / 2));
    EXPECT_TRUE(KavCEcdsaP256_verify(pub.data(), digest.data(), 32, unhex(good).data(), good.size() / 2));
}

// The selector calls come first, each group under its own log capture, followed by calls with bad
// selectors or arguments.
TEST(KavCEcdsa, BackendSelectorsAndStubs) {
    // Sized for P-384, so the same buffers also serve the P-256 calls, which need fewer bytes.
    uint8_t key[48] = {1}, pub[96] = {0}, digest[32] = {0};
    uint8_t *der = nullptr;
    size_t len = 0;
    {
        kavcrypto::LogCapture log;
        EXPECT_EQ(KavCEcdsaP256_signWithBackend(KAV_ECDSA_BACKEND_OPENSSL, key, digest, 32, &der, &len),
                  KAV_UNSUPPORTED);
        EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCEcOpenssl_sign"));
    }
    {
        kavcrypto::LogCapture log;
        // digest doubles as an 8-byte signature here. Its content does not matter, because the
        // stub is reached before any parsing and the log proves it. The bool alone could not tell
        // a stub from a bad signature.
        EXPECT_FALSE(KavCEcdsaP384_verifyWithBackend(KAV_ECDSA_BACKEND_OPENSSL, pub, digest, 32, digest, 8));
        EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCEcOpenssl_verify"));
    }
    {
        kavcrypto::LogCapture log;
        EXPECT_EQ(KavCEcdsaP384_generateKeyPairWithBackend(KAV_ECDSA_BACKEND_OPENSSL, key, pub), KAV_UNSUPPORTED);
        EXPECT_EQ(KavCEcdhP256_computeSharedSecretWithBackend(KAV_ECDH_BACKEND_OPENSSL, key, pub, pub, key),
                  KAV_UNSUPPORTED);
        // Both stubs log into the same capture, so the expected text follows the order of the two
        // calls.
        EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCEcOpenssl_generateKeyPair") +
                                  kavcrypto::stubMessage("KavCEcdhP256Openssl_computeSharedSecret"));
    }
    EXPECT_EQ(KavCEcdsaP384_generateKeyPairWithBackend(static_cast<KavCEcdsaBackend_t>(2), key, pub), KAV_PARAM_ERR);
    // The selector is a known one, but the null key is reported as a parameter error and not as
    // unsupported: arguments are judged before the stub answers.
    EXPECT_EQ(KavCEcdsaP384_generateKeyPairWithBackend(KAV_ECDSA_BACKEND_OPENSSL, nullptr, pub), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEcdsaP256_signWithBackend(static_cast<KavCEcdsaBackend_t>(7), key, digest, 32, &der, &len),
              KAV_PARAM_ERR);
    EXPECT_FALSE(KavCEcdsaP256_verifyWithBackend(static_cast<KavCEcdsaBackend_t>(7), pub, digest, 32, digest, 8));
    EXPECT_EQ(KavCEcdhP256_generateKeyPairWithBackend(static_cast<KavCEcdhBackend_t>(9), key, pub), KAV_PARAM_ERR);
    // Calls the backend directly, past the selector, and an empty digest is still a parameter
    // error there.
    EXPECT_EQ(KavCEcOpenssl_sign(KAV_EC_OPENSSL_CURVE_P256, key, digest, 0, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEcOpenssl_scalarSize(KAV_EC_OPENSSL_CURVE_P256), 32u);
    EXPECT_EQ(KavCEcOpenssl_scalarSize(KAV_EC_OPENSSL_CURVE_P384), 48u);
    // An unknown curve gives size 0, which callers must not take for a usable length.
    EXPECT_EQ(KavCEcOpenssl_scalarSize(static_cast<KavCEcOpensslCurve_t>(2)), 0u);
    EXPECT_EQ(KavCEcdsaP256_sign(key, digest, 0, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEcdsaP384_sign(key, digest, 32, nullptr, &len), KAV_PARAM_ERR);
}

namespace {

// One vector file and how to read it. curve is the accessor itself and is called when the test
// runs. p1363 means that sig holds r and s as two fixed-width halves, otherwise it is DER.
struct WycheproofEcdsa {
    const char *file;
    const KavCWeierstrassCtCurve_t *(*curve)(void);
    int32_t hash;
    bool p1363;
};

// Verifies each vector's signature in the form that w names and holds the answer against the
// expected result.
void runWycheproofEcdsa(const WycheproofEcdsa &w) {
    const auto cases = kavcrypto::loadWycheproof(w.file);
    ASSERT_FALSE(cases.empty());
    const KavCWeierstrassCtCurve_t *c = w.curve();
    const size_t len = KavCWeierstrassCt_byteLength(c);
    int valid = 0, invalid = 0;
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::Message() << w.file << " tcId " << t.tcId << " " << t.comment);
        // Both coordinates are brought to the curve's width before they are joined. A shorter x
        // would otherwise shift y and spoil the key.
        const Bytes pub = concat(fixedWidth(t.bytes("publicKey.wx"), len), fixedWidth(t.bytes("publicKey.wy"), len));
        const Bytes digest = digestOf(w.hash, t.bytes("msg"));
        const Bytes sig = t.bytes("sig");
        bool ok;
        if (w.p1363) {
            // The size has to be checked before the split, because the verifier takes two bare
            // pointers and reads len bytes from each: 64 in all for P-256 and 96 for P-384. A
            // signature of another size counts as refused.
            ok = sig.size() == 2 * len &&
                 KavCEcdsaCt_verify(c, pub.data(), pub.data() + len, digest.data(), digest.size(), sig.data(),
                                    sig.data() + len);
        } else {
            ok = verifyDer(c, pub, digest, sig);
        }
        // Other results, such as acceptable, are left out of both the judgement and the counts.
        if (t.result == "valid") {
            EXPECT_TRUE(ok);
            ++valid;
        } else if (t.result == "invalid") {
            EXPECT_FALSE(ok);
            ++invalid;
        }
    }
    // A file with few usable cases fails here and does not pass as an empty loop.
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 50);
}

}  // namespace

TEST(KavCEcdsa, WycheproofP256Der) {
    runWycheproofEcdsa({"ecdsa_secp256r1_sha256_test.json", KavCWeierstrassCt_p256, KAV_DIGEST_SHA256, false});
}
TEST(KavCEcdsa, WycheproofP256P1363) {
    runWycheproofEcdsa({"ecdsa_secp256r1_sha256_p1363_test.json", KavCWeierstrassCt_p256, KAV_DIGEST_SHA256, true});
}
TEST(KavCEcdsa, WycheproofP384Der) {
    runWycheproofEcdsa({"ecdsa_secp384r1_sha384_test.json", KavCWeierstrassCt_p384, KAV_DIGEST_SHA384, false});
}
TEST(KavCEcdsa, WycheproofP384P1363) {
    runWycheproofEcdsa({"ecdsa_secp384r1_sha384_p1363_test.json", KavCWeierstrassCt_p384, KAV_DIGEST_SHA384, true});
}

// Keys from openssl genpkey sign here and verify there, and the other way.
TEST(KavCEcdsa, InteroperatesWithOpenssl) {
    // Without the program there is nothing to compare with, so the test is reported as skipped and
    // not as passed.
    if (!kavtest::canRunTools()) GTEST_SKIP() << "needs openssl";
    // name goes into the openssl command for the curve and dgst into the one for the hash. hash
    // must be the same algorithm as dgst, or the two sides would sign different digests.
    struct Curve { const char *name; const char *oid; const KavCWeierstrassCtCurve_t *(*get)(void); int32_t hash;
                   const char *dgst; };
    const Curve curves[] = {{"P-256", kavec::kP256Oid, KavCWeierstrassCt_p256, KAV_DIGEST_SHA256, "sha256"},
                            {"P-384", kavec::kP384Oid, KavCWeierstrassCt_p384, KAV_DIGEST_SHA384, "sha384"}};
    for (const Curve &cv : curves) {
        SCOPED_TRACE(cv.name);
        const KavCWeierstrassCtCurve_t *c = cv.get();
        const size_t len = KavCWeierstrassCt_byteLength(c);
        // A new directory for each curve, so files of the same name from the previous round cannot
        // be picked up.
        kavtest::TempDir dir;
        std::string keyPem, out;
        ASSERT_TRUE(kavtest::runCommand(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") +
                                            cv.name + " 2>/dev/null",
                                        "", &keyPem));
        ASSERT_TRUE(kavtest::writeFile(dir.file("key.pem"), keyPem.data(), keyPem.size()));
        Bytes d, pub;
        ASSERT_TRUE(kavec::parseEcPkcs8(kavec::unpem(keyPem), cv.oid, len, &d, &pub));
        Bytes derived(2 * len);
        // Multiplies the base point by the imported scalar and compares the result with the point
        // stored in the same file. This catches a misread key before any signature is blamed for
        // it.
        ASSERT_EQ(KavCWeierstrassCt_mulBase(c, d.data(), derived.data(), derived.data() + len), KAV_OK);
        EXPECT_EQ(derived, pub) << "the imported key's public half";
        // pub is x followed by y, cut in the middle for the encoder, which puts the 04 prefix back
        // in front.
        const std::string pubPem =
            kavec::pem("PUBLIC KEY", kavec::ecSpki(cv.oid, Bytes(pub.begin(), pub.begin() + static_cast<long>(len)),
                                                    Bytes(pub.begin() + static_cast<long>(len), pub.end())));
        ASSERT_TRUE(kavtest::writeFile(dir.file("pub.pem"), pubPem.data(), pubPem.size()));

        const Bytes msg = text("interop message for ECDSA");
        ASSERT_TRUE(kavtest::writeFile(dir.file("msg"), msg.data(), msg.size()));
        const Bytes digest = digestOf(cv.hash, msg);
        // The digest is also written to a file, because pkeyutl works on a ready digest while dgst
        // hashes the message file itself.
        ASSERT_TRUE(kavtest::writeFile(dir.file("dgst"), digest.data(), digest.size()));

        // Signed here, verified by openssl: over the digest and over the message.
        const Sig mine = signDer(c, d, digest);
        ASSERT_EQ(mine.status, KAV_OK);
        ASSERT_TRUE(kavtest::writeFile(dir.file("mine.sig"), mine.der.data(), mine.der.size()));
        // Only the signature is on trial here, as openssl is given the digest computed by this
        // code.
        EXPECT_TRUE(kavtest::runCommand("openssl pkeyutl -verify -pubin -inkey '" + dir.file("pub.pem") + "' -in '" +
                                            dir.file("dgst") + "' -sigfile '" + dir.file("mine.sig") + "'",
                                        "", &out))
            << out;
        // Here openssl hashes the message on its own, so the two digests have to agree as well.
        EXPECT_TRUE(kavtest::runCommand(std::string("openssl dgst -") + cv.dgst + " -verify '" + dir.file("pub.pem") +
                                            "' -signature '" + dir.file("mine.sig") + "' '" + dir.file("msg") + "'",
                                        "", &out))
            << out;
        // Signed by openssl, verified here.
        for (int i = 0; i < 4; ++i) {
            std::string sig;
            // Each run signs with a fresh nonce, so the four signatures differ and may come with
            // DER integers of different lengths. The output is binary and is kept with its length
            // in the string.
            ASSERT_TRUE(kavtest::runCommand(std::string("openssl dgst -") + cv.dgst + " -sign '" + dir.file("key.pem") +
                                                "' '" + dir.file("msg") + "'",
                                            "", &sig));
            EXPECT_TRUE(verifyDer(c, pub, digest, Bytes(sig.begin(), sig.end())));
        }
        std::string sig;
        // Signs the digest file as it stands, without hashing it again, so the same digest must
        // verify it.
        ASSERT_TRUE(kavtest::runCommand("openssl pkeyutl -sign -inkey '" + dir.file("key.pem") + "' -in '" +
                                            dir.file("dgst") + "'",
                                        "", &sig));
        EXPECT_TRUE(verifyDer(c, pub, digest, Bytes(sig.begin(), sig.end())));
    }
}
