// tests/kavCCoreLib/crypto/KavCCryptoTestUtil.cpp
#include "KavCCryptoTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "KavTestVectors.h"
#include "kavCCoreLib/platform/KavCConsoleColor.h"

namespace kavcrypto {

// Turns recorded test data into values that the cryptography tests can compare. loadWycheproof
// reads a vector file into one string, Reader parses it by recursive descent into a tree of Json
// nodes, and flatten copies the scalars of a group or test into string maps. WycheproofCase then
// looks names up in those maps, and its bytes() hands the text to hex. Unreadable files, missing
// fields and malformed hex are reported through ADD_FAILURE, which does not stop the caller, so an
// empty result comes back along with the failure. LogCapture stands apart and changes the
// process's console colour mode for as long as it lives.
std::vector<uint8_t> hex(const std::string &text) {
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        ADD_FAILURE() << "not hex: " << text;
        return {};
    }
    return kavtest::unhex(text);
}

// The match is exact and case-sensitive: "sha256" gives 23, while "SHA256" falls through to -1.
int32_t digestId(const std::string &hashlibName) {
    static const std::pair<const char *, int32_t> ids[] = {{"md5", 10},    {"sha1", 20},   {"sha224", 22},
                                                           {"sha256", 23}, {"sha384", 24}, {"sha512", 25}};
    for (const auto &id : ids)
        if (hashlibName == id.first) return id.second;
    return -1;
}

std::string toHex(const uint8_t *data, size_t len) { return kavtest::hexOf(data, len); }

// Members are initialised in the order the class declares them, so the old colour mode is read
// before descriptor 1 is captured. The mode is global, hence the saved copy for the destructor.
LogCapture::LogCapture()
    : savedMode_(static_cast<int>(KavCConsoleColor_getMode())), capture_(1) {
    KavCConsoleColor_setMode(KAV_CONSOLE_COLOR_MODE_NEVER);
}

// This body runs before capture_ is destroyed, so the colour mode is already restored when the
// capture ends.
LogCapture::~LogCapture() { KavCConsoleColor_setMode(static_cast<kav_console_color_mode_t>(savedMode_)); }

// A test's own field hides a group field of the same name, because the group is searched only
// after the test. The fallback string is static since the function returns a reference, which must
// outlive the call.
const std::string &WycheproofCase::field(const std::string &name) const {
    static const std::string empty;
    auto it = fields.find(name);
    if (it != fields.end()) return it->second;
    it = group.find(name);
    if (it != group.end()) return it->second;
    ADD_FAILURE() << "test " << tcId << " has no field " << name;
    return empty;
}

bool WycheproofCase::hasFlag(const std::string &flag) const {
    for (const std::string &f : flags)
        if (f == flag) return true;
    return false;
}

