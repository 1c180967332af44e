/*
 * Checks the configuration stores through their common calls: a map that holds the values, layers
 * that search several stores by priority, views that put a prefix before each key, and a small
 * store without removal. Values are kept as text, so the typed getters are tested as conversions
 * of that text, with the out-value unchanged when a conversion fails. Layers and views are tested
 * by writing through one store and reading through another. Expansion of ${key} references is
 * tested for its limits on nesting and length, and the last tests use one store from several
 * threads.
 */
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Owns one reference for the scope of a test.
struct Ref {
    KavCConfiguration_t *c;
    // Takes over the caller's reference without adding one, so a fresh store from a create call
    // goes straight in.
    explicit Ref(KavCConfiguration_t *p) : c(p) {}
    ~Ref() { KavCConfiguration_release(c); }
    // Two Refs on one reference would release it twice.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    // Allows a Ref as the store argument of the calls. The struct's field is used directly where a
    // conversion would not happen by itself, as in m.c->depth.
    operator KavCConfiguration_t *() const { return c; }
};

// Folds status and text into one string, so one comparison covers both: a missing key reads as
// "<status 10>". On success takeText takes the returned text over.
std::string getString(KavCConfiguration_t *c, const char *key) {
    char *v = nullptr;
    const kav_c_status_t st = KavCConfiguration_getString(c, key, &v);
    if (st != KAV_OK) return "<status " + std::to_string(st) + ">";
    return kavtest::takeText(v);
}

// Collects the direct subkeys of key and fails the test if one is reported twice, which a set
// alone would hide.
std::set<std::string> keysOf(KavCConfiguration_t *c, const char *key) {
    std::set<std::string> seen;
    std::vector<std::string> all;
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the user pointer.
    KavCConfiguration_keys(
        c, key, [](const char *sub, void *ud) { static_cast<std::vector<std::string> *>(ud)->push_back(sub); }, &all);
    for (const std::string &s : all) {
        EXPECT_TRUE(seen.insert(s).second) << s << " visited twice";
    }
    return seen;
}

