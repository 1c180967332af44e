// tests/MorrowLinux/KavCMwWayland/dp/KavMwDpSocketposix_test.cpp
// The reader and writer over a local socket pair, descriptors passed as
// SCM_RIGHTS: what arrives names the same objects, and no descriptor of this
// process is left open afterwards.
#include "MorrowLinux/KavCMwWayland/dp/KavMwDp.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

int openDescriptors() {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the directory's own
}

void closeFd(int fd) { ::close(fd); }

// One sendmsg of the writer's pending bytes (at most `most`) with the
// descriptors it hands.
bool sendSome(int sock, KavMwDpWriter *w, size_t most) {
    size_t len = 0;
    const int *fds = nullptr;
    int count = 0;
    const uint8_t *p = KavMwDpWriter_pending(w, &len, &fds, &count);
    if (p == nullptr || len == 0) return false;
    if (len > most) len = most;
    iovec iov{const_cast<uint8_t *>(p), len};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * KAV_MW_DP_SEND_FDS)];
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(count));
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(count));
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<size_t>(count));
    }
    const ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n <= 0) return false;
    KavMwDpWriter_sent(w, static_cast<size_t>(n), count);
    return true;
}

// Everything that has arrived, with its descriptors, into the reader.
void receiveAll(int sock, KavMwDpReader *r) {
    for (;;) {
        size_t room = 0;
        uint8_t *dst = KavMwDpReader_space(r, &room);
        ASSERT_GT(room, 0u);
        iovec iov{dst, room};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        ASSERT_GT(n, 0) << std::strerror(errno);
        ASSERT_EQ(msg.msg_flags & MSG_CTRUNC, 0);
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                KavMwDpReader_addFd(r, fd);
            }
        }
        KavMwDpReader_wrote(r, static_cast<size_t>(n));
    }
}

KavCJsonValue_t *message(const char *type, int id) {
    KavCJsonValue_t *m = KavMwDp_new(type);
    if (std::strcmp(type, "buffer.create") == 0) {
        KavMwDp_setInt(m, "buffer", id);
        KavMwDp_setInt(m, "width", 16);
        KavMwDp_setInt(m, "height", 16);
        KavMwDp_setInt(m, "stride", id % 5 == 0 ? 60 : 64);  // every fifth too narrow
        KavMwDp_setString(m, "format", "argb8888");
    } else if (std::strcmp(type, "selection.receive") == 0) {
        KavMwDp_setString(m, "mime", "text/plain");
    } else {
        KavMwDp_setInt(m, "window", id);
    }
    KavMwDp_setInt(m, "id", id);
    return m;
}

TEST(KavMwDpSocket, DescriptorsPassAndNoneLeaks) {
    // A descriptor handed to the wrong message shows as a failed write, not
    // as the end of the program.
    signal(SIGPIPE, SIG_IGN);
    const int before = openDescriptors();
    ASSERT_GT(before, 0);
    {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        KavMwDpWriter w;
        KavMwDpReader r;
        ASSERT_EQ(KavMwDpWriter_init(&w, 1 << 20, closeFd), 0);
        ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_CLIENT, closeFd), 0);

        // Each passed descriptor is the write end of a pipe whose read end
        // the test keeps: a byte written through what arrives proves it.
        struct Expect {
            int id;
            int readEnd;  // -1: none
            int result;   // 1 taken, 2 refused
        };
        std::vector<Expect> expected;
        kavtest::Rng rng(4);
        size_t next = 0;
        // One send of a random chunk, then everything that arrived is read
        // and every whole frame taken, as a transport's loop would.
        auto pump = [&]() -> bool {
            const bool any = sendSome(pair[0], &w, 1 + rng.below(700));
            receiveAll(pair[1], &r);
            KavMwDpIn item;
            int got;
            while ((got = KavMwDpReader_next(&r, &item)) != 0) {
                EXPECT_NE(got, -1) << r.error;
                if (got == -1 || next >= expected.size()) return false;
                const Expect &e = expected[next++];
                EXPECT_EQ(got, e.result) << "message " << e.id << ": " << r.error;
                if (got == 1) {
                    EXPECT_EQ(item.id, e.id);
                    if (e.readEnd >= 0) {
                        EXPECT_EQ(item.nfds, 1);
                        const char token = static_cast<char>('a' + e.id % 26);
                        EXPECT_EQ(write(item.fds[0], &token, 1), 1);
                        char back = 0;
                        EXPECT_EQ(read(e.readEnd, &back, 1), 1);
                        EXPECT_EQ(back, token);
                    }
                } else {
                    EXPECT_EQ(r.errorId, e.id);
                    // The refused message's descriptors are closed: its pipe
                    // has no writer left.
                    char back = 0;
                    EXPECT_EQ(read(e.readEnd, &back, 1), 0);
                }
                KavMwDpIn_done(&item);
            }
            return any;
        };
        for (int id = 1; id <= 90; ++id) {
            const uint64_t pick = rng.below(4);
            if (pick == 0) {
                KavCJsonValue_t *m = message("surface.commit", id);
                ASSERT_EQ(KavMwDpWriter_putJson(&w, m, nullptr, 0), 0);
                KavCJson_free(m);
                expected.push_back({id, -1, 1});
                continue;
            }
            // selection.receive with two descriptors is refused whole.
            const int n = pick == 3 ? 2 : 1;
            int ends[2][2];
            for (int i = 0; i < n; ++i) ASSERT_EQ(pipe2(ends[i], O_CLOEXEC), 0);
            int give[2] = {ends[0][1], n > 1 ? ends[1][1] : -1};
            KavCJsonValue_t *m = message(pick == 1 ? "buffer.create" : "selection.receive", id);
            ASSERT_EQ(KavMwDpWriter_putJson(&w, m, give, n), 0);
            KavCJson_free(m);
            const bool refused = n == 2 || (pick == 1 && id % 5 == 0);
            expected.push_back({id, ends[0][0], refused ? 2 : 1});
            if (n > 1) ::close(ends[1][0]);
            // Send as we go so the writer's 64 pending are never exceeded.
            while (w.fdCount > 40 && pump()) {
            }
        }
        for (int guard = 0; pump() || next < expected.size(); ++guard) ASSERT_LT(guard, 100000);
        EXPECT_EQ(next, expected.size());
        for (const Expect &e : expected) {
            if (e.readEnd >= 0) ::close(e.readEnd);
        }

        // Descriptors that arrive without their frame are closed by deinit.
        int extra[2];
        ASSERT_EQ(pipe2(extra, O_CLOEXEC), 0);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)];
        char byte = 0;
        iovec iov{&byte, 1};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * 2);
        std::memcpy(CMSG_DATA(c), extra, sizeof extra);
        ASSERT_EQ(sendmsg(pair[0], &msg, 0), 1);
        ::close(extra[0]);
        ::close(extra[1]);
        receiveAll(pair[1], &r);
        EXPECT_EQ(r.fdCount, 2);

        // And a writer dropped with descriptors pending closes them.
        int spare[2];
        ASSERT_EQ(pipe2(spare, O_CLOEXEC), 0);
        KavCJsonValue_t *m = message("selection.receive", 1);
        ASSERT_EQ(KavMwDpWriter_putJson(&w, m, spare, 2), 0);
        KavCJson_free(m);
        KavMwDpWriter_deinit(&w);
        KavMwDpReader_deinit(&r);
        ::close(pair[0]);
        ::close(pair[1]);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
