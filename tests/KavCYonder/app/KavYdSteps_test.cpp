// tests/KavCYonder/app/KavYdSteps_test.cpp
#include "KavCYonder/app/KavYdSteps.h"

#include "KavCYonder/link/KavYdLink_internal.h"
#include "KavTestSupport.h"
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// A link without a thread whose frames are read back, as the box would, into
// compact message texts.
class RecordingLink {
public:
    // The link gets `this` as the context of its transport, so a RecordingLink must not be copied
    // or moved. `welcomed` is set by hand because the senders drop everything before it, and no
    // box is there to welcome anyone.
    RecordingLink() {
        KavYdLinkOptions opt{};
        opt.host = "127.0.0.1";
        opt.port = 4790;
        KavYdTransport t{&RecordingLink::send, this};
        link = _kav_yd_link_create(&opt, &t);
        EXPECT_NE(link, nullptr);
        link->welcomed.store(true);
        EXPECT_EQ(KavMwYdReader_init(&reader, KAV_MW_DP_SIDE_CLIENT), 0);
    }
    // The link goes first: its transport writes into the reader, which therefore has to outlive
    // it.
    ~RecordingLink() {
        _kav_yd_link_destroy(link);
        KavMwYdReader_deinit(&reader);
    }
    // The messages sent since the last call, one compact JSON text each.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        // The swap empties `sent`, so a check sees only what came after the previous one.
        out.swap(sent);
        return out;
    }
    // Expects each call to carry exactly one whole frame: the bytes are copied into the reader's
    // space, announced with wrote, and a single next must then give an item. A frame split over
    // two calls would fail here.
    static bool send(void *ctx, const uint8_t *data, size_t len) {
        auto *self = static_cast<RecordingLink *>(ctx);
        size_t room = 0;
        uint8_t *dst = KavMwYdReader_space(&self->reader, &room);
        EXPECT_GE(room, len);
        memcpy(dst, data, len);
        KavMwYdReader_wrote(&self->reader, len);
        KavMwYdIn item;
        EXPECT_EQ(KavMwYdReader_next(&self->reader, &item), 1) << self->reader.error;
        // The text belongs to the library's allocator: push_back copies it, then kav_mem_free
        // releases it. The item is given back last, since its JSON is read until then.
        char *text = KavCJson_stringify(item.json, false);
        self->sent.push_back(text);
        kav_mem_free(text);
        KavMwYdIn_done(&item);
        return true;
    }
    KavYdLink *link = nullptr;
    KavMwYdReader reader;
    std::vector<std::string> sent;
};

