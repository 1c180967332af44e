// kavCCoreLib/sec/vault/KavCVault.cpp
#include "kavCCoreLib/sec/vault/KavCVault.h"

#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/hmac/KavCPbkdf2.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

// Any fixed 16 bytes serve: only the GCM tag over them proves the passphrase.
const uint8_t KAV_VAULT_CANARY_PLAINTEXT[16] = {'k', 'a', 'v', '-', 'v', 'a', 'u', 'l',
                                                't', '-', 'c', 'a', 'n', 'a', 'r', 'y'};

namespace {

constexpr int32_t kSha256 = 23;
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kSaltLen = 16;
constexpr size_t kNameCap = 128;

// Meta record offsets.
constexpr size_t kMetaSalt = 1;
constexpr size_t kMetaNonce = kMetaSalt + kSaltLen;
constexpr size_t kMetaTag = kMetaNonce + kNonceLen;
constexpr size_t kMetaCanary = kMetaTag + kTagLen;
static_assert(kMetaCanary + sizeof(KAV_VAULT_CANARY_PLAINTEXT) == KAV_VAULT_META_SIZE, "meta record layout");

// Secret record offsets.
constexpr size_t kWrapNonce = 1;
constexpr size_t kWrapTag = kWrapNonce + kNonceLen;
constexpr size_t kWrappedKey = kWrapTag + kTagLen;
constexpr size_t kDataNonce = kWrappedKey + kKeyLen;
constexpr size_t kDataTag = kDataNonce + kNonceLen;
constexpr size_t kData = kDataTag + kTagLen;
static_assert(kData == KAV_VAULT_RECORD_OVERHEAD, "secret record layout");

// Rotation record offsets.
constexpr size_t kJournalMeta = 1;
constexpr size_t kJournalNonce = kJournalMeta + KAV_VAULT_META_SIZE;
constexpr size_t kJournalTag = kJournalNonce + kNonceLen;
constexpr size_t kJournalKey = kJournalTag + kTagLen;
static_assert(kJournalKey + kKeyLen == KAV_VAULT_ROTATION_SIZE, "rotation record layout");

constexpr uintptr_t kAuditSealMix = static_cast<uintptr_t>(0x5a17c3e1d2b4f609ULL);

// version | owner | 0x00 | context, at most 1 + 127 + 1 + 127 bytes.
struct Aad {
    uint8_t bytes[1 + kNameCap + kNameCap];
    size_t len;
};

void buildAad(Aad *aad, uint8_t version, const char *owner, const char *context) {
    const size_t ownerLen = std::strlen(owner);
    const size_t contextLen = std::strlen(context);
    aad->bytes[0] = version;
    std::memcpy(aad->bytes + 1, owner, ownerLen);
    aad->bytes[1 + ownerLen] = 0;
    std::memcpy(aad->bytes + 2 + ownerLen, context, contextLen);
    aad->len = 2 + ownerLen + contextLen;
}

uintptr_t auditSeal(KavCVaultAuditCallback cb, void *userdata) {
    return reinterpret_cast<uintptr_t>(cb) ^ (reinterpret_cast<uintptr_t>(userdata) * 31u) ^ kAuditSealMix;
}

void report(const KavCVault_t *vault, KavCVaultAuditOp_t op, const char *name, bool success) {
    if (vault->audit_cb != nullptr) vault->audit_cb(op, name, success, vault->audit_userdata);
}

bool nameTooLong(const char *name) { return strnlen(name, kNameCap) >= kNameCap; }

bool isReserved(const char *name) {
    return std::strcmp(name, KAV_VAULT_META_NAME) == 0 || std::strcmp(name, KAV_VAULT_META_CONTEXT) == 0 ||
           std::strcmp(name, KAV_VAULT_ROTATION_NAME) == 0;
}

bool isSecretRecord(const char *name) {
    return std::strcmp(name, KAV_VAULT_META_NAME) != 0 && std::strcmp(name, KAV_VAULT_ROTATION_NAME) != 0;
}

// An absent item leaves the length untouched, a present empty one gives
// null with length 0: the sentinel tells the two apart.
const uint8_t *storeGet(KavCStateStore_t *store, const char *owner, const char *name, size_t *len, bool *found) {
    *len = SIZE_MAX;
    const void *p = KavCStateStore_get(store, owner, name, len);
    *found = *len != SIZE_MAX;
    if (!*found) *len = 0;
    return static_cast<const uint8_t *>(p);
}

kav_c_status_t deriveKek(const uint8_t *pass, size_t passLen, const uint8_t *salt, uint8_t *out) {
    return KavCPbkdf2_deriveKey(kSha256, pass, passLen, salt, kSaltLen, KAV_VAULT_KDF_ITERATIONS, out, kKeyLen);
}

// A meta record for kek: fresh nonce, sealed canary. The salt is the caller's.
kav_c_status_t sealMeta(const uint8_t *kek, const char *owner, uint8_t *meta) {
    meta[0] = KAV_VAULT_VERSION;
    kav_c_status_t st = KavCRandom_bytes(meta + kMetaNonce, kNonceLen);
    if (st != KAV_OK) return st;
    Aad aad;
    buildAad(&aad, KAV_VAULT_VERSION, owner, KAV_VAULT_META_CONTEXT);
    return KavCAesGcm_encrypt(kek, meta + kMetaNonce, KAV_VAULT_CANARY_PLAINTEXT, sizeof(KAV_VAULT_CANARY_PLAINTEXT),
                              aad.bytes, aad.len, meta + kMetaCanary, meta + kMetaTag);
}

kav_c_status_t openExisting(KavCVault_t *vault, const uint8_t *stored, const uint8_t *pass, size_t passLen) {
    uint8_t meta[KAV_VAULT_META_SIZE];
    std::memcpy(meta, stored, sizeof meta);
    kav_c_status_t st = deriveKek(pass, passLen, meta + kMetaSalt, vault->kek);
    if (st != KAV_OK) return st;
    Aad aad;
    buildAad(&aad, meta[0], vault->owner_key, KAV_VAULT_META_CONTEXT);
    uint8_t canary[sizeof(KAV_VAULT_CANARY_PLAINTEXT)];
    st = KavCAesGcm_decrypt(vault->kek, meta + kMetaNonce, meta + kMetaCanary, sizeof canary, aad.bytes, aad.len,
                            meta + kMetaTag, canary);
    kav_mem_secure_zero(canary, sizeof canary);
    return st == KAV_OK ? KAV_OK : KAV_VAULT_WRONG_PASSPHRASE;
}

kav_c_status_t createNew(KavCVault_t *vault, const uint8_t *pass, size_t passLen) {
    uint8_t meta[KAV_VAULT_META_SIZE];
    kav_c_status_t st = KavCRandom_bytes(meta + kMetaSalt, kSaltLen);
    if (st == KAV_OK) st = deriveKek(pass, passLen, meta + kMetaSalt, vault->kek);
    if (st == KAV_OK) st = sealMeta(vault->kek, vault->owner_key, meta);
    if (st == KAV_OK) st = KavCStateStore_put(vault->store, vault->owner_key, KAV_VAULT_META_NAME, meta, sizeof meta);
    return st;
}

// One secret record held through a rotation: its name, its data key, the
// record as it was (put back if the rotation cannot complete) and whether
// the store already holds the rewritten form.
struct RotateEntry {
    char name[kNameCap];
    uint8_t dataKey[kKeyLen];
    uint8_t *original;
    size_t len;
    bool rewritten;
};

// Gathers the records whose data key opens under `kek`. A rotation needs
// every record (`onlyOpening` false: any other is a failure); taking back
// an interrupted rotation needs only those under the abandoned key, and
// leaves the others as they are.
struct Collect {
    const KavCVault_t *vault;
    const uint8_t *kek;
    bool onlyOpening;
    RotateEntry *entries;
    size_t cap;
    size_t count;
    kav_c_status_t status;
};

void collectOne(const char *name, const void *data, size_t len, void *userdata) {
    Collect *c = static_cast<Collect *>(userdata);
    if (c->status != KAV_OK || !isSecretRecord(name)) return;
    const uint8_t *rec = static_cast<const uint8_t *>(data);
    if (len < KAV_VAULT_RECORD_OVERHEAD || rec == nullptr) {
        if (!c->onlyOpening) c->status = KAV_CRYPTO_AUTH_FAILED;
        return;
    }
    if (c->count >= c->cap || nameTooLong(name)) {
        c->status = KAV_INTERNAL_ERR;
        return;
    }
    RotateEntry *e = &c->entries[c->count];
    std::memcpy(e->name, name, std::strlen(name) + 1);
    Aad aad;
    buildAad(&aad, rec[0], c->vault->owner_key, name);
    kav_c_status_t st = KavCAesGcm_decrypt(c->kek, rec + kWrapNonce, rec + kWrappedKey, kKeyLen, aad.bytes, aad.len,
                                           rec + kWrapTag, e->dataKey);
    if (st != KAV_OK) {
        if (!c->onlyOpening) c->status = st;
        return;
    }
    e->original = static_cast<uint8_t *>(kav_mem_alloc(len));
    if (e->original == nullptr) {
        kav_mem_secure_zero(e->dataKey, kKeyLen);
        c->status = KAV_MEM_ERR;
        return;
    }
    std::memcpy(e->original, rec, len);
    e->len = len;
    ++c->count;
}

// Puts back every record already rewritten; the first store failure of the
// put-back is the answer (KAV_OK when every record is as it was).
kav_c_status_t restore(KavCVault_t *vault, RotateEntry *entries, size_t count) {
    kav_c_status_t first = KAV_OK;
    for (size_t i = 0; i < count; ++i) {
        RotateEntry *e = &entries[i];
        if (!e->rewritten) continue;
        const kav_c_status_t st = KavCStateStore_put(vault->store, vault->owner_key, e->name, e->original, e->len);
        if (st == KAV_OK) {
            e->rewritten = false;
        } else if (first == KAV_OK) {
            first = st;
        }
    }
    return first;
}

kav_c_status_t rewrap(KavCVault_t *vault, const uint8_t *newKek, RotateEntry *e, uint8_t *record) {
    std::memcpy(record, e->original, e->len);
    record[0] = KAV_VAULT_VERSION;
    kav_c_status_t st = KavCRandom_bytes(record + kWrapNonce, kNonceLen);
    if (st != KAV_OK) return st;
    Aad aad;
    buildAad(&aad, KAV_VAULT_VERSION, vault->owner_key, e->name);
    st = KavCAesGcm_encrypt(newKek, record + kWrapNonce, e->dataKey, kKeyLen, aad.bytes, aad.len,
                            record + kWrappedKey, record + kWrapTag);
    if (st != KAV_OK) return st;
    st = KavCStateStore_put(vault->store, vault->owner_key, e->name, record, e->len);
    if (st == KAV_OK) e->rewritten = true;
    return st;
}

// Rewraps every entry not yet rewritten, then stores the new meta record.
kav_c_status_t goForward(KavCVault_t *vault, const uint8_t *newKek, const uint8_t *meta, RotateEntry *entries,
                         size_t count, uint8_t *record) {
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].rewritten) continue;
        const kav_c_status_t st = rewrap(vault, newKek, &entries[i], record);
        if (st != KAV_OK) return st;
    }
    return KavCStateStore_put(vault->store, vault->owner_key, KAV_VAULT_META_NAME, meta, KAV_VAULT_META_SIZE);
}

