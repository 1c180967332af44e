/*
 * Tests the XML reader, writer and tree editing, mostly by comparing trees in one canonical text
 * form. dump() turns a parsed or built tree into that form and the embedded python script yields
 * the same form from xml.etree, so two readers can be compared as plain strings. The document
 * tables are held against python dumps made at build time, while random trees go back through our
 * own parser or through a python3 run during the test. A node built by hand belongs to the test
 * until appendChild gives it to a parent; after that the tests free only the root.
 */
#include "kavCCoreLib/xml/KavCXml.h"

#include "kavCCoreLib/collection/KavCVector.h"

#include <gtest/gtest.h>

#include "KavTestSupport.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A canonical form of a tree that python can produce as well: names,
// attribute pairs and texts in hex, adjacent texts merged, empty ones left out.
std::string dump(const KavCXmlNode_t *el) {
    // Hex keeps brackets, quotes and semicolons in the content from being taken for the form's own
    // punctuation: <a x='1'>hi</a> becomes E61(A78=31;)[T6869;]. Attributes stay in stored order,
    // so a change of order shows as a difference.
    std::string out = "E" + kavtest::hexOf(KavCXml_getName(el)) + "(";
    const size_t nattrs = KavCVector_size(el->attrs);
    for (size_t i = 0; i < nattrs; ++i) {
        const auto *a = static_cast<const KavCXmlAttr_t *>(KavCVector_at(el->attrs, i));
        out += "A" + kavtest::hexOf(a->name) + "=" + kavtest::hexOf(a->value) + ";";
    }
    out += ")[";
    // Collects a run of neighbouring text nodes, so that "x" and "y" as two nodes dump the same as
    // one node "xy".
    std::string text;
    for (size_t i = 0; i < KavCXml_getChildCount(el); ++i) {
        const KavCXmlNode_t *c = KavCXml_getChild(el, i);
        if (KavCXml_getNodeType(c) == KAV_XML_TEXT) {
            text += KavCXml_getText(c);
            continue;
        }
        // An element ends the run, so the text has to go out before the child's dump to keep
        // document order.
        if (!text.empty()) out += "T" + kavtest::hexOf(text) + ";";
        text.clear();
        out += dump(c);
    }
    // Text after the last child element has no element behind it to flush it.
    if (!text.empty()) out += "T" + kavtest::hexOf(text) + ";";
    return out + "]";
}

// Reads one "mode hex" line per document and prints one line for each, ERR included, so that
// answers can be matched to documents by position. ElementTree keeps text before the first child
// in e.text and text after a child in that child's tail, which is why both are visited. Outside
// keep mode only texts made of space, tab, CR and LF are dropped; strip() without arguments would
// also drop other Unicode white space. The form must stay the same as that of dump().
const char *kPythonDump = R"PY(
import sys, xml.etree.ElementTree as ET
def h(s): return s.encode('utf-8', 'surrogatepass').hex()
def dump(e, keepSpace):
    out = ['E', h(e.tag), '(']
    for k, v in e.attrib.items(): out += ['A', h(k), '=', h(v), ';']
    out.append(')[')
    def text(t):
        if t and (keepSpace or t.strip(' \t\r\n')): out.extend(['T', h(t), ';'])
    text(e.text)
    for c in e:
        out.append(dump(c, keepSpace))
        text(c.tail)
    out.append(']')
    return ''.join(out)
for line in sys.stdin.read().split('\n'):
    if not line: continue
    mode, doc = line.split(' ', 1)
    try:
        print(dump(ET.fromstring(bytes.fromhex(doc)), mode == 'keep'))
    except ET.ParseError:
        print('ERR')
)PY";

