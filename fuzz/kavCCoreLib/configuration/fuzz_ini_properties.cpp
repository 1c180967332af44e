// Runs any bytes through the INI reader and the properties reader; what the
// properties reader keeps must be written out and read back unchanged.
#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Compare {
    KavCHashMapAuto_t *other;
    bool same;
};

// Runs for each entry of the first map and clears same when the other map lacks the key or holds
// different text. It cannot notice keys that only the other map has.
void compareEntry(const char *key, void *value, void *userdata) {
    auto *c = static_cast<Compare *>(userdata);
    const void *theirs = KavCHashMapAuto_get(c->other, key);
    if (theirs == nullptr || std::strcmp(static_cast<const char *>(theirs), static_cast<const char *>(value)) != 0) {
        c->same = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The readers see a NUL-terminated text, as the whole-file read gives it.
    std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
    text.push_back('\0');
    // The text ends at the first NUL, so the bytes "a=1", NUL, "b" give a length of 3. The pushed
    // terminator keeps this in bounds for input without a NUL.
    const size_t len = std::strlen(text.data());

    KavCHashMapAuto_t *ini = KavCHashMapAuto_create(0);
    if (ini == nullptr) return 0;
    kavConfigFile_parseIni(text.data(), len, ini);
    // The values are released while the map can still reach them, before the map itself goes.
    kavConfigFile_freeIniValues(ini);
    KavCHashMapAuto_destroy(ini);

    // The low bit of the first byte picks the option, and that byte also stays part of the text.
    // The size test keeps empty input from being read.
    const KavCPropertyConfigurationFileOptions_t options = {size > 0 && (data[0] & 1) != 0, '"'};
    auto *first = reinterpret_cast<KavCConfiguration_t *>(KavCConfigurationMap_create());
    auto *second = reinterpret_cast<KavCConfiguration_t *>(KavCConfigurationMap_create());
    if (first != nullptr && second != nullptr &&
        kavConfigFile_parseProperties(first, text.data(), len, &options)) {
        char *saved = kavConfigFile_propertiesText(first);
        if (saved == nullptr) abort();
        // The saved text is read without the options used the first time, so it must not depend on
        // them.
        if (!kavConfigFile_parseProperties(second, saved, std::strlen(saved), nullptr)) abort();
        auto *a = reinterpret_cast<KavCConfigurationMap_t *>(first);
        auto *b = reinterpret_cast<KavCConfigurationMap_t *>(second);
        Compare c = {b->map, true};
        KavCHashMapAuto_forEach(a->map, compareEntry, &c);
        // Equal counts complete the one-way comparison: with x in the first map and x and y in the
        // second, every lookup matches but the counts are 1 and 2.
        if (!c.same || KavCHashMapAuto_count(a->map) != KavCHashMapAuto_count(b->map)) abort();
        kav_mem_free(saved);
    }
    KavCConfiguration_release(first);
    KavCConfiguration_release(second);
    return 0;
}
