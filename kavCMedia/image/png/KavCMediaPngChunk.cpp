// kavCMedia/image/png/KavCMediaPngChunk.cpp
#include "kavCMedia/image/png/KavCMediaPngChunk.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

// Walks the PNG chunks of a memory buffer one at a time, and writes single chunks to a stream in
// the same layout: big-endian length, type, data, then a CRC over type and data. init must come
// first; each successful next hands out a view into the buffer and moves pos past that chunk,
// until pos equals size and the end is reported. A null buffer counts as empty, so its first next
// reports the end.
void KavCMedia_PngChunkReader_init(KavCMedia_PngChunkReader_t *reader, const uint8_t *data, uint32_t size) {
    KAV_CHECK_VOID(reader != nullptr);
    reader->data = data;
    reader->size = data == nullptr ? 0 : size;
    reader->pos = 0;
}

kav_c_status_t KavCMedia_PngChunkReader_next(KavCMedia_PngChunkReader_t *reader, KavCMedia_PngChunkView_t *out_chunk,
                                             bool *out_at_end) {
    KAV_CHECK_PARAM(reader != nullptr && out_chunk != nullptr && out_at_end != nullptr);
    if (reader->pos == reader->size) {
        *out_at_end = true;
        return KAV_OK;
    }
    const uint32_t left = reader->size - reader->pos;
    if (left < 12) return KAV_FORMAT_ERR;
    const uint8_t *p = reader->data + reader->pos;
    const uint32_t length = kav_load_be32(p);
    // Summed in 64 bits: a stored length of 0xFFFFFFF8 plus 12 would wrap to 4 in 32 bits and pass
    // the test.
    if (uint64_t{length} + 12 > left) return KAV_FORMAT_ERR;
    const uint32_t stored = kav_load_be32(p + 8 + length);
    if (KavCHash_Crc32_compute(p + 4, length + 4) != stored) return KAV_FORMAT_ERR;
    std::memcpy(out_chunk->type, p + 4, 4);
    out_chunk->type[4] = '\0';
    out_chunk->size = length;
    out_chunk->data = length == 0 ? nullptr : p + 8;
    reader->pos += length + 12;
    *out_at_end = false;
    return KAV_OK;
}

kav_c_status_t KavCMedia_PngChunk_write(KavCIoStream_Bit_Writer_t *writer, const char type[4], const uint8_t *data,
                                        uint32_t size) {
    KAV_CHECK_PARAM(writer != nullptr && type != nullptr && (data != nullptr || size == 0));
    uint8_t head[8];
    kav_store_be32(head, size);
    std::memcpy(head + 4, type, 4);
    // The length is not part of the CRC. Carrying the running value from the type into the data
    // avoids joining them in one buffer.
    uint32_t crc = KavCHash_Crc32_update(0, head + 4, 4);
    if (size > 0) crc = KavCHash_Crc32_update(crc, data, size);
    uint8_t tail[4];
    kav_store_be32(tail, crc);
    int32_t st = KavCIoStream_Bit_Writer_writeRawBytes(writer, head, 8);
    if (st == KAV_OK && size > 0) st = KavCIoStream_Bit_Writer_writeRawBytes(writer, data, size);
    if (st == KAV_OK) st = KavCIoStream_Bit_Writer_writeRawBytes(writer, tail, 4);
    return static_cast<kav_c_status_t>(st);
}
