// kavCCoreLib/crypto/rsa/KavCRsaPss.cpp
// RSASSA-PSS (RFC 8017 8.1) with EMSA-PSS (9.1) and MGF1 (B.2.1); the salt
// is as long as the digest and MGF1 uses the message digest's hash.
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/rsa/KavCRsa_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// Signs and verifies with randomized padding. Signing hashes the digest with a fresh salt into H,
// hides the salt block under a mask grown from H, and passes the result to the private operation;
// verification regrows the mask, recovers the salt and recomputes H. Both take their layout from
// one size calculation and share the salted hash and mask generator, so a change to any of these
// affects both. Each entry point checks the minimum encoded length before relying on the derived
// offsets.
constexpr size_t kPrefixZeros = 8;
constexpr uint8_t kTrailer = 0xBC;

// Works in place. Applying the same mask twice restores the data, so signing masks and
// verification unmasks through this one helper.
void xorBuffers(uint8_t *dst, const uint8_t *src, size_t len) {
    for (size_t i = 0; i < len; ++i) dst[i] ^= src[i];
}

// For a 2048-bit modulus and SHA-256: k = 256, emLen = 256, hLen = 32, dbLen = 223 and topMask =
// 0x7F. With 2049 bits, k becomes 257 while emLen stays 256 and topMask is 0xFF.
struct PssSizes {
    size_t modBits, k, emLen, hLen, dbLen;
    uint8_t topMask;  // the bits of the first EM byte that belong to emBits
};

// modBits, k, emLen = ceil((modBits - 1) / 8) and the rest.
PssSizes pssSizes(const KavCRsaKeyPair_t *kp, size_t hLen) {
    PssSizes z{};
    (void)KavCRsaKeyPair_getModulusBits(kp, &z.modBits);
    z.k = (z.modBits + 7) / 8;
    const size_t emBits = z.modBits - 1;
    z.emLen = (emBits + 7) / 8;
    z.hLen = hLen;
    // Avoids wrapping when the modulus is tiny. The resulting 0 is not used as a real length,
    // because both callers refuse such an emLen.
    z.dbLen = z.emLen > hLen ? z.emLen - hLen - 1 : 0;
    const size_t clear = 8 * z.emLen - emBits;  // leftmost bits to clear, 0..7
    z.topMask = static_cast<uint8_t>(0xFF >> clear);
    return z;
}

// H = Hash(00 x 8 || mHash || salt) into h (hLen bytes).
kav_c_status_t hashMPrime(kav_rsa_hash_fn_t hash, const uint8_t *mHash, const uint8_t *salt, size_t hLen,
                          uint8_t *h) {
    // Digest and salt have equal length here, so SHA-256 gives 8 + 64 = 72 bytes.
    const size_t len = kPrefixZeros + 2 * hLen;
    uint8_t *mPrime = static_cast<uint8_t *>(kav_mem_alloc(len));
    if (mPrime == nullptr) return KAV_MEM_ERR;
    std::memset(mPrime, 0, kPrefixZeros);
    std::memcpy(mPrime + kPrefixZeros, mHash, hLen);
    std::memcpy(mPrime + kPrefixZeros + hLen, salt, hLen);
    // Sized for the largest digest. The hash writes here first, and h receives exactly hLen bytes,
    // only on success.
    uint8_t out[64];
    const kav_c_status_t st = hash(mPrime, len, out);
    if (st == KAV_OK) std::memcpy(h, out, hLen);
    kav_mem_secure_zero(out, sizeof out);
    // The input contains the salt, so it is cleared before being freed.
    kav_mem_secure_zero(mPrime, len);
    kav_mem_free(mPrime);
    return st;
}

}  // namespace

