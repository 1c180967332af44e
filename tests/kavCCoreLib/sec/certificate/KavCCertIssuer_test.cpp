// tests/kavCCoreLib/sec/certificate/KavCCertIssuer_test.cpp
#include "KavCCertIssueTestUtil.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509_internal.h"
#include "kavCCoreLib/sec/certificate/KavCCertIssuer_internal.h"

#include <algorithm>
#include <functional>
#include <ctime>

using namespace certtest;
using namespace issuetest;

namespace {

// The names are mutable arrays because subjectOf takes char *, to which a C++ string literal does
// not convert. A subject holds only pointers into them, and their static storage keeps those valid
// in whichever test uses one.
char kRootCn[] = "Kav Issuing Root", kOrg[] = "Kav Test", kDe[] = "DE", kInterCn[] = "Kav Intermediate",
     kLeafCn[] = "leaf.example";
// Default names of signEx. The first equals kLeafCn and the default host of validate; the second
// appears in no subject, so a match on it has to come from the subjectAltName.
const char *const kLeafDns[] = {"leaf.example", "www.leaf.example"};
// The signing calls take the serial number from the caller, while createSelfSigned takes none and
// has its result checked for length instead.
const uint8_t kSerial[] = {0x4B, 0x61, 0x76, 0x01};
// The extended key usage for TLS servers. validate demands it of a leaf, and the profile of the
// chain test asks for it.
constexpr const char *kServerAuth = "1.3.6.1.5.5.7.3.1";

// Seconds since 1970 in 64 bits, the unit getValidity and the encoder parameters use.
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Makes a self-signed certificate; path_len -1 means no limit. gtest's ASSERT macros need a void
// function, so a failure is recorded with EXPECT and the callers that go on to use the handle
// check it themselves. The default of 3650 days outlasts the 365 that signEx asks for, so a CA
// made with it does not shorten its leaves.
Cert selfSigned(const KavCKeyPair_t *k, const KavCCertSubject_t &s, bool is_ca, int32_t path_len,
                uint32_t days = 3650, const char *const *dns = nullptr, size_t dns_count = 0) {
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_createSelfSigned(k, &s, dns, dns_count, is_ca, path_len, days, 23, &c), KAV_OK);
    return Cert(c);
}

// Makes a request for the subject alone, with a null list and a count of 0. The DNS names of an
// issued certificate are passed to the signing call.
Csr request(const KavCKeyPair_t *k, const KavCCertSubject_t &s) {
    KavCCertRequest_t *csr = nullptr;
    EXPECT_EQ(KavCCertRequest_create(k, &s, nullptr, 0, 23, &csr), KAV_OK);
    return Csr(csr);
}

// Returns the status instead of asserting it, so that refusals can be tested with the same helper.
// The default count of 2 belongs to kLeafDns: a caller that passes a null list has to pass 0 as
// well.
kav_c_status_t signEx(const KavCCertRequest_t *csr, const KavCKeyPair_t *ik, const KavCCertificate_t *ic, bool is_ca,
                      int32_t path_len, Cert *out, const KavCCertSignOptions_t *opt = nullptr, uint32_t days = 365,
                      const char *const *dns = kLeafDns, size_t dns_count = 2) {
    KavCCertificate_t *c = nullptr;
    const kav_c_status_t st = KavCCertificate_signEx(KAV_CERTIFICATE_BACKEND_INHOUSE, csr, ik, ic, dns, dns_count,
                                                     is_ca, path_len, kSerial, sizeof kSerial, days, 23, opt, &c);
    // c started out null, so this checks that a refused call hands out no certificate.
    if (st != KAV_OK) {
        EXPECT_EQ(c, nullptr);
    }
    // Runs on failure too: a handle used a second time then loses its earlier certificate and does
    // not pass for the result of the refused call.
    out->reset(c);
    return st;
}

// A certificate made straight from encoder parameters and signed with
// `signer` (P-256, ECDSA with SHA-256): issuers the issuing fronts would
// never make themselves (expired, without key identifier, odd pathLen).
Cert rawCert(const KavCKeyPair_t *signer, KavCX509EncoderParams_t p) {
    // p is a copy, and whatever the caller set here is overwritten: family and digest have to
    // agree with the algorithm identifier passed to signedCertificate below.
    p.signer_algo = KAV_X509_SIGNER_ALGO_EC;
    p.hash_algo = 23;
    // An ECDSA algorithm identifier has no parameters, so the sequence holds the OID alone,
    // without a NULL.
    const Bytes der = signedCertificate(signer, p, seq({oid("1.2.840.10045.4.3.2")}));
    KavCCertificate_t *c = nullptr;
    // Importing the bytes gives a handle like that of any foreign certificate, so the issuer
    // checks work on decoded data and not on these parameters.
    EXPECT_EQ(KavCCertificate_importDer(der.data(), der.size(), &c), KAV_OK);
    return Cert(c);
}

// Fills in a self-issued CA without a subject key identifier. The result points into spki and
// name, so both must live until rawCert has encoded it; a temporary passed for either would
// dangle.
KavCX509EncoderParams_t caParams(const Bytes &spki, const KavCCertSubject_t *name, int64_t notAfter) {
    // Static because the returned parameters keep a pointer to it.
    static const uint8_t serial[] = {0x11};
    KavCX509EncoderParams_t p{};
    p.serial_be = serial;
    p.serial_len = 1;
    p.issuer = name;
    p.subject = name;
    // Starting 30 days back keeps the period in order even for an expired CA: with notAfter at now
    // - 60 it still runs for 30 days less one minute.
    p.not_before = now() - 86400 * 30;
    p.not_after = notAfter;
    p.spki_der = spki.data();
    p.spki_der_len = spki.size();
    p.is_ca = true;
    // No pathLen is written, so the path length check cannot be what refuses such an issuer.
    p.path_len = -1;
    return p;
}

// The value of one extension of a certificate, as bytes.
Bytes extValue(const KavCCertificate_t *c, const char *id) {
    // v is set to point into the certificate's own bytes, hence the copy returned below, which
    // outlives the certificate.
    const uint8_t *v = nullptr;
    size_t n = 0;
    // Any status but KAV_OK yields an empty vector. Tests that expect an extension to be missing
    // rely on this, and tests that cut into the value must check for empty first.
    if (_kav_x509_find_extension(c->inhouse_dec->tbs_der, c->inhouse_dec->tbs_der_len, id, &v, &n) != KAV_OK) {
        return {};
    }
    return Bytes(v, v + n);
}

