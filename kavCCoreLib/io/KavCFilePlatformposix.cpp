// kavCCoreLib/io/KavCFilePlatformposix.cpp
#include "kavCCoreLib/io/KavCFilePlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace kav::file {

namespace {

// Makes a rename durable: the directory that holds the name is flushed too.
void syncParentDirectory(const char *path) {
    const char *slash = std::strrchr(path, '/');
    char dir[4096];
    if (slash == nullptr) {
        std::strcpy(dir, ".");
    } else {
        const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (len >= sizeof dir) return;
        std::memcpy(dir, path, len);
        dir[len] = 0;
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    ::close(fd);
}

}  // namespace

FILE *open(const char *utf8Path, const char *mode) { return std::fopen(utf8Path, mode); }

int seek64(FILE *f, int64_t offset, int origin) {
    return fseeko(f, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t tell64(FILE *f) { return static_cast<int64_t>(ftello(f)); }

bool syncToDisk(FILE *f) { return fsync(fileno(f)) == 0; }

bool replaceFile(const char *from, const char *to) {
    if (std::rename(from, to) != 0) return false;
    syncParentDirectory(to);
    return true;
}

bool removeFile(const char *utf8Path) { return std::remove(utf8Path) == 0; }

int processId() { return static_cast<int>(getpid()); }

}  // namespace kav::file
