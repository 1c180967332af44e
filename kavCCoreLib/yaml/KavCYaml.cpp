// kavCCoreLib/yaml/KavCYaml.cpp
#include "kavCCoreLib/yaml/KavCYaml.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/collection/KavCKeySet_internal.h"
#include "kavCCoreLib/collection/KavCVector.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/util/KavCDoubleText_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using P = kav_yaml_parser_t;

// ---------------------------------------------------------------- nodes

KavCYamlValue_t *yamlNewNode(KavCYamlType_t type) {
    // Returns null when the allocation fails, and records no error because it has no parser at
    // hand, so each parsing caller reports the failure itself.
    auto *v = static_cast<KavCYamlValue_t *>(kav_mem_alloc(sizeof(KavCYamlValue_t)));
    if (v == nullptr) return nullptr;
    // The zeroing leaves the payload in `as` null or zero until the creator fills it in.
    std::memset(v, 0, sizeof *v);
    v->type = type;
    return v;
}

// KavCVector_at gives the address of the slot, and the slot holds a node pointer, hence the extra
// dereference. The index must be in range, since nothing here tests for a missing slot.
KavCYamlValue_t *yamlItemAt(const KavCVector_t *items, size_t i) {
    return *static_cast<KavCYamlValue_t **>(KavCVector_at(const_cast<KavCVector_t *>(items), i));
}

// Points at the pair inside the vector rather than at a copy, which is what lets
// KavCYaml_mappingSet replace a value in place.
kav_yaml_pair_t *yamlPairAt(const KavCVector_t *pairs, size_t i) {
    return static_cast<kav_yaml_pair_t *>(KavCVector_at(const_cast<KavCVector_t *>(pairs), i));
}

// ---------------------------------------------------------------- errors

void yamlFail(P *p, kav_c_status_t status, size_t offset, const char *fmt, ...) KAV_LOG_PRINTF(4, 5);

// The first error wins: a later call sees the status already set and changes nothing, so outer
// levels may report their own failure without hiding the cause. The status is recorded even when
// there is no buffer for the message.
void yamlFail(P *p, kav_c_status_t status, size_t offset, const char *fmt, ...) {
    if (p->status != KAV_OK) return;
    p->status = status;
    p->pos = offset;
    if (p->errbuf == nullptr || p->errbufSize == 0) return;
    va_list va;
    va_start(va, fmt);
    const int n = std::vsnprintf(p->errbuf, p->errbufSize, fmt, va);
    va_end(va);
    // vsnprintf returns the length the whole message would need, so a value at or past the buffer
    // size means it was cut. In that case the offset is dropped, because errbuf + n would lie
    // outside the buffer.
    if (n >= 0 && static_cast<size_t>(n) < p->errbufSize) {
        kav_snprintf(p->errbuf + n, p->errbufSize - static_cast<size_t>(n), " at offset %zu", offset);
    }
}

