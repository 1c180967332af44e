// kavCCoreLib/asserts/KavCAssert.h
#pragma once

// Failed assertions: logged through the console log at level 0, then a hook
// decides. Without a hook (or when it answers HALT) the program stops at the
// assertion; ABORT aborts the process; CONTINUE returns to the caller, which
// then takes its own failure path.
typedef enum KavCAssertAction {
    KAV_ASSERT_ACTION_HALT = 0,
    KAV_ASSERT_ACTION_ABORT = 1,
    KAV_ASSERT_ACTION_CONTINUE = 2,
} KavCAssertAction_t;

typedef KavCAssertAction_t (*KavCAssertHook_t)(const char *expr, const char *file, int line, const char *func,
                                               const char *msg, void *userdata);

void KavCAssert_setHook(KavCAssertHook_t hook, void *userdata);  // null removes it
void KavCAssert_fail(const char *expr, const char *file, int line, const char *func, const char *msg);

#define KAV_ASSERT_MSG(expr, msg) \
    ((expr) ? (void)0 : KavCAssert_fail(#expr, __FILE__, __LINE__, __func__, (msg)))
