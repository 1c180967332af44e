// kavCMedia/image/png/KavCMediaImagePng.cpp
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "kavCMedia/image/png/KavCMediaImagePng_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/io/KavCBitStream.h"
#include "kavCMedia/image/KavCMediaImageFile.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/precise/KavCPrecise.h"
#include "kavCMedia/image/png/KavCMediaPngColor.h"
#include "kavCMedia/image/png/KavCMediaPngFilter.h"
#include "kavCMedia/image/png/KavCMediaPngInterlace.h"

#include <cstring>

namespace {

// Turns a PNG in memory or on disk into an RGBA picture of 8 or 16 bits a channel and can collect
// its colour metadata on the way. The entry points check their arguments, then go through
// templates that clear the metadata, test the signature and run the core decode. That reads the
// header, walks the chunks to gather palette, transparency and image data, inflates the data and
// turns it into pixels row by row. The helpers keep no state between calls. Chunk views and the
// transparency pointer borrow the input bytes, so the input must stay alive until the decode
// returns.
bool sameType(const KavCMedia_PngChunkView_t &c, const char *t) { return std::memcmp(c.type, t, 4) == 0; }

// The size is tested first, so memcmp does not read past the end of an input shorter than the
// signature.
bool signed8(const uint8_t *data, uint32_t size) {
    return size >= 8 && std::memcmp(data, KAV_MEDIA_PNG_SIGNATURE, 8) == 0;
}

// A chunk of the wrong length is ignored and does not fail the decode, and the record keeps what
// it had. The length test comes before the flag is set, so a flag that is set has its values
// filled in.
void readMetadataChunk(const KavCMedia_PngChunkView_t &c, KavCMedia_PngMetadata_t *md) {
    if (sameType(c, "gAMA")) {
        if (c.size != 4) return;
        md->hasGamma = true;
        md->gamma = kav_load_be32(c.data);
    } else if (sameType(c, "cHRM")) {
        if (c.size != 32) return;
        md->hasChromaticity = true;
        // The pointers stand in the order of the chunk's eight 4-byte values, so entry i is read
        // at offset 4 * i; the last, blueY, takes bytes 28 to 31 of the 32.
        uint32_t *const fields[8] = {&md->whiteX, &md->whiteY, &md->redX,  &md->redY,
                                     &md->greenX, &md->greenY, &md->blueX, &md->blueY};
        for (uint32_t i = 0; i < 8; ++i) *fields[i] = kav_load_be32(c.data + 4 * i);
    } else if (sameType(c, "sRGB")) {
        if (c.size != 1) return;
        md->hasSrgb = true;
        md->srgbRenderingIntent = c.data[0];
    } else if (sameType(c, "cICP")) {
        if (c.size != 4) return;
        md->hasCicp = true;
        md->cicpColorPrimaries = c.data[0];
        md->cicpTransferCharacteristics = c.data[1];
        md->cicpMatrixCoefficients = c.data[2];
        md->cicpVideoFullRangeFlag = c.data[3];
    }
}

// Needs an input that starts with the 8 signature bytes, since it skips them and subtracts 8 from
// the size unchecked. Image is the 8-bit or the 16-bit buffer type and must agree with want16.
// *out_image is written just before the successful return, so a failure leaves it alone.
template <class Image>
kav_c_status_t decodeCore(const uint8_t *data, uint32_t size, bool want16, Image **out_image,
                          KavCMedia_PngMetadata_t *metadata) {
    KavCMedia_PngChunkReader_t reader;
    KavCMedia_PngChunkReader_init(&reader, data + 8, size - 8);
    KavCMedia_PngHeader_t hdr;
    kav_c_status_t st = _kav_png_read_header(&reader, want16, &hdr);
    if (st != KAV_OK) return st;

    // The image data as one zlib stream: a lone IDAT chunk is inflated
    // where it lies; several are joined in a memory stream first.
    const uint8_t *lone = nullptr;
    uint32_t loneSize = 0;
    void *collector = nullptr;
    // The guard refers to the variable, not its present value, so it also frees a stream created
    // later in the loop, on whichever return is taken.
    auto freeCollector = kav::scope_exit([&] { KavCMemStream_delete(&collector); });
    // Stays uninitialised until a second non-empty IDAT turns up; a non-null collector is the sign
    // that it may be used.
    KavCIoStream_Bit_Writer_t writer;

    KavCMedia_PngColourTables_t tables{};
    KavCMedia_PngChunkView_t iccp{};
    bool haveIccp = false;
    for (;;) {
        KavCMedia_PngChunkView_t c;
        bool atEnd = false;
        st = KavCMedia_PngChunkReader_next(&reader, &c, &atEnd);
        if (st != KAV_OK) return st;
        if (atEnd) break;
        // Palette and transparency affect the pixels, so they are picked up on every decode; the
        // remaining chunk types below matter only to a caller who asked for metadata.
        if (_kav_png_colour_chunk(&c, &tables, &st)) {
            if (st != KAV_OK) return st;
        } else if (sameType(c, "IDAT")) {
            // An empty chunk adds nothing to the stream, and skipping it keeps it from becoming
            // the lone chunk or forcing a join.
            if (c.size == 0) continue;
            // With IDAT sizes 100, 0 and 50, the first is just remembered, the second skipped, and
            // the third creates the stream, which takes the remembered 100 bytes and then the 50,
            // giving 150 in file order.
            if (lone == nullptr && collector == nullptr) {
                lone = c.data;
                loneSize = c.size;
                continue;
            }
            if (collector == nullptr) {
                collector = KavCMemStream_createWriter();
                if (collector == nullptr) return KAV_MEM_ERR;
                KavCIoStream_Bit_Writer_init(&writer, collector);
                const int32_t w = KavCIoStream_Bit_Writer_writeRawBytes(&writer, lone, loneSize);
                if (w != KAV_OK) return static_cast<kav_c_status_t>(w);
            }
            const int32_t w = KavCIoStream_Bit_Writer_writeRawBytes(&writer, c.data, c.size);
            if (w != KAV_OK) return static_cast<kav_c_status_t>(w);
        } else if (metadata != nullptr) {
            if (sameType(c, "iCCP")) {
                uint32_t nameLen = 0, at = 0;
                // nameLen and at are dropped here: the call serves as a test, and the store step
                // works the offsets out again from the saved view.
                if (!haveIccp && _kav_png_iccp_accept(&c, &nameLen, &at)) {
                    iccp = c;
                    haveIccp = true;
                }
            } else {
                readMetadataChunk(c, metadata);
            }
        }
    }
    // Can be judged only after the walk, when all chunks have been seen. Colour type 3 holds
    // palette indices, which mean nothing without a PLTE.
    if (hdr.colorType == 3 && !tables.havePalette) return KAV_FORMAT_ERR;
    uint8_t *joined = nullptr;
    uint32_t compressedSize = loneSize;
    if (collector != nullptr) {
        const int32_t fin = KavCIoStream_Bit_Writer_finish(&writer);
        if (fin != KAV_OK) return static_cast<kav_c_status_t>(fin);
        // The joined bytes now belong to this function, and compressedSize changes from the first
        // chunk's length to the length of the whole stream.
        joined = KavCMemStream_writerTakeOwnership(collector, &compressedSize);
        if (joined == nullptr) return KAV_MEM_ERR;
    }
    auto freeJoined = kav::scope_exit([&] { kav_mem_free(joined); });
    const uint8_t *compressed = joined != nullptr ? joined : lone;
    if (compressed == nullptr || compressedSize == 0) return KAV_FORMAT_ERR;

    const uint64_t expected = _kav_png_expected_size(&hdr, hdr.width, hdr.height);
    // Makes the two casts to uint32_t below exact.
    if (expected > UINT32_MAX) return KAV_MEM_ERR;
    uint8_t *inflated = nullptr;
    uint32_t inflatedSize = 0;
    st = KavCZlib_decompressBounded(compressed, compressedSize, static_cast<uint32_t>(expected),
                                    static_cast<uint32_t>(expected), &inflated, &inflatedSize);
    // The compressed copy is released before the picture is allocated, so the two are not held
    // together. Clearing the pointer keeps the scope guard from freeing the block a second time.
    kav_mem_free(joined);
    joined = nullptr;
    if (st != KAV_OK) return st;
    auto freeInflated = kav::scope_exit([&] { kav_mem_free(inflated); });
    // The row loops step through this buffer by sizes computed from the header and do no bounds
    // checks of their own, so the length has to match exactly.
    if (inflatedSize != expected) return KAV_FORMAT_ERR;

    Image *image = nullptr;
    // sizeof does not evaluate its operand, so the null image is not dereferenced. The branch is
    // chosen at compile time because the two create functions return different types, and the one
    // not taken is not instantiated.
    if constexpr (sizeof(*image->data) == 1) {
        image = KavCMedia_ImageBuffer_create(hdr.width, hdr.height);
        if (image == nullptr) return KAV_MEM_ERR;
        st = _kav_png_decode_rows8(&hdr, hdr.width, hdr.height, inflated, &tables, image->data);
        if (st != KAV_OK) {
            // The picture has not been handed out yet, so it must be destroyed here.
            KavCMedia_ImageBuffer_destroy(&image);
            return st;
        }
    } else {
        image = KavCMedia_ImageBuffer16_create(hdr.width, hdr.height);
        if (image == nullptr) return KAV_MEM_ERR;
        // 16-bit output is never interlaced (refused with the header).
        const uint32_t rowBytes = KavCMedia_PngColor_rowBytes(hdr.colorType, hdr.bitDepth, hdr.width);
        const uint32_t bpp = KavCMedia_PngColor_bytesPerPixel(hdr.colorType, hdr.bitDepth);
        const uint8_t *prev = nullptr;
        uint8_t *row = inflated;
        for (uint32_t y = 0; y < hdr.height; ++y, row += size_t{rowBytes} + 1) {
            // The byte in front of each row is its filter type, 0 to 4. A bad one goes through st
            // so that it shares the clean-up below with a failed conversion.
            if (row[0] > 4) st = KAV_FORMAT_ERR;
            if (st == KAV_OK) {
                KavCMedia_PngFilter_unfilterRow(row[0], row + 1, prev, rowBytes, bpp);
                st = KavCMedia_PngColor_decodeRow16(hdr.colorType, hdr.bitDepth, row + 1, hdr.width,
                                                    tables.palette, tables.paletteCount, tables.trns,
                                                    tables.trnsSize, image->data + size_t{y} * hdr.width * 4);
            }
            if (st != KAV_OK) {
                KavCMedia_ImageBuffer16_destroy(&image);
                return st;
            }
            // Unfiltering works in place, so prev points at reconstructed bytes, which the next
            // row's filter needs. The first row has no predecessor and passes null.
            prev = row + 1;
        }
    }
    // Left until the picture is complete, so a failed decode does not leave an allocated profile
    // in the record. haveIccp is set only when metadata is not null.
    if (haveIccp) _kav_png_iccp_store(&iccp, metadata);
    *out_image = image;
    return KAV_OK;
}

template <class Image>
kav_c_status_t decodeBufferWith(const uint8_t *data, uint32_t size, bool want16, Image **out_image,
                                KavCMedia_PngMetadata_t *metadata) {
    // Cleared before the signature test, so input that is not a PNG also leaves an empty record.
    if (metadata != nullptr) std::memset(metadata, 0, sizeof *metadata);
    if (!signed8(data, size)) return KAV_FORMAT_ERR;
    return decodeCore(data, size, want16, out_image, metadata);
}

template <class Image>
kav_c_status_t decodeFileWith(const char *path, bool want16, Image **out_image, KavCMedia_PngMetadata_t *metadata) {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    const kav_c_status_t st = KavCMedia_ImageFile_readWhole(path, &data, &size);
    if (st != KAV_OK) return st;
    // The file bytes can go once the decode returns: the picture and the inflated profile are
    // allocations of their own.
    auto freeData = kav::scope_exit([&] { kav_mem_free(data); });
    return decodeBufferWith(data, size, want16, out_image, metadata);
}

}  // namespace

