/*
 * Checks YAML parsing, writing, editing and reading through the library's C calls. Parsed trees go
 * through dump, which turns them into a short canonical text, so a table row needs only a document
 * and the text expected for it. Documents that must fail are compared by status and by the start
 * of the message. Random trees are written, parsed again and compared with their own dump. PyYAML
 * serves as an independent reader, run live where python3 has it and through stored oracle cases
 * otherwise. A container owns what was put into it, so the tests free only roots and items that
 * were refused.
 */
#include "kavCCoreLib/yaml/KavCYaml.h"


#include <gtest/gtest.h>

#include "KavTestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A readable canonical form: ~ null, T/F booleans, #number, 'string',
// [items] and {key=value} (keys and strings as they are).
std::string dump(const KavCYamlValue_t *v) {
    // The switch has no default, so a type outside these six ends in "?" below. A null pointer
    // counts as KAV_YAML_NULL and dumps as "~", just like a real null node; callers that care
    // about the difference must check the status or the pointer first.
    switch (KavCYaml_getType(v)) {
        case KAV_YAML_NULL: return "~";
        case KAV_YAML_BOOL: return KavCYaml_getBool(v) ? "T" : "F";
        case KAV_YAML_NUMBER: {
            char buf[40];
            // 17 significant digits tell any two different doubles apart: 1 gives "#1" and 0.1 +
            // 0.2 gives "#0.30000000000000004". The longest form, such as a negative number with a
            // three-digit exponent, takes 25 characters and the terminator, so 40 bytes are
            // enough. The decimal point follows the process locale, so fractions must be dumped
            // under the "C" locale to match the tables.
            std::snprintf(buf, sizeof buf, "#%.17g", KavCYaml_getNumber(v));
            return buf;
        }
        // Nothing is escaped here, so the document 'it''s' is expected as 'it's', with the inner
        // quote bare.
        case KAV_YAML_STRING: return std::string("'") + KavCYaml_getString(v) + "'";
        case KAV_YAML_SEQUENCE: {
            std::string s = "[";
            for (size_t i = 0; i < KavCYaml_getSequenceSize(v); ++i) {
                if (i) s += ",";
                s += dump(KavCYaml_getSequenceItem(v, i));
            }
            return s + "]";
        }
        case KAV_YAML_MAPPING: {
            std::string s = "{";
            for (size_t i = 0; i < KavCYaml_getMappingSize(v); ++i) {
                if (i) s += ",";
                // Pairs are written in stored order, not sorted, so a comparison of two dumps also
                // checks that the order of keys was kept.
                s += std::string(KavCYaml_getMappingKey(v, i)) + "=" + dump(KavCYaml_getMappingValueAt(v, i));
            }
            return s + "}";
        }
    }
    return "?";
}

using Doc = kavtest::ParsedDoc<KavCYamlValue_t, KavCYaml_parse, KavCYaml_free>;

// Writes v in one of the two forms: flow gives a single line without a line end, as in "{a: 1}",
// and block ends with a newline, as in "a: 1\n". The status is checked with EXPECT because the
// ASSERT macros return without a value and cannot be used in a function that returns a string.
std::string stringify(const KavCYamlValue_t *v, bool flow) {
    char *text = nullptr;
    EXPECT_EQ(KavCYaml_stringify(v, flow, &text), KAV_OK);
    return kavtest::takeText(text);
}

// Twenty keys k0..k19 in a block mapping, then `again` once more.
std::string manyKeysThen(const std::string &again) {
    // With "k3" the repeat comes sixteen keys after the first k3, so a duplicate check that looks
    // only at nearby keys would miss it. The document is refused only if `again` is one of the
    // twenty.
    std::string doc;
    for (int i = 0; i < 20; ++i) doc += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    return doc + again + ": again\n";
}

// The flow twin of manyKeysThen. It leaves out the braces and ends in ", ", so the caller must add
// "{" in front and one more pair with "}" behind, which is where the repeated key goes.
std::string manyFlowKeys() {
    std::string doc;
    for (int i = 0; i < 20; ++i) doc += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    return doc;
}

