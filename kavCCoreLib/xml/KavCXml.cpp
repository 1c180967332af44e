// kavCCoreLib/xml/KavCXml.cpp
#include "kavCCoreLib/xml/KavCXml.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/collection/KavCKeySet_internal.h"
#include "kavCCoreLib/collection/KavCVector.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool xmlIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool xmlIsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only ASCII letters pass, so a name holding any byte of a multi-byte UTF-8 character is cut off
// or refused. The parser and KavCXml_isValidName share these tests and so agree on what a name is.
bool xmlIsNameStart(char c) { return xmlIsAlpha(c) || c == '_' || c == ':'; }
bool xmlIsNameChar(char c) {
    return xmlIsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

char *xmlDupRange(const char *s, size_t len) {
    // len + 1 would wrap to 0 here, and the copy would then run past the allocation.
    if (len == SIZE_MAX) return nullptr;
    char *copy = static_cast<char *>(kav_mem_alloc(len + 1));
    if (copy == nullptr) return nullptr;
    if (len != 0) std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

// ---------------------------------------------------------------- parser

void xmlFail(kav_xml_parser_t *p, kav_c_status_t status, const char *fmt, ...) KAV_LOG_PRINTF(3, 4);

// Only the first failure is recorded: once the status is set, later calls return at once, so an
// outer level cannot replace the message of the inner one that found the fault. The offset comes
// from p->pos, so a caller that wants to point somewhere else must move the position before
// calling.
void xmlFail(kav_xml_parser_t *p, kav_c_status_t status, const char *fmt, ...) {
    if (p->status != KAV_OK) return;
    p->status = status;
    if (p->errbuf == nullptr || p->errbufSize == 0) return;
    va_list va;
    va_start(va, fmt);
    const int n = std::vsnprintf(p->errbuf, p->errbufSize, fmt, va);
    va_end(va);
    // vsnprintf returns the length the whole message would have had. The offset is added only when
    // the message fitted, starting at its terminating NUL.
    if (n >= 0 && static_cast<size_t>(n) < p->errbufSize) {
        kav_snprintf(p->errbuf + n, p->errbufSize - static_cast<size_t>(n), " at offset %zu", p->pos);
    }
}

bool xmlStartsWith(const kav_xml_parser_t *p, const char *lit) {
    const size_t n = std::strlen(lit);
    // The position never passes the length, so the subtraction cannot wrap. Comparing against the
    // bytes that remain also keeps memcmp inside the text.
    return n <= p->length - p->pos && std::memcmp(p->data + p->pos, lit, n) == 0;
}

void xmlSkipSpace(kav_xml_parser_t *p) {
    while (p->pos < p->length && xmlIsSpace(p->data[p->pos])) ++p->pos;
}

// Moves past the first occurrence of `end` at or after the position, or to
// the end of the text when there is none.
void xmlSkipPast(kav_xml_parser_t *p, const char *end) {
    const size_t n = std::strlen(end);
    while (p->pos < p->length) {
        if (n <= p->length - p->pos && std::memcmp(p->data + p->pos, end, n) == 0) {
            p->pos += n;
            return;
        }
        ++p->pos;
    }
}

// A name at the position: its length, 0 when none starts there.
size_t xmlNameLength(const kav_xml_parser_t *p) {
    size_t i = p->pos;
    if (i >= p->length || !xmlIsNameStart(p->data[i])) return 0;
    ++i;
    while (i < p->length && xmlIsNameChar(p->data[i])) ++i;
    return i - p->pos;
}

// Surrogate is kept apart from Invalid because the number was read in full, so xmlDecode can name
// the code point in its message.
enum class RefResult { Invalid, Decoded, Surrogate };

// A code point XML lets a document hold (the production Char).
bool xmlIsChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// "&#...;" at raw[i]: decimal digits, or hexadecimal ones after "x", then
// ";". The code point and the index after the ";" for a reference to a
// character; a missing or non-digit number, one past U+10FFFF (however many
// digits) or a code point that is not a character is Invalid.
RefResult xmlCharRef(const char *raw, size_t len, size_t i, uint32_t *out_cp, size_t *out_next) {
    // For "&#x41;" at index 0, j starts on the x, the digits 4 and 1 make v 4 and then 65, and the
    // loop stops on the ";" at index 5, so the next index is 6.
    size_t j = i + 2;  // after "&#"
    uint32_t base = 10;
    if (j < len && (raw[j] == 'x' || raw[j] == 'X')) {
        base = 16;
        ++j;
    }
    uint32_t v = 0;
    size_t digits = 0;
    for (; j < len && raw[j] != ';'; ++j, ++digits) {
        const char c = raw[j];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return RefResult::Invalid;
        v = v * base + d;
        // Checked after each digit, so v is at most 0x10FFFF before the next multiplication and v
        // * 16 + 15 fits in 32 bits. Leading zeros may be as many as the text holds.
        if (v > 0x10FFFF) return RefResult::Invalid;
    }
    // Either the text ended before a ";" was found, or there was nothing between "&#" and the ";".
    if (j >= len || digits == 0) return RefResult::Invalid;
    *out_next = j + 1;
    *out_cp = v;
    // The outputs are already set at this point, so the caller can report the code point even
    // though it is refused.
    if (v >= 0xD800 && v <= 0xDFFF) return RefResult::Surrogate;
    return xmlIsChar(v) ? RefResult::Decoded : RefResult::Invalid;
}

struct PredefinedEntity {
    const char *text;
    size_t len;
    char ch;
};
// The texts include both the "&" and the ";", so no entry is a prefix of another and their order
// does not affect the match.
constexpr PredefinedEntity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Decodes entities and character references of raw[0..len) into a new
// string. Null with the parser's status set on failure.
char *xmlDecode(kav_xml_parser_t *p, const char *raw, size_t len, size_t rawOffset, const char *allocMsg) {
    char *out = static_cast<char *>(kav_mem_alloc(len + 1));  // decoding never grows the text
    if (out == nullptr) {
        xmlFail(p, KAV_MEM_ERR, "%s", allocMsg);
        return nullptr;
    }
    size_t o = 0;
    size_t i = 0;
    while (i < len) {
        const char c = raw[i];
        if (c != '&') {
            out[o++] = c;
            ++i;
            continue;
        }
        bool done = false;
        // The input is scanned once and decoded output is not looked at again, so "&amp;lt;"
        // becomes the text "&lt;" and not "<".
        for (const PredefinedEntity &e : kEntities) {
            if (e.len <= len - i && std::memcmp(raw + i, e.text, e.len) == 0) {
                out[o++] = e.ch;
                i += e.len;
                done = true;
                break;
            }
        }
        if (done) continue;
        // Every other "&" must start a reference this parser knows: an
        // unknown entity or a broken reference is not well-formed XML, and
        // keeping it as literal text would hand the caller another value
        // than the one the writer meant.
        const size_t saved = p->pos;
        // Points the position at the "&" so that xmlFail reports the offset of the reference. raw
        // starts at rawOffset in the document, and the saved position is put back on each path out
        // of here.
        p->pos = rawOffset + i;
        if (i + 1 < len && raw[i + 1] == '#') {
            uint32_t cp = 0;
            size_t next = 0;
            const RefResult r = xmlCharRef(raw, len, i, &cp, &next);
            if (r == RefResult::Decoded) {
                p->pos = saved;
                // A reference is at least 4 bytes and its UTF-8 at most 4.
                o += static_cast<size_t>(kav_utf8_encode(cp, out + o));
                i = next;
                continue;
            }
            kav_mem_free(out);
            if (r == RefResult::Surrogate) {
                xmlFail(p, KAV_FORMAT_ERR, "character reference to a surrogate code point (U+%04X)",
                        static_cast<unsigned>(cp));
            } else {
                xmlFail(p, KAV_FORMAT_ERR, "invalid character reference");
            }
            p->pos = saved;
            return nullptr;
        }
        kav_mem_free(out);
        xmlFail(p, KAV_FORMAT_ERR, "unknown entity or stray '&'");
        p->pos = saved;
        return nullptr;
    }
    out[o] = '\0';
    return out;
}

void xmlFreeNode(KavCXmlNode_t *node);

// Reads one element, with its whole subtree, starting at the "<". On success the position is just
// after the element and the caller owns the node. On failure the result is null, the parser's
// status is set, and the guard has freed what was built, children included. Each child element is
// read by a recursive call.
KavCXmlNode_t *xmlParseElement(kav_xml_parser_t *p) {
    // The root is read at depth 0 and each child level adds one, so at most KAV_XML_MAX_DEPTH
    // elements can be nested. This bounds the recursion here, and for parsed trees also that of
    // xmlFreeNode and xmlWriteNode.
    if (p->depth >= KAV_XML_MAX_DEPTH) {
        xmlFail(p, KAV_FORMAT_ERR, "maximum nesting depth (%d) exceeded", KAV_XML_MAX_DEPTH);
        return nullptr;
    }
    if (p->pos >= p->length || p->data[p->pos] != '<') {
        xmlFail(p, KAV_FORMAT_ERR, "expected '<' to start an element");
        return nullptr;
    }
    ++p->pos;
    const size_t nameLen = xmlNameLength(p);
    if (nameLen == 0) {
        xmlFail(p, KAV_FORMAT_ERR, "expected an element name");
        return nullptr;
    }
    // The name in the document has no NUL after it, so a terminated copy is made for
    // KavCXml_createElement. That function makes its own duplicate, so this one is freed at once.
    char *name = xmlDupRange(p->data + p->pos, nameLen);
    KavCXmlNode_t *el = name != nullptr ? KavCXml_createElement(name) : nullptr;
    kav_mem_free(name);
    if (el == nullptr) {
        xmlFail(p, KAV_MEM_ERR, "allocation failure creating element");
        return nullptr;
    }
    auto guard = kav::scope_exit([&] { xmlFreeNode(el); });
    // The position moves only after the element exists, so a failure above is reported at the
    // start of the name.
    p->pos += nameLen;

    // Attributes. The key set borrows the names the element owns, so it is
    // declared after the element's guard and goes first.
    kav::KeySet seen;
    for (;;) {
        xmlSkipSpace(p);
        if (p->pos >= p->length) {
            xmlFail(p, KAV_FORMAT_ERR, "expected '>' or '/>' to close start tag '<%s'", el->name);
            return nullptr;
        }
        const char c = p->data[p->pos];
        // Both ways of ending the start tag leave the loop here; which one it is, or a "/" with no
        // ">" after it, is settled below the loop.
        if (c == '/' || c == '>') break;
        const size_t attrAt = p->pos;
        const size_t attrLen = xmlNameLength(p);
        if (attrLen == 0) {
            xmlFail(p, KAV_FORMAT_ERR, "expected an attribute name");
            return nullptr;
        }
        char *attrName = xmlDupRange(p->data + p->pos, attrLen);
        if (attrName == nullptr) {
            xmlFail(p, KAV_MEM_ERR, "failed to set attribute");
            return nullptr;
        }
        // Until the attribute is in the element's vector, this function owns the name, and each
        // early return below frees it through this guard.
        auto nameGuard = kav::scope_exit([&] { kav_mem_free(attrName); });
        p->pos += attrLen;
        xmlSkipSpace(p);
        if (p->pos >= p->length || p->data[p->pos] != '=') {
            xmlFail(p, KAV_FORMAT_ERR, "expected '=' after attribute name '%s'", attrName);
            return nullptr;
        }
        ++p->pos;
        xmlSkipSpace(p);
        if (p->pos >= p->length || (p->data[p->pos] != '"' && p->data[p->pos] != '\'')) {
            xmlFail(p, KAV_FORMAT_ERR, "expected a quoted value for attribute '%s'", attrName);
            return nullptr;
        }
        const char quote = p->data[p->pos];
        const size_t valueStart = p->pos + 1;
        // The value runs to the next quote of the same kind, so the other kind may appear inside
        // it: in 'say "hi"' the double quotes are plain text.
        const void *close = std::memchr(p->data + valueStart, quote, p->length - valueStart);
        if (close == nullptr) {
            xmlFail(p, KAV_FORMAT_ERR, "expected a quoted value for attribute '%s'", attrName);
            return nullptr;
        }
        const size_t valueEnd = static_cast<size_t>(static_cast<const char *>(close) - p->data);
        // Checked before the value is decoded, so a repeated name is reported even when its value
        // holds a broken reference.
        const kav::KeySet::Result seenBefore = seen.insert(attrName);
        if (seenBefore != kav::KeySet::kNew) {
            // Moves back to the start of the attribute name, so the offset in the message shows
            // the repeated attribute and not its value.
            p->pos = attrAt;
            if (seenBefore == kav::KeySet::kSeen) {
                xmlFail(p, KAV_FORMAT_ERR, "duplicate attribute '%s'", attrName);
            } else {
                xmlFail(p, KAV_MEM_ERR, "failed to set attribute");
            }
            return nullptr;
        }
        // valueStart is passed again as the offset in the document, from which xmlDecode works out
        // where a bad reference stands. It sets the status itself, so a null result needs no
        // further report.
        char *value = xmlDecode(p, p->data + valueStart, valueEnd - valueStart, valueStart,
                                "failed to set attribute");
        if (value == nullptr) return nullptr;
        // Appended without the setter's scan: the key set already knows the
        // name is new, and the scan would make many attributes quadratic.
        KavCXmlAttr_t attr = {attrName, value};
        // The vector is made with the first attribute, so an element without attributes keeps a
        // null attrs pointer.
        if (el->attrs == nullptr) el->attrs = KavCVector_create(sizeof(KavCXmlAttr_t));
        if (el->attrs == nullptr || !KavCVector_pushBack(el->attrs, &attr)) {
            // The value has no guard of its own and must be freed by hand; the name is freed by
            // nameGuard.
            kav_mem_free(value);
            xmlFail(p, KAV_MEM_ERR, "failed to set attribute");
            return nullptr;
        }
        nameGuard.release();  // the element's now
        p->pos = valueEnd + 1;
    }

    if (xmlStartsWith(p, "/>")) {
        p->pos += 2;
        // From here the caller owns the element; without the release, the guard would free the
        // node being returned.
        guard.release();
        return el;
    }
    if (p->data[p->pos] != '>') {
        xmlFail(p, KAV_FORMAT_ERR, "expected '>' or '/>' to close start tag '<%s'", el->name);
        return nullptr;
    }
    ++p->pos;

    // Content.
    for (;;) {
        if (p->pos >= p->length) {
            xmlFail(p, KAV_FORMAT_ERR, "unexpected end of input inside element '<%s>'", el->name);
            return nullptr;
        }
        if (xmlStartsWith(p, "</")) break;
        // Must be tested before the general "<" case below, which would take the comment for a
        // child element and fail on its name.
        if (xmlStartsWith(p, "<!--")) {
            p->pos += 4;
            xmlSkipPast(p, "-->");
            continue;
        }
        if (xmlStartsWith(p, "<![CDATA[")) {
            xmlFail(p, KAV_UNSUPPORTED, "CDATA sections are not supported");
            return nullptr;
        }
        if (p->data[p->pos] == '<') {
            // The count is raised only around the recursive call and lowered before the result is
            // looked at, so siblings are all read at the same depth.
            ++p->depth;
            KavCXmlNode_t *child = xmlParseElement(p);
            --p->depth;
            if (child == nullptr) return nullptr;
            const kav_c_status_t st = KavCXml_appendChild(el, child);
            if (st != KAV_OK) {
                // The child is not yet part of el, so el's guard would not reach it.
                xmlFreeNode(child);
                xmlFail(p, KAV_MEM_ERR, "failed to append child");
                return nullptr;
            }
            continue;
        }
        const size_t start = p->pos;
        const void *lt = std::memchr(p->data + start, '<', p->length - start);
        // With no further "<", the run goes to the end of the text, and the check at the top of
        // the loop then reports the missing closing tag. The run is never empty, because a "<" at
        // the position was handled above.
        const size_t end = lt != nullptr ? static_cast<size_t>(static_cast<const char *>(lt) - p->data) : p->length;
        p->pos = end;
        // Layout is judged on the text as written: white space spelled as
        // character references is a value and stays.
        bool layout = true;
        for (size_t i = start; i < end && layout; ++i) layout = xmlIsSpace(p->data[i]);
        // A run of only white space makes no node, so the indentation in "<a>\n  <b/>\n</a>"
        // leaves a with the single child b. White space next to other characters in the same run
        // is kept, as in "<a> x </a>".
        if (layout) continue;
        char *text = xmlDecode(p, p->data + start, end - start, start, "allocation failure parsing text content");
        if (text == nullptr) return nullptr;
        // The node keeps its own copy, so the decoded text is freed whether or not the node was
        // made. A comment inside text splits it: "a<!--c-->b" gives two text nodes, which
        // KavCXml_getInnerText joins again.
        KavCXmlNode_t *tn = KavCXml_createText(text);
        kav_mem_free(text);
        if (tn == nullptr) {
            xmlFail(p, KAV_MEM_ERR, "allocation failure creating text node");
            return nullptr;
        }
        if (KavCXml_appendChild(el, tn) != KAV_OK) {
            xmlFreeNode(tn);
            xmlFail(p, KAV_MEM_ERR, "failed to append child");
            return nullptr;
        }
    }

    // Closing tag.
    p->pos += 2;
    const size_t closeLen = xmlNameLength(p);
    const size_t elLen = std::strlen(el->name);
    // The lengths are compared first, so memcmp reads only bytes that xmlNameLength has already
    // found in the text, and "</ab>" cannot close "<abc>".
    if (closeLen != elLen || std::memcmp(p->data + p->pos, el->name, elLen) != 0) {
        xmlFail(p, KAV_FORMAT_ERR, "mismatched or malformed closing tag for '<%s>'", el->name);
        return nullptr;
    }
    p->pos += closeLen;
    xmlSkipSpace(p);
    if (p->pos >= p->length || p->data[p->pos] != '>') {
        xmlFail(p, KAV_FORMAT_ERR, "mismatched or malformed closing tag for '<%s>'", el->name);
        return nullptr;
    }
    ++p->pos;
    guard.release();
    return el;
}

// ---------------------------------------------------------------- nodes

void xmlFreeNode(KavCXmlNode_t *node) {
    // Frees the children first, then the attributes, then the node's own strings. The vectors hold
    // only pointers and plain structs, so what they refer to must be freed before the vectors are
    // destroyed.
    if (node == nullptr) return;
    // Iterative over the child lists would need a stack of its own; the
    // parser bounds depth, and trees built by hand are the caller's.
    if (node->children != nullptr) {
        const size_t n = KavCVector_size(node->children);
        for (size_t i = 0; i < n; ++i) {
            xmlFreeNode(*static_cast<KavCXmlNode_t **>(KavCVector_at(node->children, i)));
        }
        KavCVector_destroy(&node->children);
    }
    if (node->attrs != nullptr) {
        const size_t n = KavCVector_size(node->attrs);
        for (size_t i = 0; i < n; ++i) {
            auto *a = static_cast<KavCXmlAttr_t *>(KavCVector_at(node->attrs, i));
            kav_mem_free(a->name);
            kav_mem_free(a->value);
        }
        KavCVector_destroy(&node->attrs);
    }
    kav_mem_free(node->name);
    kav_mem_free(node->text);
    kav_mem_free(node);
}

KavCXmlNode_t *xmlNewNode(KavCXmlNodeType_t type) {
    auto *n = static_cast<KavCXmlNode_t *>(kav_mem_alloc(sizeof(KavCXmlNode_t)));
    if (n == nullptr) return nullptr;
    // Every pointer starts as null: xmlFreeNode tests the two vectors for null, and the creating
    // functions fill in only the field that fits the node's type.
    n->type = type;
    n->name = nullptr;
    n->attrs = nullptr;
    n->children = nullptr;
    n->text = nullptr;
    return n;
}

// ---------------------------------------------------------------- writer

bool xmlWriteEscaped(KavCStringBuilder_t *sb, const char *s, bool attribute) {
    // White space that readers would fold or drop goes out as references:
    // a text of only white space, carriage returns anywhere, and tabs and
    // line feeds inside attribute values.
    bool allSpace = *s != '\0';
    // An empty string does not count as all space. One other character is enough to turn this off:
    // "  " is written as two references, while "a b" keeps its blank.
    for (const char *q = s; *q != '\0' && allSpace; ++q) allSpace = xmlIsSpace(*q);
    const char *run = s;
    // Characters that need no replacement are gathered from run up to q and appended in one piece.
    // For "a<b" the loop appends "a", then "&lt;", and moves run to the b, which the last append
    // writes.
    for (const char *q = s;; ++q) {
        const char c = *q;
        const char *rep = nullptr;
        if (c == '\0') break;
        switch (c) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&quot;"; break;
            case '\r': rep = "&#13;"; break;
            case '\n':
                if (attribute || allSpace) rep = "&#10;";
                break;
            case '\t':
                if (attribute || allSpace) rep = "&#9;";
                break;
            case ' ':
                if (allSpace) rep = "&#32;";
                break;
            default: break;
        }
        if (rep == nullptr) continue;
        // The pending run goes out before its replacement, or the order of the text would change.
        // For two special characters in a row the run is simply empty.
        if (!KavCStringBuilder_appendBuf(sb, run, static_cast<size_t>(q - run))) return false;
        if (!KavCStringBuilder_appendCStr(sb, rep)) return false;
        run = q + 1;
    }
    // The loop ended on the NUL, so what is left of the last run is itself a terminated string.
    return KavCStringBuilder_appendCStr(sb, run);
}

bool xmlWriteIndent(KavCStringBuilder_t *sb, bool pretty, int depth) {
    if (!pretty) return true;
    for (int i = 0; i < depth; ++i) {
        if (!KavCStringBuilder_appendBuf(sb, "  ", 2)) return false;
    }
    return true;
}

// Writes a node and its subtree, returning false as soon as an append fails; KavCXml_stringify
// turns that into a memory error. Names go out as they stand, while attribute values and texts
// pass through xmlWriteEscaped.
bool xmlWriteNode(KavCStringBuilder_t *sb, const KavCXmlNode_t *node, bool pretty, int depth) {
    // A text node gets neither indentation nor a line feed, whatever pretty says, since either
    // would become part of the value when read back.
    if (node->type == KAV_XML_TEXT) return xmlWriteEscaped(sb, node->text != nullptr ? node->text : "", false);
    if (!xmlWriteIndent(sb, pretty, depth)) return false;
    if (!KavCStringBuilder_appendChar(sb, '<') || !KavCStringBuilder_appendCStr(sb, node->name)) return false;
    const size_t nattrs = KavCVector_size(node->attrs);
    for (size_t i = 0; i < nattrs; ++i) {
        const auto *a = static_cast<const KavCXmlAttr_t *>(KavCVector_at(node->attrs, i));
        if (!KavCStringBuilder_appendChar(sb, ' ') || !KavCStringBuilder_appendCStr(sb, a->name) ||
            !KavCStringBuilder_appendBuf(sb, "=\"", 2) || !xmlWriteEscaped(sb, a->value, true) ||
            !KavCStringBuilder_appendChar(sb, '"')) {
            return false;
        }
    }
    const size_t nchildren = KavCVector_size(node->children);
    // An element without children is written as "<a/>", while one whose only child is an empty
    // text becomes "<a></a>". Both are read back as an element with no children.
    if (nchildren == 0) {
        if (!KavCStringBuilder_appendBuf(sb, "/>", 2)) return false;
    } else {
        bool mixed = false;
        for (size_t i = 0; i < nchildren && !mixed; ++i) {
            // One text child among the direct children is enough. Elements further down decide for
            // themselves, unless an ancestor has already turned pretty off for them.
            mixed = (*static_cast<KavCXmlNode_t **>(KavCVector_at(node->children, i)))->type == KAV_XML_TEXT;
        }
        if (!KavCStringBuilder_appendChar(sb, '>')) return false;
        if (!mixed && pretty && !KavCStringBuilder_appendChar(sb, '\n')) return false;
        // In mixed content every byte between the tags is part of the text,
        // so indentation there would change the values read back: the
        // children of a mixed element are written compactly.
        for (size_t i = 0; i < nchildren; ++i) {
            const KavCXmlNode_t *child = *static_cast<KavCXmlNode_t **>(KavCVector_at(node->children, i));
            // With pretty on, a holding the text x and then an empty b is written as
            // "<a>x<b/></a>": b gets no indentation and no line feed.
            if (!xmlWriteNode(sb, child, pretty && !mixed, depth + 1)) return false;
        }
        if (!mixed && !xmlWriteIndent(sb, pretty, depth)) return false;
        if (!KavCStringBuilder_appendBuf(sb, "</", 2) || !KavCStringBuilder_appendCStr(sb, node->name) ||
            !KavCStringBuilder_appendChar(sb, '>')) {
            return false;
        }
    }
    // The line feed follows this element's own pretty flag, so a mixed element still ends its line
    // although its children were written compactly. At depth 0 this means that pretty output ends
    // with a line feed.
    return !pretty || KavCStringBuilder_appendChar(sb, '\n');
}

}  // namespace

