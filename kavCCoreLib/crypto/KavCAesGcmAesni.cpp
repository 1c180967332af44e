// kavCCoreLib/crypto/KavCAesGcmAesni.cpp
// AES with the AES-NI instructions and GCM with PCLMULQDQ: eight counter
// blocks in flight, and GHASH over eight blocks with one reduction (the
// products with H^8..H^1 are summed before reducing). Bit-identical to the
// software kernels in KavCAesGcm_soft.cpp; a test compares them.
#include <immintrin.h>

#include <cstring>

#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

// ---- AES ----

template <int Rcon>
inline __m128i expandStep128(__m128i key) {
    // Lane 3 of the assist is RotWord(SubWord(w3)) ^ Rcon, and 0xFF copies it to all four lanes
    // because each new word includes it. Rcon is a template argument since the instruction takes
    // it as an immediate.
    __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xFF);
    // Three shift-and-XOR steps turn the words into running XORs, as each new word includes the
    // one before it. Lanes 1, 2, 4, 8 become 1, 3, 6, 12, then 1, 2, 5, 10, then 1, 3, 7, 15;
    // stopping after two would give wrong words.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, t);
}

// AES-256: the even steps use RotWord+SubWord+Rcon of the previous odd key
// (lane 3 of the assist), the odd steps SubWord alone (lane 2).
inline __m128i spread(__m128i key) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}
template <int Rcon>
inline __m128i expandEven256(__m128i a, __m128i b) {
    // a is the even round key two places back and b the odd one just before the new key: a
    // supplies the running XORs, b the substituted word.
    return _mm_xor_si128(spread(a), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, Rcon), 0xFF));
}
inline __m128i expandOdd256(__m128i a, __m128i b) {
    // The roles swap: a must already be the new even key, so this runs after expandEven256 and not
    // before. 0xAA picks lane 2, which has no rotation and no Rcon, hence the zero immediate.
    return _mm_xor_si128(spread(b), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xAA));
}

// The round count is a template argument so that every loop over rounds and
// blocks unrolls and the blocks stay in registers.
template <int R>
struct Keys {
    __m128i k[static_cast<size_t>(R) + 1];
    // Reads 16 * (R + 1) bytes: 176 for R = 10 and 240 for R = 14. Unaligned loads let roundKeys
    // sit at any address.
    explicit Keys(const uint8_t *roundKeys) {
#pragma GCC unroll 15
        for (int i = 0; i <= R; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(roundKeys + 16 * i));
    }
    ~Keys() {
        // The key schedule must not outlive the call on the stack.
        kav_mem_secure_zero(k, sizeof k);
    }
    inline __m128i encrypt(__m128i b) const {
        b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 15
        for (int i = 1; i < R; ++i) b = _mm_aesenc_si128(b, k[i]);
        // The last round has its own instruction because AES leaves out MixColumns there; so R
        // rounds are R - 1 aesenc steps and this one.
        return _mm_aesenclast_si128(b, k[R]);
    }
};

// ---- GHASH ----
// Blocks are byte-reversed into registers so that the register's integer is
// the block read big-endian; the carry-less product of two such values is
// the field product bit-reversed, shifted right by one, which reduce() takes
// into account.

inline __m128i bswap128(__m128i v) {
    // _mm_set_epi8 lists the highest byte first, so byte 15 of the result takes byte 0 of the
    // input. The swap is its own inverse and serves for both loading and storing.
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// An unreduced 256-bit product in three parts: lo holds bits 0..127, hi bits 128..255, and mid is
// worth 2^64 times its value, straddling the two.
struct Wide {
    __m128i lo, mid, hi;
};

// Multiplies the 64-bit halves pairwise: 0x00 takes both low halves, 0x11 both high ones, 0x10 and
// 0x01 the cross products. Addition here is XOR, so nothing carries or overflows and products can
// be summed in acc before a single reduce().
inline void mulAcc(Wide &acc, __m128i a, __m128i b) {
    acc.lo = _mm_xor_si128(acc.lo, _mm_clmulepi64_si128(a, b, 0x00));
    acc.hi = _mm_xor_si128(acc.hi, _mm_clmulepi64_si128(a, b, 0x11));
    acc.mid = _mm_xor_si128(acc.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01)));
}

