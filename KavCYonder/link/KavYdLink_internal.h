// KavCYonder/link/KavYdLink_internal.h
#pragma once
#include "KavCYonder/link/KavYdLink.h"
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/net/KavCSocket.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>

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

enum {
    // Bytes of pictures and shots waiting for the main thread; beyond it a
    // picture is dropped (and acknowledged) rather than queued.
    KAV_YD_QUEUE_CAP = 256 * 1024 * 1024,
    KAV_YD_CONNECT_TIMEOUT_MS = 10000,
    KAV_YD_CONNECT_SLICE_MS = 100,
    KAV_YD_FIRST_CREDIT = 4,
};

struct KavYdLink {
    KavYdLinkOptions opt;  // host and viewer point into this record, password is null
    char host[64];
    char viewer[96];
    char password[256];  // wiped on stop
    char lastWords[256];
    KavCThread_t *thread;
    KavCMutex_t *lock;  // guards head, tail and queuedBytes
    YdItem *head;
    YdItem *tail;
    uint64_t queuedBytes;
    uint64_t queueCap;  // KAV_YD_QUEUE_CAP; under the lock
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
    int64_t pictures;                  // link thread: picture blobs received
};

// A link without a thread over the given transport: the options are copied
// and clamped as a started link's are. Null without memory or a mutex.
KavYdLink *_kav_yd_link_create(const KavYdLinkOptions *options, const KavYdTransport *transport);
// Frees the events, wipes the password and frees the link; null ignored.
void _kav_yd_link_destroy(KavYdLink *link);
// KavYdLink_start over the given channel operations.
KavYdLink *_kav_yd_link_startWith(const KavYdLinkOptions *options, const KavYdChannelOps *ops);

// Frames the message, sends it whole, wipes and frees the frame and frees the
// message; true when every byte went out.
bool ydSend(KavYdLink *link, KavCJsonValue_t *message);
// Appends a copy of the event; false without memory (the event's data is
// then still the caller's).
bool ydQueue(KavYdLink *link, const KavYdEvent *event);
void *ydThread(void *link);
