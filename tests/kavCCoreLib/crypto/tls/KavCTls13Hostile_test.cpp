// Hostile peers: tables of malformed or illegal ServerHellos, HelloRetry-
// Requests, EncryptedExtensions and ClientHellos, each giving the alert RFC
// 8446 names and never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KavCTls13Endpoints.h"
#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Certificate.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"

using kavcrypto::hex;

namespace {

// Writes four hex digits, most significant byte first, as TLS puts its 16-bit lengths on the wire:
// 36 becomes "0024". The buffer holds the digits and the terminator, so a value must stay below
// 65536 to come out whole.
std::string h16(size_t v) {
    char b[5];
    std::snprintf(b, sizeof b, "%04zx", v);
    return b;
}
// Two hex digits for one byte. It writes the expected alert number and the top byte of the 24-bit
// certificate list length.
std::string h8(size_t v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02zx", v);
    return b;
}
// Bodies are hex text, two characters a byte, so the length field is half the string's size:
// ext("002b", "0304") gives "002b" "0002" "0304". The length is right by construction, so a row
// that wants a wrong length has to put it inside the body.
std::string ext(const std::string &type, const std::string &body) { return type + h16(body.size() / 2) + body; }
// Wraps hex content in a plaintext record header: type, version 0303, 16-bit length. Type "16" is
// handshake. Several messages can be joined before the call to share one record.
std::string record(const std::string &type, const std::string &body) { return type + "0303" + h16(body.size() / 2) + body; }
// A handshake message header has a 24-bit length. The top byte is fixed at "00" and the rest comes
// from h16, so bodies must stay below 65536 bytes. message("08", "0000") gives "08" "000002"
// "0000".
std::string message(const std::string &type, const std::string &body) {
    return type + "00" + h16(body.size() / 2) + body;
}

// A HelloRetryRequest has the same message type 02 as a ServerHello, and this value in the random
// field is what tells them apart. The rows that pass it to serverHello() therefore build retry
// requests.
const std::string kHrrRandom = "cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c";

// A started client together with the parts of its ClientHello that a forged answer needs: the
// session id to echo, the message bytes for the transcript and the public key for the key
// exchange. start() fills these, so it has to run before serverHello() or feed(). The struct owns
// the client and destroys it.
struct ClientUnderTest {
    KavCTls13Client_t *client = nullptr;
    std::string sid;       // hex
    std::string x25519;    // a valid peer share, hex
    std::vector<uint8_t> hello;         // the ClientHello message sent
    std::vector<uint8_t> client_share;  // its x25519 public key
    ~ClientUnderTest() { KavCTls13Client_destroy(client); }
    // Pinned to `pin`, or to a key no certificate has.
    void start(const uint8_t *pin = nullptr) {
        // Static, so that the pointer put in the config stays good for as long as the clients made
        // from it. With this pin a client refuses a well-formed certificate at the pin check,
        // which lets rows show what is checked earlier.
        static const std::vector<uint8_t> nobody(32, 7);
        KavCTls13ClientConfig_t cc{};
        cc.pinned_spki_sha256 = pin != nullptr ? pin : nobody.data();
        ASSERT_EQ(KavCTls13Client_create(&cc, &client), KAV_OK);
        ASSERT_EQ(KavCTls13Client_start(client), KAV_OK);
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Client_pendingOutput(client, &p);
        // The offsets are 5 bytes of record header, 4 of message header, then 35 for version (2),
        // random (32) and session id length (1). The 32-byte session id thus starts at offset 44,
        // and the output must be longer than 76 bytes for these reads to stay inside it.
        ASSERT_GT(n, 5u + 4 + 35 + 32);
        sid = kavtest::hexOf(p + 5 + 4 + 35, 32);
        // Kept without the 5-byte record header, because the transcript hash covers handshake
        // messages and not the records that carry them.
        hello.assign(p + 5, p + n);
        // This also relies on the x25519 key being the last entry in key_share, so that the final
        // 32 bytes of the message are that key and nothing else.
        client_share.assign(p + n - 32, p + n);  // key_share is the last extension
        // The bytes at p belong to the client, so they are copied out above before the output is
        // consumed.
        KavCTls13Client_consumeOutput(client, n);
        uint8_t priv[32], pub[32];
        ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
        // The private half is dropped here. A test that must compute the shared secret makes its
        // own key pair instead of using this share.
        x25519 = kavtest::hexOf(pub, 32);
    }
    // Builds the body in wire order: version, 32-byte random, session id with its length 20 (hex
    // for 32), suite, compression method 0, extension list. The defaults make a ServerHello that
    // is correct if the extensions are, so a row can change one thing at a time.
    std::string serverHello(const std::string &exts, const std::string &random = std::string(64, '5'),
                            const std::string &suite = "1301") const {
        return message("02", "0303" + random + "20" + sid + suite + "00" + h16(exts.size() / 2) + exts);
    }
    // The receive status is dropped because the rows compare alerts. A result of 0 means the
    // client has sent no alert, which the callers take as the input having been accepted.
    uint8_t feed(const std::string &hex_bytes) {
        const std::vector<uint8_t> b = hex(hex_bytes);
        (void)KavCTls13Client_receive(client, b.data(), b.size());
        return KavCTls13Client_alertSent(client);
    }
};

// Each row starts a fresh client, sends it one bad record and checks three things: the alert
// number, the failed state, and the exact bytes of the alert at the end of the client's output.
TEST(KavCTls13Hostile, ServerHelloTable) {
    // The kind numbers must match the labels in the switch below. A row without a label would feed
    // an empty record.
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
        // An ASSERT inside start() returns from start() alone. This wrapper turns that into an end
        // of the test, so the row does not go on with a client that was not set up.
        ASSERT_NO_FATAL_FAILURE(t.start());
        const std::string sv = ext("002b", "0304");
        // One server share: group 001d, length 0020, then the 32-byte key. Unlike a ClientHello's
        // key_share, it has no list length in front.
        const std::string ks = ext("0033", "001d0020" + t.x25519);
        std::string hello;
        switch (c.kind) {
        // The suite is a TLS 1.2 one too, yet the row expects protocol_version and not
        // illegal_parameter. The missing supported_versions has to be noticed before the suite is
        // judged.
        case 0: hello = t.serverHello(ks, std::string(64, '5'), "c02f"); break;
        // Forty-eight digits are 24 bytes of filler, and the marker fills the last 8 bytes of the
        // 32-byte random, which is where a client looks for it.
        case 1: hello = t.serverHello(ks + sv, std::string(48, '5') + "444f574e47524401"); break;
        // Written out by hand because serverHello() echoes the session id. Here its length is 00
        // while the client sent 32 bytes, and the rest of the message is in order.
        case 2: hello = message("02", "0303" + std::string(64, '5') + "00" + "1301" + "00" +
                                          h16((ks + sv).size() / 2) + ks + sv);
            break;
        case 3: hello = t.serverHello(ks + sv, std::string(64, '5'), "1304"); break;
        // Extension 0010 is ALPN. The client config in start() sets no protocols, so the client
        // did not offer it and a server may not answer with it.
        case 4: hello = t.serverHello(ks + sv + ext("0010", "")); break;
        case 5: hello = t.serverHello(ks + ks + sv); break;
        // The group is changed to 0017 (secp256r1) while the client sent an x25519 share. The
        // length still says 32, so the entry itself can be parsed.
        case 6: hello = t.serverHello(ext("0033", "00170020" + t.x25519) + sv); break;
        // Dropping two digits removes one byte, and the length says 001f, which is 31. The fields
        // agree with each other, so this is a wrong value (illegal_parameter) and not a broken
        // encoding.
        case 7: hello = t.serverHello(ext("0033", "001d001f" + t.x25519.substr(2)) + sv); break;
        case 8: hello = t.serverHello(ks + ext("002b", "0303")); break;
        // In a ServerHello this extension is exactly one 2-byte version, so a third byte is an
        // encoding error even though the first two name TLS 1.3.
        case 9: hello = t.serverHello(ks + ext("002b", "030403")); break;
        case 10: hello = t.serverHello(sv); break;
        case 11: hello = t.serverHello(ext("0033", "001d0020" + std::string(64, '0')) + sv); break;
        // The keys change right after a ServerHello, so it must end its record. A message behind
        // it in the same plaintext record would have skipped encryption.
        case 12: hello = t.serverHello(ks + sv) + message("08", "0000"); break;
        // The message header gives the true length of 32 bytes: 2 of version and 30 of random. The
        // client therefore has a complete message whose body ends too early, and does not wait for
        // more input.
        case 13: hello = message("02", "0303" + std::string(60, '5')); break;
        // In a retry request key_share holds just the wanted group. The client already sent an
        // x25519 share, so a second ClientHello would be no different.
        case 14: hello = t.serverHello(ext("0033", "001d") + sv, kHrrRandom); break;
        // With neither a new group nor a cookie, the request gives the client nothing to change,
        // and RFC 8446 makes that illegal_parameter.
        case 15: hello = t.serverHello(sv, kHrrRandom); break;
        case 16: {
            // The first request, for group 0017, has to be accepted with no alert. The second one
            // is well formed too and brings a cookie, so being the second is the one thing wrong
            // with it.
            ASSERT_EQ(t.feed(record("16", t.serverHello(ext("0033", "0017") + sv, kHrrRandom))), 0);
            hello = t.serverHello(ext("002c", "0002abcd") + sv, kHrrRandom);
            break;
        }
        case 17: hello = message("04", "00000000"); break;
        case 18: hello = t.serverHello(ext("0033", "0017") + sv + ext("0010", ""), kHrrRandom); break;
        // The cookie's inner length says 5 but a single byte follows. The extension's own length
        // is right, so the error is found when the cookie is decoded.
        case 19: hello = t.serverHello(ext("002c", "0005ab") + sv, kHrrRandom); break;
        }
        EXPECT_EQ(t.feed(record("16", hello)), c.alert);
        EXPECT_TRUE(KavCTls13Client_isFailed(t.client));
        // The fatal alert is queued in plaintext: nothing else follows it.
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Client_pendingOutput(t.client, &p);
        // An alert record is 7 bytes, 5 of header and 2 of content. The comparison uses the end of
        // the output because other data may stand before it, such as the second ClientHello in the
        // row with two retry requests.
        ASSERT_GE(n, 7u);
        // The expected record is type 15 (hex), version 0303, length 0002, level 02 for fatal,
        // then the alert number. The digit added as its own string completes the level byte.
        EXPECT_EQ(kavtest::hexOf(p + n - 7, 7), "15030300020" + std::string("2") + h8(c.alert));
    }
}

