// KavCYonder/link/KavYdLink.cpp
#include "KavCYonder/link/KavYdLink.h"

#include "KavCYonder/link/KavYdLink_internal.h"
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "kavCCoreLib/debugger/KavCLog.h"

namespace {

// Builds and frees a link and holds what its two threads exchange. Outgoing messages are framed by
// ydPost onto a spin-locked list that ydTakeOut empties in one step; incoming events go through
// ydQueueEvent onto a mutex-guarded list that KavYdLink_next drains. A link made with a transport
// has no outgoing list to wait for: its senders write directly. Credit and shot counters are
// raised before their message leaves and lowered again when it is refused.
void ydCopyText(char *dst, size_t cap, const char *src) {
    size_t n = src != nullptr ? strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n != 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

int32_t ydClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A null link answers false, which is how the senders come to accept one.
bool ydMaySend(const KavYdLink *link) {
    return link != nullptr && link->welcomed.load(std::memory_order_acquire) &&
           !link->stopping.load(std::memory_order_acquire);
}

// Hands a message to the box: sent at once over a threadless link's
// transport, else framed and queued for the link thread, which writes it
// between reads. Dropped before the welcome, while stopping and when the
// queue is full (only a box that stopped reading lets it fill, and the link
// ends over that soon). True when taken.
bool ydPost(KavYdLink *link, KavCJsonValue_t *message, bool pointer) {
    // The message is consumed on every path through this function, so callers must not touch it
    // afterwards.
    if (message == nullptr || !ydMaySend(link)) {
        KavCJson_free(message);
        return false;
    }
    if (link->transport.send != nullptr) return ydSend(link, message);
    uint8_t *frame = nullptr;
    size_t len = 0;
    const int made = KavMwYd_frameJson(message, &frame, &len);
    KavCJson_free(message);
    if (made != 0) return false;
    auto *out = static_cast<YdOut *>(kav_mem_alloc(sizeof(YdOut)));
    if (out == nullptr) {
        // The frame may carry typed keys, so its bytes are cleared before the heap gets them back.
        kav_mem_secure_zero(frame, len);
        kav_mem_free(frame);
        return false;
    }
    out->next = nullptr;
    out->frame = frame;
    out->len = len;
    out->pointer = pointer;
    bool taken = true;
    {
        YdSpinGuard guard(link->outLock);
        // With move A at the tail and move B arriving, A's entry keeps its place and takes B's
        // frame, while out leaves with A's. This needs no free slot, so it also works on a full
        // queue. With a button at the tail, B is appended instead, and the button still acts where
        // the pointer stood before.
        if (pointer && link->outTail != nullptr && link->outTail->pointer) {
            // Only the newest position matters, and only while nothing else
            // (a button, a key) waits behind the older one.
            YdOut *last = link->outTail;
            std::swap(last->frame, out->frame);
            std::swap(last->len, out->len);
        } else if (link->outCount.load(std::memory_order_relaxed) >= KAV_YD_SEND_QUEUE_MAX) {
            taken = false;
        } else {
            if (link->outTail != nullptr) {
                link->outTail->next = out;
            } else {
                link->outHead = out;
            }
            link->outTail = out;
            link->outCount.fetch_add(1, std::memory_order_seq_cst);  // what the waiting link thread looks at
            out = nullptr;
        }
    }
    // Done after the spin lock is released, so the other thread does not spin through the wiping
    // and freeing. When the frame was appended, out is null here.
    ydOutFree(out);  // the replaced move, or the frame that did not fit
    if (taken) {
        // Stamped before the wake-up, because the link thread picks its short wait by the age of
        // this value.
        link->lastPost.store(KavCMonotonicClock_now(), std::memory_order_relaxed);
        ydWakeRaise(&link->wake);
    }
    return taken;
}

}  // namespace

// The message when it holds every member given, else null (freed): the
// setters cannot report a member they had no memory for, and a message
// without it would say something else (a vertical wheel turn, a shot at
// another size) or be refused by the box with its credit counted.
KavCJsonValue_t *ydComplete(KavCJsonValue_t *message, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        if (!KavMwDp_has(message, key)) {
            KavCJson_free(message);
            return nullptr;
        }
    }
    return message;
}

