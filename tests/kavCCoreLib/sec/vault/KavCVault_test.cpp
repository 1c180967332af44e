// tests/kavCCoreLib/sec/vault/KavCVault_test.cpp
#include "kavCCoreLib/sec/vault/KavCVault.h"

#include "kavCCoreLib/crypto/hmac/KavCPbkdf2.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/state/KavCStateStore.h"

#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct StoreHolder {
    KavCStateStore_t *store = KavCStateStore_createMemory();
    ~StoreHolder() { KavCStateStore_destroy(store); }
};

// Reads a record past the vault. A length still at SIZE_MAX means that nothing is stored, while a
// stored record of zero bytes sets the length to 0 and returns true with an empty out. The pointer
// alone would not tell these two apart.
bool storedBytes(KavCStateStore_t *store, const char *owner, const char *name, Bytes *out) {
    size_t len = SIZE_MAX;
    const void *p = KavCStateStore_get(store, owner, name, &len);
    if (len == SIZE_MAX) return false;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    out->assign(b, b + len);
    return true;
}

// Writes a record past the vault, which is how the tests plant damaged, moved or replayed bytes.
// The ASSERT inside leaves this helper only; the calling test goes on after a failure.
void putRaw(KavCStateStore_t *store, const char *owner, const char *name, const Bytes &b) {
    ASSERT_EQ(KavCStateStore_put(store, owner, name, b.data(), b.size()), KAV_OK);
}

// Passes the passphrase as bytes with a length. An empty string gives a length of 0 with a pointer
// that is not null, so the null pointer cases call the vault directly.
kav_c_status_t openWith(KavCVault_t *v, KavCStateStore_t *store, const char *owner, const std::string &pass) {
    return KavCVault_open(v, store, owner, reinterpret_cast<const uint8_t *>(pass.data()), pass.size());
}

kav_c_status_t putText(KavCVault_t *v, const char *name, const std::string &value) {
    return KavCVault_putSecret(v, name, reinterpret_cast<const uint8_t *>(value.data()), value.size());
}

// The secret as text, or "" with the status in *st.
std::string getText(KavCVault_t *v, const char *name, kav_c_status_t *st) {
    // Secrets longer than this come back as KAV_MEM_BUFFER_ERR and an empty string. An empty
    // secret reads as an empty string too, so callers that care must look at the status.
    uint8_t buf[512];
    size_t len = 0;
    *st = KavCVault_getSecret(v, name, buf, sizeof buf, &len);
    return *st == KAV_OK ? std::string(reinterpret_cast<char *>(buf), len) : std::string();
}

struct AuditEvent {
    KavCVaultAuditOp_t op;
    std::string name;  // "(null)" for no name
    bool success;
    bool operator==(const AuditEvent &o) const { return op == o.op && name == o.name && success == o.success; }
};

// Lets GoogleTest print readable events when two event lists differ.
std::ostream &operator<<(std::ostream &os, const AuditEvent &e) {
    return os << "{" << static_cast<int>(e.op) << "," << e.name << "," << e.success << "}";
}

// userdata must point to a vector of AuditEvent that is still alive whenever the vault makes a
// call; tests with a shorter-lived vector clear the callback first. The name is copied, so the
// event does not depend on the pointer after the callback returns.
void recordAudit(KavCVaultAuditOp_t op, const char *name, bool success, void *userdata) {
    static_cast<std::vector<AuditEvent> *>(userdata)->push_back({op, name ? name : "(null)", success});
}

// A store that forwards to a memory store and fails the Nth put (1-based),
// and the put after it too when failNext is set.
struct FailingStore {
    // Must stay the first member: the tests hand a FailingStore to the vault through a cast to a
    // store pointer, and the vault finds the function table at that address.
    const kav_c_state_store_vtbl *vtbl;
    KavCStateStore_t *inner;
    // 0 means no failure, because puts has been raised to at least 1 before it is compared.
    int failAt;
    int puts;
    bool failNext = false;
};

// Turns the store pointer that the table functions receive back into the FailingStore it was made
// from.
FailingStore *failing(kav_c_state_store_s *self) { return reinterpret_cast<FailingStore *>(self); }

kav_c_status_t fsPut(kav_c_state_store_s *self, const char *owner, const char *item, const void *value, size_t len) {
    FailingStore *fs = failing(self);
    ++fs->puts;
    // A failed put is counted but never reaches the inner store, so the old record stays as it
    // was. Removals are neither counted nor failed.
    if (fs->puts == fs->failAt || (fs->failNext && fs->puts == fs->failAt + 1)) return KAV_IO_ERR;
    return KavCStateStore_put(fs->inner, owner, item, value, len);
}
const void *fsGet(kav_c_state_store_s *self, const char *owner, const char *item, size_t *out_len) {
    return KavCStateStore_get(failing(self)->inner, owner, item, out_len);
}
kav_c_status_t fsRemove(kav_c_state_store_s *self, const char *owner, const char *item) {
    return KavCStateStore_remove(failing(self)->inner, owner, item);
}
kav_c_status_t fsRemoveOwner(kav_c_state_store_s *self, const char *owner) {
    return KavCStateStore_removeAllForOwner(failing(self)->inner, owner);
}
size_t fsCount(kav_c_state_store_s *self, const char *owner) {
    return KavCStateStore_countForOwner(failing(self)->inner, owner);
}
void fsForEach(kav_c_state_store_s *self, const char *owner, kav_c_state_store_foreach_cb cb, void *ud) {
    KavCStateStore_forEach(failing(self)->inner, owner, cb, ud);
}
// Does nothing because the inner store belongs to a StoreHolder and the FailingStore itself is a
// local of the test.
void fsDestroy(kav_c_state_store_s *) {}

// Filled by position, so the order must follow the declaration of the function table.
const kav_c_state_store_vtbl kFailingVtbl = {fsPut, fsGet, fsRemove, fsRemoveOwner, fsCount, fsForEach, fsDestroy};

// Copies all records of an owner, the vault's own ones included. Comparing two snapshots therefore
// also reveals a leftover rotation record or a changed meta record.
std::map<std::string, Bytes> snapshot(KavCStateStore_t *store, const char *owner) {
    std::map<std::string, Bytes> out;
    // The lambda captures nothing, so that it converts to a plain function pointer; the map
    // travels through the user data argument instead.
    KavCStateStore_forEach(
        store, owner,
        [](const char *name, const void *data, size_t len, void *ud) {
            const uint8_t *b = static_cast<const uint8_t *>(data);
            (*static_cast<std::map<std::string, Bytes> *>(ud))[name] = Bytes(b, b + len);
        },
        &out);
    return out;
}

// ---------------------------------------------------------------------------

