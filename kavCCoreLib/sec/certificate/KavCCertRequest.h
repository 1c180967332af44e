// kavCCoreLib/sec/certificate/KavCCertRequest.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h"

#include <cstddef>
#include <cstdint>

// PKCS#10 certificate signing requests (RFC 2986): made from a key pair with
// a subject and optional DNS names, read from PEM, written back as PEM, and
// the accessors certificate issuing needs. A request object always holds
// what the parser extracted, also when it was made here: creation encodes
// and signs the DER and then parses it.
//
// Names are written in the string type of their attribute (the country as
// a PrintableString of two characters, everything else as UTF8String) and
// DNS names as IA5 text; a value that does not fit is refused rather than
// written as invalid DER. Parsing checks the shape only; issuing verifies
// the signature (KavCCertRequest_verifySignature) before it trusts a
// request. A request does not change after it is made.

typedef enum KavCCertRequestBackend : uint32_t {
    KAV_CERT_REQUEST_BACKEND_OPENSSL = 0,
    KAV_CERT_REQUEST_BACKEND_INHOUSE = 1,
} KavCCertRequestBackend_t;

typedef struct KavCCertRequest {
    KavCCertRequestBackend_t backend;
    KavCCertSubject_t inhouse_subject;
    uint8_t *inhouse_spki_der;  // the whole SubjectPublicKeyInfo element
    size_t inhouse_spki_der_len;
    uint8_t *inhouse_csrinfo_der;  // the whole CertificationRequestInfo: the signed bytes
    size_t inhouse_csrinfo_der_len;
    KavCX509SignerAlgo_t signer_algo;
    int32_t hash_algo;  // 23, 24 or 25 (25 for Ed25519)
    uint8_t *inhouse_signature;
    size_t inhouse_signature_len;
} KavCCertRequest_t;

// hash_algo 23, 24 or 25 for RSA and EC keys (ignored for Ed25519); the key
// must hold its private half. KAV_PARAM_ERR for null arguments, a subject
// without common name, a name or DNS name that does not fit its type.
kav_c_status_t KavCCertRequest_create(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                                      const char *const *dns_names, size_t dns_name_count, int32_t hash_algo,
                                      KavCCertRequest_t **out_csr);
kav_c_status_t KavCCertRequest_createWithBackend(KavCCertRequestBackend_t backend, const KavCKeyPair_t *keypair,
                                                 const KavCCertSubject_t *subject, const char *const *dns_names,
                                                 size_t dns_name_count, int32_t hash_algo,
                                                 KavCCertRequest_t **out_csr);
// The first PEM block, which must be labelled "CERTIFICATE REQUEST" or "NEW
// CERTIFICATE REQUEST" (else KAV_PEM_FORMAT_ERR). KAV_UNSUPPORTED for a
// signature algorithm other than PKCS#1 v1.5, ECDSA (SHA-256/384/512) and
// Ed25519.
kav_c_status_t KavCCertRequest_importPem(const uint8_t *pem, size_t pem_len, KavCCertRequest_t **out_csr);
kav_c_status_t KavCCertRequest_importPemWithBackend(KavCCertRequestBackend_t backend, const uint8_t *pem,
                                                    size_t pem_len, KavCCertRequest_t **out_csr);
// PEM "CERTIFICATE REQUEST" in a new buffer (kav_mem_free).
kav_c_status_t KavCCertRequest_exportPem(const KavCCertRequest_t *csr, uint8_t **out_pem, size_t *out_pem_len);
// A deep copy the caller frees with KavCCertSubject_free.
kav_c_status_t KavCCertRequest_getSubject(const KavCCertRequest_t *csr, KavCCertSubject_t *out_subject);
// A new public-only key pair.
kav_c_status_t KavCCertRequest_getPublicKey(const KavCCertRequest_t *csr, KavCKeyPair_t **out_keypair);
// Whether the request's own key verifies its signature.
bool KavCCertRequest_verifySignature(const KavCCertRequest_t *csr);
void KavCCertRequest_destroy(KavCCertRequest_t *csr);  // accepts null

// The DER parser behind the PEM import (shape only, no signature check):
// version 0, SEQUENCEs where RFC 2986 has them, nothing after the request
// or inside it beyond its fields; KAV_PARAM_ERR for anything else.
kav_c_status_t kav_cert_request_parse_inhouse_der(const uint8_t *der, size_t der_len, KavCCertRequest_t **out_csr);
