// kavCCoreLib/sec/vault/KavCVault.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/state/KavCStateStore.h"

#include <cstddef>
#include <cstdint>

// Named secrets of one owner, sealed in a state store behind a master
// passphrase. Each secret is sealed with AES-256-GCM under its own random data
// key; the data key is wrapped under a key-encryption key derived from the
// passphrase (PBKDF2-HMAC-SHA-256, 600,000 iterations); one meta record per
// owner holds the salt and a sealed canary that proves the passphrase.
// Every GCM operation authenticates the version byte, the owner key and the
// record's name, so a record moved to another name or owner does not open.
//
// Records (all under the owner key):
//   "__kav_vault_meta__", 61 bytes: version 1 | salt 16 | canary nonce 12 |
//       canary tag 16 | sealed canary 16
//   <secret name>, 89 + N bytes: version 1 | wrap nonce 12 | wrap tag 16 |
//       wrapped data key 32 | data nonce 12 | data tag 16 | sealed secret N
//   "__kav_vault_rotation__", 122 bytes, only while a rotation is under way:
//       version 1 | the new meta record 61 | nonce 12 | tag 16 |
//       the new key-encryption key sealed under the current one 32
//
// The record is the caller's; the vault takes no lock, so one vault record
// must not be used from two threads at once. Put, get and remove derive no
// key; open and rotation run the full PBKDF2.

typedef enum KavCVaultAuditOp {
    KAV_VAULT_AUDIT_OPEN = 0,
    KAV_VAULT_AUDIT_PUT = 1,
    KAV_VAULT_AUDIT_GET = 2,
    KAV_VAULT_AUDIT_REMOVE = 3,
    KAV_VAULT_AUDIT_ROTATE = 4,
} KavCVaultAuditOp_t;

// Called after an operation's outcome is known; secret_name is null for
// open and for the closing report of a rotation. Never sees a secret.
typedef void (*KavCVaultAuditCallback)(KavCVaultAuditOp_t op, const char *secret_name, bool success,
                                       void *userdata);

typedef struct KavCVault {
    KavCStateStore_t *store;  // not owned
    char owner_key[128];
    uint8_t kek[32];  // the key-encryption key while open, zeros otherwise
    bool is_open;
    KavCVaultAuditCallback audit_cb;
    void *audit_userdata;
    // Ties audit_cb to a KavCVault_setAuditCallback call, so that open keeps
    // a callback that was set before it (failed passphrases are audited) and
    // still never calls through the garbage of a record nobody initialised.
    uintptr_t audit_seal;
} KavCVault_t;

enum {
    KAV_VAULT_VERSION = 1,
    KAV_VAULT_META_SIZE = 61,
    KAV_VAULT_RECORD_OVERHEAD = 89,
    KAV_VAULT_NAME_MAX = 127,
    KAV_VAULT_KDF_ITERATIONS = 600000,
    KAV_VAULT_ROTATION_SIZE = 122,
};

#define KAV_VAULT_META_NAME "__kav_vault_meta__"
// The record of a rotation under way; reserved like the meta record.
#define KAV_VAULT_ROTATION_NAME "__kav_vault_rotation__"
// The canary's authentication context; no secret may take it as its name.
#define KAV_VAULT_META_CONTEXT "__meta__"

extern const uint8_t KAV_VAULT_CANARY_PLAINTEXT[16];

// Opens the owner's vault, creating it on first use. An existing vault: a meta
// record of the wrong size or version is damage (KAV_FORMAT_ERR), a wrong
// passphrase KAV_VAULT_WRONG_PASSPHRASE. A new vault needs a passphrase of at
// least one byte (KAV_PARAM_ERR). A rotation that was cut short (process
// killed, store refusing) is settled first: the vault opens with the old
// passphrase and every record goes back under it, or, when the new meta
// record was already written, with the new one only; a store write failing
// then fails the open with its status. Reports KAV_VAULT_AUDIT_OPEN either way.
kav_c_status_t KavCVault_open(KavCVault_t *vault, KavCStateStore_t *store, const char *owner_key,
                              const uint8_t *master_passphrase, size_t master_passphrase_len);
// Wipes the key and closes; store, owner and callback stay. Null accepted.
void KavCVault_close(KavCVault_t *vault);

kav_c_status_t KavCVault_putSecret(KavCVault_t *vault, const char *secret_name, const uint8_t *value,
                                   size_t value_len);
// *out_len is the secret's length whenever a record of the name exists; a
// null or short out_buf gives KAV_MEM_BUFFER_ERR (how a caller learns the
// size). A record that fails authentication releases nothing
// (KAV_CRYPTO_AUTH_FAILED, out_buf untouched).
kav_c_status_t KavCVault_getSecret(KavCVault_t *vault, const char *secret_name, uint8_t *out_buf, size_t out_cap,
                                   size_t *out_len);
kav_c_status_t KavCVault_removeSecret(KavCVault_t *vault, const char *secret_name);

// Re-wraps every data key under a key derived from the new passphrase (at
// least one byte); the secrets' ciphertexts do not change. All or nothing:
// when a store write fails, the records already rewritten are put back as
// they were and the vault keeps its old passphrase. Should a record fail to
// go back as well, the rotation is completed instead when the store lets it
// (then KAV_OK). A rotation record written first lets the next open (or
// rotation) finish the way back when the store refuses both directions or
// the process dies part-way: the new meta record is the last write, and
// until it is in, the old passphrase opens and loses nothing.
kav_c_status_t KavCVault_rotateMasterPassphrase(KavCVault_t *vault, const uint8_t *new_passphrase,
                                                size_t new_passphrase_len);

// Sets (a null cb clears) the audit callback; a null vault is ignored.
void KavCVault_setAuditCallback(KavCVault_t *vault, KavCVaultAuditCallback cb, void *userdata);
