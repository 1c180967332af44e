// kavCCoreLib/crypto/rsa/KavCRsaKeyPair.cpp
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/math/KavCMathModCt.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// What the constant-time private operation needs, in fixed-width bytes.
struct PrivateOpMaterial_t {
    // Null while no private material is prepared; KavCRsaKeyPair_rawPrivateOp refuses such a key.
    KavCMath_ModCt_t *n;
    KavCMath_ModCt_t *p;  // null without the Chinese-remainder form
    KavCMath_ModCt_t *q;
    size_t width;         // of the n context
    size_t crt_width;     // of the p context, 0 without the CRT form
    // Public, but kept here because blinding and the final check both raise to it.
    uint8_t *e;           // minimal big-endian bytes
    size_t e_len;
    // Field widths are w, w, cw, cw, cw, with w for width and cw for crt_width. q takes the full w
    // because it is multiplied modulo n, not modulo p.
    uint8_t *secrets;     // d | q | dP | dQ | qInv, each right-aligned in its field
    size_t secrets_len;
};

// Counts raw input bytes, leading zeros included.
constexpr size_t kMaxInput = 2048;
// n has its top bit set, so a draw of that bit length falls below n at least about half the time,
// and a pair at least about a quarter. Failing 128 times in a row is then practically impossible
// with working randomness.
constexpr int kBlindingAttempts = 128;

}  // namespace

// Owns all its numbers and buffers. It starts zeroed, so KavCRsaKeyPair_destroy can take it at any
// stage of construction.
struct KavCRsaKeyPair {
    KavCRsaBackend_t backend;
    KavCMath_BigUnsigned_t *n;
    KavCMath_BigUnsigned_t *e;
    KavCMath_BigUnsigned_t *d;     // null for a public key
    KavCMath_BigUnsigned_t *p;     // the larger prime; null without primes
    KavCMath_BigUnsigned_t *q;
    KavCMath_BigUnsigned_t *dP;
    KavCMath_BigUnsigned_t *dQ;
    KavCMath_BigUnsigned_t *qInv;
    // Filled by finishKey when d is present and left all zero for a public key. The private
    // operation only reads it.
    PrivateOpMaterial_t ct;
};

