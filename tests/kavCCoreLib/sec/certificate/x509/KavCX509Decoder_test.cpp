// tests/kavCCoreLib/sec/certificate/x509/KavCX509Decoder_test.cpp
#include "../KavCCertTestUtil.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

using namespace certtest;

namespace {

// Runs the X.509 decoder over stored, hand-built and damaged certificates and compares the status
// and decoded fields with known answers. Certificates go through parse, which checks that a
// refusal leaves no object behind, then either hands the decoder to a Decoded or destroys it at
// once; the deleter here ties the C destroy function to that unique_ptr. Stored files are checked
// field by field against text blocks from expectedFields, where a null pointer and a missing key
// both become "<absent>" so that they compare equal. Hand-built certificates start from a default
// CertParts that a lambda alters, which lets a status be traced to the alteration.
struct DecDeleter {
    void operator()(KavCX509Decoder_t *d) const { KavCX509Decoder_destroy(d); }
};
using Decoded = std::unique_ptr<KavCX509Decoder_t, DecDeleter>;

// Gives back the status rather than asserting on it, so the same helper serves accepted and
// refused input. With out set, the caller owns the decoder afterwards; after a failure out holds
// null, even if it held a decoder before.
kav_c_status_t parse(const Bytes &der, Decoded *out = nullptr) {
    KavCX509Decoder_t *d = nullptr;
    const kav_c_status_t st = KavCX509Decoder_parse(der.data(), der.size(), &d);
    if (st != KAV_OK) {
        // A failed parse must leave the pointer null: callers have nothing to free then, and a
        // partly filled record must not escape.
        EXPECT_EQ(d, nullptr);
    }
    if (out != nullptr) {
        out->reset(d);
    } else {
        KavCX509Decoder_destroy(d);
    }
    return st;
}

// Copies the strings into a vector, so the result stays valid after the decoder is destroyed and
// can be compared with == in one step. A count of zero gives an empty vector.
std::vector<std::string> list(const KavCX509Decoder_t *d, KavCX509ListKind_t kind) {
    const char *const *items = nullptr;
    size_t count = 0;
    EXPECT_EQ(KavCX509Decoder_getList(d, kind, &items, &count), KAV_OK);
    return std::vector<std::string>(items, items + count);
}

// The marker is the same one that one() returns for a missing key. A null field therefore matches
// a missing line, while a field that is present but empty does not.
std::string orEmpty(const char *s) { return s == nullptr ? "<absent>" : s; }

// The blocks of fields.txt, as python3's cryptography decoded the files.
std::vector<std::multimap<std::string, std::string>> expectedFields() {
    // A multimap per certificate, because keys such as policy or san_uri may repeat. Equal keys
    // keep their insertion order, so all() returns the values in file order.
    std::vector<std::multimap<std::string, std::string>> out;
    std::istringstream in(fixtureText("fields.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        // Splits at the first space only, so a value may itself contain spaces: "subject.cn Some
        // Name" gives the key "subject.cn" and the value "Some Name". A line without a space is
        // all key and has an empty value.
        const std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
        // A cert line opens a new block and is then stored in it as well, which is how the test
        // finds the file name. The block must be opened before the insert below; lines ahead of
        // the first cert line are dropped.
        if (key == "cert") out.emplace_back();
        if (!out.empty()) out.back().emplace(key, value);
    }
    return out;
}

// Returns an empty vector for an unknown key, which equals what list() gives for a list without
// entries.
std::vector<std::string> all(const std::multimap<std::string, std::string> &m, const std::string &key) {
    std::vector<std::string> v;
    for (auto [it, end] = m.equal_range(key); it != end; ++it) v.push_back(it->second);
    return v;
}

// Meant for keys that occur once per block. For a repeated key, find may return any of the equal
// entries, so those go through all().
std::string one(const std::multimap<std::string, std::string> &m, const std::string &key) {
    auto it = m.find(key);
    return it == m.end() ? "<absent>" : it->second;
}

Bytes certificateFile(const std::string &name) {
    // rfind with position 0 is a prefix test. Names with this prefix are PEM text in the shared
    // tls directory and must be decoded to DER first; other names are read from certs as they are.
    if (name.rfind("rfc8448", 0) == 0) {
        std::string pem;
        EXPECT_TRUE(kavtest::readFile(kavtest::sharedDataPath("tls/" + name), &pem));
        char label[64];
        uint8_t *der = nullptr;
        size_t len = 0;
        EXPECT_EQ(KavCPem_decode(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), label, sizeof label, &der,
                                 &len),
                  KAV_OK);
        // A failed PEM decode ends as empty Bytes, which the calling test stops on before it
        // parses.
        return der == nullptr ? Bytes() : take(der, len);
    }
    return fixture("certs/" + name);
}

// The signature algorithm OIDs and what the decoder makes of them.
const std::map<std::string, std::pair<KavCX509SignerAlgo_t, int32_t>> kSigOids = {
    {"1.2.840.113549.1.1.4", {KAV_X509_SIGNER_ALGO_RSA, 10}},
    {"1.2.840.113549.1.1.5", {KAV_X509_SIGNER_ALGO_RSA, 20}},
    {"1.2.840.113549.1.1.11", {KAV_X509_SIGNER_ALGO_RSA, 23}},
    {"1.2.840.113549.1.1.12", {KAV_X509_SIGNER_ALGO_RSA, 24}},
    {"1.2.840.10045.4.1", {KAV_X509_SIGNER_ALGO_EC, 20}},
    {"1.2.840.10045.4.3.2", {KAV_X509_SIGNER_ALGO_EC, 23}},
    {"1.2.840.10045.4.3.3", {KAV_X509_SIGNER_ALGO_EC, 24}},
    {"1.3.101.112", {KAV_X509_SIGNER_ALGO_ED25519, 25}},
    {"1.2.840.113549.1.1.10", {KAV_X509_SIGNER_ALGO_RSA_PSS, 23}},
};

}  // namespace

