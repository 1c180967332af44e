// kavCMedia/image/jpeg/KavCMediaJpegDecoder.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMath/transform/KavCDct8x8.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h"

#include <cstring>

namespace {

constexpr uint32_t kWindowSize = 65536;
constexpr uint64_t kMaxPixels = 100000000;
// Every scan header, a dozen bytes, sends the decoder over the whole
// picture: without a bound a small file could keep it busy for hours.
// Progressive files use ten or so scans, the most refined scripts a few
// dozen.
constexpr uint32_t kMaxScans = 300;

KavCMedia_JpegDecoder_t *createDecoder() {
    auto *dec = static_cast<KavCMedia_JpegDecoder_t *>(kav_mem_alloc(sizeof(KavCMedia_JpegDecoder_t)));
    if (dec == nullptr) return nullptr;
    std::memset(dec, 0, sizeof *dec);
    dec->scaleDenominator = 1;
    return dec;
}

uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// ---- output rows ----

// The ring row holding component row n.
inline const uint8_t *ringRow(const KavCMedia_JpegComponent_t &c, uint32_t n) {
    return c.ring + static_cast<size_t>(c.ringStride) * ((n % c.rowsPerMcu) + c.rowsPerMcu * ((n / c.rowsPerMcu) % 3));
}

const uint8_t *componentRow(KavCMedia_JpegComponent_t &c, uint32_t y) {
    const uint32_t last = c.downsampledHeight - 1;
    uint32_t inRow = y / c.vFactor;
    if (inRow > last) inRow = last;
    const uint8_t *near = ringRow(c, inRow);
    switch (c.upMode) {
    case UP_FULLSIZE: return near;
    case UP_BOX: KavCMedia_JpegUpsample_box(near, c.downsampledWidth, c.hFactor, c.line); return c.line;
    case UP_H2V1: kav_jpeg_h2v1()(near, c.downsampledWidth, c.line); return c.line;
    default: break;
    }
    const bool upper = y % c.vFactor == 0;
    uint32_t farRow = upper ? (inRow == 0 ? 0 : inRow - 1) : inRow + 1;
    if (farRow > last) farRow = last;
    const uint8_t *far = ringRow(c, farRow);
    if (c.upMode == UP_H2V2) kav_jpeg_h2v2()(near, far, c.downsampledWidth, upper, c.line);
    else KavCMedia_JpegUpsample_h1v2Fancy(near, far, c.downsampledWidth, upper, c.line);
    return c.line;
}

kav_c_status_t emitMcuRow(KavCMedia_JpegDecoder_t *dec, uint32_t r) {
    const uint64_t first = static_cast<uint64_t>(r) * dec->outRowsPerMcu;
    uint64_t end = first + dec->outRowsPerMcu;
    if (end > dec->outHeight) end = dec->outHeight;
    const uint32_t w = dec->outWidth;
    for (uint64_t yy = first; yy < end; ++yy) {
        const uint32_t y = static_cast<uint32_t>(yy);
        const uint8_t *c[4] = {};
        for (uint32_t i = 0; i < dec->componentCount; ++i) c[i] = componentRow(dec->comp[i], y);
        uint8_t *rgba = dec->directOut != nullptr ? dec->directOut + static_cast<size_t>(y) * dec->directStride
                                                  : dec->rgbaRow;
        const int adobe = dec->info.adobe ? 1 : 0;
        switch (dec->info.colorSpace) {
        case KAV_JPEG_COLOR_GRAY: KavCColorSpaces_gray8ToRgba8888(c[0], rgba, w); break;
        case KAV_JPEG_COLOR_YCBCR: kav_jpeg_ycc_row()(c[0], c[1], c[2], rgba, w); break;
        case KAV_JPEG_COLOR_RGB: KavCColorSpaces_planarRgbRowToRgba8888(c[0], c[1], c[2], rgba, w); break;
        case KAV_JPEG_COLOR_CMYK: KavCColorSpaces_cmykRowToRgba8888(c[0], c[1], c[2], c[3], adobe, rgba, w); break;
        case KAV_JPEG_COLOR_YCCK:
            KavCColorSpaces_ycckRowToCmyk(c[0], c[1], c[2], dec->cmykScratch[0], dec->cmykScratch[1],
                                          dec->cmykScratch[2], w);
            KavCColorSpaces_cmykRowToRgba8888(dec->cmykScratch[0], dec->cmykScratch[1], dec->cmykScratch[2], c[3], adobe,
                                              rgba, w);
            break;
        default: return KAV_UNSUPPORTED;
        }
        if (dec->directOut == nullptr) {
            const kav_c_status_t st = dec->rowFn(dec->rowUser, y, rgba, w);
            if (st != KAV_OK) return st;
        }
    }
    return KAV_OK;
}

// ---- set-up ----

kav_c_status_t setUpGeometry(KavCMedia_JpegDecoder_t *dec) {
    const uint32_t s = 8 / dec->scaleDenominator;
    dec->minScaledSize = static_cast<uint8_t>(s);
    dec->outRowsPerMcu = dec->vMax * s;
    dec->outWidth = (dec->info.width * s + 7) >> 3;
    dec->outHeight = (dec->info.height * s + 7) >> 3;
    for (uint32_t i = 0; i < dec->componentCount; ++i) {
        KavCMedia_JpegComponent_t &c = dec->comp[i];
        uint32_t ss = s;
        while (ss < 8 && (s * dec->hMax) % (c.h * 2u * ss) == 0 && (s * dec->vMax) % (c.v * 2u * ss) == 0) ss *= 2;
        c.scaledSize = static_cast<uint8_t>(ss);
        c.idct = ss == 8 ? KavCDct8x8_selectedInverse() : ss == 4 ? KavCDct8x8_inverse4x4 : ss == 2 ? KavCDct8x8_inverse2x2
                                                                                     : KavCDct8x8_inverse1x1;
        c.blocksPerLine = dec->mcusPerRow * c.h;
        c.blockRows = dec->mcuRows * c.v;
        c.widthInBlocks = ceilDiv(static_cast<uint64_t>(dec->info.width) * c.h, 8ull * dec->hMax);
        c.heightInBlocks = ceilDiv(static_cast<uint64_t>(dec->info.height) * c.v, 8ull * dec->vMax);
        c.downsampledWidth = ceilDiv(static_cast<uint64_t>(dec->info.width) * c.h * ss, 8ull * dec->hMax);
        c.downsampledHeight = ceilDiv(static_cast<uint64_t>(dec->info.height) * c.v * ss, 8ull * dec->vMax);
        c.ringStride = c.blocksPerLine * ss;
        c.rowsPerMcu = c.v * ss;
        const uint32_t hIn = c.h * ss / s, vIn = c.v * ss / s;
        if (dec->hMax % hIn != 0 || dec->vMax % vIn != 0) {
            KavCLog(1, "JPEG: fractional sampling ratios (%u/%u, %u/%u) are not decoded here\n",
                    static_cast<unsigned>(dec->hMax), static_cast<unsigned>(c.h), static_cast<unsigned>(dec->vMax),
                    static_cast<unsigned>(c.v));
            return KAV_UNSUPPORTED;
        }
        c.hFactor = dec->hMax / hIn;
        c.vFactor = dec->vMax / vIn;
        if (hIn == dec->hMax && vIn == dec->vMax) c.upMode = UP_FULLSIZE;
        else if (hIn * 2 == dec->hMax && vIn == dec->vMax) c.upMode = (s == 1 || c.downsampledWidth < 3) ? UP_BOX : UP_H2V1;
        else if (hIn * 2 == dec->hMax && vIn * 2 == dec->vMax) c.upMode = (s == 1 || c.downsampledWidth < 3) ? UP_BOX : UP_H2V2;
        else if (hIn == dec->hMax && vIn * 2 == dec->vMax) c.upMode = s == 1 ? UP_BOX : UP_H1V2;
        else c.upMode = UP_BOX;
    }
    return KAV_OK;
}

void *allocZeroed(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
    void *p = kav_mem_alloc(static_cast<size_t>(bytes));
    if (p != nullptr) std::memset(p, 0, static_cast<size_t>(bytes));
    return p;
}

// ---- the coefficient store ----

// A component's stored blocks lie in one buffer, grown by doubling (never
// beyond the component's blocks); a block's slot is its place there, kept
// when the buffer moves. A stored block took at least one bit of the file
// (bar the MCU in which a scan's data ran out), so from memory the first
// room is for as many blocks as the file has bits, or for all when they
// are fewer: a valid picture needs no more. From a stream, whose size is
// unknown, the buffer grows from kFirstBlocks.
//
// Up to kArenaBytes, the first rooms of all components are one allocation,
// made when the first block of any is decoded (openCoefArena); a store that
// outgrows its part moves to a buffer of its own. One large block instead
// of one per component is what the C library keeps for the next picture:
// freed side by side, three of a third the size make it hand the memory
// back to the system, and every decode takes the page faults of fresh
// memory again (half the time of a 1080p 4:4:4 progressive decode on a
// virtual machine). Past 32 MB the library maps every such block afresh
// anyway, and components apart then fare better (the luma plane of a
// 12-megapixel 4:2:0 picture, 24 MB, is kept), so larger pictures keep one
// allocation per component.
constexpr uint64_t kArenaBytes = uint64_t{32} << 20;
constexpr uint32_t kFirstBlocks = 4096;

alignas(16) const int16_t kZeroBlock[64] = {};

kav_c_status_t coefStoreInit(KavCMedia_JpegCoefStore_t *s, uint32_t blocksPerLine, uint32_t blockRows,
                             uint64_t fileBits) {
    const uint64_t blocks = uint64_t{blocksPerLine} * blockRows;
    s->slot = static_cast<uint32_t *>(allocZeroed(blocks * sizeof(uint32_t)));
    s->rowStored = static_cast<uint32_t *>(allocZeroed(uint64_t{blockRows} * sizeof(uint32_t)));
    s->blocksPerLine = blocksPerLine;
    s->blocks = static_cast<uint32_t>(blocks);
    const uint64_t first = fileBits > kFirstBlocks ? fileBits : kFirstBlocks;
    s->firstCapacity = static_cast<uint32_t>(first < blocks ? first : blocks);
    return s->slot != nullptr && s->rowStored != nullptr ? KAV_OK : KAV_MEM_ERR;
}

void coefStoreFree(KavCMedia_JpegCoefStore_t *s) {
    if (s->ownsData) kav_mem_free(s->data);
    kav_mem_free(s->rowStored);
    kav_mem_free(s->slot);
}

// The stored block, or null while the block is all zero.
inline int16_t *coefBlock(const KavCMedia_JpegCoefStore_t &s, uint64_t index) {
    const uint32_t slot = s.slot[index];
    return slot == 0 ? nullptr : s.data + size_t{slot - 1} * 64;
}

// The place the next stored block takes, zeroed for a block to be decoded
// into; null when the buffer cannot grow.
int16_t *coefNext(KavCMedia_JpegCoefStore_t *s) {
    if (s->stored == s->capacity) {
        const uint64_t grown = s->capacity == 0 ? s->firstCapacity : uint64_t{s->capacity} * 2;
        const uint32_t capacity = static_cast<uint32_t>(grown < s->blocks ? grown : s->blocks);
        const size_t bytes = size_t{capacity} * 64 * sizeof(int16_t);
        void *data = s->ownsData ? kav_mem_realloc(s->data, bytes) : kav_mem_alloc(bytes);
        if (data == nullptr) return nullptr;
        if (!s->ownsData && s->stored != 0) std::memcpy(data, s->data, size_t{s->stored} * 64 * sizeof(int16_t));
        s->data = static_cast<int16_t *>(data);
        s->capacity = capacity;
        s->ownsData = true;
    }
    int16_t *next = s->data + size_t{s->stored} * 64;
    std::memset(next, 0, 64 * sizeof(int16_t));
    return next;
}

// The first rooms of all components' stores, in one allocation when they
// fit kArenaBytes (else each store makes its own).
kav_c_status_t openCoefArena(KavCMedia_JpegDecoder_t *dec) {
    dec->coefArenaChecked = true;
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < dec->componentCount; ++i) blocks += dec->comp[i].coefs.firstCapacity;
    if (blocks * 64 * sizeof(int16_t) > kArenaBytes) return KAV_OK;
    dec->coefArena = static_cast<int16_t *>(kav_mem_alloc(static_cast<size_t>(blocks * 64 * sizeof(int16_t))));
    if (dec->coefArena == nullptr) return KAV_MEM_ERR;
    int16_t *at = dec->coefArena;
    for (uint32_t i = 0; i < dec->componentCount; ++i) {
        KavCMedia_JpegCoefStore_t &s = dec->comp[i].coefs;
        s.data = at;
        s.capacity = s.firstCapacity;
        at += size_t{s.firstCapacity} * 64;
    }
    return KAV_OK;
}

