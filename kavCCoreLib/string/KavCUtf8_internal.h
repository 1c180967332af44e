// kavCCoreLib/string/KavCUtf8_internal.h
#pragma once
#include <cstddef>

// The two whole-range validators behind kav_utf8_validate. They give the same
// answer for every input; the vector one needs AVX2 and is chosen once from
// the processor features. Both accept a null `data` only with len 0.
bool kavUtf8ValidateScalar(const char *data, size_t len);
bool kavUtf8ValidateAvx2(const char *data, size_t len);

// The kernel family (see kavCCoreLib/thread/KavCKernelFamily_internal.h).
typedef struct KavCUtf8Kernels {
    bool (*validate)(const char *data, size_t len);
} KavCUtf8Kernels_t;
extern const KavCUtf8Kernels_t kav_utf8_kernels_scalar;
extern const KavCUtf8Kernels_t kav_utf8_kernels_avx2;  // needs AVX2
const KavCUtf8Kernels_t *kav_utf8_kernels(void);        // chosen once
#if defined(KAV_TEST_HOOKS)
void _kav_utf8_kernels_force(const KavCUtf8Kernels_t *t);  // null: choose again
#endif
