// kavCMedia/image/png/KavCMediaImagePngEncode.cpp
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/io/KavCBitStream.h"
#include "kavCMedia/image/KavCMediaImageFile.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMedia/image/png/KavCMediaPngChunk.h"
#include "kavCMedia/image/png/KavCMediaPngFilter.h"
#include "kavCMedia/image/png/KavCMediaPngScore_internal.h"

#include <cstring>

namespace {

// Writes 8-bit PNGs, RGBA or grey, with all public encoders ending in this function. It filters
// each row with whichever of the five PNG filters scores lowest, compresses the filtered rows as
// one block, then writes the signature and chunks to a memory stream whose bytes go to the caller.
// The file variants encode to memory first and then write the result to disk. The outputs are set
// only on success, and the caller frees the bytes.
kav_c_status_t encodeRows(const uint8_t *src, size_t stride, uint32_t width, uint32_t height, uint32_t bpp,
                          uint8_t colorType, const uint8_t *profile, uint32_t profileSize, const char *profileName,
                          uint8_t **out_data, uint32_t *out_size) {
    // Sizes are worked out in 64 bits and refused above 32, the width the compressor takes. Each
    // row carries one extra byte for its filter type: 1920 x 1080 RGBA gives (7680 + 1) * 1080 =
    // 8,295,480 bytes.
    const uint64_t rowSize64 = uint64_t{width} * bpp;
    const uint64_t dataSize64 = uint64_t{height} * (rowSize64 + 1);
    if (dataSize64 > UINT32_MAX) return KAV_MEM_ERR;
    const uint32_t rowSize = static_cast<uint32_t>(rowSize64);
    const uint32_t dataSize = static_cast<uint32_t>(dataSize64);

    uint8_t *filtered = static_cast<uint8_t *>(kav_mem_alloc(dataSize));
    uint8_t *scratch = static_cast<uint8_t *>(kav_mem_alloc(rowSize));
    auto freeWork = kav::scope_exit([&] {
        kav_mem_free(filtered);
        kav_mem_free(scratch);
    });
    if (filtered == nullptr || scratch == nullptr) return KAV_MEM_ERR;

    const KavCMediaPngScoreFn_t score = kav_png_score();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = src + y * stride;
        // The first row has no row above it, which the filter is told with null.
        const uint8_t *prev = y > 0 ? row - stride : nullptr;
        uint8_t *outRow = filtered + size_t{y} * (size_t{rowSize} + 1);
        // The unfiltered row is None's; the trials take turns in the output
        // row and a scratch row, never in the one holding the best so far.
        uint8_t *const out = outRow + 1;
        // Filter type 0 is the starting candidate and needs no copy, as its bytes are the source
        // row itself.
        const uint8_t *best = row;
        uint64_t bestScore = score(row, rowSize);
        outRow[0] = 0;
        uint8_t *trial = out;
        for (uint8_t type = 1; type <= 4; ++type) {
            KavCMedia_PngFilter_filterRowInto(type, trial, row, prev, rowSize, bpp);
            const uint64_t s = score(trial, rowSize);
            // Strictly less, so on a tie the lower filter type stays.
            if (s < bestScore) {
                bestScore = s;
                outRow[0] = type;
                best = trial;
                // If type 1 wins, it stays in the output row and type 2 is tried in scratch. If
                // type 2 wins as well, scratch holds the best and type 3 may overwrite the output
                // row.
                trial = trial == out ? scratch : out;
            }
        }
        // The best row may still be in the source or in scratch; the compressor reads only the
        // output rows.
        if (best != out) std::memcpy(out, best, rowSize);
    }
    uint8_t *image = nullptr;
    uint32_t imageSize = 0;
    kav_c_status_t st = KavCZlib_compress(filtered, dataSize, &image, &imageSize);
    // Released early so that it is not held while the file is put together. It is set to null
    // because freeWork frees it again on return.
    kav_mem_free(filtered);
    filtered = nullptr;
    if (st != KAV_OK) return st;
    auto freeImage = kav::scope_exit([&] { kav_mem_free(image); });

    void *mem = KavCMemStream_createWriter();
    if (mem == nullptr) return KAV_MEM_ERR;
    auto freeMem = kav::scope_exit([&] { KavCMemStream_delete(&mem); });
    KavCIoStream_Bit_Writer_t w;
    KavCIoStream_Bit_Writer_init(&w, mem);

