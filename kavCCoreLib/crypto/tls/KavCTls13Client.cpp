// kavCCoreLib/crypto/tls/KavCTls13Client.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Certificate.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Client_internal.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

using Client = KavCTls13Client_t;

// SHA-256 of "HelloRetryRequest" (RFC 8446 4.1.3).
constexpr uint8_t kHelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                           0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                           0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// The suites given to the handshake machine before each ClientHello. They must stay in step with
// the suites bytes in buildAndSendClientHello, or the machine would judge the server's choice by a
// different list than the one sent.
constexpr uint16_t kSuites[3] = {0x1301, 0x1302, 0x1303};
// A 2-byte list length of 4, then x25519 (0x001d) and secp256r1 (0x0017). The first ClientHello
// carries a share for x25519 alone, so secp256r1 comes into use through a HelloRetryRequest.
constexpr uint8_t kSupportedGroups[] = {0x00, 0x04, 0x00, 0x1d, 0x00, 0x17};
// The length 0x000c is 12 bytes, six schemes of two bytes each. They are the six that the
// CertificateVerify code handles.
constexpr uint8_t kSignatureAlgorithms[] = {0x00, 0x0c, 0x04, 0x03, 0x05, 0x03, 0x08, 0x07,
                                            0x08, 0x04, 0x08, 0x05, 0x08, 0x06};
// The length 0x0012 is 18 bytes, nine schemes. The last three (0x0401, 0x0501, 0x0601) are RSA
// PKCS#1 v1.5, which TLS 1.3 still accepts in certificate signatures but not in CertificateVerify,
// so they are missing from the list above.
constexpr uint8_t kSignatureAlgorithmsCert[] = {0x00, 0x12, 0x04, 0x03, 0x05, 0x03, 0x08, 0x07, 0x08, 0x04,
                                                0x08, 0x05, 0x08, 0x06, 0x04, 0x01, 0x05, 0x01, 0x06, 0x01};
// The list length here is a single byte, unlike the two lists above: 2 bytes follow, holding the
// one version 0x0304.
constexpr uint8_t kSupportedVersions[] = {0x02, 0x03, 0x04};

// Used for log text alone. The value 255, which failFromMachine passes for an empty message, comes
// out as "unknown".
const char *handshakeTypeName(unsigned type) {
    switch (type) {
    case 1: return "ClientHello";
    case 2: return "ServerHello";
    case 4: return "NewSessionTicket";
    case 5: return "EndOfEarlyData";
    case 8: return "EncryptedExtensions";
    case 11: return "Certificate";
    case 13: return "CertificateRequest";
    case 15: return "CertificateVerify";
    case 20: return "Finished";
    case 24: return "KeyUpdate";
    default: return "unknown";
    }
}

// The connection layer does not know ClientPhase_t, so the phase is mirrored there as an int,
// which the log lines print. Change the phase through this function, or the two drift apart.
void setPhase(Client *c, ClientPhase_t phase) {
    c->phase = phase;
    c->connection.role_phase = static_cast<int>(phase);
}

// Callers return or test the result as their own error, so it must not be KAV_OK. Call it once per
// error: a status that comes from a function which has already failed the connection is passed on
// as it is.
kav_c_status_t fail(Client *c, uint8_t alert, kav_c_status_t status) {
    return kav_tls13_connection_failWith(&c->connection, alert, status);
}

kav_c_status_t failFromMachine(Client *c, const uint8_t *msg, size_t len, kav_c_status_t status) {
    // Keeps an empty message from being read; 255 stands for "no type" in the log line.
    const unsigned type = len == 0 ? 255u : msg[0];
    const uint8_t alert = KavCTls13HandshakeMachine_lastError(&c->machine);
    KavCLog(1, "TLS 1.3 %s: the handshake machine refused a %s message (type %u, %zu bytes) in phase %d -- "
               "machine alert %u, status %d\n",
            c->connection.role_name, handshakeTypeName(type), type, len, c->connection.role_phase,
            static_cast<unsigned>(alert), static_cast<int>(status));
    // The alert the machine recorded is the more exact one and wins. Without it the status
    // decides: KAV_FORMAT_ERR becomes decode_error and any other status unexpected_message.
    if (alert != 0) return fail(c, alert, status);
    return fail(c, status == KAV_FORMAT_ERR ? KAV_TLS13_ALERT_DECODE_ERROR : KAV_TLS13_ALERT_UNEXPECTED_MESSAGE,
                status);
}

// Passing a null pointer to a %s conversion is undefined, so log lines take the name from here.
const char *serverNameForLog(const Client *c) { return c->server_name != nullptr ? c->server_name : "(no server name)"; }

// A name made only of digits and dots (an IPv4 address) or holding a colon
// (IPv6) is not a host name and is not sent (RFC 6066 3).
bool isHostName(const char *name) {
    // Null and empty names are refused first, and a colon anywhere settles the matter before the
    // scan below.
    if (name == nullptr || name[0] == '\0' || std::strchr(name, ':') != nullptr) return false;
    for (const char *p = name; *p; ++p) {
        // One character that is neither a digit nor a dot is enough: "7.example" returns true at
        // the 'e', while "1.2.3" runs to the end and is refused.
        if ((*p < '0' || *p > '9') && *p != '.') return true;
    }
    return false;
}

// finishHandshake calls this on each of its exits; after it no further handshake or application
// secret can be derived from the stored values.
void wipeSecrets(Client *c) {
    kav_mem_secure_zero(c->handshake_secret, sizeof c->handshake_secret);
    kav_mem_secure_zero(c->client_handshake_secret, sizeof c->client_handshake_secret);
}

// Appends one extension at *pos (the buffer is sized by the caller).
void appendExtension(uint8_t *buf, size_t *pos, uint16_t type, const uint8_t *body, size_t len) {
    // Wire layout: 2 bytes of type, 2 bytes of length, then the body. Nothing checks the room
    // left, so a new or longer extension means recomputing ext_cap in buildAndSendClientHello.
    kav_store_be16(buf + *pos, type);
    kav_store_be16(buf + *pos + 2, static_cast<uint16_t>(len));
    // An empty body may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (len) std::memcpy(buf + *pos + 4, body, len);
    *pos += 4 + len;
}

