// kavCMedia/image/png/KavCMediaImagePngAnim.cpp
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "kavCMedia/image/png/KavCMediaImagePng_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/io/KavCBitStream.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMedia/image/KavCMediaImageFile.h"

#include <cstring>

namespace {

// Rebuilds each frame of an animated PNG as a full-canvas RGBA picture with a delay in
// milliseconds. The buffer and file entry points all end in decodeAnimCore, which first checks the
// memory budget, then walks the chunks and joins each frame's compressed data into one of these
// records. Only after the whole file has been walked does it inflate the frames and draw them, in
// file order, on one running canvas. That canvas carries over from frame to frame, so no frame can
// be decoded alone. A record owns its compressedData until decodeAnimCore returns.
typedef struct PngAnimFrameRec {
    uint32_t width, height;
    uint32_t xOffset, yOffset;
    uint16_t delayNum, delayDen;
    uint8_t disposeOp;
    uint8_t blendOp;
    uint8_t *compressedData;
    uint32_t compressedSize;
} PngAnimFrameRec_t;

// What one decode may hold at once: every frame is a full-canvas copy, and
// the canvas and its copy from before the current frame come on top. The
// picture of the frame being decoded (never larger than the canvas) is
// freed before that frame's copy is made, so it fits the same count; only
// the frame's inflated data is extra, and it grows with the file's bytes.
constexpr uint64_t kMaxDecodeBytes = uint64_t{1} << 30;

// Compares the four raw type bytes, so case matters and t must hold at least four characters.
bool sameType(const KavCMedia_PngChunkView_t &c, const char *t) { return std::memcmp(c.type, t, 4) == 0; }

// The length is tested first, so short input is never read past its end. A true result also means
// that size - 8, used to set up the chunk readers, cannot wrap.
bool signedPng(const uint8_t *data, uint32_t size) {
    return size >= 8 && std::memcmp(data, KAV_MEDIA_PNG_SIGNATURE, 8) == 0;
}

// The frame data being collected, joined from IDAT or fdAT chunks.
struct Collector {
    // Null while no frame is being collected; active() tests just this.
    void *mem = nullptr;
    KavCIoStream_Bit_Writer_t writer{};

