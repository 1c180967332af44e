// kavCCoreLib/io/KavCFileSystemposix.cpp
#include "kavCCoreLib/io/KavCFileSystem.h"

#include "kavCCoreLib/io/KavCFileSystemPlatform_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Implements the same calls on POSIX systems, mostly as thin wrappers that make a system call and
// map its failure to a status. Queries for dates, size, mode and existence follow links, while
// tree removal and entryType look at the link itself. Removal goes down through directory
// descriptors and carries the length of the whole path along only to enforce the limit. An open
// directory owns its stream and one entry buffer, which a read overwrites and the close frees.
struct KavCDir_s {
    DIR *dir;
    KavCDirEntry_t entry;
};

namespace {

constexpr uint32_t kModeBits = 0707;  // owner and everyone; group bits are not kept
constexpr int kMaxDepth = 129;
constexpr size_t kJoinedMax = 261;

// Copy of `path` without trailing separators (a lone "/" stays).
char *withoutTrailingSeparators(const char *path) {
    // The caller frees the copy with kav_mem_free; null means the allocation failed. "/a//"
    // becomes "/a".
    const size_t len = std::strlen(path);
    char *copy = static_cast<char *>(kav_mem_alloc(len + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, path, len + 1);
    size_t end = len;
    while (end > 1 && copy[end - 1] == '/') copy[--end] = 0;
    return copy;
}

// Removes `name` in the directory `at` (or the current one), working
// relative to open directories all the way down: no component of a path is
// looked up again, so a directory swapped for a link while the removal runs
// cannot lead it out of the tree. `pathLen` is the length of the entry's
// whole path; an entry whose path would not fit kJoinedMax is left alone,
// as on Windows.
int32_t removeTreeEntry(int at, const char *name, size_t pathLen, int depth) {
    struct stat st;
    // An entry that is already gone counts as removed.
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? KAV_OK : KAV_ERR;
    if (!S_ISDIR(st.st_mode)) return unlinkat(at, name, 0) == 0 ? KAV_OK : KAV_ERR;  // links themselves
    if (depth >= kMaxDepth) return KAV_ERR;
    // The name may have changed since the status was read; the flags make the open fail then,
    // instead of entering a link.
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return KAV_ERR;
    // On success dir owns fd and closedir ends both, so fd is closed by hand only on failure. The
    // children are removed relative to fd, which is why closedir waits until after the loop.
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return KAV_ERR;
    }
    int32_t result = KAV_OK;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The 1 is for the slash: a path of 10 bytes and a name of 5 give 16. Lengths up to 260
        // pass, leaving room for a terminator within kJoinedMax.
        const size_t childLen = pathLen + 1 + std::strlen(e->d_name);
        if (childLen >= kJoinedMax) {
            result = KAV_ERR;  // left in place: a cut name would be another path
            continue;
        }
        if (removeTreeEntry(fd, e->d_name, childLen, depth + 1) != KAV_OK) result = KAV_ERR;
    }
    closedir(dir);
    // Fails while anything is left inside, so a skipped child also keeps its parents.
    if (unlinkat(at, name, AT_REMOVEDIR) != 0) result = KAV_ERR;
    return result;
}

}  // namespace

int32_t KavFileSystem_getFileDate(const char *path, time_t *modified_date, time_t *accessed_date,
                                  time_t *creation_date) {
    if (path == nullptr || std::strcmp(path, "-") == 0) return KAV_INTERNAL_ERR;
    // stat fails on a plain file written with a trailing slash, so the slashes are cut first.
    char *copy = withoutTrailingSeparators(path);
    if (copy == nullptr) return KAV_MEM_ERR;
    struct stat st;
    const int rc = stat(copy, &st);
    kav_mem_free(copy);
    if (rc != 0) return KAV_INTERNAL_ERR;
    if (modified_date != nullptr) *modified_date = st.st_mtime;
    if (accessed_date != nullptr) *accessed_date = st.st_atime;
    if (creation_date != nullptr) *creation_date = 0;
    return KAV_OK;
}

int32_t KavFileSystem_setFileDate(const char *path, time_t modified_date, time_t accessed_date, time_t) {
    if (path == nullptr) return KAV_INTERNAL_ERR;
    // utimensat wants the access time first and the modification time second, the reverse of the
    // parameters here.
    struct timespec times[2];
    times[0].tv_sec = accessed_date;
    times[0].tv_nsec = 0;
    times[1].tv_sec = modified_date;
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? KAV_OK : KAV_INTERNAL_ERR;
}

// A regular file with st_mode 0100754 gives 0704, as the type and group bits are masked off. After
// the null check, a failure leaves *out_mode at 0.
int32_t KavCFileSystemAcl_getMode(const char *path, uint32_t *out_mode) {
    if (out_mode == nullptr) return KAV_INTERNAL_ERR;
    *out_mode = 0;
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return KAV_INTERNAL_ERR;
    *out_mode = static_cast<uint32_t>(st.st_mode) & kModeBits;
    return KAV_OK;
}