// The gathered entries of a rotation (or of taking one back) and a record
// buffer as long as the longest of them; the data keys are wiped on the way out.
struct Scratch {
    RotateEntry *entries = nullptr;
    size_t cap = 0;
    size_t count = 0;
    uint8_t *record = nullptr;

    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() {
        for (size_t i = 0; i < count; ++i) kav_mem_free(entries[i].original);
        if (entries != nullptr && cap != 0) kav_mem_secure_zero(entries, cap * sizeof(RotateEntry));
        kav_mem_free(entries);
        kav_mem_free(record);
    }
};

// Gathers the owner's secret records whose data key opens under kek (see
// Collect for onlyOpening).
kav_c_status_t gather(KavCVault_t *vault, const uint8_t *kek, bool onlyOpening, Scratch *s) {
    s->cap = KavCStateStore_countForOwner(vault->store, vault->owner_key);
    if (s->cap > SIZE_MAX / sizeof(RotateEntry)) return KAV_MEM_ERR;
    s->entries = static_cast<RotateEntry *>(kav_mem_alloc(s->cap * sizeof(RotateEntry)));
    if (s->entries == nullptr) return KAV_MEM_ERR;
    if (s->cap != 0) std::memset(s->entries, 0, s->cap * sizeof(RotateEntry));
    Collect collect{vault, kek, onlyOpening, s->entries, s->cap, 0, KAV_OK};
    KavCStateStore_forEach(vault->store, vault->owner_key, collectOne, &collect);
    s->count = collect.count;
    if (collect.status != KAV_OK) return collect.status;
    size_t longest = 0;
    for (size_t i = 0; i < s->count; ++i) longest = s->entries[i].len > longest ? s->entries[i].len : longest;
    if (s->count != 0) {
        s->record = static_cast<uint8_t *>(kav_mem_alloc(longest));
        if (s->record == nullptr) return KAV_MEM_ERR;
    }
    return KAV_OK;
}

