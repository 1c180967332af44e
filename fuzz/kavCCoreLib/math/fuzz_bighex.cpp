// Big-integer hexadecimal text from hostile bytes: whatever parses prints in
// the minimal lower-case form, which parses back to the same number and
// agrees with the big-endian bytes of it.
#include "kavCCoreLib/math/KavCMathBigInteger.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The expected print of a digit string: lower case, leading zeros gone.
std::string minimalHex(const std::string &digits) {
    std::string out;
    for (char ch : digits) {
        if (out.empty() && ch == '0') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (out.empty()) return "0";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 5000) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    KavCMath_BigUnsigned_t *x = nullptr;
    const kav_c_status_t st = KavCMath_BigUnsigned_createFromHex(text.c_str(), &x);
    const size_t len = std::strlen(text.c_str());
    bool allHex = len > 0 && len <= 4096;
    for (size_t i = 0; i < len && allHex; ++i) allHex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if ((st == KAV_OK) != allHex) abort();
    if (st != KAV_OK) {
        if (x != nullptr) abort();
        return 0;
    }
    std::vector<char> printed(len + 3);
    if (KavCMath_BigUnsigned_toHex(x, printed.data(), printed.size()) != KAV_OK) abort();
    const std::string want = minimalHex(text.substr(0, len));
    // Two digits a byte: an odd count of significant digits prints a leading 0.
    const std::string shown(printed.data());
    if (shown != want && shown != "0" + want) abort();
    if (shown.size() > 1 && shown.size() % 2 != 0) abort();

    KavCMath_BigUnsigned_t *again = nullptr;
    if (KavCMath_BigUnsigned_createFromHex(shown.c_str(), &again) != KAV_OK) abort();
    std::vector<uint8_t> a(len / 2 + 2), b(len / 2 + 2);
    const size_t na = KavCMath_BigUnsigned_toBytes(x, a.data(), a.size());
    const size_t nb = KavCMath_BigUnsigned_toBytes(again, b.data(), b.size());
    if (na != nb || std::memcmp(a.data(), b.data(), na) != 0) abort();
    if (shown != "0" && na * 2 != shown.size()) abort();
    // A buffer one short of the text and its NUL is refused.
    if (KavCMath_BigUnsigned_toHex(x, printed.data(), shown.size()) == KAV_OK) abort();
    KavCMath_BigUnsigned_destroy(again);
    KavCMath_BigUnsigned_destroy(x);
    return 0;
}
