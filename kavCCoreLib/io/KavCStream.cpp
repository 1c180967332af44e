// kavCCoreLib/io/KavCStream.cpp
#include "kavCCoreLib/io/KavCStream.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// Carries out the stream calls. The fronts look up the operations table in the stream's header,
// check that the slot is filled and, for data and position calls, that the stream is open, then
// dispatch. Typed values, whole reads and searches are built on those fronts, and the copies on
// them or on callbacks, so they work with any stream kind that fills the slots they need. The raw
// stream at the end is one such kind: its table forwards to `base` through the same fronts and
// counts the bytes that pass. A layered stream must be given its base before data can move.
constexpr int32_t kCopyChunk = 16384;
// The largest single read KavCStream_readAll asks for, and the room its growing buffer keeps ahead
// of each read.
constexpr int32_t kReadAllChunk = 1048576;
// A pattern must be shorter than the window: after a pattern's length of old bytes is kept, at
// least one new byte must fit (1024 - 1023 = 1) or the search could not advance.
constexpr int32_t kFindWindow = 1024;

// The cast holds only because a stream record begins with its kav_c_stream header. A null stream
// gives a null table, so callers need one check for both.
kav_c_stream_vtbl *tableOf(void *stream) {
    return stream == nullptr ? nullptr : static_cast<kav_c_stream *>(stream)->vtbl;
}

// A stream kind without an is_open slot counts as closed, so reads, writes and seeks on it are
// refused.
bool streamIsOpen(void *stream) {
    kav_c_stream_vtbl *t = tableOf(stream);
    return t != nullptr && t->is_open != nullptr && t->is_open(stream) == KAV_OK;
}

// The lowest byte goes first whatever the machine's own order: 0x1234 as two bytes is sent as 34
// 12. `bytes` must not exceed the 8 bytes of buf. A partial write is an error, though some bytes
// may already have gone out.
int32_t writeLittleEndian(void *stream, uint64_t value, int32_t bytes) {
    uint8_t buf[8];
    for (int32_t i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(value >> (8 * i));
    return KavCStream_write(stream, buf, bytes) == bytes ? KAV_OK : KAV_IO_ERR;
}

// One read may deliver less than asked, so this repeats until len bytes are in or a read gives 0
// or less. A short result does not say whether the data ended or the read failed.
int32_t readFull(void *stream, uint8_t *buf, int32_t len) {
    int32_t got = 0;
    while (got < len) {
        const int32_t n = KavCStream_read(stream, buf + got, len - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

int32_t readLittleEndian(void *stream, uint64_t *value, int32_t bytes) {
    *value = 0;
    uint8_t buf[8];
    if (readFull(stream, buf, bytes) < bytes) {
        kav_c_stream_vtbl *t = tableOf(stream);
        // The end of the data and a failure both show up as a short count, so the stream's error
        // slot decides. With 3 bytes left, a 4-byte read gives KAV_IO_THE_END when error reports
        // 0; those 3 bytes are consumed all the same.
        if (t == nullptr || t->error == nullptr || t->error(stream) != 0) return KAV_IO_ERR;
        return KAV_IO_THE_END;
    }
    uint64_t v = 0;
    // Runs from the last byte down so that buf[0] ends up lowest: 34 12 gives 0x12, then 0x1234.
    for (int32_t i = bytes - 1; i >= 0; --i) v = (v << 8) | buf[i];
    *value = v;
    return KAV_OK;
}

}  // namespace

int32_t KavCStream_open(void *stream, const char *path, int32_t mode) {
    kav_c_stream_vtbl *t = tableOf(stream);
    // No open check here, as this is the call that opens the stream.
    if (t == nullptr || t->open == nullptr) return KAV_IO_ERR;
    return t->open(stream, path, mode);
}

// The result is a status and not a truth value: KAV_OK means open.
int32_t KavCStream_isOpen(void *stream) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->is_open == nullptr) return KAV_IO_ERR;
    return t->is_open(stream);
}

int32_t KavCStream_read(void *stream, void *buf, int32_t size) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->read == nullptr || !streamIsOpen(stream)) return -1;
    return t->read(stream, buf, size);
}

