// Our client against our server in memory: every suite, both groups (x25519,
// and a HelloRetryRequest to secp256r1), each leaf key type, with and without
// client authentication, records cut at every size; then data, KeyUpdate and
// close both ways. Pins come from openssl's fixture files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13Endpoints.h"
#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/crypto/tls/KavCTls13PeerChain_internal.h"

namespace {

// Owns both endpoints of one connection and destroys them when a test leaves its scope, also by a
// failed ASSERT. A create that fails leaves its pointer null, so the destructor may hand null to
// destroy. Copying an Ends would destroy the same endpoints twice, so it is passed by reference.
struct Ends {
    KavCTls13Client_t *client = nullptr;
    KavCTls13Server_t *server = nullptr;
    ~Ends() {
        KavCTls13Client_destroy(client);
        KavCTls13Server_destroy(server);
    }
};

// A server configuration that presents `id`'s chain (leaf and root).
KavCTls13ServerConfig_t serverPresenting(const kavtls::Identity &id) {
    // The other fields start zero or null, and callers add what their case needs. The chain and
    // key are pointers into `id`, so the Identity must outlive the configuration.
    KavCTls13ServerConfig_t sc{};
    sc.certificate_chain = id.chain;
    sc.certificate_chain_len = 2;
    sc.private_key = id.key.get();
    return sc;
}

// Makes both ends, starts the client and moves bytes until neither has more
// to say (`step` bytes at a time; 0 for whole flights).
void handshake(const KavCTls13ServerConfig_t &sc, const KavCTls13ClientConfig_t &cc, Ends &e, size_t step = 0) {
    // A failed ASSERT returns from this helper alone. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, without which a test would carry on with null endpoints. Whether
    // the handshake succeeded is left to them, as several tables expect a refusal.
    ASSERT_EQ(KavCTls13Server_create(&sc, &e.server), KAV_OK);
    ASSERT_EQ(KavCTls13Client_create(&cc, &e.client), KAV_OK);
    ASSERT_EQ(KavCTls13Client_start(e.client), KAV_OK);
    kavtls::pump(e.client, e.server, step);
}

std::string readAll(KavCTls13Client_t *c) {
    std::string out;
    uint8_t buf[4096];
    // A read of 0 bytes means that nothing is waiting, which ends the loop. The 70000 bytes of the
    // big transfer need at least 18 reads of this 4096-byte buffer. Appending by length keeps zero
    // bytes in the data.
    for (size_t n; (n = KavCTls13Client_read(c, buf, sizeof buf)) != 0;) out.append(reinterpret_cast<char *>(buf), n);
    return out;
}

std::string readAll(KavCTls13Server_t *s) {
    std::string out;
    uint8_t buf[4096];
    for (size_t n; (n = KavCTls13Server_read(s, buf, sizeof buf)) != 0;) out.append(reinterpret_cast<char *>(buf), n);
    return out;
}

// Runs the product of key, suite, retry, client authentication and step size: 4 * 3 * 2 * 2 * 4 =
// 192 combinations. Step 1 is kept in one of the 12 settings per key, so 44 are skipped and 148
// handshakes run.
TEST(KavCTls13Handshake, ClientAndServerTable) {
    const char *keys[] = {"rsa2048", "p256", "p384", "ed25519"};
    const uint16_t suites[] = {0x1301, 0x1302, 0x1303};
    kavtls::Identity client_id;
    ASSERT_TRUE(client_id.load("p256"));
    // 70000 bytes do not fit into four TLS records of at most 16384 bytes (65536 together), so the
    // transfer takes five or more. The pattern runs through all 256 byte values, since 13 is odd.
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    for (const char *key : keys) {
        kavtls::Identity server_id;
        ASSERT_TRUE(server_id.load(key)) << key;
        for (uint16_t suite : suites) {
            for (int retry = 0; retry < 2; ++retry) {
                for (int auth = 0; auth < 2; ++auth) {
                    for (size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{16389}}) {
                        if (step == 1 && (auth || retry || suite != 0x1303)) continue;  // every byte once per key
                        SCOPED_TRACE(std::string(key) + " suite " + std::to_string(suite) + " retry " +
                                     std::to_string(retry) + " auth " + std::to_string(auth) + " step " +
                                     std::to_string(step));
                        // The configuration holds pointers to this constant, the suite and the
                        // identities. They are declared before `e`, so they are still alive when
                        // the endpoints are destroyed.
                        const uint16_t group = KAV_TLS13_GROUP_SECP256R1;
                        // The configuration takes an array of 32-byte pins. The cast views the
                        // vector's bytes as the single row of such an array, so the vector must
                        // hold at least 32 bytes and the count must be 1.
                        const uint8_t(*client_pins)[32] = reinterpret_cast<const uint8_t(*)[32]>(client_id.pin.data());
                        KavCTls13ServerConfig_t sc = serverPresenting(server_id);
                        sc.cipher_suites = &suite;
                        sc.cipher_suite_count = 1;
                        // With secp256r1 as its one group the server cannot use an x25519 share
                        // from the client's first hello and has to ask for another, which the
                        // checks on helloRetrySent and group confirm. A null list leaves the
                        // server its default choice, x25519 here.
                        sc.groups = retry ? &group : nullptr;
                        sc.group_count = retry ? 1 : 0;
                        sc.peer_label = "test client";
                        sc.client_auth = auth ? KAV_TLS13_CLIENT_AUTH_REQUIRED : KAV_TLS13_CLIENT_AUTH_NONE;
                        sc.client_pinned_keys = auth ? client_pins : nullptr;
                        sc.client_pinned_key_count = auth ? 1 : 0;
                        KavCTls13ClientConfig_t cc{};
                        cc.server_name = "box.example";
                        cc.pinned_spki_sha256 = server_id.pin.data();
                        if (auth) {
                            cc.certificate_chain = client_id.chain;
                            cc.certificate_chain_len = 2;
                            cc.private_key = client_id.key.get();
                        }
                        Ends e;
                        ASSERT_NO_FATAL_FAILURE(handshake(sc, cc, e, step));
                        ASSERT_TRUE(KavCTls13Client_isEstablished(e.client))
                            << "client alert sent " << int(KavCTls13Client_alertSent(e.client)) << " received "
                            << int(KavCTls13Client_alertReceived(e.client));
                        ASSERT_TRUE(KavCTls13Server_isEstablished(e.server));
                        EXPECT_EQ(KavCTls13Client_cipherSuite(e.client), suite);
                        EXPECT_EQ(KavCTls13Server_cipherSuite(e.server), suite);
                        EXPECT_EQ(KavCTls13Server_helloRetrySent(e.server), retry == 1);
                        EXPECT_EQ(KavCTls13Server_group(e.server), retry ? KAV_TLS13_GROUP_SECP256R1
                                                                         : KAV_TLS13_GROUP_X25519);
                        EXPECT_STREQ(KavCTls13Server_requestedServerName(e.server), "box.example");
                        EXPECT_EQ(KavCTls13Server_isClientAuthenticated(e.server), auth == 1);
                        EXPECT_EQ(KavCTls13Client_clientCertificateSent(e.client), auth == 1);
                        size_t pin_index = 99;
                        EXPECT_EQ(KavCTls13Server_clientPinIndex(e.server, &pin_index), auth == 1);
                        // Steps 1 and 7 stop after the handshake; in pieces of 7 the big transfer
                        // alone would take at least 10000 of them.
                        if (step > 7 || step == 0) {
                            // Data both ways, KeyUpdate both ways, then close both ways.
                            ASSERT_EQ(KavCTls13Client_write(e.client, reinterpret_cast<const uint8_t *>(big.data()),
                                                            big.size()),
                                      KAV_OK);
                            ASSERT_EQ(KavCTls13Server_write(e.server, reinterpret_cast<const uint8_t *>("pong"), 4),
                                      KAV_OK);
                            kavtls::pump(e.client, e.server, step);
                            EXPECT_EQ(readAll(e.server), big);
                            EXPECT_EQ(readAll(e.client), "pong");
                            // Both sides change keys before new data is sent. The exchange of
                            // "after" and "AFTER" then shows that each receiver moved along with
                            // its sender, as records sealed under new keys would not open with the
                            // old ones.
                            ASSERT_EQ(KavCTls13Client_updateKeys(e.client, true), KAV_OK);
                            ASSERT_EQ(KavCTls13Server_updateKeys(e.server, false), KAV_OK);
                            kavtls::pump(e.client, e.server, step);
                            ASSERT_EQ(KavCTls13Server_write(e.server, reinterpret_cast<const uint8_t *>("after"), 5),
                                      KAV_OK);
                            ASSERT_EQ(KavCTls13Client_write(e.client, reinterpret_cast<const uint8_t *>("AFTER"), 5),
                                      KAV_OK);
                            kavtls::pump(e.client, e.server, step);
                            EXPECT_EQ(readAll(e.client), "after");
                            EXPECT_EQ(readAll(e.server), "AFTER");
                            // Closing ends one direction. The client can no longer write, but the
                            // server has not closed yet, and its own close must still be accepted
                            // and reach the client.
                            ASSERT_EQ(KavCTls13Client_close(e.client), KAV_OK);
                            kavtls::pump(e.client, e.server, step);
                            EXPECT_TRUE(KavCTls13Server_isPeerClosed(e.server));
                            EXPECT_EQ(KavCTls13Client_write(e.client, reinterpret_cast<const uint8_t *>("x"), 1),
                                      KAV_SHUTDOWN);
                            ASSERT_EQ(KavCTls13Server_close(e.server), KAV_OK);
                            kavtls::pump(e.client, e.server, step);
                            EXPECT_TRUE(KavCTls13Client_isPeerClosed(e.client));
                            EXPECT_FALSE(KavCTls13Client_isFailed(e.client));
                            EXPECT_FALSE(KavCTls13Server_isFailed(e.server));
                        }
                    }
                }
            }
        }
    }
}

