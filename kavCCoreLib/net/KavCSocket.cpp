// kavCCoreLib/net/KavCSocket.cpp
#include "kavCCoreLib/net/KavCSocket.h"

#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cstring>

namespace {

// Implements a TCP socket object on top of the kav::net system calls, plus a few helpers that work
// on bare descriptors and addresses. A socket starts without a descriptor and gets one from init,
// from a descriptor handed in, or from accepting a connection; sockfd -1 marks the unset state
// between these. The peer is held twice, as the ip_address record for text and family and as the
// sockaddr that connect hands to the system. Sending and receiving map system errors to a few
// results, so that a time-out can be told from a broken connection.
constexpr size_t kAddressTextSize = 255;

void constructor(const KavCObject_class_t *, KavCObject_t *obj) {
    KavCSocket_t *s = reinterpret_cast<KavCSocket_t *>(obj);
    // -1 and not 0, since 0 is a valid descriptor on POSIX systems; both init functions refuse a
    // socket whose sockfd is anything else.
    s->sockfd = -1;
    s->ip_address = nullptr;
    s->proto = 0;
    s->type = 0;
    s->addr_len = 0;
    s->port = 0;
    std::memset(&s->sockaddr, 0, sizeof s->sockaddr);
    s->hostnm = nullptr;
    s->non_blocking = false;
}

void freeAddress(KavCSocket_t *s) {
    if (s->ip_address == nullptr) return;
    // Two steps, because KavCIpAddress_free releases only the bytes and leaves the record to its
    // owner.
    KavCIpAddress_free(s->ip_address);
    kav_mem_free(s->ip_address);
    s->ip_address = nullptr;
}

void destructor(const KavCObject_class_t *, KavCObject_t *obj) {
    KavCSocket_t *s = reinterpret_cast<KavCSocket_t *>(obj);
    // A descriptor given away by KavCSocket_detachFd is already -1 here and so stays open.
    KavCSocket_close(s);
    freeAddress(s);
}

void eventHandler(const KavCObject_class_t *, kav_event_t *) {}

// Takes the library's family numbers, not the system's. An unknown family gives 0.
int32_t addressLength(int32_t family) {
    if (family == KAV_IP_ADDRESS_FAMILY_IPV6) return static_cast<int32_t>(sizeof(struct sockaddr_in6));
    if (family == KAV_IP_ADDRESS_FAMILY_IPV4) return static_cast<int32_t>(sizeof(struct sockaddr_in));
    return 0;
}

}  // namespace

// The entries are positional, so they must follow the field order of KavCObject_class_t. The last
// one gives the size of the full socket object, which begins with the base part that the casts in
// this code rely on.
const KavCObject_class_t kavCSocket_class = {
    &kavCObject_class, nullptr, constructor, destructor, nullptr, nullptr, eventHandler,
    nullptr,           nullptr, nullptr,     nullptr,    0,       0,       sizeof(KavCSocket_t),
};

int netutils_init(void) { return kav::net::startUp() ? 0 : -1; }

void netutils_cleanup(void) { kav::net::cleanUp(); }

// Returns a pointer into addr itself, so it is valid only as long as addr is, and nothing is to be
// freed. An unknown family gives null and length 0.
const uint8_t *netutils_get_address(const struct sockaddr *addr, int32_t *out_len) {
    KAV_ASSERT_MSG(addr != nullptr && out_len != nullptr, "netutils_get_address needs an address and a length");
    if (addr->sa_family == AF_INET) {
        *out_len = 4;
        return reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr);
    }
    if (addr->sa_family == AF_INET6) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr);
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(b, kMapped, 12) == 0) {
            *out_len = 4;
            return b + 12;
        }
        *out_len = 16;
        return b;
    }
    *out_len = 0;
    return nullptr;
}

// Opens a descriptor bound to all local interfaces and writes the bound port back to *port;
// passing port 0 lets the system choose a free one. The caller owns the descriptor.
int netutils_init_socket(uint16_t *port, bool ipv6, bool udp) {
    KAV_ASSERT_MSG(port != nullptr, "netutils_init_socket needs a port");
    const int fd = kav::net::openSocket(ipv6 ? AF_INET6 : AF_INET, udp);
    if (fd < 0) return -1;
    bool ok = kav::net::allowAddressReuse(fd);
    union {
        struct sockaddr_in v4;
        struct sockaddr_in6 v6;
    } addr;
    std::memset(&addr, 0, sizeof addr);
    kav_socklen_t len;
    if (ipv6) {
        // Has to be set before the bind, since the system does not let it change on a bound
        // socket.
        ok = ok && kav::net::setIpv6Only(fd);
        addr.v6.sin6_family = AF_INET6;
        addr.v6.sin6_port = htons(*port);
        addr.v6.sin6_addr = in6addr_any;
        len = sizeof addr.v6;
    } else {
        addr.v4.sin_family = AF_INET;
        addr.v4.sin_port = htons(*port);
        addr.v4.sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof addr.v4;
    }
    if (!ok || !kav::net::bindAndName(fd, reinterpret_cast<struct sockaddr *>(&addr), &len)) {
        // The close may overwrite the system's last error, so the cause is saved and put back for
        // the caller to read.
        const int err = kav::net::lastError();
        kav::net::closeSocket(fd);
        kav::net::setLastError(err);
        return -1;
    }
    *port = ntohs(ipv6 ? addr.v6.sin6_port : addr.v4.sin_port);
    return fd;
}