// python3's xml.etree over a batch of documents: one dump (or ERR) each.
// keepSpace keeps white-space-only texts (for documents we wrote ourselves,
// where such texts are content).
bool pythonDumps(const std::vector<std::string> &docs, bool keepSpace, std::vector<std::string> *out) {
    std::string input;
    // Documents may contain newlines, and hex keeps each on a single input line. An empty document
    // still gives the non-empty line "drop ", so it is not skipped by the script.
    for (const std::string &d : docs) input += std::string(keepSpace ? "keep " : "drop ") + kavtest::hexOf(d) + "\n";
    std::string output;
    if (!kavtest::runPython(kPythonDump, input, &output)) return false;
    out->clear();
    size_t pos = 0;
    while (pos < output.size()) {
        // A last line without a newline gives npos; the substr length is then still large enough
        // to reach the end of the output, and pos moves there to end the loop.
        const size_t nl = output.find('\n', pos);
        out->push_back(output.substr(pos, nl - pos));
        pos = nl == std::string::npos ? output.size() : nl + 1;
    }
    // Callers index the dumps by document number, so a missing or surplus line fails the whole
    // batch.
    return out->size() == docs.size();
}

using Doc = kavtest::ParsedDoc<KavCXmlNode_t, KavCXml_parse, KavCXml_free>;

std::string stringify(const KavCXmlNode_t *root, bool pretty) {
    char *text = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_EQ(KavCXml_stringify(root, pretty, &text), KAV_OK);
    return kavtest::takeText(text);
}

std::string innerText(const KavCXmlNode_t *el) {
    char *text = nullptr;
    EXPECT_EQ(KavCXml_getInnerText(el, &text), KAV_OK);
    return kavtest::takeText(text);
}

// Documents every conforming reader takes; our reading must agree with
// python's (which is checked below) and with the texts given here.
std::string manyAttributes(int n) {
    std::string s;
    // Each attribute brings its own leading space, so the result can follow the tag name directly:
    // n = 2 gives " k0='0' k1='1'". The names differ, so the list itself has no duplicate.
    for (int i = 0; i < n; ++i) s += " k" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return s;
}

// python3's xml.etree over the documents of the tables below (made at build
// time): each document's dump, white-space-only texts dropped, or ERR.
std::map<std::string, std::string> pythonDocumentDumps() {
    std::map<std::string, std::string> out;
    // The key is the document's exact bytes after decoding and the value is its dump, so a table
    // row finds its answer by content and not by position.
    for (const auto &c : kavtest::oracleCases("xml_documents", 2, 50)) out[kavtest::oracleBytes(c[0])] = c[1];
    return out;
}

// A document that must parse. Its expected tree is not stored here but looked up in the python
// dumps by the bytes of doc, so a new or edited row needs a matching entry there.
struct Valid {
    const char *name;
    std::string doc;
};
const Valid kValid[] = {
    {"empty element", "<a/>"},
    {"prolog: declaration, comment, doctype", "<?xml version=\"1.0\"?>\n<!-- hi -->\n<!DOCTYPE a>\n<a>x</a>"},
    {"attributes in both quotes", "<a x='1' y=\"x &amp; y\" z = '&lt;&gt;&quot;&apos;'/>"},
    {"character references", "<a>&#65;&#x42;&#x43;&#233;&#x1F600;</a>"},
    {"layout between children dropped", "<r>\n  <a>1</a>\n  <b>2</b>\n</r>"},
    {"text keeps its surrounding spaces", "<a>  x </a>"},
    {"mixed content", "<a>one<b/>two<c>three</c> four</a>"},
    {"comment inside text", "<a>x<!-- c -->y</a>"},
    {"names with punctuation", "<a-b.c_d _e='1'><_f/></a-b.c_d>"},
    {"closing tag with space", "<a><b></b ></a >"},
    {"utf-8 text and attributes", "<a v='\xc3\xa9\xe4\xb8\xad'>\xf0\x9f\x98\x80</a>"},
    {"processing instruction before root", "<?pi data?><a/>"},
    {"greater-than in text", "<a>1 > 0</a>"},
    {"many leading zeros in a reference", "<a>&#" + std::string(50, '0') + "65;&#x" + std::string(50, '0') + "42;</a>"},
    {"highest code point", "<a>&#x10FFFF;&#1114111;</a>"},
    {"comments and instructions after the root", "<a/>\n<!-- end -->\n<?pi x?>\n"},
    {"many attributes", "<a" + manyAttributes(40) + "/>"},
};

