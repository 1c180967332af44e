// kavCCoreLib/crypto/tls/KavCTls13Certificate.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13Certificate.h"

#include <cstring>

#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// Encodes and decodes the TLS 1.3 certificate messages and produces or checks the signature that
// proves possession of the key. Encoders check field limits and capacity before writing; decoders
// demand that length fields account for every input byte, and return pointers into that input. For
// signatures, a table row links each scheme to its key kind and digest; the key is matched to the
// row, the signed content is built, and then it is signed directly or hashed first. Signing and
// verification share these steps, so both sides cover identical bytes.
struct SchemeInfo_t {
    uint16_t scheme;
    int32_t digest;       // 23, 24, 25, or 0 for none
    size_t digest_size;
    size_t ec_point;      // 64 P-256, 96 P-384, 0 otherwise
    bool pss;
    bool ed25519;
};

// Scheme selection takes the first row that suits both key and peer, so an RSA key facing a peer
// that offers all three PSS schemes gets SHA-256. Moving a row changes what is negotiated.
constexpr SchemeInfo_t kSchemes[] = {
    {KAV_TLS13_SIG_ED25519, 0, 0, 0, false, true},
    {KAV_TLS13_SIG_ECDSA_SECP256R1_SHA256, 23, 32, 64, false, false},
    {KAV_TLS13_SIG_ECDSA_SECP384R1_SHA384, 24, 48, 96, false, false},
    {KAV_TLS13_SIG_RSA_PSS_RSAE_SHA256, 23, 32, 0, true, false},
    {KAV_TLS13_SIG_RSA_PSS_RSAE_SHA384, 24, 48, 0, true, false},
    {KAV_TLS13_SIG_RSA_PSS_RSAE_SHA512, 25, 64, 0, true, false},
};  // also the signing preference order

const SchemeInfo_t *schemeInfo(uint16_t scheme) {
    for (const SchemeInfo_t &s : kSchemes) {
        if (s.scheme == scheme) return &s;
    }
    return nullptr;
}

// Ties a scheme to one kind of key, and for ECDSA to one curve as well, so a P-384 key is refused
// for the P-256 scheme even though both are EC keys.
bool tls13_key_fits_scheme(const KavCKeyPair_t *key, const SchemeInfo_t &s) {
    KavCKeyAlgo_t algo;
    if (key == nullptr || KavCKeyPair_getAlgo(key, &algo) != KAV_OK) return false;
    if (s.ed25519) return algo == KAV_KEY_ALGO_ED25519;
    if (s.pss) return algo == KAV_KEY_ALGO_RSA;
    if (algo != KAV_KEY_ALGO_EC) return false;
    // Large enough for the two 48-byte coordinates of P-384. The curve is recognised by the
    // exported length, 64 or 96 bytes; a failed export counts as no match.
    uint8_t xy[96];
    size_t n = 0;
    return KavCKeyPair_exportPublicKeyRaw(key, xy, sizeof xy, &n) == KAV_OK && n == s.ec_point;
}

// 64 spaces, the context, a zero byte and the transcript hash (RFC 8446 4.4.3).
kav_c_status_t tls13_build_signed_content(const char *context, const uint8_t *hash, size_t hash_len, uint8_t *out,
                                          size_t *out_len) {
    if (context == nullptr || hash == nullptr) return KAV_PARAM_ERR;
    const size_t ctx_len = std::strlen(context);
    // These limits are what make kContentCap sufficient. There is no capacity argument, so out
    // must have room for that many bytes.
    if ((hash_len != 32 && hash_len != 48) || ctx_len == 0 || ctx_len > 255) return KAV_PARAM_ERR;
    std::memset(out, 0x20, 64);
    std::memcpy(out + 64, context, ctx_len);
    out[64 + ctx_len] = 0;
    // The offset counts the 64 spaces and the zero byte. A 33-byte context with a 32-byte hash
    // gives 65 + 33 + 32 = 130 bytes.
    std::memcpy(out + 65 + ctx_len, hash, hash_len);
    *out_len = 65 + ctx_len + hash_len;
    return KAV_OK;
}

