// kavCCoreLib/util/KavCDoubleText_internal.h
#pragma once
#include <cstddef>

// Doubles to and from text without the process locale: a program (or a GUI
// toolkit) that sets LC_NUMERIC to a decimal-comma locale must not change
// what JSON and the configuration read and write. Shared by the core's text
// formats.

// Reads exactly `len` bytes as a decimal number in the JSON / C syntax
// (optional '-', digits, optional fraction, optional exponent). Fails on any
// other byte and on a value too large for a double or so small that it
// rounds to zero; subnormal results are accepted, so whatever the writers
// below produce reads back.
bool kav_double_parse(const char *text, size_t len, double *out);

// What strtod takes in the C locale: leading white space, a '+' or '-',
// decimal or 0x hexadecimal digits, "inf", "infinity" and "nan" in any case;
// the whole text must be used. Range as above.
bool kav_double_parse_c(const char *text, size_t len, double *out);

// "%.<precision>g" of the C locale into `buf` (NUL-terminated); the length,
// or 0 when it does not fit.
size_t kav_double_format_g(double value, int precision, char *buf, size_t cap);

// "%.15g" of the C locale when that reads back as exactly `value`, else
// "%.17g": the text the JSON and YAML writers and the configuration files
// give a non-integer number. The length, or 0 (and an empty `buf`) when it
// does not fit; 32 bytes always suffice.
size_t kav_double_format_exact(double value, char *buf, size_t cap);

// The shortest text that reads back as exactly `value` (NUL-terminated);
// the length, or 0 when it does not fit. 32 bytes always suffice.
size_t kav_double_format_shortest(double value, char *buf, size_t cap);
