// kavCCoreLib/asn1/KavCPem.cpp
#include "kavCCoreLib/asn1/KavCPem.h"

#include "kavCCoreLib/encoder/KavCBase64.h"
#include "kavCCoreLib/encoder/KavCBase64_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// Wraps DER in PEM text and takes it out again. The writer turns the data into Base64, computes
// the exact size of the block and fills a single allocation through a moving pointer. The reader
// finds the markers by byte search within the given length, checks that both labels agree, strips
// blanks from the body and passes the rest to the Base64 decoder. Both apply the same label rule,
// and both set their outputs only once everything has succeeded.
const char kBegin[] = "-----BEGIN ";
const char kEnd[] = "-----END ";
const char kDashes[] = "-----";
// sizeof counts the terminating NUL, which must not be matched or written.
constexpr size_t kBeginLen = sizeof kBegin - 1;
constexpr size_t kEndLen = sizeof kEnd - 1;
constexpr size_t kDashesLen = sizeof kDashes - 1;
constexpr size_t kLineChars = 64;

// Offset of the first occurrence of needle in hay[from, len), or len.
size_t findBytes(const uint8_t *hay, size_t len, size_t from, const char *needle, size_t needle_len) {
    // Testing from first keeps len - from from wrapping. A match always starts before len, so
    // returning len is unambiguous as "not found".
    if (from > len || needle_len > len - from) return len;
    for (size_t i = from; i + needle_len <= len; ++i) {
        if (std::memcmp(hay + i, needle, needle_len) == 0) return i;
    }
    return len;
}

// RFC 7468: label = [ labelchar *( ["-" / SP] labelchar ) ], labelchar
// any printable character but "-". Empty labels are refused too: no
// structure we read or write goes without one. Anything else (a NUL that
// would cut the label short for the caller, a line end, a control
// character, a trailing "-") would make the label say something else than
// the block.
bool isLabelChar(uint8_t c) { return c >= 0x21 && c <= 0x7E && c != '-'; }

// Since two separators may not touch, a valid label never contains the five dashes that end it:
// "RSA PRIVATE KEY" passes, "A--B" fails at its first dash.
bool isValidLabel(const uint8_t *label, size_t len) {
    if (len == 0 || !isLabelChar(label[0]) || !isLabelChar(label[len - 1])) return false;
    for (size_t i = 1; i + 1 < len; ++i) {
        if (isLabelChar(label[i])) continue;
        // One separator, between two label characters.
        if ((label[i] != '-' && label[i] != ' ') || !isLabelChar(label[i + 1])) return false;
    }
    return true;
}

bool isPemBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void put(uint8_t **p, const void *data, size_t len) {
    std::memcpy(*p, data, len);
    *p += len;
}

}  // namespace

kav_c_status_t KavCPem_encode(const char *label, const uint8_t *der, size_t der_len, uint8_t **out_pem,
                              size_t *out_pem_len) {
    if (label == nullptr || out_pem == nullptr || out_pem_len == nullptr || (der == nullptr && der_len != 0)) {
        return KAV_PARAM_ERR;
    }
    size_t b64_len = 0;
    char *b64 = KavCBase64_encode(der, der_len, &b64_len);
    if (b64 == nullptr) return KAV_MEM_ERR;
    // Private keys travel in PEM: their Base64 text is wiped like the DER.
    auto freeB64 = kav::scope_exit([&] {
        kav_mem_secure_zero(b64, b64_len);
        kav_mem_free(b64);
    });

    // Checked after the guard is set up, so a refused label still releases the Base64 text.
    const size_t label_len = std::strlen(label);
    if (!isValidLabel(reinterpret_cast<const uint8_t *>(label), label_len)) return KAV_PARAM_ERR;
    // Rounded up, one line feed per started line: 100 bytes of DER give 136 characters and (136 +
    // 63) / 64 = 3 lines of 64, 64 and 8. With the label CERTIFICATE the total is 32 + 22 + 136 +
    // 3 = 193.
    const size_t lines = (b64_len + kLineChars - 1) / kLineChars;
    const size_t frame = kBeginLen + kEndLen + 2 * (kDashesLen + 1);
    // The label appears twice, so the limit is halved rather than the length doubled, which could
    // wrap.
    if (label_len > (SIZE_MAX - frame - b64_len - lines) / 2) return KAV_MEM_ERR;
    const size_t total = frame + 2 * label_len + b64_len + lines;
    uint8_t *pem = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (pem == nullptr) return KAV_MEM_ERR;

    // The writes below must add up to exactly total, as put does no bounds check.
    uint8_t *p = pem;
    put(&p, kBegin, kBeginLen);
    put(&p, label, label_len);
    put(&p, kDashes, kDashesLen);
    *p++ = '\n';
    for (size_t off = 0; off < b64_len; off += kLineChars) {
        const size_t n = b64_len - off < kLineChars ? b64_len - off : kLineChars;
        put(&p, b64 + off, n);
        *p++ = '\n';
    }
    put(&p, kEnd, kEndLen);
    put(&p, label, label_len);
    put(&p, kDashes, kDashesLen);
    *p++ = '\n';
    *out_pem = pem;
    *out_pem_len = total;
    return KAV_OK;
}

