// kavCCoreLib/debugger/KavCLoggerposix.cpp
#include "kavCCoreLib/debugger/KavCLogger.h"

// Terminals here take UTF-8 as it is.
char *KavCLogger_platformUtf8ToLocal(const char *) { return nullptr; }
