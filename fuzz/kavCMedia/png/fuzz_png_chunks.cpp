// The chunk reader over hostile bytes: every chunk it hands out lies inside
// the buffer, the position only grows, and the walk ends.
#include "kavCMedia/image/png/KavCMediaPngChunk.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    KavCMedia_PngChunkReader_t reader;
    KavCMedia_PngChunkReader_init(&reader, data, static_cast<uint32_t>(size));
    for (;;) {
        KavCMedia_PngChunkView_t chunk;
        bool end = false;
        const uint32_t before = reader.pos;
        if (KavCMedia_PngChunkReader_next(&reader, &chunk, &end) != KAV_OK) {
            if (reader.pos != before) abort();
            break;
        }
        if (end) {
            if (reader.pos != reader.size) abort();
            break;
        }
        if (reader.pos <= before || reader.pos > reader.size) abort();
        if (chunk.size != 0 && (chunk.data < data || chunk.data + chunk.size > data + size)) abort();
        if (chunk.size == 0 && chunk.data != nullptr) abort();
        if (chunk.type[4] != '\0') abort();
    }
    return 0;
}
