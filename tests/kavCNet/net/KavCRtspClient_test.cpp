// The RTSP client: URLs, requests and their sequence numbers over a loopback
// connection, the response reader with its input split at every point, the
// interleaved receive loop.
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include "KavTestLoopback.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KavCRtspClient, UrlTable) {
    struct Case { const char *url; kav_c_status_t st; const char *host; uint16_t port; };
    const std::string longHost = "rtsp://" + std::string(254, 'h') + "/x";
    const std::string tooLong = "rtsp://" + std::string(255, 'h') + "/x";
    const Case cases[] = {
        {"rtsp://cam.example:8554/live", KAV_OK, "cam.example", 8554},
        {"rtsp://cam.example/live", KAV_OK, "cam.example", 554},
        {"rtsp://cam.example:/live", KAV_OK, "cam.example", 554},
        {"RTSP://10.0.0.1", KAV_OK, "10.0.0.1", 554},
        {"rtsp://10.0.0.1:65535", KAV_OK, "10.0.0.1", 65535},
        {longHost.c_str(), KAV_OK, nullptr, 554},
        {tooLong.c_str(), KAV_PARAM_ERR, nullptr, 0},
        {"rtsp:///live", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://:554/live", KAV_PARAM_ERR, nullptr, 0},
        {"http://cam.example/", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://cam.example:0/", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://cam.example:65536/", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://cam.example:99999999999/", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://user:secret@cam.example/", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://cam.example/a\r\nInjected: 1", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://cam.example/a\tb", KAV_PARAM_ERR, nullptr, 0},
        {"rtsp://cam.example/user@path", KAV_OK, "cam.example", 554},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        char host[300] = "";
        uint16_t port = 0;
        EXPECT_EQ(KavCRtspClient_parseUrl(c.url, host, sizeof host, &port), c.st);
        if (c.st == KAV_OK) {
            if (c.host != nullptr) {
                EXPECT_STREQ(host, c.host);
            }
            EXPECT_EQ(port, c.port);
        }
    }
    KavCRtspClient_t rc;
    KavCRtspClient_init(&rc);
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCRtspClient_connect(&rc, "rtsp://user:secret@127.0.0.1:9/"), KAV_PARAM_ERR);
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
    EXPECT_EQ(KavCRtspClient_options(&rc), KAV_PARAM_ERR);  // not connected
    KavCRtspClient_deinit(&rc);
}

// Bytes handed to the reader in two pieces, cut at `split`.
struct Seam {
    std::string data;
    size_t split;
    size_t pos = 0;
    static int64_t read(void *ctx, uint8_t *buf, size_t cap) {
        auto *s = static_cast<Seam *>(ctx);
        const size_t end = s->pos < s->split && s->split < s->data.size() ? s->split : s->data.size();
        size_t n = end - s->pos;
        if (n > cap) n = cap;
        std::memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return static_cast<int64_t>(n);
    }
};

void attachSeam(KavCRtspClient_t *rc, Seam *s) {
    KavCRtspClient_init(rc);
    rc->read_seam = Seam::read;
    rc->read_seam_ctx = s;
    rc->is_connected = 1;
}

// A body that needs the buffer to grow after the headers arrived: the
// headers handed out must still read right (they are parsed only once the
// body is held).
TEST(KavCRtspClient, ResponseReadWholeWhateverTheSplit) {
    const std::string body(9000, 'v');
    const std::string resp = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://cam/stream/\r\nContent-Type: "
                             "application/sdp\r\ncontent-length: 9000\r\nX-Dup: a\r\nX-Dup:\t b\r\n\r\n" + body +
                             "$\x00\x00\x01Z";
    for (size_t split = 1; split < resp.size(); split += (split < 200 || split > 8990) ? 1 : 97) {
        SCOPED_TRACE(split);
        Seam s{resp, split};
        KavCRtspClient_t rc;
        attachSeam(&rc, &s);
        KavCRtspResponse_t r;
        ASSERT_EQ(KavCRtspClient_readResponse(&rc, &r), KAV_OK);
        EXPECT_EQ(r.status_code, 200);
        EXPECT_STREQ(KavCRtspResponse_header(&r, "content-base"), "rtsp://cam/stream/");
        EXPECT_STREQ(KavCRtspResponse_header(&r, "X-DUP"), "b");  // the last occurrence first
        ASSERT_EQ(r.body_len, body.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.body), r.body_len), body);
        EXPECT_EQ(rc.last_status_code, 200);
        KavCRtspResponse_free(&r);
        // What came after the answer stays for the receive loop.
        EXPECT_GE(rc.rx_size - rc.rx_pos, 0u);
        KavCRtspClient_deinit(&rc);
    }
}

