// kavCCoreLib/foundation/KavCAtomicObject.h
#pragma once
#include <atomic>
#include <cstdint>

// The header of reference-counted records (configuration stores, subsystems,
// validators, notifications): placed first, so the record's address is the
// header's. The count may be moved from any thread; exactly one release sees
// it reach zero and runs destroy_cb.
typedef struct KavCAtomicObject KavCAtomicObject_t;
typedef void (*KavCAtomicObjectDestroyFunc_t)(KavCAtomicObject_t *self);

struct KavCAtomicObject {
    std::atomic<int32_t> refCount;
    KavCAtomicObjectDestroyFunc_t destroy_cb;
};

void KavCAtomicObject_init(KavCAtomicObject_t *self, KavCAtomicObjectDestroyFunc_t destroy_cb);  // count 1
KavCAtomicObject_t *KavCAtomicObject_duplicate(KavCAtomicObject_t *self);  // null passes through
void KavCAtomicObject_release(KavCAtomicObject_t *self);                   // null ignored
int32_t KavCAtomicObject_referenceCount(const KavCAtomicObject_t *self);   // 0 for null
