// kavCCoreLib/io/KavCBitStream.cpp
#include "kavCCoreLib/io/KavCBitStream.h"

#include "kavCCoreLib/asserts/KavCCheck.h"

#include <cstring>

namespace {

// Packs values of up to 32 bits into bytes and unpacks them again over a base stream. On the
// writing side a new value goes above the pending bits, and flushWholeBytes sends out the
// completed low bytes and keeps the remainder. A final align or finish is needed, or that
// remainder is never written. The reader holds up to four fetched bytes plus a bit offset into the
// first, and fetches just the bytes a request lacks. Raw copies take no account of pending bits,
// so both sides align before them.
int32_t flushWholeBytes(KavCIoStream_Bit_Writer_t *w, uint64_t acc, uint32_t count) {
    while (count >= 8) {
        const uint8_t byte = static_cast<uint8_t>(acc);
        // A byte leaves acc only after the stream has taken it, so a failure leaves the unwritten
        // bits, this byte included, in bit_accum.
        if (KavCStream_write(w->baseStream, &byte, 1) != 1) {
            w->bit_accum = static_cast<uint32_t>(acc);
            w->bit_count = count;
            return KAV_IO_ERR;
        }
        acc >>= 8;
        count -= 8;
    }
    w->bit_accum = static_cast<uint32_t>(acc);
    w->bit_count = count;
    return KAV_OK;
}

}  // namespace

void KavCIoStream_Bit_Writer_init(KavCIoStream_Bit_Writer_t *w, void *baseStream) {
    KAV_CHECK_VOID(w != nullptr);
    w->baseStream = baseStream;
    w->bit_accum = 0;
    w->bit_count = 0;
}

int32_t KavCIoStream_Bit_Writer_writeBits(KavCIoStream_Bit_Writer_t *w, uint32_t value, uint32_t count) {
    if (count == 0) return KAV_OK;
    KAV_CHECK_PARAM(w != nullptr && count <= 32 && w->bit_count + count <= 32);
    // Bits of value above count are cut off, or they would mix with the values written next. 32
    // has its own branch because shifting a 32-bit one by 32 is undefined.
    const uint64_t bits = count == 32 ? value : (value & ((1u << count) - 1));
    // With 3 bits pending and a count of 7 the value lands in bits 3 to 9; of these 10 bits one
    // byte goes out and 2 bits stay pending.
    const uint64_t acc = static_cast<uint64_t>(w->bit_accum) | (bits << w->bit_count);
    return flushWholeBytes(w, acc, w->bit_count + count);
}

int32_t KavCIoStream_Bit_Writer_alignToByte(KavCIoStream_Bit_Writer_t *w) {
    KAV_CHECK_PARAM(w != nullptr);
    if (w->bit_count == 0) return KAV_OK;
    // Claiming 8 bits pads the last byte with zeros, since bit_accum is zero above its pending
    // bits: pending 101 goes out as 0x05.
    return flushWholeBytes(w, w->bit_accum, 8);
}

int32_t KavCIoStream_Bit_Writer_finish(KavCIoStream_Bit_Writer_t *w) {
    return KavCIoStream_Bit_Writer_alignToByte(w);
}

int32_t KavCIoStream_Bit_Writer_writeRawBytes(KavCIoStream_Bit_Writer_t *w, const uint8_t *data,
                                              uint32_t count) {
    if (count == 0) return KAV_OK;
    KAV_CHECK_PARAM(w != nullptr && data != nullptr);
    while (count > 0) {
        // Stream calls take a signed 32-bit size, so a larger count goes out in pieces of at most
        // 2^30 bytes.
        const int32_t chunk = count > 0x40000000u ? 0x40000000 : static_cast<int32_t>(count);
        if (KavCStream_write(w->baseStream, data, chunk) != chunk) return KAV_IO_ERR;
        data += chunk;
        count -= static_cast<uint32_t>(chunk);
    }
    return KAV_OK;
}

void KavCIoStream_Bit_Reader_init(KavCIoStream_Bit_Reader_t *r, void *baseStream) {
    KAV_CHECK_VOID(r != nullptr);
    std::memset(r, 0, sizeof *r);
    r->baseStream = baseStream;
}

bool KavCIoStream_Bit_Reader_readBits(KavCIoStream_Bit_Reader_t *r, uint32_t count, uint32_t *out_value) {
    KAV_CHECK_FALSE(r != nullptr && out_value != nullptr);
    if (count == 0) {
        *out_value = 0;
        return true;
    }
    // Counted from bit 0 of buffer[0]: bit_pos 3 and count 10 give 13 bits, so 2 bytes are needed;
    // afterwards 1 whole byte is dropped and bit_pos becomes 5.
    const uint32_t total = r->bit_pos + count;
    KAV_CHECK_FALSE(total <= 32);
    const uint32_t needed = (total + 7) / 8;
    if (r->buffered < needed) {
        const int32_t missing = static_cast<int32_t>(needed - r->buffered);
        const int32_t n = KavCStream_read(r->baseStream, r->buffer + r->buffered, missing);
        if (n > 0) {
            r->buffered += static_cast<uint32_t>(n);
            r->bytes_consumed += static_cast<uint32_t>(n);
        }
        // The bytes that did arrive stay buffered and bit_pos is unchanged, so the same request
        // can be repeated.
        if (n < missing) return false;
    }
    uint64_t v = 0;
    // Runs from the last needed byte down, so that buffer[0] ends up in the lowest 8 bits.
    for (uint32_t i = needed; i-- > 0;) v = (v << 8) | r->buffer[i];
    v >>= r->bit_pos;
    *out_value = count == 32 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v & ((1u << count) - 1));
    const uint32_t whole = total / 8;
    r->bit_pos = total % 8;
    std::memmove(r->buffer, r->buffer + whole, r->buffered - whole);
    r->buffered -= whole;
    return true;
}

void KavCIoStream_Bit_Reader_alignToByte(KavCIoStream_Bit_Reader_t *r) {
    KAV_CHECK_VOID(r != nullptr);
    if (r->bit_pos == 0) return;
    if (r->buffered > 0) {
        std::memmove(r->buffer, r->buffer + 1, r->buffered - 1);
        r->buffered -= 1;
    }
    r->bit_pos = 0;
}

bool KavCIoStream_Bit_Reader_readRawBytes(KavCIoStream_Bit_Reader_t *r, uint8_t *out, uint32_t count) {
    KAV_CHECK_FALSE(r != nullptr && (out != nullptr || count == 0));
    // Bytes still buffered, such as those of a readBits that ran short, precede the base stream's
    // next byte. They were counted when fetched, so only the loop below adds to bytes_consumed.
    const uint32_t fromBuffer = count < r->buffered ? count : r->buffered;
    std::memcpy(out, r->buffer, fromBuffer);
    std::memmove(r->buffer, r->buffer + fromBuffer, r->buffered - fromBuffer);
    r->buffered -= fromBuffer;
    uint32_t got = fromBuffer;
    while (got < count) {
        const uint32_t left = count - got;
        const int32_t want = left > 0x40000000u ? 0x40000000 : static_cast<int32_t>(left);
        const int32_t n = KavCStream_read(r->baseStream, out + got, want);
        if (n <= 0) return false;
        got += static_cast<uint32_t>(n);
        r->bytes_consumed += static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t KavCIoStream_Bit_Reader_bytesConsumed(const KavCIoStream_Bit_Reader_t *r) {
    return r == nullptr ? 0 : r->bytes_consumed;
}
