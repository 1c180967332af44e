// tests/KavCYonder/link/KavYdLinkBox_test.cpp
// The link as the viewer runs it, over the real TLS 1.3 channel, against the
// python sample box (tools/samplebox) started as a child process for each
// case. The box records every message the viewer sends and keeps every shot
// it sends, so what reached the box and what the link handed out are checked
// against each other. Skipped where python3 or openssl cannot run (the
// Windows build under wine).
#include "KavCYonder/app/KavYdSteps.h"
#include "KavCYonder/link/KavYdLink_internal.h"

#include "KavTestLoopback.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool haveBoxTools() {
#ifdef _WIN32
    // The box is read line by line through a pipe, which the tool bridge of
    // the Windows programs does not give; KavCYonder.headless_samplebox
    // runs the Windows program against the box instead.
    return false;
#endif
    static const int have = [] {
        std::string out;
        return kavtest::canRunTools() && kavtest::sharedDataAvailable() &&
                       kavtest::runCommand("python3 -c 'import ssl' && openssl version", "", &out)
                   ? 1
                   : 0;
    }();
    return have == 1;
}

// One sample box serving one connection; it exits when that connection ends
// (or after two minutes whatever happens, so a failed case cannot hang).
class SampleBox {
public:
    explicit SampleBox(const std::string &extra) {
        record = dir.file("record.jsonl");
        sendLog = dir.file("sent.txt");
        const std::string cmd =
            "exec timeout 120 python3 '" + kavtest::sourcePath("tools/samplebox/samplebox.py") +
            "' --port 0 --once --stream '" + kavtest::sharedDataPath("h264/x264_lowdelay_desktop.264") +
            "' --record '" + record + "' --shot-dir '" + dir.path().string() + "' --send-log '" + sendLog + "' " +
            extra + " 2>&1";
#ifndef _WIN32
        pipe_ = popen(cmd.c_str(), "r");
#endif
        if (pipe_ == nullptr) return;
        char line[256];
        while (port == 0 && std::fgets(line, sizeof line, pipe_) != nullptr) {
            unsigned p = 0;
            char hex[65] = "";
            if (std::sscanf(line, "pin %64s", hex) == 1) pinText = hex;
            if (std::sscanf(line, "ready 127.0.0.1:%u", &p) == 1) port = static_cast<uint16_t>(p);
        }
    }
    ~SampleBox() { finish(); }
    // Waits for the box to exit (its connection over).
    void finish() {
#ifndef _WIN32
        if (pipe_ != nullptr) pclose(pipe_);
#endif
        pipe_ = nullptr;
    }
    bool ready() const { return port != 0 && pinText.size() == 64; }

    // The messages the viewer sent, in order; call after finish().
    std::vector<std::string> recorded() const {
        std::string text;
        kavtest::readFile(record, &text);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    int count(const std::string &type) const {
        int n = 0;
        for (const std::string &l : recorded()) n += l.find("{\"type\":\"" + type + "\"") == 0 ? 1 : 0;
        return n;
    }

    kavtest::TempDir dir;
    std::string record, sendLog, pinText;
    uint16_t port = 0;

private:
    FILE *pipe_ = nullptr;
};

KavYdLinkOptions optionsFor(const SampleBox &box, const char *password) {
    KavYdLinkOptions o{};
    o.host = "127.0.0.1";
    o.port = box.port;
    EXPECT_TRUE(KavYdLink_parsePin(box.pinText.c_str(), o.pin));
    o.password = password;
    o.viewer = "link test";
    o.input = true;
    o.shrink = 1;
    o.fps = 60;
    o.qp = 20;
    return o;
}

// What a link handed out until it closed, a case's condition held, or the
// time ran out. Pictures are acknowledged as the viewer does.
struct Seen {
    std::vector<KavYdEventKind_t> kinds;
    std::string closed;  // empty while the link lives
    std::string firstError;
    int pictures = 0;
    int shots = 0;
    std::string welcomeBox;
};

void drive(KavYdLink *link, Seen *seen, int timeoutMs, const std::function<bool(const Seen &)> &enough,
           bool ack = true) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen->closed.empty() && !enough(*seen) && std::chrono::steady_clock::now() < end) {
        KavYdEvent e;
        if (!KavYdLink_next(link, &e)) {
            kav_sleepms(2);
            continue;
        }
        seen->kinds.push_back(e.kind);
        if (e.kind == KAV_YD_EV_PICTURE) {
            ++seen->pictures;
            if (ack) KavYdLink_ack(link);
        } else if (e.kind == KAV_YD_EV_SHOT) {
            ++seen->shots;
        } else if (e.kind == KAV_YD_EV_WELCOME) {
            seen->welcomeBox = e.box;
        } else if (e.kind == KAV_YD_EV_ERROR && seen->firstError.empty()) {
            seen->firstError = e.text;
        } else if (e.kind == KAV_YD_EV_CLOSED) {
            seen->closed = e.text;
        }
        KavYdEvent_free(&e);
    }
}

