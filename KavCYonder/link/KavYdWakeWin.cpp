// KavCYonder/link/KavYdWakeWin.cpp
#include "KavCYonder/link/KavYdWake.h"

#include <winsock2.h>

// Waits on up to two sockets through WSAPoll and reports which are ready as a bit mask, and shuts
// a socket down both ways to end its transfers.
int ydPollTwo(int first, int second, int timeoutMs) {
    WSAPOLLFD p[2];
    ULONG n = 0;
    // With the first socket left out, the second takes slot 0, so each remembers its own slot; -1
    // means it has none.
    int firstAt = -1, secondAt = -1;
    // WSAPoll refuses invalid sockets instead of leaving them out.
    if (first >= 0) {
        p[n].fd = static_cast<SOCKET>(first);
        p[n].events = POLLRDNORM;
        p[n].revents = 0;
        firstAt = static_cast<int>(n++);
    }
    if (second >= 0) {
        p[n].fd = static_cast<SOCKET>(second);
        p[n].events = POLLRDNORM;
        p[n].revents = 0;
        secondAt = static_cast<int>(n++);
    }
    if (n == 0) {
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int rc = WSAPoll(p, n, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc == SOCKET_ERROR) return -1;
    if (rc == 0) return 0;
    int seen = 0;
    if (firstAt >= 0 && p[firstAt].revents != 0) seen |= 1;
    if (secondAt >= 0 && p[secondAt].revents != 0) seen |= 2;
    return seen;
}

void ydSocketCut(int fd) {
    if (fd >= 0) (void)shutdown(static_cast<SOCKET>(fd), SD_BOTH);
}
