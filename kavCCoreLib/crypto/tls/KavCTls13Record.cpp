// kavCCoreLib/crypto/tls/KavCTls13Record.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"

#include <cstring>

#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// The header functions compare against this constant, but the places that write a header spell out
// 0x03 0x03 themselves, so the two must agree.
constexpr uint16_t kLegacyVersion = 0x0303;
// tls13_check_sequence refuses this number, so UINT64_MAX - 1 is the last one used. The increment
// after it reaches UINT64_MAX and stops there, and the counter cannot wrap to 0 and repeat nonces
// under the same key.
constexpr uint64_t kLastSequence = UINT64_MAX;  // a state here protects nothing more

// The one place that reaches the AEAD primitives: each direction's cipher
// is keyed once (at initialisation and KeyUpdate) and seals and opens every
// record with the expanded key.
struct RecordAead {
    // Expands s->key into the member of `keyed` that s->aead selects. Sealing, opening and wiping
    // branch on the same field, so aead must not change while the state is keyed.
    static kav_c_status_t key(KavCTls13RecordCipherState_t *s) {
        if (s->aead == KAV_TLS13_AEAD_CHACHA20_POLY1305) {
            return kav_chacha20poly1305_key_init(&s->keyed.chacha, s->key, s->key_len);
        }
        // Both GCM variants share this path; key_len alone tells AES-128 from AES-256.
        return kav_aesgcm_key_init(&s->keyed.aes, s->key, s->key_len);
    }
    // Leaves the record number alone, which is the business of sequencedStep. `in` and `out` may
    // be the same buffer, as protectInner relies on.
    static kav_c_status_t seal(const KavCTls13RecordCipherState_t *s, const uint8_t *nonce, const uint8_t *in,
                               size_t len, const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t *tag) {
        if (s->aead == KAV_TLS13_AEAD_CHACHA20_POLY1305) {
            return kav_chacha20poly1305_key_seal(&s->keyed.chacha, nonce, in, len, aad, aad_len, out, tag);
        }
        return kav_aesgcm_key_seal(&s->keyed.aes, nonce, in, len, aad, aad_len, out, tag);
    }
    static kav_c_status_t open(const KavCTls13RecordCipherState_t *s, const uint8_t *nonce, const uint8_t *in,
                               size_t len, const uint8_t *aad, size_t aad_len, const uint8_t *tag, uint8_t *out) {
        if (s->aead == KAV_TLS13_AEAD_CHACHA20_POLY1305) {
            return kav_chacha20poly1305_key_open(&s->keyed.chacha, nonce, in, len, aad, aad_len, tag, out);
        }
        // The GCM call takes the tag length as an argument, while the ChaCha20-Poly1305 call above
        // has none.
        return kav_aesgcm_key_open(&s->keyed.aes, nonce, in, len, aad, aad_len, tag, KAV_TLS13_TAG_LEN, out);
    }
    static void wipe(KavCTls13RecordCipherState_t *s) {
        // Until `initialized` is set, aead need not name a cipher that was ever keyed, so there is
        // no expanded key to pick. KavCTls13RecordCipherState_wipe zeroes the struct in either
        // case.
        if (!s->initialized) return;
        if (s->aead == KAV_TLS13_AEAD_CHACHA20_POLY1305) kav_chacha20poly1305_key_wipe(&s->keyed.chacha);
        else kav_aesgcm_key_wipe(&s->keyed.aes);
    }
};

// The nonce is never sent. Both sides build it from the secret IV and their own record count, so
// it is unique for a key as long as no number is used twice.
void tls13_derive_nonce(const KavCTls13RecordCipherState_t *s, uint64_t seq, uint8_t nonce[12]) {
    std::memcpy(nonce, s->iv, 12);
    // The number goes in big-endian over the last 8 of the 12 bytes, and the first 4 stay those of
    // the IV. For seq 258 (0x0102), i = 6 XORs 0x01 into nonce[10] and i = 7 XORs 0x02 into
    // nonce[11].
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(seq >> (56 - 8 * i));
}

kav_c_status_t tls13_check_sequence(const KavCTls13RecordCipherState_t *s, uint64_t seq) {
    if (s == nullptr || !s->initialized) return KAV_PARAM_ERR;
    // This comes before the exhaustion test, so a wrong number gets KAV_PARAM_ERR even on a
    // used-up state.
    if (seq != s->sequence_number) return KAV_PARAM_ERR;
    if (s->sequence_number == kLastSequence) return KAV_MEM_OVERRUN_ERR;
    return KAV_OK;
}

