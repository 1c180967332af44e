// KavCYonder/link/KavYdLinkTls.cpp
#include "KavCYonder/link/KavYdLink_internal.h"

// The TLS 1.3 client channel as the link's channel. This build carries no
// TLS channel yet, so a started link ends with "the TLS channel could not be
// made" once its socket is connected.
const KavYdChannelOps *ydTlsChannelOps(void) { return nullptr; }
