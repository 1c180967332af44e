// tests/kavCCoreLib/sec/certificate/KavCCertRequest_test.cpp
#include "KavCCertIssueTestUtil.h"
#include "kavCCoreLib/sec/certificate/KavCCertRequest.h"

#include <algorithm>

using namespace certtest;
using namespace issuetest;

namespace {

// The unit holds the two-byte UTF-8 sequence C3 A9, so the round trip also covers text outside
// ASCII. The country stays at exactly two letters, because RefusesBadArguments shows a
// three-letter one being refused.
char kCn[] = "host.example", kOrg[] = "Kav Test Org", kUnit[] = "R\xC3\xA9seau", kCountry[] = "DE",
     kState[] = "Berlin", kCity[] = "Berlin-Mitte", kMail[] = "admin@host.example";
const char *const kDns[] = {"host.example", "alt.host.example"};

// A failed create is only recorded here, and the returned handle is then null. Callers therefore
// assert on it before reading fields. The default hash 23 is the value the round-trip table pairs
// with sha256WithRSAEncryption and ecdsa-with-SHA256.
Csr makeCsr(const KavCKeyPair_t *k, const KavCCertSubject_t &subject, const char *const *dns, size_t count,
            int32_t hash = 23) {
    KavCCertRequest_t *csr = nullptr;
    EXPECT_EQ(KavCCertRequest_create(k, &subject, dns, count, hash, &csr), KAV_OK);
    return Csr(csr);
}

// Takes the status the caller expects, so one helper serves accepted and refused input. Callers
// that expect a refusal ignore the returned handle, which is null in that case.
Csr importPem(const std::string &pem, kav_c_status_t expect = KAV_OK) {
    KavCCertRequest_t *csr = nullptr;
    EXPECT_EQ(KavCCertRequest_importPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), &csr), expect);
    if (expect != KAV_OK) {
        EXPECT_EQ(csr, nullptr);
    }
    return Csr(csr);
}

// Reduces a parse to its status for the tables of hand-made input. The request is destroyed before
// returning, and after a refusal destroy receives the null pointer that was just checked.
kav_c_status_t parseDer(const Bytes &der) {
    KavCCertRequest_t *csr = nullptr;
    const kav_c_status_t st = kav_cert_request_parse_inhouse_der(der.data(), der.size(), &csr);
    if (st != KAV_OK) {
        EXPECT_EQ(csr, nullptr);
    }
    KavCCertRequest_destroy(csr);
    return st;
}

// Building a std::string from a null pointer is undefined, so an absent field becomes a visible
// marker. A missing name then shows up as an ordinary mismatch in the test output instead of a
// crash.
std::string str0(const char *s) { return s == nullptr ? "(null)" : s; }

bool contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A P-256 SubjectPublicKeyInfo for hand-made requests (the parser does not
// look inside it).
Bytes p256Spki() { return fixture("keys/p256.pub.der"); }

// The signature is a BIT STRING with content 00 30 00: a count of zero unused bits, then two
// filler bytes. It must stay the last element, because ParsesOnlyWellFormedRequests finds the
// unused-bits byte by counting back from the end.
Bytes handMade(const Bytes &name, const Bytes &alg, const Bytes &spki = p256Spki()) {
    const Bytes info = seq({tlv(0x02, {0}), name, spki, Bytes{0xA0, 0x00}});
    return seq({info, alg, tlv(0x03, {0x00, 0x30, 0x00})});
}

// The parts of a request, put together by build(); the signature is not a
// real one (the parser does not check it).
struct RequestParts {
    // The three SEQUENCE tags are separate fields so that a test can turn 0x30 into 0x31, a SET,
    // while content and lengths stay right. A refusal then comes from the tag alone.
    uint8_t outerTag = 0x30, infoTag = 0x30, algTag = 0x30;
    Bytes version = tlv(0x02, {0});
    Bytes subject = name({{"2.5.4.3", 0x0C, "x.example"}});
    Bytes spki = p256Spki();
    // Context tag 0 with length zero: the attributes element is present but empty. Clearing this
    // field removes the element altogether, which is a different case that the parser also
    // accepts.
    Bytes attributes{0xA0, 0x00};
    // Empty by default, so cat() adds nothing for it. A test fills it to place an extra element
    // inside the request info, after the last one that belongs there.
    Bytes afterAttributes;
    Bytes algorithm = oid("1.2.840.10045.4.3.2");
    Bytes parameters;
    Bytes signature = tlv(0x03, {0x00, 0x30, 0x00});
    Bytes afterSignature, afterRequest;

    // Works from the inside out, so enclosing lengths are computed after a test has changed a
    // part. An element in afterAttributes or afterSignature is thus counted by its SEQUENCE, while
    // afterRequest lies outside the outer length and is true trailing data.
    Bytes build() const {
        const Bytes info = tlv(infoTag, cat({version, subject, spki, attributes, afterAttributes}));
        return cat({tlv(outerTag, cat({info, tlv(algTag, cat({algorithm, parameters})), signature, afterSignature})),
                    afterRequest});
    }
};

}  // namespace