TEST(KavCVault, KeyDerivationMatchesRfc7914Vectors) {
    struct Case {
        const char *pass;
        const char *salt;
        uint32_t iterations;
        const char *hex;
    };
    const Case kCases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pass);
        uint8_t out[64];
        ASSERT_EQ(KavCPbkdf2_deriveKey(23, reinterpret_cast<const uint8_t *>(c.pass), std::strlen(c.pass),
                                       reinterpret_cast<const uint8_t *>(c.salt), std::strlen(c.salt), c.iterations,
                                       out, sizeof out),
                  KAV_OK);
        EXPECT_EQ(kavtest::tohex(out, sizeof out), c.hex);
    }
}

TEST(KavCVault, CreatesReopensAndRefusesAnotherPassphrase) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "alice", "correct horse"), KAV_OK);
    EXPECT_TRUE(v.is_open);
    Bytes meta;
    ASSERT_TRUE(storedBytes(s.store, "alice", KAV_VAULT_META_NAME, &meta));
    // One version byte, 16 of salt, 12 of nonce, 16 of tag and 16 of encrypted check value make
    // 61.
    EXPECT_EQ(meta.size(), 61u);
    EXPECT_EQ(meta[0], 1);
    ASSERT_EQ(putText(&v, "db", "hunter2"), KAV_OK);
    KavCVault_close(&v);
    EXPECT_FALSE(v.is_open);
    // Closing has to overwrite the key in the caller's record and not merely mark the vault as
    // closed.
    EXPECT_EQ(Bytes(v.kek, v.kek + 32), Bytes(32, 0));

    KavCVault_t again{};
    ASSERT_EQ(openWith(&again, s.store, "alice", "correct horse"), KAV_OK);
    kav_c_status_t st;
    EXPECT_EQ(getText(&again, "db", &st), "hunter2");
    EXPECT_EQ(st, KAV_OK);

    KavCVault_t wrong{};
    // The passphrase differs in its last letter alone. A failed open must leave neither an open
    // vault nor a derived key behind.
    EXPECT_EQ(openWith(&wrong, s.store, "alice", "correct horsf"), KAV_VAULT_WRONG_PASSPHRASE);
    EXPECT_FALSE(wrong.is_open);
    EXPECT_EQ(Bytes(wrong.kek, wrong.kek + 32), Bytes(32, 0));
    // With a vault already stored, an empty passphrase is simply a wrong one; KAV_PARAM_ERR for it
    // is kept for creation.
    EXPECT_EQ(openWith(&wrong, s.store, "alice", ""), KAV_VAULT_WRONG_PASSPHRASE);
    EXPECT_EQ(putText(&wrong, "db", "x"), KAV_PARAM_ERR);  // still closed
    KavCVault_close(&again);
    KavCVault_close(nullptr);
}

TEST(KavCVault, RefusesEmptyPassphraseAtCreation) {
    StoreHolder s;
    KavCVault_t v{};
    EXPECT_EQ(KavCVault_open(&v, s.store, "bob", nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(openWith(&v, s.store, "bob", ""), KAV_PARAM_ERR);
    EXPECT_FALSE(v.is_open);
    // Refusal comes before the first write. A stored meta record would turn the next open into a
    // reopening of a vault that nobody meant to create.
    EXPECT_EQ(KavCStateStore_countForOwner(s.store, "bob"), 0u);
    // A null passphrase with a nonzero length is refused as well, apart from the rule on empty
    // ones.
    EXPECT_EQ(KavCVault_open(&v, s.store, "bob", nullptr, 3), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_open(nullptr, s.store, "bob", reinterpret_cast<const uint8_t *>("p"), 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_open(&v, nullptr, "bob", reinterpret_cast<const uint8_t *>("p"), 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_open(&v, s.store, nullptr, reinterpret_cast<const uint8_t *>("p"), 1), KAV_PARAM_ERR);
    // 128 characters are too long for an owner, as they are for a secret's name.
    const std::string longOwner(128, 'o');
    EXPECT_EQ(openWith(&v, s.store, longOwner.c_str(), "p"), KAV_PARAM_ERR);
}

// A meta record that cannot be read must give KAV_FORMAT_ERR. Calling it a wrong passphrase would
// mislead the user, and treating it as missing would create a new vault over it and lose the salt
// that the secrets depend on.
TEST(KavCVault, DamagedMetaRecordIsDamageNotAWrongPassphrase) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "carol", "pw"), KAV_OK);
    Bytes good;
    ASSERT_TRUE(storedBytes(s.store, "carol", KAV_VAULT_META_NAME, &good));
    struct Case {
        const char *name;
        Bytes meta;
    };
    // The valid length is exactly 61 bytes, so 60 and 62 are both damage. The empty row matters
    // most: a record of zero bytes exists and must not count as absent.
    Bytes shortMeta(good.begin(), good.end() - 1);
    Bytes longMeta = good;
    longMeta.push_back(0);
    Bytes version2 = good;
    version2[0] = 2;
    const Case kCases[] = {
        {"one byte short", shortMeta},
        {"one byte long", longMeta},
        {"version 2", version2},
        {"empty", Bytes()},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        putRaw(s.store, "carol", KAV_VAULT_META_NAME, c.meta);
        std::vector<AuditEvent> events;
        KavCVault_t w{};
        // Set before the open, so that the failed open itself is heard.
        KavCVault_setAuditCallback(&w, recordAudit, &events);
        EXPECT_EQ(openWith(&w, s.store, "carol", "pw"), KAV_FORMAT_ERR);
        EXPECT_FALSE(w.is_open);
        EXPECT_EQ(events, (std::vector<AuditEvent>{{KAV_VAULT_AUDIT_OPEN, "(null)", false}}));
        Bytes after;
        ASSERT_TRUE(storedBytes(s.store, "carol", KAV_VAULT_META_NAME, &after));
        EXPECT_EQ(after, c.meta);  // never overwritten by a fresh vault
    }
    KavCVault_close(&v);
}

TEST(KavCVault, SizesAndBufferQuestions) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "dave", "pw"), KAV_OK);
    ASSERT_EQ(putText(&v, "five", "12345"), KAV_OK);
    Bytes rec;
    ASSERT_TRUE(storedBytes(s.store, "dave", "five", &rec));
    // 94 is 89 bytes of overhead plus the 5 of the secret. The overhead is 1 version byte, 12 + 16
    // + 32 for nonce, tag and wrapped data key, and 12 + 16 for the nonce and tag of the data. The
    // ciphertext is as long as the plaintext.
    EXPECT_EQ(rec.size(), 94u);
    EXPECT_EQ(rec[0], 1);

    uint8_t buf[8] = {0};
    size_t len = 0;
    // A buffer that is too small still yields the needed length, so the caller can allocate and
    // ask again.
    EXPECT_EQ(KavCVault_getSecret(&v, "five", buf, 4, &len), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(len, 5u);
    len = 0;
    // A null buffer of size 0 is the way to ask for the length alone.
    EXPECT_EQ(KavCVault_getSecret(&v, "five", nullptr, 0, &len), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(len, 5u);
    // Exactly 5 bytes are enough: the vault adds no terminator, so the text is built from the
    // length.
    ASSERT_EQ(KavCVault_getSecret(&v, "five", buf, 5, &len), KAV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), "12345");

    // Null with length 0 stores an empty secret, which still takes the full 89 bytes of overhead.
    // Null with length 1 is refused in the next test.
    ASSERT_EQ(KavCVault_putSecret(&v, "empty", nullptr, 0), KAV_OK);
    ASSERT_TRUE(storedBytes(s.store, "dave", "empty", &rec));
    EXPECT_EQ(rec.size(), 89u);
    // Starts at a wrong value to prove that the vault writes the 0 itself.
    len = 99;
    EXPECT_EQ(KavCVault_getSecret(&v, "empty", buf, sizeof buf, &len), KAV_OK);
    EXPECT_EQ(len, 0u);

    // Replacing keeps one record with the new value.
    ASSERT_EQ(putText(&v, "five", "six!!!"), KAV_OK);
    kav_c_status_t st;
    EXPECT_EQ(getText(&v, "five", &st), "six!!!");

    EXPECT_EQ(KavCVault_getSecret(&v, "missing", buf, sizeof buf, &len), KAV_VAULT_SECRET_NOT_FOUND);
    EXPECT_EQ(KavCVault_removeSecret(&v, "five"), KAV_OK);
    EXPECT_EQ(KavCVault_getSecret(&v, "five", buf, sizeof buf, &len), KAV_VAULT_SECRET_NOT_FOUND);
    KavCVault_close(&v);
}