// Messages are compared as text, so the order of the members here must be the order in which the
// link writes them.
std::string key(int code, bool pressed) {
    return "{\"type\":\"key\",\"code\":" + std::to_string(code) + ",\"pressed\":" + (pressed ? "true" : "false") + "}";
}
std::string button(int code, bool pressed) {
    return "{\"type\":\"button\",\"button\":" + std::to_string(code) + ",\"pressed\":" + (pressed ? "true" : "false") + "}";
}
std::string pointer(int x, int y) {
    return "{\"type\":\"pointer\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

// A count of -1 stands for a text that must be refused; 0 is different, a valid text without any
// step.
TEST(KavYdSteps, Parsing) {
    struct Case { const char *name; std::string text; int count; };
    std::string steps128, steps129;
    for (int i = 0; i < 128; ++i) steps128 += "wait:1;";
    // The 128 steps already end in a separator, so this adds one step and goes just past the
    // limit.
    steps129 = steps128 + " at:1,1";
    const Case cases[] = {
        {"runs of separators", " ;; wait:5 ;;; at:1,2;key:a  ", 3},
        {"separators only", " ; ;", 0},
        {"empty", "", 0},
        {"every kind", "wait:1 at:1 click:left down:left up:left wheel:1 key:a shot:x lag:1 keylag:1", 10},
        {"upper-case prefix", "wait:1 WAIT:2", -1},
        {"unknown", "tap:1", -1},
        {"prefix without colon", "wait", -1},
        {"128 steps", steps128, 128},
        {"129 steps", steps129, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::CaptureFd out(1);
        KavYdSteps *s = KavYdSteps_create(c.text.c_str());
        // Taken before the checks, so that a failed one can show what was printed.
        const std::string log = out.text();
        if (c.count < 0) {
            EXPECT_EQ(s, nullptr);
            EXPECT_NE(log.find("is not a step (or more than 128 steps)"), std::string::npos) << log;
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->count, c.count);
        }
        KavYdSteps_destroy(s);
    }
    kavtest::CaptureFd out(1);
    EXPECT_EQ(KavYdSteps_create("wait:1 WAIT:2 at:3"), nullptr);
    // The message quotes everything from the first bad step to the end of the text, not that step
    // alone; the valid wait:1 before it is left out.
    EXPECT_NE(out.text().find("dizureruz: --test: \"WAIT:2 at:3\" is not a step (or more than 128 steps)\n"),
              std::string::npos);
}

// `sent` holds the messages in their exact order, and `failures` the count once no step is left.
struct RunCase {
    const char *name;
    const char *steps;
    std::vector<std::string> sent;
    int failures;
};

// Keys of a chord go down in the order written and come up in reverse, so CTRL+ALT+DELETE presses
// 29, 56, 111 and releases 111, 56, 29. A chord takes five names at most: the sixth, b, is dropped
// without a failure. An unknown name ends the chord, but what is already held is released first,
// or ctrl would stay down on the box. Coordinates are held to 0..32767 and wheel clicks to
// -100..100; a missing y is 0, and wheel:0 sends nothing.
TEST(KavYdSteps, InputSteps) {
    const RunCase cases[] = {
        {"chord", "key:CTRL+ALT+DELETE",
         {key(29, true), key(56, true), key(111, true), key(111, false), key(56, false), key(29, false)}, 0},
        {"single key", "key:a", {key(30, true), key(30, false)}, 0},
        {"six names press five", "key:shift+ctrl+alt+super+a+b",
         {key(42, true), key(29, true), key(56, true), key(125, true), key(30, true), key(30, false), key(125, false),
          key(56, false), key(29, false), key(42, false)}, 0},
        {"unknown key releases held", "key:ctrl+bogus+a", {key(29, true), key(29, false)}, 1},
        {"unknown single key", "key:bogus", {}, 1},
        {"decimal code", "key:57", {key(57, true), key(57, false)}, 0},
        {"click", "click:Left", {button(272, true), button(272, false)}, 0},
        {"down up", "down:middle up:right", {button(274, true), button(273, false)}, 0},
        {"bad button", "click:mid", {}, 1},
        {"at", "at:5,6 at:7 at:-5,40000", {pointer(5, 6), pointer(7, 0), pointer(0, 32767)}, 0},
        {"at saturates", "at:99999999999999999999,-99999999999999999999", {pointer(32767, 0)}, 0},
        {"wheel", "wheel:0 wheel:-3 wheel:250",
         {R"({"type":"wheel","clicks":-3})", R"({"type":"wheel","clicks":100})"}, 0},
        {"wheel huge saturates", "wheel:-99999999999", {R"({"type":"wheel","clicks":-100})"}, 0},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLink rl;
        KavYdSteps *s = KavYdSteps_create(c.steps);
        ASSERT_NE(s, nullptr);
        kavtest::CaptureFd out(1);
        // Any start will do as long as the tick moves on; the loop ends when run says that no step
        // is left.
        uint32_t now = 1000;
        while (KavYdSteps_run(s, rl.link, now, 1920, 1080)) now += 10;
        EXPECT_EQ(rl.take(), c.sent);
        // A failed step is counted and does not stop the ones after it, so the number is read only
        // at the end.
        EXPECT_EQ(KavYdSteps_failures(s), c.failures);
        KavYdSteps_destroy(s);
    }
}

// A wait is counted from the tick of the run that starts it, not from the start of the program,
// and that run still returns true.
TEST(KavYdSteps, WaitsAndSaturation) {
    RecordingLink rl;
    KavYdSteps *s = KavYdSteps_create("wait:-5 at:1,1 wait:100 at:2,2 wait:99999999999999 at:3,3");
    ASSERT_NE(s, nullptr);
    kavtest::CaptureFd out(1);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 3, 10, 10));   // wait:-5 at tick 3 does not wrap into a long wait
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 3, 10, 10));   // at:1,1
    EXPECT_EQ(rl.take().size(), 1u);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 10, 10, 10));  // wait:100 until 110
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 109, 10, 10));
    EXPECT_TRUE(rl.take().empty());
    // At 110 the wait is over, and the same run goes on to at:2,2; no extra run is lost between
    // them.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 110, 10, 10));
    EXPECT_EQ(rl.take(), std::vector<std::string>{pointer(2, 2)});
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 200, 10, 10));  // the huge wait saturates, never wraps short
    // The wait is cut to 2147483647 ms, the largest distance that is still positive as a signed
    // 32-bit difference. Anything longer could look like a moment already past.
    EXPECT_EQ(s->until, static_cast<uint32_t>(200) + 2147483647u);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 100000, 10, 10));
    EXPECT_TRUE(rl.take().empty());
    KavYdSteps_destroy(s);
}

