// kavCMedia/image/png/KavCMediaPngColor.cpp
#include "kavCMedia/image/png/KavCMediaPngColor.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

namespace {

// Turns one unfiltered PNG row into four-channel pixels of 8 or 16 bits, and computes the byte
// sizes of rows and pixels. Both decoders reject unknown colour types through channelsFor and
// wrong depths through depthAllowed, then branch on the colour type. A transparency key is
// compared at the file's own depth, before any scaling, while indexed rows look their alpha up by
// palette index. No state is kept between rows.
constexpr uint8_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};

// The combinations of colour type and depth the standard allows; the row
// length and the converters agree only on those.
bool depthAllowed(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
    }
}

// Sample x of a packed row of kDepth-bit samples (1, 2, 4 or 8).
template <uint32_t kDepth>
inline uint32_t packedSample(const uint8_t *raw, uint32_t x) {
    constexpr uint32_t kPerByte = 8 / kDepth;
    // The leftmost sample sits in the top bits. For depth 2 and x = 5, the sample is in byte 1 at
    // slot 1, so the shift is 8 - 2 * 2 = 4 and the mask 3 keeps bits 5 and 4.
    const uint32_t shift = 8 - kDepth * (x % kPerByte + 1);
    return (uint32_t{raw[x / kPerByte]} >> shift) & ((1u << kDepth) - 1);
}

inline void put4(uint8_t *o, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    o[0] = r;
    o[1] = g;
    o[2] = b;
    o[3] = a;
}

inline void put4(uint16_t *o, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    o[0] = static_cast<uint16_t>(r);
    o[1] = static_cast<uint16_t>(g);
    o[2] = static_cast<uint16_t>(b);
    o[3] = static_cast<uint16_t>(a);
}

template <class Out, uint32_t kOpaque, uint32_t kScale, uint32_t kDepth>
kav_c_status_t indexedRowAt(const uint8_t *raw, uint32_t width, const KavCColorSpacesPaletteEntry_t *palette,
                            uint32_t paletteCount, const uint8_t *trns, uint32_t trnsSize, Out *out) {
    // With the size at 0, the index test in the loop is enough to keep a null trns from being
    // read.
    if (trns == nullptr) trnsSize = 0;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        const uint32_t index = packedSample<kDepth>(raw, x);
        // Failing here leaves the pixels before x already written, so the output row is only
        // partly filled on an error.
        if (index >= paletteCount) return KAV_FORMAT_ERR;
        const KavCColorSpacesPaletteEntry_t &e = palette[index];
        // tRNS may be shorter than the palette; entries past its end are opaque. With kScale 257
        // an alpha of 128 becomes 32896, on the same scale as the opaque 65535.
        const uint32_t a = index < trnsSize ? trns[index] * kScale : kOpaque;
        put4(out, static_cast<Out>(e.r * kScale), static_cast<Out>(e.g * kScale), static_cast<Out>(e.b * kScale),
             static_cast<Out>(a));
    }
    return KAV_OK;
}

template <class Out, uint32_t kOpaque, uint32_t kScale>
kav_c_status_t indexedRow(const uint8_t *raw, uint32_t width, uint32_t depth,
                          const KavCColorSpacesPaletteEntry_t *palette, uint32_t paletteCount, const uint8_t *trns,
                          uint32_t trnsSize, Out *out) {
    // The depth is turned into a template argument once per row, so the sample loop has constant
    // shifts. Callers have checked the depth, which leaves only 8 for the default.
    switch (depth) {
    case 1: return indexedRowAt<Out, kOpaque, kScale, 1>(raw, width, palette, paletteCount, trns, trnsSize, out);
    case 2: return indexedRowAt<Out, kOpaque, kScale, 2>(raw, width, palette, paletteCount, trns, trnsSize, out);
    case 4: return indexedRowAt<Out, kOpaque, kScale, 4>(raw, width, palette, paletteCount, trns, trnsSize, out);
    default: return indexedRowAt<Out, kOpaque, kScale, 8>(raw, width, palette, paletteCount, trns, trnsSize, out);
    }
}

// Grey below 8 bits: scaled to 8 bits, a key compared at the file's depth.
template <uint32_t kDepth>
void lowGreyRow(const uint8_t *raw, uint32_t width, uint32_t key, uint8_t *o) {
    // Each factor maps the largest sample to 255: 1 * 255, 3 * 85 and 15 * 17.
    constexpr uint32_t kScale = kDepth == 1 ? 255 : kDepth == 2 ? 85 : 17;
    for (uint32_t x = 0; x < width; ++x, o += 4) {
        const uint32_t s = packedSample<kDepth>(raw, x);
        const uint8_t v = static_cast<uint8_t>(s * kScale);
        put4(o, v, v, v, s == key ? 0 : 255);
    }
}

}  // namespace

