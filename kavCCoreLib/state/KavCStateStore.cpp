// kavCCoreLib/state/KavCStateStore.cpp
#include "kavCCoreLib/state/KavCStateStore.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

constexpr size_t kItemBuckets = 16;

typedef struct memStateBlob_t {
    void *data;  // the store's copy; null for a zero-length value
    size_t len;
} memStateBlob_t;

typedef struct forEachCtx_t {
    kav_c_state_store_foreach_cb cb;
    void *userdata;
} forEachCtx_t;

KavCStateStoreMemory_t *memSelf(KavCStateStore_t *self) { return reinterpret_cast<KavCStateStoreMemory_t *>(self); }

void memFreeBlob(memStateBlob_t *blob) {
    if (blob == nullptr) return;
    kav_mem_free(blob->data);
    kav_mem_free(blob);
}

void memFreeBlobVisit(const char *, void *value, void *) { memFreeBlob(static_cast<memStateBlob_t *>(value)); }

void memFreeItems(KavCHashMap_t *items) {
    KavCHashMap_forEach(items, memFreeBlobVisit, nullptr);
    KavCHashMap_destroy(items);
}

void memFreeItemsVisit(const char *, void *value, void *) { memFreeItems(static_cast<KavCHashMap_t *>(value)); }

KavCHashMap_t *memItems(KavCStateStore_t *self, const char *owner_key) {
    return static_cast<KavCHashMap_t *>(KavCHashMap_get(memSelf(self)->owners, owner_key));
}

kav_c_status_t memPut(KavCStateStore_t *self, const char *owner_key, const char *item_key, const void *value,
                      size_t value_len) {
    KavCHashMap_t *owners = memSelf(self)->owners;
    KavCHashMap_t *items = memItems(self, owner_key);
    if (items == nullptr) {
        items = KavCHashMap_create(kItemBuckets);
        if (items == nullptr) return KAV_MEM_ERR;
        if (KavCHashMap_add(owners, owner_key, items) != 0) {
            KavCHashMap_destroy(items);
            return KAV_MEM_ERR;
        }
    }
    auto *blob = static_cast<memStateBlob_t *>(kav_mem_alloc(sizeof(memStateBlob_t)));
    if (blob == nullptr) return KAV_MEM_ERR;
    blob->data = nullptr;
    blob->len = value_len;
    if (value_len != 0) {
        blob->data = kav_mem_alloc(value_len);
        if (blob->data == nullptr) {
            kav_mem_free(blob);
            return KAV_MEM_ERR;
        }
        std::memcpy(blob->data, value, value_len);
    }
    // put cannot tell a failed insertion from a new key, so a new key goes
    // in with add, whose failure shows; replacing an entry cannot fail.
    if (KavCHashMap_contains(items, item_key)) {
        memFreeBlob(static_cast<memStateBlob_t *>(KavCHashMap_put(items, item_key, blob)));
        return KAV_OK;
    }
    if (KavCHashMap_add(items, item_key, blob) != 0) {
        memFreeBlob(blob);
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}

const void *memGet(KavCStateStore_t *self, const char *owner_key, const char *item_key, size_t *out_len) {
    KavCHashMap_t *items = memItems(self, owner_key);
    if (items == nullptr) return nullptr;
    const auto *blob = static_cast<const memStateBlob_t *>(KavCHashMap_get(items, item_key));
    if (blob == nullptr) return nullptr;
    if (out_len != nullptr) *out_len = blob->len;
    return blob->data;
}

kav_c_status_t memRemove(KavCStateStore_t *self, const char *owner_key, const char *item_key) {
    KavCHashMap_t *items = memItems(self, owner_key);
    if (items != nullptr) memFreeBlob(static_cast<memStateBlob_t *>(KavCHashMap_remove(items, item_key)));
    return KAV_OK;
}

kav_c_status_t memRemoveOwner(KavCStateStore_t *self, const char *owner_key) {
    auto *items = static_cast<KavCHashMap_t *>(KavCHashMap_remove(memSelf(self)->owners, owner_key));
    if (items != nullptr) memFreeItems(items);
    return KAV_OK;
}

size_t memCountForOwner(KavCStateStore_t *self, const char *owner_key) {
    return KavCHashMap_count(memItems(self, owner_key));
}

void memForEachVisit(const char *key, void *value, void *userdata) {
    const auto *ctx = static_cast<const forEachCtx_t *>(userdata);
    const auto *blob = static_cast<const memStateBlob_t *>(value);
    ctx->cb(key, blob->data, blob->len, ctx->userdata);
}

void memForEach(KavCStateStore_t *self, const char *owner_key, kav_c_state_store_foreach_cb cb, void *userdata) {
    KavCHashMap_t *items = memItems(self, owner_key);
    if (items == nullptr) return;
    forEachCtx_t ctx = {cb, userdata};
    KavCHashMap_forEach(items, memForEachVisit, &ctx);
}

void memDestroy(KavCStateStore_t *self) {
    KavCStateStoreMemory_t *mem = memSelf(self);
    KavCHashMap_forEach(mem->owners, memFreeItemsVisit, nullptr);
    KavCHashMap_destroy(mem->owners);
    kav_mem_free(mem);
}

const kav_c_state_store_vtbl memVtbl = {memPut, memGet, memRemove, memRemoveOwner, memCountForOwner, memForEach,
                                        memDestroy};

}  // namespace

