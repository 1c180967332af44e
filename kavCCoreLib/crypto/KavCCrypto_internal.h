// kavCCoreLib/crypto/KavCCrypto_internal.h
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kavCCoreLib/memory/KavCStatus.h"

// Helpers shared by the cryptographic modules: the external-backend stubs
// and selector fronts, the AEADs' pointer tests, the processor-feature query
// of the kernel families' choosers (with a mask that tests use to force each
// path) and rotations. Byte-order loads and stores are the core's
// (kavCCoreLib/util/KavCByteOrder.h).

// Logs "<name>: _KAV_COMPILE_WITH_OPEN_SSL_ was not compiled into this build
// -- NOT SUPPORTED" at level 0: every algorithm stub says it this way.
void kav_crypto_log_not_compiled(const char *name);
// The body of a stub whose argument test gave `args`: a failed test as it
// is, otherwise the message above and KAV_UNSUPPORTED.
kav_c_status_t kav_crypto_stub(kav_c_status_t args, const char *name);

// The body of a `...WithBackend` front: every selector has its external
// member at 0 and its in-house member at 1; any other value answers
// `refused` (KAV_PARAM_ERR, or false for a verifier).
template <class R, class Backend, class... Params, class... Args>
inline R kav_crypto_by_backend(Backend backend, std::type_identity_t<R> refused, R (*inhouse)(Params...),
                               R (*external)(Params...), Args... args) {
    switch (static_cast<uint32_t>(backend)) {
    case 1: return inhouse(args...);
    case 0: return external(args...);
    }
    return refused;
}

// The pointer tests every AEAD call makes (KAV_PARAM_ERR on failure): key,
// nonce and tag always, text and output when the text is not empty, aad when
// aad_len is not 0.
kav_c_status_t kav_aead_check_pointers(const uint8_t *key, const uint8_t *nonce, const uint8_t *text, size_t len,
                                       const uint8_t *aad, size_t aad_len, const uint8_t *out, const uint8_t *tag);

// True when the processor has every feature in `features` (and, in test
// builds, the test mask allows them). Only the kernel families' choosers ask.
bool kav_crypto_cpu_has(uint32_t features);
#if defined(KAV_TEST_HOOKS)
// Tests only: sets the test mask and returns the previous one. The families
// keep the tables they chose; _kav_crypto_cpu_allow
// (KavCCryptoTestHooks_internal.h) sets it and has them choose again.
uint32_t _kav_crypto_cpu_mask(uint32_t mask);
#endif

inline uint32_t kav_rotl32(uint32_t v, unsigned n) { return (v << n) | (v >> ((32 - n) & 31)); }
inline uint32_t kav_rotr32(uint32_t v, unsigned n) { return (v >> n) | (v << ((32 - n) & 31)); }
inline uint64_t kav_rotr64(uint64_t v, unsigned n) { return (v >> n) | (v << ((64 - n) & 63)); }