// The rotation record names the meta record a rotation is heading for and
// holds its new key sealed under the key the vault has now, so that a
// rotation cut short anywhere (the process killed between two writes) can
// be taken back by whoever opens with the old passphrase.
kav_c_status_t sealJournal(const KavCVault_t *vault, const uint8_t *newKek, const uint8_t *meta, uint8_t *journal) {
    journal[0] = KAV_VAULT_VERSION;
    std::memcpy(journal + kJournalMeta, meta, KAV_VAULT_META_SIZE);
    const kav_c_status_t st = KavCRandom_bytes(journal + kJournalNonce, kNonceLen);
    if (st != KAV_OK) return st;
    Aad aad;
    buildAad(&aad, KAV_VAULT_VERSION, vault->owner_key, KAV_VAULT_ROTATION_NAME);
    return KavCAesGcm_encrypt(vault->kek, journal + kJournalNonce, newKek, kKeyLen, aad.bytes, aad.len,
                              journal + kJournalKey, journal + kJournalTag);
}

// Settles a rotation record left in the store by a rotation that did not
// finish. The stored meta record decides which way: it is written only after
// every secret record, so when it is the rotation's own the rotation is
// complete and only its record goes; otherwise the records already rewrapped
// under the rotation's key go back under the key that opened the vault.
// Every step may be cut short again; the next open carries on.
kav_c_status_t settleRotation(KavCVault_t *vault) {
    size_t len = 0;
    bool found = false;
    const uint8_t *stored = storeGet(vault->store, vault->owner_key, KAV_VAULT_ROTATION_NAME, &len, &found);
    if (!found) return KAV_OK;
    if (len != KAV_VAULT_ROTATION_SIZE || stored == nullptr || stored[0] != KAV_VAULT_VERSION) return KAV_FORMAT_ERR;
    uint8_t journal[KAV_VAULT_ROTATION_SIZE];
    std::memcpy(journal, stored, sizeof journal);

    const uint8_t *meta = storeGet(vault->store, vault->owner_key, KAV_VAULT_META_NAME, &len, &found);
    if (found && len == KAV_VAULT_META_SIZE && meta != nullptr &&
        std::memcmp(meta, journal + kJournalMeta, KAV_VAULT_META_SIZE) == 0) {
        return KavCStateStore_remove(vault->store, vault->owner_key, KAV_VAULT_ROTATION_NAME);
    }

    uint8_t abandoned[kKeyLen];
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(abandoned, sizeof abandoned); });
    Aad aad;
    buildAad(&aad, journal[0], vault->owner_key, KAV_VAULT_ROTATION_NAME);
    if (KavCAesGcm_decrypt(vault->kek, journal + kJournalNonce, journal + kJournalKey, kKeyLen, aad.bytes, aad.len,
                           journal + kJournalTag, abandoned) != KAV_OK) {
        return KAV_FORMAT_ERR;  // neither this vault's rotation nor its outcome: damage
    }
    Scratch s;
    kav_c_status_t st = gather(vault, abandoned, true, &s);
    for (size_t i = 0; st == KAV_OK && i < s.count; ++i) st = rewrap(vault, vault->kek, &s.entries[i], s.record);
    if (st != KAV_OK) return st;
    return KavCStateStore_remove(vault->store, vault->owner_key, KAV_VAULT_ROTATION_NAME);
}

}  // namespace

