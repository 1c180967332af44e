// tests/KavCYonder/link/KavYdLink_test.cpp
// The link thread against a scripted box on a loopback socket. The channel
// is plain TCP here: the TLS channel has its own tests, and what this file
// checks (connect, hello, events, credit, shots, every way the link ends)
// sits above it.
#include "KavCYonder/link/KavYdLink_internal.h"

#include "KavTestLoopback.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/net/KavCSocketPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- plain channel

// How the plain channel behaves in a case; set before the link starts.
struct PlainSetup {
    // A write that makes no progress for this long fails, as the TLS
    // channel's flush gives up on a peer that stopped reading.
    int stallMs = 30000;
    int sendBuffer = 0;  // SO_SNDBUF for the link's socket; 0 leaves it
    // While set, a write waits before it starts: the link thread is then
    // busy for as long as a case needs.
    std::atomic<bool> hold{false};
    std::atomic<int> inSend{0};  // writes under way
    std::atomic<int> written{0};
    // While set, a write fails at once, as one does on a connection the box
    // has reset; the channel is not failed by it (what the box sent before
    // is still read), as the TLS channel is not.
    std::atomic<bool> failSends{false};
    std::atomic<int> failedSends{0};
    // While set, every other look at the channel finds nothing ready though
    // the socket holds bytes, as the TLS channel does when a read ended
    // inside a record.
    std::atomic<bool> halfRecords{false};
};
PlainSetup g_plain;

struct Plain {
    KavCSocket_t *s;
    bool refuse;
    bool established = false;
    bool failed = false;
    bool peerClosed = false;
    unsigned looks = 0;  // link thread: looks at the channel, for halfRecords
};

// A look that halfRecords answers with "nothing yet".
bool plainHalfRecord(Plain *p) { return g_plain.halfRecords.load() && (p->looks++ & 1) == 0; }

void *plainCreate(KavCSocket_t *socket, const uint8_t pin[32]) {
    if (g_plain.sendBuffer > 0) {
        const int size = g_plain.sendBuffer;
        setsockopt(kav::net::native(socket->sockfd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size),
                   sizeof size);
    }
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
    ++g_plain.inSend;
    while (g_plain.hold.load()) kav_sleepms(1);
    if (g_plain.failSends.load()) {
        --g_plain.inSend;
        ++g_plain.failedSends;
        return -1;
    }
    size_t sent = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (sent < len) {
        const int64_t n = KavCSocket_sendNonBlocking(p->s, data + sent, len - sent);
        if (n < 0) break;
        if (n > 0) {
            sent += static_cast<size_t>(n);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(g_plain.stallMs)) break;
        if (KavCSocket_isWritable(p->s, 10) < 0) break;
    }
    --g_plain.inSend;
    if (sent < len) {
        p->failed = true;
        return -1;
    }
    ++g_plain.written;
    return static_cast<int64_t>(len);
}
int64_t plainReceive(void *c, uint8_t *buf, size_t size) {
    auto *p = static_cast<Plain *>(c);
    if (plainHalfRecord(p)) return 0;
    const int64_t n = KavCSocket_receive(p->s, buf, size);
    if (n == KAV_SOCKET_NOTHING_YET) return 0;
    if (n == 0) {
        p->peerClosed = true;
        return 0;
    }
    if (n < 0) p->failed = true;
    return n;
}
int plainReadable(void *c, int ms) {
    auto *p = static_cast<Plain *>(c);
    if (plainHalfRecord(p)) return 0;
    return KavCSocket_isReadable(p->s, ms);
}
void plainClose(void *) {}
void plainDestroy(void *c) { delete static_cast<Plain *>(c); }

// Puts the plain channel back as every case expects it.
struct PlainReset {
    PlainReset() { reset(); }
    ~PlainReset() { reset(); }
    static void reset() {
        g_plain.stallMs = 30000;
        g_plain.sendBuffer = 0;
        g_plain.hold = false;
        g_plain.written = 0;
        g_plain.failSends = false;
        g_plain.failedSends = 0;
        g_plain.halfRecords = false;
    }
};

const KavYdChannelOps kPlain = {plainCreate,  plainHandshake, plainEstablished, plainFailed, plainPeerClosed,
                                plainSend,    plainReceive,   plainReadable,    plainClose,  plainDestroy};

