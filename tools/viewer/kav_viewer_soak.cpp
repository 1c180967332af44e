// The viewer's memory over a long run, from inside: the viewer's own main
// (kav_yd_main, the product's modules and path) run with the given
// arguments, and a probe on its GUI loop that prints, every PERIOD
// milliseconds, what the process holds, so that a growth tells itself:
//   soak <ms since main> ws <KB> private <KB> handles <n> blocks <n> bytes <n> presents <n>
// ws and private: the working set and private bytes as Windows reports them;
// handles: the process's open handles; blocks and bytes: the heap blocks the
// Kav allocator handed out and did not get back (the libraries' own memory,
// whatever the platform's DLLs hold apart); presents: the presenter's count.
// tools/viewer/soak.py runs it against the sample box and reads the lines
// beside the process's resident size.
//   kav_viewer_soak.exe PERIOD --host 127.0.0.1 --port N --pin HEX --test wait:1800000
// Windows builds with the test hooks: it watches the allocator and reads the
// presenter's counters.
#include "KavCYonder/app/KavYdMain.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiApplication.h"

#include <windows.h>
// After windows.h, which they need.
#include <malloc.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

KavCMonotonicTick_t main_at = 0;
uint32_t period_ms = 60000;

// The allocator's blocks still out. The watch's callbacks must not
// allocate; the block's size at its release is the C run time's.
std::atomic<int64_t> blocks{0};
std::atomic<int64_t> bytes{0};

void allocated(void *, size_t size, void *) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
}

void releasing(void *block, void *) {
    if (block == nullptr) return;
    blocks.fetch_sub(1, std::memory_order_relaxed);
    bytes.fetch_sub(static_cast<int64_t>(_msize(block)), std::memory_order_relaxed);
}

const kav_mem_test_watch_t kWatch{allocated, releasing, nullptr};

void report() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc), sizeof pmc);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    std::printf("soak %lld ws %llu private %llu handles %lu blocks %lld bytes %lld presents %u\n",
                static_cast<long long>(KavCMonotonicClock_elapsedUs(main_at) / 1000),
                static_cast<unsigned long long>(pmc.WorkingSetSize / 1024),
                static_cast<unsigned long long>(pmc.PrivateUsage / 1024), static_cast<unsigned long>(handles),
                static_cast<long long>(blocks.load()), static_cast<long long>(bytes.load()), directx_test_presents());
    std::fflush(stdout);
}

void probe(KavCGuiTimer_t *) { report(); }

// Posted before the viewer starts: runs in its loop's first step.
void startProbe(void *) {
    report();
    if (kav_timer_create(probe, period_ms, nullptr) == nullptr) std::printf("no probe\n");
}

}  // namespace

int main(int argc, char **argv) {
    main_at = KavCMonotonicClock_now();
    const long period = argc >= 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (period < 100 || period > 3600000) {
        std::printf("usage: kav_viewer_soak PERIOD_MS (100..3600000) VIEWER ARGUMENTS...\n");
        return 64;
    }
    period_ms = static_cast<uint32_t>(period);
    // Blocks made before the watch are never counted out: the allocator's
    // first user is the viewer's main below.
    kav_mem_test_watch(&kWatch);
    KavCGuiApplication_post(startProbe, nullptr);
    // The period takes the place of the program's name.
    argv[1] = argv[0];
    const int rc = kav_yd_main(argc - 1, argv + 1);
    report();
    kav_mem_test_watch(nullptr);
    return rc;
}
