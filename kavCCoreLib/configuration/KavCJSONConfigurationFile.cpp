// kavCCoreLib/configuration/KavCJSONConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"
#include "kavCCoreLib/configuration/KavCConfigurationPath_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

KavCJSONConfigurationFile_t *jsonSelf(KavCConfiguration_t *self) {
    return reinterpret_cast<KavCJSONConfigurationFile_t *>(self);
}

// The first member of an object whose key is exactly seg[0..len).
KavCJsonValue_t *jsonMember(const KavCJsonValue_t *object, const char *seg, size_t len) {
    const size_t n = KavCJson_getObjectSize(object);
    for (size_t i = 0; i < n; ++i) {
        const char *k = KavCJson_getObjectKey(object, i);
        if (std::strlen(k) == len && std::memcmp(k, seg, len) == 0) return KavCJson_getObjectValueAt(object, i);
    }
    return nullptr;
}

// The value a key names; null when a segment is empty, a step is not an
// object or a member is missing. The empty key names the root.
KavCJsonValue_t *jsonWalk(KavCJsonValue_t *root, const char *key) {
    KavCJsonValue_t *cur = root;
    KavCConfigPathCursor c = kavConfigPath_begin(key);
    const char *seg;
    size_t len;
    bool last;
    while (kavConfigPath_next(&c, &seg, &len, &last)) {
        if (len == 0 || !KavCJson_isObject(cur)) return nullptr;
        cur = jsonMember(cur, seg, len);
        if (cur == nullptr) return nullptr;
    }
    return cur;
}

bool jsonGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    KavCJSONConfigurationFile_t *s = jsonSelf(self);
    const KavCJsonValue_t *v = jsonWalk(s->root, key);
    if (v == nullptr) return false;
    switch (KavCJson_getType(v)) {
        case KAV_JSON_NULL: *out_value = ""; return true;
        case KAV_JSON_BOOL: *out_value = KavCJson_getBool(v) ? "true" : "false"; return true;
        case KAV_JSON_NUMBER:
            kavConfigFile_numberText(KavCJson_getNumber(v), s->scratch, sizeof s->scratch);
            *out_value = s->scratch;
            return true;
        case KAV_JSON_STRING: *out_value = KavCJson_getString(v); return true;
        default: return false;
    }
}

kav_c_status_t jsonSetRaw(KavCConfiguration_t *self, const char *key, const char *value) {
    if (key == nullptr || value == nullptr || *key == '\0') return KAV_PARAM_ERR;
    // JSON text holds only UTF-8: anything else would be saved into a file
    // that no longer loads.
    if (!kav_utf8_validate(value, std::strlen(value)) || !kav_utf8_validate(key, std::strlen(key))) {
        return KAV_PARAM_ERR;
    }
    KavCConfigPathCursor check = kavConfigPath_begin(key);
    const char *seg;
    size_t len;
    bool last;
    while (kavConfigPath_next(&check, &seg, &len, &last)) {
        if (len == 0) return KAV_PARAM_ERR;
    }
    KavCJsonValue_t *cur = jsonSelf(self)->root;
    KavCConfigPathCursor c = kavConfigPath_begin(key);
    while (kavConfigPath_next(&c, &seg, &len, &last)) {
        if (!KavCJson_isObject(cur)) return KAV_MEM_ERR;
        char *name = static_cast<char *>(kav_mem_alloc(len + 1));
        if (name == nullptr) return KAV_MEM_ERR;
        auto freeName = kav::scope_exit([&] { kav_mem_free(name); });
        std::memcpy(name, seg, len);
        name[len] = '\0';
        if (last) {
            KavCJsonValue_t *str = KavCJson_createString(value);
            if (str == nullptr) return KAV_MEM_ERR;
            if (!KavCJson_objectSet(cur, name, str)) {
                KavCJson_free(str);
                return KAV_MEM_ERR;
            }
            return KAV_OK;
        }
        KavCJsonValue_t *next = jsonMember(cur, seg, len);
        if (next == nullptr) {
            next = KavCJson_createObject();
            if (next == nullptr) return KAV_MEM_ERR;
            if (!KavCJson_objectSet(cur, name, next)) {
                KavCJson_free(next);
                return KAV_MEM_ERR;
            }
        }
        cur = next;
    }
    return KAV_MEM_ERR;
}

void jsonProduce(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    const KavCJsonValue_t *v = jsonWalk(jsonSelf(self)->root, prefix);
    const size_t n = KavCJson_getObjectSize(v);
    for (size_t i = 0; i < n; ++i) visit(KavCJson_getObjectKey(v, i), userdata);
}

void jsonEnumerate(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfiguration_dedupEnumerate(self, prefix, jsonProduce, visit, userdata);
}

const KavCConfiguration_vtbl_t g_jsonVtbl = {jsonGetRaw, jsonSetRaw, jsonEnumerate, nullptr};

void jsonDestroy(KavCAtomicObject_t *atomic) {
    auto *self = reinterpret_cast<KavCJSONConfigurationFile_t *>(atomic);
    KavCJson_free(self->root);
    KavCConfiguration_deinit(&self->base);
    kav_mem_free(self);
}

}  // namespace

kav_c_status_t kavConfigFile_createJson(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    char *text = nullptr;
    size_t len = 0;
    const kav_c_status_t st = kavConfigFile_read(path, &text, &len, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    char msg[256];
    KavCJsonValue_t *root = KavCJson_parse(text, len, msg, sizeof msg);
    kav_mem_free(text);
    if (root == nullptr) {
        // A node that could not be allocated leaves no message.
        kavConfigFile_message(errbuf, errbufSize, msg[0] != '\0' ? msg : "out of memory");
        const bool memory = msg[0] == '\0' || std::strncmp(msg, "out of memory", 13) == 0;
        return memory ? static_cast<kav_c_status_t>(KAV_MEM_ERR) : static_cast<kav_c_status_t>(KAV_FORMAT_ERR);
    }
    if (!KavCJson_isObject(root)) {
        KavCJson_free(root);
        kavConfigFile_message(errbuf, errbufSize, "the document's root is not an object");
        return KAV_FORMAT_ERR;
    }
    auto *self = static_cast<KavCJSONConfigurationFile_t *>(kav_mem_alloc(sizeof(KavCJSONConfigurationFile_t)));
    if (self == nullptr || KavCConfiguration_init(&self->base, &g_jsonVtbl, jsonDestroy) != KAV_OK) {
        kav_mem_free(self);
        KavCJson_free(root);
        return KAV_MEM_ERR;
    }
    self->root = root;
    self->scratch[0] = '\0';
    *out = &self->base;
    return KAV_OK;
}

KavCConfiguration_t *KavCJSONConfigurationFile_create(const char *path) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createJson(path, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}

kav_c_status_t KavCJSONConfigurationFile_save(KavCConfiguration_t *self, const char *path) {
    KAV_CHECK_PARAM(self != nullptr && path != nullptr);
    self->mutex->lock(self->mutex);
    char *text = KavCJson_stringify(jsonSelf(self)->root, true);
    self->mutex->unlock(self->mutex);
    if (text == nullptr) return KAV_MEM_ERR;
    return kavConfigFile_writeDurable(path, text);
}
