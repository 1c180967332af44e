// P-384 ECDSA verification with real keys: what a key signs over a given
// digest verifies; the signature with one bit changed, another digest, other
// hostile DER bytes and hostile public keys (on the curve or not) never do,
// and nothing crashes.
//
// A scalar multiplication costs milliseconds under the sanitizers, so most
// inputs only try hostile bytes, against a key that signs nothing but one
// fixed digest per length (signed once per process): any other signature it
// accepts is a forgery. Inputs whose first byte is below 4 sign their own
// digest and checks the round trip and the one-bit changes.
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kDigestLens[] = {20, 32, 48, 64};

struct Key {
    uint8_t priv[48];
    uint8_t pub[96];
};

Key makeKey(uint8_t first) {
    Key k;
    for (size_t i = 0; i < sizeof k.priv; ++i) k.priv[i] = static_cast<uint8_t>(first + 7 * i);
    if (KavCEcdsaP384_derivePublicKey(k.priv, k.pub) != KAV_OK) abort();
    return k;
}

// Signs the caller's digests.
const Key &signingKey() {
    static const Key key = makeKey(0x3c);
    return key;
}

// Signs only the fixed digest of each length, once.
struct Witness {
    Key key;
    uint8_t digest[4][64];
    std::vector<uint8_t> sig[4];
};

const Witness &witness() {
    static const Witness w = [] {
        Witness made{makeKey(0x91), {}, {}};
        for (size_t d = 0; d < 4; ++d) {
            for (size_t i = 0; i < 64; ++i) made.digest[d][i] = static_cast<uint8_t>(0xA7 ^ (13 * i + d));
            uint8_t *sig = nullptr;
            size_t sigLen = 0;
            if (KavCEcdsaP384_sign(made.key.priv, made.digest[d], kDigestLens[d], &sig, &sigLen) != KAV_OK) abort();
            made.sig[d].assign(sig, sig + sigLen);
            kav_mem_free(sig);
        }
        return made;
    }();
    return w;
}

// Hostile bytes as a signature over the input's digest, and as a public key
// under which the witness signature must not verify.
void hostile(size_t d, const uint8_t *digest, const std::vector<uint8_t> &rest) {
    const Witness &w = witness();
    const size_t digestLen = kDigestLens[d];
    if (KavCEcdsaP384_verify(w.key.pub, digest, digestLen, rest.data(), rest.size()) &&
        (std::memcmp(digest, w.digest[d], digestLen) != 0 || rest != w.sig[d]))
        abort();
    if (rest.size() >= 96 && std::memcmp(rest.data(), w.key.pub, 96) != 0 &&
        KavCEcdsaP384_verify(rest.data(), w.digest[d], digestLen, w.sig[d].data(), w.sig[d].size()))
        abort();
}

void roundTrip(size_t d, const uint8_t *digest, size_t flip, const std::vector<uint8_t> &rest) {
    const Key &key = signingKey();
    const size_t digestLen = kDigestLens[d];
    uint8_t *sig = nullptr;
    size_t sigLen = 0;
    if (KavCEcdsaP384_sign(key.priv, digest, digestLen, &sig, &sigLen) != KAV_OK) abort();
    if (!KavCEcdsaP384_verify(key.pub, digest, digestLen, sig, sigLen)) abort();
    // Signing is hedged with fresh randomness, so another valid signature
    // can only come from the fuzzer finding one: that is a forgery.
    if (KavCEcdsaP384_verify(key.pub, digest, digestLen, rest.data(), rest.size()) &&
        (rest.size() != sigLen || std::memcmp(rest.data(), sig, sigLen) != 0))
        abort();

    std::vector<uint8_t> bad(sig, sig + sigLen);
    bad[(flip >> 3) % sigLen] ^= static_cast<uint8_t>(1u << (flip & 7));
    if (KavCEcdsaP384_verify(key.pub, digest, digestLen, bad.data(), bad.size())) abort();
    std::vector<uint8_t> otherDigest(digest, digest + digestLen);
    otherDigest[(flip >> 3) % digestLen] ^= static_cast<uint8_t>(1u << (flip & 7));
    if (KavCEcdsaP384_verify(key.pub, otherDigest.data(), digestLen, sig, sigLen)) abort();
    kav_mem_free(sig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1024) return 0;
    const size_t d = data[0] & 3;
    const bool ownSignature = (data[0] >> 2) == 0;
    const size_t flip = data[1];
    data += 2;
    size -= 2;
    if (size < kDigestLens[d]) return 0;
    const uint8_t *digest = data;
    // The rest of the input as a signature, or (96 bytes and more) as a public key.
    const std::vector<uint8_t> rest(data + kDigestLens[d], data + size);
    if (ownSignature)
        roundTrip(d, digest, flip, rest);
    else
        hostile(d, digest, rest);
    return 0;
}
