// tests/KavCYonder/app/KavYdSettings_test.cpp
// The settings as the command line leaves them in the configuration: every
// way they are refused (with the one line each), the password file, numbers
// that would wrap, and boxes named instead of given a pin.
#include "KavCYonder/app/KavYdSettings.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// The whole line is compared, not a part of it, so a changed limit or word in the program's usage
// text has to be changed here as well.
constexpr const char *kUsage =
    "dizureruz: --pin is 64 hex digits, --test needs --host (--port 1..65535, --shrink 1..4, --fps 1..60, --qp "
    "10..51) -- run with --help";
// 64 hex digits make the 32 bytes of a pin; tests that need some valid pin, but do not look at its
// value, take this one.
const std::string kPin(64, 'a');
// The byte that each pair of digits of an all-A pin gives.
constexpr uint8_t kPinByte = 0xAA;

struct Logged {
    std::vector<std::pair<int, std::string>> lines;
    // Static because the logger takes a plain function; `cls` is the pointer given to
    // KavCLogger_setCallback. The message is copied into a string, so the line can be checked
    // after the logger call is over.
    static void cb(void *cls, int level, const char *message) {
        static_cast<Logged *>(cls)->lines.emplace_back(level, message);
    }
};

// APPDATA in a folder of the test's own for the scope, so that no real
// remembered boxes are read.
class KavYdSettingsTest : public ::testing::Test {
protected:
    // The old APPDATA is read before it is replaced, since TearDown needs it. Level 7 lets through
    // both levels the tests look for, 3 for a refusal and 4 for a warning.
    void SetUp() override {
        had_ = KavCEnvironment_get("APPDATA", saved_, sizeof(saved_)) == KAV_OK;
        ASSERT_EQ(KavCEnvironment_set("APPDATA", dir_.path().string().c_str()), KAV_OK);
        logger_ = KavCLogger_init();
        ASSERT_NE(logger_, nullptr);
        KavCLogger_setLevel(logger_, 7);
        KavCLogger_setCallback(logger_, Logged::cb, &logged_);
    }
    void TearDown() override {
        KavCLogger_destroy(logger_);
        KavCEnvironment_set("APPDATA", had_ ? saved_ : "");
    }
    // The settings from these dizureruz.* keys; the exit code.
    int read(const std::map<std::string, std::string> &keys, YdSettings *out) {
        // A test may read several times; clearing first lets it count the lines of the latest read
        // alone.
        logged_.lines.clear();
        KavCConfiguration_t *config = KavCConfigurationMap_create();
        EXPECT_NE(config, nullptr);
        for (const auto &[k, v] : keys) KavCConfiguration_setString(config, ("dizureruz." + k).c_str(), v.c_str());
        const int rc = ydReadSettings(config, logger_, out);
        // The configuration is gone before the caller looks at `out`, so the checks after a read
        // also show that the settings do not depend on it still being there.
        KavCConfiguration_release(config);
        return rc;
    }
    // Loads before it adds and saves, so that boxes stored earlier in the same test stay in the
    // file. A failed ASSERT leaves only this helper, not the test that called it.
    void remember(const char *name, const char *host, uint16_t port, const std::string &pin) {
        char path[1024];
        ASSERT_TRUE(KavYdBoxes_defaultPath(path, sizeof(path)));
        KavYdBoxes boxes{};
        KavYdBoxes_load(&boxes, path);
        ASSERT_TRUE(KavYdBoxes_remember(&boxes, name, host, port, pin.c_str()));
        ASSERT_TRUE(KavYdBoxes_save(&boxes, path));
    }
    kavtest::TempDir dir_;
    KavCLogger_t *logger_ = nullptr;
    Logged logged_;
    char saved_[1024] = "";
    bool had_ = false;
};

// With no key at all the run is still accepted: a host is not required, and a boxes file that does
// not exist yet gives a path but no log line.
TEST_F(KavYdSettingsTest, DefaultsWithoutAnySetting) {
    YdSettings s{};
    EXPECT_EQ(read({}, &s), 0);
    EXPECT_EQ(s.opt.shrink, 2);
    EXPECT_EQ(s.opt.fps, 30);
    EXPECT_EQ(s.opt.qp, 28);
    EXPECT_EQ(s.opt.port, 4790);
    EXPECT_TRUE(s.opt.input);
    EXPECT_TRUE(s.opt.ownPointer);
    EXPECT_STREQ(s.opt.viewer, "KavCYonder");
    EXPECT_STREQ(s.host, "");
    EXPECT_STREQ(s.password, "");
    EXPECT_EQ(s.steps, nullptr);
    EXPECT_NE(std::string(s.boxesPath).find("boxes.json"), std::string::npos);
    EXPECT_TRUE(logged_.lines.empty());
    ydSettingsClear(&s);
}