// Every family: the request verifies with its own key, keeps subject and key
// across export and import, names its signature algorithm by the table, and
// openssl reads it, verifies its signature and sees the same names.
TEST(KavCCertRequest, RoundTripsEveryKeyFamilyThroughOpenssl) {
    // Looked up once and used per case: without the openssl tool the in-process checks still run
    // for each key, and only the second half of the loop body is left out.
    const bool tools = haveOpenssl();
    struct Case {
        const char *key;
        int32_t hash;
        KavCX509SignerAlgo_t family;
        // Kept apart from the requested hash because the two can differ. The ed25519 row asks for
        // 20 and reads back 25, the value of the sha512 row, since Ed25519 has SHA-512 built in
        // and the caller's choice has no effect on it.
        int32_t parsedHash;
        const char *oid;
        const char *opensslAlg;
    };
    const Case cases[] = {
        {"rsa2048", 23, KAV_X509_SIGNER_ALGO_RSA, 23, "1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
        {"rsa2048", 25, KAV_X509_SIGNER_ALGO_RSA, 25, "1.2.840.113549.1.1.13", "sha512WithRSAEncryption"},
        {"p256", 23, KAV_X509_SIGNER_ALGO_EC, 23, "1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
        {"p384", 24, KAV_X509_SIGNER_ALGO_EC, 24, "1.2.840.10045.4.3.3", "ecdsa-with-SHA384"},
        {"ed25519", 20, KAV_X509_SIGNER_ALGO_ED25519, 25, "1.3.101.112", "ED25519"},
    };
    const KavCCertSubject_t subject = subjectOf(kCn, kOrg, kUnit, kCountry, kState, kCity, kMail);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + std::to_string(c.hash));
        Key key = loadKey(c.key);
        Csr csr = makeCsr(key.get(), subject, kDns, 2, c.hash);
        // This has to be an ASSERT, which leaves the test, because the lines below dereference the
        // request.
        ASSERT_NE(csr, nullptr);
        EXPECT_TRUE(KavCCertRequest_verifySignature(csr.get()));
        EXPECT_EQ(csr->signer_algo, c.family);
        EXPECT_EQ(csr->hash_algo, c.parsedHash);
        EXPECT_EQ(Bytes(csr->inhouse_spki_der, csr->inhouse_spki_der + csr->inhouse_spki_der_len), spkiOf(key.get()));

        const std::string pem = csrPem(csr.get());
        // Searching backwards from position 0 can only match at the very start, so this checks
        // that the text begins with the request header.
        EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
        Csr back = importPem(pem);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(KavCCertRequest_verifySignature(back.get()));
        KavCCertSubject_t got{};
        ASSERT_EQ(KavCCertRequest_getSubject(back.get(), &got), KAV_OK);
        // The two arrays are compared by index, so their order must agree: name, organization,
        // unit, country, state, city, e-mail. The index is printed on a mismatch to show which
        // field differs.
        const char *want[] = {kCn, kOrg, kUnit, kCountry, kState, kCity, kMail};
        const char *have[] = {got.common_name, got.organization, got.organizational_unit, got.country,
                              got.state,       got.locality,     got.email_address};
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(str0(have[i]), want[i]) << i;
        // Must come after the loop, since the have array points at the strings that got holds.
        KavCCertSubject_free(&got);
        KavCKeyPair_t *pub = nullptr;
        ASSERT_EQ(KavCCertRequest_getPublicKey(back.get(), &pub), KAV_OK);
        EXPECT_EQ(spkiOf(pub), spkiOf(key.get()));
        KavCKeyPair_destroy(pub);
        // Import has to keep the signature bytes as they were. ECDSA signatures normally differ
        // from one signing to the next, so making a new one on the way would show here.
        EXPECT_EQ(Bytes(back->inhouse_signature, back->inhouse_signature + back->inhouse_signature_len),
                  Bytes(csr->inhouse_signature, csr->inhouse_signature + csr->inhouse_signature_len));
        // The algorithm identifier: OID, and a NULL parameter for RSA only.
        const Bytes alg = c.family == KAV_X509_SIGNER_ALGO_RSA ? seq({oid(c.oid), Bytes{0x05, 0x00}}) : seq({oid(c.oid)});
        Bytes der;
        {
            char label[64];
            uint8_t *d = nullptr;
            size_t n = 0;
            ASSERT_EQ(KavCPem_decode(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), label, sizeof label, &d,
                                     &n),
                      KAV_OK);
            der = take(d, n);
        }
        // The search includes the SEQUENCE header, so its length byte also rules out extra
        // parameters. For ecdsa-with-SHA256 the header is 30 0A, for an OID of 2 + 8 bytes; a NULL
        // after it would make it 30 0C, and the search would fail.
        EXPECT_TRUE(contains(der, alg));

        if (!tools) continue;
        Workdir w;
        const std::string file = w.file("req.pem", pem);
        std::string out;
        // RFC2253 formatting on its own prints bytes above 127 as escapes such as \C3\A9. Turning
        // esc_msb off keeps them raw, which the search for the unit name below relies on.
        EXPECT_TRUE(run("openssl req -in " + file + " -verify -noout -text -nameopt RFC2253,-esc_msb", &out)) << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
        EXPECT_NE(out.find(c.opensslAlg), std::string::npos) << out;
        EXPECT_NE(out.find("DNS:host.example, DNS:alt.host.example"), std::string::npos) << out;
        EXPECT_NE(out.find("CN=host.example"), std::string::npos) << out;
        EXPECT_NE(out.find("OU=R\xC3\xA9seau"), std::string::npos) << out;
        // This openssl has no -strict: the typed parse of -item is the strict
        // reading, the generic one shows the string types.
        EXPECT_TRUE(run("openssl asn1parse -strictpem -noout -item X509_REQ -in " + file, &out)) << out;
        EXPECT_TRUE(run("openssl asn1parse -strictpem -in " + file, &out)) << out;
        // Leaving out the first letter matches both "Error" and "error" in the tool's output.
        EXPECT_EQ(out.find("rror"), std::string::npos) << out;
        // Only the country is a PrintableString.
        size_t printable = 0, utf8 = 0;
        // The increment moves one character past each hit, so the next search cannot find the same
        // one again.
        for (size_t p = 0; (p = out.find("PRINTABLESTRING", p)) != std::string::npos; ++p) ++printable;
        for (size_t p = 0; (p = out.find("UTF8STRING", p)) != std::string::npos; ++p) ++utf8;
        EXPECT_EQ(printable, 1u) << out;
        // Seven subject fields are written and the country is the PrintableString, which leaves
        // six: common name, organization, unit, state, city and e-mail address.
        EXPECT_EQ(utf8, 6u) << out;
        EXPECT_NE(out.find("PRINTABLESTRING   :DE"), std::string::npos) << out;
    }
}

