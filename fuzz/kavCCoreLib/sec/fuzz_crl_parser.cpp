// Parses the input as a CRL of a fixed issuing CA (the P-256 CA of the test
// fixtures, shared with the certificate benchmark) at a fixed time, and
// looks serials up in what parses. The seeds are lists that CA signed, so
// mutations reach every step up to the signature check.
#include "kavCCoreLib/sec/certificate/KavCCrl.h"
#include "tests/data/x509/KavX509ChainFixture.h"

#include <cstdint>
#include <cstdlib>

namespace {

const KavCCertificate_t *issuer() {
    static KavCCertificate_t *cert = [] {
        KavCCertificate_t *c = nullptr;
        if (KavCCertificate_importDer(kav_x509_fixture::kIssuingCa, sizeof kav_x509_fixture::kIssuingCa, &c) !=
            KAV_OK) {
            abort();
        }
        return c;
    }();
    return cert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KavCCrl_t *crl = nullptr;
    if (KavCCrl_parseAt(data, size, issuer(), kav_x509_fixture::kVerifyAt, &crl) != KAV_OK) return 0;
    if (!KavCCrl_isIssuedBy(crl, issuer())) abort();
    for (size_t i = 0; i < crl->entry_count; ++i) {
        KavCCertStatus_t status = KAV_CERT_STATUS_UNKNOWN;
        const kav_crl_entry_internal_t &e = crl->entries[i];
        if (e.serial_len == 0) abort();
        if (KavCCrl_getStatusAt(crl, e.serial, e.serial_len, kav_x509_fixture::kVerifyAt, &status, nullptr, nullptr) != KAV_OK ||
            status != KAV_CERT_STATUS_REVOKED) {
            abort();
        }
    }
    uint64_t number = 0;
    (void)KavCCrl_getCrlNumber(crl, &number);
    KavCCrl_destroy(crl);
    return 0;
}
