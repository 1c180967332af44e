/*
 * Checks the environment functions against the Windows API itself. Text crosses between UTF-8 on
 * the library's side and UTF-16 on the system's, and each direction is tested by writing on one
 * side and reading on the other. The processor test narrows the affinity of the whole process for
 * a moment and must put it back.
 */
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/platform/KavCEnvironment_internal.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

// Names and values with letters beyond ASCII must pass the wide calls whole.
TEST(KavCEnvironmentWin, WideCallsCarryUtf8) {
    const char *name = "KAV_TEST_\xC3\x9C" "NICODE";          // KAV_TEST_ÜNICODE
    const char *value = "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC";  // Jürgen 日本
    ASSERT_EQ(KavCEnvironment_set(name, value), KAV_OK);
    wchar_t wide[64];
    const DWORD n = GetEnvironmentVariableW(L"KAV_TEST_\u00DCNICODE", wide, 64);
    ASSERT_GT(n, 0u);
    // On success n counts the characters without the NUL, so it is the exact length to compare.
    EXPECT_EQ(std::wstring(wide, n), std::wstring(L"J\u00FCrgen \u65E5\u672C"));

    ASSERT_TRUE(SetEnvironmentVariableW(L"KAV_TEST_USER", L"\u00C5sa \u00D8ster"));
    char buf[64];
    ASSERT_EQ(KavCEnvironment_get("KAV_TEST_USER", buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, "\xC3\x85sa \xC3\x98ster");
    EXPECT_TRUE(KavCEnvironment_has("KAV_TEST_USER"));
}

TEST(KavCEnvironmentWin, MachineFacts) {
    char buf[64];
    // "Windows" has 7 letters, so 8 bytes are the least that hold it with its NUL.
    EXPECT_EQ(KavCEnvironment_osName(buf, 7), KAV_MEM_BUFFER_ERR);
    ASSERT_EQ(KavCEnvironment_osName(buf, 8), KAV_OK);
    EXPECT_STREQ(buf, "Windows");
    ASSERT_EQ(KavCEnvironment_osVersion(buf, sizeof buf), KAV_OK);
    EXPECT_TRUE(std::regex_match(std::string(buf), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << buf;
    wchar_t name[64];
    // Goes in as the capacity and comes back as the length without the NUL.
    DWORD n = 64;
    ASSERT_TRUE(GetComputerNameW(name, &n));
    ASSERT_EQ(KavCEnvironment_nodeName(buf, sizeof buf), KAV_OK);
    EXPECT_EQ(std::strlen(buf), n);  // the computer name is ASCII under wine
}

}  // namespace

// The usable count follows the process's affinity mask; the machine's count
// does not.
TEST(KavCEnvironmentWin, UsableProcessorsFollowTheAffinityMask) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(kavEnvUsableProcessorCount(),
              static_cast<unsigned>(__builtin_popcountll(static_cast<unsigned long long>(process))));
    const unsigned machine = KavCEnvironment_processorCount();
    // Keeps only the lowest set bit: 1100 in binary becomes 0100.
    DWORD_PTR one = process & (~process + 1);  // the lowest allowed processor
    if (SetProcessAffinityMask(GetCurrentProcess(), one)) {
        EXPECT_EQ(kavEnvUsableProcessorCount(), 1u);
        EXPECT_EQ(KavCEnvironment_processorCount(), machine);
        // Later tests in this process would otherwise stay on one processor.
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    }
}
