// kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"

// The referee of one TLS 1.3 handshake, shared by both roles: every message
// sent or received is checked against the phase, its payload is checked, the
// peer's certificate is authenticated (pinned keys, trusted roots, the
// application's verifier), the peer's CertificateVerify and Finished are
// verified and the transcript is kept. A refusal records the alert to send
// (last_error) for the role to fail the connection with.
//
// The application's verifier can veto a peer that passed the configured pin
// or root check, but cannot accept one that failed it; only when neither pins
// nor roots are configured is it the sole authority.

typedef enum KavCTls13HandshakeRole { KAV_TLS13_HANDSHAKE_CLIENT = 1, KAV_TLS13_HANDSHAKE_SERVER = 2 } KavCTls13HandshakeRole_t;

typedef enum KavCTls13HandshakePhase {
    KAV_TLS13_HANDSHAKE_PHASE_INITIAL = 0,
    KAV_TLS13_HANDSHAKE_PHASE_WAIT_SERVER_HELLO = 1,
    KAV_TLS13_HANDSHAKE_PHASE_WAIT_ENCRYPTED_EXTENSIONS = 2,
    KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE = 3,
    KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE_VERIFY = 4,
    KAV_TLS13_HANDSHAKE_PHASE_WAIT_PEER_FINISHED = 5,
    KAV_TLS13_HANDSHAKE_PHASE_WAIT_CLIENT_FINISHED = 6,
    KAV_TLS13_HANDSHAKE_PHASE_ESTABLISHED = 7,
    KAV_TLS13_HANDSHAKE_PHASE_FAILED = 8,
} KavCTls13HandshakePhase_t;

// leaf, intermediates, their count, true when the configured root or pin
// check passed, user data; true accepts the peer.
typedef bool (*KavCTls13PeerVerifyFn_t)(const KavCCertificate_t *leaf, const KavCCertificate_t *const *intermediates,
                                        size_t intermediate_count, bool check_passed, void *userdata);

enum { KAV_TLS13_MAX_PINS = 16, KAV_TLS13_MAX_INTERMEDIATES = 15 };

typedef struct KavCTls13HandshakeMachine {
    KavCTls13HandshakeRole_t role;
    KavCTls13HandshakePhase_t phase;
    uint16_t cipher_suite;
    uint16_t offered_cipher_suites[4];
    size_t offered_cipher_suite_count;
    uint8_t last_error;
    const KavCCertificate_t *peer_certificate;
    KavCCertificate_t *owned_peer_certificate;
    KavCCertificate_t *owned_peer_intermediates[KAV_TLS13_MAX_INTERMEDIATES];
    size_t owned_peer_intermediate_count;
    const KavCCertificate_t *const *trusted_root_certificates;
    size_t trusted_root_count;
    const KavCCertificate_t *single_trusted_root;
    KavCTls13PeerVerifyFn_t peer_verify;
    void *peer_verify_userdata;
    uint8_t finished_key[64];
    size_t finished_key_len;
    bool finished_key_configured;
    uint8_t pinned_spki_sha256[KAV_TLS13_MAX_PINS][32];
    size_t pinned_spki_count;
    size_t matched_pin_index;
    bool peer_finished_received;
    bool certificate_request_sent;
    bool certificate_request_seen;
    bool client_certificate_sent;
    bool client_certificate_verify_sent;
    bool client_certificate_received;
    bool client_certificate_was_empty;
    bool client_certificate_verify_received;
    bool client_auth_required;
    bool hello_retry_seen;
    uint16_t hello_retry_cipher_suite;
    unsigned int client_hello_count;
    bool peer_certificate_authenticated;
    bool peer_certificate_verify_ok;
    bool peer_finished_verified;
    const char *expected_host_name;  // client with roots: the name the leaf must carry (borrowed)
} KavCTls13HandshakeMachine_t;