bool never(const Seen &) { return false; }

// The pictures the box logged as sent whole, and among them those it
// announced with a wrong length when it mismatches (every fourth).
struct Announced {
    int pictures = 0;
    int bad = 0;
};
Announced announced(const SampleBox &box, bool mismatched) {
    Announced a;
    std::string sent;
    if (!kavtest::readFile(box.sendLog, &sent)) return a;
    std::istringstream lines(sent);
    for (long long seq = 0, at = 0; lines >> seq >> at;) {
        ++a.pictures;
        a.bad += mismatched && seq % 4 == 1 ? 1 : 0;
    }
    return a;
}

// Takes events without acknowledging pictures until the box has spent its
// credit and is idle: it sent as many pictures as it was granted and each
// reached the link (handed out, or a bad one given back, which grants one
// more). A box cut off in the middle of a send never reads what the viewer
// sent last, so the record would miss it; a trickling box on a loaded
// machine takes far longer than its nominal pace.
void quiesce(KavYdLink *link, Seen *seen, const SampleBox &box, bool mismatched = false) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        drive(link, seen, 20, never, false);
        if (!seen->closed.empty()) return;
        const Announced a = announced(box, mismatched);
        if (a.pictures == link->granted.load() && seen->pictures + a.bad == a.pictures) return;
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "the box did not spend its credit: " << a.pictures << " sent of "
                          << link->granted.load() << " granted, " << seen->pictures << " handed out";
            return;
        }
    }
}

class KavYdLinkBox : public testing::Test {
protected:
    void SetUp() override {
        if (!haveBoxTools()) GTEST_SKIP() << "python3, openssl or the shared test data are not here";
    }
};

TEST_F(KavYdLinkBox, LoginWithAndWithoutPassword) {
    struct Case {
        const char *name;
        const char *boxPassword;  // null: the box asks for none
        const char *given;
        bool welcomed;
    };
    const Case cases[] = {
        {"no password asked, none given", nullptr, nullptr, true},
        {"no password asked, one given", nullptr, "anything", true},
        {"the right password", "s3cret pass", "s3cret pass", true},
        {"a wrong password", "s3cret pass", "s3cret pasS", false},
        {"no password given", "s3cret pass", nullptr, false},
        {"a prefix of the password", "s3cret pass", "s3cret", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::TempDir pw;
        std::string extra;
        if (c.boxPassword != nullptr) {
            const std::string line = std::string(c.boxPassword) + "\n";
            ASSERT_TRUE(kavtest::writeFile(pw.file("pw"), line.data(), line.size()));
            extra = "--password-file '" + pw.file("pw") + "'";
        }
        SampleBox box(extra);
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, c.given);
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        Seen seen;
        drive(link, &seen, 10000, [](const Seen &s) { return s.pictures >= 3; });
        if (c.welcomed) {
            EXPECT_EQ(seen.welcomeBox, "samplebox");
            EXPECT_GE(seen.pictures, 3);
            quiesce(link, &seen, box);
            EXPECT_EQ(seen.closed, "");
        } else {
            EXPECT_EQ(seen.firstError, "the remote password is wrong (auth)");
            EXPECT_EQ(seen.closed, "the remote password is wrong");
            EXPECT_EQ(seen.pictures, 0);
        }
        KavYdLink_stop(link);
        box.finish();
        const std::vector<std::string> rec = box.recorded();
        ASSERT_FALSE(rec.empty());
        // The hello goes first and carries a password only when one is given
        // (the box writes it redacted).
        const std::string hello = std::string(R"({"type":"hello","id":0,"version":1,"viewer":"link test",)") +
                                  R"("input":true,"video":"h264")" +
                                  (c.given != nullptr ? R"x(,"password":"(redacted)"})x" : "}");
        EXPECT_EQ(rec.front(), hello);
        if (c.welcomed) {
            EXPECT_EQ(rec[1], R"({"type":"video.start","shrink":1,"fps":60,"qp":20,"credit":4})");
            EXPECT_EQ(rec.back(), R"({"type":"bye"})");
        }
    }
}

