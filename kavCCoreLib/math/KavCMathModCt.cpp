// kavCCoreLib/math/KavCMathModCt.cpp
#include "kavCCoreLib/math/KavCMathModCt.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/math/KavCMathCt_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

using kav::ct::word_t;

// The interface counts the modulus in 32-bit limbs (that fixes the width of
// every operand); the arithmetic itself runs on 64-bit words with a 128-bit
// product, which is four times fewer multiplications. R is therefore
// 2^(64 * words); callers never see Montgomery forms, so only speed differs.
struct KavCMath_ModCt {
    // Fixes the operand width seen by callers, while words sizes the arithmetic. A 9-byte modulus
    // gives 3 limbs, so operands of 12 bytes, held in 2 words (16 bytes) whose top 4 bytes stay
    // zero.
    size_t limbs;   // 32-bit limbs: ceil(modulus_len / 4)
    word_t n0;      // -m^-1 mod 2^64
    word_t *m;      // the modulus, least significant word first
    word_t *one;    // R mod m
    word_t *rr;     // R^2 mod m
    word_t *block;  // one allocation of 3 * words words holding m, one, rr
    size_t words;   // 64-bit words: ceil(limbs / 2)
};

namespace {

using namespace kav::ct;

// One signature for add, subtract and multiply, so that binaryOp can run any of them; scratch must
// suit the hungriest, modMul, with 2 * words + 1 words.
typedef void (*BinaryOp_t)(const KavCMath_ModCt_t *ctx, word_t *out, const word_t *a, const word_t *b,
                           word_t *scratch);

size_t widthOf(const KavCMath_ModCt_t *ctx) { return 4 * ctx->limbs; }

// r = a + b mod m; scratch: words.
void modAdd(const KavCMath_ModCt_t *ctx, word_t *r, const word_t *a, const word_t *b, word_t *scratch) {
    const size_t n = ctx->words;
    const word_t carry = wordsAdd(r, a, b, n);
    const word_t borrow = wordsSub(scratch, r, ctx->m, n);
    // The subtracted value is right when the sum left the n words (carry) or was at least m (no
    // borrow). With one word and m = 7, 5 + 4 = 9 leaves no borrow and gives 2; 2 + 3 = 5 borrows
    // and stays 5. After a carry the subtraction borrows too, and the two cancel. Both candidates
    // are computed every time and a mask picks one, so no branch depends on the operands.
    wordsSelect(r, maskFromBit(carry) | maskFromBit(1 ^ borrow), scratch, r, n);
}

// r = a - b mod m; scratch: words.
void modSub(const KavCMath_ModCt_t *ctx, word_t *r, const word_t *a, const word_t *b, word_t *scratch) {
    const size_t n = ctx->words;
    const word_t borrow = wordsSub(r, a, b, n);
    (void)wordsAdd(scratch, r, ctx->m, n);
    wordsSelect(r, maskFromBit(borrow), scratch, r, n);
}

// out = a * b * R^-1 mod m; t: 2 words + 1.
void montMul(const KavCMath_ModCt_t *ctx, word_t *out, const word_t *a, const word_t *b, word_t *t) {
    montMulWords(out, a, b, ctx->m, ctx->words, ctx->n0, t);
}

void montSqr(const KavCMath_ModCt_t *ctx, word_t *out, const word_t *a, word_t *t) {
    montSqrWords(out, a, ctx->m, ctx->words, ctx->n0, t);
}

// out = a * b mod m for plain (not Montgomery) operands; scratch: 2 words + 1.
void modMul(const KavCMath_ModCt_t *ctx, word_t *out, const word_t *a, const word_t *b, word_t *scratch) {
    montMul(ctx, out, a, b, scratch);
    montMul(ctx, out, out, ctx->rr, scratch);
}

void opAdd(const KavCMath_ModCt_t *ctx, word_t *out, const word_t *a, const word_t *b, word_t *scratch) {
    modAdd(ctx, out, a, b, scratch);
}
void opSub(const KavCMath_ModCt_t *ctx, word_t *out, const word_t *a, const word_t *b, word_t *scratch) {
    modSub(ctx, out, a, b, scratch);
}

// Gives a mask rather than a bool so that the results for two operands can be joined with & and no
// branch in between.
word_t belowModulusMask(const KavCMath_ModCt_t *ctx, const word_t *a) {
    return wordsLessThanMask(a, ctx->m, ctx->words);
}

word_t *allocScratch(size_t nwords) {
    const size_t bytes = nwords * sizeof(word_t);
    word_t *p = static_cast<word_t *>(kav_mem_alloc(bytes));
    if (p == nullptr) KavCLog(0, "ModCt: unable to allocate %zu bytes of working memory\n", bytes);
    return p;
}

// nwords must be the count given to allocScratch, since it sets how much is wiped. The wipe has to
// come before the free: the words hold operands and intermediate values.
void freeScratch(word_t *p, size_t nwords) {
    if (p == nullptr) return;
    kav_mem_secure_zero(p, nwords * sizeof(word_t));
    kav_mem_free(p);
}

// Shared body of add, sub and mul: bytes to words, range test, operation, words to bytes. The
// result is built in wr and written to out at the very end, which is what lets out be the same
// buffer as a or b.
kav_c_status_t binaryOp(const KavCMath_ModCt_t *ctx, const uint8_t *a, const uint8_t *b, uint8_t *out,
                        BinaryOp_t op) {
    if (ctx == nullptr || a == nullptr || b == nullptr || out == nullptr) return KAV_PARAM_ERR;
    const size_t n = ctx->words;
    const size_t total = 5 * n + 1;
    word_t *scratch = allocScratch(total);
    if (scratch == nullptr) return KAV_MEM_ERR;
    word_t *wa = scratch;
    word_t *wb = wa + n;
    word_t *wr = wb + n;
    word_t *work = wr + n;  // 2n + 1
    const size_t width = widthOf(ctx);
    wordsFromBytes(wa, n, a, width);
    wordsFromBytes(wb, n, b, width);
    // Joined with & and not &&, so the second operand is compared even when the first is already
    // out of range. The operation below also runs regardless, and its result is then discarded.
    const word_t inRange = belowModulusMask(ctx, wa) & belowModulusMask(ctx, wb);
    op(ctx, wr, wa, wb, work);
    const bool ok = inRange != 0;
    if (ok) wordsToBytes(out, width, wr, n);
    freeScratch(scratch, total);
    return ok ? KAV_OK : KAV_PARAM_ERR;
}

// Also used by create on a half-built context, so block and words must be set before it is called.
void destroyContext(KavCMath_ModCt_t *ctx) {
    if (ctx == nullptr) return;
    if (ctx->block != nullptr) {
        // The size comes from ctx->words, so the block has to be wiped before the context itself
        // is.
        kav_mem_secure_zero(ctx->block, 3 * ctx->words * sizeof(word_t));
        kav_mem_free(ctx->block);
    }
    kav_mem_secure_zero(ctx, sizeof *ctx);
    kav_mem_free(ctx);
}

}  // namespace

