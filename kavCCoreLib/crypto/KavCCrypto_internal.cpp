// kavCCoreLib/crypto/KavCCrypto_internal.cpp
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

#include <atomic>

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {
std::atomic<uint32_t> g_allowedFeatures{0xFFFFFFFFu};
}  // namespace

void kav_crypto_log_not_compiled(const char *name) {
    KavCLog(0, "%s: _KAV_COMPILE_WITH_OPEN_SSL_ was not compiled into this build -- NOT SUPPORTED\n", name);
}

bool kav_crypto_cpu_has(uint32_t features) {
    if ((g_allowedFeatures.load(std::memory_order_relaxed) & features) != features) return false;
    return KavCCpu_hasFeatures(features);
}

uint32_t _kav_crypto_cpu_allow(uint32_t mask) { return g_allowedFeatures.exchange(mask); }