TEST(KavCVault, ArgumentsReservedNamesAndClosedVault) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "erin", "pw"), KAV_OK);
    // 127 characters is the longest name accepted; 128 is refused for reading as well as for
    // writing.
    const std::string name127(127, 'n');
    const std::string name128(128, 'n');
    uint8_t buf[4];
    size_t len = 0;
    EXPECT_EQ(putText(&v, name127.c_str(), "ok"), KAV_OK);
    EXPECT_EQ(putText(&v, name128.c_str(), "no"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_getSecret(&v, name128.c_str(), buf, sizeof buf, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_putSecret(&v, "x", nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_putSecret(&v, nullptr, buf, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_getSecret(&v, "x", buf, sizeof buf, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_removeSecret(&v, nullptr), KAV_PARAM_ERR);

    // Two names are reserved: the one the meta record is stored under, and the one that goes into
    // its authenticated data. A secret called __meta__ would carry the same authenticated data as
    // the meta record.
    for (const char *reserved : {KAV_VAULT_META_NAME, "__meta__"}) {
        SCOPED_TRACE(reserved);
        EXPECT_EQ(putText(&v, reserved, "x"), KAV_VAULT_RESERVED_KEY_ERR);
        EXPECT_EQ(KavCVault_getSecret(&v, reserved, buf, sizeof buf, &len), KAV_VAULT_RESERVED_KEY_ERR);
        EXPECT_EQ(KavCVault_removeSecret(&v, reserved), KAV_VAULT_RESERVED_KEY_ERR);
    }
    // The refused calls must have left the meta record in place and stored nothing under the other
    // name.
    Bytes meta;
    EXPECT_TRUE(storedBytes(s.store, "erin", KAV_VAULT_META_NAME, &meta));
    EXPECT_FALSE(storedBytes(s.store, "erin", "__meta__", &meta));

    // After closing, reads, writes, removal and rotation are all refused as bad parameters, so use
    // after close cannot pass for a missing secret.
    KavCVault_close(&v);
    EXPECT_EQ(putText(&v, "x", "y"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_getSecret(&v, "x", buf, sizeof buf, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_removeSecret(&v, "x"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("n"), 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_putSecret(nullptr, "x", buf, 1), KAV_PARAM_ERR);
}

TEST(KavCVault, RecordsMovedOrChangedDoNotOpen) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "frank", "pw"), KAV_OK);
    ASSERT_EQ(putText(&v, "api.key", "the-api-key-value"), KAV_OK);
    Bytes rec;
    ASSERT_TRUE(storedBytes(s.store, "frank", "api.key", &rec));

    struct Case {
        const char *name;
        // Each offset is the first byte of a field: 1 + 12 = 13, + 16 = 29, + 32 = 61, + 12 = 73,
        // + 16 = 89. The secret has 17 characters, so its last ciphertext byte is at 89 + 16 =
        // 105.
        size_t offset;  // byte flipped; SIZE_MAX: none
        Bytes (*cut)(const Bytes &);
    };
    const Case kCases[] = {
        {"version byte", 0, nullptr},     {"wrap nonce", 1, nullptr},   {"wrap tag", 13, nullptr},
        {"wrapped key", 29, nullptr},     {"data nonce", 61, nullptr},  {"data tag", 73, nullptr},
        {"ciphertext first", 89, nullptr}, {"ciphertext last", 105, nullptr},
        {"cut to 88 bytes", SIZE_MAX, [](const Bytes &b) { return Bytes(b.begin(), b.begin() + 88); }},
        {"one byte dropped", SIZE_MAX, [](const Bytes &b) { return Bytes(b.begin(), b.end() - 1); }},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts from the intact record in every round, so the damages do not add up.
        Bytes bad = c.cut ? c.cut(rec) : rec;
        if (c.offset != SIZE_MAX) bad.at(c.offset) ^= 0x01;
        putRaw(s.store, "frank", "api.key", bad);
        std::vector<AuditEvent> events;
        KavCVault_setAuditCallback(&v, recordAudit, &events);
        uint8_t buf[64];
        // A known pattern shows whether plaintext reached the caller before authentication had
        // failed; the whole buffer must come back unchanged.
        std::memset(buf, 0xEE, sizeof buf);
        size_t len = 0;
        EXPECT_EQ(KavCVault_getSecret(&v, "api.key", buf, sizeof buf, &len), KAV_CRYPTO_AUTH_FAILED);
        EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0xEE));
        EXPECT_EQ(events, (std::vector<AuditEvent>{{KAV_VAULT_AUDIT_GET, "api.key", false}}));
    }
    // The event vectors lived inside the loop, so the callback has to be cleared before the vault
    // is used again.
    KavCVault_setAuditCallback(&v, nullptr, nullptr);
    putRaw(s.store, "frank", "api.key", rec);

    // The same bytes under another name of this owner.
    putRaw(s.store, "frank", "api.key2", rec);
    kav_c_status_t st;
    // The record is intact, but its name is part of the authenticated data, so a copy under
    // another name does not decrypt.
    getText(&v, "api.key2", &st);
    EXPECT_EQ(st, KAV_CRYPTO_AUTH_FAILED);
    EXPECT_EQ(getText(&v, "api.key", &st), "the-api-key-value");

    // The same bytes, and the same meta record, under another owner: the
    // passphrase and salt match, the owner in the authenticated data does not.
    Bytes meta;
    ASSERT_TRUE(storedBytes(s.store, "frank", KAV_VAULT_META_NAME, &meta));
    putRaw(s.store, "grace", KAV_VAULT_META_NAME, meta);
    putRaw(s.store, "grace", "api.key", rec);
    KavCVault_t g{};
    // The open already fails, because the owner is authenticated in the meta record too; the
    // copied secret is never reached.
    EXPECT_EQ(openWith(&g, s.store, "grace", "pw"), KAV_VAULT_WRONG_PASSPHRASE);
    KavCVault_close(&v);
}

// Opening fills the vault record, yet it must keep a callback that was set beforehand, or the open
// itself would go unheard.
TEST(KavCVault, AuditCallbackHearsEveryOperationAndSurvivesOpen) {
    StoreHolder s;
    std::vector<AuditEvent> events;
    KavCVault_t v{};
    KavCVault_setAuditCallback(&v, recordAudit, &events);
    ASSERT_EQ(openWith(&v, s.store, "hank", "pw"), KAV_OK);
    EXPECT_EQ(v.audit_cb, recordAudit);
    ASSERT_EQ(putText(&v, "a", "1"), KAV_OK);
    ASSERT_EQ(putText(&v, "b", "2"), KAV_OK);
    kav_c_status_t st;
    getText(&v, "a", &st);
    // Looking for a name that does not exist is heard as a failed read.
    getText(&v, "zz", &st);
    uint8_t small[1];
    size_t len = 0;
    EXPECT_EQ(KavCVault_getSecret(&v, "b", small, 0, &len), KAV_MEM_BUFFER_ERR);  // a size question: not heard
    ASSERT_EQ(KavCVault_removeSecret(&v, "b"), KAV_OK);
    ASSERT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("pw2"), 3), KAV_OK);
    KavCVault_close(&v);
    // Reopens the same record after closing it: the callback has survived the close as well.
    EXPECT_EQ(openWith(&v, s.store, "hank", "pw"), KAV_VAULT_WRONG_PASSPHRASE);
    // Rotation reports each rewrapped secret by name and then once without a name for the whole.
    // Secret b was removed before, so a is the only one named. Closing leaves no event.
    const std::vector<AuditEvent> want = {
        {KAV_VAULT_AUDIT_OPEN, "(null)", true},    {KAV_VAULT_AUDIT_PUT, "a", true},
        {KAV_VAULT_AUDIT_PUT, "b", true},          {KAV_VAULT_AUDIT_GET, "a", true},
        {KAV_VAULT_AUDIT_GET, "zz", false},        {KAV_VAULT_AUDIT_REMOVE, "b", true},
        {KAV_VAULT_AUDIT_ROTATE, "a", true},       {KAV_VAULT_AUDIT_ROTATE, "(null)", true},
        {KAV_VAULT_AUDIT_OPEN, "(null)", false},
    };
    EXPECT_EQ(events, want);

    // Cleared, it stays cleared across open.
    KavCVault_setAuditCallback(&v, nullptr, &events);
    // Drops the earlier events, so the list stays empty only if the next open is not reported.
    events.clear();
    EXPECT_EQ(openWith(&v, s.store, "hank", "pw"), KAV_VAULT_WRONG_PASSPHRASE);
    EXPECT_TRUE(events.empty());
    KavCVault_setAuditCallback(nullptr, recordAudit, &events);
}