// The record header as associated data, followed by the caller's extra data.
// Without extra data the header alone lives in `local`; otherwise a buffer is
// made (freed by the caller through *owned).
kav_c_status_t tls13_wrap_aad(uint8_t type, size_t body_len, const uint8_t *aad, size_t aad_len, uint8_t local[5],
                              uint8_t **owned, const uint8_t **out, size_t *out_len) {
    uint8_t header[5] = {type, 0x03, 0x03, 0, 0};
    // The cast keeps only the low 16 bits, so the four callers limit the body length before they
    // start a step.
    kav_store_be16(header + 3, static_cast<uint16_t>(body_len));
    *owned = nullptr;
    // In this case *out points into the caller's `local`, which must outlive the AEAD call.
    // sequencedStep keeps it in its own frame for that reason.
    if (aad_len == 0) {
        std::memcpy(local, header, 5);
        *out = local;
        *out_len = 5;
        return KAV_OK;
    }
    // Without this test 5 + aad_len could wrap to a small number, and the copies below would run
    // past the allocation.
    if (aad_len > SIZE_MAX - 5) return KAV_MEM_OVERRUN_ERR;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(5 + aad_len));
    if (buf == nullptr) {
        KavCLog(0, "TLS 1.3 record layer: unable to allocate AEAD AAD buffer\n");
        return KAV_MEM_ERR;
    }
    std::memcpy(buf, header, 5);
    // The extra data follows the header directly, so the opening side must pass the same bytes or
    // the tag will not match.
    std::memcpy(buf + 5, aad, aad_len);
    *owned = buf;
    *out = buf;
    *out_len = 5 + aad_len;
    return KAV_OK;
}

// An enum argument can carry a number outside its named values, so the backend is checked before
// it is stored or handed to the key schedule.
bool backendValid(KavCHmacBackend_t backend) {
    return backend == KAV_HMAC_BACKEND_OPENSSL || backend == KAV_HMAC_BACKEND_INHOUSE;
}

// One AEAD step of a direction, sealing or opening: the record number must be
// the state's next one (a lower number would repeat a nonce or let a record be
// replayed, a higher one would skip records), the nonce is the IV with that
// number, the record header leads the associated data, and the number moves
// on only when the whole step, `aead` included, succeeded.
template <typename Aead>
kav_c_status_t sequencedStep(KavCTls13RecordCipherState_t *s, uint64_t seq, uint8_t header_type, size_t body_len,
                             const uint8_t *aad, size_t aad_len, Aead &&aead) {
    // Comes first, so a null or unkeyed state or a wrong number costs neither an allocation nor
    // any cipher work. Nothing locks the state between this check and the increment, so steps on
    // one direction must run one at a time.
    kav_c_status_t st = tls13_check_sequence(s, seq);
    if (st != KAV_OK) return st;
    uint8_t local[5];
    uint8_t *owned = nullptr;
    const uint8_t *full = nullptr;
    size_t full_len = 0;
    st = tls13_wrap_aad(header_type, body_len, aad, aad_len, local, &owned, &full, &full_len);
    if (st != KAV_OK) return st;
    // The guard can wait until after the error return because tls13_wrap_aad leaves `owned` null
    // when it fails. From here on it covers every way out, while `full` may still point into that
    // buffer.
    auto free_aad = kav::scope_exit([&] { kav_mem_free(owned); });
    uint8_t nonce[12];
    tls13_derive_nonce(s, seq, nonce);
    st = aead(static_cast<const uint8_t *>(nonce), full, full_len);
    // After a failure the state still expects the same number. A caller whose buffer was too short
    // can therefore open the same record again with a larger one.
    if (st == KAV_OK) ++s->sequence_number;
    return st;
}

}  // namespace

size_t KavCTls13Aead_keySize(KavCTls13Aead_t aead) {
    switch (aead) {
    case KAV_TLS13_AEAD_AES_128_GCM: return 16;
    case KAV_TLS13_AEAD_AES_256_GCM: return 32;
    case KAV_TLS13_AEAD_CHACHA20_POLY1305: return 32;
    }
    // Reached for a value outside the enum. KavCTls13RecordCipherState_initWithAead and the
    // traffic key setup take 0 as a refusal.
    return 0;
}

// There is no capacity argument, so the caller must provide 5 bytes. Type 23 with length 100 is
// written as 17 03 03 00 64 in hex.
kav_c_status_t KavCTls13RecordHeader_encode(const KavCTls13RecordHeader_t *h, uint8_t *out) {
    if (h == nullptr || out == nullptr || h->legacy_version != kLegacyVersion) return KAV_PARAM_ERR;
    out[0] = h->content_type;
    out[1] = 0x03;
    out[2] = 0x03;
    kav_store_be16(out + 3, h->length);
    return KAV_OK;
}

kav_c_status_t KavCTls13RecordHeader_decode(const uint8_t *encoded, KavCTls13RecordHeader_t *out) {
    if (encoded == nullptr || out == nullptr) return KAV_PARAM_ERR;
    out->content_type = encoded[0];
    out->legacy_version = kav_load_be16(encoded + 1);
    out->length = kav_load_be16(encoded + 3);
    // The fields are filled in before the version is judged, so `out` holds the parsed values even
    // with KAV_FORMAT_ERR. Callers must go by the status.
    return out->legacy_version == kLegacyVersion ? KAV_OK : KAV_FORMAT_ERR;
}

kav_c_status_t KavCTls13Record_encode(const KavCTls13RecordHeader_t *h, const uint8_t *payload, size_t payload_len,
                                      uint8_t *out, size_t out_cap, size_t *out_len) {
    // h->length has to match payload_len already; it is not worked out here. The 65535 limit also
    // keeps the sum in the capacity test below from overflowing.
    if (h == nullptr || out == nullptr || out_len == nullptr || (payload == nullptr && payload_len != 0) ||
        payload_len != h->length || payload_len > 65535 || h->legacy_version != kLegacyVersion) {
        return KAV_PARAM_ERR;
    }
    if (out_cap < payload_len + 5) return KAV_MEM_BUFFER_ERR;
    KavCTls13RecordHeader_encode(h, out);
    // The guard keeps a null payload, allowed when the length is 0, away from memmove.
    if (payload_len) std::memmove(out + 5, payload, payload_len);
    *out_len = payload_len + 5;
    return KAV_OK;
}

