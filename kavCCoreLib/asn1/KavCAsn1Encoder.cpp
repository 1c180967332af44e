// kavCCoreLib/asn1/KavCAsn1Encoder.cpp
#include "kavCCoreLib/asn1/KavCAsn1.h"

#include "kavCCoreLib/asn1/KavCAsn1Oid.h"
#include "kavCCoreLib/asn1/KavCAsn1_internal.h"
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

namespace {

// Builds DER output from a stack of growing buffers held in the encoder. Slot 0 collects the
// top-level output, and an open SEQUENCE, SET or explicit tag gets a slot of its own, because its
// length goes before its content and is known only at the end. Write calls append a header and
// content to the innermost slot; an end call pops that slot, sorts it if it is a SET, and writes
// it as one constructed element into the slot below. A failed write sets a flag that turns later
// begin, write, end and finish calls into errors. Each begin needs its end before finish, which
// hands out a copy.
constexpr size_t kOidCap = 64;
// 1970-01-01 to 3000-12-31 23:59:59 UTC: the range the Windows runtime's
// 64-bit time breakdown accepts, kept on every platform.
constexpr int64_t kLastTime = 32535215999;

// Buffers may hold private keys (PKCS#8): old blocks are wiped when they
// grow and when they are freed.
void bufferFree(KavCAsn1Buffer_t *b) {
    // The whole capacity is wiped, not just len. Resetting the struct afterwards means a second
    // call finds a null pointer and does nothing.
    if (b->data != nullptr) {
        kav_mem_secure_zero(b->data, b->capacity);
        kav_mem_free(b->data);
    }
    *b = KavCAsn1Buffer_t{};
}

kav_c_status_t bufferAppend(KavCAsn1Buffer_t *b, const uint8_t *data, size_t len) {
    // An empty append succeeds without touching the buffer, so callers may pass a null pointer
    // with length 0 and memcpy never sees it.
    if (len == 0) return KAV_OK;
    // Grown by the byte buffers' rule, but by copy: the old block is wiped
    // before it is freed (it may hold a private key).
    KavCByteBuffer_t grow = kav_bytebuf_borrow(b->data, b->len, b->capacity, SIZE_MAX / 2, nullptr);
    uint8_t *old = nullptr;
    if (!kav_bytebuf_reserve_moving(&grow, len, &old)) return KAV_MEM_ERR;
    // A non-null old block means the data moved. b->capacity must still hold the old size here, as
    // it sets how much is wiped, so the fields are updated only afterwards.
    if (old != nullptr) {
        kav_mem_secure_zero(old, b->capacity);
        kav_mem_free(old);
    }
    b->data = grow.data;
    b->capacity = grow.capacity;
    std::memcpy(b->data + b->len, data, len);
    b->len += len;
    return KAV_OK;
}

// Identifier and length bytes of an element into out (at most 10 bytes).
kav_c_status_t makeHeader(KavCAsn1Class_t class_, bool constructed, uint32_t tag, size_t len, uint8_t *out,
                          size_t *out_len) {
    // Only the one-byte identifier form is produced: 31 in the low five bits would announce a
    // multi-byte tag number, so 30 is the highest tag accepted.
    if (static_cast<unsigned>(class_) > 3 || tag > 30) return KAV_PARAM_ERR;
    // Class in the top two bits, the constructed flag in bit 5, the tag below. Universal,
    // constructed, tag 16 gives 0 + 32 + 16 = 0x30.
    out[0] = static_cast<uint8_t>(static_cast<unsigned>(class_) * 64 + (constructed ? 32 : 0) + tag);
    if (len < 0x80) {
        out[1] = static_cast<uint8_t>(len);
        *out_len = 2;
        return KAV_OK;
    }
    // Long form with the fewest length bytes, as DER requires. For len 300 (0x012C) n is 2 and the
    // bytes are 82 01 2C, so *out_len is 4. A 64-bit length needs at most 8 bytes, hence the
    // 10-byte limit of the header.
    size_t n = 0;
    for (uint64_t v = len; v != 0; v >>= 8) ++n;
    out[1] = static_cast<uint8_t>(0x80 + n);
    for (size_t i = 0; i < n; ++i) out[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * (n - 1 - i)));
    *out_len = 2 + n;
    return KAV_OK;
}