// Appends a pair whose key the mapping has not seen (the key's ownership
// passes to the mapping); a repeated key is an error, as YAML requires.
// On failure the value is freed and the error recorded.
bool yamlAddPair(P *p, KavCYamlValue_t *map, kav::KeySet *seen, char *key, KavCYamlValue_t *value, size_t keyAt,
                 const char *failMsg) {
    // The set borrows the key pointer and keeps no ownership. Whatever fails from here on, the key
    // still belongs to the caller, whose guard frees it, while the value is freed here.
    const kav::KeySet::Result r = seen->insert(key);
    if (r != kav::KeySet::kNew) {
        KavCYaml_free(value);
        if (r == kav::KeySet::kSeen) {
            // The key is still alive for the message, as the caller's guard frees it after this
            // function has returned.
            yamlFail(p, KAV_FORMAT_ERR, keyAt, "duplicate mapping key '%s'", key);
        } else {
            yamlFail(p, KAV_MEM_ERR, keyAt, "%s", failMsg);
        }
        return false;
    }
    // The pair is copied into the vector by a push of its address. Once that succeeds the caller
    // must give up its key pointer, or the key would be freed twice.
    kav_yaml_pair_t pr = {key, value};
    if (!KavCVector_pushBack(map->as.pairs, &pr)) {
        KavCYaml_free(value);
        yamlFail(p, KAV_MEM_ERR, keyAt, "%s", failMsg);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- lines

struct Line {
    size_t start;    // first byte
    size_t end;      // before the line break (and a carriage return ending the line)
    size_t next;     // first byte of the next line, or the text's length
    size_t indent;   // leading spaces
    size_t content;  // first byte that is neither space nor tab
    // Set when a tab stands anywhere among the blanks before the content, also after some spaces.
    bool tabInIndent;
};

// Measures one line without moving the parser; `start` may be at most the text's length. For "  a:
// 1\r\n" at 0 the line feed is at 7, so next is 8, end is 6 once the carriage return is dropped,
// and indent and content are both 2.
Line yamlLineAt(const P *p, size_t start) {
    Line l{};
    l.start = start;
    const void *lf = std::memchr(p->data + start, '\n', p->length - start);
    size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - p->data) : p->length;
    l.next = lf != nullptr ? end + 1 : p->length;
    if (end > start && p->data[end - 1] == '\r') --end;
    l.end = end;
    size_t i = start;
    while (i < end && p->data[i] == ' ') ++i;
    // Counts spaces alone. Two spaces, a tab and then text give indent 2 and content 3, with the
    // tab flag set.
    l.indent = i - start;
    while (i < end && (p->data[i] == ' ' || p->data[i] == '\t')) {
        if (p->data[i] == '\t') l.tabInIndent = true;
        ++i;
    }
    l.content = i;
    return l;
}

// Blank lines and lines holding just a comment are no content, so their indentation, tabs
// included, has no effect on the structure.
bool yamlIsContentLine(const P *p, const Line &l) { return l.content < l.end && p->data[l.content] != '#'; }

// The next content line at or after `from` (a line start), without moving.
// False at the end of the text or after recording a tab in indentation.
bool yamlPeekNextContentLine(P *p, size_t from, Line *out) {
    // Because false stands for two outcomes, callers that treat it as the end of the text must
    // look at the parser's status afterwards. `*out` is left unset in both cases.
    size_t pos = from;
    while (pos < p->length) {
        const Line l = yamlLineAt(p, pos);
        if (yamlIsContentLine(p, l)) {
            if (l.tabInIndent) {
                yamlFail(p, KAV_FORMAT_ERR, l.start, "tab character used for indentation");
                return false;
            }
            *out = l;
            return true;
        }
        pos = l.next;
    }
    return false;
}

// Skips a quoted span starting at i (on its quote) and returns the index
// after its closing quote, or `end` when it is not closed on the line.
size_t yamlSkipQuotedSpan(const P *p, size_t i, size_t end) {
    // Looks for the end of the span without decoding it, so it has to agree with yamlDecodeQuoted
    // on what closes a quote.
    const char q = p->data[i++];
    while (i < end) {
        const char c = p->data[i];
        // A backslash takes the next byte with it, so \" does not close the span. When the
        // backslash is the last byte, i passes `end` by one; the loop then stops and `end` is
        // returned.
        if (q == '"' && c == '\\') {
            i += 2;
            continue;
        }
        if (c == q) {
            // Two single quotes in a row stand for one quote inside the text, as in 'it''s', and
            // do not close the span.
            if (q == '\'' && i + 1 < end && p->data[i + 1] == '\'') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // The same result comes back for a span whose closing quote is the last byte of the line, so
    // `end` alone does not prove the span is unclosed.
    return end;
}

// Where the comment of a block line begins (or the line's end): a "#" that
// starts the line's content or the value, or follows a space, outside
// quoted spans. Any quote on the line opens a span.
size_t yamlEffectiveContentEnd(const P *p, size_t lineContent, size_t end, size_t valueStart) {
    // For `key: a #b` the result is 7, the index of the "#", and the space before it is still
    // inside the range. In `a#b` the "#" follows no space and stays part of the text.
    size_t i = lineContent;
    while (i < end) {
        const char c = p->data[i];
        if (c == '"' || c == '\'') {
            i = yamlSkipQuotedSpan(p, i, end);
            continue;
        }
        // The test against valueStart covers `key:#x`, where the "#" follows the colon directly:
        // yamlMappingColon accepts that colon, so the rest must count as a comment and the value
        // as empty.
        if (c == '#' && (i == lineContent || i == valueStart || p->data[i - 1] == ' ')) return i;
        ++i;
    }
    return end;
}

// Whether an entry starting at s is "key: ..." and where its colon stands.
bool yamlMappingColon(const P *p, size_t s, size_t end, size_t *out_colon) {
    // Decides between mapping entry and scalar for block lines. Colons inside a quoted key are
    // passed over with the whole span, so `"a: b": 1` is split after the closing quote.
    if (s >= end) return false;
    const char c0 = p->data[s];
    if (c0 == '"' || c0 == '\'') {
        size_t i = yamlSkipQuotedSpan(p, s, end);
        // A span that reaches the end of the line leaves no room for a colon, so the line is a
        // scalar, whether closed or not.
        if (i >= end || (i == end && p->data[end - 1] != c0)) return false;
        while (i < end && p->data[i] == ' ') ++i;
        if (i >= end || p->data[i] != ':') return false;
        // After a quoted key too the colon needs a space, a "#" or the line's end behind it;
        // `"a":b` is no entry.
        if (i + 1 < end && p->data[i + 1] != ' ' && p->data[i + 1] != '#') return false;
        *out_colon = i;
        return true;
    }
    for (size_t i = s; i < end; ++i) {
        const char c = p->data[i];
        // A comment that starts before any separating colon hides the rest of the line: `a #b: c`
        // is a scalar.
        if (c == '#' && (i == s || p->data[i - 1] == ' ')) return false;
        // A colon followed by other text belongs to the key or scalar. `12:30` has no separator,
        // and `12:30: x` is split at index 5, its second colon.
        if (c == ':' && (i + 1 == end || p->data[i + 1] == ' ' || p->data[i + 1] == '#')) {
            *out_colon = i;
            return true;
        }
    }
    return false;
}

// The dash needs a space or the line's end behind it, which keeps `-1` a number and `-x` a string.
bool yamlIsDashItem(const P *p, size_t s, size_t end) {
    return s < end && p->data[s] == '-' && (s + 1 == end || p->data[s + 1] == ' ');
}

// What a block line starting its content at s opens.
enum class LineKind { Flow, Sequence, Mapping, Scalar };

// The order of the tests matters: `- a: 1` also contains a separating colon, but it is a sequence
// whose item is a mapping. The span must not be empty, since its first byte is read at once;
// callers pass content lines, which have at least one byte.
LineKind yamlLineKind(const P *p, size_t s, size_t end) {
    const char c = p->data[s];
    if (c == '[' || c == '{') return LineKind::Flow;
    if (yamlIsDashItem(p, s, end)) return LineKind::Sequence;
    size_t colon = 0;
    if (yamlMappingColon(p, s, end, &colon)) return LineKind::Mapping;
    return LineKind::Scalar;
}

// ---------------------------------------------------------------- scalars

int yamlHexValue(char c) {
    // The value 0 to 15 of a hexadecimal digit in either case, or -1 for other characters.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the quoted scalar at s (on its quote), reading no further than
// `limit`. A new string (a NUL, escaped or not, is refused), or null with the
// error recorded; *out_end is the index after the closing quote.
char *yamlDecodeQuoted(P *p, size_t s, size_t limit, size_t *out_end) {
    KavCStringBuilder_t *sb = KavCStringBuilder_create();
    if (sb == nullptr) {
        yamlFail(p, KAV_MEM_ERR, s, "allocation failure decoding quoted scalar");
        return nullptr;
    }
    // Frees the builder on each early return below. On success the text has been detached before
    // this guard runs.
    auto guard = kav::scope_exit([&] { KavCStringBuilder_destroy(&sb); });
    const char q = p->data[s];
    size_t i = s + 1;
    bool ok = true;
    while (i < limit) {
        const char c = p->data[i];
        if (c == q) {
            // The doubled quote counts within single quotes; inside double quotes a quote is
            // written with a backslash instead.
            if (q == '\'' && i + 1 < limit && p->data[i + 1] == '\'') {
                ok = KavCStringBuilder_appendChar(sb, '\'');
                i += 2;
            } else {
                if (!ok) break;
                *out_end = i + 1;
                return KavCStringBuilder_detach(&sb);
            }
        } else if (q == '"' && c == '\\') {
            // Without this check the escape letter would be read at or past the limit, possibly
            // from the next line.
            if (i + 1 >= limit) {
                yamlFail(p, KAV_FORMAT_ERR, i, "unterminated escape in double-quoted scalar");
                return nullptr;
            }
            const char e = p->data[i + 1];
            char ch = 0;
            switch (e) {
                case '"': ch = '"'; break;
                case '/': ch = '/'; break;
                case '\\': ch = '\\'; break;
                case '0':
                    // A NUL would cut the value short for every C-string
                    // reader after us ("evil.example\0.trusted.example").
                    yamlFail(p, KAV_FORMAT_ERR, i, "NUL character in double-quoted scalar");
                    return nullptr;
                case 'n': ch = '\n'; break;
                case 'r': ch = '\r'; break;
                case 't': ch = '\t'; break;
                case 'u': {
                    // The check above guarantees i + 2 <= limit, so this unsigned subtraction
                    // cannot wrap.
                    if (limit - (i + 2) < 4) {
                        yamlFail(p, KAV_FORMAT_ERR, i, "truncated \\u escape");
                        return nullptr;
                    }
                    uint32_t cp = 0;
                    for (size_t k = 0; k < 4; ++k) {
                        const int h = yamlHexValue(p->data[i + 2 + k]);
                        if (h < 0) {
                            yamlFail(p, KAV_FORMAT_ERR, i, "invalid \\u escape");
                            return nullptr;
                        }
                        cp = cp * 16 + static_cast<uint32_t>(h);
                    }
                    if (cp == 0) {
                        yamlFail(p, KAV_FORMAT_ERR, i, "NUL character in double-quoted scalar");
                        return nullptr;
                    }
                    char utf8[4];
                    // Each escape is encoded by itself; two escapes forming a surrogate pair are
                    // not joined into one character. A zero length means the value has no encoding
                    // and is refused.
                    const size_t n = kav_utf8_encode(cp, utf8);
                    if (n == 0) {
                        yamlFail(p, KAV_FORMAT_ERR, i, "\\u escape is not a valid Unicode codepoint");
                        return nullptr;
                    }
                    ok = ok && KavCStringBuilder_appendBuf(sb, utf8, n);
                    // Steps over the backslash, the "u" and four digits. The `continue` goes to
                    // the outer loop and so skips the one-byte append that the simple escapes
                    // share after the switch.
                    i += 6;
                    continue;
                }
                default:
                    // Escapes not listed above are refused instead of being copied through, so a
                    // writer must keep to this set, as yamlWriteString does.
                    yamlFail(p, KAV_FORMAT_ERR, i, "invalid escape '\\%c' in double-quoted scalar", e);
                    return nullptr;
            }
            ok = ok && KavCStringBuilder_appendBuf(sb, &ch, 1);
            i += 2;
        } else {
            ok = ok && KavCStringBuilder_appendChar(sb, c);
            ++i;
        }
    }
    if (!ok) {
        yamlFail(p, KAV_MEM_ERR, s, "allocation failure decoding quoted scalar");
    } else {
        // Callers pass a limit no further than the end of the line, so a quoted scalar that goes
        // on over the next line ends up here.
        yamlFail(p, KAV_FORMAT_ERR, s,
                 q == '"' ? "unterminated double-quoted scalar" : "unterminated single-quoted scalar");
    }
    return nullptr;
}

// Shared by the parser, which builds a node from it, and the writer, which quotes strings that
// would otherwise be read as another type.
enum class PlainKind { Null, True, False, Number, String };

bool yamlSpanIs(const char *s, size_t len, const char *lit) {
    return std::strlen(lit) == len && std::memcmp(s, lit, len) == 0;
}

bool yamlIsDigit(char c) { return c >= '0' && c <= '9'; }

// Type inference of a plain scalar.
PlainKind yamlInfer(const char *s, size_t len) {
    // The spellings must match exactly, so `tRue` and `yes` are strings. An empty span is null,
    // which is also why the writer has to quote empty strings.
    if (len == 0 || yamlSpanIs(s, len, "~") || yamlSpanIs(s, len, "null") || yamlSpanIs(s, len, "Null") ||
        yamlSpanIs(s, len, "NULL")) {
        return PlainKind::Null;
    }
    if (yamlSpanIs(s, len, "true") || yamlSpanIs(s, len, "True") || yamlSpanIs(s, len, "TRUE")) return PlainKind::True;
    if (yamlSpanIs(s, len, "false") || yamlSpanIs(s, len, "False") || yamlSpanIs(s, len, "FALSE")) {
        return PlainKind::False;
    }
    // The number form is an optional minus, digits, an optional point with digits after it, and an
    // optional exponent with digits. `-1.5e3` and `007` are numbers, while `+1`, `.5`, `1.`, `1e`
    // and `0x10` stay strings.
    size_t i = 0;
    if (s[i] == '-') ++i;
    const size_t intStart = i;
    while (i < len && yamlIsDigit(s[i])) ++i;
    if (i == intStart) return PlainKind::String;
    if (i < len && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < len && yamlIsDigit(s[i])) ++i;
        if (i == fracStart) return PlainKind::String;
    }
    if (i < len && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < len && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t expStart = i;
        while (i < len && yamlIsDigit(s[i])) ++i;
        if (i == expStart) return PlainKind::String;
    }
    // Leftover bytes make the whole text a string: in `1.2.3` the scan stops at index 3 of 5.
    return i == len ? PlainKind::Number : PlainKind::String;
}

// The value of a plain scalar yamlInfer took for a number. Out of range
// values saturate the way strtod does (to an infinity or a zero), but
// without the process locale deciding what the decimal point is.
double yamlNumberValue(const char *s, size_t len) {
    // The text must already have passed yamlInfer as a number, because the fallback below does no
    // checks on its form.
    double d = 0.0;
    if (kav_double_parse_c(s, len, &d)) return d;
    // Only the range can fail here: find the decimal exponent of the first
    // significant digit to tell an overflow from an underflow.
    const bool negative = len > 0 && s[0] == '-';
    size_t i = negative ? 1 : 0;
    bool seenNonZero = false;
    bool inFraction = false;
    // These two place the first significant digit. `12e400` has two integer digits and exponent
    // 400, so 402 is above zero and the result is an infinity. `0.001e-400` has two zeros after
    // the point, so -2 - 400 is below zero and the result is 0.
    int64_t intDigits = 0;
    int64_t fracZeros = 0;
    for (; i < len && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            inFraction = true;
            continue;
        }
        // Leading zeros carry no magnitude before the point, but after it each one moves the first
        // significant digit down a place.
        if (!seenNonZero && s[i] == '0') {
            if (inFraction) ++fracZeros;
            continue;
        }
        if (!seenNonZero) seenNonZero = true;
        if (!inFraction) ++intDigits;
    }
    // Decimal position of the first significant digit relative to the point.
    const int64_t lead = intDigits > 0 ? intDigits : -fracZeros;
    int64_t exponent = 0;
    if (i < len) {
        ++i;
        bool expNegative = false;
        if (i < len && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
        for (; i < len; ++i) {
            // Digits are no longer added once the exponent reaches 100000000, so it stays below
            // 1000000000 and cannot overflow however many digits the text has.
            if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (expNegative) exponent = -exponent;
    }
    // A mantissa of zeros stays zero whatever its exponent. The sign of the sum is enough to
    // choose, because only values far outside the range of a double get this far.
    const double magnitude = seenNonZero && lead + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

// Builds the node for the unquoted span [s, e), which is not null-terminated. An empty span gives
// a null node; running out of memory is the one failure.
KavCYamlValue_t *yamlPlainScalar(P *p, size_t s, size_t e) {
    const char *text = p->data + s;
    const size_t len = e - s;
    KavCYamlValue_t *v = nullptr;
    switch (yamlInfer(text, len)) {
        case PlainKind::Null: v = KavCYaml_createNull(); break;
        case PlainKind::True: v = KavCYaml_createBool(true); break;
        case PlainKind::False: v = KavCYaml_createBool(false); break;
        case PlainKind::Number:
            v = KavCYaml_createNumber(yamlNumberValue(text, len));
            break;
        case PlainKind::String: {
            v = yamlNewNode(KAV_YAML_STRING);
            if (v == nullptr) break;
            v->as.string = static_cast<char *>(kav_mem_alloc(len + 1));
            if (v->as.string == nullptr) {
                // The node has no string yet, so freeing the bare node is enough.
                kav_mem_free(v);
                v = nullptr;
                break;
            }
            std::memcpy(v->as.string, text, len);
            v->as.string[len] = '\0';
            break;
        }
    }
    if (v == nullptr) yamlFail(p, KAV_MEM_ERR, s, "allocation failure");
    return v;
}

// Takes ownership of the string in every case, freeing it when no node can be made, so callers
// must not touch it after the call.
KavCYamlValue_t *yamlStringNode(P *p, char *owned, size_t offset) {
    KavCYamlValue_t *v = yamlNewNode(KAV_YAML_STRING);
    if (v == nullptr) {
        kav_mem_free(owned);
        yamlFail(p, KAV_MEM_ERR, offset, "allocation failure");
        return nullptr;
    }
    v->as.string = owned;
    return v;
}

// A block scalar span [s, e): quoted (and then ending exactly at e) or plain.
KavCYamlValue_t *yamlScalarSpan(P *p, size_t s, size_t e) {
    // The length test comes first because an empty span may start at the end of the text, where
    // there is no byte to read.
    if (s < e && (p->data[s] == '"' || p->data[s] == '\'')) {
        size_t end = 0;
        char *str = yamlDecodeQuoted(p, s, e, &end);
        if (str == nullptr) return nullptr;
        // The closing quote must be the last byte of the span: `"a" b` decodes to a at first, but
        // is refused because text follows the quote.
        if (end != e) {
            kav_mem_free(str);
            yamlFail(p, KAV_FORMAT_ERR, end, "unexpected content after quoted scalar");
            return nullptr;
        }
        return yamlStringNode(p, str, s);
    }
    return yamlPlainScalar(p, s, e);
}

// ---------------------------------------------------------------- flow

bool yamlIsFlowSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line breaks, tabs and comments all count as space between flow tokens, so a flow collection may
// run over several lines without regard to indentation. A comment is skipped up to its line feed,
// which the next pass consumes.
void yamlSkipFlowSpace(P *p) {
    while (p->pos < p->length) {
        const char c = p->data[p->pos];
        if (yamlIsFlowSpace(c)) {
            ++p->pos;
        } else if (c == '#') {
            while (p->pos < p->length && p->data[p->pos] != '\n') ++p->pos;
        } else {
            break;
        }
    }
}

// Bounds the recursion over block and flow containers together. A refused call leaves the depth as
// it was, so callers set up the matching decrement only after success.
bool yamlEnter(P *p, size_t offset) {
    if (p->depth >= KAV_YAML_MAX_DEPTH) {
        yamlFail(p, KAV_FORMAT_ERR, offset, "maximum nesting depth (%d) exceeded", KAV_YAML_MAX_DEPTH);
        return false;
    }
    ++p->depth;
    return true;
}

KavCYamlValue_t *yamlFlowValue(P *p);

// Expects the position on "[" and leaves it after the matching "]". Until the guard is released,
// each return frees the partial sequence with the items it already owns.
KavCYamlValue_t *yamlFlowSequence(P *p) {
    const size_t open = p->pos;
    if (!yamlEnter(p, open)) return nullptr;
    auto leave = kav::scope_exit([&] { --p->depth; });
    KavCYamlValue_t *seq = KavCYaml_createSequence();
    if (seq == nullptr) {
        yamlFail(p, KAV_MEM_ERR, open, "allocation failure creating sequence");
        return nullptr;
    }
    auto guard = kav::scope_exit([&] { KavCYaml_free(seq); });
    ++p->pos;
    yamlSkipFlowSpace(p);
    // An empty list is recognised here, before the first item. After a comma a value is required,
    // so `[1,]` fails in yamlFlowValue, which finds nothing before the "]".
    if (p->pos < p->length && p->data[p->pos] == ']') {
        ++p->pos;
        guard.release();
        return seq;
    }
    for (;;) {
        const size_t at = p->pos;
        KavCYamlValue_t *item = yamlFlowValue(p);
        if (item == nullptr) return nullptr;
        const kav_c_status_t st = KavCYaml_sequenceAppend(seq, item);
        if (st != KAV_OK) {
            // The failed append has not taken the item, so the guard on the sequence would not
            // free it.
            KavCYaml_free(item);
            yamlFail(p, st, at, "failed to append flow sequence item");
            return nullptr;
        }
        yamlSkipFlowSpace(p);
        if (p->pos < p->length && p->data[p->pos] == ',') {
            ++p->pos;
            continue;
        }
        if (p->pos < p->length && p->data[p->pos] == ']') {
            ++p->pos;
            guard.release();
            return seq;
        }
        yamlFail(p, KAV_FORMAT_ERR, p->pos, "expected ',' or ']' in flow sequence");
        return nullptr;
    }
}

// The end of the line that holds i, without its line feed and one carriage return before it. It
// limits quoted scalars in flow context to a single line.
size_t yamlLineEndFrom(const P *p, size_t i) {
    const void *lf = std::memchr(p->data + i, '\n', p->length - i);
    size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - p->data) : p->length;
    if (end > i && p->data[end - 1] == '\r') --end;
    return end;
}

// Expects the position on "{" and leaves it after the matching "}". Each entry needs a key, a
// colon and a value: `{a}` fails at the missing colon and `{a: }` at the missing value.
KavCYamlValue_t *yamlFlowMapping(P *p) {
    const size_t open = p->pos;
    if (!yamlEnter(p, open)) return nullptr;
    auto leave = kav::scope_exit([&] { --p->depth; });
    KavCYamlValue_t *map = KavCYaml_createMapping();
    if (map == nullptr) {
        yamlFail(p, KAV_MEM_ERR, open, "allocation failure creating mapping");
        return nullptr;
    }
    auto guard = kav::scope_exit([&] { KavCYaml_free(map); });
    kav::KeySet seen;  // declared after the guard: freed before the keys it borrows
    ++p->pos;
    yamlSkipFlowSpace(p);
    if (p->pos < p->length && p->data[p->pos] == '}') {
        ++p->pos;
        guard.release();
        return map;
    }
    for (;;) {
        // Needed after a comma, where the next key may stand behind spaces, a comment or a line
        // break.
        yamlSkipFlowSpace(p);
        const size_t keyAt = p->pos;
        char *key = nullptr;
        if (p->pos < p->length && (p->data[p->pos] == '"' || p->data[p->pos] == '\'')) {
            size_t end = 0;
            key = yamlDecodeQuoted(p, p->pos, yamlLineEndFrom(p, p->pos), &end);
            if (key == nullptr) return nullptr;
            p->pos = end;
        } else {
            size_t i = p->pos;
            while (i < p->length) {
                const char c = p->data[i];
                // Any colon ends an unquoted flow key, with or without a space behind it: `{a:1}`
                // maps a to 1, whereas a block line `a:1` is a scalar. The writer therefore quotes
                // keys that contain a colon.
                if (c == '\n' || c == '\r' || c == ',' || c == ':' || c == '}') break;
                ++i;
            }
            size_t e = i;
            while (e > p->pos && p->data[e - 1] == ' ') --e;
            // Also reached by `{a: 1,}`, since the text after the comma starts with the closing
            // brace. An empty key has to be written with quotes.
            if (e == p->pos) {
                yamlFail(p, KAV_FORMAT_ERR, p->pos, "expected a key in flow mapping");
                return nullptr;
            }
            key = static_cast<char *>(kav_mem_alloc(e - p->pos + 1));
            if (key == nullptr) {
                yamlFail(p, KAV_MEM_ERR, p->pos, "allocation failure");
                return nullptr;
            }
            std::memcpy(key, p->data + p->pos, e - p->pos);
            key[e - p->pos] = '\0';
            p->pos = i;
        }
        // The guard captures the variable, not its present value, so setting `key` to null below
        // is what disarms it once the mapping owns the string.
        auto keyGuard = kav::scope_exit([&] { kav_mem_free(key); });
        yamlSkipFlowSpace(p);
        if (p->pos >= p->length || p->data[p->pos] != ':') {
            yamlFail(p, KAV_FORMAT_ERR, p->pos, "expected ':' in flow mapping");
            return nullptr;
        }
        ++p->pos;
        KavCYamlValue_t *value = yamlFlowValue(p);
        if (value == nullptr) return nullptr;
        // On failure the value has already been freed by yamlAddPair, so just the key is left, and
        // its guard handles that.
        if (!yamlAddPair(p, map, &seen, key, value, keyAt, "failed to set flow mapping key")) return nullptr;
        key = nullptr;  // the mapping's now
        yamlSkipFlowSpace(p);
        if (p->pos < p->length && p->data[p->pos] == ',') {
            ++p->pos;
            continue;
        }
        if (p->pos < p->length && p->data[p->pos] == '}') {
            ++p->pos;
            guard.release();
            return map;
        }
        yamlFail(p, KAV_FORMAT_ERR, p->pos, "expected ',' or '}' in flow mapping");
        return nullptr;
    }
}

// Reads one value of any kind at the position, after skipping space, and leaves the position just
// behind it. The nested collections call back into this function, with yamlEnter limiting how deep
// that can go.
KavCYamlValue_t *yamlFlowValue(P *p) {
    yamlSkipFlowSpace(p);
    if (p->pos >= p->length) {
        yamlFail(p, KAV_FORMAT_ERR, p->pos, "unexpected end of input in flow value");
        return nullptr;
    }
    const char c = p->data[p->pos];
    if (c == '"' || c == '\'') {
        const size_t at = p->pos;
        size_t end = 0;
        char *str = yamlDecodeQuoted(p, at, yamlLineEndFrom(p, at), &end);
        if (str == nullptr) return nullptr;
        p->pos = end;
        return yamlStringNode(p, str, at);
    }
    if (c == '[') return yamlFlowSequence(p);
    if (c == '{') return yamlFlowMapping(p);
    const size_t s = p->pos;
    size_t i = s;
    while (i < p->length) {
        const char ch = p->data[i];
        // An unquoted flow value ends with its line; it is not continued on the next one.
        if (ch == '\n' || ch == '\r' || ch == ',' || ch == ']' || ch == '}') break;
        // A colon followed by a space ends the scalar, so `[a: b]` is refused by the sequence,
        // which then expects a comma or bracket. In `12:30` the colon is kept as text.
        if (ch == ':' && (i + 1 == p->length || p->data[i + 1] == ' ')) break;
        if (ch == '#' && (i == s || p->data[i - 1] == ' ')) break;
        ++i;
    }
    size_t e = i;
    while (e > s && p->data[e - 1] == ' ') --e;
    // Catches missing values such as those in `[,1]`; a null must be written out as `null` or `~`
    // in flow context.
    if (e == s) {
        yamlFail(p, KAV_FORMAT_ERR, s, "expected a value in flow context");
        return nullptr;
    }
    p->pos = i;
    return yamlPlainScalar(p, s, e);
}

// A flow value that is a whole line value: after it only blanks and a
// comment may follow on its (last) line; the position moves to the next line.
KavCYamlValue_t *yamlFlowValueAsLine(P *p, size_t s) {
    p->pos = s;
    KavCYamlValue_t *v = yamlFlowValue(p);
    if (v == nullptr) return nullptr;
    size_t i = p->pos;
    while (i < p->length && (p->data[i] == ' ' || p->data[i] == '\t')) ++i;
    // A carriage return ends the line only together with a line feed or at the end of the text. A
    // "#" directly after the closing bracket is taken as a comment even without a space.
    const bool lineEnds = i >= p->length || p->data[i] == '#' || p->data[i] == '\n' ||
                          (p->data[i] == '\r' && (i + 1 == p->length || p->data[i + 1] == '\n'));
    if (!lineEnds) {
        KavCYaml_free(v);
        yamlFail(p, KAV_FORMAT_ERR, i, "unexpected content after flow value");
        return nullptr;
    }
    // The block functions measure lines from the parser's position, so it has to be left on a line
    // start here.
    const void *lf = std::memchr(p->data + i, '\n', p->length - i);
    p->pos = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - p->data) + 1 : p->length;
    return v;
}

// ---------------------------------------------------------------- block

KavCYamlValue_t *yamlBlockAtIndent(P *p, size_t indent, bool allowScalar);
// For both functions `indent` is the column of the first key or dash and the last argument its
// index in the text, which may be in the middle of a line. The parser's position must be the start
// of that line.
KavCYamlValue_t *yamlMapping(P *p, size_t indent, size_t entryStart);
KavCYamlValue_t *yamlSequence(P *p, size_t indent, size_t itemStart);

// The value after a mapping colon or a sequence dash at vs on line l.
KavCYamlValue_t *yamlValueForContainer(P *p, const Line &l, size_t vs, size_t containerIndent) {
    // The scan begins at the line's content rather than at the value so that quotes in the key are
    // passed over as whole spans.
    const size_t effEnd = yamlEffectiveContentEnd(p, l.content, l.end, vs);
    size_t s = vs;
    while (s < effEnd && p->data[s] == ' ') ++s;
    size_t e = effEnd;
    while (e > s && p->data[e - 1] == ' ') --e;
    if (s < e) {
        const char c = p->data[s];
        if (c == '[' || c == '{') return yamlFlowValueAsLine(p, s);
        // A nested container may begin on the line of its parent, and its own column becomes its
        // indent. In `- a: 1` the inner mapping has indent 2, so a following line `  b: 2` adds to
        // it. The position stays on the start of this line, which the nested call measures again.
        if (c == '-' && (s + 1 == e || p->data[s + 1] == ' ')) return yamlSequence(p, s - l.start, s);
        size_t colon = 0;
        if (yamlMappingColon(p, s, l.end, &colon)) return yamlMapping(p, s - l.start, s);
        KavCYamlValue_t *v = yamlScalarSpan(p, s, e);
        p->pos = l.next;
        return v;
    }
    // With nothing on this line the value is a deeper block below or a null. The next line must be
    // indented strictly more than the container: `a:` followed by `b: 1` in the same column gives
    // a null value for a.
    p->pos = l.next;
    Line n;
    if (yamlPeekNextContentLine(p, p->pos, &n) && n.indent > containerIndent) {
        return yamlBlockAtIndent(p, n.indent, false);
    }
    // The search also fails when it records a tab error, which must not be turned into a null
    // value.
    if (p->status != KAV_OK) return nullptr;
    KavCYamlValue_t *v = KavCYaml_createNull();
    if (v == nullptr) yamlFail(p, KAV_MEM_ERR, l.next, "allocation failure");
    return v;
}

// Reads one entry per pass. Only the first entry may start within a line; the later ones start at
// the content of a line with exactly this indent.
KavCYamlValue_t *yamlMapping(P *p, size_t indent, size_t entryStart) {
    if (!yamlEnter(p, entryStart)) return nullptr;
    auto leave = kav::scope_exit([&] { --p->depth; });
    KavCYamlValue_t *map = KavCYaml_createMapping();
    if (map == nullptr) {
        yamlFail(p, KAV_MEM_ERR, entryStart, "allocation failure creating mapping");
        return nullptr;
    }
    auto guard = kav::scope_exit([&] { KavCYaml_free(map); });
    kav::KeySet seen;  // declared after the guard: freed before the keys it borrows
    for (;;) {
        const Line l = yamlLineAt(p, p->pos);
        size_t colon = 0;
        // Repeats the callers' test to obtain the position of the colon for this entry.
        if (!yamlMappingColon(p, entryStart, l.end, &colon)) {
            yamlFail(p, KAV_FORMAT_ERR, entryStart, "invalid or empty mapping key");
            return nullptr;
        }
        char *key = nullptr;
        if (p->data[entryStart] == '"' || p->data[entryStart] == '\'') {
            size_t end = 0;
            key = yamlDecodeQuoted(p, entryStart, l.end, &end);
            if (key == nullptr) return nullptr;
        } else {
            size_t ke = colon;
            while (ke > entryStart && p->data[ke - 1] == ' ') --ke;
            // Happens for a line such as `: x`. A quoted empty key takes the other branch and is
            // accepted.
            if (ke == entryStart) {
                yamlFail(p, KAV_FORMAT_ERR, entryStart, "invalid or empty mapping key");
                return nullptr;
            }
            key = static_cast<char *>(kav_mem_alloc(ke - entryStart + 1));
            if (key == nullptr) {
                yamlFail(p, KAV_MEM_ERR, entryStart, "allocation failure");
                return nullptr;
            }
            std::memcpy(key, p->data + entryStart, ke - entryStart);
            key[ke - entryStart] = '\0';
        }
        auto keyGuard = kav::scope_exit([&] { kav_mem_free(key); });
        // Passing this mapping's own indent makes the value's block lie deeper than its key. The
        // call leaves the position at the start of the line after the value.
        KavCYamlValue_t *value = yamlValueForContainer(p, l, colon + 1, indent);
        if (value == nullptr) return nullptr;
        if (!yamlAddPair(p, map, &seen, key, value, entryStart, "failed to set mapping key")) return nullptr;
        key = nullptr;  // the mapping's now
        Line n;
        if (!yamlPeekNextContentLine(p, p->pos, &n)) break;
        // A shallower line belongs to an enclosing container. The position has not moved, so that
        // container finds the same line again.
        if (n.indent < indent) break;
        // The previous value is already complete, so a deeper line has nothing to belong to: `a:
        // 1` followed by `  b: 2` is an error.
        if (n.indent > indent) {
            yamlFail(p, KAV_FORMAT_ERR, n.content, "unexpected indent in mapping");
            return nullptr;
        }
        // A line of another kind at this indent ends the mapping. It is not consumed, so an
        // enclosing container or the check for trailing content in KavCYaml_parse has to deal with
        // it.
        if (yamlLineKind(p, n.content, n.end) != LineKind::Mapping) break;
        p->pos = n.start;
        entryStart = n.content;
    }
    // The loop also ends when the search for the next line meets a tab in the indentation. The
    // guard then frees the mapping, so no partial tree is returned along with an error.
    if (p->status != KAV_OK) return nullptr;
    guard.release();
    return map;
}

// Walks lines as yamlMapping does, with a dash in place of a key. For `- 1` followed by `- 2`,
// itemStart moves from 0 to 4, and each value is read from the byte behind its dash.
KavCYamlValue_t *yamlSequence(P *p, size_t indent, size_t itemStart) {
    if (!yamlEnter(p, itemStart)) return nullptr;
    auto leave = kav::scope_exit([&] { --p->depth; });
    KavCYamlValue_t *seq = KavCYaml_createSequence();
    if (seq == nullptr) {
        yamlFail(p, KAV_MEM_ERR, itemStart, "allocation failure creating sequence");
        return nullptr;
    }
    auto guard = kav::scope_exit([&] { KavCYaml_free(seq); });
    for (;;) {
        const Line l = yamlLineAt(p, p->pos);
        KavCYamlValue_t *item = yamlValueForContainer(p, l, itemStart + 1, indent);
        if (item == nullptr) return nullptr;
        const kav_c_status_t st = KavCYaml_sequenceAppend(seq, item);
        if (st != KAV_OK) {
            KavCYaml_free(item);
            yamlFail(p, st, itemStart, "failed to append sequence item");
            return nullptr;
        }
        Line n;
        if (!yamlPeekNextContentLine(p, p->pos, &n)) break;
        if (n.indent < indent) break;
        if (n.indent > indent) {
            yamlFail(p, KAV_FORMAT_ERR, n.content, "unexpected indent in sequence");
            return nullptr;
        }
        // A line at the same indent without a dash is left unread for the caller, as in
        // yamlMapping.
        if (!yamlIsDashItem(p, n.content, n.end)) break;
        p->pos = n.start;
        itemStart = n.content;
    }
    if (p->status != KAV_OK) return nullptr;
    guard.release();
    return seq;
}

// Dispatches on the first content line at or after the position, which must be a line start.
// Scalars are allowed for the document's root; a container's value on its own line has to be a
// sequence, a mapping or a flow collection.
KavCYamlValue_t *yamlBlockAtIndent(P *p, size_t indent, bool allowScalar) {
    Line l;
    if (!yamlPeekNextContentLine(p, p->pos, &l)) {
        // When the search has already recorded a tab error, this second report is ignored and the
        // first one stands.
        yamlFail(p, KAV_FORMAT_ERR, p->pos, "expected content at indent %zu", indent);
        return nullptr;
    }
    if (l.indent != indent) {
        yamlFail(p, KAV_FORMAT_ERR, l.content, "expected content at indent %zu", indent);
        return nullptr;
    }
    p->pos = l.start;
    switch (yamlLineKind(p, l.content, l.end)) {
        case LineKind::Flow: return yamlFlowValueAsLine(p, l.content);
        case LineKind::Sequence: return yamlSequence(p, indent, l.content);
        case LineKind::Mapping: return yamlMapping(p, indent, l.content);
        case LineKind::Scalar: break;
    }
    if (!allowScalar) {
        yamlFail(p, KAV_FORMAT_ERR, l.content, "expected a nested sequence or mapping");
        return nullptr;
    }
    const size_t e = yamlEffectiveContentEnd(p, l.content, l.end, l.content);
    KavCYamlValue_t *v = yamlScalarSpan(p, l.content, e);
    p->pos = l.next;
    return v;
}

// ---------------------------------------------------------------- writer

void yamlFormatNumber(double v, char *buf, size_t size) {
    if (std::isnan(v)) {
        kav_snprintf(buf, size, "nan");
    } else if (std::isinf(v)) {
        kav_snprintf(buf, size, v < 0 ? "-inf" : "inf");
    } else if (v == 0.0 && std::signbit(v)) {
        kav_snprintf(buf, size, "-0");  // "%lld" would lose the sign
    } else if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        // Whole numbers get no point or exponent, so 3.0 is written as 3. Below 1e15 the value
        // fits a long long with room to spare, so the cast is defined and exact.
        kav_snprintf(buf, size, "%lld", static_cast<long long>(v));
    } else {
        kav_double_format_exact(v, buf, size);
    }
}

// Decides whether a string would change its value or type if written without quotes. It has to
// follow the parser's rules: a change in what yamlInfer or the plain scalar scans accept may need
// a matching change here.
bool yamlNeedsQuoting(const char *s, bool isKey) {
    const size_t len = std::strlen(s);
    if (len == 0) return true;
    // Spaces at either end of an unquoted scalar would be trimmed away when it is read as a value
    // or key.
    if (s[0] == ' ' || s[len - 1] == ' ') return true;
    // A string such as "true", "12" or "~" would come back as a boolean, a number or a null.
    if (yamlInfer(s, len) != PlainKind::String) return true;
    if (std::strchr("#[]{}'\"&*!|>%@`,", s[0]) != nullptr) return true;
    // Indicators that other readers take at the start: "- ", "?", ":".
    if ((s[0] == '-' && (len == 1 || s[1] == ' ')) || s[0] == '?' || s[0] == ':') return true;
    // Document markers would end the document when they open its first line.
    if (len >= 3 && (std::strncmp(s, "---", 3) == 0 || std::strncmp(s, "...", 3) == 0)) return true;
    // A colon at the end or before "#" makes a mapping entry; in flow keys
    // any colon ends the key.
    if (s[len - 1] == ':') return true;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;  // line breaks, lone CRs, tabs, controls
        // These matter inside flow collections or open a quoted span in the parser's comment
        // search. The byte cannot be zero here, which matters because strchr also matches the
        // terminator.
        if (std::strchr("[]{},'\"", c) != nullptr) return true;
        // Reading s[i + 1] stays inside the string, as it is at worst the terminator. As a value
        // `a:b` can stay unquoted, but as a key it cannot.
        if (c == ':' && (isKey || s[i + 1] == ' ' || s[i + 1] == '#')) return true;
        if (c == '#' && i > 0 && s[i - 1] == ' ') return true;
    }
    // Text that other readers take for a number (nan, inf, 0x10, +1, .5).
    double ignored = 0.0;
    if (kav_double_parse_c(s, len, &ignored)) return true;
    if (s[0] == '+' && yamlInfer(s + 1, len - 1) == PlainKind::Number) return true;  // out of range, still a number
    // Skips one sign so that `-.inf` and `+.inf` are caught along with the bare forms.
    const char *t = s[0] == '+' || s[0] == '-' ? s + 1 : s;
    static const char *const kSpecial[] = {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
    for (const char *sp : kSpecial) {
        if (std::strcmp(t, sp) == 0) return true;
    }
    return false;
}

// Uses only escapes that yamlDecodeQuoted understands, so what is written here can be read back.
bool yamlWriteString(KavCStringBuilder_t *sb, const char *s, bool isKey) {
    if (!yamlNeedsQuoting(s, isKey)) return KavCStringBuilder_appendCStr(sb, s);
    if (!KavCStringBuilder_appendChar(sb, '"')) return false;
    // Marks the start of the bytes not yet copied; ordinary text is appended in runs instead of
    // byte by byte. For a"b the run a goes out first, then the escaped quote, and the run b
    // follows after the loop.
    const char *run = s;
    for (const char *q = s; *q != '\0'; ++q) {
        const unsigned char c = static_cast<unsigned char>(*q);
        char esc[8];
        const char *rep = nullptr;
        switch (c) {
            case '\t': rep = "\\t"; break;
            case '\n': rep = "\\n"; break;
            case '\r': rep = "\\r"; break;
            case '"': rep = "\\\""; break;
            case '\\': rep = "\\\\"; break;
            default:
                // Other control characters take the four-digit form, six characters plus the
                // terminator in an 8-byte buffer. Bytes from 0x80 up are left alone, which keeps
                // UTF-8 sequences whole.
                if (c < 0x20 || c == 0x7F) {
                    kav_snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
                    rep = esc;
                }
                break;
        }
        if (rep == nullptr) continue;
        if (!KavCStringBuilder_appendBuf(sb, run, static_cast<size_t>(q - run)) ||
            !KavCStringBuilder_appendCStr(sb, rep)) {
            return false;
        }
        run = q + 1;
    }
    return KavCStringBuilder_appendCStr(sb, run) && KavCStringBuilder_appendChar(sb, '"');
}

bool yamlWriteScalar(KavCStringBuilder_t *sb, const KavCYamlValue_t *v) {
    switch (v->type) {
        case KAV_YAML_BOOL: return KavCStringBuilder_appendCStr(sb, v->as.boolean ? "true" : "false");
        case KAV_YAML_NUMBER: {
            char buf[40];
            yamlFormatNumber(v->as.number, buf, sizeof buf);
            return KavCStringBuilder_appendCStr(sb, buf);
        }
        case KAV_YAML_STRING: return yamlWriteString(sb, v->as.string, false);
        // Covers null nodes; callers handle sequences and mappings before they come here.
        default: return KavCStringBuilder_appendCStr(sb, "null");
    }
}

// Writes the value on one line by recursion, for example `{a: [1, 2], b: null}`. It adds no line
// break, and a false return means that an append failed.
bool yamlWriteFlow(KavCStringBuilder_t *sb, const KavCYamlValue_t *v) {
    if (v->type == KAV_YAML_SEQUENCE) {
        if (!KavCStringBuilder_appendChar(sb, '[')) return false;
        const size_t n = KavCVector_size(v->as.items);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && !KavCStringBuilder_appendBuf(sb, ", ", 2)) return false;
            if (!yamlWriteFlow(sb, yamlItemAt(v->as.items, i))) return false;
        }
        return KavCStringBuilder_appendChar(sb, ']');
    }
    if (v->type == KAV_YAML_MAPPING) {
        if (!KavCStringBuilder_appendChar(sb, '{')) return false;
        const size_t n = KavCVector_size(v->as.pairs);
        for (size_t i = 0; i < n; ++i) {
            const kav_yaml_pair_t *pr = yamlPairAt(v->as.pairs, i);
            if (i > 0 && !KavCStringBuilder_appendBuf(sb, ", ", 2)) return false;
            if (!yamlWriteString(sb, pr->key, true) || !KavCStringBuilder_appendBuf(sb, ": ", 2) ||
                !yamlWriteFlow(sb, pr->value)) {
                return false;
            }
        }
        return KavCStringBuilder_appendChar(sb, '}');
    }
    return yamlWriteScalar(sb, v);
}

