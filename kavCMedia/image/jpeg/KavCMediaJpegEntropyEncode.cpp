// kavCMedia/image/jpeg/KavCMediaJpegEntropyEncode.cpp
// The entropy-coded data of one scan (T.81 Annexes F and G) and the
// optimal tables of Annex K.2.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder_internal.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegHuffman.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegTables.h"

#include <cstring>

namespace kav::jpegenc {

namespace {

// Number of bits of a magnitude (0 for 0).
inline int bitsOf(uint32_t m) { return m == 0 ? 0 : 32 - __builtin_clz(m); }

// At least doubles the buffer so that byte-by-byte appends stay cheap, and goes on doubling until
// `need` more bytes fit. When the reallocation fails, `data` and `capacity` keep their old values
// and only `failed` is set.
bool grow(Writer_t *w, size_t need = 1) {
    size_t want = w->length < 2048 ? 4096 : w->length * 2;
    while (want - w->length < need) want *= 2;
    uint8_t *p = static_cast<uint8_t *>(kav_mem_realloc(w->data, want));
    if (p == nullptr) {
        w->failed = true;
        return false;
    }
    w->data = p;
    w->capacity = want;
    return true;
}

// The gathering and the writing pass share this path: one counts the symbol, the other sends its
// code. A size of 0 means the table has no code for it, so the coder is marked as failed and
// nothing is written.
inline void symbol(Coder_t *c, bool ac, int table, uint32_t s) {
    if (c->gather) {
        ++(ac ? c->acCounts : c->dcCounts)[table][s];
        return;
    }
    const Huffman_t &h = ac ? c->e->ac[table] : c->e->dc[table];
    if (h.size[s] == 0) {
        c->failed = true;
        return;
    }
    putBits(c, h.code[s], h.size[s]);
}

// Sends the bit length of the difference as a symbol, then that many extra bits. Negative values
// go out as diff - 1 cut to n bits: 3 gives n = 2 and bits 11, -3 gives n = 2 and bits 00. Zero
// has no extra bits.
inline void dcDifference(Coder_t *c, int table, int32_t diff) {
    const uint32_t m = static_cast<uint32_t>(diff < 0 ? -diff : diff);
    const int n = bitsOf(m);
    symbol(c, false, table, static_cast<uint32_t>(n));
    if (!c->gather && n > 0) putBits(c, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), n);
}

void sequentialBlock(Coder_t *c, const int16_t *block, uint32_t i, int dcTable, int acTable) {
    dcDifference(c, dcTable, block[0] - c->lastDc[i]);
    c->lastDc[i] = block[0];
    uint32_t r = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t v = block[KAV_JPEG_ZIGZAG[k]];
        if (v == 0) {
            ++r;
            continue;
        }
        // One symbol holds a run of at most 15, so longer runs first send 0xF0 for each sixteen
        // zeros. Twenty zeros before a 5 become 0xF0, then 0x43 (run 4, 3 bits).
        while (r > 15) {
            symbol(c, true, acTable, 0xF0);
            r -= 16;
        }
        const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
        const int n = bitsOf(m);
        symbol(c, true, acTable, r * 16 + static_cast<uint32_t>(n));
        if (!c->gather) putBits(c, static_cast<uint32_t>(v < 0 ? v - 1 : v), n);
        r = 0;
    }
    // Zeros at the end cost a single end-of-block symbol, never 0xF0s. A block whose last
    // coefficient is non-zero gets none.
    if (r > 0) symbol(c, true, acTable, 0x00);
}

// Sends the pending run of ended blocks: the symbol holds the exponent, the extra bits the
// remainder. A run of 5 gives n = 2, symbol 0x20 and bits 01. The correction bits saved by those
// blocks must follow directly. Gathering clears the same state, so both passes break runs at the
// same places.
void emitEobrun(Coder_t *c) {
    if (c->eobrun == 0) return;
    const int n = bitsOf(c->eobrun) - 1;
    symbol(c, true, c->acTable, static_cast<uint32_t>(n) * 16);
    if (!c->gather && n > 0) putBits(c, c->eobrun, n);
    c->eobrun = 0;
    if (!c->gather)
        for (uint32_t k = 0; k < c->be; ++k) putBits(c, c->corr[k], 1);
    c->be = 0;
}

