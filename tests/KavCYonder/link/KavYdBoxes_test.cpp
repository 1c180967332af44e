// tests/KavCYonder/link/KavYdBoxes_test.cpp
#include "KavCYonder/link/KavYdBoxes.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Checks the list of remembered boxes through its public calls: which file entries a load accepts,
// how the list orders and bounds itself, how a look-up picks between hosts and names, and what a
// save puts on disk. Lists come from JSON text made with entry() and loaded from a temporary
// folder, or from a zeroed KavYdBoxes filled by KavYdBoxes_remember; results are then read
// straight from the box array. Remember puts the newest box at index 0, while load keeps the
// file's order, so expected indexes run backwards in the one and forwards in the other. The
// default-path test also changes APPDATA for the whole process.
const std::string kPinA(64, 'a');
// Mixed case on purpose: load and remember both accept it but store the digits in lower case, so
// results are compared with kPinBLower.
const std::string kPinB = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
const std::string kPinBLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds one JSON entry. Name, host and port are pasted in raw, so the caller brings the quotes:
// "\"ok\"" gives a string, while 5 gives a number where a string belongs. An empty name or port
// leaves that member out; the pin is quoted here. Port stands before host, unlike in a saved file,
// so loading may not depend on member order.
std::string entry(const std::string &name, const std::string &host, const std::string &port, const std::string &pin) {
    std::string s = "{";
    if (!name.empty()) s += "\"name\":" + name + ",";
    if (!port.empty()) s += "\"port\":" + port + ",";
    s += "\"host\":" + host + ",\"pin\":\"" + pin + "\"}";
    return s;
}

// A bad host, a bad pin or a port number out of range drops the whole entry, while a missing or
// wrongly typed name or port only falls back to a default. Of the 13 entries below, 5 remain, in
// file order.
TEST(KavYdBoxes, LoadSkipsBadEntries) {
    kavtest::TempDir dir;
    const std::string path = dir.file("boxes.json");
    std::string list = "{\"boxes\":[";
    list += entry("\"ok\"", "\"10.0.0.1\"", "4791", kPinA) + ",";
    // 0 and 65536 lie just outside the accepted ports; the last entry of the list uses 65535, the
    // highest that is kept.
    list += entry("\"port 0\"", "\"10.0.0.2\"", "0", kPinA) + ",";
    list += entry("\"port 65536\"", "\"10.0.0.3\"", "65536", kPinA) + ",";
    list += entry("\"empty host\"", "\"\"", "1", kPinA) + ",";
    list += entry("\"host number\"", "5", "1", kPinA) + ",";
    // Three ways for a pin to fail: 63 digits, 65 digits, and the right 64 characters with a g
    // that is no hex digit.
    list += entry("\"short pin\"", "\"10.0.0.4\"", "1", kPinA.substr(1)) + ",";
    list += entry("\"long pin\"", "\"10.0.0.4\"", "1", kPinA + "a") + ",";
    list += entry("\"bad pin\"", "\"10.0.0.4\"", "1", "g" + kPinA.substr(1)) + ",";
    list += entry("", "\"10.0.0.5\"", "", kPinB) + ",";                 // no name, no port
    list += entry("7", "\"10.0.0.6\"", "\"80\"", kPinA) + ",";          // name not a string, port not a number
    list += entry("\"fraction\"", "\"10.0.0.7\"", "80.9", kPinA) + ",";
    list += "3,";
    list += entry("\"" + std::string(120, 'n') + "\"", "\"" + std::string(80, 'h') + "\"", "65535", kPinA);
    // An unknown version number does not stop the load.
    list += "],\"version\":99}";
    ASSERT_TRUE(kavtest::writeFile(path, list.data(), list.size()));
    KavYdBoxes boxes;
    // Filled with a nonzero pattern, so that a field the load leaves unwritten shows up in the
    // checks below, including the entry past the count.
    memset(&boxes, 0x5a, sizeof(boxes));
    ASSERT_TRUE(KavYdBoxes_load(&boxes, path.c_str()));
    ASSERT_EQ(boxes.count, 5);
    EXPECT_STREQ(boxes.box[0].name, "ok");
    EXPECT_EQ(boxes.box[0].port, 4791);
    EXPECT_STREQ(boxes.box[1].host, "10.0.0.5");
    EXPECT_EQ(boxes.box[1].port, 4790);
    EXPECT_STREQ(boxes.box[1].name, "");
    EXPECT_EQ(std::string(boxes.box[1].pin), kPinBLower);
    EXPECT_STREQ(boxes.box[2].name, "");
    // The port was the string "80", not a number, so the default 4790 applies and the text is not
    // converted.
    EXPECT_EQ(boxes.box[2].port, 4790);
    // 80.9 loses its fraction and is not rounded up to 81.
    EXPECT_EQ(boxes.box[3].port, 80);
    // Overlong text is cut instead of costing the entry: 120 characters become 95 in the name, 80
    // become 63 in the host.
    EXPECT_EQ(std::string(boxes.box[4].name), std::string(95, 'n'));
    EXPECT_EQ(std::string(boxes.box[4].host), std::string(63, 'h'));
    EXPECT_EQ(boxes.box[5].host[0], '\0');  // emptied past the count
}

