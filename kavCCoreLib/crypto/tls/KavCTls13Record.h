// kavCCoreLib/crypto/tls/KavCTls13Record.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// TLS 1.3 records (RFC 8446 section 5): the 5-byte header, plaintext records
// and protected records whose body is the AEAD encryption of the content, its
// real type and zero padding. A cipher state holds one direction's key, IV and
// the number of its next record; traffic keys add the traffic secret so that
// KeyUpdate can move them to the next generation in place.
//
// Statuses: 0, 2 no memory, 3 output too small, 4 a limit exceeded (also a
// sequence number that has reached 2^64 - 1: the connection must end first),
// 8 bad arguments (also a record number other than the state's next one and
// an uninitialised state), 9 malformed record, 11 internal inconsistency,
// 22 unsupported suite or digest, 42 authentication failed. Opening a record
// whose content exceeds 2^14 bytes gives 4, so that the connection can end
// with record_overflow as RFC 8446 5.4 asks.

enum {
    KAV_TLS13_CONTENT_CHANGE_CIPHER_SPEC = 20,
    KAV_TLS13_CONTENT_ALERT = 21,
    KAV_TLS13_CONTENT_HANDSHAKE = 22,
    KAV_TLS13_CONTENT_APPLICATION_DATA = 23,
};

constexpr size_t KAV_TLS13_RECORD_HEADER_LEN = 5;
constexpr size_t KAV_TLS13_MAX_PLAINTEXT = 16384;
constexpr size_t KAV_TLS13_TAG_LEN = 16;
constexpr size_t KAV_TLS13_MAX_CIPHERTEXT_BODY = 16640;  // 2^14 + 256
constexpr size_t KAV_TLS13_MAX_RECORD = KAV_TLS13_RECORD_HEADER_LEN + KAV_TLS13_MAX_CIPHERTEXT_BODY;

typedef enum KavCTls13Aead {
    KAV_TLS13_AEAD_AES_128_GCM = 0,
    KAV_TLS13_AEAD_AES_256_GCM = 1,
    KAV_TLS13_AEAD_CHACHA20_POLY1305 = 2,
} KavCTls13Aead_t;

size_t KavCTls13Aead_keySize(KavCTls13Aead_t aead);  // 16, 32, 32; 0 for any other value

typedef struct KavCTls13RecordHeader {
    uint8_t content_type;
    uint16_t legacy_version;
    uint16_t length;
} KavCTls13RecordHeader_t;

typedef struct KavCTls13Record {
    KavCTls13RecordHeader_t header;
    const uint8_t *payload;  // into the encoded bytes
    size_t payload_len;
} KavCTls13Record_t;

typedef struct KavCTls13RecordCipherState {
    uint8_t key[32];  // key_len used, the rest zero
    uint8_t iv[12];
    uint64_t sequence_number;  // number of the next record
    size_t key_len;
    KavCTls13Aead_t aead;
    bool initialized;
    // The key expanded once for this direction (round keys and GHASH powers,
    // or the ChaCha20 key words); wiped with the state.
    union {
        KavCAesGcmKey_t aes;
        KavCChaCha20Poly1305Key_t chacha;
    } keyed;
} KavCTls13RecordCipherState_t;

typedef struct KavCTls13TrafficKeys {
    KavCTls13RecordCipherState_t record_state;  // first: usable wherever a cipher state is expected
    uint8_t traffic_secret[64];
    int32_t hash_algo;
    KavCHmacBackend_t backend;
    size_t traffic_secret_len;
    bool initialized;
} KavCTls13TrafficKeys_t;

