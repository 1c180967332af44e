// kavCCoreLib/string/KavCString.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Byte-string helpers. Nothing here knows UTF-8 (string/KavCUtf8.h does);
// case folding is tolower/toupper of each byte taken as unsigned, and
// "space" is isspace: space, tab, LF, VT, FF, CR. New strings come from
// kav_mem_alloc and are freed with kav_mem_free, except where stated. Out
// pointers may be null where a result is reported through them; nothing is
// written through them on failure. Nothing logs except hexDump.

// ---- copies, trimming, quoting ----

char *KavCString_dup(const char *s);  // null for null or no memory
// Copy on the C runtime's heap (free it with free()): null src sets *ret to
// null and gives 0; null ret gives 1 and copies nothing; else 1, or -12 when
// the copy cannot be made.
int strdup_to_full(char **ret, const char *src);
// Always terminates dst. True when src fitted whole (null src empties dst);
// false when it was cut to dst_size - 1 bytes, or for a null dst or size 0.
bool KavCString_copyBounded(char *dst, size_t dst_size, const char *src);
// The first len bytes of s without leading and trailing space; an all-space
// text reports s + len and length 0. False only for a null s.
bool KavCString_trimBounded(const char *s, size_t len, const char **out_start, size_t *out_len);
char *KavCString_trim(const char *s);
// The bytes between a leading and a trailing quote_char when both are there
// (len > 1), else the input unchanged. False only for a null s.
bool KavCString_dequoteBounded(const char *s, size_t len, char quote_char, const char **out_start, size_t *out_len);
char *KavCString_dequote(const char *s, char quote_char);

// ---- splitting and lines ----

// Key and value around the first separator within len bytes; false (nothing
// written) without one or for a null s.
bool KavCString_splitOnFirst(const char *s, size_t len, char separator, const char **out_key, size_t *out_key_len,
                             const char **out_value, size_t *out_value_len);
// The line at *inout_offset, up to the next LF (excluded) or the end, without
// one trailing CR; the offset moves past the LF (or to buf_len). False for a
// null buf or offset, or when the offset is at or past the end.
bool KavCString_nextLine(const char *buf, size_t buf_len, size_t *inout_offset, const char **out_line,
                         size_t *out_line_len);
bool KavCString_isBlank(const char *s, size_t len);  // also for null or len 0
size_t KavCString_stripLineEndingInPlace(char *s);   // drops trailing CR/LF; the new length

// ---- comparison and search ----

bool KavCString_equals(const char *a, const char *b);  // two nulls are equal, one null is not
bool KavCString_equalsBounded(const char *a, size_t aLen, const char *b, size_t bLen);
bool KavCString_caseEquals(const char *a, const char *b);
void KavCString_toLowerInPlace(char *s);
void KavCString_toUpperInPlace(char *s);
const char *KavCString_find(const char *haystack, const char *needle);
// First match lying wholly within haystack_len bytes (which may hold NULs).
const char *KavCString_findBounded(const char *haystack, size_t haystack_len, const char *needle);
const char *KavCString_caseFind(const char *haystack, const char *needle);
const char *KavCString_caseFindBounded(const char *haystack, size_t haystack_len, const char *needle);
// The result of caseFind by a case-folded Horspool search.
const char *KavCString_caseFindFast(const char *haystack, const char *needle);
// Both arguments must be non-null: a null one stops the program.
const char *startswith(const char *s, const char *prefix);  // just behind the prefix, or null
const char *endswith(const char *s, const char *suffix);    // where the suffix begins, or null

// Replaces every occurrence of oldneedle, left to right without overlap, in a
// buffer of haystacksize bytes. The haystack, or null (text untouched) when
// the result and its terminator would not fit.
char *str_replace(char *haystack, size_t haystacksize, const char *oldneedle, const char *newneedle);

// ---- numbers ----

// strtol in `base` into a 32-bit int: KAV_MEM_UNCONVERTIBLE_ERR for an empty
// text, a leading space or anything behind the number; KAV_MEM_OVERRUN_ERR /
// KAV_MEM_UNDERUN_ERR outside the int range; *out is written only on KAV_OK.
kav_c_status_t string2int(int *out, const char *s, int base);
// Exactly len bytes of an optional sign and decimal digits, nothing else;
// limits inclusive. KAV_MEM_OVERRUN_ERR above, KAV_MEM_UNDERUN_ERR below,
// KAV_MEM_UNCONVERTIBLE_ERR for anything that is not such a number (checked
// first), KAV_PARAM_ERR for null pointers or max < min. *out only on KAV_OK.
kav_c_status_t KavCString_parseUInt64(const char *s, size_t len, uint64_t max_value, uint64_t *out);
kav_c_status_t KavCString_parseInt64(const char *s, size_t len, int64_t min_value, int64_t max_value, int64_t *out);
// `value` in base 2..16 (digits 0-9A-F, leading "-"); "0" for any other
// base. On the C runtime's heap: free it with free(). Null without memory.
char *long2string(int32_t value, int base);
// A hexadecimal dump of len bytes to the console, perLine bytes a line
// (4..64, else 16).
void hexDump(const char *desc, const void *addr, int len, int perLine);

// ---- path text ("/" and "\" both separate) ----

// Joins with "\" unless path already ends in a separator. KAV_PARAM_ERR for
// null arguments or max_path <= 0; KAV_MEM_BUFFER_ERR when the result was cut
// (the cut text stays) or path leaves no room.
kav_c_status_t string_combinePath(char *path, const char *join, int32_t max_path);
kav_c_status_t string_appendSlash(char *path, int32_t max_path, char slash);
kav_c_status_t string_remove_slash(char *path);
// *filename is just behind the last separator (0), or null without one (1).
kav_c_status_t string_getFilename(const char *path, const char **filename);
kav_c_status_t string_removeFilename(char *path);
kav_c_status_t string_removeExtension(char *path);
// The part of a name from outside that is safe to place under a folder: no
// leading separators, no drive or UNC prefix (Windows), and nothing up to
// and including the last ".." component, so the result never climbs out.
// A pointer into file_name, or to a static "." when nothing is left. On
// Windows "\" separates too.
const char *safer_name_suffix(const char *file_name);
