// kavCMedia/image/jpeg/KavCMediaJpegMarkers.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegHuffman.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegSource.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegTables.h"

#include <cstdint>

// The marker segments of a JPEG interchange stream (T.81 Annex B), read
// scan by scan: the frame header, quantisation and Huffman tables, the
// restart interval, the JFIF and Adobe markers that decide the colour
// space, and the ICC profile of the APP2 segments. Baseline, extended
// (8-bit) and progressive Huffman frames only; lossless, hierarchical,
// arithmetic-coded, 12-bit and DNL-height frames are refused (22) with a
// log line.

typedef enum KavCMedia_JpegColorSpace {
    KAV_JPEG_COLOR_UNKNOWN = 0,
    KAV_JPEG_COLOR_GRAY = 1,
    KAV_JPEG_COLOR_YCBCR = 2,
    KAV_JPEG_COLOR_RGB = 3,
    KAV_JPEG_COLOR_CMYK = 4,
    KAV_JPEG_COLOR_YCCK = 5,
} KavCMedia_JpegColorSpace_t;

typedef struct KavCMedia_JpegComponentSpec {
    uint8_t id, hSamp, vSamp, quantId;
} KavCMedia_JpegComponentSpec_t;

typedef struct KavCMedia_JpegFrame {
    uint8_t sofMarker;  // 0xC0, 0xC1 or 0xC2
    bool progressive;
    bool huffman;
    uint8_t precision;
    uint16_t width, height;
    uint8_t componentCount;  // 1..4
    KavCMedia_JpegComponentSpec_t components[4];
    uint8_t maxHSamp, maxVSamp;
    uint16_t restartInterval;  // the DRI value in force at the first scan header
    bool sawJfif, sawAdobe;
    uint8_t adobeTransform;
    KavCMedia_JpegColorSpace_t colorSpace;
} KavCMedia_JpegFrame_t;

typedef struct KavCMedia_JpegScanComponent {
    uint8_t componentIndex;  // position in the frame, not the id
    uint8_t dcTable, acTable;
} KavCMedia_JpegScanComponent_t;

typedef struct KavCMedia_JpegScan {
    uint8_t componentCount;
    KavCMedia_JpegScanComponent_t components[4];
    uint8_t ss, se, ah, al;
} KavCMedia_JpegScan_t;

typedef struct KavCMedia_JpegMarkerReader {
    KavCMedia_JpegSource_t *src;
    uint8_t *segment;  // 65,536 bytes: one segment's parameters
    KavCMedia_JpegFrame_t frame;
    bool haveFrame, haveScan;
    uint16_t quant[4][64];  // natural order
    bool quantDefined[4];
    KavCMedia_JpegHuffmanTable_t dc[4], ac[4];
    uint16_t restartInterval;
    int pendingMarker;
    uint8_t *iccChunk[256];
    uint32_t iccChunkSize[256];
    int iccTotal;  // -1 none yet, else the announced count; -2 abandoned
    bool sawEoi;
} KavCMedia_JpegMarkerReader_t;

kav_c_status_t KavCMedia_JpegMarkerReader_init(KavCMedia_JpegMarkerReader_t *r, KavCMedia_JpegSource_t *src);
void KavCMedia_JpegMarkerReader_destroy(KavCMedia_JpegMarkerReader_t *r);  // null ignored
// The segments up to and including the next start of scan; *atEnd at EOI
// or the end of the data (status 0 either way).
kav_c_status_t KavCMedia_JpegMarkerReader_nextScan(KavCMedia_JpegMarkerReader_t *r, KavCMedia_JpegScan_t *scan,
                                                   bool *atEnd);
// At a restart point (bit reader aligned): the marker there, or -1. A
// marker other than RSTn stays pending for nextScan.
int KavCMedia_JpegMarkerReader_readRestart(KavCMedia_JpegMarkerReader_t *r);
// The whole profile in a new buffer (kav_mem_free), or null (size 0) when
// the chunks are missing or inconsistent. outSize may be null.
uint8_t *KavCMedia_JpegMarkerReader_takeIccProfile(KavCMedia_JpegMarkerReader_t *r, uint32_t *outSize);
// True when every chunk 1..count of an accepted profile is held.
bool KavCMedia_JpegMarkerReader_hasIccProfile(const KavCMedia_JpegMarkerReader_t *r);