TEST_F(KavYdLinkBox, WrongPinFailsTheHandshakeAndSendsNothing) {
    for (int flipped = 0; flipped < 2; ++flipped) {
        SCOPED_TRACE(flipped != 0 ? "our pin, one bit flipped" : "the box serves another key");
        SampleBox box(flipped != 0 ? "" : "--misbehave wrong-key");
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, "a password");
        o.pin[31] = static_cast<uint8_t>(o.pin[31] ^ (flipped != 0 ? 0x01 : 0x00));
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        Seen seen;
        drive(link, &seen, 15000, never);
        EXPECT_EQ(seen.closed, "the box is not the one pinned (the TLS handshake failed: check --pin)");
        EXPECT_EQ(seen.kinds.size(), 1u);
        KavYdLink_stop(link);
        box.finish();
        EXPECT_TRUE(box.recorded().empty());  // no hello, no password, no bye in any form the box could read
    }
}

TEST_F(KavYdLinkBox, EachMisbehaviourEndsWithItsReason) {
    struct Case {
        const char *misbehaviour;
        const char *reason;  // the CLOSED text
        int timeoutMs;
    };
    const Case cases[] = {
        {"auth-failure", "the remote password is wrong", 10000},
        {"fatal-close", "the desktop went away", 10000},
        {"beyond-credit", "the box broke the protocol", 10000},
        {"oversized-json", "the box broke the protocol", 10000},
        {"deep-json", "the box broke the protocol", 10000},
        {"bad-header", "the box broke the protocol", 10000},
        {"no-close-notify", "the box closed the connection", 10000},
        {"no-welcome", "the box did not answer the hello", 20000},
        {"silent", "the box did not answer the hello", 20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.misbehaviour);
        SampleBox box(std::string("--misbehave ") + c.misbehaviour);
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, nullptr);
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        Seen seen;
        // Without acknowledgements the credit stays at the first 4 pictures.
        drive(link, &seen, c.timeoutMs, never, std::strcmp(c.misbehaviour, "beyond-credit") != 0);
        EXPECT_EQ(seen.closed, c.reason);
        if (std::strcmp(c.misbehaviour, "no-close-notify") == 0) {
            EXPECT_EQ(seen.pictures, 3);
        }
        if (std::strcmp(c.misbehaviour, "beyond-credit") == 0) {
            EXPECT_EQ(seen.pictures, 4);
        }
        KavYdLink_stop(link);
        box.finish();
    }
}

