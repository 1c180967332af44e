// Hostile public keys and signatures: verification and key agreement must
// never crash, and a signature made here must verify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kavCCoreLib/crypto/ec/KavCCurve25519_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 32 + 64) return 0;
    const uint8_t *pk = data, *sig = data + 32, *msg = data + 96;
    const size_t msgLen = size - 96;
    (void)KavCEddsa25519_verify(pk, msg, msgLen, sig);
    (void)KavCCurve25519Ct_ed25519HasSmallOrder(pk);
    uint8_t shared[32];
    (void)KavCX25519_computeSharedSecret(sig, pk, shared);
    uint8_t pub[32], mine[64];
    if (KavCEddsa25519_derivePublicKey(pk, pub) != KAV_OK) std::abort();
    if (KavCEddsa25519_sign(pk, msg, msgLen, mine) != KAV_OK) std::abort();
    if (!KavCEddsa25519_verify(pub, msg, msgLen, mine)) std::abort();
    return 0;
}
