// tests/kavCCoreLib/sec/certificate/x509/KavCX509Encoder_test.cpp
#include "../KavCCertIssueTestUtil.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Encoder.h"

#include <algorithm>

using namespace certtest;
using namespace issuetest;

namespace {

// Checks the encoder that writes the to-be-signed part of an X.509 certificate, along with the
// profile and OID text checks. The encoding tests load a public key, fill a parameter record with
// baseParams, change the fields under test and call encode. The DER that comes back is compared
// with hand-built bytes, by search or, for the serial, at a computed position. Several tests also
// wrap it with decode and read the values back, which holds writer and reader to the same meaning.
// Parameter records and profiles carry plain pointers, so keys, names and arrays must outlive the
// call that uses them.
char kCn[] = "enc.example";
const uint8_t kSerial[] = {0x01, 0x02};

// Releases a decoder through its own destroy function. unique_ptr does not call the deleter for
// null, so a parse that left the pointer null needs no separate case.
struct DecDeleter {
    void operator()(KavCX509Decoder_t *d) const { KavCX509Decoder_destroy(d); }
};
using Decoded = std::unique_ptr<KavCX509Decoder_t, DecDeleter>;

// Fills a leaf request that the encoder accepts, so a test changes just the field it is about. The
// result points into spki and name without copying them; passing a temporary for either would
// leave it dangling. One name serves as issuer and subject, and fields not set here stay zero or
// null.
KavCX509EncoderParams_t baseParams(const Bytes &spki, const KavCCertSubject_t *name) {
    KavCX509EncoderParams_t p{};
    p.serial_be = kSerial;
    p.serial_len = sizeof kSerial;
    p.signer_algo = KAV_X509_SIGNER_ALGO_EC;
    p.hash_algo = 23;
    p.issuer = name;
    p.subject = name;
    p.not_before = 1735689600;  // 2025-01-01
    p.not_after = 1893456000;   // 2030-01-01
    p.spki_der = spki.data();
    p.spki_der_len = spki.size();
    // -1 means no path length; zero cannot serve for that, because zero is a real constraint that
    // gets encoded for a CA.
    p.path_len = -1;
    return p;
}

// Runs the encoder and hands back its status, copying the DER to out if the caller wants it. On
// failure out keeps its former content, so callers must look at the status first.
kav_c_status_t encode(const KavCX509EncoderParams_t &p, Bytes *out = nullptr) {
    uint8_t *der = nullptr;
    size_t len = 0;
    const kav_c_status_t st = KavCX509Encoder_encodeTbsCertificate(&p, &der, &len);
    if (st != KAV_OK) {
        // A refused request must not leave a buffer behind: the output pointer has to be null
        // still, and this is checked for every refusal that passes through here.
        EXPECT_EQ(der, nullptr);
        return st;
    }
    Bytes b = take(der, len);
    if (out != nullptr) *out = b;
    return st;
}

// The TBS in an envelope with a placeholder signature, read back by the
// certificate decoder (which checks shape, not signatures).
Decoded decode(const Bytes &tbs, const Bytes &alg = seq({oid("1.2.840.10045.4.3.2")})) {
    // The BIT STRING holds a zero count of unused bits and then 30 00, an empty SEQUENCE, in place
    // of a signature. alg has to repeat the algorithm inside the TBS, since X.509 wants the two to
    // be equal; tests with an RSA signer therefore pass their own.
    const Bytes cert = seq({tbs, alg, tlv(0x03, {0x00, 0x30, 0x00})});
    KavCX509Decoder_t *d = nullptr;
    // cert is gone when this function returns, so what the tests later read through the decoder
    // must not depend on that buffer. A failed parse is recorded here, and callers still check the
    // result for null before using it.
    EXPECT_EQ(KavCX509Decoder_parse(cert.data(), cert.size(), &d), KAV_OK);
    return Decoded(d);
}

// Finds needle at whatever offset it occurs, so a match proves presence but not position. Callers
// search for a whole encoded element where its content matters, and for a bare OID where they want
// to prove absence.
bool contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Size of the tag and length octets at the start of der, which must hold at least two bytes. A
// second byte of 0x5A is itself the length, giving 2; a second byte of 0x82 announces two more
// length octets, giving 4.
size_t headerLen(const Bytes &der) { return der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7Fu); }

