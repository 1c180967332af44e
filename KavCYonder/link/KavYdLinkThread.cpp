// KavCYonder/link/KavYdLinkThread.cpp
// The link's thread: connect, handshake, hello, then frames into events.
#include "KavCYonder/link/KavYdLink_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/net/KavCSocketPlatform.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <cstring>

#ifndef _WIN32
#include <netinet/tcp.h>
#endif

namespace {

constexpr int kHandshakeSteps = 100;
constexpr int kHandshakeStepMs = 100;
constexpr int kWaitMs = 20;
// While the senders are busy (the pointer moves, keys go, pictures are
// acknowledged) the link thread looks for their frames every few
// milliseconds instead of being woken for each: waking a thread is a system
// call on the sender's side, and under load the scheduler can make it cost
// a millisecond and more.
constexpr int kBusyWaitMs = 2;
constexpr int64_t kBusyForUs = 250000;
constexpr int kWelcomeWaitLimit = 10000;
// A write that failed after this long met a box that had stopped reading
// (the channel gave up on it), not one that closed.
constexpr int64_t kStalledWriteUs = 1000000;

void ydText(char *dst, size_t cap, const char *src) {
    size_t n = src != nullptr ? strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n != 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// The result of a connect that the system finished: 0 or its error.
int ydSocketError(int fd) {
    int err = 0;
    kav_socklen_t len = sizeof(err);
    if (getsockopt(kav::net::native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0) return -1;
    return err;
}

void ydNoDelay(int fd) {
    int on = 1;
    setsockopt(kav::net::native(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof(on));
}

// A connect that never blocks for longer than a slice: stop is honoured
// within 100 ms however long the system would wait for an answer.
// 1 connected, 0 failed, -1 stopped.
int ydConnect(KavYdLink *link) {
    KavCSocket_t *s = link->sock;
    if (KavCSocket_init(s, link->host, link->opt.port, KAV_IP_ADDRESS_FAMILY_IPV4) != 0) return 0;
    link->sockFd.store(s->sockfd, std::memory_order_release);  // stop may cut it from now on
    if (KavCSocket_setNonBlocking(s, true) != 0) return 0;
    if (KavCSocket_connect(s) != 0) return 0;
    for (int waited = 0; waited < KAV_YD_CONNECT_TIMEOUT_MS; waited += KAV_YD_CONNECT_SLICE_MS) {
        if (link->stopping.load(std::memory_order_acquire)) return -1;
        const int seen = kav::net::pollOne(s->sockfd, true, KAV_YD_CONNECT_SLICE_MS);
        if (seen < 0) return 0;
        if (seen > 0) return ydSocketError(s->sockfd) == 0 ? 1 : 0;
    }
    return 0;
}

bool ydWrite(KavYdLink *link, const uint8_t *frame, size_t len) {
    return link->ops->send(link->channel, frame, len) == static_cast<int64_t>(len);
}

bool ydSendHello(KavYdLink *link) {
    KavCJsonValue_t *m = KavMwDp_new("hello");
    KavMwDp_setInt(m, "id", 0);
    KavMwDp_setInt(m, "version", 1);
    KavMwDp_setString(m, "viewer", link->viewer);
    KavMwDp_setBool(m, "input", link->opt.input);
    if (link->opt.ownPointer) KavMwDp_setBool(m, "pointer", false);
    KavMwDp_setString(m, "video", "h264");
    if (link->password[0] != '\0') KavMwDp_setString(m, "password", link->password);
    if (m == nullptr) return false;
    uint8_t *frame = nullptr;
    size_t len = 0;
    const int made = KavMwYd_frameJson(m, &frame, &len);
    // The password's node is wiped before the tree goes back to the heap.
    const KavCJsonValue_t *pw = KavCJson_getObjectItem(m, "password");
    if (KavCJson_isString(pw)) kav_mem_secure_zero(pw->as.string, strlen(pw->as.string));
    KavCJson_free(m);
    if (made != 0) return false;
    const bool sent = ydWrite(link, frame, len);
    kav_mem_secure_zero(frame, len);
    kav_mem_free(frame);
    return sent;
}

// The link thread's own acknowledgement of a picture it dropped, so the
// box's credit does not shrink for good.
void ydAckDropped(KavYdLink *link) {
    if (!link->welcomed.load(std::memory_order_acquire) || link->writeFailed) return;
    KavCJsonValue_t *m = KavMwDp_new("video.ack");
    KavMwDp_setInt(m, "credit", 1);
    m = ydComplete(m, {"credit"});
    if (m == nullptr) return;
    link->granted.fetch_add(1, std::memory_order_acq_rel);
    ydSend(link, m);
}

struct Pass {
    KavYdEvent pending;
    bool hasPending = false;
    bool alive = true;
    const char *reason = "the box closed the connection";
};

void ydBreach(Pass *pass) {
    pass->alive = false;
    pass->reason = "the box broke the protocol";
}

// Queues an event the box's message made; a box that floods the queue
// breaks the protocol.
void ydQueueOrEnd(KavYdLink *link, Pass *pass, const KavYdEvent *ev) {
    if (ydQueueEvent(link, ev) == YD_FLOODED) ydBreach(pass);
}

// Writes the frames the senders queued, oldest first. A write that failed
// after a long wait met a box that stopped reading (the channel gave up on
// it): the link ends. One that failed at once met a box that is gone; what
// it sent before it went (its last pictures, its last words) is already
// here and is still read before the link ends, and nothing more is written.
void ydWriteQueued(KavYdLink *link, Pass *pass) {
    YdOut *out = ydTakeOut(link);
    for (const YdOut *o = out; o != nullptr && pass->alive && !link->writeFailed; o = o->next) {
        const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
        if (ydWrite(link, o->frame, o->len)) continue;
        if (KavCMonotonicClock_elapsedUs(t0) >= kStalledWriteUs) {
            pass->alive = false;
            pass->reason = "the box stopped reading what the viewer sends";
        } else {
            link->writeFailed = true;
        }
    }
    ydOutFree(out);
}

// A picture is what a "video" announcement announced: the announcement
// spends a credit, and a picture that never reaches the main thread (its
// blob of another length or kind, another announcement first, no room)
// gives it back here. A blob nobody announced is not a picture: it costs
// nothing and is answered by nothing, or the box would gain a credit it
// never spent.
void ydDropPending(KavYdLink *link, Pass *pass) {
    const bool picture = pass->hasPending && pass->pending.kind == KAV_YD_EV_PICTURE;
    pass->hasPending = false;
    if (picture) ydAckDropped(link);
}

void ydHandleBlob(KavYdLink *link, Pass *pass, const KavMwYdIn *item) {
    const bool picture = item->opcode == KAV_MW_YD_BLOB_PICTURE;
    const bool matches = pass->hasPending && pass->pending.size == item->size &&
                         ((picture && pass->pending.kind == KAV_YD_EV_PICTURE) ||
                          (!picture && pass->pending.kind == KAV_YD_EV_SHOT));
    // A shot is taken only while one was asked for.
    const bool wanted = picture || link->shotsWanted.load(std::memory_order_acquire) > 0;
    if (!matches || !wanted || !ydQueueHasRoom(link, ydEventCost(&pass->pending))) {
        ydDropPending(link, pass);
        return;
    }
    KavYdEvent ev = pass->pending;
    ev.data = static_cast<uint8_t *>(kav_mem_alloc(item->size));
    if (ev.data == nullptr) {
        ydDropPending(link, pass);
        return;
    }
    memcpy(ev.data, item->data, item->size);
    ev.arrived = KavCMonotonicClock_now();
    const YdQueued q = ydQueueEvent(link, &ev);
    if (q == YD_QUEUED) {
        pass->hasPending = false;  // the main thread acknowledges it
        if (!picture) link->shotsWanted.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    kav_mem_free(ev.data);
    ydDropPending(link, pass);
    if (q == YD_FLOODED) ydBreach(pass);
}

// A "video" or "shot" announcement: the blob that follows is matched
// against it. An earlier one still waiting for its blob is dropped.
void ydAnnounce(KavYdLink *link, Pass *pass, const KavYdEvent &ev) {
    ydDropPending(link, pass);
    if (ev.kind == KAV_YD_EV_PICTURE) {
        // Credit the viewer gave: a picture beyond it is a breach, not a
        // reason to grow without bound.
        if (link->pictures >= link->granted.load(std::memory_order_acquire)) {
            ydBreach(pass);
            return;
        }
        ++link->pictures;
    }
    pass->pending = ev;
    pass->hasPending = true;
}

void ydHandle(KavYdLink *link, Pass *pass, const KavMwYdIn *item) {
    if (item->kind == KAV_MW_YD_KIND_BLOB) {
        ydHandleBlob(link, pass, item);
        return;
    }
    const KavCJsonValue_t *m = item->json;
    KavYdEvent ev;
    memset(&ev, 0, sizeof(ev));
    switch (item->index) {
    case KAV_MW_YD_WELCOME:
        ev.kind = KAV_YD_EV_WELCOME;
        ydText(ev.box, sizeof(ev.box), KavMwDp_string(m, "box", "?"));
        ev.width = static_cast<int32_t>(KavMwDp_int(m, "width", 0));
        ev.height = static_cast<int32_t>(KavMwDp_int(m, "height", 0));
        ev.scale = static_cast<int32_t>(KavMwDp_int(m, "scale", 1));
        ev.input = KavMwDp_bool(m, "input", false);
        ev.locked = KavMwDp_bool(m, "locked", false);
        // Welcomed before the event is seen: a main thread that answers the
        // welcome at once must find its first key taken.
        link->welcomed.store(true, std::memory_order_release);
        ydQueueOrEnd(link, pass, &ev);
        break;
    case KAV_MW_YD_STATE:
        ev.kind = KAV_YD_EV_STATE;
        ev.locked = KavMwDp_bool(m, "locked", false);
        ydQueueOrEnd(link, pass, &ev);
        break;
    case KAV_MW_YD_VIDEO:
    case KAV_MW_YD_SHOT:
        ev.kind = item->index == KAV_MW_YD_VIDEO ? KAV_YD_EV_PICTURE : KAV_YD_EV_SHOT;
        ev.key = KavMwDp_bool(m, "key", false);
        ev.width = static_cast<int32_t>(KavMwDp_int(m, "width", 0));
        ev.height = static_cast<int32_t>(KavMwDp_int(m, "height", 0));
        ev.size = static_cast<size_t>(KavMwDp_int(m, "bytes", 0));
        ydAnnounce(link, pass, ev);
        break;
    case KAV_MW_YD_ERROR: {
        const char *text = KavMwDp_string(m, "text", "");
        const char *code = KavMwDp_string(m, "code", "");
        ev.kind = KAV_YD_EV_ERROR;
        kav_snprintf(ev.text, sizeof(ev.text), "%s (%s)", text, code);
        ydText(ev.code, sizeof(ev.code), code);
        ydQueueOrEnd(link, pass, &ev);
        if (KavMwDp_bool(m, "fatal", false)) ydText(link->lastWords, sizeof(link->lastWords), text);
        break;
    }
    case KAV_MW_YD_BYE:
        pass->alive = false;
        pass->reason = "the box said bye";
        break;
    default:
        break;
    }
}

// What the link thread looks at before it waits: sequentially consistent,
// as the senders' and stop's marks are (see ydWakeRaise).
bool ydNotStopping(void *arg) { return !static_cast<KavYdLink *>(arg)->stopping.load(std::memory_order_seq_cst); }

bool ydNothingToWrite(void *arg) {
    return static_cast<KavYdLink *>(arg)->outCount.load(std::memory_order_seq_cst) == 0 && ydNotStopping(arg);
}

// Steps 1 to 9 of the thread; the reason of the end, or null when stop ended it.
const char *ydRun(KavYdLink *link, char *scratch, size_t scratchCap) {
    link->sock = KavCSocket_create(nullptr);
    if (link->sock == nullptr) return "no memory";
    const int connected = ydConnect(link);
    if (connected < 0) return nullptr;
    if (connected == 0) {
        kav_snprintf(scratch, scratchCap, "%s:%u does not answer (is mwremoted running there?)", link->host,
                     static_cast<unsigned>(link->opt.port));
        return scratch;
    }
    ydNoDelay(link->sock->sockfd);
    link->channel = link->ops != nullptr ? link->ops->create(link->sock, link->opt.pin) : nullptr;
    if (link->channel == nullptr) return "the TLS channel could not be made";
    for (int i = 0; i < kHandshakeSteps; ++i) {
        if (link->stopping.load(std::memory_order_acquire) || link->ops->isEstablished(link->channel)) break;
        link->ops->handshake(link->channel, kHandshakeStepMs);
        if (link->ops->isFailed(link->channel)) {
            return "the box is not the one pinned (the TLS handshake failed: check --pin)";
        }
    }
    if (!link->ops->isEstablished(link->channel)) {
        return link->stopping.load(std::memory_order_acquire) ? nullptr : "the TLS handshake did not finish";
    }
    if (!ydSendHello(link)) return "the hello could not be sent";

    Pass pass;
    memset(&pass.pending, 0, sizeof(pass.pending));
    const KavCMonotonicTick_t helloSent = KavCMonotonicClock_now();
    bool started = false;
    bool creditGiven = false;
    const int fd = link->sock->sockfd;
    while (pass.alive && !link->stopping.load(std::memory_order_acquire)) {
        // Wait for the box's bytes, a sender's frame or stop, whichever
        // comes first: the channel's own wait would hold off the senders.
        // Asking the channel without waiting drives it (its pending records
        // leave, bytes it holds count as ready).
        bool readNow = link->ops->isReadable(link->channel, 0) != 0;  // ready, or dead
        // Once the box is gone under a write, all it sent before is here:
        // the socket itself tells whether any is left (the channel may hold
        // half a record and say nothing is ready). Nothing left is the end.
        if (!readNow && link->writeFailed) {
            if (KavCSocket_isReadable(link->sock, 0) == 0) break;
            readNow = true;
        }
        if (!readNow) {
            const bool busy = KavCMonotonicClock_elapsedUs(link->lastPost.load(std::memory_order_relaxed)) < kBusyForUs;
            readNow = ydWakeWait(&link->wake, fd, busy ? kBusyWaitMs : kWaitMs, !busy, ydNothingToWrite, link);
        }
        bool ended = false;       // the box closed the channel or it failed
        bool noMemory = false;
        while (readNow) {
            size_t room = 0;
            uint8_t *dst = KavMwYdReader_space(&link->in, &room);
            if (dst == nullptr) {
                // Full of whole frames, or the frame in front cannot fit:
                // the frames below tell which.
                noMemory = true;
                break;
            }
            const int64_t n = link->ops->receive(link->channel, dst, room);
            if (n > 0) {
                KavMwYdReader_wrote(&link->in, static_cast<size_t>(n));
                if (static_cast<uint64_t>(n) < room) break;
                continue;
            }
            ended = n < 0 || link->ops->isPeerClosed(link->channel) || link->ops->isFailed(link->channel);
            break;
        }
        // Every whole frame already received is handled, also when the box
        // closed right behind it (a fatal error, then the close).
        for (;;) {
            KavMwYdIn item;
            const int r = KavMwYdReader_next(&link->in, &item);
            if (r == 0) break;
            if (r < 0) {
                ydBreach(&pass);
                break;
            }
            if (r == 1) ydHandle(link, &pass, &item);
            KavMwYdIn_done(&item);
            if (!pass.alive) break;
        }
        if (pass.alive && noMemory) {
            size_t room = 0;
            if (KavMwYdReader_space(&link->in, &room) == nullptr) {
                // The frame in front cannot fit the buffer: ending beats
                // spinning on a stream that can never advance.
                pass.alive = false;
                pass.reason = "no memory";
            }
        }
        if (ended) pass.alive = false;
        if (link->welcomed.load(std::memory_order_acquire) && !started && !link->writeFailed) {
            KavCJsonValue_t *m = KavMwDp_new("video.start");
            KavMwDp_setInt(m, "shrink", link->opt.shrink);
            KavMwDp_setInt(m, "fps", link->opt.fps);
            KavMwDp_setInt(m, "qp", link->opt.qp);
            KavMwDp_setInt(m, "credit", KAV_YD_FIRST_CREDIT);
            m = ydComplete(m, {"shrink", "fps", "qp", "credit"});
            if (m != nullptr && !creditGiven) {  // a failed send is tried again, its credit counted once
                link->granted.fetch_add(KAV_YD_FIRST_CREDIT, std::memory_order_acq_rel);
                creditGiven = true;
            }
            started = ydSend(link, m);
        }
        // The senders' frames, after video.start: the box takes input only
        // once it streams.
        if (pass.alive) ydWriteQueued(link, &pass);
        if (!link->welcomed.load(std::memory_order_acquire) &&
            KavCMonotonicClock_elapsedUs(helloSent) / 1000 > kWelcomeWaitLimit) {
            pass.reason = "the box did not answer the hello";
            break;
        }
    }
    if (link->stopping.load(std::memory_order_acquire)) return nullptr;
    return pass.reason;
}

// After stop: what the senders queued while the link still ran (the keys
// and buttons the capture let go) leaves first, then "bye" and close_notify.
// A channel that failed, that the box closed or whose write failed is offered
// nothing: its refusal would be the last thing the user reads, after the
// real reason.
// Stop cuts the socket when this takes longer than its budget.
void ydGoodbye(KavYdLink *link, bool running) {
    YdOut *out = ydTakeOut(link);
    void *ch = link->channel;
    const bool open = ch != nullptr && link->ops->isEstablished(ch) && !link->ops->isFailed(ch) &&
                      !link->ops->isPeerClosed(ch) && !link->writeFailed;
    bool sent = open;
    for (const YdOut *o = out; o != nullptr && running && sent; o = o->next) sent = ydWrite(link, o->frame, o->len);
    ydOutFree(out);
    if (sent) ydSend(link, KavMwDp_new("bye"));
    if (ch != nullptr) link->ops->close(ch);
}

}  // namespace

void *ydThread(void *arg) {
    KavYdLink *link = static_cast<KavYdLink *>(arg);
    char scratch[256];
    const char *reason = ydRun(link, scratch, sizeof(scratch));
    if (reason != nullptr && !link->stopping.load(std::memory_order_acquire)) {
        KavYdEvent ev;
        memset(&ev, 0, sizeof(ev));
        ev.kind = KAV_YD_EV_CLOSED;
        ydText(ev.text, sizeof(ev.text), link->lastWords[0] != '\0' ? link->lastWords : reason);
        ydQueue(link, &ev);
    }
    // The link is over; the channel stays as it is until stop, which says
    // goodbye through this thread so that it is never waited on.
    while (!link->stopping.load(std::memory_order_acquire)) ydWakeWait(&link->wake, -1, 1000, true, ydNotStopping, link);
    ydGoodbye(link, reason == nullptr);
    link->done->signal(link->done);
    return nullptr;
}

KavYdLink *_kav_yd_link_startWith(const KavYdLinkOptions *options, const KavYdChannelOps *ops) {
    if (options == nullptr || options->host == nullptr || options->host[0] == '\0' || options->port == 0) {
        return nullptr;
    }
    KavYdLink *link = _kav_yd_link_create(options, nullptr);
    if (link == nullptr) return nullptr;
    link->ops = ops;
    link->done = KavCEvent_create();
    link->closedItem = static_cast<YdItem *>(kav_mem_alloc(sizeof(YdItem)));
    if (link->done == nullptr || link->closedItem == nullptr || netutils_init() != 0) {
        _kav_yd_link_destroy(link);
        return nullptr;
    }
    link->netStarted = true;
    // Without a loopback socket the link still runs, its waits cut into
    // slices short enough for the senders.
    (void)ydWakeOpen(&link->wake);
    if (KavMwYdReader_init(&link->in, KAV_MW_DP_SIDE_SERVER) != 0) {
        KavMwYdReader_deinit(&link->in);
        ydWakeClose(&link->wake);
        netutils_cleanup();
        _kav_yd_link_destroy(link);
        return nullptr;
    }
    link->readerMade = true;
    link->thread = KavCThread_create(ydThread, link);
    if (link->thread == nullptr) {
        KavMwYdReader_deinit(&link->in);
        ydWakeClose(&link->wake);
        netutils_cleanup();
        _kav_yd_link_destroy(link);
        return nullptr;
    }
    return link;
}

KavYdLink *KavYdLink_start(const KavYdLinkOptions *options) { return _kav_yd_link_startWith(options, ydTlsChannelOps()); }

void KavYdLink_stop(KavYdLink *link) {
    if (link == nullptr) return;
    link->stopping.store(true, std::memory_order_seq_cst);  // seen by a link thread about to wait
    ydWakeRaise(&link->wake);
    if (link->thread != nullptr) {
        // The link thread writes the last frames, "bye" and close_notify.
        // A box that stopped reading would hold it in the channel's flush
        // for the channel's whole time-out: past the budget its socket is
        // cut, the write fails and the thread ends.
        if (!link->done->waitTimeout(link->done, KAV_YD_STOP_BUDGET_MS)) {
            ydSocketCut(link->sockFd.load(std::memory_order_acquire));
        }
        link->thread->join(link->thread);
        link->thread = nullptr;
    }
    if (link->channel != nullptr) {
        link->ops->destroy(link->channel);
        link->channel = nullptr;
    }
    if (link->sock != nullptr) {
        KavCSocket_close(link->sock);
        kav_obj_del(&link->sock->obj);
        link->sock = nullptr;
    }
    if (link->readerMade) KavMwYdReader_deinit(&link->in);
    // The wake socket goes before the socket library's last user does.
    ydWakeClose(&link->wake);
    if (link->netStarted) netutils_cleanup();
    _kav_yd_link_destroy(link);
}