// A picture is what the box announced: one whose blob does not match is
// dropped and acknowledged by the link itself, while a blob nobody
// announced (or a shot nobody asked for) is dropped unanswered, so the
// box's count of its credit and the link's stay the same and the stream
// goes on. The box's log of the pictures it announced says which were bad.
TEST_F(KavYdLinkBox, DroppedBlobsKeepTheLinkAndTheCredit) {
    const char *const cases[] = {"blob-unannounced", "unrequested-shot", "trickle", "blob-mismatch"};
    for (const char *misbehaviour : cases) {
        SCOPED_TRACE(misbehaviour);
        SampleBox box(std::string("--misbehave ") + misbehaviour);
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, nullptr);
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        Seen seen;
        // Driving stops at the 20th picture; a trickling box on a loaded
        // builder may need far longer than its nominal pace to get there.
        drive(link, &seen, 30000, [](const Seen &s) { return s.pictures >= 20; });
        const int acks = seen.pictures;
        const bool mismatched = std::strcmp(misbehaviour, "blob-mismatch") == 0;
        quiesce(link, &seen, box, mismatched);
        EXPECT_EQ(seen.closed, "");
        EXPECT_EQ(seen.shots, 0);
        EXPECT_EQ(acks, 20);
        const int64_t granted = link->granted.load();
        KavYdLink_stop(link);
        box.finish();
        // Every picture announced: the bad ones are those the link gave back.
        const Announced sent = announced(box, mismatched);
        EXPECT_GE(sent.pictures, 20);
        if (mismatched) {
            EXPECT_GE(sent.bad, 5);  // more than the first credit: each came back
        }
        EXPECT_EQ(granted, 4 + acks + sent.bad);
        EXPECT_EQ(box.count("video.ack"), acks + sent.bad);
    }
}

// Boxes that flood or go quiet after the welcome, over the real channel.
TEST_F(KavYdLinkBox, FloodsAndQuietBoxes) {
    {
        SCOPED_TRACE("state-flood: 20000 states while the main thread takes nothing");
        SampleBox box("--misbehave state-flood --flood 20000");
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, nullptr);
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        // The flood, then the first four pictures of the credit; nothing is
        // taken meanwhile.
        uint32_t count = 0;
        uint64_t bytes = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count < 6 && std::chrono::steady_clock::now() < end) {
            kav_sleepms(20);
            kav::MutexGuard guard(link->lock);
            count = link->queuedCount;
            bytes = link->queuedBytes;
        }
        std::vector<int> kinds;
        uint64_t taken = 0;
        bool locked = false;
        KavYdEvent e;
        while (KavYdLink_next(link, &e)) {
            kinds.push_back(e.kind);
            taken += sizeof(YdItem) + e.size;
            if (e.kind == KAV_YD_EV_STATE) locked = e.locked;
            KavYdEvent_free(&e);
        }
        EXPECT_EQ(kinds, (std::vector<int>{KAV_YD_EV_WELCOME, KAV_YD_EV_STATE, KAV_YD_EV_PICTURE, KAV_YD_EV_PICTURE,
                                           KAV_YD_EV_PICTURE, KAV_YD_EV_PICTURE}));
        EXPECT_TRUE(locked);  // the newest of the flood
        EXPECT_EQ(bytes, taken);
        EXPECT_LT(taken, 6 * sizeof(YdItem) + 4 * 65536u);  // the pictures of this stream are small
        KavYdLink_stop(link);
        box.finish();
    }
    {
        SCOPED_TRACE("no-pictures: the link lives, a shot still comes");
        SampleBox box("--misbehave no-pictures");
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, nullptr);
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        Seen seen;
        drive(link, &seen, 10000, [](const Seen &s) { return !s.welcomeBox.empty(); });
        KavYdLink_shot(link, 4);
        drive(link, &seen, 10000, [](const Seen &s) { return s.shots > 0; });
        EXPECT_EQ(seen.shots, 1);
        drive(link, &seen, 1000, never);
        EXPECT_EQ(seen.pictures, 0);
        EXPECT_EQ(seen.closed, "");
        KavYdLink_stop(link);
        box.finish();
    }
    {
        SCOPED_TRACE("deaf: pictures go on, the acknowledgements pile up unread");
        SampleBox box("--misbehave deaf");
        ASSERT_TRUE(box.ready());
        KavYdLinkOptions o = optionsFor(box, nullptr);
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        Seen seen;
        drive(link, &seen, 10000, [](const Seen &s) { return s.pictures >= 20; });
        EXPECT_GE(seen.pictures, 20);
        EXPECT_EQ(seen.closed, "");
        const auto t0 = std::chrono::steady_clock::now();
        KavYdLink_stop(link);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
                  KAV_YD_STOP_BUDGET_MS + 1000);
        box.finish();
        // The box read the hello and nothing after the welcome.
        EXPECT_EQ(box.recorded().size(), 1u);
    }
}

