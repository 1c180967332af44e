// kavCCoreLib/crypto/tls/KavCTls13Server.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Certificate.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server_internal.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

using Server = KavCTls13Server_t;

// Goes out in the random field when sendHelloRetryRequest builds its message. A HelloRetryRequest
// has the same message type as a ServerHello, and a TLS 1.3 client tells the two apart by this
// fixed value, so no byte may change.
constexpr uint8_t kHelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                           0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                           0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// In order of the server's preference: processClientHello takes the first of these that the client
// also offers, whatever order the client lists them in.
constexpr uint16_t kDefaultSuites[3] = {0x1302, 0x1303, 0x1301};
// Also in order of preference. The first one the client supports is the group a HelloRetryRequest
// asks for when the client sent no usable share.
constexpr uint16_t kDefaultGroups[2] = {KAV_TLS13_GROUP_X25519, KAV_TLS13_GROUP_SECP256R1};
// A complete extension body: the first two bytes are the list length, 0x000c = 12 bytes, so six
// 16-bit codes follow. Adding a code means raising that length by 2.
constexpr uint8_t kRequestSignatureAlgorithms[] = {0x00, 0x0c, 0x04, 0x03, 0x05, 0x03, 0x08, 0x07,
                                                   0x08, 0x04, 0x08, 0x05, 0x08, 0x06};
// Laid out the same way, with 0x0012 = 18 bytes for nine codes. The list for certificate
// signatures is separate because it admits three codes that the handshake signature list above
// leaves out.
constexpr uint8_t kRequestSignatureAlgorithmsCert[] = {0x00, 0x12, 0x04, 0x03, 0x05, 0x03, 0x08, 0x07, 0x08, 0x04,
                                                       0x08, 0x05, 0x08, 0x06, 0x04, 0x01, 0x05, 0x01, 0x06, 0x01};

// The phase is stored twice, here and as an int in the connection, so a phase change should go
// through this function to keep the two equal.
void setPhase(Server *s, ServerPhase_t phase) {
    s->phase = phase;
    s->connection.role_phase = static_cast<int>(phase);
}

// Handshake steps return this result directly, so the alert and the status to report are handed to
// the connection in one place.
kav_c_status_t fail(Server *s, uint8_t alert, kav_c_status_t status) {
    return kav_tls13_connection_failWith(&s->connection, alert, status);
}

// Picks the alert after the handshake machine refused a message. The machine's own alert wins when
// it is not 0; otherwise a format error becomes decode_error and any other status becomes
// unexpected_message.
kav_c_status_t failFromMachine(Server *s, kav_c_status_t status) {
    const uint8_t alert = KavCTls13HandshakeMachine_lastError(&s->machine);
    if (alert != 0) return fail(s, alert, status);
    return fail(s, status == KAV_FORMAT_ERR ? KAV_TLS13_ALERT_DECODE_ERROR : KAV_TLS13_ALERT_UNEXPECTED_MESSAGE,
                status);
}

// A 2-byte-length-prefixed list of 16-bit codes holding `code`.
bool listHas(const KavCTls13Extension_t &e, uint16_t code) {
    // Starts behind the length prefix, and i + 1 keeps a stray last byte from being read as half a
    // code. With data_len 6 the codes at offsets 2 and 4 are compared. The prefix itself is not
    // checked here; processClientHello does that before calling.
    for (size_t i = 2; i + 1 < e.data_len; i += 2) {
        if (kav_load_be16(e.data + i) == code) return true;
    }
    return false;
}

// What findKeyShare reports. When alert is not 0 the extension is to be refused and the other
// fields must not be used.
struct ShareResult {
    uint8_t alert = 0;  // 0 when the extension is well formed
    bool found = false;
    // Points into the ClientHello bytes and owns nothing, so it is usable only while that message
    // buffer lives.
    KavCTls13KeyShareEntry_t entry{};
    // Number of entries in the whole extension, not just those for the wanted group; a second
    // ClientHello must have exactly one.
    size_t count = 0;
};

// Checks the whole key_share extension against supported_groups and finds
// the entry for `wanted`.
ShareResult findKeyShare(const KavCTls13Extension_t &shares, const KavCTls13Extension_t &groups, uint16_t wanted) {
    ShareResult r;
    // The size test has to come first because the load reads two bytes. A data_len of 2 with
    // prefix 0 passes: an empty list is well formed, finds nothing, and can lead to a
    // HelloRetryRequest.
    if (shares.data_len <= 1 || kav_load_be16(shares.data) != shares.data_len - 2) {
        r.alert = KAV_TLS13_ALERT_DECODE_ERROR;
        return r;
    }
    const uint8_t *pos = shares.data + 2;
    const uint8_t *end = shares.data + shares.data_len;
    uint16_t seen[32];
    size_t seen_count = 0;
    while (pos != end) {
        // Each entry begins with a 2-byte group and a 2-byte key length, so fewer than 4 bytes
        // left cannot be an entry.
        if (static_cast<size_t>(end - pos) < 4) {
            r.alert = KAV_TLS13_ALERT_DECODE_ERROR;
            return r;
        }
        const uint16_t group = kav_load_be16(pos);
        const size_t klen = kav_load_be16(pos + 2);
        // The subtraction cannot go below zero, since at least 4 bytes were just found to remain.
        // It keeps the key inside the extension, and an empty key is refused too.
        if (klen == 0 || klen > static_cast<size_t>(end - pos - 4)) {
            r.alert = KAV_TLS13_ALERT_DECODE_ERROR;
            return r;
        }
        // A client may offer one share per group, so a group seen earlier is an illegal parameter
        // and not a decoding error.
        for (size_t i = 0; i < seen_count; ++i) {
            if (seen[i] == group) {
                r.alert = KAV_TLS13_ALERT_ILLEGAL_PARAMETER;
                return r;
            }
        }
        // A share for a group that the client does not list in supported_groups contradicts its
        // own hello.
        if (!listHas(groups, group)) {
            r.alert = KAV_TLS13_ALERT_ILLEGAL_PARAMETER;
            return r;
        }
        if (seen_count < 32) seen[seen_count++] = group;
        // The walk goes on after a match, so that a malformed or forbidden entry further on is
        // still refused.
        if (group == wanted && !r.found) {
            r.found = true;
            r.entry = {group, pos + 4, klen};
        }
        ++r.count;
        // An x25519 entry moves pos by 4 + 32 = 36 bytes. The bound on klen means pos can reach
        // end but not pass it, which is what the loop condition relies on.
        pos += 4 + klen;
    }
    return r;
}

// Encodes a handshake message, shows it to the machine together with the handshake state, and then
// queues it on the connection. It raises no alert itself: serverFlight chains these calls on one
// status and turns the first failure into internal_error.
kav_c_status_t sendMessage(Server *s, uint8_t type, const uint8_t *body, size_t body_len) {
    // Room for the 4-byte handshake header, type and 24-bit length, in front of the body.
    const size_t cap = body_len + 4;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(cap));
    if (buf == nullptr) {
        KavCLog(0, "TLS 1.3 server: unable to allocate a %zu-byte handshake message (type %u)\n", cap,
                static_cast<unsigned>(type));
        return KAV_MEM_ERR;
    }
    auto free_buf = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, cap);
        kav_mem_free(buf);
    });
    size_t n = 0;
    kav_c_status_t st = KavCTls13HandshakeMessage_encode(type, body, body_len, buf, cap, &n);
    // The machine gets the very bytes that will be sent, and gets them first. If it refuses the
    // message, nothing is queued for the client.
    if (st == KAV_OK) st = KavCTls13HandshakeMachine_processSentMessage(&s->machine, s->handshake, buf, n);
    if (st == KAV_OK) st = kav_tls13_connection_sendHandshakeMessage(&s->connection, buf, n);
    return st;
}

