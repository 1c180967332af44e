// kavCCoreLib/net/KavCSocketPlatform.cpp
#include "kavCCoreLib/net/KavCSocketPlatform.h"

#include "kavCCoreLib/net/KavCIpAddress.h"

// One mapping for both systems: each system's headers give its own AF_INET6.
namespace kav::net {

int systemFamily(int family) {
    if (family == KAV_IP_ADDRESS_FAMILY_IPV4) return AF_INET;
    if (family == KAV_IP_ADDRESS_FAMILY_IPV6) return AF_INET6;
    return -1;
}

int kavFamily(int family) {
    if (family == AF_INET) return KAV_IP_ADDRESS_FAMILY_IPV4;
    if (family == AF_INET6) return KAV_IP_ADDRESS_FAMILY_IPV6;
    return KAV_IP_ADDRESS_FAMILY_UNKNOWN;
}

}  // namespace kav::net
