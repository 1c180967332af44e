// kavCCoreLib/io/KavCFileStream.cpp
#include "kavCCoreLib/io/KavCFileStream.h"

#include "kavCCoreLib/io/KavCFilePlatform_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Implements the stream interface over the runtime's FILE handles and builds whole-file reads and
// writes on top of it. The calls work on an mz_stream_posix behind a void pointer, whose handle is
// null while no file is open and whose error field holds a saved errno. A stream goes through
// create, open, transfers, close and delete in that order, since delete only frees the object. The
// whole-file helpers run that sequence themselves; the durable one fills a temporary file, syncs
// and closes it, and then moves it over the target.
mz_stream_posix *asFile(void *s) { return static_cast<mz_stream_posix *>(s); }

// Reads errno, so it must be called before anything else that could change it.
int32_t failWith(mz_stream_posix *f, int32_t status) {
    f->error = errno;
    return status;
}

// Opens `path` with `mode`, writes everything and closes: the write's
// status when it failed, else the close's.
int32_t writeWhole(void *stream, const char *path, const void *buf, int32_t len) {
    if (KavCFileStream_open(stream, path, KAV_STREAM_MODE_CREATE) != KAV_OK) return KAV_IO_OPEN_ERR;
    // The close runs even after a failed write, to release the handle. Its status matters after a
    // good one, because buffered bytes may reach the system only in fclose and a full disk can
    // first show there.
    const int32_t written = KavCStream_writeAll(stream, buf, len);
    const int32_t closed = KavCFileStream_close(stream);
    return written != KAV_OK ? written : closed;
}

}  // namespace

// The initialisers are positional, so their order must match the members of kav_c_stream_vtbl.
kav_c_stream_vtbl KavCFileStream_vtbl = {
    KavCFileStream_open,  KavCFileStream_isOpen, KavCFileStream_read,   KavCFileStream_write,
    KavCFileStream_tell,  KavCFileStream_seek,   KavCFileStream_close,  KavCFileStream_error,
    KavCFileStream_create, KavCFileStream_delete, nullptr,              KavCFileStream_set_prop_int64,
};

void *KavCFileStream_create(void **stream) {
    mz_stream_posix *f = static_cast<mz_stream_posix *>(kav_mem_alloc(sizeof(mz_stream_posix)));
    if (f == nullptr) return nullptr;
    // Zeroing leaves handle null, which the other calls take as closed, and error at 0.
    std::memset(f, 0, sizeof *f);
    f->stream.vtbl = &KavCFileStream_vtbl;
    // The object is handed back both ways; the helpers below pass null and use just the return
    // value.
    if (stream != nullptr) *stream = f;
    return f;
}

void KavCFileStream_delete(void **stream) {
    if (stream == nullptr || *stream == nullptr) return;
    kav_mem_free(*stream);
    *stream = nullptr;
}

int32_t KavCFileStream_open(void *stream, const char *path, int32_t mode) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || path == nullptr) return KAV_PARAM_ERR;
    const bool append = (mode & KAV_STREAM_MODE_APPEND) != 0;
    const char *how = nullptr;
    // The order of these tests decides mixed modes: read alone wins over the other flags, and
    // append is tested before create, so a mode with both keeps the file's content. "r+b" fails on
    // a missing file, while "wb" creates or empties it.
    if ((mode & 3) == KAV_STREAM_MODE_READ) how = "rb";
    else if (append) how = "r+b";
    else if ((mode & KAV_STREAM_MODE_CREATE) != 0) how = "wb";
    else return KAV_IO_OPEN_ERR;
    f->handle = kav::file::open(path, how);
    if (f->handle == nullptr) return failWith(f, KAV_IO_OPEN_ERR);
    if (append && kav::file::seek64(f->handle, 0, SEEK_END) != 0) return failWith(f, KAV_IO_SEEK_ERR);
    return KAV_OK;
}

int32_t KavCFileStream_isOpen(void *stream) {
    mz_stream_posix *f = asFile(stream);
    return f != nullptr && f->handle != nullptr ? KAV_OK : KAV_IO_OPEN_ERR;
}

