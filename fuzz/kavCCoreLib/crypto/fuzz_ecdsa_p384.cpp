// P-384 ECDSA verification with a real key: what the key signs over a given
// digest verifies; the signature with one bit changed, another digest, other
// hostile DER bytes and hostile public keys (on the curve or not) never do,
// and nothing crashes.
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Key {
    uint8_t priv[48];
    uint8_t pub[96];
};

const Key &realKey() {
    static const Key key = [] {
        Key k;
        for (size_t i = 0; i < sizeof k.priv; ++i) k.priv[i] = static_cast<uint8_t>(0x3c + 7 * i);
        if (KavCEcdsaP384_derivePublicKey(k.priv, k.pub) != KAV_OK) abort();
        return k;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1024) return 0;
    const size_t kDigestLens[] = {20, 32, 48, 64};
    const size_t digestLen = kDigestLens[data[0] & 3];
    const size_t flip = data[1];
    data += 2;
    size -= 2;
    if (size < digestLen) return 0;
    const uint8_t *digest = data;
    const Key &key = realKey();

    uint8_t *sig = nullptr;
    size_t sigLen = 0;
    if (KavCEcdsaP384_sign(key.priv, digest, digestLen, &sig, &sigLen) != KAV_OK) abort();
    if (!KavCEcdsaP384_verify(key.pub, digest, digestLen, sig, sigLen)) abort();

    // The rest of the input as a signature, or (96 bytes and more) as a public key.
    std::vector<uint8_t> rest(data + digestLen, data + size);
    if (KavCEcdsaP384_verify(key.pub, digest, digestLen, rest.data(), rest.size()) &&
        (rest.size() != sigLen || std::memcmp(rest.data(), sig, sigLen) != 0)) {
        // Signing is hedged with fresh randomness, so another valid signature
        // can only come from the fuzzer finding one: that is a forgery.
        abort();
    }
    if (rest.size() >= 96 && std::memcmp(rest.data(), key.pub, 96) != 0 &&
        KavCEcdsaP384_verify(rest.data(), digest, digestLen, sig, sigLen))
        abort();

    std::vector<uint8_t> bad(sig, sig + sigLen);
    bad[(flip >> 3) % sigLen] ^= static_cast<uint8_t>(1u << (flip & 7));
    if (KavCEcdsaP384_verify(key.pub, digest, digestLen, bad.data(), bad.size())) abort();
    std::vector<uint8_t> otherDigest(digest, digest + digestLen);
    otherDigest[(flip >> 3) % digestLen] ^= static_cast<uint8_t>(1u << (flip & 7));
    if (KavCEcdsaP384_verify(key.pub, otherDigest.data(), digestLen, sig, sigLen)) abort();
    kav_mem_free(sig);
    return 0;
}
