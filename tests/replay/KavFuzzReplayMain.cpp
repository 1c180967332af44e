// A fuzz target's seed corpus as an ordinary test: every file of the folders
// given on the command line goes once through LLVMFuzzerTestOneInput. The
// target aborts on a fault, which fails the test; a missing folder fails it
// too, so a renamed corpus cannot pass by being empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
const uint8_t kEmpty = 0;
}

int main(int argc, char **argv) {
    size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(argv[i], ec), end;
        if (ec) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        for (; it != end; it.increment(ec)) {
            if (ec || !it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A copy of exactly the file's size, as libFuzzer hands it over
            // (never a null pointer, even for an empty input).
            std::vector<uint8_t> copy(bytes);
            LLVMFuzzerTestOneInput(copy.empty() ? &kEmpty : copy.data(), copy.size());
            ++files;
        }
    }
    // The empty input too, which every target must take.
    LLVMFuzzerTestOneInput(&kEmpty, 0);
    std::printf("%zu corpus files replayed\n", files);
    return 0;
}
