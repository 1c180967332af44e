// tests/kavCCoreLib/sec/certificate/KavCCertChainValidator_test.cpp
#include "KavCCertTestUtil.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"

#include <ctime>
#include <map>
#include <sstream>

using namespace certtest;

namespace {

constexpr int64_t kVerifyAt = 1906502400;  // 2030-06-01 00:00:00 UTC, the generator's -attime
constexpr const char *kServerAuth = "1.3.6.1.5.5.7.3.1";

struct CertDeleter {
    void operator()(KavCCertificate_t *c) const { KavCCertificate_destroy(c); }
};
using Cert = std::unique_ptr<KavCCertificate_t, CertDeleter>;
struct CrlDeleter {
    void operator()(KavCCrl_t *c) const { KavCCrl_destroy(c); }
};
using Crl = std::unique_ptr<KavCCrl_t, CrlDeleter>;

kav_c_status_t importCert(const std::string &name, Cert *out) {
    const Bytes der = fixture("certs/" + name + ".der");
    KavCCertificate_t *c = nullptr;
    const kav_c_status_t st = KavCCertificate_importDer(der.data(), der.size(), &c);
    out->reset(c);
    return st;
}

Cert load(const std::string &name) {
    Cert c;
    EXPECT_EQ(importCert(name, &c), KAV_OK) << name;
    return c;
}

std::vector<std::string> splitList(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// What an `openssl verify` error number means in this validator's terms.
KavCChainVerdict_t opensslCategory(int code) {
    switch (code) {
    case 0: return KAV_CHAIN_OK;
    case 2: case 7: case 20: case 21: return KAV_CHAIN_NO_PATH;
    case 3: return KAV_CHAIN_NO_CRL;
    case 9: case 10: return KAV_CHAIN_NOT_VALID_NOW;
    case 23: return KAV_CHAIN_REVOKED;
    case 24: case 79: return KAV_CHAIN_ISSUER_NOT_CA;
    case 25: return KAV_CHAIN_PATH_LEN_EXCEEDED;
    case 26: return KAV_CHAIN_LEAF_EXT_KEY_USAGE;
    case 32: return KAV_CHAIN_ISSUER_NO_KEY_CERT_SIGN;
    case 34: return KAV_CHAIN_UNHANDLED_CRITICAL_EXTENSION;
    case 62: case 64: return KAV_CHAIN_HOSTNAME_MISMATCH;
    case 66: case 67: return KAV_CHAIN_WEAK_KEY;
    case 68: return KAV_CHAIN_WEAK_SIGNATURE;
    default: return KAV_CHAIN_BAD_ARGUMENTS;
    }
}

struct Row {
    std::string name, leaf, untrusted, trusted, crl, purpose, host;
    int opensslCode;
};

std::vector<Row> verdictRows() {
    std::vector<Row> rows;
    std::istringstream in(fixtureText("verdicts.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, '|')) f.push_back(x);
        if (f.size() != 8) continue;
        rows.push_back(Row{f[0], f[1], f[2], f[3], f[4], f[5], f[6], std::stoi(f[7])});
    }
    return rows;
}

// Our verdict on one row: certificates the decoder refuses count as
// refused for their critical extension, the one reason it refuses a
// certificate openssl reads.
KavCChainVerdict_t ourVerdict(const Row &row) {
    Cert leaf;
    const kav_c_status_t st = importCert(row.leaf, &leaf);
    if (st == KAV_UNSUPPORTED) return KAV_CHAIN_UNHANDLED_CRITICAL_EXTENSION;
    EXPECT_EQ(st, KAV_OK);
    std::vector<Cert> owned;
    std::vector<const KavCCertificate_t *> inter, roots;
    for (const std::string &n : splitList(row.untrusted)) {
        owned.push_back(load(n));
        inter.push_back(owned.back().get());
    }
    for (const std::string &n : splitList(row.trusted)) {
        owned.push_back(load(n));
        roots.push_back(owned.back().get());
    }
    KavCChainRequirements_t req{};
    req.has_now = true;
    req.now = kVerifyAt;
    const char *const serverAuth[] = {kServerAuth};
    if (row.purpose == "sslserver") {
        req.leaf_ext_key_usages = serverAuth;
        req.leaf_ext_key_usage_count = 1;
    }
    if (!row.host.empty()) req.hostname = row.host.c_str();
    Crl crl;
    const KavCCrl_t *crls[1];
    if (!row.crl.empty()) {
        // The CRL's issuer is the leaf's issuer, the first untrusted certificate.
        const Bytes der = fixture("certs/" + row.crl + ".der");
        KavCCrl_t *parsed = nullptr;
        EXPECT_EQ(KavCCrl_parseAt(der.data(), der.size(), inter.at(0), kVerifyAt, &parsed), KAV_OK);
        crl.reset(parsed);
        crls[0] = parsed;
        req.crls = crls;
        req.crl_count = 1;
    }
    return KavCCertChainValidator_verifyEx(leaf.get(), inter.data(), inter.size(), roots.data(), roots.size(), &req);
}

std::string pemFile(const kavtest::TempDir &dir, const std::string &file, const std::vector<std::string> &names,
                    const char *label = "CERTIFICATE", const char *folder = "certs/") {
    std::string all;
    for (const std::string &n : names) {
        const Bytes der = fixture(folder + n + ".der");
        uint8_t *pem = nullptr;
        size_t len = 0;
        EXPECT_EQ(KavCPem_encode(label, der.data(), der.size(), &pem, &len), KAV_OK);
        all.append(reinterpret_cast<char *>(pem), len);
        kav_mem_free(pem);
    }
    const std::string path = dir.file(file);
    EXPECT_TRUE(kavtest::writeFile(path, all.data(), all.size()));
    return path;
}

// What openssl verify says about a row now, on the committed files.
int opensslNow(const Row &row) {
    kavtest::TempDir dir;
    std::string cmd = "openssl verify -attime " + std::to_string(kVerifyAt) + " -auth_level 2 -CAfile '" +
                      pemFile(dir, "trust.pem", splitList(row.trusted)) + "'";
    if (!row.untrusted.empty()) cmd += " -untrusted '" + pemFile(dir, "chain.pem", splitList(row.untrusted)) + "'";
    if (!row.crl.empty()) cmd += " -crl_check -CRLfile '" + pemFile(dir, "crl.pem", {row.crl}, "X509 CRL") + "'";
    if (!row.purpose.empty()) cmd += " -purpose " + row.purpose;
    if (!row.host.empty()) {
        const bool ip = row.host.find_first_not_of("0123456789.") == std::string::npos ||
                        row.host.find(':') != std::string::npos;
        cmd += (ip ? " -verify_ip " : " -verify_hostname ") + row.host;
    }
    cmd += " '" + pemFile(dir, "leaf.pem", {row.leaf}) + "' 2>&1; true";
    std::string out;
    EXPECT_TRUE(kavtest::runCommand(cmd, "", &out));
    const size_t at = out.find("error ");
    if (at == std::string::npos) return out.find(": OK") != std::string::npos ? 0 : -1;
    return std::atoi(out.c_str() + at + 6);
}

}  // namespace

// One table of chains made with openssl (req -x509, x509 -req, ca): the
// verdicts agree with `openssl verify -attime T -auth_level 2 ...` as the
// generator recorded it, and, where openssl runs, as it says today.
TEST(KavCCertChainValidator, VerdictsAgreeWithOpensslVerify) {
    const std::vector<Row> rows = verdictRows();
    ASSERT_GE(rows.size(), 20u);
    const bool tools = [] {
        std::string out;
        return kavtest::canRunTools() && kavtest::runCommand("openssl version", "", &out);
    }();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ourVerdict(row), opensslCategory(row.opensslCode)) << "openssl said " << row.opensslCode;
        if (tools) {
            EXPECT_EQ(opensslNow(row), row.opensslCode);
        }
    }
}