// Keeps the block decoded into coefNext's place as block `index`.
void coefKeep(KavCMedia_JpegCoefStore_t *s, uint64_t index) {
    s->slot[index] = ++s->stored;
    s->rowStored[index / s->blocksPerLine]++;
}

bool allZero(const int16_t *block) {
    for (int i = 0; i < 64; ++i)
        if (block[i] != 0) return false;
    return true;
}

kav_c_status_t allocateWorkspace(KavCMedia_JpegDecoder_t *dec) {
    for (uint32_t i = 0; i < dec->componentCount; ++i) {
        KavCMedia_JpegComponent_t &c = dec->comp[i];
        c.ring = static_cast<uint8_t *>(allocZeroed(static_cast<uint64_t>(c.ringStride) * c.rowsPerMcu * 3));
        c.line = static_cast<uint8_t *>(allocZeroed(static_cast<uint64_t>(dec->outWidth) + 64));
        if (c.ring == nullptr || c.line == nullptr) return KAV_MEM_ERR;
        if (dec->coefficientPath) {
            const uint64_t fileBits = dec->src.stream == nullptr ? uint64_t{dec->src.len} * 8 : 0;
            const kav_c_status_t st = coefStoreInit(&c.coefs, c.blocksPerLine, c.blockRows, fileBits);
            if (st != KAV_OK) return st;
        }
    }
    dec->rgbaRow = static_cast<uint8_t *>(allocZeroed(static_cast<uint64_t>(dec->outWidth) * 4));
    if (dec->rgbaRow == nullptr) return KAV_MEM_ERR;
    if (dec->info.colorSpace == KAV_JPEG_COLOR_YCCK) {
        for (uint8_t *&row : dec->cmykScratch) {
            row = static_cast<uint8_t *>(allocZeroed(static_cast<uint64_t>(dec->outWidth) + 64));
            if (row == nullptr) return KAV_MEM_ERR;
        }
    }
    return KAV_OK;
}

