// kavCCoreLib/compression/KavCDeflate_internal.h
#pragma once
// The compressor's test entry: a chosen number of threads and segment
// length. The output depends on the segment length only; the threads must
// not change a bit of it.
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

#if defined(KAV_TEST_HOOKS)
kav_c_status_t KavCDeflate_test_compress(const uint8_t *data, uint32_t size, void *outStream, uint32_t workers,
                                         uint32_t segment);
#endif
