// tests/support/KavTestLoopback.h
#pragma once
// The server side of a test on this machine: a listening socket object on a
// free loopback port.
#include "kavCCoreLib/net/KavCSocket.h"

#include <cstdint>

namespace kavtest {

// Listens on 127.0.0.1 (or ::1) at a port the system picks, written to
// *out_port. `backlog` is the system's queue of connections nobody accepted
// yet: 0 fills it with the first one or two, which makes a connect that never
// completes. The caller starts the network layer first and deletes the
// socket (kav_obj_del) before stopping it; null when a step failed.
KavCSocket_t *listenLoopback(uint16_t *out_port, int backlog = 8, bool ipv6 = false);

}  // namespace kavtest