// Protected messages after a ServerHello of our making: the test holds the
// server's share, so it derives the server handshake keys itself (RFC 8446
// 7.1) and seals whatever EncryptedExtensions a hostile server might send.
TEST(KavCTls13Hostile, EncryptedExtensionsTable) {
    // The extensions field holds the list without its 2-byte length, which is added when the
    // message is built. An alert of 0 means the client accepts the message and goes on.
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
        // This pair replaces the share made in start(), whose private key is gone. The test needs
        // the private half to reach the same secret as the client.
        uint8_t server_priv[32], server_pub[32];
        ASSERT_EQ(KavCX25519_generateKeyPair(server_priv, server_pub), KAV_OK);
        const std::string sh = t.serverHello(ext("0033", "001d0020" + kavtest::hexOf(server_pub, 32)) +
                                             ext("002b", "0304"));
        // The ServerHello is valid, so no alert may follow. From here on the client expects
        // records under the server's handshake keys.
        ASSERT_EQ(t.feed(record("16", sh)), 0);
        uint8_t shared[32];
        // Both ends reach the same 32 bytes: the test joins its private key with the client's
        // public one, and the client does the reverse with server_pub.
        ASSERT_EQ(KavCX25519_computeSharedSecret(server_priv, t.client_share.data(), shared), KAV_OK);
        KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
        const std::vector<uint8_t> sh_bytes = hex(sh);
        // The handshake secrets depend on the hash of ClientHello and then ServerHello, in that
        // order and without record headers. With the order changed or a byte missing, the client
        // could not open the record sealed below.
        ASSERT_TRUE(KavCTls13HandshakeState_append(state, t.hello.data(), t.hello.size()));
        ASSERT_TRUE(KavCTls13HandshakeState_append(state, sh_bytes.data(), sh_bytes.size()));
        uint8_t c_hs[64], s_hs[64];
        size_t c_len = 0, s_len = 0;
        // Both directions are derived in one call, but just the server's secret is used here,
        // since the test speaks as the server and does not read the client's records.
        ASSERT_EQ(KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(state, 23, nullptr, 0, shared, 32, c_hs, 64,
                                                                        &c_len, s_hs, 64, &s_len),
                  KAV_OK);
        KavCTls13HandshakeState_destroy(&state);
        KavCTls13TrafficKeys_t keys{};
        // The suite has to be the one serverHello() names by default, "1301", or the two sides
        // would protect records differently.
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&keys, 0x1301, s_hs, s_len, 0), KAV_OK);
        // The row "0001" is sent as it is, so its two bytes become a list length of 1 with nothing
        // behind it. Other rows get their true length in front: an empty list becomes "0000", and
        // supported_groups, 8 bytes in total, gets "0008".
        const std::vector<uint8_t> ee = hex(message("08", (c.extensions == "0001" ? "" : h16(c.extensions.size() / 2)) +
                                                            c.extensions));
        uint8_t rec[512];
        size_t rec_len = 0;
        // Inner type 22 marks the sealed content as a handshake message. The 512-byte buffer
        // leaves ample room for these short messages plus header and tag.
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&keys.record_state, 0, 22, ee.data(), ee.size(), 0, rec,
                                                              sizeof rec, &rec_len),
                  KAV_OK);
        (void)KavCTls13Client_receive(t.client, rec, rec_len);
        EXPECT_EQ(KavCTls13Client_alertSent(t.client), c.alert);
        // Failure and alert must go together: a row with alert 0 also checks that the client is
        // still usable.
        EXPECT_EQ(KavCTls13Client_isFailed(t.client), c.alert != 0);
    }
}

