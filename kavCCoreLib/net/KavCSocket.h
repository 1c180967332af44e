// kavCCoreLib/net/KavCSocket.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCCoreLib/net/KavCIpAddress.h"
#include "kavCCoreLib/net/KavCSocketAddress.h"
#include "kavCCoreLib/net/KavCSocketPlatform.h"

// TCP sockets over numeric IPv4 and IPv6 addresses. Each user of the layer
// starts it with netutils_init (Windows Sockets 2.2, counted by the system).
// A socket object has no lock: its users serialise access.

int netutils_init(void);  // 0, or -1
void netutils_cleanup(void);
// The address bytes inside a system record: 4 for IPv4 (and for an
// IPv4-mapped IPv6 address), 16 for IPv6; null and 0 for another family.
const uint8_t *netutils_get_address(const struct sockaddr *addr, int32_t *out_len);
// A socket bound to the wildcard address and *port (0 picks one, written
// back), SO_REUSEADDR on, IPv6 only for IPv6; -1 with the system error kept.
int netutils_init_socket(uint16_t *port, bool ipv6, bool udp);
// A numeric address of the family (2 or 23) into a system record; its
// length, or -1.
int netutils_parse_address(int32_t family, const char *text, void *out, int32_t capacity);

// What KavCSocket_receive returns when nothing has arrived yet (a
// non-blocking socket, or the receive time-out ran out); 0 means that the
// peer closed the connection.
// KavCSocket_send returns KAV_SOCKET_TIMED_OUT when the peer took nothing
// for the socket's time-out; part of the bytes may have gone, so the
// connection is out of step and should be closed.
enum { KAV_SOCKET_NOTHING_YET = -2, KAV_SOCKET_TIMED_OUT = -3 };

typedef struct KavCSocket_s {
    KavCObject_t obj;
    int sockfd;                    // -1 when none
    KavCIpAddress_t *ip_address;   // the peer address, owned
    int proto;                     // 0
    int type;                      // 2 IPv4, 23 IPv6
    int addr_len;                  // 16 or 28
    uint16_t port;
    union {
        struct sockaddr_in v4;
        struct sockaddr_in6 v6;
    } sockaddr;
    void *hostnm;                  // null, never set
    bool non_blocking;
} KavCSocket_t;

extern const KavCObject_class_t kavCSocket_class;

KavCSocket_t *KavCSocket_create(KavCObject_t *parent);
// Parses the address and makes a TCP socket of its family: 0, or -1.
int32_t KavCSocket_init(KavCSocket_t *socket, const char *text, uint16_t port, int32_t family);
int32_t KavCSocket_initFromSock(KavCSocket_t *socket, int fd);
int KavCSocket_detachFd(KavCSocket_t *socket);
void KavCSocket_setType(KavCSocket_t *socket, int32_t family);
void KavCSocket_setIpAddress(KavCSocket_t *socket, const char *text);
char *KavCSocket_getIpAddress(const KavCSocket_t *socket);  // free with kav_mem_free
int32_t KavCSocket_getFamily(const KavCSocket_t *socket);
// The time-out of receives and sends (SO_RCVTIMEO and SO_SNDTIMEO); 0 or a
// negative count clears it: the calls then wait without limit.
void KavCSocket_setTimeout(KavCSocket_t *socket, int32_t seconds);
// 0 when connected or (non-blocking) under way; minus the system error.
int32_t KavCSocket_connect(KavCSocket_t *socket);
int32_t KavCSocket_setNonBlocking(KavCSocket_t *socket, bool on);
// 1 ready, 0 time-out (a negative time-out waits without limit), -1 error.
int32_t KavCSocket_isReadable(KavCSocket_t *socket, int32_t timeout_ms);
int32_t KavCSocket_isWritable(KavCSocket_t *socket, int32_t timeout_ms);
// Sends everything, waiting while the system buffer is full, each wait for
// room bounded by the socket's time-out (none set: no limit): the bytes
// sent, KAV_SOCKET_TIMED_OUT, or -1.
int64_t KavCSocket_send(KavCSocket_t *socket, size_t size, const void *bytes);
int64_t KavCSocket_sendNonBlocking(KavCSocket_t *socket, const void *bytes, size_t size);  // 0 would block
// The bytes received, 0 when the peer closed, KAV_SOCKET_NOTHING_YET, or -1
// (also for a size of 0, which could not tell a close from nothing).
int64_t KavCSocket_receive(KavCSocket_t *socket, void *buffer, size_t size);
void KavCSocket_close(KavCSocket_t *socket);
// One connection from a listening socket, as a new socket object without
// parent; the client's address goes into *client (made when null).
KavCSocket_t *KavCSocket_acceptConnection(KavCSocket_t *listening, KavCSocketAddress_t **client);
int32_t KavCSocket_resolveHostname(const char *host, uint16_t port, char *out, size_t capacity);

// The minimal socket record: type 2 is IPv6, anything else IPv4.
typedef struct KavSimpleSocket_s {
    int sockfd;
    int type;
    int addr_len;
    bool useSsl;
    struct sockaddr *server;  // owned, zeroed with its family
    void *hostnm;             // null
    void *ssl;                // null
} KavSimpleSocket;

KavSimpleSocket *KavSimpleSocket_create(int type);
void KavSimpleSocket_setUseSsl(KavSimpleSocket *socket, bool flag);
int KavSimpleSocket_connect(KavSimpleSocket *socket);
int KavSimpleSocket_LoadCertificates(void);
int64_t KavSimpleSocket_send(KavSimpleSocket *socket, size_t size, const void *bytes);
int64_t KavSimpleSocket_recieve(KavSimpleSocket *socket, void *buffer, size_t size);
void KavSimpleSocket_close(KavSimpleSocket *socket);
void KavSimpleSocket_destroy(KavSimpleSocket *socket);
