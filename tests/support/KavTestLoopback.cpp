// tests/support/KavTestLoopback.cpp
#include "KavTestLoopback.h"

#include "kavCCoreLib/foundation/KavCObject.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kavtest {

// *out_port is written only on success, so a caller must check the result before using the port.
KavCSocket_t *listenLoopback(uint16_t *out_port, int backlog, bool ipv6) {
    uint16_t port = 0;
    const int fd = netutils_init_socket(&port, ipv6, false);
    if (fd < 0) return nullptr;
    KavCSocket_t *socket = KavCSocket_create(nullptr);
    // No object has taken the descriptor yet, so it has to be closed by hand here, with the call
    // the platform uses for sockets.
    if (socket == nullptr) {
#ifdef _WIN32
        closesocket(static_cast<SOCKET>(fd));
#else
        close(fd);
#endif
        return nullptr;
    }
    // The socket object owns the descriptor from here on, also on failure.
    KavCSocket_initFromSock(socket, fd);
    KavCSocket_setType(socket, ipv6 ? KAV_IP_ADDRESS_FAMILY_IPV6 : KAV_IP_ADDRESS_FAMILY_IPV4);
#ifdef _WIN32
    const bool listening = listen(static_cast<SOCKET>(fd), backlog) == 0;
#else
    const bool listening = listen(fd, backlog) == 0;
#endif
    // Deleting the object is enough: it owns the descriptor by now, and closing that here too
    // would close it twice.
    if (!listening) {
        kav_obj_del(&socket->obj);
        return nullptr;
    }
    *out_port = port;
    return socket;
}

}  // namespace kavtest