int32_t KavCStream_write(void *stream, const void *buf, int32_t size) {
    // Writing nothing succeeds before any check, even on a null or closed stream.
    if (size == 0) return 0;
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->write == nullptr || !streamIsOpen(stream)) return -1;
    return t->write(stream, buf, size);
}

int64_t KavCStream_tell(void *stream) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->tell == nullptr || !streamIsOpen(stream)) return -1;
    return t->tell(stream);
}

int32_t KavCStream_seek(void *stream, int64_t offset, int32_t origin) {
    kav_c_stream_vtbl *t = tableOf(stream);
    // A kind that cannot seek gives KAV_PARAM_ERR, while a closed stream that could gives
    // KAV_IO_ERR.
    if (t == nullptr || t->seek == nullptr) return KAV_PARAM_ERR;
    if (!streamIsOpen(stream)) return KAV_IO_ERR;
    // Only an offset from the start can be judged here. Negative offsets from the current position
    // are valid, and KavCStream_find relies on them to step back to a match.
    if (origin == 0 && offset < 0) return KAV_IO_SEEK_ERR;
    return t->seek(stream, offset, origin);
}

int32_t KavCStream_close(void *stream) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->close == nullptr) return KAV_PARAM_ERR;
    if (!streamIsOpen(stream)) return KAV_IO_ERR;
    return t->close(stream);
}

int32_t KavCStream_error(void *stream) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->error == nullptr) return KAV_PARAM_ERR;
    return t->error(stream);
}

int32_t KavCStream_get_prop_int64(void *stream, int32_t prop, int64_t *value) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->get_prop_int64 == nullptr) return KAV_PARAM_ERR;
    return t->get_prop_int64(stream, prop, value);
}

int32_t KavCStream_set_prop_int64(void *stream, int32_t prop, int64_t value) {
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->set_prop_int64 == nullptr) return KAV_PARAM_ERR;
    return t->set_prop_int64(stream, prop, value);
}

void *KavCStream_create(void **stream, kav_c_stream_vtbl *vtbl) {
    // The table has to be passed in, as there is no record yet to look it up from.
    if (stream == nullptr || vtbl == nullptr || vtbl->create == nullptr) return nullptr;
    return vtbl->create(stream);
}

void KavCStream_delete(void **stream) {
    if (stream == nullptr) return;
    kav_c_stream_vtbl *t = tableOf(*stream);
    if (t == nullptr || t->destroy == nullptr) {
        *stream = nullptr;
        return;
    }
    // The slot receives the caller's pointer variable; it is cleared again below for kinds that
    // leave it set.
    t->destroy(stream);
    *stream = nullptr;
}

int32_t KavCStream_set_base(void *stream, void *base) {
    // Only the link is stored. A null stream is ignored and still gives KAV_OK.
    if (stream != nullptr) static_cast<kav_c_stream *>(stream)->base = base;
    return KAV_OK;
}

kav_c_stream_vtbl *KavCStream_get_interface(void *stream) { return tableOf(stream); }

int32_t KavCStream_write_uint8(void *s, uint8_t v) { return writeLittleEndian(s, v, 1); }
int32_t KavCStream_write_uint16(void *s, uint16_t v) { return writeLittleEndian(s, v, 2); }
int32_t KavCStream_write_uint32(void *s, uint32_t v) { return writeLittleEndian(s, v, 4); }
int32_t KavCStream_write_uint64(void *s, uint64_t v) { return writeLittleEndian(s, v, 8); }
int32_t KavCStream_write_int64(void *s, int64_t v) {
    return writeLittleEndian(s, static_cast<uint64_t>(v), 8);
}