// The boundary and the edge cases of the walk itself.
TEST(KavCCertChainValidator, WalkEdgeCases) {
    Cert root = load("root"), intCa = load("int"), int2 = load("int2"), other = load("other");
    Cert p256 = load("leaf-p256"), deep = load("leaf-deep"), endsNow = load("leaf-endsnow");
    Cert selfEd = load("self-ed25519"), notca = load("notca"), leafNotCa = load("leaf-notca");
    const KavCCertificate_t *roots[] = {root.get()};
    const KavCCertificate_t *inter[] = {intCa.get()};
    KavCChainRequirements_t at{};
    at.has_now = true;
    at.now = kVerifyAt;

    // notAfter equal to the current second is still valid (RFC 5280: inclusive).
    EXPECT_EQ(KavCCertChainValidator_verifyEx(endsNow.get(), inter, 1, roots, 1, &at), KAV_CHAIN_OK);
    at.now = kVerifyAt + 1;
    EXPECT_EQ(KavCCertChainValidator_verifyEx(endsNow.get(), inter, 1, roots, 1, &at), KAV_CHAIN_NOT_VALID_NOW);
    at.now = kVerifyAt;

    // A self-signed leaf that is a trusted root needs nothing else.
    const KavCCertificate_t *selfRoot[] = {selfEd.get()};
    EXPECT_EQ(KavCCertChainValidator_verifyEx(selfEd.get(), nullptr, 0, selfRoot, 1, &at), KAV_CHAIN_OK);

    // Intermediates in any order; a useless root before the right one.
    const KavCCertificate_t *mixed[] = {notca.get(), int2.get(), intCa.get()};
    const KavCCertificate_t *twoRoots[] = {other.get(), root.get()};
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), mixed, 3, twoRoots, 2, &at), KAV_CHAIN_OK);
    // Path length 0 above a second CA.
    EXPECT_EQ(KavCCertChainValidator_verifyEx(deep.get(), mixed, 3, roots, 1, &at), KAV_CHAIN_PATH_LEN_EXCEEDED);
    // An intermediate that is not a CA.
    const KavCCertificate_t *notCaChain[] = {notca.get()};
    EXPECT_EQ(KavCCertChainValidator_verifyEx(leafNotCa.get(), notCaChain, 1, roots, 1, &at),
              KAV_CHAIN_ISSUER_NOT_CA);

    // Requirements: key usage, extended key usage, policies, host name.
    KavCChainRequirements_t req = at;
    req.leaf_key_usage = KAV_X509_KU_DIGITAL_SIGNATURE;
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_OK);
    req.leaf_key_usage = KAV_X509_KU_KEY_CERT_SIGN;
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_LEAF_KEY_USAGE);
    req = at;
    const char *const codeSigning[] = {"1.3.6.1.5.5.7.3.3"};
    req.leaf_ext_key_usages = codeSigning;
    req.leaf_ext_key_usage_count = 1;
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_LEAF_EXT_KEY_USAGE);
    req = at;
    const char *const policy[] = {"1.3.6.1.4.1.55555.1.1"};
    req.policies = policy;
    req.policy_count = 1;
    // The leaf asserts the policy, the intermediate does not.
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_POLICY_NOT_ASSERTED);
    req = at;
    req.hostname = "box.example";
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_OK);
    req.hostname = "elsewhere.example";
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_HOSTNAME_MISMATCH);

    // require_crl without a CRL of the issuer.
    req = at;
    req.require_crl = true;
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_NO_CRL);

    // Arguments.
    std::vector<const KavCCertificate_t *> many(33, intCa.get());
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), many.data(), 33, roots, 1, &at), KAV_CHAIN_BAD_ARGUMENTS);
    EXPECT_FALSE(KavCCertChainValidator_verify(KAV_CHAIN_VALIDATOR_BACKEND_INHOUSE, p256.get(), many.data(), 33,
                                               roots, 1));
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 0, &at), KAV_CHAIN_BAD_ARGUMENTS);
    EXPECT_EQ(KavCCertChainValidator_verifyEx(nullptr, inter, 1, roots, 1, &at), KAV_CHAIN_BAD_ARGUMENTS);
    req = at;
    req.policy_count = 1;
    EXPECT_EQ(KavCCertChainValidator_verifyEx(p256.get(), inter, 1, roots, 1, &req), KAV_CHAIN_BAD_ARGUMENTS);
    EXPECT_FALSE(KavCCertChainValidator_verify(static_cast<KavCChainValidatorBackend_t>(5), p256.get(), inter, 1,
                                               roots, 1));
}

