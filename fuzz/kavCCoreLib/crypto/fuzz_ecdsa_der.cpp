// Feeds arbitrary bytes as a DER ECDSA signature to the strict signature
// reader and the verification behind it, on both curves. Nothing may read
// outside the input; a signature that verifies must be in its one DER form,
// so re-encoding its two integers gives the same bytes.
#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The RFC 6979 A.2.5 key and the SHA-256 digest of "sample".
const uint8_t kPub256[64] = {
    0x60, 0xFE, 0xD4, 0xBA, 0x25, 0x5A, 0x9D, 0x31, 0xC9, 0x61, 0xEB, 0x74, 0xC6, 0x35, 0x6D, 0x68,
    0xC0, 0x49, 0xB8, 0x92, 0x3B, 0x61, 0xFA, 0x6C, 0xE6, 0x69, 0x62, 0x2E, 0x60, 0xF2, 0x9F, 0xB6,
    0x79, 0x03, 0xFE, 0x10, 0x08, 0xB8, 0xBC, 0x99, 0xA4, 0x1A, 0xE9, 0xE9, 0x56, 0x28, 0xBC, 0x64,
    0xF2, 0xF1, 0xB2, 0x0C, 0x2D, 0x7E, 0x9F, 0x51, 0x77, 0xA3, 0xC2, 0x94, 0xD4, 0x46, 0x22, 0x99};
const uint8_t kDigest[32] = {0xaf, 0x2b, 0xdb, 0xe1, 0xaa, 0x9b, 0x6e, 0xc1, 0xe2, 0xad, 0xe1,
                             0xd6, 0x94, 0xf4, 0x1f, 0xc7, 0x1a, 0x83, 0x1d, 0x02, 0x68, 0xe9,
                             0x89, 0x15, 0x62, 0x11, 0x3d, 0x8a, 0x62, 0xad, 0xd1, 0xbf};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size) memcpy(copy, data, size);
    if (KavCEcdsaP256_verify(kPub256, kDigest, sizeof kDigest, copy, size)) {
        // Only the canonical encoding verifies: decode the two INTEGERs and
        // write them again.
        KavCAsn1Decoder_t *dec = nullptr;
        KavCAsn1Tlv_t seq, r, s;
        if (KavCAsn1Decoder_create(copy, size, &dec) != KAV_OK || KavCAsn1Decoder_readNext(dec, &seq) != KAV_OK ||
            KavCAsn1Decoder_enterConstructed(dec, &seq) != KAV_OK || KavCAsn1Decoder_readNext(dec, &r) != KAV_OK ||
            KavCAsn1Decoder_readNext(dec, &s) != KAV_OK) {
            abort();
        }
        KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
        KavCAsn1Encoder_beginSequence(enc);
        KavCAsn1Encoder_writeIntegerBytes(enc, r.content, r.content_len);
        KavCAsn1Encoder_writeIntegerBytes(enc, s.content, s.content_len);
        KavCAsn1Encoder_endSequence(enc);
        uint8_t *der = nullptr;
        size_t len = 0;
        if (KavCAsn1Encoder_finish(enc, &der, &len) != KAV_OK || len != size || memcmp(der, copy, size) != 0) abort();
        kav_mem_free(der);
        KavCAsn1Encoder_destroy(enc);
        KavCAsn1Decoder_destroy(dec);
    }
    uint8_t pub384[96] = {0};
    (void)KavCEcdsaP384_verify(pub384, kDigest, sizeof kDigest, copy, size);
    free(copy);
    return 0;
}