kav_c_status_t KavCMath_ModCt_create(const uint8_t *modulus, size_t modulus_len, KavCMath_ModCt_t **out_context) {
    if (modulus == nullptr || out_context == nullptr || modulus_len == 0) return KAV_PARAM_ERR;
    // The last byte is the least significant one. Montgomery arithmetic needs an odd modulus,
    // because -m^-1 mod 2^64 exists for odd m alone; this test turns away zero as well.
    if ((modulus[modulus_len - 1] & 1) == 0) return KAV_PARAM_ERR;
    // The modulus is public: refusing 1 may branch on it.
    bool isOne = modulus[modulus_len - 1] == 1;
    for (size_t i = 0; i + 1 < modulus_len && isOne; ++i) isOne = modulus[i] == 0;
    if (isOne) return KAV_PARAM_ERR;
    // Keeps every later size from wrapping. The largest scratch, in KavCMath_ModCt_exp, is 22 * n
    // + 1 words, roughly 22 bytes per modulus byte, well under the 64 allowed for here.
    if (modulus_len > (SIZE_MAX / 64) - 8) return KAV_PARAM_ERR;

    const size_t limbs = (modulus_len + 3) / 4;
    const size_t n = (limbs + 1) / 2;
    KavCMath_ModCt_t *ctx = static_cast<KavCMath_ModCt_t *>(kav_mem_alloc(sizeof(KavCMath_ModCt_t)));
    word_t *block = static_cast<word_t *>(kav_mem_alloc(3 * n * sizeof(word_t)));
    // Both requests are made before either is tested; kav_mem_free ignores null, so whichever one
    // succeeded is released.
    if (ctx == nullptr || block == nullptr) {
        kav_mem_free(ctx);
        kav_mem_free(block);
        KavCLog(0, "ModCt: unable to allocate a %zu-byte modulus context\n", modulus_len);
        return KAV_MEM_ERR;
    }
    *ctx = KavCMath_ModCt_t{};
    ctx->limbs = limbs;
    ctx->words = n;
    ctx->block = block;
    ctx->m = block;
    ctx->one = block + n;
    ctx->rr = block + 2 * n;
    wordsFromBytes(ctx->m, n, modulus, modulus_len);
    ctx->n0 = montgomeryN0(ctx->m[0]);

    const size_t scratchWords = n;
    word_t *scratch = allocScratch(scratchWords);
    if (scratch == nullptr) {
        destroyContext(ctx);
        KavCLog(0, "ModCt: unable to allocate a %zu-byte modulus context\n", modulus_len);
        return KAV_MEM_ERR;
    }
    // R mod m and R^2 mod m by doubling: slow but needs nothing but modAdd,
    // and is done once per key.
    wordsZero(ctx->one, n);
    ctx->one[0] = 1;
    // Starts from 1, which is below m as modAdd requires, and doubles once per bit of R, giving
    // 2^(64n) mod m. The next loop goes on from there for as many doublings and reaches R^2. For m
    // = 7 and n = 1, one becomes 2^64 mod 7 = 2 and rr becomes 4.
    for (size_t i = 0; i < 64 * n; ++i) modAdd(ctx, ctx->one, ctx->one, ctx->one, scratch);
    wordsCopy(ctx->rr, ctx->one, n);
    for (size_t i = 0; i < 64 * n; ++i) modAdd(ctx, ctx->rr, ctx->rr, ctx->rr, scratch);
    freeScratch(scratch, scratchWords);
    *out_context = ctx;
    return KAV_OK;
}

