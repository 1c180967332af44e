// kavCCoreLib/platform/KavCEnvironmentWin.cpp
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/platform/KavCEnvironment_internal.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>


namespace {

// UTF-8 text as a new wide string (kav_mem_free it); null when it is not
// valid UTF-8 or memory runs out.
wchar_t *toWide(const char *utf8) {
    // With length -1 the count includes the NUL, so the allocation below needs no extra character.
    // The strict flag makes malformed UTF-8 fail instead of being replaced, which could name a
    // different variable.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto *w = static_cast<wchar_t *>(kav_mem_alloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (w == nullptr) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, w, n) != n) {
        kav_mem_free(w);
        return nullptr;
    }
    return w;
}

// `len` wide characters as UTF-8 with a NUL in the caller's buffer.
kav_c_status_t wideToBuffer(const wchar_t *w, int len, char *outBuf, size_t outBufCap) {
    // The conversion call treats a length of 0 as an error, so empty text is handled apart.
    if (len == 0) return kavEnvCopyText("", outBuf, outBufCap);
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return KAV_ERR;
    // An explicit length means that n has no NUL in it; n equal to the capacity would leave no
    // place for one.
    if (static_cast<size_t>(n) >= outBufCap) return KAV_MEM_BUFFER_ERR;
    if (WideCharToMultiByte(CP_UTF8, 0, w, len, outBuf, n, nullptr, nullptr) != n) return KAV_ERR;
    outBuf[n] = '\0';
    return KAV_OK;
}

// Declared by hand because the function is looked up in ntdll at run time.
typedef LONG(WINAPI *RtlGetVersionFn)(OSVERSIONINFOW *);

}  // namespace

kav_c_status_t kavEnvPlatformGet(const char *name, char *outBuf, size_t outBufCap) {
    wchar_t *wname = toWide(name);
    if (wname == nullptr) return KAV_NONEXIST_ERR;  // no variable has a name that is not text
    // Values of up to 255 characters need no allocation for the value; longer ones move to the
    // heap.
    wchar_t small[256];
    wchar_t *buf = small;
    DWORD cap = sizeof small / sizeof small[0];
    // Stays the result if the value has outgrown the buffer on all four attempts.
    kav_c_status_t st = KAV_ERR;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A result of 0 means either a missing variable or an empty value, and only the last error
        // tells them apart. Clearing it first keeps an older error from being taken for this
        // call's.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname, buf, cap);
        if (n == 0) {
            st = GetLastError() == ERROR_ENVVAR_NOT_FOUND ? static_cast<kav_c_status_t>(KAV_NONEXIST_ERR)
                                                          : kavEnvCopyText("", outBuf, outBufCap);
            break;
        }
        // On success n leaves out the NUL, and when the buffer is too small it includes it. A
        // value of 300 characters first gives 301, which is not below 256; with a buffer of 301 it
        // gives 300 and is converted.
        if (n < cap) {
            st = wideToBuffer(buf, static_cast<int>(n), outBuf, outBufCap);
            break;
        }
        // Too small: n is the size it needs; the value may change between
        // the calls, hence the few attempts.
        if (buf != small) kav_mem_free(buf);
        buf = static_cast<wchar_t *>(kav_mem_alloc(static_cast<size_t>(n) * sizeof(wchar_t)));
        if (buf == nullptr) {
            st = KAV_MEM_ERR;
            break;
        }
        cap = n;
    }
    // The stack buffer must not reach the allocator.
    if (buf != small) kav_mem_free(buf);
    kav_mem_free(wname);
    return st;
}

// Needs no value, so one character of space is enough: a non-empty value answers with its needed
// size, and an empty one gives 0 without the not-found error.
bool kavEnvPlatformHas(const char *name) {
    wchar_t *wname = toWide(name);
    if (wname == nullptr) return false;
    wchar_t probe[1];
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname, probe, 1);
    const bool exists = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    kav_mem_free(wname);
    return exists;
}

// *error is written only when the result is false.
bool kavEnvPlatformSet(const char *name, const char *value, unsigned long *error) {
    wchar_t *wname = toWide(name);
    wchar_t *wvalue = toWide(value);
    bool ok = false;
    // A null value passed to SetEnvironmentVariableW deletes the variable, so a failed conversion
    // must stop here. An empty value converts to an empty string, not to null.
    if (wname == nullptr || wvalue == nullptr) {
        *error = ERROR_NO_UNICODE_TRANSLATION;
    } else {
        ok = SetEnvironmentVariableW(wname, wvalue) != 0;
        if (!ok) *error = GetLastError();
    }
    kav_mem_free(wname);
    kav_mem_free(wvalue);
    return ok;
}