// ---------------------------------------------------------------- the box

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
        listener = kavtest::listenLoopback(&port);
        EXPECT_NE(listener, nullptr);
        KavMwYdReader_init(&reader, KAV_MW_DP_SIDE_CLIENT);
    }
    ~Box() {
        if (conn != nullptr) kav_obj_del(&conn->obj);
        kav_obj_del(&listener->obj);
        KavMwYdReader_deinit(&reader);
        netutils_cleanup();
    }
    // Makes the connection it accepts hold only a few kilobytes the box has
    // not read, so that a box that stops reading is felt soon.
    void smallReceiveBuffer() {
        const int size = 4096;
        setsockopt(kav::net::native(listener->sockfd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size),
                   sizeof size);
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

// A picture is what a "video" announcement announced: each costs a credit,
// and one that never reaches the main thread is acknowledged by the link
// itself, so the credit does not shrink. A blob nobody announced is no
// picture: dropped, counted nowhere and not acknowledged, or the box would
// gain a credit it never spent. The box in each case counts its credit as
// a box does (one per announcement, one back per acknowledgement) and then
// spends what it has left: every picture is taken, and the one beyond is
// the breach, exactly there.
TEST(KavYdLink, DroppedPicturesAreStillAcknowledged) {
    const std::string shotMsg = msg(R"({"type":"shot","width":1,"height":1,"bytes":3})");
    struct Case {
        const char *name;
        std::string sent;
        int announced;                // "video" messages in `sent`
        int acks;                     // the link's own acknowledgements
        std::vector<size_t> pictures; // sizes of the pictures handed out
    };
    const Case cases[] = {
        {"a blob of another length", video(0, 10) + blob(1, std::string(9, 'a')), 1, 1, {}},
        {"a blob of the shot's opcode", video(0, 10) + blob(2, std::string(10, 'b')), 1, 1, {}},
        {"a blob nobody announced", blob(1, std::string(7, 'c')), 0, 0, {}},
        {"a blob nobody announced, after a picture", video(0, 3) + blob(1, "abc") + blob(1, "defg"), 1, 0, {3}},
        {"two announcements: the second counts", video(0, 5) + video(1, 6) + blob(1, "123456"), 2, 1, {6}},
        {"a shot nobody asked for over a picture", video(0, 5) + shotMsg + blob(2, "png"), 1, 1, {}},
        {"a picture taken", video(0, 4) + blob(1, "wxyz"), 1, 0, {4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        Link link(options(box.port));
        welcomed(box, link);
        ASSERT_EQ(box.next(), R"({"type":"video.start","shrink":1,"fps":60,"qp":20,"credit":4})");
        box.send(c.sent);
        for (int i = 0; i < c.acks; ++i) EXPECT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
        for (const size_t size : c.pictures) {
            KavYdEvent e;
            ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e));
            EXPECT_EQ(e.size, size);
            KavYdEvent_free(&e);
        }
        EXPECT_EQ(box.next(300), "timeout");
        EXPECT_EQ(link.link->granted.load(), 4 + c.acks);
        // What the box has left, spent without acknowledgements from here.
        const int left = 4 - c.announced + c.acks;
        for (int i = 0; i < left; ++i) {
            box.send(video(10 + i, 2) + blob(1, "ok"));
            KavYdEvent e;
            ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e)) << "picture " << i << " of the credit left";
            KavYdEvent_free(&e);
        }
        EXPECT_EQ(link.count(KAV_YD_EV_CLOSED), 0);
        box.send(video(20, 2) + blob(1, "no"));
        EXPECT_EQ(link.closedWhy(), "the box broke the protocol");
        EXPECT_EQ(link.count(KAV_YD_EV_PICTURE), 0);
    }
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
        KavCSocket_t *listener = kavtest::listenLoopback(&port, 0);
        ASSERT_NE(listener, nullptr);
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
        // Its socket is made: the link connects from here.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (link->sockFd.load() < 0 && std::chrono::steady_clock::now() < end) kav_sleepms(1);
        ASSERT_GE(link->sockFd.load(), 0);
        const auto t0 = std::chrono::steady_clock::now();
        KavYdLink_stop(link);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // Stop does not wait for the connect to give up.
        EXPECT_LT(ms, KAV_YD_CONNECT_TIMEOUT_MS / 2);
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

// ---------------------------------------------------------------- hostile boxes, queues

