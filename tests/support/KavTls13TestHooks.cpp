// tests/support/KavTls13TestHooks.cpp
// The TLS engines' scripting hooks, built into test programs only.
#include "kavCCoreLib/crypto/tls/KavCTls13TestHooks_internal.h"

#include <cstring>

#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Client_internal.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server_internal.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

// Starts the handshake from a finished ClientHello instead of one the engine builds. The state the
// engine needs later is filled in from the arguments first: random, key pair, session id and share
// group. x25519_private has to be the key behind the share inside msg, since the server's answer
// is computed against that share. The client must still be idle.
kav_c_status_t kav_tls13_client_start_with_client_hello(KavCTls13Client_t *c, const uint8_t *msg, size_t len,
                                                        const uint8_t *x25519_private, const uint8_t *session_id,
                                                        size_t session_id_len) {
    // 38 bytes are the 4-byte handshake header, the 2-byte version and the 32-byte random, so the
    // copy from msg + 6 ends exactly at the shortest length accepted. A null session id is fine
    // when its length is 0.
    if (c == nullptr || c->phase != CLIENT_IDLE || msg == nullptr || len < 38 || x25519_private == nullptr ||
        session_id_len > 32 || (session_id == nullptr && session_id_len != 0)) {
        return KAV_PARAM_ERR;
    }
    std::memcpy(c->client_random, msg + 6, 32);
    std::memcpy(c->x25519_private, x25519_private, 32);
    if (KavCX25519_derivePublicKey(c->x25519_private, c->x25519_public) != KAV_OK) return KAV_PARAM_ERR;
    if (session_id_len != 0) std::memcpy(c->session_id, session_id, session_id_len);
    c->session_id_len = session_id_len;
    // The TLS named group number of x25519, matching the key pair just stored.
    c->share_group = 0x001d;
    return kav_tls13_client_send_client_hello(c, msg, len);
}

// Stores the ClientHello and P-256 key for a second flight ahead of time. It has to be called
// while the client is idle, so before the start, and a second script is refused once one is held.
// The message is copied, so the caller's buffer need not outlive the call.
kav_c_status_t kav_tls13_client_set_retry_client_hello(KavCTls13Client_t *c, const uint8_t *msg, size_t len,
                                                      const uint8_t *p256_private) {
    if (c == nullptr || c->phase != CLIENT_IDLE || msg == nullptr || len < 4 || p256_private == nullptr ||
        c->retry_client_hello != nullptr) {
        return KAV_PARAM_ERR;
    }
    c->retry_client_hello = static_cast<uint8_t *>(kav_mem_alloc(len));
    if (c->retry_client_hello == nullptr) {
        KavCLog(0, "TLS 1.3 client: unable to allocate the scripted second ClientHello\n");
        return KAV_MEM_ERR;
    }
    std::memcpy(c->retry_client_hello, msg, len);
    c->retry_client_hello_len = len;
    std::memcpy(c->p256_private, p256_private, 32);
    return KavCEcdhP256_derivePublicKey(c->p256_private, c->p256_public) == KAV_OK ? KAV_OK : KAV_PARAM_ERR;
}

// Only stores the values and raises the scripted flag; nothing is sent here. It is refused once a
// ClientHello has been counted.
kav_c_status_t kav_tls13_server_script_handshake(KavCTls13Server_t *s, const uint8_t *server_random,
                                                const uint8_t *x25519_private) {
    if (s == nullptr || server_random == nullptr || x25519_private == nullptr || s->phase != SERVER_WAIT_CLIENT_HELLO ||
        s->machine.client_hello_count != 0) {
        return KAV_PARAM_ERR;
    }
    std::memcpy(s->scripted_random, server_random, 32);
    std::memcpy(s->scripted_x25519_private, x25519_private, 32);
    s->scripted = true;
    return KAV_OK;
}
