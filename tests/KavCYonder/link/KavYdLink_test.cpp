// tests/KavCYonder/link/KavYdLink_test.cpp
// The link thread against a scripted box on a loopback socket. The channel
// is plain TCP here: the TLS channel has its own tests, and what this file
// checks (connect, hello, events, credit, shots, every way the link ends)
// sits above it.
#include "KavCYonder/link/KavYdLink_internal.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- plain channel

struct Plain {
    KavCSocket_t *s;
    bool refuse;
    bool established = false;
    bool failed = false;
    bool peerClosed = false;
};

void *plainCreate(KavCSocket_t *socket, const uint8_t pin[32]) {
    auto *p = new Plain{socket, pin[0] == 0xEE};
    return p;
}
int plainHandshake(void *c, int) {
    auto *p = static_cast<Plain *>(c);
    if (p->refuse) {
        p->failed = true;
        return KAV_CRYPTO_AUTH_FAILED;
    }
    p->established = true;
    return KAV_OK;
}
bool plainEstablished(void *c) { return static_cast<Plain *>(c)->established; }
bool plainFailed(void *c) { return static_cast<Plain *>(c)->failed; }
bool plainPeerClosed(void *c) { return static_cast<Plain *>(c)->peerClosed; }
int64_t plainSend(void *c, const uint8_t *data, size_t len) {
    auto *p = static_cast<Plain *>(c);
    if (!p->established) return -1;  // as the TLS channel: nothing before the handshake
    return KavCSocket_send(p->s, len, data) == static_cast<int64_t>(len) ? static_cast<int64_t>(len) : -1;
}
int64_t plainReceive(void *c, uint8_t *buf, size_t size) {
    auto *p = static_cast<Plain *>(c);
    const int64_t n = KavCSocket_receive(p->s, buf, size);
    if (n == KAV_SOCKET_NOTHING_YET) return 0;
    if (n == 0) {
        p->peerClosed = true;
        return 0;
    }
    if (n < 0) p->failed = true;
    return n;
}
int plainReadable(void *c, int ms) { return KavCSocket_isReadable(static_cast<Plain *>(c)->s, ms); }
void plainClose(void *) {}
void plainDestroy(void *c) { delete static_cast<Plain *>(c); }

const KavYdChannelOps kPlain = {plainCreate,  plainHandshake, plainEstablished, plainFailed, plainPeerClosed,
                                plainSend,    plainReceive,   plainReadable,    plainClose,  plainDestroy};

// ---------------------------------------------------------------- the box

bool systemListen(int fd, int backlog) {
#ifdef _WIN32
    return listen(static_cast<SOCKET>(fd), backlog) == 0;
#else
    return listen(fd, backlog) == 0;
#endif
}

std::string header(uint32_t length, uint32_t kind, uint32_t opcode, uint32_t r2 = 0) {
    std::string h(12, '\0');
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(kind);
    h[6] = static_cast<char>(opcode);
    h[10] = static_cast<char>(r2);
    return h;
}
std::string msg(const std::string &json) { return header(static_cast<uint32_t>(json.size()), 1, 0) + json; }
std::string blob(uint32_t op, const std::string &data) { return header(static_cast<uint32_t>(data.size()), 3, op) + data; }
std::string video(int seq, size_t bytes, bool key = false) {
    return msg("{\"type\":\"video\",\"seq\":" + std::to_string(seq) + ",\"key\":" + (key ? "true" : "false") +
               ",\"width\":64,\"height\":48,\"bytes\":" + std::to_string(bytes) + "}");
}
const std::string kWelcome = msg(
    R"({"type":"welcome","version":1,"box":"lab box","width":1920,"height":1080,"scale":2,"input":true,"locked":true,"video":"h264"})");

