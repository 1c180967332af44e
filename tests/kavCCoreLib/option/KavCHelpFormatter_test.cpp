/*
 * Compares the complete help text of a formatter with the expected output, character by character,
 * trailing spaces included. Each test builds an option set, creates a formatter on it, adjusts the
 * layout and reads the result through formatted. The description column is worked out when the
 * formatter is created, so options must be in the set before that, and a later change of style
 * needs setAutoIndent to widen it. The formatter is destroyed before the set it was made from.
 */
#include "kavCCoreLib/option/KavCHelpFormatter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KavTestSupport.h"

namespace {

// The formatter writes to a FILE, so the text takes a detour through a temporary file. Binary mode
// keeps Windows from turning line ends into two characters, and closing the file first flushes it
// for reading.
std::string formatted(const KavCHelpFormatter_t *f) {
    kavtest::TempDir dir;
    const std::string path = dir.file("help.txt");
    FILE *out = std::fopen(path.c_str(), "wb");
    KavCHelpFormatter_format(f, out);
    std::fclose(out);
    std::string text;
    kavtest::readFile(path, &text);
    return text;
}

void addOption(KavCOptionSet_t *set, const char *full, const char *shortName, const char *arg, bool argRequired,
               const char *description) {
    // This option is gone when the function returns while the tests go on using the set, so the
    // set has to keep its own copy.
    KavCOption_t o;
    KavCOption_create(&o, full, shortName);
    // A null arg makes an option without an argument, and argRequired then has no effect.
    if (arg != nullptr) KavCOption_setArgument(&o, arg, argRequired);
    KavCOption_setDescription(&o, description);
    ASSERT_EQ(KavCOptionSet_add(set, &o), KAV_OK);
}

class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        set = KavCOptionSet_create();
        // One option for each kind of label: a required argument, an optional one shown in
        // brackets, and none.
        addOption(set, "host", "H", "addr", true, "The box to reach.");
        addOption(set, "level", "l", "n", false, "How much to say.");
        addOption(set, "help", "h", nullptr, false, "Show this.");
    }
    void TearDown() override { KavCOptionSet_destroy(set); }
    KavCOptionSet_t *set = nullptr;
};

TEST_F(HelpTest, WindowsStyleLabels) {
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(set);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(KavCHelpFormatter_getWidth(f), 78);
    EXPECT_FALSE(KavCHelpFormatter_isUnixStyle(f));
    // Widest Windows label "/level[=n]" is 10 wide: the column is 12.
    EXPECT_EQ(KavCHelpFormatter_getIndent(f), 12);
    KavCHelpFormatter_setCommand(f, "tool");
    EXPECT_EQ(formatted(f),
              "usage: tool\n"
              "/host=addr  The box to reach.\n"
              "/level[=n]  How much to say.\n"
              "/help       Show this.\n");
    KavCHelpFormatter_destroy(f);
    KavCHelpFormatter_destroy(nullptr);
    EXPECT_EQ(KavCHelpFormatter_create(nullptr), nullptr);
}

// A formatter made before switching to Unix style keeps the narrower
// Windows column: each description then starts on a line of its own.
TEST_F(HelpTest, UnixStyleKeepsTheWindowsColumnUntilAutoIndent) {
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(set);
    // This changes the labels but not the column, which stays at the 12 found when the formatter
    // was created.
    KavCHelpFormatter_setUnixStyle(f, true);
    KavCHelpFormatter_setCommand(f, "tool");
    EXPECT_EQ(KavCHelpFormatter_getIndent(f), 12);
    // The labels are padded to 21, already past column 12, so each description moves to a new line
    // indented by 12.
    EXPECT_EQ(formatted(f),
              "usage: tool\n"
              "-Haddr, --host=addr  \n"
              "            The box to reach.\n"
              "-l[n], --level[=n]   \n"
              "            How much to say.\n"
              "-h, --help           \n"
              "            Show this.\n");
    KavCHelpFormatter_setAutoIndent(f);
    // The widest Unix label, "-Haddr, --host=addr", is 19 wide; with the gap of 2 the column is
    // 21.
    EXPECT_EQ(KavCHelpFormatter_getIndent(f), 21);
    EXPECT_EQ(formatted(f),
              "usage: tool\n"
              "-Haddr, --host=addr  The box to reach.\n"
              "-l[n], --level[=n]   How much to say.\n"
              "-h, --help           Show this.\n");
    KavCHelpFormatter_destroy(f);
}