// The bool fronts judge at the system clock: their answer follows the
// validity periods read against today's date.
TEST(KavCCertChainValidator, BoolFrontsUseTheClock) {
    Cert root = load("root"), intCa = load("int"), p256 = load("leaf-p256"), notYet = load("leaf-notyet");
    const KavCCertificate_t *roots[] = {root.get()};
    const KavCCertificate_t *inter[] = {intCa.get()};
    auto validToday = [](const KavCCertificate_t *c) {
        int64_t nb = 0, na = 0;
        EXPECT_EQ(KavCCertificate_getValidity(c, &nb, &na), KAV_OK);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        return nb <= now && now <= na;
    };
    const bool chainToday = validToday(p256.get()) && validToday(intCa.get()) && validToday(root.get());
    EXPECT_EQ(KavCCertificate_verifyChain(p256.get(), inter, 1, roots, 1), chainToday);
    EXPECT_EQ(KavCCertificate_verifyChainWithBackend(KAV_CHAIN_VALIDATOR_BACKEND_OPENSSL, p256.get(), inter, 1,
                                                     roots, 1),
              chainToday);
    EXPECT_EQ(KavCCertificate_verifyChainEx(p256.get(), inter, 1, roots, 1, nullptr),
              chainToday ? KAV_CHAIN_OK : KAV_CHAIN_NOT_VALID_NOW);
    EXPECT_EQ(KavCCertificate_verifyChain(notYet.get(), inter, 1, roots, 1),
              validToday(notYet.get()) && chainToday);
    EXPECT_FALSE(KavCCertificate_verifyChain(p256.get(), nullptr, 0, roots, 1));
}

