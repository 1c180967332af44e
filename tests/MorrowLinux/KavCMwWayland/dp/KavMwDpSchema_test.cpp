// tests/MorrowLinux/KavCMwWayland/dp/KavMwDpSchema_test.cpp
#include "MorrowLinux/KavCMwWayland/dp/KavMwDpSchema.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A small protocol that uses every field type, with a self-nesting object so
// the depth limit can be reached.
extern const KavMwDpStruct_t kNode;
// The bounds of n are inclusive: 9 passes and 10 is refused in the table below. child points back
// at kNode, which is defined only after this array, so the extern declaration above has to come
// first.
const KavMwDpField_t kNodeFields[] = {
    {"n", KAV_MW_DP_T_INT, true, 0, 9, nullptr, 0, nullptr},
    {"child", KAV_MW_DP_T_OBJECT, false, 0, 0, nullptr, 0, &kNode},
};
// The trailing 2 must follow the length of kNodeFields. The name "node" starts the error texts for
// a nested object whichever field led there: a bad item in "list" is reported as "node.n", not
// "list.n".
const KavMwDpStruct_t kNode = {"node", kNodeFields, 2};

// The enum case "gree" is a prefix of "green" and must still be refused, so values are matched
// whole.
const char *const kColours[] = {"red", "green"};
// The two numbers after the required flag depend on the type: a value range for the int (-5..5), a
// length in bytes for the string (2..4) and an item count for the array (0..2). The bool, enum and
// object fields leave them 0.
const KavMwDpField_t kPaintFields[] = {
    {"count", KAV_MW_DP_T_INT, true, -5, 5, nullptr, 0, nullptr},
    {"label", KAV_MW_DP_T_STRING, false, 2, 4, nullptr, 0, nullptr},
    {"on", KAV_MW_DP_T_BOOL, false, 0, 0, nullptr, 0, nullptr},
    {"colour", KAV_MW_DP_T_ENUM, false, 0, 0, kColours, 2, nullptr},
    {"node", KAV_MW_DP_T_OBJECT, false, 0, 0, nullptr, 0, &kNode},
    {"list", KAV_MW_DP_T_ARRAY, false, 0, 2, nullptr, 0, &kNode},
};
// This field type belongs to binary records. "frame" uses it properly; "mixed" puts the same array
// in a JSON message, which is refused with "protocol" rather than "bad_field", because the schema
// is at odds and not the value sent.
const KavMwDpField_t kRecordFields[] = {
    {"word", KAV_MW_DP_T_U32, true, 0, 0, nullptr, 0, nullptr},
};
// With a null schema no value can satisfy the field: even {} is refused as "not an object".
const KavMwDpField_t kBrokenFields[] = {
    {"o", KAV_MW_DP_T_OBJECT, true, 0, 0, nullptr, 0, nullptr},  // no schema
};
// checkIn returns a position in this table, so the order is part of the expected results: the
// first "paint" is 0 and "both" is 3. The second "paint" has to stay behind the first, since the
// test needs a later entry for the other side that the name lookup doesn't reach. The last number
// of each entry is the length of its field array.
const KavMwDpMessage_t kMessages[] = {
    {"paint", 1, 0, KAV_MW_DP_SIDE_CLIENT, 0, 0, kPaintFields, 6},
    {"frame", 2, 7, KAV_MW_DP_SIDE_SERVER, 0, 8, kRecordFields, 1},  // binary: never matched by name
    {"news", 1, 0, KAV_MW_DP_SIDE_SERVER, 0, 0, nullptr, 0},
    {"both", 1, 0, KAV_MW_DP_SIDE_BOTH, 0, 0, nullptr, 0},
    {"mixed", 1, 0, KAV_MW_DP_SIDE_CLIENT, 0, 0, kRecordFields, 1},
    {"broken", 1, 0, KAV_MW_DP_SIDE_CLIENT, 0, 0, kBrokenFields, 1},
    {"paint", 1, 0, KAV_MW_DP_SIDE_SERVER, 0, 0, nullptr, 0},  // shadowed by the first "paint"
};
// The 7 must grow with kMessages, or entries added at the end are not seen.
const KavMwDpProtocol_t kProto = {"test", 1, kMessages, 7};

// Holds copies, so that a result outlives the parsed tree and the local error buffer of check().
struct Result {
    int32_t index;
    std::string code;
    std::string text;
};

