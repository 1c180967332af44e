// kavCCoreLib/configuration/KavCXMLConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"
#include "kavCCoreLib/configuration/KavCConfigurationPath_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/collection/KavCKeySet_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/xml/KavCXml.h"

#include <cstring>

namespace {

// Serves configuration keys from an XML element tree: each path segment names a child element, and
// the value is the text held by the last one. Creation parses the file, refuses a tree where one
// element holds two children of the same name, then wraps the root in an object whose vtable leads
// to the raw get, set and enumerate functions. A write adds missing elements along its path, and
// changes stay in memory until a save. The raw functions take no lock themselves, while the save
// locks the object's mutex as it serializes.
constexpr size_t kMaxName = 255;

// The cast relies on the configuration base sitting at the very start of the XML object.
KavCXMLConfigurationFile_t *xmlSelf(KavCConfiguration_t *self) {
    return reinterpret_cast<KavCXMLConfigurationFile_t *>(self);
}

// The first child element named exactly seg[0..len).
KavCXmlNode_t *xmlChild(const KavCXmlNode_t *el, const char *seg, size_t len) {
    const size_t n = KavCXml_getChildCount(el);
    for (size_t i = 0; i < n; ++i) {
        KavCXmlNode_t *c = KavCXml_getChild(el, i);
        const char *name = KavCXml_getName(c);
        // The segment is a slice of the key without a terminator, so lengths are compared first:
        // "ab" cannot match "abc", and memcmp stays inside both names.
        if (name != nullptr && std::strlen(name) == len && std::memcmp(name, seg, len) == 0) return c;
    }
    return nullptr;
}

// A configuration file names each key once: KAV_FORMAT_ERR with the first
// element name that one element holds twice, KAV_MEM_ERR, or KAV_OK.
kav_c_status_t xmlFindRepeatedName(const KavCXmlNode_t *el, const char **out_name) {
    // Each element gets its own set, so the same name may occur under two different parents but
    // not twice under one.
    kav::KeySet seen;
    const size_t n = KavCXml_getChildCount(el);
    for (size_t i = 0; i < n; ++i) {
        const KavCXmlNode_t *c = KavCXml_getChild(el, i);
        const char *name = KavCXml_getName(c);
        if (name == nullptr) continue;  // text
        const kav::KeySet::Result r = seen.insert(name);
        if (r == kav::KeySet::kNoMemory) return KAV_MEM_ERR;
        if (r == kav::KeySet::kSeen) {
            *out_name = name;
            return KAV_FORMAT_ERR;
        }
        // Descending before the next sibling makes the search depth first: with children a, b, b,
        // where a holds x twice, the name reported is x.
        const kav_c_status_t st = xmlFindRepeatedName(c, out_name);
        if (st != KAV_OK) return st;
    }
    return KAV_OK;
}

// Follows the key one segment at a time from the root and gives null as soon as a segment has no
// matching child.
KavCXmlNode_t *xmlWalk(KavCXmlNode_t *root, const char *key) {
    KavCXmlNode_t *cur = root;
    KavCConfigPathCursor c = kavConfigPath_begin(key);
    const char *seg;
    size_t len;
    bool last;
    while (kavConfigPath_next(&c, &seg, &len, &last)) {
        if (len == 0 || len > kMaxName) return nullptr;
        cur = xmlChild(cur, seg, len);
        if (cur == nullptr) return nullptr;
    }
    return cur;
}

// The first text child supplies the value, and any later text child is ignored.
bool xmlGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    const KavCXmlNode_t *el = xmlWalk(xmlSelf(self)->root, key);
    if (el == nullptr) return false;
    const size_t n = KavCXml_getChildCount(el);
    for (size_t i = 0; i < n; ++i) {
        const KavCXmlNode_t *c = KavCXml_getChild(el, i);
        if (KavCXml_getNodeType(c) == KAV_XML_TEXT) {
            *out_value = KavCXml_getText(c);
            return true;
        }
    }
    // An empty value is saved as an element without content, which reads
    // back without a text child; it still holds the empty value.
    if (n == 0) {
        *out_value = "";
        return true;
    }
    // There are children but none is text: the element only groups other keys and has no value of
    // its own.
    return false;
}