    int32_t wst = KavCIoStream_Bit_Writer_writeRawBytes(&w, KAV_MEDIA_PNG_SIGNATURE, 8);
    if (wst != KAV_OK) return static_cast<kav_c_status_t>(wst);
    uint8_t ihdr[13];
    kav_store_be32(ihdr, width);
    kav_store_be32(ihdr + 4, height);
    // Eight bits per sample; the last three bytes select deflate, the standard filter set and no
    // interlacing.
    ihdr[8] = 8;
    ihdr[9] = colorType;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    st = KavCMedia_PngChunk_write(&w, "IHDR", ihdr, 13);
    if (st != KAV_OK) return st;
    // PNG requires iCCP to come before the image data, so this step must stay between IHDR and
    // IDAT.
    if (profile != nullptr && profileSize > 0) {
        // The chunk's keyword is 1 to 79 bytes: a missing or empty name
        // gets the usual one rather than a chunk readers may refuse.
        const char *name = profileName != nullptr && profileName[0] != '\0' ? profileName : "ICC Profile";
        // Stops at 79 bytes, so a longer name is cut rather than refused.
        size_t nameLen = 0;
        while (nameLen < 79 && name[nameLen] != '\0') ++nameLen;
        uint8_t *z = nullptr;
        uint32_t zSize = 0;
        st = KavCZlib_compress(profile, profileSize, &z, &zSize);
        if (st != KAV_OK) return st;
        auto freeZ = kav::scope_exit([&] { kav_mem_free(z); });
        // The 2 is for the NUL after the name and the compression method byte. An 11-byte name and
        // 500 compressed bytes make 513.
        const uint64_t payloadSize = uint64_t{zSize} + nameLen + 2;
        if (payloadSize > UINT32_MAX) return KAV_MEM_ERR;
        uint8_t *payload = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(payloadSize)));
        if (payload == nullptr) return KAV_MEM_ERR;
        auto freePayload = kav::scope_exit([&] { kav_mem_free(payload); });
        std::memcpy(payload, name, nameLen);
        payload[nameLen] = 0;
        // Method 0 is deflate, the only one PNG defines.
        payload[nameLen + 1] = 0;
        std::memcpy(payload + nameLen + 2, z, zSize);
        st = KavCMedia_PngChunk_write(&w, "iCCP", payload, static_cast<uint32_t>(payloadSize));
        if (st != KAV_OK) return st;
    }
    // The whole picture goes into a single IDAT chunk.
    st = KavCMedia_PngChunk_write(&w, "IDAT", image, imageSize);
    if (st != KAV_OK) return st;
    st = KavCMedia_PngChunk_write(&w, "IEND", nullptr, 0);
    if (st != KAV_OK) return st;
    // The stream has to be finished before its bytes are taken.
    wst = KavCIoStream_Bit_Writer_finish(&w);
    if (wst != KAV_OK) return static_cast<kav_c_status_t>(wst);
    uint32_t size = 0;
    uint8_t *bytes = KavCMemStream_writerTakeOwnership(mem, &size);
    if (bytes == nullptr) return KAV_MEM_ERR;
    *out_data = bytes;
    *out_size = size;
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCMedia_ImagePng_encodeBuffer(const KavCMedia_ImageBuffer_t *image, uint8_t **out_data,
                                               uint32_t *out_size) {
    return KavCMedia_ImagePng_encodeBufferExt(image, nullptr, 0, nullptr, out_data, out_size);
}

// The profile is embedded as given, and the pixels are not converted to it. A null profile, or one
// of size 0, leaves the iCCP chunk out.
kav_c_status_t KavCMedia_ImagePng_encodeBufferExt(const KavCMedia_ImageBuffer_t *image, const uint8_t *iccProfile,
                                                  uint32_t iccProfileSize, const char *profileName,
                                                  uint8_t **out_data, uint32_t *out_size) {
    KAV_CHECK_PARAM(image != nullptr);
    KAV_CHECK_PARAM(out_data != nullptr);
    KAV_CHECK_PARAM(out_size != nullptr);
    KAV_CHECK_PARAM(iccProfile != nullptr || iccProfileSize == 0);
    KAV_CHECK_PARAM(image->width > 0 && image->height > 0 && image->data != nullptr);
    // Rows are tightly packed at four bytes a pixel; colour type 6 is RGBA.
    return encodeRows(image->data, size_t{image->width} * 4, image->width, image->height, 4, 6, iccProfile,
                      iccProfileSize, profileName, out_data, out_size);
}

// One byte a pixel, colour type 0. The stride may exceed the width, and the padding bytes are
// never read into the picture.
kav_c_status_t KavCMedia_ImagePng_encodeGreyBuffer(const uint8_t *grey, uint32_t width, uint32_t height,
                                                   uint32_t stride, uint8_t **out_data, uint32_t *out_size) {
    KAV_CHECK_PARAM(grey != nullptr);
    KAV_CHECK_PARAM(out_data != nullptr);
    KAV_CHECK_PARAM(out_size != nullptr);
    KAV_CHECK_PARAM(width > 0 && height > 0);
    KAV_CHECK_PARAM(stride >= width);
    return encodeRows(grey, stride, width, height, 1, 0, nullptr, 0, nullptr, out_data, out_size);
}

kav_c_status_t KavCMedia_ImagePng_encodeFile(const KavCMedia_ImageBuffer_t *image, const char *path) {
    KAV_CHECK_PARAM(image != nullptr);
    KAV_CHECK_PARAM(path != nullptr);
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    // Encoding finishes before the path is touched, so a failed encode leaves an existing file as
    // it was.
    const kav_c_status_t st = KavCMedia_ImagePng_encodeBuffer(image, &bytes, &size);
    if (st != KAV_OK) return st;
    const kav_c_status_t wst = KavCMedia_ImageFile_writeDurable(path, bytes, size);
    // The bytes are freed whether or not the write succeeded, and the write's status is what the
    // caller gets.
    kav_mem_free(bytes);
    return wst;
}

kav_c_status_t KavCMedia_ImagePng_encodeGreyFile(const uint8_t *grey, uint32_t width, uint32_t height,
                                                 uint32_t stride, const char *path) {
    // Only the path is checked here; the picture's parameters are checked by encodeGreyBuffer.
    KAV_CHECK_PARAM(path != nullptr);
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    const kav_c_status_t st = KavCMedia_ImagePng_encodeGreyBuffer(grey, width, height, stride, &bytes, &size);
    if (st != KAV_OK) return st;
    const kav_c_status_t wst = KavCMedia_ImageFile_writeDurable(path, bytes, size);
    kav_mem_free(bytes);
    return wst;
}
