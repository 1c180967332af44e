// kavCCoreLib/crypto/tls/KavCTls13Codec.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"

#include <cstring>

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

// Translates between TLS 1.3 handshake structures and their wire bytes, and rebuilds whole
// handshake messages from record fragments. Encoders settle arguments and capacity before their
// first write, so a failed encode leaves the output buffer as it was. Decoders check declared
// lengths against the whole input, refuse leftovers, and return opaque parts as pointers into the
// caller's buffer, which must outlive the result. KAV_PARAM_ERR reports a bad argument,
// KAV_FORMAT_ERR bad bytes. The reassembler runs in a cycle: feed fragments, peek at a complete
// message, handle it, then consume it; its queue is the only state kept between calls.
constexpr uint16_t kLegacyVersion = 0x0303;

// One extension header at pos: type and body, or false when it overruns.
bool nextExtension(const uint8_t *&pos, const uint8_t *end, KavCTls13Extension_t *out) {
    // This test must come first: with fewer than 4 bytes left, the subtraction in the body length
    // check would go negative and turn into a huge size. pos moves only on success. Example: 00 2b
    // 00 02 03 04 gives type 43 with a 2-byte body and advances pos by 6.
    if (static_cast<size_t>(end - pos) < 4) return false;
    const size_t len = kav_load_be16(pos + 2);
    if (len > static_cast<size_t>(end - pos - 4)) return false;
    out->type = kav_load_be16(pos);
    out->data = pos + 4;
    out->data_len = len;
    pos += 4 + len;
    return true;
}

// The declared length of the first buffered message plus its header.
size_t firstMessageLength(const uint8_t *front) { return kav_load_be24(front + 1) + 4; }

}  // namespace

// Writes the type byte, a 3-byte big-endian length and the payload. The length field caps the
// payload at 0xFFFFFF bytes; a larger one is KAV_MEM_OVERRUN_ERR, while a buffer that is merely
// too small is KAV_MEM_BUFFER_ERR.
kav_c_status_t KavCTls13HandshakeMessage_encode(uint8_t type, const uint8_t *payload, size_t payload_len,
                                                uint8_t *out, size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || (payload == nullptr && payload_len != 0)) return KAV_PARAM_ERR;
    if (payload_len > 0xFFFFFF) return KAV_MEM_OVERRUN_ERR;
    if (out_cap < 4 || out_cap - 4 < payload_len) return KAV_MEM_BUFFER_ERR;
    out[0] = type;
    kav_store_be24(out + 1, static_cast<uint32_t>(payload_len));
    // memmove lets the payload already sit at out + 4, so a body can be built in place and framed
    // afterwards. The header is written by now, so the payload must not overlap the first four
    // bytes of out.
    if (payload_len != 0) std::memmove(out + 4, payload, payload_len);
    *out_len = payload_len + 4;
    return KAV_OK;
}

// Expects exactly one message, header included, which is what the reassembler's peek yields. The
// payload is a view into encoded, and the type is passed on without being judged.
kav_c_status_t KavCTls13HandshakeMessage_decode(const uint8_t *encoded, size_t encoded_len,
                                                KavCTls13HandshakeMessage_t *out_message) {
    // A null pointer with length zero counts as an empty message, hence a format error; a null
    // pointer with a length is the caller's mistake.
    if (encoded == nullptr || out_message == nullptr) return encoded_len == 0 ? KAV_FORMAT_ERR : KAV_PARAM_ERR;
    // The size test guards both the header read and the subtraction. A 36-byte input must declare
    // 32; a shorter or longer declaration is refused, so two joined messages do not pass.
    if (encoded_len < 4 || kav_load_be24(encoded + 1) != encoded_len - 4) return KAV_FORMAT_ERR;
    out_message->type = encoded[0];
    out_message->payload = encoded + 4;
    out_message->payload_len = encoded_len - 4;
    return KAV_OK;
}

