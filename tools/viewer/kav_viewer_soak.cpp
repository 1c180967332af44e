// The viewer's memory over a long run, from inside: the viewer's own main
// (kav_yd_main, the product's modules and path) run with the given
// arguments, and a probe on its GUI loop that prints, every PERIOD
// milliseconds, what the process holds, so that a growth tells itself:
//   soak <ms since main> ws <KB> private <KB> handles <n> blocks <n> bytes <n> presents <n>
//        heaps <busy blocks> <busy KB> grew <size>:<+count> ...
//        committed heaps <KB> private <KB>
// ws and private: the working set and private bytes as Windows reports them;
// handles: the process's open handles; blocks and bytes: the heap blocks the
// Kav allocator handed out and did not get back (the libraries' own memory,
// whatever the platform's DLLs hold apart); presents: the presenter's count;
// heaps: the busy blocks of every heap of the process (the C run time's and
// the system DLLs' alike, walked), and the block sizes whose count grew most
// since the last line: a growth there that the Kav allocator does not show
// is some DLL's; committed: what the heaps' regions hold committed, busy or
// free (a heap whose free space grows while its busy blocks do not is cut
// up), and all the private memory committed in the process (the heaps' and
// whatever is allocated by pages beside them).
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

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

// Busy blocks by size over every heap of the process; the walk's own
// containers come from a heap made for them, which it skips.
HANDLE own_heap = nullptr;
template <class T>
struct OwnHeap {
    using value_type = T;
    OwnHeap() = default;
    template <class U>
    OwnHeap(const OwnHeap<U> &) {}
    T *allocate(size_t n) {
        void *p = HeapAlloc(own_heap, 0, n * sizeof(T));
        if (p == nullptr) std::abort();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { HeapFree(own_heap, 0, p); }
    bool operator==(const OwnHeap &) const { return true; }
    bool operator!=(const OwnHeap &) const { return false; }
};
using Counts = std::map<size_t, int64_t, std::less<size_t>, OwnHeap<std::pair<const size_t, int64_t>>>;
Counts *sizes_before = nullptr;

// KB committed by the heaps' regions (busy and free alike), and KB of
// committed private pages in the whole address space.
int64_t heap_committed_kb = 0;

int64_t privateCommittedKb() {
    int64_t total = 0;
    MEMORY_BASIC_INFORMATION m{};
    const char *at = nullptr;
    while (VirtualQuery(at, &m, sizeof m) == sizeof m) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += static_cast<int64_t>(m.RegionSize / 1024);
        const char *next = static_cast<const char *>(m.BaseAddress) + m.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

void walkHeaps(int64_t *blocks_out, int64_t *bytes_out) {
    *blocks_out = *bytes_out = 0;
    heap_committed_kb = 0;
    if (own_heap == nullptr) return;
    HANDLE heaps[256];
    const DWORD n = GetProcessHeaps(256, heaps);
    Counts *now = new (HeapAlloc(own_heap, 0, sizeof(Counts))) Counts();
    for (DWORD i = 0; i < n && i < 256; ++i) {
        if (heaps[i] == own_heap || !HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e{};
        while (HeapWalk(heaps[i], &e)) {
            if ((e.wFlags & PROCESS_HEAP_REGION) != 0)
                heap_committed_kb += static_cast<int64_t>(e.Region.dwCommittedSize / 1024);
            if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
            ++*blocks_out;
            *bytes_out += static_cast<int64_t>(e.cbData);
            ++(*now)[e.cbData];
        }
        HeapUnlock(heaps[i]);
    }
    std::vector<std::pair<int64_t, size_t>, OwnHeap<std::pair<int64_t, size_t>>> grew;
    if (sizes_before != nullptr) {
        for (const auto &c : *now) {
            const auto b = sizes_before->find(c.first);
            const int64_t d = c.second - (b == sizes_before->end() ? 0 : b->second);
            if (d > 0) grew.push_back({d, c.first});
        }
        sizes_before->~Counts();
        HeapFree(own_heap, 0, sizes_before);
    }
    sizes_before = now;
    std::sort(grew.rbegin(), grew.rend());
    std::printf(" heaps %lld %lld grew", static_cast<long long>(*blocks_out), static_cast<long long>(*bytes_out / 1024));
    for (size_t i = 0; i < grew.size() && i < 6; ++i)
        std::printf(" %llu:+%lld", static_cast<unsigned long long>(grew[i].second), static_cast<long long>(grew[i].first));
}

void report() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc), sizeof pmc);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    std::printf("soak %lld ws %llu private %llu handles %lu blocks %lld bytes %lld presents %u",
                static_cast<long long>(KavCMonotonicClock_elapsedUs(main_at) / 1000),
                static_cast<unsigned long long>(pmc.WorkingSetSize / 1024),
                static_cast<unsigned long long>(pmc.PrivateUsage / 1024), static_cast<unsigned long>(handles),
                static_cast<long long>(blocks.load()), static_cast<long long>(bytes.load()), directx_test_presents());
    int64_t heapBlocks = 0, heapBytes = 0;
    walkHeaps(&heapBlocks, &heapBytes);
    std::printf(" committed heaps %lld private %lld\n", static_cast<long long>(heap_committed_kb),
                static_cast<long long>(privateCommittedKb()));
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
    own_heap = HeapCreate(0, 0, 0);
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
