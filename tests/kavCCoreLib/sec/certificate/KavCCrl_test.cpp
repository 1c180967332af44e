// tests/kavCCoreLib/sec/certificate/KavCCrl_test.cpp
#include "KavCCertTestUtil.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/sec/certificate/KavCCrl.h"

#include <algorithm>

using namespace certtest;

namespace {

// Tests how certificate revocation lists are parsed, queried and issued, using fixtures made with
// openssl and lists assembled by hand. Certificates and keys are loaded into owning handles, a
// list is parsed through parseAt against its issuer at a given time, and the result is asked for
// the status of a serial. CrlParts builds signed lists with one property changed, and the issuing
// tests feed generated DER back to the parser and to the openssl tool. Times are passed in as
// fixed values, so the results do not drift with the clock. A list has to be current both when it
// is parsed and when it is queried.
constexpr int64_t kAt = 1906502400;  // 2030-06-01, inside every fixture CRL's period

// Objects from the C interface need their own destroy call. Holding them in a unique_ptr releases
// them even when a failing ASSERT leaves the test early.
struct CertDeleter {
    void operator()(KavCCertificate_t *c) const { KavCCertificate_destroy(c); }
};
using Cert = std::unique_ptr<KavCCertificate_t, CertDeleter>;
struct CrlDeleter {
    void operator()(KavCCrl_t *c) const { KavCCrl_destroy(c); }
};
using Crl = std::unique_ptr<KavCCrl_t, CrlDeleter>;

// The import is checked with EXPECT because ASSERT needs a function returning void. A failure is
// reported under the fixture's name and the test goes on with whatever handle came back.
Cert load(const std::string &name) {
    const Bytes der = fixture("certs/" + name + ".der");
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_importDer(der.data(), der.size(), &c), KAV_OK) << name;
    return Cert(c);
}

Key loadKey(const std::string &rel) {
    const std::string pem = fixtureText(rel);
    KavCKeyPair_t *k = nullptr;
    EXPECT_EQ(KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), nullptr, &k),
              KAV_OK);
    return Key(k);
}

// Parses at an explicit time and returns the status for the caller to compare. With out set,
// ownership of the list moves to it; without out, the list is destroyed here, which suits cases
// where only the status counts.
kav_c_status_t parseAt(const Bytes &der, const KavCCertificate_t *issuer, int64_t now, Crl *out = nullptr) {
    KavCCrl_t *crl = nullptr;
    const kav_c_status_t st = KavCCrl_parseAt(der.data(), der.size(), issuer, now, &crl);
    if (st != KAV_OK) {
        // The pointer started as null, so this checks that a refused list leaves no object behind
        // for the caller to free or use.
        EXPECT_EQ(crl, nullptr);
    }
    if (out != nullptr) {
        out->reset(crl);
    } else {
        KavCCrl_destroy(crl);
    }
    return st;
}

// Returns the serial in the form the look-up takes it, so a certificate can be matched against the
// entries of a list.
Bytes serialOf(const KavCCertificate_t *c) {
    uint8_t buf[64];
    size_t len = 0;
    EXPECT_EQ(KavCCertificate_getSerial(c, buf, sizeof buf, &len), KAV_OK);
    return Bytes(buf, buf + len);
}

// Expects the look-up itself to succeed at kAt, so it fits only lists that are current then. Tests
// of expired or future lists call KavCCrl_getStatusAt directly to see its error.
KavCCertStatus_t statusOf(const KavCCrl_t *crl, const Bytes &serial, KavCRevocationReason_t *reason = nullptr) {
    KavCCertStatus_t st = KAV_CERT_STATUS_UNKNOWN;
    EXPECT_EQ(KavCCrl_getStatusAt(crl, serial.data(), serial.size(), kAt, &st, reason, nullptr), KAV_OK);
    return st;
}

