// KavCYonder/link/KavYdWake.h
#pragma once
// The link thread's wait: for the box's bytes and, at the same time, for a
// wake-up that any thread raises (frames queued to send, stop). A loopback
// UDP socket connected to itself carries the wake-up, so that one poll of
// two sockets serves both systems (Windows polls sockets only).
#include <atomic>

typedef struct YdWake {
    int fd;  // -1 when none could be made: waits then run in short slices
    std::atomic<bool> raised;
    // The waiter is in (or about to enter) a wait: only then does a raise
    // cost a system call. A busy waiter looks for new work before it waits.
    std::atomic<bool> waiting;
} YdWake;

// False when the system gives no loopback socket; the wake still works, in
// slices of a few milliseconds. Needs the socket library started.
bool ydWakeOpen(YdWake *wake);
void ydWakeClose(YdWake *wake);
// Any thread, any time between open and close, after the work it announces
// is in place and marked by a sequentially consistent write that `idle`
// reads the same way; raises are not counted.
void ydWakeRaise(YdWake *wake);
// Waits up to timeoutMs until the socket (-1: none) is readable or failed,
// or the wake was raised since the last wait; clears the wake. `idle` is
// asked once the waiter is marked waiting: false (work is already there)
// returns at once. A waiter that is not marked (`marked` false) is not
// raised: it must wait briefly and look for work itself. True when the
// socket wants a look (readable, closed, failed, or the poll failed).
bool ydWakeWait(YdWake *wake, int sockFd, int timeoutMs, bool marked, bool (*idle)(void *ctx), void *ctx);

// Platform parts. Both descriptors may be -1 (left out); bit 1 the first is
// ready (readable, closed or failed), bit 2 the second; 0 on time-out, -1
// when the poll failed.
int ydPollTwo(int first, int second, int timeoutMs);
// Ends every transfer on a socket that another thread may be blocked on:
// its sends fail and its waits return. The descriptor stays open.
void ydSocketCut(int fd);
