// kavCCoreLib/asserts/KavCAssert.cpp
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/debugger/KavCLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<KavCAssertHook_t> g_hook{nullptr};
std::atomic<void *> g_hookUser{nullptr};
}  // namespace

void KavCAssert_setHook(KavCAssertHook_t hook, void *userdata) {
    g_hookUser.store(userdata, std::memory_order_relaxed);
    g_hook.store(hook, std::memory_order_release);
}

void KavCAssert_fail(const char *expr, const char *file, int line, const char *func, const char *msg) {
    if (msg != nullptr) {
        KavCLog(0, "Assertion '%s' failed at %s:%d, function %s() (%s)\n", expr, file, line, func, msg);
    } else {
        KavCLog(0, "Assertion '%s' failed at %s:%d, function %s()\n", expr, file, line, func);
    }
    KavCAssertAction_t action = KAV_ASSERT_ACTION_HALT;
    KavCAssertHook_t hook = g_hook.load(std::memory_order_acquire);
    if (hook != nullptr) action = hook(expr, file, line, func, msg, g_hookUser.load(std::memory_order_relaxed));
    if (action == KAV_ASSERT_ACTION_CONTINUE) return;
    // Halt and abort both end the process here; the message must not be lost
    // in a stdout buffer on the way out.
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
}
