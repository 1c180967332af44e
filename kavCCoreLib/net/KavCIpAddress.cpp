// kavCCoreLib/net/KavCIpAddress.cpp
#include "kavCCoreLib/net/KavCIpAddress.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

namespace {

// Turns address text into network-order bytes and back, and wraps the bytes in a heap record that
// knows its family. The two parsers work on a local array and copy it out only on success, so a
// rejected text leaves the caller's buffer as it was. The record functions pick a parser by family
// and own the byte buffer through ip_impl, where null means that no address is held. A parse into
// a record therefore reports its outcome through ip_impl and not through the returned pointer.
constexpr size_t kIp4TextMax = 16;
constexpr size_t kIp6TextMax = 46;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads digit by digit and treats the end of the text as one more dot, so the last part is stored
// by the same branch as the others.
bool parseIp4(uint8_t *out, const char *text, size_t length) {
    uint8_t bytes[4];
    size_t part = 0;
    uint32_t value = 0;
    size_t digits = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '.') {
            // An empty part ("1..2") fails here, and so does a fifth part, before it could be
            // written past bytes[3].
            if (digits == 0 || part == 4) return false;
            bytes[part++] = static_cast<uint8_t>(value);
            value = 0;
            digits = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9') return false;
        // "010" is 8 to readers that take a leading zero for octal: one
        // text must not name two addresses, so a part is "0" or has none.
        if (digits == 1 && value == 0) return false;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        // Checked after each digit, so value never grows beyond 2559 and cannot overflow, however
        // long the digit run is.
        if (value > 255) return false;
        ++digits;
    }
    if (part != 4) return false;
    std::memcpy(out, bytes, 4);
    return true;
}

// Collects 16-bit groups from left to right and remembers in gap the byte offset at which "::"
// stood. The missing zeros are put in only at the end, when the number of bytes after the gap is
// known.
bool parseIp6(uint8_t *out, const char *text, size_t length) {
    uint8_t bytes[16] = {};
    size_t written = 0;
    long gap = -1;
    uint32_t value = 0;
    size_t digits = 0;
    size_t groupStart = 0;
    if (length == 0) return false;
    if (text[0] == ':' && (length < 2 || text[1] != ':')) return false;
    // A single colon cannot end the text.
    if (text[length - 1] == ':' && (length < 2 || text[length - 2] != ':')) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const int h = hexValue(c);
        if (h >= 0) {
            // Kept in case this group turns out to be the first number of a dotted IPv4 tail,
            // which has to be read again as decimal.
            if (digits == 0) groupStart = i;
            if (digits == 4) return false;  // RFC 4291: at most four digits a group
            value = value * 16 + static_cast<uint32_t>(h);
            ++digits;
            continue;
        }
        if (c == ':') {
            if (digits > 0) {
                if (written + 2 > 16) return false;
                kav_store_be16(bytes + written, static_cast<uint16_t>(value));
                written += 2;
                value = 0;
                digits = 0;
            } else if (i > 0 && text[i - 1] == ':') {
                // A second "::" would make the split of zeros ambiguous; ":::" fails here too, as
                // its third colon also follows a colon.
                if (gap >= 0) return false;
                gap = static_cast<long>(written);
            }
            continue;
        }
        if (c == '.') {
            if (digits == 0 || written + 4 > 16) return false;
            if (!parseIp4(bytes + written, text + groupStart, length - groupStart)) return false;
            written += 4;
            // Without this reset the group store after the loop would write the first decimal
            // number a second time.
            digits = 0;
            break;
        }
        return false;
    }
    // The last group has no colon behind it, so it is stored here.
    if (digits > 0) {
        if (written + 2 > 16) return false;
        kav_store_be16(bytes + written, static_cast<uint16_t>(value));
        written += 2;
    }
    if (gap >= 0) {
        const size_t tail = written - static_cast<size_t>(gap);
        if (written == 16) return false;  // "::" must stand for at least one group
        // Moves the groups after the gap to the end and clears the space between. For "fe80::1",
        // gap is 2 and written is 4, so tail is 2: bytes 2..3 move to 14..15 and the 12 bytes from
        // offset 2 become zero. The ranges can overlap, hence memmove.
        std::memmove(bytes + 16 - tail, bytes + gap, tail);
        std::memset(bytes + gap, 0, 16 - tail - static_cast<size_t>(gap));
    } else if (written != 16) {
        return false;
    }
    std::memcpy(out, bytes, 16);
    return true;
}

uint8_t *allocBytes(size_t n) { return static_cast<uint8_t *>(kav_mem_alloc(n)); }

}  // namespace

