// kavCCoreLib/collection/KavCLinkList.h
#pragma once
#include <cstdint>

// A doubly linked list whose nodes are single heap blocks: the caller's
// payload (n_size bytes, a multiple of 8) followed by the previous and next
// links. A node is handed out as the address of its payload, so callers keep
// their data in the node itself. Not locked: the owner guards it.
typedef uint8_t KavCLinkListNode_t;

typedef struct KavCLinkList {
    uint32_t n_size;  // payload bytes, rounded up to a multiple of 8
    uint32_t count;
    KavCLinkListNode_t *head;
    KavCLinkListNode_t *tail;
} KavCLinkList_t;

void _kavCLinkList_init(KavCLinkList_t *ll, uint32_t node_size);
// A new node at the head, the tail, or before n_act (the new head when n_act
// is the head): its uninitialised payload, or null (list unchanged) when
// memory runs out.
void *_KavCLinkList_ins_head(KavCLinkList_t *ll);
void *_KavCLinkList_ins_tail(KavCLinkList_t *ll);
void *_KavCLinkList_ins_prev(KavCLinkList_t *ll, void *n_act);
// Unlinks a node of this list without freeing it (kav_mem_free does that).
void _KavCLinkList_remove(KavCLinkList_t *ll, void *node);
void _KavCLinkList_clear(KavCLinkList_t *ll);  // unlinks and frees every node
void *_KavCLinkList_get_head(const KavCLinkList_t *ll);
void *_KavCLinkList_get_tail(const KavCLinkList_t *ll);
void *_KavCLinkList_get_next(const KavCLinkList_t *ll, const void *node);  // null at the end
void *_KavCLinkList_get_prev(const KavCLinkList_t *ll, const void *node);  // null at the start
bool _KavCLinkList_is_empty(const KavCLinkList_t *ll);                      // also for null
uint32_t _KavCLinkList_get_len(const KavCLinkList_t *ll);                   // 0 for null