kav_c_status_t KavCMgf1_generate(int32_t hash_algo, const uint8_t *seed, size_t seed_len, uint8_t *out_mask,
                                 size_t mask_len) {
    if (out_mask == nullptr || (seed == nullptr && seed_len != 0)) return KAV_PARAM_ERR;
    const kav_rsa_hash_fn_t hash = kav_rsa_hash_algo_to_fn(hash_algo);
    const size_t hLen = kav_rsa_hash_algo_digest_size(hash_algo);
    // Must come before the block count, as an unknown identifier also has a digest size of 0 and
    // would cause a division by zero.
    if (hash == nullptr) return KAV_PARAM_ERR;
    if (mask_len == 0) return KAV_OK;
    // Rounds up: a 223-byte mask with a 32-byte digest needs (223 + 31) / 32 = 7 blocks.
    const uint64_t blocks = (static_cast<uint64_t>(mask_len) + hLen - 1) / hLen;
    // The counter has to fit in four bytes, and seed_len + 4 must not wrap in the allocation
    // below.
    if (blocks > 0xFFFFFFFFull || seed_len > SIZE_MAX - 4) return KAV_MEM_OVERRUN_ERR;
    uint8_t *input = static_cast<uint8_t *>(kav_mem_alloc(seed_len + 4));
    uint8_t *digest = static_cast<uint8_t *>(kav_mem_alloc(64));
    // Installed before the allocations are checked, so if just one succeeds it is still cleared
    // and freed.
    auto wipe = kav::scope_exit([&] {
        if (input != nullptr) {
            kav_mem_secure_zero(input, seed_len + 4);
            kav_mem_free(input);
        }
        if (digest != nullptr) {
            kav_mem_secure_zero(digest, 64);
            kav_mem_free(digest);
        }
    });
    if (input == nullptr || digest == nullptr) return KAV_MEM_ERR;
    if (seed_len != 0) std::memcpy(input, seed, seed_len);
    size_t done = 0;
    for (uint64_t counter = 0; counter < blocks; ++counter) {
        // Only the four bytes after the seed change between rounds; the seed is copied once.
        kav_store_be32(input + seed_len, static_cast<uint32_t>(counter));
        const kav_c_status_t st = hash(input, seed_len + 4, digest);
        // Blocks produced so far remain in out_mask, so the caller must discard its contents after
        // an error.
        if (st != KAV_OK) return st;
        // The last block may be partial: for 223 bytes, six full blocks give 192 and the seventh
        // adds 31.
        const size_t take = mask_len - done < hLen ? mask_len - done : hLen;
        std::memcpy(out_mask + done, digest, take);
        done += take;
    }
    return KAV_OK;
}

kav_c_status_t KavCRsaPss_sign(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                               size_t digest_len, uint8_t *out_sig, size_t *inout_sig_len) {
    if (kp == nullptr || digest == nullptr || out_sig == nullptr || inout_sig_len == nullptr ||
        !KavCRsaKeyPair_hasPrivateKey(kp)) {
        return KAV_PARAM_ERR;
    }
    const kav_rsa_hash_fn_t hash = kav_rsa_hash_algo_to_fn(hash_algo);
    const size_t hLen = kav_rsa_hash_algo_digest_size(hash_algo);
    if (hash == nullptr || digest_len != hLen) return KAV_PARAM_ERR;
    const PssSizes z = pssSizes(kp, hLen);
    if (*inout_sig_len < z.k) return KAV_PARAM_ERR;
    // H and the salt take hLen bytes each; the other two are the 01 marker and the trailer. From
    // here on dbLen is at least hLen + 1, which keeps the padding arithmetic below from wrapping.
    if (z.emLen < 2 * hLen + 2) return KAV_INTERNAL_ERR;

    // salt | H | DB | mask | EM, all wiped on every path.
    const size_t total = 2 * hLen + 2 * z.dbLen + z.emLen;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (buf == nullptr) return KAV_MEM_ERR;
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, total);
        kav_mem_free(buf);
    });
    // The pointers carve the buffer in the order used for total; changing one region means
    // changing both.
    uint8_t *salt = buf, *h = salt + hLen, *db = h + hLen, *mask = db + z.dbLen, *em = mask + z.dbLen;
    // A new salt for each call makes signatures over the same digest differ.
    kav_c_status_t st = KavCRandom_bytes(salt, hLen);
    if (st == KAV_OK) st = hashMPrime(hash, digest, salt, hLen, h);
    if (st != KAV_OK) return st;
    // DB = PS (zeros) || 01 || salt
    std::memset(db, 0, z.dbLen - hLen - 1);
    // For a 2048-bit key and SHA-256, 190 zeros come first, the marker is at index 190 and the
    // salt fills 191 to 222.
    db[z.dbLen - hLen - 1] = 0x01;
    std::memcpy(db + z.dbLen - hLen, salt, hLen);
    st = KavCMgf1_generate(hash_algo, h, hLen, mask, z.dbLen);
    if (st != KAV_OK) return st;
    xorBuffers(db, mask, z.dbLen);
    // Done after masking, because the mask may set these bits again. Clearing them keeps the
    // encoded value below 2^(modBits - 1), and so below n.
    db[0] &= z.topMask;
    std::memcpy(em, db, z.dbLen);
    std::memcpy(em + z.dbLen, h, hLen);
    em[z.emLen - 1] = kTrailer;
    // The input is emLen bytes long, which is one less than k when modBits - 1 is a multiple of 8;
    // the signature is still k bytes.
    st = KavCRsaKeyPair_rawPrivateOp(kp, em, z.emLen, out_sig);
    if (st == KAV_OK) *inout_sig_len = z.k;
    return st;
}

