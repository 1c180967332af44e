/*
 * Runs the socket layer against real loopback TCP connections and checks return codes,
 * descriptors, time-outs and logged text. Most tests open a Listener on a free port, let
 * connectPair join a client and an accepted server end to it, and then drive both ends from one
 * thread, because the kernel holds the bytes in between. A second thread appears where one end has
 * to act while the other is still inside a call. A Listener is declared before its Pair, so the
 * connection is deleted first and the listening socket last.
 */
#include "kavCCoreLib/net/KavCSocket.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestLoopback.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The layer started for each test, as every user of it does.
class KavCSocketTest : public testing::Test {
protected:
    // A failure here is fatal: googletest then skips the test body but still calls TearDown.
    void SetUp() override { ASSERT_EQ(netutils_init(), 0); }
    void TearDown() override { netutils_cleanup(); }
};

// A listening socket object on a free loopback port.
struct Listener {
    KavCSocket_t *socket = nullptr;
    uint16_t port = 0;
    // The default initialisers have run before this body starts, so the port number written
    // through &port is not reset to 0 afterwards. The socket stays null if listening failed, which
    // the tests check before they use it.
    explicit Listener(bool ipv6 = false) { socket = kavtest::listenLoopback(&port, 8, ipv6); }
    ~Listener() {
        if (socket != nullptr) kav_obj_del(&socket->obj);
    }
};

// Owns both ends of one connection and the address object of the peer. connectPair may stop half
// way, so the destructor skips whatever is still null.
struct Pair {
    KavCSocket_t *client = nullptr;
    KavCSocket_t *server = nullptr;
    KavCSocketAddress_t *peer = nullptr;
    ~Pair() {
        // The three pointers have different types; the casts put them in one list and rely on the
        // object header being at the start of each struct.
        for (KavCObject_t *o : {reinterpret_cast<KavCObject_t *>(client), reinterpret_cast<KavCObject_t *>(server),
                                reinterpret_cast<KavCObject_t *>(peer)})
            if (o != nullptr) kav_obj_del(o);
    }
};

// Fills p step by step, so that a failed step leaves the earlier objects to the destructor of
// Pair. The ASSERT macros return from this helper only: the calling test runs on unless it looks
// at HasFatalFailure itself.
void connectPair(Listener &l, Pair &p, const char *address = "127.0.0.1",
                 int32_t family = KAV_IP_ADDRESS_FAMILY_IPV4) {
    ASSERT_NE(l.socket, nullptr);
    p.client = KavCSocket_create(nullptr);
    ASSERT_NE(p.client, nullptr);
    ASSERT_EQ(KavCSocket_init(p.client, address, l.port, family), 0);
    // This can finish before anything accepts, since the kernel completes the handshake for a
    // listening socket and queues the connection. That is why connect and accept can follow each
    // other on one thread.
    ASSERT_EQ(KavCSocket_connect(p.client), 0);
    p.server = KavCSocket_acceptConnection(l.socket, &p.peer);
    ASSERT_NE(p.server, nullptr);
}