kav_c_status_t KavCEnvironment_osName(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    return kavEnvCopyText("Windows", outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_osVersion(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    // The native query: the documented one answers what the manifest claims.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    OSVERSIONINFOW info{};
    // The caller must fill in the structure's size before the query.
    info.dwOSVersionInfoSize = sizeof info;
    // The native call returns a status in which 0 is success, unlike the Win32 calls that return
    // nonzero.
    if (fn == nullptr || fn(&info) != 0) return kavEnvCopyText("unknown", outBuf, outBufCap);
    // Three 32-bit numbers take at most 10 digits each, so with two dots and the NUL 33 bytes are
    // used at most.
    char text[64];
    kav_snprintf(text, sizeof text, "%lu.%lu.%lu", static_cast<unsigned long>(info.dwMajorVersion),
                  static_cast<unsigned long>(info.dwMinorVersion), static_cast<unsigned long>(info.dwBuildNumber));
    return kavEnvCopyText(text, outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_osArchitecture(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    SYSTEM_INFO si;
    // The native variant reports the machine's processor even to a 32-bit process running under
    // emulation, where GetSystemInfo would say x86.
    GetNativeSystemInfo(&si);
    const char *arch = "unknown";
    switch (si.wProcessorArchitecture) {
        case 0: arch = "x86"; break;
        case 5: arch = "arm"; break;
        case 9: arch = "x86_64"; break;
        case 12: arch = "arm64"; break;
        default: break;
    }
    return kavEnvCopyText(arch, outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_nodeName(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    // A NetBIOS computer name has at most 15 characters, plus the NUL.
    wchar_t name[16];
    DWORD n = sizeof name / sizeof name[0];
    if (!GetComputerNameW(name, &n)) {
        KavCLog(0, "KavCEnvironment_nodeName: GetComputerNameA failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return KAV_ERR;
    }
    // On success n has become the length without the NUL, which is what wideToBuffer expects.
    return wideToBuffer(name, static_cast<int>(n), outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_nodeId(KavCEnvironmentNodeId_t id) {
    if (id == nullptr) return KAV_PARAM_ERR;
    // Cleared first, so a failure past this point leaves six zeros and not old bytes.
    for (int i = 0; i < 6; ++i) id[i] = 0;
    ULONG size = 0;
    // The call without a buffer is expected to fail with an overflow and report the size needed;
    // any other answer is taken as no adapter.
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return KAV_NONEXIST_ERR;
    auto *list = static_cast<IP_ADAPTER_INFO *>(kav_mem_alloc(size));
    if (list == nullptr) return KAV_MEM_ERR;
    kav_c_status_t st = KAV_NONEXIST_ERR;
    if (GetAdaptersInfo(list, &size) == NO_ERROR) {
        // The entries are linked inside the one allocated block, so a single free releases them
        // all. The first 6-byte address in the system's order wins; adapters with other lengths
        // are passed over.
        for (const IP_ADAPTER_INFO *a = list; a != nullptr; a = a->Next) {
            if (a->AddressLength != 6) continue;
            for (int i = 0; i < 6; ++i) id[i] = a->Address[i];
            st = KAV_OK;
            break;
        }
    }
    kav_mem_free(list);
    return st;
}

unsigned KavCEnvironment_processorCount(void) {
    // Counts across all processor groups; GetSystemInfo, the fallback, sees only the current
    // group.
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (n > 0) return n;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors > 0 ? si.dwNumberOfProcessors : 1;
}

// The processors this process may run on, between 1 and the machine's count: on one group, an
// affinity mask with 4 bits set on a machine of 8 gives 4.
unsigned kavEnvUsableProcessorCount(void) {
    const unsigned all = KavCEnvironment_processorCount();
    DWORD_PTR process = 0, system = 0;
    // The affinity mask covers one processor group; a process on a machine of
    // several groups may run on all of them, which the mask does not show.
    if (GetActiveProcessorGroupCount() > 1 || !GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return all;
    }
    const unsigned n = static_cast<unsigned>(__builtin_popcountll(static_cast<unsigned long long>(process)));
    // An empty mask still gives 1, so a caller can size a pool or divide by the result.
    return n == 0 ? 1 : std::min(n, all);
}

// The first call only learns the size. The records then describe cores, caches and other
// relations, and each physical core has one record of its own: 4 cores with two threads each count
// as 4.
unsigned KavCEnvironment_coreCount(void) {
    DWORD size = 0;
    unsigned cores = 0;
    if (!GetLogicalProcessorInformation(nullptr, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        auto *info = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION *>(kav_mem_alloc(size));
        if (info != nullptr && GetLogicalProcessorInformation(info, &size)) {
            const size_t count = size / sizeof *info;
            for (size_t i = 0; i < count; ++i)
                if (info[i].Relationship == RelationProcessorCore) ++cores;
        }
        kav_mem_free(info);
    }
    // With no core counted, whether a call or the allocation failed, the logical count stands in.
    return cores > 0 ? cores : KavCEnvironment_processorCount();
}

uint64_t KavCEnvironment_memoryTotal(void) {
    MEMORYSTATUSEX m;
    // The call fails unless the length is set first; a failure gives 0, here and in
    // memoryAvailable.
    m.dwLength = sizeof m;
    return GlobalMemoryStatusEx(&m) ? m.ullTotalPhys : 0;
}

uint64_t KavCEnvironment_memoryAvailable(void) {
    MEMORYSTATUSEX m;
    m.dwLength = sizeof m;
    return GlobalMemoryStatusEx(&m) ? m.ullAvailPhys : 0;
}