kav_c_status_t digestOf(int32_t algo, const uint8_t *data, size_t len, uint8_t *out) {
    switch (algo) {
    case 23: return KavCSha256_hash(data, len, out);
    case 24: return KavCSha384_hash(data, len, out);
    case 25: return KavCSha512_hash(data, len, out);
    // Ed25519 rows carry digest 0 and would end here, which is why callers handle that scheme
    // before hashing.
    default: return KAV_UNSUPPORTED;
    }
}

// The longest content the builder accepts: a 255-byte context and a 48-byte hash, 368 bytes in
// total.
constexpr size_t kContentCap = 64 + 255 + 1 + 48;

}  // namespace

bool KavCTls13SignatureScheme_isKnown(uint16_t signature_scheme) { return schemeInfo(signature_scheme) != nullptr; }

kav_c_status_t KavCTls13Certificate_encode(const uint8_t *ctx, size_t ctx_len, const KavCTls13CertificateEntry_t *entries,
                                           size_t entry_count, uint8_t *out, size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || (ctx == nullptr && ctx_len != 0) ||
        (entries == nullptr && entry_count != 0)) {
        return KAV_PARAM_ERR;
    }
    // The context length is stored in a single byte.
    if (ctx_len > 255) return KAV_MEM_OVERRUN_ERR;
    uint64_t list = 0;
    // The first pass validates the entries and adds up their size, so the output is not touched
    // until the whole message is known to be valid and to fit.
    for (size_t i = 0; i < entry_count; ++i) {
        const KavCTls13CertificateEntry_t &e = entries[i];
        if (e.certificate_data == nullptr || e.certificate_data_len == 0 ||
            (e.extensions == nullptr && e.extensions_len != 0)) {
            return KAV_PARAM_ERR;
        }
        if (e.certificate_data_len > 0xFFFFFF || e.extensions_len > 0xFFFF) return KAV_MEM_OVERRUN_ERR;
        // Each entry costs a 3-byte length, the certificate, a 2-byte length and its extensions. A
        // single 1000-byte certificate without extensions gives 1005, or a message of 1009 bytes
        // with an empty context.
        list += 3 + static_cast<uint64_t>(e.certificate_data_len) + 2 + e.extensions_len;
        // Checked after every entry, so the total stays small enough for the later narrowing casts
        // and the 3-byte field. No entries at all is accepted and gives an empty list.
        if (list > 0xFFFFFF) return KAV_MEM_OVERRUN_ERR;
    }
    const size_t need = 1 + ctx_len + 3 + static_cast<size_t>(list);
    if (out_cap < need) return KAV_MEM_BUFFER_ERR;
    uint8_t *p = out;
    *p++ = static_cast<uint8_t>(ctx_len);
    // A null context is allowed with length 0, and memcpy must not be handed a null pointer; the
    // extensions below are guarded for the same reason.
    if (ctx_len) std::memcpy(p, ctx, ctx_len);
    p += ctx_len;
    kav_store_be24(p, static_cast<uint32_t>(list));
    p += 3;
    for (size_t i = 0; i < entry_count; ++i) {
        const KavCTls13CertificateEntry_t &e = entries[i];
        kav_store_be24(p, static_cast<uint32_t>(e.certificate_data_len));
        p += 3;
        std::memcpy(p, e.certificate_data, e.certificate_data_len);
        p += e.certificate_data_len;
        kav_store_be16(p, static_cast<uint16_t>(e.extensions_len));
        p += 2;
        if (e.extensions_len) std::memcpy(p, e.extensions, e.extensions_len);
        p += e.extensions_len;
    }
    *out_len = static_cast<size_t>(p - out);
    return KAV_OK;
}

