// kavCCoreLib/crypto/tls/KavCTls13Client.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

// The client side of a full TLS 1.3 handshake (RFC 8446), without sockets:
// created from a configuration, started (which queues a ClientHello), fed the
// bytes that arrive and asked for the bytes to send. It offers the three
// TLS 1.3 AEAD suites, one key share (x25519 first, secp256r1 only when a
// HelloRetryRequest asks for it), no pre-shared keys, no early data and no
// ALPN. The server must prove its identity; it is judged by a pinned key,
// trusted roots and/or the application's verifier. Not thread-safe.

// The caller's; read only during KavCTls13Client_create.
typedef struct KavCTls13ClientConfig {
    const char *server_name;            // sent as server_name unless an address; used in log lines
    const uint8_t *pinned_spki_sha256;  // 32 bytes, or null
    const KavCCertificate_t *trusted_root;
    const KavCCertificate_t *const *trusted_roots;
    size_t trusted_root_count;
    KavCTls13PeerVerifyFn_t peer_verify;
    void *peer_verify_userdata;
    const KavCCertificate_t *const *certificate_chain;  // own chain, leaf first, or null
    size_t certificate_chain_len;                       // 0..8
    const KavCKeyPair_t *private_key;                   // borrowed for the client's lifetime
} KavCTls13ClientConfig_t;

typedef struct KavCTls13Client KavCTls13Client_t;

kav_c_status_t KavCTls13Client_create(const KavCTls13ClientConfig_t *config, KavCTls13Client_t **out_client);
kav_c_status_t KavCTls13Client_start(KavCTls13Client_t *client);
kav_c_status_t KavCTls13Client_receive(KavCTls13Client_t *client, const uint8_t *data, size_t data_len);
size_t KavCTls13Client_pendingOutput(const KavCTls13Client_t *client, const uint8_t **out_data);
void KavCTls13Client_consumeOutput(KavCTls13Client_t *client, size_t sent_len);
kav_c_status_t KavCTls13Client_write(KavCTls13Client_t *client, const uint8_t *data, size_t data_len);
size_t KavCTls13Client_read(KavCTls13Client_t *client, uint8_t *out, size_t cap);
// Decrypted application bytes waiting to be read.
size_t KavCTls13Client_readable(const KavCTls13Client_t *client);
kav_c_status_t KavCTls13Client_updateKeys(KavCTls13Client_t *client, bool request_peer_update);
kav_c_status_t KavCTls13Client_close(KavCTls13Client_t *client);
bool KavCTls13Client_isEstablished(const KavCTls13Client_t *client);
bool KavCTls13Client_isFailed(const KavCTls13Client_t *client);
bool KavCTls13Client_isPeerClosed(const KavCTls13Client_t *client);
uint8_t KavCTls13Client_alertSent(const KavCTls13Client_t *client);
uint8_t KavCTls13Client_alertReceived(const KavCTls13Client_t *client);
uint16_t KavCTls13Client_cipherSuite(const KavCTls13Client_t *client);
bool KavCTls13Client_clientAuthRequested(const KavCTls13Client_t *client);
bool KavCTls13Client_clientCertificateSent(const KavCTls13Client_t *client);
void KavCTls13Client_destroy(KavCTls13Client_t *client);  // accepts null
