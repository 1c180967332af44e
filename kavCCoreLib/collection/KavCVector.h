// kavCCoreLib/collection/KavCVector.h
#pragma once
#include <cstddef>

// A growable array of fixed-size elements copied by value. The storage
// always exists and never shrinks; element pointers stay valid until the
// next growth. Booleans are true on success. Not locked: one owner.
typedef struct KavCVector {
    void *data;
    size_t elemSize;  // fixed at creation, never 0
    size_t size;      // elements in use
    size_t capacity;  // elements allocated
} KavCVector_t;

KavCVector_t *KavCVector_create(size_t elemSize);  // capacity 8
// Capacity 8 when 0; null for elemSize 0 or when memory runs out.
KavCVector_t *KavCVector_createWithCapacity(size_t elemSize, size_t initialCapacity);
void KavCVector_destroy(KavCVector_t **vec);  // accepts null, clears *vec

bool KavCVector_pushBack(KavCVector_t *vec, const void *elem);
bool KavCVector_insert(KavCVector_t *vec, size_t index, const void *elem);  // index 0..size
bool KavCVector_popBack(KavCVector_t *vec, void *out_elem);                 // out_elem may be null
bool KavCVector_remove(KavCVector_t *vec, size_t index);
void *KavCVector_at(const KavCVector_t *vec, size_t index);  // null out of range
size_t KavCVector_size(const KavCVector_t *vec);
size_t KavCVector_capacity(const KavCVector_t *vec);
void KavCVector_clear(KavCVector_t *vec);
void *KavCVector_data(const KavCVector_t *vec);  // null while empty
// Grows to max(2 x capacity, minCapacity) when the capacity is short.
bool KavCVector_reserve(KavCVector_t *vec, size_t minCapacity);