// Reads a whole document of exactly length bytes, which need no NUL at the end. On success the
// caller owns the tree in *out_root and frees it with KavCXml_free. Once the parameters are
// accepted, *out_root is null on each failure, and errbuf, if given, holds the first error and its
// offset.
kav_c_status_t KavCXml_parse(const char *text, size_t length, KavCXmlNode_t **out_root, char *errbuf,
                             size_t errbufSize) {
    KAV_CHECK_PARAM(text != nullptr);
    KAV_CHECK_PARAM(out_root != nullptr);
    *out_root = nullptr;
    if (errbuf != nullptr && errbufSize != 0) errbuf[0] = '\0';
    kav_xml_parser_t p = {text, length, 0, 0, errbuf, errbufSize, KAV_OK};

    // A NUL would cut a value short for every C-string reader after us, and
    // a document that is not UTF-8 is not one we can read as written.
    if (const void *nul = std::memchr(text, '\0', length)) {
        // Sets the position only so that the message gives the offset of the NUL.
        p.pos = static_cast<size_t>(static_cast<const char *>(nul) - text);
        xmlFail(&p, KAV_FORMAT_ERR, "NUL character in document");
        return p.status;
    }
    if (!kav_utf8_validate(text, length)) {
        uint32_t cp = 0;
        // Decodes one character at a time until the decoder returns 0, which leaves the position
        // on the first bad sequence for the message.
        for (size_t n; (n = kav_utf8_decode(text, length, p.pos, &cp)) != 0;) p.pos += n;
        xmlFail(&p, KAV_FORMAT_ERR, "invalid UTF-8");
        return p.status;
    }

    // Prolog: declarations, processing instructions, comments, DOCTYPE.
    for (;;) {
        xmlSkipSpace(&p);
        if (xmlStartsWith(&p, "<?")) {
            p.pos += 2;
            xmlSkipPast(&p, "?>");
        } else if (xmlStartsWith(&p, "<!--")) {
            // Tested before the plain "<!" case, which would end at the first ">" and so stop in
            // the middle of "<!-- a > b -->".
            p.pos += 4;
            xmlSkipPast(&p, "-->");
        } else if (xmlStartsWith(&p, "<!")) {
            p.pos += 2;
            xmlSkipPast(&p, ">");
        } else {
            break;
        }
    }
    // The loop above stops at the first thing that is not prolog, so an empty document or leading
    // text fails here with "expected '<'".
    KavCXmlNode_t *root = xmlParseElement(&p);
    // A null root must never be returned together with KAV_OK, so a format error stands in if no
    // status was set.
    if (root == nullptr) return p.status != KAV_OK ? p.status : static_cast<kav_c_status_t>(KAV_FORMAT_ERR);
    // After the root only comments, processing instructions and white space
    // may follow: a second element or stray text would otherwise be dropped
    // without a word.
    for (;;) {
        xmlSkipSpace(&p);
        if (p.pos >= p.length) break;
        if (xmlStartsWith(&p, "<!--")) {
            p.pos += 4;
            xmlSkipPast(&p, "-->");
        } else if (xmlStartsWith(&p, "<?")) {
            p.pos += 2;
            xmlSkipPast(&p, "?>");
        } else {
            xmlFail(&p, KAV_FORMAT_ERR, "content after the root element");
            // The root has not been handed out yet, so it is still this function's to free.
            xmlFreeNode(root);
            return p.status;
        }
    }
    *out_root = root;
    return KAV_OK;
}

