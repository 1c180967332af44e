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
