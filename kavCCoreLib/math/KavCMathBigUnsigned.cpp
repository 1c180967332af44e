// kavCCoreLib/math/KavCMathBigUnsigned.cpp
#include "kavCCoreLib/math/KavCMathBigInteger.h"

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCCoreLib/math/KavCMathCt_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCBitUtils.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

// Does arithmetic on non-negative integers held as arrays of 32-bit blocks, least significant
// first. The public functions check arguments, limits and aliasing, then run internal helpers that
// grow the output with ensureCap, fill its blocks, set len and strip zero blocks from the top.
// That last step matters because comparison, bit length and the zero test trust len. Modular
// functions reduce through one division routine, while powers with an odd modulus run their main
// loop on 64-bit words in Montgomery form. Temporary numbers of the longer algorithms sit in a
// Temps set, which wipes and frees them when its scope ends.
typedef KavCMath_BigUnsigned_t Big;

namespace {

// The three limits describe one size: 16384 bits are 2048 bytes or 4096 hexadecimal digits. They
// also fix the stack buffers used for hexadecimal text and random bytes.
constexpr size_t kMaxBits = 16384;
constexpr size_t kMaxBytes = kMaxBits / 8;
constexpr size_t kMaxHexDigits = 2 * kMaxBytes;

// The cleared record is a valid zero with no blocks; the first ensureCap call that needs room
// allocates them.
Big *allocHandle() {
    Big *x = static_cast<Big *>(kav_mem_alloc(sizeof(Big)));
    if (x != nullptr) *x = Big{};
    return x;
}

// Grows to twice the capacity (4 blocks from nothing) or to `need` when that
// is larger. The old blocks are wiped before they are freed, since the
// number may be a secret (key generation, CRT set-up).
kav_c_status_t ensureCap(Big *x, size_t need) {
    // Growing never changes the value, and a failure leaves the number untouched, so callers may
    // grow first and write later. From a capacity of 4, a need of 5 gives 8 blocks and a need of
    // 20 gives 20.
    if (need <= x->cap) return KAV_OK;
    size_t newCap = x->cap == 0 ? 4 : (x->cap > SIZE_MAX / 2 ? SIZE_MAX : x->cap * 2);
    if (newCap < need) newCap = need;
    if (newCap > SIZE_MAX / sizeof(uint32_t)) return KAV_MEM_ERR;
    uint32_t *blk = static_cast<uint32_t *>(kav_mem_alloc(newCap * sizeof(uint32_t)));
    if (blk == nullptr) return KAV_MEM_ERR;
    // An empty number may have a null block pointer, which must not be passed to memcpy.
    if (x->len != 0) std::memcpy(blk, x->blk, x->len * sizeof(uint32_t));
    std::memset(blk + x->len, 0, (newCap - x->len) * sizeof(uint32_t));
    if (x->blk != nullptr) {
        // Wipes the whole capacity instead of len, because blocks above len can still hold digits
        // of an earlier, longer value.
        kav_mem_secure_zero(x->blk, x->cap * sizeof(uint32_t));
        kav_mem_free(x->blk);
    }
    x->blk = blk;
    x->cap = newCap;
    return KAV_OK;
}

// Restores the rule that the top block in use is non-zero, with zero having len 0. A helper that
// might leave a zero on top has to call this before it returns, or compareMag would rank the
// number by a wrong length.
void zapLeadingZeros(Big *x) {
    while (x->len > 0 && x->blk[x->len - 1] == 0) --x->len;
}

// Blocks past the end, and those of a null number, read as zero, which lets loops run over
// operands of different lengths.
uint32_t getBlockAt(const Big *x, size_t i) { return (x != nullptr && i < x->len) ? x->blk[i] : 0; }

size_t lenOf(const Big *x) { return x == nullptr ? 0 : x->len; }

// Blocks of x shifted right by `bits` (0..31) as seen from block i.
uint32_t getShiftedBlock(const Big *x, size_t i, unsigned bits) {
    const uint32_t lo = getBlockAt(x, i);
    // Shifting a 32-bit value by 32 is undefined, so a whole-block shift must leave before the
    // expression below. With blocks {16, 1} and 4 bits, block 0 becomes 1 | 1 << 28, which is
    // (2^32 + 16) / 16.
    if (bits == 0) return lo;
    return (lo >> bits) | (getBlockAt(x, i + 1) << (32 - bits));
}

kav_c_status_t setBlockAt(Big *x, size_t i, uint32_t v) {
    if (i >= x->len) {
        // Storing zero above the top changes nothing, and growing for it would only add a leading
        // zero block.
        if (v == 0) return KAV_OK;
        const kav_c_status_t st = ensureCap(x, i + 1);
        if (st != KAV_OK) return st;
        // The gap between the old top and i must be cleared: blocks above len may hold leftovers,
        // and raising len would make them part of the value.
        for (size_t k = x->len; k < i; ++k) x->blk[k] = 0;
        x->len = i + 1;
    }
    x->blk[i] = v;
    zapLeadingZeros(x);
    return KAV_OK;
}

void setZero(Big *x) { x->len = 0; }

kav_c_status_t setBytes(Big *x, const uint8_t *be_bytes, size_t len) {
    // Rounds up to whole blocks. The five bytes 01 02 03 04 05 need two blocks and become
    // {0x02030405, 0x00000001}; leading zero bytes vanish in the final trim.
    const size_t n = (len + 3) / 4;
    const kav_c_status_t st = ensureCap(x, n);
    if (st != KAV_OK) return st;
    // From the last (least significant) byte, four to a block.
    for (size_t i = 0; i < n; ++i) x->blk[i] = 0;
    for (size_t i = 0; i < len; ++i) {
        x->blk[i / 4] |= static_cast<uint32_t>(be_bytes[len - 1 - i]) << (8 * (i % 4));
    }
    x->len = n;
    zapLeadingZeros(x);
    return KAV_OK;
}


// Writes both halves and lets the trim choose the length: 0 ends with len 0, a value below 2^32
// with len 1.
kav_c_status_t setU64(Big *x, uint64_t v) {
    const kav_c_status_t st = ensureCap(x, 2);
    if (st != KAV_OK) return st;
    x->blk[0] = static_cast<uint32_t>(v);
    x->blk[1] = static_cast<uint32_t>(v >> 32);
    x->len = 2;
    zapLeadingZeros(x);
    return KAV_OK;
}

// A null source is stored as zero. Growth is the one step that can fail and it comes before the
// write, so dst keeps its value on an error.
kav_c_status_t copyInto(Big *dst, const Big *src) {
    if (dst == src) return KAV_OK;
    const size_t n = lenOf(src);
    const kav_c_status_t st = ensureCap(dst, n);
    if (st != KAV_OK) return st;
    if (n != 0) std::memcpy(dst->blk, src->blk, n * sizeof(uint32_t));
    dst->len = n;
    return KAV_OK;
}

int compareMag(const Big *a, const Big *b) {
    const size_t la = lenOf(a), lb = lenOf(b);
    // With no zero blocks on top, a longer number is larger, and the blocks need comparing only
    // when lengths match, starting from the most significant.
    if (la != lb) return la < lb ? -1 : 1;
    for (size_t i = la; i-- > 0;) {
        if (a->blk[i] != b->blk[i]) return a->blk[i] < b->blk[i] ? -1 : 1;
    }
    return 0;
}

// The aliasing rule of every public arithmetic function: when the output is
// also an input, compute into a temporary and copy it over, so a failure
// leaves the output as it was.
template <class F>
kav_c_status_t intoOutput(Big *out, bool aliased, F compute) {
    // Without aliasing, compute writes straight into out. The helpers may therefore assume that
    // their output is distinct from their inputs.
    if (!aliased) return compute(out);
    Big *tmp = allocHandle();
    if (tmp == nullptr) return KAV_MEM_ERR;
    kav_c_status_t st = compute(tmp);
    if (st == KAV_OK) st = copyInto(out, tmp);
    KavCMath_BigUnsigned_destroySecure(tmp);
    return st;
}

// A set of temporaries that are wiped and freed together; a ninth one is
// refused like a failed allocation rather than written past the set.
struct Temps {
    static constexpr int kMax = 8;
    Big *v[kMax] = {};
    int n = 0;
    bool failed = false;
    // The failed flag stays set once a request fails, so callers can request several numbers in a
    // row and test it once before using them.
    Big *make() {
        Big *x = n < kMax ? allocHandle() : nullptr;
        if (x == nullptr) failed = true;
        else v[n++] = x;
        return x;
    }
    // Frees through the stored handles, so an algorithm may swap its own local pointers freely
    // without losing or double-freeing a number.
    ~Temps() {
        for (int i = 0; i < n; ++i) KavCMath_BigUnsigned_destroySecure(v[i]);
    }
};

kav_c_status_t addInto(Big *out, const Big *a, const Big *b) {
    const size_t n = lenOf(a) > lenOf(b) ? lenOf(a) : lenOf(b);
    // One extra block takes the final carry. Adding 1 to 0xFFFFFFFF gives block 0 with carry 1, so
    // the result is {0, 1}; when no carry remains, the trim drops the extra block.
    const kav_c_status_t st = ensureCap(out, n + 1);
    if (st != KAV_OK) return st;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t s = static_cast<uint64_t>(getBlockAt(a, i)) + getBlockAt(b, i) + carry;
        out->blk[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    out->blk[n] = static_cast<uint32_t>(carry);
    out->len = n + 1;
    zapLeadingZeros(out);
    return KAV_OK;
}

kav_c_status_t subtractInto(Big *out, const Big *a, const Big *b) {
    // With a >= b no borrow can be left after the top block, so the loop needs no check at its
    // end.
    if (compareMag(a, b) < 0) return KAV_PARAM_ERR;
    const size_t n = lenOf(a);
    const kav_c_status_t st = ensureCap(out, n);
    if (st != KAV_OK) return st;
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        // The subtraction wraps in 64 bits when it goes below zero, and bit 32 is then set and
        // serves as the borrow. For {0, 1} - {1}, the low block becomes 0xFFFFFFFF with borrow 1
        // and the high block becomes 0, leaving one block.
        const uint64_t d = static_cast<uint64_t>(a->blk[i]) - getBlockAt(b, i) - borrow;
        out->blk[i] = static_cast<uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    out->len = n;
    zapLeadingZeros(out);
    return KAV_OK;
}

kav_c_status_t multiplyInto(Big *out, const Big *a, const Big *b) {
    const size_t la = lenOf(a), lb = lenOf(b);
    if (la == 0 || lb == 0) {
        setZero(out);
        return KAV_OK;
    }
    // Bounds the combined length so that neither la + lb nor its size in bytes can overflow.
    if (la > SIZE_MAX / 8 - lb) return KAV_MEM_ERR;
    const kav_c_status_t st = ensureCap(out, la + lb);
    if (st != KAV_OK) return st;
    // The rows below accumulate into out, so it must start at zero. This is also why out may not
    // be a or b: the operand would be erased before it is read.
    std::memset(out->blk, 0, (la + lb) * sizeof(uint32_t));
    for (size_t i = 0; i < la; ++i) {
        const uint64_t ai = a->blk[i];
        uint64_t carry = 0;
        for (size_t j = 0; j < lb; ++j) {
            // This cannot overflow: the largest case is (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1.
            const uint64_t t = ai * b->blk[j] + out->blk[i + j] + carry;
            out->blk[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // No earlier row has reached this block, so the carry is assigned, not added.
        out->blk[i + lb] = static_cast<uint32_t>(carry);
    }
    out->len = la + lb;
    zapLeadingZeros(out);
    return KAV_OK;
}

// Knuth's algorithm D on 32-bit digits (TAOCP vol. 2, 4.3.1). u has m >= n
// digits, v has n >= 2 with a non-zero top; q receives m - n + 1 digits and
// r n digits. un (m + 1 digits) and vn (n digits) are caller scratch.
void knuthDivideRaw(const uint32_t *u, size_t m, const uint32_t *v, size_t n, uint32_t *q, uint32_t *r,
                    uint32_t *un, uint32_t *vn) {
    const uint64_t kBase = 1ull << 32;
    // Both operands are shifted left until the divisor's top bit is set, which keeps the quotient
    // estimates close. A top digit of 1 gives s = 31, and one with its high bit already set gives
    // s = 0. The tests on s below avoid an undefined shift by 32.
    const unsigned s = bitutils_count_leading_zeros32(v[n - 1]);
    for (size_t i = n - 1; i > 0; --i) vn[i] = (v[i] << s) | (s ? v[i - 1] >> (32 - s) : 0);
    vn[0] = v[0] << s;
    // The shift can push bits out of the top digit of u, and the extra digit of un receives them.
    un[m] = s ? u[m - 1] >> (32 - s) : 0;
    for (size_t i = m - 1; i > 0; --i) un[i] = (u[i] << s) | (s ? u[i - 1] >> (32 - s) : 0);
    un[0] = u[0] << s;

    // Produces quotient digits from the top down. After the step for j, the part of un from digit
    // j upwards holds what is left of the dividend there and is smaller than the divisor.
    for (size_t jj = m - n + 1; jj-- > 0;) {
        const size_t j = jj;
        const uint64_t num = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
        // Estimates the digit from the top two digits of the remaining dividend and the top digit
        // of the divisor. The estimate is never too small, so corrections go downwards.
        uint64_t qhat = num / vn[n - 1];
        uint64_t rhat = num - qhat * vn[n - 1];
        // Checks the estimate against the second divisor digit. The test for qhat >= kBase comes
        // first so that the product to its right is formed only when qhat fits in 32 bits and
        // cannot overflow.
        while (qhat >= kBase || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            // Once rhat needs more than 32 bits the test can no longer hold, and shifting rhat
            // left by 32 would lose its top bits.
            if (rhat >= kBase) break;
        }
        // Subtracts qhat times the divisor in one pass. k carries the high half of each product
        // together with the borrow, which is why t is signed and t >> 32 is subtracted from it.
        int64_t k = 0;
        int64_t t;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t p = qhat * vn[i];
            t = static_cast<int64_t>(un[i + j]) - k - static_cast<int64_t>(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<uint32_t>(t);
            k = static_cast<int64_t>(p >> 32) - (t >> 32);
        }
        t = static_cast<int64_t>(un[j + n]) - k;
        un[j + n] = static_cast<uint32_t>(t);
        if (t < 0) {
            // The estimate was one too large: add the divisor back once.
            --qhat;
            k = 0;
            for (size_t i = 0; i < n; ++i) {
                t = static_cast<int64_t>(un[i + j]) + vn[i] + k;
                un[i + j] = static_cast<uint32_t>(t);
                k = t >> 32;
            }
            // The carry from adding the divisor back cancels the earlier borrow, so it is kept
            // modulo 2^32 and nothing is passed further up.
            un[j + n] = static_cast<uint32_t>(un[j + n] + k);
        }
        q[j] = static_cast<uint32_t>(qhat);
    }
    // What is left in the low n digits of un is the remainder still shifted left by s, so it is
    // shifted back here. Reading un[i + 1] for the last digit stays in range, as un has m + 1
    // digits and m >= n.
    for (size_t i = 0; i < n; ++i) r[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0);
}

// q and r distinct from a, b and each other; either may be null.
kav_c_status_t divideWithRemainderInto(Big *q, Big *r, const Big *a, const Big *b) {
    const size_t la = lenOf(a), lb = lenOf(b);
    if (lb == 0) return KAV_PARAM_ERR;
    // A dividend below the divisor is its own remainder with quotient zero. Leaving here also
    // guarantees la >= lb for the length computed next.
    if (la < lb || compareMag(a, b) < 0) {
        if (r != nullptr) {
            const kav_c_status_t st = copyInto(r, a);
            if (st != KAV_OK) return st;
        }
        if (q != nullptr) setZero(q);
        return KAV_OK;
    }
    const size_t qn = la - lb + 1;
    // The general algorithm needs at least two divisor digits, so a single block uses short
    // division.
    if (lb == 1) {
        if (q != nullptr) {
            const kav_c_status_t st = ensureCap(q, qn);
            if (st != KAV_OK) return st;
        }
        const uint64_t d = b->blk[0];
        uint64_t rem = 0;
        for (size_t i = la; i-- > 0;) {
            // The remainder is below d, so cur / d fits in one block. For {5, 1} divided by 10,
            // the top block gives digit 0 and remainder 1, then 4294967301 / 10 gives 429496730
            // and remainder 1.
            const uint64_t cur = (rem << 32) | a->blk[i];
            if (q != nullptr) q->blk[i] = static_cast<uint32_t>(cur / d);
            rem = cur % d;
        }
        if (q != nullptr) {
            q->len = qn;
            zapLeadingZeros(q);
        }
        return r == nullptr ? static_cast<kav_c_status_t>(KAV_OK) : setU64(r, rem);
    }
    kav_c_status_t st = KAV_OK;
    // Both outputs are grown before any digit is computed, since knuthDivideRaw writes to raw
    // pointers and cannot report a failure.
    if (q != nullptr) st = ensureCap(q, qn);
    if (st == KAV_OK && r != nullptr) st = ensureCap(r, lb);
    if (st != KAV_OK) return st;
    // One scratch block: un (la + 1), vn (lb), and q and r when not wanted.
    // Operands up to a few thousand bits use one on the stack: an inversion
    // runs hundreds of divisions, and a heap block for each was most of its
    // time.
    const size_t scratchLen = (la + 1) + lb + qn + lb;
    uint32_t local[512];
    uint32_t *scratch = local;
    if (scratchLen > sizeof local / sizeof local[0]) {
        scratch = static_cast<uint32_t *>(kav_mem_alloc(scratchLen * sizeof(uint32_t)));
        if (scratch == nullptr) return KAV_MEM_ERR;
    }
    // Runs on leaving the function. The wipe comes before the free, because the scratch holds
    // shifted copies of both operands.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(scratch, scratchLen * sizeof(uint32_t));
        if (scratch != local) kav_mem_free(scratch);
    });
    uint32_t *un = scratch;
    uint32_t *vn = un + la + 1;
    // An unwanted result still needs somewhere to go, so its digits land in the scratch behind vn,
    // the quotient first and the remainder after it.
    uint32_t *qd = q != nullptr ? q->blk : vn + lb;
    uint32_t *rd = r != nullptr ? r->blk : vn + lb + qn;
    knuthDivideRaw(a->blk, la, b->blk, lb, qd, rd, un, vn);
    if (q != nullptr) {
        q->len = qn;
        zapLeadingZeros(q);
    }
    if (r != nullptr) {
        r->len = lb;
        zapLeadingZeros(r);
    }
    return KAV_OK;
}

// r must differ from a and m, which is why callers alternate between two numbers when they reduce
// repeatedly.
kav_c_status_t modInto(Big *r, const Big *a, const Big *m) { return divideWithRemainderInto(nullptr, r, a, m); }

kav_c_status_t bitOpInto(Big *out, const Big *a, const Big *b, int op) {
    const size_t la = lenOf(a), lb = lenOf(b);
    // AND cannot have blocks beyond the shorter operand, so op 0 stops there; OR (1) and XOR (2)
    // need the longer length. XOR of equal numbers clears the blocks and trims to zero.
    const size_t n = op == 0 ? (la < lb ? la : lb) : (la > lb ? la : lb);
    const kav_c_status_t st = ensureCap(out, n);
    if (st != KAV_OK) return st;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t x = getBlockAt(a, i), y = getBlockAt(b, i);
        out->blk[i] = op == 0 ? (x & y) : op == 1 ? (x | y) : (x ^ y);
    }
    out->len = n;
    zapLeadingZeros(out);
    return KAV_OK;
}

kav_c_status_t bitAndInto(Big *out, const Big *a, const Big *b) { return bitOpInto(out, a, b, 0); }
kav_c_status_t bitOrInto(Big *out, const Big *a, const Big *b) { return bitOpInto(out, a, b, 1); }
kav_c_status_t bitXorInto(Big *out, const Big *a, const Big *b) { return bitOpInto(out, a, b, 2); }

// No size limit here: the public shiftLeft enforces it, the internal users
// (Montgomery set-up) stay within twice their modulus.
kav_c_status_t shiftLeftInto(Big *out, const Big *a, size_t bits) {
    const size_t la = lenOf(a);
    if (la == 0) {
        setZero(out);
        return KAV_OK;
    }
    const size_t blocks = bits / 32;
    const unsigned rem = static_cast<unsigned>(bits % 32);
    // Keeps the block count, and its size in bytes, from overflowing for a huge shift.
    if (blocks > SIZE_MAX / 8 - la) return KAV_MEM_ERR;
    const size_t n = la + blocks + 1;
    const kav_c_status_t st = ensureCap(out, n);
    if (st != KAV_OK) return st;
    for (size_t i = 0; i < blocks; ++i) out->blk[i] = 0;
    // Runs one step past the top of a to store the bits shifted out of it. Shifting 0x80000001 by
    // 33 gives one whole zero block, then 2, then the spilled 1: {0, 2, 1}.
    for (size_t i = 0; i <= la; ++i) {
        // The test on rem avoids an undefined shift by 32 when the distance is a whole number of
        // blocks.
        const uint32_t lo = (i == 0 || rem == 0) ? 0 : a->blk[i - 1] >> (32 - rem);
        const uint32_t hi = i < la ? a->blk[i] << rem : 0;
        out->blk[blocks + i] = hi | lo;
    }
    out->len = n;
    zapLeadingZeros(out);
    return KAV_OK;
}

kav_c_status_t shiftRightInto(Big *out, const Big *a, size_t bits) {
    const size_t la = lenOf(a);
    const size_t blocks = bits / 32;
    // Every block is shifted out, so the result is zero; this also protects la - blocks from
    // wrapping.
    if (blocks >= la) {
        setZero(out);
        return KAV_OK;
    }
    const unsigned rem = static_cast<unsigned>(bits % 32);
    const size_t n = la - blocks;
    const kav_c_status_t st = ensureCap(out, n);
    if (st != KAV_OK) return st;
    for (size_t i = 0; i < n; ++i) out->blk[i] = getShiftedBlock(a, i + blocks, rem);
    out->len = n;
    zapLeadingZeros(out);
    return KAV_OK;
}

// base^exp mod m for an even modulus: right-to-left square and multiply.
kav_c_status_t modExpBinary(Big *out, const Big *base, const Big *exp, const Big *m) {
    Temps t;
    Big *power = t.make();
    Big *prod = t.make();
    if (t.failed) return KAV_MEM_ERR;
    kav_c_status_t st = modInto(power, base, m);
    // out collects the result and starts at 1, while power holds base^(2^i) mod m at step i. For
    // 3^5 mod 10 the bits are 101: out becomes 3, power goes 3, 9, 1, and the last bit gives 3 * 1
    // = 3.
    if (st == KAV_OK) st = setU64(out, 1);
    const size_t bits = KavCMath_BigUnsigned_bitLength(exp);
    for (size_t i = 0; st == KAV_OK && i < bits; ++i) {
        if (KavCMath_BigUnsigned_getBit(exp, i)) {
            st = multiplyInto(prod, out, power);
            // Reducing after each product keeps both factors below m, so prod never needs more
            // than twice the length of m.
            if (st == KAV_OK) st = modInto(out, prod, m);
        }
        // The square after the last bit would go unused, so it is skipped.
        if (st == KAV_OK && i + 1 < bits) {
            st = multiplyInto(prod, power, power);
            if (st == KAV_OK) st = modInto(power, prod, m);
        }
    }
    return st;
}

// Number in 64-bit words, n of them (zero-padded).
void toWords(kav::ct::word_t *w, size_t n, const Big *x) {
    // Block 2i is the low half of word i and 2i + 1 the high half. getBlockAt supplies zeros past
    // the end, which covers odd block counts and numbers shorter than n words.
    for (size_t i = 0; i < n; ++i) {
        w[i] = static_cast<kav::ct::word_t>(getBlockAt(x, 2 * i)) |
               (static_cast<kav::ct::word_t>(getBlockAt(x, 2 * i + 1)) << 32);
    }
}

kav_c_status_t fromWords(Big *x, const kav::ct::word_t *w, size_t n) {
    const kav_c_status_t st = ensureCap(x, 2 * n);
    if (st != KAV_OK) return st;
    for (size_t i = 0; i < n; ++i) {
        x->blk[2 * i] = static_cast<uint32_t>(w[i]);
        x->blk[2 * i + 1] = static_cast<uint32_t>(w[i] >> 32);
    }
    // Sets the full padded length first; the trim then finds the true one.
    x->len = 2 * n;
    zapLeadingZeros(x);
    return KAV_OK;
}

// base^exp mod m for an odd modulus, in Montgomery form. The products run on
// 64-bit words (R = 2^(64 w)) with the multiplication shared with the
// constant-time code; the exponent's bits steer the sequence, so this serves
// public exponents only.
kav_c_status_t modExpMontgomery(Big *out, const Big *base, const Big *exp, const Big *m) {
    using kav::ct::word_t;
    // Rounds up to whole words, so a modulus of three blocks uses two words.
    const size_t w = (m->len + 1) / 2;
    Temps t;
    Big *reduced = t.make();
    Big *shifted = t.make();
    Big *one = t.make();
    if (t.failed) return KAV_MEM_ERR;
    kav_c_status_t st = modInto(reduced, base, m);
    // Shifting left by 64 * w multiplies by R, and the division that follows brings the value back
    // below m.
    if (st == KAV_OK) st = shiftLeftInto(shifted, reduced, 64 * w);
    if (st == KAV_OK) st = modInto(reduced, shifted, m);  // base * R mod m
    if (st == KAV_OK) st = setU64(one, 1);
    if (st == KAV_OK) st = shiftLeftInto(shifted, one, 64 * w);
    if (st == KAV_OK) st = modInto(one, shifted, m);  // R mod m
    if (st != KAV_OK) return st;

    // Four arrays of w words (modulus, power, result, plain) plus 2w + 1 words of work space make
    // 6w + 1.
    const size_t words = 6 * w + 1;
    word_t *scratch = static_cast<word_t *>(kav_mem_alloc(words * sizeof(word_t)));
    if (scratch == nullptr) return KAV_MEM_ERR;
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(scratch, words * sizeof(word_t));
        kav_mem_free(scratch);
    });
    word_t *mw = scratch;
    word_t *power = mw + w;
    word_t *result = power + w;
    word_t *plain = result + w;
    word_t *work = plain + w;  // 2w + 1
    toWords(mw, w, m);
    toWords(power, w, reduced);
    // R mod m is the Montgomery form of 1, the neutral start for the products.
    toWords(result, w, one);
    // Montgomery reduction needs an odd modulus for this constant to exist, which is why modExp
    // sends even ones to modExpBinary.
    const word_t n0 = kav::ct::montgomeryN0(mw[0]);
    const size_t bits = KavCMath_BigUnsigned_bitLength(exp);
    for (size_t i = 0; i < bits; ++i) {
        // A Montgomery product of xR and yR is xyR mod m, so result and power stay in Montgomery
        // form through the loop, which otherwise follows the same right-to-left scheme as
        // modExpBinary.
        if (KavCMath_BigUnsigned_getBit(exp, i)) kav::ct::montMulWords(result, result, power, mw, w, n0, work);
        if (i + 1 < bits) kav::ct::montSqrWords(power, power, mw, w, n0, work);
    }
    kav::ct::wordsZero(plain, w);
    // Multiplying by a plain 1 removes the factor R and turns the result back into an ordinary
    // number.
    plain[0] = 1;
    kav::ct::montMulWords(result, result, plain, mw, w, n0, work);
    return fromWords(out, result, w);
}

