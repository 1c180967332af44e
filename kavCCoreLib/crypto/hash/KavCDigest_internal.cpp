// kavCCoreLib/crypto/hash/KavCDigest_internal.cpp
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"

#include <algorithm>
#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {

// Hashes messages with one block-feeding path for every digest, driven by a KavCDigestEngine
// record that gives sizes, byte order, start value and compression function. kav_digest_hash maps
// an identifier to its record and hands over to kav_digest_engine_hash, which runs init, update
// and final in that order on a KavCDigestRun. Update goes through kav_digest_absorb; final pads,
// stores the digest and wipes the run. Separately, a kernel family picks the SHA-1 and SHA-256
// block functions to suit the processor.
const KavCDigestKernels_t *chooseDigest() {
    return kav_crypto_cpu_has(KAV_CPU_FEATURE_SHA | KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1)
               ? &kav_digest_kernels_shani
               : &kav_digest_kernels_scalar;
}
using DigestFamily = kav::KernelFamily<KavCDigestKernels_t, chooseDigest>;

}  // namespace

// Both members have the same function type, since the array bounds in the parameters decay to
// pointers, so swapping the two entries would still compile.
const KavCDigestKernels_t kav_digest_kernels_scalar = {kav_sha1_blocks_scalar, kav_sha256_blocks_scalar};

const KavCDigestKernels_t *kav_digest_kernels(void) { return DigestFamily::active(); }

#if defined(KAV_TEST_HOOKS)
void _kav_digest_kernels_force(const KavCDigestKernels_t *t) { DigestFamily::force(t); }
#endif

size_t kav_digest_size(int32_t hash_algo) {
    const KavCDigestEngine *e = kav_digest_engine(hash_algo);
    return e != nullptr ? e->size : 0;
}

size_t kav_digest_block_size(int32_t hash_algo) {
    const KavCDigestEngine *e = kav_digest_engine(hash_algo);
    return e != nullptr ? e->block : 0;
}

kav_c_status_t kav_digest_hash(int32_t hash_algo, const void *data, size_t data_len, uint8_t *out_digest) {
    const KavCDigestEngine *e = kav_digest_engine(hash_algo);
    // Checked before the pointers, so an unknown identifier gives KAV_UNSUPPORTED even when a
    // pointer is bad too.
    if (e == nullptr) return KAV_UNSUPPORTED;
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(e, data, data_len, out_digest);
}

const KavCDigestEngine *kav_digest_engine(int32_t hash_algo) {
    switch (hash_algo) {
    case KAV_DIGEST_MD5: return &kav_digest_engine_md5;
    case KAV_DIGEST_SHA1: return &kav_digest_engine_sha1;
    case KAV_DIGEST_SHA224: return &kav_digest_engine_sha224;
    case KAV_DIGEST_SHA256: return &kav_digest_engine_sha256;
    case KAV_DIGEST_SHA384: return &kav_digest_engine_sha384;
    case KAV_DIGEST_SHA512: return &kav_digest_engine_sha512;
    default: return nullptr;
    }
}

namespace {
// The bit length must fit its field: 64 bits, or 128 with 128-byte blocks
// (where the byte count's own 64 bits are the limit).
uint64_t maxTotal(const KavCDigestEngine *e) {
    // With the smaller limit the bit count is at most (2^61 - 1) * 8 = 2^64 - 8, which still fits
    // 64 bits.
    return e->block == 128 ? UINT64_MAX : (uint64_t{1} << 61) - 1;
}
}  // namespace

kav_c_status_t kav_digest_absorb(const KavCDigestEngine *e, void *state, uint8_t *block, uint32_t *fill,
                                 uint64_t *total, const uint8_t *data, size_t len) {
    // Compared by subtraction because *total + len could wrap; *total never exceeds the limit, so
    // the difference cannot. It comes before any change, so a refusal leaves the run intact.
    if (static_cast<uint64_t>(len) > maxTotal(e) - *total) return KAV_PARAM_ERR;
    // Keeps a null data pointer, legal with length 0, away from memcpy.
    if (len == 0) return KAV_OK;
    *total += len;
    const size_t b = e->block;
    if (*fill > 0) {
        // With 64-byte blocks, fill 10 and len 200, 54 bytes complete the block, 128 go straight
        // from data as two blocks and 18 stay buffered.
        const size_t take = std::min<size_t>(b - *fill, len);
        std::memcpy(block + *fill, data, take);
        *fill += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        // Falling through here would overwrite *fill with the remaining length, 0, and lose the
        // buffered bytes.
        if (*fill < b) return KAV_OK;
        e->compress(state, block, 1);
        *fill = 0;
    }
    if (len >= b) {
        const size_t n = len / b;
        e->compress(state, data, n);
        data += n * b;
        len -= n * b;
    }
    // Fewer than b bytes remain, so *fill is below b on return; kav_digest_pad relies on that for
    // its 0x80 byte.
    if (len > 0) std::memcpy(block, data, len);
    *fill = static_cast<uint32_t>(len);
    return KAV_OK;
}

