// fuzz/kavCGui/image/KavFuzzMemFs.h
#pragma once
// One file in memory under the drive letter 'M', for the image fuzz
// targets: whatever the fuzzer gives is the file's contents.
#include "kavCGui/util/KavCFile.h"

#include <cstring>

namespace kavfuzz {

// The callbacks ignore the path and file pointer and work on the single gMemFile. A target
// registers the driver once, then sets data and size before each input; the bytes are borrowed and
// must outlive the reads.
struct MemFile {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    bool open = false;
};

inline MemFile gMemFile;

inline void registerMemFs() {
    static KavCGuiFsDrv_t drv;
    kav_fs_drv_init(&drv);
    drv.letter = 'M';
    drv.open_cb = [](KavCGuiFsDrv_t *, const char *, kav_fs_mode_t) -> void * {
        if (gMemFile.open) return nullptr;  // the decoders open one file at a time
        gMemFile.open = true;
        gMemFile.pos = 0;
        return &gMemFile;
    };
    drv.close_cb = [](KavCGuiFsDrv_t *, void *) -> kav_fs_res_t {
        gMemFile.open = false;
        return KAV_FS_RES_OK;
    };
    drv.read_cb = [](KavCGuiFsDrv_t *, void *, void *buf, uint32_t btr, uint32_t *br) -> kav_fs_res_t {
        // Cannot wrap: opening sets pos to 0, and reads and seeks keep it within size. With size
        // 10 and pos 8, a request for 4 returns 2 bytes and still succeeds.
        const uint32_t left = gMemFile.size - gMemFile.pos;
        *br = btr < left ? btr : left;
        if (*br != 0) std::memcpy(buf, gMemFile.data + gMemFile.pos, *br);
        gMemFile.pos += *br;
        return KAV_FS_RES_OK;
    };
    drv.seek_cb = [](KavCGuiFsDrv_t *, void *, uint32_t pos, kav_fs_whence_t wh) -> kav_fs_res_t {
        // Added in 64 bits, so a huge offset cannot wrap back into the file. Landing exactly on
        // size is allowed.
        const uint64_t at = wh == KAV_FS_SEEK_SET ? pos
                            : wh == KAV_FS_SEEK_CUR ? uint64_t{gMemFile.pos} + pos
                                                    : uint64_t{gMemFile.size} + pos;
        if (at > gMemFile.size) return KAV_FS_RES_FAILED;
        gMemFile.pos = static_cast<uint32_t>(at);
        return KAV_FS_RES_OK;
    };
    drv.tell_cb = [](KavCGuiFsDrv_t *, void *, uint32_t *pos) -> kav_fs_res_t {
        *pos = gMemFile.pos;
        return KAV_FS_RES_OK;
    };
    kav_fs_drv_register(&drv);
}

}  // namespace kavfuzz
