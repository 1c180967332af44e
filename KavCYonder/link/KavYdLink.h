// KavCYonder/link/KavYdLink.h
#pragma once
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <cstddef>
#include <cstdint>

// One connection to a box. The link's own thread reads the box's frames and
// turns them into events that the main thread takes with KavYdLink_next; the
// main thread sends input through the senders once the box welcomed it.

typedef struct KavYdLinkOptions {
    const char *host;      // the box's IPv4 address as text
    uint16_t port;
    uint8_t pin[32];       // SHA-256 of the box's SubjectPublicKeyInfo
    const char *password;  // the box's remote password, or empty
    const char *viewer;    // the viewer's name in the hello
    bool input;            // the viewer means to send input
    bool ownPointer;       // the box leaves its pointer out of the pictures
    int shrink;            // 1..4
    int fps;               // 1..60
    int qp;                // 10..51
} KavYdLinkOptions;

typedef enum KavYdEventKind_t {
    KAV_YD_EV_WELCOME = 1,
    KAV_YD_EV_PICTURE = 2,
    KAV_YD_EV_STATE = 3,
    KAV_YD_EV_ERROR = 4,
    KAV_YD_EV_CLOSED = 5,
    KAV_YD_EV_SHOT = 6,
} KavYdEventKind_t;

typedef struct KavYdEvent {
    KavYdEventKind_t kind;
    char box[96];    // WELCOME: the box's name
    char text[256];  // ERROR: "text (code)"; CLOSED: why the link ended
    char code[24];   // ERROR: the box's code
    int32_t width, height;  // WELCOME: the box's screen; PICTURE, SHOT: the picture
    int32_t scale;          // WELCOME
    bool input, locked;     // WELCOME; STATE: locked
    bool key;               // PICTURE: a key picture
    uint8_t *data;          // PICTURE: one H.264 access unit; SHOT: the PNG file
    size_t size;
    KavCMonotonicTick_t arrived;  // when the blob was taken from the stream
    int64_t decodeUs;             // filled by the main thread
} KavYdEvent;

typedef struct KavYdLink KavYdLink;

// A new link with its thread running, or null when the options lack a host
// or a port, or memory, the mutex, the socket library, the reader or the
// thread cannot be had. The options are copied.
KavYdLink *KavYdLink_start(const KavYdLinkOptions *options);
// Ends and frees the link: the link thread writes what the senders queued,
// says "bye" and closes the channel (close_notify) within about a second,
// after which a box that no longer reads has its socket cut; then the
// thread is joined, the socket closed, the events freed and the password
// wiped. Null ignored.
void KavYdLink_stop(KavYdLink *link);

// The owner's wake-up: called on the link thread each time an event is
// queued (or a waiting STATE is updated), so that a loop asleep until its
// next timer takes the event at once. Thread-safe: it may be set, changed
// or cleared (null) at any time while the link runs, and once this returns
// the previous one is no longer called. It runs under the link's event
// lock, so it must only signal (kav_video_wake and the like), never stop
// the link. Events queued before it is set do not call it.
void KavYdLink_setWake(KavYdLink *link, void (*wake)(void *ctx), void *ctx);

// Moves the oldest event into `event` (its data then belongs to the caller);
// false when there is none or the link is null.
bool KavYdLink_next(KavYdLink *link, KavYdEvent *event);
void KavYdEvent_free(KavYdEvent *event);  // frees data, clears data and size; null ignored

// True when the text is exactly 64 hexadecimal digits (either case), decoded
// into pin; false for null or any other text.
bool KavYdLink_parsePin(const char *text, uint8_t pin[32]);

// Senders, main thread only. Each message is taken only while the box has
// welcomed the viewer and the link is not stopping; otherwise it is dropped.
// A sender never waits on the connection: it queues the frame (at most 256
// waiting; a pointer move replaces a pointer move still waiting behind the
// others) and the link thread writes it between reads. A box that stops
// reading ends the link once the channel gives up on it.
void KavYdLink_shot(KavYdLink *link, int shrink);          // outside 1..4 asks for 1
void KavYdLink_ack(KavYdLink *link);                       // one picture taken
void KavYdLink_pointer(KavYdLink *link, int32_t x, int32_t y);  // each clamped to 0..32767
void KavYdLink_button(KavYdLink *link, int32_t code, bool pressed);
void KavYdLink_wheel(KavYdLink *link, int32_t clicks, bool horizontal);  // clamped to -100..100; 0 sends nothing
void KavYdLink_key(KavYdLink *link, int32_t code, bool pressed);         // only 1..767
void KavYdLink_secure(KavYdLink *link);