TEST_F(HelpTest, UsageHeaderFooterAndWrapping) {
    KavCOptionSet_t *s = KavCOptionSet_create();
    addOption(s, "describe", "d", nullptr, false,
              "First sentence of a longer text. Second sentence that needs to wrap onto the next line of help.");
    // Without a description the label is still padded to the column, as the "/word" line below
    // shows. That column is 11: 9 for "/describe" plus 2.
    addOption(s, "word", nullptr, nullptr, false, nullptr);
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(s);
    KavCHelpFormatter_setWidth(f, 40);
    KavCHelpFormatter_setWidth(f, 0);  // ignored
    KavCHelpFormatter_setCommand(f, "prog");
    KavCHelpFormatter_setUsage(f, "[--describe] [--word] files and more files");
    // The first output line of this header takes 39 columns with its last space. The next word,
    // "to", would end at 41, past the width of 40, so it wraps.
    KavCHelpFormatter_setHeader(f, "A header paragraph that is long enough to wrap.");
    // A line break inside the text is kept as it is.
    KavCHelpFormatter_setFooter(f, "Footer.\nSecond line.");
    EXPECT_STREQ(KavCHelpFormatter_getCommand(f), "prog");
    // A space is written while the column is below the width, so wrapped
    // lines keep the space before the break.
    EXPECT_EQ(formatted(f),
              "usage: prog [--describe] [--word] files and \n"
              "     more files\n"
              "A header paragraph that is long enough \n"
              "to wrap.\n"
              "\n"
              "/describe  First sentence of a longer \n"
              "           text. Second sentence that \n"
              "           needs to wrap onto the next \n"
              "           line of help.\n"
              "/word      \n"
              "\n"
              "Footer.\n"
              "Second line.\n");
    KavCHelpFormatter_destroy(f);
    KavCOptionSet_destroy(s);
}

TEST(HelpFormatter, LongWordsAreCutNotLost) {
    KavCOptionSet_t *s = KavCOptionSet_create();
    // There is no space to break at, so the word is cut at the width: 74 characters and then the
    // other 26.
    const std::string word(100, 'x');
    addOption(s, "a", nullptr, nullptr, false, word.c_str());
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(s);
    // Column 4 ("/a" plus 2): pieces of 78 - 4 = 74.
    EXPECT_EQ(formatted(f), "usage: \n/a  " + std::string(74, 'x') + "\n    " + std::string(26, 'x') + "\n");
    KavCHelpFormatter_destroy(f);
    KavCOptionSet_destroy(s);
}

TEST(HelpFormatter, TabsAdvanceToMultiplesOfFour) {
    KavCOptionSet_t *s = KavCOptionSet_create();
    // Tab stops count from the start of the output line, not of the description. The first tab is
    // therefore one space wide and the second three.
    addOption(s, "abc", nullptr, nullptr, false, "x\ty\tz");
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(s);
    // "/abc" + 2 = column 6; x at 6, tab to 8, y at 8, tab to 12, z.
    EXPECT_EQ(formatted(f), "usage: \n/abc  x y   z\n");
    KavCHelpFormatter_destroy(f);
    KavCOptionSet_destroy(s);
}

TEST(HelpFormatter, ShortOnlyOptionHasAnEmptyWindowsLabel) {
    KavCOptionSet_t *s = KavCOptionSet_create();
    KavCOption_t o;
    KavCOption_create(&o, "quiet", "q");
    ASSERT_EQ(KavCOptionSet_add(s, &o), KAV_OK);
    // A set refuses options without a full name; take it away afterwards.
    KavCOption_t *stored = KavCOptionSet_at(s, 0);
    // The pointer leads to the option inside the set, so this empties the stored name. It has to
    // happen before the formatter is created and measures the labels.
    stored->fullName[0] = '\0';
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(s);
    KavCHelpFormatter_setIndent(f, 3);
    EXPECT_EQ(KavCHelpFormatter_getIndent(f), 3);
    KavCHelpFormatter_setIndent(f, 78);  // not below the width: ignored
    // A negative indent is ignored as well, so the 3 set above remains.
    KavCHelpFormatter_setIndent(f, -1);
    EXPECT_EQ(KavCHelpFormatter_getIndent(f), 3);
    EXPECT_EQ(formatted(f), "usage: \n  \n");  // no name: the label counts as 2 wide
    KavCHelpFormatter_destroy(f);
    KavCOptionSet_destroy(s);
}

}  // namespace
