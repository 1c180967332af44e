// The link's added latency per picture over loopback: from the moment a box
// starts sending a picture (announcement and blob in one send) to the moment
// the link thread has put its event on the queue for the main thread (the
// event's `arrived` stamp). The box is scripted in this program and the
// channel is plain TCP, so the figure is the link's own cost plus the
// loopback, without TLS. Reports p50 and p99 in microseconds as counters.
#include "KavCYonder/link/KavYdLink_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

struct Plain {
    KavCSocket_t *s;
    bool peerClosed = false;
    bool failed = false;
};
void *plainCreate(KavCSocket_t *socket, const uint8_t *) { return new Plain{socket}; }
int plainHandshake(void *, int) { return KAV_OK; }
bool plainTrue(void *) { return true; }
bool plainFailed(void *c) { return static_cast<Plain *>(c)->failed; }
bool plainPeerClosed(void *c) { return static_cast<Plain *>(c)->peerClosed; }
int64_t plainSend(void *c, const uint8_t *d, size_t n) {
    return KavCSocket_send(static_cast<Plain *>(c)->s, n, d) == static_cast<int64_t>(n) ? static_cast<int64_t>(n) : -1;
}
int64_t plainReceive(void *c, uint8_t *b, size_t n) {
    auto *p = static_cast<Plain *>(c);
    const int64_t got = KavCSocket_receive(p->s, b, n);
    if (got == KAV_SOCKET_NOTHING_YET) return 0;
    if (got == 0) p->peerClosed = true;
    if (got < 0) p->failed = true;
    return got;
}
int plainReadable(void *c, int ms) { return KavCSocket_isReadable(static_cast<Plain *>(c)->s, ms); }
void plainClose(void *) {}
void plainDestroy(void *c) { delete static_cast<Plain *>(c); }
const KavYdChannelOps kPlain = {plainCreate, plainHandshake, plainTrue,    plainFailed, plainPeerClosed,
                                plainSend,   plainReceive,   plainReadable, plainClose,  plainDestroy};

std::string header(uint32_t length, uint32_t kind, uint32_t opcode) {
    std::string h(12, '\0');
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(kind);
    h[6] = static_cast<char>(opcode);
    return h;
}
std::string msg(const std::string &json) { return header(static_cast<uint32_t>(json.size()), 1, 0) + json; }

bool systemListen(int fd) {
#ifdef _WIN32
    return listen(static_cast<SOCKET>(fd), 4) == 0;
#else
    return listen(fd, 4) == 0;
#endif
}

// Reads and drops whatever the link sends (hello, video.start, acks).
void drain(KavCSocket_t *conn) {
    uint8_t buf[4096];
    while (KavCSocket_isReadable(conn, 0) == 1) {
        if (KavCSocket_receive(conn, buf, sizeof buf) <= 0) break;
    }
}

void BM_LinkPictureLatency(benchmark::State &state) {
    const size_t pictureBytes = static_cast<size_t>(state.range(0));
    netutils_init();
    uint16_t port = 0;
    const int fd = netutils_init_socket(&port, false, false);
    systemListen(fd);
    KavCSocket_t *listener = KavCSocket_create(nullptr);
    KavCSocket_initFromSock(listener, fd);
    KavCSocket_setType(listener, KAV_IP_ADDRESS_FAMILY_IPV4);
    KavYdLinkOptions o{};
    o.host = "127.0.0.1";
    o.port = port;
    KavYdLink *link = _kav_yd_link_startWith(&o, &kPlain);
    KavCSocket_isReadable(listener, 5000);
    KavCSocket_t *conn = KavCSocket_acceptConnection(listener, nullptr);
    int on = 1;  // as the sample box: no Nagle delay on the box's side either
    setsockopt(conn->sockfd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    const std::string welcome = msg(
        R"({"type":"welcome","version":1,"box":"bench","width":1280,"height":720,"scale":1,"input":true,"locked":false,"video":"h264"})");
    KavCSocket_send(conn, welcome.size(), welcome.data());
    KavYdEvent ev;
    while (!KavYdLink_next(link, &ev)) kav_sleepms(1);
    kav_sleepms(50);  // video.start has gone out
    const std::string picture = msg("{\"type\":\"video\",\"seq\":1,\"key\":false,\"width\":1280,\"height\":720,\"bytes\":" +
                                    std::to_string(pictureBytes) + "}") +
                                header(static_cast<uint32_t>(pictureBytes), 3, 1) + std::string(pictureBytes, 'x');
    std::vector<double> us;
    for (auto _ : state) {
        drain(conn);
        const KavCMonotonicTick_t sent = KavCMonotonicClock_now();
        KavCSocket_send(conn, picture.size(), picture.data());
        while (!KavYdLink_next(link, &ev)) {
        }
        if (ev.kind != KAV_YD_EV_PICTURE) {
            state.SkipWithError("the link ended");
            break;
        }
        us.push_back(static_cast<double>(KavCMonotonicClock_diffUs(sent, ev.arrived)));
        KavYdEvent_free(&ev);
        KavYdLink_ack(link);
    }
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(picture.size()));
    KavYdLink_stop(link);
    kav_obj_del(&conn->obj);
    kav_obj_del(&listener->obj);
    netutils_cleanup();
}
BENCHMARK(BM_LinkPictureLatency)->Arg(20000)->Arg(200000)->UseRealTime();

}  // namespace