// Each row gives a fresh server one byte string and reads back its alert. The certificate key is
// P-256, which matters for the rows about signature schemes.
TEST(KavCTls13Hostile, ClientHelloTable) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("p256"));
    uint8_t priv[32], pub[32];
    ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
    const std::string share = kavtest::hexOf(pub, 32);
    // The first two bytes are the list's length in bytes, not a count: 0004 for the two groups
    // 001d and 0017.
    const std::string groups = ext("000a", "0004001d0017");
    // Scheme 0403 is ECDSA on P-256 and 0807 is Ed25519. The server's key can sign with the first
    // alone, so the row that offers just 0807 ends in handshake_failure.
    const std::string sigalgs = ext("000d", "000404030807");
    const std::string versions = ext("002b", "020304");
    // A client's key_share is a list, so a length stands before the entries: 0024 is 36, made of 2
    // for the group, 2 for the key length and 32 for the key.
    const std::string keyshare = ext("0033", "0024001d0020" + share);
    // The identity list is 000a, 10 bytes: a 2-byte length, the 4-byte identity and a 4-byte age.
    // The binder list after it is empty, and the row that puts this extension last still expects
    // success, so the server does not check the binders.
    const std::string psk = ext("0029", "000a0004aabbccdd00000000" "0000");
    // The session id, suites and methods arrive with their own length prefixes, so a row can make
    // them wrong: "21" with 66 digits is a session id of 33 bytes, one over the limit of 32. The
    // default suites are 6 bytes for three suites.
    auto hello = [&](const std::string &exts, const std::string &sid = "00", const std::string &suites = "0006130113021303",
                     const std::string &methods = "0100") {
        return message("01", "0303" + std::string(64, '3') + sid + suites + methods + h16(exts.size() / 2) + exts);
    };
    // The records field is the whole input, record header included, so a row can also give a bad
    // header by itself.
    struct Case { const char *name; std::string records; uint8_t alert; };
    // Some rows depend on one number. In "1603034001" the length 4001 is 16385, one over 2^14, and
    // the header alone has to cause the alert, as no body is sent. A list length of 0025 claims 37
    // bytes where 36 follow, while 0048 is 72, the correct size for two shares, so that row fails
    // on the repeated group and not on the encoding.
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
        // The config borrows the chain and the key from id, which lives until the end of the test
        // and so outlasts the servers made here.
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
        // The checks above are EXPECTs, which do not leave the loop body, so the server is
        // destroyed after a failed row as well.
        KavCTls13Server_destroy(server);
    }
}

TEST(KavCTls13Hostile, ServerAlpn) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load("ed25519"));
    // The order is the server's preference. The row that lists h2 first still expects mwyd/1,
    // which shows that the client's order does not decide.
    const char *protos[] = {"mwyd/1", "h2"};
    KavCTls13ServerConfig_t sc{};
    sc.certificate_chain = id.chain;
    sc.certificate_chain_len = 2;
    sc.private_key = id.key.get();
    sc.alpn_protocols = protos;
    sc.alpn_protocol_count = 2;
    uint8_t priv[32], pub[32];
    ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
    // A ClientHello that is acceptable without ALPN. It offers scheme 0807 because the identity
    // loaded here is Ed25519. Each row adds its ALPN extension at the end, so any alert comes from
    // that extension.
    const std::string base = ext("000a", "0002001d") + ext("000d", "00020807") + ext("002b", "020304") +
                             ext("0033", "0024001d0020" + kavtest::hexOf(pub, 32));
    // A null selected means the server must report no protocol, either because none was offered or
    // because the handshake failed.
    struct Case { const char *name; std::string alpn; uint8_t alert; const char *selected; };
    // Each name has a 1-byte length and the list a 2-byte one: 000a is 10, from 3 bytes for "h2"
    // and 7 for "mwyd/1". In the row with an empty entry the list length 0003 is right, but the
    // first name has length 00, which ALPN forbids.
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
            // Compares the text, not the pointer, so it makes no difference whether the server
            // returns the config's string or one of its own.
            EXPECT_STREQ(KavCTls13Server_alpnProtocol(server), c.selected);
        } else {
            EXPECT_EQ(KavCTls13Server_alpnProtocol(server), nullptr);
        }
        KavCTls13Server_destroy(server);
    }
}

// One protected record of a scripted flight: its inner content type and its
// content (hex).
struct Sealed { uint8_t type; std::string content; };

// A scripted server: sends a ServerHello of our making to a started client
// (pinned to `pin`, or to nobody), then `records` sealed under the server
// handshake keys the test derives itself (RFC 8446 7.1); the alert the client
// sends. The client's last receive status goes to *status when asked.
uint8_t scriptedFlightAlert(const std::vector<Sealed> &records, const uint8_t *pin = nullptr,
                            kav_c_status_t *status = nullptr, bool *failed = nullptr) {
    ClientUnderTest t;
    t.start(pin);
    uint8_t server_priv[32], server_pub[32];
    // The function returns a value, so gtest's ASSERT macros cannot be used in it. Each failed
    // setup step returns its own number from 255 down to 250 instead. No TLS alert in the tables
    // has such a number, so the caller's comparison fails and the number tells which step it was.
    if (KavCX25519_generateKeyPair(server_priv, server_pub) != KAV_OK) return 255;
    const std::string sh =
        t.serverHello(ext("0033", "001d0020" + kavtest::hexOf(server_pub, 32)) + ext("002b", "0304"));
    if (t.feed(record("16", sh)) != 0) return 254;
    uint8_t shared[32];
    if (KavCX25519_computeSharedSecret(server_priv, t.client_share.data(), shared) != KAV_OK) return 253;
    KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
    const std::vector<uint8_t> sh_bytes = hex(sh);
    // The same order as on the wire, ClientHello and then ServerHello. The secrets are derived
    // before anything else is added, because they cover exactly these two messages.
    KavCTls13HandshakeState_append(state, t.hello.data(), t.hello.size());
    KavCTls13HandshakeState_append(state, sh_bytes.data(), sh_bytes.size());
    uint8_t c_hs[64], s_hs[64];
    size_t c_len = 0, s_len = 0;
    const kav_c_status_t st = KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(
        state, 23, nullptr, 0, shared, 32, c_hs, 64, &c_len, s_hs, 64, &s_len);
    KavCTls13HandshakeState_destroy(&state);
    if (st != KAV_OK) return 252;
    // One key object seals the whole flight, so its record sequence number advances in step with
    // the client's count. Records must be sealed in the order they are sent.
    KavCTls13TrafficKeys_t keys{};
    if (KavCTls13TrafficKeys_initForCipherSuite(&keys, 0x1301, s_hs, s_len, 0) != KAV_OK) return 251;
    for (const Sealed &r : records) {
        const std::vector<uint8_t> content = hex(r.content);
        // Sealing adds 22 bytes: 5 of header, 1 for the inner type and a 16-byte tag. The 64 spare
        // bytes cover that.
        std::vector<uint8_t> rec(content.size() + 64);
        size_t rec_len = 0;
        if (KavCTls13TrafficKeys_sealRecord(&keys, r.type, content.data(), content.size(), rec.data(), rec.size(),
                                            &rec_len) != KAV_OK) {
            return 250;
        }
        // The loop does not stop when the client refuses a record. Later records are still
        // delivered, so *status tells about the last one and not about the first refusal. With no
        // records it is left untouched.
        const kav_c_status_t got = KavCTls13Client_receive(t.client, rec.data(), rec_len);
        if (status != nullptr) *status = got;
    }
    if (failed != nullptr) *failed = KavCTls13Client_isFailed(t.client);
    return KavCTls13Client_alertSent(t.client);
}