void acFirstBlock(Coder_t *c, const int16_t *block) {
    const Scan_t &s = *c->scan;
    uint32_t r = 0;
    for (uint32_t k = s.ss; k <= s.se; ++k) {
        const int32_t v = block[KAV_JPEG_ZIGZAG[k]];
        // The shift is applied to the magnitude, so it rounds towards zero: -5 with al = 1 becomes
        // -2. Coefficients that vanish here count as zeros of the run.
        const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v) >> s.al;
        if (m == 0) {
            ++r;
            continue;
        }
        // Earlier blocks' run has to be sent before this block's first symbol, as the decoder
        // reads them in that order.
        emitEobrun(c);
        while (r > 15) {
            symbol(c, true, c->acTable, 0xF0);
            r -= 16;
        }
        const int n = bitsOf(m);
        symbol(c, true, c->acTable, r * 16 + static_cast<uint32_t>(n));
        if (!c->gather) putBits(c, v < 0 ? ~m : m, n);
        r = 0;
    }
    // A block that ends in zeros only lengthens the run. It is sent at 32767, the longest run the
    // symbols can express (exponent 14).
    if (r > 0 && ++c->eobrun == 0x7FFF) emitEobrun(c);
}

void acRefineBlock(Coder_t *c, const int16_t *block) {
    const Scan_t &s = *c->scan;
    uint32_t a[64];
    uint32_t eob = 0;
    for (uint32_t k = s.ss; k <= s.se; ++k) {
        const int32_t v = block[KAV_JPEG_ZIGZAG[k]];
        a[k] = static_cast<uint32_t>(v < 0 ? -v : v) >> s.al;
        // Magnitude 1 after the shift means the coefficient first becomes non-zero in this scan;
        // `eob` ends up at the last such position.
        if (a[k] == 1) eob = k;
    }
    // This block's correction bits are stored behind those of the pending run, which end at `be`.
    // emitEobrun sends only the first `be` bits, so these can still be read from `brStart`
    // afterwards; once sent, the buffer is filled from 0 again.
    uint32_t r = 0, br = 0, brStart = c->be;
    const auto sendBuffered = [&] {
        if (!c->gather)
            for (uint32_t k = 0; k < br; ++k) putBits(c, c->corr[brStart + k], 1);
        br = 0;
        brStart = 0;
    };
    for (uint32_t k = s.ss; k <= s.se; ++k) {
        if (a[k] == 0) {
            ++r;
            continue;
        }
        // Past `eob` no new coefficient follows, so the remaining zeros are left to the
        // end-of-block run instead of costing 0xF0s.
        while (r > 15 && k <= eob) {
            emitEobrun(c);
            symbol(c, true, c->acTable, 0xF0);
            sendBuffered();
            r -= 16;
        }
        // Already non-zero in an earlier scan: just its next bit is needed, held back until the
        // symbol that covers this position has been sent. It does not interrupt the zero run.
        if (a[k] > 1) {
            c->corr[brStart + br] = static_cast<uint8_t>(a[k] & 1);
            ++br;
            continue;
        }
        emitEobrun(c);
        // The size is always 1 here, so the extra bit carries just the sign, 1 for positive. The
        // held-back correction bits come after it.
        symbol(c, true, c->acTable, r * 16 + 1);
        if (!c->gather) putBits(c, block[KAV_JPEG_ZIGZAG[k]] >= 0 ? 1u : 0u, 1);
        sendBuffered();
        r = 0;
    }
    if (r > 0 || br > 0) {
        ++c->eobrun;
        c->be += br;
        // `be` is also kept while gathering, so this limit splits the runs alike in both passes
        // and the counted symbols match the written ones.
        if (c->eobrun == 0x7FFF || c->be > kCorrLimit) emitEobrun(c);
    }
}

void codeBlock(Coder_t *c, const int16_t *block, uint32_t i) {
    const Scan_t &s = *c->scan;
    const Component_t &comp = c->e->comp[s.index[i]];
    if (!c->progressive) {
        sequentialBlock(c, block, i, comp.dcTable, comp.acTable);
    } else if (s.ss == 0) {
        if (s.ah == 0) {
            // DC uses an arithmetic shift, unlike the AC magnitudes: -5 >> 1 is -3. The refinement
            // scan then appends the low bit, 1, and the decoder gets -3 * 2 + 1 = -5.
            const int32_t value = block[0] >> s.al;
            dcDifference(c, comp.dcTable, value - c->lastDc[i]);
            c->lastDc[i] = value;
        } else if (!c->gather) {
            // A DC refinement is one raw bit without a symbol, so there is nothing to count when
            // gathering.
            putBits(c, static_cast<uint32_t>(block[0] >> s.al) & 1u, 1);
        }
    } else if (s.ah == 0) {
        acFirstBlock(c, block);
    } else {
        acRefineBlock(c, block);
    }
}

// Pending runs must be sent and the bits padded to a whole byte before the marker. Gathering
// writes nothing but still resets the predictions, or its DC statistics would differ from the
// coded data.
void restart(Coder_t *c) {
    if (c->progressive) emitEobrun(c);
    if (!c->gather) {
        flushBits(c);
        putMarker(&c->e->out, static_cast<uint8_t>(0xD0 + c->next));
    }
    if (c->scan->ss == 0) {
        for (int32_t &d : c->lastDc) d = 0;
    } else {
        c->eobrun = 0;
        c->be = 0;
    }
}