// Every field the decoder gives, against python3's cryptography on the same
// files: the openssl-made chains, the hand-built one with unique
// identifiers, and the RFC 8448 certificates.
TEST(KavCX509Decoder, FieldsAgreeWithCryptography) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "needs the shared test data";
    const auto blocks = expectedFields();
    // Without a lower bound, an empty or shortened fields.txt would let the loop below pass while
    // checking little or nothing.
    ASSERT_GE(blocks.size(), 25u);
    size_t decodedCount = 0;
    for (const auto &f : blocks) {
        std::string file = one(f, "cert");
        SCOPED_TRACE(file);
        // The suffix is 8 characters long, and the size check keeps the subtraction from wrapping
        // around on shorter names. It is a mark in fields.txt, not part of the file name, so it is
        // cut off before the file is opened.
        const bool trimmed = file.size() > 8 && file.compare(file.size() - 8, 8, ":trimmed") == 0;
        if (trimmed) file.resize(file.size() - 8);
        Bytes der = certificateFile(file);
        ASSERT_FALSE(der.empty());
        if (trimmed) {
            // The file carries bytes after the certificate: refused as it is.
            EXPECT_EQ(parse(der), KAV_PARAM_ERR);
            // Exactly two bytes follow the certificate in these files. Cutting them leaves the
            // bare certificate, to which the expected fields in the block apply.
            der.resize(der.size() - 2);
        }
        Decoded d;
        const kav_c_status_t st = parse(der, &d);
        // This must come before the assertion of KAV_OK, since the refusal is the expected result
        // and there is no decoder whose fields could be compared. The file is not counted in
        // decodedCount either.
        if (file == "leaf-critical.der") {
            EXPECT_EQ(st, KAV_UNSUPPORTED) << "a critical extension nobody here processes";
            continue;
        }
        ASSERT_EQ(st, KAV_OK);
        ++decodedCount;
        EXPECT_EQ(kavtest::hexOf(d->serial, d->serial_len), one(f, "serial"));
        // Pointers to members let one table serve both names: "cn" is looked up as subject.cn and
        // as issuer.cn and compared with common_name of the matching structure. A new name field
        // needs one more row here.
        const std::pair<const char *, char *KavCCertSubject_t::*> fields[] = {
            {"cn", &KavCCertSubject_t::common_name},     {"o", &KavCCertSubject_t::organization},
            {"ou", &KavCCertSubject_t::organizational_unit}, {"c", &KavCCertSubject_t::country},
            {"st", &KavCCertSubject_t::state},           {"l", &KavCCertSubject_t::locality},
            {"email", &KavCCertSubject_t::email_address},
        };
        for (const auto &[key, member] : fields) {
            EXPECT_EQ(orEmpty(d->subject.*member), one(f, std::string("subject.") + key)) << key;
            EXPECT_EQ(orEmpty(d->issuer.*member), one(f, std::string("issuer.") + key)) << key;
        }
        EXPECT_EQ(std::to_string(d->not_before), one(f, "not_before"));
        EXPECT_EQ(std::to_string(d->not_after), one(f, "not_after"));
        auto sig = kSigOids.find(one(f, "signature_oid"));
        // Has to be an ASSERT, because the next lines dereference the iterator. A signature OID
        // that is new to fields.txt needs an entry in kSigOids.
        ASSERT_NE(sig, kSigOids.end()) << one(f, "signature_oid");
        EXPECT_EQ(d->signer_algo, sig->second.first);
        EXPECT_EQ(d->hash_algo, sig->second.second);
        // The digests cover exactly the range given by pointer and length, so a start or an end
        // that is off by one byte changes the result. The same holds for the two ranges below.
        EXPECT_EQ(sha256Hex(Bytes(d->spki_der, d->spki_der + d->spki_der_len)), one(f, "spki_sha256"));
        EXPECT_EQ(sha256Hex(Bytes(d->tbs_der, d->tbs_der + d->tbs_der_len)), one(f, "tbs_sha256"));
        EXPECT_EQ(sha256Hex(Bytes(d->signature, d->signature + d->signature_len)), one(f, "signature_sha256"));
        // Starts at 99 so that a call which leaves the argument untouched is compared as "99" with
        // the path_len of the file, instead of passing on a leftover default.
        int32_t pathLen = 99;
        EXPECT_EQ(KavCX509Decoder_isCa(d.get(), &pathLen), one(f, "is_ca") == "1");
        EXPECT_EQ(std::to_string(pathLen), one(f, "path_len"));
        uint32_t ku = 0;
        const bool hasKu = KavCX509Decoder_getKeyUsage(d.get(), &ku);
        // The return value tells whether the extension is there, so a missing keyUsage is kept
        // apart from one with no bits set.
        EXPECT_EQ(hasKu ? std::to_string(ku) : "<absent>", one(f, "key_usage"));
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_EXT_KEY_USAGE), all(f, "eku"));
        // The critical flag is compared only where the certificate lists extended key usages.
        if (!all(f, "eku").empty()) {
            EXPECT_EQ(KavCX509Decoder_isExtKeyUsageCritical(d.get()), one(f, "eku_critical") == "1");
        }
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_POLICIES), all(f, "policy"));
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_SAN_EMAILS), all(f, "san_email"));
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_SAN_URIS), all(f, "san_uri"));
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_CRL_DISTRIBUTION_POINTS), all(f, "crl_dp"));
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_OCSP_URIS), all(f, "ocsp"));
        EXPECT_EQ(list(d.get(), KAV_X509_LIST_CA_ISSUER_URIS), all(f, "ca_issuer"));
        // An unprocessed critical extension makes the parse fail with KAV_UNSUPPORTED, so a
        // decoder that was handed out must have nothing in this list.
        EXPECT_TRUE(list(d.get(), KAV_X509_LIST_UNHANDLED_CRITICAL).empty());
    }
    // Counts certificates that were really decoded, so blocks that leave the loop early cannot
    // make up the number.
    EXPECT_GE(decodedCount, 25u);
}