// The pointer is valid only for the current depth: after a begin or end the innermost buffer is
// another one.
KavCAsn1Buffer_t *openBuffer(KavCAsn1Encoder_t *enc) { return &enc->frames[enc->depth].buf; }

// Every write goes through here: the first failure makes the encoder
// useless, so a caller that ignores one status cannot finish a structure
// with a hole in it.
kav_c_status_t fail(KavCAsn1Encoder_t *enc, kav_c_status_t st) {
    // A status of KAV_OK passes through unchanged, so callers can wrap any result in this call
    // without testing it first.
    if (st != KAV_OK) enc->failed = true;
    return st;
}

// Appends header, prefix and content to the innermost buffer, with the header length covering
// prefix plus content. The prefix lets a caller put a byte in front of its data without copying
// the data. If a later append fails, the earlier pieces stay in the buffer; the failed flag keeps
// that partial element from ever being handed out.
kav_c_status_t writeElement(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_, bool constructed, uint32_t tag,
                            const uint8_t *prefix, size_t prefix_len, const uint8_t *content, size_t content_len) {
    // Checked by subtraction, so that prefix_len + content_len below cannot wrap.
    if (content_len > SIZE_MAX / 2 - prefix_len) return fail(enc, KAV_MEM_ERR);
    uint8_t header[10];
    size_t header_len = 0;
    kav_c_status_t st = makeHeader(class_, constructed, tag, prefix_len + content_len, header, &header_len);
    KavCAsn1Buffer_t *b = openBuffer(enc);
    if (st == KAV_OK) st = bufferAppend(b, header, header_len);
    if (st == KAV_OK) st = bufferAppend(b, prefix, prefix_len);
    if (st == KAV_OK) st = bufferAppend(b, content, content_len);
    return fail(enc, st);
}

// The common gate of every operation.
kav_c_status_t gate(const KavCAsn1Encoder_t *enc) {
    if (enc == nullptr) return KAV_PARAM_ERR;
    // The original status is reported once, by the call that failed; later calls get
    // KAV_INTERNAL_ERR.
    return enc->failed ? KAV_INTERNAL_ERR : KAV_OK;
}

// Drops redundant leading bytes of a two's complement value.
void minimiseSigned(const uint8_t **p, size_t *len) {
    // A leading byte may go only if the next byte's top bit still carries the same sign. 00 00 00
    // 7F shrinks to 7F, but 00 80 stays, since 80 alone would read as -128; FF FF 7F becomes FF 7F
    // (-129). One byte always remains, so zero is written as 00.
    while (*len > 1 && (((*p)[0] == 0x00 && (*p)[1] < 0x80) || ((*p)[0] == 0xFF && (*p)[1] >= 0x80))) {
        ++*p;
        --*len;
    }
}

kav_c_status_t writeSigned(KavCAsn1Encoder_t *enc, uint32_t tag, const uint8_t *be, size_t len) {
    minimiseSigned(&be, &len);
    return writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, tag, nullptr, 0, be, len);
}

// Shared by the string types that need no prefix. Null data is accepted only with length 0, which
// gives an element with empty content. The bytes go out as given, so the caller supplies text that
// suits the chosen type.
kav_c_status_t writeString(KavCAsn1Encoder_t *enc, uint32_t tag, const uint8_t *data, size_t len) {
    kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (data == nullptr && len != 0) return fail(enc, KAV_PARAM_ERR);
    return writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, tag, nullptr, 0, data, len);
}

// A frame that cannot be opened poisons the encoder like a failed write:
// what the caller writes next would land one level too high.
kav_c_status_t beginFrame(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_, uint32_t tag) {
    // depth can reach KAV_ASN1_MAX_DEPTH itself, and slot 0 is the output, so frames needs one
    // entry more than that maximum.
    if (enc->depth >= KAV_ASN1_MAX_DEPTH) return fail(enc, KAV_PARAM_ERR);
    enc->depth += 1;
    KavCAsn1Frame_t &f = enc->frames[enc->depth];
    f.buf = KavCAsn1Buffer_t{};
    f.class_ = class_;
    f.tag_number = tag;
    return KAV_OK;
}