// Writes a system socket address for a numeric text and returns its length in bytes, or -1.
int netutils_parse_address(int32_t family, const char *text, void *out, int32_t capacity) {
    const int sysFamily = kav::net::systemFamily(family);
    if (sysFamily < 0 || text == nullptr || out == nullptr) return -1;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = sysFamily;
    // Limits getaddrinfo to numeric text, so a host name fails instead of starting a DNS lookup.
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &res) != 0 || res == nullptr) return -1;
    int result = -1;
    // Compared as signed 64-bit values, so a negative capacity is refused and not taken for a huge
    // one.
    if (static_cast<int64_t>(res->ai_addrlen) <= capacity) {
        std::memcpy(out, res->ai_addr, res->ai_addrlen);
        result = static_cast<int>(res->ai_addrlen);
    }
    freeaddrinfo(res);
    return result;
}

KavCSocket_t *KavCSocket_create(KavCObject_t *parent) {
    KavCObject_t *obj = kav_obj_class_create_obj(&kavCSocket_class, parent);
    kav_obj_class_init_obj(obj);
    return reinterpret_cast<KavCSocket_t *>(obj);
}

// Parses the text, opens a descriptor of the matching family and fills in the peer address; it
// does not connect. The socket object is changed only after all steps that can fail have passed,
// so a failed call leaves it as it was.
int32_t KavCSocket_init(KavCSocket_t *socket, const char *text, uint16_t port, int32_t family) {
    if (socket == nullptr) return -1;
    if (socket->sockfd != -1) {
        KavCLog(2, "KavCSocket_init already setup\n");
        return -1;
    }
    KavCIpAddress_t *addr = text == nullptr ? nullptr : KavCIpAddress_tryCreate(text, std::strlen(text));
    if (addr == nullptr) {
        KavCLog(0, "Failed to parse or create IP address object from: %s\n", text == nullptr ? "(null)" : text);
        return -1;
    }
    // The address decides the family: a socket of the other family could
    // not reach it.
    const bool v4 = addr->fam == KAV_IP_ADDRESS_FAMILY_IPV4;
    // Family 0 accepts what the text turns out to be; any other value must match it.
    if (family != 0 && family != static_cast<int32_t>(addr->fam)) {
        KavCLog(0, "Failed to parse or create IP address object from: %s\n", text);
        KavCIpAddress_free(addr);
        kav_mem_free(addr);
        return -1;
    }
    const int fd = kav::net::openSocket(v4 ? AF_INET : AF_INET6, false);
    if (fd < 0) {
        if (v4) KavCLog(0, "KavSimpleSocket engine error initializing socket: %d\n", kav::net::lastError());
        else KavCLog(0, "KavCSocket_init error initializing IPv6 socket: %d\n", kav::net::lastError());
        KavCIpAddress_free(addr);
        kav_mem_free(addr);
        return -1;
    }
    // From here on the socket owns both fd and addr. An address set earlier is released first, or
    // its record would leak.
    freeAddress(socket);
    socket->sockfd = fd;
    socket->ip_address = addr;
    socket->port = port;
    // Must come before the port and address are written, because it clears the whole sockaddr.
    KavCSocket_setType(socket, addr->fam);
    if (v4) {
        socket->sockaddr.v4.sin_port = htons(port);
        std::memcpy(&socket->sockaddr.v4.sin_addr, addr->ip_impl, 4);
    } else {
        socket->sockaddr.v6.sin6_port = htons(port);
        std::memcpy(&socket->sockaddr.v6.sin6_addr, addr->ip_impl, 16);
    }
    return 0;
}

