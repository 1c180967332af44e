// kavCCoreLib/crypto/tls/KavCTls13KeySchedule.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"

#include <cstring>

#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/crypto/hmac/KavCHkdf.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// Starting capacity of a transcript buffer in bytes. It is no limit, since appending reserves more
// room when a handshake outgrows it.
constexpr size_t kTranscriptInitial = 1024;

// Rejects an enum value outside the two known backends. Only
// KavCTls13KeySchedule_deriveSecretWithBackend calls this; the extract, expand and Finished paths
// hand the backend to the HKDF or HMAC layer as it came.
bool backendValid(KavCHmacBackend_t backend) {
    return backend == KAV_HMAC_BACKEND_OPENSSL || backend == KAV_HMAC_BACKEND_INHOUSE;
}

// A 64-byte local that wipes itself.
struct Secret {
    // Every secret starts zeroed, and the destructor wipes it on each early error return as well,
    // so functions that hold one need no cleanup code of their own.
    uint8_t b[KAV_TLS13_MAX_SECRET] = {};
    ~Secret() { kav_mem_secure_zero(b, sizeof b); }
};

// Hash("") for the digest, through an empty transcript as the schedule
// defines it.
kav_c_status_t emptyHash(int32_t hash_algo, uint8_t *out, size_t cap) {
    // A fresh transcript has size 0, so the hash runs over no bytes at all. The temporary
    // transcript is destroyed before the status is looked at, which covers the failure path too.
    KavCTls13Transcript_t *t = KavCTls13Transcript_create();
    if (t == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = KavCTls13Transcript_hash(t, hash_algo, out, cap, nullptr);
    KavCTls13Transcript_destroy(&t);
    return st;
}

}  // namespace

// Maps an algorithm id to its digest size: 23 gives (23 - 21) * 16 = 32, 24 gives 48 and 25 gives
// 64. Zero means unsupported, and callers test for it before using the length. Id 25 has a length
// here, but KavCTls13Transcript_hash refuses it, so any derivation that needs a transcript hash
// still ends in KAV_UNSUPPORTED.
size_t KavCTls13_digestLength(int32_t hash_algo) {
    if (hash_algo < 23 || hash_algo > 25) return 0;
    return static_cast<size_t>(hash_algo - 21) * 16;
}

// The caller owns the result and releases it with KavCTls13Transcript_destroy. Returns null if
// either allocation fails, with nothing left allocated.
KavCTls13Transcript_t *KavCTls13Transcript_create(void) {
    auto *t = static_cast<KavCTls13Transcript_t *>(kav_mem_alloc(sizeof(KavCTls13Transcript_t)));
    if (t == nullptr) {
        KavCLog(0, "TLS 1.3 transcript: unable to allocate transcript\n");
        return nullptr;
    }
    // The element size is 1, so the vector's size and capacity are plain byte counts. The append
    // and wipe code relies on that when it does pointer arithmetic and zeroing.
    t->bytes = KavCVector_createWithCapacity(1, kTranscriptInitial);
    if (t->bytes == nullptr) {
        KavCLog(0, "TLS 1.3 transcript: unable to allocate transcript vector\n");
        kav_mem_free(t);
        return nullptr;
    }
    return t;
}

// Takes the address of the caller's pointer so it can be set to null, which makes a second call a
// no-op. Clearing comes first because the wipe needs the buffer while the vector still owns it.
void KavCTls13Transcript_destroy(KavCTls13Transcript_t **transcript) {
    if (transcript == nullptr || *transcript == nullptr) return;
    KavCTls13Transcript_clear(*transcript);
    KavCVector_destroy(&(*transcript)->bytes);
    kav_mem_free(*transcript);
    *transcript = nullptr;
}

