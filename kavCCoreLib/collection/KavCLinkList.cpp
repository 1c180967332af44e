// kavCCoreLib/collection/KavCLinkList.cpp
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstddef>
#include <cstring>

namespace {

// n_size of a list whose payload size could not be rounded in 32 bits: such
// a list refuses every insertion rather than hand out short nodes.
constexpr uint32_t kUnusable = 0xFFFFFFFFu;

// The links sit right behind the payload; memcpy keeps the accesses free of
// alignment and aliasing assumptions.
KavCLinkListNode_t *linkAt(const void *node, uint32_t n_size, size_t which) {
    // The link is copied out byte by byte, so the caller gets the neighbour's payload address, or
    // null at either end of the list.
    KavCLinkListNode_t *p;
    // With n_size 16 and 8-byte pointers, the previous link is at byte 16 and the next link at
    // byte 24.
    std::memcpy(&p, static_cast<const uint8_t *>(node) + n_size + which * sizeof p, sizeof p);
    return p;
}
void setLink(void *node, uint32_t n_size, size_t which, KavCLinkListNode_t *value) {
    std::memcpy(static_cast<uint8_t *>(node) + n_size + which * sizeof value, &value, sizeof value);
}
constexpr size_t kPrev = 0, kNext = 1;

// One allocation holds the payload and both links. The links come back unset, so every insertion
// must write both before the node can be walked.
KavCLinkListNode_t *newNode(const KavCLinkList_t *ll) {
    if (ll == nullptr || ll->n_size == kUnusable) return nullptr;
    return static_cast<KavCLinkListNode_t *>(kav_mem_alloc(size_t{ll->n_size} + 2 * sizeof(void *)));
}

}  // namespace

// Must run before any other call on the record. It drops whatever head and tail held without
// freeing, so a list in use has to be cleared first.
void _kavCLinkList_init(KavCLinkList_t *ll, uint32_t node_size) {
    if (ll == nullptr) return;
    // Rounds up to a multiple of 8: 13 + 7 = 20 becomes 16, and 16 stays 16. The largest accepted
    // size, 0xFFFFFFF8, rounds to itself, so a rounded size never equals kUnusable.
    ll->n_size = node_size > kUnusable - 7 ? kUnusable : (node_size + 7u) & ~7u;
    ll->count = 0;
    ll->head = nullptr;
    ll->tail = nullptr;
}

void *_KavCLinkList_ins_head(KavCLinkList_t *ll) {
    KavCLinkListNode_t *n = newNode(ll);
    if (n == nullptr) return nullptr;
    setLink(n, ll->n_size, kPrev, nullptr);
    setLink(n, ll->n_size, kNext, ll->head);
    // The old head must get its back link while ll->head still names it.
    if (ll->head != nullptr) setLink(ll->head, ll->n_size, kPrev, n);
    ll->head = n;
    // Only an empty list has no tail; the first node is then both ends.
    if (ll->tail == nullptr) ll->tail = n;
    ++ll->count;
    return n;
}

void *_KavCLinkList_ins_tail(KavCLinkList_t *ll) {
    KavCLinkListNode_t *n = newNode(ll);
    if (n == nullptr) return nullptr;
    setLink(n, ll->n_size, kPrev, ll->tail);
    setLink(n, ll->n_size, kNext, nullptr);
    if (ll->tail != nullptr) setLink(ll->tail, ll->n_size, kNext, n);
    ll->tail = n;
    if (ll->head == nullptr) ll->head = n;
    ++ll->count;
    return n;
}

void *_KavCLinkList_ins_prev(KavCLinkList_t *ll, void *n_act) {
    if (ll == nullptr || n_act == nullptr) return nullptr;
    // Handing the head case over guarantees that the node has a predecessor, so prev below is used
    // without a null test. n_act must belong to this list.
    if (n_act == ll->head) return _KavCLinkList_ins_head(ll);
    KavCLinkListNode_t *n = newNode(ll);
    if (n == nullptr) return nullptr;
    KavCLinkListNode_t *act = static_cast<KavCLinkListNode_t *>(n_act);
    KavCLinkListNode_t *prev = linkAt(act, ll->n_size, kPrev);
    setLink(n, ll->n_size, kPrev, prev);
    setLink(n, ll->n_size, kNext, act);
    setLink(prev, ll->n_size, kNext, n);
    setLink(act, ll->n_size, kPrev, n);
    ++ll->count;
    return n;
}

void _KavCLinkList_remove(KavCLinkList_t *ll, void *node) {
    if (ll == nullptr || node == nullptr) return;
    KavCLinkListNode_t *prev = linkAt(node, ll->n_size, kPrev);
    KavCLinkListNode_t *next = linkAt(node, ll->n_size, kNext);
    // A null neighbour means the node was at that end, so the list's own pointer moves instead.
    // Removing the sole node takes both else branches and leaves head and tail null.
    if (prev != nullptr) setLink(prev, ll->n_size, kNext, next);
    else ll->head = next;
    if (next != nullptr) setLink(next, ll->n_size, kPrev, prev);
    else ll->tail = prev;
    // The node's own links are left as they were, so get_next still gives its old successor until
    // the node is freed. Removing it a second time would relink the neighbours and count down
    // again.
    --ll->count;
}

void _KavCLinkList_clear(KavCLinkList_t *ll) {
    if (ll == nullptr) return;
    KavCLinkListNode_t *n = ll->head;
    while (n != nullptr) {
        // The next link lives inside the block about to be freed, so it is read first.
        KavCLinkListNode_t *next = linkAt(n, ll->n_size, kNext);
        kav_mem_free(n);
        n = next;
    }
    // n_size is kept, so the cleared list takes new nodes without another init.
    ll->head = nullptr;
    ll->tail = nullptr;
    ll->count = 0;
}

void *_KavCLinkList_get_head(const KavCLinkList_t *ll) { return ll == nullptr ? nullptr : ll->head; }
void *_KavCLinkList_get_tail(const KavCLinkList_t *ll) { return ll == nullptr ? nullptr : ll->tail; }

void *_KavCLinkList_get_next(const KavCLinkList_t *ll, const void *node) {
    if (ll == nullptr || node == nullptr) return nullptr;
    return linkAt(node, ll->n_size, kNext);
}

void *_KavCLinkList_get_prev(const KavCLinkList_t *ll, const void *node) {
    if (ll == nullptr || node == nullptr) return nullptr;
    return linkAt(node, ll->n_size, kPrev);
}

bool _KavCLinkList_is_empty(const KavCLinkList_t *ll) {
    return ll == nullptr || (ll->head == nullptr && ll->tail == nullptr);
}

uint32_t _KavCLinkList_get_len(const KavCLinkList_t *ll) { return ll == nullptr ? 0 : ll->count; }