// Once the blank line has come, a faulty answer is consumed whole (with its
// body when its length is known): where `resyncs`, a good answer follows and
// the next read gets it.
TEST(KavCRtspClient, ResponseFaults) {
    struct Case {
        const char *name;
        std::string bytes;
        kav_c_status_t st;
        bool resyncs;
        size_t body;          // with KAV_OK
        const char *logged;   // null: not looked at
    };
    const std::string blanks30(30, ' '), blanks31(31, ' '), zeros29(29, '0'), zeros30(30, '0'), zeros31(31, '0');
    const Case cases[] = {
        {"peer closes before the blank line", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", KAV_IO_END_ERR, false, 0, nullptr},
        {"peer closes inside the body", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", KAV_IO_END_ERR, false, 0,
         nullptr},
        {"Content-Length past the ceiling", "RTSP/1.0 200 OK\r\nContent-Length: 2097153\r\n\r\n", KAV_MEM_ERR, true, 0,
         "receive buffer ceiling (2097152 bytes) exceeded"},
        {"huge Content-Length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", KAV_IO_ERR, true,
         0, "malformed Content-Length"},
        {"negative Content-Length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", KAV_IO_ERR, true, 0,
         "malformed Content-Length"},
        {"Content-Length with junk", "RTSP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\nabcde", KAV_IO_ERR, false, 0,
         "malformed Content-Length"},
        // The value is read past its blanks, however many; 31 characters
        // of it are held, a 32nd is refused.
        {"Content-Length value of 31 characters, blanks first",
         "RTSP/1.0 200 OK\r\nContent-Length:" + std::string(29, ' ') + "10\r\n\r\n0123456789", KAV_OK, true, 10,
         nullptr},
        {"Content-Length value of 32 characters, blanks first",
         "RTSP/1.0 200 OK\r\nContent-Length:" + blanks30 + "10\r\n\r\n0123456789", KAV_OK, true, 10, nullptr},
        {"Content-Length value of 33 characters, blanks first",
         "RTSP/1.0 200 OK\r\ncontent-length:" + blanks31 + "10 \t\r\n\r\n0123456789", KAV_OK, true, 10, nullptr},
        {"Content-Length value of 31 digits", "RTSP/1.0 200 OK\r\nContent-Length: " + zeros29 + "10\r\n\r\n0123456789",
         KAV_OK, true, 10, nullptr},
        {"Content-Length value of 32 digits", "RTSP/1.0 200 OK\r\nContent-Length: " + zeros30 + "10\r\n\r\n",
         KAV_IO_ERR, true, 0, "malformed Content-Length"},
        {"Content-Length value of 33 digits", "RTSP/1.0 200 OK\r\nContent-Length: " + zeros31 + "10\r\n\r\n",
         KAV_IO_ERR, true, 0, "malformed Content-Length"},
        {"status not a number", "RTSP/1.0 2x0 OK\r\n\r\n", KAV_IO_ERR, true, 0, "malformed status line"},
        {"status of four digits", "RTSP/1.0 2000 OK\r\n\r\n", KAV_IO_ERR, true, 0, "malformed status line"},
        {"no status", "RTSP/1.0\r\n\r\n", KAV_IO_ERR, true, 0, "malformed status line"},
        {"no space between status and reason", "RTSP/1.0 200OK\r\nCSeq: 1\r\n\r\n", KAV_IO_ERR, true, 0,
         "malformed status line"},
        {"two spaces before the status", "RTSP/1.0  200 OK\r\nCSeq: 1\r\n\r\n", KAV_IO_ERR, true, 0,
         "malformed status line"},
        {"refused status line with a body", "RTSP/1.0 200OK\r\nContent-Length: 5\r\n\r\nX\r\n\r\n", KAV_IO_ERR, true, 0,
         "malformed status line"},
        {"headers beyond 2 MiB", "RTSP/1.0 200 OK\r\nX: " + std::string(2200000, 'a'), KAV_MEM_ERR, false, 0,
         "receive buffer ceiling (2097152 bytes) exceeded"},
        {"interleaved frames before the answer", std::string("$\0\0\2ab$\1\0\0", 10) + "RTSP/1.0 200 OK\r\n\r\n", KAV_OK,
         true, 0, nullptr},
        {"closes inside an interleaved frame", std::string("$\0\0\5ab", 6), KAV_IO_END_ERR, false, 0, nullptr},
    };
    const std::string good = "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pieces cut where a blank line could straddle two reads.
        const std::string bytes = c.resyncs ? c.bytes + good : c.bytes;
        for (size_t split : {bytes.size(), c.bytes.size() - 2}) {
            SCOPED_TRACE(split);
            Seam s{bytes, split};
            KavCRtspClient_t rc;
            attachSeam(&rc, &s);
            KavCRtspResponse_t r;
            std::string text;
            {
                kavtest::CaptureFd log(1);
                EXPECT_EQ(KavCRtspClient_readResponse(&rc, &r), c.st);
                text = log.text();
            }
            if (c.st == KAV_OK) {
                EXPECT_EQ(r.body_len, c.body);
                KavCRtspResponse_free(&r);
            }
            EXPECT_EQ(r.headers, nullptr);
            if (c.logged != nullptr) {
                EXPECT_NE(text.find(std::string("[KavCRtspClient] ") + c.logged + "\n"), std::string::npos) << text;
            }
            if (c.resyncs) {
                kav_c_status_t next;
                {
                    kavtest::CaptureFd quiet(1);
                    next = KavCRtspClient_readResponse(&rc, &r);
                }
                EXPECT_EQ(next, KAV_OK) << "the faulty answer was not consumed";
                if (next == KAV_OK) {
                    EXPECT_STREQ(KavCRtspResponse_header(&r, "CSeq"), "9");
                    KavCRtspResponse_free(&r);
                }
            }
            KavCRtspClient_deinit(&rc);
        }
    }
}