bool contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Parts of a hand-made CRL, signed with the issuing CA's key.
struct CrlParts {
    // The INTEGER 1 means version 2, since versions are counted from zero. The "version 3" case
    // therefore writes 2.
    Bytes version = tlv(0x02, {1});
    // ecdsa-with-SHA256, which matches the hash number 23 that build signs with.
    Bytes alg = seq({oid("1.2.840.10045.4.3.2")});
    Bytes outerAlg;  // empty: alg
    Bytes issuer;
    // UTCTime (0x17) has a two-digit year and GeneralizedTime (0x18) a four-digit one. The default
    // list uses one of each, so the plain case covers the reading of both.
    Bytes thisUpdate = tlv(0x17, str("250101000000Z"));
    Bytes nextUpdate = tlv(0x18, str("20450101000000Z"));
    Bytes revoked;
    Bytes extensions;  // the whole [0] element, or empty
    Bytes trailing;

    // The signature is made after the caller's changes and covers the whole inner SEQUENCE with
    // its header. A list with a bad field thus still carries a signature over exactly those bytes,
    // and its refusal can be traced to the field. Parts left empty add nothing to the encoding.
    Bytes build(const KavCKeyPair_t *key) const {
        const Bytes tbs = seq({version, alg, issuer, thisUpdate, nextUpdate, revoked, extensions});
        uint8_t *sig = nullptr;
        size_t sig_len = 0;
        EXPECT_EQ(kav_keypair_sign_tbs(key, 23, tbs.data(), tbs.size(), &sig, &sig_len), KAV_OK);
        const Bytes signature = take(sig, sig_len);
        // The algorithm appears twice, inside the signed part and beside the signature. Changing
        // alg moves both copies together, while setting outerAlg makes them disagree. The 0 byte
        // before the signature is the BIT STRING's count of unused bits, and trailing lands
        // outside the outer SEQUENCE.
        return cat({seq({tbs, outerAlg.empty() ? alg : outerAlg, tlv(0x03, cat({Bytes{0}, signature}))}), trailing});
    }
};

}  // namespace

// The CRL `openssl ca -gencrl` made after revoking one leaf.
TEST(KavCCrl, ReadsOpensslCrls) {
    Cert intCa = load("int"), root = load("root"), revoked = load("leaf-revoked"), good = load("leaf-p256");
    Crl crl;
    ASSERT_EQ(parseAt(fixture("certs/int.crl.der"), intCa.get(), kAt, &crl), KAV_OK);
    EXPECT_EQ(crl->entry_count, 1u);
    KavCRevocationReason_t reason = KAV_REVOCATION_REASON_UNSPECIFIED;
    EXPECT_EQ(statusOf(crl.get(), serialOf(revoked.get()), &reason), KAV_CERT_STATUS_REVOKED);
    EXPECT_EQ(reason, KAV_REVOCATION_REASON_KEY_COMPROMISE);
    EXPECT_EQ(statusOf(crl.get(), serialOf(good.get())), KAV_CERT_STATUS_GOOD);
    uint64_t number = 0;
    EXPECT_TRUE(KavCCrl_getCrlNumber(crl.get(), &number));
    EXPECT_EQ(number, 1u);
    EXPECT_TRUE(KavCCrl_isIssuedBy(crl.get(), intCa.get()));
    EXPECT_FALSE(KavCCrl_isIssuedBy(crl.get(), root.get()));
    // The list is intact and current; only the certificate it is checked against is wrong, and
    // that is reported as a signature error.
    EXPECT_EQ(parseAt(fixture("certs/int.crl.der"), root.get(), kAt), KAV_CRL_SIGNATURE_ERR);

    Crl rootCrl;
    ASSERT_EQ(parseAt(fixture("certs/root.crl.der"), root.get(), kAt, &rootCrl), KAV_OK);
    // A list without revoked certificates is valid and parses to zero entries.
    EXPECT_EQ(rootCrl->entry_count, 0u);

    // Past nextUpdate the list is refused when parsed, and a list parsed
    // earlier answers no look-up any more.
    const int64_t later = crl->next_update + 1;
    EXPECT_EQ(parseAt(fixture("certs/int.crl.der"), intCa.get(), later), KAV_CRL_EXPIRED_ERR);
    const Bytes serial = serialOf(good.get());
    KavCCertStatus_t st = KAV_CERT_STATUS_UNKNOWN;
    // The end of the period is inclusive: a look-up at next_update itself still succeeds, and one
    // second later it returns KAV_CRL_EXPIRED_ERR.
    EXPECT_EQ(KavCCrl_getStatusAt(crl.get(), serial.data(), serial.size(), crl->next_update, &st, nullptr, nullptr),
              KAV_OK);
    EXPECT_EQ(KavCCrl_getStatusAt(crl.get(), serial.data(), serial.size(), later, &st, nullptr, nullptr),
              KAV_CRL_EXPIRED_ERR);
}

