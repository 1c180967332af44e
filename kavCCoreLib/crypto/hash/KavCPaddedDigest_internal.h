// kavCCoreLib/crypto/hash/KavCPaddedDigest_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// The one-shot scheme shared by MD5 and SHA-1: the whole message is copied
// into one padded buffer (on the stack up to 256 bytes) that gets the 0x80
// byte and the 64-bit bit length, and the blocks are compressed from there.
// Messages of 2^61 bytes or more are refused before any size is computed.
typedef void (*KavCPaddedDigestBlocks_t)(uint32_t *state, const uint8_t *blocks, size_t nblocks);

kav_c_status_t kav_padded_digest(const uint8_t *data, size_t data_len, bool big_endian_length,
                                 KavCPaddedDigestBlocks_t compress, uint32_t *state);