// Before each MCU: a restart when the interval is used up.
inline void mcuStart(Coder_t *c) {
    if (c->interval == 0) return;
    // Testing before an MCU rather than after it means no marker follows the last one. The marker
    // number cycles through 0 to 7.
    if (c->toGo == 0) {
        restart(c);
        c->next = (c->next + 1) & 7;
        c->toGo = c->interval;
    }
    --c->toGo;
}

}  // namespace

void putByte(Writer_t *w, uint8_t b) {
    if (w->failed) return;
    if (w->length == w->capacity && !grow(w)) return;
    w->data[w->length++] = b;
}

void putBytes(Writer_t *w, const uint8_t *p, size_t n) {
    if (w->failed) return;
    if (n > w->capacity - w->length && !grow(w, n)) return;
    std::memcpy(w->data + w->length, p, n);
    w->length += n;
}

void put2(Writer_t *w, uint32_t v) {
    uint8_t b[2];
    kav_store_be16(b, static_cast<uint16_t>(v));
    putBytes(w, b, sizeof b);
}

void putMarker(Writer_t *w, uint8_t m) {
    putByte(w, 0xFF);
    putByte(w, m);
}

void putBits(Coder_t *c, uint32_t code, int size) {
    Writer_t *w = &c->e->out;
    // At most 7 pending bits plus 16 new ones: the 32-bit buffer holds them.
    w->bits = (w->bits << size) | (code & ((1u << size) - 1));
    w->count += size;
    while (w->count >= 8) {
        w->count -= 8;
        const uint8_t b = static_cast<uint8_t>(w->bits >> w->count);
        // Room for two bytes is checked at once because an 0xFF is followed by a stuffed 0, which
        // keeps it from being read as a marker. Otherwise putByte grows the buffer.
        if (w->length + 2 <= w->capacity) {
            w->data[w->length++] = b;
            if (b == 0xFF) w->data[w->length++] = 0;
        } else {
            putByte(w, b);
            if (b == 0xFF) putByte(w, 0);
        }
    }
    w->bits &= (1u << w->count) - 1;
}

void flushBits(Coder_t *c) {
    // Seven ones complete any partial byte; what is left over is dropped. With 3 bits pending, 5
    // ones fill the byte and 2 go; with none pending, nothing is written.
    putBits(c, 0x7F, 7);
    c->e->out.bits = 0;
    c->e->out.count = 0;
}

// Codes of one length are consecutive, and moving to the next length appends a zero bit. Two codes
// of length 2 and one of length 3 become 00, 01 and 100. `bits`, `values` and `count` must be set
// beforehand.
void deriveCodes(Huffman_t *h) {
    std::memset(h->size, 0, sizeof h->size);
    uint32_t code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (uint32_t i = 0; i < h->bits[l] && k < h->count; ++i, ++k) {
            h->code[h->values[k]] = static_cast<uint16_t>(code);
            h->size[h->values[k]] = static_cast<uint8_t>(l);
            ++code;
        }
        code <<= 1;
    }
}

void standardTable(Huffman_t *h, bool ac, bool chrominance) {
    std::memset(h, 0, sizeof *h);
    const uint8_t *bits = nullptr, *values = nullptr;
    uint32_t count = 0;
    KavCMedia_JpegHuffman_standard(ac, chrominance, &bits, &values, &count);
    std::memcpy(h->bits + 1, bits, 16);
    std::memcpy(h->values, values, count);
    h->count = count;
    deriveCodes(h);
}

