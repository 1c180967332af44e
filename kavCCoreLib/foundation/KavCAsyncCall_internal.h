// kavCCoreLib/foundation/KavCAsyncCall_internal.h
#pragma once

// Drops every call for this user pointer, pending or already taken by a pump
// that has not reached it yet: the object tree calls it when it frees an
// object, so no call runs on freed memory.
void _kav_async_call_cancel_all(void *user_data);
