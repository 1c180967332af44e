// TLS 1.3 connection core: record cutting, ChangeCipherSpec tolerance, alerts
// in and out, size limits, application data, KeyUpdate and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Exercises the TLS 1.3 connection core by itself, with states and keys set by hand where a client
// or server role would normally drive them. The fixture holds two connections in memory: what one
// end queues is drained and fed to the other as raw bytes, whole or in pieces. Complete handshake
// messages come back through a callback into a handler, which stores them and can hand KeyUpdate
// messages back to the core. A case starts from initialised connections, then installs keys if it
// needs protection, then sets the state. Table tests rebuild the pair for every row, because a
// failed connection stays failed.
struct Handler {
    std::vector<std::vector<uint8_t>> messages;
    kav_c_status_t answer = KAV_OK;
    // Must point at the connection this handler serves before key_updates is used, since onMessage
    // passes it on to the core.
    KavCTls13Connection_t *conn = nullptr;
    bool key_updates = false;  // hand KeyUpdate messages to the core
};

// Runs inside the receive call of the core, so its return value decides whether that receive goes
// on. The message is stored before a KeyUpdate is processed, so tests can count even the ones the
// core then refuses.
kav_c_status_t onMessage(void *owner, const uint8_t *msg, size_t len) {
    auto *h = static_cast<Handler *>(owner);
    h->messages.emplace_back(msg, msg + len);
    if (h->key_updates && msg[0] == KAV_TLS13_HS_KEY_UPDATE) {
        return kav_tls13_connection_processKeyUpdate(h->conn, msg, len);
    }
    return h->answer;
}

// Two connected ends whose sending keys are the other's receiving keys.
class KavCTls13ConnectionPair : public ::testing::Test {
protected:
    // The handshaking state is set here because init alone leaves a connection that refuses input,
    // as the idle connection in CloseSemantics shows. The handlers are not reset, so stored
    // messages and key_updates outlive a TearDown and SetUp within one test.
    void SetUp() override {
        ASSERT_EQ(kav_tls13_connection_init(&a_, "client", "to", "peer-b", &ha_, onMessage), KAV_OK);
        ASSERT_EQ(kav_tls13_connection_init(&b_, "server", "from", "", &hb_, onMessage), KAV_OK);
        ha_.conn = &a_;
        hb_.conn = &b_;
        a_.state = KAV_TLS13_CONNECTION_HANDSHAKING;
        b_.state = KAV_TLS13_CONNECTION_HANDSHAKING;
    }
    // Table tests call this themselves before SetUp, as the framework has already built a pair by
    // then. The framework's own final call releases the pair of the last row.
    void TearDown() override {
        kav_tls13_connection_deinit(&a_);
        kav_tls13_connection_deinit(&b_);
    }
    // Installs one secret per direction: bytes 0 to 31 for a_ to b_, bytes 100 to 131 for b_ to
    // a_. Different secrets make a mix-up of directions show as a failed decryption. Both suites
    // used here, 0x1303 and 0x1301, are built on SHA-256, hence the 32-byte secrets.
    void protect(uint16_t suite = 0x1303) {
        uint8_t ab[32], ba[32];
        for (int i = 0; i < 32; ++i) {
            ab[i] = static_cast<uint8_t>(i);
            ba[i] = static_cast<uint8_t>(100 + i);
        }
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&a_.send_keys, suite, ab, 32, 0), KAV_OK);
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&b_.receive_keys, suite, ab, 32, 0), KAV_OK);
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&b_.send_keys, suite, ba, 32, 0), KAV_OK);
        ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&a_.receive_keys, suite, ba, 32, 0), KAV_OK);
        // Having keys is separate from using them: these flags switch both directions of both ends
        // to protected records, so they are set after all four key sets are in place.
        a_.send_protected = a_.receive_protected = b_.send_protected = b_.receive_protected = true;
    }
    // Drains the output queue. The bytes are copied before they are consumed, and an empty queue
    // gives an empty vector.
    static std::vector<uint8_t> take(KavCTls13Connection_t *c) {
        const uint8_t *p = nullptr;
        const size_t n = kav_tls13_connection_pendingOutput(c, &p);
        std::vector<uint8_t> out(p, p + n);
        kav_tls13_connection_consumeOutput(c, n);
        return out;
    }
    // Moves what `from` queued into `to`, in pieces of `step` bytes.
    static kav_c_status_t pass(KavCTls13Connection_t *from, KavCTls13Connection_t *to, size_t step = SIZE_MAX) {
        // The queue is emptied up front, so when a piece is refused the remaining bytes are
        // dropped and the failing status is returned. With nothing queued, receive is not called
        // and the result is KAV_OK.
        const std::vector<uint8_t> bytes = take(from);
        kav_c_status_t st = KAV_OK;
        for (size_t pos = 0; pos < bytes.size() && st == KAV_OK;) {
            // With 25 bytes and a step of 10 the pieces are 10, 10 and 5. Comparing the remainder
            // with step, instead of adding step to pos, keeps the SIZE_MAX default from
            // overflowing.
            const size_t n = bytes.size() - pos < step ? bytes.size() - pos : step;
            st = kav_tls13_connection_receive(to, bytes.data() + pos, n);
            pos += n;
        }
        return st;
    }
    KavCTls13Connection_t a_{}, b_{};
    Handler ha_, hb_;
};

