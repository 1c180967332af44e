// tests/KavCYonder/link/KavYdKeys_test.cpp
#include "KavCYonder/link/KavYdKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// The Linux header is the oracle for every code the tables hold. Under wine
// the host's root is drive Z:.
std::map<std::string, int> linuxCodes() {
    std::map<std::string, int> codes;
    for (const char *path : {"/usr/include/linux/input-event-codes.h", "Z:/usr/include/linux/input-event-codes.h"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string define, name, value;
            // A define with no value, such as an include guard, fails the three-word extraction
            // and is skipped along with lines that are not defines.
            if (!(ls >> define >> name >> value) || define != "#define") continue;
            // rfind with position 0 can only match at the start, so this is a prefix test.
            if (name.rfind("KEY_", 0) != 0 && name.rfind("BTN_", 0) != 0) continue;
            char *end = nullptr;
            // Base 0 takes both spellings the header uses: "30" gives 30 and "0x110" gives 272.
            const long v = strtol(value.c_str(), &end, 0);
            // A value that is another name or an expression leaves `end` short of the terminator,
            // so aliases are left out instead of being stored as 0.
            if (end != value.c_str() && *end == '\0') codes[name] = static_cast<int>(v);
        }
        // The first header that opens is the only one read. If neither opens, the map stays empty
        // and the caller skips its test.
        break;
    }
    return codes;
}

// Null goes through with length 0, because strlen must not be given a null pointer.
int32_t fromName(const char *s) { return KavYdKeys_fromName(s, s == nullptr ? 0 : strlen(s)); }

TEST(KavYdKeys, TablesMatchLinuxInputCodes) {
    const std::map<std::string, int> codes = linuxCodes();
    if (codes.empty()) GTEST_SKIP() << "linux/input-event-codes.h is not on this machine";
    // A name the header lacks is reported here by name and yields -1, which differs from the 0
    // that stands for an unknown key.
    auto code = [&](const std::string &name) {
        auto it = codes.find(name);
        EXPECT_NE(it, codes.end()) << name;
        return it == codes.end() ? -1 : it->second;
    };
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string key = std::string("KEY_") + static_cast<char>(c - 'a' + 'A');
        // The terminating 0 is needed because fromName measures the text with strlen.
        const char lower[2] = {c, 0};
        const char upper[2] = {static_cast<char>(c - 'a' + 'A'), 0};
        EXPECT_EQ(fromName(lower), code(key)) << key;
        EXPECT_EQ(fromName(upper), code(key)) << key;
    }
    // Digits are looked up by name because their codes do not follow their values: "5" is 6 and
    // "0" is 11.
    for (char c = '0'; c <= '9'; ++c) {
        const char digit[2] = {c, 0};
        EXPECT_EQ(fromName(digit), code(std::string("KEY_") + c)) << c;
    }
    const std::pair<const char *, const char *> named[] = {
        {"ESC", "KEY_ESC"},       {"BACKSPACE", "KEY_BACKSPACE"}, {"TAB", "KEY_TAB"},       {"ENTER", "KEY_ENTER"},
        {"CTRL", "KEY_LEFTCTRL"}, {"SHIFT", "KEY_LEFTSHIFT"},     {"ALT", "KEY_LEFTALT"},   {"SPACE", "KEY_SPACE"},
        {"F1", "KEY_F1"},         {"F2", "KEY_F2"},               {"F3", "KEY_F3"},         {"F4", "KEY_F4"},
        {"F5", "KEY_F5"},         {"F6", "KEY_F6"},               {"F7", "KEY_F7"},         {"F8", "KEY_F8"},
        {"F9", "KEY_F9"},         {"F10", "KEY_F10"},             {"F11", "KEY_F11"},       {"F12", "KEY_F12"},
        {"HOME", "KEY_HOME"},     {"UP", "KEY_UP"},               {"PAGEUP", "KEY_PAGEUP"}, {"LEFT", "KEY_LEFT"},
        {"RIGHT", "KEY_RIGHT"},   {"END", "KEY_END"},             {"DOWN", "KEY_DOWN"},     {"PAGEDOWN", "KEY_PAGEDOWN"},
        {"INSERT", "KEY_INSERT"}, {"DELETE", "KEY_DELETE"},       {"SUPER", "KEY_LEFTMETA"},
    };
    for (const auto &n : named) EXPECT_EQ(fromName(n.first), code(n.second)) << n.first;
    const std::pair<uint32_t, const char *> extended[] = {
        {28, "KEY_KPENTER"}, {29, "KEY_RIGHTCTRL"}, {53, "KEY_KPSLASH"}, {55, "KEY_SYSRQ"},   {56, "KEY_RIGHTALT"},
        {71, "KEY_HOME"},    {72, "KEY_UP"},        {73, "KEY_PAGEUP"},  {75, "KEY_LEFT"},    {77, "KEY_RIGHT"},
        {79, "KEY_END"},     {80, "KEY_DOWN"},      {81, "KEY_PAGEDOWN"}, {82, "KEY_INSERT"}, {83, "KEY_DELETE"},
        {91, "KEY_LEFTMETA"}, {92, "KEY_RIGHTMETA"}, {93, "KEY_COMPOSE"},
    };
    // The count closes the table from the other side: the 18 rows of `extended` have distinct scan
    // codes and nonzero key codes, so with exactly 18 hits in 0..255 no other extended code can
    // map to anything. A new mapping needs both a new row and a new count.
    int mapped = 0;
    for (uint32_t sc = 0; sc < 256; ++sc) mapped += KavYdKeys_fromScanCode(sc, true) != 0 ? 1 : 0;
    EXPECT_EQ(mapped, 18);
    for (const auto &e : extended) EXPECT_EQ(KavYdKeys_fromScanCode(e.first, true), code(e.second)) << e.first;
    // The set-1 main block equals the evdev numbering: spot checks by name.
    const std::pair<uint32_t, const char *> plain[] = {
        {1, "KEY_ESC"}, {28, "KEY_ENTER"}, {29, "KEY_LEFTCTRL"}, {57, "KEY_SPACE"}, {58, "KEY_CAPSLOCK"},
        {86, "KEY_102ND"}, {87, "KEY_F11"}, {88, "KEY_F12"},
    };
    for (const auto &p : plain) EXPECT_EQ(KavYdKeys_fromScanCode(p.first, false), code(p.second)) << p.first;
    EXPECT_EQ(KavYdKeys_buttonFromName("LEFT"), code("BTN_LEFT"));
    EXPECT_EQ(KavYdKeys_buttonFromName("RIGHT"), code("BTN_RIGHT"));
    EXPECT_EQ(KavYdKeys_buttonFromName("MIDDLE"), code("BTN_MIDDLE"));
}

