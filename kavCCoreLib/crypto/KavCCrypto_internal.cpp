// kavCCoreLib/crypto/KavCCrypto_internal.cpp
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

#include <atomic>

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#if defined(KAV_TEST_HOOKS)
namespace {
// Holds the checks and refusals that the cryptographic modules share, plus the feature query
// behind their kernel choice. In test builds the query consults this mask before the processor;
// all bits set restricts nothing.
std::atomic<uint32_t> g_allowedFeatures{0xFFFFFFFFu};
}  // namespace
#endif

void kav_crypto_log_not_compiled(const char *name) {
    KavCLog(0, "%s: _KAV_COMPILE_WITH_OPEN_SSL_ was not compiled into this build -- NOT SUPPORTED\n", name);
}

kav_c_status_t kav_crypto_stub(kav_c_status_t args, const char *name) {
    if (args != KAV_OK) return args;
    kav_crypto_log_not_compiled(name);
    return KAV_UNSUPPORTED;
}

// An empty text may come with null text and output pointers, so a call that only authenticates aad
// passes; the tag is still required.
kav_c_status_t kav_aead_check_pointers(const uint8_t *key, const uint8_t *nonce, const uint8_t *text, size_t len,
                                       const uint8_t *aad, size_t aad_len, const uint8_t *out, const uint8_t *tag) {
    if (key == nullptr || nonce == nullptr || tag == nullptr) return KAV_PARAM_ERR;
    if (len > 0 && (text == nullptr || out == nullptr)) return KAV_PARAM_ERR;
    if (aad_len > 0 && aad == nullptr) return KAV_PARAM_ERR;
    return KAV_OK;
}

bool kav_crypto_cpu_has(uint32_t features) {
#if defined(KAV_TEST_HOOKS)
    // Every requested bit must be allowed: mask 1 with features 3 gives 1, not 3, and answers
    // false.
    if ((g_allowedFeatures.load(std::memory_order_relaxed) & features) != features) return false;
#endif
    return KavCCpu_hasFeatures(features);
}

#if defined(KAV_TEST_HOOKS)
uint32_t _kav_crypto_cpu_mask(uint32_t mask) { return g_allowedFeatures.exchange(mask); }
#endif