// A file that does not exist is an empty list and a success; a file that exists but cannot be
// understood is a failure. Callers can thus tell a first run from a damaged list.
TEST(KavYdBoxes, LoadFailuresAndMissingFile) {
    kavtest::TempDir dir;
    KavYdBoxes boxes;
    EXPECT_TRUE(KavYdBoxes_load(&boxes, dir.file("none.json").c_str()));
    EXPECT_EQ(boxes.count, 0);
    EXPECT_FALSE(KavYdBoxes_load(nullptr, dir.file("none.json").c_str()));
    EXPECT_FALSE(KavYdBoxes_load(&boxes, nullptr));
    struct Case { const char *name; std::string text; };
    // The deep case is balanced JSON, and a list element that is no object would merely be
    // skipped, so it has to be refused for its nesting or its length, and without exhausting the
    // stack.
    const Case cases[] = {
        {"not JSON", "{\"boxes\":[ "},
        {"no boxes", "{\"version\":1}"},
        {"boxes not a list", "{\"boxes\":{}}"},
        {"root a list", "[{\"boxes\":[]}]"},
        {"deep", "{\"boxes\":[" + std::string(100000, '[') + std::string(100000, ']') + "]}"},
        {"huge", "{\"boxes\":[]," + std::string(KAV_YD_BOXES_FILE_MAX, ' ') + "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.json");
        ASSERT_TRUE(kavtest::writeFile(path, c.text.data(), c.text.size()));
        EXPECT_FALSE(KavYdBoxes_load(&boxes, path.c_str()));
        EXPECT_EQ(boxes.count, 0);
        std::string after;
        ASSERT_TRUE(kavtest::readFile(path, &after));
        EXPECT_EQ(after, c.text);  // the damaged file is left as it was
    }
    // A folder where the file should be cannot be read.
    std::filesystem::create_directory(dir.path() / "folder.json");
    EXPECT_FALSE(KavYdBoxes_load(&boxes, dir.file("folder.json").c_str()));
}