// Adds raw bytes to the end of the transcript. An empty append succeeds, even with a null pointer.
// On failure the size is not advanced, so a partly added message never enters a later hash.
bool KavCTls13Transcript_append(KavCTls13Transcript_t *t, const uint8_t *data, size_t data_len) {
    if (t == nullptr || (data == nullptr && data_len != 0)) return false;
    if (data_len == 0) return true;
    KavCVector_t *v = t->bytes;
    // The subtraction tests for overflow before the sum is formed; a wrapped sum would reserve too
    // little for the copy below. Reserving may move the buffer, so the write address is taken from
    // v->data only afterwards.
    if (data_len > SIZE_MAX - v->size || !KavCVector_reserve(v, v->size + data_len)) {
        KavCLog(0, "TLS 1.3 transcript: unable to append handshake bytes\n");
        return false;
    }
    std::memcpy(static_cast<uint8_t *>(v->data) + v->size, data, data_len);
    v->size += data_len;
    return true;
}

// Empties the transcript but keeps the object, so the same handshake state can go on using it.
void KavCTls13Transcript_clear(KavCTls13Transcript_t *t) {
    if (t == nullptr || t->bytes == nullptr) return;
    // The transcript holds Finished values derived from secrets: wipe them.
    if (t->bytes->data != nullptr) kav_mem_secure_zero(t->bytes->data, t->bytes->capacity);
    // Must follow the wipe above, which covers the whole capacity and not just the current size.
    // With 300 bytes stored in a 1024-byte buffer, all 1024 are zeroed, including anything left
    // beyond the current end.
    KavCVector_clear(t->bytes);
}

size_t KavCTls13Transcript_length(const KavCTls13Transcript_t *t) {
    return t == nullptr ? 0 : KavCVector_size(t->bytes);
}

// Hashes the complete buffer from the start on each call and leaves it unchanged. That lets the
// key schedule take a digest at several points of one handshake, with more messages appended in
// between. out_digest_len is optional and is written only on success.
kav_c_status_t KavCTls13Transcript_hash(const KavCTls13Transcript_t *t, int32_t hash_algo, uint8_t *out_digest,
                                        size_t out_digest_cap, size_t *out_digest_len) {
    if (t == nullptr || out_digest == nullptr) return KAV_PARAM_ERR;
    // An empty transcript is passed on as a null pointer with length 0, the case emptyHash depends
    // on.
    const void *data = KavCVector_size(t->bytes) != 0 ? KavCVector_data(t->bytes) : nullptr;
    const size_t len = KavCVector_size(t->bytes);
    kav_c_status_t st;
    size_t n;
    // Capacity is checked before hashing, so a short buffer is never written. For example, id 24
    // with room for 40 bytes returns KAV_MEM_BUFFER_ERR because 48 are needed.
    if (hash_algo == 23) {
        if (out_digest_cap < 32) return KAV_MEM_BUFFER_ERR;
        st = KavCSha256_hash(data, len, out_digest);
        n = 32;
    } else if (hash_algo == 24) {
        if (out_digest_cap < 48) return KAV_MEM_BUFFER_ERR;
        st = KavCSha384_hash(data, len, out_digest);
        n = 48;
    } else {
        KavCLog(1, "TLS 1.3 transcript: unsupported hash algorithm %d\n", static_cast<int>(hash_algo));
        return KAV_UNSUPPORTED;
    }
    if (st == KAV_OK && out_digest_len != nullptr) *out_digest_len = n;
    return st;
}

// Builds a state with an empty transcript and zero-length randoms. The caller owns it and frees it
// with KavCTls13HandshakeState_destroy.
KavCTls13HandshakeState_t *KavCTls13HandshakeState_create(void) {
    auto *s = static_cast<KavCTls13HandshakeState_t *>(kav_mem_alloc(sizeof(KavCTls13HandshakeState_t)));
    if (s == nullptr) {
        KavCLog(0, "TLS 1.3 handshake state: unable to allocate state\n");
        return nullptr;
    }
    std::memset(s, 0, sizeof *s);
    s->transcript = KavCTls13Transcript_create();
    if (s->transcript == nullptr) {
        KavCLog(0, "TLS 1.3 handshake state: unable to allocate transcript\n");
        kav_mem_free(s);
        return nullptr;
    }
    // Set last, so a state marked initialized has its transcript.
    s->initialized = true;
    return s;
}

// The transcript has to go first: zeroing the state erases the only pointer to it held here, and
// the buffer would then leak.
void KavCTls13HandshakeState_destroy(KavCTls13HandshakeState_t **state) {
    if (state == nullptr || *state == nullptr) return;
    KavCTls13Transcript_destroy(&(*state)->transcript);
    kav_mem_secure_zero(*state, sizeof(KavCTls13HandshakeState_t));
    kav_mem_free(*state);
    *state = nullptr;
}

