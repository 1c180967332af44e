// kavCCoreLib/crypto/KavCCryptoTestHooks_internal.cpp
#include "kavCCoreLib/crypto/KavCCryptoTestHooks_internal.h"

#if defined(KAV_TEST_HOOKS)
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"

// Sets the mask before resetting the three kernel families, because a family that chose its table
// first would still choose by the old mask. Passing the returned value back restores it.
uint32_t _kav_crypto_cpu_allow(uint32_t mask) {
    const uint32_t previous = _kav_crypto_cpu_mask(mask);
    _kav_aes_kernels_force(nullptr);
    _kav_chacha_kernels_force(nullptr);
    _kav_digest_kernels_force(nullptr);
    return previous;
}
#endif