// The same with one record of handshake messages (hex).
uint8_t protectedFlightAlert(const std::string &flight, const uint8_t *pin = nullptr) {
    // The messages of the flight share one record of inner type 22. The client must therefore
    // split them itself, and the flight has to fit in a single TLS record.
    return scriptedFlightAlert({{22, flight}}, pin);
}

std::string derHex(const std::string &name) {
    std::vector<uint8_t> der;
    // EXPECT and not ASSERT, since the function returns a value. A missing file marks the test as
    // failed and names the certificate, and the caller goes on with whatever was read.
    EXPECT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/x509/certs/" + name + ".der"), &der)) << name;
    return kavtest::hexOf(der.data(), der.size());
}

// Computes the pin with the library's own function from the certificate file. The RSA-1024 row
// needs this so that the pin is sure to match and the refusal can come from the key size alone.
std::vector<uint8_t> pinOf(const std::string &name) {
    kavtls::CertPtr cert = kavtls::loadCert(name);
    std::vector<uint8_t> pin(32);
    // The null check stands first, so a certificate that did not load is not passed on. The
    // failure is recorded and the vector is still returned with its 32 bytes.
    EXPECT_TRUE(cert != nullptr && KavCTls13HandshakeMachine_computePublicKeyPinSha256(cert.get(), pin.data()) == KAV_OK)
        << name;
    return pin;
}

TEST(KavCTls13Hostile, ServerCertificateTable) {
    // The rows below are built around this valid P-256 leaf. Since most of them leave the client
    // pinned to no real key, an alert other than certificate_unknown shows that the fault was
    // found before the pin was compared.
    const std::string der = derHex("leaf-p256");
    // The context argument includes its own length byte: "00" is empty and "02abcd" is two bytes.
    // The list length has 24 bits, here a zero byte and the 16 bits from h16.
    auto cert = [](const std::string &entries, const std::string &context = "00") {
        return message("0b", context + h8(0) + h16(entries.size() / 2) + entries);
    };
    // One certificate entry: 24-bit length, the DER bytes, then a 16-bit length and the entry's
    // extensions. Passing "000500" as extensions gives a correct outer length of 3 around an
    // extension header that is cut short.
    auto entry = [](const std::string &d, const std::string &exts = "") {
        return "00" + h16(d.size() / 2) + d + h16(exts.size() / 2) + exts;
    };
    // Position 40 in the hex text is byte 20, and eight digits are four bytes. The size does not
    // change, so the lengths in the message and in the outermost DER header still fit, and the
    // fault lies inside the certificate.
    std::string damaged = der;
    damaged.replace(40, 8, "ffffffff");
    // The P-256 leaf relabelled as a key on P-192, a curve this library does
    // not take: the certificate decodes, its key does not.
    std::string p192 = der;
    // Searches for the curve's encoded identifier, 10 bytes or 20 digits. The replacement differs
    // in the last byte alone, so the DER lengths around it stay correct. The check stops the test
    // if the file does not contain it.
    const size_t curve = p192.find("06082a8648ce3d030107");
    ASSERT_NE(curve, std::string::npos);
    p192.replace(curve, 20, "06082a8648ce3d030101");
    // An empty EncryptedExtensions. Most rows send it first because the client does not take a
    // Certificate before it, as one of the rows shows.
    const std::string ee = message("08", "0000");
    // The rows keep raw pointers into these two vectors, so the vectors must live as long as the
    // table does.
    const std::vector<uint8_t> rsa1024_pin = pinOf("leaf-rsa1024");
    const std::vector<uint8_t> rsa2048_pin = kavtls::loadPin("rsa2048");
    // A null pin means the client is pinned to a key no certificate has. The flight is the hex of
    // one or more whole messages, sealed together as one record.
    struct Case { const char *name; std::string flight; uint8_t alert; const uint8_t *pin; };
    // In "entry length overruns" the body gives a list length of 10 with five bytes behind it, and
    // the entry in it claims 16. The RSA-2048 row expects 0 because the Certificate is accepted
    // and the flight ends there, with the client waiting for more.
    const Case cases[] = {
        {"certificate_request_context not empty", ee + cert(entry(der), "02abcd"), KAV_TLS13_ALERT_ILLEGAL_PARAMETER,
         nullptr},
        {"status_request in an entry (never asked for)", ee + cert(entry(der, ext("0005", "01000000"))),
         KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, nullptr},
        {"signed_certificate_timestamp in an entry", ee + cert(entry(der, ext("0012", "0000"))),
         KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, nullptr},
        {"an extension in the second entry", ee + cert(entry(der) + entry(derHex("int"), ext("0005", "01000000"))),
         KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, nullptr},
        {"entry extensions that overrun", ee + cert(entry(der, "000500")), KAV_TLS13_ALERT_DECODE_ERROR, nullptr},
        {"a key type this library does not take", ee + cert(entry(p192)), KAV_TLS13_ALERT_UNSUPPORTED_CERTIFICATE,
         nullptr},
        {"pinned RSA-2048 key: taken (the CertificateVerify is awaited)", ee + cert(entry(derHex("leaf-rsa2048"))), 0,
         rsa2048_pin.data()},
        {"pinned RSA-1024 key: its pin matches, its size does not", ee + cert(entry(derHex("leaf-rsa1024"))),
         KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN, rsa1024_pin.data()},
        {"pinned key mismatch (a good certificate)", ee + cert(entry(der)), KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN,
         nullptr},
        {"not DER at all", ee + cert(entry("0102030405")), KAV_TLS13_ALERT_BAD_CERTIFICATE, nullptr},
        {"damaged certificate", ee + cert(entry(damaged)), KAV_TLS13_ALERT_BAD_CERTIFICATE, nullptr},
        {"empty certificate list", ee + cert(""), KAV_TLS13_ALERT_DECODE_ERROR, nullptr},
        {"entry length overruns", ee + message("0b", "0000000a" "000010" "0102"), KAV_TLS13_ALERT_DECODE_ERROR,
         nullptr},
        {"Certificate before EncryptedExtensions", cert(entry(der)), KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, nullptr},
        {"Finished before the Certificate", ee + message("14", std::string(64, '0')),
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, nullptr},
        {"second CertificateRequest", ee + message("0d", "00" "0008" "000d0004" "00020403") +
                                           message("0d", "00" "0008" "000d0004" "00020403"),
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(protectedFlightAlert(c.flight, c.pin), c.alert);
    }
}

}  // namespace

