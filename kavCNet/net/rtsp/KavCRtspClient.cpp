// kavCNet/net/rtsp/KavCRtspClient.cpp
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/net/KavCSocketPlatform.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t kDefaultPort = 554;
constexpr size_t kHostMax = 255;  // a host of this many characters or more is refused
// Longest single wait before the stop flag is looked at again, so it bounds how late a stop is
// noticed in connecting, resolving and reading.
constexpr int kSliceMs = 100;
constexpr int kConnectLimitMs = 10000;
constexpr size_t kFirstRxCap = 8192;
constexpr uint32_t kIdleLimitMs = 10000;
constexpr uint32_t kTeardownLimitMs = 300;
constexpr int32_t kSendTimeoutSeconds = 1;
// 0 means that kIdleLimitMs applies. KavCRtspClient_init copies the value into the client, so a
// change affects clients initialised afterwards and not those already set up.
std::atomic<uint32_t> g_testIdleLimitMs{0};
typedef int (*NameResolver)(const char *host, char *out, size_t cap);
std::atomic<NameResolver> g_testNameResolver{nullptr};

// Copies n bytes and adds the terminator, so the source may be a slice of a longer text, as when
// SETUP keeps just the part of a header before the semicolon. The caller owns the result; null
// means no memory.
char *dupText(const char *s, size_t n) {
    auto *d = static_cast<char *>(kav_mem_alloc(n + 1));
    if (d == nullptr) return nullptr;
    if (n != 0) std::memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

// Frees the old text and takes ownership of the new one, null included. The new text must
// therefore be a separate allocation and not point into the old one.
void replaceText(char **slot, char *text) {
    kav_mem_free(*slot);
    *slot = text;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads no more than n bytes of s, so s may be a raw slice of the receive buffer without a
// terminator; prefix must have one.
bool startsWithNoCase(const char *s, size_t n, const char *prefix) {
    const size_t p = std::strlen(prefix);
    if (n < p) return false;
    for (size_t i = 0; i < p; ++i) {
        if (lower(s[i]) != lower(prefix[i])) return false;
    }
    return true;
}

bool equalsNoCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) return false;
    }
    // One of the two has ended here. They are equal just when both have: "CSeq" against "CSeqX"
    // compares the terminator with 'X' and fails.
    return *a == *b;
}

// A client without a stop flag never counts as stopped, and its waits then end by deadline, data
// or error alone.
bool stopSeen(const KavCRtspClient_t *rc) {
    return rc->stop_flag != nullptr && rc->stop_flag->load(std::memory_order_acquire) != 0;
}

// The clock counts microseconds. Widening before the multiplication keeps a large limit from
// overflowing 32 bits: 10000 ms becomes 10000000 us.
KavCMonotonicTick_t deadlineIn(uint32_t ms) { return KavCMonotonicClock_now() + static_cast<int64_t>(ms) * 1000; }

// Milliseconds left before `deadline` (rounded up), 0 once it has passed.
int64_t msLeft(KavCMonotonicTick_t deadline) {
    const int64_t us = deadline - KavCMonotonicClock_now();
    // Rounding up matters to the callers, which take 0 as expired: with 1 us left this gives (1 +
    // 999) / 1000 = 1, so a slice before the deadline is at least 1 ms.
    return us <= 0 ? 0 : (us + 999) / 1000;
}

// Reads the pending error that tells how a non-blocking connect ended: 0 for success, the system's
// code otherwise, -1 when the query itself fails. Callers need only compare with 0.
int socketError(int fd) {
    int err = 0;
    kav_socklen_t len = sizeof(err);
    if (getsockopt(kav::net::native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0) return -1;
    return err;
}

// Dotted text by hand: the systems' inet_ntop differ in their size type.
bool dotted(const struct addrinfo *res, char *out, size_t cap) {
    const auto *sin = reinterpret_cast<const struct sockaddr_in *>(res->ai_addr);
    const auto *a = reinterpret_cast<const uint8_t *>(&sin->sin_addr);
    const int n = std::snprintf(out, cap, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return n > 0 && static_cast<size_t>(n) < cap;
}

// The system's answer for a host (numeric only, or as a name): 0 with the
// dotted address written, else the resolver's code (-1 when it gave no
// IPv4 address), with the socket layer's error in `systemError`.
int lookUp(const char *host, bool numericOnly, char *out, size_t cap, int *systemError) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc == 0 && (res == nullptr || !dotted(res, out, cap))) rc = -1;
    // Taken before freeaddrinfo, which could change the socket layer's last error. On success the
    // caller's value is left as it was.
    if (rc != 0) *systemError = kav::net::lastError();
    if (res != nullptr) freeaddrinfo(res);
    return rc;
}

// Resolving a name may take as long as the system's resolver likes, so it
// runs on a helper thread whose owner waits in slices and leaves it behind
// when stopped. A helper left behind ends on its own; a later resolution
// joins it and frees its job.
struct NameJob {
    char host[kHostMax];
    char address[INET_ADDRSTRLEN];
    int rc;
    int systemError;
    KavCEvent_t *finished;  // signalled by the helper just before it ends
    std::atomic<int> done;  // set by the helper as its last touch of the job
    KavCThread_t *thread;
    NameJob *next;  // in the list of jobs left behind
};

KavCOnce_t g_leftBehindOnce;
KavCMutex_t *g_leftBehindLock;
// Head of the list of jobs left behind, linked through NameJob::next. Read and changed under
// g_leftBehindLock.
NameJob *g_leftBehind;

void makeLeftBehindLock() { g_leftBehindLock = KavCMutex_create(); }

int resolveName(const char *host, char *out, size_t cap, int *systemError) {
    const NameResolver standIn = g_testNameResolver.load(std::memory_order_acquire);
    if (standIn != nullptr) return standIn(host, out, cap);
    return lookUp(host, false, out, cap, systemError);
}