void KavCTls13HandshakeMachine_init(KavCTls13HandshakeMachine_t *machine, KavCTls13HandshakeRole_t role);
kav_c_status_t KavCTls13HandshakeMachine_setPinnedPeerPublicKeySha256(KavCTls13HandshakeMachine_t *machine,
                                                                      const uint8_t *spki_sha256);
kav_c_status_t KavCTls13HandshakeMachine_setPinnedPeerPublicKeys(KavCTls13HandshakeMachine_t *machine,
                                                                 const uint8_t (*pins)[32], size_t count);
kav_c_status_t KavCTls13HandshakeMachine_setTrustedRootCertificate(KavCTls13HandshakeMachine_t *machine,
                                                                   const KavCCertificate_t *root);
kav_c_status_t KavCTls13HandshakeMachine_setTrustedRootCertificates(KavCTls13HandshakeMachine_t *machine,
                                                                    const KavCCertificate_t *const *roots,
                                                                    size_t count);
kav_c_status_t KavCTls13HandshakeMachine_setPeerVerifier(KavCTls13HandshakeMachine_t *machine,
                                                         KavCTls13PeerVerifyFn_t verify, void *userdata);
kav_c_status_t KavCTls13HandshakeMachine_setClientAuthRequired(KavCTls13HandshakeMachine_t *machine, bool required);
kav_c_status_t KavCTls13HandshakeMachine_setCipherSuiteOffers(KavCTls13HandshakeMachine_t *machine,
                                                              const uint16_t *cipher_suites, size_t count);
kav_c_status_t KavCTls13HandshakeMachine_setCipherSuite(KavCTls13HandshakeMachine_t *machine, uint16_t suite);
kav_c_status_t KavCTls13HandshakeMachine_setFinishedKey(KavCTls13HandshakeMachine_t *machine, const uint8_t *key,
                                                        size_t len);
kav_c_status_t KavCTls13HandshakeMachine_setPeerCertificate(KavCTls13HandshakeMachine_t *machine,
                                                            const KavCCertificate_t *certificate);
kav_c_status_t KavCTls13HandshakeMachine_setPeerCertificateDer(KavCTls13HandshakeMachine_t *machine,
                                                               const uint8_t *der, size_t der_len);
void KavCTls13HandshakeMachine_clearPeerCertificate(KavCTls13HandshakeMachine_t *machine);
// Wipes the Finished key and forgets everything; owned certificates are freed.
void KavCTls13HandshakeMachine_deinit(KavCTls13HandshakeMachine_t *machine);

kav_c_status_t KavCTls13HandshakeMachine_processSentMessage(KavCTls13HandshakeMachine_t *machine,
                                                            KavCTls13HandshakeState_t *state,
                                                            const uint8_t *encoded_message, size_t len);
kav_c_status_t KavCTls13HandshakeMachine_processReceivedMessage(KavCTls13HandshakeMachine_t *machine,
                                                                KavCTls13HandshakeState_t *state,
                                                                const uint8_t *encoded_message, size_t len);
kav_c_status_t KavCTls13HandshakeMachine_selectCipherSuite(KavCTls13HandshakeMachine_t *machine, uint16_t suite);
kav_c_status_t KavCTls13HandshakeMachine_processHelloRetryRequest(KavCTls13HandshakeMachine_t *machine,
                                                                  KavCTls13HandshakeState_t *state,
                                                                  const uint8_t *encoded_message, size_t len);
kav_c_status_t KavCTls13HandshakeMachine_processSentHelloRetryRequest(KavCTls13HandshakeMachine_t *machine,
                                                                      KavCTls13HandshakeState_t *state,
                                                                      const uint8_t *encoded_message, size_t len);
// Single-record use (the roles go through the connection core instead):
// opens one protected record with the receiving keys at their next number,
// which must hold exactly one handshake message (inner type handshake, else
// 9), and checks that message as received; its bytes are left in plaintext.
kav_c_status_t KavCTls13HandshakeMachine_processReceivedRecord(KavCTls13HandshakeMachine_t *machine,
                                                               KavCTls13HandshakeState_t *state,
                                                               KavCTls13TrafficKeys_t *receiving_keys,
                                                               const uint8_t *encoded_record, size_t len,
                                                               uint8_t *plaintext, size_t plaintext_cap);
