// kavCCoreLib/state/KavCStateStore.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>

// Byte blobs under two string keys: an owner key (a namespace, one per
// component or user) and an item key within it. Stores are reached through
// their table of operations so that other backings can stand behind the same
// interface; the one backend here keeps everything in memory.
//
// Not locked: a store belongs to one thread or to its user's lock.

struct kav_c_state_store_s;
struct KavCHashMap;

typedef void (*kav_c_state_store_foreach_cb)(const char *item_key, const void *data, size_t len, void *userdata);

typedef kav_c_status_t (*kav_c_state_store_put_cb)(struct kav_c_state_store_s *self, const char *owner_key,
                                                   const char *item_key, const void *value, size_t value_len);
typedef const void *(*kav_c_state_store_get_cb)(struct kav_c_state_store_s *self, const char *owner_key,
                                                const char *item_key, size_t *out_len);
typedef kav_c_status_t (*kav_c_state_store_remove_cb)(struct kav_c_state_store_s *self, const char *owner_key,
                                                      const char *item_key);
typedef kav_c_status_t (*kav_c_state_store_remove_owner_cb)(struct kav_c_state_store_s *self, const char *owner_key);
typedef size_t (*kav_c_state_store_count_owner_cb)(struct kav_c_state_store_s *self, const char *owner_key);
typedef void (*kav_c_state_store_foreach_op_cb)(struct kav_c_state_store_s *self, const char *owner_key,
                                                kav_c_state_store_foreach_cb cb, void *userdata);
typedef void (*kav_c_state_store_destroy_cb)(struct kav_c_state_store_s *self);

typedef struct kav_c_state_store_vtbl_s {
    kav_c_state_store_put_cb put;
    kav_c_state_store_get_cb get;
    kav_c_state_store_remove_cb remove;
    kav_c_state_store_remove_owner_cb removeOwner;
    kav_c_state_store_count_owner_cb countForOwner;
    kav_c_state_store_foreach_op_cb forEach;
    kav_c_state_store_destroy_cb destroy;
} kav_c_state_store_vtbl;

typedef struct kav_c_state_store_s {
    const kav_c_state_store_vtbl *vtbl;
} kav_c_state_store, KavCStateStore_t;

// The memory backend: owner key -> (item key -> blob), both chained maps.
typedef struct KavCStateStoreMemory {
    const kav_c_state_store_vtbl *vtbl;
    struct KavCHashMap *owners;
} KavCStateStoreMemory_t;

// Fronts: check the arguments, then forward to the store's operation.
kav_c_status_t KavCStateStore_put(KavCStateStore_t *store, const char *owner_key, const char *item_key,
                                  const void *value, size_t value_len);
// The stored bytes (owned by the store, valid until the item is replaced or
// removed or the store destroyed) or null; *out_len is set only when the item
// exists. A stored zero-length value gives null with length 0.
const void *KavCStateStore_get(KavCStateStore_t *store, const char *owner_key, const char *item_key, size_t *out_len);
kav_c_status_t KavCStateStore_remove(KavCStateStore_t *store, const char *owner_key, const char *item_key);
kav_c_status_t KavCStateStore_removeAllForOwner(KavCStateStore_t *store, const char *owner_key);
size_t KavCStateStore_countForOwner(KavCStateStore_t *store, const char *owner_key);
// The callback must not change that owner's items.
void KavCStateStore_forEach(KavCStateStore_t *store, const char *owner_key, kav_c_state_store_foreach_cb cb,
                            void *userdata);
void KavCStateStore_destroy(KavCStateStore_t *store);  // null ignored

KavCStateStore_t *KavCStateStore_createMemory(void);
// initial_bucket_count sizes the owners map; 0 for the default of 16.
KavCStateStore_t *KavCStateStoreMemory_create(size_t initial_bucket_count);
