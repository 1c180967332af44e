// kavCCoreLib/io/KavCFileSystem.cpp
#include "kavCCoreLib/io/KavCFileSystem.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/io/KavCFileSystemPlatform_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <cstring>

// Holds the file-system logic that is the same on each platform, built on primitives such as
// KavFileSystem_makeDir, KavFileSystem_openDir and kav::fs::entryType. Making a directory chain
// tries the whole path first and makes the parents only when that fails. The recursive walk turns
// each name into a fixed-size record, appends it to the caller's list and then descends, so the
// list is the state its levels share. The path helpers at the end settle what counts as a
// separator and which paths KavFileSystem_removeTree refuses.
uint64_t KavFileSystem_msTime(void) { return static_cast<uint64_t>(KavCMonotonicClock_now() / 1000); }

int32_t KavFileSystem_getFileAttribs(const char *path, uint32_t *attributes) {
    return KavCFileSystemAcl_getMode(path, attributes);
}

int32_t KavFileSystem_setFileAttribs(const char *path, uint32_t attributes) {
    return KavCFileSystemAcl_setMode(path, attributes);
}

int32_t KavFileSystem_isSymlink(const char *) { return 1; }

int32_t KavFileSystem_makeDirRecur(const char *path, mode_t mode) {
    if (path == nullptr) return KAV_OK;
    const size_t len = std::strlen(path);
    if (len == 0 || len > 32767) return KAV_OK;
    char *copy = static_cast<char *>(kav_mem_alloc(len + 1));
    if (copy == nullptr) return KAV_MEM_ERR;
    std::memcpy(copy, path, len + 1);
    size_t end = len;
    while (end > 1 && kav::fs::isSeparator(copy[end - 1])) copy[--end] = 0;

    // An existing directory, or one whose parent exists, is done with this single call.
    int32_t st = KavFileSystem_makeDir(copy, mode);
    if (st != KAV_OK) {
        size_t i = 1;
        if (end > 2 && copy[1] == ':') i = 3;  // past "X:\"
        st = KAV_OK;
        // For "/a/b/c" the loop makes "/a" and "/a/b"; the last name has no separator after it and
        // is made below. Parents that exist already answer KAV_OK and do not stop it.
        for (; i < end; ++i) {
            if (!kav::fs::isSeparator(copy[i])) continue;
            const char saved = copy[i];
            copy[i] = 0;
            st = KavFileSystem_makeDir(copy, mode);
            copy[i] = saved;
            if (st != KAV_OK) break;
        }
        if (st == KAV_OK) st = KavFileSystem_makeDir(copy, mode);
    }
    kav_mem_free(copy);
    return st;
}

int32_t KavFileSystem_makeSymlink(const char *path, const char *target_path) {
    if (path == nullptr || target_path == nullptr) return KAV_INTERNAL_ERR;
    return kav::fs::makeLink(target_path, path) ? KAV_OK : KAV_INTERNAL_ERR;
}

int32_t KavFileSystem_readSymlink(const char *path, char *target_path, int32_t max_target_path) {
    if (path == nullptr || target_path == nullptr || max_target_path < 1) return KAV_ERR;
    // One byte is held back because readLink writes no terminator; n is then at most
    // max_target_path - 1, so the store below stays inside the buffer.
    const int64_t n = kav::fs::readLink(path, target_path, static_cast<size_t>(max_target_path - 1));
    if (n < 0) return KAV_ERR;
    target_path[n] = 0;
    return KAV_OK;
}

namespace {

// Directories at depths 0 to 128 are opened; one found below that is still listed by its parent
// but not entered.
constexpr int kMaxWalkDepth = 129;

// False when the list cannot take more entries: the walk stops.
bool walk(int relativeflag, const char *dirPath, KavCLinkList_t *list, int depth) {
    if (depth >= kMaxWalkDepth) return true;
    KavCDir_t *dir = KavFileSystem_openDir(dirPath);
    // A branch that cannot be opened is skipped, not treated as the end of the whole walk.
    if (dir == nullptr) return true;
    const size_t dirLen = std::strlen(dirPath);
    const bool endsInSlash = dirLen > 0 && dirPath[dirLen - 1] == '/';
    bool more = true;
    while (more) {
        const KavCDirEntry_t *e = KavFileSystem_ReadDir(dir);
        if (e == nullptr) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        KavCFileEntity_t entity;
        std::memset(&entity, 0, sizeof entity);
        // The longest path let through is 259 bytes, 260 with its terminator, inside the 261 bytes
        // of fullPathFileName.
        const size_t nameLen = std::strlen(e->d_name);
        // Names and paths that do not fit are left out, never cut short.
        if (nameLen >= sizeof entity.name || dirLen + 1 + nameLen > 259) continue;
        std::memcpy(entity.name, e->d_name, nameLen + 1);
        std::memcpy(entity.fullPathFileName, dirPath, dirLen);
        size_t at = dirLen;
        if (!endsInSlash) entity.fullPathFileName[at++] = '/';
        std::memcpy(entity.fullPathFileName + at, e->d_name, nameLen + 1);
        entity.type = kav::fs::entryType(entity.fullPathFileName);
        if (entity.type < 0) {
            KavCLog(1, "can't access %s\n", entity.fullPathFileName);
            continue;
        }
        void *node = _KavCLinkList_ins_tail(list);
        if (node == nullptr) {
            more = false;
            break;
        }
        std::memcpy(node, &entity, sizeof entity);
        // A link never has type 1, so a link back to a parent cannot make the walk loop. A false
        // from below ends this level too, after its directory is closed.
        if (entity.type == 1) more = walk(relativeflag, entity.fullPathFileName, list, depth + 1);
    }
    KavFileSystem_closeDir(dir);
    return more;
}

}  // namespace

KavCLinkList_t *processDirectoryRecursive(int relativeflag, char *strPath, KavCLinkList_t *filesystemObjLinkList) {
    // walk copies a whole record into each node, so a list set up for smaller payloads comes back
    // untouched.
    if (strPath == nullptr || filesystemObjLinkList == nullptr ||
        filesystemObjLinkList->n_size < sizeof(KavCFileEntity_t))
        return filesystemObjLinkList;
    walk(relativeflag, strPath, filesystemObjLinkList, 0);
    return filesystemObjLinkList;
}

namespace kav::fs {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Looks at the text alone. "C:", "C:\" and "//" give true, while "C:\a" gives false at the "a".
// Null gives true, so callers refuse it before using it.
bool isRootOrRelativeSelf(const char *path) {
    if (path == nullptr || path[0] == 0) return true;
    if (std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) return true;
    size_t i = 0;
    // A drive letter and its colon, then nothing but separators, is a root;
    // so is a path of separators alone.
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') i = 2;
    for (; path[i] != 0; ++i)
        if (!isSeparator(path[i])) return false;
    return true;
}

}  // namespace kav::fs