inline __m128i reduce(const Wide &w) {
    // Settles mid first: its low 64 bits go to the upper half of lo, its high 64 bits to the lower
    // half of hi.
    __m128i lo = _mm_xor_si128(w.lo, _mm_slli_si128(w.mid, 8));
    __m128i hi = _mm_xor_si128(w.hi, _mm_srli_si128(w.mid, 8));
    // The 256-bit product shifted left by one.
    const __m128i carryLo = _mm_srli_epi64(lo, 63);
    // SSE2 has no 128-bit bit shift, so each 64-bit lane shifts alone and its top bit is carried
    // by hand. The product of two 128-bit values reaches bit 254 at most, so the shift by one
    // loses nothing at the top.
    const __m128i carryHi = _mm_srli_epi64(hi, 63);
    lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(carryLo, 8));
    // The carry out of the upper lane of lo enters bit 0 of hi; without it bit 127 of the product
    // would vanish.
    hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(carryHi, 8)), _mm_srli_si128(carryLo, 8));
    // Fold the low half with x^128 = x^7 + x^2 + x + 1 (reflected): first the
    // bits that would drop below bit 0 into the upper word, then the shifts.
    const __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)),
                                    _mm_slli_epi64(lo, 57));
    // Must come before the right shifts below, which have to work on the updated upper word. The
    // left shifts 63, 62 and 57 are 64 minus 1, 2 and 7.
    lo = _mm_xor_si128(lo, _mm_slli_si128(a, 8));
    // Shifts by 1, 2 and 7 stand for x, x^2 and x^7 in the reflected order; the term 1 is lo
    // itself, added in the return line.
    __m128i s = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(lo, 1), _mm_srli_epi64(lo, 2)), _mm_srli_epi64(lo, 7));
    const __m128i c = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)),
                                    _mm_slli_epi64(lo, 57));
    // Bits shifted out of the upper lane belong in the lower lane. The byte shift drops what c
    // holds for the lower lane, as those bits were folded in through a.
    s = _mm_xor_si128(s, _mm_srli_si128(c, 8));
    return _mm_xor_si128(hi, _mm_xor_si128(lo, s));
}

// Both operands must be in the byte-reversed register form, and the result is too, so products can
// be chained without swapping.
inline __m128i gfMul(__m128i a, __m128i b) {
    Wide w{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    mulAcc(w, a, b);
    return reduce(w);
}

struct Ghash {
    // Already in register form, as init() stored them, so the constructor loads them without a
    // byte swap.
    __m128i h[8];  // h[i] = H^(i+1)
    __m128i y;
    // The powers as the keyed context holds them.
    explicit Ghash(const uint8_t *powers) : y(_mm_setzero_si128()) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) h[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(powers + 16 * i));
    }
    ~Ghash() {
        kav_mem_secure_zero(h, sizeof h);
        kav_mem_secure_zero(&y, sizeof y);
    }
    // Eight blocks: (Y ^ C1) H^8 ^ C2 H^7 ^ ... ^ C8 H, one reduction.
    inline void eight(const __m128i *c) {
        Wide w{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        // Only the first block takes the old y, and it meets the highest power. Eight single steps
        // would multiply y and C1 by H eight times, C2 seven times and so on; the sum gives the
        // same value with one reduction instead of eight.
        mulAcc(w, _mm_xor_si128(y, bswap128(c[0])), h[7]);
#pragma GCC unroll 8
        for (int i = 1; i < 8; ++i) mulAcc(w, bswap128(c[i]), h[7 - i]);
        y = reduce(w);
    }
    inline void one(__m128i c) { y = gfMul(_mm_xor_si128(y, bswap128(c)), h[0]); }
    // Pads a short tail with zeros to a whole block, so each of AAD and text must end in its own
    // call, and a split is allowed only at multiples of 16. For 150 bytes: one batch of 128, one
    // block of 16, then 6 bytes padded with ten zeros.
    void bytes(const uint8_t *p, size_t len) {
        for (; len >= 128; p += 128, len -= 128) {
            __m128i c[8];
            for (int i = 0; i < 8; ++i) c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            eight(c);
        }
        for (; len >= 16; p += 16, len -= 16) one(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (len > 0) {
            uint8_t last[16] = {};
            std::memcpy(last, p, len);
            one(_mm_loadu_si128(reinterpret_cast<const __m128i *>(last)));
        }
    }
    // Absorbs the length block, AAD length first and both in bits: 20 bytes of AAD enter as 160.
    // It changes y, so it runs once, after all data. XORing with ej0, the encrypted counter block
    // 1, hides the raw GHASH value.
    void finish(size_t aad_len, size_t len, __m128i ej0, uint8_t tag[16]) {
        uint8_t lens[16];
        kav_store_be64(lens, static_cast<uint64_t>(aad_len) * 8);
        kav_store_be64(lens + 8, static_cast<uint64_t>(len) * 8);
        one(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lens)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tag), _mm_xor_si128(bswap128(y), ej0));
    }
};

