// Names from outside through the safer-name helper under both rule sets: the
// result is a suffix of the name (or "."), never anchored, never with a
// component that climbs to the parent folder.
#include "kavCCoreLib/string/KavCString_internal.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    for (bool win : {false, true}) {
        const char *r = kavSaferNameSuffix(name.c_str(), win);
        const std::string res = r;
        if (res != "." && !(r >= name.c_str() && r <= name.c_str() + name.size())) abort();
        if (res.empty()) abort();
        auto sep = [&](char c) { return c == '/' || (win && c == '\\'); };
        if (sep(res[0])) abort();
        if (win && res.size() >= 2 && std::isalpha(static_cast<unsigned char>(res[0])) && res[1] == ':') abort();
        size_t b = 0;
        while (b <= res.size()) {
            size_t e = b;
            while (e < res.size() && !sep(res[e])) ++e;
            size_t dots = 0;
            bool only = e > b;
            for (size_t i = b; i < e; ++i) {
                if (res[i] == '.') ++dots;
                else if (!(win && res[i] == ' ')) only = false;
            }
            if (only && dots >= 2 && (win || e - b == 2)) abort();
            b = e + 1;
        }
    }
    return 0;
}
