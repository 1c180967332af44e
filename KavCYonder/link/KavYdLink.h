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
// Ends and frees the link: joins the thread, says "bye", closes the channel
// and the socket, frees the events and wipes the password; null ignored.
void KavYdLink_stop(KavYdLink *link);

// Moves the oldest event into `event` (its data then belongs to the caller);
// false when there is none or the link is null.
bool KavYdLink_next(KavYdLink *link, KavYdEvent *event);
void KavYdEvent_free(KavYdEvent *event);  // frees data, clears data and size; null ignored

// True when the text is exactly 64 hexadecimal digits (either case), decoded
// into pin; false for null or any other text.
bool KavYdLink_parsePin(const char *text, uint8_t pin[32]);

// Senders, main thread only. Each message goes out only while the box has
// welcomed the viewer and the link is not stopping; otherwise it is dropped.
void KavYdLink_shot(KavYdLink *link, int shrink);          // outside 1..4 asks for 1
void KavYdLink_ack(KavYdLink *link);                       // one picture taken
void KavYdLink_pointer(KavYdLink *link, int32_t x, int32_t y);  // each clamped to 0..32767
void KavYdLink_button(KavYdLink *link, int32_t code, bool pressed);
void KavYdLink_wheel(KavYdLink *link, int32_t clicks, bool horizontal);  // clamped to -100..100; 0 sends nothing
void KavYdLink_key(KavYdLink *link, int32_t code, bool pressed);         // only 1..767
void KavYdLink_secure(KavYdLink *link);