// Counter blocks: the nonce and a 32-bit big-endian counter that wraps
// without touching the nonce.
struct Counter {
    __m128i base;  // nonce with a zero counter
    uint32_t n;
    explicit Counter(const uint8_t *nonce) : n(1) {
        uint8_t b[16] = {};
        // The nonce has only 12 bytes, so a direct 16-byte load would read past its end; the copy
        // also leaves the counter bytes zero.
        std::memcpy(b, nonce, 12);
        base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    }
    inline __m128i block(uint32_t v) const {
        // Lane 3 is bytes 12..15 of the block. x86 is little-endian, so v is swapped first: 2 ends
        // up as the bytes 00 00 00 02.
        return _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(v)), 3);
    }
};

inline void xorPartial(const uint8_t *in, uint8_t *out, size_t len, __m128i ks) {
    uint8_t k[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(k), ks);
    // Touches exactly len bytes of in and out, never a whole block, so len must be at most 16. The
    // unused rest of the keystream is in k, which is wiped.
    for (size_t i = 0; i < len; ++i) out[i] = in[i] ^ k[i];
    kav_mem_secure_zero(k, sizeof k);
}

// Eight counter blocks through every round together.
template <int R>
inline void encrypt8(const Keys<R> &keys, const Counter &ctr, uint32_t first, __m128i *b) {
#pragma GCC unroll 8
    // One aesenc takes several cycles, but a new one can start before the last is done; eight
    // independent blocks keep the unit busy. The counter addition is unsigned and so wraps at
    // 2^32.
    for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(ctr.block(first + static_cast<uint32_t>(i)), keys.k[0]);
#pragma GCC unroll 15
    for (int r = 1; r < R; ++r) {
        const __m128i k = keys.k[r];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], k);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm_aesenclast_si128(b[i], keys.k[R]);
}

// GCTR; when `ghash` is given, also absorbs the produced blocks into it.
// Once XORed, the blocks hold only the output, so nothing secret is left in
// them.
template <int R>
void ctrPass(const Keys<R> &keys, Counter &ctr, const uint8_t *in, size_t len, uint8_t *out, Ghash *ghash) {
    // Counter 1 is kept for masking the tag. With at most 2^32 - 2 blocks the counters run from 2
    // to 2^32 - 1 and do not come round to it. For 200 bytes: counters 2..9 in one batch, 10..13
    // for four single blocks, 14 for the last 8 bytes.
    uint32_t c = 2;  // inc32(J0)
    for (; len >= 128; in += 128, out += 128, len -= 128, c += 8) {
        __m128i b[8];
        encrypt8(keys, ctr, c, b);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            // Each input block is read before its output is stored, so in == out works. An out
            // that lies 16 bytes ahead of in would overwrite the next block before it is read.
            b[i] = _mm_xor_si128(b[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), b[i]);
        }
        // b now holds the output. GHASH must cover ciphertext, so a ghash may be passed only when
        // encrypting.
        if (ghash != nullptr) ghash->eight(b);
    }
    for (; len > 0; c += 1) {
        const __m128i ks = keys.encrypt(ctr.block(c));
        if (len >= 16) {
            const __m128i o = _mm_xor_si128(ks, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), o);
            if (ghash != nullptr) ghash->one(o);
            in += 16;
            out += 16;
            len -= 16;
        } else {
            xorPartial(in, out, len, ks);
            // Runs after xorPartial because it hashes the ciphertext from out. The zero padding it
            // adds is right only because this is the end of the text.
            if (ghash != nullptr) ghash->bytes(out, len);
            len = 0;
        }
    }
}

}  // namespace