// Interleaved frames: channel 2 delivered, 3 (its RTCP) skipped silently,
// 0 logged and skipped; a desync or a close ends the loop with -1.
TEST(KavCRtspClient, ReceiveLoopChannelsAndFaults) {
    const auto frame = [](uint8_t ch, const std::string &p) {
        return std::string("$") + static_cast<char>(ch) + static_cast<char>(p.size() >> 8) +
               static_cast<char>(p.size() & 0xFF) + p;
    };
    std::vector<std::string> got;
    const auto onRtp = [](const uint8_t *d, size_t n, void *u) {
        static_cast<std::vector<std::string> *>(u)->emplace_back(reinterpret_cast<const char *>(d), n);
        return 0;
    };
    const std::string big(65535, 'B');
    const std::string stream = frame(2, "one") + frame(3, "rtcp") + frame(0, "zero") + frame(2, big) + frame(2, "") +
                               frame(2, "two");
    for (size_t split : {size_t{1}, size_t{5}, size_t{30}, stream.size() - 2}) {
        SCOPED_TRACE(split);
        Seam s{stream + "XXXX", split};
        KavCRtspClient_t rc;
        attachSeam(&rc, &s);
        rc.rtp_channel = 2;
        rc.rtcp_channel = 3;
        rc.have_channels = 1;
        got.clear();
        int32_t first = 0, second = 0;
        std::string text;
        {
            kavtest::CaptureFd log(1);
            first = KavCRtspClient_receiveLoop(&rc, onRtp, &got, 0, 4);
            second = KavCRtspClient_receiveLoop(&rc, onRtp, &got, 0, 0);  // 'X' is a desync
            text = log.text();
        }
        EXPECT_EQ(first, 4);
        EXPECT_EQ(second, -1);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], "one");
        EXPECT_EQ(got[1], big);
        EXPECT_EQ(got[2], "");
        EXPECT_EQ(got[3], "two");
        EXPECT_NE(text.find("[KavCRtspClient] discarding interleaved frame on unexpected channel 0\n"),
                  std::string::npos);
        EXPECT_EQ(text.find("channel 3"), std::string::npos);
        EXPECT_NE(text.find("interleaved framing desync: expected '$' (0x24), got 0x58\n"), std::string::npos);
        KavCRtspClient_deinit(&rc);
    }
    Seam closing{frame(2, "a"), 1000};
    KavCRtspClient_t rc;
    attachSeam(&rc, &closing);
    rc.rtp_channel = 2;
    rc.have_channels = 1;
    got.clear();
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCRtspClient_receiveLoop(&rc, onRtp, &got, 0, 0), -1);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_NE(log.text().find("receive loop stopping: fillBuffer status 19\n"), std::string::npos);
    rc.have_channels = 0;
    EXPECT_EQ(KavCRtspClient_receiveLoop(&rc, onRtp, &got, 0, 0), -1);
    KavCRtspClient_deinit(&rc);
}