// Writes the ClientHello body only; the 4-byte handshake header comes from
// KavCTls13HandshakeMessage_encode. The extensions block is copied as given, so the caller must
// have built it well formed.
kav_c_status_t KavCTls13ClientHello_encode(const KavCTls13ClientHello_t *h, uint8_t *out, size_t out_cap,
                                           size_t *out_len) {
    if (h == nullptr || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    // These limits match the width of each length field, so the narrowing casts below lose nothing
    // and the size sum cannot overflow. Suites are 2 bytes each, hence the even length.
    if (h->legacy_version != kLegacyVersion || h->session_id_len > 32 || h->cipher_suites_len > 65535 ||
        (h->cipher_suites_len & 1) != 0 || h->compression_methods_len == 0 || h->compression_methods_len > 255 ||
        h->extensions_len > 65535 || (h->session_id == nullptr && h->session_id_len != 0) ||
        (h->cipher_suites == nullptr && h->cipher_suites_len != 0) || h->compression_methods == nullptr ||
        (h->extensions == nullptr && h->extensions_len != 0)) {
        return KAV_PARAM_ERR;
    }
    // The 40 fixed bytes are version 2, random 32, and the length fields for session id 1, suites
    // 2, compression 1 and extensions 2. With a 32-byte session id, 6 bytes of suites, 1 method
    // and 100 bytes of extensions the body takes 179 bytes.
    const size_t need = 40 + h->session_id_len + h->cipher_suites_len + h->compression_methods_len + h->extensions_len;
    if (out_cap < need) return KAV_MEM_BUFFER_ERR;
    uint8_t *p = out;
    kav_store_be16(p, kLegacyVersion);
    std::memcpy(p + 2, h->random, 32);
    p += 34;
    *p++ = static_cast<uint8_t>(h->session_id_len);
    if (h->session_id_len) std::memcpy(p, h->session_id, h->session_id_len);
    p += h->session_id_len;
    kav_store_be16(p, static_cast<uint16_t>(h->cipher_suites_len));
    p += 2;
    if (h->cipher_suites_len) std::memcpy(p, h->cipher_suites, h->cipher_suites_len);
    p += h->cipher_suites_len;
    *p++ = static_cast<uint8_t>(h->compression_methods_len);
    std::memcpy(p, h->compression_methods, h->compression_methods_len);
    p += h->compression_methods_len;
    kav_store_be16(p, static_cast<uint16_t>(h->extensions_len));
    p += 2;
    if (h->extensions_len) std::memcpy(p, h->extensions, h->extensions_len);
    p += h->extensions_len;
    *out_len = static_cast<size_t>(p - out);
    return KAV_OK;
}

// Walks the body front to back, proving before each read that the bytes are there. Results gather
// in a local that is copied to out only at the end, so a refused message leaves out untouched. The
// random is copied; session id, suites, methods and extensions point into encoded.
kav_c_status_t KavCTls13ClientHello_decode(const uint8_t *encoded, size_t encoded_len,
                                           KavCTls13ClientHello_t *out) {
    if (out == nullptr || (encoded == nullptr && encoded_len != 0)) return KAV_PARAM_ERR;
    // 35 bytes cover the version, the random and the session id length, which are read below
    // without further checks.
    if (encoded_len < 35) return KAV_FORMAT_ERR;
    const uint8_t *pos = encoded;
    const uint8_t *end = encoded + encoded_len;
    const uint16_t version = kav_load_be16(pos);
    KavCTls13ClientHello_t h{};
    std::memcpy(h.random, pos + 2, 32);
    pos += 34;
    const size_t sid = *pos++;
    // Besides the session id itself, 2 more bytes must remain for the suites length read next. The
    // first comparison keeps the subtraction in the second from wrapping.
    if (sid > static_cast<size_t>(end - pos) || static_cast<size_t>(end - pos) - sid < 2) return KAV_FORMAT_ERR;
    h.session_id = pos;
    h.session_id_len = sid;
    pos += sid;
    const size_t suites = kav_load_be16(pos);
    pos += 2;
    // The last condition reserves the byte that holds the compression methods length. An empty or
    // odd-sized suite list is malformed.
    if (suites == 0 || (suites & 1) != 0 || suites > static_cast<size_t>(end - pos) ||
        static_cast<size_t>(end - pos) - suites < 1) {
        return KAV_FORMAT_ERR;
    }
    h.cipher_suites = pos;
    h.cipher_suites_len = suites;
    pos += suites;
    const size_t methods = *pos++;
    if (methods == 0 || methods > static_cast<size_t>(end - pos)) return KAV_FORMAT_ERR;
    // The null method (0) must be among those offered. Other methods beside it are accepted here.
    if (std::memchr(pos, 0, methods) == nullptr) return KAV_FORMAT_ERR;
    h.compression_methods = pos;
    h.compression_methods_len = methods;
    pos += methods;
    // TLS 1.3 freezes this field at 0x0303 and negotiates the real version in the
    // supported_versions extension, so another value is malformed rather than an older offer.
    if (version != kLegacyVersion) return KAV_FORMAT_ERR;
    if (static_cast<size_t>(end - pos) < 2) return KAV_FORMAT_ERR;
    const size_t ext = kav_load_be16(pos);
    pos += 2;
    // The extensions must end exactly where the body ends. A hello that stops after the
    // compression methods has already failed the 2-byte check above.
    if (ext != static_cast<size_t>(end - pos)) return KAV_FORMAT_ERR;
    // Checking the structure once here means later lookups in h.extensions cannot run into a
    // truncated entry. Duplicates are not looked for; KavCTls13Extension_hasDuplicates does that.
    if (KavCTls13Extension_validateList(pos, ext) != KAV_OK) return KAV_FORMAT_ERR;
    h.legacy_version = version;
    h.extensions = pos;
    h.extensions_len = ext;
    *out = h;
    return KAV_OK;
}

// Same layout as the ClientHello body, but with one chosen suite and one compression byte in place
// of the two lists. That byte must be 0 in the structure and is written as a constant.
kav_c_status_t KavCTls13ServerHello_encode(const KavCTls13ServerHello_t *h, uint8_t *out, size_t out_cap,
                                           size_t *out_len) {
    if (h == nullptr || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    if (h->legacy_version != kLegacyVersion || h->session_id_len > 32 || h->extensions_len > 65535 ||
        h->compression_method != 0 || (h->session_id == nullptr && h->session_id_len != 0) ||
        (h->extensions == nullptr && h->extensions_len != 0)) {
        return KAV_PARAM_ERR;
    }
    const size_t need = 40 + h->session_id_len + h->extensions_len;
    if (out_cap < need) return KAV_MEM_BUFFER_ERR;
    uint8_t *p = out;
    kav_store_be16(p, kLegacyVersion);
    std::memcpy(p + 2, h->random, 32);
    p += 34;
    *p++ = static_cast<uint8_t>(h->session_id_len);
    if (h->session_id_len) std::memcpy(p, h->session_id, h->session_id_len);
    p += h->session_id_len;
    kav_store_be16(p, h->cipher_suite);
    p += 2;
    *p++ = 0;
    kav_store_be16(p, static_cast<uint16_t>(h->extensions_len));
    p += 2;
    if (h->extensions_len) std::memcpy(p, h->extensions, h->extensions_len);
    p += h->extensions_len;
    *out_len = static_cast<size_t>(p - out);
    return KAV_OK;
}

// A HelloRetryRequest shares this layout and decodes here as well; telling the two apart by the
// random is left to the caller. The cipher suite is returned unjudged, so the caller must compare
// it with what was offered.
kav_c_status_t KavCTls13ServerHello_decode(const uint8_t *encoded, size_t encoded_len,
                                           KavCTls13ServerHello_t *out) {
    if (out == nullptr || (encoded == nullptr && encoded_len != 0)) return KAV_PARAM_ERR;
    // 40 is the size with an empty session id and an empty extensions block, so the fixed fields
    // can be read at once; a session id in the input still needs the check below.
    if (encoded_len < 40) return KAV_FORMAT_ERR;
    const uint8_t *pos = encoded;
    const uint8_t *end = encoded + encoded_len;
    KavCTls13ServerHello_t h{};
    h.legacy_version = kav_load_be16(pos);
    std::memcpy(h.random, pos + 2, 32);
    pos += 34;
    const size_t sid = *pos++;
    // After the session id: suite (2), compression (1), extensions length (2).
    if (sid > 32 || sid > static_cast<size_t>(end - pos) || static_cast<size_t>(end - pos) - sid < 5) {
        return KAV_FORMAT_ERR;
    }
    h.session_id = pos;
    h.session_id_len = sid;
    pos += sid;
    h.cipher_suite = kav_load_be16(pos);
    h.compression_method = pos[2];
    pos += 3;
    if (h.compression_method != 0 || h.legacy_version != kLegacyVersion) return KAV_FORMAT_ERR;
    const size_t ext = kav_load_be16(pos);
    pos += 2;
    if (ext != static_cast<size_t>(end - pos)) return KAV_FORMAT_ERR;
    if (KavCTls13Extension_validateList(pos, ext) != KAV_OK) return KAV_FORMAT_ERR;
    h.extensions = pos;
    h.extensions_len = ext;
    *out = h;
    return KAV_OK;
}

// Succeeds only if the entries fill the input exactly. Each step advances at least 4 bytes, so the
// loop ends for any input, and an empty list is valid. Unknown types and duplicates pass.
kav_c_status_t KavCTls13Extension_validateList(const uint8_t *encoded, size_t encoded_len) {
    if (encoded == nullptr) return encoded_len == 0 ? KAV_OK : KAV_PARAM_ERR;
    const uint8_t *pos = encoded;
    const uint8_t *end = encoded + encoded_len;
    KavCTls13Extension_t ext;
    while (pos != end) {
        if (!nextExtension(pos, end, &ext)) return KAV_FORMAT_ERR;
    }
    return KAV_OK;
}

// The whole list is checked before the search, so damage after the wanted entry still fails the
// call. A missing extension is KAV_OK with *out_found false; on an error *out_found is not
// written. If a type occurs twice, the first entry wins.
kav_c_status_t KavCTls13Extension_find(const uint8_t *encoded, size_t encoded_len, uint16_t wanted_type,
                                       KavCTls13Extension_t *out_extension, bool *out_found) {
    if (out_extension == nullptr || out_found == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = KavCTls13Extension_validateList(encoded, encoded_len);
    if (st != KAV_OK) return st;
    *out_found = false;
    if (encoded == nullptr) return KAV_OK;
    const uint8_t *pos = encoded;
    const uint8_t *end = encoded + encoded_len;
    KavCTls13Extension_t ext;
    while (pos != end && nextExtension(pos, end, &ext)) {
        if (ext.type == wanted_type) {
            *out_extension = ext;
            *out_found = true;
            return KAV_OK;
        }
    }
    return KAV_OK;
}

// A malformed list also gives false, so false alone does not prove a good list; validate it
// separately. The bitmap takes 8 KiB of stack.
bool KavCTls13Extension_hasDuplicates(const uint8_t *encoded, size_t encoded_len) {
    if (encoded == nullptr || KavCTls13Extension_validateList(encoded, encoded_len) != KAV_OK) return false;
    // A list of 65535 bytes holds at most 16383 extensions; a bit per type
    // keeps the check linear whatever the peer sends.
    uint8_t seen[65536 / 8] = {};
    const uint8_t *pos = encoded;
    const uint8_t *end = encoded + encoded_len;
    KavCTls13Extension_t ext;
    while (pos != end && nextExtension(pos, end, &ext)) {
        // The low three bits of the type pick the bit and the rest pick the byte: type 43 is bit 3
        // (0x08) of seen[5].
        const uint8_t bit = static_cast<uint8_t>(1u << (ext.type & 7));
        if (seen[ext.type >> 3] & bit) return true;
        seen[ext.type >> 3] = static_cast<uint8_t>(seen[ext.type >> 3] | bit);
    }
    return false;
}

// Frames one extension as type, 2-byte length and body. The body may already lie at out + 4, but
// must not overlap the first four bytes, which are written before the move.
kav_c_status_t KavCTls13Extension_encode(uint16_t type, const uint8_t *data, size_t data_len, uint8_t *out,
                                         size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || (data == nullptr && data_len != 0)) return KAV_PARAM_ERR;
    if (data_len > 65535) return KAV_MEM_OVERRUN_ERR;
    if (out_cap < 4 || out_cap - 4 < data_len) return KAV_MEM_BUFFER_ERR;
    kav_store_be16(out, type);
    kav_store_be16(out + 2, static_cast<uint16_t>(data_len));
    if (data_len) std::memmove(out + 4, data, data_len);
    *out_len = data_len + 4;
    return KAV_OK;
}

// Builds a server_name body holding a single host name. The name is copied without its terminator
// and its characters are not checked.
kav_c_status_t KavCTls13ServerName_encodeHostName(const char *hostname, uint8_t *out, size_t out_cap,
                                                  size_t *out_len) {
    if (hostname == nullptr || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    const size_t n = std::strlen(hostname);
    if (n == 0 || n > 255) return KAV_PARAM_ERR;
    if (out_cap < n + 5) return KAV_MEM_BUFFER_ERR;
    // The list length covers the name type (1), the name length (2) and the name. An 11-character
    // name gives list length 14, name length 11 and 16 bytes in total.
    kav_store_be16(out, static_cast<uint16_t>(n + 3));
    out[2] = 0;
    kav_store_be16(out + 3, static_cast<uint16_t>(n));
    std::memcpy(out + 5, hostname, n);
    *out_len = n + 5;
    return KAV_OK;
}

// Accepts one entry of type 0 that fills the input; a list with several names is refused. The
// result points into encoded and has no terminating zero, so use it with its length.
kav_c_status_t KavCTls13ServerName_decodeHostName(const uint8_t *encoded, size_t encoded_len,
                                                  const uint8_t **out_hostname, size_t *out_hostname_len) {
    if (out_hostname == nullptr || out_hostname_len == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len < 5) return KAV_FORMAT_ERR;
    const size_t list = kav_load_be16(encoded);
    const size_t name = kav_load_be16(encoded + 3);
    if (encoded[2] != 0 || name == 0 || list != name + 3 || encoded_len - 5 != name) return KAV_FORMAT_ERR;
    *out_hostname = encoded + 5;
    *out_hostname_len = name;
    return KAV_OK;
}

kav_c_status_t KavCTls13SupportedVersions_encodeClient(const uint16_t *versions, size_t count, uint8_t *out,
                                                       size_t out_cap, size_t *out_len) {
    if (versions == nullptr || count == 0 || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    // The list length is a single byte counting 2 bytes per version, so 127 versions (254 bytes)
    // is the most that fits.
    if (count >= 128 || out_cap < 2 * count + 1) return KAV_MEM_BUFFER_ERR;
    out[0] = static_cast<uint8_t>(2 * count);
    for (size_t i = 0; i < count; ++i) kav_store_be16(out + 1 + 2 * i, versions[i]);
    *out_len = 2 * count + 1;
    return KAV_OK;
}

// The client form is a length byte followed by versions, while the server form is one bare
// version. For example 04 03 04 03 03 yields 0x0304 and 0x0303, in the sender's order.
kav_c_status_t KavCTls13SupportedVersions_decodeClient(const uint8_t *encoded, size_t encoded_len,
                                                       uint16_t *versions, size_t versions_cap, size_t *out_count) {
    if (out_count == nullptr || (versions == nullptr && versions_cap != 0)) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len == 0) return KAV_FORMAT_ERR;
    const size_t len = encoded[0];
    if (len == 0 || (len & 1) != 0 || len != encoded_len - 1) return KAV_FORMAT_ERR;
    const size_t count = len / 2;
    // A list longer than the caller's array is an error, not a shortened result, so no offered
    // version is dropped unnoticed.
    if (count > versions_cap) return KAV_MEM_BUFFER_ERR;
    for (size_t i = 0; i < count; ++i) versions[i] = kav_load_be16(encoded + 1 + 2 * i);
    *out_count = count;
    return KAV_OK;
}

kav_c_status_t KavCTls13SupportedVersions_encodeServer(uint16_t selected_version, uint8_t *out, size_t out_cap,
                                                       size_t *out_len) {
    if (out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    if (out_cap < 2) return KAV_MEM_BUFFER_ERR;
    kav_store_be16(out, selected_version);
    *out_len = 2;
    return KAV_OK;
}

kav_c_status_t KavCTls13SupportedVersions_decodeServer(const uint8_t *encoded, size_t encoded_len,
                                                       uint16_t *out_selected_version) {
    if (out_selected_version == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len != 2) return KAV_FORMAT_ERR;
    *out_selected_version = kav_load_be16(encoded);
    return KAV_OK;
}

bool KavCTls13SupportedVersions_contains(const uint16_t *versions, size_t count, uint16_t wanted) {
    if (versions == nullptr) return false;
    for (size_t i = 0; i < count; ++i) {
        if (versions[i] == wanted) return true;
    }
    return false;
}

// Writes one entry: group, 2-byte length, key bytes. A ClientHello needs a list length in front of
// its entries, which the caller adds. The key length is not matched against the group.
kav_c_status_t KavCTls13KeyShare_encodeEntry(uint16_t group, const uint8_t *key_exchange, size_t len, uint8_t *out,
                                             size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || (key_exchange == nullptr && len != 0)) return KAV_PARAM_ERR;
    if (len > 65535) return KAV_MEM_OVERRUN_ERR;
    if (out_cap < 4 || out_cap - 4 < len) return KAV_MEM_BUFFER_ERR;
    kav_store_be16(out, group);
    kav_store_be16(out + 2, static_cast<uint16_t>(len));
    if (len) std::memcpy(out + 4, key_exchange, len);
    *out_len = len + 4;
    return KAV_OK;
}

// Takes exactly one entry, the form a ServerHello carries; an x25519 share is 36 bytes, 4 of
// header and 32 of key. The caller must still check that the key length suits the group before
// using the key.
kav_c_status_t KavCTls13KeyShare_decodeEntry(const uint8_t *encoded, size_t encoded_len,
                                             KavCTls13KeyShareEntry_t *out_entry) {
    if (out_entry == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len < 4 || kav_load_be16(encoded + 2) != encoded_len - 4) return KAV_FORMAT_ERR;
    out_entry->group = kav_load_be16(encoded);
    out_entry->key_exchange = encoded + 4;
    out_entry->key_exchange_len = encoded_len - 4;
    return KAV_OK;
}

kav_c_status_t KavCTls13KeyShare_generateX25519(KavCX25519Backend_t backend, uint8_t *out_private_key,
                                                uint8_t *out_public_key) {
    return KavCX25519_generateKeyPairWithBackend(backend, out_private_key, out_public_key);
}

kav_c_status_t KavCTls13KeyShare_computeX25519(KavCX25519Backend_t backend, const uint8_t *private_key,
                                               const uint8_t *peer_public_key, uint8_t *out_shared_secret) {
    return KavCX25519_computeSharedSecretWithBackend(backend, private_key, peer_public_key, out_shared_secret);
}

kav_c_status_t KavCTls13Alert_encode(const KavCTls13Alert_t *alert, uint8_t *out, size_t out_cap, size_t *out_len) {
    if (alert == nullptr || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    // Level 1 is warning and 2 is fatal; no others exist. The description byte is passed through
    // unchecked here and in the decoder.
    if (alert->level != 1 && alert->level != 2) return KAV_PARAM_ERR;
    if (out_cap < 2) return KAV_MEM_BUFFER_ERR;
    out[0] = alert->level;
    out[1] = alert->description;
    *out_len = 2;
    return KAV_OK;
}

kav_c_status_t KavCTls13Alert_decode(const uint8_t *encoded, size_t encoded_len, KavCTls13Alert_t *out_alert) {
    if (out_alert == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len != 2 || (encoded[0] != 1 && encoded[0] != 2)) return KAV_FORMAT_ERR;
    out_alert->level = encoded[0];
    out_alert->description = encoded[1];
    return KAV_OK;
}

// Writes the protocol entries only, without the 2-byte list length that comes before them in the
// extension. "h2" and "http/1.1" take 3 + 9 = 12 bytes. A first pass checks and measures every
// name, so the second can write without bounds checks.
kav_c_status_t KavCTls13Alpn_encodeList(const char *const *protocols, size_t count, uint8_t *out, size_t out_cap,
                                        size_t *out_len) {
    if (protocols == nullptr || count == 0 || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (protocols[i] == nullptr) return KAV_PARAM_ERR;
        const size_t n = std::strlen(protocols[i]);
        if (n == 0 || n > 255) return KAV_PARAM_ERR;
        if (total > 65535) return KAV_PARAM_ERR;  // the list would not fit its 2-byte length
        // Since total is tested before each addition, it can pass 65535 by at most 256 and cannot
        // wrap, however large count is.
        total += n + 1;
    }
    if (total > 65535) return KAV_PARAM_ERR;
    if (out_cap < total) return KAV_MEM_BUFFER_ERR;
    uint8_t *p = out;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = std::strlen(protocols[i]);
        *p++ = static_cast<uint8_t>(n);
        std::memcpy(p, protocols[i], n);
        p += n;
    }
    *out_len = total;
    return KAV_OK;
}

// Takes the entries without the list length. An empty list is valid here, but an empty name is
// not, which also means that each step advances.
kav_c_status_t KavCTls13Alpn_validateList(const uint8_t *encoded, size_t encoded_len) {
    if (encoded == nullptr) return encoded_len == 0 ? KAV_OK : KAV_PARAM_ERR;
    size_t pos = 0;
    while (pos < encoded_len) {
        const size_t n = encoded[pos];
        if (n == 0 || n > encoded_len - pos - 1) return KAV_FORMAT_ERR;
        pos += 1 + n;
    }
    return KAV_OK;
}

// Names match by length and exact bytes, so "h2" does not match "h2c" or "H2". As with the
// extension search, a malformed list fails even if the name comes before the damage, and absence
// is KAV_OK with *out_found false.
kav_c_status_t KavCTls13Alpn_find(const uint8_t *encoded, size_t encoded_len, const char *wanted_protocol,
                                  bool *out_found) {
    if (wanted_protocol == nullptr || out_found == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = KavCTls13Alpn_validateList(encoded, encoded_len);
    if (st != KAV_OK) return st;
    *out_found = false;
    const size_t wanted = std::strlen(wanted_protocol);
    size_t pos = 0;
    while (pos < encoded_len) {
        const size_t n = encoded[pos];
        if (n == wanted && std::memcmp(encoded + pos + 1, wanted_protocol, n) == 0) {
            *out_found = true;
            return KAV_OK;
        }
        pos += 1 + n;
    }
    return KAV_OK;
}

// Puts the 2-byte total length before an extension list that must already be well formed. The list
// may sit at out + 2, but must not overlap the two length bytes.
kav_c_status_t KavCTls13EncryptedExtensions_encode(const uint8_t *extensions, size_t len, uint8_t *out,
                                                   size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || (extensions == nullptr && len != 0)) return KAV_PARAM_ERR;
    if (len > 65535) return KAV_MEM_OVERRUN_ERR;
    if (KavCTls13Extension_validateList(extensions, len) != KAV_OK) return KAV_FORMAT_ERR;
    if (out_cap < 2 || out_cap - 2 < len) return KAV_MEM_BUFFER_ERR;
    kav_store_be16(out, static_cast<uint16_t>(len));
    if (len) std::memmove(out + 2, extensions, len);
    *out_len = len + 2;
    return KAV_OK;
}

// The length must cover the rest of the body exactly, and the list is validated before it is
// handed out as a view into encoded.
kav_c_status_t KavCTls13EncryptedExtensions_decode(const uint8_t *encoded, size_t encoded_len,
                                                   KavCTls13EncryptedExtensions_t *out_extensions) {
    if (out_extensions == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len < 2 || kav_load_be16(encoded) != encoded_len - 2) return KAV_FORMAT_ERR;
    if (KavCTls13Extension_validateList(encoded + 2, encoded_len - 2) != KAV_OK) return KAV_FORMAT_ERR;
    out_extensions->extensions = encoded + 2;
    out_extensions->extensions_len = encoded_len - 2;
    return KAV_OK;
}

kav_c_status_t KavCTls13Finished_encode(const uint8_t *verify_data, size_t len, uint8_t *out, size_t out_cap,
                                        size_t *out_len) {
    if (verify_data == nullptr || len == 0 || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    if (out_cap < len) return KAV_MEM_BUFFER_ERR;
    std::memmove(out, verify_data, len);
    *out_len = len;
    return KAV_OK;
}

// The body is the verify data alone, with no length of its own. The negotiated hash is not known
// here, so any non-empty size passes and the caller must check it before comparing.
kav_c_status_t KavCTls13Finished_decode(const uint8_t *encoded, size_t encoded_len,
                                        KavCTls13Finished_t *out_finished) {
    if (out_finished == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len == 0) return KAV_FORMAT_ERR;
    out_finished->verify_data = encoded;
    out_finished->verify_data_len = encoded_len;
    return KAV_OK;
}

// Must run before any other call. It overwrites the queue pointer without freeing it, so a
// reassembler in use needs deinit first. max_message counts the 4-byte header too, and 0 selects
// the default.
void KavCTls13HandshakeReassembler_init(KavCTls13HandshakeReassembler_t *r, size_t max_message) {
    if (r == nullptr) return;
    r->queue = nullptr;
    r->max_message = max_message == 0 ? static_cast<size_t>(KAV_TLS13_REASSEMBLER_DEFAULT_MAX) : max_message;
}

// Appends one record's handshake bytes; a fragment may hold part of a message or several. On an
// oversized declaration the bytes are already queued and stay there, so treat a format error as
// the end of the connection.
kav_c_status_t KavCTls13HandshakeReassembler_feed(KavCTls13HandshakeReassembler_t *r, const uint8_t *data,
                                                  size_t data_len) {
    if (r == nullptr || (data == nullptr && data_len != 0)) return KAV_PARAM_ERR;
    // TLS 1.3 forbids empty handshake fragments, so a zero length is the peer's error and not a
    // harmless no-op.
    if (data_len == 0 || data_len > KAV_TLS13_MAX_FRAGMENT) {
        KavCLog(1, "TLS 1.3 reassembler: refusing a %zu-byte handshake fragment\n", data_len);
        return KAV_FORMAT_ERR;
    }
    if (r->queue == nullptr) {
        // The queue is created on first use. The extra fragment of room lets an almost complete
        // message of the largest size be followed by a full fragment that also starts the next
        // one.
        r->queue = KavCByteQueue_create(r->max_message + KAV_TLS13_MAX_FRAGMENT, true);
        if (r->queue == nullptr) return KAV_MEM_ERR;
    }
    const kav_c_status_t st = KavCByteQueue_append(r->queue, data, data_len);
    // The peer caused this overflow by sending too much, so it is reported as bad input and not as
    // a local memory failure.
    if (st == KAV_MEM_OVERRUN_ERR) {
        KavCLog(1, "TLS 1.3 reassembler: peer exceeded the %zu-byte handshake buffer bound\n", r->max_message);
        return KAV_FORMAT_ERR;
    }
    if (st != KAV_OK) return st;
    // Four bytes are enough to know the declared size, so an oversized message is refused at its
    // header instead of after buffering it up to the limit. Only the message at the front is
    // checked.
    if (KavCByteQueue_size(r->queue) >= 4) {
        const size_t declared = firstMessageLength(KavCByteQueue_front(r->queue));
        if (declared > r->max_message) {
            KavCLog(1, "TLS 1.3 reassembler: handshake message declares %zu bytes, ceiling is %zu\n", declared,
                    r->max_message);
            return KAV_FORMAT_ERR;
        }
    }
    return KAV_OK;
}

// Shows the first complete message, header included, without removing it, so repeated calls return
// the same one. The pointer is the queue's own, not a copy: finish with it before the next feed,
// consume or deinit.
kav_c_status_t KavCTls13HandshakeReassembler_peek(KavCTls13HandshakeReassembler_t *r, const uint8_t **out_message,
                                                  size_t *out_message_len, bool *out_available) {
    if (r == nullptr || out_message == nullptr || out_message_len == nullptr || out_available == nullptr) {
        return KAV_PARAM_ERR;
    }
    *out_available = false;
    const size_t buffered = KavCTls13HandshakeReassembler_bufferedLength(r);
    if (buffered < 4) return KAV_OK;
    const uint8_t *front = KavCByteQueue_front(r->queue);
    const size_t declared = firstMessageLength(front);
    // Repeated from feed because consuming a message can bring one to the front whose header feed
    // did not look at.
    if (declared > r->max_message) {
        KavCLog(1, "TLS 1.3 reassembler: handshake message declares %zu bytes, ceiling is %zu\n", declared,
                r->max_message);
        return KAV_FORMAT_ERR;
    }
    // An incomplete message is not an error. With 10 bytes buffered and a body length of 20,
    // declared is 24, so the call returns KAV_OK with *out_available false and the other outputs
    // unwritten.
    if (declared > buffered) return KAV_OK;
    *out_message = front;
    *out_message_len = declared;
    *out_available = true;
    return KAV_OK;
}

// Drops the message that peek showed, working its length out again from the header. Call it once
// per handled message; a second call would discard the next complete one unseen.
void KavCTls13HandshakeReassembler_consume(KavCTls13HandshakeReassembler_t *r) {
    const size_t buffered = KavCTls13HandshakeReassembler_bufferedLength(r);
    if (buffered < 4) return;
    const size_t declared = firstMessageLength(KavCByteQueue_front(r->queue));
    // An incomplete message stays queued, since removing part of it would make later bytes be read
    // as a header.
    if (declared <= buffered) KavCByteQueue_consume(r->queue, declared);
}

// A partial message counts as content. This lets a caller check that no handshake bytes are left
// over before a key change, which TLS 1.3 messages must not span.
bool KavCTls13HandshakeReassembler_isEmpty(const KavCTls13HandshakeReassembler_t *r) {
    return KavCTls13HandshakeReassembler_bufferedLength(r) == 0;
}

// Returns 0 for null and before the first feed, when no queue exists. The other calls rely on this
// to avoid touching a missing queue.
size_t KavCTls13HandshakeReassembler_bufferedLength(const KavCTls13HandshakeReassembler_t *r) {
    if (r == nullptr || r->queue == nullptr) return 0;
    return KavCByteQueue_size(r->queue);
}

// Releases the queue that feed created, along with any unread bytes, so pointers obtained from
// peek end here.
void KavCTls13HandshakeReassembler_deinit(KavCTls13HandshakeReassembler_t *r) {
    if (r == nullptr) return;
    KavCByteQueue_destroy(&r->queue);
}