void *nameJobMain(void *arg) {
    auto *job = static_cast<NameJob *>(arg);
    job->rc = resolveName(job->host, job->address, sizeof job->address, &job->systemError);
    netutils_cleanup();  // the start its owner made for it
    // The results are written before this signal, so a woken owner finds them complete. The job is
    // still in use afterwards, for the store to done, so the signal alone does not permit freeing
    // it.
    job->finished->signal(job->finished);
    job->done.store(1, std::memory_order_release);
    return nullptr;
}

// Call it only when the helper has been joined or was never started. The job was built by
// placement new in kav_mem_alloc memory, hence the explicit destructor before the memory is
// returned. A null event is accepted, for a job that failed half made.
void freeJob(NameJob *job) {
    if (job->finished != nullptr) job->finished->destroy(job->finished);
    job->~NameJob();
    kav_mem_free(job);
}

// Joins the helpers left behind that have ended (all of them, waiting, when
// `all`).
void reapLeftBehind(bool all) {
    NameJob *ended = nullptr;
    {
        kav::MutexGuard g(g_leftBehindLock);
        // Walking by the address of the link lets the head and the middle of the list be unlinked
        // by the same assignment, with no previous node to remember.
        for (NameJob **at = &g_leftBehind; *at != nullptr;) {
            NameJob *job = *at;
            if (all || job->done.load(std::memory_order_acquire) != 0) {
                *at = job->next;
                // The link is reused to build a private list of ended jobs, which no other thread
                // can reach once the lock is dropped.
                job->next = ended;
                ended = job;
            } else {
                at = &job->next;
            }
        }
    }
    // Joining happens outside the lock, so that a slow join does not hold up other threads that
    // resolve names or hand over a job. With `all` unset, these helpers have already made their
    // last touch of the job and the join is short.
    while (ended != nullptr) {
        NameJob *job = ended;
        ended = job->next;
        job->thread->join(job->thread);
        freeJob(job);
    }
}

// Resolves a name on a helper: 0 with the address written; KAV_SHUTDOWN
// when the stop flag came first; 12 when no answer came in time; 2 when the
// helper cannot be made. `code` and `systemError` take the resolver's codes.
kav_c_status_t resolveNameStoppably(KavCRtspClient_t *rc, const char *host, char *out, size_t cap, int *code,
                                    int *systemError) {
    // The lock is made on first use and shared by all clients. If making it failed, no resolution
    // is started, since a helper could then not be handed over on a stop.
    KavCOnce_call(&g_leftBehindOnce, makeLeftBehindLock);
    if (g_leftBehindLock == nullptr) return KAV_MEM_ERR;
    // Clears up after earlier stopped or timed-out resolutions, without waiting for those still
    // running.
    reapLeftBehind(false);
    void *mem = kav_mem_alloc(sizeof(NameJob));
    if (mem == nullptr) return KAV_MEM_ERR;
    auto *job = new (mem) NameJob{};
    // The helper gets a copy, because the caller's host text may be gone while it still runs.
    // Hosts from KavCRtspClient_parseUrl have at most 254 characters and so fit with their
    // terminator.
    std::snprintf(job->host, sizeof job->host, "%s", host);
    job->finished = KavCEvent_create();
    // The network start made here belongs to the helper, which undoes it in nameJobMain when it
    // has its answer. This keeps the socket layer started for a helper that outlives its client.
    // If the event is missing the start is not attempted, so neither failure needs a cleanup.
    if (job->finished == nullptr || netutils_init() != 0) {
        freeJob(job);
        return KAV_MEM_ERR;
    }
    job->thread = KavCThread_create(nameJobMain, job);
    if (job->thread == nullptr) {
        // No helper exists to undo the start made for it, so it is undone here.
        netutils_cleanup();
        freeJob(job);
        return KAV_MEM_ERR;
    }
    const KavCMonotonicTick_t deadline = deadlineIn(kConnectLimitMs);
    kav_c_status_t st = KAV_IO_ERR;
    for (;;) {
        // The flag is checked before each wait, so a stop that is already set leaves without
        // waiting a slice.
        if (stopSeen(rc)) {
            st = KAV_SHUTDOWN;
            break;
        }
        const int64_t left = msLeft(deadline);
        if (left == 0) {
            KavCLog(0, "[KavCRtspClient] name resolution for host '%s' gave no answer within %d ms\n", host,
                    kConnectLimitMs);
            break;
        }
        if (job->finished->waitTimeout(job->finished, static_cast<uint32_t>(left < kSliceMs ? left : kSliceMs))) {
            // The signal comes before the helper's last write to the job. Joining first ensures
            // that the thread has ended before the results are read and the job is freed.
            job->thread->join(job->thread);
            *code = job->rc;
            *systemError = job->systemError;
            // An answer that does not fit the caller's buffer counts as a failure, not as a
            // shortened address.
            st = job->rc == 0 && std::snprintf(out, cap, "%s", job->address) < static_cast<int>(cap) ? KAV_OK
                                                                                                      : KAV_IO_ERR;
            freeJob(job);
            return st;
        }
    }
    // Reached on a stop or a timeout, with the helper perhaps still running. From here the list
    // owns the job and this function must not touch it again; a later resolution joins the helper
    // and frees the job.
    kav::MutexGuard g(g_leftBehindLock);
    job->next = g_leftBehind;
    g_leftBehind = job;
    return st;
}

// Resolves the host to dotted IPv4 text: numeric first (never waits), then
// as a name. KAV_SHUTDOWN when the stop flag ended the wait.
kav_c_status_t resolve(KavCRtspClient_t *rc, const char *host, char *out, size_t cap) {
    int numericError = 0;
    const int numeric = lookUp(host, true, out, cap, &numericError);
    if (numeric == 0) return KAV_OK;
    int fallback = 0, systemError = 0;
    const kav_c_status_t st = resolveNameStoppably(rc, host, out, cap, &fallback, &systemError);
    if (st == KAV_OK || st == KAV_SHUTDOWN) return st;
    if (st == KAV_MEM_ERR) return st;
    // After a timeout the resolver's code is still 0 and the timeout has been logged already, so
    // this message is kept for real resolver failures.
    if (fallback != 0) {
        KavCLog(0, "[KavCRtspClient] DNS resolution failed for host '%s' (numeric rc=%d, fallback rc=%d, WSAerr=%d)\n",
                host, numeric, fallback, systemError);
    }
    return KAV_IO_ERR;
}