KavYdLink *_kav_yd_link_create(const KavYdLinkOptions *options, const KavYdTransport *transport) {
    if (options == nullptr) return nullptr;
    void *mem = kav_mem_alloc(sizeof(KavYdLink));
    if (mem == nullptr) return nullptr;
    // Members not set below have to start as null or zero, since _kav_yd_link_destroy tests them
    // when creation stops halfway.
    memset(mem, 0, sizeof(KavYdLink));
    KavYdLink *link = new (mem) KavYdLink();
    link->stopping.store(false);
    link->welcomed.store(false);
    link->sockFd.store(-1);
    link->outCount.store(0);
    link->lastPost.store(KavCMonotonicClock_now() - 1000000);  // no sender yet
    // Zero would be a valid descriptor, and ydWakeClose also runs on links whose wake was never
    // opened.
    link->wake.fd = -1;
    link->wake.raised.store(false);
    link->wake.waiting.store(false);
    link->granted.store(0);
    link->queueCap = KAV_YD_QUEUE_CAP;
    link->shotsWanted.store(0);
    link->opt = *options;
    ydCopyText(link->host, sizeof(link->host), options->host);
    link->opt.host = link->host;
    ydCopyText(link->viewer, sizeof(link->viewer),
               options->viewer != nullptr && options->viewer[0] != '\0' ? options->viewer : "KavCYonder");
    link->opt.viewer = link->viewer;
    if (options->password != nullptr) ydCopyText(link->password, sizeof(link->password), options->password);
    link->opt.password = nullptr;
    // A value out of range is replaced by the default, not moved to the nearest limit: shrink 9
    // becomes 2, not 4.
    if (link->opt.shrink < 1 || link->opt.shrink > 4) link->opt.shrink = 2;
    if (link->opt.fps < 1 || link->opt.fps > 60) link->opt.fps = 30;
    if (link->opt.qp < 10 || link->opt.qp > 51) link->opt.qp = 28;
    if (transport != nullptr) link->transport = *transport;
    link->lock = KavCMutex_create();
    if (link->lock == nullptr) {
        _kav_yd_link_destroy(link);
        return nullptr;
    }
    return link;
}

// Call it only when no thread uses the link any more. It copes with a half-built link, but the
// channel, the socket and the reader are not released here; KavYdLink_stop does that first.
void _kav_yd_link_destroy(KavYdLink *link) {
    if (link == nullptr) return;
    // Draining goes through KavYdLink_next, which takes the lock, so it is skipped when the mutex
    // could not be made; no event can have been queued then.
    if (link->lock != nullptr) {
        KavYdEvent ev;
        while (KavYdLink_next(link, &ev)) KavYdEvent_free(&ev);
        link->lock->destroy(link->lock);
    }
    ydOutFree(ydTakeOut(link));
    kav_mem_free(link->closedItem);
    if (link->done != nullptr) link->done->destroy(link->done);
    ydWakeClose(&link->wake);
    kav_mem_secure_zero(link->password, sizeof(link->password));
    link->~KavYdLink();
    kav_mem_free(link);
}

// Writes on the calling thread and may wait there, so on a link with a channel it belongs to the
// link thread alone; senders go through ydPost. The message is consumed whatever the result.
bool ydSend(KavYdLink *link, KavCJsonValue_t *message) {
    if (message == nullptr) return false;
    uint8_t *frame = nullptr;
    size_t len = 0;
    const int made = KavMwYd_frameJson(message, &frame, &len);
    KavCJson_free(message);
    if (made != 0) return false;
    bool sent = false;
    if (link != nullptr && link->channel != nullptr && link->ops != nullptr) {
        // A partial write counts as failure, because the box would be left with half a frame.
        sent = link->ops->send(link->channel, frame, len) == static_cast<int64_t>(len);
    } else if (link != nullptr && link->transport.send != nullptr) {
        sent = link->transport.send(link->transport.ctx, frame, len);
    }
    kav_mem_secure_zero(frame, len);  // a hello's frame holds the password
    kav_mem_free(frame);
    return sent;
}

// Asked before a blob is copied, to spare an allocation that would be thrown away. The answer
// stays true for the link thread, since the main thread only removes events. With a cap of 100 and
// 90 queued, a cost of 10 fits and 11 does not.
bool ydQueueHasRoom(KavYdLink *link, uint64_t cost) {
    kav::MutexGuard guard(link->lock);
    // cost first: with a cap below the cost, cap - cost would wrap.
    return cost <= link->queueCap && link->queuedBytes <= link->queueCap - cost;
}