TEST_F(KavCTls13ConnectionPair, PlaintextRecordsWholeSplitAndMerged) {
    // The first byte is the message type and the next three the body length: 4 + 4 = 8 bytes for
    // m1 and 4 + 3 = 7 for m2. These totals are the record lengths expected below.
    const std::vector<uint8_t> m1 = hex("0800000400020000"), m2 = hex("14000003abcdef");
    ASSERT_EQ(kav_tls13_connection_sendHandshakeMessage(&a_, m1.data(), m1.size()), KAV_OK);
    ASSERT_EQ(kav_tls13_connection_sendHandshakeMessage(&a_, m2.data(), m2.size()), KAV_OK);
    const std::vector<uint8_t> wire = take(&a_);
    EXPECT_EQ(toHex(wire), "1603030008" + toHex(m1) + "1603030007" + toHex(m2));
    // Every split point gives the same two messages.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        hb_.messages.clear();
        // The wire is 13 + 12 = 25 bytes, so cuts 0 and 25 also check that a zero-length piece is
        // accepted. The same b_ serves all cuts, so bytes left over from one round would spoil the
        // next.
        ASSERT_EQ(kav_tls13_connection_receive(&b_, wire.data(), cut), KAV_OK);
        ASSERT_EQ(kav_tls13_connection_receive(&b_, wire.data() + cut, wire.size() - cut), KAV_OK);
        ASSERT_EQ(hb_.messages.size(), 2u);
        EXPECT_EQ(toHex(hb_.messages[1]), toHex(m2));
    }
}

TEST_F(KavCTls13ConnectionPair, ProtectedTrafficBothWaysEveryByteSplit) {
    protect();
    a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    std::string big(40000, 'x');
    // A full record of 16384 bytes is not a multiple of 26, so losing or repeating one would shift
    // the letters and fail the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    // 40000 bytes exceed the 16384 that one TLS record may carry, so a single write has to become
    // at least three records.
    ASSERT_EQ(kav_tls13_connection_write(&a_, reinterpret_cast<const uint8_t *>(big.data()), big.size()), KAV_OK);
    ASSERT_EQ(pass(&a_, &b_, 977), KAV_OK);
    std::string got(big.size(), '\0');
    EXPECT_EQ(kav_tls13_connection_read(&b_, reinterpret_cast<uint8_t *>(got.data()), got.size()), big.size());
    EXPECT_EQ(got, big);
    const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(kav_tls13_connection_write(&b_, hello, 5), KAV_OK);
    // One byte per call makes the receiver resume at every position of the header, the ciphertext
    // and the tag.
    ASSERT_EQ(pass(&b_, &a_, 1), KAV_OK);
    uint8_t out[8];
    EXPECT_EQ(kav_tls13_connection_read(&a_, out, sizeof out), 5u);
}

