// TLS channel over loopback sockets: our client channel against our server
// channel on two threads, data both ways, a peer that stops reading while it
// writes, close semantics, hostile and vanishing peers, time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../kavCCoreLib/crypto/tls/KavCTls13Endpoints.h"
#include "KavTestLoopback.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCNet/net/tls/KavCTls13Channel.h"

namespace {

class KavCTls13ChannelTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(netutils_init(), 0);
        ASSERT_TRUE(id_.load("p256"));
        listener_ = kavtest::listenLoopback(&port_);
        ASSERT_NE(listener_, nullptr);
        client_sock_ = KavCSocket_create(nullptr);
        ASSERT_EQ(KavCSocket_init(client_sock_, "127.0.0.1", port_, KAV_IP_ADDRESS_FAMILY_IPV4), 0);
        ASSERT_EQ(KavCSocket_connect(client_sock_), 0);
        server_sock_ = KavCSocket_acceptConnection(listener_, &peer_);
        ASSERT_NE(server_sock_, nullptr);
        sc_.certificate_chain = id_.chain;
        sc_.certificate_chain_len = 2;
        sc_.private_key = id_.key.get();
        sc_.peer_label = "loopback client";
        cc_.server_name = "127.0.0.1";
        cc_.pinned_spki_sha256 = id_.pin.data();
    }
    void TearDown() override {
        KavCTls13Channel_destroy(client_);
        KavCTls13Channel_destroy(server_);
        for (KavCObject_t *o : {reinterpret_cast<KavCObject_t *>(client_sock_),
                                reinterpret_cast<KavCObject_t *>(server_sock_),
                                reinterpret_cast<KavCObject_t *>(listener_), reinterpret_cast<KavCObject_t *>(peer_)}) {
            if (o != nullptr) kav_obj_del(o);
        }
        netutils_cleanup();
    }
    // Both handshakes, the server's on a thread.
    void connect() {
        ASSERT_EQ(KavCTls13Channel_createServer(server_sock_, &sc_, &server_), KAV_OK);
        std::atomic<int> server_status{-1};
        std::thread t([&] { server_status = KavCTls13Channel_handshake(server_, 10000); });
        ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
        EXPECT_EQ(KavCTls13Channel_handshake(client_, 10000), KAV_OK);
        t.join();
        ASSERT_EQ(server_status.load(), KAV_OK);
    }
    // One pump step may bring only part of a record, so 0 from isReadable
    // means "not yet"; give up after five seconds without progress.
    static std::string receiveExactly(KavCTls13Channel_t *c, size_t want) {
        std::string got;
        std::vector<char> buf(7000);
        int idle = 0;
        while (got.size() < want && idle < 100) {
            const int r = KavCTls13Channel_isReadable(c, 50);
            if (r < 0) break;
            const int64_t n = r == 1 ? KavCTls13Channel_receive(c, buf.data(), buf.size()) : 0;
            if (n < 0) break;
            idle = n == 0 ? idle + 1 : 0;
            got.append(buf.data(), static_cast<size_t>(n));
        }
        return got;
    }
    // Receives give -1 once what was held is gone: the channel failed, and
    // not by an orderly close.
    static void expectDeadWithoutCloseNotify(KavCTls13Channel_t *c) {
        char buf[8];
        int64_t n = 0;
        for (int i = 0; i < 100 && (n = KavCTls13Channel_receive(c, buf, sizeof buf)) == 0; ++i) {
            KavCTls13Channel_isReadable(c, 50);
        }
        EXPECT_EQ(n, -1);
        EXPECT_TRUE(KavCTls13Channel_isFailed(c));
        EXPECT_FALSE(KavCTls13Channel_isPeerClosed(c));
    }
    kavtls::Identity id_;
    uint16_t port_ = 0;
    KavCSocket_t *listener_ = nullptr, *client_sock_ = nullptr, *server_sock_ = nullptr;
    KavCSocketAddress_t *peer_ = nullptr;
    KavCTls13ServerConfig_t sc_{};
    KavCTls13ClientConfig_t cc_{};
    KavCTls13Channel_t *client_ = nullptr, *server_ = nullptr;
};

