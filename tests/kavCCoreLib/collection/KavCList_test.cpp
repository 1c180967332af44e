/*
 * Checks a list of fixed-size items that is driven through function pointers in its own record,
 * with the record passed as the first argument. The tests look into the private part for the
 * allocated size, so they fix the exact growth and shrink steps as well as the contents. Items are
 * copied in by value, including items that already live in the list's own storage. Printing is
 * checked through captured standard output, and indexes out of range end the process, so those
 * calls run as death tests.
 */
#include "kavCCoreLib/collection/KavCList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#if !defined(_WIN32)
#include <unistd.h>
#endif
#include <vector>

#include "KavTestSupport.h"

namespace {

// Counted in items, not bytes. The private part must exist, so this cannot be called after free,
// which sets priv to null.
int allocSize(KavCList *l) { return static_cast<CList_priv_ *>(l->priv)->alloc_size; }

// Reads every slot as an int, so the list must have been made with sizeof(int).
std::vector<int> items(KavCList *l) {
    std::vector<int> out;
    for (int i = 0; i < l->count(l); ++i) out.push_back(*static_cast<int *>(l->at(l, i)));
    return out;
}

TEST(KavCList, GrowsByDoublingAndShrinksByHalf) {
    KavCList *l = KavCList_init(sizeof(int));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(allocSize(l), 0);
    std::vector<int> sizes;
    for (int v = 0; v < 8; ++v) {
        l->add(l, &v);
        sizes.push_back(allocSize(l));
    }
    // The first add allocates 2 slots; the third finds them full and makes 4, the fifth makes 8.
    EXPECT_EQ(sizes, (std::vector<int>{2, 2, 4, 4, 8, 8, 8, 8}));
    while (l->count(l) > 2) l->remove(l, 0);
    EXPECT_EQ(allocSize(l), 4);  // 3 x 2 < 8
    // One item is left and 3 x 1 < 4, so the storage halves again.
    l->remove(l, 0);
    EXPECT_EQ(allocSize(l), 2);
    // Removing the last item keeps the 2 slots; the clear below is what releases them.
    l->remove(l, 0);
    EXPECT_EQ(allocSize(l), 2);
    EXPECT_EQ(l->count(l), 0);
    l->clear(l);
    EXPECT_EQ(allocSize(l), 0);
    l->free(l);
}

TEST(KavCList, InsertReplaceRemoveAndSearch) {
    KavCList *l = KavCList_init(sizeof(int));
    for (int v : {10, 20, 30}) l->add(l, &v);
    int x = 5;
    l->insert(l, &x, 0);
    x = 25;
    l->insert(l, &x, 3);
    x = 40;
    // An index equal to the count is valid and appends.
    l->insert(l, &x, l->count(l));
    EXPECT_EQ(items(l), (std::vector<int>{5, 10, 20, 25, 30, 40}));
    x = 20;
    // Overwrites the 30, so that 20 stands at both 2 and 4 and the two searches must give
    // different answers.
    l->replace(l, &x, 4);
    EXPECT_EQ(l->firstIndex(l, &x), 2);
    EXPECT_EQ(l->lastIndex(l, &x), 4);
    x = 99;
    EXPECT_EQ(l->firstIndex(l, &x), -1);
    EXPECT_EQ(l->lastIndex(l, &x), -1);
    l->remove(l, 1);
    EXPECT_EQ(items(l), (std::vector<int>{5, 20, 25, 20, 40}));
    EXPECT_EQ(l->realloc(l, 100), 1);
    EXPECT_EQ(allocSize(l), 100);
    EXPECT_EQ(items(l), (std::vector<int>{5, 20, 25, 20, 40}));
    l->free(l);
}

// An item of the list itself may be added again, also when that makes the
// storage move; inserting in front of it shifts it first.
TEST(KavCList, AddsAndInsertsItsOwnItems) {
    KavCList *l = KavCList_init(sizeof(int));
    for (int v : {1, 2}) l->add(l, &v);
    ASSERT_EQ(allocSize(l), 2);
    l->add(l, l->at(l, 0));  // full: grows while the source is inside
    EXPECT_EQ(items(l), (std::vector<int>{1, 2, 1}));
    // Opening slot 0 moves the source from 1 to 2. Reading slot 1 after the shift would insert 1
    // instead of 2.
    l->insert(l, l->at(l, 1), 0);  // behind the insertion point
    EXPECT_EQ(items(l), (std::vector<int>{2, 1, 2, 1}));
    l->insert(l, l->at(l, 1), 2);  // full again, source ahead of the point
    EXPECT_EQ(items(l), (std::vector<int>{2, 1, 1, 2, 1}));
    // The source value 2 moves from slot 3 to 4; slot 3 then holds 1, which would be the wrong
    // copy.
    l->insert(l, l->at(l, 3), 1);  // room left, source behind the point
    EXPECT_EQ(items(l), (std::vector<int>{2, 2, 1, 1, 2, 1}));
    l->free(l);
}

TEST(KavCList, ReallocZeroAndOwnRecord) {
    KavCList own;
    ASSERT_EQ(KavCList_initadept(&own, sizeof(double)), &own);
    // A size of zero has two meanings for an empty list, depending on whether it has storage, so
    // the order of these two calls matters.
    EXPECT_EQ(own.realloc(&own, 0), 1);  // no storage yet: 2 items
    EXPECT_EQ(allocSize(&own), 2);
    EXPECT_EQ(own.realloc(&own, 0), 1);  // empty with storage: freed
    EXPECT_EQ(allocSize(&own), 0);
    const double d = 2.5;
    own.add(&own, &d);
    EXPECT_EQ(*static_cast<double *>(own.at(&own, 0)), 2.5);
    own.free(&own);  // the record is the caller's and stays
    EXPECT_EQ(own.priv, nullptr);
}

TEST(KavCList, PrintFormatsItems) {
    KavCList *l = KavCList_init(sizeof(int));
    for (int v : {1, -2, 3}) l->add(l, &v);
    KavCList *s = KavCList_init(8);
    // Each array fills one 8-byte item, terminator included, which lets the items be printed as
    // strings.
    const char a[8] = "alpha", b[8] = "beta";
    s->add(s, a);
    s->add(s, b);
    std::string text;
    {
        kavtest::CaptureFd out(1);
        l->print(l, 2, "int");
        // Asking for 5 of 3 items prints all three; the string list below likewise stops at 2 of
        // 9.
        l->print(l, 5, "long");
        l->print(l, 3, "float");
        s->print(s, 9, "string");
        l->print(l, 0, "int");
        text = out.text();
    }
    EXPECT_EQ(text,
              "\nCList: count = 3  item_size = 4  alloc_size = 4 \n1  -2  \n\n"
              "\nCList: count = 3  item_size = 4  alloc_size = 4 \n1  -2  3  \n\n"
              "\nCList: count = 3  item_size = 4  alloc_size = 4 \nUnknown type.\n\n"
              "\nCList: count = 2  item_size = 8  alloc_size = 2 \nalpha\nbeta\n\n\n"
              "\nCList: count = 3  item_size = 4  alloc_size = 4 \n\n\n");
    l->free(l);
    s->free(s);
}

#if !defined(_WIN32)
// The message goes to the console log (standard output); the child sends it
// to standard error, unbuffered, where the death test looks.
#define EXPECT_LOGGED_DEATH(stmt, text)             \
    EXPECT_DEATH(                                  \
        {                                          \
            std::setvbuf(stdout, nullptr, _IONBF, 0); \
            dup2(2, 1);                            \
            stmt;                                  \
        },                                         \
        text)

TEST(KavCListDeathTest, IndexOutsideTheRangeEndsTheProgram) {
    KavCList *l = KavCList_init(sizeof(int));
    int v = 1;
    l->add(l, &v);
    // The statement runs in a child process, so the parent's list still holds one item for each
    // later check. The messages give the count first, then the index.
    EXPECT_LOGGED_DEATH(l->at(l, 1), "CList: ERROR! Get position outside range - 1; n - 1.");
    // With one item, inserting at 0 or 1 would be allowed, so this goes well past the append
    // position.
    EXPECT_LOGGED_DEATH(l->insert(l, &v, 3), "CList: ERROR! Insert position outside range - 1; n - 3.");
    EXPECT_LOGGED_DEATH(l->remove(l, -1), "CList: ERROR! Remove position outside range - 1; n - -1.");
    EXPECT_LOGGED_DEATH(l->replace(l, &v, 1), "CList: ERROR! Replace position outside range - 1; n - 1.");
    // Size zero is refused while items are stored, unlike on the empty list above.
    EXPECT_LOGGED_DEATH(l->realloc(l, 0), "CList: ERROR! Can not realloc to '0' size - count is '1'");
    l->free(l);
}
#endif

}  // namespace
