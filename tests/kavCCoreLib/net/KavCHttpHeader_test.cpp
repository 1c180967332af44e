/*
 * Checks a singly linked header list that grows at its head, so adding A and then B reads back as
 * B, A; a null key or list is refused with -1, and freeing resets the head to null.
 */
#include "kavCCoreLib/net/KavCHttpHeader.h"

#include <gtest/gtest.h>

TEST(KavCHttpHeader, PushesAtTheHead) {
    KavCHttpHeader_t *head = nullptr;
    ASSERT_EQ(KavCHttpHeader_addHeader(&head, "A", "1"), 0);
    ASSERT_EQ(KavCHttpHeader_addHeader(&head, "B", "2"), 0);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->key, "B");
    ASSERT_NE(head->next, nullptr);
    EXPECT_STREQ(head->next->key, "A");
    EXPECT_STREQ(head->next->value, "1");
    EXPECT_EQ(head->next->next, nullptr);
    EXPECT_EQ(KavCHttpHeader_addHeader(&head, nullptr, "x"), -1);
    EXPECT_EQ(KavCHttpHeader_addHeader(nullptr, "k", "x"), -1);
    KavCHttpHeader_free(&head);
    EXPECT_EQ(head, nullptr);
    KavCHttpHeader_free(nullptr);
}