// Position and total size of one encoded member, header included. Offsets refer to the unsorted
// buffer, which therefore stays untouched until all members are copied.
struct Span {
    size_t off;
    size_t len;
};

// DER orders the members of a SET OF by their encodings compared as octet
// strings (X.690 11.6); a shorter encoding that is a prefix of a longer one
// sorts first.
bool spanLess(const uint8_t *base, const Span &a, const Span &b) {
    const size_t n = a.len < b.len ? a.len : b.len;
    const int c = std::memcmp(base + a.off, base + b.off, n);
    return c != 0 ? c < 0 : a.len < b.len;
}

// Rearranges the members of a finished SET in three passes: count and check them, record their
// spans and sort those, then copy the members in order into a second block. Duplicates are kept.
kav_c_status_t sortSetMembers(KavCAsn1Buffer_t *b) {
    if (b->len == 0) return KAV_OK;
    size_t count = 0;
    for (size_t pos = 0; pos < b->len; ++count) {
        KavCAsn1Tlv_t tlv;
        size_t total = 0;
        // Content added through writeRawDer was not parsed when it was written, so a malformed
        // member is noticed only here.
        if (_kav_asn1_read_element(b->data + pos, b->len - pos, &tlv, &total) != KAV_OK) return KAV_PARAM_ERR;
        pos += total;
    }
    // Zero or one member is already in order, which saves both allocations.
    if (count < 2) return KAV_OK;
    Span *spans = static_cast<Span *>(kav_mem_alloc(count * sizeof(Span)));
    // Same capacity as the source, because the two blocks are swapped below and b->capacity is
    // left as it is.
    uint8_t *sorted = static_cast<uint8_t *>(kav_mem_alloc(b->capacity));
    // Captures by reference, so it releases whatever sorted points to on exit: the new block after
    // a failure, the old one after the swap.
    auto release = kav::scope_exit([&] {
        kav_mem_free(spans);
        if (sorted != nullptr) {
            kav_mem_secure_zero(sorted, b->capacity);
            kav_mem_free(sorted);
        }
    });
    if (spans == nullptr || sorted == nullptr) return KAV_MEM_ERR;
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        KavCAsn1Tlv_t tlv;
        size_t total = 0;
        (void)_kav_asn1_read_element(b->data + pos, b->len - pos, &tlv, &total);
        // The status can be ignored, as the first pass already read these same bytes successfully;
        // total includes the header.
        spans[i] = Span{pos, total};
        pos += total;
    }
    // Insertion sort: stable, and the sets of certificates are small.
    for (size_t i = 1; i < count; ++i) {
        const Span s = spans[i];
        size_t j = i;
        // The strict comparison leaves equal members in place. With 02 01 05 followed by 02 01 03,
        // the second span compares lower at its third byte and moves to the front.
        while (j > 0 && spanLess(b->data, s, spans[j - 1])) {
            spans[j] = spans[j - 1];
            --j;
        }
        spans[j] = s;
    }
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(sorted + out, b->data + spans[i].off, spans[i].len);
        out += spans[i].len;
    }
    uint8_t *old = b->data;
    b->data = sorted;
    sorted = old;  // the old block is wiped and freed by the guard
    return KAV_OK;
}