namespace {

// Whole records of a byte stream, in order.
std::vector<std::vector<uint8_t>> splitRecords(const std::vector<uint8_t> &bytes) {
    std::vector<std::vector<uint8_t>> out;
    // A record is 5 bytes of header plus the big-endian length from bytes 3 and 4: for
    // 140303000101 that is 5 + 1 = 6. The condition makes sure a full header is present before it
    // is read.
    for (size_t pos = 0; pos + 5 <= bytes.size();) {
        const size_t n = 5 + ((static_cast<size_t>(bytes[pos + 3]) << 8) | bytes[pos + 4]);
        // An incomplete record at the end is left out of the result. The subtraction cannot wrap,
        // since the loop condition keeps pos within the size.
        if (n > bytes.size() - pos) break;
        out.emplace_back(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    return out;
}

const std::vector<uint8_t> kCcs = hex("140303000101");
// An unprotected alert record with level 1 and description 0, which is close_notify.
const std::vector<uint8_t> kPlainCloseNotify = hex("15030300020100");

// A hostile server made of our own server engine: what it sends passes
// through the script, which may put records of its own between the engine's
// records, and after the handshake it may update its keys again and again.
// The client is ours, pinned to the server's key.
struct ScriptedServer {
    // Declared as a member so that the chain, key and pin outlast both engines: the destructor's
    // body destroys these first, and id goes afterwards.
    kavtls::Identity id;
    KavCTls13Client_t *client = nullptr;
    KavCTls13Server_t *server = nullptr;
    kav_c_status_t status = KAV_OK;  // the client's first refusal, if any
    ~ScriptedServer() {
        KavCTls13Client_destroy(client);
        KavCTls13Server_destroy(server);
    }
    // `retry`: the server takes secp256r1 only, so it asks again.
    void start(bool retry) {
        ASSERT_TRUE(id.load("p256"));
        const uint16_t group = KAV_TLS13_GROUP_SECP256R1;
        KavCTls13ServerConfig_t sc{};
        sc.certificate_chain = id.chain;
        sc.certificate_chain_len = 2;
        sc.private_key = id.key.get();
        // The client's first key share is x25519, so a server limited to secp256r1 has to answer
        // with a HelloRetryRequest. A null list leaves the choice to the server's defaults.
        sc.groups = retry ? &group : nullptr;
        sc.group_count = retry ? 1 : 0;
        ASSERT_EQ(KavCTls13Server_create(&sc, &server), KAV_OK);
        KavCTls13ClientConfig_t cc{};
        cc.pinned_spki_sha256 = id.pin.data();
        ASSERT_EQ(KavCTls13Client_create(&cc, &client), KAV_OK);
        ASSERT_EQ(KavCTls13Client_start(client), KAV_OK);
        // When start() returns, the server has read the ClientHello and its answer is waiting,
        // while the client has received nothing yet. The scripts begin from that point.
        toServer();
    }
    // Hands over everything the client has pending and then consumes it, in that order because p
    // points at the client's buffer. The server's status is not kept, as these tests judge the
    // client.
    void toServer() {
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Client_pendingOutput(client, &p);
        (void)KavCTls13Server_receive(server, p, n);
        KavCTls13Client_consumeOutput(client, n);
    }
    // Copies the server's output before consuming it, then cuts it into records so that a script
    // can put its own between them. Each call empties the output, so the next one returns just
    // what was produced since.
    std::vector<std::vector<uint8_t>> fromServer() {
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Server_pendingOutput(server, &p);
        std::vector<uint8_t> bytes(p, p + n);
        KavCTls13Server_consumeOutput(server, n);
        return splitRecords(bytes);
    }
    void toClient(const std::vector<uint8_t> &record) {
        const kav_c_status_t st = KavCTls13Client_receive(client, record.data(), record.size());
        // The first refusal sticks. Records sent after it may be refused as well, but they do not
        // change what the row compares.
        if (status == KAV_OK) status = st;
    }
    // The engine's records with the script's: `extra` goes in before the
    // engine's record of that index (the engine's count: after all of them).
    void toClient(const std::vector<std::vector<uint8_t>> &records,
                  const std::vector<std::pair<size_t, std::vector<uint8_t>>> &extra = {}) {
        // The loop runs one step past the last record so that an extra with that index goes in at
        // the end. With six records and {2, kCcs}, the order is 0, 1, the extra, 2 to 5. Two
        // extras with the same index go in as listed, and one with a higher index is not sent.
        for (size_t i = 0; i <= records.size(); ++i) {
            for (const auto &e : extra) {
                if (e.first == i) toClient(e.second);
            }
            if (i < records.size()) toClient(records[i]);
        }
    }
    // The engine's whole handshake, the client's flight included.
    void handshake() {
        // The server's flight has to reach the client before the client can produce its own.
        // toServer() then leaves the client with no pending output, which the byte count in the
        // KeyUpdate row relies on.
        toClient(fromServer());
        toServer();
    }
};

// The established field tells whether the handshake was completed at some point, even if a later
// record made the client fail. That is why a row can pair true with an alert.
struct ScriptCase {
    const char *name;
    std::function<void(ScriptedServer &)> script;
    uint8_t alert;          // what the client sends
    bool established;       // the client finishes its handshake
    kav_c_status_t status;  // the client's first refusal
};

// Our client against a server that misbehaves on purpose: a close_notify
// before the handshake is done, compatibility ChangeCipherSpec records beyond
// the one allowed on each side of the ServerHello, and a flood of KeyUpdate
// requests from a server that never reads.
TEST(KavCTls13Hostile, ScriptedServerTable) {
    using Extra = std::vector<std::pair<size_t, std::vector<uint8_t>>>;
    // The engine's first flight: 0 ServerHello, 1 its ChangeCipherSpec, 2..5
    // EncryptedExtensions, Certificate, CertificateVerify, Finished. After a
    // HelloRetryRequest: 0 the request, 1 its ChangeCipherSpec.
    const ScriptCase cases[] = {
        {"close_notify in plaintext before the ServerHello",
         [](ScriptedServer &s) { s.toClient(kPlainCloseNotify); }, 0, false, KAV_SHUTDOWN},
        {"close_notify in plaintext after a HelloRetryRequest",
         [](ScriptedServer &s) {
             // In this row the server is started for a retry, so its first flight is the
             // HelloRetryRequest. No keys exist yet, and the client takes the plaintext
             // close_notify as a shutdown and answers with no alert.
             s.toClient(s.fromServer());
             s.toClient(kPlainCloseNotify);
         },
         0, false, KAV_SHUTDOWN},
        {"close_notify in plaintext after the ServerHello (keys in use)",
         [](ScriptedServer &s) { s.toClient(s.fromServer(), Extra{{2, kPlainCloseNotify}}); },
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false, KAV_FORMAT_ERR},
        {"the engine's own flight (control)", [](ScriptedServer &s) { s.toClient(s.fromServer()); }, 0, true, KAV_OK},
        {"a ChangeCipherSpec before the ServerHello and the engine's after it",
         [](ScriptedServer &s) { s.toClient(s.fromServer(), Extra{{0, kCcs}}); }, 0, true, KAV_OK},
        {"two ChangeCipherSpecs before the ServerHello",
         [](ScriptedServer &s) { s.toClient(s.fromServer(), Extra{{0, kCcs}, {0, kCcs}}); },
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false, KAV_FORMAT_ERR},
        {"a second ChangeCipherSpec after the ServerHello",
         [](ScriptedServer &s) { s.toClient(s.fromServer(), Extra{{2, kCcs}}); }, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE,
         false, KAV_FORMAT_ERR},
        {"a second one among the encrypted flight",
         [](ScriptedServer &s) { s.toClient(s.fromServer(), Extra{{4, kCcs}}); }, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE,
         false, KAV_FORMAT_ERR},
        {"a ChangeCipherSpec after the handshake",
         [](ScriptedServer &s) { s.toClient(s.fromServer(), Extra{{6, kCcs}}); }, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE,
         true, KAV_FORMAT_ERR},
        {"after a HelloRetryRequest: its ChangeCipherSpec, then the ServerHello's flight",
         [](ScriptedServer &s) {
             // The retry takes three steps: the request goes to the client, the second ClientHello
             // goes back, and the real ServerHello's flight follows. Each fromServer() call
             // depends on the step before it.
             s.toClient(s.fromServer());
             s.toServer();
             s.toClient(s.fromServer());
         },
         0, true, KAV_OK},
        {"after a HelloRetryRequest: its ChangeCipherSpec and one more",
         [](ScriptedServer &s) {
             // The retry flight has two records, 0 and 1, so index 2 puts the extra behind both.
             // The two steps after it still run against a client that has already failed, and the
             // sticky status keeps the first refusal.
             s.toClient(s.fromServer(), Extra{{2, kCcs}});
             s.toServer();
             s.toClient(s.fromServer());
         },
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false, KAV_FORMAT_ERR},
        {"4096 KeyUpdate requests with data after every 32, never reading",
         [](ScriptedServer &s) {
             s.handshake();
             for (int i = 0; i < 4096; ++i) {
                 ASSERT_EQ(KavCTls13Server_updateKeys(s.server, true), KAV_OK);
                 // True at i = 31, 63 and so on, after each 32 updates, which makes 4096 / 32 =
                 // 128 bytes of data in total. The data breaks up the run of updates: the row
                 // after this one shows that 33 without data are refused.
                 if (i % 32 == 31) {
                     ASSERT_EQ(KavCTls13Server_write(s.server, reinterpret_cast<const uint8_t *>("x"), 1), KAV_OK);
                 }
                 s.toClient(s.fromServer());
             }
             // All the client holds for a server that reads nothing: one
             // KeyUpdate record of its own (27 bytes), whatever N was.
             const uint8_t *p = nullptr;
             // The 27 bytes are 5 of record header, 4 of message header, 1 of KeyUpdate body, 1 of
             // inner type and a 16-byte tag. The answers owed to 4096 requests are thus held as
             // one, so the buffer does not grow with the number of requests.
             EXPECT_EQ(KavCTls13Client_pendingOutput(s.client, &p), 27u);
             EXPECT_EQ(KavCTls13Client_readable(s.client), 128u);
         },
         0, true, KAV_OK},
        {"33 KeyUpdates with no data between them",
         [](ScriptedServer &s) {
             s.handshake();
             for (int i = 0; i < 33; ++i) {
                 // Even values of i ask for an answer and odd ones do not, so both forms count
                 // towards the limit. The 33rd update is one more than the runs of 32 that the row
                 // above gets through.
                 ASSERT_EQ(KavCTls13Server_updateKeys(s.server, i % 2 == 0), KAV_OK);
                 s.toClient(s.fromServer());
             }
         },
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, true, KAV_FORMAT_ERR},
    };
    for (const ScriptCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer s;
        // The row's name decides how the server is set up. A script that expects a retry must have
        // "HelloRetryRequest" in its name, and a row without a retry must not mention it, or the
        // script runs against the wrong flight.
        const bool retry = std::string(c.name).find("HelloRetryRequest") != std::string::npos;
        ASSERT_NO_FATAL_FAILURE(s.start(retry));
        // The ASSERTs inside a script return from the lambda alone, so this wrapper is needed to
        // stop the test.
        ASSERT_NO_FATAL_FAILURE(c.script(s));
        EXPECT_EQ(KavCTls13Client_alertSent(s.client), c.alert);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(KavCTls13Client_isFailed(s.client), c.status != KAV_OK);
        // A failed client no longer counts as established, even if it had completed the handshake.
        // Rows of that kind are told apart by the cipher suite check further down.
        EXPECT_EQ(KavCTls13Client_isEstablished(s.client), c.established && c.status == KAV_OK);
        EXPECT_FALSE(KavCTls13Client_isPeerClosed(s.client));  // an early close_notify is no orderly close
        if (c.established && c.status != KAV_OK) {
            // It failed after finishing: the handshake itself was sound.
            EXPECT_NE(KavCTls13Client_cipherSuite(s.client), 0);
        }
    }
}

// A close_notify under the handshake keys, before the server's Finished: the
// handshake can never finish, so it fails at once.
TEST(KavCTls13Hostile, CloseNotifyUnderHandshakeKeys) {
    kav_c_status_t status = KAV_OK;
    bool failed = false;
    // The EncryptedExtensions opens under the handshake keys first, so the close arrives in the
    // middle of a handshake that was going well. Inner type 21 is an alert, and "0100" is level 1
    // with description 0. The client sends no alert in return, hence the 0.
    EXPECT_EQ(scriptedFlightAlert({{22, message("08", "0000")}, {21, "0100"}}, nullptr, &status, &failed), 0);
    EXPECT_EQ(status, KAV_SHUTDOWN);
    EXPECT_TRUE(failed);
}

}  // namespace

namespace {

// A hostile client made by hand against our server: its ClientHello, key
// share and transcript are the test's, so it can end the handshake with any
// flight of its own, each message sealed under the client handshake keys it
// derives itself and MACed or signed over its own transcript.
struct ScriptedClient {
    // Two identities: the server's, which it proves with its certificate, and the client's, whose
    // pin the server is told to accept. Both live until the destructor has destroyed the server.
    kavtls::Identity server_id, client_id;
    KavCTls13Server_t *server = nullptr;
    // Holds the handshake messages of both sides in wire order. Each signature and MAC of the
    // client is computed over it, so a message left out or added twice would make the later ones
    // fail for the wrong reason.
    KavCTls13HandshakeState_t *transcript = nullptr;
    KavCTls13TrafficKeys_t client_keys{};
    // Kept after the traffic keys are made from it, because finished() needs the secret itself to
    // compute its MAC.
    uint8_t client_secret[32] = {};
    ~ScriptedClient() {
        KavCTls13Server_destroy(server);
        KavCTls13HandshakeState_destroy(&transcript);
        KavCTls13TrafficKeys_wipe(&client_keys);
    }
    // Runs the handshake up to the point where the client has to answer: the ClientHello is sent,
    // the keys are derived and the server's flight is opened and added to the transcript. The rows
    // then add their own messages with the methods below.
    void start(KavCTls13ClientAuth_t mode) {
        ASSERT_TRUE(server_id.load("p256"));
        ASSERT_TRUE(client_id.load("ed25519"));
        // Offering and allowing a single suite fixes the choice, so the key setup and the 32-byte
        // secret below need not depend on what the server picked.
        const uint16_t suite = 0x1301;
        KavCTls13ServerConfig_t sc{};
        sc.certificate_chain = server_id.chain;
        sc.certificate_chain_len = 2;
        sc.private_key = server_id.key.get();
        sc.cipher_suites = &suite;
        sc.cipher_suite_count = 1;
        sc.client_auth = mode;
        // The server takes its pins as an array of 32-byte rows. The cast views the one pin as
        // such an array, which matches the count of 1.
        sc.client_pinned_keys = reinterpret_cast<const uint8_t(*)[32]>(client_id.pin.data());
        sc.client_pinned_key_count = 1;
        ASSERT_EQ(KavCTls13Server_create(&sc, &server), KAV_OK);
        transcript = KavCTls13HandshakeState_create();
        ASSERT_NE(transcript, nullptr);
        uint8_t priv[32], pub[32];
        ASSERT_EQ(KavCX25519_generateKeyPair(priv, pub), KAV_OK);
        const std::string exts = ext("000a", "0002001d") + ext("000d", "000404030807") + ext("002b", "020304") +
                                 ext("0033", "0024001d0020" + kavtest::hexOf(pub, 32));
        const std::vector<uint8_t> ch = hex(
            message("01", "0303" + std::string(64, '3') + "00" + "00021301" + "0100" + h16(exts.size() / 2) + exts));
        // The message is kept without a record header for the transcript, and wrapped separately
        // for sending.
        const std::vector<uint8_t> ch_record = hex(record("16", kavtest::hexOf(ch.data(), ch.size())));
        ASSERT_EQ(KavCTls13Server_receive(server, ch_record.data(), ch_record.size()), KAV_OK);
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Server_pendingOutput(server, &p);
        const std::vector<std::vector<uint8_t>> records = splitRecords(std::vector<uint8_t>(p, p + n));
        KavCTls13Server_consumeOutput(server, n);
        ASSERT_GE(records.size(), 2u);
        ASSERT_EQ(records[0][0], 22);  // the ServerHello; no ChangeCipherSpec for an empty session id
        // Cuts off the 5-byte record header but keeps the 4-byte message header, which belongs in
        // the transcript. The decoder below takes the body alone, hence the + 4.
        const std::vector<uint8_t> sh(records[0].begin() + 5, records[0].end());
        KavCTls13ServerHello_t hello;
        ASSERT_EQ(KavCTls13ServerHello_decode(sh.data() + 4, sh.size() - 4, &hello), KAV_OK);
        KavCTls13Extension_t share{};
        bool found = false;
        ASSERT_EQ(KavCTls13Extension_find(hello.extensions, hello.extensions_len, KAV_TLS13_EXT_KEY_SHARE, &share,
                                          &found),
                  KAV_OK);
        ASSERT_TRUE(found);
        KavCTls13KeyShareEntry_t entry{};
        // A server's key_share is one entry with no list around it, so it is decoded as an entry
        // directly. The client offered x25519 alone, and the length check makes sure that 32 bytes
        // are there for the key exchange.
        ASSERT_EQ(KavCTls13KeyShare_decodeEntry(share.data, share.data_len, &entry), KAV_OK);
        ASSERT_EQ(entry.key_exchange_len, 32u);
        uint8_t shared[32];
        ASSERT_EQ(KavCX25519_computeSharedSecret(priv, entry.key_exchange, shared), KAV_OK);
        // At this point the transcript must hold just ClientHello and ServerHello, as the
        // handshake secrets are bound to those two. The rest of the server's flight is added after
        // the derivation.
        ASSERT_TRUE(KavCTls13HandshakeState_append(transcript, ch.data(), ch.size()));
        ASSERT_TRUE(KavCTls13HandshakeState_append(transcript, sh.data(), sh.size()));
        uint8_t s_hs[64];
        size_t c_len = 0, s_len = 0;
        ASSERT_EQ(KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(transcript, 23, nullptr, 0, shared, 32,
                                                                        client_secret, 32, &c_len, s_hs, 64, &s_len),
                  KAV_OK);
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&client_keys, suite, client_secret, c_len, 0), KAV_OK);
        KavCTls13TrafficKeys_t server_keys{};
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&server_keys, suite, s_hs, s_len, 0), KAV_OK);
        // The server's flight, one message a record, into our transcript.
        for (size_t i = 1; i < records.size(); ++i) {
            uint8_t msg[4096];
            size_t len = 0;
            uint8_t type = 0;
            // The records have to be opened in order and none left out, because server_keys counts
            // them and the count is part of the decryption. Starting at index 1 skips the
            // ServerHello, which was not encrypted.
            ASSERT_EQ(KavCTls13TrafficKeys_openRecord(&server_keys, records[i].data(), records[i].size(), msg,
                                                      sizeof msg, &len, &type),
                      KAV_OK);
            ASSERT_EQ(type, 22);
            // With the server's flight added, up to and including its Finished, the transcript is
            // at the state over which the client's own answer must be computed.
            ASSERT_TRUE(KavCTls13HandshakeState_append(transcript, msg, len));
        }
        KavCTls13TrafficKeys_wipe(&server_keys);
    }
    // One message of ours: into the transcript, sealed, to the server.
    void send(const std::vector<uint8_t> &msg) {
        // The message is added after its contents were computed by the caller. A CertificateVerify
        // or Finished therefore covers what came before it and not itself, which is what the
        // server checks.
        ASSERT_TRUE(KavCTls13HandshakeState_append(transcript, msg.data(), msg.size()));
        std::vector<uint8_t> rec(msg.size() + 32);
        size_t n = 0;
        ASSERT_EQ(KavCTls13TrafficKeys_sealRecord(&client_keys, 22, msg.data(), msg.size(), rec.data(), rec.size(),
                                                  &n),
                  KAV_OK);
        (void)KavCTls13Server_receive(server, rec.data(), n);
    }
    void changeCipherSpec() {
        // Sent in the clear and not through send(): this record is no handshake message, so it
        // stays out of the transcript and does not advance the client's record count.
        const std::vector<uint8_t> ccs = hex("140303000101");
        (void)KavCTls13Server_receive(server, ccs.data(), ccs.size());
    }
    // The context comes with its length byte, so "00" is empty and "0101" is the single byte 01.
    // With empty set, the list length is 0 and no entry follows. Otherwise the list has one entry,
    // the client's leaf.
    void certificate(const std::string &context, bool empty, const std::string &entry_extensions = "") {
        std::string entries;
        if (!empty) {
            std::vector<uint8_t> der;
            uint8_t *d = nullptr;
            size_t d_len = 0;
            ASSERT_EQ(KavCCertificate_exportDer(client_id.leaf.get(), &d, &d_len), KAV_OK);
            entries = "00" + h16(d_len) + kavtest::hexOf(d, d_len) + h16(entry_extensions.size() / 2) +
                      entry_extensions;
            // The export hands over a buffer that the caller must free. It is released once its
            // bytes are copied into the hex text.
            kav_mem_free(d);
        }
        send(hex(message("0b", context + "00" + h16(entries.size() / 2) + entries)));
    }
    void certificateVerify() {
        uint8_t hash[32];
        size_t hash_len = 0;
        // Hashes the transcript as it stands, which in the regular order ends with the client's
        // Certificate. This must happen before send() adds the new message.
        ASSERT_EQ(KavCTls13HandshakeState_hash(transcript, 23, hash, sizeof hash, &hash_len), KAV_OK);
        uint8_t *sig = nullptr;
        size_t sig_len = 0;
        // The client's own context string goes into the signed data, so the signature cannot pass
        // for a server's. Scheme 0807 is Ed25519, matching client_id, and must equal the one
        // written into the body below.
        ASSERT_EQ(KavCTls13CertificateVerify_sign(client_id.key.get(), 0x0807, KAV_TLS13_CLIENT_CV_CONTEXT, hash,
                                                  hash_len, &sig, &sig_len),
                  KAV_OK);
        const std::string body = "0807" + h16(sig_len) + kavtest::hexOf(sig, sig_len);
        kav_mem_free(sig);
        send(hex(message("0f", body)));
    }
    void finished() {
        uint8_t vd[32];
        size_t vd_len = 0;
        // The MAC covers whatever the transcript holds, including messages in a wrong order or of
        // wrong content. It is therefore correct from the server's point of view even in the
        // flights that must be refused.
        ASSERT_EQ(KavCTls13HandshakeState_computeFinished(transcript, 23, client_secret, 32, vd, sizeof vd, &vd_len),
                  KAV_OK);
        send(hex(message("14", kavtest::hexOf(vd, vd_len))));
    }
};

