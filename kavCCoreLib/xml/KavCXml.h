// kavCCoreLib/xml/KavCXml.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>

// A small XML document model for configuration files: elements with
// attributes and ordered children, and text nodes. The parser reads one root
// element (after a skipped prolog of declarations, processing instructions,
// comments and a document type declaration without internal subset), the
// five predefined entities and numeric character references; it refuses
// CDATA sections and nesting deeper than 64 elements, and what is not
// well-formed: a repeated attribute, an unknown entity or a "&" that starts
// none, a reference to what is not a character (U+0000, past U+10FFFF), a
// NUL, text that is not UTF-8, and anything but comments, processing
// instructions and white space after the root element. Text that is only
// white space as written in the document is layout and is dropped; white
// space written as character references is content and is kept.
//
// A tree is owned by its root: freeing an element frees its attributes and
// all its descendants. Trees are not synchronised.

struct KavCVector;

typedef enum KavCXmlNodeType {
    KAV_XML_ELEMENT = 0,
    KAV_XML_TEXT = 1,
} KavCXmlNodeType_t;

typedef struct KavCXmlAttr {
    char *name;   // owned by the element
    char *value;  // decoded, owned by the element
} KavCXmlAttr_t;

typedef struct KavCXmlNode {
    KavCXmlNodeType_t type;
    char *name;                   // element name; null for text nodes
    struct KavCVector *attrs;     // KavCXmlAttr_t in document order; null until the first
    struct KavCVector *children;  // KavCXmlNode_t*, elements and texts in order; null until the first
    char *text;                   // decoded text of a text node; null for elements
} KavCXmlNode_t;

// Parser state, one per parse.
typedef struct kav_xml_parser_t {
    const char *data;
    size_t length;
    size_t pos;
    int depth;  // elements currently open
    char *errbuf;
    size_t errbufSize;
    kav_c_status_t status;  // the first error; later ones are ignored
} kav_xml_parser_t;

enum { KAV_XML_MAX_DEPTH = 64 };

// The root element of a new tree. On failure the message ("... at offset N")
// goes into errbuf when one is given, and nothing is returned.
kav_c_status_t KavCXml_parse(const char *text, size_t length, KavCXmlNode_t **out_root, char *errbuf,
                             size_t errbufSize);
// A new heap string (free with kav_mem_free): compact, or indented by two
// spaces per level with one element per line.
kav_c_status_t KavCXml_stringify(const KavCXmlNode_t *root, bool pretty, char **out_text);

KavCXmlNode_t *KavCXml_createElement(const char *name);  // name copied, not validated
KavCXmlNode_t *KavCXml_createText(const char *text);     // null text: empty text
void KavCXml_free(KavCXmlNode_t *root);                  // null ignored

// On success the parent owns the child.
kav_c_status_t KavCXml_appendChild(KavCXmlNode_t *parent, KavCXmlNode_t *child);
kav_c_status_t KavCXml_setAttribute(KavCXmlNode_t *element, const char *name, const char *value);
// Replaces every text child by one new text node after the child elements.
kav_c_status_t KavCXml_setInnerText(KavCXmlNode_t *element, const char *text);

// Accessors accept null and give neutral results for the wrong node kind.
KavCXmlNodeType_t KavCXml_getNodeType(const KavCXmlNode_t *node);
const char *KavCXml_getName(const KavCXmlNode_t *element);
const char *KavCXml_getAttribute(const KavCXmlNode_t *element, const char *name);
size_t KavCXml_getChildCount(const KavCXmlNode_t *element);
KavCXmlNode_t *KavCXml_getChild(const KavCXmlNode_t *element, size_t index);
KavCXmlNode_t *KavCXml_getChildByName(const KavCXmlNode_t *element, const char *name);
const char *KavCXml_getText(const KavCXmlNode_t *textNode);
// The direct text children concatenated, as a new heap string.
kav_c_status_t KavCXml_getInnerText(const KavCXmlNode_t *element, char **out_text);

// Whether `name` (exactly `len` bytes) is a name this parser reads back as an
// element or attribute name: an ASCII letter, "_" or ":" first, then ASCII
// letters, digits, "-", ".", ":" and "_".
bool KavCXml_isValidName(const char *name, size_t len);
