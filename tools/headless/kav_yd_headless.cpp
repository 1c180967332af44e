// A test tool, not the viewer: runs the box link against a box without a
// window, prints every event as one line on standard output, acknowledges
// pictures as the viewer does, runs test steps (shots go to the files they
// name) and exits with the steps' code. The last line says why the run
// ended. With steps, a box that welcomes and then shows no picture for 8 s
// ends the run.
//
//   kav_yd_headless --host A [--port N] --pin HEX [--password-file F]
//                   [--steps "wait:500 key:ctrl+a shot:s.png"] [--seconds N]
//                   [--timings 1]
//
// --timings 1 also moves the box's pointer once for each picture and
// writes, on standard error at the end, how long the sender calls (the
// acknowledgements and the moves) took on this thread.
//
// Exit codes: 0 done, 2 a step failed, the link closed or no picture came,
// 64 bad usage.
#include "KavCYonder/app/KavYdSteps.h"
#include "KavCYonder/link/KavYdLink.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int usage(const char *why) {
    std::fprintf(stderr,
                 "kav_yd_headless: %s\n"
                 "usage: kav_yd_headless --host ADDRESS [--port N] --pin HEX64 [--password-file FILE]\n"
                 "                       [--steps TEXT] [--seconds N]\n",
                 why);
    return 64;
}

bool readPassword(const char *path, char *out, size_t cap) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    size_t n = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n' && c != '\r' && n + 1 < cap) out[n++] = static_cast<char>(c);
    out[n] = '\0';
    std::fclose(f);
    return true;
}

uint32_t nowMs(KavCMonotonicTick_t start) {
    return static_cast<uint32_t>(KavCMonotonicClock_elapsedUs(start) / 1000);
}

void printEvent(const KavYdEvent &e) {
    switch (e.kind) {
    case KAV_YD_EV_WELCOME:
        std::printf("WELCOME box=\"%s\" width=%d height=%d scale=%d input=%d locked=%d\n", e.box, e.width, e.height,
                    e.scale, e.input ? 1 : 0, e.locked ? 1 : 0);
        break;
    case KAV_YD_EV_PICTURE:
        std::printf("PICTURE width=%d height=%d key=%d bytes=%llu\n", e.width, e.height, e.key ? 1 : 0,
                    static_cast<unsigned long long>(e.size));
        break;
    case KAV_YD_EV_STATE: std::printf("STATE locked=%d\n", e.locked ? 1 : 0); break;
    case KAV_YD_EV_ERROR: std::printf("ERROR code=%s text=\"%s\"\n", e.code, e.text); break;
    case KAV_YD_EV_CLOSED: std::printf("CLOSED \"%s\"\n", e.text); break;
    case KAV_YD_EV_SHOT: std::printf("SHOT width=%d height=%d bytes=%llu\n", e.width, e.height,
                                          static_cast<unsigned long long>(e.size)); break;
    }
    std::fflush(stdout);
}

// Microseconds a sender call took on the calling thread.
struct Timings {
    bool on = false;
    std::vector<int64_t> us;
    template <class F> void time(F call) {
        if (!on) {
            call();
            return;
        }
        const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
        call();
        us.push_back(KavCMonotonicClock_elapsedUs(t0));
    }
    void report() {
        if (!on || us.empty()) return;
        std::sort(us.begin(), us.end());
        const auto at = [&](size_t permille) { return static_cast<long long>(us[(us.size() - 1) * permille / 1000]); };
        std::fprintf(stderr, "kav_yd_headless: %zu sender calls: p50 %lld us, p99 %lld us, max %lld us\n", us.size(),
                     at(500), at(990), static_cast<long long>(us.back()));
    }
};

constexpr uint32_t kNoPictureMs = 8000;

}  // namespace

