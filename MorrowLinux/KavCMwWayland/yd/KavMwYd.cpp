// MorrowLinux/KavCMwWayland/yd/KavMwYd.cpp
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"

#include "MorrowLinux/KavCMwWayland/dp/KavMwPayloadScan_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstdarg>
#include <cstring>

namespace {

// Turns a received byte stream into checked messages and blobs, and builds the frames for sending.
// The receiving side loops: KavMwYdReader_space gives room, the caller fills it and reports the
// count to KavMwYdReader_wrote, then KavMwYdReader_next is called until it returns 0, with
// KavMwYdIn_done after each item. The field tables feed mwyd_protocol, the one schema that both
// the reader and KavMwYd_check consult. Sending keeps no state: KavMwYd_frameJson returns a whole
// frame, while KavMwYd_blobHeader fills just the header and leaves the payload to the caller.
constexpr int64_t kIdMax = 2147483647;

#define YD_INT(n, lo, hi, req) {n, KAV_MW_DP_T_INT, req, lo, hi, nullptr, 0, nullptr}
#define YD_STR(n, lo, hi, req) {n, KAV_MW_DP_T_STRING, req, lo, hi, nullptr, 0, nullptr}
#define YD_BOOL(n, req) {n, KAV_MW_DP_T_BOOL, req, 0, 0, nullptr, 0, nullptr}
// The count comes from sizeof, so vals must be a real array; a pointer would give a wrong count.
#define YD_ENUM(n, vals, req) {n, KAV_MW_DP_T_ENUM, req, 0, 0, vals, sizeof(vals) / sizeof(vals[0]), nullptr}

const char *const kVideo[] = {"h264"};
const char *const kErrorCodes[] = {"protocol", "unknown_type", "bad_field", "limit",
                                   "unsupported", "busy", "desktop", "auth"};

const KavMwDpField_t kHello[] = {
    YD_INT("version", 1, 65535, true), YD_STR("viewer", 1, 95, true), YD_BOOL("input", false),
    YD_BOOL("pointer", false),         YD_ENUM("video", kVideo, true), YD_STR("password", 0, 255, false),
};
const KavMwDpField_t kWelcome[] = {
    YD_INT("version", 1, 65535, true), YD_STR("box", 1, 95, true), YD_INT("width", 1, 32767, true),
    YD_INT("height", 1, 32767, true),  YD_INT("scale", 1, 8, true), YD_BOOL("input", true),
    YD_BOOL("locked", true),           YD_ENUM("video", kVideo, true),
};
const KavMwDpField_t kState[] = {YD_BOOL("locked", true)};
const KavMwDpField_t kVideoStart[] = {
    YD_INT("shrink", 1, 4, false), YD_INT("qp", 10, 51, false), YD_INT("fps", 1, 60, false),
    YD_INT("credit", 1, 16, false),
};
const KavMwDpField_t kVideoAck[] = {YD_INT("credit", 1, 16, true)};
// The bounds of "bytes" equal those KavMwYdReader_next puts on a blob's length, so every blob size
// that passes there can be announced here. Keep the two in step.
const KavMwDpField_t kVideoMsg[] = {
    YD_INT("seq", 0, kIdMax, true),     YD_BOOL("key", true), YD_INT("width", 1, 32767, true),
    YD_INT("height", 1, 32767, true), YD_INT("bytes", 1, KAV_MW_YD_MAX_BLOB, true),
};
const KavMwDpField_t kShotGet[] = {YD_INT("shrink", 1, 4, false)};
const KavMwDpField_t kShot[] = {
    YD_INT("about", 0, kIdMax, false), YD_INT("width", 1, 32767, true), YD_INT("height", 1, 32767, true),
    YD_INT("bytes", 1, KAV_MW_YD_MAX_BLOB, true),
};
const KavMwDpField_t kPointer[] = {YD_INT("x", 0, 32767, true), YD_INT("y", 0, 32767, true)};
const KavMwDpField_t kButton[] = {YD_INT("button", 256, 767, true), YD_BOOL("pressed", true)};
const KavMwDpField_t kWheel[] = {YD_INT("clicks", -100, 100, true), YD_BOOL("horizontal", false)};
const KavMwDpField_t kKey[] = {YD_INT("code", 1, 767, true), YD_BOOL("pressed", true)};
const KavMwDpField_t kError[] = {
    YD_ENUM("code", kErrorCodes, true), YD_STR("text", 0, 255, true), YD_INT("about", 0, kIdMax, false),
    YD_BOOL("fatal", false),
};
const KavMwDpField_t kBye[] = {YD_STR("text", 0, 255, false)};

#define YD_MSG(name, from, fields) {name, 1, 0, from, 0, 0, fields, sizeof(fields) / sizeof(fields[0])}
// A message without fields needs its own macro, as C++ has no empty array to hand to YD_MSG.
#define YD_BARE(name, from) {name, 1, 0, from, 0, 0, nullptr, 0}

constexpr uint32_t kViewer = KAV_MW_DP_SIDE_CLIENT;
constexpr uint32_t kBox = KAV_MW_DP_SIDE_SERVER;

// Returns -1 so that KavMwYdReader_next can record the reason and leave in one statement. errorId
// is reset because a broken stream has no message to answer.
int ydBroken(KavMwYdReader *r, const char *format, ...) {
    r->errorCode = "protocol";
    r->errorId = -1;
    va_list va;
    va_start(va, format);
    kav_vsnprintf(r->error, sizeof(r->error), format, va);
    va_end(va);
    return -1;
}

// Bytes the frame in front needs in the buffer, header included.
size_t ydNeeded(const KavMwYdReader *r) {
    // The floor keeps small frames from resizing the buffer: a 5000-byte message still asks for
    // 16384, a blob of 100000 bytes asks for 100012.
    size_t needed = KAV_MW_YD_FIRST_CAP;
    if (r->len - r->head >= KAV_MW_YD_HEADER_SIZE) {
        const uint8_t *h = r->buf + r->head;
        const uint32_t length = kav_load_le32(h);
        const uint32_t kind = kav_load_le16(h + 4);
        // The length comes from the peer, so it counts only within the limits of its kind. An
        // oversized claim falls back to the floor and allocates nothing more; KavMwYdReader_next
        // then reports the broken stream.
        const bool fits = (kind == KAV_MW_YD_KIND_JSON && length <= KAV_MW_YD_MAX_JSON) ||
                          (kind == KAV_MW_YD_KIND_BLOB && length <= KAV_MW_YD_MAX_BLOB);
        if (fits && static_cast<size_t>(length) + KAV_MW_YD_HEADER_SIZE > needed) {
            needed = static_cast<size_t>(length) + KAV_MW_YD_HEADER_SIZE;
        }
    }
    return needed;
}

// buf stays null until the first append. From then on len includes the header room, so it is never
// the text's length by itself.
struct YdFrameSink {
    uint8_t *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;
};

// Called by the JSON writer for each piece of text. On false the block stays in the sink, and
// KavMwYd_frameJson wipes and frees it.
bool ydFrameAppend(void *ctx, const char *data, size_t n) {
    YdFrameSink *s = static_cast<YdFrameSink *>(ctx);
    if (s->buf == nullptr) {
        s->buf = static_cast<uint8_t *>(kav_mem_alloc(256));
        if (s->buf == nullptr) return false;
        s->cap = 256;
        s->len = KAV_MW_YD_HEADER_SIZE;
    }
    // Past the largest message the frame is refused anyway: stop early.
    if (n > static_cast<size_t>(KAV_MW_YD_HEADER_SIZE + KAV_MW_YD_MAX_JSON) - s->len) return false;
    if (n > s->cap - s->len) {
        // Doubles until the piece fits: with len 12, cap 256 and n 300, 244 bytes are free, so cap
        // becomes 512 with 500 free.
        size_t cap = s->cap;
        while (cap - s->len < n) cap *= 2;
        // A new block instead of a realloc, which may move the data and free the old block before
        // it can be wiped.
        uint8_t *grown = static_cast<uint8_t *>(kav_mem_alloc(cap));
        if (grown == nullptr) return false;
        memcpy(grown, s->buf, s->len);
        kav_mem_secure_zero(s->buf, s->cap);
        kav_mem_free(s->buf);
        s->buf = grown;
        s->cap = cap;
    }
    memcpy(s->buf + s->len, data, n);
    s->len += n;
    return true;
}

}  // namespace

