// kavCCoreLib/platform/KavCEnvironment.cpp
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/platform/KavCEnvironment_internal.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <cstring>

namespace {

KavCMutex_t *g_envMutex = nullptr;
// Lets the first EnvLock make the mutex exactly once, even when several threads arrive together.
KavCOnce_t g_envMutexOnce = {};

void createEnvMutex(void) { g_envMutex = KavCMutex_create(); }

// Holds the environment lock for a scope; without a lock (it could not be
// made) the calls go on unserialised rather than fail.
class EnvLock {
public:
    EnvLock() {
        KavCOnce_call(&g_envMutexOnce, createEnvMutex);
        if (g_envMutex != nullptr) g_envMutex->lock(g_envMutex);
    }
    ~EnvLock() {
        if (g_envMutex != nullptr) g_envMutex->unlock(g_envMutex);
    }
    // A copy would unlock the mutex a second time in its destructor.
    EnvLock(const EnvLock &) = delete;
    EnvLock &operator=(const EnvLock &) = delete;
};

}  // namespace

// Capacity must exceed the length, as the NUL is copied too: "abc" needs 4 bytes. On failure
// nothing is written.
kav_c_status_t kavEnvCopyText(const char *text, char *outBuf, size_t outBufCap) {
    const size_t n = std::strlen(text);
    if (n >= outBufCap) return KAV_MEM_BUFFER_ERR;
    std::memcpy(outBuf, text, n + 1);
    return KAV_OK;
}

kav_c_status_t KavCEnvironment_get(const char *name, char *outBuf, size_t outBufCap) {
    if (name == nullptr || outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    // Held until the platform call has copied the value into the caller's buffer.
    EnvLock lock;
    return kavEnvPlatformGet(name, outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_getDefault(const char *name, const char *defaultValue, char *outBuf,
                                          size_t outBufCap) {
    if (defaultValue == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = KavCEnvironment_get(name, outBuf, outBufCap);
    // Only a missing variable gets the default. An existing empty value stays empty, and a value
    // that does not fit is reported, not replaced.
    if (st != KAV_NONEXIST_ERR) return st;
    return kavEnvCopyText(defaultValue, outBuf, outBufCap);
}

bool KavCEnvironment_has(const char *name) {
    if (name == nullptr) return false;
    EnvLock lock;
    return kavEnvPlatformHas(name);
}

kav_c_status_t KavCEnvironment_set(const char *name, const char *value) {
    if (name == nullptr || value == nullptr) return KAV_PARAM_ERR;
    unsigned long error = 0;
    bool ok;
    {
        // The inner scope releases the lock before the failure is logged, so logging does not run
        // under it.
        EnvLock lock;
        ok = kavEnvPlatformSet(name, value, &error);
    }
    if (ok) return KAV_OK;
    KavCLog(0, "KavCEnvironment_set: SetEnvironmentVariableA(%s) failed: %lu\n", name, error);
    return KAV_ERR;
}

kav_c_status_t KavCEnvironment_nodeIdString(char *outBuf, size_t outBufCap) {
    // 18 is six pairs of digits, five colons and the NUL.
    if (outBuf == nullptr || outBufCap < 18) return KAV_MEM_BUFFER_ERR;
    KavCEnvironmentNodeId_t id;
    const kav_c_status_t st = KavCEnvironment_nodeId(id);
    if (st != KAV_OK) return st;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 6; ++i) {
        outBuf[3 * i] = digits[id[i] >> 4];
        outBuf[3 * i + 1] = digits[id[i] & 15];
        // The separator slot of the last byte, index 17, takes the NUL. A byte 0x0a is written as
        // "0a", high half first.
        outBuf[3 * i + 2] = i < 5 ? ':' : '\0';
    }
    return KAV_OK;
}
