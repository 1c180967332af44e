// tests/kavCCoreLib/sec/certificate/KavCCertTestUtil.h
#pragma once
// Helpers of the key, certificate and CRL tests: the committed fixtures of
// tests/data/x509 (made by tools/x509-fixtures/make-x509-fixtures.sh), owning
// handles, and small DER builders for hand-made certificates.
#include "KavTestSupport.h"
#include "kavCCoreLib/asn1/KavCAsn1Oid.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace certtest {

using Bytes = std::vector<uint8_t>;

inline Bytes fixture(const std::string &rel) {
    Bytes b;
    EXPECT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/x509/" + rel), &b)) << rel;
    return b;
}

inline std::string fixtureText(const std::string &rel) {
    std::string s;
    EXPECT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/x509/" + rel), &s)) << rel;
    return s;
}

inline std::string sha256Hex(const Bytes &b) {
    uint8_t d[32];
    EXPECT_EQ(KavCSha256_hash(b.data(), b.size(), d), KAV_OK);
    return kavtest::hexOf(d, sizeof d);
}

// A heap buffer the library handed over, as bytes.
inline Bytes take(uint8_t *p, size_t len) {
    Bytes b(p, p + len);
    kav_mem_free(p);
    return b;
}

struct KeyDeleter {
    void operator()(KavCKeyPair_t *k) const { KavCKeyPair_destroy(k); }
};
using Key = std::unique_ptr<KavCKeyPair_t, KeyDeleter>;

// ---- a minimal DER writer for hand-made inputs ----
inline Bytes tlv(uint8_t tag, const Bytes &body) {
    Bytes out{tag};
    const size_t n = body.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
inline Bytes oid(const char *dotted) {
    unsigned char buf[64];
    size_t len = 0;
    EXPECT_EQ(KavCAsn1Oid_encode(dotted, buf, sizeof buf, &len), KAV_OK);
    return tlv(0x06, Bytes(buf, buf + len));
}
inline Bytes str(const std::string &s) { return kavtest::bytesOf(s); }

}  // namespace certtest

namespace certtest {

// A name of one attribute per RDN: {oid, tag, value}.
struct Attr {
    const char *oid;
    uint8_t tag;
    std::string value;
};
inline Bytes name(std::initializer_list<Attr> attrs) {
    Bytes rdns;
    for (const Attr &a : attrs) {
        const Bytes one = tlv(0x31, seq({oid(a.oid), tlv(a.tag, str(a.value))}));
        rdns.insert(rdns.end(), one.begin(), one.end());
    }
    return tlv(0x30, rdns);
}
inline Bytes extension(const char *id, bool critical, const Bytes &value) {
    return critical ? seq({oid(id), Bytes{0x01, 0x01, 0xFF}, tlv(0x04, value)}) : seq({oid(id), tlv(0x04, value)});
}

// The DER of a certificate made straight from encoder parameters and signed
// by `signer` under `sigAlg` (the AlgorithmIdentifier the encoder writes for
// p's family and digest): issuers and chains the issuing fronts would never
// make themselves.
inline Bytes signedCertificate(const KavCKeyPair_t *signer, const KavCX509EncoderParams_t &p, const Bytes &sigAlg) {
    uint8_t *tbs = nullptr;
    size_t tbsLen = 0;
    EXPECT_EQ(KavCX509Encoder_encodeTbsCertificate(&p, &tbs, &tbsLen), KAV_OK);
    const Bytes tbsBytes = take(tbs, tbsLen);
    uint8_t *sig = nullptr;
    size_t sigLen = 0;
    EXPECT_EQ(kav_keypair_sign_tbs(signer, p.hash_algo, tbsBytes.data(), tbsBytes.size(), &sig, &sigLen), KAV_OK);
    return seq({tbsBytes, sigAlg, tlv(0x03, cat({Bytes{0}, take(sig, sigLen)}))});
}

// The parts of a hand-made certificate; build() puts them together. The
// signature is not a real one: the decoder does not check it.
struct CertParts {
    Bytes version = tlv(0xA0, tlv(0x02, {2}));  // empty: version 1
    Bytes serial = tlv(0x02, {0x01, 0x23});
    Bytes sigAlg = seq({oid("1.2.840.10045.4.3.2")});
    Bytes outerSigAlg;  // empty: the same as sigAlg
    Bytes issuer = name({{"2.5.4.3", 0x0C, "Hand Made CA"}});
    Bytes validity = seq({tlv(0x17, str("250101000000Z")), tlv(0x18, str("20450101000000Z"))});
    Bytes subject = name({{"2.5.4.3", 0x0C, "hand.example"}});
    Bytes spki;  // empty: a P-256 key of 0x04 and 64 bytes of 0x11
    Bytes afterKey;  // raw elements between the key and the extensions
    std::vector<Bytes> extensions;
    bool withExtensions = true;
    Bytes afterExtensions;
    Bytes signature = tlv(0x03, {0x00, 0x30, 0x00});
    Bytes afterSignature;
    Bytes afterCertificate;

    Bytes build() const {
        Bytes key = spki;
        if (key.empty()) {
            Bytes point(65, 0x11);
            point[0] = 0x04;
            key = seq({seq({oid("1.2.840.10045.2.1"), oid("1.2.840.10045.3.1.7")}), tlv(0x03, cat({Bytes{0}, point}))});
        }
        Bytes exts;
        if (withExtensions) {
            Bytes all;
            for (const Bytes &e : extensions) all.insert(all.end(), e.begin(), e.end());
            exts = tlv(0xA3, tlv(0x30, all));
        }
        const Bytes tbs = seq({version, serial, sigAlg, issuer, validity, subject, key, afterKey, exts, afterExtensions});
        return cat({seq({tbs, outerSigAlg.empty() ? sigAlg : outerSigAlg, signature, afterSignature}), afterCertificate});
    }
};

}  // namespace certtest