// The event only borrows the bytes: the string must live as long as the event, and the event must
// not be given to KavYdEvent_free. The cast is there because the field is not const.
KavYdEvent shotEvent(const std::string &bytes) {
    KavYdEvent ev{};
    ev.kind = KAV_YD_EV_SHOT;
    ev.width = 3;
    ev.height = 2;
    ev.data = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data()));
    ev.size = bytes.size();
    return ev;
}

TEST(KavYdSteps, Shots) {
    kavtest::TempDir dir;
    const std::string path = dir.file("a.png");
    // 300 characters, enough to push the file name past the 255 kept, so the ",4" written after it
    // falls into the part that is lost.
    const std::string cut(300, 'n');
    const std::string text = "shot:" + path + ",3 shot:" + dir.file("no/such/b.png") + " shot:" + path + " shot:" +
                             dir.file(cut) + ",4 at:1,1";
    RecordingLink rl;
    KavYdSteps *s = KavYdSteps_create(text.c_str());
    ASSERT_NE(s, nullptr);
    kavtest::CaptureFd out(1);
    // 1: written byte for byte.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 0, 10, 10));
    // The shrink after the comma goes into the request; without one, 1 is asked for.
    EXPECT_EQ(rl.take(), std::vector<std::string>{R"({"type":"shot.get","shrink":3})"});
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 8000, 10, 10));  // still waiting
    // The length is given because the text holds zero bytes, at which a plain string constructor
    // would stop: 8 bytes of signature, 2 zeros and 4 letters make 14.
    const std::string png("\x89PNG\r\n\x1a\n\0\0rest", 14);
    KavYdEvent ev = shotEvent(png);
    KavYdSteps_event(s, &ev, 8000);
    std::string written;
    ASSERT_TRUE(kavtest::readFile(path, &written));
    EXPECT_EQ(written, png);
    EXPECT_NE(out.text().find("dizureruz: --test: shot 3x2, 14 bytes of PNG -> " + path + "\n"), std::string::npos);
    // 2: cannot be written.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 9000, 10, 10));
    // The folder does not exist, so the write fails. That counts as one failure, and the next run
    // goes on to the third shot.
    KavYdSteps_event(s, &ev, 9000);
    EXPECT_EQ(KavYdSteps_failures(s), 1);
    EXPECT_NE(out.text().find(": the shot could not be written\n"), std::string::npos);
    // 3: no shot in 8 s.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 10000, 10, 10));
    // The requests of the second and third shot; the second was not taken before.
    EXPECT_EQ(rl.take().size(), 2u);
    // Asked at 10000, so 18000 is exactly 8000 ms later and still within the limit. Only at 18001
    // does the step give up.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 18000, 10, 10));
    EXPECT_EQ(KavYdSteps_failures(s), 1);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 18001, 10, 10));
    EXPECT_EQ(KavYdSteps_failures(s), 2);
    EXPECT_NE(out.text().find("shot:" + path + ": no shot came\n"), std::string::npos);
    // A shot nobody asked for is not written.
    KavYdSteps_event(s, &ev, 18001);
    // 4: a name beyond 255 characters is cut and its shrink not read.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 18002, 10, 10));
    EXPECT_EQ(rl.take(), std::vector<std::string>{R"({"type":"shot.get","shrink":1})"});
    // 255 characters and the terminator; the shrink in the request above is 1 because the 4 was
    // never reached.
    EXPECT_EQ(strlen(s->shotPath), 255u);
    KavYdSteps_destroy(s);
}