kav_c_status_t KavCVault_open(KavCVault_t *vault, KavCStateStore_t *store, const char *owner_key,
                              const uint8_t *master_passphrase, size_t master_passphrase_len) {
    if (vault == nullptr || store == nullptr || owner_key == nullptr ||
        (master_passphrase == nullptr && master_passphrase_len != 0) || nameTooLong(owner_key)) {
        return KAV_PARAM_ERR;
    }
    KavCVaultAuditCallback cb = vault->audit_cb;
    void *userdata = vault->audit_userdata;
    const bool keepAudit = cb != nullptr && vault->audit_seal == auditSeal(cb, userdata);
    kav_mem_secure_zero(vault, sizeof *vault);
    if (keepAudit) KavCVault_setAuditCallback(vault, cb, userdata);
    vault->store = store;
    std::memcpy(vault->owner_key, owner_key, std::strlen(owner_key) + 1);

    size_t len = 0;
    bool found = false;
    const uint8_t *meta = storeGet(store, owner_key, KAV_VAULT_META_NAME, &len, &found);
    kav_c_status_t st = KAV_OK;
    if (found) {
        // A record that cannot be a meta record is damage, not a passphrase
        // question: telling the user to retype would hide the real fault.
        if (len != KAV_VAULT_META_SIZE || meta == nullptr || meta[0] != KAV_VAULT_VERSION) {
            st = KAV_FORMAT_ERR;
        } else {
            st = openExisting(vault, meta, master_passphrase, master_passphrase_len);
            if (st == KAV_OK) st = settleRotation(vault);
        }
    } else if (master_passphrase_len == 0) {
        st = KAV_PARAM_ERR;
    } else {
        st = createNew(vault, master_passphrase, master_passphrase_len);
    }
    if (st != KAV_OK) kav_mem_secure_zero(vault->kek, sizeof vault->kek);
    vault->is_open = st == KAV_OK;
    report(vault, KAV_VAULT_AUDIT_OPEN, nullptr, st == KAV_OK);
    return st;
}