void KavCMath_ModCt_destroy(KavCMath_ModCt_t **context) {
    if (context == nullptr) return;
    destroyContext(*context);
    *context = nullptr;
}

size_t KavCMath_ModCt_width(const KavCMath_ModCt_t *context) { return context == nullptr ? 0 : widthOf(context); }

kav_c_status_t KavCMath_ModCt_add(const KavCMath_ModCt_t *context, const uint8_t *a, const uint8_t *b,
                                  uint8_t *out) {
    return binaryOp(context, a, b, out, opAdd);
}

kav_c_status_t KavCMath_ModCt_sub(const KavCMath_ModCt_t *context, const uint8_t *a, const uint8_t *b,
                                  uint8_t *out) {
    return binaryOp(context, a, b, out, opSub);
}

kav_c_status_t KavCMath_ModCt_mul(const KavCMath_ModCt_t *context, const uint8_t *a, const uint8_t *b,
                                  uint8_t *out) {
    return binaryOp(context, a, b, out, modMul);
}

// Unlike the other operations this one has no range test, since a value above the modulus is the
// normal case. Two widths fit in 2 * n words; the extra word of t takes the carry out of the top.
kav_c_status_t KavCMath_ModCt_reduce(const KavCMath_ModCt_t *context, const uint8_t *value, size_t value_len,
                                     uint8_t *out) {
    if (context == nullptr || value == nullptr || out == nullptr) return KAV_PARAM_ERR;
    const size_t width = widthOf(context);
    if (value_len > 2 * width) return KAV_PARAM_ERR;
    const size_t n = context->words;
    const size_t total = (2 * n + 1) + n + (2 * n + 1);
    word_t *scratch = allocScratch(total);
    if (scratch == nullptr) return KAV_MEM_ERR;
    word_t *t = scratch;           // 2n + 1
    word_t *x = t + 2 * n + 1;     // n
    word_t *work = x + n;          // 2n + 1
    wordsFromBytes(t, 2 * n + 1, value, value_len);

    // Montgomery reduction of the double-width value: t * R^-1, below R + m.
    const word_t *m = context->m;
    for (size_t i = 0; i < n; ++i) {
        // q is chosen so that adding q * m clears word i: t[i] + t[i] * n0 * m[0] is 0 mod 2^64,
        // because n0 * m[0] is -1. After n rounds the low n words are zero and the quotient by R
        // starts at t + n.
        const word_t q = t[i] * context->n0;
        word_t carry = 0;
        for (size_t j = 0; j < n; ++j) t[i + j] = mulAdd2(q, m[j], t[i + j], carry, &carry);
        // Carries on to the top word even when the carry is already zero, so the work depends on n
        // and not on the value.
        for (size_t j = i + n; j <= 2 * n; ++j) t[j] = addCarry(t[j], carry, 0, &carry);
    }
    const word_t borrow = wordsSub(x, t + n, m, n);
    // The quotient is below R + m, so its top word is 0 or 1. Subtracting m once when that word is
    // set, or when there was no borrow, brings it below R, but not always below m: m may be much
    // smaller than R.
    wordsSelect(x, maskIfNonZero(t[2 * n]) | maskFromBit(1 ^ borrow), x, t + n, n);
    // x < R now; one multiplication by R^2 both reduces fully and cancels R^-1.
    montMul(context, x, x, context->rr, work);
    wordsToBytes(out, width, x, n);
    freeScratch(scratch, total);
    return KAV_OK;
}

