// The JSON parser on arbitrary bytes: it never reads outside the range and
// never crashes; whatever it accepts, the writer writes in a form that parses
// back to the same text, compact and indented.
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

char *reparseAndWrite(const char *text, bool pretty) {
    KavCJsonValue_t *v = KavCJson_parse(text, std::strlen(text), nullptr, 0);
    if (v == nullptr) abort();
    char *again = KavCJson_stringify(v, pretty);
    KavCJson_free(v);
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly `size` bytes, so ASan sees any read past the end.
    char *copy = static_cast<char *>(malloc(size == 0 ? 1 : size));
    if (size != 0) memcpy(copy, data, size);
    // A node that cannot be allocated fails without a message, so the buffer
    // starts empty rather than holding whatever the stack had.
    char err[96] = "";
    KavCJsonValue_t *root = KavCJson_parse(copy, size, err, sizeof err);
    free(copy);
    if (root == nullptr) {
        if (err[0] != '\0' && strstr(err, " at offset ") == nullptr && strncmp(err, "out of memory", 13) != 0) abort();
        return 0;
    }
    for (bool pretty : {false, true}) {
        char *text = KavCJson_stringify(root, pretty);
        if (text == nullptr) abort();
        char *again = reparseAndWrite(text, pretty);
        if (again == nullptr || strcmp(again, text) != 0) abort();
        kav_mem_free(again);
        kav_mem_free(text);
    }
    KavCJson_free(root);
    return 0;
}
