// kavCCoreLib/io/KavCFileSystemWin.cpp
#include "kavCCoreLib/io/KavCFileSystem.h"

#include "kavCCoreLib/io/KavCFileSystemPlatform_internal.h"
#include "kavCCoreLib/io/KavCWinPath_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <windows.h>
#include <aclapi.h>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>

// Implements the file calls on Windows. A UTF-8 path is widened through kav::WidePath, handed to a
// Win32 or C runtime function, and the outcome is mapped to a status. An open directory keeps one
// runtime handle and one UTF-8 entry, so an entry pointer is good only until the next read or the
// close. Mode bits for the owner and everyone are translated to and from access-control entries by
// a pair of mask helpers, and tree removal recurses over wide paths. The POSIX-named link calls
// serve makeLink and readLink and, with the directory calls, fill a function table.
struct KavCDir_s {
    _WDIR *dir;
    KavCDirEntry_t entry;
};

namespace {

// The path given to KavFileSystem_removeTree has depth 0; a directory at this depth is not opened
// and makes the removal report an error.
constexpr int kMaxDepth = 129;
constexpr size_t kJoinedMax = 261;  // MAX_PATH and its NUL, in UTF-16 units
// The start of 1970 as a FILETIME, which counts steps of 100 nanoseconds from 1601.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// The access sets the POSIX bits stand for (generic file read, write and
// execute rights).
constexpr DWORD kRead = 0x120089;
constexpr DWORD kWrite = 0x120116;
constexpr DWORD kExecute = 0x1200A0;

bool isSep(wchar_t c) { return c == L'/' || c == L'\\'; }

// Trailing separators off a wide path, keeping the one of a drive root.
void stripTrailingSeparators(wchar_t *p) {
    // "C:\dir\" becomes "C:\dir", while "C:\" and a lone separator stay, because without it "C:"
    // would mean the current directory of that drive.
    size_t n = std::wcslen(p);
    while (n > 1 && isSep(p[n - 1]) && !(n == 3 && p[1] == L':')) p[--n] = 0;
}

// The caller frees the copy with kav_mem_free; null means the allocation failed.
wchar_t *wideCopy(const wchar_t *src) {
    const size_t n = std::wcslen(src) + 1;
    wchar_t *copy = static_cast<wchar_t *>(kav_mem_alloc(n * sizeof(wchar_t)));
    if (copy != nullptr) std::memcpy(copy, src, n * sizeof(wchar_t));
    return copy;
}

uint32_t bitsOfMask(DWORD mask) {
    uint32_t bits = 0;
    // The three sets overlap (0x120000 is in all of them), so a set counts only when all its bits
    // are present. 0x1200A9 holds kRead and kExecute but not all of kWrite, which gives 5.
    if ((mask & kRead) == kRead) bits |= 4;
    if ((mask & kWrite) == kWrite) bits |= 2;
    if ((mask & kExecute) == kExecute) bits |= 1;
    return bits;
}

// The inverse of bitsOfMask for values 0 to 7: 6 gives kRead | kWrite, 0x12019F, which reads back
// as 6.
DWORD maskOfBits(uint32_t bits) {
    DWORD mask = 0;
    if (bits & 4) mask |= kRead;
    if (bits & 2) mask |= kWrite;
    if (bits & 1) mask |= kExecute;
    return mask;
}

// Empties a real directory before removing it, since RemoveDirectoryW takes only empty ones. A
// failure below is remembered but does not stop the siblings, so as much as possible goes and the
// answer is still KAV_ERR.
int32_t removeTreeEntry(const wchar_t *path, int depth) {
    const DWORD attrs = GetFileAttributesW(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // An entry that is already gone counts as removed, also when it vanished after its parent
        // was listed.
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? KAV_OK : KAV_ERR;
    }
    // A symbolic link or junction goes itself; what it points at stays.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link to a directory carries the directory flag too and has to go through the directory
        // call.
        const BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) : DeleteFileW(path);
        return ok ? KAV_OK : KAV_ERR;
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path) ? KAV_OK : KAV_ERR;
    if (depth >= kMaxDepth) return KAV_ERR;
    wchar_t pattern[kJoinedMax + 2];
    if (!kav::fs::joinPath(path, L"*", pattern, sizeof pattern / sizeof pattern[0])) return KAV_ERR;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return KAV_ERR;
    int32_t result = KAV_OK;
    // FindFirstFileW has already filled fd, so the body runs before the first FindNextFileW;
    // continue still moves on to the next entry.
    do {
        if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
        wchar_t child[kJoinedMax];
        if (!kav::fs::joinPath(path, fd.cFileName, child, kJoinedMax)) {
            result = KAV_ERR;  // left in place: a cut name would be another path
            continue;
        }
        if (removeTreeEntry(child, depth + 1) != KAV_OK) result = KAV_ERR;
    } while (FindNextFileW(h, &fd));
    // An open search handle would keep the directory from being removed, so it is closed first.
    FindClose(h);
    if (!RemoveDirectoryW(path)) result = KAV_ERR;
    return result;
}

}  // namespace

