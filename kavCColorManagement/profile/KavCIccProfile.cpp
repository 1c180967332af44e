// kavCColorManagement/profile/KavCIccProfile.cpp
#include "kavCColorManagement/profile/KavCIccProfile.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

namespace {

// Type signatures: the first four bytes of a tag's data, which tell the decoders its layout. They
// are not the signatures of the tag table, which say what a tag is used for.
constexpr uint32_t kSigText = 0x74657874;  // 'text'
constexpr uint32_t kSigDesc = 0x64657363;  // 'desc'
constexpr uint32_t kSigMluc = 0x6D6C7563;  // 'mluc'
constexpr uint32_t kSigCurv = 0x63757276;  // 'curv'
constexpr uint32_t kSigPara = 0x70617261;  // 'para'

// The cast to a signed number comes before the scaling, so 0xFFFF0000 reads as -1.0 and not as
// 65535.0.
double s15(const uint8_t *p) { return KavCIcc_s15Fixed16ToDouble(static_cast<int32_t>(kav_load_be32(p))); }

// Reads as far as byte 99 without a size check, so the caller must have made sure of the 128
// header bytes. Apart from the rendering intent, values are stored as found, with no test of their
// range.
void readHeader(const uint8_t *d, KavCIccProfileHeader_t *h) {
    h->profileSize = kav_load_be32(d);
    h->preferredCmmType = kav_load_be32(d + 4);
    h->versionMajor = d[8];
    // Byte 9 holds two numbers: 0x43 gives minor version 4 and bugfix version 3.
    h->versionMinor = static_cast<uint8_t>(d[9] >> 4);
    h->versionBugfix = static_cast<uint8_t>(d[9] & 0x0F);
    h->deviceClass = kav_load_be32(d + 12);
    h->dataColourSpace = kav_load_be32(d + 16);
    h->pcs = kav_load_be32(d + 20);
    // The date is six consecutive 16-bit numbers in bytes 24 to 35, so the order of these pointers
    // must follow the order in the file.
    uint16_t *const when[6] = {&h->creationYear, &h->creationMonth,  &h->creationDay,
                               &h->creationHour, &h->creationMinute, &h->creationSecond};
    for (uint32_t i = 0; i < 6; ++i) *when[i] = kav_load_be16(d + 24 + 2 * i);
    h->primaryPlatform = kav_load_be32(d + 40);
    h->profileFlags = kav_load_be32(d + 44);
    h->deviceManufacturer = kav_load_be32(d + 48);
    h->deviceModel = kav_load_be32(d + 52);
    h->deviceAttributes[0] = kav_load_be32(d + 56);
    h->deviceAttributes[1] = kav_load_be32(d + 60);
    const uint32_t intent = kav_load_be32(d + 64);
    // The range test comes before the cast, so the enum holds one of its four named values.
    h->renderingIntent = intent <= 3 ? static_cast<KavCIccRenderingIntent_t>(intent) : KAV_ICC_INTENT_PERCEPTUAL;
    h->pcsIlluminantX = s15(d + 68);
    h->pcsIlluminantY = s15(d + 72);
    h->pcsIlluminantZ = s15(d + 76);
    h->profileCreator = kav_load_be32(d + 80);
    std::memcpy(h->profileId, d + 84, 16);
}

// A copy of `len` bytes with a NUL behind them.
kav_c_status_t copyText(const uint8_t *src, size_t len, char **out_text) {
    // One byte more than the text, so an empty text still gives a valid string that the caller has
    // to free.
    char *text = static_cast<char *>(kav_mem_alloc(len + 1));
    if (text == nullptr) return KAV_MEM_ERR;
    if (len != 0) std::memcpy(text, src, len);
    text[len] = '\0';
    *out_text = text;
    return KAV_OK;
}

// Writes one to four bytes at `o` and returns the position behind them, without a terminator. The
// caller provides the room and keeps surrogates out. U+20AC, for example, takes the third branch
// and becomes E2 82 AC.
char *putUtf8(char *o, uint32_t cp) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

// The first record of a multiLocalizedUnicodeType, UTF-16BE to UTF-8;
// unpaired surrogates become U+FFFD. The text ends at the first NUL.
kav_c_status_t decodeMluc(const uint8_t *tag, uint32_t size, char **out_text) {
    if (size < 16) return KAV_FORMAT_ERR;
    const uint32_t count = kav_load_be32(tag + 8);
    const uint32_t recordSize = kav_load_be32(tag + 12);
    if (count == 0 || recordSize < 12) return KAV_FORMAT_ERR;
    // The sum is made in 64 bits because a large recordSize would wrap in 32. With recordSize at
    // least 12, passing this test means 28 bytes are there, which covers the two loads below.
    if (uint64_t{16} + recordSize > size) return KAV_FORMAT_ERR;
    const uint32_t len = kav_load_be32(tag + 20);
    const uint32_t off = kav_load_be32(tag + 24);
    // The offset counts from the start of the tag, not from the record. An odd length cannot be a
    // whole number of UTF-16 units.
    if (uint64_t{off} + len > size || (len & 1) != 0) return KAV_FORMAT_ERR;
    const uint32_t units = len / 2;
    // Three bytes per unit is the worst case: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    char *text = static_cast<char *>(kav_mem_alloc(size_t{units} * 3 + 1));
    if (text == nullptr) return KAV_MEM_ERR;
    const uint8_t *s = tag + off;
    char *o = text;
    for (uint32_t i = 0; i < units; ++i) {
        const uint32_t u = kav_load_be16(s + 2 * size_t{i});
        if (u == 0) break;
        // A high surrogate in the last unit has no partner to load, so it falls through to the
        // replacement character.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t lo = kav_load_be16(s + 2 * size_t{i + 1});
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `i`
                // below skips the low half, which would otherwise be written again as U+FFFD.
                o = putUtf8(o, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        o = putUtf8(o, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    *o = '\0';
    *out_text = text;
    return KAV_OK;
}

}  // namespace

double KavCIcc_s15Fixed16ToDouble(int32_t raw) { return static_cast<double>(raw) / 65536.0; }

// 0x0233 is 563, which gives 563 / 256 = 2.19921875, a usual way to store gamma 2.2.
double KavCIcc_u8Fixed8ToDouble(uint16_t raw) { return static_cast<double>(raw) / 256.0; }

void KavCIcc_fourCcToString(uint32_t signature, char *out_str) {
    if (out_str == nullptr) return;
    for (int i = 0; i < 4; ++i) out_str[i] = static_cast<char>((signature >> (24 - 8 * i)) & 0xFF);
    out_str[4] = '\0';
}

kav_c_status_t KavCIccProfile_parse(const uint8_t *data, uint32_t size, KavCIccProfile_t *out_profile) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_profile != nullptr);
    KAV_CHECK_PARAM(size > 0);
    // The size test must stand first: the signature is loaded from bytes 36 to 39.
    if (size < 128 || kav_load_be32(data + 36) != KAV_ICC_SIG_ACSP) return KAV_FORMAT_ERR;
    // The record is filled locally and handed over at the end, so a failure leaves out_profile as
    // it was.
    KavCIccProfile_t p;
    std::memset(&p, 0, sizeof p);
    p.data = data;
    p.dataSize = size;
    readHeader(data, &p.header);
    if (size < 132) return KAV_FORMAT_ERR;
    const uint32_t count = kav_load_be32(data + 128);
    // Each entry takes 12 bytes behind the count at byte 128. Checking this before the allocation
    // also ties the size of the table to the bytes really present, whatever count the file claims.
    if (132 + uint64_t{count} * 12 > size) return KAV_FORMAT_ERR;
    if (count > 0) {
        p.tags = static_cast<KavCIccTagEntry_t *>(kav_mem_alloc(sizeof(KavCIccTagEntry_t) * count));
        if (p.tags == nullptr) return KAV_MEM_ERR;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *e = data + 132 + size_t{i} * 12;
            KavCIccTagEntry_t &t = p.tags[i];
            t.signature = kav_load_be32(e);
            t.offset = kav_load_be32(e + 4);
            t.size = kav_load_be32(e + 8);
            // Just the bounds are checked: entries may overlap or share the same bytes, as curves
            // of several channels often do. The table is freed by hand here because no caller has
            // received it yet.
            if (uint64_t{t.offset} + t.size > size) {
                kav_mem_free(p.tags);
                return KAV_FORMAT_ERR;
            }
        }
    }
    p.tagCount = count;
    *out_profile = p;
    return KAV_OK;
}

