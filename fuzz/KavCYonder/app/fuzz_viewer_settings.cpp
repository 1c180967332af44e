// The viewer's settings from hostile command-line values and password files:
// nothing crashes or leaks, a refusal is exit code 64, an accepted run holds
// only values in their ranges, a number never wraps into range, and the
// password is the file's first line cut to 255 bytes.
//
// Input: the values of shrink, fps, qp, port, pin, host, test, viewonly and
// boxpointer, split at NUL bytes (missing ones absent); the bytes after the
// ninth NUL are also written to a file read as the password file.
#include "KavCYonder/app/KavYdSettings.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char *const kKeys[] = {"shrink", "fps", "qp", "port", "pin", "host", "test", "viewonly", "boxpointer"};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// The number as the settings must read it: digits only, at most 2^31 - 1.
int64_t reference(const std::string &text, int64_t fallback) {
    if (text.empty()) return fallback;
    if (text.size() > 12) {
        for (char c : text) {
            if (c < '0' || c > '9') return -1;
        }
        size_t lead = 0;
        while (lead < text.size() - 1 && text[lead] == '0') ++lead;
        if (text.size() - lead > 10) return -1;
        return reference(text.substr(lead), fallback);
    }
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v > INT32_MAX ? -1 : v;
}

std::string g_pwPath;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_pwPath.empty()) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        g_pwPath = (std::filesystem::temp_directory_path() / ("kav-fuzz-pw-" + std::to_string(stamp))).string();
        KavCEnvironment_set("APPDATA", "");  // no remembered boxes: nothing on disk is read or made
    }
    std::string values[kKeyCount];
    bool present[kKeyCount] = {};
    size_t pos = 0, k = 0;
    for (; k < kKeyCount && pos <= size; ++k) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + pos, 0, size - pos));
        const size_t n = end != nullptr ? static_cast<size_t>(end - (data + pos)) : size - pos;
        values[k].assign(reinterpret_cast<const char *>(data + pos), n);
        present[k] = true;
        pos += n + 1;
        if (end == nullptr) break;
    }
    const bool withFile = pos < size;
    if (withFile) {
        FILE *f = fopen(g_pwPath.c_str(), "wb");
        if (f == nullptr) abort();
        fwrite(data + pos, 1, size - pos, f);
        fclose(f);
    }

    KavCConfiguration_t *config = KavCConfigurationMap_create();
    if (config == nullptr) return 0;
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (present[i]) KavCConfiguration_setString(config, (std::string("dizureruz.") + kKeys[i]).c_str(), values[i].c_str());
    }
    if (withFile) KavCConfiguration_setString(config, "dizureruz.passwordfile", g_pwPath.c_str());
    KavCLogger_t *logger = KavCLogger_init();
    if (logger != nullptr) KavCLogger_setCallback(logger, [](void *, int, const char *) {}, nullptr);
    YdSettings s;
    const int rc = ydReadSettings(config, logger, &s);
    if (rc != 0 && rc != 64 && rc != 70) abort();
    // Values with a NUL inside were cut by the store: compare what it holds.
    auto held = [&](size_t i) { return present[i] ? std::string(values[i].c_str()) : std::string(); };
    if (rc == 0) {
        if (s.opt.shrink < 1 || s.opt.shrink > 4 || s.opt.fps < 1 || s.opt.fps > 60 || s.opt.qp < 10 ||
            s.opt.qp > 51 || s.opt.port == 0) {
            abort();
        }
        if (reference(held(0), 2) != s.opt.shrink || reference(held(1), 30) != s.opt.fps ||
            reference(held(2), 28) != s.opt.qp) {
            abort();
        }
        if (!held(3).empty() && reference(held(3), 0) != s.opt.port) abort();
        if (withFile) {
            const size_t n = strlen(s.password);
            if (n > 255) abort();
            const char *file = reinterpret_cast<const char *>(data + pos);
            if (memcmp(file, s.password, n) != 0) abort();
            if (n < 255 && pos + n < size && file[n] != '\n' && file[n] != '\r' && file[n] != '\0') abort();
        }
    }
    ydSettingsClear(&s);
    KavCLogger_destroy(logger);
    KavCConfiguration_release(config);
    return 0;
}