// Binds the scan's tables (the standard ones for tables the file never
// defined) and latches the quantisation tables of its components.
kav_c_status_t startScan(KavCMedia_JpegDecoder_t *dec) {
    KavCMedia_JpegMarkerReader_t &m = dec->markers;
    const KavCMedia_JpegScan_t &s = dec->scan;
    const bool progressive = dec->info.progressive;
    const bool needDc = !progressive || s.ss == 0;
    const bool needAc = !progressive || s.ss > 0;
    for (int i = 0; i < s.componentCount; ++i) {
        KavCMedia_JpegComponent_t &c = dec->comp[s.components[i].componentIndex];
        for (int pass = 0; pass < 2; ++pass) {
            const bool isAc = pass == 1;
            if (isAc ? !needAc : !needDc) continue;
            const uint8_t t = isAc ? s.components[i].acTable : s.components[i].dcTable;
            KavCMedia_JpegHuffmanTable_t *table = isAc ? &m.ac[t] : &m.dc[t];
            if (!table->defined) {
                if (!dec->standardTablesWarned) {
                    KavCLog(1, "JPEG: the file carries no Huffman tables; the standard (Annex K.3) tables are assumed\n");
                    dec->standardTablesWarned = true;
                }
                const kav_c_status_t st = KavCMedia_JpegHuffman_buildStandard(table, isAc, t != 0);
                if (st != KAV_OK) return st;
            }
            (isAc ? c.acTable : c.dcTable) = table;
        }
        if (!c.quantLatched) {
            if (!m.quantDefined[c.quantId]) return KAV_FORMAT_ERR;
            std::memcpy(c.quant, m.quant[c.quantId], sizeof c.quant);
            c.quantLatched = true;
        }
    }
    for (uint32_t i = 0; i < dec->componentCount; ++i) dec->comp[i].dcPred = 0;
    dec->eobrun = 0;
    KavCMedia_JpegBitReader_init(&dec->bits, &dec->src);
    return KAV_OK;
}