Bytes extensionBytes(const char *id, bool critical, const Bytes &value) { return extension(id, critical, value); }

}  // namespace

// keyUsage: the minimal named-bit form, and what the decoder reads back.
TEST(KavCX509Encoder, WritesKeyUsageMinimal) {
    // An RSA key is used because the encoder refuses some of these usages for other key types, for
    // example dataEncipherment (0x08) for an EC key.
    const Bytes spki = fixture("keys/rsa2048.pub.der");
    const KavCCertSubject_t name = subjectOf(kCn);
    struct Case {
        // Mask bit n stands for named bit n of KeyUsage, so 0x01 is digitalSignature and 0x100 is
        // decipherOnly.
        uint32_t bits;
        bool is_ca;
        Bytes value;
    };
    // DER numbers named bits from the top of the first octet and drops trailing zero bits. 0x05
    // sets bits 0 and 2, which gives 1010 0000 = A0 with 5 unused bits. 0x101 sets bits 0 and 8,
    // so a second octet is needed: 80 80 with 7 unused bits.
    const Case cases[] = {
        {0x60, true, {0x03, 0x02, 0x01, 0x06}},         {0x05, false, {0x03, 0x02, 0x05, 0xA0}},
        {0x01, false, {0x03, 0x02, 0x07, 0x80}},        {0x80, false, {0x03, 0x02, 0x00, 0x01}},
        {0x101, false, {0x03, 0x03, 0x07, 0x80, 0x80}}, {0x1FF & ~0x60U, false, {0x03, 0x03, 0x07, 0xF9, 0x80}},
        {0x20, true, {0x03, 0x02, 0x02, 0x04}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        KavCCertProfile_t prof{};
        prof.key_usage = c.bits;
        KavCX509EncoderParams_t p = baseParams(spki, &name);
        p.signer_algo = KAV_X509_SIGNER_ALGO_RSA;
        // keyCertSign (0x20) and cRLSign (0x40) go with a CA, so the rows that set them are CA
        // rows and the widest leaf mask leaves both out.
        p.is_ca = c.is_ca;
        p.profile = &prof;
        Bytes tbs;
        ASSERT_EQ(encode(p, &tbs), KAV_OK);
        EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.15", true, c.value)));
        // sha256WithRSAEncryption carries an explicit NULL parameter (05 00), unlike the ECDSA
        // identifier that decode uses by default.
        Decoded d = decode(tbs, seq({oid("1.2.840.113549.1.1.11"), Bytes{0x05, 0x00}}));
        ASSERT_NE(d, nullptr);
        uint32_t got = 0;
        EXPECT_TRUE(KavCX509Decoder_getKeyUsage(d.get(), &got));
        EXPECT_EQ(got, c.bits);
    }
}

// Default extensions per key family and role.
TEST(KavCX509Encoder, WritesDefaultExtensions) {
    const KavCCertSubject_t name = subjectOf(kCn);
    // The same eight bytes serve as subject and authority key id; the two extensions still differ
    // in OID and in inner encoding.
    const uint8_t keyId[] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char *key;
        bool is_ca;
        int32_t path_len;
        uint32_t usage;
        Bytes basic;
    };
    // Without a profile the usage follows the key and the role: 0x1 for an EC or Ed25519 leaf, 0x5
    // for an RSA leaf because RSA can also encipher keys, and 0x60 for a CA. The leaf row with
    // path length 7 shows that the length is left out when the CA flag is off. For a CA, 0 is
    // written as 02 01 00, while -1 writes the CA flag alone.
    const Case cases[] = {
        {"ed25519", false, -1, 0x1, seq({})},
        {"p256", false, 7, 0x1, seq({})},
        {"p384", false, -1, 0x1, seq({})},
        {"rsa2048", false, -1, 0x5, seq({})},
        {"p256", true, 0, 0x60, seq({Bytes{0x01, 0x01, 0xFF}, Bytes{0x02, 0x01, 0x00}})},
        {"rsa2048", true, -1, 0x60, seq({Bytes{0x01, 0x01, 0xFF}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.is_ca ? " CA" : ""));
        const Bytes spki = fixture(std::string("keys/") + c.key + ".pub.der");
        // The signer stays EC even for the RSA and Ed25519 rows. The subject's key and the
        // signer's algorithm are independent, and that is why decode can keep its default
        // algorithm below.
        KavCX509EncoderParams_t p = baseParams(spki, &name);
        p.is_ca = c.is_ca;
        p.path_len = c.path_len;
        p.subject_key_id = keyId;
        p.subject_key_id_len = sizeof keyId;
        p.authority_key_id = keyId;
        p.authority_key_id_len = sizeof keyId;
        Bytes tbs;
        ASSERT_EQ(encode(p, &tbs), KAV_OK);
        EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.19", true, c.basic)));
        // serverAuth and clientAuth, in this order and not critical, are the default for a leaf; a
        // CA gets no such default.
        const Bytes eku = extensionBytes("2.5.29.37", false, seq({oid("1.3.6.1.5.5.7.3.1"), oid("1.3.6.1.5.5.7.3.2")}));
        EXPECT_EQ(contains(tbs, eku), !c.is_ca);
        const Bytes id(keyId, keyId + sizeof keyId);
        EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.14", false, tlv(0x04, id))));
        // The authority key id sits in a SEQUENCE under the implicit tag [0], hence 0x80 where the
        // subject key id has a plain OCTET STRING tag 0x04.
        EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.35", false, seq({tlv(0x80, id)}))));
        Decoded d = decode(tbs);
        ASSERT_NE(d, nullptr);
        uint32_t usage = 0;
        EXPECT_TRUE(KavCX509Decoder_getKeyUsage(d.get(), &usage));
        EXPECT_EQ(usage, c.usage);
        // -2 is neither a path length nor the -1 that reports none, so for a CA row a decoder that
        // left the output untouched would fail the comparison below.
        int32_t pathLen = -2;
        EXPECT_EQ(KavCX509Decoder_isCa(d.get(), &pathLen), c.is_ca);
        if (c.is_ca) {
            EXPECT_EQ(pathLen, c.path_len);
        }
    }
}

// Times: UTCTime for 1950..2049, GeneralizedTime up to the end of 9999,
// nothing outside; the decoder reads back the same second.
TEST(KavCX509Encoder, WritesValidityTimes) {
    const Bytes spki = fixture("keys/p256.pub.der");
    const KavCCertSubject_t name = subjectOf(kCn);
    struct Case {
        int64_t t;
        kav_c_status_t status;
        Bytes element;
    };
    // Each limit is tested from both sides. 2524607999 still has a two-digit year under tag 0x17,
    // and one second later the element becomes a four-digit year under tag 0x18. 253402300799 is
    // the last second with a four-digit year, so the next one is refused.
    const Case cases[] = {
        {-631152000, KAV_OK, tlv(0x17, str("500101000000Z"))},
        {-1, KAV_OK, tlv(0x17, str("691231235959Z"))},
        {2524607999, KAV_OK, tlv(0x17, str("491231235959Z"))},
        {2524608000, KAV_OK, tlv(0x18, str("20500101000000Z"))},
        {32535216000, KAV_OK, tlv(0x18, str("30010101000000Z"))},
        {253402300799, KAV_OK, tlv(0x18, str("99991231235959Z"))},
        {253402300800, KAV_PARAM_ERR, {}},
        {-631152001, KAV_PARAM_ERR, {}},
        {INT64_MAX, KAV_PARAM_ERR, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        KavCX509EncoderParams_t p = baseParams(spki, &name);
        // The earliest time the encoder accepts is used as the start, so that no accepted row ends
        // before it begins. The first row has both times equal, which is allowed.
        p.not_before = -631152000;
        p.not_after = c.t;
        Bytes tbs;
        ASSERT_EQ(encode(p, &tbs), c.status);
        // A refused request leaves tbs empty, so there is nothing to search or decode.
        if (c.status != KAV_OK) continue;
        EXPECT_TRUE(contains(tbs, c.element));
        Decoded d = decode(tbs);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->not_after, c.t);
    }
}

// Serials: positive INTEGERs of at most 20 octets, sign octet included.
TEST(KavCX509Encoder, WritesOnlyPositiveSerialsOfTwentyOctets) {
    const Bytes spki = fixture("keys/p256.pub.der");
    const KavCCertSubject_t name = subjectOf(kCn);
    // These sit around the limit of 20 content octets. 0x7F has its top bit clear, so twenty of
    // them fit as they are. 0x80 and 0xFF have it set and need a leading zero octet to stay
    // positive: nineteen become 20 and fit, twenty become 21 and do not.
    Bytes twenty(20, 0x7F), twentyHigh(20, 0x80), nineteenHigh(19, 0xFF), padded(22, 0x00);
    // 22 input bytes of which 21 are leading zeros: the limit counts what is left after they are
    // dropped, here the single octet 09.
    padded.back() = 0x09;
    struct Case {
        const char *name;
        Bytes serial;
        kav_c_status_t status;
        Bytes element;
    };
    // Zero is refused however many octets spell it, because a serial has to be positive. An
    // element is the complete INTEGER with tag and length, so a stray zero octet would show up as
    // a different length.
    const Case cases[] = {
        {"one", {0x01}, KAV_OK, tlv(0x02, {0x01})},
        {"top bit set", {0x80}, KAV_OK, tlv(0x02, {0x00, 0x80})},
        {"leading zeros dropped", {0x00, 0x00, 0x05}, KAV_OK, tlv(0x02, {0x05})},
        {"long zero padding", padded, KAV_OK, tlv(0x02, {0x09})},
        {"twenty octets", twenty, KAV_OK, tlv(0x02, twenty)},
        {"nineteen with sign octet", nineteenHigh, KAV_OK, tlv(0x02, cat({Bytes{0x00}, nineteenHigh}))},
        {"twenty needing a sign octet", twentyHigh, KAV_PARAM_ERR, {}},
        {"twenty-one octets", Bytes(21, 0x11), KAV_PARAM_ERR, {}},
        {"zero", {0x00}, KAV_PARAM_ERR, {}},
        {"zeros", {0x00, 0x00}, KAV_PARAM_ERR, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCX509EncoderParams_t p = baseParams(spki, &name);
        p.serial_be = c.serial.data();
        p.serial_len = c.serial.size();
        Bytes tbs;
        ASSERT_EQ(encode(p, &tbs), c.status);
        if (c.status != KAV_OK) continue;
        // version [0] { 2 } is 5 bytes; the serial follows.
        const size_t at = headerLen(tbs) + 5;
        // The comparison is made at the exact place, since a short element such as 02 01 05 could
        // also occur elsewhere in the TBS. With a four-byte header the serial starts at offset 9.
        EXPECT_EQ(Bytes(tbs.begin() + static_cast<ptrdiff_t>(at),
                        tbs.begin() + static_cast<ptrdiff_t>(at + c.element.size())),
                  c.element);
    }
}

// Whatever would be invalid DER is refused: names, DNS names, digests.
TEST(KavCX509Encoder, RefusesWhatDoesNotFit) {
    const Bytes ec = fixture("keys/p256.pub.der"), ed = fixture("keys/ed25519.pub.der"),
                rsa = fixture("keys/rsa2048.pub.der");
    const KavCCertSubject_t name = subjectOf(kCn);
    // C0 AF is the two-byte form of a slash, which UTF-8 forbids because one byte is enough. DEU
    // has three letters where countryName takes exactly two.
    char bad[] = "\xC0\xAF", country[] = "DEU", good2[] = "DE";
    const KavCCertSubject_t badCn = subjectOf(bad), badCountry = subjectOf(kCn, nullptr, nullptr, country),
                            noCn = subjectOf(nullptr, good2), okCountry = subjectOf(kCn, nullptr, nullptr, good2);
    const char *const spaced[] = {"a b.example"};
    const char *const high[] = {"\xC3\xA9.example"};
    const char *const nulls[] = {nullptr};
    // One more than the 64 names allowed when a profile is given. manyPtr points into these
    // strings, so the vector must not change once the pointers are taken.
    std::vector<std::string> many(65, "n.example");
    std::vector<const char *> manyPtr;
    for (const std::string &s : many) manyPtr.push_back(s.c_str());
    // A profile with nothing set is not the same as no profile: it turns on the profile's limit on
    // DNS names, as the two rows with 65 names show.
    KavCCertProfile_t empty{};
    KavCCertProfile_t edKeyEnc{};
    // digitalSignature with keyEncipherment (1 + 4). An Ed25519 key can sign but not encipher, so
    // the pair is refused for it.
    edKeyEnc.key_usage = 0x5;
    KavCCertProfile_t edOk{};
    // digitalSignature with nonRepudiation (1 + 2), both signing uses, which an Ed25519 key may
    // carry.
    edOk.key_usage = 0x3;
    KavCCertProfile_t ecDataEnc{};
    // digitalSignature with dataEncipherment (1 + 8): refused for an EC key and accepted for an
    // RSA key.
    ecDataEnc.key_usage = 0x9;
    struct Case {
        const char *name;
        const Bytes *spki;
        const KavCCertSubject_t *issuer;
        const KavCCertSubject_t *subject;
        const char *const *dns;
        size_t dns_count;
        const KavCCertProfile_t *profile;
        KavCX509SignerAlgo_t algo;
        int32_t hash;
        kav_c_status_t status;
    };
    // Rows differ from an accepted request in the one point their name gives. The usage rows at
    // the end keep an EC signer throughout, so their outcome depends on the subject's key and not
    // on the signer. Digest 20 is refused for EC and RSA but accepted for Ed25519, whose signature
    // algorithm takes no separate digest.
    const Case cases[] = {
        {"plain", &ec, &name, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_OK},
        {"country of two", &ec, &okCountry, &okCountry, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 24, KAV_OK},
        {"overlong UTF-8 name", &ec, &name, &badCn, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"issuer not UTF-8", &ec, &badCn, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"country of three", &ec, &name, &badCountry, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"no common name", &ec, &name, &noCn, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"no issuer", &ec, nullptr, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"DNS name with space", &ec, &name, &name, spaced, 1, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"DNS name beyond IA5", &ec, &name, &name, high, 1, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"null DNS name", &ec, &name, &name, nulls, 1, nullptr, KAV_X509_SIGNER_ALGO_EC, 23, KAV_PARAM_ERR},
        {"DNS counted, none given", &ec, &name, &name, nullptr, 1, nullptr, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_PARAM_ERR},
        {"65 DNS names, no profile", &ec, &name, &name, manyPtr.data(), 65, nullptr, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_OK},
        {"65 DNS names with a profile", &ec, &name, &name, manyPtr.data(), 65, &empty, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_PARAM_ERR},
        {"64 DNS names with a profile", &ec, &name, &name, manyPtr.data(), 64, &empty, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_OK},
        {"SHA-1 for EC", &ec, &name, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_EC, 20, KAV_PARAM_ERR},
        {"SHA-1 for RSA", &rsa, &name, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_RSA, 20, KAV_PARAM_ERR},
        {"SHA-224 for RSA", &rsa, &name, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_RSA, 22, KAV_PARAM_ERR},
        {"any digest for Ed25519", &ed, &name, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_ED25519, 20, KAV_OK},
        {"RSASSA-PSS", &rsa, &name, &name, nullptr, 0, nullptr, KAV_X509_SIGNER_ALGO_RSA_PSS, 23, KAV_PARAM_ERR},
        {"Ed25519 with keyEncipherment", &ed, &name, &name, nullptr, 0, &edKeyEnc, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_PARAM_ERR},
        {"Ed25519 with nonRepudiation", &ed, &name, &name, nullptr, 0, &edOk, KAV_X509_SIGNER_ALGO_EC, 23, KAV_OK},
        {"EC with dataEncipherment", &ec, &name, &name, nullptr, 0, &ecDataEnc, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_PARAM_ERR},
        {"RSA with dataEncipherment", &rsa, &name, &name, nullptr, 0, &ecDataEnc, KAV_X509_SIGNER_ALGO_EC, 23,
         KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCX509EncoderParams_t p = baseParams(*c.spki, c.subject);
        // baseParams puts the subject in both places; the issuer is set afterwards so that a row
        // can spoil or omit one name alone.
        p.issuer = c.issuer;
        p.dns_names = c.dns;
        p.dns_name_count = c.dns_count;
        p.profile = c.profile;
        p.signer_algo = c.algo;
        p.hash_algo = c.hash;
        EXPECT_EQ(encode(p), c.status);
    }
    KavCX509EncoderParams_t p = baseParams(ec, &name);
    uint8_t *der = nullptr;
    size_t len = 0;
    // These calls bypass encode, which always supplies a parameter record and both outputs and so
    // cannot test their absence.
    EXPECT_EQ(KavCX509Encoder_encodeTbsCertificate(nullptr, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCX509Encoder_encodeTbsCertificate(&p, nullptr, &len), KAV_PARAM_ERR);
    // The key pointer is still valid here; a length of zero alone is enough for a refusal.
    p.spki_der_len = 0;
    EXPECT_EQ(encode(p), KAV_PARAM_ERR);
}

// A full profile: every extension in its place, read back by the decoder.
TEST(KavCX509Encoder, WritesProfileExtensions) {
    const Bytes spki = fixture("keys/rsa2048.pub.der");
    const KavCCertSubject_t name = subjectOf(kCn);
    const char *const eku[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.4"};
    const char *const policies[] = {"2.23.140.1.2.1", "1.3.6.1.4.1.99999.1"};
    const char *const emails[] = {"ops@enc.example"};
    const char *const uris[] = {"https://enc.example/id"};
    const char *const crls[] = {"http://crl.enc.example/a.crl", "http://crl2.enc.example/b.crl"};
    const char *const ocsp[] = {"http://ocsp.enc.example"};
    const char *const issuers[] = {"http://ca.enc.example/ca.der"};
    const char *const dns[] = {"enc.example"};
    KavCCertProfile_t prof{};
    prof.key_usage = 0x5;
    prof.ext_key_usage = eku;
    prof.ext_key_usage_count = 2;
    prof.ext_key_usage_critical = true;
    prof.policies = policies;
    prof.policy_count = 2;
    prof.san_emails = emails;
    prof.san_email_count = 1;
    prof.san_uris = uris;
    prof.san_uri_count = 1;
    prof.crl_distribution_points = crls;
    prof.crl_distribution_point_count = 2;
    prof.ocsp_uris = ocsp;
    prof.ocsp_uri_count = 1;
    prof.ca_issuer_uris = issuers;
    prof.ca_issuer_uri_count = 1;
    KavCX509EncoderParams_t p = baseParams(spki, &name);
    p.signer_algo = KAV_X509_SIGNER_ALGO_RSA;
    // DNS names come from the parameter record and not from the profile, yet they share one
    // subjectAltName with the profile's e-mails and URIs.
    p.dns_names = dns;
    p.dns_name_count = 1;
    p.profile = &prof;
    Bytes tbs;
    ASSERT_EQ(encode(p, &tbs), KAV_OK);
    EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.37", true, seq({oid(eku[0]), oid(eku[1])}))));
    // The general names come in a fixed order: DNS names (0x82), e-mails (0x81), then URIs (0x86).
    // The search covers the whole extension, so another order would not match.
    EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.17", false,
                                             seq({tlv(0x82, str(dns[0])), tlv(0x81, str(emails[0])),
                                                  tlv(0x86, str(uris[0]))}))));
    // Every policy gets a SEQUENCE of its own holding just the OID, with no qualifiers.
    EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.32", false, seq({seq({oid(policies[0])}), seq({oid(policies[1])})}))));
    // Each CRL address gets its own DistributionPoint. The two nested A0 tags are the
    // distributionPoint field and its fullName choice, and 0x86 inside them marks a URI.
    EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.31", false,
                                             seq({seq({tlv(0xA0, tlv(0xA0, tlv(0x86, str(crls[0]))))}),
                                                  seq({tlv(0xA0, tlv(0xA0, tlv(0x86, str(crls[1]))))})}))));
    // OCSP responders and CA issuer addresses share the authority information access extension,
    // told apart by the access method OID, with OCSP first.
    EXPECT_TRUE(contains(tbs, extensionBytes("1.3.6.1.5.5.7.1.1", false,
                                             seq({seq({oid("1.3.6.1.5.5.7.48.1"), tlv(0x86, str(ocsp[0]))}),
                                                  seq({oid("1.3.6.1.5.5.7.48.2"), tlv(0x86, str(issuers[0]))})}))));
    Decoded d = decode(tbs, seq({oid("1.2.840.113549.1.1.11"), Bytes{0x05, 0x00}}));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(KavCX509Decoder_isExtKeyUsageCritical(d.get()));
    const struct {
        KavCX509ListKind_t kind;
        std::vector<std::string> items;
    } lists[] = {
        {KAV_X509_LIST_EXT_KEY_USAGE, {eku[0], eku[1]}},
        {KAV_X509_LIST_POLICIES, {policies[0], policies[1]}},
        {KAV_X509_LIST_SAN_EMAILS, {emails[0]}},
        {KAV_X509_LIST_SAN_URIS, {uris[0]}},
        {KAV_X509_LIST_CRL_DISTRIBUTION_POINTS, {crls[0], crls[1]}},
        {KAV_X509_LIST_OCSP_URIS, {ocsp[0]}},
        {KAV_X509_LIST_CA_ISSUER_URIS, {issuers[0]}},
        {KAV_X509_LIST_UNHANDLED_CRITICAL, {}},
    };
    // The last list must be empty: the decoder has to recognise every critical extension that the
    // encoder wrote.
    for (const auto &l : lists) {
        SCOPED_TRACE(l.kind);
        const char *const *items = nullptr;
        size_t count = 0;
        ASSERT_EQ(KavCX509Decoder_getList(d.get(), l.kind, &items, &count), KAV_OK);
        // Stops the test on a wrong count, because the loop below indexes both lists up to it.
        ASSERT_EQ(count, l.items.size());
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(items[i], l.items[i]);
    }
    // Without DNS names, e-mails or URIs there is no subjectAltName; the
    // profile drops the default extended key usages.
    KavCCertProfile_t bare{};
    KavCX509EncoderParams_t q = baseParams(spki, &name);
    q.signer_algo = KAV_X509_SIGNER_ALGO_RSA;
    q.profile = &bare;
    ASSERT_EQ(encode(q, &tbs), KAV_OK);
    // Searching for the OID alone proves that the extension is absent whatever its content or
    // criticality.
    EXPECT_FALSE(contains(tbs, oid("2.5.29.17")));
    EXPECT_FALSE(contains(tbs, oid("2.5.29.37")));
    // A usage of zero in a profile asks for the default, here 0x5 for an RSA leaf, which encodes
    // as 05 A0 just like the 0x05 row of the key usage test.
    EXPECT_TRUE(contains(tbs, extensionBytes("2.5.29.15", true, {0x03, 0x02, 0x05, 0xA0})));
}