// Nothing is copied: out->payload points into `encoded`, so the record is usable only as long as
// that buffer lives and stays unchanged.
kav_c_status_t KavCTls13Record_decode(const uint8_t *encoded, size_t encoded_len, KavCTls13Record_t *out) {
    if (out == nullptr) return KAV_PARAM_ERR;
    if (encoded == nullptr || encoded_len < 5) return KAV_FORMAT_ERR;
    // Parsing goes into a local header, so `out` is untouched when the record is refused.
    KavCTls13RecordHeader_t h;
    // The input must be exactly one record. A header with length 100 needs encoded_len 105; a
    // cut-off record and one with bytes after it both give KAV_FORMAT_ERR. Splitting a stream into
    // records is up to the caller.
    if (KavCTls13RecordHeader_decode(encoded, &h) != KAV_OK || h.length != encoded_len - 5) return KAV_FORMAT_ERR;
    out->header = h;
    out->payload = encoded + 5;
    out->payload_len = encoded_len - 5;
    return KAV_OK;
}

// The key length picks the AES-GCM variant. ChaCha20-Poly1305 also has a 32-byte key, so it cannot
// be selected here and needs initWithAead.
kav_c_status_t KavCTls13RecordCipherState_init(KavCTls13RecordCipherState_t *s, const uint8_t *key, size_t key_len,
                                               const uint8_t *iv, uint64_t seq) {
    if (key_len == 16) return KavCTls13RecordCipherState_initWithAead(s, KAV_TLS13_AEAD_AES_128_GCM, key, 16, iv, seq);
    if (key_len == 32) return KavCTls13RecordCipherState_initWithAead(s, KAV_TLS13_AEAD_AES_256_GCM, key, 32, iv, seq);
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCTls13RecordCipherState_initWithAead(KavCTls13RecordCipherState_t *s, KavCTls13Aead_t aead,
                                                       const uint8_t *key, size_t key_len, const uint8_t *iv,
                                                       uint64_t seq) {
    if (s == nullptr || key == nullptr || iv == nullptr) return KAV_PARAM_ERR;
    const size_t need = KavCTls13Aead_keySize(aead);
    // Testing need == 0 on its own matters: an unknown cipher id with key_len 0 would otherwise
    // pass as a match.
    if (need == 0 || key_len != need) return KAV_PARAM_ERR;
    // Sets two rules for callers. The wipe reads s->initialized, so a state must be zeroed before
    // its first use. It also clears the struct before the copies below, so `key` and `iv` must not
    // point into `s`.
    KavCTls13RecordCipherState_wipe(s);
    std::memcpy(s->key, key, key_len);
    std::memcpy(s->iv, iv, 12);
    s->key_len = key_len;
    s->aead = aead;
    s->sequence_number = seq;
    // Runs after the assignments because the expansion reads aead, key and key_len from the state.
    const kav_c_status_t st = RecordAead::key(s);
    if (st != KAV_OK) {
        // A failed setup leaves no raw key or IV behind, and the zeroed state refuses every later
        // step.
        KavCTls13RecordCipherState_wipe(s);
        return st;
    }
    // Set last, since this flag is what lets tls13_check_sequence accept the state and makes a
    // wipe clear the expanded key.
    s->initialized = true;
    return KAV_OK;
}

void KavCTls13RecordCipherState_wipe(KavCTls13RecordCipherState_t *s) {
    if (s == nullptr) return;
    // Has to precede the zeroing, which would erase the `initialized` and `aead` fields it depends
    // on. Afterwards `initialized` is false, so a second wipe does no harm.
    RecordAead::wipe(s);
    kav_mem_secure_zero(s, sizeof *s);
}

// Seals the plaintext as it stands, with no inner type or padding, and gives content_type to the
// associated data. The length authenticated there is that of the plaintext without the tag, so
// only unprotect can open the result, not unprotectInner. out_ciphertext needs plaintext_len
// bytes; there is no capacity to check.
kav_c_status_t KavCTls13RecordCipherState_protect(KavCTls13RecordCipherState_t *s, uint8_t content_type,
                                                  uint64_t seq, const uint8_t *plaintext, size_t plaintext_len,
                                                  const uint8_t *aad, size_t aad_len, uint8_t *out_ciphertext,
                                                  uint8_t *out_tag) {
    if (s == nullptr || out_ciphertext == nullptr || out_tag == nullptr || (plaintext == nullptr && plaintext_len) ||
        (aad == nullptr && aad_len)) {
        return KAV_PARAM_ERR;
    }
    if (plaintext_len > KAV_TLS13_MAX_PLAINTEXT) return KAV_MEM_OVERRUN_ERR;
    return sequencedStep(s, seq, content_type, plaintext_len, aad, aad_len,
                         [&](const uint8_t *nonce, const uint8_t *full, size_t full_len) -> kav_c_status_t {
                             return RecordAead::seal(s, nonce, plaintext, plaintext_len, full, full_len,
                                                     out_ciphertext, out_tag);
                         });
}

// The counterpart of protect: content_type, extra data and length must equal those used for
// sealing, since all of them are authenticated. A body over the limit is KAV_FORMAT_ERR here, as
// it came from the peer, where protect reports KAV_MEM_OVERRUN_ERR.
kav_c_status_t KavCTls13RecordCipherState_unprotect(KavCTls13RecordCipherState_t *s, uint8_t content_type,
                                                    uint64_t seq, const uint8_t *ciphertext, size_t ciphertext_len,
                                                    const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                    uint8_t *out_plaintext) {
    if (s == nullptr || tag == nullptr || out_plaintext == nullptr || (ciphertext == nullptr && ciphertext_len) ||
        (aad == nullptr && aad_len)) {
        return KAV_PARAM_ERR;
    }
    if (ciphertext_len > KAV_TLS13_MAX_PLAINTEXT) return KAV_FORMAT_ERR;
    return sequencedStep(s, seq, content_type, ciphertext_len, aad, aad_len,
                         [&](const uint8_t *nonce, const uint8_t *full, size_t full_len) -> kav_c_status_t {
                             return RecordAead::open(s, nonce, ciphertext, ciphertext_len, full, full_len, tag,
                                                     out_plaintext);
                         });
}

kav_c_status_t KavCTls13RecordCipherState_protectInner(KavCTls13RecordCipherState_t *s, uint64_t seq,
                                                       uint8_t inner_type, const uint8_t *plaintext,
                                                       size_t plaintext_len, size_t padding_len, const uint8_t *aad,
                                                       size_t aad_len, uint8_t *out_ciphertext, size_t out_cap,
                                                       size_t *out_ciphertext_len, uint8_t *out_tag) {
    // inner_type 0 is refused because the receiver finds the type by skipping zero bytes from the
    // end; a zero type would be taken for padding.
    if (s == nullptr || !s->initialized || inner_type == 0 || out_ciphertext == nullptr ||
        out_ciphertext_len == nullptr || out_tag == nullptr || (plaintext == nullptr && plaintext_len) ||
        (aad == nullptr && aad_len)) {
        return KAV_PARAM_ERR;
    }
    // The content is tested first, so the subtraction cannot wrap, and the two lengths are never
    // added before they are known to be small.
    if (plaintext_len > KAV_TLS13_MAX_PLAINTEXT || padding_len > KAV_TLS13_MAX_PLAINTEXT - plaintext_len) {
        return KAV_MEM_OVERRUN_ERR;
    }
    // The layout is content, one type byte, then zero padding. Five bytes of content with three of
    // padding give 9.
    const size_t inner_len = plaintext_len + padding_len + 1;
    if (out_cap < inner_len) return KAV_MEM_BUFFER_ERR;
    // The length in the associated data is the one that will stand on the wire, so it includes the
    // tag: an inner length of 9 is authenticated as 9 + 16 = 25.
    return sequencedStep(
        s, seq, KAV_TLS13_CONTENT_APPLICATION_DATA, inner_len + KAV_TLS13_TAG_LEN, aad, aad_len,
        [&](const uint8_t *nonce, const uint8_t *full, size_t full_len) -> kav_c_status_t {
            // The inner plaintext is built in the output and sealed in place: no
            // per-record buffer, and the plaintext copy is overwritten by the seal.
            if (plaintext_len) std::memmove(out_ciphertext, plaintext, plaintext_len);
            // Written only after the content has moved. If the plaintext overlaps the output, an
            // earlier write here could destroy bytes not yet copied.
            out_ciphertext[plaintext_len] = inner_type;
            if (padding_len) std::memset(out_ciphertext + plaintext_len + 1, 0, padding_len);
            const kav_c_status_t st =
                RecordAead::seal(s, nonce, out_ciphertext, inner_len, full, full_len, out_ciphertext, out_tag);
            if (st != KAV_OK) {
                // The output may still hold the copied plaintext when sealing fails, so the whole
                // inner area is cleared.
                kav_mem_secure_zero(out_ciphertext, inner_len);
                return st;
            }
            *out_ciphertext_len = inner_len;
            return KAV_OK;
        });
}

kav_c_status_t KavCTls13RecordCipherState_protectWireInner(KavCTls13RecordCipherState_t *s, uint64_t seq,
                                                           uint8_t inner_type, const uint8_t *plaintext,
                                                           size_t plaintext_len, size_t padding_len,
                                                           uint8_t *out_record, size_t out_record_cap,
                                                           size_t *out_record_len) {
    if (s == nullptr || out_record == nullptr || out_record_len == nullptr) return KAV_PARAM_ERR;
    if (padding_len > 65535 || plaintext_len > 65534 - padding_len) return KAV_MEM_OVERRUN_ERR;
    // 22 is 5 bytes of header, 1 of inner type and 16 of tag; `body` below leaves out the header
    // and so adds 17. Five bytes of content without padding make a record of 27 bytes whose header
    // says 22.
    const size_t total = plaintext_len + padding_len + 22;
    if (out_record_cap < total) return KAV_MEM_BUFFER_ERR;
    const size_t body = plaintext_len + padding_len + 17;
    size_t inner_len = 0;
    // The content moves to its place behind the header first, so a caller may
    // hand in a plaintext that already sits in out_record.
    const kav_c_status_t st = KavCTls13RecordCipherState_protectInner(
        s, seq, inner_type, plaintext, plaintext_len, padding_len, nullptr, 0, out_record + 5, out_record_cap - 5,
        &inner_len, out_record + 5 + plaintext_len + padding_len + 1);
    if (st != KAV_OK) return st;
    // The tag's place was computed before the call from the expected inner length. Any other
    // length would leave a gap or an overlap between ciphertext and tag.
    if (inner_len != plaintext_len + padding_len + 1) return KAV_INTERNAL_ERR;
    // These five bytes must equal the header that protectInner authenticated: application data,
    // 0x0303 and the inner length plus the tag. A change on one side only makes the receiver's tag
    // check fail.
    out_record[0] = KAV_TLS13_CONTENT_APPLICATION_DATA;
    out_record[1] = 0x03;
    out_record[2] = 0x03;
    kav_store_be16(out_record + 3, static_cast<uint16_t>(body));
    *out_record_len = total;
    return KAV_OK;
}

kav_c_status_t KavCTls13RecordCipherState_unprotectInner(KavCTls13RecordCipherState_t *s, uint64_t seq,
                                                         const uint8_t *ciphertext, size_t ciphertext_len,
                                                         const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                         uint8_t *out_plaintext, size_t out_cap,
                                                         size_t *out_plaintext_len, uint8_t *out_inner_type) {
    if (s == nullptr || ciphertext == nullptr || tag == nullptr || out_plaintext_len == nullptr ||
        out_inner_type == nullptr || (out_plaintext == nullptr && out_cap) || (aad == nullptr && aad_len)) {
        return KAV_PARAM_ERR;
    }
    // An empty ciphertext cannot be valid, as even a record without content carries its type byte.
    // The upper limit leaves out the tag because it is passed separately.
    if (ciphertext_len == 0 || ciphertext_len > KAV_TLS13_MAX_CIPHERTEXT_BODY - KAV_TLS13_TAG_LEN) {
        return KAV_FORMAT_ERR;
    }
    // The AEAD checks the tag before it writes, so decrypting straight into
    // the caller's buffer never exposes unauthenticated bytes there. Only a
    // buffer too short for the padded inner plaintext needs a scratch copy,
    // made once the record number is known to be the next one.
    uint8_t *scratch = nullptr;
    // Registered while `scratch` is still null and captured by reference, so it sees the buffer if
    // the step allocates one. It clears the full length, since the scratch copy holds decrypted
    // content.
    auto free_scratch = kav::scope_exit([&] {
        if (scratch != nullptr) {
            kav_mem_secure_zero(scratch, ciphertext_len);
            kav_mem_free(scratch);
        }
    });
    return sequencedStep(
        s, seq, KAV_TLS13_CONTENT_APPLICATION_DATA, ciphertext_len + KAV_TLS13_TAG_LEN, aad, aad_len,
        [&](const uint8_t *nonce, const uint8_t *full, size_t full_len) -> kav_c_status_t {
            uint8_t *inner = out_plaintext;
            // The test uses the padded length, not the content length, which is unknown until
            // decryption. With 9 bytes of ciphertext, 5 of content and out_cap 6, the scratch path
            // is taken and the call still succeeds.
            if (out_cap < ciphertext_len) {
                scratch = static_cast<uint8_t *>(kav_mem_alloc(ciphertext_len));
                if (scratch == nullptr) return KAV_MEM_ERR;
                inner = scratch;
            }
            kav_c_status_t st = RecordAead::open(s, nonce, ciphertext, ciphertext_len, full, full_len, tag, inner);
            if (st != KAV_OK) return st;
            // `end` walks back over zero padding to just after the type byte. For "hello", 22, 0,
            // 0, 0 it goes from 9 to 6, so the content is 5 bytes and the type is inner[5]. Zeros
            // that belong to the content are kept, because the non-zero type stands behind them.
            size_t end = ciphertext_len;
            while (end > 0 && inner[end - 1] == 0) --end;
            size_t content = 0;
            // All bytes were zero, so the record has no type, and end - 1 would wrap.
            if (end == 0) {
                st = KAV_FORMAT_ERR;
            } else {
                content = end - 1;
                // A distinct status, so the connection can answer record_overflow.
                if (content > KAV_TLS13_MAX_PLAINTEXT) st = KAV_MEM_OVERRUN_ERR;
                else if (content > out_cap) st = KAV_MEM_BUFFER_ERR;
            }
            // The tag was right but the record is refused, so the decrypted bytes are removed from
            // the caller's buffer; a scratch copy is left to its guard. The output length and type
            // stay unset, and the record number does not move.
            if (st != KAV_OK) {
                if (inner == out_plaintext) kav_mem_secure_zero(out_plaintext, ciphertext_len);
                return st;
            }
            // Read before the clearing below, which starts at exactly this byte when the output
            // buffer was used directly.
            const uint8_t type = inner[content];
            if (inner != out_plaintext && content) std::memcpy(out_plaintext, inner, content);
            // Removes the type and padding, so that only the content remains after decrypting in
            // place. At least one byte is always cleared, since content is less than
            // ciphertext_len.
            if (inner == out_plaintext) kav_mem_secure_zero(out_plaintext + content, ciphertext_len - content);
            *out_plaintext_len = content;
            *out_inner_type = type;
            return st;
        });
}

kav_c_status_t KavCTls13RecordCipherState_unprotectWireInner(KavCTls13RecordCipherState_t *s, uint64_t seq,
                                                             const uint8_t *encoded, size_t encoded_len,
                                                             uint8_t *out_plaintext, size_t out_cap,
                                                             size_t *out_plaintext_len, uint8_t *out_inner_type) {
    KavCTls13Record_t rec;
    if (s == nullptr) return KAV_PARAM_ERR;
    kav_c_status_t st = KavCTls13Record_decode(encoded, encoded_len, &rec);
    if (st != KAV_OK) return st;
    // Only protected records are accepted; unencrypted ones need another path. The length test
    // also keeps the subtraction below from wrapping.
    if (rec.header.content_type != KAV_TLS13_CONTENT_APPLICATION_DATA || rec.payload_len < KAV_TLS13_TAG_LEN) {
        return KAV_FORMAT_ERR;
    }
    // The tag is the last 16 bytes of the payload. A 27-byte record has a payload of 22, so 6
    // bytes are ciphertext and at most 5 are content. A payload that is all tag gives 0, which
    // unprotectInner refuses.
    const size_t ct_len = rec.payload_len - KAV_TLS13_TAG_LEN;
    // No extra data is passed, because the header is rebuilt inside. It equals the received one:
    // type, version and length have all been checked by now.
    return KavCTls13RecordCipherState_unprotectInner(s, seq, rec.payload, ct_len, nullptr, 0, rec.payload + ct_len,
                                                     out_plaintext, out_cap, out_plaintext_len, out_inner_type);
}

// Derives key and IV from one traffic secret, keys the record state with them and keeps the secret
// for the next KeyUpdate. `keys` must be zeroed before its first use, as the wipe reads its flags.
kav_c_status_t KavCTls13TrafficKeys_initWithBackendAndAead(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                                           KavCHmacBackend_t backend, const uint8_t *secret,
                                                           size_t secret_len, KavCTls13Aead_t aead, uint64_t seq) {
    if (keys == nullptr || !backendValid(backend) || secret == nullptr) return KAV_PARAM_ERR;
    const size_t L = KavCTls13_digestLength(hash_algo);
    if (L == 0) return KAV_UNSUPPORTED;
    // The secret must be exactly one digest long: 32, 48 or 64 bytes for ids 23, 24 and 25. This
    // also bounds the copy into the 64-byte buffer below.
    if (secret_len != L) return KAV_PARAM_ERR;
    const size_t key_size = KavCTls13Aead_keySize(aead);
    // Refuses an unknown cipher, whose size is 0, and keeps the derived key within the 32-byte
    // array.
    if (key_size != 16 && key_size != 32) return KAV_PARAM_ERR;
    uint8_t key[32];
    uint8_t iv[12];
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(key, sizeof key);
        kav_mem_secure_zero(iv, sizeof iv);
    });
    // The secret may be the keys' own (KeyUpdate): copy it before the wipe.
    uint8_t next_secret[64] = {};
    auto wipe_secret = kav::scope_exit([&] { kav_mem_secure_zero(next_secret, sizeof next_secret); });
    std::memcpy(next_secret, secret, secret_len);
    // Key and IV are both derived before `keys` is touched, so a failure in either leaves the old
    // keys working.
    kav_c_status_t st = KavCTls13KeySchedule_expandLabelWithBackend(backend, hash_algo, next_secret, secret_len, "key",
                                                                    nullptr, 0, key, key_size);
    if (st != KAV_OK) return st;
    st = KavCTls13KeySchedule_expandLabelWithBackend(backend, hash_algo, next_secret, secret_len, "iv", nullptr, 0, iv,
                                                     12);
    if (st != KAV_OK) return st;
    // The point of no return: if the cipher setup below fails, `keys` stays wiped and must be
    // initialised again before use.
    KavCTls13TrafficKeys_wipe(keys);
    st = KavCTls13RecordCipherState_initWithAead(&keys->record_state, aead, key, key_size, iv, seq);
    if (st != KAV_OK) return st;
    keys->hash_algo = hash_algo;
    keys->backend = backend;
    // The copy is stored, not `secret`, which may have pointed into `keys` and been cleared by the
    // wipe.
    std::memcpy(keys->traffic_secret, next_secret, secret_len);
    keys->traffic_secret_len = secret_len;
    keys->initialized = true;
    return KAV_OK;
}