// A connect that waits in slices, so the owner's stop is seen within 100 ms.
kav_c_status_t connectSocket(KavCRtspClient_t *rc, KavCSocket_t *s, const char *address, uint16_t port) {
    if (KavCSocket_init(s, address, port, KAV_IP_ADDRESS_FAMILY_IPV4) != 0) return KAV_IO_ERR;
    if (KavCSocket_setNonBlocking(s, true) != 0 || KavCSocket_connect(s) != 0) return KAV_IO_ERR;
    for (int waited = 0; waited < kConnectLimitMs; waited += kSliceMs) {
        if (stopSeen(rc)) return KAV_SHUTDOWN;
        const int seen = kav::net::pollOne(s->sockfd, true, kSliceMs);
        if (seen < 0) return KAV_IO_ERR;
        // A socket becomes ready both when the connection is made and when it is refused, so
        // readiness proves nothing until the pending error has been read.
        if (seen > 0) return socketError(s->sockfd) == 0 ? KAV_OK : KAV_IO_ERR;
    }
    return KAV_IO_ERR;
}

// One step of filling the receive buffer: 0 when at least one byte came
// before the deadline.
kav_c_status_t fillBuffer(KavCRtspClient_t *rc, KavCMonotonicTick_t deadline, bool honourStop) {
    if (rc->rx_pos == rc->rx_size) rc->rx_pos = rc->rx_size = 0;
    // Moves the held bytes to the front only when more than half the buffer has been consumed.
    // Fewer than half are then moved, and the copying stays in proportion to the bytes already
    // used up.
    if (rc->rx_pos > rc->rx_cap / 2) {
        std::memmove(rc->rx_buf, rc->rx_buf + rc->rx_pos, rc->rx_size - rc->rx_pos);
        rc->rx_size -= rc->rx_pos;
        rc->rx_pos = 0;
    }
    // Grows only when there is no room at the end, by doubling: 8192, 16384, 32768 and so on. A
    // size beyond the ceiling is refused before allocating, which bounds what a server can make
    // the client hold.
    if (rc->rx_size == rc->rx_cap) {
        const size_t cap = rc->rx_cap == 0 ? kFirstRxCap : rc->rx_cap * 2;
        if (cap > KAV_RTSP_RX_CEILING) {
            KavCLog(0, "[KavCRtspClient] receive buffer ceiling (%d bytes) exceeded\n",
                    static_cast<int>(KAV_RTSP_RX_CEILING));
            return KAV_MEM_ERR;
        }
        auto *grown = static_cast<uint8_t *>(kav_mem_realloc(rc->rx_buf, cap));
        if (grown == nullptr) return KAV_MEM_ERR;
        rc->rx_buf = grown;
        rc->rx_cap = cap;
    }
    uint8_t *room = rc->rx_buf + rc->rx_size;
    const size_t free = rc->rx_cap - rc->rx_size;
    // With a read function set, the socket, the deadline and the stop flag are all bypassed. Its
    // result is checked against the room given, so that rx_size cannot pass rx_cap.
    if (rc->read_seam != nullptr) {
        const int64_t n = rc->read_seam(rc->read_seam_ctx, room, free);
        if (n == 0) return KAV_IO_END_ERR;
        if (n < 0 || static_cast<uint64_t>(n) > free) return KAV_IO_ERR;
        rc->rx_size += static_cast<size_t>(n);
        return KAV_OK;
    }
    for (;;) {
        if (honourStop && stopSeen(rc)) return KAV_SHUTDOWN;
        const int64_t left = msLeft(deadline);
        if (left == 0) break;
        const auto slice = static_cast<int32_t>(left < kSliceMs ? left : kSliceMs);
        const int32_t ready = KavCSocket_isReadable(rc->socket, slice);
        if (ready < 0) return KAV_IO_ERR;
        if (ready == 0) continue;
        const int64_t n = KavCSocket_receive(rc->socket, room, free);
        if (n == 0) return KAV_IO_END_ERR;
        // Readable a moment ago but with nothing to take now: this is not an end of stream, so the
        // wait goes on within the same deadline.
        if (n == KAV_SOCKET_NOTHING_YET) continue;
        if (n < 0) return KAV_IO_ERR;
        rc->rx_size += static_cast<size_t>(n);
        return KAV_OK;
    }
    KavCLog(0, "[KavCRtspClient] timed out waiting for data\n");
    return KAV_IO_ERR;
}

// Finds the four bytes that end a header block and returns the first of them, or null. It jumps
// from one '\r' to the next, and a sequence cut off by the end of the data does not match, so the
// caller has to read more.
const uint8_t *findBlankLine(const uint8_t *p, size_t n) {
    for (size_t i = 0; i + 4 <= n; ++i) {
        const auto *hit = static_cast<const uint8_t *>(std::memchr(p + i, '\r', n - i));
        if (hit == nullptr) return nullptr;
        i = static_cast<size_t>(hit - p);
        if (i + 4 <= n && hit[1] == '\n' && hit[2] == '\r' && hit[3] == '\n') return hit;
    }
    return nullptr;
}

// The first "\r\n" in [p, end), or null. Bounded by `end`, unlike strstr,
// which (under the sanitizers at least) measures all the text after `p` on
// every call: quadratic over many header lines.
char *findLineEnd(char *p, char *end) {
    while (p < end) {
        auto *cr = static_cast<char *>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        // A '\r' as the last byte has no partner inside the range and so does not end a line.
        if (cr == nullptr || cr + 1 >= end) return nullptr;
        if (cr[1] == '\n') return cr;
        p = cr + 1;
    }
    return nullptr;
}

// A decimal value of at most `maxDigits` significant digits (leading zeros
// do not count) after optional blanks: false for no digits, more digits, or
// text after it other than blanks.
bool parseDecimal(const char *s, size_t maxDigits, uint64_t *out) {
    while (*s == ' ' || *s == '\t') ++s;
    uint64_t v = 0;
    size_t digits = 0;
    bool any = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        any = true;
        // Skipped before the first significant digit, so "007" counts as one digit. A lone "0" is
        // still valid, because `any` is already set.
        if (v == 0 && *s == '0') continue;
        if (++digits > maxDigits) return false;
        v = v * 10 + static_cast<uint64_t>(*s - '0');
    }
    while (*s == ' ' || *s == '\t') ++s;
    if (!any || *s != '\0') return false;
    *out = v;
    return true;
}

