// tests/kavCCoreLib/sec/certificate/KavCCertChainValidator_test.cpp
#include "KavCCertTestUtil.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"
#include "tests/kavCCoreLib/crypto/tls/KavCTls13Endpoints.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace certtest;

namespace {

constexpr int64_t kVerifyAt = 1906502400;  // 2030-06-01 00:00:00 UTC, the generator's -attime
constexpr const char *kServerAuth = "1.3.6.1.5.5.7.3.1";

// Lets unique_ptr free the C objects, so that an ASSERT returning in the middle of a test does not
// leak them.
struct CertDeleter {
    void operator()(KavCCertificate_t *c) const { KavCCertificate_destroy(c); }
};
using Cert = std::unique_ptr<KavCCertificate_t, CertDeleter>;
struct CrlDeleter {
    void operator()(KavCCrl_t *c) const { KavCCrl_destroy(c); }
};
using Crl = std::unique_ptr<KavCCrl_t, CrlDeleter>;

// Hands the status back instead of checking it, because ourVerdict treats KAV_UNSUPPORTED as an
// answer in its own right. Fixtures that simply have to parse go through load.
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

// Empty entries are dropped, so an empty field gives an empty list and not one empty file name:
// "int,int2" gives two names, "" gives none.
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
    // Several numbers share a verdict because openssl distinguishes cases the validator does not,
    // such as 9 and 10, which both mean the certificate is outside its validity period. An
    // unlisted number becomes the verdict for bad arguments, so it can match only if the validator
    // rejects the call itself.
    switch (code) {
    case 0: return KAV_CHAIN_OK;
    case 2: case 7: case 20: case 21: return KAV_CHAIN_NO_PATH;
    // no list of the issuer, or none that may be used: not yet or no longer
    // current, or from an issuer without cRLSign
    case 3: case 11: case 12: case 35: return KAV_CHAIN_NO_CRL;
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

// One chain of the verdict table: its files and the error numbers openssl
// named for it (several when it names more than one fault).
struct Row {
    // The order of the members is the order of the fields in the file. untrusted, trusted, crls
    // and codes are comma-separated lists; an empty host means that no name is checked.
    std::string name, leaf, untrusted, trusted, crls, purpose, host, codes;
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
        // Lines with another number of fields are passed over. getline yields no last field when a
        // line ends in the separator, so a row without codes has seven fields and is skipped too;
        // an empty field in the middle is kept as an empty string.
        if (f.size() != 8) continue;
        rows.push_back(Row{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return rows;
}

// Our verdict on one row: certificates the decoder refuses count as
// refused for their critical extension, the one reason it refuses a
// certificate openssl reads. Each CRL is tried against every certificate of
// the row, as a store would look its issuer up; the lists that parse are
// then required for every certificate of the path (openssl -crl_check_all).
KavCChainVerdict_t ourVerdict(const Row &row) {
    Cert leaf;
    const kav_c_status_t st = importCert(row.leaf, &leaf);
    // This has to come before the check for KAV_OK, since for such rows the refusal is the
    // expected outcome and there is no leaf to pass on.
    if (st == KAV_UNSUPPORTED) return KAV_CHAIN_UNHANDLED_CRITICAL_EXTENSION;
    EXPECT_EQ(st, KAV_OK);
    // Keeps the certificates alive while the three pointer lists refer to them. When this vector
    // grows it moves the owners, not the certificates, so pointers taken earlier stay valid.
    std::vector<Cert> owned;
    std::vector<const KavCCertificate_t *> inter, roots, all{leaf.get()};
    for (const std::string &n : splitList(row.untrusted)) {
        owned.push_back(load(n));
        inter.push_back(owned.back().get());
        all.push_back(owned.back().get());
    }
    for (const std::string &n : splitList(row.trusted)) {
        owned.push_back(load(n));
        roots.push_back(owned.back().get());
        all.push_back(owned.back().get());
    }
    // Zeroing leaves out every requirement that is not set below, so a row is judged only on what
    // it names.
    KavCChainRequirements_t req{};
    req.has_now = true;
    req.now = kVerifyAt;
    // Declared outside the condition because req keeps a pointer to the array until the validator
    // is called at the end.
    const char *const serverAuth[] = {kServerAuth};
    if (row.purpose == "sslserver") {
        req.leaf_ext_key_usages = serverAuth;
        req.leaf_ext_key_usage_count = 1;
    }
    if (!row.host.empty()) req.hostname = row.host.c_str();
    std::vector<Crl> lists;
    std::vector<const KavCCrl_t *> crls;
    for (const std::string &n : splitList(row.crls)) {
        const Bytes der = fixture("certs/" + n + ".der");
        for (const KavCCertificate_t *issuer : all) {
            KavCCrl_t *parsed = nullptr;
            // The list is parsed for the table's fixed moment and not for today, so the result
            // does not change as the fixtures age. A list that this issuer does not fit is simply
            // not added.
            if (KavCCrl_parseAt(der.data(), der.size(), issuer, kVerifyAt, &parsed) == KAV_OK) {
                lists.emplace_back(parsed);
                crls.push_back(parsed);
            }
        }
    }
    // Taken only after the loop, because adding to the vector can move its storage.
    req.crls = crls.data();
    req.crl_count = crls.size();
    // Depends on the row naming lists, not on any having parsed. A row whose only list is unusable
    // therefore still demands one and can end in KAV_CHAIN_NO_CRL, as openssl reports for it.
    req.require_crl = !row.crls.empty();
    return KavCCertChainValidator_verifyEx(leaf.get(), inter.data(), inter.size(), roots.data(), roots.size(), &req);
}

}  // namespace

// One table of chains made with openssl (req -x509, x509 -req, ca), each
// built around one fault: the verdict is what `openssl verify -attime T
// -auth_level 2 ...` says (one of its faults where it names several), as
// the generator recorded it and, through the oracle files made on the build
// host, as openssl says on the committed files today.
TEST(KavCCertChainValidator, VerdictsAgreeWithOpensslVerify) {
    const std::vector<Row> rows = verdictRows();
    // Guards against a changed file format: skipped lines would otherwise shrink the table and the
    // test would pass on fewer chains.
    ASSERT_GE(rows.size(), 36u);
    std::map<std::string, std::string> today;
    for (const auto &c : kavtest::oracleCases("x509_verdicts", 2, rows.size())) {
        today[kavtest::oracleBytes(c[0])] = c[1];
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::set<KavCChainVerdict_t> theirs;
        // Numbers that mean the same here collapse in the set: "20,21" gives the single verdict
        // KAV_CHAIN_NO_PATH. With differing faults, any one of them is accepted, since the
        // validator stops at one verdict.
        for (const std::string &code : splitList(row.codes)) theirs.insert(opensslCategory(std::stoi(code)));
        const KavCChainVerdict_t ours = ourVerdict(row);
        EXPECT_TRUE(theirs.count(ours) == 1) << "our verdict " << ours << ", openssl said " << row.codes;
        // A name the oracle does not list yields an empty string from the map, which differs from
        // the row's codes, so a missing case fails instead of passing unnoticed.
        EXPECT_EQ(today[row.name], row.codes) << "openssl today";
    }
}

// The walk's own cases, one row each, judged at the generator's moment.
TEST(KavCCertChainValidator, WalkTable) {
    using Req = std::function<void(KavCChainRequirements_t &)>;
    const Req none = [](KavCChainRequirements_t &) {};
    // These two arrays live outside the table because the lambdas store pointers to them in the
    // requirements, which the validator reads later.
    const char *const codeSigning[] = {"1.3.6.1.5.5.7.3.3"};
    const char *const policy[] = {"1.3.6.1.4.1.55555.1.1"};
    // One call of the validator: file names for the leaf, the intermediates and the roots, a
    // function that adjusts the default requirements, and the expected verdict.
    struct Case {
        const char *name;
        std::string leaf;
        std::vector<std::string> inter, roots;
        Req req;
        KavCChainVerdict_t verdict;
    };
    // Neighbouring rows often differ in one thing, which shows where a rule turns. The same leaf
    // passes at notAfter and fails one second later. The same version 1 root is refused until the
    // caller allows it. Key usage needs all requested bits, so a leaf with digital signature and
    // key encipherment still fails when key agreement is asked for.
    const Case cases[] = {
        {"notAfter equal to now is still valid", "leaf-endsnow", {"int"}, {"root"}, none, KAV_CHAIN_OK},
        {"a second after notAfter", "leaf-endsnow", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.now = kVerifyAt + 1; }, KAV_CHAIN_NOT_VALID_NOW},
        {"self-signed leaf that is a trusted root", "self-ed25519", {}, {"self-ed25519"}, none, KAV_CHAIN_OK},
        {"intermediates in any order, a useless root first", "leaf-p256", {"notca", "int2", "int"},
         {"other", "root"}, none, KAV_CHAIN_OK},
        {"intermediate path length 0 above a second CA", "leaf-deep", {"notca", "int2", "int"}, {"root"}, none,
         KAV_CHAIN_PATH_LEN_EXCEEDED},
        {"intermediate that is not a CA", "leaf-notca", {"notca"}, {"root"}, none, KAV_CHAIN_ISSUER_NOT_CA},
        {"root path length 0 right above the leaf", "intlen0", {}, {"rootlen0"}, none, KAV_CHAIN_OK},
        {"version 1 root, not allowed", "leaf-v1root", {}, {"rootv1"}, none, KAV_CHAIN_ISSUER_NOT_CA},
        {"version 1 root, allowed by the caller", "leaf-v1root", {}, {"rootv1"},
         [](KavCChainRequirements_t &r) { r.allow_v1_roots = true; }, KAV_CHAIN_OK},
        {"allowing version 1 roots makes no CA of a version 3 root", "leaf-victim", {}, {"boxroot"},
         [](KavCChainRequirements_t &r) { r.allow_v1_roots = true; }, KAV_CHAIN_ISSUER_NOT_CA},
        {"every required key-usage bit present", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.leaf_key_usage = KAV_X509_KU_DIGITAL_SIGNATURE | KAV_X509_KU_KEY_ENCIPHERMENT; },
         KAV_CHAIN_OK},
        {"only some of the required key-usage bits", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.leaf_key_usage = KAV_X509_KU_DIGITAL_SIGNATURE | KAV_X509_KU_KEY_AGREEMENT; },
         KAV_CHAIN_LEAF_KEY_USAGE},
        {"none of the required key-usage bits", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.leaf_key_usage = KAV_X509_KU_KEY_CERT_SIGN; }, KAV_CHAIN_LEAF_KEY_USAGE},
        {"extended key usage the leaf lacks", "leaf-p256", {"int"}, {"root"},
         [&](KavCChainRequirements_t &r) {
             r.leaf_ext_key_usages = codeSigning;
             r.leaf_ext_key_usage_count = 1;
         },
         KAV_CHAIN_LEAF_EXT_KEY_USAGE},
        {"policy of the leaf the intermediate does not assert", "leaf-p256", {"int"}, {"root"},
         [&](KavCChainRequirements_t &r) {
             r.policies = policy;
             r.policy_count = 1;
         },
         KAV_CHAIN_POLICY_NOT_ASSERTED},
        {"host name of the leaf", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.hostname = "box.example"; }, KAV_CHAIN_OK},
        {"another host name", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.hostname = "elsewhere.example"; }, KAV_CHAIN_HOSTNAME_MISMATCH},
        {"CRL required but none of the issuer", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.require_crl = true; }, KAV_CHAIN_NO_CRL},
        {"33 intermediates", "leaf-p256", std::vector<std::string>(33, "int"), {"root"}, none,
         KAV_CHAIN_BAD_ARGUMENTS},
        {"no root", "leaf-p256", {"int"}, {}, none, KAV_CHAIN_BAD_ARGUMENTS},
        {"policies counted but not given", "leaf-p256", {"int"}, {"root"},
         [](KavCChainRequirements_t &r) { r.policy_count = 1; }, KAV_CHAIN_BAD_ARGUMENTS},
    };
    // Each file is loaded once and shared by the rows. Map nodes do not move when others are
    // added, and the certificates are held by pointer, so the raw pointers handed out stay good
    // for the whole test.
    std::map<std::string, Cert> certs;
    auto get = [&](const std::string &n) {
        Cert &c = certs[n];
        if (!c) c = load(n);
        return static_cast<const KavCCertificate_t *>(c.get());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const KavCCertificate_t *> inter, roots;
        for (const std::string &n : c.inter) inter.push_back(get(n));
        for (const std::string &n : c.roots) roots.push_back(get(n));
        // Built afresh for each row, so that a setting made by one case cannot carry over to the
        // next.
        KavCChainRequirements_t req{};
        req.has_now = true;
        req.now = kVerifyAt;
        // Runs after the defaults are in place, which lets a case replace them, as the one that
        // sets now to kVerifyAt + 1 does.
        c.req(req);
        EXPECT_EQ(KavCCertChainValidator_verifyEx(get(c.leaf), inter.data(), inter.size(), roots.data(), roots.size(),
                                                  &req),
                  c.verdict);
    }
    KavCChainRequirements_t at{};
    at.has_now = true;
    at.now = kVerifyAt;
    const KavCCertificate_t *roots[] = {get("root")};
    const KavCCertificate_t *inter[] = {get("int")};
    EXPECT_EQ(KavCCertChainValidator_verifyEx(nullptr, inter, 1, roots, 1, &at), KAV_CHAIN_BAD_ARGUMENTS);
    // The count is checked even though all 33 entries are the same certificate: what matters is
    // the length of the list, not how many are distinct.
    std::vector<const KavCCertificate_t *> many(33, get("int"));
    EXPECT_FALSE(KavCCertChainValidator_verify(KAV_CHAIN_VALIDATOR_BACKEND_INHOUSE, get("leaf-p256"), many.data(), 33,
                                               roots, 1));
    // 5 is cast in as a backend the validator does not accept; the bool form can only answer false
    // to that.
    EXPECT_FALSE(KavCCertChainValidator_verify(static_cast<KavCChainValidatorBackend_t>(5), get("leaf-p256"), inter,
                                               1, roots, 1));
}