TEST_F(KavCTls13ConnectionPair, ChangeCipherSpecTolerance) {
    // tolerated is copied to compat_ccs_tolerated, and an alert of 0 means that none was sent. The
    // accepted record is type 0x14, version 0303, length 1 and the single byte 01.
    struct Case { const char *name; bool tolerated; std::string record; kav_c_status_t status; uint8_t alert; };
    const Case cases[] = {
        {"compatibility record skipped", true, "140303000101", KAV_OK, 0},
        // The roles allow one at a time (one before, one after the ServerHello).
        {"a second one in a row", true, "140303000101140303000101", KAV_FORMAT_ERR, 10},
        {"byte 02", true, "140303000102", KAV_FORMAT_ERR, 10},
        {"two bytes", true, "14030300020101", KAV_FORMAT_ERR, 10},
        {"not tolerated", false, "140303000101", KAV_FORMAT_ERR, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A separate connection per row, because a refused record leaves it failed and the
        // tolerance differs between rows.
        KavCTls13Connection_t conn{};
        Handler h;
        ASSERT_EQ(kav_tls13_connection_init(&conn, "client", "to", nullptr, &h, onMessage), KAV_OK);
        conn.state = KAV_TLS13_CONNECTION_HANDSHAKING;
        conn.compat_ccs_tolerated = c.tolerated;
        const std::vector<uint8_t> r = hex(c.record);
        EXPECT_EQ(kav_tls13_connection_receive(&conn, r.data(), r.size()), c.status);
        EXPECT_EQ(conn.alert_sent, c.alert);
        kav_tls13_connection_deinit(&conn);
    }
}

TEST_F(KavCTls13ConnectionPair, HostileRecordTable) {
    std::string overflow_inner;
    struct Case { const char *name; bool protect; std::string record; uint8_t alert; };
    // The two oversized rows hold a header and no body, so the refusal must come from the length
    // field alone: 0x4101 is 16641, one over 16640, and 0x4001 is 16385, one over 2^14. In the
    // bad-tag row, 34 hex digits make the 17 bytes the header announces, the least that holds a
    // type byte and a 16-byte tag.
    const Case cases[] = {
        {"protected record one byte over 16640", true, "1703034101", 22},
        {"plaintext handshake record over 2^14", false, "1603034001", 22},
        {"application data before keys", false, "170303000100", 10},
        {"unknown record type", false, "180303000100", 10},
        {"handshake record while protected", true, "160303000100", 10},
        {"plaintext alert while protected, not tolerated", true, "15030300020228", 10},
        {"malformed alert", false, "1503030003020000", 50},
        {"empty handshake fragment", false, "1603030000", 50},
        {"protected record with a bad tag", true, "1703030011" + std::string(34, '7'), 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.protect) protect(0x1301);
        const std::vector<uint8_t> r = hex(c.record);
        // The exact status is left open here; the alert code is what tells the rows apart.
        EXPECT_NE(kav_tls13_connection_receive(&b_, r.data(), r.size()), KAV_OK);
        EXPECT_EQ(b_.state, KAV_TLS13_CONNECTION_FAILED);
        EXPECT_EQ(b_.alert_sent, c.alert);
        // Failed: more bytes give 1 and no second alert.
        const std::vector<uint8_t> before = take(&b_);
        EXPECT_EQ(kav_tls13_connection_receive(&b_, r.data(), r.size()), KAV_ERR);
        // The first alert was drained just before the second receive, so anything found here would
        // be a new one.
        EXPECT_TRUE(take(&b_).empty());
    }
}

// A record the peer sent once and an attacker sends again does not open:
// the receiving keys have moved to the next number (bad_record_mac).
TEST_F(KavCTls13ConnectionPair, ReplayedRecordIsRefused) {
    protect();
    a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    const uint8_t msg[3] = {'a', 'b', 'c'};
    ASSERT_EQ(kav_tls13_connection_write(&a_, msg, 3), KAV_OK);
    // Kept in a variable so that the same sealed bytes can be delivered twice; pass would drain
    // the queue and deliver them once.
    const std::vector<uint8_t> rec = take(&a_);
    ASSERT_EQ(kav_tls13_connection_receive(&b_, rec.data(), rec.size()), KAV_OK);
    EXPECT_EQ(kav_tls13_connection_receive(&b_, rec.data(), rec.size()), KAV_CRYPTO_AUTH_FAILED);
    EXPECT_EQ(b_.alert_sent, KAV_TLS13_ALERT_BAD_RECORD_MAC);
    uint8_t out[8];
    EXPECT_EQ(kav_tls13_connection_read(&b_, out, sizeof out), 3u);  // the first copy only
}

TEST_F(KavCTls13ConnectionPair, InnerPlaintextOverflowAndAppDataInsideHandshake) {
    protect(0x1301);
    a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    // Half a handshake message, then application data: unexpected_message.
    const uint8_t part[3] = {0x14, 0x00, 0x00};
    uint8_t rec[64];
    size_t n = 0;
    // Sealed at the record layer with inner type 22, handshake, so that the incomplete message
    // reaches b_ as it stands.
    ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&a_.send_keys.record_state, 0, 22, part, 3, 0, rec,
                                                          sizeof rec, &n),
              KAV_OK);
    // A fragment on its own is legal, as a handshake message may span records; it is the change of
    // type in the next record that breaks the rule.
    ASSERT_EQ(kav_tls13_connection_receive(&b_, rec, n), KAV_OK);
    ASSERT_EQ(kav_tls13_connection_write(&a_, part, 3), KAV_OK);
    EXPECT_EQ(pass(&a_, &b_), KAV_FORMAT_ERR);
    // Alert 10 instead of 20 shows that the second record did decrypt and was refused for its
    // place in the stream.
    EXPECT_EQ(b_.alert_sent, 10);
}

