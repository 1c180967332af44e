// kavCCoreLib/configuration/KavCIniConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"

#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cctype>
#include <cstring>

namespace {

// Loads INI text into a hash map from lower-case full keys to values and serves reads and listings
// from it as a read-only configuration store. The creator reads the file, kavConfigFile_parseIni
// fills the map line by line through iniStore, and the vtable functions put a requested key into
// lower case before they search the map. Nothing here changes the map between the end of loading
// and the destruction of the store. The map holds plain pointers to heap copies, which are freed
// before it is destroyed.
constexpr size_t kMaxSection = 255;
// Leaves room for the longest section, the dot and at least 255 bytes of key: 255 + 1 + 255 = 511.
// With a kMaxSection of 511 or more, kMaxKey - n in the reader could wrap round.
constexpr size_t kMaxKey = 511;

KavCIniConfigurationFile_t *iniSelf(KavCConfiguration_t *self) {
    return reinterpret_cast<KavCIniConfigurationFile_t *>(self);
}

// Stored and requested keys both pass through here, so they meet in the same form. The cast keeps
// bytes above 127 within the range std::tolower accepts.
void iniLower(char *s, size_t len) {
    for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
}

// A lower-cased copy of key in buf (kMaxKey + 1 bytes); false when the key
// is too long to have been stored.
bool iniLowerKey(const char *key, char *buf) {
    const size_t len = std::strlen(key);
    if (len > kMaxKey) return false;
    std::memcpy(buf, key, len + 1);
    iniLower(buf, len);
    return true;
}

}  // namespace

void kavConfigFile_freeIniValues(KavCHashMapAuto_t *map) {
    KavCHashMapAuto_forEach(map, [](const char *, void *value, void *) { kav_mem_free(value); }, nullptr);
}

namespace {

bool iniGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    char lower[kMaxKey + 1];
    if (!iniLowerKey(key, lower)) return false;
    const void *v = KavCHashMapAuto_get(iniSelf(self)->map, lower);
    if (v == nullptr) return false;
    *out_value = static_cast<const char *>(v);
    return true;
}

// Refusing every set also keeps the pointers given out by iniGetRaw valid until the store is
// destroyed, since no value is ever replaced after loading.
kav_c_status_t iniSetRaw(KavCConfiguration_t *, const char *, const char *) { return KAV_UNSUPPORTED; }

struct IniVisit {
    const char *prefix;
    kav_c_config_visit_cb visit;
    void *userdata;
};

void iniVisitEntry(const char *key, void *, void *userdata) {
    const auto *v = static_cast<const IniVisit *>(userdata);
    char *sub = nullptr;
    if (!KavCConfiguration_subkeyOf(key, v->prefix, &sub)) return;
    v->visit(sub, v->userdata);
    // The subkey lives only for the length of the visit, so a visitor that wants to keep it has to
    // copy it.
    kav_mem_free(sub);
}

void iniProduce(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    char lower[kMaxKey + 1];
    // A prefix longer than any stored key can have nothing below it, so nothing is visited.
    if (!iniLowerKey(prefix, lower)) return;
    IniVisit v = {lower, visit, userdata};
    KavCHashMapAuto_forEach(iniSelf(self)->map, iniVisitEntry, &v);
}

void iniEnumerate(KavCConfiguration_t *self, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfiguration_dedupEnumerate(self, prefix, iniProduce, visit, userdata);
}

const KavCConfiguration_vtbl_t g_iniVtbl = {iniGetRaw, iniSetRaw, iniEnumerate, nullptr};

void iniDestroy(KavCAtomicObject_t *atomic) {
    auto *self = reinterpret_cast<KavCIniConfigurationFile_t *>(atomic);
    // The values go first, because they can be reached only through the map.
    kavConfigFile_freeIniValues(self->map);
    KavCHashMapAuto_destroy(self->map);
    KavCConfiguration_deinit(&self->base);
    kav_mem_free(self);
}

// Stores a copy of [value, value + len) under key, replacing an earlier one.
bool iniStore(KavCHashMapAuto_t *map, const char *key, const char *value, size_t len) {
    // The copy is made before the map is touched, so running out of memory here leaves an earlier
    // value in place.
    char *copy = static_cast<char *>(kav_mem_alloc(len + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, value, len);
    copy[len] = '\0';
    if (KavCHashMapAuto_contains(map, key)) {
        // The put hands back the value it displaced, which is freed here. With "Port=1" and then
        // "PORT=2" both keys become "port", "1" is freed and "2" stays.
        kav_mem_free(KavCHashMapAuto_put(map, key, copy));
        return true;
    }
    if (KavCHashMapAuto_add(map, key, copy) != 0) {
        kav_mem_free(copy);
        return false;
    }
    return true;
}

}  // namespace