// Where a scan stands: its restart counter, and whether what is left of it
// is empty. A scan is exhausted when a restart marker is missing, and
// starved, until its next restart marker, once the decoder has taken a bit
// its data did not hold: what is left then decodes as nothing (zero blocks
// on the streaming path, untouched blocks on the coefficient path, the end
// of band in AC scans), never as what zero bits spell, which would let a
// few bytes of scan headers send the decoder through every block of a
// large picture in every scan. Data that does not run out is never starved.
struct ScanState {
    uint32_t interval;
    uint32_t left;  // after beforeMcu: the MCUs that follow this one before the next restart point
    bool exhausted;
    bool starved;
};

void beforeMcu(KavCMedia_JpegDecoder_t *dec, ScanState *rs) {
    if (rs->interval == 0) return;
    if (rs->left == 0) {
        if (!rs->exhausted) {
            KavCMedia_JpegBitReader_alignToMarker(&dec->bits);
            const int marker = KavCMedia_JpegMarkerReader_readRestart(&dec->markers);
            if (marker >= 0xD0 && marker <= 0xD7) {
                for (uint32_t i = 0; i < dec->componentCount; ++i) dec->comp[i].dcPred = 0;
                dec->eobrun = 0;
                rs->starved = false;
            } else {
                KavCLog(1, "JPEG: restart marker missing where expected; the rest of this scan is treated as empty\n");
                rs->exhausted = true;
            }
        }
        rs->left = rs->interval;
    }
    rs->left--;
}

// After an MCU was decoded.
inline void afterMcu(KavCMedia_JpegDecoder_t *dec, ScanState *rs) {
    if (KavCMedia_JpegBitReader_overrun(&dec->bits)) rs->starved = true;
}

inline uint8_t *blockOut(const KavCMedia_JpegComponent_t &c, uint32_t slot, uint32_t by, uint32_t bx) {
    return c.ring + static_cast<size_t>(c.ringStride) * (slot * c.rowsPerMcu + by * c.scaledSize) +
           static_cast<size_t>(bx) * c.scaledSize;
}

// `dcOnly`: the block is known to hold nothing past its DC term, which
// then fills its samples without a transform (flat areas, most chroma).
inline void transformBlock(const KavCMedia_JpegComponent_t &c, const int16_t *block, bool dcOnly, uint32_t slot,
                           uint32_t by, uint32_t bx) {
    uint8_t *out = blockOut(c, slot, by, bx);
    const ptrdiff_t stride = static_cast<ptrdiff_t>(c.ringStride);
    if (dcOnly && c.scaledSize == 8) KavCDct8x8_inverseDcOnly(block[0], c.quant[0], out, stride);
    else c.idct(block, c.quant, out, stride);
}

// Full-size blocks with AC terms go through the inverse two at a time (the
// pair kernel does two in much less than twice the time of one): the first
// of two waits in one of the two buffers until a second comes, or until
// the MCU row ends, whose samples must all be there before rows are emitted.
struct PairedTransform {
    alignas(32) int16_t blocks[2][64];
    KavCDct8x8_inversePairFn pair;
    const KavCMedia_JpegComponent_t *waiting;  // null when no block waits
    uint8_t *waitingOut;
    int waitingIndex;

    // Where the next block is decoded to.
    int16_t *next() { return blocks[waiting != nullptr ? 1 - waitingIndex : 0]; }

    void add(const KavCMedia_JpegComponent_t &c, bool dcOnly, uint32_t slot, uint32_t by, uint32_t bx) {
        int16_t *block = next();
        if (dcOnly || c.scaledSize != 8) {
            transformBlock(c, block, dcOnly, slot, by, bx);
            return;
        }
        uint8_t *out = blockOut(c, slot, by, bx);
        if (waiting == nullptr) {
            waiting = &c;
            waitingOut = out;
            waitingIndex = block == blocks[0] ? 0 : 1;
            return;
        }
        const int16_t *coef[2] = {blocks[waitingIndex], block};
        const uint16_t *quant[2] = {waiting->quant, c.quant};
        uint8_t *const outs[2] = {waitingOut, out};
        const ptrdiff_t strides[2] = {static_cast<ptrdiff_t>(waiting->ringStride), static_cast<ptrdiff_t>(c.ringStride)};
        pair(coef, quant, outs, strides);
        waiting = nullptr;
    }

