// kavCMedia/image/jpeg/KavCMediaJpegDecoder_internal.h
#pragma once
// The decoder record and its block decoders, shared by the decoder's
// sources and its tests.
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegHuffman.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegMarkers.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegSource.h"

#include <cstddef>
#include <cstdint>

typedef enum KavCMedia_JpegUpsampleMode {
    UP_FULLSIZE = 0,
    UP_H2V1 = 1,
    UP_H1V2 = 2,
    UP_H2V2 = 3,
    UP_BOX = 4,
} KavCMedia_JpegUpsampleMode_t;

// A component's coefficients on the coefficient path. A block is stored
// only once a scan gives it a non-zero coefficient, so what a file commits
// grows with the blocks its data reaches, not with the size its header
// announces; a block never stored is all zero.
typedef struct KavCMedia_JpegCoefStore {
    uint32_t *slot;       // per block (row * blocksPerLine + col): 0 = not stored, else 1 + its place in data
    uint32_t *rowStored;  // per block row: how many of its blocks are stored
    int16_t *data;        // the stored blocks, 64 coefficients each
    bool ownsData;        // data is the store's own allocation, else its part of the decoder's coefArena
    uint32_t stored, capacity, firstCapacity;
    uint32_t blocks, blocksPerLine;
} KavCMedia_JpegCoefStore_t;

typedef void (*KavCMedia_JpegIdctFn)(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);

typedef struct KavCMedia_JpegComponent {
    uint8_t h, v, quantId;
    uint16_t quant[64];  // natural order, latched at the component's first scan
    bool quantLatched;
    uint32_t blocksPerLine, blockRows;     // MCU-padded
    uint32_t widthInBlocks, heightInBlocks;  // blocks holding picture data
    uint32_t downsampledWidth, downsampledHeight;
    uint8_t scaledSize;  // samples per block side: 8, 4, 2 or 1
    KavCMedia_JpegIdctFn idct;
    KavCMedia_JpegCoefStore_t coefs;  // coefficient path: blocksPerLine * blockRows blocks
    uint8_t *ring;       // three MCU rows of samples
    uint32_t ringStride, rowsPerMcu;
    uint8_t *line;       // one upsampled row
    KavCMedia_JpegUpsampleMode_t upMode;
    uint32_t hFactor, vFactor;
    int32_t dcPred;
    const KavCMedia_JpegHuffmanTable_t *dcTable, *acTable;
} KavCMedia_JpegComponent_t;

struct KavCMedia_JpegDecoder {
    KavCMedia_JpegSource_t src;
    uint8_t *window;
    KavCMedia_JpegMarkerReader_t markers;
    KavCMedia_JpegBitReader_t bits;
    KavCMedia_JpegInfo_t info;
    KavCMedia_JpegScan_t scan;
    KavCMedia_JpegComponent_t comp[4];
    uint32_t componentCount;
    uint8_t hMax, vMax;
    uint32_t mcusPerRow, mcuRows;
    uint32_t scaleDenominator;
    uint8_t minScaledSize;
    uint32_t outWidth, outHeight, outRowsPerMcu;
    int16_t *coefArena;  // the coefficient stores' first rooms (openCoefArena), or null
    bool coefArenaChecked;
    uint8_t *rgbaRow;
    uint8_t *cmykScratch[3];
    uint32_t eobrun;
    // Set by the sequential block decoder: the block holds an AC
    // coefficient (else only its DC term, which fills the block).
    bool blockHasAc;
    // Blocks whose entropy-coded data was read, over all scans: the work a
    // file makes, which grows with its data, not with the scans times the
    // picture (blocks inside end-of-band runs and scans whose data ran out
    // cost nothing).
    uint64_t blocksDecoded;
    bool headerRead, started, done, coefficientPath, standardTablesWarned;
    KavCMedia_JpegRowFn rowFn;
    void *rowUser;
    // Decoding into a picture: rows are converted straight into it.
    uint8_t *directOut;
    uint32_t directStride;
};

// Scan checks and block decoding (status 0 or KAV_FORMAT_ERR).
kav_c_status_t KavCMedia_JpegDecoder_validateScan(const KavCMedia_JpegDecoder_t *dec);
kav_c_status_t KavCMedia_JpegDecoder_decodeBlockSequential(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                           int16_t *block);
kav_c_status_t KavCMedia_JpegDecoder_decodeBlockDcFirst(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                        int16_t *block);
void KavCMedia_JpegDecoder_decodeBlockDcRefine(KavCMedia_JpegDecoder_t *dec, int16_t *block);
kav_c_status_t KavCMedia_JpegDecoder_decodeBlockAcFirst(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                        int16_t *block);
kav_c_status_t KavCMedia_JpegDecoder_decodeBlockAcRefine(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegComponent_t *c,
                                                         int16_t *block);
