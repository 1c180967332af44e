// kavCCoreLib/json/KavCJson.cpp
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/util/KavCDoubleText_internal.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Nodes

KavCJsonValue_t *newNode(KavCJsonType type) {
    KavCJsonValue_t *v = static_cast<KavCJsonValue_t *>(kav_mem_alloc(sizeof(KavCJsonValue_t)));
    if (v == nullptr) return nullptr;
    // Zeroing matters beyond tidiness: it makes a new array or object empty with null storage and
    // capacity 0, which the grow functions start from, and a new boolean false.
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    v->type = type;
    return v;
}

char *copyText(const char *s) {
    const size_t n = std::strlen(s) + 1;
    char *c = static_cast<char *>(kav_mem_alloc(n));
    if (c != nullptr) std::memcpy(c, s, n);
    return c;
}

// Room for one more item (both parallel arrays of an object grow together).
bool growArray(KavCJsonValue_t *a) {
    // Doubling from 4 (4, 8, 16) keeps the number of reallocations small when items are appended
    // one by one.
    if (a->as.array.count < a->as.array.capacity) return true;
    const size_t cap = a->as.array.capacity == 0 ? 4 : a->as.array.capacity * 2;
    // Guards the multiplication below: a wrapped product would allocate a small block for a large
    // capacity.
    if (cap > SIZE_MAX / sizeof(KavCJsonValue_t *)) return false;
    void *p = kav_mem_realloc(a->as.array.items, cap * sizeof(KavCJsonValue_t *));
    if (p == nullptr) return false;
    a->as.array.items = static_cast<KavCJsonValue_t **>(p);
    a->as.array.capacity = cap;
    return true;
}

bool growObject(KavCJsonValue_t *o) {
    if (o->as.object.count < o->as.object.capacity) return true;
    const size_t cap = o->as.object.capacity == 0 ? 4 : o->as.object.capacity * 2;
    if (cap > SIZE_MAX / sizeof(void *)) return false;
    void *k = kav_mem_realloc(o->as.object.keys, cap * sizeof(char *));
    if (k == nullptr) return false;
    // Stored at once, because realloc may have moved the block and the old pointer is then dead,
    // even if growing the values fails next.
    o->as.object.keys = static_cast<char **>(k);
    void *v = kav_mem_realloc(o->as.object.values, cap * sizeof(KavCJsonValue_t *));
    if (v == nullptr) return false;  // the larger key array is kept; capacity stays
    o->as.object.values = static_cast<KavCJsonValue_t **>(v);
    o->as.object.capacity = cap;
    return true;
}

// ---------------------------------------------------------------------------
// Parser

struct kav_json_parser_t {
    // The text need not end in a NUL; the parser stops at `length`.
    const char *data;
    size_t length;
    size_t pos;
    char *errbuf;
    size_t errbufSize;
    // Set by the first error. A failed parse is abandoned as a whole, so nothing resets it.
    bool failed;
    // Brackets and braces open at the moment, which bounds the recursion through parseValue.
    int depth;
};

void fail(kav_json_parser_t *p, const char *text, size_t offset) {
    // The first error wins: it is the closest to the cause, and later ones while unwinding must
    // not overwrite its text.
    if (p->failed) return;
    p->failed = true;
    if (p->errbuf != nullptr && p->errbufSize > 0) kav_snprintf(p->errbuf, p->errbufSize, "%s at offset %zu", text, offset);
}

// A node could not be allocated: no message, as the caller can tell memory
// ran out from a null result without one.
void failSilently(kav_json_parser_t *p) { p->failed = true; }

void failExpected(kav_json_parser_t *p, char c, size_t offset) {
    char text[64];
    kav_snprintf(text, sizeof text, "expected '%c'", c);
    fail(p, text, offset);
}

bool atEnd(const kav_json_parser_t *p) { return p->pos >= p->length; }

void skipWhitespace(kav_json_parser_t *p) {
    // Comments in both C styles are skipped along with the four JSON blanks, and the loop goes on
    // after each, so any mix of them may stand between tokens.
    while (p->pos < p->length) {
        const char c = p->data[p->pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++p->pos;
            continue;
        }
        // A slash that opens no comment is left in place for the caller to reject as an unexpected
        // character.
        if (c != '/' || p->pos + 1 >= p->length) return;
        const char next = p->data[p->pos + 1];
        if (next == '/') {
            size_t i = p->pos + 2;
            while (i < p->length && p->data[i] != '\n') ++i;
            // A line comment may also be closed by the end of the text.
            p->pos = i < p->length ? i + 1 : p->length;
        } else if (next == '*') {
            size_t i = p->pos + 2;
            while (i + 1 < p->length && !(p->data[i] == '*' && p->data[i + 1] == '/')) ++i;
            if (i + 1 < p->length) {
                p->pos = i + 2;
            } else {
                // Unclosed: stop on the last byte and let it be judged as
                // ordinary text.
                p->pos = p->length - 1;
                const char last = p->data[p->pos];
                if (last == ' ' || last == '\t' || last == '\n' || last == '\r') ++p->pos;
                return;
            }
        } else {
            return;
        }
    }
}