// Closes the open frame into the enclosing one.
kav_c_status_t closeFrame(KavCAsn1Encoder_t *enc) {
    KavCAsn1Frame_t &f = enc->frames[enc->depth];
    // Sorting has to happen before the content is wrapped. Only the universal SET is sorted; the
    // content of other frames keeps the order it was written in.
    if (f.class_ == KAV_ASN1_CLASS_UNIVERSAL && f.tag_number == KAV_ASN1_TAG_SET) {
        const kav_c_status_t st = sortSetMembers(&f.buf);
        if (st != KAV_OK) return fail(enc, st);
    }
    // Ownership moves to a local and the slot is cleared before depth drops. writeElement then
    // targets the enclosing frame, and the content is wiped and freed below whether or not that
    // write succeeds. f still refers to the popped slot, whose class and tag stay intact.
    KavCAsn1Buffer_t content = f.buf;
    f.buf = KavCAsn1Buffer_t{};
    enc->depth -= 1;
    const kav_c_status_t st =
        writeElement(enc, f.class_, true, f.tag_number, nullptr, 0, content.data, content.len);
    bufferFree(&content);
    return st;
}

// With check set, the innermost frame must match the expected class and tag. A mismatch or a
// missing frame returns KAV_PARAM_ERR without marking the encoder as failed, since nothing has
// been changed.
kav_c_status_t endFrame(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_, uint32_t tag, bool check) {
    kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (enc->depth == 0) return KAV_PARAM_ERR;
    const KavCAsn1Frame_t &f = enc->frames[enc->depth];
    if (check && (f.class_ != class_ || f.tag_number != tag)) return KAV_PARAM_ERR;
    return closeFrame(enc);
}

}  // namespace

KavCAsn1Encoder_t *KavCAsn1Encoder_create(void) {
    KavCAsn1Encoder_t *enc = static_cast<KavCAsn1Encoder_t *>(kav_mem_alloc(sizeof(KavCAsn1Encoder_t)));
    // All zero is the valid start state: depth 0, not failed, and empty buffers.
    if (enc != nullptr) std::memset(enc, 0, sizeof *enc);
    return enc;
}

void KavCAsn1Encoder_destroy(KavCAsn1Encoder_t *enc) {
    if (enc == nullptr) return;
    // Slots above depth own nothing, since closeFrame clears a slot as it pops it. Frames left
    // open are released here, so an encoder can be destroyed at any stage.
    for (size_t i = 0; i <= enc->depth && i <= KAV_ASN1_MAX_DEPTH; ++i) bufferFree(&enc->frames[i].buf);
    kav_mem_free(enc);
}

kav_c_status_t KavCAsn1Encoder_beginSequence(KavCAsn1Encoder_t *enc) {
    const kav_c_status_t st = gate(enc);
    return st != KAV_OK ? st : beginFrame(enc, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SEQUENCE);
}

kav_c_status_t KavCAsn1Encoder_beginSet(KavCAsn1Encoder_t *enc) {
    const kav_c_status_t st = gate(enc);
    return st != KAV_OK ? st : beginFrame(enc, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SET);
}

kav_c_status_t KavCAsn1Encoder_beginExplicitTag(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_, uint32_t tag_number) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    // Universal tags are refused here; SEQUENCE and SET have their own begin calls.
    if (class_ == KAV_ASN1_CLASS_UNIVERSAL || static_cast<unsigned>(class_) > 3 || tag_number > 30) {
        return KAV_PARAM_ERR;
    }
    return beginFrame(enc, class_, tag_number);
}

kav_c_status_t KavCAsn1Encoder_endSequence(KavCAsn1Encoder_t *enc) {
    return endFrame(enc, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SEQUENCE, true);
}

kav_c_status_t KavCAsn1Encoder_endSet(KavCAsn1Encoder_t *enc) {
    return endFrame(enc, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SET, true);
}

kav_c_status_t KavCAsn1Encoder_endExplicitTag(KavCAsn1Encoder_t *enc) {
    // The class and tag arguments are unused when check is false: the frame itself remembers what
    // beginExplicitTag was given.
    return endFrame(enc, KAV_ASN1_CLASS_UNIVERSAL, 0, false);
}

kav_c_status_t KavCAsn1Encoder_writeBoolean(KavCAsn1Encoder_t *enc, bool value) {
    const kav_c_status_t st = gate(enc);
    // DER allows only 0xFF for true.
    const uint8_t v = value ? 0xFF : 0x00;
    return st != KAV_OK ? st : writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, KAV_ASN1_TAG_BOOLEAN, nullptr, 0, &v, 1);
}

