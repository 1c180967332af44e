// kavCCoreLib/collection/KavCHashMap.cpp
#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"

#include <cstddef>
#include <cstring>

namespace {

// Implements the string-keyed and item-keyed hash maps on one shared set of bucket routines that
// allocate, grow, shrink and rebuild an array of singly linked chains. A lookup hashes the key,
// masks the hash to a bucket index and walks that chain. An insert may rebuild the array first, so
// an index stays usable only while the bucket count does. The compact map is a thin owner of nodes
// linked through the intrusive map, and the front passes each call to the backend chosen at
// creation. Bucket counts must stay powers of two, because the masking depends on it.
constexpr size_t kDefaultBuckets = 16;
// Removals stop halving here. A map created with fewer buckets keeps its small array until inserts
// make it grow.
constexpr size_t kMinShrunkBuckets = 16;

// The smallest power of two not below n; 0 when there is none.
size_t powerOfTwoAtLeast(size_t n) {
    size_t p = 1;
    while (p < n) {
        // Without this exit p would wrap to 0 on the next doubling and the loop would never end.
        if (p > SIZE_MAX / 2) return 0;
        p *= 2;
    }
    return p;
}

// 100 becomes 128. A request too large for a power of two yields 0, which allocBuckets refuses, so
// the create functions return null.
size_t initialBuckets(size_t requested) { return requested == 0 ? kDefaultBuckets : powerOfTwoAtLeast(requested); }

// The bucket machinery shared by the chained and the intrusive map: Node is
// a chain link with a `next` member, Map has buckets, bucket_count and
// entry_count, and hashOf(map, node) gives a node's hash.
template <class Map, class Node, class HashOf>
struct Table {
    static bool allocBuckets(size_t count, Node ***out) {
        // The division keeps the byte size below from wrapping, which would give an array shorter
        // than count.
        if (count == 0 || count > SIZE_MAX / sizeof(Node *)) return false;
        Node **b = static_cast<Node **>(kav_mem_alloc(count * sizeof(Node *)));
        if (b == nullptr) return false;
        // A null head is how the find and insert code recognises an empty bucket, so every slot is
        // set before the array is handed out.
        for (size_t i = 0; i < count; ++i) b[i] = nullptr;
        *out = b;
        return true;
    }

    // Re-hashes every entry into a fresh array; on failure the map stays as
    // it was. Each chain is reversed before its entries are pushed onto the
    // heads of their new chains, so entries of one key (which share a chain)
    // keep their newest-first order and get still finds the newest.
    static void rebuild(Map *m, size_t count, HashOf hashOf) {
        Node **fresh;
        // Failing here is harmless to callers: an insert goes on with the old array and longer
        // chains, a removal keeps a larger array than it needs. fresh is set only when
        // allocBuckets succeeds.
        if (count == m->bucket_count || !allocBuckets(count, &fresh)) return;
        for (size_t i = 0; i < m->bucket_count; ++i) {
            Node *reversed = nullptr;
            // First pass: with A newest and B older, the chain A, B becomes B, A. The second pass
            // pushes B and then A, so A is ahead of B again in the new chain.
            for (Node *n = m->buckets[i], *next; n != nullptr; n = next) {
                next = n->next;
                n->next = reversed;
                reversed = n;
            }
            for (Node *n = reversed, *next; n != nullptr; n = next) {
                next = n->next;
                // Masking with count - 1 equals a modulo only for a power of two. The hash is
                // computed again from the key, as nodes do not store it, so key bytes must still
                // be readable and unchanged here.
                const size_t at = hashOf(m, n) & (count - 1);
                n->next = fresh[at];
                fresh[at] = n;
            }
        }
        // By now every node hangs on the new array. Nodes are relinked, never copied, so pointers
        // to them and to intrusive items survive a rebuild.
        kav_mem_free(m->buckets);
        m->buckets = fresh;
        m->bucket_count = count;
    }

    // Checks the load as it would be after the insert, in integers. With 16 buckets the 12th entry
    // gives 48 > 48, so nothing happens; the 13th gives 52 > 48 and the array doubles to 32. A map
    // of 1 bucket already doubles at its first insert. Callers must pick the bucket after this
    // call, since the mask may have changed.
    static void growBeforeInsert(Map *m, HashOf hashOf) {
        if (4 * (m->entry_count + 1) > 3 * m->bucket_count && m->bucket_count <= SIZE_MAX / 2)
            rebuild(m, 2 * m->bucket_count, hashOf);
    }