// Lists openssl made that verify under a CA's key and still must not be
// trusted (RFC 5280 6.3.3): one naming another CA as its issuer, one from a
// CA whose keyUsage lacks cRLSign, one whose thisUpdate lies a year after
// the moment it is judged at.
TEST(KavCCrl, RefusesListsTheirIssuerMayNotVouchFor) {
    Cert intCa = load("int"), other = load("other"), noCrlSign = load("intnocrl");
    constexpr int64_t kFutureThisUpdate = 1938038400;  // 2031-06-01, int-future.crl's thisUpdate
    // int-othername.crl is tried against both CAs. Under the signing CA the signature holds but
    // the name does not match; under the named CA the name matches but the signature does not
    // hold. Either way the answer is KAV_CRL_SIGNATURE_ERR. The last two rows pin the start of the
    // period: one second before thisUpdate is refused, thisUpdate itself is accepted.
    const struct {
        const char *name;
        const char *file;
        const KavCCertificate_t *issuer;
        int64_t at;
        kav_c_status_t status;
    } cases[] = {
        {"signed with the CA's key, naming another CA", "int-othername.crl", intCa.get(), kAt,
         KAV_CRL_SIGNATURE_ERR},
        {"the CA it names did not sign it", "int-othername.crl", other.get(), kAt, KAV_CRL_SIGNATURE_ERR},
        {"its issuer's keyUsage lacks cRLSign", "intnocrl.crl", noCrlSign.get(), kAt, KAV_CRL_SIGNATURE_ERR},
        {"thisUpdate a year ahead", "int-future.crl", intCa.get(), kAt, KAV_CRL_EXPIRED_ERR},
        {"thisUpdate a second ahead", "int-future.crl", intCa.get(), kFutureThisUpdate - 1, KAV_CRL_EXPIRED_ERR},
        {"judged at its thisUpdate", "int-future.crl", intCa.get(), kFutureThisUpdate, KAV_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseAt(fixture(std::string("certs/") + c.file + ".der"), c.issuer, c.at), c.status);
    }
    // A list parsed once it is current answers nothing for a time before it.
    Crl future;
    ASSERT_EQ(parseAt(fixture("certs/int-future.crl.der"), intCa.get(), kFutureThisUpdate, &future), KAV_OK);
    // The choice of serial does not matter here, since only the returned status code is compared
    // and not the certificate status.
    const Bytes serial{0x10, 0x01};
    KavCCertStatus_t st = KAV_CERT_STATUS_UNKNOWN;
    EXPECT_EQ(KavCCrl_getStatusAt(future.get(), serial.data(), serial.size(), kFutureThisUpdate, &st, nullptr, nullptr),
              KAV_OK);
    EXPECT_EQ(KavCCrl_getStatusAt(future.get(), serial.data(), serial.size(), kAt, &st, nullptr, nullptr),
              KAV_CRL_EXPIRED_ERR);
}