// Takes the first chunk, which must be a 13-byte IHDR, and leaves the reader behind it for the
// caller's chunk walk. *out is filled only on success. Later code relies on the limits set here:
// sides from 1 to 65535, a known colour type with a matching depth, and interlace 0 or 1.
kav_c_status_t _kav_png_read_header(KavCMedia_PngChunkReader_t *reader, bool want16, KavCMedia_PngHeader_t *out) {
    KavCMedia_PngChunkView_t c;
    bool atEnd = false;
    const kav_c_status_t st = KavCMedia_PngChunkReader_next(reader, &c, &atEnd);
    if (st != KAV_OK) return st;
    if (atEnd || !sameType(c, "IHDR") || c.size != 13) return KAV_FORMAT_ERR;
    const uint32_t width = kav_load_be32(c.data), height = kav_load_be32(c.data + 4);
    const uint8_t depth = c.data[8], colorType = c.data[9], compression = c.data[10], filter = c.data[11],
                  interlace = c.data[12];
    if (width == 0 || height == 0 || compression != 0 || filter != 0) return KAV_FORMAT_ERR;
    if (width > 65535 || height > 65535) return KAV_MEM_ERR;
    // 10000 x 10000 is exactly the limit and passes; 10001 x 10000 is refused.
    if (uint64_t{width} * height > 100000000u) return KAV_MEM_ERR;
    if (interlace > 1) return KAV_FORMAT_ERR;
    // The 16-bit branch of the core decode reads the rows as one plain pass, so it depends on this
    // refusal.
    if (interlace == 1 && want16) return KAV_UNSUPPORTED;
    const bool low = depth == 1 || depth == 2 || depth == 4;
    switch (colorType) {
    case 0:
        if (!(low || depth == 8 || depth == 16)) return KAV_FORMAT_ERR;
        break;
    case 3:
        if (!(low || depth == 8)) return KAV_FORMAT_ERR;
        break;
    case 2:
    case 4:
    case 6:
        if (depth != 8 && depth != 16) return KAV_FORMAT_ERR;
        break;
    default: return KAV_FORMAT_ERR;
    }
    // Comes after the switch so that an invalid pair, such as colour type 2 with depth 4, is
    // reported as malformed and not as unsupported.
    if (low && want16) return KAV_UNSUPPORTED;
    *out = {width, height, depth, colorType, interlace};
    return KAV_OK;
}