int32_t KavCFileStream_read(void *stream, void *buf, int32_t size) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || f->handle == nullptr || size < 0) return -1;
    // Cleared first, so that a value left by an earlier call is not recorded as this read's error;
    // if the runtime sets none, EIO stands in.
    errno = 0;
    const size_t n = std::fread(buf, 1, static_cast<size_t>(size), f->handle);
    // A short read is the end of the file or an error; some runtimes flag
    // neither for a read the stream's mode does not allow.
    if (n < static_cast<size_t>(size) && (std::ferror(f->handle) || !std::feof(f->handle))) {
        if (errno == 0) errno = EIO;
        f->error = errno;
        // Without this the error flag would stay set, and a later short read at the end of the
        // file would be taken for a failure.
        std::clearerr(f->handle);
        return -1;
    }
    return static_cast<int32_t>(n);
}

int32_t KavCFileStream_write(void *stream, const void *buf, int32_t size) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || f->handle == nullptr || size < 0) return -1;
    errno = 0;
    const size_t n = std::fwrite(buf, 1, static_cast<size_t>(size), f->handle);
    // A short write is reported as -1 and not as a partial count, though some of the bytes may
    // already have been accepted.
    if (n < static_cast<size_t>(size)) {
        if (errno == 0) errno = EIO;
        f->error = errno;
        std::clearerr(f->handle);
        return -1;
    }
    return static_cast<int32_t>(n);
}

int64_t KavCFileStream_tell(void *stream) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || f->handle == nullptr) return -1;
    const int64_t pos = kav::file::tell64(f->handle);
    if (pos < 0) f->error = errno;
    return pos;
}

int32_t KavCFileStream_seek(void *stream, int64_t offset, int32_t origin) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || f->handle == nullptr) return KAV_IO_SEEK_ERR;
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Must come before the table lookup: origin is the index that maps 0, 1 and 2 to the runtime's
    // own constants.
    if (origin < 0 || origin > 2) return KAV_IO_SEEK_ERR;
    if (kav::file::seek64(f->handle, offset, kOrigins[origin]) != 0) return failWith(f, KAV_IO_SEEK_ERR);
    return KAV_OK;
}

int32_t KavCFileStream_close(void *stream) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || f->handle == nullptr) return KAV_OK;
    const int rc = std::fclose(f->handle);
    // Cleared before the result is looked at, because the FILE is gone after fclose even when it
    // fails. A second close then finds null and returns KAV_OK.
    f->handle = nullptr;
    if (rc != 0) return failWith(f, KAV_IO_CLOSE_ERR);
    return KAV_OK;
}

// A later success does not reset the value, so it is meaningful only after a call that reported
// failure.
int32_t KavCFileStream_error(void *stream) { return stream == nullptr ? 0 : asFile(stream)->error; }

int32_t KavCFileStream_sync(void *stream) {
    mz_stream_posix *f = asFile(stream);
    if (f == nullptr || f->handle == nullptr) return KAV_PARAM_ERR;
    // The order matters: syncToDisk covers only what the system already holds, so bytes still in
    // the runtime's buffer have to be passed on first.
    if (std::fflush(f->handle) != 0) return failWith(f, KAV_IO_SYNC_ERR);
    if (!kav::file::syncToDisk(f->handle)) return KAV_IO_SYNC_ERR;
    return KAV_OK;
}

// The property acts as a command: setting it syncs at once, and the value is ignored.
int32_t KavCFileStream_set_prop_int64(void *stream, int32_t prop, int64_t) {
    if (prop != KAV_STREAM_PROP_SYNC) return KAV_ERR;
    return KavCFileStream_sync(stream);
}

kav_c_stream_vtbl *KavCFileStream_get_interface(void) { return &KavCFileStream_vtbl; }

