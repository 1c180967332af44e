/*
 * Checks the portable side of the environment functions: variables, facts about the machine and
 * the adapter address. Results go into buffers owned by the caller, so many cases probe the exact
 * size at which a text and its NUL fit. Facts that differ between machines are checked only for
 * plausibility or against each other. The variables set here stay in the process, so the tests use
 * names of their own.
 */
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KavCEnvironment, GetSetHasAndCapacities) {
    ASSERT_EQ(KavCEnvironment_set("KAV_TEST_TEN", "0123456789"), KAV_OK);
    char buf[64];
    // Ten digits need 11 bytes with the NUL, so 10 fails and 11 is the smallest size that works.
    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_TEN", buf, 10), KAV_MEM_BUFFER_ERR);
    ASSERT_EQ(KavCEnvironment_get("KAV_TEST_TEN", buf, 11), KAV_OK);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_TRUE(KavCEnvironment_has("KAV_TEST_TEN"));

    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_SURELY_NOT_SET", buf, sizeof buf), KAV_NONEXIST_ERR);
    EXPECT_FALSE(KavCEnvironment_has("KAV_TEST_SURELY_NOT_SET"));
    ASSERT_EQ(KavCEnvironment_getDefault("KAV_TEST_SURELY_NOT_SET", "fallback", buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, "fallback");
    // "fallback" has 8 letters and needs 9 bytes; the default obeys the same limit as a stored
    // value.
    EXPECT_EQ(KavCEnvironment_getDefault("KAV_TEST_SURELY_NOT_SET", "fallback", buf, 8), KAV_MEM_BUFFER_ERR);
    ASSERT_EQ(KavCEnvironment_getDefault("KAV_TEST_TEN", "fallback", buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, "0123456789");

    EXPECT_EQ(KavCEnvironment_get(nullptr, buf, sizeof buf), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_TEN", nullptr, 5), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_TEN", buf, 0), KAV_PARAM_ERR);
    // The default must not be null even though the variable is set and the default would not be
    // used.
    EXPECT_EQ(KavCEnvironment_getDefault("KAV_TEST_TEN", nullptr, buf, sizeof buf), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEnvironment_set(nullptr, "x"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEnvironment_set("KAV_TEST_TEN", nullptr), KAV_PARAM_ERR);
    EXPECT_FALSE(KavCEnvironment_has(nullptr));
}

TEST(KavCEnvironment, Utf8ValuesRoundTrip) {
    const char *value = "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";  // Jürgen 日本 😀
    ASSERT_EQ(KavCEnvironment_set("KAV_TEST_UTF8", value), KAV_OK);
    char buf[64];
    ASSERT_EQ(KavCEnvironment_get("KAV_TEST_UTF8", buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, value);
    // Sizes count bytes, not characters: these 11 characters take 19 bytes, so 19 is one short and
    // 20 fits.
    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_UTF8", buf, std::strlen(value)), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_UTF8", buf, std::strlen(value) + 1), KAV_OK);
}

TEST(KavCEnvironment, EmptyValueIsAnEmptyText) {
    ASSERT_EQ(KavCEnvironment_set("KAV_TEST_EMPTY", ""), KAV_OK);
    // Filled beforehand, so an empty result shows that the call really wrote it.
    char buf[8] = "junk";
    EXPECT_EQ(KavCEnvironment_get("KAV_TEST_EMPTY", buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, "");
    // Set but empty differs from not set, which gives KAV_NONEXIST_ERR above.
    EXPECT_TRUE(KavCEnvironment_has("KAV_TEST_EMPTY"));
}

TEST(KavCEnvironment, ConcurrentReadersAndWriters) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            char buf[32];
            // Each thread has its own variable, so it must read back exactly what it wrote last;
            // what the threads share is the environment underneath.
            const std::string name = "KAV_TEST_THREAD_" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                const std::string v = std::to_string(i);
                // A failing ASSERT leaves only this lambda, ending its thread early while the
                // others run on.
                ASSERT_EQ(KavCEnvironment_set(name.c_str(), v.c_str()), KAV_OK);
                ASSERT_EQ(KavCEnvironment_get(name.c_str(), buf, sizeof buf), KAV_OK);
                ASSERT_EQ(v, buf);
            }
        });
    // Needed before the vector goes: destroying a thread that is still joinable ends the program.
    for (std::thread &t : threads) t.join();
}

TEST(KavCEnvironment, MachineFacts) {
    char buf[256];
    // One byte holds just the NUL, so no name can fit.
    EXPECT_EQ(KavCEnvironment_osName(buf, 1), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCEnvironment_osName(nullptr, 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCEnvironment_osName(buf, 0), KAV_PARAM_ERR);
    ASSERT_EQ(KavCEnvironment_osName(buf, sizeof buf), KAV_OK);
    EXPECT_GT(std::strlen(buf), 0u);
    ASSERT_EQ(KavCEnvironment_osVersion(buf, sizeof buf), KAV_OK);
    EXPECT_GT(std::strlen(buf), 0u);
    ASSERT_EQ(KavCEnvironment_osArchitecture(buf, sizeof buf), KAV_OK);
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_STREQ(buf, "x86_64");
#endif
    ASSERT_EQ(KavCEnvironment_nodeName(buf, sizeof buf), KAV_OK);
    EXPECT_GT(std::strlen(buf), 0u);

    const unsigned logical = KavCEnvironment_processorCount();
    EXPECT_GE(logical, 1u);
    // The machine's processors; the standard library may count only those
    // this process may run on (wine does, under taskset), never more.
    const unsigned hw = std::thread::hardware_concurrency();
    // The standard library returns 0 when it cannot tell, and then there is nothing to compare.
    if (hw != 0) {
        EXPECT_GE(logical, hw);
    }
    const unsigned cores = KavCEnvironment_coreCount();
    EXPECT_GE(cores, 1u);
    // A core runs one or more logical processors, so there cannot be more cores than those.
    EXPECT_LE(cores, logical);
    const uint64_t total = KavCEnvironment_memoryTotal(), avail = KavCEnvironment_memoryAvailable();
    EXPECT_GT(total, 16u * 1024 * 1024);
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, total);
}

TEST(KavCEnvironment, NodeId) {
    // Six pairs of digits and five colons make 17 characters, plus the NUL.
    char buf[18];
    EXPECT_EQ(KavCEnvironment_nodeIdString(buf, 17), KAV_MEM_BUFFER_ERR);
    // A null buffer counts as too small here, while osName reports KAV_PARAM_ERR for it.
    EXPECT_EQ(KavCEnvironment_nodeIdString(nullptr, 18), KAV_MEM_BUFFER_ERR);
    KavCEnvironmentNodeId_t id;
    const kav_c_status_t st = KavCEnvironment_nodeId(id);
    // The two size checks above come first, so they also run on a machine where the rest is
    // skipped.
    if (st == KAV_NONEXIST_ERR) GTEST_SKIP() << "no adapter with a 6-byte address here";
    ASSERT_EQ(st, KAV_OK);
    ASSERT_EQ(KavCEnvironment_nodeIdString(buf, sizeof buf), KAV_OK);
    char expected[18];
    // Two lower-case digits for each byte, padded with zero: 10 becomes "0a".
    std::snprintf(expected, sizeof expected, "%02x:%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4], id[5]);
    EXPECT_STREQ(buf, expected);
}

}  // namespace