// Computes the key identifier from the exported key, apart from the issuing code, so that the
// expected value does not come from the certificate under test.
Bytes keyIdOf(const KavCKeyPair_t *k) {
    Bytes spki = spkiOf(k);
    // SHA-1 of the subjectPublicKey bits: the BIT STRING is the SPKI's last
    // element; its content after the unused-bits octet runs to the end.
    KavCAsn1Decoder_t d;
    KavCAsn1Tlv_t t, alg, bits;
    kav_cert::derInit(&d, spki.data(), spki.size());
    EXPECT_EQ(KavCAsn1Decoder_readNext(&d, &t), KAV_OK);
    // From here the decoder reads inside the outer SEQUENCE: first the algorithm identifier, which
    // is skipped, then the BIT STRING.
    EXPECT_EQ(KavCAsn1Decoder_enterConstructed(&d, &t), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readNext(&d, &alg), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readNext(&d, &bits), KAV_OK);
    uint8_t id[20];
    // For Ed25519 the BIT STRING content is 33 bytes, a zero octet and the 32-byte key, so 32
    // bytes are hashed. Including the first octet would give a different identifier.
    EXPECT_EQ(KavCSha1_hash(bits.content + 1, bits.content_len - 1, id), KAV_OK);
    return Bytes(id, id + 20);
}

// The subject Name as encoded in the certificate. Comparing it with issuerDer shows whether the
// name was copied or rebuilt, since string types count as well as text.
Bytes subjectDer(const KavCCertificate_t *c) {
    uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(kav_certificate_get_subject_name_der(c, &der, &len), KAV_OK);
    return take(der, len);
}

Bytes issuerDer(const KavCCertificate_t *c) {
    // The issuer Name follows version, serial and signature algorithm.
    KavCAsn1Decoder_t d;
    KavCAsn1Tlv_t t;
    const KavCX509Decoder_t *x = c->inhouse_dec;
    kav_cert::derInit(&d, x->tbs_der, x->tbs_der_len);
    EXPECT_EQ(KavCAsn1Decoder_readNext(&d, &t), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_enterConstructed(&d, &t), KAV_OK);
    // The four reads leave t on the version, the serial, the signature algorithm and at last the
    // issuer. This relies on the version being present, as in a v3 certificate; a v1 certificate
    // omits it, and the fourth read would land on the validity.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(KavCAsn1Decoder_readNext(&d, &t), KAV_OK);
    // Takes the whole element with its tag and length, the form subjectDer returns, so the two can
    // be compared directly.
    return Bytes(kav_cert::tlvStart(t), kav_cert::tlvStart(t) + kav_cert::tlvTotal(t));
}

// Validates a leaf for TLS server use under one root and at most one intermediate. It returns the
// verdict, so a test can expect a particular refusal; a null host asks for no name check.
KavCChainVerdict_t validate(const KavCCertificate_t *leaf, const KavCCertificate_t *root,
                            const KavCCertificate_t *inter = nullptr, const char *host = "leaf.example") {
    const KavCCertificate_t *roots[] = {root};
    // Holds a null entry when there is no intermediate, which is why the call below then passes a
    // null list with count 0 instead of this array.
    const KavCCertificate_t *inters[] = {inter};
    const char *const eku[] = {kServerAuth};
    KavCChainRequirements_t req{};
    // A usage that leaves of every family carry: 0x1 is set for RSA (0x5) as well as for the
    // others (0x1).
    req.leaf_key_usage = KAV_X509_KU_DIGITAL_SIGNATURE;
    req.leaf_ext_key_usages = eku;
    req.leaf_ext_key_usage_count = 1;
    req.hostname = host;
    return KavCCertChainValidator_verifyEx(leaf, inter != nullptr ? inters : nullptr, inter != nullptr ? 1 : 0, roots,
                                           1, &req);
}

}  // namespace

// Self-signed certificates of every key family: the fixed extensions, key
// identifiers of the key, a signature that verifies, and, for a CA, a chain
// this system's validator accepts for a leaf the CA issued.
TEST(KavCCertIssuer, SelfSignsEveryKeyFamily) {
    const KavCCertSubject_t rootName = subjectOf(kRootCn, kOrg, nullptr, kDe);
    const KavCCertSubject_t leafName = subjectOf(kLeafCn);
    for (const KeyKind &k : kKeyKinds) {
        SCOPED_TRACE(k.name);
        Key key = loadKey(k.name);
        // One key serves for the leaf and the two CAs below, so differences between their
        // extensions come from the CA arguments and not from the key.
        Cert leaf = selfSigned(key.get(), leafName, false, -1, 30, kLeafDns, 2);
        ASSERT_NE(leaf, nullptr);
        EXPECT_TRUE(KavCCertificate_verifySignedBy(leaf.get(), leaf.get()));
        // A leaf's basicConstraints is an empty SEQUENCE: cA defaults to FALSE, and DER leaves
        // default values out.
        EXPECT_EQ(extValue(leaf.get(), "2.5.29.19"), seq({}));
        const Bytes id = keyIdOf(key.get());
        // The extension value is itself an OCTET STRING: 04 14 followed by the 20 bytes of the
        // SHA-1.
        EXPECT_EQ(extValue(leaf.get(), "2.5.29.14"), tlv(0x04, id));
        // In the authority key identifier the same bytes stand under the context tag [0], 0x80,
        // inside a SEQUENCE: 30 16 80 14 and the 20 bytes. Issuer and subject key are one here, so
        // both extensions carry the same identifier.
        EXPECT_EQ(extValue(leaf.get(), "2.5.29.35"), seq({tlv(0x80, id)}));
        uint32_t usage = 0;
        EXPECT_TRUE(KavCCertificate_getKeyUsage(leaf.get(), &usage));
        // 0x1 is digitalSignature. RSA adds 0x4, keyEncipherment, because an RSA key can also
        // encrypt a session key; the EC and Ed25519 leaves get the signature bit alone.
        EXPECT_EQ(usage, k.family == KAV_X509_SIGNER_ALGO_RSA ? 0x5u : 0x1u);
        EXPECT_TRUE(KavCCertificate_hasExtKeyUsage(leaf.get(), kServerAuth));
        EXPECT_TRUE(KavCCertificate_hasExtKeyUsage(leaf.get(), "1.3.6.1.5.5.7.3.2"));
        // This name is not the common name, so the match shows that the DNS list reached the
        // subjectAltName.
        EXPECT_TRUE(KavCCertificate_matchesHostname(leaf.get(), "www.leaf.example"));
        size_t serialLen = 0;
        uint8_t serial[32];
        ASSERT_EQ(KavCCertificate_getSerial(leaf.get(), serial, sizeof serial, &serialLen), KAV_OK);
        // The 32-byte buffer is larger than the limit, so a serial of, say, 20 bytes would be read
        // and then fail here with its length shown.
        EXPECT_LE(serialLen, 16u);
        EXPECT_GE(serialLen, 1u);
        int64_t nb = 0, na = 0;
        ASSERT_EQ(KavCCertificate_getValidity(leaf.get(), &nb, &na), KAV_OK);
        // The certificate was made a moment earlier than this now(), and a slow key or a second
        // boundary may lie between, hence the tolerance. The length below does not depend on the
        // clock and is compared exactly.
        EXPECT_LE(std::llabs(nb - now()), 5);
        EXPECT_EQ(na - nb, 30 * 86400);

        Cert root = selfSigned(key.get(), rootName, true, 0);
        ASSERT_NE(root, nullptr);
        // -2 is neither a limit nor the -1 for no limit, so a call that leaves the variable
        // untouched is noticed.
        int32_t pathLen = -2;
        EXPECT_TRUE(KavCCertificate_isCa(root.get(), &pathLen));
        EXPECT_EQ(pathLen, 0);
        // cA TRUE is 01 01 FF and pathLen 0 is 02 01 00. A limit of 0 must be written out, because
        // leaving it out would mean no limit.
        EXPECT_EQ(extValue(root.get(), "2.5.29.19"), seq({Bytes{0x01, 0x01, 0xFF}, Bytes{0x02, 0x01, 0x00}}));
        // A BIT STRING with one unused bit: 0x06 sets bits 5 and 6, keyCertSign and cRLSign, and
        // no other usage.
        EXPECT_EQ(extValue(root.get(), "2.5.29.15"), (Bytes{0x03, 0x02, 0x01, 0x06}));
        EXPECT_TRUE(extValue(root.get(), "2.5.29.37").empty());
        // With path_len -1 the INTEGER is left out altogether, so the SEQUENCE holds just the cA
        // flag.
        Cert open = selfSigned(key.get(), rootName, true, -1);
        EXPECT_EQ(extValue(open.get(), "2.5.29.19"), seq({Bytes{0x01, 0x01, 0xFF}}));
    }
}