// Takes over an open descriptor and nothing else: type, address and port stay unset.
// KavCSocket_connect needs an address, and KavCSocket_acceptConnection needs a type from
// KavCSocket_setType.
int32_t KavCSocket_initFromSock(KavCSocket_t *socket, int fd) {
    if (socket == nullptr) return -1;
    if (socket->sockfd != -1) {
        KavCLog(2, "KavCSocket_init already setup\n");
        return -1;
    }
    socket->sockfd = fd;
    return 0;
}

// Hands the descriptor to the caller, who must now close it; the object goes back to the unset
// state and can be initialised again.
int KavCSocket_detachFd(KavCSocket_t *socket) {
    if (socket == nullptr) return -1;
    const int fd = socket->sockfd;
    socket->sockfd = -1;
    return fd;
}

void KavCSocket_setType(KavCSocket_t *socket, int32_t family) {
    if (socket == nullptr) return;
    socket->type = family;
    socket->addr_len = addressLength(family);
    std::memset(&socket->sockaddr, 0, sizeof socket->sockaddr);
    const int sysFamily = kav::net::systemFamily(family);
    // Written through the v4 member for both families, as sockaddr_in and sockaddr_in6 keep the
    // family at the same place.
    if (sysFamily >= 0) socket->sockaddr.v4.sin_family = static_cast<decltype(socket->sockaddr.v4.sin_family)>(sysFamily);
}

void KavCSocket_setIpAddress(KavCSocket_t *socket, const char *text) {
    if (socket == nullptr || text == nullptr) return;
    KavCLog(2, "Setting IP address :%s\n", text);
    // A held address is replaced within its own family, so text of the other family leaves the
    // record empty. With no address held, a new record takes its family from the text.
    if (socket->ip_address != nullptr && socket->ip_address->ip_impl != nullptr) {
        KavCIpAddress_fromStr(socket->ip_address, text);
        return;
    }
    freeAddress(socket);
    socket->ip_address = KavCIpAddress_tryCreate(text, std::strlen(text));
}

// Returns a new buffer that the caller must release with kav_mem_free, or null when there is no
// address.
char *KavCSocket_getIpAddress(const KavCSocket_t *socket) {
    if (socket == nullptr || socket->ip_address == nullptr) {
        KavCLog(3, "Addr is NULL\nReturning NULL\n");
        return nullptr;
    }
    char *text = static_cast<char *>(kav_mem_alloc(kAddressTextSize));
    if (text == nullptr) return nullptr;
    // The capacity parameter is a uint8_t, and the buffer size of 255 is the largest value it can
    // carry.
    if (KavCIpAddress_toStr(text, socket->ip_address, kAddressTextSize) == nullptr) {
        kav_mem_free(text);
        return nullptr;
    }
    return text;
}

int32_t KavCSocket_getFamily(const KavCSocket_t *socket) {
    if (socket == nullptr || socket->ip_address == nullptr) return -1;
    return KavCIpAddress_getFamily(socket->ip_address);
}

// Applies one limit to both directions. Zero or a negative number of seconds becomes 0 ms, which
// KavCSocket_send takes as no limit.
void KavCSocket_setTimeout(KavCSocket_t *socket, int32_t seconds) {
    if (socket == nullptr) return;
    // In 64 bits: a long time-out must not wrap into a short one.
    const uint64_t wanted = seconds <= 0 ? 0 : static_cast<uint64_t>(seconds) * 1000u;
    // 5,000,000 seconds make 5,000,000,000 ms, more than 32 bits hold, so the value is capped at
    // 4,294,967,295.
    const uint32_t ms = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
    if (!kav::net::setReceiveTimeoutMs(socket->sockfd, ms)) {
        KavCLog(0, "[ERROR] KavCSocket_setTimeout failed to assign SO_RCVTIMEO options (%d)\n", kav::net::lastError());
        return;
    }
    // A peer that stops reading must not hold a sender longer than one
    // that stops writing holds a receiver.
    if (!kav::net::setSendTimeoutMs(socket->sockfd, ms)) {
        KavCLog(0, "[ERROR] KavCSocket_setTimeout failed to assign SO_SNDTIMEO options (%d)\n", kav::net::lastError());
        return;
    }
    KavCLog(2, "[INFO] KavCSocket_setTimeout assigned network timeout window to: %d seconds\n", seconds);
}