// Shapes a peer may send, and what the decoder makes of each.
TEST(KavCX509Decoder, HandMadeCertificates) {
    const Bytes sanEmail = extension("2.5.29.17", false, seq({tlv(0x81, str("a@hand.example"))}));
    // Builds a fresh default certificate for each case and lets the lambda alter it. The first row
    // of the table shows that the unaltered default is accepted, so a refusal in another row comes
    // from its change.
    auto with = [](auto change) {
        CertParts p;
        change(p);
        return p.build();
    };
    // RSASSA-PSS parameters with SHA-256 as the hash [0], MGF1 over SHA-256 as the mask function
    // [1] and a salt of 32 octets [2], which is the digest length of SHA-256.
    const Bytes pssParams = seq({tlv(0xA0, seq({oid("2.16.840.1.101.3.4.2.1")})),
                                 tlv(0xA1, seq({oid("1.2.840.113549.1.1.8"), seq({oid("2.16.840.1.101.3.4.2.1")})})),
                                 tlv(0xA2, tlv(0x02, {32}))});
    // DER writes TRUE as FF. The table also has a row with 01 as the content octet, which is
    // refused.
    const Bytes caTrue{0x01, 0x01, 0xFF};
    // Marks basicConstraints as critical, so a value that does not read exactly makes the whole
    // parse fail. FieldEdgeCases covers a malformed one that is not critical, which is dropped
    // instead.
    auto basic = [&](const Bytes &value) {
        return with([&](CertParts &p) { p.extensions = {extension("2.5.29.19", true, value)}; });
    };
    // Differs from pssParams in the salt length alone: 20 is not the digest length of SHA-256, and
    // the certificate is refused.
    const Bytes pssSalt20 = seq({tlv(0xA0, seq({oid("2.16.840.1.101.3.4.2.1")})),
                                 tlv(0xA1, seq({oid("1.2.840.113549.1.1.8"), seq({oid("2.16.840.1.101.3.4.2.1")})})),
                                 tlv(0xA2, tlv(0x02, {20}))});
    // The status is part of the contract. Broken certificate structure mostly gives KAV_PARAM_ERR,
    // while an algorithm or critical extension that cannot be processed gives KAV_UNSUPPORTED; a
    // bad time and a missing signature have their own codes. The encoded version is one less than
    // its name, so {1} is version 2 and {3} is version 4.
    const struct {
        const char *name;
        Bytes der;
        kav_c_status_t status;
    } cases[] = {
        {"plain version 3", CertParts().build(), KAV_OK},
        {"version 1 without extensions", with([](CertParts &p) {
             // Version 1 is the DER default and is written by leaving the field out. The
             // extensions have to go too, since version 1 with extensions is refused, as a later
             // row shows.
             p.version.clear();
             p.withExtensions = false;
         }),
         KAV_OK},
        {"version 2", with([](CertParts &p) { p.version = tlv(0xA0, tlv(0x02, {1})); }), KAV_PARAM_ERR},
        {"version 4", with([](CertParts &p) { p.version = tlv(0xA0, tlv(0x02, {3})); }), KAV_PARAM_ERR},
        {"version 1 with extensions", with([](CertParts &p) { p.version.clear(); }), KAV_PARAM_ERR},
        {"unique identifiers then extensions", with([&](CertParts &p) {
             // Tags 81 and 82 are the issuer and subject unique identifiers, in that order. They
             // are bit strings, so the leading 00 is the count of unused bits and not identifier
             // data.
             p.afterKey = cat({tlv(0x81, {0x00, 0x01, 0x02}), tlv(0x82, {0x00, 0x0A})});
             p.extensions = {sanEmail};
         }),
         KAV_OK},
        {"unique identifiers in version 1", with([](CertParts &p) {
             p.version.clear();
             p.withExtensions = false;
             p.afterKey = tlv(0x81, {0x00, 0x01});
         }),
         KAV_PARAM_ERR},
        {"subject identifier before issuer identifier",
         with([](CertParts &p) { p.afterKey = cat({tlv(0x82, {0x00}), tlv(0x81, {0x00})}); }), KAV_PARAM_ERR},
        {"unknown element after the key", with([](CertParts &p) { p.afterKey = tlv(0x84, {0x00}); }), KAV_PARAM_ERR},
        {"element after the extensions", with([](CertParts &p) { p.afterExtensions = tlv(0x02, {1}); }),
         KAV_PARAM_ERR},
        {"byte after the certificate", with([](CertParts &p) { p.afterCertificate = {0x00}; }), KAV_PARAM_ERR},
        {"element after the signature", with([](CertParts &p) { p.afterSignature = tlv(0x05, {}); }),
         KAV_PARAM_ERR},
        {"NUL in the common name",
         with([](CertParts &p) { p.subject = name({{"2.5.4.3", 0x0C, std::string("good.example\0.evil", 18)}}); }),
         KAV_PARAM_ERR},
        {"NUL in the issuer's organization",
         with([](CertParts &p) { p.issuer = name({{"2.5.4.10", 0x13, std::string("A\0B", 3)}}); }), KAV_PARAM_ERR},
        {"unknown critical extension",
         with([](CertParts &p) { p.extensions = {extension("1.2.3.4", true, {0x05, 0x00})}; }), KAV_UNSUPPORTED},
        {"unknown extension, not critical",
         with([](CertParts &p) { p.extensions = {extension("1.2.3.4", false, {0x05, 0x00})}; }), KAV_OK},
        {"the same extension twice", with([&](CertParts &p) { p.extensions = {sanEmail, sanEmail}; }),
         KAV_UNSUPPORTED},
        // A critical extension the decoder reads must read exactly; a CA
        // whose constraints do not is refused, not taken as "no limit".
        {"critical basicConstraints, path length -1", basic(seq({caTrue, tlv(0x02, {0xFF})})), KAV_UNSUPPORTED},
        {"critical basicConstraints, path length of 2^31",
         basic(seq({caTrue, tlv(0x02, {0x00, 0x80, 0x00, 0x00, 0x00})})), KAV_UNSUPPORTED},
        {"critical basicConstraints, path length of 9 octets", basic(seq({caTrue, tlv(0x02, Bytes(9, 0x01))})),
         KAV_UNSUPPORTED},
        {"critical basicConstraints, path length as OCTET STRING", basic(seq({caTrue, tlv(0x04, {0x01})})),
         KAV_UNSUPPORTED},
        {"critical basicConstraints, cA as INTEGER then path length", basic(seq({tlv(0x02, {1}), tlv(0x02, {0})})),
         KAV_UNSUPPORTED},
        {"critical basicConstraints, cA TRUE as 01", basic(seq({Bytes{0x01, 0x01, 0x01}})), KAV_UNSUPPORTED},
        {"critical basicConstraints, element after path length", basic(seq({caTrue, tlv(0x02, {0}), tlv(0x02, {1})})),
         KAV_UNSUPPORTED},
        {"critical basicConstraints, byte after the SEQUENCE", basic(cat({seq({caTrue}), Bytes{0x00}})),
         KAV_UNSUPPORTED},
        {"critical basicConstraints as a SET", basic(tlv(0x31, caTrue)), KAV_UNSUPPORTED},
        {"critical subjectKeyIdentifier that is no OCTET STRING",
         with([](CertParts &p) { p.extensions = {extension("2.5.29.14", true, tlv(0x02, {1}))}; }), KAV_UNSUPPORTED},
        {"critical authorityKeyIdentifier with fields out of order", with([](CertParts &p) {
             // Both fields are known ones, but [2] stands before [0]; a SEQUENCE fixes the order
             // of its fields.
             p.extensions = {extension("2.5.29.35", true, seq({tlv(0x82, {1}), tlv(0x80, {1})}))};
         }),
         KAV_UNSUPPORTED},
        {"critical certificatePolicies with an element after the qualifiers", with([](CertParts &p) {
             p.extensions = {extension("2.5.29.32", true, seq({seq({oid("2.5.29.32.0"), seq({}), tlv(0x02, {1})})}))};
         }),
         KAV_UNSUPPORTED},
        {"critical cRLDistributionPoints with two names in distributionPoint", with([](CertParts &p) {
             // The distribution point name is a choice, so it may hold one alternative. Here two
             // full names [0] follow each other inside it.
             p.extensions = {extension("2.5.29.31", true,
                                       seq({seq({tlv(0xA0, cat({tlv(0xA0, tlv(0x86, str("http://a/"))),
                                                                tlv(0xA0, tlv(0x86, str("http://b/")))}))})}))};
         }),
         KAV_UNSUPPORTED},
        {"critical subjectAltName with a constructed dNSName", with([](CertParts &p) {
             // A dNSName is the primitive tag 82 with the text as its content. This one is A2
             // around a complete IA5String, as if the tagging were explicit.
             p.extensions = {extension("2.5.29.17", true, seq({tlv(0xA2, tlv(0x16, str("box.example")))}))};
         }),
         KAV_UNSUPPORTED},
        {"critical subjectAltName with a GeneralName [9]",
         with([](CertParts &p) { p.extensions = {extension("2.5.29.17", true, seq({tlv(0x89, {1})}))}; }),
         KAV_UNSUPPORTED},
        {"critical keyUsage with a set unused bit",
         with([](CertParts &p) { p.extensions = {extension("2.5.29.15", true, tlv(0x03, {0x03, 0xA1}))}; }),
         KAV_UNSUPPORTED},
        {"malformed keyUsage, not critical",
         with([](CertParts &p) { p.extensions = {extension("2.5.29.15", false, tlv(0x03, {0x03, 0xA1}))}; }),
         KAV_OK},
        {"signature identifiers differ", with([](CertParts &p) {
             // Both identifiers name the same OID, but the inner one has NULL parameters and the
             // outer one has none. Comparing OIDs alone would let this through; the two must agree
             // in their parameters as well.
             p.sigAlg = seq({oid("1.2.840.113549.1.1.11"), Bytes{0x05, 0x00}});
             p.outerSigAlg = seq({oid("1.2.840.113549.1.1.11")});
         }),
         KAV_PARAM_ERR},
        {"unknown signature algorithm", with([](CertParts &p) { p.sigAlg = seq({oid("1.2.3.4.5")}); }),
         KAV_UNSUPPORTED},
        {"RSASSA-PSS SHA-256 salt 32",
         with([&](CertParts &p) { p.sigAlg = seq({oid("1.2.840.113549.1.1.10"), pssParams}); }), KAV_OK},
        {"RSASSA-PSS salt 20",
         with([&](CertParts &p) { p.sigAlg = seq({oid("1.2.840.113549.1.1.10"), pssSalt20}); }), KAV_UNSUPPORTED},
        {"RSASSA-PSS without parameters", with([](CertParts &p) { p.sigAlg = seq({oid("1.2.840.113549.1.1.10")}); }),
         KAV_UNSUPPORTED},
        {"time with a letter", with([](CertParts &p) {
             // The letter takes the place of the last seconds digit, so the text keeps the 13
             // characters of a UTCTime and a check of the length alone would not catch it.
             p.validity = seq({tlv(0x17, str("25010100000XZ")), tlv(0x18, str("20450101000000Z"))});
         }),
         KAV_ASN1_TIME_FORMAT_ERR},
        {"key bit string with unused bits", with([](CertParts &p) {
             // The leading 1 declares one unused bit in the last octet of the key. A key is whole
             // octets, so the count has to be 0.
             p.spki = seq({seq({oid("1.3.101.112")}), tlv(0x03, cat({Bytes{1}, Bytes(32, 1)}))});
         }),
         KAV_PARAM_ERR},
        {"serial that is not an INTEGER", with([](CertParts &p) { p.serial = tlv(0x04, {1}); }), KAV_PARAM_ERR},
        {"no signature", with([](CertParts &p) { p.signature.clear(); }), KAV_LIST_END},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // For refused cases parse also checks that no decoder came back; for accepted ones it
        // destroys the decoder.
        EXPECT_EQ(parse(c.der), c.status);
    }
    const Bytes empty;
    KavCX509Decoder_t *d = nullptr;
    // Null data with a length and real data with length 0 are each refused as bad arguments,
    // before there is anything to decode.
    EXPECT_EQ(KavCX509Decoder_parse(nullptr, 3, &d), KAV_PARAM_ERR);
    EXPECT_EQ(KavCX509Decoder_parse(reinterpret_cast<const uint8_t *>("x"), 0, &d), KAV_PARAM_ERR);
}