// Growing text for strings with escapes. The append helpers share its three fields, so len never
// exceeds cap, and data must be freed by the caller on every failure.
struct TextBuf {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
};

bool appendRun(TextBuf *b, const char *src, size_t n) {
    if (n == 0) return true;
    // Written as a subtraction so that it cannot overflow; len + n is only formed after the next
    // check.
    if (n > b->cap - b->len || b->data == nullptr) {
        if (n > SIZE_MAX - b->len) return false;
        const size_t cap = kav_bytebuf_grown_capacity(b->cap, b->len + n, SIZE_MAX);
        void *p = kav_mem_realloc(b->data, cap);
        // The old block stays in b->data, so the caller's cleanup still finds it.
        if (p == nullptr) return false;
        b->data = static_cast<char *>(p);
        b->cap = cap;
    }
    std::memcpy(b->data + b->len, src, n);
    b->len += n;
    return true;
}

// Returns 0 to 15, or -1 for a byte that is no hexadecimal digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p->pos; on failure *badAt is the offset just
// past the offending byte (or the text's length).
bool readHex4(kav_json_parser_t *p, uint32_t *out, size_t *badAt) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (atEnd(p)) {
            *badAt = p->length;
            return false;
        }
        const int d = hexValue(p->data[p->pos]);
        // Moves past the byte before judging it, which is why the reported offset lies one behind
        // the bad digit.
        ++p->pos;
        if (d < 0) {
            *badAt = p->pos;
            return false;
        }
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0xE9.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// After the backslash and the u.
bool parseUnicodeEscape(kav_json_parser_t *p, TextBuf *b) {
    uint32_t cp = 0;
    size_t badAt = 0;
    if (!readHex4(p, &cp, &badAt)) {
        fail(p, "invalid \\u escape", badAt);
        return false;
    }
    // A NUL inside a value would silently cut it short for every reader of
    // the NUL-terminated string; refuse it where it enters.
    if (cp == 0) {
        fail(p, "invalid \\u escape", p->pos);
        return false;
    }
    // A low surrogate can only be the second half of a pair, so one standing first is an error.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        fail(p, "invalid surrogate pair", p->pos);
        return false;
    }
    // A high surrogate must be followed directly by a second escape holding its low half.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // pos never exceeds length here, so the subtraction cannot wrap.
        if (p->length - p->pos < 2 || p->data[p->pos] != '\\' || p->data[p->pos + 1] != 'u') {
            fail(p, "invalid surrogate pair", p->pos);
            return false;
        }
        p->pos += 2;
        uint32_t low = 0;
        if (!readHex4(p, &low, &badAt)) {
            fail(p, "invalid surrogate pair", badAt);
            return false;
        }
        if (low < 0xDC00 || low > 0xDFFF) {
            fail(p, "invalid surrogate pair", p->pos);
            return false;
        }
        cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
    }
    if (!kav_json_append_utf8(&b->data, &b->len, &b->cap, cp)) {
        fail(p, "out of memory", p->pos);
        return false;
    }
    return true;
}

