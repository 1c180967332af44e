// kavCCoreLib/crypto/KavCRandomEntropyWin.cpp
#include <windows.h>

#include <bcrypt.h>

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/KavCRandom_internal.h"

kav_c_status_t KavCRandomEntropy_bytes(uint8_t *out, size_t len) {
    if (out == nullptr && len > 0) return KAV_PARAM_ERR;
    if (len == 0) return KAV_OK;
    // ULONG holds 32 bits, so the cast below would cut a longer length: 4,294,967,297 would ask
    // for a single byte and still report success for the whole buffer.
    if (static_cast<uint64_t>(len) > 0xFFFFFFFFu) return KAV_MEM_OVERRUN_ERR;
    const NTSTATUS st = BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return BCRYPT_SUCCESS(st) ? KAV_OK : KAV_INTERNAL_ERR;
}

uint64_t kav_random_process_id(void) { return GetCurrentProcessId(); }