kav_c_status_t KavCPem_decode(const uint8_t *pem, size_t pem_len, char *out_label, size_t out_label_cap,
                              uint8_t **out_der, size_t *out_der_len) {
    if (pem == nullptr || out_label == nullptr || out_label_cap == 0 || out_der == nullptr ||
        out_der_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    const size_t begin = findBytes(pem, pem_len, 0, kBegin, kBeginLen);
    if (begin == pem_len) return KAV_PEM_FORMAT_ERR;
    const size_t label_at = begin + kBeginLen;
    const size_t label_end = findBytes(pem, pem_len, label_at, kDashes, kDashesLen);
    if (label_end == pem_len || label_end == label_at) return KAV_PEM_FORMAT_ERR;
    const size_t label_len = label_end - label_at;
    if (!isValidLabel(pem + label_at, label_len)) return KAV_PEM_FORMAT_ERR;
    // Equality is refused too, because the terminating NUL needs a place. Nothing has been
    // allocated yet.
    if (label_len >= out_label_cap) return KAV_MEM_BUFFER_ERR;

    const size_t body = label_end + kDashesLen;
    const size_t end = findBytes(pem, pem_len, body, kEnd, kEndLen);
    if (end == pem_len) return KAV_PEM_FORMAT_ERR;
    const size_t end_label = end + kEndLen;
    // The length is compared first so that memcmp stays inside the text. The subtraction cannot
    // wrap, as the end marker was found in full before end_label; the next check relies on this
    // one in the same way.
    if (label_len > pem_len - end_label || std::memcmp(pem + end_label, pem + label_at, label_len) != 0) {
        return KAV_PEM_FORMAT_ERR;
    }
    if (kDashesLen > pem_len - end_label - label_len ||
        std::memcmp(pem + end_label + label_len, kDashes, kDashesLen) != 0) {
        return KAV_PEM_FORMAT_ERR;
    }

    // Counting first gives the exact allocation size, and the copy below uses the same filter, so
    // k ends at count. Padded Base64 comes in groups of four, so any other count is malformed.
    size_t count = 0;
    for (size_t i = body; i < end; ++i) count += isPemBlank(pem[i]) ? 0u : 1u;
    if (count % 4 != 0) return KAV_PEM_FORMAT_ERR;
    uint8_t *der = nullptr;
    size_t der_len = 0;
    if (count != 0) {
        char *text = static_cast<char *>(kav_mem_alloc(count));
        if (text == nullptr) return KAV_MEM_ERR;
        size_t k = 0;
        for (size_t i = body; i < end; ++i) {
            if (!isPemBlank(pem[i])) text[k++] = static_cast<char>(pem[i]);
        }
        const kav_c_status_t st = kav_base64_decode(text, count, &der, &der_len);
        // Wiped and freed before the status is looked at, so no return path leaves the text
        // behind.
        kav_mem_secure_zero(text, count);
        kav_mem_free(text);
        // Running out of memory is reported as such; any other decoder error means the body is
        // malformed.
        if (st == KAV_MEM_ERR) return KAV_MEM_ERR;
        if (st != KAV_OK) return KAV_PEM_FORMAT_ERR;
    }
    std::memcpy(out_label, pem + label_at, label_len);
    out_label[label_len] = '\0';
    *out_der = der;
    *out_der_len = der_len;
    return KAV_OK;
}
