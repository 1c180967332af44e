// kavCCoreLib/io/KavCFileSystem.h
#pragma once
#include <cstdint>

// Milliseconds of the monotonic clock (arbitrary origin, never goes back).
uint64_t KavFileSystem_msTime(void);
