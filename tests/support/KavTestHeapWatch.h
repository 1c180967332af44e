// tests/support/KavTestHeapWatch.h
#pragma once
// What code under test commits, measured by bytes rather than by time.
#include "kavCCoreLib/memory/KavCMemory_internal.h"

#include <cstddef>
#include <map>

namespace kavtest {

// The most bytes the allocator (kav_mem_alloc, kav_mem_realloc) had handed
// out at once while the watch lived, counting only blocks it saw handed out.
// One watch at a time; the code under test runs on the watching thread.
class HeapPeakWatch {
public:
    HeapPeakWatch() { kav_mem_test_watch(&watch_); }
    ~HeapPeakWatch() { kav_mem_test_watch(nullptr); }
    HeapPeakWatch(const HeapPeakWatch &) = delete;
    HeapPeakWatch &operator=(const HeapPeakWatch &) = delete;
    size_t peak() const { return peak_; }

private:
    static void allocated(void *block, size_t size, void *self) {
        auto *w = static_cast<HeapPeakWatch *>(self);
        w->live_[block] = size;
        w->now_ += size;
        if (w->now_ > w->peak_) w->peak_ = w->now_;
    }
    static void releasing(void *block, void *self) {
        auto *w = static_cast<HeapPeakWatch *>(self);
        const auto it = w->live_.find(block);
        if (it == w->live_.end()) return;  // handed out before the watch
        w->now_ -= it->second;
        w->live_.erase(it);
    }
    std::map<void *, size_t> live_;
    size_t now_ = 0, peak_ = 0;
    const kav_mem_test_watch_t watch_{allocated, releasing, this};
};

}  // namespace kavtest