int main(int argc, char **argv) {
    const char *host = nullptr, *pinText = nullptr, *passwordFile = nullptr, *stepsText = nullptr;
    long port = 4790, seconds = 5;
    Timings timings;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (i + 1 >= argc) return usage("every option takes a value");
        const char *v = argv[++i];
        if (std::strcmp(a, "--host") == 0) host = v;
        else if (std::strcmp(a, "--port") == 0) port = std::strtol(v, nullptr, 10);
        else if (std::strcmp(a, "--pin") == 0) pinText = v;
        else if (std::strcmp(a, "--password-file") == 0) passwordFile = v;
        else if (std::strcmp(a, "--steps") == 0) stepsText = v;
        else if (std::strcmp(a, "--seconds") == 0) seconds = std::strtol(v, nullptr, 10);
        else if (std::strcmp(a, "--timings") == 0) timings.on = std::strcmp(v, "0") != 0;
        else return usage("unknown option");
    }
    if (host == nullptr || pinText == nullptr) return usage("--host and --pin are needed");
    if (port < 1 || port > 65535) return usage("--port is 1..65535");
    KavYdLinkOptions o{};
    if (!KavYdLink_parsePin(pinText, o.pin)) return usage("--pin is 64 hexadecimal digits");
    char password[256] = "";
    if (passwordFile != nullptr && !readPassword(passwordFile, password, sizeof password)) {
        return usage("the password file cannot be read");
    }
    KavYdSteps *steps = nullptr;
    if (stepsText != nullptr && (steps = KavYdSteps_create(stepsText)) == nullptr) return 64;
    o.host = host;
    o.port = static_cast<uint16_t>(port);
    o.password = password;
    o.viewer = "kav_yd_headless";
    o.input = true;
    o.shrink = 1;
    o.fps = 30;
    o.qp = 28;
    KavYdLink *link = KavYdLink_start(&o);
    kav_mem_secure_zero(password, sizeof password);
    if (link == nullptr) {
        KavYdSteps_destroy(steps);
        return usage("the link cannot be started");
    }
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    int32_t logicalW = 0, logicalH = 0;
    uint32_t welcomedAt = 0;
    int moves = 0;
    bool welcomed = false, showing = false, closed = false, done = false, noPicture = false;
    while (!done) {
        KavYdEvent e;
        while (KavYdLink_next(link, &e)) {
            printEvent(e);
            if (e.kind == KAV_YD_EV_WELCOME) {
                welcomed = true;
                welcomedAt = nowMs(start);
                const int32_t scale = e.scale > 0 ? e.scale : 1;
                logicalW = e.width / scale;
                logicalH = e.height / scale;
            } else if (e.kind == KAV_YD_EV_PICTURE) {
                showing = true;
                timings.time([&] { KavYdLink_ack(link); });
                if (timings.on) {
                    const int32_t x = (++moves & 1) != 0 ? logicalW / 3 : 2 * logicalW / 3;
                    timings.time([&] { KavYdLink_pointer(link, x, logicalH / 2); });
                }
            } else if (e.kind == KAV_YD_EV_CLOSED) {
                closed = true;
            }
            KavYdSteps_event(steps, &e, nowMs(start));
            KavYdEvent_free(&e);
        }
        if (steps != nullptr) {
            if (closed) done = true;
            if (welcomed && showing && !KavYdSteps_run(steps, link, nowMs(start), logicalW, logicalH)) done = true;
            // The steps run only while a picture shows: a box that never
            // streams would hold them for ever.
            if (!done && welcomed && !showing && nowMs(start) - welcomedAt >= kNoPictureMs) {
                std::printf("kav_yd_headless: no picture came %u s after the welcome\n", kNoPictureMs / 1000);
                std::fflush(stdout);
                noPicture = done = true;
            }
        } else if (closed || nowMs(start) >= static_cast<uint32_t>(seconds) * 1000u) {
            done = true;
        }
        if (!done) kav_sleepms(5);
    }
    KavYdLink_stop(link);
    timings.report();
    const int failures = steps != nullptr ? KavYdSteps_failures(steps) : (closed ? 1 : 0);
    KavYdSteps_destroy(steps);
    return failures > 0 || noPicture ? 2 : 0;
}