// Copies the event but not its data: after YD_QUEUED the data belongs to the queue, after any
// other result still to the caller. The limits are checked under a first lock and the item linked
// under a second, so the allocation happens between them, unlocked.
YdQueued ydQueueEvent(KavYdLink *link, const KavYdEvent *event) {
    if (link == nullptr || event == nullptr) return YD_NO_MEMORY;
    const bool closing = event->kind == KAV_YD_EV_CLOSED;
    const bool bulky = event->kind == KAV_YD_EV_PICTURE || event->kind == KAV_YD_EV_SHOT;
    const uint64_t cost = ydEventCost(event);
    {
        kav::MutexGuard guard(link->lock);
        // The waiting item keeps its place and its cost, so a box that repeats its state cannot
        // fill the queue.
        if (event->kind == KAV_YD_EV_STATE && link->stateItem != nullptr) {
            // The main thread only ever needs the newest state.
            link->stateItem->event.locked = event->locked;
            if (link->wakeFn != nullptr) link->wakeFn(link->wakeCtx);
            return YD_QUEUED;
        }
        // CLOSED passes both limits and takes the item reserved at start, so a full queue or lack
        // of memory does not keep the end from being reported.
        if (!closing) {
            if (link->queuedCount >= KAV_YD_QUEUE_EVENTS_MAX) return YD_FLOODED;
            if (cost > link->queueCap || link->queuedBytes > link->queueCap - cost) {
                // A picture or shot without room can be dropped and the link goes on; a small
                // event that finds none means the box is flooding, and the caller ends the link.
                return bulky ? YD_NO_ROOM : YD_FLOODED;
            }
        }
    }
    YdItem *item = nullptr;
    if (closing && link->closedItem != nullptr) {
        std::swap(item, link->closedItem);  // only the link thread queues, and CLOSED once
    } else {
        item = static_cast<YdItem *>(kav_mem_alloc(sizeof(YdItem)));
    }
    if (item == nullptr) return YD_NO_MEMORY;
    item->next = nullptr;
    item->event = *event;  // copied outside the lock
    kav::MutexGuard guard(link->lock);
    // Only this thread adds, so the room seen above is still there.
    link->queuedBytes += cost;
    ++link->queuedCount;
    if (event->kind == KAV_YD_EV_STATE) link->stateItem = item;
    if (link->tail != nullptr) {
        link->tail->next = item;
    } else {
        link->head = item;
    }
    link->tail = item;
    if (link->wakeFn != nullptr) link->wakeFn(link->wakeCtx);
    return YD_QUEUED;
}

bool KavYdLink_next(KavYdLink *link, KavYdEvent *event) {
    if (link == nullptr || event == nullptr) return false;
    YdItem *item = nullptr;
    {
        kav::MutexGuard guard(link->lock);
        item = link->head;
        if (item == nullptr) return false;
        link->head = item->next;
        if (link->head == nullptr) link->tail = nullptr;
        // Otherwise the next STATE would be written into an item already freed.
        if (link->stateItem == item) link->stateItem = nullptr;
        // The cost is worked out again from the event, so its size must not change while it is
        // queued, or the byte count would drift.
        link->queuedBytes -= ydEventCost(&item->event);
        --link->queuedCount;
    }
    *event = item->event;
    kav_mem_free(item);
    return true;
}

void KavYdLink_setWake(KavYdLink *link, void (*wake)(void *ctx), void *ctx) {
    if (link == nullptr) return;
    // ydQueueEvent calls wakeFn under this same lock, so a call in progress ends before the
    // change, and the function is never paired with the other's context.
    kav::MutexGuard guard(link->lock);
    link->wakeFn = wake;
    link->wakeCtx = ctx;
}

// Hands over the whole list, oldest first, so the caller can write slowly without holding the
// lock. The count drops to zero at once: senders may queue a full load again while these frames
// are still being written. The caller frees the list with ydOutFree.
YdOut *ydTakeOut(KavYdLink *link) {
    YdSpinGuard guard(link->outLock);
    YdOut *list = link->outHead;
    link->outHead = link->outTail = nullptr;
    link->outCount.store(0, std::memory_order_relaxed);
    return list;
}