TEST_F(KavCTls13ChannelTest, HandshakeDataAndClose) {
    connect();
    EXPECT_TRUE(KavCTls13Channel_isEstablished(client_));
    EXPECT_TRUE(KavCTls13Channel_isEstablished(server_));
    EXPECT_EQ(KavCTls13Channel_cipherSuite(client_), 0x1302);  // the server's default preference
    EXPECT_FALSE(KavCTls13Channel_isPeerAuthenticated(client_));
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 0), KAV_OK);  // already established: at once

    std::string msg(100000, '\0');
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7 + 1);
    std::thread reader([&] { EXPECT_EQ(receiveExactly(server_, msg.size()), msg); });
    EXPECT_EQ(KavCTls13Channel_send(client_, msg.size(), msg.data()), static_cast<int>(msg.size()));
    reader.join();
    EXPECT_EQ(KavCTls13Channel_sendNonBlocking(server_, "reply", 5), 5);
    EXPECT_EQ(receiveExactly(client_, 5), "reply");
    // A receive into a small buffer hands out the first bytes and keeps the rest.
    EXPECT_EQ(KavCTls13Channel_send(server_, 6, "abcdef"), 6);
    char two[2];
    ASSERT_EQ(KavCTls13Channel_isReadable(client_, 5000), 1);
    ASSERT_EQ(KavCTls13Channel_receive(client_, two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "ab");
    EXPECT_EQ(receiveExactly(client_, 4), "cdef");

    // Close: our close_notify, then writes are refused and a second close sends nothing.
    KavCTls13Channel_close(client_);
    EXPECT_EQ(KavCTls13Channel_send(client_, 1, "x"), -1);
    KavCTls13Channel_close(client_);
    char buf[16];
    for (int i = 0; i < 100 && !KavCTls13Channel_isPeerClosed(server_); ++i) {
        EXPECT_EQ(KavCTls13Channel_isReadable(server_, 50), 0);  // close_notify arrives, no data
    }
    EXPECT_TRUE(KavCTls13Channel_isPeerClosed(server_));
    EXPECT_EQ(KavCTls13Channel_receive(server_, buf, sizeof buf), 0);
    // The server can still answer after the client's close.
    EXPECT_EQ(KavCTls13Channel_send(server_, 4, "last"), 4);
    EXPECT_EQ(receiveExactly(client_, 4), "last");
}

TEST_F(KavCTls13ChannelTest, ArgumentsAndSizes) {
    connect();
    EXPECT_EQ(KavCTls13Channel_send(client_, static_cast<size_t>(INT_MAX) + 1, "x"), -1);
    EXPECT_EQ(KavCTls13Channel_send(client_, 0, nullptr), 0);
    EXPECT_EQ(KavCTls13Channel_send(client_, 3, nullptr), -1);
    EXPECT_EQ(KavCTls13Channel_receive(client_, nullptr, 3), -1);
    char b[1];
    EXPECT_EQ(KavCTls13Channel_receive(client_, b, 0), -1);
    EXPECT_EQ(KavCTls13Channel_handshake(nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCTls13Channel_isReadable(nullptr, 0), -1);
    EXPECT_FALSE(KavCTls13Channel_isFailed(nullptr));
    EXPECT_EQ(KavCTls13Channel_cipherSuite(nullptr), 0);
}

TEST_F(KavCTls13ChannelTest, BothSidesWriteWithoutReading) {
    connect();
    // Each side sends far more than the socket buffers hold before it reads:
    // a flush that only waited to write would deadlock here.
    std::string big(3u << 20, 'q');  // below the channel's read-while-flushing bound
    std::atomic<int> server_sent{0};
    std::thread t([&] { server_sent = KavCTls13Channel_send(server_, big.size(), big.data()); });
    EXPECT_EQ(KavCTls13Channel_send(client_, big.size(), big.data()), static_cast<int>(big.size()));
    std::thread drain_server([&] { EXPECT_EQ(receiveExactly(server_, big.size()).size(), big.size()); });
    EXPECT_EQ(receiveExactly(client_, big.size()).size(), big.size());
    t.join();
    drain_server.join();
    EXPECT_EQ(server_sent.load(), static_cast<int>(big.size()));
}

TEST_F(KavCTls13ChannelTest, WrongPinFailsBothEnds) {
    std::vector<uint8_t> wrong = id_.pin;
    wrong[31] ^= 0x80;
    cc_.pinned_spki_sha256 = wrong.data();
    ASSERT_EQ(KavCTls13Channel_createServer(server_sock_, &sc_, &server_), KAV_OK);
    std::atomic<int> server_status{-1};
    std::thread t([&] { server_status = KavCTls13Channel_handshake(server_, 10000); });
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 10000), KAV_CRYPTO_AUTH_FAILED);
    t.join();
    EXPECT_EQ(server_status.load(), KAV_CRYPTO_AUTH_FAILED);  // it read our certificate_unknown
    EXPECT_TRUE(KavCTls13Channel_isFailed(client_));
    EXPECT_EQ(KavCTls13Channel_send(client_, 1, "x"), -1);
}

