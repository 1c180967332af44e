/*
 * Checks a key-value store, addressed by an owner and an item name, through its C functions. The
 * first tests pin down single rules with fixed values: replacement, separation of owners, empty
 * values, removal and refused arguments. The last one runs a long random sequence on the store and
 * a std::map side by side, then compares the two owner by owner. Tests that read values back as
 * text go through one helper, which copies the bytes out and can also tell an empty value from a
 * missing item.
 */
#include "kavCCoreLib/state/KavCStateStore.h"

#include <gtest/gtest.h>

#include "KavTestSupport.h"

#include <map>
#include <string>
#include <utility>

namespace {

// Ties the store's lifetime to the test's scope, so it is destroyed even when an ASSERT returns
// early. It holds a raw owning pointer, so a copy would destroy the same store twice.
struct Store {
    KavCStateStore_t *s = KavCStateStore_createMemory();
    ~Store() { KavCStateStore_destroy(s); }
};

std::string get(KavCStateStore_t *s, const char *owner, const char *item, bool *found = nullptr) {
    // The start value is a marker: a lookup that misses leaves len alone, while a hit overwrites
    // it. The returned pointer can't serve for this, since a stored empty value also yields null.
    // Values read through here must therefore not be exactly 12345 bytes long.
    size_t len = 12345;
    const void *p = KavCStateStore_get(s, owner, item, &len);
    if (found != nullptr) *found = len != 12345;
    return p != nullptr ? std::string(static_cast<const char *>(p), len) : std::string();
}

TEST(KavCStateStore, PutReplacesAndCounts) {
    Store st;
    ASSERT_NE(st.s, nullptr);
    EXPECT_EQ(KavCStateStore_put(st.s, "o", "i", "one", 3), KAV_OK);
    // The new value is longer than the old one, so the read below checks that both bytes and
    // length were replaced, not just the first 3 bytes.
    EXPECT_EQ(KavCStateStore_put(st.s, "o", "i", "second", 6), KAV_OK);
    EXPECT_EQ(KavCStateStore_countForOwner(st.s, "o"), 1u);
    EXPECT_EQ(get(st.s, "o", "i"), "second");
}

TEST(KavCStateStore, OwnersAreSeparateNamespaces) {
    Store st;
    KavCStateStore_put(st.s, "a", "k", "1", 1);
    KavCStateStore_put(st.s, "b", "k", "2", 1);
    EXPECT_EQ(get(st.s, "a", "k"), "1");
    EXPECT_EQ(get(st.s, "b", "k"), "2");
    EXPECT_EQ(KavCStateStore_removeAllForOwner(st.s, "a"), KAV_OK);
    EXPECT_EQ(KavCStateStore_countForOwner(st.s, "a"), 0u);
    EXPECT_EQ(get(st.s, "b", "k"), "2");
    EXPECT_EQ(KavCStateStore_removeAllForOwner(st.s, "never"), KAV_OK);
}

TEST(KavCStateStore, ZeroLengthValues) {
    Store st;
    // Null data is accepted only because the length is 0; with length 1 the same call gives
    // KAV_PARAM_ERR. The item still counts as stored.
    EXPECT_EQ(KavCStateStore_put(st.s, "o", "empty", nullptr, 0), KAV_OK);
    EXPECT_EQ(KavCStateStore_countForOwner(st.s, "o"), 1u);
    size_t len = 99;
    EXPECT_EQ(KavCStateStore_get(st.s, "o", "empty", &len), nullptr);
    EXPECT_EQ(len, 0u);
    // The previous call set len to 0, so it needs a fresh marker before the missing item is looked
    // up.
    len = 99;
    EXPECT_EQ(KavCStateStore_get(st.s, "o", "missing", &len), nullptr);
    EXPECT_EQ(len, 99u);  // untouched for a missing item
    EXPECT_EQ(KavCStateStore_get(st.s, "o", "empty", nullptr), nullptr);
}

TEST(KavCStateStore, RemoveKeepsTheOwnerKnown) {
    Store st;
    KavCStateStore_put(st.s, "o", "a", "x", 1);
    // Removing something that isn't there, whether the item or the whole owner is unknown, counts
    // as success, so callers need no lookup first.
    EXPECT_EQ(KavCStateStore_remove(st.s, "o", "unknown"), KAV_OK);
    EXPECT_EQ(KavCStateStore_remove(st.s, "nobody", "a"), KAV_OK);
    EXPECT_EQ(KavCStateStore_remove(st.s, "o", "a"), KAV_OK);
    EXPECT_EQ(KavCStateStore_countForOwner(st.s, "o"), 0u);
    EXPECT_EQ(KavCStateStore_put(st.s, "o", "a", "y", 1), KAV_OK);
    EXPECT_EQ(get(st.s, "o", "a"), "y");
}

TEST(KavCStateStore, FrontsCheckTheirArguments) {
    Store st;
    EXPECT_EQ(KavCStateStore_put(nullptr, "o", "i", "x", 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_put(st.s, nullptr, "i", "x", 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_put(st.s, "o", nullptr, "x", 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_put(st.s, "o", "i", nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_get(nullptr, "o", "i", nullptr), nullptr);
    EXPECT_EQ(KavCStateStore_get(st.s, nullptr, "i", nullptr), nullptr);
    EXPECT_EQ(KavCStateStore_remove(st.s, "o", nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_removeAllForOwner(nullptr, "o"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_countForOwner(nullptr, "o"), 0u);
    KavCStateStore_forEach(st.s, "o", nullptr, nullptr);
    KavCStateStore_destroy(nullptr);
    // A store whose table lacks an operation is refused, not called.
    kav_c_state_store_vtbl empty = {};
    // The table is zeroed, so each operation pointer in it is null, and the fronts must test the
    // pointer before calling through it.
    KavCStateStore_t bare = {&empty};
    EXPECT_EQ(KavCStateStore_put(&bare, "o", "i", "x", 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_get(&bare, "o", "i", nullptr), nullptr);
    EXPECT_EQ(KavCStateStore_remove(&bare, "o", "i"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStateStore_countForOwner(&bare, "o"), 0u);
    // This object lives on the stack, so destroy must not free it by itself when the table has no
    // operation for that.
    KavCStateStore_destroy(&bare);
}

// Random operations against a std::map model, with a small bucket count so
// the maps grow and shrink.
TEST(KavCStateStore, AgreesWithAModel) {
    KavCStateStore_t *s = KavCStateStoreMemory_create(1);
    ASSERT_NE(s, nullptr);
    std::map<std::pair<std::string, std::string>, std::string> model;
    kavtest::Rng rng(42);
    for (int step = 0; step < 20000; ++step) {
        // Few distinct names (5 owners with 40 items each, 200 pairs) over 20000 steps make
        // replacements, removals and re-insertions of the same pair frequent.
        const std::string owner = "o" + std::to_string(rng.below(5));
        const std::string item = "i" + std::to_string(rng.below(40));
        switch (rng.below(10)) {
            case 0:
                ASSERT_EQ(KavCStateStore_remove(s, owner.c_str(), item.c_str()), KAV_OK);
                model.erase({owner, item});
                break;
            case 1:
                // A full wipe happens on about 1 step in 200 (1/10 times 1/20), which leaves an
                // owner's map time to fill up again in between.
                if (rng.below(20) == 0) {
                    ASSERT_EQ(KavCStateStore_removeAllForOwner(s, owner.c_str()), KAV_OK);
                    for (auto it = model.begin(); it != model.end();) {
                        // erase returns the iterator after the removed entry; stepping on from the
                        // erased one would be undefined.
                        it = it->first.first == owner ? model.erase(it) : std::next(it);
                    }
                }
                break;
            default: {
                // The length may be 0 and the random bytes may include zeros, so values are always
                // handled with an explicit length, never as C strings.
                std::string value(rng.below(20), '\0');
                rng.fill(value.data(), value.size());
                ASSERT_EQ(KavCStateStore_put(s, owner.c_str(), item.c_str(), value.data(), value.size()), KAV_OK);
                model[{owner, item}] = value;
            }
        }
    }
    for (int o = 0; o < 5; ++o) {
        const std::string owner = "o" + std::to_string(o);
        std::map<std::string, std::string> seen;
        KavCStateStore_forEach(
            s, owner.c_str(),
            [](const char *key, const void *data, size_t len, void *ud) {
                (*static_cast<std::map<std::string, std::string> *>(ud))[key] =
                    len != 0 ? std::string(static_cast<const char *>(data), len) : std::string();
            },
            &seen);
        std::map<std::string, std::string> want;
        for (const auto &[k, v] : model) {
            if (k.first == owner) want[k.second] = v;
        }
        // Both maps sort by key, so the order in which the store visits its items doesn't matter.
        EXPECT_EQ(seen, want);
        EXPECT_EQ(KavCStateStore_countForOwner(s, owner.c_str()), want.size());
        for (const auto &[k, v] : want) {
            // An empty result matches an empty expected value even if the item is missing, so
            // found is checked as well.
            bool found = false;
            EXPECT_EQ(get(s, owner.c_str(), k.c_str(), &found), v);
            EXPECT_TRUE(found);
        }
    }
    KavCStateStore_destroy(s);
}

}  // namespace
