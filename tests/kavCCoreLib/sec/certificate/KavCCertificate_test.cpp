// tests/kavCCoreLib/sec/certificate/KavCCertificate_test.cpp
#include "KavCCertTestUtil.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"

#include <cstring>
#include <memory>

using namespace certtest;

namespace {

// Lets unique_ptr release a handle through the library's own destroy call instead of delete.
// unique_ptr skips the deleter for a null pointer, so a Cert left empty by a failed import needs
// no special care.
struct CertDeleter {
    void operator()(KavCCertificate_t *c) const { KavCCertificate_destroy(c); }
};
using Cert = std::unique_ptr<KavCCertificate_t, CertDeleter>;

// Reads a fixture by its bare name and imports it. A failure is only recorded by EXPECT and the
// function still returns, with c starting at null so that it never holds garbage. A caller that
// would go wrong on an empty holder has to check it first. The DER buffer dies on return, so the
// tests rely on the handle staying usable without it.
Cert load(const std::string &name) {
    const Bytes der = fixture("certs/" + name + ".der");
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_importDer(der.data(), der.size(), &c), KAV_OK) << name;
    return Cert(c);
}

// Same as load, but for a certificate assembled in memory by CertParts. The placeholder signature
// is enough here because import does not check it; such a certificate serves for queries, not for
// signature tests.
Cert fromParts(const CertParts &p) {
    const Bytes der = p.build();
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_importDer(der.data(), der.size(), &c), KAV_OK);
    return Cert(c);
}

// Copies each C string into the vector first and only then gives the list back, so the caller must
// not touch items afterwards. The entries must be non-null, since each one is turned into a
// std::string.
std::vector<std::string> strings(char **items, size_t count) {
    std::vector<std::string> v(items, items + count);
    KavCCertProfile_freeStringList(items, count);
    return v;
}

}  // namespace