// The key sequence the steps make is exactly what the box receives, and the
// shots they store are the bytes the box sent.
TEST_F(KavYdLinkBox, StepsSendKeyChordsAndStoreShots) {
    SampleBox box("");
    ASSERT_TRUE(box.ready());
    kavtest::TempDir out;
    const std::string steps = "key:CTRL+ALT+DELETE key:SHIFT+A key:ESC shot:" + out.file("one.png") +
                              " wait:50 shot:" + out.file("two.png") + ",2 key:BOGUS";
    KavYdSteps *s = KavYdSteps_create(steps.c_str());
    ASSERT_NE(s, nullptr);
    KavYdLinkOptions o = optionsFor(box, nullptr);
    KavYdLink *link = KavYdLink_start(&o);
    ASSERT_NE(link, nullptr);
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    int32_t w = 0, h = 0;
    bool welcomed = false, showing = false, closed = false, done = false;
    while (!done && !closed && KavCMonotonicClock_elapsedUs(t0) < 30000000) {
        const uint32_t now = static_cast<uint32_t>(KavCMonotonicClock_elapsedUs(t0) / 1000);
        KavYdEvent e;
        while (KavYdLink_next(link, &e)) {
            if (e.kind == KAV_YD_EV_WELCOME) {
                welcomed = true;
                w = e.width;
                h = e.height;
            }
            if (e.kind == KAV_YD_EV_PICTURE) {
                showing = true;
                KavYdLink_ack(link);
            }
            closed = closed || e.kind == KAV_YD_EV_CLOSED;
            KavYdSteps_event(s, &e, now);
            KavYdEvent_free(&e);
        }
        if (welcomed && showing && !KavYdSteps_run(s, link, now, w, h)) done = true;
        kav_sleepms(2);
    }
    EXPECT_TRUE(done);
    EXPECT_FALSE(closed);
    EXPECT_EQ(KavYdSteps_failures(s), 1);  // the unknown key alone
    KavYdSteps_destroy(s);
    KavYdLink_stop(link);
    box.finish();

    std::vector<std::string> keys, shotGets;
    for (const std::string &l : box.recorded()) {
        if (l.find(R"({"type":"key")") == 0) keys.push_back(l);
        if (l.find(R"({"type":"shot.get")") == 0) shotGets.push_back(l);
    }
    const auto key = [](int code, bool pressed) {
        return R"({"type":"key","code":)" + std::to_string(code) + R"(,"pressed":)" + (pressed ? "true" : "false") +
               "}";
    };
    const std::vector<std::string> want = {key(29, true),  key(56, true),  key(111, true), key(111, false),
                                           key(56, false), key(29, false), key(42, true),  key(30, true),
                                           key(30, false), key(42, false), key(1, true),   key(1, false)};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(shotGets, (std::vector<std::string>{R"({"type":"shot.get","shrink":1})",
                                                   R"({"type":"shot.get","shrink":2})"}));
    std::vector<uint8_t> stored, sent;
    ASSERT_TRUE(kavtest::readFile(out.file("one.png"), &stored));
    ASSERT_TRUE(kavtest::readFile(box.dir.file("shot-1.png"), &sent));
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(stored, sent);
    ASSERT_TRUE(kavtest::readFile(out.file("two.png"), &stored));
    ASSERT_TRUE(kavtest::readFile(box.dir.file("shot-2.png"), &sent));
    EXPECT_EQ(stored, sent);
}