// Counts the bytes the inflated data must have: for each row its packed pixels plus one filter
// byte. A plain 3 x 2 picture of 8-bit RGBA gives (12 + 1) * 2 = 26. An interlaced picture is the
// sum of its seven passes, each laid out as a small picture of its own.
uint64_t _kav_png_expected_size(const KavCMedia_PngHeader_t *hdr, uint32_t width, uint32_t height) {
    if (hdr->interlace == 0)
        return (uint64_t{KavCMedia_PngColor_rowBytes(hdr->colorType, hdr->bitDepth, width)} + 1) * height;
    uint64_t total = 0;
    for (uint8_t pass = 0; pass < 7; ++pass) {
        const uint32_t pw = KavCMedia_PngInterlace_passWidth(pass, width);
        const uint32_t ph = KavCMedia_PngInterlace_passHeight(pass, height);
        // An empty pass has no rows in the data, not even filter bytes. The row decoder skips the
        // same passes; if the two differed, it would read from the wrong offset.
        if (pw == 0 || ph == 0) continue;
        total += (uint64_t{KavCMedia_PngColor_rowBytes(hdr->colorType, hdr->bitDepth, pw)} + 1) * ph;
    }
    return total;
}

// The return value says whether the chunk was one of the two handled here, not whether it was
// good. A malformed palette returns true with an error in *out_status, so the caller has to look
// at both.
bool _kav_png_colour_chunk(const KavCMedia_PngChunkView_t *chunk, KavCMedia_PngColourTables_t *tables,
                           kav_c_status_t *out_status) {
    *out_status = KAV_OK;
    if (sameType(*chunk, "tRNS")) {
        // Keeps a pointer into the chunk and no copy; the length is passed on to the row
        // conversion as it is.
        tables->trns = chunk->data;
        tables->trnsSize = chunk->size;
        return true;
    }
    if (!sameType(*chunk, "PLTE")) return false;
    // Three bytes an entry, so 3 to 768 bytes give 1 to 256 entries, and a size such as 10 leaves
    // a partial entry and is refused.
    if (chunk->size < 3 || chunk->size > 768 || chunk->size % 3 != 0) {
        *out_status = KAV_FORMAT_ERR;
        return true;
    }
    const uint8_t *p = chunk->data;
    tables->paletteCount = chunk->size / 3;
    for (uint32_t i = 0; i < tables->paletteCount; ++i)
        tables->palette[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2], 255};
    tables->havePalette = true;
    return true;
}

