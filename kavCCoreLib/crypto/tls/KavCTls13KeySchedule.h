// kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/collection/KavCVector.h"
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// What a TLS 1.3 handshake accumulates and derives (RFC 8446 section 7.1):
// the transcript of every handshake message, the handshake state that owns it
// with the two randoms, and the stateless key schedule under them
// (HKDF-Extract, HKDF-Expand-Label, Derive-Secret). Digest ids: 23 SHA-256,
// 24 SHA-384 and, in the key schedule layer only, 25 SHA-512. Secrets go into
// caller buffers of at most 64 bytes; every intermediate secret is wiped.
//
// Statuses: 0, 2 no memory, 3 output too small, 4 a label field too long,
// 8 bad arguments, 22 unsupported digest; HMAC and HKDF statuses pass on.

typedef struct KavCTls13Transcript {
    KavCVector_t *bytes;  // element size 1
} KavCTls13Transcript_t;

// The struct holds a plain pointer to a transcript it owns, so copying it byte for byte leaves two
// states with one transcript. Pass the state by pointer and destroy it once.
typedef struct KavCTls13HandshakeState {
    KavCTls13Transcript_t *transcript;
    // TLS 1.3 feeds neither random into the key schedule as a separate input. They affect the
    // secrets only as bytes of the hello messages in the transcript, so storing one here does not
    // replace appending its message.
    uint8_t client_random[32];
    uint8_t server_random[32];
    size_t client_random_len;
    size_t server_random_len;
    bool initialized;
} KavCTls13HandshakeState_t;

// 64 is the length of a SHA-512 digest, the longest of the three. A longer digest would need this
// raised together with the plain 64-byte secret buffers in
// KavCTls13TrafficKeys_initWithBackendAndAead and KavCTls13TrafficKeys_updateWithBackend.
enum { KAV_TLS13_MAX_SECRET = 64 };

// The digest length of id 23..25, 0 for any other.
size_t KavCTls13_digestLength(int32_t hash_algo);

KavCTls13Transcript_t *KavCTls13Transcript_create(void);
void KavCTls13Transcript_destroy(KavCTls13Transcript_t **transcript);  // wipes; accepts null
// The bytes to add are whole handshake messages with their own four-byte header but without any
// record header. A false result must end the handshake: a transcript that lacks a message hashes
// differently from the peer's, and every later secret differs too.
bool KavCTls13Transcript_append(KavCTls13Transcript_t *transcript, const uint8_t *data, size_t data_len);
void KavCTls13Transcript_clear(KavCTls13Transcript_t *transcript);
size_t KavCTls13Transcript_length(const KavCTls13Transcript_t *transcript);
kav_c_status_t KavCTls13Transcript_hash(const KavCTls13Transcript_t *transcript, int32_t hash_algo,
                                        uint8_t *out_digest, size_t out_digest_cap, size_t *out_digest_len);

KavCTls13HandshakeState_t *KavCTls13HandshakeState_create(void);
void KavCTls13HandshakeState_destroy(KavCTls13HandshakeState_t **state);
bool KavCTls13HandshakeState_reset(KavCTls13HandshakeState_t *state);
bool KavCTls13HandshakeState_setClientRandom(KavCTls13HandshakeState_t *state, const uint8_t *random,
                                             size_t random_len);
bool KavCTls13HandshakeState_setServerRandom(KavCTls13HandshakeState_t *state, const uint8_t *random,
                                             size_t random_len);
bool KavCTls13HandshakeState_append(KavCTls13HandshakeState_t *state, const uint8_t *data, size_t data_len);
// A handshake message starts with a one-byte type, the place of expected_type, and a three-byte
// length. A Finished under SHA-256 is thus 0x14, then 0x00 0x00 0x20, then 32 bytes: 36 in all.
bool KavCTls13HandshakeState_appendMessage(KavCTls13HandshakeState_t *state, const uint8_t *encoded_message,
                                           size_t len, uint8_t expected_type);
void KavCTls13HandshakeState_clear(KavCTls13HandshakeState_t *state);
size_t KavCTls13HandshakeState_length(const KavCTls13HandshakeState_t *state);
kav_c_status_t KavCTls13HandshakeState_hash(const KavCTls13HandshakeState_t *state, int32_t hash_algo, uint8_t *out,
                                            size_t cap, size_t *out_len);
