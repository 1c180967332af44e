// kavCCoreLib/crypto/tls/KavCTls13TestHooks_internal.h
#pragma once
// Hooks that fix randoms, ephemeral keys and whole hello messages so that a
// handshake can be replayed byte for byte. They exist only where the
// KAV_TLS13_TEST_HOOKS definition is given (test programs); the product never
// contains them.
#if defined(KAV_TLS13_TEST_HOOKS)
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// Starts with a ClientHello built by the caller (the whole handshake message,
// at least 38 bytes): the random is taken from its bytes 6..37, the X25519
// public key derived from x25519_private, the session id copied. 8 unless
// the client is idle and the arguments are whole.
kav_c_status_t kav_tls13_client_start_with_client_hello(KavCTls13Client_t *client, const uint8_t *client_hello_message,
                                                        size_t client_hello_message_len, const uint8_t *x25519_private,
                                                        const uint8_t *session_id, size_t session_id_len);
// A second ClientHello (copied) and secp256r1 private key to send after a
// HelloRetryRequest instead of a built one. 8 unless idle and not yet set.
kav_c_status_t kav_tls13_client_set_retry_client_hello(KavCTls13Client_t *client, const uint8_t *client_hello_message,
                                                      size_t client_hello_message_len, const uint8_t *p256_private);
// Fixes the server random and x25519 private key of the next handshake;
// before the first ClientHello only.
kav_c_status_t kav_tls13_server_script_handshake(KavCTls13Server_t *server, const uint8_t *server_random,
                                                const uint8_t *x25519_private);
#endif
