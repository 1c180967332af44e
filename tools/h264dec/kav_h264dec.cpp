// tools/h264dec/kav_h264dec.cpp
// Decodes an H.264 Annex B file and prints the MD5 of its output frames (the
// layout of the test data's streams.tsv) and their number, or writes the
// frames to a file. For tests and benchmarks; not part of the viewer.
#include "tools/h264dec/KavH264DecodeTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Usage goes to standard error, so standard output carries only results. The returned 64 lets main
// leave with "return usage()".
int usage() {
    std::fprintf(stderr,
                 "usage: kav_h264dec [--threads N] [--frame-threads] [--scalar] [--raw OUT | --null] FILE.264\n"
                 "  prints \"<md5> <frames>\": the MD5 of all output frames, planar, cropped, 8-bit samples as\n"
                 "  bytes and deeper ones as 16-bit little-endian words, grey pictures with mid-grey 4:2:0\n"
                 "  chroma; --raw writes those bytes to OUT instead; --null only decodes and prints the number of\n"
                 "  frames (for timing against other decoders). --scalar asks for the portable kernels.\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv) {
    kavtool::DecodeOptions options;
    const char *raw = nullptr;
    const char *file = nullptr;
    bool null = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A trailing --threads with no value fails this test, matches no later branch and ends in
        // usage().
        if (a == "--threads" && i + 1 < argc) {
            char *end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            // "abc" or an empty value leaves end at the start, "4x" stops at the x, and "-1" wraps
            // to a huge unsigned number above 64; each is refused.
            if (end == argv[i] || *end != 0 || n > 64) return usage();
            options.threads = static_cast<uint32_t>(n);
        } else if (a == "--frame-threads") {
            options.frameThreading = true;
        } else if (a == "--scalar") {
            options.scalarKernels = true;
        } else if (a == "--null") {
            null = true;
        } else if (a == "--raw" && i + 1 < argc) {
            raw = argv[++i];
        } else if (!a.empty() && a[0] != '-' && file == nullptr) {
            // Keeps the argv pointer, which outlives the loop, whereas a is destroyed after each
            // pass. A second file name falls through to usage().
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (file == nullptr || (null && raw != nullptr)) return usage();
    kavtool::DecodeResult r;
    if (null) {
        kavtool::NullSink sink;
        r = kavtool::decodeFile(file, options, &sink);
        std::printf("%u\n", r.frames);
    } else if (raw != nullptr) {
        // Truncates an existing OUT before decoding starts, so a failed decode does not leave the
        // old contents.
        std::FILE *out = std::fopen(raw, "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "kav_h264dec: %s could not be created\n", raw);
            return 73;
        }
        kavtool::FileSink sink(out);
        r = kavtool::decodeFile(file, options, &sink);
        // Closing flushes buffered bytes, so a full disk may show up only here; clearing ok turns
        // that into exit code 65.
        if (std::fclose(out) != 0) r.ok = false;
        std::printf("%u\n", r.frames);
    } else {
        kavtool::Md5Sink sink;
        r = kavtool::decodeFile(file, options, &sink);
        // Printed before ok is checked: a failed decode also prints a line, so callers must look
        // at the exit code.
        std::printf("%s %u\n", sink.hex().c_str(), r.frames);
    }
    if (!r.ok) {
        std::fprintf(stderr, "kav_h264dec: %s could not be decoded (status %u)\n", file, r.worst);
        return 65;
    }
    // Exit code 1 means the decode finished with ok set, but worst holds a status other than
    // KAV_OK.
    return r.worst == KAV_OK ? 0 : 1;
}