TEST(KavCConfiguration, MapStoresCopies) {
    Ref m(KavCConfigurationMap_create());
    ASSERT_NE(m.c, nullptr);
    char value[] = "first";
    EXPECT_EQ(KavCConfiguration_setString(m, "a.b", value), KAV_OK);
    // Changes the caller's buffer after the set; the store must still read "first".
    value[0] = 'X';
    EXPECT_EQ(getString(m, "a.b"), "first");
    EXPECT_EQ(KavCConfiguration_setString(m, "a.b", "second"), KAV_OK);
    EXPECT_EQ(getString(m, "a.b"), "second");
    EXPECT_TRUE(KavCConfiguration_hasProperty(m, "a.b"));
    // "a" is just the front part of a stored key, not a property of its own.
    EXPECT_FALSE(KavCConfiguration_hasProperty(m, "a"));
    EXPECT_EQ(getString(m, "missing"), "<status 10>");
    EXPECT_EQ(KavCConfiguration_remove(m, "a.b"), KAV_OK);
    // The second removal finds nothing and says so, rather than passing as already done.
    EXPECT_EQ(KavCConfiguration_remove(m, "a.b"), KAV_NONEXIST_ERR);

    char *out = nullptr;
    EXPECT_EQ(KavCConfiguration_getString(nullptr, "a", &out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_getString(m, nullptr, &out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_getString(m, "a", nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCConfiguration_setString(m, "a", nullptr), KAV_PARAM_ERR);
    EXPECT_FALSE(KavCConfiguration_hasProperty(nullptr, "a"));
    EXPECT_TRUE(KavCConfiguration_eventsEnabled(m));
    KavCConfiguration_enableEvents(m, false);
    EXPECT_FALSE(KavCConfiguration_eventsEnabled(m));
    EXPECT_FALSE(KavCConfiguration_eventsEnabled(nullptr));
}

TEST(KavCConfiguration, IntegerConversions) {
    Ref m(KavCConfigurationMap_create());
    struct Case {
        const char *text;
        kav_c_status_t status;
        int value;
    };
    // The whole text must be one decimal number that fits an int. 2147483647 passes and one more
    // fails; a blank on either side, a hex prefix or trailing letters fail too. The lowest int is
    // written as a subtraction because 2147483648 by itself does not fit an int.
    const Case cases[] = {
        {"42", KAV_OK, 42},          {"-7", KAV_OK, -7},
        {"+5", KAV_OK, 5},           {"2147483647", KAV_OK, 2147483647},
        {"-2147483648", KAV_OK, -2147483647 - 1},
        {"2147483648", KAV_FORMAT_ERR, 0},
        {"12abc", KAV_FORMAT_ERR, 0}, {" 5", KAV_FORMAT_ERR, 0},
        {"5 ", KAV_FORMAT_ERR, 0},    {"", KAV_FORMAT_ERR, 0},
        {"0x10", KAV_FORMAT_ERR, 0},  {"-", KAV_FORMAT_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KavCConfiguration_setString(m, "k", c.text);
        // 1234 is not the value of any case, so an out-value written in spite of a failure shows
        // up.
        int v = 1234;
        EXPECT_EQ(KavCConfiguration_getInt(m, "k", &v), c.status);
        EXPECT_EQ(v, c.status == KAV_OK ? c.value : 1234);  // unchanged on failure
        int d = 1234;
        EXPECT_EQ(KavCConfiguration_getIntDefault(m, "k", 99, &d), c.status);  // the default is for missing keys only
        EXPECT_EQ(d, c.status == KAV_OK ? c.value : 1234);
    }
    int d = 0;
    EXPECT_EQ(KavCConfiguration_getIntDefault(m, "missing", 99, &d), KAV_OK);
    EXPECT_EQ(d, 99);
    EXPECT_EQ(KavCConfiguration_setInt(m, "n", -17), KAV_OK);
    EXPECT_EQ(getString(m, "n"), "-17");
}

TEST(KavCConfiguration, DoubleAndBoolConversions) {
    Ref m(KavCConfigurationMap_create());
    struct Case {
        const char *text;
        kav_c_status_t status;
        double value;
    };
    // Looser than the integer rules: leading blanks and hex are accepted, so "0x10" is 16, where
    // getInt refuses it. Trailing blanks still fail, the decimal sign must be a point, and 1e400
    // fails because it is beyond the range of a double.
    const Case cases[] = {
        {" 5", KAV_OK, 5.0},       {"-2.5e3", KAV_OK, -2500.0}, {"+.5", KAV_OK, 0.5},
        {"0x10", KAV_OK, 16.0},    {"1e400", KAV_FORMAT_ERR, 0}, {"5 ", KAV_FORMAT_ERR, 0},
        {"", KAV_FORMAT_ERR, 0},   {"1,5", KAV_FORMAT_ERR, 0},   {"--1", KAV_FORMAT_ERR, 0},
        {"abc", KAV_FORMAT_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KavCConfiguration_setString(m, "k", c.text);
        double v = 7.0;
        EXPECT_EQ(KavCConfiguration_getDouble(m, "k", &v), c.status);
        EXPECT_EQ(v, c.status == KAV_OK ? c.value : 7.0);
    }
    // Infinity spelled out is a valid value, unlike a number that is too large.
    KavCConfiguration_setString(m, "k", "-inf");
    double inf = 0;
    EXPECT_EQ(KavCConfiguration_getDouble(m, "k", &inf), KAV_OK);
    EXPECT_TRUE(std::isinf(inf) && inf < 0);

    // The words match without regard to case; of the numbers just 1 and 0 count, and the "2"
    // further down is a format error.
    const char *trues[] = {"true", "YES", "On", "1", "TrUe"};
    const char *falses[] = {"false", "no", "OFF", "0"};
    for (const char *t : trues) {
        KavCConfiguration_setString(m, "b", t);
        // Starts at the opposite of the expected value, so a getter that reports success without
        // writing is noticed.
        bool b = false;
        EXPECT_EQ(KavCConfiguration_getBool(m, "b", &b), KAV_OK) << t;
        EXPECT_TRUE(b) << t;
    }
    for (const char *t : falses) {
        KavCConfiguration_setString(m, "b", t);
        bool b = true;
        EXPECT_EQ(KavCConfiguration_getBool(m, "b", &b), KAV_OK) << t;
        EXPECT_FALSE(b) << t;
    }
    KavCConfiguration_setString(m, "b", "2");
    bool b = true;
    EXPECT_EQ(KavCConfiguration_getBool(m, "b", &b), KAV_FORMAT_ERR);
    EXPECT_TRUE(b);
    EXPECT_EQ(KavCConfiguration_getBoolDefault(m, "nob", true, &b), KAV_OK);
    EXPECT_EQ(KavCConfiguration_setBool(m, "b", false), KAV_OK);
    EXPECT_EQ(getString(m, "b"), "false");
    double dd = 0;
    EXPECT_EQ(KavCConfiguration_getDoubleDefault(m, "nod", 2.5, &dd), KAV_OK);
    EXPECT_EQ(dd, 2.5);
    char *s = nullptr;
    EXPECT_EQ(KavCConfiguration_getStringDefault(m, "nos", "dflt", &s), KAV_OK);
    EXPECT_STREQ(s, "dflt");
    // The default comes back as text that the caller frees, just like a stored value.
    kav_mem_free(s);
    // Starts from a pointer that is not null, to show that a null default is written to the
    // out-value and not merely skipped.
    s = reinterpret_cast<char *>(1);
    EXPECT_EQ(KavCConfiguration_getStringDefault(m, "nos", nullptr, &s), KAV_OK);
    EXPECT_EQ(s, nullptr);
}

// Doubles are stored as the shortest text that reads back exactly (six
// significant digits would lose 3.14159265 to 3.14159).
TEST(KavCConfiguration, DoublesRoundTrip) {
    Ref m(KavCConfigurationMap_create());
    EXPECT_EQ(KavCConfiguration_setDouble(m, "pi", 3.14159265), KAV_OK);
    EXPECT_EQ(getString(m, "pi"), "3.14159265");
    // The sum is not the double nearest to 0.3, so it takes 17 digits to read back exactly.
    KavCConfiguration_setDouble(m, "x", 0.1 + 0.2);
    EXPECT_EQ(getString(m, "x"), "0.30000000000000004");
    KavCConfiguration_setDouble(m, "x", 1e300);
    EXPECT_EQ(getString(m, "x"), "1e+300");
    kavtest::Rng rng(7);
    for (int i = 0; i < 20000; ++i) {
        double d;
        // Random bits instead of random numbers reach very small, very large and negative values
        // alike.
        const uint64_t bits = rng.next();
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaNs are skipped; the payload of a NaN would not survive as text, so the
        // bitwise check could not hold.
        if (!std::isfinite(d)) continue;
        ASSERT_EQ(KavCConfiguration_setDouble(m, "r", d), KAV_OK);
        double back = 0;
        ASSERT_EQ(KavCConfiguration_getDouble(m, "r", &back), KAV_OK) << getString(m, "r");
        // Compares bits rather than values, since == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << getString(m, "r");
    }
}

// In a decimal-comma locale the C library would print 1.5 as "1,5" and stop reading "2.25" at the
// point. Stored text must not depend on that, or a file written under one locale would not read
// under another.
TEST(KavCConfiguration, ConversionsIgnoreTheProcessLocale) {
    if (kavtest::useDecimalCommaLocale(LC_ALL) == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
    Ref m(KavCConfigurationMap_create());
    KavCConfiguration_setDouble(m, "d", 1.5);
    const std::string written = getString(m, "d");
    KavCConfiguration_setString(m, "e", "2.25");
    double e = 0;
    const kav_c_status_t st = KavCConfiguration_getDouble(m, "e", &e);
    KavCConfiguration_setString(m, "b", "TRUE");
    bool b = false;
    const kav_c_status_t bst = KavCConfiguration_getBool(m, "b", &b);
    // All results are taken before this line and checked after it, so the comma locale does not
    // reach the checks or later tests.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(written, "1.5");
    EXPECT_EQ(st, KAV_OK);
    EXPECT_EQ(e, 2.25);
    EXPECT_EQ(bst, KAV_OK);
    EXPECT_TRUE(b);
}

// A lower number is searched first: the layer at -100 hides those at 10. Layers added with false
// as the last argument hand their reference over, which is why the test releases top but not first
// or second.
TEST(KavCConfiguration, LayersByPriority) {
    Ref layered(KavCLayeredConfiguration_create());
    KavCConfiguration_t *first = KavCConfigurationMap_create();
    KavCConfiguration_t *second = KavCConfigurationMap_create();
    KavCConfiguration_t *top = KavCConfigurationMap_create();
    KavCConfiguration_setString(first, "a", "first");
    KavCConfiguration_setString(second, "a", "second");
    KavCConfiguration_setString(top, "a", "top");
    // Equal priorities: the one added first wins.
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, first, 10, false, false), KAV_OK);
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, second, 10, false, false), KAV_OK);
    EXPECT_EQ(getString(layered, "a"), "first");
    // No writeable layer: sets are refused.
    EXPECT_EQ(KavCConfiguration_setString(layered, "b", "x"), KAV_UNSUPPORTED);
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, top, -100, true, true), KAV_OK);
    EXPECT_EQ(KavCAtomicObject_referenceCount(&top->atomic), 2);  // shared: the caller keeps one
    EXPECT_EQ(getString(layered, "a"), "top");
    // The set goes to the writeable layer, as the next line confirms by reading top directly.
    EXPECT_EQ(KavCConfiguration_setString(layered, "b", "x"), KAV_OK);
    EXPECT_EQ(getString(top, "b"), "x");
    // Removal takes the writeable copy; the read-only value shows again.
    EXPECT_EQ(KavCConfiguration_remove(layered, "a"), KAV_OK);
    EXPECT_EQ(getString(layered, "a"), "first");
    // Two read-only layers still hold "a", but removal looks at writeable layers alone, so for it
    // the key does not exist.
    EXPECT_EQ(KavCConfiguration_remove(layered, "a"), KAV_NONEXIST_ERR);
    KavCConfiguration_release(top);  // the shared layer keeps its own reference
    EXPECT_EQ(getString(layered, "b"), "x");

    // Replacing keeps the priority and the writeable flag.
    KavCConfiguration_t *other = KavCConfigurationMap_create();
    KavCConfiguration_setString(other, "a", "other");
    // The new store takes the exact place of the old one. Added anew at priority 10 it would come
    // after second, and "a" would read as "second".
    EXPECT_EQ(KavCLayeredConfiguration_replace(layered, first, other, false), KAV_OK);
    EXPECT_EQ(getString(layered, "a"), "other");
    // first is no longer a layer after the replacement, so there is nothing to replace.
    EXPECT_EQ(KavCLayeredConfiguration_replace(layered, first, other, true), KAV_NONEXIST_ERR);
    EXPECT_EQ(KavCLayeredConfiguration_replace(layered, nullptr, other, true), KAV_PARAM_ERR);
    EXPECT_EQ(KavCLayeredConfiguration_add(layered, nullptr, 0, true, true), KAV_PARAM_ERR);
    EXPECT_EQ(KavCLayeredConfiguration_add(other, second, 0, true, true), KAV_PARAM_ERR);  // not layered
}