// Signed helper of the extended Euclidean algorithm: (mag, neg) = (a, an) - (b, bn).
kav_c_status_t signedSubMag(Big *out, bool *outNeg, const Big *a, bool an, const Big *b, bool bn) {
    // With different signs the subtraction adds magnitudes under a's sign: 3 - (-4) = 7. With
    // equal signs the smaller is taken from the larger, and the sign flips when b is larger: 3 - 5
    // gives magnitude 2, negative.
    if (an != bn) {
        *outNeg = an;
        return addInto(out, a, b);
    }
    // Equal magnitudes give zero, possibly with the negative flag set, so users of the result must
    // test the magnitude before acting on the flag.
    if (compareMag(a, b) >= 0) {
        *outNeg = an;
        return subtractInto(out, a, b);
    }
    *outNeg = !an;
    return subtractInto(out, b, a);
}

}  // namespace

// ---- creation and destruction ----

KavCMath_BigUnsigned_t *KavCMath_BigUnsigned_create(void) { return allocHandle(); }

KavCMath_BigUnsigned_t *KavCMath_BigUnsigned_createFromU64(uint64_t x) {
    Big *b = allocHandle();
    if (b != nullptr && setU64(b, x) != KAV_OK) {
        KavCMath_BigUnsigned_destroy(b);
        return nullptr;
    }
    return b;
}

