// The AEADs with the processor's fast kernels against the portable code on
// the same hostile records: both seal to the same ciphertext and tag, each
// opens the other's record, and a record with one bit changed (text, tag or
// aad) is refused by both without a byte written.
#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCCryptoTestHooks_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Seal = kav_c_status_t (*)(const uint8_t *, const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t,
                                uint8_t *, uint8_t *);
using Open = kav_c_status_t (*)(const uint8_t *, const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t,
                                const uint8_t *, uint8_t *);
struct Aead {
    Seal seal;
    Open open;
};
const Aead kAeads[] = {
    {KavCAesGcm128_encrypt, KavCAesGcm128_decrypt},
    {KavCAesGcm_encrypt, KavCAesGcm_decrypt},
    {KavCChaCha20Poly1305_encrypt, KavCChaCha20Poly1305_decrypt},
};
constexpr uint32_t kFast = 0xFFFFFFFFu, kPortable = 0;

struct Record {
    std::vector<uint8_t> ct, tag = std::vector<uint8_t>(16);
};

Record seal(const Aead &a, uint32_t mask, const uint8_t *key, const uint8_t *nonce, const uint8_t *text, size_t len,
            const uint8_t *aad, size_t aadLen) {
    _kav_crypto_cpu_allow(mask);
    Record r;
    r.ct.resize(len + 1);
    if (a.seal(key, nonce, text, len, aad, aadLen, r.ct.data(), r.tag.data()) != KAV_OK) abort();
    r.ct.resize(len);
    return r;
}

// Opens under the mask; true when it opened to `text`, false when refused
// with the output untouched.
bool open(const Aead &a, uint32_t mask, const uint8_t *key, const uint8_t *nonce, const Record &r, const uint8_t *aad,
          size_t aadLen, const uint8_t *text) {
    _kav_crypto_cpu_allow(mask);
    const size_t len = r.ct.size();
    std::vector<uint8_t> out(len + 1, 0xA5);
    const kav_c_status_t st = a.open(key, nonce, r.ct.data(), len, aad, aadLen, r.tag.data(), out.data());
    if (st != KAV_OK) {
        for (uint8_t b : out)
            if (b != 0xA5) abort();
        return false;
    }
    if (len != 0 && std::memcmp(out.data(), text, len) != 0) abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 32 + 12 + 3 || size > 8192) return 0;
    const uint8_t *key = data, *nonce = data + 32;
    const size_t aadLen = data[44] % 64;
    const uint16_t flip = static_cast<uint16_t>(data[45] << 8 | data[46]);
    const uint8_t *rest = data + 47;
    const size_t restLen = size - 47;
    const size_t a = aadLen < restLen ? aadLen : restLen;
    std::vector<uint8_t> aad(rest, rest + a);
    const uint8_t *text = rest + a;
    const size_t len = restLen - a;

    const uint32_t saved = _kav_crypto_cpu_allow(kFast);
    for (const Aead &aead : kAeads) {
        const Record fast = seal(aead, kFast, key, nonce, text, len, aad.data(), a);
        const Record portable = seal(aead, kPortable, key, nonce, text, len, aad.data(), a);
        if (fast.ct != portable.ct || fast.tag != portable.tag) abort();
        if (!open(aead, kFast, key, nonce, portable, aad.data(), a, text)) abort();
        if (!open(aead, kPortable, key, nonce, fast, aad.data(), a, text)) abort();

        // One bit changed somewhere in text, tag or aad.
        Record bad = fast;
        std::vector<uint8_t> badAad = aad;
        const size_t total = len + 16 + a;
        const size_t at = (flip >> 3) % total;
        const auto bit = static_cast<uint8_t>(1u << (flip & 7));
        if (at < len)
            bad.ct[at] ^= bit;
        else if (at < len + 16)
            bad.tag[at - len] ^= bit;
        else
            badAad[at - len - 16] ^= bit;
        if (open(aead, kFast, key, nonce, bad, badAad.data(), a, text)) abort();
        if (open(aead, kPortable, key, nonce, bad, badAad.data(), a, text)) abort();
    }
    _kav_crypto_cpu_allow(saved);
    return 0;
}