    // Must not be called while a stream is open, since mem is overwritten. The fcTL branch
    // therefore finishes the previous frame first.
    kav_c_status_t start() {
        mem = KavCMemStream_createWriter();
        if (mem == nullptr) return KAV_MEM_ERR;
        KavCIoStream_Bit_Writer_init(&writer, mem);
        return KAV_OK;
    }
    bool active() const { return mem != nullptr; }
    kav_c_status_t append(const uint8_t *p, uint32_t n) {
        return static_cast<kav_c_status_t>(KavCIoStream_Bit_Writer_writeRawBytes(&writer, p, n));
    }
    // Ends the collection whether or not the finish succeeds. On success the record owns the
    // joined bytes; on failure its pointer is left as it was, null from the zeroing of the
    // records.
    kav_c_status_t finishInto(PngAnimFrameRec_t *rec) {
        const int32_t st = KavCIoStream_Bit_Writer_finish(&writer);
        if (st == KAV_OK) rec->compressedData = KavCMemStream_writerTakeOwnership(mem, &rec->compressedSize);
        KavCMemStream_delete(&mem);
        return static_cast<kav_c_status_t>(st);
    }
    // Covers the returns taken in the middle of a frame, when the stream is still open.
    ~Collector() { KavCMemStream_delete(&mem); }
};

// Counts the frames the chunks announce before anything is allocated: the
// acTL's count must be the number of fcTL chunks, and that many canvases
// and two more must fit the bound.
kav_c_status_t checkFrameBudget(const uint8_t *data, uint32_t size, const KavCMedia_PngHeader_t &hdr) {
    // A reader of its own, so that the main pass keeps its position.
    KavCMedia_PngChunkReader_t reader;
    KavCMedia_PngChunkReader_init(&reader, data + 8, size - 8);
    bool haveCount = false;
    uint32_t announced = 0;
    uint64_t fctl = 0;
    for (;;) {
        KavCMedia_PngChunkView_t c;
        bool end = false;
        if (KavCMedia_PngChunkReader_next(&reader, &c, &end) != KAV_OK || end) break;  // the main pass reports damage
        // Only the first well-formed acTL counts. The main pass refuses a second one or one of
        // another size, so both passes work with the same count.
        if (sameType(c, "acTL") && c.size == 8 && !haveCount) {
            haveCount = true;
            announced = kav_load_be32(c.data);
        } else if (sameType(c, "fcTL")) {
            ++fctl;
        }
    }
    if (!haveCount || announced == 0) return KAV_OK;  // refused by the main pass
    if (fctl != announced) return KAV_FORMAT_ERR;
    // A 1000 x 1000 canvas takes 4,000,000 bytes and 268 of them fit in 1 GiB, so 266 frames pass
    // and 267 are refused with KAV_MEM_ERR.
    const uint64_t canvas = uint64_t{hdr.width} * hdr.height * 4;
    if (canvas * (uint64_t{announced} + 2) > kMaxDecodeBytes) return KAV_MEM_ERR;
    return KAV_OK;
}

// Draws one straight-alpha pixel over another. The source alpha must not be 0: over a transparent
// destination, out would be 0 and the division meaningless. For example, 200 at alpha 128 over 100
// at alpha 255 gives weights of about 0.502 and 0.498, hence 150 with alpha 255. Adding 0.5 before
// the cast rounds to nearest.
void blendOver(const uint8_t *s, uint8_t *d) {
    const float sa = static_cast<float>(s[3]) / 255.0f;
    const float da = static_cast<float>(d[3]) / 255.0f * (1.0f - sa);
    const float out = da + sa;
    for (int i = 0; i < 3; ++i)
        d[i] = static_cast<uint8_t>((static_cast<float>(s[i]) * sa + static_cast<float>(d[i]) * da) / out + 0.5f);
    d[3] = static_cast<uint8_t>(out * 255.0f + 0.5f);
}

// The frame, delay and count outputs are written only on success, and the caller then owns the
// frame array, each picture in it and the delay array. out_loop_count and metadata may be null.
// Metadata is zeroed without freeing what it held.
kav_c_status_t decodeAnimCore(const uint8_t *data, uint32_t size, KavCMedia_ImageBuffer_t ***out_frames,
                              uint32_t **out_delays_ms, uint32_t *out_frame_cnt, uint32_t *out_loop_count,
                              KavCMedia_PngMetadata_t *metadata) {
    if (metadata != nullptr) std::memset(metadata, 0, sizeof *metadata);
    if (!signedPng(data, size)) return KAV_FORMAT_ERR;
    KavCMedia_PngChunkReader_t reader;
    KavCMedia_PngChunkReader_init(&reader, data + 8, size - 8);
    KavCMedia_PngHeader_t hdr;
    kav_c_status_t st = _kav_png_read_header(&reader, false, &hdr);
    if (st != KAV_OK) return st;
    // Runs before the records are allocated, so a small acTL cannot demand a huge array: its count
    // must be matched by fcTL chunks that are really there.
    st = checkFrameBudget(data, size, hdr);
    if (st != KAV_OK) return st;

    KavCMedia_PngColourTables_t tables{};
    KavCMedia_PngChunkView_t iccp{};
    bool haveIccp = false;
    bool haveActl = false;
    uint32_t frameCount = 0, loopCount = 0, nextFrame = 0;
    PngAnimFrameRec_t *recs = nullptr;
    Collector collector;
    // Walks all frameCount records, including those that never received data, which is why the
    // array is zeroed as soon as it is allocated.
    auto freeRecs = kav::scope_exit([&] {
        if (recs == nullptr) return;
        for (uint32_t i = 0; i < frameCount; ++i) kav_mem_free(recs[i].compressedData);
        kav_mem_free(recs);
    });

    for (;;) {
        KavCMedia_PngChunkView_t c;
        bool end = false;
        st = KavCMedia_PngChunkReader_next(&reader, &c, &end);
        if (st != KAV_OK) return st;
        if (end) break;
        // True means the chunk was PLTE or tRNS and has been dealt with; whether it was valid is
        // told by st alone.
        if (_kav_png_colour_chunk(&c, &tables, &st)) {
            if (st != KAV_OK) return st;
        } else if (sameType(c, "acTL")) {
            if (c.size != 8 || haveActl) return KAV_FORMAT_ERR;
            frameCount = kav_load_be32(c.data);
            loopCount = kav_load_be32(c.data + 4);
            if (frameCount == 0) return KAV_FORMAT_ERR;
            haveActl = true;
            recs = static_cast<PngAnimFrameRec_t *>(kav_mem_alloc(size_t{frameCount} * sizeof(PngAnimFrameRec_t)));
            if (recs == nullptr) return KAV_MEM_ERR;
            std::memset(recs, 0, size_t{frameCount} * sizeof(PngAnimFrameRec_t));
        } else if (sameType(c, "fcTL")) {
            if (!haveActl || c.size != 26) return KAV_FORMAT_ERR;
            // A new fcTL closes the previous frame's data. nextFrame already points past that
            // frame, hence the - 1.
            if (collector.active()) {
                st = collector.finishInto(&recs[nextFrame - 1]);
                if (st != KAV_OK) return st;
            }
            // Keeps the index inside recs, which has exactly frameCount entries.
            if (nextFrame >= frameCount) return KAV_FORMAT_ERR;
            PngAnimFrameRec_t &r = recs[nextFrame++];
            // Bytes 0 to 3 of the chunk are its sequence number, so the fields start at offset 4.
            r.width = kav_load_be32(c.data + 4);
            r.height = kav_load_be32(c.data + 8);
            r.xOffset = kav_load_be32(c.data + 12);
            r.yOffset = kav_load_be32(c.data + 16);
            r.delayNum = kav_load_be16(c.data + 20);
            r.delayDen = kav_load_be16(c.data + 22);
            r.disposeOp = c.data[24];
            r.blendOp = c.data[25];
            // The sums are made in 64 bits because offset 4294967295 plus width 2 would wrap to 1
            // and pass. The drawing and clearing loops below have no bounds checks and rely on
            // this one.
            if (r.width == 0 || r.height == 0 || uint64_t{r.xOffset} + r.width > hdr.width ||
                uint64_t{r.yOffset} + r.height > hdr.height)
                return KAV_FORMAT_ERR;
            st = collector.start();
            if (st != KAV_OK) return st;
        } else if (sameType(c, "IDAT")) {
            // IDAT data ahead of the first fcTL is a still picture outside the animation, so it is
            // skipped while nothing is being collected.
            if (collector.active() && c.size > 0) {
                st = collector.append(c.data, c.size);
                if (st != KAV_OK) return st;
            }
        } else if (sameType(c, "fdAT")) {
            // An fdAT starts with a four-byte sequence number; only the bytes after it belong to
            // the compressed stream.
            if (!collector.active() || c.size < 4) return KAV_FORMAT_ERR;
            if (c.size > 4) {
                st = collector.append(c.data + 4, c.size - 4);
                if (st != KAV_OK) return st;
            }
        } else if (metadata != nullptr && !haveIccp && sameType(c, "iCCP")) {
            // The first acceptable profile wins. Only its view is kept here; inflating it waits
            // until every frame has been made.
            uint32_t nameLen = 0, at = 0;
            if (_kav_png_iccp_accept(&c, &nameLen, &at)) {
                iccp = c;
                haveIccp = true;
            }
        }
    }
    // No fcTL follows the last frame, so its data is closed here.
    if (collector.active()) {
        st = collector.finishInto(&recs[nextFrame - 1]);
        if (st != KAV_OK) return st;
    }
    if (!haveActl || nextFrame != frameCount) return KAV_FORMAT_ERR;
    // Colour type 3 stores palette indices, which mean nothing without a PLTE.
    if (hdr.colorType == 3 && !tables.havePalette) return KAV_FORMAT_ERR;

    const size_t canvasBytes = size_t{hdr.width} * hdr.height * 4;
    uint8_t *canvas = static_cast<uint8_t *>(kav_mem_alloc(canvasBytes));
    uint8_t *before = static_cast<uint8_t *>(kav_mem_alloc(canvasBytes));
    KavCMedia_ImageBuffer_t **frames =
        static_cast<KavCMedia_ImageBuffer_t **>(kav_mem_alloc(size_t{frameCount} * sizeof(KavCMedia_ImageBuffer_t *)));
    uint32_t *delays = static_cast<uint32_t *>(kav_mem_alloc(size_t{frameCount} * sizeof(uint32_t)));
    uint32_t made = 0;
    // Destroys only the first made entries, because the rest of the frame array is uninitialised.
    // It is set up before the null checks so that a partly failed set of allocations is released
    // too.
    auto freeWork = kav::scope_exit([&] {
        kav_mem_free(canvas);
        kav_mem_free(before);
        if (frames != nullptr)
            for (uint32_t i = 0; i < made; ++i) KavCMedia_ImageBuffer_destroy(&frames[i]);
        kav_mem_free(frames);
        kav_mem_free(delays);
    });
    if (canvas == nullptr || before == nullptr || frames == nullptr || delays == nullptr) return KAV_MEM_ERR;
    // The animation starts on transparent black.
    std::memset(canvas, 0, canvasBytes);
    const size_t canvasStride = size_t{hdr.width} * 4;

    for (uint32_t f = 0; f < frameCount; ++f) {
        PngAnimFrameRec_t &r = recs[f];
        // Has to happen before this frame is drawn, as dispose operation 2 returns to this state.
        std::memcpy(before, canvas, canvasBytes);
        // Uses the frame's own size, not the canvas size, with the depth and colour type from the
        // shared header.
        const uint64_t expected = _kav_png_expected_size(&hdr, r.width, r.height);
        if (expected > UINT32_MAX) return KAV_MEM_ERR;
        uint8_t *inflated = nullptr;
        uint32_t inflatedSize = 0;
        st = KavCZlib_decompressBounded(r.compressedData, r.compressedSize, static_cast<uint32_t>(expected),
                                        static_cast<uint32_t>(expected), &inflated, &inflatedSize);
        if (st != KAV_OK) return st;
        auto freeInflated = kav::scope_exit([&] { kav_mem_free(inflated); });
        // The row decoder takes exactly the expected number of bytes, so a short stream is refused
        // before it gets there.
        if (inflatedSize != expected) return KAV_FORMAT_ERR;
        KavCMedia_ImageBuffer_t *pic = KavCMedia_ImageBuffer_create(r.width, r.height);
        if (pic == nullptr) return KAV_MEM_ERR;
        auto freePic = kav::scope_exit([&] { KavCMedia_ImageBuffer_destroy(&pic); });
        st = _kav_png_decode_rows8(&hdr, r.width, r.height, inflated, &tables, pic->data);
        if (st != KAV_OK) return st;

        for (uint32_t y = 0; y < r.height; ++y) {
            const uint8_t *s = pic->data + size_t{y} * r.width * 4;
            uint8_t *d = canvas + (size_t{r.yOffset} + y) * canvasStride + size_t{r.xOffset} * 4;
            for (uint32_t x = 0; x < r.width; ++x, s += 4, d += 4) {
                // Blend operation 0 replaces the pixel, alpha included. An opaque source gives the
                // same result in either mode and skips the arithmetic, and a fully transparent one
                // leaves the canvas alone when blending.
                if (r.blendOp == 0 || s[3] == 255) {
                    std::memcpy(d, s, 4);
                } else if (s[3] != 0) {
                    blendOver(s, d);
                }
            }
        }
        // The guard is released first so the picture is not destroyed twice. Freeing it before the
        // canvas copy is created keeps the peak within the count behind kMaxDecodeBytes.
        freePic.release();
        KavCMedia_ImageBuffer_destroy(&pic);
        KavCMedia_ImageBuffer_t *out = KavCMedia_ImageBuffer_create(hdr.width, hdr.height);
        if (out == nullptr) return KAV_MEM_ERR;
        std::memcpy(out->data, canvas, canvasBytes);
        // made grows only once the picture exists, so the cleanup never meets an unset pointer.
        frames[made++] = out;
        // The delay is a fraction of a second, rounded down: 1/30 gives 33 ms. A zero denominator
        // counts as 100, so 5/0 gives 50 ms. The largest product, 65535 * 1000, still fits in 32
        // bits.
        delays[f] = r.delayDen != 0 ? static_cast<uint32_t>(r.delayNum) * 1000u / r.delayDen
                                    : static_cast<uint32_t>(r.delayNum) * 10u;
        // Disposal comes after the copy, so it changes what the next frame is drawn on and not
        // this frame. 1 clears the frame's rectangle to transparent; values other than 1 and 2
        // leave the canvas as drawn.
        if (r.disposeOp == 1) {
            for (uint32_t y = 0; y < r.height; ++y)
                std::memset(canvas + (size_t{r.yOffset} + y) * canvasStride + size_t{r.xOffset} * 4, 0,
                            size_t{r.width} * 4);
        } else if (r.disposeOp == 2) {
            // For the first frame this brings back the empty canvas.
            std::memcpy(canvas, before, canvasBytes);
        }
    }
    // A profile that fails to inflate does not fail the decode; the record just stays without one.
    if (haveIccp) _kav_png_iccp_store(&iccp, metadata);
    *out_frames = frames;
    *out_delays_ms = delays;
    *out_frame_cnt = frameCount;
    if (out_loop_count != nullptr) *out_loop_count = loopCount;
    // The caller owns these now. Clearing them keeps freeWork from releasing what was just handed
    // out.
    frames = nullptr;
    delays = nullptr;
    made = 0;
    return KAV_OK;
}

}  // namespace

