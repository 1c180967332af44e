// kavCGui/font/KavCBiDi.cpp
#include "kavCGui/font/KavCBiDi.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

constexpr const char *kOpeners = "<({[";
constexpr const char *kClosers = ">)}]";
// Openers a paragraph may hold open at once: an opener beyond them stays
// neutral, and so does its closer.
constexpr uint32_t kBracketStackSize = 4;
// A map entry holds the logical index in 15 bits: longer paragraphs get no
// map rather than one whose indices wrap onto the wrong letters.
constexpr uint32_t kMaxMappedLetters = 0x7FFF;

struct BracketEntry {
    uint32_t bracket_pos;  // which opener, 0..3
    KavCGuiBaseDir_t dir;
};
BracketEntry br_stack[kBracketStackSize];
uint32_t br_stack_p = 0;

bool isBreak(uint32_t c) { return c == '\n' || c == '\r'; }

int32_t bracketIndex(const char *set, uint32_t letter) {
    for (int32_t i = 0; i < 4; i++)
        if (static_cast<uint32_t>(static_cast<uint8_t>(set[i])) == letter) return i;
    return -1;
}

// The letters of a paragraph: byte offset of each (plus the end) and class.
struct Letters {
    uint32_t *offs = nullptr;
    KavCGuiBaseDir_t *cls = nullptr;
    uint32_t *codes = nullptr;
    // Per opener: whether its closer follows, and whether a letter of the
    // base direction lies before that closer (OPENER_* below).
    uint8_t *opener = nullptr;
    uint32_t n = 0;
    void *mem = nullptr;
    ~Letters() { kav_mem_buf_release(mem); }
};

bool splitLetters(const char *txt, uint32_t len, Letters *out) {
    const uint32_t n = _kav_txt_utf8_count(txt, len);
    out->n = n;
    const uint64_t bytes = static_cast<uint64_t>(n + 1) * 4 + static_cast<uint64_t>(n) * 4 + 2 * static_cast<uint64_t>(n) + 8;
    if (bytes > UINT32_MAX) return false;
    out->mem = kav_mem_buf_get(static_cast<uint32_t>(bytes));
    if (out->mem == nullptr) return false;
    out->offs = static_cast<uint32_t *>(out->mem);
    out->codes = out->offs + n + 1;
    out->cls = reinterpret_cast<KavCGuiBaseDir_t *>(out->codes + n);
    out->opener = reinterpret_cast<uint8_t *>(out->cls + n);
    uint32_t i = 0;
    for (uint32_t k = 0; k < n; k++) {
        out->offs[k] = i;
        const uint32_t before = i;
        out->codes[k] = kav_txt_utf8_next(txt, &i);
        if (i == before) i++;
        if (i > len) i = len;
    }
    out->offs[n] = i;
    return true;
}

enum : uint8_t {
    OPENER_UNCLOSED = 0,    // no closer of its kind follows in the paragraph
    OPENER_BASE_INSIDE = 1, // a letter of the base direction lies before the first such closer
    OPENER_CLOSED = 2,      // a closer follows, with no such letter before it
};

// Each letter's own class into `cls`, and what each opener's pairing
// depends on further along the paragraph, gathered in one pass from the
// end: the nearest closer of its kind and the nearest letter of the base
// direction after it.
void scanOpeners(const Letters &l, KavCGuiBaseDir_t base_dir) {
    constexpr uint32_t kNone = UINT32_MAX;
    uint32_t nextCloser[4] = {kNone, kNone, kNone, kNone};
    uint32_t nextBase = kNone;
    for (uint32_t k = l.n; k-- > 0;) {
        const uint32_t c = l.codes[k];
        const KavCGuiBaseDir_t d = kav_bidi_get_letter_dir(c);
        l.cls[k] = d;
        if (d == KAV_BASE_DIR_NEUTRAL) {  // every bracket is
            const int32_t open = bracketIndex(kOpeners, c);
            if (open >= 0) {
                const uint32_t closer = nextCloser[open];
                l.opener[k] = closer == kNone ? OPENER_UNCLOSED
                                              : (nextBase < closer ? OPENER_BASE_INSIDE : OPENER_CLOSED);
            }
            const int32_t close = bracketIndex(kClosers, c);
            if (close >= 0) nextCloser[close] = k;
        }
        if (d == base_dir) nextBase = k;
    }
}