kav_c_status_t KavCStateStore_put(KavCStateStore_t *store, const char *owner_key, const char *item_key,
                                  const void *value, size_t value_len) {
    KAV_CHECK_PARAM(store != nullptr && store->vtbl != nullptr && store->vtbl->put != nullptr);
    KAV_CHECK_PARAM(owner_key != nullptr && item_key != nullptr);
    KAV_CHECK_PARAM(value != nullptr || value_len == 0);
    return store->vtbl->put(store, owner_key, item_key, value, value_len);
}

const void *KavCStateStore_get(KavCStateStore_t *store, const char *owner_key, const char *item_key, size_t *out_len) {
    if (store == nullptr || store->vtbl == nullptr || store->vtbl->get == nullptr) return nullptr;
    if (owner_key == nullptr || item_key == nullptr) return nullptr;
    return store->vtbl->get(store, owner_key, item_key, out_len);
}

kav_c_status_t KavCStateStore_remove(KavCStateStore_t *store, const char *owner_key, const char *item_key) {
    KAV_CHECK_PARAM(store != nullptr && store->vtbl != nullptr && store->vtbl->remove != nullptr);
    KAV_CHECK_PARAM(owner_key != nullptr && item_key != nullptr);
    return store->vtbl->remove(store, owner_key, item_key);
}

kav_c_status_t KavCStateStore_removeAllForOwner(KavCStateStore_t *store, const char *owner_key) {
    KAV_CHECK_PARAM(store != nullptr && store->vtbl != nullptr && store->vtbl->removeOwner != nullptr);
    KAV_CHECK_PARAM(owner_key != nullptr);
    return store->vtbl->removeOwner(store, owner_key);
}

size_t KavCStateStore_countForOwner(KavCStateStore_t *store, const char *owner_key) {
    if (store == nullptr || store->vtbl == nullptr || store->vtbl->countForOwner == nullptr) return 0;
    if (owner_key == nullptr) return 0;
    return store->vtbl->countForOwner(store, owner_key);
}

void KavCStateStore_forEach(KavCStateStore_t *store, const char *owner_key, kav_c_state_store_foreach_cb cb,
                            void *userdata) {
    if (store == nullptr || store->vtbl == nullptr || store->vtbl->forEach == nullptr) return;
    if (owner_key == nullptr || cb == nullptr) return;
    store->vtbl->forEach(store, owner_key, cb, userdata);
}

void KavCStateStore_destroy(KavCStateStore_t *store) {
    if (store == nullptr || store->vtbl == nullptr || store->vtbl->destroy == nullptr) return;
    store->vtbl->destroy(store);
}

KavCStateStore_t *KavCStateStore_createMemory(void) { return KavCStateStoreMemory_create(0); }

KavCStateStore_t *KavCStateStoreMemory_create(size_t initial_bucket_count) {
    auto *mem = static_cast<KavCStateStoreMemory_t *>(kav_mem_alloc(sizeof(KavCStateStoreMemory_t)));
    if (mem == nullptr) return nullptr;
    mem->vtbl = &memVtbl;
    mem->owners = KavCHashMap_create(initial_bucket_count);
    if (mem->owners == nullptr) {
        kav_mem_free(mem);
        return nullptr;
    }
    return reinterpret_cast<KavCStateStore_t *>(mem);
}