// A document that must parse and the dump expected for it. The name is also a lookup key:
// PyYamlAgreesOnTheDocumentExamples finds rows by name and then searches the oracle for the exact
// bytes of doc, so changing either in a row listed there makes that test fail until its list or
// the oracle follows.
struct Valid {
    const char *name;
    std::string doc;
    std::string tree;
};
// The inference row fixes which plain words get a type. true, false and null are taken in the
// cases shown, while yes, no, on and off stay strings. A number needs digits on both sides of its
// point and no plus sign, so "1." and ".5" and "+1" are strings, as is 0x10, while -2e3 is -2000.
// Numbers too large become infinite and numbers too small become zero with their sign kept, so
// -1e-999 gives "#-0".
const Valid kValid[] = {
    {"empty text", "", "~"},
    {"comments only", "# a\n\n   # b\n", "~"},
    {"nested mapping and flow sequence", "a: 1\nb:\n  c: x\nd: [1, two, \"3\"]\n",
     "{a=#1,b={c='x'},d=[#1,'two','3']}"},
    {"inference", "a: yes\nb: no\nc: on\nd: off\ne: TRUE\nf: 1.0\ng: 1.\nh: .5\ni: +1\nj: 0x10\nk: ~\nl: Null\nm: -2e3\nn: False\n",
     "{a='yes',b='no',c='on',d='off',e=T,f=#1,g='1.',h='.5',i='+1',j='0x10',k=~,l=~,m=#-2000,n=F}"},
    {"sequence item holding a mapping", "- name: x\n  port: 1\n- name: y\n", "[{name='x',port=#1},{name='y'}]"},
    {"scalar root with a colon", "key:value\n", "'key:value'"},
    {"plain root keeps spaces before its comment", "hello world  # c\n", "'hello world  '"},
    {"web address value", "url: http://x.y/z\n", "{url='http://x.y/z'}"},
    {"quoted keys and values", "\"a b\": 'it''s'\n'c:d': \"x\\ty\\u00e9\\\"\"\n", "{a b='it's',c:d='x\ty\xc3\xa9\"'}"},
    {"comments after values", "a: 1 # one\nb: 'x' # two\nc: x#y\n", "{a=#1,b='x',c='x#y'}"},
    {"empty value is null", "a:\nb: 2\n", "{a=~,b=#2}"},
    {"nested block under key", "a:\n  - 1\n  -\n    - 2\n", "{a=[#1,[#2]]}"},
    {"dash sequences on one line", "- - a\n  - b\n- c\n", "[['a','b'],'c']"},
    {"flow across lines with comments", "a: [1, # one\n  2,\n  {b: c, 'd': \"e\"}]\nf: {}\n",
     "{a=[#1,#2,{b='c',d='e'}],f={}}"},
    {"one key in two mappings", "a: {x: 1}\nb:\n  x: 2\n", "{a={x=#1},b={x=#2}}"},
    {"keys that differ in case", "a: 1\nA: 2\n", "{a=#1,A=#2}"},
    {"crlf line ends", "a: 1\r\nb:\r\n  - x\r\n", "{a=#1,b=['x']}"},
    {"indented root", "  a: 1\n  b: 2\n", "{a=#1,b=#2}"},
    {"flow root", "[a, {b: 1}]  # c\n", "['a',{b=#1}]"},
    {"out of range number is infinite", "a: 1e400\n", "{a=#inf}"},
    {"out of range numbers saturate like strtod", "[-1e400, 0.0001e-400, -1e-999, 12345e-330, 0.000e999]\n",
     "[#-inf,#0,#-0,#0,#0]"},
    {"many digits overflow", "[" + std::string(400, '9') + ", 0." + std::string(400, '0') + "1]\n", "[#inf,#0]"},
    {"apostrophe in a plain word hides a later comment", "a: it's # not a comment\n", "{a='it's # not a comment'}"},
    {"colon then hash ends a key", "a:#c\n", "{a=~}"},
    {"tabs inside content", "a:\tb\n", "'a:\tb'"},
};

