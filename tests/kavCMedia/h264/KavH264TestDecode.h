// Decoding whole files in tests through the decoding tool.
#pragma once
#include "KavTestSupport.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavh264test {

// The tool's report of every frame goes to standard output; tests keep it off
// their own.
inline kavtool::DecodeResult decodeQuietly(const std::string &path, const kavtool::DecodeOptions &options,
                                           kavtool::FrameSink *sink) {
    kavtest::CaptureFd quiet(1);
    return kavtool::decodeFile(path, options, sink);
}

// Every byte of every frame, in output order.
class ByteSink : public kavtool::FrameSink {
public:
    bool write(const uint8_t *data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

}  // namespace kavh264test