// Direction of the neutral letter k: brackets pair up and take a direction.
// `before` is the class of the nearest strong letter before k, WEAK when
// there is none. Each letter costs a bounded amount of work, so that a long
// line of brackets reorders in time linear in its length.
KavCGuiBaseDir_t bracket_process(const Letters &l, uint32_t k, uint32_t letter, KavCGuiBaseDir_t base_dir,
                                 KavCGuiBaseDir_t before) {
    const int32_t open = bracketIndex(kOpeners, letter);
    if (open >= 0) {
        if (l.opener[k] == OPENER_UNCLOSED) return KAV_BASE_DIR_NEUTRAL;
        KavCGuiBaseDir_t dir = base_dir;
        if (l.opener[k] != OPENER_BASE_INSIDE && k != 0) dir = before;
        if (br_stack_p >= kBracketStackSize) return KAV_BASE_DIR_NEUTRAL;
        br_stack[br_stack_p].bracket_pos = static_cast<uint32_t>(open);
        br_stack[br_stack_p].dir = dir;
        br_stack_p++;
        return dir;
    }
    const int32_t close = bracketIndex(kClosers, letter);
    if (close >= 0 && br_stack_p > 0 && br_stack[br_stack_p - 1].bracket_pos == static_cast<uint32_t>(close)) {
        br_stack_p--;
        return br_stack[br_stack_p].dir;
    }
    return KAV_BASE_DIR_NEUTRAL;
}

bool isSeparator(uint32_t c) { return c == ',' || c == '.' || c == '$' || c == '%'; }

// Writes letters [first, last] reversed: numbers stay in reading order and
// one-byte brackets are mirrored. `out` receives the run's bytes, `map` its
// letters' logical indexes.
void rtl_reverse(const char *txt, const Letters &l, uint32_t first, uint32_t last, char *out, uint16_t *map) {
    uint32_t o = 0, m = 0;
    auto copy = [&](uint32_t k) {
        const uint32_t b = l.offs[k], e = l.offs[k + 1];
        if (out != nullptr) std::memcpy(out + o, txt + b, e - b);
        o += e - b;
        if (map != nullptr) map[m] = static_cast<uint16_t>((k & 0x7FFFu) | KAV_BIDI_RTL_FLAG);
        m++;
    };
    for (uint32_t t = last + 1; t-- > first;) {
        const uint32_t c = l.codes[t];
        if (c >= '0' && c <= '9') {
            uint32_t u = t;
            while (u > first && ((l.codes[u - 1] >= '0' && l.codes[u - 1] <= '9') || isSeparator(l.codes[u - 1]))) u--;
            for (uint32_t k = u; k <= t; k++) copy(k);
            t = u;
            continue;
        }
        // An overlong sequence decodes to a bracket too, but only a one-byte
        // bracket is swapped: the run's bytes must all be written.
        const bool oneByte = l.offs[t + 1] - l.offs[t] == 1;
        const int32_t open = bracketIndex(kOpeners, c), close = bracketIndex(kClosers, c);
        if (oneByte && (open >= 0 || close >= 0)) {
            if (out != nullptr) out[o] = open >= 0 ? kClosers[open] : kOpeners[close];
            o++;
            if (map != nullptr) map[m] = static_cast<uint16_t>((t & 0x7FFFu) | KAV_BIDI_RTL_FLAG);
            m++;
            continue;
        }
        copy(t);
    }
}

