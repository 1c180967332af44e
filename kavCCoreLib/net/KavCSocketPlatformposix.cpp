// kavCCoreLib/net/KavCSocketPlatformposix.cpp
#include "kavCCoreLib/net/KavCSocketPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace kav::net {

int lastError() { return errno; }
void setLastError(int err) { errno = err; }

int acceptOne(int fd, struct sockaddr *peer, kav_socklen_t *len) {
    int s;
    do {
        s = ::accept4(fd, peer, len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s;
}
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
bool inProgress(int err) { return err == EINPROGRESS || err == EALREADY; }
bool timedOut(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT; }

int openSocket(int family, bool udp) {
    return ::socket(family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
}

void closeSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool setNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool setReceiveTimeoutMs(int fd, uint32_t ms) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// A signal that lands mid-call is no failure of the connection; a socket
// with a receive time-out is never restarted by the kernel, so retry here.
int64_t sendSome(int fd, const void *buf, size_t len) {
    ssize_t n;
    do {
        n = ::send(fd, buf, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t receiveSome(int fd, void *buf, size_t len) {
    ssize_t n;
    do {
        n = ::recv(fd, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

int pollOne(int fd, bool forWrite, int timeoutMs) {
    struct pollfd p;
    p.fd = fd;
    p.events = forWrite ? POLLOUT : POLLIN;
    p.revents = 0;
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    int seen = 0;
    if (p.revents & POLLIN) seen |= kPollIn;
    if (p.revents & POLLOUT) seen |= kPollOut;
    if (p.revents & POLLERR) seen |= kPollError;
    if (p.revents & POLLHUP) seen |= kPollHangUp;
    if (p.revents & POLLNVAL) seen |= kPollInvalid;
    return seen;
}

bool startUp() { return true; }
void cleanUp() {}

}  // namespace kav::net
