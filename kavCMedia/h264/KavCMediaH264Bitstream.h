// kavCMedia/h264/KavCMediaH264Bitstream.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// The RBSP bit reader of every H.264 syntax structure. Reads past the end
// give zero bits and leave the reader in the overrun state (pos > sizeBits);
// parsers test that once at the end of a structure. The data must be
// followed by 8 readable bytes (the zero padding unescape writes).
typedef struct KavCMedia_H264Bits {
    const uint8_t *data;
    size_t sizeBits;
    size_t pos;
    size_t stopBitPos;  // position of the rbsp_stop_one_bit; 0 when there is no 1 bit
} KavCMedia_H264Bits_t;

// Removes the emulation-prevention bytes of a NAL payload (after its header
// byte) into the caller's growable buffer and pads it with 8 zero bytes.
kav_c_status_t KavCMedia_H264Bits_unescape(const uint8_t *nal, size_t size, uint8_t **buf, size_t *cap,
                                           size_t *out_size);
void KavCMedia_H264Bits_init(KavCMedia_H264Bits_t *b, const uint8_t *data, size_t size);