TEST_F(KavYdSettingsTest, RefusedSettingsGiveTheOneUsageLine) {
    // Both are made of a valid hex digit, so the length is the only reason left to refuse them.
    const std::string hex63(63, 'b'), hex65(65, 'b');
    struct Case {
        const char *name;
        std::map<std::string, std::string> keys;
    };
    // Most cases sit one step outside a range. The two long numbers are 2^32 + 4790 and 2^32 + 2:
    // cut to 32 bits they would become 4790 and 2, both valid, and the mistake would pass unseen.
    const Case kCases[] = {
        {"port 0", {{"port", "0"}}},
        {"port 65536", {{"port", "65536"}}},
        {"port 47a", {{"port", "47a"}}},
        {"port past 32 bits does not wrap to 4790", {{"port", "4294972086"}}},
        {"port with a sign", {{"port", "+4790"}}},
        {"shrink 5", {{"shrink", "5"}}},
        {"shrink x", {{"shrink", "x"}}},
        {"shrink 0", {{"shrink", "0"}}},
        {"shrink past 32 bits does not wrap to 2", {{"shrink", "4294967298"}}},
        {"fps 0", {{"fps", "0"}}},
        {"fps 61", {{"fps", "61"}}},
        {"qp 9", {{"qp", "9"}}},
        {"qp 52", {{"qp", "52"}}},
        {"pin of 63 digits", {{"host", "10.0.0.1"}, {"pin", hex63}}},
        {"pin of 65 digits", {{"host", "10.0.0.1"}, {"pin", hex65}}},
        {"pin with a non-hex digit", {{"host", "10.0.0.1"}, {"pin", std::string(63, 'a') + "g"}}},
        {"test without host", {{"test", "wait:10"}}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        YdSettings s{};
        // 64 is the exit code for refused settings. Exactly one line at level 3 must come with it,
        // even where several keys were given.
        EXPECT_EQ(read(c.keys, &s), 64);
        ASSERT_EQ(logged_.lines.size(), 1u);
        EXPECT_EQ(logged_.lines[0].first, 3);
        EXPECT_EQ(logged_.lines[0].second, kUsage);
        // The settings are cleared after a refusal too, since reading may have filled some of them
        // before it stopped.
        ydSettingsClear(&s);
    }
}

// The limits themselves are valid: port 1 and 65535, shrink 4, fps 60, qp 10 and 51.
TEST_F(KavYdSettingsTest, AcceptedEdgesAndFlags) {
    YdSettings s{};
    std::string upper(64, 'A');
    EXPECT_EQ(read({{"host", "10.0.0.1"}, {"pin", upper}, {"port", "65535"}, {"shrink", "4"}, {"fps", "60"},
                    {"qp", "10"}, {"boxpointer", "true"}},
                   &s),
              0);
    // Upper-case digits parse to the same bytes as lower-case ones, while pinHex below keeps the
    // text as it was typed.
    for (uint8_t b : s.opt.pin) EXPECT_EQ(b, kPinByte);
    EXPECT_EQ(s.opt.port, 65535);
    EXPECT_STREQ(s.host, "10.0.0.1");
    EXPECT_STREQ(s.pinHex, upper.c_str());
    EXPECT_TRUE(s.opt.input);
    // `boxpointer` turns off only the own pointer; input stays on.
    EXPECT_FALSE(s.opt.ownPointer);
    ydSettingsClear(&s);

    // `viewonly` turns off input and, with it, the own pointer, although `boxpointer` is not given
    // here.
    EXPECT_EQ(read({{"viewonly", "true"}, {"port", "1"}, {"qp", "51"}}, &s), 0);
    EXPECT_FALSE(s.opt.input);
    EXPECT_FALSE(s.opt.ownPointer);
    EXPECT_EQ(s.opt.port, 1);
    ydSettingsClear(&s);
    // Only "true" exactly is a flag that is set.
    EXPECT_EQ(read({{"viewonly", "TRUE"}}, &s), 0);
    EXPECT_TRUE(s.opt.input);
    ydSettingsClear(&s);
}

TEST_F(KavYdSettingsTest, HostsResolveThroughTheRememberedBoxes) {
    const std::string pin2(64, 'c');
    // Port 4791 differs from the default 4790, so the checks below can tell a remembered port from
    // one that was merely left alone.
    remember("studio", "192.168.1.20", 4791, pin2);
    YdSettings s{};
    EXPECT_EQ(read({{"host", "studio"}}, &s), 0);
    EXPECT_STREQ(s.host, "192.168.1.20");
    EXPECT_EQ(s.opt.port, 4791);
    EXPECT_STREQ(s.pinHex, pin2.c_str());
    // The last of the 32 bytes, which shows that the remembered pin was converted to its end.
    EXPECT_EQ(s.opt.pin[31], 0xCC);
    ydSettingsClear(&s);

    // No pin is given, so it has to come from the remembered box, found here by address instead of
    // name. The port given wins over the remembered 4791.
    EXPECT_EQ(read({{"host", "192.168.1.20"}, {"port", "5000"}}, &s), 0) << "by its address, on the port given";
    EXPECT_EQ(s.opt.port, 5000);
    ydSettingsClear(&s);

    // An unknown host without a pin is refused with a line of its own, not the usage line, because
    // the user needs to know where to get the pin.
    EXPECT_EQ(read({{"host", "10.1.1.1"}}, &s), 64);
    ASSERT_EQ(logged_.lines.size(), 1u);
    EXPECT_EQ(logged_.lines[0].second,
              "dizureruz: 10.1.1.1 was not reached before: give its --pin (what `mwremoted --pin` prints on the box)");
    ydSettingsClear(&s);
}

// The run goes on with code 0 because the host and pin are given in full and nothing from the file
// is needed.
TEST_F(KavYdSettingsTest, AnUnreadableBoxesFileIsOnlyAWarning) {
    char path[1024];
    ASSERT_TRUE(KavYdBoxes_defaultPath(path, sizeof(path)));
    ASSERT_TRUE(kavtest::writeFile(path, "not json", 8));
    YdSettings s{};
    EXPECT_EQ(read({{"host", "10.0.0.1"}, {"pin", kPin}}, &s), 0);
    // An empty path stands for "do not remember", which fits the promise in the warning that the
    // file is left alone.
    EXPECT_STREQ(s.boxesPath, "");
    ASSERT_EQ(logged_.lines.size(), 1u);
    EXPECT_EQ(logged_.lines[0].first, 4);
    EXPECT_EQ(logged_.lines[0].second, std::string("dizureruz: ") + path +
                                           " could not be read: the boxes are not remembered this time (the file "
                                           "is left as it is)");
    ydSettingsClear(&s);
}

TEST_F(KavYdSettingsTest, TestStepsParseOrRefuseTheRun) {
    YdSettings s{};
    EXPECT_EQ(read({{"host", "10.0.0.1"}, {"pin", kPin}, {"test", "wait:10 key:CTRL+A"}}, &s), 0);
    ASSERT_NE(s.steps, nullptr);
    // The space separates steps and the plus sign joins keys within one, so this text holds two
    // steps, not three.
    EXPECT_EQ(s.steps->count, 2);
    ydSettingsClear(&s);
    EXPECT_EQ(s.steps, nullptr);

    std::string many;
    // One more than the 128 steps allowed.
    for (int i = 0; i < 129; ++i) many += "wait:1 ";
    for (const std::string &steps : {many, std::string("wait:1 jump:3")}) {
        // This message goes to standard output and not through the logger, so it is captured from
        // descriptor 1. A new capture in each round keeps the first case's text from satisfying
        // the second.
        kavtest::CaptureFd out(1);
        EXPECT_EQ(read({{"host", "10.0.0.1"}, {"pin", kPin}, {"test", steps}}, &s), 64);
        EXPECT_NE(out.text().find("is not a step (or more than 128 steps)"), std::string::npos);
        EXPECT_EQ(s.steps, nullptr);
        ydSettingsClear(&s);
    }
}

// Only the first line counts, without its line end, and at most 255 bytes of it, which leaves room
// for the terminator in a buffer of 256. An empty first line is a valid empty password, but a file
// with no bytes at all is refused.
TEST_F(KavYdSettingsTest, PasswordFiles) {
    struct Case {
        const char *name;
        std::string content;
        bool ok;
        std::string password;
    };
    const Case kCases[] = {
        {"a first line ended by CR LF", "secret\r\nsecond\r\n", true, "secret"},
        {"a line feed alone", "secret\nsecond", true, "secret"},
        {"no line end", "secret", true, "secret"},
        {"a first line of 300 bytes keeps 255", std::string(300, 'p') + "\n", true, std::string(255, 'p')},
        {"an empty first line", "\nsecond\n", true, ""},
        {"an empty file", "", false, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("pw.txt");
        ASSERT_TRUE(kavtest::writeFile(path, c.content.data(), c.content.size()));
        YdSettings s{};
        EXPECT_EQ(read({{"passwordfile", path}}, &s), c.ok ? 0 : 64);
        EXPECT_EQ(std::string(s.password), c.password);
        if (!c.ok) {
            ASSERT_EQ(logged_.lines.size(), 1u);
            EXPECT_EQ(logged_.lines[0].second, "dizureruz: --password-file " + path + " could not be read");
        }
        ydSettingsClear(&s);
        // Clearing also empties the password, so it does not stay readable in the settings.
        EXPECT_EQ(s.password[0], '\0');
    }
    YdSettings s{};
    EXPECT_EQ(read({{"passwordfile", dir_.file("absent.txt")}}, &s), 64);
    ydSettingsClear(&s);
}

TEST_F(KavYdSettingsTest, AHugePasswordFileIsReadNoFurtherThanItsFirstLine) {
    // 1 GiB, sparse where the system allows: the first line, then nothing.
    const std::string path = dir_.file("huge.txt");
    ASSERT_TRUE(kavtest::writeFile(path, "huge\n", 5));
    std::error_code ec;
    // Growing the file adds zero bytes after "huge\n". The overload with an error code does not
    // throw, so a system without room skips the test instead of failing it.
    std::filesystem::resize_file(path, uint64_t{1} << 30, ec);
    if (ec) GTEST_SKIP() << "no room for a 1 GiB file here";
    char pw[256];
    EXPECT_TRUE(ydReadPasswordFile(path.c_str(), pw));
    EXPECT_STREQ(pw, "huge");
    std::filesystem::remove(path, ec);
}

// An empty text gives the fallback, here 7, and a refused one gives -1. 2147483647 is the largest
// int and still accepted; one more is refused instead of turning negative.
TEST_F(KavYdSettingsTest, NumbersNeverWrap) {
    EXPECT_EQ(ydSettingNumber("", 7), 7);
    EXPECT_EQ(ydSettingNumber("2147483647", 7), 2147483647);
    EXPECT_EQ(ydSettingNumber("2147483648", 7), -1);
    EXPECT_EQ(ydSettingNumber("99999999999999999999999", 7), -1);
    EXPECT_EQ(ydSettingNumber("-1", 7), -1);
    EXPECT_EQ(ydSettingNumber(" 3", 7), -1);
    EXPECT_EQ(ydSettingPort("4790"), 4790);
    // A leading zero does not make the number octal; it is read as decimal.
    EXPECT_EQ(ydSettingPort("04790"), 4790);
    // For a port the refusal is 0, which is no valid port; the number is 2^32 + 4790 again.
    EXPECT_EQ(ydSettingPort("4294972086"), 0);
}

TEST_F(KavYdSettingsTest, WithoutMemoryTheSettingsEndCleanly) {
    const std::string path = dir_.file("pw.txt");
    ASSERT_TRUE(kavtest::writeFile(path, "pw\n", 3));
    // A pin, steps and a password file together, so that the failing allocation can fall in as
    // many parts of the reading as possible.
    const std::map<std::string, std::string> keys{
        {"host", "10.0.0.1"}, {"pin", kPin}, {"test", "wait:1 key:A"}, {"passwordfile", path}};
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        YdSettings s{};
        KavCConfiguration_t *config = KavCConfigurationMap_create();
        for (const auto &[k, v] : keys) KavCConfiguration_setString(config, ("dizureruz." + k).c_str(), v.c_str());
        kavtest::CaptureFd out(1);
        const int rc = config != nullptr ? ydReadSettings(config, logger_, &s) : 70;
        // Tells whether the failure was reached in this round. If not, nothing was disturbed and
        // the read has to succeed in full.
        const bool fired = fail.disarm();
        if (!fired) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(s.password, "pw");
        } else {
            // Even 0 is possible after a failure: the results of setString above are not looked
            // at, so a key may be missing and the rest still be valid.
            EXPECT_TRUE(rc == 0 || rc == 64 || rc == 70) << rc;
        }
        ydSettingsClear(&s);
        KavCConfiguration_release(config);
    });
}

}  // namespace