// output_len is the exact number of bytes wanted, not a capacity, which is why this form has no
// out_len.
kav_c_status_t KavCTls13HandshakeState_deriveSecret(const KavCTls13HandshakeState_t *state, int32_t hash_algo,
                                                    const uint8_t *secret, size_t secret_len, const char *label,
                                                    const uint8_t *context, size_t context_len, uint8_t *out,
                                                    size_t output_len);
// There is no context argument: the transcript held by the state supplies it. The result therefore
// depends on when the call is made, and one message too many or too few gives a secret the peer
// does not share.
kav_c_status_t KavCTls13HandshakeState_deriveTrafficSecret(const KavCTls13HandshakeState_t *state, int32_t hash_algo,
                                                           const uint8_t *secret, size_t secret_len,
                                                           const char *label, uint8_t *out_secret, size_t cap,
                                                           size_t *out_len);
// The backend selects who computes the HMAC, not what is computed, so both peers may use different
// ones and still agree.
kav_c_status_t KavCTls13HandshakeState_deriveTrafficSecretWithBackend(
    const KavCTls13HandshakeState_t *state, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *secret,
    size_t secret_len, const char *label, uint8_t *out_secret, size_t cap, size_t *out_len);
// In TLS 1.3 this secret depends on the PSK and the ECDHE secret but not on the messages, which
// come in only when traffic secrets are derived from it.
kav_c_status_t KavCTls13HandshakeState_deriveHandshakeSecret(const KavCTls13HandshakeState_t *state,
                                                             int32_t hash_algo, const uint8_t *psk, size_t psk_len,
                                                             const uint8_t *ecdhe_secret, size_t ecdhe_secret_len,
                                                             uint8_t *out, size_t cap, size_t *out_len);
kav_c_status_t KavCTls13HandshakeState_deriveHandshakeSecretWithBackend(
    const KavCTls13HandshakeState_t *state, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *psk,
    size_t psk_len, const uint8_t *ecdhe_secret, size_t ecdhe_secret_len, uint8_t *out, size_t cap, size_t *out_len);
// Call this when the transcript ends with ServerHello. Once EncryptedExtensions has been appended,
// the same inputs give other secrets. It starts from the PSK and ECDHE secret, so the handshake
// secret need not be derived first.
kav_c_status_t KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(
    const KavCTls13HandshakeState_t *state, int32_t hash_algo, const uint8_t *psk, size_t psk_len,
    const uint8_t *ecdhe_secret, size_t ecdhe_secret_len, uint8_t *out_client, size_t client_cap,
    size_t *out_client_len, uint8_t *out_server, size_t server_cap, size_t *out_server_len);
kav_c_status_t KavCTls13HandshakeState_deriveHandshakeTrafficSecretsWithBackend(
    const KavCTls13HandshakeState_t *state, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *psk,
    size_t psk_len, const uint8_t *ecdhe_secret, size_t ecdhe_secret_len, uint8_t *out_client, size_t client_cap,
    size_t *out_client_len, uint8_t *out_server, size_t server_cap, size_t *out_server_len);
// Call this when the transcript ends with the server's Finished and before any client message that
// follows it. handshake_secret is the result of deriveHandshakeSecret, not a handshake traffic
// secret, so the caller has to keep it until this point and wipe it afterwards.
kav_c_status_t KavCTls13HandshakeState_deriveApplicationTrafficSecrets(
    const KavCTls13HandshakeState_t *state, int32_t hash_algo, const uint8_t *handshake_secret,
    size_t handshake_secret_len, uint8_t *out_client, size_t client_cap, size_t *out_client_len, uint8_t *out_server,
    size_t server_cap, size_t *out_server_len);
kav_c_status_t KavCTls13HandshakeState_deriveApplicationTrafficSecretsWithBackend(
    const KavCTls13HandshakeState_t *state, KavCHmacBackend_t backend, int32_t hash_algo,
    const uint8_t *handshake_secret, size_t handshake_secret_len, uint8_t *out_client, size_t client_cap,
    size_t *out_client_len, uint8_t *out_server, size_t server_cap, size_t *out_server_len);