// A key that only the second writeable layer holds is removed there; the
// first writeable layer, which does not hold it, is passed over.
TEST(KavCConfiguration, RemovalReachesTheSecondWriteableLayer) {
    Ref layered(KavCLayeredConfiguration_create());
    KavCConfiguration_t *front = KavCConfigurationMap_create();
    KavCConfiguration_t *back = KavCConfigurationMap_create();
    KavCConfiguration_setString(front, "mine", "front");
    KavCConfiguration_setString(back, "only.back", "b");
    KavCConfiguration_setString(back, "mine", "back");
    // Both layers are writeable; priority 1 puts front before back for reading and for removal.
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, front, 1, true, false), KAV_OK);
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, back, 2, true, false), KAV_OK);
    EXPECT_EQ(KavCConfiguration_remove(layered, "only.back"), KAV_OK);
    EXPECT_FALSE(KavCConfiguration_hasProperty(back, "only.back"));
    EXPECT_FALSE(KavCConfiguration_hasProperty(layered, "only.back"));
    EXPECT_EQ(KavCConfiguration_remove(layered, "only.back"), KAV_NONEXIST_ERR);
    // A key both hold goes from the first only.
    EXPECT_EQ(KavCConfiguration_remove(layered, "mine"), KAV_OK);
    // Removing front's copy uncovers the value in back, the same way a read-only layer shows
    // through.
    EXPECT_EQ(getString(layered, "mine"), "back");
    EXPECT_EQ(getString(front, "mine"), "<status 10>");
}