class Box {
public:
    Box() {
        EXPECT_EQ(netutils_init(), 0);
        const int fd = netutils_init_socket(&port, false, false);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(systemListen(fd, 8));
        listener = KavCSocket_create(nullptr);
        KavCSocket_initFromSock(listener, fd);
        KavCSocket_setType(listener, KAV_IP_ADDRESS_FAMILY_IPV4);
        KavMwYdReader_init(&reader, KAV_MW_DP_SIDE_CLIENT);
    }
    ~Box() {
        if (conn != nullptr) kav_obj_del(&conn->obj);
        kav_obj_del(&listener->obj);
        KavMwYdReader_deinit(&reader);
        netutils_cleanup();
    }
    bool accept() {
        if (KavCSocket_isReadable(listener, 5000) != 1) return false;
        conn = KavCSocket_acceptConnection(listener, nullptr);
        return conn != nullptr;
    }
    void send(const std::string &bytes) {
        ASSERT_EQ(KavCSocket_send(conn, bytes.size(), bytes.data()), static_cast<int64_t>(bytes.size()));
    }
    void hangUp() {
        kav_obj_del(&conn->obj);
        conn = nullptr;
    }
    // The next message from the viewer as compact JSON; "closed" or "timeout".
    std::string next(int timeoutMs = 5000) {
        for (;;) {
            KavMwYdIn item;
            const int r = KavMwYdReader_next(&reader, &item);
            if (r == 1) {
                char *text = KavCJson_stringify(item.json, false);
                std::string out = text;
                kav_mem_free(text);
                KavMwYdIn_done(&item);
                return out;
            }
            if (r != 0) return std::string("broken: ") + reader.error;
            if (KavCSocket_isReadable(conn, timeoutMs) != 1) return "timeout";
            size_t room = 0;
            uint8_t *dst = KavMwYdReader_space(&reader, &room);
            const int64_t n = KavCSocket_receive(conn, dst, room);
            if (n == 0 || n == -1) return "closed";
            if (n > 0) KavMwYdReader_wrote(&reader, static_cast<size_t>(n));
        }
    }
    uint16_t port = 0;
    KavCSocket_t *listener = nullptr;
    KavCSocket_t *conn = nullptr;
    KavMwYdReader reader;
};

KavYdLinkOptions options(uint16_t port) {
    KavYdLinkOptions o{};
    o.host = "127.0.0.1";
    o.port = port;
    o.input = true;
    o.shrink = 1;
    o.fps = 60;
    o.qp = 20;
    return o;
}

class Link {
public:
    explicit Link(const KavYdLinkOptions &o) : link(_kav_yd_link_startWith(&o, &kPlain)) { EXPECT_NE(link, nullptr); }
    ~Link() {
        for (KavYdEvent &e : seen) KavYdEvent_free(&e);
        KavYdLink_stop(link);
    }
    // Waits for the next event of the kind; the ones before it are kept in `seen`.
    bool waitFor(KavYdEventKind_t kind, KavYdEvent *out, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            KavYdEvent e;
            if (KavYdLink_next(link, &e)) {
                if (e.kind == kind) {
                    *out = e;
                    return true;
                }
                seen.push_back(e);
                continue;
            }
            kav_sleepms(2);
        }
        return false;
    }
    std::string closedWhy(int timeoutMs = 5000) {
        KavYdEvent e;
        return waitFor(KAV_YD_EV_CLOSED, &e, timeoutMs) ? std::string(e.text) : "(no CLOSED event)";
    }
    int count(KavYdEventKind_t kind) const {
        int n = 0;
        for (const KavYdEvent &e : seen) n += e.kind == kind ? 1 : 0;
        return n;
    }
    KavYdLink *link;
    std::vector<KavYdEvent> seen;
};

// Connects, takes the hello and welcomes the viewer; returns the hello.
std::string welcomed(Box &box, Link &link) {
    EXPECT_TRUE(box.accept());
    const std::string hello = box.next();
    box.send(kWelcome);
    KavYdEvent w;
    EXPECT_TRUE(link.waitFor(KAV_YD_EV_WELCOME, &w));
    return hello;
}