int32_t KavFileSystem_getFileDate(const char *path, time_t *modified_date, time_t *accessed_date,
                                  time_t *creation_date) {
    if (path == nullptr || std::strcmp(path, "-") == 0) return KAV_INTERNAL_ERR;
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_INTERNAL_ERR;
    wchar_t *copy = wideCopy(wide.c_str());
    if (copy == nullptr) return KAV_MEM_ERR;
    // The runtime's stat can reject a directory path that ends in a separator.
    stripTrailingSeparators(copy);
    struct _stat64 st;
    const int rc = _wstat64(copy, &st);
    kav_mem_free(copy);
    if (rc != 0) return KAV_INTERNAL_ERR;
    if (modified_date != nullptr) *modified_date = static_cast<time_t>(st.st_mtime);
    if (accessed_date != nullptr) *accessed_date = static_cast<time_t>(st.st_atime);
    if (creation_date != nullptr) *creation_date = 0;
    return KAV_OK;
}

int32_t KavFileSystem_setFileDate(const char *path, time_t modified_date, time_t accessed_date, time_t) {
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_INTERNAL_ERR;
    // The backup flag is what lets CreateFileW open a directory. Asking only for attribute access
    // and sharing everything lets files that others have open be stamped too.
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return KAV_INTERNAL_ERR;
    auto toFileTime = [](time_t t) {
        // One second is 10000000 steps, so t = 1 gives 116444736010000000. The sum is done signed,
        // which lets times before 1970 come out right as well.
        const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(t) * 10000000LL + kUnixEpochAsFileTime);
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(v);
        ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
        return ft;
    };
    const FILETIME access = toFileTime(accessed_date);
    const FILETIME modified = toFileTime(modified_date);
    // The null in place of a creation time leaves that time unchanged.
    const BOOL ok = SetFileTime(h, nullptr, &access, &modified);
    CloseHandle(h);
    return ok ? KAV_OK : KAV_INTERNAL_ERR;
}

// Rebuilds the mode from the allow entries of the file's access list, the owner's bits shifted up
// by six and everyone's in the lowest three. After the null check, each failure leaves *out_mode
// at 0.
int32_t KavCFileSystemAcl_getMode(const char *path, uint32_t *out_mode) {
    if (out_mode == nullptr) return KAV_INTERNAL_ERR;
    *out_mode = 0;
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_INTERNAL_ERR;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return KAV_INTERNAL_ERR;
    // owner and dacl point into this descriptor, so it must live until the function returns.
    auto freeSd = kav::scope_exit([&] { LocalFree(sd); });
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return KAV_INTERNAL_ERR;
    uint32_t mode = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const ACE_HEADER *hdr = static_cast<const ACE_HEADER *>(ace);
        // The cast below fits only this kind of entry.
        if (hdr->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        ACCESS_ALLOWED_ACE *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        // The SID lies in the entry itself, beginning at SidStart, so the address of that field is
        // the SID.
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        // Several entries for one SID add up. An owner entry holding all three sets gives 7 << 6,
        // which is 0700.
        if (owner != nullptr && EqualSid(sid, owner)) mode |= bitsOfMask(allowed->Mask) << 6;
        else if (EqualSid(sid, everyone)) mode |= bitsOfMask(allowed->Mask);
    }
    FreeSid(everyone);
    *out_mode = mode;
    return KAV_OK;
}