// A length of 32 always means AES-256-GCM. For ChaCha20-Poly1305, call the form that takes the
// cipher.
kav_c_status_t KavCTls13TrafficKeys_initWithBackendAndKeySize(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                                              KavCHmacBackend_t backend, const uint8_t *secret,
                                                              size_t secret_len, size_t key_len, uint64_t seq) {
    if (key_len == 16) {
        return KavCTls13TrafficKeys_initWithBackendAndAead(keys, hash_algo, backend, secret, secret_len,
                                                           KAV_TLS13_AEAD_AES_128_GCM, seq);
    }
    if (key_len == 32) {
        return KavCTls13TrafficKeys_initWithBackendAndAead(keys, hash_algo, backend, secret, secret_len,
                                                           KAV_TLS13_AEAD_AES_256_GCM, seq);
    }
    return KAV_PARAM_ERR;
}

// Uses AES-128-GCM whatever the digest is, even with id 24. Other ciphers need the key size,
// cipher or suite form.
kav_c_status_t KavCTls13TrafficKeys_initWithBackend(KavCTls13TrafficKeys_t *keys, int32_t hash_algo,
                                                    KavCHmacBackend_t backend, const uint8_t *secret,
                                                    size_t secret_len, uint64_t seq) {
    return KavCTls13TrafficKeys_initWithBackendAndAead(keys, hash_algo, backend, secret, secret_len,
                                                       KAV_TLS13_AEAD_AES_128_GCM, seq);
}

