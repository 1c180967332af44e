// kavCCoreLib/crypto/KavCAesCore.cpp
// The AES cores: one block at a time through the AES kernel family, so that
// they take the processor's AES instructions when the GCM module does.
#include "kavCCoreLib/crypto/KavCAesCore.h"

#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"

void KavCAes128Core_expandKey(const uint8_t key[16], KavCAes128RoundKeys_t *roundKeys) {
    kav_aes_kernels()->expandKey(key, 4, &roundKeys->block[0][0]);
}

void KavCAes256Core_expandKey(const uint8_t key[32], KavCAes256RoundKeys_t *roundKeys) {
    kav_aes_kernels()->expandKey(key, 8, &roundKeys->block[0][0]);
}

namespace {
void encryptOne(const uint8_t *roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]) {
    kav_aes_kernels()->encryptBlock(roundKeys, rounds, in, out);
}
}  // namespace

void KavCAes128Core_encryptBlock(const KavCAes128RoundKeys_t *roundKeys, const uint8_t in[16], uint8_t out[16]) {
    encryptOne(&roundKeys->block[0][0], 10, in, out);
}

void KavCAes256Core_encryptBlock(const KavCAes256RoundKeys_t *roundKeys, const uint8_t in[16], uint8_t out[16]) {
    encryptOne(&roundKeys->block[0][0], 14, in, out);
}