    void flush() {
        if (waiting == nullptr) return;
        waiting->idct(blocks[waitingIndex], waiting->quant, waitingOut, static_cast<ptrdiff_t>(waiting->ringStride));
        waiting = nullptr;
    }
};

kav_c_status_t decodeStreaming(KavCMedia_JpegDecoder_t *dec) {
    ScanState rs = {dec->markers.restartInterval, dec->markers.restartInterval, false, false};
    PairedTransform tr;
    tr.pair = KavCDct8x8_selectedInversePair();
    tr.waiting = nullptr;
    const KavCMedia_JpegScan_t &s = dec->scan;
    for (uint32_t r = 0; r < dec->mcuRows; ++r) {
        const uint32_t slot = r % 3;
        for (uint32_t mx = 0; mx < dec->mcusPerRow; ++mx) {
            beforeMcu(dec, &rs);
            const bool empty = rs.exhausted || rs.starved;
            for (int i = 0; i < s.componentCount; ++i) {
                KavCMedia_JpegComponent_t &c = dec->comp[s.components[i].componentIndex];
                for (uint32_t by = 0; by < c.v; ++by) {
                    for (uint32_t bx = 0; bx < c.h; ++bx) {
                        int16_t *block = tr.next();
                        bool dcOnly = true;
                        if (empty) {
                            std::memset(block, 0, 64 * sizeof(int16_t));
                        } else {
                            dec->blocksDecoded++;
                            if (KavCMedia_JpegDecoder_decodeBlockSequential(dec, &c, block) != KAV_OK)
                                return KAV_FORMAT_ERR;
                            dcOnly = !dec->blockHasAc;
                        }
                        tr.add(c, dcOnly, slot, by, mx * c.h + bx);
                    }
                }
            }
            if (!empty) afterMcu(dec, &rs);
        }
        tr.flush();
        if (r >= 1) {
            const kav_c_status_t st = emitMcuRow(dec, r - 1);
            if (st != KAV_OK) return st;
        }
    }
    return emitMcuRow(dec, dec->mcuRows - 1);
}

inline kav_c_status_t decodeCoefBlock(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c, int16_t *block) {
    const KavCMedia_JpegScan_t &s = dec->scan;
    if (!dec->info.progressive) return KavCMedia_JpegDecoder_decodeBlockSequential(dec, c, block);
    if (s.ss == 0) {
        if (s.ah == 0) return KavCMedia_JpegDecoder_decodeBlockDcFirst(dec, c, block);
        KavCMedia_JpegDecoder_decodeBlockDcRefine(dec, block);
        return KAV_OK;
    }
    return s.ah == 0 ? KavCMedia_JpegDecoder_decodeBlockAcFirst(dec, c, block)
                     : KavCMedia_JpegDecoder_decodeBlockAcRefine(dec, c, block);
}

// Decodes block (row, col) of a component on the coefficient path. A block
// not stored yet is decoded from zeros into the store's next place, and
// kept only if it came out non-zero.
kav_c_status_t decodeStoredBlock(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c, uint32_t row,
                                 uint32_t col) {
    const uint64_t index = uint64_t{row} * c->blocksPerLine + col;
    dec->blocksDecoded++;
    int16_t *block = coefBlock(c->coefs, index);
    if (block != nullptr) return decodeCoefBlock(dec, c, block) == KAV_OK ? KAV_OK : KAV_FORMAT_ERR;
    if (!dec->coefArenaChecked && openCoefArena(dec) != KAV_OK) return KAV_MEM_ERR;
    if ((block = coefNext(&c->coefs)) == nullptr) return KAV_MEM_ERR;
    if (decodeCoefBlock(dec, c, block) != KAV_OK) return KAV_FORMAT_ERR;
    if (!allZero(block)) coefKeep(&c->coefs, index);
    return KAV_OK;
}

// The MCUs from `at` on that a starved scan leaves as they are: the rest of
// the restart interval, or of the scan.
inline uint64_t starvedMcus(const ScanState &rs, uint64_t at, uint64_t mcus) {
    const uint64_t n = rs.interval == 0 ? mcus - at : uint64_t{rs.left} + 1;
    return n < mcus - at ? n : mcus - at;
}

// Moves past `n` MCUs from the one beforeMcu was called for.
inline void passMcus(ScanState *rs, uint64_t *at, uint64_t n) {
    *at += n;
    if (rs->interval != 0) rs->left -= static_cast<uint32_t>(n - 1);
}

// How many blocks from (row, col) on, at most `most` and not past the row's
// last block of picture data, are not stored (all zero).
uint64_t emptyBlocks(const KavCMedia_JpegComponent_t &c, uint32_t row, uint32_t col, uint64_t most) {
    const uint64_t rest = uint64_t{c.widthInBlocks} - col;
    if (most > rest) most = rest;
    if (c.coefs.rowStored[row] == 0) return most;
    const uint32_t *slot = c.coefs.slot + uint64_t{row} * c.blocksPerLine + col;
    uint64_t n = 0;
    while (n < most && slot[n] == 0) ++n;
    return n;
}