// Unfilters the rows inside inflated, which is therefore changed, and writes RGBA8 to out.
// inflated must hold _kav_png_expected_size bytes for the same header, width and height, and out
// width * height * 4. The size is passed apart from the header, so it need not be the header's
// own. On failure, rows already written stay in out.
kav_c_status_t _kav_png_decode_rows8(const KavCMedia_PngHeader_t *hdr, uint32_t width, uint32_t height,
                                     uint8_t *inflated, const KavCMedia_PngColourTables_t *tables, uint8_t *out) {
    const KavCColorSpacesPaletteEntry_t *palette = tables->havePalette ? tables->palette : nullptr;
    const uint32_t paletteCount = tables->paletteCount;
    const uint8_t *trns = tables->trns;
    const uint32_t trnsSize = tables->trnsSize;
    const uint32_t bpp = KavCMedia_PngColor_bytesPerPixel(hdr->colorType, hdr->bitDepth);
    const size_t outStride = size_t{width} * 4;
    if (hdr->interlace == 0) {
        const uint32_t rowBytes = KavCMedia_PngColor_rowBytes(hdr->colorType, hdr->bitDepth, width);
        const uint8_t *prev = nullptr;
        uint8_t *row = inflated;
        for (uint32_t y = 0; y < height; ++y, row += size_t{rowBytes} + 1) {
            if (row[0] > 4) return KAV_FORMAT_ERR;
            KavCMedia_PngFilter_unfilterRow(row[0], row + 1, prev, rowBytes, bpp);
            const kav_c_status_t st = KavCMedia_PngColor_decodeRow(hdr->colorType, hdr->bitDepth, row + 1, width,
                                                                   palette, paletteCount, trns, trnsSize,
                                                                   out + y * outStride);
            if (st != KAV_OK) return st;
            prev = row + 1;
        }
        return KAV_OK;
    }
    // One full output row is enough, because no pass is wider than the picture.
    uint8_t *scratch = static_cast<uint8_t *>(kav_mem_alloc(outStride));
    if (scratch == nullptr) return KAV_MEM_ERR;
    auto freeScratch = kav::scope_exit([&] { kav_mem_free(scratch); });
    // Set once, outside the pass loop: the rows of each pass follow directly on those of the pass
    // before.
    uint8_t *row = inflated;
    for (uint8_t pass = 0; pass < 7; ++pass) {
        const uint32_t pw = KavCMedia_PngInterlace_passWidth(pass, width);
        const uint32_t ph = KavCMedia_PngInterlace_passHeight(pass, height);
        if (pw == 0 || ph == 0) continue;
        const KavCMedia_PngAdam7Pass_t &geo = KAV_MEDIA_PNG_ADAM7_PASSES[pass];
        const uint32_t rowBytes = KavCMedia_PngColor_rowBytes(hdr->colorType, hdr->bitDepth, pw);
        // Filtering starts afresh in each pass, since the last row of the previous pass has
        // another width and other pixels.
        const uint8_t *prev = nullptr;
        for (uint32_t j = 0; j < ph; ++j, row += size_t{rowBytes} + 1) {
            if (row[0] > 4) return KAV_FORMAT_ERR;
            KavCMedia_PngFilter_unfilterRow(row[0], row + 1, prev, rowBytes, bpp);
            const kav_c_status_t st = KavCMedia_PngColor_decodeRow(hdr->colorType, hdr->bitDepth, row + 1, pw,
                                                                   palette, paletteCount, trns, trnsSize, scratch);
            if (st != KAV_OK) return st;
            // Spreads a pass row over the full picture. The fourth Adam7 pass starts at column 2,
            // row 0 and steps by 4 both ways, so its pixel j = 1, k = 1 lands at row 4, column 6,
            // which is 4 * outStride + 24 bytes into out.
            uint8_t *dst = out + (size_t{geo.startY} + size_t{j} * geo.strideY) * outStride + size_t{geo.startX} * 4;
            for (uint32_t k = 0; k < pw; ++k)
                std::memcpy(dst + size_t{k} * geo.strideX * 4, scratch + size_t{k} * 4, 4);
            prev = row + 1;
        }
    }
    return KAV_OK;
}