namespace {

// A chain of CAs made here, each issued by the next, all with one Ed25519
// key (names keep them apart): leaf, ca[0] .. ca[n-1], root.
struct MadeChain {
    // cas runs from the leaf's issuer upwards, so its last entry is the one the root issued.
    std::vector<Cert> cas;
    Cert leaf, root;
};

// Makes one certificate whose subject key and signing key are the same pair. The issuer is thus
// given by name alone, and any certificate made here would verify under the key of any other.
// Passing the same name twice makes a self-signed root.
Cert issue(const KavCKeyPair_t *key, const std::string &subject, const std::string &issuer, bool is_ca) {
    // The encoder's name records only point at text, so these copies have to live until the
    // certificate has been encoded further down.
    std::string s = subject, i = issuer;
    KavCCertSubject_t subj{}, iss{};
    subj.common_name = s.data();
    iss.common_name = i.data();
    const Bytes spki = [&] {
        uint8_t *der = nullptr;
        size_t len = 0;
        EXPECT_EQ(kav_keypair_get_spki_der(key, &der, &len), KAV_OK);
        return take(der, len);
    }();
    static const uint8_t serial[] = {0x01};
    KavCX509EncoderParams_t p{};
    p.serial_be = serial;
    p.serial_len = sizeof serial;
    p.signer_algo = KAV_X509_SIGNER_ALGO_ED25519;
    p.hash_algo = 25;
    p.issuer = &iss;
    p.subject = &subj;
    // One day on either side of the moment the tests judge at, so these certificates must be
    // verified with now set to kVerifyAt and not by the clock.
    p.not_before = kVerifyAt - 86400;
    p.not_after = kVerifyAt + 86400;
    p.spki_der = spki.data();
    p.spki_der_len = spki.size();
    p.is_ca = is_ca;
    p.path_len = -1;
    // The identifier is the one for Ed25519 signatures and has to agree with signer_algo above.
    const Bytes der = signedCertificate(key, p, seq({oid("1.3.101.112")}));
    KavCCertificate_t *c = nullptr;
    EXPECT_EQ(KavCCertificate_importDer(der.data(), der.size(), &c), KAV_OK);
    return Cert(c);
}

MadeChain makeChain(const KavCKeyPair_t *key, size_t cas) {
    MadeChain m;
    auto caName = [](size_t i) { return "Kav Chain CA " + std::to_string(i); };
    // Each CA is issued by the next number up. With two CAs, CA 0 issues the leaf, CA 1 issues CA
    // 0, and CA 2 is the self-signed root that issues CA 1. With none, the root would be CA 0 and
    // issue the leaf directly.
    m.leaf = issue(key, "chain.example", caName(0), false);
    for (size_t i = 0; i < cas; ++i) m.cas.push_back(issue(key, caName(i), caName(i + 1), true));
    m.root = issue(key, caName(cas), caName(cas), true);
    return m;
}

}  // namespace