// A store whose keys cannot be removed, as the read-only file stores are.
bool roGetRaw(KavCConfiguration_t *, const char *key, const char **out) {
    if (std::strcmp(key, "fixed") != 0) return false;
    *out = "value";
    return true;
}
kav_c_status_t roSetRaw(KavCConfiguration_t *, const char *, const char *) { return KAV_UNSUPPORTED; }
// "fixed" has no dot and so is a subkey of the root alone; any other key has nothing below it.
void roEnumerate(KavCConfiguration_t *, const char *key, kav_c_config_visit_cb visit, void *ud) {
    if (key[0] == '\0') visit("fixed", ud);
}
// The null in the last place is the missing removal, which the public call has to turn into a
// status instead of calling it.
const KavCConfiguration_vtbl_t kReadOnlyVtbl = {roGetRaw, roSetRaw, roEnumerate, nullptr};
// The cast from the counted object back to the store relies on that object being the first member
// of KavCConfiguration_t. Deinit comes before delete, which matches the new in the test below.
void roDestroy(KavCAtomicObject_t *a) {
    KavCConfiguration_t *c = reinterpret_cast<KavCConfiguration_t *>(a);
    KavCConfiguration_deinit(c);
    delete c;
}

TEST(KavCConfiguration, StoresWithoutRemoval) {
    KavCConfiguration_t *ro = new KavCConfiguration_t{};
    // roDestroy becomes the way this store ends: it runs when the last reference is released, so
    // the test must not delete the store itself.
    ASSERT_EQ(KavCConfiguration_init(ro, &kReadOnlyVtbl, roDestroy), KAV_OK);
    EXPECT_EQ(KavCConfiguration_remove(ro, "fixed"), KAV_UNSUPPORTED);
    Ref view(KavCConfiguration_createView(ro, ""));
    // A view passes on the answer of its inner store.
    EXPECT_EQ(KavCConfiguration_remove(view, "fixed"), KAV_UNSUPPORTED);
    Ref layered(KavCLayeredConfiguration_create());
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, ro, 5, true, true), KAV_OK);
    // The layers differ from the view here: a writeable layer that cannot remove is passed over,
    // and with no other layer left the key counts as nonexistent.
    EXPECT_EQ(KavCConfiguration_remove(layered, "fixed"), KAV_NONEXIST_ERR);
    EXPECT_EQ(getString(layered, "fixed"), "value");
    EXPECT_EQ(keysOf(layered, ""), (std::set<std::string>{"fixed"}));
    // Gives up the test's own reference; the shared layer has one of its own.
    KavCConfiguration_release(ro);
}