void KavCVault_close(KavCVault_t *vault) {
    if (vault == nullptr) return;
    kav_mem_secure_zero(vault->kek, sizeof vault->kek);
    vault->is_open = false;
}

kav_c_status_t KavCVault_putSecret(KavCVault_t *vault, const char *secret_name, const uint8_t *value,
                                   size_t value_len) {
    if (vault == nullptr || !vault->is_open || secret_name == nullptr || (value == nullptr && value_len != 0) ||
        nameTooLong(secret_name)) {
        return KAV_PARAM_ERR;
    }
    if (isReserved(secret_name)) return KAV_VAULT_RESERVED_KEY_ERR;
    if (value_len > SIZE_MAX - KAV_VAULT_RECORD_OVERHEAD) return KAV_MEM_OVERRUN_ERR;

    uint8_t dataKey[kKeyLen];
    uint8_t header[KAV_VAULT_RECORD_OVERHEAD];
    auto wipeKey = kav::scope_exit([&] { kav_mem_secure_zero(dataKey, sizeof dataKey); });
    kav_c_status_t st = KavCRandom_bytes(dataKey, sizeof dataKey);
    if (st == KAV_OK) st = KavCRandom_bytes(header + kWrapNonce, kNonceLen);
    if (st == KAV_OK) st = KavCRandom_bytes(header + kDataNonce, kNonceLen);
    if (st != KAV_OK) return st;
    header[0] = KAV_VAULT_VERSION;
    Aad aad;
    buildAad(&aad, KAV_VAULT_VERSION, vault->owner_key, secret_name);
    st = KavCAesGcm_encrypt(vault->kek, header + kWrapNonce, dataKey, kKeyLen, aad.bytes, aad.len,
                            header + kWrappedKey, header + kWrapTag);
    if (st != KAV_OK) return st;

    const size_t total = KAV_VAULT_RECORD_OVERHEAD + value_len;
    uint8_t *record = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (record == nullptr) return KAV_MEM_ERR;
    auto freeRecord = kav::scope_exit([&] { kav_mem_free(record); });
    std::memcpy(record, header, sizeof header);
    st = KavCAesGcm_encrypt(dataKey, record + kDataNonce, value, value_len, aad.bytes, aad.len, record + kData,
                            record + kDataTag);
    kav_mem_secure_zero(dataKey, sizeof dataKey);
    if (st != KAV_OK) return st;
    st = KavCStateStore_put(vault->store, vault->owner_key, secret_name, record, total);
    report(vault, KAV_VAULT_AUDIT_PUT, secret_name, st == KAV_OK);
    return st;
}

