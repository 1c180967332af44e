// The mwdp reader on arbitrary streams with descriptors arriving at random
// points: it never reads outside its buffer, a broken stream stays broken,
// and every descriptor it is given is either handed out in an item or closed
// by it, exactly once.
//
// Input: one byte of accepted sides, then operations: 0x00-0x7f "receive the
// next n+1 bytes of the input", 0x80-0xbf "a descriptor arrives", 0xc0-0xff
// "take frames until none is whole".
#include "MorrowLinux/KavCMwWayland/dp/KavMwDp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

std::set<int> g_open;
int g_next = 100;

void closeFake(int fd) {
    if (g_open.erase(fd) != 1) abort();  // unknown, or closed twice
}

// Takes whole frames; false once the stream is broken.
bool takeAll(KavMwDpReader *r) {
    KavMwDpIn item;
    for (;;) {
        const int got = KavMwDpReader_next(r, &item);
        if (got == 0) return true;
        if (got == -1) {
            if (std::strcmp(r->errorCode, "protocol") != 0 || r->errorId != -1 || r->error[0] == '\0') abort();
            if (item.json != nullptr || item.nfds != 0) abort();
            return false;
        }
        if (got == 2) {
            if (item.json != nullptr || item.nfds != 0 || r->error[0] == '\0') abort();
            continue;
        }
        if (got != 1 || item.spec == nullptr || item.spec != KavMwDp_message(item.index)) abort();
        if ((item.spec->kind == 1) != (item.json != nullptr)) abort();
        if (static_cast<uint32_t>(item.nfds) != item.spec->fds) abort();
        for (int i = 0; i < item.nfds; ++i) {
            if (g_open.count(item.fds[i]) != 1) abort();
        }
        uint64_t bytes = 0;
        if (KavMwDp_pictureBytes(&item, &bytes)) {
            const int64_t stride = KavMwDp_int(item.json, "stride", 0);
            if (stride < 4 * KavMwDp_int(item.json, "width", 0)) abort();
        }
        KavMwDpIn_done(&item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    g_open.clear();
    KavMwDpReader r;
    if (KavMwDpReader_init(&r, static_cast<uint32_t>(data[0] & 3), closeFake) != 0) return 0;
    size_t at = 1;
    bool alive = true;
    while (at < size && alive) {
        const uint8_t op = data[at++];
        if (op < 0x80) {
            size_t n = static_cast<size_t>(op) + 1;
            if (n > size - at) n = size - at;
            while (n > 0) {
                size_t room = 0;
                uint8_t *dst = KavMwDpReader_space(&r, &room);
                if (room == 0) break;
                const size_t k = n < room ? n : room;
                std::memcpy(dst, data + at, k);
                KavMwDpReader_wrote(&r, k);
                at += k;
                n -= k;
                alive = takeAll(&r);
                if (!alive) break;
            }
            at += n;
        } else if (op < 0xc0) {
            const int fd = g_next++;
            g_open.insert(fd);
            const int before = r.fdCount;
            if (KavMwDpReader_addFd(&r, fd) != (before < KAV_MW_DP_READER_FDS)) abort();
        } else {
            alive = takeAll(&r);
        }
    }
    KavMwDpReader_deinit(&r);
    if (!g_open.empty()) abort();  // a descriptor nobody closed
    return 0;
}