kav_c_status_t KavCMath_BigUnsigned_createFromBytes(const uint8_t *be_bytes, size_t len,
                                                    KavCMath_BigUnsigned_t **out) {
    // A null pointer is accepted with length 0, which produces zero. out is written only on
    // success.
    if (out == nullptr || (be_bytes == nullptr && len != 0)) return KAV_PARAM_ERR;
    if (len > kMaxBytes) return KAV_MEM_OVERRUN_ERR;
    Big *b = allocHandle();
    if (b == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = setBytes(b, be_bytes, len);
    if (st != KAV_OK) {
        KavCMath_BigUnsigned_destroy(b);
        return st;
    }
    *out = b;
    return KAV_OK;
}

kav_c_status_t KavCMath_BigUnsigned_createFromHex(const char *hex, KavCMath_BigUnsigned_t **out) {
    if (hex == nullptr || out == nullptr) return KAV_PARAM_ERR;
    // Counting stops one digit past the limit, so overlong text is recognised without reading all
    // of it.
    size_t digits = 0;
    while (digits <= kMaxHexDigits && hex[digits] != '\0') ++digits;
    if (digits == 0) return KAV_FORMAT_ERR;
    if (digits > kMaxHexDigits) return KAV_MEM_OVERRUN_ERR;
    // An odd count reads as if a '0' stood in front.
    char text[kMaxHexDigits + 1];
    const size_t pad = digits % 2;
    // For an odd count this '0' stays as the first digit: "abc" becomes "0abc" and decodes to 0a
    // bc. For an even count the copy starts at text[0] and overwrites it. The longest odd count,
    // 4095, still fits with its pad.
    text[0] = '0';
    std::memcpy(text + pad, hex, digits);
    uint8_t bytes[kMaxBytes];
    const size_t n = (digits + pad) / 2;
    kav_c_status_t st = KavCHex_hexDecode(text, digits + pad, bytes);
    if (st == KAV_OK) st = KavCMath_BigUnsigned_createFromBytes(bytes, n, out);
    // Both buffers may show the number, so they are wiped whether decoding worked or not.
    kav_mem_secure_zero(text, sizeof text);
    kav_mem_secure_zero(bytes, sizeof bytes);
    return st;
}

KavCMath_BigUnsigned_t *KavCMath_BigUnsigned_clone(const KavCMath_BigUnsigned_t *x) {
    if (x == nullptr) return nullptr;
    Big *b = allocHandle();
    if (b != nullptr && copyInto(b, x) != KAV_OK) {
        KavCMath_BigUnsigned_destroySecure(b);
        return nullptr;
    }
    return b;
}

void KavCMath_BigUnsigned_destroy(KavCMath_BigUnsigned_t *x) {
    if (x == nullptr) return;
    kav_mem_free(x->blk);
    kav_mem_free(x);
}

void KavCMath_BigUnsigned_destroySecure(KavCMath_BigUnsigned_t *x) {
    if (x == nullptr) return;
    if (x->blk != nullptr) {
        // Uses cap, not len, because a number that became shorter can leave old digits above its
        // current top.
        kav_mem_secure_zero(x->blk, x->cap * sizeof(uint32_t));
        kav_mem_free(x->blk);
    }
    kav_mem_secure_zero(x, sizeof *x);
    kav_mem_free(x);
}

kav_c_status_t KavCMath_BigUnsigned_copy(KavCMath_BigUnsigned_t *dst, const KavCMath_BigUnsigned_t *src) {
    if (dst == nullptr || src == nullptr) return KAV_PARAM_ERR;
    return copyInto(dst, src);
}

// ---- queries ----

bool KavCMath_BigUnsigned_isZero(const KavCMath_BigUnsigned_t *x) { return lenOf(x) == 0; }
bool KavCMath_BigUnsigned_isOne(const KavCMath_BigUnsigned_t *x) { return lenOf(x) == 1 && x->blk[0] == 1; }
// Zero and null count as even, as their lowest block reads as 0.
bool KavCMath_BigUnsigned_isEven(const KavCMath_BigUnsigned_t *x) { return (getBlockAt(x, 0) & 1) == 0; }

int KavCMath_fastShiftLog2(uint32_t n) {
    if (n == 0) return -1;
    int r = 0;
    // Halves the search range at each test. For n = 1000 the shift by 8 leaves 3 and r = 8, the
    // tests for 16 and 4 fail, and the last one adds 1, giving 9, since 512 <= 1000 < 1024.
    if (n >= 1u << 16) {
        n >>= 16;
        r += 16;
    }
    if (n >= 1u << 8) {
        n >>= 8;
        r += 8;
    }
    if (n >= 1u << 4) {
        n >>= 4;
        r += 4;
    }
    if (n >= 1u << 2) {
        n >>= 2;
        r += 2;
    }
    if (n >= 1u << 1) r += 1;
    return r;
}

size_t KavCMath_BigUnsigned_bitLength(const KavCMath_BigUnsigned_t *x) {
    const size_t n = lenOf(x);
    if (n == 0) return 0;
    // Full blocks below the top count 32 bits each, and the top block adds the position of its
    // highest bit plus one. For 2^32 that is 32 + 0 + 1 = 33.
    return 32 * (n - 1) + static_cast<size_t>(KavCMath_fastShiftLog2(x->blk[n - 1]) + 1);
}

bool KavCMath_BigUnsigned_getBit(const KavCMath_BigUnsigned_t *x, size_t bitIndex) {
    return ((getBlockAt(x, bitIndex / 32) >> (bitIndex % 32)) & 1) != 0;
}

kav_c_status_t KavCMath_BigUnsigned_setBit(KavCMath_BigUnsigned_t *x, size_t bitIndex, bool value) {
    if (x == nullptr) return KAV_PARAM_ERR;
    const size_t i = bitIndex / 32;
    const uint32_t bit = 1u << (bitIndex % 32);
    if (!value) {
        // A bit beyond the number is already clear, so this succeeds for any index; the size limit
        // below concerns setting alone.
        if (i < x->len) {
            x->blk[i] &= ~bit;
            // Clearing the highest bit can empty the top block.
            zapLeadingZeros(x);
        }
        return KAV_OK;
    }
    if (bitIndex >= kMaxBits) return KAV_MEM_OVERRUN_ERR;
    return setBlockAt(x, i, getBlockAt(x, i) | bit);
}

int KavCMath_BigUnsigned_compare(const KavCMath_BigUnsigned_t *a, const KavCMath_BigUnsigned_t *b) {
    return compareMag(a, b);
}

// ---- arithmetic ----

kav_c_status_t KavCMath_BigUnsigned_add(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                        const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b, [&](Big *o) { return addInto(o, a, b); });
}

