// kavCCoreLib/crypto/tls/KavCTls13Client_internal.h
#pragma once
#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"

// The client engine's record, for the engine itself and for test code that
// scripts a handshake (randoms and key shares fixed in advance).

typedef enum ClientPhase {
    CLIENT_IDLE = 0,
    CLIENT_WAIT_SERVER_HELLO = 1,
    CLIENT_WAIT_SERVER_FLIGHT = 2,
    CLIENT_ESTABLISHED = 3,
} ClientPhase_t;

enum { KAV_TLS13_MAX_CHAIN = 8 };

struct KavCTls13Client {
    ClientPhase_t phase;
    KavCTls13Connection_t connection;
    char *server_name;
    bool send_server_name;
    bool pinned;
    uint8_t pinned_spki_sha256[32];
    const KavCCertificate_t *trusted_root;
    KavCTls13HandshakeMachine_t machine;
    KavCTls13HandshakeState_t *handshake;
    uint8_t client_random[32];
    uint8_t session_id[32];
    size_t session_id_len;
    uint16_t share_group;
    uint8_t x25519_private[32];
    uint8_t x25519_public[32];
    uint8_t p256_private[32];
    uint8_t p256_public[64];
    uint8_t *retry_client_hello;
    size_t retry_client_hello_len;
    uint8_t *chain_der[KAV_TLS13_MAX_CHAIN];
    size_t chain_der_len[KAV_TLS13_MAX_CHAIN];
    size_t chain_len;
    const KavCKeyPair_t *private_key;
    uint16_t signature_scheme;
    bool will_send_certificate;
    int32_t hash_algo;
    size_t hash_len;
    uint8_t handshake_secret[64];
    uint8_t client_handshake_secret[64];
    uint16_t offered_extensions[64];  // types in the last ClientHello sent
    size_t offered_extension_count;
};

// Notes a whole ClientHello with the machine, queues it and moves to
// CLIENT_WAIT_SERVER_HELLO.
kav_c_status_t kav_tls13_client_send_client_hello(KavCTls13Client_t *client, const uint8_t *message,
                                                  size_t message_len);