kav_c_status_t KavCAsn1Encoder_writeNull(KavCAsn1Encoder_t *enc) {
    const kav_c_status_t st = gate(enc);
    return st != KAV_OK ? st : writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, KAV_ASN1_TAG_NULL, nullptr, 0, nullptr, 0);
}

kav_c_status_t KavCAsn1Encoder_writeIntegerI64(KavCAsn1Encoder_t *enc, int64_t value) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    uint8_t be[8];
    // Widened to eight big-endian bytes, then trimmed by writeSigned: 300 ends up as 02 02 01 2C
    // and -1 as 02 01 FF.
    kav_store_be64(be, static_cast<uint64_t>(value));
    return writeSigned(enc, KAV_ASN1_TAG_INTEGER, be, 8);
}

kav_c_status_t KavCAsn1Encoder_writeEnumerated(KavCAsn1Encoder_t *enc, int32_t value) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    uint8_t be[4];
    kav_store_be32(be, static_cast<uint32_t>(value));
    return writeSigned(enc, KAV_ASN1_TAG_ENUMERATED, be, 4);
}

// Takes a big-endian two's complement value, so a leading byte of 0x80 or more makes it negative.
// Unsigned magnitudes such as key parameters belong in writeUnsignedIntegerBytes. Empty input is
// an error because an INTEGER needs at least one content byte.
kav_c_status_t KavCAsn1Encoder_writeIntegerBytes(KavCAsn1Encoder_t *enc, const uint8_t *be_bytes, size_t len) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (be_bytes == nullptr || len == 0) return fail(enc, KAV_PARAM_ERR);
    return writeSigned(enc, KAV_ASN1_TAG_INTEGER, be_bytes, len);
}

kav_c_status_t KavCAsn1Encoder_writeUnsignedIntegerBytes(KavCAsn1Encoder_t *enc, const uint8_t *magnitude,
                                                         size_t len) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (magnitude == nullptr || len == 0) return fail(enc, KAV_PARAM_ERR);
    // The last byte is kept even when it is zero, so 00 00 is written as 02 01 00.
    while (len > 1 && magnitude[0] == 0) {
        ++magnitude;
        --len;
    }
    // The sign byte is written as a one-byte prefix: no padded copy needed.
    const uint8_t zero = 0;
    // A set top bit would read as a negative number: magnitude 80 therefore becomes 02 02 00 80,
    // while 7F needs no sign byte.
    const bool pad = (magnitude[0] & 0x80) != 0;
    return writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, KAV_ASN1_TAG_INTEGER, &zero, pad ? 1 : 0, magnitude, len);
}

kav_c_status_t KavCAsn1Encoder_writeOctetString(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len) {
    return writeString(enc, KAV_ASN1_TAG_OCTET_STRING, data, len);
}

kav_c_status_t KavCAsn1Encoder_writeUtf8String(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len) {
    return writeString(enc, KAV_ASN1_TAG_UTF8_STRING, data, len);
}

kav_c_status_t KavCAsn1Encoder_writeIa5String(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len) {
    return writeString(enc, KAV_ASN1_TAG_IA5_STRING, data, len);
}

kav_c_status_t KavCAsn1Encoder_writePrintableString(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len) {
    return writeString(enc, KAV_ASN1_TAG_PRINTABLE_STRING, data, len);
}

kav_c_status_t KavCAsn1Encoder_writeBitString(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (data == nullptr && len != 0) return fail(enc, KAV_PARAM_ERR);
    // The first content byte counts the unused bits of the last byte. It is fixed at 0, so only
    // whole bytes can be written; empty data gives 03 01 00.
    const uint8_t unused = 0;
    return writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, KAV_ASN1_TAG_BIT_STRING, &unused, 1, data, len);
}