// TCP keeps no message borders, so the text may arrive in pieces and is collected until at least
// want bytes are there. A wait of more than 5 seconds, a close or an error ends the loop, and the
// caller's comparison then fails showing the part that did arrive.
std::string receiveText(KavCSocket_t *s, size_t want) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
        if (KavCSocket_isReadable(s, 5000) != 1) break;
        const int64_t n = KavCSocket_receive(s, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

TEST_F(KavCSocketTest, LoopbackExchangeAndPeerClose) {
    Listener l;
    Pair p;
    connectPair(l, p);
    EXPECT_EQ(KavCSocket_getFamily(p.client), KAV_IP_ADDRESS_FAMILY_IPV4);
    // The string belongs to the caller and goes back through kav_mem_free.
    char *text = KavCSocket_getIpAddress(p.client);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "127.0.0.1");
    kav_mem_free(text);
    EXPECT_EQ(KavSocketAddress_getFamily(p.peer), KAV_IP_ADDRESS_FAMILY_IPV4);
    KavCIpAddress_t *host = KavSocketAddress_host(p.peer);
    ASSERT_NE(host, nullptr);
    char peerText[64];
    EXPECT_STREQ(KavCIpAddress_toStr(peerText, host, sizeof peerText), "127.0.0.1");
    // Two steps in this order: KavCIpAddress_free takes the object itself, and kav_mem_free then
    // returns the memory that held it.
    KavCIpAddress_free(host);
    kav_mem_free(host);

    EXPECT_EQ(KavCSocket_isReadable(p.server, 0), 0);  // idle: at once
    EXPECT_EQ(KavCSocket_isWritable(p.client, 1000), 1);
    EXPECT_EQ(KavCSocket_send(p.client, 5, "hello"), 5);
    EXPECT_EQ(receiveText(p.server, 5), "hello");
    EXPECT_EQ(KavCSocket_send(p.server, 6, "world!"), 6);
    EXPECT_EQ(receiveText(p.client, 6), "world!");
    // An empty send needs no data pointer and counts as success with 0 bytes.
    EXPECT_EQ(KavCSocket_send(p.client, 0, nullptr), 0);

    // Closing keeps the object alive with its descriptor set to -1, so later calls on it can fail
    // cleanly and Pair can still delete it.
    KavCSocket_close(p.client);
    EXPECT_EQ(p.client->sockfd, -1);
    EXPECT_EQ(KavCSocket_isReadable(p.client, 0), -1);
    // The end of the stream counts as readable. Only the receive that follows tells it from data,
    // by returning 0.
    EXPECT_EQ(KavCSocket_isReadable(p.server, 5000), 1);
    char buf[8];
    EXPECT_EQ(KavCSocket_receive(p.server, buf, sizeof buf), 0);  // the peer closed
}

TEST_F(KavCSocketTest, NothingYetIsNotAClose) {
    Listener l;
    Pair p;
    connectPair(l, p);
    char buf[8];
    // In this mode the receive returns at once. An open connection without data must give its own
    // status, because 0 is kept for a peer that has closed.
    ASSERT_EQ(KavCSocket_setNonBlocking(p.server, true), 0);
    EXPECT_TRUE(p.server->non_blocking);
    {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCSocket_receive(p.server, buf, sizeof buf), KAV_SOCKET_NOTHING_YET);
        EXPECT_EQ(log.text(), "[WARN] KavCSocket_receive unblocked via timeout threshold indicator limit!\n");
    }
    ASSERT_EQ(KavCSocket_setNonBlocking(p.server, false), 0);
    // Back in blocking mode the same status has to come from the one-second time-out. The lower
    // bound of 500 ms tells a real wait from an immediate return and leaves slack for coarse
    // timers.
    KavCSocket_setTimeout(p.server, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KavCSocket_receive(p.server, buf, sizeof buf), KAV_SOCKET_NOTHING_YET);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

#ifndef _WIN32
// A signal handled while a receive waits is not the connection failing: the
// receive goes on waiting and returns the data that comes after it.
TEST_F(KavCSocketTest, ReceiveOutlastsASignal) {
    Listener l;
    Pair p;
    connectPair(l, p);
    // Signal handlers belong to the whole process, so the previous one is kept and put back before
    // the test ends.
    struct sigaction quiet = {}, previous = {};
    // The handler does nothing but must exist: the default action of SIGUSR1 would end the
    // process.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no restart: the kernel hands EINTR back
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
    KavCSocket_setTimeout(p.server, 10);
    // Taken here, on the thread that will receive; inside the lambda it would name the sender. The
    // signal has to hit the thread that is waiting.
    const pthread_t receiver = pthread_self();
    std::thread sender([&] {
        // The signal comes after about 200 ms, when the receive should be waiting, and the data
        // after about 400 ms. Both lie well inside the 10-second time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(receiver, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        KavCSocket_send(p.client, 4, "late");
    });
    char buf[8];
    const int64_t n = KavCSocket_receive(p.server, buf, sizeof buf);
    // The join comes before the checks, because a failing ASSERT would return with the thread
    // still joinable, and destroying such a std::thread ends the program.
    sender.join();
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "late");
}