namespace {

// Just enough JSON for the vector files: objects, arrays, strings with the
// simple escapes, numbers kept as their text, true/false/null.
struct Json {
    // kind decides which of the members below carries data: text for strings, numbers and
    // booleans, items for arrays, members for objects. Children are held by value, so destroying
    // the root frees the whole tree.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;  // string contents, number text, "true"/"false"
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Returns the first member with that key, or nullptr; a node that is not an object has no
    // members and so gives nullptr too. The pointer refers into this node and is valid only while
    // its member list stays unchanged.
    const Json *get(const std::string &key) const {
        for (const auto &m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

// Each parsing method starts at pos_ and, on success, leaves it just behind what it consumed.
// After a failure pos_ and the output may be half advanced, so the result must be dropped. The
// text is held by reference and has to outlive the reader.
class Reader {
public:
    explicit Reader(const std::string &s) : s_(s) {}
    bool parse(Json *out) {
        if (!value(out)) return false;
        skip();
        // Only blanks may follow the root value; other trailing text makes the parse fail.
        return pos_ == s_.size();
    }

private:
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool literal(const char *word) {
        const std::string w(word);
        // compare() clips the range at the end of the text, so a cut-off word such as "tru" is a
        // mismatch and not an overrun. pos_ moves only on a match, which lets value() try one word
        // after another.
        if (s_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    bool string(std::string *out) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c == '\\') {
                if (pos_ >= s_.size()) return false;
                const char e = s_[pos_++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) return false;
                    const unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
                    pos_ += 4;
                    // The files only escape characters below U+0800.
                    if (cp < 0x80) {
                        out->push_back(static_cast<char>(cp));
                    } else {
                        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
                        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    }
                    // Continues the while loop, not the switch, so that the push_back below does
                    // not append the escape's letter as well.
                    continue;
                }
                // Covers the quote, the backslash and the slash, which stand for themselves after
                // a backslash.
                default: c = e; break;
                }
            }
            out->push_back(c);
        }
        if (pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }
    bool value(Json *out) {
        skip();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') {
            out->kind = Json::Object;
            ++pos_;
            skip();
            // The empty object needs its own exit, because the loop below demands a key first. For
            // the same reason a comma just before the closing brace is refused.
            if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
            for (;;) {
                skip();
                std::string key;
                if (!string(&key)) return false;
                skip();
                if (pos_ >= s_.size() || s_[pos_] != ':') return false;
                ++pos_;
                Json v;
                if (!value(&v)) return false;
                out->members.emplace_back(std::move(key), std::move(v));
                skip();
                if (pos_ < s_.size() && s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
                return false;
            }
        }
        if (c == '[') {
            out->kind = Json::Array;
            ++pos_;
            skip();
            if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
            for (;;) {
                Json v;
                if (!value(&v)) return false;
                out->items.push_back(std::move(v));
                skip();
                if (pos_ < s_.size() && s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
                return false;
            }
        }
        if (c == '"') {
            out->kind = Json::String;
            return string(&out->text);
        }
        if (literal("true")) return out->kind = Json::Bool, out->text = "true", true;
        if (literal("false")) return out->kind = Json::Bool, out->text = "false", true;
        if (literal("null")) return out->kind = Json::Null, true;
        const size_t start = pos_;
        // Takes the longest run of characters that can occur in a number, without checking their
        // order; "-1.5e3" is kept as that text. An empty run means that no value starts here.
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' ||
                                    s_[pos_] == '+' || s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E'))
            ++pos_;
        if (pos_ == start) return false;
        out->kind = Json::Number;
        out->text = s_.substr(start, pos_ - start);
        return true;
    }

    const std::string &s_;
    size_t pos_ = 0;
};

// Joins nested names with dots: at the top the prefix is empty and "publicKey" stays as it is,
// then the recursion makes "publicKey.pk" of its member "pk". Arrays and nulls are left out, so a
// group's "tests" list does not land in its map. If a name repeats, the last value wins.
void flatten(const Json &obj, const std::string &prefix, std::map<std::string, std::string> *out) {
    for (const auto &m : obj.members) {
        const std::string name = prefix.empty() ? m.first : prefix + "." + m.first;
        switch (m.second.kind) {
        case Json::String:
        case Json::Number:
        case Json::Bool: (*out)[name] = m.second.text; break;
        case Json::Object: flatten(m.second, name, out); break;
        default: break;
        }
    }
}

}  // namespace

std::vector<WycheproofCase> loadWycheproof(const std::string &file) {
    std::vector<WycheproofCase> cases;
    std::string text;
    if (!kavtest::readFile(kavtest::sourcePath("tests/data/wycheproof/" + file), &text)) {
        ADD_FAILURE() << "cannot read " << file;
        return cases;
    }
    Json root;
    if (!Reader(text).parse(&root)) {
        ADD_FAILURE() << "cannot parse " << file;
        return cases;
    }
    const Json *groups = root.get("testGroups");
    if (groups == nullptr) return cases;
    for (const Json &g : groups->items) {
        std::map<std::string, std::string> groupFields;
        flatten(g, "", &groupFields);
        const Json *tests = g.get("tests");
        if (tests == nullptr) continue;
        for (const Json &t : tests->items) {
            WycheproofCase c;
            c.group = groupFields;
            flatten(t, "", &c.fields);
            // The number was kept as text, so it is converted here; std::stoi throws when the text
            // does not start with a number.
            c.tcId = std::stoi(c.fields["tcId"]);
            c.result = c.fields["result"];
            c.comment = c.fields["comment"];
            // flatten skips arrays, so the flags have to be taken from the tree itself.
            if (const Json *flags = t.get("flags"))
                for (const Json &f : flags->items) c.flags.push_back(f.text);
            cases.push_back(std::move(c));
        }
    }
    // A test that loops over an empty list would pass without checking anything, so groups without
    // tests count as a failure.
    if (cases.empty()) ADD_FAILURE() << file << " holds no tests";
    return cases;
}

}  // namespace kavcrypto