// The order must match KavMwYdMessageIndex, since an entry's position is what KavMwYdReader_next
// hands out as item->index. The compiler does not notice two swapped rows.
const KavMwDpMessage_t mwyd_messages[KAV_MW_YD_MESSAGE_COUNT] = {
    YD_MSG("hello", kViewer, kHello),
    YD_MSG("welcome", kBox, kWelcome),
    YD_MSG("state", kBox, kState),
    YD_MSG("video.start", kViewer, kVideoStart),
    YD_MSG("video.ack", kViewer, kVideoAck),
    YD_BARE("video.key", kViewer),
    YD_BARE("video.stop", kViewer),
    YD_MSG("video", kBox, kVideoMsg),
    YD_MSG("shot.get", kViewer, kShotGet),
    YD_MSG("shot", kBox, kShot),
    YD_MSG("pointer", kViewer, kPointer),
    YD_MSG("button", kViewer, kButton),
    YD_MSG("wheel", kViewer, kWheel),
    YD_MSG("key", kViewer, kKey),
    YD_MSG("error", kBox, kError),
    YD_MSG("bye", kViewer | kBox, kBye),
    YD_BARE("secure", kViewer),
};

const KavMwDpProtocol_t mwyd_protocol = {"mwyd", 1, mwyd_messages, KAV_MW_YD_MESSAGE_COUNT};