// A ServerHello body: key_share then supported_versions.
kav_c_status_t encodeServerHello(Server *s, const uint8_t random[32], const uint8_t *share, size_t share_len,
                                 uint8_t *out, size_t cap, size_t *out_len) {
    // Sized for the largest share: a 4-byte extension header, a P-256 entry of 4 + 65 bytes, and 6
    // bytes of supported_versions. share_len must therefore not exceed 69.
    uint8_t ext[4 + 4 + 65 + 6];
    size_t pos = 0;
    kav_store_be16(ext, KAV_TLS13_EXT_KEY_SHARE);
    kav_store_be16(ext + 2, static_cast<uint16_t>(share_len));
    // The share is copied as given because its form depends on the message: a whole key share
    // entry in a ServerHello, but just the 2-byte group in a HelloRetryRequest.
    std::memcpy(ext + 4, share, share_len);
    pos = 4 + share_len;
    // Extension 0x002b with 2 bytes of data, 0x0304 for TLS 1.3. A server answers with the single
    // chosen version, so there is no list length as in the client's form.
    const uint8_t versions[6] = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04};
    std::memcpy(ext + pos, versions, 6);
    pos += 6;
    KavCTls13ServerHello_t hello{};
    // The version field stays at the TLS 1.2 value, as TLS 1.3 requires; the real version is in
    // supported_versions.
    hello.legacy_version = 0x0303;
    std::memcpy(hello.random, random, 32);
    // The client's session id is echoed unchanged, which a TLS 1.3 client checks.
    hello.session_id = s->session_id;
    hello.session_id_len = s->session_id_len;
    // Read from the machine, so takeClientHello must have set the suite before this function is
    // called.
    hello.cipher_suite = KavCTls13HandshakeMachine_cipherSuite(&s->machine);
    hello.extensions = ext;
    hello.extensions_len = pos;
    return KavCTls13ServerHello_encode(&hello, out, cap, out_len);
}

// Commits to a ClientHello: the suite is given to the machine before the message, so it is known
// when the hello is processed. Both the retry path and the normal path come through here, once per
// hello.
kav_c_status_t takeClientHello(Server *s, const uint8_t *msg, size_t len, uint16_t suite) {
    kav_c_status_t st = KavCTls13HandshakeMachine_setCipherSuite(&s->machine, suite);
    if (st == KAV_OK) st = KavCTls13HandshakeMachine_processReceivedMessage(&s->machine, s->handshake, msg, len);
    if (st != KAV_OK) return failFromMachine(s, st);
    // 0x1302 is the suite built on SHA-384 and gets digest id 24; the other two use SHA-256 and
    // get 23. The later key derivations take their digest from this field.
    s->hash_algo = suite == 0x1302 ? 24 : 23;
    // The client's one compatibility ChangeCipherSpec before the ServerHello
    // (ahead of its second ClientHello); one more may follow the ServerHello.
    if (!s->hello_retry_sent) s->connection.compat_ccs_tolerated = true;
    return KAV_OK;
}

// Answers a first ClientHello that has a common group but no share for it. The first hello is
// committed with the chosen suite, the retry message is sent, and the server then waits for a
// second hello that must stick to both choices.
kav_c_status_t sendHelloRetryRequest(Server *s, const uint8_t *msg, size_t len, uint16_t suite, uint16_t group) {
    kav_c_status_t st = takeClientHello(s, msg, len, suite);
    if (st != KAV_OK) return st;
    uint8_t share[2];
    kav_store_be16(share, group);
    // A ServerHello has 40 fixed bytes, up to 32 of session id, and here 12 of extensions: 4 + 2
    // for key_share and 6 for supported_versions. That makes at most 84 of these 88 bytes.
    uint8_t body[40 + 32 + 16];
    size_t body_len = 0;
    st = encodeServerHello(s, kHelloRetryRandom, share, 2, body, sizeof body, &body_len);
    uint8_t hrr[sizeof body + 4];
    size_t hrr_len = 0;
    if (st == KAV_OK) st = KavCTls13HandshakeMessage_encode(KAV_TLS13_HS_SERVER_HELLO, body, body_len, hrr, sizeof hrr, &hrr_len);
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    // This is why sendMessage is not used: TLS 1.3 replaces the first ClientHello in the
    // transcript by its hash when a retry is sent, so the machine has a separate entry point for
    // this message.
    st = KavCTls13HandshakeMachine_processSentHelloRetryRequest(&s->machine, s->handshake, hrr, hrr_len);
    if (st != KAV_OK) return failFromMachine(s, st);
    st = kav_tls13_connection_sendHandshakeMessage(&s->connection, hrr, hrr_len);
    // A non-empty session id is how a client asks for middlebox compatibility mode, in which the
    // server sends a ChangeCipherSpec after its first handshake message.
    if (st == KAV_OK) st = kav_tls13_connection_sendCompatChangeCipherSpec(&s->connection, s->session_id_len != 0);
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    KavCLog(2, "TLS 1.3 server: no usable key share from '%s' -- sent a HelloRetryRequest for group 0x%04x\n",
            kav_tls13_connection_peerName(&s->connection), static_cast<unsigned>(group));
    // From here on takeClientHello leaves the ChangeCipherSpec allowance alone, and the stored
    // group is the one the second hello must bring a share for. No second retry can follow,
    // because that phase has no path back to this function.
    s->hello_retry_sent = true;
    s->group = group;
    setPhase(s, SERVER_WAIT_SECOND_CLIENT_HELLO);
    return KAV_OK;
}