// Walks chunks only until the first usable acTL and decodes no pixels. Damage or the end of the
// chunks before that gives false, while true does not promise that a full decode will succeed.
bool KavCMedia_ImagePng_isAnimated(const uint8_t *data, uint32_t size) {
    if (data == nullptr || !signedPng(data, size)) return false;
    KavCMedia_PngChunkReader_t reader;
    KavCMedia_PngChunkReader_init(&reader, data + 8, size - 8);
    for (;;) {
        KavCMedia_PngChunkView_t c;
        bool end = false;
        if (KavCMedia_PngChunkReader_next(&reader, &c, &end) != KAV_OK || end) return false;
        if (sameType(c, "acTL") && c.size == 8 && kav_load_be32(c.data) != 0) return true;
    }
}

kav_c_status_t KavCMedia_ImagePng_decodeBufferAnim(const uint8_t *data, uint32_t size,
                                                   KavCMedia_ImageBuffer_t ***out_frames, uint32_t **out_delays_ms,
                                                   uint32_t *out_frame_cnt, uint32_t *out_loop_count) {
    return KavCMedia_ImagePng_decodeBufferAnimExt(data, size, out_frames, out_delays_ms, out_frame_cnt,
                                                  out_loop_count, nullptr);
}

// Takes the same route as the call without metadata; a null out_metadata means iCCP chunks are
// passed over.
kav_c_status_t KavCMedia_ImagePng_decodeBufferAnimExt(const uint8_t *data, uint32_t size,
                                                      KavCMedia_ImageBuffer_t ***out_frames,
                                                      uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                      uint32_t *out_loop_count, KavCMedia_PngMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_frames != nullptr && out_delays_ms != nullptr && out_frame_cnt != nullptr);
    KAV_CHECK_PARAM(size > 0);
    return decodeAnimCore(data, size, out_frames, out_delays_ms, out_frame_cnt, out_loop_count, out_metadata);
}

kav_c_status_t KavCMedia_ImagePng_decodeFileAnim(const char *path, KavCMedia_ImageBuffer_t ***out_frames,
                                                 uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                 uint32_t *out_loop_count) {
    return KavCMedia_ImagePng_decodeFileAnimExt(path, out_frames, out_delays_ms, out_frame_cnt, out_loop_count,
                                                nullptr);
}

kav_c_status_t KavCMedia_ImagePng_decodeFileAnimExt(const char *path, KavCMedia_ImageBuffer_t ***out_frames,
                                                    uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                    uint32_t *out_loop_count, KavCMedia_PngMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(path != nullptr);
    KAV_CHECK_PARAM(out_frames != nullptr && out_delays_ms != nullptr && out_frame_cnt != nullptr);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    const kav_c_status_t st = KavCMedia_ImageFile_readWhole(path, &data, &size);
    // A file shorter than the signature needs no check here, because decodeAnimCore refuses it
    // with KAV_FORMAT_ERR.
    if (st != KAV_OK) return st;
    auto freeData = kav::scope_exit([&] { kav_mem_free(data); });
    return decodeAnimCore(data, size, out_frames, out_delays_ms, out_frame_cnt, out_loop_count, out_metadata);
}