// The validity is computed in 64 bits and ends at the last second of 9999
// at the latest.
TEST(KavCCertIssuer, CapsValidityAtTheEndOf9999) {
    Key key = loadKey("p256");
    const KavCCertSubject_t name = subjectOf(kLeafCn);
    // 4294967295 days are about 3.7 * 10^14 seconds, far past the cap and far past what 32 bits
    // hold.
    Cert c = selfSigned(key.get(), name, false, -1, UINT32_MAX);
    ASSERT_NE(c, nullptr);
    int64_t nb = 0, na = 0;
    ASSERT_EQ(KavCCertificate_getValidity(c.get(), &nb, &na), KAV_OK);
    EXPECT_EQ(na, 253402300799);
    EXPECT_EQ(_kav_cert_not_after(0, 1), 86400);
    // Exactly one day before the last second: the sum lands on the cap and is still allowed as it
    // is.
    EXPECT_EQ(_kav_cert_not_after(253402300799 - 86400, 1), 253402300799);
    // One second later the plain sum would be 253402300800, the first second of the year 10000, so
    // it is cut by one.
    EXPECT_EQ(_kav_cert_not_after(253402300799 - 86399, 1), 253402300799);
    // Adding anything to INT64_MAX overflows a signed 64-bit integer, so the cap has to be decided
    // before the sum is formed.
    EXPECT_EQ(_kav_cert_not_after(INT64_MAX, UINT32_MAX), 253402300799);
    // 3 000 000 days from 2025 is past 9999; 2 000 000 days is not.
    EXPECT_EQ(_kav_cert_not_after(1735689600, 3000000), 253402300799);
    // 1735689600 + 172800000000 = 174535689600 lies below the cap and comes back unchanged; with
    // 3000000 days the sum would be 260935689600.
    EXPECT_EQ(_kav_cert_not_after(1735689600, 2000000), 1735689600 + int64_t{2000000} * 86400);
    // Returns instead of skipping: the checks above have already run and should count as a pass on
    // a machine without openssl.
    if (!haveOpenssl()) return;
    Workdir w;
    std::string out;
    // openssl prints the date from the encoded certificate, which confirms the form of the time
    // field independently of getValidity.
    EXPECT_TRUE(run("openssl x509 -noout -enddate -in " + w.file("c.pem", pemOf("CERTIFICATE", certDer(c.get()))),
                    &out));
    EXPECT_NE(out.find("notAfter=Dec 31 23:59:59 9999 GMT"), std::string::npos) << out;
}

// Issuing under a CA: the issuer Name is the CA's subject byte for byte (the
// fixture root writes its country as a PrintableString, which a rebuilt name
// would not), the authority key identifier is the CA's own subject key
// identifier, and the chain validates for every key family of the leaf.
TEST(KavCCertIssuer, IssuesUnderTheIssuersOwnNameAndKeyIdentifier) {
    const Bytes rootDer = fixture("certs/root.der");
    KavCCertificate_t *r = nullptr;
    ASSERT_EQ(KavCCertificate_importDer(rootDer.data(), rootDer.size(), &r), KAV_OK);
    Cert root(r);
    // loadKey puts "keys/" before the stem and ".key.pem" after it, so this opens
    // keys/../certs/root.key.pem, the key that lies beside the root certificate.
    Key rootKey = loadKey("../certs/root");
    const KavCCertSubject_t leafName = subjectOf(kLeafCn, kOrg);
    for (const KeyKind &k : kKeyKinds) {
        SCOPED_TRACE(k.name);
        Key key = loadKey(k.name);
        Csr csr = request(key.get(), leafName);
        Cert leaf;
        ASSERT_EQ(signEx(csr.get(), rootKey.get(), root.get(), false, -1, &leaf), KAV_OK);
        // Compares encodings, not text: a country rewritten as another string type would read the
        // same and still fail here.
        EXPECT_EQ(issuerDer(leaf.get()), subjectDer(root.get()));
        const Bytes rootSkid = extValue(root.get(), "2.5.29.14");
        // Must stop the test when the extension is missing, because begin() + 2 below is undefined
        // on an empty vector.
        ASSERT_FALSE(rootSkid.empty());
        // Drops the two bytes of tag and length from the root's OCTET STRING and puts the bare
        // identifier under tag 0x80. Two bytes are right as long as the identifier is shorter than
        // 128 bytes.
        EXPECT_EQ(extValue(leaf.get(), "2.5.29.35"), seq({tlv(0x80, Bytes(rootSkid.begin() + 2, rootSkid.end()))}));
        EXPECT_EQ(extValue(leaf.get(), "2.5.29.14"), tlv(0x04, keyIdOf(key.get())));
        EXPECT_TRUE(KavCCertificate_verifySignedBy(leaf.get(), root.get()));
        EXPECT_EQ(validate(leaf.get(), root.get()), KAV_CHAIN_OK);
        // The same chain with a name the leaf does not carry: this verdict shows that the OK above
        // included a host name check.
        EXPECT_EQ(validate(leaf.get(), root.get(), nullptr, "other.example"), KAV_CHAIN_HOSTNAME_MISMATCH);
        KavCKeyPair_t *pub = nullptr;
        ASSERT_EQ(KavCCertificate_getPublicKey(leaf.get(), &pub), KAV_OK);
        // The key in the certificate must be the one from the request; comparing the SPKI covers
        // the algorithm identifier and its parameters too.
        EXPECT_EQ(spkiOf(pub), spkiOf(key.get()));
        KavCKeyPair_destroy(pub);
    }
}

