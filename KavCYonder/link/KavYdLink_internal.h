// KavCYonder/link/KavYdLink_internal.h
#pragma once
#include "KavCYonder/link/KavYdLink.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>

// The byte stream under a link. In the program it is the TLS client channel;
// tests put a recorder or a socket pair here.
typedef struct KavYdTransport {
    // Sends every byte or fails; must be safe to call from the main thread
    // while the link thread receives.
    bool (*send)(void *ctx, const uint8_t *data, size_t len);
    void *ctx;
} KavYdTransport;

typedef struct YdItem {
    struct YdItem *next;
    KavYdEvent event;
} YdItem;

struct KavYdLink {
    KavYdLinkOptions opt;  // host and viewer point into this record, password is null
    char host[64];
    char viewer[96];
    char password[256];  // wiped on stop
    char lastWords[256];
    KavCMutex_t *lock;   // guards head and tail
    YdItem *head;
    YdItem *tail;
    KavYdTransport transport;
    // Written by one thread, read by the other without the lock.
    std::atomic<bool> stopping;
    std::atomic<bool> welcomed;
};

// A link without a thread over the given transport: the options are copied
// and clamped as a started link's are. Null without memory or a mutex.
KavYdLink *_kav_yd_link_create(const KavYdLinkOptions *options, const KavYdTransport *transport);
// Frees the events, wipes the password and frees the link; null ignored.
void _kav_yd_link_destroy(KavYdLink *link);

// Frames the message, sends it whole, wipes and frees the frame and frees the
// message; true when every byte went out.
bool ydSend(KavYdLink *link, KavCJsonValue_t *message);
// Appends a copy of the event; false without memory (the event's data is
// then still the caller's).
bool ydQueue(KavYdLink *link, const KavYdEvent *event);