uint8_t *KavCIp4Address_fromBuf(uint8_t *result, const char *text, size_t length) {
    if (result == nullptr) KavCLog(3, "KavCIp4Address_fromBuf => result NULL failed\n");
    if (result == nullptr || text == nullptr || length < 1 || length > kIp4TextMax) {
        KavCLog(3, "KavCIp4Address_fromBuf => failed\n");
        return nullptr;
    }
    return parseIp4(result, text, length) ? result : nullptr;
}

uint8_t *KavCIp4Address_fromStr(uint8_t *result, const char *text) {
    // A null text becomes length 0, which the length check in the callee turns into a null result.
    return KavCIp4Address_fromBuf(result, text, text == nullptr ? 0 : std::strlen(text));
}

char *KavCIp4Address_toStr(char *result, const uint8_t *bytes, uint8_t capacity) {
    if (result == nullptr || bytes == nullptr || capacity < 16) return nullptr;
    kav_snprintf(result, capacity, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return result;
}

uint8_t *KavCIp6Address_fromBuf(uint8_t *result, const char *text, size_t length) {
    if (result == nullptr || text == nullptr || length < 1 || length > kIp6TextMax) return nullptr;
    return parseIp6(result, text, length) ? result : nullptr;
}

uint8_t *KavCIp6Address_fromStr(uint8_t *result, const char *text) {
    if (text == nullptr) return nullptr;
    // The scan stops one past the limit: that is enough for the callee to see that the text is too
    // long.
    return KavCIp6Address_fromBuf(result, text, strnlen(text, kIp6TextMax + 1));
}

char *KavCIp6Address_toStr(char *result, const uint8_t *bytes, uint8_t capacity) {
    if (result == nullptr || bytes == nullptr) return nullptr;
    uint16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = kav_load_be16(bytes + 2 * i);
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        // A single zero word is not shortened, and the strict comparison keeps the first of two
        // equally long runs.
        if (j - i >= 2 && j - i > bestLen) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    char text[64];
    size_t n = 0;
    // Six leading zero words, or five followed by ffff, are printed with a dotted IPv4 tail. "::1"
    // has seven zero words, so it stays in hexadecimal.
    if (bestStart == 0 && (bestLen == 6 || (bestLen == 5 && words[5] == 0xFFFF))) {
        n = static_cast<size_t>(kav_snprintf(text, sizeof text, bestLen == 6 ? "::%u.%u.%u.%u" : "::ffff:%u.%u.%u.%u",
                                              bytes[12], bytes[13], bytes[14], bytes[15]));
    } else {
        for (int i = 0; i < 8; ++i) {
            if (i == bestStart) {
                text[n++] = ':';
                text[n++] = ':';
                // Together with the loop's own increment this skips the whole run. 2001:db8::1 has
                // bestStart 2 and bestLen 5, so i goes to 6 and then to 7.
                i += bestLen - 1;
                continue;
            }
            // The "::" already separates the next group, so no further colon is added after it.
            if (n > 0 && text[n - 1] != ':') text[n++] = ':';
            n += static_cast<size_t>(kav_snprintf(text + n, sizeof text - n, "%x", words[i]));
        }
        text[n] = 0;
    }
    // n excludes the terminator. Nothing is written to result when the text does not fit.
    if (n + 1 > capacity) return nullptr;
    std::memcpy(result, text, n + 1);
    return result;
}

bool KavCIp6Address_isEqual(const uint8_t *a, const uint8_t *b) {
    return a != nullptr && b != nullptr && std::memcmp(a, b, 16) == 0;
}

KavCIpAddress_t *KavCIpAddress_tryCreate(const char *text, size_t length) {
    if (text == nullptr || length == 0 || length > kIp6TextMax) return nullptr;
    const bool v6 = std::memchr(text, ':', length) != nullptr || length > kIp4TextMax;
    KavCIpAddress_t *record = static_cast<KavCIpAddress_t *>(kav_mem_alloc(sizeof(KavCIpAddress_t)));
    if (record == nullptr) return nullptr;
    record->fam = v6 ? KAV_IP_ADDRESS_FAMILY_IPV6 : KAV_IP_ADDRESS_FAMILY_IPV4;
    // Must be null before the parse, because KavCIpAddress_fromBuf first releases whatever ip_impl
    // points to.
    record->ip_impl = nullptr;
    KavCIpAddress_fromBuf(record, text, length);
    if (record->ip_impl == nullptr) {
        kav_mem_free(record);
        return nullptr;
    }
    return record;
}

// Replaces the address within the family the record already has; the text does not change fam. The
// old bytes go first, so after a failed parse the record is empty, yet it is still returned.
KavCIpAddress_t *KavCIpAddress_fromBuf(KavCIpAddress_t *record, const char *text, size_t length) {
    if (record == nullptr) return nullptr;
    if (record->fam != KAV_IP_ADDRESS_FAMILY_IPV4 && record->fam != KAV_IP_ADDRESS_FAMILY_IPV6) return record;
    KavCIpAddress_free(record);
    const bool v6 = record->fam == KAV_IP_ADDRESS_FAMILY_IPV6;
    uint8_t *bytes = allocBytes(v6 ? 16 : 4);
    if (bytes == nullptr) return record;
    const bool ok = v6 ? KavCIp6Address_fromBuf(bytes, text, length) != nullptr
                       : (text != nullptr && length >= 1 && length <= kIp4TextMax && parseIp4(bytes, text, length));
    if (!ok) {
        kav_mem_free(bytes);
        return record;
    }
    record->ip_impl = bytes;
    return record;
}

KavCIpAddress_t *KavCIpAddress_fromStr(KavCIpAddress_t *record, const char *text) {
    // Only a record that already holds an address is accepted; an empty one is refused, even if
    // its family is set.
    if (record == nullptr || record->ip_impl == nullptr || text == nullptr) {
        KavCLog(3, "KavCIpAddress_fromStr failed\n");
        return nullptr;
    }
    return KavCIpAddress_fromBuf(record, text, strnlen(text, kIp6TextMax + 1));
}

KavCIpAddress_t *KavCIpAddress_makeAddress(const uint8_t *bytes, size_t length) {
    if (bytes == nullptr || (length != 4 && length != 16)) return nullptr;
    KavCIpAddress_t *record = static_cast<KavCIpAddress_t *>(kav_mem_alloc(sizeof(KavCIpAddress_t)));
    if (record == nullptr) return nullptr;
    record->ip_impl = allocBytes(length);
    if (record->ip_impl == nullptr) {
        kav_mem_free(record);
        return nullptr;
    }
    std::memcpy(record->ip_impl, bytes, length);
    record->fam = length == 4 ? KAV_IP_ADDRESS_FAMILY_IPV4 : KAV_IP_ADDRESS_FAMILY_IPV6;
    return record;
}

uint32_t KavCIpAddress_net4Ip(const KavCIpAddress_t *record) {
    if (record == nullptr || record->fam != KAV_IP_ADDRESS_FAMILY_IPV4 || record->ip_impl == nullptr) return 0;
    uint32_t v;
    std::memcpy(&v, record->ip_impl, 4);
    return v;
}

bool KavCIpAddress_net6Ip(const KavCIpAddress_t *record, uint8_t *out16) {
    if (record == nullptr || out16 == nullptr || record->fam != KAV_IP_ADDRESS_FAMILY_IPV6 || record->ip_impl == nullptr)
        return false;
    std::memcpy(out16, record->ip_impl, 16);
    return true;
}

char *KavCIpAddress_toStr(char *result, const KavCIpAddress_t *record, uint8_t capacity) {
    if (record == nullptr || capacity == 0 || record->ip_impl == nullptr) return nullptr;
    if (record->fam == KAV_IP_ADDRESS_FAMILY_IPV4) return KavCIp4Address_toStr(result, record->ip_impl, capacity);
    if (record->fam == KAV_IP_ADDRESS_FAMILY_IPV6) return KavCIp6Address_toStr(result, record->ip_impl, capacity);
    return nullptr;
}

bool KavCIpAddress_equal(const KavCIpAddress_t *a, const KavCIpAddress_t *b) {
    if (a == nullptr || b == nullptr) return false;
    if (a == b) return true;
    if (a->fam != b->fam) return false;
    static const uint8_t kZero[16] = {};
    const size_t n = a->fam == KAV_IP_ADDRESS_FAMILY_IPV6 ? 16 : a->fam == KAV_IP_ADDRESS_FAMILY_IPV4 ? 4 : 0;
    if (n == 0) return false;
    const uint8_t *pa = a->ip_impl != nullptr ? a->ip_impl : (n == 4 ? kZero : nullptr);
    const uint8_t *pb = b->ip_impl != nullptr ? b->ip_impl : (n == 4 ? kZero : nullptr);
    if (pa == nullptr || pb == nullptr) return pa == pb;
    return std::memcmp(pa, pb, n) == 0;
}

int32_t KavCIpAddress_getFamily(const KavCIpAddress_t *record) { return record == nullptr ? -1 : record->fam; }

void KavCIpAddress_free(KavCIpAddress_t *record) {
    if (record == nullptr) return;
    kav_mem_free(record->ip_impl);
    // Marks the record as empty, so it can be filled again and the old bytes are not released
    // twice.
    record->ip_impl = nullptr;
}