bool isStrong(KavCGuiBaseDir_t d) { return d == KAV_BASE_DIR_LTR || d == KAV_BASE_DIR_RTL; }

// The class of every letter of the paragraph, brackets resolved.
void classify(const Letters &l, KavCGuiBaseDir_t base_dir) {
    scanOpeners(l, base_dir);
    br_stack_p = 0;
    KavCGuiBaseDir_t before = KAV_BASE_DIR_WEAK;  // the nearest strong letter so far
    for (uint32_t k = 0; k < l.n; k++) {
        const KavCGuiBaseDir_t letterDir = l.cls[k];
        if (letterDir == KAV_BASE_DIR_NEUTRAL) {
            l.cls[k] = bracket_process(l, k, l.codes[k], base_dir, before);
        } else if (isStrong(letterDir)) {
            before = letterDir;
        }
    }
}

}  // namespace

KavCGuiBaseDir_t kav_bidi_get_letter_dir(uint32_t letter) {
    if ((letter >= 0x05D0 && letter <= 0x05EA) || letter == 0x202E || (letter >= 0x0600 && letter <= 0x06FF) ||
        (letter >= 0xFB50 && letter <= 0xFDFF) || (letter >= 0xFE70 && letter <= 0xFEFF))
        return KAV_BASE_DIR_RTL;
    if (letter < 0x80 && letter != 0 && std::strchr(" \t\n\r.,:;'`!?%/\\-=()[]{}<>#&$|\"@", static_cast<int>(letter)))
        return KAV_BASE_DIR_NEUTRAL;
    if (letter >= '0' && letter <= '9') return KAV_BASE_DIR_WEAK;
    return KAV_BASE_DIR_LTR;
}

KavCGuiBaseDir_t _kav_bidi_detect_base_dir(const char *txt) {
    if (txt == nullptr) return KAV_BASE_DIR_LTR;
    uint32_t i = 0;
    while (txt[i] != '\0') {
        const uint32_t before = i;
        const KavCGuiBaseDir_t d = kav_bidi_get_letter_dir(kav_txt_utf8_next(txt, &i));
        if (isStrong(d)) return d;
        if (i == before) i++;
    }
    return KAV_BASE_DIR_LTR;
}

void kav_bidi_calculate_align(KavCGuiTextAlign_t *align, KavCGuiBaseDir_t *base_dir, const char *txt) {
    if (align == nullptr || base_dir == nullptr) return;
    if (*base_dir == KAV_BASE_DIR_AUTO) *base_dir = _kav_bidi_detect_base_dir(txt);
    if (*align == KAV_TEXT_ALIGN_AUTO)
        *align = *base_dir == KAV_BASE_DIR_RTL ? KAV_TEXT_ALIGN_RIGHT : KAV_TEXT_ALIGN_LEFT;
}