// Our server against clients that answer its CertificateRequest wrongly: the
// flight ends in a Finished that verifies, so only its order or its contents
// can be at fault. Letters: C our Certificate, E an empty one, X one with a
// request context, S one whose entry carries status_request, V
// CertificateVerify, F Finished, c a compatibility ChangeCipherSpec.
TEST(KavCTls13Hostile, ScriptedClientTable) {
    const auto REQUIRED = KAV_TLS13_CLIENT_AUTH_REQUIRED;
    const auto REQUESTED = KAV_TLS13_CLIENT_AUTH_REQUESTED;
    // The authenticated field is compared just for rows with alert 0, and is false in the others.
    struct Case { const char *name; KavCTls13ClientAuth_t mode; const char *flight; uint8_t alert; bool authenticated; };
    // Several flights appear under both modes to show where they differ. An empty Certificate is
    // refused with certificate_required when one is required, and accepted without authentication
    // when it is merely requested. A missing Certificate message is refused in both.
    const Case cases[] = {
        {"required: Certificate, CertificateVerify, Finished", REQUIRED, "CVF", 0, true},
        {"required: Finished alone", REQUIRED, "F", KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
        {"requested: Finished alone", REQUESTED, "F", KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
        {"required: an empty Certificate, Finished", REQUIRED, "EF", KAV_TLS13_ALERT_CERTIFICATE_REQUIRED, false},
        {"requested: an empty Certificate, Finished", REQUESTED, "EF", 0, false},
        {"required: Certificate, Finished without CertificateVerify", REQUIRED, "CF",
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
        {"requested: Certificate, Finished without CertificateVerify", REQUESTED, "CF",
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
        {"required: CertificateVerify without Certificate", REQUIRED, "VF", KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
        {"required: an empty Certificate, then CertificateVerify", REQUIRED, "EVF", KAV_TLS13_ALERT_UNEXPECTED_MESSAGE,
         false},
        {"required: CertificateVerify twice", REQUIRED, "CVVF", KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
        {"required: a Certificate with a request context", REQUIRED, "XVF", KAV_TLS13_ALERT_ILLEGAL_PARAMETER, false},
        {"required: an entry with status_request", REQUIRED, "SVF", KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, false},
        {"a ChangeCipherSpec before the flight", REQUIRED, "cCVF", 0, true},
        {"two ChangeCipherSpecs before the flight", REQUIRED, "ccCVF", KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedClient t;
        ASSERT_NO_FATAL_FAILURE(t.start(c.mode));
        // The whole flight is sent even if the server refuses an early message. In "XVF" the alert
        // belongs to X, and the two messages after it must not change it.
        for (const char *f = c.flight; *f != '\0'; ++f) {
            switch (*f) {
            case 'C': ASSERT_NO_FATAL_FAILURE(t.certificate("00", false)); break;
            case 'E': ASSERT_NO_FATAL_FAILURE(t.certificate("00", true)); break;
            case 'X': ASSERT_NO_FATAL_FAILURE(t.certificate("0101", false)); break;
            // The entry carries an extension of type 0005, status_request, which the client may
            // use just in answer to a request for it.
            case 'S': ASSERT_NO_FATAL_FAILURE(t.certificate("00", false, ext("0005", "01000000"))); break;
            case 'V': ASSERT_NO_FATAL_FAILURE(t.certificateVerify()); break;
            case 'F': ASSERT_NO_FATAL_FAILURE(t.finished()); break;
            case 'c': t.changeCipherSpec(); break;
            }
        }
        EXPECT_EQ(KavCTls13Server_alertSent(t.server), c.alert);
        // A flight without an alert must also complete the handshake, so a server that was still
        // waiting for a message would fail the row.
        EXPECT_EQ(KavCTls13Server_isEstablished(t.server), c.alert == 0);
        if (c.alert == 0) {
            EXPECT_EQ(KavCTls13Server_isClientAuthenticated(t.server), c.authenticated);
        }
    }
}

}  // namespace
