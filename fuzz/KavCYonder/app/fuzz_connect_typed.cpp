// fuzz/KavCYonder/app/fuzz_connect_typed.cpp
// What a user types or pastes on the connect screen: the address field and
// the pin field (the input split at its first NUL) as the screen reads them,
// against a list of remembered boxes. A connection may start only with a
// host of 1..63 bytes, a port and a pin that decodes; anything refused must
// come with a message for the screen.
#include "KavCYonder/app/KavYdScreen_internal.h"
#include "KavCYonder/link/KavYdBoxes.h"
#include "KavCYonder/link/KavYdLink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 400) return 0;
    static const KavYdBoxes boxes = [] {
        KavYdBoxes b{};
        KavYdBoxes_remember(&b, "Den", "192.168.1.20", 4791,
                            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        KavYdBoxes_remember(&b, "", "10.0.0.2", 4790,
                            "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
        // Two boxes of one name, as a list written by hand may hold.
        KavYdBoxes_remember(&b, "Attic", "10.0.0.3", 4790,
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        b.box[b.count] = b.box[0];
        std::strcpy(b.box[b.count].host, "10.0.0.4");
        ++b.count;
        return b;
    }();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\0');
    const std::string typed = input.substr(0, cut);
    const std::string typedPin = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    char host[64];
    char pin[65];
    char why[320];
    uint16_t port = 0;
    const char *refused = ydTypedTarget(&boxes, typed.c_str(), typedPin.c_str(), host, &port, pin, why, sizeof why);
    if (refused != nullptr) {
        if (refused[0] == '\0') abort();
        return 0;
    }
    uint8_t decoded[32];
    const size_t n = strnlen(host, sizeof host);
    if (n < 1 || n > 63 || port == 0 || !KavYdLink_parsePin(pin, decoded)) abort();
    return 0;
}