// The expected numbers are written out, so this test also runs where the Linux header is missing.
TEST(KavYdKeys, NamesAndScanCodes) {
    struct Case { const char *text; int32_t code; };
    // 0 means "no such key". Names match whole and in any case, so "ES" and "ESCAPE" both fail.
    // Longer decimal text is taken as a code up to 767; hex is refused, and a number too big for
    // 64 bits must give 0, not a wrapped value.
    const Case names[] = {
        {"a", 30},    {"A", 30},     {"f11", 87},   {"F11", 87},   {"767", 767},  {"768", 0},     {"57", 57},
        {"0x1e", 0},  {"super", 125}, {"Super", 125}, {"01", 1},   {"99999999999999999999", 0},   {"F13", 0},
        {"ESCAPE", 0}, {"ES", 0},    {"+", 0},      {"", 0},       {"pageDown", 109}, {"5", 6},   {"0", 11},
        {"1a", 0},
    };
    for (const Case &c : names) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fromName(c.text), c.code);
    }
    // Called directly, since fromName would turn the length into 0 and hide the case of a null
    // pointer with a nonzero length.
    EXPECT_EQ(KavYdKeys_fromName(nullptr, 3), 0);
    EXPECT_EQ(KavYdKeys_fromName("ESCAPE", 3), 1);  // only `length` bytes count
    EXPECT_EQ(KavYdKeys_fromScanCode(28, false), 28);
    // The extended flag selects another key for the same scan code: 28 is 28 without it and 96
    // with it.
    EXPECT_EQ(KavYdKeys_fromScanCode(28, true), 96);
    // 89 lies just past F12 at 88, and 0 just below ESC at 1.
    EXPECT_EQ(KavYdKeys_fromScanCode(89, false), 0);
    EXPECT_EQ(KavYdKeys_fromScanCode(0, false), 0);
    EXPECT_EQ(KavYdKeys_fromScanCode(71, true), 102);
    // 30 is the letter A only without the flag; the plain table is no fallback for an extended
    // code.
    EXPECT_EQ(KavYdKeys_fromScanCode(30, true), 0);
    // Button names follow the same rule as key names: any case, but neither a prefix nor extra
    // letters.
    const Case buttons[] = {{"MiDdLe", 274}, {"left", 272}, {"middlex", 0}, {"MID", 0}, {"", 0}, {"rightt", 0}};
    for (const Case &c : buttons) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KavYdKeys_buttonFromName(c.text), c.code);
    }
    EXPECT_EQ(KavYdKeys_buttonFromName(nullptr), 0);
}

}  // namespace