kav_c_status_t KavCTls13Certificate_decode(const uint8_t *encoded, size_t encoded_len,
                                           KavCTls13CertificateEntry_t *entries, size_t entries_cap,
                                           KavCTls13CertificateMessage_t *out) {
    if (out == nullptr || (entries == nullptr && entries_cap != 0)) return KAV_PARAM_ERR;
    // The smallest message is an empty context length byte plus the 3-byte list length.
    if (encoded == nullptr || encoded_len < 4) return KAV_FORMAT_ERR;
    const uint8_t *pos = encoded;
    const uint8_t *end = encoded + encoded_len;
    const size_t ctx_len = *pos++;
    // The first comparison makes the subtraction in the second one valid. Comparing remaining
    // sizes also avoids forming a pointer beyond the buffer.
    if (ctx_len > static_cast<size_t>(end - pos) || static_cast<size_t>(end - pos) - ctx_len < 3) {
        return KAV_FORMAT_ERR;
    }
    const uint8_t *ctx = pos;
    pos += ctx_len;
    const size_t list = kav_load_be24(pos);
    pos += 3;
    // The list has to end exactly at the end of the input, so both truncation and trailing bytes
    // are rejected.
    if (list != static_cast<size_t>(end - pos)) return KAV_FORMAT_ERR;
    size_t count = 0;
    // Each advance below is bounded by the bytes left, so pos reaches end exactly and cannot step
    // over it.
    while (pos != end) {
        if (static_cast<size_t>(end - pos) < 3) return KAV_FORMAT_ERR;
        const size_t der_len = kav_load_be24(pos);
        pos += 3;
        // An empty certificate is refused, as in the encoder, and two bytes must remain for the
        // extensions length.
        if (der_len == 0 || der_len > static_cast<size_t>(end - pos) || static_cast<size_t>(end - pos) - der_len < 2) {
            return KAV_FORMAT_ERR;
        }
        const uint8_t *der = pos;
        pos += der_len;
        const size_t ext_len = kav_load_be16(pos);
        pos += 2;
        if (ext_len > static_cast<size_t>(end - pos)) return KAV_FORMAT_ERR;
        // More certificates than the caller has room for fails the whole decode instead of
        // shortening the chain.
        if (count == entries_cap) return KAV_FORMAT_ERR;
        // Entries borrow from the encoded buffer, which must outlive them. They are filled as
        // parsing proceeds, so a later failure can leave some written although out is unchanged.
        entries[count].certificate_data = der;
        entries[count].certificate_data_len = der_len;
        entries[count].extensions = pos;
        entries[count].extensions_len = ext_len;
        ++count;
        pos += ext_len;
    }
    out->request_context = ctx;
    out->request_context_len = ctx_len;
    out->entries = entries;
    out->entry_count = count;
    return KAV_OK;
}

kav_c_status_t KavCTls13CertificateRequest_encode(const uint8_t *ctx, size_t ctx_len, const uint8_t *ext,
                                                  size_t ext_len, uint8_t *out, size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || ext == nullptr || ext_len == 0 || (ctx == nullptr && ctx_len != 0)) {
        return KAV_PARAM_ERR;
    }
    // Bounding both lengths first means the sum in the capacity test cannot overflow.
    if (ctx_len > 255 || ext_len > 0xFFFF) return KAV_MEM_OVERRUN_ERR;
    // The three extra bytes are the context length byte and the 2-byte extensions length.
    if (out_cap < ext_len + ctx_len + 3) return KAV_MEM_BUFFER_ERR;
    out[0] = static_cast<uint8_t>(ctx_len);
    if (ctx_len) std::memcpy(out + 1, ctx, ctx_len);
    kav_store_be16(out + 1 + ctx_len, static_cast<uint16_t>(ext_len));
    std::memcpy(out + 3 + ctx_len, ext, ext_len);
    *out_len = ext_len + ctx_len + 3;
    return KAV_OK;
}

kav_c_status_t KavCTls13CertificateRequest_decode(const uint8_t *encoded, size_t encoded_len,
                                                  KavCTls13CertificateRequest_t *out) {
    if (out == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len < 3) return KAV_FORMAT_ERR;
    const size_t ctx_len = encoded[0];
    // The three fixed bytes are set aside first; the minimum length check above keeps that
    // subtraction from wrapping.
    if (ctx_len > encoded_len - 3) return KAV_FORMAT_ERR;
    const size_t ext_len = kav_load_be16(encoded + 1 + ctx_len);
    // The extensions must fill the rest of the message exactly.
    if (ext_len != encoded_len - 3 - ctx_len) return KAV_FORMAT_ERR;
    const uint8_t *ext = encoded + 3 + ctx_len;
    // The list structure is checked before the duplicate test and the search walk through it.
    if (KavCTls13Extension_validateList(ext, ext_len) != KAV_OK) return KAV_FORMAT_ERR;
    if (KavCTls13Extension_hasDuplicates(ext, ext_len)) return KAV_FORMAT_ERR;
    KavCTls13Extension_t sa;
    bool found = false;
    // A request without signature_algorithms is malformed. Just its presence matters here: the
    // value found is not returned, so a caller that needs it must search the extensions again.
    if (KavCTls13Extension_find(ext, ext_len, KAV_TLS13_EXT_SIGNATURE_ALGORITHMS, &sa, &found) != KAV_OK || !found) {
        return KAV_FORMAT_ERR;
    }
    out->request_context = encoded + 1;
    out->request_context_len = ctx_len;
    out->extensions = ext;
    out->extensions_len = ext_len;
    return KAV_OK;
}