TEST_F(KavCTls13ChannelTest, PeerVanishesWithoutCloseNotify) {
    connect();
    EXPECT_EQ(KavCTls13Channel_send(server_, 3, "bye"), 3);
    // The server's socket goes away with no close_notify.
    kav_obj_del(reinterpret_cast<KavCObject_t *>(server_sock_));
    server_sock_ = nullptr;
    KavCTls13Channel_destroy(server_);
    server_ = nullptr;
    EXPECT_EQ(receiveExactly(client_, 3), "bye");
    expectDeadWithoutCloseNotify(client_);
}

TEST_F(KavCTls13ChannelTest, HandshakeTimesOutAndSendBeforeHandshakeIsRefused) {
    // Nobody answers on the server side.
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 0), KAV_TLS_HANDSHAKE_TIMEOUT);
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 120), KAV_TLS_HANDSHAKE_TIMEOUT);
    EXPECT_EQ(KavCTls13Channel_send(client_, 2, "no"), -1);
    EXPECT_FALSE(KavCTls13Channel_isEstablished(client_));
}

TEST_F(KavCTls13ChannelTest, HostileBytesFromThePeer) {
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    // A record header claiming more than any record may hold.
    const uint8_t evil[5] = {0x16, 0x03, 0x03, 0xff, 0xff};
    ASSERT_EQ(KavCSocket_send(server_sock_, sizeof evil, evil), 5);
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 5000), KAV_CRYPTO_AUTH_FAILED);
    // The fatal alert went out in plaintext: record_overflow.
    uint8_t got[64];
    size_t have = 0;
    while (have < 7 && KavCSocket_isReadable(server_sock_, 2000) == 1) {
        const int64_t n = KavCSocket_receive(server_sock_, got + have, sizeof got - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ASSERT_GE(have, 7u);
    // Skip the ClientHello record, then the alert record.
    const size_t ch = 5 + ((static_cast<size_t>(got[3]) << 8) | got[4]);
    std::vector<uint8_t> rest;
    std::vector<uint8_t> all(got, got + have);
    while (all.size() < ch + 7 && KavCSocket_isReadable(server_sock_, 2000) == 1) {
        const int64_t n = KavCSocket_receive(server_sock_, got, sizeof got);
        if (n <= 0) break;
        all.insert(all.end(), got, got + n);
    }
    ASSERT_GE(all.size(), ch + 7);
    EXPECT_EQ(kavtest::hexOf(all.data() + ch, 7), "15030300020216");
}

// A hostile server over the raw socket: our server engine, driven by the test,
// which can make it send what it likes and stop reading.
struct RawServer {
    KavCSocket_t *sock = nullptr;
    KavCTls13Server_t *engine = nullptr;
    ~RawServer() { KavCTls13Server_destroy(engine); }
    bool flush() {
        const uint8_t *p = nullptr;
        const size_t n = KavCTls13Server_pendingOutput(engine, &p);
        if (n == 0) return true;
        const int64_t sent = KavCSocket_send(sock, n, p);
        KavCTls13Server_consumeOutput(engine, n);
        return sent == static_cast<int64_t>(n);
    }
    bool handshake() {
        uint8_t buf[16640];
        for (int i = 0; i < 200 && !KavCTls13Server_isEstablished(engine); ++i) {
            if (KavCSocket_isReadable(sock, 50) != 1) continue;
            const int64_t n = KavCSocket_receive(sock, buf, sizeof buf);
            if (n <= 0) return false;
            (void)KavCTls13Server_receive(engine, buf, static_cast<size_t>(n));
            if (!flush()) return false;
        }
        return KavCTls13Server_isEstablished(engine);
    }
    // What the client sent since, read until it has been quiet for a while.
    size_t drain() {
        uint8_t buf[16640];
        size_t total = 0;
        while (KavCSocket_isReadable(sock, 300) == 1) {
            const int64_t n = KavCSocket_receive(sock, buf, sizeof buf);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        return total;
    }
};

// A server that asks for a key update again and again and never reads (it
// sends a byte of data after every 32 requests, which keeps it under the
// bound of KeyUpdates in a row): the client reads all its data, and all it
// sends in answer to 4096 requests is one KeyUpdate record of 27 bytes.
TEST_F(KavCTls13ChannelTest, KeyUpdateFloodFromAServerThatNeverReads) {
    RawServer raw;
    raw.sock = server_sock_;
    ASSERT_EQ(KavCTls13Server_create(&sc_, &raw.engine), KAV_OK);
    std::atomic<bool> server_ok{false};
    std::thread t([&] {
        if (!raw.handshake()) return;
        for (int i = 0; i < 4096; ++i) {
            if (KavCTls13Server_updateKeys(raw.engine, true) != KAV_OK) return;
            if (i % 32 == 31 && KavCTls13Server_write(raw.engine, reinterpret_cast<const uint8_t *>("x"), 1) != KAV_OK) {
                return;
            }
            if (!raw.flush()) return;
        }
        server_ok = true;
    });
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 10000), KAV_OK);
    EXPECT_EQ(receiveExactly(client_, 128), std::string(128, 'x'));
    t.join();
    ASSERT_TRUE(server_ok.load());
    EXPECT_FALSE(KavCTls13Channel_isFailed(client_));
    // The client's Finished went before the flood; after it, one reply.
    EXPECT_EQ(raw.drain(), 27u);
}