// Prepares the state for another handshake without reallocating: the transcript is wiped and both
// randoms are zeroed, while the initialized flag stays set. KavCTls13HandshakeState_clear differs
// in that it keeps the randoms.
bool KavCTls13HandshakeState_reset(KavCTls13HandshakeState_t *s) {
    if (s == nullptr) return false;
    KavCTls13Transcript_clear(s->transcript);
    std::memset(s->client_random, 0, 32);
    std::memset(s->server_random, 0, 32);
    s->client_random_len = 0;
    s->server_random_len = 0;
    return true;
}

// Stores up to 32 bytes together with their length; a longer input is refused and the old value
// kept. A length of 0 erases the stored random.
bool KavCTls13HandshakeState_setClientRandom(KavCTls13HandshakeState_t *s, const uint8_t *random, size_t len) {
    if (s == nullptr || len > 32 || (random == nullptr && len != 0)) return false;
    // Zeroing first keeps the tail of an earlier value from surviving. Storing 20 bytes over a
    // former 32 leaves bytes 20 to 31 at zero. It also means the input must not point into this
    // same field.
    std::memset(s->client_random, 0, 32);
    if (len) std::memcpy(s->client_random, random, len);
    s->client_random_len = len;
    return true;
}

// Follows the same rules as the client random, on its own field.
bool KavCTls13HandshakeState_setServerRandom(KavCTls13HandshakeState_t *s, const uint8_t *random, size_t len) {
    if (s == nullptr || len > 32 || (random == nullptr && len != 0)) return false;
    std::memset(s->server_random, 0, 32);
    if (len) std::memcpy(s->server_random, random, len);
    s->server_random_len = len;
    return true;
}

// Appends without looking at the content, so the caller answers for message framing and order.
// KavCTls13HandshakeState_appendMessage is the variant that checks first.
bool KavCTls13HandshakeState_append(KavCTls13HandshakeState_t *s, const uint8_t *data, size_t data_len) {
    return s != nullptr && KavCTls13Transcript_append(s->transcript, data, data_len);
}

// Appends one encoded handshake message only if it decodes and has the expected type. A decode
// error, a wrong type and a failed append all come back as false, so the caller can't tell them
// apart, but in each case the transcript has not grown.
bool KavCTls13HandshakeState_appendMessage(KavCTls13HandshakeState_t *s, const uint8_t *encoded, size_t len,
                                           uint8_t expected_type) {
    KavCTls13HandshakeMessage_t m;
    if (s == nullptr || KavCTls13HandshakeMessage_decode(encoded, len, &m) != KAV_OK || m.type != expected_type) {
        return false;
    }
    // The original encoding is appended, not the decoded parts, because both peers must hash
    // identical bytes, message header included.
    return KavCTls13Transcript_append(s->transcript, encoded, len);
}

void KavCTls13HandshakeState_clear(KavCTls13HandshakeState_t *s) {
    if (s != nullptr) KavCTls13Transcript_clear(s->transcript);
}

size_t KavCTls13HandshakeState_length(const KavCTls13HandshakeState_t *s) {
    return s == nullptr ? 0 : KavCTls13Transcript_length(s->transcript);
}

kav_c_status_t KavCTls13HandshakeState_hash(const KavCTls13HandshakeState_t *s, int32_t hash_algo, uint8_t *out,
                                            size_t cap, size_t *out_len) {
    if (s == nullptr || out == nullptr) return KAV_PARAM_ERR;
    return KavCTls13Transcript_hash(s->transcript, hash_algo, out, cap, out_len);
}

// Expands a label with a context chosen by the caller. The state is only checked for null; its
// transcript has no influence on the result. Use KavCTls13HandshakeState_deriveTrafficSecret when
// the secret must be bound to the handshake so far.
kav_c_status_t KavCTls13HandshakeState_deriveSecret(const KavCTls13HandshakeState_t *s, int32_t hash_algo,
                                                    const uint8_t *secret, size_t secret_len, const char *label,
                                                    const uint8_t *context, size_t context_len, uint8_t *out,
                                                    size_t output_len) {
    if (s == nullptr) return KAV_PARAM_ERR;
    return KavCTls13KeySchedule_expandLabel(hash_algo, secret, secret_len, label, context, context_len, out,
                                            output_len);
}