// A measurement takes one run to start and then, for each time, a run that sends and a picture
// event that answers. The run after the last picture prints the report.
TEST(KavYdSteps, KeyLagMeasurement) {
    RecordingLink rl;
    KavYdSteps *s = KavYdSteps_create("keylag:2 lag:1");
    ASSERT_NE(s, nullptr);
    kavtest::CaptureFd out(1);
    KavYdEvent pic{};
    pic.kind = KAV_YD_EV_PICTURE;
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 100, 900, 600));  // starts the measurement
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 100, 900, 600));  // Space
    EXPECT_EQ(rl.take(), (std::vector<std::string>{key(57, true), key(57, false)}));
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 105, 900, 600));  // waiting: nothing sent
    EXPECT_TRUE(rl.take().empty());
    // Stamped after the key was sent, as a real picture would be; an earlier stamp would give a
    // time below zero.
    pic.arrived = KavCMonotonicClock_now();
    KavYdSteps_event(s, &pic, 130);
    // The keys take turns, 57 and then 14, so the second one removes the space typed by the first
    // and the screen changes both times.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 140, 900, 600));  // Backspace
    EXPECT_EQ(rl.take(), (std::vector<std::string>{key(14, true), key(14, false)}));
    pic.arrived = KavCMonotonicClock_now();
    KavYdSteps_event(s, &pic, 150);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 160, 900, 600));  // the report
    const std::string log = out.text();
    // The times are the monotonic clock's (LagHeadlineAgreesWithItsSplit).
    EXPECT_TRUE(std::regex_search(log, std::regex("dizureruz: --test: keylag: 2 time\\(s\\), a picture after [0-9]+ ms "
                                                  "on average, [0-9]+ ms at most\n")))
        << log;
    EXPECT_NE(log.find("dizureruz: --test: keylag split: sent -> the picture here "), std::string::npos);
    // lag:1 moves the pointer to a third of the width, half the height (the flip was not reset: 2/3).
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 170, 900, 600));
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 170, 900, 600));
    // 900 / 3 = 300 and 600 / 2 = 300.
    EXPECT_EQ(rl.take(), std::vector<std::string>{pointer(300, 300)});
    // No picture in 8 s.
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 8170, 900, 600));
    EXPECT_EQ(KavYdSteps_failures(s), 0);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 8171, 900, 600));
    EXPECT_EQ(KavYdSteps_failures(s), 1);
    EXPECT_NE(out.text().find("dizureruz: --test: lag:1: no picture came after the move\n"), std::string::npos);
    // The failed step was the last one, yet its own run still returned true; only the next one
    // reports the end.
    EXPECT_FALSE(KavYdSteps_run(s, rl.link, 8172, 900, 600));
    KavYdSteps_destroy(s);
}

