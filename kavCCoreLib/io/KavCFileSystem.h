// kavCCoreLib/io/KavCFileSystem.h
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "kavCCoreLib/collection/KavCLinkList.h"

// Files and directories by UTF-8 path (UTF-16 at the system on Windows).
// Several calls answer in conventions of their own that callers rely on:
// 0 means "exists" for fileExists and "is a directory" for isDir.

uint64_t KavFileSystem_msTime(void);  // monotonic milliseconds

// Unix seconds; the creation date reads 0 and is not set.
int32_t KavFileSystem_getFileDate(const char *path, time_t *modified_date, time_t *accessed_date,
                                  time_t *creation_date);
int32_t KavFileSystem_setFileDate(const char *path, time_t modified_date, time_t accessed_date,
                                  time_t creation_date);
// POSIX-style bits of the owner (0700) and everyone (0007); group bits are
// not kept.
int32_t KavFileSystem_getFileAttribs(const char *path, uint32_t *attributes);
int32_t KavFileSystem_setFileAttribs(const char *path, uint32_t attributes);
int32_t KavCFileSystemAcl_getMode(const char *path, uint32_t *out_mode);
int32_t KavCFileSystemAcl_setMode(const char *path, uint32_t mode);

int32_t KavFileSystem_removeFile(const char *path);  // KAV_NONEXIST_ERR when missing
int32_t KavFileSystem_rename(const char *from, const char *to);  // replaces `to`
int32_t KavFileSystem_fileSize(const char *path, uint64_t *outSize);
int32_t KavFileSystem_fileExists(const char *path);  // 0 exists, 1 not
int32_t KavFileSystem_isDir(const char *path);       // 0 directory, 1 not
int32_t KavFileSystem_isSymlink(const char *path);   // 1 for every path
int32_t KavFileSystem_makeDir(const char *path, mode_t mode);
int32_t KavFileSystem_makeDirRecur(const char *path, mode_t mode);
// Removes the path and everything below it. Links and junctions are
// removed themselves, never followed; the roots of drives, "/", "." and
// ".." are refused. Entries whose path does not fit are left and reported.
int32_t KavFileSystem_removeTree(const char *path);

enum { KAV_DIR_NAME_MAX = 1024 };
typedef struct KavCDir_s KavCDir_t;
typedef struct KavCDirEntry_s {
    char d_name[KAV_DIR_NAME_MAX];  // UTF-8
} KavCDirEntry_t;
KavCDir_t *KavFileSystem_openDir(const char *path);
KavCDirEntry_t *KavFileSystem_ReadDir(KavCDir_t *dir);  // null at the end and for null
int32_t KavFileSystem_closeDir(KavCDir_t *dir);

// One entry of a directory walk; the walk's list holds these records as its
// node payloads (initialise it with sizeof(KavCFileEntity_t)).
typedef struct kav_c_file_entity {
    int id;                       // not set by the walk
    char name[256];
    char fullPathFileName[261];
    int type;                     // 1 directory, 2 file, 3 character device, 4 block device, 5 pipe, 7 other
    uint32_t crc;                 // 0
} KavCFileEntity_t;

// Appends every entry below strPath, depth first (a directory before its
// contents), to the list and returns it. Links are listed, never entered;
// names and paths that do not fit the record are left out.
KavCLinkList_t *processDirectoryRecursive(int relativeflag, char *strPath, KavCLinkList_t *filesystemObjLinkList);

int32_t KavFileSystem_makeSymlink(const char *path, const char *target_path);
int32_t KavFileSystem_readSymlink(const char *path, char *target_path, int32_t max_target_path);

#ifdef _WIN32
// The POSIX link calls for Windows: directory links when the target is a
// directory, created without elevated rights where the system allows.
int symlink(const char *target, const char *linkpath);
int readlink(const char *path, char *buf, size_t bufsize);  // bytes copied, no terminator; -1

typedef struct kav_fs_win_backend_vtbl_s {
    KavCDir_t *(*opendir)(const char *path);
    KavCDirEntry_t *(*readdir)(KavCDir_t *dir);
    int32_t (*closedir)(KavCDir_t *dir);
    int (*symlink)(const char *target, const char *linkpath);
    int (*readlink)(const char *path, char *buf, size_t bufsize);
} kav_fs_win_backend_vtbl;
extern const kav_fs_win_backend_vtbl KavCFileSystemWinMingw_vtbl;
const kav_fs_win_backend_vtbl *KavCFileSystemWinMingw_getBackendInterface(void);
#endif