// Parses, checks and frees in one go. from is the side that sent the message: 1 and 2 are the two
// sides, 0 matches neither. A JSON text that fails to parse isn't caught here; it reaches checkIn
// as a null tree, which gives -1 and "protocol".
Result check(const std::string &json, uint32_t from) {
    char err[192];
    // Filled with junk so that the empty text expected on success proves that checkIn wrote the
    // terminator itself.
    memset(err, 'x', sizeof(err));
    KavCJsonValue_t *v = KavCJson_parse(json.data(), json.size(), nullptr, 0);
    const char *code = nullptr;
    const int32_t index = KavMwDp_checkIn(&kProto, v, from, &code, err, sizeof(err));
    // code is read after this, so it must not point into the tree.
    KavCJson_free(v);
    return {index, code != nullptr ? code : "(null)", err};
}

// nested(2) gives {"n":1,"child":{"n":1}}: the first loop opens the objects and the second closes
// as many. The message itself counts as one level, so nested(7) under "node" reaches depth 8, the
// deepest allowed, and nested(8) reaches 9.
std::string nested(int levels) {  // an object holding `levels` nested nodes
    std::string s;
    for (int i = 0; i < levels; ++i) s += (i == 0 ? "{\"n\":1" : ",\"child\":{\"n\":1");
    for (int i = 0; i < levels; ++i) s += "}";
    return s;
}

// index is -1 for a refusal. A null text means that the row compares only index and code.
struct Case {
    const char *name;
    std::string json;
    uint32_t from;
    int32_t index;
    const char *code;
    const char *text;
};