TEST(KavCVault, RecordNobodyInitialisedOpensSafely) {
    StoreHolder s;
    KavCVault_t v;
    // The previous test needs open to keep a callback; here open must drop one that was never set.
    // It therefore has to tell a registration made through KavCVault_setAuditCallback from
    // leftover bytes.
    std::memset(&v, 0xA5, sizeof v);  // garbage where the callback would be
    ASSERT_EQ(openWith(&v, s.store, "ivan", "pw"), KAV_OK);
    EXPECT_EQ(v.audit_cb, nullptr);
    EXPECT_EQ(v.audit_userdata, nullptr);
    EXPECT_STREQ(v.owner_key, "ivan");
    KavCVault_close(&v);
}

TEST(KavCVault, RotationRewrapsKeysAndKeepsCiphertexts) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "judy", "old pass"), KAV_OK);
    // Covers an ordinary, an empty and a longer secret, because rotation has to split the records
    // at the same offset whatever their length.
    const std::map<std::string, std::string> secrets = {{"a", "alpha"}, {"b", ""}, {"c", std::string(300, 'c')}};
    for (const auto &kv : secrets) ASSERT_EQ(putText(&v, kv.first.c_str(), kv.second), KAV_OK);
    const auto before = snapshot(s.store, "judy");

    // Both refusals come before any record changes: an empty new passphrase, and a null one with a
    // length.
    EXPECT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>(""), 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVault_rotateMasterPassphrase(&v, nullptr, 2), KAV_PARAM_ERR);
    ASSERT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("new pass"), 8), KAV_OK);
    const auto after = snapshot(s.store, "judy");
    // An equal count also shows that the temporary rotation record has been removed.
    ASSERT_EQ(after.size(), before.size());
    for (const auto &kv : secrets) {
        SCOPED_TRACE(kv.first);
        const Bytes &b = before.at(kv.first);
        const Bytes &a = after.at(kv.first);
        ASSERT_EQ(a.size(), b.size());
        // The first 61 bytes hold the version and the data key wrapped under the passphrase key,
        // and these must change. The rest is encrypted under the data key, which stays the same,
        // so it must be identical. For c that is 389 bytes, of which the last 328 are kept.
        EXPECT_NE(Bytes(a.begin(), a.begin() + 61), Bytes(b.begin(), b.begin() + 61));
        EXPECT_EQ(Bytes(a.begin() + 61, a.end()), Bytes(b.begin() + 61, b.end()));
        kav_c_status_t st;
        EXPECT_EQ(getText(&v, kv.first.c_str(), &st), kv.second);
        EXPECT_EQ(st, KAV_OK);
    }
    KavCVault_close(&v);
    EXPECT_EQ(openWith(&v, s.store, "judy", "old pass"), KAV_VAULT_WRONG_PASSPHRASE);
    ASSERT_EQ(openWith(&v, s.store, "judy", "new pass"), KAV_OK);
    kav_c_status_t st;
    EXPECT_EQ(getText(&v, "a", &st), "alpha");
    KavCVault_close(&v);
}