// Returns 0 when connected, but also when a non-blocking connect has merely started; the caller
// then has to wait, for instance with KavCSocket_isWritable. Failures give the negated system
// error, or -1 if the system was never asked.
int32_t KavCSocket_connect(KavCSocket_t *socket) {
    if (socket == nullptr) return -1;
    int err = 0;
    const int32_t fam = KavCSocket_getFamily(socket);
    if (socket->sockfd >= 0 && (fam == KAV_IP_ADDRESS_FAMILY_IPV4 || fam == KAV_IP_ADDRESS_FAMILY_IPV6)) {
        if (kav::net::connectTo(socket->sockfd, reinterpret_cast<const struct sockaddr *>(&socket->sockaddr),
                                static_cast<kav_socklen_t>(socket->addr_len)))
            return 0;
        err = kav::net::lastError();
        if (kav::net::inProgress(err) || kav::net::wouldBlock(err)) return 0;
    }
    KavCLog(0, "Socket connect failed with system error string: %d\n", err);
    return err != 0 ? -err : -1;
}

int32_t KavCSocket_setNonBlocking(KavCSocket_t *socket, bool on) {
    if (socket == nullptr || socket->sockfd < 0 || !kav::net::setNonBlocking(socket->sockfd, on)) return -1;
    // Recorded only after the system accepted the change, so the flag matches the descriptor.
    socket->non_blocking = on;
    return 0;
}

// Gives 1 when a receive will not block, 0 when the time ran out and -1 on failure.
int32_t KavCSocket_isReadable(KavCSocket_t *socket, int32_t timeout_ms) {
    if (socket == nullptr || socket->sockfd < 0) return -1;
    const int seen = kav::net::pollOne(socket->sockfd, false, timeout_ms);
    if (seen <= 0) return seen;
    // Input, or a hang-up: Windows reports a peer's orderly close as a
    // hang-up alone, and the receive that follows returns at once with the
    // rest of the data or the 0 of the close.
    if (seen & (kav::net::kPollIn | kav::net::kPollHangUp)) return 1;
    return -1;
}

int32_t KavCSocket_isWritable(KavCSocket_t *socket, int32_t timeout_ms) {
    if (socket == nullptr || socket->sockfd < 0) return -1;
    const int seen = kav::net::pollOne(socket->sockfd, true, timeout_ms);
    if (seen <= 0) return seen;
    // Tested before the room for output, since a failed connect can report both at once. A hang-up
    // counts as failure here, unlike in KavCSocket_isReadable, because nothing more can be sent.
    if (seen & (kav::net::kPollError | kav::net::kPollHangUp | kav::net::kPollInvalid)) return -1;
    return (seen & kav::net::kPollOut) ? 1 : 0;
}

// Sends everything or reports why not, on blocking and non-blocking sockets alike. After -1 or a
// time-out part of the data may already be out, and the count goes only to the log on a time-out,
// so the caller cannot simply send the same buffer again.
int64_t KavCSocket_send(KavCSocket_t *socket, size_t size, const void *bytes) {
    if (socket == nullptr || socket->sockfd < 0 || (bytes == nullptr && size > 0)) return -1;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    size_t sent = 0;
    while (sent < size) {
        const int64_t n = kav::net::sendSome(socket->sockfd, p + sent, size - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) break;
        const int err = kav::net::lastError();
        if (!kav::net::wouldBlock(err)) {
            if (!kav::net::timedOut(err)) return -1;
            // The system's own send time-out ran out (a blocking socket).
            KavCLog(0, "[WARN] KavCSocket_send timed out after %zu of %zu bytes\n", sent, size);
            return KAV_SOCKET_TIMED_OUT;
        }
        // The wait for room is bounded by the socket's time-out, so that a
        // peer that stops reading cannot hold the sender for ever.
        const uint32_t limit = kav::net::sendTimeoutMs(socket->sockfd);
        // A limit of 0 becomes -1, a wait without end; 5000 stays 5000, and values beyond
        // INT32_MAX are capped so that they do not turn negative. The wait starts anew each time
        // the buffer is full, so it bounds one stall and not the whole send.
        const int32_t wait = limit == 0 ? -1 : (limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit));
        const int32_t ready = KavCSocket_isWritable(socket, wait);
        if (ready < 0) return -1;
        if (ready == 0) {
            KavCLog(0, "[WARN] KavCSocket_send timed out after %zu of %zu bytes\n", sent, size);
            return KAV_SOCKET_TIMED_OUT;
        }
    }
    return static_cast<int64_t>(sent);
}

// Makes a single attempt and may take only part of the data; the caller keeps the rest. A full
// send buffer gives 0, not an error.
int64_t KavCSocket_sendNonBlocking(KavCSocket_t *socket, const void *bytes, size_t size) {
    if (socket == nullptr || socket->sockfd < 0 || (bytes == nullptr && size > 0)) return -1;
    const int64_t n = kav::net::sendSome(socket->sockfd, bytes, size);
    if (n >= 0) return n;
    return kav::net::wouldBlock(kav::net::lastError()) ? 0 : -1;
}