TEST(KavCConfiguration, ViewsAddTheirPrefix) {
    Ref m(KavCConfigurationMap_create());
    KavCConfiguration_setString(m, "dizureruz.fps", "30");
    KavCConfiguration_setString(m, "dizureruz.link.port", "4790");
    KavCConfiguration_setString(m, "other", "x");
    Ref view(KavCConfigurationView_create("dizureruz", m));
    EXPECT_EQ(getString(view, "fps"), "30");
    // Lists what follows the prefix, cut at the next dot: "dizureruz.link.port" shows as "link",
    // and "other" lies outside the view.
    EXPECT_EQ(keysOf(view, ""), (std::set<std::string>{"fps", "link"}));
    // Prefixes add up from the inside out: "port" becomes "link.port" in the outer view and
    // "dizureruz.link.port" in the map.
    Ref nested(KavCConfiguration_createView(view, "link"));
    EXPECT_EQ(getString(nested, "port"), "4790");
    // The empty key has no value, although there are keys below the prefix.
    EXPECT_EQ(getString(nested, ""), "<status 10>");
    EXPECT_EQ(KavCConfiguration_setString(nested, "host", "h"), KAV_OK);
    // Read through the map, to show that the write landed under the full key and not in the view.
    EXPECT_EQ(getString(m, "dizureruz.link.host"), "h");
    EXPECT_EQ(KavCConfiguration_remove(view, "fps"), KAV_OK);
    EXPECT_FALSE(KavCConfiguration_hasProperty(m, "dizureruz.fps"));
    // An empty prefix adds nothing: the view reads, writes, lists and
    // removes the inner store's own keys.
    Ref same(KavCConfigurationView_create("", m));
    EXPECT_EQ(getString(same, "other"), "x");
    EXPECT_EQ(getString(same, "dizureruz.link.port"), "4790");
    EXPECT_EQ(keysOf(same, ""), (std::set<std::string>{"dizureruz", "other"}));
    EXPECT_EQ(keysOf(same, "dizureruz"), (std::set<std::string>{"link"}));
    EXPECT_EQ(KavCConfiguration_setString(same, "new", "n"), KAV_OK);
    EXPECT_EQ(getString(m, "new"), "n");
    EXPECT_EQ(KavCConfiguration_remove(same, "new"), KAV_OK);
    EXPECT_FALSE(KavCConfiguration_hasProperty(m, "new"));
    EXPECT_EQ(KavCConfigurationView_create(nullptr, m), nullptr);
    EXPECT_EQ(KavCConfiguration_createView(nullptr, "p"), nullptr);
}