// Empty collections have no lines of their own in block style. They are written as [] or {}, since
// a bare key or dash would be read back as null.
bool yamlIsEmptyCollection(const KavCYamlValue_t *v) {
    return (v->type == KAV_YAML_SEQUENCE && KavCVector_size(v->as.items) == 0) ||
           (v->type == KAV_YAML_MAPPING && KavCVector_size(v->as.pairs) == 0);
}

bool yamlWriteBlockNode(KavCStringBuilder_t *sb, const KavCYamlValue_t *v, size_t indent);

bool yamlWriteBlockValue(KavCStringBuilder_t *sb, const KavCYamlValue_t *v, size_t indent) {
    if ((v->type == KAV_YAML_SEQUENCE || v->type == KAV_YAML_MAPPING) && !yamlIsEmptyCollection(v)) {
        // The nested block starts on a new line two columns deeper, which satisfies the parser's
        // demand for a larger indent. A mapping from a to a list holding 1 becomes `a: ` and then
        // `  - 1` on the next line.
        return KavCStringBuilder_appendChar(sb, '\n') && yamlWriteBlockNode(sb, v, indent + 2);
    }
    if (v->type == KAV_YAML_SEQUENCE) return KavCStringBuilder_appendBuf(sb, "[]\n", 3);
    if (v->type == KAV_YAML_MAPPING) return KavCStringBuilder_appendBuf(sb, "{}\n", 3);
    return yamlWriteScalar(sb, v) && KavCStringBuilder_appendChar(sb, '\n');
}