void KavCIccProfile_destroy(KavCIccProfile_t *profile) {
    if (profile == nullptr) return;
    kav_mem_free(profile->tags);
    // Clearing the fields makes a later getTag on this record return false instead of reading the
    // freed table. The header keeps its values.
    profile->tags = nullptr;
    profile->tagCount = 0;
    profile->data = nullptr;
    profile->dataSize = 0;
}

bool KavCIccProfile_getTag(const KavCIccProfile_t *profile, uint32_t signature, uint32_t *out_typeSignature,
                           const uint8_t **out_data, uint32_t *out_size) {
    if (profile == nullptr || out_data == nullptr || out_size == nullptr) return false;
    if (profile->data == nullptr) return false;
    // A plain search in file order, so with duplicate signatures the first entry wins. When
    // nothing is found, the outputs stay unwritten.
    for (uint32_t i = 0; i < profile->tagCount; ++i) {
        const KavCIccTagEntry_t &t = profile->tags[i];
        if (t.signature != signature) continue;
        // The parse checked the entry against the size; a record whose size
        // was changed since must not send a caller past the bytes.
        if (uint64_t{t.offset} + t.size > profile->dataSize) return false;
        *out_data = profile->data + t.offset;
        *out_size = t.size;
        if (out_typeSignature != nullptr) *out_typeSignature = t.size >= 4 ? kav_load_be32(*out_data) : 0;
        return true;
    }
    return false;
}

