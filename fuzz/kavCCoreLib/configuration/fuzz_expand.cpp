// ${key} expansion over hostile values: self and mutual references, deep
// nesting and blow-ups must end quickly with a bounded result or a refusal,
// and a text without a reference comes back as it was.
//
// Input: records separated by NUL; a record with a 0xFF sets the key before
// it to the value after it, any other record is expanded.
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void expandOne(KavCConfiguration_t *store, const std::string &text) {
    char *out = reinterpret_cast<char *>(1);
    const kav_c_status_t st = KavCConfiguration_expand(store, text.c_str(), &out);
    if (st != KAV_OK) {
        if (out != nullptr && out != reinterpret_cast<char *>(1)) abort();  // no partial result
        return;
    }
    if (out == nullptr || std::strlen(out) > 64u * 1024) abort();
    if (text.find("${") == std::string::npos && text != out) abort();
    kav_mem_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) return 0;
    KavCConfiguration_t *store = KavCConfigurationMap_create();
    if (store == nullptr) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> keys, texts;
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        const std::string record = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t sep = record.find('\xff');
        if (sep == std::string::npos) {
            texts.push_back(record);
        } else if (KavCConfiguration_setString(store, record.substr(0, sep).c_str(), record.substr(sep + 1).c_str()) ==
                   KAV_OK) {
            keys.push_back(record.substr(0, sep));
        }
    }
    for (const std::string &t : texts) expandOne(store, t);
    // Reading a key expands its value too.
    for (const std::string &k : keys) {
        char *v = nullptr;
        if (KavCConfiguration_getString(store, k.c_str(), &v) == KAV_OK) {
            if (v == nullptr || std::strlen(v) > 64u * 1024) abort();
            kav_mem_free(v);
        }
    }
    KavCConfiguration_release(store);
    return 0;
}