// The headline of a lag measurement and its split time the same span from
// the monotonic clock: the GUI tick handed in stands still here, as it does
// while the loop is busy, and must not make the pictures look instant.
TEST(KavYdSteps, LagHeadlineAgreesWithItsSplit) {
    // Both kinds are run through the same numbers, since they differ in what is sent but not in
    // how the time is taken.
    for (const char *kind : {"lag", "keylag"}) {
        SCOPED_TRACE(kind);
        RecordingLink rl;
        KavYdSteps *s = KavYdSteps_create((std::string(kind) + ":2").c_str());
        ASSERT_NE(s, nullptr);
        std::string log;
        {
            // The capture ends with this block, so the output is back in place when the checks
            // below print anything.
            kavtest::CaptureFd out(1);
            const uint32_t tick = 500;  // never advances
            EXPECT_TRUE(KavYdSteps_run(s, rl.link, tick, 900, 600));  // starts the measurement
            // Each move or key as if sent `agoMs` before its picture, which
            // arrived on the link `linkMs` after it and took `decodeUs` to hand
            // to the view.
            const int agoMs[] = {40, 90};
            const int linkMs[] = {25, 70};
            const int64_t decodeUs[] = {3000, 5000};
            for (int i = 0; i < 2; ++i) {
                EXPECT_TRUE(KavYdSteps_run(s, rl.link, tick, 900, 600));  // sends
                // lagSentAt means something only while a measurement waits, so this has to hold
                // before it is moved.
                ASSERT_TRUE(s->lagWaiting);
                // Moves the sending into the past instead of sleeping. The field is in
                // microseconds, hence the factor 1000.
                s->lagSentAt -= agoMs[i] * 1000;
                KavYdEvent pic{};
                pic.kind = KAV_YD_EV_PICTURE;
                // The first picture arrives 25 ms after its sending, so 15 of its 40 ms are left:
                // 3 for decoding and 12 waiting for the UI. For the second, 20 of 90 are left: 5
                // and 15.
                pic.arrived = s->lagSentAt + linkMs[i] * 1000;
                pic.decodeUs = decodeUs[i];
                KavYdSteps_event(s, &pic, tick);
            }
            EXPECT_FALSE(KavYdSteps_run(s, rl.link, tick, 900, 600));  // the report, and no step left
            log = out.text();
        }
        std::smatch head, split;
        ASSERT_TRUE(std::regex_search(log, head, std::regex(std::string(kind) + ": 2 time\\(s\\), a picture after ([0-9]+) ms "
                                                            "on average, ([0-9]+) ms at most")))
            << log;
        ASSERT_TRUE(std::regex_search(log, split, std::regex(std::string(kind) + " split: sent -> the picture here ([0-9]+) "
                                                             "ms, waiting for the UI ([0-9]+), decode ([0-9]+)")))
            << log;
        const int average = std::stoi(head[1]), most = std::stoi(head[2]);
        const int arrive = std::stoi(split[1]), queue = std::stoi(split[2]), decode = std::stoi(split[3]);
        // At least, not equal: the clock runs on between the shift and the event, so the measured
        // times can only be longer than 40 and 90. The average is then 65 or a little more.
        EXPECT_GE(average, (40 + 90) / 2);
        EXPECT_GE(most, 90);
        EXPECT_LE(average, most);
        // Exact, because both ends of this part are set by the test: 95 / 2 is cut to 47. The
        // decode average is (3 + 5) / 2 = 4.
        EXPECT_EQ(arrive, (25 + 70) / 2);
        EXPECT_EQ(decode, 4);
        // The same span: three averages each cut to whole milliseconds
        // against one of times cut to them.
        EXPECT_NEAR(arrive + queue + decode, average, 3);
        KavYdSteps_destroy(s);
    }
}

// The link closes while the shot is waited for. That is one failure in total, not one for each
// step left, and neither at:2,2 nor at:3,3 is sent afterwards.
TEST(KavYdSteps, ClosedLinkSkipsTheRest) {
    RecordingLink rl;
    KavYdSteps *s = KavYdSteps_create("at:1,1 shot:x at:2,2 at:3,3");
    ASSERT_NE(s, nullptr);
    kavtest::CaptureFd out(1);
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 0, 10, 10));
    EXPECT_TRUE(KavYdSteps_run(s, rl.link, 0, 10, 10));
    KavYdEvent closed{};
    closed.kind = KAV_YD_EV_CLOSED;
    strcpy(closed.text, "the box said bye");
    KavYdSteps_event(s, &closed, 5);
    EXPECT_FALSE(KavYdSteps_run(s, rl.link, 6, 10, 10));
    EXPECT_EQ(KavYdSteps_failures(s), 1);
    EXPECT_NE(out.text().find("dizureruz: --test: the link: the box said bye\n"), std::string::npos);
    // at:1,1 and the request for the shot, both from before the close.
    EXPECT_EQ(rl.take().size(), 2u);
    KavYdSteps_destroy(s);
    // Event and failures both accept null, so a caller without steps needs no test of its own.
    KavYdSteps_event(nullptr, &closed, 0);
    EXPECT_EQ(KavYdSteps_failures(nullptr), 0);
}

