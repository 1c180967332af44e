// kavCCoreLib/hash/KavCChecksum.h
#pragma once
#include <cstdint>

// Damage detection only; neither checksum is a security check.

// CRC-32 of PNG, gzip and zlib: reflected, polynomial 0xEDB88320.
// Entry n is the CRC of the single byte n.
extern const uint32_t KAV_CRC32_TABLE[256];

uint32_t KavCHash_Crc32_compute(const uint8_t *data, uint32_t size);  // 0 for null data
// Continues a finished CRC: update(crc(A), B) == crc(A followed by B).
uint32_t KavCHash_Crc32_update(uint32_t crc, const uint8_t *data, uint32_t size);

// Adler-32 of RFC 1950: low 16 bits the byte sum a, high 16 bits the sum b.
uint32_t KavCHash_Adler32_compute(const uint8_t *data, uint32_t size);  // 1 for null or empty
uint32_t KavCHash_Adler32_update(uint32_t adler, const uint8_t *data, uint32_t size);