void _kav_bidi_process_paragraph(const char *str_in, char *str_out, uint32_t len, KavCGuiBaseDir_t base_dir,
                                 uint16_t *pos_conv_out, uint16_t pos_conv_len) {
    if (str_in == nullptr) return;
    if (str_out != nullptr) str_out[len] = '\0';
    if (len == 0) return;
    Letters l;
    const bool split = splitLetters(str_in, len, &l);  // counts the letters even when memory runs out
    if (l.n > kMaxMappedLetters) pos_conv_out = nullptr;
    if (!split) {
        // Without working memory the paragraph stays in logical order.
        if (str_out != nullptr) std::memcpy(str_out, str_in, len);
        for (uint32_t k = 0; pos_conv_out != nullptr && k < pos_conv_len; k++) pos_conv_out[k] = static_cast<uint16_t>(k);
        return;
    }
    if (base_dir == KAV_BASE_DIR_AUTO) {
        base_dir = KAV_BASE_DIR_LTR;
        for (uint32_t k = 0; k < l.n; k++) {
            const KavCGuiBaseDir_t d = kav_bidi_get_letter_dir(l.codes[k]);
            if (isStrong(d)) {
                base_dir = d;
                break;
            }
        }
    }
    classify(l, base_dir);

    // Runs are written from the start for a left-to-right base and from the
    // end for a right-to-left one, so the base direction's runs read in order.
    const bool rtlBase = base_dir == KAV_BASE_DIR_RTL;
    uint32_t wByte = rtlBase ? l.offs[l.n] : 0, wLetter = rtlBase ? l.n : 0;
    auto emit = [&](uint32_t first, uint32_t last, bool reverse) {
        const uint32_t bytes = l.offs[last + 1] - l.offs[first], letters = last + 1 - first;
        if (rtlBase) {
            wByte -= bytes;
            wLetter -= letters;
        }
        char *out = str_out != nullptr ? str_out + wByte : nullptr;
        uint16_t *map = pos_conv_out != nullptr && wLetter + letters <= pos_conv_len ? pos_conv_out + wLetter : nullptr;
        if (reverse) {
            rtl_reverse(str_in, l, first, last, out, map);
        } else {
            if (out != nullptr) std::memcpy(out, str_in + l.offs[first], bytes);
            for (uint32_t k = 0; map != nullptr && k < letters; k++) map[k] = static_cast<uint16_t>((first + k) & 0x7FFFu);
        }
        if (!rtlBase) {
            wByte += bytes;
            wLetter += letters;
        }
    };

    uint32_t i = 0;
    while (i < l.n) {
        // The run starts at i; its class is that of its first strong letter.
        uint32_t k = i;
        while (k < l.n && !isStrong(l.cls[k]) && !isBreak(l.codes[k])) k++;
        if (k >= l.n || isBreak(l.codes[k])) {
            // Neutral and weak letters without a strong one follow the base.
            const uint32_t end = k < l.n ? k : l.n - 1;
            emit(i, end, rtlBase);
            i = end + 1;
            continue;
        }
        if (i == 0 && k > 0) {
            // Neutral and weak letters ahead of the first strong one follow the base.
            emit(0, k - 1, rtlBase);
            i = k;
        }
        const KavCGuiBaseDir_t c = l.cls[k];
        uint32_t j = k + 1, lastStrong = k;
        while (j < l.n && !isBreak(l.codes[j]) && (l.cls[j] == c || !isStrong(l.cls[j]))) {
            if (l.cls[j] == c) lastStrong = j;
            j++;
        }
        uint32_t last = j - 1;
        if (c != base_dir) last = lastStrong;
        emit(i, last, c == KAV_BASE_DIR_RTL);
        i = last + 1;
    }
}

char *_kav_bidi_process(const char *str_in, char *str_out, KavCGuiBaseDir_t base_dir) {
    if (str_in == nullptr || str_out == nullptr) return str_out;
    uint32_t i = 0;
    while (str_in[i] != '\0' && isBreak(static_cast<uint8_t>(str_in[i]))) {
        str_out[i] = str_in[i];
        i++;
    }
    while (str_in[i] != '\0') {
        uint32_t e = i;
        while (str_in[e] != '\0' && !isBreak(static_cast<uint8_t>(str_in[e]))) e++;
        _kav_bidi_process_paragraph(str_in + i, str_out + i, e - i, base_dir, nullptr, 0);
        i = e;
        while (str_in[i] != '\0' && isBreak(static_cast<uint8_t>(str_in[i]))) {
            str_out[i] = str_in[i];
            i++;
        }
    }
    str_out[i] = '\0';
    return str_out + i;
}