bool yamlWriteIndent(KavCStringBuilder_t *sb, size_t indent) {
    for (size_t i = 0; i < indent; ++i) {
        if (!KavCStringBuilder_appendChar(sb, ' ')) return false;
    }
    return true;
}

// Accepts sequences and mappings only, as anything that is not a sequence is read as a mapping.
// The line breaks come from yamlWriteBlockValue, which ends each entry.
bool yamlWriteBlockNode(KavCStringBuilder_t *sb, const KavCYamlValue_t *v, size_t indent) {
    if (v->type == KAV_YAML_SEQUENCE) {
        const size_t n = KavCVector_size(v->as.items);
        for (size_t i = 0; i < n; ++i) {
            if (!yamlWriteIndent(sb, indent) || !KavCStringBuilder_appendBuf(sb, "- ", 2) ||
                !yamlWriteBlockValue(sb, yamlItemAt(v->as.items, i), indent)) {
                return false;
            }
        }
        return true;
    }
    const size_t n = KavCVector_size(v->as.pairs);
    for (size_t i = 0; i < n; ++i) {
        const kav_yaml_pair_t *pr = yamlPairAt(v->as.pairs, i);
        if (!yamlWriteIndent(sb, indent) || !yamlWriteString(sb, pr->key, true) ||
            !KavCStringBuilder_appendBuf(sb, ": ", 2) || !yamlWriteBlockValue(sb, pr->value, indent)) {
            return false;
        }
    }
    return true;
}

}  // namespace

