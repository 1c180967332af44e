// kavCMedia/image/KavCMediaImageFile.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// The file halves of the image codecs' file entry points.

// The whole file into a new buffer (kav_mem_free). The size is taken in 64
// bits: a file larger than a uint32 size is refused whole (KAV_MEM_ERR),
// never cut to what fits; an empty one is KAV_FORMAT_ERR; otherwise the
// stream's statuses (KAV_IO_OPEN_ERR, KAV_IO_SEEK_ERR, KAV_IO_TELL_ERR,
// KAV_IO_READ_ERR for a short read).
kav_c_status_t KavCMedia_ImageFile_readWhole(const char *path, uint8_t **out_data, uint32_t *out_size);
// Replaces `path` whole or not at all through the core's durable write:
// KAV_IO_OPEN_ERR when the file cannot be made, KAV_MEM_ERR, or
// KAV_IO_WRITE_ERR for a failed write, flush or close.
kav_c_status_t KavCMedia_ImageFile_writeDurable(const char *path, const uint8_t *bytes, size_t size);
