// kavCCoreLib/net/KavCSocketPlatformposix.cpp
#include "kavCCoreLib/net/KavCSocketPlatform.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace kav::net {

// Carries out the socket layer's system calls on BSD sockets, with errno as the error store.
// Accept, send, receive and poll are repeated when a signal interrupts them, so their callers do
// not see EINTR. Sockets are created and accepted close-on-exec, so a program started later by
// exec does not inherit them. Start-up and clean-up do nothing, as the system needs neither.
int lastError() { return errno; }
void setLastError(int err) { errno = err; }

int acceptOne(int fd, struct sockaddr *peer, kav_socklen_t *len) {
    int s;
    do {
        // An accepted socket does not take close-on-exec from the listener. Asking for it in the
        // call itself leaves no gap in which another thread could fork and exec.
        s = ::accept4(fd, peer, len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s;
}
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
bool inProgress(int err) { return err == EINPROGRESS || err == EALREADY; }
// A receive that outlasts SO_RCVTIMEO fails with EAGAIN, just like an empty non-blocking socket.
bool timedOut(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT; }

int openSocket(int family, bool udp) {
    return ::socket(family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
}

void closeSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool setNonBlocking(int fd, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool setReceiveTimeoutMs(int fd, uint32_t ms) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // The part below a second goes here in microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool setSendTimeoutMs(int fd, uint32_t ms) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

uint32_t sendTimeoutMs(int fd) {
    struct timeval tv = {};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) != 0 || tv.tv_sec < 0) return 0;
    // Computed in 64 bits: 5000000 s is 5000000000 ms, which would wrap in 32 bits and is capped
    // below instead.
    const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    // A time-out of, say, 400 us would round down to 0 and read as none set.
    if (ms == 0 && tv.tv_usec > 0) return 1;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// A signal that lands mid-call is no failure of the connection; a socket
// with a receive time-out is never restarted by the kernel, so retry here.
int64_t sendSome(int fd, const void *buf, size_t len) {
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, sending to a closed peer could raise SIGPIPE, which ends the
        // process by default; with it the call fails with EPIPE.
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
    // A signal restarts the wait with what is left of the time-out, so that a
    // stream of signals cannot stretch a bounded wait without end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    int rc;
    for (;;) {
        rc = ::poll(&p, 1, wait);
        if (rc >= 0 || errno != EINTR) break;
        // A wait without limit has no deadline to measure against, so it restarts with -1.
        if (timeoutMs < 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A 1000 ms wait interrupted after 300 ms goes on for about 700. Once the deadline has
        // passed, 0 still polls once more without waiting, so a ready socket is noticed.
        wait = left.count() <= 0 ? 0 : static_cast<int>(left.count());
    }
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

bool allowAddressReuse(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool setIpv6Only(int fd) {
    // Has to be set before bind; the system does not accept the change on a bound socket.
    const int on = 1;
    return setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
}

bool bindAndName(int fd, struct sockaddr *addr, kav_socklen_t *len) {
    return bind(fd, addr, *len) == 0 && getsockname(fd, addr, len) == 0;
}

bool connectTo(int fd, const struct sockaddr *addr, kav_socklen_t len) { return connect(fd, addr, len) == 0; }

}  // namespace kav::net