void ydOutFree(YdOut *out) {
    while (out != nullptr) {
        YdOut *next = out->next;
        kav_mem_secure_zero(out->frame, out->len);
        kav_mem_free(out->frame);
        kav_mem_free(out);
        out = next;
    }
}

void KavYdEvent_free(KavYdEvent *event) {
    if (event == nullptr) return;
    kav_mem_free(event->data);
    event->data = nullptr;
    event->size = 0;
}

bool KavYdLink_parsePin(const char *text, uint8_t pin[32]) {
    if (text == nullptr || pin == nullptr) return false;
    // Stops at the first character that is no digit, the terminator included, so a short text is
    // not read past its end; text[64] is looked at only after 64 digits.
    for (int i = 0; i < 64; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    if (text[64] != '\0') return false;
    return KavCHex_hexDecode(text, 64, pin) == KAV_OK;
}

void KavYdLink_shot(KavYdLink *link, int shrink) {
    KavCJsonValue_t *m = KavMwDp_new("shot.get");
    KavMwDp_setInt(m, "shrink", shrink >= 1 && shrink <= 4 ? shrink : 1);
    m = ydComplete(m, {"shrink"});
    // Keeps the counter untouched when sending is not allowed. ydPost checks again, as stop may
    // begin in between, and its refusal takes the count back.
    if (m == nullptr || !ydMaySend(link)) {
        KavCJson_free(m);
        return;
    }
    // Counted before it leaves: the answer may arrive before it is known to
    // have gone.
    link->shotsWanted.fetch_add(1, std::memory_order_acq_rel);
    if (!ydPost(link, m, false)) link->shotsWanted.fetch_sub(1, std::memory_order_acq_rel);
}

void KavYdLink_ack(KavYdLink *link) {
    KavCJsonValue_t *m = KavMwDp_new("video.ack");
    KavMwDp_setInt(m, "credit", 1);
    m = ydComplete(m, {"credit"});
    if (m == nullptr || !ydMaySend(link)) {
        KavCJson_free(m);
        return;
    }
    // A running total, not a balance: ydAnnounce compares it with the pictures announced so far.
    // With 5 granted and 5 announced, a sixth is a breach.
    link->granted.fetch_add(1, std::memory_order_acq_rel);  // before the box can use it
    if (!ydPost(link, m, false)) link->granted.fetch_sub(1, std::memory_order_acq_rel);
}

// The true passed to ydPost marks the frame as a move, which a later move may replace while it
// still waits.
void KavYdLink_pointer(KavYdLink *link, int32_t x, int32_t y) {
    KavCJsonValue_t *m = KavMwDp_new("pointer");
    KavMwDp_setInt(m, "x", ydClamp(x, 0, 32767));
    KavMwDp_setInt(m, "y", ydClamp(y, 0, 32767));
    ydPost(link, ydComplete(m, {"x", "y"}), true);
}

void KavYdLink_button(KavYdLink *link, int32_t code, bool pressed) {
    KavCJsonValue_t *m = KavMwDp_new("button");
    KavMwDp_setInt(m, "button", code);
    KavMwDp_setBool(m, "pressed", pressed);
    ydPost(link, ydComplete(m, {"button", "pressed"}), false);
}

void KavYdLink_wheel(KavYdLink *link, int32_t clicks, bool horizontal) {
    if (clicks == 0) return;
    KavCJsonValue_t *m = KavMwDp_new("wheel");
    KavMwDp_setInt(m, "clicks", ydClamp(clicks, -100, 100));
    if (horizontal) KavMwDp_setBool(m, "horizontal", true);
    // Names only the members that were set; asking for "horizontal" on a vertical turn would
    // discard the message.
    ydPost(link, horizontal ? ydComplete(m, {"clicks", "horizontal"}) : ydComplete(m, {"clicks"}), false);
}

void KavYdLink_key(KavYdLink *link, int32_t code, bool pressed) {
    // Dropped instead of clamped, since the nearest valid code would be another key. This also
    // stops the 0 that the key lookups return for an unknown key.
    if (code < 1 || code > 767) return;
    KavCJsonValue_t *m = KavMwDp_new("key");
    KavMwDp_setInt(m, "code", code);
    KavMwDp_setBool(m, "pressed", pressed);
    ydPost(link, ydComplete(m, {"code", "pressed"}), false);
}

void KavYdLink_secure(KavYdLink *link) { ydPost(link, KavMwDp_new("secure"), false); }