kav_c_status_t KavCTls13CertificateVerify_encode(uint16_t scheme, const uint8_t *sig, size_t sig_len, uint8_t *out,
                                                 size_t out_cap, size_t *out_len) {
    if (out == nullptr || out_len == nullptr || (sig == nullptr && sig_len != 0)) return KAV_PARAM_ERR;
    if (sig_len > 0xFFFF) return KAV_MEM_OVERRUN_ERR;
    // The scheme and the length take two bytes each. With sig_len already limited to 16 bits, the
    // addition cannot wrap.
    if (out_cap < sig_len + 4) return KAV_MEM_BUFFER_ERR;
    kav_store_be16(out, scheme);
    kav_store_be16(out + 2, static_cast<uint16_t>(sig_len));
    if (sig_len) std::memcpy(out + 4, sig, sig_len);
    *out_len = sig_len + 4;
    return KAV_OK;
}

kav_c_status_t KavCTls13CertificateVerify_decode(const uint8_t *encoded, size_t encoded_len,
                                                 KavCTls13CertificateVerify_t *out) {
    if (out == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len < 4) return KAV_FORMAT_ERR;
    const size_t sig_len = kav_load_be16(encoded + 2);
    // Exact match required. A length of 0 passes, and the scheme is stored without checking that
    // it is known; verification does that through the table.
    if (sig_len != encoded_len - 4) return KAV_FORMAT_ERR;
    out->signature_scheme = kav_load_be16(encoded);
    out->signature = encoded + 4;
    out->signature_len = sig_len;
    return KAV_OK;
}