// A document that must be refused, with the status and the start of the message it must give. doc
// is a std::string, so that a document can hold a NUL byte.
struct Invalid {
    const char *name;
    std::string doc;
    kav_c_status_t status;
    const char *message;  // prefix of the error text
    // False where python takes the document and only our reader refuses it, as with CDATA; such a
    // row is not looked up in the python dumps.
    bool pythonRejects;
};
// Offsets count bytes from 0 and point at the offending item: in <r a='1' b='2' a='3'/> the second
// a is byte 15. Rows with a raw NUL pass their length explicitly, since a plain literal would be
// cut at the NUL; that length must be corrected when the text changes.
const Invalid kInvalid[] = {
    {"nothing", "", KAV_FORMAT_ERR, "expected '<' to start an element at offset 0", true},
    {"text only", "hello", KAV_FORMAT_ERR, "expected '<' to start an element", true},
    {"no name", "< a/>", KAV_FORMAT_ERR, "expected an element name", true},
    {"unclosed start tag", "<a", KAV_FORMAT_ERR, "expected '>' or '/>' to close start tag '<a'", true},
    {"bad attribute name", "<a 1='x'/>", KAV_FORMAT_ERR, "expected an attribute name", true},
    {"attribute without '='", "<a b/>", KAV_FORMAT_ERR, "expected '=' after attribute name 'b'", true},
    {"unquoted attribute", "<a b=1/>", KAV_FORMAT_ERR, "expected a quoted value for attribute 'b'", true},
    {"unterminated attribute", "<a b='1/>", KAV_FORMAT_ERR, "expected a quoted value for attribute 'b'", true},
    {"slash without '>'", "<a/ >", KAV_FORMAT_ERR, "expected '>' or '/>' to close start tag '<a'", true},
    {"unterminated element", "<a><b/>", KAV_FORMAT_ERR, "unexpected end of input inside element '<a>'", true},
    {"mismatched closing tag", "<a><b></c></a>", KAV_FORMAT_ERR, "mismatched or malformed closing tag for '<b>'", true},
    {"closing tag without '>'", "<a></a", KAV_FORMAT_ERR, "mismatched or malformed closing tag for '<a>'", true},
    {"closing tag prefix", "<ab></a>", KAV_FORMAT_ERR, "mismatched or malformed closing tag for '<ab>'", true},
    {"cdata", "<a><![CDATA[x]]></a>", KAV_UNSUPPORTED, "CDATA sections are not supported", false},
    {"surrogate reference", "<a>&#xD800;</a>", KAV_FORMAT_ERR, "character reference to a surrogate code point", true},
    {"surrogate in attribute", "<a b='&#57343;'/>", KAV_FORMAT_ERR, "character reference to a surrogate code point", true},
    {"repeated attribute", "<r a='1' b='2' a='3'/>", KAV_FORMAT_ERR, "duplicate attribute 'a' at offset 15", true},
    {"repeated attribute after many", "<r" + manyAttributes(30) + " k17='x'/>", KAV_FORMAT_ERR,
     "duplicate attribute 'k17'", true},
    {"reference to NUL", "<a>&#0;</a>", KAV_FORMAT_ERR, "invalid character reference at offset 3", true},
    {"reference to a control character", "<a>&#1;</a>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"reference to FFFE", "<a>&#xFFFE;</a>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"reference past U+10FFFF", "<a>&#x110000;</a>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"decimal reference past U+10FFFF", "<a b='&#1114112;'/>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"over-long reference", "<a>&#" + std::string(60, '9') + ";</a>", KAV_FORMAT_ERR, "invalid character reference",
     true},
    {"empty reference", "<a>&#x;</a>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"negative reference", "<a>&#-1;</a>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"reference without ';'", "<a>&#65 x</a>", KAV_FORMAT_ERR, "invalid character reference", true},
    {"unknown entity", "<a>&foo;</a>", KAV_FORMAT_ERR, "unknown entity or stray '&' at offset 3", true},
    {"entity without ';'", "<a b='&amp'/>", KAV_FORMAT_ERR, "unknown entity or stray '&' at offset 6", true},
    {"stray ampersand", "<a>x & y</a>", KAV_FORMAT_ERR, "unknown entity or stray '&' at offset 5", true},
    {"raw NUL in text", std::string("<a>evil\0.trusted</a>", 20), KAV_FORMAT_ERR,
     "NUL character in document at offset 7", true},
    {"raw NUL in an attribute", std::string("<a h='evil\0x'/>", 15), KAV_FORMAT_ERR, "NUL character in document",
     true},
    {"invalid UTF-8", "<a>ok\xff</a>", KAV_FORMAT_ERR, "invalid UTF-8 at offset 5", true},
    {"overlong UTF-8 in an attribute", "<a b='\xc0\xaf'/>", KAV_FORMAT_ERR, "invalid UTF-8 at offset 6", true},
    {"second root element", "<a/><b/>", KAV_FORMAT_ERR, "content after the root element at offset 4", true},
    {"text after the root", "<a/>\ntrailing", KAV_FORMAT_ERR, "content after the root element at offset 5", true},
    {"junk after the root", "<a></a> <<<", KAV_FORMAT_ERR, "content after the root element at offset 8", true},
};

TEST(KavCXml, ParsesValidDocumentsAsPythonDoes) {
    std::vector<std::string> ours, docs;
    for (const Valid &v : kValid) {
        SCOPED_TRACE(v.name);
        Doc d(v.doc);
        // A failed parse leaves no root to dump, so the test stops here.
        ASSERT_EQ(d.status, KAV_OK) << d.error;
        ours.push_back(dump(d.root));
        docs.push_back(v.doc);
    }
    const std::map<std::string, std::string> theirs = pythonDocumentDumps();
    // Both vectors got one entry per row in table order, so index i also names the row in kValid.
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(kValid[i].name);
        const auto it = theirs.find(docs[i]);
        ASSERT_NE(it, theirs.end()) << "the oracle maker lacks this document";
        EXPECT_EQ(ours[i], it->second);
    }
}