void optimalTable(Huffman_t *h, const uint32_t *counts) {
    // Counts stay far below the merge mark for the pictures the encoder
    // takes, but merged entries are skipped by their flag, never by value.
    uint64_t freq[257];
    bool merged[257] = {};
    int codesize[257] = {};
    int others[257];
    for (int i = 0; i < 256; ++i) freq[i] = counts[i];
    freq[256] = 1;  // keeps every real symbol off the all-ones code
    for (int &o : others) o = -1;
    for (;;) {
        int c1 = -1, c2 = -1;
        uint64_t v1 = UINT64_MAX, v2 = UINT64_MAX;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] == 0 || merged[i]) continue;
            if (freq[i] <= v1) {  // ties go to the larger symbol
                v2 = v1;
                c2 = c1;
                v1 = freq[i];
                c1 = i;
            } else if (freq[i] <= v2) {
                v2 = freq[i];
                c2 = i;
            }
        }
        if (c2 < 0) break;
        // The smallest is c1, the next c2: as in Annex K.2, c1 takes both.
        freq[c1] += freq[c2];
        merged[c2] = true;
        // `others` links the symbols of one subtree. Every member of both chains moves one level
        // deeper, and c2's chain is hung on the end of c1's.
        for (int k = c1;; k = others[k]) {
            ++codesize[k];
            if (others[k] < 0) {
                others[k] = c2;
                break;
            }
        }
        for (int k = c2; k >= 0; k = others[k]) ++codesize[k];
    }
    uint32_t bits[33] = {};
    for (int i = 0; i <= 256; ++i)
        if (codesize[i] > 0) ++bits[codesize[i] > 32 ? 32 : codesize[i]];
    // JPEG codes have at most 16 bits. Two codes of length i are removed: one takes over their
    // shared prefix at i - 1, the other pairs up with a shorter code from length j, both now at j
    // + 1. The number of codes is unchanged.
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (j > 0 && bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int last = 16;
    while (last > 0 && bits[last] == 0) --last;
    if (last > 0) --bits[last];  // the pseudo-symbol's code
    std::memset(h, 0, sizeof *h);
    uint32_t total = 0;
    for (int l = 1; l <= 16; ++l) {
        h->bits[l] = static_cast<uint8_t>(bits[l]);
        total += bits[l];
    }
    h->count = total;
    uint32_t k = 0;
    // Symbols are listed by their length before the limiting, up to 32, so the rarer ones still
    // receive the longer codes.
    for (int l = 1; l <= 32 && k < total; ++l)
        for (int s = 0; s < 256 && k < total; ++s)
            if (codesize[s] == l) h->values[k++] = static_cast<uint8_t>(s);
    deriveCodes(h);
}

void coderInit(Coder_t *c, Encoder_t *e, const Scan_t *scan, bool gather, uint32_t interval) {
    std::memset(c, 0, sizeof *c);
    c->e = e;
    c->scan = scan;
    c->gather = gather;
    c->progressive = e->options.progressive;
    c->interval = interval;
    c->toGo = interval;
    c->acTable = e->comp[scan->index[0]].acTable;
}

void runScan(Coder_t *c) {
    const Scan_t &s = *c->scan;
    Encoder_t *e = c->e;
    // With a single component each block is its own MCU: the blocks that merely complete MCUs are
    // skipped, though rows are still `blocksAcross` apart, and the restart interval counts blocks.
    if (s.count == 1) {
        const Component_t &comp = e->comp[s.index[0]];
        for (uint32_t y = 0; y < comp.heightInBlocks; ++y)
            for (uint32_t x = 0; x < comp.widthInBlocks; ++x) {
                mcuStart(c);
                codeBlock(c, comp.coef + (size_t{y} * comp.blocksAcross + x) * 64, 0);
            }
    } else {
        for (uint32_t my = 0; my < e->mcuRows; ++my)
            for (uint32_t mx = 0; mx < e->mcusPerRow; ++mx) {
                mcuStart(c);
                for (uint32_t i = 0; i < s.count; ++i) {
                    const Component_t &comp = e->comp[s.index[i]];
                    for (uint32_t by = 0; by < comp.v; ++by)
                        for (uint32_t bx = 0; bx < comp.h; ++bx) {
                            const size_t row = size_t{my} * comp.v + by, col = size_t{mx} * comp.h + bx;
                            codeBlock(c, comp.coef + (row * comp.blocksAcross + col) * 64, i);
                        }
                }
            }
    }
    if (c->progressive) emitEobrun(c);
}

// Replaces division by a multiplication and a shift. `q` must not be 0, since the leading-zero
// count needs a set bit. For q = 3, d = 24, r = 20 and 2^20 / 24 = 43690 remainder 16; that is
// above 12, so the reciprocal rounds up to 43691. An input of 36 gives (36 + 12) * 43691 >> 20 =
// 2.
Divisor_t divisorFor(uint32_t q) {
    const uint32_t d = 8 * q;
    const int b = 31 - __builtin_clz(d);
    int r = 16 + b;
    uint64_t fq = (uint64_t{1} << r) / d;
    const uint64_t fr = (uint64_t{1} << r) % d;
    uint32_t c = d / 2;
    // For a power of two the quotient is 65536, too large for 16 bits, so it is halved along with
    // the shift.
    if (fr == 0) {
        fq /= 2;
        --r;
    } else if (fr <= c) {
        // The reciprocal was rounded down here, so the correction is raised by one to make up for
        // it.
        ++c;
    } else {
        ++fq;
    }
    return Divisor_t{static_cast<uint16_t>(fq), static_cast<uint16_t>(c), static_cast<uint8_t>(r)};
}

}  // namespace kav::jpegenc