namespace {

typedef KavCMath_BigUnsigned_t Big;

typedef kav::SecureBigUnsigned Owned;

// Rounds up to whole bytes: 2041 to 2048 bits give 256, 2040 bits give 255.
size_t modulusBytes(const KavCRsaKeyPair_t *kp) { return (KavCMath_BigUnsigned_bitLength(kp->n) + 7) / 8; }

// A context for a number, through its minimal bytes, which are wiped.
kav_c_status_t createContext(const Big *x, KavCMath_ModCt_t **out) {
    // The call without a buffer only asks for the length.
    const size_t len = KavCMath_BigUnsigned_toBytes(x, nullptr, 0);
    if (len == 0) return KAV_PARAM_ERR;
    uint8_t *bytes = static_cast<uint8_t *>(kav_mem_alloc(len));
    if (bytes == nullptr) return KAV_MEM_ERR;
    (void)KavCMath_BigUnsigned_toBytes(x, bytes, len);
    const kav_c_status_t st = KavCMath_ModCt_create(bytes, len, out);
    // The number may be a secret prime, so its bytes must not stay behind in freed memory.
    kav_mem_secure_zero(bytes, len);
    kav_mem_free(bytes);
    return st;
}

// x as exactly width big-endian bytes; KAV_INTERNAL_ERR when it is longer.
kav_c_status_t toFixedWidth(const Big *x, uint8_t *out, size_t width) {
    const size_t len = KavCMath_BigUnsigned_toBytes(x, nullptr, 0);
    // Must come before the fill, since width - len would wrap around for a longer number.
    if (len > width) return KAV_INTERNAL_ERR;
    // Right-aligns the value: 0x0102 in a width of 4 becomes 00 00 01 02.
    std::memset(out, 0, width - len);
    (void)KavCMath_BigUnsigned_toBytes(x, out + (width - len), len);
    return KAV_OK;
}

void releasePrivateOpMaterial(PrivateOpMaterial_t *ct) {
    KavCMath_ModCt_destroy(&ct->n);
    KavCMath_ModCt_destroy(&ct->p);
    KavCMath_ModCt_destroy(&ct->q);
    if (ct->secrets != nullptr) {
        kav_mem_secure_zero(ct->secrets, ct->secrets_len);
        kav_mem_free(ct->secrets);
    }
    kav_mem_free(ct->e);
    // Leaves null pointers behind. After a failed preparation this function runs a second time,
    // from KavCRsaKeyPair_destroy, and must find nothing left to free.
    std::memset(ct, 0, sizeof *ct);
}

// Derives dP = d mod (p - 1), dQ = d mod (q - 1) and qInv = q^-1 mod p. For p = 11, q = 5, d = 7
// these are 7, 3 and 9, as 5 * 9 = 45 = 1 mod 11. kp must hold d, p and q already, and it is
// changed only when all three results exist.
kav_c_status_t computeCrtParams(KavCRsaKeyPair_t *kp) {
    Owned one(KavCMath_BigUnsigned_createFromU64(1)), pm1(KavCMath_BigUnsigned_create()),
        qm1(KavCMath_BigUnsigned_create()), quo(KavCMath_BigUnsigned_create());
    Big *dP = KavCMath_BigUnsigned_create(), *dQ = KavCMath_BigUnsigned_create(),
        *qInv = KavCMath_BigUnsigned_create();
    // Frees the three results on an early return; release() below hands them to kp instead.
    auto fail = kav::scope_exit([&] {
        KavCMath_BigUnsigned_destroySecure(dP);
        KavCMath_BigUnsigned_destroySecure(dQ);
        KavCMath_BigUnsigned_destroySecure(qInv);
    });
    if (one.v == nullptr || pm1.v == nullptr || qm1.v == nullptr || quo.v == nullptr || dP == nullptr ||
        dQ == nullptr || qInv == nullptr) {
        return KAV_MEM_ERR;
    }
    kav_c_status_t st = KavCMath_BigUnsigned_subtract(pm1.v, kp->p, one.v);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_subtract(qm1.v, kp->q, one.v);
    // Only the remainders matter; quo just receives the quotients.
    if (st == KAV_OK) st = KavCMath_BigUnsigned_divideWithRemainder(quo.v, dP, kp->d, pm1.v);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_divideWithRemainder(quo.v, dQ, kp->d, qm1.v);
    if (st != KAV_OK) return st;
    // The order of the operands counts: this is q inverted modulo p, which needs the two to share
    // no factor. Equal primes therefore end here.
    if (!KavCMath_BigUnsigned_modInverse(qInv, kp->q, kp->p)) return KAV_INTERNAL_ERR;
    fail.release();
    kp->dP = dP;
    kp->dQ = dQ;
    kp->qInv = qInv;
    return KAV_OK;
}

// Needs ct.n and ct.width in place. On failure it leaves a partly filled record, which
// preparePrivateOpMaterial releases.
kav_c_status_t prepareMaterialAfterN(KavCRsaKeyPair_t *kp) {
    PrivateOpMaterial_t &ct = kp->ct;
    kav_c_status_t st = KAV_OK;
    // p must be the larger prime, because secretExponentiation uses a value below q as an operand
    // modulo p without reducing it.
    if (kp->p != nullptr && kp->q != nullptr && kp->dP != nullptr && kp->dQ != nullptr && kp->qInv != nullptr &&
        KavCMath_BigUnsigned_compare(kp->p, kp->q) > 0) {
        st = createContext(kp->p, &ct.p);
        if (st == KAV_OK) st = createContext(kp->q, &ct.q);
        if (st != KAV_OK) return st;
        const size_t wp = KavCMath_ModCt_width(ct.p);
        // The buffers and the secrets layout use one width for both halves, so the two contexts
        // must agree on it.
        if (wp != KavCMath_ModCt_width(ct.q) || 2 * wp < ct.width) {
            // Unbalanced primes: the plain form works for them too.
            KavCMath_ModCt_destroy(&ct.p);
            KavCMath_ModCt_destroy(&ct.q);
        } else {
            // A nonzero crt_width is what selects the Chinese-remainder form later, so it is set
            // only once both contexts fit.
            ct.crt_width = wp;
        }
    }
    ct.e_len = KavCMath_BigUnsigned_toBytes(kp->e, nullptr, 0);
    ct.e = static_cast<uint8_t *>(kav_mem_alloc(ct.e_len));
    if (ct.e == nullptr) return KAV_MEM_ERR;
    (void)KavCMath_BigUnsigned_toBytes(kp->e, ct.e, ct.e_len);

    const size_t w = ct.width, cw = ct.crt_width;
    // With w = 256 and cw = 128 this is 512 + 384 = 896 bytes. Without the CRT form the second w
    // bytes stay zero and unused.
    ct.secrets_len = 2 * w + 3 * cw;
    ct.secrets = static_cast<uint8_t *>(kav_mem_alloc(ct.secrets_len));
    if (ct.secrets == nullptr) return KAV_MEM_ERR;
    std::memset(ct.secrets, 0, ct.secrets_len);
    // d is stored even when the primes are known, because the OpenSSL path exponentiates with the
    // whole of it.
    st = toFixedWidth(kp->d, ct.secrets, w);
    if (st == KAV_OK && cw != 0) {
        st = toFixedWidth(kp->q, ct.secrets + w, w);
        if (st == KAV_OK) st = toFixedWidth(kp->dP, ct.secrets + 2 * w, cw);
        if (st == KAV_OK) st = toFixedWidth(kp->dQ, ct.secrets + 2 * w + cw, cw);
        if (st == KAV_OK) st = toFixedWidth(kp->qInv, ct.secrets + 2 * w + 2 * cw, cw);
    }
    return st;
}

// The context of n comes first: its width sizes the other fields and decides whether the primes
// fit.
kav_c_status_t preparePrivateOpMaterial(KavCRsaKeyPair_t *kp) {
    PrivateOpMaterial_t &ct = kp->ct;
    kav_c_status_t st = createContext(kp->n, &ct.n);
    if (st != KAV_OK) return st;
    ct.width = KavCMath_ModCt_width(ct.n);
    st = prepareMaterialAfterN(kp);
    if (st != KAV_OK) {
        releasePrivateOpMaterial(&ct);
        KavCLog(0, "RSA: unable to prepare the constant-time private-key material (status %d)\n", static_cast<int>(st));
    }
    return st;
}

// Public exponents must be odd, at least 3 and below n: an even one has no
// inverse modulo lambda, 1 is no encryption at all, and one of n or more is
// no RSA key (and would let a hostile certificate make every public
// operation as long as it likes).
bool usablePublicExponent(const Big *e, const Big *n) {
    // For an odd number, two bits or more means at least 3: 1 has one bit, 3 has two.
    return !KavCMath_BigUnsigned_isEven(e) && KavCMath_BigUnsigned_bitLength(e) >= 2 &&
           KavCMath_BigUnsigned_compare(e, n) < 0;
}

KavCRsaKeyPair_t *allocKey(KavCRsaBackend_t backend) {
    KavCRsaKeyPair_t *kp = static_cast<KavCRsaKeyPair_t *>(kav_mem_alloc(sizeof(KavCRsaKeyPair_t)));
    if (kp != nullptr) {
        // The null pointers written here are what cleanup and the tests for a missing d or missing
        // primes rely on.
        std::memset(kp, 0, sizeof *kp);
        kp->backend = backend;
    }
    return kp;
}

// Variable-time path for public values; secret exponents go through secretExponentiation. A
// backend outside the enum falls through to KAV_PARAM_ERR.
kav_c_status_t modExpDispatch(KavCRsaBackend_t backend, const Big *base, const Big *exp, const Big *n, Big *out) {
    switch (backend) {
    case KAV_RSA_BACKEND_INHOUSE: return KavCRsaKeyPairInhouse_modExp(base, exp, n, out);
    case KAV_RSA_BACKEND_OPENSSL: return KavCRsaKeyPairOpenssl_modExp(base, exp, n, out);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t computePublic(const KavCRsaKeyPair_t *kp, const Big *in, Big *out) {
    return modExpDispatch(kp->backend, in, kp->e, kp->n, out);
}

// The input as a number below n; KAV_PARAM_ERR when it is not.
kav_c_status_t readInput(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len, Owned *c) {
    // Bounds the work before a number is built from the caller's bytes.
    if (in_len > kMaxInput) return KAV_MEM_OVERRUN_ERR;
    const kav_c_status_t st = KavCMath_BigUnsigned_createFromBytes(in, in_len, &c->v);
    if (st != KAV_OK) return st;
    // An input equal to n is refused as well. The number stays in c, whose owner frees it in
    // either case.
    return KavCMath_BigUnsigned_compare(c->v, kp->n) < 0 ? KAV_OK : KAV_PARAM_ERR;
}

// Writes out only as its last step, so a failure leaves the caller's buffer as it was.
kav_c_status_t rawOp(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len, uint8_t *out) {
    Owned c, m(KavCMath_BigUnsigned_create());
    if (m.v == nullptr) return KAV_MEM_ERR;
    kav_c_status_t st = readInput(kp, in, in_len, &c);
    if (st == KAV_OK) st = computePublic(kp, c.v, m.v);
    if (st == KAV_OK) st = toFixedWidth(m.v, out, modulusBytes(kp));
    return st;
}

// 1 when a < b for two width-byte big-endian numbers, without an early exit.
unsigned bytesBelow(const uint8_t *a, const uint8_t *b, size_t width) {
    unsigned borrow = 0;
    // Subtracts from the last byte up and keeps only the borrow. Each difference lies between -256
    // and 255, so the top bit of the unsigned result is its sign. For 01 00 against 01 01 the low
    // byte borrows, 1 - 1 - 1 borrows again, and the answer is 1.
    for (size_t i = width; i-- > 0;) borrow = (static_cast<unsigned>(a[i]) - b[i] - borrow) >> 31;
    return borrow;
}

// 1 when a is at least 2, without an early exit.
unsigned bytesAtLeastTwo(const uint8_t *a, size_t width) {
    // Dropping the lowest bit makes 0 and 1 both count as nothing, while 2 or a set bit in a
    // higher byte remains. width must be at least 1.
    unsigned acc = a[width - 1] & 0xFE;
    for (size_t i = 0; i + 1 < width; ++i) acc |= a[i];
    // For a nonzero acc, either acc or its negation has the top bit set; for 0 neither has.
    return (acc | (0u - acc)) >> 31;
}

// width random bytes cut to the bit length of n.
kav_c_status_t drawBelowModulusBits(const KavCRsaKeyPair_t *kp, uint8_t *out) {
    const size_t width = kp->ct.width;
    const kav_c_status_t st = KavCRandom_bytes(out, width);
    if (st != KAV_OK) return st;
    const size_t bits = KavCMath_BigUnsigned_bitLength(kp->n);
    // Counts the surplus high bits: 256 bytes for a 2045-bit n leave 3, so the first byte is
    // masked with 0xFF >> 3 = 0x1F. Whole surplus bytes are zeroed first. The result can still be
    // n or more, which makeBlindingPair tests.
    const size_t excess = 8 * width - bits;
    std::memset(out, 0, excess / 8);
    if (excess % 8 != 0) out[excess / 8] &= static_cast<uint8_t>(0xFF >> (excess % 8));
    return KAV_OK;
}

// A random r in 2..n-1 and its inverse. The inverse is taken of u = r * s
// for a second random s (a value that says nothing about r), then
// r^-1 = u^-1 * s, so the variable-time inversion cannot leak r.
kav_c_status_t makeBlindingPair(const KavCRsaKeyPair_t *kp, const uint8_t *nBytes, uint8_t *r, uint8_t *rInv,
                                uint8_t *s, uint8_t *u) {
    const size_t width = kp->ct.width;
    Owned uNum, uInv(KavCMath_BigUnsigned_create());
    if (uInv.v == nullptr) return KAV_MEM_ERR;
    for (int attempt = 0; attempt < kBlindingAttempts; ++attempt) {
        kav_c_status_t st = drawBelowModulusBits(kp, r);
        if (st == KAV_OK) st = drawBelowModulusBits(kp, s);
        if (st != KAV_OK) {
            // There is deliberately no way on without randomness: the error ends the private
            // operation.
            KavCLog(0, "RSA: the CSPRNG failed (status %d) -- refusing to run an unblinded private-key operation\n",
                    static_cast<int>(st));
            return st;
        }
        // Joined with & and not &&, so all four tests run whatever the earlier ones gave. Only the
        // joint verdict is branched on, and a refused pair is thrown away.
        const unsigned usable = bytesBelow(r, nBytes, width) & bytesAtLeastTwo(r, width) &
                                bytesBelow(s, nBytes, width) & bytesAtLeastTwo(s, width);
        if (usable == 0) continue;
        st = KavCMath_ModCt_mul(kp->ct.n, r, s, u);
        if (st != KAV_OK) return st;
        // A retry still holds the number of the attempt before, which must be freed before the
        // pointer is overwritten.
        KavCMath_BigUnsigned_destroySecure(uNum.v);
        uNum.v = nullptr;
        st = KavCMath_BigUnsigned_createFromBytes(u, width, &uNum.v);
        if (st != KAV_OK) return st;
        // A product that shares a factor with n has no inverse, so a new pair is drawn.
        if (!KavCMath_BigUnsigned_modInverse(uInv.v, uNum.v, kp->n)) continue;
        // From here u holds its own inverse. With n = 55, r = 2, s = 3: u = 6, its inverse is 46,
        // and 46 * 3 = 138 = 28 mod 55, which is the inverse of 2.
        st = toFixedWidth(uInv.v, u, width);
        if (st == KAV_OK) st = KavCMath_ModCt_mul(kp->ct.n, u, s, rInv);
        return st;
    }
    KavCLog(0, "RSA: no usable blinding factor in 128 attempts -- the CSPRNG is not producing random bytes\n");
    return KAV_INTERNAL_ERR;
}

// m' = c'^d mod n: in Chinese-remainder form when the primes are known.
kav_c_status_t secretExponentiation(const KavCRsaKeyPair_t *kp, const uint8_t *cb, const uint8_t *nBytes,
                                    uint8_t *mp, uint8_t *work) {
    const PrivateOpMaterial_t &ct = kp->ct;
    const size_t w = ct.width, cw = ct.crt_width;
    const uint8_t *d = ct.secrets;
    // This backend takes d and n whole, even for a key that has its primes.
    if (kp->backend == KAV_RSA_BACKEND_OPENSSL) return KavCRsaKeyPairOpenssl_modExpSecret(cb, d, nBytes, w, mp);
    if (cw == 0) return KavCMath_ModCt_exp(ct.n, cb, d, w, mp);

    // Follows the field order written by prepareMaterialAfterN; the two must change together.
    const uint8_t *q = ct.secrets + w, *dP = q + w, *dQ = dP + cw, *qInv = dQ + cw;
    // Five fields of cw bytes and two of w, exactly what privateOp reserves behind its slots.
    uint8_t *cp = work, *cq = cp + cw, *m1 = cq + cw, *m2 = m1 + cw, *h = m2 + cw;
    uint8_t *hW = h + cw, *m2W = hW + w;
    // Brings c' down from the width of n to a residue of cw bytes for each prime.
    kav_c_status_t st = KavCMath_ModCt_reduce(ct.p, cb, w, cp);
    if (st == KAV_OK) st = KavCMath_ModCt_reduce(ct.q, cb, w, cq);
    // Two exponentiations on shorter numbers replace a full one. With p = 11, q = 5 and c' = 17:
    // the residues are 6 and 2, m1 = 6^7 mod 11 = 8, m2 = 2^3 mod 5 = 3, h = 9 * (8 - 3) mod 11 =
    // 1, and the result is 3 + 1 * 5 = 8.
    if (st == KAV_OK) st = KavCMath_ModCt_exp(ct.p, cp, dP, cw, m1);
    if (st == KAV_OK) st = KavCMath_ModCt_exp(ct.q, cq, dQ, cw, m2);
    // h = qInv (m1 - m2) mod p; m2 < q < p, so it is a valid operand mod p.
    if (st == KAV_OK) st = KavCMath_ModCt_sub(ct.p, m1, m2, h);
    if (st == KAV_OK) st = KavCMath_ModCt_mul(ct.p, qInv, h, h);
    if (st != KAV_OK) return st;
    // m' = m2 + h q mod n, with h and m2 widened to the n width.
    std::memset(hW, 0, w - cw);
    // Big-endian values are widened in front, hence the copy to the end of the field.
    std::memcpy(hW + (w - cw), h, cw);
    std::memset(m2W, 0, w - cw);
    std::memcpy(m2W + (w - cw), m2, cw);
    // h is at most p - 1 and m2 at most q - 1, so h q + m2 stays below n and the reduction modulo
    // n leaves the value unchanged.
    st = KavCMath_ModCt_mul(ct.n, hW, q, mp);
    if (st == KAV_OK) st = KavCMath_ModCt_add(ct.n, mp, m2W, mp);
    return st;
}

// Blinds the input, exponentiates, verifies, then unblinds. With n = 55, e = 3, d = 7, c = 17 and
// r = 2: r^e = 8, c' = 136 mod 55 = 26, m' = 16, and 16 * 28 mod 55 = 8, which is 17^7 mod 55.
kav_c_status_t privateOp(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len, uint8_t *out) {
    const PrivateOpMaterial_t &ct = kp->ct;
    // w is the width of the arithmetic and k the length of the output; w can be larger.
    const size_t w = ct.width, cw = ct.crt_width, k = modulusBytes(kp);
    // c, n, r, s, u, r^-1, r^e, c', m', check; then the CRT halves.
    const size_t slots = 10 * w;
    // The tail is the work area of secretExponentiation. With w = 256 and cw = 128 the total is
    // 2560 + 640 + 512 = 3712 bytes.
    const size_t total = slots + 5 * cw + 2 * w;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (buf == nullptr) {
        KavCLog(0, "RSA: unable to allocate %zu bytes for a private-key operation\n", total);
        return KAV_MEM_ERR;
    }
    // The buffer holds r, its inverse and the unblinded result, so it is wiped on each way out
    // from here.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, total);
        kav_mem_free(buf);
    });
    uint8_t *c = buf, *nBytes = c + w, *r = nBytes + w, *s = r + w, *u = s + w, *rInv = u + w, *re = rInv + w,
            *cb = re + w, *mp = cb + w, *check = mp + w, *work = buf + slots;

    Owned cNum;
    kav_c_status_t st = readInput(kp, in, in_len, &cNum);
    if (st != KAV_OK) return st;
    st = toFixedWidth(cNum.v, c, w);
    if (st == KAV_OK) st = toFixedWidth(kp->n, nBytes, w);
    if (st == KAV_OK) st = makeBlindingPair(kp, nBytes, r, rInv, s, u);
    // c' = c r^e: the exponentiated value is independent of the input.
    if (st == KAV_OK) st = KavCMath_ModCt_exp(ct.n, r, ct.e, ct.e_len, re);
    // Since (r^e)^d = r mod n, raising c' to d gives the wanted result times r.
    if (st == KAV_OK) st = KavCMath_ModCt_mul(ct.n, c, re, cb);
    if (st == KAV_OK) st = secretExponentiation(kp, cb, nBytes, mp, work);
    // Done on the blinded values, before r is removed. In the CRT form an error in just one half
    // gives a result from which n can be factored, so a mismatch must keep it from the caller.
    if (st == KAV_OK) st = KavCMath_ModCt_exp(ct.n, mp, ct.e, ct.e_len, check);
    if (st == KAV_OK && !kav_mem_secure_compare(check, cb, w)) {
        KavCLog(0, "RSA: private-key operation failed its consistency check (m^e != c) -- result withheld; a "
                   "hardware fault or a corrupted private key\n");
        st = KAV_INTERNAL_ERR;
    }
    // Multiplying by r^-1 leaves the plain result; check is free again after the comparison and
    // receives it.
    if (st == KAV_OK) st = KavCMath_ModCt_mul(ct.n, mp, rInv, check);
    if (st == KAV_OK) {
        // The result is below n and so fits in k bytes; the w - k bytes skipped in front are zero.
        std::memcpy(out, check + (w - k), k);
    } else {
        std::memset(out, 0, k);
    }
    return st;
}

// Applies to imported keys; generation has its own list of sizes.
constexpr size_t kMinImportBits = 512;

kav_c_status_t checkModulusAndExponent(KavCRsaBackend_t backend, const Big *n, const Big *e) {
    // The null tests must precede the calls below that read n and e.
    if (static_cast<uint32_t>(backend) > KAV_RSA_BACKEND_INHOUSE || n == nullptr || e == nullptr) return KAV_PARAM_ERR;
    if (KavCMath_BigUnsigned_isZero(n) || KavCMath_BigUnsigned_isEven(n)) return KAV_PARAM_ERR;
    // A modulus of a few bits is factored at once: no key worth the name is
    // that short. Callers that need more (chain validation) set their own floor.
    if (KavCMath_BigUnsigned_bitLength(n) < kMinImportBits) {
        KavCLog(1, "RSA: refusing a modulus of %zu bits (below %zu)\n", KavCMath_BigUnsigned_bitLength(n), kMinImportBits);
        return KAV_PARAM_ERR;
    }
    return usablePublicExponent(e, n) ? KAV_OK : KAV_PARAM_ERR;
}

// Takes ownership of the numbers given (null ones stay null).
kav_c_status_t finishKey(KavCRsaKeyPair_t *kp, KavCRsaKeyPair_t **out_kp) {
    // A public key needs no contexts, so it skips the preparation.
    if (kp->d != nullptr) {
        const kav_c_status_t st = preparePrivateOpMaterial(kp);
        if (st != KAV_OK) {
            // On failure kp is already gone when this returns, so callers must pass the status on
            // and not touch the key again.
            KavCRsaKeyPair_destroy(kp);
            return st;
        }
    }
    *out_kp = kp;
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCRsaKeyPair_generate(int key_bits, KavCRsaKeyPair_t **out_kp) {
    return KavCRsaKeyPair_generateWithBackend(KAV_RSA_BACKEND_INHOUSE, key_bits, out_kp);
}

kav_c_status_t KavCRsaKeyPair_generateWithBackend(KavCRsaBackend_t backend, int key_bits, KavCRsaKeyPair_t **out_kp) {
    if (out_kp == nullptr || static_cast<uint32_t>(backend) > KAV_RSA_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    // Other sizes are refused before anything is allocated.
    if (key_bits != 2048 && key_bits != 3072 && key_bits != 4096) return KAV_PARAM_ERR;
    KavCRsaKeyPair_t *kp = allocKey(backend);
    if (kp == nullptr) return KAV_MEM_ERR;
    kav_c_status_t st;
    if (backend == KAV_RSA_BACKEND_OPENSSL) {
        // Gives no primes, so such a key uses the whole d and KavCRsaKeyPair_exportPrimes answers
        // KAV_UNSUPPORTED for it.
        st = KavCRsaKeyPairOpenssl_generate(key_bits, &kp->n, &kp->e, &kp->d);
    } else {
        st = KavCRsaKeyPairInhouse_generate(key_bits, &kp->n, &kp->e, &kp->d, &kp->p, &kp->q);
        if (st == KAV_OK) st = computeCrtParams(kp);
    }
    if (st != KAV_OK) {
        // Handles a half-filled key: numbers not yet produced are still null.
        KavCRsaKeyPair_destroy(kp);
        return st;
    }
    return finishKey(kp, out_kp);
}

kav_c_status_t KavCRsaKeyPair_importComponents(KavCRsaBackend_t backend, const KavCMath_BigUnsigned_t *n,
                                               const KavCMath_BigUnsigned_t *e, const KavCMath_BigUnsigned_t *d,
                                               KavCRsaKeyPair_t **out_kp) {
    if (out_kp == nullptr) return KAV_PARAM_ERR;
    kav_c_status_t st = checkModulusAndExponent(backend, n, e);
    if (st != KAV_OK) return st;
    KavCRsaKeyPair_t *kp = allocKey(backend);
    if (kp == nullptr) return KAV_MEM_ERR;
    kp->n = KavCMath_BigUnsigned_clone(n);
    kp->e = KavCMath_BigUnsigned_clone(e);
    kp->d = d != nullptr ? KavCMath_BigUnsigned_clone(d) : nullptr;
    // A null d is an error only if the caller gave one; otherwise it marks a public key.
    if (kp->n == nullptr || kp->e == nullptr || (d != nullptr && kp->d == nullptr)) {
        KavCRsaKeyPair_destroy(kp);
        return KAV_MEM_ERR;
    }
    return finishKey(kp, out_kp);
}

kav_c_status_t KavCRsaKeyPair_importComponentsWithPrimes(KavCRsaBackend_t backend, const KavCMath_BigUnsigned_t *n,
                                                         const KavCMath_BigUnsigned_t *e,
                                                         const KavCMath_BigUnsigned_t *d,
                                                         const KavCMath_BigUnsigned_t *p,
                                                         const KavCMath_BigUnsigned_t *q, KavCRsaKeyPair_t **out_kp) {
    if (out_kp == nullptr || d == nullptr || p == nullptr || q == nullptr) return KAV_PARAM_ERR;
    kav_c_status_t st = checkModulusAndExponent(backend, n, e);
    if (st != KAV_OK) return st;
    Owned product(KavCMath_BigUnsigned_create());
    if (product.v == nullptr) return KAV_MEM_ERR;
    // Checked before a key is allocated, since the CRT form recombines modulo p q and would give
    // wrong results for another n.
    st = KavCMath_BigUnsigned_multiply(product.v, p, q);
    if (st != KAV_OK) return st;
    if (KavCMath_BigUnsigned_compare(product.v, n) != 0) {
        KavCLog(1, "RSA: refusing a private key whose prime factors do not multiply to its modulus\n");
        return KAV_PARAM_ERR;
    }
    KavCRsaKeyPair_t *kp = allocKey(backend);
    if (kp == nullptr) return KAV_MEM_ERR;
    // Puts the larger prime in p whatever the caller's order, as the recombination requires. dP,
    // dQ and qInv are then computed for that order and not taken from the caller.
    const bool swap = KavCMath_BigUnsigned_compare(p, q) < 0;
    kp->n = KavCMath_BigUnsigned_clone(n);
    kp->e = KavCMath_BigUnsigned_clone(e);
    kp->d = KavCMath_BigUnsigned_clone(d);
    kp->p = KavCMath_BigUnsigned_clone(swap ? q : p);
    kp->q = KavCMath_BigUnsigned_clone(swap ? p : q);
    if (kp->n == nullptr || kp->e == nullptr || kp->d == nullptr || kp->p == nullptr || kp->q == nullptr) {
        KavCRsaKeyPair_destroy(kp);
        return KAV_MEM_ERR;
    }
    st = computeCrtParams(kp);
    if (st != KAV_OK) {
        KavCRsaKeyPair_destroy(kp);
        return st;
    }
    return finishKey(kp, out_kp);
}

kav_c_status_t KavCRsaKeyPair_exportComponents(const KavCRsaKeyPair_t *kp, KavCMath_BigUnsigned_t **out_n,
                                               KavCMath_BigUnsigned_t **out_e, KavCMath_BigUnsigned_t **out_d) {
    if (kp == nullptr || out_n == nullptr || out_e == nullptr) return KAV_PARAM_ERR;
    // All copies are made before an output is written, so KAV_MEM_ERR leaves the caller's pointers
    // untouched.
    Big *n = KavCMath_BigUnsigned_clone(kp->n);
    Big *e = KavCMath_BigUnsigned_clone(kp->e);
    Big *d = (out_d != nullptr && kp->d != nullptr) ? KavCMath_BigUnsigned_clone(kp->d) : nullptr;
    // A missing d counts as a failure only if it was asked for and the key has one.
    if (n == nullptr || e == nullptr || (out_d != nullptr && kp->d != nullptr && d == nullptr)) {
        KavCMath_BigUnsigned_destroy(n);
        KavCMath_BigUnsigned_destroy(e);
        KavCMath_BigUnsigned_destroySecure(d);
        return KAV_MEM_ERR;
    }
    *out_n = n;
    *out_e = e;
    if (out_d != nullptr) *out_d = d;
    return KAV_OK;
}

kav_c_status_t KavCRsaKeyPair_exportPrimes(const KavCRsaKeyPair_t *kp, KavCMath_BigUnsigned_t **out_p,
                                           KavCMath_BigUnsigned_t **out_q, KavCMath_BigUnsigned_t **out_dP,
                                           KavCMath_BigUnsigned_t **out_dQ, KavCMath_BigUnsigned_t **out_qInv) {
    if (kp == nullptr || out_p == nullptr || out_q == nullptr || out_dP == nullptr || out_dQ == nullptr ||
        out_qInv == nullptr) {
        return KAV_PARAM_ERR;
    }
    if (kp->p == nullptr || kp->q == nullptr || kp->dP == nullptr || kp->dQ == nullptr || kp->qInv == nullptr) {
        return KAV_UNSUPPORTED;
    }
    // The order here must match the assignments to the outputs at the end.
    const Big *src[5] = {kp->p, kp->q, kp->dP, kp->dQ, kp->qInv};
    Big *copies[5] = {};
    for (int i = 0; i < 5; ++i) {
        copies[i] = KavCMath_BigUnsigned_clone(src[i]);
        if (copies[i] == nullptr) {
            // Only entries before i hold copies; they are secret, so they are freed with wiping.
            for (int j = 0; j < i; ++j) KavCMath_BigUnsigned_destroySecure(copies[j]);
            return KAV_MEM_ERR;
        }
    }
    *out_p = copies[0];
    *out_q = copies[1];
    *out_dP = copies[2];
    *out_dQ = copies[3];
    *out_qInv = copies[4];
    return KAV_OK;
}

bool KavCRsaKeyPair_hasPrivateKey(const KavCRsaKeyPair_t *kp) { return kp != nullptr && kp->d != nullptr; }

kav_c_status_t KavCRsaKeyPair_getModulusBits(const KavCRsaKeyPair_t *kp, size_t *out_bits) {
    if (kp == nullptr || out_bits == nullptr) return KAV_PARAM_ERR;
    *out_bits = KavCMath_BigUnsigned_bitLength(kp->n);
    return KAV_OK;
}

// Uses only n and e, so it serves private keys too.
kav_c_status_t KavCRsaKeyPair_rawPublicOp(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len, uint8_t *out) {
    if (kp == nullptr || in == nullptr || out == nullptr) return KAV_PARAM_ERR;
    return rawOp(kp, in, in_len, out);
}

kav_c_status_t KavCRsaKeyPair_rawPrivateOp(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len,
                                           uint8_t *out) {
    // d shows that the key is private, ct.n that its constant-time material was prepared.
    if (kp == nullptr || in == nullptr || out == nullptr || kp->d == nullptr || kp->ct.n == nullptr) {
        return KAV_PARAM_ERR;
    }
    // readInput tests this again; here it saves allocating the large work buffer.
    if (in_len > kMaxInput) return KAV_MEM_OVERRUN_ERR;
    return privateOp(kp, in, in_len, out);
}

void KavCRsaKeyPair_destroy(KavCRsaKeyPair_t *kp) {
    if (kp == nullptr) return;
    releasePrivateOpMaterial(&kp->ct);
    KavCMath_BigUnsigned_destroy(kp->n);
    KavCMath_BigUnsigned_destroy(kp->e);
    // For a public key or one without primes some of these are null.
    for (Big *secret : {kp->d, kp->p, kp->q, kp->dP, kp->dQ, kp->qInv}) KavCMath_BigUnsigned_destroySecure(secret);
    // Comes after the frees, since it erases the pointers they need.
    kav_mem_secure_zero(kp, sizeof *kp);
    kav_mem_free(kp);
}