// base_key is the handshake traffic secret of the side that sends the Finished. The transcript
// must stop just before that Finished, since a message cannot cover itself. The verify data is one
// digest long: 32 bytes for id 23, 48 for id 24.
kav_c_status_t KavCTls13HandshakeState_computeFinished(const KavCTls13HandshakeState_t *state, int32_t hash_algo,
                                                       const uint8_t *base_key, size_t base_key_len,
                                                       uint8_t *out_verify_data, size_t cap, size_t *out_len);
kav_c_status_t KavCTls13HandshakeState_computeFinishedWithBackend(const KavCTls13HandshakeState_t *state,
                                                                  KavCHmacBackend_t backend, int32_t hash_algo,
                                                                  const uint8_t *base_key, size_t base_key_len,
                                                                  uint8_t *out_verify_data, size_t cap,
                                                                  size_t *out_len);
// Check a received Finished before appending it to the transcript, and pass the peer's base key,
// not one's own. The bool has no room for a reason, so a false result must end the handshake
// whatever caused it.
bool KavCTls13HandshakeState_verifyFinished(const KavCTls13HandshakeState_t *state, int32_t hash_algo,
                                            const uint8_t *base_key, size_t base_key_len,
                                            const uint8_t *expected_verify_data, size_t expected_len);
bool KavCTls13HandshakeState_verifyFinishedWithBackend(const KavCTls13HandshakeState_t *state,
                                                       KavCHmacBackend_t backend, int32_t hash_algo,
                                                       const uint8_t *base_key, size_t base_key_len,
                                                       const uint8_t *expected_verify_data, size_t expected_len);

// The output is one digest long whatever the input lengths are. In HKDF an empty salt equals a
// digest length of zero bytes, because HMAC pads a short key with zeros.
kav_c_status_t KavCTls13KeySchedule_extract(int32_t hash_algo, const uint8_t *salt, size_t salt_len,
                                            const uint8_t *input_key_material, size_t ikm_len, uint8_t *out_secret,
                                            size_t cap, size_t *out_len);
kav_c_status_t KavCTls13KeySchedule_extractWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                                       const uint8_t *salt, size_t salt_len,
                                                       const uint8_t *input_key_material, size_t ikm_len,
                                                       uint8_t *out_secret, size_t cap, size_t *out_len);
// The encoded HkdfLabel in a new buffer the caller frees with kav_mem_free.
kav_c_status_t KavCTls13KeySchedule_buildExpandLabel(const char *label, const uint8_t *context, size_t context_len,
                                                     size_t output_len, uint8_t **out_info, size_t *out_info_len);
// The length is part of the encoded label, so asking for 16 bytes does not give the first 16 of a
// 32-byte result. Callers pass the bare label, such as "key", without the "tls13 " prefix of the
// standard. For "key", no context and 16 bytes, the encoding is 2 + 1 + 9 + 1 = 13 bytes.
kav_c_status_t KavCTls13KeySchedule_expandLabel(int32_t hash_algo, const uint8_t *secret, size_t secret_len,
                                                const char *label, const uint8_t *context, size_t context_len,
                                                uint8_t *out, size_t output_len);
kav_c_status_t KavCTls13KeySchedule_expandLabelWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                                           const uint8_t *secret, size_t secret_len,
                                                           const char *label, const uint8_t *context,
                                                           size_t context_len, uint8_t *out, size_t output_len);
// transcript_hash is a finished digest, not the messages themselves. The secret that comes out is
// one digest long, so it can serve as the input secret of the next step.
kav_c_status_t KavCTls13KeySchedule_deriveSecret(int32_t hash_algo, const uint8_t *secret, size_t secret_len,
                                                 const char *label, const uint8_t *transcript_hash,
                                                 size_t transcript_hash_len, uint8_t *out_secret, size_t cap,
                                                 size_t *out_len);
kav_c_status_t KavCTls13KeySchedule_deriveSecretWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                                            const uint8_t *secret, size_t secret_len,
                                                            const char *label, const uint8_t *transcript_hash,
                                                            size_t transcript_hash_len, uint8_t *out_secret,
                                                            size_t cap, size_t *out_len);