// As with the other functions that have a WithBackend twin, the short form does the same work with
// the in-house HMAC backend.
kav_c_status_t KavCTls13HandshakeState_deriveTrafficSecret(const KavCTls13HandshakeState_t *s, int32_t hash_algo,
                                                           const uint8_t *secret, size_t secret_len,
                                                           const char *label, uint8_t *out_secret, size_t cap,
                                                           size_t *out_len) {
    return KavCTls13HandshakeState_deriveTrafficSecretWithBackend(s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, secret,
                                                                  secret_len, label, out_secret, cap, out_len);
}

// Binds the derived secret to the transcript as it stands at the time of the call. Every message
// the label covers must already be appended, and no later one, or the peers end up with different
// secrets.
kav_c_status_t KavCTls13HandshakeState_deriveTrafficSecretWithBackend(
    const KavCTls13HandshakeState_t *s, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *secret,
    size_t secret_len, const char *label, uint8_t *out_secret, size_t cap, size_t *out_len) {
    if (s == nullptr || out_secret == nullptr) return KAV_PARAM_ERR;
    uint8_t hash[64];
    size_t hash_len = 0;
    const kav_c_status_t st = KavCTls13HandshakeState_hash(s, hash_algo, hash, sizeof hash, &hash_len);
    if (st != KAV_OK) return st;
    return KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, secret, secret_len, label, hash,
                                                        hash_len, out_secret, cap, out_len);
}

kav_c_status_t KavCTls13HandshakeState_deriveHandshakeSecret(const KavCTls13HandshakeState_t *s, int32_t hash_algo,
                                                             const uint8_t *psk, size_t psk_len,
                                                             const uint8_t *ecdhe, size_t ecdhe_len, uint8_t *out,
                                                             size_t cap, size_t *out_len) {
    return KavCTls13HandshakeState_deriveHandshakeSecretWithBackend(s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, psk,
                                                                    psk_len, ecdhe, ecdhe_len, out, cap, out_len);
}

// Runs the first half of the TLS 1.3 schedule: extract an early secret from the PSK, derive a
// "derived" secret from it, then extract again with the ECDHE share as input. The transcript is
// not read, so the result depends only on the two inputs, the algorithm and the backend's HMAC. A
// missing or empty ECDHE share is a parameter error.
kav_c_status_t KavCTls13HandshakeState_deriveHandshakeSecretWithBackend(
    const KavCTls13HandshakeState_t *s, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *psk,
    size_t psk_len, const uint8_t *ecdhe, size_t ecdhe_len, uint8_t *out, size_t cap, size_t *out_len) {
    if (s == nullptr || ecdhe == nullptr || ecdhe_len == 0 || out == nullptr || (psk == nullptr && psk_len != 0)) {
        return KAV_PARAM_ERR;
    }
    const size_t L = KavCTls13_digestLength(hash_algo);
    if (L == 0) return KAV_UNSUPPORTED;
    const uint8_t zeros[KAV_TLS13_MAX_SECRET] = {};
    Secret early;
    Secret derived;
    size_t n = 0;
    // The salt is L zero bytes. Without a PSK the input key is also L zeros, for example 32 of
    // them for id 23. The pointer decides this, not the length: a non-null psk with psk_len 0 is
    // passed on as an empty input.
    kav_c_status_t st = KavCTls13KeySchedule_extractWithBackend(backend, hash_algo, zeros, L,
                                                                psk != nullptr ? psk : zeros,
                                                                psk != nullptr ? psk_len : L, early.b,
                                                                sizeof early.b, &n);
    if (st != KAV_OK) return st;
    uint8_t empty[64];
    st = emptyHash(hash_algo, empty, sizeof empty);
    if (st != KAV_OK) return st;
    // The context is the hash of an empty string, not of the transcript. This step separates the
    // early secret from the salt used by the next extract.
    st = KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, early.b, L, "derived", empty, L, derived.b,
                                                      sizeof derived.b, &n);
    if (st != KAV_OK) return st;
    return KavCTls13KeySchedule_extractWithBackend(backend, hash_algo, derived.b, L, ecdhe, ecdhe_len, out, cap,
                                                   out_len);
}