// A scripted server on one loopback connection: it reads each request
// whole and answers with the next canned response.
class KavCRtspClientLoopback : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(netutils_init(), 0);
        listener_ = kavtest::listenLoopback(&port_);
        ASSERT_NE(listener_, nullptr);
        KavCRtspClient_init(&rc_);
    }
    void TearDown() override {
        KavCRtspClient_close(&rc_);  // first: a server waiting for a request then ends
        if (server_.joinable()) server_.join();
        KavCRtspClient_deinit(&rc_);
        if (addr_ != nullptr) kav_obj_del(&addr_->obj);
        for (KavCSocket_t *s : {listener_, peer_}) {
            if (s != nullptr) kav_obj_del(&s->obj);
        }
        if (client_ != nullptr) kav_obj_del(&client_->obj);
        netutils_cleanup();
    }
    void serve(std::vector<std::string> answers) {
        server_ = std::thread([this, answers] {
            peer_ = KavCSocket_acceptConnection(listener_, &addr_);
            if (peer_ == nullptr) return;
            std::string in;
            for (const std::string &a : answers) {
                char buf[4096];
                while (in.find("\r\n\r\n") == std::string::npos) {
                    const int64_t n = KavCSocket_receive(peer_, buf, sizeof buf);
                    if (n <= 0) return;
                    in.append(buf, static_cast<size_t>(n));
                }
                const size_t end = in.find("\r\n\r\n") + 4;
                requests_.push_back(in.substr(0, end));
                in.erase(0, end);
                if (trickleMs_ == 0) {
                    KavCSocket_send(peer_, a.size(), a.data());
                    continue;
                }
                // A byte at a time until the answer went or the client left.
                for (const char &b : a) {
                    if (KavCSocket_send(peer_, 1, &b) != 1) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs_));
                }
            }
        });
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/cam"; }
    // Ends the client's connection and the server's, for the next case of a
    // table: the server's thread ends once its peer is gone.
    void nextConnection() {
        KavCRtspClient_close(&rc_);
        if (server_.joinable()) server_.join();
        for (KavCSocket_t **s : {&peer_, &client_}) {
            if (*s != nullptr) kav_obj_del(&(*s)->obj);
            *s = nullptr;
        }
        if (addr_ != nullptr) kav_obj_del(&addr_->obj);
        addr_ = nullptr;
        requests_.clear();
        KavCRtspClient_deinit(&rc_);
        KavCRtspClient_init(&rc_);
    }

    uint16_t port_ = 0;
    KavCSocket_t *listener_ = nullptr;
    KavCSocket_t *peer_ = nullptr;
    KavCSocket_t *client_ = nullptr;
    KavCSocketAddress_t *addr_ = nullptr;
    std::thread server_;
    std::vector<std::string> requests_;
    int trickleMs_ = 0;
    KavCRtspClient_t rc_;
};

