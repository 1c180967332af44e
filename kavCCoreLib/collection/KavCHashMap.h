// kavCCoreLib/collection/KavCHashMap.h
#pragma once
#include <cstddef>
#include <cstdint>

// Hash maps keyed by 32-bit FNV-1a, with a power-of-two bucket array and
// separate chaining (newest entry first in its chain). Each grows by doubling
// before its load would pass three quarters and shrinks by halving (not below
// 16 buckets) when a removal leaves it a quarter full. Values are the
// caller's and never freed. None is locked: one owner at a time.
//
//   KavCHashMap_t           string keys copied into the map, a node per entry
//   KavCIntrusiveHashMap_t  the caller's items carry a handle; no allocation
//                           but the bucket array; keys are the items' bytes
//   KavCCompactHashMap_t    string keys, one block per entry (value, handle,
//                           key) on the intrusive map
//   KavCHashMapAuto_t       one string-keyed front over chained or compact

uint32_t KavCHashMap_hashBytes(const void *key, size_t key_len);  // FNV-1a
uint32_t KavCHashMap_hashString(const char *key);                 // up to the NUL

typedef void (*KavCHashMapForEachFn)(const char *key, void *value, void *userdata);
typedef void (*KavCIntrusiveHashMapForEachFn)(void *item, void *userdata);

// ---- chained map ----

typedef struct KavCHashMapNode {
    char *key;  // the map's own copy
    void *value;
    struct KavCHashMapNode *next;
} KavCHashMapNode_t;

typedef struct KavCHashMap {
    KavCHashMapNode_t **buckets;
    size_t bucket_count;
    size_t entry_count;
} KavCHashMap_t;

// 0 buckets means 16, any other count the next power of two (1 stays 1).
KavCHashMap_t *KavCHashMap_create(size_t initial_bucket_count);
void KavCHashMap_destroy(KavCHashMap_t *map);
// Replaces and returns the old value of a present key; otherwise inserts and
// returns null (also when the insertion failed for lack of memory).
void *KavCHashMap_put(KavCHashMap_t *map, const char *key, void *value);
// Inserts without looking: duplicates are possible and get finds the newest.
// 0, or -1 for null arguments or no memory.
int KavCHashMap_add(KavCHashMap_t *map, const char *key, void *value);
void *KavCHashMap_get(const KavCHashMap_t *map, const char *key);
bool KavCHashMap_contains(const KavCHashMap_t *map, const char *key);
void *KavCHashMap_remove(KavCHashMap_t *map, const char *key);  // the newest entry's value
size_t KavCHashMap_count(const KavCHashMap_t *map);
void KavCHashMap_compact(KavCHashMap_t *map);  // shrinks the bucket array to fit
// Bucket by bucket, along each chain; cb must not insert or remove.
void KavCHashMap_forEach(const KavCHashMap_t *map, KavCHashMapForEachFn cb, void *userdata);

// ---- intrusive map ----

typedef struct KavCHashHandle {
    const char *key;  // the item's key bytes; valid while the item is in the map
    size_t key_len;
    struct KavCHashHandle *next;
} KavCHashHandle_t;

typedef struct KavCIntrusiveHashMap {
    KavCHashHandle_t **buckets;
    size_t bucket_count;
    size_t entry_count;
    size_t handle_offset;  // where the handle sits inside each item
} KavCIntrusiveHashMap_t;

KavCIntrusiveHashMap_t *KavCIntrusiveHashMap_create(size_t handle_offset, size_t initial_bucket_count);
void KavCIntrusiveHashMap_destroy(KavCIntrusiveHashMap_t *map);  // the bucket array only
int KavCIntrusiveHashMap_add(KavCIntrusiveHashMap_t *map, const char *key, size_t key_len, void *item);
void *KavCIntrusiveHashMap_findWithIndex(const KavCIntrusiveHashMap_t *map, const char *key, size_t key_len,
                                         size_t *index);
