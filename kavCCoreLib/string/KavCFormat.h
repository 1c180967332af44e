// kavCCoreLib/string/KavCFormat.h
#pragma once
#include <cstdarg>
#include <cstddef>

// The libraries' own printf: bounded, no heap, no locale, the same on every
// platform. Differences from the C library that callers rely on: %b (binary),
// %p always with 0x and no fixed digit count, %pV nested formats, at most nine
// significant fractional digits (the rest are zeros), %g keeps trailing
// zeros, %s of a null pointer prints "(null)".
//
// count includes the terminating NUL. The result is the full length of the
// output (without NUL) whether or not it fitted; a null buffer only counts;
// cut output is NUL-terminated when count >= 1; count 0 stores nothing.

// Argument of %pV: a nested format and its argument list.
typedef struct kav_vaformat_t {
    const char *fmt;
    va_list *va;
} kav_vaformat_t;

// No printf format attribute: %b and %pV are not C conversions and the
// compiler would flag every use.
int kav_snprintf(char *buffer, size_t count, const char *format, ...);
int kav_vsnprintf(char *buffer, size_t count, const char *format, va_list va);
