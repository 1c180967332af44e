// KavCYonder/app/KavYdApp.h
#pragma once
#include "KavCYonder/app/KavYdInputSink.h"
#include "KavCYonder/app/KavYdSteps.h"
#include "KavCYonder/link/KavYdBoxes.h"
#include "KavCYonder/link/KavYdBoxesSaver.h"
#include "KavCYonder/link/KavYdLink.h"
#include "kavCCoreLib/debugger/KavCLogger.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstdint>

enum : uint32_t {
    KAV_YD_SLOW_STEP_US = 50000,  // a loop step moving the pointer longer than this is kept with its time
    KAV_YD_SLOW_STEPS_KEPT = 64,
};

// The viewer's one state record: the main function zeroes and fills it, and
// every GUI callback, the tick and the input sinks get it as user data.
// Main thread only; the link thread never sees it.
typedef struct YdApp {
    KavCLogger_t *logger;
    // What the window part made, for its release on every way out.
    bool videoUp;             // kav_video_init succeeded: the window and its device are there
    void *drawBuf;            // the display's draw buffer
    KavCGuiDisp_t *disp;      // the display registered on it
    KavYdLink *link;          // the running link, or null
    KavYdLinkOptions opt;     // the settings of the current or next connection
    KavYdInputSink sink;      // user = this record
    bool inputAttached;       // the window's input capture is attached
    KavCGuiObject_t *view;    // the video view
    KavCGuiObject_t *status;  // the status label centred on the screen
    KavCGuiGroup_t *group;    // the connect pane's focus group
    KavCGuiObject_t *pane;
    KavCGuiObject_t *boxList;
    KavCGuiObject_t *hostField;
    KavCGuiObject_t *pinField;
    KavCGuiObject_t *passwordField;
    KavCGuiObject_t *paneStatus;
    KavYdBoxes boxes;
    char boxesPath[1024];     // empty: the boxes are neither loaded nor saved
    // Writes the list off this thread (which the keyboard hook waits on);
    // null: written here.
    KavYdBoxesSaver *boxesSaver;
    char pinHex[65];          // the current connection's pin, 64 hex digits
    char password[256];       // from the password file; wiped at the end
    // The box the command line named (address, port and decoded pin), the
    // only one the password file's password is sent to; no host: none.
    char passwordHost[64];
    uint16_t passwordPort;
    uint8_t passwordPin[32];
    bool endedLink;           // the link closed: the connect screen is due
    bool askPassword;         // the box refused the password
    char endedWhy[320];       // the connect screen's message after a closed link
    char host[64];            // the current connection's host
    char box[96];             // the box's name from its welcome; empty before
    int32_t screenW, screenH;           // the display size last laid out
    int32_t boxW, boxH, boxScale;       // the box's screen and scale; 0 until welcomed
    int32_t pictureW, pictureH;         // the last picture announced
    bool input;               // input goes to the box in this connection
    bool locked;              // the box's session is locked
    bool showing;             // a picture has shown in this connection
    bool closed;              // this connection's link has closed
    int32_t lastX, lastY;     // the last pointer position sent, -1 when none
    uint32_t pictures;        // pictures handed to the view over the whole run
    KavYdSteps *steps;        // the test steps, or null
    KavCGuiObject_t *bar;
    KavCGuiObject_t *barLabel;
    KavCGuiObject_t *barSecure;
    bool barShown;
    bool overBar;             // the pointer is over the showing bar
    int32_t ptrX, ptrY;       // the pointer's last window position
    bool atTop;               // the pointer rests at the top edge, since topSince
    uint32_t topSince;        // GUI tick when the pointer reached the top edge
    uint8_t boxButtons;       // bit (code - 272): a press of that button was sent
    int pendingCommand;       // a KavYdCommand_t for the next tick, 0 for none
    // GUI tick at this connection's welcome (boxScale is 0 before it): a
    // scripted run whose box welcomes but never shows a picture must end.
    uint32_t welcomedAt;
    // The loop steps that carried a pointer move while a picture was on the
    // screen, the longest of them, and the longest hand-over of a move to the
    // link: a window that waits on the box while the mouse moves shows here
    // (reported at the end of a scripted run).
    bool pointerMoved;
    // The loop steps that took a box's welcome (which remembers the box),
    // and the longest of them: a step that waits on the disk shows here.
    bool welcomeTaken;
    uint32_t welcomeSteps;
    int64_t welcomeStepMaxUs;
    uint32_t pointerSteps;
    int64_t pointerStepMaxUs;
    int64_t pointerSendMaxUs;
    // Each of those steps above KAV_YD_SLOW_STEP_US (the first
    // KAV_YD_SLOW_STEPS_KEPT): when it began on the monotonic clock and how
    // long it took, so that a check can set them beside the machine's own
    // stalls over the same time.
    uint32_t slowSteps;
    struct {
        int64_t atUs, us;
    } slowStep[KAV_YD_SLOW_STEPS_KEPT];
} YdApp;

// A GUI size given in 1/160 inch, on the default display: (n x dpi + 80) / 160,
// at least 1.
int32_t ydDpx(int32_t n);
// The same at a given dots per inch.
int32_t ydDpxAt(int32_t n, uint32_t dpi);
