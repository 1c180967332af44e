// Base64 decoding of arbitrary text: a refusal is all-or-nothing, and what
// decodes re-encodes to text that decodes to the same bytes.
#include "kavCCoreLib/encoder/KavCBase64.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    size_t n = 0;
    uint8_t *bytes = KavCBase64_decode(text, size, &n);
    if (bytes == nullptr) return 0;
    if (size % 4 != 0 || n > size / 4 * 3 || n + 2 < size / 4 * 3) abort();
    size_t m = 0;
    char *again = KavCBase64_encode(bytes, n, &m);
    if (again == nullptr || m != size) abort();
    // Equal up to the unused low bits of the last character before padding.
    const size_t pad = (text[size - 1] == '=' ? 1u : 0u) + (text[size - 2] == '=' ? 1u : 0u);
    if (std::memcmp(again, text, size - pad - 1) != 0 || std::memcmp(again + size - pad, text + size - pad, pad) != 0)
        abort();
    size_t k = 0;
    uint8_t *twice = KavCBase64_decode(again, m, &k);
    if (twice == nullptr || k != n || std::memcmp(twice, bytes, n) != 0) abort();
    kav_mem_free(twice);
    kav_mem_free(again);
    kav_mem_free(bytes);
    return 0;
}
