// kavCMedia/image/jpeg/KavCMediaJpegSource.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegSource.h"

#include "kavCCoreLib/io/KavCStream.h"

#include <cstring>

// Feeds JPEG bytes from memory or a stream through one window, and turns entropy-coded bytes into
// a bit accumulator. Unread bytes lie between pos and len; when a stream's window runs short, fill
// moves them to the front and reads more, while a memory source has its whole data as the window
// and is at its end from the start. The bit reader drops stuffed zeros and stops in front of a
// marker, leaving it unread for the marker parser. Source and bit reader both need their init
// before use.
void KavCMedia_JpegSource_initMemory(KavCMedia_JpegSource_t *src, const uint8_t *data, uint32_t size) {
    src->stream = nullptr;
    src->window = data;
    src->capacity = size;
    src->pos = 0;
    src->len = size;
    src->atEnd = true;
    src->error = false;
    src->consumed = 0;
}

// The window starts empty, so the first access triggers a read. The buffer is the caller's and has
// to stay valid as long as the source is used.
void KavCMedia_JpegSource_initStream(KavCMedia_JpegSource_t *src, void *stream, uint8_t *window, uint32_t capacity) {
    src->stream = stream;
    src->window = window;
    src->capacity = capacity;
    src->pos = 0;
    src->len = 0;
    src->atEnd = false;
    src->error = false;
    src->consumed = 0;
}

// Returns the bytes available, which may be fewer than need at the end, after an error or when
// need exceeds the capacity. Pointers into the window are stale afterwards, because unread bytes
// may have moved.
uint32_t KavCMedia_JpegSource_fill(KavCMedia_JpegSource_t *src, uint32_t need) {
    uint32_t have = src->len - src->pos;
    if (have >= need || src->atEnd || src->error || src->stream == nullptr) return have;
    // A stream source owns its window (initStream took it writable).
    uint8_t *window = const_cast<uint8_t *>(src->window);
    if (src->pos != 0) {
        std::memmove(window, window + src->pos, have);
        src->pos = 0;
        src->len = have;
    }
    while (src->len < src->capacity && src->len < need) {
        const uint32_t room = src->capacity - src->len;
        // The stream takes a signed 32-bit count, so larger requests are cut to 2^30 bytes.
        const int32_t ask = room > 0x40000000u ? 0x40000000 : static_cast<int32_t>(room);
        const int32_t got = KavCStream_read(src->stream, window + src->len, ask);
        // Bytes read before the error stay available; only further reading stops.
        if (got < 0) {
            src->atEnd = true;
            src->error = true;
            break;
        }
        if (got == 0) {
            src->atEnd = true;
            break;
        }
        src->len += static_cast<uint32_t>(got > ask ? ask : got);
    }
    return src->len - src->pos;
}

// Works in window-sized pieces, so count may exceed the capacity. On false, the bytes that were
// available have already been copied and consumed.
bool KavCMedia_JpegSource_readBytes(KavCMedia_JpegSource_t *src, uint8_t *out, uint32_t count) {
    while (count > 0) {
        uint32_t have = src->len - src->pos;
        if (have == 0 && (have = KavCMedia_JpegSource_fill(src, 1)) == 0) return false;
        const uint32_t n = have < count ? have : count;
        std::memcpy(out, src->window + src->pos, n);
        src->pos += n;
        src->consumed += n;
        out += n;
        count -= n;
    }
    return true;
}

bool KavCMedia_JpegSource_skip(KavCMedia_JpegSource_t *src, uint32_t count) {
    while (count > 0) {
        uint32_t have = src->len - src->pos;
        if (have == 0 && (have = KavCMedia_JpegSource_fill(src, 1)) == 0) return false;
        const uint32_t n = have < count ? have : count;
        src->pos += n;
        src->consumed += n;
        count -= n;
    }
    return true;
}

void KavCMedia_JpegBitReader_init(KavCMedia_JpegBitReader_t *br, KavCMedia_JpegSource_t *src) {
    br->src = src;
    br->acc = 0;
    br->bits = 0;
    br->marker = 0;
    br->zeroBytes = 0;
}

// The count argument is ignored: it fills until more than 56 bits are held. The next bit is the
// accumulator's top one, so with 12 bits held a new byte is shifted by 44 to sit right below them.
void KavCMedia_JpegBitReader_fillSlow(KavCMedia_JpegBitReader_t *br, int) {
    KavCMedia_JpegSource_t *src = br->src;
    while (br->bits <= 56) {
        if (br->marker != 0) {
            // Zero bits past a marker or the end (the accumulator's low bits are zero already).
            while (br->bits <= 56) {
                br->bits += 8;
                // Counts the padding bytes, which keeps them distinguishable from real data.
                br->zeroBytes++;
            }
            return;
        }
        if (KavCMedia_JpegBitReader_fillWord(br)) return;
        // Plain bytes straight from the window.
        while (br->bits <= 56 && src->pos < src->len && src->window[src->pos] != 0xFF) {
            br->acc |= static_cast<uint64_t>(src->window[src->pos++]) << (56 - br->bits);
            br->bits += 8;
            src->consumed++;
        }
        if (br->bits > 56) return;
        const int b = KavCMedia_JpegSource_peek(src);
        if (b < 0) {
            br->marker = -1;
            continue;
        }
        if (b != 0xFF) continue;  // refilled: the fast path takes it
        const int next = KavCMedia_JpegSource_peekSecond(src);
        if (next < 0) {
            br->marker = -1;  // a lone 0xFF at the end stays unread
            continue;
        }
        if (next == 0x00) {
            // FF 00 stands for one data byte 0xFF, so two bytes are consumed and eight bits added.
            src->pos += 2;
            src->consumed += 2;
            br->acc |= static_cast<uint64_t>(0xFF) << (56 - br->bits);
            br->bits += 8;
        } else if (next == 0xFF) {
            src->pos++;  // a fill byte
            src->consumed++;
        } else {
            // The marker is only noted, with its two bytes still in the source; the next round
            // pads with zeros.
            br->marker = next;
        }
    }
}

// Drops the held bits and the noted marker without moving the source. Real bytes already in the
// accumulator are lost, but a marker that stopped the filling can still be read from the source.
void KavCMedia_JpegBitReader_alignToMarker(KavCMedia_JpegBitReader_t *br) {
    br->acc = 0;
    br->bits = 0;
    br->marker = 0;
    br->zeroBytes = 0;
}
