#include "kavCCoreLib/configuration/KavCConfigurationFile.h"

#include "kavCCoreLib/application/KavCApplication.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include "KavTestSupport.h"

#include <clocale>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Loader = KavCConfiguration_t *(*)(const char *path);
using Saver = kav_c_status_t (*)(KavCConfiguration_t *self, const char *path);

// Owns one reference and releases it at the end of the scope, also when an ASSERT leaves the test
// early. It accepts the null of a failed load, so tests check c before using it. Copying is
// deleted because two owners would release the same store twice.
struct Store {
    KavCConfiguration_t *c = nullptr;
    explicit Store(KavCConfiguration_t *config) : c(config) {}
    ~Store() {
        if (c != nullptr) KavCConfiguration_release(c);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
};

// Uses EXPECT for the write because ASSERT needs a function that returns void. The result is null
// when the loader refuses the text; otherwise the caller has to release it, usually by way of
// Store.
KavCConfiguration_t *loadText(const kavtest::TempDir &dir, const std::string &name, const std::string &text,
                              Loader load) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(kavtest::writeFile(path, text.data(), text.size()));
    return load(path.c_str());
}

// The value of a key, or "<none>" when it is missing.
std::string value(KavCConfiguration_t *c, const char *key) {
    char *v = nullptr;
    const kav_c_status_t st = KavCConfiguration_getString(c, key, &v);
    if (st != KAV_OK) return st == KAV_NONEXIST_ERR ? "<none>" : "<error " + std::to_string(st) + ">";
    return kavtest::takeText(v);
}

// The lambda captures nothing, so it can serve as a plain function pointer, and the set travels
// through the user-data argument. The set ignores order and repeats: net.port and net.name both
// lie under "net", which is expected once.
std::set<std::string> keysOf(KavCConfiguration_t *c, const char *prefix) {
    std::set<std::string> out;
    KavCConfiguration_keys(
        c, prefix, [](const char *sub, void *ud) { static_cast<std::set<std::string> *>(ud)->insert(sub); }, &out);
    return out;
}