// Replaces the access list with one built from two entries, for the owner and for everyone. The
// owner is read first because the new entry needs its SID.
int32_t KavCFileSystemAcl_setMode(const char *path, uint32_t mode) {
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_INTERNAL_ERR;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
        return KAV_INTERNAL_ERR;
    auto freeSd = kav::scope_exit([&] { LocalFree(sd); });
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return KAV_INTERNAL_ERR;
    auto freeEveryone = kav::scope_exit([&] { FreeSid(everyone); });

    EXPLICIT_ACCESSW ea[2];
    std::memset(ea, 0, sizeof ea);
    // Mode 0750 gives the owner 7 and everyone 0; the group digit is dropped. DELETE is added
    // whatever the mode, so the owner keeps the right to remove or rename the file.
    ea[0].grfAccessPermissions = maskOfBits((mode >> 6) & 7) | DELETE;
    ea[0].grfAccessMode = SET_ACCESS;
    ea[0].grfInheritance = NO_INHERITANCE;
    ea[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea[0].Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a SID pointer and not a name, hence the cast.
    ea[0].Trustee.ptstrName = static_cast<LPWSTR>(owner);
    ea[1].grfAccessPermissions = maskOfBits(mode & 7);
    ea[1].grfAccessMode = SET_ACCESS;
    ea[1].grfInheritance = NO_INHERITANCE;
    ea[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea[1].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    ea[1].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    // The null old list means that nothing of the previous entries is merged in.
    if (SetEntriesInAclW(2, ea, nullptr, &acl) != ERROR_SUCCESS) return KAV_INTERNAL_ERR;
    // The protected flag keeps inheritable entries of the parent directory out, which could
    // otherwise grant more than the mode says.
    const DWORD rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
    // SetEntriesInAclW allocated the list, and it is released whether or not it could be applied.
    LocalFree(acl);
    return rc == ERROR_SUCCESS ? KAV_OK : KAV_INTERNAL_ERR;
}

// Files only: DeleteFileW fails on a directory, which then answers KAV_ERR.
int32_t KavFileSystem_removeFile(const char *path) {
    if (path == nullptr) return KAV_PARAM_ERR;
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_ERR;
    if (DeleteFileW(wide.c_str())) return KAV_OK;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? KAV_NONEXIST_ERR : KAV_ERR;
}

int32_t KavFileSystem_rename(const char *from, const char *to) {
    if (from == nullptr || to == nullptr) return KAV_PARAM_ERR;
    kav::WidePath wfrom(from), wto(to);
    if (!wfrom.ok() || !wto.ok()) return KAV_ERR;
    // Without the flag an existing target would make the move fail. Copying is not allowed for, so
    // a file cannot move to another volume this way.
    return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING) ? KAV_OK : KAV_ERR;
}

// A directory answers KAV_NONEXIST_ERR like a missing file; *outSize is written only on success.
int32_t KavFileSystem_fileSize(const char *path, uint64_t *outSize) {
    if (path == nullptr || outSize == nullptr) return KAV_PARAM_ERR;
    kav::WidePath wide(path);
    struct _stat64 st;
    if (!wide.ok() || _wstat64(wide.c_str(), &st) != 0 || (st.st_mode & _S_IFDIR)) return KAV_NONEXIST_ERR;
    *outSize = static_cast<uint64_t>(st.st_size);
    return KAV_OK;
}

int32_t KavFileSystem_fileExists(const char *path) {
    kav::WidePath wide(path);
    return wide.ok() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : 1;
}

int32_t KavFileSystem_isDir(const char *path) {
    kav::WidePath wide(path);
    if (!wide.ok()) return 1;
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the directory test, so it is ruled
    // out first.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
}

int32_t KavFileSystem_makeDir(const char *path, mode_t mode) {
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_INTERNAL_ERR;
    // A directory that was made but whose mode could not be set stays, and the answer is -1.
    if (_wmkdir(wide.c_str()) == 0) return _wchmod(wide.c_str(), mode) == 0 ? KAV_OK : -1;
    // An existing directory is a success, which KavFileSystem_makeDirRecur relies on for parents;
    // a file of that name is an error.
    if (errno == EEXIST) return KavFileSystem_isDir(path) == 0 ? KAV_OK : KAV_INTERNAL_ERR;
    return KAV_INTERNAL_ERR;
}

int32_t KavFileSystem_removeTree(const char *path) {
    // Null is refused here as well, before the path is widened.
    if (kav::fs::isRootOrRelativeSelf(path)) return KAV_PARAM_ERR;
    kav::WidePath wide(path);
    if (!wide.ok()) return KAV_ERR;
    return removeTreeEntry(wide.c_str(), 0);
}

// The result goes back through KavFileSystem_closeDir, which closes the handle and frees the
// record.
KavCDir_t *KavFileSystem_openDir(const char *path) {
    kav::WidePath wide(path);
    if (!wide.ok()) return nullptr;
    _WDIR *d = _wopendir(wide.c_str());
    if (d == nullptr) return nullptr;
    KavCDir_t *dir = static_cast<KavCDir_t *>(kav_mem_alloc(sizeof(KavCDir_t)));
    if (dir == nullptr) {
        _wclosedir(d);
        return nullptr;
    }
    dir->dir = d;
    return dir;
}

// The returned entry belongs to dir and is overwritten by the next call.
KavCDirEntry_t *KavFileSystem_ReadDir(KavCDir_t *dir) {
    if (dir == nullptr) return nullptr;
    while (struct _wdirent *e = _wreaddir(dir->dir)) {
        // A name that cannot be written as UTF-8 is passed over.
        if (kav::utf8FromWide(e->d_name, dir->entry.d_name, sizeof dir->entry.d_name)) return &dir->entry;
    }
    return nullptr;
}

int32_t KavFileSystem_closeDir(KavCDir_t *dir) {
    if (dir == nullptr) return KAV_PARAM_ERR;
    // The record is freed even when closing fails, so dir must not be used again whatever the
    // answer.
    const int rc = _wclosedir(dir->dir);
    kav_mem_free(dir);
    return rc == 0 ? KAV_OK : KAV_INTERNAL_ERR;
}

int symlink(const char *target, const char *linkpath) {
    kav::WidePath wtarget(target), wlink(linkpath);
    if (!wtarget.ok() || !wlink.ok()) return -1;
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Windows fixes the kind of a link when it is made, so the target is looked up now; one that
    // is not found gets a file link.
    const DWORD attrs = GetFileAttributesW(wtarget.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), flags) ? 0 : -1;
}

