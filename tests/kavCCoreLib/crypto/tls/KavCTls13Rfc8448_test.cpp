// The client engine replays the example handshakes of RFC 8448 (simple,
// HelloRetryRequest, middlebox compatibility) from the published hellos and
// private keys: everything it sends after its ClientHello must equal the
// published records byte for byte. The server engine, given the published
// random and key, answers the published ClientHello with the published
// ServerHello.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Certificate.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"
#include "kavCCoreLib/crypto/tls/KavCTls13TestHooks_internal.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

using kavcrypto::toHex;

namespace {

// Drops the 5-byte record header (type, version and length) and keeps the handshake message
// inside. The record must hold at least 5 bytes, because the subtraction is unsigned.
std::vector<uint8_t> body(const std::vector<uint8_t> &record) { return kavtls::slice(record, 5, record.size() - 5); }

// Copies the pending bytes before consuming them, so the result does not depend on the engine's
// buffer afterwards. When nothing is pending the copy is empty, which lets a test drain the engine
// at any point.
std::vector<uint8_t> takeOutput(KavCTls13Client_t *c) {
    const uint8_t *p = nullptr;
    const size_t n = KavCTls13Client_pendingOutput(c, &p);
    std::vector<uint8_t> out(p, p + n);
    KavCTls13Client_consumeOutput(c, n);
    return out;
}

std::vector<uint8_t> takeOutput(KavCTls13Server_t *s) {
    const uint8_t *p = nullptr;
    const size_t n = KavCTls13Server_pendingOutput(s, &p);
    std::vector<uint8_t> out(p, p + n);
    KavCTls13Server_consumeOutput(s, n);
    return out;
}

// The secp256r1 private key in the pool whose public point is in the hello.
std::vector<uint8_t> poolP256KeyFor(const std::vector<uint8_t> &pool, const std::vector<uint8_t> &hello) {
    // The first 32 bytes of the pool are the hello's random, so the search starts after them and
    // moves one byte at a time. A pool of 64 bytes gives exactly one candidate, at offset 32.
    for (size_t off = 32; off + 32 <= pool.size(); ++off) {
        uint8_t pub[64];
        // Not every 32-byte window is a valid P-256 private key; a window that yields no public
        // key is passed over.
        if (KavCEcdhP256_derivePublicKey(pool.data() + off, pub) != KAV_OK) continue;
        // The derived point is 64 bytes, X then Y without the 0x04 prefix the hello carries, so it
        // is looked for at every offset rather than by parsing the key share.
        for (size_t i = 0; i + 64 <= hello.size(); ++i) {
            if (std::memcmp(hello.data() + i, pub, 64) == 0) return kavtls::slice(pool, off, 32);
        }
    }
    // An empty result means no window matched. Callers must check for a size of 32 before they
    // pass the data on as a key.
    return {};
}

// The server's certificate as it travels in the published Certificate message.
KavCCertificate_t *rfcCertificate(const kavtls::Section &s) {
    const std::vector<uint8_t> &msg = s.at("Message_Server_Certificate");
    KavCTls13CertificateEntry_t entries[4];
    KavCTls13CertificateMessage_t cm;
    // The first 4 bytes are the handshake header, one of type and three of length, and the decoder
    // wants only what follows. The size test comes first so that the subtraction cannot wrap.
    if (msg.size() < 4 || KavCTls13Certificate_decode(msg.data() + 4, msg.size() - 4, entries, 4, &cm) != KAV_OK ||
        cm.entry_count == 0) {
        return nullptr;
    }
    KavCCertificate_t *cert = nullptr;
    const kav_c_status_t st = KavCCertificate_importDer(cm.entries[0].certificate_data,
                                                        cm.entries[0].certificate_data_len, &cert);
    // The caller owns the certificate: Replay destroys it in the client tests, and the server test
    // does so itself.
    return st == KAV_OK ? cert : nullptr;
}

// Owns the client and the certificate for one replay, so a test that stops at a failed assertion
// still releases them. The pin lives here too because the client's configuration points at it, so
// a Replay must stay in place for as long as its client is used.
struct Replay {
    KavCTls13Client_t *client = nullptr;
    KavCCertificate_t *cert = nullptr;
    uint8_t pin[32] = {};
    ~Replay() {
        KavCTls13Client_destroy(client);
        KavCCertificate_destroy(cert);
    }
};

// The RFC's server key is RSA-1024, which a pin may not vouch for (nor may a
// chain): the replays trust it through a verifier that knows that one key.
bool isRfcKey(const KavCCertificate_t *leaf, const KavCCertificate_t *const *, size_t, bool, void *pin) {
    // The userdata is the 32-byte pin of the Replay. Only the leaf's public key counts: the chain
    // and the flag are ignored, and a key whose hash cannot be computed is refused.
    uint8_t got[32];
    return KavCTls13HandshakeMachine_computePublicKeyPinSha256(leaf, got) == KAV_OK &&
           std::memcmp(got, pin, 32) == 0;
}

// A client that trusts the RFC's server key (or pins it), not yet started.
void createClient(Replay &r, const kavtls::Section &s, bool pinned = false) {
    // The certificate goes into the Replay at once, so its destructor frees it if a later
    // assertion returns early. The pin is computed from this same certificate and therefore
    // matches the key the server presents in the replay.
    r.cert = rfcCertificate(s);
    ASSERT_NE(r.cert, nullptr);
    ASSERT_EQ(KavCTls13HandshakeMachine_computePublicKeyPinSha256(r.cert, r.pin), KAV_OK);
    KavCTls13ClientConfig_t cc{};
    cc.server_name = "server";
    // Exactly one way of trusting the key is set, the pin or the verifier, so the pinned test
    // cannot be let through by isRfcKey.
    cc.pinned_spki_sha256 = pinned ? r.pin : nullptr;
    cc.peer_verify = pinned ? nullptr : isRfcKey;
    cc.peer_verify_userdata = r.pin;
    ASSERT_EQ(KavCTls13Client_create(&cc, &r.client), KAV_OK);
}

// Starts a client that trusts the RFC's server key with the published hello.
void startClient(Replay &r, const kavtls::Section &s, const std::vector<uint8_t> &hello, bool pinned = false) {
    ASSERT_NO_FATAL_FAILURE(createClient(r, s, pinned));
    // The key is not labelled in the test data. It is found by deriving public keys from the pool
    // until one equals the X25519 share in this hello.
    const std::vector<uint8_t> priv = kavtls::poolKeyFor(s.at("Client_RNG_Pool"), hello);
    ASSERT_EQ(priv.size(), 32u);
    KavCTls13HandshakeMessage_t m;
    KavCTls13ClientHello_t ch;
    // The hello is decoded only to learn its session id, which TLS 1.3 requires the server to
    // echo; the client has to know the value that its scripted hello carries.
    ASSERT_EQ(KavCTls13HandshakeMessage_decode(hello.data(), hello.size(), &m), KAV_OK);
    ASSERT_EQ(KavCTls13ClientHello_decode(m.payload, m.payload_len, &ch), KAV_OK);
    ASSERT_EQ(kav_tls13_client_start_with_client_hello(r.client, hello.data(), hello.size(), priv.data(),
                                                       ch.session_id, ch.session_id_len),
              KAV_OK);
    // Our record header says 0x0303 where the RFC's first record says 0x0301
    // (both allowed, RFC 8446 5.1); the rest is the same.
    const std::vector<uint8_t> out = takeOutput(r.client);
    const std::vector<uint8_t> &rfc = s.at("Record_ClientHello_1");
    // Equal sizes are asserted before the slices below, which skip the type and version bytes and
    // compare from the length field on.
    ASSERT_EQ(out.size(), rfc.size());
    EXPECT_EQ(toHex(kavtls::slice(out, 3, out.size() - 3)), toHex(kavtls::slice(rfc, 3, rfc.size() - 3)));
}

// A failed ASSERT returns from this helper only. The caller carries on, and the test is still
// marked as failed.
void feed(KavCTls13Client_t *c, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(KavCTls13Client_receive(c, bytes.data(), bytes.size()), KAV_OK)
        << "alert sent " << int(KavCTls13Client_alertSent(c));
}

// Plays the rest of a handshake in the published order. TLS 1.3 derives each record's nonce from a
// sequence number, so an extra, missing or reordered record would change the bytes of the ones
// encrypted after it under the same key.
void finishAndClose(Replay &r, const kavtls::Section &s) {
    feed(r.client, s.at("Record_ServerHello"));
    feed(r.client, s.at("Record_ServerHandshakeMessages"));
    ASSERT_TRUE(KavCTls13Client_isEstablished(r.client));
    // Draining here also leaves the output empty, so the next comparison sees the application data
    // record alone.
    EXPECT_EQ(toHex(takeOutput(r.client)), toHex(s.at("Record_ClientFinished")));
    // Sections differ in what they contain, so the ticket and the application data are replayed
    // only where they are present.
    if (s.count("Record_NewSessionTicket") != 0) feed(r.client, s.at("Record_NewSessionTicket"));
    if (s.count("Client_AppData") != 0) {
        const std::vector<uint8_t> &data = s.at("Client_AppData");
        ASSERT_EQ(KavCTls13Client_write(r.client, data.data(), data.size()), KAV_OK);
        EXPECT_EQ(toHex(takeOutput(r.client)), toHex(s.at("Record_Client_AppData")));
        feed(r.client, s.at("Record_Server_AppData"));
        // The 10 spare bytes let surplus plaintext show up as a mismatch instead of being cut off
        // at the expected length.
        std::vector<uint8_t> got(s.at("Server_AppData").size() + 10);
        got.resize(KavCTls13Client_read(r.client, got.data(), got.size()));
        EXPECT_EQ(toHex(got), toHex(s.at("Server_AppData")));
    }
    // Our close_notify is compared before the peer's is fed in. Afterwards the client must report
    // the peer as closed without counting that as a failure.
    ASSERT_EQ(KavCTls13Client_close(r.client), KAV_OK);
    EXPECT_EQ(toHex(takeOutput(r.client)), toHex(s.at("Record_Client_CloseNotify")));
    feed(r.client, s.at("Record_Server_CloseNotify"));
    EXPECT_TRUE(KavCTls13Client_isPeerClosed(r.client));
    EXPECT_FALSE(KavCTls13Client_isFailed(r.client));
}

TEST(KavCTls13Rfc8448, ClientSimpleHandshake) {
    const auto vec = kavtls::loadRfc8448();
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("Simple_1RTT_Handshake");
    Replay r;
    ASSERT_NO_FATAL_FAILURE(startClient(r, s, body(s.at("Record_ClientHello_1"))));
    finishAndClose(r, s);
}

TEST(KavCTls13Rfc8448, ClientMiddleboxCompatibility) {
    const auto vec = kavtls::loadRfc8448();
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("Middlebox_Compatibility_Mode");
    Replay r;
    // In compatibility mode the hello carries a session id that is not empty; startClient takes it
    // from the decoded message.
    ASSERT_NO_FATAL_FAILURE(startClient(r, s, body(s.at("Record_ClientHello_1"))));
    finishAndClose(r, s);  // the compatibility ChangeCipherSpec leads our Finished, as in the RFC
}

TEST(KavCTls13Rfc8448, ClientHelloRetryRequest) {
    const auto vec = kavtls::loadRfc8448();
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("HelloRetryRequest_Handshake");
    const std::vector<uint8_t> hello1 = body(s.at("Record_ClientHello_1"));
    const std::vector<uint8_t> hello2 = body(s.at("Record_ClientHello_2"));
    // The two hellos offer different groups, X25519 first and P-256 after the retry. Both private
    // keys come from the same pool, each found through the public key in its own hello.
    const std::vector<uint8_t> p256 = poolP256KeyFor(s.at("Client_RNG_Pool"), hello2);
    ASSERT_EQ(p256.size(), 32u);
    Replay r;
    ASSERT_NO_FATAL_FAILURE(createClient(r, s));
    // The second hello and its key are scripted before the start, so they are in place when the
    // HelloRetryRequest arrives and the client has to answer at once.
    ASSERT_EQ(kav_tls13_client_set_retry_client_hello(r.client, hello2.data(), hello2.size(), p256.data()), KAV_OK);
    const std::vector<uint8_t> x25519 = kavtls::poolKeyFor(s.at("Client_RNG_Pool"), hello1);
    ASSERT_EQ(x25519.size(), 32u);
    ASSERT_EQ(kav_tls13_client_start_with_client_hello(r.client, hello1.data(), hello1.size(), x25519.data(), nullptr, 0),
              KAV_OK);
    (void)takeOutput(r.client);
    // The first hello has been drained and dropped just above, so the output compared next holds
    // only the answer to the retry request.
    feed(r.client, s.at("Record_HelloRetryRequest"));
    EXPECT_EQ(toHex(takeOutput(r.client)), toHex(s.at("Record_ClientHello_2")));
    finishAndClose(r, s);
}

// The same handshake with the RFC's RSA-1024 key pinned: the pin matches, the
// key is too weak, and the client says so with certificate_unknown.
TEST(KavCTls13Rfc8448, PinnedWeakKeyIsRefused) {
    const auto vec = kavtls::loadRfc8448();
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("Simple_1RTT_Handshake");
    Replay r;
    ASSERT_NO_FATAL_FAILURE(startClient(r, s, body(s.at("Record_ClientHello_1")), true));
    // The ServerHello carries no certificate and must still be accepted; the refusal can come only
    // with the next flight.
    feed(r.client, s.at("Record_ServerHello"));
    kavtest::CaptureFd out(1);
    const std::vector<uint8_t> &flight = s.at("Record_ServerHandshakeMessages");
    // Calls receive directly because feed would assert success.
    EXPECT_NE(KavCTls13Client_receive(r.client, flight.data(), flight.size()), KAV_OK);
    EXPECT_NE(out.text().find("RSA of 1024 bits, below the 2048 bits"), std::string::npos) << out.text();
    EXPECT_FALSE(KavCTls13Client_isEstablished(r.client));
    EXPECT_EQ(KavCTls13Client_alertSent(r.client), KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN);
}

TEST(KavCTls13Rfc8448, ServerAnswersWithThePublishedServerHello) {
    const auto vec = kavtls::loadRfc8448();
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("Simple_1RTT_Handshake");
    KavCCertificate_t *cert = rfcCertificate(s);
    ASSERT_NE(cert, nullptr);
    std::vector<uint8_t> key_pem;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("tls/rfc8448-server_key.pem"), &key_pem));
    KavCKeyPair_t *key = nullptr;
    ASSERT_EQ(KavCKeyPair_importPrivateKeyPem(key_pem.data(), key_pem.size(), nullptr, &key), KAV_OK);
    const KavCCertificate_t *chain[1] = {cert};
    // 0x1301 is TLS_AES_128_GCM_SHA256. Offering it alone leaves the server no other suite to put
    // in its ServerHello.
    const uint16_t suite = 0x1301;
    KavCTls13ServerConfig_t sc{};
    sc.certificate_chain = chain;
    sc.certificate_chain_len = 1;
    sc.private_key = key;
    sc.cipher_suites = &suite;
    sc.cipher_suite_count = 1;
    KavCTls13Server_t *server = nullptr;
    ASSERT_EQ(KavCTls13Server_create(&sc, &server), KAV_OK);
    const std::vector<uint8_t> &pool = s.at("Server_RNG_Pool");
    const std::vector<uint8_t> sh = s.at("Message_ServerHello");
    // poolKeyFor works on a ServerHello as well, since the key share entry there has the same
    // layout: group, length, key.
    const std::vector<uint8_t> priv = kavtls::poolKeyFor(pool, sh);
    ASSERT_EQ(priv.size(), 32u);
    // The first 32 bytes of the pool are the server random. Both values must be set before the
    // ClientHello is received, because the reply is built during that call.
    ASSERT_EQ(kav_tls13_server_script_handshake(server, pool.data(), priv.data()), KAV_OK);
    const std::vector<uint8_t> &ch = s.at("Record_ClientHello_1");
    ASSERT_EQ(KavCTls13Server_receive(server, ch.data(), ch.size()), KAV_OK);
    const std::vector<uint8_t> out = takeOutput(server);
    const std::vector<uint8_t> &rfc = s.at("Record_ServerHello");
    // Only the leading ServerHello is compared. The flight after it includes an RSA-PSS signature,
    // whose random salt gives different bytes on each run, so it is checked by letting a client
    // read it.
    ASSERT_GE(out.size(), rfc.size());
    EXPECT_EQ(toHex(kavtls::slice(out, 0, rfc.size())), toHex(rfc));
    // Its handshake keys are the RFC's: the RFC's own client (replayed) can
    // read the rest of our flight and finish with us.
    Replay r;
    ASSERT_NO_FATAL_FAILURE(startClient(r, s, body(ch)));
    feed(r.client, out);
    EXPECT_TRUE(KavCTls13Client_isEstablished(r.client));
    const std::vector<uint8_t> fin = takeOutput(r.client);
    // The client's Finished completes the server's side; until it has been received only the
    // client is established.
    ASSERT_EQ(KavCTls13Server_receive(server, fin.data(), fin.size()), KAV_OK);
    EXPECT_TRUE(KavCTls13Server_isEstablished(server));
    // The server goes first because its configuration referred to both the key and the
    // certificate.
    KavCTls13Server_destroy(server);
    KavCKeyPair_destroy(key);
    KavCCertificate_destroy(cert);
}

}  // namespace
