// kavCMedia/image/KavCMediaImageFile.cpp
#include "kavCMedia/image/KavCMediaImageFile.h"

#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

// Reads a whole file into memory and writes a whole buffer to disk for the image codecs, turning
// stream results into status codes. Reading measures the file by seeking to its end, then fills
// one buffer of that size. The outputs are set only on success.
kav_c_status_t KavCMedia_ImageFile_readWhole(const char *path, uint8_t **out_data, uint32_t *out_size) {
    void *stream = nullptr;
    if (KavCFileStream_create(&stream) == nullptr) return KAV_MEM_ERR;
    // Runs on every later return, also when the open failed.
    auto freeStream = kav::scope_exit([&] {
        KavCFileStream_close(stream);
        KavCFileStream_delete(&stream);
    });
    if (KavCFileStream_open(stream, path, 1) != KAV_OK) return KAV_IO_OPEN_ERR;
    if (KavCFileStream_seek(stream, 0, 2) != KAV_OK) return KAV_IO_SEEK_ERR;
    const int64_t size = KavCFileStream_tell(stream);
    if (size < 0) return KAV_IO_TELL_ERR;
    if (size == 0) return KAV_FORMAT_ERR;
    if (static_cast<uint64_t>(size) > UINT32_MAX) return KAV_MEM_ERR;
    if (KavCFileStream_seek(stream, 0, 0) != KAV_OK) return KAV_IO_SEEK_ERR;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(size)));
    if (buf == nullptr) return KAV_MEM_ERR;
    uint64_t got = 0;
    while (got < static_cast<uint64_t>(size)) {
        const uint64_t left = static_cast<uint64_t>(size) - got;
        // The read call counts in int32, so a request is capped at 1 GiB; a 3 GiB file takes at
        // least three rounds.
        const int32_t want = left > (1u << 30) ? (1 << 30) : static_cast<int32_t>(left);
        const int32_t n = KavCFileStream_read(stream, buf + got, want);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    // Catches a file that became shorter after it was measured.
    if (got != static_cast<uint64_t>(size)) {
        kav_mem_free(buf);
        return KAV_IO_READ_ERR;
    }
    *out_data = buf;
    *out_size = static_cast<uint32_t>(size);
    return KAV_OK;
}

kav_c_status_t KavCMedia_ImageFile_writeDurable(const char *path, const uint8_t *bytes, size_t size) {
    // Checked before the narrowing below, so an oversized buffer never reaches the file.
    if (size > static_cast<size_t>(INT32_MAX)) return KAV_IO_WRITE_ERR;
    const int32_t st = KavCFileStream_writeFileDurable(path, bytes, static_cast<int32_t>(size));
    switch (st) {
    case KAV_OK: return KAV_OK;
    case KAV_MEM_ERR: return KAV_MEM_ERR;
    case KAV_IO_OPEN_ERR: return KAV_IO_OPEN_ERR;
    default: return KAV_IO_WRITE_ERR;  // a write, the flush or the close
    }
}