// Finds the end of the profile name and the start of the compressed data. For a chunk that begins
// with "ICC", a zero and a zero method byte, the name length is 3, the method byte is at 4 and the
// data starts at 5. The outputs are written only when it returns true.
bool _kav_png_iccp_accept(const KavCMedia_PngChunkView_t *chunk, uint32_t *out_name_len, uint32_t *out_data_at) {
    // Searching at most 80 bytes limits the name to 79, which with its terminator just fills
    // iccProfileName.
    const uint32_t look = chunk->size < 80 ? chunk->size : 80;
    if (chunk->data == nullptr) return false;
    const void *nul = std::memchr(chunk->data, 0, look);
    if (nul == nullptr) return false;
    const uint32_t nameLen = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - chunk->data);
    // The size test comes first, so the method byte is read only when the chunk reaches that far.
    // It also means the data offset is at most the chunk size.
    if (nameLen + 1 >= chunk->size || chunk->data[nameLen + 1] != 0) return false;
    *out_name_len = nameLen;
    *out_data_at = nameLen + 2;
    return true;
}

// Inflates the accepted profile into the record. A failure is not reported: the record simply
// stays without a profile and the picture remains valid. The record should hold no profile on
// entry, since the pointer is overwritten without being freed.
void _kav_png_iccp_store(const KavCMedia_PngChunkView_t *chunk, KavCMedia_PngMetadata_t *metadata) {
    uint32_t nameLen = 0, at = 0;
    if (metadata == nullptr || !_kav_png_iccp_accept(chunk, &nameLen, &at)) return;
    uint8_t *profile = nullptr;
    uint32_t profileSize = 0;
    // Nothing to inflate gives the inflater's refusal: no profile.
    const uint8_t *z = at < chunk->size ? chunk->data + at : chunk->data;
    // The record is untouched up to this point, so hasIccProfile is not set for a profile that
    // failed to inflate.
    if (KavCZlib_decompress(z, chunk->size - at, &profile, &profileSize) != KAV_OK) return;
    metadata->hasIccProfile = true;
    std::memcpy(metadata->iccProfileName, chunk->data, nameLen);
    metadata->iccProfileName[nameLen] = '\0';
    // Ownership passes to the record; KavCMedia_PngMetadata_destroy frees it.
    metadata->iccProfile = profile;
    metadata->iccProfileSize = profileSize;
}