// Steps from the key exchange to the server's Finished.
kav_c_status_t serverFlight(Server *s, const KavCTls13KeyShareEntry_t &entry, uint16_t group) {
    // These buffers hold key material. The guard below wipes them on every return, so early
    // failures need no cleanup of their own for them.
    uint8_t shared[32];
    uint8_t share[4 + 65];
    size_t share_len = 0;
    uint8_t c_hs[64], s_hs[64];
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(shared, sizeof shared);
        kav_mem_secure_zero(c_hs, sizeof c_hs);
        kav_mem_secure_zero(s_hs, sizeof s_hs);
    });
    kav_c_status_t st;
    // processClientHello has let through x25519 and P-256 alone, with their exact key lengths, so
    // the else branch can take x25519 for granted and both can read fixed sizes.
    if (group == KAV_TLS13_GROUP_SECP256R1) {
        uint8_t priv[32], pub[64];
        st = KavCEcdhP256_generateKeyPair(priv, pub);
        if (st != KAV_OK) {
            kav_mem_secure_zero(priv, sizeof priv);
            return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
        }
        // The + 1 steps over the 0x04 marker of the uncompressed point, which was checked earlier
        // along with the length of 65. A failure here is blamed on the client's point, hence
        // illegal_parameter, while failing to generate our own pair is an internal error.
        st = KavCEcdhP256_computeSharedSecret(priv, pub, entry.key_exchange + 1, shared);
        kav_mem_secure_zero(priv, sizeof priv);
        if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_CRYPTO_AUTH_FAILED);
        // The generated key is the bare 64-byte point. The marker makes it 65 bytes, and the entry
        // header brings the share to 69, exactly the size of `share`.
        uint8_t point[65] = {0x04};
        std::memcpy(point + 1, pub, 64);
        st = KavCTls13KeyShare_encodeEntry(group, point, 65, share, sizeof share, &share_len);
    } else {
        uint8_t priv[32], pub[32];
        // A scripted server takes its private key here, and its random further down, from the
        // state, which makes the ServerHello repeatable. KavCTls13Server_create zeroes the flag,
        // so a new server generates both.
        if (s->scripted) {
            std::memcpy(priv, s->scripted_x25519_private, 32);
            st = KavCX25519_derivePublicKey(priv, pub);
        } else {
            st = KavCTls13KeyShare_generateX25519(KAV_X25519_BACKEND_INHOUSE, priv, pub);
        }
        if (st != KAV_OK) {
            kav_mem_secure_zero(priv, sizeof priv);
            return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
        }
        st = KavCTls13KeyShare_computeX25519(KAV_X25519_BACKEND_INHOUSE, priv, entry.key_exchange, shared);
        kav_mem_secure_zero(priv, sizeof priv);
        // TLS 1.3 requires refusing an all-zero x25519 result, which some public keys force
        // whatever our private key is. OR-ing all 32 bytes without an early exit keeps the time
        // independent of where the first non-zero byte is.
        uint8_t acc = 0;
        for (int i = 0; i < 32; ++i) acc = static_cast<uint8_t>(acc | shared[i]);
        if (st != KAV_OK || acc == 0) return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_CRYPTO_AUTH_FAILED);
        st = KavCTls13KeyShare_encodeEntry(group, pub, 32, share, sizeof share, &share_len);
    }
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    // The scripted key serves one exchange, so the copy in the state is cleared once it has been
    // used. When the server is not scripted this has no effect.
    kav_mem_secure_zero(s->scripted_x25519_private, sizeof s->scripted_x25519_private);

    uint8_t random[32];
    if (s->scripted) {
        std::memcpy(random, s->scripted_random, 32);
    } else {
        st = KavCRandom_bytes(random, 32);
        if (st != KAV_OK) {
            KavCLog(0, "TLS 1.3 server: the CSPRNG failed (status %d)\n", static_cast<int>(st));
            return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
        }
    }
    // The worst case exactly: 40 fixed bytes, a 32-byte session id, the 4-byte key_share header, a
    // 69-byte P-256 entry and 6 bytes of supported_versions.
    uint8_t body[40 + 32 + 4 + 69 + 6];
    size_t body_len = 0;
    st = encodeServerHello(s, random, share, share_len, body, sizeof body, &body_len);
    // The ServerHello and the ChangeCipherSpec must leave before send_protected is set below,
    // since the client cannot decrypt anything until it has read the server's share.
    if (st == KAV_OK) st = sendMessage(s, KAV_TLS13_HS_SERVER_HELLO, body, body_len);
    if (st == KAV_OK) st = kav_tls13_connection_sendCompatChangeCipherSpec(&s->connection, s->session_id_len != 0);
    s->connection.compat_ccs_tolerated = true;

    size_t c_len = 0, s_len = 0, hs_len = 0;
    uint8_t hs[64];
    auto wipe_hs = kav::scope_exit([&] { kav_mem_secure_zero(hs, sizeof hs); });
    // The handshake traffic secrets cover the transcript from the ClientHello through the
    // ServerHello. They have to be derived now, after the ServerHello was processed and before
    // EncryptedExtensions joins the transcript.
    if (st == KAV_OK) {
        st = KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(s->handshake, s->hash_algo, nullptr, 0, shared, 32,
                                                                   c_hs, 64, &c_len, s_hs, 64, &s_len);
    }
    // The handshake secret itself is kept as well, because the application secrets are derived
    // from it after the server's Finished.
    if (st == KAV_OK) {
        st = KavCTls13HandshakeState_deriveHandshakeSecret(s->handshake, s->hash_algo, nullptr, 0, shared, 32, hs, 64,
                                                           &hs_len);
    }
    kav_mem_secure_zero(shared, sizeof shared);
    const uint16_t suite = KavCTls13HandshakeMachine_cipherSuite(&s->machine);
    // The directions are crossed on purpose: the server sends under its own secret and receives
    // under the client's. Record numbers start again at 0 with each new key.
    if (st == KAV_OK) st = KavCTls13TrafficKeys_initForCipherSuite(&s->connection.send_keys, suite, s_hs, s_len, 0);
    if (st == KAV_OK) st = KavCTls13TrafficKeys_initForCipherSuite(&s->connection.receive_keys, suite, c_hs, c_len, 0);
    // The client's Finished is keyed from its handshake traffic secret, so the machine needs it to
    // check that message later.
    if (st == KAV_OK) st = KavCTls13HandshakeMachine_setFinishedKey(&s->machine, c_hs, c_len);
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    // A traffic secret is as long as the digest: 48 bytes for 0x1302, 32 for the other suites.
    // processClientFinished uses this as the length of the stored client application secret.
    s->hash_len = c_len;
    // A client that fails on the ServerHello may not have keys yet, so its alert can still arrive
    // unencrypted. The allowance is withdrawn once its Finished has been accepted.
    s->connection.plaintext_alert_tolerated = true;
    // Set only after both sets of keys were initialised without error. Everything from
    // EncryptedExtensions on travels in protected records.
    s->connection.send_protected = true;
    s->connection.receive_protected = true;

    // EncryptedExtensions: the chosen application protocol, if any.
    uint8_t ee[2 + 4 + 2 + 1 + 255];
    size_t ee_len = 2;
    // For "h2", n is 2: the extension data is 5 bytes, the protocol list 3 and the name 2. ee_len
    // becomes 11 and the list length written at the front is 9.
    if (s->alpn_selected != nullptr) {
        const size_t n = std::strlen(s->alpn_selected);
        kav_store_be16(ee + 2, KAV_TLS13_EXT_ALPN);
        kav_store_be16(ee + 4, static_cast<uint16_t>(n + 3));
        kav_store_be16(ee + 6, static_cast<uint16_t>(n + 1));
        ee[8] = static_cast<uint8_t>(n);
        std::memcpy(ee + 9, s->alpn_selected, n);
        ee_len = 9 + n;
    }
    // Without a protocol this writes a length of 0 and the message is just those two bytes. It is
    // still sent, because TLS 1.3 makes EncryptedExtensions mandatory.
    kav_store_be16(ee, static_cast<uint16_t>(ee_len - 2));
    st = sendMessage(s, KAV_TLS13_HS_ENCRYPTED_EXTENSIONS, ee, ee_len);

    // The request has to sit between EncryptedExtensions and the server's Certificate. Without it
    // the client may not send a certificate at all.
    if (st == KAV_OK && s->client_auth != KAV_TLS13_CLIENT_AUTH_NONE) {
        uint8_t ext[4 + sizeof kRequestSignatureAlgorithms + 4 + sizeof kRequestSignatureAlgorithmsCert];
        size_t pos = 0;
        kav_store_be16(ext, KAV_TLS13_EXT_SIGNATURE_ALGORITHMS);
        kav_store_be16(ext + 2, sizeof kRequestSignatureAlgorithms);
        std::memcpy(ext + 4, kRequestSignatureAlgorithms, sizeof kRequestSignatureAlgorithms);
        pos = 4 + sizeof kRequestSignatureAlgorithms;
        kav_store_be16(ext + pos, KAV_TLS13_EXT_SIGNATURE_ALGORITHMS_CERT);
        kav_store_be16(ext + pos + 2, sizeof kRequestSignatureAlgorithmsCert);
        std::memcpy(ext + pos + 4, kRequestSignatureAlgorithmsCert, sizeof kRequestSignatureAlgorithmsCert);
        pos += 4 + sizeof kRequestSignatureAlgorithmsCert;
        // The 3 extra bytes are the length of the request context, which is empty in the main
        // handshake, and the 2-byte length of the extension block.
        uint8_t req[3 + sizeof ext];
        size_t req_len = 0;
        st = KavCTls13CertificateRequest_encode(nullptr, 0, ext, pos, req, sizeof req, &req_len);
        if (st == KAV_OK) st = sendMessage(s, KAV_TLS13_HS_CERTIFICATE_REQUEST, req, req_len);
    }
    if (st == KAV_OK) {
        // The 4 bytes are an empty context's length and the 3-byte list length. Each certificate
        // adds a 3-byte length and a 2-byte empty extension block. Two certificates of 1000 and
        // 800 bytes need 4 + 1005 + 805 = 1814.
        size_t cap = 4;
        KavCTls13CertificateEntry_t entries[KAV_TLS13_SERVER_MAX_CHAIN];
        for (size_t i = 0; i < s->chain_len; ++i) {
            cap += s->chain_der_len[i] + 5;
            // The entries borrow the DER copies held by the server. KavCTls13Server_create limits
            // the chain length, so the fixed array is large enough.
            entries[i] = {s->chain_der[i], s->chain_der_len[i], nullptr, 0};
        }
        uint8_t *cert = static_cast<uint8_t *>(kav_mem_alloc(cap));
        if (cert == nullptr) {
            KavCLog(0, "TLS 1.3 server: unable to allocate a %zu-byte Certificate message\n", cap);
            st = KAV_MEM_ERR;
        } else {
            size_t cert_len = 0;
            st = KavCTls13Certificate_encode(nullptr, 0, entries, s->chain_len, cert, cap, &cert_len);
            if (st == KAV_OK) st = sendMessage(s, KAV_TLS13_HS_CERTIFICATE, cert, cert_len);
            kav_mem_free(cert);
        }
    }
    if (st == KAV_OK) {
        uint8_t hash[48];
        size_t hash_len = 0;
        uint8_t *sig = nullptr;
        size_t sig_len = 0;
        // The signature covers the transcript through the Certificate message, so the hash is
        // taken after that was sent and before CertificateVerify is added.
        st = KavCTls13HandshakeState_hash(s->handshake, s->hash_algo, hash, sizeof hash, &hash_len);
        if (st == KAV_OK) {
            // The scheme was agreed in processClientHello from the client's list. The context
            // string keeps a server signature from being valid as a client one.
            st = KavCTls13CertificateVerify_sign(s->private_key, s->signature_scheme, KAV_TLS13_SERVER_CV_CONTEXT,
                                                 hash, hash_len, &sig, &sig_len);
        }
        if (st == KAV_OK) {
            // The message body is the 2-byte scheme, a 2-byte length and the signature.
            const size_t cap = sig_len + 4;
            uint8_t *cv = static_cast<uint8_t *>(kav_mem_alloc(cap));
            if (cv == nullptr) {
                KavCLog(0, "TLS 1.3 server: unable to allocate the CertificateVerify message\n");
                st = KAV_MEM_ERR;
            } else {
                size_t cv_len = 0;
                st = KavCTls13CertificateVerify_encode(s->signature_scheme, sig, sig_len, cv, cap, &cv_len);
                if (st == KAV_OK) st = sendMessage(s, KAV_TLS13_HS_CERTIFICATE_VERIFY, cv, cv_len);
                kav_mem_free(cv);
            }
        }
        kav_mem_free(sig);
    }
    if (st == KAV_OK) {
        uint8_t vd[64];
        size_t vd_len = 0;
        // The MAC covers everything through CertificateVerify and is keyed from the server's
        // handshake secret. It must be computed before sendMessage, which makes the Finished
        // itself part of the transcript.
        st = KavCTls13HandshakeState_computeFinished(s->handshake, s->hash_algo, s_hs, s_len, vd, sizeof vd, &vd_len);
        if (st == KAV_OK) st = sendMessage(s, KAV_TLS13_HS_FINISHED, vd, vd_len);
        kav_mem_secure_zero(vd, sizeof vd);
    }
    uint8_t s_ap[64];
    auto wipe_ap = kav::scope_exit([&] { kav_mem_secure_zero(s_ap, sizeof s_ap); });
    size_t ca_len = 0, sa_len = 0;
    if (st == KAV_OK) {
        // Application secrets cover the transcript through the server's Finished, so this cannot
        // wait for the client's messages, which would change it. The client's secret is parked in
        // the state because the client keeps using its handshake keys until its own Finished.
        st = KavCTls13HandshakeState_deriveApplicationTrafficSecrets(s->handshake, s->hash_algo, hs, hs_len,
                                                                     s->client_application_secret, 64, &ca_len, s_ap,
                                                                     64, &sa_len);
    }
    // Only the sending side moves on now, so the server can already write application data.
    // receive_keys stays on the handshake secret until processClientFinished replaces it.
    if (st == KAV_OK) st = KavCTls13TrafficKeys_initForCipherSuite(&s->connection.send_keys, suite, s_ap, sa_len, 0);
    if (st != KAV_OK) {
        // This one lives in the server state, not on the stack, so the guards above do not reach
        // it.
        kav_mem_secure_zero(s->client_application_secret, sizeof s->client_application_secret);
        return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    }
    s->group = group;
    setPhase(s, SERVER_WAIT_CLIENT_FINISHED);
    return KAV_OK;
}

