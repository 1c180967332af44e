// kavCCoreLib/hash/KavCChecksum_internal.h
#pragma once
// CRC-32 kernels over the running register (the complemented CRC). The
// carry-less multiply kernel gives the same register as the table twin for
// every input; tests hold them to it.
#include <cstdint>

uint32_t kavCrc32RunScalar(uint32_t reg, const uint8_t *data, uint32_t size);
uint32_t kavCrc32RunPclmul(uint32_t reg, const uint8_t *data, uint32_t size);  // PCLMULQDQ and SSE4.1
// The kernel in use on this processor.
uint32_t kavCrc32Run(uint32_t reg, const uint8_t *data, uint32_t size);

uint32_t kavAdler32UpdateScalar(uint32_t adler, const uint8_t *data, uint32_t size);
uint32_t kavAdler32UpdateSsse3(uint32_t adler, const uint8_t *data, uint32_t size);  // SSSE3

// The kernel family (see kavCCoreLib/thread/KavCKernelFamily_internal.h).
typedef struct KavCChecksumKernels {
    uint32_t (*crc32Run)(uint32_t reg, const uint8_t *data, uint32_t size);
    uint32_t (*adler32Update)(uint32_t adler, const uint8_t *data, uint32_t size);
} KavCChecksumKernels_t;
extern const KavCChecksumKernels_t kav_checksum_kernels_scalar;
extern const KavCChecksumKernels_t kav_checksum_kernels_ssse3;   // SSSE3: Adler-32
extern const KavCChecksumKernels_t kav_checksum_kernels_pclmul;  // and PCLMULQDQ, SSE4.1: CRC-32
const KavCChecksumKernels_t *kav_checksum_kernels(void);         // chosen once
#if defined(KAV_TEST_HOOKS)
void _kav_checksum_kernels_force(const KavCChecksumKernels_t *t);  // null: choose again
#endif