// Builds both the first ClientHello and the one that answers a HelloRetryRequest. The random and
// the session id come from the client object, so the two hellos carry the same values. With
// fresh_share false the key pair already stored is offered again, which a retry that brings just a
// cookie relies on.
kav_c_status_t buildAndSendClientHello(Client *c, uint16_t group, bool fresh_share, const uint8_t *cookie,
                                       size_t cookie_len) {
    // The largest list is 264 (server_name) + 10 + 18 + 24 + 7 + 4 + cookie_len (cookie) + 75
    // (secp256r1 key_share) = 402 + cookie_len bytes, which leaves room in cookie_len + 640.
    const size_t ext_cap = cookie_len + 640;
    // Around the extensions come 79 bytes: version 2, random 32, session id 1 + 32, suites 2 + 6,
    // compression 1 + 1 and the extensions length 2. The 4-byte message header makes 83, within
    // the 132 added here, so msg can use the same capacity.
    const size_t body_cap = cookie_len + 772;
    uint8_t *ext = static_cast<uint8_t *>(kav_mem_alloc(ext_cap));
    uint8_t *body = static_cast<uint8_t *>(kav_mem_alloc(body_cap));
    uint8_t *msg = static_cast<uint8_t *>(kav_mem_alloc(body_cap));
    // Registered before the null check, so that when one allocation fails the other buffers are
    // still released.
    auto release = kav::scope_exit([&] {
        kav_mem_free(ext);
        kav_mem_free(body);
        kav_mem_free(msg);
    });
    if (ext == nullptr || body == nullptr || msg == nullptr) {
        KavCLog(0, "TLS 1.3 client: unable to allocate the ClientHello\n");
        return KAV_MEM_ERR;
    }
    // Group and length take 2 bytes each, and the longest key is the 65-byte secp256r1 point.
    uint8_t share[4 + 65];
    size_t share_len = 0;
    kav_c_status_t st;
    if (group == KAV_TLS13_GROUP_X25519) {
        if (fresh_share) {
            st = KavCTls13KeyShare_generateX25519(KAV_X25519_BACKEND_INHOUSE, c->x25519_private, c->x25519_public);
            if (st != KAV_OK) return st;
        }
        st = KavCTls13KeyShare_encodeEntry(group, c->x25519_public, 32, share, sizeof share, &share_len);
    } else if (group == KAV_TLS13_GROUP_SECP256R1) {
        if (fresh_share) {
            st = KavCEcdhP256_generateKeyPair(c->p256_private, c->p256_public);
            if (st != KAV_OK) return st;
        }
        // The key pair is stored as the bare 64 bytes of X and Y, while the wire wants an
        // uncompressed point, which starts with 0x04.
        uint8_t point[65] = {0x04};
        std::memcpy(point + 1, c->p256_public, 64);
        st = KavCTls13KeyShare_encodeEntry(group, point, 65, share, sizeof share, &share_len);
    } else {
        // Leaves before anything is hashed or sent, so the handshake state is still as it was.
        return KAV_UNSUPPORTED;
    }
    if (st != KAV_OK) return st;

    size_t pos = 0;
    if (c->send_server_name) {
        // Fits the longest name that KavCTls13Client_create lets through: 255 bytes plus list
        // length 2, name type 1 and name length 2 make 260.
        uint8_t sni[260];
        size_t sni_len = 0;
        st = KavCTls13ServerName_encodeHostName(c->server_name, sni, sizeof sni, &sni_len);
        if (st != KAV_OK) return st;
        appendExtension(ext, &pos, KAV_TLS13_EXT_SERVER_NAME, sni, sni_len);
    }
    appendExtension(ext, &pos, KAV_TLS13_EXT_SUPPORTED_GROUPS, kSupportedGroups, sizeof kSupportedGroups);
    appendExtension(ext, &pos, KAV_TLS13_EXT_SIGNATURE_ALGORITHMS, kSignatureAlgorithms, sizeof kSignatureAlgorithms);
    appendExtension(ext, &pos, KAV_TLS13_EXT_SIGNATURE_ALGORITHMS_CERT, kSignatureAlgorithmsCert,
                    sizeof kSignatureAlgorithmsCert);
    appendExtension(ext, &pos, KAV_TLS13_EXT_SUPPORTED_VERSIONS, kSupportedVersions, sizeof kSupportedVersions);
    // The cookie bytes already begin with their own 2-byte length, as the server sent them, so
    // they go back unchanged.
    if (cookie != nullptr) appendExtension(ext, &pos, KAV_TLS13_EXT_COOKIE, cookie, cookie_len);
    // key_share in a ClientHello is a list, so a 2-byte length precedes the single entry. For
    // x25519 the entry is 4 + 32 = 36 bytes and the extension body 38.
    uint8_t shares[2 + sizeof share];
    kav_store_be16(shares, static_cast<uint16_t>(share_len));
    std::memcpy(shares + 2, share, share_len);
    appendExtension(ext, &pos, KAV_TLS13_EXT_KEY_SHARE, shares, share_len + 2);

    // The same suites as kSuites, as wire bytes.
    const uint8_t suites[6] = {0x13, 0x01, 0x13, 0x02, 0x13, 0x03};
    const uint8_t methods[1] = {0};
    KavCTls13ClientHello_t hello{};
    // TLS 1.3 keeps the TLS 1.2 number in this field; the real offer is in supported_versions.
    hello.legacy_version = 0x0303;
    std::memcpy(hello.random, c->client_random, 32);
    hello.session_id = c->session_id;
    hello.session_id_len = c->session_id_len;
    hello.cipher_suites = suites;
    hello.cipher_suites_len = sizeof suites;
    hello.compression_methods = methods;
    hello.compression_methods_len = 1;
    hello.extensions = ext;
    hello.extensions_len = pos;
    size_t body_len = 0;
    st = KavCTls13ClientHello_encode(&hello, body, body_cap, &body_len);
    if (st != KAV_OK) return st;
    size_t msg_len = 0;
    st = KavCTls13HandshakeMessage_encode(KAV_TLS13_HS_CLIENT_HELLO, body, body_len, msg, body_cap, &msg_len);
    if (st != KAV_OK) return st;
    // processServerHello accepts a server share of this group alone, and computeShared picks the
    // private key by it, so it has to name the share just encoded.
    c->share_group = group;
    return kav_tls13_client_send_client_hello(c, msg, msg_len);
}

// The shared secret of the offered share and the server's.
kav_c_status_t computeShared(Client *c, const KavCTls13KeyShareEntry_t &entry, uint8_t shared[32]) {
    kav_c_status_t st;
    // processServerHello has already checked that the entry is of this group and of the right
    // length, so both branches can read a fixed number of bytes.
    if (c->share_group == KAV_TLS13_GROUP_SECP256R1) {
        // Skips the 0x04 that marks an uncompressed point, as the function takes the bare 64
        // coordinate bytes.
        st = KavCEcdhP256_computeSharedSecret(c->p256_private, c->p256_public, entry.key_exchange + 1, shared);
        if (st != KAV_OK) st = fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_CRYPTO_AUTH_FAILED);
    } else {
        st = KavCTls13KeyShare_computeX25519(KAV_X25519_BACKEND_INHOUSE, c->x25519_private, entry.key_exchange, shared);
        if (st != KAV_OK) {
            st = fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, st);
        } else {
            // The OR of the 32 bytes is zero only if each byte is zero. X25519 gives that result
            // for a peer key of small order, whatever our private key is, so such a secret is
            // refused. The loop does not stop early, so its length does not depend on the secret.
            uint8_t acc = 0;
            for (int i = 0; i < 32; ++i) acc = static_cast<uint8_t>(acc | shared[i]);
            if (acc == 0) st = fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_CRYPTO_AUTH_FAILED);
        }
    }
    // Each private key serves one exchange. Both are wiped on success and on failure, including
    // the one that was not used.
    kav_mem_secure_zero(c->x25519_private, sizeof c->x25519_private);
    kav_mem_secure_zero(c->p256_private, sizeof c->p256_private);
    if (st != KAV_OK) kav_mem_secure_zero(shared, 32);
    return st;
}