// After the opening quote; returns the string (NUL-terminated) or null.
char *parseRawString(kav_json_parser_t *p) {
    // Most strings hold no escape: those are copied once, at their size.
    size_t end = p->pos;
    while (end < p->length && p->data[end] != '"' && p->data[end] != '\\' && p->data[end] != '\0') ++end;
    // If the scan stopped at anything but the closing quote, pos has not moved and the slower loop
    // below starts again from the beginning of the string.
    if (end < p->length && p->data[end] == '"') {
        const size_t n = end - p->pos;
        if (!kav_utf8_validate(p->data + p->pos, n)) {
            // Moves behind the closing quote first, so the error offset points past the string and
            // not at the bad byte.
            p->pos = end + 1;
            fail(p, "invalid UTF-8 in string", p->pos);
            return nullptr;
        }
        char *s = static_cast<char *>(kav_mem_alloc(n + 1));
        if (s == nullptr) {
            fail(p, "out of memory", p->pos);
            return nullptr;
        }
        std::memcpy(s, p->data + p->pos, n);
        s[n] = '\0';
        p->pos = end + 1;
        return s;
    }
    TextBuf b;
    for (;;) {
        // Plain bytes go over in runs.
        size_t run = p->pos;
        while (run < p->length && p->data[run] != '"' && p->data[run] != '\\' && p->data[run] != '\0') ++run;
        if (!appendRun(&b, p->data + p->pos, run - p->pos)) {
            fail(p, "out of memory", p->pos);
            kav_mem_free(b.data);
            return nullptr;
        }
        // The run ended at a quote, a backslash, a NUL or the end of the text. The end and the NUL
        // are dealt with first, so only the quote and the backslash remain below.
        p->pos = run;
        if (atEnd(p)) {
            fail(p, "unterminated string", p->length);
            kav_mem_free(b.data);
            return nullptr;
        }
        // Other control characters are taken as they are; a raw NUL would cut
        // the value short like the \u0000 escape.
        if (p->data[p->pos] == '\0') {
            fail(p, "unexpected character", p->pos);
            kav_mem_free(b.data);
            return nullptr;
        }
        const char c = p->data[p->pos++];
        if (c == '"') break;
        // A backslash.
        if (atEnd(p)) {
            fail(p, "invalid escape sequence", p->pos);
            kav_mem_free(b.data);
            return nullptr;
        }
        const char esc = p->data[p->pos++];
        char out = 0;
        switch (esc) {
            case '"': out = '"'; break;
            case '\\': out = '\\'; break;
            case '/': out = '/'; break;
            case 'b': out = '\b'; break;
            case 'f': out = '\f'; break;
            case 'n': out = '\n'; break;
            case 'r': out = '\r'; break;
            case 't': out = '\t'; break;
            case 'u':
                if (!parseUnicodeEscape(p, &b)) {
                    kav_mem_free(b.data);
                    return nullptr;
                }
                // The escape has already appended its one to four bytes, so the single-byte append
                // below must be skipped.
                continue;
            default:
                fail(p, "invalid escape sequence", p->pos);
                kav_mem_free(b.data);
                return nullptr;
        }
        if (!kav_json_append_byte(&b.data, &b.len, &b.cap, out)) {
            fail(p, "out of memory", p->pos);
            kav_mem_free(b.data);
            return nullptr;
        }
    }
    // Validated as a whole after joining, so a multi-byte character broken off by an escape is
    // caught. This path has met at least one escape, so b.data is not null; an empty string takes
    // the fast path above.
    if (!kav_utf8_validate(b.data, b.len)) {
        fail(p, "invalid UTF-8 in string", p->pos);
        kav_mem_free(b.data);
        return nullptr;
    }
    // Added after the validation and not part of the text; the buffer itself becomes the result,
    // with no further copy.
    if (!kav_json_append_byte(&b.data, &b.len, &b.cap, '\0')) {
        fail(p, "out of memory", p->pos);
        kav_mem_free(b.data);
        return nullptr;
    }
    return b.data;
}

KavCJsonValue_t *parseValue(kav_json_parser_t *p);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// First walks the JSON number grammar to find where the number ends, then converts just that
// stretch. pos moves only on success, and the error offset is where the grammar broke: "1.x" fails
// at offset 2.
KavCJsonValue_t *parseNumber(kav_json_parser_t *p) {
    const size_t start = p->pos;
    size_t i = start;
    const size_t n = p->length;
    const char *d = p->data;
    if (i < n && d[i] == '-') ++i;
    // A leading zero stands alone. For "012" the number ends after the 0, and the caller then
    // rejects the 1 as unexpected text.
    if (i < n && d[i] == '0') {
        ++i;
    } else if (i < n && d[i] >= '1' && d[i] <= '9') {
        while (i < n && isDigit(d[i])) ++i;
    } else {
        fail(p, "invalid number", i);
        return nullptr;
    }
    if (i < n && d[i] == '.') {
        ++i;
        // At least one digit must follow the point, so "1." is refused although many C parsers
        // take it.
        if (i >= n || !isDigit(d[i])) {
            fail(p, "invalid number", i);
            return nullptr;
        }
        while (i < n && isDigit(d[i])) ++i;
    }
    if (i < n && (d[i] == 'e' || d[i] == 'E')) {
        ++i;
        if (i < n && (d[i] == '+' || d[i] == '-')) ++i;
        // The exponent also needs a digit after its optional sign: "1e+" is refused.
        if (i >= n || !isDigit(d[i])) {
            fail(p, "invalid number", i);
            return nullptr;
        }
        while (i < n && isDigit(d[i])) ++i;
    }
    double value = 0.0;
    // Gets the length explicitly, as the number may be the last thing in a text without a NUL.
    if (!kav_double_parse(d + start, i - start, &value)) {
        fail(p, "invalid number", i);
        return nullptr;
    }
    p->pos = i;
    KavCJsonValue_t *v = newNode(KAV_JSON_NUMBER);
    if (v == nullptr) {
        failSilently(p);
        return nullptr;
    }
    v->as.number = value;
    return v;
}

// Entered on the opening bracket or brace.
bool enterLevel(kav_json_parser_t *p) {
    // parseValue, parseArray and parseObject call each other, so without this limit deeply nested
    // input would exhaust the stack. Only containers count.
    if (p->depth >= KAV_JSON_MAX_DEPTH) {
        fail(p, "nesting too deep", p->pos);
        return false;
    }
    ++p->depth;
    return true;
}

