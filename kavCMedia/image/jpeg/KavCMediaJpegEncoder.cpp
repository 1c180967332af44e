// kavCMedia/image/jpeg/KavCMediaJpegEncoder.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMath/transform/KavCDct8x8.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder_internal.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegTables.h"

#include <cstring>

using namespace kav::jpegenc;

namespace {

// The sides alone are no bound: 65535 x 65535 is about 4.29 billion pixels. A picture of exactly
// 10000 x 10000 still passes.
constexpr uint64_t kMaxPixels = 100000000;
// The largest piece whose segment length fits two bytes: 65519 + 16 = 65535, the 16 being the
// length field (2), the zero-ended "ICC_PROFILE" tag (12) and the two sequence bytes.
constexpr uint32_t kIccChunk = 65519;
constexpr uint64_t kMaxOutput = uint64_t{1} << 32;

// T.81 Tables K.1 and K.2, natural order.
constexpr uint8_t K1_LUMINANCE[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr uint8_t K1_CHROMINANCE[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Luminance (h, v) of each sampling.
constexpr uint8_t SAMPLING[4][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}};

// Each entry is count, component indices, ss, se, ah, al. Order matters: a scan with non-zero ah
// refines coefficients already sent with al equal to that ah. Luma AC goes out in two bands at al
// 2, is refined to 1 and, in the last scan, to 0; chroma AC starts at 1 and needs one refinement.
const Scan_t kProgressive3[] = {
    {3, {0, 1, 2, 0}, 0, 0, 0, 1},  {1, {0, 0, 0, 0}, 1, 5, 0, 2},  {1, {2, 0, 0, 0}, 1, 63, 0, 1},
    {1, {1, 0, 0, 0}, 1, 63, 0, 1}, {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {1, {0, 0, 0, 0}, 1, 63, 2, 1},
    {3, {0, 1, 2, 0}, 0, 0, 1, 0},  {1, {2, 0, 0, 0}, 1, 63, 1, 0}, {1, {1, 0, 0, 0}, 1, 63, 1, 0},
    {1, {0, 0, 0, 0}, 1, 63, 1, 0}};
// The luma part of the script above, for one-component pictures: DC goes from bit 1 to bit 0, AC
// from bit 2 through 1 to 0.
const Scan_t kProgressive1[] = {{1, {0, 0, 0, 0}, 0, 0, 0, 1},  {1, {0, 0, 0, 0}, 1, 5, 0, 2},
                                {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {1, {0, 0, 0, 0}, 1, 63, 2, 1},
                                {1, {0, 0, 0, 0}, 0, 0, 1, 0},  {1, {0, 0, 0, 0}, 1, 63, 1, 0}};

// Rounds up: 17 over 16 gives (17 + 15) / 16 = 2. The sum is 64-bit so that it cannot wrap for
// 32-bit arguments; b must not be zero, and a zero a gives 0.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Scales the two base tables by quality and stores each step twice: as the number the file
// announces and as the divisor transform uses. Both must come from the same clamped q, or a
// decoder would multiply back by a different step. Quality must already be in 1..100, since 0
// would divide by zero.
void makeQuant(Encoder_t *e) {
    const int quality = e->options.quality;
    // A percentage: quality 25 gives 200, 50 gives 100, 90 gives 20 and 100 gives 0.
    const uint32_t scale = quality < 50 ? static_cast<uint32_t>(5000 / quality) : static_cast<uint32_t>(200 - 2 * quality);
    // 255 keeps every step in one byte. The larger limit is never reached: at quality 1 the
    // biggest table entry, 121, becomes 6050.
    const uint32_t limit = e->options.baseline ? 255 : 32767;
    for (int t = 0; t < 2; ++t) {
        const uint8_t *k = t == 0 ? K1_LUMINANCE : K1_CHROMINANCE;
        for (int i = 0; i < 64; ++i) {
            const uint32_t w = scale * k[i];
            // Rounds to the nearest step but never to 0, which could not divide. At quality 90 the
            // entry 16 gives 320, then 370 / 100 = 3; at quality 100 every w is 0 and every step
            // 1.
            uint32_t q = w <= 49 ? 1 : (w + 50) / 100;
            if (q > limit) q = limit;
            e->quant[t][i] = static_cast<uint16_t>(q);
            e->divisor[t][i] = divisorFor(q);
        }
    }
}

// Derives the block geometry that the later stages share. For a 17 x 17 colour picture at {2, 2}
// there are 2 x 2 MCUs; luma has 3 real blocks across and 4 stored, chroma is 9 samples wide with
// 2 blocks across, both real.
void layout(Encoder_t *e, uint32_t channels) {
    const KavCMedia_JpegSampling_t s = e->options.sampling;
    // A one-channel source is grey whatever sampling was asked for. The one-component case must
    // not index SAMPLING, which has rows for the four colour samplings and none for grey.
    e->componentCount = (channels == 1 || s == KAV_MEDIA_JPEG_SAMPLING_GRAY) ? 1 : 3;
    e->maxH = e->componentCount == 1 ? 1 : SAMPLING[s][0];
    e->maxV = e->componentCount == 1 ? 1 : SAMPLING[s][1];
    e->mcusPerRow = ceilDiv(e->width, 8 * e->maxH);
    e->mcuRows = ceilDiv(e->height, 8 * e->maxV);
    for (uint32_t i = 0; i < e->componentCount; ++i) {
        Component_t &c = e->comp[i];
        c.id = static_cast<uint8_t>(i + 1);
        c.h = static_cast<uint8_t>(i == 0 ? e->maxH : 1);
        c.v = static_cast<uint8_t>(i == 0 ? e->maxV : 1);
        // Cb and Cr share quantisation and Huffman tables 1, so later code has to guard against
        // building or writing a table twice.
        c.quant = c.dcTable = c.acTable = static_cast<uint8_t>(i == 0 ? 0 : 1);
        c.width = ceilDiv(uint64_t{e->width} * c.h, e->maxH);
        c.height = ceilDiv(uint64_t{e->height} * c.v, e->maxV);
        c.widthInBlocks = ceilDiv(uint64_t{e->width} * c.h, 8 * e->maxH);
        c.heightInBlocks = ceilDiv(uint64_t{e->height} * c.v, 8 * e->maxV);
        // Interleaved scans code whole MCUs, so the stored grid is rounded up to a multiple of h
        // and v. The width and height in blocks keep the real extent, and transform fills the
        // difference.
        c.blocksAcross = e->componentCount == 3 ? c.h * e->mcusPerRow : c.widthInBlocks;
        c.blocksDown = e->componentCount == 3 ? c.v * e->mcuRows : c.heightInBlocks;
    }
}

// The eight 256-entry tables of the colour conversion, 16.16 fixed point.
struct ColourTables {
    int32_t yr[256], yg[256], yb[256], cbr[256], cbg[256], half[256], crg[256], crb[256];
};

// Each row of weights is balanced: the Y weights add up to 65536 and those of Cb and Cr to 0, so a
// grey pixel v converts to exactly Y = v and Cb = Cr = 128.
void makeColourTables(ColourTables *t) {
    for (int32_t i = 0; i < 256; ++i) {
        t->yr[i] = 19595 * i;
        t->yg[i] = 38470 * i;
        // The rounding half sits in this table alone, so it enters each Y sum once.
        t->yb[i] = 7471 * i + 32768;
        t->cbr[i] = -11059 * i;
        t->cbg[i] = -21709 * i;
        // The offset is 128 * 65536 + 32767, one short of a full half. Pure blue then sums to
        // 32768 * 255 + 8421375 = 16777215, which shifts down to 255; one more would give 256 and
        // wrap to 0 in the byte.
        t->half[i] = 32768 * i + 8421375;  // Cb's blue and Cr's red, with the offset
        t->crg[i] = -27439 * i;
        t->crb[i] = -5329 * i;
    }
}

// Source rows y0..y1 - 1 to full-resolution Y (and Cb, Cr) rows; row y
// lands at row y - y0 of each plane.
void convert(const Encoder_t *e, const ColourTables &t, const uint8_t *pixels, size_t stride, uint32_t channels,
             uint32_t y0, uint32_t y1, uint8_t *const *planes) {
    const uint32_t W = e->width;
    const bool chroma = e->componentCount == 3;
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *p = pixels + y * stride;
        const size_t at = size_t{y - y0} * W;
        uint8_t *py = planes[0] + at;
        if (channels == 1) {
            std::memcpy(py, p, W);
        } else if (!chroma) {
            // The first three bytes are taken as red, green and blue; stepping by `channels` skips
            // a fourth byte, so alpha has no effect.
            for (uint32_t x = 0; x < W; ++x, p += channels)
                py[x] = static_cast<uint8_t>((t.yr[p[0]] + t.yg[p[1]] + t.yb[p[2]]) >> 16);
        } else {
            uint8_t *pcb = planes[1] + at, *pcr = planes[2] + at;
            for (uint32_t x = 0; x < W; ++x, p += channels) {
                const uint8_t r = p[0], g = p[1], b = p[2];
                py[x] = static_cast<uint8_t>((t.yr[r] + t.yg[g] + t.yb[b]) >> 16);
                pcb[x] = static_cast<uint8_t>((t.cbr[r] + t.cbg[g] + t.half[b]) >> 16);
                pcr[x] = static_cast<uint8_t>((t.half[r] + t.crg[g] + t.crb[b]) >> 16);
            }
        }
    }
}

// Component rows rowFrom..rowTo - 1, downsampled from the full-resolution
// rows held in `src` from row srcY0 on, into `dst` (row rowFrom first),
// rows of whole blocks. Source indices are clamped to the picture; rows at
// or beyond the component's height repeat its last row.
void componentSamples(const Encoder_t *e, const Component_t &c, const uint8_t *src, uint32_t srcY0, uint8_t *dst,
                      uint32_t rowFrom, uint32_t rowTo) {
    const uint32_t W = e->width, H = e->height;
    const uint32_t he = e->maxH / c.h, ve = e->maxV / c.v;
    const size_t pw = size_t{c.widthInBlocks} * 8;
    // Clamping repeats the last column and row instead of reading past the plane. With W = 17 and
    // he = 2, sample 8 averages columns 16 and 17, and 17 is read as 16. The caller must hold
    // every clamped row in `src`, hence srcY0.
    const auto at = [&](uint64_t x, uint64_t y) {
        return src[size_t{(y < H ? y : H - 1) - srcY0} * W + (x < W ? x : W - 1)];
    };
    for (uint32_t y = rowFrom; y < rowTo; ++y) {
        uint8_t *out = dst + size_t{y - rowFrom} * pw;
        // The row copied has to be in this strip already. It is, because the strip starts at a
        // real block row, so rowFrom < c.height, and rows are filled in increasing order.
        if (y >= c.height) {
            std::memcpy(out, dst + size_t{c.height - 1 - rowFrom} * pw, pw);
        } else if (he == 1 && ve == 1) {
            const uint8_t *row = src + size_t{(y < H ? y : H - 1) - srcY0} * W;
            const size_t n = pw < W ? pw : W;
            std::memcpy(out, row, n);
            for (size_t x = n; x < pw; ++x) out[x] = row[W - 1];
        } else if (he == 2 && ve == 1) {
            // The rounding term alternates 0, 1 along the row so that halves do not all go the
            // same way: the pair 10, 11 gives 10 at an even x and 11 at an odd one.
            for (size_t x = 0; x < pw; ++x)
                out[x] = static_cast<uint8_t>((uint32_t{at(2 * x, y)} + at(2 * x + 1, y) + (x & 1)) >> 1);
        } else if (he == 2 && ve == 2) {
            // Same idea with terms 1 and 2: four samples adding up to 42 give 43 >> 2 = 10 at an
            // even x and 44 >> 2 = 11 at an odd one.
            const uint64_t y2 = 2 * uint64_t{y};
            for (size_t x = 0; x < pw; ++x)
                out[x] = static_cast<uint8_t>((uint32_t{at(2 * x, y2)} + at(2 * x + 1, y2) + at(2 * x, y2 + 1) +
                                               at(2 * x + 1, y2 + 1) + 1 + (x & 1)) >> 2);
        } else {
            // With the rows of SAMPLING this branch serves {1, 2} chroma: n is 2 and halves round
            // up, so 10 and 11 give 11.
            const uint32_t n = he * ve;
            for (size_t x = 0; x < pw; ++x) {
                uint32_t sum = 0;
                for (uint32_t j = 0; j < ve; ++j)
                    for (uint32_t i = 0; i < he; ++i) sum += at(x * he + i, uint64_t{y} * ve + j);
                out[x] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
}

// Block rows byFrom..byTo - 1 of a component; `samples` holds its sample
// rows from row 8 byFrom on.
void transform(const Encoder_t *e, Component_t &c, const uint8_t *samples, uint32_t byFrom, uint32_t byTo) {
    const KavCDct8x8_forwardFn forward = KavCDct8x8_selectedForward();
    const Divisor_t *div = e->divisor[c.quant];
    // The strip carries no stride of its own; this must stay the same row length that
    // componentSamples writes.
    const size_t pw = size_t{c.widthInBlocks} * 8;
    alignas(16) int16_t in[64];
    alignas(16) int16_t out[64];
    for (uint32_t by = byFrom; by < byTo; ++by) {
        for (uint32_t bx = 0; bx < c.blocksAcross; ++bx) {
            int16_t *block = c.coef + (size_t{by} * c.blocksAcross + bx) * 64;
            if (by < c.heightInBlocks && bx < c.widthInBlocks) {
                const uint8_t *s = samples + size_t{by - byFrom} * 8 * pw + size_t{bx} * 8;
                // Samples are shifted from 0..255 to -128..127 before the transform, as JPEG
                // requires.
                for (size_t r = 0; r < 8; ++r)
                    for (size_t k = 0; k < 8; ++k) in[r * 8 + k] = static_cast<int16_t>(s[r * pw + k] - 128);
                forward(in, out);
                for (int k = 0; k < 64; ++k) block[k] = quantise(out[k], div[k]);
                continue;
            }
            // Padding blocks hold no picture data. They get a DC value alone, chosen to cost few
            // bits, since DC is coded as a difference from the component's previous block.
            std::memset(block, 0, 64 * sizeof(int16_t));
            if (by < c.heightInBlocks) {
                // Blocks are filled left to right, so the value travels through several padding
                // blocks. bx is at least 1 here, because a component has at least one real block
                // across.
                block[0] = block[-64];  // the block to the left
            } else {
                // That block is the component's last one coded before this row of the MCU, so the
                // DC difference is 0. With h = 2, both bx = 2 and bx = 3 give col = 3. The row
                // above is complete by now, its own padding included.
                const size_t col = bx - bx % c.h + c.h - 1;  // the last block of the same MCU, one row up
                block[0] = c.coef[(size_t{by - 1} * c.blocksAcross + col) * 64];
            }
        }
    }
}

void writeDht(Writer_t *w, Huffman_t *h, int cls, int table) {
    putMarker(w, 0xC4);
    // 19 is the length field (2), the class and table byte (1) and the sixteen code counts.
    put2(w, 19 + h->count);
    putByte(w, static_cast<uint8_t>(cls * 16 + table));
    for (int l = 1; l <= 16; ++l) putByte(w, h->bits[l]);
    for (uint32_t i = 0; i < h->count; ++i) putByte(w, h->values[i]);
    h->sent = true;
}

// Writes everything ahead of the first scan: start marker, JFIF segment, ICC profile, quantisation
// tables and frame header. `wide` says per table whether its steps need two bytes, and it decides
// both the table format and the frame type.
void writeHeaders(Encoder_t *e, bool wide[2]) {
    Writer_t *w = &e->out;
    putMarker(w, 0xD8);
    static const uint8_t kJfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    for (uint8_t b : kJfif) putByte(w, b);
    const KavCMedia_JpegEncodeOptions_t &o = e->options;
    if (o.iccProfile != nullptr && o.iccProfileSize != 0) {
        // A 70000-byte profile makes two segments, of 65519 and 4481 bytes, numbered 1 and 2 of 2.
        // The count has to fit one byte, which the public encode function checks beforehand.
        const uint32_t n = ceilDiv(o.iccProfileSize, kIccChunk);
        for (uint32_t i = 1, done = 0; i <= n; ++i) {
            const uint32_t len = o.iccProfileSize - done < kIccChunk ? o.iccProfileSize - done : kIccChunk;
            putMarker(w, 0xE2);
            put2(w, len + 16);
            for (const char *t = "ICC_PROFILE"; *t; ++t) putByte(w, static_cast<uint8_t>(*t));
            putByte(w, 0);
            putByte(w, static_cast<uint8_t>(i));
            putByte(w, static_cast<uint8_t>(n));
            putBytes(w, o.iccProfile + done, len);
            done += len;
        }
    }
    bool written[2] = {false, false};
    for (uint32_t i = 0; i < e->componentCount; ++i) {
        const uint8_t t = e->comp[i].quant;
        // Cb and Cr refer to the same table, which is written once.
        if (written[t]) continue;
        written[t] = true;
        putMarker(w, 0xDB);
        // Two length bytes, one byte for precision and table number, then 64 steps of two bytes or
        // one: 131 or 67.
        put2(w, wide[t] ? 131 : 67);
        putByte(w, static_cast<uint8_t>((wide[t] ? 16 : 0) + t));
        for (int k = 0; k < 64; ++k) {
            // Steps are kept in natural order but the file wants zigzag order.
            const uint16_t q = e->quant[t][KAV_JPEG_ZIGZAG[k]];
            if (wide[t]) put2(w, q);
            else putByte(w, static_cast<uint8_t>(q));
        }
    }
    // Two-byte steps are not allowed in a baseline frame (0xC0), so a sequential picture that has
    // them is announced as extended (0xC1).
    putMarker(w, o.progressive ? 0xC2 : (wide[0] || wide[1]) ? 0xC1 : 0xC0);
    put2(w, 8 + 3 * e->componentCount);
    putByte(w, 8);
    put2(w, e->height);
    put2(w, e->width);
    putByte(w, static_cast<uint8_t>(e->componentCount));
    for (uint32_t i = 0; i < e->componentCount; ++i) {
        const Component_t &c = e->comp[i];
        putByte(w, c.id);
        putByte(w, static_cast<uint8_t>(c.h * 16 + c.v));
        putByte(w, c.quant);
    }
}

// One scan: tables (optimal ones after a statistics pass when asked), DRI,
// SOS and the coded data. False when a symbol had no code.
bool writeScan(Encoder_t *e, Coder_t *c, const Scan_t &s) {
    const KavCMedia_JpegEncodeOptions_t &o = e->options;
    uint64_t interval = o.restartInterval;
    // restartRows wins over restartInterval. The interval counts MCUs, and in a one-component scan
    // an MCU is a single real block: a 17-pixel-wide {2, 2} picture has 2 MCUs per row interleaved
    // but 3 in a luma scan.
    if (o.restartRows != 0)
        interval = uint64_t{o.restartRows} * (s.count == 1 ? e->comp[s.index[0]].widthInBlocks : e->mcusPerRow);
    // The DRI field has two bytes. After this cut the restarts need no longer fall at row ends.
    if (interval > 65535) interval = 65535;
    // A DC refinement scan (ah not 0) sends plain bits without Huffman codes, so it needs no DC
    // table.
    const bool useDc = s.ss == 0 && s.ah == 0;
    const bool useAc = s.se != 0;
    // Progressive scans get their own tables even without `optimize`, because the standard AC
    // tables have no codes for end-of-band runs. The counting pass must use the same scan and
    // interval as the writing pass below, or symbols could turn up that were never counted.
    if (o.optimize || o.progressive) {
        coderInit(c, e, &s, true, static_cast<uint32_t>(interval));
        runScan(c);
        bool doneDc[2] = {false, false}, doneAc[2] = {false, false};
        for (uint32_t i = 0; i < s.count; ++i) {
            const Component_t &comp = e->comp[s.index[i]];
            // Components sharing a table also share its counts, so one table is built for both
            // chroma components.
            if (useDc && !doneDc[comp.dcTable]) {
                optimalTable(&e->dc[comp.dcTable], c->dcCounts[comp.dcTable]);
                doneDc[comp.dcTable] = true;
            }
            if (useAc && !doneAc[comp.acTable]) {
                optimalTable(&e->ac[comp.acTable], c->acCounts[comp.acTable]);
                doneAc[comp.acTable] = true;
            }
        }
    }
    Writer_t *w = &e->out;
    for (uint32_t i = 0; i < s.count; ++i) {
        const Component_t &comp = e->comp[s.index[i]];
        if (useDc && !e->dc[comp.dcTable].sent) writeDht(w, &e->dc[comp.dcTable], 0, comp.dcTable);
        if (useAc && !e->ac[comp.acTable].sent) writeDht(w, &e->ac[comp.acTable], 1, comp.acTable);
    }
    // A DRI stays in force until the next one, so it is written just when the interval changes.
    // lastDri starts at 0, so a picture without restarts gets none; with restartRows, interleaved
    // and one-component scans may differ.
    if (interval != e->lastDri) {
        putMarker(w, 0xDD);
        put2(w, 4);
        put2(w, static_cast<uint32_t>(interval));
        e->lastDri = static_cast<uint32_t>(interval);
    }
    putMarker(w, 0xDA);
    put2(w, 6 + 2 * s.count);
    putByte(w, static_cast<uint8_t>(s.count));
    for (uint32_t i = 0; i < s.count; ++i) {
        const Component_t &comp = e->comp[s.index[i]];
        putByte(w, comp.id);
        // The selector of a table this scan does not use is written as 0.
        putByte(w, static_cast<uint8_t>((useDc ? comp.dcTable * 16 : 0) + (useAc ? comp.acTable : 0)));
    }
    putByte(w, s.ss);
    putByte(w, s.se);
    putByte(w, static_cast<uint8_t>(s.ah * 16 + s.al));
    coderInit(c, e, &s, false, static_cast<uint32_t>(interval));
    runScan(c);
    // The last partial byte has to be out before another marker follows.
    flushBits(c);
    return !c->failed;
}

// Runs the whole encoding: tables and layout first, then all coefficients, then headers and scans.
// Work buffers are freed here on every return; the coefficients and the output belong to the
// encoder record and are freed or handed on by the caller.
kav_c_status_t encodeWith(Encoder_t *e, Coder_t *c, const uint8_t *pixels, size_t stride, uint32_t channels) {
    makeQuant(e);
    layout(e, channels);
    for (int t = 0; t < 2; ++t) {
        standardTable(&e->dc[t], false, t == 1);
        standardTable(&e->ac[t], true, t == 1);
    }
    // One row of MCUs at a time: its full-resolution rows, then each
    // component's samples and blocks. Only the coefficients are kept whole
    // (the scans read them several times); the strips are reused.
    const uint32_t band = 8 * e->maxV;
    uint8_t *planes[3] = {nullptr, nullptr, nullptr};
    uint8_t *strips[3] = {nullptr, nullptr, nullptr};
    ColourTables *tables = static_cast<ColourTables *>(kav_mem_alloc(sizeof(ColourTables)));
    // Set up before the first check, with every pointer starting null, so a return after a failed
    // allocation releases just what was obtained.
    auto freeWork = kav::scope_exit([&] {
        for (uint32_t i = 0; i < 3; ++i) {
            kav_mem_free(planes[i]);
            kav_mem_free(strips[i]);
        }
        kav_mem_free(tables);
    });
    if (tables == nullptr) return KAV_MEM_ERR;
    makeColourTables(tables);
    for (uint32_t i = 0; i < e->componentCount; ++i) {
        Component_t &comp = e->comp[i];
        // Chroma planes are full size too, since convert writes one sample per pixel and
        // componentSamples reduces them afterwards.
        planes[i] = static_cast<uint8_t *>(kav_mem_alloc(size_t{e->width} * band));
        strips[i] = static_cast<uint8_t *>(kav_mem_alloc(size_t{comp.widthInBlocks} * 64 * comp.v));
        // The bulk of the memory: a 10000 x 10000 picture without subsampling takes 200,000,000
        // bytes for each component.
        comp.coef = static_cast<int16_t *>(kav_mem_alloc(size_t{comp.blocksAcross} * comp.blocksDown * 64 * sizeof(int16_t)));
        if (planes[i] == nullptr || strips[i] == nullptr || comp.coef == nullptr) return KAV_MEM_ERR;
    }
    for (uint32_t my = 0; my < e->mcuRows; ++my) {
        const uint32_t y0 = my * band, y1 = y0 + band < e->height ? y0 + band : e->height;
        convert(e, *tables, pixels, stride, channels, y0, y1, planes);
        for (uint32_t i = 0; i < e->componentCount; ++i) {
            Component_t &comp = e->comp[i];
            const uint32_t byFrom = my * comp.v, byTo = byFrom + comp.v;
            // The last MCU row may reach below the picture. With height 17 at {2, 2}, the second
            // row covers luma block rows 2 and 3 but just row 2 is real; transform makes row 3
            // from padding.
            const uint32_t realTo = byTo < comp.heightInBlocks ? byTo : comp.heightInBlocks;
            if (byFrom < realTo) componentSamples(e, comp, planes[i], y0, strips[i], byFrom * 8, realTo * 8);
            transform(e, comp, strips[i], byFrom, byTo < comp.blocksDown ? byTo : comp.blocksDown);
        }
    }
    // With the `baseline` option no step exceeds 255 and both flags stay false.
    bool wide[2] = {false, false};
    for (int t = 0; t < 2; ++t)
        for (uint16_t q : e->quant[t]) wide[t] = wide[t] || q > 255;
    writeHeaders(e, wide);
    const Scan_t sequential = {e->componentCount, {0, 1, 2, 0}, 0, 63, 0, 0};
    const Scan_t *scans = &sequential;
    size_t scanCount = 1;
    if (e->options.progressive) {
        scans = e->componentCount == 3 ? kProgressive3 : kProgressive1;
        scanCount = e->componentCount == 3 ? sizeof kProgressive3 / sizeof *kProgressive3
                                           : sizeof kProgressive1 / sizeof *kProgressive1;
    }
    for (size_t i = 0; i < scanCount; ++i) {
        // The partial stream is not handed out: the caller's clean-up frees it and its outputs
        // stay null and 0.
        if (!writeScan(e, c, scans[i])) {
            putMarker(&e->out, 0xD9);
            return KAV_PARAM_ERR;
        }
    }
    putMarker(&e->out, 0xD9);
    // The put functions report nothing, so a failed write is noticed here, once, after the last
    // marker.
    if (e->out.failed || e->out.length >= kMaxOutput) return KAV_MEM_ERR;
    return KAV_OK;
}

}  // namespace

// Null is ignored. The encode function uses these same values when it is given no options.
void KavCMedia_JpegEncoder_defaults(KavCMedia_JpegEncodeOptions_t *options) {
    if (options == nullptr) return;
    options->quality = 90;
    options->sampling = KAV_MEDIA_JPEG_SAMPLING_420;
    options->optimize = false;
    options->progressive = false;
    options->baseline = true;
    options->restartInterval = 0;
    options->restartRows = 0;
    options->iccProfile = nullptr;
    options->iccProfileSize = 0;
}

// Checks the arguments, owns the encoder and coder records and passes the finished stream to the
// caller. The outputs are cleared first, so each failure leaves a null pointer (and size 0 if
// outSize is given).
kav_c_status_t KavCMedia_JpegEncoder_encode(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t channels,
                                            size_t stride, const KavCMedia_JpegEncodeOptions_t *options,
                                            uint8_t **outData, size_t *outSize) {
    if (outData == nullptr) {
        if (outSize != nullptr) *outSize = 0;
        return KAV_PARAM_ERR;
    }
    *outData = nullptr;
    if (outSize == nullptr) return KAV_PARAM_ERR;
    *outSize = 0;
    // 65535 is the largest side the two-byte fields of the frame header can hold.
    if (pixels == nullptr || width < 1 || width > 65535 || height < 1 || height > 65535) return KAV_PARAM_ERR;
    if (channels != 1 && channels != 3 && channels != 4) return KAV_PARAM_ERR;
    if (stride < size_t{width} * channels) return KAV_PARAM_ERR;
    // The encoder's own limit, like the decoder's: planes and coefficients of
    // larger pictures would take gigabytes.
    if (uint64_t{width} * height > kMaxPixels) return KAV_PARAM_ERR;
    KavCMedia_JpegEncodeOptions_t o;
    if (options != nullptr) o = *options;
    else KavCMedia_JpegEncoder_defaults(&o);
    // Also protects later steps: makeQuant divides by quality, and layout indexes SAMPLING with
    // the sampling value.
    if (o.quality < 1 || o.quality > 100 || o.sampling > KAV_MEDIA_JPEG_SAMPLING_GRAY) return KAV_PARAM_ERR;
    // One-byte sequence numbers: at most 255 APP2 segments.
    if (o.iccProfile != nullptr && ceilDiv(o.iccProfileSize, kIccChunk) > 255) return KAV_PARAM_ERR;

    Encoder_t *e = static_cast<Encoder_t *>(kav_mem_alloc(sizeof(Encoder_t)));
    Coder_t *c = static_cast<Coder_t *>(kav_mem_alloc(sizeof(Coder_t)));
    auto freeAll = kav::scope_exit([&] {
        if (e != nullptr) {
            for (Component_t &comp : e->comp) kav_mem_free(comp.coef);
            kav_mem_free(e->out.data);
        }
        kav_mem_free(e);
        kav_mem_free(c);
    });
    // Must come before the return below: if only the coder allocation failed, the clean-up still
    // reads the coefficient and output pointers of `e`, which have to be null by then.
    if (e != nullptr) std::memset(e, 0, sizeof *e);
    if (e == nullptr || c == nullptr) return KAV_MEM_ERR;
    e->options = o;
    e->width = width;
    e->height = height;
    const kav_c_status_t st = encodeWith(e, c, pixels, stride, channels);
    if (st != KAV_OK) return st;
    *outData = e->out.data;
    *outSize = e->out.length;
    // The buffer now belongs to the caller; without this the clean-up would free it on return.
    e->out.data = nullptr;
    return KAV_OK;
}