// A document that must be refused. The message is only the start of the expected text, so a row
// may leave out the offset or give it to pin it down. The document is a std::string because some
// rows carry NUL bytes.
struct Invalid {
    const char *name;
    std::string doc;
    kav_c_status_t status;
    const char *message;
};
// Offsets count bytes from 0 and point at the start of what is refused. In "a: 1\nb: 2\na: 3\n"
// the first two lines take 5 bytes each, so the second a is at 10. For the escaped NUL the offset
// 19 is that of the backslash. The rows with a raw NUL give the length to std::string, since a
// construction from the bare literal would stop at the NUL and leave a harmless "host: evil".
const Invalid kInvalid[] = {
    {"document marker", "---\na: 1\n", KAV_UNSUPPORTED,
     "document markers/directives ('---', '...', '%YAML') are not supported at offset 0"},
    {"directive", "%YAML 1.2\n", KAV_UNSUPPORTED, "document markers/directives"},
    {"end marker", "...\n", KAV_UNSUPPORTED, "document markers/directives"},
    {"tab before a key", "a:\n\tb: 1\n", KAV_FORMAT_ERR, "tab character used for indentation at offset 3"},
    {"unindented list under key", "a:\n- x\n", KAV_FORMAT_ERR,
     "unexpected trailing content after the document's root value"},
    {"second root scalar line", "key:value\nmore\n", KAV_FORMAT_ERR,
     "unexpected trailing content after the document's root value"},
    {"quoted root with comment", "\"x\" # c\n", KAV_FORMAT_ERR, "unexpected content after quoted scalar"},
    {"quoted value with trailing text", "a: \"x\" y\n", KAV_FORMAT_ERR, "unexpected content after quoted scalar"},
    {"deeper line in mapping", "a: 1\n  b: 2\n", KAV_FORMAT_ERR, "unexpected indent in mapping"},
    {"deeper line in sequence", "- 1\n  - 2\n", KAV_FORMAT_ERR, "unexpected indent in sequence"},
    {"scalar under a key", "a:\n  x\n", KAV_FORMAT_ERR, "expected a nested sequence or mapping"},
    {"empty plain key", ": x\n", KAV_FORMAT_ERR, "invalid or empty mapping key"},
    {"unterminated single", "a: 'x\n", KAV_FORMAT_ERR, "unterminated single-quoted scalar"},
    {"unterminated double", "a: \"x\n", KAV_FORMAT_ERR, "unterminated double-quoted scalar"},
    {"bad escape", "a: \"\\q\"\n", KAV_FORMAT_ERR, "invalid escape '\\q' in double-quoted scalar"},
    {"truncated u escape", "a: \"\\u12\"\n", KAV_FORMAT_ERR, "truncated \\u escape"},
    {"invalid u escape", "a: \"\\u12g4\"\n", KAV_FORMAT_ERR, "invalid \\u escape"},
    {"surrogate u escape", "a: \"\\ud800\"\n", KAV_FORMAT_ERR, "\\u escape is not a valid Unicode codepoint"},
    {"open flow", "a: [1,\n", KAV_FORMAT_ERR, "unexpected end of input in flow value"},
    {"unclosed flow", "a: [1, 2\n", KAV_FORMAT_ERR, "expected ',' or ']' in flow sequence"},
    {"comma before bracket", "[1, ]\n", KAV_FORMAT_ERR, "expected a value in flow context"},
    {"flow junk", "[a, b c: d]\n", KAV_FORMAT_ERR, "expected ',' or ']' in flow sequence"},
    {"flow mapping without colon", "{a}\n", KAV_FORMAT_ERR, "expected ':' in flow mapping"},
    {"flow mapping empty key", "{: 1}\n", KAV_FORMAT_ERR, "expected a key in flow mapping"},
    {"flow mapping junk", "{a: 1 b: 2}\n", KAV_FORMAT_ERR, "expected ',' or '}' in flow mapping"},
    {"content after flow", "a: [1] x\n", KAV_FORMAT_ERR, "unexpected content after flow value"},
    {"repeated key", "a: 1\nb: 2\na: 3\n", KAV_FORMAT_ERR, "duplicate mapping key 'a' at offset 10"},
    {"repeated quoted key", "a: 1\n'a': 2\n", KAV_FORMAT_ERR, "duplicate mapping key 'a' at offset 5"},
    {"repeated flow key", "{a: 1, b: 2, a: 3}\n", KAV_FORMAT_ERR, "duplicate mapping key 'a' at offset 13"},
    {"repeated key after many", manyKeysThen("k3"), KAV_FORMAT_ERR, "duplicate mapping key 'k3'"},
    {"repeated key in a big flow mapping", "{" + manyFlowKeys() + "k17: x}\n", KAV_FORMAT_ERR,
     "duplicate mapping key 'k17'"},
    {"escaped NUL", "host: \"evil.example\\0.trusted.example\"\n", KAV_FORMAT_ERR,
     "NUL character in double-quoted scalar at offset 19"},
    {"NUL as u escape", "host: \"evil\\u0000x\"\n", KAV_FORMAT_ERR, "NUL character in double-quoted scalar"},
    {"raw NUL in a plain value", std::string("host: evil\0.trusted\n", 21), KAV_FORMAT_ERR,
     "NUL character in document at offset 10"},
    {"raw NUL in a quoted value", std::string("host: 'evil\0x'\n", 16), KAV_FORMAT_ERR, "NUL character in document"},
    {"invalid UTF-8 byte", "a: \xff\n", KAV_FORMAT_ERR, "invalid UTF-8 at offset 3"},
    {"overlong UTF-8", "a: x\xc0\xaf\n", KAV_FORMAT_ERR, "invalid UTF-8 at offset 4"},
    {"UTF-8 surrogate", "a: \xed\xa0\x80\n", KAV_FORMAT_ERR, "invalid UTF-8 at offset 3"},
    {"truncated UTF-8", "a: \xe2\x82", KAV_FORMAT_ERR, "invalid UTF-8 at offset 3"},
};