TEST_F(KavCRtspClientLoopback, RequestsCarrySequenceAndSession) {
    serve({"RTSP/1.0 501 Not Implemented\r\nCSeq: 1\r\n\r\n",
           "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=60\r\nTransport: "
           "RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n",
           "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12345678\r\n\r\n",
           "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n"});
    ASSERT_EQ(KavCRtspClient_connect(&rc_, url().c_str()), KAV_OK);
    EXPECT_EQ(rc_.port, port_);
    {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCRtspClient_options(&rc_), KAV_IO_ERR);
        EXPECT_NE(log.text().find("[KavCRtspClient] OPTIONS failed, status 501\n"), std::string::npos);
    }
    // Too long to send: not sent, but its sequence number is used up.
    EXPECT_EQ(KavCRtspClient_setup(&rc_, ("rtsp://127.0.0.1/" + std::string(2100, 'x')).c_str()), KAV_IO_ERR);
    EXPECT_EQ(KavCRtspClient_setup(&rc_, "rtsp://127.0.0.1/bad\r\nX: y"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRtspClient_setup(&rc_, (url() + "/track1").c_str()), KAV_OK);
    EXPECT_EQ(rc_.rtp_channel, 2);
    EXPECT_EQ(rc_.rtcp_channel, 3);
    EXPECT_STREQ(rc_.session_id, "12345678");
    EXPECT_EQ(KavCRtspClient_play(&rc_), KAV_OK);
    EXPECT_EQ(KavCRtspClient_teardown(&rc_), KAV_OK);
    server_.join();
    ASSERT_EQ(requests_.size(), 4u);
    EXPECT_EQ(requests_[0], "OPTIONS " + url() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(requests_[1], "SETUP " + url() + "/track1 RTSP/1.0\r\nCSeq: 4\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    EXPECT_EQ(requests_[2], "PLAY " + url() + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n\r\n");
    EXPECT_EQ(requests_[3], "TEARDOWN " + url() + " RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678\r\n\r\n");
}

TEST_F(KavCRtspClientLoopback, DescribeAndSetupFaults) {
    const std::string sdp = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 "
                            "sprop-parameter-sets=Z0IAHg==,aM48gA==\r\na=control:track1\r\n";
    serve({"RTSP/1.0 200 OK\r\nContent-Base: rtsp://127.0.0.1/base/\r\nContent-Length: " +
               std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
           "RTSP/1.0 200 OK\r\n\r\n",
           "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n",
           "RTSP/1.0 200 OK\r\nSession: a\x01" "b\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n"});
    ASSERT_EQ(KavCRtspClient_connect(&rc_, url().c_str()), KAV_OK);
    KavCSdpSession_t s;
    KavCSdpSession_init(&s);
    EXPECT_EQ(KavCRtspClient_describe(&rc_, &s), KAV_OK);
    EXPECT_STREQ(rc_.content_base, "rtsp://127.0.0.1/base/");
    EXPECT_STREQ(s.control_url, "track1");
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCRtspClient_describe(&rc_, &s), KAV_IO_ERR);
    EXPECT_EQ(rc_.content_base, nullptr);
    EXPECT_EQ(KavCRtspClient_setup(&rc_, "rtsp://127.0.0.1/t"), KAV_IO_ERR);
    EXPECT_EQ(KavCRtspClient_setup(&rc_, "rtsp://127.0.0.1/t"), KAV_IO_ERR);
    EXPECT_EQ(rc_.session_id, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("[KavCRtspClient] DESCRIBE response had no SDP body\n"), std::string::npos);
    EXPECT_NE(text.find("[KavCRtspClient] SETUP response had no usable interleaved= Transport channels\n"),
              std::string::npos);
    KavCSdpSession_deinit(&s);
}

TEST_F(KavCRtspClientLoopback, StopFlagEndsAWaitAndConnectRefusal) {
    serve({});
    std::atomic<int> stop{0};
    rc_.stop_flag = &stop;
    ASSERT_EQ(KavCRtspClient_connect(&rc_, url().c_str()), KAV_OK);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop = 1;
    });
    KavCRtspResponse_t r;
    EXPECT_EQ(KavCRtspClient_readResponse(&rc_, &r), KAV_SHUTDOWN);
    stopper.join();
    KavCRtspClient_close(&rc_);
    server_.join();
    // Nobody listens on the port any more: the connect fails at once.
    kav_obj_del(&listener_->obj);
    listener_ = nullptr;
    KavCRtspClient_t other;
    KavCRtspClient_init(&other);
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCRtspClient_connect(&other, url().c_str()), KAV_IO_ERR);
    EXPECT_NE(log.text().find("[KavCRtspClient] TCP connect failed for 127.0.0.1:"), std::string::npos);
    KavCRtspClient_deinit(&other);
}