TEST(KavCCertificate, ImportsExportsAndQueries) {
    const Bytes der = fixture("certs/leaf-rsa2048.der");
    uint8_t *pem = nullptr;
    size_t pemLen = 0;
    // The DER is wrapped under a label that does not fit a certificate, so the import below
    // succeeds only if it goes by the content.
    ASSERT_EQ(KavCPem_encode("PUBLIC KEY", der.data(), der.size(), &pem, &pemLen), KAV_OK);
    KavCCertificate_t *raw = nullptr;
    ASSERT_EQ(KavCCertificate_importPem(pem, pemLen, &raw), KAV_OK) << "the label is not looked at";
    kav_mem_free(pem);
    Cert cert(raw);

    uint8_t *out = nullptr;
    size_t outLen = 0;
    ASSERT_EQ(KavCCertificate_exportDer(cert.get(), &out, &outLen), KAV_OK);
    // The export must give back the imported bytes exactly, not a re-encoding, as the fingerprint
    // further down is compared with a hash of the same file. take frees the buffer, which leaves
    // out free for the PEM export.
    EXPECT_EQ(take(out, outLen), der);
    ASSERT_EQ(KavCCertificate_exportPem(cert.get(), &out, &outLen), KAV_OK);
    const std::string exported(reinterpret_cast<char *>(out), outLen);
    kav_mem_free(out);
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test:
    // a header found later in the text would not give 0.
    EXPECT_EQ(exported.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

    uint8_t fp[32];
    ASSERT_EQ(KavCCertificate_getFingerprintSha256(cert.get(), fp), KAV_OK);
    EXPECT_EQ(kavtest::hexOf(fp, 32), sha256Hex(der));

    // The pin of the certificate's key is the pin of the key file.
    KavCKeyPair_t *key = nullptr;
    ASSERT_EQ(KavCCertificate_getPublicKey(cert.get(), &key), KAV_OK);
    // From here k owns the key; the raw pointer stays valid for the calls below and must not be
    // destroyed by hand.
    Key k(key);
    EXPECT_FALSE(KavCKeyPair_hasPrivateKey(key));
    uint8_t *spki = nullptr;
    size_t spkiLen = 0;
    ASSERT_EQ(kav_keypair_get_spki_der(key, &spki, &spkiLen), KAV_OK);
    std::string pin = fixtureText("keys/rsa2048.pin");
    // A SHA-256 digest is 32 bytes, hence 64 hex digits; substr drops whatever follows them in the
    // pin file, such as a line end.
    EXPECT_EQ(sha256Hex(take(spki, spkiLen)), pin.substr(0, 64));

    KavCCertSubject_t subject, issuer;
    ASSERT_EQ(KavCCertificate_getSubject(cert.get(), &subject), KAV_OK);
    ASSERT_EQ(KavCCertificate_getIssuer(cert.get(), &issuer), KAV_OK);
    EXPECT_STREQ(subject.common_name, "box.example");
    EXPECT_STREQ(subject.state, "Berlin");
    EXPECT_STREQ(issuer.common_name, "Kav Test Issuing CA");
    // The strings are read before this point because the free call ends their life.
    KavCCertSubject_free(&subject);
    KavCCertSubject_free(&issuer);

    // Preset to a value no answer here uses, so that -1 proves the call wrote the output even
    // though it returned false. The null certificate below gets the same treatment.
    int32_t pathLen = 5;
    EXPECT_FALSE(KavCCertificate_isCa(cert.get(), &pathLen));
    EXPECT_EQ(pathLen, -1);
    pathLen = 5;
    EXPECT_FALSE(KavCCertificate_isCa(nullptr, &pathLen));
    EXPECT_EQ(pathLen, -1);
    Cert ca = load("int");
    EXPECT_TRUE(KavCCertificate_isCa(ca.get(), &pathLen));
    // Zero is a real limit, a CA that may have no further CA below it, and must stay distinct from
    // the -1 given for a certificate that is not a CA.
    EXPECT_EQ(pathLen, 0);

    uint32_t ku = 0;
    EXPECT_TRUE(KavCCertificate_getKeyUsage(cert.get(), &ku));
    // The whole mask is compared, so an extra usage bit fails the test as well as a missing one.
    EXPECT_EQ(ku, static_cast<uint32_t>(KAV_X509_KU_DIGITAL_SIGNATURE | KAV_X509_KU_KEY_ENCIPHERMENT));
    EXPECT_TRUE(KavCCertificate_hasExtKeyUsage(cert.get(), "1.3.6.1.5.5.7.3.1"));
    // This OID differs from the one above only in its last arc, so a comparison of prefixes or
    // lengths alone would be caught.
    EXPECT_FALSE(KavCCertificate_hasExtKeyUsage(cert.get(), "1.3.6.1.5.5.7.3.3"));
    EXPECT_TRUE(KavCCertificate_hasPolicy(cert.get(), "1.3.6.1.4.1.55555.1.1"));
    EXPECT_FALSE(KavCCertificate_hasUnhandledCriticalExtension(cert.get()));
    // With no certificate to inspect the answer is the cautious one, true, so a caller that
    // rejects on true also rejects null.
    EXPECT_TRUE(KavCCertificate_hasUnhandledCriticalExtension(nullptr));

    char **items = nullptr;
    size_t count = 0;
    ASSERT_EQ(KavCCertificate_getSanUris(cert.get(), &items, &count), KAV_OK);
    EXPECT_EQ(strings(items, count), std::vector<std::string>{"https://box.example/console"});
    ASSERT_EQ(KavCCertificate_getOcspUris(cert.get(), &items, &count), KAV_OK);
    EXPECT_EQ(strings(items, count), std::vector<std::string>{"http://ocsp.example/"});
    // An absent list is a success with null and 0, not an error. items still holds the pointer
    // freed by strings above, so the null check shows that the call overwrote it.
    ASSERT_EQ(KavCCertificate_getSanUris(ca.get(), &items, &count), KAV_OK);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0u);

    // Backends other than in-house.
    EXPECT_EQ(KavCCertificate_importDerWithBackend(KAV_CERTIFICATE_BACKEND_OPENSSL, der.data(), der.size(), &raw),
              KAV_UNSUPPORTED);
    // A number outside the known backends is a parameter error, while a known backend that cannot
    // import is reported as unsupported. raw may be passed again because cert already owns the
    // handle it pointed to.
    EXPECT_EQ(KavCCertificate_importDerWithBackend(static_cast<KavCCertificateBackend_t>(2), der.data(), der.size(),
                                                   &raw),
              KAV_PARAM_ERR);
    // A handle built on the stack with a backend tag and no content, so each query has to look at
    // the tag before following a pointer. The calls with a status say unsupported; the two
    // yes-or-no calls give the answer that leads to refusal. It must never reach the destroy call.
    KavCCertificate_t foreign{KAV_CERTIFICATE_BACKEND_OPENSSL, nullptr, 0, nullptr};
    EXPECT_EQ(kav_certificate_get_public_key_bits(&foreign, &out, &outLen), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCCertificate_getPolicies(&foreign, &items, &count), KAV_UNSUPPORTED);
    EXPECT_TRUE(KavCCertificate_hasUnhandledCriticalExtension(&foreign));
    EXPECT_FALSE(KavCCertificate_matchesHostname(&foreign, "box.example"));
}

