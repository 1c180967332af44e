// kavCMedia/h264/KavCMediaH264Pages.h
#pragma once
#include <cstddef>

// The size of the system's huge pages when a block may ask for them, else 0
// (a block is then aligned only to a page: on Windows large pages need
// a privilege the viewer does not hold, and aligning to 2 MiB there would
// only reserve memory).
size_t KavCMedia_H264Pages_hugeSize(void);

// Asks for the whole 2 MiB pages of [p, p + len) (p aligned to 2 MiB) to be
// backed by huge pages where the system offers them: a picture slot is
// written whole on first use, and taking it in 2 MiB faults instead of 4 KiB
// ones costs a new decoder's first pictures far less. A hint: nothing fails.
void KavCMedia_H264Pages_preferHuge(void *p, size_t len);
