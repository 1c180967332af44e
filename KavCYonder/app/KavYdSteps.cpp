// KavCYonder/app/KavYdSteps.cpp
#include "KavCYonder/app/KavYdSteps.h"

#include "KavCYonder/link/KavYdKeys.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <cstring>

namespace {

// Cuts the --test text into steps, checks each prefix against this table, and then plays them one
// per call of KavYdSteps_run. Some steps finish at once, while a shot or a lag sample sets a
// waiting flag that holds back the following steps. KavYdSteps_event clears that flag when the
// matching link event arrives, and KavYdSteps_run clears it when the wait has lasted too long.
// Failures are counted and the script goes on, except that a closed link skips the steps that are
// left.
const char *const kinds[] = {"wait:", "at:", "click:", "down:", "up:", "wheel:", "key:", "shot:", "lag:", "keylag:"};

// Names held down at once in a chord. In "a+b+c+d+e+f" the first four are held, e is pressed and
// released, and f is not looked at.
constexpr int kHeldMax = 4;

// A space always ends a step, so an argument such as a shot's path cannot contain one.
bool ydIsSeparator(char c) { return c == ' ' || c == ';'; }

// An optional "-" and decimal digits; reading stops at the first other
// character; no digits give 0. Saturates at the int32 range instead of
// wrapping, so a huge number cannot turn into a negative one.
int32_t ydNumber(const char *s, const char **end) {
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits past the limit are still consumed, so *end lands behind the whole number: in
        // "99999999999,5" it points at the comma.
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
        ++s;
    }
    if (end != nullptr) *end = s;
    // Negated in 64 bits, so "-2147483648" comes out exactly.
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Only counts and reports; the script goes on, and the tick turns the count into the exit code.
void ydStepFailed(KavYdSteps *steps, const char *what, const char *why) {
    KavCLog(0, "dizureruz: --test: %s: %s\n", what, why);
    ++steps->failures;
}

// Drops the lag samples still to be sent but keeps lagCount, so the samples already answered are
// still reported.
void ydClearWaits(KavYdSteps *steps) {
    steps->waitShot = false;
    steps->lagWaiting = false;
    steps->lagLeft = 0;
}

// Presses the names from left to right and releases the held ones in reverse, as fingers would.
// The sleeps block the calling thread: a chord of three names takes about 80 ms.
void ydKeyChord(KavYdSteps *steps, KavYdLink *link, const char *step, const char *names) {
    int32_t held[kHeldMax];
    int heldCount = 0;
    const char *p = names;
    for (;;) {
        const char *plus = strchr(p, '+');
        const size_t len = plus != nullptr ? static_cast<size_t>(plus - p) : strlen(p);
        const int32_t code = KavYdKeys_fromName(p, len);
        if (code == 0) {
            // Keys already down are released before giving up, or the box would go on seeing them
            // held.
            for (int i = heldCount - 1; i >= 0; --i) KavYdLink_key(link, held[i], false);
            kav_sleepms(20);
            ydStepFailed(steps, step, "a key it does not know");
            return;
        }
        KavYdLink_key(link, code, true);
        kav_sleepms(20);
        if (plus != nullptr && heldCount < kHeldMax) {
            held[heldCount++] = code;
            p = plus + 1;
            continue;
        }
        // The last name, or the fifth when four are held: released at once.
        KavYdLink_key(link, code, false);
        break;
    }
    for (int i = heldCount - 1; i >= 0; --i) KavYdLink_key(link, held[i], false);
    kav_sleepms(20);
}

// mode 0 is a click, 1 a press and 2 a release. An unknown name sends nothing and counts as a
// failure.
void ydButton(KavYdSteps *steps, KavYdLink *link, const char *step, const char *name, int mode) {
    const int32_t code = KavYdKeys_buttonFromName(name);
    if (code == 0) {
        ydStepFailed(steps, step, "left, right or middle");
        return;
    }
    if (mode == 0) {  // click
        KavYdLink_button(link, code, true);
        kav_sleepms(60);
        KavYdLink_button(link, code, false);
    } else {
        KavYdLink_button(link, code, mode == 1);
    }
}

void ydDoStep(KavYdSteps *steps, KavYdLink *link, uint32_t now, const char *step) {
    const char *arg = strchr(step, ':') + 1;  // every step has its prefix's colon
    if (ydStarts(step, "wait:")) {
        // Added in 64 bits and then clamped, so a long wait cannot wrap round to an early tick. At
        // tick 1000, "wait:500" holds the next step until 1500, and a negative wait holds nothing.
        const int64_t until = static_cast<int64_t>(now) + ydNumber(arg, nullptr);
        steps->until = until < 0 ? 0 : (until > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(until));
    } else if (ydStarts(step, "at:")) {
        const char *end = nullptr;
        const int32_t x = ydNumber(arg, &end);
        // Without a comma y is 0, so "at:100" moves to 100,0.
        const int32_t y = *end == ',' ? ydNumber(end + 1, nullptr) : 0;
        KavYdLink_pointer(link, x, y);
    } else if (ydStarts(step, "click:")) {
        ydButton(steps, link, step, arg, 0);
    } else if (ydStarts(step, "down:")) {
        ydButton(steps, link, step, arg, 1);
    } else if (ydStarts(step, "up:")) {
        ydButton(steps, link, step, arg, 2);
    } else if (ydStarts(step, "wheel:")) {
        KavYdLink_wheel(link, ydNumber(arg, nullptr), false);
    } else if (ydStarts(step, "key:")) {
        ydKeyChord(steps, link, step, arg);
    } else if (ydStarts(step, "shot:")) {
        const char *comma = strchr(arg, ',');
        // "shot:a.png,2" gives the path "a.png" and shrink 2; without a comma shrink stays 1.
        size_t len = comma != nullptr ? static_cast<size_t>(comma - arg) : strlen(arg);
        int shrink = 1;
        if (len > sizeof(steps->shotPath) - 1) {
            len = sizeof(steps->shotPath) - 1;  // cut; its shrink is not read
        } else if (comma != nullptr) {
            shrink = ydNumber(comma + 1, nullptr);
        }
        memcpy(steps->shotPath, arg, len);
        steps->shotPath[len] = '\0';
        KavYdLink_shot(link, shrink);
        // From here KavYdSteps_run starts no other step until the shot event or the time limit.
        steps->waitShot = true;
        steps->waitStarted = now;
    } else {  // "lag:" or "keylag:"
        steps->lagByKey = ydStarts(step, "keylag:");
        const int32_t n = ydNumber(arg, nullptr);
        // A count of zero or less takes no samples and prints no report.
        steps->lagLeft = n > 0 ? n : 0;
        // The totals are shared by all lag steps, so each one starts from zero. lagFlip is not
        // reset: after an odd count the next measurement begins with the other position or key.
        steps->lagArriveUs = steps->lagQueueUs = steps->lagDecodeUs = 0;
        steps->lagSum = steps->lagMax = 0;
        steps->lagCount = 0;
        steps->lagWaiting = false;
    }
}

}  // namespace

