/*
 * Checks the JSON parser, the tree it builds, the editing calls and the writer. Small helpers turn
 * each outcome into a string, so a refusal, an error message or a rewritten document can be
 * compared in one step. A directory of sample documents is judged by file name, and its accepted
 * documents are written out, read again and compared with answers from python3. Hand-made cases
 * then fix the error offsets, depth limit, ownership and number format, and random trees go
 * through writer and parser to show that values survive. A tree is freed through its root, so a
 * node handed to a container is no longer freed by itself.
 */
#include "kavCCoreLib/json/KavCJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Gives "accepted" or the parser's message, so one comparison covers both outcomes. The buffer
// starts full of 'x', which means the parser itself has to write and end the message for a
// comparison to hold.
std::string parseError(const std::string &text) {
    char err[128];
    std::memset(err, 'x', sizeof err);
    KavCJsonValue_t *v = KavCJson_parse(text.data(), text.size(), err, sizeof err);
    if (v != nullptr) {
        KavCJson_free(v);
        return "accepted";
    }
    return err;
}

// A failed writer gives "<null>", which cannot be confused with the text "null" of a JSON null.
std::string stringify(const KavCJsonValue_t *v, bool pretty) {
    char *s = KavCJson_stringify(v, pretty);
    return s != nullptr ? kavtest::takeText(s) : "<null>";
}

// Parses and writes in one step. "<refused>" is not JSON, so a parse failure cannot look like a
// written document.
std::string reformat(const std::string &text, bool pretty) {
    KavCJsonValue_t *v = KavCJson_parse(text.data(), text.size(), nullptr, 0);
    if (v == nullptr) return "<refused>";
    std::string out = stringify(v, pretty);
    KavCJson_free(v);
    return out;
}

// ---------------------------------------------------------------------------
// The public parser test suite (tests/data/json, MIT licence beside it).

// Stated leniencies of this parser: comments and raw control characters in
// strings. These documents are in the suite's must-refuse set only because of
// them.
const std::set<std::string> kLenient = {
    "n_object_trailing_comment.json",            // {"a":"b"}/**/
    "n_object_trailing_comment_slash_open.json",  // {"a":"b"}//
    "n_structure_object_with_comment.json",       // a comment between : and value
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
};
// A NUL in a string is refused on purpose (it would cut the value short).
const std::set<std::string> kNulRefused = {
    "y_object_escaped_null_in_key.json",
    "y_string_null_escape.json",
};

// The first letter of the name carries the verdict: y must be accepted, n must be refused and i
// may go either way.
struct SuiteFile {
    std::string name;
    std::string text;
};

std::vector<SuiteFile> loadSuite() {
    std::vector<SuiteFile> files;
    const std::filesystem::path dir(kavtest::sourcePath("tests/data/json/test_parsing"));
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        SuiteFile f{entry.path().filename().string(), {}};
        // An unreadable file fails the test but stays in the list with empty text, so the file
        // counts still hold.
        EXPECT_TRUE(kavtest::readFile(entry.path().string(), &f.text));
        files.push_back(std::move(f));
    }
    // A directory is listed in no fixed order, and sorting makes the failures come out the same
    // way on each run.
    std::sort(files.begin(), files.end(), [](const SuiteFile &a, const SuiteFile &b) { return a.name < b.name; });
    return files;
}