// One component's blocks in raster order, each an MCU. Blocks that an
// end-of-band run leaves as they are cost nothing: an AC first scan passes
// the whole run at once, an AC refinement the blocks and block rows that
// hold no coefficient to correct (runs stop at the next restart point).
kav_c_status_t decodeComponentScan(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t &c) {
    ScanState rs = {dec->markers.restartInterval, dec->markers.restartInterval, false, false};
    const KavCMedia_JpegScan_t &s = dec->scan;
    const bool acFirst = dec->info.progressive && s.ss > 0 && s.ah == 0;
    const bool acRefine = dec->info.progressive && s.ss > 0 && s.ah != 0;
    const uint64_t units = uint64_t{c.widthInBlocks} * c.heightInBlocks;
    uint32_t row = 0, col = 0;  // of block i
    for (uint64_t i = 0; i < units;) {
        beforeMcu(dec, &rs);
        if (rs.exhausted) return KAV_OK;
        uint64_t pass = starvedMcus(rs, i, units);
        if (!rs.starved) {
            if (acFirst && dec->eobrun > 0) {
                if (pass > dec->eobrun) pass = dec->eobrun;
                dec->eobrun -= static_cast<uint32_t>(pass);
            } else if (acRefine && dec->eobrun > 0 && emptyBlocks(c, row, col, 1) == 1) {
                if (pass > dec->eobrun) pass = dec->eobrun;
                pass = emptyBlocks(c, row, col, pass);
                dec->eobrun -= static_cast<uint32_t>(pass);
            } else {
                const kav_c_status_t st = decodeStoredBlock(dec, &c, row, col);
                if (st != KAV_OK) return st;
                afterMcu(dec, &rs);
                pass = 1;
            }
        }
        passMcus(&rs, &i, pass);
        if (pass < uint64_t{c.widthInBlocks} - col) {
            col += static_cast<uint32_t>(pass);
        } else {
            row = static_cast<uint32_t>(i / c.widthInBlocks);
            col = static_cast<uint32_t>(i % c.widthInBlocks);
        }
    }
    return KAV_OK;
}

kav_c_status_t decodeCoefficientScan(KavCMedia_JpegDecoder_t *dec) {
    const KavCMedia_JpegScan_t &s = dec->scan;
    if (s.componentCount == 1) return decodeComponentScan(dec, dec->comp[s.components[0].componentIndex]);
    ScanState rs = {dec->markers.restartInterval, dec->markers.restartInterval, false, false};
    const uint64_t mcus = uint64_t{dec->mcusPerRow} * dec->mcuRows;
    uint32_t my = 0, mx = 0;  // of MCU m
    for (uint64_t m = 0; m < mcus;) {
        beforeMcu(dec, &rs);
        if (rs.exhausted) return KAV_OK;
        if (rs.starved) {
            passMcus(&rs, &m, starvedMcus(rs, m, mcus));
            my = static_cast<uint32_t>(m / dec->mcusPerRow);
            mx = static_cast<uint32_t>(m % dec->mcusPerRow);
            continue;
        }
        for (int i = 0; i < s.componentCount; ++i) {
            KavCMedia_JpegComponent_t &c = dec->comp[s.components[i].componentIndex];
            for (uint32_t by = 0; by < c.v; ++by) {
                for (uint32_t bx = 0; bx < c.h; ++bx) {
                    const kav_c_status_t st = decodeStoredBlock(dec, &c, my * c.v + by, mx * c.h + bx);
                    if (st != KAV_OK) return st;
                }
            }
        }
        afterMcu(dec, &rs);
        passMcus(&rs, &m, 1);
        if (++mx == dec->mcusPerRow) {
            mx = 0;
            ++my;
        }
    }
    return KAV_OK;
}

kav_c_status_t outputCoefficients(KavCMedia_JpegDecoder_t *dec) {
    for (uint32_t i = 0; i < dec->componentCount; ++i) {
        KavCMedia_JpegComponent_t &c = dec->comp[i];
        if (!c.quantLatched) {
            if (!dec->markers.quantDefined[c.quantId]) return KAV_FORMAT_ERR;
            std::memcpy(c.quant, dec->markers.quant[c.quantId], sizeof c.quant);
            c.quantLatched = true;
        }
    }
    for (uint32_t r = 0; r < dec->mcuRows; ++r) {
        for (uint32_t i = 0; i < dec->componentCount; ++i) {
            const KavCMedia_JpegComponent_t &c = dec->comp[i];
            for (uint32_t by = 0; by < c.v; ++by) {
                const uint64_t line = (uint64_t{r} * c.v + by) * c.blocksPerLine;
                for (uint32_t bx = 0; bx < c.blocksPerLine; ++bx) {
                    const int16_t *block = coefBlock(c.coefs, line + bx);
                    // A block never stored is all zero: flat mid-grey.
                    transformBlock(c, block != nullptr ? block : kZeroBlock, block == nullptr, r % 3, by, bx);
                }
            }
        }
        if (r >= 1) {
            const kav_c_status_t st = emitMcuRow(dec, r - 1);
            if (st != KAV_OK) return st;
        }
    }
    return emitMcuRow(dec, dec->mcuRows - 1);
}

