// tests/KavCYonder/app/main/KavYdMain_test.cpp
// The program from its command line to the window: every way it ends before
// a window opens, with its exact output, and what reaches the window part
// (replaced here by a recorder, which this program defines in place of the
// library's).
#include "KavCYonder/app/KavYdMain.h"
#include "KavCYonder/app/KavYdMain_internal.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the program's entry function in this process with a made-up command line and checks the
// exit code, stdout and stderr it leaves. g_window links the two sides: a test may set result
// before the run, the window function below fills in the rest, and the test reads it afterwards. A
// run that ends early leaves called false.
struct WindowCall {
    bool called = false;
    YdSettings settings{};
    int result = 0;
} g_window;

}  // namespace

// Copies the settings by value so a test can read them after kav_yd_main has returned. The copy's
// steps pointer is cleared because it would still point at the caller's object.
int ydWindowMain(KavCApplication_t *, YdSettings *settings) {
    g_window.called = true;
    g_window.settings = *settings;
    g_window.settings.steps = nullptr;  // the caller's to destroy
    return g_window.result;
}

namespace {

// A well-formed pin, so the cases that use it get past the pin check and fail on their --test text
// instead.
const std::string kPin(64, 'a');
constexpr const char *kUsage =
    "dizureruz: --pin is 64 hex digits, --test needs --host (--port 1..65535, --shrink 1..4, --fps 1..60, --qp "
    "10..51) -- run with --help\n";

struct Outcome {
    int code;
    std::string out, err;
};

// Points APPDATA at the test's own directory, so what a run looks up there does not depend on the
// account running the tests.
class KavYdMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // had_ stays false when the variable can't be read into saved_; TearDown then sets APPDATA
        // to an empty string.
        had_ = KavCEnvironment_get("APPDATA", saved_, sizeof(saved_)) == KAV_OK;
        ASSERT_EQ(KavCEnvironment_set("APPDATA", dir_.path().string().c_str()), KAV_OK);
        // Colour codes in the output would break the exact text comparisons.
        KavCEnvironment_set("NO_COLOR", "1");
        g_window = WindowCall{};
    }
    void TearDown() override { KavCEnvironment_set("APPDATA", had_ ? saved_ : ""); }
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "dizureruz");
        std::vector<char *> argv;
        // argv points into the strings of args, so args must not change from here until the call
        // returns.
        for (std::string &a : args) argv.push_back(a.data());
        // argv ends in a null pointer that argc leaves out: for --help alone, argc is 2 and argv
        // has 3 entries.
        argv.push_back(nullptr);
        Outcome r;
        kavtest::CaptureFd out(1), err(2);
        r.code = kav_yd_main(static_cast<int>(args.size()), argv.data());
        r.out = out.text();
        r.err = err.text();
        // Carriage returns are dropped so the expected texts can be written with plain \n.
        std::erase(r.out, '\r');
        std::erase(r.err, '\r');
        return r;
    }
    kavtest::TempDir dir_;
    char saved_[1024] = "";
    bool had_ = false;
};

// The help from the header on (the usage line wraps after the command's
// name, which is this test program's here).
std::string fromHeader(const std::string &help) {
    const size_t at = help.find("\ndizureruz 0.1.0 -- ");
    // The +1 skips the newline that was part of the search. Without a match the whole text comes
    // back, so a failed comparison shows all of it.
    return at == std::string::npos ? help : help.substr(at + 1);
}

TEST_F(KavYdMainTest, HelpIsPrintedWhateverFollows) {
    const std::string want = fromHeader(kavtest::oracleText("dizureruz_help"));
    // Help wins over a bad port value on either side of it and over an unknown option after it. An
    // unknown option before it ends the run with 78, as the next test's table shows.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-h"},
                                                 {"--help", "--port", "0", "--bogus"}, {"--port", "0", "-h"}}) {
        SCOPED_TRACE(args[0]);
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
        EXPECT_EQ(fromHeader(r.out), want);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(g_window.called);
    }
}

