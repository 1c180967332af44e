// Address texts from hostile bytes: whatever parses prints, and the printed
// text parses back to the same bytes.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/net/KavCIpAddress.h"

#include <cstdlib>
#include <cstring>

// Tries the same bytes as IPv4, as IPv6 and as an address of either family, each independent of
// the others. The raw input carries its size because it has no NUL, while printed text is read
// back as a C string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    uint8_t b4[4], b6[16], again[16];
    char printed[64];
    if (KavCIp4Address_fromBuf(b4, text, size) != nullptr) {
        if (KavCIp4Address_toStr(printed, b4, sizeof printed) == nullptr) abort();
        if (KavCIp4Address_fromStr(again, printed) == nullptr || std::memcmp(again, b4, 4) != 0) abort();
    }
    if (KavCIp6Address_fromBuf(b6, text, size) != nullptr) {
        if (KavCIp6Address_toStr(printed, b6, 47) == nullptr) abort();
        if (KavCIp6Address_fromStr(again, printed) == nullptr || std::memcmp(again, b6, 16) != 0) abort();
    }
    if (KavCIpAddress_t *r = KavCIpAddress_tryCreate(text, size)) {
        if (KavCIpAddress_toStr(printed, r, sizeof printed) == nullptr) abort();
        // The first call leaves the object itself allocated, so kav_mem_free must follow it, not
        // precede it.
        KavCIpAddress_free(r);
        kav_mem_free(r);
    }
    return 0;
}