// When memory runs out, buf stays null and cap 0, and KavMwYdReader_space then returns null.
int KavMwYdReader_init(KavMwYdReader *reader, uint32_t accepts) {
    if (reader == nullptr) return 1;
    memset(reader, 0, sizeof(*reader));
    reader->errorId = -1;
    reader->accepts = accepts;
    reader->errorCode = "protocol";
    reader->buf = static_cast<uint8_t *>(kav_mem_alloc(KAV_MW_YD_FIRST_CAP));
    if (reader->buf == nullptr) return 1;
    reader->cap = KAV_MW_YD_FIRST_CAP;
    return 0;
}

void KavMwYdReader_deinit(KavMwYdReader *reader) {
    if (reader == nullptr) return;
    kav_mem_free(reader->buf);
    reader->buf = nullptr;
    reader->head = 0;
    reader->len = 0;
    reader->cap = 0;
}

uint8_t *KavMwYdReader_space(KavMwYdReader *reader, size_t *room) {
    if (room != nullptr) *room = 0;
    if (reader == nullptr || room == nullptr || reader->buf == nullptr) return nullptr;
    // With everything consumed, going back to the start costs no copying.
    if (reader->head == reader->len) {
        reader->head = 0;
        reader->len = 0;
    }
    const size_t needed = ydNeeded(reader);
    // Asks whether the front frame fits between head and the end of the buffer. The first test
    // keeps the subtraction from wrapping. With cap 100012 and needed 16384, bytes are moved only
    // once head passes 83628.
    if (reader->cap < needed || reader->head > reader->cap - needed) {
        const size_t unconsumed = reader->len - reader->head;
        if (reader->head != 0) {
            // The ranges may overlap, hence memmove. This overwrites consumed bytes, so the data
            // pointer of an earlier blob item no longer holds its payload.
            memmove(reader->buf, reader->buf + reader->head, unconsumed);
            reader->head = 0;
            reader->len = unconsumed;
        }
        if (reader->cap < needed) {
            // The result goes to a local first, so that buf is not lost when it is null and
            // KavMwYdReader_deinit can still free it.
            uint8_t *grown = static_cast<uint8_t *>(kav_mem_realloc(reader->buf, needed));
            if (grown == nullptr) return nullptr;
            reader->buf = grown;
            reader->cap = needed;
        }
    }
    *room = reader->cap - reader->len;
    // Also reached when the buffer is full of frames not yet taken. After KavMwYdReader_next has
    // returned 0 there is room for at least one byte, as the front frame is incomplete but fits.
    if (*room == 0) return nullptr;
    return reader->buf + reader->len;
}