kav_c_status_t KavCMath_BigUnsigned_subtract(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                             const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    // Checked before intoOutput so that a refused subtraction does not allocate a temporary.
    if (compareMag(a, b) < 0) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b, [&](Big *o) { return subtractInto(o, a, b); });
}

kav_c_status_t KavCMath_BigUnsigned_multiply(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                             const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b, [&](Big *o) { return multiplyInto(o, a, b); });
}

kav_c_status_t KavCMath_BigUnsigned_divideWithRemainder(KavCMath_BigUnsigned_t *outQuotient,
                                                        KavCMath_BigUnsigned_t *outRemainder,
                                                        const KavCMath_BigUnsigned_t *a,
                                                        const KavCMath_BigUnsigned_t *b) {
    if (outQuotient == nullptr || outRemainder == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    if (outQuotient == outRemainder || KavCMath_BigUnsigned_isZero(b)) return KAV_PARAM_ERR;
    // Work on copies so the outputs may alias the inputs and keep their
    // values when something fails.
    Temps t;
    Big *q = t.make();
    Big *r = t.make();
    if (t.failed) return KAV_MEM_ERR;
    kav_c_status_t st = divideWithRemainderInto(q, r, a, b);
    if (st != KAV_OK) return st;
    // Both outputs are grown before either is written. The copies then have enough room and cannot
    // fail, so there is no outcome with just one output updated.
    st = ensureCap(outQuotient, q->len);
    if (st == KAV_OK) st = ensureCap(outRemainder, r->len);
    if (st == KAV_OK) st = copyInto(outQuotient, q);
    if (st == KAV_OK) st = copyInto(outRemainder, r);
    return st;
}

kav_c_status_t KavCMath_BigUnsigned_gcd(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                        const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    Temps t;
    Big *x = t.make();
    Big *y = t.make();
    Big *r = t.make();
    if (t.failed) return KAV_MEM_ERR;
    kav_c_status_t st = copyInto(x, a);
    if (st == KAV_OK) st = copyInto(y, b);
    // Euclid's algorithm, replacing (x, y) by (y, x mod y) until y is zero. For 12 and 18 the
    // pairs run (12, 18), (18, 12), (12, 6), (6, 0), giving 6. When b is zero the result is a.
    while (st == KAV_OK && y->len != 0) {
        st = modInto(r, x, y);
        // The three handles rotate without copying digits; the old x becomes the buffer for the
        // next remainder.
        Big *old = x;
        x = y;
        y = r;
        r = old;
    }
    if (st == KAV_OK) st = copyInto(out, x);
    return st;
}

kav_c_status_t KavCMath_BigUnsigned_bitAnd(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b, [&](Big *o) { return bitAndInto(o, a, b); });
}