TEST(KavCVault, RotationIsAllOrNothingWhenAnyWriteFails) {
    StoreHolder s;
    // Positional values: the table, the inner store, no failure and no puts so far.
    FailingStore fs{&kFailingVtbl, s.store, 0, 0};
    KavCStateStore_t *store = reinterpret_cast<KavCStateStore_t *>(&fs);
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, store, "kim", "old"), KAV_OK);
    ASSERT_EQ(putText(&v, "one", "1111"), KAV_OK);
    ASSERT_EQ(putText(&v, "two", "2222"), KAV_OK);
    ASSERT_EQ(putText(&v, "three", "3333"), KAV_OK);
    // Taken from the inner store, so it shows what was really stored, whatever the failing layer
    // reported.
    const auto before = snapshot(s.store, "kim");
    const Bytes kekBefore(v.kek, v.kek + 32);
    // The rotation record, three secret records, then the meta record: five
    // writes to fail.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        SCOPED_TRACE(failAt);
        // Opening and the three puts were counted too; starting from zero makes failAt count the
        // writes of the rotation alone.
        fs.puts = 0;
        fs.failAt = failAt;
        std::vector<AuditEvent> events;
        KavCVault_setAuditCallback(&v, recordAudit, &events);
        // With failAt 5, the rotation record and three secrets are written and the meta record
        // fails; three put-backs follow, making 8 puts. With failAt 2 the first secret fails,
        // nothing needs putting back, and the count stays at 2.
        EXPECT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("new"), 3), KAV_IO_ERR);
        // The failed write, then one put-back per rewritten record.
        EXPECT_EQ(fs.puts, failAt == 1 ? 1 : failAt + (failAt - 2));
        // Equality covers the meta record and the absence of a rotation record as well as the
        // secrets.
        EXPECT_EQ(snapshot(s.store, "kim"), before);
        EXPECT_TRUE(v.is_open);
        // The open vault must go on with the old key, since the stored records are wrapped under
        // it again.
        EXPECT_EQ(Bytes(v.kek, v.kek + 32), kekBefore);
        // A rotation that was undone names no secrets; one failure without a name is all that is
        // heard.
        EXPECT_EQ(events, (std::vector<AuditEvent>{{KAV_VAULT_AUDIT_ROTATE, "(null)", false}}));
        kav_c_status_t st;
        EXPECT_EQ(getText(&v, "two", &st), "2222");
    }
    fs.failAt = 0;
    // The last event vector is out of scope, so the callback is cleared before the rotation that
    // succeeds.
    KavCVault_setAuditCallback(&v, nullptr, nullptr);
    ASSERT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("new"), 3), KAV_OK);
    KavCVault_close(&v);
    ASSERT_EQ(openWith(&v, store, "kim", "new"), KAV_OK);
    kav_c_status_t st;
    EXPECT_EQ(getText(&v, "three", &st), "3333");
    KavCVault_close(&v);
}

TEST(KavCVault, RotationCompletesWhenARecordCannotGoBack) {
    StoreHolder s;
    FailingStore fs{&kFailingVtbl, s.store, 0, 0};
    KavCStateStore_t *store = reinterpret_cast<KavCStateStore_t *>(&fs);
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, store, "max", "old"), KAV_OK);
    ASSERT_EQ(putText(&v, "one", "1111"), KAV_OK);
    ASSERT_EQ(putText(&v, "two", "2222"), KAV_OK);
    ASSERT_EQ(putText(&v, "three", "3333"), KAV_OK);
    // The second record's write (after the rotation record and the first)
    // fails, and so does putting the first back: the rotation goes forward
    // instead and every secret still opens.
    fs.puts = 0;
    // Put 1 is the rotation record, put 2 the first secret, put 3 the second secret, which fails,
    // and put 4 the attempt to restore the first, which fails through failNext.
    fs.failAt = 3;
    fs.failNext = true;
    std::vector<AuditEvent> events;
    KavCVault_setAuditCallback(&v, recordAudit, &events);
    // Going back is impossible and stopping would leave secrets under two different keys, so
    // finishing with the new passphrase is the outcome that keeps them all readable.
    ASSERT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("new"), 3), KAV_OK);
    // One event for each of the three secrets and a closing one for the rotation.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), (AuditEvent{KAV_VAULT_AUDIT_ROTATE, "(null)", true}));
    fs.failAt = 0;
    fs.failNext = false;
    for (const char *name : {"one", "two", "three"}) {
        kav_c_status_t st;
        getText(&v, name, &st);
        EXPECT_EQ(st, KAV_OK) << name;
    }
    KavCVault_close(&v);
    EXPECT_EQ(openWith(&v, store, "max", "old"), KAV_VAULT_WRONG_PASSPHRASE);
    ASSERT_EQ(openWith(&v, store, "max", "new"), KAV_OK);
    kav_c_status_t st;
    EXPECT_EQ(getText(&v, "two", &st), "2222");
    KavCVault_close(&v);
}

TEST(KavCVault, PutReportsAFailedStore) {
    StoreHolder s;
    FailingStore fs{&kFailingVtbl, s.store, 0, 0};
    KavCStateStore_t *store = reinterpret_cast<KavCStateStore_t *>(&fs);
    KavCVault_t v{};
    // The first put of a new vault is its meta record.
    fs.failAt = 1;
    EXPECT_EQ(openWith(&v, store, "lee", "pw"), KAV_IO_ERR);  // the meta record could not be stored
    EXPECT_FALSE(v.is_open);
    fs.puts = 0;
    // Nothing was stored by the failed open, so this one creates the vault afresh: put 1, the meta
    // record, succeeds and put 2, the secret, fails.
    fs.failAt = 2;
    ASSERT_EQ(openWith(&v, store, "lee", "pw"), KAV_OK);
    std::vector<AuditEvent> events;
    KavCVault_setAuditCallback(&v, recordAudit, &events);
    EXPECT_EQ(putText(&v, "x", "y"), KAV_IO_ERR);
    EXPECT_EQ(events, (std::vector<AuditEvent>{{KAV_VAULT_AUDIT_PUT, "x", false}}));
    KavCVault_close(&v);
}

// A persistent store: one file per record (named by the hexadecimal of
// owner and item) under a folder, read back whole by a later "process".
// Its writes count from 1; at write `killAt` the process dies: that write
// and everything after it, puts and removals alike, never reach the files.
struct FileStore {
    // Must come first, for the same reason as in FailingStore: the store pointer is this struct's
    // address.
    const kav_c_state_store_vtbl *vtbl;
    KavCStateStore_t *cache;
    std::filesystem::path dir;
    int writes = 0;
    int killAt = 0;  // 0: never