kav_c_status_t KavCTls13TrafficKeys_init(KavCTls13TrafficKeys_t *keys, int32_t hash_algo, const uint8_t *secret,
                                         size_t secret_len, uint64_t seq) {
    return KavCTls13TrafficKeys_initWithBackend(keys, hash_algo, KAV_HMAC_BACKEND_INHOUSE, secret, secret_len, seq);
}

// The suite fixes digest and cipher together, so the secret's length must fit it: 32 bytes for
// 0x1301 and 0x1303, 48 for 0x1302.
kav_c_status_t KavCTls13TrafficKeys_initForCipherSuite(KavCTls13TrafficKeys_t *keys, uint16_t suite,
                                                       const uint8_t *secret, size_t secret_len, uint64_t seq) {
    switch (suite) {
    case 0x1301:
        return KavCTls13TrafficKeys_initWithBackendAndAead(keys, 23, KAV_HMAC_BACKEND_INHOUSE, secret, secret_len,
                                                           KAV_TLS13_AEAD_AES_128_GCM, seq);
    case 0x1302:
        return KavCTls13TrafficKeys_initWithBackendAndAead(keys, 24, KAV_HMAC_BACKEND_INHOUSE, secret, secret_len,
                                                           KAV_TLS13_AEAD_AES_256_GCM, seq);
    case 0x1303:
        return KavCTls13TrafficKeys_initWithBackendAndAead(keys, 23, KAV_HMAC_BACKEND_INHOUSE, secret, secret_len,
                                                           KAV_TLS13_AEAD_CHACHA20_POLY1305, seq);
    default: return KAV_UNSUPPORTED;
    }
}