// A trailing byte is refused (it used to be kept and change the fingerprint).
TEST(KavCCertificate, RefusesWhatTheDecoderRefuses) {
    Bytes der = fixture("certs/leaf-p256.der");
    der.push_back(0);
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_importDer(der.data(), der.size(), &c), KAV_PARAM_ERR);
    EXPECT_EQ(c, nullptr);
    const Bytes critical = fixture("certs/leaf-critical.der");
    EXPECT_EQ(KavCCertificate_importDer(critical.data(), critical.size(), &c), KAV_UNSUPPORTED);
    // A length of 0 is refused even though the pointer is valid.
    EXPECT_EQ(KavCCertificate_importDer(der.data(), 0, &c), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_importPem(reinterpret_cast<const uint8_t *>("nothing"), 7, &c), KAV_PEM_FORMAT_ERR);
}

// Each row checks one direct link, not a chain: leaf-p256 verifies under int but not under root,
// although root signed int. The int row against itself shows that a CA certificate is not taken as
// self-signed. The last two leaves import without error, so their refusal comes from the
// verification.
TEST(KavCCertificate, VerifiesSignatures) {
    const struct {
        const char *cert;
        const char *issuer;
        bool ok;
    } cases[] = {
        {"int", "root", true},           {"leaf-rsa2048", "int", true},   {"leaf-p256", "int", true},
        {"leaf-p384", "int", true},      {"leaf-ed25519", "int", true},   {"leaf-pss", "root", true},
        {"self-ed25519", "self-ed25519", true}, {"self-p384", "self-p384", true}, {"leaf-uid", "int", true},
        {"leaf-p256", "root", false},    {"leaf-rogue", "int", false},    {"int", "int", false},
        {"leaf-sha1", "int", false},     {"leaf-md5", "root", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " by " + c.issuer);
        Cert cert = load(c.cert), issuer = load(c.issuer);
        // Stops the whole test on a failed load, so an empty handle cannot make a row that expects
        // false pass by accident.
        ASSERT_TRUE(cert && issuer);
        EXPECT_EQ(KavCCertificate_verifySignedBy(cert.get(), issuer.get()), c.ok);
    }
    // A signature changed by one bit no longer verifies.
    Bytes der = fixture("certs/leaf-p256.der");
    // The signature is the last element of a certificate, so the fifth byte from the end lies in
    // its value. The outer tags and lengths stay intact, which is why the import below still
    // succeeds and only the verification fails.
    der[der.size() - 5] ^= 0x01;
    KavCCertificate_t *bent = nullptr;
    ASSERT_EQ(KavCCertificate_importDer(der.data(), der.size(), &bent), KAV_OK);
    Cert bentCert(bent);
    Cert issuer = load("int");
    EXPECT_FALSE(KavCCertificate_verifySignedBy(bent, issuer.get()));
}

