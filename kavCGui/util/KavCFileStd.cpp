// kavCGui/util/KavCFileStd.cpp
#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/io/KavCFileSystem.h"
#include "kavCCoreLib/io/KavCStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCGui/util/KavCFile.h"
#include "kavCGui/util/KavCFileStd_internal.h"

#include <climits>
#include <cstring>

// The stdio driver on '/': files through the runtime's file streams (UTF-8
// paths, UTF-16 at the system on Windows), directories through its
// directory reader.

namespace {

// Connects the drive letter '/' to real files and directories. The init function fills this one
// static record and registers it, after which the file layer reaches the functions below through
// its callbacks. Opening turns the path into a full one and returns a stream or a StdDir as the
// handle, which the matching close releases. No cache is requested, so reads by the layer go
// straight to the stream and the stream holds the file position.
KavCGuiFsDrv_t fs_drv;

void *fs_open(KavCGuiFsDrv_t *, const char *path, kav_fs_mode_t mode) {
    char full[KAV_FS_MAX_PATH_LENGTH];
    // The layer has already taken off the leading '/', so path is the remainder, as in
    // "images/a.png".
    if (path == nullptr || !kav_fs_std_full_path(path, full, sizeof full)) return nullptr;
    int32_t how;
    switch (mode) {
    case KAV_FS_MODE_WR: how = KAV_STREAM_MODE_WRITE | KAV_STREAM_MODE_CREATE; break;
    case KAV_FS_MODE_RD: how = KAV_STREAM_MODE_READ; break;
    case KAV_FS_MODE_RW: how = KAV_STREAM_MODE_READ | KAV_STREAM_MODE_WRITE | KAV_STREAM_MODE_APPEND; break;
    default: return nullptr;
    }
    void *stream = nullptr;
    if (KavCFileStream_create(&stream) == nullptr) return nullptr;
    bool ok = KavCFileStream_open(stream, full, how) == 0;
    // "rb+" starts at the beginning (the stream's read-write mode opens at the end).
    if (ok && mode == KAV_FS_MODE_RW) ok = KavCFileStream_seek(stream, 0, 0) == 0;
    if (!ok) {
        // The stream object exists even when opening or rewinding failed, so it has to be released
        // before null reports the failure.
        KavCFileStream_close(stream);
        KavCFileStream_delete(&stream);
        return nullptr;
    }
    return stream;
}

kav_fs_res_t fs_close(KavCGuiFsDrv_t *, void *file_p) {
    const int32_t r = KavCFileStream_close(file_p);
    // This takes the address of the local parameter; the caller's copy of the handle is cleared by
    // kav_fs_close.
    KavCFileStream_delete(&file_p);
    return r == 0 ? KAV_FS_RES_OK : KAV_FS_RES_FAILED;
}

kav_fs_res_t fs_read(KavCGuiFsDrv_t *, void *file_p, void *buf, uint32_t btr, uint32_t *br) {
    uint32_t done = 0;
    while (done < btr) {
        // The stream's length is a signed 32-bit value, so a call is capped at 1 GiB: a request
        // for 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const uint32_t chunk = btr - done > (1u << 30) ? (1u << 30) : btr - done;
        const int32_t n = KavCFileStream_read(file_p, static_cast<uint8_t *>(buf) + done, static_cast<int32_t>(chunk));
        if (n < 0) {
            *br = done;
            return KAV_FS_RES_FAILED;
        }
        done += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < chunk) break;  // the end of the file
    }
    *br = done;
    return KAV_FS_RES_OK;
}

kav_fs_res_t fs_write(KavCGuiFsDrv_t *, void *file_p, const void *buf, uint32_t btw, uint32_t *bw) {
    uint32_t done = 0;
    while (done < btw) {
        const uint32_t chunk = btw - done > (1u << 30) ? (1u << 30) : btw - done;
        const int32_t n = KavCFileStream_write(file_p, static_cast<const uint8_t *>(buf) + done, static_cast<int32_t>(chunk));
        // Chunks written before the failure are still reported through bw.
        if (n < 0) {
            *bw = done;
            return KAV_FS_RES_FAILED;
        }
        done += static_cast<uint32_t>(n);
    }
    *bw = done;
    return KAV_FS_RES_OK;
}