TEST(KavCJsonSuite, AcceptsEveryYRefusesEveryNAndSurvivesEveryI) {
    const std::vector<SuiteFile> files = loadSuite();
    // Stops early when the directory is there but largely empty, as a loop over few files would
    // prove little.
    ASSERT_GT(files.size(), 300u);
    int y = 0, n = 0, i = 0;
    for (const SuiteFile &f : files) {
        SCOPED_TRACE(f.name);
        const std::string result = parseError(f.text);
        switch (f.name[0]) {
            case 'y':
                ++y;
                if (kNulRefused.count(f.name)) {
                    // Being refused is not enough: the message must name the escape, or a document
                    // refused for some other reason would pass as one of these.
                    EXPECT_NE(result.find("invalid \\u escape at offset"), std::string::npos) << result;
                } else {
                    EXPECT_EQ(result, "accepted");
                }
                break;
            case 'n':
                ++n;
                if (kLenient.count(f.name)) {
                    // The leniencies are checked too, so a parser that became stricter would fail
                    // here until the list is changed.
                    EXPECT_EQ(result, "accepted");
                } else {
                    EXPECT_NE(result, "accepted");
                    // Each refusal has to say where it happened.
                    EXPECT_NE(result.find(" at offset "), std::string::npos) << result;
                }
                break;
            default:
                ++i;  // either way, as long as nothing breaks (ASan watches)
                break;
        }
    }
    // The exact counts, 318 files in all, catch a file that was lost or has a new first letter.
    EXPECT_EQ(y, 95);
    EXPECT_EQ(n, 188);
    EXPECT_EQ(i, 35);
}

// A value written out as the oracle maker writes python3's: "n", "t", "f",
// "d" and the double's bits, "s" and the UTF-8 bytes then ".", arrays and
// objects (every pair in order) in brackets. Zero without its sign, as
// python's == compares.
std::string canonical(const KavCJsonValue_t *v) {
    // strlen sees the whole text because the parser refuses NUL inside strings.
    const auto text = [](const char *t) { return "s" + kavtest::hexOf(t, std::strlen(t)) + "."; };
    switch (KavCJson_getType(v)) {
        case KAV_JSON_NULL: return "n";
        case KAV_JSON_BOOL: return KavCJson_getBool(v) ? "t" : "f";
        case KAV_JSON_NUMBER: {
            const double d = KavCJson_getNumber(v) == 0 ? 0.0 : KavCJson_getNumber(v);
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            uint8_t be[8];
            // Takes the highest byte first by shifting, so the text does not depend on the byte
            // order of the machine. For 1.0 the bytes begin 3F F0 and the rest are zero.
            for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
            return "d" + kavtest::hexOf(be, sizeof be);
        }
        case KAV_JSON_STRING: return text(KavCJson_getString(v));
        case KAV_JSON_ARRAY: {
            std::string out = "[";
            for (size_t i = 0; i < KavCJson_getArraySize(v); ++i)
                out += (i ? "," : "") + canonical(KavCJson_getArrayItem(v, i));
            return out + "]";
        }
        case KAV_JSON_OBJECT: {
            std::string out = "{";
            // Goes by index and not by key, since a lookup by key would return the first of two
            // equal keys twice and hide the second value.
            for (size_t i = 0; i < KavCJson_getObjectSize(v); ++i)
                out += (i ? "," : "") + text(KavCJson_getObjectKey(v, i)) + ":" + canonical(KavCJson_getObjectValueAt(v, i));
            return out + "}";
        }
    }
    return "?";
}

// Reads the text anew, so what gets compared is what the writer put down and not the tree it
// started from.
std::string canonicalOf(const std::string &text) {
    KavCJsonValue_t *v = KavCJson_parse(text.data(), text.size(), nullptr, 0);
    if (v == nullptr) return "<refused>";
    std::string out = canonical(v);
    KavCJson_free(v);
    return out;
}

// Every accepted document, written compactly and indented, parses again to
// the same text; the written form holds the values python3's json module
// reads from the original (its answers made at build time).
TEST(KavCJsonSuite, WriterRoundTripsEveryAcceptedDocument) {
    std::map<std::string, std::string> theirs;
    // Maps each document's name to its expected canonical text.
    for (const auto &c : kavtest::oracleCases("json_suite_values", 2, 90)) theirs[c[0]] = c[1];
    for (const SuiteFile &f : loadSuite()) {
        if (f.name[0] != 'y' || kNulRefused.count(f.name)) continue;
        SCOPED_TRACE(f.name);
        const std::string compact = reformat(f.text, false);
        ASSERT_NE(compact, "<refused>");
        // Writing must settle after one pass. The two layouts may differ in white space alone, so
        // the indented text written compactly has to give the compact text again.
        EXPECT_EQ(reformat(compact, false), compact);
        const std::string pretty = reformat(f.text, true);
        EXPECT_EQ(reformat(pretty, false), compact);
        EXPECT_EQ(reformat(pretty, true), pretty);
        const auto it = theirs.find(f.name);
        // Without this check a document the answers lack would be passed over in silence.
        ASSERT_NE(it, theirs.end()) << "the oracle maker lacks this document";
        // The round trips above would also pass if a value were changed the same way each time,
        // and only the outside answers can show that.
        EXPECT_EQ(canonicalOf(compact), it->second);
        EXPECT_EQ(canonicalOf(pretty), it->second);
    }
}