kav_c_status_t KavCMath_BigUnsigned_bitOr(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                          const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b, [&](Big *o) { return bitOrInto(o, a, b); });
}

kav_c_status_t KavCMath_BigUnsigned_bitXor(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b, [&](Big *o) { return bitXorInto(o, a, b); });
}

kav_c_status_t KavCMath_BigUnsigned_shiftLeft(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                              size_t bits) {
    if (out == nullptr || a == nullptr) return KAV_PARAM_ERR;
    // Testing bits first keeps len + bits below from overflowing. Zero skips the second test, as
    // shifting it adds no length.
    if (bits > kMaxBits) return KAV_MEM_OVERRUN_ERR;
    const size_t len = KavCMath_BigUnsigned_bitLength(a);
    if (len != 0 && len + bits > kMaxBits) return KAV_MEM_OVERRUN_ERR;
    return intoOutput(out, out == a, [&](Big *o) { return shiftLeftInto(o, a, bits); });
}

kav_c_status_t KavCMath_BigUnsigned_shiftRight(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                               size_t bits) {
    if (out == nullptr || a == nullptr) return KAV_PARAM_ERR;
    return intoOutput(out, out == a, [&](Big *o) { return shiftRightInto(o, a, bits); });
}

// ---- conversions ----

size_t KavCMath_BigUnsigned_toBytes(const KavCMath_BigUnsigned_t *x, uint8_t *out, size_t outCap) {
    const size_t n = (KavCMath_BigUnsigned_bitLength(x) + 7) / 8;
    if (out != nullptr && outCap >= n) {
        // Fills from the last byte backwards, taking the least significant byte of block 0 first.
        // A null x has n = 0, so it is not dereferenced here.
        for (size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<uint8_t>(x->blk[i / 4] >> (8 * (i % 4)));
    }
    return n;
}

kav_c_status_t KavCMath_BigUnsigned_toHex(const KavCMath_BigUnsigned_t *x, char *out, size_t outCap) {
    if (x == nullptr || out == nullptr) return KAV_PARAM_ERR;
    // A call without a buffer just returns the length needed.
    const size_t n = KavCMath_BigUnsigned_toBytes(x, nullptr, 0);
    if (n == 0) {
        if (outCap < 2) return KAV_MEM_BUFFER_ERR;
        out[0] = '0';
        out[1] = '\0';
        return KAV_OK;
    }
    // Needs two digits per byte plus the terminator: 0xabc takes two bytes, prints as "0abc" and
    // needs 5 characters. The first test keeps 2 * n + 1 from overflowing.
    if (n > (SIZE_MAX - 1) / 2 || outCap < 2 * n + 1) return KAV_MEM_BUFFER_ERR;
    uint8_t *bytes = static_cast<uint8_t *>(kav_mem_alloc(n));
    if (bytes == nullptr) return KAV_MEM_ERR;
    (void)KavCMath_BigUnsigned_toBytes(x, bytes, n);
    const kav_c_status_t st = KavCHex_hexEncode(bytes, n, out);
    kav_mem_secure_zero(bytes, n);
    kav_mem_free(bytes);
    if (st == KAV_OK) out[2 * n] = '\0';
    return st;
}

kav_c_status_t KavCMath_BigUnsigned_toU64(const KavCMath_BigUnsigned_t *x, uint64_t *out_value) {
    if (x == nullptr || out_value == nullptr) return KAV_PARAM_ERR;
    // Larger values are refused instead of truncated, and out_value is then left unwritten.
    if (KavCMath_BigUnsigned_bitLength(x) > 64) return KAV_MEM_OVERRUN_ERR;
    *out_value = static_cast<uint64_t>(getBlockAt(x, 0)) | (static_cast<uint64_t>(getBlockAt(x, 1)) << 32);
    return KAV_OK;
}

// ---- modular arithmetic ----

kav_c_status_t KavCMath_BigUnsigned_modAdd(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b, const KavCMath_BigUnsigned_t *m) {
    if (out == nullptr || a == nullptr || b == nullptr || m == nullptr) return KAV_PARAM_ERR;
    if (KavCMath_BigUnsigned_isZero(m)) return KAV_PARAM_ERR;
    // The modulus is part of the aliasing test too, because the division must not write its
    // remainder over its own divisor.
    return intoOutput(out, out == a || out == b || out == m, [&](Big *o) {
        Temps t;
        Big *sum = t.make();
        // The return type of the lambda is deduced, so its return statements must agree on one
        // type; the cast ensures that.
        if (t.failed) return static_cast<kav_c_status_t>(KAV_MEM_ERR);
        kav_c_status_t st = addInto(sum, a, b);
        if (st == KAV_OK) st = modInto(o, sum, m);
        return st;
    });
}

kav_c_status_t KavCMath_BigUnsigned_modSub(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b, const KavCMath_BigUnsigned_t *m) {
    if (out == nullptr || a == nullptr || b == nullptr || m == nullptr) return KAV_PARAM_ERR;
    if (KavCMath_BigUnsigned_isZero(m)) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b || out == m, [&](Big *o) {
        Temps t;
        Big *ra = t.make();
        Big *rb = t.make();
        Big *sum = t.make();
        if (t.failed) return static_cast<kav_c_status_t>(KAV_MEM_ERR);
        // Both operands are reduced first, so their difference lies above -m and adding m once is
        // enough. For 3 - 5 mod 7, 3 + 7 - 5 = 5.
        kav_c_status_t st = modInto(ra, a, m);
        if (st == KAV_OK) st = modInto(rb, b, m);
        if (st != KAV_OK) return st;
        if (compareMag(ra, rb) >= 0) return subtractInto(o, ra, rb);
        st = addInto(sum, ra, m);
        return st == KAV_OK ? subtractInto(o, sum, rb) : st;
    });
}