// Enumeration yields one key segment at a time. "a.b.c" and "a.b.d" both give "b" below "a", which
// must be visited once, within one store and across layers.
TEST(KavCConfiguration, EnumerationVisitsEachSubkeyOnce) {
    Ref m(KavCConfigurationMap_create());
    for (const char *k : {"a.b.c", "a.b.d", "a.e", "f"}) KavCConfiguration_setString(m, k, "1");
    EXPECT_EQ(keysOf(m, "a"), (std::set<std::string>{"b", "e"}));
    EXPECT_EQ(keysOf(m, "a.b"), (std::set<std::string>{"c", "d"}));
    // A key with a value but nothing below it lists no subkeys.
    EXPECT_TRUE(keysOf(m, "a.b.c").empty());
    EXPECT_EQ(keysOf(m, ""), (std::set<std::string>{"a", "f"}));

    Ref layered(KavCLayeredConfiguration_create());
    KavCConfiguration_t *other = KavCConfigurationMap_create();
    KavCConfiguration_setString(other, "a.b.x", "1");
    KavCConfiguration_setString(other, "a.g", "1");
    KavCLayeredConfiguration_add(layered, m, 1, true, true);
    KavCLayeredConfiguration_add(layered, other, 2, false, false);
    // Both layers hold keys under "a.b", so "b" is reported from one of them and suppressed from
    // the other.
    EXPECT_EQ(keysOf(layered, "a"), (std::set<std::string>{"b", "e", "g"}));

    char *sub = nullptr;
    // The match must end at a dot, so "ab.c" is not below "a"; in the next line the dot is there
    // but no name follows it.
    EXPECT_FALSE(KavCConfiguration_subkeyOf("ab.c", "a", &sub));
    EXPECT_FALSE(KavCConfiguration_subkeyOf("a.", "a", &sub));
    EXPECT_TRUE(KavCConfiguration_subkeyOf("a.b.c", "a", &sub));
    EXPECT_STREQ(sub, "b");
    kav_mem_free(sub);
}