    // Counts a write and tells whether it is lost. With killAt 3 the first two go through and the
    // third and all later ones do not. With killAt 0 the short circuit skips the counting. A count
    // that has reached killAt afterwards shows that the kill happened.
    bool dies() { return killAt != 0 && ++writes >= killAt; }
    std::filesystem::path fileOf(const char *owner, const char *item) const {
        // Hexadecimal keeps every character of a name valid in a file name and leaves the dot free
        // to separate owner from item.
        return dir / (kavtest::hexOf(std::string(owner)) + "." + kavtest::hexOf(std::string(item)));
    }
};

FileStore *fileStore(kav_c_state_store_s *self) { return reinterpret_cast<FileStore *>(self); }

kav_c_status_t fileStorePut(kav_c_state_store_s *self, const char *owner, const char *item, const void *value,
                            size_t len) {
    FileStore *fs = fileStore(self);
    // A lost write changes neither the file nor the cache, so a dead process does not see it
    // succeed either.
    if (fs->dies()) return KAV_IO_ERR;
    // The file is written before the cache, so the cache does not hold a record whose file could
    // not be written.
    if (!kavtest::writeFile(fs->fileOf(owner, item).string(), value, len)) return KAV_IO_ERR;
    return KavCStateStore_put(fs->cache, owner, item, value, len);
}
const void *fileStoreGet(kav_c_state_store_s *self, const char *owner, const char *item, size_t *out_len) {
    return KavCStateStore_get(fileStore(self)->cache, owner, item, out_len);
}
kav_c_status_t fileStoreRemove(kav_c_state_store_s *self, const char *owner, const char *item) {
    FileStore *fs = fileStore(self);
    if (fs->dies()) return KAV_IO_ERR;
    std::error_code ec;
    // The error code overload does not throw, and removing a file that does not exist is no error
    // for it.
    std::filesystem::remove(fs->fileOf(owner, item), ec);
    return KavCStateStore_remove(fs->cache, owner, item);
}
kav_c_status_t fileStoreRemoveOwner(kav_c_state_store_s *, const char *) { return KAV_UNSUPPORTED; }
size_t fileStoreCount(kav_c_state_store_s *self, const char *owner) {
    return KavCStateStore_countForOwner(fileStore(self)->cache, owner);
}
void fileStoreForEach(kav_c_state_store_s *self, const char *owner, kav_c_state_store_foreach_cb cb, void *ud) {
    KavCStateStore_forEach(fileStore(self)->cache, owner, cb, ud);
}
// The cache is owned by the StoreHolder in OpenedFiles, so there is nothing to release here.
void fileStoreDestroy(kav_c_state_store_s *) {}

const kav_c_state_store_vtbl kFileStoreVtbl = {fileStorePut,   fileStoreGet,     fileStoreRemove, fileStoreRemoveOwner,
                                               fileStoreCount, fileStoreForEach, fileStoreDestroy};

// A process's view of the folder: its records read from the files.
struct OpenedFiles {
    // Declared before fs because members are initialised in order and fs takes its cache pointer
    // from here.
    StoreHolder memory;
    FileStore fs;
    explicit OpenedFiles(const std::filesystem::path &dir, int killAt = 0)
        : fs{&kFileStoreVtbl, memory.store, dir, 0, killAt} {
        std::filesystem::create_directories(dir);
        // Loads the records straight into the memory store, past the file store, so the loading
        // does not count as writes and killAt refers to what the vault does.
        for (const auto &f : std::filesystem::directory_iterator(dir)) {
            const std::string stem = f.path().filename().string();
            const size_t dot = stem.find('.');
            const Bytes o = kavtest::unhex(stem.substr(0, dot));
            const Bytes i = kavtest::unhex(stem.substr(dot + 1));
            const std::string owner(o.begin(), o.end());
            const std::string item(i.begin(), i.end());
            Bytes data;
            EXPECT_TRUE(kavtest::readFile(f.path().string(), &data));
            putRaw(memory.store, owner.c_str(), item.c_str(), data);
        }
    }
    // Valid only while this object lives, since the vault is given its address.
    KavCStateStore_t *store() { return reinterpret_cast<KavCStateStore_t *>(&fs); }
};

// Which of the two passphrases opens the vault in the folder, checking that
// the other is refused and that every secret reads back under it.
std::string survivingPassphrase(const std::filesystem::path &dir, const std::map<std::string, std::string> &secrets) {
    // Opened without a kill, so an interrupted rotation found in the folder is settled by the
    // open. This changes the files, so the folder no longer holds the cut state afterwards.
    OpenedFiles files(dir);
    std::string opened;
    for (const char *pass : {"old", "new"}) {
        KavCVault_t v{};
        const kav_c_status_t st = openWith(&v, files.store(), "nora", pass);
        if (st == KAV_VAULT_WRONG_PASSPHRASE) continue;
        EXPECT_EQ(st, KAV_OK) << pass;
        // opened is still empty unless the other passphrase has already worked. If neither works,
        // the function returns an empty string, which matches no expected survivor.
        EXPECT_EQ(opened, "") << "two passphrases open the vault";
        opened = pass;
        for (const auto &kv : secrets) {
            kav_c_status_t got;
            EXPECT_EQ(getText(&v, kv.first.c_str(), &got), kv.second) << kv.first;
            EXPECT_EQ(got, KAV_OK) << kv.first;
        }
        KavCVault_close(&v);
    }
    // The file store passes the length through untouched for a missing record, so SIZE_MAX here
    // means that the rotation record is gone.
    size_t len = SIZE_MAX;
    KavCStateStore_get(files.store(), "nora", KAV_VAULT_ROTATION_NAME, &len);
    EXPECT_EQ(len, SIZE_MAX) << "an open leaves the rotation settled";
    return opened;
}