// Sending needs a link that is welcomed and not stopping. Otherwise the message is dropped, not
// kept for later: nothing from the first part turns up in the list below.
TEST(KavYdLinkSenders, DropBeforeWelcomeAndClamp) {
    RecordingLink rl;
    rl.link->welcomed.store(false);
    KavYdLink_pointer(rl.link, 1, 1);
    KavYdLink_secure(rl.link);
    EXPECT_TRUE(rl.take().empty());
    rl.link->welcomed.store(true);
    rl.link->stopping.store(true);
    KavYdLink_ack(rl.link);
    EXPECT_TRUE(rl.take().empty());
    rl.link->stopping.store(false);
    // Valid key codes are 1 to 767, so this one and 768 are dropped, as is a wheel of 0 clicks.
    // Seven messages remain of the ten calls.
    KavYdLink_key(rl.link, 0, true);
    KavYdLink_key(rl.link, 768, true);
    KavYdLink_wheel(rl.link, 0, true);
    KavYdLink_ack(rl.link);
    // A shrink above 4 becomes 1, not 4: an invalid value falls back to the full size instead of
    // the nearest limit.
    KavYdLink_shot(rl.link, 5);
    KavYdLink_shot(rl.link, 4);
    // Clicks are cut to -100, unlike the shrink, which is replaced. The horizontal member appears
    // only for a sideways wheel.
    KavYdLink_wheel(rl.link, -250, true);
    KavYdLink_button(rl.link, 273, false);
    KavYdLink_secure(rl.link);
    KavYdLink_key(rl.link, 767, false);
    EXPECT_EQ(rl.take(), (std::vector<std::string>{
                             R"({"type":"video.ack","credit":1})", R"({"type":"shot.get","shrink":1})",
                             R"({"type":"shot.get","shrink":4})", R"({"type":"wheel","clicks":-100,"horizontal":true})",
                             button(273, false), R"({"type":"secure"})", key(767, false)}));
    KavYdLink_pointer(nullptr, 1, 1);  // null is ignored
}

TEST(KavYdLinkSenders, PinAndQueue) {
    uint8_t pin[32];
    // Upper and lower case are mixed on purpose; digits 20 and 21, "AA", give byte 10.
    const std::string hex = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    ASSERT_TRUE(KavYdLink_parsePin(hex.c_str(), pin));
    EXPECT_EQ(pin[0], 0x00);
    EXPECT_EQ(pin[10], 0xAA);
    EXPECT_EQ(pin[31], 0xFF);
    // 63 digits, then 65, then 64 with one that is not hex: a wrong length is refused, never
    // filled up or cut.
    EXPECT_FALSE(KavYdLink_parsePin(hex.substr(1).c_str(), pin));
    EXPECT_FALSE(KavYdLink_parsePin((hex + "0").c_str(), pin));
    EXPECT_FALSE(KavYdLink_parsePin(("g" + hex.substr(1)).c_str(), pin));
    EXPECT_FALSE(KavYdLink_parsePin(nullptr, pin));

    RecordingLink rl;
    KavYdEvent ev{};
    EXPECT_FALSE(KavYdLink_next(rl.link, &ev));
    for (int i = 0; i < 3; ++i) {
        KavYdEvent e{};
        e.kind = KAV_YD_EV_PICTURE;
        e.width = i;
        // Allocated with the library's allocator because the event is later released by
        // KavYdEvent_free or with the link.
        e.data = static_cast<uint8_t *>(kav_mem_alloc(4));
        e.size = 4;
        // From here on the link owns the data; `e` goes out of scope without being freed.
        ASSERT_TRUE(ydQueue(rl.link, &e));
    }
    ASSERT_TRUE(KavYdLink_next(rl.link, &ev));
    // The oldest event comes first. Taking it hands its data to the caller, who has to free it.
    EXPECT_EQ(ev.width, 0);
    KavYdEvent_free(&ev);
    // Free also resets the pointer and the size, so the same event can be filled again without
    // pointing at released memory.
    EXPECT_EQ(ev.data, nullptr);
    EXPECT_EQ(ev.size, 0u);
    KavYdEvent_free(nullptr);
    EXPECT_FALSE(KavYdLink_next(nullptr, &ev));
    // The two left are freed with the link.
}

}  // namespace