TEST(KavCConfiguration, Expansion) {
    Ref m(KavCConfigurationMap_create());
    KavCConfiguration_setString(m, "p", "${q}");
    KavCConfiguration_setString(m, "q", "1");
    KavCConfiguration_setString(m, "self", "x${self}");
    KavCConfiguration_setString(m, "name", "world");
    struct Case {
        const char *text;
        kav_c_status_t status;
        const char *out;
    };
    // Whatever is not a complete reference to a known key stays as written: an unknown or empty
    // name, a missing brace, a blank after the dollar sign. Values are expanded in turn, so ${p}
    // goes through "${q}" to "1". A value that refers to itself has no end and fails.
    const Case cases[] = {
        {"hello ${name}!", KAV_OK, "hello world!"},
        {"${missing} stays", KAV_OK, "${missing} stays"},
        {"open ${name", KAV_OK, "open ${name"},
        {"${p}", KAV_OK, "1"},
        {"${}", KAV_OK, "${}"},
        {"$ {name} $name ${name}${name}", KAV_OK, "$ {name} $name worldworld"},
        {"${self}", KAV_FORMAT_ERR, nullptr},
        {"", KAV_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char *out = nullptr;
        EXPECT_EQ(KavCConfiguration_expand(m, c.text, &out), c.status);
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out);
        }
        kav_mem_free(out);
        // The nesting count must be back at zero after a failure too, or later expansions would
        // start part of the way to the limit.
        EXPECT_EQ(m.c->depth, 0);
    }
    // A chain nine values deep still expands; ten is too deep.
    for (int i = 0; i < 10; ++i) {
        const std::string key = "c" + std::to_string(i);
        const std::string value = "${c" + std::to_string(i + 1) + "}";
        KavCConfiguration_setString(m, key.c_str(), value.c_str());
    }
    KavCConfiguration_setString(m, "c8", "end");  // c0 .. c8: nine values
    char *out = nullptr;
    EXPECT_EQ(KavCConfiguration_expand(m, "${c0}", &out), KAV_OK);
    EXPECT_STREQ(out, "end");
    kav_mem_free(out);
    // Adds one link, so the values run from c0 to c9, ten in all, and the same text that expanded
    // above now fails.
    KavCConfiguration_setString(m, "c8", "${c9}");
    KavCConfiguration_setString(m, "c9", "end");
    EXPECT_EQ(KavCConfiguration_expand(m, "${c0}", &out), KAV_FORMAT_ERR);
}

// References that multiply: ten copies per level over nine levels would be
// a gigabyte, and empty values referred to thousands of times per level
// would never end. Both stop at the bound with their own status; a result
// of exactly 64 KiB still passes.
TEST(KavCConfiguration, ExpansionIsBounded) {
    Ref m(KavCConfigurationMap_create());
    // Builds nine values, level 0 to 8, each made of copies references to the level below. Nine is
    // still within the nesting limit, so what stops these expansions is the amount of work or
    // text, not the depth.
    auto fanOut = [&](const std::string &prefix, const std::string &leaf, int copies) {
        KavCConfiguration_setString(m, (prefix + "0").c_str(), leaf.c_str());
        for (int level = 1; level < 9; ++level) {
            std::string v;
            for (int i = 0; i < copies; ++i) v += "${" + prefix + std::to_string(level - 1) + "}";
            KavCConfiguration_setString(m, (prefix + std::to_string(level)).c_str(), v.c_str());
        }
    };
    // Level n grows to 10 times 10 to the power n characters: big3 gives 10000 and fits, big8
    // would give a thousand million.
    fanOut("big", "0123456789", 10);
    // The result stays empty however often a reference is followed, so a bound on the length of
    // the result alone would not end this one.
    fanOut("nil", "", 400);
    const std::string k64(64 * 1024, 'k');
    KavCConfiguration_setString(m, "exact", k64.c_str());
    KavCConfiguration_setString(m, "plus", (k64 + "!").c_str());
    struct Case {
        const char *name;
        std::string text;
        kav_c_status_t status;
        size_t length;
    };
    // The bound covers the finished text, wherever it comes from: "x" plus the 65536 characters of
    // exact is one too many, and so is a given text of 65537 characters with no reference in it.
    const Case cases[] = {
        {"ten copies per level", "${big8}", KAV_MEM_OVERRUN_ERR, 0},
        {"three levels still fit", "${big3}", KAV_OK, 10000},
        {"empty values many times", "${nil8}", KAV_MEM_OVERRUN_ERR, 0},
        {"exactly 64 KiB", "${exact}", KAV_OK, 64 * 1024},
        {"one byte more", "${plus}", KAV_MEM_OVERRUN_ERR, 0},
        {"64 KiB plus given text", "x${exact}", KAV_MEM_OVERRUN_ERR, 0},
        {"given text alone too long", k64 + "!", KAV_MEM_OVERRUN_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char *out = nullptr;
        ASSERT_EQ(KavCConfiguration_expand(m, c.text.c_str(), &out), c.status);
        if (c.status == KAV_OK) {
            EXPECT_EQ(std::strlen(out), c.length);
        } else {
            // A result cut off at the bound is not handed out.
            EXPECT_EQ(out, nullptr);
        }
        kav_mem_free(out);
    }
}

// Expansions on one store from several threads each keep their own nesting
// count: a deep chain always expands and a cycle always fails.
TEST(KavCConfiguration, ConcurrentExpansionsKeepTheirOwnDepth) {
    Ref m(KavCConfigurationMap_create());
    // With c8 this makes nine values, the deepest chain that still expands. If two threads shared
    // a count, one level from the other would be enough to fail it.
    for (int i = 0; i < 8; ++i) {
        const std::string key = "c" + std::to_string(i);
        const std::string value = "${c" + std::to_string(i + 1) + "}";
        KavCConfiguration_setString(m, key.c_str(), value.c_str());
    }
    KavCConfiguration_setString(m, "c8", "end");
    KavCConfiguration_setString(m, "loop", "${loop}");
    // Static, so that the worker can reach it without a capture, which it needs to convert to a
    // plain function pointer. It is set to zero separately because a static keeps its value if the
    // test runs again in the same process.
    static std::atomic<int> wrong;
    wrong = 0;
    auto worker = [](void *p) -> void * {
        KavCConfiguration_t *c = static_cast<KavCConfiguration_t *>(p);
        for (int i = 0; i < 3000; ++i) {
            char *out = nullptr;
            // The text is compared just when the call succeeded, since a failed one leaves nothing
            // to compare.
            if (KavCConfiguration_expand(c, "${c0}", &out) != KAV_OK || std::strcmp(out, "end") != 0) ++wrong;
            kav_mem_free(out);
            // Clears the pointer that was just freed, so the second free cannot hit the same block
            // when the expansion fails.
            out = nullptr;
            if (KavCConfiguration_expand(c, "${loop}", &out) != KAV_FORMAT_ERR) ++wrong;
            kav_mem_free(out);
        }
        return nullptr;
    };
    KavCThread_t *t[4] = {KavCThread_create(worker, m.c), KavCThread_create(worker, m.c),
                          KavCThread_create(worker, m.c), KavCThread_create(worker, m.c)};
    for (KavCThread_t *th : t) th->join(th);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m.c->depth, 0);
}