namespace {

// Reorders the paragraph into fresh buffers for a position query.
bool reorderForQuery(const char *str_in, uint32_t len, KavCGuiBaseDir_t base_dir, char **txt, uint16_t **map,
                     uint32_t *n) {
    uint32_t realLen = 0;
    while (realLen < len && str_in[realLen] != '\0') realLen++;
    *n = _kav_txt_utf8_count(str_in, realLen);
    if (*n == 0 || *n > kMaxMappedLetters) return false;
    *txt = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(realLen) + 1));
    *map = static_cast<uint16_t *>(kav_mem_alloc(static_cast<size_t>(*n) * sizeof(uint16_t)));
    if (*txt == nullptr || *map == nullptr) {
        kav_mem_free(*txt);
        kav_mem_free(*map);
        *txt = nullptr;
        *map = nullptr;
        return false;
    }
    const uint16_t mapLen = static_cast<uint16_t>(*n > 0xFFFFu ? 0xFFFFu : *n);
    _kav_bidi_process_paragraph(str_in, *txt, realLen, base_dir, *map, mapLen);
    return true;
}

// A query's copy of the text may hold a password's readable letters (a
// text box asks where its cursor is): wiped before it goes back.
void freeWiped(char *txt) {
    if (txt != nullptr) kav_mem_secure_zero(txt, std::strlen(txt));
    kav_mem_free(txt);
}

uint16_t answer(uint16_t entry, bool *is_rtl) {
    if (is_rtl != nullptr) *is_rtl = (entry & KAV_BIDI_RTL_FLAG) != 0;
    return static_cast<uint16_t>(entry & 0x7FFFu);
}

}  // namespace

uint16_t _kav_bidi_get_logical_pos(const char *str_in, char **bidi_txt, uint32_t len, KavCGuiBaseDir_t base_dir,
                                   uint32_t visual_pos, bool *is_rtl) {
    if (bidi_txt != nullptr) *bidi_txt = nullptr;
    if (str_in == nullptr) return KAV_BIDI_POS_NONE;
    char *txt = nullptr;
    uint16_t *map = nullptr;
    uint32_t n = 0;
    if (!reorderForQuery(str_in, len, base_dir, &txt, &map, &n)) return KAV_BIDI_POS_NONE;
    uint16_t res = KAV_BIDI_POS_NONE;
    if (visual_pos < n && visual_pos < 0xFFFFu) res = answer(map[visual_pos], is_rtl);
    kav_mem_free(map);
    if (bidi_txt != nullptr) *bidi_txt = txt;
    else freeWiped(txt);
    return res;
}

uint16_t _kav_bidi_get_visual_pos(const char *str_in, char **bidi_txt, uint16_t len, KavCGuiBaseDir_t base_dir,
                                  uint32_t logical_pos, bool *is_rtl) {
    if (bidi_txt != nullptr) *bidi_txt = nullptr;
    if (str_in == nullptr) return KAV_BIDI_POS_NONE;
    char *txt = nullptr;
    uint16_t *map = nullptr;
    uint32_t n = 0;
    if (!reorderForQuery(str_in, len, base_dir, &txt, &map, &n)) return KAV_BIDI_POS_NONE;
    uint16_t res = KAV_BIDI_POS_NONE;
    for (uint32_t k = 0; k < n && k < 0xFFFFu; k++) {
        if ((map[k] & 0x7FFFu) == logical_pos) {
            answer(map[k], is_rtl);
            res = static_cast<uint16_t>(k);
            break;
        }
    }
    kav_mem_free(map);
    if (bidi_txt != nullptr) *bidi_txt = txt;
    else freeWiped(txt);
    return res;
}

#if defined(KAV_TEST_HOOKS)
uint32_t _kav_bidi_test_classes(const char *txt, uint32_t len, KavCGuiBaseDir_t base_dir, KavCGuiBaseDir_t *cls,
                                uint32_t cap) {
    if (txt == nullptr || cls == nullptr) return 0;
    Letters l;
    if (!splitLetters(txt, len, &l) || l.n > cap) return 0;
    classify(l, base_dir);
    std::memcpy(cls, l.cls, l.n);
    return l.n;
}
#endif