// Covers the order of the list, its limit of 16, the identity of a box (host and port together)
// and the rule that a look-up tries hosts before names.
TEST(KavYdBoxes, RememberFindForget) {
    KavYdBoxes boxes{};
    // A missing host, port 0 or a pin of 62 digits is refused, and the refusal must leave the list
    // as it was.
    EXPECT_FALSE(KavYdBoxes_remember(&boxes, "x", "", 1, kPinA.c_str()));
    EXPECT_FALSE(KavYdBoxes_remember(&boxes, "x", nullptr, 1, kPinA.c_str()));
    EXPECT_FALSE(KavYdBoxes_remember(&boxes, "x", "h", 0, kPinA.c_str()));
    EXPECT_FALSE(KavYdBoxes_remember(&boxes, "x", "h", 1, kPinA.substr(2).c_str()));
    EXPECT_EQ(boxes.count, 0);
    // One more than the list holds. Each new box goes to the front, so after i = 16 the oldest, i
    // = 0, has fallen off the end.
    for (int i = 0; i < 17; ++i) {
        const std::string host = "10.0.0." + std::to_string(i);
        ASSERT_TRUE(KavYdBoxes_remember(&boxes, ("box" + std::to_string(i)).c_str(), host.c_str(), 4790, kPinA.c_str()));
    }
    ASSERT_EQ(boxes.count, 16);
    EXPECT_STREQ(boxes.box[0].host, "10.0.0.16");
    EXPECT_STREQ(boxes.box[15].host, "10.0.0.1");  // 10.0.0.0 was dropped
    // Same host and port as entry 5: moved to the front with the new name and pin.
    ASSERT_TRUE(KavYdBoxes_remember(&boxes, "renamed", "10.0.0.11", 4790, kPinB.c_str()));
    EXPECT_EQ(boxes.count, 16);
    EXPECT_STREQ(boxes.box[0].name, "renamed");
    EXPECT_EQ(std::string(boxes.box[0].pin), kPinBLower);
    // Entry i held host 16 - i, so host 11 sat at index 5. Moving it to the front shifts entries 0
    // to 4 back by one and leaves 6 to 15 in place: index 6 still holds host 10, and nothing is
    // dropped.
    EXPECT_STREQ(boxes.box[1].host, "10.0.0.16");
    EXPECT_STREQ(boxes.box[6].host, "10.0.0.10");
    EXPECT_STREQ(boxes.box[15].host, "10.0.0.1");
    // The same host at another port is another box.
    ASSERT_TRUE(KavYdBoxes_remember(&boxes, "other", "10.0.0.11", 4791, kPinA.c_str()));
    // A new box on a full list does push out the last one: host 1 goes, and host 2 now ends the
    // list.
    EXPECT_STREQ(boxes.box[1].name, "renamed");
    EXPECT_STREQ(boxes.box[15].host, "10.0.0.2");

    // Hosts are tried before names: a box named like another's host loses.
    KavYdBoxes b{};
    ASSERT_TRUE(KavYdBoxes_remember(&b, "lab", "10.1.1.1", 1, kPinA.c_str()));
    ASSERT_TRUE(KavYdBoxes_remember(&b, "10.1.1.1", "10.2.2.2", 1, kPinA.c_str()));  // stored without the name
    // A name that reads as an IPv6 address or, as in the next call, as host:port is dropped like a
    // dotted address, while the box itself is kept. Otherwise a box could pass itself off as
    // another's address.
    ASSERT_TRUE(KavYdBoxes_remember(&b, "fe80::1", "10.3.3.3", 1, kPinA.c_str()));
    ASSERT_TRUE(KavYdBoxes_remember(&b, "box:1", "10.4.4.4", 1, kPinA.c_str()));
    ASSERT_TRUE(KavYdBoxes_remember(&b, "lab2", "lab", 1, kPinA.c_str()));
    ASSERT_TRUE(KavYdBoxes_remember(&b, "1.2.3", "10.5.5.5", 1, kPinA.c_str()));  // not an address: kept
    EXPECT_STREQ(b.box[0].name, "1.2.3");
    ASSERT_TRUE(KavYdBoxes_forget(&b, 0));
    // With the newest entry forgotten, the order is lab2, the three boxes that lost their names at
    // 1 to 3, and lab at 4.
    EXPECT_STREQ(b.box[3].name, "");
    EXPECT_STREQ(b.box[2].name, "");
    EXPECT_STREQ(b.box[1].name, "");
    ASSERT_NE(KavYdBoxes_find(&b, "10.1.1.1"), nullptr);
    EXPECT_STREQ(KavYdBoxes_find(&b, "10.1.1.1")->host, "10.1.1.1");
    ASSERT_NE(KavYdBoxes_find(&b, "lab"), nullptr);
    EXPECT_STREQ(KavYdBoxes_find(&b, "lab")->host, "lab");  // the later entry's host beats the earlier's name
    EXPECT_STREQ(KavYdBoxes_find(&b, "lab2")->host, "lab");
    EXPECT_EQ(KavYdBoxes_find(&b, ""), nullptr);
    EXPECT_EQ(KavYdBoxes_find(&b, nullptr), nullptr);
    EXPECT_EQ(KavYdBoxes_find(&b, "nothing"), nullptr);

    // Five entries remain, so 5 is the first index past the end.
    EXPECT_FALSE(KavYdBoxes_forget(&b, 5));
    EXPECT_FALSE(KavYdBoxes_forget(&b, -1));
    ASSERT_TRUE(KavYdBoxes_forget(&b, 0));
    EXPECT_EQ(b.count, 4);
    EXPECT_STREQ(b.box[0].host, "10.4.4.4");
    // The entries behind the removed one moved up, and the slot this freed is emptied.
    EXPECT_EQ(b.box[4].host[0], '\0');
    ASSERT_NE(KavYdBoxes_find(&b, "lab"), nullptr);
    EXPECT_STREQ(KavYdBoxes_find(&b, "lab")->host, "10.1.1.1");  // now found by its name
}