kav_c_status_t KavCTls13HandshakeState_initTrafficKeys(const KavCTls13HandshakeState_t *s, int32_t hash_algo,
                                                       const uint8_t *secret, size_t secret_len, const char *label,
                                                       uint64_t seq, KavCTls13TrafficKeys_t *out_keys) {
    return KavCTls13HandshakeState_initTrafficKeysWithBackend(s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, secret,
                                                              secret_len, label, seq, out_keys);
}

// Goes from a schedule secret to usable keys in two steps: the label and the transcript in `s`
// give a traffic secret, from which key and IV are derived. The transcript must therefore stand at
// the right message when this is called. The cipher is AES-128-GCM, as chosen by initWithBackend.
kav_c_status_t KavCTls13HandshakeState_initTrafficKeysWithBackend(const KavCTls13HandshakeState_t *s,
                                                                  KavCHmacBackend_t backend, int32_t hash_algo,
                                                                  const uint8_t *secret, size_t secret_len,
                                                                  const char *label, uint64_t seq,
                                                                  KavCTls13TrafficKeys_t *out_keys) {
    // Checked first so that no secret is derived when there is nowhere to put the keys.
    if (out_keys == nullptr) return KAV_PARAM_ERR;
    uint8_t traffic[KAV_TLS13_MAX_SECRET] = {};
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(traffic, sizeof traffic); });
    size_t traffic_len = 0;
    const kav_c_status_t st = KavCTls13HandshakeState_deriveTrafficSecretWithBackend(
        s, backend, hash_algo, secret, secret_len, label, traffic, sizeof traffic, &traffic_len);
    if (st != KAV_OK) return st;
    return KavCTls13TrafficKeys_initWithBackend(out_keys, hash_algo, backend, traffic, traffic_len, seq);
}

