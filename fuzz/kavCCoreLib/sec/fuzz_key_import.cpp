// Imports the input as a SubjectPublicKeyInfo and as a PKCS#8 private key.
// What imports must export again in a form that imports to the same bytes.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// One round trip serves both key formats, with the importer and exporter passed as a matching
// pair. Input is imported and written, then that output is imported and written again, and the two
// outputs are compared. The input itself is not compared, so it may differ from the written form.
typedef kav_c_status_t (*ImportFn)(const uint8_t *, size_t, KavCKeyPair_t **);
typedef kav_c_status_t (*ExportFn)(const KavCKeyPair_t *, uint8_t **, size_t *);

void roundTrip(const uint8_t *data, size_t size, ImportFn import, ExportFn write) {
    KavCKeyPair_t *key = nullptr;
    if (import(data, size, &key) != KAV_OK) return;
    uint8_t *der = nullptr;
    size_t len = 0;
    if (write(key, &der, &len) == KAV_OK) {
        KavCKeyPair_t *again = nullptr;
        uint8_t *der2 = nullptr;
        size_t len2 = 0;
        // Order matters: again must exist before it is written, and equal lengths must be
        // established before memcmp reads len bytes.
        if (import(der, len, &again) != KAV_OK || write(again, &der2, &len2) != KAV_OK || len2 != len ||
            std::memcmp(der, der2, len) != 0) {
            abort();
        }
        // The PKCS#8 pass puts private key bytes here, so they are wiped before the buffer is
        // released.
        kav_mem_secure_zero(der2, len2);
        kav_mem_free(der2);
        KavCKeyPair_destroy(again);
        kav_mem_secure_zero(der, len);
        kav_mem_free(der);
    }
    KavCKeyPair_destroy(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    roundTrip(data, size, _kav_keypair_import_spki_der, kav_keypair_get_spki_der);
    roundTrip(data, size, _kav_keypair_import_pkcs8_der, _kav_keypair_get_pkcs8_der);
    return 0;
}