kav_c_status_t KavCYaml_parse(const char *text, size_t length, KavCYamlValue_t **out_root, char *errbuf,
                              size_t errbufSize) {
    KAV_CHECK_PARAM(text != nullptr);
    KAV_CHECK_PARAM(out_root != nullptr);
    *out_root = nullptr;
    // Leaves an empty message when the parse succeeds, instead of whatever the caller's buffer
    // held.
    if (errbuf != nullptr && errbufSize != 0) errbuf[0] = '\0';
    P p = {text, length, 0, 0, errbuf, errbufSize, KAV_OK};
    // A NUL would cut a value short for every C-string reader after us, and
    // text that is not UTF-8 is not YAML.
    if (const void *nul = std::memchr(text, '\0', length)) {
        // The whole text is searched before any parsing, so a NUL is refused even inside a
        // comment.
        yamlFail(&p, KAV_FORMAT_ERR, static_cast<size_t>(static_cast<const char *>(nul) - text), "NUL character in document");
        return p.status;
    }
    if (!kav_utf8_validate(text, length)) {
        // The validation gives no position, so the text is decoded again up to the first sequence
        // that fails; i is then the offset to report.
        size_t i = 0;
        uint32_t cp = 0;
        for (size_t n; (n = kav_utf8_decode(text, length, i, &cp)) != 0;) i += n;
        yamlFail(&p, KAV_FORMAT_ERR, i, "invalid UTF-8");
        return p.status;
    }
    Line first;
    // A text that is empty or holds nothing but blanks and comments is a valid document whose
    // value is null. A tab error must be told apart from that first.
    if (!yamlPeekNextContentLine(&p, 0, &first)) {
        if (p.status != KAV_OK) return p.status;
        KavCYamlValue_t *root = KavCYaml_createNull();
        if (root == nullptr) return KAV_MEM_ERR;
        *out_root = root;
        return KAV_OK;
    }
    const char *c = text + first.content;
    const size_t avail = first.end - first.content;
    // Tested on the first content line alone. Three bytes must be available before the comparison,
    // while c[0] exists on any content line.
    if ((avail >= 3 && (std::memcmp(c, "---", 3) == 0 || std::memcmp(c, "...", 3) == 0)) || c[0] == '%') {
        yamlFail(&p, KAV_UNSUPPORTED, first.content,
                 "document markers/directives ('---', '...', '%%YAML') are not supported");
        return p.status;
    }
    // The root's own indent is the base, so a document that is indented as a whole is accepted. A
    // lone scalar is allowed here and nowhere else in block context.
    KavCYamlValue_t *root = yamlBlockAtIndent(&p, first.indent, true);
    if (root != nullptr && p.status == KAV_OK) {
        Line extra;
        // Every container stops at a line it cannot use, so a line left over here is one that no
        // level accepted.
        if (yamlPeekNextContentLine(&p, p.pos, &extra)) {
            yamlFail(&p, KAV_FORMAT_ERR, extra.content, "unexpected trailing content after the document's root value");
        }
    }
    if (p.status != KAV_OK || root == nullptr) {
        KavCYaml_free(root);
        // Makes sure that a missing root is reported as a failure even if no error was recorded.
        return p.status != KAV_OK ? p.status : static_cast<kav_c_status_t>(KAV_FORMAT_ERR);
    }
    *out_root = root;
    return KAV_OK;
}

