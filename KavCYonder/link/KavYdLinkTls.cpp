// KavCYonder/link/KavYdLinkTls.cpp
// The TLS 1.3 client channel as the link's channel: a configuration that holds
// nothing but the box's pin, so the box is trusted for its key alone (a box
// makes its own certificate; no name or root could vouch for it).
#include "KavCYonder/link/KavYdLink_internal.h"

#include "kavCNet/net/tls/KavCTls13Channel.h"

#include <climits>

namespace {

KavCTls13Channel_t *chan(void *c) { return static_cast<KavCTls13Channel_t *>(c); }

void *tlsCreate(KavCSocket_t *socket, const uint8_t pin[32]) {
    KavCTls13ClientConfig_t config{};
    config.pinned_spki_sha256 = pin;
    KavCTls13Channel_t *channel = nullptr;
    if (KavCTls13Channel_createClient(socket, &config, &channel) != KAV_OK) return nullptr;
    return channel;
}

int tlsHandshake(void *c, int timeoutMs) { return static_cast<int>(KavCTls13Channel_handshake(chan(c), timeoutMs)); }
bool tlsEstablished(void *c) { return KavCTls13Channel_isEstablished(chan(c)); }
bool tlsFailed(void *c) { return KavCTls13Channel_isFailed(chan(c)); }
bool tlsPeerClosed(void *c) { return KavCTls13Channel_isPeerClosed(chan(c)); }

int64_t tlsSend(void *c, const uint8_t *data, size_t len) {
    // The blocking send counts in int; a frame is at most 12 + 65536 bytes,
    // but nothing larger may slip through as a wrapped count.
    if (len > static_cast<size_t>(INT_MAX)) return -1;
    const int sent = KavCTls13Channel_send(chan(c), len, reinterpret_cast<const char *>(data));
    return sent == static_cast<int>(len) ? static_cast<int64_t>(len) : -1;
}

int64_t tlsReceive(void *c, uint8_t *buffer, size_t size) { return KavCTls13Channel_receive(chan(c), buffer, size); }
int tlsReadable(void *c, int timeoutMs) { return KavCTls13Channel_isReadable(chan(c), timeoutMs); }
void tlsClose(void *c) { KavCTls13Channel_close(chan(c)); }
void tlsDestroy(void *c) { KavCTls13Channel_destroy(chan(c)); }

constexpr KavYdChannelOps kTls = {tlsCreate, tlsHandshake, tlsEstablished, tlsFailed,  tlsPeerClosed,
                                  tlsSend,   tlsReceive,   tlsReadable,    tlsClose,   tlsDestroy};

}  // namespace

const KavYdChannelOps *ydTlsChannelOps(void) { return &kTls; }
