// kavCMedia/h264/KavCMediaH264Bitstream.cpp
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

kav_c_status_t KavCMedia_H264Bits_unescape(const uint8_t *nal, size_t size, uint8_t **buf, size_t *cap,
                                           size_t *out_size) {
    // Without this test size + 8 could wrap to a small number and the copy below would overrun the
    // buffer.
    if (size > SIZE_MAX - 8) return KAV_MEM_ERR;
    if (*cap < size + 8 || *buf == nullptr) {
        auto *grown = static_cast<uint8_t *>(kav_mem_realloc(*buf, size + 8));
        if (grown == nullptr) return KAV_MEM_ERR;
        *buf = grown;
        *cap = size + 8;
    }
    uint8_t *out = *buf;
    size_t n = 0;
    unsigned zeros = 0;
    size_t i = 0;
    while (i < size) {
        // Only with no zeros pending can a run be copied unchecked; after a zero, each byte goes
        // through the test below.
        if (zeros == 0) {
            // Coded data is mostly non-zero: copy whole runs up to the next zero.
            const void *z = std::memchr(nal + i, 0, size - i);
            const size_t end = z == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t *>(z) - nal);
            std::memcpy(out + n, nal + i, end - i);
            n += end - i;
            i = end;
            if (i == size) break;
        }
        const uint8_t c = nal[i++];
        // 00 00 03 00 00 03 loses both 03 bytes and leaves four zeros.
        if (zeros >= 2 && c == 0x03) {
            zeros = 0;  // so the byte after it is copied whatever it is, a second 03 included
            continue;
        }
        out[n++] = c;
        zeros = c == 0 ? zeros + 1 : 0;
    }
    // Bytes are only ever dropped, so n is at most size and the padding fits.
    std::memset(out + n, 0, 8);
    *out_size = n;
    return KAV_OK;
}

void KavCMedia_H264Bits_init(KavCMedia_H264Bits_t *b, const uint8_t *data, size_t size) {
    b->data = data;
    b->sizeBits = size * 8;
    b->pos = 0;
    b->stopBitPos = 0;
    // Searches backwards, so trailing zero bytes are passed over and the last 1 bit is found.
    for (size_t i = size; i-- > 0;) {
        const uint8_t c = data[i];
        if (c == 0) continue;
        const unsigned k = static_cast<unsigned>(__builtin_ctz(c));
        // Positions count from the top bit, ctz from the bottom: 0x50 in byte 2 has k = 4, giving
        // 16 + 3 = 19.
        b->stopBitPos = 8 * i + (7 - k);
        break;
    }
}

void KavCMedia_H264Bits_readSePairSlow(KavCMedia_H264Bits_t *b, int32_t out[2]) {
    // The order matters: the first read moves pos to the second code.
    out[0] = KavCMedia_H264Bits_readSe(b);
    out[1] = KavCMedia_H264Bits_readSe(b);
}