int readlink(const char *path, char *buf, size_t bufsize) {
    kav::WidePath wide(path);
    if (!wide.ok() || buf == nullptr) return -1;
    // The open follows the link, so the name read below is the path of the final target and not
    // the text stored in the link. No access rights are needed to ask for it.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    wchar_t name[260];
    const DWORD n = GetFinalPathNameByHandleW(h, name, 260, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    // When the buffer is too small, n is the size required, so 260 or more means that name holds
    // nothing usable.
    if (n == 0 || n >= 260) return -1;
    char utf8[1024];
    if (!kav::utf8FromWide(name, utf8, sizeof utf8)) return -1;
    const char *p = utf8;
    // The system puts this prefix before the path: "\\?\C:\a" is handed out as "C:\a".
    if (std::strncmp(p, "\\\\?\\", 4) == 0) p += 4;
    size_t len = std::strlen(p);
    // A longer target is cut without notice, as the POSIX call does.
    if (len > bufsize) len = bufsize;
    std::memcpy(buf, p, len);
    return static_cast<int>(len);
}

// The entries are positional and must follow the order of the fields in kav_fs_win_backend_vtbl.
const kav_fs_win_backend_vtbl KavCFileSystemWinMingw_vtbl = {
    KavFileSystem_openDir, KavFileSystem_ReadDir, KavFileSystem_closeDir, symlink, readlink,
};

const kav_fs_win_backend_vtbl *KavCFileSystemWinMingw_getBackendInterface(void) { return &KavCFileSystemWinMingw_vtbl; }

namespace kav::fs {

int entryType(const char *path) {
    kav::WidePath wide(path);
    if (!wide.ok()) return -1;
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return -1;
    // Tested before the directory flag, because a link to a directory carries both and the walk
    // would enter it.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return 7;  // a link or junction: listed, not entered
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return 1;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return 3;
    return 2;
}

bool makeLink(const char *target, const char *linkpath) { return ::symlink(target, linkpath) == 0; }

int64_t readLink(const char *path, char *buf, size_t bufsize) { return ::readlink(path, buf, bufsize); }

}  // namespace kav::fs