kav_c_status_t KavCVault_getSecret(KavCVault_t *vault, const char *secret_name, uint8_t *out_buf, size_t out_cap,
                                   size_t *out_len) {
    if (vault == nullptr || !vault->is_open || secret_name == nullptr || out_len == nullptr ||
        nameTooLong(secret_name)) {
        return KAV_PARAM_ERR;
    }
    if (isReserved(secret_name)) return KAV_VAULT_RESERVED_KEY_ERR;
    size_t len = 0;
    bool found = false;
    const uint8_t *rec = storeGet(vault->store, vault->owner_key, secret_name, &len, &found);
    if (!found) {
        report(vault, KAV_VAULT_AUDIT_GET, secret_name, false);
        return KAV_VAULT_SECRET_NOT_FOUND;
    }
    if (len < KAV_VAULT_RECORD_OVERHEAD || rec == nullptr) {
        report(vault, KAV_VAULT_AUDIT_GET, secret_name, false);
        return KAV_CRYPTO_AUTH_FAILED;
    }
    const size_t n = len - KAV_VAULT_RECORD_OVERHEAD;
    *out_len = n;
    if (out_buf == nullptr || out_cap < n) return KAV_MEM_BUFFER_ERR;

    Aad aad;
    buildAad(&aad, rec[0], vault->owner_key, secret_name);
    uint8_t dataKey[kKeyLen];
    auto wipeKey = kav::scope_exit([&] { kav_mem_secure_zero(dataKey, sizeof dataKey); });
    kav_c_status_t st = KavCAesGcm_decrypt(vault->kek, rec + kWrapNonce, rec + kWrappedKey, kKeyLen, aad.bytes,
                                           aad.len, rec + kWrapTag, dataKey);
    if (st == KAV_OK) {
        st = KavCAesGcm_decrypt(dataKey, rec + kDataNonce, rec + kData, n, aad.bytes, aad.len, rec + kDataTag,
                                out_buf);
    }
    report(vault, KAV_VAULT_AUDIT_GET, secret_name, st == KAV_OK);
    return st;
}

kav_c_status_t KavCVault_removeSecret(KavCVault_t *vault, const char *secret_name) {
    if (vault == nullptr || !vault->is_open || secret_name == nullptr) return KAV_PARAM_ERR;
    if (isReserved(secret_name)) return KAV_VAULT_RESERVED_KEY_ERR;
    const kav_c_status_t st = KavCStateStore_remove(vault->store, vault->owner_key, secret_name);
    report(vault, KAV_VAULT_AUDIT_REMOVE, secret_name, st == KAV_OK);
    return st;
}