int64_t KavCSocket_receive(KavCSocket_t *socket, void *buffer, size_t size) {
    // A receive of 0 bytes would return the 0 that means "peer closed"
    // while the connection is alive: the caller's mistake, not a close.
    if (socket == nullptr || socket->sockfd < 0 || buffer == nullptr || size == 0) return -1;
    const int64_t n = kav::net::receiveSome(socket->sockfd, buffer, size);
    // 0 means that the peer closed its side, so it is passed on as it is and kept apart from
    // KAV_SOCKET_NOTHING_YET, after which the caller may try again.
    if (n >= 0) return n;
    const int err = kav::net::lastError();
    if (kav::net::wouldBlock(err) || kav::net::timedOut(err)) {
        KavCLog(0, "[WARN] KavCSocket_receive unblocked via timeout threshold indicator limit!\n");
        return KAV_SOCKET_NOTHING_YET;
    }
    KavCLog(0, "ERROR reading response from socket: %d\n", err);
    return -1;
}

void KavCSocket_close(KavCSocket_t *socket) {
    if (socket == nullptr || socket->sockfd < 0) return;
    kav::net::closeSocket(socket->sockfd);
    socket->sockfd = -1;
}

// Accepts one connection as a new socket object that the caller owns. If client is given, the
// peer's address goes into *client, which is created when it is null and reused otherwise.
KavCSocket_t *KavCSocket_acceptConnection(KavCSocket_t *listening, KavCSocketAddress_t **client) {
    if (listening == nullptr || listening->sockfd < 0) {
        KavCLog(0, "KavCSocket_acceptConnection invalid socket: %d\n", -1);
        return nullptr;
    }
    if (listening->type != KAV_IP_ADDRESS_FAMILY_IPV4 && listening->type != KAV_IP_ADDRESS_FAMILY_IPV6) return nullptr;
    union {
        struct sockaddr_in v4;
        struct sockaddr_in6 v6;
    } peer;
    std::memset(&peer, 0, sizeof peer);
    kav_socklen_t len = listening->type == KAV_IP_ADDRESS_FAMILY_IPV4 ? sizeof peer.v4 : sizeof peer.v6;
    const int fd = kav::net::acceptOne(listening->sockfd, reinterpret_cast<struct sockaddr *>(&peer), &len);
    if (fd < 0) return nullptr;
    KavCSocket_t *accepted = KavCSocket_create(nullptr);
    if (accepted == nullptr) {
        // No object has taken over the descriptor yet, so it must be closed here or it would leak.
        kav::net::closeSocket(fd);
        return nullptr;
    }
    accepted->sockfd = fd;
    const int32_t family = kav::net::kavFamily(peer.v4.sin_family);
    // Comes before the copy, as it clears sockaddr; the copy then brings in the peer's family,
    // port and address.
    KavCSocket_setType(accepted, family);
    std::memcpy(&accepted->sockaddr, &peer, sizeof peer);
    accepted->port = ntohs(family == KAV_IP_ADDRESS_FAMILY_IPV6 ? peer.v6.sin6_port : peer.v4.sin_port);
    int32_t bytesLen = 0;
    const uint8_t *bytes = netutils_get_address(reinterpret_cast<const struct sockaddr *>(&peer), &bytesLen);
    // For an IPv4 peer on an IPv6 listener this record is IPv4 while type stays IPv6:
    // KavCSocket_getFamily then gives 2 and type holds 23.
    if (bytes != nullptr) accepted->ip_address = KavCIpAddress_makeAddress(bytes, static_cast<size_t>(bytesLen));
    if (client != nullptr) {
        if (*client == nullptr) *client = KavCSocketAddress_create(nullptr);
        if (*client != nullptr) KavCSocketAddress_initFromSock(*client, &peer, static_cast<int32_t>(len));
    }
    return accepted;
}

// Looks up a host name and writes its first IPv4 address as text, without the port. The call
// blocks until the system's resolver answers.
int32_t KavCSocket_resolveHostname(const char *host, uint16_t port, char *out, size_t capacity) {
    if (host == nullptr || out == nullptr || capacity < 22) return -1;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    kav_snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    struct addrinfo *res = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0 || res == nullptr) {
        KavCLog(0, "KavCSocket_resolveHostname: DNS resolution failed for host '%s': system error %d\n", host, rc);
        return -1;
    }
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in *>(res->ai_addr)->sin_addr);
    // The capacity is cut to 255 before the cast: 256 would otherwise wrap to 0 and be refused as
    // too small.
    KavCIp4Address_toStr(out, b, static_cast<uint8_t>(capacity > 255 ? 255 : capacity));
    freeaddrinfo(res);
    return 0;
}