// The server certificate of the RFC 8448 handshakes, as its Certificate
// message carries it: its pin is the pin of the server's key file (openssl
// pkey -pubout -outform DER | sha256sum gives 673a6b...), and as its own
// trust anchor its RSA-1024 key is refused as weak.
TEST(KavCCertChainValidator, Rfc8448ServerCertificate) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "needs the shared test data";
    std::string vec;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("tls/rfc8448-transcripts.vec"), &vec));
    const std::string key = "Message_Server_Certificate = ";
    const size_t at = vec.find(key);
    ASSERT_NE(at, std::string::npos);
    const Bytes msg = fromHex(vec.substr(at + key.size(), vec.find('\n', at) - at - key.size()));
    // type, length (3), context length (1), list length (3), entry length (3)
    ASSERT_GT(msg.size(), 11u);
    const size_t certLen = (size_t{msg[8]} << 16) | (size_t{msg[9]} << 8) | msg[10];
    ASSERT_LE(11 + certLen, msg.size());
    KavCCertificate_t *raw = nullptr;
    ASSERT_EQ(KavCCertificate_importDer(msg.data() + 11, certLen, &raw), KAV_OK);
    Cert cert(raw);

    const char *kPin = "673a6bdad73de596ce0e2511cbf98a8e1f1df28292ff548452ecad027b3f1457";
    KavCKeyPair_t *pub = nullptr;
    ASSERT_EQ(KavCCertificate_getPublicKey(cert.get(), &pub), KAV_OK);
    Key pubKey(pub);
    uint8_t *spki = nullptr;
    size_t spkiLen = 0;
    ASSERT_EQ(kav_keypair_get_spki_der(pub, &spki, &spkiLen), KAV_OK);
    EXPECT_EQ(sha256Hex(take(spki, spkiLen)), kPin);
    std::string pem;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("tls/rfc8448-server_key.pem"), &pem));
    KavCKeyPair_t *priv = nullptr;
    ASSERT_EQ(KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), nullptr,
                                              &priv),
              KAV_OK);
    Key privKey(priv);
    ASSERT_EQ(kav_keypair_get_spki_der(priv, &spki, &spkiLen), KAV_OK);
    EXPECT_EQ(sha256Hex(take(spki, spkiLen)), kPin);

    EXPECT_TRUE(KavCCertificate_verifySignedBy(cert.get(), cert.get()));
    const KavCCertificate_t *roots[] = {cert.get()};
    KavCChainRequirements_t at2020{};
    at2020.has_now = true;
    at2020.now = 1577836800;  // 2020-01-01
    EXPECT_EQ(KavCCertChainValidator_verifyEx(cert.get(), nullptr, 0, roots, 1, &at2020), KAV_CHAIN_WEAK_KEY);
}
