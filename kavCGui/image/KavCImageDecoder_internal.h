// kavCGui/image/KavCImageDecoder_internal.h
#pragma once
#include "kavCGui/util/KavCFile.h"

#include <cstdint>

// Shared by the decoders that read files through the file-system layer.

// Reads exactly n bytes at pos; false when fewer came (a short file is no
// image: stale buffer bytes would be drawn).
bool _kav_img_fs_read_at(KavCGuiFsFile_t *file, uint32_t pos, void *buf, uint32_t n);
// True when the path ends in exactly this extension ("bin", "png").
bool _kav_img_path_has_ext(const void *path, const char *ext);