kav_c_status_t KavCTls13TrafficKeys_update(KavCTls13TrafficKeys_t *keys) {
    // The conditional only avoids reading through a null pointer; updateWithBackend then refuses
    // the null itself.
    return KavCTls13TrafficKeys_updateWithBackend(keys, keys == nullptr ? KAV_HMAC_BACKEND_INHOUSE : keys->backend);
}

// Replaces the keys of one direction for a KeyUpdate. Both ends must do it at the same place in
// the record stream, or the next record fails to open. The backend given here is also the one
// stored for later updates.
kav_c_status_t KavCTls13TrafficKeys_updateWithBackend(KavCTls13TrafficKeys_t *keys, KavCHmacBackend_t backend) {
    if (keys == nullptr || !keys->initialized || !backendValid(backend)) return KAV_PARAM_ERR;
    uint8_t next[64] = {};
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(next, sizeof next); });
    const size_t len = keys->traffic_secret_len;
    // The next secret is as long as the current one, so it passes the digest length check. HKDF
    // cannot be run backwards, so the new secret does not reveal the old. If this step fails, the
    // current keys remain in use.
    kav_c_status_t st = KavCTls13KeySchedule_expandLabelWithBackend(backend, keys->hash_algo, keys->traffic_secret, len,
                                                                    "traffic upd", nullptr, 0, next, len);
    if (st != KAV_OK) return st;
    // The record number restarts at 0, as TLS 1.3 requires after a key change, and no nonce
    // repeats because the key is new. Digest and cipher are passed by value, so the wipe inside
    // the call cannot disturb them.
    return KavCTls13TrafficKeys_initWithBackendAndAead(keys, keys->hash_algo, backend, next, len,
                                                       keys->record_state.aead, 0);
}

