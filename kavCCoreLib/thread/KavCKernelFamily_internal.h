// kavCCoreLib/thread/KavCKernelFamily_internal.h
#pragma once
// Kernel families: the one way run-time chosen code (SIMD and other variants)
// is organised. A family is a record of function pointers with one constant
// table per variant: the scalar table first (every slot portable), then one
// per instruction set (slots it does not speed up keep the scalar kernel).
// The active table is chosen once, under KavCOnce, from the processor's
// features, and never changes afterwards in a shipped build. Hot objects copy
// the table pointer into their own context and never ask the processor
// again; tests call every table directly and compare them slot by slot.
//
//   struct KavCUtf8Kernels_t { bool (*validate)(const char *data, size_t len); };
//   extern const KavCUtf8Kernels_t kav_utf8_kernels_scalar;   // KavCUtf8.cpp
//   extern const KavCUtf8Kernels_t kav_utf8_kernels_avx2;     // KavCUtf8Avx2.cpp
//
//   namespace {
//   const KavCUtf8Kernels_t *chooseUtf8() {
//       return KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? &kav_utf8_kernels_avx2 : &kav_utf8_kernels_scalar;
//   }
//   using Utf8Family = kav::KernelFamily<KavCUtf8Kernels_t, chooseUtf8>;
//   }  // namespace
//   const KavCUtf8Kernels_t *kav_utf8_kernels(void) { return Utf8Family::active(); }
//
// The hexadecimal codec (KavCHex.h) is the same pattern with the names its
// contract gives. Test builds (KAV_TEST_HOOKS) may put another table in
// place with force(); a shipped build has no such hook.
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>

namespace kav {

template <class Table, const Table *(*Choose)()>
class KernelFamily {
public:
    static const Table *active() {
        KavCOnce_call(&once_, init);
        // Written once under the once-flag, whose acquire orders this read.
        return table_.load(std::memory_order_relaxed);
    }

#if defined(KAV_TEST_HOOKS)
    // Makes `t` the active table, or chooses again from the processor when t
    // is null. Objects that copied the old pointer keep it.
    static void force(const Table *t) {
        KavCOnce_call(&once_, init);
        table_.store(t != nullptr ? t : Choose(), std::memory_order_relaxed);
    }
#endif

private:
    static void init() { table_.store(Choose(), std::memory_order_relaxed); }
    static inline KavCOnce_t once_{};
    static inline std::atomic<const Table *> table_{nullptr};
};

}  // namespace kav