// One way to judge the server and what must follow. client_alert is compared with what the client
// sent and with what the server received, and 0 goes with a handshake that succeeds.
struct AuthCase {
    const char *name;
    bool right_pin;
    int verifier;  // 0 none, 1 accepts, 2 refuses
    bool established;
    uint8_t client_alert;
};

// The verifiers write here because they are plain functions that ignore their context argument.
// Tests set the count to 0 before a handshake whose calls they check.
int g_verifier_calls = 0;
// Holds the value from the latest call and is not reset, so it has a meaning only when the count
// shows that a call took place.
bool g_verifier_flag = false;

// Accepts whatever the client's own checks found. `passed` reports their result, and storing it
// lets a test see whether the verifier ran after a successful check or as the sole judge.
bool acceptAll(const KavCCertificate_t *, const KavCCertificate_t *const *, size_t, bool passed, void *) {
    ++g_verifier_calls;
    g_verifier_flag = passed;
    return true;
}

bool refuseAll(const KavCCertificate_t *, const KavCCertificate_t *const *, size_t, bool passed, void *) {
    ++g_verifier_calls;
    g_verifier_flag = passed;
    return false;
}

TEST(KavCTls13Handshake, PeerAuthenticationTable) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("p256"));
    std::vector<uint8_t> wrong = id.pin;
    wrong[0] ^= 1;
    const AuthCase cases[] = {
        {"pin right", true, 0, true, 0},
        {"pin wrong", false, 0, false, KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN},
        {"pin right, verifier vetoes", true, 2, false, KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN},
        // The verifier cannot turn a failed pin check into success.
        {"pin wrong, verifier accepts", false, 1, false, KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN},
        {"pin right, verifier accepts", true, 1, true, 0},
    };
    for (const AuthCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_verifier_calls = 0;
        KavCTls13ServerConfig_t sc = serverPresenting(id);
        KavCTls13ClientConfig_t cc{};
        cc.server_name = "10.0.0.1";
        cc.pinned_spki_sha256 = c.right_pin ? id.pin.data() : wrong.data();
        cc.peer_verify = c.verifier == 1 ? acceptAll : c.verifier == 2 ? refuseAll : nullptr;
        Ends e;
        ASSERT_NO_FATAL_FAILURE(handshake(sc, cc, e));
        EXPECT_EQ(KavCTls13Client_isEstablished(e.client), c.established);
        EXPECT_EQ(KavCTls13Client_alertSent(e.client), c.client_alert);
        EXPECT_EQ(KavCTls13Server_alertReceived(e.server), c.client_alert);
        EXPECT_EQ(KavCTls13Server_requestedServerName(e.server), nullptr);  // an address is not sent
        if (c.verifier != 0 && c.right_pin) {
            EXPECT_EQ(g_verifier_calls, 1);
            EXPECT_TRUE(g_verifier_flag);
        }
        // A wrong pin ends the matter before the verifier is asked, which is why acceptAll cannot
        // rescue the handshake.
        if (c.verifier != 0 && !c.right_pin) {
            EXPECT_EQ(g_verifier_calls, 0);
        }
    }
    // The verifier alone: the sole authority, told no check passed.
    g_verifier_calls = 0;
    KavCTls13ServerConfig_t sc = serverPresenting(id);
    KavCTls13ClientConfig_t cc{};
    cc.peer_verify = acceptAll;
    Ends e;
    ASSERT_NO_FATAL_FAILURE(handshake(sc, cc, e));
    EXPECT_TRUE(KavCTls13Client_isEstablished(e.client));
    EXPECT_EQ(g_verifier_calls, 1);
    EXPECT_FALSE(g_verifier_flag);
}