int32_t KavCStream_read_uint8(void *s, uint8_t *v) {
    uint64_t x = 0;
    // x is 0 after a failed read, so *v is set on every path and the status alone tells a real
    // zero from a failure.
    const int32_t st = readLittleEndian(s, &x, 1);
    *v = static_cast<uint8_t>(x);
    return st;
}
int32_t KavCStream_read_uint16(void *s, uint16_t *v) {
    uint64_t x = 0;
    const int32_t st = readLittleEndian(s, &x, 2);
    *v = static_cast<uint16_t>(x);
    return st;
}
int32_t KavCStream_read_uint32(void *s, uint32_t *v) {
    uint64_t x = 0;
    const int32_t st = readLittleEndian(s, &x, 4);
    *v = static_cast<uint32_t>(x);
    return st;
}
int32_t KavCStream_read_uint64(void *s, uint64_t *v) { return readLittleEndian(s, v, 8); }
int32_t KavCStream_read_int64(void *s, int64_t *v) {
    uint64_t x = 0;
    const int32_t st = readLittleEndian(s, &x, 8);
    *v = static_cast<int64_t>(x);
    return st;
}

int32_t KavCStream_copy(void *target, void *source, int32_t len) {
    // Null callbacks select the fronts.
    return KavCStream_copy_stream(target, nullptr, source, nullptr, len);
}

int32_t KavCStream_copy_stream(void *target, kav_c_stream_write_cb write_cb, void *source,
                               kav_c_stream_read_cb read_cb, int32_t len) {
    if (write_cb == nullptr) write_cb = KavCStream_write;
    if (read_cb == nullptr) read_cb = KavCStream_read;
    uint8_t buf[kCopyChunk];
    while (len > 0) {
        // The last round asks only for the remainder, so the source is never read past len: 40000
        // bytes go as 16384, 16384 and 7232 when each read is filled.
        const int32_t want = len < kCopyChunk ? len : kCopyChunk;
        const int32_t got = read_cb(source, buf, want);
        // The caller asked for exactly len bytes, so an early end is an error here, unlike in the
        // copy to the end. Chunks already written stay in the target.
        if (got <= 0) return KAV_IO_ERR;
        if (write_cb(target, buf, got) != got) return KAV_IO_ERR;
        // Counts what arrived and not what was asked for, so short reads only add rounds.
        len -= got;
    }
    return KAV_OK;
}

int32_t KavCStream_copy_to_end(void *target, void *source) {
    return KavCStream_copy_stream_to_end(target, KavCStream_write, source, KavCStream_read);
}

int32_t KavCStream_copy_stream_to_end(void *target, kav_c_stream_write_cb write_cb, void *source,
                                      kav_c_stream_read_cb read_cb) {
    // KavCStream_copy_to_end passes the fronts itself, so these logged defaults serve callers who
    // hand in null callbacks.
    if (write_cb == nullptr) {
        KavCLog(1, "Stream with no WRITE ability detected us defaults \n");
        write_cb = KavCStream_write;
    }
    if (read_cb == nullptr) {
        KavCLog(1, "Stream with no READ ability detected us defaults \n");
        read_cb = KavCStream_read;
    }
    uint8_t buf[kCopyChunk];
    for (;;) {
        const int32_t got = read_cb(source, buf, kCopyChunk);
        if (got == 0) return KAV_OK;
        if (got < 0) return KAV_IO_ERR;
        if (write_cb(target, buf, got) != got) return KAV_IO_ERR;
    }
}

