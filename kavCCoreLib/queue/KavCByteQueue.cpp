// kavCCoreLib/queue/KavCByteQueue.cpp
#include "kavCCoreLib/queue/KavCByteQueue.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstring>

namespace {

// Size of the first buffer. Later sizes double from here, so capacity is 0 or 4096 times a power
// of two.
constexpr size_t kFirstBuffer = 4096;

// Does nothing unless the queue was created with wipe. The range is counted from the start of the
// buffer, not from head.
void wipeRange(KavCByteQueue_t *q, size_t from, size_t n) {
    if (q->wipe && n > 0) kav_mem_secure_zero(q->data + from, n);
}

}  // namespace

// No buffer is allocated yet. The first append finds capacity 0 and takes the growing branch.
KavCByteQueue_t *KavCByteQueue_create(size_t max_bytes, bool wipe) {
    auto *q = static_cast<KavCByteQueue_t *>(kav_mem_alloc(sizeof(KavCByteQueue_t)));
    if (q == nullptr) {
        KavCLog(0, "KavCByteQueue: unable to allocate the queue\n");
        return nullptr;
    }
    *q = KavCByteQueue_t{nullptr, 0, 0, 0, max_bytes, wipe};
    return q;
}

void KavCByteQueue_destroy(KavCByteQueue_t **queue) {
    if (queue == nullptr || *queue == nullptr) return;
    KavCByteQueue_t *q = *queue;
    if (q->data != nullptr) {
        // The whole capacity is wiped, not just the live bytes, and this must happen before the
        // block is given back.
        wipeRange(q, 0, q->capacity);
        kav_mem_free(q->data);
    }
    kav_mem_free(q);
    *queue = nullptr;
}

kav_c_status_t KavCByteQueue_append(KavCByteQueue_t *queue, const void *data, size_t len) {
    if (queue == nullptr) return KAV_PARAM_ERR;
    if (len == 0) return KAV_OK;
    if (data == nullptr) return KAV_PARAM_ERR;
    KavCByteQueue_t *q = queue;
    // Checked by subtraction, since length + len could wrap and then pass the cap test below.
    if (len > SIZE_MAX - q->length) return KAV_MEM_OVERRUN_ERR;
    const size_t needed = q->length + len;
    if (q->max_bytes != 0 && needed > q->max_bytes) return KAV_MEM_OVERRUN_ERR;

    // Bytes that come from the queue's own buffer must not be moved or
    // freed before they are copied: they take the fresh-buffer road.
    const uintptr_t at = reinterpret_cast<uintptr_t>(data), base = reinterpret_cast<uintptr_t>(q->data);
    const bool aliases = q->data != nullptr && at >= base && at - base < q->capacity;

    // Enough room behind the live bytes. memmove is used because data may point into this same
    // buffer. With capacity 4096, head 4000 and length 50, 100 more bytes need 150 but only 96 are
    // left from head on, so the next branch slides instead.
    if (needed <= q->capacity - q->head) {
        std::memmove(q->data + q->head + q->length, data, len);
    } else if (needed <= q->capacity && !aliases) {
        // Room in front: slide the live bytes down, then clear what they left.
        std::memmove(q->data, q->data + q->head, q->length);
        // head must be 0 before the new bytes are placed, as the live bytes now start at the
        // front.
        q->head = 0;
        wipeRange(q, q->length, q->capacity - q->length);
        std::memcpy(q->data + q->length, data, len);
    } else {
        // Starting from the present capacity lets an aliasing append that would have fitted after
        // a slide take a new block of the same size. Otherwise the size doubles: 9000 bytes needed
        // from 4096 gives 8192, then 16384.
        size_t size = q->capacity == 0 ? kFirstBuffer : q->capacity;
        while (size < needed) {
            if (size > SIZE_MAX / 2) return KAV_MEM_ERR;
            size *= 2;
        }
        // A fresh block rather than a resize, so the old bytes can be wiped.
        uint8_t *fresh = static_cast<uint8_t *>(kav_mem_alloc(size));
        if (fresh == nullptr) {
            KavCLog(0, "KavCByteQueue: unable to grow to %zu bytes\n", size);
            return KAV_MEM_ERR;
        }
        if (q->length > 0) std::memcpy(fresh, q->data + q->head, q->length);
        // Copied while the old buffer still exists, since data may point into it. No field of the
        // queue has changed up to here, so a failed allocation leaves it as it was.
        std::memcpy(fresh + q->length, data, len);
        if (q->data != nullptr) {
            wipeRange(q, 0, q->capacity);
            kav_mem_free(q->data);
        }
        q->data = fresh;
        q->capacity = size;
        q->head = 0;
    }
    q->length = needed;
    return KAV_OK;
}

size_t KavCByteQueue_size(const KavCByteQueue_t *queue) { return queue == nullptr ? 0 : queue->length; }

// The pointer goes straight into the buffer. An append may move or free those bytes and a consume
// may wipe them, so use it before either.
const uint8_t *KavCByteQueue_front(const KavCByteQueue_t *queue) {
    if (queue == nullptr || queue->length == 0) return nullptr;
    return queue->data + queue->head;
}

void KavCByteQueue_consume(KavCByteQueue_t *queue, size_t count) {
    if (queue == nullptr) return;
    // A count above the length takes everything instead of failing.
    const size_t n = count < queue->length ? count : queue->length;
    wipeRange(queue, queue->head, n);
    queue->head += n;
    queue->length -= n;
    // Going back to the front when empty gives the next append the full capacity without a slide.
    if (queue->length == 0) queue->head = 0;
}

size_t KavCByteQueue_read(KavCByteQueue_t *queue, void *out, size_t cap) {
    if (queue == nullptr || out == nullptr || cap == 0 || queue->length == 0) return 0;
    const size_t n = cap < queue->length ? cap : queue->length;
    std::memcpy(out, queue->data + queue->head, n);
    // Consuming comes after the copy, because it may zero the bytes just read.
    KavCByteQueue_consume(queue, n);
    return n;
}

void KavCByteQueue_clear(KavCByteQueue_t *queue) {
    if (queue == nullptr) return;
    KavCByteQueue_consume(queue, queue->length);
    queue->head = 0;
}