void KavMwYdReader_wrote(KavMwYdReader *reader, size_t n) {
    if (reader == nullptr) return;
    const size_t left = reader->cap - reader->len;
    // Clamped so that len cannot pass cap, whatever count the caller reports.
    reader->len += n < left ? n : left;
}

int KavMwYdReader_next(KavMwYdReader *reader, KavMwYdIn *item) {
    if (reader == nullptr || item == nullptr) return -1;
    // Overwrites the item without freeing it: a JSON object still held from an earlier call would
    // be lost, so KavMwYdIn_done comes first.
    memset(item, 0, sizeof(*item));
    item->id = -1;
    reader->errorId = -1;
    const size_t avail = reader->len - reader->head;
    if (avail < KAV_MW_YD_HEADER_SIZE) return 0;
    const uint8_t *h = reader->buf + reader->head;
    const uint32_t length = kav_load_le32(h);
    const uint32_t kind = kav_load_le16(h + 4);
    const uint32_t opcode = kav_load_le16(h + 6);
    // Header checks run before the wait for the payload, so a bad header ends the stream at once.
    if (kav_load_le16(h + 8) != 0 || kav_load_le16(h + 10) != 0) {
        return ydBroken(reader, "a header whose last two words are not 0");
    }
    const size_t payload = avail - KAV_MW_YD_HEADER_SIZE;
    if (kind == KAV_MW_YD_KIND_BLOB) {
        if (length < 1 || length > KAV_MW_YD_MAX_BLOB || (opcode != KAV_MW_YD_BLOB_PICTURE && opcode != KAV_MW_YD_BLOB_SHOT)) {
            return ydBroken(reader, "a blob of %u bytes, opcode %u", length, opcode);
        }
        if ((reader->accepts & KAV_MW_DP_SIDE_SERVER) == 0) return ydBroken(reader, "a blob from a viewer");
        // head has not moved, so the next call reads the same header again and ydNeeded can size
        // the buffer from it.
        if (static_cast<size_t>(length) > payload) return 0;
        item->kind = KAV_MW_YD_KIND_BLOB;
        item->opcode = opcode;
        // Points into the reader's buffer without a copy. Moving head below leaves the bytes in
        // place until KavMwYdReader_space reuses them.
        item->data = h + KAV_MW_YD_HEADER_SIZE;
        item->size = length;
        reader->head += KAV_MW_YD_HEADER_SIZE + static_cast<size_t>(length);
        return 1;
    }
    if (kind != KAV_MW_YD_KIND_JSON) return ydBroken(reader, "a frame of kind %u", kind);
    if (length < 1 || length > KAV_MW_YD_MAX_JSON || opcode != 0) {
        return ydBroken(reader, "a JSON message of %u bytes, opcode %u", length, opcode);
    }
    if (static_cast<size_t>(length) > payload) return 0;
    const char *text = reinterpret_cast<const char *>(h + KAV_MW_YD_HEADER_SIZE);
    // Consumed before the content is checked, so that a message failing the schema is skipped and
    // the next call starts at the following frame.
    reader->head += KAV_MW_YD_HEADER_SIZE + static_cast<size_t>(length);
    item->kind = KAV_MW_YD_KIND_JSON;
    // Runs ahead of the parser, so text nested too deep never reaches it.
    if (!KavMw_scanJsonPayload(h + KAV_MW_YD_HEADER_SIZE, length, KAV_MW_YD_MAX_DEPTH)) {
        return ydBroken(reader, "a message nested deeper than %d (or with a NUL)", static_cast<int>(KAV_MW_YD_MAX_DEPTH));
    }
    char parseError[96];
    KavCJsonValue_t *json = KavCJson_parse(text, length, parseError, sizeof(parseError));
    if (json == nullptr || !KavCJson_isObject(json)) {
        KavCJson_free(json);
        return ydBroken(reader, "a message that is not a JSON object (%s)", parseError);
    }
    int64_t id = 0;
    const KavCJsonValue_t *idValue = KavCJson_getObjectItem(json, "id");
    // Read before the schema check so that a refused message can still be named in errorId. An id
    // of 7 is kept; 2147483648, being above kIdMax, leaves -1, as does a missing one.
    if (idValue != nullptr && KavMwDp_wholeNumber(idValue, &id) && id >= 0 && id <= kIdMax) item->id = id;
    const char *code = nullptr;
    const int32_t index = KavMwDp_checkIn(&mwyd_protocol, json, reader->accepts, &code, reader->error,
                                          sizeof(reader->error));
    if (index < 0) {
        reader->errorCode = code;
        reader->errorId = item->id;
        KavCJson_free(json);
        item->json = nullptr;
        return 2;
    }
    item->index = static_cast<uint32_t>(index);
    item->json = json;
    return 1;
}

