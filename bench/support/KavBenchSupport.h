// bench/support/KavBenchSupport.h
#pragma once
// What the benchmarks share. It stands apart from the tests' support library,
// which needs GoogleTest: the benchmarks link Google Benchmark only.
#include <cstdint>
#include <string>
#include <vector>

namespace kavbench {

// The whole file; empty when it cannot be read (a benchmark then skips the
// input it was after).
std::vector<uint8_t> readAll(const std::string &path);

}  // namespace kavbench