// nk is the key length in 32-bit words. 4 writes 11 round keys (176 bytes); any other value is
// handled as 8, reading 32 key bytes and writing 15 round keys (240 bytes).
void kav_aes_expand_key_aesni(const uint8_t *key, int nk, uint8_t *roundKeys) {
    __m128i *rk = reinterpret_cast<__m128i *>(roundKeys);
    if (nk == 4) {
        __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
        _mm_storeu_si128(rk + 0, k);
        k = expandStep128<0x01>(k); _mm_storeu_si128(rk + 1, k);
        k = expandStep128<0x02>(k); _mm_storeu_si128(rk + 2, k);
        k = expandStep128<0x04>(k); _mm_storeu_si128(rk + 3, k);
        k = expandStep128<0x08>(k); _mm_storeu_si128(rk + 4, k);
        k = expandStep128<0x10>(k); _mm_storeu_si128(rk + 5, k);
        k = expandStep128<0x20>(k); _mm_storeu_si128(rk + 6, k);
        k = expandStep128<0x40>(k); _mm_storeu_si128(rk + 7, k);
        k = expandStep128<0x80>(k); _mm_storeu_si128(rk + 8, k);
        // The constants double in GF(2^8): 0x80 doubled is 0x100, which the AES polynomial 0x11b
        // reduces to 0x1b, and that doubles to 0x36.
        k = expandStep128<0x1b>(k); _mm_storeu_si128(rk + 9, k);
        k = expandStep128<0x36>(k); _mm_storeu_si128(rk + 10, k);
        kav_mem_secure_zero(&k, sizeof k);
        return;
    }
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
    _mm_storeu_si128(rk + 0, a);
    _mm_storeu_si128(rk + 1, b);
    // Each line needs the result of the one above it: a and b are the two newest round keys,
    // replaced in turn.
    a = expandEven256<0x01>(a, b); _mm_storeu_si128(rk + 2, a);
    b = expandOdd256(a, b);        _mm_storeu_si128(rk + 3, b);
    a = expandEven256<0x02>(a, b); _mm_storeu_si128(rk + 4, a);
    b = expandOdd256(a, b);        _mm_storeu_si128(rk + 5, b);
    a = expandEven256<0x04>(a, b); _mm_storeu_si128(rk + 6, a);
    b = expandOdd256(a, b);        _mm_storeu_si128(rk + 7, b);
    a = expandEven256<0x08>(a, b); _mm_storeu_si128(rk + 8, a);
    b = expandOdd256(a, b);        _mm_storeu_si128(rk + 9, b);
    a = expandEven256<0x10>(a, b); _mm_storeu_si128(rk + 10, a);
    b = expandOdd256(a, b);        _mm_storeu_si128(rk + 11, b);
    a = expandEven256<0x20>(a, b); _mm_storeu_si128(rk + 12, a);
    b = expandOdd256(a, b);        _mm_storeu_si128(rk + 13, b);
    // Round key 14 is the last, so the seventh even step has no odd partner.
    a = expandEven256<0x40>(a, b); _mm_storeu_si128(rk + 14, a);
    kav_mem_secure_zero(&a, sizeof a);
    kav_mem_secure_zero(&b, sizeof b);
}

