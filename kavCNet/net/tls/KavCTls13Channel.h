// kavCNet/net/tls/KavCTls13Channel.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/net/KavCSocket.h"

// One TLS 1.3 engine (client or server role) on a connected TCP socket, as a
// byte stream: a handshake driven in time-limited steps, sends that return
// once the records have left, receives that hand out whatever has been
// decrypted without waiting, a readability wait and an orderly close.
//
// The channel's lock serialises handshake, send, receive, isReadable and
// close and is held across their socket waits. The state queries
// (isEstablished, isFailed, isPeerClosed, cipherSuite, the server's
// authentication answers) read values published under the lock and may be
// called from any thread at any time. Destroy must not race any other call.
// The socket stays its owner's: the channel never closes or frees it.
//
// Statuses: 0, 2 no memory, 8 bad arguments, 12 the socket died, 42 the
// engine failed, 83 the handshake did not finish in time.

typedef struct KavCTls13Channel KavCTls13Channel_t;

kav_c_status_t KavCTls13Channel_createClient(KavCSocket_t *socket, const KavCTls13ClientConfig_t *config,
                                             KavCTls13Channel_t **out_channel);
kav_c_status_t KavCTls13Channel_createServer(KavCSocket_t *socket, const KavCTls13ServerConfig_t *config,
                                             KavCTls13Channel_t **out_channel);
// 0 established, 42 engine failed, 12 socket died, 83 time-out, 8 null. A
// negative time-out waits until the handshake ends.
kav_c_status_t KavCTls13Channel_handshake(KavCTls13Channel_t *channel, int timeout_ms);
// Blocking: size, or -1 (also for sizes above INT_MAX, before the handshake
// finished, after our close, or when the peer stalls past the time-out).
int KavCTls13Channel_send(KavCTls13Channel_t *channel, size_t size, const char *buffer);
// len once encrypted and queued; what the socket does not take at once
// leaves with the next pump, send or close. -1 on failure, and while the peer
// leaves 1 MiB of our records untaken (those bytes are then not queued and
// the channel stays usable).
int64_t KavCTls13Channel_sendNonBlocking(KavCTls13Channel_t *channel, const void *buf, size_t len);
// Bytes copied; 0 when nothing is ready or the peer closed with
// close_notify; -1 when the channel is dead and holds nothing.
int64_t KavCTls13Channel_receive(KavCTls13Channel_t *channel, void *buffer, size_t size);
// 1 decrypted bytes are ready, 0 none arrived in time, -1 dead and empty.
int KavCTls13Channel_isReadable(KavCTls13Channel_t *channel, int timeout_ms);
void KavCTls13Channel_close(KavCTls13Channel_t *channel);
void KavCTls13Channel_destroy(KavCTls13Channel_t *channel);  // accepts null

bool KavCTls13Channel_isEstablished(const KavCTls13Channel_t *channel);
bool KavCTls13Channel_isFailed(const KavCTls13Channel_t *channel);
bool KavCTls13Channel_isPeerClosed(const KavCTls13Channel_t *channel);
bool KavCTls13Channel_isPeerAuthenticated(const KavCTls13Channel_t *channel);
bool KavCTls13Channel_peerPinIndex(const KavCTls13Channel_t *channel, size_t *out_index);
uint16_t KavCTls13Channel_cipherSuite(const KavCTls13Channel_t *channel);
