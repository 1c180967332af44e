// kavCCoreLib/net/KavCHttpHeader.h
#pragma once
#include <cstdint>

// A singly linked list of header pairs; the texts are borrowed, not copied.
typedef struct KavCHttpHeader_s {
    const char *key;
    const char *value;
    struct KavCHttpHeader_s *next;
} KavCHttpHeader_t;

int32_t KavCHttpHeader_addHeader(KavCHttpHeader_t **head, const char *key, const char *value);  // pushes at the head
void KavCHttpHeader_free(KavCHttpHeader_t **head);
