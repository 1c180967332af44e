/*
 * Runs the same checks over the chained map, the compact map and the front that selects either,
 * then tests the intrusive map on its own. Small adapters give the string-keyed maps one
 * interface, and a helper calls a test body once per kind with a fresh map. The tests read bucket
 * counts directly, because growth, shrinking and compaction are part of what is pinned down.
 * Values are small integers cast to pointers, while the intrusive map links items that the tests
 * own and must keep alive and in place.
 */
#include "kavCCoreLib/collection/KavCHashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "KavTestSupport.h"

namespace {

// The integer is only carried in the pointer and never dereferenced. Tests store values from 1 up,
// because 0 would become a null pointer and look like a missing key.
void *val(uintptr_t v) { return reinterpret_cast<void *>(v); }
void *val(int v) { return val(static_cast<uintptr_t>(v)); }
uintptr_t num(void *p) { return reinterpret_cast<uintptr_t>(p); }

// The three string-keyed maps behind one test interface.
struct StringMap {
    virtual ~StringMap() = default;
    // Returns the value it replaced, or null when the key was new; a null key also gives null.
    virtual void *put(const char *k, void *v) = 0;
    // Returns 0 on success and -1 on refusal. Unlike put it does not replace: an equal key gets a
    // second entry in front of the first.
    virtual int add(const char *k, void *v) = 0;
    virtual void *get(const char *k) = 0;
    virtual bool contains(const char *k) = 0;
    // Takes out one entry, the newest for the key, and returns its value, or null if there is
    // none.
    virtual void *remove(const char *k) = 0;
    virtual size_t count() = 0;
    virtual void compact() = 0;
    // The callback is a plain function pointer, so a lambda passed here cannot capture; its state
    // travels through ud.
    virtual void forEach(KavCHashMapForEachFn cb, void *ud) = 0;
    virtual size_t buckets() = 0;
};

// Owns its map from constructor to destructor. An initial size of 0 asks for the default.
struct Chained : StringMap {
    KavCHashMap_t *m;
    explicit Chained(size_t n = 0) : m(KavCHashMap_create(n)) {}
    ~Chained() override { KavCHashMap_destroy(m); }
    void *put(const char *k, void *v) override { return KavCHashMap_put(m, k, v); }
    int add(const char *k, void *v) override { return KavCHashMap_add(m, k, v); }
    void *get(const char *k) override { return KavCHashMap_get(m, k); }
    bool contains(const char *k) override { return KavCHashMap_contains(m, k); }
    void *remove(const char *k) override { return KavCHashMap_remove(m, k); }
    size_t count() override { return KavCHashMap_count(m); }
    void compact() override { KavCHashMap_compact(m); }
    void forEach(KavCHashMapForEachFn cb, void *ud) override { KavCHashMap_forEach(m, cb, ud); }
    size_t buckets() override { return m->bucket_count; }
};

// The bucket array belongs to the nested inner table, so the count is read one level deeper than
// in the chained map.
struct Compact : StringMap {
    KavCCompactHashMap_t *m;
    explicit Compact(size_t n = 0) : m(KavCCompactHashMap_create(n)) {}
    ~Compact() override { KavCCompactHashMap_destroy(m); }
    void *put(const char *k, void *v) override { return KavCCompactHashMap_put(m, k, v); }
    int add(const char *k, void *v) override { return KavCCompactHashMap_add(m, k, v); }
    void *get(const char *k) override { return KavCCompactHashMap_get(m, k); }
    bool contains(const char *k) override { return KavCCompactHashMap_contains(m, k); }
    void *remove(const char *k) override { return KavCCompactHashMap_remove(m, k); }
    size_t count() override { return KavCCompactHashMap_count(m); }
    void compact() override { KavCCompactHashMap_compact(m); }
    void forEach(KavCHashMapForEachFn cb, void *ud) override { KavCCompactHashMap_forEach(m, cb, ud); }
    size_t buckets() override { return m->inner.bucket_count; }
};

// The backend is fixed at creation, and the same calls then serve both kinds.
struct Front : StringMap {
    KavCHashMapAuto_t *m;
    explicit Front(KavCHashMapBackend_t b, size_t n = 0) : m(KavCHashMapAuto_createWithBackend(b, n)) {}
    ~Front() override { KavCHashMapAuto_destroy(m); }
    void *put(const char *k, void *v) override { return KavCHashMapAuto_put(m, k, v); }
    int add(const char *k, void *v) override { return KavCHashMapAuto_add(m, k, v); }
    void *get(const char *k) override { return KavCHashMapAuto_get(m, k); }
    bool contains(const char *k) override { return KavCHashMapAuto_contains(m, k); }
    void *remove(const char *k) override { return KavCHashMapAuto_remove(m, k); }
    size_t count() override { return KavCHashMapAuto_count(m); }
    void compact() override { KavCHashMapAuto_compact(m); }
    void forEach(KavCHashMapForEachFn cb, void *ud) override { KavCHashMapAuto_forEach(m, cb, ud); }
    size_t buckets() override {
        // Only the impl member that matches the backend field may be read, so the field is tested
        // first.
        return m->backend == KAV_HASH_MAP_BACKEND_CHAINED ? m->impl.chained->bucket_count
                                                          : m->impl.compact->inner.bucket_count;
    }
};

// Each kind has its own block, so its trace label and map end before the next begins. A failed
// ASSERT in f returns from f alone, and the remaining kinds still run.
template <class F>
void forEachKind(size_t initialBuckets, F f) {
    {
        SCOPED_TRACE("chained");
        Chained m(initialBuckets);
        f(m);
    }
    {
        SCOPED_TRACE("compact");
        Compact m(initialBuckets);
        f(m);
    }
    {
        SCOPED_TRACE("front over chained");
        Front m(KAV_HASH_MAP_BACKEND_CHAINED, initialBuckets);
        f(m);
    }
    {
        SCOPED_TRACE("front over compact");
        Front m(KAV_HASH_MAP_BACKEND_COMPACT, initialBuckets);
        f(m);
    }
}

// Collects what a full walk visits, without using lookups. Duplicate keys would collapse into one
// entry here, so it suits only maps filled through put.
std::map<std::string, uintptr_t> contents(StringMap &m) {
    std::map<std::string, uintptr_t> out;
    m.forEach([](const char *k, void *v, void *ud) { (*static_cast<std::map<std::string, uintptr_t> *>(ud))[k] = num(v); },
              &out);
    return out;
}

TEST(KavCHashMap, Fnv1aVectors) {
    // The hash of no bytes is the FNV-1a starting value, which the intrusive test below uses again
    // to predict a bucket.
    EXPECT_EQ(KavCHashMap_hashString(""), 0x811C9DC5u);
    EXPECT_EQ(KavCHashMap_hashString("a"), 0xE40C292Cu);
    EXPECT_EQ(KavCHashMap_hashString("foobar"), 0xBF9CF968u);
    EXPECT_EQ(KavCHashMap_hashBytes("", 0), 0x811C9DC5u);
    EXPECT_EQ(KavCHashMap_hashBytes("foobar", 6), 0xBF9CF968u);
    EXPECT_EQ(KavCHashMap_hashBytes("a\0b", 3), KavCHashMap_hashBytes("a\0b", 3));
    // The byte version must go on past the NUL, where the string version stops after the a.
    EXPECT_NE(KavCHashMap_hashBytes("a\0b", 3), KavCHashMap_hashString("a"));
}

TEST(KavCHashMap, InitialBucketCounts) {
    // Pairs of requested and resulting bucket counts. 0 selects the default of 16; other requests
    // round up to a power of two, so 5 gives 8, 17 gives 32, and 16 stays.
    const size_t cases[][2] = {{0, 16}, {1, 1}, {2, 2}, {5, 8}, {16, 16}, {17, 32}, {1000, 1024}};
    for (const auto &c : cases) {
        forEachKind(c[0], [&](StringMap &m) { EXPECT_EQ(m.buckets(), c[1]) << c[0]; });
        KavCIntrusiveHashMap_t *im = KavCIntrusiveHashMap_create(0, c[0]);
        EXPECT_EQ(im->bucket_count, c[1]);
        KavCIntrusiveHashMap_destroy(im);
    }
    // No power of two that fits in size_t reaches SIZE_MAX, so creation must fail rather than wrap
    // round to a small array.
    EXPECT_EQ(KavCHashMap_create(SIZE_MAX), nullptr);
    uint32_t unknownBackend = 7;  // not a constant: the point is a value outside the enumeration
    EXPECT_EQ(KavCHashMapAuto_createWithBackend(static_cast<KavCHashMapBackend_t>(unknownBackend), 0), nullptr);
    KavCHashMapAuto_t *a = KavCHashMapAuto_create(0);
    // Creation without a named backend picks the compact one.
    EXPECT_EQ(KavCHashMapAuto_backend(a), KAV_HASH_MAP_BACKEND_COMPACT);
    KavCHashMapAuto_destroy(a);
}

TEST(KavCHashMap, GrowsAtThreeQuarters) {
    forEachKind(0, [](StringMap &m) {
        // 12 entries are exactly three quarters of 16 and still fit; the 13th passes the limit and
        // doubles the array.
        for (int i = 1; i <= 12; ++i) m.put(("k" + std::to_string(i)).c_str(), val(i));
        EXPECT_EQ(m.buckets(), 16u);
        m.put("k13", val(13));
        EXPECT_EQ(m.buckets(), 32u);
        EXPECT_EQ(m.count(), 13u);
    });
}

TEST(KavCHashMap, PutAddGetRemoveSemantics) {
    forEachKind(0, [](StringMap &m) {
        EXPECT_EQ(m.put("key", val(1)), nullptr);
        EXPECT_EQ(m.put("key", val(2)), val(1));  // replaced, old value back
        EXPECT_EQ(m.count(), 1u);
        EXPECT_EQ(m.add("key", val(3)), 0);  // a duplicate, newest first
        EXPECT_EQ(m.count(), 2u);
        EXPECT_EQ(m.get("key"), val(3));
        EXPECT_EQ(m.remove("key"), val(3));
        // Removing the duplicate uncovers the older entry, which still holds the value 2 from the
        // second put.
        EXPECT_EQ(m.get("key"), val(2));
        EXPECT_TRUE(m.contains("key"));
        EXPECT_EQ(m.remove("key"), val(2));
        EXPECT_FALSE(m.contains("key"));
        EXPECT_EQ(m.remove("key"), nullptr);
        EXPECT_EQ(m.get("absent"), nullptr);
        EXPECT_EQ(m.put("", val(9)), nullptr);  // the empty key is a key
        EXPECT_EQ(m.get(""), val(9));
        // A null key differs from the empty key above: it is refused, and lookups with it find
        // nothing.
        EXPECT_EQ(m.put(nullptr, val(1)), nullptr);
        EXPECT_EQ(m.add(nullptr, val(1)), -1);
        EXPECT_EQ(m.get(nullptr), nullptr);
        EXPECT_FALSE(m.contains(nullptr));
        EXPECT_EQ(m.remove(nullptr), nullptr);
    });
    // A null map is refused in the same way, counts as empty, and may be passed to the destroy
    // functions.
    EXPECT_EQ(KavCHashMap_put(nullptr, "a", val(1)), nullptr);
    EXPECT_EQ(KavCHashMap_add(nullptr, "a", val(1)), -1);
    EXPECT_EQ(KavCHashMap_count(nullptr), 0u);
    EXPECT_EQ(KavCCompactHashMap_count(nullptr), 0u);
    EXPECT_EQ(KavCHashMapAuto_count(nullptr), 0u);
    EXPECT_EQ(KavCHashMapAuto_get(nullptr, "a"), nullptr);
    KavCHashMap_destroy(nullptr);
    KavCCompactHashMap_destroy(nullptr);
    KavCIntrusiveHashMap_destroy(nullptr);
    KavCHashMapAuto_destroy(nullptr);
}

// The newest duplicate must stay the one found after the bucket array is
// rebuilt, by growth, by shrinking and by compact.
TEST(KavCHashMap, DuplicatesKeepTheirOrderThroughRebuilds) {
    // Starting from one bucket forces many rebuilds: the 5 duplicates and 100 fillers make 105
    // entries, more than the 96 that 128 buckets take.
    forEachKind(1, [](StringMap &m) {
        for (uintptr_t v = 1; v <= 5; ++v) ASSERT_EQ(m.add("dup", val(v)), 0);
        for (int i = 0; i < 100; ++i) m.put(("fill" + std::to_string(i)).c_str(), val(1000 + i));
        EXPECT_GE(m.buckets(), 128u);
        EXPECT_EQ(m.get("dup"), val(5));
        for (int i = 0; i < 100; ++i) m.remove(("fill" + std::to_string(i)).c_str());
        m.compact();
        EXPECT_EQ(m.buckets(), 16u);
        // Removal in the order 5, 4, 3, 2, 1 proves the whole order survived, not just the front
        // entry. The unsigned counter ends at 0, so the condition can become false.
        for (uintptr_t v = 5; v >= 1; --v) ASSERT_EQ(m.remove("dup"), val(v));
    });
}

TEST(KavCHashMap, ShrinksByHalfAndCompacts) {
    forEachKind(64, [](StringMap &m) {
        for (int i = 0; i < 17; ++i) m.put(std::to_string(i).c_str(), val(i + 1));
        EXPECT_EQ(m.buckets(), 64u);
        m.remove("0");  // 16 left: 64 >= 4 x 16
        EXPECT_EQ(m.buckets(), 32u);
        // By the same rule the next halving comes with 8 entries left, as 32 >= 4 x 8. Further
        // removals leave 16 buckets in place.
        for (int i = 1; i < 17; ++i) m.remove(std::to_string(i).c_str());
        EXPECT_EQ(m.buckets(), 16u);  // never below 16 by removal
        EXPECT_EQ(m.count(), 0u);
    });
    forEachKind(1024, [](StringMap &m) {
        for (int i = 0; i < 10; ++i) m.put(std::to_string(i).c_str(), val(i + 1));
        // Compact goes straight to the target instead of halving once: 10 entries ask for (4 x 10
        // + 2) / 3 = 14, which rounds up to 16.
        m.compact();
        EXPECT_EQ(m.buckets(), 16u);
        // Growth doubles at the 13th, 25th, 49th and 97th entry, so 100 entries end at 256
        // buckets.
        for (int i = 10; i < 100; ++i) m.put(std::to_string(i).c_str(), val(i + 1));
        m.compact();  // (4 x 100 + 2) / 3 = 134 asks for 256, what growth made: unchanged
        EXPECT_EQ(m.buckets(), 256u);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(m.get(std::to_string(i).c_str()), val(i + 1));
    });
    Chained small(4);
    small.put("a", val(1));
    small.compact();  // target 16 is not below 4: unchanged
    EXPECT_EQ(small.buckets(), 4u);
}

TEST(KavCHashMap, ForEachWalksBucketsInOrder) {
    // Three entries are just three quarters of 4, so the array does not grow and the mask 3 in the
    // callback gives the real bucket index.
    Chained m(4);
    for (const char *k : {"a", "b", "c"}) m.put(k, val(1));
    std::vector<size_t> order;
    m.forEach([](const char *k, void *, void *ud) {
        static_cast<std::vector<size_t> *>(ud)->push_back(KavCHashMap_hashString(k) & 3);
    }, &order);
    ASSERT_EQ(order.size(), 3u);
    // Equal neighbours count as sorted, so keys that share a bucket do not upset the check.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(KavCHashMap, RandomWorkloadsMatchUnorderedMap) {
    forEachKind(0, [](StringMap &m) {
        // The model holds one value per key, so the workload uses put and never add.
        std::unordered_map<std::string, uintptr_t> model;
        kavtest::Rng rng(2024);
        for (int step = 0; step < 30000; ++step) {
            // The first half draws from 2000 keys to make the map grow. The second draws from 300,
            // so entries with higher numbers are no longer touched directly but must survive later
            // rebuilds until the final comparison.
            const std::string key = "key" + std::to_string(rng.below(step < 15000 ? 2000 : 300));
            const uintptr_t v = 1 + rng.below(1000000);
            switch (rng.below(6)) {
                case 0:
                case 1: {
                    auto it = model.find(key);
                    void *old = m.put(key.c_str(), val(v));
                    // The old value is compared before the model is updated, because the iterator
                    // refers to the entry that the assignment below overwrites.
                    ASSERT_EQ(old, it == model.end() ? nullptr : val(it->second));
                    model[key] = v;
                    break;
                }
                case 2: {
                    auto it = model.find(key);
                    ASSERT_EQ(m.remove(key.c_str()), it == model.end() ? nullptr : val(it->second));
                    if (it != model.end()) model.erase(it);
                    break;
                }
                case 3:
                    // Compaction runs in about one in a hundred of these turns, so that it falls
                    // between ordinary changes without dominating them.
                    if (rng.below(100) == 0) m.compact();
                    break;
                default: {
                    auto it = model.find(key);
                    ASSERT_EQ(m.get(key.c_str()), it == model.end() ? nullptr : val(it->second));
                    ASSERT_EQ(m.contains(key.c_str()), it != model.end());
                }
            }
            ASSERT_EQ(m.count(), model.size());
            const size_t b = m.buckets();
            // A power of two has a single bit set, so b & (b - 1) is 0. Picking a bucket by mask
            // depends on this.
            ASSERT_EQ(b & (b - 1), 0u);
            // The load limit in whole numbers. With 16 buckets the right side is 51: 12 entries
            // give 48 and pass, 13 give 52 and fail. The added 3 lets no extra entry through when
            // b is a multiple of 4.
            ASSERT_LE(4 * m.count(), 3 * b + 3);
        }
        // A walk over the whole map also reveals entries that lookups would miss, such as a stale
        // one left behind by a rebuild.
        const std::map<std::string, uintptr_t> all = contents(m);
        const std::map<std::string, uintptr_t> expected(model.begin(), model.end());
        EXPECT_EQ(all, expected);
    });
}

// The handle is embedded in the item and is not its first member, so the map has to apply the
// offset given at creation to get from one to the other. The handle points at the key's bytes, so
// the item must not move and its key must not change while it is in the map.
struct Item {
    int payload;
    KavCHashHandle_t handle;
    std::string key;
};

TEST(KavCIntrusiveHashMap, KeysAreExactBytes) {
    KavCIntrusiveHashMap_t *m = KavCIntrusiveHashMap_create(offsetof(Item, handle), 0);
    // The keys are chosen to be confused easily: ab is a prefix of abc, one key is empty, and one
    // has a NUL inside that would read as a if treated as a C string.
    Item ab{1, {}, "ab"}, abc{2, {}, "abc"}, empty{3, {}, ""}, nul{4, {}, std::string("a\0b", 3)};
    for (Item *it : {&ab, &abc, &empty, &nul}) ASSERT_EQ(KavCIntrusiveHashMap_add(m, it->key.data(), it->key.size(), it), 0);
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "ab", 2), &ab);
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "abc", 3), &abc);
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "abcd", 2), &ab);  // only key_len bytes count
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "a", 1), nullptr);
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "", 0), &empty);
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "a\0b", 3), &nul);
    size_t index = 99;
    EXPECT_EQ(KavCIntrusiveHashMap_findWithIndex(m, "", 0, &index), &empty);
    // The empty key hashes to the starting value, and the mask keeps its low bits: with 16 buckets
    // the index is 5.
    EXPECT_EQ(index, 0x811C9DC5u & (m->bucket_count - 1));
    EXPECT_EQ(ab.handle.key, ab.key.data());  // the map keeps the item's own key
    EXPECT_EQ(KavCIntrusiveHashMap_remove(m, "ab", 2), &ab);
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "ab", 2), nullptr);
    EXPECT_EQ(KavCIntrusiveHashMap_count(m), 3u);
    // A null key is refused even with length 0, although the empty key with a valid pointer was
    // accepted above.
    EXPECT_EQ(KavCIntrusiveHashMap_add(m, nullptr, 0, &ab), -1);
    EXPECT_EQ(KavCIntrusiveHashMap_add(m, "x", 1, nullptr), -1);
    EXPECT_EQ(KavCIntrusiveHashMap_add(nullptr, "x", 1, &ab), -1);
    KavCIntrusiveHashMap_destroy(m);
}