// Types 1 and 5 hold 0 in the table, so they read as unknown just like types of 7 and above.
// Callers use 0 as that test.
uint32_t KavCMedia_PngColor_channelsFor(uint8_t colorType) { return colorType < 7 ? kSamples[colorType] : 0; }

uint32_t KavCMedia_PngColor_bytesPerPixel(uint8_t colorType, uint8_t bitDepth) {
    const uint32_t n = KavCMedia_PngColor_channelsFor(colorType);
    // Packed depths still give 1, since the filters work on whole bytes. Indexed pixels stay at 1
    // too; 16-bit truecolour with alpha gives 4 * 2 = 8.
    return bitDepth == 16 && colorType != 3 ? n * 2 : n;
}

uint32_t KavCMedia_PngColor_rowBytes(uint8_t colorType, uint8_t bitDepth, uint32_t width) {
    if (KavCMedia_PngColor_channelsFor(colorType) == 0) return 0;
    // Rounds up to whole bytes: 5 pixels of 4 bits give (20 + 7) / 8 = 3. The product is 64-bit
    // because depth times width can pass 32 bits. Channels are left out, as the types that allow
    // packed depths have one sample per pixel.
    if (bitDepth < 8) return static_cast<uint32_t>((uint64_t{bitDepth} * width + 7) / 8);
    return width * KavCMedia_PngColor_bytesPerPixel(colorType, bitDepth);
}

kav_c_status_t KavCMedia_PngColor_decodeRow(uint8_t colorType, uint8_t bitDepth, const uint8_t *raw, uint32_t width,
                                            const KavCColorSpacesPaletteEntry_t *palette, uint32_t paletteCount,
                                            const uint8_t *trns, uint32_t trnsSize, uint8_t *outRgba) {
    KAV_CHECK_PARAM(raw != nullptr && outRgba != nullptr);
    // Tested before the depth, so an unknown type gives KAV_UNSUPPORTED and only a known type with
    // a wrong depth gives KAV_FORMAT_ERR.
    if (KavCMedia_PngColor_channelsFor(colorType) == 0) return KAV_UNSUPPORTED;
    if (!depthAllowed(colorType, bitDepth)) return KAV_FORMAT_ERR;
    uint8_t *o = outRgba;
    switch (colorType) {
    case 0: {
        const bool keyed = trns != nullptr && trnsSize >= 2;
        const uint32_t key = keyed ? kav_load_be16(trns) : 0x10000u;  // no sample equals 0x10000
        if (bitDepth == 8) {
            for (uint32_t x = 0; x < width; ++x, o += 4) {
                const uint8_t v = raw[x];
                // The key keeps its full 16 bits here, so a stored key above 255 matches no 8-bit
                // sample.
                put4(o, v, v, v, v == key ? 0 : 255);
            }
        } else if (bitDepth == 16) {
            for (uint32_t x = 0; x < width; ++x, o += 4) {
                // The key test needs all 16 bits: 0x1234 and 0x12FF both come out as 0x12, yet
                // only the one equal to the key is transparent.
                const uint32_t v = kav_load_be16(raw + 2 * x);
                const uint8_t hi = raw[2 * x];
                put4(o, hi, hi, hi, v == key ? 0 : 255);
            }
        } else if (bitDepth == 1) {
            lowGreyRow<1>(raw, width, key, o);
        } else if (bitDepth == 2) {
            lowGreyRow<2>(raw, width, key, o);
        } else {
            lowGreyRow<4>(raw, width, key, o);
        }
        return KAV_OK;
    }
    case 2: {
        const bool keyed = trns != nullptr && trnsSize >= 6;
        if (bitDepth == 8) {
            if (!keyed) {
                for (uint32_t x = 0; x < width; ++x, o += 4, raw += 3) put4(o, raw[0], raw[1], raw[2], 255);
                return KAV_OK;
            }
            const uint32_t kr = kav_load_be16(trns), kg = kav_load_be16(trns + 2), kb = kav_load_be16(trns + 4);
            for (uint32_t x = 0; x < width; ++x, o += 4, raw += 3)
                put4(o, raw[0], raw[1], raw[2], raw[0] == kr && raw[1] == kg && raw[2] == kb ? 0 : 255);
            return KAV_OK;
        }
        // An impossible red key is enough to switch the match off, so the green and blue keys may
        // be 0 without a tRNS.
        const uint32_t kr = keyed ? kav_load_be16(trns) : 0x10000u, kg = keyed ? kav_load_be16(trns + 2) : 0u,
                       kb = keyed ? kav_load_be16(trns + 4) : 0u;
        for (uint32_t x = 0; x < width; ++x, o += 4, raw += 6) {
            const bool clear = kav_load_be16(raw) == kr && kav_load_be16(raw + 2) == kg && kav_load_be16(raw + 4) == kb;
            put4(o, raw[0], raw[2], raw[4], clear ? 0 : 255);
        }
        return KAV_OK;
    }
    case 3:
        // A null palette is accepted with a count of 0; the first pixel then fails as an index
        // outside the palette.
        KAV_CHECK_PARAM(palette != nullptr || paletteCount == 0);
        return indexedRow<uint8_t, 255, 1>(raw, width, bitDepth, palette, paletteCount, trns, trnsSize, o);
    case 4:
        if (bitDepth == 8) {
            for (uint32_t x = 0; x < width; ++x, o += 4, raw += 2) put4(o, raw[0], raw[0], raw[0], raw[1]);
        } else {
            // Offsets 0 and 2 are the high bytes of the big-endian grey and alpha samples.
            for (uint32_t x = 0; x < width; ++x, o += 4, raw += 4) put4(o, raw[0], raw[0], raw[0], raw[2]);
        }
        return KAV_OK;
    default:  // 6
        if (bitDepth == 8) {
            // The row already has the output's byte order, so it is copied whole.
            std::memcpy(o, raw, size_t{width} * 4);
        } else {
            for (uint32_t x = 0; x < width; ++x, o += 4, raw += 8) put4(o, raw[0], raw[2], raw[4], raw[6]);
        }
        return KAV_OK;
    }
}

