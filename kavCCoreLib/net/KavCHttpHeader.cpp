// kavCCoreLib/net/KavCHttpHeader.cpp
#include "kavCCoreLib/net/KavCHttpHeader.h"

#include "kavCCoreLib/memory/KavCMemory.h"

// Keeps header pairs in a linked list that grows at the front, so the pair added last is met
// first; freeing releases the nodes but not the texts they point to.
int32_t KavCHttpHeader_addHeader(KavCHttpHeader_t **head, const char *key, const char *value) {
    if (head == nullptr || key == nullptr || value == nullptr) return -1;
    KavCHttpHeader_t *node = static_cast<KavCHttpHeader_t *>(kav_mem_alloc(sizeof(KavCHttpHeader_t)));
    if (node == nullptr) return -1;
    node->key = key;
    node->value = value;
    node->next = *head;
    *head = node;
    return 0;
}

void KavCHttpHeader_free(KavCHttpHeader_t **head) {
    if (head == nullptr) return;
    KavCHttpHeader_t *node = *head;
    while (node != nullptr) {
        // The link must be read before its node is freed.
        KavCHttpHeader_t *next = node->next;
        kav_mem_free(node);
        node = next;
    }
    *head = nullptr;
}