    // Halves at most once per removal. 32 buckets shrink to 16 when 8 entries are left, which is
    // then half full. The gap between this limit and the growth limit keeps alternating inserts
    // and removals from rebuilding each time. Call it after entry_count has been lowered.
    static void shrinkAfterRemove(Map *m, HashOf hashOf) {
        if (m->bucket_count > kMinShrunkBuckets && m->bucket_count / 4 >= m->entry_count)
            rebuild(m, m->bucket_count / 2, hashOf);
    }

    // Goes straight to the smallest array that holds the entries within the growth limit, but not
    // below 16 buckets, and never enlarges.
    static void compact(Map *m, HashOf hashOf) {
        size_t target = kDefaultBuckets;
        if (m->entry_count > 0) {
            // Rounds 4n/3 up, so the load stays within three quarters: 12 entries need 16 buckets,
            // 13 need 18 and therefore get 32.
            const size_t need = (4 * m->entry_count + 2) / 3;
            target = powerOfTwoAtLeast(need < 2 ? 2 : need);
            if (target < kDefaultBuckets) target = kDefaultBuckets;
        }
        // A target of 0 means that no power of two was large enough; the array is then left alone.
        if (target != 0 && target < m->bucket_count) rebuild(m, target, hashOf);
    }
};

// ---- chained ----

struct ChainedHash {
    uint32_t operator()(const KavCHashMap_t *, const KavCHashMapNode_t *n) const {
        return KavCHashMap_hashString(n->key);
    }
};
using ChainedTable = Table<KavCHashMap_t, KavCHashMapNode_t, ChainedHash>;

// Returns the first match in the chain, which is the newest entry when a key was added more than
// once. The caller passes the hash of the same key and has already ruled out nulls.
KavCHashMapNode_t *chainedFind(const KavCHashMap_t *m, const char *key, uint32_t h) {
    for (KavCHashMapNode_t *n = m->buckets[h & (m->bucket_count - 1)]; n != nullptr; n = n->next)
        if (std::strcmp(n->key, key) == 0) return n;
    return nullptr;
}

// Does not look for an existing key. Both allocations come before any change to the map, so a
// failure leaves its entries and its array as they were.
bool chainedInsert(KavCHashMap_t *m, const char *key, void *value) {
    auto *node = static_cast<KavCHashMapNode_t *>(kav_mem_alloc(sizeof(KavCHashMapNode_t)));
    if (node == nullptr) return false;
    // The map keeps its own copy, so the caller may change or release key after the call.
    node->key = KavCString_dup(key);
    if (node->key == nullptr) {
        kav_mem_free(node);
        return false;
    }
    node->value = value;
    ChainedTable::growBeforeInsert(m, ChainedHash{});
    // The bucket is worked out after the possible growth, as a mask taken earlier could select a
    // chain that lookups no longer search.
    KavCHashMapNode_t **head = &m->buckets[KavCHashMap_hashString(key) & (m->bucket_count - 1)];
    node->next = *head;
    *head = node;
    ++m->entry_count;
    return true;
}

// ---- intrusive ----

KavCHashHandle_t *handleOf(const KavCIntrusiveHashMap_t *m, void *item) {
    // The map stores links to handles, not to items. handle_offset leads from an item to its
    // handle, and itemOf subtracts it to get back, so it must be the same for all items of one
    // map.
    return reinterpret_cast<KavCHashHandle_t *>(static_cast<char *>(item) + m->handle_offset);
}
void *itemOf(const KavCIntrusiveHashMap_t *m, KavCHashHandle_t *h) {
    return reinterpret_cast<char *>(h) - m->handle_offset;
}

struct IntrusiveHash {
    uint32_t operator()(const KavCIntrusiveHashMap_t *, const KavCHashHandle_t *h) const {
        return KavCHashMap_hashBytes(h->key, h->key_len);
    }
};
using IntrusiveTable = Table<KavCIntrusiveHashMap_t, KavCHashHandle_t, IntrusiveHash>;

// Sets up a map in memory the caller provides: a block of its own for the intrusive map, the inner
// member for the compact one. On failure there are no buckets to free, and the caller releases its
// own block.
bool intrusiveInit(KavCIntrusiveHashMap_t *m, size_t handle_offset, size_t initial_bucket_count) {
    const size_t count = initialBuckets(initial_bucket_count);
    m->buckets = nullptr;
    m->bucket_count = count;
    m->entry_count = 0;
    m->handle_offset = handle_offset;
    return IntrusiveTable::allocBuckets(count, &m->buckets);
}

// Comparing lengths first keeps memcmp within both keys, and keys may contain NUL bytes. Two keys
// of length 0 match without their bytes being read.
bool sameKey(const KavCHashHandle_t *h, const char *key, size_t key_len) {
    return h->key_len == key_len && (key_len == 0 || std::memcmp(h->key, key, key_len) == 0);
}

// ---- compact ----

constexpr size_t kCompactHandleOffset = offsetof(KavCCompactHashMapNode_t, hh);

KavCCompactHashMapNode_t *compactNode(void *item) { return static_cast<KavCCompactHashMapNode_t *>(item); }
// The key starts right behind the record, inside the same block, so one free releases both.
char *compactKey(KavCCompactHashMapNode_t *n) { return reinterpret_cast<char *>(n + 1); }

// Builds a node that is not yet in a map. key must have its NUL at key[len], because len + 1 bytes
// are copied.
KavCCompactHashMapNode_t *compactNewNode(const char *key, size_t len, void *value) {
    // Keeps the sum of record, key and NUL from wrapping to a small allocation that the copy would
    // overrun.
    if (len > SIZE_MAX - sizeof(KavCCompactHashMapNode_t) - 1) return nullptr;
    auto *n = static_cast<KavCCompactHashMapNode_t *>(kav_mem_alloc(sizeof(KavCCompactHashMapNode_t) + len + 1));
    if (n == nullptr) return nullptr;
    std::memcpy(compactKey(n), key, len + 1);
    n->value = value;
    // Only a neutral start: addAtIndex fills in the key, its length and the link when the node is
    // inserted.
    n->hh = KavCHashHandle_t{nullptr, 0, nullptr};
    return n;
}

void freeCompactNode(void *item, void *) { kav_mem_free(item); }

// Turns the intrusive map's item callback into the key and value callback of the string maps.
// userdata is the ForEachShim_t that carries the real callback and its own userdata.
void forEachShim(void *item, void *userdata) {
    const ForEachShim_t *shim = static_cast<const ForEachShim_t *>(userdata);
    KavCCompactHashMapNode_t *n = compactNode(item);
    shim->cb(compactKey(n), n->value, shim->userdata);
}

}  // namespace