// 33 KeyUpdates with no data between them end the client's connection.
TEST_F(KavCTls13ChannelTest, KeyUpdatesWithoutDataEndTheConnection) {
    RawServer raw;
    raw.sock = server_sock_;
    ASSERT_EQ(KavCTls13Server_create(&sc_, &raw.engine), KAV_OK);
    std::thread t([&] {
        if (!raw.handshake()) return;
        for (int i = 0; i < 33; ++i) {
            if (KavCTls13Server_updateKeys(raw.engine, false) != KAV_OK || !raw.flush()) return;
        }
    });
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 10000), KAV_OK);
    t.join();
    expectDeadWithoutCloseNotify(client_);
}

// A server that says close_notify in plaintext instead of a ServerHello and
// keeps the socket open: the handshake fails at once, not at its time-out.
TEST_F(KavCTls13ChannelTest, CloseNotifyBeforeTheServerHelloFailsAtOnce) {
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    const uint8_t close_notify[7] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0x00};
    ASSERT_EQ(KavCSocket_send(server_sock_, sizeof close_notify, close_notify), 7);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 20000), KAV_CRYPTO_AUTH_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(KavCTls13Channel_isFailed(client_));
    EXPECT_FALSE(KavCTls13Channel_isPeerClosed(client_));
    EXPECT_FALSE(KavCTls13Channel_isEstablished(client_));
}

// Non-blocking sends to a peer that reads nothing are refused once 1 MiB of
// records waits, instead of growing the backlog; the channel stays usable
// and sends again once the peer has read.
TEST_F(KavCTls13ChannelTest, NonBlockingSendsStopAtTheBacklogBound) {
    connect();
    const std::string chunk(64 * 1024, 'n');
    size_t accepted = 0;
    for (int i = 0; i < 1024; ++i) {  // at most 64 MiB offered
        const int64_t n = KavCTls13Channel_sendNonBlocking(client_, chunk.data(), chunk.size());
        if (n < 0) break;
        ASSERT_EQ(n, static_cast<int64_t>(chunk.size()));
        accepted += chunk.size();
    }
    EXPECT_LT(accepted, 64u * 1024 * 1024);  // refused before everything was queued
    EXPECT_FALSE(KavCTls13Channel_isFailed(client_));
    // The server reads all of it while the client's pump steps send the rest
    // of the backlog, and then the client sends again.
    std::atomic<bool> drained{false};
    std::thread reader([&] {
        EXPECT_EQ(receiveExactly(server_, accepted).size(), accepted);
        drained = true;
    });
    for (int i = 0; i < 2000 && !drained; ++i) (void)KavCTls13Channel_isReadable(client_, 5);
    reader.join();
    EXPECT_EQ(KavCTls13Channel_sendNonBlocking(client_, "again", 5), 5);
    EXPECT_EQ(receiveExactly(server_, 5), "again");
}

// The GUI thread asks about the channel while the link thread drives it.
TEST_F(KavCTls13ChannelTest, StateQueriesFromAnotherThread) {
    std::atomic<bool> stop{false};
    std::atomic<int> seen_established{0};
    ASSERT_EQ(KavCTls13Channel_createServer(server_sock_, &sc_, &server_), KAV_OK);
    std::thread t([&] { EXPECT_EQ(KavCTls13Channel_handshake(server_, 10000), KAV_OK); });
    ASSERT_EQ(KavCTls13Channel_createClient(client_sock_, &cc_, &client_), KAV_OK);
    std::thread gui([&] {
        while (!stop) {
            if (KavCTls13Channel_isEstablished(client_)) seen_established = 1;
            (void)KavCTls13Channel_isFailed(client_);
            (void)KavCTls13Channel_isPeerClosed(client_);
            (void)KavCTls13Channel_cipherSuite(client_);
        }
    });
    EXPECT_EQ(KavCTls13Channel_handshake(client_, 10000), KAV_OK);
    t.join();
    EXPECT_EQ(KavCTls13Channel_send(client_, 3, "abc"), 3);
    EXPECT_EQ(receiveExactly(server_, 3), "abc");
    // On a loaded machine the querying thread may not have run since the
    // handshake ended: give it time to see the state before stopping it.
    kavtest::waitFor([&] { return seen_established.load() != 0; });
    stop = true;
    gui.join();
    EXPECT_EQ(seen_established.load(), 1);
}

}  // namespace