// python3's json module must also read the written form itself (on the
// host, where it runs): our own reading above cannot catch a writer that
// leans on this parser's leniencies.
TEST(KavCJsonSuite, PythonReadsTheWrittenForm) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "no python3 here";
    std::string oracleInput;
    for (const SuiteFile &f : loadSuite()) {
        if (f.name[0] != 'y' || kNulRefused.count(f.name)) continue;
        // One line per document: name, original and written form. Hex keeps spaces and line breaks
        // of the JSON out of the line, so the script can split it into three fields.
        oracleInput += f.name + " " + kavtest::hexOf(f.text) + " " + kavtest::hexOf(reformat(f.text, false)) + "\n";
    }
    // Whole numbers are read as floats because this parser keeps each number as a double. Python
    // compares an int with a float exactly, so a long integer would otherwise differ from its
    // rounded written form.
    const char *script =
        "import json, sys\n"
        "bad = []\n"
        "for line in sys.stdin:\n"
        "    name, a, b = line.split()\n"
        "    load = lambda h: json.loads(bytes.fromhex(h).decode('utf-8'), parse_int=float)\n"
        "    if load(a) != load(b): bad.append(name)\n"
        "print(' '.join(bad))\n";
    std::string out;
    ASSERT_TRUE(kavtest::runPython(script, oracleInput, &out));
    // The script prints the names that differ, so an empty list leaves just the newline.
    EXPECT_EQ(out, "\n");
}

// ---------------------------------------------------------------------------
// Error messages and offsets