// The multiplication wraps modulo 2^32 by design. For a string without its NUL the result equals
// that of KavCHashMap_hashString.
uint32_t KavCHashMap_hashBytes(const void *key, size_t key_len) {
    const unsigned char *p = static_cast<const unsigned char *>(key);
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < key_len; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t KavCHashMap_hashString(const char *key) {
    uint32_t h = 0x811C9DC5u;
    // Bytes are read as unsigned, since a negative char would be sign-extended and flip the upper
    // bits of the hash, giving results that differ between platforms.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

// ---- chained map ----

KavCHashMap_t *KavCHashMap_create(size_t initial_bucket_count) {
    const size_t count = initialBuckets(initial_bucket_count);
    auto *m = static_cast<KavCHashMap_t *>(kav_mem_alloc(sizeof(KavCHashMap_t)));
    if (m == nullptr) return nullptr;
    // Also fails for a count of 0, which stands for a request that could not be rounded up; the
    // half-built map is then released.
    if (!ChainedTable::allocBuckets(count, &m->buckets)) {
        kav_mem_free(m);
        return nullptr;
    }
    m->bucket_count = count;
    m->entry_count = 0;
    return m;
}

// Frees nodes, key copies and the array, but not the values; a caller that owns them must release
// them before this, for instance through forEach.
void KavCHashMap_destroy(KavCHashMap_t *map) {
    if (map == nullptr) return;
    for (size_t i = 0; i < map->bucket_count; ++i) {
        for (KavCHashMapNode_t *n = map->buckets[i], *next; n != nullptr; n = next) {
            next = n->next;
            kav_mem_free(n->key);
            kav_mem_free(n);
        }
    }
    kav_mem_free(map->buckets);
    kav_mem_free(map);
}

// A null result has three meanings: the key was new, its old value was null, or memory ran out.
// Use contains afterwards when a failed insertion matters. With duplicates only the newest entry's
// value is replaced.
void *KavCHashMap_put(KavCHashMap_t *map, const char *key, void *value) {
    if (map == nullptr || key == nullptr) return nullptr;
    KavCHashMapNode_t *n = chainedFind(map, key, KavCHashMap_hashString(key));
    if (n != nullptr) {
        void *old = n->value;
        n->value = value;
        return old;
    }
    chainedInsert(map, key, value);
    return nullptr;
}

int KavCHashMap_add(KavCHashMap_t *map, const char *key, void *value) {
    if (map == nullptr || key == nullptr) return -1;
    return chainedInsert(map, key, value) ? 0 : -1;
}

// Null means either an absent key or a stored null value; KavCHashMap_contains tells them apart.
void *KavCHashMap_get(const KavCHashMap_t *map, const char *key) {
    if (map == nullptr || key == nullptr) return nullptr;
    KavCHashMapNode_t *n = chainedFind(map, key, KavCHashMap_hashString(key));
    return n ? n->value : nullptr;
}

bool KavCHashMap_contains(const KavCHashMap_t *map, const char *key) {
    return map != nullptr && key != nullptr && chainedFind(map, key, KavCHashMap_hashString(key)) != nullptr;
}

void *KavCHashMap_remove(KavCHashMap_t *map, const char *key) {
    if (map == nullptr || key == nullptr) return nullptr;
    // link points at the pointer that leads to the current node, either the bucket head or a next
    // field, so unlinking the first node needs no special case.
    for (KavCHashMapNode_t **link = &map->buckets[KavCHashMap_hashString(key) & (map->bucket_count - 1)];
         *link != nullptr; link = &(*link)->next) {
        KavCHashMapNode_t *n = *link;
        if (std::strcmp(n->key, key) != 0) continue;
        *link = n->next;
        void *value = n->value;
        // key is not used after this point, so a caller may even pass the node's own key.
        kav_mem_free(n->key);
        kav_mem_free(n);
        --map->entry_count;
        // Must follow the unlinking, since a rebuild walks the chains. It can also free the array
        // link points into, which is why the function returns without touching link again. An
        // older duplicate, if there is one, becomes visible to get.
        ChainedTable::shrinkAfterRemove(map, ChainedHash{});
        return value;
    }
    return nullptr;
}

// Duplicates made by add count separately.
size_t KavCHashMap_count(const KavCHashMap_t *map) { return map == nullptr ? 0 : map->entry_count; }

void KavCHashMap_compact(KavCHashMap_t *map) {
    if (map != nullptr) ChainedTable::compact(map, ChainedHash{});
}

void KavCHashMap_forEach(const KavCHashMap_t *map, KavCHashMapForEachFn cb, void *userdata) {
    if (map == nullptr || cb == nullptr) return;
    // n->next is read after cb returns, so unlike in the intrusive forEach the node has to survive
    // the call.
    for (size_t i = 0; i < map->bucket_count; ++i)
        for (KavCHashMapNode_t *n = map->buckets[i]; n != nullptr; n = n->next) cb(n->key, n->value, userdata);
}

// ---- intrusive map ----

KavCIntrusiveHashMap_t *KavCIntrusiveHashMap_create(size_t handle_offset, size_t initial_bucket_count) {
    auto *m = static_cast<KavCIntrusiveHashMap_t *>(kav_mem_alloc(sizeof(KavCIntrusiveHashMap_t)));
    if (m == nullptr) return nullptr;
    if (!intrusiveInit(m, handle_offset, initial_bucket_count)) {
        kav_mem_free(m);
        return nullptr;
    }
    return m;
}

// Items stay with the caller, and their handles may still point at each other; they must not be
// followed after this.
void KavCIntrusiveHashMap_destroy(KavCIntrusiveHashMap_t *map) {
    if (map == nullptr) return;
    kav_mem_free(map->buckets);
    kav_mem_free(map);
}

int KavCIntrusiveHashMap_add(KavCIntrusiveHashMap_t *map, const char *key, size_t key_len, void *item) {
    if (map == nullptr || key == nullptr || item == nullptr) return -1;
    // The index is computed for the current array; addAtIndex works it out again if the insert
    // makes the array grow.
    return KavCIntrusiveHashMap_addAtIndex(map, KavCHashMap_hashBytes(key, key_len) & (map->bucket_count - 1), key,
                                           key_len, item);
}

void *KavCIntrusiveHashMap_findWithIndex(const KavCIntrusiveHashMap_t *map, const char *key, size_t key_len,
                                         size_t *index) {
    if (map == nullptr || key == nullptr) return nullptr;
    const size_t at = KavCHashMap_hashBytes(key, key_len) & (map->bucket_count - 1);
    // Stored whether or not the key is found, so that a miss can be followed by addAtIndex without
    // hashing again. It is not written when map or key is null.
    if (index != nullptr) *index = at;
    for (KavCHashHandle_t *h = map->buckets[at]; h != nullptr; h = h->next)
        if (sameKey(h, key, key_len)) return itemOf(map, h);
    return nullptr;
}

void *KavCIntrusiveHashMap_find(const KavCIntrusiveHashMap_t *map, const char *key, size_t key_len) {
    return KavCIntrusiveHashMap_findWithIndex(map, key, key_len, nullptr);
}

// An index within range is taken as given, so it must come from a lookup of the same key with no
// insert or removal in between; in another chain the item would not be found. The item must not
// already be in a map, because its single next link is overwritten.
int KavCIntrusiveHashMap_addAtIndex(KavCIntrusiveHashMap_t *map, size_t index, const char *key, size_t key_len,
                                    void *item) {
    if (map == nullptr || key == nullptr || item == nullptr) return -1;
    const size_t before = map->bucket_count;
    IntrusiveTable::growBeforeInsert(map, IntrusiveHash{});
    // A stale or foreign index must not reach past the array either.
    if (map->bucket_count != before || index >= map->bucket_count)
        index = KavCHashMap_hashBytes(key, key_len) & (map->bucket_count - 1);
    KavCHashHandle_t *h = handleOf(map, item);
    // Only the pointer is stored. The bytes must stay in place and unchanged while the item is in
    // the map, as lookups and rebuilds read them.
    h->key = key;
    h->key_len = key_len;
    h->next = map->buckets[index];
    map->buckets[index] = h;
    ++map->entry_count;
    return 0;
}

void *KavCIntrusiveHashMap_remove(KavCIntrusiveHashMap_t *map, const char *key, size_t key_len) {
    if (map == nullptr || key == nullptr) return nullptr;
    for (KavCHashHandle_t **link = &map->buckets[KavCHashMap_hashBytes(key, key_len) & (map->bucket_count - 1)];
         *link != nullptr; link = &(*link)->next) {
        KavCHashHandle_t *h = *link;
        if (!sameKey(h, key, key_len)) continue;
        *link = h->next;
        // The handle leaves the chain without a stale link, so the item can be added again. Its
        // key and length remain set.
        h->next = nullptr;
        --map->entry_count;
        IntrusiveTable::shrinkAfterRemove(map, IntrusiveHash{});
        return itemOf(map, h);
    }
    return nullptr;
}

size_t KavCIntrusiveHashMap_count(const KavCIntrusiveHashMap_t *map) { return map == nullptr ? 0 : map->entry_count; }

void KavCIntrusiveHashMap_compact(KavCIntrusiveHashMap_t *map) {
    if (map != nullptr) IntrusiveTable::compact(map, IntrusiveHash{});
}

void KavCIntrusiveHashMap_forEach(const KavCIntrusiveHashMap_t *map, KavCIntrusiveHashMapForEachFn cb,
                                  void *userdata) {
    if (map == nullptr || cb == nullptr) return;
    for (size_t i = 0; i < map->bucket_count; ++i) {
        for (KavCHashHandle_t *h = map->buckets[i], *next; h != nullptr; h = next) {
            next = h->next;
            cb(itemOf(map, h), userdata);
        }
    }
}

// ---- compact map ----

KavCCompactHashMap_t *KavCCompactHashMap_create(size_t initial_bucket_count) {
    auto *m = static_cast<KavCCompactHashMap_t *>(kav_mem_alloc(sizeof(KavCCompactHashMap_t)));
    if (m == nullptr) return nullptr;
    if (!intrusiveInit(&m->inner, kCompactHandleOffset, initial_bucket_count)) {
        kav_mem_free(m);
        return nullptr;
    }
    return m;
}

void KavCCompactHashMap_destroy(KavCCompactHashMap_t *map) {
    if (map == nullptr) return;
    // Frees the nodes while the array is still there to lead to them. The walk has read the next
    // handle before each node goes.
    KavCIntrusiveHashMap_forEach(&map->inner, freeCompactNode, nullptr);
    // inner is part of this map's block, so only its array is freed separately.
    // KavCIntrusiveHashMap_destroy would free the map structure as well.
    kav_mem_free(map->inner.buckets);
    kav_mem_free(map);
}

void *KavCCompactHashMap_put(KavCCompactHashMap_t *map, const char *key, void *value) {
    if (map == nullptr || key == nullptr) return nullptr;
    const size_t len = std::strlen(key);
    size_t index = 0;
    // One hash serves both the search and the insert. Building the node in between does not touch
    // the map, so index still fits.
    if (void *found = KavCIntrusiveHashMap_findWithIndex(&map->inner, key, len, &index)) {
        KavCCompactHashMapNode_t *n = compactNode(found);
        void *old = n->value;
        n->value = value;
        return old;
    }
    KavCCompactHashMapNode_t *n = compactNewNode(key, len, value);
    if (n == nullptr) return nullptr;
    // The handle gets the key inside the node, not the caller's pointer, so the key lives exactly
    // as long as its entry.
    if (KavCIntrusiveHashMap_addAtIndex(&map->inner, index, compactKey(n), len, n) != 0) kav_mem_free(n);
    return nullptr;
}

// Skips the search that put makes, so a repeated key gets a second node in front of the first.
// Unlike put, it reports lack of memory.
int KavCCompactHashMap_add(KavCCompactHashMap_t *map, const char *key, void *value) {
    if (map == nullptr || key == nullptr) return -1;
    const size_t len = std::strlen(key);
    KavCCompactHashMapNode_t *n = compactNewNode(key, len, value);
    if (n == nullptr) return -1;
    if (KavCIntrusiveHashMap_add(&map->inner, compactKey(n), len, n) != 0) {
        kav_mem_free(n);
        return -1;
    }
    return 0;
}

void *KavCCompactHashMap_get(const KavCCompactHashMap_t *map, const char *key) {
    if (map == nullptr || key == nullptr) return nullptr;
    void *found = KavCIntrusiveHashMap_find(&map->inner, key, std::strlen(key));
    return found ? compactNode(found)->value : nullptr;
}

bool KavCCompactHashMap_contains(const KavCCompactHashMap_t *map, const char *key) {
    return map != nullptr && key != nullptr && KavCIntrusiveHashMap_find(&map->inner, key, std::strlen(key)) != nullptr;
}

void *KavCCompactHashMap_remove(KavCCompactHashMap_t *map, const char *key) {
    if (map == nullptr || key == nullptr) return nullptr;
    // The node is already unlinked when it comes back, so the value can be read and the block, key
    // included, freed.
    void *found = KavCIntrusiveHashMap_remove(&map->inner, key, std::strlen(key));
    if (found == nullptr) return nullptr;
    void *value = compactNode(found)->value;
    kav_mem_free(found);
    return value;
}

size_t KavCCompactHashMap_count(const KavCCompactHashMap_t *map) { return map == nullptr ? 0 : map->inner.entry_count; }

void KavCCompactHashMap_compact(KavCCompactHashMap_t *map) {
    if (map != nullptr) KavCIntrusiveHashMap_compact(&map->inner);
}

void KavCCompactHashMap_forEach(const KavCCompactHashMap_t *map, KavCHashMapForEachFn cb, void *userdata) {
    if (map == nullptr || cb == nullptr) return;
    // The shim can live on the stack because forEach makes its calls before it returns.
    ForEachShim_t shim{cb, userdata};
    KavCIntrusiveHashMap_forEach(&map->inner, forEachShim, &shim);
}

// ---- front ----

KavCHashMapAuto_t *KavCHashMapAuto_create(size_t initial_bucket_count) {
    return KavCHashMapAuto_createWithBackend(KAV_HASH_MAP_BACKEND_COMPACT, initial_bucket_count);
}

KavCHashMapAuto_t *KavCHashMapAuto_createWithBackend(KavCHashMapBackend_t backend, size_t initial_bucket_count) {
    // Other values are refused here, so the functions below can treat whatever is not chained as
    // compact.
    if (backend != KAV_HASH_MAP_BACKEND_CHAINED && backend != KAV_HASH_MAP_BACKEND_COMPACT) return nullptr;
    auto *m = static_cast<KavCHashMapAuto_t *>(kav_mem_alloc(sizeof(KavCHashMapAuto_t)));
    if (m == nullptr) return nullptr;
    m->backend = backend;
    bool made;
    if (backend == KAV_HASH_MAP_BACKEND_CHAINED) {
        m->impl.chained = KavCHashMap_create(initial_bucket_count);
        made = m->impl.chained != nullptr;
    } else {
        m->impl.compact = KavCCompactHashMap_create(initial_bucket_count);
        made = m->impl.compact != nullptr;
    }
    // On failure the backend has already cleaned up after itself, leaving only the front's block
    // to free.
    if (!made) {
        kav_mem_free(m);
        return nullptr;
    }
    return m;
}

// The backend goes first, since the front holds the only pointer to it here. Values remain the
// caller's.
void KavCHashMapAuto_destroy(KavCHashMapAuto_t *map) {
    if (map == nullptr) return;
    if (map->backend == KAV_HASH_MAP_BACKEND_CHAINED) KavCHashMap_destroy(map->impl.chained);
    else KavCCompactHashMap_destroy(map->impl.compact);
    kav_mem_free(map);
}

KavCHashMapBackend_t KavCHashMapAuto_backend(const KavCHashMapAuto_t *map) { return map->backend; }

// Only map is checked here; a null key is handled by the backend. The null result is as ambiguous
// as in the backend's put.
void *KavCHashMapAuto_put(KavCHashMapAuto_t *map, const char *key, void *value) {
    if (map == nullptr) return nullptr;
    return map->backend == KAV_HASH_MAP_BACKEND_CHAINED ? KavCHashMap_put(map->impl.chained, key, value)
                                                        : KavCCompactHashMap_put(map->impl.compact, key, value);
}

int KavCHashMapAuto_add(KavCHashMapAuto_t *map, const char *key, void *value) {
    if (map == nullptr) return -1;
    return map->backend == KAV_HASH_MAP_BACKEND_CHAINED ? KavCHashMap_add(map->impl.chained, key, value)
                                                        : KavCCompactHashMap_add(map->impl.compact, key, value);
}

void *KavCHashMapAuto_get(const KavCHashMapAuto_t *map, const char *key) {
    if (map == nullptr) return nullptr;
    return map->backend == KAV_HASH_MAP_BACKEND_CHAINED ? KavCHashMap_get(map->impl.chained, key)
                                                        : KavCCompactHashMap_get(map->impl.compact, key);
}

bool KavCHashMapAuto_contains(const KavCHashMapAuto_t *map, const char *key) {
    if (map == nullptr) return false;
    return map->backend == KAV_HASH_MAP_BACKEND_CHAINED ? KavCHashMap_contains(map->impl.chained, key)
                                                        : KavCCompactHashMap_contains(map->impl.compact, key);
}

// With duplicates both backends take out the newest entry, so a key may still be present
// afterwards.
void *KavCHashMapAuto_remove(KavCHashMapAuto_t *map, const char *key) {
    if (map == nullptr) return nullptr;
    return map->backend == KAV_HASH_MAP_BACKEND_CHAINED ? KavCHashMap_remove(map->impl.chained, key)
                                                        : KavCCompactHashMap_remove(map->impl.compact, key);
}

size_t KavCHashMapAuto_count(const KavCHashMapAuto_t *map) {
    if (map == nullptr) return 0;
    return map->backend == KAV_HASH_MAP_BACKEND_CHAINED ? KavCHashMap_count(map->impl.chained)
                                                        : KavCCompactHashMap_count(map->impl.compact);
}

void KavCHashMapAuto_compact(KavCHashMapAuto_t *map) {
    if (map == nullptr) return;
    if (map->backend == KAV_HASH_MAP_BACKEND_CHAINED) KavCHashMap_compact(map->impl.chained);
    else KavCCompactHashMap_compact(map->impl.compact);
}

// The order of visits follows the bucket array and may change after growth or shrinking. For
// either backend, cb must not insert or remove.
void KavCHashMapAuto_forEach(const KavCHashMapAuto_t *map, KavCHashMapForEachFn cb, void *userdata) {
    if (map == nullptr) return;
    if (map->backend == KAV_HASH_MAP_BACKEND_CHAINED) KavCHashMap_forEach(map->impl.chained, cb, userdata);
    else KavCCompactHashMap_forEach(map->impl.compact, cb, userdata);
}
