// kavCCoreLib/crypto/hash/KavCPaddedDigest_internal.cpp
#include "kavCCoreLib/crypto/hash/KavCPaddedDigest_internal.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {
// The bit length must fit its 64-bit field; far below any size_t overflow of
// the padded size computed next.
constexpr uint64_t kMaxMessage = (uint64_t{1} << 61) - 1;
// Room for four padded blocks: 247 message bytes still fit, while 248 pad to 320 and go to the
// heap.
constexpr size_t kStackBuffer = 256;
}  // namespace

kav_c_status_t kav_padded_digest(const uint8_t *data, size_t data_len, bool big_endian_length,
                                 KavCPaddedDigestBlocks_t compress, uint32_t *state) {
    if (static_cast<uint64_t>(data_len) > kMaxMessage) return KAV_PARAM_ERR;
    // Leaves room for the 0x80 byte and the 8 length bytes, then fills whole blocks: 55 bytes give
    // 64, 56 give 128.
    const size_t padded = ((data_len + 8) & ~size_t{63}) + 64;
    uint8_t local[kStackBuffer];
    uint8_t *buf = local;
    if (padded > kStackBuffer) {
        buf = static_cast<uint8_t *>(kav_mem_alloc(padded));
        if (buf == nullptr) return KAV_MEM_ERR;
    }
    // Set up only after the allocation succeeded, so it has a valid buffer; it runs after compress
    // returns, and the wipe must come before the free.
    auto release = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, padded);
        if (buf != local) kav_mem_free(buf);
    });
    // An empty message may come with a null pointer, which memcpy must not be given.
    if (data_len > 0) std::memcpy(buf, data, data_len);
    buf[data_len] = 0x80;
    // The count can be zero: for 55 bytes it is 64 - 55 - 1 - 8.
    std::memset(buf + data_len + 1, 0, padded - data_len - 1 - 8);
    const uint64_t bits = static_cast<uint64_t>(data_len) * 8;
    if (big_endian_length)
        kav_store_be64(buf + padded - 8, bits);
    else
        kav_store_le64(buf + padded - 8, bits);
    compress(state, buf, padded / 64);
    return KAV_OK;
}
