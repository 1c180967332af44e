// kavCCoreLib/net/KavCSocketPlatform.h
#pragma once
// The system's socket API under the socket layer: Windows Sockets 2
// (KavCSocketPlatformWin.cpp) or BSD sockets (KavCSocketPlatformposix.cpp).
// Descriptors are ints (-1 for none) as the socket records keep them.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef int kav_socklen_t;
typedef SOCKET kav_native_socket_t;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
typedef socklen_t kav_socklen_t;
typedef int kav_native_socket_t;
#endif

namespace kav::net {

// The system's handle for a descriptor the records keep as an int.
inline kav_native_socket_t native(int fd) { return static_cast<kav_native_socket_t>(fd); }

// The address-family numbers of the API (2 IPv4, 23 IPv6) and the system's.
int systemFamily(int kavFamily);  // -1 for another family
int kavFamily(int systemFamily);  // 0 for another family

int lastError();
void setLastError(int err);
int acceptOne(int fd, struct sockaddr *peer, kav_socklen_t *len);  // -1 on failure
bool wouldBlock(int err);   // nothing to receive yet, or no room to send
bool inProgress(int err);   // a non-blocking connect under way
bool timedOut(int err);     // the receive time-out ran out

int openSocket(int systemFamily, bool udp);  // -1 on failure
void closeSocket(int fd);
bool setNonBlocking(int fd, bool on);
bool setReceiveTimeoutMs(int fd, uint32_t ms);
bool setSendTimeoutMs(int fd, uint32_t ms);
uint32_t sendTimeoutMs(int fd);  // 0 when none is set (or it cannot be read)
// SO_REUSEADDR, and IPV6_V6ONLY for an IPv6 listener (so that an IPv4 one
// can take the same port); false when the system refused.
bool allowAddressReuse(int fd);
bool setIpv6Only(int fd);
// bind, then the address the system gave in `addr` (the port it chose when
// 0 was asked); false (the system's error kept) when either failed.
bool bindAndName(int fd, struct sockaddr *addr, kav_socklen_t *len);
// True when connected; on false lastError() tells whether it is under way.
bool connectTo(int fd, const struct sockaddr *addr, kav_socklen_t len);
// send that never raises a signal for a closed peer.
int64_t sendSome(int fd, const void *buf, size_t len);
int64_t receiveSome(int fd, void *buf, size_t len);

enum { kPollIn = 1, kPollOut = 2, kPollError = 4, kPollHangUp = 8, kPollInvalid = 16 };
// The conditions seen (kPoll* bits), 0 on time-out, -1 when the poll failed;
// a negative time-out waits without limit.
int pollOne(int fd, bool forWrite, int timeoutMs);

bool startUp();   // Windows Sockets 2.2 (counted by the system)
void cleanUp();

}  // namespace kav::net
