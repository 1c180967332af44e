// KavCYonder/app/KavYdSteps.h
#pragma once
#include "KavCYonder/link/KavYdLink.h"

#include <cstdint>

// The scripted test steps of --test: waits, pointer moves, clicks, wheel
// turns, key chords, screenshots and latency measurements, run one at a time
// by the viewer's tick. Reports go to the console log (2 progress, 0
// failures). Main thread only.

enum { KAV_YD_STEPS_MAX = 128, KAV_YD_STEPS_SHOT_WAIT_MS = 8000 };

typedef struct KavYdSteps {
    char *text;                      // owned copy of the --test text, cut in place
    char *step[KAV_YD_STEPS_MAX];
    int count, next;
    uint32_t until;                  // GUI tick before which no step runs
    bool waitShot;
    char shotPath[256];
    int lagLeft;
    bool lagByKey;
    bool lagWaiting;
    uint32_t lagSent;                // GUI tick of the last move or key
    KavCMonotonicTick_t lagSentAt;   // the same moment on the monotonic clock, which times it
    int64_t lagArriveUs, lagQueueUs, lagDecodeUs;
    uint32_t lagSum, lagMax;         // send to picture in ms, on the monotonic clock
    int lagCount;
    int lagFlip;
    uint32_t waitStarted;
    int failures;
} KavYdSteps;

// Null (message printed) when a step has no known prefix, there are more than
// 128 steps, or memory runs out.
KavYdSteps *KavYdSteps_create(const char *text);
void KavYdSteps_destroy(KavYdSteps *steps);  // null ignored
int KavYdSteps_failures(const KavYdSteps *steps);
// Does the next due thing; false once every step ran and nothing is awaited.
bool KavYdSteps_run(KavYdSteps *steps, KavYdLink *link, uint32_t now, int32_t logicalW, int32_t logicalH);
// Takes a link event. A lag measurement's times come from the monotonic
// clock, not `now` (the GUI tick, which a busy loop holds still).
void KavYdSteps_event(KavYdSteps *steps, const KavYdEvent *event, uint32_t now);

bool ydStarts(const char *text, const char *prefix);
