// kavCCoreLib/net/KavCSocketAddress.cpp
#include "kavCCoreLib/net/KavCSocketAddress.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/events/KavCObjEvent.h"

#include <cstring>

namespace {

// Keeps one endpoint as a core object: a port in host order beside the system's IPv4 or IPv6
// record, whose own port is in network order. The record is filled either from text or from a
// system record. Reading back relies on the family stored in the record: it is mapped to the
// layer's numbers, and the host lookup uses the result to pick which union member holds the
// address bytes. The constructor's zeros mean no family, so a host lookup yields null until one of
// the two init calls has filled the record.
void constructor(const KavCObject_class_t *, KavCObject_t *obj) {
    KavCSocketAddress_t *a = reinterpret_cast<KavCSocketAddress_t *>(obj);
    a->port = 0;
    a->useSsl = false;
    std::memset(&a->addr, 0, sizeof a->addr);
}

void destructor(const KavCObject_class_t *, KavCObject_t *obj) {
    // Nothing is released here, since the record is stored inline.
    reinterpret_cast<KavCSocketAddress_t *>(obj)->port = 0;
}

void eventHandler(const KavCObject_class_t *, kav_event_t *) { KavCLog(2, "KavSocketAddressEvent()\n"); }

}  // namespace

const KavCObject_class_t kavCSocketAddress_class = {
    &kavCObject_class, "KavCSocketAddress", constructor, destructor, nullptr, nullptr, eventHandler,
    nullptr,           nullptr,             nullptr,     nullptr,    0,       0,       sizeof(KavCSocketAddress_t),
};

KavCSocketAddress_t *KavCSocketAddress_create(KavCObject_t *parent) {
    KavCObject_t *obj = kav_obj_class_create_obj(&kavCSocketAddress_class, parent);
    kav_obj_class_init_obj(obj);
    return reinterpret_cast<KavCSocketAddress_t *>(obj);
}

void KavCSocketAddress_init(KavCSocketAddress_t *obj, const char *text, uint16_t port, int32_t family) {
    if (obj == nullptr) return;
    // A family other than the two tested below changes only this field; the record keeps what it
    // held.
    obj->port = port;
    KavCLog(2, "KavCSocketAddress_init port %d\n", port);
    if (family == KAV_IP_ADDRESS_FAMILY_IPV4) {
        std::memset(&obj->addr, 0, sizeof obj->addr);
        obj->addr.v4.sin_family = AF_INET;
        // The record wants network order: port 443 (0x01BB) goes in as the bytes 01 BB, while
        // obj->port stays 443.
        obj->addr.v4.sin_port = htons(port);
        // Null text skips the parser and leaves the zeros of the memset. A parse failure is only
        // logged, as the function returns nothing.
        if (text != nullptr && KavCIp4Address_fromStr(reinterpret_cast<uint8_t *>(&obj->addr.v4.sin_addr), text) == nullptr)
            KavCLog(0, "KavCSocketAddress_init failed to parse IPv4 address: %s\n", text);
    } else if (family == KAV_IP_ADDRESS_FAMILY_IPV6) {
        std::memset(&obj->addr, 0, sizeof obj->addr);
        obj->addr.v6.sin6_family = AF_INET6;
        obj->addr.v6.sin6_port = htons(port);
        if (text != nullptr && KavCIp6Address_fromStr(reinterpret_cast<uint8_t *>(&obj->addr.v6.sin6_addr), text) == nullptr)
            KavCLog(0, "KavCSocketAddress_init failed to parse IPv6 address: %s\n", text);
    }
}

void KavCSocketAddress_initFromSock(KavCSocketAddress_t *obj, const void *sockaddr, int32_t length) {
    if (obj == nullptr || sockaddr == nullptr) {
        KavCLog(0, "KavCSocketAddress_initFromSock invalid parameters\n");
        return;
    }
    // The length, not the family inside the record, decides which layout is copied.
    if (length == static_cast<int32_t>(sizeof(struct sockaddr_in))) {
        // The IPv4 record is shorter than the union, so this clears the tail of an earlier IPv6
        // one.
        std::memset(&obj->addr, 0, sizeof obj->addr);
        std::memcpy(&obj->addr.v4, sockaddr, sizeof obj->addr.v4);
        obj->port = ntohs(obj->addr.v4.sin_port);
    } else if (length == static_cast<int32_t>(sizeof(struct sockaddr_in6))) {
        std::memcpy(&obj->addr.v6, sockaddr, sizeof obj->addr.v6);
        obj->port = ntohs(obj->addr.v6.sin6_port);
    } else {
        KavCLog(0, "Unknown socket layout family length passed: %d\n", length);
    }
}

int32_t KavSocketAddress_getFamily(const KavCSocketAddress_t *obj) {
    if (obj == nullptr) return -1;
    // Reading through v4 serves both layouts, because the family field sits at the same offset in
    // each.
    return kav::net::kavFamily(obj->addr.v4.sin_family);
}

int32_t af(const KavCSocketAddress_t *obj) { return KavSocketAddress_getFamily(obj); }

KavCIpAddress_t *KavSocketAddress_host(const KavCSocketAddress_t *obj) {
    if (obj == nullptr) {
        KavCLog(0, "KavSocketAddress_host obj is NULL\n");
        return nullptr;
    }
    switch (KavSocketAddress_getFamily(obj)) {
    case KAV_IP_ADDRESS_FAMILY_IPV4:
        return KavCIpAddress_makeAddress(reinterpret_cast<const uint8_t *>(&obj->addr.v4.sin_addr), 4);
    case KAV_IP_ADDRESS_FAMILY_IPV6:
        return KavCIpAddress_makeAddress(reinterpret_cast<const uint8_t *>(&obj->addr.v6.sin6_addr), 16);
    default: return nullptr;
    }
}