TEST(KavYdLink, LoginHelloAndWelcome) {
    struct Case { const char *name; const char *password; bool input; bool ownPointer; const char *viewer; std::string hello; };
    const Case cases[] = {
        {"with password", "pa\"ss", true, true, nullptr,
         R"({"type":"hello","id":0,"version":1,"viewer":"KavCYonder","input":true,"pointer":false,"video":"h264","password":"pa\"ss"})"},
        {"without password", "", false, false, "view 1",
         R"({"type":"hello","id":0,"version":1,"viewer":"view 1","input":false,"video":"h264"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        KavYdLinkOptions o = options(box.port);
        o.password = c.password;
        o.input = c.input;
        o.ownPointer = c.ownPointer;
        o.viewer = c.viewer;
        o.shrink = 9;  // clamped to 2
        o.fps = 0;     // 30
        o.qp = 52;     // 28
        Link link(o);
        ASSERT_TRUE(box.accept());
        EXPECT_EQ(box.next(), c.hello);
        box.send(kWelcome);
        KavYdEvent w;
        ASSERT_TRUE(link.waitFor(KAV_YD_EV_WELCOME, &w));
        EXPECT_STREQ(w.box, "lab box");
        EXPECT_EQ(w.width, 1920);
        EXPECT_EQ(w.height, 1080);
        EXPECT_EQ(w.scale, 2);
        EXPECT_TRUE(w.input);
        EXPECT_TRUE(w.locked);
        EXPECT_EQ(box.next(), R"({"type":"video.start","shrink":2,"fps":30,"qp":28,"credit":4})");
        box.send(msg(R"({"type":"state","locked":false})"));
        KavYdEvent st;
        ASSERT_TRUE(link.waitFor(KAV_YD_EV_STATE, &st));
        EXPECT_FALSE(st.locked);
        KavYdLink_pointer(link.link, 5, 6);
        EXPECT_EQ(box.next(), R"({"type":"pointer","x":5,"y":6})");
    }
}

TEST(KavYdLink, CreditOverHundredsOfPictures) {
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_EQ(box.next(), R"({"type":"video.start","shrink":1,"fps":60,"qp":20,"credit":4})");
    int credit = 4, sent = 0, taken = 0;
    const int total = 300;
    auto picture = [](int i) { return std::string(static_cast<size_t>(100 + i * 37 % 5000), static_cast<char>(i)); };
    while (taken < total) {
        while (credit > 0 && sent < total) {
            box.send(video(sent, picture(sent).size(), sent % 50 == 0) + blob(1, picture(sent)));
            --credit;
            ++sent;
        }
        KavYdEvent e;
        ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e))
            << "picture " << taken << ", other events " << link.seen.size()
            << (link.seen.empty() ? "" : link.seen.back().text);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(e.data), e.size), picture(taken));
        EXPECT_EQ(e.key, taken % 50 == 0);
        EXPECT_EQ(e.width, 64);
        EXPECT_GT(e.arrived, 0);
        KavYdEvent_free(&e);
        KavYdLink_ack(link.link);
        ++taken;
        ASSERT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
        ++credit;
    }
    EXPECT_EQ(credit, 4);
    EXPECT_EQ(link.link->granted.load(), 4 + total);
}

TEST(KavYdLink, DroppedPicturesAreStillAcknowledged) {
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");  // video.start
    // A blob of another length, a blob of the shot's opcode, an unannounced
    // blob: none becomes a picture; each picture blob costs a credit that the
    // link gives back itself.
    box.send(video(0, 10) + blob(1, std::string(9, 'a')));
    EXPECT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
    box.send(video(1, 10) + blob(2, std::string(10, 'b')));  // no picture blob: no credit used
    box.send(blob(1, std::string(7, 'c')));
    EXPECT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
    // Two announcements: the second counts.
    box.send(video(2, 5) + video(3, 6) + blob(1, "123456"));
    KavYdEvent e;
    ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e));
    EXPECT_EQ(e.size, 6u);
    KavYdEvent_free(&e);
    EXPECT_EQ(link.count(KAV_YD_EV_PICTURE), 0);
    EXPECT_EQ(box.next(300), "timeout");
}

TEST(KavYdLink, QueueForTheMainThreadIsCapped) {
    Box box;
    Link link(options(box.port));
    {
        kav::MutexGuard guard(link.link->lock);
        link.link->queueCap = 10000;  // the program's cap is 256 MiB
    }
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");  // video.start
    // Three pictures of 4000 bytes that nobody takes: the third does not fit,
    // is dropped and acknowledged by the link itself.
    for (int i = 0; i < 3; ++i) box.send(video(i, 4000) + blob(1, std::string(4000, static_cast<char>('a' + i))));
    EXPECT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
    EXPECT_EQ(box.next(300), "timeout");
    for (int i = 0; i < 2; ++i) {
        KavYdEvent e;
        ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e));
        EXPECT_EQ(e.data[0], static_cast<uint8_t>('a' + i));
        KavYdEvent_free(&e);
    }
    KavYdEvent e;
    EXPECT_FALSE(link.waitFor(KAV_YD_EV_PICTURE, &e, 200));
    // Taken: room again.
    box.send(video(3, 4000) + blob(1, std::string(4000, 'd')));
    ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e));
    EXPECT_EQ(e.data[0], 'd');
    KavYdEvent_free(&e);
}