kav_fs_res_t fs_seek(KavCGuiFsDrv_t *, void *file_p, uint32_t pos, kav_fs_whence_t whence) {
    // The number goes on to the stream as it is, so the KAV_FS_SEEK_ values must keep matching
    // what the stream expects.
    if (whence > KAV_FS_SEEK_END) return KAV_FS_RES_BAD_ARGUMENT;
    return KavCFileStream_seek(file_p, static_cast<int64_t>(pos), whence) == 0 ? KAV_FS_RES_OK : KAV_FS_RES_FAILED;
}

kav_fs_res_t fs_tell(KavCGuiFsDrv_t *, void *file_p, uint32_t *pos_p) {
    const int64_t at = KavCFileStream_tell(file_p);
    // A failed tell, or a position past what the layer's u32 holds, is no position.
    if (at < 0 || at > static_cast<int64_t>(UINT32_MAX)) {
        *pos_p = 0;
        return KAV_FS_RES_FAILED;
    }
    *pos_p = static_cast<uint32_t>(at);
    return KAV_FS_RES_OK;
}

// Keeps the opened path next to the reader, because fs_dir_read needs it to build the full path of
// an entry.
struct StdDir {
    KavCDir_t *dir;
    char path[KAV_FS_MAX_PATH_LENGTH];
};

void *fs_dir_open(KavCGuiFsDrv_t *, const char *path) {
    auto *d = static_cast<StdDir *>(kav_mem_alloc(sizeof(StdDir)));
    if (d == nullptr) return nullptr;
    if (path == nullptr || !kav_fs_std_full_path(path, d->path, sizeof d->path)) {
        kav_mem_free(d);
        return nullptr;
    }
    d->dir = KavFileSystem_openDir(d->path);
    if (d->dir == nullptr) {
        kav_mem_free(d);
        return nullptr;
    }
    return d;
}

kav_fs_res_t fs_dir_read(KavCGuiFsDrv_t *, void *dir_p, char *fn) {
    auto *d = static_cast<StdDir *>(dir_p);
    fn[0] = '\0';
    for (;;) {
        const KavCDirEntry_t *e = KavFileSystem_ReadDir(d->dir);
        if (e == nullptr) return KAV_FS_RES_OK;  // the end: an empty name
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char full[2 * KAV_FS_MAX_PATH_LENGTH];
        const char sep[2] = {kav_fs_std_separator(), '\0'};
        // The directory test needs the full path, as d_name is only the bare name. A path that
        // does not fit is refused, since a shortened one could point to a different entry.
        const int n = kav_snprintf(full, sizeof full, "%s%s%s", d->path, sep, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof full) return KAV_FS_RES_FAILED;
        // KavFileSystem_isDir answers 0 for a directory.
        const bool isDir = KavFileSystem_isDir(full) == 0;
        // A leading '/' marks directories: a folder "img" comes back as "/img", a file as "a.png".
        // The mark costs a byte, so a 255-byte name fits for a file but not for a folder.
        const int m = kav_snprintf(fn, KAV_FS_MAX_FN_LENGTH, isDir ? "/%s" : "%s", e->d_name);
        if (m < 0 || m >= KAV_FS_MAX_FN_LENGTH) {
            fn[0] = '\0';
            return KAV_FS_RES_FAILED;
        }
        return KAV_FS_RES_OK;
    }
}

kav_fs_res_t fs_dir_close(KavCGuiFsDrv_t *, void *dir_p) {
    auto *d = static_cast<StdDir *>(dir_p);
    // Closed before d is freed, because d holds the only pointer to the reader kept here.
    KavFileSystem_closeDir(d->dir);
    kav_mem_free(d);
    return KAV_FS_RES_OK;
}

}  // namespace

void kav_fs_stdio_init(void) {
    // Wipes the whole record, so it must come before the assignments. ready_cb stays null, which
    // makes the drive count as ready.
    kav_fs_drv_init(&fs_drv);
    fs_drv.letter = '/';
    fs_drv.cache_size = 0;
    fs_drv.open_cb = fs_open;
    fs_drv.close_cb = fs_close;
    fs_drv.read_cb = fs_read;
    fs_drv.write_cb = fs_write;
    fs_drv.seek_cb = fs_seek;
    fs_drv.tell_cb = fs_tell;
    fs_drv.dir_open_cb = fs_dir_open;
    fs_drv.dir_close_cb = fs_dir_close;
    fs_drv.dir_read_cb = fs_dir_read;
    // The list stores the address of fs_drv, which is why the record is static and not a local
    // variable.
    kav_fs_drv_register(&fs_drv);
}
