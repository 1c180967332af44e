// kavCGui/util/KavCFile.h
#pragma once
#include "kavCCoreLib/collection/KavCLinkList.h"

#include <cstdint>

// The toolkit's own small file-system layer: drivers registered under one
// drive letter each, chosen by a path's first character ("/images/a.png"
// for the driver on '/'), with an optional read-ahead cache per driver and
// a few path helpers. The image decoders are its users. GUI thread only.

typedef uint8_t kav_fs_res_t;
enum : uint8_t {
    KAV_FS_RES_OK = 0,
    KAV_FS_RES_NOT_READY = 1,
    KAV_FS_RES_NO_DRIVER = 3,
    KAV_FS_RES_NOT_SUPPORTED = 9,
    KAV_FS_RES_BAD_ARGUMENT = 11,
    KAV_FS_RES_FAILED = 12,
};

typedef uint8_t kav_fs_mode_t;
enum : uint8_t {
    KAV_FS_MODE_WR = 1,  // "wb"
    KAV_FS_MODE_RD = 2,  // "rb"
    KAV_FS_MODE_RW = 3,  // "rb+"
};

typedef uint8_t kav_fs_whence_t;
enum : uint8_t {
    KAV_FS_SEEK_SET = 0,
    KAV_FS_SEEK_CUR = 1,
    KAV_FS_SEEK_END = 2,
};

// A directory entry's name buffer (kav_fs_dir_read) holds this many bytes,
// the NUL included; a name that does not fit is refused.
#define KAV_FS_MAX_FN_LENGTH 256
// The stdio driver's path buffers: a path that does not fit is refused.
#define KAV_FS_MAX_PATH_LENGTH 256

typedef struct KavCGuiFsDrv_t KavCGuiFsDrv_t;
struct KavCGuiFsDrv_t {
    char letter;
    uint16_t cache_size;  // read-ahead bytes; 0: no cache
    bool (*ready_cb)(KavCGuiFsDrv_t *drv);
    void *(*open_cb)(KavCGuiFsDrv_t *drv, const char *path, kav_fs_mode_t mode);  // null or all-ones: failed
    kav_fs_res_t (*close_cb)(KavCGuiFsDrv_t *drv, void *file_p);
    kav_fs_res_t (*read_cb)(KavCGuiFsDrv_t *drv, void *file_p, void *buf, uint32_t btr, uint32_t *br);
    kav_fs_res_t (*write_cb)(KavCGuiFsDrv_t *drv, void *file_p, const void *buf, uint32_t btw, uint32_t *bw);
    kav_fs_res_t (*seek_cb)(KavCGuiFsDrv_t *drv, void *file_p, uint32_t pos, kav_fs_whence_t whence);
    kav_fs_res_t (*tell_cb)(KavCGuiFsDrv_t *drv, void *file_p, uint32_t *pos_p);
    void *(*dir_open_cb)(KavCGuiFsDrv_t *drv, const char *path);
    kav_fs_res_t (*dir_read_cb)(KavCGuiFsDrv_t *drv, void *rddir_p, char *fn);  // fn: KAV_FS_MAX_FN_LENGTH bytes
    kav_fs_res_t (*dir_close_cb)(KavCGuiFsDrv_t *drv, void *rddir_p);
    void *user_data;
};

typedef struct KavCGuiFsFileCache_t {
    uint32_t start;  // file range held in `buffer`, end exclusive
    uint32_t end;
    uint32_t file_position;  // the position the caller sees
    void *buffer;            // cache_size bytes, made on first use
} KavCGuiFsFileCache_t;

typedef struct KavCGuiFsFile_t {
    void *file_d;
    KavCGuiFsDrv_t *drv;
    KavCGuiFsFileCache_t *cache;
} KavCGuiFsFile_t;

typedef struct KavCGuiFsDir_t {
    void *dir_d;
    KavCGuiFsDrv_t *drv;
} KavCGuiFsDir_t;

extern KavCLinkList_t _kav_fsdrv_ll;

void _kav_fs_init(void);
// Forgets every driver (the drivers belong to whoever registered them).
void _kav_fs_deinit(void);
void kav_fs_drv_init(KavCGuiFsDrv_t *drv);
// Newest first; false when the list node cannot be allocated (the letter
// stays unknown).
bool kav_fs_drv_register(KavCGuiFsDrv_t *drv);
KavCGuiFsDrv_t *kav_fs_get_drv(char letter);
bool kav_fs_is_ready(char letter);
char *kav_fs_get_letters(char *buf);  // room for one byte per driver and the NUL

kav_fs_res_t kav_fs_open(KavCGuiFsFile_t *file_p, const char *path, kav_fs_mode_t mode);
kav_fs_res_t kav_fs_close(KavCGuiFsFile_t *file_p);
kav_fs_res_t kav_fs_read(KavCGuiFsFile_t *file_p, void *buf, uint32_t btr, uint32_t *br);
kav_fs_res_t kav_fs_write(KavCGuiFsFile_t *file_p, const void *buf, uint32_t btw, uint32_t *bw);
kav_fs_res_t kav_fs_seek(KavCGuiFsFile_t *file_p, uint32_t pos, kav_fs_whence_t whence);
kav_fs_res_t kav_fs_tell(KavCGuiFsFile_t *file_p, uint32_t *pos);
kav_fs_res_t kav_fs_dir_open(KavCGuiFsDir_t *rddir_p, const char *path);
kav_fs_res_t kav_fs_dir_read(KavCGuiFsDir_t *rddir_p, char *fn);  // fn: KAV_FS_MAX_FN_LENGTH bytes
kav_fs_res_t kav_fs_dir_close(KavCGuiFsDir_t *rddir_p);

const char *kav_fs_get_ext(const char *fn);
char *kav_fs_up(char *path);
const char *kav_fs_get_last(const char *path);

// The stdio driver on '/': the runtime's files and directories.
void kav_fs_stdio_init(void);
