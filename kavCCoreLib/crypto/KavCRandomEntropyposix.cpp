// kavCCoreLib/crypto/KavCRandomEntropyposix.cpp
#include <cerrno>
#include <sys/random.h>
#include <unistd.h>

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/KavCRandom_internal.h"

kav_c_status_t KavCRandomEntropy_bytes(uint8_t *out, size_t len) {
    if (out == nullptr && len > 0) return KAV_PARAM_ERR;
    if (len == 0) return KAV_OK;
    if (static_cast<uint64_t>(len) > 0xFFFFFFFFu) return KAV_MEM_OVERRUN_ERR;
    // getrandom may return fewer bytes (above 256 at a time) or be
    // interrupted by a signal; anything else is a failure.
    while (len > 0) {
        const ssize_t n = getrandom(out, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return KAV_INTERNAL_ERR;
        }
        out += n;
        len -= static_cast<size_t>(n);
    }
    return KAV_OK;
}

uint64_t kav_random_process_id(void) { return static_cast<uint64_t>(getpid()); }
