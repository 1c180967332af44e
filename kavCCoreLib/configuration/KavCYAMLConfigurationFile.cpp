// kavCCoreLib/configuration/KavCYAMLConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"
#include "kavCCoreLib/configuration/KavCConfigurationPath_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/yaml/KavCYaml.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

KavCYAMLConfigurationFile_t *yamlSelf(KavCConfiguration_t *self) {
    return reinterpret_cast<KavCYAMLConfigurationFile_t *>(self);
}

// The first member of an object whose key is exactly seg[0..len).
KavCYamlValue_t *yamlMember(const KavCYamlValue_t *object, const char *seg, size_t len) {
    const size_t n = KavCYaml_getMappingSize(object);
    for (size_t i = 0; i < n; ++i) {
        const char *k = KavCYaml_getMappingKey(object, i);
        if (std::strlen(k) == len && std::memcmp(k, seg, len) == 0) return KavCYaml_getMappingValueAt(object, i);
    }
    return nullptr;
}

// The value a key names; null when a segment is empty, a step is not an
// object or a member is missing. The empty key names the root.
KavCYamlValue_t *yamlWalk(KavCYamlValue_t *root, const char *key) {
    KavCYamlValue_t *cur = root;
    KavCConfigPathCursor c = kavConfigPath_begin(key);
    const char *seg;
    size_t len;
    bool last;
    while (kavConfigPath_next(&c, &seg, &len, &last)) {
        if (len == 0 || !KavCYaml_isMapping(cur)) return nullptr;
        cur = yamlMember(cur, seg, len);
        if (cur == nullptr) return nullptr;
    }
    return cur;
}

bool yamlGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    KavCYAMLConfigurationFile_t *s = yamlSelf(self);
    const KavCYamlValue_t *v = yamlWalk(s->root, key);
    if (v == nullptr) return false;
    switch (KavCYaml_getType(v)) {
        case KAV_YAML_NULL: *out_value = ""; return true;
        case KAV_YAML_BOOL: *out_value = KavCYaml_getBool(v) ? "true" : "false"; return true;
        case KAV_YAML_NUMBER:
            kavConfigFile_numberText(KavCYaml_getNumber(v), s->scratch, sizeof s->scratch);
            *out_value = s->scratch;
            return true;
        case KAV_YAML_STRING: *out_value = KavCYaml_getString(v); return true;
        default: return false;
    }
}

kav_c_status_t yamlSetRaw(KavCConfiguration_t *self, const char *key, const char *value) {
    if (key == nullptr || value == nullptr || *key == '\0') return KAV_PARAM_ERR;
    KavCConfigPathCursor check = kavConfigPath_begin(key);
    const char *seg;
    size_t len;
    bool last;
    while (kavConfigPath_next(&check, &seg, &len, &last)) {
        if (len == 0) return KAV_PARAM_ERR;
    }
    KavCYamlValue_t *cur = yamlSelf(self)->root;
    KavCConfigPathCursor c = kavConfigPath_begin(key);
    while (kavConfigPath_next(&c, &seg, &len, &last)) {
        if (!KavCYaml_isMapping(cur)) return KAV_MEM_ERR;
        char *name = static_cast<char *>(kav_mem_alloc(len + 1));
        if (name == nullptr) return KAV_MEM_ERR;
        auto freeName = kav::scope_exit([&] { kav_mem_free(name); });
        std::memcpy(name, seg, len);
        name[len] = '\0';
        if (last) {
            KavCYamlValue_t *str = KavCYaml_createString(value);
            if (str == nullptr) return KAV_MEM_ERR;
            if (KavCYaml_mappingSet(cur, name, str) != KAV_OK) {
                KavCYaml_free(str);
                return KAV_MEM_ERR;
            }
            return KAV_OK;
        }
        KavCYamlValue_t *next = yamlMember(cur, seg, len);
        if (next == nullptr) {
            next = KavCYaml_createMapping();
            if (next == nullptr) return KAV_MEM_ERR;
            if (KavCYaml_mappingSet(cur, name, next) != KAV_OK) {
                KavCYaml_free(next);
                return KAV_MEM_ERR;
            }
        }
        cur = next;
    }
    return KAV_MEM_ERR;
}

void yamlProduce(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    const KavCYamlValue_t *v = yamlWalk(yamlSelf(self)->root, prefix);
    const size_t n = KavCYaml_getMappingSize(v);
    for (size_t i = 0; i < n; ++i) visit(KavCYaml_getMappingKey(v, i), userdata);
}

void yamlEnumerate(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfiguration_dedupEnumerate(self, prefix, yamlProduce, visit, userdata);
}

const KavCConfiguration_vtbl_t g_yamlVtbl = {yamlGetRaw, yamlSetRaw, yamlEnumerate, nullptr};

void yamlDestroy(KavCAtomicObject_t *atomic) {
    auto *self = reinterpret_cast<KavCYAMLConfigurationFile_t *>(atomic);
    KavCYaml_free(self->root);
    KavCConfiguration_deinit(&self->base);
    kav_mem_free(self);
}

}  // namespace

kav_c_status_t kavConfigFile_createYaml(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    char *text = nullptr;
    size_t len = 0;
    kav_c_status_t st = kavConfigFile_read(path, &text, &len, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    KavCYamlValue_t *root = nullptr;
    st = KavCYaml_parse(text, len, &root, errbuf, errbufSize);
    kav_mem_free(text);
    if (st != KAV_OK) return st == KAV_UNSUPPORTED ? static_cast<kav_c_status_t>(KAV_FORMAT_ERR) : st;
    if (!KavCYaml_isMapping(root)) {
        KavCYaml_free(root);
        kavConfigFile_message(errbuf, errbufSize, "the document's root is not a mapping");
        return KAV_FORMAT_ERR;
    }
    auto *self = static_cast<KavCYAMLConfigurationFile_t *>(kav_mem_alloc(sizeof(KavCYAMLConfigurationFile_t)));
    if (self == nullptr || KavCConfiguration_init(&self->base, &g_yamlVtbl, yamlDestroy) != KAV_OK) {
        kav_mem_free(self);
        KavCYaml_free(root);
        return KAV_MEM_ERR;
    }
    self->root = root;
    self->scratch[0] = '\0';
    *out = &self->base;
    return KAV_OK;
}

KavCConfiguration_t *KavCYAMLConfigurationFile_create(const char *path) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createYaml(path, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}

kav_c_status_t KavCYAMLConfigurationFile_save(KavCConfiguration_t *self, const char *path) {
    KAV_CHECK_PARAM(self != nullptr && path != nullptr);
    char *text = nullptr;
    self->mutex->lock(self->mutex);
    const kav_c_status_t st = KavCYaml_stringify(yamlSelf(self)->root, false, &text);
    self->mutex->unlock(self->mutex);
    if (st != KAV_OK) return KAV_MEM_ERR;
    return kavConfigFile_writeDurable(path, text);
}
