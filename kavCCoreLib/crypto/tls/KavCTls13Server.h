// kavCCoreLib/crypto/tls/KavCTls13Server.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

// The server side of a full TLS 1.3 handshake (RFC 8446) with an ephemeral
// key exchange, without sockets: no pre-shared keys, no tickets, no early
// data, at most one HelloRetryRequest. Not thread-safe.

typedef enum KavCTls13ClientAuth {
    KAV_TLS13_CLIENT_AUTH_NONE = 0,
    KAV_TLS13_CLIENT_AUTH_REQUESTED = 1,
    KAV_TLS13_CLIENT_AUTH_REQUIRED = 2,
} KavCTls13ClientAuth_t;

// Given to KavCTls13Server_create and not kept: the chain is copied as DER,
// the protocol names and pins are copied, the private key and the client
// trusted root are borrowed for the server's lifetime.
typedef struct KavCTls13ServerConfig {
    const KavCCertificate_t *const *certificate_chain;  // leaf first, 1..8
    size_t certificate_chain_len;
    const KavCKeyPair_t *private_key;
    const uint16_t *cipher_suites;  // preference order, or null and 0 for the default
    size_t cipher_suite_count;
    const uint16_t *groups;  // x25519 and/or secp256r1, or null and 0 for the default
    size_t group_count;
    const char *const *alpn_protocols;
    size_t alpn_protocol_count;
    const char *peer_label;  // the client's name in log lines
    KavCTls13ClientAuth_t client_auth;
    const uint8_t (*client_pinned_keys)[32];
    size_t client_pinned_key_count;
    const KavCCertificate_t *client_trusted_root;
} KavCTls13ServerConfig_t;

typedef struct KavCTls13Server KavCTls13Server_t;

kav_c_status_t KavCTls13Server_create(const KavCTls13ServerConfig_t *config, KavCTls13Server_t **out_server);
void KavCTls13Server_destroy(KavCTls13Server_t *server);  // accepts null
kav_c_status_t KavCTls13Server_receive(KavCTls13Server_t *server, const uint8_t *data, size_t data_len);
size_t KavCTls13Server_pendingOutput(const KavCTls13Server_t *server, const uint8_t **out_data);
void KavCTls13Server_consumeOutput(KavCTls13Server_t *server, size_t sent_len);
kav_c_status_t KavCTls13Server_write(KavCTls13Server_t *server, const uint8_t *data, size_t data_len);
size_t KavCTls13Server_read(KavCTls13Server_t *server, uint8_t *out, size_t cap);
// Decrypted application bytes waiting to be read.
size_t KavCTls13Server_readable(const KavCTls13Server_t *server);
kav_c_status_t KavCTls13Server_updateKeys(KavCTls13Server_t *server, bool request_peer_update);
kav_c_status_t KavCTls13Server_close(KavCTls13Server_t *server);
bool KavCTls13Server_isEstablished(const KavCTls13Server_t *server);
bool KavCTls13Server_isFailed(const KavCTls13Server_t *server);
bool KavCTls13Server_isPeerClosed(const KavCTls13Server_t *server);
uint8_t KavCTls13Server_alertSent(const KavCTls13Server_t *server);
uint8_t KavCTls13Server_alertReceived(const KavCTls13Server_t *server);
uint16_t KavCTls13Server_cipherSuite(const KavCTls13Server_t *server);
uint16_t KavCTls13Server_group(const KavCTls13Server_t *server);
bool KavCTls13Server_helloRetrySent(const KavCTls13Server_t *server);
const char *KavCTls13Server_requestedServerName(const KavCTls13Server_t *server);
const char *KavCTls13Server_alpnProtocol(const KavCTls13Server_t *server);
bool KavCTls13Server_isClientAuthenticated(const KavCTls13Server_t *server);
bool KavCTls13Server_clientPinIndex(const KavCTls13Server_t *server, size_t *out_index);
const KavCCertificate_t *KavCTls13Server_clientCertificate(const KavCTls13Server_t *server);