// Builds the request and sends it whole.
kav_c_status_t sendRequest(KavCRtspClient_t *rc, const char *method, const char *uri, const char *extra) {
    // The number is used up even when the request is then refused or cannot be sent, so no two
    // requests of a client share one, short of wrap-around.
    const uint32_t cseq = rc->cseq++;
    // The URI goes straight into the request line, where a CR or LF would end the line early and
    // start another header.
    if (KavCRtspClient_hasControlChars(uri)) return KAV_PARAM_ERR;
    char buf[KAV_RTSP_REQUEST_MAX];
    int n = std::snprintf(buf, sizeof buf, "%s %s RTSP/1.0\r\nCSeq: %u\r\n", method, uri, cseq);
    size_t used = n < 0 ? sizeof buf : static_cast<size_t>(n);
    const auto append = [&](const char *fmt, const char *text) {
        // snprintf returns the length the text would have had, so after a cut `used` is at least
        // the buffer's size. Later pieces are then skipped and the check at the end refuses the
        // request, so a shortened one is not sent.
        if (used >= sizeof buf) return;
        n = std::snprintf(buf + used, sizeof buf - used, fmt, text);
        used = n < 0 ? sizeof buf : used + static_cast<size_t>(n);
    };
    if (rc->session_id != nullptr) append("Session: %s\r\n", rc->session_id);
    if (extra != nullptr) append("%s", extra);
    append("%s", "\r\n");
    if (used > sizeof buf - 1) return KAV_IO_ERR;
    // With a read function in place the request is built and checked but not sent, since there
    // need be no socket.
    if (rc->read_seam != nullptr) return KAV_OK;
    // A partial send is a failure: the server would take the start of the next request for the
    // rest of this one.
    return KavCSocket_send(rc->socket, used, buf) == static_cast<int64_t>(used) ? KAV_OK : KAV_IO_ERR;
}

