// kavCCoreLib/platform/KavCEnvironmentposix.cpp
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/platform/KavCEnvironment_internal.h"

#include <errno.h>
#include <sched.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The number behind "<key>" on a line of a /proc text file, or `fallback`.
uint64_t procNumber(const char *path, const char *key, uint64_t fallback) {
    // The key must stand at the very start of a line, and the first line that matches ends the
    // search. A missing file, a missing line and a line with no digits after the key all give the
    // fallback.
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return fallback;
    char line[256];
    const size_t keyLen = std::strlen(key);
    uint64_t value = fallback;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, keyLen) != 0) continue;
        char *end = nullptr;
        // strtoull skips the blanks after the key and stops at the unit: "MemAvailable:   2048 kB"
        // gives 2048. If end has not moved there were no digits, and the fallback stays.
        const unsigned long long v = std::strtoull(line + keyLen, &end, 10);
        if (end != line + keyLen) value = v;
        break;
    }
    std::fclose(f);
    return value;
}

// Turns a sysconf page count into bytes, or 0 when sysconf cannot tell (it returns -1). Both
// factors are widened before the multiplication, so a 32-bit long does not cut the result:
// 2,000,000 pages of 4096 bytes give 8,192,000,000.
uint64_t pages(int which) {
    const long n = sysconf(which), size = sysconf(_SC_PAGESIZE);
    if (n <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(n) * static_cast<uint64_t>(size);
}

}  // namespace

kav_c_status_t kavEnvPlatformGet(const char *name, char *outBuf, size_t outBufCap) {
    const char *v = std::getenv(name);
    if (v == nullptr) return KAV_NONEXIST_ERR;
    return kavEnvCopyText(v, outBuf, outBufCap);
}

bool kavEnvPlatformHas(const char *name) { return std::getenv(name) != nullptr; }

bool kavEnvPlatformSet(const char *name, const char *value, unsigned long *error) {
    // The final 1 makes setenv replace a value that is already there. *error is written only on
    // failure.
    if (setenv(name, value, 1) == 0) return true;
    *error = static_cast<unsigned long>(errno);
    return false;
}