KavCJsonValue_t *parseArray(kav_json_parser_t *p) {
    // The level is given back only on the two successful returns; after a failure the count no
    // longer matters, because the whole parse stops.
    if (!enterLevel(p)) return nullptr;
    ++p->pos;
    KavCJsonValue_t *arr = newNode(KAV_JSON_ARRAY);
    if (arr == nullptr) {
        failSilently(p);
        return nullptr;
    }
    skipWhitespace(p);
    // Only an empty array may close here. After a comma the loop expects a value, so "[1,]" fails
    // in parseValue at the bracket.
    if (!atEnd(p) && p->data[p->pos] == ']') {
        ++p->pos;
        --p->depth;
        return arr;
    }
    for (;;) {
        KavCJsonValue_t *item = parseValue(p);
        // The error is already recorded by whoever failed, so the partial array is simply released
        // below.
        if (item == nullptr) break;
        if (!growArray(arr)) {
            // Until it is stored, the item belongs to this function, and freeing the array would
            // not reach it.
            KavCJson_free(item);
            fail(p, "out of memory", p->pos);
            break;
        }
        // From here on the array owns the item.
        arr->as.array.items[arr->as.array.count++] = item;
        skipWhitespace(p);
        if (!atEnd(p) && p->data[p->pos] == ',') {
            ++p->pos;
            skipWhitespace(p);
            continue;
        }
        if (!atEnd(p) && p->data[p->pos] == ']') {
            ++p->pos;
            --p->depth;
            return arr;
        }
        // Anything but a comma or the closing bracket ends up here, including the end of the text.
        failExpected(p, ']', p->pos);
        break;
    }
    KavCJson_free(arr);
    return nullptr;
}

KavCJsonValue_t *parseObject(kav_json_parser_t *p) {
    if (!enterLevel(p)) return nullptr;
    ++p->pos;
    KavCJsonValue_t *obj = newNode(KAV_JSON_OBJECT);
    if (obj == nullptr) {
        failSilently(p);
        return nullptr;
    }
    skipWhitespace(p);
    if (!atEnd(p) && p->data[p->pos] == '}') {
        ++p->pos;
        --p->depth;
        return obj;
    }
    for (;;) {
        // Also the place where a trailing comma fails: in {"a":1,} the brace stands where a key is
        // needed.
        if (atEnd(p) || p->data[p->pos] != '"') {
            fail(p, "expected object key", p->pos);
            break;
        }
        ++p->pos;
        // parseRawString expects pos behind the opening quote and leaves it behind the closing
        // one.
        char *key = parseRawString(p);
        if (key == nullptr) break;
        skipWhitespace(p);
        if (atEnd(p) || p->data[p->pos] != ':') {
            // The key is not in the object yet, so each exit up to the store has to free it.
            kav_mem_free(key);
            failExpected(p, ':', p->pos);
            break;
        }
        ++p->pos;
        skipWhitespace(p);
        KavCJsonValue_t *value = parseValue(p);
        if (value == nullptr) {
            kav_mem_free(key);
            break;
        }
        if (!growObject(obj)) {
            kav_mem_free(key);
            KavCJson_free(value);
            fail(p, "out of memory", p->pos);
            break;
        }
        obj->as.object.keys[obj->as.object.count] = key;
        obj->as.object.values[obj->as.object.count] = value;
        // Counted only after both halves are stored, so KavCJson_free never meets half a pair.
        // Repeated keys are not merged: {"a":1,"a":2} keeps two entries, and a lookup by key finds
        // the first.
        ++obj->as.object.count;
        skipWhitespace(p);
        if (!atEnd(p) && p->data[p->pos] == ',') {
            ++p->pos;
            skipWhitespace(p);
            continue;
        }
        if (!atEnd(p) && p->data[p->pos] == '}') {
            ++p->pos;
            --p->depth;
            return obj;
        }
        failExpected(p, '}', p->pos);
        break;
    }
    KavCJson_free(obj);
    return nullptr;
}

bool matchWord(const kav_json_parser_t *p, const char *word, size_t len) {
    // Compares only the word's own bytes. In "nullx" the word matches, and the x is then refused
    // by whatever reads on after the value.
    return p->length - p->pos >= len && std::memcmp(p->data + p->pos, word, len) == 0;
}

KavCJsonValue_t *parseValue(kav_json_parser_t *p) {
    skipWhitespace(p);
    if (atEnd(p)) {
        fail(p, "unexpected character", p->length);
        return nullptr;
    }
    // The first byte alone decides the kind of value, so no branch has to be undone.
    const char c = p->data[p->pos];
    if (c == '"') {
        ++p->pos;
        char *s = parseRawString(p);
        if (s == nullptr) return nullptr;
        KavCJsonValue_t *v = newNode(KAV_JSON_STRING);
        if (v == nullptr) {
            // The text has no owner until it is put into a node.
            kav_mem_free(s);
            failSilently(p);
            return nullptr;
        }
        v->as.string = s;
        return v;
    }
    if (c == '-' || isDigit(c)) return parseNumber(p);
    if (c == '[') return parseArray(p);
    if (c == '{') return parseObject(p);
    KavCJsonValue_t *v = nullptr;
    if (matchWord(p, "true", 4)) {
        v = newNode(KAV_JSON_BOOL);
        if (v != nullptr) v->as.boolean = true;
        p->pos += 4;
    } else if (matchWord(p, "false", 5)) {
        // The zeroed node already holds false.
        v = newNode(KAV_JSON_BOOL);
        p->pos += 5;
    } else if (matchWord(p, "null", 4)) {
        v = newNode(KAV_JSON_NULL);
        p->pos += 4;
    } else {
        fail(p, "unexpected character", p->pos);
        return nullptr;
    }
    // Covers the three words together; pos has moved by then, which does no harm in a parse that
    // is given up.
    if (v == nullptr) failSilently(p);
    return v;
}