kav_c_status_t processClientHello(Server *s, const uint8_t *msg, size_t len) {
    // Checks the hello completely and makes all choices before takeClientHello or
    // sendHelloRetryRequest passes it to the machine, so a refused hello never gets that far. The
    // order of the checks decides which alert a client with several faults receives.
    KavCTls13ClientHello_t hello;
    // msg starts with the 4-byte handshake header, which the decoder does not expect.
    kav_c_status_t st = KavCTls13ClientHello_decode(msg + 4, len - 4, &hello);
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, st);
    // The copy into the state and the fixed ServerHello buffers both count on at most 32 bytes.
    if (hello.session_id_len > 32) return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
    // A hello without extensions cannot offer TLS 1.3, so the client is told that the version is
    // the problem.
    if (hello.extensions_len == 0) return fail(s, KAV_TLS13_ALERT_PROTOCOL_VERSION, KAV_UNSUPPORTED);
    // With no duplicates, the walk below can keep one slot per extension type without a later one
    // overwriting an earlier one.
    if (KavCTls13Extension_hasDuplicates(hello.extensions, hello.extensions_len)) {
        return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    KavCTls13Extension_t sni{}, groups{}, sigalgs{}, alpn{}, versions{}, shares{};
    bool has_sni = false, has_groups = false, has_sigalgs = false, has_alpn = false, has_versions = false,
         has_shares = false, has_cookie = false;
    const uint8_t *pos = hello.extensions;
    const uint8_t *end = hello.extensions + hello.extensions_len;
    // The walk does no length checks of its own. It relies on the decoder having accepted the
    // framing of the block, so that pos lands exactly on end.
    while (pos != end) {
        KavCTls13Extension_t e{kav_load_be16(pos), pos + 4, kav_load_be16(pos + 2)};
        pos += 4 + e.data_len;
        switch (e.type) {
        case KAV_TLS13_EXT_PRE_SHARED_KEY:
            // pos has already moved past this extension, so anything left means it was not the
            // last one, which TLS 1.3 demands. Its content is otherwise ignored and the handshake
            // goes on with certificates.
            if (pos != end) return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
            break;
        case KAV_TLS13_EXT_SERVER_NAME: sni = e; has_sni = true; break;
        case KAV_TLS13_EXT_SUPPORTED_GROUPS: groups = e; has_groups = true; break;
        case KAV_TLS13_EXT_SIGNATURE_ALGORITHMS: sigalgs = e; has_sigalgs = true; break;
        case KAV_TLS13_EXT_ALPN: alpn = e; has_alpn = true; break;
        case KAV_TLS13_EXT_SUPPORTED_VERSIONS: versions = e; has_versions = true; break;
        case KAV_TLS13_EXT_COOKIE: has_cookie = true; break;
        case KAV_TLS13_EXT_KEY_SHARE: shares = e; has_shares = true; break;
        // Unknown extensions must be ignored, not refused, or clients with newer features could
        // not connect.
        default: break;
        }
    }
    // The version is settled before the required extensions are looked at, so that an older client
    // gets protocol_version and not missing_extension.
    if (!has_versions) return fail(s, KAV_TLS13_ALERT_PROTOCOL_VERSION, KAV_UNSUPPORTED);
    uint16_t offered_versions[32];
    size_t version_count = 0;
    if (KavCTls13SupportedVersions_decodeClient(versions.data, versions.data_len, offered_versions, 32,
                                                &version_count) != KAV_OK) {
        return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
    }
    if (!KavCTls13SupportedVersions_contains(offered_versions, version_count, 0x0304)) {
        return fail(s, KAV_TLS13_ALERT_PROTOCOL_VERSION, KAV_UNSUPPORTED);
    }
    // A TLS 1.3 hello must list exactly one compression method, the null one.
    if (hello.compression_methods_len != 1 || hello.compression_methods[0] != 0) {
        return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    // All three are needed because the server always does a key exchange and always proves itself
    // with a signature.
    if (!has_groups || !has_shares || !has_sigalgs) return fail(s, KAV_TLS13_ALERT_MISSING_EXTENSION, KAV_FORMAT_ERR);
    // Both bodies are a 2-byte length and at least one 2-byte code, so 4 bytes is the minimum and
    // the size is even. With data_len 6 the prefix must be 4. listHas depends on this having been
    // checked.
    for (const KavCTls13Extension_t *e : {&groups, &sigalgs}) {
        if (e->data_len < 4 || (e->data_len & 1) != 0 || kav_load_be16(e->data) != e->data_len - 2) {
            return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
        }
    }
    // The retry message built here carries no cookie, so a client has nothing it could
    // legitimately echo.
    if (has_cookie) return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);

    uint16_t suite = 0;
    uint16_t group = 0;
    KavCTls13KeyShareEntry_t entry{};
    // After a retry nothing is chosen anew. The suite and group come from the first round, and the
    // second hello is only checked for keeping to them.
    if (s->phase == SERVER_WAIT_SECOND_CLIENT_HELLO) {
        suite = KavCTls13HandshakeMachine_cipherSuite(&s->machine);
        bool offers_suite = false;
        for (size_t i = 0; i + 1 < hello.cipher_suites_len; i += 2) {
            offers_suite = offers_suite || kav_load_be16(hello.cipher_suites + i) == suite;
        }
        // The random and the session id must be those of the first hello and the announced suite
        // must still be offered. The lengths are compared first, so the session id comparison
        // covers equally long values.
        if (std::memcmp(hello.random, s->client_random, 32) != 0 || hello.session_id_len != s->session_id_len ||
            std::memcmp(hello.session_id, s->session_id, s->session_id_len) != 0 || !offers_suite) {
            return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
        }
        const ShareResult r = findKeyShare(shares, groups, s->group);
        if (r.alert != 0) return fail(s, r.alert, KAV_FORMAT_ERR);
        // The client has to replace its shares by a single one for the requested group, so an
        // extra share is refused even if the right one is present.
        if (!r.found || r.count != 1) return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
        group = s->group;
        entry = r.entry;
    } else {
        // Kept for two uses: a second hello is compared with them, and the session id is echoed in
        // the server's messages.
        std::memcpy(s->client_random, hello.random, 32);
        std::memcpy(s->session_id, hello.session_id, hello.session_id_len);
        s->session_id_len = hello.session_id_len;
        // The outer loop runs over the server's list, so its preference decides. With the default
        // list and a client offering 0x1301 then 0x1303, the result is 0x1303.
        for (size_t i = 0; i < s->cipher_suite_count && suite == 0; ++i) {
            for (size_t j = 0; j + 1 < hello.cipher_suites_len; j += 2) {
                if (kav_load_be16(hello.cipher_suites + j) == s->cipher_suites[i]) suite = s->cipher_suites[i];
            }
        }
        if (suite == 0) return fail(s, KAV_TLS13_ALERT_HANDSHAKE_FAILURE, KAV_UNSUPPORTED);
        // Remembers the best common group in case none of them has a share. A group with a share
        // beats a preferred one without: if the client supports both default groups but sent a
        // share for P-256 alone, P-256 is used and the extra round trip is saved.
        uint16_t fallback = 0;
        for (size_t i = 0; i < s->group_count && group == 0; ++i) {
            if (!listHas(groups, s->groups[i])) continue;
            const ShareResult r = findKeyShare(shares, groups, s->groups[i]);
            if (r.alert != 0) return fail(s, r.alert, KAV_FORMAT_ERR);
            if (fallback == 0) fallback = s->groups[i];
            if (r.found) {
                group = s->groups[i];
                entry = r.entry;
            }
        }
        if (group == 0) {
            if (fallback != 0) return sendHelloRetryRequest(s, msg, len, suite, fallback);
            // No group is shared, but the extension is still checked as a whole, so a malformed
            // one gets its own alert in place of handshake_failure. The wanted value 0 is there to
            // satisfy the parameter.
            const ShareResult r = findKeyShare(shares, groups, 0);
            if (r.alert != 0) return fail(s, r.alert, KAV_FORMAT_ERR);
            return fail(s, KAV_TLS13_ALERT_HANDSHAKE_FAILURE, KAV_UNSUPPORTED);
        }
    }
    // serverFlight reads these keys at fixed sizes, so the lengths must be exact: 32 bytes for
    // x25519, and 65 for P-256 starting with 0x04, the uncompressed form.
    const bool share_ok = (group == KAV_TLS13_GROUP_X25519 && entry.key_exchange_len == 32) ||
                          (group == KAV_TLS13_GROUP_SECP256R1 && entry.key_exchange_len == 65 &&
                           entry.key_exchange[0] == 0x04);
    if (!share_ok) return fail(s, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);

    // Finds a scheme that fits the server's key and that the client accepts. Having none in common
    // is a handshake failure; any other error is put down to the client's list.
    st = KavCTls13CertificateVerify_selectScheme(s->private_key, sigalgs.data, sigalgs.data_len, &s->signature_scheme);
    if (st == KAV_UNSUPPORTED) return fail(s, KAV_TLS13_ALERT_HANDSHAKE_FAILURE, KAV_UNSUPPORTED);
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, st);

    // The name is stored once, and testing for null keeps a stored one from being overwritten and
    // leaked. In the retry path the first hello returns before this point, so the name comes from
    // the second.
    if (has_sni && s->requested_server_name == nullptr) {
        const uint8_t *name = nullptr;
        size_t name_len = 0;
        // The name is kept as a C string, so a zero byte inside would cut it short and make it
        // read as a different host.
        if (KavCTls13ServerName_decodeHostName(sni.data, sni.data_len, &name, &name_len) != KAV_OK ||
            std::memchr(name, 0, name_len) != nullptr) {
            return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
        }
        s->requested_server_name = static_cast<char *>(kav_mem_alloc(name_len + 1));
        if (s->requested_server_name == nullptr) {
            KavCLog(0, "TLS 1.3 server: unable to allocate the requested server name\n");
            return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, KAV_MEM_ERR);
        }
        std::memcpy(s->requested_server_name, name, name_len);
        s->requested_server_name[name_len] = '\0';
    }
    s->alpn_selected = nullptr;
    // Both sides must use the extension for it to matter. If the client sends none, or the server
    // has no protocols, the handshake goes on without one.
    if (has_alpn && s->alpn_protocol_count != 0) {
        if (alpn.data_len < 4 || kav_load_be16(alpn.data) != alpn.data_len - 2 ||
            KavCTls13Alpn_validateList(alpn.data + 2, alpn.data_len - 2) != KAV_OK) {
            return fail(s, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
        }
        // The server's order decides here too. alpn_selected borrows the server's own copy of the
        // string, so it must not be freed separately.
        for (size_t i = 0; i < s->alpn_protocol_count && s->alpn_selected == nullptr; ++i) {
            bool found = false;
            if (KavCTls13Alpn_find(alpn.data + 2, alpn.data_len - 2, s->alpn_protocols[i], &found) == KAV_OK && found) {
                s->alpn_selected = s->alpn_protocols[i];
            }
        }
        // When both sides name protocols but share none, the handshake ends here and does not fall
        // back to having no protocol.
        if (s->alpn_selected == nullptr) return fail(s, KAV_TLS13_ALERT_NO_APPLICATION_PROTOCOL, KAV_UNSUPPORTED);
    }
    st = takeClientHello(s, msg, len, suite);
    if (st != KAV_OK) return st;
    return serverFlight(s, entry, group);
}