kav_c_status_t KavCYaml_parseString(const char *text, KavCYamlValue_t **out_root, char *errbuf, size_t errbufSize) {
    // Has to come before strlen, which needs a real string.
    KAV_CHECK_PARAM(text != nullptr);
    return KavCYaml_parse(text, std::strlen(text), out_root, errbuf, errbufSize);
}

// Flow text has no line break at its end, while block text ends with one. An absent value is
// written as null.
kav_c_status_t KavCYaml_stringify(const KavCYamlValue_t *value, bool flow, char **out_text) {
    KAV_CHECK_PARAM(out_text != nullptr);
    KavCStringBuilder_t *sb = KavCStringBuilder_createWithCapacity(256);
    if (sb == nullptr) return KAV_MEM_ERR;
    bool ok = true;
    if (value == nullptr) {
        ok = KavCStringBuilder_appendCStr(sb, flow ? "null" : "null\n");
    } else if (flow) {
        ok = yamlWriteFlow(sb, value);
    } else if (value->type == KAV_YAML_SEQUENCE || value->type == KAV_YAML_MAPPING) {
        ok = yamlIsEmptyCollection(value) ? KavCStringBuilder_appendCStr(sb, value->type == KAV_YAML_SEQUENCE ? "[]\n" : "{}\n")
                                         : yamlWriteBlockNode(sb, value, 0);
    } else {
        ok = yamlWriteScalar(sb, value) && KavCStringBuilder_appendChar(sb, '\n');
    }
    if (!ok) {
        // The caller's *out_text is left unwritten on this path, so it must not be used or freed.
        KavCStringBuilder_destroy(&sb);
        return KAV_MEM_ERR;
    }
    *out_text = KavCStringBuilder_detach(&sb);
    return KAV_OK;
}