kav_c_status_t KavCMedia_PngColor_decodeRow16(uint8_t colorType, uint8_t bitDepth, const uint8_t *raw,
                                              uint32_t width, const KavCColorSpacesPaletteEntry_t *palette,
                                              uint32_t paletteCount, const uint8_t *trns, uint32_t trnsSize,
                                              uint16_t *outRgba16) {
    KAV_CHECK_PARAM(raw != nullptr && outRgba16 != nullptr);
    if (KavCMedia_PngColor_channelsFor(colorType) == 0) return KAV_UNSUPPORTED;
    // Comes before depthAllowed, so packed depths give KAV_UNSUPPORTED even where PNG allows them.
    // What is left for depthAllowed to refuse is indexed colour at 16 bits.
    if (bitDepth != 8 && bitDepth != 16) return KAV_UNSUPPORTED;
    if (!depthAllowed(colorType, bitDepth)) return KAV_FORMAT_ERR;
    const bool wide = bitDepth == 16;
    const uint32_t step = wide ? 2 : 1;
    // A sample at the file's depth, and as 16 bits.
    const auto at = [&](const uint8_t *p) { return wide ? uint32_t{kav_load_be16(p)} : uint32_t{p[0]}; };
    // Multiplying by 257 repeats the byte, 0xAB to 0xABAB, so 0 stays 0 and 255 becomes exactly
    // 65535.
    const auto to16 = [&](uint32_t v) { return wide ? v : v * 257; };
    uint16_t *o = outRgba16;
    switch (colorType) {
    case 0: {
        const uint32_t key = trns != nullptr && trnsSize >= 2 ? kav_load_be16(trns) : 0x10000u;
        for (uint32_t x = 0; x < width; ++x, o += 4, raw += step) {
            const uint32_t v = at(raw);
            // v is compared before widening, because the key is stored at the file's depth; an
            // 8-bit sample widened first would miss its key.
            put4(o, to16(v), to16(v), to16(v), v == key ? 0 : 65535);
        }
        return KAV_OK;
    }
    case 2: {
        const bool keyed = trns != nullptr && trnsSize >= 6;
        const uint32_t kr = keyed ? kav_load_be16(trns) : 0x10000u, kg = keyed ? kav_load_be16(trns + 2) : 0u,
                       kb = keyed ? kav_load_be16(trns + 4) : 0u;
        for (uint32_t x = 0; x < width; ++x, o += 4, raw += 3 * step) {
            const uint32_t r = at(raw), g = at(raw + step), b = at(raw + 2 * step);
            put4(o, to16(r), to16(g), to16(b), r == kr && g == kg && b == kb ? 0 : 65535);
        }
        return KAV_OK;
    }
    case 3:
        KAV_CHECK_PARAM(palette != nullptr || paletteCount == 0);
        // The depth can be fixed at 8, since 16 was refused above for this type. Palette colours
        // and tRNS alphas are both widened by 257.
        return indexedRow<uint16_t, 65535, 257>(raw, width, 8, palette, paletteCount, trns, trnsSize, o);
    case 4:
        for (uint32_t x = 0; x < width; ++x, o += 4, raw += 2 * step) {
            const uint32_t v = to16(at(raw));
            put4(o, v, v, v, to16(at(raw + step)));
        }
        return KAV_OK;
    default:  // 6
        for (uint32_t x = 0; x < width; ++x, o += 4, raw += 4 * step)
            put4(o, to16(at(raw)), to16(at(raw + step)), to16(at(raw + 2 * step)), to16(at(raw + 3 * step)));
        return KAV_OK;
    }
}