TEST(KavCX509Decoder, FieldEdgeCases) {
    // EXPECT_EQ does not stop the test, so after a failed parse this returns a null Decoded.
    // Callers therefore assert the result before they use it.
    auto decode = [](auto change) {
        CertParts p;
        change(p);
        Decoded d;
        EXPECT_EQ(parse(p.build(), &d), KAV_OK);
        return d;
    };
    // Version 1: no extensions, defaults everywhere.
    Decoded v1 = decode([](CertParts &p) {
        p.version.clear();
        p.withExtensions = false;
    });
    ASSERT_TRUE(v1);
    int32_t pathLen = 7;
    EXPECT_FALSE(KavCX509Decoder_isCa(v1.get(), &pathLen));
    // The 7 must be overwritten although the answer is false: -1 stands for no path length limit.
    EXPECT_EQ(pathLen, -1);
    EXPECT_FALSE(KavCX509Decoder_getKeyUsage(v1.get(), nullptr));
    // Walks the list kinds by number up to KAV_X509_LIST_COUNT, so a kind added before that end
    // marker is covered without a change here.
    for (uint32_t k = 0; k < KAV_X509_LIST_COUNT; ++k) EXPECT_TRUE(list(v1.get(), static_cast<KavCX509ListKind_t>(k)).empty());

    // DER puts 00 in front of a positive INTEGER whose top bit is set. That octet is not part of
    // the serial, so 00 FF reads as ff; a lone 00 is the value itself and stays.
    const struct {
        Bytes serial;
        std::string hex;
    } serials[] = {{{0x00, 0xFF}, "ff"}, {{0x00}, "00"}, {{0x7F, 0x01}, "7f01"}};
    for (const auto &s : serials) {
        Decoded d = decode([&](CertParts &p) { p.serial = tlv(0x02, s.serial); });
        ASSERT_TRUE(d);
        uint8_t buf[4];
        size_t len = 0;
        // A capacity of 0 must be reported as too small rather than written past. The second call
        // has room for 4 octets, enough for the serials in the table.
        EXPECT_EQ(KavCX509Decoder_getSerial(d.get(), buf, 0, &len), KAV_MEM_BUFFER_ERR);
        ASSERT_EQ(KavCX509Decoder_getSerial(d.get(), buf, sizeof buf, &len), KAV_OK);
        EXPECT_EQ(kavtest::hexOf(buf, len), s.hex);
    }

    // Two common names keep the first; a BMPString one is not taken.
    Decoded names = decode([](CertParts &p) {
        p.subject = name({{"2.5.4.3", 0x0C, "first"}, {"2.5.4.3", 0x13, "second"}, {"2.5.4.10", 0x1E, "\0B\0M"}});
    });
    ASSERT_TRUE(names);
    EXPECT_STREQ(names->subject.common_name, "first");
    EXPECT_EQ(names->subject.organization, nullptr);
    KavCCertSubject_t copy;
    // The copy is released through KavCCertSubject_free, separately from the decoder, which is
    // destroyed at the end of the test. Freeing must also reset the pointers, as the last check
    // shows.
    ASSERT_EQ(KavCX509Decoder_getSubject(names.get(), &copy), KAV_OK);
    EXPECT_STREQ(copy.common_name, "first");
    KavCCertSubject_free(&copy);
    EXPECT_EQ(copy.common_name, nullptr);

    // keyUsage 03 02 05 A0 is digitalSignature and keyEncipherment.
    Decoded ku = decode([](CertParts &p) { p.extensions = {extension("2.5.29.15", true, tlv(0x03, {0x05, 0xA0}))}; });
    uint32_t bits = 0;
    ASSERT_TRUE(ku);
    EXPECT_TRUE(KavCX509Decoder_getKeyUsage(ku.get(), &bits));
    // A0 is 1010 0000, and ASN.1 counts bits from the top: bits 0 and 2 are set. The decoder gives
    // bit n the value 1 << n, so the result is 1 + 4 = 5.
    EXPECT_EQ(bits, 0x5u);
    // A malformed one that is not critical is dropped.
    Decoded badKu = decode([](CertParts &p) { p.extensions = {extension("2.5.29.15", false, tlv(0x03, {0x03, 0xA1}))}; });
    // A1 is 1010 0001 with 3 bits declared unused, yet the lowest of those is set, which DER
    // forbids. Had the extension been critical, the parse would have failed.
    ASSERT_TRUE(badKu);
    EXPECT_FALSE(KavCX509Decoder_getKeyUsage(badKu.get(), &bits));

    // The path length is reported even where cA is absent, as the first row shows with 3, so a
    // caller has to look at the return value before relying on it. 7F FF FF FF is 2^31 - 1, the
    // largest value that fits in int32_t; one more is refused in HandMadeCertificates.
    const struct {
        const char *name;
        Bytes value;
        bool critical;
        bool ca;
        int32_t pathLen;
    } constraints[] = {
        {"path length without cA", seq({tlv(0x02, {3})}), true, false, 3},
        {"cA and path length 0", seq({Bytes{0x01, 0x01, 0xFF}, tlv(0x02, {0})}), true, true, 0},
        {"cA and the largest path length", seq({Bytes{0x01, 0x01, 0xFF}, tlv(0x02, {0x7F, 0xFF, 0xFF, 0xFF})}), true,
         true, INT32_MAX},
        {"cA written as FALSE", seq({Bytes{0x01, 0x01, 0x00}}), true, false, -1},
        {"empty", seq({}), true, false, -1},
        // not critical and malformed: dropped, so no CA
        {"negative path length, not critical", seq({Bytes{0x01, 0x01, 0xFF}, tlv(0x02, {0xFF})}), false, false, -1},
    };
    for (const auto &c : constraints) {
        SCOPED_TRACE(c.name);
        Decoded d = decode([&](CertParts &p) { p.extensions = {extension("2.5.29.19", c.critical, c.value)}; });
        ASSERT_TRUE(d);
        // No row expects 9, so a call that does not write the path length fails in each of them.
        int32_t len = 9;
        EXPECT_EQ(KavCX509Decoder_isCa(d.get(), &len), c.ca);
        EXPECT_EQ(len, c.pathLen);
    }

    // A subjectAltName with only a directoryName and a dNSName gives empty lists.
    Decoded san = decode([](CertParts &p) {
        // Tag A4 is a directoryName and 82 a dNSName. Such names are accepted but appear in
        // neither of the two lists checked below.
        p.extensions = {extension("2.5.29.17", false,
                                  seq({tlv(0xA4, name({{"2.5.4.3", 0x0C, "dir"}})), tlv(0x82, str("dns.example"))}))};
    });
    ASSERT_TRUE(san);
    EXPECT_TRUE(list(san.get(), KAV_X509_LIST_SAN_EMAILS).empty());
    EXPECT_TRUE(list(san.get(), KAV_X509_LIST_SAN_URIS).empty());

    // Extensions behind unique identifiers are read.
    Decoded uid = decode([](CertParts &p) {
        // The identifiers sit between the key and the extensions, so the reader has to step over
        // both before it reaches the URI.
        p.afterKey = cat({tlv(0x81, {0x00, 0x01}), tlv(0x82, {0x00, 0x02})});
        p.extensions = {extension("2.5.29.17", false, seq({tlv(0x86, str("https://uid.example/"))}))};
    });
    ASSERT_TRUE(uid);
    EXPECT_EQ(list(uid.get(), KAV_X509_LIST_SAN_URIS), std::vector<std::string>{"https://uid.example/"});

    Decoded pss = decode([](CertParts &p) {
        // SHA-384 with its digest length of 48 as the salt. The hash identifier carries NULL
        // parameters while the one inside MGF1 has none, and both spellings are accepted.
        p.sigAlg = seq({oid("1.2.840.113549.1.1.10"),
                        seq({tlv(0xA0, seq({oid("2.16.840.1.101.3.4.2.2"), Bytes{0x05, 0x00}})),
                             tlv(0xA1, seq({oid("1.2.840.113549.1.1.8"), seq({oid("2.16.840.1.101.3.4.2.2")})})),
                             tlv(0xA2, tlv(0x02, {48}))})});
    });
    ASSERT_TRUE(pss);
    EXPECT_EQ(pss->signer_algo, KAV_X509_SIGNER_ALGO_RSA_PSS);
    // The OID for RSASSA-PSS does not name a hash, so the value comes from the parameters: 24
    // here, where kSigOids has 23 for the stored PSS certificates.
    EXPECT_EQ(pss->hash_algo, 24);
    const char *const *items = nullptr;
    size_t count = 0;
    // KAV_X509_LIST_COUNT is the end marker and not a kind, so it is the first value out of range.
    EXPECT_EQ(KavCX509Decoder_getList(pss.get(), KAV_X509_LIST_COUNT, &items, &count), KAV_PARAM_ERR);
}

// Every prefix of a real certificate and every single-byte change to it
// gives a status, never a crash or a half-made record.
TEST(KavCX509Decoder, DamagedCertificates) {
    const Bytes der = fixture("certs/leaf-rsa2048.der");
    ASSERT_FALSE(der.empty());
    // Stops one byte short of the full length, because the complete file is valid and would fail
    // the check below.
    for (size_t len = 1; len < der.size(); ++len) {
        const Bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_NE(parse(cut), KAV_OK) << len;
    }
    // The constant seed makes a failing run repeatable.
    kavtest::Rng rng(14);
    for (int i = 0; i < 2000; ++i) {
        Bytes bent = der;
        // Flips a single bit, so the chosen byte always changes. The status is ignored because a
        // flip, for instance inside the signature value, can leave a certificate that still
        // decodes; parse itself still checks that a refusal returns no object.
        bent[rng.below(bent.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
        (void)parse(bent);
    }
}