KavCYamlValue_t *KavCYaml_createNull(void) { return yamlNewNode(KAV_YAML_NULL); }

KavCYamlValue_t *KavCYaml_createBool(bool value) {
    KavCYamlValue_t *v = yamlNewNode(KAV_YAML_BOOL);
    if (v != nullptr) v->as.boolean = value;
    return v;
}

KavCYamlValue_t *KavCYaml_createNumber(double value) {
    KavCYamlValue_t *v = yamlNewNode(KAV_YAML_NUMBER);
    if (v != nullptr) v->as.number = value;
    return v;
}

// A null argument gives no node at all rather than a null node, so callers cannot tell it from a
// failed allocation.
KavCYamlValue_t *KavCYaml_createString(const char *value) {
    if (value == nullptr) return nullptr;
    KavCYamlValue_t *v = yamlNewNode(KAV_YAML_STRING);
    if (v == nullptr) return nullptr;
    v->as.string = KavCString_dup(value);
    if (v->as.string == nullptr) {
        kav_mem_free(v);
        return nullptr;
    }
    return v;
}

KavCYamlValue_t *KavCYaml_createSequence(void) {
    KavCYamlValue_t *v = yamlNewNode(KAV_YAML_SEQUENCE);
    if (v == nullptr) return nullptr;
    // The vector holds pointers, so the nodes keep their addresses as the sequence grows.
    v->as.items = KavCVector_create(sizeof(KavCYamlValue_t *));
    if (v->as.items == nullptr) {
        kav_mem_free(v);
        return nullptr;
    }
    return v;
}

