// fuzz/KavFuzzSanitizerOptions.cpp
// AddressSanitizer's defaults in every fuzz target (ASAN_OPTIONS still has
// the last word).
//
// A freed block waits in quarantine, poisoned, before it is handed out again,
// so that a use after free is caught; by default the quarantine holds
// 256 MiB. A target that allocates and frees a few hundred KiB per input then
// gets cold memory, often fresh pages from the system, for nearly every
// allocation: that cost the H.264 decoder half of each run and the GUI tree
// two thirds. 4 MiB still holds all that one input of those targets frees
// (a decoder input, its pictures kept small, frees under 1.5 MiB), so a use
// after free within an input is still caught.
extern "C" const char *__asan_default_options(void);
extern "C" const char *__asan_default_options(void) { return "quarantine_size_mb=4"; }