// What waits for the main thread, read without taking it.
struct Held {
    uint32_t count = 0;
    uint64_t bytes = 0;
    int lastKind = 0;
    std::string lastText;
};
Held held(KavYdLink *link) {
    kav::MutexGuard guard(link->lock);
    Held h;
    h.count = link->queuedCount;
    h.bytes = link->queuedBytes;
    if (link->tail != nullptr) {
        h.lastKind = link->tail->event.kind;
        h.lastText = link->tail->event.text;
    }
    return h;
}

// Waits until the newest waiting event is of the kind (and text, when given).
bool waitForLast(KavYdLink *link, int kind, const std::string &text, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const Held h = held(link);
        if (h.lastKind == kind && (text.empty() || h.lastText == text)) return true;
        kav_sleepms(5);
    }
    return false;
}

std::string repeat(const std::string &frame, int n) {
    std::string out;
    out.reserve(frame.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += frame;
    return out;
}

// A box that floods the main thread with events it has not taken: the
// memory held stays under a fixed bound, whatever the count.
TEST(KavYdLink, FloodsHoldBoundedMemory) {
    PlainReset plain;
    std::string states;
    for (int i = 0; i < 20000; ++i) states += msg(i % 2 == 0 ? R"({"type":"state","locked":false})" : R"({"type":"state","locked":true})");
    const std::string error = msg(R"({"type":"error","code":"busy","text":"x"})");
    const std::string end = msg(R"({"type":"error","code":"busy","text":"end"})");
    struct Case {
        const char *name;
        std::string flood;
        const char *closed;  // the link's end, or null when it lives on
        std::vector<int> kinds;  // what the main thread then takes (the flood alive)
    };
    const Case cases[] = {
        {"20000 states: the newest one waits", states + end, nullptr, {KAV_YD_EV_STATE, KAV_YD_EV_ERROR}},
        {"1000 errors", repeat(error, 1000), "the box broke the protocol", {}},
        {"1000 welcomes", repeat(kWelcome, 1000), "the box broke the protocol", {}},
    };
    const uint64_t bound = (KAV_YD_QUEUE_EVENTS_MAX + 1) * sizeof(YdItem);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        Link link(options(box.port));
        welcomed(box, link);
        ASSERT_NE(box.next(), "timeout");  // video.start
        box.send(c.flood);
        // The wait ends as soon as the flood is read; the long limit is for a
        // loaded builder running wine, not a speed the link must reach.
        if (c.closed != nullptr) {
            ASSERT_TRUE(waitForLast(link.link, KAV_YD_EV_CLOSED, "", 60000));
        } else {
            ASSERT_TRUE(waitForLast(link.link, KAV_YD_EV_ERROR, "end (busy)", 60000));
        }
        const Held h = held(link.link);
        // Taken one by one, the events add up to what the link counted.
        std::vector<int> kinds;
        uint64_t bytes = 0;
        KavYdEvent e;
        bool lastLocked = false;
        while (KavYdLink_next(link.link, &e)) {
            kinds.push_back(e.kind);
            bytes += sizeof(YdItem) + e.size;
            if (e.kind == KAV_YD_EV_STATE) lastLocked = e.locked;
            if (e.kind == KAV_YD_EV_CLOSED) {
                EXPECT_STREQ(e.text, c.closed);
            }
            KavYdEvent_free(&e);
        }
        EXPECT_EQ(h.bytes, bytes);
        EXPECT_EQ(h.count, kinds.size());
        EXPECT_LE(bytes, bound);
        if (c.closed == nullptr) {
            EXPECT_EQ(kinds, c.kinds);
            EXPECT_TRUE(lastLocked);  // the last of the flood
            // A STATE taken is not updated any more: the next one waits anew.
            box.send(msg(R"({"type":"state","locked":false})"));
            KavYdEvent st;
            ASSERT_TRUE(link.waitFor(KAV_YD_EV_STATE, &st));
            EXPECT_FALSE(st.locked);
        } else {
            EXPECT_GE(kinds.size(), static_cast<size_t>(KAV_YD_QUEUE_EVENTS_MAX));
        }
    }
}

