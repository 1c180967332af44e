// kavCMedia/image/KavCMediaImageBuffer.h
#pragma once
#include <cstdint>

// Plain RGBA pictures: 8-bit (R, G, B, A bytes) and 16-bit (four native
// 16-bit samples) pixels, rows packed without padding. The record owns its
// pixels until they are detached; new pixels are transparent black.
typedef struct KavCMedia_ImageBuffer {
    uint8_t *data;
    uint32_t width;
    uint32_t height;
} KavCMedia_ImageBuffer_t;

typedef struct KavCMedia_ImageBuffer16 {
    uint16_t *data;
    uint32_t width;
    uint32_t height;
} KavCMedia_ImageBuffer16_t;

// Null for a side of 0 or above 65535, more than 100,000,000 pixels, or no memory.
KavCMedia_ImageBuffer_t *KavCMedia_ImageBuffer_create(uint32_t width, uint32_t height);
void KavCMedia_ImageBuffer_destroy(KavCMedia_ImageBuffer_t **buf);   // accepts null, clears *buf
uint32_t KavCMedia_ImageBuffer_getWidth(const KavCMedia_ImageBuffer_t *buf);
uint32_t KavCMedia_ImageBuffer_getHeight(const KavCMedia_ImageBuffer_t *buf);
uint8_t *KavCMedia_ImageBuffer_getData(KavCMedia_ImageBuffer_t *buf);
const uint8_t *KavCMedia_ImageBuffer_getDataConst(const KavCMedia_ImageBuffer_t *buf);
// Hands the pixels to the caller (free with kav_mem_free); the record keeps
// null pixels and sides 0 and must still be destroyed.
uint8_t *KavCMedia_ImageBuffer_detachData(KavCMedia_ImageBuffer_t *buf, uint32_t *out_width, uint32_t *out_height);
// Composites one straight-alpha colour over the pixel at (x, y) ("over").
void KavCMedia_ImageBuffer_blendPixel(KavCMedia_ImageBuffer_t *buf, uint32_t x, uint32_t y, uint8_t r, uint8_t g,
                                      uint8_t b, uint8_t a);

// Refuses only a zero side (its callers have bounded the size) or no memory.
KavCMedia_ImageBuffer16_t *KavCMedia_ImageBuffer16_create(uint32_t width, uint32_t height);
void KavCMedia_ImageBuffer16_destroy(KavCMedia_ImageBuffer16_t **buf);
uint32_t KavCMedia_ImageBuffer16_getWidth(const KavCMedia_ImageBuffer16_t *buf);
uint32_t KavCMedia_ImageBuffer16_getHeight(const KavCMedia_ImageBuffer16_t *buf);
uint16_t *KavCMedia_ImageBuffer16_getData(KavCMedia_ImageBuffer16_t *buf);
const uint16_t *KavCMedia_ImageBuffer16_getDataConst(const KavCMedia_ImageBuffer16_t *buf);
uint16_t *KavCMedia_ImageBuffer16_detachData(KavCMedia_ImageBuffer16_t *buf, uint32_t *out_width,
                                             uint32_t *out_height);