kav_c_status_t runDecode(KavCMedia_JpegDecoder_t *dec) {
    kav_c_status_t st = setUpGeometry(dec);
    if (st != KAV_OK) return st;
    if (KavCMedia_JpegDecoder_validateScan(dec) != KAV_OK) return KAV_FORMAT_ERR;
    const bool oneUnitGrey = dec->componentCount == 1 && (dec->comp[0].h != 1 || dec->comp[0].v != 1);
    dec->coefficientPath = dec->info.progressive || dec->scan.componentCount != dec->componentCount || oneUnitGrey;
    if ((st = allocateWorkspace(dec)) != KAV_OK) return st;
    if ((st = startScan(dec)) != KAV_OK) return st;
    if (!dec->coefficientPath) {
        st = decodeStreaming(dec);
        dec->done = st == KAV_OK;
        return st;
    }
    for (uint32_t scans = 1;; ++scans) {
        if ((st = decodeCoefficientScan(dec)) != KAV_OK) return st;
        KavCMedia_JpegBitReader_alignToMarker(&dec->bits);
        bool atEnd = false;
        if ((st = KavCMedia_JpegMarkerReader_nextScan(&dec->markers, &dec->scan, &atEnd)) != KAV_OK) return st;
        if (atEnd) break;
        if (scans == kMaxScans) {
            KavCLog(1, "JPEG: more than %u scans are not decoded here\n", static_cast<unsigned>(kMaxScans));
            return KAV_UNSUPPORTED;
        }
        if (KavCMedia_JpegDecoder_validateScan(dec) != KAV_OK) return KAV_FORMAT_ERR;
        if ((st = startScan(dec)) != KAV_OK) return st;
    }
    st = outputCoefficients(dec);
    dec->done = st == KAV_OK;
    return st;
}

struct BufferTarget_t {
    KavCMedia_ImageBuffer_t *image;
    uint8_t *data;
    size_t stride;
};

kav_c_status_t bufferRow(void *user, uint32_t y, const uint8_t *rgba, uint32_t width) {
    auto *t = static_cast<BufferTarget_t *>(user);
    std::memcpy(t->data + y * t->stride, rgba, static_cast<size_t>(width) * 4);
    return KAV_OK;
}

}  // namespace

KavCMedia_JpegDecoder_t *KavCMedia_JpegDecoder_createFromMemory(const uint8_t *data, uint32_t size) {
    if (data == nullptr || size == 0) return nullptr;
    KavCMedia_JpegDecoder_t *dec = createDecoder();
    if (dec == nullptr) return nullptr;
    KavCMedia_JpegSource_initMemory(&dec->src, data, size);
    if (KavCMedia_JpegMarkerReader_init(&dec->markers, &dec->src) != KAV_OK) KavCMedia_JpegDecoder_destroy(&dec);
    return dec;
}

KavCMedia_JpegDecoder_t *KavCMedia_JpegDecoder_createFromStream(void *stream) {
    if (stream == nullptr) return nullptr;
    KavCMedia_JpegDecoder_t *dec = createDecoder();
    if (dec == nullptr) return nullptr;
    dec->window = static_cast<uint8_t *>(kav_mem_alloc(kWindowSize));
    if (dec->window == nullptr) {
        KavCMedia_JpegDecoder_destroy(&dec);
        return nullptr;
    }
    KavCMedia_JpegSource_initStream(&dec->src, stream, dec->window, kWindowSize);
    if (KavCMedia_JpegMarkerReader_init(&dec->markers, &dec->src) != KAV_OK) KavCMedia_JpegDecoder_destroy(&dec);
    return dec;
}

void KavCMedia_JpegDecoder_destroy(KavCMedia_JpegDecoder_t **decp) {
    if (decp == nullptr || *decp == nullptr) return;
    KavCMedia_JpegDecoder_t *dec = *decp;
    for (KavCMedia_JpegComponent_t &c : dec->comp) {
        coefStoreFree(&c.coefs);
        kav_mem_free(c.ring);
        kav_mem_free(c.line);
    }
    kav_mem_free(dec->coefArena);
    for (uint8_t *row : dec->cmykScratch) kav_mem_free(row);
    kav_mem_free(dec->rgbaRow);
    KavCMedia_JpegMarkerReader_destroy(&dec->markers);
    kav_mem_free(dec->window);
    kav_mem_free(dec);
    *decp = nullptr;
}