// Calls the profile check directly, without a key or an encoder, so the rules seen here depend on
// the profile and the CA flag alone.
TEST(KavCX509Encoder, ValidatesProfiles) {
    const char *const twoAt[] = {"a@b@example"};
    const char *const firstAt[] = {"@example"};
    const char *const lastAt[] = {"a@"};
    const char *const mail[] = {"a@example"};
    const char *const spaced[] = {"http://x y"};
    const char *const uri[] = {"http://x/y"};
    // Under a first arc of 0 or 1 the second arc may be at most 39. Under 2 it has no such limit,
    // which is why 2.999.1 below is accepted.
    const char *const badOid[] = {"1.40.3"};
    const char *const goodOid[] = {"2.999.1"};
    const char *const emptyItem[] = {""};
    std::string longText(1025, 'a');
    const char *const tooLong[] = {longText.c_str()};
    // One address repeated 65 times: the row that counts 64 of them passes, so duplicates are no
    // ground for refusal.
    std::vector<const char *> many(65, "http://x/");
    struct Case {
        const char *name;
        KavCCertProfile_t prof;
        bool is_ca;
        kav_c_status_t status;
    };
    // Starts from a zeroed profile and lets the given lambda set a few fields. The profile keeps
    // pointers to the arrays above, so those must live as long as the table does.
    auto with = [](auto set) {
        KavCCertProfile_t p{};
        set(p);
        return p;
    };
    // Usage 0x41 is refused twice for different reasons: a CA that names its usages lacks
    // keyCertSign (0x20), and a leaf must not have cRLSign (0x40). 0x21 satisfies the CA rule.
    // List rows set pointer and count together, except the one that shows a count without a list
    // being refused.
    const Case cases[] = {
        {"empty", {}, false, KAV_OK},
        {"usage above 0x1FF", with([](KavCCertProfile_t &p) { p.key_usage = 0x200; }), false, KAV_PARAM_ERR},
        {"CA without keyCertSign", with([](KavCCertProfile_t &p) { p.key_usage = 0x41; }), true, KAV_PARAM_ERR},
        {"CA with keyCertSign", with([](KavCCertProfile_t &p) { p.key_usage = 0x21; }), true, KAV_OK},
        {"leaf with cRLSign", with([](KavCCertProfile_t &p) { p.key_usage = 0x41; }), false, KAV_PARAM_ERR},
        {"critical without usages", with([](KavCCertProfile_t &p) { p.ext_key_usage_critical = true; }), false,
         KAV_PARAM_ERR},
        {"e-mail with two at signs", with([&](KavCCertProfile_t &p) { p.san_emails = twoAt, p.san_email_count = 1; }),
         false, KAV_PARAM_ERR},
        {"e-mail at first", with([&](KavCCertProfile_t &p) { p.san_emails = firstAt, p.san_email_count = 1; }), false,
         KAV_PARAM_ERR},
        {"e-mail at last", with([&](KavCCertProfile_t &p) { p.san_emails = lastAt, p.san_email_count = 1; }), false,
         KAV_PARAM_ERR},
        {"e-mail", with([&](KavCCertProfile_t &p) { p.san_emails = mail, p.san_email_count = 1; }), false, KAV_OK},
        {"URI with space", with([&](KavCCertProfile_t &p) { p.san_uris = spaced, p.san_uri_count = 1; }), false,
         KAV_PARAM_ERR},
        {"OCSP URI with space", with([&](KavCCertProfile_t &p) { p.ocsp_uris = spaced, p.ocsp_uri_count = 1; }),
         false, KAV_PARAM_ERR},
        {"CRL point", with([&](KavCCertProfile_t &p) {
             p.crl_distribution_points = uri, p.crl_distribution_point_count = 1;
         }),
         false, KAV_OK},
        {"policy OID invalid", with([&](KavCCertProfile_t &p) { p.policies = badOid, p.policy_count = 1; }), false,
         KAV_PARAM_ERR},
        {"usage OID valid", with([&](KavCCertProfile_t &p) { p.ext_key_usage = goodOid, p.ext_key_usage_count = 1; }),
         false, KAV_OK},
        {"empty item", with([&](KavCCertProfile_t &p) { p.ca_issuer_uris = emptyItem, p.ca_issuer_uri_count = 1; }),
         false, KAV_PARAM_ERR},
        {"item too long", with([&](KavCCertProfile_t &p) { p.san_uris = tooLong, p.san_uri_count = 1; }), false,
         KAV_PARAM_ERR},
        {"65 items", with([&](KavCCertProfile_t &p) { p.san_uris = many.data(), p.san_uri_count = 65; }), false,
         KAV_PARAM_ERR},
        {"64 items", with([&](KavCCertProfile_t &p) { p.san_uris = many.data(), p.san_uri_count = 64; }), false,
         KAV_OK},
        {"counted but null", with([&](KavCCertProfile_t &p) { p.policy_count = 1; }), false, KAV_PARAM_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KavCCertProfile_validate(&c.prof, c.is_ca), c.status);
    }
    // Having no profile is valid, for a CA too; the encoder then falls back on its defaults.
    EXPECT_EQ(KavCCertProfile_validate(nullptr, true), KAV_OK);
}

// Valid text has at least two decimal arcs joined by single dots, with no empty arc, leading zero,
// blank or letter. The largest arc accepted here is 4294967295, the 32-bit maximum, and one more
// is refused. The first arc is at most 2, so 3.1 fails.
TEST(KavCX509Encoder, ChecksOidText) {
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"2.999.1", true},      {"1.2.840.113549.1.1.11", true}, {"0.0", true},    {"1.39.4294967295", true},
        {"1.40.3", false},      {"3.1", false},                  {"1.2.03", false}, {"1", false},
        {"", false},            {"1..2", false},                 {".1.2", false},  {"1.2.", false},
        {"1.2.4294967296", false}, {"1.2.a", false},             {"1.2 .3", false}, {"01.2", false},
    };
    for (const auto &c : cases) EXPECT_EQ(KavCCertProfile_isValidOid(c.text), c.valid) << c.text;
    EXPECT_FALSE(KavCCertProfile_isValidOid(nullptr));
}
