// kavCCoreLib/configuration/KavCConfiguration.h
#pragma once
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/foundation/KavCAtomicObject.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/thread/KavCThread.h"

// Configuration: string values under dotted keys ("logging.level",
// "dizureruz.fps"). Every store (an in-memory map, a view that adds a key
// prefix, a layered store of stores by priority, and the configuration
// files) begins with the common head below and is reference-counted.
//
// Getters hand out copies; numbers are read and written without regard to
// the process locale, and a double written by setDouble reads back exactly.
// Each front operation holds the store's own (recursive) mutex around its raw
// operation; views and layered stores reach their inner stores through the
// raw operations without those stores' mutexes.

typedef struct KavCConfiguration KavCConfiguration_t;

typedef bool (*kav_c_config_getRaw_cb)(KavCConfiguration_t *self, const char *key, const char **out_value);
typedef kav_c_status_t (*kav_c_config_setRaw_cb)(KavCConfiguration_t *self, const char *key, const char *value);
typedef void (*kav_c_config_visit_cb)(const char *subkey, void *userdata);  // subkey valid during the call
typedef void (*kav_c_config_enumerate_cb)(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit,
                                          void *userdata);
typedef kav_c_status_t (*kav_c_config_removeRaw_cb)(KavCConfiguration_t *self, const char *key);

typedef struct KavCConfiguration_vtbl {
    // The pointer stays valid until the key is next changed.
    kav_c_config_getRaw_cb getRaw;
    kav_c_config_setRaw_cb setRaw;  // stores a copy
    // Visits each distinct next key component below the prefix once, in no
    // particular order.
    kav_c_config_enumerate_cb enumerate;
    kav_c_config_removeRaw_cb removeRaw;  // null: the store cannot remove keys
} KavCConfiguration_vtbl_t;

struct KavCConfiguration {
    KavCAtomicObject_t atomic;
    const KavCConfiguration_vtbl_t *vtbl;
    KavCMutex_t *mutex;
    int depth;  // 0: each expansion call keeps its own nesting count
    bool eventsEnabled;
};

// Lifetime, for the creators of concrete stores: init makes the mutex and
// sets the count to 1; deinit destroys the mutex (from the destroy callback).
kav_c_status_t KavCConfiguration_init(KavCConfiguration_t *self, const KavCConfiguration_vtbl_t *vtbl,
                                      KavCAtomicObjectDestroyFunc_t destroy_cb);
void KavCConfiguration_deinit(KavCConfiguration_t *self);
KavCConfiguration_t *KavCConfiguration_duplicate(KavCConfiguration_t *self);
void KavCConfiguration_release(KavCConfiguration_t *self);

void KavCConfiguration_enableEvents(KavCConfiguration_t *self, bool enabled);
bool KavCConfiguration_eventsEnabled(const KavCConfiguration_t *self);  // false for null

// An in-memory map of copies.
typedef struct KavCHashMapAuto KavCHashMapAuto_t;
typedef struct KavCConfigurationMap {
    KavCConfiguration_t base;
    KavCHashMapAuto_t *map;
} KavCConfigurationMap_t;
KavCConfiguration_t *KavCConfigurationMap_create(void);

// A view adds "<prefix>." in front of every key; it holds a reference to its
// inner store. Views may stack.
typedef struct KavCConfigurationView {
    KavCConfiguration_t base;
    char *prefix;
    KavCConfiguration_t *inner;
} KavCConfigurationView_t;
KavCConfiguration_t *KavCConfigurationView_create(const char *prefix, KavCConfiguration_t *inner);
KavCConfiguration_t *KavCConfiguration_createView(KavCConfiguration_t *self, const char *prefix);

// Layers sorted by ascending priority, the lowest number winning; among equal
// priorities the layer added first. Sets go to the first writeable layer.
typedef struct KavCLayeredConfigEntry {
    KavCConfiguration_t *pConfig;  // one counted reference
    int priority;
    bool writeable;
} KavCLayeredConfigEntry_t;
typedef struct KavCLayeredConfiguration {
    KavCConfiguration_t base;
    KavCLinkList_t layers;  // of KavCLayeredConfigEntry_t
} KavCLayeredConfiguration_t;
KavCConfiguration_t *KavCLayeredConfiguration_create(void);
// With `shared` the store takes a reference of its own; without it the
// caller's reference passes on success (and stays the caller's on failure).
kav_c_status_t KavCLayeredConfiguration_add(KavCConfiguration_t *self, KavCConfiguration_t *pConfig, int priority,
                                            bool writeable, bool shared);
