// fuzz/KavFuzzTarget.h
#pragma once
// The entry point every fuzz target defines; included ahead of each target's
// source by the build (libFuzzer and the corpus replay tests call it).
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional: run once before the first input (libFuzzer calls it; the replay
// tests do not, so a target must not depend on it for correctness).
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