kav_c_status_t xmlSetRaw(KavCConfiguration_t *self, const char *key, const char *value) {
    if (key == nullptr || value == nullptr) return KAV_PARAM_ERR;
    // XML text is Unicode: a value of other bytes would be saved into a file
    // that no longer loads.
    if (!kav_utf8_validate(value, std::strlen(value))) return KAV_PARAM_ERR;
    // Refuse at once what the saved file could not hold as element names.
    KavCConfigPathCursor check = kavConfigPath_begin(key);
    const char *seg;
    size_t len;
    bool last;
    while (kavConfigPath_next(&check, &seg, &len, &last)) {
        if (len > kMaxName || !KavCXml_isValidName(seg, len)) return KAV_PARAM_ERR;
    }
    // The tree is touched only after every segment has passed the check, so a bad last segment
    // leaves no half-built path behind. The same check bounds len for the copy below.
    KavCXmlNode_t *cur = xmlSelf(self)->root;
    KavCConfigPathCursor c = kavConfigPath_begin(key);
    while (kavConfigPath_next(&c, &seg, &len, &last)) {
        KavCXmlNode_t *next = xmlChild(cur, seg, len);
        if (next == nullptr) {
            // Creating an element takes a terminated string, so the slice is copied: 255 bytes at
            // most plus the terminator fill the 256-byte buffer.
            char name[kMaxName + 1];
            std::memcpy(name, seg, len);
            name[len] = '\0';
            next = KavCXml_createElement(name);
            if (next == nullptr) return KAV_MEM_ERR;
            if (KavCXml_appendChild(cur, next) != KAV_OK) {
                // The new element did not become part of the tree, so freeing the root later would
                // not reach it.
                KavCXml_free(next);
                return KAV_MEM_ERR;
            }
        }
        cur = next;
    }
    const kav_c_status_t st = KavCXml_setInnerText(cur, value);
    return st == KAV_OK || st == KAV_PARAM_ERR ? st : static_cast<kav_c_status_t>(KAV_MEM_ERR);
}

// Reports the names of the direct children only; text nodes have no name and are skipped.
void xmlProduce(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    const KavCXmlNode_t *el = xmlWalk(xmlSelf(self)->root, prefix);
    const size_t n = KavCXml_getChildCount(el);
    for (size_t i = 0; i < n; ++i) {
        const char *name = KavCXml_getName(KavCXml_getChild(el, i));
        if (name != nullptr) visit(name, userdata);
    }
}

void xmlEnumerate(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfiguration_dedupEnumerate(self, prefix, xmlProduce, visit, userdata);
}

const KavCConfiguration_vtbl_t g_xmlVtbl = {xmlGetRaw, xmlSetRaw, xmlEnumerate, nullptr};

// The tree goes first, because its root pointer lives in the object that the last call frees.
void xmlDestroy(KavCAtomicObject_t *atomic) {
    auto *self = reinterpret_cast<KavCXMLConfigurationFile_t *>(atomic);
    KavCXml_free(self->root);
    KavCConfiguration_deinit(&self->base);
    kav_mem_free(self);
}

}  // namespace

kav_c_status_t kavConfigFile_createXml(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    KavCXmlNode_t *root = nullptr;
    const kav_c_status_t st = kavConfigFile_parseTree(path, KavCXml_parse, &root, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    const char *repeated = nullptr;
    const kav_c_status_t dup = xmlFindRepeatedName(root, &repeated);
    if (dup != KAV_OK) {
        // The repeated name points into the tree, so the message has to be built before the root
        // is freed.
        kavConfigFile_repeatedKeyMessage(errbuf, errbufSize, dup == KAV_FORMAT_ERR ? repeated : nullptr);
        KavCXml_free(root);
        return dup;
    }
    auto *self = static_cast<KavCXMLConfigurationFile_t *>(kav_mem_alloc(sizeof(KavCXMLConfigurationFile_t)));
    // Both failures share one exit: either there is no object, or its base did not initialize, and
    // so no deinit is run.
    if (self == nullptr || KavCConfiguration_init(&self->base, &g_xmlVtbl, xmlDestroy) != KAV_OK) {
        kav_mem_free(self);
        KavCXml_free(root);
        return KAV_MEM_ERR;
    }
    self->root = root;
    *out = &self->base;
    return KAV_OK;
}

KavCConfiguration_t *KavCXMLConfigurationFile_create(const char *path) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createXml(path, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}

kav_c_status_t KavCXMLConfigurationFile_save(KavCConfiguration_t *self, const char *path) {
    KAV_CHECK_PARAM(self != nullptr && path != nullptr);
    char *text = nullptr;
    // The lock covers only the serialization; the slower file write works on the finished text and
    // does not hold up other users of the configuration.
    self->mutex->lock(self->mutex);
    const kav_c_status_t st = KavCXml_stringify(xmlSelf(self)->root, true, &text);
    self->mutex->unlock(self->mutex);
    if (st != KAV_OK) return KAV_MEM_ERR;
    return kavConfigFile_writeDurable(path, text);
}