kav_c_status_t KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(
    const KavCTls13HandshakeState_t *s, int32_t hash_algo, const uint8_t *psk, size_t psk_len, const uint8_t *ecdhe,
    size_t ecdhe_len, uint8_t *out_client, size_t client_cap, size_t *out_client_len, uint8_t *out_server,
    size_t server_cap, size_t *out_server_len) {
    return KavCTls13HandshakeState_deriveHandshakeTrafficSecretsWithBackend(
        s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, psk, psk_len, ecdhe, ecdhe_len, out_client, client_cap,
        out_client_len, out_server, server_cap, out_server_len);
}

// Derives the handshake secret internally and expands it into one traffic secret per direction. In
// TLS 1.3 the transcript must at this point run from ClientHello through ServerHello. The
// handshake secret itself is wiped on return, so a caller who needs it for the application stage
// has to derive it separately.
kav_c_status_t KavCTls13HandshakeState_deriveHandshakeTrafficSecretsWithBackend(
    const KavCTls13HandshakeState_t *s, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *psk,
    size_t psk_len, const uint8_t *ecdhe, size_t ecdhe_len, uint8_t *out_client, size_t client_cap,
    size_t *out_client_len, uint8_t *out_server, size_t server_cap, size_t *out_server_len) {
    if (out_client == nullptr || out_server == nullptr) return KAV_PARAM_ERR;
    Secret hs;
    size_t hs_len = 0;
    kav_c_status_t st = KavCTls13HandshakeState_deriveHandshakeSecretWithBackend(
        s, backend, hash_algo, psk, psk_len, ecdhe, ecdhe_len, hs.b, sizeof hs.b, &hs_len);
    if (st != KAV_OK) return st;
    uint8_t hash[64];
    size_t hash_len = 0;
    // One digest serves both directions, so the client and server secrets differ only through
    // their labels.
    st = KavCTls13HandshakeState_hash(s, hash_algo, hash, sizeof hash, &hash_len);
    if (st != KAV_OK) return st;
    st = KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, hs.b, hs_len, "c hs traffic", hash,
                                                      hash_len, out_client, client_cap, out_client_len);
    if (st != KAV_OK) return st;
    // If this second derivation fails, out_client has already been filled. Callers should use
    // either output only when the function returns KAV_OK.
    return KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, hs.b, hs_len, "s hs traffic", hash,
                                                        hash_len, out_server, server_cap, out_server_len);
}

kav_c_status_t KavCTls13HandshakeState_deriveApplicationTrafficSecrets(
    const KavCTls13HandshakeState_t *s, int32_t hash_algo, const uint8_t *handshake_secret, size_t hs_len,
    uint8_t *out_client, size_t client_cap, size_t *out_client_len, uint8_t *out_server, size_t server_cap,
    size_t *out_server_len) {
    return KavCTls13HandshakeState_deriveApplicationTrafficSecretsWithBackend(
        s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, handshake_secret, hs_len, out_client, client_cap, out_client_len,
        out_server, server_cap, out_server_len);
}