kav_c_status_t KavCMath_BigUnsigned_modMul(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b, const KavCMath_BigUnsigned_t *m) {
    if (out == nullptr || a == nullptr || b == nullptr || m == nullptr) return KAV_PARAM_ERR;
    if (KavCMath_BigUnsigned_isZero(m)) return KAV_PARAM_ERR;
    return intoOutput(out, out == a || out == b || out == m, [&](Big *o) {
        Temps t;
        Big *prod = t.make();
        if (t.failed) return static_cast<kav_c_status_t>(KAV_MEM_ERR);
        kav_c_status_t st = multiplyInto(prod, a, b);
        if (st == KAV_OK) st = modInto(o, prod, m);
        return st;
    });
}

kav_c_status_t KavCMath_BigUnsigned_modExp(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *base,
                                           const KavCMath_BigUnsigned_t *exp, const KavCMath_BigUnsigned_t *m) {
    if (out == nullptr || base == nullptr || exp == nullptr || m == nullptr) return KAV_PARAM_ERR;
    if (KavCMath_BigUnsigned_isZero(m)) return KAV_PARAM_ERR;
    return intoOutput(out, out == base || out == exp || out == m, [&](Big *o) {
        // Comes before the test for a zero exponent, because modulo 1 the result is 0 even for
        // x^0. Both power routines start from 1 and rely on these cases being handled here.
        if (KavCMath_BigUnsigned_isOne(m)) {
            setZero(o);
            return static_cast<kav_c_status_t>(KAV_OK);
        }
        if (KavCMath_BigUnsigned_isZero(exp)) return setU64(o, 1);
        if (KavCMath_BigUnsigned_isEven(m)) return modExpBinary(o, base, exp, m);
        return modExpMontgomery(o, base, exp, m);
    });
}

