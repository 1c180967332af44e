// P-256 key shares from hostile peers: a share that is not a point of the
// curve (checked here with plain big-integer arithmetic, apart from the
// curve code) is refused without a byte written; one that is gives the same
// secret from both sides.
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/math/KavCMathBigInteger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kP[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char kB[] = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";

KavCMath_BigUnsigned_t *hex(const char *text) {
    KavCMath_BigUnsigned_t *x = nullptr;
    if (KavCMath_BigUnsigned_createFromHex(text, &x) != KAV_OK) abort();
    return x;
}

// y^2 = x^3 - 3x + b with both coordinates below p.
bool onCurve(const uint8_t point[64]) {
    static KavCMath_BigUnsigned_t *p = hex(kP), *b = hex(kB);
    KavCMath_BigUnsigned_t *x = nullptr, *y = nullptr;
    if (KavCMath_BigUnsigned_createFromBytes(point, 32, &x) != KAV_OK ||
        KavCMath_BigUnsigned_createFromBytes(point + 32, 32, &y) != KAV_OK)
        abort();
    bool ok = KavCMath_BigUnsigned_compare(x, p) < 0 && KavCMath_BigUnsigned_compare(y, p) < 0;
    if (ok) {
        KavCMath_BigUnsigned_t *lhs = KavCMath_BigUnsigned_create(), *rhs = KavCMath_BigUnsigned_create();
        KavCMath_BigUnsigned_t *three = KavCMath_BigUnsigned_createFromU64(3), *t = KavCMath_BigUnsigned_create();
        if (KavCMath_BigUnsigned_modMul(lhs, y, y, p) != KAV_OK || KavCMath_BigUnsigned_modMul(rhs, x, x, p) != KAV_OK ||
            KavCMath_BigUnsigned_modMul(rhs, rhs, x, p) != KAV_OK ||
            KavCMath_BigUnsigned_modMul(t, three, x, p) != KAV_OK ||
            KavCMath_BigUnsigned_modSub(rhs, rhs, t, p) != KAV_OK || KavCMath_BigUnsigned_modAdd(rhs, rhs, b, p) != KAV_OK)
            abort();
        ok = KavCMath_BigUnsigned_compare(lhs, rhs) == 0;
        KavCMath_BigUnsigned_destroy(lhs);
        KavCMath_BigUnsigned_destroy(rhs);
        KavCMath_BigUnsigned_destroy(three);
        KavCMath_BigUnsigned_destroy(t);
    }
    KavCMath_BigUnsigned_destroy(x);
    KavCMath_BigUnsigned_destroy(y);
    return ok;
}

// A fixed second party.
const uint8_t kOtherPrivate[32] = {0x1d, 0x0f, 0x6a, 0x33, 0x52, 0x91, 0x4c, 0x07, 0xa8, 0x6e, 0x31,
                                   0x25, 0x9b, 0x48, 0x0c, 0xd2, 0x77, 0x5e, 0x13, 0xf0, 0x3a, 0x82,
                                   0x64, 0x9d, 0x2c, 0xe1, 0x05, 0xb7, 0x40, 0x6f, 0x98, 0x21};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size != 32 + 64) return 0;
    const uint8_t *own = data, *peer = data + 32;
    uint8_t ownPublic[64];
    if (KavCEcdhP256_derivePublicKey(own, ownPublic) != KAV_OK) return 0;  // 0 or not below n

    uint8_t secret[32];
    std::memset(secret, 0xA5, sizeof secret);
    const kav_c_status_t st = KavCEcdhP256_computeSharedSecret(own, ownPublic, peer, secret);
    const bool valid = onCurve(peer);
    if (valid != (st == KAV_OK)) abort();
    if (st != KAV_OK) {
        for (uint8_t b : secret)
            if (b != 0xA5) abort();
    }

    // Our own public key as the peer's share of the fixed party: both sides agree.
    static uint8_t otherPublic[64];
    static const bool derived = KavCEcdhP256_derivePublicKey(kOtherPrivate, otherPublic) == KAV_OK;
    if (!derived || !onCurve(ownPublic)) abort();
    uint8_t ab[32], ba[32];
    if (KavCEcdhP256_computeSharedSecret(own, ownPublic, otherPublic, ab) != KAV_OK ||
        KavCEcdhP256_computeSharedSecret(kOtherPrivate, otherPublic, ownPublic, ba) != KAV_OK ||
        std::memcmp(ab, ba, 32) != 0)
        abort();
    return 0;
}
