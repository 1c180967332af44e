// kavCCoreLib/crypto/KavCRandom.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// The library's single source of random bytes: one process-wide CTR_DRBG
// (NIST SP 800-90A, AES-256 with the derivation function) seeded from the
// operating system's generator, reseeded every 4096 requests. Any thread may
// call KavCRandom_bytes; requests are served one after another. A failure to
// set the generator up at the first use stays the answer for the process.

typedef enum KavCRandomBackend : uint32_t {
    KAV_RANDOM_BACKEND_OPENSSL = 0,
    KAV_RANDOM_BACKEND_INHOUSE = 1,
} KavCRandomBackend_t;

kav_c_status_t KavCRandom_bytes(uint8_t *out, size_t len);
kav_c_status_t KavCRandom_bytesWithBackend(KavCRandomBackend_t backend, uint8_t *out, size_t len);
kav_c_status_t KavCRandomInhouse_bytes(uint8_t *out, size_t len);
kav_c_status_t KavCRandomOpenssl_bytes(uint8_t *out, size_t len);

// A caller-owned generator state; the functions below take no lock.
typedef struct KavCCtrDrbg {
    uint8_t key[32];
    uint8_t v[16];  // the counter block, big-endian
    uint64_t reseed_counter;  // requests since the last (re)seeding, from 1
    bool instantiated;
} KavCCtrDrbg_t;

kav_c_status_t KavCCtrDrbg_instantiate(KavCCtrDrbg_t *drbg);
kav_c_status_t KavCCtrDrbg_instantiateForTest(KavCCtrDrbg_t *drbg, const uint8_t *entropy, const uint8_t *nonce);
kav_c_status_t KavCCtrDrbg_reseed(KavCCtrDrbg_t *drbg);
// Any length: served in requests of at most 64 KiB (the standard's limit per
// request), each with its own reseed check, counter step and update; on a
// failure the output is zeroed.
kav_c_status_t KavCCtrDrbg_generate(KavCCtrDrbg_t *drbg, uint8_t *out, size_t len);

// len bytes from the operating system's cryptographic generator (getrandom,
// or BCryptGenRandom with the system-preferred generator); 4 above
// 4,294,967,295 bytes, 11 when the system reports a failure.
kav_c_status_t KavCRandomEntropy_bytes(uint8_t *out, size_t len);
