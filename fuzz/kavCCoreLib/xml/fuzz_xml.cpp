// Parses any bytes as XML; whatever parses must write out and read back as
// the same tree, in both forms.
#include "kavCCoreLib/collection/KavCVector.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/xml/KavCXml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Trees are compared by flattening each into one string, recursing through child elements in
// order. The input's tree is flattened once, and the tree read back from each written form must
// give the same string. Attribute order therefore counts, and lengths before values and text keep
// their contents from passing for structure.
void dump(const KavCXmlNode_t *el, std::string *out) {
    *out += '<';
    *out += KavCXml_getName(el);
    for (size_t i = 0; i < KavCVector_size(el->attrs); ++i) {
        const auto *a = static_cast<const KavCXmlAttr_t *>(KavCVector_at(el->attrs, i));
        *out += ' ';
        *out += a->name;
        *out += '=';
        *out += std::to_string(std::strlen(a->value));
        *out += a->value;
    }
    *out += '>';
    // Neighbouring text nodes are joined before being recorded, so "ab" followed by "c" gives
    // T3abc, just as a single node "abc" does.
    std::string text;
    for (size_t i = 0; i < KavCXml_getChildCount(el); ++i) {
        const KavCXmlNode_t *c = KavCXml_getChild(el, i);
        if (KavCXml_getNodeType(c) == KAV_XML_TEXT) {
            text += KavCXml_getText(c);
            continue;
        }
        // Pending text is flushed before the child element, which keeps its position among the
        // siblings.
        if (!text.empty()) *out += "T" + std::to_string(text.size()) + text;
        text.clear();
        dump(c, out);
    }
    // Text after the last child element has no later element to flush it.
    if (!text.empty()) *out += "T" + std::to_string(text.size()) + text;
    *out += "</>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KavCXmlNode_t *root = nullptr;
    char err[128];
    if (KavCXml_parse(reinterpret_cast<const char *>(data), size, &root, err, sizeof err) != KAV_OK) return 0;
    std::string want;
    dump(root, &want);
    for (bool pretty : {false, true}) {
        char *text = nullptr;
        if (KavCXml_stringify(root, pretty, &text) != KAV_OK) abort();
        KavCXmlNode_t *back = nullptr;
        if (KavCXml_parse(text, std::strlen(text), &back, err, sizeof err) != KAV_OK) abort();
        std::string got;
        dump(back, &got);
        if (got != want) abort();
        KavCXml_free(back);
        kav_mem_free(text);
    }
    KavCXml_free(root);
    return 0;
}
