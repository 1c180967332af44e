// kavCCoreLib/foundation/KavCAtomicObject.cpp
#include "kavCCoreLib/foundation/KavCAtomicObject.h"

// Counts the owners of a record and runs its destroy callback when the last one lets go. The
// creator holds the first count, and each duplicate needs its own release.
void KavCAtomicObject_init(KavCAtomicObject_t *self, KavCAtomicObjectDestroyFunc_t destroy_cb) {
    if (self == nullptr) return;
    self->refCount.store(1, std::memory_order_relaxed);
    self->destroy_cb = destroy_cb;
}

KavCAtomicObject_t *KavCAtomicObject_duplicate(KavCAtomicObject_t *self) {
    if (self != nullptr) self->refCount.fetch_add(1, std::memory_order_seq_cst);
    return self;
}

void KavCAtomicObject_release(KavCAtomicObject_t *self) {
    if (self == nullptr) return;
    // fetch_sub returns the count before the subtraction: 1 means this caller was last, while 2
    // leaves one owner.
    if (self->refCount.fetch_sub(1, std::memory_order_seq_cst) == 1 && self->destroy_cb != nullptr) {
        self->destroy_cb(self);
    }
}

int32_t KavCAtomicObject_referenceCount(const KavCAtomicObject_t *self) {
    return self != nullptr ? self->refCount.load(std::memory_order_seq_cst) : 0;
}