// Frees the JSON but just forgets data, which belongs to the reader. The cleared fields make a
// second call harmless.
void KavMwYdIn_done(KavMwYdIn *item) {
    if (item == nullptr) return;
    KavCJson_free(item->json);
    item->json = nullptr;
    item->data = nullptr;
    item->size = 0;
}

// Does not check the message against the schema; KavMwYd_check does that separately.
int KavMwYd_frameJson(const KavCJsonValue_t *message, uint8_t **frame, size_t *frameLen) {
    if (frame != nullptr) *frame = nullptr;
    if (frameLen != nullptr) *frameLen = 0;
    if (message == nullptr || frame == nullptr || frameLen == nullptr) return 1;
    // The text goes straight behind the header room of the frame; a block
    // outgrown is wiped before it is freed, as the message may hold a password.
    YdFrameSink out;
    kav_json_sink_t sink{ydFrameAppend, &out, false};
    const bool written = kav_json_write_value(&sink, message, false, 0);
    // The text's length without the header room: a 20-byte text gives out.len 32 and n 20.
    const size_t n = out.len - (out.buf != nullptr ? KAV_MW_YD_HEADER_SIZE : 0);
    if (!written || out.buf == nullptr || n < 1 || n > KAV_MW_YD_MAX_JSON) {
        if (out.buf != nullptr) kav_mem_secure_zero(out.buf, out.cap);
        kav_mem_free(out.buf);
        return 1;
    }
    // The header is filled last because the length is known only after writing. The reader refuses
    // a message whose opcode or last two words are not 0.
    kav_store_le32(out.buf, static_cast<uint32_t>(n));
    kav_store_le16(out.buf + 4, KAV_MW_YD_KIND_JSON);
    kav_store_le16(out.buf + 6, 0);
    kav_store_le16(out.buf + 8, 0);
    kav_store_le16(out.buf + 10, 0);
    *frame = out.buf;
    *frameLen = out.len;
    return 0;
}

// size is 64 bits wide so that the limit is tested before narrowing; 4294967297 would otherwise
// pass as 1.
int KavMwYd_blobHeader(uint8_t header[KAV_MW_YD_HEADER_SIZE], uint32_t opcode, uint64_t size) {
    if (header == nullptr || size < 1 || size > KAV_MW_YD_MAX_BLOB ||
        (opcode != KAV_MW_YD_BLOB_PICTURE && opcode != KAV_MW_YD_BLOB_SHOT)) {
        return 1;
    }
    kav_store_le32(header, static_cast<uint32_t>(size));
    kav_store_le16(header + 4, KAV_MW_YD_KIND_BLOB);
    kav_store_le16(header + 6, static_cast<uint16_t>(opcode));
    kav_store_le16(header + 8, 0);
    kav_store_le16(header + 10, 0);
    return 0;
}

// Applies the same schema as the reader, with `from` naming the sending side as `accepts` does
// there.
int32_t KavMwYd_check(const KavCJsonValue_t *message, uint32_t from, const char **code, char *error,
                      size_t errorCap) {
    return KavMwDp_checkIn(&mwyd_protocol, message, from, code, error, errorCap);
}
