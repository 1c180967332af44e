// kavCCoreLib/io/KavCBitStream.h
#pragma once
#include "kavCCoreLib/io/KavCStream.h"

// Bit writer and reader over a stream, packing bits least significant first
// as deflate does. Both are values the caller owns; neither reads or writes
// ahead of the bits asked for, so the base stream's position stays exact.

typedef struct KavCIoStream_Bit_Writer_s {
    void *baseStream;
    uint32_t bit_accum;  // pending bits, the oldest in bit 0
    uint32_t bit_count;  // 0..7 between calls
} KavCIoStream_Bit_Writer_t;

void KavCIoStream_Bit_Writer_init(KavCIoStream_Bit_Writer_t *w, void *baseStream);
// count + pending bits must not exceed 32 (so count is at most 25).
int32_t KavCIoStream_Bit_Writer_writeBits(KavCIoStream_Bit_Writer_t *w, uint32_t value, uint32_t count);
int32_t KavCIoStream_Bit_Writer_alignToByte(KavCIoStream_Bit_Writer_t *w);
int32_t KavCIoStream_Bit_Writer_finish(KavCIoStream_Bit_Writer_t *w);
// Straight to the base stream; align first.
int32_t KavCIoStream_Bit_Writer_writeRawBytes(KavCIoStream_Bit_Writer_t *w, const uint8_t *data,
                                              uint32_t count);

typedef struct KavCIoStream_Bit_Reader_s {
    void *baseStream;
    uint8_t buffer[4];        // bytes read and not yet wholly consumed
    uint32_t buffered;
    uint32_t bit_pos;         // bits of buffer[0] consumed, 0..7
    uint32_t bytes_consumed;  // bytes taken from the base so far
} KavCIoStream_Bit_Reader_t;

void KavCIoStream_Bit_Reader_init(KavCIoStream_Bit_Reader_t *r, void *baseStream);
// count at most 25 (32 when aligned); false when the base ran dry.
bool KavCIoStream_Bit_Reader_readBits(KavCIoStream_Bit_Reader_t *r, uint32_t count, uint32_t *out_value);
void KavCIoStream_Bit_Reader_alignToByte(KavCIoStream_Bit_Reader_t *r);
// Ignores bit_pos: align first.
bool KavCIoStream_Bit_Reader_readRawBytes(KavCIoStream_Bit_Reader_t *r, uint8_t *out, uint32_t count);
uint32_t KavCIoStream_Bit_Reader_bytesConsumed(const KavCIoStream_Bit_Reader_t *r);
