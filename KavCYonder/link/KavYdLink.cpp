// KavCYonder/link/KavYdLink.cpp
#include "KavCYonder/link/KavYdLink.h"

#include "KavCYonder/link/KavYdLink_internal.h"
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstring>
#include <new>

#include "kavCCoreLib/debugger/KavCLog.h"

namespace {

void ydCopyText(char *dst, size_t cap, const char *src) {
    size_t n = src != nullptr ? strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n != 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

int32_t ydClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool ydMaySend(const KavYdLink *link) {
    return link != nullptr && link->welcomed.load(std::memory_order_acquire) &&
           !link->stopping.load(std::memory_order_acquire);
}

// Builds first, then sends only to a box that welcomed the viewer and while
// the link is not stopping; otherwise the message is dropped.
void ydSendIfWelcomed(KavYdLink *link, KavCJsonValue_t *message) {
    if (!ydMaySend(link)) {
        KavCJson_free(message);
        return;
    }
    ydSend(link, message);
}

}  // namespace

KavYdLink *_kav_yd_link_create(const KavYdLinkOptions *options, const KavYdTransport *transport) {
    if (options == nullptr) return nullptr;
    void *mem = kav_mem_alloc(sizeof(KavYdLink));
    if (mem == nullptr) return nullptr;
    memset(mem, 0, sizeof(KavYdLink));
    KavYdLink *link = new (mem) KavYdLink();
    link->stopping.store(false);
    link->welcomed.store(false);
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
    if (link->opt.shrink < 1 || link->opt.shrink > 4) link->opt.shrink = 2;
    if (link->opt.fps < 1 || link->opt.fps > 60) link->opt.fps = 30;
    if (link->opt.qp < 10 || link->opt.qp > 51) link->opt.qp = 28;
    if (transport != nullptr) link->transport = *transport;
    link->lock = KavCMutex_create();
    if (link->lock == nullptr) {
        kav_mem_secure_zero(link->password, sizeof(link->password));
        link->~KavYdLink();
        kav_mem_free(mem);
        return nullptr;
    }
    return link;
}

void _kav_yd_link_destroy(KavYdLink *link) {
    if (link == nullptr) return;
    KavYdEvent ev;
    while (KavYdLink_next(link, &ev)) KavYdEvent_free(&ev);
    kav_mem_secure_zero(link->password, sizeof(link->password));
    if (link->lock != nullptr) link->lock->destroy(link->lock);
    link->~KavYdLink();
    kav_mem_free(link);
}

bool ydSend(KavYdLink *link, KavCJsonValue_t *message) {
    if (message == nullptr) return false;
    uint8_t *frame = nullptr;
    size_t len = 0;
    const int made = KavMwYd_frameJson(message, &frame, &len);
    KavCJson_free(message);
    if (made != 0) return false;
    bool sent = false;
    if (link != nullptr && link->channel != nullptr && link->ops != nullptr) {
        sent = link->ops->send(link->channel, frame, len) == static_cast<int64_t>(len);
    } else if (link != nullptr && link->transport.send != nullptr) {
        sent = link->transport.send(link->transport.ctx, frame, len);
    }
    kav_mem_secure_zero(frame, len);  // a hello's frame holds the password
    kav_mem_free(frame);
    return sent;
}

bool ydQueue(KavYdLink *link, const KavYdEvent *event) {
    if (link == nullptr || event == nullptr) return false;
    YdItem *item = static_cast<YdItem *>(kav_mem_alloc(sizeof(YdItem)));
    if (item == nullptr) return false;
    item->next = nullptr;
    item->event = *event;  // copied outside the lock
    kav::MutexGuard guard(link->lock);
    link->queuedBytes += event->size;
    if (link->tail != nullptr) {
        link->tail->next = item;
    } else {
        link->head = item;
    }
    link->tail = item;
    return true;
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
        link->queuedBytes -= item->event.size;
    }
    *event = item->event;
    kav_mem_free(item);
    return true;
}

void KavYdEvent_free(KavYdEvent *event) {
    if (event == nullptr) return;
    kav_mem_free(event->data);
    event->data = nullptr;
    event->size = 0;
}

bool KavYdLink_parsePin(const char *text, uint8_t pin[32]) {
    if (text == nullptr || pin == nullptr) return false;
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
    if (!ydMaySend(link)) {
        KavCJson_free(m);
        return;
    }
    // Counted before it leaves: the answer may arrive before send returns.
    link->shotsWanted.fetch_add(1, std::memory_order_acq_rel);
    ydSend(link, m);
}

void KavYdLink_ack(KavYdLink *link) {
    KavCJsonValue_t *m = KavMwDp_new("video.ack");
    KavMwDp_setInt(m, "credit", 1);
    if (!ydMaySend(link)) {
        KavCJson_free(m);
        return;
    }
    link->granted.fetch_add(1, std::memory_order_acq_rel);  // before the box can use it
    ydSend(link, m);
}

void KavYdLink_pointer(KavYdLink *link, int32_t x, int32_t y) {
    KavCJsonValue_t *m = KavMwDp_new("pointer");
    KavMwDp_setInt(m, "x", ydClamp(x, 0, 32767));
    KavMwDp_setInt(m, "y", ydClamp(y, 0, 32767));
    ydSendIfWelcomed(link, m);
}

void KavYdLink_button(KavYdLink *link, int32_t code, bool pressed) {
    KavCJsonValue_t *m = KavMwDp_new("button");
    KavMwDp_setInt(m, "button", code);
    KavMwDp_setBool(m, "pressed", pressed);
    ydSendIfWelcomed(link, m);
}

void KavYdLink_wheel(KavYdLink *link, int32_t clicks, bool horizontal) {
    if (clicks == 0) return;
    KavCJsonValue_t *m = KavMwDp_new("wheel");
    KavMwDp_setInt(m, "clicks", ydClamp(clicks, -100, 100));
    if (horizontal) KavMwDp_setBool(m, "horizontal", true);
    ydSendIfWelcomed(link, m);
}

void KavYdLink_key(KavYdLink *link, int32_t code, bool pressed) {
    if (code < 1 || code > 767) return;
    KavCJsonValue_t *m = KavMwDp_new("key");
    KavMwDp_setInt(m, "code", code);
    KavMwDp_setBool(m, "pressed", pressed);
    ydSendIfWelcomed(link, m);
}

void KavYdLink_secure(KavYdLink *link) { ydSendIfWelcomed(link, KavMwDp_new("secure")); }