int32_t KavCFileStream_readFile(const char *path, void **out_buf, int32_t *out_len) {
    if (path == nullptr || out_buf == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    void *stream = KavCFileStream_create(nullptr);
    if (stream == nullptr) return KAV_MEM_ERR;
    if (KavCFileStream_open(stream, path, KAV_STREAM_MODE_READ) != KAV_OK) {
        KavCFileStream_delete(&stream);
        return KAV_IO_OPEN_ERR;
    }
    const int32_t st = KavCStream_readAll(stream, out_buf, out_len);
    // The close status can be dropped here, since a file opened for reading has no buffered writes
    // to lose.
    KavCFileStream_close(stream);
    KavCFileStream_delete(&stream);
    return st;
}

int32_t KavCFileStream_writeFile(const char *path, const void *buf, int32_t len) {
    if (path == nullptr || (buf == nullptr && len > 0)) return KAV_PARAM_ERR;
    void *stream = KavCFileStream_create(nullptr);
    if (stream == nullptr) return KAV_MEM_ERR;
    // The target is emptied on opening, so a failure after that leaves it empty or incomplete;
    // writeFileDurable avoids this.
    const int32_t st = writeWhole(stream, path, buf, len);
    KavCFileStream_delete(&stream);
    return st;
}

int32_t KavCFileStream_writeFileDurable(const char *path, const void *buf, int32_t len) {
    if (path == nullptr || (buf == nullptr && len > 0)) return KAV_PARAM_ERR;
    void *stream = KavCFileStream_create(nullptr);
    if (stream == nullptr) return KAV_MEM_ERR;
    mz_stream_posix *f = asFile(stream);
    // A name of its own for every call: concurrent saves of one path must
    // not write into each other's temporary file, and a name taken by
    // anything else (a planted link too) is skipped, never opened.
    static std::atomic<uint32_t> s_serial{0};
    char tmp[1024];
    for (int attempt = 0; attempt < 64 && f->handle == nullptr; ++attempt) {
        // The process number separates processes and the shared counter separates threads and
        // calls; relaxed order is enough because only uniqueness counts. For "a.cfg" in process
        // 12, serial 0 gives "a.cfg.tmp12.0", in the same folder as the target.
        const uint32_t serial = s_serial.fetch_add(1, std::memory_order_relaxed);
        const int n = kav_snprintf(tmp, sizeof tmp, "%s.tmp%d.%u", path, kav::file::processId(), serial);
        // A name that does not fit is refused rather than cut to another file's name.
        if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) break;
        // Only EEXIST leads to another try with the next serial, so an old EEXIST must not survive
        // into the test below.
        errno = 0;
        // Sets the handle directly instead of going through KavCFileStream_open, whose "wb" would
        // empty a file already at that name.
        f->handle = kav::file::createExclusive(tmp, path);
        if (f->handle == nullptr && errno != EEXIST) break;
    }
    if (f->handle == nullptr) {
        KavCFileStream_delete(&stream);
        return KAV_IO_OPEN_ERR;
    }
    const int32_t written = KavCStream_writeAll(stream, buf, len);
    if (written != KAV_OK) {
        // Close comes before delete, which would lose the handle, and before the removal, since
        // Windows does not delete a file held open without sharing.
        KavCFileStream_close(stream);
        KavCFileStream_delete(&stream);
        kav::file::removeFile(tmp);
        return written;
    }
    // The sync needs the open handle and so precedes the close; the close has to precede the move,
    // because on Windows the file was opened without sharing. When both fail, the sync's status is
    // returned.
    const int32_t synced = KavCFileStream_sync(stream);
    const int32_t closed = KavCFileStream_close(stream);
    KavCFileStream_delete(&stream);
    if (synced != KAV_OK || closed != KAV_OK) {
        kav::file::removeFile(tmp);
        return synced != KAV_OK ? synced : KAV_IO_CLOSE_ERR;
    }
    // Reached only with the content synced and closed, so the name never moves to half-written
    // data. After kYes and kNotSynced the temporary name no longer exists, which is why only kNo
    // goes on to the removal.
    switch (kav::file::replaceFile(tmp, path)) {
    case kav::file::Replaced::kYes: return KAV_OK;
    case kav::file::Replaced::kNotSynced: return KAV_IO_SYNC_ERR;  // the new content is in place, maybe not on disk
    case kav::file::Replaced::kNo: break;
    }
    kav::file::removeFile(tmp);
    return KAV_IO_OPEN_ERR;
}
