// Command lines of arbitrary arguments through the option processor, and the
// same texts as option names and descriptions through the help formatter.
// The first byte picks the style and the help width; the rest is the
// arguments, separated by NUL bytes.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/option/KavCHelpFormatter.h"
#include "kavCCoreLib/option/KavCOption.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Def {
    const char *full;
    const char *shortName;
    const char *arg;
    bool argRequired;
    const char *group;
    bool repeatable;
};

// Prefix relations, a short name that starts another, groups, both kinds of
// argument: the cases where lookups can go astray.
const Def kDefs[] = {
    {"port", "p", "n", true, nullptr, false},      {"portal", "pt", nullptr, false, nullptr, true},
    {"level", "l", "n", false, nullptr, true},     {"fast", nullptr, nullptr, false, "speed", false},
    {"slow", "s", nullptr, false, "speed", false}, {"x", "x", "v", true, nullptr, true},
};

void addOption(KavCOptionSet_t *set, const char *full, const char *shortName, const char *arg, bool argRequired,
               const char *group, bool repeatable, const char *description) {
    KavCOption_t o;
    if (KavCOption_create(&o, full, shortName) != KAV_OK) return;
    if (arg != nullptr) KavCOption_setArgument(&o, arg, argRequired);
    KavCOption_setGroup(&o, group);
    KavCOption_setRepeatable(&o, repeatable);
    KavCOption_setDescription(&o, description);
    if (KavCOptionSet_add(set, &o) != KAV_OK) KavCOption_deinit(&o);
}

bool inSet(KavCOptionSet_t *set, const char *name) {
    for (int i = 0; i < KavCOptionSet_count(set); ++i) {
        if (std::strcmp(KavCOption_fullName(KavCOptionSet_at(set, i)), name) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool unixStyle = (data[0] & 1) != 0;
    const int width = 1 + (data[0] >> 1);
    std::vector<std::string> args;
    std::string cur;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(cur);

    KavCOptionSet_t *set = KavCOptionSet_create();
    if (set == nullptr) return 0;
    for (const Def &d : kDefs) addOption(set, d.full, d.shortName, d.arg, d.argRequired, d.group, d.repeatable, d.full);
    KavCOptionProcessor_t *p = KavCOptionProcessor_create(set);
    if (p == nullptr) abort();
    KavCOptionProcessor_setUnixStyle(p, unixStyle);
    for (const std::string &a : args) {
        char *name = nullptr, *value = nullptr;
        kav_c_status_t st = KAV_OK;
        const bool taken = KavCOptionProcessor_process(p, a.c_str(), &name, &value, &st);
        // A completed option is one of the set's, with a value.
        if (name != nullptr && (!taken || st != KAV_OK || value == nullptr || !inSet(set, name))) abort();
        if (!taken && (name != nullptr || value != nullptr || st != KAV_OK)) abort();
        kav_mem_free(name);
        kav_mem_free(value);
    }
    const kav_c_status_t req = KavCOptionProcessor_checkRequired(p);
    if (req != KAV_OK && req != KAV_FORMAT_ERR) abort();
    KavCOptionProcessor_destroy(p);

    // The arguments as options of their own: names, short names and
    // descriptions of any length and content.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string &n = args[i];
        addOption(set, n.c_str(), n.empty() ? nullptr : n.substr(0, 1).c_str(), (i & 2) ? "arg" : nullptr, (i & 4) != 0,
                  nullptr, false, args[i + 1].c_str());
    }
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(set);
    if (f == nullptr) abort();
    KavCHelpFormatter_setWidth(f, width);
    KavCHelpFormatter_setUnixStyle(f, unixStyle);
    KavCHelpFormatter_setCommand(f, args[0].c_str());
    KavCHelpFormatter_setUsage(f, args.back().c_str());
    KavCHelpFormatter_setHeader(f, args.size() > 1 ? args[1].c_str() : "");
    FILE *sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) {
        KavCHelpFormatter_format(f, sink);
        if ((data[0] & 2) != 0) {
            KavCHelpFormatter_setAutoIndent(f);
            KavCHelpFormatter_format(f, sink);
        }
        std::fclose(sink);
    }
    KavCHelpFormatter_destroy(f);
    KavCOptionSet_destroy(set);
    return 0;
}
