// kavCCoreLib/string/KavCStringBuilder.h
#pragma once
#include "kavCCoreLib/string/KavCStringView.h"

#include <cstddef>

// A growable byte string, always NUL-terminated at buf[length] (also after a
// failed append, which leaves the text as it was). The text may hold NULs.
// Appends return false for a null builder or when the buffer cannot grow.
// Not thread-safe: one thread at a time per builder.
typedef struct KavCStringBuilder {
    char *buf;        // capacity + 1 bytes, owned
    size_t length;    // bytes before the terminator
    size_t capacity;  // bytes of text that fit before the buffer must grow
} KavCStringBuilder_t;

KavCStringBuilder_t *KavCStringBuilder_create(void);  // capacity 16; null when memory runs out
KavCStringBuilder_t *KavCStringBuilder_createWithCapacity(size_t initialCapacity);  // 0 means 16
void KavCStringBuilder_destroy(KavCStringBuilder_t **sb);  // accepts null, clears *sb

// len 0 is true without looking at data; a null data with len above 0 is false.
bool KavCStringBuilder_appendBuf(KavCStringBuilder_t *sb, const char *data, size_t len);
// A null s appends nothing and is true, even for a null builder.
bool KavCStringBuilder_appendCStr(KavCStringBuilder_t *sb, const char *s);
bool KavCStringBuilder_appendView(KavCStringBuilder_t *sb, KavCStringView_t v);
bool KavCStringBuilder_appendChar(KavCStringBuilder_t *sb, char c);
// Formats with kav_vsnprintf; arguments may point into the builder's own text.
bool KavCStringBuilder_appendFormat(KavCStringBuilder_t *sb, const char *fmt, ...);

size_t KavCStringBuilder_length(const KavCStringBuilder_t *sb);     // 0 for null
const char *KavCStringBuilder_cStr(const KavCStringBuilder_t *sb);  // "" for null
KavCStringView_t KavCStringBuilder_view(const KavCStringBuilder_t *sb);
void KavCStringBuilder_clear(KavCStringBuilder_t *sb);  // keeps the capacity
// Hands the buffer to the caller (free it with kav_mem_free), frees the
// builder and clears *sb; null for a null sb or *sb.
char *KavCStringBuilder_detach(KavCStringBuilder_t **sb);