bool KavCMedia_ImagePng_probe(const uint8_t *data, uint32_t size) { return data != nullptr && signed8(data, size); }

kav_c_status_t KavCMedia_ImagePng_decodeBuffer(const uint8_t *data, uint32_t size,
                                               KavCMedia_ImageBuffer_t **out_image) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    KAV_CHECK_PARAM(size > 0);
    return decodeBufferWith(data, size, false, out_image, nullptr);
}

kav_c_status_t KavCMedia_ImagePng_decodeBufferExt(const uint8_t *data, uint32_t size,
                                                  KavCMedia_ImageBuffer_t **out_image,
                                                  KavCMedia_PngMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    KAV_CHECK_PARAM(size > 0);
    return decodeBufferWith(data, size, false, out_image, out_metadata);
}

kav_c_status_t KavCMedia_ImagePng_decodeBuffer16(const uint8_t *data, uint32_t size,
                                                 KavCMedia_ImageBuffer16_t **out_image) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    KAV_CHECK_PARAM(size > 0);
    // The true flag and the 16-bit buffer type belong together: the flag makes the header step
    // refuse what the 16-bit row loop cannot handle.
    return decodeBufferWith(data, size, true, out_image, nullptr);
}

kav_c_status_t KavCMedia_ImagePng_decodeFile(const char *path, KavCMedia_ImageBuffer_t **out_image) {
    return KavCMedia_ImagePng_decodeFileExt(path, out_image, nullptr);
}