TEST(KavCYaml, ParsesTableOfDocuments) {
    for (const Valid &v : kValid) {
        SCOPED_TRACE(v.name);
        Doc d(v.doc);
        // This must stop the test on failure: a refused document has a null root, which dumps as
        // "~" and would pass for a row that expects null.
        ASSERT_EQ(d.status, KAV_OK) << d.error;
        EXPECT_EQ(dump(d.root), v.tree);
    }
}

TEST(KavCYaml, RefusesTableOfDocuments) {
    for (const Invalid &c : kInvalid) {
        SCOPED_TRACE(c.name);
        Doc d(c.doc);
        // EXPECT lets the loop go on after a mismatch, so one run reports all rows that differ.
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.root, nullptr);
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // prefix test: it gives 0 if the error starts with the message and npos if not.
        EXPECT_EQ(d.error.rfind(c.message, 0), 0u) << d.error;
        // Each refusal has to name an offset, also in the rows whose message leaves it out.
        EXPECT_NE(d.error.find(" at offset "), std::string::npos) << d.error;
    }
}

TEST(KavCYaml, NestingLimitCountsBlockAndFlow) {
    std::string flow64(64, '['), flow65(65, '[');
    // The closing brackets make both documents complete, so depth is the only reason left to
    // refuse the second one.
    flow64 += std::string(64, ']');
    flow65 += std::string(65, ']');
    Doc ok(flow64);
    EXPECT_EQ(ok.status, KAV_OK) << ok.error;
    Doc deep(flow65);
    EXPECT_EQ(deep.status, KAV_FORMAT_ERR);
    EXPECT_EQ(deep.error.rfind("maximum nesting depth (64) exceeded", 0), 0u);
    std::string block;
    // Each line nests one mapping under the one before by two more spaces, from 0 for the first to
    // 122 for the 62nd. The next line, at 124 spaces, opens the 63rd mapping. Its "[]" is then
    // level 64 and still allowed, while the inner list of "[[]]" is level 65 and refused, which
    // shows that block and flow levels share one count.
    for (int i = 0; i < 62; ++i) block += std::string(static_cast<size_t>(2 * i), ' ') + "k:\n";
    Doc mixedOk(block + std::string(124, ' ') + "k: []\n");  // 63 mappings and one flow sequence
    EXPECT_EQ(mixedOk.status, KAV_OK) << mixedOk.error;
    Doc mixedDeep(block + std::string(124, ' ') + "k: [[]]\n");
    EXPECT_EQ(mixedDeep.status, KAV_FORMAT_ERR);
    // A million open brackets must be refused through the depth limit. A parser that recursed once
    // for each bracket would run out of stack first.
    Doc huge(std::string(1000000, '['));
    EXPECT_EQ(huge.status, KAV_FORMAT_ERR);
}

