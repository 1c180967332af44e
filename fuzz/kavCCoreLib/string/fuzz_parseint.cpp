// Integer parsing of arbitrary text against a 128-bit reference: the first
// bytes choose the limits, the rest is the text.
#include "kavCCoreLib/string/KavCString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 0, or 6 for text that is not [sign]digits; the value saturates at 2^100.
int reference(const char *s, size_t n, bool allowMinus, __int128 *v) {
    size_t i = 0;
    bool neg = false;
    if (n > 0 && (s[0] == '+' || (allowMinus && s[0] == '-'))) {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == n) return 6;
    __int128 m = 0;
    const __int128 cap = static_cast<__int128>(1) << 100;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return 6;
        m = m * 10 + (s[i] - '0');
        if (m > cap) m = cap;
    }
    *v = neg ? -m : m;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 16) return 0;
    int64_t lo, hi;
    std::memcpy(&lo, data, 8);
    std::memcpy(&hi, data + 8, 8);
    const char *s = reinterpret_cast<const char *>(data + 16);
    const size_t n = size - 16;

    __int128 ref = 0;
    int64_t v = 0;
    const kav_c_status_t st = KavCString_parseInt64(s, n, lo, hi, &v);
    if (hi < lo) {
        if (st != KAV_PARAM_ERR) abort();
    } else {
        int expected = reference(s, n, true, &ref);
        if (expected == 0) expected = ref < lo ? 5 : ref > hi ? 4 : 0;
        if (st != expected || (st == KAV_OK && v != ref)) abort();
    }

    uint64_t u = 0;
    const uint64_t umax = static_cast<uint64_t>(hi);
    const kav_c_status_t su = KavCString_parseUInt64(s, n, umax, &u);
    int expected = reference(s, n, false, &ref);
    if (expected == 0) expected = ref > static_cast<__int128>(umax) ? 4 : 0;
    if (su != expected || (su == KAV_OK && u != static_cast<uint64_t>(ref))) abort();

    // The 32-bit parser on the same text made a C string; it must agree with
    // strtoll where it accepts.
    const std::string text(s, strnlen(s, n));
    int i32 = 0;
    if (string2int(&i32, text.c_str(), static_cast<int>(data[0] % 40)) == KAV_OK &&
        static_cast<long long>(i32) != std::strtoll(text.c_str(), nullptr, data[0] % 40))
        abort();
    return 0;
}