kav_c_status_t processClientFinished(Server *s, const uint8_t *msg, size_t len) {
    // The machine checks the Finished first. On each path out of this function after that, the
    // parked client secret is wiped, as it is either used up or no longer wanted.
    kav_c_status_t st = KavCTls13HandshakeMachine_processReceivedMessage(&s->machine, s->handshake, msg, len);
    if (st != KAV_OK) {
        kav_mem_secure_zero(s->client_application_secret, sizeof s->client_application_secret);
        return failFromMachine(s, st);
    }
    // The receive keys change right after this message. Further handshake bytes already buffered
    // came in under the old keys and must not be carried across the change.
    if (!kav_tls13_connection_messageIsLastBuffered(&s->connection, len)) {
        kav_mem_secure_zero(s->client_application_secret, sizeof s->client_application_secret);
        return fail(s, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    // Completes the switch begun in serverFlight: the client's next record is opened with its
    // application secret, as record number 0.
    st = KavCTls13TrafficKeys_initForCipherSuite(&s->connection.receive_keys,
                                                 KavCTls13HandshakeMachine_cipherSuite(&s->machine),
                                                 s->client_application_secret, s->hash_len, 0);
    kav_mem_secure_zero(s->client_application_secret, sizeof s->client_application_secret);
    if (st != KAV_OK) return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    const bool authenticated = KavCTls13HandshakeMachine_isPeerAuthenticated(&s->machine);
    // A Finished that the machine accepted does not by itself establish the connection. A missing
    // but required client certificate is singled out, so that the client gets certificate_required
    // in place of a general alert.
    if (!KavCTls13HandshakeMachine_isEstablished(&s->machine)) {
        if (s->client_auth == KAV_TLS13_CLIENT_AUTH_REQUIRED && !authenticated) {
            KavCLog(1, "TLS 1.3 server: '%s' presented no acceptable certificate and this server requires one\n",
                    kav_tls13_connection_peerName(&s->connection));
            return fail(s, KAV_TLS13_ALERT_CERTIFICATE_REQUIRED, KAV_CRYPTO_AUTH_FAILED);
        }
        return fail(s, KAV_TLS13_ALERT_INTERNAL_ERROR, KAV_CRYPTO_AUTH_FAILED);
    }
    if (authenticated) {
        size_t index = 0;
        // Authentication came either through a pinned key, which has an index, or through a
        // certificate chain, which has none.
        if (KavCTls13HandshakeMachine_matchedPinIndex(&s->machine, &index)) {
            KavCLog(2, "TLS 1.3 server: '%s' authenticated as pinned client key %zu\n",
                    kav_tls13_connection_peerName(&s->connection), index);
        } else {
            KavCLog(2, "TLS 1.3 server: '%s' authenticated with a certificate chain\n",
                    kav_tls13_connection_peerName(&s->connection));
        }
    }
    s->connection.plaintext_alert_tolerated = false;
    setPhase(s, SERVER_ESTABLISHED);
    // A connection that is already marked failed must not be brought back to life by a handshake
    // that completes.
    if (s->connection.state != KAV_TLS13_CONNECTION_FAILED) s->connection.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    return KAV_OK;
}

// The callback that KavCTls13Server_create registers with the connection, with the server as
// owner. It is given a whole message, header included, and sends it to the step for the current
// phase.
kav_c_status_t onHandshakeMessage(void *owner, const uint8_t *msg, size_t len) {
    auto *s = static_cast<Server *>(owner);
    const uint8_t type = msg[0];
    switch (s->phase) {
    case SERVER_WAIT_CLIENT_HELLO:
    case SERVER_WAIT_SECOND_CLIENT_HELLO:
        // The answer to a ClientHello may change the keys, so nothing may follow it in the buffer.
        // A message of another type is refused in the same way.
        if (type != KAV_TLS13_HS_CLIENT_HELLO || !kav_tls13_connection_messageIsLastBuffered(&s->connection, len)) {
            return fail(s, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_PARAM_ERR);
        }
        return processClientHello(s, msg, len);
    case SERVER_WAIT_CLIENT_FINISHED:
        if (type == KAV_TLS13_HS_FINISHED) return processClientFinished(s, msg, len);
        // The phase does not change for these: the machine keeps track of the client's certificate
        // messages, and the Finished is what ends the phase.
        if (type == KAV_TLS13_HS_CERTIFICATE || type == KAV_TLS13_HS_CERTIFICATE_VERIFY) {
            const kav_c_status_t st =
                KavCTls13HandshakeMachine_processReceivedMessage(&s->machine, s->handshake, msg, len);
            if (st != KAV_OK) return failFromMachine(s, st);
            return KAV_OK;
        }
        return fail(s, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_PARAM_ERR);
    case SERVER_ESTABLISHED:
        // KeyUpdate is the one handshake message accepted once the connection is established.
        if (type == KAV_TLS13_HS_KEY_UPDATE) return kav_tls13_connection_processKeyUpdate(&s->connection, msg, len);
        return fail(s, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_PARAM_ERR);
    }
    return fail(s, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_PARAM_ERR);
}

kav_c_status_t refuseConfig(const char *text) {
    // The text goes in as an argument and not as the format, so a percent sign in it would be
    // printed as it stands.
    KavCLog(0, "%s", text);
    return KAV_PARAM_ERR;
}

}  // namespace

// Checks the configuration before anything is allocated where possible, then builds the server
// under a guard that destroys it on every failing return. *out_server is written on success alone,
// and the caller then owns the server and must pass it to KavCTls13Server_destroy.
kav_c_status_t KavCTls13Server_create(const KavCTls13ServerConfig_t *config, KavCTls13Server_t **out_server) {
    if (config == nullptr || out_server == nullptr) return KAV_PARAM_ERR;
    if (config->certificate_chain == nullptr || config->certificate_chain_len == 0 ||
        config->certificate_chain_len > KAV_TLS13_SERVER_MAX_CHAIN) {
        KavCLog(0, "TLS 1.3 server: a certificate chain of 1 to %d certificates is required\n",
                KAV_TLS13_SERVER_MAX_CHAIN);
        return KAV_PARAM_ERR;
    }
    for (size_t i = 0; i < config->certificate_chain_len; ++i) {
        if (config->certificate_chain[i] == nullptr) {
            KavCLog(0, "TLS 1.3 server: certificate %zu of the chain is NULL\n", i);
            return KAV_PARAM_ERR;
        }
    }
    if (config->private_key == nullptr || !KavCKeyPair_hasPrivateKey(config->private_key)) {
        return refuseConfig("TLS 1.3 server: no private key to prove the server's identity with\n");
    }
    // The first certificate must be the server's own, since its key is what the client checks the
    // CertificateVerify signature with.
    if (!KavCTls13Certificate_keyMatchesCertificate(config->private_key, config->certificate_chain[0])) {
        return refuseConfig("TLS 1.3 server: the private key is not the key of the first certificate in the chain\n");
    }
    // The cast turns a negative value into a very large one, so a single comparison covers both
    // ends of the range.
    if (static_cast<unsigned>(config->client_auth) > 2) {
        return refuseConfig("TLS 1.3 server: 'client_auth' is not one of NONE / REQUESTED / REQUIRED\n");
    }
    if (config->client_auth != KAV_TLS13_CLIENT_AUTH_NONE) {
        // A client certificate can be judged by pinned keys, by a trusted root, or by both. With
        // neither, no client could ever be accepted.
        if (config->client_pinned_key_count == 0 && config->client_trusted_root == nullptr) {
            return refuseConfig("TLS 1.3 server: client authentication needs pinned client keys and/or a trusted "
                                "root to judge them by\n");
        }
        if (config->client_pinned_key_count > KAV_TLS13_MAX_PINS) {
            KavCLog(0, "TLS 1.3 server: at most %d pinned client keys\n", KAV_TLS13_MAX_PINS);
            return KAV_PARAM_ERR;
        }
    }
    if (config->alpn_protocol_count > KAV_TLS13_SERVER_MAX_ALPN ||
        (config->alpn_protocols == nullptr && config->alpn_protocol_count != 0)) {
        KavCLog(0, "TLS 1.3 server: at most %d ALPN protocols\n", KAV_TLS13_SERVER_MAX_ALPN);
        return KAV_PARAM_ERR;
    }
    for (size_t i = 0; i < config->alpn_protocol_count; ++i) {
        const char *p = config->alpn_protocols[i];
        // A protocol name has a one-byte length on the wire and may not be empty. serverFlight
        // sizes its buffer by the limit of 255.
        if (p == nullptr || p[0] == '\0' || std::strlen(p) > 255) {
            KavCLog(0, "TLS 1.3 server: ALPN protocol %zu must be 1 to 255 bytes long\n", i);
            return KAV_PARAM_ERR;
        }
    }
    auto *s = static_cast<Server *>(kav_mem_alloc(sizeof(Server)));
    if (s == nullptr) {
        KavCLog(0, "TLS 1.3 server: unable to allocate the connection\n");
        return KAV_MEM_ERR;
    }
    // Zeroing must come before the guard exists: KavCTls13Server_destroy frees every certificate
    // and protocol slot, used or not, so unused ones have to be null.
    std::memset(s, 0, sizeof *s);
    KavCTls13HandshakeMachine_init(&s->machine, KAV_TLS13_HANDSHAKE_SERVER);
    auto destroy = kav::scope_exit([&] { KavCTls13Server_destroy(s); });
    // Null together with a count of 0 asks for the defaults. Null with a count, or a list with
    // count 0, is refused below.
    if (config->cipher_suites == nullptr && config->cipher_suite_count == 0) {
        std::memcpy(s->cipher_suites, kDefaultSuites, sizeof kDefaultSuites);
        s->cipher_suite_count = 3;
    } else {
        bool ok = config->cipher_suites != nullptr && config->cipher_suite_count >= 1 && config->cipher_suite_count <= 3;
        // A suite is copied once it is known to be implemented and differs from all before it.
        // `ok` ends both loops at the first bad one, and the count is set after the whole list has
        // passed.
        for (size_t i = 0; ok && i < config->cipher_suite_count; ++i) {
            ok = KavCTls13HandshakeMachine_isImplementedCipherSuite(config->cipher_suites[i]);
            for (size_t j = 0; ok && j < i; ++j) ok = config->cipher_suites[j] != config->cipher_suites[i];
            if (ok) s->cipher_suites[i] = config->cipher_suites[i];
        }
        if (!ok) {
            KavCLog(0, "TLS 1.3 server: 'cipher_suites' must be 1 to %d distinct suites this library implements\n", 3);
            return KAV_PARAM_ERR;
        }
        s->cipher_suite_count = config->cipher_suite_count;
    }
    if (config->groups == nullptr && config->group_count == 0) {
        std::memcpy(s->groups, kDefaultGroups, sizeof kDefaultGroups);
        s->group_count = 2;
    } else {
        bool ok = config->groups != nullptr && config->group_count >= 1 && config->group_count <= 2;
        for (size_t i = 0; ok && i < config->group_count; ++i) {
            ok = config->groups[i] == KAV_TLS13_GROUP_X25519 || config->groups[i] == KAV_TLS13_GROUP_SECP256R1;
            if (ok) s->groups[i] = config->groups[i];
        }
        if (ok && config->group_count == 2) ok = config->groups[0] != config->groups[1];
        if (!ok) {
            return refuseConfig(
                "TLS 1.3 server: 'groups' must be x25519 (0x001d) and/or secp256r1 (0x0017), each once\n");
        }
        s->group_count = config->group_count;
    }
    // Hands the connection this server as owner and onHandshakeMessage as its handler, which is
    // how received messages get back to the code above.
    kav_c_status_t st =
        kav_tls13_connection_init(&s->connection, "server", "from", config->peer_label, s, onHandshakeMessage);
    if (st != KAV_OK) return st;
    s->handshake = KavCTls13HandshakeState_create();
    if (s->handshake == nullptr) st = KAV_MEM_ERR;
    // Certificates are kept as DER copies owned by the server, so the handshake does not need the
    // caller's certificate objects for sending the chain. chain_len grows with each success and so
    // counts filled slots.
    for (size_t i = 0; st == KAV_OK && i < config->certificate_chain_len; ++i) {
        st = KavCCertificate_exportDer(config->certificate_chain[i], &s->chain_der[i], &s->chain_der_len[i]);
        if (st == KAV_OK) s->chain_len = i + 1;
    }
    for (size_t i = 0; st == KAV_OK && i < config->alpn_protocol_count; ++i) {
        const size_t n = std::strlen(config->alpn_protocols[i]);
        // The names are copied too, including the terminating zero, so the caller may release its
        // strings after this call.
        s->alpn_protocols[i] = static_cast<char *>(kav_mem_alloc(n + 1));
        if (s->alpn_protocols[i] == nullptr) {
            st = KAV_MEM_ERR;
        } else {
            std::memcpy(s->alpn_protocols[i], config->alpn_protocols[i], n + 1);
            s->alpn_protocol_count = i + 1;
        }
    }
    if (st != KAV_OK) {
        KavCLog(0, "TLS 1.3 server: unable to set up connection state (status %d)\n", static_cast<int>(st));
        return st;
    }
    // The pointer is stored, not a copy, and destroying the server does not free it. The caller's
    // key must stay alive until the handshake has signed with it.
    s->private_key = config->private_key;
    s->client_auth = config->client_auth;
    if (config->client_auth != KAV_TLS13_CLIENT_AUTH_NONE) {
        if (config->client_pinned_key_count != 0) {
            st = KavCTls13HandshakeMachine_setPinnedPeerPublicKeys(&s->machine, config->client_pinned_keys,
                                                                   config->client_pinned_key_count);
            if (st != KAV_OK) {
                KavCLog(0, "TLS 1.3 server: unable to configure client authentication (status %d)\n",
                        static_cast<int>(st));
                return st;
            }
        }
        // The root may be null here when pinned keys alone are configured. The flag below is false
        // for REQUESTED, which lets a client without a certificate through.
        KavCTls13HandshakeMachine_setTrustedRootCertificate(&s->machine, config->client_trusted_root);
        KavCTls13HandshakeMachine_setClientAuthRequired(&s->machine,
                                                        config->client_auth == KAV_TLS13_CLIENT_AUTH_REQUIRED);
    }
    setPhase(s, SERVER_WAIT_CLIENT_HELLO);
    s->connection.state = KAV_TLS13_CONNECTION_HANDSHAKING;
    // From here the guard no longer destroys the server, so no failing return may be added after
    // this line.
    destroy.release();
    *out_server = s;
    return KAV_OK;
}

// Also the cleanup for a half-built server, which is why it goes through all slots and not just
// the counted ones. The private key is the caller's and is left alone.
void KavCTls13Server_destroy(KavCTls13Server_t *s) {
    if (s == nullptr) return;
    KavCTls13HandshakeMachine_deinit(&s->machine);
    KavCTls13HandshakeState_destroy(&s->handshake);
    kav_tls13_connection_deinit(&s->connection);
    for (size_t i = 0; i < KAV_TLS13_SERVER_MAX_CHAIN; ++i) kav_mem_free(s->chain_der[i]);
    for (size_t i = 0; i < KAV_TLS13_SERVER_MAX_ALPN; ++i) kav_mem_free(s->alpn_protocols[i]);
    kav_mem_free(s->requested_server_name);
    // Comes after the frees, which still need the pointers, and before the memory is given back,
    // because the state holds secrets.
    kav_mem_secure_zero(s, sizeof *s);
    kav_mem_free(s);
}

// Drives the whole server: the connection takes the received bytes and calls onHandshakeMessage
// for handshake messages. Answers are not sent but queued, so the caller should look at
// KavCTls13Server_pendingOutput afterwards, even after a failure, as an alert may be waiting.
kav_c_status_t KavCTls13Server_receive(KavCTls13Server_t *s, const uint8_t *data, size_t len) {
    if (s == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_receive(&s->connection, data, len);
}

// The caller sends these bytes itself and reports how many went out through
// KavCTls13Server_consumeOutput. With a null server the result is 0 and *out_data is not written.
size_t KavCTls13Server_pendingOutput(const KavCTls13Server_t *s, const uint8_t **out_data) {
    return s == nullptr ? 0 : kav_tls13_connection_pendingOutput(&s->connection, out_data);
}

void KavCTls13Server_consumeOutput(KavCTls13Server_t *s, size_t sent_len) {
    if (s != nullptr) kav_tls13_connection_consumeOutput(&s->connection, sent_len);
}

kav_c_status_t KavCTls13Server_write(KavCTls13Server_t *s, const uint8_t *data, size_t len) {
    if (s == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_write(&s->connection, data, len);
}

size_t KavCTls13Server_read(KavCTls13Server_t *s, uint8_t *out, size_t cap) {
    return s == nullptr ? 0 : kav_tls13_connection_read(&s->connection, out, cap);
}

size_t KavCTls13Server_readable(const KavCTls13Server_t *s) {
    return s == nullptr ? 0 : kav_tls13_connection_readable(&s->connection);
}

// Moves the sending direction to its next keys. With request_peer_update the client is asked to do
// the same for its own direction.
kav_c_status_t KavCTls13Server_updateKeys(KavCTls13Server_t *s, bool request_peer_update) {
    if (s == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_sendKeyUpdate(&s->connection, request_peer_update);
}

kav_c_status_t KavCTls13Server_close(KavCTls13Server_t *s) {
    if (s == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_close(&s->connection);
}

bool KavCTls13Server_isEstablished(const KavCTls13Server_t *s) {
    // False again once a connection has failed, so this is not a record of whether the handshake
    // ever completed.
    return s != nullptr && s->connection.state == KAV_TLS13_CONNECTION_ESTABLISHED;
}

bool KavCTls13Server_isFailed(const KavCTls13Server_t *s) {
    return s != nullptr && s->connection.state == KAV_TLS13_CONNECTION_FAILED;
}

bool KavCTls13Server_isPeerClosed(const KavCTls13Server_t *s) { return s != nullptr && s->connection.peer_closed; }

uint8_t KavCTls13Server_alertSent(const KavCTls13Server_t *s) { return s == nullptr ? 0 : s->connection.alert_sent; }

uint8_t KavCTls13Server_alertReceived(const KavCTls13Server_t *s) {
    return s == nullptr ? 0 : s->connection.alert_received;
}

uint16_t KavCTls13Server_cipherSuite(const KavCTls13Server_t *s) {
    return s == nullptr ? 0 : KavCTls13HandshakeMachine_cipherSuite(&s->machine);
}

// 0 until a group is settled. After a HelloRetryRequest it already gives the requested group,
// before any key exchange has taken place.
uint16_t KavCTls13Server_group(const KavCTls13Server_t *s) { return s == nullptr ? 0 : s->group; }

bool KavCTls13Server_helloRetrySent(const KavCTls13Server_t *s) { return s != nullptr && s->hello_retry_sent; }

const char *KavCTls13Server_requestedServerName(const KavCTls13Server_t *s) {
    // Belongs to the server and ends with it. It is null while no hello with a server name has
    // been accepted.
    return s == nullptr ? nullptr : s->requested_server_name;
}

const char *KavCTls13Server_alpnProtocol(const KavCTls13Server_t *s) {
    return s == nullptr ? nullptr : s->alpn_selected;
}

bool KavCTls13Server_isClientAuthenticated(const KavCTls13Server_t *s) {
    // Separate from being established: unless client authentication is REQUIRED, a connection can
    // be established with this false, so a caller that relies on the client's identity must ask.
    return s != nullptr && KavCTls13HandshakeMachine_isPeerAuthenticated(&s->machine);
}

bool KavCTls13Server_clientPinIndex(const KavCTls13Server_t *s, size_t *out_index) {
    // A client that was accepted through a certificate chain has no pin index, so false does not
    // mean that it is unauthenticated.
    return s != nullptr && KavCTls13HandshakeMachine_matchedPinIndex(&s->machine, out_index);
}

const KavCCertificate_t *KavCTls13Server_clientCertificate(const KavCTls13Server_t *s) {
    // Borrowed from the machine inside the server, so it must not be used after
    // KavCTls13Server_destroy.
    return s == nullptr ? nullptr : KavCTls13HandshakeMachine_peerCertificate(&s->machine);
}