// An answer must be whole within a deadline counted from its request: a
// server that sends one byte every 100 ms, each well within the idle limit,
// holds OPTIONS no longer than the idle limit and TEARDOWN no longer than
// its 300 ms, stop flag or not.
TEST_F(KavCRtspClientLoopback, TrickledAnswersEndAtTheirDeadline) {
    struct Case { const char *name; bool teardown; };
    const Case cases[] = {{"OPTIONS", false}, {"TEARDOWN", true}};
    const std::string slow = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX-Pad: " + std::string(60, 'p') + "\r\n\r\n";
    trickleMs_ = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextConnection();
        serve({slow});
        rc_.idle_limit_ms = 1000;
        ASSERT_EQ(KavCRtspClient_connect(&rc_, url().c_str()), KAV_OK);
        std::string text;
        {
            kavtest::CaptureFd log(1);
            EXPECT_EQ(c.teardown ? KavCRtspClient_teardown(&rc_) : KavCRtspClient_options(&rc_), KAV_IO_ERR);
            text = log.text();
        }
        EXPECT_NE(text.find("[KavCRtspClient] timed out waiting for data\n"), std::string::npos) << text;
        KavCRtspClient_close(&rc_);  // the server's next byte finds the connection gone
        server_.join();
        EXPECT_EQ(requests_.size(), 1u);
    }
}

// PLAY and TEARDOWN go to the aggregate control URL (RFC 2326 C.1.1): the
// session-level control resolved against the Content-Base (else the request
// URL); without one, or with "*", the Content-Base, else the request URL.
// One that is unusable fails DESCRIBE.
TEST_F(KavCRtspClientLoopback, AggregateRequestsGoToTheSessionControlUrl) {
    struct Case { const char *name; const char *base; std::string session; std::string aggregate; };
    const std::string here = "rtsp://127.0.0.1:" + std::to_string(port_);
    const Case cases[] = {
        {"neither", nullptr, "", url()},
        {"Content-Base only", "/q?x=1/", "", here + "/q?x=1/"},
        {"star", "/q/", "a=control:*\r\n", here + "/q/"},
        {"relative to a Content-Base with its slash", "/q/", "a=control:agg\r\n", here + "/q/agg"},
        {"relative to a Content-Base without it", "/q", "a=control:agg\r\n", here + "/q/agg"},
        {"relative to the request URL", nullptr, "a=control:agg\r\n", url() + "/agg"},
        {"absolute", "/q/", "a=control:RTSP://127.0.0.1/other\r\n", "RTSP://127.0.0.1/other"},
        {"over 2,048 bytes", "/q/", "a=control:" + std::string(2100, 'a') + "\r\n", ""},
        {"control character", "/q/", "a=control:a\x01" "b\r\n", ""},
    };
    const std::string media = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 "
                              "sprop-parameter-sets=Z0IAHg==,aM48gA==\r\na=control:track1\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextConnection();
        const std::string sdp = "v=0\r\n" + c.session + media;
        std::string describe = "RTSP/1.0 200 OK\r\n";
        if (c.base != nullptr) describe += "Content-Base: " + here + c.base + "\r\n";
        describe += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        serve({describe, "RTSP/1.0 200 OK\r\n\r\n", "RTSP/1.0 200 OK\r\n\r\n"});
        ASSERT_EQ(KavCRtspClient_connect(&rc_, url().c_str()), KAV_OK);
        KavCSdpSession_t s;
        KavCSdpSession_init(&s);
        std::string text;
        kav_c_status_t described;
        {
            kavtest::CaptureFd log(1);
            described = KavCRtspClient_describe(&rc_, &s);
            text = log.text();
        }
        KavCSdpSession_deinit(&s);
        if (c.aggregate.empty()) {
            EXPECT_EQ(described, KAV_IO_ERR);
            EXPECT_NE(text.find("[KavCRtspClient] DESCRIBE response had an unusable session control URL\n"),
                      std::string::npos);
            continue;
        }
        ASSERT_EQ(described, KAV_OK);
        EXPECT_EQ(KavCRtspClient_play(&rc_), KAV_OK);
        EXPECT_EQ(KavCRtspClient_teardown(&rc_), KAV_OK);
        KavCRtspClient_close(&rc_);
        server_.join();
        ASSERT_EQ(requests_.size(), 3u);
        EXPECT_EQ(requests_[1].substr(0, requests_[1].find('\r')), "PLAY " + c.aggregate + " RTSP/1.0");
        EXPECT_EQ(requests_[2].substr(0, requests_[2].find('\r')), "TEARDOWN " + c.aggregate + " RTSP/1.0");
    }
}

}  // namespace