bool kavConfigFile_parseIni(const char *text, size_t len, KavCHashMapAuto_t *map) {
    char section[kMaxSection + 1] = "";
    char full[kMaxKey + 1];
    size_t offset = 0;
    const char *line = nullptr;
    size_t lineLen = 0;
    while (KavCString_nextLine(text, len, &offset, &line, &lineLen)) {
        const void *cr = std::memchr(line, '\r', lineLen);
        // Everything from the first carriage return on is dropped, not just one at the end of the
        // line.
        if (cr != nullptr) lineLen = static_cast<size_t>(static_cast<const char *>(cr) - line);
        KavCString_trimBounded(line, lineLen, &line, &lineLen);
        // Comment signs count only at the start of a trimmed line: "a=1 ; x" stores "1 ; x".
        if (lineLen == 0 || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const void *close = std::memchr(line, ']', lineLen);
            // A header without a closing bracket is skipped and the previous section stays in
            // force. "[]" sets an empty section, after which keys are stored without a prefix.
            if (close == nullptr) continue;
            const char *name = line + 1;
            size_t nameLen = static_cast<size_t>(static_cast<const char *>(close) - name);
            KavCString_trimBounded(name, nameLen, &name, &nameLen);
            if (nameLen > kMaxSection) nameLen = kMaxSection;
            std::memcpy(section, name, nameLen);
            section[nameLen] = '\0';
            iniLower(section, nameLen);
            continue;
        }
        // The first of either separator splits the line, so "a:b=c" gives key "a" and value "b=c".
        size_t sep = 0;
        while (sep < lineLen && line[sep] != '=' && line[sep] != ':') ++sep;
        if (sep == lineLen) continue;
        const char *key = line;
        size_t keyLen = sep;
        const char *value = line + sep + 1;
        size_t valueLen = lineLen - sep - 1;
        KavCString_trimBounded(key, keyLen, &key, &keyLen);
        KavCString_trimBounded(value, valueLen, &value, &valueLen);
        // "%s.%s" of section and key, cut to kMaxKey bytes.
        size_t n = 0;
        const size_t sectionLen = std::strlen(section);
        if (sectionLen != 0) {
            std::memcpy(full, section, sectionLen);
            n = sectionLen;
            full[n++] = '.';
        }
        const size_t take = keyLen < kMaxKey - n ? keyLen : kMaxKey - n;
        std::memcpy(full + n, key, take);
        n += take;
        full[n] = '\0';
        // The section was put into lower case when its header was read, so only the key part is
        // left to do. "[Net]" followed by "Host = A.B" is stored as "net.host" with the value
        // "A.B", whose case is kept.
        iniLower(full + (sectionLen != 0 ? sectionLen + 1 : 0), take);
        if (!iniStore(map, full, value, valueLen)) return false;
    }
    return true;
}

kav_c_status_t kavConfigFile_createIni(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    char *text = nullptr;
    size_t len = 0;
    kav_c_status_t st = kavConfigFile_read(path, &text, &len, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    auto freeText = kav::scope_exit([&] { kav_mem_free(text); });
    auto *self = static_cast<KavCIniConfigurationFile_t *>(kav_mem_alloc(sizeof(KavCIniConfigurationFile_t)));
    if (self == nullptr) return KAV_MEM_ERR;
    self->map = KavCHashMapAuto_create(0);
    if (self->map == nullptr || KavCConfiguration_init(&self->base, &g_iniVtbl, iniDestroy) != KAV_OK) {
        KavCHashMapAuto_destroy(self->map);
        kav_mem_free(self);
        return KAV_MEM_ERR;
    }
    // The reader stops at a NUL, as a text file ends there.
    if (!kavConfigFile_parseIni(text, std::strlen(text), self->map)) {
        // The store is complete by now, so releasing it runs iniDestroy, which also frees the
        // values stored before the failure.
        KavCConfiguration_release(&self->base);
        kavConfigFile_message(errbuf, errbufSize, "out of memory");
        return KAV_MEM_ERR;
    }
    *out = &self->base;
    return KAV_OK;
}

KavCConfiguration_t *KavCIniConfigurationFile_create(const char *path) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createIni(path, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}