// Accepted messages also carry the code "protocol", so the index, not the code, tells acceptance
// from refusal. A name given twice is reported ahead of other faults: count 1 then 99 yields
// "named twice", not a range error. Rows with raw bytes or a generated part use ordinary literals,
// as a raw literal would keep \xC3 as four characters.
TEST(KavMwDpSchema, ChecksTable) {
    // Too long to be echoed: the error shows "(unprintable)" in place of the name, as it does for
    // a name with a tab.
    const std::string longType(100, 't');
    // A name of 64 bytes is still echoed whole.
    const std::string type64(64, 'u');
    const Case cases[] = {
        {"minimal paint", R"({"type":"paint","count":0})", 1, 0, "protocol", ""},
        {"every field at its edge", R"({"type":"paint","count":-5,"label":"abcd","on":false,"colour":"green",
            "node":{"n":9},"list":[{"n":0},{"n":1}]})", 1, 0, "protocol", ""},
        {"extra members pass", R"({"type":"paint","count":5,"zzz":[1,2,{}],"id":7})", 1, 0, "protocol", ""},
        {"id at its top", R"({"type":"paint","count":1,"id":2147483647})", 1, 0, "protocol", ""},
        {"empty array passes", R"({"type":"paint","count":1,"list":[]})", 1, 0, "protocol", ""},
        {"not an object", R"([1,2])", 1, -1, "protocol", "not a JSON object"},
        {"id too large", R"({"type":"paint","count":1,"id":2147483648})", 1, -1, "bad_field",
         "id: not a whole number 0..2^31-1"},
        {"id negative", R"({"type":"paint","count":1,"id":-1})", 1, -1, "bad_field", "id: not a whole number 0..2^31-1"},
        {"id fraction", R"({"type":"paint","count":1,"id":1.5})", 1, -1, "bad_field", "id: not a whole number 0..2^31-1"},
        {"id text", R"({"type":"paint","count":1,"id":"1"})", 1, -1, "bad_field", "id: not a whole number 0..2^31-1"},
        {"no type", R"({"count":1})", 1, -1, "protocol", "no \"type\""},
        {"type not a string", R"({"type":3})", 1, -1, "protocol", "no \"type\""},
        {"unknown type", R"({"type":"nope"})", 1, -1, "unknown_type", "unknown type \"nope\""},
        {"unknown type of 64", "{\"type\":\"" + type64 + "\"}", 1, -1, "unknown_type",
         nullptr},  // text checked below
        {"unknown type of 100", "{\"type\":\"" + longType + "\"}", 1, -1, "unknown_type",
         "unknown type \"(unprintable)\""},
        {"unknown type with tab", "{\"type\":\"a\\tb\"}", 1, -1, "unknown_type", "unknown type \"(unprintable)\""},
        {"other side's message", R"({"type":"news"})", 1, -1, "unknown_type", "news is not this side's to send"},
        {"first match decides", R"({"type":"paint"})", 2, -1, "unknown_type", "paint is not this side's to send"},
        {"both sides, viewer", R"({"type":"both"})", 1, 3, "protocol", ""},
        {"both sides, box", R"({"type":"both"})", 2, 3, "protocol", ""},
        {"no side accepted", R"({"type":"both"})", 0, -1, "unknown_type", "both is not this side's to send"},
        {"binary record name", R"({"type":"frame","word":1})", 2, -1, "unknown_type", "unknown type \"frame\""},
        {"required missing", R"({"type":"paint"})", 1, -1, "bad_field", "paint: count is missing"},
        {"int too small", R"({"type":"paint","count":-6})", 1, -1, "bad_field",
         "paint.count: not a whole number in its range"},
        {"int fraction", R"({"type":"paint","count":0.5})", 1, -1, "bad_field",
         "paint.count: not a whole number in its range"},
        {"int beyond 2^53", R"({"type":"paint","count":1e300})", 1, -1, "bad_field",
         "paint.count: not a whole number in its range"},
        {"int as bool", R"({"type":"paint","count":true})", 1, -1, "bad_field",
         "paint.count: not a whole number in its range"},
        {"string too short", R"({"type":"paint","count":0,"label":"a"})", 1, -1, "bad_field",
         "paint.label: not a string of its length (UTF-8, no control characters)"},
        {"string counts bytes", "{\"type\":\"paint\",\"count\":0,\"label\":\"\xC3\xA9\xC3\xA9\"}", 1, 0, "protocol", ""},
        {"string of five bytes", "{\"type\":\"paint\",\"count\":0,\"label\":\"a\xC3\xA9\xC3\xA9\"}", 1, -1, "bad_field",
         "paint.label: not a string of its length (UTF-8, no control characters)"},
        {"string with control", "{\"type\":\"paint\",\"count\":0,\"label\":\"a\\nb\"}", 1, -1, "bad_field",
         "paint.label: not a string of its length (UTF-8, no control characters)"},
        {"string with DEL", "{\"type\":\"paint\",\"count\":0,\"label\":\"a\x7f" "b\"}", 1, -1, "bad_field",
         "paint.label: not a string of its length (UTF-8, no control characters)"},
        {"bool as number", R"({"type":"paint","count":0,"on":1})", 1, -1, "bad_field", "paint.on: not true or false"},
        {"enum not listed", R"({"type":"paint","count":0,"colour":"blue"})", 1, -1, "bad_field",
         "paint.colour: not one of its values"},
        {"enum prefix", R"({"type":"paint","count":0,"colour":"gree"})", 1, -1, "bad_field",
         "paint.colour: not one of its values"},
        {"object as array", R"({"type":"paint","count":0,"node":[]})", 1, -1, "bad_field", "paint.node: not an object"},
        {"object without schema", R"({"type":"broken","o":{}})", 1, -1, "bad_field", "broken.o: not an object"},
        {"nested field fails", R"({"type":"paint","count":0,"node":{"n":10}})", 1, -1, "bad_field",
         "node.n: not a whole number in its range"},
        {"nested missing", R"({"type":"paint","count":0,"node":{}})", 1, -1, "bad_field", "node: n is missing"},
        {"array too long", R"({"type":"paint","count":0,"list":[{"n":1},{"n":1},{"n":1}]})", 1, -1, "bad_field",
         "paint.list: not a list of its length"},
        {"array as object", R"({"type":"paint","count":0,"list":{}})", 1, -1, "bad_field",
         "paint.list: not a list of its length"},
        {"array item not object", R"({"type":"paint","count":0,"list":[{"n":1},3]})", 1, -1, "bad_field",
         "paint.list: an item that is not an object"},
        {"array item fails", R"({"type":"paint","count":0,"list":[{"n":1},{"n":-1}]})", 1, -1, "bad_field",
         "node.n: not a whole number in its range"},
        {"binary field in JSON", R"({"type":"mixed","word":1})", 1, -1, "protocol",
         "mixed.word: a field of a binary record in a JSON message"},
        {"depth 8 passes", "{\"type\":\"paint\",\"count\":0,\"node\":" + nested(7) + "}", 1, 0, "protocol", ""},
        {"depth 9 fails", "{\"type\":\"paint\",\"count\":0,\"node\":" + nested(8) + "}", 1, -1, "bad_field",
         "node: nested too deep"},
        {"duplicate top member", R"({"type":"paint","count":1,"count":99})", 1, -1, "protocol",
         "message: count is named twice"},
        {"duplicate type", R"({"type":"news","type":"paint","count":1})", 1, -1, "protocol",
         "message: type is named twice"},
        {"duplicate unnamed member", R"({"type":"paint","count":1,"x":1,"x":2})", 1, -1, "protocol",
         "message: x is named twice"},
        {"duplicate nested member", R"({"type":"paint","count":1,"node":{"n":1,"n":20}})", 1, -1, "protocol",
         "node: n is named twice"},
    };
    for (const Case &c : cases) {
        // The EXPECT checks carry on after a failure, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        const Result r = check(c.json, c.from);
        EXPECT_EQ(r.index, c.index);
        // r.code is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(r.code, c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(r.text, c.text);
        }
    }
    // Case::text is a plain pointer and would dangle if it were set from a temporary string, so
    // this expected text is built here.
    EXPECT_EQ(check("{\"type\":\"" + type64 + "\"}", 1).text, "unknown type \"" + type64 + "\"");
}