// A picture that fills the queue exactly to its cap is queued; one byte more
// is refused, and the link gives its credit back itself. Small caps, below
// one event's cost, must not wrap the size check.
TEST(KavYdLink, PictureAtTheCap) {
    PlainReset plain;
    const uint64_t item = sizeof(YdItem);
    struct Case {
        const char *name;
        uint64_t cap;
        std::vector<size_t> pictures;
        std::vector<bool> queued;
    };
    const Case cases[] = {
        {"fills the cap exactly", item + 4000, {4000}, {true}},
        {"one byte over the cap", item + 3999, {4000}, {false}},
        {"the second fills the rest exactly", 2 * item + 3000, {1000, 2000}, {true, true}},
        {"the second one byte over", 2 * item + 2999, {1000, 2000}, {true, false}},
        {"a cap below one event", 100, {200}, {false}},
        {"a cap of 0", 0, {1}, {false}},
        {"a picture beyond a cap of one node", item, {1}, {false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        Link link(options(box.port));
        welcomed(box, link);
        ASSERT_NE(box.next(), "timeout");  // video.start
        {
            // Set with the queue empty: below a node's cost even a WELCOME
            // would not fit.
            kav::MutexGuard guard(link.link->lock);
            link.link->queueCap = c.cap;
        }
        int refused = 0;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            box.send(video(static_cast<int>(i), c.pictures[i]) +
                     blob(1, std::string(c.pictures[i], static_cast<char>('a' + i))));
            if (!c.queued[i]) ++refused;
        }
        for (int i = 0; i < refused; ++i) EXPECT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
        EXPECT_EQ(box.next(200), "timeout");
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            if (!c.queued[i]) continue;
            KavYdEvent e;
            ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e));
            EXPECT_EQ(e.size, c.pictures[i]);
            EXPECT_EQ(e.data[0], static_cast<uint8_t>('a' + i));
            KavYdEvent_free(&e);
        }
        KavYdEvent e;
        EXPECT_FALSE(link.waitFor(KAV_YD_EV_PICTURE, &e, 100));
        EXPECT_EQ(held(link.link).bytes, 0u);
    }
}

// Every event counts against the cap at its cost, not pictures alone: the
// small event that does not fit is the box flooding, and ends the link.
TEST(KavYdLink, SmallEventsCountAgainstTheCap) {
    PlainReset plain;
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");  // video.start
    {
        kav::MutexGuard guard(link.link->lock);
        link.link->queueCap = 2 * sizeof(YdItem) + 100;
    }
    box.send(video(0, 100) + blob(1, std::string(100, 'p')) + msg(R"({"type":"state","locked":true})"));
    ASSERT_TRUE(waitForLast(link.link, KAV_YD_EV_STATE, "", 5000));  // exactly at the cap
    EXPECT_EQ(held(link.link).bytes, 2 * sizeof(YdItem) + 100);
    box.send(msg(R"({"type":"error","code":"busy","text":"one too many"})"));
    ASSERT_TRUE(waitForLast(link.link, KAV_YD_EV_CLOSED, "the box broke the protocol", 5000));  // nothing taken before
    EXPECT_EQ(link.closedWhy(), "the box broke the protocol");
    EXPECT_EQ(link.count(KAV_YD_EV_ERROR), 0);
    EXPECT_EQ(link.count(KAV_YD_EV_PICTURE), 1);
    EXPECT_EQ(link.count(KAV_YD_EV_STATE), 1);
}