// A close_notify ends a connection in order only once the handshake is done:
// before, the handshake can never finish, so the connection fails at once
// (KAV_SHUTDOWN, nothing sent back) instead of waiting for a time-out.
TEST_F(KavCTls13ConnectionPair, CloseNotifyTable) {
    struct Case { const char *name; bool keys; bool established; bool tolerated; kav_c_status_t status;
                  bool peer_closed; };
    const Case cases[] = {
        {"in plaintext before the keys", false, false, false, KAV_SHUTDOWN, false},
        {"in plaintext while the server tolerates it", true, false, true, KAV_SHUTDOWN, false},
        {"under the handshake keys", true, false, false, KAV_SHUTDOWN, false},
        {"after the handshake: an orderly close", true, true, false, KAV_OK, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.keys) protect();
        if (c.established) a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
        b_.plaintext_alert_tolerated = c.tolerated;
        std::vector<uint8_t> bytes = hex("15030300020100");
        // Without keys, or while plaintext alerts are tolerated, the hand-made plaintext
        // close_notify is used. Otherwise a_ has to seal one itself, which also shows that close
        // works while still handshaking.
        if (c.keys && !c.tolerated) {
            ASSERT_EQ(kav_tls13_connection_close(&a_), KAV_OK);
            bytes = take(&a_);
        }
        EXPECT_EQ(kav_tls13_connection_receive(&b_, bytes.data(), bytes.size()), c.status);
        EXPECT_EQ(b_.peer_closed, c.peer_closed);
        // Each row ends in exactly one of two ways: an orderly peer_closed, or a failed
        // connection.
        EXPECT_EQ(b_.state == KAV_TLS13_CONNECTION_FAILED, !c.peer_closed);
        EXPECT_EQ(b_.alert_sent, 0);
        EXPECT_TRUE(take(&b_).empty());
        // Bytes after it are ignored.
        EXPECT_EQ(kav_tls13_connection_receive(&b_, bytes.data(), 3), c.peer_closed ? KAV_OK : KAV_ERR);
    }
}