TEST(KavCTls13Handshake, PinsAgreeWithOpenssl) {
    for (const char *key : {"rsa2048", "p256", "p384", "ed25519"}) {
        SCOPED_TRACE(key);
        kavtls::Identity id;
        ASSERT_TRUE(id.load(key));
        uint8_t pin[32];
        // The hash computed from the leaf must agree with the fixture pin for all four key types;
        // otherwise a client given such a pin would refuse the right server. Comparing whole
        // vectors also fails when the stored pin is not exactly 32 bytes long.
        ASSERT_EQ(KavCTls13HandshakeMachine_computePublicKeyPinSha256(id.leaf.get(), pin), KAV_OK);
        EXPECT_EQ(std::vector<uint8_t>(pin, pin + 32), id.pin);
    }
}

TEST(KavCTls13Handshake, ClientAuthenticationOutcomes) {
    kavtls::Identity server_id, client_id, other;
    ASSERT_TRUE(server_id.load("p384"));
    ASSERT_TRUE(client_id.load("ed25519"));
    ASSERT_TRUE(other.load("rsa2048"));
    const uint8_t(*pins)[32] = reinterpret_cast<const uint8_t(*)[32]>(client_id.pin.data());
    // client_chain picks what the client presents: 0 nothing, 1 the identity the server has
    // pinned, 2 an identity it has not. alert is the one the server sends, with 0 for a success.
    struct Case { const char *name; KavCTls13ClientAuth_t mode; int client_chain; bool established; uint8_t alert; };
    // Alert 116 is certificate_required of TLS 1.3. The same lack of a certificate passes when
    // authentication is merely requested, so the mode alone separates the second and third rows.
    const Case cases[] = {
        {"required, pinned client", KAV_TLS13_CLIENT_AUTH_REQUIRED, 1, true, 0},
        {"required, no client certificate", KAV_TLS13_CLIENT_AUTH_REQUIRED, 0, false, 116},
        {"requested, no client certificate", KAV_TLS13_CLIENT_AUTH_REQUESTED, 0, true, 0},
        {"required, unpinned client", KAV_TLS13_CLIENT_AUTH_REQUIRED, 2, false, KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13ServerConfig_t sc = serverPresenting(server_id);
        sc.client_auth = c.mode;
        sc.client_pinned_keys = pins;
        sc.client_pinned_key_count = 1;
        KavCTls13ClientConfig_t cc{};
        cc.pinned_spki_sha256 = server_id.pin.data();
        const kavtls::Identity *mine = c.client_chain == 1 ? &client_id : c.client_chain == 2 ? &other : nullptr;
        if (mine != nullptr) {
            cc.certificate_chain = mine->chain;
            // The leaf alone is enough, because the server judges by the pinned key of the leaf
            // and is given no root to build a chain to.
            cc.certificate_chain_len = 1;
            cc.private_key = mine->key.get();
        }
        Ends e;
        ASSERT_NO_FATAL_FAILURE(handshake(sc, cc, e));
        // Success is read at the server. In TLS 1.3 the client sends its certificate in its last
        // flight, so it can regard the handshake as finished before the server's refusal arrives.
        EXPECT_EQ(KavCTls13Server_isEstablished(e.server), c.established);
        EXPECT_EQ(KavCTls13Server_alertSent(e.server), c.alert);
        EXPECT_TRUE(KavCTls13Client_clientAuthRequested(e.client));
    }
}

TEST(KavCTls13Handshake, ConfigurationsRefused) {
    kavtls::Identity id, other;
    ASSERT_TRUE(id.load("p256"));
    ASSERT_TRUE(other.load("p384"));
    // The pointer starts null and must still be null after the three refused calls, so a failed
    // create hands the caller nothing that would need destroying.
    KavCTls13Client_t *client = nullptr;
    KavCTls13ClientConfig_t cc{};
    EXPECT_EQ(KavCTls13Client_create(&cc, &client), KAV_PARAM_ERR);  // nothing to judge the server by
    cc.pinned_spki_sha256 = id.pin.data();
    cc.certificate_chain = id.chain;
    cc.certificate_chain_len = 1;
    EXPECT_EQ(KavCTls13Client_create(&cc, &client), KAV_PARAM_ERR);  // chain without key
    cc.private_key = other.key.get();
    EXPECT_EQ(KavCTls13Client_create(&cc, &client), KAV_PARAM_ERR);  // key of another certificate
    EXPECT_EQ(client, nullptr);

    KavCTls13Server_t *server = nullptr;
    KavCTls13ServerConfig_t sc{};
    EXPECT_EQ(KavCTls13Server_create(&sc, &server), KAV_PARAM_ERR);
    sc.certificate_chain = id.chain;
    sc.certificate_chain_len = 2;
    sc.private_key = other.key.get();
    EXPECT_EQ(KavCTls13Server_create(&sc, &server), KAV_PARAM_ERR);
    sc.private_key = id.key.get();
    // The key now fits the chain, which leaves the suite listed twice as the one thing wrong.
    const uint16_t dup[2] = {0x1301, 0x1301};
    sc.cipher_suites = dup;
    sc.cipher_suite_count = 2;
    EXPECT_EQ(KavCTls13Server_create(&sc, &server), KAV_PARAM_ERR);
    // Back to the default suites, so that the next refusal is due to the client authentication
    // mode and not to the duplicate.
    sc.cipher_suites = nullptr;
    sc.cipher_suite_count = 0;
    sc.client_auth = KAV_TLS13_CLIENT_AUTH_REQUIRED;
    EXPECT_EQ(KavCTls13Server_create(&sc, &server), KAV_PARAM_ERR);  // nothing to judge clients by
    EXPECT_EQ(server, nullptr);
}

}  // namespace

