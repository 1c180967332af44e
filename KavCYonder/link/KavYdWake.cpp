// KavCYonder/link/KavYdWake.cpp
#include "KavCYonder/link/KavYdWake.h"

#include "kavCCoreLib/net/KavCSocketPlatform.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <cstring>

namespace {

// Without a wake socket a raise is seen within this long.
constexpr int kSliceMs = 2;

void ydDrain(int fd) {
    uint8_t buf[64];
    while (kav::net::receiveSome(fd, buf, sizeof buf) > 0) {
    }
}

// The wait without a wake socket; true when the socket wants a look.
bool ydWaitSliced(YdWake *wake, int sockFd, int timeoutMs) {
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    for (;;) {
        if (wake->raised.exchange(false, std::memory_order_acq_rel)) return false;
        const int64_t left = timeoutMs - KavCMonotonicClock_elapsedUs(start) / 1000;
        if (left <= 0) return false;
        const int slice = left < kSliceMs ? static_cast<int>(left) : kSliceMs;
        if (sockFd >= 0) {
            if (ydPollTwo(sockFd, -1, slice) != 0) return true;
        } else {
            kav_sleepms(static_cast<uint32_t>(slice));
        }
    }
}

}  // namespace

bool ydWakeOpen(YdWake *wake) {
    wake->fd = -1;
    wake->raised.store(false);
    wake->waiting.store(false);
    const int fd = kav::net::openSocket(AF_INET, true);
    if (fd < 0) return false;
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    kav_socklen_t len = sizeof addr;
    // Bound to a port of its own and connected to it: what it sends, it reads,
    // and no other sender's datagram is taken.
    if (!kav::net::bindAndName(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) ||
        !kav::net::connectTo(fd, reinterpret_cast<const struct sockaddr *>(&addr), len) ||
        !kav::net::setNonBlocking(fd, true)) {
        kav::net::closeSocket(fd);
        return false;
    }
    wake->fd = fd;
    return true;
}

void ydWakeClose(YdWake *wake) {
    if (wake->fd >= 0) kav::net::closeSocket(wake->fd);
    wake->fd = -1;
}

void ydWakeRaise(YdWake *wake) {
    // Either this sees the waiter waiting, or the waiter, marked waiting
    // after this work was announced, sees the work: both sides mark and look
    // in the one order of sequentially consistent operations (the work with
    // one too). A waiter that is busy is left alone: no system call.
    if (!wake->waiting.load(std::memory_order_seq_cst)) return;
    // One datagram until the waiter clears the flag: a burst of raises costs
    // one send, and the socket's buffer can never fill.
    if (wake->raised.exchange(true, std::memory_order_acq_rel)) return;
    if (wake->fd >= 0) {
        const uint8_t b = 1;
        (void)kav::net::sendSome(wake->fd, &b, 1);
    }
}

bool ydWakeWait(YdWake *wake, int sockFd, int timeoutMs, bool marked, bool (*idle)(void *ctx), void *ctx) {
    wake->waiting.store(marked, std::memory_order_seq_cst);
    int seen = 0;
    if (idle(ctx)) {
        if (wake->fd < 0) {
            seen = ydWaitSliced(wake, sockFd, timeoutMs) ? 1 : 0;
        } else if (!wake->raised.load(std::memory_order_acquire)) {
            seen = ydPollTwo(sockFd, wake->fd, timeoutMs);
            if (seen < 0) seen = 1;  // whatever failed, the socket tells
        }
    }
    wake->waiting.store(false, std::memory_order_relaxed);
    // Cleared before the datagrams are taken: a raise from here on sends a
    // new one, so none is lost, and a late one is taken when the poll sees
    // it. Nothing raised and nothing seen costs no system call.
    if (wake->fd >= 0 && (wake->raised.exchange(false, std::memory_order_seq_cst) || (seen & 2) != 0)) {
        ydDrain(wake->fd);
    }
    return (seen & 1) != 0;
}