kav_c_status_t KavCMedia_ImagePng_decodeFileExt(const char *path, KavCMedia_ImageBuffer_t **out_image,
                                                KavCMedia_PngMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(path != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    return decodeFileWith(path, false, out_image, out_metadata);
}

kav_c_status_t KavCMedia_ImagePng_decodeFile16(const char *path, KavCMedia_ImageBuffer16_t **out_image) {
    KAV_CHECK_PARAM(path != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    return decodeFileWith(path, true, out_image, nullptr);
}

// Works in place through a 256-entry table, so the power function runs 256 times whatever the
// picture size. With fileGamma 45455 and targetGamma 100000 the exponent is about 0.4546, and a
// value of 128 becomes 186. Equal gammas give an exponent of 1.
void KavCMedia_ImagePng_applyGamma(KavCMedia_ImageBuffer_t *image, uint32_t fileGamma, uint32_t targetGamma) {
    if (image == nullptr || fileGamma == 0 || targetGamma == 0) return;
    if (image->data == nullptr || image->width == 0 || image->height == 0) return;
    const float exponent = static_cast<float>(fileGamma) / static_cast<float>(targetGamma);
    uint8_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        float v = 255.0f * KavCPrecise_powF32(static_cast<float>(i) / 255.0f, exponent);
        // Written as a negated test so that a NaN, for which every comparison is false, also ends
        // up as 0 and does not reach the cast.
        if (!(v >= 0.0f)) {
            table[i] = 0;
            continue;
        }
        if (v > 255.0f) v = 255.0f;
        // Adding 0.5 rounds to nearest. With v capped at 255, the largest sum is 255.5, which
        // truncates to 255 and fits a byte.
        table[i] = static_cast<uint8_t>(v + 0.5f);
    }
    uint8_t *p = image->data;
    const size_t n = size_t{image->width} * image->height;
    // Steps over whole RGBA pixels without gaps between rows; the fourth byte, alpha, is left as
    // it is.
    for (size_t i = 0; i < n; ++i, p += 4) {
        p[0] = table[p[0]];
        p[1] = table[p[1]];
        p[2] = table[p[2]];
    }
}

void KavCMedia_PngMetadata_destroy(KavCMedia_PngMetadata_t *metadata) {
    if (metadata == nullptr) return;
    kav_mem_free(metadata->iccProfile);
    // Cleared so that a second call does not free the same block again. The profile name and the
    // other metadata fields keep their values.
    metadata->iccProfile = nullptr;
    metadata->hasIccProfile = false;
    metadata->iccProfileSize = 0;
}
