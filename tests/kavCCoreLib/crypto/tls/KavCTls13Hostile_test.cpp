// Hostile peers: tables of malformed or illegal ServerHellos, HelloRetry-
// Requests, EncryptedExtensions and ClientHellos, each giving the alert RFC
// 8446 names and never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13Endpoints.h"
#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"

using kavcrypto::hex;

namespace {

std::string h16(size_t v) {
    char b[5];
    std::snprintf(b, sizeof b, "%04zx", v);
    return b;
}
std::string h8(size_t v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02zx", v);
    return b;
}
std::string ext(const std::string &type, const std::string &body) { return type + h16(body.size() / 2) + body; }
std::string record(const std::string &type, const std::string &body) { return type + "0303" + h16(body.size() / 2) + body; }
std::string message(const std::string &type, const std::string &body) {
    return type + "00" + h16(body.size() / 2) + body;
}

const std::string kHrrRandom = "cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c";

struct ClientUnderTest {
    KavCTls13Client_t *client = nullptr;
    std::string sid;       // hex
    std::string x25519;    // a valid peer share, hex
    std::vector<uint8_t> hello;         // the ClientHello message sent
    std::vector<uint8_t> client_share;  // its x25519 public key
    ~ClientUnderTest() { KavCTls13Client_destroy(client); }
    void start() {
        static const std::vector<uint8_t> pin(32, 7);
        KavCTls13ClientConfig_t cc{};
        cc.pinned_spki_sha256 = pin.data();
        ASSERT_EQ(KavCTls13Client_create(&cc, &client), KAV_OK);
        ASSERT_EQ(KavCTls13Client_start(client), KAV_OK);
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Client_pendingOutput(client, &p);
        ASSERT_GT(n, 5u + 4 + 35 + 32);
        sid = kavtest::hexOf(p + 5 + 4 + 35, 32);
        hello.assign(p + 5, p + n);
        client_share.assign(p + n - 32, p + n);  // key_share is the last extension
        KavCTls13Client_consumeOutput(client, n);
        uint8_t priv[32], pub[32];
        ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
        x25519 = kavtest::hexOf(pub, 32);
    }
    std::string serverHello(const std::string &exts, const std::string &random = std::string(64, '5'),
                            const std::string &suite = "1301") const {
        return message("02", "0303" + random + "20" + sid + suite + "00" + h16(exts.size() / 2) + exts);
    }
    uint8_t feed(const std::string &hex_bytes) {
        const std::vector<uint8_t> b = hex(hex_bytes);
        (void)KavCTls13Client_receive(client, b.data(), b.size());
        return KavCTls13Client_alertSent(client);
    }
};

TEST(KavCTls13Hostile, ServerHelloTable) {
    struct Case { const char *name; int kind; uint8_t alert; };
    // kind selects a builder below, so each row can use the started client's
    // session id and a valid share.
    const Case cases[] = {
        {"no supported_versions (a TLS 1.2 server)", 0, KAV_TLS13_ALERT_PROTOCOL_VERSION},
        {"downgrade marker in the random", 1, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"session id not echoed", 2, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"suite not offered", 3, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"unknown extension", 4, KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION},
        {"key_share twice", 5, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"key share of another group", 6, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"x25519 share of 31 bytes", 7, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"selected version 0x0303", 8, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"supported_versions of 3 bytes", 9, KAV_TLS13_ALERT_DECODE_ERROR},
        {"key_share missing", 10, KAV_TLS13_ALERT_MISSING_EXTENSION},
        {"all-zero x25519 share", 11, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"ServerHello and EncryptedExtensions in one record", 12, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"truncated ServerHello", 13, KAV_TLS13_ALERT_DECODE_ERROR},
        {"HelloRetryRequest for x25519 again", 14, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"HelloRetryRequest with neither key_share nor cookie", 15, KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"HelloRetryRequest twice", 16, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"NewSessionTicket before the handshake", 17, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"HelloRetryRequest with an unknown extension", 18, KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION},
        {"malformed cookie", 19, KAV_TLS13_ALERT_DECODE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientUnderTest t;
        ASSERT_NO_FATAL_FAILURE(t.start());
        const std::string sv = ext("002b", "0304");
        const std::string ks = ext("0033", "001d0020" + t.x25519);
        std::string hello;
        switch (c.kind) {
        case 0: hello = t.serverHello(ks, std::string(64, '5'), "c02f"); break;
        case 1: hello = t.serverHello(ks + sv, std::string(48, '5') + "444f574e47524401"); break;
        case 2: hello = message("02", "0303" + std::string(64, '5') + "00" + "1301" + "00" +
                                          h16((ks + sv).size() / 2) + ks + sv);
            break;
        case 3: hello = t.serverHello(ks + sv, std::string(64, '5'), "1304"); break;
        case 4: hello = t.serverHello(ks + sv + ext("0010", "")); break;
        case 5: hello = t.serverHello(ks + ks + sv); break;
        case 6: hello = t.serverHello(ext("0033", "00170020" + t.x25519) + sv); break;
        case 7: hello = t.serverHello(ext("0033", "001d001f" + t.x25519.substr(2)) + sv); break;
        case 8: hello = t.serverHello(ks + ext("002b", "0303")); break;
        case 9: hello = t.serverHello(ks + ext("002b", "030403")); break;
        case 10: hello = t.serverHello(sv); break;
        case 11: hello = t.serverHello(ext("0033", "001d0020" + std::string(64, '0')) + sv); break;
        case 12: hello = t.serverHello(ks + sv) + message("08", "0000"); break;
        case 13: hello = message("02", "0303" + std::string(60, '5')); break;
        case 14: hello = t.serverHello(ext("0033", "001d") + sv, kHrrRandom); break;
        case 15: hello = t.serverHello(sv, kHrrRandom); break;
        case 16: {
            ASSERT_EQ(t.feed(record("16", t.serverHello(ext("0033", "0017") + sv, kHrrRandom))), 0);
            hello = t.serverHello(ext("002c", "0002abcd") + sv, kHrrRandom);
            break;
        }
        case 17: hello = message("04", "00000000"); break;
        case 18: hello = t.serverHello(ext("0033", "0017") + sv + ext("0010", ""), kHrrRandom); break;
        case 19: hello = t.serverHello(ext("002c", "0005ab") + sv, kHrrRandom); break;
        }
        EXPECT_EQ(t.feed(record("16", hello)), c.alert);
        EXPECT_TRUE(KavCTls13Client_isFailed(t.client));
        // The fatal alert is queued in plaintext: nothing else follows it.
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Client_pendingOutput(t.client, &p);
        ASSERT_GE(n, 7u);
        EXPECT_EQ(kavtest::hexOf(p + n - 7, 7), "15030300020" + std::string("2") + h8(c.alert));
    }
}

// Protected messages after a ServerHello of our making: the test holds the
// server's share, so it derives the server handshake keys itself (RFC 8446
// 7.1) and seals whatever EncryptedExtensions a hostile server might send.
TEST(KavCTls13Hostile, EncryptedExtensionsTable) {
    struct Case { const char *name; std::string extensions; uint8_t alert; };
    const Case cases[] = {
        {"empty", "", 0},
        {"supported_groups (offered, allowed)", ext("000a", "0002001d"), 0},
        {"ALPN never offered", ext("0010", "0003026832"), KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION},
        {"key_share offered but not allowed here", ext("0033", "001d"), KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"supported_versions not allowed here", ext("002b", "0304"), KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"signature_algorithms not allowed here", ext("000d", "00020403"), KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"duplicate supported_groups", ext("000a", "0002001d") + ext("000a", "0002001d"),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"server_name never sent", ext("0000", ""), KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION},
        {"list length off", "0001", KAV_TLS13_ALERT_DECODE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientUnderTest t;
        ASSERT_NO_FATAL_FAILURE(t.start());
        uint8_t server_priv[32], server_pub[32];
        ASSERT_EQ(KavCX25519_generateKeyPair(server_priv, server_pub), KAV_OK);
        const std::string sh = t.serverHello(ext("0033", "001d0020" + kavtest::hexOf(server_pub, 32)) +
                                             ext("002b", "0304"));
        ASSERT_EQ(t.feed(record("16", sh)), 0);
        uint8_t shared[32];
        ASSERT_EQ(KavCX25519_computeSharedSecret(server_priv, t.client_share.data(), shared), KAV_OK);
        KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
        const std::vector<uint8_t> sh_bytes = hex(sh);
        ASSERT_TRUE(KavCTls13HandshakeState_append(state, t.hello.data(), t.hello.size()));
        ASSERT_TRUE(KavCTls13HandshakeState_append(state, sh_bytes.data(), sh_bytes.size()));
        uint8_t c_hs[64], s_hs[64];
        size_t c_len = 0, s_len = 0;
        ASSERT_EQ(KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(state, 23, nullptr, 0, shared, 32, c_hs, 64,
                                                                        &c_len, s_hs, 64, &s_len),
                  KAV_OK);
        KavCTls13HandshakeState_destroy(&state);
        KavCTls13TrafficKeys_t keys{};
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&keys, 0x1301, s_hs, s_len, 0), KAV_OK);
        const std::vector<uint8_t> ee = hex(message("08", (c.extensions == "0001" ? "" : h16(c.extensions.size() / 2)) +
                                                            c.extensions));
        uint8_t rec[512];
        size_t rec_len = 0;
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&keys.record_state, 0, 22, ee.data(), ee.size(), 0, rec,
                                                              sizeof rec, &rec_len),
                  KAV_OK);
        (void)KavCTls13Client_receive(t.client, rec, rec_len);
        EXPECT_EQ(KavCTls13Client_alertSent(t.client), c.alert);
        EXPECT_EQ(KavCTls13Client_isFailed(t.client), c.alert != 0);
    }
}