// Reads one answer; every wait ends at `deadline`. Once the blank line is
// found the read position always moves past it (and past a body whose length
// is known), so that an answer refused here cannot be read again as the
// next one.
kav_c_status_t readResponseWith(KavCRtspClient_t *rc, KavCRtspResponse_t *out, KavCMonotonicTick_t deadline,
                                 bool honourStop) {
    *out = KavCRtspResponse_t{};
    // Interleaved frames still in flight before an answer (a TEARDOWN
    // during play) are passed over whole.
    for (;;) {
        while (rc->rx_size - rc->rx_pos < 4) {
            // One byte is enough to see that this is an answer and not a frame. Waiting for four
            // bytes is needed only for a frame, whose length stands in bytes 2 and 3.
            if (rc->rx_size - rc->rx_pos >= 1 && rc->rx_buf[rc->rx_pos] != '$') break;
            const kav_c_status_t st = fillBuffer(rc, deadline, honourStop);
            if (st != KAV_OK) return st;
        }
        const uint8_t *f = rc->rx_buf + rc->rx_pos;
        if (f[0] != '$') break;
        const size_t frame = 4 + size_t{kav_load_be16(f + 2)};
        while (rc->rx_size - rc->rx_pos < frame) {
            const kav_c_status_t st = fillBuffer(rc, deadline, honourStop);
            if (st != KAV_OK) return st;
        }
        rc->rx_pos += frame;
    }
    // The search resumes where the last one stopped (three bytes back, for a
    // blank line split between two reads): headers that arrive in small
    // pieces cost linear time.
    const uint8_t *blank;
    size_t searched = 0;
    for (;;) {
        const size_t held = rc->rx_size - rc->rx_pos;
        // Three bytes back are enough, since a blank line is four bytes: if the first read ends in
        // "\r\n\r", the final "\n" of the next read completes it.
        const size_t from = searched > 3 ? searched - 3 : 0;
        blank = findBlankLine(rc->rx_buf + rc->rx_pos + from, held - from);
        if (blank != nullptr) break;
        searched = held;
        const kav_c_status_t st = fillBuffer(rc, deadline, honourStop);
        if (st != KAV_OK) return st;
    }
    // Offsets, not pointers: filling may move or reallocate the buffer.
    const size_t headerLen = static_cast<size_t>(blank - (rc->rx_buf + rc->rx_pos)) + 2;
    // headerLen includes the line end of the last header but not the empty line, so headerLen + 2
    // is where the body starts. For "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n" the blank line is found
    // at 24, headerLen is 26 and the body starts at 28.
    const auto refuse = [rc](size_t consumed, kav_c_status_t st) {
        rc->rx_pos += consumed;
        return st;
    };
    // Stays 0 without a Content-Length header, which means no body. If the header is repeated, the
    // last value counts.
    size_t bodyLen = 0;
    // Content-Length first, from the raw header block, so that the body is
    // held before any header is handed out.
    {
        const char *h = reinterpret_cast<const char *>(rc->rx_buf + rc->rx_pos);
        size_t i = 0;
        while (i < headerLen) {
            const char *line = h + i;
            const auto *eol = static_cast<const char *>(std::memchr(line, '\n', headerLen - i));
            const size_t len = eol != nullptr ? static_cast<size_t>(eol - line) + 1 : headerLen - i;
            // The status line at offset 0 is not a header and is passed over. The prefix is 15
            // characters long, the offset used for the value below.
            if (i != 0 && startsWithNoCase(line, len, "content-length:")) {
                // The value without the blanks around it, however many.
                const char *v = line + 15;
                size_t vlen = len - 15;
                while (vlen > 0 && (v[0] == ' ' || v[0] == '\t')) {
                    ++v;
                    --vlen;
                }
                while (vlen > 0 && (v[vlen - 1] == '\n' || v[vlen - 1] == '\r' || v[vlen - 1] == ' ' ||
                                    v[vlen - 1] == '\t')) {
                    --vlen;
                }
                char value[32];
                uint64_t n = 0;
                // Up to 31 characters fit with the terminator; longer ones are refused without
                // being copied. An empty value is refused by parseDecimal. Nineteen digits is the
                // most that cannot overflow 64 bits.
                bool ok = vlen < sizeof value;
                if (ok) {
                    std::memcpy(value, v, vlen);
                    value[vlen] = '\0';
                    ok = parseDecimal(value, 19, &n);
                }
                if (!ok) {
                    KavCLog(0, "[KavCRtspClient] malformed Content-Length\n");
                    return refuse(headerLen + 2, KAV_IO_ERR);
                }
                // Checked before the value is added to headerLen or waited for, so a huge length
                // neither wraps the sum below nor makes the client read towards it.
                if (n > KAV_RTSP_RX_CEILING) {
                    KavCLog(0, "[KavCRtspClient] receive buffer ceiling (%d bytes) exceeded\n",
                            static_cast<int>(KAV_RTSP_RX_CEILING));
                    return refuse(headerLen + 2, KAV_MEM_ERR);
                }
                bodyLen = static_cast<size_t>(n);
            }
            i += len;
        }
    }
    while (rc->rx_size - rc->rx_pos < headerLen + 2 + bodyLen) {
        const kav_c_status_t st = fillBuffer(rc, deadline, honourStop);
        // The body is incomplete, so only the header block, which is certainly held, can be
        // stepped over.
        if (st != KAV_OK) return refuse(headerLen + 2, st);
    }
    // Everything is held: split the header block in place.
    char *h = reinterpret_cast<char *>(rc->rx_buf + rc->rx_pos);
    // Ends the last header line with a terminator in place of its "\r\n". The string searches
    // below then stop inside the header block and cannot run on into the body.
    h[headerLen - 2] = '\0';
    h[headerLen - 1] = '\0';
    int status = -1;
    bool first = true;
    char *const end = h + headerLen - 2;
    for (char *line = h; line < end;) {
        char *eol = findLineEnd(line, end);
        char *next = eol != nullptr ? eol + 2 : end;
        // Cutting the line here keeps the searches for a space or a colon within this one line.
        if (eol != nullptr) *eol = '\0';
        if (first) {
            first = false;
            const char *sp = std::strchr(line, ' ');
            char code[4];
            if (sp != nullptr && std::strlen(sp + 1) >= 3) {
                std::memcpy(code, sp + 1, 3);
                code[3] = '\0';
                uint64_t v = 0;
                // The code must be exactly three digits: the fourth character has to be a space or
                // the end of the line, so "2000" is refused, as is a value under 100. The status
                // then stays -1 and the answer is rejected after the loop.
                if ((sp[4] == ' ' || sp[4] == '\0') && parseDecimal(code, 3, &v) && v >= 100) {
                    status = static_cast<int>(v);
                }
            }
        } else if (char *colon = std::strchr(line, ':'); colon != nullptr) {
            *colon = '\0';
            // "CSeq: 1" becomes the key "CSeq" and the value "1". A line without a colon is passed
            // over and does not fail the answer.
            char *value = colon + 1;
            while (*value == ' ' || *value == '\t') ++value;
            if (KavCHttpHeader_addHeader(&out->headers, line, value) != 0) {
                // The headers gathered so far are freed here, so a failed read leaves the caller
                // nothing to free.
                KavCHttpHeader_free(&out->headers);
                return refuse(headerLen + 2 + bodyLen, KAV_MEM_ERR);
            }
        }
        line = next;
    }
    if (status < 0) {
        KavCHttpHeader_free(&out->headers);
        KavCLog(0, "[KavCRtspClient] malformed status line\n");
        return refuse(headerLen + 2 + bodyLen, KAV_IO_ERR);
    }
    rc->rx_pos += headerLen + 2;
    out->status_code = status;
    // Points into the receive buffer and is not a copy: use it before the next read on this
    // client, which may move or reallocate that buffer.
    out->body = bodyLen != 0 ? rc->rx_buf + rc->rx_pos : nullptr;
    out->body_len = bodyLen;
    rc->rx_pos += bodyLen;
    rc->last_status_code = status;
    return KAV_OK;
}

// Sends a request and reads its answer; a status outside 200..299 is logged
// with the method's name and fails.
kav_c_status_t exchange(KavCRtspClient_t *rc, const char *method, const char *uri, const char *extra,
                        KavCRtspResponse_t *resp) {
    *resp = KavCRtspResponse_t{};
    // The response was emptied first, so callers may free it whatever the result, even for a null
    // client.
    if (rc == nullptr || !rc->is_connected) return KAV_PARAM_ERR;
    // The answer must be whole within the idle limit of the request, so a
    // server that trickles its bytes cannot hold a request.
    const KavCMonotonicTick_t deadline = deadlineIn(rc->idle_limit_ms);
    kav_c_status_t st = sendRequest(rc, method, uri, extra);
    if (st != KAV_OK) return st;
    st = readResponseWith(rc, resp, deadline, true);
    if (st != KAV_OK) return st;
    if (resp->status_code < 200 || resp->status_code > 299) {
        KavCLog(0, "[KavCRtspClient] %s failed, status %d\n", method, resp->status_code);
        // Callers see only the error, so the headers are released here. The status itself remains
        // in last_status_code.
        KavCRtspResponse_free(resp);
        return KAV_IO_ERR;
    }
    return KAV_OK;
}

const char *aggregateUri(const KavCRtspClient_t *rc) {
    return rc->aggregate_uri != nullptr ? rc->aggregate_uri : rc->request_uri;
}

