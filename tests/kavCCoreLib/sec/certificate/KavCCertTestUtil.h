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
inline Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes fromHex(const std::string &hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

}  // namespace certtest