// Saves a full list, loads it back and compares the bytes, then checks the layout of the file
// itself and the limit of 16 on loading.
TEST(KavYdBoxes, SaveLoadRoundTrip) {
    kavtest::TempDir dir;
    const std::string path = dir.file("boxes.json");
    KavYdBoxes boxes{};
    for (int i = 0; i < 16; ++i) {
        // Quotes and a two-byte UTF-8 letter make the writer escape and the reader restore the
        // name. Box 3 has none, and the ports run from 1 to 60001, which still fits 16 bits.
        const std::string name = "box \"" + std::to_string(i) + "\" \xC3\xA9";
        ASSERT_TRUE(KavYdBoxes_remember(&boxes, i == 3 ? "" : name.c_str(), ("192.168.1." + std::to_string(i)).c_str(),
                                        static_cast<uint16_t>(1 + i * 4000), i % 2 ? kPinA.c_str() : kPinB.c_str()));
    }
    ASSERT_TRUE(KavYdBoxes_save(&boxes, path.c_str()));
    KavYdBoxes again;
    ASSERT_TRUE(KavYdBoxes_load(&again, path.c_str()));
    ASSERT_EQ(again.count, 16);
    // Compares whole structs, so the unused tail of each text buffer must match too. The second
    // list starts uninitialized, which means load itself has to clear what it does not fill.
    EXPECT_EQ(memcmp(&boxes, &again, sizeof(boxes)), 0);
    // The file's shape: version 1, members in order, pretty layout.
    std::string text;
    ASSERT_TRUE(kavtest::readFile(path, &text));
    KavCJsonValue_t *root = KavCJson_parse(text.data(), text.size(), nullptr, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(KavCJson_getNumber(KavCJson_getObjectItem(root, "version")), 1.0);
    // Points into the tree of root, so the keys are read before root is freed.
    const KavCJsonValue_t *first = KavCJson_getArrayItem(KavCJson_getObjectItem(root, "boxes"), 0);
    ASSERT_EQ(KavCJson_getObjectSize(first), 4u);
    EXPECT_STREQ(KavCJson_getObjectKey(first, 0), "name");
    EXPECT_STREQ(KavCJson_getObjectKey(first, 1), "host");
    EXPECT_STREQ(KavCJson_getObjectKey(first, 2), "port");
    EXPECT_STREQ(KavCJson_getObjectKey(first, 3), "pin");
    KavCJson_free(root);
    EXPECT_NE(text.find("\n  "), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);
    // A file with 20 valid entries keeps the first 16.
    std::string list = "{\"boxes\":[";
    // All 20 share one name, which loading allows. The first 16 in file order stay, so index 15 is
    // h15; remember would have kept the last 16.
    for (int i = 0; i < 20; ++i) list += (i ? "," : "") + entry("\"n\"", "\"h" + std::to_string(i) + "\"", "1", kPinA);
    list += "]}";
    ASSERT_TRUE(kavtest::writeFile(path, list.data(), list.size()));
    ASSERT_TRUE(KavYdBoxes_load(&again, path.c_str()));
    EXPECT_EQ(again.count, 16);
    EXPECT_STREQ(again.box[15].host, "h15");
    // Saving into a folder that does not exist fails and writes nothing.
    EXPECT_FALSE(KavYdBoxes_save(&boxes, dir.file("no/such/boxes.json").c_str()));
    EXPECT_FALSE(KavYdBoxes_save(nullptr, path.c_str()));
}

TEST(KavYdBoxes, DefaultPath) {
    kavtest::TempDir dir;
    char saved[1024] = "";
    const bool had = KavCEnvironment_get("APPDATA", saved, sizeof(saved)) == KAV_OK;
    // Neither of these two folders exists yet, so asking for the path has to create the parents as
    // well as the program's own folder.
    const std::string appdata = (dir.path() / "roaming" / "deeper").string();
    ASSERT_EQ(KavCEnvironment_set("APPDATA", appdata.c_str()), KAV_OK);
    char out[1024];
    ASSERT_TRUE(KavYdBoxes_defaultPath(out, sizeof(out)));
    // Takes whichever separator the result uses. The character of folder just after the APPDATA
    // part is that same separator, and it is used again before the file name.
    const std::string folder = appdata + (std::string(out).find('\\') != std::string::npos ? "\\" : "/") + "KavCYonder";
    EXPECT_EQ(std::string(out), folder + folder.substr(appdata.size(), 1) + "boxes.json");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Holds text beforehand, to show that a failure empties the buffer instead of leaving an old
    // or cut path in it.
    char tiny[8] = "x";
    EXPECT_FALSE(KavYdBoxes_defaultPath(tiny, sizeof(tiny)));
    EXPECT_STREQ(tiny, "");
    // A file where the folder should be: no path.
    const std::string blocked = dir.file("blocked");
    ASSERT_TRUE(kavtest::writeFile(blocked, "x", 1));
    ASSERT_EQ(KavCEnvironment_set("APPDATA", blocked.c_str()), KAV_OK);
    strcpy(out, "x");
    EXPECT_FALSE(KavYdBoxes_defaultPath(out, sizeof(out)));
    EXPECT_STREQ(out, "");
    ASSERT_EQ(KavCEnvironment_set("APPDATA", ""), KAV_OK);
    EXPECT_FALSE(KavYdBoxes_defaultPath(out, sizeof(out)));
    KavCEnvironment_set("APPDATA", had ? saved : "");
}

// A box names itself: a second box may not take the name of a remembered
// one (it would then be found by that name, with its own pin, and get the
// password meant for the first), and a name that two entries of a file
// share finds neither.
TEST(KavYdBoxes, NamesCannotShadowARememberedBox) {
    struct Remembered {
        const char *name, *host;
        uint16_t port;
    };
    struct Case {
        const char *name;
        std::vector<Remembered> remembered;  // in order; the last is entry 0
        const char *lookFor;
        const char *foundHost;  // null: nothing found
        std::string why;        // what the look-up says when nothing is found
    };
    // The reason stays empty in all these cases, even when nothing is found: an unknown name is
    // told apart from an ambiguous one by that.
    const Case cases[] = {
        {"another box calls itself Home", {{"Home", "10.0.0.2", 4790}, {"Home", "10.0.0.9", 4790}}, "Home", "10.0.0.2",
         ""},
        {"the same address at another port is another box", {{"Home", "10.0.0.2", 4790}, {"Home", "10.0.0.2", 4791}},
         "Home", "10.0.0.2", ""},
        {"the same box renamed keeps its place", {{"Home", "10.0.0.2", 4790}, {"Office", "10.0.0.2", 4790}}, "Office",
         "10.0.0.2", ""},
        {"the same box again keeps its name", {{"Home", "10.0.0.2", 4790}, {"x", "10.0.0.3", 1}, {"Home", "10.0.0.2", 4790}},
         "Home", "10.0.0.2", ""},
        {"the shadow is found by its address", {{"Home", "10.0.0.2", 4790}, {"Home", "10.0.0.9", 4790}}, "10.0.0.9",
         "10.0.0.9", ""},
        {"no such name", {{"Home", "10.0.0.2", 4790}}, "Away", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavYdBoxes b{};
        for (const Remembered &r : c.remembered) ASSERT_TRUE(KavYdBoxes_remember(&b, r.name, r.host, r.port, kPinA.c_str()));
        // Starts with text, so a look-up that does not clear the reason is noticed.
        char why[256] = "x";
        const KavYdBox *found = KavYdBoxes_lookup(&b, c.lookFor, why, sizeof why);
        // Both calls must give the very same entry, not just an equal one.
        EXPECT_EQ(found, KavYdBoxes_find(&b, c.lookFor));
        if (c.foundHost == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->host, c.foundHost);
        }
        EXPECT_EQ(std::string(why), c.why);
    }
    // The second "Home" is kept, without the name.
    KavYdBoxes b{};
    ASSERT_TRUE(KavYdBoxes_remember(&b, "Home", "10.0.0.2", 4790, kPinA.c_str()));
    ASSERT_TRUE(KavYdBoxes_remember(&b, "Home", "10.0.0.9", 4790, kPinB.c_str()));
    ASSERT_EQ(b.count, 2);
    EXPECT_STREQ(b.box[0].host, "10.0.0.9");
    EXPECT_STREQ(b.box[0].name, "");
    EXPECT_STREQ(b.box[1].name, "Home");
    // Once the first is forgotten, a later welcome may take the name.
    ASSERT_TRUE(KavYdBoxes_forget(&b, 1));
    // Same host and port as the entry left over, so that entry is updated and gains the name, now
    // that no other box holds it.
    ASSERT_TRUE(KavYdBoxes_remember(&b, "Home", "10.0.0.9", 4790, kPinB.c_str()));
    EXPECT_STREQ(b.box[0].name, "Home");
}

// Remember never lets two boxes share a name, but a file can say so. Load keeps such entries, and
// the look-up then refuses to choose, since a guess could pick the wrong box and pin.
TEST(KavYdBoxes, AmbiguousNameInAFileFindsNothing) {
    kavtest::TempDir dir;
    const std::string path = dir.file("boxes.json");
    const std::string list = "{\"boxes\":[" + entry("\"Home\"", "\"10.0.0.9\"", "4790", kPinB) + "," +
                             entry("\"Home\"", "\"10.0.0.2\"", "4791", kPinA) + "," +
                             entry("\"Lab\"", "\"10.0.0.3\"", "4790", kPinA) + "," +
                             entry("\"Home\"", "\"10.0.0.4\"", "1", kPinA) + "]}";
    ASSERT_TRUE(kavtest::writeFile(path, list.data(), list.size()));
    KavYdBoxes boxes;
    ASSERT_TRUE(KavYdBoxes_load(&boxes, path.c_str()));
    ASSERT_EQ(boxes.count, 4);
    char why[256];
    // The reason gives the full count but spells out only the first two in list order; dots stand
    // for the rest.
    EXPECT_EQ(KavYdBoxes_lookup(&boxes, "Home", why, sizeof why), nullptr);
    EXPECT_STREQ(why, "\"Home\" is the name of 3 remembered boxes (10.0.0.9:4790, 10.0.0.2:4791, ...): give the "
                      "address instead");
    EXPECT_EQ(KavYdBoxes_find(&boxes, "Home"), nullptr);
    // Room for seven characters and the terminator: the quoted name takes six and the blank after
    // it the seventh.
    char tiny[8];
    EXPECT_EQ(KavYdBoxes_lookup(&boxes, "Home", tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "\"Home\" ");  // cut, ended
    ASSERT_NE(KavYdBoxes_lookup(&boxes, "Lab", why, sizeof why), nullptr);
    EXPECT_STREQ(why, "");
    ASSERT_NE(KavYdBoxes_find(&boxes, "10.0.0.2"), nullptr);  // each is still found by its address
    EXPECT_EQ(KavYdBoxes_find(&boxes, "10.0.0.2")->port, 4791);
    // Two of a kind only: the message names both.
    ASSERT_TRUE(KavYdBoxes_forget(&boxes, 3));
    EXPECT_EQ(KavYdBoxes_lookup(&boxes, "Home", why, sizeof why), nullptr);
    EXPECT_STREQ(why, "\"Home\" is the name of 2 remembered boxes (10.0.0.9:4790, 10.0.0.2:4791): give the address "
                      "instead");
    // A new box may not take the name either.
    ASSERT_TRUE(KavYdBoxes_remember(&boxes, "Home", "10.0.0.7", 4790, kPinA.c_str()));
    EXPECT_STREQ(boxes.box[0].name, "");
}

}  // namespace
