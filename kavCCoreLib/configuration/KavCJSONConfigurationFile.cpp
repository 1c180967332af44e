// kavCCoreLib/configuration/KavCJSONConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCTreeConfigurationFile_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCUtf8.h"

#include <cstring>

namespace {

// Backs a configuration store with a JSON document by giving the generic tree store the calls it
// needs to read, change and list an object tree. Creation goes from file text to parsed tree, then
// checks that the root is an object and that no object repeats a key, and only then hands the root
// to the store. Saving turns the tree back into text under the store's mutex and writes it after
// unlocking.
struct JsonTree {
    using Self = KavCJSONConfigurationFile_t;
    using Value = KavCJsonValue_t;
    static size_t size(const Value *v) { return KavCJson_getObjectSize(v); }
    static const char *key(const Value *v, size_t i) { return KavCJson_getObjectKey(v, i); }
    static Value *valueAt(const Value *v, size_t i) { return KavCJson_getObjectValueAt(v, i); }
    static bool isMap(const Value *v) { return KavCJson_isObject(v); }
    // A null member reads as an empty string, while an object or array has no text and so counts
    // as not found. Number text lives in the store's scratch buffer, so the next number read from
    // the same store overwrites it.
    static const char *text(const Value *v, char *scratch, size_t size) {
        switch (KavCJson_getType(v)) {
            case KAV_JSON_NULL: return "";
            case KAV_JSON_BOOL: return KavCJson_getBool(v) ? "true" : "false";
            case KAV_JSON_NUMBER: kavConfigFile_numberText(KavCJson_getNumber(v), scratch, size); return scratch;
            case KAV_JSON_STRING: return KavCJson_getString(v);
            default: return nullptr;
        }
    }
    // JSON text holds only UTF-8: anything else would be saved into a file
    // that no longer loads.
    static bool accepts(const char *key, const char *value) {
        return kav_utf8_validate(value, std::strlen(value)) && kav_utf8_validate(key, std::strlen(key));
    }
    // Every value set through the store is made here, so setting "8080" over the number 8080 saves
    // it as a string from then on.
    static Value *createString(const char *s) { return KavCJson_createString(s); }
    static Value *createMap() { return KavCJson_createObject(); }
    // On false the item still belongs to the caller, and setRaw releases it.
    static bool set(Value *map, const char *name, Value *item) { return KavCJson_objectSet(map, name, item); }
    static void release(Value *v) { KavCJson_free(v); }
};

using JsonStore = kav::config_tree::Store<JsonTree>;

}  // namespace

kav_c_status_t kavConfigFile_createJson(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    char *text = nullptr;
    size_t len = 0;
    const kav_c_status_t st = kavConfigFile_read(path, &text, &len, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    // The parser writes into a local buffer because its message also decides the status below,
    // even when the caller passed no errbuf.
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
    // JSON lets an object repeat a name; a configuration file may not, as
    // in every other format that can refuse it.
    const char *repeated = nullptr;
    const kav_c_status_t dup = JsonStore::findRepeatedKey(root, &repeated);
    if (dup != KAV_OK) {
        // The repeated key points into the tree, so the message has to be built before the tree is
        // freed. {"a":1,"a":2} is refused naming 'a', while {"a":{"x":1},"b":{"x":2}} passes,
        // since each object is checked on its own.
        kavConfigFile_repeatedKeyMessage(errbuf, errbufSize, dup == KAV_FORMAT_ERR ? repeated : nullptr);
        KavCJson_free(root);
        return dup;
    }
    // The root now belongs to the store, or is already released if this fails, so it must not be
    // freed here.
    return JsonStore::create(root, out);
}

KavCConfiguration_t *KavCJSONConfigurationFile_create(const char *path) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createJson(path, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}

kav_c_status_t KavCJSONConfigurationFile_save(KavCConfiguration_t *self, const char *path) {
    KAV_CHECK_PARAM(self != nullptr && path != nullptr);
    self->mutex->lock(self->mutex);
    char *text = KavCJson_stringify(JsonStore::self(self)->root, true);
    // The text is a finished snapshot, so the slower file write need not hold up other users of
    // the store.
    self->mutex->unlock(self->mutex);
    if (text == nullptr) return KAV_MEM_ERR;
    return kavConfigFile_writeDurable(path, text);
}
