// kavCCoreLib/crypto/tls/KavCTls13Server_internal.h
#pragma once
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"

// The server engine's record, for the engine and for test code that scripts
// a reproducible handshake (the `scripted` fields are set only from there).

typedef enum ServerPhase {
    SERVER_WAIT_CLIENT_HELLO = 0,
    // Reached after a HelloRetryRequest. TLS 1.3 allows only one of those per handshake, so the
    // next ClientHello has to be usable.
    SERVER_WAIT_SECOND_CLIENT_HELLO = 1,
    // When client authentication is on, the client's Certificate and CertificateVerify also arrive
    // in this phase, ahead of its Finished.
    SERVER_WAIT_CLIENT_FINISHED = 2,
    SERVER_ESTABLISHED = 3,
} ServerPhase_t;

// Capacities of the fixed arrays below. chain_der and chain_der_len share one index and have to
// keep the same size.
enum { KAV_TLS13_SERVER_MAX_CHAIN = 8, KAV_TLS13_SERVER_MAX_ALPN = 8 };

struct KavCTls13Server {
    ServerPhase_t phase;
    KavCTls13Connection_t connection;
    KavCTls13HandshakeMachine_t machine;
    KavCTls13HandshakeState_t *handshake;
    uint8_t *chain_der[KAV_TLS13_SERVER_MAX_CHAIN];
    size_t chain_der_len[KAV_TLS13_SERVER_MAX_CHAIN];
    size_t chain_len;
    const KavCKeyPair_t *private_key;
    uint16_t cipher_suites[3];
    size_t cipher_suite_count;
    uint16_t groups[2];
    size_t group_count;
    char *alpn_protocols[KAV_TLS13_SERVER_MAX_ALPN];
    size_t alpn_protocol_count;
    KavCTls13ClientAuth_t client_auth;
    uint16_t group;
    uint16_t signature_scheme;
    bool hello_retry_sent;
    char *requested_server_name;
    const char *alpn_selected;
    uint8_t client_random[32];
    uint8_t session_id[32];
    // A TLS session id is at most 32 bytes and may be empty, so the length is kept beside the
    // array.
    size_t session_id_len;
    bool scripted;
    uint8_t scripted_random[32];
    uint8_t scripted_x25519_private[32];
    int32_t hash_algo;
    size_t hash_len;
    // TLS 1.3 suites hash with SHA-256 or SHA-384, so a secret takes 32 or 48 of these bytes.
    uint8_t client_application_secret[64];
};