// An issuer without a subject key identifier: the authority key identifier
// is the SHA-1 of its key.
TEST(KavCCertIssuer, DerivesTheAuthorityKeyIdentifierWhenTheIssuerHasNone) {
    Key caKey = loadKey("p256");
    // A named variable, not a temporary: the parameters made from it here and for the second CA
    // point into its bytes.
    const Bytes spki = spkiOf(caKey.get());
    const KavCCertSubject_t caName = subjectOf(kRootCn);
    Cert ca = rawCert(caKey.get(), caParams(spki, &caName, now() + 86400 * 100));
    // Secures the premise of the test: if the encoder added an identifier by itself, the check
    // below would no longer show a derived one.
    ASSERT_TRUE(extValue(ca.get(), "2.5.29.14").empty());
    Key leafKey = loadKey("ed25519");
    Csr csr = request(leafKey.get(), subjectOf(kLeafCn));
    Cert leaf;
    ASSERT_EQ(signEx(csr.get(), caKey.get(), ca.get(), false, -1, &leaf), KAV_OK);
    EXPECT_EQ(extValue(leaf.get(), "2.5.29.35"), seq({tlv(0x80, keyIdOf(caKey.get()))}));
    // And one with an identifier of its own making gets that one.
    const uint8_t own[] = {0xCA, 0xFE, 0x01};
    // Same key and name as the first CA, so the identifier is the one thing that can change the
    // leaf's extension.
    KavCX509EncoderParams_t p = caParams(spki, &caName, now() + 86400 * 100);
    p.subject_key_id = own;
    p.subject_key_id_len = sizeof own;
    Cert ca2 = rawCert(caKey.get(), p);
    ASSERT_EQ(signEx(csr.get(), caKey.get(), ca2.get(), false, -1, &leaf), KAV_OK);
    // The short identifier is copied as it stands, neither hashed nor padded to 20 bytes: 30 05 80
    // 03 CA FE 01.
    EXPECT_EQ(extValue(leaf.get(), "2.5.29.35"), seq({tlv(0x80, Bytes(own, own + 3))}));
}