TEST(KavCYaml, ParserStaysInsideTheGivenLength) {
    const std::string doc = "a: 1\nb:\n  - \"x\\u00e9\" # c\n  - {k: 'v', l: [1, 2]}\nc: 'it''s'\n";
    for (size_t n = 0; n <= doc.size(); ++n) {
        // Each prefix gets its own heap copy of n bytes, so that a read past the given length
        // leaves the allocation and ASan can report it. Passing doc.data() with a smaller n would
        // hide such a read, because the rest of the document lies right behind it.
        std::vector<char> exact(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
        KavCYamlValue_t *root = nullptr;
        // An empty vector may return a null data pointer, and null text is a parameter error even
        // at length 0, so the empty prefix is passed as "". The status is not checked because many
        // prefixes end inside a quote or an escape and rightly fail.
        KavCYaml_parse(exact.empty() ? "" : exact.data(), n, &root, nullptr, 0);
        // root was set to null before the call and stays null when the parse fails, and freeing
        // null is allowed.
        KavCYaml_free(root);
    }
    KavCYamlValue_t *root = nullptr;
    EXPECT_EQ(KavCYaml_parse(nullptr, 0, &root, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCYaml_parseString("a: 1", nullptr, nullptr, 0), KAV_PARAM_ERR);
    ASSERT_EQ(KavCYaml_parseString("a: 1", &root, nullptr, 0), KAV_OK);
    EXPECT_EQ(dump(root), "{a=#1}");
    KavCYaml_free(root);
}

TEST(KavCYaml, WritesBlockAndFlowForms) {
    KavCYamlValue_t *m = KavCYaml_createMapping();
    KavCYaml_mappingSet(m, "a", KavCYaml_createNumber(1));
    KavCYamlValue_t *seq = KavCYaml_createSequence();
    // The new string goes straight into the sequence, which owns it from then on. seq in turn
    // passes to m below, so the single free of m releases the whole tree.
    KavCYaml_sequenceAppend(seq, KavCYaml_createString("x"));
    KavCYaml_sequenceAppend(seq, KavCYaml_createString("y"));
    KavCYaml_mappingSet(m, "b", seq);
    KavCYaml_mappingSet(m, "c", KavCYaml_createMapping());
    // A key that holds a nested block keeps a space after its colon, as in "b: ", while an empty
    // mapping has no lines to nest and is written as {} even in block form.
    EXPECT_EQ(stringify(m, false), "a: 1\nb: \n  - x\n  - y\nc: {}\n");
    EXPECT_EQ(stringify(m, true), "{a: 1, b: [x, y], c: {}}");
    KavCYaml_free(m);
    // A null pointer is written as the word null instead of being refused, with a line end in
    // block form only.
    EXPECT_EQ(stringify(nullptr, true), "null");
    EXPECT_EQ(stringify(nullptr, false), "null\n");
}

TEST(KavCYaml, WritesScalars) {
    struct Case {
        KavCYamlValue_t *v;
        const char *text;
    };
    const Case cases[] = {
        {KavCYaml_createString("true"), "\"true\"\n"},
        {KavCYaml_createString("a: b"), "\"a: b\"\n"},
        {KavCYaml_createNumber(1e20), "1e+20\n"},
        {KavCYaml_createNumber(-42), "-42\n"},
        {KavCYaml_createNumber(0.1), "0.1\n"},
        {KavCYaml_createNumber(0.1 + 0.2), "0.30000000000000004\n"},
        {KavCYaml_createNumber(123456789012345678.0), "1.2345678901234568e+17\n"},
        {KavCYaml_createBool(false), "false\n"},
        {KavCYaml_createNull(), "null\n"},
        {KavCYaml_createString("plain text"), "plain text\n"},
        {KavCYaml_createString(""), "\"\"\n"},
        {KavCYaml_createString("tab\there \"q\" back\\slash\x01"), "\"tab\\there \\\"q\\\" back\\\\slash\\u0001\"\n"},
        {KavCYaml_createString("key:"), "\"key:\"\n"},
        {KavCYaml_createString("a\rb"), "\"a\\rb\"\n"},
        {KavCYaml_createString("nan"), "\"nan\"\n"},
        {KavCYaml_createString("-.inf"), "\"-.inf\"\n"},
        {KavCYaml_createString("12"), "\"12\"\n"},
        {KavCYaml_createString("http://x"), "http://x\n"},
        {KavCYaml_createString("+1e999"), "\"+1e999\"\n"},
        {KavCYaml_createString(".5"), "\".5\"\n"},
        {KavCYaml_createString("0x1p3"), "\"0x1p3\"\n"},
    };
    // The values were all created when the table was built, so the loop must reach each row to
    // free it; EXPECT keeps it running after a mismatch.
    for (const Case &c : cases) {
        EXPECT_EQ(stringify(c.v, false), c.text);
        KavCYaml_free(c.v);
    }
}

TEST(KavCYaml, EditorsAndAccessors) {
    KavCYamlValue_t *m = KavCYaml_createMapping();
    KavCYaml_mappingSet(m, "a", KavCYaml_createNumber(1));
    KavCYaml_mappingSet(m, "b", KavCYaml_createNumber(2));
    KavCYaml_mappingSet(m, "a", KavCYaml_createString("x"));  // in place
    // Setting a again replaces its value but keeps its place, so a still comes before b.
    EXPECT_EQ(dump(m), "{a='x',b=#2}");
    KavCYamlValue_t *stray = KavCYaml_createNull();
    EXPECT_EQ(KavCYaml_mappingSet(m, nullptr, stray), KAV_PARAM_ERR);  // the item stays the caller's
    KavCYaml_free(stray);
    // Only a sequence can be appended to. The refusal leaves m as it was and still owned by the
    // test, which goes on to read it and free it.
    EXPECT_EQ(KavCYaml_sequenceAppend(m, m), KAV_PARAM_ERR);
    EXPECT_EQ(KavCYaml_getMappingItem(m, "zz"), nullptr);
    EXPECT_STREQ(KavCYaml_getString(KavCYaml_getMappingItem(m, "a")), "x");
    // Reading a value as the wrong kind gives a neutral answer, not an error: a mapping has
    // sequence size 0 and number 0.0. With two keys stored, index 2 is the first one past the end
    // and gives null.
    EXPECT_EQ(KavCYaml_getSequenceSize(m), 0u);
    EXPECT_EQ(KavCYaml_getMappingKey(m, 2), nullptr);
    EXPECT_TRUE(KavCYaml_isNull(nullptr));
    EXPECT_EQ(KavCYaml_getType(nullptr), KAV_YAML_NULL);
    EXPECT_EQ(KavCYaml_getNumber(m), 0.0);
    EXPECT_EQ(KavCYaml_createString(nullptr), nullptr);
    KavCYaml_free(m);
    KavCYaml_free(nullptr);
}

// Random trees whose strings are full of the characters that change how a
// plain scalar reads: written in either form, they read back equal.
std::string randomString(kavtest::Rng &rng, bool printable) {
    // The pieces are joined at random into texts that are hard to write plainly. "a", ": " and "1"
    // in a row give "a: 1", which without quotes would read back as a mapping.
    static const char *const kPieces[] = {
        "a",  "Z",   "0",  "1",   ".",    "-",  "- ",  ":",    ": ",   " ",  "#",     " #", "'",  "\"",
        "\\", "[",   "]",  "{",   "}",    ",",  "&",   "*",    "!",    "|",  ">",     "%",  "@",  "`",
        "~",  "e",   "E",  "+",   "true", "no", "nan", "null", "---",  "?",  "\xc3\xa9", "\t", "\n", "\r",
        "\x01", "inf", "1e5", ".5", "0x1F", "...", ":#"};
    // A printable string does without the last six pieces, from "inf" to ":#". This depends on the
    // order of the table: a piece added at the end would push "inf" back into the printable set.
    const size_t count = sizeof kPieces / sizeof *kPieces - (printable ? 6 : 0);
    // With zero pieces the string is empty, so empty keys and empty values are tried as well.
    const size_t n = rng.below(5);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const char *piece = kPieces[rng.below(count)];
        // Tab, newline, carriage return and \x01 lie before the six pieces cut off above, so they
        // need this test. A dropped piece is not drawn again, which only makes the string shorter.
        if (printable && (piece[0] == '\t' || piece[0] == '\n' || piece[0] == '\r' || piece[0] == '\x01')) continue;
        s += piece;
    }
    return s;
}

KavCYamlValue_t *randomTree(kavtest::Rng &rng, int depth, bool stringsOnly) {
    // Kinds 0 to 2 are string, sequence and mapping, and 3 to 5 are number, boolean and null, so
    // drawing from the first three gives trees whose leaves are all strings. Beyond depth 4 the
    // kind is forced to 0, which ends the recursion: from depth 0 at most five containers nest,
    // far below the parser's limit of 64.
    const uint64_t kind = depth > 4 ? 0 : rng.below(stringsOnly ? 3 : 6);
    if (kind == 1) {
        KavCYamlValue_t *seq = KavCYaml_createSequence();
        const size_t n = rng.below(4);
        for (size_t i = 0; i < n; ++i) KavCYaml_sequenceAppend(seq, randomTree(rng, depth + 1, stringsOnly));
        return seq;
    }
    if (kind == 2) {
        KavCYamlValue_t *map = KavCYaml_createMapping();
        const size_t n = rng.below(4);
        for (size_t i = 0; i < n; ++i) {
            // The same random key may come up twice. The later value then replaces the earlier
            // one, so the mapping can hold fewer than n pairs but never a duplicate key, which the
            // parser would refuse.
            KavCYaml_mappingSet(map, randomString(rng, stringsOnly).c_str(), randomTree(rng, depth + 1, stringsOnly));
        }
        return map;
    }
    // The remainder runs from 0 to 2000000, which gives thousandths from -1000 to 1000; 1500, for
    // example, becomes -998.5. Most such fractions have no exact binary form, so they also test
    // the digits that the writer chooses.
    if (kind == 3) return KavCYaml_createNumber(static_cast<double>(rng.next() % 2000001) / 1000.0 - 1000.0);
    if (kind == 4) return KavCYaml_createBool(rng.below(2) == 0);
    if (kind == 5) return KavCYaml_createNull();
    return KavCYaml_createString(randomString(rng, stringsOnly).c_str());
}

TEST(KavCYaml, WrittenTreesReadBackEqual) {
    // The fixed seed repeats the same draws on each run of a build, so a failing round can be
    // found again.
    kavtest::Rng rng(0xa11);
    for (int round = 0; round < 3000; ++round) {
        KavCYamlValue_t *tree = randomTree(rng, 0, false);
        // The dump is taken from the tree in memory, before any writing, so both written forms are
        // held against the same source.
        const std::string want = dump(tree);
        for (bool flow : {false, true}) {
            const std::string text = stringify(tree, flow);
            Doc back(text);
            ASSERT_EQ(back.status, KAV_OK) << back.error << "\n" << text;
            EXPECT_EQ(dump(back.root), want) << text;
        }
        KavCYaml_free(tree);
    }
}

// Prints each document in the form that dump uses, one line of hex per document, so that newlines
// inside strings cannot break the lines apart. Documents are split at NUL, which no document may
// contain, and the empty piece after the last NUL is skipped. True and False are tested before int
// because a Python bool is also an int and would print as a number. MODE is not defined here:
// pyYamlDumps puts that line in front.
const char *kPyYamlDump = R"PY(
import sys, yaml
def d(v):
    if isinstance(v, dict): return '{' + ','.join(k + '=' + d(x) for k, x in v.items()) + '}'
    if isinstance(v, list): return '[' + ','.join(d(x) for x in v) + ']'
    if v is None: return '~'
    if v is True: return 'T'
    if v is False: return 'F'
    if isinstance(v, (int, float)): return '#%.17g' % v
    return "'" + v + "'"
loader = yaml.BaseLoader if MODE == 'base' else yaml.SafeLoader
for doc in sys.stdin.read().split('\0'):
    if not doc: continue
    try:
        sys.stdout.write(d(yaml.load(doc, Loader=loader)).encode('utf-8', 'surrogateescape').hex() + '\n')
    except yaml.YAMLError:
        sys.stdout.write('ERR\n')
)PY";