kav_c_status_t KavCAsn1Encoder_writeObjectIdentifier(KavCAsn1Encoder_t *enc, const char *dotted_oid) {
    kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    // An identifier whose content needs more than kOidCap bytes makes the encode call return
    // KAV_MEM_BUFFER_ERR, which marks the encoder as failed.
    unsigned char content[kOidCap];
    size_t len = 0;
    st = KavCAsn1Oid_encode(dotted_oid, content, sizeof content, &len);
    if (st != KAV_OK) return fail(enc, st);
    return writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, KAV_ASN1_TAG_OBJECT_IDENTIFIER, nullptr, 0, content, len);
}

kav_c_status_t KavCAsn1Encoder_writeTime(KavCAsn1Encoder_t *enc, time_t utc_seconds) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    const int64_t t = static_cast<int64_t>(utc_seconds);
    if (t < 0 || t > kLastTime) return fail(enc, KAV_PARAM_ERR);
    int64_t year;
    unsigned month, day;
    _kav_asn1_civil_from_days(t / 86400, &year, &month, &day);
    // t is not negative here, so division and remainder split it into day and time of day. For
    // 90061 that is day 1 and 3661 seconds, written as 700102010101Z.
    const int64_t secs = t % 86400;
    const int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
              second = static_cast<int>(secs % 60);
    if (year < 1 || year > 9999) return fail(enc, KAV_PARAM_ERR);
    char text[16];
    int n;
    uint32_t tag;
    // X.509 uses the two-digit year of UTCTime through 2049 and GeneralizedTime from 2050. The
    // longer form takes 15 characters, which with the terminator exactly fills text.
    if (year >= 1950 && year <= 2049) {
        n = kav_snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", static_cast<int>(year % 100),
                          static_cast<int>(month), static_cast<int>(day), hour, minute, second);
        tag = KAV_ASN1_TAG_UTC_TIME;
    } else {
        n = kav_snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", static_cast<int>(year),
                          static_cast<int>(month), static_cast<int>(day), hour, minute, second);
        tag = KAV_ASN1_TAG_GENERALIZED_TIME;
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return fail(enc, KAV_INTERNAL_ERR);
    return writeElement(enc, KAV_ASN1_CLASS_UNIVERSAL, false, tag, nullptr, 0, reinterpret_cast<const uint8_t *>(text),
                        static_cast<size_t>(n));
}

// For implicitly tagged values: the content is written under the given class and tag without a
// universal header inside. makeHeader checks the range of both, and a bad one marks the encoder as
// failed.
kav_c_status_t KavCAsn1Encoder_writePrimitiveTagged(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_,
                                                    uint32_t tag_number, const uint8_t *content, size_t content_len) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (content == nullptr && content_len != 0) return fail(enc, KAV_PARAM_ERR);
    return writeElement(enc, class_, false, tag_number, nullptr, 0, content, content_len);
}

// Appends the bytes unchanged to the innermost frame, so they should be complete elements. Length
// 0 succeeds and adds nothing.
kav_c_status_t KavCAsn1Encoder_writeRawDer(KavCAsn1Encoder_t *enc, const uint8_t *der, size_t der_len) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    if (der == nullptr && der_len != 0) return fail(enc, KAV_PARAM_ERR);
    return fail(enc, bufferAppend(openBuffer(enc), der, der_len));
}

kav_c_status_t KavCAsn1Encoder_finish(KavCAsn1Encoder_t *enc, uint8_t **out_der, size_t *out_der_len) {
    const kav_c_status_t st = gate(enc);
    if (st != KAV_OK) return st;
    // Unclosed frames and empty output are refused without marking the encoder as failed, so the
    // caller can close what is open and call again.
    if (out_der == nullptr || out_der_len == nullptr || enc->depth != 0 || enc->frames[0].buf.len == 0) {
        return KAV_PARAM_ERR;
    }
    const KavCAsn1Buffer_t &b = enc->frames[0].buf;
    // The caller owns the copy and releases it with kav_mem_free. The encoder keeps its own buffer
    // until it is destroyed.
    uint8_t *copy = static_cast<uint8_t *>(kav_mem_alloc(b.len));
    if (copy == nullptr) return KAV_MEM_ERR;
    std::memcpy(copy, b.data, b.len);
    *out_der = copy;
    *out_der_len = b.len;
    return KAV_OK;
}
