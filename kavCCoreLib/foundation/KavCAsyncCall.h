// kavCCoreLib/foundation/KavCAsyncCall.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// Deferred calls: queued now, run by kav_async_call_pump() on the GUI thread
// once their time has come (the GUI timer handler pumps on every pass), also
// used for delayed deletion of objects.

typedef void (*kav_async_cb_t)(void *user_data);

typedef struct kav_async_info_s {
    struct kav_async_info_s *next;
    kav_async_cb_t cb;
    void *user_data;
    uint64_t due_at_ms;  // on the monotonic millisecond clock
} kav_async_info_t;

kav_c_status_t kav_async_call(kav_async_cb_t cb, void *user_data, uint32_t delay_ms);
// Removes the newest pending call with this callback and user pointer; a call
// already taken for running by the pump can no longer be cancelled this way.
bool kav_async_call_cancel(kav_async_cb_t cb, void *user_data);
// Runs every due call, oldest first; calls queued meanwhile wait for a later pump.
void kav_async_call_pump(void);