// A few hundred pictures under the credit scheme: every one acknowledged,
// the box never beyond the credit (the link would end the connection), and
// the link's own books agree with what the box received.
TEST_F(KavYdLinkBox, CreditOverHundredsOfPictures) {
    SampleBox box("");
    ASSERT_TRUE(box.ready());
    KavYdLinkOptions o = optionsFor(box, nullptr);
    KavYdLink *link = KavYdLink_start(&o);
    ASSERT_NE(link, nullptr);
    Seen seen;
    drive(link, &seen, 30000, [](const Seen &s) { return s.pictures >= 300; });
    EXPECT_EQ(seen.pictures, 300);
    // The last credit given is spent, then the box waits.
    quiesce(link, &seen, box);
    EXPECT_EQ(seen.closed, "");
    EXPECT_EQ(seen.pictures, 304);
    EXPECT_EQ(link->granted.load(), 4 + 300);
    KavYdLink_stop(link);
    box.finish();
    EXPECT_EQ(box.count("video.start"), 1);
    EXPECT_EQ(box.count("video.ack"), 300);
    // The box sent at most the credit it was given.
    std::string sent;
    ASSERT_TRUE(kavtest::readFile(box.sendLog, &sent));
    const auto lines = static_cast<int>(std::count(sent.begin(), sent.end(), '\n'));
    EXPECT_EQ(lines, 304);
}

// Stop while the link connects to a listener whose backlog is full (the
// connect never completes) or while its handshake waits on a peer that the
// system accepted but that never answers: stop returns within the link's own
// slices, not the system's or the handshake's time-outs, and nothing is
// queued. Needs no stock tool, so it runs on every build.
TEST(KavYdLinkTls, StopDuringConnectOrHandshake) {
    for (int fullBacklog = 1; fullBacklog >= 0; --fullBacklog) {
        SCOPED_TRACE(fullBacklog != 0 ? "connect to a full backlog" : "a handshake nobody answers");
        ASSERT_EQ(netutils_init(), 0);
        uint16_t port = 0;
        KavCSocket_t *listener = kavtest::listenLoopback(&port, fullBacklog != 0 ? 0 : 4);
        ASSERT_NE(listener, nullptr);
        std::vector<KavCSocket_t *> fillers;
        for (int i = 0; fullBacklog != 0 && i < 8; ++i) {
            KavCSocket_t *c = KavCSocket_create(nullptr);
            KavCSocket_init(c, "127.0.0.1", port, KAV_IP_ADDRESS_FAMILY_IPV4);
            KavCSocket_setNonBlocking(c, true);
            KavCSocket_connect(c);
            fillers.push_back(c);
        }
        KavYdLinkOptions o{};
        o.host = "127.0.0.1";
        o.port = port;
        KavYdLink *link = KavYdLink_start(&o);
        ASSERT_NE(link, nullptr);
        // The link connects once its socket is made; it waits on the handshake
        // once the system has taken its connection.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (link->sockFd.load() < 0 && std::chrono::steady_clock::now() < end) kav_sleepms(1);
        ASSERT_GE(link->sockFd.load(), 0);
        if (fullBacklog == 0) {
            ASSERT_EQ(KavCSocket_isReadable(listener, 10000), 1);
        }
        KavYdEvent e;
        EXPECT_FALSE(KavYdLink_next(link, &e));
        const auto t0 = std::chrono::steady_clock::now();
        KavYdLink_stop(link);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // Stop does not wait for the connect or the handshake to give up.
        EXPECT_LT(ms, KAV_YD_CONNECT_TIMEOUT_MS / 2);
        for (KavCSocket_t *c : fillers) kav_obj_del(&c->obj);
        kav_obj_del(&listener->obj);
        netutils_cleanup();
    }
}

}  // namespace