bool KavCMath_BigUnsigned_modInverse(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                     const KavCMath_BigUnsigned_t *m) {
    if (out == nullptr || a == nullptr || m == nullptr || KavCMath_BigUnsigned_isZero(m)) return false;
    Temps t;
    Big *r0 = t.make();
    Big *r1 = t.make();
    Big *s0 = t.make();
    Big *s1 = t.make();
    Big *q = t.make();
    Big *r = t.make();
    Big *s = t.make();
    Big *qs = t.make();
    if (t.failed) return false;
    bool n0 = false, n1 = false, ns = false;
    // Extended Euclid keeps r0 = s0 * a and r1 = s1 * a modulo m, with the signs of s0 and s1 in
    // n0 and n1. The start is r0 = a with s0 = 1 and r1 = m with s1 = 0, the value of a fresh
    // number. The eight temporaries fill the Temps set exactly, so another one would make every
    // call fail.
    kav_c_status_t st = copyInto(r0, a);
    if (st == KAV_OK) st = copyInto(r1, m);
    if (st == KAV_OK) st = setU64(s0, 1);
    while (st == KAV_OK && r1->len != 0) {
        st = divideWithRemainderInto(q, r, r0, r1);
        if (st == KAV_OK) st = multiplyInto(qs, q, s1);
        // The quotient is never negative, so q * s1 takes the sign of s1.
        if (st == KAV_OK) st = signedSubMag(s, &ns, s0, n0, qs, n1);
        if (st != KAV_OK) break;
        Big *tmp = r0;  // rotate (r0, r1, r) and (s0, s1, s)
        r0 = r1;
        r1 = r;
        r = tmp;
        tmp = s0;
        s0 = s1;
        n0 = n1;
        s1 = s;
        n1 = ns;
        s = tmp;
    }
    // r0 is now the greatest common divisor of a and m; an inverse exists only when it is 1.
    if (st != KAV_OK || !KavCMath_BigUnsigned_isOne(r0)) return false;
    st = modInto(r, s0, m);
    // Turns a negative coefficient into its value in 0..m-1. For a = 3 and m = 7 the loop ends
    // with s0 = -2, so r = 2 and the inverse is 7 - 2 = 5; 3 * 5 = 15 = 1 mod 7. A zero r is
    // copied as it is, since m - 0 would be out of range.
    if (st == KAV_OK && n0 && r->len != 0) st = subtractInto(qs, m, r);
    else if (st == KAV_OK) st = copyInto(qs, r);
    // out is written last, so it may be a or m and keeps its value when the function returns
    // false.
    if (st == KAV_OK) st = copyInto(out, qs);
    return st == KAV_OK;
}