// ---------------------------------------------------------------------------
// Writer

struct kav_json_writer_t {
    // The one piece of state behind the sink in KavCJson_stringify, reached through the untyped
    // ctx.
    KavCByteBuffer_t text;  // kept NUL-terminated after every append
};

bool writerAppend(void *ctx, const char *data, size_t len) {
    KavCByteBuffer_t *b = &static_cast<kav_json_writer_t *>(ctx)->text;
    // Asks for one byte more than the data to hold the NUL; the first test keeps that sum from
    // wrapping to 0.
    if (len == SIZE_MAX || !kav_bytebuf_reserve(b, len + 1)) return false;
    kav_bytebuf_append(b, data, len);
    // The NUL lies behind len and is not counted, so the next append overwrites it.
    b->data[b->len] = '\0';
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

KavCJsonValue_t *KavCJson_parse(const char *text, size_t length, char *errbuf, size_t errbufSize) {
    // Cleared before anything else, so that after a null result an empty buffer means a node could
    // not be allocated.
    if (errbuf != nullptr && errbufSize > 0) errbuf[0] = '\0';
    // The fields are filled by position: text, length, position, message buffer and its size, not
    // failed, depth 0.
    kav_json_parser_t p{text, length, 0, errbuf, errbufSize, false, 0};
    if (text == nullptr) {
        if (errbuf != nullptr && errbufSize > 0) kav_snprintf(errbuf, errbufSize, "NULL input");
        return nullptr;
    }
    KavCJsonValue_t *root = parseValue(&p);
    if (root == nullptr) return nullptr;
    // Blanks and comments may follow the document, but a second value may not: "1 2" fails at
    // offset 2.
    skipWhitespace(&p);
    if (!atEnd(&p)) {
        fail(&p, "trailing data after JSON document", p.pos);
        // The root was complete, yet the result is null, so it must be released here.
        KavCJson_free(root);
        return nullptr;
    }
    return root;
}

KavCJsonValue_t *KavCJson_parseString(const char *text, char *errbuf, size_t errbufSize) {
    // Handled apart because strlen must not see a null; the call still produces the "NULL input"
    // message.
    if (text == nullptr) return KavCJson_parse(nullptr, 0, errbuf, errbufSize);
    return KavCJson_parse(text, std::strlen(text), errbuf, errbufSize);
}

// Frees the whole tree below the value, children before the arrays that hold them, and those
// before the node. A value must therefore sit in one container at most. The recursion is as deep
// as the tree, which is bounded for parsed documents but not for trees built by hand.
void KavCJson_free(KavCJsonValue_t *value) {
    if (value == nullptr) return;
    switch (value->type) {
        case KAV_JSON_STRING:
            kav_mem_free(value->as.string);
            break;
        case KAV_JSON_ARRAY:
            for (size_t i = 0; i < value->as.array.count; ++i) KavCJson_free(value->as.array.items[i]);
            kav_mem_free(value->as.array.items);
            break;
        case KAV_JSON_OBJECT:
            for (size_t i = 0; i < value->as.object.count; ++i) {
                kav_mem_free(value->as.object.keys[i]);
                KavCJson_free(value->as.object.values[i]);
            }
            kav_mem_free(value->as.object.keys);
            kav_mem_free(value->as.object.values);
            break;
        // Null, boolean and number own nothing besides the node.
        default:
            break;
    }
    kav_mem_free(value);
}

// ---------------------------------------------------------------------------
// Accessors

KavCJsonType KavCJson_getType(const KavCJsonValue_t *v) { return v != nullptr ? v->type : KAV_JSON_NULL; }
// A null pointer counts as JSON null, so the result of a failed lookup can be tested without a
// separate check.
bool KavCJson_isNull(const KavCJsonValue_t *v) { return v == nullptr || v->type == KAV_JSON_NULL; }
bool KavCJson_isBool(const KavCJsonValue_t *v) { return v != nullptr && v->type == KAV_JSON_BOOL; }
bool KavCJson_isNumber(const KavCJsonValue_t *v) { return v != nullptr && v->type == KAV_JSON_NUMBER; }
bool KavCJson_isString(const KavCJsonValue_t *v) { return v != nullptr && v->type == KAV_JSON_STRING; }
bool KavCJson_isArray(const KavCJsonValue_t *v) { return v != nullptr && v->type == KAV_JSON_ARRAY; }
bool KavCJson_isObject(const KavCJsonValue_t *v) { return v != nullptr && v->type == KAV_JSON_OBJECT; }
// The getters never convert: a wrong type or a null pointer gives false, 0.0, null or size 0. To
// tell a stored false or 0 from a mismatch, ask for the type first.
bool KavCJson_getBool(const KavCJsonValue_t *v) { return KavCJson_isBool(v) && v->as.boolean; }
double KavCJson_getNumber(const KavCJsonValue_t *v) { return KavCJson_isNumber(v) ? v->as.number : 0.0; }
// The text still belongs to the node and dies with it.
const char *KavCJson_getString(const KavCJsonValue_t *v) { return KavCJson_isString(v) ? v->as.string : nullptr; }
size_t KavCJson_getArraySize(const KavCJsonValue_t *v) { return KavCJson_isArray(v) ? v->as.array.count : 0; }

KavCJsonValue_t *KavCJson_getArrayItem(const KavCJsonValue_t *v, size_t index) {
    if (!KavCJson_isArray(v) || index >= v->as.array.count) return nullptr;
    // The item is lent and not handed over; the array goes on owning it.
    return v->as.array.items[index];
}

size_t KavCJson_getObjectSize(const KavCJsonValue_t *v) { return KavCJson_isObject(v) ? v->as.object.count : 0; }

// Together with the value at the same index this walks an object in insertion order. Removing an
// entry moves the later ones down by one.
const char *KavCJson_getObjectKey(const KavCJsonValue_t *v, size_t index) {
    if (!KavCJson_isObject(v) || index >= v->as.object.count) return nullptr;
    return v->as.object.keys[index];
}

KavCJsonValue_t *KavCJson_getObjectValueAt(const KavCJsonValue_t *v, size_t index) {
    if (!KavCJson_isObject(v) || index >= v->as.object.count) return nullptr;
    return v->as.object.values[index];
}

KavCJsonValue_t *KavCJson_getObjectItem(const KavCJsonValue_t *v, const char *key) {
    if (!KavCJson_isObject(v) || key == nullptr) return nullptr;
    // A linear search, comparing case-sensitively; the first of several equal keys wins.
    for (size_t i = 0; i < v->as.object.count; ++i) {
        if (std::strcmp(v->as.object.keys[i], key) == 0) return v->as.object.values[i];
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Creation and editing

KavCJsonValue_t *KavCJson_createNull(void) { return newNode(KAV_JSON_NULL); }

KavCJsonValue_t *KavCJson_createBool(bool value) {
    KavCJsonValue_t *v = newNode(KAV_JSON_BOOL);
    if (v != nullptr) v->as.boolean = value;
    return v;
}

KavCJsonValue_t *KavCJson_createNumber(double value) {
    KavCJsonValue_t *v = newNode(KAV_JSON_NUMBER);
    if (v != nullptr) v->as.number = value;
    return v;
}

KavCJsonValue_t *KavCJson_createString(const char *value) {
    if (value == nullptr) return nullptr;
    // Copied before the node is made, so the caller keeps its own text and a string node never
    // exists without one.
    char *copy = copyText(value);
    if (copy == nullptr) return nullptr;
    KavCJsonValue_t *v = newNode(KAV_JSON_STRING);
    if (v == nullptr) {
        kav_mem_free(copy);
        return nullptr;
    }
    v->as.string = copy;
    return v;
}

KavCJsonValue_t *KavCJson_createArray(void) { return newNode(KAV_JSON_ARRAY); }
KavCJsonValue_t *KavCJson_createObject(void) { return newNode(KAV_JSON_OBJECT); }

// On success the array owns the item. On false nothing has changed and the item is still the
// caller's to free.
bool KavCJson_arrayAppend(KavCJsonValue_t *array, KavCJsonValue_t *item) {
    if (!KavCJson_isArray(array) || item == nullptr || !growArray(array)) return false;
    array->as.array.items[array->as.array.count++] = item;
    return true;
}

// Replaces the value of an existing key in place, keeping its position, or adds a new pair at the
// end. The key is copied and the item is taken over; on false the item stays with the caller.
bool KavCJson_objectSet(KavCJsonValue_t *object, const char *key, KavCJsonValue_t *item) {
    if (!KavCJson_isObject(object) || key == nullptr || item == nullptr) return false;
    for (size_t i = 0; i < object->as.object.count; ++i) {
        if (std::strcmp(object->as.object.keys[i], key) == 0) {
            // The replaced value is freed, so pointers obtained earlier from a getter for this key
            // are no longer valid.
            KavCJson_free(object->as.object.values[i]);
            object->as.object.values[i] = item;
            return true;
        }
    }
    char *copy = copyText(key);
    if (copy == nullptr) return false;
    // Growing comes last among the steps that can fail, and count is untouched until then, so a
    // failure leaves the object's contents as they were.
    if (!growObject(object)) {
        kav_mem_free(copy);
        return false;
    }
    object->as.object.keys[object->as.object.count] = copy;
    object->as.object.values[object->as.object.count] = item;
    ++object->as.object.count;
    return true;
}

bool KavCJson_objectRemove(KavCJsonValue_t *object, const char *key) {
    // The result answers whether the key can be considered gone, so a missing key or a value that
    // is no object also gives true.
    if (!KavCJson_isObject(object) || key == nullptr) return true;
    size_t n = object->as.object.count;
    for (size_t i = 0; i < n; ++i) {
        if (std::strcmp(object->as.object.keys[i], key) != 0) continue;
        kav_mem_free(object->as.object.keys[i]);
        KavCJson_free(object->as.object.values[i]);
        // Both arrays must close the gap alike, since a key and its value are tied only by their
        // index. Removing i = 1 of 4 entries moves 2; removing the last moves 0 bytes.
        std::memmove(&object->as.object.keys[i], &object->as.object.keys[i + 1], (n - i - 1) * sizeof(char *));
        std::memmove(&object->as.object.values[i], &object->as.object.values[i + 1],
                     (n - i - 1) * sizeof(KavCJsonValue_t *));
        object->as.object.count = n - 1;
        // Stops at the first match, which also matters because n and i no longer fit the shortened
        // arrays.
        break;
    }
    return true;
}

bool KavCJson_arrayRemove(KavCJsonValue_t *array, size_t index) {
    // An index past the end is no error: there is nothing to remove.
    if (!KavCJson_isArray(array) || index >= array->as.array.count) return true;
    const size_t n = array->as.array.count;
    KavCJson_free(array->as.array.items[index]);
    // The later items keep their order and move down by one, so a loop that removes while counting
    // upwards must not advance after a removal. The capacity is kept for later appends.
    std::memmove(&array->as.array.items[index], &array->as.array.items[index + 1],
                 (n - index - 1) * sizeof(KavCJsonValue_t *));
    array->as.array.count = n - 1;
    return true;
}

// ---------------------------------------------------------------------------
// Writing

bool kav_json_sink_append(kav_json_sink_t *sink, const char *data, size_t len) {
    // Once an append has failed, all later ones are refused too, so the output never has a hole in
    // the middle.
    if (sink == nullptr || sink->failed) return false;
    // Empty pieces do not reach the callback.
    if (len == 0) return true;
    if (!sink->append(sink->ctx, data, len)) {
        sink->failed = true;
        return false;
    }
    return true;
}

bool kav_json_sink_append_str(kav_json_sink_t *sink, const char *str) {
    return kav_json_sink_append(sink, str, std::strlen(str));
}

bool kav_json_sink_append_char(kav_json_sink_t *sink, char c) { return kav_json_sink_append(sink, &c, 1); }

bool kav_json_write_indent(kav_json_sink_t *sink, bool pretty, int depth) {
    // Compact output writes nothing here but still reports an earlier failure, so callers can test
    // one result in both modes.
    if (!pretty) return sink != nullptr && !sink->failed;
    if (!kav_json_sink_append_char(sink, '\n')) return false;
    static const char kSpaces[] = "                                ";  // 32
    size_t n = depth > 0 ? static_cast<size_t>(depth) * 2 : 0;
    while (n > 0) {
        // Two spaces per level, written in pieces of up to 32: depth 20 needs 40 and goes as 32 +
        // 8.
        const size_t step = n < 32 ? n : 32;
        if (!kav_json_sink_append(sink, kSpaces, step)) return false;
        n -= step;
    }
    return true;
}

bool kav_json_write_number(kav_json_sink_t *sink, double value) {
    char buf[32];
    // JSON has no notation for NaN or infinity, so 0 is written and the document stays parseable,
    // at the price of the value.
    if (std::isnan(value) || std::isinf(value)) return kav_json_sink_append_char(sink, '0');
    // Range first: only then may the value be turned into an integer.
    if (std::fabs(value) < 9007199254740992.0 && std::trunc(value) == value) {
        // Whole numbers below 2^53 in size are written without a point or exponent: 3.0 becomes 3.
        // Minus zero loses its sign here. Converting a double outside the range of long long would
        // be undefined, hence the order of the tests above.
        const long long i = static_cast<long long>(value);
        const int n = kav_snprintf(buf, sizeof buf, "%lld", i);
        return n > 0 && kav_json_sink_append(sink, buf, static_cast<size_t>(n));
    }
    // Fractions and large values go here, such as 2.5 or 1e300.
    const size_t n = kav_double_format_exact(value, buf, sizeof buf);
    return n > 0 && kav_json_sink_append(sink, buf, n);
}

bool kav_json_write_string_escaped(kav_json_sink_t *sink, const char *str) {
    if (!kav_json_sink_append_char(sink, '"')) return false;
    const char *run = str;
    const char *p = str;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes of 0x80 and above pass unchanged, so UTF-8 text is not escaped. The cast to
        // unsigned above is needed for this: as signed values they would be below 0x20.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Writes the plain stretch before the special byte in one piece. For a"b that is a, then
        // the escape, then b when the NUL is reached.
        if (!kav_json_sink_append(sink, run, static_cast<size_t>(p - run))) return false;
        // Tested after the flush, or the last run would be lost.
        if (c == 0) break;
        char esc[8];
        size_t n = 2;
        esc[0] = '\\';
        switch (c) {
            case '"': esc[1] = '"'; break;
            case '\\': esc[1] = '\\'; break;
            case '\b': esc[1] = 'b'; break;
            case '\t': esc[1] = 't'; break;
            case '\n': esc[1] = 'n'; break;
            case '\f': esc[1] = 'f'; break;
            case '\r': esc[1] = 'r'; break;
            default: n = static_cast<size_t>(kav_snprintf(esc, sizeof esc, "\\u%04x", c)); break;
        }
        if (!kav_json_sink_append(sink, esc, n)) return false;
        run = p + 1;
    }
    return kav_json_sink_append_char(sink, '"');
}

// Walks the tree depth first, and stops at the first failed append. `depth` is the level of the
// line the value starts on; it affects only the indentation and does not limit the recursion.
bool kav_json_write_value(kav_json_sink_t *sink, const KavCJsonValue_t *value, bool pretty, int depth) {
    if (value == nullptr) return kav_json_sink_append_str(sink, "null");
    switch (value->type) {
        case KAV_JSON_NULL:
            return kav_json_sink_append_str(sink, "null");
        case KAV_JSON_BOOL:
            return kav_json_sink_append_str(sink, value->as.boolean ? "true" : "false");
        case KAV_JSON_NUMBER:
            return kav_json_write_number(sink, value->as.number);
        case KAV_JSON_STRING:
            return kav_json_write_string_escaped(sink, value->as.string);
        case KAV_JSON_ARRAY: {
            // Empty containers stay on one line even in pretty mode.
            if (value->as.array.count == 0) return kav_json_sink_append_str(sink, "[]");
            if (!kav_json_sink_append_char(sink, '[')) return false;
            for (size_t i = 0; i < value->as.array.count; ++i) {
                if (i > 0 && !kav_json_sink_append_char(sink, ',')) return false;
                // Each item starts a new line one level deeper, after the comma, so no comma
                // follows the last one.
                if (!kav_json_write_indent(sink, pretty, depth + 1)) return false;
                if (!kav_json_write_value(sink, value->as.array.items[i], pretty, depth + 1)) return false;
            }
            // Back at the container's own level, so the closing bracket lines up with the line
            // that opened it.
            return kav_json_write_indent(sink, pretty, depth) && kav_json_sink_append_char(sink, ']');
        }
        case KAV_JSON_OBJECT: {
            if (value->as.object.count == 0) return kav_json_sink_append_str(sink, "{}");
            if (!kav_json_sink_append_char(sink, '{')) return false;
            for (size_t i = 0; i < value->as.object.count; ++i) {
                if (i > 0 && !kav_json_sink_append_char(sink, ',')) return false;
                if (!kav_json_write_indent(sink, pretty, depth + 1)) return false;
                // Keys get the same escaping as string values, so a quote inside a key cannot end
                // it early.
                if (!kav_json_write_string_escaped(sink, value->as.object.keys[i])) return false;
                if (!kav_json_sink_append_char(sink, ':')) return false;
                if (pretty && !kav_json_sink_append_char(sink, ' ')) return false;
                if (!kav_json_write_value(sink, value->as.object.values[i], pretty, depth + 1)) return false;
            }
            return kav_json_write_indent(sink, pretty, depth) && kav_json_sink_append_char(sink, '}');
        }
    }
    return false;  // not one of the six types
}

char *KavCJson_stringify(const KavCJsonValue_t *value, bool pretty) {
    kav_json_writer_t w;
    kav_bytebuf_init(&w.text, 0);
    kav_json_sink_t sink{writerAppend, &w, false};
    // Nothing is returned in part: on any failure the text written so far is released and the
    // result is null.
    if (!kav_json_write_value(&sink, value, pretty, 0) || w.text.data == nullptr) {
        kav_bytebuf_free(&w.text);
        return nullptr;
    }
    // writerAppend has kept the text NUL-terminated, so the buffer can be handed over as a C
    // string without a copy.
    return reinterpret_cast<char *>(kav_bytebuf_take(&w.text, nullptr));
}

bool kav_json_append_byte(char **buf, size_t *len, size_t *cap, char byte) {
    // Grows only when full. The three pointers are the caller's own fields and are updated
    // together; on failure none of them changes, so the caller can still free the buffer.
    if (*len == *cap) {
        if (*len == SIZE_MAX) return false;
        const size_t grown = kav_bytebuf_grown_capacity(*cap, *len + 1, SIZE_MAX);
        void *p = kav_mem_realloc(*buf, grown);
        if (p == nullptr) return false;
        *buf = static_cast<char *>(p);
        *cap = grown;
    }
    (*buf)[(*len)++] = byte;
    return true;
}

bool kav_json_append_utf8(char **buf, size_t *len, size_t *cap, unsigned codepoint) {
    char enc[4];
    const size_t n = kav_utf8_encode(codepoint, enc);
    // The encoder returned no bytes for this code point, so there is nothing to append.
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        // A failure midway leaves part of the character in the buffer, so the caller has to
        // discard the text and not go on with it; parseRawString frees it.
        if (!kav_json_append_byte(buf, len, cap, enc[i])) return false;
    }
    return true;
}