void *KavCIntrusiveHashMap_find(const KavCIntrusiveHashMap_t *map, const char *key, size_t key_len);
// Inserts at the bucket index findWithIndex gave for the same key.
int KavCIntrusiveHashMap_addAtIndex(KavCIntrusiveHashMap_t *map, size_t index, const char *key, size_t key_len,
                                    void *item);
void *KavCIntrusiveHashMap_remove(KavCIntrusiveHashMap_t *map, const char *key, size_t key_len);
size_t KavCIntrusiveHashMap_count(const KavCIntrusiveHashMap_t *map);
void KavCIntrusiveHashMap_compact(KavCIntrusiveHashMap_t *map);
// The next handle is read before each call, so cb may free its item.
void KavCIntrusiveHashMap_forEach(const KavCIntrusiveHashMap_t *map, KavCIntrusiveHashMapForEachFn cb,
                                  void *userdata);

// ---- compact map ----

// One block per entry: this record, then the key and its NUL.
typedef struct KavCCompactHashMapNode {
    void *value;
    KavCHashHandle_t hh;
} KavCCompactHashMapNode_t;

typedef struct KavCCompactHashMap {
    KavCIntrusiveHashMap_t inner;  // handle offset: that of hh in a node
} KavCCompactHashMap_t;

typedef struct ForEachShim {
    KavCHashMapForEachFn cb;
    void *userdata;
} ForEachShim_t;

KavCCompactHashMap_t *KavCCompactHashMap_create(size_t initial_bucket_count);
void KavCCompactHashMap_destroy(KavCCompactHashMap_t *map);
void *KavCCompactHashMap_put(KavCCompactHashMap_t *map, const char *key, void *value);
int KavCCompactHashMap_add(KavCCompactHashMap_t *map, const char *key, void *value);
void *KavCCompactHashMap_get(const KavCCompactHashMap_t *map, const char *key);
bool KavCCompactHashMap_contains(const KavCCompactHashMap_t *map, const char *key);
void *KavCCompactHashMap_remove(KavCCompactHashMap_t *map, const char *key);
size_t KavCCompactHashMap_count(const KavCCompactHashMap_t *map);
void KavCCompactHashMap_compact(KavCCompactHashMap_t *map);
void KavCCompactHashMap_forEach(const KavCCompactHashMap_t *map, KavCHashMapForEachFn cb, void *userdata);

// ---- front ----

typedef enum KavCHashMapBackend {
    KAV_HASH_MAP_BACKEND_CHAINED = 0,
    KAV_HASH_MAP_BACKEND_COMPACT = 1,
} KavCHashMapBackend_t;

typedef struct KavCHashMapAuto {
    KavCHashMapBackend_t backend;
    union {
        KavCHashMap_t *chained;
        KavCCompactHashMap_t *compact;
    } impl;
} KavCHashMapAuto_t;

KavCHashMapAuto_t *KavCHashMapAuto_create(size_t initial_bucket_count);  // compact
KavCHashMapAuto_t *KavCHashMapAuto_createWithBackend(KavCHashMapBackend_t backend, size_t initial_bucket_count);
void KavCHashMapAuto_destroy(KavCHashMapAuto_t *map);
KavCHashMapBackend_t KavCHashMapAuto_backend(const KavCHashMapAuto_t *map);  // map must not be null
void *KavCHashMapAuto_put(KavCHashMapAuto_t *map, const char *key, void *value);
int KavCHashMapAuto_add(KavCHashMapAuto_t *map, const char *key, void *value);
void *KavCHashMapAuto_get(const KavCHashMapAuto_t *map, const char *key);
bool KavCHashMapAuto_contains(const KavCHashMapAuto_t *map, const char *key);
void *KavCHashMapAuto_remove(KavCHashMapAuto_t *map, const char *key);
size_t KavCHashMapAuto_count(const KavCHashMapAuto_t *map);
void KavCHashMapAuto_compact(KavCHashMapAuto_t *map);
void KavCHashMapAuto_forEach(const KavCHashMapAuto_t *map, KavCHashMapForEachFn cb, void *userdata);