TEST(KavYdLink, ShotsOnlyWhenAsked) {
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, 'p');
    const std::string shotMsg = msg(R"({"type":"shot","width":3,"height":2,"bytes":1008})");
    box.send(shotMsg + blob(2, png));  // nobody asked
    box.send(msg(R"({"type":"state","locked":true})"));
    KavYdEvent st;
    ASSERT_TRUE(link.waitFor(KAV_YD_EV_STATE, &st));
    EXPECT_EQ(link.count(KAV_YD_EV_SHOT), 0);
    KavYdLink_shot(link.link, 3);
    EXPECT_EQ(box.next(), R"({"type":"shot.get","shrink":3})");
    box.send(shotMsg + blob(2, png));
    KavYdEvent shot;
    ASSERT_TRUE(link.waitFor(KAV_YD_EV_SHOT, &shot));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(shot.data), shot.size), png);
    EXPECT_EQ(shot.width, 3);
    KavYdEvent_free(&shot);
    box.send(shotMsg + blob(2, png));  // a second answer to one request
    box.send(msg(R"({"type":"state","locked":false})"));
    ASSERT_TRUE(link.waitFor(KAV_YD_EV_STATE, &st));
    EXPECT_EQ(link.count(KAV_YD_EV_SHOT), 0);
}

struct EndCase {
    const char *name;
    std::string afterWelcome;  // what the box sends once the viewer is welcomed
    bool hangUp;
    const char *why;
};

TEST(KavYdLink, WaysTheLinkEnds) {
    const std::string pic = video(0, 4) + blob(1, "abcd");
    const EndCase cases[] = {
        {"bye", msg(R"({"type":"bye","text":"later"})"), false, "the box said bye"},
        {"fatal error then close", msg(R"({"type":"error","code":"desktop","text":"gone","fatal":true})"), true, "gone"},
        {"non-fatal error then close", msg(R"({"type":"error","code":"busy","text":"wait"})"), true,
         "the box closed the connection"},
        {"close", "", true, "the box closed the connection"},
        {"reserved word", header(2, 1, 0, 1) + "{}", false, "the box broke the protocol"},
        {"deep message", msg(R"({"type":"state","locked":true,"x":[[[[1]]]]})"), false, "the box broke the protocol"},
        {"oversized message", header(65537, 1, 0), false, "the box broke the protocol"},
        {"blob of opcode 3", header(3, 3, 3) + "abc", false, "the box broke the protocol"},
        {"beyond the credit", pic + pic + pic + pic + pic, false, "the box broke the protocol"},
        {"schema failure is skipped", msg(R"({"type":"state","locked":1})") + msg(R"({"type":"bye"})"), false,
         "the box said bye"},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        Link link(options(box.port));
        welcomed(box, link);
        if (!c.afterWelcome.empty()) box.send(c.afterWelcome);
        if (c.hangUp) box.hangUp();
        EXPECT_EQ(link.closedWhy(), c.why);
        if (std::string(c.name) == "fatal error then close") {
            ASSERT_EQ(link.count(KAV_YD_EV_ERROR), 1);
            for (const KavYdEvent &e : link.seen) {
                if (e.kind == KAV_YD_EV_ERROR) {
                    EXPECT_STREQ(e.text, "gone (desktop)");
                    EXPECT_STREQ(e.code, "desktop");
                }
            }
        }
        if (std::string(c.name) == "beyond the credit") {
            EXPECT_EQ(link.count(KAV_YD_EV_PICTURE), 4);
        }
        if (std::string(c.name) == "schema failure is skipped") {
            EXPECT_EQ(link.count(KAV_YD_EV_STATE), 0);
        }
    }
}

