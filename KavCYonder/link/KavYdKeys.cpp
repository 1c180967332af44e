// KavCYonder/link/KavYdKeys.cpp
#include "KavCYonder/link/KavYdKeys.h"

#include <cstring>

namespace {

// Turns scan codes, key names and button names into the box's codes by lookup in constant tables,
// with 0 as the common answer for no match. Names and buttons share one comparison that ignores
// case, while plain scan codes need no table because their number already is the code. The digit
// table is indexed by the digit's value, so 0 comes first with 11.
constexpr uint16_t kDigits[10] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// Indexed from a to z, not by keyboard row: c gives kLetters[2] = 46.
constexpr uint16_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                   49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct Named {
    const char *name;
    uint16_t code;
};
constexpr Named kNamed[] = {
    {"ESC", 1},    {"BACKSPACE", 14}, {"TAB", 15},     {"ENTER", 28},   {"CTRL", 29},     {"SHIFT", 42},
    {"ALT", 56},   {"SPACE", 57},     {"F1", 59},      {"F2", 60},      {"F3", 61},       {"F4", 62},
    {"F5", 63},    {"F6", 64},        {"F7", 65},      {"F8", 66},      {"F9", 67},       {"F10", 68},
    {"F11", 87},   {"F12", 88},       {"HOME", 102},   {"UP", 103},     {"PAGEUP", 104},  {"LEFT", 105},
    {"RIGHT", 106}, {"END", 107},     {"DOWN", 108},   {"PAGEDOWN", 109}, {"INSERT", 110}, {"DELETE", 111},
    {"SUPER", 125},
};
static_assert(sizeof(kNamed) / sizeof(kNamed[0]) == 31, "31 named keys");

// Extended scans reuse the numbers of plain keys, hence a table of their own: 28 is ENTER when
// plain but 96 when extended.
struct Extended {
    uint8_t scan;
    uint16_t code;
};
constexpr Extended kExtended[] = {
    {28, 96},  {29, 97},  {53, 98},  {55, 99},  {56, 100}, {71, 102}, {72, 103}, {73, 104}, {75, 105},
    {77, 106}, {79, 107}, {80, 108}, {81, 109}, {82, 110}, {83, 111}, {91, 125}, {92, 126}, {93, 127},
};
static_assert(sizeof(kExtended) / sizeof(kExtended[0]) == 18, "18 extended scan codes");

// Kept apart from kNamed because LEFT and RIGHT are arrow keys there (105, 106).
constexpr Named kButtons[] = {{"LEFT", 272}, {"RIGHT", 273}, {"MIDDLE", 274}};

char ydUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text (length bytes) equals the upper-case name, ignoring the text's case.
bool ydNameIs(const char *text, size_t length, const char *name) {
    // The explicit length means text needs no terminator, and PAGE does not match PAGEUP.
    const size_t n = strlen(name);
    if (n != length) return false;
    for (size_t i = 0; i < n; ++i) {
        if (ydUpper(text[i]) != name[i]) return false;
    }
    return true;
}

}  // namespace

int32_t KavYdKeys_fromScanCode(uint32_t scanCode, bool extended) {
    if (!extended) return (scanCode >= 1 && scanCode <= 88) ? static_cast<int32_t>(scanCode) : 0;
    for (const Extended &e : kExtended) {
        if (e.scan == scanCode) return e.code;
    }
    return 0;
}

int32_t KavYdKeys_fromName(const char *text, size_t length) {
    if (text == nullptr || length == 0) return 0;
    const char c = text[0];
    // One digit means the digit key, two or more a decimal code: "5" gives 6, but "05" gives 5.
    if (length == 1) {
        if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
        if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
        if (c >= '0' && c <= '9') return kDigits[c - '0'];
    } else if (c >= '0' && c <= '9') {
        int32_t value = 0;
        for (size_t i = 0; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9') return 0;
            value = value * 10 + (text[i] - '0');
            if (value >= 768) return 0;  // stops before it could overflow
        }
        return value;
    }
    for (const Named &k : kNamed) {
        if (ydNameIs(text, length, k.name)) return k.code;
    }
    return 0;
}

int32_t KavYdKeys_buttonFromName(const char *text) {
    if (text == nullptr) return 0;
    const size_t length = strlen(text);
    for (const Named &b : kButtons) {
        if (ydNameIs(text, length, b.name)) return b.code;
    }
    return 0;
}