TEST(KavCTls13Hostile, ClientHelloTable) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("p256"));
    uint8_t priv[32], pub[32];
    ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
    const std::string share = kavtest::hexOf(pub, 32);
    const std::string groups = ext("000a", "0004001d0017");
    const std::string sigalgs = ext("000d", "000404030807");
    const std::string versions = ext("002b", "020304");
    const std::string keyshare = ext("0033", "0024001d0020" + share);
    const std::string psk = ext("0029", "000a0004aabbccdd00000000" "0000");
    auto hello = [&](const std::string &exts, const std::string &sid = "00", const std::string &suites = "0006130113021303",
                     const std::string &methods = "0100") {
        return message("01", "0303" + std::string(64, '3') + sid + suites + methods + h16(exts.size() / 2) + exts);
    };
    struct Case { const char *name; std::string records; uint8_t alert; };
    const Case cases[] = {
        {"valid", record("16", hello(groups + sigalgs + versions + keyshare)), 0},
        {"pre_shared_key last is ignored", record("16", hello(groups + sigalgs + versions + keyshare + psk)), 0},
        {"no extensions", record("16", hello("")), KAV_TLS13_ALERT_PROTOCOL_VERSION},
        {"no supported_versions", record("16", hello(groups + sigalgs + keyshare)), KAV_TLS13_ALERT_PROTOCOL_VERSION},
        {"TLS 1.2 only", record("16", hello(groups + sigalgs + ext("002b", "020303") + keyshare)),
         KAV_TLS13_ALERT_PROTOCOL_VERSION},
        {"cookie", record("16", hello(groups + sigalgs + versions + keyshare + ext("002c", "0002abcd"))),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"pre_shared_key not last", record("16", hello(groups + psk + sigalgs + versions + keyshare)),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"one extension twice", record("16", hello(groups + sigalgs + versions + keyshare + groups)),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"no key_share", record("16", hello(groups + sigalgs + versions)), KAV_TLS13_ALERT_MISSING_EXTENSION},
        {"no signature_algorithms", record("16", hello(groups + versions + keyshare)),
         KAV_TLS13_ALERT_MISSING_EXTENSION},
        {"compression methods 0 and 1", record("16", hello(groups + sigalgs + versions + keyshare, "00",
                                                              "0006130113021303", "020001")),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"33-byte session id", record("16", hello(groups + sigalgs + versions + keyshare, "21" + std::string(66, '1'))),
         KAV_TLS13_ALERT_DECODE_ERROR},
        {"no common suite", record("16", hello(groups + sigalgs + versions + keyshare, "00", "00021304")),
         KAV_TLS13_ALERT_HANDSHAKE_FAILURE},
        {"all-zero x25519 share",
         record("16", hello(groups + sigalgs + versions + ext("0033", "0024001d0020" + std::string(64, '0')))),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"share for a group not in supported_groups",
         record("16", hello(ext("000a", "00020017") + sigalgs + versions + keyshare)), KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"two shares for one group",
         record("16", hello(groups + sigalgs + versions + ext("0033", "0048001d0020" + share + "001d0020" + share))),
         KAV_TLS13_ALERT_ILLEGAL_PARAMETER},
        {"key_share list length off", record("16", hello(groups + sigalgs + versions + ext("0033", "0025001d0020" + share))),
         KAV_TLS13_ALERT_DECODE_ERROR},
        {"no signature scheme for our key", record("16", hello(groups + ext("000d", "00020807") + versions + keyshare)),
         KAV_TLS13_ALERT_HANDSHAKE_FAILURE},
        {"ClientHello followed by another message", record("16", hello(groups + sigalgs + versions + keyshare) + "14000000"),
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"Finished first", record("16", message("14", std::string(64, '0'))), KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"plaintext record over 2^14", "1603034001", KAV_TLS13_ALERT_RECORD_OVERFLOW},
        {"truncated body", record("16", message("01", "0303")), KAV_TLS13_ALERT_DECODE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13ServerConfig_t sc{};
        sc.certificate_chain = id.chain;
        sc.certificate_chain_len = 2;
        sc.private_key = id.key.get();
        KavCTls13Server_t *server = nullptr;
        ASSERT_EQ(KavCTls13Server_create(&sc, &server), KAV_OK);
        const std::vector<uint8_t> bytes = hex(c.records);
        (void)KavCTls13Server_receive(server, bytes.data(), bytes.size());
        EXPECT_EQ(KavCTls13Server_alertSent(server), c.alert);
        EXPECT_EQ(KavCTls13Server_isFailed(server), c.alert != 0);
        KavCTls13Server_destroy(server);
    }
}