bool havePyYaml() {
    std::string out;
    // The import is tried only if tools can run at all, and a failing import means that the module
    // is missing.
    return kavtest::canRunTools() && kavtest::runPython("import yaml\n", "", &out);
}

bool pyYamlDumps(const std::vector<std::string> &docs, bool base, std::vector<std::string> *out) {
    std::string input;
    // The separator is built as a string of one NUL, since appending the literal "\0" would add
    // nothing.
    for (const std::string &d : docs) input += d + std::string(1, '\0');
    const std::string script = std::string(base ? "MODE = 'base'\n" : "MODE = 'safe'\n") + kPyYamlDump;
    std::string output;
    if (!kavtest::runPython(script, input, &output)) return false;
    out->clear();
    size_t pos = 0;
    while (pos < output.size()) {
        const size_t nl = output.find('\n', pos);
        // If the last line has no newline, nl is npos and the length becomes huge, and substr then
        // cuts it to the rest of the text.
        const std::string h = output.substr(pos, nl - pos);
        std::string raw;
        // Two hex digits make one byte, so "c3a9" gives the two bytes of é. The marker "ERR"
        // passes through here too: "ER" reads as the digit E without an exception, and the next
        // line discards the result.
        for (size_t i = 0; i + 1 < h.size(); i += 2) raw += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        out->push_back(h == "ERR" ? "ERR" : raw);
        pos = nl == std::string::npos ? output.size() : nl + 1;
    }
    // The counts must match because callers pair theirs[i] with docs[i]. An empty document gets no
    // output line and would shift all that follow.
    return out->size() == docs.size();
}

