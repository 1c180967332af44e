// MorrowLinux/KavCMwWayland/dp/KavMwPayloadScan_internal.h
#pragma once
// The pre-scan both wire protocols run over a JSON payload before parsing
// it, so that a hostile peer cannot make the parser recurse deeply or hide
// bytes behind a NUL.
#include <cstddef>
#include <cstdint>

// True when no NUL occurs anywhere and the deepest nesting of arrays and
// objects outside strings is at most `limit`.
bool KavMw_scanJsonPayload(const uint8_t *p, size_t n, int64_t limit);