kav_c_status_t KavCRsaPss_verify(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                                 size_t digest_len, const uint8_t *sig, size_t sig_len) {
    if (kp == nullptr || digest == nullptr || sig == nullptr) return KAV_PARAM_ERR;
    const kav_rsa_hash_fn_t hash = kav_rsa_hash_algo_to_fn(hash_algo);
    const size_t hLen = kav_rsa_hash_algo_digest_size(hash_algo);
    if (hash == nullptr || digest_len != hLen) return KAV_PARAM_ERR;
    const PssSizes z = pssSizes(kp, hLen);
    // A key too short for this hash is an invalid signature here, whereas signing reports it as an
    // internal error.
    if (sig_len != z.k || z.emLen < 2 * hLen + 2) return KAV_RSA_SIGNATURE_ERR;

    // m | DB mask | H', cleared before they are freed.
    const size_t total = z.k + z.dbLen + hLen;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (buf == nullptr) return KAV_MEM_ERR;
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, total);
        kav_mem_free(buf);
    });
    uint8_t *m = buf, *db = m + z.k, *hPrime = db + z.dbLen;
    kav_c_status_t st = kav_rsa_open_signature(kp, sig, sig_len, m);
    if (st != KAV_OK) return st;

    // Every condition goes into one verdict; nothing stops at the first mismatch.
    unsigned bad = 0;
    // Runs for at most one byte. That byte exists when the modulus is one bit longer than a whole
    // number of bytes, and it must be zero.
    for (size_t i = 0; i < z.k - z.emLen; ++i) bad |= m[i];
    const uint8_t *em = m + (z.k - z.emLen);
    const uint8_t *maskedDb = em, *h = em + z.dbLen;
    bad |= em[z.emLen - 1] ^ kTrailer;
    // Tested on the received byte, since the mask applied to db[0] later would hide a bit set
    // outside emBits.
    bad |= em[0] & static_cast<uint8_t>(~z.topMask);
    // The mask is generated straight into db and then combined with the masked block, which leaves
    // the recovered DB there without an extra buffer.
    st = KavCMgf1_generate(hash_algo, h, hLen, db, z.dbLen);
    if (st != KAV_OK) return st;
    xorBuffers(db, maskedDb, z.dbLen);
    db[0] &= z.topMask;
    const size_t psLen = z.dbLen - hLen - 1;
    for (size_t i = 0; i < psLen; ++i) bad |= db[i];
    bad |= db[psLen] ^ 0x01;
    // The salt is the last hLen bytes of the recovered DB. It is used even if an earlier condition
    // failed; bad already records that.
    st = hashMPrime(hash, digest, db + z.dbLen - hLen, hLen, hPrime);
    if (st != KAV_OK) return st;
    bad |= kav_mem_secure_compare(hPrime, h, hLen) ? 0u : 1u;
    return bad == 0 ? KAV_OK : KAV_RSA_SIGNATURE_ERR;
}
