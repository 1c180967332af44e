// tools/h264dec/KavH264DecodeTool.h
#pragma once
// The decoding path of the test tool and of the conformance tests: an Annex
// B file through the stream assembler and the decoder, each output frame
// written in the layout the test data's MD5s are made of.
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavtool {

// Receives the bytes of each frame: planar Y, Cb, Cr rows without padding,
// one byte a sample at 8 bits, two little-endian bytes above; a grey frame
// gets two 4:2:0 chroma planes at mid-grey.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual bool write(const uint8_t *data, size_t size) = 0;
};

class Md5Sink : public FrameSink {
public:
    Md5Sink();
    bool write(const uint8_t *data, size_t size) override;
    std::string hex();  // finishes the digest

private:
    KavCDigestRun run_;
};

// Takes the frames without looking at them: decoding time alone.
class NullSink : public FrameSink {
public:
    bool write(const uint8_t *, size_t) override { return true; }
};

class FileSink : public FrameSink {
public:
    explicit FileSink(std::FILE *f) : f_(f) {}
    bool write(const uint8_t *data, size_t size) override { return std::fwrite(data, 1, size, f_) == size; }

private:
    std::FILE *f_;
};

// Writes one video frame; false for a frame the layout cannot express or a
// sink that failed.
bool writeFrame(const KavCMedia_ImageFrame_t *frame, FrameSink *sink);

struct DecodeOptions {
    uint32_t threads = 0;       // 0: the decoder's default
    bool frameThreading = false;
    bool scalarKernels = false;  // the SIMD kernels are chosen by the kernel table once it exists
    size_t chunk = 65536;        // bytes fed to the assembler at a time
};

struct DecodeResult {
    uint32_t frames = 0;
    uint32_t packets = 0;
    kav_c_status_t worst = KAV_OK;  // the worst status of the decoder calls
    bool ok = true;                 // the file was read and every frame written
};

DecodeResult decodeFile(const std::string &path, const DecodeOptions &options, FrameSink *sink);

}  // namespace kavtool
