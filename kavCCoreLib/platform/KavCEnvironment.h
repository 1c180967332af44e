// kavCCoreLib/platform/KavCEnvironment.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Environment variables and facts about the machine. Text results are
// copied into the caller's buffer: KAV_PARAM_ERR for a null buffer or a
// capacity of 0, KAV_MEM_BUFFER_ERR when the text and its NUL do not fit
// (the buffer's content is then undefined). Names and values are UTF-8 on
// every platform (Windows goes through the wide calls). Reads and writes of
// the environment are serialised by one process-wide lock.

typedef uint8_t KavCEnvironmentNodeId_t[6];

// KAV_NONEXIST_ERR when the variable does not exist; an empty value is
// KAV_OK with an empty text.
kav_c_status_t KavCEnvironment_get(const char *name, char *outBuf, size_t outBufCap);
// As get, with the default copied when the variable does not exist.
kav_c_status_t KavCEnvironment_getDefault(const char *name, const char *defaultValue, char *outBuf,
                                          size_t outBufCap);
bool KavCEnvironment_has(const char *name);
kav_c_status_t KavCEnvironment_set(const char *name, const char *value);  // KAV_ERR (logged) on failure

kav_c_status_t KavCEnvironment_osName(char *outBuf, size_t outBufCap);          // "Windows", "Linux", ...
kav_c_status_t KavCEnvironment_osVersion(char *outBuf, size_t outBufCap);       // "unknown" when not found
kav_c_status_t KavCEnvironment_osArchitecture(char *outBuf, size_t outBufCap);  // x86, arm, x86_64, arm64, unknown
kav_c_status_t KavCEnvironment_nodeName(char *outBuf, size_t outBufCap);        // the computer name
// The 6-byte address of the first network adapter that has one;
// KAV_NONEXIST_ERR without such an adapter, KAV_MEM_ERR without memory.
kav_c_status_t KavCEnvironment_nodeId(KavCEnvironmentNodeId_t id);
// "xx:xx:xx:xx:xx:xx"; KAV_MEM_BUFFER_ERR for a null buffer or a capacity
// below 18, without asking the adapters.
kav_c_status_t KavCEnvironment_nodeIdString(char *outBuf, size_t outBufCap);
unsigned KavCEnvironment_processorCount(void);  // logical processors, at least 1
unsigned KavCEnvironment_coreCount(void);       // physical cores, else the logical count
uint64_t KavCEnvironment_memoryTotal(void);     // bytes of physical memory, 0 when unknown
uint64_t KavCEnvironment_memoryAvailable(void);
