// kavCCoreLib/string/KavCStringView.h
#pragma once
#include <cstddef>

// A non-owning slice of bytes, passed and returned by value. It need not be
// NUL-terminated and is valid only as long as the bytes it points to.
typedef struct KavCStringView {
    const char *data;
    size_t len;
} KavCStringView_t;

KavCStringView_t KavCStringView_fromCStr(const char *s);  // {null, 0} for null
KavCStringView_t KavCStringView_fromBuf(const char *data, size_t len);
bool KavCStringView_isEmpty(KavCStringView_t v);
// Equal lengths and bytes; two empty views are equal whatever their pointers.
bool KavCStringView_equal(KavCStringView_t a, KavCStringView_t b);
// memcmp over the shorter length, then the shorter view sorts first: -1, 0, 1
// (or memcmp's own sign when the common part differs).
int KavCStringView_compare(KavCStringView_t a, KavCStringView_t b);
bool KavCStringView_startsWith(KavCStringView_t v, KavCStringView_t prefix);
bool KavCStringView_endsWith(KavCStringView_t v, KavCStringView_t suffix);
// At most len bytes from start, never past the end; the empty view at the
// end when start is not inside the view.
KavCStringView_t KavCStringView_substr(KavCStringView_t v, size_t start, size_t len);
// Without leading and trailing space, tab, LF, CR and NUL bytes.
KavCStringView_t KavCStringView_trim(KavCStringView_t v);
