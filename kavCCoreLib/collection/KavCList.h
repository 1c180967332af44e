// kavCCoreLib/collection/KavCList.h
#pragma once
#include <cstddef>

// An array list of fixed-size items behind a record of operations, each
// called through its slot with the list first: l->add(l, &item). Items are
// copied in and compared bytewise; indices are signed 32-bit. An index out
// of range is a caller's error: it is logged and ends the program. Not
// locked: the owner guards it.
typedef struct CList_priv_ {
    int count;
    int alloc_size;  // items the storage holds
    size_t item_size;
    void *items;
    bool ownsRecord;  // made by KavCList_init; free() then frees the record too
} CList_priv_;

typedef struct KavCList {
    void (*add)(struct KavCList *l, const void *o);         // appends a copy; nothing when growing fails
    void (*insert)(struct KavCList *l, const void *o, int n);  // n in 0..count
    void (*replace)(struct KavCList *l, const void *o, int n);
    void (*remove)(struct KavCList *l, int n);
    void *(*at)(struct KavCList *l, int n);
    int (*realloc)(struct KavCList *l, int n);  // 1 done, 0 failed
    int (*firstIndex)(struct KavCList *l, const void *o);  // -1 when absent
    int (*lastIndex)(struct KavCList *l, const void *o);
    int (*count)(struct KavCList *l);
    void (*clear)(struct KavCList *l);  // frees the storage
    void (*free)(struct KavCList *l);   // storage, private part, and the record when init made it
    // Writes the first n items as `type` ("char", "short", "int", "long",
    // "uintptr_t", "size_t", "double", "string", or null for addresses).
    void (*print)(struct KavCList *l, int n, const char *type);
    void *priv;
} KavCList;

KavCList *KavCList_init(size_t objSize);  // null (and a log line) when memory runs out
// Sets up the caller's own record; it stays the caller's (free() leaves it).
// Null when the private part cannot be had.
KavCList *KavCList_initadept(KavCList *objList, size_t objSize);
