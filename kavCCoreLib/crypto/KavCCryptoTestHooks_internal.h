// kavCCoreLib/crypto/KavCCryptoTestHooks_internal.h
#pragma once
#include <cstdint>

// Tests only: the cryptographic kernel families as a whole. It sits above
// the families, which build on the shared helpers of KavCCrypto_internal.h,
// so that those helpers never reach back up into them.
#if defined(KAV_TEST_HOOKS)
// Restricts the features the cryptographic kernel families may use (all
// bits: no restriction, 0: the portable code everywhere) and chooses their
// tables again. Keyed contexts keep the table they were keyed with. Returns
// the previous mask.
uint32_t _kav_crypto_cpu_allow(uint32_t mask);
#endif
