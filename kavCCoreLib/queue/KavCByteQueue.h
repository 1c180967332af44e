// kavCCoreLib/queue/KavCByteQueue.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// A first-in, first-out byte buffer with an optional cap and an optional
// wipe: with `wipe` set every byte that leaves the queue, and every buffer it
// lets go of, is zeroed first (for records and keys that may be secret).
// Live bytes are contiguous at data[head .. head + length). Not locked: one
// owner at a time.
typedef struct KavCByteQueue {
    uint8_t *data;     // null until the first append
    size_t capacity;
    size_t head;
    size_t length;
    size_t max_bytes;  // cap on length, 0 for none
    bool wipe;
} KavCByteQueue_t;

KavCByteQueue_t *KavCByteQueue_create(size_t max_bytes, bool wipe);
void KavCByteQueue_destroy(KavCByteQueue_t **queue);  // accepts null, clears *queue

// KAV_PARAM_ERR for a null queue or a null data with len above 0;
// KAV_MEM_OVERRUN_ERR past the cap (nothing appended); KAV_MEM_ERR when the
// buffer cannot grow. len 0 is KAV_OK whatever data is.
kav_c_status_t KavCByteQueue_append(KavCByteQueue_t *queue, const void *data, size_t len);
size_t KavCByteQueue_size(const KavCByteQueue_t *queue);
const uint8_t *KavCByteQueue_front(const KavCByteQueue_t *queue);  // null when empty
void KavCByteQueue_consume(KavCByteQueue_t *queue, size_t count);
// Copies and consumes up to cap bytes; the count, 0 for null arguments.
size_t KavCByteQueue_read(KavCByteQueue_t *queue, void *out, size_t cap);
void KavCByteQueue_clear(KavCByteQueue_t *queue);
