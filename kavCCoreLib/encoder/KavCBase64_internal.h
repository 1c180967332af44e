// kavCCoreLib/encoder/KavCBase64_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// KavCBase64_decode with the reason for a refusal: KAV_FORMAT_ERR for text
// it refuses, KAV_MEM_ERR when memory runs out, KAV_PARAM_ERR for a null
// pointer. *out_bytes is null unless the result is KAV_OK.
kav_c_status_t kav_base64_decode(const char *input, size_t input_len, uint8_t **out_bytes, size_t *out_len);