namespace {

TEST(KavCTls13Handshake, TrustedRootsTable) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("rsa2048"));  // a leaf for box.example under the fixture intermediate
    kavtls::CertPtr root = kavtls::loadCert("root");
    kavtls::CertPtr other = kavtls::loadCert("other");
    ASSERT_TRUE(root && other);
    std::vector<uint8_t> wrong_pin = id.pin;
    wrong_pin[0] ^= 1;
    // A null pin means that no pin is checked. When both root and pin are given, both must hold,
    // as the last two rows show. The root pointers are borrowed, so their owners must live until
    // the loop ends.
    struct Case { const char *name; const KavCCertificate_t *root; const char *host; const uint8_t *pin;
                  bool verifier; bool established; };
    const Case cases[] = {
        {"chain to the root, name matches", root.get(), "box.example", nullptr, false, true},
        {"name does not match", root.get(), "other.example", nullptr, false, false},
        {"another root", other.get(), "box.example", nullptr, false, false},
        {"another root, verifier accepts: still refused", other.get(), "box.example", nullptr, true, false},
        {"root and pin both right", root.get(), "box.example", id.pin.data(), false, true},
        {"root right, pin wrong", root.get(), "box.example", wrong_pin.data(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13ServerConfig_t sc = serverPresenting(id);
        KavCTls13ClientConfig_t cc{};
        cc.server_name = c.host;
        cc.trusted_root = c.root;
        cc.pinned_spki_sha256 = c.pin;
        cc.peer_verify = c.verifier ? acceptAll : nullptr;
        Ends e;
        ASSERT_NO_FATAL_FAILURE(handshake(sc, cc, e));
        EXPECT_EQ(KavCTls13Client_isEstablished(e.client), c.established);
        // A wrong name, root or pin gives the same alert, so the server cannot tell from it which
        // check failed.
        EXPECT_EQ(KavCTls13Client_alertSent(e.client), c.established ? 0 : KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN);
    }
}

TEST(KavCTls13Handshake, ExtendedKeyUsageMustFitTheSide) {
    kavtls::CertPtr client_leaf = kavtls::loadCert("leaf-client");  // extendedKeyUsage clientAuth only
    kavtls::CertPtr server_leaf = kavtls::loadCert("leaf-rsa2048");
    kavtls::CertPtr inter = kavtls::loadCert("int");
    kavtls::CertPtr root = kavtls::loadCert("root");
    ASSERT_TRUE(client_leaf && server_leaf && inter && root);
    const KavCCertificate_t *inters[1] = {inter.get()};
    const KavCCertificate_t *roots[1] = {root.get()};
    // The last argument chooses the side the leaf must suit: true for a server, false for a
    // client. This call and the next differ in nothing else, and with a null name no host is
    // compared, so the extended key usage makes the difference.
    EXPECT_FALSE(kav_tls13_peer_chain_validates(client_leaf.get(), inters, 1, roots, 1, nullptr, true));
    EXPECT_TRUE(kav_tls13_peer_chain_validates(client_leaf.get(), inters, 1, roots, 1, nullptr, false));
    EXPECT_TRUE(kav_tls13_peer_chain_validates(server_leaf.get(), inters, 1, roots, 1, "box.example", true));
    // The name has to match as a whole: a host that merely begins with the certificate's name is
    // refused.
    EXPECT_FALSE(kav_tls13_peer_chain_validates(server_leaf.get(), inters, 1, roots, 1, "box.example.evil", true));
}

}  // namespace

