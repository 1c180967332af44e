// kavCCoreLib/net/KavCSocketAddress.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCCoreLib/net/KavCIpAddress.h"
#include "kavCCoreLib/net/KavCSocketPlatform.h"

// A socket address as a core object: the port (host order) and the system's
// IPv4 or IPv6 address record.
typedef struct KavCSocketAddress_s {
    KavCObject_t obj;
    uint16_t port;
    bool useSsl;
    union {
        struct sockaddr_in v4;
        struct sockaddr_in6 v6;
    } addr;
} KavCSocketAddress_t;

extern const KavCObject_class_t kavCSocketAddress_class;

KavCSocketAddress_t *KavCSocketAddress_create(KavCObject_t *parent);
// family is KAV_IP_ADDRESS_FAMILY_IPV4 or _IPV6; a null text leaves the
// address zero (the wildcard).
void KavCSocketAddress_init(KavCSocketAddress_t *obj, const char *text, uint16_t port, int32_t family);
// Copies a system record of 16 (IPv4) or 28 (IPv6) bytes.
void KavCSocketAddress_initFromSock(KavCSocketAddress_t *obj, const void *sockaddr, int32_t length);
int32_t KavSocketAddress_getFamily(const KavCSocketAddress_t *obj);  // 2, 23, 0; -1 for null
int32_t af(const KavCSocketAddress_t *obj);
// A new address record (see KavCIpAddress_free) of the address, or null.
KavCIpAddress_t *KavSocketAddress_host(const KavCSocketAddress_t *obj);
