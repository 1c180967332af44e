// Socket addresses from hostile text and hostile system records: the text
// an address takes must come back from it as the same bytes and port, and a
// raw record of either size must print and re-read as the same address.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/net/KavCIpAddress.h"
#include "kavCCoreLib/net/KavCSocketAddress.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The address of `a` as text, or "" when it has none.
std::string hostText(const KavCSocketAddress_t *a) {
    KavCIpAddress_t *h = KavSocketAddress_host(a);
    if (h == nullptr) return "";
    char text[64];
    const char *printed = KavCIpAddress_toStr(text, h, sizeof text);
    if (printed == nullptr) abort();
    std::string out(printed);
    KavCIpAddress_free(h);
    kav_mem_free(h);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The address code logs every call; keep the run's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 256) return 0;
    const bool v6 = (data[0] & 1) != 0;
    const auto port = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const std::string text(reinterpret_cast<const char *>(data) + 3, size - 3);

    KavCSocketAddress_t *a = KavCSocketAddress_create(nullptr);
    if (a == nullptr) return 0;
    KavCSocketAddress_init(a, text.c_str(), port, v6 ? KAV_IP_ADDRESS_FAMILY_IPV6 : KAV_IP_ADDRESS_FAMILY_IPV4);
    if (a->port != port) abort();
    if (KavSocketAddress_getFamily(a) != (v6 ? KAV_IP_ADDRESS_FAMILY_IPV6 : KAV_IP_ADDRESS_FAMILY_IPV4)) abort();
    uint8_t want[16];
    const bool parses = v6 ? KavCIp6Address_fromStr(want, text.c_str()) != nullptr
                           : KavCIp4Address_fromStr(want, text.c_str()) != nullptr;
    const std::string printed = hostText(a);
    if (parses) {
        uint8_t got[16];
        const bool back = v6 ? KavCIp6Address_fromStr(got, printed.c_str()) != nullptr
                             : KavCIp4Address_fromStr(got, printed.c_str()) != nullptr;
        if (!back || std::memcmp(got, want, v6 ? 16 : 4) != 0) abort();
    }

    // The same bytes as a system record of each size.
    for (const int32_t length : {16, 28}) {
        uint8_t raw[sizeof a->addr] = {};
        std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
        KavCSocketAddress_t *b = KavCSocketAddress_create(nullptr);
        if (b == nullptr) break;
        KavCSocketAddress_initFromSock(b, raw, length);
        const int32_t family = KavSocketAddress_getFamily(b);
        const std::string shown = hostText(b);
        if (!shown.empty()) {
            KavCSocketAddress_t *c = KavCSocketAddress_create(nullptr);
            if (c != nullptr) {
                KavCSocketAddress_init(c, shown.c_str(), b->port, family);
                if (hostText(c) != shown || c->port != b->port) abort();
                kav_obj_del(&c->obj);
            }
        }
        kav_obj_del(&b->obj);
    }
    kav_obj_del(&a->obj);
    return 0;
}