kav_c_status_t KavCLayeredConfiguration_replace(KavCConfiguration_t *self, KavCConfiguration_t *oldLayer,
                                                KavCConfiguration_t *newLayer, bool shared);

// Front operations: KAV_PARAM_ERR for a null store, key or out-pointer;
// KAV_NONEXIST_ERR for a missing key; KAV_FORMAT_ERR for a value that does not
// convert. Out-values change only on success.
bool KavCConfiguration_hasProperty(KavCConfiguration_t *self, const char *key);
kav_c_status_t KavCConfiguration_getString(KavCConfiguration_t *self, const char *key, char **out_value);
kav_c_status_t KavCConfiguration_getInt(KavCConfiguration_t *self, const char *key, int *out_value);
kav_c_status_t KavCConfiguration_getDouble(KavCConfiguration_t *self, const char *key, double *out_value);
kav_c_status_t KavCConfiguration_getBool(KavCConfiguration_t *self, const char *key, bool *out_value);
// The default is used only for a missing key; a null string default gives a
// null result.
kav_c_status_t KavCConfiguration_getStringDefault(KavCConfiguration_t *self, const char *key,
                                                  const char *defaultValue, char **out_value);
kav_c_status_t KavCConfiguration_getIntDefault(KavCConfiguration_t *self, const char *key, int defaultValue,
                                               int *out_value);
kav_c_status_t KavCConfiguration_getDoubleDefault(KavCConfiguration_t *self, const char *key, double defaultValue,
                                                  double *out_value);
kav_c_status_t KavCConfiguration_getBoolDefault(KavCConfiguration_t *self, const char *key, bool defaultValue,
                                                bool *out_value);
kav_c_status_t KavCConfiguration_setString(KavCConfiguration_t *self, const char *key, const char *value);
kav_c_status_t KavCConfiguration_setInt(KavCConfiguration_t *self, const char *key, int value);
kav_c_status_t KavCConfiguration_setDouble(KavCConfiguration_t *self, const char *key, double value);
kav_c_status_t KavCConfiguration_setBool(KavCConfiguration_t *self, const char *key, bool value);
kav_c_status_t KavCConfiguration_remove(KavCConfiguration_t *self, const char *key);
// An empty key enumerates the first components of all keys.
void KavCConfiguration_keys(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata);
// Replaces ${key} references (nested at most nine values deep; a cycle fails
// with KAV_FORMAT_ERR). A reference that cannot be looked up stays as written.
// The result is at most 64 KiB and the referenced values read for it at most
// 1 MiB in all; past either, KAV_MEM_OVERRUN_ERR and no result.
kav_c_status_t KavCConfiguration_expand(KavCConfiguration_t *self, const char *value, char **out_value);

// Values that begin with KAV_CONFIG_VAULT_PREFIX name a secret: every string
// getter (and each ${key} reference) reads them as that secret of the active
// vault; without one they give KAV_VAULT_NOT_CONFIGURED_ERR, and a secret that
// cannot be read gives the vault's status (the out-value is then unchanged).
// hasProperty does not resolve them. The store neither counts nor owns the
// vault: whoever opens it sets it here before other threads read
// configuration and clears it before the vault goes away. A secret ends at its
// first NUL byte and at 8191 bytes; the string a getter hands out then holds
// the secret, and the caller wipes it (kav_mem_secure_zero) before freeing.
#define KAV_CONFIG_VAULT_PREFIX "vault://"
struct KavCVault;
void KavCConfiguration_setActiveVault(struct KavCVault *vault);
struct KavCVault *KavCConfiguration_getActiveVault(void);

// Helpers for the stores' enumerate operations.
bool KavCConfiguration_subkeyOf(const char *fullKey, const char *prefix, char **out_subkey);
void KavCConfiguration_dedupEnumerate(KavCConfiguration_t *store, const char *key,
                                      kav_c_config_enumerate_cb produceRaw, kav_c_config_visit_cb visit,
                                      void *userdata);