KavCYamlValue_t *KavCYaml_createMapping(void) {
    KavCYamlValue_t *v = yamlNewNode(KAV_YAML_MAPPING);
    if (v == nullptr) return nullptr;
    v->as.pairs = KavCVector_create(sizeof(kav_yaml_pair_t));
    if (v->as.pairs == nullptr) {
        kav_mem_free(v);
        return nullptr;
    }
    return v;
}

// Frees the whole subtree, contents first and the node last. A node belongs to one container at
// most: freeing a child on its own, or storing it in two places, would lead to a second free here.
void KavCYaml_free(KavCYamlValue_t *value) {
    if (value == nullptr) return;
    switch (value->type) {
        case KAV_YAML_STRING: kav_mem_free(value->as.string); break;
        case KAV_YAML_SEQUENCE: {
            const size_t n = KavCVector_size(value->as.items);
            for (size_t i = 0; i < n; ++i) KavCYaml_free(yamlItemAt(value->as.items, i));
            KavCVector_destroy(&value->as.items);
            break;
        }
        case KAV_YAML_MAPPING: {
            const size_t n = KavCVector_size(value->as.pairs);
            for (size_t i = 0; i < n; ++i) {
                kav_yaml_pair_t *pr = yamlPairAt(value->as.pairs, i);
                kav_mem_free(pr->key);
                KavCYaml_free(pr->value);
            }
            KavCVector_destroy(&value->as.pairs);
            break;
        }
        // Nulls, booleans and numbers keep nothing on the heap besides the node.
        default: break;
    }
    kav_mem_free(value);
}

// On success the sequence owns the item. On failure the caller still does and has to free it, as
// the parser's callers do.
kav_c_status_t KavCYaml_sequenceAppend(KavCYamlValue_t *sequence, KavCYamlValue_t *item) {
    KAV_CHECK_PARAM(sequence != nullptr && sequence->type == KAV_YAML_SEQUENCE);
    KAV_CHECK_PARAM(item != nullptr);
    return KavCVector_pushBack(sequence->as.items, &item) ? KAV_OK : KAV_MEM_ERR;
}

// Keeps keys unique by a linear search. The parser adds its pairs through yamlAddPair instead,
// which uses a key set and reports a repeated key rather than replacing its value.
kav_c_status_t KavCYaml_mappingSet(KavCYamlValue_t *mapping, const char *key, KavCYamlValue_t *item) {
    KAV_CHECK_PARAM(mapping != nullptr && mapping->type == KAV_YAML_MAPPING);
    KAV_CHECK_PARAM(key != nullptr && item != nullptr);
    const size_t n = KavCVector_size(mapping->as.pairs);
    for (size_t i = 0; i < n; ++i) {
        kav_yaml_pair_t *pr = yamlPairAt(mapping->as.pairs, i);
        if (std::strcmp(pr->key, key) == 0) {
            // Setting the item that is already stored must not free it, or the mapping would keep
            // a dangling pointer. A replaced entry keeps its key and its place in the order.
            if (pr->value != item) KavCYaml_free(pr->value);
            pr->value = item;
            return KAV_OK;
        }
    }
    kav_yaml_pair_t pr = {KavCString_dup(key), item};
    if (pr.key == nullptr) return KAV_MEM_ERR;
    if (!KavCVector_pushBack(mapping->as.pairs, &pr)) {
        // Frees the key copy alone; the item stays with the caller when the call fails.
        kav_mem_free(pr.key);
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}

// An absent value counts as null here and in KavCYaml_isNull, so the result of a failed lookup can
// be passed straight on.
KavCYamlType_t KavCYaml_getType(const KavCYamlValue_t *value) { return value != nullptr ? value->type : KAV_YAML_NULL; }
bool KavCYaml_isNull(const KavCYamlValue_t *value) { return value == nullptr || value->type == KAV_YAML_NULL; }
bool KavCYaml_isBool(const KavCYamlValue_t *value) { return value != nullptr && value->type == KAV_YAML_BOOL; }
bool KavCYaml_isNumber(const KavCYamlValue_t *value) { return value != nullptr && value->type == KAV_YAML_NUMBER; }
bool KavCYaml_isString(const KavCYamlValue_t *value) { return value != nullptr && value->type == KAV_YAML_STRING; }
bool KavCYaml_isSequence(const KavCYamlValue_t *value) { return value != nullptr && value->type == KAV_YAML_SEQUENCE; }
bool KavCYaml_isMapping(const KavCYamlValue_t *value) { return value != nullptr && value->type == KAV_YAML_MAPPING; }
// A false result may also mean that the value is absent or of another type; KavCYaml_isBool tells
// these apart. The same holds for the 0.0 from KavCYaml_getNumber.
bool KavCYaml_getBool(const KavCYamlValue_t *value) { return KavCYaml_isBool(value) && value->as.boolean; }
double KavCYaml_getNumber(const KavCYamlValue_t *value) { return KavCYaml_isNumber(value) ? value->as.number : 0.0; }
// The string still belongs to the node and is valid until the node is freed.
const char *KavCYaml_getString(const KavCYamlValue_t *value) {
    return KavCYaml_isString(value) ? value->as.string : nullptr;
}

size_t KavCYaml_getSequenceSize(const KavCYamlValue_t *value) {
    return KavCYaml_isSequence(value) ? KavCVector_size(value->as.items) : 0;
}

KavCYamlValue_t *KavCYaml_getSequenceItem(const KavCYamlValue_t *value, size_t index) {
    // The size is 0 for null and for other types, so this one comparison also protects the access
    // below.
    if (index >= KavCYaml_getSequenceSize(value)) return nullptr;
    return yamlItemAt(value->as.items, index);
}

size_t KavCYaml_getMappingSize(const KavCYamlValue_t *value) {
    return KavCYaml_isMapping(value) ? KavCVector_size(value->as.pairs) : 0;
}

// Entries are numbered in the order they were added. The key is borrowed from the mapping.
const char *KavCYaml_getMappingKey(const KavCYamlValue_t *value, size_t index) {
    if (index >= KavCYaml_getMappingSize(value)) return nullptr;
    return yamlPairAt(value->as.pairs, index)->key;
}

KavCYamlValue_t *KavCYaml_getMappingValueAt(const KavCYamlValue_t *value, size_t index) {
    if (index >= KavCYaml_getMappingSize(value)) return nullptr;
    return yamlPairAt(value->as.pairs, index)->value;
}

// Null means that the key is absent or the value is no mapping. A key that is present with a null
// value gives a node of type KAV_YAML_NULL instead.
KavCYamlValue_t *KavCYaml_getMappingItem(const KavCYamlValue_t *value, const char *key) {
    if (key == nullptr) return nullptr;
    const size_t n = KavCYaml_getMappingSize(value);
    for (size_t i = 0; i < n; ++i) {
        const kav_yaml_pair_t *pr = yamlPairAt(value->as.pairs, i);
        if (std::strcmp(pr->key, key) == 0) return pr->value;
    }
    return nullptr;
}
