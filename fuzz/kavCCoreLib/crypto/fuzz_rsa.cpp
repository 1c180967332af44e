// RSA public keys and signatures from hostile bytes. Even inputs import an
// arbitrary modulus and exponent and verify an arbitrary signature: the key
// is refused or the answer is a plain yes or no. Odd inputs use a real key:
// what it signs over the given digest verifies, and the same signature with
// one bit changed, or the given bytes as a signature, do not. A private-key
// operation costs milliseconds under the sanitizers, so each such input signs
// once, with PKCS #1 v1.5 or PSS as its next byte's top bit says.
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"
#include "kavCCoreLib/math/KavCMathBigInteger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Hash {
    int32_t id;
    size_t len;
};
const Hash kHashes[] = {{10, 16}, {20, 20}, {22, 28}, {23, 32}, {24, 48}, {25, 64}};

bool plainAnswer(kav_c_status_t st) { return st == KAV_OK || st == KAV_RSA_SIGNATURE_ERR; }

// A fixed 1024-bit test key (small keeps the runs fast), e = 65537.
const char kModulus[] =
    "a21033a01c7cc6df09dcd9fe1acaace6fb83fb64916758059dbc2f2f667cc3992bad7f449844111c2f9dc71971296562"
    "36545502115855aa6832f07ef7a7743f8576d27d19edaf6e1b95c99bac63d2993cabf829aa390be6e189227b18308026"
    "82825a038fae95166d07d25d762379d121eaeb970d982e0407e2570dfb54ed8b";
const char kPrivateExponent[] =
    "20148ef399d00559ef4cdd86146d9c4e58e9666120fb510c438e15d50f37914c87bddf5c87bba99b67bd96c4ed86a140"
    "10bb1edcbaec3e80ee016f63e2c82e15783b85ac00ce25d89f21b21cda98c0f48757a9746637c9758037f65e86200d3d"
    "35e9212a17bd8fade664737602596cc7a66523976542b7bbc00f36bdb84849c1";

const KavCRsaKeyPair_t *realKey() {
    static KavCRsaKeyPair_t *kp = [] {
        KavCMath_BigUnsigned_t *n = nullptr, *d = nullptr;
        KavCMath_BigUnsigned_t *e = KavCMath_BigUnsigned_createFromU64(65537);
        if (KavCMath_BigUnsigned_createFromHex(kModulus, &n) != KAV_OK ||
            KavCMath_BigUnsigned_createFromHex(kPrivateExponent, &d) != KAV_OK || e == nullptr)
            abort();
        KavCRsaKeyPair_t *made = nullptr;
        if (KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, n, e, d, &made) != KAV_OK) abort();
        KavCMath_BigUnsigned_destroy(n);
        KavCMath_BigUnsigned_destroy(e);
        KavCMath_BigUnsigned_destroy(d);
        return made;
    }();
    return kp;
}

void hostileKey(const uint8_t *data, size_t size) {
    if (size < 3) return;
    const size_t nLen = 64 + data[0] % 193, eLen = 1 + data[1] % 4;
    const Hash &h = kHashes[data[2] % 6];
    data += 3;
    size -= 3;
    if (size < nLen + eLen + h.len) return;
    KavCMath_BigUnsigned_t *n = nullptr, *e = nullptr;
    if (KavCMath_BigUnsigned_createFromBytes(data, nLen, &n) != KAV_OK) abort();
    if (KavCMath_BigUnsigned_createFromBytes(data + nLen, eLen, &e) != KAV_OK) abort();
    const uint8_t *digest = data + nLen + eLen;
    const uint8_t *sig = digest + h.len;
    const size_t sigLen = size - nLen - eLen - h.len;
    KavCRsaKeyPair_t *kp = nullptr;
    if (KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, n, e, nullptr, &kp) == KAV_OK) {
        if (KavCRsaKeyPair_hasPrivateKey(kp)) abort();
        if (!plainAnswer(KavCRsaPkcs1Sign_verify(kp, h.id, digest, h.len, sig, sigLen))) abort();
        if (!plainAnswer(KavCRsaPss_verify(kp, h.id, digest, h.len, sig, sigLen))) abort();
        size_t bits = 0;
        if (KavCRsaKeyPair_getModulusBits(kp, &bits) != KAV_OK || bits < 512 || bits > nLen * 8) abort();
        const size_t k = (bits + 7) / 8;
        if (sigLen >= k) {
            std::vector<uint8_t> out(k);
            (void)KavCRsaKeyPair_rawPublicOp(kp, sig, k, out.data());
        }
        KavCRsaKeyPair_destroy(kp);
    } else if (kp != nullptr) {
        abort();
    }
    KavCMath_BigUnsigned_destroy(n);
    KavCMath_BigUnsigned_destroy(e);
}

void realKeySignatures(const uint8_t *data, size_t size) {
    if (size < 2) return;
    const Hash &h = kHashes[(data[0] & 0x7F) % 6];
    const int pss = data[0] >> 7;
    const size_t flip = data[1];
    data += 2;
    size -= 2;
    if (size < h.len) return;
    const KavCRsaKeyPair_t *kp = realKey();
    const uint8_t *digest = data;
    const uint8_t *given = data + h.len;
    const size_t givenLen = size - h.len;
    uint8_t sig[128];
    size_t sigLen = sizeof sig;
    const kav_c_status_t st = pss ? KavCRsaPss_sign(kp, h.id, digest, h.len, sig, &sigLen)
                                  : KavCRsaPkcs1Sign_sign(kp, h.id, digest, h.len, sig, &sigLen);
    // PSS needs room for the digest and a salt as long: not SHA-512 in 1024 bits.
    if (pss && 2 * h.len + 2 > 128) {
        if (st == KAV_OK) abort();
        return;
    }
    if (st != KAV_OK || sigLen != 128) abort();
    auto verify = [&](const uint8_t *s, size_t len) {
        return pss ? KavCRsaPss_verify(kp, h.id, digest, h.len, s, len)
                   : KavCRsaPkcs1Sign_verify(kp, h.id, digest, h.len, s, len);
    };
    if (verify(sig, sigLen) != KAV_OK) abort();
    const kav_c_status_t other = verify(given, givenLen);
    if (!plainAnswer(other)) abort();
    if (other == KAV_OK && (pss || givenLen != sigLen || std::memcmp(given, sig, sigLen) != 0)) abort();
    sig[(flip >> 3) % sigLen] ^= static_cast<uint8_t>(1u << (flip & 7));
    if (verify(sig, sigLen) != KAV_RSA_SIGNATURE_ERR) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    if (data[0] & 1)
        realKeySignatures(data + 1, size - 1);
    else
        hostileKey(data + 1, size - 1);
    return 0;
}