kav_c_status_t KavCEnvironment_osName(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    struct utsname u;
    // A failed uname is not an error for the caller: the text becomes "unknown" and the status
    // only tells whether it fitted.
    return kavEnvCopyText(uname(&u) == 0 ? u.sysname : "unknown", outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_osVersion(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    struct utsname u;
    return kavEnvCopyText(uname(&u) == 0 ? u.release : "unknown", outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_osArchitecture(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    // The names the Windows build uses for the same processors.
    struct utsname u;
    const char *arch = "unknown";
    if (uname(&u) == 0) {
        const char *m = u.machine;
        // The exact names come before the "arm" prefix test, because "arm64" begins with "arm"
        // too. "armv7l" ends up as "arm", "i686" as "x86" (the text from its third character is
        // "86"), and a name that matches nothing stays "unknown".
        if (std::strcmp(m, "x86_64") == 0 || std::strcmp(m, "amd64") == 0) arch = "x86_64";
        else if (std::strcmp(m, "aarch64") == 0 || std::strcmp(m, "arm64") == 0) arch = "arm64";
        else if (std::strncmp(m, "arm", 3) == 0) arch = "arm";
        else if (m[0] == 'i' && std::strcmp(m + 2, "86") == 0) arch = "x86";
    }
    return kavEnvCopyText(arch, outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_nodeName(char *outBuf, size_t outBufCap) {
    if (outBuf == nullptr || outBufCap == 0) return KAV_PARAM_ERR;
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        KavCLog(0, "KavCEnvironment_nodeName: GetComputerNameA failed: %lu\n", static_cast<unsigned long>(errno));
        return KAV_ERR;
    }
    // gethostname may leave out the NUL when it has to cut the name, so the last byte is set here
    // before the buffer is read as a text.
    name[sizeof name - 1] = '\0';
    return kavEnvCopyText(name, outBuf, outBufCap);
}

kav_c_status_t KavCEnvironment_nodeId(KavCEnvironmentNodeId_t id) {
    if (id == nullptr) return KAV_PARAM_ERR;
    // Cleared before anything can fail, so every later error return leaves six zero bytes in id.
    std::memset(id, 0, 6);
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return errno == ENOMEM ? KAV_MEM_ERR : KAV_NONEXIST_ERR;
    kav_c_status_t st = KAV_NONEXIST_ERR;
    for (struct ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        // The hardware adapters, as Windows lists them: no loopback, and an
        // address that is not all zeros.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto *ll = reinterpret_cast<const struct sockaddr_ll *>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        // OR-ing the six bytes gives 0 only when each of them is 0.
        uint8_t any = 0;
        for (int i = 0; i < 6; ++i) any |= ll->sll_addr[i];
        if (any == 0) continue;
        std::memcpy(id, ll->sll_addr, 6);
        st = KAV_OK;
        break;
    }
    // ll points into this list, so the address has to be copied out before the list is freed.
    freeifaddrs(list);
    return st;
}

unsigned KavCEnvironment_processorCount(void) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned kavEnvUsableProcessorCount(void) {
    const unsigned all = KavCEnvironment_processorCount();
    cpu_set_t set;
    CPU_ZERO(&set);
    // A machine with more processors than a cpu_set_t holds fails here: all
    // are counted then.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return all;
    const int n = CPU_COUNT(&set);
    // The mask may name processors that are not online, so the count is held to the online total:
    // 2 allowed of 8 online gives 2, and an empty mask still gives 1.
    return n <= 0 ? 1 : std::min(static_cast<unsigned>(n), all);
}

unsigned KavCEnvironment_coreCount(void) {
    // Distinct (physical id, core id) pairs of /proc/cpuinfo.
    FILE *f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) return KavCEnvironment_processorCount();
    constexpr unsigned kMaxCores = 4096;
    auto *seen = static_cast<uint64_t *>(kav_mem_alloc(kMaxCores * sizeof(uint64_t)));
    unsigned cores = 0;
    long physical = 0, core = -1;
    char line[256];
    // Ends one processor's block: its pair is added unless already seen. Blocks without a core id
    // are skipped, and so is every block when the table could not be allocated, which leaves cores
    // at 0.
    auto flush = [&] {
        if (core < 0 || seen == nullptr) return;
        // The package sits in the upper half and the core in the lower, so core 3 of package 0 (3)
        // and core 3 of package 1 (4294967299) stay apart.
        const uint64_t key = static_cast<uint64_t>(physical) << 32 | static_cast<uint32_t>(core);
        for (unsigned i = 0; i < cores; ++i)
            if (seen[i] == key) return;
        if (cores < kMaxCores) seen[cores++] = key;
    };
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char *colon = std::strchr(line, ':');
        // A "processor" line opens the next block, so the previous one is complete here. Two
        // hardware threads that both report package 0, core 0 give the same key and count as one
        // core.
        if (std::strncmp(line, "processor", 9) == 0) {
            flush();
            physical = 0;
            core = -1;
        } else if (colon != nullptr && std::strncmp(line, "physical id", 11) == 0) {
            physical = std::strtol(colon + 1, nullptr, 10);
        } else if (colon != nullptr && std::strncmp(line, "core id", 7) == 0) {
            core = std::strtol(colon + 1, nullptr, 10);
        }
    }
    // No "processor" line follows the last block, so it is added here.
    flush();
    std::fclose(f);
    kav_mem_free(seen);
    // With no usable pair found, each online processor counts as a core.
    return cores > 0 ? cores : KavCEnvironment_processorCount();
}

uint64_t KavCEnvironment_memoryTotal(void) { return pages(_SC_PHYS_PAGES); }

uint64_t KavCEnvironment_memoryAvailable(void) {
    // UINT64_MAX serves as "not found", so that a real reading of 0 is kept. The kernel reports
    // kilobytes, and the bound keeps the multiplication by 1024 from wrapping.
    const uint64_t kb = procNumber("/proc/meminfo", "MemAvailable:", UINT64_MAX);
    if (kb != UINT64_MAX && kb <= UINT64_MAX / 1024) return kb * 1024;
    return pages(_SC_AVPHYS_PAGES);
}