namespace {

template <int R>
void encryptBlock(const uint8_t *roundKeys, const uint8_t in[16], uint8_t out[16]) {
    // Loads the whole schedule and wipes it again on every call, which suits single blocks; longer
    // data goes through ctrPass with one Keys object.
    const Keys<R> keys(roundKeys);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     keys.encrypt(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
}

// H = E(0) and its powers H^2..H^8, once per key.
template <int R>
void init(KavCAesGcmKey_t *ctx) {
    // Needs roundKeys filled, so expandKey must have run on the context before this.
    const Keys<R> keys(ctx->roundKeys);
    __m128i h[8];
    h[0] = bswap128(keys.encrypt(_mm_setzero_si128()));
    for (int i = 1; i < 8; ++i) h[i] = gfMul(h[i - 1], h[0]);
    // Stored in the register form that Ghash loads, so ghashKey can be used only with the table
    // that filled it.
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(ctx->ghashKey + 16 * i), h[i]);
    kav_mem_secure_zero(h, sizeof h);
}

template <int R>
void ctr(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, uint8_t *out) {
    const Keys<R> keys(ctx->roundKeys);
    Counter counter(nonce);
    // No GHASH here: on opening, the tag was computed from the ciphertext beforehand by the tag
    // kernel.
    ctrPass(keys, counter, in, len, out, nullptr);
}

template <int R>
void tag(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *aad, size_t aad_len, const uint8_t *ct,
         size_t len, uint8_t out[16]) {
    const Keys<R> keys(ctx->roundKeys);
    const Counter counter(nonce);
    Ghash g(ctx->ghashKey);
    // AAD goes before the text, each padded on its own; swapping the order would change the tag.
    if (aad_len > 0) g.bytes(aad, aad_len);
    if (len > 0) g.bytes(ct, len);
    g.finish(aad_len, len, keys.encrypt(counter.block(1)), out);
}

template <int R>
void seal(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, const uint8_t *aad,
          size_t aad_len, uint8_t *out, uint8_t t[16]) {
    const Keys<R> keys(ctx->roundKeys);
    Counter counter(nonce);
    Ghash g(ctx->ghashKey);
    if (aad_len > 0) g.bytes(aad, aad_len);
    // Hashes each batch of ciphertext while it is still in registers, sparing a second pass over
    // out. The result equals ctr() followed by tag() over the output.
    ctrPass(keys, counter, in, len, out, &g);
    g.finish(aad_len, len, keys.encrypt(counter.block(1)), t);
}

void aesniInit(KavCAesGcmKey_t *ctx) {
    // rounds selects the template instance at run time. Anything but 10 runs as 14, so the field
    // must hold one of these two; kav_aesgcm_key_init_with sets no other.
    if (ctx->rounds == 10)
        init<10>(ctx);
    else
        init<14>(ctx);
}

void aesniCtr(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, uint8_t *out) {
    if (ctx->rounds == 10)
        ctr<10>(ctx, nonce, in, len, out);
    else
        ctr<14>(ctx, nonce, in, len, out);
}

void aesniTag(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *aad, size_t aad_len, const uint8_t *ct,
              size_t len, uint8_t tag_out[16]) {
    if (ctx->rounds == 10)
        tag<10>(ctx, nonce, aad, aad_len, ct, len, tag_out);
    else
        tag<14>(ctx, nonce, aad, aad_len, ct, len, tag_out);
}

void aesniSeal(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, const uint8_t *aad,
               size_t aad_len, uint8_t *out, uint8_t tag_out[16]) {
    if (ctx->rounds == 10)
        seal<10>(ctx, nonce, in, len, aad, aad_len, out, tag_out);
    else
        seal<14>(ctx, nonce, in, len, aad, aad_len, out, tag_out);
}

}  // namespace

void kav_aes_aesni_encrypt_block(const uint8_t *roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]) {
    if (rounds == 10)
        encryptBlock<10>(roundKeys, in, out);
    else
        encryptBlock<14>(roundKeys, in, out);
}

void kav_ghash_mul_pclmul(uint8_t y[16], const uint8_t h[16]) {
    // y and h are in stream byte order, so both are swapped on the way in and the product on the
    // way out. An entry of this table's ghashKey is already swapped and must not be passed as h.
    const __m128i r = gfMul(bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y))),
                            bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y), bswap128(r));
}

// The initialisers are positional and must follow the field order of KavCAesKernels_t. The extern
// declaration in the header gives this const object external linkage, which a namespace-scope
// const would otherwise lack.
const KavCAesKernels_t kav_aes_kernels_aesni = {kav_aes_expand_key_aesni, kav_aes_aesni_encrypt_block,
                                                aesniInit,                aesniCtr,
                                                aesniTag,                 aesniSeal,
                                                kav_ghash_mul_pclmul};
