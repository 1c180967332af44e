// kavCMedia/image/png/KavCMediaImagePng_internal.h
#pragma once
// What the still and the animated decoders share: the header rules, the
// image-data geometry, the row decoding of one picture and the iCCP rules.
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "kavCMedia/image/png/KavCMediaPngChunk.h"

#include <cstdint>

typedef struct KavCMedia_PngHeader {
    uint32_t width, height;
    uint8_t bitDepth, colorType, interlace;
} KavCMedia_PngHeader_t;

// What PLTE and tRNS chunks set, shared by the row conversions.
typedef struct KavCMedia_PngColourTables {
    KavCColorSpacesPaletteEntry_t palette[256];
    uint32_t paletteCount;
    bool havePalette;
    const uint8_t *trns;  // the last tRNS chunk's bytes, borrowed
    uint32_t trnsSize;
} KavCMedia_PngColourTables_t;

// Takes a PLTE (3..768 bytes, a multiple of 3, else KAV_FORMAT_ERR in
// *out_status) or tRNS chunk into the tables; false for any other chunk.
bool _kav_png_colour_chunk(const KavCMedia_PngChunkView_t *chunk, KavCMedia_PngColourTables_t *tables,
                           kav_c_status_t *out_status);

// Reads the first chunk as IHDR and checks it in the decoders' order.
kav_c_status_t _kav_png_read_header(KavCMedia_PngChunkReader_t *reader, bool want16, KavCMedia_PngHeader_t *out);

// Inflated bytes of a picture of width x height under the header's depth,
// colour type and interlacing (filter bytes included), in 64 bits.
uint64_t _kav_png_expected_size(const KavCMedia_PngHeader_t *hdr, uint32_t width, uint32_t height);

// Unfilters `inflated` (exactly the expected size for width x height) in
// place and converts it into `out` (width x height RGBA8, rows packed).
kav_c_status_t _kav_png_decode_rows8(const KavCMedia_PngHeader_t *hdr, uint32_t width, uint32_t height,
                                     uint8_t *inflated, const KavCMedia_PngColourTables_t *tables, uint8_t *out);

// An iCCP chunk's name length and where its compressed profile starts;
// false when the chunk is not acceptable (no NUL within 80 bytes, a name
// running to the end, or a compression method other than 0).
bool _kav_png_iccp_accept(const KavCMedia_PngChunkView_t *chunk, uint32_t *out_name_len, uint32_t *out_data_at);
// Inflates an accepted iCCP (under the core's output bound) into the
// record; a failure leaves the record without a profile.
void _kav_png_iccp_store(const KavCMedia_PngChunkView_t *chunk, KavCMedia_PngMetadata_t *metadata);
