// kavCCoreLib/string/KavCUtf8_internal.h
#pragma once
#include <cstddef>

// The two whole-range validators behind kav_utf8_validate. They give the same
// answer for every input; the vector one needs AVX2 and is chosen once from
// the processor features. Both accept a null `data` only with len 0.
bool kavUtf8ValidateScalar(const char *data, size_t len);
bool kavUtf8ValidateAvx2(const char *data, size_t len);
