// kavCCoreLib/io/KavCFilePlatformposix.cpp
#include "kavCCoreLib/io/KavCFilePlatform_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kav::file {

namespace {

std::atomic<SyncFolderFn> g_syncFolder{nullptr};

// Makes a rename durable: the directory that holds the name is flushed too.
bool syncParentDirectory(const char *path) {
    const char *slash = std::strrchr(path, '/');
    char dir[4096];
    if (slash == nullptr) {
        std::strcpy(dir, ".");
    } else {
        const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (len >= sizeof dir) return false;
        std::memcpy(dir, path, len);
        dir[len] = 0;
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const SyncFolderFn hook = g_syncFolder.load(std::memory_order_acquire);
    const int rc = hook != nullptr ? hook(fd) : fsync(fd);
    ::close(fd);
    return rc == 0;
}

}  // namespace

FILE *open(const char *utf8Path, const char *mode) { return std::fopen(utf8Path, mode); }

int seek64(FILE *f, int64_t offset, int origin) {
    return fseeko(f, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t tell64(FILE *f) { return static_cast<int64_t>(ftello(f)); }

bool syncToDisk(FILE *f) { return fsync(fileno(f)) == 0; }

FILE *createExclusive(const char *utf8Path, const char *like) {
    // O_EXCL with O_CREAT refuses any existing name, a link included;
    // O_NOFOLLOW says the same for systems that read the two apart.
    const int fd = ::open(utf8Path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat old;
    // The replacement keeps the old file's permissions: a private file
    // must not come back readable by everyone after a save. Set on the open
    // descriptor, so no one can swap the name in between.
    if (like != nullptr && ::stat(like, &old) == 0 && S_ISREG(old.st_mode)) {
        if (fchmod(fd, old.st_mode & 07777) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(utf8Path);
            errno = err;
            return nullptr;
        }
        // Only root may give the file to another owner; an ordinary user
        // owns both anyway.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)fchown(fd, old.st_uid, old.st_gid);
    }
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(utf8Path);
        errno = err;
    }
    return f;
}

Replaced replaceFile(const char *from, const char *to) {
    if (std::rename(from, to) != 0) return Replaced::kNo;
    return syncParentDirectory(to) ? Replaced::kYes : Replaced::kNotSynced;
}

SyncFolderFn setSyncFolderForTest(SyncFolderFn fn) { return g_syncFolder.exchange(fn, std::memory_order_acq_rel); }

bool removeFile(const char *utf8Path) { return std::remove(utf8Path) == 0; }

int processId() { return static_cast<int>(getpid()); }

}  // namespace kav::file