// A time-out of more than 49 days in milliseconds stays long.
TEST_F(KavCSocketTest, LongTimeoutDoesNotWrap) {
    Listener l;
    Pair p;
    connectPair(l, p);
    // 5,000,000 s are 5,000,000,000 ms. Cut to 32 bits that would be 705,032,704 ms, or about
    // 705,032 s, far below the 4,000,000 s checked here. The value is read back from the kernel,
    // so the test does not have to wait.
    KavCSocket_setTimeout(p.server, 5000000);  // 5e9 ms: past 32 bits
    struct timeval tv = {};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(p.server->sockfd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_GE(tv.tv_sec, 4000000);
}
#endif

TEST_F(KavCSocketTest, RefusedConnection) {
    uint16_t port = 0;
    const int fd = netutils_init_socket(&port, false, false);
    ASSERT_GE(fd, 0);
    // Bound but not listening: nothing answers on the port, and no other
    // process can take it over while the test connects.
    KavCSocket_t *holder = KavCSocket_create(nullptr);
    // The holder takes over the descriptor, and deleting it closes the socket. It has to live
    // until the connect has been tried, or the port would be free again.
    KavCSocket_initFromSock(holder, fd);
    KavCSocket_t *c = KavCSocket_create(nullptr);
    ASSERT_EQ(KavCSocket_init(c, "127.0.0.1", port, KAV_IP_ADDRESS_FAMILY_IPV4), 0);
    {
        kavtest::CaptureFd log(1);
        EXPECT_LT(KavCSocket_connect(c), 0);
        // Searching backwards from position 0 is a test for the beginning of the text. The rest is
        // the system's own wording, which differs between platforms.
        EXPECT_EQ(log.text().rfind("Socket connect failed with system error string: ", 0), 0u) << log.text();
    }
    kav_obj_del(&c->obj);
    kav_obj_del(&holder->obj);
}

// One send call on a non-blocking socket must return the full 1 MiB, so it has to wait for room
// inside the call instead of handing back a partial count.
TEST_F(KavCSocketTest, SendWaitsForASlowReader) {
    Listener l;
    Pair p;
    connectPair(l, p);
    ASSERT_EQ(KavCSocket_setNonBlocking(p.client, true), 0);
    std::vector<uint8_t> data(1 << 20);
    // A fixed seed gives the same bytes in every run, and varied bytes let the final comparison
    // show lost, repeated or swapped pieces.
    kavtest::Rng(4).fill(data.data(), data.size());
    std::atomic<size_t> received{0};
    std::vector<uint8_t> got;
    // The reader needs its own thread, because the send may be unable to finish until somebody
    // takes data out. Its 10-second limit stops it if the sender stalls.
    std::thread reader([&] {
        uint8_t buf[4096];
        while (got.size() < data.size()) {
            if (KavCSocket_isReadable(p.server, 10000) != 1) break;
            const int64_t n = KavCSocket_receive(p.server, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            received = got.size();
            // The pauses hold the sender back at first and stop after 256 KiB to keep the test
            // short. With at most 4096 bytes a read, reaching 256 KiB takes at least 64 reads, so
            // there are at least 63 pauses.
            if (got.size() < 256 * 1024) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_EQ(KavCSocket_send(p.client, data.size(), data.data()), static_cast<int64_t>(data.size()));
    // The reader fills got without a lock, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(got, data);
}

// A peer that never reads: the send must give up after the socket's
// time-out, in either mode, instead of waiting for room for ever.
TEST_F(KavCSocketTest, SendToAPeerThatNeverReadsTimesOut) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        // Declared inside the loop, so that each mode starts with a new connection and empty
        // buffers.
        Listener l;
        Pair p;
        connectPair(l, p);
        if (nonBlocking) {
            ASSERT_EQ(KavCSocket_setNonBlocking(p.client, true), 0);
        }
        KavCSocket_setTimeout(p.client, 1);
        std::vector<uint8_t> data(64u << 20, 0x5a);  // more than any loopback buffers hold
        std::atomic<bool> done{false};
        // Without a bound the send would hang: after 30 s the peer is closed
        // so that the failure shows as a wrong status, not a stuck test.
        std::thread watchdog([&] {
            // Looks at done every 100 ms, 300 times, which makes up the 30 s. A send that returns
            // in time ends this thread within about 100 ms.
            for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) KavCSocket_close(p.server);
        });
        const auto start = std::chrono::steady_clock::now();
        int64_t n;
        {
            kavtest::CaptureFd log(1);
            n = KavCSocket_send(p.client, data.size(), data.data());
        }
        // Set before the join; otherwise the join would wait out the full 30 s and the watchdog
        // would close the server end.
        done = true;
        watchdog.join();
        // The status takes the place of a byte count, even though the buffers may have accepted
        // part of the data before the time-out.
        EXPECT_EQ(n, KAV_SOCKET_TIMED_OUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    }
}

// The time-out covers both directions; 0 or a negative count clears it
// (no limit) rather than meaning "do not wait".
TEST_F(KavCSocketTest, TimeoutSetsBothDirections) {
    Listener l;
    Pair p;
    connectPair(l, p);
    // The two cases that expect 0 each follow one with a real limit, so the 0 has to come from
    // clearing and cannot be a value that was never set.
    const struct { int32_t seconds; uint32_t ms; } cases[] = {{5, 5000}, {0, 0}, {2, 2000}, {-3, 0}, {1, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        KavCSocket_setTimeout(p.client, c.seconds);
        // This reads the sending side; LongTimeoutDoesNotWrap reads the receiving side through
        // SO_RCVTIMEO.
        EXPECT_EQ(kav::net::sendTimeoutMs(p.client->sockfd), c.ms);
    }
}

// A receive of 0 bytes is refused instead of returning the 0 of a close;
// the connection goes on working.
TEST_F(KavCSocketTest, ReceiveOfNothingIsNotAClose) {
    Listener l;
    Pair p;
    connectPair(l, p);
    char buf[8];
    EXPECT_EQ(KavCSocket_receive(p.server, buf, 0), -1);
    ASSERT_EQ(KavCSocket_send(p.client, 2, "hi"), 2);
    EXPECT_EQ(receiveText(p.server, 2), "hi");
}

TEST_F(KavCSocketTest, SendNonBlockingOnAFullBuffer) {
    Listener l;
    Pair p;
    connectPair(l, p);
    ASSERT_EQ(KavCSocket_setNonBlocking(p.client, true), 0);
    std::vector<uint8_t> chunk(65536, 0x42);
    int64_t total = 0, n = 0;
    // Stays 1 until a refused send has been followed by a poll, so a final 0 shows that both
    // happened.
    int writable = 1;
    // Acknowledgements that arrive after a refused send may free room again:
    // keep filling until a refused send finds the socket not writable.
    for (int i = 0; i < 4096 && writable != 0; ++i) {
        n = KavCSocket_sendNonBlocking(p.client, chunk.data(), chunk.size());
        if (n < 0) break;
        // A chunk may be taken in part, so the sum uses the returned count and not the chunk size.
        total += n;
        if (n == 0) writable = KavCSocket_isWritable(p.client, 0);
    }
    EXPECT_EQ(n, 0);  // full: would block
    EXPECT_GT(total, 0);
    EXPECT_EQ(writable, 0);
}

TEST_F(KavCSocketTest, InitRules) {
    KavCSocket_t *s = KavCSocket_create(nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sockfd, -1);
    EXPECT_EQ(KavCSocket_getFamily(s), -1);
    {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCSocket_getIpAddress(s), nullptr);
        // Init takes numeric addresses and does not look up names. The failed call leaves the
        // object unused, which is why the next init succeeds.
        EXPECT_EQ(KavCSocket_init(s, "box.example", 1, KAV_IP_ADDRESS_FAMILY_IPV4), -1);
        EXPECT_EQ(log.text(), "Addr is NULL\nReturning NULL\n"
                              "Failed to parse or create IP address object from: box.example\n");
    }
    ASSERT_EQ(KavCSocket_init(s, "10.1.2.3", 4433, KAV_IP_ADDRESS_FAMILY_IPV4), 0);
    // Remembered to show that the refused second init neither replaces the descriptor nor the
    // address.
    const int fd = s->sockfd;
    // The size of an IPv4 socket address; the 28 further down is that of an IPv6 one.
    EXPECT_EQ(s->addr_len, 16);
    EXPECT_EQ(s->type, KAV_IP_ADDRESS_FAMILY_IPV4);
    EXPECT_EQ(ntohs(s->sockaddr.v4.sin_port), 4433);
    {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCSocket_init(s, "10.9.9.9", 1, KAV_IP_ADDRESS_FAMILY_IPV4), -1);
        EXPECT_EQ(log.text(), "KavCSocket_init already setup\n");
    }
    EXPECT_EQ(s->sockfd, fd);
    char *text = KavCSocket_getIpAddress(s);
    EXPECT_STREQ(text, "10.1.2.3");
    kav_mem_free(text);
    // Unlike init, this may change the address of a socket that is already set up.
    KavCSocket_setIpAddress(s, "10.4.4.4");
    text = KavCSocket_getIpAddress(s);
    EXPECT_STREQ(text, "10.4.4.4");
    kav_mem_free(text);
    // Detaching passes ownership of the descriptor to the caller. initFromSock hands it back, so
    // that the delete at the end closes it.
    EXPECT_EQ(KavCSocket_detachFd(s), fd);
    EXPECT_EQ(s->sockfd, -1);
    EXPECT_EQ(KavCSocket_initFromSock(s, fd), 0);
    KavCSocket_setType(s, KAV_IP_ADDRESS_FAMILY_IPV6);
    EXPECT_EQ(s->addr_len, 28);
    // An unknown family leaves no valid address length, so the length becomes 0.
    KavCSocket_setType(s, 99);
    EXPECT_EQ(s->addr_len, 0);
    kav_obj_del(&s->obj);  // closes the socket and frees the address
    EXPECT_EQ(KavCSocket_detachFd(nullptr), -1);
    EXPECT_EQ(KavCSocket_isReadable(nullptr, 0), -1);
    EXPECT_EQ(KavCSocket_connect(nullptr), -1);
}

TEST_F(KavCSocketTest, Ipv6Loopback) {
    Listener l(true);
    // A machine without IPv6 cannot open the listener; that skips the test instead of failing it.
    if (l.socket == nullptr) GTEST_SKIP() << "no IPv6 here";
    Pair p;
    connectPair(l, p, "::1", KAV_IP_ADDRESS_FAMILY_IPV6);
    // Without this, a failure inside connectPair would let the test go on and read through a
    // client or peer that may be null.
    if (HasFatalFailure()) return;
    EXPECT_EQ(p.client->addr_len, 28);
    EXPECT_EQ(KavSocketAddress_getFamily(p.peer), KAV_IP_ADDRESS_FAMILY_IPV6);
    EXPECT_EQ(KavCSocket_send(p.client, 3, "v6!"), 3);
    EXPECT_EQ(receiveText(p.server, 3), "v6!");
}

TEST_F(KavCSocketTest, NetUtils) {
    uint8_t storage[64];
    // An IPv4-mapped address is stored as a full IPv6 socket address of 28 bytes, yet
    // netutils_get_address reports just the four IPv4 bytes in it. The ordinary IPv6 address below
    // gives all 16.
    const int len6 = netutils_parse_address(KAV_IP_ADDRESS_FAMILY_IPV6, "::ffff:10.1.2.3", storage, sizeof storage);
    ASSERT_EQ(len6, 28);
    int32_t n = 0;
    const uint8_t *b = netutils_get_address(reinterpret_cast<const struct sockaddr *>(storage), &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{10, 1, 2, 3}));
    ASSERT_EQ(netutils_parse_address(KAV_IP_ADDRESS_FAMILY_IPV6, "2001:db8::5", storage, sizeof storage), 28);
    netutils_get_address(reinterpret_cast<const struct sockaddr *>(storage), &n);
    EXPECT_EQ(n, 16);
    ASSERT_EQ(netutils_parse_address(KAV_IP_ADDRESS_FAMILY_IPV4, "192.0.2.1", storage, sizeof storage), 16);
    b = netutils_get_address(reinterpret_cast<const struct sockaddr *>(storage), &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(b[0], 192);
    // Three refusals: a name instead of a number, a buffer of 8 bytes for an address that needs
    // 16, and an unknown family.
    EXPECT_EQ(netutils_parse_address(KAV_IP_ADDRESS_FAMILY_IPV4, "box.example", storage, sizeof storage), -1);
    EXPECT_EQ(netutils_parse_address(KAV_IP_ADDRESS_FAMILY_IPV4, "192.0.2.1", storage, 8), -1);
    EXPECT_EQ(netutils_parse_address(5, "192.0.2.1", storage, sizeof storage), -1);

    char out[32];
    EXPECT_EQ(KavCSocket_resolveHostname("localhost", 80, out, 21), -1);
    if (KavCSocket_resolveHostname("localhost", 80, out, sizeof out) == 0) {
        EXPECT_EQ(std::string(out).rfind("127.", 0), 0u) << out;
    }
}

TEST_F(KavCSocketTest, SocketAddressObject) {
    KavCSocketAddress_t *a = KavCSocketAddress_create(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->port, 0);
    KavCSocketAddress_init(a, "192.0.2.7", 8443, KAV_IP_ADDRESS_FAMILY_IPV4);
    EXPECT_EQ(a->port, 8443);
    EXPECT_EQ(af(a), KAV_IP_ADDRESS_FAMILY_IPV4);
    KavCIpAddress_t *h = KavSocketAddress_host(a);
    char text[64];
    EXPECT_STREQ(KavCIpAddress_toStr(text, h, sizeof text), "192.0.2.7");
    KavCIpAddress_free(h);
    kav_mem_free(h);
    // The same object may be initialised again, even with another family, whereas KavCSocket_init
    // refuses a second call.
    KavCSocketAddress_init(a, "2001:db8::7", 9, KAV_IP_ADDRESS_FAMILY_IPV6);
    EXPECT_EQ(KavSocketAddress_getFamily(a), KAV_IP_ADDRESS_FAMILY_IPV6);
    {
        kavtest::CaptureFd log(1);
        KavCSocketAddress_init(a, "nonsense", 9, KAV_IP_ADDRESS_FAMILY_IPV4);
        // The family is worked out from the length, and 3 fits neither kind of address. In the
        // expected log the failed init accounts for two lines and the three calls after it for one
        // each.
        KavCSocketAddress_initFromSock(a, &a->addr, 3);
        KavCSocketAddress_initFromSock(nullptr, &a->addr, 16);
        EXPECT_EQ(KavSocketAddress_host(nullptr), nullptr);
        EXPECT_EQ(log.text(), "KavCSocketAddress_init port 9\n"
                              "KavCSocketAddress_init failed to parse IPv4 address: nonsense\n"
                              "Unknown socket layout family length passed: 3\n"
                              "KavCSocketAddress_initFromSock invalid parameters\n"
                              "KavSocketAddress_host obj is NULL\n");
    }
    EXPECT_EQ(KavSocketAddress_getFamily(nullptr), -1);
    kav_obj_del(&a->obj);
}

TEST_F(KavCSocketTest, SimpleSocket) {
    Listener l;
    ASSERT_NE(l.socket, nullptr);
    KavSimpleSocket *s = KavSimpleSocket_create(4);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->sockfd, 0);
    // Creation sets only up to the family here; the test writes port and address itself, both in
    // network byte order, before it connects.
    struct sockaddr_in *server = reinterpret_cast<struct sockaddr_in *>(s->server);
    EXPECT_EQ(server->sin_family, AF_INET);
    server->sin_port = htons(l.port);
    server->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(KavSimpleSocket_connect(s), 0);
    // Null is allowed when the caller does not want the address of the peer.
    KavCSocket_t *accepted = KavCSocket_acceptConnection(l.socket, nullptr);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(KavSimpleSocket_send(s, 4, "ping"), 4);
    EXPECT_EQ(KavSimpleSocket_send(s, 0, nullptr), 0);
    EXPECT_EQ(receiveText(accepted, 4), "ping");
    EXPECT_EQ(KavCSocket_send(accepted, 4, "pong"), 4);
    // Zeroed and larger than the four bytes read, so the text ends in a terminator for
    // EXPECT_STREQ.
    char buf[8] = {};
    EXPECT_EQ(KavSimpleSocket_recieve(s, buf, 4), 4);
    EXPECT_STREQ(buf, "pong");
    // Deleting the accepted socket closes its end, which the next receive reports as 0.
    kav_obj_del(&accepted->obj);
    EXPECT_EQ(KavSimpleSocket_recieve(s, buf, 4), 0);  // closed: 0
    KavSimpleSocket_destroy(s);
    {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavSimpleSocket_LoadCertificates(), 0);
        EXPECT_NE(log.text().find("NOT SUPPORTED"), std::string::npos);
    }
}