// Writes the tree to a new string that the caller owns. The text is built in full before *out_text
// is set, so *out_text keeps its old value on failure. A text node may be the root, in which case
// only its escaped text is written.
kav_c_status_t KavCXml_stringify(const KavCXmlNode_t *root, bool pretty, char **out_text) {
    KAV_CHECK_PARAM(root != nullptr);
    KAV_CHECK_PARAM(out_text != nullptr);
    KavCStringBuilder_t *sb = KavCStringBuilder_createWithCapacity(256);
    if (sb == nullptr) return KAV_MEM_ERR;
    if (!xmlWriteNode(sb, root, pretty, 0)) {
        KavCStringBuilder_destroy(&sb);
        return KAV_MEM_ERR;
    }
    *out_text = KavCStringBuilder_detach(&sb);
    return KAV_OK;
}

// The name is copied as given, without a check, and the writer does not escape it. A caller who
// wants the output to parse again should test the name with KavCXml_isValidName first. The caller
// owns the node until it is appended to a parent.
KavCXmlNode_t *KavCXml_createElement(const char *name) {
    if (name == nullptr) return nullptr;
    KavCXmlNode_t *n = xmlNewNode(KAV_XML_ELEMENT);
    if (n == nullptr) return nullptr;
    n->name = KavCString_dup(name);
    if (n->name == nullptr) {
        // The node owns nothing else yet, so freeing the bare struct is enough.
        kav_mem_free(n);
        return nullptr;
    }
    return n;
}

