// kavCCoreLib/asserts/KavCCheck.h
#pragma once
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// Argument checks of public functions: report the failed condition through
// the silent hook and return early. They are not assertions: a caller's
// mistake is an error status, never a stop.
#define KAV_CHECK_RETURN(expr, ret)                                                 \
    do {                                                                            \
        if (!(expr)) {                                                              \
            KavCLog_assertFailedReturn(#expr, "KAVCCORE_LIB", __LINE__, __func__); \
            return ret;                                                             \
        }                                                                           \
    } while (0)

#define KAV_CHECK_PARAM(expr) KAV_CHECK_RETURN(expr, KAV_PARAM_ERR)
#define KAV_CHECK_NULL(expr) KAV_CHECK_RETURN(expr, nullptr)
#define KAV_CHECK_FALSE(expr) KAV_CHECK_RETURN(expr, false)
#define KAV_CHECK_VOID(expr) KAV_CHECK_RETURN(expr, )