// The most intermediates a caller may give is also the longest path the
// walk follows: 32 lead to the root, 33 are refused as arguments, and a
// path that would need a 33rd finds no root.
TEST(KavCCertChainValidator, LongestPathIsTheLargestIntermediateCount) {
    const std::string pem = fixtureText("keys/ed25519.key.pem");
    KavCKeyPair_t *raw = nullptr;
    ASSERT_EQ(KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), nullptr,
                                              &raw),
              KAV_OK);
    Key key(raw);
    // Other tests in this file write 33 as a literal for one too many; this stops the build if the
    // limit moves away from that number.
    static_assert(KAV_CHAIN_MAX_INTERMEDIATES == 32);
    KavCChainRequirements_t at{};
    at.has_now = true;
    at.now = kVerifyAt;

    MadeChain longest = makeChain(key.get(), KAV_CHAIN_MAX_INTERMEDIATES);
    std::vector<const KavCCertificate_t *> inter;
    for (const Cert &c : longest.cas) inter.push_back(c.get());
    std::reverse(inter.begin(), inter.end());  // the walk finds them in any order
    const KavCCertificate_t *roots[] = {longest.root.get()};
    // 32 intermediates, a leaf and a root make a path of 34 certificates, the longest that is
    // accepted.
    EXPECT_EQ(KavCCertChainValidator_verifyEx(longest.leaf.get(), inter.data(), inter.size(), roots, 1, &at),
              KAV_CHAIN_OK);

    MadeChain tooLong = makeChain(key.get(), KAV_CHAIN_MAX_INTERMEDIATES + 1);
    std::vector<const KavCCertificate_t *> all;
    for (const Cert &c : tooLong.cas) all.push_back(c.get());
    const KavCCertificate_t *tooLongRoot[] = {tooLong.root.get()};
    // Refused because of the count alone: these 33 CAs do form an unbroken path to the root.
    EXPECT_EQ(KavCCertChainValidator_verifyEx(tooLong.leaf.get(), all.data(), all.size(), tooLongRoot, 1, &at),
              KAV_CHAIN_BAD_ARGUMENTS);
    // Removes the topmost CA, the one issued by the root. The remaining 32 are an allowed count,
    // but CA 31 names CA 32 as its issuer and the root is called CA 33. Since all share one key,
    // the root's key would verify CA 31's signature; only the names keep them apart.
    all.pop_back();
    EXPECT_EQ(KavCCertChainValidator_verifyEx(tooLong.leaf.get(), all.data(), all.size(), tooLongRoot, 1, &at),
              KAV_CHAIN_NO_PATH);
}

