// kavCGui/util/KavCFile.cpp
#include "kavCGui/util/KavCFile.h"

#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <algorithm>
#include <cstring>

// Registered drivers, newest first: nodes holding a pointer to each driver
// (the records belong to their owners).
KavCLinkList_t _kav_fsdrv_ll;

namespace {
// False until the list is initialised. Lookups then find no driver, while registration initialises
// the list on demand.
bool gListReady = false;

bool failedHandle(const void *h) { return h == nullptr || h == reinterpret_cast<const void *>(~uintptr_t{0}); }

// Both slashes count as separators, so the path helpers accept mixed paths.
bool isSep(char c) { return c == '/' || c == '\\'; }

// The driver of a path's letter and the path as the driver sees it.
kav_fs_res_t resolve(const char *path, KavCGuiFsDrv_t **drv, const char **rest) {
    if (path == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    *drv = kav_fs_get_drv(path[0]);
    if (*drv == nullptr) return KAV_FS_RES_NO_DRIVER;
    // A driver without ready_cb counts as ready.
    if ((*drv)->ready_cb != nullptr && !(*drv)->ready_cb(*drv)) return KAV_FS_RES_NOT_READY;
    *rest = path + 1;
    // The colon is optional: "S:/a.png" reaches its driver as "/a.png", while "/images/a.png"
    // reaches the '/' driver as "images/a.png", without the leading slash.
    if (**rest == ':') (*rest)++;
    return KAV_FS_RES_OK;
}

}  // namespace

void _kav_fs_init(void) {
    // A second init drops the earlier registrations, so those drivers have to be registered again.
    if (gListReady) _KavCLinkList_clear(&_kav_fsdrv_ll);
    _kavCLinkList_init(&_kav_fsdrv_ll, sizeof(KavCGuiFsDrv_t *));
    gListReady = true;
}

void _kav_fs_deinit(void) {
    if (gListReady) _KavCLinkList_clear(&_kav_fsdrv_ll);
    gListReady = false;
}

void kav_fs_drv_init(KavCGuiFsDrv_t *drv) {
    // Has to run before the fields are filled in. Zero is meaningful afterwards: a null callback
    // gives KAV_FS_RES_NOT_SUPPORTED in most calls, and cache_size 0 means no cache.
    if (drv != nullptr) std::memset(drv, 0, sizeof *drv);
}

// The node keeps only the pointer, so the record must stay alive as long as it is registered. A
// second driver under the same letter hides the first, because it goes in at the head.
bool kav_fs_drv_register(KavCGuiFsDrv_t *drv) {
    if (drv == nullptr) return false;
    if (!gListReady) _kav_fs_init();
    auto **node = static_cast<KavCGuiFsDrv_t **>(_KavCLinkList_ins_head(&_kav_fsdrv_ll));
    if (node == nullptr) return false;
    *node = drv;
    return true;
}

KavCGuiFsDrv_t *kav_fs_get_drv(char letter) {
    if (!gListReady) return nullptr;
    // The walk starts at the head, so the newest driver wins when a letter is registered twice.
    for (auto *n = static_cast<KavCGuiFsDrv_t **>(_KavCLinkList_get_head(&_kav_fsdrv_ll)); n != nullptr;
         n = static_cast<KavCGuiFsDrv_t **>(_KavCLinkList_get_next(&_kav_fsdrv_ll, n)))
        if ((*n)->letter == letter) return *n;
    return nullptr;
}

bool kav_fs_is_ready(char letter) {
    KavCGuiFsDrv_t *d = kav_fs_get_drv(letter);
    if (d == nullptr) return false;
    return d->ready_cb == nullptr || d->ready_cb(d);
}

char *kav_fs_get_letters(char *buf) {
    if (buf == nullptr) return buf;
    // Writes one letter per node, newest first; a letter registered twice appears twice, which
    // counts towards the size of buf.
    size_t i = 0;
    if (gListReady)
        for (auto *n = static_cast<KavCGuiFsDrv_t **>(_KavCLinkList_get_head(&_kav_fsdrv_ll)); n != nullptr;
             n = static_cast<KavCGuiFsDrv_t **>(_KavCLinkList_get_next(&_kav_fsdrv_ll, n)))
            buf[i++] = (*n)->letter;
    buf[i] = '\0';
    return buf;
}

kav_fs_res_t kav_fs_open(KavCGuiFsFile_t *file_p, const char *path, kav_fs_mode_t mode) {
    if (file_p == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    // Cleared before the other checks, so after a failed open drv is null and later calls on this
    // file give KAV_FS_RES_BAD_ARGUMENT.
    std::memset(file_p, 0, sizeof *file_p);
    KavCGuiFsDrv_t *drv = nullptr;
    const char *rest = nullptr;
    const kav_fs_res_t r = resolve(path, &drv, &rest);
    if (r != KAV_FS_RES_OK) return r;
    if (drv->open_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    void *h = drv->open_cb(drv, rest, mode);
    if (failedHandle(h)) return KAV_FS_RES_FAILED;
    file_p->drv = drv;
    file_p->file_d = h;
    if (drv->cache_size != 0) {
        // Without its cache record the file is read straight through the driver.
        auto *c = static_cast<KavCGuiFsFileCache_t *>(kav_mem_alloc(sizeof(KavCGuiFsFileCache_t)));
        // All zero means an empty range at position 0, which relies on open_cb leaving the driver
        // at the start of the file.
        if (c != nullptr) std::memset(c, 0, sizeof *c);
        file_p->cache = c;
    }
    return KAV_FS_RES_OK;
}

kav_fs_res_t kav_fs_close(KavCGuiFsFile_t *file_p) {
    if (file_p == nullptr || file_p->drv == nullptr || file_p->file_d == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    if (file_p->drv->close_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    const kav_fs_res_t r = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    if (file_p->cache != nullptr) {
        kav_mem_free(file_p->cache->buffer);
        kav_mem_free(file_p->cache);
    }
    // Done even when close_cb reports a failure: the handle counts as gone, and a second close is
    // refused instead of reaching the driver again.
    std::memset(file_p, 0, sizeof *file_p);
    return r;
}

namespace {

// The cache keeps the driver standing at the end of the cached range:
// every path below that moves the driver leaves `end` (and, when the range
// is given up, `start`) at its new position, so that a later seek back into
// the range, which does not move the driver, reads on from the right place.
kav_fs_res_t readCached(KavCGuiFsFile_t *f, uint8_t *buf, uint32_t btr, uint32_t *got) {
    KavCGuiFsDrv_t *drv = f->drv;
    KavCGuiFsFileCache_t *c = f->cache;
    const uint32_t size = drv->cache_size;
    const uint32_t p = c->file_position;
    *got = 0;
    // A read straight into the caller's buffer: the range is given up.
    auto direct = [&](uint8_t *to, uint32_t want, uint32_t at) {
        uint32_t r = 0;
        const kav_fs_res_t res = drv->read_cb(drv, f->file_d, to, want, &r);
        if (res == KAV_FS_RES_OK) {
            *got += r;
            // Equal start and end make the range empty, so later reads do not take stale bytes
            // from the buffer. A direct read of 3000 bytes at 1000 leaves both at 4000, where the
            // driver stands.
            c->start = c->end = at + r;
        }
        return res;
    };
    // Tried again on later reads while it is still null. Without a buffer the range stays empty
    // and reads go direct.
    if (c->buffer == nullptr) c->buffer = kav_mem_alloc(size);
    auto *cb = static_cast<uint8_t *>(c->buffer);
    if (p >= c->start && p < c->end) {
        // With 512 bytes cached for 100..612, a read of 50 at position 600 takes n = 12 from the
        // buffer and leaves rem = 38.
        const uint32_t n = std::min(btr, c->end - p);
        std::memcpy(buf, cb + (p - c->start), n);
        *got = n;
        if (n == btr) return KAV_FS_RES_OK;
        const uint32_t rem = btr - n;
        // A request larger than the buffer fetches its remainder straight into the caller's
        // memory: 600 bytes at 600 take 12 from the cache and 588 from the driver, leaving an
        // empty range at 1200.
        if (btr > size) return direct(buf + n, rem, c->end);
        uint32_t r = 0;
        // The driver already stands at the old end, so the next block follows without a seek. In
        // the example a full block moves the range to 612..1124 and the missing 38 bytes come from
        // its front.
        const kav_fs_res_t res = drv->read_cb(drv, f->file_d, cb, size, &r);
        if (res != KAV_FS_RES_OK) return res;
        // The old end becomes the new start, so this must precede the change of end.
        c->start = c->end;
        c->end = c->start + r;
        // Near the end of the file the block may hold less than rem, and the caller gets just that
        // much.
        const uint32_t m = std::min(rem, r);
        std::memcpy(buf + n, cb, m);
        *got += m;
        return KAV_FS_RES_OK;
    }
    // Outside the range the driver stands at p (a seek there moved it).
    if (btr > size || cb == nullptr) return direct(buf, btr, p);
    uint32_t r = 0;
    const kav_fs_res_t res = drv->read_cb(drv, f->file_d, cb, size, &r);
    if (res != KAV_FS_RES_OK) return res;
    // The range covers what the driver delivered, not what was asked: a 100-byte file read from 0
    // with a 512-byte buffer gives 0..100, and a request for 200 returns 100.
    c->start = p;
    c->end = p + r;
    const uint32_t m = std::min(btr, r);
    std::memcpy(buf, cb, m);
    *got = m;
    return KAV_FS_RES_OK;
}

}  // namespace

kav_fs_res_t kav_fs_read(KavCGuiFsFile_t *file_p, void *buf, uint32_t btr, uint32_t *br) {
    // Zeroed first, so refused and failed reads report 0 bytes.
    if (br != nullptr) *br = 0;
    if (file_p == nullptr || file_p->drv == nullptr || file_p->file_d == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    if (file_p->drv->read_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    if (buf == nullptr && btr != 0) return KAV_FS_RES_BAD_ARGUMENT;
    uint32_t got = 0;
    kav_fs_res_t res;
    if (file_p->cache == nullptr) {
        res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &got);
    } else {
        res = readCached(file_p, static_cast<uint8_t *>(buf), btr, &got);
        // At the file's end fewer bytes come than were asked for: the
        // position moves by what was read, and that is what is reported.
        if (res == KAV_FS_RES_OK) file_p->cache->file_position += got;
    }
    if (br != nullptr && res == KAV_FS_RES_OK) *br = got;
    return res;
}

kav_fs_res_t kav_fs_write(KavCGuiFsFile_t *file_p, const void *buf, uint32_t btw, uint32_t *bw) {
    if (bw != nullptr) *bw = 0;
    if (file_p == nullptr || file_p->drv == nullptr || file_p->file_d == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    if (file_p->drv->write_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    uint32_t done = 0;
    const kav_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &done);
    // Set on failure too, unlike in kav_fs_read, so a partial write stays visible to the caller.
    if (bw != nullptr) *bw = done;
    return res;
}

kav_fs_res_t kav_fs_seek(KavCGuiFsFile_t *file_p, uint32_t pos, kav_fs_whence_t whence) {
    if (file_p == nullptr || file_p->drv == nullptr || file_p->file_d == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    KavCGuiFsDrv_t *drv = file_p->drv;
    if (drv->seek_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    KavCGuiFsFileCache_t *c = file_p->cache;
    // Without a cache the driver's own position is the one the caller sees, so whence is passed
    // through unchanged.
    if (c == nullptr) return drv->seek_cb(drv, file_p->file_d, pos, whence);
    switch (whence) {
    case KAV_FS_SEEK_SET:
    case KAV_FS_SEEK_CUR: {
        // The addition is unsigned and wraps, so a step back works as its 32-bit complement: 100
        // plus 0xFFFFFFF6 gives 90.
        const uint32_t target = whence == KAV_FS_SEEK_SET ? pos : c->file_position + pos;
        // A target equal to end needs no driver call, since the driver stands there already. With
        // range 100..612, seeking to 612 only sets file_position, while 613 moves the driver and
        // empties the range.
        if (target < c->start || target > c->end) {
            const kav_fs_res_t r = drv->seek_cb(drv, file_p->file_d, target, KAV_FS_SEEK_SET);
            if (r != KAV_FS_RES_OK) return r;
            c->start = c->end = target;  // the driver stands there now
        }
        c->file_position = target;
        return KAV_FS_RES_OK;
    }
    case KAV_FS_SEEK_END: {
        // Only the driver knows where the end lies, so the new position must be read back from it.
        // This is checked before the driver is moved.
        if (drv->tell_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
        kav_fs_res_t r = drv->seek_cb(drv, file_p->file_d, pos, whence);
        if (r != KAV_FS_RES_OK) return r;
        uint32_t at = 0;
        r = drv->tell_cb(drv, file_p->file_d, &at);
        if (r != KAV_FS_RES_OK) return r;
        // The driver no longer stands at the cached range's end, where a
        // read past the range would continue: the range is dropped.
        c->start = c->end = at;
        c->file_position = at;
        return KAV_FS_RES_OK;
    }
    default: return KAV_FS_RES_OK;
    }
}

kav_fs_res_t kav_fs_tell(KavCGuiFsFile_t *file_p, uint32_t *pos) {
    if (pos != nullptr) *pos = 0;
    if (file_p == nullptr || file_p->drv == nullptr || file_p->file_d == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    if (file_p->drv->tell_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    if (pos == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    // The driver runs ahead of the caller: after 20 bytes read through a full 512-byte buffer it
    // stands at 512, while the caller is at 20.
    if (file_p->cache != nullptr) {
        *pos = file_p->cache->file_position;
        return KAV_FS_RES_OK;
    }
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

kav_fs_res_t kav_fs_dir_open(KavCGuiFsDir_t *rddir_p, const char *path) {
    if (rddir_p == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    // As in kav_fs_open, a failed open leaves a handle that the other directory calls refuse.
    std::memset(rddir_p, 0, sizeof *rddir_p);
    KavCGuiFsDrv_t *drv = nullptr;
    const char *rest = nullptr;
    const kav_fs_res_t r = resolve(path, &drv, &rest);
    if (r != KAV_FS_RES_OK) return r;
    if (drv->dir_open_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    void *h = drv->dir_open_cb(drv, rest);
    if (failedHandle(h)) return KAV_FS_RES_FAILED;
    rddir_p->drv = drv;
    rddir_p->dir_d = h;
    return KAV_FS_RES_OK;
}

kav_fs_res_t kav_fs_dir_read(KavCGuiFsDir_t *rddir_p, char *fn) {
    // Emptied before the checks, so a refused call does not leave the previous entry's name in fn.
    if (fn != nullptr) fn[0] = '\0';
    if (rddir_p == nullptr || rddir_p->drv == nullptr || rddir_p->dir_d == nullptr || fn == nullptr)
        return KAV_FS_RES_BAD_ARGUMENT;
    if (rddir_p->drv->dir_read_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn);
}

kav_fs_res_t kav_fs_dir_close(KavCGuiFsDir_t *rddir_p) {
    if (rddir_p == nullptr || rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return KAV_FS_RES_BAD_ARGUMENT;
    if (rddir_p->drv->dir_close_cb == nullptr) return KAV_FS_RES_NOT_SUPPORTED;
    const kav_fs_res_t r = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    // Cleared whatever dir_close_cb returned, so the directory handle is not used again.
    std::memset(rddir_p, 0, sizeof *rddir_p);
    return r;
}

// Searches from the end and returns a pointer into fn: "a/b.tar.gz" gives "gz". A separator met
// before a dot means no extension, so "dir.d/file" gives an empty string. A dot at index 0 does
// not count, yet "a/.png" gives "png".
const char *kav_fs_get_ext(const char *fn) {
    if (fn == nullptr) return "";
    for (size_t i = std::strlen(fn); i-- > 0;) {
        if (isSep(fn[i])) return "";
        if (fn[i] == '.') return i == 0 ? "" : fn + i + 1;
    }
    return "";
}

// Cuts the last component off in place: "/a/b/" becomes "/a". Trailing separators are skipped
// first, so they do not count as a component.
char *kav_fs_up(char *path) {
    if (path == nullptr) return path;
    size_t len = std::strlen(path);
    while (len > 0 && isSep(path[len - 1])) len--;
    // Stops at index 1, which keeps a leading '/' from being cut away: "/a" stays "/a".
    for (size_t i = len; i-- > 1;) {
        if (isSep(path[i])) {
            path[i] = '\0';
            return path;
        }
    }
    return path;  // no separator past the first character: unchanged
}

// Returns a pointer into path, so trailing separators stay in the result: "/a/b.png/" gives
// "b.png/".
const char *kav_fs_get_last(const char *path) {
    if (path == nullptr) return "";
    size_t j = std::strlen(path);
    while (j > 0 && isSep(path[j - 1])) j--;
    // An empty path, or one made only of separators, has no last component and is returned whole.
    if (j == 0) return path;
    for (size_t i = j - 1; i-- > 0;)
        if (isSep(path[i])) return path + i + 1;
    return path;
}
