// kavCCoreLib/crypto/tls/KavCTls13Certificate.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

// The TLS 1.3 authentication messages (RFC 8446 4.3.2, 4.4.2, 4.4.3):
// Certificate, CertificateRequest and CertificateVerify codecs, the choice of
// a signature scheme for the own key, and signing and verifying the
// CertificateVerify content. Decoders point into the caller's bytes.

typedef struct KavCTls13CertificateEntry {
    // Points at the bytes of one certificate. On the sending side the client fills it with its
    // exported DER, which it keeps alive until the message has been encoded.
    const uint8_t *certificate_data;
    size_t certificate_data_len;
    // Extensions of this one certificate, not of the whole message. The client sends none and
    // passes null with length 0.
    const uint8_t *extensions;
    size_t extensions_len;
} KavCTls13CertificateEntry_t;

typedef struct KavCTls13CertificateMessage {
    // Empty in the client's own Certificate message, which passes null with length 0 to the
    // encoder.
    const uint8_t *request_context;
    size_t request_context_len;
    const KavCTls13CertificateEntry_t *entries;  // the caller's array
    // Zero is a valid count: the client sends an empty list when it was asked for a certificate
    // but has none to offer.
    size_t entry_count;
} KavCTls13CertificateMessage_t;

typedef struct KavCTls13CertificateRequest {
    const uint8_t *request_context;
    size_t request_context_len;
    // The client hands this pair directly to KavCTls13Extension_find to look up
    // signature_algorithms, so it must stay in the wire form of an extension list.
    const uint8_t *extensions;
    size_t extensions_len;
} KavCTls13CertificateRequest_t;

typedef struct KavCTls13CertificateVerify {
    uint16_t signature_scheme;
    // Borrowed from the decoder's input, so it is valid only as long as those bytes are.
    const uint8_t *signature;
    size_t signature_len;
} KavCTls13CertificateVerify_t;

// The values are the wire code points: 0x0403 travels as the bytes 04 03. The client's
// signature_algorithms body spells out the same six by hand, so a scheme added here has to be
// added there as well.
enum {
    KAV_TLS13_SIG_ECDSA_SECP256R1_SHA256 = 0x0403,
    KAV_TLS13_SIG_ECDSA_SECP384R1_SHA384 = 0x0503,
    KAV_TLS13_SIG_RSA_PSS_RSAE_SHA256 = 0x0804,
    KAV_TLS13_SIG_RSA_PSS_RSAE_SHA384 = 0x0805,
    KAV_TLS13_SIG_RSA_PSS_RSAE_SHA512 = 0x0806,
    KAV_TLS13_SIG_ED25519 = 0x0807,
};

// Each side signs under its own context string, so a signature made for one role does not verify
// for the other.
#define KAV_TLS13_SERVER_CV_CONTEXT "TLS 1.3, server CertificateVerify"
#define KAV_TLS13_CLIENT_CV_CONTEXT "TLS 1.3, client CertificateVerify"

// An encoded body takes 1 byte of context length, the context, 3 bytes of list length and, for
// each entry, 3 + certificate + 2 + extensions bytes. One 1000-byte certificate with no context or
// extensions needs 1 + 3 + 1005 = 1009 bytes of out_cap.
kav_c_status_t KavCTls13Certificate_encode(const uint8_t *request_context, size_t request_context_len,
                                           const KavCTls13CertificateEntry_t *entries, size_t entry_count,
                                           uint8_t *out, size_t out_cap, size_t *out_len);
// The result refers both to the encoded bytes and to the entries array, so the caller has to keep
// the two alive while it uses out_message.
kav_c_status_t KavCTls13Certificate_decode(const uint8_t *encoded, size_t encoded_len,
                                           KavCTls13CertificateEntry_t *entries, size_t entries_cap,
                                           KavCTls13CertificateMessage_t *out_message);
kav_c_status_t KavCTls13CertificateRequest_encode(const uint8_t *request_context, size_t request_context_len,
                                                  const uint8_t *extensions, size_t extensions_len, uint8_t *out,
                                                  size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13CertificateRequest_decode(const uint8_t *encoded, size_t encoded_len,
                                                  KavCTls13CertificateRequest_t *out_request);
// The body is 2 bytes of scheme, 2 bytes of signature length and the signature, so a 256-byte
// signature encodes to 260 bytes.
kav_c_status_t KavCTls13CertificateVerify_encode(uint16_t signature_scheme, const uint8_t *signature,
                                                 size_t signature_len, uint8_t *out, size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13CertificateVerify_decode(const uint8_t *encoded, size_t encoded_len,
                                                 KavCTls13CertificateVerify_t *out_verify);
// The first scheme of our preference order that the key can produce and the
// peer's signature_algorithms body lists; 9 for a malformed list, 22 for none.
kav_c_status_t KavCTls13CertificateVerify_selectScheme(const KavCKeyPair_t *private_key,
                                                       const uint8_t *peer_signature_algorithms, size_t len,
                                                       uint16_t *out_signature_scheme);
// The signature in a new buffer freed with kav_mem_free.
kav_c_status_t KavCTls13CertificateVerify_sign(const KavCKeyPair_t *private_key, uint16_t signature_scheme,
                                               const char *context_string, const uint8_t *transcript_hash,
                                               size_t transcript_hash_len, uint8_t **out_signature,
                                               size_t *out_signature_len);
// Needs the same scheme, context string and transcript hash that went into signing. The result is
// a plain bool, so a caller cannot tell a wrong signature from any other cause of failure.
bool KavCTls13CertificateVerify_verify(const KavCCertificate_t *certificate, uint16_t signature_scheme,
                                       const char *context_string, const uint8_t *transcript_hash,
                                       size_t transcript_hash_len, const uint8_t *signature, size_t signature_len);
// The same check against a public key already at hand.
bool KavCTls13CertificateVerify_verifyWithKey(const KavCKeyPair_t *public_key, uint16_t signature_scheme,
                                              const char *context_string, const uint8_t *transcript_hash,
                                              size_t transcript_hash_len, const uint8_t *signature,
                                              size_t signature_len);
// The client calls this while it is being created, on the first certificate of its chain, so that
// a mismatched pair is refused before a handshake starts.
bool KavCTls13Certificate_keyMatchesCertificate(const KavCKeyPair_t *private_key, const KavCCertificate_t *certificate);
// True for the six schemes handled here.
bool KavCTls13SignatureScheme_isKnown(uint16_t signature_scheme);