TEST(KavCTls13Hostile, ServerAlpn) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("ed25519"));
    const char *protos[] = {"mwyd/1", "h2"};
    KavCTls13ServerConfig_t sc{};
    sc.certificate_chain = id.chain;
    sc.certificate_chain_len = 2;
    sc.private_key = id.key.get();
    sc.alpn_protocols = protos;
    sc.alpn_protocol_count = 2;
    uint8_t priv[32], pub[32];
    ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
    const std::string base = ext("000a", "0002001d") + ext("000d", "00020807") + ext("002b", "020304") +
                             ext("0033", "0024001d0020" + kavtest::hexOf(pub, 32));
    struct Case { const char *name; std::string alpn; uint8_t alert; const char *selected; };
    const Case cases[] = {
        {"client without ALPN", "", 0, nullptr},
        {"server's first choice wins", ext("0010", "000a" "026832" "066d7779642f31"), 0, "mwyd/1"},
        {"no protocol in common", ext("0010", "0009" "08687474702f312e31"), KAV_TLS13_ALERT_NO_APPLICATION_PROTOCOL,
         nullptr},
        {"empty entry", ext("0010", "0003" "006832"), KAV_TLS13_ALERT_DECODE_ERROR, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13Server_t *server = nullptr;
        ASSERT_EQ(KavCTls13Server_create(&sc, &server), KAV_OK);
        const std::string exts = base + c.alpn;
        const std::vector<uint8_t> bytes =
            hex(record("16", message("01", "0303" + std::string(64, '3') + "00" + "00021301" + "0100" +
                                                h16(exts.size() / 2) + exts)));
        (void)KavCTls13Server_receive(server, bytes.data(), bytes.size());
        EXPECT_EQ(KavCTls13Server_alertSent(server), c.alert);
        if (c.selected != nullptr) {
            EXPECT_STREQ(KavCTls13Server_alpnProtocol(server), c.selected);
        } else {
            EXPECT_EQ(KavCTls13Server_alpnProtocol(server), nullptr);
        }
        KavCTls13Server_destroy(server);
    }
}

