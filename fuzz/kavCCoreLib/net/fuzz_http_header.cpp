// Header lists from hostile text: every line "key: value" is pushed, and the
// list must hand back each pair, newest first, as the very texts given.
#include "kavCCoreLib/net/KavCHttpHeader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Splits the input at newlines into parallel key and value vectors, pushes the pairs in order,
// then walks the list while an index counts down from the end. Lines without a colon are dropped.
// Both vectors are complete before the first push and stay unchanged until the list is freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> keys, values;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Without a further newline, end is text.size(), so pos passes the size and the loop
        // stops.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        keys.push_back(line.substr(0, colon));
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        values.push_back(line.substr(v));
    }
    KavCHttpHeader_t *head = nullptr;
    if (KavCHttpHeader_addHeader(nullptr, "k", "v") != -1) abort();
    if (KavCHttpHeader_addHeader(&head, nullptr, "v") != -1 || head != nullptr) abort();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (KavCHttpHeader_addHeader(&head, keys[i].c_str(), values[i].c_str()) != 0) abort();
    }
    size_t i = keys.size();
    for (const KavCHttpHeader_t *h = head; h != nullptr; h = h->next) {
        if (i == 0) abort();
        --i;
        // This compares pointers, not characters: nodes must refer to the caller's strings, so
        // growing either vector after a push could move them.
        if (h->key != keys[i].c_str() || h->value != values[i].c_str()) abort();
    }
    if (i != 0) abort();
    KavCHttpHeader_free(&head);
    if (head != nullptr) abort();
    return 0;
}
