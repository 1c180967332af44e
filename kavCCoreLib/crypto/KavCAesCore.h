// kavCCoreLib/crypto/KavCAesCore.h
#pragma once
#include <cstddef>
#include <cstdint>

// The AES block cipher (FIPS 197), forward direction only, for the GCM
// module and the random generator. Both paths run in constant time: the
// processor's AES instructions when present, otherwise a bitsliced cipher
// that computes the S-box arithmetically (no table is indexed by key or
// data). Round keys are FIPS 197 byte order, one 16-byte block per round.

typedef struct KavCAes128RoundKeys {
    uint8_t block[11][16];
} KavCAes128RoundKeys_t;

typedef struct KavCAes256RoundKeys {
    uint8_t block[15][16];
} KavCAes256RoundKeys_t;

// Arguments are never null; in and out may be the same block.
void KavCAes128Core_expandKey(const uint8_t key[16], KavCAes128RoundKeys_t *roundKeys);
void KavCAes128Core_encryptBlock(const KavCAes128RoundKeys_t *roundKeys, const uint8_t in[16], uint8_t out[16]);
void KavCAes256Core_expandKey(const uint8_t key[32], KavCAes256RoundKeys_t *roundKeys);
void KavCAes256Core_encryptBlock(const KavCAes256RoundKeys_t *roundKeys, const uint8_t in[16], uint8_t out[16]);