// The issuer checks, run by every front, and the request's signature.
TEST(KavCCertIssuer, EveryFrontChecksRequestAndIssuer) {
    Key caKey = loadKey("p256"), otherKey = loadKey("p384"), leafKey = loadKey("rsa2048");
    const KavCCertSubject_t caName = subjectOf(kRootCn), leafName = subjectOf(kLeafCn);
    const Bytes spki = spkiOf(caKey.get());
    Cert ca = selfSigned(caKey.get(), caName, true, -1);
    // Same key and name as the good CA, so the key check passes and the missing CA flag alone is
    // to blame for the refusal.
    Cert notCa = selfSigned(caKey.get(), caName, false, -1);
    // Ended a minute ago. rawCert is needed because the issuing calls take a number of days from
    // now and refuse 0, so they cannot make a certificate that is already over.
    Cert expired = rawCert(caKey.get(), caParams(spki, &caName, now() - 60));
    Csr good = request(leafKey.get(), leafName);
    Csr tampered = request(leafKey.get(), leafName);
    // Flips one bit of the signed request info after signing and leaves the signature as it was.
    tampered->inhouse_csrinfo_der[tampered->inhouse_csrinfo_der_len - 3] ^= 0x20;
    Csr swapped = request(leafKey.get(), leafName);
    // Another key's signature over the same request info.
    {
        uint8_t *sig = nullptr;
        size_t sigLen = 0;
        // Signs the unchanged request info with the P-384 key. The signature is sound in itself
        // but does not belong to the RSA key inside the request.
        ASSERT_EQ(kav_keypair_sign_tbs(otherKey.get(), 23, swapped->inhouse_csrinfo_der,
                                       swapped->inhouse_csrinfo_der_len, &sig, &sigLen),
                  KAV_OK);
        // The request owns its signature buffer: the old one is freed before the pointer is
        // replaced, and the new one is released with the request, so sig is not freed here.
        kav_mem_free(swapped->inhouse_signature);
        swapped->inhouse_signature = sig;
        swapped->inhouse_signature_len = sigLen;
        // The recorded family has to follow the new signature, which is ECDSA now; the request
        // info still carries the RSA key.
        swapped->signer_algo = KAV_X509_SIGNER_ALGO_EC;
    }
    // The pointers are borrowed from the handles above. message is null for the case that
    // succeeds.
    struct Case {
        const char *name;
        const KavCCertRequest_t *csr;
        const KavCKeyPair_t *key;
        const KavCCertificate_t *issuer;
        kav_c_status_t status;
        const char *message;
    };
    // The refused cases differ from the good one in a single column, so the message expected is
    // tied to that one cause.
    const Case cases[] = {
        {"good", good.get(), caKey.get(), ca.get(), KAV_OK, nullptr},
        {"tampered request", tampered.get(), caKey.get(), ca.get(), KAV_CRYPTO_AUTH_FAILED,
         "the request's signature does not verify"},
        {"request signed by another key", swapped.get(), caKey.get(), ca.get(), KAV_CRYPTO_AUTH_FAILED,
         "the request's signature does not verify"},
        {"issuer not a CA", good.get(), caKey.get(), notCa.get(), KAV_PARAM_ERR,
         "the issuer is not a CA (no basicConstraints CA:TRUE)"},
        {"issuer expired", good.get(), caKey.get(), expired.get(), KAV_PARAM_ERR,
         "the issuer has expired -- nothing it signs now could be valid"},
        {"key of another issuer", good.get(), otherKey.get(), ca.get(), KAV_PARAM_ERR,
         "the issuer key pair is not the issuer certificate's key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The three entry points get the same arguments, so a check missing from one of them shows
        // up under its number in the trace.
        for (int front = 0; front < 3; ++front) {
            SCOPED_TRACE(front);
            KavCCertificate_t *out = nullptr;
            // Captures standard output, descriptor 1, anew for each front, so that a message from
            // an earlier call cannot satisfy the search.
            kavtest::CaptureFd log(1);
            kav_c_status_t st;
            const char *fn;
            if (front == 0) {
                fn = "KavCCertificate_sign: ";
                st = KavCCertificate_sign(c.csr, c.key, c.issuer, kLeafDns, 2, false, -1, kSerial, sizeof kSerial, 30,
                                          23, &out);
            } else if (front == 1) {
                fn = "KavCCertificate_signWithBackend: ";
                st = KavCCertificate_signWithBackend(KAV_CERTIFICATE_BACKEND_INHOUSE, c.csr, c.key, c.issuer, kLeafDns,
                                                     2, false, -1, kSerial, sizeof kSerial, 30, 23, &out);
            } else {
                fn = "KavCCertificate_signEx: ";
                st = KavCCertificate_signEx(KAV_CERTIFICATE_BACKEND_INHOUSE, c.csr, c.key, c.issuer, kLeafDns, 2, false,
                                            -1, kSerial, sizeof kSerial, 30, 23, nullptr, &out);
            }
            EXPECT_EQ(st, c.status);
            if (c.message != nullptr) {
                // Function name and message are searched as one string: the text must directly
                // follow the name of the front that was called, not that of an inner function.
                EXPECT_NE(log.text().find(std::string(fn) + c.message), std::string::npos) << log.text();
            }
            // A certificate comes out exactly when the status is KAV_OK; out is still null when a
            // refused call reaches the destroy below.
            EXPECT_EQ(out != nullptr, st == KAV_OK);
            KavCCertificate_destroy(out);
        }
    }
}

// pathLen: under an issuer with pathLen 1 a CA with pathLen 0 fits, one with
// 1 or without a limit does not; under pathLen 0 no CA is issued at all.
TEST(KavCCertIssuer, KeepsPathLengthsNested) {
    Key caKey = loadKey("p256"), subKey = loadKey("p384");
    const KavCCertSubject_t caName = subjectOf(kRootCn), subName = subjectOf(kInterCn);
    // The three issuers share key and name and differ in pathLen alone, so one request and one
    // signing key serve the whole table.
    Cert one = selfSigned(caKey.get(), caName, true, 1);
    Cert zero = selfSigned(caKey.get(), caName, true, 0);
    Cert open = selfSigned(caKey.get(), caName, true, -1);
    Csr csr = request(subKey.get(), subName);
    struct Case {
        const char *name;
        const KavCCertificate_t *issuer;
        bool is_ca;
        int32_t path_len;
        kav_c_status_t status;
    };
    // The new CA's limit must be strictly below the issuer's if that has one, and no limit counts
    // as more than any number. A leaf is not a CA and is not counted, so it is allowed under 0.
    const Case cases[] = {
        {"0 under 1", one.get(), true, 0, KAV_OK},
        {"1 under 1", one.get(), true, 1, KAV_PARAM_ERR},
        {"none under 1", one.get(), true, -1, KAV_PARAM_ERR},
        {"0 under 0", zero.get(), true, 0, KAV_PARAM_ERR},
        {"leaf under 0", zero.get(), false, -1, KAV_OK},
        {"none under none", open.get(), true, -1, KAV_OK},
        {"5 under none", open.get(), true, 5, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Cert out;
        kavtest::CaptureFd log(1);
        // Passes a null DNS list with count 0 in place of the helper's leaf names, which have no
        // place in a CA certificate.
        EXPECT_EQ(signEx(csr.get(), caKey.get(), c.issuer, c.is_ca, c.path_len, &out, nullptr, 365, nullptr, 0),
                  c.status);
        if (c.status != KAV_OK) {
            // Looks for the common start of the message; the numbers differ from case to case.
            EXPECT_NE(log.text().find("KavCCertificate_signEx: a CA with pathLen "), std::string::npos) << log.text();
        } else if (c.is_ca) {
            int32_t pl = -2;
            EXPECT_TRUE(KavCCertificate_isCa(out.get(), &pl));
            // The limit must appear in the certificate as asked for, including -1, read back as no
            // limit.
            EXPECT_EQ(pl, c.path_len);
        }
    }
    Cert sub;
    kavtest::CaptureFd log(1);
    // Repeats the case of 1 under 1 to check the whole sentence with both limits, of which the
    // table looks at the start only.
    ASSERT_EQ(signEx(csr.get(), caKey.get(), one.get(), true, 1, &sub), KAV_PARAM_ERR);
    EXPECT_NE(log.text().find("KavCCertificate_signEx: a CA with pathLen 1 does not fit under an issuer with pathLen 1"),
              std::string::npos);
}

// A validity that reaches past the issuer's ends exactly where the issuer's
// does.
TEST(KavCCertIssuer, EndsNoLaterThanTheIssuer) {
    Key caKey = loadKey("p256"), leafKey = loadKey("ed25519");
    const KavCCertSubject_t caName = subjectOf(kRootCn);
    // The CA lives for 10 days, so 365 days are cut to its end while the 2 days asked for further
    // down fit inside.
    Cert ca = selfSigned(caKey.get(), caName, true, -1, 10);
    Csr csr = request(leafKey.get(), subjectOf(kLeafCn));
    Cert leaf;
    ASSERT_EQ(signEx(csr.get(), caKey.get(), ca.get(), false, -1, &leaf, nullptr, 365), KAV_OK);
    int64_t nb = 0, na = 0, cnb = 0, cna = 0;
    ASSERT_EQ(KavCCertificate_getValidity(leaf.get(), &nb, &na), KAV_OK);
    ASSERT_EQ(KavCCertificate_getValidity(ca.get(), &cnb, &cna), KAV_OK);
    // Compares the end dates themselves: the leaf is made later than the CA, so its period may be
    // a little shorter than 10 days although both end together.
    EXPECT_EQ(na, cna);
    ASSERT_EQ(signEx(csr.get(), caKey.get(), ca.get(), false, -1, &leaf, nullptr, 2), KAV_OK);
    ASSERT_EQ(KavCCertificate_getValidity(leaf.get(), &nb, &na), KAV_OK);
    // A period that fits must not be stretched to the issuer's end: 2 days are 172800 seconds.
    EXPECT_EQ(na - nb, 2 * 86400);
}

// Arguments, options, serials and names that do not fit, digests, and the
// backend selectors.
TEST(KavCCertIssuer, RefusesBadArgumentsAndSelectsBackends) {
    Key caKey = loadKey("rsa2048"), leafKey = loadKey("p256");
    // The public half of the CA's own key: it matches the CA certificate, so what makes the calls
    // with it fail is the missing private key.
    Key pubOnly = publicOnly(caKey.get());
    const KavCCertSubject_t caName = subjectOf(kRootCn), leafName = subjectOf(kLeafCn);
    Cert ca = selfSigned(caKey.get(), caName, true, -1);
    Csr csr = request(leafKey.get(), leafName);
    // The byte 0xFF occurs in no valid UTF-8 text, and a country code has two letters, not three.
    char bad[] = "\xFF", country[] = "XYZ";
    const KavCCertSubject_t badName = subjectOf(bad), badCountry = subjectOf(kLeafCn, nullptr, nullptr, country),
                            noCn = subjectOf(nullptr, kOrg);
    // The second member replaces the subject of the request. The request's own subject is good, so
    // a refusal must come from the replacement.
    const KavCCertSignOptions_t optBad{nullptr, &badName}, optCountry{nullptr, &badCountry}, optNoCn{nullptr, &noCn};
    const char *const spaced[] = {"a b"};
    // X.509 serial numbers are positive and at most 20 bytes long: 21 bytes is one too many, and
    // three zero bytes are the number 0.
    const Bytes longSerial(21, 0x01), zero(3, 0x00);
    KavCCertificate_t *out = nullptr;
    // Signs with the good request and CA and varies just the arguments listed. The result is
    // destroyed and out set back to null at once, so a call neither leaks nor sees the pointer of
    // the one before.
    auto sign = [&](const KavCCertSignOptions_t *opt, const uint8_t *serial, size_t serial_len, int32_t hash,
                    const char *const *dns, size_t dns_count, uint32_t days = 30) {
        const kav_c_status_t st = KavCCertificate_signEx(KAV_CERTIFICATE_BACKEND_INHOUSE, csr.get(), caKey.get(),
                                                         ca.get(), dns, dns_count, false, -1, serial, serial_len, days,
                                                         hash, opt, &out);
        KavCCertificate_destroy(out);
        out = nullptr;
        return st;
    };
    // The baseline: with these values signing succeeds, so a refusal below is due to the one
    // argument that was changed.
    EXPECT_EQ(sign(nullptr, kSerial, sizeof kSerial, 23, nullptr, 0), KAV_OK);
    EXPECT_EQ(sign(&optBad, kSerial, sizeof kSerial, 23, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(sign(&optCountry, kSerial, sizeof kSerial, 23, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(sign(&optNoCn, kSerial, sizeof kSerial, 23, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(sign(nullptr, kSerial, sizeof kSerial, 23, spaced, 1), KAV_PARAM_ERR);
    // A null list with a count of 1 has to be refused before an entry is read.
    EXPECT_EQ(sign(nullptr, kSerial, sizeof kSerial, 23, nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(sign(nullptr, longSerial.data(), longSerial.size(), 23, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(sign(nullptr, zero.data(), zero.size(), 23, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(sign(nullptr, kSerial, 0, 23, nullptr, 0), KAV_PARAM_ERR);
    // This digest id is refused for the RSA key here and for the P-256 key further down, but
    // accepted for Ed25519, which brings its own hash.
    EXPECT_EQ(sign(nullptr, kSerial, sizeof kSerial, 20, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(sign(nullptr, kSerial, sizeof kSerial, 23, nullptr, 0, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_sign(csr.get(), pubOnly.get(), ca.get(), nullptr, 0, false, -1, kSerial, sizeof kSerial,
                                   30, 23, &out),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_sign(nullptr, caKey.get(), ca.get(), nullptr, 0, false, -1, kSerial, sizeof kSerial, 30,
                                   23, &out),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_sign(csr.get(), caKey.get(), nullptr, nullptr, 0, false, -1, kSerial, sizeof kSerial, 30,
                                   23, &out),
              KAV_PARAM_ERR);

    const KavCCertSubject_t self = subjectOf(kLeafCn);
    EXPECT_EQ(KavCCertificate_createSelfSigned(pubOnly.get(), &self, nullptr, 0, false, -1, 30, 23, &out),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_createSelfSigned(leafKey.get(), &self, nullptr, 0, false, -1, 0, 23, &out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_createSelfSigned(leafKey.get(), &badName, nullptr, 0, false, -1, 30, 23, &out),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertificate_createSelfSigned(leafKey.get(), &self, nullptr, 0, false, -1, 30, 20, &out),
              KAV_PARAM_ERR);
    Key ed = loadKey("ed25519");
    // ASSERT, because the certificate is destroyed next and out must be null again before the
    // calls below reuse it.
    ASSERT_EQ(KavCCertificate_createSelfSigned(ed.get(), &self, nullptr, 0, false, -1, 30, 20, &out), KAV_OK);
    KavCCertificate_destroy(out);
    out = nullptr;

    // Pairs the exact refusal text of a front with a call that leaves nothing but the backend
    // open. std::function lets lambdas with different captures stand in one array.
    struct Gate {
        const char *message;
        std::function<kav_c_status_t(KavCCertificateBackend_t)> call;
    };
    const Gate gates[] = {
        {"KavCCertificate_createSelfSignedWithBackend: KAV_CERTIFICATE_BACKEND_OPENSSL requires "
         "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED",
         [&](KavCCertificateBackend_t b) {
             return KavCCertificate_createSelfSignedWithBackend(b, leafKey.get(), &self, nullptr, 0, false, -1, 30, 23,
                                                                &out);
         }},
        {"KavCCertificate_signWithBackend: KAV_CERTIFICATE_BACKEND_OPENSSL requires _KAV_COMPILE_WITH_OPEN_SSL_ -- NOT "
         "SUPPORTED",
         [&](KavCCertificateBackend_t b) {
             return KavCCertificate_signWithBackend(b, csr.get(), caKey.get(), ca.get(), nullptr, 0, false, -1,
                                                    kSerial, sizeof kSerial, 30, 23, &out);
         }},
        {"KavCCertificate_signEx: KAV_CERTIFICATE_BACKEND_INHOUSE only -- NOT SUPPORTED",
         [&](KavCCertificateBackend_t b) {
             return KavCCertificate_signEx(b, csr.get(), caKey.get(), ca.get(), nullptr, 0, false, -1, kSerial,
                                           sizeof kSerial, 30, 23, nullptr, &out);
         }},
    };
    for (const Gate &g : gates) {
        SCOPED_TRACE(g.message);
        {
            // The inner block ends the capture before the next calls, so their output is not
            // swallowed.
            kavtest::CaptureFd log(1);
            // Holds for a build without _KAV_COMPILE_WITH_OPEN_SSL_, the macro the first two
            // messages name; signEx is refused with a text of its own that names no macro.
            EXPECT_EQ(g.call(KAV_CERTIFICATE_BACKEND_OPENSSL), KAV_UNSUPPORTED);
            EXPECT_NE(log.text().find(g.message), std::string::npos) << log.text();
        }
        // A value that names no backend is a bad argument, not an unsupported feature, and gets
        // the other status.
        EXPECT_EQ(g.call(static_cast<KavCCertificateBackend_t>(2)), KAV_PARAM_ERR);
        // The same arguments succeed with the in-house backend, so both refusals above come from
        // the selector.
        ASSERT_EQ(g.call(KAV_CERTIFICATE_BACKEND_INHOUSE), KAV_OK);
        KavCCertificate_destroy(out);
        out = nullptr;
    }
}

namespace {

// A CA made by `openssl req -x509` with PrintableString names and a subject
// key identifier that is not the SHA-1 of its key, so that only an issuer
// name copied byte for byte and the CA's own identifier satisfy openssl.
constexpr const char *kCaConfig =
    "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n"
    "[dn]\nCN=Kav Openssl CA\nO=Kav Test\nC=DE\n"
    "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=0102030405060708\n"
    "[v3_signer_only]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,cRLSign\n"
    "[v3_leaf]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=serverAuth\nauthorityKeyIdentifier=keyid\nsubjectKeyIdentifier=hash\n";

// The path of the key file that loadKey reads for the same stem, so openssl and the library sign
// with one key. The single quotes keep a path with spaces together in the shell.
std::string keyPath(const char *stem) {
    return "'" + kavtest::sourcePath(std::string("tests/data/x509/keys/") + stem + ".key.pem") + "'";
}

// Gives an empty handle when the import fails; the callers stop on that with ASSERT_NE.
Cert importPemText(const std::string &pem) {
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_importPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), &c), KAV_OK);
    return Cert(c);
}

// openssl's reading of a certificate: printed, parsed strictly by type.
void expectOpensslReads(Workdir &w, const std::string &file) {
    std::string out;
    EXPECT_TRUE(run("openssl x509 -noout -text -in " + file, &out)) << out;
    EXPECT_TRUE(run("openssl asn1parse -strictpem -noout -item X509 -in " + file, &out)) << out;
    (void)w;
}

}  // namespace

// Certificates issued here under an openssl CA, and by an openssl CA for
// requests made here, for every key family on either side.
TEST(KavCCertIssuer, InteroperatesWithAnOpensslCa) {
    if (!haveOpenssl()) GTEST_SKIP() << "needs openssl";
    const size_t kinds = sizeof kKeyKinds / sizeof kKeyKinds[0];
    for (size_t i = 0; i < kinds; ++i) {
        // The leaf takes the next entry of the table and the last wraps round to the first: an
        // ed25519 CA issues for an rsa2048 leaf. Each family thus appears once on either side in
        // four rounds instead of sixteen.
        const KeyKind &caKind = kKeyKinds[i], &leafKind = kKeyKinds[(i + 1) % kinds];
        SCOPED_TRACE(std::string("CA ") + caKind.name + ", leaf " + leafKind.name);
        // A new folder for each round, so that a ca.pem from the round before cannot stand in for
        // one openssl failed to write.
        Workdir w;
        std::string out;
        const std::string cnf = w.file("ca.cnf", kCaConfig);
        // Must stop the test on failure, since every later step in the round reads ca.pem.
        ASSERT_TRUE(run("openssl req -x509 -new -key " + keyPath(caKind.name) + " -config " + cnf +
                            " -extensions v3_ca -days 30 -out " + w.path("ca.pem"),
                        &out))
            << out;
        Cert ca = importPemText(w.read("ca.pem"));
        ASSERT_NE(ca, nullptr);
        Key caKey = loadKey(caKind.name), leafKey = loadKey(leafKind.name);

        // This code issues under the openssl CA.
        Csr csr = request(leafKey.get(), subjectOf(kLeafCn, kOrg));
        Cert leaf;
        ASSERT_EQ(signEx(csr.get(), caKey.get(), ca.get(), false, -1, &leaf), KAV_OK);
        EXPECT_EQ(issuerDer(leaf.get()), subjectDer(ca.get()));
        const std::string leafFile = w.file("leaf.pem", pemOf("CERTIFICATE", certDer(leaf.get())));
        expectOpensslReads(w, leafFile);
        // openssl finds the issuer by comparing names and, where present, key identifiers, so this
        // exercises the copied Name and the eight-byte identifier together with the signature.
        EXPECT_TRUE(run("openssl verify -purpose sslserver -CAfile " + w.path("ca.pem") + " " + leafFile, &out))
            << out;
        EXPECT_NE(out.find(": OK"), std::string::npos) << out;
        EXPECT_TRUE(run("openssl x509 -noout -ext authorityKeyIdentifier -in " + leafFile, &out)) << out;
        // The identifier from the CA's configuration, as openssl prints it. A SHA-1 of the CA key
        // would show 20 other bytes here.
        EXPECT_NE(out.find("01:02:03:04:05:06:07:08"), std::string::npos) << out;
        EXPECT_EQ(validate(leaf.get(), ca.get()), KAV_CHAIN_OK);

        // The openssl CA issues for a request made here.
        const std::string csrFile = w.file("leaf.csr", csrPem(csr.get()));
        // openssl checks the request's signature with the key inside the request, which proves
        // possession of that key, before the CA step uses it.
        EXPECT_TRUE(run("openssl req -verify -noout -in " + csrFile, &out)) << out;
        // The configuration file serves a second time as the extension file; its section v3_leaf
        // gives the server usage and no subjectAltName.
        ASSERT_TRUE(run("openssl x509 -req -in " + csrFile + " -CA " + w.path("ca.pem") + " -CAkey " +
                            keyPath(caKind.name) + " -set_serial 7 -days 10 -extfile " + cnf +
                            " -extensions v3_leaf -out " + w.path("byossl.pem"),
                        &out))
            << out;
        EXPECT_TRUE(run("openssl verify -purpose sslserver -CAfile " + w.path("ca.pem") + " " + w.path("byossl.pem"),
                        &out))
            << out;
        Cert byOpenssl = importPemText(w.read("byossl.pem"));
        ASSERT_NE(byOpenssl, nullptr);
        EXPECT_TRUE(KavCCertificate_verifySignedBy(byOpenssl.get(), ca.get()));
        // The host is null because this leaf has no DNS names; chain, key usage and extended key
        // usage are still checked.
        EXPECT_EQ(validate(byOpenssl.get(), ca.get(), nullptr, nullptr), KAV_CHAIN_OK);
        KavCKeyPair_t *pub = nullptr;
        ASSERT_EQ(KavCCertificate_getPublicKey(byOpenssl.get(), &pub), KAV_OK);
        EXPECT_EQ(spkiOf(pub), spkiOf(leafKey.get()));
        KavCKeyPair_destroy(pub);
    }
}

// A chain made here end to end (root, intermediate, server leaf) that
// openssl verifies for TLS servers, with the extensions the profile asked
// for as `openssl x509 -ext` shows them.
TEST(KavCCertIssuer, OpensslVerifiesChainsMadeHere) {
    if (!haveOpenssl()) GTEST_SKIP() << "needs openssl";
    for (const KeyKind &k : kKeyKinds) {
        SCOPED_TRACE(k.name);
        Key key = loadKey(k.name);
        // The intermediate is of another family than the root: P-384 under the RSA root, RSA under
        // the others. The chain therefore mixes two signature algorithms.
        Key interKey = loadKey(k.family == KAV_X509_SIGNER_ALGO_RSA ? "p384" : "rsa2048");
        // pathLen 1 leaves room for exactly one more CA; the intermediate below takes 0, the one
        // limit that fits under it.
        Cert root = selfSigned(key.get(), subjectOf(kRootCn, kOrg, nullptr, kDe), true, 1);
        Csr interCsr = request(interKey.get(), subjectOf(kInterCn, kOrg));
        Cert inter;
        ASSERT_EQ(signEx(interCsr.get(), key.get(), root.get(), true, 0, &inter, nullptr, 365, nullptr, 0), KAV_OK);
        // The profile stores pointers to these arrays, so they have to stay in scope until the
        // leaf is signed.
        const char *const eku[] = {kServerAuth};
        const char *const policies[] = {"2.23.140.1.2.1"};
        const char *const crls[] = {"http://crl.example/inter.crl"};
        const char *const ocsp[] = {"http://ocsp.example"};
        const char *const caIssuers[] = {"http://ca.example/inter.der"};
        const char *const emails[] = {"ops@leaf.example"};
        // Value initialization leaves the members not set below null or zero.
        KavCCertProfile_t prof{};
        prof.key_usage = KAV_X509_KU_DIGITAL_SIGNATURE;
        prof.ext_key_usage = eku;
        prof.ext_key_usage_count = 1;
        prof.policies = policies;
        prof.policy_count = 1;
        prof.crl_distribution_points = crls;
        prof.crl_distribution_point_count = 1;
        prof.ocsp_uris = ocsp;
        prof.ocsp_uri_count = 1;
        prof.ca_issuer_uris = caIssuers;
        prof.ca_issuer_uri_count = 1;
        prof.san_emails = emails;
        prof.san_email_count = 1;
        const KavCCertSignOptions_t opt{&prof, nullptr};
        Key leafKey = loadKey("p256");
        Csr leafCsr = request(leafKey.get(), subjectOf(kLeafCn));
        Cert leaf;
        KavCCertificate_t *raw = nullptr;
        // Calls the library directly because the signEx helper fixes the digest to 23, and this
        // leaf is to be signed with 24.
        ASSERT_EQ(KavCCertificate_signEx(KAV_CERTIFICATE_BACKEND_INHOUSE, leafCsr.get(), interKey.get(), inter.get(),
                                         kLeafDns, 2, false, -1, kSerial, sizeof kSerial, 90, 24, &opt, &raw),
                  KAV_OK);
        leaf.reset(raw);
        EXPECT_EQ(validate(leaf.get(), root.get(), inter.get()), KAV_CHAIN_OK);

        Workdir w;
        std::string out;
        const std::string rootFile = w.file("root.pem", pemOf("CERTIFICATE", certDer(root.get())));
        const std::string interFile = w.file("inter.pem", pemOf("CERTIFICATE", certDer(inter.get())));
        const std::string leafFile = w.file("leaf.pem", pemOf("CERTIFICATE", certDer(leaf.get())));
        for (const std::string &f : {rootFile, interFile, leafFile}) expectOpensslReads(w, f);
        // -untrusted offers the intermediate as material for the path without making it a trust
        // anchor; trust comes from the root alone.
        EXPECT_TRUE(run("openssl verify -purpose sslserver -CAfile " + rootFile + " -untrusted " + interFile + " " +
                            leafFile,
                        &out))
            << out;
        EXPECT_NE(out.find(": OK"), std::string::npos) << out;
        // Without the intermediate there is no path.
        EXPECT_FALSE(run("openssl verify -purpose sslserver -CAfile " + rootFile + " " + leafFile, &out)) << out;
        ASSERT_TRUE(run("openssl x509 -noout -ext basicConstraints,keyUsage,extendedKeyUsage,subjectAltName,"
                        "certificatePolicies,crlDistributionPoints,authorityInfoAccess -in " +
                            leafFile,
                        &out))
            << out;
        // Fragments of openssl's own layout, with its line breaks and indentation. The newline
        // after "Digital Signature" ensures that no further usage follows on that line, and the
        // missing "critical" shows that the extended key usage is not marked so.
        const char *const expected[] = {
            "X509v3 Basic Constraints: critical\n    CA:FALSE",
            "X509v3 Key Usage: critical\n    Digital Signature\n",
            "X509v3 Extended Key Usage: \n    TLS Web Server Authentication\n",
            "DNS:leaf.example, DNS:www.leaf.example, email:ops@leaf.example",
            "Policy: 2.23.140.1.2.1",
            "URI:http://crl.example/inter.crl",
            "OCSP - URI:http://ocsp.example",
            "CA Issuers - URI:http://ca.example/inter.der",
        };
        for (const char *e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
        ASSERT_TRUE(run("openssl x509 -noout -ext basicConstraints,keyUsage,extendedKeyUsage -in " + interFile, &out));
        EXPECT_NE(out.find("CA:TRUE, pathlen:0"), std::string::npos) << out;
        EXPECT_NE(out.find("Certificate Sign, CRL Sign"), std::string::npos) << out;
        // The intermediate was signed without a profile, and a CA gets no extended key usage by
        // default, as the self-signed root showed in the first test.
        EXPECT_EQ(out.find("Extended Key Usage"), std::string::npos) << out;
    }
}

// An openssl CA whose keyUsage lacks keyCertSign signs nothing here.
TEST(KavCCertIssuer, RefusesAnIssuerWithoutKeyCertSign) {
    if (!haveOpenssl()) GTEST_SKIP() << "needs openssl";
    Workdir w;
    std::string out;
    // The section v3_signer_only has CA:TRUE and cRLSign but not keyCertSign, so the issuer passes
    // the CA check and is stopped by its key usage. openssl is needed because the CAs made here
    // carry keyCertSign.
    ASSERT_TRUE(run("openssl req -x509 -new -key " + keyPath("p256") + " -config " + w.file("ca.cnf", kCaConfig) +
                        " -extensions v3_signer_only -days 30 -out " + w.path("ca.pem"),
                    &out))
        << out;
    Cert ca = importPemText(w.read("ca.pem"));
    ASSERT_NE(ca, nullptr);
    Key caKey = loadKey("p256"), leafKey = loadKey("ed25519");
    Csr csr = request(leafKey.get(), subjectOf(kLeafCn));
    KavCCertificate_t *c = nullptr;
    kavtest::CaptureFd log(1);
    // The key matches the certificate, the CA is in date and the request is good, which leaves the
    // key usage as the reason to refuse.
    EXPECT_EQ(KavCCertificate_sign(csr.get(), caKey.get(), ca.get(), nullptr, 0, false, -1, kSerial, sizeof kSerial, 30,
                                   23, &c),
              KAV_PARAM_ERR);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(log.text().find("KavCCertificate_sign: the issuer's keyUsage does not include keyCertSign"),
              std::string::npos)
        << log.text();
}

// Requests openssl made (committed, so both builds run this) are issued for
// under the fixture root, and the chain validates for the name asked.
TEST(KavCCertIssuer, IssuesForCommittedOpensslRequests) {
    const Bytes rootDer = fixture("certs/root.der");
    KavCCertificate_t *r = nullptr;
    ASSERT_EQ(KavCCertificate_importDer(rootDer.data(), rootDer.size(), &r), KAV_OK);
    Cert root(r);
    Key rootKey = loadKey("../certs/root");
    // dns is passed to the signing call and is also the common name inside the request, as the
    // last check of the loop shows.
    const struct {
        const char *file;
        const char *dns;
    } cases[] = {{"rsa2048.der", "rsa.example"},
                 {"p256-san.der", "p256.example"},
                 {"p384.der", "p384.example"},
                 {"ed25519-san.der", "ed.example"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string der;
        ASSERT_TRUE(kavtest::readFile(
            kavtest::sourcePath(std::string("fuzz/kavCCoreLib/sec/corpus/cert_request/") + c.file), &der));
        // The committed files are DER while the import used here takes PEM, so the bytes are
        // wrapped first.
        const std::string pem = pemOf("CERTIFICATE REQUEST", Bytes(der.begin(), der.end()));
        KavCCertRequest_t *raw = nullptr;
        ASSERT_EQ(KavCCertRequest_importPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), &raw), KAV_OK);
        Csr csr(raw);
        const char *const dns[] = {c.dns};
        Cert leaf;
        ASSERT_EQ(signEx(csr.get(), rootKey.get(), root.get(), false, -1, &leaf, nullptr, 30, dns, 1), KAV_OK);
        // Asks for the name of this request instead of validate's default host, which these leaves
        // do not carry.
        EXPECT_EQ(validate(leaf.get(), root.get(), nullptr, c.dns), KAV_CHAIN_OK);
        KavCCertSubject_t s{};
        ASSERT_EQ(KavCCertificate_getSubject(leaf.get(), &s), KAV_OK);
        // No subject was passed to the signing call, so the name must have come from the request.
        EXPECT_STREQ(s.common_name, c.dns);
        // Releases what getSubject filled in; s itself lives on the stack.
        KavCCertSubject_free(&s);
    }
}
