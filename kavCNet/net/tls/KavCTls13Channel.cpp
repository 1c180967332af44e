// kavCNet/net/tls/KavCTls13Channel.cpp
#include "kavCNet/net/tls/KavCTls13Channel.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

namespace {

constexpr size_t kPlaintextCap = 32768;
constexpr size_t kReceiveChunk = 16640;
constexpr int kWaitStepMs = 50;
constexpr int kFlushBudgetMs = 30000;
// While a blocking flush waits for the peer to read, it keeps reading the
// peer's records into the engine so that a peer blocked writing to us is
// not deadlocked, up to this much undelivered plaintext.
constexpr size_t kReadWhileFlushingCap = 4u << 20;
// Records a peer has not taken that a non-blocking send may add to: past it
// such sends are refused, so a peer that never reads cannot make the channel
// hold more than this (plus one send into an empty backlog). The engine
// itself queues no more than one answer per message of ours (a KeyUpdate
// reply, an alert), and blocking sends flush all they queue.
constexpr size_t kBacklogCap = 1u << 20;

}  // namespace

struct KavCTls13Channel {
    KavCSocket_t *socket;
    KavCTls13Client_t *client;
    KavCTls13Server_t *server;
    KavCMutex_t *lock;
    uint8_t plaintext[kPlaintextCap];
    size_t plaintext_len;
    size_t plaintext_offset;
    bool socket_dead;
    // Sending failed (the peer stopped taking our records, or reset the
    // connection): nothing more is sent, but what the peer sent before is
    // still read until the socket itself reports the end.
    bool send_dead;
    // Published under the lock after every engine call; read without it.
    std::atomic<bool> established;
    std::atomic<bool> failed;
    std::atomic<bool> peer_closed;
    std::atomic<bool> peer_authenticated;
    std::atomic<bool> has_pin_index;
    std::atomic<size_t> pin_index;
    std::atomic<uint16_t> suite;
};