// Fixed 4-bit windows, high nibble first: for each nibble acc is squared four times, which raises
// it to the 16th power, then multiplied by a table entry. For the one-byte exponent 0x35, acc goes
// from b^3 to b^48 and, times b^5, to b^53.
kav_c_status_t KavCMath_ModCt_exp(const KavCMath_ModCt_t *context, const uint8_t *base, const uint8_t *exponent,
                                  size_t exponent_len, uint8_t *out) {
    if (context == nullptr || base == nullptr || out == nullptr || (exponent == nullptr && exponent_len != 0)) {
        return KAV_PARAM_ERR;
    }
    const size_t n = context->words;
    const size_t total = (2 * n + 1) + 16 * n + 4 * n;
    word_t *scratch = allocScratch(total);
    if (scratch == nullptr) return KAV_MEM_ERR;
    word_t *work = scratch;            // 2n + 1
    word_t *table = work + 2 * n + 1;  // 16 entries of n
    word_t *acc = table + 16 * n;      // n
    word_t *sel = acc + n;             // n
    word_t *plainOne = sel + n;        // n
    word_t *b = plainOne + n;          // n
    const size_t width = widthOf(context);

    wordsFromBytes(b, n, base, width);
    const word_t inRange = belowModulusMask(context, b);

    wordsCopy(table, context->one, n);
    montMul(context, table + n, b, context->rr, work);
    // Entry i holds base^i in Montgomery form: entry 0 is R mod m, entry 1 the converted base, and
    // each later one is its predecessor times entry 1.
    for (size_t i = 2; i < 16; ++i) montMul(context, table + i * n, table + (i - 1) * n, table + n, work);

    wordsCopy(acc, context->one, n);
    for (size_t i = 0; i < 2 * exponent_len; ++i) {
        const uint8_t byte = exponent[i / 2];
        const word_t nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        for (int s = 0; s < 4; ++s) montSqr(context, acc, acc, work);
        wordsZero(sel, n);
        // Reads all 16 entries and keeps the one whose index equals the nibble, so the memory
        // access pattern does not give away the exponent. sel must be zeroed before each pass
        // because the entries are ORed into it. A zero nibble picks entry 0 and still costs a full
        // multiplication, which leaves acc as it was.
        for (word_t k = 0; k < 16; ++k) {
            const word_t mask = maskIfEqual(k, nibble);
            const word_t *entry = table + k * n;
            for (size_t j = 0; j < n; ++j) sel[j] |= entry[j] & mask;
        }
        montMul(context, acc, acc, sel, work);
    }
    wordsZero(plainOne, n);
    plainOne[0] = 1;
    // Multiplying by a plain 1 removes the factor R and leaves the ordinary result. With an empty
    // exponent acc is still R mod m here and becomes 1.
    montMul(context, acc, acc, plainOne, work);

    const bool ok = inRange != 0;
    if (ok) wordsToBytes(out, width, acc, n);
    freeScratch(scratch, total);
    return ok ? KAV_OK : KAV_PARAM_ERR;
}