kav_c_status_t KavCIccProfile_decodeXyz(const uint8_t *tagData, uint32_t tagSize, KavCIccXyz_t *out_xyz) {
    if (tagData == nullptr || out_xyz == nullptr) return KAV_PARAM_ERR;
    // Eight bytes of type signature and reserved space, then three 4-byte numbers. Further triples
    // in a longer tag are ignored.
    if (tagSize < 20 || kav_load_be32(tagData) != KAV_ICC_SIG_XYZ) return KAV_FORMAT_ERR;
    out_xyz->x = s15(tagData + 8);
    out_xyz->y = s15(tagData + 12);
    out_xyz->z = s15(tagData + 16);
    return KAV_OK;
}

kav_c_status_t KavCIccProfile_decodeCurve(const uint8_t *tagData, uint32_t tagSize, KavCIccCurve_t *out_curve) {
    if (tagData == nullptr || out_curve == nullptr) return KAV_PARAM_ERR;
    // This overwrites the record without freeing anything, so a curve that still owns samples must
    // go through KavCIccProfile_freeCurve before it is used again.
    std::memset(out_curve, 0, sizeof *out_curve);
    if (tagSize < 4) return KAV_FORMAT_ERR;
    const uint32_t type = kav_load_be32(tagData);
    if (type == kSigCurv) {
        if (tagSize < 12) return KAV_FORMAT_ERR;
        const uint32_t n = kav_load_be32(tagData + 8);
        if (n == 0) {
            out_curve->isIdentity = true;
            return KAV_OK;
        }
        // Checked before the allocation, so the sample count cannot exceed what the tag holds: two
        // entries need 16 bytes.
        if (12 + 2 * uint64_t{n} > tagSize) return KAV_FORMAT_ERR;
        // A single entry is not a sample but an exponent with eight fractional bits, hence the
        // different scaling.
        if (n == 1) {
            out_curve->isGamma = true;
            out_curve->gamma = KavCIcc_u8Fixed8ToDouble(kav_load_be16(tagData + 12));
            return KAV_OK;
        }
        double *v = static_cast<double *>(kav_mem_alloc(sizeof(double) * n));
        if (v == nullptr) return KAV_MEM_ERR;
        for (uint32_t i = 0; i < n; ++i) v[i] = kav_load_be16(tagData + 12 + 2 * size_t{i}) / 65535.0;
        out_curve->isSampled = true;
        out_curve->sampledValues = v;
        out_curve->sampledCount = n;
        return KAV_OK;
    }
    if (type == kSigPara) {
        if (tagSize < 12) return KAV_FORMAT_ERR;
        const uint16_t fn = kav_load_be16(tagData + 8);
        // The function type indexes the table of parameter counts, which has five entries.
        if (fn > 4) return KAV_FORMAT_ERR;
        const uint32_t count = KAV_ICC_PARAMETRIC_PARAM_COUNT[fn];
        // Twelve bytes stand before the parameters, the same as three more of them: type 3 has
        // five parameters and needs (5 + 3) * 4 = 32 bytes.
        if ((count + 3) * 4 > tagSize) return KAV_FORMAT_ERR;
        out_curve->isParametric = true;
        out_curve->parametricFunctionType = fn;
        for (uint32_t i = 0; i < count; ++i) out_curve->parametricParams[i] = s15(tagData + 12 + 4 * i);
        return KAV_OK;
    }
    return KAV_FORMAT_ERR;
}

// Clears just the sampled part; an identity, gamma or parametric curve owns no memory and keeps
// its flag and numbers.
void KavCIccProfile_freeCurve(KavCIccCurve_t *curve) {
    if (curve == nullptr) return;
    kav_mem_free(curve->sampledValues);
    curve->sampledValues = nullptr;
    curve->sampledCount = 0;
    curve->isSampled = false;
}

kav_c_status_t KavCIccProfile_decodeText(const uint8_t *tagData, uint32_t tagSize, char **out_text) {
    if (tagData == nullptr || out_text == nullptr) return KAV_PARAM_ERR;
    if (tagSize < 4) return KAV_FORMAT_ERR;
    switch (kav_load_be32(tagData)) {
    case kSigText:
        if (tagSize < 8) return KAV_FORMAT_ERR;
        // The length comes from the tag size, so padding or a NUL inside the tag is copied too; a
        // reader of the C string stops at the first NUL.
        return copyText(tagData + 8, tagSize - 8, out_text);
    case kSigDesc: {
        if (tagSize < 12) return KAV_FORMAT_ERR;
        const uint32_t c = kav_load_be32(tagData + 8);
        // A count of zero is refused here, since the copy below takes c - 1 bytes and would wrap.
        if (c == 0 || 12 + uint64_t{c} > tagSize) return KAV_FORMAT_ERR;
        // The count includes the terminator, which is written whatever the
        // file holds there.
        return copyText(tagData + 12, c - 1, out_text);
    }
    case kSigMluc:
        return decodeMluc(tagData, tagSize, out_text);
    default:
        return KAV_FORMAT_ERR;
    }
}