int32_t KavCFileSystemAcl_setMode(const char *path, uint32_t mode) {
    if (path == nullptr) return KAV_INTERNAL_ERR;
    // 0755 is set as 0705; set-id and sticky bits are dropped along with the group's.
    return chmod(path, static_cast<mode_t>(mode & kModeBits)) == 0 ? KAV_OK : KAV_INTERNAL_ERR;
}

int32_t KavFileSystem_removeFile(const char *path) {
    if (path == nullptr) return KAV_PARAM_ERR;
    if (unlink(path) == 0) return KAV_OK;
    return errno == ENOENT ? KAV_NONEXIST_ERR : KAV_ERR;
}

int32_t KavFileSystem_rename(const char *from, const char *to) {
    if (from == nullptr || to == nullptr) return KAV_PARAM_ERR;
    return std::rename(from, to) == 0 ? KAV_OK : KAV_ERR;
}

int32_t KavFileSystem_fileSize(const char *path, uint64_t *outSize) {
    if (path == nullptr || outSize == nullptr) return KAV_PARAM_ERR;
    struct stat st;
    // A directory answers KAV_NONEXIST_ERR like a missing file, and *outSize stays as it was.
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return KAV_NONEXIST_ERR;
    *outSize = static_cast<uint64_t>(st.st_size);
    return KAV_OK;
}

int32_t KavFileSystem_fileExists(const char *path) {
    struct stat st;
    // A link whose target is gone counts as missing, because stat follows it.
    return path != nullptr && stat(path, &st) == 0 ? 0 : 1;
}

int32_t KavFileSystem_isDir(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

int32_t KavFileSystem_makeDir(const char *path, mode_t mode) {
    if (path == nullptr) return KAV_INTERNAL_ERR;
    // mkdir cuts its mode by the umask, so chmod sets the exact bits afterwards; until then only
    // the owner can get in. If chmod fails, the directory stays and the answer is -1.
    if (mkdir(path, 0700) == 0) return chmod(path, mode) == 0 ? KAV_OK : -1;
    // An existing directory is a success and keeps its mode.
    if (errno == EEXIST) return KavFileSystem_isDir(path) == 0 ? KAV_OK : KAV_INTERNAL_ERR;
    return KAV_INTERNAL_ERR;
}

int32_t KavFileSystem_removeTree(const char *path) {
    if (kav::fs::isRootOrRelativeSelf(path)) return KAV_PARAM_ERR;
    return removeTreeEntry(AT_FDCWD, path, std::strlen(path), 0);
}

KavCDir_t *KavFileSystem_openDir(const char *path) {
    if (path == nullptr) return nullptr;
    DIR *d = opendir(path);
    if (d == nullptr) return nullptr;
    KavCDir_t *dir = static_cast<KavCDir_t *>(kav_mem_alloc(sizeof(KavCDir_t)));
    if (dir == nullptr) {
        // The stream has no owner yet, so it is closed here or it would leak.
        closedir(d);
        return nullptr;
    }
    dir->dir = d;
    return dir;
}

KavCDirEntry_t *KavFileSystem_ReadDir(KavCDir_t *dir) {
    if (dir == nullptr) return nullptr;
    while (struct dirent *e = readdir(dir->dir)) {
        const size_t n = std::strlen(e->d_name);
        // A name that does not fit is passed over, since a cut one could name another entry.
        if (n >= sizeof dir->entry.d_name) continue;
        std::memcpy(dir->entry.d_name, e->d_name, n + 1);
        return &dir->entry;
    }
    return nullptr;
}

int32_t KavFileSystem_closeDir(KavCDir_t *dir) {
    if (dir == nullptr) return KAV_PARAM_ERR;
    const int rc = closedir(dir->dir);
    // The record goes even when closing fails, so dir is finished either way.
    kav_mem_free(dir);
    return rc == 0 ? KAV_OK : KAV_INTERNAL_ERR;
}

namespace kav::fs {

// A link gives 7 whatever it points at, and so does a socket; the walk lists both and enters
// neither.
int entryType(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 1;
    if (S_ISREG(st.st_mode)) return 2;
    if (S_ISCHR(st.st_mode)) return 3;
    if (S_ISBLK(st.st_mode)) return 4;
    if (S_ISFIFO(st.st_mode)) return 5;
    return 7;
}

bool makeLink(const char *target, const char *linkpath) { return ::symlink(target, linkpath) == 0; }

int64_t readLink(const char *path, char *buf, size_t bufsize) {
    // readlink cuts a long target without notice, so a result equal to bufsize may be incomplete.
    const ssize_t n = ::readlink(path, buf, bufsize);
    return n < 0 ? -1 : static_cast<int64_t>(n);
}

}  // namespace kav::fs