// The validator as the TLS client uses it: a server whose chain ends at a
// trusted root that may not issue what it signed never gets a connection
// (at the system clock; the fixtures are valid from 2025 to 2045).
TEST(KavCCertChainValidator, HandshakeRefusesRootsThatMayNotIssue) {
    kavtls::KeyPtr key = kavtls::loadKey("p256");  // the key of all three leaves
    ASSERT_TRUE(key);
    // In the last row the chain is one certificate longer than its root allows. WalkTable accepts
    // intlen0 directly below rootlen0 as a leaf, but here it issues a further certificate, which
    // the root's path length of 0 rules out.
    const struct {
        const char *name;
        std::vector<std::string> chain;  // leaf first
        const char *root;
        const char *host;
        bool established;
    } cases[] = {
        {"a CA root above the issuing CA", {"leaf-p256", "int"}, "root", "box.example", true},
        {"a root that is not a CA", {"leaf-victim"}, "boxroot", "victim.example", false},
        {"a root of path length 0 above a CA", {"leaf-len0", "intlen0"}, "rootlen0", "box.example", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server and client owners, so it is destroyed after them and the
        // certificates outlast both endpoints.
        std::vector<kavtls::CertPtr> owned;
        std::vector<const KavCCertificate_t *> chain;
        for (const std::string &n : c.chain) {
            owned.push_back(kavtls::loadCert(n));
            ASSERT_TRUE(owned.back()) << n;
            chain.push_back(owned.back().get());
        }
        kavtls::CertPtr root = kavtls::loadCert(c.root);
        ASSERT_TRUE(root);
        KavCTls13ServerConfig_t sc{};
        sc.certificate_chain = chain.data();
        sc.certificate_chain_len = chain.size();
        sc.private_key = key.get();
        KavCTls13ClientConfig_t cc{};
        cc.server_name = c.host;
        cc.trusted_root = root.get();
        KavCTls13Server_t *server = nullptr;
        KavCTls13Client_t *client = nullptr;
        ASSERT_EQ(KavCTls13Server_create(&sc, &server), KAV_OK);
        // Takes ownership straight after creation, so a failing ASSERT further down still frees
        // the server.
        auto freeServer = std::unique_ptr<KavCTls13Server_t, void (*)(KavCTls13Server_t *)>(server,
                                                                                          KavCTls13Server_destroy);
        ASSERT_EQ(KavCTls13Client_create(&cc, &client), KAV_OK);
        auto freeClient = std::unique_ptr<KavCTls13Client_t, void (*)(KavCTls13Client_t *)>(client,
                                                                                          KavCTls13Client_destroy);
        ASSERT_EQ(KavCTls13Client_start(client), KAV_OK);
        kavtls::pump(client, server);
        EXPECT_EQ(KavCTls13Client_isEstablished(client), c.established);
        // The server must not believe in a connection the client has refused, so both ends are
        // checked.
        EXPECT_EQ(KavCTls13Server_isEstablished(server), c.established);
        // 0 stands for no alert sent; a refused chain has to be reported to the server with this
        // particular alert, not just dropped.
        EXPECT_EQ(KavCTls13Client_alertSent(client), c.established ? 0 : KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN);
    }
}

// The bool fronts judge at the system clock: their answer follows the
// validity periods read against today's date.
TEST(KavCCertChainValidator, BoolFrontsUseTheClock) {
    Cert root = load("root"), intCa = load("int"), p256 = load("leaf-p256"), notYet = load("leaf-notyet");
    const KavCCertificate_t *roots[] = {root.get()};
    const KavCCertificate_t *inter[] = {intCa.get()};
    // Both ends of the period count as valid, matching the rule WalkTable checks for notAfter.
    auto validToday = [](const KavCCertificate_t *c) {
        int64_t nb = 0, na = 0;
        EXPECT_EQ(KavCCertificate_getValidity(c, &nb, &na), KAV_OK);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        return nb <= now && now <= na;
    };
    // The expected answer is worked out from the certificates and the clock instead of being
    // written down as true, so the test still holds after the fixtures expire. One certificate
    // outside its period is enough to make the chain invalid.
    const bool chainToday = validToday(p256.get()) && validToday(intCa.get()) && validToday(root.get());
    EXPECT_EQ(KavCCertificate_verifyChain(p256.get(), inter, 1, roots, 1), chainToday);
    EXPECT_EQ(KavCCertificate_verifyChainWithBackend(KAV_CHAIN_VALIDATOR_BACKEND_OPENSSL, p256.get(), inter, 1,
                                                     roots, 1),
              chainToday);
    // Without requirements there is no moment to judge at, so the clock is used here as well.
    // Unlike the bool forms, this one also tells why the chain failed.
    EXPECT_EQ(KavCCertificate_verifyChainEx(p256.get(), inter, 1, roots, 1, nullptr),
              chainToday ? KAV_CHAIN_OK : KAV_CHAIN_NOT_VALID_NOW);
    // Becomes true by itself once the leaf's period begins, provided the rest of the chain is
    // still valid.
    EXPECT_EQ(KavCCertificate_verifyChain(notYet.get(), inter, 1, roots, 1),
              validToday(notYet.get()) && chainToday);
    // The leaf's issuer is missing from the call, so there is no path to the root and the answer
    // is false on any date.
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
    // Takes the hex digits from behind the key to the end of its line. If the line is the last and
    // has no line end, find returns npos and substr cuts the oversized count at the end of the
    // text.
    const Bytes msg = kavtest::unhex(vec.substr(at + key.size(), vec.find('\n', at) - at - key.size()));
    // type, length (3), context length (1), list length (3), entry length (3)
    ASSERT_GT(msg.size(), 11u);
    // The fields before the entry take 1 + 3 + 1 + 3 = 8 bytes, so its three length bytes are at 8
    // to 10, most significant first, and the certificate starts at 11. Bytes 00 01 B0 would mean
    // 432.
    const size_t certLen = (size_t{msg[8]} << 16) | (size_t{msg[9]} << 8) | msg[10];
    // The length comes from the data, so it is checked against the message before the import reads
    // that many bytes.
    ASSERT_LE(11 + certLen, msg.size());
    KavCCertificate_t *raw = nullptr;
    ASSERT_EQ(KavCCertificate_importDer(msg.data() + 11, certLen, &raw), KAV_OK);
    Cert cert(raw);

    const char *kPin = "673a6bdad73de596ce0e2511cbf98a8e1f1df28292ff548452ecad027b3f1457";
    KavCKeyPair_t *pub = nullptr;
    ASSERT_EQ(KavCCertificate_getPublicKey(cert.get(), &pub), KAV_OK);
    // Owns the key from here on, while the raw pointer is still used for the export below.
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
    // The same pin from the private key file shows that file and certificate hold the same key
    // pair.
    EXPECT_EQ(sha256Hex(take(spki, spkiLen)), kPin);

    // The certificate's signature verifies under its own key, so the refusal below cannot be put
    // down to a bad signature.
    EXPECT_TRUE(KavCCertificate_verifySignedBy(cert.get(), cert.get()));
    const KavCCertificate_t *roots[] = {cert.get()};
    KavCChainRequirements_t at2020{};
    at2020.has_now = true;
    // A fixed date keeps the verdict about the key from turning into one about validity when the
    // certificate expires.
    at2020.now = 1577836800;  // 2020-01-01
    EXPECT_EQ(KavCCertChainValidator_verifyEx(cert.get(), nullptr, 0, roots, 1, &at2020), KAV_CHAIN_WEAK_KEY);
}
