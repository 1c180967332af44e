// KavCYonder/link/KavYdLink_internal.h
#pragma once
#include "KavCYonder/link/KavYdLink.h"
#include "KavCYonder/link/KavYdWake.h"
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/net/KavCSocket.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>
#include <initializer_list>
#include <thread>

// The secure channel a link speaks over, as operations on an opaque channel:
// in the program the TLS 1.3 client channel whose configuration holds only
// the box's pin; tests put a plain channel here.
typedef struct KavYdChannelOps {
    // A client channel on the connected socket (borrowed), offering the
    // handshake; null when it cannot be made.
    void *(*create)(KavCSocket_t *socket, const uint8_t pin[32]);
    // KAV_OK established, KAV_TLS_HANDSHAKE_TIMEOUT not yet, anything else failed.
    int (*handshake)(void *channel, int timeoutMs);
    bool (*isEstablished)(void *channel);
    bool (*isFailed)(void *channel);
    bool (*isPeerClosed)(void *channel);
    int64_t (*send)(void *channel, const uint8_t *data, size_t len);  // len once flushed, or -1
    // Bytes copied; 0 when nothing is ready or the peer closed; -1 when dead.
    int64_t (*receive)(void *channel, uint8_t *buffer, size_t size);
    int (*isReadable)(void *channel, int timeoutMs);  // 1 ready, 0 not within the time, -1 dead
    void (*close)(void *channel);                     // close_notify, errors ignored
    void (*destroy)(void *channel);                   // null ignored
} KavYdChannelOps;

// The TLS channel's operations, or null in a build without it.
const KavYdChannelOps *ydTlsChannelOps(void);

// Where the link sends: a transport seam for threadless links (tests of the
// senders and of the test steps); a running link sends on its channel.
typedef struct KavYdTransport {
    bool (*send)(void *ctx, const uint8_t *data, size_t len);  // every byte or false
    void *ctx;
} KavYdTransport;

typedef struct YdItem {
    struct YdItem *next;
    KavYdEvent event;
} YdItem;

// A frame a sender handed to the link thread, which writes it between reads.
typedef struct YdOut {
    struct YdOut *next;
    uint8_t *frame;  // wiped when freed: keys are what the user types
    size_t len;
    bool pointer;    // a pointer move: a newer one replaces it while it is last and unwritten
} YdOut;

enum {
    // Bytes the events waiting for the main thread may hold, each counted as
    // its node and its data; beyond it a picture is dropped (and
    // acknowledged) rather than queued.
    KAV_YD_QUEUE_CAP = 256 * 1024 * 1024,
    // Events waiting for the main thread. Pictures are held to a few by the
    // credit and shots by the requests, and a STATE replaces the one still
    // waiting; a box that makes more (errors, welcomes) is flooding.
    KAV_YD_QUEUE_EVENTS_MAX = 256,
    // Frames waiting for the link thread: it writes them as soon as the box
    // takes bytes, so they pile up only while the box does not read.
    KAV_YD_SEND_QUEUE_MAX = 256,
    // What stop gives the link thread for the last frames, "bye" and
    // close_notify before it cuts a socket the box no longer reads.
    KAV_YD_STOP_BUDGET_MS = 1000,
    KAV_YD_CONNECT_TIMEOUT_MS = 10000,
    KAV_YD_CONNECT_SLICE_MS = 100,
    KAV_YD_FIRST_CREDIT = 4,
};

// The senders' lock. It guards a few pointer moves at a time, and a sender
// must never wait on the system for it: the program's mutex is a kernel
// object on Windows, a round trip through the system (and wine's server)
// on every lock. A holder that is descheduled costs the other side yields,
// never a sleep.
class YdSpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class YdSpinGuard {
public:
    explicit YdSpinGuard(YdSpinLock &l) : l_(l) { l_.lock(); }
    ~YdSpinGuard() { l_.unlock(); }
    YdSpinGuard(const YdSpinGuard &) = delete;
    YdSpinGuard &operator=(const YdSpinGuard &) = delete;

private:
    YdSpinLock &l_;
};

// What an event costs the queue: its node and its bytes.
inline uint64_t ydEventCost(const KavYdEvent *event) { return sizeof(YdItem) + static_cast<uint64_t>(event->size); }