// Issues the same two entries under three kinds of key, looks for exact byte patterns in the DER
// and then parses the result back. The parser alone would not show an encoding slip that writer
// and reader share, which is why the raw bytes are searched as well.
TEST(KavCCrl, IssuesCrlsThatParseBack) {
    Cert intCa = load("int"), root = load("root"), selfEd = load("self-ed25519"), p256 = load("leaf-p256");
    Key intKey = loadKey("certs/int.key.pem"), rootKey = loadKey("certs/root.key.pem"),
        edKey = loadKey("keys/ed25519.key.pem");
    const Bytes leafSerial = serialOf(p256.get());
    // The top bit is set, so as a DER INTEGER this serial needs a leading zero byte to stay
    // positive: 80 00 becomes 02 03 00 80 00. Look-ups still use the two bytes without that zero.
    const uint8_t highBit[] = {0x80, 0x00};
    // The entries only point at the serial bytes, so leafSerial and highBit have to stay alive
    // while lists are generated from them.
    const KavCCrlEntry_t entries[] = {
        {leafSerial.data(), leafSerial.size(), 1900000000, KAV_REVOCATION_REASON_KEY_COMPROMISE},
        {highBit, sizeof highBit, 1900000001, KAV_REVOCATION_REASON_UNSPECIFIED},
    };
    const struct {
        const char *name;
        const KavCKeyPair_t *key;
        const KavCCertificate_t *issuer;
        int32_t hash;
    } issuers[] = {
        {"P-256 CA", intKey.get(), intCa.get(), 23},
        {"RSA root, SHA-384", rootKey.get(), root.get(), 24},
        {"Ed25519", edKey.get(), selfEd.get(), 0},
    };
    for (const auto &is : issuers) {
        SCOPED_TRACE(is.name);
        uint8_t *der = nullptr;
        size_t len = 0;
        // The two times are thisUpdate and nextUpdate, 2030-01-01 and 2032-01-01, so kAt falls
        // inside the period. The 0 after the hash is the CRL number.
        ASSERT_EQ(KavCCrl_generateNumbered(is.key, is.issuer, entries, 2, 1893456000, 1956528000, is.hash, 0, &der,
                                           &len),
                  KAV_OK);
        const Bytes crlDer = take(der, len);
        // The issuer's subject, byte for byte; serial 80 00 as INTEGER 00 80 00; cRLNumber 0.
        uint8_t *subject = nullptr;
        size_t subjectLen = 0;
        ASSERT_EQ(kav_certificate_get_subject_name_der(is.issuer, &subject, &subjectLen), KAV_OK);
        EXPECT_TRUE(contains(crlDer, take(subject, subjectLen)));
        EXPECT_TRUE(contains(crlDer, Bytes{0x02, 0x03, 0x00, 0x80, 0x00}));
        // The OCTET STRING follows the OID directly. A critical flag would stand between the two,
        // so the match also shows that the CRL number is not marked critical.
        EXPECT_TRUE(contains(crlDer, cat({oid("2.5.29.20"), tlv(0x04, Bytes{0x02, 0x01, 0x00})})));
        Crl crl;
        ASSERT_EQ(parseAt(crlDer, is.issuer, kAt, &crl), KAV_OK);
        // Starts at 9 so that the 0 expected below must have been written by the call and cannot
        // be a leftover initial value.
        uint64_t number = 9;
        EXPECT_TRUE(KavCCrl_getCrlNumber(crl.get(), &number));
        EXPECT_EQ(number, 0u);
        KavCRevocationReason_t reason = KAV_REVOCATION_REASON_UNSPECIFIED;
        EXPECT_EQ(statusOf(crl.get(), leafSerial, &reason), KAV_CERT_STATUS_REVOKED);
        EXPECT_EQ(reason, KAV_REVOCATION_REASON_KEY_COMPROMISE);
        EXPECT_EQ(statusOf(crl.get(), Bytes(highBit, highBit + 2)), KAV_CERT_STATUS_REVOKED);
        // 80 is a prefix of the revoked serial 80 00. It has to come back as good, so a look-up
        // must compare lengths as well as bytes.
        EXPECT_EQ(statusOf(crl.get(), Bytes{0x80}), KAV_CERT_STATUS_GOOD);
        EXPECT_EQ(crl->entries[1].reason, KAV_REVOCATION_REASON_UNSPECIFIED);
        EXPECT_EQ(crl->entries[0].revoked_at, 1900000000);
    }

    // The plain form numbers the list with its thisUpdate and still names its issuer's key.
    uint8_t *der = nullptr;
    size_t len = 0;
    ASSERT_EQ(KavCCrl_generate(intKey.get(), intCa.get(), nullptr, 0, 1893456000, 1956528000, 23, &der, &len), KAV_OK);
    const Bytes plain = take(der, len);
    Crl crl;
    ASSERT_EQ(parseAt(plain, intCa.get(), kAt, &crl), KAV_OK);
    uint64_t number = 0;
    EXPECT_TRUE(KavCCrl_getCrlNumber(crl.get(), &number));
    EXPECT_EQ(number, 1893456000u);
    EXPECT_TRUE(contains(plain, oid("2.5.29.35")));

    // Refusals.
    KavCKeyPair_t *pub = nullptr;
    ASSERT_EQ(KavCCertificate_getPublicKey(intCa.get(), &pub), KAV_OK);
    Key pubKey(pub);
    // Each refusal has one thing wrong: a key without its private half, a hash number that is not
    // accepted, a count of 1 with no entries, and a backend that is not available.
    EXPECT_EQ(KavCCrl_generate(pub, intCa.get(), nullptr, 0, 0, 1, 23, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCrl_generate(rootKey.get(), root.get(), nullptr, 0, 0, 1, 20, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCrl_generate(intKey.get(), intCa.get(), nullptr, 1, 0, 1, 23, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCrl_generateWithBackend(KAV_CRL_BACKEND_OPENSSL, intKey.get(), intCa.get(), nullptr, 0, 0, 1, 23,
                                          &der, &len),
              KAV_UNSUPPORTED);
}

// openssl takes the lists issued here: its own CRL check finds the
// revoked leaf through our issuer name and authority key identifier.
TEST(KavCCrl, OpensslAcceptsIssuedCrls) {
    std::string version;
    if (!kavtest::canRunTools() || !kavtest::runCommand("openssl version", "", &version)) GTEST_SKIP() << "needs openssl";
    Cert intCa = load("int"), p256 = load("leaf-p256");
    Key intKey = loadKey("certs/int.key.pem");
    const Bytes serial = serialOf(p256.get());
    const KavCCrlEntry_t entry{serial.data(), serial.size(), 1893456000, KAV_REVOCATION_REASON_SUPERSEDED};
    uint8_t *der = nullptr;
    size_t len = 0;
    ASSERT_EQ(KavCCrl_generateNumbered(intKey.get(), intCa.get(), &entry, 1, 1893456000, 1956528000, 23, 42, &der,
                                       &len),
              KAV_OK);
    kavtest::TempDir dir;
    // Writes the bytes as a PEM file in the temporary directory and returns its path in single
    // quotes, ready to be pasted into a shell command.
    auto pem = [&](const std::string &file, const char *label, const Bytes &bytes) {
        uint8_t *text = nullptr;
        size_t textLen = 0;
        EXPECT_EQ(KavCPem_encode(label, bytes.data(), bytes.size(), &text, &textLen), KAV_OK);
        EXPECT_TRUE(kavtest::writeFile(dir.file(file), text, textLen));
        kav_mem_free(text);
        return "'" + dir.file(file) + "'";
    };
    const std::string crl = pem("crl.pem", "X509 CRL", take(der, len));
    const std::string ca = pem("int.pem", "CERTIFICATE", fixture("certs/int.der"));
    const std::string root = pem("root.pem", "CERTIFICATE", fixture("certs/root.der"));
    std::string out;
    // The verdict is searched for in the captured text, so the error stream is merged into the
    // output.
    ASSERT_TRUE(kavtest::runCommand("openssl crl -in " + crl + " -CAfile " + ca + " -noout -text 2>&1", "", &out));
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("X509v3 CRL Number: \n                42"), std::string::npos) << out;
    EXPECT_NE(out.find("Superseded"), std::string::npos) << out;
    // The -attime value equals kAt, which keeps the check independent of today's date. -crl_check
    // looks only at the leaf's revocation, so no list from the root is needed.
    const std::string verify = "openssl verify -attime 1906502400 -crl_check -CRLfile " + crl + " -CAfile " + root +
                               " -untrusted " + ca + " ";
    // openssl exits with a failure for a revoked certificate, which is the wanted outcome here.
    // The trailing "true" hides that exit code and the verdict is read from the text.
    kavtest::runCommand(verify + pem("leaf.pem", "CERTIFICATE", fixture("certs/leaf-p256.der")) + " 2>&1; true", "",
                        &out);
    // Error 23 is openssl's "certificate revoked". A list it could not match to the issuer would
    // give a different error, so this also proves that the list was found.
    EXPECT_NE(out.find("error 23 "), std::string::npos) << out;
    // The counterpart: a leaf that is not on the list passes with the same options, so the failure
    // above comes from the entry and not from the list or the chain.
    kavtest::runCommand(verify + pem("other.pem", "CERTIFICATE", fixture("certs/leaf-rsa2048.der")) + " 2>&1; true",
                        "", &out);
    EXPECT_NE(out.find(": OK"), std::string::npos) << out;
}

// Starts from a list that is accepted and changes one thing per case, so each status belongs to
// that change. Truncated input and the argument checks of the parse calls follow.
TEST(KavCCrl, RefusesMalformedAndUnprocessableLists) {
    Cert intCa = load("int"), root = load("root");
    Key intKey = loadKey("certs/int.key.pem"), otherKey = loadKey("keys/p256.key.pem");
    const Bytes issuerName = Bytes(intCa->inhouse_dec->subject_der,
                                   intCa->inhouse_dec->subject_der + intCa->inhouse_dec->subject_der_len);
    // The extensions sit in an explicit [0] element that wraps a SEQUENCE, so both layers are
    // added here.
    auto exts = [](std::initializer_list<Bytes> list) { return tlv(0xA0, seq(list)); };
    auto with = [&](auto change, const KavCKeyPair_t *key = nullptr) {
        CrlParts p;
        p.issuer = issuerName;
        change(p);
        return p.build(key != nullptr ? key : intKey.get());
    };
    // One revoked entry, serial 5, with a critical invalidity date. The entry is well formed, but
    // the whole list is refused because a critical entry extension may not be passed over.
    const Bytes entryCritical = seq({seq({tlv(0x02, {5}), tlv(0x17, str("250101000000Z")),
                                          seq({extension("2.5.29.24", true, tlv(0x18, str("20250101000000Z")))})})});
    // Critical extensions are not refused as such: the authority key identifier passes, while the
    // issuing distribution point and the delta indicator do not. The times are set tightly around
    // kAt, which is midnight: a nextUpdate of 23:59:59 the day before has expired by one second,
    // and a thisUpdate equal to kAt is accepted.
    const struct {
        const char *name;
        Bytes der;
        kav_c_status_t status;
    } cases[] = {
        {"plain", with([](CrlParts &) {}), KAV_OK},
        {"critical authority key identifier",
         with([&](CrlParts &p) { p.extensions = exts({extension("2.5.29.35", true, seq({tlv(0x80, {1, 2})}))}); }),
         KAV_OK},
        {"critical issuing distribution point",
         with([&](CrlParts &p) { p.extensions = exts({extension("2.5.29.28", true, seq({}))}); }), KAV_FORMAT_ERR},
        {"critical delta CRL indicator",
         with([&](CrlParts &p) { p.extensions = exts({extension("2.5.29.27", true, tlv(0x02, {1}))}); }),
         KAV_FORMAT_ERR},
        {"two CRL numbers", with([&](CrlParts &p) {
             // Either number would be fine alone, so it is the repetition that makes the list
             // malformed.
             p.extensions = exts({extension("2.5.29.20", false, tlv(0x02, {1})),
                                  extension("2.5.29.20", false, tlv(0x02, {2}))});
         }),
         KAV_FORMAT_ERR},
        {"negative CRL number",
         with([&](CrlParts &p) { p.extensions = exts({extension("2.5.29.20", false, tlv(0x02, {0xFF}))}); }),
         KAV_FORMAT_ERR},
        {"critical entry extension", with([&](CrlParts &p) { p.revoked = entryCritical; }), KAV_FORMAT_ERR},
        {"no nextUpdate", with([](CrlParts &p) { p.nextUpdate.clear(); }), KAV_FORMAT_ERR},
        {"algorithms differ", with([](CrlParts &p) { p.outerAlg = seq({oid("1.2.840.10045.4.3.3")}); }),
         KAV_FORMAT_ERR},
        {"SHA-1 signature", with([](CrlParts &p) { p.alg = seq({oid("1.2.840.10045.4.1")}); }), KAV_FORMAT_ERR},
        {"version 3", with([](CrlParts &p) { p.version = tlv(0x02, {2}); }), KAV_FORMAT_ERR},
        {"byte after the list", with([](CrlParts &p) { p.trailing = {0}; }), KAV_FORMAT_ERR},
        {"signed by another key", with([](CrlParts &) {}, otherKey.get()), KAV_CRL_SIGNATURE_ERR},
        {"nextUpdate passed", with([](CrlParts &p) { p.nextUpdate = tlv(0x17, str("300531235959Z")); }),
         KAV_CRL_EXPIRED_ERR},
        {"thisUpdate a year ahead", with([](CrlParts &p) { p.thisUpdate = tlv(0x17, str("310601000000Z")); }),
         KAV_CRL_EXPIRED_ERR},
        {"thisUpdate now", with([](CrlParts &p) { p.thisUpdate = tlv(0x17, str("300601000000Z")); }), KAV_OK},
        {"names the root as its issuer", with([&](CrlParts &p) {
             // The signature is still made with the intermediate's key, so only the comparison of
             // issuer and subject names can refuse this list.
             p.issuer = Bytes(root->inhouse_dec->subject_der,
                              root->inhouse_dec->subject_der + root->inhouse_dec->subject_der_len);
         }),
         KAV_CRL_SIGNATURE_ERR},
        {"issuer name in other string types (names compare byte for byte)", with([](CrlParts &p) {
             p.issuer = name({{"2.5.4.3", 0x13, "Kav Test Issuing CA"}, {"2.5.4.10", 0x13, "Kav Test"},
                              {"2.5.4.11", 0x13, "Issuing"}, {"2.5.4.6", 0x13, "DE"}});
         }),
         KAV_CRL_SIGNATURE_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseAt(c.der, intCa.get(), kAt), c.status);
    }
    // Every prefix of a real list fails cleanly.
    const Bytes real = fixture("certs/int.crl.der");
    // Starts at 1 because a length of zero is a parameter error of its own, checked below.
    for (size_t n = 1; n < real.size(); ++n) {
        EXPECT_NE(parseAt(Bytes(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(n)), intCa.get(), kAt),
                  KAV_OK);
    }
    KavCCrl_t *out = nullptr;
    EXPECT_EQ(KavCCrl_parse(real.data(), 0, intCa.get(), &out), KAV_PARAM_ERR);
    // A backend that exists but is not available gives KAV_UNSUPPORTED, whereas the number 3 is
    // refused as a bad parameter.
    EXPECT_EQ(KavCCrl_parseWithBackend(KAV_CRL_BACKEND_OPENSSL, real.data(), real.size(), intCa.get(), &out),
              KAV_UNSUPPORTED);
    EXPECT_EQ(KavCCrl_parseWithBackend(static_cast<KavCCrlBackend_t>(3), real.data(), real.size(), intCa.get(), &out),
              KAV_PARAM_ERR);
}
