// kavCCoreLib/asn1/KavCAsn1Oid.cpp
#include "kavCCoreLib/asn1/KavCAsn1Oid.h"
#include "kavCCoreLib/string/KavCFormat.h"


namespace {

// One decimal arc at text[*pos]: digits (leading zeros allowed) whose value
// fits in 32 bits, then a dot (another arc follows) or the end of the text.
kav_c_status_t parseNextArc(const char *text, size_t *pos, uint32_t *out_value, bool *out_more) {
    size_t i = *pos;
    uint64_t v = 0;
    size_t digits = 0;
    while (text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        if (v > 0xFFFFFFFFull) return KAV_PARAM_ERR;
        ++i;
        ++digits;
    }
    if (digits == 0) return KAV_PARAM_ERR;
    if (text[i] == '.') {
        *out_more = true;
        ++i;
    } else if (text[i] == '\0') {
        *out_more = false;
    } else {
        return KAV_PARAM_ERR;
    }
    *pos = i;
    *out_value = static_cast<uint32_t>(v);
    return KAV_OK;
}

// One subidentifier in base 128 with the fewest groups.
kav_c_status_t encodeBase128(uint32_t v, unsigned char *out, size_t out_cap, size_t *len) {
    size_t groups = 1;
    for (uint32_t t = v >> 7; t != 0; t >>= 7) ++groups;
    if (groups > out_cap - *len) return KAV_MEM_BUFFER_ERR;
    for (size_t g = 0; g < groups; ++g) {
        const unsigned shift = static_cast<unsigned>(7 * (groups - 1 - g));
        const unsigned char more = g + 1 < groups ? 0x80 : 0x00;
        out[*len + g] = static_cast<unsigned char>(((v >> shift) & 0x7F) | more);
    }
    *len += groups;
    return KAV_OK;
}

// One subidentifier from der[*pos]; refuses a redundant leading 0x80 group,
// a value above 32 bits and a cut-off end.
kav_c_status_t decodeBase128(const unsigned char *der, size_t der_len, size_t *pos, uint32_t *out_value) {
    size_t i = *pos;
    if (der[i] == 0x80) return KAV_PARAM_ERR;
    uint64_t v = 0;
    while (i < der_len) {
        const unsigned char b = der[i++];
        v = (v << 7) | (b & 0x7F);
        if (v > 0xFFFFFFFFull) return KAV_PARAM_ERR;
        if ((b & 0x80) == 0) {
            *pos = i;
            *out_value = static_cast<uint32_t>(v);
            return KAV_OK;
        }
    }
    return KAV_PARAM_ERR;
}

// One arc of the dotted text, after a dot unless it is the first.
kav_c_status_t appendArc(char *out, size_t out_cap, size_t *used, uint32_t arc, bool dot) {
    const size_t room = out_cap - *used;
    const int n = kav_snprintf(out + *used, room, dot ? ".%lu" : "%lu", static_cast<unsigned long>(arc));
    if (n < 0) return KAV_PARAM_ERR;
    if (static_cast<size_t>(n) >= room) return KAV_MEM_BUFFER_ERR;
    *used += static_cast<size_t>(n);
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCAsn1Oid_encode(const char *dotted, unsigned char *out, size_t out_cap, size_t *out_len) {
    if (dotted == nullptr || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    size_t pos = 0;
    uint32_t first, second;
    bool more = false;
    kav_c_status_t st = parseNextArc(dotted, &pos, &first, &more);
    if (st != KAV_OK) return st;
    if (!more) return KAV_PARAM_ERR;
    st = parseNextArc(dotted, &pos, &second, &more);
    if (st != KAV_OK) return st;
    if (first > 2 || (first < 2 && second > 39)) return KAV_PARAM_ERR;
    // In 64 bits: 2.4294967295 would wrap in 32. The decoder refuses
    // subidentifiers above 32 bits, so such identifiers are refused here too.
    const uint64_t head = 40ull * first + second;
    if (head > 0xFFFFFFFFull) return KAV_PARAM_ERR;
    size_t len = 0;
    st = encodeBase128(static_cast<uint32_t>(head), out, out_cap, &len);
    while (st == KAV_OK && more) {
        uint32_t arc;
        st = parseNextArc(dotted, &pos, &arc, &more);
        if (st == KAV_OK) st = encodeBase128(arc, out, out_cap, &len);
    }
    if (st != KAV_OK) return st;
    *out_len = len;
    return KAV_OK;
}

kav_c_status_t KavCAsn1Oid_decode(const unsigned char *der, size_t der_len, char *out_dotted, size_t out_cap) {
    if (der == nullptr || der_len == 0 || out_dotted == nullptr || out_cap == 0) return KAV_PARAM_ERR;
    size_t pos = 0;
    uint32_t v;
    kav_c_status_t st = decodeBase128(der, der_len, &pos, &v);
    if (st != KAV_OK) return st;
    const uint32_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
    size_t used = 0;
    st = appendArc(out_dotted, out_cap, &used, first, false);
    if (st == KAV_OK) st = appendArc(out_dotted, out_cap, &used, v - 40 * first, true);
    while (st == KAV_OK && pos < der_len) {
        st = decodeBase128(der, der_len, &pos, &v);
        if (st == KAV_OK) st = appendArc(out_dotted, out_cap, &used, v, true);
    }
    return st;
}
