// kavCCoreLib/collection/KavCVector.cpp
#include "kavCCoreLib/collection/KavCVector.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstring>

namespace {

// Implements a growable array that keeps its elements in one heap block, described by a separately
// allocated header. Creation allocates both, so the other functions can rely on storage and a
// nonzero element size. Growth goes through one helper, used by insertion and by reserve, while
// push-back is an insertion at the end. Removal, pop and clear only change the size and leave the
// capacity alone. Bad arguments and failed allocations are reported through the return value, with
// the vector left as it was.
constexpr size_t kDefaultCapacity = 8;

char *elemAt(const KavCVector_t *v, size_t i) { return static_cast<char *>(v->data) + i * v->elemSize; }

// Capacity for `need` elements: double the old one, or `need` when larger.
// Sizes whose byte count would not fit a size_t are refused.
bool growTo(KavCVector_t *v, size_t need) {
    if (need <= v->capacity) return true;
    // Doubling saturates instead of wrapping. From capacity 8, a need of 9 gives 16 and a need of
    // 40 gives 40.
    const size_t doubled = v->capacity <= SIZE_MAX / 2 ? 2 * v->capacity : SIZE_MAX;
    const size_t cap = doubled > need ? doubled : need;
    // The division relies on elemSize being nonzero, which creation enforces.
    if (cap > SIZE_MAX / v->elemSize) return false;
    void *p = kav_mem_realloc(v->data, cap * v->elemSize);
    if (p == nullptr) return false;
    // Data and capacity change only after success, so a failed growth keeps the old elements
    // reachable.
    v->data = p;
    v->capacity = cap;
    return true;
}

}  // namespace

KavCVector_t *KavCVector_create(size_t elemSize) { return KavCVector_createWithCapacity(elemSize, 0); }

KavCVector_t *KavCVector_createWithCapacity(size_t elemSize, size_t initialCapacity) {
    const size_t cap = initialCapacity == 0 ? kDefaultCapacity : initialCapacity;
    if (elemSize == 0 || cap > SIZE_MAX / elemSize) return nullptr;
    auto *v = static_cast<KavCVector_t *>(kav_mem_alloc(sizeof(KavCVector_t)));
    if (v == nullptr) return nullptr;
    v->data = kav_mem_alloc(cap * elemSize);
    if (v->data == nullptr) {
        // The header is already allocated here and would leak without this.
        kav_mem_free(v);
        return nullptr;
    }
    v->elemSize = elemSize;
    v->size = 0;
    v->capacity = cap;
    return v;
}

void KavCVector_destroy(KavCVector_t **vec) {
    if (vec == nullptr || *vec == nullptr) return;
    // The storage goes first, as its address is read from the header.
    kav_mem_free((*vec)->data);
    kav_mem_free(*vec);
    *vec = nullptr;
}

bool KavCVector_pushBack(KavCVector_t *vec, const void *elem) {
    // The null test must come before vec->size is read for the index.
    if (vec == nullptr || elem == nullptr) return false;
    return KavCVector_insert(vec, vec->size, elem);
}

bool KavCVector_insert(KavCVector_t *vec, size_t index, const void *elem) {
    // At SIZE_MAX, size + 1 would wrap to 0 and growTo would report enough room.
    if (vec == nullptr || elem == nullptr || index > vec->size || vec->size == SIZE_MAX) return false;
    // The element may live in the vector itself; growing would move it.
    const uintptr_t at = reinterpret_cast<uintptr_t>(elem), base = reinterpret_cast<uintptr_t>(vec->data);
    const bool inside = at >= base && at - base < vec->size * vec->elemSize;
    // An offset survives the move to a new block, where elem itself would not.
    const size_t offset = inside ? static_cast<size_t>(at - base) : 0;
    if (!growTo(vec, vec->size + 1)) return false;
    if (inside) {
        // Moving the tail up shifts an element behind the insertion point.
        const size_t shifted = offset >= index * vec->elemSize ? vec->elemSize : 0;
        // With 4-byte elements 10, 20, 30, inserting element 2 at index 1 has offset 8, which is
        // at least 4, so after this move the 30 is read from offset 12.
        std::memmove(elemAt(vec, index + 1), elemAt(vec, index), (vec->size - index) * vec->elemSize);
        std::memmove(elemAt(vec, index), static_cast<char *>(vec->data) + offset + shifted, vec->elemSize);
    } else {
        std::memmove(elemAt(vec, index + 1), elemAt(vec, index), (vec->size - index) * vec->elemSize);
        std::memcpy(elemAt(vec, index), elem, vec->elemSize);
    }
    ++vec->size;
    return true;
}

bool KavCVector_popBack(KavCVector_t *vec, void *out_elem) {
    if (vec == nullptr || vec->size == 0) return false;
    // Once lowered, size is the index of the last element, whose bytes are still in place for the
    // copy.
    --vec->size;
    if (out_elem != nullptr) std::memcpy(out_elem, elemAt(vec, vec->size), vec->elemSize);
    return true;
}

bool KavCVector_remove(KavCVector_t *vec, size_t index) {
    if (vec == nullptr || index >= vec->size) return false;
    // Removing index 1 of 5 moves 3 elements down; removing the last moves none.
    std::memmove(elemAt(vec, index), elemAt(vec, index + 1), (vec->size - index - 1) * vec->elemSize);
    --vec->size;
    return true;
}

void *KavCVector_at(const KavCVector_t *vec, size_t index) {
    if (vec == nullptr || index >= vec->size) return nullptr;
    return elemAt(vec, index);
}

size_t KavCVector_size(const KavCVector_t *vec) { return vec == nullptr ? 0 : vec->size; }
size_t KavCVector_capacity(const KavCVector_t *vec) { return vec == nullptr ? 0 : vec->capacity; }

void KavCVector_clear(KavCVector_t *vec) {
    // The elements' bytes are dropped without any cleanup call, so whatever they point to must be
    // released by the owner beforehand.
    if (vec != nullptr) vec->size = 0;
}

void *KavCVector_data(const KavCVector_t *vec) {
    if (vec == nullptr || vec->size == 0) return nullptr;
    return vec->data;
}

bool KavCVector_reserve(KavCVector_t *vec, size_t minCapacity) {
    if (vec == nullptr) return false;
    // A request within the current capacity succeeds without touching the storage, so element
    // pointers stay valid.
    return growTo(vec, minCapacity);
}
