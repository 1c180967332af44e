/*
 * Checks the environment functions against outside witnesses: command-line tools, /proc/meminfo,
 * the C library's environment calls and the scheduler's affinity calls. Expected values are read
 * from the running machine, so nothing is fixed to one host. The last test changes the affinity of
 * its own thread, which the nproc child then inherits, and puts the saved mask back at the end.
 */
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/platform/KavCEnvironment_internal.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Strips trailing line ends so that output compares equal to a bare value: "Linux\n" becomes
// "Linux". A failed command is recorded as a test failure, but the caller still gets whatever text
// was collected.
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
    // /proc/meminfo counts in units of 1024 bytes, so the byte total is scaled down before
    // comparing.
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

// The usable count follows the affinity mask (nproc counts the same way), and
// the machine's count does not.
TEST(KavCEnvironmentPosix, UsableProcessorsFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(std::to_string(kavEnvUsableProcessorCount()), command("nproc"));
    std::vector<size_t> allowed;
    for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
    }
    const unsigned machine = KavCEnvironment_processorCount();
    for (size_t want : {size_t{1}, size_t{2}}) {
        // A machine, or a container, that allows one CPU can only run the first round.
        if (allowed.size() < want) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        // CPUs are picked from the saved mask, since numbers such as 0 and 1 may be outside what
        // this process may use.
        for (size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        EXPECT_EQ(kavEnvUsableProcessorCount(), want);
        EXPECT_EQ(command("nproc"), std::to_string(want));
        EXPECT_EQ(KavCEnvironment_processorCount(), machine);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