// The aggregate control URL of RFC 2326 C.1.1: the session-level control
// resolved against the Content-Base (else the request URL); without one, or
// with "*", the Content-Base, else the request URL.
kav_c_status_t setAggregateUri(KavCRtspClient_t *rc, const char *sessionControl) {
    // Uses the stored Content-Base, so DESCRIBE has to store it before calling this.
    const char *base = rc->content_base != nullptr ? rc->content_base : rc->request_uri;
    char url[KAV_RTSP_URL_MAX];
    bool fits;
    if (sessionControl == nullptr || sessionControl[0] == '\0' || std::strcmp(sessionControl, "*") == 0) {
        const int n = std::snprintf(url, sizeof url, "%s", base);
        fits = n >= 0 && static_cast<size_t>(n) < sizeof url;
    } else {
        fits = KavCRtspClient_controlUrl(base, sessionControl, url, sizeof url);
    }
    if (!fits || KavCRtspClient_hasControlChars(url)) {
        KavCLog(0, "[KavCRtspClient] DESCRIBE response had an unusable session control URL\n");
        return KAV_IO_ERR;
    }
    char *copy = dupText(url, std::strlen(url));
    if (copy == nullptr) return KAV_MEM_ERR;
    // Replaced only once the new URL has been checked and copied; on failure the former one stays
    // in force.
    replaceText(&rc->aggregate_uri, copy);
    return KAV_OK;
}

}  // namespace

bool KavCRtspClient_controlUrl(const char *base, const char *control, char *out, size_t cap) {
    if (base == nullptr || control == nullptr || out == nullptr || cap == 0) return false;
    int n;
    if (startsWithNoCase(control, std::strlen(control), "rtsp://")) {
        n = std::snprintf(out, cap, "%s", control);
    } else {
        const size_t bl = std::strlen(base);
        n = std::snprintf(out, cap, (bl != 0 && base[bl - 1] == '/') ? "%s%s" : "%s/%s", base, control);
    }
    return n >= 0 && static_cast<size_t>(n) < cap;
}