// The attributes element: empty without DNS names, one extensionRequest
// holding one subjectAltName of the names in order otherwise.
TEST(KavCCertRequest, WritesDnsNamesAsOneExtensionRequest) {
    Key key = loadKey("p256");
    const KavCCertSubject_t subject = subjectOf(kCn);
    Csr bare = makeCsr(key.get(), subject, nullptr, 0);
    ASSERT_NE(bare, nullptr);
    const Bytes info(bare->inhouse_csrinfo_der, bare->inhouse_csrinfo_der + bare->inhouse_csrinfo_der_len);
    // The attributes are the last element of the request info, so a request without DNS names must
    // end in the empty element A0 00.
    EXPECT_EQ(Bytes(info.end() - 2, info.end()), (Bytes{0xA0, 0x00}));
    EXPECT_EQ(bare->hash_algo, 23);
    EXPECT_TRUE(KavCCertRequest_verifySignature(bare.get()));

    Csr named = makeCsr(key.get(), subject, kDns, 2);
    ASSERT_NE(named, nullptr);
    const Bytes info2(named->inhouse_csrinfo_der, named->inhouse_csrinfo_der + named->inhouse_csrinfo_der_len);
    // Tag 0x82 is context tag 2, the dNSName choice of a GeneralName. The order of the two names
    // is part of the comparison.
    const Bytes san = seq({tlv(0x82, str("host.example")), tlv(0x82, str("alt.host.example"))});
    // From the outside in: the attributes element, one attribute with the extensionRequest OID,
    // its SET of values, the list of extensions, and one extension whose OCTET STRING wraps the
    // encoded name list. No critical flag stands between the extension's OID and its value.
    const Bytes attr =
        tlv(0xA0, seq({oid("1.2.840.113549.1.9.14"), tlv(0x31, seq({seq({oid("2.5.29.17"), tlv(0x04, san)})}))}));
    // Only the tail is compared, as long as the expected element, because what precedes it depends
    // on the key and the subject.
    EXPECT_EQ(Bytes(info2.end() - static_cast<ptrdiff_t>(attr.size()), info2.end()), attr);
}