// Sends a ServerHello of our making to a started client, then `flight` (hex
// handshake messages) sealed under the server handshake keys the test derives
// itself; the alert the client sends.
uint8_t protectedFlightAlert(const std::string &flight) {
    ClientUnderTest t;
    t.start();
    uint8_t server_priv[32], server_pub[32];
    if (KavCX25519_generateKeyPair(server_priv, server_pub) != KAV_OK) return 255;
    const std::string sh =
        t.serverHello(ext("0033", "001d0020" + kavtest::hexOf(server_pub, 32)) + ext("002b", "0304"));
    if (t.feed(record("16", sh)) != 0) return 254;
    uint8_t shared[32];
    if (KavCX25519_computeSharedSecret(server_priv, t.client_share.data(), shared) != KAV_OK) return 253;
    KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
    const std::vector<uint8_t> sh_bytes = hex(sh);
    KavCTls13HandshakeState_append(state, t.hello.data(), t.hello.size());
    KavCTls13HandshakeState_append(state, sh_bytes.data(), sh_bytes.size());
    uint8_t c_hs[64], s_hs[64];
    size_t c_len = 0, s_len = 0;
    const kav_c_status_t st = KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(
        state, 23, nullptr, 0, shared, 32, c_hs, 64, &c_len, s_hs, 64, &s_len);
    KavCTls13HandshakeState_destroy(&state);
    if (st != KAV_OK) return 252;
    KavCTls13TrafficKeys_t keys{};
    if (KavCTls13TrafficKeys_initForCipherSuite(&keys, 0x1301, s_hs, s_len, 0) != KAV_OK) return 251;
    const std::vector<uint8_t> msgs = hex(flight);
    std::vector<uint8_t> rec(msgs.size() + 64);
    size_t rec_len = 0;
    if (KavCTls13RecordCipherState_protectWireInner(&keys.record_state, 0, 22, msgs.data(), msgs.size(), 0, rec.data(),
                                                    rec.size(), &rec_len) != KAV_OK) {
        return 250;
    }
    (void)KavCTls13Client_receive(t.client, rec.data(), rec_len);
    return KavCTls13Client_alertSent(t.client);
}