KavCXmlNode_t *KavCXml_createText(const char *text) {
    KavCXmlNode_t *n = xmlNewNode(KAV_XML_TEXT);
    if (n == nullptr) return nullptr;
    // A null text becomes an empty string, so a text node always has a text that can be read.
    n->text = KavCString_dup(text != nullptr ? text : "");
    if (n->text == nullptr) {
        kav_mem_free(n);
        return nullptr;
    }
    return n;
}

void KavCXml_free(KavCXmlNode_t *root) { xmlFreeNode(root); }

// Stores the pointer and not a copy. After KAV_OK the parent owns the child and frees it with
// itself, so a node must be appended only once and not freed apart. On failure the child still
// belongs to the caller, which is why the parser frees it then.
kav_c_status_t KavCXml_appendChild(KavCXmlNode_t *parent, KavCXmlNode_t *child) {
    KAV_CHECK_PARAM(parent != nullptr && parent->type == KAV_XML_ELEMENT);
    KAV_CHECK_PARAM(child != nullptr);
    if (parent->children == nullptr) {
        parent->children = KavCVector_create(sizeof(KavCXmlNode_t *));
        if (parent->children == nullptr) return KAV_MEM_ERR;
    }
    return KavCVector_pushBack(parent->children, &child) ? KAV_OK : KAV_MEM_ERR;
}