TEST(KavCIntrusiveHashMap, AddAtIndexSurvivesGrowth) {
    KavCIntrusiveHashMap_t *m = KavCIntrusiveHashMap_create(offsetof(Item, handle), 2);
    // Sized once up front: the map keeps pointers to the items and their keys, and a reallocation
    // would leave them dangling.
    std::vector<Item> items(40);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].payload = static_cast<int>(i);
        items[i].key = "item" + std::to_string(i);
        size_t index = 0;
        // The search must report a bucket index even though it finds nothing, so that the
        // insertion below need not hash the key again.
        ASSERT_EQ(KavCIntrusiveHashMap_findWithIndex(m, items[i].key.data(), items[i].key.size(), &index), nullptr);
        // The index belongs to the array as it was during the search. Starting from 2 buckets,
        // some of these insertions make the array grow, and the item must still land where a later
        // find looks.
        ASSERT_EQ(KavCIntrusiveHashMap_addAtIndex(m, index, items[i].key.data(), items[i].key.size(), &items[i]), 0);
    }
    for (Item &it : items) EXPECT_EQ(KavCIntrusiveHashMap_find(m, it.key.data(), it.key.size()), &it);
    // An index that is not in the array is not trusted.
    Item stray{99, {}, "stray"};
    ASSERT_EQ(KavCIntrusiveHashMap_addAtIndex(m, SIZE_MAX, stray.key.data(), stray.key.size(), &stray), 0);
    // Being found again shows that the bucket was worked out from the key, not from the index
    // passed in.
    EXPECT_EQ(KavCIntrusiveHashMap_find(m, "stray", 5), &stray);
    int visited = 0;
    KavCIntrusiveHashMap_forEach(m, [](void *, void *ud) { ++*static_cast<int *>(ud); }, &visited);
    // The 40 items plus the stray one, each visited once.
    EXPECT_EQ(visited, 41);
    KavCIntrusiveHashMap_destroy(m);
}

TEST(KavCIntrusiveHashMap, ForEachMayFreeTheItem) {
    KavCIntrusiveHashMap_t *m = KavCIntrusiveHashMap_create(offsetof(Item, handle), 4);
    for (int i = 0; i < 20; ++i) {
        // The item is complete at its final address before the key pointer is taken, since a short
        // string may keep its bytes inside the object.
        Item *it = new Item{i, {}, "k" + std::to_string(i)};
        ASSERT_EQ(KavCIntrusiveHashMap_add(m, it->key.data(), it->key.size(), it), 0);
    }
    // Deleting the item also destroys the handle that links it, so the walk has to read the next
    // link before it calls back. Afterwards the map refers to freed items, so the one call left is
    // destroy, which must not touch them.
    KavCIntrusiveHashMap_forEach(m, [](void *item, void *) { delete static_cast<Item *>(item); }, nullptr);
    KavCIntrusiveHashMap_destroy(m);
}

}  // namespace