kav_c_status_t KavCVault_rotateMasterPassphrase(KavCVault_t *vault, const uint8_t *new_passphrase,
                                                size_t new_passphrase_len) {
    if (vault == nullptr || !vault->is_open || (new_passphrase == nullptr && new_passphrase_len != 0)) {
        return KAV_PARAM_ERR;
    }
    // An empty passphrase is refused here as at creation: rotating to one
    // would leave the vault open to anyone.
    if (new_passphrase_len == 0) return KAV_PARAM_ERR;

    // A record of an earlier rotation that could go neither way is settled
    // first: overwriting it would lose the key its records are under.
    kav_c_status_t st = settleRotation(vault);
    Scratch s;
    if (st == KAV_OK) st = gather(vault, vault->kek, false, &s);
    if (st != KAV_OK) {
        report(vault, KAV_VAULT_AUDIT_ROTATE, nullptr, false);
        return st;
    }

    uint8_t newKek[kKeyLen];
    uint8_t meta[KAV_VAULT_META_SIZE];
    uint8_t journal[KAV_VAULT_ROTATION_SIZE];
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(newKek, sizeof newKek);
        kav_mem_secure_zero(journal, sizeof journal);
    });
    st = KavCRandom_bytes(meta + kMetaSalt, kSaltLen);
    if (st == KAV_OK) st = deriveKek(new_passphrase, new_passphrase_len, meta + kMetaSalt, newKek);
    if (st == KAV_OK) st = sealMeta(newKek, vault->owner_key, meta);
    if (st == KAV_OK) st = sealJournal(vault, newKek, meta, journal);
    if (st != KAV_OK) return st;

    st = KavCStateStore_put(vault->store, vault->owner_key, KAV_VAULT_ROTATION_NAME, journal, sizeof journal);
    if (st == KAV_OK) st = goForward(vault, newKek, meta, s.entries, s.count, s.record);
    if (st != KAV_OK) {
        // The stored meta record still belongs to the old passphrase: every
        // record rewritten so far goes back, or its secret would be lost.
        // When a record cannot go back, completing the rotation is the other
        // way to a vault whose records all open; then one more way back.
        bool forward = false;
        bool back = restore(vault, s.entries, s.count) == KAV_OK;
        if (!back) {
            forward = goForward(vault, newKek, meta, s.entries, s.count, s.record) == KAV_OK;
            if (!forward) back = restore(vault, s.entries, s.count) == KAV_OK;
        }
        if (!forward) {
            // Stuck half-way, the rotation record stays for the next open
            // to settle; a record left after a clean way back is harmless.
            if (back) KavCStateStore_remove(vault->store, vault->owner_key, KAV_VAULT_ROTATION_NAME);
            report(vault, KAV_VAULT_AUDIT_ROTATE, nullptr, false);
            return st;
        }
    }
    // Done once the meta record is in; a rotation record the store keeps is
    // recognised as complete and dropped by the next open.
    KavCStateStore_remove(vault->store, vault->owner_key, KAV_VAULT_ROTATION_NAME);
    std::memcpy(vault->kek, newKek, sizeof newKek);
    for (size_t i = 0; i < s.count; ++i) report(vault, KAV_VAULT_AUDIT_ROTATE, s.entries[i].name, true);
    report(vault, KAV_VAULT_AUDIT_ROTATE, nullptr, true);
    return KAV_OK;
}

void KavCVault_setAuditCallback(KavCVault_t *vault, KavCVaultAuditCallback cb, void *userdata) {
    if (vault == nullptr) return;
    vault->audit_cb = cb;
    vault->audit_userdata = cb != nullptr ? userdata : nullptr;
    vault->audit_seal = cb != nullptr ? auditSeal(cb, vault->audit_userdata) : 0;
}