TEST(KavCYaml, PyYamlReadsWhatWeWrite) {
    if (!havePyYaml()) GTEST_SKIP() << "python3 with yaml is not available here";
    kavtest::Rng rng(0xbeef);
    std::vector<std::string> docs, want;
    for (int round = 0; round < 400; ++round) {
        // The root is a mapping with at least one draw, and its leaves are all strings. The base
        // loader reads every scalar as text, so a number written as 1 would come back as '1' and
        // not match "#1".
        KavCYamlValue_t *tree = KavCYaml_createMapping();
        const size_t n = 1 + rng.below(4);
        for (size_t i = 0; i < n; ++i) {
            KavCYaml_mappingSet(tree, randomString(rng, true).c_str(), randomTree(rng, 1, true));
        }
        // Block form only: in flow context PyYAML also stops plain scalars at
        // "?" and ":", which this format leaves to the plain text.
        docs.push_back(stringify(tree, false));
        want.push_back(dump(tree));
        KavCYaml_free(tree);
    }
    std::vector<std::string> theirs;
    ASSERT_TRUE(pyYamlDumps(docs, true, &theirs));
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(theirs[i], want[i]) << docs[i];
}

// PyYAML's reading of the examples, made at build time.
TEST(KavCYaml, PyYamlAgreesOnTheDocumentExamples) {
    // The documents of our table whose meaning is the same in YAML 1.1.
    const char *const names[] = {"nested mapping and flow sequence", "sequence item holding a mapping",
                                 "quoted keys and values", "comments after values", "empty value is null",
                                 "nested block under key", "dash sequences on one line",
                                 "flow across lines with comments", "crlf line ends", "flow root"};
    std::map<std::string, std::string> theirs;
    // The document is decoded so that it can be looked up by its real bytes. The tree stays
    // encoded, because it may be the marker "ERR" instead, which is checked before decoding.
    for (const auto &c : kavtest::oracleCases("yaml_examples", 2, 10)) theirs[kavtest::oracleBytes(c[0])] = c[1];
    size_t found = 0;
    for (const char *name : names) {
        for (const Valid &v : kValid) {
            if (std::strcmp(v.name, name) != 0) continue;
            ++found;
            SCOPED_TRACE(name);
            const auto it = theirs.find(v.doc);
            ASSERT_NE(it, theirs.end()) << "the oracle maker lacks this document";
            ASSERT_NE(it->second, "ERR");
            EXPECT_EQ(kavtest::oracleBytes(it->second), v.tree);
        }
    }
    // A name that matches no row of kValid is passed over silently by the loops, and this count is
    // what reveals it.
    EXPECT_EQ(found, sizeof names / sizeof *names);
}

}  // namespace

