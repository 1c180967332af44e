// Hostile records into both AEADs: opening arbitrary bytes must never crash
// or write on failure, and whatever is sealed must open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"

// Splits one input into key, nonce, tag, aad and text, then runs them through the two AES-GCM
// variants and ChaCha20-Poly1305 in turn. Each pass first opens the text under the tag taken from
// the input, then seals that same text and opens the result under the newly made tag. A broken
// expectation aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The fixed part takes 61 bytes: key 0-31, nonce 32-43, tag 44-59, aad length 60. Exactly 61
    // bytes is accepted and gives empty aad and text.
    if (size < 32 + 12 + 16 + 1) return 0;
    const uint8_t *key = data, *nonce = data + 32, *tag = data + 44;
    const size_t aadLen = data[60] % 32;
    const uint8_t *rest = data + 61;
    size_t restLen = size - 61;
    // Clamped so aad stays inside the input: a length byte of 40 asks for 8, but with 5 bytes left
    // a is 5 and len is 0.
    const size_t a = aadLen < restLen ? aadLen : restLen;
    const uint8_t *aad = rest;
    const uint8_t *text = rest + a;
    const size_t len = restLen - a;

    // The spare byte keeps the vectors non-empty when len is 0.
    std::vector<uint8_t> out(len + 1, 0xA5), sealed(len + 1), back(len + 1);
    uint8_t newTag[16];
    for (int which = 0; which < 3; ++which) {
        kav_c_status_t st;
        if (which == 0)
            st = KavCAesGcm128_decrypt(key, nonce, text, len, aad, a, tag, out.data());
        else if (which == 1)
            st = KavCAesGcm_decrypt(key, nonce, text, len, aad, a, tag, out.data());
        else
            st = KavCChaCha20Poly1305_decrypt(key, nonce, text, len, aad, a, tag, out.data());
        if (st != KAV_OK) {
            for (size_t i = 0; i < len; ++i)
                if (out[i] != 0xA5) std::abort();  // a refused record writes nothing
        }
        if (which == 0) {
            if (KavCAesGcm128_encrypt(key, nonce, text, len, aad, a, sealed.data(), newTag) != KAV_OK) std::abort();
            if (KavCAesGcm128_decrypt(key, nonce, sealed.data(), len, aad, a, newTag, back.data()) != KAV_OK) std::abort();
        } else if (which == 1) {
            if (KavCAesGcm_encrypt(key, nonce, text, len, aad, a, sealed.data(), newTag) != KAV_OK) std::abort();
            if (KavCAesGcm_decrypt(key, nonce, sealed.data(), len, aad, a, newTag, back.data()) != KAV_OK) std::abort();
        } else {
            if (KavCChaCha20Poly1305_encrypt(key, nonce, text, len, aad, a, sealed.data(), newTag) != KAV_OK)
                std::abort();
            if (KavCChaCha20Poly1305_decrypt(key, nonce, sealed.data(), len, aad, a, newTag, back.data()) != KAV_OK)
                std::abort();
        }
        if (len > 0 && std::memcmp(back.data(), text, len) != 0) std::abort();
        // A successful open overwrites the 0xA5 pattern, and the next pass needs it intact for its
        // refusal check.
        std::memset(out.data(), 0xA5, out.size());
    }
    return 0;
}