// Runs the second half of the schedule, starting from a handshake secret the caller supplies. In
// TLS 1.3 the transcript must by now reach through the server's Finished message, and the client's
// Finished must not be in it yet.
kav_c_status_t KavCTls13HandshakeState_deriveApplicationTrafficSecretsWithBackend(
    const KavCTls13HandshakeState_t *s, KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *handshake_secret,
    size_t hs_len, uint8_t *out_client, size_t client_cap, size_t *out_client_len, uint8_t *out_server,
    size_t server_cap, size_t *out_server_len) {
    if (s == nullptr || handshake_secret == nullptr || out_client == nullptr || out_server == nullptr) {
        return KAV_PARAM_ERR;
    }
    const size_t L = KavCTls13_digestLength(hash_algo);
    if (L == 0) return KAV_UNSUPPORTED;
    const uint8_t zeros[KAV_TLS13_MAX_SECRET] = {};
    uint8_t empty[64];
    kav_c_status_t st = emptyHash(hash_algo, empty, sizeof empty);
    if (st != KAV_OK) return st;
    Secret derived;
    Secret master;
    size_t n = 0;
    // Same "derived" step over the empty hash as in the handshake stage, now turning the handshake
    // secret into the salt for the master secret.
    st = KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, handshake_secret, hs_len, "derived", empty,
                                                      L, derived.b, sizeof derived.b, &n);
    if (st != KAV_OK) return st;
    // No new key material enters at this stage, so the input is L zero bytes and the master secret
    // depends solely on the handshake secret.
    st = KavCTls13KeySchedule_extractWithBackend(backend, hash_algo, derived.b, L, zeros, L, master.b,
                                                 sizeof master.b, &n);
    if (st != KAV_OK) return st;
    uint8_t hash[64];
    size_t hash_len = 0;
    // The digest is taken from the live transcript and, as in the handshake stage, shared by both
    // labels. A failure on the second label likewise leaves out_client written.
    st = KavCTls13HandshakeState_hash(s, hash_algo, hash, sizeof hash, &hash_len);
    if (st != KAV_OK) return st;
    st = KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, master.b, L, "c ap traffic", hash, hash_len,
                                                      out_client, client_cap, out_client_len);
    if (st != KAV_OK) return st;
    return KavCTls13KeySchedule_deriveSecretWithBackend(backend, hash_algo, master.b, L, "s ap traffic", hash,
                                                        hash_len, out_server, server_cap, out_server_len);
}

kav_c_status_t KavCTls13HandshakeState_computeFinished(const KavCTls13HandshakeState_t *s, int32_t hash_algo,
                                                       const uint8_t *base_key, size_t base_key_len, uint8_t *out,
                                                       size_t cap, size_t *out_len) {
    return KavCTls13HandshakeState_computeFinishedWithBackend(s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, base_key,
                                                              base_key_len, out, cap, out_len);
}

// Computes the Finished value: a key is expanded from base_key, then used for an HMAC over the
// current transcript hash. base_key is the handshake traffic secret of the side that sends the
// message. Call this before appending that Finished message, because the value covers only what
// came before it.
kav_c_status_t KavCTls13HandshakeState_computeFinishedWithBackend(const KavCTls13HandshakeState_t *s,
                                                                  KavCHmacBackend_t backend, int32_t hash_algo,
                                                                  const uint8_t *base_key, size_t base_key_len,
                                                                  uint8_t *out, size_t cap, size_t *out_len) {
    if (s == nullptr || base_key == nullptr || out == nullptr) return KAV_PARAM_ERR;
    uint8_t hash[64];
    size_t hash_len = 0;
    kav_c_status_t st = KavCTls13HandshakeState_hash(s, hash_algo, hash, sizeof hash, &hash_len);
    if (st != KAV_OK) return st;
    Secret finished_key;
    // The "finished" label has an empty context, and the key is as long as the digest, 32 bytes
    // for id 23 and 48 for id 24.
    st = KavCTls13KeySchedule_expandLabelWithBackend(backend, hash_algo, base_key, base_key_len, "finished", nullptr,
                                                     0, finished_key.b, hash_len);
    if (st != KAV_OK) return st;
    size_t n = 0;
    st = KavCHmac_computeWithBackend(backend, hash_algo, finished_key.b, hash_len, hash, hash_len, out, cap, &n);
    // The length goes through a local, so out_len is optional and stays untouched on failure.
    if (st == KAV_OK && out_len != nullptr) *out_len = n;
    return st;
}

bool KavCTls13HandshakeState_verifyFinished(const KavCTls13HandshakeState_t *s, int32_t hash_algo,
                                            const uint8_t *base_key, size_t base_key_len, const uint8_t *expected,
                                            size_t expected_len) {
    return KavCTls13HandshakeState_verifyFinishedWithBackend(s, KAV_HMAC_BACKEND_INHOUSE, hash_algo, base_key,
                                                             base_key_len, expected, expected_len);
}

