// kavCCoreLib/io/KavCFilePlatformWin.cpp
#include "kavCCoreLib/io/KavCFilePlatform_internal.h"

#include "kavCCoreLib/io/KavCWinPath_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

namespace kav::file {

FILE *open(const char *utf8Path, const char *mode) {
    WidePath path(utf8Path);
    if (!path.ok()) {
        errno = EINVAL;
        return nullptr;
    }
    wchar_t wmode[8];
    size_t i = 0;
    for (; mode[i] != 0 && i + 1 < sizeof wmode / sizeof wmode[0]; ++i) wmode[i] = static_cast<wchar_t>(mode[i]);
    wmode[i] = 0;
    return _wfopen(path.c_str(), wmode);
}

int seek64(FILE *f, int64_t offset, int origin) { return _fseeki64(f, offset, origin) == 0 ? 0 : -1; }

int64_t tell64(FILE *f) { return _ftelli64(f); }

bool syncToDisk(FILE *f) {
    const intptr_t h = _get_osfhandle(_fileno(f));
    if (h == -1) return false;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(h)) != 0;
}

FILE *createExclusive(const char *utf8Path, const char *) {
    WidePath path(utf8Path);
    if (!path.ok()) {
        errno = EINVAL;
        return nullptr;
    }
    // CREATE_NEW fails on any existing name, a link included. The new file
    // takes the folder's inherited access list, as the old one did.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        errno = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(path.c_str());
        errno = EMFILE;
        return nullptr;
    }
    FILE *f = _fdopen(fd, "wb");
    if (f == nullptr) {
        _close(fd);
        DeleteFileW(path.c_str());
    }
    return f;
}

Replaced replaceFile(const char *from, const char *to) {
    WidePath wfrom(from), wto(to);
    if (!wfrom.ok() || !wto.ok()) return Replaced::kNo;
    // Write-through: the call returns once the move is on the disk. While
    // another move onto the same name (a concurrent save) or a scanner holds
    // the target, the system refuses with a sharing or access error that
    // passes in moments: a few retries keep concurrent saves from failing.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return Replaced::kYes;
        const DWORD err = GetLastError();
        if (attempt >= 100 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) return Replaced::kNo;
        // A folder at the name refuses with the same error for good.
        const DWORD attrs = GetFileAttributesW(wto.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Replaced::kNo;
        Sleep(attempt < 10 ? 1 : 10);
    }
}

SyncFolderFn setSyncFolderForTest(SyncFolderFn fn) { return fn; }

bool removeFile(const char *utf8Path) {
    WidePath path(utf8Path);
    return path.ok() && DeleteFileW(path.c_str()) != 0;
}

int processId() { return _getpid(); }

}  // namespace kav::file
