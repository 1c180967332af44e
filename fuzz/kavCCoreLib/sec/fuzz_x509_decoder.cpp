// Decodes the input as a certificate and, when it decodes, asks the
// certificate object everything a TLS peer's certificate is asked: fields,
// lists, its key (whose re-encoding must import to the same bytes), a
// signature check against itself and host-name matches. Nothing may read
// outside the input or leak.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkKey(const KavCCertificate_t *cert) {
    KavCKeyPair_t *key = nullptr;
    if (KavCCertificate_getPublicKey(cert, &key) != KAV_OK) return;
    uint8_t *spki = nullptr;
    size_t len = 0;
    if (kav_keypair_get_spki_der(key, &spki, &len) == KAV_OK) {
        KavCKeyPair_t *again = nullptr;
        uint8_t *spki2 = nullptr;
        size_t len2 = 0;
        // The canonical form is a fixed point: what was written reads back
        // and writes the same bytes again.
        if (_kav_keypair_import_spki_der(spki, len, &again) != KAV_OK ||
            kav_keypair_get_spki_der(again, &spki2, &len2) != KAV_OK || len2 != len ||
            std::memcmp(spki, spki2, len) != 0) {
            abort();
        }
        kav_mem_free(spki2);
        KavCKeyPair_destroy(again);
        kav_mem_free(spki);
    }
    KavCKeyPair_destroy(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KavCCertificate_t *cert = nullptr;
    if (KavCCertificate_importDer(data, size, &cert) != KAV_OK) return 0;
    const KavCX509Decoder_t *dec = cert->inhouse_dec;
    if (dec->tbs_der < dec->der || dec->tbs_der + dec->tbs_der_len > dec->der + dec->der_len) abort();
    KavCCertSubject_t s;
    if (KavCCertificate_getSubject(cert, &s) == KAV_OK) KavCCertSubject_free(&s);
    if (KavCCertificate_getIssuer(cert, &s) == KAV_OK) KavCCertSubject_free(&s);
    uint8_t serial[64];
    size_t serial_len = 0;
    (void)KavCCertificate_getSerial(cert, serial, sizeof serial, &serial_len);
    char **items = nullptr;
    size_t count = 0;
    kav_c_status_t (*const lists[])(const KavCCertificate_t *, char ***, size_t *) = {
        KavCCertificate_getExtKeyUsage,  KavCCertificate_getPolicies,      KavCCertificate_getSanEmails,
        KavCCertificate_getSanUris,      KavCCertificate_getCrlDistributionPoints, KavCCertificate_getOcspUris,
        KavCCertificate_getCaIssuerUris, KavCCertificate_getUnhandledCriticalExtensions,
    };
    for (auto get : lists) {
        if (get(cert, &items, &count) == KAV_OK) KavCCertProfile_freeStringList(items, count);
    }
    checkKey(cert);
    (void)KavCCertificate_verifySignedBy(cert, cert);
    (void)KavCCertificate_matchesHostname(cert, "box.example");
    (void)KavCCertificate_matchesHostname(cert, "a.wild.example");
    (void)KavCCertificate_matchesHostname(cert, "192.0.2.7");
    const KavCCertificate_t *roots[] = {cert};
    KavCChainRequirements_t req{};
    req.has_now = true;
    req.now = 1906502400;
    (void)KavCCertChainValidator_verifyEx(cert, nullptr, 0, roots, 1, &req);
    KavCCertificate_destroy(cert);
    return 0;
}