// ---- random numbers and primality ----

kav_c_status_t KavCMath_BigUnsigned_randomBits(KavCMath_BigUnsigned_t *out, size_t numBits) {
    if (out == nullptr) return KAV_PARAM_ERR;
    if (numBits > kMaxBits) return KAV_MEM_OVERRUN_ERR;
    if (numBits == 0) {
        setZero(out);
        return KAV_OK;
    }
    const size_t n = (numBits + 7) / 8;
    uint8_t bytes[kMaxBytes];
    kav_c_status_t st = KavCRandom_bytes(bytes, n);
    if (st == KAV_OK) {
        // bytes[0] is the most significant byte, and the bits above numBits are cleared there. For
        // 10 bits, n is 2 and 0xFF >> 6 keeps the low two bits. The top bit is not forced to 1, so
        // the number may be shorter.
        bytes[0] &= static_cast<uint8_t>(0xFF >> (8 * n - numBits));
        st = setBytes(out, bytes, n);
    }
    kav_mem_secure_zero(bytes, n);
    return st;
}

bool KavCMath_BigUnsigned_isProbablePrime(const KavCMath_BigUnsigned_t *a, int rounds) {
    if (a == nullptr || rounds < 1) return false;
    // These early exits leave odd numbers from 3 upwards, so the subtractions of 1 and 3 below
    // cannot go under zero.
    if (a->len == 0 || KavCMath_BigUnsigned_isOne(a)) return false;
    if (a->len == 1 && a->blk[0] == 2) return true;
    if (KavCMath_BigUnsigned_isEven(a)) return false;
    Temps t;
    Big *am1 = t.make();
    Big *am3 = t.make();
    Big *d = t.make();
    Big *x = t.make();
    Big *w = t.make();
    Big *y = t.make();
    Big *sq = t.make();
    Big *three = t.make();
    if (t.failed) return false;
    kav_c_status_t st = setU64(three, 3);
    // d serves briefly as the constant 1 before it receives its real value; the eight temporaries
    // already fill the set.
    if (st == KAV_OK) st = setU64(d, 1);
    if (st == KAV_OK) st = subtractInto(am1, a, d);
    if (st == KAV_OK) st = subtractInto(am3, a, three);
    if (st != KAV_OK) return false;
    // a - 1 = d * 2^r with d odd.
    size_t r = 0;
    while (!KavCMath_BigUnsigned_getBit(am1, r)) ++r;
    // For a = 13, a - 1 = 12 gives r = 2 and d = 3. The bit search before this ends because a - 1
    // is at least 2 and so has a set bit.
    if (shiftRightInto(d, am1, r) != KAV_OK) return false;
    const size_t bits = KavCMath_BigUnsigned_bitLength(a);
    for (int round = 0; round < rounds; ++round) {
        // A witness in 2..a-2: 2 + (x mod (a - 3)); a = 3 has only 2.
        if (KavCMath_BigUnsigned_isZero(am3)) {
            st = setU64(w, 2);
        } else {
            st = KavCMath_BigUnsigned_randomBits(x, bits);
            if (st == KAV_OK) st = modInto(y, x, am3);
            if (st == KAV_OK) st = setU64(sq, 2);
            if (st == KAV_OK) st = addInto(w, y, sq);
        }
        if (st == KAV_OK) st = KavCMath_BigUnsigned_modExp(y, w, d, a);
        // false covers failures of memory or of the random generator as well as composites, so it
        // is no proof that a is composite.
        if (st != KAV_OK) return false;
        // For a = 13 and witness 2, 2^3 = 8 is neither 1 nor 12, but one squaring gives 64 mod 13
        // = 12 and the round passes. For a = 9, d is 1 and the values 2, 4, 7 never reach 8, so 9
        // is rejected.
        bool pass = KavCMath_BigUnsigned_isOne(y) || compareMag(y, am1) == 0;
        // Starts at 1 because the first power was tested above, which leaves at most r - 1
        // squarings.
        for (size_t i = 1; i < r && !pass; ++i) {
            st = multiplyInto(sq, y, y);
            if (st == KAV_OK) st = modInto(y, sq, a);
            if (st != KAV_OK) return false;
            pass = compareMag(y, am1) == 0;
        }
        if (!pass) return false;
    }
    return true;
}
