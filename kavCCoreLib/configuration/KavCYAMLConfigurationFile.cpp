// kavCCoreLib/configuration/KavCYAMLConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCTreeConfigurationFile_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/yaml/KavCYaml.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCUtf8.h"

#include <cstring>

namespace {

// Adapts YAML values to the shared tree store, which reaches the document through these static
// functions; the functions below the struct create and save such a store. Creation parses the
// file, insists on a mapping at the root and hands that root to the store. Scalars are read as
// text, while new values are created as strings. Saving serializes the root under the object's
// mutex and then writes the text to the path.
struct YamlTree {
    using Self = KavCYAMLConfigurationFile_t;
    using Value = KavCYamlValue_t;
    static size_t size(const Value *v) { return KavCYaml_getMappingSize(v); }
    static const char *key(const Value *v, size_t i) { return KavCYaml_getMappingKey(v, i); }
    static Value *valueAt(const Value *v, size_t i) { return KavCYaml_getMappingValueAt(v, i); }
    static bool isMap(const Value *v) { return KavCYaml_isMapping(v); }
    // Only a number is written into scratch, so its text lasts no longer than the caller's buffer.
    // A null reads as the empty string, whereas a mapping or other non-scalar gives a null
    // pointer, meaning no text value.
    static const char *text(const Value *v, char *scratch, size_t size) {
        switch (KavCYaml_getType(v)) {
            case KAV_YAML_NULL: return "";
            case KAV_YAML_BOOL: return KavCYaml_getBool(v) ? "true" : "false";
            case KAV_YAML_NUMBER: kavConfigFile_numberText(KavCYaml_getNumber(v), scratch, size); return scratch;
            case KAV_YAML_STRING: return KavCYaml_getString(v);
            default: return nullptr;
        }
    }
    // A YAML stream is Unicode text: other bytes would be saved into a file
    // that no longer loads.
    static bool accepts(const char *key, const char *value) {
        return kav_utf8_validate(value, std::strlen(value)) && kav_utf8_validate(key, std::strlen(key));
    }
    static Value *createString(const char *s) { return KavCYaml_createString(s); }
    static Value *createMap() { return KavCYaml_createMapping(); }
    static bool set(Value *map, const char *name, Value *item) { return KavCYaml_mappingSet(map, name, item) == KAV_OK; }
    static void release(Value *v) { KavCYaml_free(v); }
};

using YamlStore = kav::config_tree::Store<YamlTree>;

}  // namespace

kav_c_status_t kavConfigFile_createYaml(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    KavCYamlValue_t *root = nullptr;
    const kav_c_status_t st = kavConfigFile_parseTree(path, KavCYaml_parse, &root, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    // A key needs a mapping to be looked up in, so a document that is just a list or a single
    // scalar parses but is refused here.
    if (!KavCYaml_isMapping(root)) {
        KavCYaml_free(root);
        kavConfigFile_message(errbuf, errbufSize, "the document's root is not a mapping");
        return KAV_FORMAT_ERR;
    }
    // The root is handed over here and not released afterwards by this function, whatever status
    // comes back.
    return YamlStore::create(root, out);
}

KavCConfiguration_t *KavCYAMLConfigurationFile_create(const char *path) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createYaml(path, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}

kav_c_status_t KavCYAMLConfigurationFile_save(KavCConfiguration_t *self, const char *path) {
    KAV_CHECK_PARAM(self != nullptr && path != nullptr);
    char *text = nullptr;
    // Serializing under the lock gives a consistent snapshot; the file is written after the
    // unlock.
    self->mutex->lock(self->mutex);
    const kav_c_status_t st = KavCYaml_stringify(YamlStore::self(self)->root, false, &text);
    self->mutex->unlock(self->mutex);
    if (st != KAV_OK) return KAV_MEM_ERR;
    return kavConfigFile_writeDurable(path, text);
}