int32_t KavCStream_readAll(void *stream, void **out_buf, int32_t *out_len) {
    if (stream == nullptr || out_buf == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    kav_c_stream_vtbl *t = tableOf(stream);
    if (t == nullptr || t->read == nullptr || !streamIsOpen(stream)) return KAV_IO_ERR;

    // A stream that can tell its end is read into one exact allocation.
    const int64_t start = KavCStream_tell(stream);
    // Finds the length by seeking to the end, asking for the position and seeking back. A kind
    // without tell or seek, such as a memory stream, goes to the growing loop below instead.
    if (start >= 0 && KavCStream_seek(stream, 0, 2) == KAV_OK) {
        const int64_t end = KavCStream_tell(stream);
        if (end >= 0 && KavCStream_seek(stream, start, 0) == KAV_OK && end - start >= 0) {
            const int64_t total = end - start;
            // The length is returned as an int32_t. Checking before the allocation leaves nothing
            // to free on this path.
            if (total > INT32_MAX) return KAV_MEM_OVERRUN_ERR;
            // The extra byte is for the zero behind the data, which *out_len does not count.
            uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(total) + 1));
            if (buf == nullptr) return KAV_MEM_ERR;
            int64_t got = 0;
            while (got < total) {
                const int64_t left = total - got;
                const int32_t want = left < kReadAllChunk ? static_cast<int32_t>(left) : kReadAllChunk;
                const int32_t n = KavCStream_read(stream, buf + got, want);
                if (n <= 0) break;
                got += n;
            }
            // The zero goes behind the bytes that really arrived, which may be fewer than total if
            // the stream shrank meanwhile.
            buf[got] = 0;
            *out_buf = buf;
            *out_len = static_cast<int32_t>(got);
            return KAV_OK;
        }
    }

    // Otherwise read until the end, doubling the buffer ahead of each read.
    size_t cap = 4096;
    size_t held = 0;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(cap));
    if (buf == nullptr) return KAV_MEM_ERR;
    for (;;) {
        // Keeps room for a full read plus the closing zero. At the start 4096 doubles nine times
        // to 2097152, because 1048576 is one byte short of the 1048577 needed.
        while (cap < held + kReadAllChunk + 1) {
            uint8_t *grown = static_cast<uint8_t *>(kav_mem_realloc(buf, cap * 2));
            // A failed realloc leaves the old block allocated, so it is freed here; assigning the
            // result straight to buf would lose it.
            if (grown == nullptr) {
                kav_mem_free(buf);
                return KAV_MEM_ERR;
            }
            buf = grown;
            cap *= 2;
        }
        const int32_t n = KavCStream_read(stream, buf + held, kReadAllChunk);
        if (n <= 0) break;
        held += static_cast<size_t>(n);
        // Checked after each read, so held passes the limit by at most one chunk before the
        // content is given up.
        if (held > static_cast<size_t>(INT32_MAX)) {
            kav_mem_free(buf);
            return KAV_MEM_OVERRUN_ERR;
        }
    }
    buf[held] = 0;
    *out_buf = buf;
    *out_len = static_cast<int32_t>(held);
    return KAV_OK;
}

int32_t KavCStream_writeAll(void *stream, const void *buf, int32_t len) {
    if (stream == nullptr || (buf == nullptr && len > 0)) return KAV_PARAM_ERR;
    if (len <= 0) return KAV_OK;
    if (!streamIsOpen(stream)) return KAV_IO_ERR;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (len > 0) {
        const int32_t n = KavCStream_write(stream, p, len);
        // A write that takes 0 bytes counts as a failure too; otherwise the loop would never end.
        if (n < 1) return KAV_IO_ERR;
        p += n;
        len -= n;
    }
    return KAV_OK;
}

int32_t KavCStream_getSize(void *stream, int64_t *out_size) {
    if (stream == nullptr || out_size == nullptr) return KAV_PARAM_ERR;
    if (!streamIsOpen(stream)) return KAV_IO_ERR;
    // Remembers the position first, since measuring means moving to the end. The result is the
    // absolute end and not the bytes left from here.
    const int64_t here = KavCStream_tell(stream);
    if (here < 0) return KAV_IO_TELL_ERR;
    if (KavCStream_seek(stream, 0, 2) != KAV_OK) return KAV_IO_SEEK_ERR;
    const int64_t end = KavCStream_tell(stream);
    if (end < 0) return KAV_IO_TELL_ERR;
    if (KavCStream_seek(stream, here, 0) != KAV_OK) return KAV_IO_SEEK_ERR;
    *out_size = end;
    return KAV_OK;
}