TEST(KavCCertificate, MatchesHostnames) {
    Cert leaf = load("leaf-rsa2048");  // box.example, *.wild.example, 192.0.2.7, ::1
    CertParts p;
    p.extensions = {extension("2.5.29.17", false,
                              seq({tlv(0x82, str("*.a.example")), tlv(0x82, str("*.com")), tlv(0x82, str("*")),
                                   tlv(0x82, str("*.")), tlv(0x82, str("f*o.b.example")), tlv(0x82, str("x.c*")),
                                   tlv(0x82, str("Trailing.Example.")), tlv(0x82, str("10.0.0.1")),
                                   tlv(0x82, str("")), tlv(0x82, str(std::string("nul.example\0.evil", 17))),
                                   tlv(0x87, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}))};
    // The same common name goes into a certificate with alternative names and into one without,
    // and neither may match it: the subject is no fallback.
    p.subject = name({{"2.5.4.3", 0x0C, "cn-only.example"}});
    Cert made = fromParts(p);
    CertParts none;
    none.subject = name({{"2.5.4.3", 0x0C, "cn-only.example"}});
    Cert noSan = fromParts(none);
    // A dNSName is not NUL-terminated in the certificate: only its length
    // says where "*.example.com" ends and the next element's bytes begin.
    CertParts wild;
    wild.extensions = {extension("2.5.29.17", false, seq({tlv(0x82, str("*.example.com"))}))};
    Cert wildcard = fromParts(wild);

    // The star stands for exactly one non-empty label: against *.wild.example, a.wild.example
    // fits, a.b.wild.example has one label too many and .wild.example has an empty one. One final
    // dot on the host is ignored, so box.example. matches, but a lone dot does not. The rows hold
    // plain pointers, so the holders above must outlive the loop.
    const struct {
        const KavCCertificate_t *cert;
        const char *host;
        bool match;
    } cases[] = {
        {leaf.get(), "box.example", true},
        {leaf.get(), "BOX.Example", true},
        {leaf.get(), "box.example.", true},
        {leaf.get(), "other.example", false},
        {leaf.get(), "a.wild.example", true},
        {leaf.get(), "wild.example", false},
        {leaf.get(), "a.b.wild.example", false},
        {leaf.get(), ".wild.example", false},
        {leaf.get(), "192.0.2.7", true},
        {leaf.get(), "192.0.2.8", false},
        {leaf.get(), "::1", true},
        {leaf.get(), "0:0:0:0:0:0:0:1", true},
        {leaf.get(), "", false},
        {leaf.get(), ".", false},
        {made.get(), "x.a.example", true},
        {made.get(), "X.A.EXAMPLE", true},
        {made.get(), "a.example", false},
        {made.get(), "x.com", false},
        {made.get(), "foo.b.example", false},
        {made.get(), "x.cc", false},
        // A name with an unusable star matches nothing, not even a host name
        // spelled exactly like it.
        {made.get(), "*", false},
        {made.get(), "*.", false},
        {made.get(), "f*o.b.example", false},
        {made.get(), "x.c*", false},
        {made.get(), "trailing.example", true},
        {made.get(), "10.0.0.1", false},
        {made.get(), "nul.example", false},
        {made.get(), "::1", true},
        {made.get(), "cn-only.example", false},
        {noSan.get(), "cn-only.example", false},
        // The part after the wildcard's label must be the rest of the host
        // name exactly: not shorter, not longer, not one label more.
        {wildcard.get(), "a.example.com", true},
        {wildcard.get(), "A.EXAMPLE.COM.", true},
        {wildcard.get(), "a.example", false},
        {wildcard.get(), "a.example.co", false},
        {wildcard.get(), "a.example.com.org", false},
        {wildcard.get(), "a.example.comm", false},
        {wildcard.get(), "a.b.example.com", false},
        {wildcard.get(), "example.com", false},
        {wildcard.get(), "a.", false},
        {wildcard.get(), "a", false},
        // A star in the host name is a character of its first label, which
        // the pattern's star stands for like any other.
        {wildcard.get(), "*.example.com", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // In a heap block of exactly its length (and the NUL), so that a
        // read past the host name's end shows under AddressSanitizer.
        const size_t len = std::strlen(c.host);
        std::unique_ptr<char[]> exact(new char[len + 1]);
        std::memcpy(exact.get(), c.host, len + 1);
        EXPECT_EQ(KavCCertificate_matchesHostname(c.cert, exact.get()), c.match);
    }
    EXPECT_FALSE(KavCCertificate_matchesHostname(leaf.get(), nullptr));
    EXPECT_FALSE(KavCCertificate_matchesHostname(nullptr, "box.example"));
}
