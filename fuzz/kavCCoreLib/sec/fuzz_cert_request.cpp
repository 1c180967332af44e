// Parses the input as a DER certificate request; what parses is checked
// against its own key, copied out, and must survive export and import
// unchanged. The seeds are requests of every key family, with and without
// DNS names, so mutations reach the signature check.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertRequest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool sameBytes(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KavCCertRequest_t *csr = nullptr;
    if (kav_cert_request_parse_inhouse_der(data, size, &csr) != KAV_OK) return 0;
    const bool verified = KavCCertRequest_verifySignature(csr);
    KavCCertSubject_t subject{};
    if (KavCCertRequest_getSubject(csr, &subject) == KAV_OK) KavCCertSubject_free(&subject);
    KavCKeyPair_t *key = nullptr;
    if (KavCCertRequest_getPublicKey(csr, &key) == KAV_OK) KavCKeyPair_destroy(key);

    uint8_t *pem = nullptr;
    size_t pem_len = 0;
    if (KavCCertRequest_exportPem(csr, &pem, &pem_len) != KAV_OK) abort();
    KavCCertRequest_t *back = nullptr;
    if (KavCCertRequest_importPem(pem, pem_len, &back) != KAV_OK) abort();
    kav_mem_free(pem);
    if (!sameBytes(csr->inhouse_csrinfo_der, csr->inhouse_csrinfo_der_len, back->inhouse_csrinfo_der,
                   back->inhouse_csrinfo_der_len) ||
        !sameBytes(csr->inhouse_spki_der, csr->inhouse_spki_der_len, back->inhouse_spki_der,
                   back->inhouse_spki_der_len) ||
        !sameBytes(csr->inhouse_signature, csr->inhouse_signature_len, back->inhouse_signature,
                   back->inhouse_signature_len) ||
        csr->signer_algo != back->signer_algo || csr->hash_algo != back->hash_algo ||
        KavCCertRequest_verifySignature(back) != verified) {
        abort();
    }
    KavCCertRequest_destroy(back);
    KavCCertRequest_destroy(csr);
    return 0;
}
