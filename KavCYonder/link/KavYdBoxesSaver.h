// KavCYonder/link/KavYdBoxesSaver.h
#pragma once
#include "KavCYonder/link/KavYdBoxes.h"

#include <cstddef>
#include <cstdint>

// Writes the remembered boxes on a thread of its own. A durable write waits
// on the disk (flush, replace) for as long as the disk takes, and the GUI
// thread, which every key of the machine waits on while the viewer's
// keyboard hook is in, must never wait on it: it hands over a copy of the
// list and goes on. Copies that come faster than the disk are not queued:
// the newest replaces one not yet begun, so the file ends holding the last
// list handed over. Stop writes what is still waiting before it returns.

typedef struct KavYdBoxesSaver KavYdBoxesSaver;

// A saver with its thread running; null without memory or a thread.
KavYdBoxesSaver *KavYdBoxesSaver_start(void);
// Hands over a copy of the list to be written to `path` (at most 1023
// bytes, else refused) and returns at once; false for null arguments or a
// stopped saver.
bool KavYdBoxesSaver_save(KavYdBoxesSaver *saver, const KavYdBoxes *boxes, const char *path);
// The writes that failed since the last call, and the path of the last of
// them in `path` (cut to `capacity`, may be null); any thread.
uint32_t KavYdBoxesSaver_takeFailures(KavYdBoxesSaver *saver, char *path, size_t capacity);
// Waits until nothing handed over is waiting or being written; false when
// `timeoutMs` ran out first.
bool KavYdBoxesSaver_waitIdle(KavYdBoxesSaver *saver, uint32_t timeoutMs);
// Writes what is still waiting, joins the thread and frees the saver; its
// failures not yet taken are lost with it, so the caller takes them first
// through `failures` (null ignored). Null saver ignored.
void KavYdBoxesSaver_stop(KavYdBoxesSaver *saver, uint32_t *failures, char *path, size_t capacity);

#if defined(KAV_TEST_HOOKS)
// Test builds: savers write through this instead of KavYdBoxes_save (null
// restores it), so that a test can hold a write as a slow disk would.
void _kav_yd_boxes_saver_setWriter(bool (*write)(const KavYdBoxes *boxes, const char *path));
#endif