TEST(KavCXml, RefusesInvalidDocumentsWithTheirMessage) {
    std::vector<std::string> docs;
    for (const Invalid &c : kInvalid) {
        SCOPED_TRACE(c.name);
        Doc d(c.doc);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.root, nullptr);
        // rfind with position 0 can match only at the start, so this checks a prefix: any other
        // message gives npos and not 0.
        EXPECT_EQ(d.error.rfind(c.message, 0), 0u) << d.error;
        // Many rows leave the offset out of their prefix; the message must still carry one.
        EXPECT_NE(d.error.find(" at offset "), std::string::npos) << d.error;
        docs.push_back(c.doc);
    }
    const std::map<std::string, std::string> theirs = pythonDocumentDumps();
    for (size_t i = 0; i < docs.size(); ++i) {
        if (!kInvalid[i].pythonRejects) continue;
        SCOPED_TRACE(kInvalid[i].name);
        const auto it = theirs.find(docs[i]);
        ASSERT_NE(it, theirs.end()) << "the oracle maker lacks this document";
        EXPECT_EQ(it->second, "ERR");
    }
}

TEST(KavCXml, DocumentExamples) {
    {
        Doc d("<?xml version='1.0'?><!-- c --><!DOCTYPE r><r a='1' b=\"x &amp; y\"/>");
        ASSERT_EQ(d.status, KAV_OK) << d.error;
        EXPECT_STREQ(KavCXml_getAttribute(d.root, "a"), "1");
        EXPECT_STREQ(KavCXml_getAttribute(d.root, "b"), "x & y");
    }
    {
        // Covers the capital X as well, which our reader takes although the XML standard defines
        // only the lower-case form.
        Doc d("<a>&#65;&#x42;&#X43; &#x1F600;</a>");
        ASSERT_EQ(d.status, KAV_OK) << d.error;
        EXPECT_EQ(innerText(d.root), "ABC \xf0\x9f\x98\x80");
    }
    {
        Doc d("<a>  x </a>");
        ASSERT_EQ(KavCXml_getChildCount(d.root), 1u);
        EXPECT_STREQ(KavCXml_getText(KavCXml_getChild(d.root, 0)), "  x ");
    }
    {
        Doc d("<a>\n  <b/>\n  <c/>\n</a>");
        EXPECT_EQ(KavCXml_getChildCount(d.root), 2u);
        // The white space around the children makes no nodes, so c has index 1. The lookup by name
        // must return the very node in the tree, not a copy.
        EXPECT_EQ(KavCXml_getChildByName(d.root, "c"), KavCXml_getChild(d.root, 1));
        EXPECT_EQ(KavCXml_getChildByName(d.root, "d"), nullptr);
    }
}