// Checks a received Finished value by deriving the same key and hash as the compute function, then
// leaving the comparison to the HMAC layer. The received message must be appended only after this
// check, or the hash would cover the message itself. False stands for a mismatch as well as for
// null arguments, an unsupported algorithm or a failed derivation.
bool KavCTls13HandshakeState_verifyFinishedWithBackend(const KavCTls13HandshakeState_t *s, KavCHmacBackend_t backend,
                                                       int32_t hash_algo, const uint8_t *base_key,
                                                       size_t base_key_len, const uint8_t *expected,
                                                       size_t expected_len) {
    if (s == nullptr || base_key == nullptr || expected == nullptr) return false;
    uint8_t hash[64];
    size_t hash_len = 0;
    if (KavCTls13HandshakeState_hash(s, hash_algo, hash, sizeof hash, &hash_len) != KAV_OK) return false;
    Secret finished_key;
    if (KavCTls13KeySchedule_expandLabelWithBackend(backend, hash_algo, base_key, base_key_len, "finished", nullptr, 0,
                                                    finished_key.b, hash_len) != KAV_OK) {
        return false;
    }
    return KavCHmac_verifyWithBackend(backend, hash_algo, finished_key.b, hash_len, hash, hash_len, expected,
                                      expected_len);
}

kav_c_status_t KavCTls13KeySchedule_extract(int32_t hash_algo, const uint8_t *salt, size_t salt_len,
                                            const uint8_t *ikm, size_t ikm_len, uint8_t *out, size_t cap,
                                            size_t *out_len) {
    return KavCTls13KeySchedule_extractWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, salt, salt_len, ikm, ikm_len,
                                                   out, cap, out_len);
}

// Passes straight through to HKDF-Extract; argument checks and the returned status come from
// there.
kav_c_status_t KavCTls13KeySchedule_extractWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                                       const uint8_t *salt, size_t salt_len, const uint8_t *ikm,
                                                       size_t ikm_len, uint8_t *out, size_t cap, size_t *out_len) {
    return KavCHkdf_extractWithBackend(backend, hash_algo, salt, salt_len, ikm, ikm_len, out, cap, out_len);
}

// Builds the info input for HKDF-Expand: a two-byte big-endian output length, a length-prefixed
// label starting with "tls13 ", and a length-prefixed context. On success the caller owns the
// buffer and releases it with kav_mem_free. On failure neither output is touched.
kav_c_status_t KavCTls13KeySchedule_buildExpandLabel(const char *label, const uint8_t *context, size_t context_len,
                                                     size_t output_len, uint8_t **out_info, size_t *out_info_len) {
    if (label == nullptr || out_info == nullptr || out_info_len == nullptr || (context == nullptr && context_len != 0)) {
        return KAV_PARAM_ERR;
    }
    const size_t label_len = std::strlen(label);
    // Each limit comes from the width of its length field. The output length has two bytes, so at
    // most 65535, and the context length one, so at most 255. The label shares its single byte
    // with the 6-byte prefix, which leaves 249 characters, as 6 + 249 = 255.
    if (output_len > 65535 || context_len > 255 || label_len >= 250) return KAV_MEM_OVERRUN_ERR;
    // For "finished" with no context this is 2 + 1 + 6 + 8 + 1 + 0 = 18. For "derived" with a
    // 32-byte hash it is 2 + 1 + 6 + 7 + 1 + 32 = 49.
    const size_t total = 2 + 1 + 6 + label_len + 1 + context_len;
    KavCStringBuilder_t *sb = KavCStringBuilder_createWithCapacity(total + 1);
    if (sb == nullptr) {
        KavCLog(0, "TLS 1.3 key schedule: unable to allocate HkdfLabel builder\n");
        return KAV_MEM_ERR;
    }
    uint8_t head[3];
    kav_store_be16(head, static_cast<uint16_t>(output_len));
    // The prefix counts towards the label length, so "finished" is stored as 14. With an output
    // length of 32 the three header bytes are 00 20 0e.
    head[2] = static_cast<uint8_t>(6 + label_len);
    const char ctx_len = static_cast<char>(context_len);
    // Lengths are given explicitly because the header and context are binary and may contain zero
    // bytes. The context length byte is written even when it is 0; leaving it out would change the
    // encoding and so the derived key.
    if (!KavCStringBuilder_appendBuf(sb, reinterpret_cast<const char *>(head), 3) || !KavCStringBuilder_appendBuf(sb, "tls13 ", 6) ||
        !KavCStringBuilder_appendBuf(sb, label, label_len) || !KavCStringBuilder_appendBuf(sb, &ctx_len, 1) ||
        (context_len != 0 &&
         !KavCStringBuilder_appendBuf(sb, reinterpret_cast<const char *>(context), context_len))) {
        KavCLog(0, "TLS 1.3 key schedule: unable to encode HkdfLabel\n");
        KavCStringBuilder_destroy(&sb);
        return KAV_MEM_ERR;
    }
    // Detaching hands the buffer over to this function, which passes it on through out_info.
    char *bytes = KavCStringBuilder_detach(&sb);
    if (bytes == nullptr) {
        KavCLog(0, "TLS 1.3 key schedule: unable to detach HkdfLabel\n");
        KavCStringBuilder_destroy(&sb);
        return KAV_MEM_ERR;
    }
    *out_info = reinterpret_cast<uint8_t *>(bytes);
    *out_info_len = total;
    return KAV_OK;
}