void copyFolder(const std::filesystem::path &from, const std::filesystem::path &to) {
    // Clearing the target first keeps records of the previous run from mixing with the copy, such
    // as a rotation record that the source does not have.
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// A rotation killed at each of its writes in turn, and the settling of one
// cut after two records were rewrapped killed at each of its own: reopened
// from the files, the vault opens with exactly one passphrase (the new one
// only once the new meta record is written) and every secret reads back.
TEST(KavCVault, RotationKilledAtAnyWriteLosesNothing) {
    kavtest::TempDir tmp;
    const std::filesystem::path start = tmp.path() / "start";
    const std::filesystem::path run = tmp.path() / "run";
    const std::filesystem::path again = tmp.path() / "again";
    const std::map<std::string, std::string> secrets = {{"alpha", "first secret"}, {"beta", ""}};
    // One open serves every run: the record is the caller's, and only its
    // store changes from run to run (the key derivation is the slow part).
    KavCVault_t opened{};
    {
        OpenedFiles files(start);
        ASSERT_EQ(openWith(&opened, files.store(), "nora", "old"), KAV_OK);
        for (const auto &kv : secrets) ASSERT_EQ(putText(&opened, kv.first.c_str(), kv.second), KAV_OK);
    }
    // Writes: the rotation record, the two secrets, the meta record, then
    // the rotation record's removal; the sixth run is not cut.
    constexpr int kMetaWrite = 4;
    // Write 5 is the removal of the rotation record, so killAt 6 is never reached by the five
    // writes and ends the loop.
    int killAt = 1;
    for (;; ++killAt) {
        SCOPED_TRACE("killed at write " + std::to_string(killAt));
        // The meta record decides. Killed at write 4 or earlier it still belongs to the old
        // passphrase; killed at write 5 it is already the new one and just the clean-up is
        // missing.
        const char *survivor = killAt <= kMetaWrite ? "old" : "new";
        copyFolder(start, run);
        bool died = false;
        {
            OpenedFiles files(run, killAt);
            // Works on a copy, so closing it wipes the copy's key and leaves the one in opened for
            // the next run. The store must be replaced at once, because the one recorded in opened
            // went out of scope after the setup.
            KavCVault_t v = opened;
            v.store = files.store();
            const kav_c_status_t st =
                KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("new"), 3);
            died = files.fs.writes >= killAt;
            // The status matters only for the run that was not cut; for a killed process, what
            // remains in the files is what counts.
            if (!died) {
                EXPECT_EQ(st, KAV_OK);
            }
            KavCVault_close(&v);
        }
        // Settling after both records went over: putting each back and
        // dropping the rotation record, each killed in turn.
        for (int settleKill = 1; killAt == kMetaWrite; ++settleKill) {
            SCOPED_TRACE("settling killed at write " + std::to_string(settleKill));
            // Each settling attempt starts from the same cut state, which is why run must not be
            // opened before this loop has ended.
            copyFolder(run, again);
            OpenedFiles files(again, settleKill);
            KavCVault_t v{};
            const kav_c_status_t st = openWith(&v, files.store(), "nora", survivor);
            KavCVault_close(&v);
            // Settling takes three writes: two secrets put back and the rotation record removed.
            // At settleKill 4 the kill is not reached, the open succeeds and the loop ends.
            if (files.fs.writes < settleKill) {
                EXPECT_EQ(st, KAV_OK);
                EXPECT_EQ(settleKill, 4);
                break;
            }
            // An open that cannot finish settling reports the failure. The check after it shows
            // that a later open can still complete the work.
            EXPECT_EQ(st, KAV_IO_ERR);
            EXPECT_EQ(survivingPassphrase(again, secrets), survivor);
        }
        EXPECT_EQ(survivingPassphrase(run, secrets), survivor);
        if (!died) break;
    }
    EXPECT_EQ(killAt, 6);
    KavCVault_close(&opened);
}

// ---------------------------------------------------------------------------
// An independent reader and forger: python3's hashlib PBKDF2 and the
// `cryptography` package's AES-GCM.

const char *const kPythonVault = R"PY(
import sys, hashlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
def aad(owner, ctx, version=1):
    return bytes([version]) + owner.encode() + b'\0' + ctx.encode()
def kek_of(passphrase, meta, owner):
    assert len(meta) == 61 and meta[0] == 1
    kek = hashlib.pbkdf2_hmac('sha256', passphrase, meta[1:17], 600000, 32)
    AESGCM(kek).decrypt(meta[17:29], meta[45:61] + meta[29:45], aad(owner, '__meta__'))
    return kek
def open_record(kek, owner, name, rec):
    a = aad(owner, name, rec[0])
    dk = AESGCM(kek).decrypt(rec[1:13], rec[29:61] + rec[13:29], a)
    return AESGCM(dk).decrypt(rec[61:73], rec[89:] + rec[73:89], a)
def seal_record(kek, owner, name, value, version=1):
    import os
    a = aad(owner, name, version)
    dk, wn, dn = os.urandom(32), os.urandom(12), os.urandom(12)
    w = AESGCM(kek).encrypt(wn, dk, a)
    d = AESGCM(dk).encrypt(dn, value, a)
    return bytes([version]) + wn + w[32:] + w[:32] + dn + d[-16:] + d[:-16]
lines = sys.stdin.read().split('\n')
mode, owner, passphrase, meta = lines[0], lines[1], bytes.fromhex(lines[2]), bytes.fromhex(lines[3])
kek = kek_of(passphrase, meta, owner)
if mode == 'read':
    for line in lines[4:]:
        if line:
            name, rec = line.split(' ')
            print(name, open_record(kek, owner, name, bytes.fromhex(rec)).hex())
else:
    old_kek = kek_of(bytes.fromhex(lines[4]), bytes.fromhex(lines[5]), owner)
    def out(name, rec): print(name, rec.hex())
    out('made.here', seal_record(kek, owner, 'made.here', b'sealed by the oracle'))
    t = bytearray(seal_record(kek, owner, 'tampered', b'tampered value'))
    t[95] ^= 0x80
    out('tampered', bytes(t))
    t = bytearray(seal_record(kek, owner, 'tag.flipped', b'value'))
    t[20] ^= 0x01
    out('tag.flipped', bytes(t))
    out('name.swapped', seal_record(kek, owner, 'some.other.name', b'value'))
    out('owner.swapped', seal_record(kek, 'mallory', 'owner.swapped', b'value'))
    out('old.passphrase', seal_record(old_kek, owner, 'old.passphrase', b'replayed'))
)PY";

// True only if tools can be run here and python3 can import the AES-GCM class. The import is tried
// for real, so a missing package leads to a skip and not to a failure.
bool pythonAesGcmAvailable() {
    std::string out;
    return kavtest::canRunTools() &&
           kavtest::runPython("from cryptography.hazmat.primitives.ciphers.aead import AESGCM\nprint('ok')", "",
                              &out) &&
           out.find("ok") != std::string::npos;
}

