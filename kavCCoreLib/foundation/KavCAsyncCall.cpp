// kavCCoreLib/foundation/KavCAsyncCall.cpp
#include "kavCCoreLib/foundation/KavCAsyncCall.h"
#include "kavCCoreLib/io/KavCFileSystem.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/foundation/KavCAsyncCall_internal.h"

#include <atomic>
#include <thread>

namespace {

// The calls taken by one pump and not run yet. Pumps nest when a callback
// pumps; each keeps its own batch so that deletion can reach all of them.
struct RunningBatch {
    kav_async_info_t *head;
    RunningBatch *prev;
};

kav_async_info_t *async_head = nullptr;
RunningBatch *g_running = nullptr;

// The lists belong to the GUI thread, but an object (a socket on the link
// thread) may be freed elsewhere and must still purge its calls; a short
// spin lock keeps those purges from tearing the lists. Callbacks never run
// under it.
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

class ListLock {
public:
    ListLock() {
        while (g_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~ListLock() { g_lock.clear(std::memory_order_release); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
};

// Unlinks and frees every entry of a list whose user pointer matches.
void purgeList(kav_async_info_t **head, void *user_data) {
    kav_async_info_t **link = head;
    while (*link != nullptr) {
        kav_async_info_t *item = *link;
        if (item->user_data == user_data) {
            *link = item->next;
            kav_mem_free(item);
        } else {
            link = &item->next;
        }
    }
}

}  // namespace

kav_c_status_t kav_async_call(kav_async_cb_t cb, void *user_data, uint32_t delay_ms) {
    if (cb == nullptr) return KAV_PARAM_ERR;
    kav_async_info_t *info = static_cast<kav_async_info_t *>(kav_mem_alloc(sizeof(kav_async_info_t)));
    if (info == nullptr) return KAV_MEM_ERR;
    info->cb = cb;
    info->user_data = user_data;
    info->due_at_ms = KavFileSystem_msTime() + delay_ms;
    ListLock lock;
    info->next = async_head;
    async_head = info;
    return KAV_OK;
}

bool kav_async_call_cancel(kav_async_cb_t cb, void *user_data) {
    kav_async_info_t *found = nullptr;
    {
        ListLock lock;
        for (kav_async_info_t **link = &async_head; *link != nullptr; link = &(*link)->next) {
            if ((*link)->cb == cb && (*link)->user_data == user_data) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    kav_mem_free(found);
    return found != nullptr;
}

void kav_async_call_pump(void) {
    const uint64_t now = KavFileSystem_msTime();
    RunningBatch batch{nullptr, nullptr};
    {
        ListLock lock;
        // The pending list is newest first; pushing each taken call to the
        // front of the batch leaves the batch oldest first.
        kav_async_info_t **link = &async_head;
        while (*link != nullptr) {
            kav_async_info_t *item = *link;
            if (item->due_at_ms <= now) {
                *link = item->next;
                item->next = batch.head;
                batch.head = item;
            } else {
                link = &item->next;
            }
        }
        if (batch.head == nullptr) return;
        batch.prev = g_running;
        g_running = &batch;
    }
    for (;;) {
        kav_async_info_t *item;
        {
            ListLock lock;
            item = batch.head;
            if (item == nullptr) {
                RunningBatch **link = &g_running;
                while (*link != &batch) link = &(*link)->prev;
                *link = batch.prev;
                return;
            }
            batch.head = item->next;
        }
        const kav_async_cb_t cb = item->cb;
        void *const user_data = item->user_data;
        kav_mem_free(item);
        cb(user_data);
    }
}

void _kav_async_call_cancel_all(void *user_data) {
    ListLock lock;
    purgeList(&async_head, user_data);
    for (RunningBatch *b = g_running; b != nullptr; b = b->prev) purgeList(&b->head, user_data);
}