int32_t KavCStream_find(void *stream, const void *find, int32_t find_size, int64_t max_seek,
                        int64_t *position) {
    // An empty pattern is allowed and matches at once at the current position, provided at least
    // one byte can be read.
    if (find_size < 0 || find_size >= kFindWindow || stream == nullptr || find == nullptr ||
        position == nullptr)
        return KAV_PARAM_ERR;
    *position = -1;
    const int64_t start = KavCStream_tell(stream);
    if (max_seek <= 0 || start < 0) return KAV_ERR;

    uint8_t window[kFindWindow];
    int32_t held = 0;
    int64_t read_total = 0;
    bool first = true;
    for (;;) {
        // The tail of the last window moves to the front so that a match lying across two reads is
        // still seen whole.
        const int32_t keep = first ? 0 : (held < find_size ? held : find_size);
        std::memmove(window, window + held - keep, static_cast<size_t>(keep));
        int64_t want = kFindWindow - keep;
        // max_seek limits the bytes read in total, so a match must lie wholly within that range.
        if (want > max_seek - read_total) want = max_seek - read_total;
        if (want <= 0) return KAV_ERR;
        const int32_t n = KavCStream_read(stream, window + keep, static_cast<int32_t>(want));
        if (n <= 0) return KAV_ERR;
        read_total += n;
        held = keep + n;
        if (held < find_size) return KAV_ERR;
        for (int32_t i = 0; i + find_size <= held; ++i) {
            if (std::memcmp(window + i, find, static_cast<size_t>(find_size)) != 0) continue;
            // The stream stands behind the window's last byte, so it goes back by the bytes from
            // the match to that end.
            if (KavCStream_seek(stream, -static_cast<int64_t>(held - i), 1) != KAV_OK) return KAV_ERR;
            *position = start + read_total - (held - i);
            return KAV_OK;
        }
        first = false;
    }
}

int32_t KavCStream_find_reverse(void *stream, const void *find, int32_t find_size, int64_t max_seek,
                                int64_t *position) {
    if (find_size < 0 || find_size >= kFindWindow || stream == nullptr || find == nullptr ||
        position == nullptr)
        return KAV_PARAM_ERR;
    *position = -1;
    const int64_t start = KavCStream_tell(stream);
    if (max_seek <= 0 || start < 0) return KAV_ERR;

    // No more than `start` bytes lie before the position, so block_start cannot become negative.
    const int64_t limit = max_seek < start ? max_seek : start;
    uint8_t window[kFindWindow];
    int32_t held = 0;
    int64_t done = 0;  // bytes before `start` already read
    bool first = true;
    while (done < limit) {
        const int32_t keep = first ? 0 : (held < find_size ? held : find_size);
        int64_t block = kFindWindow - keep;
        if (block > limit - done) block = limit - done;
        // Blocks are taken backwards. From start 3000 with a 4-byte pattern the first covers 1976
        // to 2999; the next has 1020 new bytes from 956, followed by the 4 kept ones from 1976.
        const int64_t block_start = start - done - block;
        if (KavCStream_seek(stream, block_start, 0) != KAV_OK) return KAV_ERR;
        // The head of the previous window stays behind the new block.
        std::memmove(window + block, window, static_cast<size_t>(keep));
        // Needs the full block, as a gap between the new bytes and the kept ones would make a
        // false match possible and shift the offsets. The kept bytes were moved away above before
        // this read overwrites them.
        if (readFull(stream, window, static_cast<int32_t>(block)) != block) return KAV_ERR;
        held = static_cast<int32_t>(block) + keep;
        // Scans from the back so that the match nearest to the start position wins. A match must
        // end at or before that position.
        for (int32_t i = held - find_size; i >= 0; --i) {
            if (std::memcmp(window + i, find, static_cast<size_t>(find_size)) != 0) continue;
            if (KavCStream_seek(stream, block_start + i, 0) != KAV_OK) return KAV_ERR;
            *position = block_start + i;
            return KAV_OK;
        }
        // A first block this short means the whole permitted range has been read, so no further
        // block could help.
        if (first && held <= find_size) return KAV_ERR;
        done += block;
        first = false;
    }
    return KAV_ERR;
}