TEST(KavCVault, IndependentReaderOpensRecordsTheVaultWrote) {
    if (!pythonAesGcmAvailable()) GTEST_SKIP() << "python3 with the cryptography package runs on the host only";
    StoreHolder s;
    KavCVault_t v{};
    // Includes bytes outside ASCII, to show that the passphrase enters the key derivation byte for
    // byte. It is handed to the script as hexadecimal for the same reason.
    const std::string pass = "pass phrase \xC3\xA9 with bytes";
    ASSERT_EQ(openWith(&v, s.store, "owner.one", pass), KAV_OK);
    std::map<std::string, Bytes> secrets = {{"db.password", kavtest::bytesOf("s3cr3t")}, {"empty", Bytes()}};
    // Every byte value once, zero and newline among them, so nothing on the way may treat a secret
    // as text.
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    secrets["binary"] = all;
    for (const auto &kv : secrets) {
        ASSERT_EQ(KavCVault_putSecret(&v, kv.first.c_str(), kv.second.data(), kv.second.size()), KAV_OK);
    }
    Bytes meta;
    ASSERT_TRUE(storedBytes(s.store, "owner.one", KAV_VAULT_META_NAME, &meta));
    // The script reads the mode, the owner, the passphrase and the meta record from the first four
    // lines, followed by one line per record with its name and bytes.
    std::string input = "read\nowner.one\n" + kavtest::hexOf(pass) + "\n" + kavtest::tohex(meta) + "\n";
    for (const auto &kv : secrets) {
        Bytes rec;
        ASSERT_TRUE(storedBytes(s.store, "owner.one", kv.first.c_str(), &rec));
        input += kv.first + " " + kavtest::tohex(rec) + "\n";
    }
    std::string out;
    ASSERT_TRUE(kavtest::runPython(kPythonVault, input, &out)) << out;
    std::map<std::string, Bytes> read;
    std::istringstream lines(out);
    std::string name, hex;
    while (lines >> name) {
        hex.clear();
        // The empty secret is printed as its name, a space and nothing more. Taking the space and
        // then the rest of the line gives an empty string; reading with the stream operator would
        // skip the line end and take the next name as the value.
        if (lines.peek() == ' ') lines.get();
        std::getline(lines, hex);
        read[name] = kavtest::unhex(hex);
    }
    // Comparing whole maps also catches a record that the reader left out or added.
    EXPECT_EQ(read, secrets);
    KavCVault_close(&v);
}

// A vault an independent writer made (python3's cryptography package, at
// build time): its meta record opens with its passphrase, its own record
// opens, and the records it damaged or sealed for another name, owner or
// passphrase are refused.
TEST(KavCVault, RefusesRecordsAnIndependentForgerMade) {
    std::map<std::string, Bytes> forged;
    for (const auto &c : kavtest::oracleCases("vault_forged", 2, 8)) {
        const std::string b = kavtest::oracleBytes(c[1]);
        forged[c[0]] = Bytes(b.begin(), b.end());
    }
    // Two meta records and six secret records.
    ASSERT_EQ(forged.size(), 8u);
    StoreHolder s;
    KavCVault_t v{};
    // The foreign meta record must be in place before the open, which would otherwise create a new
    // vault with a salt of its own.
    putRaw(s.store, "owner.two", KAV_VAULT_META_NAME, forged.at("meta.second"));
    EXPECT_EQ(openWith(&v, s.store, "owner.two", "first"), KAV_VAULT_WRONG_PASSPHRASE);
    ASSERT_EQ(openWith(&v, s.store, "owner.two", "second"), KAV_OK);

    struct Case {
        const char *name;
        kav_c_status_t status;
        const char *value;
    };
    // Only the first record was sealed with the key, owner and name it is presented under. The
    // others fail at different points: altered ciphertext, an altered tag, another name, another
    // owner, and a data key wrapped under the other passphrase.
    const Case kCases[] = {
        {"made.here", KAV_OK, "sealed by the oracle"},
        {"tampered", KAV_CRYPTO_AUTH_FAILED, nullptr},
        {"tag.flipped", KAV_CRYPTO_AUTH_FAILED, nullptr},
        {"name.swapped", KAV_CRYPTO_AUTH_FAILED, nullptr},
        {"owner.swapped", KAV_CRYPTO_AUTH_FAILED, nullptr},
        {"old.passphrase", KAV_CRYPTO_AUTH_FAILED, nullptr},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        putRaw(s.store, "owner.two", c.name, forged.at(c.name));
        kav_c_status_t st;
        const std::string got = getText(&v, c.name, &st);
        EXPECT_EQ(st, c.status);
        if (c.value != nullptr) {
            EXPECT_EQ(got, c.value);
        }
    }
    // Under the other meta record the old passphrase opens, and then only
    // the record sealed under it does.
    KavCVault_close(&v);
    // Swapped while the vault is closed, so the next open derives its key from this record's salt.
    putRaw(s.store, "owner.two", KAV_VAULT_META_NAME, forged.at("meta.first"));
    EXPECT_EQ(openWith(&v, s.store, "owner.two", "second"), KAV_VAULT_WRONG_PASSPHRASE);
    ASSERT_EQ(openWith(&v, s.store, "owner.two", "first"), KAV_OK);
    kav_c_status_t st;
    // Sealed under the second passphrase, so with the key of the first its data key cannot be
    // unwrapped.
    getText(&v, "made.here", &st);
    EXPECT_EQ(st, KAV_CRYPTO_AUTH_FAILED);
    EXPECT_EQ(getText(&v, "old.passphrase", &st), "replayed");
    EXPECT_EQ(st, KAV_OK);
    KavCVault_close(&v);
}

// Our own records across a rotation: the pre-rotation record of a secret,
// put back, is refused (its key was wrapped under the old passphrase); the
// old meta record put back opens with the old passphrase only.
TEST(KavCVault, RecordsFromBeforeARotationStayRefused) {
    StoreHolder s;
    KavCVault_t v{};
    ASSERT_EQ(openWith(&v, s.store, "owner.two", "first"), KAV_OK);
    Bytes oldMeta;
    // Saved before the rotation replaces it; it holds the salt without which the first passphrase
    // could not give the old key again.
    ASSERT_TRUE(storedBytes(s.store, "owner.two", KAV_VAULT_META_NAME, &oldMeta));
    ASSERT_EQ(putText(&v, "kept", "kept value"), KAV_OK);
    Bytes oldKept;
    ASSERT_TRUE(storedBytes(s.store, "owner.two", "kept", &oldKept));
    ASSERT_EQ(KavCVault_rotateMasterPassphrase(&v, reinterpret_cast<const uint8_t *>("second"), 6), KAV_OK);
    ASSERT_EQ(putText(&v, "made.here", "after the rotation"), KAV_OK);
    // Puts the old record back past the vault, which stays open with its new key.
    putRaw(s.store, "owner.two", "kept", oldKept);
    kav_c_status_t st;
    getText(&v, "kept", &st);
    EXPECT_EQ(st, KAV_CRYPTO_AUTH_FAILED);
    KavCVault_close(&v);
    putRaw(s.store, "owner.two", KAV_VAULT_META_NAME, oldMeta);
    EXPECT_EQ(openWith(&v, s.store, "owner.two", "second"), KAV_VAULT_WRONG_PASSPHRASE);
    ASSERT_EQ(openWith(&v, s.store, "owner.two", "first"), KAV_OK);
    // Written after the rotation, so its data key is wrapped under the new key and the old
    // passphrase cannot open it.
    getText(&v, "made.here", &st);
    EXPECT_EQ(st, KAV_CRYPTO_AUTH_FAILED);
    // The record put back above is still in the store and matches the old key again, so old meta
    // record and old secret work together.
    EXPECT_EQ(getText(&v, "kept", &st), "kept value");
    KavCVault_close(&v);
}

}  // namespace
