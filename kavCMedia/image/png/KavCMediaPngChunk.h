// kavCMedia/image/png/KavCMediaPngChunk.h
#pragma once
#include "kavCCoreLib/io/KavCBitStream.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// PNG chunks over a file held in memory, and the chunk writer. The reader
// checks each chunk's length against the bytes present and its CRC, nothing
// else: the letters of the type and the order of chunks are the decoders'.

typedef struct KavCMedia_PngChunkReader {
    const uint8_t *data;  // the bytes after the signature, borrowed
    uint32_t size;
    uint32_t pos;  // offset of the next chunk, never above size
} KavCMedia_PngChunkReader_t;

// One chunk; borrows the reader's bytes.
typedef struct KavCMedia_PngChunkView {
    char type[5];          // the four type bytes as stored, then NUL
    const uint8_t *data;   // null for an empty chunk
    uint32_t size;
} KavCMedia_PngChunkView_t;

void KavCMedia_PngChunkReader_init(KavCMedia_PngChunkReader_t *reader, const uint8_t *data, uint32_t size);
// KAV_OK with a chunk, or with *out_at_end set once the bytes are used up
// exactly (the view is then untouched); KAV_FORMAT_ERR for a chunk that is
// cut short or fails its CRC, and for stray bytes after the last chunk. The
// position does not move on a failure.
kav_c_status_t KavCMedia_PngChunkReader_next(KavCMedia_PngChunkReader_t *reader, KavCMedia_PngChunkView_t *out_chunk,
                                             bool *out_at_end);
// Length, type, data and CRC through the writer's raw bytes; the status of
// the first write that fails (KAV_IO_ERR), else KAV_OK.
kav_c_status_t KavCMedia_PngChunk_write(KavCIoStream_Bit_Writer_t *writer, const char type[4], const uint8_t *data,
                                        uint32_t size);