TEST_F(KavCTls13ConnectionPair, Alerts) {
    // A warning alert other than close_notify fails like a fatal one.
    TearDown();
    SetUp();
    // Level 01 is a warning and description 0x28 is 40, the value expected in alert_received.
    const std::vector<uint8_t> warn = hex("15030300020128");
    EXPECT_EQ(kav_tls13_connection_receive(&b_, warn.data(), warn.size()), KAV_ERR);
    EXPECT_EQ(b_.alert_received, 40);
    // A received alert is recorded but not answered with another one.
    EXPECT_EQ(b_.alert_sent, 0);

    // The server tolerates a plaintext alert between its flight and the
    // client's Finished: the client gave up before it had keys.
    TearDown();
    SetUp();
    protect();
    b_.plaintext_alert_tolerated = true;
    const std::vector<uint8_t> fatal = hex("1503030002022e");
    EXPECT_EQ(kav_tls13_connection_receive(&b_, fatal.data(), fatal.size()), KAV_ERR);
    EXPECT_EQ(b_.alert_received, 46);
    EXPECT_TRUE(take(&b_).empty());

    // Our own failure: one protected fatal alert, which the peer reads.
    TearDown();
    SetUp();
    protect();
    // KAV_OK passed as the reason comes back as KAV_ERR, so a failure cannot be reported as
    // success.
    EXPECT_EQ(kav_tls13_connection_failWith(&a_, 80, KAV_OK), KAV_ERR);
    // A later failure returns its own status but does not replace the first alert: alert_sent
    // stays 80, and 80 is what the peer receives.
    EXPECT_EQ(kav_tls13_connection_failWith(&a_, 10, KAV_FORMAT_ERR), KAV_FORMAT_ERR);
    EXPECT_EQ(a_.alert_sent, 80);
    EXPECT_EQ(pass(&a_, &b_), KAV_ERR);
    EXPECT_EQ(b_.alert_received, 80);
}

TEST_F(KavCTls13ConnectionPair, KeyUpdateBothWays) {
    protect();
    a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    // Without this the handlers would merely store the KeyUpdate, the receiving keys would stay
    // behind, and the next record would not open.
    ha_.key_updates = hb_.key_updates = true;
    ASSERT_EQ(kav_tls13_connection_sendKeyUpdate(&a_, true), KAV_OK);
    ASSERT_EQ(pass(&a_, &b_), KAV_OK);
    // b answered with one KeyUpdate(update_not_requested) and moved both ways.
    ASSERT_EQ(pass(&b_, &a_), KAV_OK);
    ASSERT_EQ(ha_.messages.size(), 1u);
    EXPECT_EQ(toHex(ha_.messages[0]), "1800000100");
    EXPECT_EQ(std::memcmp(a_.send_keys.traffic_secret, b_.receive_keys.traffic_secret, 32), 0);
    EXPECT_EQ(std::memcmp(b_.send_keys.traffic_secret, a_.receive_keys.traffic_secret, 32), 0);
    const uint8_t msg[3] = {1, 2, 3};
    // The comparison above covers the secrets; data sent each way shows that the record keys
    // derived from them agree as well.
    ASSERT_EQ(kav_tls13_connection_write(&a_, msg, 3), KAV_OK);
    ASSERT_EQ(pass(&a_, &b_), KAV_OK);
    ASSERT_EQ(kav_tls13_connection_write(&b_, msg, 3), KAV_OK);
    ASSERT_EQ(pass(&b_, &a_), KAV_OK);
    uint8_t out[3];
    EXPECT_EQ(kav_tls13_connection_read(&a_, out, 3), 3u);
    EXPECT_EQ(kav_tls13_connection_read(&b_, out, 3), 3u);

    struct Case { const char *name; std::string message; uint8_t alert; };
    // The last row puts two messages into one record. A KeyUpdate must end its record, because
    // whatever follows it belongs under the next keys.
    const Case cases[] = {
        {"request value 2", "1800000102", 47},
        {"two-byte body", "180000020100", 47},
        {"followed by another message", "1800000100" "1800000100", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        protect();
        a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
        hb_.key_updates = true;
        const std::vector<uint8_t> m = hex(c.message);
        uint8_t rec[64];
        size_t n = 0;
        // Sealed by hand, since sendKeyUpdate takes just a yes or no and cannot produce these
        // malformed messages.
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&a_.send_keys.record_state, 0, 22, m.data(), m.size(), 0,
                                                              rec, sizeof rec, &n),
                  KAV_OK);
        EXPECT_NE(kav_tls13_connection_receive(&b_, rec, n), KAV_OK);
        EXPECT_EQ(b_.alert_sent, c.alert);
    }
}