void kav_digest_pad(const KavCDigestEngine *e, void *state, uint8_t *block, uint32_t fill, uint64_t total) {
    const size_t b = e->block;
    const size_t lengthField = b == 128 ? 16 : 8;
    size_t n = fill;
    block[n++] = 0x80;
    // With 64-byte blocks, fill 55 leaves n at 56 and the length still fits; fill 56 gives 57, so
    // this block is zero-filled and compressed, and the length goes into another.
    if (n > b - lengthField) {
        std::memset(block + n, 0, b - n);
        e->compress(state, block, 1);
        n = 0;
    }
    std::memset(block + n, 0, b - 8 - n);
    if (e->littleEndian) {
        kav_store_le64(block + b - 8, total * 8);
    } else {
        // With a 16-byte field the byte count's top three bits go above.
        if (lengthField == 16) kav_store_be64(block + b - 16, total >> 61);
        // The product wraps for 2^61 bytes or more, which only 128-byte blocks allow: a total of
        // 2^61 stores 0 here and 1 in the upper half.
        kav_store_be64(block + b - 8, total * 8);
    }
    e->compress(state, block, 1);
}

// Writes only as many state words as the digest size covers, so a truncated digest such as SHA-224
// leaves out the last word of its state.
void kav_digest_store(const KavCDigestEngine *e, const void *state, uint8_t *out) {
    if (e->wordBytes == 8) {
        const uint64_t *w = static_cast<const uint64_t *>(state);
        for (size_t i = 0; i < e->size / 8; ++i) kav_store_be64(out + 8 * i, w[i]);
        return;
    }
    const uint32_t *w = static_cast<const uint32_t *>(state);
    for (size_t i = 0; i < e->size / 4; ++i) {
        if (e->littleEndian)
            kav_store_le32(out + 4 * i, w[i]);
        else
            kav_store_be32(out + 4 * i, w[i]);
    }
}

void kav_digest_run_init(KavCDigestRun *r, const KavCDigestEngine *e) {
    r->e = e;
    std::memset(r->state, 0, sizeof r->state);
    // MD5 fills 4 * 4 = 16 of the 64 bytes; block needs no clearing, as fill counts its valid
    // bytes.
    std::memcpy(r->state, e->iv, static_cast<size_t>(e->stateWords) * e->wordBytes);
    r->fill = 0;
    r->total = 0;
}

kav_c_status_t kav_digest_run_update(KavCDigestRun *r, const void *data, size_t len) {
    return kav_digest_absorb(r->e, r->state, r->block, &r->fill, &r->total, static_cast<const uint8_t *>(data),
                             len);
}

void kav_digest_run_final(KavCDigestRun *r, uint8_t *out) {
    kav_digest_pad(r->e, r->state, r->block, r->fill, r->total);
    kav_digest_store(r->e, r->state, out);
    // Clears the engine pointer as well, so the run needs kav_digest_run_init before it is used
    // again.
    kav_mem_secure_zero(r, sizeof *r);
}

kav_c_status_t kav_digest_engine_hash(const KavCDigestEngine *e, const void *data, size_t len, uint8_t *out) {
    KavCDigestRun run;
    kav_digest_run_init(&run, e);
    const kav_c_status_t st = kav_digest_run_update(&run, data, len);
    if (st != KAV_OK) {
        // kav_digest_run_final, which otherwise does the wiping, is not reached on this path.
        kav_mem_secure_zero(&run, sizeof run);
        return st;
    }
    kav_digest_run_final(&run, out);
    return KAV_OK;
}