// Names match without regard to case, so "Timeout" is found as timeout and NET.PORT as net.port. A
// semicolon after a value is part of the value, not a comment. A line without a separator adds no
// key, which the exact key sets below confirm.
TEST(KavCIniConfigurationFile, ReadsSectionsAndKeys) {
    kavtest::TempDir dir;
    Store s(loadText(dir, "a.ini",
                     "; comment\n# another\nTimeout: 5\n[Net]\nPort = 80\r\nName=  Some Value  \n"
                     "a = b ; c\n[broken\nafter=1\n[ ]\ntop=2\nno separator line\n",
                     KavCIniConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    EXPECT_EQ(value(s.c, "timeout"), "5");
    EXPECT_EQ(value(s.c, "net.port"), "80");
    EXPECT_EQ(value(s.c, "NET.PORT"), "80");
    EXPECT_EQ(value(s.c, "net.name"), "Some Value");
    EXPECT_EQ(value(s.c, "net.a"), "b ; c");
    EXPECT_EQ(value(s.c, "net.after"), "1");  // "[broken" changed nothing
    EXPECT_EQ(value(s.c, "top"), "2");        // an empty section name clears the section
    // INI stores are read-only: neither a new key nor the removal of an existing one is accepted.
    EXPECT_EQ(KavCConfiguration_setString(s.c, "x", "1"), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCConfiguration_remove(s.c, "timeout"), KAV_UNSUPPORTED);
    EXPECT_EQ(keysOf(s.c, ""), (std::set<std::string>{"timeout", "net", "top"}));
    EXPECT_EQ(keysOf(s.c, "NET"), (std::set<std::string>{"port", "name", "a", "after"}));
    EXPECT_EQ(value(s.c, std::string(600, 'k').c_str()), "<none>");
}

TEST(KavCIniConfigurationFile, TextEndsAtNulAndLaterKeysWin) {
    kavtest::TempDir dir;
    // The explicit length of 16 carries the NUL and "c=4" into the file; built from the literal
    // alone, the string would stop after 11 bytes and the test would prove nothing about c.
    Store s(loadText(dir, "b.ini", std::string("a=1\na=2\nb=3\0c=4\n", 16), KavCIniConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    EXPECT_EQ(value(s.c, "a"), "2");
    EXPECT_EQ(value(s.c, "b"), "3");
    EXPECT_EQ(value(s.c, "c"), "<none>");
}

// The first separator splits the line, so "a:b=c" gives a = "b=c" and "d=e:f" gives d = "e:f". An
// unknown escape such as \q loses its backslash. A backslash at the end of a line is kept and does
// not join the next line, which is why "spaced" is still a key of its own.
TEST(KavCPropertyConfigurationFile, ReadsSeparatorsEscapesAndQuotes) {
    kavtest::TempDir dir;
    const std::string text = "# c\n! c\na:b=c\nd=e:f\nnl=x\\ny\\tz\\\\w\\=v\\:u\\q\ntrail=end\\\nspaced  =  v  \n"
                             "quoted=\"in quotes\"\nnothing here\n";
    Store plain(loadText(dir, "a.properties", text, KavCPropertyConfigurationFile_create));
    ASSERT_NE(plain.c, nullptr);
    EXPECT_EQ(value(plain.c, "a"), "b=c");
    EXPECT_EQ(value(plain.c, "d"), "e:f");
    EXPECT_EQ(value(plain.c, "nl"), "x\ny\tz\\w=v:uq");
    EXPECT_EQ(value(plain.c, "trail"), "end\\");
    EXPECT_EQ(value(plain.c, "spaced"), "v");
    EXPECT_EQ(value(plain.c, "quoted"), "\"in quotes\"");
    EXPECT_EQ(keysOf(plain.c, "").size(), 6u);
    // Quotes belong to the value by default. These options strip them, and the same file is read
    // again so that only the options differ.
    const KavCPropertyConfigurationFileOptions_t strip = {true, '"'};
    const std::string path = dir.file("a.properties");
    Store stripped(KavCPropertyConfigurationFile_createEx(path.c_str(), &strip));
    ASSERT_NE(stripped.c, nullptr);
    EXPECT_EQ(value(stripped.c, "quoted"), "in quotes");
    // Properties stores are map stores: keys can be removed.
    EXPECT_EQ(KavCConfiguration_remove(plain.c, "a"), KAV_OK);
    EXPECT_EQ(value(plain.c, "a"), "<none>");
}

// A line break inside a value must be written as the two characters \n, or the rest of the value
// would become a line of its own. A store whose last key was removed saves as an empty file,
// replacing the earlier content.
TEST(KavCPropertyConfigurationFile, SavesEscapedLinesAndEmptyStores) {
    kavtest::TempDir dir;
    Store s(loadText(dir, "a.properties", "k=x\\ny\n", KavCPropertyConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    const std::string out = dir.file("out.properties");
    ASSERT_EQ(KavCPropertyConfigurationFile_save(s.c, out.c_str()), KAV_OK);
    std::string saved;
    ASSERT_TRUE(kavtest::readFile(out, &saved));
    EXPECT_EQ(saved, "k=x\\ny\n");
    ASSERT_EQ(KavCConfiguration_remove(s.c, "k"), KAV_OK);
    ASSERT_EQ(KavCPropertyConfigurationFile_save(s.c, out.c_str()), KAV_OK);
    ASSERT_TRUE(kavtest::readFile(out, &saved));
    EXPECT_EQ(saved, "");
    EXPECT_EQ(KavCPropertyConfigurationFile_save(nullptr, out.c_str()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCPropertyConfigurationFile_save(s.c, nullptr), KAV_PARAM_ERR);
}

// Scalars come back as text: 3.0 reads as "3", null as an empty string, and 0.30000000000000004
// keeps all 17 digits. Arrays and objects have no value of their own, so they read as missing,
// although an object still lists its keys. A root that is not an object is refused at load.
TEST(KavCJSONConfigurationFile, ReadsScalarsAndSetsPaths) {
    kavtest::TempDir dir;
    EXPECT_EQ(loadText(dir, "arr.json", "[1, 2]", KavCJSONConfigurationFile_create), nullptr);
    EXPECT_EQ(loadText(dir, "bad.json", "{\"a\": }", KavCJSONConfigurationFile_create), nullptr);
    Store s(loadText(dir, "a.json",
                     "{\"a\": 1.5, \"b\": 3.0, \"n\": null, \"arr\": [1], \"t\": true, \"big\": 1e300,"
                     " \"frac\": 0.30000000000000004, \"o\": {\"x\": \"y\"}}",
                     KavCJSONConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    EXPECT_EQ(value(s.c, "a"), "1.5");
    EXPECT_EQ(value(s.c, "b"), "3");
    EXPECT_EQ(value(s.c, "n"), "");
    EXPECT_EQ(value(s.c, "arr"), "<none>");
    EXPECT_EQ(value(s.c, "o"), "<none>");
    EXPECT_EQ(value(s.c, "t"), "true");
    EXPECT_EQ(value(s.c, "big"), "1e+300");
    EXPECT_EQ(value(s.c, "frac"), "0.30000000000000004");
    EXPECT_EQ(value(s.c, "o.x"), "y");
    EXPECT_EQ(value(s.c, "o..x"), "<none>");
    EXPECT_EQ(keysOf(s.c, "o"), (std::set<std::string>{"x"}));
    EXPECT_EQ(keysOf(s.c, "arr"), (std::set<std::string>{}));
    // Removal is unsupported even though the key exists; JSON stores can only set.
    EXPECT_EQ(KavCConfiguration_remove(s.c, "a"), KAV_UNSUPPORTED);
}

// Setting a.b.c in an empty document creates the objects a and b on the way. The saved text is
// compared exactly, with two spaces per level and no line break at the end.
TEST(KavCJSONConfigurationFile, CreatesObjectsOnTheWay) {
    kavtest::TempDir dir;
    Store s(loadText(dir, "e.json", "{}", KavCJSONConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    ASSERT_EQ(KavCConfiguration_setString(s.c, "a.b.c", "v"), KAV_OK);
    EXPECT_EQ(value(s.c, "a.b.c"), "v");
    const std::string out = dir.file("out.json");
    ASSERT_EQ(KavCJSONConfigurationFile_save(s.c, out.c_str()), KAV_OK);
    std::string saved;
    ASSERT_TRUE(kavtest::readFile(out, &saved));
    EXPECT_EQ(saved, "{\n  \"a\": {\n    \"b\": {\n      \"c\": \"v\"\n    }\n  }\n}");
    // An existing string is not turned into an object to make room for a deeper key, and this
    // refusal is reported as KAV_MEM_ERR. Empty path segments, in contrast, give KAV_PARAM_ERR.
    EXPECT_EQ(KavCConfiguration_setString(s.c, "a.b.c.d", "w"), KAV_MEM_ERR);  // c holds a string
    EXPECT_EQ(KavCConfiguration_setString(s.c, "", "w"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_setString(s.c, "a.", "w"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_setString(s.c, "a..b", "w"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_setString(s.c, "bad", "\xff"), KAV_PARAM_ERR);  // not UTF-8
}

// The root element's name is not part of any key: port is found directly under <anything>. An
// element that holds other elements has no value, so srv reads as missing while srv.h does not.
TEST(KavCXMLConfigurationFile, ReadsAndSetsElements) {
    kavtest::TempDir dir;
    EXPECT_EQ(loadText(dir, "bad.xml", "<a><b></a>", KavCXMLConfigurationFile_create), nullptr);
    Store s(loadText(dir, "a.xml", "<?xml version='1.0'?><anything><port>80</port><srv><h>x</h><g>y</g></srv></anything>",
                     KavCXMLConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    EXPECT_EQ(value(s.c, "port"), "80");
    EXPECT_EQ(value(s.c, "srv.h"), "x");
    EXPECT_EQ(value(s.c, "srv"), "<none>");
    EXPECT_EQ(keysOf(s.c, "srv"), (std::set<std::string>{"g", "h"}));
    ASSERT_EQ(KavCConfiguration_setString(s.c, "port", "81"), KAV_OK);
    EXPECT_EQ(value(s.c, "port"), "81");
    ASSERT_EQ(KavCConfiguration_setString(s.c, "new.deep", "1"), KAV_OK);
    EXPECT_EQ(value(s.c, "new.deep"), "1");
    // Every dotted segment must be usable as an element name: "1abc" starts with a digit, "x.-y"
    // has a second segment that starts with a hyphen, and "a..b" has an empty one. The last entry
    // shows that letters outside ASCII are refused too.
    for (const char *bad : {"1abc", "a b", "a..b", "a.", ".a", "x.-y", "caf\xc3\xa9"}) {
        EXPECT_EQ(KavCConfiguration_setString(s.c, bad, "v"), KAV_PARAM_ERR) << bad;
    }
    EXPECT_EQ(value(s.c, std::string(256, 'a').c_str()), "<none>");
    ASSERT_EQ(KavCConfiguration_setString(s.c, "", "root text"), KAV_OK);  // the empty key names the root
    EXPECT_EQ(value(s.c, ""), "root text");
    // Giving the root a text must not remove its child elements.
    EXPECT_EQ(value(s.c, "port"), "81");
}

// The root must be a mapping, so a sequence is refused. Plain scalars are normalised: 3.0 reads as
// "3", ~ as an empty string and TRUE as "true". As with JSON, o.z.w creates the missing level,
// while a.b fails because a already holds a scalar.
TEST(KavCYAMLConfigurationFile, ReadsAndSetsMappings) {
    kavtest::TempDir dir;
    EXPECT_EQ(loadText(dir, "seq.yaml", "- 1\n", KavCYAMLConfigurationFile_create), nullptr);
    EXPECT_EQ(loadText(dir, "bad.yaml", "a: [1\n", KavCYAMLConfigurationFile_create), nullptr);
    Store s(loadText(dir, "a.yaml", "a: 1.5\nb: 3.0\nn: ~\nl: [1]\no:\n  x: y\nt: TRUE\n",
                     KavCYAMLConfigurationFile_create));
    ASSERT_NE(s.c, nullptr);
    EXPECT_EQ(value(s.c, "a"), "1.5");
    EXPECT_EQ(value(s.c, "b"), "3");
    EXPECT_EQ(value(s.c, "n"), "");
    EXPECT_EQ(value(s.c, "l"), "<none>");
    EXPECT_EQ(value(s.c, "t"), "true");
    EXPECT_EQ(value(s.c, "o.x"), "y");
    ASSERT_EQ(KavCConfiguration_setString(s.c, "o.z.w", "1"), KAV_OK);
    EXPECT_EQ(value(s.c, "o.z.w"), "1");
    EXPECT_EQ(KavCConfiguration_setString(s.c, "a.b", "1"), KAV_MEM_ERR);
    EXPECT_EQ(keysOf(s.c, "o"), (std::set<std::string>{"x", "z"}));
}

// Both parsing and reading back have to happen under the comma locale, where a locale-dependent
// conversion such as strtod would stop at the point and turn 1.5 into 1.
TEST(KavCConfigurationFile, NumbersReadTheSameInAnyLocale) {
    kavtest::TempDir dir;
    if (kavtest::useDecimalCommaLocale(LC_ALL) == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
    Store y(loadText(dir, "n.yaml", "a: 1.5\nb: 0.30000000000000004\n", KavCYAMLConfigurationFile_create));
    Store j(loadText(dir, "n.json", "{\"a\": 1.5, \"b\": 0.30000000000000004}", KavCJSONConfigurationFile_create));
    // All values are collected before any ASSERT, because an early return would leave the comma
    // locale set for later tests. That is also why null stores are tolerated here and only
    // reported after the reset.
    const std::string got[] = {y.c ? value(y.c, "a") : "", y.c ? value(y.c, "b") : "", j.c ? value(j.c, "a") : "",
                               j.c ? value(j.c, "b") : ""};
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(y.c, nullptr);
    ASSERT_NE(j.c, nullptr);
    EXPECT_EQ(got[0], "1.5");
    EXPECT_EQ(got[1], "0.30000000000000004");
    EXPECT_EQ(got[2], "1.5");
    EXPECT_EQ(got[3], "0.30000000000000004");
}

TEST(KavCConfigurationFile, LoadFileChoosesByExtension) {
    kavtest::TempDir dir;
    struct Case {
        const char *name;
        std::string text;
        kav_c_status_t status;
    };
    // Extensions match in any case, and .yml counts as YAML. An unknown or absent extension is
    // unsupported even if the text would parse. Content that a known format cannot accept,
    // including a CDATA section in XML, is a format error.
    const Case cases[] = {
        {"a.ini", "a=1\n", KAV_OK},           {"b.PROPERTIES", "a=1\n", KAV_OK},
        {"c.Xml", "<r><a>1</a></r>", KAV_OK}, {"d.json", "{\"a\": 1}", KAV_OK},
        {"e.yaml", "a: 1\n", KAV_OK},         {"f.YML", "a: 1\n", KAV_OK},
        {"g.txt", "a=1\n", KAV_UNSUPPORTED},  {"noext", "a=1\n", KAV_UNSUPPORTED},
        {"h.json", "{\"a\": }", KAV_FORMAT_ERR}, {"i.json", "[1]", KAV_FORMAT_ERR},
        {"j.yaml", "a: 'x\n", KAV_FORMAT_ERR},   {"k.xml", "<a>", KAV_FORMAT_ERR},
        {"l.xml", "<a><![CDATA[x]]></a>", KAV_FORMAT_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(kavtest::writeFile(path, c.text.data(), c.text.size()));
        KavCConfiguration_t *config = nullptr;
        // Left unset because it is read only after a refusal, where the loader must have put a
        // message into it.
        char why[200];
        EXPECT_EQ(KavCConfiguration_loadFileEx(path.c_str(), &config, why, sizeof why), c.status);
        if (c.status == KAV_OK) {
            ASSERT_NE(config, nullptr);
            EXPECT_EQ(value(config, "a"), "1");
            KavCConfiguration_release(config);
        } else {
            EXPECT_EQ(config, nullptr);
            EXPECT_NE(why[0], '\0');
        }
    }
    KavCConfiguration_t *config = nullptr;
    char why[200];
    EXPECT_EQ(KavCConfiguration_loadFileEx(dir.file("missing.yaml").c_str(), &config, why, sizeof why),
              KAV_IO_OPEN_ERR);
    const std::string broken = dir.file("broken.yaml");
    ASSERT_TRUE(kavtest::writeFile(broken, "a: \"x\n", 6));
    EXPECT_EQ(KavCConfiguration_loadFileEx(broken.c_str(), &config, why, sizeof why), KAV_FORMAT_ERR);
    // The offset counts bytes from zero and points at the opening quote: in a: "x the quote is
    // byte 3.
    EXPECT_STREQ(why, "unterminated double-quoted scalar at offset 3");
    EXPECT_EQ(KavCConfiguration_loadFile(nullptr, &config), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_loadFile(broken.c_str(), nullptr), KAV_PARAM_ERR);
}

// One rule for a key given twice: the formats whose readers may refuse
// content refuse it (at any depth); INI and properties keep the last value.
TEST(KavCConfigurationFile, KeyGivenTwice) {
    kavtest::TempDir dir;
    struct Case {
        const char *name;
        std::string text;
        kav_c_status_t status;
        const char *why;    // start of the message, for refusals
        const char *value;  // of "a.b", for the others
    };
    // Builds an object with k0 to k29, then k12 again and b, so the repeat must also be found
    // among many members and far from its first use.
    std::string manyJson = "{\"a\": {";
    for (int i = 0; i < 30; ++i) manyJson += "\"k" + std::to_string(i) + "\": 1, ";
    manyJson += "\"k12\": 2, \"b\": 1}}";
    // A repeat counts only within one parent: the "apart" cases use b under both a and c and load
    // normally.
    const Case cases[] = {
        {"top.json", "{\"a\": {\"b\": 1}, \"a\": {\"b\": 2}}", KAV_FORMAT_ERR, "the key 'a' is given twice", nullptr},
        {"deep.json", "{\"a\": {\"b\": 1, \"b\": 2}}", KAV_FORMAT_ERR, "the key 'b' is given twice", nullptr},
        {"many.json", manyJson, KAV_FORMAT_ERR, "the key 'k12' is given twice", nullptr},
        {"apart.json", "{\"a\": {\"b\": 1}, \"c\": {\"b\": 2}}", KAV_OK, nullptr, "1"},
        {"top.xml", "<r><a><b>1</b></a><a><b>2</b></a></r>", KAV_FORMAT_ERR, "the key 'a' is given twice", nullptr},
        {"deep.xml", "<r><a><b>1</b><b>2</b></a></r>", KAV_FORMAT_ERR, "the key 'b' is given twice", nullptr},
        {"apart.xml", "<r><a><b>1</b></a><c><b>2</b></c></r>", KAV_OK, nullptr, "1"},
        {"top.yaml", "a:\n  b: 1\na:\n  b: 2\n", KAV_FORMAT_ERR, "duplicate mapping key 'a'", nullptr},
        {"deep.yaml", "a:\n  b: 1\n  b: 2\n", KAV_FORMAT_ERR, "duplicate mapping key 'b'", nullptr},
        {"flow.yaml", "a: {b: 1, b: 2}\n", KAV_FORMAT_ERR, "duplicate mapping key 'b'", nullptr},
        {"last.properties", "a.b=1\na.b=2\n", KAV_OK, nullptr, "2"},
        {"last.ini", "[a]\nb=1\nb=2\n", KAV_OK, nullptr, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(kavtest::writeFile(path, c.text.data(), c.text.size()));
        KavCConfiguration_t *config = nullptr;
        // Starts empty because the assertion below may print it even when no message was written.
        char why[200] = "";
        ASSERT_EQ(KavCConfiguration_loadFileEx(path.c_str(), &config, why, sizeof why), c.status) << why;
        if (c.status == KAV_OK) {
            EXPECT_EQ(value(config, "a.b"), c.value);
            KavCConfiguration_release(config);
        } else {
            EXPECT_EQ(config, nullptr);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the message may go on after it.
            EXPECT_EQ(std::string(why).rfind(c.why, 0), 0u) << why;
        }
    }
}

// Lower numbers win: the value set in the -100 layer hides the one from the file, added at 500.
// Removing the first uncovers the file's value, and a second removal finds nothing it may delete,
// so it gives KAV_NONEXIST_ERR while the file's value is still there.
TEST(KavCConfigurationFile, ApplicationAddsAFileAsAReadOnlyLayer) {
    kavtest::TempDir dir;
    const std::string path = dir.file("app.yaml");
    const std::string text = "net:\n  port: 81\n";
    ASSERT_TRUE(kavtest::writeFile(path, text.data(), text.size()));
    KavCApplication_t *app = KavCApplication_create();
    ASSERT_NE(app, nullptr);
    KavCConfiguration_t *config = KavCApplication_config(app);
    ASSERT_EQ(KavCConfiguration_setString(config, "net.port", "80"), KAV_OK);  // the -100 map layer
    EXPECT_EQ(KavCApplication_loadConfigurationFile(app, path.c_str(), 500), KAV_OK);
    EXPECT_EQ(value(config, "net.port"), "80");
    ASSERT_EQ(KavCConfiguration_remove(config, "net.port"), KAV_OK);
    EXPECT_EQ(value(config, "net.port"), "81");  // now from the file's layer
    EXPECT_EQ(KavCConfiguration_remove(config, "net.port"), KAV_NONEXIST_ERR);  // read-only
    EXPECT_EQ(KavCApplication_loadConfigurationFile(app, dir.file("none.yaml").c_str(), 1), KAV_IO_OPEN_ERR);
    // This file was never written, yet the status is not an open error: the extension is judged
    // before the file is opened.
    EXPECT_EQ(KavCApplication_loadConfigurationFile(app, dir.file("x.txt").c_str(), 1), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCApplication_loadConfigurationFile(nullptr, path.c_str(), 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCApplication_loadConfigurationFile(app, nullptr, 1), KAV_PARAM_ERR);
    KavCApplication_destroy(app);
}

// ---------------------------------------------------------------- round trips

const char *const kAwkward[] = {
    "",      " ",     "  lead", "trail  ", "\t",     "a\tb",   "line\nbreak", "cr\ronly", "crlf\r\n", "=",
    "a=b",   ":",     "a:b",    "a: b",    "key:",   "#hash",  "!bang",       "x #y",     "\\",       "\\n",
    "\"q\"", "'s'",   "it's",   "nan",     "inf",    "-inf",   ".nan",        "1e5",      "0x10",     "+1",
    "12",    "1.5",   "true",   "no",      "~",      "null",   "-",           "- x",      "[a]",      "{b}",
    ",",     "&amp;", "<t>",    "]]>",     "a&b<c>", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "---", "%x", "@",
    "`",     "|",     ">",      "*",       "? q",    "a,b",    "x\x01y",      " = : ",    "\\ ",      "end\\",
};
constexpr size_t kAwkwardCount = sizeof kAwkward / sizeof *kAwkward;

// Joins up to three awkward pieces, so the result may be empty and may contain mixes the table
// does not list, such as a quote followed by a line break.
std::string randomValue(kavtest::Rng &rng) {
    std::string s;
    const size_t n = rng.below(4);
    for (size_t i = 0; i < n; ++i) s += kAwkward[rng.below(kAwkwardCount)];
    return s;
}

// Keys a format can hold: any text for properties; dotted paths of
// non-empty UTF-8 segments for JSON and YAML; element names for XML.
std::string randomKey(kavtest::Rng &rng, bool flat, bool xmlNames) {
    if (flat) {
        // Flat keys may be any text except the empty one, which is replaced by "e".
        const std::string k = randomValue(rng);
        return k.empty() ? "e" : k;
    }
    // The name k.z contains a dot itself, so it adds a level beyond the chosen depth.
    static const char *const kNames[] = {"a", "b", "c1", "n-x", "_u", "k.z"};
    static const char *const kSegments[] = {"a", "b", " s ", "x=y", "k:", "#", "caf\xc3\xa9", "[", "- ", "1", "true"};
    std::string k;
    const size_t depth = 1 + rng.below(3);
    for (size_t i = 0; i < depth; ++i) {
        if (i) k += ".";
        k += xmlNames ? kNames[rng.below(6)] : kSegments[rng.below(sizeof kSegments / sizeof *kSegments)];
    }
    return k;
}

// The two flags choose the keys that randomKey makes. With flat set, dots have no structure and
// xmlNames is not consulted.
struct Format {
    const char *name;
    const char *file;
    const char *empty;  // an empty document of the format
    Loader load;
    Saver save;
    bool flat;
    bool xmlNames;
};
// Each empty document must load as a store without keys, since the tests fill it from there; JSON
// and YAML therefore need {} and XML needs a root element. INI is absent because its stores cannot
// be changed.
const Format kFormats[] = {
    {"properties", "p.properties", "", KavCPropertyConfigurationFile_create, KavCPropertyConfigurationFile_save, true,
     false},
    {"json", "j.json", "{}", KavCJSONConfigurationFile_create, KavCJSONConfigurationFile_save, false, false},
    {"xml", "x.xml", "<config/>", KavCXMLConfigurationFile_create, KavCXMLConfigurationFile_save, false, true},
    {"yaml", "y.yaml", "{}\n", KavCYAMLConfigurationFile_create, KavCYAMLConfigurationFile_save, false, false},
};

// Fills a store with random keys, saves it, loads the file and expects the same content. The seed
// is fixed and set anew for each format, so a failing round can be repeated.
TEST(KavCConfigurationFile, SavedStoresLoadBackEqual) {
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        kavtest::TempDir dir;
        kavtest::Rng rng(0xc0ffee);
        for (int round = 0; round < 60; ++round) {
            Store s(loadText(dir, f.file, f.empty, f.load));
            ASSERT_NE(s.c, nullptr);
            std::map<std::string, std::string> want;
            std::set<std::string> groups;  // keys that hold other keys
            const size_t n = 1 + rng.below(12);
            for (size_t i = 0; i < n; ++i) {
                const std::string key = randomKey(rng, f.flat, f.xmlNames);
                const std::string val = randomValue(rng);
                // In tree formats a name holds either a value or other keys. After a.b is stored,
                // groups contains a, so a plain key a is skipped; after a is stored, a.b is
                // skipped because its prefix a is in want. Properties keep both side by side and
                // need no such check.
                if (!f.flat) {
                    // A key cannot be both a value and a group of keys.
                    bool clash = groups.count(key) != 0;
                    for (size_t dot = key.find('.'); dot != std::string::npos && !clash; dot = key.find('.', dot + 1)) {
                        clash = want.count(key.substr(0, dot)) != 0;
                    }
                    if (clash) continue;
                    // Records every proper prefix: a.b.c adds a and a.b. This happens only for
                    // keys that are really set, or later keys would be skipped for no reason.
                    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1)) {
                        groups.insert(key.substr(0, dot));
                    }
                }
                ASSERT_EQ(KavCConfiguration_setString(s.c, key.c_str(), val.c_str()), KAV_OK) << key;
                // A key drawn twice overwrites the earlier value here just as it does in the
                // store.
                want[key] = val;
            }
            const std::string path = dir.file(std::string("saved-") + f.file);
            ASSERT_EQ(f.save(s.c, path.c_str()), KAV_OK);
            Store back(f.load(path.c_str()));
            ASSERT_NE(back.c, nullptr) << path;
            for (const auto &[k, v] : want) {
                EXPECT_EQ(value(back.c, k.c_str()), v) << "key [" << k << "]";
                // The original is checked as well, so a save that altered the store it was given
                // would be noticed.
                EXPECT_EQ(value(s.c, k.c_str()), v) << "key [" << k << "]";
            }
            // Comparing the top-level names also catches keys that appear only after loading,
            // which the loop over want cannot see.
            EXPECT_EQ(keysOf(back.c, ""), keysOf(s.c, ""));
        }
    }
}

}  // namespace

namespace {

// YAML and XML files are Unicode text: a key or value of other bytes would be
// saved into a file that no longer loads, so the stores refuse it and the
// saved file still loads with what they hold.
TEST(KavCConfigurationFile, TreeStoresRefuseBytesTheirFilesCannotHold) {
    struct Case {
        const char *format;
        const char *key;
        const char *value;
    };
    // The bytes are invalid UTF-8 in different ways: \xc3 alone is a lead byte without its second
    // byte, \xfe and \xff never occur in UTF-8, and \xed\xa0\x80 encodes a surrogate. One of them
    // follows good text, so checking only the start of a value would not be enough.
    const Case kCases[] = {
        {"yaml", "\xc3", "v"},          {"yaml", "k", "\xc3"},       {"yaml", "a.\xff", "v"},
        {"yaml", "k", "ok \xed\xa0\x80"}, {"xml", "k", "\xc3"},       {"xml", "k", "x\xfe"},
        {"json", "k", "\xc3"},          {"json", "\xc3", "v"},
    };
    for (const Case &c : kCases) {
        const Format *f = nullptr;
        for (const Format &each : kFormats) {
            if (std::string(each.name) == c.format) f = &each;
        }
        // Stops on a format name that is not in the table, before f is dereferenced.
        ASSERT_NE(f, nullptr);
        SCOPED_TRACE(std::string(c.format) + " key [" + c.key + "] value [" + c.value + "]");
        kavtest::TempDir dir;
        Store s(loadText(dir, f->file, f->empty, f->load));
        ASSERT_NE(s.c, nullptr);
        // Stored before the refused call, so the reload at the end shows that the refusal neither
        // damaged the store nor got into the saved file.
        ASSERT_EQ(KavCConfiguration_setString(s.c, "kept", "yes"), KAV_OK);
        EXPECT_EQ(KavCConfiguration_setString(s.c, c.key, c.value), KAV_PARAM_ERR);
        const std::string path = dir.file(std::string("saved-") + f->file);
        ASSERT_EQ(f->save(s.c, path.c_str()), KAV_OK);
        Store back(f->load(path.c_str()));
        ASSERT_NE(back.c, nullptr);
        EXPECT_EQ(value(back.c, "kept"), "yes");
    }
}

}  // namespace