// Requests openssl made: read, verified, and the names found.
TEST(KavCCertRequest, ReadsAndVerifiesOpensslRequests) {
    if (!haveOpenssl()) GTEST_SKIP() << "needs openssl";
    struct Case {
        const char *key;
        const char *digest;
        KavCX509SignerAlgo_t family;
        int32_t hash;
    };
    // The p384 row signs with SHA-512 on purpose: the hash that is read must come from the
    // signature algorithm, not from the size of the curve. Ed25519 has no digest option, so its
    // string is empty and adds nothing to the command.
    const Case cases[] = {{"rsa2048", "-sha384", KAV_X509_SIGNER_ALGO_RSA, 24},
                          {"p256", "-sha256", KAV_X509_SIGNER_ALGO_EC, 23},
                          {"p384", "-sha512", KAV_X509_SIGNER_ALGO_EC, 25},
                          {"ed25519", "", KAV_X509_SIGNER_ALGO_ED25519, 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        Workdir w;
        std::string out;
        ASSERT_TRUE(run(std::string("openssl req -new ") + c.digest + " -key '" +
                            kavtest::sourcePath(std::string("tests/data/x509/keys/") + c.key + ".key.pem") +
                            "' -subj '/CN=peer.example/O=Peer Org/C=FR' -addext subjectAltName=DNS:peer.example -out " +
                            w.path("req.pem"),
                        &out))
            << out;
        Csr csr = importPem(w.read("req.pem"));
        ASSERT_NE(csr, nullptr);
        EXPECT_TRUE(KavCCertRequest_verifySignature(csr.get()));
        EXPECT_EQ(csr->signer_algo, c.family);
        EXPECT_EQ(csr->hash_algo, c.hash);
        EXPECT_EQ(str0(csr->inhouse_subject.common_name), "peer.example");
        EXPECT_EQ(str0(csr->inhouse_subject.organization), "Peer Org");
        EXPECT_EQ(str0(csr->inhouse_subject.country), "FR");
        Key key = loadKey(c.key);
        // The key inside the request must match the key file byte for byte, so the parser has to
        // hand over openssl's encoding of it unchanged.
        EXPECT_EQ(Bytes(csr->inhouse_spki_der, csr->inhouse_spki_der + csr->inhouse_spki_der_len), spkiOf(key.get()));
    }
    // RSASSA-PSS is not taken.
    Workdir w;
    std::string out;
    ASSERT_TRUE(run("openssl req -new -key '" + kavtest::sourcePath("tests/data/x509/keys/rsa2048.key.pem") +
                        "' -subj /CN=pss.example -sigopt rsa_padding_mode:pss -out " + w.path("pss.pem"),
                    &out))
        << out;
    // The key is the same rsa2048 file that was accepted in the loop, so the padding scheme alone
    // accounts for the refusal. The status is "unsupported", not a format error, because the
    // request itself is well formed.
    importPem(w.read("pss.pem"), KAV_UNSUPPORTED);
}

// The signature covers the request info: one changed byte anywhere in it,
// or a signature from another key, and the check fails.
TEST(KavCCertRequest, SignatureCheckCatchesTampering) {
    for (const KeyKind &k : kKeyKinds) {
        SCOPED_TRACE(k.name);
        Key key = loadKey(k.name);
        Csr csr = makeCsr(key.get(), subjectOf(kCn, kOrg), kDns, 1);
        ASSERT_NE(csr, nullptr);
        // Without a passing check on the untouched request, the failures expected below would
        // prove nothing.
        ASSERT_TRUE(KavCCertRequest_verifySignature(csr.get()));
        // Tries a byte near the start, one in the middle and the last one, which belongs to the
        // DNS name. A second XOR with the same bit restores the byte, so each check sees a single
        // change.
        for (size_t at : {size_t{8}, csr->inhouse_csrinfo_der_len / 2, csr->inhouse_csrinfo_der_len - 1}) {
            csr->inhouse_csrinfo_der[at] ^= 0x01;
            EXPECT_FALSE(KavCCertRequest_verifySignature(csr.get())) << at;
            csr->inhouse_csrinfo_der[at] ^= 0x01;
        }
        // The request info is intact again at this point, so this failure can only come from the
        // altered signature.
        csr->inhouse_signature[csr->inhouse_signature_len / 2] ^= 0x40;
        EXPECT_FALSE(KavCCertRequest_verifySignature(csr.get()));
    }
    EXPECT_FALSE(KavCCertRequest_verifySignature(nullptr));
}

TEST(KavCCertRequest, RefusesBadArguments) {
    Key key = loadKey("p256");
    Key rsa = loadKey("rsa2048");
    Key pub = publicOnly(key.get());
    // Each text breaks one rule: C3 opens a two-byte UTF-8 sequence that never continues, DEU is
    // one letter too long, and the asterisk is not in the PrintableString alphabet. The empty name
    // is the counterpart that must be accepted.
    char badUtf8[] = "caf\xC3", longCountry[] = "DEU", starCountry[] = "D*", emptyCn[] = "";
    char badMail[] = "a\xFF@x";
    // The first entry is valid and the second is null, so the check has to reach beyond the first
    // name.
    const char *const nullDns[] = {"ok.example", nullptr};
    const char *const spaceDns[] = {"bad name.example"};
    // This is valid UTF-8, yet a dNSName is an IA5String and holds ASCII only. It is refused for
    // its character set, not for broken encoding.
    const char *const latinDns[] = {"caf\xC3\xA9.example"};
    const char *const emptyDns[] = {""};
    const KavCCertSubject_t good = subjectOf(kCn);
    struct Case {
        const char *name;
        const KavCKeyPair_t *key;
        KavCCertSubject_t subject;
        const char *const *dns;
        size_t count;
        int32_t hash;
        kav_c_status_t status;
    };
    // Each refused row departs from a valid call in one respect, so the status points at a single
    // rule. The hash limits depend on the key: 20 is refused for the EC key here, though the
    // round-trip test passes it with an Ed25519 key.
    const Case cases[] = {
        {"no common name", key.get(), subjectOf(nullptr, kOrg), nullptr, 0, 23, KAV_PARAM_ERR},
        {"null DNS name", key.get(), good, nullDns, 2, 23, KAV_PARAM_ERR},
        {"DNS names counted but null", key.get(), good, nullptr, 1, 23, KAV_PARAM_ERR},
        {"RSA with SHA-224", rsa.get(), good, nullptr, 0, 22, KAV_PARAM_ERR},
        {"EC with SHA-1", key.get(), good, nullptr, 0, 20, KAV_PARAM_ERR},
        {"public key only", pub.get(), good, nullptr, 0, 23, KAV_PARAM_ERR},
        {"name not UTF-8", key.get(), subjectOf(badUtf8), nullptr, 0, 23, KAV_PARAM_ERR},
        {"e-mail not UTF-8", key.get(), subjectOf(kCn, nullptr, nullptr, nullptr, nullptr, nullptr, badMail), nullptr,
         0, 23, KAV_PARAM_ERR},
        {"country of three letters", key.get(), subjectOf(kCn, nullptr, nullptr, longCountry), nullptr, 0, 23,
         KAV_PARAM_ERR},
        {"country not printable", key.get(), subjectOf(kCn, nullptr, nullptr, starCountry), nullptr, 0, 23,
         KAV_PARAM_ERR},
        {"DNS name with a space", key.get(), good, spaceDns, 1, 23, KAV_PARAM_ERR},
        {"DNS name beyond IA5", key.get(), good, latinDns, 1, 23, KAV_PARAM_ERR},
        {"empty DNS name", key.get(), good, emptyDns, 1, 23, KAV_PARAM_ERR},
        {"empty common name is a name", key.get(), subjectOf(emptyCn), nullptr, 0, 23, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a pointer that is not null, so the check below proves that a refused create
        // clears its output. Starting from null would hide a create that leaves it untouched.
        // Create must replace this marker in each case, because it is handed to destroy
        // afterwards.
        KavCCertRequest_t *csr = reinterpret_cast<KavCCertRequest_t *>(1);
        EXPECT_EQ(KavCCertRequest_create(c.key, &c.subject, c.dns, c.count, c.hash, &csr), c.status);
        if (c.status != KAV_OK) {
            EXPECT_EQ(csr, nullptr);
        }
        KavCCertRequest_destroy(csr);
    }
    KavCCertRequest_t *csr = nullptr;
    EXPECT_EQ(KavCCertRequest_create(nullptr, &good, nullptr, 0, 23, &csr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertRequest_create(key.get(), nullptr, nullptr, 0, 23, &csr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCertRequest_create(key.get(), &good, nullptr, 0, 23, nullptr), KAV_PARAM_ERR);
}

TEST(KavCCertRequest, BackendSelectors) {
    Key key = loadKey("p256");
    const KavCCertSubject_t good = subjectOf(kCn);
    KavCCertRequest_t *csr = nullptr;
    {
        // Descriptor 1 is standard output, where the message is expected. The block limits the
        // capture to this one call.
        kavtest::CaptureFd err(1);
        EXPECT_EQ(KavCCertRequest_createWithBackend(KAV_CERT_REQUEST_BACKEND_OPENSSL, key.get(), &good, nullptr, 0, 23,
                                                    &csr),
                  KAV_UNSUPPORTED);
        EXPECT_NE(err.text().find("KavCCertRequest_createWithBackend: KAV_CERT_REQUEST_BACKEND_OPENSSL requires "
                                  "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED"),
                  std::string::npos);
    }
    // The value 2 names no backend and gives a parameter error, whereas a known backend that is
    // not available gives "unsupported" above.
    EXPECT_EQ(KavCCertRequest_createWithBackend(static_cast<KavCCertRequestBackend_t>(2), key.get(), &good, nullptr, 0,
                                                23, &csr),
              KAV_PARAM_ERR);
    // Argument checks come before the selector.
    EXPECT_EQ(KavCCertRequest_createWithBackend(KAV_CERT_REQUEST_BACKEND_OPENSSL, nullptr, &good, nullptr, 0, 23, &csr),
              KAV_PARAM_ERR);
    ASSERT_EQ(KavCCertRequest_createWithBackend(KAV_CERT_REQUEST_BACKEND_INHOUSE, key.get(), &good, nullptr, 0, 23,
                                                &csr),
              KAV_OK);
    // From here on the handle owns the request, which frees csr to serve as the output of the
    // imports below.
    Csr made(csr);
    const std::string pem = csrPem(made.get());
    // Points into pem, so that string must stay alive and unchanged until the last import.
    const auto *p = reinterpret_cast<const uint8_t *>(pem.data());
    {
        kavtest::CaptureFd err(1);
        EXPECT_EQ(KavCCertRequest_importPemWithBackend(KAV_CERT_REQUEST_BACKEND_OPENSSL, p, pem.size(), &csr),
                  KAV_UNSUPPORTED);
        EXPECT_NE(err.text().find("KavCCertRequest_importPemWithBackend: KAV_CERT_REQUEST_BACKEND_OPENSSL requires "
                                  "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED"),
                  std::string::npos);
    }
    EXPECT_EQ(KavCCertRequest_importPemWithBackend(static_cast<KavCCertRequestBackend_t>(7), p, pem.size(), &csr),
              KAV_PARAM_ERR);
    // The OpenSSL selector alone would give "unsupported", so a parameter error here shows that
    // import also checks its arguments before it looks at the backend.
    EXPECT_EQ(KavCCertRequest_importPemWithBackend(KAV_CERT_REQUEST_BACKEND_OPENSSL, nullptr, 0, &csr), KAV_PARAM_ERR);
    ASSERT_EQ(KavCCertRequest_importPemWithBackend(KAV_CERT_REQUEST_BACKEND_INHOUSE, p, pem.size(), &csr), KAV_OK);
    KavCCertRequest_destroy(csr);
}

// Hand-made requests: the parser's structural rules, the algorithm table,
// and a BMPString common name that is stepped over.
TEST(KavCCertRequest, ParsesOnlyWellFormedRequests) {
    const Bytes cnName = name({{"2.5.4.3", 0x0C, "x.example"}});
    const Bytes ecAlg = seq({oid("1.2.840.10045.4.3.2")});
    const Bytes good = handMade(cnName, ecAlg);
    EXPECT_EQ(parseDer(good), KAV_OK);

    // The length 4 is given explicitly because the BMPString text contains zero bytes, at which a
    // plain literal would end. The organization comes after the name that is passed over, so
    // finding it shows that reading goes on.
    const Bytes bmp = handMade(name({{"2.5.4.3", 0x1E, std::string("\0x\0y", 4)}, {"2.5.4.10", 0x0C, "Org"}}), ecAlg);
    KavCCertRequest_t *csr = nullptr;
    ASSERT_EQ(kav_cert_request_parse_inhouse_der(bmp.data(), bmp.size(), &csr), KAV_OK);
    EXPECT_EQ(csr->inhouse_subject.common_name, nullptr);
    EXPECT_EQ(str0(csr->inhouse_subject.organization), "Org");
    KavCCertRequest_destroy(csr);

    const Bytes spki = p256Spki();
    Bytes truncated = good;
    // The outer length still counts the removed byte, so the request claims one byte more than the
    // buffer holds.
    truncated.pop_back();
    Bytes unusedBits = good;
    unusedBits[unusedBits.size() - 3] = 0x01;  // BIT STRING 03 03 01 30 00
    struct Case {
        const char *name;
        Bytes der;
        kav_c_status_t status;
    };
    // Three kinds of refusal are kept apart: a parameter error for a wrong tag, length or value,
    // KAV_LIST_END when an expected element is missing, and "unsupported" for a well-formed
    // algorithm that is not accepted, such as ECDSA with SHA-224.
    const Case cases[] = {
        {"truncated", truncated, KAV_PARAM_ERR},
        {"outer primitive", tlv(0x04, Bytes(good.begin() + 2, good.end())), KAV_PARAM_ERR},
        {"info primitive", seq({tlv(0x04, {0x00}), ecAlg, tlv(0x03, {0x00, 0x00})}), KAV_PARAM_ERR},
        {"key primitive",
         seq({seq({tlv(0x02, {0}), cnName, tlv(0x04, {0x01}), Bytes{0xA0, 0x00}}), ecAlg, tlv(0x03, {0x00, 0x00})}),
         KAV_PARAM_ERR},
        {"no key", seq({seq({tlv(0x02, {0}), cnName}), ecAlg, tlv(0x03, {0x00, 0x00})}), KAV_LIST_END},
        {"algorithm primitive", handMade(cnName, tlv(0x06, {0x2B, 0x65, 0x70})), KAV_PARAM_ERR},
        {"RSASSA-PSS", handMade(cnName, seq({oid("1.2.840.113549.1.1.10"), seq({})})), KAV_UNSUPPORTED},
        {"SHA-1 with RSA", handMade(cnName, seq({oid("1.2.840.113549.1.1.5"), Bytes{0x05, 0x00}})), KAV_UNSUPPORTED},
        {"ECDSA with SHA-224", handMade(cnName, seq({oid("1.2.840.10045.4.3.1")})), KAV_UNSUPPORTED},
        {"signature with unused bits", unusedBits, KAV_PARAM_ERR},
        {"name holding a NUL", handMade(name({{"2.5.4.3", 0x0C, std::string("a\0b", 3)}}), ecAlg), KAV_PARAM_ERR},
        {"no signature", seq({seq({tlv(0x02, {0}), cnName, spki, Bytes{0xA0, 0x00}}), ecAlg}), KAV_LIST_END},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDer(c.der), c.status);
    }
    EXPECT_EQ(kav_cert_request_parse_inhouse_der(nullptr, 0, &csr), KAV_PARAM_ERR);

    // The shape of RFC 2986 and nothing else.
    auto with = [](auto change) {
        RequestParts p;
        change(p);
        return p.build();
    };
    const Bytes rsaAlg = oid("1.2.840.113549.1.1.11");
    // The accepted rows mark the limits of the refused ones. RSA may carry a NULL parameter or
    // none, but not two; ECDSA may carry none at all. Version numbers are encoded one lower than
    // their name, so content 0 is version 1 and content 1 is the refused version 2. The byte FF is
    // -1, since an INTEGER is signed.
    const Case shapes[] = {
        {"as RFC 2986 draws it", with([](RequestParts &) {}), KAV_OK},
        {"no attributes", with([](RequestParts &p) { p.attributes.clear(); }), KAV_OK},
        {"RSA with a NULL parameter", with([&](RequestParts &p) { p.algorithm = rsaAlg, p.parameters = {0x05, 0x00}; }),
         KAV_OK},
        {"RSA without parameters", with([&](RequestParts &p) { p.algorithm = rsaAlg; }), KAV_OK},
        {"version 2", with([](RequestParts &p) { p.version = tlv(0x02, {1}); }), KAV_PARAM_ERR},
        {"version -1", with([](RequestParts &p) { p.version = tlv(0x02, {0xFF}); }), KAV_PARAM_ERR},
        {"version as OCTET STRING", with([](RequestParts &p) { p.version = tlv(0x04, {0}); }), KAV_PARAM_ERR},
        {"byte after the request", with([](RequestParts &p) { p.afterRequest = {0x00}; }), KAV_PARAM_ERR},
        {"request after the request", with([](RequestParts &p) { p.afterRequest = RequestParts{}.build(); }),
         KAV_PARAM_ERR},
        {"element after the signature", with([](RequestParts &p) { p.afterSignature = tlv(0x05, {}); }),
         KAV_PARAM_ERR},
        {"element after the attributes", with([](RequestParts &p) { p.afterAttributes = tlv(0x02, {1}); }),
         KAV_PARAM_ERR},
        {"attributes under another tag", with([](RequestParts &p) { p.attributes = {0xA1, 0x00}; }), KAV_PARAM_ERR},
        {"attributes as a SET", with([](RequestParts &p) { p.attributes = {0x31, 0x00}; }), KAV_PARAM_ERR},
        {"request as a SET", with([](RequestParts &p) { p.outerTag = 0x31; }), KAV_PARAM_ERR},
        {"request info as a SET", with([](RequestParts &p) { p.infoTag = 0x31; }), KAV_PARAM_ERR},
        {"algorithm as a SET", with([](RequestParts &p) { p.algTag = 0x31; }), KAV_PARAM_ERR},
        {"key as a SET", with([](RequestParts &p) { p.spki[0] = 0x31; }), KAV_PARAM_ERR},
        {"ECDSA with a NULL parameter", with([](RequestParts &p) { p.parameters = {0x05, 0x00}; }), KAV_PARAM_ERR},
        {"RSA with two parameters",
         with([&](RequestParts &p) { p.algorithm = rsaAlg, p.parameters = {0x05, 0x00, 0x05, 0x00}; }), KAV_PARAM_ERR},
    };
    for (const Case &c : shapes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDer(c.der), c.status);
    }
    // Text without a PEM block has a status of its own, separate from the parameter error for bad
    // DER.
    const std::string notPem = "hello";
    importPem(notPem, KAV_PEM_FORMAT_ERR);

    // Only a block labelled as a request is read as one.
    const struct {
        const char *label;
        kav_c_status_t status;
    } labels[] = {
        {"CERTIFICATE REQUEST", KAV_OK},
        {"NEW CERTIFICATE REQUEST", KAV_OK},
        {"CERTIFICATE", KAV_PEM_FORMAT_ERR},
        {"PUBLIC KEY", KAV_PEM_FORMAT_ERR},
        {"Certificate Request", KAV_PEM_FORMAT_ERR},
        {"CERTIFICATE REQUEST2", KAV_PEM_FORMAT_ERR},
    };
    // The body is the same valid request each time, so the label alone decides. It is compared in
    // full and with case: "Certificate Request" and a label with a trailing 2 are both refused.
    for (const auto &l : labels) {
        SCOPED_TRACE(l.label);
        importPem(pemOf(l.label, good), l.status);
        const std::string pem = pemOf(l.label, good);
        KavCCertRequest_t *viaBackend = nullptr;
        // The same text goes through the call that names its backend, which must give the same
        // status as the plain import above.
        EXPECT_EQ(KavCCertRequest_importPemWithBackend(KAV_CERT_REQUEST_BACKEND_INHOUSE,
                                                       reinterpret_cast<const uint8_t *>(pem.data()), pem.size(),
                                                       &viaBackend),
                  l.status);
        KavCCertRequest_destroy(viaBackend);
    }
}

// Requests `openssl req` made once (the fuzz target's seeds), so that both
// builds read and verify requests of another implementation.
TEST(KavCCertRequest, ReadsCommittedOpensslRequests) {
    struct Case {
        const char *file;
        KavCX509SignerAlgo_t family;
        int32_t hash;
        const char *cn;
        const char *other;  // organization, unit or e-mail address
        const char *key;
    };
    const Case cases[] = {
        {"rsa2048.der", KAV_X509_SIGNER_ALGO_RSA, 23, "rsa.example", "Kav", "rsa2048"},
        {"p256-san.der", KAV_X509_SIGNER_ALGO_EC, 23, "p256.example", nullptr, "p256"},
        {"p384.der", KAV_X509_SIGNER_ALGO_EC, 24, "p384.example", "a@p384.example", "p384"},
        {"ed25519-san.der", KAV_X509_SIGNER_ALGO_ED25519, 25, "ed.example", "Unit", "ed25519"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Bytes der;
        ASSERT_TRUE(kavtest::readFile(
            kavtest::sourcePath(std::string("fuzz/kavCCoreLib/sec/corpus/cert_request/") + c.file), &der));
        KavCCertRequest_t *raw = nullptr;
        ASSERT_EQ(kav_cert_request_parse_inhouse_der(der.data(), der.size(), &raw), KAV_OK);
        // The handle takes over the raw pointer as soon as parsing has succeeded, so a later
        // return from the test still releases the request.
        Csr csr(raw);
        EXPECT_TRUE(KavCCertRequest_verifySignature(csr.get()));
        EXPECT_EQ(csr->signer_algo, c.family);
        EXPECT_EQ(csr->hash_algo, c.hash);
        // A reference into the request, valid only while csr lives, so there is nothing to free
        // here.
        const KavCCertSubject_t &s = csr->inhouse_subject;
        EXPECT_EQ(str0(s.common_name), c.cn);
        // The extra text may stand in one of three subject fields, depending on the file, and a
        // match in one is enough. The p256 row has null here and leaves the check out.
        if (c.other != nullptr) {
            const std::string other = c.other;
            EXPECT_TRUE(str0(s.organization) == other || str0(s.organizational_unit) == other ||
                        str0(s.email_address) == other);
        }
        Key key = loadKey(c.key);
        EXPECT_EQ(Bytes(csr->inhouse_spki_der, csr->inhouse_spki_der + csr->inhouse_spki_der_len), spkiOf(key.get()));
        // Export gives back openssl's bytes exactly.
        const std::string pem = csrPem(csr.get());
        // Equality holds only if the parser keeps the encoding it was given. A request rebuilt
        // from its parsed fields could differ, for example in string types, and its signature
        // would then no longer fit.
        EXPECT_EQ(pem, pemOf("CERTIFICATE REQUEST", der));
    }
}