kav_c_status_t KavCTls13RecordHeader_encode(const KavCTls13RecordHeader_t *header, uint8_t *out);
kav_c_status_t KavCTls13RecordHeader_decode(const uint8_t *encoded, KavCTls13RecordHeader_t *out_header);
kav_c_status_t KavCTls13Record_encode(const KavCTls13RecordHeader_t *header, const uint8_t *payload,
                                      size_t payload_len, uint8_t *out, size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13Record_decode(const uint8_t *encoded, size_t encoded_len, KavCTls13Record_t *out_record);

kav_c_status_t KavCTls13RecordCipherState_init(KavCTls13RecordCipherState_t *state, const uint8_t *key,
                                               size_t key_len, const uint8_t *iv, uint64_t initial_sequence_number);
kav_c_status_t KavCTls13RecordCipherState_initWithAead(KavCTls13RecordCipherState_t *state, KavCTls13Aead_t aead,
                                                       const uint8_t *key, size_t key_len, const uint8_t *iv,
                                                       uint64_t initial_sequence_number);
// Wipes the key and IV.
void KavCTls13RecordCipherState_wipe(KavCTls13RecordCipherState_t *state);

kav_c_status_t KavCTls13RecordCipherState_protect(KavCTls13RecordCipherState_t *state, uint8_t content_type,
                                                  uint64_t record_sequence_number, const uint8_t *plaintext,
                                                  size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                  uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCTls13RecordCipherState_unprotect(KavCTls13RecordCipherState_t *state, uint8_t content_type,
                                                    uint64_t record_sequence_number, const uint8_t *ciphertext,
                                                    size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                    const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCTls13RecordCipherState_protectInner(KavCTls13RecordCipherState_t *state,
                                                       uint64_t record_sequence_number, uint8_t inner_content_type,
                                                       const uint8_t *plaintext, size_t plaintext_len,
                                                       size_t padding_len, const uint8_t *aad, size_t aad_len,
                                                       uint8_t *out_ciphertext, size_t out_ciphertext_cap,
                                                       size_t *out_ciphertext_len, uint8_t *out_tag);
kav_c_status_t KavCTls13RecordCipherState_protectWireInner(KavCTls13RecordCipherState_t *state,
                                                           uint64_t record_sequence_number,
                                                           uint8_t inner_content_type, const uint8_t *plaintext,
                                                           size_t plaintext_len, size_t padding_len,
                                                           uint8_t *out_record, size_t out_record_cap,
                                                           size_t *out_record_len);
kav_c_status_t KavCTls13RecordCipherState_unprotectInner(KavCTls13RecordCipherState_t *state,
                                                         uint64_t record_sequence_number, const uint8_t *ciphertext,
                                                         size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                         const uint8_t *tag, uint8_t *out_plaintext,
                                                         size_t out_plaintext_cap, size_t *out_plaintext_len,
                                                         uint8_t *out_inner_content_type);
kav_c_status_t KavCTls13RecordCipherState_unprotectWireInner(KavCTls13RecordCipherState_t *state,
                                                             uint64_t record_sequence_number,
                                                             const uint8_t *encoded_record, size_t encoded_record_len,
                                                             uint8_t *out_plaintext, size_t out_plaintext_cap,
                                                             size_t *out_plaintext_len,
                                                             uint8_t *out_inner_content_type);

kav_c_status_t KavCTls13TrafficKeys_initWithBackendAndAead(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                                           KavCHmacBackend_t backend, const uint8_t *traffic_secret,
                                                           size_t traffic_secret_len, KavCTls13Aead_t aead,
                                                           uint64_t initial_sequence_number);
kav_c_status_t KavCTls13TrafficKeys_initWithBackendAndKeySize(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                                              KavCHmacBackend_t backend,
                                                              const uint8_t *traffic_secret,
                                                              size_t traffic_secret_len, size_t key_len,
                                                              uint64_t initial_sequence_number);
kav_c_status_t KavCTls13TrafficKeys_initWithBackend(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                                    KavCHmacBackend_t backend, const uint8_t *traffic_secret,
                                                    size_t traffic_secret_len, uint64_t initial_sequence_number);
kav_c_status_t KavCTls13TrafficKeys_init(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                         const uint8_t *traffic_secret, size_t traffic_secret_len,
                                         uint64_t initial_sequence_number);
// 0x1301 SHA-256 + AES-128-GCM, 0x1302 SHA-384 + AES-256-GCM, 0x1303 SHA-256 +
// ChaCha20-Poly1305; any other suite 22.
kav_c_status_t KavCTls13TrafficKeys_initForCipherSuite(KavCTls13TrafficKeys_t *keys, uint16_t cipher_suite,
                                                       const uint8_t *traffic_secret, size_t traffic_secret_len,
                                                       uint64_t initial_sequence_number);
// The traffic secret of the state's transcript
// (KavCTls13HandshakeState_deriveTrafficSecret) set up as traffic keys
// (KavCTls13TrafficKeys_initWithBackend).
kav_c_status_t KavCTls13HandshakeState_initTrafficKeys(const KavCTls13HandshakeState_t *state, int32_t hash_algo,
                                                       const uint8_t *secret, size_t secret_len, const char *label,
                                                       uint64_t initial_sequence_number,
                                                       KavCTls13TrafficKeys_t *out_traffic_keys);
kav_c_status_t KavCTls13HandshakeState_initTrafficKeysWithBackend(const KavCTls13HandshakeState_t *state,
                                                                  KavCHmacBackend_t backend, int32_t hash_algo,
                                                                  const uint8_t *secret, size_t secret_len,
                                                                  const char *label, uint64_t initial_sequence_number,
                                                                  KavCTls13TrafficKeys_t *out_traffic_keys);
kav_c_status_t KavCTls13TrafficKeys_update(KavCTls13TrafficKeys_t *keys);
kav_c_status_t KavCTls13TrafficKeys_updateWithBackend(KavCTls13TrafficKeys_t *keys, KavCHmacBackend_t backend);
// Wipes the keys, IV and secret and marks the keys unset.
void KavCTls13TrafficKeys_wipe(KavCTls13TrafficKeys_t *keys);

// One direction's next record, at the keys' own next number: what the
// connection and the handshake machine seal and open with. Sealing frames
// `content` as one protected record of `inner_content_type` without padding
// (out_record_cap at least content_len + 22); opening takes one whole record
// and gives its content and real type. Both refuse keys that are not set up
// (8) and pass on the cipher state's statuses.
kav_c_status_t KavCTls13TrafficKeys_sealRecord(KavCTls13TrafficKeys_t *keys, uint8_t inner_content_type,
                                               const uint8_t *content, size_t content_len, uint8_t *out_record,
                                               size_t out_record_cap, size_t *out_record_len);
kav_c_status_t KavCTls13TrafficKeys_openRecord(KavCTls13TrafficKeys_t *keys, const uint8_t *record, size_t record_len,
                                               uint8_t *out_content, size_t out_content_cap,
                                               size_t *out_content_len, uint8_t *out_inner_content_type);

kav_c_status_t KavCTls13TrafficKeys_protect(KavCTls13TrafficKeys_t *keys, uint8_t content_type,
                                            uint64_t record_sequence_number, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCTls13TrafficKeys_unprotect(KavCTls13TrafficKeys_t *keys, uint8_t content_type,
                                              uint64_t record_sequence_number, const uint8_t *ciphertext,
                                              size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                              const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCTls13TrafficKeys_protectInner(KavCTls13TrafficKeys_t *keys, uint64_t record_sequence_number,
                                                 uint8_t inner_content_type, const uint8_t *plaintext,
                                                 size_t plaintext_len, size_t padding_len, const uint8_t *aad,
                                                 size_t aad_len, uint8_t *out_ciphertext, size_t out_ciphertext_cap,
                                                 size_t *out_ciphertext_len, uint8_t *out_tag);
kav_c_status_t KavCTls13TrafficKeys_unprotectInner(KavCTls13TrafficKeys_t *keys, uint64_t record_sequence_number,
                                                   const uint8_t *ciphertext, size_t ciphertext_len,
                                                   const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                   uint8_t *out_plaintext, size_t out_plaintext_cap,
                                                   size_t *out_plaintext_len, uint8_t *out_inner_content_type);