// Before the welcome the link sends the box nothing but its hello: no
// acknowledgement, pointer, button, wheel, key, secure or shot request, and
// no acknowledgement of a picture it dropped.
TEST(KavYdLink, NothingBeforeTheWelcome) {
    PlainReset plain;
    {
        SCOPED_TRACE("every sender before the welcome");
        Box box;
        Link link(options(box.port));
        ASSERT_TRUE(box.accept());
        ASSERT_EQ(box.next().find(R"({"type":"hello")"), 0u);
        KavYdLink_ack(link.link);
        KavYdLink_pointer(link.link, 1, 2);
        KavYdLink_button(link.link, 272, true);
        KavYdLink_wheel(link.link, 1, false);
        KavYdLink_key(link.link, 30, true);
        KavYdLink_secure(link.link);
        KavYdLink_shot(link.link, 1);
        EXPECT_EQ(box.next(300), "timeout");
        box.send(kWelcome);
        KavYdEvent w;
        ASSERT_TRUE(link.waitFor(KAV_YD_EV_WELCOME, &w));
        EXPECT_EQ(box.next(), R"({"type":"video.start","shrink":1,"fps":60,"qp":20,"credit":4})");
        EXPECT_EQ(box.next(300), "timeout");  // none of them came late either
        EXPECT_EQ(link.link->granted.load(), 4);
        EXPECT_EQ(link.link->shotsWanted.load(), 0);
    }
    struct Case {
        const char *name;
        std::string before;  // what the box sends instead of its welcome
        const char *closed;
    };
    const Case cases[] = {
        {"a picture", video(0, 5) + blob(1, "12345"), "the box broke the protocol"},
        {"a picture of another length", video(0, 6) + blob(1, "12345"), "the box broke the protocol"},
        // Not a picture: dropped, and no breach.
        {"an unannounced picture blob", blob(1, "12345"), nullptr},
        {"a shot", msg(R"({"type":"shot","width":1,"height":1,"bytes":3})") + blob(2, "png"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        Link link(options(box.port));
        ASSERT_TRUE(box.accept());
        ASSERT_EQ(box.next().find(R"({"type":"hello")"), 0u);
        box.send(c.before);
        if (c.closed != nullptr) {
            EXPECT_EQ(link.closedWhy(), c.closed);
        } else {
            KavYdEvent e;
            EXPECT_FALSE(link.waitFor(KAV_YD_EV_SHOT, &e, 300));
            EXPECT_EQ(link.count(KAV_YD_EV_CLOSED), 0);
        }
        EXPECT_EQ(link.count(KAV_YD_EV_PICTURE), 0);
        KavYdLink_stop(link.link);
        link.link = nullptr;
        EXPECT_EQ(box.next(), R"({"type":"bye"})");  // and nothing before it
    }
}

// A shot request never carries a shrink outside 1..4.
TEST(KavYdLink, ShotShrinkStaysInRange) {
    PlainReset plain;
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");
    const struct {
        int given;
        int sent;
    } cases[] = {{INT_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {INT_MAX, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        KavYdLink_shot(link.link, c.given);
        EXPECT_EQ(box.next(), R"({"type":"shot.get","shrink":)" + std::to_string(c.sent) + "}");
    }
}

// The box is welcomed before the main thread can see the WELCOME: a key
// sent the moment it is queued reaches the box.
TEST(KavYdLink, AnswerToTheWelcomeAtOnce) {
    PlainReset plain;
    Box box;
    Link link(options(box.port));
    struct Hook {
        KavYdLink *link;
        std::atomic<int> calls{0};
    } hook{link.link};
    // Called on the link thread right after the event is queued: the
    // quickest main thread there could be.
    KavYdLink_setWake(
        link.link,
        [](void *ctx) {
            auto *h = static_cast<Hook *>(ctx);
            if (h->calls++ == 0) KavYdLink_key(h->link, 30, true);
        },
        &hook);
    ASSERT_TRUE(box.accept());
    ASSERT_NE(box.next(), "timeout");
    box.send(kWelcome);
    EXPECT_EQ(box.next(), R"({"type":"video.start","shrink":1,"fps":60,"qp":20,"credit":4})");
    EXPECT_EQ(box.next(), R"({"type":"key","code":30,"pressed":true})");
    EXPECT_EQ(hook.calls.load(), 1);
}

// The owner's wake-up: once for each event queued (a STATE updating the one
// still waiting included), on the link thread, and never after it is cleared.
TEST(KavYdLink, WakeHookOnEveryEvent) {
    PlainReset plain;
    Box box;
    Link link(options(box.port));
    struct Hook {
        std::atomic<int> calls{0};
        std::atomic<bool> elsewhere{true};
        std::thread::id main = std::this_thread::get_id();
    } hook;
    KavYdLink_setWake(
        link.link,
        [](void *ctx) {
            auto *h = static_cast<Hook *>(ctx);
            if (std::this_thread::get_id() == h->main) h->elsewhere = false;
            ++h->calls;
        },
        &hook);
    ASSERT_TRUE(box.accept());
    ASSERT_NE(box.next(), "timeout");
    box.send(kWelcome);
    ASSERT_NE(box.next(), "timeout");  // video.start: the welcome was queued before
    box.send(msg(R"({"type":"state","locked":true})") + msg(R"({"type":"state","locked":false})") +
             video(0, 3) + blob(1, "abc") + msg(R"({"type":"error","code":"busy","text":"x"})"));
    ASSERT_TRUE(waitForLast(link.link, KAV_YD_EV_ERROR, "", 5000));
    EXPECT_EQ(hook.calls.load(), 5);  // welcome, state, its update, picture, error
    EXPECT_TRUE(hook.elsewhere.load());
    EXPECT_EQ(held(link.link).count, 4u);
    KavYdLink_setWake(link.link, nullptr, nullptr);
    box.send(msg(R"({"type":"state","locked":true})") + msg(R"({"type":"error","code":"busy","text":"after"})"));
    ASSERT_TRUE(waitForLast(link.link, KAV_YD_EV_ERROR, "after (busy)", 5000));
    EXPECT_EQ(hook.calls.load(), 5);
}

// Sends a key press and waits until the link thread is held in its write.
void holdInAWrite(KavYdLink *link, int32_t code) {
    g_plain.hold = true;
    KavYdLink_key(link, code, true);
    const auto t0 = std::chrono::steady_clock::now();
    while (g_plain.inSend.load() == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        kav_sleepms(1);
    }
    ASSERT_EQ(g_plain.inSend.load(), 1);
}

// The senders hand their frames to a queue that the link thread writes: a
// sender returns while the link thread is held in a write, a pointer move
// replaces a move still waiting last, and at most 256 frames wait.
TEST(KavYdLink, SendersNeverWaitOnTheChannel) {
    PlainReset plain;
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");
    holdInAWrite(link.link, 1);
    // The calls queue and return while the write is still held (senders
    // that waited on the write would not return before it is let go).
    std::atomic<bool> returned{false};
    std::thread senders([&link, &returned] {
        KavYdLink_pointer(link.link, 1, 1);
        KavYdLink_pointer(link.link, 2, 2);  // replaces 1,1
        KavYdLink_button(link.link, 272, true);  // 2,2 stays: the press is where it was
        KavYdLink_pointer(link.link, 3, 3);
        KavYdLink_pointer(link.link, 4, 4);      // replaces 3,3
        KavYdLink_pointer(link.link, 5, 5);      // replaces 4,4
        KavYdLink_ack(link.link);
        KavYdLink_shot(link.link, 2);
        for (int i = 0; i < 300; ++i) KavYdLink_key(link.link, 2 + i, (i & 1) == 0);
        returned = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned.load() && std::chrono::steady_clock::now() < end) kav_sleepms(1);
    EXPECT_TRUE(returned.load()) << "a sender waited on the held write";
    EXPECT_EQ(g_plain.inSend.load(), 1);
    g_plain.hold = false;
    senders.join();
    EXPECT_EQ(link.link->granted.load(), 5);
    EXPECT_EQ(box.next(), R"({"type":"key","code":1,"pressed":true})");
    EXPECT_EQ(box.next(), R"({"type":"pointer","x":2,"y":2})");
    EXPECT_EQ(box.next(), R"({"type":"button","button":272,"pressed":true})");
    EXPECT_EQ(box.next(), R"({"type":"pointer","x":5,"y":5})");
    EXPECT_EQ(box.next(), R"({"type":"video.ack","credit":1})");
    EXPECT_EQ(box.next(), R"({"type":"shot.get","shrink":2})");
    // 5 frames waited before the keys: 251 of the 300 keys found room, and
    // what is sent after them comes right behind them.
    for (int i = 0; i < KAV_YD_SEND_QUEUE_MAX - 5; ++i) {
        const std::string m = box.next();
        ASSERT_EQ(m.find(R"({"type":"key","code":)" + std::to_string(2 + i) + ","), 0u) << m;
    }
    KavYdLink_pointer(link.link, 9, 9);
    EXPECT_EQ(box.next(), R"({"type":"pointer","x":9,"y":9})");
    // A shot request that found no room is not awaited.
    EXPECT_EQ(link.link->shotsWanted.load(), 1);
}

// A box that stops reading: the senders go on returning at once, and the
// link ends when the channel gives up on the box; stop still returns soon.
TEST(KavYdLink, BoxThatStopsReading) {
    for (int stopEarly = 0; stopEarly < 2; ++stopEarly) {
        SCOPED_TRACE(stopEarly != 0 ? "stop while a write is stuck" : "the channel gives up");
        PlainReset plain;
        g_plain.stallMs = stopEarly != 0 ? 30000 : 1500;
        g_plain.sendBuffer = 4096;
        Box box;
        box.smallReceiveBuffer();
        Link link(options(box.port));
        welcomed(box, link);
        ASSERT_NE(box.next(), "timeout");  // the box reads nothing from here on
        int64_t slowestUs = 0;
        std::string closed;
        int written = -1;
        auto lastWrite = std::chrono::steady_clock::now();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; closed.empty() && std::chrono::steady_clock::now() < end; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            KavYdLink_key(link.link, 1 + i % 700, (i & 1) == 0);
            slowestUs = std::max<int64_t>(
                slowestUs,
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
            if (g_plain.written.load() != written) {
                written = g_plain.written.load();
                lastWrite = t0;
            }
            // The link thread has been in one write for a while: stuck.
            if (stopEarly != 0 && g_plain.inSend.load() == 1 && t0 - lastWrite > std::chrono::milliseconds(300)) break;
            KavYdEvent e;
            while (KavYdLink_next(link.link, &e)) {
                if (e.kind == KAV_YD_EV_CLOSED) closed = e.text;
                KavYdEvent_free(&e);
            }
            if (i % 8 == 0) kav_sleepms(1);
        }
        EXPECT_LT(slowestUs, 250000);  // a sender that waited on the write would take the whole stall
        if (stopEarly == 0) {
            EXPECT_EQ(closed, "the box stopped reading what the viewer sends");
        } else {
            EXPECT_EQ(closed, "");
            EXPECT_EQ(g_plain.inSend.load(), 1);
        }
        const auto t0 = std::chrono::steady_clock::now();
        KavYdLink_stop(link.link);
        link.link = nullptr;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, KAV_YD_STOP_BUDGET_MS + 1000);
    }
}

// Bytes waiting unread on the link's own socket, looked at without taking them.
size_t unreadOnLinkSocket(KavYdLink *link, size_t want) {
    std::vector<char> buf(want + 1);
#ifdef _WIN32
    const int n = recv(kav::net::native(link->sock->sockfd), buf.data(), static_cast<int>(buf.size()), MSG_PEEK);
#else
    const ssize_t n = recv(link->sock->sockfd, buf.data(), buf.size(), MSG_PEEK);
#endif
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The box's last pictures and its close arrive while the link thread is in a
// write, and that write fails at once: the box is gone. The pictures it sent
// before it went are still handed out, also when the channel has only half
// a record at first, the link ends as a close, and nothing more is written
// (no "bye" for a box that is gone).
TEST(KavYdLink, PicturesSentBeforeAFailedWriteAreDelivered) {
    struct Case { const char *name; bool halfRecords; };
    const Case cases[] = {{"whole records", false}, {"a read that ends inside a record", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlainReset plain;
        Box box;
        Link link(options(box.port));
        welcomed(box, link);
        ASSERT_NE(box.next(), "timeout");  // video.start
        box.send(video(0, 4) + blob(1, "pic0"));
        KavYdEvent e;
        ASSERT_TRUE(link.waitFor(KAV_YD_EV_PICTURE, &e));
        KavYdEvent_free(&e);
        holdInAWrite(link.link, 30);
        const std::string last = video(1, 4) + blob(1, "pic1") + video(2, 4) + blob(1, "pic2");
        box.send(last);
        box.hangUp();
        // Every byte is on the link's socket before the write goes on.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (unreadOnLinkSocket(link.link, last.size()) < last.size() && std::chrono::steady_clock::now() < end) {
            kav_sleepms(1);
        }
        ASSERT_EQ(unreadOnLinkSocket(link.link, last.size()), last.size());
        g_plain.halfRecords = c.halfRecords;
        g_plain.failSends = true;
        g_plain.hold = false;
        EXPECT_EQ(link.closedWhy(), "the box closed the connection");
        EXPECT_EQ(link.count(KAV_YD_EV_PICTURE), 2);
        std::string data;
        for (const KavYdEvent &p : link.seen) {
            if (p.kind == KAV_YD_EV_PICTURE) data.append(reinterpret_cast<const char *>(p.data), p.size);
        }
        EXPECT_EQ(data, "pic1pic2");
        KavYdLink_stop(link.link);
        link.link = nullptr;
        EXPECT_EQ(g_plain.failedSends.load(), 1);
    }
}

// A sender whose message, frame or queue node cannot be had queues nothing
// and counts nothing (no credit given, no shot awaited); an event without
// memory is not counted either, and the end of the link always has its node.
TEST(KavYdLink, QueuesUnderAllocationFailures) {
    KavYdLinkOptions o = options(4790);
    KavYdLink *link = _kav_yd_link_create(&o, nullptr);  // no thread, no transport: the frames stay queued
    ASSERT_NE(link, nullptr);
    link->welcomed.store(true);
    struct Case {
        const char *name;
        void (*call)(KavYdLink *);
        const char *json;
    };
    const Case cases[] = {
        {"ack", [](KavYdLink *l) { KavYdLink_ack(l); }, R"({"type":"video.ack","credit":1})"},
        {"shot", [](KavYdLink *l) { KavYdLink_shot(l, 3); }, R"({"type":"shot.get","shrink":3})"},
        {"pointer", [](KavYdLink *l) { KavYdLink_pointer(l, 7, 8); }, R"({"type":"pointer","x":7,"y":8})"},
        {"button", [](KavYdLink *l) { KavYdLink_button(l, 272, true); }, R"({"type":"button","button":272,"pressed":true})"},
        {"wheel", [](KavYdLink *l) { KavYdLink_wheel(l, -2, true); }, R"({"type":"wheel","clicks":-2,"horizontal":true})"},
        {"key", [](KavYdLink *l) { KavYdLink_key(l, 30, false); }, R"({"type":"key","code":30,"pressed":false})"},
        {"secure", [](KavYdLink *l) { KavYdLink_secure(l); }, R"({"type":"secure"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
                      const int64_t granted = link->granted.load();
                      const int32_t shots = link->shotsWanted.load();
                      c.call(link);
                      const bool failed = fail.disarm();
                      YdOut *out = ydTakeOut(link);
                      if (failed) {
                          EXPECT_EQ(out, nullptr) << (out ? std::string(reinterpret_cast<char *>(out->frame) + 12, out->len - 12) : "");
                          EXPECT_EQ(link->granted.load(), granted);
                          EXPECT_EQ(link->shotsWanted.load(), shots);
                      } else {
                          ASSERT_NE(out, nullptr);
                          EXPECT_EQ(out->next, nullptr);
                          ASSERT_GT(out->len, 12u);
                          EXPECT_EQ(std::string(reinterpret_cast<char *>(out->frame) + 12, out->len - 12), c.json);
                      }
                      ydOutFree(out);
                  }),
                  2);
    }
    EXPECT_EQ(link->granted.load(), 1);
    EXPECT_EQ(link->shotsWanted.load(), 1);

    KavYdEvent ev{};
    ev.kind = KAV_YD_EV_ERROR;
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(ydQueueEvent(link, &ev), YD_NO_MEMORY);
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(held(link).count, 0u);
    EXPECT_EQ(held(link).bytes, 0u);
    link->closedItem = static_cast<YdItem *>(kav_mem_alloc(sizeof(YdItem)));  // as a started link has it
    ev.kind = KAV_YD_EV_CLOSED;
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(ydQueueEvent(link, &ev), YD_QUEUED);
        EXPECT_FALSE(fail.fired());
    }
    EXPECT_EQ(held(link).count, 1u);
    _kav_yd_link_destroy(link);
}

// Stop writes what the senders queued (the keys a capture lets go), then
// "bye", within its budget.
TEST(KavYdLink, StopWritesWhatWasQueuedThenBye) {
    PlainReset plain;
    Box box;
    Link link(options(box.port));
    welcomed(box, link);
    ASSERT_NE(box.next(), "timeout");
    holdInAWrite(link.link, 29);
    KavYdLink_key(link.link, 30, false);
    KavYdLink_key(link.link, 29, false);
    // The held write goes on once stop has begun.
    std::thread release([l = link.link] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!l->stopping.load() && std::chrono::steady_clock::now() < end) kav_sleepms(1);
        g_plain.hold = false;
    });
    const auto t0 = std::chrono::steady_clock::now();
    KavYdLink_stop(link.link);
    link.link = nullptr;
    release.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
              KAV_YD_STOP_BUDGET_MS);
    EXPECT_EQ(box.next(), R"({"type":"key","code":29,"pressed":true})");
    EXPECT_EQ(box.next(), R"({"type":"key","code":30,"pressed":false})");
    EXPECT_EQ(box.next(), R"({"type":"key","code":29,"pressed":false})");
    EXPECT_EQ(box.next(), R"({"type":"bye"})");
    EXPECT_EQ(box.next(), "closed");
}

}  // namespace
