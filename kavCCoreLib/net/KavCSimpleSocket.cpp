// kavCCoreLib/net/KavCSimpleSocket.cpp
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/net/KavCSocket.h"

#include <cstring>

// Wraps one blocking-style TCP connection in a plain heap object: create opens the descriptor and
// an address buffer, connect uses both, send and receive move bytes, and destroy releases
// everything. The address buffer starts with nothing but its family set, so port and address must
// be filled in through server before connecting. A negative sockfd marks an object without an open
// descriptor, and close relies on that mark.
KavSimpleSocket *KavSimpleSocket_create(int type) {
    KavSimpleSocket *s = static_cast<KavSimpleSocket *>(kav_mem_alloc(sizeof(KavSimpleSocket)));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof *s);
    s->type = type;
    // Type 2 selects IPv6; any other value gives IPv4.
    const bool v6 = type == 2;
    if (v6) {
        KavCLog(2, "KavSimpleSocket_create making version 6\n");
        KavCLog(2, "KavSimpleSocket_create createing a IPv6 socket\n");
    } else {
        KavCLog(2, "KavSimpleSocket_create making version 4\n");
    }
    s->sockfd = kav::net::openSocket(v6 ? AF_INET6 : AF_INET, false);
    // A failed open is only logged: the caller still gets an object, with a negative sockfd.
    if (s->sockfd < 0) {
        if (v6) KavCLog(0, "KavSimpleSocket Error in recv %d\n", kav::net::lastError());
        else KavCLog(0, "KavSimpleSocket is this a socket error ??? %d\n", kav::net::lastError());
    }
    // The length depends on the family and is kept, as connect must pass the size that belongs to
    // the address.
    s->addr_len = v6 ? static_cast<int>(sizeof(struct sockaddr_in6)) : static_cast<int>(sizeof(struct sockaddr_in));
    s->server = static_cast<struct sockaddr *>(kav_mem_alloc(static_cast<size_t>(s->addr_len)));
    if (s->server == nullptr) {
        kav::net::closeSocket(s->sockfd);
        kav_mem_free(s);
        return nullptr;
    }
    std::memset(s->server, 0, static_cast<size_t>(s->addr_len));
    s->server->sa_family = v6 ? AF_INET6 : AF_INET;
    KavCLog(2, "KavSimpleSocket_create returning socket\n");
    return s;
}

void KavSimpleSocket_setUseSsl(KavSimpleSocket *socket, bool flag) {
    if (socket != nullptr) socket->useSsl = flag;
}

int KavSimpleSocket_connect(KavSimpleSocket *socket) {
    if (socket == nullptr || socket->server == nullptr) return -1;
    KavCLog(2, "KavSimpleSocket_connect connecting ...\n");
    const bool v6 = socket->type == 2;
    KavCLog(2, v6 ? "KavSimpleSocket_connect USING ipv6\n" : "KavSimpleSocket_connect USING ipv4\n");
    const int rc =
        kav::net::connectTo(socket->sockfd, socket->server, static_cast<kav_socklen_t>(socket->addr_len)) ? 0 : -1;
    KavCLog(2, "KavSimpleSocket_connect returning results:%d\n", rc);
    // The useSsl test comes after the TCP connect, so with the flag set the call returns -1
    // although the connection was made; the descriptor stays open until it is closed.
    if (rc != 0) return rc;
    if (socket->useSsl) {
        KavCLog(0, "KavSimpleSocket_connect: useSsl is set but _KAV_COMPILE_WITH_OPEN_SSL_ was not compiled into "
                   "this build -- NOT SUPPORTED\n");
        return -1;
    }
    return 0;
}

int KavSimpleSocket_LoadCertificates(void) {
    KavCLog(0, "KavSimpleSocket_LoadCertificates: _KAV_COMPILE_WITH_OPEN_SSL_ was not compiled into this build -- "
               "NOT SUPPORTED\n");
    return 0;
}

// Repeats until all bytes are taken, as one call may accept only part of them. An error gives -1
// even if some bytes went out before it; a send that takes nothing ends the loop with a short
// count.
int64_t KavSimpleSocket_send(KavSimpleSocket *socket, size_t size, const void *bytes) {
    if (size == 0) return 0;
    if (socket == nullptr || bytes == nullptr) return -1;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    size_t sent = 0;
    while (sent < size) {
        const int64_t n = kav::net::sendSome(socket->sockfd, p + sent, size - sent);
        if (n < 0) return -1;
        if (n == 0) break;
        sent += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(sent);
}

int64_t KavSimpleSocket_recieve(KavSimpleSocket *socket, void *buffer, size_t size) {
    if (socket == nullptr || buffer == nullptr) return 0;
    const int64_t n = kav::net::receiveSome(socket->sockfd, buffer, size);
    // An error and a peer's close both come back as 0, so only a positive result carries data.
    return n > 0 ? n : 0;
}

void KavSimpleSocket_close(KavSimpleSocket *socket) {
    if (socket == nullptr || socket->sockfd < 0) return;
    kav::net::closeSocket(socket->sockfd);
    // Makes a second close, such as the one in destroy, do nothing.
    socket->sockfd = -1;
}

void KavSimpleSocket_destroy(KavSimpleSocket *socket) {
    if (socket == nullptr) return;
    // Closing needs sockfd, so it must come before the object is freed.
    KavSimpleSocket_close(socket);
    kav_mem_free(socket->server);
    kav_mem_free(socket);
}
