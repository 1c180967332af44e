// kavCCoreLib/net/KavCSocketPlatformWin.cpp
#include "kavCCoreLib/net/KavCSocketPlatform.h"

namespace kav::net {

// Carries out the socket layer's system calls on Windows Sockets 2. Descriptors arrive as ints and
// are widened to SOCKET for each call, while the two functions that produce sockets refuse a
// handle too large for an int. A failed system call leaves its cause in the calling thread's error
// value, which has to be read before another call replaces it and can then be sorted by the three
// predicates. Start-up has to succeed before sockets are used, and each success is balanced by one
// clean-up.
int lastError() { return WSAGetLastError(); }
void setLastError(int err) { WSASetLastError(err); }

int acceptOne(int fd, struct sockaddr *peer, kav_socklen_t *len) {
    const SOCKET s = ::accept(static_cast<SOCKET>(fd), peer, len);
    if (s == INVALID_SOCKET) return -1;
    // A handle of 0x80000000 or more would turn negative as an int and look like no socket, so it
    // is closed instead.
    if (s > static_cast<SOCKET>(0x7FFFFFFF)) {
        closesocket(s);
        return -1;
    }
    return static_cast<int>(s);
}
bool wouldBlock(int err) { return err == WSAEWOULDBLOCK; }
// Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, the code an empty receive
// also gives, so the failed call decides which predicate to ask.
bool inProgress(int err) { return err == WSAEINPROGRESS || err == WSAEWOULDBLOCK || err == WSAEALREADY; }
bool timedOut(int err) { return err == WSAETIMEDOUT || err == WSAEWOULDBLOCK; }

int openSocket(int family, bool udp) {
    const SOCKET s = ::socket(family, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    // Socket handles are small kernel handles; one that did not fit the
    // int the records keep would be refused rather than cut.
    if (s > static_cast<SOCKET>(0x7FFFFFFF)) {
        closesocket(s);
        // Set after closesocket, which may itself change the thread's error value.
        WSASetLastError(WSAEMFILE);
        return -1;
    }
    return static_cast<int>(s);
}

void closeSocket(int fd) {
    if (fd >= 0) closesocket(static_cast<SOCKET>(fd));
}

bool setNonBlocking(int fd, bool on) {
    u_long mode = on ? 1 : 0;
    // FIONBIO is built from an unsigned value in the long the call takes.
    return ioctlsocket(static_cast<SOCKET>(fd), static_cast<long>(FIONBIO), &mode) == 0;
}

bool setReceiveTimeoutMs(int fd, uint32_t ms) {
    // Winsock takes this option as a DWORD of milliseconds, not as a timeval; 0 means no limit.
    const DWORD v = ms;
    return setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&v),
                      sizeof v) == 0;
}

bool setSendTimeoutMs(int fd, uint32_t ms) {
    const DWORD v = ms;
    return setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&v),
                      sizeof v) == 0;
}

uint32_t sendTimeoutMs(int fd) {
    DWORD v = 0;
    int len = sizeof v;
    if (getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char *>(&v), &len) != 0)
        return 0;
    return v;
}

int64_t sendSome(int fd, const void *buf, size_t len) {
    // send takes an int length, so one call offers at most 1 GiB. With 3 GiB to send, the caller
    // has to go on from the returned count.
    const int n = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
    return ::send(static_cast<SOCKET>(fd), static_cast<const char *>(buf), n, 0);
}

int64_t receiveSome(int fd, void *buf, size_t len) {
    const int n = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
    return ::recv(static_cast<SOCKET>(fd), static_cast<char *>(buf), n, 0);
}

int pollOne(int fd, bool forWrite, int timeoutMs) {
    WSAPOLLFD p;
    p.fd = static_cast<SOCKET>(fd);
    // Only one direction is asked for; errors, hang-ups and invalid handles are reported in
    // revents unasked.
    p.events = forWrite ? POLLOUT : POLLRDNORM;
    p.revents = 0;
    const int rc = WSAPoll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc == SOCKET_ERROR) return -1;
    if (rc == 0) return 0;
    // Conditions can come together: readable data with a hang-up gives 1 | 8 = 9.
    int seen = 0;
    if (p.revents & (POLLRDNORM | POLLRDBAND)) seen |= kPollIn;
    if (p.revents & POLLOUT) seen |= kPollOut;
    if (p.revents & POLLERR) seen |= kPollError;
    if (p.revents & POLLHUP) seen |= kPollHangUp;
    if (p.revents & POLLNVAL) seen |= kPollInvalid;
    return seen;
}

bool startUp() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    // WSAStartup can succeed with a lower version than asked. That success is counted too, so it
    // is undone before refusing.
    if (data.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        return false;
    }
    return true;
}

void cleanUp() { WSACleanup(); }

bool allowAddressReuse(int fd) {
    const int on = 1;
    return setsockopt(native(fd), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on) == 0;
}

bool setIpv6Only(int fd) {
    const int on = 1;
    return setsockopt(native(fd), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&on), sizeof on) == 0;
}

bool bindAndName(int fd, struct sockaddr *addr, kav_socklen_t *len) {
    // getsockname runs only after a successful bind, so the error kept belongs to the call that
    // failed. *len goes in as the record's size and comes back as the length written.
    return bind(native(fd), addr, *len) == 0 && getsockname(native(fd), addr, len) == 0;
}

bool connectTo(int fd, const struct sockaddr *addr, kav_socklen_t len) {
    return connect(native(fd), addr, len) == 0;
}

}  // namespace kav::net