kav_c_status_t KavCMedia_JpegDecoder_readHeader(KavCMedia_JpegDecoder_t *dec) {
    KAV_CHECK_RETURN(dec != NULL, KAV_PARAM_ERR);
    if (dec->headerRead) return KAV_OK;
    bool atEnd = false;
    kav_c_status_t st = KavCMedia_JpegMarkerReader_nextScan(&dec->markers, &dec->scan, &atEnd);
    if (st != KAV_OK) return st;
    if (atEnd) return KAV_FORMAT_ERR;
    const KavCMedia_JpegFrame_t &f = dec->markers.frame;
    if (f.colorSpace == KAV_JPEG_COLOR_UNKNOWN) {
        KavCLog(1, "JPEG: %u-component pictures are not decoded here\n", static_cast<unsigned>(f.componentCount));
        return KAV_UNSUPPORTED;
    }
    // A few hundred header bytes may announce any size: the pixel limit is
    // checked here, before any workspace exists, at every scale.
    if (static_cast<uint64_t>(f.width) * f.height > kMaxPixels) {
        KavCLog(1, "JPEG: %ux%u pixels are more than the 100,000,000 decoded here\n", static_cast<unsigned>(f.width),
                static_cast<unsigned>(f.height));
        return KAV_MEM_ERR;
    }
    KavCMedia_JpegInfo_t &in = dec->info;
    in.width = f.width;
    in.height = f.height;
    in.componentCount = f.componentCount;
    in.progressive = f.progressive;
    in.colorSpace = f.colorSpace;
    in.jfif = f.sawJfif;
    in.adobe = f.sawAdobe;
    in.adobeTransform = f.adobeTransform;
    in.restartInterval = f.restartInterval;
    dec->componentCount = f.componentCount;
    for (uint32_t i = 0; i < f.componentCount; ++i) {
        in.hSamp[i] = f.components[i].hSamp;
        in.vSamp[i] = f.components[i].vSamp;
        dec->comp[i].h = f.components[i].hSamp;
        dec->comp[i].v = f.components[i].vSamp;
        dec->comp[i].quantId = f.components[i].quantId;
    }
    dec->hMax = f.maxHSamp;
    dec->vMax = f.maxVSamp;
    dec->mcusPerRow = ceilDiv(f.width, 8u * f.maxHSamp);
    dec->mcuRows = ceilDiv(f.height, 8u * f.maxVSamp);
    in.hasIccProfile = KavCMedia_JpegMarkerReader_hasIccProfile(&dec->markers);
    dec->headerRead = true;
    return KAV_OK;
}

const KavCMedia_JpegInfo_t *KavCMedia_JpegDecoder_info(KavCMedia_JpegDecoder_t *dec) {
    if (dec == nullptr || KavCMedia_JpegDecoder_readHeader(dec) != KAV_OK) return nullptr;
    return &dec->info;
}

kav_c_status_t KavCMedia_JpegDecoder_setScale(KavCMedia_JpegDecoder_t *dec, uint32_t denominator) {
    KAV_CHECK_RETURN(dec != NULL, KAV_PARAM_ERR);
    if (dec->started) return KAV_ERR;
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) return KAV_PARAM_ERR;
    dec->scaleDenominator = denominator;
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_outputSize(KavCMedia_JpegDecoder_t *dec, uint32_t *outWidth,
                                                uint32_t *outHeight) {
    KAV_CHECK_RETURN(dec != NULL, KAV_PARAM_ERR);
    const kav_c_status_t st = KavCMedia_JpegDecoder_readHeader(dec);
    if (st != KAV_OK) return st;
    const uint32_t s = 8 / dec->scaleDenominator;
    if (outWidth != nullptr) *outWidth = (s * dec->info.width + 7) >> 3;
    if (outHeight != nullptr) *outHeight = (s * dec->info.height + 7) >> 3;
    return KAV_OK;
}

kav_c_status_t KavCMedia_JpegDecoder_decode(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegRowFn fn, void *user) {
    KAV_CHECK_RETURN(dec != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(fn != NULL, KAV_PARAM_ERR);
    if (dec->started) return KAV_ERR;
    dec->started = true;
    const kav_c_status_t st = KavCMedia_JpegDecoder_readHeader(dec);
    if (st != KAV_OK) return st;
    dec->rowFn = fn;
    dec->rowUser = user;
    return runDecode(dec);
}

kav_c_status_t KavCMedia_JpegDecoder_decodeToBuffer(KavCMedia_JpegDecoder_t *dec, KavCMedia_ImageBuffer_t **outImage) {
    KAV_CHECK_RETURN(dec != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(outImage != NULL, KAV_PARAM_ERR);
    *outImage = nullptr;
    if (dec->started) return KAV_ERR;
    uint32_t w = 0, h = 0;
    kav_c_status_t st = KavCMedia_JpegDecoder_outputSize(dec, &w, &h);
    if (st != KAV_OK) return st;
    BufferTarget_t target = {KavCMedia_ImageBuffer_create(w, h), nullptr, static_cast<size_t>(w) * 4};
    if (target.image == nullptr) return KAV_MEM_ERR;
    target.data = KavCMedia_ImageBuffer_getData(target.image);
    dec->directOut = target.data;
    dec->directStride = static_cast<uint32_t>(target.stride);
    st = KavCMedia_JpegDecoder_decode(dec, bufferRow, &target);
    dec->directOut = nullptr;
    if (st != KAV_OK) {
        KavCMedia_ImageBuffer_destroy(&target.image);
        return st;
    }
    *outImage = target.image;
    return KAV_OK;
}

uint8_t *KavCMedia_JpegDecoder_takeIccProfile(KavCMedia_JpegDecoder_t *dec, uint32_t *outSize) {
    if (outSize != nullptr) *outSize = 0;
    if (dec == nullptr) return nullptr;
    return KavCMedia_JpegMarkerReader_takeIccProfile(&dec->markers, outSize);
}