// Null on either side gives false; an empty prefix matches any text.
bool ydStarts(const char *text, const char *prefix) {
    return text != nullptr && prefix != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Only prefixes are checked here; a wrong argument shows up when its step runs. Null or empty text
// gives a valid object with no steps.
KavYdSteps *KavYdSteps_create(const char *text) {
    KavYdSteps *steps = static_cast<KavYdSteps *>(kav_mem_alloc(sizeof(KavYdSteps)));
    if (steps == nullptr) return nullptr;
    memset(steps, 0, sizeof(*steps));
    steps->text = KavCString_dup(text != nullptr ? text : "");
    if (steps->text == nullptr) {
        kav_mem_free(steps);
        return nullptr;
    }
    char *p = steps->text;
    for (;;) {
        while (ydIsSeparator(*p)) ++p;
        if (*p == '\0') break;
        bool known = false;
        for (const char *k : kinds) known = known || ydStarts(p, k);
        if (!known || steps->count == KAV_YD_STEPS_MAX) {
            // The offending step to the end, from the caller's text (ours is cut).
            KavCLog(0, "dizureruz: --test: \"%s\" is not a step (or more than %d steps)\n",
                    text + (p - steps->text), static_cast<int>(KAV_YD_STEPS_MAX));
            KavYdSteps_destroy(steps);
            return nullptr;
        }
        // Points into the owned copy, where the separator behind the step becomes its NUL:
        // "wait:500;shot:a.png" yields two strings in one buffer.
        steps->step[steps->count++] = p;
        while (*p != '\0' && !ydIsSeparator(*p)) ++p;
        // Stops before the pointer moves beyond the closing NUL.
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return steps;
}

void KavYdSteps_destroy(KavYdSteps *steps) {
    if (steps == nullptr) return;
    // The step pointers lie inside text, so this one call frees them all.
    kav_mem_free(steps->text);
    kav_mem_free(steps);
}

int KavYdSteps_failures(const KavYdSteps *steps) { return steps != nullptr ? steps->failures : 0; }

// The order of the checks is the rule here: a pending wait first, then the next lag sample, the
// lag report, the wait time, and only then a new step. True means call again at the next tick.
bool KavYdSteps_run(KavYdSteps *steps, KavYdLink *link, uint32_t now, int32_t logicalW, int32_t logicalH) {
    if (steps == nullptr) return false;
    const char *last = steps->next > 0 ? steps->step[steps->next - 1] : "";
    if (steps->waitShot || steps->lagWaiting) {
        // Unsigned subtraction stays right when the tick counter wraps. The wait fails once more
        // than 8000 ms have passed.
        if (now - steps->waitStarted < KAV_YD_STEPS_SHOT_WAIT_MS + 1) return true;
        ydStepFailed(steps, last, steps->waitShot ? "no shot came" : "no picture came after the move");
        ydClearWaits(steps);
        return true;
    }
    if (steps->lagLeft > 0) {
        const int flip = steps->lagFlip;
        // Alternates so that each sample should change the picture: the pointer jumps between two
        // places, or a space is typed and then erased.
        steps->lagFlip ^= 1;
        if (steps->lagByKey) {
            const int32_t code = flip == 0 ? 57 : 14;  // SPACE, BACKSPACE
            KavYdLink_key(link, code, true);
            KavYdLink_key(link, code, false);
        } else {
            const int64_t w = logicalW;
            // With a width of 1920 the pointer goes to 640 and then to 1280; the 64-bit w keeps
            // the doubling from overflowing.
            KavYdLink_pointer(link, static_cast<int32_t>(flip == 0 ? w / 3 : 2 * w / 3), logicalH / 2);
        }
        steps->lagSent = now;
        steps->lagSentAt = KavCMonotonicClock_now();
        steps->waitStarted = now;
        --steps->lagLeft;
        steps->lagWaiting = true;
        return true;
    }
    if (steps->lagCount > 0) {
        const char *name = steps->lagByKey ? "keylag" : "lag";
        // Averages run over answered samples only, so one that timed out does not lower them.
        const int64_t n = steps->lagCount;
        KavCLog(2, "dizureruz: --test: %s: %d time(s), a picture after %u ms on average, %u ms at most\n", name,
                steps->lagCount, static_cast<unsigned>(steps->lagSum / static_cast<uint32_t>(n)),
                static_cast<unsigned>(steps->lagMax));
        KavCLog(2, "dizureruz: --test: %s split: sent -> the picture here %lld ms, waiting for the UI %lld, decode %lld (averages)\n",
                name, static_cast<long long>(steps->lagArriveUs / n / 1000),
                static_cast<long long>(steps->lagQueueUs / n / 1000), static_cast<long long>(steps->lagDecodeUs / n / 1000));
        // Zeroed so that the report is printed once.
        steps->lagCount = 0;
    }
    if (now < steps->until) return true;
    if (steps->next >= steps->count) return false;
    // next moves on before the step runs, which is why step[next - 1] names the step being waited
    // for.
    const char *step = steps->step[steps->next++];
    KavCLog(2, "dizureruz: --test: %s\n", step);
    ydDoStep(steps, link, now, step);
    return true;
}

void KavYdSteps_event(KavYdSteps *steps, const KavYdEvent *event, uint32_t) {
    if (steps == nullptr || event == nullptr) return;
    switch (event->kind) {
    case KAV_YD_EV_PICTURE:
        // The first picture after the input ends the sample, whatever caused it.
        if (steps->lagWaiting) {
            steps->lagWaiting = false;
            // Both ends on the monotonic clock, read once here: the GUI tick
            // stands still while the loop is busy, which would make a late
            // picture look instant, and the split below must add up to the
            // same span.
            const KavCMonotonicTick_t at = KavCMonotonicClock_now();
            const int64_t us = KavCMonotonicClock_diffUs(steps->lagSentAt, at);
            const int64_t ms = us <= 0 ? 0 : us / 1000;
            const uint32_t ms32 = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
            steps->lagSum = UINT32_MAX - steps->lagSum < ms32 ? UINT32_MAX : steps->lagSum + ms32;
            if (ms32 > steps->lagMax) steps->lagMax = ms32;
            ++steps->lagCount;
            // The three parts add up to the whole span. Sent at 0, arrived at 30 ms, taken at 42
            // ms with 8 ms of decoding: 30 arriving, 4 waiting, 8 decoding.
            steps->lagArriveUs += KavCMonotonicClock_diffUs(steps->lagSentAt, event->arrived);
            steps->lagQueueUs += KavCMonotonicClock_diffUs(event->arrived, at) - event->decodeUs;
            steps->lagDecodeUs += event->decodeUs;
        }
        break;
    case KAV_YD_EV_SHOT:
        // A shot that comes after its time limit finds the flag cleared and is not written.
        if (steps->waitShot) {
            steps->waitShot = false;
            const bool written = event->data != nullptr && event->size > 0 && event->size <= INT32_MAX &&
                                 KavCFileStream_writeFile(steps->shotPath, event->data,
                                                          static_cast<int32_t>(event->size)) == KAV_OK;
            if (!written) {
                ydStepFailed(steps, steps->shotPath, "the shot could not be written");
            } else {
                KavCLog(2, "dizureruz: --test: shot %dx%d, %lu bytes of PNG -> %s\n", event->width, event->height,
                        static_cast<unsigned long>(event->size), steps->shotPath);
            }
        }
        break;
    case KAV_YD_EV_CLOSED:
        ydStepFailed(steps, "the link", event->text);
        // Skips the remaining steps, so KavYdSteps_run ends after any lag report and any wait time
        // still running.
        steps->next = steps->count;
        ydClearWaits(steps);
        break;
    default:
        break;
    }
}
