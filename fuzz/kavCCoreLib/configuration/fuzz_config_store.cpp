// Each writable configuration store (properties, JSON, XML, YAML) filled with
// hostile keys and values: what it accepted must survive a save and a reload,
// every key with its value and no key more.
//
// Input: one byte picks the store, then records separated by NUL, each a key
// and a value separated by 0xFF.
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/configuration/KavCConfigurationFile.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

using Loader = KavCConfiguration_t *(*)(const char *path);
using Saver = kav_c_status_t (*)(KavCConfiguration_t *self, const char *path);

struct Format {
    const char *file;
    const char *empty;
    Loader load;
    Saver save;
};
const Format kFormats[] = {
    {"s.properties", "", KavCPropertyConfigurationFile_create, KavCPropertyConfigurationFile_save},
    {"s.json", "{}", KavCJSONConfigurationFile_create, KavCJSONConfigurationFile_save},
    {"s.xml", "<config/>", KavCXMLConfigurationFile_create, KavCXMLConfigurationFile_save},
    {"s.yaml", "{}\n", KavCYAMLConfigurationFile_create, KavCYAMLConfigurationFile_save},
};

// Saves are durable (synced): a memory-backed folder keeps the runs fast.
std::string gDir;

void removeWorkDir() {
    for (const Format &f : kFormats) {
        std::remove((gDir + "/" + f.file).c_str());
        std::remove((gDir + "/saved-" + f.file).c_str());
    }
    std::error_code ec;
    std::filesystem::remove(gDir, ec);
}

const std::string &workDir() {
    if (gDir.empty()) {
        // A folder of its own per run, in memory where the system has one:
        // the target saves and reloads files on every input.
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path(ec);
        if (ec) abort();
        std::random_device rd;
        for (int attempt = 0; attempt < 100 && gDir.empty(); ++attempt) {
            const std::filesystem::path p = base / ("kavfuzz-config-" + std::to_string(rd()));
            if (std::filesystem::create_directory(p, ec)) gDir = p.string();
        }
        if (gDir.empty()) abort();
        std::atexit(removeWorkDir);
    }
    return gDir;
}

bool writeText(const std::string &path, const char *text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const size_t n = std::strlen(text);
    const bool ok = std::fwrite(text, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

std::map<std::string, int> namesUnder(KavCConfiguration_t *c, const std::string &prefix) {
    std::map<std::string, int> names;
    KavCConfiguration_keys(
        c, prefix.c_str(), [](const char *sub, void *ud) { (*static_cast<std::map<std::string, int> *>(ud))[sub] = 1; },
        &names);
    return names;
}

// Every key under `prefix` that holds a value, with the value. Keys with
// empty segments (properties keys are any text) list themselves again under
// themselves, so the walk stops at a fixed depth.
// In XML an element's empty own text beside child elements is the same as
// none, so such a value is left out when `xml` is set.
void collect(KavCConfiguration_t *c, const std::string &prefix, std::map<std::string, std::string> &out, int depth,
             bool xml) {
    if (depth > 8) return;
    for (const auto &name : namesUnder(c, prefix)) {
        const std::string key = prefix.empty() ? name.first : prefix + "." + name.first;
        char *v = nullptr;
        if (KavCConfiguration_getString(c, key.c_str(), &v) == KAV_OK) {
            if (!(xml && v[0] == '\0' && !namesUnder(c, key).empty())) out[key] = v;
            kav_mem_free(v);
        }
        collect(c, key, out, depth + 1, xml);
    }
}

// The value as read (with any ${key} expanded), or a mark for its absence.
std::string valueOf(KavCConfiguration_t *c, const std::string &key) {
    char *v = nullptr;
    if (KavCConfiguration_getString(c, key.c_str(), &v) != KAV_OK) return std::string(1, '\xff');
    std::string out(v);
    kav_mem_free(v);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const Format &f = kFormats[data[0] % 4];
    const bool xml = f.load == KavCXMLConfigurationFile_create;
    const std::string path = workDir() + "/" + f.file;
    const std::string saved = workDir() + "/saved-" + f.file;
    if (!writeText(path, f.empty)) abort();
    KavCConfiguration_t *store = f.load(path.c_str());
    if (store == nullptr) abort();

    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::map<std::string, std::string> want;  // what was set last under each key
    size_t records = 0;
    for (size_t pos = 0; pos <= text.size() && records < 64; ++records) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        const std::string record = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t sep = record.find('\xff');
        if (sep == std::string::npos) continue;
        // A refused key or value is fine; only what the store took must last.
        const std::string key = record.substr(0, sep), value = record.substr(sep + 1);
        // In XML the empty key is the root element's own text, which an empty
        // value leaves the same as none.
        if (key.empty() && xml) continue;
        if (KavCConfiguration_setString(store, key.c_str(), value.c_str()) != KAV_OK) continue;
        if (f.load != KavCPropertyConfigurationFile_create) {
            // A value set on a group replaces the group.
            for (auto it = want.lower_bound(key + "."); it != want.end() && it->first.compare(0, key.size() + 1, key + ".") == 0;)
                it = want.erase(it);
        }
        want[key] = value;
    }

    std::map<std::string, std::string> before;
    collect(store, "", before, 0, xml);
    if (f.save(store, saved.c_str()) != KAV_OK) abort();
    KavCConfiguration_t *back = f.load(saved.c_str());
    if (back == nullptr) abort();
    std::map<std::string, std::string> after;
    collect(back, "", after, 0, xml);
    if (before != after) {
        for (const auto &kv : before) std::fprintf(stderr, "before [%s] = [%s]\n", kv.first.c_str(), kv.second.c_str());
        for (const auto &kv : after) std::fprintf(stderr, "after  [%s] = [%s]\n", kv.first.c_str(), kv.second.c_str());
        abort();
    }
    for (const auto &kv : want) {
        if (xml && !namesUnder(store, kv.first).empty() && valueOf(store, kv.first).empty()) continue;
        if (valueOf(store, kv.first) != valueOf(back, kv.first)) {
            std::fprintf(stderr, "key [%s]: [%s] saved, [%s] loaded\n", kv.first.c_str(), valueOf(store, kv.first).c_str(),
                         valueOf(back, kv.first).c_str());
            abort();
        }
    }
    KavCConfiguration_release(back);
    KavCConfiguration_release(store);
    return 0;
}