TEST_F(KavYdMainTest, EveryEndBeforeTheWindowHasItsCodeAndOneLine) {
    const std::string pwFile = dir_.file("pw.txt");
    ASSERT_TRUE(kavtest::writeFile(pwFile, "pw\n", 3));
    std::string many;
    // One step more than the 128 allowed. The expected message quotes the 129th, with its trailing
    // space.
    for (int i = 0; i < 129; ++i) many += "wait:1 ";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int code;
        std::string out, err;  // err: "*" when only its start ("name: ...") varies with the program's name
    };
    // Code 64 goes with values that were refused, 78 with a command line that could not be parsed.
    // Several values sit just outside their range, such as qp 9 and 52 for 10..51. Port 4294972086
    // is 2^32 + 4790, so a parser that kept just the low 32 bits would wrongly accept it as 4790.
    const Case kCases[] = {
        {"port 0", {"--port", "0"}, 64, "", kUsage},
        {"port 65536", {"--port", "65536"}, 64, "", kUsage},
        {"port 47a", {"--port", "47a"}, 64, "", kUsage},
        {"port past 32 bits", {"--port", "4294972086"}, 64, "", kUsage},
        {"shrink 5", {"--shrink", "5"}, 64, "", kUsage},
        {"shrink x", {"--shrink", "x"}, 64, "", kUsage},
        {"fps 0", {"--fps", "0"}, 64, "", kUsage},
        {"qp 9", {"--qp", "9"}, 64, "", kUsage},
        {"qp 52", {"--qp=52"}, 64, "", kUsage},
        {"pin of 63", {"--host", "10.0.0.1", "--pin", std::string(63, 'a')}, 64, "", kUsage},
        {"pin of 65", {"--host", "10.0.0.1", "--pin", std::string(65, 'a')}, 64, "", kUsage},
        {"pin not hex", {"--host", "10.0.0.1", "--pin", std::string(63, 'a') + "x"}, 64, "", kUsage},
        {"test without host", {"--test", "wait:10"}, 64, "", kUsage},
        {"129 steps", {"--host", "10.0.0.1", "--pin", kPin, "--test", many}, 64,
         "dizureruz: --test: \"wait:1 \" is not a step (or more than 128 steps)\n", ""},
        {"an unknown step", {"--host", "10.0.0.1", "--pin", kPin, "--test", "wait:1 jump:2"}, 64,
         "dizureruz: --test: \"jump:2\" is not a step (or more than 128 steps)\n", ""},
        {"an unreadable password file", {"--password-file", dir_.file("absent")}, 64, "",
         "dizureruz: --password-file " + dir_.file("absent") + " could not be read\n"},
        {"an unremembered host without a pin", {"--host", "192.168.1.20"}, 64, "",
         "dizureruz: 192.168.1.20 was not reached before: give its --pin (what `mwremoted --pin` prints on the "
         "box)\n"},
        {"an unknown option", {"--bogus"}, 78,
         "dizureruz: the command line was not understood (status 10) -- run with --help\n", "*"},
        {"a bad option before help", {"--bogus", "--help"}, 78,
         "dizureruz: the command line was not understood (status 10) -- run with --help\n", "*"},
        {"a value missing", {"--port"}, 78,
         "dizureruz: the command line was not understood (status 9) -- run with --help\n", "*"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        if (c.err == "*") {
            EXPECT_NE(r.err.find("run with --help to see the available options\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        // g_window is not reset between cases, so after an unexpected call the later cases fail
        // here too; the first one named is the cause.
        EXPECT_FALSE(g_window.called);
    }
}

TEST_F(KavYdMainTest, TheWindowGetsTheSettingsAndItsResultIsTheExitCode) {
    const std::string pwFile = dir_.file("pw.txt");
    // The 14 bytes are two lines with CRLF ends. The password expected below is the first line
    // without its line end.
    ASSERT_TRUE(kavtest::writeFile(pwFile, "Secret\r\nnext\r\n", 14));
    // Set after SetUp has cleared the record, and not zero, so the exit code can't be mistaken for
    // an ordinary success.
    g_window.result = 2;
    const Outcome r = run({"--host", "192.168.1.20", "--pin", std::string(64, 'F'), "--port", "4791", "--shrink", "1",
                       "--fps", "60", "--qp", "51", "--password-file", pwFile, "--view-only", "--test", "wait:5"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Stops the test here if the window was not reached, since the checks below would then read
    // default settings.
    ASSERT_TRUE(g_window.called);
    const YdSettings &s = g_window.settings;
    EXPECT_STREQ(s.host, "192.168.1.20");
    EXPECT_EQ(s.opt.port, 4791);
    // Two F digits make one byte, 0xFF, so upper-case hex is accepted as well.
    EXPECT_EQ(s.opt.pin[0], 0xFF);
    EXPECT_EQ(s.opt.shrink, 1);
    EXPECT_EQ(s.opt.fps, 60);
    EXPECT_EQ(s.opt.qp, 51);
    EXPECT_FALSE(s.opt.input);
    EXPECT_STREQ(s.password, "Secret");

    // Clears the first run's called flag and its result of 2, so the second run is judged by
    // itself and should end with 0.
    g_window = WindowCall{};
    const Outcome plain = run({});
    EXPECT_EQ(plain.code, 0);
    ASSERT_TRUE(g_window.called);
    EXPECT_STREQ(g_window.settings.host, "") << "no host: the connect screen";
    EXPECT_TRUE(g_window.settings.opt.input);
    EXPECT_EQ(g_window.settings.opt.shrink, 2);
}

}  // namespace