TEST(KavCTls13Hostile, ServerCertificateTable) {
    std::vector<uint8_t> good;
    ASSERT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/x509/certs/leaf-p256.der"), &good));
    const std::string der = kavtest::hexOf(good.data(), good.size());
    auto cert = [](const std::string &entries) {
        return message("0b", "00" + std::string("00") + h16(entries.size() / 2) + entries);
    };
    auto entry = [](const std::string &d) { return "00" + h16(d.size() / 2) + d + "0000"; };
    std::string damaged = der;
    damaged.replace(40, 8, "ffffffff");
    const std::string ee = message("08", "0000");
    struct Case { const char *name; std::string flight; uint8_t alert; };
    const Case cases[] = {
        {"pinned key mismatch (a good certificate)", ee + cert(entry(der)), KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN},
        {"not DER at all", ee + cert(entry("0102030405")), KAV_TLS13_ALERT_BAD_CERTIFICATE},
        {"damaged certificate", ee + cert(entry(damaged)), KAV_TLS13_ALERT_BAD_CERTIFICATE},
        {"empty certificate list", ee + cert(""), KAV_TLS13_ALERT_DECODE_ERROR},
        {"entry length overruns", ee + message("0b", "0000000a" "000010" "0102"), KAV_TLS13_ALERT_DECODE_ERROR},
        {"Certificate before EncryptedExtensions", cert(entry(der)), KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"Finished before the Certificate", ee + message("14", std::string(64, '0')),
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"second CertificateRequest", ee + message("0d", "00" "0008" "000d0004" "00020403") +
                                           message("0d", "00" "0008" "000d0004" "00020403"),
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(protectedFlightAlert(c.flight), c.alert);
    }
}

}  // namespace