namespace {

// Every allocation of a whole handshake, made to fail in turn: each side
// either finishes or reports failure; nothing crashes or leaks, and a create
// that fails leaves nothing behind.
TEST(KavCTls13Handshake, EveryAllocationFailureIsSurvived) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("p256"));
    KavCTls13ServerConfig_t sc = serverPresenting(id);
    KavCTls13ClientConfig_t cc{};
    cc.server_name = "box.example";
    cc.pinned_spki_sha256 = id.pin.data();
    // The process-wide random generator is set up on first use; it is not
    // part of a handshake, so it is set up before the failures begin.
    uint8_t warm[8];
    ASSERT_EQ(KavCRandom_bytes(warm, sizeof warm), KAV_OK);
    // No count of allocations has to be kept up to date. n grows until a run ends without reaching
    // the chosen allocation; that run was undisturbed, so both sides must be established. The
    // bound of 5000 keeps the loop from running on without end.
    for (int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        Ends e;
        bool fired = false;
        {
            // The failure is tied to this block, so the checks after it and the destruction of `e`
            // come once `fail` is gone. That is also why fired() is read inside.
            kavtest::FailNthAllocation fail(n);
            const kav_c_status_t s_st = KavCTls13Server_create(&sc, &e.server);
            const kav_c_status_t c_st = KavCTls13Client_create(&cc, &e.client);
            if (s_st != KAV_OK) {
                EXPECT_EQ(e.server, nullptr);
            }
            if (c_st != KAV_OK) {
                EXPECT_EQ(e.client, nullptr);
            }
            // A handshake needs both endpoints and a started client. How it ends is not checked
            // here, because the failure may strike at any point in it.
            if (e.server != nullptr && e.client != nullptr && KavCTls13Client_start(e.client) == KAV_OK) {
                kavtls::pump(e.client, e.server);
            }
            fired = fail.fired();
        }
        if (!fired) {
            EXPECT_TRUE(KavCTls13Client_isEstablished(e.client));
            EXPECT_TRUE(KavCTls13Server_isEstablished(e.server));
            break;
        }
        ASSERT_LT(n, 5000);
    }
}

}  // namespace