namespace {

using Channel = KavCTls13Channel_t;

bool engineEstablished(const Channel *c) {
    return c->client != nullptr ? KavCTls13Client_isEstablished(c->client) : KavCTls13Server_isEstablished(c->server);
}
bool engineFailed(const Channel *c) {
    return c->client != nullptr ? KavCTls13Client_isFailed(c->client) : KavCTls13Server_isFailed(c->server);
}
bool enginePeerClosed(const Channel *c) {
    return c->client != nullptr ? KavCTls13Client_isPeerClosed(c->client) : KavCTls13Server_isPeerClosed(c->server);
}
size_t enginePending(const Channel *c, const uint8_t **out) {
    return c->client != nullptr ? KavCTls13Client_pendingOutput(c->client, out)
                                : KavCTls13Server_pendingOutput(c->server, out);
}
void engineConsume(Channel *c, size_t n) {
    if (c->client != nullptr) KavCTls13Client_consumeOutput(c->client, n);
    else KavCTls13Server_consumeOutput(c->server, n);
}
kav_c_status_t engineReceive(Channel *c, const uint8_t *data, size_t len) {
    return c->client != nullptr ? KavCTls13Client_receive(c->client, data, len)
                                : KavCTls13Server_receive(c->server, data, len);
}
kav_c_status_t engineWrite(Channel *c, const uint8_t *data, size_t len) {
    return c->client != nullptr ? KavCTls13Client_write(c->client, data, len)
                                : KavCTls13Server_write(c->server, data, len);
}
size_t engineRead(Channel *c, uint8_t *out, size_t cap) {
    return c->client != nullptr ? KavCTls13Client_read(c->client, out, cap) : KavCTls13Server_read(c->server, out, cap);
}
size_t engineReadable(const Channel *c) {
    return c->client != nullptr ? KavCTls13Client_readable(c->client) : KavCTls13Server_readable(c->server);
}

void publish(Channel *c) {
    c->established.store(engineEstablished(c), std::memory_order_release);
    c->failed.store(c->socket_dead || engineFailed(c), std::memory_order_release);
    c->peer_closed.store(enginePeerClosed(c), std::memory_order_release);
    if (c->client != nullptr) {
        c->suite.store(KavCTls13Client_cipherSuite(c->client), std::memory_order_release);
    } else {
        c->suite.store(KavCTls13Server_cipherSuite(c->server), std::memory_order_release);
        c->peer_authenticated.store(KavCTls13Server_isClientAuthenticated(c->server), std::memory_order_release);
        size_t index = 0;
        const bool has = KavCTls13Server_clientPinIndex(c->server, &index);
        c->pin_index.store(index, std::memory_order_release);
        c->has_pin_index.store(has, std::memory_order_release);
    }
}

bool killSocket(Channel *c) {
    c->socket_dead = true;
    return false;
}

// Reads once from the socket into the engine (the caller saw it readable).
// False when the socket died.
bool receiveOnce(Channel *c, bool *engine_ok) {
    uint8_t buf[kReceiveChunk];
    const int64_t n = KavCSocket_receive(c->socket, buf, sizeof buf);
    *engine_ok = true;
    if (n == KAV_SOCKET_NOTHING_YET) return true;
    if (n < 0) return killSocket(c);
    if (n == 0) {
        if (!enginePeerClosed(c)) {
            KavCLog(1, "TLS 1.3 channel: the peer closed the connection without close_notify\n");
        }
        return killSocket(c);
    }
    const kav_c_status_t st = engineReceive(c, buf, static_cast<size_t>(n));
    kav_mem_secure_zero(buf, sizeof buf);
    *engine_ok = st == KAV_OK;
    return true;
}

bool flushOutbound(Channel *c, bool blocking) {
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    for (;;) {
        const uint8_t *data = nullptr;
        const size_t pending = enginePending(c, &data);
        if (pending == 0) return true;
        if (c->socket_dead || c->send_dead) return false;
        const int64_t sent = KavCSocket_sendNonBlocking(c->socket, data, pending);
        if (sent > 0) {
            engineConsume(c, static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0) {
            c->send_dead = true;
            return false;
        }
        if (!blocking) return true;
        // Keep taking the peer's records while we wait: a peer that is itself
        // blocked writing to us would otherwise never read ours.
        if (engineReadable(c) < kReadWhileFlushingCap && !enginePeerClosed(c) && !engineFailed(c) &&
            KavCSocket_isReadable(c->socket, 0) == 1) {
            bool engine_ok = true;
            if (!receiveOnce(c, &engine_ok)) return false;
            continue;  // bounded: reading stops at kReadWhileFlushingCap
        }
        const int32_t w = KavCSocket_isWritable(c->socket, kWaitStepMs);
        if (w < 0) return killSocket(c);
        // Wall time, so a peer that reads a byte now and then cannot hold
        // the caller past the budget either.
        if (KavCMonotonicClock_diffUs(start, KavCMonotonicClock_now()) / 1000 >= kFlushBudgetMs) {
            KavCLog(1, "TLS 1.3 channel: the peer stopped reading -- %zu bytes could not be sent\n", pending);
            return killSocket(c);
        }
    }
}

void drainPlaintext(Channel *c) {
    if (c->plaintext_offset != 0) {
        const size_t unread = c->plaintext_len - c->plaintext_offset;
        std::memmove(c->plaintext, c->plaintext + c->plaintext_offset, unread);
        kav_mem_secure_zero(c->plaintext + unread, c->plaintext_len - unread);
        c->plaintext_len = unread;
        c->plaintext_offset = 0;
    }
    while (c->plaintext_len < kPlaintextCap) {
        const size_t n = engineRead(c, c->plaintext + c->plaintext_len, kPlaintextCap - c->plaintext_len);
        if (n == 0) break;
        c->plaintext_len += n;
    }
}

bool holdsPlaintext(const Channel *c) { return c->plaintext_offset < c->plaintext_len; }

bool pumpOnce(Channel *c, int wait_ms) {
    // A failed send does not stop reading: the records the peer sent before
    // it went away (pictures, its last words) are still delivered.
    if (!flushOutbound(c, false) && c->socket_dead) return false;
    if (engineFailed(c)) return false;
    drainPlaintext(c);
    if (holdsPlaintext(c)) return true;
    if (c->socket_dead) return false;
    const int32_t r = KavCSocket_isReadable(c->socket, wait_ms);
    if (r < 0) return killSocket(c);
    if (r == 0) return true;
    bool engine_ok = true;
    if (!receiveOnce(c, &engine_ok)) {
        (void)flushOutbound(c, false);
        return false;
    }
    (void)flushOutbound(c, false);  // whatever the engine answered: Finished, KeyUpdate, an alert
    if (!engine_ok) return false;
    drainPlaintext(c);
    return true;
}

kav_c_status_t createChannel(KavCSocket_t *socket, Channel **out) {
    auto *c = static_cast<Channel *>(kav_mem_alloc(sizeof(Channel)));
    if (c == nullptr) {
        KavCLog(0, "TLS 1.3 channel: unable to allocate the channel\n");
        return KAV_MEM_ERR;
    }
    new (c) Channel();  // every field zero, the atomics constructed
    c->socket = socket;
    // Every socket call of the channel must return at once: a blocking send
    // of a large backlog would hold the lock while the peer waits on us.
    if (KavCSocket_setNonBlocking(socket, true) != 0) {
        c->~Channel();
        kav_mem_free(c);
        return KAV_IO_ERR;
    }
    c->lock = KavCMutex_create();
    if (c->lock == nullptr) {
        KavCLog(0, "TLS 1.3 channel: unable to create the channel's mutex\n");
        c->~Channel();
        kav_mem_free(c);
        return KAV_MEM_ERR;
    }
    *out = c;
    return KAV_OK;
}

int64_t writeAndFlush(Channel *c, const void *buf, size_t len, bool blocking) {
    if (c == nullptr || (buf == nullptr && len != 0)) return -1;
    kav::MutexGuard guard(c->lock);
    if (!engineEstablished(c)) {
        KavCLog(1, "TLS 1.3 channel: %zu bytes offered before the handshake finished -- refused\n", len);
        return -1;
    }
    if (!blocking) {
        (void)flushOutbound(c, false);  // whatever the peer took since
        const uint8_t *data = nullptr;
        const size_t waiting = enginePending(c, &data);
        if (waiting != 0 && len > kBacklogCap - (waiting < kBacklogCap ? waiting : kBacklogCap)) {
            KavCLog(1, "TLS 1.3 channel: the peer has not taken %zu bytes -- %zu more refused\n", waiting, len);
            publish(c);
            return -1;
        }
    }
    const kav_c_status_t st = engineWrite(c, static_cast<const uint8_t *>(buf), len);
    if (st != KAV_OK) {
        if (st == KAV_SHUTDOWN) {
            KavCLog(1, "TLS 1.3 channel: %zu bytes offered after our close_notify -- refused\n", len);
        } else {
            KavCLog(0, "TLS 1.3 channel: unable to encrypt %zu bytes\n", len);
        }
        publish(c);
        return -1;
    }
    const bool ok = flushOutbound(c, blocking);
    publish(c);
    if (!ok) {
        KavCLog(1, "TLS 1.3 channel: the socket died while sending %zu bytes\n", len);
        return -1;
    }
    return static_cast<int64_t>(len);
}

}  // namespace

kav_c_status_t KavCTls13Channel_createClient(KavCSocket_t *socket, const KavCTls13ClientConfig_t *config,
                                             KavCTls13Channel_t **out_channel) {
    if (socket == nullptr || config == nullptr || out_channel == nullptr) return KAV_PARAM_ERR;
    Channel *c = nullptr;
    kav_c_status_t st = createChannel(socket, &c);
    if (st != KAV_OK) return st;
    st = KavCTls13Client_create(config, &c->client);
    if (st == KAV_OK) st = KavCTls13Client_start(c->client);
    if (st == KAV_OK) {
        kav::MutexGuard guard(c->lock);
        if (!flushOutbound(c, false)) st = KAV_IO_ERR;
        publish(c);
    }
    if (st != KAV_OK) {
        KavCTls13Channel_destroy(c);
        return st;
    }
    *out_channel = c;
    return KAV_OK;
}

kav_c_status_t KavCTls13Channel_createServer(KavCSocket_t *socket, const KavCTls13ServerConfig_t *config,
                                             KavCTls13Channel_t **out_channel) {
    if (socket == nullptr || config == nullptr || out_channel == nullptr) return KAV_PARAM_ERR;
    Channel *c = nullptr;
    kav_c_status_t st = createChannel(socket, &c);
    if (st != KAV_OK) return st;
    st = KavCTls13Server_create(config, &c->server);
    if (st != KAV_OK) {
        KavCTls13Channel_destroy(c);
        return st;
    }
    *out_channel = c;
    return KAV_OK;
}

kav_c_status_t KavCTls13Channel_handshake(KavCTls13Channel_t *c, int timeout_ms) {
    if (c == nullptr) return KAV_PARAM_ERR;
    kav::MutexGuard guard(c->lock);
    // The time-out is wall time: a peer that trickles bytes gets the whole
    // time and no more, however many steps its bytes take.
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    for (;;) {
        publish(c);
        if (engineEstablished(c)) return KAV_OK;
        if (engineFailed(c)) return KAV_CRYPTO_AUTH_FAILED;
        if (c->socket_dead || c->send_dead) return KAV_IO_ERR;
        int wait = kWaitStepMs;
        if (timeout_ms >= 0) {
            const int64_t spent = KavCMonotonicClock_diffUs(start, KavCMonotonicClock_now()) / 1000;
            const int64_t left = timeout_ms - (spent < 0 ? 0 : spent);
            wait = left <= 0 ? 0 : (left < kWaitStepMs ? static_cast<int>(left) : kWaitStepMs);
        }
        const bool alive = pumpOnce(c, wait);
        publish(c);
        if (!alive) return engineFailed(c) ? KAV_CRYPTO_AUTH_FAILED : KAV_IO_ERR;
        if (timeout_ms >= 0 && wait < kWaitStepMs &&
            KavCMonotonicClock_diffUs(start, KavCMonotonicClock_now()) / 1000 >= timeout_ms) {
            return engineEstablished(c) ? KAV_OK : KAV_TLS_HANDSHAKE_TIMEOUT;
        }
    }
}

int KavCTls13Channel_send(KavCTls13Channel_t *c, size_t size, const char *buffer) {
    if (size > static_cast<size_t>(INT_MAX)) return -1;  // the count must fit the result
    const int64_t n = writeAndFlush(c, buffer, size, true);
    return n < 0 ? -1 : static_cast<int>(n);
}

int64_t KavCTls13Channel_sendNonBlocking(KavCTls13Channel_t *c, const void *buf, size_t len) {
    if (len > static_cast<size_t>(INT64_MAX)) return -1;
    return writeAndFlush(c, buf, len, false);
}

int64_t KavCTls13Channel_receive(KavCTls13Channel_t *c, void *buffer, size_t size) {
    if (c == nullptr || buffer == nullptr || size == 0) return -1;
    kav::MutexGuard guard(c->lock);
    bool alive = true;
    if (!holdsPlaintext(c)) alive = pumpOnce(c, 0);
    publish(c);
    const size_t unread = c->plaintext_len - c->plaintext_offset;
    const size_t n = size < unread ? size : unread;
    if (n != 0) {
        std::memcpy(buffer, c->plaintext + c->plaintext_offset, n);
        c->plaintext_offset += n;
        return static_cast<int64_t>(n);
    }
    if (alive) return 0;
    return enginePeerClosed(c) ? 0 : -1;
}

int KavCTls13Channel_isReadable(KavCTls13Channel_t *c, int timeout_ms) {
    if (c == nullptr) return -1;
    kav::MutexGuard guard(c->lock);
    if (holdsPlaintext(c)) return 1;
    const bool alive = pumpOnce(c, timeout_ms);
    publish(c);
    if (holdsPlaintext(c)) return 1;
    return alive ? 0 : -1;
}

void KavCTls13Channel_close(KavCTls13Channel_t *c) {
    if (c == nullptr) return;
    kav::MutexGuard guard(c->lock);
    if (c->client != nullptr) (void)KavCTls13Client_close(c->client);
    else (void)KavCTls13Server_close(c->server);
    (void)flushOutbound(c, true);  // bounded by the flush budget
    publish(c);
}

void KavCTls13Channel_destroy(KavCTls13Channel_t *c) {
    if (c == nullptr) return;
    KavCTls13Client_destroy(c->client);
    KavCTls13Server_destroy(c->server);
    if (c->lock != nullptr) c->lock->destroy(c->lock);
    c->~Channel();
    kav_mem_secure_zero(static_cast<void *>(c), sizeof *c);
    kav_mem_free(c);
}

bool KavCTls13Channel_isEstablished(const KavCTls13Channel_t *c) {
    return c != nullptr && c->established.load(std::memory_order_acquire);
}

bool KavCTls13Channel_isFailed(const KavCTls13Channel_t *c) {
    return c != nullptr && c->failed.load(std::memory_order_acquire);
}

bool KavCTls13Channel_isPeerClosed(const KavCTls13Channel_t *c) {
    return c != nullptr && c->peer_closed.load(std::memory_order_acquire);
}

bool KavCTls13Channel_isPeerAuthenticated(const KavCTls13Channel_t *c) {
    return c != nullptr && c->server != nullptr && c->peer_authenticated.load(std::memory_order_acquire);
}

bool KavCTls13Channel_peerPinIndex(const KavCTls13Channel_t *c, size_t *out_index) {
    if (c == nullptr || out_index == nullptr || c->server == nullptr ||
        !c->has_pin_index.load(std::memory_order_acquire)) {
        return false;
    }
    *out_index = c->pin_index.load(std::memory_order_acquire);
    return true;
}

uint16_t KavCTls13Channel_cipherSuite(const KavCTls13Channel_t *c) {
    return c == nullptr ? 0 : c->suite.load(std::memory_order_acquire);
}
