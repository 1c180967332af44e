// Reads the first PEM block of the input; whatever decodes must encode to a
// block that decodes to the same label and bytes.
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size) memcpy(copy, data, size);
    char label[96];
    uint8_t *der = nullptr;
    size_t der_len = 0;
    if (KavCPem_decode(copy, size, label, sizeof label, &der, &der_len) == KAV_OK) {
        uint8_t *pem = nullptr;
        size_t pem_len = 0;
        if (KavCPem_encode(label, der, der_len, &pem, &pem_len) == KAV_OK) {
            char label2[96];
            uint8_t *der2 = nullptr;
            size_t der2_len = 0;
            // A label holding "-----" cannot survive the round trip; others must.
            if (strstr(label, "-----") == nullptr) {
                if (KavCPem_decode(pem, pem_len, label2, sizeof label2, &der2, &der2_len) != KAV_OK) abort();
                if (strcmp(label, label2) != 0 || der2_len != der_len) abort();
                if (der_len != 0 && memcmp(der, der2, der_len) != 0) abort();
                kav_mem_free(der2);
            }
            kav_mem_free(pem);
        }
        kav_mem_free(der);
    }
    free(copy);
    return 0;
}