// The keys k0 to k2999 include many that are prefixes of others, such as k123 and k1234, so the
// first check also shows that names are compared whole. The repeated k1234 stands 1766 members
// after its first use, so comparing neighbours would not find it.
TEST(KavMwDpSchema, DuplicatesFoundAmongManyMembers) {
    std::string json = R"({"type":"paint","count":1)";
    // The closing brace is left off so that both checks can extend the same text.
    for (int i = 0; i < 3000; ++i) json += ",\"k" + std::to_string(i) + "\":0";
    EXPECT_EQ(check(json + "}", 1).index, 0);
    const Result r = check(json + ",\"k1234\":1}", 1);
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.text, "message: k1234 is named twice");
}

// One tree serves all the calls that take one and is freed once at the end; the missing count
// makes each of them fail.
TEST(KavMwDpSchema, ErrorBufferIsBoundedAndOptional) {
    KavCJsonValue_t *v = KavCJson_parseString(R"({"type":"paint"})", nullptr, 0);
    char small[8];
    memset(small, 'x', sizeof(small));
    const char *code = nullptr;
    EXPECT_EQ(KavMwDp_checkIn(&kProto, v, 1, &code, small, sizeof(small)), -1);
    // The full text is "paint: count is missing"; eight bytes hold its first seven characters and
    // the terminator.
    EXPECT_STREQ(small, "paint: ");
    EXPECT_STREQ(code, "bad_field");
    char untouched = 'q';
    // With size 0 not even a terminator may be written, and a null code pointer is allowed.
    EXPECT_EQ(KavMwDp_checkIn(&kProto, v, 1, nullptr, &untouched, 0), -1);
    EXPECT_EQ(untouched, 'q');
    // A null buffer is left alone even when the size claims 100 bytes.
    EXPECT_EQ(KavMwDp_checkIn(&kProto, v, 1, nullptr, nullptr, 100), -1);
    // code still holds "bad_field" from the first call, so "protocol" below shows that it is set
    // for a null tree too.
    EXPECT_EQ(KavMwDp_checkIn(&kProto, nullptr, 1, &code, nullptr, 0), -1);
    EXPECT_STREQ(code, "protocol");
    KavCJson_free(v);
}