// Checks a whole handshake message as sent, seals it as one record of inner
// type handshake with the sending keys at their next number, then notes it
// and appends it to the transcript. A message the phase refuses is not sealed.
kav_c_status_t KavCTls13HandshakeMachine_processSentRecord(KavCTls13HandshakeMachine_t *machine,
                                                           KavCTls13HandshakeState_t *state,
                                                           KavCTls13TrafficKeys_t *sending_keys,
                                                           const uint8_t *encoded_message, size_t len,
                                                           uint8_t *out_record, size_t out_record_cap,
                                                           size_t *out_record_len);
kav_c_status_t KavCTls13HandshakeMachine_noteSent(KavCTls13HandshakeMachine_t *machine, uint8_t type);
kav_c_status_t KavCTls13HandshakeMachine_noteReceived(KavCTls13HandshakeMachine_t *machine, uint8_t type);
kav_c_status_t KavCTls13HandshakeMachine_noteSentMessage(KavCTls13HandshakeMachine_t *machine,
                                                         const uint8_t *encoded_message, size_t len);
kav_c_status_t KavCTls13HandshakeMachine_noteReceivedMessage(KavCTls13HandshakeMachine_t *machine,
                                                             const uint8_t *encoded_message, size_t len);

bool KavCTls13HandshakeMachine_isImplementedCipherSuite(uint16_t suite);
uint16_t KavCTls13HandshakeMachine_cipherSuite(const KavCTls13HandshakeMachine_t *machine);
uint8_t KavCTls13HandshakeMachine_lastError(const KavCTls13HandshakeMachine_t *machine);
void KavCTls13HandshakeMachine_clearLastError(KavCTls13HandshakeMachine_t *machine);
bool KavCTls13HandshakeMachine_helloRetrySeen(const KavCTls13HandshakeMachine_t *machine);
bool KavCTls13HandshakeMachine_clientAuthRequested(const KavCTls13HandshakeMachine_t *machine);
const KavCCertificate_t *KavCTls13HandshakeMachine_peerCertificate(const KavCTls13HandshakeMachine_t *machine);
bool KavCTls13HandshakeMachine_isPeerAuthenticated(const KavCTls13HandshakeMachine_t *machine);
bool KavCTls13HandshakeMachine_matchedPinIndex(const KavCTls13HandshakeMachine_t *machine, size_t *out_index);
bool KavCTls13HandshakeMachine_isFlightComplete(const KavCTls13HandshakeMachine_t *machine);
bool KavCTls13HandshakeMachine_isEstablished(const KavCTls13HandshakeMachine_t *machine);
kav_c_status_t KavCTls13HandshakeMachine_hashAlgorithm(const KavCTls13HandshakeMachine_t *machine, int32_t *out);
kav_c_status_t KavCTls13HandshakeMachine_encodeLastAlert(const KavCTls13HandshakeMachine_t *machine, uint8_t *out,
                                                         size_t cap, size_t *out_len);
kav_c_status_t KavCTls13HandshakeMachine_initTrafficKeys(const KavCTls13HandshakeMachine_t *machine,
                                                         const uint8_t *base_secret, size_t len,
                                                         const char *traffic_label, uint64_t initial_sequence_number,
                                                         KavCTls13TrafficKeys_t *out_traffic_keys);
// The pin of a certificate: SHA-256 of its public key's SubjectPublicKeyInfo DER.
kav_c_status_t KavCTls13HandshakeMachine_computePublicKeyPinSha256(const KavCCertificate_t *certificate,
                                                                   uint8_t *out);
bool KavCTls13HandshakeMachine_verifyCertificateVerify(const KavCTls13HandshakeMachine_t *machine,
                                                       const KavCCertificate_t *certificate,
                                                       const char *context_string, const uint8_t *transcript_hash,
                                                       size_t transcript_hash_len, const uint8_t *encoded_message,
                                                       size_t len);