TEST(KavCJson, ErrorMessagesAndOffsets) {
    struct Case {
        const char *name;
        // A std::string, because one case holds a NUL in the middle and needs its length of 7
        // given explicitly.
        std::string text;
        const char *error;
    };
    // The offset depends on which check fails. A wrong token is reported where it starts, as in
    // "[1 2]" at 3. Number and surrogate errors come after the characters already used: "1e400"
    // gives 5, its full length, and a high surrogate with a bad low one gives 13, which is the
    // quote and two escapes of six.
    const Case cases[] = {
        {"empty text", "", "unexpected character at offset 0"},
        {"only white space and comments", " /* c */ // x\n\t", "unexpected character at offset 15"},
        {"comma before the bracket", "[1,]", "unexpected character at offset 3"},
        {"two numbers without comma", "[1 2]", "expected ']' at offset 3"},
        {"leading zero", "01", "trailing data after JSON document at offset 1"},
        {"overflowing number", "1e400", "invalid number at offset 5"},
        {"lone minus", "-", "invalid number at offset 1"},
        {"decimal point at the end", "1.", "invalid number at offset 2"},
        {"exponent without digits", "[1e+]", "invalid number at offset 4"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "unexpected character at offset 0"},
        {"lone low surrogate", "\"\\uDC00\"", "invalid surrogate pair at offset 7"},
        {"high surrogate alone", "\"\\uD83Dx\"", "invalid surrogate pair at offset 7"},
        {"high surrogate then a bad low", "\"\\uD83D\\u0041\"", "invalid surrogate pair at offset 13"},
        {"short u escape", "\"\\u12G4\"", "invalid \\u escape at offset 6"},
        {"u escape cut by the end", "\"\\u12", "invalid \\u escape at offset 5"},
        {"u escape of NUL", "[\"a\\u0000b\"]", "invalid \\u escape at offset 9"},
        {"raw NUL in a string", std::string("[\"a\0b\"]", 7), "unexpected character at offset 3"},
        {"unknown escape", "\"\\x\"", "invalid escape sequence at offset 3"},
        {"backslash at the end", "\"\\", "invalid escape sequence at offset 2"},
        {"unterminated string", "\"abc", "unterminated string at offset 4"},
        {"invalid UTF-8", "[\"\xC0\x80\"]", "invalid UTF-8 in string at offset 5"},
        {"key without quotes", "{a:1}", "expected object key at offset 1"},
        {"missing colon", "{\"a\" 1}", "expected ':' at offset 5"},
        {"missing brace", "{\"a\":1", "expected '}' at offset 6"},
        {"true cut short", "tru", "unexpected character at offset 0"},
        {"capital literal", "True", "unexpected character at offset 0"},
        {"unclosed block comment", "[1] /* x", "trailing data after JSON document at offset 7"},
        {"slash alone", "/", "unexpected character at offset 0"},
        {"high surrogate then another high", "\"\\uD83D\\uD83D\"", "invalid surrogate pair at offset 13"},
        {"true misspelt at its end", "trux", "unexpected character at offset 0"},
        {"null misspelt inside an array", "[nulx]", "unexpected character at offset 1"},
        {"false misspelt", "[falsy]", "unexpected character at offset 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseError(c.text), c.error);
    }
}

TEST(KavCJson, ErrorBufferHandling) {
    // Room for seven characters and the terminator, so the message is cut in the middle of a word.
    char err[8];
    EXPECT_EQ(KavCJson_parse("[", 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "unexpec");  // cut to the buffer, terminated
    // Old text is planted to show that a successful parse clears the buffer as well.
    std::strcpy(err, "junk");
    KavCJsonValue_t *v = KavCJson_parseString("{}", err, sizeof err);
    EXPECT_STREQ(err, "");  // emptied before parsing
    KavCJson_free(v);
    char big[32];
    EXPECT_EQ(KavCJson_parse(nullptr, 5, big, sizeof big), nullptr);
    EXPECT_STREQ(big, "NULL input");
    EXPECT_EQ(KavCJson_parseString(nullptr, big, sizeof big), nullptr);
    EXPECT_STREQ(big, "NULL input");
    // Callers that want no message may pass null with size 0.
    EXPECT_EQ(KavCJson_parse("[", 1, nullptr, 0), nullptr);
    // The length is respected: bytes past it are never read.
    v = KavCJson_parse("[1]garbage", 3, nullptr, 0);
    EXPECT_NE(v, nullptr);
    KavCJson_free(v);
}

TEST(KavCJson, NestingIsLimited) {
    const std::string ok = std::string(KAV_JSON_MAX_DEPTH, '[') + std::string(KAV_JSON_MAX_DEPTH, ']');
    EXPECT_EQ(parseError(ok), "accepted");
    const std::string deep = std::string(KAV_JSON_MAX_DEPTH + 1, '[') + std::string(KAV_JSON_MAX_DEPTH + 1, ']');
    // The limit is 512 levels. The brackets at offsets 0 to 511 are accepted, and the next one, at
    // 512, is refused.
    EXPECT_EQ(parseError(deep), "nesting too deep at offset 512");
    std::string objects;
    for (int i = 0; i <= KAV_JSON_MAX_DEPTH; ++i) objects += "{\"k\":";
    // Each level is five characters long, so the 513th brace stands at 512 * 5 = 2560. Arrays and
    // objects share the same limit.
    EXPECT_EQ(parseError(objects), "nesting too deep at offset 2560");
    // A million brackets stop at the same offset as 513 do, so the depth reached does not grow
    // with the input.
    EXPECT_EQ(parseError(std::string(1000000, '[')), "nesting too deep at offset 512");
    // Each empty container gives its level back: 600 siblings stay one deep.
    std::string arrays = "[", objects2 = "[";
    for (int i = 0; i < 600; ++i) {
        arrays += i == 0 ? "[]" : ",[]";
        objects2 += i == 0 ? "{}" : ",{}";
    }
    EXPECT_EQ(parseError(arrays + "]"), "accepted");
    EXPECT_EQ(parseError(objects2 + "]"), "accepted");
}

// A document cut inside an escape, from a buffer of exactly its size with
// nothing after it: the parser must stop at the end, not read on.
TEST(KavCJson, EscapesCutAtTheEndOfAnExactBuffer) {
    // The cut moves back through a surrogate pair: one digit short, right after the second u,
    // after its backslash, between the two escapes, and inside the first.
    for (const char *text : {"\"\\uD83D\\uDE0", "\"\\uD83D\\u", "\"\\uD83D\\", "\"\\uD83D", "\"\\uD8"}) {
        SCOPED_TRACE(text);
        const size_t n = std::strlen(text);
        std::vector<char> exact(text, text + n);  // no terminator behind the bytes
        char err[64];
        // Only the refusal is checked, since the message differs from cut to cut.
        EXPECT_EQ(KavCJson_parse(exact.data(), exact.size(), err, sizeof err), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Values

TEST(KavCJson, CommentsAndStrings) {
    KavCJsonValue_t *v = KavCJson_parseString("/* lead */ [\"\\uD83D\\uDE00\\t\\/\"] // tail", nullptr, 0);
    ASSERT_NE(v, nullptr);
    // The pair D83D DE00 joins to U+1F600: 0x10000 + (0x3D << 10) + 0x200. In UTF-8 that is the
    // four bytes F0 9F 98 80. The escaped slash becomes a plain one.
    EXPECT_STREQ(KavCJson_getString(KavCJson_getArrayItem(v, 0)), "\xF0\x9F\x98\x80\t/");
    KavCJson_free(v);

    v = KavCJson_parseString("{\"a\":1,\"a\":2}", nullptr, 0);
    ASSERT_NE(v, nullptr);
    // Both members with the key "a" are kept. A lookup by key finds the first, and the second can
    // be reached by index.
    EXPECT_EQ(KavCJson_getObjectSize(v), 2u);
    EXPECT_EQ(KavCJson_getNumber(KavCJson_getObjectItem(v, "a")), 1.0);
    EXPECT_EQ(KavCJson_getNumber(KavCJson_getObjectValueAt(v, 1)), 2.0);
    KavCJson_free(v);

    v = KavCJson_parseString("\"\"", nullptr, 0);
    ASSERT_NE(v, nullptr);
    // An empty string is a real value and must not come back as a null pointer.
    EXPECT_STREQ(KavCJson_getString(v), "");
    KavCJson_free(v);
}

TEST(KavCJson, AccessorsAreNeutralOnWrongTypes) {
    KavCJsonValue_t *v = KavCJson_parseString("[true, 2.5, \"s\", null, {\"k\": []}]", nullptr, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(KavCJson_getType(v), KAV_JSON_ARRAY);
    EXPECT_TRUE(KavCJson_getBool(KavCJson_getArrayItem(v, 0)));
    EXPECT_EQ(KavCJson_getNumber(KavCJson_getArrayItem(v, 1)), 2.5);
    EXPECT_TRUE(KavCJson_isNull(KavCJson_getArrayItem(v, 3)));
    KavCJsonValue_t *obj = KavCJson_getArrayItem(v, 4);
    EXPECT_STREQ(KavCJson_getObjectKey(obj, 0), "k");
    EXPECT_TRUE(KavCJson_isArray(KavCJson_getObjectItem(obj, "k")));

    // A null pointer reads as a JSON null, so lookups can be chained without a check after each
    // step. The price is that a missing item and a real null look alike to getType and isNull.
    EXPECT_EQ(KavCJson_getType(nullptr), KAV_JSON_NULL);
    EXPECT_TRUE(KavCJson_isNull(nullptr));
    // Nothing is converted: a number is not true, a string is not a number, and a wrong type gives
    // false, 0.0, null or size 0.
    EXPECT_FALSE(KavCJson_getBool(KavCJson_getArrayItem(v, 1)));
    EXPECT_EQ(KavCJson_getNumber(KavCJson_getArrayItem(v, 2)), 0.0);
    EXPECT_EQ(KavCJson_getString(v), nullptr);
    EXPECT_EQ(KavCJson_getArraySize(obj), 0u);
    // Five items have the indexes 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(KavCJson_getArrayItem(v, 5), nullptr);
    EXPECT_EQ(KavCJson_getObjectSize(v), 0u);
    EXPECT_EQ(KavCJson_getObjectKey(obj, 1), nullptr);
    EXPECT_EQ(KavCJson_getObjectValueAt(v, 0), nullptr);
    EXPECT_EQ(KavCJson_getObjectItem(obj, nullptr), nullptr);
    // A missing key gives a null pointer, while a key holding JSON null gives a node. Comparing
    // the pointer tells the two apart.
    EXPECT_EQ(KavCJson_getObjectItem(obj, "missing"), nullptr);
    KavCJson_free(v);
    KavCJson_free(nullptr);
}

TEST(KavCJson, Editing) {
    KavCJsonValue_t *o = KavCJson_createObject();
    // A successful set hands the new node to the object, which is why none of these is freed here.
    ASSERT_TRUE(KavCJson_objectSet(o, "a", KavCJson_createNumber(1)));
    ASSERT_TRUE(KavCJson_objectSet(o, "b", KavCJson_createString("x")));
    ASSERT_TRUE(KavCJson_objectSet(o, "c", KavCJson_createNull()));
    ASSERT_TRUE(KavCJson_objectSet(o, "a", KavCJson_createBool(false)));  // replaced in place
    EXPECT_EQ(stringify(o, false), "{\"a\":false,\"b\":\"x\",\"c\":null}");
    // Removing something that is not there counts as success, since the object ends up without the
    // key either way.
    EXPECT_TRUE(KavCJson_objectRemove(o, "missing"));
    EXPECT_TRUE(KavCJson_objectRemove(o, "b"));
    EXPECT_EQ(stringify(o, false), "{\"a\":false,\"c\":null}");
    // A parsed object may hold a key twice: a removal takes the first only.
    KavCJsonValue_t *twice = KavCJson_parseString("{\"k\":1,\"x\":2,\"k\":3}", nullptr, 0);
    ASSERT_NE(twice, nullptr);
    EXPECT_TRUE(KavCJson_objectRemove(twice, "k"));
    EXPECT_EQ(stringify(twice, false), "{\"x\":2,\"k\":3}");
    EXPECT_TRUE(KavCJson_objectRemove(twice, "k"));
    EXPECT_EQ(stringify(twice, false), "{\"x\":2}");
    KavCJson_free(twice);

    KavCJsonValue_t *a = KavCJson_createArray();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(KavCJson_arrayAppend(a, KavCJson_createNumber(i)));
    EXPECT_TRUE(KavCJson_arrayRemove(a, 0));
    // An index past the end removes nothing and still gives true, as with a missing key.
    EXPECT_TRUE(KavCJson_arrayRemove(a, 99));
    EXPECT_TRUE(KavCJson_arrayRemove(o, 0));  // not an array: nothing, still true
    EXPECT_EQ(stringify(a, false), "[1,2,3,4,5,6,7,8,9]");

    KavCJsonValue_t *stray = KavCJson_createNumber(5);
    // Wrong container, null key and null item all give false. As no call took stray, it can be
    // offered again and has to be freed below.
    EXPECT_FALSE(KavCJson_arrayAppend(o, stray));  // the item stays the caller's
    EXPECT_FALSE(KavCJson_objectSet(a, "k", stray));
    EXPECT_FALSE(KavCJson_objectSet(o, nullptr, stray));
    EXPECT_FALSE(KavCJson_arrayAppend(a, nullptr));
    KavCJson_free(stray);
    EXPECT_EQ(KavCJson_createString(nullptr), nullptr);
    // The array now belongs to the object, so freeing o releases both.
    ASSERT_TRUE(KavCJson_objectSet(o, "list", a));
    KavCJson_free(o);
}

// ---------------------------------------------------------------------------
// Writer

TEST(KavCJson, NumbersAreWrittenShortButExact) {
    struct Case {
        double value;
        const char *text;
    };
    // The fewest digits that read back to the same double are wanted: 0.1 stays short, while 0.1 +
    // 0.2 needs 17 digits to differ from 0.3. JSON has no spelling for NaN or infinity, so they
    // become 0, and negative zero loses its sign.
    const Case cases[] = {
        {1.0, "1"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e300, "1e+300"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740991.0, "9007199254740991"},
        {-0.0, "0"},
        {3.0, "3"},
        {-2.5, "-2.5"},
        {1e22, "1e+22"},
        {-9.2233720368547758e18, "-9.2233720368547758e+18"},  // 15 digits would not read back
        {5e-324, "4.94065645841247e-324"},                     // the smallest subnormal
        {NAN, "0"},
        {INFINITY, "0"},
        {-INFINITY, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KavCJsonValue_t *v = KavCJson_createNumber(c.value);
        EXPECT_EQ(stringify(v, false), c.text);
        KavCJson_free(v);
    }
}

TEST(KavCJson, CompactAndPrettyLayout) {
    // The uneven spacing of the input must not show in either layout.
    KavCJsonValue_t *v = KavCJson_parseString("{ \"a\" : [ 1 , 2 ] , \"b\" : { } }", nullptr, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(stringify(v, false), "{\"a\":[1,2],\"b\":{}}");
    // Each level is indented by two spaces and each item has its own line, but an empty container
    // stays closed on one line.
    EXPECT_EQ(stringify(v, true), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    KavCJson_free(v);
    EXPECT_EQ(stringify(nullptr, true), "null");
    KavCJsonValue_t *empty = KavCJson_createArray();
    EXPECT_EQ(stringify(empty, true), "[]");
    KavCJson_free(empty);
}

TEST(KavCJson, StringEscapes) {
    KavCJsonValue_t *v = KavCJson_createString("\t\x01\xC3\xA9\"\\/\x7F\b\f\n\r\x1F");
    EXPECT_EQ(stringify(v, false), "\"\\t\\u0001\xC3\xA9\\\"\\\\/\x7F\\b\\f\\n\\r\\u001f\"");
    KavCJson_free(v);
}

TEST(KavCJson, UnknownNodeTypeFailsTheWriter) {
    KavCJsonValue_t *arr = KavCJson_createArray();
    KavCJsonValue_t *bad = KavCJson_createNull();
    // The type is set by hand to a value the writer has no case for. The node was made as a null,
    // so no content is lost behind the wrong type.
    bad->type = static_cast<KavCJsonType>(9);
    ASSERT_TRUE(KavCJson_arrayAppend(arr, bad));
    // The bad node sits inside an array, so the failure has to travel up and leave no partial text
    // such as an open bracket.
    EXPECT_EQ(KavCJson_stringify(arr, false), nullptr);
    KavCJson_free(arr);
}

// Random trees, random doubles included: writing and reading back gives the
// same bits and the same text.
KavCJsonValue_t *randomTree(kavtest::Rng &rng, int depth) {
    // Below depth 4 only the four plain kinds are drawn, which ends the recursion: containers
    // appear at depths 0 to 4 and nothing lies deeper than 5.
    const uint64_t kind = depth > 4 ? rng.below(4) : rng.below(6);
    switch (kind) {
        case 0: return KavCJson_createNull();
        case 1: return KavCJson_createBool(rng.below(2) == 1);
        case 2: {
            double d;
            // Random bits may form NaN or infinity, which the writer turns into 0, so they are
            // drawn again until the number can survive a round trip.
            do {
                const uint64_t bits = rng.next();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            // Random bits rarely form a whole number, so about a third are replaced by one. The
            // shift by 0 to 63 spreads their size from full 64-bit values down to 0 or -1.
            if (rng.below(3) == 0) d = static_cast<double>(static_cast<int64_t>(rng.next()) >> rng.below(64));
            return KavCJson_createNumber(d);
        }
        case 3: {
            std::string s;
            const size_t len = rng.below(12);
            for (size_t i = 0; i < len; ++i) {
                const uint64_t pick = rng.below(5);
                // Starts at 1 because the text is passed on as a C string, which a NUL would cut
                // short.
                if (pick == 0) s += static_cast<char>(1 + rng.below(31));      // control characters
                else if (pick == 1) s += "\xE2\x82\xAC";                        // a three-byte letter
                else s += static_cast<char>(32 + rng.below(95));
            }
            return KavCJson_createString(s.c_str());
        }
        case 4: {
            KavCJsonValue_t *a = KavCJson_createArray();
            const uint64_t n = rng.below(5);
            for (uint64_t i = 0; i < n; ++i) KavCJson_arrayAppend(a, randomTree(rng, depth + 1));
            return a;
        }
        default: {
            KavCJsonValue_t *o = KavCJson_createObject();
            const uint64_t n = rng.below(5);
            for (uint64_t i = 0; i < n; ++i) {
                // With eight possible keys and up to four members, a key may be drawn twice.
                // objectSet then replaces the first value, so these objects hold no key twice.
                const std::string key = "k" + std::to_string(rng.below(8));
                KavCJson_objectSet(o, key.c_str(), randomTree(rng, depth + 1));
            }
            return o;
        }
    }
}

bool sameTree(const KavCJsonValue_t *a, const KavCJsonValue_t *b) {
    if (KavCJson_getType(a) != KavCJson_getType(b)) return false;
    switch (KavCJson_getType(a)) {
        case KAV_JSON_NULL: return true;
        case KAV_JSON_BOOL: return a->as.boolean == b->as.boolean;
        // Bits are compared so that a loss in the last digit shows. Zeros are let through
        // separately because -0.0 is written as "0" and comes back positive.
        case KAV_JSON_NUMBER: return std::memcmp(&a->as.number, &b->as.number, sizeof(double)) == 0 ||
                                     (a->as.number == 0 && b->as.number == 0);
        case KAV_JSON_STRING: return std::strcmp(a->as.string, b->as.string) == 0;
        case KAV_JSON_ARRAY:
            if (a->as.array.count != b->as.array.count) return false;
            for (size_t i = 0; i < a->as.array.count; ++i) {
                if (!sameTree(a->as.array.items[i], b->as.array.items[i])) return false;
            }
            return true;
        case KAV_JSON_OBJECT:
            if (a->as.object.count != b->as.object.count) return false;
            for (size_t i = 0; i < a->as.object.count; ++i) {
                // Keys are compared index by index, so a change in member order counts as a
                // difference.
                if (std::strcmp(a->as.object.keys[i], b->as.object.keys[i]) != 0) return false;
                if (!sameTree(a->as.object.values[i], b->as.object.values[i])) return false;
            }
            return true;
    }
    // Reached for a type outside the six known ones, which is never taken as equal.
    return false;
}

TEST(KavCJson, RandomTreesRoundTrip) {
    // The fixed seed gives the same trees on each run, so a failure can be repeated.
    kavtest::Rng rng(20261214);
    for (int round = 0; round < 500; ++round) {
        KavCJsonValue_t *tree = randomTree(rng, 0);
        for (bool pretty : {false, true}) {
            const std::string text = stringify(tree, pretty);
            char err[128];
            KavCJsonValue_t *back = KavCJson_parse(text.data(), text.size(), err, sizeof err);
            ASSERT_NE(back, nullptr) << err << "\n" << text;
            // The tree check finds lost values and the text check below finds unstable output.
            // Neither could stand in for the other, as equal trees alone do not prove equal text.
            EXPECT_TRUE(sameTree(tree, back)) << text;
            EXPECT_EQ(stringify(back, pretty), text);
            KavCJson_free(back);
        }
        KavCJson_free(tree);
    }
}

// A decimal-comma locale must change nothing.
TEST(KavCJson, NumbersIgnoreTheProcessLocale) {
    if (kavtest::useDecimalCommaLocale(LC_NUMERIC) == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
    // Parser and writer both run under the comma locale here. Library calls that follow the locale
    // would stop reading 1.5 at the point or write it as 1,5, which in an array means two numbers.
    const std::string text = reformat("[1.5, 2.25e1, 0.1]", false);
    // The locale belongs to the whole process, so it is put back before the check and the tests
    // that follow.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "[1.5,22.5,0.1]");
}

}  // namespace