TEST(KavCXml, NestingLimitIsSixtyFourElements) {
    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<e>";
        for (int i = 0; i < n; ++i) s += "</e>";
        return s;
    };
    Doc ok(nested(64));
    EXPECT_EQ(ok.status, KAV_OK);
    Doc deep(nested(65));
    EXPECT_EQ(deep.status, KAV_FORMAT_ERR);
    // The 65th <e> is the first one too deep, and the 64 before it take 3 bytes each, so it starts
    // at offset 192.
    EXPECT_EQ(deep.error.rfind("maximum nesting depth (64) exceeded at offset 192", 0), 0u) << deep.error;
    Doc huge(nested(100000));  // must not exhaust the stack
    EXPECT_EQ(huge.status, KAV_FORMAT_ERR);
}

TEST(KavCXml, ParserStaysInsideTheGivenLength) {
    // Every prefix of a document is parsed from a buffer of exactly that
    // size, so the sanitizer sees any read past the end.
    const std::string doc = "<?x?><!--c--><r a='&#x41;&amp;'><b>t&#66;</b><!--z-->&lt;</r>";
    for (size_t n = 0; n <= doc.size(); ++n) {
        std::vector<char> exact(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
        KavCXmlNode_t *root = nullptr;
        // data() of an empty vector may be null, and a null document is a parameter error, not an
        // empty document; the literal keeps n = 0 a real parse.
        const kav_c_status_t st = KavCXml_parse(exact.empty() ? "" : exact.data(), n, &root, nullptr, 0);
        // Only the full length is a complete document. Each shorter prefix lacks at least the end
        // of </r> and must be refused.
        EXPECT_EQ(st == KAV_OK, n == doc.size()) << n;
        KavCXml_free(root);
    }
}

TEST(KavCXml, ErrorBufferIsBoundedAndOptional) {
    char small[8];
    KavCXmlNode_t *root = nullptr;
    EXPECT_EQ(KavCXml_parse("<a>", 3, &root, small, sizeof small), KAV_FORMAT_ERR);
    // The message is longer than the buffer, so it is cut to 7 characters and the eighth byte
    // holds the terminator.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    // A null buffer must be left alone even when the size given with it is not 0.
    EXPECT_EQ(KavCXml_parse("<a>", 3, &root, nullptr, 100), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCXml_parse(nullptr, 3, &root, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCXml_parse("<a/>", 4, nullptr, nullptr, 0), KAV_PARAM_ERR);
}

TEST(KavCXml, WritesPrettyAndCompact) {
    KavCXmlNode_t *config = KavCXml_createElement("config");
    KavCXmlNode_t *port = KavCXml_createElement("port");
    ASSERT_EQ(KavCXml_setInnerText(port, "80"), KAV_OK);
    ASSERT_EQ(KavCXml_appendChild(config, port), KAV_OK);
    // An element that holds text stays on one line even in pretty form, since a line break inside
    // it would become part of its value.
    EXPECT_EQ(stringify(config, true), "<config>\n  <port>80</port>\n</config>\n");
    EXPECT_EQ(stringify(config, false), "<config><port>80</port></config>");
    ASSERT_EQ(KavCXml_setAttribute(config, "v", "a\"b'c<&>"), KAV_OK);
    KavCXmlNode_t *empty = KavCXml_createElement("e");
    ASSERT_EQ(KavCXml_appendChild(config, empty), KAV_OK);
    // Values are written in double quotes, so the double quote is escaped and the apostrophe can
    // stay as it is.
    EXPECT_EQ(stringify(config, false), "<config v=\"a&quot;b'c&lt;&amp;&gt;\"><port>80</port><e/></config>");
    // port and empty were appended to config, so freeing them here as well would free them twice.
    KavCXml_free(config);
}

TEST(KavCXml, SetInnerTextReplacesOnlyTexts) {
    Doc d("<a>one<b/>two</a>");
    ASSERT_EQ(KavCXml_getChildCount(d.root), 3u);
    ASSERT_EQ(KavCXml_setInnerText(d.root, "new"), KAV_OK);
    // Both old texts go and b stays; the new text is added at the end, so b moves from index 1 to
    // 0.
    ASSERT_EQ(KavCXml_getChildCount(d.root), 2u);
    EXPECT_STREQ(KavCXml_getName(KavCXml_getChild(d.root, 0)), "b");
    EXPECT_STREQ(KavCXml_getText(KavCXml_getChild(d.root, 1)), "new");
    EXPECT_EQ(innerText(d.root), "new");
}

TEST(KavCXml, AccessorsAndEditorsTakeNullAndWrongKinds) {
    KavCXmlNode_t *text = KavCXml_createText(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(KavCXml_getText(text), "");
    EXPECT_EQ(KavCXml_getNodeType(nullptr), KAV_XML_ELEMENT);
    EXPECT_EQ(KavCXml_getName(text), nullptr);
    EXPECT_EQ(KavCXml_getChildCount(text), 0u);
    EXPECT_EQ(KavCXml_getChild(text, 0), nullptr);
    EXPECT_EQ(KavCXml_getAttribute(text, "a"), nullptr);
    // The refused append leaves the node with the test, which frees it itself below.
    EXPECT_EQ(KavCXml_appendChild(text, text), KAV_PARAM_ERR);
    EXPECT_EQ(KavCXml_setAttribute(text, "a", "b"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCXml_setInnerText(text, "x"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCXml_createElement(nullptr), nullptr);
    KavCXmlNode_t *el = KavCXml_createElement("e");
    EXPECT_EQ(KavCXml_setInnerText(el, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCXml_getChild(el, 0), nullptr);
    // The refused null text must not have left a child behind.
    EXPECT_EQ(innerText(el), "");
    KavCXml_free(el);
    KavCXml_free(text);
    KavCXml_free(nullptr);
}

// Random trees with awkward texts: what we write, we and python read back.
std::string randomText(kavtest::Rng &rng, bool xmlChars) {
    static const char *const kPieces[] = {"a", "Z", "0", " ", "  ", "\t", "\n", "\r", "\r\n", "&", "<", ">", "\"",
                                          "'", "&amp;", "&#65;", "]]>", "=", "\xc3\xa9", "\xf0\x9f\x98\x80", "\x01"};
    const size_t n = rng.below(6);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The last piece is a control character that XML 1.0 does not allow and python would
        // refuse. With xmlChars set the range is one shorter, so that piece must remain last in
        // the array.
        const size_t k = rng.below(sizeof kPieces / sizeof *kPieces - (xmlChars ? 1 : 0));
        s += kPieces[k];
    }
    return s;
}

std::string randomName(kavtest::Rng &rng) {
    static const char *const kNames[] = {"a", "b", "_x", "n_s", "a-b.c", "Z9"};
    return kNames[rng.below(6)];
}

KavCXmlNode_t *randomTree(kavtest::Rng &rng, int depth, bool xmlChars) {
    KavCXmlNode_t *el = KavCXml_createElement(randomName(rng).c_str());
    const size_t nattrs = rng.below(3);
    // Names come from a list of six, so the same one may be drawn twice. Our parser refuses
    // repeated attributes, so the written tree reads back only if the node keeps a single one of
    // that name.
    for (size_t i = 0; i < nattrs; ++i) {
        KavCXml_setAttribute(el, randomName(rng).c_str(), randomText(rng, xmlChars).c_str());
    }
    // The root has depth 0 and elements at depth 4 get no children, so a tree is at most five
    // elements deep, far below the parser's limit of 64.
    const size_t nchildren = depth > 3 ? 0 : rng.below(4);
    for (size_t i = 0; i < nchildren; ++i) {
        if (rng.below(2) == 0) {
            // The text may be empty or stand next to another text. A reader cannot tell such nodes
            // apart in the written form, which is why dump() merges and omits them.
            KavCXml_appendChild(el, KavCXml_createText(randomText(rng, xmlChars).c_str()));
        } else {
            KavCXml_appendChild(el, randomTree(rng, depth + 1, xmlChars));
        }
    }
    return el;
}

TEST(KavCXml, WrittenTreesReadBackEqual) {
    // A fixed seed gives the same trees in each run, so a failing round can be repeated.
    kavtest::Rng rng(0x5eed);
    for (int round = 0; round < 500; ++round) {
        KavCXmlNode_t *tree = randomTree(rng, 0, false);
        const std::string want = dump(tree);
        // Pretty output adds line breaks and indentation that reading has to drop again, while
        // white-space texts that belong to the tree must come back. The writer therefore has to
        // make the two distinguishable.
        for (bool pretty : {false, true}) {
            const std::string text = stringify(tree, pretty);
            Doc back(text);
            ASSERT_EQ(back.status, KAV_OK) << back.error << "\n" << text;
            EXPECT_EQ(dump(back.root), want) << text;
        }
        KavCXml_free(tree);
    }
}

TEST(KavCXml, PythonReadsWhatWeWrite) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "no python3 here";
    kavtest::Rng rng(0xfeed);
    std::vector<std::string> docs, want;
    for (int round = 0; round < 300; ++round) {
        KavCXmlNode_t *tree = randomTree(rng, 0, true);
        // Compact form only: python runs in keep mode here, so the indentation of pretty output
        // would count as text and differ from the dump.
        docs.push_back(stringify(tree, false));
        want.push_back(dump(tree));
        KavCXml_free(tree);
    }
    std::vector<std::string> theirs;
    // Success also means one dump per document, which makes the indexing below valid. A document
    // python refuses shows up there as ERR against the wanted dump.
    ASSERT_TRUE(pythonDumps(docs, true, &theirs));
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(theirs[i], want[i]) << docs[i];
}

TEST(KavCXml, WhiteSpaceOnlyValuesSurvive) {
    for (const char *value : {" ", "\t", "\n", "\r\n", "  \t "}) {
        KavCXmlNode_t *root = KavCXml_createElement("r");
        KavCXmlNode_t *k = KavCXml_createElement("k");
        ASSERT_EQ(KavCXml_setInnerText(k, value), KAV_OK);
        ASSERT_EQ(KavCXml_appendChild(root, k), KAV_OK);
        // Written pretty, so the value must stay apart from the layout around k. It has to match
        // byte for byte, including the CR, which XML readers turn into a newline when it stands
        // raw in the text.
        Doc back(stringify(root, true));
        ASSERT_EQ(back.status, KAV_OK);
        EXPECT_EQ(innerText(KavCXml_getChildByName(back.root, "k")), value);
        KavCXml_free(root);
    }
}

TEST(KavCXml, NameValidity) {
    EXPECT_TRUE(KavCXml_isValidName("a", 1));
    // Digits, '-', '.' and ':' are fine after the first character, but a digit or '-' cannot start
    // a name, as the cases below show.
    EXPECT_TRUE(KavCXml_isValidName("_a-1.b:c", 8));
    EXPECT_FALSE(KavCXml_isValidName("", 0));
    EXPECT_FALSE(KavCXml_isValidName("1a", 2));
    EXPECT_FALSE(KavCXml_isValidName("-a", 2));
    EXPECT_FALSE(KavCXml_isValidName("a b", 3));
    // The letter is valid UTF-8 and is accepted in texts and attribute values, yet not in a name.
    EXPECT_FALSE(KavCXml_isValidName("\xc3\xa9", 2));
}

}  // namespace