// ---- raw stream ----

namespace {

kav_c_stream_raw *asRaw(void *s) { return static_cast<kav_c_stream_raw *>(s); }

// Opening and closing do nothing of their own; whether the raw stream is open is the base's state.
int32_t rawOpen(void *, const char *, int32_t) { return KAV_OK; }
// Without a base this reports an error, so the fronts refuse data calls until KavCStream_set_base
// has been called.
int32_t rawIsOpen(void *s) { return KavCStream_isOpen(asRaw(s)->stream.base); }

int32_t rawRead(void *s, void *buf, int32_t size) {
    kav_c_stream_raw *r = asRaw(s);
    if (r->max_total_in > 0) {
        const int64_t left = r->max_total_in - r->total_in;
        // A reached cap looks like the end of the data (0) and not like a failure (-1).
        if (left <= 0) return 0;
        // With a cap of 100 and 90 bytes counted, a request for 50 is cut to 10. The cast fits
        // because left is smaller than size here.
        if (size > left) size = static_cast<int32_t>(left);
    }
    const int32_t n = KavCStream_read(r->stream.base, buf, size);
    // Only positive results count; adding a -1 would spoil the total and the cap computed from it.
    if (n > 0) r->total_in += n;
    return n;
}

int32_t rawWrite(void *s, const void *buf, int32_t size) {
    kav_c_stream_raw *r = asRaw(s);
    const int32_t n = KavCStream_write(r->stream.base, buf, size);
    if (n > 0) r->total_out += n;
    return n;
}

int64_t rawTell(void *s) { return KavCStream_tell(asRaw(s)->stream.base); }
int32_t rawSeek(void *s, int64_t offset, int32_t origin) {
    // The counters do not follow a seek: bytes read again after going back count again towards the
    // cap.
    return KavCStream_seek(asRaw(s)->stream.base, offset, origin);
}
int32_t rawClose(void *) { return KAV_OK; }
int32_t rawError(void *s) { return KavCStream_error(asRaw(s)->stream.base); }

int32_t rawGetProp(void *s, int32_t prop, int64_t *value) {
    kav_c_stream_raw *r = asRaw(s);
    if (value == nullptr) return KAV_PARAM_ERR;
    switch (prop) {
    case KAV_STREAM_PROP_TOTAL_IN: *value = r->total_in; return KAV_OK;
    case KAV_STREAM_PROP_TOTAL_OUT: *value = r->total_out; return KAV_OK;
    default: return KAV_ERR;
    }
}

int32_t rawSetProp(void *s, int32_t prop, int64_t value) {
    // The totals can be read but not set; the read cap is the one property accepted here.
    if (prop != KAV_STREAM_PROP_MAX_TOTAL_IN) return KAV_ERR;
    // Zero or a negative value lifts the cap, since rawRead applies it only above 0. The bytes
    // already counted still weigh against a new cap.
    asRaw(s)->max_total_in = value;
    return KAV_OK;
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of kav_c_stream_vtbl.
kav_c_stream_vtbl kav_c_stream_raw_vtbl = {
    rawOpen, rawIsOpen, rawRead,  rawWrite,           rawTell,    rawSeek,
    rawClose, rawError, KavCStream_raw_create, KavCStream_raw_delete, rawGetProp, rawSetProp,
};

void *KavCStream_raw_create(void **stream) {
    kav_c_stream_raw *r = static_cast<kav_c_stream_raw *>(kav_mem_alloc(sizeof(kav_c_stream_raw)));
    if (r == nullptr) return nullptr;
    // Zeroing gives no base, empty counters and no cap.
    std::memset(r, 0, sizeof *r);
    r->stream.vtbl = &kav_c_stream_raw_vtbl;
    if (stream != nullptr) *stream = r;
    return r;
}

void KavCStream_raw_delete(void **stream) {
    if (stream == nullptr || *stream == nullptr) return;
    // Frees the record alone; the base stays with whoever owns it.
    kav_mem_free(*stream);
    *stream = nullptr;
}