kav_c_status_t KavCTls13CertificateVerify_selectScheme(const KavCKeyPair_t *key, const uint8_t *list, size_t len,
                                                       uint16_t *out_scheme) {
    if (key == nullptr || out_scheme == nullptr || (list == nullptr && len != 0)) return KAV_PARAM_ERR;
    // Expects a 2-byte length followed by 2-byte schemes, with at least one present. A list of two
    // schemes has len = 6 and a prefix of 4.
    if (len < 4 || (len & 1) != 0 || kav_load_be16(list) != len - 2) {
        return KAV_FORMAT_ERR;
    }
    // The outer loop follows the local table, so the peer's order has no influence: an RSA key
    // with a peer listing SHA-512 before SHA-256 still selects SHA-256.
    for (const SchemeInfo_t &s : kSchemes) {
        if (!tls13_key_fits_scheme(key, s)) continue;
        for (size_t i = 2; i < len; i += 2) {
            if (kav_load_be16(list + i) == s.scheme) {
                *out_scheme = s.scheme;
                return KAV_OK;
            }
        }
    }
    // The list was well formed but shares no scheme with this key, which callers can tell apart
    // from a format error.
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCTls13CertificateVerify_sign(const KavCKeyPair_t *key, uint16_t scheme, const char *context,
                                               const uint8_t *hash, size_t hash_len, uint8_t **out_sig,
                                               size_t *out_sig_len) {
    if (key == nullptr || out_sig == nullptr || out_sig_len == nullptr) return KAV_PARAM_ERR;
    const SchemeInfo_t *s = schemeInfo(scheme);
    if (s == nullptr) return KAV_UNSUPPORTED;
    // Checked before any content is built, so a mismatch is reported as a caller error and not as
    // a failure of the signing code.
    if (!tls13_key_fits_scheme(key, *s)) {
        KavCLog(1,
                "TLS 1.3 CertificateVerify: signature scheme 0x%04x does not name the kind of key this endpoint "
                "holds -- not signing\n",
                static_cast<unsigned>(scheme));
        return KAV_PARAM_ERR;
    }
    uint8_t content[kContentCap];
    size_t content_len = 0;
    // The context and transcript hash are validated inside the builder, so a null pointer or an
    // unexpected hash length surfaces through this status.
    kav_c_status_t st = tls13_build_signed_content(context, hash, hash_len, content, &content_len);
    if (st != KAV_OK) return st;
    // Ed25519 takes the message itself, so the content goes in without a digest.
    if (s->ed25519) return KavCKeyPair_signMessage(key, 0, content, content_len, out_sig, out_sig_len);
    uint8_t digest[64];
    // The digest belongs to the signature scheme, not to the transcript: a 48-byte transcript hash
    // can be signed under a SHA-256 scheme, since it is merely part of the content.
    st = digestOf(s->digest, content, content_len, digest);
    if (st != KAV_OK) return st;
    if (s->pss) return kav_keypair_sign_digest_rsa_pss(key, s->digest, digest, s->digest_size, out_sig, out_sig_len);
    // With Ed25519 and PSS handled, the remaining rows are ECDSA.
    return kav_keypair_sign_digest_with_hash_algo(key, s->digest, digest, s->digest_size, out_sig, out_sig_len);
}

// Repeats the signing steps on the received values. Any failure, from an unknown scheme to a wrong
// signature, yields false, so the caller cannot learn the cause from the result.
bool KavCTls13CertificateVerify_verifyWithKey(const KavCKeyPair_t *key, uint16_t scheme, const char *context,
                                              const uint8_t *hash, size_t hash_len, const uint8_t *sig,
                                              size_t sig_len) {
    if (key == nullptr || context == nullptr || hash == nullptr || sig == nullptr) return false;
    const SchemeInfo_t *s = schemeInfo(scheme);
    if (s == nullptr || !tls13_key_fits_scheme(key, *s)) return false;
    uint8_t content[kContentCap];
    size_t content_len = 0;
    if (tls13_build_signed_content(context, hash, hash_len, content, &content_len) != KAV_OK) return false;
    if (s->ed25519) return KavCKeyPair_verifyMessage(key, 0, content, content_len, sig, sig_len);
    uint8_t digest[64];
    if (digestOf(s->digest, content, content_len, digest) != KAV_OK) return false;
    if (s->pss) return kav_keypair_verify_digest_rsa_pss(key, s->digest, digest, s->digest_size, sig, sig_len);
    return kav_keypair_verify_digest_with_hash_algo(key, s->digest, digest, s->digest_size, sig, sig_len);
}

bool KavCTls13CertificateVerify_verify(const KavCCertificate_t *certificate, uint16_t scheme, const char *context,
                                       const uint8_t *hash, size_t hash_len, const uint8_t *sig, size_t sig_len) {
    if (certificate == nullptr) return false;
    KavCKeyPair_t *key = nullptr;
    if (KavCCertificate_getPublicKey(certificate, &key) != KAV_OK) return false;
    const bool ok = KavCTls13CertificateVerify_verifyWithKey(key, scheme, context, hash, hash_len, sig, sig_len);
    // The key extracted from the certificate belongs to this function. The result is kept in a
    // variable so that the key can be destroyed before returning.
    KavCKeyPair_destroy(key);
    return ok;
}

// Compares the DER public key encodings of the two sides, which covers the algorithm and its
// parameters along with the key value. No trial signature is made.
bool KavCTls13Certificate_keyMatchesCertificate(const KavCKeyPair_t *private_key, const KavCCertificate_t *cert) {
    if (private_key == nullptr || cert == nullptr || !KavCKeyPair_hasPrivateKey(private_key)) return false;
    KavCKeyPair_t *pub = nullptr;
    if (KavCCertificate_getPublicKey(cert, &pub) != KAV_OK) return false;
    uint8_t *a = nullptr, *b = nullptr;
    size_t a_len = 0, b_len = 0;
    // Captures by reference, so it releases whatever the pointers hold at return time. It is set
    // up before the first encoding is requested, which covers a failure of either one.
    auto release = kav::scope_exit([&] {
        kav_mem_free(a);
        kav_mem_free(b);
        KavCKeyPair_destroy(pub);
    });
    if (kav_keypair_get_spki_der(private_key, &a, &a_len) != KAV_OK) return false;
    if (kav_keypair_get_spki_der(pub, &b, &b_len) != KAV_OK) return false;
    // Testing the lengths first keeps memcmp inside both buffers.
    return a_len == b_len && std::memcmp(a, b, a_len) == 0;
}