// Reached from processServerHello after the session id, the suite and duplicate extensions were
// checked and an earlier retry was ruled out. The extensions are judged first, then the transcript
// is updated, and then the second ClientHello goes out.
kav_c_status_t processHelloRetryRequest(Client *c, const uint8_t *msg, size_t len,
                                        const KavCTls13ServerHello_t &hello) {
    bool have_versions = false, have_share = false, have_cookie = false;
    uint16_t selected_group = 0;
    KavCTls13Extension_t cookie{};
    const uint8_t *pos = hello.extensions;
    const uint8_t *end = hello.extensions + hello.extensions_len;
    while (pos != end) {
        KavCTls13Extension_t e{};
        e.type = kav_load_be16(pos);
        e.data_len = kav_load_be16(pos + 2);
        e.data = pos + 4;
        pos += 4 + e.data_len;  // the list was validated by the decoder
        if (e.type == KAV_TLS13_EXT_SUPPORTED_VERSIONS) {
            if (have_versions) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
            have_versions = true;
            uint16_t v = 0;
            if (KavCTls13SupportedVersions_decodeServer(e.data, e.data_len, &v) != KAV_OK) {
                return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
            }
            if (v != 0x0304) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_UNSUPPORTED);
        } else if (e.type == KAV_TLS13_EXT_KEY_SHARE) {
            if (have_share) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
            have_share = true;
            // In a retry, key_share is just the 2-byte group the server wants, with no key behind
            // it.
            if (e.data_len != 2) return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
            selected_group = kav_load_be16(e.data);
        } else if (e.type == KAV_TLS13_EXT_COOKIE) {
            if (have_cookie) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
            have_cookie = true;
            // The inner length has to cover exactly the rest and may not be zero: with data_len 10
            // the prefix must say 8.
            if (e.data_len <= 2 || kav_load_be16(e.data) != e.data_len - 2) {
                return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
            }
            // Copies the pointer and not the bytes. The cookie still lies in msg, which has to
            // stay valid until the second ClientHello has been built.
            cookie = e;
        } else {
            return fail(c, KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, KAV_FORMAT_ERR);
        }
    }
    if (!have_versions) return fail(c, KAV_TLS13_ALERT_MISSING_EXTENSION, KAV_FORMAT_ERR);
    // Stays in force when the server sends a cookie but no group; the stored share is then offered
    // once more.
    uint16_t group = c->share_group;
    if (have_share) {
        // A retry must name a group that we listed but sent no share for. Naming the group already
        // offered would lead to the same ClientHello again.
        if (selected_group == c->share_group ||
            (selected_group != KAV_TLS13_GROUP_X25519 && selected_group != KAV_TLS13_GROUP_SECP256R1)) {
            return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
        }
        group = selected_group;
    } else if (!have_cookie) {
        // With neither a new group nor a cookie the second ClientHello would not differ from the
        // first, so there is nothing to retry.
        return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    // The retry has to be in the transcript before the second ClientHello is added to it, as later
    // secrets and signatures depend on that order.
    kav_c_status_t st = KavCTls13HandshakeMachine_processHelloRetryRequest(&c->machine, c->handshake, msg, len);
    if (st != KAV_OK) return failFromMachine(c, msg, len, st);
    KavCLog(2, "TLS 1.3 client: '%s' sent a HelloRetryRequest (group 0x%04x%s) -- retrying\n", serverNameForLog(c),
            static_cast<unsigned>(group), have_cookie ? ", with a cookie" : "");
    // Goes before the second ClientHello. The flag says whether we sent a session id, the sign of
    // compatibility mode.
    st = kav_tls13_connection_sendCompatChangeCipherSpec(&c->connection, c->session_id_len != 0);
    if (st != KAV_OK) return fail(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    // A message prepared beforehand is sent byte for byte in place of a new one. The next
    // ServerHello is then checked against secp256r1, so those bytes must carry a share whose
    // private key is in p256_private.
    if (c->retry_client_hello != nullptr) {
        c->share_group = KAV_TLS13_GROUP_SECP256R1;
        st = kav_tls13_client_send_client_hello(c, c->retry_client_hello, c->retry_client_hello_len);
    } else {
        // A new group means the first x25519 key will not be used. After a retry with a cookie
        // alone it has to stay, because the same share is offered again.
        if (have_share) kav_mem_secure_zero(c->x25519_private, sizeof c->x25519_private);
        st = buildAndSendClientHello(c, group, have_share, have_cookie ? cookie.data : nullptr,
                                     have_cookie ? cookie.data_len : 0);
    }
    if (st != KAV_OK) return fail(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    return KAV_OK;
}

// Handles both a ServerHello and a HelloRetryRequest. The message is checked completely before it
// enters the transcript; then the key exchange, the handshake secrets and the record keys follow,
// and the phase moves on last.
kav_c_status_t processServerHello(Client *c, const uint8_t *msg, size_t len) {
    KavCTls13ServerHello_t hello;
    // The first 4 bytes are the handshake header, a type and a 24-bit length.
    kav_c_status_t st = KavCTls13ServerHello_decode(msg + 4, len - 4, &hello);
    if (st != KAV_OK) return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, st);
    // A retry has the same message type as a ServerHello; this fixed random is what tells them
    // apart.
    const bool is_retry = std::memcmp(hello.random, kHelloRetryRandom, 32) == 0;
    // One retry per handshake. Without this check a server could keep the client sending hellos
    // without end.
    if (is_retry && KavCTls13HandshakeMachine_helloRetrySeen(&c->machine)) {
        return fail(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    // A server able to speak TLS 1.3 ends its random with "DOWNGRD" and one more byte when it
    // settles on an older version. Comparing 7 bytes matches either value of that last byte.
    if (!is_retry && std::memcmp(hello.random + 24, "DOWNGRD", 7) == 0) {
        return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_CRYPTO_AUTH_FAILED);
    }
    if (KavCTls13Extension_hasDuplicates(hello.extensions, hello.extensions_len)) {
        return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    // A server that answers without supported_versions speaks TLS 1.2 or
    // older: protocol_version, as RFC 8446 4.2.1 asks.
    KavCTls13Extension_t versions{};
    bool found = false;
    (void)KavCTls13Extension_find(hello.extensions, hello.extensions_len, KAV_TLS13_EXT_SUPPORTED_VERSIONS, &versions,
                                  &found);
    // A retry without the extension is let through here and gets missing_extension from
    // processHelloRetryRequest.
    if (!found && !is_retry) {
        KavCLog(1, "TLS 1.3 client: '%s' answered without TLS 1.3 (no supported_versions)\n", serverNameForLog(c));
        return fail(c, KAV_TLS13_ALERT_PROTOCOL_VERSION, KAV_UNSUPPORTED);
    }
    // The server has to echo our session id. The lengths are compared first, so memcmp runs on
    // equal sizes. The suite comes last because choosing it changes the machine, which should not
    // happen when the echo is wrong.
    if (hello.session_id_len != c->session_id_len ||
        std::memcmp(hello.session_id, c->session_id, c->session_id_len) != 0 ||
        KavCTls13HandshakeMachine_selectCipherSuite(&c->machine, hello.cipher_suite) != KAV_OK) {
        return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    // An ordinary ServerHello without extensions has already left above for want of
    // supported_versions, so what ends here is an empty retry.
    if (hello.extensions_len == 0) return fail(c, KAV_TLS13_ALERT_MISSING_EXTENSION, KAV_FORMAT_ERR);
    if (is_retry) return processHelloRetryRequest(c, msg, len, hello);

    bool have_versions = false, have_share = false;
    KavCTls13KeyShareEntry_t entry{};
    const uint8_t *pos = hello.extensions;
    const uint8_t *end = hello.extensions + hello.extensions_len;
    // The loop ends on equality, which relies on the decoder having checked that the extension
    // lengths add up to the list length.
    while (pos != end) {
        KavCTls13Extension_t e{};
        e.type = kav_load_be16(pos);
        e.data_len = kav_load_be16(pos + 2);
        e.data = pos + 4;
        pos += 4 + e.data_len;
        // A second extension of the same type fails this test and the one for key_share, and falls
        // to the illegal_parameter branch below.
        if (e.type == KAV_TLS13_EXT_SUPPORTED_VERSIONS && !have_versions) {
            have_versions = true;
            uint16_t v = 0;
            if (KavCTls13SupportedVersions_decodeServer(e.data, e.data_len, &v) != KAV_OK) {
                return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
            }
            if (v != 0x0304) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_UNSUPPORTED);
        } else if (e.type == KAV_TLS13_EXT_KEY_SHARE && !have_share) {
            have_share = true;
            if (KavCTls13KeyShare_decodeEntry(e.data, e.data_len, &entry) != KAV_OK) {
                return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
            }
            // The share must be for the group we sent and of its exact size: 32 bytes for x25519,
            // 65 starting with 0x04 for secp256r1. computeShared relies on this when it skips the
            // first byte and reads fixed lengths.
            const bool ok = entry.group == c->share_group &&
                            ((entry.group == KAV_TLS13_GROUP_X25519 && entry.key_exchange_len == 32) ||
                             (entry.group == KAV_TLS13_GROUP_SECP256R1 && entry.key_exchange_len == 65 &&
                              entry.key_exchange[0] == 0x04));
            if (!ok) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
        } else if (e.type == KAV_TLS13_EXT_SUPPORTED_VERSIONS || e.type == KAV_TLS13_EXT_KEY_SHARE) {
            return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
        } else {
            return fail(c, KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, KAV_FORMAT_ERR);
        }
    }
    if (!have_versions || !have_share) return fail(c, KAV_TLS13_ALERT_MISSING_EXTENSION, KAV_FORMAT_ERR);
    // The handshake traffic secrets cover the transcript up to and including the ServerHello, so
    // it has to be added before they are derived.
    st = KavCTls13HandshakeMachine_processReceivedMessage(&c->machine, c->handshake, msg, len);
    if (st != KAV_OK) return failFromMachine(c, msg, len, st);

    uint8_t shared[32];
    auto wipe_shared = kav::scope_exit([&] { kav_mem_secure_zero(shared, sizeof shared); });
    st = computeShared(c, entry, shared);
    // computeShared has already failed the connection with its own alert, so the status is
    // returned without a second call to fail.
    if (st != KAV_OK) return st;
    int32_t algo = 0;
    uint8_t server_secret[64];
    auto wipe_server = kav::scope_exit([&] { kav_mem_secure_zero(server_secret, sizeof server_secret); });
    size_t c_len = 0, s_len = 0, hs_len = 0;
    st = KavCTls13HandshakeMachine_hashAlgorithm(&c->machine, &algo);
    if (st == KAV_OK) {
        // The client's secret is kept in the object because our Finished needs it later. The
        // server's stays local and is wiped on return, after the receive keys and the machine have
        // been set up from it.
        st = KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(c->handshake, algo, nullptr, 0, shared, 32,
                                                                   c->client_handshake_secret, 64, &c_len,
                                                                   server_secret, 64, &s_len);
    }
    if (st == KAV_OK) {
        // Kept until finishHandshake, which derives the application secrets from it.
        st = KavCTls13HandshakeState_deriveHandshakeSecret(c->handshake, algo, nullptr, 0, shared, 32,
                                                           c->handshake_secret, 64, &hs_len);
    }
    if (st != KAV_OK) return fail(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    c->hash_algo = algo;
    // The length of the suite's hash: 48 for 0x1302, which uses SHA-384, and 32 for the two
    // SHA-256 suites.
    c->hash_len = c_len;
    const uint16_t suite = KavCTls13HandshakeMachine_cipherSuite(&c->machine);
    // The server's secret opens what we receive and ours protects what we send. Swapping the two
    // would make the first protected record fail.
    st = KavCTls13TrafficKeys_initForCipherSuite(&c->connection.receive_keys, suite, server_secret, s_len, 0);
    if (st == KAV_OK) {
        st = KavCTls13TrafficKeys_initForCipherSuite(&c->connection.send_keys, suite, c->client_handshake_secret,
                                                     c_len, 0);
    }
    // The machine needs the server's secret to check the server's Finished, so it is handed over
    // before the local copy is wiped.
    if (st == KAV_OK) st = KavCTls13HandshakeMachine_setFinishedKey(&c->machine, server_secret, s_len);
    if (st != KAV_OK) return fail(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    setPhase(c, CLIENT_WAIT_SERVER_FLIGHT);
    // From here on records are handled under the handshake keys. onHandshakeMessage let the
    // ServerHello in only as the last buffered message, so no plaintext handshake bytes are
    // carried over this switch.
    c->connection.receive_protected = true;
    c->connection.send_protected = true;
    c->connection.compat_ccs_tolerated = true;  // and one after it
    return KAV_OK;
}

// Looks in the list that noteOfferedExtensions took from the ClientHello sent last.
bool offered(const Client *c, uint16_t type) {
    for (size_t i = 0; i < c->offered_extension_count; ++i) {
        if (c->offered_extensions[i] == type) return true;
    }
    return false;
}

// Extensions RFC 8446 4.2 allows in EncryptedExtensions.
bool allowedInEncryptedExtensions(uint16_t type) {
    // Wider than what we offer. Of the extensions buildAndSendClientHello writes, server_name and
    // supported_groups are the two on this list, so just those get past both checks.
    switch (type) {
    case 0:   // server_name
    case 1:   // max_fragment_length
    case 10:  // supported_groups
    case 14:  // use_srtp
    case 15:  // heartbeat
    case 16:  // application_layer_protocol_negotiation
    case 19:  // client_certificate_type
    case 20:  // server_certificate_type
    case 28:  // record_size_limit
    case 42:  // early_data
        return true;
    default: return false;
    }
}

// RFC 8446 4.2: only extensions we offered may come back (else
// unsupported_extension), and only those that belong in EncryptedExtensions
// (else illegal_parameter).
kav_c_status_t checkEncryptedExtensions(Client *c, const uint8_t *msg, size_t len) {
    KavCTls13EncryptedExtensions_t ee;
    if (KavCTls13EncryptedExtensions_decode(msg + 4, len - 4, &ee) != KAV_OK) {
        return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
    }
    if (KavCTls13Extension_hasDuplicates(ee.extensions, ee.extensions_len)) {
        return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    const uint8_t *pos = ee.extensions;
    const uint8_t *end = ee.extensions + ee.extensions_len;
    while (pos != end) {
        const uint16_t type = kav_load_be16(pos);
        const size_t body = kav_load_be16(pos + 2);
        pos += 4 + body;
        // The order decides the alert. ALPN (16), which our hello does not carry, gives
        // unsupported_extension; key_share, which we offered but which does not belong in this
        // message, gets past this line and gives illegal_parameter on the next.
        if (!offered(c, type)) return fail(c, KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION, KAV_FORMAT_ERR);
        if (!allowedInEncryptedExtensions(type)) return fail(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
        // The server merely acknowledges server_name, so its body has to be empty.
        if (type == KAV_TLS13_EXT_SERVER_NAME && body != 0) return fail(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
    }
    return KAV_OK;
}

// Remembers the extension types of the ClientHello being sent.
void noteOfferedExtensions(Client *c, const uint8_t *msg, size_t len) {
    // Starts over for each hello, so after a retry the list describes the second one.
    c->offered_extension_count = 0;
    KavCTls13ClientHello_t hello;
    // Reads the types back from the finished message, which also covers a prepared retry hello
    // that did not come from our builder. If it cannot be decoded the list stays empty, and any
    // extension in EncryptedExtensions is then refused.
    if (len < 4 || KavCTls13ClientHello_decode(msg + 4, len - 4, &hello) != KAV_OK) return;
    const uint8_t *pos = hello.extensions;
    const uint8_t *end = hello.extensions + hello.extensions_len;
    // The array holds 64 types. Any beyond that would not be remembered, and the server's answer
    // to them would count as unsolicited.
    while (pos != end && c->offered_extension_count < 64) {
        c->offered_extensions[c->offered_extension_count++] = kav_load_be16(pos);
        pos += 4 + size_t{kav_load_be16(pos + 2)};
    }
}

// Decides whether we will authenticate and with which scheme; nothing is sent until the server's
// Finished has been checked. Each early return leaves will_send_certificate false, which later
// produces an empty Certificate and does not end the handshake.
void noteCertificateRequest(Client *c, const uint8_t *msg, size_t len) {
    c->will_send_certificate = false;
    if (c->chain_len == 0) {
        KavCLog(2, "TLS 1.3 client: '%s' asked for a certificate and we have none configured\n", serverNameForLog(c));
        return;
    }
    KavCTls13CertificateRequest_t req;
    if (KavCTls13CertificateRequest_decode(msg + 4, len - 4, &req) != KAV_OK) return;
    KavCTls13Extension_t sa;
    bool found = false;
    if (KavCTls13Extension_find(req.extensions, req.extensions_len, KAV_TLS13_EXT_SIGNATURE_ALGORITHMS, &sa, &found) !=
            KAV_OK ||
        !found) {
        return;
    }
    uint16_t scheme = 0;
    // The choice is stored because sendOwnCertificate uses it twice, to sign and to label the
    // signature. The two have to agree or the server cannot verify it.
    if (KavCTls13CertificateVerify_selectScheme(c->private_key, sa.data, sa.data_len, &scheme) == KAV_OK) {
        c->signature_scheme = scheme;
        c->will_send_certificate = true;
        return;
    }
    KavCLog(1, "TLS 1.3 client: '%s' accepts no signature scheme our certificate's key can produce -- answering with "
               "no certificate\n",
            serverNameForLog(c));
}

// Encodes into the caller's buffer, which needs 4 bytes more than the body, then adds the message
// to the transcript and hands it to the connection. Each hash or Finished value computed
// afterwards therefore covers it, which sendOwnCertificate and finishHandshake rely on.
kav_c_status_t sendMessage(Client *c, uint8_t type, const uint8_t *body, size_t body_len, uint8_t *buf, size_t cap) {
    size_t n = 0;
    kav_c_status_t st = KavCTls13HandshakeMessage_encode(type, body, body_len, buf, cap, &n);
    if (st != KAV_OK) return st;
    st = KavCTls13HandshakeMachine_processSentMessage(&c->machine, c->handshake, buf, n);
    if (st != KAV_OK) return st;
    return kav_tls13_connection_sendHandshakeMessage(&c->connection, buf, n);
}

kav_c_status_t sendOwnCertificate(Client *c) {
    // Starts with 1 byte of context length and 3 of list length; each certificate adds 3 bytes of
    // length and 2 for its empty extensions. Certificates of 1000 and 800 bytes give 4 + 1005 +
    // 805 = 1814. Without a certificate it stays 4.
    size_t body_cap = 4;
    for (size_t i = 0; c->will_send_certificate && i < c->chain_len; ++i) body_cap += c->chain_der_len[i] + 5;
    uint8_t *body = static_cast<uint8_t *>(kav_mem_alloc(body_cap));
    uint8_t *msg = static_cast<uint8_t *>(kav_mem_alloc(body_cap + 4));
    auto release = kav::scope_exit([&] {
        kav_mem_free(body);
        kav_mem_free(msg);
    });
    if (body == nullptr || msg == nullptr) {
        KavCLog(0, "TLS 1.3 client: unable to allocate our Certificate message\n");
        return KAV_MEM_ERR;
    }
    KavCTls13CertificateEntry_t entries[KAV_TLS13_MAX_CHAIN];
    // Never above KAV_TLS13_MAX_CHAIN, since KavCTls13Client_create refuses longer chains. Zero
    // encodes the empty list that tells the server we have no certificate.
    const size_t count = c->will_send_certificate ? c->chain_len : 0;
    for (size_t i = 0; i < count; ++i) entries[i] = {c->chain_der[i], c->chain_der_len[i], nullptr, 0};
    size_t body_len = 0;
    kav_c_status_t st = KavCTls13Certificate_encode(nullptr, 0, entries, count, body, body_cap, &body_len);
    if (st != KAV_OK) return st;
    st = sendMessage(c, KAV_TLS13_HS_CERTIFICATE, body, body_len, msg, body_cap + 4);
    // An empty Certificate has no key to prove, so no CertificateVerify follows it.
    if (st != KAV_OK || !c->will_send_certificate) return st;

    // Room for SHA-384, the longest hash among the offered suites. It is taken now because the
    // signature covers the transcript through our Certificate but not the CertificateVerify
    // itself.
    uint8_t hash[48];
    size_t hash_len = 0;
    st = KavCTls13HandshakeState_hash(c->handshake, c->hash_algo, hash, sizeof hash, &hash_len);
    if (st != KAV_OK) return st;
    uint8_t *sig = nullptr;
    size_t sig_len = 0;
    st = KavCTls13CertificateVerify_sign(c->private_key, c->signature_scheme, KAV_TLS13_CLIENT_CV_CONTEXT, hash,
                                         hash_len, &sig, &sig_len);
    if (st != KAV_OK) return st;
    // The signing function allocates the signature and leaves it to the caller to free.
    auto free_sig = kav::scope_exit([&] { kav_mem_free(sig); });
    // The body needs 4 bytes besides the signature, 2 of scheme and 2 of length; the rest is
    // spare. The message buffer adds 4 for the handshake header.
    const size_t cv_cap = sig_len + 8;
    uint8_t *cv = static_cast<uint8_t *>(kav_mem_alloc(cv_cap));
    uint8_t *cv_msg = static_cast<uint8_t *>(kav_mem_alloc(cv_cap + 4));
    auto free_cv = kav::scope_exit([&] {
        kav_mem_free(cv);
        kav_mem_free(cv_msg);
    });
    if (cv == nullptr || cv_msg == nullptr) {
        KavCLog(0, "TLS 1.3 client: unable to allocate our CertificateVerify message\n");
        return KAV_MEM_ERR;
    }
    size_t cv_len = 0;
    st = KavCTls13CertificateVerify_encode(c->signature_scheme, sig, sig_len, cv, cv_cap, &cv_len);
    if (st != KAV_OK) return st;
    return sendMessage(c, KAV_TLS13_HS_CERTIFICATE_VERIFY, cv, cv_len, cv_msg, cv_cap + 4);
}

// Runs once the machine has accepted the server's Finished. It derives the application secrets,
// answers with our certificate if asked and with our Finished, and only then replaces the record
// keys.
kav_c_status_t finishHandshake(Client *c, size_t finished_len) {
    // The keys change after this message, so bytes already buffered behind it would have been
    // protected under the old ones.
    if (!kav_tls13_connection_messageIsLastBuffered(&c->connection, finished_len)) {
        KavCLog(1, "TLS 1.3 %s: bytes trail the server's Finished (%zu bytes) under the handshake keys, which RFC "
                   "8446 5.1 forbids -- refusing in phase %d\n",
                c->connection.role_name, KavCTls13HandshakeReassembler_bufferedLength(&c->connection.reassembler),
                c->connection.role_phase);
        // Done by hand because the guard that wipes on return is not set up yet.
        wipeSecrets(c);
        return fail(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    uint8_t c_ap[64], s_ap[64];
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(c_ap, sizeof c_ap);
        kav_mem_secure_zero(s_ap, sizeof s_ap);
        wipeSecrets(c);
    });
    size_t c_len = 0, s_len = 0;
    // The application secrets cover the transcript up to the server's Finished. Deriving them
    // after our own Certificate or Finished had been added would give different keys from the
    // server's.
    kav_c_status_t st = KavCTls13HandshakeState_deriveApplicationTrafficSecrets(
        c->handshake, c->hash_algo, c->handshake_secret, c->hash_len, c_ap, 64, &c_len, s_ap, 64, &s_len);
    if (st == KAV_OK) st = kav_tls13_connection_sendCompatChangeCipherSpec(&c->connection, c->session_id_len != 0);
    // Has to come before our Finished, which covers the messages sent here.
    if (st == KAV_OK && c->machine.certificate_request_seen) st = sendOwnCertificate(c);
    if (st == KAV_OK) {
        uint8_t vd[64];
        size_t vd_len = 0;
        st = KavCTls13HandshakeState_computeFinished(c->handshake, c->hash_algo, c->client_handshake_secret,
                                                     c->hash_len, vd, sizeof vd, &vd_len);
        // 4 bytes of header and up to 64 of verify data.
        uint8_t msg[68];
        if (st == KAV_OK) st = sendMessage(c, KAV_TLS13_HS_FINISHED, vd, vd_len, msg, sizeof msg);
        kav_mem_secure_zero(vd, sizeof vd);
    }
    const uint16_t suite = KavCTls13HandshakeMachine_cipherSuite(&c->machine);
    // The keys are replaced after our Finished was handed over, because that message still belongs
    // under the handshake keys.
    if (st == KAV_OK) st = KavCTls13TrafficKeys_initForCipherSuite(&c->connection.receive_keys, suite, s_ap, s_len, 0);
    if (st == KAV_OK) st = KavCTls13TrafficKeys_initForCipherSuite(&c->connection.send_keys, suite, c_ap, c_len, 0);
    // Errors from all the steps above meet here, so each step is skipped once an earlier one has
    // failed.
    if (st != KAV_OK) return fail(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    if (!KavCTls13HandshakeMachine_isEstablished(&c->machine)) {
        return fail(c, KAV_TLS13_ALERT_INTERNAL_ERROR, KAV_CRYPTO_AUTH_FAILED);
    }
    setPhase(c, CLIENT_ESTABLISHED);
    // A failure recorded on the connection meanwhile is final and is not overwritten.
    if (c->connection.state != KAV_TLS13_CONNECTION_FAILED) c->connection.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    return KAV_OK;
}

// The callback given to kav_tls13_connection_init, with the client as owner. The phase picks what
// is acceptable, and a case that breaks out of the switch ends in unexpected_message. It reads
// msg[0] at once, so a message has to hold at least its type byte.
kav_c_status_t onHandshakeMessage(void *owner, const uint8_t *msg, size_t len) {
    auto *c = static_cast<Client *>(owner);
    const uint8_t type = msg[0];
    switch (c->phase) {
    case CLIENT_WAIT_SERVER_HELLO:
        // Nothing may be buffered behind the ServerHello, because what follows it is protected
        // with keys that do not exist yet.
        if (type == KAV_TLS13_HS_SERVER_HELLO && kav_tls13_connection_messageIsLastBuffered(&c->connection, len)) {
            return processServerHello(c, msg, len);
        }
        break;
    case CLIENT_WAIT_SERVER_FLIGHT: {
        // Checked ahead of the machine, as the machine is not given the list of extensions we
        // offered.
        if (type == KAV_TLS13_HS_ENCRYPTED_EXTENSIONS) {
            const kav_c_status_t st = checkEncryptedExtensions(c, msg, len);
            if (st != KAV_OK) return st;
        }
        const kav_c_status_t st = KavCTls13HandshakeMachine_processReceivedMessage(&c->machine, c->handshake, msg, len);
        if (st != KAV_OK) return failFromMachine(c, msg, len, st);
        // These two steps act on messages the machine has accepted, so neither a misplaced
        // CertificateRequest nor a wrong Finished gets this far.
        if (type == KAV_TLS13_HS_CERTIFICATE_REQUEST) noteCertificateRequest(c, msg, len);
        if (type == KAV_TLS13_HS_FINISHED) return finishHandshake(c, len);
        return KAV_OK;
    }
    case CLIENT_ESTABLISHED:
        // Tickets are accepted and dropped: nothing is stored, so this client does not resume
        // sessions.
        if (type == KAV_TLS13_HS_NEW_SESSION_TICKET) return KAV_OK;
        if (type == KAV_TLS13_HS_KEY_UPDATE) return kav_tls13_connection_processKeyUpdate(&c->connection, msg, len);
        break;
    default: break;
    }
    return fail(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
}

// The text goes through "%s", so a percent sign in it would not be read as a format.
kav_c_status_t refuseConfig(const char *text) {
    KavCLog(0, "%s", text);
    return KAV_PARAM_ERR;
}

}  // namespace

// The common path for built and prepared hellos. The suites are set before the machine sees the
// message, and the extensions and the phase are recorded after sending succeeded, so a failure
// here leaves the phase unchanged.
kav_c_status_t kav_tls13_client_send_client_hello(Client *c, const uint8_t *msg, size_t len) {
    if (c == nullptr || msg == nullptr) return KAV_PARAM_ERR;
    kav_c_status_t st = KavCTls13HandshakeMachine_setCipherSuiteOffers(&c->machine, kSuites, 3);
    if (st == KAV_OK) st = KavCTls13HandshakeMachine_processSentMessage(&c->machine, c->handshake, msg, len);
    if (st == KAV_OK) st = kav_tls13_connection_sendHandshakeMessage(&c->connection, msg, len);
    if (st != KAV_OK) return st;
    noteOfferedExtensions(c, msg, len);
    setPhase(c, CLIENT_WAIT_SERVER_HELLO);
    if (c->connection.state != KAV_TLS13_CONNECTION_FAILED) c->connection.state = KAV_TLS13_CONNECTION_HANDSHAKING;
    // One compatibility ChangeCipherSpec may come before the ServerHello
    // (after a HelloRetryRequest, whose retry does not allow another).
    if (!KavCTls13HandshakeMachine_helloRetrySeen(&c->machine)) c->connection.compat_ccs_tolerated = true;
    return KAV_OK;
}

// Checks the whole configuration before allocating anything. The server name, the pin and the DER
// of the chain are copied. The private key and the single trusted root are kept as pointers, so
// the caller must keep both alive as long as the client.
kav_c_status_t KavCTls13Client_create(const KavCTls13ClientConfig_t *config, KavCTls13Client_t **out_client) {
    if (config == nullptr || out_client == nullptr) return KAV_PARAM_ERR;
    // An array with a count of 0 counts as not given, so it neither clashes with trusted_root nor
    // satisfies the check for a means of authentication.
    const bool has_root_array = config->trusted_roots != nullptr && config->trusted_root_count != 0;
    if (has_root_array && config->trusted_root != nullptr) {
        return refuseConfig("TLS 1.3 client: set 'trusted_root' or 'trusted_roots', not both\n");
    }
    // At least one way to authenticate the server is required; otherwise the handshake would have
    // nothing to judge the server's key by.
    if (!has_root_array && config->pinned_spki_sha256 == nullptr && config->trusted_root == nullptr &&
        config->peer_verify == nullptr) {
        return refuseConfig(
            "TLS 1.3 client: refusing a configuration with no pinned key, no trusted root and no peer verifier\n");
    }
    const bool has_chain = config->certificate_chain != nullptr && config->certificate_chain_len != 0;
    // True when exactly one of the two is present; both or neither is fine.
    if (has_chain != (config->private_key != nullptr)) {
        return refuseConfig("TLS 1.3 client: a client certificate chain and a private key go together -- one without "
                            "the other is useless\n");
    }
    if (has_chain) {
        // chain_der, chain_der_len and the entries array in sendOwnCertificate have this fixed
        // size.
        if (config->certificate_chain_len > KAV_TLS13_MAX_CHAIN) {
            KavCLog(0, "TLS 1.3 client: a certificate chain of at most %d certificates\n", KAV_TLS13_MAX_CHAIN);
            return KAV_PARAM_ERR;
        }
        for (size_t i = 0; i < config->certificate_chain_len; ++i) {
            if (config->certificate_chain[i] == nullptr) {
                KavCLog(0, "TLS 1.3 client: certificate %zu of our chain is NULL\n", i);
                return KAV_PARAM_ERR;
            }
        }
        // The first certificate has to be our own, since its key is the one that the server checks
        // our CertificateVerify with.
        if (!KavCTls13Certificate_keyMatchesCertificate(config->private_key, config->certificate_chain[0])) {
            return refuseConfig(
                "TLS 1.3 client: our private key is not the key of the first certificate in our chain\n");
        }
    }
    auto *c = static_cast<Client *>(kav_mem_alloc(sizeof(Client)));
    if (c == nullptr) {
        KavCLog(0, "TLS 1.3 client: unable to allocate the connection\n");
        return KAV_MEM_ERR;
    }
    // Makes each pointer null and each count zero, so KavCTls13Client_destroy can run on a client
    // that is only partly built, as the error paths below do.
    std::memset(c, 0, sizeof *c);
    KavCTls13HandshakeMachine_init(&c->machine, KAV_TLS13_HANDSHAKE_CLIENT);
    kav_c_status_t st = kav_tls13_connection_init(&c->connection, "client", "to", config->server_name, c,
                                                  onHandshakeMessage);
    if (st != KAV_OK) {
        KavCTls13Client_destroy(c);
        return st;
    }
    c->handshake = KavCTls13HandshakeState_create();
    if (c->handshake == nullptr) st = KAV_MEM_ERR;
    // An empty name is treated like a missing one and leaves server_name null.
    if (st == KAV_OK && config->server_name != nullptr && config->server_name[0] != '\0') {
        const size_t n = std::strlen(config->server_name);
        c->server_name = static_cast<char *>(kav_mem_alloc(n + 1));
        if (c->server_name == nullptr) st = KAV_MEM_ERR;
        else std::memcpy(c->server_name, config->server_name, n + 1);
    }
    if (st != KAV_OK) {
        KavCLog(0, "TLS 1.3 client: unable to allocate connection state\n");
        KavCTls13Client_destroy(c);
        return st;
    }
    // An address literal is not sent to the server, but it still becomes the expected name for the
    // machine below.
    if (c->server_name != nullptr && isHostName(c->server_name)) {
        // The limit matches the 260-byte buffer in buildAndSendClientHello, which holds 255 bytes
        // of name and 5 of framing.
        if (std::strlen(c->server_name) > 255) {
            KavCTls13Client_destroy(c);
            return refuseConfig("TLS 1.3 client: 'server_name' is longer than 255 bytes\n");
        }
        c->send_server_name = true;
    }
    // The machine refers to the client's own copy, so that copy must not be freed or replaced
    // while the machine is in use.
    c->machine.expected_host_name = c->server_name;
    if (config->pinned_spki_sha256 != nullptr) {
        c->pinned = true;
        // Exactly 32 bytes are read from the caller's pointer, the size of a SHA-256 digest.
        std::memcpy(c->pinned_spki_sha256, config->pinned_spki_sha256, 32);
        KavCTls13HandshakeMachine_setPinnedPeerPublicKeySha256(&c->machine, c->pinned_spki_sha256);
    }
    if (config->trusted_root != nullptr) {
        c->trusted_root = config->trusted_root;
        KavCTls13HandshakeMachine_setTrustedRootCertificate(&c->machine, config->trusted_root);
    }
    if (has_root_array) {
        KavCTls13HandshakeMachine_setTrustedRootCertificates(&c->machine, config->trusted_roots,
                                                             config->trusted_root_count);
    }
    if (config->peer_verify != nullptr) {
        KavCTls13HandshakeMachine_setPeerVerifier(&c->machine, config->peer_verify, config->peer_verify_userdata);
    }
    for (size_t i = 0; has_chain && i < config->certificate_chain_len; ++i) {
        // Encoding once here means the certificates themselves are not needed after this call. The
        // buffers belong to the client and are freed in KavCTls13Client_destroy.
        st = KavCCertificate_exportDer(config->certificate_chain[i], &c->chain_der[i], &c->chain_der_len[i]);
        if (st != KAV_OK) {
            KavCLog(0, "TLS 1.3 client: unable to encode our own certificate %zu\n", i);
            KavCTls13Client_destroy(c);
            return st;
        }
        c->chain_len = i + 1;
    }
    c->private_key = config->private_key;
    setPhase(c, CLIENT_IDLE);
    *out_client = c;
    return KAV_OK;
}

// Works once per client: sending the hello moves the phase on from CLIENT_IDLE, and a second call
// gets KAV_PARAM_ERR. If the random source fails the phase has not moved, so the call can be
// repeated.
kav_c_status_t KavCTls13Client_start(KavCTls13Client_t *c) {
    if (c == nullptr || c->phase != CLIENT_IDLE || c->connection.state != KAV_TLS13_CONNECTION_IDLE) {
        return KAV_PARAM_ERR;
    }
    kav_c_status_t st = KavCRandom_bytes(c->client_random, 32);
    // TLS 1.3 does not use the session id to resume. A non-empty one asks for compatibility mode,
    // and the server has to echo it.
    if (st == KAV_OK) st = KavCRandom_bytes(c->session_id, 32);
    if (st != KAV_OK) return st;
    c->session_id_len = 32;
    return buildAndSendClientHello(c, KAV_TLS13_GROUP_X25519, true, nullptr, 0);
}

// Drives the handshake as well as the data: the connection passes handshake messages to
// onHandshakeMessage, and the answers wait in the pending output. After a call the caller should
// therefore look for bytes to send.
kav_c_status_t KavCTls13Client_receive(KavCTls13Client_t *c, const uint8_t *data, size_t len) {
    if (c == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_receive(&c->connection, data, len);
}

// For a null client the result is 0 and out_data is left untouched, so test the length before
// using the pointer.
size_t KavCTls13Client_pendingOutput(const KavCTls13Client_t *c, const uint8_t **out_data) {
    return c == nullptr ? 0 : kav_tls13_connection_pendingOutput(&c->connection, out_data);
}

// sent_len is the number of bytes the transport really took, which may be fewer than
// KavCTls13Client_pendingOutput offered.
void KavCTls13Client_consumeOutput(KavCTls13Client_t *c, size_t sent_len) {
    if (c != nullptr) kav_tls13_connection_consumeOutput(&c->connection, sent_len);
}

kav_c_status_t KavCTls13Client_write(KavCTls13Client_t *c, const uint8_t *data, size_t len) {
    if (c == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_write(&c->connection, data, len);
}

// Returns 0 for a null client, so 0 alone does not say that the peer has closed;
// KavCTls13Client_isPeerClosed and KavCTls13Client_isFailed tell the cases apart.
size_t KavCTls13Client_read(KavCTls13Client_t *c, uint8_t *out, size_t cap) {
    return c == nullptr ? 0 : kav_tls13_connection_read(&c->connection, out, cap);
}

size_t KavCTls13Client_readable(const KavCTls13Client_t *c) {
    return c == nullptr ? 0 : kav_tls13_connection_readable(&c->connection);
}

// With request_peer_update the peer is asked to renew its sending keys too; otherwise the request
// covers our direction alone.
kav_c_status_t KavCTls13Client_updateKeys(KavCTls13Client_t *c, bool request_peer_update) {
    if (c == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_sendKeyUpdate(&c->connection, request_peer_update);
}

kav_c_status_t KavCTls13Client_close(KavCTls13Client_t *c) {
    if (c == nullptr) return KAV_PARAM_ERR;
    return kav_tls13_connection_close(&c->connection);
}

// Reads the connection state and not the phase, because the phase stays at CLIENT_ESTABLISHED when
// the connection fails later.
bool KavCTls13Client_isEstablished(const KavCTls13Client_t *c) {
    return c != nullptr && c->connection.state == KAV_TLS13_CONNECTION_ESTABLISHED;
}

bool KavCTls13Client_isFailed(const KavCTls13Client_t *c) {
    return c != nullptr && c->connection.state == KAV_TLS13_CONNECTION_FAILED;
}

bool KavCTls13Client_isPeerClosed(const KavCTls13Client_t *c) { return c != nullptr && c->connection.peer_closed; }

// 0 is also the code of close_notify, so it does not prove that no alert was sent. The same holds
// for the received alert.
uint8_t KavCTls13Client_alertSent(const KavCTls13Client_t *c) { return c == nullptr ? 0 : c->connection.alert_sent; }

uint8_t KavCTls13Client_alertReceived(const KavCTls13Client_t *c) {
    return c == nullptr ? 0 : c->connection.alert_received;
}

uint16_t KavCTls13Client_cipherSuite(const KavCTls13Client_t *c) {
    return c == nullptr ? 0 : KavCTls13HandshakeMachine_cipherSuite(&c->machine);
}

bool KavCTls13Client_clientAuthRequested(const KavCTls13Client_t *c) {
    return c != nullptr && KavCTls13HandshakeMachine_clientAuthRequested(&c->machine);
}

// Needs both flags, because a client without a usable certificate also answers the request, with
// an empty Certificate message.
bool KavCTls13Client_clientCertificateSent(const KavCTls13Client_t *c) {
    return c != nullptr && c->machine.client_certificate_sent && c->will_send_certificate;
}

// Accepts null and partly built clients. The private key and the trusted root belong to the caller
// and are not freed.
void KavCTls13Client_destroy(KavCTls13Client_t *c) {
    if (c == nullptr) return;
    // The machine goes first, since it holds pointers to the server name and the pin stored in
    // this object.
    KavCTls13HandshakeMachine_deinit(&c->machine);
    KavCTls13HandshakeState_destroy(&c->handshake);
    kav_tls13_connection_deinit(&c->connection);
    // Goes over every slot and not just chain_len, which does not yet count a certificate whose
    // export failed. Unused slots are null from the memset in KavCTls13Client_create.
    for (size_t i = 0; i < KAV_TLS13_MAX_CHAIN; ++i) kav_mem_free(c->chain_der[i]);
    kav_mem_free(c->server_name);
    if (c->retry_client_hello != nullptr) {
        kav_mem_secure_zero(c->retry_client_hello, c->retry_client_hello_len);
        kav_mem_free(c->retry_client_hello);
    }
    // Clears the key shares and handshake secrets that an unfinished handshake leaves behind. It
    // has to come after the frees above, because it also erases the pointers they use.
    kav_mem_secure_zero(c, sizeof *c);
    kav_mem_free(c);
}