void KavCTls13TrafficKeys_wipe(KavCTls13TrafficKeys_t *keys) {
    if (keys == nullptr) return;
    // Comes before the struct is zeroed because the cipher's own wipe needs the state's flag and
    // cipher id.
    KavCTls13RecordCipherState_wipe(&keys->record_state);
    kav_mem_secure_zero(keys, sizeof *keys);
}

// The caller gives the record number, which must equal the state's own counter. sealRecord and
// openRecord supply it themselves.
kav_c_status_t KavCTls13TrafficKeys_protect(KavCTls13TrafficKeys_t *keys, uint8_t content_type, uint64_t seq,
                                            const uint8_t *plaintext, size_t plaintext_len, const uint8_t *aad,
                                            size_t aad_len, uint8_t *out_ciphertext, uint8_t *out_tag) {
    if (keys == nullptr || !keys->initialized) return KAV_PARAM_ERR;
    return KavCTls13RecordCipherState_protect(&keys->record_state, content_type, seq, plaintext, plaintext_len, aad,
                                              aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCTls13TrafficKeys_unprotect(KavCTls13TrafficKeys_t *keys, uint8_t content_type, uint64_t seq,
                                              const uint8_t *ciphertext, size_t ciphertext_len, const uint8_t *aad,
                                              size_t aad_len, const uint8_t *tag, uint8_t *out_plaintext) {
    if (keys == nullptr || !keys->initialized) return KAV_PARAM_ERR;
    return KavCTls13RecordCipherState_unprotect(&keys->record_state, content_type, seq, ciphertext, ciphertext_len,
                                                aad, aad_len, tag, out_plaintext);
}

kav_c_status_t KavCTls13TrafficKeys_protectInner(KavCTls13TrafficKeys_t *keys, uint64_t seq, uint8_t inner_type,
                                                 const uint8_t *plaintext, size_t plaintext_len, size_t padding_len,
                                                 const uint8_t *aad, size_t aad_len, uint8_t *out_ciphertext,
                                                 size_t out_cap, size_t *out_len, uint8_t *out_tag) {
    if (keys == nullptr || !keys->initialized) return KAV_PARAM_ERR;
    return KavCTls13RecordCipherState_protectInner(&keys->record_state, seq, inner_type, plaintext, plaintext_len,
                                                   padding_len, aad, aad_len, out_ciphertext, out_cap, out_len,
                                                   out_tag);
}

kav_c_status_t KavCTls13TrafficKeys_unprotectInner(KavCTls13TrafficKeys_t *keys, uint64_t seq,
                                                   const uint8_t *ciphertext, size_t ciphertext_len,
                                                   const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                   uint8_t *out_plaintext, size_t out_cap, size_t *out_len,
                                                   uint8_t *out_type) {
    if (keys == nullptr || !keys->initialized) return KAV_PARAM_ERR;
    return KavCTls13RecordCipherState_unprotectInner(&keys->record_state, seq, ciphertext, ciphertext_len, aad,
                                                     aad_len, tag, out_plaintext, out_cap, out_len, out_type);
}

// Makes a complete wire record without padding and takes the number from the state, so it always
// matches. out_record needs content_len + 22 bytes, and the content may already lie in that
// buffer.
kav_c_status_t KavCTls13TrafficKeys_sealRecord(KavCTls13TrafficKeys_t *keys, uint8_t inner_type, const uint8_t *content,
                                               size_t content_len, uint8_t *out_record, size_t out_cap,
                                               size_t *out_len) {
    if (keys == nullptr || !keys->initialized) return KAV_PARAM_ERR;
    return KavCTls13RecordCipherState_protectWireInner(&keys->record_state, keys->record_state.sequence_number,
                                                       inner_type, content, content_len, 0, out_record, out_cap,
                                                       out_len);
}

// Expects one complete record, in the order the peer sealed them, since the number is the state's
// own count. An out_cap of record_len - 21 is enough to decrypt without a scratch buffer: 6 bytes
// for a 27-byte record.
kav_c_status_t KavCTls13TrafficKeys_openRecord(KavCTls13TrafficKeys_t *keys, const uint8_t *record, size_t record_len,
                                               uint8_t *out_content, size_t out_cap, size_t *out_len,
                                               uint8_t *out_type) {
    if (keys == nullptr || !keys->initialized) return KAV_PARAM_ERR;
    return KavCTls13RecordCipherState_unprotectWireInner(&keys->record_state, keys->record_state.sequence_number,
                                                         record, record_len, out_content, out_cap, out_len, out_type);
}