TEST(KavYdLink, EndsBeforeTheWelcome) {
    {
        SCOPED_TRACE("wrong pin");
        Box box;
        KavYdLinkOptions o = options(box.port);
        o.pin[0] = 0xEE;  // the plain channel's stand-in for another key
        Link link(o);
        ASSERT_TRUE(box.accept());
        EXPECT_EQ(link.closedWhy(), "the box is not the one pinned (the TLS handshake failed: check --pin)");
        KavYdLink_stop(link.link);
        link.link = nullptr;
        EXPECT_EQ(box.next(), "closed");  // no hello, no bye
    }
    {
        SCOPED_TRACE("nothing listens");
        uint16_t port = 0;
        ASSERT_EQ(netutils_init(), 0);
        const int fd = netutils_init_socket(&port, false, false);  // bound, not listening
        KavCSocket_t *holder = KavCSocket_create(nullptr);
        KavCSocket_initFromSock(holder, fd);
        {
            kavtest::CaptureFd quiet(1);
            Link link(options(port));
            EXPECT_EQ(link.closedWhy(), "127.0.0.1:" + std::to_string(port) +
                                            " does not answer (is mwremoted running there?)");
        }
        kav_obj_del(&holder->obj);
        netutils_cleanup();
    }
    {
        SCOPED_TRACE("bye before the welcome");
        Box box;
        Link link(options(box.port));
        ASSERT_TRUE(box.accept());
        ASSERT_NE(box.next(), "timeout");
        box.send(msg(R"({"type":"error","code":"auth","text":"the remote password is wrong","fatal":true})") +
                 msg(R"({"type":"bye"})"));
        EXPECT_EQ(link.closedWhy(), "the remote password is wrong");
    }
}

TEST(KavYdLink, NoWelcomeWithinTenSeconds) {
    Box box;
    Link link(options(box.port));
    ASSERT_TRUE(box.accept());
    ASSERT_NE(box.next(), "timeout");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(link.closedWhy(20000), "the box did not answer the hello");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 9000);
}

TEST(KavYdLink, StopDuringConnectAndBeforeWelcome) {
    {
        SCOPED_TRACE("a listener that never accepts, its backlog full");
        ASSERT_EQ(netutils_init(), 0);
        uint16_t port = 0;
        const int fd = netutils_init_socket(&port, false, false);
        ASSERT_TRUE(systemListen(fd, 0));
        KavCSocket_t *listener = KavCSocket_create(nullptr);
        KavCSocket_initFromSock(listener, fd);
        std::vector<KavCSocket_t *> fillers;
        for (int i = 0; i < 8; ++i) {
            KavCSocket_t *c = KavCSocket_create(nullptr);
            KavCSocket_init(c, "127.0.0.1", port, KAV_IP_ADDRESS_FAMILY_IPV4);
            KavCSocket_setNonBlocking(c, true);
            KavCSocket_connect(c);
            fillers.push_back(c);
        }
        KavYdLinkOptions o = options(port);
        KavYdLink *link = _kav_yd_link_startWith(&o, &kPlain);
        ASSERT_NE(link, nullptr);
        kav_sleepms(300);
        const auto t0 = std::chrono::steady_clock::now();
        KavYdLink_stop(link);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 1000);
        for (KavCSocket_t *c : fillers) kav_obj_del(&c->obj);
        kav_obj_del(&listener->obj);
        netutils_cleanup();
    }
    {
        SCOPED_TRACE("stop while waiting for the welcome says bye");
        Box box;
        KavYdLinkOptions o = options(box.port);
        KavYdLink *link = _kav_yd_link_startWith(&o, &kPlain);
        ASSERT_TRUE(box.accept());
        ASSERT_NE(box.next(), "timeout");
        KavYdLink_stop(link);
        EXPECT_EQ(box.next(), R"({"type":"bye"})");
    }
}

TEST(KavYdLink, StartRefusesIncompleteOptions) {
    KavYdLinkOptions o = options(4790);
    EXPECT_EQ(_kav_yd_link_startWith(nullptr, &kPlain), nullptr);
    o.host = "";
    EXPECT_EQ(_kav_yd_link_startWith(&o, &kPlain), nullptr);
    o.host = nullptr;
    EXPECT_EQ(_kav_yd_link_startWith(&o, &kPlain), nullptr);
    o = options(0);
    EXPECT_EQ(_kav_yd_link_startWith(&o, &kPlain), nullptr);
    KavYdLink_stop(nullptr);
}

}  // namespace