struct KavYdLink {
    KavYdLinkOptions opt;  // host and viewer point into this record, password is null
    char host[64];
    char viewer[96];
    char password[256];  // wiped on stop
    char lastWords[256];
    KavCThread_t *thread;
    KavCMutex_t *lock;  // guards the events, their counts and the owner's wake-up
    YdItem *head;
    YdItem *tail;
    uint64_t queuedBytes;  // ydEventCost of every queued event
    uint32_t queuedCount;
    uint64_t queueCap;     // KAV_YD_QUEUE_CAP; tests lower it
    YdItem *stateItem;     // the STATE still waiting, which a newer one updates
    YdItem *closedItem;    // made at start: the end reaches the main thread even without memory
    void (*wakeFn)(void *ctx);
    void *wakeCtx;
    YdSpinLock outLock;    // guards the frames for the link thread
    YdOut *outHead;
    YdOut *outTail;
    std::atomic<int> outCount;  // written under outLock; read without it to decide on a wait
    YdWake wake;           // raised by the senders and by stop
    std::atomic<int64_t> lastPost;  // monotonic microseconds of the last frame a sender queued
    KavCEvent_t *done;     // signalled when the link thread has said goodbye
    std::atomic<int> sockFd;  // the TCP socket once made, for stop to cut; -1 before
    KavCSocket_t *sock;
    void *channel;
    const KavYdChannelOps *ops;
    KavMwYdReader in;
    bool readerMade;
    bool netStarted;
    KavYdTransport transport;
    // Shared with the main thread without the lock.
    std::atomic<bool> stopping;
    std::atomic<bool> welcomed;
    std::atomic<int64_t> granted;      // credit given to the box: video.start and every ack
    std::atomic<int32_t> shotsWanted;  // shots asked for and not yet received
    int64_t pictures;                  // link thread: pictures the box announced ("video")
    bool writeFailed;                  // link thread: a write failed at once; nothing more is written
};

// A link without a thread over the given transport: the options are copied
// and clamped as a started link's are. Null without memory or a mutex.
KavYdLink *_kav_yd_link_create(const KavYdLinkOptions *options, const KavYdTransport *transport);
// Frees the events, wipes the password and frees the link; null ignored.
void _kav_yd_link_destroy(KavYdLink *link);
// KavYdLink_start over the given channel operations.
KavYdLink *_kav_yd_link_startWith(const KavYdLinkOptions *options, const KavYdChannelOps *ops);

// The message when it holds every member given, else null (the message
// freed): a setter that had no memory cannot say so.
KavCJsonValue_t *ydComplete(KavCJsonValue_t *message, std::initializer_list<const char *> keys);
// Frames the message, sends it whole, wipes and frees the frame and frees the
// message; true when every byte went out. On the channel (the link thread)
// or the transport (a threadless link).
bool ydSend(KavYdLink *link, KavCJsonValue_t *message);

// What became of an event handed to ydQueueEvent.
typedef enum YdQueued {
    YD_QUEUED = 0,     // appended, or a waiting STATE updated
    YD_NO_ROOM = 1,    // a picture or shot beyond the byte cap: not queued
    YD_FLOODED = 2,    // beyond the cap or the count: the box is flooding
    YD_NO_MEMORY = 3,
} YdQueued;
// Appends a copy of the event (a STATE updates a STATE still waiting
// instead) and calls the owner's wake-up. The event's data stays the
// caller's unless the result is YD_QUEUED. CLOSED is always taken.
YdQueued ydQueueEvent(KavYdLink *link, const KavYdEvent *event);
inline bool ydQueue(KavYdLink *link, const KavYdEvent *event) { return ydQueueEvent(link, event) == YD_QUEUED; }
// Whether an event of this cost would fit the byte cap now.
bool ydQueueHasRoom(KavYdLink *link, uint64_t cost);
// The frames the senders queued, oldest first, for the caller to write and
// free; the queue is left empty.
YdOut *ydTakeOut(KavYdLink *link);
void ydOutFree(YdOut *out);  // the whole list; null ignored
void *ydThread(void *link);
