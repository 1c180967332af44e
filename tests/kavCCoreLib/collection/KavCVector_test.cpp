/*
 * Checks a growable vector of fixed-size elements whose calls report failure through a null
 * pointer, a zero or false and leave the program running. The first tests fix the capacity rules,
 * the valid index range of each operation and the handling of null arguments. Another passes
 * pointers into the vector's own storage, which growth or shifting would otherwise invalidate. The
 * last applies the same random operations to the vector and to std::vector and compares them.
 */
#include "kavCCoreLib/collection/KavCVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KavTestSupport.h"

namespace {

TEST(KavCVector, CapacityRules) {
    KavCVector_t *v = KavCVector_createWithCapacity(sizeof(int), 0);
    ASSERT_NE(v, nullptr);
    // A requested capacity of zero becomes 8.
    EXPECT_EQ(KavCVector_capacity(v), 8u);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(KavCVector_pushBack(v, &i));
    EXPECT_EQ(KavCVector_capacity(v), 16u);
    EXPECT_TRUE(KavCVector_reserve(v, 20));
    // Growth takes the larger of twice the capacity and the request: 2 x 16 = 32 covers 20 here,
    // while below 2 x 16 is less than 100, so exactly 100 is taken.
    EXPECT_EQ(KavCVector_capacity(v), 32u);
    EXPECT_TRUE(KavCVector_reserve(v, 10));
    EXPECT_EQ(KavCVector_capacity(v), 32u);
    // Takes the address of the pointer so that it can set the caller's variable to null.
    KavCVector_destroy(&v);
    EXPECT_EQ(v, nullptr);

    v = KavCVector_createWithCapacity(sizeof(int), 16);
    EXPECT_TRUE(KavCVector_reserve(v, 100));
    EXPECT_EQ(KavCVector_capacity(v), 100u);
    EXPECT_FALSE(KavCVector_reserve(v, SIZE_MAX));  // bytes would not fit a size_t
    // A refused reserve leaves the vector as it was.
    EXPECT_EQ(KavCVector_capacity(v), 100u);
    KavCVector_destroy(&v);

    EXPECT_EQ(KavCVector_create(0), nullptr);
    // Sixteen bytes times SIZE_MAX / 8 is about twice what a size_t holds, so the byte count is
    // checked before allocating.
    EXPECT_EQ(KavCVector_createWithCapacity(16, SIZE_MAX / 8), nullptr);
    KavCVector_destroy(nullptr);
    EXPECT_EQ(KavCVector_size(nullptr), 0u);
    EXPECT_EQ(KavCVector_capacity(nullptr), 0u);
    EXPECT_FALSE(KavCVector_reserve(nullptr, 1));
}

TEST(KavCVector, InsertPopRemoveAt) {
    KavCVector_t *v = KavCVector_create(sizeof(int));
    EXPECT_EQ(KavCVector_data(v), nullptr);  // storage exists, but the vector is empty
    EXPECT_NE(v->data, nullptr);
    int x = 1;
    EXPECT_TRUE(KavCVector_insert(v, 0, &x));
    x = 3;
    EXPECT_TRUE(KavCVector_insert(v, 1, &x));  // at size: appends
    EXPECT_FALSE(KavCVector_insert(v, 3, &x));  // past size
    x = 2;
    // Moves the 3 up to index 2, giving 1, 2, 3.
    EXPECT_TRUE(KavCVector_insert(v, 1, &x));
    EXPECT_EQ(*static_cast<int *>(KavCVector_at(v, 0)), 1);
    EXPECT_EQ(*static_cast<int *>(KavCVector_at(v, 1)), 2);
    EXPECT_EQ(*static_cast<int *>(KavCVector_at(v, 2)), 3);
    EXPECT_EQ(KavCVector_at(v, 3), nullptr);
    EXPECT_EQ(KavCVector_data(v), v->data);
    EXPECT_FALSE(KavCVector_remove(v, 3));
    // Leaves 2, 3. The first pop returns 3, the second discards 2 because no output is given, and
    // the third finds the vector empty.
    EXPECT_TRUE(KavCVector_remove(v, 0));
    int out = 0;
    EXPECT_TRUE(KavCVector_popBack(v, &out));
    EXPECT_EQ(out, 3);
    EXPECT_TRUE(KavCVector_popBack(v, nullptr));
    EXPECT_FALSE(KavCVector_popBack(v, &out));
    EXPECT_FALSE(KavCVector_pushBack(v, nullptr));
    EXPECT_FALSE(KavCVector_pushBack(nullptr, &x));
    KavCVector_clear(v);
    EXPECT_EQ(KavCVector_size(v), 0u);
    KavCVector_destroy(&v);
}

TEST(KavCVector, ElementFromItselfSurvivesGrowth) {
    KavCVector_t *v = KavCVector_createWithCapacity(sizeof(uint64_t), 1);
    uint64_t a = 7;
    ASSERT_TRUE(KavCVector_pushBack(v, &a));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(KavCVector_pushBack(v, KavCVector_at(v, 0)));  // grows each time it is full
    ASSERT_TRUE(KavCVector_insert(v, 0, KavCVector_at(v, 3)));
    // All elements so far are 7; a different value at the end makes a wrong copy visible.
    a = 9;
    ASSERT_TRUE(KavCVector_pushBack(v, &a));
    // The 9 moves from index 8 to 9 during the shift, and index 8 then holds a 7. A read after the
    // shift would insert that 7 at index 1.
    ASSERT_TRUE(KavCVector_insert(v, 1, KavCVector_at(v, 8)));  // behind the insertion point
    std::vector<uint64_t> got;
    for (size_t i = 0; i < KavCVector_size(v); ++i) got.push_back(*static_cast<uint64_t *>(KavCVector_at(v, i)));
    EXPECT_EQ(got, (std::vector<uint64_t>{7, 9, 7, 7, 7, 7, 7, 7, 7, 9}));
    KavCVector_destroy(&v);
}

TEST(KavCVector, RandomOperationsMatchStdVector) {
    KavCVector_t *v = KavCVector_create(sizeof(uint32_t));
    std::vector<uint32_t> model;
    kavtest::Rng rng(55);
    for (int step = 0; step < 20000; ++step) {
        const uint32_t x = static_cast<uint32_t>(rng.next());
        switch (rng.below(4)) {
            case 0: ASSERT_TRUE(KavCVector_pushBack(v, &x)); model.push_back(x); break;
            case 1: {
                // The extra one lets the index equal the size, so appending through insert is
                // covered too.
                const size_t at = rng.below(model.size() + 1);
                ASSERT_TRUE(KavCVector_insert(v, at, &x));
                model.insert(model.begin() + static_cast<ptrdiff_t>(at), x);
                break;
            }
            case 2:
                if (!model.empty()) {
                    const size_t at = rng.below(model.size());
                    ASSERT_TRUE(KavCVector_remove(v, at));
                    model.erase(model.begin() + static_cast<ptrdiff_t>(at));
                }
                break;
            default: {
                uint32_t out;
                // Popping must succeed exactly when the model has an element; out is unset
                // otherwise, so it is read only in that case.
                ASSERT_EQ(KavCVector_popBack(v, &out), !model.empty());
                if (!model.empty()) {
                    ASSERT_EQ(out, model.back());
                    model.pop_back();
                }
            }
        }
        ASSERT_EQ(KavCVector_size(v), model.size());
    }
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(*static_cast<uint32_t *>(KavCVector_at(v, i)), model[i]);
    KavCVector_destroy(&v);
}

}  // namespace
