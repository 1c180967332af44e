// KavCYonder/link/KavYdWakeposix.cpp
#include "KavCYonder/link/KavYdWake.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

// Waits on up to two descriptors with poll, without letting signals stretch the time-out, and
// shuts a socket down both ways to end its transfers.
int ydPollTwo(int first, int second, int timeoutMs) {
    struct pollfd p[2];
    p[0].fd = first;  // a negative descriptor is left out by poll itself
    p[0].events = POLLIN;
    p[0].revents = 0;
    p[1].fd = second;
    p[1].events = POLLIN;
    p[1].revents = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    int rc;
    for (;;) {
        rc = ::poll(p, 2, wait);
        if (rc >= 0 || errno != EINTR) break;
        if (timeoutMs < 0) continue;
        // After a signal only the rest is waited: 50 ms cut off after 20 leaves about 30. A
        // deadline already past gives one last look with 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait = left.count() <= 0 ? 0 : static_cast<int>(left.count());
    }
    if (rc <= 0) return rc < 0 ? -1 : 0;
    return (p[0].revents != 0 ? 1 : 0) | (p[1].revents != 0 ? 2 : 0);
}

void ydSocketCut(int fd) {
    if (fd >= 0) (void)::shutdown(fd, SHUT_RDWR);
}