// The store's own mutex keeps threads that read and write one store apart.
TEST(KavCConfiguration, ConcurrentReadersAndWriters) {
    Ref layered(KavCLayeredConfiguration_create());
    // The map's one reference goes to the layers, so the test keeps no pointer to it and has
    // nothing to release.
    KavCLayeredConfiguration_add(layered, KavCConfigurationMap_create(), -100, true, false);
    auto writer = [](void *p) -> void * {
        KavCConfiguration_t *c = static_cast<KavCConfiguration_t *>(p);
        // Odd rounds write a.x and even ones a.y, so both writers end on a.x with 1999.
        for (int i = 0; i < 2000; ++i) KavCConfiguration_setInt(c, (i % 2) ? "a.x" : "a.y", i);
        return nullptr;
    };
    auto reader = [](void *p) -> void * {
        KavCConfiguration_t *c = static_cast<KavCConfiguration_t *>(p);
        for (int i = 0; i < 2000; ++i) {
            int v = 0;
            // The status is ignored: a reader may come before the first write of a.x, and then the
            // key is rightly missing.
            KavCConfiguration_getInt(c, "a.x", &v);
            // Walks the keys while writers add to them; the visits themselves do nothing.
            KavCConfiguration_keys(c, "a", [](const char *, void *) {}, nullptr);
        }
        return nullptr;
    };
    KavCThread_t *t[4] = {KavCThread_create(writer, layered.c), KavCThread_create(writer, layered.c),
                          KavCThread_create(reader, layered.c), KavCThread_create(reader, layered.c)};
    for (KavCThread_t *th : t) th->join(th);
    int v = 0;
    EXPECT_EQ(KavCConfiguration_getInt(layered, "a.x", &v), KAV_OK);
    // Holds in whatever order the threads finish: each writer's last value for a.x is 1999, so the
    // last write overall is too.
    EXPECT_EQ(v, 1999);
}

}  // namespace