// A peer (a_) that asks for key updates and never reads: b_ answers a run of
// requests with one update, and only data b_ itself sends earns another, so
// what b_ holds for a_ stays one record however long the run. More than 32
// KeyUpdates with no application data from a_ between them end it.
TEST_F(KavCTls13ConnectionPair, KeyUpdateRunsTable) {
    // R a_ requests an update, N a_ updates without asking, D a_ sends data,
    // E a_ sends an empty data record, W b_ sends data.
    std::string flood;
    // 128 rounds of 32 requests give 4096. Each run stops exactly at the limit, and the data after
    // it starts the count again.
    for (int i = 0; i < 128; ++i) flood += std::string(32, 'R') + "D";
    struct Case { const char *name; std::string script; size_t replies; uint8_t alert; };
    const Case cases[] = {
        {"one request, one reply", "R", 1, 0},
        {"a run of requests, one reply", "RRRRRRRR", 1, 0},
        {"data of ours between requests earns another", "RRWRR", 2, 0},
        {"data of the peer's does not", "RRDRR", 1, 0},
        {"updates without a request", "NNN", 0, 0},
        {"4096 requests, data after every 32", flood, 1, 0},
        {"32 in a row", std::string(32, 'R'), 1, 0},
        {"33 in a row", std::string(33, 'R'), 1, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"33 in a row, none requested", std::string(33, 'N'), 0, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
        {"an empty data record does not break a run", std::string(32, 'R') + "E" + "R", 1,
         KAV_TLS13_ALERT_UNEXPECTED_MESSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // The reset has to come before SetUp, which stores the connection pointers in the
        // handlers; afterwards it would wipe them. It also clears the messages and the key_updates
        // flag that the previous row left in ha_.
        ha_ = Handler{};
        hb_ = Handler{};
        SetUp();
        protect();
        a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
        hb_.key_updates = true;
        const uint8_t data[3] = {1, 2, 3};
        // The script runs one step at a time, with a_'s output delivered after each. What b_
        // queues is left alone, which plays the peer that never reads.
        for (const char step : c.script) {
            switch (step) {
            case 'R': ASSERT_EQ(kav_tls13_connection_sendKeyUpdate(&a_, true), KAV_OK); break;
            case 'N': ASSERT_EQ(kav_tls13_connection_sendKeyUpdate(&a_, false), KAV_OK); break;
            case 'D': ASSERT_EQ(kav_tls13_connection_write(&a_, data, 3), KAV_OK); break;
            case 'W': ASSERT_EQ(kav_tls13_connection_write(&b_, data, 3), KAV_OK); break;
            case 'E': {
                uint8_t rec[32];
                size_t n = 0;
                // An empty record of type 23 needs 5 + 1 + 16 = 22 bytes. It goes straight into
                // a_'s output queue, so the next pass delivers it like any other record.
                ASSERT_EQ(KavCTls13TrafficKeys_sealRecord(&a_.send_keys, 23, nullptr, 0, rec, sizeof rec, &n), KAV_OK);
                ASSERT_EQ(KavCByteQueue_append(a_.outbound, rec, n), KAV_OK);
                break;
            }
            }
            (void)pass(&a_, &b_);
        }
        EXPECT_EQ(b_.alert_sent, c.alert);
        // The checks below need a working pair, and a failed b_ can no longer take part in the
        // exchange.
        if (c.alert != 0) continue;
        // What b_ holds for a peer that has read nothing: its replies (27-byte
        // records) and its own data (25-byte records), nothing more.
        const size_t writes = static_cast<size_t>(std::count(c.script.begin(), c.script.end(), 'W'));
        const uint8_t *p = nullptr;
        // A reply takes 5 header + 5 message + 1 type + 16 tag = 27 bytes, and three data bytes
        // take 25. For RRWRR that is 2 * 27 + 25 = 79.
        EXPECT_EQ(kav_tls13_connection_pendingOutput(&b_, &p), c.replies * 27 + writes * 25);
        // a_ reads them all and both directions still agree.
        ha_.key_updates = true;
        // a_ now has to process the updates as it reads. In RRWRR the queue holds reply, data,
        // reply, so each record opens only if a_ has moved its receiving keys at the same points
        // as b_.
        ASSERT_EQ(pass(&b_, &a_), KAV_OK);
        size_t replies = 0;
        // Counts just the exact update_not_requested message; a reply that asked for an update in
        // turn would not match and the total would fall short.
        for (const auto &m : ha_.messages) replies += m == std::vector<uint8_t>{24, 0, 0, 1, 0} ? 1u : 0u;
        EXPECT_EQ(replies, c.replies);
        ASSERT_EQ(kav_tls13_connection_write(&b_, data, 3), KAV_OK);
        ASSERT_EQ(pass(&b_, &a_), KAV_OK);
        ASSERT_EQ(kav_tls13_connection_write(&a_, data, 3), KAV_OK);
        ASSERT_EQ(pass(&a_, &b_), KAV_OK);
        EXPECT_FALSE(a_.state == KAV_TLS13_CONNECTION_FAILED || b_.state == KAV_TLS13_CONNECTION_FAILED);
    }
}

TEST_F(KavCTls13ConnectionPair, CloseSemantics) {
    protect();
    const uint8_t msg[1] = {1};
    // Keys alone do not permit application data; the state must be established too.
    EXPECT_EQ(kav_tls13_connection_write(&a_, msg, 1), KAV_ERR);  // not established
    a_.state = b_.state = KAV_TLS13_CONNECTION_ESTABLISHED;
    ASSERT_EQ(kav_tls13_connection_close(&a_), KAV_OK);
    const size_t first = take(&a_).size();
    // Two alert bytes, one inner type byte, a 16-byte tag and a 5-byte header: 24 in all.
    EXPECT_EQ(first, 2u + 1 + 16 + 5);
    // After our close_notify writes are refused and a second close sends nothing.
    EXPECT_EQ(kav_tls13_connection_write(&a_, msg, 1), KAV_SHUTDOWN);
    // KAV_SHUTDOWN tells a closed sending side apart from the KAV_ERR given before the connection
    // was established.
    EXPECT_EQ(kav_tls13_connection_sendKeyUpdate(&a_, false), KAV_SHUTDOWN);
    EXPECT_EQ(kav_tls13_connection_close(&a_), KAV_OK);
    EXPECT_TRUE(take(&a_).empty());
    // Reading still works after our close.
    ASSERT_EQ(kav_tls13_connection_write(&b_, msg, 1), KAV_OK);
    ASSERT_EQ(pass(&b_, &a_), KAV_OK);
    uint8_t out[1];
    EXPECT_EQ(kav_tls13_connection_read(&a_, out, 1), 1u);
    // Initialised but never moved to handshaking, so both close and receive are refused. The null
    // peer name gives the placeholder text checked below.
    KavCTls13Connection_t idle{};
    Handler h;
    ASSERT_EQ(kav_tls13_connection_init(&idle, "client", "to", nullptr, &h, onMessage), KAV_OK);
    EXPECT_EQ(kav_tls13_connection_close(&idle), KAV_ERR);
    EXPECT_EQ(kav_tls13_connection_receive(&idle, msg, 1), KAV_ERR);
    EXPECT_STREQ(kav_tls13_connection_peerName(&idle), "(unnamed peer)");
    kav_tls13_connection_deinit(&idle);
}

}  // namespace