kav_c_status_t KavCTls13KeySchedule_expandLabel(int32_t hash_algo, const uint8_t *secret, size_t secret_len,
                                                const char *label, const uint8_t *context, size_t context_len,
                                                uint8_t *out, size_t output_len) {
    return KavCTls13KeySchedule_expandLabelWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, secret, secret_len,
                                                       label, context, context_len, out, output_len);
}

// Encodes the label and expands the secret to exactly output_len bytes. There is no capacity
// argument, so out must have room for that many.
kav_c_status_t KavCTls13KeySchedule_expandLabelWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                                           const uint8_t *secret, size_t secret_len,
                                                           const char *label, const uint8_t *context,
                                                           size_t context_len, uint8_t *out, size_t output_len) {
    if (label == nullptr || out == nullptr || secret == nullptr || (context == nullptr && context_len != 0)) {
        return KAV_PARAM_ERR;
    }
    uint8_t *info = nullptr;
    size_t info_len = 0;
    const kav_c_status_t st =
        KavCTls13KeySchedule_buildExpandLabel(label, context, context_len, output_len, &info, &info_len);
    if (st != KAV_OK) return st;
    // Registered only once the build has succeeded, so there is a buffer to free. It runs after
    // the expand call below has returned, on success and failure alike.
    auto free_info = kav::scope_exit([&] { kav_mem_free(info); });
    return KavCHkdf_expandWithBackend(backend, hash_algo, secret, secret_len, info, info_len, out, output_len);
}

kav_c_status_t KavCTls13KeySchedule_deriveSecret(int32_t hash_algo, const uint8_t *secret, size_t secret_len,
                                                 const char *label, const uint8_t *hash, size_t hash_len,
                                                 uint8_t *out, size_t cap, size_t *out_len) {
    return KavCTls13KeySchedule_deriveSecretWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, secret, secret_len,
                                                        label, hash, hash_len, out, cap, out_len);
}

// Expands a secret with a transcript hash as context and a digest-sized output. It takes the
// finished hash, not the messages, and hash_len must match the algorithm: 32 bytes with id 24 is
// refused because L is 48. A null secret or label is caught further down, in the expand step.
kav_c_status_t KavCTls13KeySchedule_deriveSecretWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                                            const uint8_t *secret, size_t secret_len,
                                                            const char *label, const uint8_t *hash, size_t hash_len,
                                                            uint8_t *out, size_t cap, size_t *out_len) {
    const size_t L = KavCTls13_digestLength(hash_algo);
    if (L == 0) return KAV_UNSUPPORTED;
    if (!backendValid(backend) || hash == nullptr || hash_len != L || out == nullptr) return KAV_PARAM_ERR;
    // Larger buffers are fine: with id 24 and a capacity of 64, 48 bytes are requested and
    // *out_len becomes 48.
    if (cap < L) return KAV_MEM_BUFFER_ERR;
    const kav_c_status_t st =
        KavCTls13KeySchedule_expandLabelWithBackend(backend, hash_algo, secret, secret_len, label, hash, L, out, L);
    if (st == KAV_OK && out_len != nullptr) *out_len = L;
    return st;
}
