/*
 * Checks a doubly linked list whose insert calls hand back raw payload memory, which the tests
 * fill with ints and read back. One helper walks from the head and one from the tail, and both
 * return the values in head-to-tail order, so a single expected vector checks both link
 * directions. Nodes taken out with remove are freed by the test itself, while clear handles those
 * still linked. Fixed scenarios cover the ends, null arguments and refused sizes, and a long
 * random run is compared with std::list.
 */
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Twelve bytes, not a multiple of eight, so lists made with sizeof(Payload) also go through the
// size rounding.
struct Payload {
    int value;
    char pad[8];
};

std::vector<int> forward(const KavCLinkList_t *ll) {
    std::vector<int> out;
    for (void *n = _KavCLinkList_get_head(ll); n; n = _KavCLinkList_get_next(ll, n)) out.push_back(static_cast<Payload *>(n)->value);
    return out;
}

std::vector<int> backward(const KavCLinkList_t *ll) {
    std::vector<int> out;
    // Each value goes in at the front because the walk runs in reverse: visiting 3, 2, 1 yields
    // {1, 2, 3}.
    for (void *n = _KavCLinkList_get_tail(ll); n; n = _KavCLinkList_get_prev(ll, n)) out.insert(out.begin(), static_cast<Payload *>(n)->value);
    return out;
}

TEST(KavCLinkList, PayloadRoundsToEightAndEndsBehave) {
    KavCLinkList_t ll;
    _kavCLinkList_init(&ll, 12);
    EXPECT_EQ(ll.n_size, 16u);
    EXPECT_TRUE(_KavCLinkList_is_empty(&ll));
    auto *only = static_cast<Payload *>(_KavCLinkList_ins_tail(&ll));
    ASSERT_NE(only, nullptr);
    only->value = 1;
    EXPECT_EQ(_KavCLinkList_get_len(&ll), 1u);
    _KavCLinkList_remove(&ll, only);
    kav_mem_free(only);
    // Taking out the sole node has to reset both ends, not just the one it was inserted at.
    EXPECT_EQ(ll.head, nullptr);
    EXPECT_EQ(ll.tail, nullptr);
    EXPECT_EQ(ll.count, 0u);

    EXPECT_TRUE(_KavCLinkList_is_empty(nullptr));
    EXPECT_EQ(_KavCLinkList_get_len(nullptr), 0u);
    EXPECT_EQ(_KavCLinkList_get_head(nullptr), nullptr);
    EXPECT_EQ(_KavCLinkList_get_tail(nullptr), nullptr);
    EXPECT_EQ(_KavCLinkList_ins_prev(&ll, nullptr), nullptr);
    EXPECT_EQ(_KavCLinkList_ins_head(nullptr), nullptr);

    _kavCLinkList_init(&ll, 0xFFFFFFFFu);  // cannot be rounded: refuses nodes
    // The next multiple of eight would be 0x100000000, which does not fit 32 bits.
    EXPECT_EQ(_KavCLinkList_ins_tail(&ll), nullptr);
    EXPECT_EQ(ll.count, 0u);
}

TEST(KavCLinkList, InsertAndRemoveEverywhere) {
    KavCLinkList_t ll;
    _kavCLinkList_init(&ll, sizeof(Payload));
    auto add = [&](void *n, int v) {
        static_cast<Payload *>(n)->value = v;
        return static_cast<Payload *>(n);
    };
    Payload *two = add(_KavCLinkList_ins_tail(&ll), 2);
    add(_KavCLinkList_ins_head(&ll), 1);
    Payload *four = add(_KavCLinkList_ins_tail(&ll), 4);
    // The list grows as 2, then 1 2, then 1 2 4, then 1 2 3 4.
    add(_KavCLinkList_ins_prev(&ll, four), 3);
    Payload *zero = add(_KavCLinkList_ins_prev(&ll, ll.head), 0);  // before the head: the new head
    EXPECT_EQ(static_cast<void *>(ll.head), static_cast<void *>(zero));
    EXPECT_EQ(forward(&ll), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(backward(&ll), (std::vector<int>{0, 1, 2, 3, 4}));

    _KavCLinkList_remove(&ll, four);  // the tail: its predecessor becomes the tail
    kav_mem_free(four);
    EXPECT_EQ(static_cast<Payload *>(_KavCLinkList_get_tail(&ll))->value, 3);
    // By now this node sits between 1 and 3, so both neighbours need relinking; the removal after
    // it takes the head.
    _KavCLinkList_remove(&ll, two);
    kav_mem_free(two);
    _KavCLinkList_remove(&ll, zero);
    kav_mem_free(zero);
    EXPECT_EQ(forward(&ll), (std::vector<int>{1, 3}));
    EXPECT_EQ(backward(&ll), (std::vector<int>{1, 3}));
    EXPECT_EQ(_KavCLinkList_get_len(&ll), 2u);
    _KavCLinkList_clear(&ll);
    EXPECT_TRUE(_KavCLinkList_is_empty(&ll));
    EXPECT_EQ(_KavCLinkList_get_len(&ll), 0u);
}

TEST(KavCLinkList, RandomOperationsMatchStdList) {
    KavCLinkList_t ll;
    _kavCLinkList_init(&ll, sizeof(Payload));
    std::list<int> model;
    kavtest::Rng rng(4);
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        // Values 0 to 2 insert and 3 and 4 remove. On an empty list 2, 3 and 4 do nothing.
        const uint64_t op = rng.below(5);
        if (op == 0) {
            static_cast<Payload *>(_KavCLinkList_ins_head(&ll))->value = next;
            model.push_front(next++);
        } else if (op == 1) {
            static_cast<Payload *>(_KavCLinkList_ins_tail(&ll))->value = next;
            model.push_back(next++);
        } else if (!model.empty()) {
            const size_t at = rng.below(model.size());
            void *n = _KavCLinkList_get_head(&ll);
            auto it = model.begin();
            // Node and iterator advance together, so both stand at index at when the operation is
            // applied.
            for (size_t i = 0; i < at; ++i, ++it) n = _KavCLinkList_get_next(&ll, n);
            if (op == 2) {
                static_cast<Payload *>(_KavCLinkList_ins_prev(&ll, n))->value = next;
                model.insert(it, next++);
            } else {
                _KavCLinkList_remove(&ll, n);
                kav_mem_free(n);
                model.erase(it);
            }
        }
        ASSERT_EQ(_KavCLinkList_get_len(&ll), model.size());
    }
    // The loop compares lengths alone; order and both link directions are checked here.
    EXPECT_EQ(forward(&ll), std::vector<int>(model.begin(), model.end()));
    EXPECT_EQ(backward(&ll), std::vector<int>(model.begin(), model.end()));
    _KavCLinkList_clear(&ll);
}

}  // namespace
