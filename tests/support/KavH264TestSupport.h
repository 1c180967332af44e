#pragma once
// H.264 material for tests: the access units of a stream of the shared test
// data, cut by the decoder's stream assembler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavtest {

// At most `most` access units of h264/<file> (empty when it cannot be read).
std::vector<std::vector<uint8_t>> h264AccessUnits(const std::string &file, size_t most = SIZE_MAX);

}  // namespace kavtest
