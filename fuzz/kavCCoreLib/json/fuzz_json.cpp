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

// Null only when memory ran out (the parse then leaves its message empty or
// says so); any other refusal of the writer's own text is a fault.
char *reparseAndWrite(const char *text, bool pretty) {
    char err[96];
    KavCJsonValue_t *v = KavCJson_parse(text, std::strlen(text), err, sizeof err);
    if (v == nullptr) {
        if (err[0] != '\0' && strncmp(err, "out of memory", 13) != 0) abort();
        return nullptr;
    }
    char *again = KavCJson_stringify(v, pretty);
    KavCJson_free(v);
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly `size` bytes, so ASan sees any read past the end.
    char *copy = static_cast<char *>(malloc(size == 0 ? 1 : size));
    if (size != 0) memcpy(copy, data, size);
    // Filled, so that a parse that forgets to empty it is caught.
    char err[96];
    memset(err, 'x', sizeof err);
    err[sizeof err - 1] = '\0';
    KavCJsonValue_t *root = KavCJson_parse(copy, size, err, sizeof err);
    free(copy);
    if (root == nullptr) {
        // A value node that could not be allocated leaves the message empty;
        // every other failure names its offset.
        if (err[0] != '\0' && strstr(err, " at offset ") == nullptr) abort();
        return 0;
    }
    for (bool pretty : {false, true}) {
        char *text = KavCJson_stringify(root, pretty);
        if (text == nullptr) break;  // out of memory
        char *again = reparseAndWrite(text, pretty);
        if (again != nullptr && strcmp(again, text) != 0) abort();
        kav_mem_free(again);
        kav_mem_free(text);
    }
    KavCJson_free(root);
    return 0;
}