TEST(KavCYaml, NumbersIgnoreTheProcessLocale) {
    if (kavtest::useDecimalCommaLocale(LC_ALL) == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
    KavCYamlValue_t *doc = nullptr;
    // The unquoted 1,5 has to read as the two items 1 and 5, even though the locale now in force
    // would take it for one and a half.
    const std::string in = "[1.5, 0.30000000000000004, \".5\", 1,5]\n";
    const kav_c_status_t st = KavCYaml_parse(in.data(), in.size(), &doc, nullptr, 0);
    KavCYamlValue_t *seq = KavCYaml_createSequence();
    KavCYaml_sequenceAppend(seq, KavCYaml_createNumber(0.1 + 0.2));
    KavCYaml_sequenceAppend(seq, KavCYaml_createString(".5"));
    const std::string written = stringify(seq, true);
    // Parsing and writing are done by now. The "C" locale must be back before dump runs, since its
    // snprintf would print 1.5 as 1,5, and before the checks, so that later tests do not inherit
    // the comma.
    std::setlocale(LC_ALL, "C");
    const std::string read = st == KAV_OK ? dump(doc) : "";
    KavCYaml_free(seq);
    KavCYaml_free(doc);
    EXPECT_EQ(st, KAV_OK);
    EXPECT_EQ(read, "[#1.5,#0.30000000000000004,'.5',#1,#5]");
    EXPECT_EQ(written, "[0.30000000000000004, \".5\"]");
}
