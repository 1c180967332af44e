// kavCCoreLib/io/KavCFilePlatformWin.cpp
#include "kavCCoreLib/io/KavCFilePlatform.h"

#include "kavCCoreLib/io/KavCWinPath.h"

#include <cerrno>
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

bool replaceFile(const char *from, const char *to) {
    WidePath wfrom(from), wto(to);
    if (!wfrom.ok() || !wto.ok()) return false;
    // Write-through: the call returns once the move is on the disk.
    return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const char *utf8Path) {
    WidePath path(utf8Path);
    return path.ok() && DeleteFileW(path.c_str()) != 0;
}

int processId() { return _getpid(); }

}  // namespace kav::file
