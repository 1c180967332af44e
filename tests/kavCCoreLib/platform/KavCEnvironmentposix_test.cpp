#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KavTestSupport.h"

namespace {

std::string command(const std::string &cmd) {
    std::string out;
    EXPECT_TRUE(kavtest::runCommand(cmd, "", &out)) << cmd;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The stock tools describe the same machine.
TEST(KavCEnvironmentPosix, AgreesWithStockTools) {
    char buf[256];
    ASSERT_EQ(KavCEnvironment_osName(buf, sizeof buf), KAV_OK);
    EXPECT_EQ(buf, command("uname -s"));
    ASSERT_EQ(KavCEnvironment_osVersion(buf, sizeof buf), KAV_OK);
    EXPECT_EQ(buf, command("uname -r"));
    ASSERT_EQ(KavCEnvironment_nodeName(buf, sizeof buf), KAV_OK);
    EXPECT_EQ(buf, command("uname -n"));
    EXPECT_EQ(std::to_string(KavCEnvironment_processorCount()), command("getconf _NPROCESSORS_ONLN"));
    const uint64_t memKb = std::strtoull(command("awk '/^MemTotal:/ {print $2}' /proc/meminfo").c_str(), nullptr, 10);
    EXPECT_EQ(KavCEnvironment_memoryTotal() / 1024, memKb);
}

TEST(KavCEnvironmentPosix, SeesWhatTheCLibrarySees) {
    ASSERT_EQ(setenv("KAV_TEST_FROM_LIBC", "libc value", 1), 0);
    char buf[32];
    ASSERT_EQ(KavCEnvironment_get("KAV_TEST_FROM_LIBC", buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, "libc value");
    ASSERT_EQ(KavCEnvironment_set("KAV_TEST_TO_LIBC", "ours"), KAV_OK);
    EXPECT_STREQ(std::getenv("KAV_TEST_TO_LIBC"), "ours");
}

}  // namespace