// Bounds are inclusive and count bytes: the euro sign is one character but needs 3. The refused
// sequences within their length are a cut-off character, a control character, an overlong zero and
// a UTF-16 surrogate.
TEST(KavMwDpSchema, TextCheck) {
    struct T { const char *text; int64_t min, max; bool ok; };
    const T cases[] = {
        {"", 0, 0, true},           {"", 1, 5, false},       {"abc", 3, 3, true},   {"abcd", 0, 3, false},
        {"\xE2\x82\xAC", 3, 3, true}, {"\xE2\x82", 0, 9, false}, {"\x1f", 0, 9, false}, {"~", 1, 1, true},
        {"\xC0\x80", 0, 9, false},  {"\xED\xA0\x80", 0, 9, false},
    };
    for (const T &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KavMwDp_checkText(c.text, c.min, c.max), c.ok);
    }
    // Null is refused even with a minimum of 0, where the empty string passes.
    EXPECT_FALSE(KavMwDp_checkText(nullptr, 0, 9));

    // The JSON parser already refuses broken UTF-8; a tree built by hand can
    // still carry it to the check.
    KavCJsonValue_t *m = KavMwDp_new("paint");
    // count is required, so without it the message could be refused for that instead of for the
    // label.
    KavMwDp_setInt(m, "count", 0);
    // The literal is split because b is a hex digit and would join the escape. C3 opens a two-byte
    // character that b can't continue; the length of 3 is within 2..4, so only the encoding can
    // fail.
    KavMwDp_setString(m, "label", "a\xC3" "b");
    const char *code = nullptr;
    char err[96];
    EXPECT_EQ(KavMwDp_checkIn(&kProto, m, 1, &code, err, sizeof(err)), -1);
    EXPECT_STREQ(err, "paint.label: not a string of its length (UTF-8, no control characters)");
    KavCJson_free(m);
}

// Builds a message with the setters, compares its JSON text, then reads it back with the getters,
// whose last argument is returned when a member is absent or of another type.
TEST(KavMwDpSchema, MessageHelpers) {
    KavCJsonValue_t *m = KavMwDp_new("paint");
    ASSERT_NE(m, nullptr);
    KavMwDp_setInt(m, "count", -3);
    // This is 2^53, the largest value that KavMwDp_int still returns; the second tree below tries
    // the values around the limits.
    KavMwDp_setInt(m, "big", 9007199254740992LL);
    KavMwDp_setString(m, "label", "ab");
    // A null string is stored as "", so the member exists: has() finds it further down.
    KavMwDp_setString(m, "empty", nullptr);
    KavMwDp_setBool(m, "on", true);
    KavMwDp_setInt(m, "count", 4);  // replaced in place
    // Setters on a null message do nothing.
    KavMwDp_setInt(nullptr, "count", 1);
    KavMwDp_setString(nullptr, "x", "y");
    KavMwDp_setBool(nullptr, "x", true);
    char *text = KavCJson_stringify(m, false);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"type":"paint","count":4,"big":9007199254740992,"label":"ab","empty":"","on":true})");
    // The text belongs to the caller and is released with kav_mem_free, while trees go to
    // KavCJson_free.
    kav_mem_free(text);

    EXPECT_EQ(KavMwDp_int(m, "count", 77), 4);
    EXPECT_EQ(KavMwDp_int(m, "big", 77), 9007199254740992LL);
    EXPECT_EQ(KavMwDp_int(m, "label", 77), 77);
    EXPECT_EQ(KavMwDp_int(m, "nothing", 77), 77);
    EXPECT_STREQ(KavMwDp_string(m, "label", "fb"), "ab");
    EXPECT_STREQ(KavMwDp_string(m, "count", "fb"), "fb");
    EXPECT_TRUE(KavMwDp_bool(m, "on", false));
    // count is 4 here, so a nonzero number doesn't pass for true.
    EXPECT_FALSE(KavMwDp_bool(m, "count", false));
    EXPECT_TRUE(KavMwDp_has(m, "empty"));
    EXPECT_FALSE(KavMwDp_has(m, "none"));
    EXPECT_FALSE(KavMwDp_has(nullptr, "none"));
    EXPECT_EQ(KavMwDp_int(nullptr, "count", 5), 5);
    KavCJson_free(m);

    // 2^53 + 2 is used because a double can hold it exactly; 2^53 + 1 would round to 2^53 and fall
    // inside the bound.
    KavCJsonValue_t *n = KavCJson_parseString(R"({"a":9007199254740994,"b":-9007199254740992,"c":2.5,"d":-0})",
                                              nullptr, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(KavMwDp_int(n, "a", 1), 1);  // 2^53 + 2: past the bound
    EXPECT_EQ(KavMwDp_int(n, "b", 1), -9007199254740992LL);
    // A fraction gives the fallback and is not cut down to 2.
    EXPECT_EQ(KavMwDp_int(n, "c", 1), 1);
    // Negative zero counts as a whole number and reads as 0, not as the fallback 1.
    EXPECT_EQ(KavMwDp_int(n, "d", 1), 0);
    KavCJson_free(n);
}

}  // namespace