bool KavCRtspClient_hasControlChars(const char *text) {
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        // Without this conversion, bytes from 0x80 up would be negative where char is signed and
        // would be taken for control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

kav_c_status_t KavCRtspClient_parseUrl(const char *url, char *out_host, size_t host_cap, uint16_t *out_port) {
    if (url == nullptr || out_host == nullptr || out_port == nullptr || host_cap == 0) return KAV_PARAM_ERR;
    if (!startsWithNoCase(url, std::strlen(url), "rtsp://") || KavCRtspClient_hasControlChars(url)) {
        return KAV_PARAM_ERR;
    }
    const char *host = url + 7;
    // The search for '@' covers just the part before the first slash, so an '@' in the path is
    // accepted.
    const size_t authority = std::strcspn(host, "/");
    // User information is never sent nor logged: such a URL is refused.
    if (std::memchr(host, '@', authority) != nullptr) return KAV_PARAM_ERR;
    const size_t hostLen = std::strcspn(host, "/:");
    if (hostLen == 0 || hostLen >= kHostMax || hostLen >= host_cap) return KAV_PARAM_ERR;
    uint16_t port = kDefaultPort;
    if (host[hostLen] == ':' && host[hostLen + 1] >= '0' && host[hostLen + 1] <= '9') {
        uint32_t v = 0;
        for (const char *d = host + hostLen + 1; *d >= '0' && *d <= '9'; ++d) {
            v = v * 10 + static_cast<uint32_t>(*d - '0');
            // Testing after each digit keeps the value from overflowing, however many digits
            // follow: 65535 passes and 65536 is refused.
            if (v > 65535) return KAV_PARAM_ERR;
        }
        if (v == 0) return KAV_PARAM_ERR;
        port = static_cast<uint16_t>(v);
    }
    std::memcpy(out_host, host, hostLen);
    out_host[hostLen] = '\0';
    *out_port = port;
    return KAV_OK;
}

// Overwrites the whole record without freeing anything, so call it on a new client or after
// KavCRtspClient_deinit. Set the stop flag afterwards, since this clears it.
void KavCRtspClient_init(KavCRtspClient_t *rc) {
    if (rc == nullptr) return;
    *rc = KavCRtspClient_t{};
    rc->cseq = 1;
    const uint32_t forced = g_testIdleLimitMs.load(std::memory_order_relaxed);
    rc->idle_limit_ms = forced != 0 ? forced : kIdleLimitMs;
}

#if defined(KAV_TEST_HOOKS)
void KavCRtspClient_testSetIdleLimitMs(uint32_t ms) { g_testIdleLimitMs.store(ms, std::memory_order_relaxed); }

void KavCRtspClient_testSetNameResolver(KavCRtspClient_nameResolver resolver) {
    g_testNameResolver.store(resolver, std::memory_order_release);
}

// Waits for the helpers still running too, for as long as their lookups take. The once call makes
// the lock if no name has been resolved yet.
void KavCRtspClient_testJoinLeftBehind(void) {
    KavCOnce_call(&g_leftBehindOnce, makeLeftBehindLock);
    if (g_leftBehindLock != nullptr) reapLeftBehind(true);
}
#endif

// Frees texts and buffer but leaves the socket to KavCRtspClient_close. Teardown needs the stored
// URLs and session, so it has to come before this. A second call finds null pointers and zero
// sizes.
void KavCRtspClient_deinit(KavCRtspClient_t *rc) {
    if (rc == nullptr) return;
    replaceText(&rc->host, nullptr);
    replaceText(&rc->request_uri, nullptr);
    replaceText(&rc->content_base, nullptr);
    replaceText(&rc->session_id, nullptr);
    replaceText(&rc->aggregate_uri, nullptr);
    kav_mem_free(rc->rx_buf);
    rc->rx_buf = nullptr;
    rc->rx_size = rc->rx_cap = rc->rx_pos = 0;
}

// Parses, resolves, connects, and only then stores anything in the client, so a failure leaves its
// fields as they were. The socket field is overwritten on success, so an earlier connection must
// be closed first. A stop is reported as KAV_SHUTDOWN, without a log line.
kav_c_status_t KavCRtspClient_connect(KavCRtspClient_t *rc, const char *rtsp_url) {
    if (rc == nullptr || rtsp_url == nullptr) return KAV_PARAM_ERR;
    char host[kHostMax];
    uint16_t port = 0;
    if (KavCRtspClient_parseUrl(rtsp_url, host, sizeof host, &port) != KAV_OK) return KAV_PARAM_ERR;
    if (std::strlen(rtsp_url) >= KAV_RTSP_URL_MAX) return KAV_PARAM_ERR;
    char address[INET_ADDRSTRLEN];
    kav_c_status_t st = resolve(rc, host, address, sizeof address);
    if (st != KAV_OK) return st;
    KavCSocket_t *s = KavCSocket_create(nullptr);
    if (s == nullptr) return KAV_MEM_ERR;
    st = connectSocket(rc, s, address, port);
    if (st != KAV_OK) {
        if (st != KAV_SHUTDOWN) KavCLog(0, "[KavCRtspClient] TCP connect failed for %s:%u\n", host, port);
        KavCSocket_close(s);
        kav_obj_del(&s->obj);
        if (st != KAV_SHUTDOWN) st = KAV_IO_ERR;
        return st;
    }
    KavCSocket_setTimeout(s, kSendTimeoutSeconds);
    char *hostCopy = dupText(host, std::strlen(host));
    char *uriCopy = dupText(rtsp_url, std::strlen(rtsp_url));
    // Both copies are made before either is stored, so that running out of memory cannot leave a
    // host and a URL from different connections.
    if (hostCopy == nullptr || uriCopy == nullptr) {
        kav_mem_free(hostCopy);
        kav_mem_free(uriCopy);
        KavCSocket_close(s);
        kav_obj_del(&s->obj);
        return KAV_MEM_ERR;
    }
    replaceText(&rc->host, hostCopy);
    replaceText(&rc->request_uri, uriCopy);
    // The control URL belongs to the previous description. Until DESCRIBE sets a new one,
    // aggregateUri falls back to the request URL.
    replaceText(&rc->aggregate_uri, nullptr);
    rc->socket = s;
    rc->port = port;
    rc->is_connected = 1;
    return KAV_OK;
}

kav_c_status_t KavCRtspClient_readResponse(KavCRtspClient_t *rc, KavCRtspResponse_t *out) {
    if (rc == nullptr || out == nullptr || (rc->socket == nullptr && rc->read_seam == nullptr)) return KAV_PARAM_ERR;
    return readResponseWith(rc, out, deadlineIn(rc->idle_limit_ms), true);
}

// Frees the headers only. The body belongs to the client's receive buffer and is merely forgotten.
void KavCRtspResponse_free(KavCRtspResponse_t *resp) {
    if (resp == nullptr) return;
    KavCHttpHeader_free(&resp->headers);
    *resp = KavCRtspResponse_t{};
}

// Header names are compared without regard to case, and the first match wins. The value belongs to
// the response and must be copied to outlive it, as DESCRIBE and SETUP do.
const char *KavCRtspResponse_header(const KavCRtspResponse_t *resp, const char *key) {
    if (resp == nullptr || key == nullptr) return nullptr;
    for (const KavCHttpHeader_t *h = resp->headers; h != nullptr; h = h->next) {
        if (equalsNoCase(h->key, key)) return h->value;
    }
    return nullptr;
}

kav_c_status_t KavCRtspClient_options(KavCRtspClient_t *rc) {
    KavCRtspResponse_t resp;
    const kav_c_status_t st = exchange(rc, "OPTIONS", rc != nullptr ? rc->request_uri : nullptr, nullptr, &resp);
    KavCRtspResponse_free(&resp);
    return st;
}

kav_c_status_t KavCRtspClient_describe(KavCRtspClient_t *rc, KavCSdpSession_t *out_sdp) {
    if (out_sdp == nullptr) return KAV_PARAM_ERR;
    KavCRtspResponse_t resp;
    kav_c_status_t st =
        exchange(rc, "DESCRIBE", rc != nullptr ? rc->request_uri : nullptr, "Accept: application/sdp\r\n", &resp);
    if (st != KAV_OK) return st;
    const char *base = KavCRtspResponse_header(&resp, "Content-Base");
    char *copy = nullptr;
    if (base != nullptr) {
        if (KavCRtspClient_hasControlChars(base) || std::strlen(base) >= KAV_RTSP_URL_MAX) {
            KavCLog(0, "[KavCRtspClient] DESCRIBE response had an unusable Content-Base\n");
            KavCRtspResponse_free(&resp);
            return KAV_IO_ERR;
        }
        copy = dupText(base, std::strlen(base));
        if (copy == nullptr) {
            KavCRtspResponse_free(&resp);
            return KAV_MEM_ERR;
        }
    }
    // An answer without Content-Base stores null here, so that a base from an earlier DESCRIBE is
    // not used to resolve the new control URLs.
    replaceText(&rc->content_base, copy);
    if (resp.body == nullptr || resp.body_len == 0) {
        KavCLog(0, "[KavCRtspClient] DESCRIBE response had no SDP body\n");
        KavCRtspResponse_free(&resp);
        return KAV_IO_ERR;
    }
    // The body still lies in the receive buffer, so it is parsed before another request can read
    // over it.
    st = KavCSdpParser_parse(reinterpret_cast<const char *>(resp.body), resp.body_len, out_sdp);
    KavCRtspResponse_free(&resp);
    if (st != KAV_OK) return st;
    return setAggregateUri(rc, out_sdp->session_control);
}

// Takes the complete URL of the track, as KavCRtspClient_controlUrl builds it, and must succeed
// before KavCRtspClient_receiveLoop will run.
kav_c_status_t KavCRtspClient_setup(KavCRtspClient_t *rc, const char *control_url) {
    if (control_url == nullptr) return KAV_PARAM_ERR;
    KavCRtspResponse_t resp;
    kav_c_status_t st = exchange(rc, "SETUP", control_url, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &resp);
    if (st != KAV_OK) return st;
    const char *session = KavCRtspResponse_header(&resp, "Session");
    if (session != nullptr) {
        // Cuts off parameters: "12345678;timeout=60" leaves "12345678". A value that starts with
        // the semicolon leaves nothing and is refused below.
        const size_t n = std::strcspn(session, ";");
        char *copy = dupText(session, n);
        if (copy == nullptr) {
            KavCRtspResponse_free(&resp);
            return KAV_MEM_ERR;
        }
        // The identifier goes back in every later request's header.
        if (n == 0 || KavCRtspClient_hasControlChars(copy)) {
            KavCLog(0, "[KavCRtspClient] SETUP response had an unusable Session header\n");
            kav_mem_free(copy);
            KavCRtspResponse_free(&resp);
            return KAV_IO_ERR;
        }
        // Stored before the transport is checked, so that if the channels turn out unusable, a
        // TEARDOWN can still name the session the server has opened.
        replaceText(&rc->session_id, copy);
    }
    const char *transport = KavCRtspResponse_header(&resp, "Transport");
    const char *il = transport != nullptr ? std::strstr(transport, "interleaved=") : nullptr;
    unsigned a = 0, b = 0;
    // The server's channels count, not the 0-1 that was asked for: "interleaved=2-3" gives RTP on
    // 2 and RTCP on 3. A single number is refused. The offset 12 is the length of "interleaved=".
    if (il == nullptr || std::sscanf(il + 12, "%u-%u", &a, &b) != 2) {
        KavCLog(0, "[KavCRtspClient] SETUP response had no usable interleaved= Transport channels\n");
        KavCRtspResponse_free(&resp);
        return KAV_IO_ERR;
    }
    rc->rtp_channel = static_cast<uint8_t>(a);
    rc->rtcp_channel = static_cast<uint8_t>(b);
    rc->have_channels = 1;
    KavCRtspResponse_free(&resp);
    return KAV_OK;
}

kav_c_status_t KavCRtspClient_play(KavCRtspClient_t *rc) {
    KavCRtspResponse_t resp;
    const kav_c_status_t st = exchange(rc, "PLAY", rc != nullptr ? aggregateUri(rc) : nullptr, nullptr, &resp);
    KavCRtspResponse_free(&resp);
    return st;
}

kav_c_status_t KavCRtspClient_teardown(KavCRtspClient_t *rc) {
    if (rc == nullptr || !rc->is_connected) return KAV_PARAM_ERR;
    // A short wait for the answer as a whole, which ignores the stop flag:
    // teardown is what a stopping owner does, and neither a stalled server
    // nor one that trickles its answer or keeps streaming may hold it up.
    const KavCMonotonicTick_t deadline = deadlineIn(kTeardownLimitMs);
    kav_c_status_t st = sendRequest(rc, "TEARDOWN", aggregateUri(rc), nullptr);
    if (st != KAV_OK) return st;
    KavCRtspResponse_t resp;
    st = readResponseWith(rc, &resp, deadline, false);
    if (st != KAV_OK) return st;
    const int code = resp.status_code;
    KavCRtspResponse_free(&resp);
    return code >= 200 && code <= 299 ? KAV_OK : KAV_IO_ERR;
}

// Sends nothing, so a polite end needs KavCRtspClient_teardown first. It may be called twice; once
// is_connected is 0, requests and the receive loop refuse to run.
void KavCRtspClient_close(KavCRtspClient_t *rc) {
    if (rc == nullptr) return;
    if (rc->socket != nullptr) {
        KavCSocket_close(rc->socket);
        kav_obj_del(&rc->socket->obj);
        rc->socket = nullptr;
    }
    rc->is_connected = 0;
}

// Delivers RTP payloads from interleaved frames until a limit, a stop or an error. A limit of 0 or
// less means none. Returns the number delivered, or -1 for a bad call, lost framing or a failed
// read, even if packets were delivered before. The duration is looked at only between fills, so a
// wait in progress is not cut short by it.
int32_t KavCRtspClient_receiveLoop(KavCRtspClient_t *rc, KavCRtspClient_rtp_cb on_rtp, void *userdata,
                                   int32_t max_duration_ms, int32_t max_rtp_packets) {
    if (rc == nullptr || on_rtp == nullptr || !rc->is_connected || !rc->have_channels) return -1;
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    int32_t delivered = 0;
    for (;;) {
        if (max_rtp_packets > 0 && delivered >= max_rtp_packets) return delivered;
        if (max_duration_ms > 0 && KavCMonotonicClock_elapsedUs(start) / 1000 >= max_duration_ms) return delivered;
        // Handles what is already held before reading, since the first frames may have arrived
        // together with the answer to PLAY.
        while (rc->rx_size - rc->rx_pos >= 4) {
            const uint8_t *f = rc->rx_buf + rc->rx_pos;
            if (f[0] != '$') {
                KavCLog(0, "[KavCRtspClient] interleaved framing desync: expected '$' (0x24), got 0x%02X\n", f[0]);
                return -1;
            }
            // The header is '$', a channel byte and a big-endian length: 24 00 05 78 announces
            // 1400 bytes on channel 0, a frame of 1404. An incomplete frame stays in place until
            // the next fill adds to it.
            const size_t len = size_t{kav_load_be16(f + 2)};
            if (rc->rx_size - rc->rx_pos < 4 + len) break;
            if (f[1] == rc->rtp_channel) {
                // The payload lies in the receive buffer, so the callback must copy what it wants
                // to keep, and must not read from this client, as the position is advanced only
                // afterwards.
                on_rtp(f + 4, len, userdata);
                delivered++;
            } else if (f[1] != rc->rtcp_channel) {
                KavCLog(1, "[KavCRtspClient] discarding interleaved frame on unexpected channel %u\n", f[1]);
            }
            rc->rx_pos += 4 + len;
            // Checked after each frame as well, so that whole frames beyond the limit stay
            // buffered for a later call.
            if (max_rtp_packets > 0 && delivered >= max_rtp_packets) return delivered;
        }
        // Each fill gets a new deadline, so the limit applies to silence between reads and not to
        // the length of the session, unlike a request, whose whole answer shares one deadline.
        const kav_c_status_t st = fillBuffer(rc, deadlineIn(rc->idle_limit_ms), true);
        // A stop is a normal end and reports the count; a timeout or a closed connection falls
        // through to -1.
        if (st == KAV_SHUTDOWN) return delivered;
        if (st != KAV_OK) {
            KavCLog(1, "[KavCRtspClient] receive loop stopping: fillBuffer status %d\n", st);
            return -1;
        }
    }
}