// Sets an attribute, replacing the value when the name is already there, so names stay unique and
// a replaced one keeps its place in the order. Both strings are copied. The search is linear in
// the number of attributes.
kav_c_status_t KavCXml_setAttribute(KavCXmlNode_t *element, const char *name, const char *value) {
    KAV_CHECK_PARAM(element != nullptr && element->type == KAV_XML_ELEMENT);
    KAV_CHECK_PARAM(name != nullptr && value != nullptr);
    // Copied before anything is freed, so a failure leaves the old value in place, and value may
    // even be the string KavCXml_getAttribute returned for this same attribute.
    char *copy = KavCString_dup(value);
    if (copy == nullptr) return KAV_MEM_ERR;
    const size_t n = KavCVector_size(element->attrs);
    for (size_t i = 0; i < n; ++i) {
        auto *a = static_cast<KavCXmlAttr_t *>(KavCVector_at(element->attrs, i));
        if (std::strcmp(a->name, name) == 0) {
            kav_mem_free(a->value);
            a->value = copy;
            return KAV_OK;
        }
    }
    KavCXmlAttr_t attr = {KavCString_dup(name), copy};
    if (attr.name == nullptr) {
        kav_mem_free(copy);
        return KAV_MEM_ERR;
    }
    if (element->attrs == nullptr) element->attrs = KavCVector_create(sizeof(KavCXmlAttr_t));
    if (element->attrs == nullptr || !KavCVector_pushBack(element->attrs, &attr)) {
        kav_mem_free(attr.name);
        kav_mem_free(copy);
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}

// Replaces the direct text children by one new text placed after the remaining children. Child
// elements stay: setting "z" on "<a>x<b/>y</a>" gives "<a><b/>z</a>".
kav_c_status_t KavCXml_setInnerText(KavCXmlNode_t *element, const char *text) {
    KAV_CHECK_PARAM(element != nullptr && element->type == KAV_XML_ELEMENT);
    KAV_CHECK_PARAM(text != nullptr);
    // Make the new node and room for it first, so a failure changes nothing.
    KavCXmlNode_t *tn = KavCXml_createText(text);
    if (tn == nullptr) return KAV_MEM_ERR;
    if (element->children == nullptr) {
        element->children = KavCVector_create(sizeof(KavCXmlNode_t *));
        if (element->children == nullptr) {
            xmlFreeNode(tn);
            return KAV_MEM_ERR;
        }
    }
    // Removals can only lower the size, so room for one more than the present size is enough for
    // the append at the end.
    if (!KavCVector_reserve(element->children, KavCVector_size(element->children) + 1)) {
        xmlFreeNode(tn);
        return KAV_MEM_ERR;
    }
    size_t i = 0;
    while (i < KavCVector_size(element->children)) {
        KavCXmlNode_t *child = *static_cast<KavCXmlNode_t **>(KavCVector_at(element->children, i));
        if (child->type == KAV_XML_TEXT) {
            // After a removal the next child stands at index i, so i must not advance or that
            // child would be skipped. The pointer was read beforehand because the slot no longer
            // holds it.
            KavCVector_remove(element->children, i);
            xmlFreeNode(child);
        } else {
            ++i;
        }
    }
    KavCVector_pushBack(element->children, &tn);  // room was reserved above
    return KAV_OK;
}

// A null node is reported as an element, so callers that may hold a null pointer must test it
// themselves.
KavCXmlNodeType_t KavCXml_getNodeType(const KavCXmlNode_t *node) {
    return node != nullptr ? node->type : KAV_XML_ELEMENT;
}

const char *KavCXml_getName(const KavCXmlNode_t *element) {
    return element != nullptr && element->type == KAV_XML_ELEMENT ? element->name : nullptr;
}

// The result belongs to the element and lasts until that attribute is set again or the tree is
// freed. Null means that there is no such attribute, while an empty value gives an empty string.
const char *KavCXml_getAttribute(const KavCXmlNode_t *element, const char *name) {
    if (element == nullptr || element->type != KAV_XML_ELEMENT || name == nullptr) return nullptr;
    const size_t n = KavCVector_size(element->attrs);
    for (size_t i = 0; i < n; ++i) {
        const auto *a = static_cast<const KavCXmlAttr_t *>(KavCVector_at(element->attrs, i));
        if (std::strcmp(a->name, name) == 0) return a->value;
    }
    return nullptr;
}

// Text nodes count as children too, so this can be more than the number of child elements.
size_t KavCXml_getChildCount(const KavCXmlNode_t *element) {
    if (element == nullptr || element->type != KAV_XML_ELEMENT) return 0;
    return KavCVector_size(element->children);
}

// The returned node still belongs to its parent and must not be freed by the caller. Indexes cover
// text nodes as well, and KavCXml_setInnerText can shift them.
KavCXmlNode_t *KavCXml_getChild(const KavCXmlNode_t *element, size_t index) {
    if (element == nullptr || element->type != KAV_XML_ELEMENT) return nullptr;
    void *slot = KavCVector_at(element->children, index);
    return slot != nullptr ? *static_cast<KavCXmlNode_t **>(slot) : nullptr;
}

// Looks at direct children only and returns the first match in document order; further elements of
// the same name have to be found by walking the children with KavCXml_getChild.
KavCXmlNode_t *KavCXml_getChildByName(const KavCXmlNode_t *element, const char *name) {
    if (element == nullptr || element->type != KAV_XML_ELEMENT || name == nullptr) return nullptr;
    const size_t n = KavCVector_size(element->children);
    for (size_t i = 0; i < n; ++i) {
        KavCXmlNode_t *child = *static_cast<KavCXmlNode_t **>(KavCVector_at(element->children, i));
        // The type is tested first because a text node has a null name, which strcmp must not be
        // given.
        if (child->type == KAV_XML_ELEMENT && std::strcmp(child->name, name) == 0) return child;
    }
    return nullptr;
}

// The text is borrowed from the node. For an element the result is null; its text is read with
// KavCXml_getInnerText.
const char *KavCXml_getText(const KavCXmlNode_t *textNode) {
    return textNode != nullptr && textNode->type == KAV_XML_TEXT ? textNode->text : nullptr;
}

// Joins the direct text children in order into a new string that the caller owns. Text inside
// child elements is left out, so "<a>x<b>y</b>z</a>" gives "xz" for a.
kav_c_status_t KavCXml_getInnerText(const KavCXmlNode_t *element, char **out_text) {
    KAV_CHECK_PARAM(element != nullptr && element->type == KAV_XML_ELEMENT);
    KAV_CHECK_PARAM(out_text != nullptr);
    KavCStringBuilder_t *sb = KavCStringBuilder_create();
    if (sb == nullptr) return KAV_MEM_ERR;
    const size_t n = KavCVector_size(element->children);
    for (size_t i = 0; i < n; ++i) {
        const KavCXmlNode_t *child = *static_cast<KavCXmlNode_t **>(KavCVector_at(element->children, i));
        if (child->type == KAV_XML_TEXT && !KavCStringBuilder_appendCStr(sb, child->text)) {
            KavCStringBuilder_destroy(&sb);
            return KAV_MEM_ERR;
        }
    }
    *out_text = KavCStringBuilder_detach(&sb);
    return KAV_OK;
}

// Looks at exactly len bytes, so the name needs no NUL after it and may be part of a longer text.
// "a-1" is accepted, while "1a" and "-a" fail on the first character, where digits, hyphens and
// dots are not allowed.
bool KavCXml_isValidName(const char *name, size_t len) {
    if (name == nullptr || len == 0 || !xmlIsNameStart(name[0])) return false;
    for (size_t i = 1; i < len; ++i) {
        if (!xmlIsNameChar(name[i])) return false;
    }
    return true;
}
