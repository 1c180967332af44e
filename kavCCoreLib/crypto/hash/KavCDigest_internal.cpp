// kavCCoreLib/crypto/hash/KavCDigest_internal.cpp
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"

#include "kavCCoreLib/crypto/hash/KavCMd5.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"

namespace {
struct DigestInfo {
    size_t size;
    size_t block;
    kav_c_status_t (*hash)(const void *, size_t, uint8_t *);
};

const DigestInfo *lookup(int32_t id) {
    static constexpr DigestInfo kTable[] = {
        {16, 64, KavCMd5Inhouse_hash},     {20, 64, KavCSha1Inhouse_hash},
        {28, 64, KavCSha224Inhouse_hash},  {32, 64, KavCSha256Inhouse_hash},
        {48, 128, KavCSha384Inhouse_hash}, {64, 128, KavCSha512Inhouse_hash},
    };
    switch (id) {
    case KAV_DIGEST_MD5: return &kTable[0];
    case KAV_DIGEST_SHA1: return &kTable[1];
    case KAV_DIGEST_SHA224: return &kTable[2];
    case KAV_DIGEST_SHA256: return &kTable[3];
    case KAV_DIGEST_SHA384: return &kTable[4];
    case KAV_DIGEST_SHA512: return &kTable[5];
    default: return nullptr;
    }
}
}  // namespace

size_t kav_digest_size(int32_t hash_algo) {
    const DigestInfo *d = lookup(hash_algo);
    return d != nullptr ? d->size : 0;
}

size_t kav_digest_block_size(int32_t hash_algo) {
    const DigestInfo *d = lookup(hash_algo);
    return d != nullptr ? d->block : 0;
}

kav_c_status_t kav_digest_hash(int32_t hash_algo, const void *data, size_t data_len, uint8_t *out_digest) {
    const DigestInfo *d = lookup(hash_algo);
    if (d == nullptr) return KAV_UNSUPPORTED;
    return d->hash(data, data_len, out_digest);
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
